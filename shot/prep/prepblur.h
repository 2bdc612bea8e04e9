#pragma once
// The smoothing steps of frame preparation: separable Gaussian blurs of a whole image or of a
// region, the hipass subtraction built on them, and the blur of luma and chroma apart. Weights
// are g(i) = exp(-((i - r) / sigma)^2) over 2r + 1 taps; the vertical sigma is sigma divided
// by the pixel aspect. Integer images blur through 16-bit RGBA rows into a 16-bit (16-bit
// input) or 8-bit colour image, floating ones into a float colour image of the same value
// scale; a mask plane is copied.
//
// Settings that cannot make a kernel (a sigma or aspect that is not finite, a negative sigma,
// more than 65,535 taps) leave the image unchanged: a blur then hands back its input when
// keepInput is clear and null when it is set; SubtractBlur of null does nothing.

#include <cstdint>
#include <vector>

#include "image/imgbuffer.h"

constexpr int kMaxBlurTaps = 65535;

// Kernel radius for sigma: rint(3.1 sigma) with the 16-bit rule, else rint(2.8 sigma + 0.499);
// -1 when no usable kernel results.
int BlurRadius(double sigma, bool rule16);

struct BlurTaps16Kernel {
    int radius = 0;
    std::vector<uint16_t> taps;  // min(65535, rint(65536 g / sum g)); their sum is at most 65536
};
struct RegionTaps16Kernel {
    int radius = 0;
    std::vector<uint16_t> weights;  // rint(32767 g(i)) four times a tap, zero-padded to whole pairs
    uint32_t normaliser = 0;        // rint(2^32 / sum), lowered where a full-scale sum would wrap
};
struct BlurTapsFloatKernel {
    int radius = 0;
    std::vector<float> taps;  // g / sum g, the sum over the float-rounded weights
};
// False when sigma gives no usable kernel.
bool BlurTaps16(double sigma, bool rule16, BlurTaps16Kernel& k);
bool RegionBlurTaps16(double sigma, bool rule16, RegionTaps16Kernel& k);
bool BlurTapsFloat(double sigma, BlurTapsFloatKernel& k);
// As BlurTapsFloat; sigma 0 gives the single tap 1.
bool GaussTapsFloat(double sigma, BlurTapsFloatKernel& k);

ImgBuffer* BlurImage16(ImgBuffer* image, double sigma, double pixelAspect, int rule16, int keepInput);
ImgBuffer* BlurImageFloat(ImgBuffer* image, double sigma, double pixelAspect, int keepInput);
// Only region's pixels are read, its border pixels standing in for everything outside it; the
// result is the region's size in a canvas of the input's size.
ImgBuffer* BlurRegion16(ImgBuffer* image, double sigma, double pixelAspect, int rule16, const ImgRect& region,
                        int keepInput);
ImgBuffer* BlurRegionFloat(ImgBuffer* image, double sigma, double pixelAspect, const ImgRect& region, int keepInput);
// Hipass in place over the region: v - b + 0.5 on float rows when blurred is floating, else
// clamp(v - b + 32768, 0, 65535) on 16-bit rows.
void SubtractBlur(ImgBuffer* image, const ImgRect& region, ImgBuffer* blurred);
// Blurs luma and chroma (BT.709 luma, YUV colour differences) with their own sigmas and pulls
// each pixel back into 0..1 along its luma. Writes into the image when it is owned, else into a
// new float image (then borrowed becomes 0).
ImgBuffer* LumaChromaBlur(ImgBuffer* image, double lumaSigma, double chromaSigma, double pixelAspect, int& borrowed);
// The range pull-back of one RGB pixel, in place.
void PullIntoRange(float* rgb);
