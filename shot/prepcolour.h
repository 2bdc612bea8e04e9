#pragma once
// The colour steps of frame preparation: the shot's 3-D colour map over the source rectangle,
// and the colour fix (levels with their gamma, exposure gain, hue rotation and saturation)
// over the valid rectangle. Both run as row tasks (shot/prepimage.h): in place when the run
// owns an image the region covers, else into a new image; borrowed becomes 0 then.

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

private:
    double Level(double x) const;
};
