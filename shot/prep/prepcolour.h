#pragma once
// The colour steps of frame preparation: the shot's 3-D colour map over the source rectangle,
// and the colour fix (levels with their gamma, exposure gain, hue rotation and saturation)
// over the valid rectangle. Both run as row tasks (shot/prepimage.h): in place when the run
// owns an image the region covers, else into a new image; borrowed becomes 0 then.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/parallel/parallelserver.h"
#include "image/imgbuffer.h"

class ColorMap;
class FramePrepCtx;

// The settings' colour map over r; the image unchanged without one.
ImgBuffer* ApplyColorMap3D(FramePrepCtx& ctx, int parallel, ImgBuffer* image, int& borrowed, const ImgRect& r);
// Levels act only when low < mid < high, all finite; otherwise the gain 2^(exposure / 2) acts
// alone. Hue in radians.
ImgBuffer* FixColorImage(int parallel, ImgBuffer* image, int& borrowed, double low, double mid, double high,
                         double exposure, double saturation, double hue);

// The 8-bit table kernels of the colour steps; in may equal out, and the AVX2 twins give the
// same bytes. MapBytes: out[i] = table[in[i]] over n bytes. MapBgrBytes: n B, G, R pixels,
// each byte through the table of its place (tables: 3 x 256, blue, green, red).
void MapBytes(const uint8_t* in, uint8_t* out, size_t n, const uint8_t* table);
void MapBytesAvx2(const uint8_t* in, uint8_t* out, size_t n, const uint8_t* table);
void MapBgrBytes(const uint8_t* in, uint8_t* out, size_t n, const uint8_t* tables);
void MapBgrBytesAvx2(const uint8_t* in, uint8_t* out, size_t n, const uint8_t* tables);
// Both as one table: the baseline forms or the AVX2 twins.
struct ByteMapKernels {
    decltype(&MapBytes) mapBytes;
    decltype(&MapBgrBytes) mapBgrBytes;
};
const ByteMapKernels& BaselineByteMapKernels();
const ByteMapKernels& Avx2ByteMapKernels();
// The table for the feature word as it is now.
const ByteMapKernels& ByteMapKernelsForCpu();

// The storage of an 8-bit row step that may skip the row copies: set when source and
// destination are plain 24-bit buffers of the region's size, so a transform that does not
// depend on the row can run from storage row k of one to storage row k of the other (both
// keep their rows in the same order). Each row holds 3 x width bytes.
struct Bgr8Storage {
    const uint8_t* in = nullptr;
    uint8_t* out = nullptr;
    size_t inStride = 0, outStride = 0;
    bool Direct() const { return in != nullptr; }
};
Bgr8Storage DirectBgr8(ImgBuffer* source, ImgBuffer* destination, const ImgRect& region);

class ColorMap3DTask : public ParallelTask {
public:
    int Run(int start, int count, int worker) override;

    const ColorMap* map = nullptr;
    ImgBuffer* source = nullptr;
    ImgBuffer* destination = nullptr;
    int32_t width = 0, x1 = 0, y1 = 0;
    bool floating = false;
    std::vector<std::vector<uint16_t>> rows16;
    std::vector<std::vector<float>> rowsF;
    std::vector<std::vector<uint8_t>> maskRows;  // empty: no mask to copy
};

class FixColorTask : public ParallelTask {
public:
    // Builds the factors and, for integer destinations, the lookup table; with no workers only
    // the factors (enough for Neutral).
    FixColorTask(ImgBuffer* source, ImgBuffer* destination, const ImgRect& region, int workers, bool copyMask,
                 double low, double mid, double high, double exposure, double saturation, double hue);
    int Run(int start, int count, int worker) override;
    // Nothing would change.
    bool Neutral() const { return !levelsOn && gainF == 1.0f && !hueSatOn; }
    // The hue/saturation transform of one colour in 0..1, in place.
    void HueSat(double* rgb) const;

    bool levelsOn = false, hueSatOn = false;
    double s = 1, cosT = 1, sinT = 0;
    double b = 0, m = 0.5, w = 1, gain = 1, gamma = 1;
    float bF = 0, mF = 0.5f, wF = 1, gainF = 1, gammaF = 1, invRangeF = 1;
    ImgBuffer* source;
    ImgBuffer* destination;
    int32_t width, x1, y1;
    int rowClass;  // 0 8-bit, 1 16-bit, 2 float
    std::vector<std::vector<uint8_t>> rows8;
    std::vector<std::vector<uint16_t>> rows16;
    std::vector<std::vector<float>> rowsF;
    std::vector<std::vector<uint8_t>> maskRows;
    std::vector<uint8_t> table8;
    std::vector<uint16_t> table16;
    Bgr8Storage direct;  // set by FixColorImage where it applies

private:
    double Level(double x) const;
};
