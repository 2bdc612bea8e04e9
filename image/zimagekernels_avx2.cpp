/*
 * Works on image rows eight floats at a time in three groups: weighted sums of kernel tap pairs,
 * splitting of interleaved triples into float planes, and bilinear sampling. The exported
 * functions at the end choose a template instance by depth, streaming or channel count, so those
 * choices are not repeated inside the pixel loops. Multiplications and additions stay separate and
 * in a fixed order, since fusing or reordering them could change the last bit against the portable
 * forms. Leftover pixels go through scalar tails in the first two groups and through masked loads
 * and stores in the sampler.
 */
#include "image/zimagekernels.h"

#include <immintrin.h>

#include <climits>
#include <cstdint>
#include <type_traits>

namespace {

// ---- pair taps

inline __m256 Load(const float* p) { return _mm256_loadu_ps(p); }

// U vectors of eight outputs from column i; rows(j, side) is the row of offset -j (side 0)
// or +j (side 1).
template <int U, typename Rows>
inline void TapBlock(float* out, const float* c, const float* k, int r, int i, Rows rows) {
    // The running sums stay in registers across all the taps, and out is written once at the end.
    // Loads are unaligned because tap rows may start at any column.
    __m256 acc[U];
    const __m256 kr = _mm256_set1_ps(k[r]);
    const float* lo = rows(r, 0);
    const float* hi = rows(r, 1);
#pragma GCC unroll 4
    for (int u = 0; u < U; ++u) acc[u] = _mm256_mul_ps(_mm256_add_ps(Load(lo + i + 8 * u), Load(hi + i + 8 * u)), kr);
    // Goes inwards from the second widest pair, adding to the sum so far, with the centre last.
    // Float addition is not associative, so another order could round differently.
    for (int j = r - 1; j >= 1; --j) {
        const __m256 kj = _mm256_set1_ps(k[j]);
        lo = rows(j, 0);
        hi = rows(j, 1);
#pragma GCC unroll 4
        for (int u = 0; u < U; ++u)
            acc[u] =
                _mm256_add_ps(_mm256_mul_ps(_mm256_add_ps(Load(lo + i + 8 * u), Load(hi + i + 8 * u)), kj), acc[u]);
    }
    const __m256 k0 = _mm256_set1_ps(k[0]);
#pragma GCC unroll 4
    for (int u = 0; u < U; ++u)
        _mm256_storeu_ps(out + i + 8 * u, _mm256_add_ps(_mm256_mul_ps(k0, Load(c + i + 8 * u)), acc[u]));
}

template <typename Rows>
void PairTaps(float* out, const float* c, const float* k, int r, int n, Rows rows) {
    // For n = 45, one wide block covers 0 to 31, one narrow block covers 32 to 39, and the scalar
    // loop does 40 to 44.
    int i = 0;
    for (; i + 32 <= n; i += 32) TapBlock<4>(out, c, k, r, i, rows);
    for (; i + 8 <= n; i += 8) TapBlock<1>(out, c, k, r, i, rows);
    // The scalar tail repeats the vector expression operation for operation, and nothing is
    // written at or beyond out[n].
    for (; i < n; ++i) {
        float v = (rows(r, 0)[i] + rows(r, 1)[i]) * k[r];
        for (int j = r - 1; j >= 1; --j) v = ((rows(j, 0)[i] + rows(j, 1)[i]) * k[j]) + v;
        out[i] = (k[0] * c[i]) + v;
    }
}

// ---- triples into planes

// pshufb masks taking channel c of the pixels in 48 bytes of E-byte triples: mask [c][v]
// picks from the v-th 16 bytes.
template <int E>
struct SplitMasks {
    // Indexed by channel, then by source register, then by output byte. The constructor is
    // constexpr, so the tables can be built at compile time.
    alignas(16) uint8_t m[3][3][16];
    constexpr SplitMasks() : m{} {
        for (int c = 0; c < 3; ++c)
            for (int v = 0; v < 3; ++v)
                for (int o = 0; o < 16; ++o) {
                    // b is the position within the 48 bytes of output byte o. For E = 2 and c = 1,
                    // output byte 5 is byte 1 of pixel 2: (3 * 2 + 1) * 2 + 1 = 15, in register 0.
                    // Byte 6 starts pixel 3 and gives 20, which is byte 4 of register 1.
                    const int b = (3 * (o / E) + c) * E + o % E;
                    // A mask byte with its top bit set makes the shuffle write 0, so each output
                    // byte comes from one register and the three results can be ORed together.
                    m[c][v][o] = b / 16 == v ? uint8_t(b % 16) : uint8_t(0x80);
                }
    }
};

template <int E>
inline constexpr SplitMasks<E> kSplit{};

inline __m128i Load16(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }

// The three channels of the triples in the 48 bytes at p, each packed into 16 bytes.
template <int E>
inline void Split3(const void* p, __m128i& c0, __m128i& c1, __m128i& c2) {
    // The 48 bytes hold 16 pixels of bytes, 8 of 16-bit words or 4 of floats. Exactly that much is
    // read, so the caller must have that many whole pixels left.
    const auto* b = static_cast<const uint8_t*>(p);
    const __m128i v0 = Load16(b), v1 = Load16(b + 16), v2 = Load16(b + 32);
    const auto& m = kSplit<E>.m;
    auto pick = [&](int c) {
        return _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(v0, Load16(m[c][0])), _mm_shuffle_epi8(v1, Load16(m[c][1]))),
                            _mm_shuffle_epi8(v2, Load16(m[c][2])));
    };
    c0 = pick(0);
    c1 = pick(1);
    c2 = pick(2);
}

// Sixteen pixels' channel values as floats, pixels 0-7 in lo[c] and 8-15 in hi[c].
struct Px16 {
    // The index is the position within the stored triple, not a fixed colour. The R, G and B
    // template arguments of the row functions map it to colours.
    __m256 lo[3], hi[3];
};
inline Px16 Load16Px(const uint8_t* s) {
    __m128i x[3];
    Split3<1>(s, x[0], x[1], x[2]);
    Px16 p;
#pragma GCC unroll 3
    for (int c = 0; c < 3; ++c) {
        p.lo[c] = _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(x[c]));
        // The widening instruction takes the low 8 bytes, so pixels 8 to 15 are shifted down
        // first.
        p.hi[c] = _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(_mm_srli_si128(x[c], 8)));
    }
    return p;
}
inline Px16 Load16Px(const uint16_t* s) {
    __m128i x[3], y[3];
    Split3<2>(s, x[0], x[1], x[2]);
    // 24 words are 8 pixels of three channels, so the second split starts at pixel 8.
    Split3<2>(s + 24, y[0], y[1], y[2]);
    Px16 p;
#pragma GCC unroll 3
    for (int c = 0; c < 3; ++c) {
        // The words are zero-extended, so the signed conversion sees values from 0 to 65535, which
        // a float holds exactly.
        p.lo[c] = _mm256_cvtepi32_ps(_mm256_cvtepu16_epi32(x[c]));
        p.hi[c] = _mm256_cvtepi32_ps(_mm256_cvtepu16_epi32(y[c]));
    }
    return p;
}
inline Px16 Load16Px(const float* s) {
    __m128i a[3], b[3], c4[3], d[3];
    // A split yields just four float pixels, so four of them, 12 floats apart, make up the
    // sixteen.
    Split3<4>(s, a[0], a[1], a[2]);
    Split3<4>(s + 12, b[0], b[1], b[2]);
    Split3<4>(s + 24, c4[0], c4[1], c4[2]);
    Split3<4>(s + 36, d[0], d[1], d[2]);
    Px16 p;
#pragma GCC unroll 3
    for (int c = 0; c < 3; ++c) {
        // The second argument becomes the low half, which keeps pixels 0 to 3 ahead of 4 to 7. The
        // casts only relabel the bits, so float values pass through unchanged.
        p.lo[c] = _mm256_castsi256_ps(_mm256_set_m128i(b[c], a[c]));
        p.hi[c] = _mm256_castsi256_ps(_mm256_set_m128i(d[c], c4[c]));
    }
    return p;
}

// Half rows: the same triples of 16-bit words, widened by F16C (exact, as the scalar form).
struct HalfWord {
    // A type of its own, so that overloads and templates can tell half floats from 16-bit
    // integers. It must stay two bytes, because rows are read through pointers to it.
    uint16_t bits;
};
inline Px16 Load16Px(const HalfWord* s) {
    __m128i x[3], y[3];
    Split3<2>(s, x[0], x[1], x[2]);
    Split3<2>(s + 24, y[0], y[1], y[2]);
    Px16 p;
#pragma GCC unroll 3
    for (int c = 0; c < 3; ++c) {
        p.lo[c] = _mm256_cvtph_ps(x[c]);
        p.hi[c] = _mm256_cvtph_ps(y[c]);
    }
    return p;
}

// These overloads serve the scalar tails and must give the same values as the vector loaders, or
// the last pixels of a row would differ from the rest.
inline float ToFloat(HalfWord v) { return _cvtsh_ss(v.bits); }
inline float ToFloat(uint8_t v) { return float(v); }
inline float ToFloat(uint16_t v) { return float(v); }
inline float ToFloat(float v) { return v; }

// The vector overload below follows the same grouping, green plus red and then blue. The weights
// add up to 1, so equal channels keep their level apart from rounding.
inline float Luma(float r, float g, float b) { return ((g * 0.7152f) + (r * 0.2126f)) + (b * 0.0722f); }
inline __m256 Luma(__m256 r, __m256 g, __m256 b) {
    return _mm256_add_ps(
        _mm256_add_ps(_mm256_mul_ps(g, _mm256_set1_ps(0.7152f)), _mm256_mul_ps(r, _mm256_set1_ps(0.2126f))),
        _mm256_mul_ps(b, _mm256_set1_ps(0.0722f)));
}

template <typename T>
const T* Src(const ZSampleTask* t, int row) {
    // srcStride counts elements of T, not bytes.
    return static_cast<const T*>(t->src) + ptrdiff_t(row) * t->srcStride;
}
float* Dst(const ZSampleTask* t, int row) { return t->dst + ptrdiff_t(row) * t->dstStride; }

// Streaming stores write whole aligned lines past the caches, for images too big to stay
// there; the fence orders them before the task server hands the rows on.
template <bool Stream>
inline void Store8(float* p, __m256 v) {
    if constexpr (Stream)
        _mm256_stream_ps(p, v);
    else
        _mm256_storeu_ps(p, v);
}
template <bool Stream>
inline void EndStores() {
    if constexpr (Stream) _mm_sfence();
}

// Plane p takes source channel R, G, B (R for plane 0 ...).
template <typename T, int R, int G, int B, bool Stream>
void Rgb(const ZSampleTask* t, int row) {
    // R, G and B are positions within the stored triple; the row table passes 2, 1, 0 for integer
    // sources and 0, 1, 2 for half and float ones.
    const T* s = Src<T>(t, row);
    float* d0 = Dst(t, row);
    float* d1 = d0 + t->planeStride;
    float* d2 = d1 + t->planeStride;
    int i = 0;
    // The bound keeps both the 16-pixel load and the stores inside the row. Stepping by 16 floats
    // also preserves the 32-byte alignment that streaming stores need.
    for (; i + 16 <= t->width; i += 16) {
        const Px16 p = Load16Px(s + 3 * i);
        Store8<Stream>(d0 + i, p.lo[R]);
        Store8<Stream>(d0 + i + 8, p.hi[R]);
        Store8<Stream>(d1 + i, p.lo[G]);
        Store8<Stream>(d1 + i + 8, p.hi[G]);
        Store8<Stream>(d2 + i, p.lo[B]);
        Store8<Stream>(d2 + i + 8, p.hi[B]);
    }
    // The fence comes after the last streaming store; the tail uses ordinary stores.
    EndStores<Stream>();
    for (; i < t->width; ++i) {
        d0[i] = ToFloat(s[3 * i + R]);
        d1[i] = ToFloat(s[3 * i + G]);
        d2[i] = ToFloat(s[3 * i + B]);
    }
}

template <typename T, int K, bool Stream>
void One(const ZSampleTask* t, int row) {
    const T* s = Src<T>(t, row);
    float* d = Dst(t, row);
    int i = 0;
    for (; i + 16 <= t->width; i += 16) {
        // Whole triples are split even though a single channel is kept, so this shares the loaders
        // with the other row functions.
        const Px16 p = Load16Px(s + 3 * i);
        Store8<Stream>(d + i, p.lo[K]);
        Store8<Stream>(d + i + 8, p.hi[K]);
    }
    EndStores<Stream>();
    for (; i < t->width; ++i) d[i] = ToFloat(s[3 * i + K]);
}

template <typename T, int R, int G, int B, bool Stream>
void LumaRow(const ZSampleTask* t, int row) {
    const T* s = Src<T>(t, row);
    float* d = Dst(t, row);
    int i = 0;
    for (; i + 16 <= t->width; i += 16) {
        // Luma is computed straight from the stored values, without rescaling them to a common
        // range between depths.
        const Px16 p = Load16Px(s + 3 * i);
        Store8<Stream>(d + i, Luma(p.lo[R], p.lo[G], p.lo[B]));
        Store8<Stream>(d + i + 8, Luma(p.hi[R], p.hi[G], p.hi[B]));
    }
    EndStores<Stream>();
    for (; i < t->width; ++i) d[i] = Luma(ToFloat(s[3 * i + R]), ToFloat(s[3 * i + G]), ToFloat(s[3 * i + B]));
}

// Rgb, Red, Green, Blue, Luma of one source type; integer rows store B, G, R.
template <typename T, bool Stream, bool Bgr = !std::is_same_v<T, float> && !std::is_same_v<T, HalfWord>>
constexpr ZSampleRowFn kRows[5] = {Rgb<T, Bgr ? 2 : 0, 1, Bgr ? 0 : 2, Stream>, One<T, Bgr ? 2 : 0, Stream>,
                                   One<T, 1, Stream>, One<T, Bgr ? 0 : 2, Stream>,
                                   LumaRow<T, Bgr ? 2 : 0, 1, Bgr ? 0 : 2, Stream>};

// ---- sampler

// Truncation toward zero saturated to the int range, NaN to INT_MIN, and the in-range mask.
inline __m256i TruncSat(__m256 v, __m256& inRange) {
    // Both limits are powers of two and exact as floats. INT_MAX itself is not: it would round up
    // to 2147483648, which is why the upper test is a strict "less than" that value.
    const __m256 lo = _mm256_set1_ps(float(INT_MIN)), hi = _mm256_set1_ps(2147483648.0f);
    // Ordered comparisons are false for NaN, so NaN lanes are marked out of range.
    inRange = _mm256_and_ps(_mm256_cmp_ps(v, lo, _CMP_GT_OQ), _mm256_cmp_ps(v, hi, _CMP_LT_OQ));
    const __m256i t = _mm256_cvttps_epi32(v);  // INT_MIN for NaN and outside
    // The conversion already gives INT_MIN for values that are too low, so only the high side
    // needs replacing: -3e9 stays INT_MIN, while 3e9 becomes INT_MAX.
    const __m256 big = _mm256_cmp_ps(v, hi, _CMP_GE_OQ);
    return _mm256_castps_si256(
        _mm256_blendv_ps(_mm256_castsi256_ps(t), _mm256_castsi256_ps(_mm256_set1_epi32(INT_MAX)), big));
}

inline __m256i ClampV(__m256i v, __m256i lo, __m256i hi) { return _mm256_min_epi32(_mm256_max_epi32(v, lo), hi); }

// v + 1 except at INT_MAX.
inline __m256i NextSat(__m256i v) {
    // A plain add would wrap INT_MAX to INT_MIN, and the right neighbour would then clamp to the
    // first column instead of the last.
    const __m256i one = _mm256_set1_epi32(1);
    return _mm256_add_epi32(v, _mm256_andnot_si256(_mm256_cmpeq_epi32(v, _mm256_set1_epi32(INT_MAX)), one));
}

template <int Channels>
void SampleVec(const float* data, int64_t rs, int pd, int ox, int lx, int oy, int ly, const float* x, const float* y,
               int n, float* out, ptrdiff_t op) {
    const __m256i vox = _mm256_set1_epi32(ox), vlx = _mm256_set1_epi32(lx);
    const __m256i voy = _mm256_set1_epi32(oy), vly = _mm256_set1_epi32(ly);
    // Offsets are computed in 32-bit lanes, so the row stride is narrowed here; this is what
    // limits the size of image that can be sampled.
    const __m256i vrs = _mm256_set1_epi32(int32_t(rs));
    // With 2 or 4 channels, plane 0 of the source is a weight rather than a value, leaving 1 or 3
    // value planes to write.
    constexpr bool weighted = Channels == 2 || Channels == 4;
    constexpr int values = Channels <= 2 ? 1 : 3;
    // Reading two neighbouring columns in one load needs at least two columns; a one-column image
    // takes the gather branch.
    const bool pairs = lx > ox;
    // The last column at which a pair may start. With ox = 10 and lx = 19 it is 8, so the pair
    // covers columns 8 and 9 of the data.
    const __m256i lastPair = _mm256_set1_epi32(lx - ox - 1);
    int i = 0;
    for (; i < n; i += 8) {
        // The last block's lanes past n read 0 (a position inside the clamp) and store nothing.
        const bool full = i + 8 <= n;
        // For n = 13 the second block starts at 8 with 5 lanes left, so lanes 0 to 4 are set.
        const __m256i lanes = _mm256_cmpgt_epi32(_mm256_set1_epi32(n - i), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
        const __m256 X = full ? _mm256_loadu_ps(x + i) : _mm256_maskload_ps(x + i, lanes);
        const __m256 Y = full ? _mm256_loadu_ps(y + i) : _mm256_maskload_ps(y + i, lanes);
        __m256 inX, inY;
        const __m256i xi = TruncSat(X, inX), yi = TruncSat(Y, inY);
        // Out-of-range lanes get a fraction of 0. Otherwise NaN or infinite positions would carry
        // into the sampled value.
        const __m256 fx = _mm256_and_ps(inX, _mm256_sub_ps(X, _mm256_cvtepi32_ps(xi)));
        const __m256 fy = _mm256_and_ps(inY, _mm256_sub_ps(Y, _mm256_cvtepi32_ps(yi)));
        // Clamped columns become offsets from data, whose first float is column ox. Beyond either
        // edge, xa and xb clamp to the same column.
        const __m256i xa = _mm256_sub_epi32(ClampV(xi, vox, vlx), vox);
        const __m256i xb = _mm256_sub_epi32(ClampV(NextSat(xi), vox, vlx), vox);
        // Row offsets are already multiplied by the stride, so adding a column gives a float index
        // within the plane.
        const __m256i ya = _mm256_mullo_epi32(_mm256_sub_epi32(ClampV(yi, voy, vly), voy), vrs);
        const __m256i yb = _mm256_mullo_epi32(_mm256_sub_epi32(ClampV(NextSat(yi), voy, vly), voy), vrs);
        // Uses the truncated positions before clamping, because the clamped ones would all look
        // inside. The last column and row count as inside, together with the fractions beyond
        // them.
        const __m256i outside =
            _mm256_or_si256(_mm256_or_si256(_mm256_cmpgt_epi32(vox, xi), _mm256_cmpgt_epi32(xi, vlx)),
                            _mm256_or_si256(_mm256_cmpgt_epi32(voy, yi), _mm256_cmpgt_epi32(yi, vly)));
        const __m256 inside = _mm256_andnot_ps(_mm256_castsi256_ps(outside), _mm256_set1_ps(1.0f));
        __m256 v[Channels];
        if (pairs) {
            // Columns p and p + 1 with p = min(xa, last - 1) as one 8-byte load per row; xa is
            // the right one of the pair only at the last column, xb the left one only where
            // both clamp to the first.
            const __m256i p = _mm256_min_epi32(xa, lastPair);
            // With columns 0 to 9, xa = 9 gives p = 8, so the left sample is the pair's second
            // float. Left of the image xa and xb are both 0, so the right sample is the pair's
            // first float.
            const __m256 aHi = _mm256_castsi256_ps(_mm256_cmpgt_epi32(xa, p));
            const __m256 bLo = _mm256_castsi256_ps(_mm256_cmpeq_epi32(xb, p));
            alignas(32) int32_t ia[8], ib[8];
            // The indices go to memory because the pair loads address one pixel at a time. They
            // are the same for each plane, so they are computed once per block.
            _mm256_store_si256(reinterpret_cast<__m256i*>(ia), _mm256_add_epi32(ya, p));
            _mm256_store_si256(reinterpret_cast<__m256i*>(ib), _mm256_add_epi32(yb, p));
#pragma GCC unroll 4
            for (int k = 0; k < Channels; ++k) {
                const float* plane = data + ptrdiff_t(k) * pd;
                // Pixels 0, 1, 4, 5 in one register and 2, 3, 6, 7 in the other, so that
                // unpacking per 128-bit lane gives pixels 0-7 in order.
                auto two = [&](int32_t i, int32_t j) {
                    const __m128 q = _mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(plane + i));
                    return _mm_loadh_pi(q, reinterpret_cast<const __m64*>(plane + j));
                };
                auto row = [&](const int32_t* idx, __m256& left, __m256& right) {
                    const __m256 g0 = _mm256_set_m128(two(idx[4], idx[5]), two(idx[0], idx[1]));
                    const __m256 g1 = _mm256_set_m128(two(idx[6], idx[7]), two(idx[2], idx[3]));
                    // Elements 0 and 2 of each half are the first floats of the pairs, and
                    // elements 1 and 3 the second ones.
                    const __m256 lo = _mm256_shuffle_ps(g0, g1, _MM_SHUFFLE(2, 0, 2, 0));
                    const __m256 hi = _mm256_shuffle_ps(g0, g1, _MM_SHUFFLE(3, 1, 3, 1));
                    left = _mm256_blendv_ps(lo, hi, aHi);
                    right = _mm256_blendv_ps(hi, lo, bLo);
                };
                __m256 aa, ba, ab, bb;
                row(ia, aa, ba);
                row(ib, ab, bb);
                // Blends along x in both rows, then along y. With 10 and 20 above, fx = 0.25, a
                // lower result of 30 and fy = 0.5, top is 12.5 and the value 21.25.
                const __m256 top = _mm256_add_ps(aa, _mm256_mul_ps(_mm256_sub_ps(ba, aa), fx));
                const __m256 bottom = _mm256_add_ps(ab, _mm256_mul_ps(_mm256_sub_ps(bb, ab), fx));
                v[k] = _mm256_add_ps(top, _mm256_mul_ps(_mm256_sub_ps(bottom, top), fy));
            }
        } else {
            // With a single column xa and xb are both 0, so the gathers read one float per lane
            // and stay inside the row.
            const __m256i iaa = _mm256_add_epi32(ya, xa), iba = _mm256_add_epi32(ya, xb);
            const __m256i iab = _mm256_add_epi32(yb, xa), ibb = _mm256_add_epi32(yb, xb);
#pragma GCC unroll 4
            for (int k = 0; k < Channels; ++k) {
                const float* plane = data + ptrdiff_t(k) * pd;
                const __m256 aa = _mm256_i32gather_ps(plane, iaa, 4), ba = _mm256_i32gather_ps(plane, iba, 4);
                const __m256 ab = _mm256_i32gather_ps(plane, iab, 4), bb = _mm256_i32gather_ps(plane, ibb, 4);
                const __m256 top = _mm256_add_ps(aa, _mm256_mul_ps(_mm256_sub_ps(ba, aa), fx));
                const __m256 bottom = _mm256_add_ps(ab, _mm256_mul_ps(_mm256_sub_ps(bb, ab), fx));
                v[k] = _mm256_add_ps(top, _mm256_mul_ps(_mm256_sub_ps(bottom, top), fy));
            }
        }
        // The masked store leaves the floats past n untouched, so neighbouring output survives a
        // partial block.
        auto store = [&](float* p, __m256 value) {
            if (full)
                _mm256_storeu_ps(p, value);
            else
                _mm256_maskstore_ps(p, lanes, value);
        };
        // Outside lanes get weight 0, yet their value planes still receive the clamped edge pixel,
        // so the weight has to be consulted to tell them apart.
        store(out + i, weighted ? _mm256_mul_ps(v[0], inside) : inside);
#pragma GCC unroll 3
        // Values go to planes 1 and up. The weight in v[0] is skipped for 2 and 4 channels: with
        // 4, v[1] to v[3] are written, with 3, v[0] to v[2].
        for (int k = 0; k < values; ++k) store(out + (k + 1) * op + i, v[weighted ? k + 1 : k]);
    }
}

}  // namespace

void ZPairTapsStridedAvx2(float* out, const float* c, ptrdiff_t step, const float* k, int r, int n) {
    // A step of 1 gives taps along a row, and a step of one row stride gives taps down a column.
    PairTaps(out, c, k, r, n, [c, step](int j, int side) { return side ? c + j * step : c - j * step; });
}

void ZPairTapsRowsAvx2(float* out, const float* const* lo, const float* const* hi, const float* c, const float* k,
                       int r, int n) {
    // The lambda is called with j from 1 to r, so entry 0 of either array is not touched.
    PairTaps(out, c, k, r, n, [lo, hi](int j, int side) { return side ? hi[j] : lo[j]; });
}

const ZSampleRowFn* ZTripleRowsAvx2(int depth, bool stream) {
    // The five functions returned are in the order all planes, red, green, blue, luma. A depth
    // other than 0, 1 or 2 is read as float.
    switch (depth) {
    case 0: return stream ? kRows<uint8_t, true> : kRows<uint8_t, false>;
    case 1: return stream ? kRows<uint16_t, true> : kRows<uint16_t, false>;
    case 2: return stream ? kRows<HalfWord, true> : kRows<HalfWord, false>;
    default: return stream ? kRows<float, true> : kRows<float, false>;
    }
}

void ZSampleLanesAvx2(const float* data, int64_t rowFloats, int planeDistance, int channels, int ox, int lx, int oy,
                      int ly, const float* x, const float* y, int n, float* out, ptrdiff_t outPlane) {
    // The channel count becomes a template argument, which fixes the plane loops at compile time.
    // Counts other than 1, 2 and 3 are handled as 4, so the image must then really have four
    // planes.
    switch (channels) {
    case 1: return SampleVec<1>(data, rowFloats, planeDistance, ox, lx, oy, ly, x, y, n, out, outPlane);
    case 2: return SampleVec<2>(data, rowFloats, planeDistance, ox, lx, oy, ly, x, y, n, out, outPlane);
    case 3: return SampleVec<3>(data, rowFloats, planeDistance, ox, lx, oy, ly, x, y, n, out, outPlane);
    default: return SampleVec<4>(data, rowFloats, planeDistance, ox, lx, oy, ly, x, y, n, out, outPlane);
    }
}
