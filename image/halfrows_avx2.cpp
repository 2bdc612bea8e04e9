// F16C twins of the half rows. Imath's header stays out of this unit: compiled with -mf16c
// its inline conversions would differ from the ones the portable units link.
#include "image/halfrows.h"

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "platform/cpufeatures.h"

namespace {

constexpr int kRound = _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC;

inline float F(uint16_t h) { return _cvtsh_ss(h); }
inline uint16_t H(float f) { return _cvtss_sh(f, kRound); }

const uint16_t* SrcRow(const ZSampleTask* t, int row) {
    return static_cast<const uint16_t*>(t->src) + ptrdiff_t(row) * t->srcStride;
}
float* DstRow(const ZSampleTask* t, int row) { return t->dst + ptrdiff_t(row) * t->dstStride; }

}  // namespace

void HalfRowToFloatF16c(const uint16_t* src, float* dst, int n) {
    int i = 0;
    for (; i < n && (reinterpret_cast<uintptr_t>(dst + i) & 31); ++i) dst[i] = F(src[i]);
    for (; i + 32 <= n; i += 32)
        for (int j = 0; j < 32; j += 8)
            _mm256_store_ps(dst + i + j,
                            _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i + j))));
    for (; i + 8 <= n; i += 8)
        _mm256_store_ps(dst + i, _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i))));
    for (; i < n; ++i) dst[i] = F(src[i]);
}

void FloatRowToHalfF16c(const float* src, uint16_t* dst, int n) {
    int i = 0;
    for (; i < n && (reinterpret_cast<uintptr_t>(dst + i) & 15); ++i) dst[i] = H(src[i]);
    for (; i + 32 <= n; i += 32)
        for (int j = 0; j < 32; j += 8)
            _mm_store_si128(reinterpret_cast<__m128i*>(dst + i + j),
                            _mm256_cvtps_ph(_mm256_loadu_ps(src + i + j), kRound));
    for (; i + 8 <= n; i += 8)
        _mm_store_si128(reinterpret_cast<__m128i*>(dst + i), _mm256_cvtps_ph(_mm256_loadu_ps(src + i), kRound));
    for (; i < n; ++i) dst[i] = H(src[i]);
}

void GenericHalfWriteRow8F16c(const uint8_t* bgr, uint16_t* dst, int n, float k) {
    for (int i = 0; i < n; ++i, bgr += 3, dst += 3) {
        dst[0] = H(bgr[2] * k);
        dst[1] = H(bgr[1] * k);
        dst[2] = H(bgr[0] * k);
    }
}

void GenericHalfWriteRow16RgbaF16c(const uint16_t* rgba, uint16_t* dst, int n, float k) {
    for (int i = 0; i < n; ++i, rgba += 4, dst += 3)
        for (int c = 0; c < 3; ++c) dst[c] = H(rgba[c] * k);
}

void GenericHalfReadGreyRowFloatF16c(const uint16_t* src, float* out, int n) {
    for (int i = 0; i < n; ++i, src += 3) out[i] = ((F(src[0]) + 2.0f * F(src[1])) + F(src[2])) * 0.25f;
}

void MonoHalfReadRowFloatF16c(const uint16_t* src, float* rgb, int n) {
    for (int i = 0; i < n; ++i, rgb += 3) rgb[0] = rgb[1] = rgb[2] = F(src[i]);
}

void MonoHalfWriteRowFloatF16c(const float* rgb, uint16_t* dst, int n) {
    for (int i = 0; i < n; ++i) dst[i] = H(rgb[3 * i + 1]);
}

void MonoHalfWriteRow16RgbaF16c(const uint16_t* rgba, uint16_t* dst, int n, float k) {
    for (int i = 0; i < n; ++i) dst[i] = H(rgba[4 * i + 1] * k);
}

void MonoHalfWriteRow8F16c(const uint8_t* bgr, uint16_t* dst, int n, float k) {
    for (int i = 0; i < n; ++i) dst[i] = H(bgr[3 * i + 1] * k);
}

int MonoHalfReadGreyRowFloatF16c(const uint16_t* src, float* out, int n) {
    for (int i = 0; i < n; ++i) out[i] = F(src[i]);
    return 1;
}

int MonoHalfWriteGreyRowFloatF16c(const float* in, uint16_t* dst, int n) {
    for (int i = 0; i < n; ++i) dst[i] = H(in[i]);
    return 1;
}

int MonoHalfWriteGreyRow16F16c(const uint16_t* in, uint16_t* dst, int n, float k) {
    for (int i = 0; i < n; ++i) dst[i] = H(in[i] * k);
    return 1;
}

int MonoHalfWriteGreyRow8F16c(const uint8_t* in, uint16_t* dst, int n, float k) {
    for (int i = 0; i < n; ++i) dst[i] = H(in[i] * k);
    return 1;
}

void HalfRgbRowToPlanesF16c(const ZSampleTask* t, int row) {
    const uint16_t* s = SrcRow(t, row);
    float* d = DstRow(t, row);
    for (int i = 0; i < t->width; ++i, s += 3) {
        d[i] = F(s[0]);
        d[t->planeStride + i] = F(s[1]);
        d[2 * ptrdiff_t(t->planeStride) + i] = F(s[2]);
    }
}

void HalfRowRedToFloatF16c(const ZSampleTask* t, int row) {
    if (!(CpuFeatures() & kCpuF16c)) return;
    const uint16_t* s = SrcRow(t, row);
    float* d = DstRow(t, row);
    for (int i = 0; i < t->width; ++i) d[i] = F(s[3 * i]);
}

void HalfRowGreenToFloatF16c(const ZSampleTask* t, int row) {
    if (!(CpuFeatures() & kCpuF16c)) return;
    const uint16_t* s = SrcRow(t, row);
    float* d = DstRow(t, row);
    for (int i = 0; i < t->width; ++i) d[i] = F(s[3 * i + 1]);
}

void HalfRowBlueToFloatF16c(const ZSampleTask* t, int row) {
    const uint16_t* s = SrcRow(t, row);
    float* d = DstRow(t, row);
    for (int i = 0; i < t->width; ++i) d[i] = F(s[3 * i + 2]);
}

void HalfRowLumaToFloatF16c(const ZSampleTask* t, int row) {
    const uint16_t* s = SrcRow(t, row);
    float* d = DstRow(t, row);
    for (int i = 0; i < t->width; ++i, s += 3) d[i] = ((F(s[1]) * 0.7152f) + (F(s[0]) * 0.2126f)) + (F(s[2]) * 0.0722f);
}

void HalfGreyRowToPlaneF16c(const ZSampleTask* t, int row) {
    const uint16_t* s = SrcRow(t, row);
    float* d = DstRow(t, row);
    for (int i = 0; i < t->width; ++i) d[i] = F(s[i]);
}

void U8StridedToHalfF16c(const uint8_t* src, int step, uint16_t* dst, int n) {
    for (int i = 0; i < n; ++i) dst[i] = H(src[ptrdiff_t(i) * step] * 0.003921569f);
}

void Rgbx8ToHalfRgbF16c(const uint8_t* src, float x, uint16_t* dst, int n) {
    for (int i = 0; i < n; ++i, src += 4, dst += 3) {
        dst[0] = H(src[0] * x);
        dst[1] = H(src[1] * x);
        dst[2] = H(src[2] * x);
    }
}

void Bgr8ToHalfRgbF16c(const uint8_t* src, float x, uint16_t* dst, int n) {
    for (int i = 0; i < n; ++i, src += 3, dst += 3) {
        dst[0] = H(src[2] * x);
        dst[1] = H(src[1] * x);
        dst[2] = H(src[0] * x);
    }
}

void Rgba16ToHalfRgbF16c(const uint16_t* src, float x, uint16_t* dst, int n) {
    for (int i = 0; i < n; ++i, src += 4, dst += 3) {
        dst[0] = H(src[0] * x);
        dst[1] = H(src[1] * x);
        dst[2] = H(src[2] * x);
    }
}
