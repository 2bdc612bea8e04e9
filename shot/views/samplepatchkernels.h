#pragma once
// The kernel samplers' inner loop: one gathered neighbourhood weighed with a run of phases.
// The arithmetic is Pix16WeightedSum's (per channel the 32-bit sum of (x - 32768) w, >> 14,
// saturated, + 32768); the weights are rearranged once per phase and the neighbourhood once
// per run; the fourth channel of every result is 0. The baseline takes the table layout of a
// processor without AVX2 (even weights of each eight first), the twin natural order; each
// gives the same bits for its own layout. The *Avx2 twins need the AVX2 bit of CpuFeatures().

#include <cstddef>
#include <cstdint>

// Bytes of one prepared phase: 64 per group of eight taps.
inline constexpr size_t CellPhaseBytes(int taps) { return size_t((taps + 7) / 8) * 64; }

// The weights of count phases (weights + i * weightStep) into prepared, CellPhaseBytes(taps)
// each; prepared is 32-byte aligned.
void PrepareCellWeights(const int16_t* weights, ptrdiff_t weightStep, int count, int taps, uint8_t* prepared);
void PrepareCellWeightsAvx2(const int16_t* weights, ptrdiff_t weightStep, int count, int taps, uint8_t* prepared);

// The weighted sums of the neighbourhood (whole groups of eight RGBA pixels covering taps,
// zero-weighted padding included) for sub-positions x0 .. x1 - 1, y0 .. y1 - 1 of a cell
// whose s x s prepared phases run row by row: position (x, y) into out[4 ((y - y0) outStride
// + x - x0) ..].
void CellWeightedSums(const uint16_t* neighbourhood, int taps, const uint8_t* prepared, int s, int x0, int x1, int y0,
                      int y1, uint16_t* out, ptrdiff_t outStride);
void CellWeightedSumsAvx2(const uint16_t* neighbourhood, int taps, const uint8_t* prepared, int s, int x0, int x1,
                          int y0, int y1, uint16_t* out, ptrdiff_t outStride);

// Both as one table: the baseline forms or the AVX2 twins (a table's prepared weights go to
// its own sums).
struct CellKernels {
    decltype(&PrepareCellWeights) prepareCellWeights;
    decltype(&CellWeightedSums) cellWeightedSums;
};
const CellKernels& BaselineCellKernels();
const CellKernels& Avx2CellKernels();
// The table for the feature word as it is now.
const CellKernels& CellKernelsForCpu();
