#pragma once
// How one frame of a shot is read and prepared, as one value filled from the shot's
// attributes and keyed channels at construction: the request and cache key of the frame
// cache (compared with Equals, incoming request first) and the input of the preparation
// chain and its warp. It holds one reference on its calibration and one on its colour map.

#include <cstdint>

#include "base/dynarray.h"

class CaliMap;
class ColorMap;
class QuaScene;

// The geometric adjustment of one field: stabilisation targets and output offset, rotation,
// zoom and view angle at a working frame.
struct FieldAdjust {
    double listA[3];  // per-frame list attribute 56 (orientation path)
    double listB[3];  // per-frame list attribute 57 (smoothed path)
    double shift[2];  // keyed 48
    double rotation;  // keyed 50
    double scale;     // keyed 49
    double angle;     // keyed 51
    int32_t spare;

    // All zeros, scale 1.0, angle pi/4.
    static FieldAdjust Neutral();
    // Keyed 51, 48, 50, 49 at the working frame; the two list values only with bit 0 of
    // adjustFlags (else zeros).
    static FieldAdjust FromShot(QuaScene& shots, int s, int frame, int adjustFlags);
    // The eleven doubles (a NaN differs from everything); not the int.
    bool Equals(const FieldAdjust& other) const;
};

// 1 when the output offset, rotation or zoom of the shot is keyed more than once or is not
// at its neutral constant (0, 0), 0 and 1.0.
int ShotHasFrameAdjust(QuaScene& shots, int s);

// 1 when any of four doubles differs, a NaN counting as different.
int Vec4Differs(const double* a, const double* b);

class FramePrepSettings {
public:
    // 1 the cached image of the shot cache, 2 the second stage on delivery with raw caching,
    // 3 a full preparation. Without the rawcache preference 1 and 2 act as 3.
    enum Kind { kCached = 1, kDelivery = 2, kFull = 3 };

    // Neutral processing of frame position 0 (fakes and tests).
    FramePrepSettings();
    FramePrepSettings(QuaScene& shots, int s, int frame, int kind);
    FramePrepSettings(const FramePrepSettings& other);
    FramePrepSettings& operator=(const FramePrepSettings& other);
    ~FramePrepSettings();

    void Copy(const FramePrepSettings& other);
    // 1 when b asks for the same prepared image as this (the incoming request); the test is
    // not symmetric: the interlace and aspect rules read this record's processing.
    int Equals(const FramePrepSettings& b) const;
    int ChangesImage() const;
    int UsesAspect() const;
    // The FieldAdjust that applies to a working frame: 0 or 1.
    static int FieldOf(int frame, int interlaceMode);

    // Replaces the calibration and colour map, taking one reference on each given one.
    void SetCalibration(CaliMap* cali);
    void SetColorMap(ColorMap* map);
    CaliMap* Calibration() const { return calibration; }
    ColorMap* ColourMap() const { return colorMap; }

    int32_t position = 0;
    int32_t alphaNeeded = 0;
    int32_t attr64 = 0;
    int32_t readBits = 0;
    int32_t outputBits = 0;
    double rangeAdjust = 0.0;
    int32_t paddingMode = 0;
    int32_t interlaceMode = 0;
    int32_t fieldFactor = 1;
    int32_t downsample = 1;
    double blur = 0.0;
    double highPass = 0.0;
    double lumaBlur = 0.0;
    double chromaBlur = 0.0;
    double inputAspect = 1.0;
    double plateWidth = 0.0;
    double squeeze = 1.0;
    double outputAspect = 1.0;
    int32_t outputWidth = 0;
    int32_t outputHeight = 0;
    double padding[4] = {0, 0, 0, 0};
    double region[4] = {0, 0, 1, 1};

private:
    CaliMap* calibration = nullptr;

public:
    double lensCoef1 = 0.0;
    double lensCoef2 = 0.0;
    double lensCoef3 = 0.0;
    double imageScale = 1.0;
    double lensScale = 1.0;
    double lensSignedSquare = 1.0;

private:
    ColorMap* colorMap = nullptr;

public:
    double levelLow = 0.0;
    double levelMid = 0.5;
    double levelHigh = 1.0;
    double saturation = 1.0;
    double hue = 0.0;
    double exposure = 0.0;
    int32_t channel = 0;
    int32_t attr27 = 0;
    int32_t attr66 = 1;
    int32_t mirrorFlip = 0;
    double denoise = 0.0;
    int32_t vrFlags = 0;
    int32_t lensKind = 1;
    DynArray<double> lensCoefs;
    int32_t curveFlags = 0;
    double curveRange[4] = {0, 0, 0, 0};
    DynArray<double> curveIn[5];
    DynArray<double> curveOut[5];
    int32_t adjustInWarp = 0;
    int32_t warpNeeded = 0;
    int32_t adjustFlags = 0;
    FieldAdjust field[2] = {FieldAdjust::Neutral(), FieldAdjust::Neutral()};

private:
    void FillFieldAdjust(QuaScene& shots, int s, int h);
    void FillWarpNeeded();
};
