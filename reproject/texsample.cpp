/*
 * Samples a source frame at fractional pixel positions with a bilinear, Lanczos or Mitchell
 * filter, giving float RGB and an alpha on the 0 to 255 scale. FrameSourceOf prepares the source
 * and notes whether its float rows can be read in place; otherwise pixels are fetched through the
 * ImgBuffer. SampleSource handles one point and SampleSourceRun a run, where points whose ok is
 * already false are skipped and points that cannot be sampled have it cleared. The kernel filters
 * gather their taps in KernelTaps, while the bilinear ones go through BilinearAt or the
 * processor's run kernel. Without the alpha flag a successful sample gets alpha 255.
 */
#include "reproject/texsample.h"

#include "image/imgbuffer.h"
#include "patchkernels/subpixkernels.h"
#include "patchkernels/subpixtaps.h"
#include "platform/cpufeatures.h"
#include "reproject/texsampleaxis.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include <emmintrin.h>

namespace {

// count pixels of row y from column x, as ReadRowFloat gives them.
[[gnu::always_inline]] inline void ReadFloats(const MTGFrameSource& src, int x, int y, int count, float* out) {
    // A pixel is three floats, hence 12 bytes. The step between rows is rowFloats and not 3 x
    // width, because rows may carry padding.
    if (src.rows)
        std::memcpy(out, src.rows + size_t(y) * src.rowFloats + 3 * size_t(x), 12 * size_t(count));
    else
        src.image->ReadRowFloat(x, y, count, out);
}

// Black is written so the colour is defined on failure; the alpha is left as it was, so callers
// must go by the return value.
bool Fail(float rgb[3]) {
    rgb[0] = rgb[1] = rgb[2] = 0.0f;
    return false;
}

// The N x N taps of a kernel sample and its phase's weights; false when the point lies too far
// outside. Alpha bytes are read only when alphas is given.
template <int N>
[[gnu::always_inline]] inline bool KernelTaps(const MTGFrameSource& src, const float* table, int stride, double x,
                                              double y, float* taps, uint8_t* alphas, const float** weights) {
    // The number of taps before the base pixel: 1 for N = 4, covering ix - 1 to ix + 2, and 2 for
    // N = 6, covering ix - 2 to ix + 3.
    constexpr int r = N / 2 - 1;
    const int W = src.width, H = src.height;
    // Infinity and NaN must be turned away before the conversion to integers below, which has no
    // meaning for them.
    if (!src.image || W < 1 || H < 1 || !std::isfinite(x) || !std::isfinite(y)) return false;
    // Positions are held in 64ths of a pixel. The low six bits are the phase that picks the
    // weights, and the shift gives the base pixel, rounding down for negatives too. 10.25 becomes
    // 656, which is pixel 10 phase 16; -0.25 becomes -16, which is pixel -1 phase 48.
    const int cx = NintInt(x * 64), cy = NintInt(y * 64);
    const int px = cx & 63, py = cy & 63;
    const int ix = cx >> 6, iy = cy >> 6;
    // When this holds no tap needs clamping and whole rows can be read. The upper bound is one
    // pixel stricter than necessary: with N = 4 and W = 10 it admits ix up to 6, though the taps
    // of ix = 7 end at 9. Such a point takes the clamped path and gets the same taps.
    const bool inside = cx > 64 * r - 1 && cy > 64 * r - 1 && ix + N - r < W && iy + N - r < H;
    // A point is refused once its taps miss the frame altogether. For N = 4, x = -2 is still
    // accepted because its last tap is pixel 0, and on the far side the first tap must lie below
    // W.
    if (!inside && (cx < -64 * (r + 1) || cy < -64 * (r + 1) || ix - r >= W || iy - r >= H)) return false;
    for (int ty = 0; ty < N; ++ty) {
        if (inside) {
            ReadFloats(src, ix - r, iy - r + ty, N, taps + ty * N * 3);
            if (alphas) src.image->ReadMaskRow(ix - r, iy - r + ty, N, alphas + ty * N);
            continue;
        }
        // Taps off the frame repeat its edge pixel.
        const int row = std::clamp(iy - r + ty, 0, H - 1);
        for (int tx = 0; tx < N; ++tx) {
            // Column and row are clamped separately, so a tap beyond a corner takes the corner
            // pixel.
            const int col = std::clamp(ix - r + tx, 0, W - 1);
            ReadFloats(src, col, row, 1, taps + (ty * N + tx) * 3);
            if (alphas) src.image->ReadMaskRow(col, row, 1, alphas + ty * N + tx);
        }
    }
    *weights = table + size_t(py * kSubpixPhases + px) * size_t(stride);
    return true;
}

// One kernel sample: gathers the taps, then forms the weighted sum of colour and alpha together.
template <int N>
bool SampleKernel(const MTGFrameSource& src, const float* table, int stride, double x, double y, float rgb[3],
                  float* alpha) {
    float taps[N * N * 3];
    // Zeroed because the sum is handed these bytes even when the flag is off and KernelTaps has
    // not filled them.
    uint8_t alphas[N * N] = {};
    const float* weights = nullptr;
    if (!KernelTaps<N>(src, table, stride, x, y, taps, src.alphaFlag ? alphas : nullptr, &weights)) return Fail(rgb);
    float a = 0;
    SumTapsRgbA8F(rgb, taps, alphas, &a, weights, N * N);
    *alpha = src.alphaFlag ? a : 255.0f;
    return true;
}

// A kernel filter over the points of a run that are still in. Without alpha the colours are
// summed four samples at a time (the same sums as one by one).
template <int N>
void KernelRun(const MTGFrameSource& src, const float* table, int stride, int n, const double* x, const double* y,
               bool* ok, float (*rgb)[4], float* alpha) {
    // The four-sample sum handles colour only, so runs with alpha go point by point.
    if (src.alphaFlag) {
        for (int i = 0; i < n; ++i)
            if (ok[i]) ok[i] = SampleKernel<N>(src, table, stride, x[i], y[i], rgb[i], alpha + i);
        return;
    }
    constexpr int kStride = N * N * 3 + 1;
    const auto sum = SubpixTapKernelsForCpu().sumTapsRgb4;
    // Each sample's taps and the float after them, which the four-sample sum reads.
    float taps[4 * kStride];
    // Set once for the whole run: KernelTaps writes only the N x N x 3 floats before it, so the
    // zero survives each refill.
    for (int k = 0; k < 4; ++k) taps[k * kStride + kStride - 1] = 0.0f;
    const float* weights[4] = {table, table, table, table};
    // Remembers which point each gathered sample came from, since skipped points leave gaps. With
    // ok = 1, 0, 1, 1, 1 the four slots hold points 0, 2, 3 and 4.
    int slot[4];
    int held = 0;
    auto flush = [&] {
        float out[12];
        if (held == 4) {
            sum(out, taps, kStride, weights, N * N);
        } else {
            // Fewer than four: one at a time, the same sums.
            for (int k = 0; k < held; ++k) SumTapsRgb(out + 3 * k, taps + k * kStride, weights[k], N * N);
        }
        // Copies three floats a sample; the fourth float of each rgb entry is not written.
        for (int k = 0; k < held; ++k) {
            float* c = rgb[slot[k]];
            c[0] = out[3 * k], c[1] = out[3 * k + 1], c[2] = out[3 * k + 2];
            alpha[slot[k]] = 255.0f;
        }
        held = 0;
    };
    for (int i = 0; i < n; ++i) {
        if (!ok[i]) continue;
        // Taps go straight into the next free slot. On failure held does not advance, so the next
        // point overwrites whatever was left there.
        if (!KernelTaps<N>(src, table, stride, x[i], y[i], taps + held * kStride, nullptr, &weights[held])) {
            ok[i] = Fail(rgb[i]);
            continue;
        }
        slot[held++] = i;
        if (held == 4) flush();
    }
    // The last one to three samples are still waiting when the loop ends.
    if (held > 0) flush();
}

// Two neighbouring pixels of a row, the second repeating the first in a one-pixel-wide frame.
template <class T>
void ReadPair(ImgBuffer* image, void (ImgBuffer::*read)(int, int, int, T*), int x, int y, int width, int channels,
              T* out) {
    if (width > 1) {
        (image->*read)(x, y, 2, out);
        return;
    }
    (image->*read)(x, y, 1, out);
    // Reading two pixels here would run past the row's only pixel, so the copy supplies the
    // second.
    for (int c = 0; c < channels; ++c) out[channels + c] = out[c];
}

}  // namespace

namespace {

// Float RGB rows addressable in place, or null.
const float* FloatRows(ImgBuffer* image, ImgFormatDesc& d) {
    // Rows are usable in place only as three 4-byte channels, with a row length that is a whole
    // number of floats and holds the full width. Anything else returns null and the caller falls
    // back to ReadRowFloat.
    void* pixels = nullptr;
    if (!image || !image->Describe(&d, &pixels, nullptr) || !pixels || d.depth != 3 || d.channels != 3 ||
        d.bytesPerChannel != 4 || d.rowBytes % 4 != 0 || d.rowBytes / 12 < d.width)
        return nullptr;
    return static_cast<const float*>(pixels);
}

}  // namespace

MTGFrameSource FrameSourceOf(ImgBuffer* image, int width, int height, int alphaFlag) {
    MTGFrameSource src{image, width, height, alphaFlag};
    ImgFormatDesc d{};
    const float* rows = FloatRows(image, d);
    // Direct rows are taken only if the buffer covers the requested size, because the samplers
    // check positions against width and height, not against the buffer.
    if (rows && d.width >= width && d.height >= height) src.rows = rows, src.rowFloats = size_t(d.rowBytes) / 4;
    return src;
}

MTGFrameSource FrameSourceOf(ImgBuffer* image, int alphaFlag) {
    ImgFormatDesc d{};
    if (const float* rows = FloatRows(image, d))
        return MTGFrameSource{image, d.width, d.height, alphaFlag, rows, size_t(d.rowBytes) / 4};
    // A null image gives a source of size 0, which the samplers refuse.
    return MTGFrameSource{image, image ? image->Width() : 0, image ? image->Height() : 0, alphaFlag};
}

namespace {

// Blends the four pixels around the point in double precision and rounds to float once at the end.
// The path through the rows and the one through copied pixels do the same arithmetic, so the
// choice does not alter the colour.
[[gnu::always_inline]] inline bool BilinearAt(const MTGFrameSource& src, double x, double y, float rgb[3],
                                              float* alpha) {
    if (!src.image || src.width < 1 || src.height < 1 || !std::isfinite(x) || !std::isfinite(y)) return Fail(rgb);
    int x0, y0;
    double fx, fy;
    if (!BilinearAxis(y, src.height, &y0, &fy) || !BilinearAxis(x, src.width, &x0, &fx)) return Fail(rgb);
    // On the last row the lower pair is the same row again, which keeps the read inside the frame.
    const int y1 = std::min(y0 + 1, src.height - 1);
    auto blend = [&](const float* p0, const float* q0, const float* p1, const float* q1) {
        for (int c = 0; c < 3; ++c)
            rgb[c] = float(((1 - fx) * p0[c] + fx * q0[c]) * (1 - fy) + ((1 - fx) * p1[c] + fx * q1[c]) * fy);
    };
    if (src.rows) {
        // Straight from the rows: the same floats as a copy would hold.
        const float* r0 = src.rows + size_t(y0) * src.rowFloats + 3 * size_t(x0);
        const float* r1 = src.rows + size_t(y1) * src.rowFloats + 3 * size_t(x0);
        const int next = src.width > 1 ? 3 : 0;  // a one-pixel-wide frame repeats its column
        // Red and green two lanes at once, blue of the upper and lower pair two lanes at once:
        // the blend's own products and sums.
        auto rg = [](const float* p) { return _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64((const __m128i*)p))); };
        // Holds the upper row's blue in the low lane and the lower row's in the high lane, so one
        // multiplication can weight both rows.
        auto bb = [](const float* p, const float* q) { return _mm_setr_pd(p[2], q[2]); };
        const __m128d gx = _mm_set1_pd(1 - fx), hx = _mm_set1_pd(fx);
        const __m128d top = _mm_add_pd(_mm_mul_pd(gx, rg(r0)), _mm_mul_pd(hx, rg(r0 + next)));
        const __m128d bottom = _mm_add_pd(_mm_mul_pd(gx, rg(r1)), _mm_mul_pd(hx, rg(r1 + next)));
        const __m128d redGreen = _mm_add_pd(_mm_mul_pd(top, _mm_set1_pd(1 - fy)), _mm_mul_pd(bottom, _mm_set1_pd(fy)));
        // Blends along x in both lanes, then weights them by 1 - fy and fy; the two lanes are
        // added when rgb[2] is stored. With fx = 0.25, fy = 0.5, blues 4 and 8 above and 0 and 8
        // below, the lanes are 5 and 2 before weighting and the result is 3.5.
        const __m128d blue = _mm_mul_pd(
            _mm_add_pd(_mm_mul_pd(gx, bb(r0, r1)), _mm_mul_pd(hx, bb(r0 + next, r1 + next))), _mm_setr_pd(1 - fy, fy));
        const __m128 out = _mm_cvtpd_ps(redGreen);
        _mm_store_ss(rgb, out);
        _mm_store_ss(rgb + 1, _mm_shuffle_ps(out, out, 1));
        rgb[2] = float(_mm_cvtsd_f64(blue) + _mm_cvtsd_f64(_mm_unpackhi_pd(blue, blue)));
    } else {
        // The left pixel fills floats 0 to 2 and the right one floats 3 to 5, hence the + 3 passed
        // to blend.
        float p0[6], p1[6];
        ReadPair(src.image, &ImgBuffer::ReadRowFloat, x0, y0, src.width, 3, p0);
        ReadPair(src.image, &ImgBuffer::ReadRowFloat, x0, y1, src.width, 3, p1);
        blend(p0, p0 + 3, p1, p1 + 3);
    }
    // Alpha comes from the mask bytes through ImgBuffer even when colour is read in place, and is
    // rounded to a whole number: bytes 0 and 255 at fx = 0.5, fy = 0 give 127.5, stored as 128 in
    // the default rounding mode.
    if (src.alphaFlag) {
        uint8_t a0[2], a1[2];
        ReadPair(src.image, &ImgBuffer::ReadMaskRow, x0, y0, src.width, 1, a0);
        ReadPair(src.image, &ImgBuffer::ReadMaskRow, x0, y1, src.width, 1, a1);
        *alpha =
            float(std::nearbyint(((1 - fx) * a0[0] + fx * a0[1]) * (1 - fy) + ((1 - fx) * a1[0] + fx * a1[1]) * fy));
    } else {
        *alpha = 255.0f;
    }
    return true;
}

// The sampler of a filter over the points of a run that are still in.
template <class Sample>
[[gnu::always_inline]] inline void SampleRun(int n, const double* x, const double* y, bool* ok, float (*rgb)[4],
                                             float* alpha, Sample sample) {
    // ok can go from true to false here but not back.
    for (int i = 0; i < n; ++i)
        if (ok[i]) ok[i] = sample(x[i], y[i], rgb[i], alpha + i);
}

}  // namespace

bool SampleBilinear(const MTGFrameSource& src, double x, double y, float rgb[3], float* alpha) {
    return BilinearAt(src, x, y, rgb, alpha);
}

bool SampleLanczos2(const MTGFrameSource& src, double x, double y, float rgb[3], float* alpha) {
    return SampleKernel<4>(src, KernelTableLanczos2, kSubpix4Stride, x, y, rgb, alpha);
}

bool SampleLanczos3(const MTGFrameSource& src, double x, double y, float rgb[3], float* alpha) {
    return SampleKernel<6>(src, KernelTableLanczos3, kSubpix6Stride, x, y, rgb, alpha);
}

// Shares the 4 x 4 taps of SampleLanczos2; only the weight table differs.
bool SampleMitchell(const MTGFrameSource& src, double x, double y, float rgb[3], float* alpha) {
    return SampleKernel<4>(src, KernelTableMitchell, kSubpix4Stride, x, y, rgb, alpha);
}

// The baseline entry of the kernel table. It also works for sources without direct rows or with
// alpha, as BilinearAt handles both.
void BilinearRun(const MTGFrameSource& src, int n, const double* x, const double* y, bool* ok, float (*rgb)[4],
                 float* alpha) {
    SampleRun(n, x, y, ok, rgb, alpha,
              [&](double px, double py, float* out, float* a) { return BilinearAt(src, px, py, out, a); });
}

namespace {

constexpr TexSampleKernels kBaseline{.bilinearRun = BilinearRun};
constexpr TexSampleKernels kAvx2{.bilinearRun = BilinearRunAvx2};

}  // namespace

const TexSampleKernels& BaselineTexSampleKernels() { return kBaseline; }
const TexSampleKernels& Avx2TexSampleKernels() { return kAvx2; }

// Features are detected before they are read, so the first call already picks the right table.
const TexSampleKernels& TexSampleKernelsForCpu() {
    DetectCpuFeatures();
    return (CpuFeatures() & kCpuAvx2) ? kAvx2 : kBaseline;
}

void SampleSourceRun(const MTGFrameSource& src, TexFilter filter, int n, const double* x, const double* y, bool* ok,
                     float (*rgb)[4], float* alpha) {
    switch (filter) {
    case TexFilter::Lanczos2: KernelRun<4>(src, KernelTableLanczos2, kSubpix4Stride, n, x, y, ok, rgb, alpha); break;
    case TexFilter::Lanczos3: KernelRun<6>(src, KernelTableLanczos3, kSubpix6Stride, n, x, y, ok, rgb, alpha); break;
    case TexFilter::Mitchell: KernelRun<4>(src, KernelTableMitchell, kSubpix4Stride, n, x, y, ok, rgb, alpha); break;
    default:
        // The table's kernel is called only for rows readable in place and no alpha; the remaining
        // bilinear cases go through BilinearAt point by point.
        if (src.rows && !src.alphaFlag) {
            TexSampleKernelsForCpu().bilinearRun(src, n, x, y, ok, rgb, alpha);
            break;
        }
        SampleRun(n, x, y, ok, rgb, alpha,
                  [&](double px, double py, float* out, float* a) { return BilinearAt(src, px, py, out, a); });
        break;
    }
}

bool SampleSource(const MTGFrameSource& src, TexFilter filter, double x, double y, float rgb[3], float* alpha) {
    switch (filter) {
    case TexFilter::Lanczos2: return SampleLanczos2(src, x, y, rgb, alpha);
    case TexFilter::Lanczos3: return SampleLanczos3(src, x, y, rgb, alpha);
    case TexFilter::Mitchell: return SampleMitchell(src, x, y, rgb, alpha);
    // Any filter value not named above samples bilinearly, matching the default of
    // SampleSourceRun.
    default: return SampleBilinear(src, x, y, rgb, alpha);
    }
}
