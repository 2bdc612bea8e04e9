#include "reproject/texrowstream.h"

#include <immintrin.h>
#include <cstdint>

void StreamFloats(float* __restrict dst, const float* __restrict src, size_t n) {
    size_t i = 0;
    // Up to a 16-byte boundary of dst with plain stores (a float block is 4-byte aligned).
    for (; i < n && (reinterpret_cast<uintptr_t>(dst + i) & 15) != 0; ++i) dst[i] = src[i];
    for (; i + 16 <= n; i += 16) {
        const __m128 a = _mm_loadu_ps(src + i), b = _mm_loadu_ps(src + i + 4);
        const __m128 c = _mm_loadu_ps(src + i + 8), d = _mm_loadu_ps(src + i + 12);
        _mm_stream_ps(dst + i, a);
        _mm_stream_ps(dst + i + 4, b);
        _mm_stream_ps(dst + i + 8, c);
        _mm_stream_ps(dst + i + 12, d);
    }
    for (; i + 4 <= n; i += 4) _mm_stream_ps(dst + i, _mm_loadu_ps(src + i));
    for (; i < n; ++i) dst[i] = src[i];
}

void OrderStreamedRows() { _mm_sfence(); }
