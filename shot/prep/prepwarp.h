#pragma once
// The geometry of the image preprocessor's warp for one field of one frame: the sizes and
// rectangles linking a shot's source image to the prepared image, and the maps of single
// points and pixels between them (lens removal or re-application through a calibration,
// padding, the view rotation, output size and aspect, downsampling, region, 360 projection).
// Read-only after Setup and ComputeRegions, so any number of threads may map through it.
// A degenerate setting (a field of view outside (0, pi), a zero or non-finite aspect, zoom or
// view matrix, sizes that do not fit) maps no point and produces nothing.

#include <cstdint>

#include "base/vec3.h"
#include "base/xform34.h"

class CaliMap;
class FramePrepSettings;

class PrepWarp {
public:
    // Request flags of Setup.
    enum : int {
        kFullFrame = 0x1,  // downsample 1, the whole output as the region
        kLensOnly = 0x2,   // lens and padding only: the output is the whole padded frame
    };
    // MapPoint flags.
    enum : int {
        kToSource = 0x1,  // output frame to source; clear: source to output frame
        kView = 0x2,
        kLens = 0x4,
        kPadding = 0x8,
    };

    PrepWarp() = default;
    ~PrepWarp() { Release(); }
    PrepWarp(const PrepWarp&) = delete;
    PrepWarp& operator=(const PrepWarp&) = delete;

    // width x height: the image the warp is built for (the distorted image in undistort mode,
    // the undistorted input in redistort mode); field 0 or 1 picks the view record.
    void Setup(const FramePrepSettings& settings, int field, int width, int height, int flags);
    // Fills the region and source rectangles; 1 when nothing is to be produced.
    int ComputeRegions();
    // Drops the two calibration references; safe to repeat.
    void Release();

    // One normalised point; 1 when valid, else 0 with out = (0, 0).
    int MapPoint(int flags, const double* in, double* out) const;

    // Produced-image pixel to source pixel; 1 when valid.
    int MapOutputPixel(double x, double y, double* out) const;
    int MapDistortedPixel(double x, double y, double* out) const;
    int MapLensOnlyPixel(double x, double y, double* out) const;
    int Map360Forward(double x, double y, double* out) const;
    int Map360Inverse(double x, double y, double* out) const;
    // Pixels x0 .. x0 + n - 1 of row y of the produced image through the map the resampler
    // uses (MapDistortedPixel in redistort mode, MapLensOnlyPixel with kLensOnly, else
    // MapOutputPixel), with the same results: 2 n source coordinates, n validity flags.
    void MapProducedRow(int y, int x0, int n, double* xy, uint8_t* ok) const;

    // Bounds (min x, min y, max x, max y) in source-normalised coordinates of the output
    // frame's border.
    void OutputBorderBox(double* box) const;
    // The image of the view axis in the output frame and its derivatives along the two
    // axis angles.
    void ViewAxis(double* out, double* d1, double* d2) const;
    void CentreAndDerivatives(double* out, double* ddx, double* ddy) const { ViewAxis(out, ddx, ddy); }
    // The source frame's border in the output frame: the largest box inside it, its bounding
    // box, and the zoom that brings every border point within -1..1.
    void MeasureFit(double* inner, double* outer, double* zoom) const;

    // Normalised point operations; 1 when valid, else 0 (out then undefined).
    int OutputNormToPadded(const double* in, double* out) const;
    int PaddedToOutputNorm(const double* in, double* out) const;
    int OutputNormToSourceNorm(const double* in, double* out) const;
    int MapToSource(const double* in, double* out) const { return OutputNormToSourceNorm(in, out); }
    int SourceNormToOutputNorm(const double* in, double* out) const;
    // An output pixel to a padded-normalised point.
    int OutputPixelToPadded(const double* in, double* out) const;
    void LensDistort(const Vec2& in, Vec2& out) const;
    int LensUndistort(const Vec2& in, Vec2& out) const;
    int LensIsIdentity() const;
    // 1 unless the downsampled source rectangle has area.
    int IsEmpty() const;

    int requestFlags = 0;
    int filterKind = 0;
    int redistort = 0;
    int needsWarp = 0;
    int rotationOrder = 0;
    int alphaRequest = 0;
    int degenerate = 0;
    int W = 0, H = 0;
    double sourceAspect = 1.0;
    double pixelAspect = 1.0;
    int factor = 1;
    int shift = 0;
    int shiftedW = 0, shiftedH = 0;
    double padding[4] = {0, 0, 0, 0};
    // Undistort mode: pads in pixels (left, top, right, bottom); redistort mode: the unpadded
    // rectangle (x0, y0, x1, y1) inside the padded frame.
    int pixelPads[4] = {0, 0, 0, 0};
    int paddedW = 0, paddedH = 0;
    double paddedAspect = 1.0;
    CaliMap* fileCalibration = nullptr;
    double quadratic = 0, cubic = 0, quartic = 0;
    double verticalScale = 1.0;
    double eccentricitySq = 1.0;
    double lensScale = 1.0, invLensScale = 1.0;
    CaliMap* lensCalibration = nullptr;
    int lensIdentity = 1;
    double mmFactor = 1.0, invMmFactor = 1.0;
    // Stabilisation A (3), B (3), re-framing about X and Y, roll, zoom, field of view, spare.
    double view[12] = {};
    int folded = 0;
    Xform34 direct, S, Finv, F, Sinv, A;
    double sx = 0, sy = 0, ox = 0, oy = 0;
    double isx = 0, isy = 0, iox = 0, ioy = 0;
    double ux = 1, uy = 1, uox = 0, uoy = 0;
    int Wo = 0, Ho = 0;
    double outputAspect = 1.0;
    double outputPixelAspect = 1.0;
    double region[4] = {0, 0, 1, 1};
    int sourceRect[4] = {0, 0, 0, 0};
    int downsampledRect[4] = {0, 0, 0, 0};
    int regionRect[4] = {0, 0, 0, 0};
    int vrFlags = 0;
    double focal = 1.0;  // 1 / tan(fov / 2)
    Xform34 M360, M360inv;

private:
    void SizesUndistort(const FramePrepSettings& settings, int width, int height);
    void SizesRedistort(const FramePrepSettings& settings, int width, int height);
    void SetupPixelMaps();
    void BuildViewTransform();
    void BuildTransforms();
    void CheckDegenerate();
    void SourceBoxOfRegion();
};
