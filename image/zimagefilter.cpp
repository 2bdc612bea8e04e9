/*
 * Smooths float images with symmetric half kernels, shrinking the image by the radius on each side
 * instead of inventing edge pixels. MakeGaussKernel builds the weights and FilterZImage picks one
 * of two routes by size. The parallel route filters rows into an intermediate image and then
 * columns into the result, sharing bands of rows among workers. The serial route handles one plane
 * at a time and holds the row-filtered lines in a small ring. Both use the same tap functions in
 * the same order of operations, which is what keeps their results equal.
 */
#include "image/zimagefilter.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "image/zimagekernels.h"
#include "numerics/arraykernels.h"
#include "platform/cpufeatures.h"

namespace {

// out[i] over n outputs from taps k around centre c, samples `step` floats apart: the widest
// pair first, each pair summed before it is weighted, the centre last.
void StridedTaps(float* out, const float* c, ptrdiff_t step, const float* k, int r, int n) {
    // The first call overwrites out, so its old contents don't matter. r must be at least 1: at 0
    // this pair would be the centre itself, added twice more.
    FVecScaledSum(out, k[r], c - r * step, c + r * step, n);
    for (int j = r - 1; j >= 1; --j) FVecAddScaledSum(out, k[j], c - j * step, c + j * step, n);
    FVecAxpy(out, k[0], c, n);
}

// The same taps with every offset its own row: the serial path's ring rows are not evenly
// spaced.
void RowTaps(float* out, const float* const* lo, const float* const* hi, const float* centre, const float* k, int r,
             int n) {
    // Entry 0 of lo and hi is not read, so callers may leave it unset.
    FVecScaledSum(out, k[r], lo[r], hi[r], n);
    for (int j = r - 1; j >= 1; --j) FVecAddScaledSum(out, k[j], lo[j], hi[j], n);
    FVecAxpy(out, k[0], centre, n);
}

// Both forms, the AVX2 twins for radii of 1 and more; chosen once per pass.
struct PairTaps {
    decltype(&StridedTaps) strided;
    decltype(&RowTaps) rows;
};
constexpr PairTaps kBaselineTaps{StridedTaps, RowTaps};
constexpr PairTaps kAvx2Taps{ZPairTapsStridedAvx2, ZPairTapsRowsAvx2};

const PairTaps& TapsFor(int r) {
    // Comparing with the whole mask demands both features; a plain non-zero test would accept a
    // processor that has just one of them.
    const bool avx2 = (CpuFeatures() & (kCpuF16c | kCpuAvx2)) == (kCpuF16c | kCpuAvx2);
    return avx2 && r >= 1 ? kAvx2Taps : kBaselineTaps;
}

// New images start with undefined contents, so the floats between width and paddedWidth need
// writing in each plane. With width 50 and paddedWidth 64, those are columns 50 to 63.
void ZeroPadding(ZImage* z, int y) {
    float* row = z->data + ptrdiff_t(y) * z->rowStride;
    for (int c = 0; c < z->channels; ++c)
        std::fill(row + ptrdiff_t(c) * z->paddedWidth + z->width, row + ptrdiff_t(c + 1) * z->paddedWidth, 0.0f);
}

// Output pixel (0, 0) is centred on source pixel (a, b), hence the moved origin. The source size
// is copied unreduced.
void CopyMeta(ZImage* out, const ZImage* src, int a, int b) {
    out->maxValue = src->maxValue;
    out->whiteLevel = src->whiteLevel;
    out->sourceWidth = src->sourceWidth;
    out->sourceHeight = src->sourceHeight;
    out->originX = src->originX + a;
    out->originY = src->originY + b;
}

// The subtraction is done in 64 bits so that a huge radius cannot wrap round to a positive size. A
// width of 10 with radius 5 leaves 0 columns and is refused.
bool Refused(const ZImage* s, const float* hk, int a, const float* vk, int b) {
    if (!s || a < 0 || b < 0 || (a == 0 && b == 0)) return true;
    if ((a > 0 && !hk) || (b > 0 && !vk)) return true;
    return int64_t(s->width) - 2 * int64_t(a) <= 0 || int64_t(s->height) - 2 * int64_t(b) <= 0;
}

// Turns a failed pixel allocation into a null result, so callers test one pointer.
ZImage* NewImage(int w, int h, int c) {
    auto* z = new ZImage(w, h, c);
    if (!z->data) {
        delete z;
        return nullptr;
    }
    return z;
}

}  // namespace

float* MakeGaussKernel(double s, int* radius) {
    if (!(s > 0.0) || !std::isfinite(s)) {
        *radius = 0;
        return new float[1]{1.0f};
    }
    // Small widths round to radius 0: s = 0.16 gives 0.496, leaving just the centre weight.
    const double rr = std::nearbyint(3.1 * s);
    int r = rr > 1e6 ? 1000000 : int(rr);  // a width past any image would only waste memory
    auto* k = new float[size_t(r) + 1];
    k[0] = 1.0f;
    // The sum uses the weights after rounding to float, so the division normalises the values
    // actually stored.
    double c = 1.0;
    const double inv = 1.0 / s;
    for (int j = 1; j <= r; ++j) {
        const double u = j * inv;
        k[j] = float(std::exp(-(u * u)));
        c += 2.0 * double(k[j]);
    }
    const double ic = 1.0 / c;
    for (int j = 0; j <= r; ++j) k[j] = float(double(k[j]) * ic);
    double t = 1.0;
    // With s = 1 the radius starts at 3 and the sum is about 1.7726. The outermost weight,
    // 0.000123 / 1.7726 = 0.00007, is under the limit and dropped; the next, about 0.0103, stays,
    // so the radius becomes 2.
    while (r > 1 && k[r] < 0.000244140625f) {
        t -= 2.0 * double(k[r]);
        --r;
    }
    // t is the weight left after trimming. Dividing by it brings the kept taps back to a total of
    // 1; an untrimmed kernel is left as it was.
    if (t != 1.0) {
        const double it = 1.0 / t;
        for (int j = 0; j <= r; ++j) k[j] = float(double(k[j]) * it);
    }
    *radius = r;
    return k;
}

// The centre pointer starts radius floats in, so the leftmost tap of output column 0 is source
// column 0. A call writes just its own rows of dst, which lets bands run at the same time.
int ZHI2IFiltTask::Run(int start, int count, int) {
    const PairTaps& taps = TapsFor(radius);
    for (int y = start; y < start + count; ++y) {
        const float* s = src->data + ptrdiff_t(y) * src->rowStride;
        float* d = dst->data + ptrdiff_t(y) * dst->rowStride;
        for (int c = 0; c < src->channels; ++c)
            taps.strided(d + ptrdiff_t(c) * dst->paddedWidth, s + ptrdiff_t(c) * src->paddedWidth + radius, 1, kernel,
                         radius, dst->width);
        ZeroPadding(dst, y);
    }
    return 0;
}

// A step of one row stride turns the same taps vertical. Output row y reads source rows y to y + 2
// * radius, so the source must be complete before this pass starts.
int ZVI2IFiltTask::Run(int start, int count, int) {
    const PairTaps& taps = TapsFor(radius);
    for (int y = start; y < start + count; ++y) {
        float* d = dst->data + ptrdiff_t(y) * dst->rowStride;
        for (int c = 0; c < src->channels; ++c) {
            const float* centre = src->data + ptrdiff_t(y + radius) * src->rowStride + ptrdiff_t(c) * src->paddedWidth;
            taps.strided(d + ptrdiff_t(c) * dst->paddedWidth, centre, src->rowStride, kernel, radius, dst->width);
        }
        ZeroPadding(dst, y);
    }
    return 0;
}

ZImage* FilterZImage(const ZImage* s, const float* hk, int a, const float* vk, int b, ParallelServer* server) {
    if (Refused(s, hk, a, vk, b)) return nullptr;
    return s->width >= 32 || s->height >= 32 ? FilterZImageParallel(s, hk, a, vk, b, server)
                                             : FilterZImageSerial(s, hk, a, vk, b);
}

ZImage* FilterZImageParallel(const ZImage* s, const float* hk, int a, const float* vk, int b, ParallelServer* server) {
    if (Refused(s, hk, a, vk, b)) return nullptr;
    const int ow = s->width - 2 * a, oh = s->height - 2 * b;
    const bool workers = (server ? server->Workers() : ParallelServer::WorkerCount()) > 0;
    // Without workers the whole range runs on the calling thread. The vertical pass relies on the
    // horizontal one having finished when this returns.
    auto pass = [&](ParallelTask& task, int rows) {
        if (server && workers)
            server->Execute(task, 0, rows, 4);
        else if (workers)
            ParallelServer::Run(task, 0, rows, 4);
        else
            task.Run(0, rows, 0);
    };
    const ZImage* in = s;
    ZImage* mid = nullptr;
    if (a > 0) {
        // The intermediate image keeps the full source height, because the vertical pass still
        // needs the 2 * b extra rows.
        mid = NewImage(ow, s->height, s->channels);
        if (!mid) return nullptr;
        ZHI2IFiltTask h;
        h.src = s;
        h.dst = mid;
        h.kernel = hk;
        h.radius = a;
        pass(h, s->height);
        in = mid;
    }
    // With b at 0 the horizontal result is itself the output and must not be released below.
    ZImage* out = mid;
    if (b > 0) {
        out = NewImage(ow, oh, s->channels);
        if (out) {
            ZVI2IFiltTask v;
            v.src = in;
            v.dst = out;
            v.kernel = vk;
            v.radius = b;
            pass(v, oh);
        }
        if (mid) {
            // The record has no destructor that frees pixels, so they are released before the
            // delete. This also runs when the output could not be allocated.
            ZImage::FreePixels(mid);
            delete mid;
        }
    }
    if (out) CopyMeta(out, s, a, b);
    return out;
}

ZImage* FilterZImageSerial(const ZImage* s, const float* hk, int a, const float* vk, int b) {
    if (Refused(s, hk, a, vk, b)) return nullptr;
    const int ow = s->width - 2 * a, oh = s->height - 2 * b;
    ZImage* out = NewImage(ow, oh, s->channels);
    if (!out) return nullptr;
    // One output row needs 2 * b + 1 ring rows at once, and R ends up larger than that: b = 3
    // needs 7 and gets 8, b = 4 needs 9 and gets 16.
    int R = 8;
    while (R <= 2 * b + 1) R *= 2;
    // Rounding to 8 floats, with at least 8 rows, makes the block's size a multiple of 64 bytes,
    // as aligned_alloc requires.
    const int ringWidth = (ow + 7) & ~7;
    auto* ring = static_cast<float*>(std::aligned_alloc(64, size_t(R) * size_t(ringWidth) * sizeof(float)));
    if (!ring) {
        ZImage::FreePixels(out);
        delete out;
        return nullptr;
    }
    // Ring rows are numbered from -b, and % keeps the sign in C++, hence the second step: y = -2
    // with R = 8 gives slot 6.
    auto ringRow = [&](int64_t y) { return ring + ((y % R + R) % R) * ringWidth; };
    const PairTaps& hTaps = TapsFor(a);
    const PairTaps& vTaps = TapsFor(b);
    for (int c = 0; c < s->channels; ++c) {
        const float* plane = s->data + ptrdiff_t(c) * s->paddedWidth;
        // Source row y horizontally filtered (or copied when a is 0) into ring row y - b.
        auto fill = [&](int y) {
            const float* row = plane + ptrdiff_t(y) * s->rowStride;
            float* d = ringRow(int64_t(y) - b);
            if (a > 0)
                hTaps.strided(d, row + a, 1, hk, a, ow);
            else
                std::copy(row, row + ow, d);
        };
        // Loads all but the last row of the first window. The loop below then adds one row per
        // output row, overwriting one that is no longer needed.
        for (int y = 0; y < 2 * b; ++y) fill(y);
        for (int j = 0; j < oh; ++j) {
            fill(j + 2 * b);
            float* d = out->data + ptrdiff_t(j) * out->rowStride + ptrdiff_t(c) * out->paddedWidth;
            if (b > 0) {
                // Entries 1 to b are used, so the stack arrays serve radii up to 63 and larger
                // ones go to the vectors.
                const float* lo[64];
                const float* hi[64];
                std::vector<const float*> loBig, hiBig;
                const float** L = lo;
                const float** H = hi;
                if (b >= 64) {
                    loBig.resize(size_t(b) + 1);
                    hiBig.resize(size_t(b) + 1);
                    L = loBig.data();
                    H = hiBig.data();
                }
                for (int k = 1; k <= b; ++k) {
                    // Ring row j holds source row j + b, the centre for output row j.
                    L[k] = ringRow(int64_t(j) - k);
                    H[k] = ringRow(int64_t(j) + k);
                }
                vTaps.rows(d, L, H, ringRow(j), vk, b, ow);
            } else {
                std::copy(ringRow(j), ringRow(j) + ow, d);
            }
        }
    }
    for (int j = 0; j < oh; ++j) ZeroPadding(out, j);
    std::free(ring);
    CopyMeta(out, s, a, b);
    return out;
}
