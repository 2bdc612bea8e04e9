#pragma once
// Gaussian smoothing of the trackers' float images: symmetric half kernels and a separable
// filter that keeps only the "valid" pixels, whose every tap lies inside the source.

#include "base/parallel/parallelserver.h"
#include "image/zimage.h"

// The half kernel of exp(-(j / s)^2): radius + 1 floats (centre first), normalised so the
// centre plus twice the sides is 1, its tail below 2^-12 trimmed (never below radius 1).
// The array (delete[]) keeps the untrimmed length. s <= 0 or not finite gives radius 0, [1.0].
float* MakeGaussKernel(double s, int* radius);

// The source filtered along rows by hk (radius a) and along columns by vk (radius b), as a
// new (width - 2a) x (height - 2b) image whose origin moves by (a, b); padding zeroed. None
// for a null source, an empty result, both radii 0, or a positive radius without a kernel.
// Images of 32 or more columns or rows take the parallel path, on the server given (null: the
// process-wide one); both paths agree bit for bit.
ZImage* FilterZImage(const ZImage* source, const float* hk, int a, const float* vk, int b,
                     ParallelServer* server = nullptr);
ZImage* FilterZImageParallel(const ZImage* source, const float* hk, int a, const float* vk, int b,
                             ParallelServer* server = nullptr);
ZImage* FilterZImageSerial(const ZImage* source, const float* hk, int a, const float* vk, int b);

// Rows of a source filtered horizontally into the same rows of dst.
struct ZHI2IFiltTask : ParallelTask {
    const ZImage* src = nullptr;
    ZImage* dst = nullptr;
    const float* kernel = nullptr;
    int radius = 0;
    int Run(int start, int count, int worker) override;
};

// Destination rows, each centred on source row y + radius.
struct ZVI2IFiltTask : ParallelTask {
    const ZImage* src = nullptr;
    ZImage* dst = nullptr;
    const float* kernel = nullptr;
    int radius = 0;
    int Run(int start, int count, int worker) override;
};
