#pragma once
// Stabilisation: the smoothed orientation path (shot list attribute 57) from the measured one
// (56), with each group of angles kept, held at its start value or smoothed as the shot's
// flag word (attribute 45) and smoothing value (keyed 46) say; the automatic output zoom and
// offset that keep stabilised frames inside the source; and two small shot-geometry helpers.

#include <vector>

#include "base/vec3.h"

class QuaScene;

// The window of the constant smoothing of m values: its length (odd), and whether it is a
// Blackman window (else Hamming).
int SmoothConstantWindow(int m, double smoothing, double rate, bool* blackman);
// Normalised windowed averages; both keep the number of values. Near the ends only the
// weights inside the range count.
std::vector<double> SmoothVariable(const std::vector<double>& x, const std::vector<double>& smoothing, double rate);
std::vector<double> SmoothConstant(const std::vector<double>& x, double smoothing, double rate);

class PathSmoother {
public:
    PathSmoother(QuaScene& scene, int shot);
    void Run();
    void PrepareInput();
    void SmoothAll();
    // 0 pan, 1 tilt, 2 roll.
    void SmoothComponent(int k);

    QuaScene& scene;
    int shot;
    int flags;
    int start;
    int end;
    double rate;
    int interlaceMode;
    std::vector<Vec3> input;
    std::vector<Vec3> output;
    std::vector<double> smoothing;
    int smoothingKeys;

private:
    // The start frame's value, or with separated fields the start pair's by parity.
    void Hold(int k);
};

// Runs the smoother when the orientation path has entries.
void SmoothOrientationPath(QuaScene& shots, int s);
// Output zoom (keyed 49) and, with flag 0x08, offsets (keyed 48) so that the prepared frames
// stay inside the source. Frames that cannot be brought inside are given up after 16 tries.
void AutoFrameShot(QuaScene& shots, int s);
// The source position of the prepared frame's centre with its derivatives.
void ShotPrepCentre(QuaScene& shots, double* position, int s, int frame, double* ddx, double* ddy);
void CopyCameraLensToShot(QuaScene& shots, int s);
