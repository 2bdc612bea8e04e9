#pragma once
// Weight tables of the warp's three table filters. Each holds, for 64 x 64 sub-pixel phases,
// the normalised products of a one-dimensional kernel along x and along y. Phase (py, px)
// stands for a sample fy = py/64, fx = px/64 past the pixel centre (floor(y), floor(x)); its
// weights start at float (py * 64 + px) * floats-per-phase and run row-major, tap row r at
// r * taps + c, where tap row r reads source row floor(y) + r - offset (columns likewise).

#include <cstdint>

inline constexpr int kKernelPhases = 64;

// Per table: taps per axis, first-tap offset, floats per phase.
inline constexpr int kLanczos2Taps = 4, kLanczos2Offset = 1, kLanczos2Stride = 16;
inline constexpr int kLanczos3Taps = 6, kLanczos3Offset = 2, kLanczos3Stride = 40;  // 36 weights, 4 zeros
inline constexpr int kMitchellTaps = 4, kMitchellOffset = 1, kMitchellStride = 16;

// On the first call in the process: the processor feature word, then the kernel tables.
// Later calls return at once; concurrent first callers wait for the one that runs it.
void EnsureCpuAndKernels();

// Builds the three tables unless that has been done. Reached through EnsureCpuAndKernels.
void BuildKernelTables();
void BuildLanczos2Table();
void BuildLanczos3Table();
void BuildMitchellTable();

// The published tables; null before they are built, and for a table that could not be
// allocated (the warp then refuses that filter).
const float* Lanczos2Table();
const float* Lanczos3Table();
const float* MitchellTable();
bool KernelTablesBuilt();
