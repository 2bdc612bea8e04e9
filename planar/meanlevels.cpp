/*
 * Shifts the colour planes of one image by its weighted mean difference from another. Two row
 * tasks run one after the other: the first gathers sums per worker, MeanOffsets folds them into
 * one offset per colour, and the second subtracts the offsets. The first pass must have finished
 * before the second starts, since it reads the same pixels that the second overwrites.
 */
#include "planar/meanlevels.h"

#include <algorithm>
#include <vector>

#include "base/parallel/parallelserver.h"

namespace {

// Four lanes of w (ak - bk) for k = 1..3 and of w.
struct alignas(64) LevelSums {
    double d[3][4] = {};
    double w[4] = {};
};

struct ZUniformAvgTask : ParallelTask {
    const ZImage& a;
    const ZImage& b;
    // The first column is rounded down to a multiple of 4, so x0 = 6 also takes in columns 4 and
    // 5; the last column is inclusive.
    int first, last;
    // One entry per worker lets rows be summed without locks; the serial run uses entry 0, so
    // there is at least one.
    std::vector<LevelSums> sums;
    ZUniformAvgTask(const ZImage& A, const ZImage& B, int x0, int x1, int workers)
        : a(A), b(B), first(x0 & ~3), last(x1), sums(size_t(std::max(workers, 1))) {}
    int Run(int start, int count, int worker) override {
        LevelSums& s = sums[size_t(worker)];
        const int colours = b.channels == 4 ? 3 : 1;
        for (int y = start; y < start + count; ++y) {
            const float* A = a.data + ptrdiff_t(y) * a.rowStride;
            const float* B = b.data + ptrdiff_t(y) * b.rowStride;
            for (int x = first; x <= last; ++x) {
                // The weight is the product of both images' weights, so a pixel empty in either
                // adds nothing.
                const float w = A[x] * B[x];
                for (int k = 0; k < colours; ++k)
                    s.d[k][x & 3] += double(
                        w * (A[(k + 1) * ptrdiff_t(a.paddedWidth) + x] - B[(k + 1) * ptrdiff_t(b.paddedWidth) + x]));
                s.w[x & 3] += double(w);
            }
        }
        return 0;
    }
    void MeanOffsets(double* m) const {
        double d[3] = {}, w = 0;
        for (const LevelSums& s : sums)
            for (int l = 0; l < 4; ++l) {
                for (int k = 0; k < 3; ++k) d[k] += s.d[k][l];
                w += s.w[l];
            }
        for (int k = 0; k < 3; ++k) m[k] = w == 0.0 ? 0.0 : d[k] / w;
    }
};

struct ZUniformOffsetTask : ParallelTask {
    ZImage& a;
    int first, last, colours;
    float m[3];
    ZUniformOffsetTask(ZImage& A, int x0, int x1, int planes, const double* offsets)
        : a(A), first(x0 & ~3), last(x1), colours(planes == 4 ? 3 : 1) {
        for (int k = 0; k < 3; ++k) m[k] = float(offsets[k]);
    }
    int Run(int start, int count, int) override {
        for (int y = start; y < start + count; ++y)
            for (int k = 0; k < colours; ++k) {
                // The planes of a row lie side by side after the weights: with a padded width of
                // 8, colour 1 starts 16 floats into the row.
                float* row = a.data + ptrdiff_t(y) * a.rowStride + (k + 1) * ptrdiff_t(a.paddedWidth);
                for (int x = first; x <= last; ++x) row[x] = row[x] - m[k];
            }
        return 0;
    }
};

}  // namespace

void MatchMeanLevels(ZImage& a, const ZImage& b, const ImgRect& rect, bool parallel) {
    if (rect.x0 >= rect.x1 || rect.y0 >= rect.y1) return;
    if ((b.channels != 2 && b.channels != 4) || a.channels != b.channels) return;
    // Inside both images, so that no row or column past either is touched.
    const int x0 = std::max(rect.x0, 0), y0 = std::max(rect.y0, 0);
    const int x1 = std::min({rect.x1, a.width - 1, b.width - 1});
    const int y1 = std::min({rect.y1, a.height - 1, b.height - 1});
    // A rectangle cut down to one column still runs: columns 5 to 9 on an image 6 wide leave
    // column 5.
    if (x0 > x1 || y0 > y1) return;
    const int workers = parallel ? ParallelServer::WorkerCount() : 0;
    const int rows = y1 - y0 + 1;
    ZUniformAvgTask avg(a, b, x0, x1, workers);
    if (workers > 0)
        ParallelServer::Run(avg, y0, rows, 4);
    else
        avg.Run(y0, rows, 0);
    double m[3];
    avg.MeanOffsets(m);
    ZUniformOffsetTask apply(a, x0, x1, b.channels, m);
    if (workers > 0)
        ParallelServer::Run(apply, y0, rows, 4);
    else
        apply.Run(y0, rows, 0);
}
