// AVX2 twins of the lane-vector kernels; each gives the bytes of its AVX form and
// touches the same array elements. Nothing here is shared inline code, so no
// AVX2 instruction can leak into callers on processors without it.
#include <immintrin.h>

#include "image/fvec64.h"

namespace {

inline const float* D(const FVec64& v) { return v.storage + v.offset; }
inline float* D(FVec64& v) { return v.storage + v.offset; }

// Ties go to the even integer whatever rounding mode the thread has set, and the inexact flag is
// not raised.
constexpr int kNearest = _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC;

// The value is already whole after the rounding step, so the truncating conversion drops nothing:
// 1.5 and 2.5 both give 2.
inline __m256i RoundToInt(__m256 v) { return _mm256_cvttps_epi32(_mm256_round_ps(v, kNearest)); }
inline __m128i RoundToInt(__m128 v) { return _mm_cvttps_epi32(_mm_round_ps(v, kNearest)); }
inline int32_t RoundToInt(float v) {
    const __m128 s = _mm_set_ss(v);
    return _mm_cvttss_si32(_mm_round_ss(s, s, kNearest));
}
inline int32_t TruncToInt(float v) { return _mm_cvttss_si32(_mm_set_ss(v)); }

// a X + b Y on 32-bit lanes, wrapping; 8 a step.
template <class ToInt>
void Offsets(const FVec64x2& pair, int32_t a, int32_t b, int32_t* array, ToInt toInt) {
    const int n = pair.x.count;
    const __m256i va = _mm256_set1_epi32(a), vb = _mm256_set1_epi32(b);
    const float* px = D(pair.x);
    const float* py = D(pair.y);
    // There is no tail loop: a count of 12 runs i = 0 and 8 and stores 16 ints, so array needs
    // room for count rounded up to a multiple of 8.
    for (int i = 0; i < n; i += 8) {
        // The aligned loads need px and py on 32-byte boundaries; array may sit anywhere.
        const __m256i xi = toInt(_mm256_load_ps(px + i)), yi = toInt(_mm256_load_ps(py + i));
        const __m256i r = _mm256_add_epi32(_mm256_mullo_epi32(va, xi), _mm256_mullo_epi32(vb, yi));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(array + i), r);
    }
}

// 8 pairs of 32-bit words from eight x and eight y lanes.
inline void Pairs8(__m256i X, __m256i Y, int32_t* out) {
    // Unpack works inside each 128-bit half, so the middle 64-bit quarters are swapped first;
    // without that, x4 and x5 would come out ahead of x2 and x3.
    const __m256i xs = _mm256_permute4x64_epi64(X, 0xD8);  // x0 x1 x4 x5 | x2 x3 x6 x7
    const __m256i ys = _mm256_permute4x64_epi64(Y, 0xD8);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_unpacklo_epi32(xs, ys));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 8), _mm256_unpackhi_epi32(xs, ys));
}

inline void Pairs4(__m128i X, __m128i Y, int32_t* out) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi32(X, Y));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4), _mm_unpackhi_epi32(X, Y));
}

}  // namespace

// Indices are cut toward zero and must fall inside the table. The count is read first and each
// step loads its indices before storing, so out may be idx itself.
void FVec64GatherAvx2(FVec64& out, const float* table, const FVec64& idx) {
    const int n = idx.count;
    out.count = n;
    const float* pi = D(idx);
    float* po = D(out);
    int i = 0;
    for (; i + 8 <= n; i += 8)
        _mm256_store_ps(po + i, _mm256_i32gather_ps(table, _mm256_cvttps_epi32(_mm256_load_ps(pi + i)), 4));
    // The last lanes, seven at most, go one by one, so stale lanes past count are not used as
    // table indices.
    for (; i < n; ++i) po[i] = table[TruncToInt(pi[i])];
}

void FVec64x2PixelOffsetsAvx2(const FVec64x2& pair, int32_t a, int32_t b, int32_t* array) {
    Offsets(pair, a, b, array, [](__m256 v) { return _mm256_cvttps_epi32(v); });
}

void FVec64x2PixelOffsetsRoundAvx2(const FVec64x2& pair, int32_t a, int32_t b, int32_t* array) {
    Offsets(pair, a, b, array, [](__m256 v) { return RoundToInt(v); });
}

void FVec64x2InterleaveAvx2(const FVec64x2& pair, float* array) {
    const int n = pair.x.count;
    const float* x = D(pair.x);
    const float* y = D(pair.y);
    // Lanes move as 32-bit patterns, with no numeric conversion.
    int32_t* out = reinterpret_cast<int32_t*>(array);
    int i = 0;
    for (; i + 8 <= n; i += 8)
        Pairs8(_mm256_castps_si256(_mm256_load_ps(x + i)), _mm256_castps_si256(_mm256_load_ps(y + i)), out + 2 * i);
    // At most seven lanes are left here, so one step of four is enough: 15 lanes go as 8, 4 and 3,
    // and nothing past array[2 * n - 1] is written.
    if (i + 4 <= n) {
        Pairs4(_mm_castps_si128(_mm_load_ps(x + i)), _mm_castps_si128(_mm_load_ps(y + i)), out + 2 * i);
        i += 4;
    }
    for (; i < n; ++i) {
        array[2 * i] = x[i];
        array[2 * i + 1] = y[i];
    }
}

void FVec64x2InterleaveRoundAvx2(const FVec64x2& pair, int32_t* array) {
    const int n = pair.x.count;
    const float* x = D(pair.x);
    const float* y = D(pair.y);
    int i = 0;
    for (; i + 8 <= n; i += 8)
        Pairs8(RoundToInt(_mm256_load_ps(x + i)), RoundToInt(_mm256_load_ps(y + i)), array + 2 * i);
    if (i + 4 <= n) {
        Pairs4(RoundToInt(_mm_load_ps(x + i)), RoundToInt(_mm_load_ps(y + i)), array + 2 * i);
        i += 4;
    }
    // The scalar form rounds with the same mode, so a lane's result does not depend on which loop
    // handles it.
    for (; i < n; ++i) {
        array[2 * i] = RoundToInt(x[i]);
        array[2 * i + 1] = RoundToInt(y[i]);
    }
}
