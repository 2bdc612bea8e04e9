/*
 * Resamples a source image into a new one, row by row. Init comes first: it makes the output,
 * which fixes the produced rectangle, and then the source planes, which an empty rectangle does
 * without. Run converts source rows ahead where it can, then warps the produced rows, with a
 * separate slice of the buffers for each worker. For a row the warp supplies positions and flags,
 * the vector row kernels take what they can of a float row, and the scalar samplers do the rest.
 * Workers share the source plane, guarded by one state byte a row.
 */
#include "shot/prep/prepwarpjob.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <new>

#include "image/bufferfactory.h"
#include "image/imgbuffer.h"
#include "image/pixelkernels.h"
#include "patchkernels/subpixkernels.h"
#include "platform/cpufeatures.h"
#include "shot/prep/prepwarp.h"
#include "shot/prep/prepwarpkernels.h"

namespace {

// Positions beyond this many pixels are outside any image; checked before an int conversion.
constexpr double kFar = 1 << 24;

// Three floats into lanes 0 to 2, lane 3 zero, reading nothing beyond them.
inline __m128 Load3(const float* p) {
    return _mm_movelh_ps(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))), _mm_load_ss(p + 2));
}

// A NaN fails the comparisons and so counts as far away. Within the limit x * 64 stays below 2^30
// in size, so the kernels' fixed-point positions fit an int.
inline bool Near(double x, double y) { return x > -kFar && x < kFar && y > -kFar && y < kFar; }

// n elements, refusing a count whose size in bytes does not fit.
template <typename T>
std::unique_ptr<T[]> NewArray(int64_t n) {
    if (n < 0 || uint64_t(n) > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
    // Elements are default-initialised, so plain numbers start out indeterminate and must be
    // written before they are read.
    return std::unique_ptr<T[]>(new T[size_t(n)]);
}

// The two rows or columns a bilinear sample reads and the weight of the second; false when
// the position lies outside. A one-pixel extent reads its only pixel twice with weight 0.
inline bool BilinearAxis(int i, int n, float& f, int& a, int& b) {
    // i is the floor of the position, so hits run from -1 to just short of n. With n = 100, -0.3
    // gives i = -1 and takes pixel 0 alone; 99.6 gives i = 99 and takes pixel 99 alone.
    if (i < -1 || i >= n) return false;
    // Tested first, since the edge cases below would name pixel 1 or pixel -1 of a one-pixel axis.
    if (n == 1) {
        a = b = 0;
        f = 0;
    } else if (i == -1) {
        a = 0;
        b = 1;
        f = 0;
    } else if (i == n - 1) {
        a = n - 2;
        b = n - 1;
        f = 1;
    } else {
        a = i;
        b = i + 1;
    }
    return true;
}

void EnsureTables() {
    static std::once_flag once;
    std::call_once(once, [] {
        // One null table pointer stands for the whole set. Jobs initialised at the same time wait
        // here until the first has built the tables.
        if (!SubpixLanczos2I16) {
            DetectCpuFeatures();
            BuildSubpixKernelTables();
        }
    });
}

}  // namespace

void PrepWarpJob::ProducedRect(int* r, int* fullW, int* fullH) const {
    // Redistort is tested first and so wins over the lens-only flag. The rectangle is half-open:
    // its width is r[2] - r[0].
    if (warp->redistort) {
        for (int k = 0; k < 4; ++k) r[k] = warp->sourceRect[k];
        *fullW = warp->W;
        *fullH = warp->H;
    } else if (warp->requestFlags & PrepWarp::kLensOnly) {
        r[0] = r[1] = 0;
        r[2] = warp->paddedW;
        r[3] = warp->paddedH;
        *fullW = warp->paddedW;
        *fullH = warp->paddedH;
    } else {
        for (int k = 0; k < 4; ++k) r[k] = warp->regionRect[k];
        *fullW = warp->Wo;
        *fullH = warp->Ho;
    }
}

void PrepWarpJob::Init(const PrepWarp& w, ImgBuffer* src, int isBorrowed) {
    // Drops what an earlier Init left, so a job can be used again. Only the address of w is kept,
    // so the warp must outlive the job's use of it.
    Release();
    warp = &w;
    source = src;
    borrowed = isBorrowed;
    sourceW = src->Width();
    sourceH = src->Height();
    redistort = w.redistort;
    filterKind = w.filterKind;
    floating = src->FloatKind() != 0 ? 1 : 0;
    if (filterKind >= 1 && filterKind <= 3) EnsureTables();
    // The 16-bit tables were stored for the kernel this word picks.
    pixelKernels = &PixelKernelsForCpu();
    warpRows = &PrepWarpRowKernelsForCpu();
    MakeOutput();
    if (rect[2] > rect[0] && rect[3] > rect[1]) AllocatePlanes();
}

void PrepWarpJob::MakeOutput() {
    int fullW, fullH;
    ProducedRect(rect, &fullW, &fullH);
    // An alpha request forces a mask even for a source without one, whose pixels then count as
    // opaque.
    withMask = (source->MaskMode() == 1 || warp->alphaRequest) ? 1 : 0;
    outRgb = nullptr;
    outMask = nullptr;
    const int w = rect[2] - rect[0], h = rect[3] - rect[1];
    if (warp->degenerate || w <= 0 || h <= 0 || fullW <= 0 || fullH <= 0) {
        // Nothing to produce: a black canvas of the frame, and no rows to warp.
        rect[0] = rect[1] = rect[2] = rect[3] = 0;
        // The zeroed rectangle makes Init skip the planes and Run go straight to the hand-over.
        // Negative frame sizes are raised to 0.
        output = NewImgCapsule(nullptr, std::max(fullW, 0), std::max(fullH, 0), 0, 0);
        return;
    }
    ImgBuffer* image;
    if (floating)
        image = NewGenericFloat(w, h, source->ValueScale(), nullptr);
    else if (source->Is16Bit())
        image = NewGeneric48(w, h, nullptr);
    else
        image = NewGeneric24(w, h, nullptr);
    if (withMask) image->AllocMask(1);
    image->CopyMetaFrom(source);
    // Float rows are made in the output's storage when it is plain, saving a copy a row.
    ImgFormatDesc d{};
    void* pixelsAt = nullptr;
    uint8_t* maskAt = nullptr;
    // Writing in place needs three 4-byte floats a pixel, so at least 12 * w bytes a row (1200 for
    // w = 100), and a stride of whole floats. If the test fails, outRgb stays null and rows go
    // through WriteRowFloat.
    if (floating && image->Describe(&d, &pixelsAt, &maskAt) && pixelsAt && d.depth == 3 && d.channels == 3 &&
        d.width == w && d.height == h && d.rowBytes % 4 == 0 && d.rowBytes >= 12 * w) {
        outRgb = static_cast<float*>(pixelsAt);
        outRgbStride = size_t(d.rowBytes) / 4;
        if (withMask && maskAt && d.hasMask && d.maskRowBytes >= w) {
            outMask = maskAt;
            outMaskStride = size_t(d.maskRowBytes);
        }
    }
    // A rectangle smaller than the frame is wrapped together with its offset. Rows are written in
    // frame coordinates either way, because without the wrapper the offset is 0.
    if (rect[0] != 0 || rect[1] != 0 || w != fullW || h != fullH)
        output = NewImgCapsule(image, fullW, fullH, rect[0], rect[1]);
    else
        output = image;
}

void PrepWarpJob::Release() {
    // The pointers are nulled afterwards, so a second call, or the destructor after an explicit
    // one, releases nothing twice. floatBase and maskBase may point into the source, so they have
    // to go with it.
    if (source && !borrowed) source->Release();
    if (output) output->Release();
    source = nullptr;
    output = nullptr;
    warp = nullptr;
    plane16.reset();
    planeFloat.reset();
    planeMask.reset();
    rowState.reset();
    opaqueRow.reset();
    direct = 0;
    readyLo = readyHi = 0;
    outRgb = nullptr;
    outMask = nullptr;
    floatBase = nullptr;
    maskBase = nullptr;
}

void PrepWarpJob::AllocatePlanes() {
    // Widened before multiplying: 50000 x 50000 is 2.5 billion, more than an int holds.
    const int64_t pixels = int64_t(sourceW) * sourceH;
    // Made even for a source read in place, because Run takes a non-null rowState as the sign that
    // the planes are set up.
    rowState = NewArray<std::atomic<uint8_t>>(sourceH);
    for (int y = 0; y < sourceH; ++y) rowState[size_t(y)].store(0, std::memory_order_relaxed);
    if (floating) {
        // A float RGB source is read where it lies.
        ImgFormatDesc d;
        void* pixelsAt = nullptr;
        uint8_t* maskAt = nullptr;
        if (source->Describe(&d, &pixelsAt, &maskAt) && pixelsAt && d.depth == 3 && d.channels == 3 &&
            d.width == sourceW && d.height == sourceH && d.rowBytes % 4 == 0 && d.rowBytes >= 12 * sourceW) {
            direct = 1;
            readyLo = 0;
            readyHi = sourceH;
            floatBase = static_cast<const float*>(pixelsAt);
            floatStride = size_t(d.rowBytes) / 4;
            if (source->MaskMode() == 1 && maskAt && d.hasMask && d.maskRowBytes >= sourceW) {
                maskBase = maskAt;
                maskStride = size_t(d.maskRowBytes);
            } else {
                // With a stride of 0 the mask address of any row lands on this one row of 255s, so
                // the samplers need no case of their own for a missing mask.
                opaqueRow = NewArray<uint8_t>(sourceW);
                std::memset(opaqueRow.get(), 255, size_t(sourceW));
                maskBase = opaqueRow.get();
                maskStride = 0;
            }
            return;
        }
        // Left uninitialised: rows are written before they are read, and rows never asked
        // for cost no memory.
        planeFloat = NewArray<float>(pixels * 3);
        planeMask = NewArray<uint8_t>(pixels);
        floatBase = planeFloat.get();
        floatStride = size_t(sourceW) * 3;
        maskBase = planeMask.get();
        maskStride = size_t(sourceW);
    } else {
        plane16 = NewArray<uint16_t>(pixels * 4);
    }
}

inline void PrepWarpJob::EnsureRow(int y) {
    if (direct) return;
    std::atomic<uint8_t>& state = rowState[size_t(y)];
    // The acquire load pairs with the release store at the end of FillRow: a thread that sees 2
    // also sees the row's pixels.
    if (state.load(std::memory_order_acquire) != 2) FillRow(y);
}

void PrepWarpJob::FillRow(int y) {
    std::atomic<uint8_t>& state = rowState[size_t(y)];
    uint8_t expected = 0;
    // One thread wins the step from 0 to 1 and reads the row. The others spin until 2, since
    // returning earlier would let them sample a half-written row.
    if (!state.compare_exchange_strong(expected, 1, std::memory_order_acq_rel)) {
        while (state.load(std::memory_order_acquire) != 2) _mm_pause();
        return;
    }
    const size_t at = size_t(y) * size_t(sourceW);
    if (floating) {
        source->ReadRowFloat(0, y, sourceW, planeFloat.get() + at * 3);
        source->ReadMaskRow(0, y, sourceW, planeMask.get() + at);
    } else {
        uint16_t* row = plane16.get() + at * 4;
        source->ReadRow16Rgba(0, y, sourceW, row);
        // The row readers leave alpha alone: it comes from the mask (255 without one).
        auto m = NewArray<uint8_t>(sourceW);
        source->ReadMaskRow(0, y, sourceW, m.get());
        // Multiplying by 257 spreads 8 bits over 16 exactly: 255 becomes 65535 and 128 becomes
        // 32896. A shift right by 8 gets the byte back, as WarpRowsWith does for the output mask.
        for (int x = 0; x < sourceW; ++x) row[4 * x + 3] = uint16_t(m[size_t(x)] * 257);
    }
    state.store(2, std::memory_order_release);
}

int PrepWarpJob::Bilinear16(double x, double y, uint16_t* out) {
    if (!Near(x, y)) return 0;
    const double colf = std::floor(x), rowf = std::floor(y);
    // BilinearAxis overwrites these fractions at the edges, so the weights may be formed only
    // after it has run.
    float fx = float(x - colf), fy = float(y - rowf);
    int c0, c1, r0, r1;
    if (!BilinearAxis(int(rowf), sourceH, fy, r0, r1) || !BilinearAxis(int(colf), sourceW, fx, c0, c1)) return 0;
    EnsureRow(r0);
    EnsureRow(r1);
    const uint16_t* a = plane16.get() + size_t(r0) * size_t(sourceW) * 4;
    const uint16_t* b = plane16.get() + size_t(r1) * size_t(sourceW) * 4;
    // The four channels side by side, each with the scalar expression's operations in order.
    const __m128i zero = _mm_setzero_si128();
    auto load = [&](const uint16_t* p) {
        return _mm_cvtepi32_ps(_mm_unpacklo_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), zero));
    };
    const __m128 wx1 = _mm_set1_ps(1 - fx), wx = _mm_set1_ps(fx), wy1 = _mm_set1_ps(1 - fy), wy = _mm_set1_ps(fy);
    const __m128 top = _mm_add_ps(_mm_mul_ps(load(a + 4 * c0), wx1), _mm_mul_ps(load(a + 4 * c1), wx));
    const __m128 bottom = _mm_add_ps(_mm_mul_ps(load(b + 4 * c0), wx1), _mm_mul_ps(load(b + 4 * c1), wx));
    const __m128 v = _mm_add_ps(_mm_mul_ps(top, wy1), _mm_mul_ps(bottom, wy));
    // A convex mix of 16-bit values: rounded (nearest, ties to even) without clamping.
    const __m128i i = _mm_sub_epi32(_mm_cvtps_epi32(v), _mm_set1_epi32(32768));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_xor_si128(_mm_packs_epi32(i, i), _mm_set1_epi16(-32768)));
    if (!withMask) out[3] = 65535;
    return 1;
}

int PrepWarpJob::BilinearFloat(double x, double y, float* out, uint8_t* maskByte) {
    if (!Near(x, y)) return 0;
    const double colf = std::floor(x), rowf = std::floor(y);
    float fx = float(x - colf), fy = float(y - rowf);
    int c0, c1, r0, r1;
    if (!BilinearAxis(int(rowf), sourceH, fy, r0, r1) || !BilinearAxis(int(colf), sourceW, fx, c0, c1)) return 0;
    EnsureRow(r0);
    EnsureRow(r1);
    const float* a = floatBase + size_t(r0) * floatStride;
    const float* b = floatBase + size_t(r1) * floatStride;
    // Three channels and a zero lane, each with the scalar expression's operations in order.
    const __m128 wx1 = _mm_set1_ps(1 - fx), wx = _mm_set1_ps(fx), wy1 = _mm_set1_ps(1 - fy), wy = _mm_set1_ps(fy);
    const __m128 top = _mm_add_ps(_mm_mul_ps(Load3(a + 3 * c0), wx1), _mm_mul_ps(Load3(a + 3 * c1), wx));
    const __m128 bottom = _mm_add_ps(_mm_mul_ps(Load3(b + 3 * c0), wx1), _mm_mul_ps(Load3(b + 3 * c1), wx));
    // Goes through a local because out has room for three floats: a four-lane store would run into
    // the next pixel.
    alignas(16) float v[4];
    _mm_store_ps(v, _mm_add_ps(_mm_mul_ps(top, wy1), _mm_mul_ps(bottom, wy)));
    std::memcpy(out, v, 3 * sizeof(float));
    if (withMask) {
        const uint8_t* ma = maskBase + size_t(r0) * maskStride;
        const uint8_t* mb = maskBase + size_t(r1) * maskStride;
        const float m00 = ma[c0], m01 = ma[c1], m10 = mb[c0], m11 = mb[c1];
        *maskByte = Quantize8((m00 * (1 - fx) + m01 * fx) * (1 - fy) + (m10 * (1 - fx) + m11 * fx) * fy);
    } else {
        *maskByte = 255;
    }
    return 1;
}

namespace {

// The phase, base pixel and reading mode of an N x N kernel sample: 1 fast (the support lies
// inside), 0 clamped taps, -1 outside.
template <int N>
int KernelSupport(double x, double y, int w, int h, int* phase, int* ix, int* iy) {
    if (!Near(x, y)) return -1;
    // Positions are rounded to 1/64 pixel; the low six bits pick the phase and the rest is the
    // base pixel. x = 10.25 gives cx = 656, so base 10 and phase 16. Negative positions work the
    // same way: -0.5 gives -32, so base -1 and phase 32.
    const int cx = int(std::nearbyint(x * 64)), cy = int(std::nearbyint(y * 64));
    *phase = (cy & 63) * 64 + (cx & 63);
    *ix = cx >> 6;
    *iy = cy >> 6;
    constexpr int margin = N / 2 - 1;
    constexpr int low = 64 * margin - 1;  // 63 or 127
    // Taps run from base - margin to base + N / 2. For N = 4, cx > 63 means a base of at least 1,
    // which keeps the first tap at 0 or above; the upper test leaves one pixel to spare.
    if (cx > low && cy > low && *ix + N / 2 + 1 < w && *iy + N / 2 + 1 < h) return 1;
    constexpr int far = -64 * (margin + 1);  // -128 or -192
    // Outside means that no tap lands in the image along some axis. For N = 4, cx = -128 has base
    // -2 and its last tap on pixel 0, which still counts; -129 has base -3 and ends at pixel -1.
    if (cx < far || cy < far || *ix - margin >= w || *iy - margin >= h) return -1;
    return 0;
}

}  // namespace

template <int N>
int PrepWarpJob::Kernel16(double x, double y, const int16_t* table, uint16_t* out) {
    int phase, ix, iy;
    const int mode = KernelSupport<N>(x, y, sourceW, sourceH, &phase, &ix, &iy);
    if (mode < 0) return 0;
    constexpr int margin = N / 2 - 1;
    constexpr int taps = N == 4 ? 16 : 40;
    alignas(32) uint16_t window[40 * 4];
    // The six-wide sum runs over 40 taps, not 36; the four spare window pixels are zeroed so that
    // they add nothing.
    if (N == 6) std::memset(window + 36 * 4, 0, 4 * 4 * sizeof(uint16_t));
    for (int r = 0; r < N; ++r) {
        // Taps beyond the border repeat the edge pixel. In the fast mode the support is known to
        // lie inside, which is also what allows a row's N pixels to be copied in one go.
        const int row = mode ? iy - margin + r : std::clamp(iy - margin + r, 0, sourceH - 1);
        EnsureRow(row);
        const uint16_t* src = plane16.get() + size_t(row) * size_t(sourceW) * 4;
        if (mode) {
            std::memcpy(window + r * N * 4, src + size_t(ix - margin) * 4, N * 4 * sizeof(uint16_t));
        } else {
            for (int c = 0; c < N; ++c) {
                const int col = std::clamp(ix - margin + c, 0, sourceW - 1);
                std::memcpy(window + (r * N + c) * 4, src + size_t(col) * 4, 4 * sizeof(uint16_t));
            }
        }
    }
    const int16_t* weights = table + size_t(phase) * (N == 4 ? kSubpix4Stride : kSubpix6Stride);
    // The sum comes back as four 16-bit channels in one word, red in the lowest bits.
    const uint64_t sum = pixelKernels->pix16WeightedSum(window, weights, taps);
    for (int k = 0; k < 4; ++k) out[k] = uint16_t(sum >> (16 * k));
    if (!withMask) out[3] = 65535;
    return 1;
}

template <int N>
int PrepWarpJob::KernelFloat(double x, double y, const float* table, float* out, uint8_t* maskByte) {
    int phase, ix, iy;
    const int mode = KernelSupport<N>(x, y, sourceW, sourceH, &phase, &ix, &iy);
    if (mode < 0) return 0;
    constexpr int margin = N / 2 - 1;
    // 36 taps are enough here, since SumTapsRgbA8 is given the exact count N * N, while the
    // weights of successive phases still lie a full stride apart.
    float rgb[36 * 3];
    uint8_t alpha[36];
    for (int r = 0; r < N; ++r) {
        const int row = mode ? iy - margin + r : std::clamp(iy - margin + r, 0, sourceH - 1);
        EnsureRow(row);
        const float* src = floatBase + size_t(row) * floatStride;
        const uint8_t* m = maskBase + size_t(row) * maskStride;
        if (mode) {
            std::memcpy(rgb + r * N * 3, src + size_t(ix - margin) * 3, N * 3 * sizeof(float));
            std::memcpy(alpha + r * N, m + (ix - margin), N);
        } else {
            for (int c = 0; c < N; ++c) {
                const int col = std::clamp(ix - margin + c, 0, sourceW - 1);
                std::memcpy(rgb + (r * N + c) * 3, src + size_t(col) * 3, 3 * sizeof(float));
                alpha[r * N + c] = m[col];
            }
        }
    }
    const float* weights = table + size_t(phase) * (N == 4 ? kSubpix4Stride : kSubpix6Stride);
    uint8_t a;
    SumTapsRgbA8(out, rgb, alpha, &a, weights, N * N);
    *maskByte = withMask ? a : 255;
    return 1;
}

int PrepWarpJob::Sample16(double x, double y, uint16_t* out) {
    // The plane is null for a float job, before Init and for an empty rectangle; the position then
    // counts as outside.
    if (!plane16) return 0;
    switch (filterKind) {
    case 1: return Kernel16<4>(x, y, SubpixLanczos2I16, out);
    case 2: return Kernel16<6>(x, y, SubpixLanczos3I16, out);
    case 3: return Kernel16<4>(x, y, SubpixMitchellI16, out);
    default: return Bilinear16(x, y, out);
    }
}

int PrepWarpJob::SampleFloat(double x, double y, float* out, uint8_t* maskByte) {
    if (!floatBase) return 0;
    switch (filterKind) {
    case 1: return KernelFloat<4>(x, y, SubpixLanczos2F, out, maskByte);
    case 2: return KernelFloat<6>(x, y, SubpixLanczos3F, out, maskByte);
    case 3: return KernelFloat<4>(x, y, SubpixMitchellF, out, maskByte);
    default: return BilinearFloat(x, y, out, maskByte);
    }
}

void PrepWarpJob::WarpRows(int first, int last, uint16_t* rgba, float* rgb, uint8_t* mask, double* xy, uint8_t* ok) {
    // The filter chosen once per call, so that the sampler is inlined into the row loop.
    switch (filterKind) {
    case 1: return WarpRowsWith<1>(first, last, rgba, rgb, mask, xy, ok);
    case 2: return WarpRowsWith<2>(first, last, rgba, rgb, mask, xy, ok);
    case 3: return WarpRowsWith<3>(first, last, rgba, rgb, mask, xy, ok);
    default: return WarpRowsWith<0>(first, last, rgba, rgb, mask, xy, ok);
    }
}

// Unlike Sample16 this does not test for the plane, so it needs an Init that allocated one. K = 0
// falls through to bilinear.
template <int K>
int PrepWarpJob::SampleWith16(double x, double y, uint16_t* out) {
    if constexpr (K == 1) return Kernel16<4>(x, y, SubpixLanczos2I16, out);
    if constexpr (K == 2) return Kernel16<6>(x, y, SubpixLanczos3I16, out);
    if constexpr (K == 3) return Kernel16<4>(x, y, SubpixMitchellI16, out);
    return Bilinear16(x, y, out);
}

template <int K>
int PrepWarpJob::SampleWithFloat(double x, double y, float* out, uint8_t* maskByte) {
    if constexpr (K == 1) return KernelFloat<4>(x, y, SubpixLanczos2F, out, maskByte);
    if constexpr (K == 2) return KernelFloat<6>(x, y, SubpixLanczos3F, out, maskByte);
    if constexpr (K == 3) return KernelFloat<4>(x, y, SubpixMitchellF, out, maskByte);
    return BilinearFloat(x, y, out, maskByte);
}

template <int K>
void PrepWarpJob::WarpRowsWith(int first, int last, uint16_t* rgba, float* rgb, uint8_t* mask, double* xy,
                               uint8_t* ok) {
    const int x0 = rect[0], width = rect[2] - rect[0];
    // The float rows' vector twins take the pixels inside the image and mark them done (2).
    const auto kernelRow = warpRows->kernelFloatRow;
    const auto bilinearRow = warpRows->bilinearFloatRow;
    const bool rowKernels = floating && (K == 0 ? bilinearRow != nullptr : kernelRow != nullptr) && floatBase;
    PrepWarpFloatPlanes planes;
    if (rowKernels) {
        planes.rgb = floatBase;
        planes.rgbStride = floatStride;
        planes.mask = maskBase;
        planes.maskStride = maskStride;
        planes.width = sourceW;
        planes.height = sourceH;
        // The kernels get plain pointers and cannot convert a row, so this range tells them which
        // rows they may read. Pixels that need others are left to the scalar samplers, which call
        // EnsureRow.
        planes.readyLo = readyLo;
        planes.readyHi = readyHi;
        planes.withMask = withMask;
    }
    // Kept for comparison: once rgb or mask is pointed into the output's own storage it differs
    // from its buffer, and the write at the end of the row is left out.
    float* const rgbBuffer = rgb;
    uint8_t* const maskBuffer = mask;
    for (int r = first; r < last; ++r) {
        // r counts from the top of the rectangle and indexes in-place storage; y is the frame row
        // that the warp and the output's write calls expect.
        const int y = rect[1] + r;
        if (floating && outRgb) rgb = outRgb + size_t(r) * outRgbStride;
        if (floating && outMask) mask = outMask + size_t(r) * outMaskStride;
        warp->MapProducedRow(y, x0, width, xy, ok);
        if (floating && withMask) std::memset(mask, 0, size_t(width));
        int done = 0;
        if (rowKernels) {
            if constexpr (K == 1) done = kernelRow(planes, 4, SubpixLanczos2F, width, xy, ok, rgb, mask);
            if constexpr (K == 2) done = kernelRow(planes, 6, SubpixLanczos3F, width, xy, ok, rgb, mask);
            if constexpr (K == 3) done = kernelRow(planes, 4, SubpixMitchellF, width, xy, ok, rgb, mask);
            if constexpr (K == 0) done = bilinearRow(planes, width, xy, ok, rgb, mask);
        }
        // Skipped outright when the row kernel took the full width; otherwise the pixels it marked
        // 2 are passed over and the rest sampled one by one.
        for (int i = 0; i < width && done < width; ++i) {
            const double* p = xy + 2 * i;
            const int valid = ok[i];
            if (floating) {
                if (valid == 2) continue;
                uint8_t m = 0;
                if (!valid || !SampleWithFloat<K>(p[0], p[1], rgb + 3 * i, &m)) {
                    std::memcpy(rgb + 3 * i, outsideFloat, sizeof outsideFloat);
                    m = 0;
                }
                if (withMask) mask[i] = m;
            } else if (!valid || !SampleWith16<K>(p[0], p[1], rgba + 4 * i)) {
                std::memcpy(rgba + 4 * i, outside16, sizeof outside16);
            }
        }
        if (floating) {
            if (rgb == rgbBuffer) output->WriteRowFloat(x0, y, width, rgb);
            if (withMask && mask == maskBuffer) output->WriteMaskRow(x0, y, width, mask);
        } else {
            output->WriteRow16Rgba(x0, y, width, rgba);
            if (withMask) {
                // On the 16-bit path alpha carries the mask, so the mask row is cut from the
                // finished pixels. An outside pixel gets its mask from outside16[3], which is 0 by
                // default.
                for (int i = 0; i < width; ++i) mask[i] = uint8_t(rgba[4 * i + 3] >> 8);
                output->WriteMaskRow(x0, y, width, mask);
            }
        }
    }
}

PrepWarpRunTask::PrepWarpRunTask(PrepWarpJob& j, int workers)
    : job(j), width(j.rect[2] - j.rect[0]), floating(j.floating) {
    // One row a worker, laid end to end, and at least one row for the serial case. The product is
    // taken in 64 bits.
    const int64_t n = int64_t(std::max(workers, 1)) * width;
    if (floating)
        rgb = NewArray<float>(n * 3);
    else
        rgba = NewArray<uint16_t>(n * 4);
    mask = NewArray<uint8_t>(n);
    xy = NewArray<double>(n * 2);
    ok = NewArray<uint8_t>(n);
}

int PrepWarpRunTask::Run(int start, int count, int worker) {
    // worker must be below the count given to the constructor. At width 100, worker 2 starts at
    // pixel 200, which is float 600 of rgb and double 400 of xy, so slices do not overlap.
    const size_t at = size_t(worker) * size_t(width);
    job.WarpRows(start, start + count, rgba ? rgba.get() + at * 4 : nullptr, rgb ? rgb.get() + at * 3 : nullptr,
                 mask.get() + at, xy.get() + at * 2, ok.get() + at);
    return 0;
}

namespace {

// Source rows converted ahead of the warp, so that workers do not wait on each other's rows.
class ConvertRowsTask final : public ParallelTask {
public:
    explicit ConvertRowsTask(PrepWarpJob& job) : job(job) {}
    // start is a source row here, not a row of the rectangle. The worker index is unused because
    // rows go into the shared plane, where rowState keeps two workers off the same row.
    int Run(int start, int count, int) override {
        for (int y = start; y < start + count; ++y) job.ConvertRow(y);
        return 0;
    }
    PrepWarpJob& job;
};

}  // namespace

void PrepWarpJob::ConvertRow(int y) { EnsureRow(y); }

ImgBuffer* PrepWarpJob::Run(int parallel, ParallelServer* server) {
    const int rows = rect[3] - rect[1];
    if (rows > 0 && rect[2] > rect[0] && rowState) {
        const int workers = !parallel ? 0 : server ? server->Workers() : ParallelServer::WorkerCount();
        // The rows the border of the produced rectangle reaches, with the kernel's reach;
        // in the other modes the source rectangle is not in source pixels: every row.
        int y0 = 0, y1 = sourceH;
        // Three rows cover the widest kernel, which reads from base - 2 to base + 3. A row this
        // range misses is still converted on first use, so the range affects speed and not the
        // result.
        if (!redistort && !(warp->requestFlags & PrepWarp::kLensOnly)) {
            y0 = std::clamp(warp->sourceRect[1] - 3, 0, sourceH);
            y1 = std::clamp(warp->sourceRect[3] + 3, 0, sourceH);
        }
        bool converted = false;
        if (workers > 0 && y1 > y0) {
            ConvertRowsTask convert(*this);
            // Rounded up, giving about four chunks a worker: 1000 rows on 8 workers make (999 +
            // 32) / 32 = 32 rows a chunk.
            const int quantum = int((int64_t(y1 - y0) - 1 + 4 * workers) / (4 * workers));
            if (server)
                server->Execute(convert, y0, y1 - y0, quantum);
            else
                ParallelServer::Run(convert, y0, y1 - y0, quantum);
            converted = true;
        } else if (floating && (warpRows->bilinearFloatRow || warpRows->kernelFloatRow) && !direct) {
            // The float row kernels read only rows converted before them.
            for (int y = y0; y < y1; ++y) EnsureRow(y);
            converted = true;
        }
        // Set only after the conversion, since the row kernels read these rows without looking at
        // rowState. A source read in place already has its full range from AllocatePlanes.
        if (converted && !direct) {
            readyLo = y0;
            readyHi = y1;
        }
        if (workers > 0) {
            PrepWarpRunTask task(*this, workers);
            const int quantum = int((int64_t(rows) - 1 + 4 * workers) / (4 * workers));
            if (server)
                server->Execute(task, 0, rows, quantum);
            else
                ParallelServer::Run(task, 0, rows, quantum);
        } else {
            PrepWarpRunTask task(*this, 1);
            task.Run(0, rows, 0);
        }
    }
    // The caller now owns the output, and with the pointer cleared Release leaves it alone.
    // Another Run needs another Init, as there is no output left to write to.
    ImgBuffer* result = output;
    output = nullptr;
    return result;
}
