#pragma once
// The Tonvale colour curves of frame preparation: five spline curves (bit 0 Y, 1 R, 2 G, 3 B,
// 4 S saturation over luma) applied per pixel, through tables on 8-bit frames without the S
// curve and in float otherwise, and the same transform written as a LUT file.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/parallel/parallelserver.h"
#include "image/imgbuffer.h"
#include "shot/prep/prepcolour.h"

class FramePrepSettings;
class QuaScene;

// One curve: a natural cubic spline through its points, a new piece at a repeated input, the
// end values outside; 0 without points.
struct TonvaleCurve {
    std::vector<double> x, y, y2;
    void Set(const double* xs, const double* ys, int n);
    double Eval(double v) const;
    bool Empty() const { return x.empty(); }
};

class ApplyTonvaleTask : public ParallelTask {
public:
    ApplyTonvaleTask(const FramePrepSettings& settings, ImgBuffer* source, ImgBuffer* destination,
                     const ImgRect& region, int workers, bool copyMask);
    int Run(int start, int count, int worker) override;
    // The float path's transform of one pixel, in place.
    void ApplyFloat(float* rgb) const;
    // The table path's transform of one B, G, R pixel, in place.
    void Apply8(uint8_t* bgr) const;

    int mask = 0;
    double range[4] = {0, 0, 0, 0};
    float lo = 0, hi = 0;
    TonvaleCurve curves[5];  // Y, R, G, B, S
    ImgBuffer* source;
    ImgBuffer* destination;
    int32_t width, x1, y1;
    bool floatPath = true;
    std::vector<std::vector<float>> rowsF;
    std::vector<std::vector<uint8_t>> rows8;  // stride 3 x width raised to 16 bytes
    std::vector<std::vector<uint8_t>> maskRows;
    std::vector<uint8_t> table8;        // 3 x 256: blue, green, red
    std::vector<uint16_t> table12;      // 3 x 256
    std::vector<uint8_t> table12Bytes;  // SplitTable12 of it
    std::vector<uint16_t> ratio;        // 1025
    Bgr8Storage direct;                 // set by ApplyTonvaleCurves where it applies

private:
    bool On(int k) const { return (mask >> k) & 1; }
};

// The luma table path over n B, G, R pixels from in to out (which may be in): each channel to
// 12 bits through t12 (3 x 256; null for v -> 16 v + v / 16), then all three scaled by the
// gain table (1025 entries, 8 fraction bits) at their luma. The AVX2 twin gives the same bytes;
// it also takes t12 as byte tables (SplitTable12; null when t12 is).
void CurvesLuma8(const uint8_t* in, uint8_t* out, size_t n, const uint16_t* t12, const uint16_t* gain);
void CurvesLuma8Avx2(const uint8_t* in, uint8_t* out, size_t n, const uint16_t* t12, const uint8_t* t12Bytes,
                     const uint16_t* gain);
// Either form as a table entry; the baseline's ignores t12Bytes.
struct CurvesLumaKernels {
    decltype(&CurvesLuma8Avx2) curvesLuma8;
};
const CurvesLumaKernels& BaselineCurvesLumaKernels();
const CurvesLumaKernels& Avx2CurvesLumaKernels();
// The table for the feature word as it is now.
const CurvesLumaKernels& CurvesLumaKernelsForCpu();
// t12's low bytes (blue, green, red) then its high bytes: 6 x 256.
std::vector<uint8_t> SplitTable12(const uint16_t* t12);

// The chain's curve step over the image's valid rectangle; the image unchanged for mask 0.
ImgBuffer* ApplyTonvaleCurves(int parallel, ImgBuffer* image, int& borrowed, const FramePrepSettings& settings);

// Writes shot s's curves at frame f as a LUT file: a 1-D part of 16n lines when R, G or B is
// on, a 3-D part of side n when Y or S is on, nothing for an empty mask. False for n outside
// 2..256, a bad shot, a value that is not finite, or a failed write (the old file then stays).
bool ExportTonvaleLut(QuaScene& scene, int s, int f, int n, const char* path);
