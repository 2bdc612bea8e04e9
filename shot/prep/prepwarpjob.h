#pragma once
// Resampling one whole image through a PrepWarp: every pixel of the produced rectangle asks
// the warp for its source position and is reconstructed there with the warp's filter
// (0 bilinear, 1 Lanczos-2, 2 Lanczos-3, 3 Mitchell-Netravali, others bilinear), into colour
// rows and, when wanted, an 8-bit mask plane marking where the source was hit. Rows are
// spread over the task server's workers; the result does not depend on their number.
// Source rows are converted once, on first use, into a private plane the samplers read
// (the rows the produced rectangle reaches ahead of the warp on workers, and for the float
// AVX2 row kernels); float RGB sources are read in place.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "base/parallel/parallelserver.h"
#include "image/pixelkernels.h"
#include "shot/prep/prepwarpkernels.h"

class ImgBuffer;
class PrepWarp;

class PrepWarpJob {
public:
    PrepWarpJob() = default;
    ~PrepWarpJob() { Release(); }
    PrepWarpJob(const PrepWarpJob&) = delete;
    PrepWarpJob& operator=(const PrepWarpJob&) = delete;

    // Fills the job and makes the output. borrowed: the caller keeps the source. The samplers
    // may be called once this has run.
    void Init(const PrepWarp& warp, ImgBuffer* source, int borrowed);
    // Resamples all rows and hands over the output. parallel: rows on the given server, or
    // with null on the process-wide one; serially without workers.
    ImgBuffer* Run(int parallel, ParallelServer* server = nullptr);
    // Releases the source unless borrowed, an output not handed over, and the source plane.
    void Release();

    // The produced rectangle (x0, y0, x1, y1) and the full frame size it lies in.
    void ProducedRect(int* rect, int* fullW, int* fullH) const;
    void MakeOutput();
    // Rows first .. last - 1 of the produced rectangle with one worker's row buffers
    // (width x 4 uint16 on the 16-bit path, width x 3 floats on the float path, width mask
    // bytes, 2 width doubles of positions and width flags).
    void WarpRows(int first, int last, uint16_t* rgba, float* rgb, uint8_t* mask, double* xy, uint8_t* ok);
    // One source position: R, G, B, A (A from the mask, 65535 without one); 0 when outside.
    int Sample16(double x, double y, uint16_t* out);
    // Source row y into the samplers' plane, once.
    void ConvertRow(int y);
    // R, G, B and the mask byte (255 without a mask); 0 when outside.
    int SampleFloat(double x, double y, float* out, uint8_t* maskByte);

    const PrepWarp* warp = nullptr;
    ImgBuffer* source = nullptr;
    int borrowed = 1;
    int sourceW = 0, sourceH = 0;
    ImgBuffer* output = nullptr;
    int withMask = 0;
    int redistort = 0;
    int filterKind = 0;
    int floating = 0;
    // The kernels in the form the feature word picked at Init.
    const PixelKernels* pixelKernels = &BaselinePixelKernels();
    const PrepWarpRowKernels* warpRows = &BaselinePrepWarpRowKernels();
    int rect[4] = {0, 0, 0, 0};
    uint16_t outside16[4] = {0, 0, 0, 0};
    float outsideFloat[3] = {0, 0, 0};

private:
    // Converts source row y into the plane once; safe from any number of workers.
    void EnsureRow(int y);
    void FillRow(int y);
    void AllocatePlanes();
    template <int N>
    int Kernel16(double x, double y, const int16_t* table, uint16_t* out);
    template <int N>
    int KernelFloat(double x, double y, const float* table, float* out, uint8_t* maskByte);
    int Bilinear16(double x, double y, uint16_t* out);
    template <int K>
    int SampleWith16(double x, double y, uint16_t* out);
    template <int K>
    int SampleWithFloat(double x, double y, float* out, uint8_t* maskByte);
    template <int K>
    void WarpRowsWith(int first, int last, uint16_t* rgba, float* rgb, uint8_t* mask, double* xy, uint8_t* ok);
    int BilinearFloat(double x, double y, float* out, uint8_t* maskByte);

    std::unique_ptr<uint16_t[]> plane16;  // RGBA a pixel, alpha = mask x 257
    std::unique_ptr<float[]> planeFloat;  // RGB a pixel
    std::unique_ptr<uint8_t[]> planeMask;
    std::unique_ptr<std::atomic<uint8_t>[]> rowState;  // 0 not read, 1 being read, 2 ready
    // Where the float samplers read: the plane, or a float RGB source itself.
    int direct = 0;
    // Source rows readyLo .. readyHi - 1 are in place for the row kernels.
    int readyLo = 0, readyHi = 0;
    // The float output's own rows and mask rows, when they can be written in place.
    float* outRgb = nullptr;
    size_t outRgbStride = 0;
    uint8_t* outMask = nullptr;
    size_t outMaskStride = 0;
    const float* floatBase = nullptr;
    size_t floatStride = 0;
    const uint8_t* maskBase = nullptr;
    size_t maskStride = 0;
    std::unique_ptr<uint8_t[]> opaqueRow;  // 255s for a source without a mask
};

// The rows of one job on the task server's workers, each with its own row buffers.
class PrepWarpRunTask final : public ParallelTask {
public:
    PrepWarpRunTask(PrepWarpJob& job, int workers);
    int Run(int start, int count, int worker) override;

    PrepWarpJob& job;
    std::unique_ptr<uint16_t[]> rgba;
    std::unique_ptr<float[]> rgb;
    std::unique_ptr<uint8_t[]> mask;
    std::unique_ptr<double[]> xy;
    std::unique_ptr<uint8_t[]> ok;
    int width;
    int floating;
};
