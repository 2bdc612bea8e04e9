/*
 * Smooths an image by repeated relaxation over aligned float planes. Denoise loads the rows into
 * f, copies them to u as the first guess, relaxes u until the largest change is under the
 * tolerance or the iteration limit is reached, then writes u out. With workers, each iteration is
 * one DenoiseTask job that reads u and fills next, and the two are swapped afterwards; without
 * them u is updated in place with the help of two saved rows. The two entry points differ only in
 * the runner they pass.
 */
#include "shot/prep/prepdenoise.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include "image/bufferfactory.h"
#include "numerics/arraykernels.h"
#include "shot/prep/prepimage.h"

namespace {

// Leaves room for the three edge floats in front of the pixels, and puts the first pixel 32 bytes
// into a 64-byte aligned row.
constexpr int64_t kRowStart = 8;

// Owns one zeroed block and frees it at scope end. Copying one would free the block twice;
// swapping the raw p of two is fine, as each still frees one block.
struct AlignedFloats {
    float* p = nullptr;
    ~AlignedFloats() { std::free(p); }
    bool Alloc(int64_t n) {
        if (n <= 0 || uint64_t(n) > (uint64_t(1) << 60) / sizeof(float)) return false;
        // The size is rounded up to a multiple of the alignment, as aligned_alloc expects: 100
        // floats are 400 bytes and become 448.
        const size_t bytes = (size_t(n) * sizeof(float) + 63) & ~size_t(63);
        p = static_cast<float*>(std::aligned_alloc(64, bytes));
        if (p) std::memset(p, 0, bytes);
        return p != nullptr;
    }
};

// The three floats before and after a row's pixels repeat its first and last pixel.
void SetEdges(float* row, int32_t n) {
    // n counts floats, not pixels. With a single pixel n is 3 and both edges copy that pixel.
    for (int c = 0; c < 3; ++c) {
        row[c - 3] = row[c];
        row[n + c] = row[n - 3 + c];
    }
}

}  // namespace

int DenoiseMaxIterations(ImgBuffer* image) {
    if (image->FloatKind() != 0) return 200;
    return image->Is16Bit() ? 150 : 100;
}

double DenoiseTolerance(ImgBuffer* image) {
    if (image->FloatKind() != 0) return 1.0 / 8192;
    return image->Is16Bit() ? 1.0 / 4096 : 1.0 / 2048;
}

int DenoiseTask::Run(int start, int count, int worker) {
    double largest = 0;
    for (int y = start; y < start + count; ++y) {
        const float* row = u + y * stride + kRowStart;
        // The first and last rows stand in for their missing neighbour themselves. Bands may run
        // at once, since u is only read and each band writes its own rows of next.
        const float* above = y > 0 ? row - stride : row;
        const float* below = y + 1 < height ? row + stride : row;
        largest = std::max(largest, RelaxRgbRow(above, row, below, rowLength, f + y * stride + kRowStart, lambda, omega,
                                                next + y * stride + kRowStart));
    }
    // Slots lie 8 doubles apart, so workers do not write to the same cache line. The maximum is
    // kept because one worker may run several bands of an iteration.
    double& slot = slots[size_t(worker) * 8];
    slot = std::max(slot, largest);
    return 0;
}

namespace {

// Where the iterations run: serially without workers, else as one job per iteration.
struct DenoiseRunner {
    // With 0 workers run stays empty and must not be called; Denoise tests the count first.
    int workers = 0;
    std::function<void(ParallelTask&, int, int, int)> run;
};

ImgBuffer* Denoise(ImgBuffer* image, double lambda, int inPlace, const DenoiseRunner& runner, int* iterations) {
    if (iterations) *iterations = 0;
    // The step runs in single precision: a strength beyond float range is as unusable as NaN.
    if (!std::isfinite(float(lambda)) || lambda < 0) return image;
    const int W = image->Width(), H = image->Height();
    if (W <= 0 || H <= 0) return image;
    const int32_t n = 3 * W;
    // A multiple of 16 floats with at least 19 to spare. For W = 100, n is 300 and the stride 320,
    // while offset, pixels and right edge need 311.
    const int64_t stride = (int64_t(n) + 34) & ~int64_t(15);
    const int64_t planeFloats = stride * H;
    const int workers = runner.workers;
    const bool banded = workers > 0;
    AlignedFloats f, u, next, scratch, slots;
    if (!f.Alloc(planeFloats) || !u.Alloc(planeFloats) || !slots.Alloc(16 * int64_t(std::max(workers, 1))))
        return image;
    // Bands need a whole second plane, the serial form just two rows. A failed allocation returns
    // here, before any pixel is touched.
    if (banded ? !next.Alloc(planeFloats) : !scratch.Alloc(2 * stride)) return image;

    for (int y = 0; y < H; ++y) {
        float* row = f.p + y * stride + kRowStart;
        image->ReadRowFloat(0, y, W, row);
        SetEdges(row, n);
        std::memcpy(u.p + y * stride, f.p + y * stride, size_t(stride) * sizeof(float));
    }

    const int maxIterations = DenoiseMaxIterations(image);
    const double tolerance = DenoiseTolerance(image);
    double* slot = reinterpret_cast<double*>(slots.p);
    int k = 0;
    for (;; ++k) {
        const double omega = k <= 5 ? double(0.6f) : 0.8;
        double change = 0;
        if (banded) {
            DenoiseTask task;
            task.f = f.p;
            task.u = u.p;
            task.next = next.p;
            task.stride = stride;
            task.rowLength = n;
            task.height = H;
            task.lambda = lambda;
            task.omega = omega;
            task.slots = slot;
            for (int w = 0; w < workers; ++w) slot[size_t(w) * 8] = 0;
            const int64_t per = 4 * int64_t(workers);
            // About four bands per worker, rounded up: 1080 rows on 8 workers give 34 rows a band.
            runner.run(task, 0, H, int((H + per - 1) / per));
            for (int w = 0; w < workers; ++w) change = std::max(change, slot[size_t(w) * 8]);
            // From here u is the newest iterate, which the next round and the final write both
            // rely on.
            std::swap(u.p, next.p);
        } else {
            // In place, top to bottom: the old row above and the old current row are kept in
            // the scratch so that every update still reads the previous iteration.
            float* prev = scratch.p;
            float* cur = scratch.p + stride;
            for (int y = 0; y < H; ++y) {
                float* row = u.p + y * stride;
                std::memcpy(cur, row, size_t(stride) * sizeof(float));
                const float* above = y > 0 ? prev + kRowStart : cur + kRowStart;
                const float* below = y + 1 < H ? row + stride + kRowStart : cur + kRowStart;
                change = std::max(change, RelaxRgbRow(above, cur + kRowStart, below, n, f.p + y * stride + kRowStart,
                                                      lambda, omega, row + kRowStart));
                // The saved old row becomes the row above for the next y, and the other buffer is
                // free to be overwritten.
                std::swap(prev, cur);
            }
        }
        if (change < tolerance || k + 1 >= maxIterations) break;
    }
    // The break skips the increment, so k is still the index of the last iteration run.
    if (iterations) *iterations = k + 1;

    ImgBuffer* out = image;
    if (inPlace) {
        image->OwnPixels();
    } else {
        out = NewImgBufferLike(W, H, image);
        // The planes carry colour only, so a new image needs its mask copied separately.
        if (HasMaskPlane(image)) {
            out->AllocMask(1);
            std::vector<uint8_t> m(static_cast<size_t>(W));
            for (int y = 0; y < H; ++y) {
                image->ReadMaskRow(0, y, W, m.data());
                out->WriteMaskRow(0, y, W, m.data());
            }
        }
    }
    for (int y = 0; y < H; ++y) out->WriteRowFloat(0, y, W, u.p + y * stride + kRowStart);
    return out;
}

}  // namespace

ImgBuffer* DenoiseImage(ImgBuffer* image, double lambda, int inPlace, int parallel, int* iterations) {
    DenoiseRunner runner;
    if (parallel && ParallelServer::WorkerCount() > 0) {
        runner.workers = ParallelServer::WorkerCount();
        runner.run = [](ParallelTask& t, int start, int count, int quantum) {
            ParallelServer::Run(t, start, count, quantum);
        };
    }
    return Denoise(image, lambda, inPlace, runner, iterations);
}

ImgBuffer* DenoiseImageOn(ParallelServer* server, ImgBuffer* image, double lambda, int inPlace, int* iterations) {
    DenoiseRunner runner;
    if (server && server->Workers() > 0) {
        runner.workers = server->Workers();
        runner.run = [server](ParallelTask& t, int start, int count, int quantum) {
            server->Execute(t, start, count, quantum);
        };
    }
    return Denoise(image, lambda, inPlace, runner, iterations);
}
