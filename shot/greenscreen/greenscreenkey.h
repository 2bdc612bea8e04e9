#pragma once
// A shot's chroma key: the per-pixel test with its fixed single-precision arithmetic, the
// nominal key colour, the coverage of a box around a point, the filter that keeps only the
// candidate features sitting on the screen, the eyedropper and the proposal of settings from
// a frame. The key is prepared once and then only read, so many threads may test at once.

#include <cstdint>
#include <memory>
#include <vector>

class QuaScene;
struct BlipRec;

// A frame as 16-bit R, G, B, A pixels; the stride, in pixels, is the width raised to a
// multiple of 4.
struct Rgba16Plane {
    int32_t width = 0;
    int32_t height = 0;
    int32_t stride = 0;
    std::vector<uint16_t> pixels;

    const uint16_t* Pixel(int x, int y) const { return pixels.data() + (size_t(y) * size_t(stride) + size_t(x)) * 4; }
};

// The shot's prepared frame as a 16-bit plane; null without a frame.
std::unique_ptr<Rgba16Plane> GetFrame16(QuaScene& scene, int shot, int frame);

class GreenScreenKey {
public:
    // Thresholds, weights and nominal colour from the shot's settings for samples whose full
    // scale is S (256 for 8-bit, 65536 for 16-bit samples).
    void Setup(QuaScene& scene, int shot, double fullScale);
    // The pixel aspect, the box radii and the coverage fraction.
    void SetupArea();

    bool IsKey(double r, double g, double b) const;
    // Whether at least the coverage fraction of the box around the point (normalised, -1..1)
    // is key-coloured; an empty box fails.
    bool CoverageTest(double x, double y, const Rgba16Plane& plane) const;
    void GetKeyColor(int& r, int& g, int& b) const {
        r = keyR;
        g = keyG;
        b = keyB;
    }

    QuaScene* scene = nullptr;
    int shot = -1;
    float wR = 0, wG = 0, wB = 0;
    float pR = 0, pG = 0, pB = 0;
    float qR = 0, qG = 0, qB = 0;
    float lumaMin = 0, chromaMin = 0, sinTolerance = 0;
    double pixelAspect = 1.0;
    double radiusX = 0, radiusY = 0;
    double coverage = 0;
    int keyR = 0, keyG = 0, keyB = 0;
};

// The auto-tracker's histogram of feature strengths: strength / 64, the last bucket for 24512
// and above.
constexpr int kStrengthBuckets = 384;
inline int StrengthBucket(uint16_t strength) { return strength >= 24512 ? kStrengthBuckets - 1 : strength / 64; }

// Keeps, of the features from firstNew on, those whose box passes the coverage test on the
// shot's frame (in order, behind the kept ones), drops the others and takes each dropped one
// out of its histogram bucket. Earlier features are untouched.
void FilterFeaturesByKey(QuaScene& scene, int shot, int frame, std::vector<BlipRec>& features, int firstNew,
                         int* histogram);
inline void GreenScreenBlipFilter(QuaScene& scene, int shot, int frame, std::vector<BlipRec>& blips, int firstNew,
                                  int* histogram) {
    FilterFeaturesByKey(scene, shot, frame, blips, firstNew, histogram);
}

// The eyedropper: hue, luma and chroma from a colour 0x00BBGGRR; the tolerance, radius and
// coverage stay.
void SetKeyFromColor(QuaScene& scene, int shot, uint32_t colour);

// Hue, luma and chroma from the dominant colour of a frame, over a grid of 32 x 48 cells.
void ProposeKeySettings(QuaScene& scene, int shot, int frame);
