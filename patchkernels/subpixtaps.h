#pragma once
// Colour-only tap sums for the float sub-pixel tables, four samples at a time so that their
// sums overlap. Each channel is summed in double in tap order and floored at 0, the colour
// SumTapsRgbA8F gives; the AVX2 twin gives the same bits.

// The weighted sum of n taps of float RGB triples: SumTapsRgbA8F's colour without alpha.
void SumTapsRgb(float* result, const float* rgb, const float* weights, int n);
// Four samples: sample k's n taps at rgb + k x stride (stride at least 3 n + 1: the float
// after the last tap is read, not used) with weights[k], its colour into result + 3 k.
void SumTapsRgb4(float* result, const float* rgb, int stride, const float* const* weights, int n);
void SumTapsRgb4Avx2(float* result, const float* rgb, int stride, const float* const* weights, int n);

struct SubpixTapKernels {
    decltype(&SumTapsRgb4) sumTapsRgb4;
};
const SubpixTapKernels& BaselineSubpixTapKernels();
const SubpixTapKernels& Avx2SubpixTapKernels();
// The table for this processor (detecting its features on first use).
const SubpixTapKernels& SubpixTapKernelsForCpu();
