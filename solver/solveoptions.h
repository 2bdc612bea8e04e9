#pragma once
// The settings of one solve run, read once before the run starts and only read by it: the
// adjustment's defaults, the scene record's solver settings, the block-size table in the
// preferences, the phase's stage switches and each object's own settings.
//
//   SolveOptions options = ReadSolveOptions(&phase);  // or filled by hand, phase or none
//   options.maxIterations = 50;
//   Cranker c(&phase, std::move(options), &stop);
//
// The run checks them once (Check) before it touches the scene.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "solver/damping.h"

class Phase;

// A group of the block-size table: a first-block column count and its (frames, trackers)
// thresholds.
struct CutsetPair {
    int frames = 0;
    int trackers = 0;
};
struct CutsetGroup {
    int key = 0;
    std::vector<CutsetPair> pairs;
};

// One object's settings, by scene object index.
struct ObjectSolveOptions {
    // Frames and trackers one pass of the incremental solve may add; 0 no limit.
    int maxFramesPerPass = 0;
    int maxPointsPerPass = 0;
    // The phase's direction hint (0 Auto, 1 Left ... 6 Pull Back) and Slow/Sure flag.
    int directionHint = 0;
    int slowSure = 0;
    // Perturbations of the incremental solve and the start.
    double refineJiggle = 0.0;
    double tripodFuzz = 0.0;
    double firstPathJiggle = 0.0;
    double restPathJiggle = 0.0;
    double pointPathJiggle = 0.0;
    double pointFuzz = 0.0;
    // Thresholds of the start's frame choice: ordinary, tripod and 360-degree cameras.
    double startThreshold = 0.0;
    double startThresholdTripod = 0.0;
    double startThreshold360 = 0.0;
    // The seed frames' start and end are chosen by the solve (else the phase's own are used).
    bool startAuto = true;
    bool endAuto = true;
    // The phase's seed start and end (shot frames), for the ends the solve does not choose.
    int seedStartFrame = 0;
    int seedEndFrame = 0;
    // The phase's path-filter axes (bits), which the write-back warns about before filtering.
    int filterAxes = 0;
    // The phase's path-lock summary bits.
    int pathLockSummary = 0;
    // Added to shot frame numbers in people's texts: the object's own shot, and its camera's,
    // which numbers the frames of its lens block.
    int frameNumberOffset = 0;
    int lensFrameNumberOffset = 0;
};

struct SolveOptions {
    // ---- the phase and the scene record
    // The phase's GetApplyConstraints: constraints take part in this solve.
    int want_constraints = 0;
    int maxIterations = 200;
    int keepWorldSize = 0;
    int stopOnIterations = 0;
    double stopOnHPix = 15.0;
    // 0 "Stop", 1 "Advance and hope", 2 "Proceed slowly", 3 "Always slow".
    int troubleMode = 0;

    // ---- the adjustment's settings (BundleDefaults)
    double troubleDelay = 10.0;
    double minUpdate = 1e-7;
    double svdTolerance = -1e-12;
    double minImprovement = 1e-6;
    double maxUpdate = 500.0;
    DampingOptions damping;
    // Seconds after which the adjustment raises the stop word, 0 no limit.
    double max_bundle_time = 0.0;
    int reuse_bundle = 0;

    // ---- the block-size table (preferences)
    int nominal_blocksize = 48;
    // Empty (as made here; ReadSolveOptions gives at least the built-in table): blocking is on
    // wherever nominal_blocksize is not 0.
    std::vector<CutsetGroup> cutset;
    // The table asked for the step's stage timing.
    int want_timing = 0;
    // Which unknowns the step eliminates: 0 by cost, 1 always the frame blocks, 2 the tracker
    // points wherever they are separable.
    int elimination = 0;
    // Storage of matS when blocking is on: 0 banded where that holds at most half the dense
    // matrix, 1 always dense, 2 banded whenever the blocks allow it; see AllocReducedMatrix for
    // the compact form (0 by size, 3 whenever the points may be eliminated).
    int reduced_storage = 0;

    // ---- what the run does after solving
    // The phase's QueryOption answers for the stage numbers 1 to 9 (phase.h); all on without
    // a phase.
    std::array<uint8_t, 10> stages = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    // Preference: select the made-far, made-zero-weighted and unsolved trackers afterwards.
    int selectAfterSolve = 1;

    // By scene object index; objects beyond the list have the defaults.
    std::vector<ObjectSolveOptions> objects;

    // Lines for the solver log about how the settings were read (a table that did not parse).
    std::vector<std::string> notes;

    bool StageEnabled(int stage) const;
    const ObjectSolveOptions& Object(int object) const;

    // Whether a run can work with these values; otherwise false with a sentence naming the
    // field and its value in *error.
    bool Check(std::string* error) const;
};

// The adjustment's settings at their defaults.
void BundleDefaults(SolveOptions& options);
// Every setting a run takes from the phase (null: defaults), its scene and the preferences.
SolveOptions ReadSolveOptions(Phase* phase);
