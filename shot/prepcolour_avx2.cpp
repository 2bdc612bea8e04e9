// AVX2 twins of the colour steps' 8-bit table kernels (colour fix, curves). A 256-entry byte
// table is held as sixteen 16-entry parts: one byte shuffle per part looks up the low nibble,
// and a tree of byte blends on bits 4, 5, 6 and 7 picks the part, 32 bytes at a time. The
// luma curve gathers its 16-bit tables eight pixels at a time. The loops over registers are
// unrolled by pragma: at -O2 GCC would keep the registers' arrays in memory.
#include <immintrin.h>

#include "shot/prepcolour.h"
#include "shot/tonvalecurves.h"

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

inline __m256i Lookup(const ByteTable& t, __m256i x) {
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

// Eight bytes of a plane (chunk k: lane k / 2, half k % 2) as 32-bit values, and back.
inline __m256i Widen(__m256i plane, int k) {
    const __m128i lane = k < 2 ? _mm256_castsi256_si128(plane) : _mm256_extracti128_si256(plane, 1);
    return _mm256_cvtepu8_epi32(k % 2 ? _mm_srli_si128(lane, 8) : lane);
}

// Values 0..255 in 32-bit lanes to their eight bytes in the low half.
inline __m128i Narrow(__m256i v) {
    const __m256i w = _mm256_packus_epi32(v, v);
    const __m256i b = _mm256_packus_epi16(w, w);
    return _mm_unpacklo_epi32(_mm256_castsi256_si128(b), _mm256_extracti128_si256(b, 1));
}

// Twelve-bit channel values of chunk k: through the split tables' low and high bytes, or
// v -> 16 v + v / 16 without them.
inline __m256i To12(const Three* low, const Three* high, int c, const Three& p, int k) {
    if (low) return _mm256_or_si256(Widen((*low)[size_t(c)], k), _mm256_slli_epi32(Widen((*high)[size_t(c)], k), 8));
    const __m256i v8 = Widen(p[size_t(c)], k);
    return _mm256_add_epi32(_mm256_slli_epi32(v8, 4), _mm256_srli_epi32(v8, 4));
}

}  // namespace

void CurvesLuma8Avx2(const uint8_t* in, uint8_t* out, size_t n, const uint16_t* t12, const uint8_t* t12Bytes,
                     const uint16_t* gain) {
    ByteTable split[6];
    if (t12Bytes)
        for (int j = 0; j < 6; ++j) split[j] = LoadTable(t12Bytes + 256 * j);
    const __m256i wr = _mm256_set1_epi32(13933), wg = _mm256_set1_epi32(46871), wb = _mm256_set1_epi32(4732);
    const __m256i top = _mm256_set1_epi32(1048575);
    size_t i = 0;
    for (; i + 32 <= n; i += 32, in += 96, out += 96) {
        const Three p = Split(Load96(in));
        Three low, high;
        if (t12Bytes)
#pragma GCC unroll 16
            for (int c = 0; c < 3; ++c) {
                low[size_t(c)] = Lookup(split[c], p[size_t(c)]);
                high[size_t(c)] = Lookup(split[3 + c], p[size_t(c)]);
            }
        // The gain table has 1025 entries: read one by one, since gathers are slower here.
        alignas(32) uint32_t index[32];
        __m256i v[4][3];
#pragma GCC unroll 16
        for (int q = 0; q < 4; ++q) {
#pragma GCC unroll 16
            for (int c = 0; c < 3; ++c) v[q][c] = To12(t12Bytes ? &low : nullptr, &high, c, p, q);
            const __m256i luma = _mm256_add_epi32(
                _mm256_add_epi32(_mm256_mullo_epi32(v[q][2], wr), _mm256_mullo_epi32(v[q][1], wg)),
                _mm256_mullo_epi32(v[q][0], wb));
            _mm256_store_si256(reinterpret_cast<__m256i*>(index + 8 * q), _mm256_srli_epi32(luma, 18));
        }
        __m128i done[3][4];
#pragma GCC unroll 16
        for (int q = 0; q < 4; ++q) {
            const uint32_t* at = index + 8 * q;
            // Inserted, not stored and reloaded: a load over eight small stores would wait.
            const __m256i gk = _mm256_setr_epi32(gain[at[0]], gain[at[1]], gain[at[2]], gain[at[3]], gain[at[4]],
                                                 gain[at[5]], gain[at[6]], gain[at[7]]);
            // min(v, 2^20 - 1) / 4096 is 255 for every v the scalar test clamps.
#pragma GCC unroll 16
            for (int c = 0; c < 3; ++c)
                done[c][q] = Narrow(_mm256_srli_epi32(_mm256_min_epi32(_mm256_mullo_epi32(v[q][c], gk), top), 12));
        }
        Three m;
#pragma GCC unroll 16
        for (int c = 0; c < 3; ++c)
            m[size_t(c)] =
                _mm256_set_m128i(_mm_unpacklo_epi64(done[c][2], done[c][3]), _mm_unpacklo_epi64(done[c][0], done[c][1]));
        Store96(out, Merge(m));
    }
    CurvesLuma8(in, out, n - i, t12, gain);
}
