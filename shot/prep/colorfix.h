#pragma once
// A shot's colour corrections at one frame (levels, exposure, hue, saturation and the five
// colour curves) evaluated for single colours, and written as a .cube LUT file.

#include "base/dynarray.h"

class ShotAccess;

class ColorFixEval {
public:
    // Reads shot s's corrections at frame f.
    ColorFixEval(ShotAccess& shots, int s, int f);
    // Levels (with gamma and gain) of one component.
    double Levels(double v) const;
    // The corrected colour; rgb is replaced.
    void Apply(double rgb[3]) const;
    // Saturation not 1, hue not 0 or curve 0 on: only a 3-D table holds the correction.
    bool NeedsCube() const;

    double black = 0.0, mid = 0.5, white = 1.0;
    double saturation = 1.0;
    double hue = 0.0;  // radians
    double exposure = 0.0;
    int curveFlags = 0;
    double range[4] = {0.0, 0.0, 1.0, 1.0};
    DblVec curveX[5], curveY[5], curveY2[5];
    int doClip = 0, doLevels = 0, doHueSat = 0, doCurves = 0;
    double gain = 1.0;
    double midRel = 0.5;
    double gammaExp = 1.0;
    double invRange = 1.0;
    double cosHue = 1.0, sinHue = 0.0;

private:
    double Curve(int k, double v) const;
};

// Writes shot s's corrections at frame f as a .cube file of side n (a 1-D table of 8n lines
// when no 3-D table is needed). False, and no file, for n outside 2..256 or a failed write.
bool WriteColorFixLut(ShotAccess& shots, int s, int f, int n, const char* path);
