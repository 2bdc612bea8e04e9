// AVX2 twins of the colour steps' 8-bit table kernels (colour fix, curves). A 256-entry byte
// table is held as sixteen 16-entry parts: one byte shuffle per part looks up the low nibble,
// and bits 4 to 7 pick the part, 32 bytes at a time. Pixels are split into B, G and R planes
// for the tables of their places and merged back. The luma curve takes its 12-bit tables as
// two byte tables and works in 16-bit lanes. The loops over registers are unrolled by pragma:
// at -O2 GCC would keep the registers' arrays in memory.
#include <immintrin.h>

#include <algorithm>

#include "shot/prep/colourcurves.h"
#include "shot/prep/prepcolour.h"

namespace {

// Parts 2h and, xor-ed with it, 2h + 1: the pick by bit 4 is then a shuffle that zeroes the
// lanes without it and an xor, which keeps the blends (fewer ports) for bits 5 to 7.
struct ByteTable {
    __m256i even[8], odd[8];
};

inline ByteTable LoadTable(const uint8_t* t) {
    ByteTable b;
#pragma GCC unroll 16
    for (int h = 0; h < 8; ++h) {
        const __m128i e = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + 32 * h));
        const __m128i o = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + 32 * h + 16));
        b.even[h] = _mm256_broadcastsi128_si256(e);
        b.odd[h] = _mm256_broadcastsi128_si256(_mm_xor_si128(e, o));
    }
    return b;
}

// Forced inline: GCC leaves it out of line otherwise, which costs about 15 %.
[[gnu::always_inline]] inline __m256i Lookup(const ByteTable& t, __m256i x) {
    const __m256i lo = _mm256_and_si256(x, _mm256_set1_epi8(0x0F));
    // A blend picks by bit 7 of each mask byte; word shifts move bits 4, 5, 6 there (the bits
    // a byte takes from its neighbour do not reach bit 7). A shuffle zeroes lanes whose
    // control has bit 7 set: with4 does where bit 4 is clear. Depth first, so that few
    // values are live at once.
    const __m256i s4 = _mm256_slli_epi16(x, 3), s5 = _mm256_slli_epi16(x, 2), s6 = _mm256_slli_epi16(x, 1);
    const __m256i with4 = _mm256_or_si256(lo, _mm256_andnot_si256(s4, _mm256_set1_epi8(char(0x80))));
    const auto pair = [&](int h) {
        return _mm256_xor_si256(_mm256_shuffle_epi8(t.even[h], lo), _mm256_shuffle_epi8(t.odd[h], with4));
    };
    const auto quad = [&](int h) { return _mm256_blendv_epi8(pair(h), pair(h + 1), s5); };
    const auto eight = [&](int h) { return _mm256_blendv_epi8(quad(h), quad(h + 2), s6); };
    return _mm256_blendv_epi8(eight(0), eight(4), x);
}

// Shuffle controls between 48 interleaved bytes (16 pixels, in three 16-byte registers) and
// three planes of 16 bytes: plane c byte s is byte 3 s + c.
struct PlaneShuffles {
    uint8_t split[3][3][16];  // [plane][register]
    uint8_t merge[3][3][16];  // [register][plane]
};

constexpr PlaneShuffles MakePlaneShuffles() {
    PlaneShuffles p{};
    for (int c = 0; c < 3; ++c)
        for (int r = 0; r < 3; ++r)
            for (int k = 0; k < 16; ++k) {
                const int from = 3 * k + c;  // plane c byte k
                p.split[c][r][k] = from / 16 == r ? uint8_t(from % 16) : 0x80;
                const int to = 16 * r + k;  // register r byte k
                p.merge[r][c][k] = to % 3 == c ? uint8_t(to / 3) : 0x80;
            }
    return p;
}

// Three registers of a step: 96 interleaved bytes, or three planes of 32.
struct Three {
    __m256i v[3];
    __m256i& operator[](size_t i) { return v[i]; }
    const __m256i& operator[](size_t i) const { return v[i]; }
};

constexpr PlaneShuffles kPlaneShuffles = MakePlaneShuffles();

inline __m256i Control(const uint8_t* c) {
    return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(c)));
}

// Three registers from (or to) 96 bytes: lane 0 holds bytes 0..47, lane 1 bytes 48..95.
inline Three Load96(const uint8_t* p) {
    Three v;
#pragma GCC unroll 16
    for (int r = 0; r < 3; ++r)
        v[size_t(r)] = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(p + 48 + 16 * r),
                                           reinterpret_cast<const __m128i*>(p + 16 * r));
    return v;
}

inline void Store96(uint8_t* p, const Three& v) {
#pragma GCC unroll 16
    for (int r = 0; r < 3; ++r)
        _mm256_storeu2_m128i(reinterpret_cast<__m128i*>(p + 48 + 16 * r), reinterpret_cast<__m128i*>(p + 16 * r),
                             v[size_t(r)]);
}

inline Three Split(const Three& v) {
    Three planes;
#pragma GCC unroll 16
    for (int c = 0; c < 3; ++c) {
        __m256i a = _mm256_setzero_si256();
#pragma GCC unroll 16
        for (int r = 0; r < 3; ++r)
            a = _mm256_or_si256(a, _mm256_shuffle_epi8(v[size_t(r)], Control(kPlaneShuffles.split[c][r])));
        planes[size_t(c)] = a;
    }
    return planes;
}

inline Three Merge(const Three& planes) {
    Three v;
#pragma GCC unroll 16
    for (int r = 0; r < 3; ++r) {
        __m256i a = _mm256_setzero_si256();
#pragma GCC unroll 16
        for (int c = 0; c < 3; ++c)
            a = _mm256_or_si256(a, _mm256_shuffle_epi8(planes[size_t(c)], Control(kPlaneShuffles.merge[r][c])));
        v[size_t(r)] = a;
    }
    return v;
}

}  // namespace

void MapBytesAvx2(const uint8_t* in, uint8_t* out, size_t n, const uint8_t* table) {
    const ByteTable t = LoadTable(table);
    size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), Lookup(t, x));
    }
    MapBytes(in + i, out + i, n - i, table);
}

void MapBgrBytesAvx2(const uint8_t* in, uint8_t* out, size_t n, const uint8_t* tables) {
    const ByteTable tb = LoadTable(tables), tg = LoadTable(tables + 256), tr = LoadTable(tables + 512);
    size_t i = 0;
    for (; i + 32 <= n; i += 32, in += 96, out += 96) {
        Three p = Split(Load96(in));
        p[0] = Lookup(tb, p[0]);
        p[1] = Lookup(tg, p[1]);
        p[2] = Lookup(tr, p[2]);
        Store96(out, Merge(p));
    }
    MapBgrBytes(in, out, n - i, tables);
}

namespace {

// A plane's 12-bit channel values in 16-bit lanes, half 0 from bytes 0..7 of each lane and
// half 1 from bytes 8..15 (the order of the byte unpacks, which packus undoes): through the
// split tables' low and high bytes, or v -> 16 v + v / 16 without them.
inline __m256i To12(const __m256i* low, const __m256i* high, __m256i plane, int half) {
    if (low) return half ? _mm256_unpackhi_epi8(*low, *high) : _mm256_unpacklo_epi8(*low, *high);
    const __m256i zero = _mm256_setzero_si256();
    const __m256i v = half ? _mm256_unpackhi_epi8(plane, zero) : _mm256_unpacklo_epi8(plane, zero);
    return _mm256_add_epi16(_mm256_slli_epi16(v, 4), _mm256_srli_epi16(v, 4));
}

// (13933 r + 46871 g + 4732 b) >> 18 in 16-bit lanes. The 32-bit sums come from pairs (r, g)
// and (g, b) through signed multiply-adds, so g's weight is split as 23436 + 23435.
inline __m256i LumaIndex(__m256i r, __m256i g, __m256i b) {
    const __m256i w1 = _mm256_set1_epi32(13933 | (23436 << 16)), w2 = _mm256_set1_epi32(23435 | (4732 << 16));
    const auto sum = [&](__m256i rg, __m256i gb) {
        return _mm256_srli_epi32(_mm256_add_epi32(_mm256_madd_epi16(rg, w1), _mm256_madd_epi16(gb, w2)), 18);
    };
    return _mm256_packus_epi32(sum(_mm256_unpacklo_epi16(r, g), _mm256_unpacklo_epi16(g, b)),
                               sum(_mm256_unpackhi_epi16(r, g), _mm256_unpackhi_epi16(g, b)));
}

}  // namespace

void CurvesLuma8Avx2(const uint8_t* in, uint8_t* out, size_t n, const uint16_t* t12, const uint8_t* t12Bytes,
                     const uint16_t* gain) {
    ByteTable split[6];
    if (t12Bytes)
        for (int j = 0; j < 6; ++j) split[j] = LoadTable(t12Bytes + 256 * j);
    const __m256i top = _mm256_set1_epi16(255);
    // Up to kSteps steps of 32 pixels at a time in three passes: the 12-bit values and the luma
    // indices, the gains read one by one (gathers are slower here), then the products. Apart,
    // the gain reads do not wait for the index stores, nor the vector loads of the gains for
    // the reads.
    constexpr int kSteps = 8;
    alignas(32) __m256i values[kSteps][2][3];
    alignas(32) uint16_t index[kSteps][2][16], k[kSteps][2][16];
    size_t i = 0;
    while (i + 32 <= n) {
        const int steps = int(std::min<size_t>(kSteps, (n - i) / 32));
        for (int s = 0; s < steps; ++s) {
            const Three p = Split(Load96(in + 96 * size_t(s)));
            Three low, high;
            if (t12Bytes)
#pragma GCC unroll 16
                for (int c = 0; c < 3; ++c) {
                    low[size_t(c)] = Lookup(split[c], p[size_t(c)]);
                    high[size_t(c)] = Lookup(split[3 + c], p[size_t(c)]);
                }
#pragma GCC unroll 16
            for (int h = 0; h < 2; ++h) {
                __m256i v[3];
#pragma GCC unroll 16
                for (int c = 0; c < 3; ++c) {
                    v[c] = To12(t12Bytes ? &low[size_t(c)] : nullptr, &high[size_t(c)], p[size_t(c)], h);
                    _mm256_store_si256(&values[s][h][c], v[c]);
                }
                _mm256_store_si256(reinterpret_cast<__m256i*>(index[s][h]), LumaIndex(v[2], v[1], v[0]));
            }
        }
        for (int s = 0; s < steps; ++s)
            for (int h = 0; h < 2; ++h)
                for (int j = 0; j < 16; ++j) k[s][h][j] = gain[index[s][h][j]];
        for (int s = 0; s < steps; ++s) {
            Three m;
            __m256i o[2][3];
#pragma GCC unroll 16
            for (int h = 0; h < 2; ++h) {
                const __m256i gk = _mm256_load_si256(reinterpret_cast<const __m256i*>(k[s][h]));
                // (16 c x k) >> 16 is (c x k) >> 12, and above 255 exactly where the scalar test clamps.
#pragma GCC unroll 16
                for (int c = 0; c < 3; ++c)
                    o[h][c] = _mm256_min_epu16(
                        _mm256_mulhi_epu16(_mm256_slli_epi16(_mm256_load_si256(&values[s][h][c]), 4), gk), top);
            }
#pragma GCC unroll 16
            for (int c = 0; c < 3; ++c) m[size_t(c)] = _mm256_packus_epi16(o[0][c], o[1][c]);
            Store96(out + 96 * size_t(s), Merge(m));
        }
        i += 32 * size_t(steps);
        in += 96 * size_t(steps);
        out += 96 * size_t(steps);
    }
    CurvesLuma8(in, out, n - i, t12, gain);
}
