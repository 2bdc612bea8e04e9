#pragma once
// The whole job a user of the core has, on a shot the demonstration makes itself: track it
// automatically, turn the long trails into trackers, solve camera, field of view and
// distortion, clean the trackers up and solve again, save the scene, write one frame and have
// the plug-in undistort it. Each stage's figures are printed and returned.

#include <cstdio>
#include <expected>
#include <string>
#include <vector>

#include "tools/demo/synthshot.h"

namespace demo {

struct DemoOptions {
    bool help = false;
    ShotSpec shot;
    int minTrail = 30;  // frames a trail needs to become a tracker
    int workers = 0;    // 0: the processors, at most 8
    std::string scene = "scene.qvs";
    std::string framePng = "frame.png";
    std::string chart = "chart.png";
};

// Where the solve must land for the demonstration to pass.
inline constexpr double kFovToleranceDegrees = 0.25;
inline constexpr double kQuadraticTolerance = 0.002;
inline constexpr double kLineTolerancePixels = 0.1;

struct DemoFigures {
    int frames = 0;
    double blipsPerFrame = 0;
    int trackers = 0;  // made from the trails
    int trackersAfterCleanup = 0;
    double hpixFirst = 0;         // after the first solve
    double hpixCleaned = 0;       // after the clean-up and the second solve
    double fovDegrees = 0;        // solved, horizontal
    double quadratic = 0;         // solved
    double linesDistorted = 0;    // mean RMS distance of the straight lines' points from their fit, as shot
    double linesUndistorted = 0;  // the same after the solved lens's undistortion
    int lines = 0;
    int renderedFrame = -1;
    bool withinTolerance = false;
};

// Parses the arguments after the program name; an error is one sentence naming the argument.
std::expected<DemoOptions, std::string> ParseDemoCommandLine(const std::vector<std::string>& args);
std::string DemoUsageText();

// Runs every stage, printing its figures to out. programFolder: where the plug-in bundle is
// looked for beside the tools (as quarvelin-render does). An error names the stage that failed.
std::expected<DemoFigures, std::string> RunDemo(const DemoOptions& options, const std::string& programFolder,
                                                std::FILE* out);

// The mean RMS distance in pixels of sampled points of the world's straight edges at the frame
// from their fitted lines, through the true lens and then undistorted by the given lens at its
// focal factor (a lens of kind 0: not undistorted); the number of edges measured in lines.
double StraightLineRms(const SynthShot& shot, int frame, const LensRec& lens, double focal, int* lines = nullptr);

}  // namespace demo
