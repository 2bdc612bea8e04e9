#include "plugin/warp.h"

#include <emmintrin.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <type_traits>

#include "base/saturatedint.h"
#include "openfx/support/ofxsImageEffect.h"
#include "plugin/lensmap.h"
#include "plugin/library/kerneltables.h"
#include "settings/startupvalues.h"

namespace {

std::atomic<bool> gVectorAllowed{true};

// Positions farther out than this lie outside every source; keeps the integer conversions
// defined for wild lens output.
constexpr double kFar = 1073741824.0;

// The 8-bit and 16-bit store: clamp to 0 and the limit (a NaN passes both and stores 0),
// round half up, keep the low bits.
template <class T>
inline T StoreComponent(float v, float limit) {
    if constexpr (std::is_same_v<T, float>) {
        return limit < v ? limit : v;
    } else {
        if (v < 0.0f) v = 0.0f;
        if (limit < v) v = limit;
        if (v != v) return T(0);
        return T(uint32_t(int32_t(v + 0.5f)));
    }
}

// The store of a whole pixel, with the lane rules of the scalar store: max(0, v) and
// min(limit, v) keep a NaN, and the truncating conversion turns it into 0x80000000, whose
// low bits are 0.
template <class T, int N>
inline void StorePixel(unsigned char* out, const float* v, float colourLimit, float alphaLimit) {
    __m128 x = _mm_setr_ps(v[0], v[1], v[2], N == 4 ? v[3] : 0.0f);
    const __m128 limit = _mm_setr_ps(colourLimit, colourLimit, colourLimit, alphaLimit);
    if constexpr (std::is_same_v<T, float>) {
        float f[4];
        _mm_storeu_ps(f, _mm_min_ps(limit, x));
        std::memcpy(out, f, N * sizeof(float));
    } else {
        x = _mm_min_ps(limit, _mm_max_ps(_mm_setzero_ps(), x));
        int32_t w[4];
        _mm_storeu_si128(reinterpret_cast<__m128i*>(w), _mm_cvttps_epi32(_mm_add_ps(x, _mm_set1_ps(0.5f))));
        T t[4];
        for (int c = 0; c < N; ++c) t[c] = T(uint32_t(w[c]));
        std::memcpy(out, t, N * sizeof(T));
    }
}

template <class T>
inline float Load(const unsigned char* p) {
    T v;
    std::memcpy(&v, p, sizeof(T));
    return float(v);
}

// The one-pixel sampler, step by step as the filters are defined.
template <class T>
void SamplePixel(const PixelView& src, const KernelInfo& k, int32_t filter, double x, double y, int32_t n, int32_t bpc,
                 int32_t spb, float* out) {
    for (int c = 0; c < n; ++c) out[c] = 0.0f;
    if (!(x > -kFar && x < kFar && y > -kFar && y < kFar)) return;
    const int32_t w = src.width, h = src.height;
    auto at = [&](int32_t sx, int32_t sy) { return src.base + int64_t(sy) * src.rowStep + int64_t(sx) * spb; };

    if (filter == 0) {
        const int32_t ix = int32_t(std::round(x)), iy = int32_t(std::round(y));
        if (ix >= 0 && ix < w && iy >= 0 && iy < h) {
            const unsigned char* p = at(ix, iy);
            for (int c = 0; c < n; ++c) out[c] = Load<T>(p + c * bpc);
        }
        return;
    }
    if (filter == 1) {
        const double fx = std::floor(x), fy = std::floor(y);
        const int32_t ix = int32_t(fx), iy = int32_t(fy);
        const float tx = float(x - fx), ty = float(y - fy);
        float sum = 0.0f;
        for (int i = 0; i < 2; ++i) {
            const int32_t sy = iy + i;
            for (int j = 0; j < 2; ++j) {
                const int32_t sx = ix + j;
                if (sx < 0 || sx >= w || sy < 0 || sy >= h) continue;
                const float wt = (i == 1 ? ty : 1.0f - ty) * (j == 1 ? tx : 1.0f - tx);
                const unsigned char* p = at(sx, sy);
                for (int c = 0; c < n; ++c) out[c] += wt * Load<T>(p + c * bpc);
                sum += wt;
            }
        }
        if (0.0f < sum && sum < 1.0f) {
            const float inv = 1.0f / sum;
            for (int c = 0; c < n; ++c) out[c] *= inv;
        }
        return;
    }
    if (!k.table || k.taps <= 0) return;  // no table: nothing to sample with
    const double fx = std::floor(x), fy = std::floor(y);
    const int32_t ix = int32_t(fx), iy = int32_t(fy);
    const int32_t px = std::min(int32_t(k.phases * (x - fx)), k.phases - 1);
    const int32_t py = std::min(int32_t(k.phases * (y - fy)), k.phases - 1);
    const float* wts = k.table + std::size_t(py * k.phases + px) * k.floatsPerPhase;
    float sum = 0.0f;
    for (int r = 0; r < k.taps; ++r) {
        const int32_t sy = iy + r - k.offset;
        if (sy < 0 || sy >= h) continue;
        for (int c = 0; c < k.taps; ++c) {
            const int32_t sx = ix + c - k.offset;
            const float wt = wts[r * k.taps + c];
            if (sx < 0 || sx >= w || wt == 0.0f) continue;
            const unsigned char* p = at(sx, sy);
            for (int q = 0; q < n; ++q) out[q] += wt * Load<T>(p + q * bpc);
            sum += wt;
        }
    }
    if (sum > 0.0f && std::fabs(sum - 1.0f) > 0.000001f) {
        const float inv = 1.0f / sum;
        for (int q = 0; q < n; ++q) out[q] *= inv;
    }
}

// --- baseline interior kernels ---

using warpkernels::Run;

template <int Kind>
struct TapGeometry;
template <>
struct TapGeometry<1> {
    static constexpr int taps = 4, offset = 1, stride = 16;
};
template <>
struct TapGeometry<2> {
    static constexpr int taps = 6, offset = 2, stride = 40;
};

template <class T>
constexpr float kTypeMax = std::is_same_v<T, uint8_t> ? 255.0f : 65535.0f;

// An integer pixel whose limits cover its type stores unchanged.
template <class T, int N>
inline bool StoresUnchanged(const Run& run) {
    if constexpr (std::is_same_v<T, float>)
        return false;
    else
        return run.colourLimit >= kTypeMax<T> && (N == 3 || run.alphaLimit >= kTypeMax<T>);
}

template <class T, int N>
void NearestRun(const Run& run) {
    constexpr int spb = N * int(sizeof(T));
    const bool copy = StoresUnchanged<T, N>(run);
    for (int32_t i = 0; i < run.count; ++i) {
        // x, y > -0.5 in a run, so halves away from zero is the truncation of x + 0.5,
        // which is exact in double for a float x.
        const int32_t ix = int32_t(double(run.x[i]) + 0.5), iy = int32_t(double(run.y[i]) + 0.5);
        const unsigned char* p = run.source + int64_t(iy) * run.sourceRowStep + int64_t(ix) * spb;
        unsigned char* o = run.out + std::size_t(i) * spb;
        if (copy) {
            std::memcpy(o, p, spb);
        } else {
            float v[4] = {};
            for (int c = 0; c < N; ++c) v[c] = Load<T>(p + c * sizeof(T));
            StorePixel<T, N>(o, v, run.colourLimit, run.alphaLimit);
        }
    }
}

template <class T, int N>
void BilinearRun(const Run& run) {
    constexpr int spb = N * int(sizeof(T));
    for (int32_t i = 0; i < run.count; ++i) {
        const float x = run.x[i], y = run.y[i];
        // x, y >= 0 in a run: the truncation is the floor, and x - floor(x) is exact in float.
        const int32_t ix = int32_t(x), iy = int32_t(y);
        const float tx = x - float(ix), ty = y - float(iy);
        const unsigned char* p0 = run.source + int64_t(iy) * run.sourceRowStep + int64_t(ix) * spb;
        const unsigned char* p1 = p0 + run.sourceRowStep;
        const float w00 = (1.0f - ty) * (1.0f - tx), w01 = (1.0f - ty) * tx;
        const float w10 = ty * (1.0f - tx), w11 = ty * tx;
        float acc[N] = {};
#pragma GCC unroll 4
        for (int c = 0; c < N; ++c) acc[c] += w00 * Load<T>(p0 + c * sizeof(T));
#pragma GCC unroll 4
        for (int c = 0; c < N; ++c) acc[c] += w01 * Load<T>(p0 + spb + c * sizeof(T));
#pragma GCC unroll 4
        for (int c = 0; c < N; ++c) acc[c] += w10 * Load<T>(p1 + c * sizeof(T));
#pragma GCC unroll 4
        for (int c = 0; c < N; ++c) acc[c] += w11 * Load<T>(p1 + spb + c * sizeof(T));
        const float sum = ((w00 + w01) + w10) + w11;
        if (0.0f < sum && sum < 1.0f) {
            const float inv = 1.0f / sum;
            for (int c = 0; c < N; ++c) acc[c] *= inv;
        }
        StorePixel<T, N>(run.out + std::size_t(i) * spb, acc, run.colourLimit, run.alphaLimit);
    }
}

template <class T, int N, int Kind>
void TableRun(const Run& run) {
    using G = TapGeometry<Kind>;
    constexpr int spb = N * int(sizeof(T));
    for (int32_t i = 0; i < run.count; ++i) {
        const float x = run.x[i], y = run.y[i];
        const int32_t ix = int32_t(x), iy = int32_t(y);  // x, y >= 0 in a run
        // 64 times the exact fraction is exact too.
        const int32_t px = std::min(int32_t(float(kKernelPhases) * (x - float(ix))), kKernelPhases - 1);
        const int32_t py = std::min(int32_t(float(kKernelPhases) * (y - float(iy))), kKernelPhases - 1);
        const int32_t phase = py * kKernelPhases + px;
        const float* wts = run.table + std::size_t(phase) * G::stride;
        const unsigned char* row =
            run.source + int64_t(iy - G::offset) * run.sourceRowStep + int64_t(ix - G::offset) * spb;
        float acc[N] = {};
#pragma GCC unroll 6
        for (int r = 0; r < G::taps; ++r, row += run.sourceRowStep) {
#pragma GCC unroll 6
            for (int c = 0; c < G::taps; ++c) {
                const float wt = wts[r * G::taps + c];
                // A zero weight adds nothing to an integer source, but 0 x inf would.
                if constexpr (std::is_same_v<T, float>)
                    if (wt == 0.0f) continue;
                const unsigned char* p = row + c * spb;
#pragma GCC unroll 4
                for (int q = 0; q < N; ++q) acc[q] += wt * Load<T>(p + q * sizeof(T));
            }
        }
        const float scale = run.phaseScale[phase];
        for (int q = 0; q < N; ++q) acc[q] *= scale;
        StorePixel<T, N>(run.out + std::size_t(i) * spb, acc, run.colourLimit, run.alphaLimit);
    }
}

template <class T, int N>
void FillKinds(warpkernels::RunKernel (&k)[warpkernels::kRunKinds]) {
    k[warpkernels::kBilinear] = BilinearRun<T, N>;
    k[warpkernels::kFourTaps] = TableRun<T, N, 1>;
    k[warpkernels::kSixTaps] = TableRun<T, N, 2>;
    k[warpkernels::kNearest] = NearestRun<T, N>;
}

// Per phase of a table: 1/sum where the sampler renormalises a phase whose taps all lie
// inside the source, else 1 (an exact no-op). The sum runs in the sampler's order. Asked for
// only once the filter's table exists.
const float* PhaseScaleOf(int32_t filter) {
    static std::unique_ptr<float[]> scales[3];  // Lanczos-2, Lanczos-3, Mitchell-Netravali
    static std::once_flag once[3];
    if (filter < 2 || filter > 4) return nullptr;
    const int f = filter - 2;
    std::call_once(once[f], [filter, f] {
        const KernelInfo k = KernelInfoOf(filter);
        if (!k.table) return;
        auto s = std::make_unique<float[]>(kKernelPhases * kKernelPhases);
        for (int ph = 0; ph < kKernelPhases * kKernelPhases; ++ph) {
            const float* w = k.table + std::size_t(ph) * k.floatsPerPhase;
            float sum = 0.0f;
            for (int i = 0; i < k.taps * k.taps; ++i)
                if (w[i] != 0.0f) sum += w[i];
            s[ph] = sum > 0.0f && std::fabs(sum - 1.0f) > 0.000001f ? 1.0f / sum : 1.0f;
        }
        scales[f] = std::move(s);
    });
    return scales[f].get();
}

// --- the band loop ---

// Pixels of a row taken in one stretch: the next row's positions are prefetched stretch by
// stretch, spread over the row's sampling.
constexpr int32_t kChunk = 256;

using warpkernels::RunBounds;

// The end of the run of in-bounds positions that starts at i.
int32_t RunEnd(const float* x, const float* y, int32_t i, int32_t n, const RunBounds& b) {
    const __m128 xLo = _mm_set1_ps(b.xLo), xHi = _mm_set1_ps(b.xHi);
    const __m128 yLo = _mm_set1_ps(b.yLo), yHi = _mm_set1_ps(b.yHi);
    for (; i + 4 <= n; i += 4) {
        const __m128 vx = _mm_loadu_ps(x + i), vy = _mm_loadu_ps(y + i);
        const __m128 in = _mm_and_ps(_mm_and_ps(_mm_cmple_ps(xLo, vx), _mm_cmplt_ps(vx, xHi)),
                                     _mm_and_ps(_mm_cmple_ps(yLo, vy), _mm_cmplt_ps(vy, yHi)));
        const int mask = _mm_movemask_ps(in);
        if (mask != 0xF) return i + __builtin_ctz(unsigned(~mask));
    }
    while (i < n && b.xLo <= x[i] && x[i] < b.xHi && b.yLo <= y[i] && y[i] < b.yHi) ++i;
    return i;
}

// The end of the run of positions that starts at i and lies outside b (NaN included).
int32_t OutsideEnd(const float* x, const float* y, int32_t i, int32_t n, const RunBounds& b) {
    const __m128 xLo = _mm_set1_ps(b.xLo), xHi = _mm_set1_ps(b.xHi);
    const __m128 yLo = _mm_set1_ps(b.yLo), yHi = _mm_set1_ps(b.yHi);
    for (; i + 4 <= n; i += 4) {
        const __m128 vx = _mm_loadu_ps(x + i), vy = _mm_loadu_ps(y + i);
        const __m128 in = _mm_and_ps(_mm_and_ps(_mm_cmple_ps(xLo, vx), _mm_cmplt_ps(vx, xHi)),
                                     _mm_and_ps(_mm_cmple_ps(yLo, vy), _mm_cmplt_ps(vy, yHi)));
        const int mask = _mm_movemask_ps(in);
        if (mask != 0) return i + __builtin_ctz(unsigned(mask));
    }
    while (i < n && !(b.xLo <= x[i] && x[i] < b.xHi && b.yLo <= y[i] && y[i] < b.yHi)) ++i;
    return i;
}

template <class T, int N>
bool WarpBandRows(const QuarvelinLib::LensMap& map, int32_t filter, const PixelView& src, const PixelView& dst,
                  const WarpRect& band) {
    constexpr int spb = N * int(sizeof(T));
    const KernelInfo k = KernelInfoOf(filter);
    const int32_t width = band.x1 - band.x0;

    // The band's column positions and two rows of scratch positions, once per band. A band
    // that cannot have them fails rather than throw into the host's thread.
    std::unique_ptr<float[]> buf(new (std::nothrow) float[std::size_t(width) * 5]);
    if (!buf) return false;
    float* columns = buf.get();
    // Map positions past the int32 range are far outside any map; held there, they stay so.
    const int32_t mapX0 = SaturatedInt32(double(int64_t(band.x0) + dst.mapOriginX));
    for (int32_t i = 0; i < width; ++i) columns[i] = float(int64_t(mapX0) + i);
    const QuarvelinLib::LensMap::RowScratch scratch[2] = {{columns, columns + width, columns + 2 * width},
                                                          {columns, columns + 3 * width, columns + 4 * width}};

    // The interior: positions whose taps all lie inside the source, with one spare pixel to
    // the right for RGB. The bounds are integers, or integers less a half, exact in float for
    // any source below 2^22 pixels across.
    const int32_t guard = N == 3 ? 1 : 0;
    const float w = float(src.width), h = float(src.height);
    int kind = warpkernels::kNearest;
    RunBounds bounds;
    if (filter == 0) {
        // Rounded to the nearest, x lands inside for -0.5 < x < w - 0.5.
        bounds = {std::nextafter(-0.5f, 0.0f), w - 0.5f, std::nextafter(-0.5f, 0.0f), h - 0.5f};
    } else if (filter == 1) {
        kind = warpkernels::kBilinear;
        bounds = {0.0f, w - 1.0f - float(guard), 0.0f, h - 1.0f};
    } else {
        kind = k.taps == 6 ? warpkernels::kSixTaps : warpkernels::kFourTaps;
        bounds = {float(k.offset), w - float(k.taps - k.offset - 1 + guard), float(k.offset),
                  h - float(k.taps - k.offset - 1)};
    }
    // Positions from which no tap reaches the source: the sampler gives 0 in every component,
    // which a store with limits of 0 or more keeps, so their runs are cleared whole. (A NaN
    // position, one the lens cannot map, is cleared by definition.)
    RunBounds reach;
    if (filter == 0)
        reach = bounds;
    else if (filter == 1)
        reach = {-1.0f, w, -1.0f, h};
    else
        reach = {float(k.offset - k.taps + 1), w + float(k.offset), float(k.offset - k.taps + 1), h + float(k.offset)};
    const bool clearOutside = dst.colourLimit >= 0.0f && dst.alphaLimit >= 0.0f;
    const bool vector = gVectorAllowed.load(std::memory_order_relaxed) && (CpuFeatures() & kCpuAvx2);
    const int dc = std::is_same_v<T, uint8_t> ? 0 : std::is_same_v<T, uint16_t> ? 1 : 2;
    warpkernels::RunKernel runKernel = nullptr;
    warpkernels::BoundedRunKernel bounded = nullptr;
    warpkernels::RunEndFunction runEnd = warpkernels::BaselineRunKernels().runEnd;
    if (src.width <= (1 << 22) && src.height <= (1 << 22)) {
        if (vector) {
            runKernel = warpkernels::Avx2RunKernels().kernel[dc][N == 4][kind];
            bounded = warpkernels::Avx2RunKernels().bounded[dc][N == 4][kind];
            runEnd = warpkernels::Avx2RunKernels().runEnd;
        }
        if (!runKernel) runKernel = warpkernels::BaselineRunKernels().kernel[dc][N == 4][kind];
    }
    warpkernels::Run run;
    run.source = src.base;
    run.sourceRowStep = src.rowStep;
    run.table = k.table;
    run.phaseScale = k.usesTable ? PhaseScaleOf(filter) : nullptr;
    run.colourLimit = dst.colourLimit;
    run.alphaLimit = dst.alphaLimit;
    run.sourceWidth = src.width;
    run.stream = dst.streamed;
    const uint64_t rowBytes = src.rowStep < 0 ? 0 - uint64_t(src.rowStep) : uint64_t(src.rowStep);
    run.offsets32 = rowBytes < (uint64_t(1) << 31) &&
                    (uint64_t(src.height) + 1) * rowBytes + (uint64_t(src.width) + 8) * spb < (uint64_t(1) << 31);

    // Rows are asked for one ahead, so the next row's positions can be fetched into the cache
    // while this row is sampled; each of the two rows in hand has its own scratch.
    auto mapRow = [&](int32_t y) { return SaturatedInt32(double(int64_t(y) + dst.mapOriginY)); };
    QuarvelinLib::LensMap::SourceRowView next = map.SourceRow(mapRow(band.y0), mapX0, width, scratch[0]);
    for (int32_t y = band.y0; y < band.y1; ++y) {
        const QuarvelinLib::LensMap::SourceRowView row = next;
        const bool more = y + 1 < band.y1;
        if (more) next = map.SourceRow(mapRow(y + 1), mapX0, width, scratch[(y + 1 - band.y0) & 1]);
        unsigned char* out = dst.PixelAddress(band.x0, y);
        int32_t i = 0;
        while (i < width) {
            const int32_t end = std::min(width, i + kChunk);
            if (more)
                for (int32_t c = i; c < end; c += 16) {
                    _mm_prefetch(reinterpret_cast<const char*>(next.x + c), _MM_HINT_T0);
                    _mm_prefetch(reinterpret_cast<const char*>(next.y + c), _MM_HINT_T0);
                }
            while (i < end) {
                if (bounded) {
                    run.x = row.x + i;
                    run.y = row.y + i;
                    run.out = out + std::size_t(i) * spb;
                    run.count = end - i;
                    const int32_t j = i + bounded(run, bounds);
                    if (j > i) {
                        i = j;
                        if (i == end) break;
                    }
                } else if (runKernel) {
                    const int32_t j = runEnd(row.x, row.y, i, end, bounds);
                    if (j > i) {
                        run.x = row.x + i;
                        run.y = row.y + i;
                        run.out = out + std::size_t(i) * spb;
                        run.count = j - i;
                        runKernel(run);
                        i = j;
                        if (i == end) break;
                    }
                }
                if (clearOutside && runKernel) {
                    const int32_t j = OutsideEnd(row.x, row.y, i, end, reach);
                    if (j > i) {
                        std::memset(out + std::size_t(i) * spb, 0, std::size_t(j - i) * spb);
                        i = j;
                        continue;
                    }
                }
                // One pixel by the definition; a NaN x marks a position the lens cannot map.
                unsigned char* o = out + std::size_t(i) * spb;
                const float x = row.x[i];
                if (x != x) {
                    std::memset(o, 0, spb);
                } else {
                    float v[4];
                    SamplePixel<T>(src, k, filter, x, row.y[i], N, int32_t(sizeof(T)), spb, v);
                    StorePixel<T, N>(o, v, dst.colourLimit, dst.alphaLimit);
                }
                ++i;
            }
        }
    }
    // Stores around the cache are ordered before whatever the host does next: one fence for
    // the band rather than one per run.
    if (run.stream) _mm_sfence();
    return true;
}

template <class T>
bool WarpRowsOf(const QuarvelinLib::LensMap& map, int32_t filter, const PixelView& src, const PixelView& dst,
                const WarpRect& band) {
    return dst.layout == 1 ? WarpBandRows<T, 4>(map, filter, src, dst, band)
                           : WarpBandRows<T, 3>(map, filter, src, dst, band);
}

}  // namespace

namespace warpkernels {

const RunKernels& BaselineRunKernels() {
    static const RunKernels kernels = [] {
        RunKernels k;
        FillKinds<uint8_t, 3>(k.kernel[0][0]);
        FillKinds<uint8_t, 4>(k.kernel[0][1]);
        FillKinds<uint16_t, 3>(k.kernel[1][0]);
        FillKinds<uint16_t, 4>(k.kernel[1][1]);
        FillKinds<float, 3>(k.kernel[2][0]);
        FillKinds<float, 4>(k.kernel[2][1]);
        k.runEnd = RunEnd;
        return k;
    }();
    return kernels;
}

}  // namespace warpkernels

ImageView MakeImageView(const OFX::Image* image) {
    ImageView v;
    if (!image) return v;
    const OfxRectI b = image->getBounds();
    if (b.x1 >= b.x2 || b.y1 >= b.y2) return v;
    const int64_t w = int64_t(b.x2) - b.x1, h = int64_t(b.y2) - b.y1;
    if (w > std::numeric_limits<int32_t>::max() || h > std::numeric_limits<int32_t>::max()) return v;
    void* top = image->getPixelAddress(b.x1, b.y2 - 1);
    if (!top) return v;
    v.base = static_cast<unsigned char*>(top);
    v.width = int32_t(w);
    v.height = int32_t(h);
    v.rowStep = -int64_t(image->getRowBytes());
    v.depth = image->getPixelDepth();
    v.components = image->getPixelComponentCount();
    v.bounds = b;
    return v;
}

bool StreamsOutput(const PixelView& source, const PixelView& output, int64_t windowPixels) {
    // Half of a current processor's last-level cache; what the C library reports for it is
    // not always right inside a virtual machine.
    constexpr double kCachedWorkingSet = double(16 << 20);
    if (!source.IsUsable() || !output.IsUsable() || windowPixels <= 0) return false;
    const double sourceBytes = double(source.height) * std::fabs(double(source.rowStep));
    const double perPixel = double(output.PixelBytes()) + 2 * sizeof(float);  // output and its position
    return sourceBytes + double(windowPixels) * perPixel > kCachedWorkingSet;
}

PixelView MakePixelView(const ImageView& view) {
    PixelView p;
    if (!view.base || view.width <= 0 || view.height <= 0) return p;
    bool depthOk = true, countOk = true;
    switch (view.depth) {
    case OFX::BitDepthEnum::UByte:
        p.depthCode = 0;
        p.colourLimit = p.alphaLimit = 255.0f;
        break;
    case OFX::BitDepthEnum::UShort:
        p.depthCode = 1;
        p.colourLimit = p.alphaLimit = 65535.0f;
        break;
    case OFX::BitDepthEnum::Float:
        p.depthCode = 2;
        p.colourLimit = std::numeric_limits<float>::max();
        p.alphaLimit = 1.0f;
        break;
    default: depthOk = false; break;
    }
    if (view.components == 3)
        p.layout = 0;
    else if (view.components == 4)
        p.layout = 1;
    else
        countOk = false;
    if (!depthOk || !countOk) return PixelView{};
    p.base = view.base;
    p.width = view.width;
    p.height = view.height;
    p.rowStep = view.rowStep;
    return p;
}

KernelInfo KernelInfoOf(int32_t filter) {
    KernelInfo k;
    switch (filter) {
    case 2: k = {Lanczos2Table(), kLanczos2Taps, kLanczos2Offset, kKernelPhases, kLanczos2Stride, true}; break;
    case 3: k = {Lanczos3Table(), kLanczos3Taps, kLanczos3Offset, kKernelPhases, kLanczos3Stride, true}; break;
    case 4: k = {MitchellTable(), kMitchellTaps, kMitchellOffset, kKernelPhases, kMitchellStride, true}; break;
    default: break;
    }
    return k;
}

bool WarpBand(const QuarvelinLib::LensMap& map, int32_t filter, const PixelView& source, const PixelView& output,
              const WarpRect& band) {
    if (!source.IsUsable() || !output.IsUsable()) return false;
    if (source.depthCode != output.depthCode || source.layout != output.layout) return false;
    if (output.BytesPerComponent() == 0) return false;
    if (filter < 0 || filter > 4) return false;
    const KernelInfo k = KernelInfoOf(filter);
    if (k.usesTable && (!k.table || !PhaseScaleOf(filter))) return false;
    WarpRect b = band;
    b.x0 = std::max(b.x0, 0);
    b.y0 = std::max(b.y0, 0);
    b.x1 = std::min(b.x1, output.width);
    b.y1 = std::min(b.y1, output.height);
    if (b.x1 <= b.x0 || b.y1 <= b.y0) return true;
    switch (output.depthCode) {
    case 0: return WarpRows8(map, filter, source, output, b);
    case 1: return WarpRows16(map, filter, source, output, b);
    default: return WarpRowsFloat(map, filter, source, output, b);
    }
}

bool WarpRows8(const QuarvelinLib::LensMap& map, int32_t filter, const PixelView& source, const PixelView& output,
               const WarpRect& band) {
    return WarpRowsOf<uint8_t>(map, filter, source, output, band);
}

bool WarpRows16(const QuarvelinLib::LensMap& map, int32_t filter, const PixelView& source, const PixelView& output,
                const WarpRect& band) {
    return WarpRowsOf<uint16_t>(map, filter, source, output, band);
}

bool WarpRowsFloat(const QuarvelinLib::LensMap& map, int32_t filter, const PixelView& source, const PixelView& output,
                   const WarpRect& band) {
    return WarpRowsOf<float>(map, filter, source, output, band);
}

void SampleRow8(const PixelView& source, const KernelInfo& kernel, int32_t filter, double x, double y, int32_t n,
                int32_t bytesPerComponent, int32_t sourcePixelBytes, float* out) {
    SamplePixel<uint8_t>(source, kernel, filter, x, y, n, bytesPerComponent, sourcePixelBytes, out);
}

void SampleRow16(const PixelView& source, const KernelInfo& kernel, int32_t filter, double x, double y, int32_t n,
                 int32_t bytesPerComponent, int32_t sourcePixelBytes, float* out) {
    SamplePixel<uint16_t>(source, kernel, filter, x, y, n, bytesPerComponent, sourcePixelBytes, out);
}

void SampleRowFloat(const PixelView& source, const KernelInfo& kernel, int32_t filter, double x, double y, int32_t n,
                    int32_t bytesPerComponent, int32_t sourcePixelBytes, float* out) {
    SamplePixel<float>(source, kernel, filter, x, y, n, bytesPerComponent, sourcePixelBytes, out);
}

uint8_t StoreComponent8(float v, float limit) { return StoreComponent<uint8_t>(v, limit); }
uint16_t StoreComponent16(float v, float limit) { return StoreComponent<uint16_t>(v, limit); }
float StoreComponentFloat(float v, float limit) { return StoreComponent<float>(v, limit); }

void SetWarpVectorKernelsAllowed(bool allowed) { gVectorAllowed.store(allowed, std::memory_order_relaxed); }
