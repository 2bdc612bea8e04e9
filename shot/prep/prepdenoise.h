#pragma once
// Denoise of frame preparation: a damped Jacobi iteration towards the u with
// u + lambda (4u - the four neighbours of u) = f over the float RGB rows of the image, serial
// or in row bands on the task server with identical results.

#include <cstdint>

#include "base/parallel/parallelserver.h"
#include "image/imgbuffer.h"

// Iteration limits by the image's depth: float or half 200 at 2^-13, 16-bit 150 at 2^-12,
// 8-bit 100 at 2^-11.
int DenoiseMaxIterations(ImgBuffer* image);
double DenoiseTolerance(ImgBuffer* image);

// One iteration over rows start .. start + count - 1: reads u and f, writes next, and raises the
// worker's slot to the largest change. Plane rows hold 3W floats from 8 floats in, the border
// pixel repeated in the three floats before and after.
class DenoiseTask : public ParallelTask {
public:
    int Run(int start, int count, int worker) override;

    const float* f = nullptr;
    const float* u = nullptr;
    float* next = nullptr;
    int64_t stride = 0;  // floats a row
    int32_t rowLength = 0;
    int32_t height = 0;
    double lambda = 0;
    double omega = 0;
    double* slots = nullptr;  // one 64-byte slot per worker
};

// The denoised image: written into the image's own pixels when inPlace is set, else into a new
// image of its format with its metadata and mask. parallel runs the iterations on the task
// server when it has workers. A lambda that is negative or not finite in single precision, or planes that cannot be
// had, give the input back unchanged. iterations, when given, receives the iterations run.
ImgBuffer* DenoiseImage(ImgBuffer* image, double lambda, int inPlace, int parallel, int* iterations = nullptr);
// The same on the given server (serial when null or without workers).
ImgBuffer* DenoiseImageOn(ParallelServer* server, ImgBuffer* image, double lambda, int inPlace,
                          int* iterations = nullptr);
