#pragma once
// Vector twins of the preprocessor warp's row loops, for processors with AVX2.
//
// The view projection of PrepWarp::MapProducedRow: for pixels x = x0 .. x0 + n - 1 of a row,
// (X, Y, Z) = (x m[j] + r[j]) + t[j], j = 0, 1, 2; xy gets (X / Z, Y / Z), each times k when
// scaled, and ok gets Z > 0, to the bit as the scalar loop computes them (xy is undefined
// where Z <= 0).
//
// The float samplers of PrepWarpJob over a whole produced row, for processors with AVX2: the
// pixels whose support lies inside the image and inside the ready rows are reconstructed to
// the bit as the job's scalar samplers do (bilinear; the 4 x 4 and 6 x 6 phase tables with
// SumTapsRgbA8's sums), the rest are left to those samplers. ok[i] is 1 for a valid position
// on entry and becomes 2 for a pixel done here; colours go to rgb + 3 i, and with withMask
// the mask byte to mask[i]. Both return the number of pixels done.

#include <cstddef>
#include <cstdint>

// The RGB float rows and mask byte rows the float samplers read.
struct PrepWarpFloatPlanes {
    const float* rgb = nullptr;  // a pixel 3 floats; row y at rgb + y * rgbStride
    size_t rgbStride = 0;
    const uint8_t* mask = nullptr;  // row y at mask + y * maskStride (stride 0: one row for all)
    size_t maskStride = 0;
    int width = 0, height = 0;
    int readyLo = 0, readyHi = 0;  // rows readyLo .. readyHi - 1 may be read
    int withMask = 0;
};

int BilinearFloatRowAvx2(const PrepWarpFloatPlanes& planes, int n, const double* xy, uint8_t* ok, float* rgb,
                         uint8_t* mask);
// taps 4 or 6: table holds 64 x 64 phases of taps x taps weights (strides 16 and 40).
int KernelFloatRowAvx2(const PrepWarpFloatPlanes& planes, int taps, const float* table, int n, const double* xy,
                       uint8_t* ok, float* rgb, uint8_t* mask);

void ProjectRowAvx2(const double* m, const double* r, const double* t, double k, int scaled, int x0, int n, double* xy,
                    uint8_t* ok);

// The row kernels as one table. The baseline has none (null): its rows are the scalar loops.
struct PrepWarpRowKernels {
    decltype(&BilinearFloatRowAvx2) bilinearFloatRow;
    decltype(&KernelFloatRowAvx2) kernelFloatRow;
    decltype(&ProjectRowAvx2) projectRow;
};
const PrepWarpRowKernels& BaselinePrepWarpRowKernels();
const PrepWarpRowKernels& Avx2PrepWarpRowKernels();
// The table for the feature word as it is now.
const PrepWarpRowKernels& PrepWarpRowKernelsForCpu();
