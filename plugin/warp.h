#pragma once
// The warp of one band of output rows: every output pixel asks the lens map for its source
// position, the source is reconstructed there with the chosen filter, and the result is
// stored in the output's format. 8-bit, 16-bit and float images with three or four
// components; the format is dispatched once per band and the loops inside are templates.

#include <cstdint>

#include "ofxCore.h"
#include "openfx/support/ofxsCore.h"

namespace OFX {
class Image;
}
namespace QuarvelinLib {
class LensMap;
}

// An OpenFX image seen from its top row downward: view row r is OpenFX row y2 - 1 - r.
struct ImageView {
    unsigned char* base = nullptr;  // pixel (x1, y2 - 1)
    int32_t width = 0;
    int32_t height = 0;
    int64_t rowStep = 0;  // bytes to the row below: minus the image's row bytes
    OFX::BitDepthEnum depth = OFX::BitDepthEnum::None;
    int32_t components = 0;
    OfxRectI bounds{0, 0, 0, 0};
};

// Empty (null base, numbers 0) without an image, with empty bounds, or when the image gives
// no address for its top-left pixel.
ImageView MakeImageView(const OFX::Image* image);

// An image view reduced to what the warp handles.
struct PixelView {
    unsigned char* base = nullptr;  // null when the view cannot be warped
    int32_t width = 0;
    int32_t height = 0;
    int64_t rowStep = 0;
    int32_t depthCode = 2;  // 0 8-bit, 1 16-bit, 2 float
    int32_t layout = 1;     // 0 RGB, 1 RGBA
    float colourLimit = 1.0f;
    float alphaLimit = 1.0f;
    bool streamed = false;  // as an output: written around the cache (StreamsOutput)
    // As an output: the map position of view pixel (0, 0), so that an image whose bounds are
    // not the output's region still takes each pixel's value from its place in the region.
    int32_t mapOriginX = 0;
    int32_t mapOriginY = 0;

    int32_t ComponentCount() const { return layout == 1 ? 4 : 3; }
    int32_t BytesPerComponent() const { return depthCode == 0 ? 1 : depthCode == 1 ? 2 : depthCode == 2 ? 4 : 0; }
    int32_t PixelBytes() const { return ComponentCount() * BytesPerComponent(); }
    unsigned char* PixelAddress(int32_t x, int32_t y) const {
        return base + int64_t(y) * rowStep + int64_t(x) * PixelBytes();
    }
    bool IsUsable() const { return base != nullptr && width > 0 && height > 0 && rowStep != 0; }
};

// 8-bit, 16-bit and float with 3 or 4 components; anything else (half float, alpha only)
// keeps a null base.
PixelView MakePixelView(const ImageView& view);

// Whether a render of windowPixels output pixels from source into output should write around
// the cache: when its source, positions and output together outgrow a typical last-level
// cache, the output's lines are evicted before the host reads them, and writing them whole
// saves reading each line in first. The bytes written are the same either way.
bool StreamsOutput(const PixelView& source, const PixelView& output, int64_t windowPixels);

// The weight table of a filter and its geometry; usesTable is false for Nearest and
// Bilinear, and table is null while the tables are not built.
struct KernelInfo {
    const float* table = nullptr;
    int32_t taps = 0;
    int32_t offset = 0;
    int32_t phases = 0;
    int32_t floatsPerPhase = 0;
    bool usesTable = false;
};
KernelInfo KernelInfoOf(int32_t filter);

// Output pixel positions x0 <= x < x1, y0 <= y < y1, in view coordinates.
struct WarpRect {
    int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

// Warps one band: filter 0 Nearest, 1 Bilinear, 2 Lanczos-2, 3 Lanczos-3, 4 Mitchell-Netravali.
// The source positions come row by row from the map (LensMap::SourceRow), so a map warped
// again evaluates its lens no more.
// False when the views are unusable or differ in depth or layout, the filter is unknown or
// its table missing, or the band's row arrays cannot be allocated. Unmapped pixels become 0
// in every component; taps outside the source are dropped and the rest renormalised. Writes
// only the band's output rows.
bool WarpBand(const QuarvelinLib::LensMap& map, int32_t filter, const PixelView& source, const PixelView& output,
              const WarpRect& band);

// The loops of each depth over a band already clipped to the output; false when the
// band's row arrays cannot be allocated.
bool WarpRows8(const QuarvelinLib::LensMap& map, int32_t filter, const PixelView& source, const PixelView& output,
               const WarpRect& band);
bool WarpRows16(const QuarvelinLib::LensMap& map, int32_t filter, const PixelView& source, const PixelView& output,
                const WarpRect& band);
bool WarpRowsFloat(const QuarvelinLib::LensMap& map, int32_t filter, const PixelView& source, const PixelView& output,
                   const WarpRect& band);

// The source value of each of n components at source position (x, y), as floats in out
// (room for 4): one pixel at a time, the definition the fast row paths reproduce exactly.
void SampleRow8(const PixelView& source, const KernelInfo& kernel, int32_t filter, double x, double y, int32_t n,
                int32_t bytesPerComponent, int32_t sourcePixelBytes, float* out);
void SampleRow16(const PixelView& source, const KernelInfo& kernel, int32_t filter, double x, double y, int32_t n,
                 int32_t bytesPerComponent, int32_t sourcePixelBytes, float* out);
void SampleRowFloat(const PixelView& source, const KernelInfo& kernel, int32_t filter, double x, double y, int32_t n,
                    int32_t bytesPerComponent, int32_t sourcePixelBytes, float* out);

// The store of one filtered component v with limit L. 8 and 16 bits: clamped to 0 and L, a
// NaN storing 0, then rounded half up and cut to the low bits. Float: limited to L from
// above only, so filter undershoot stays.
uint8_t StoreComponent8(float v, float limit);
uint16_t StoreComponent16(float v, float limit);
float StoreComponentFloat(float v, float limit);

// False keeps the warp on its baseline kernels even where the processor offers AVX2; both
// give the same bytes.
void SetWarpVectorKernelsAllowed(bool allowed);

// --- interior runs (internal to the warp and its vector kernels) ---

namespace warpkernels {

// Consecutive output pixels whose taps all lie inside the source, with one spare pixel to
// the right of the last tap for RGB (the vector kernels load whole registers). Positions are
// therefore at least 0, so their truncation is their floor; for Nearest they are above -0.5,
// so x + 0.5 truncates to the nearest.
struct Run {
    const unsigned char* source = nullptr;
    int64_t sourceRowStep = 0;
    const float* x = nullptr;  // source positions
    const float* y = nullptr;
    unsigned char* out = nullptr;
    int32_t count = 0;
    const float* table = nullptr;       // the filter's weights (table filters)
    const float* phaseScale = nullptr;  // per phase: 1/sum where the phase is renormalised, else 1
    float colourLimit = 1.0f;
    float alphaLimit = 1.0f;
    int32_t sourceWidth = 0;  // in pixels
    bool offsets32 = false;   // every source byte lies within 32-bit signed offsets of `source`
    bool stream = false;      // stores may go around the cache (kernels that can, do; the band fences them)
};
using RunKernel = void (*)(const Run&);

// The source positions a run kernel takes: lo <= x < hi and likewise for y; NaN fails.
struct RunBounds {
    float xLo = 0, xHi = 0, yLo = 0, yHi = 0;
};
// The end of the run of in-bounds positions x[k], y[k] that starts at i, at most n.
using RunEndFunction = int32_t (*)(const float* x, const float* y, int32_t i, int32_t n, const RunBounds& b);
// A run kernel that finds the run's end itself: it warps the run's positions from the first
// on while they lie in b, and returns how many it warped (at most count, the same end the run
// end function finds).
using BoundedRunKernel = int32_t (*)(const Run& run, const RunBounds& b);

enum RunKind { kBilinear, kFourTaps, kSixTaps, kNearest, kRunKinds };
// By [depth code][layout][run kind]; a null entry leaves the run to the baseline.
struct RunKernels {
    RunKernel kernel[3][2][kRunKinds] = {};
    RunEndFunction runEnd = nullptr;
    BoundedRunKernel bounded[3][2][kRunKinds] = {};  // taken before kernel where present
};
const RunKernels& BaselineRunKernels();
const RunKernels& Avx2RunKernels();

}  // namespace warpkernels
