#pragma once
// Sampling a source frame at a sub-pixel point for texture extraction: bilinear, and the
// Lanczos-2, Lanczos-3 and Mitchell-Netravali kernels at 64 phases a pixel through the
// tracker's kernel tables. Pixel centres lie on integer coordinates; a frame one pixel wide
// or high is sampled bilinearly along its single column or row.

#include <cstddef>

#include "mesh/meshtypes.h"

class ImgBuffer;

// The frame being sampled: RGB float rows, and with the alpha flag the 8-bit alpha plane.
// rows, when set, are the image's own float RGB rows (top-down, rowFloats apart), read in
// place of ReadRowFloat: the same values without a call per tap.
struct MTGFrameSource {
    ImgBuffer* image = nullptr;
    int width = 0;
    int height = 0;
    int alphaFlag = 0;
    const float* rows = nullptr;
    size_t rowFloats = 0;
};

// The frame with its rows set when the image holds addressable float RGB rows covering
// width x height.
MTGFrameSource FrameSourceOf(ImgBuffer* image, int width, int height, int alphaFlag);
// The same at the image's own size (one call for float RGB pixels).
MTGFrameSource FrameSourceOf(ImgBuffer* image, int alphaFlag);

// Each gives RGB and alpha (0..255; 255 without the alpha flag), or false with RGB zero when
// the point lies too far outside the frame. The kernel tables must have been built.
bool SampleBilinear(const MTGFrameSource& src, double x, double y, float rgb[3], float* alpha);
bool SampleLanczos2(const MTGFrameSource& src, double x, double y, float rgb[3], float* alpha);
bool SampleLanczos3(const MTGFrameSource& src, double x, double y, float rgb[3], float* alpha);
bool SampleMitchell(const MTGFrameSource& src, double x, double y, float rgb[3], float* alpha);
// The view shifter's names for the same samplers.
inline bool ResampleBilinear(const MTGFrameSource& src, double x, double y, float rgb[3], float* alpha) {
    return SampleBilinear(src, x, y, rgb, alpha);
}
inline bool ResampleLanczos2(const MTGFrameSource& src, double x, double y, float rgb[3], float* alpha) {
    return SampleLanczos2(src, x, y, rgb, alpha);
}
inline bool ResampleLanczos3(const MTGFrameSource& src, double x, double y, float rgb[3], float* alpha) {
    return SampleLanczos3(src, x, y, rgb, alpha);
}
inline bool ResampleMitchell(const MTGFrameSource& src, double x, double y, float rgb[3], float* alpha) {
    return SampleMitchell(src, x, y, rgb, alpha);
}
// By the mesh's filter setting.
bool SampleSource(const MTGFrameSource& src, TexFilter filter, double x, double y, float rgb[3], float* alpha);
// SampleSource at each point i of n whose ok[i] is set, ok[i] becoming its result; RGB in the
// first three of rgb[i].
void SampleSourceRun(const MTGFrameSource& src, TexFilter filter, int n, const double* x, const double* y, bool* ok,
                     float (*rgb)[4], float* alpha);

// SampleSourceRun's bilinear filter for a frame of float RGB rows read in place and without
// alpha; the AVX2 twin blends a pixel's three channels in one register, with the same bits.
void BilinearRun(const MTGFrameSource& src, int n, const double* x, const double* y, bool* ok, float (*rgb)[4],
                 float* alpha);
void BilinearRunAvx2(const MTGFrameSource& src, int n, const double* x, const double* y, bool* ok, float (*rgb)[4],
                     float* alpha);
struct TexSampleKernels {
    decltype(&BilinearRun) bilinearRun;
};
const TexSampleKernels& BaselineTexSampleKernels();
const TexSampleKernels& Avx2TexSampleKernels();
// The table for this processor (detecting its features on first use).
const TexSampleKernels& TexSampleKernelsForCpu();
