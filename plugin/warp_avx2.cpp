// The warp's interior runs with AVX2. Positions, weights and renormalisation are worked out
// eight pixels at a time. The taps are then summed either eight pixels to a register, one
// register per component (8-bit RGBA), or two pixels to a register, a component per lane.
// Every lane does the baseline's operations in the baseline's order, multiply then add, so
// the bytes are the same.

#include <immintrin.h>

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "plugin/library/kerneltables.h"
#include "plugin/warp.h"

namespace {

using warpkernels::Run;

// Local helpers only: a shared template instantiated here would carry AVX2 code, and the
// linker may keep this copy for callers on any processor.
inline int32_t Min(int32_t a, int32_t b) { return a < b ? a : b; }

constexpr int kGroup = 8;      // pixels whose geometry is worked out together
constexpr int kPrefetch = 64;  // pixels ahead whose source is asked for early

template <int Kind>
struct Taps;
template <>
struct Taps<1> {
    static constexpr int n = 4, offset = 1, stride = 16;
};
template <>
struct Taps<2> {
    static constexpr int n = 6, offset = 2, stride = 40;
};

template <class T>
constexpr float kTypeMax = std::is_same_v<T, uint8_t> ? 255.0f : 65535.0f;

// The positions of the group starting at i. Past the run's end the last position repeats, so
// the spare lanes read pixels the run has shown to be inside; they are never stored.
inline void LoadGroup(const Run& run, int32_t i, __m256& x, __m256& y) {
    if (i + kGroup <= run.count) {
        x = _mm256_loadu_ps(run.x + i);
        y = _mm256_loadu_ps(run.y + i);
        return;
    }
    alignas(32) float gx[kGroup], gy[kGroup];
    for (int k = 0; k < kGroup; ++k) {
        const int32_t j = Min(i + k, run.count - 1);
        gx[k] = run.x[j];
        gy[k] = run.y[j];
    }
    x = _mm256_load_ps(gx);
    y = _mm256_load_ps(gy);
}

// Asks early for the source rows first .. first + rows - 1 (relative to the floor) of the
// pixel kPrefetch places ahead: the rows follow the lens's curves, which the hardware's
// prefetch does not foresee. That position may lie outside the source (a bounded run looks
// past its end), so the conversions are the processor's and the address is only prefetched.
inline void Prefetch(const Run& run, int32_t i, int32_t first, int32_t rows, int32_t pixelBytes) {
    const int32_t j = i + kPrefetch;
    if (j >= run.count) return;
    const int64_t row = int64_t(_mm_cvttss_si32(_mm_set_ss(run.y[j]))) + first;
    const int64_t column = _mm_cvttss_si32(_mm_set_ss(run.x[j]));
    uintptr_t p = reinterpret_cast<uintptr_t>(run.source) + uintptr_t(row * run.sourceRowStep + column * pixelBytes);
    for (int32_t r = 0; r < rows; ++r, p += uintptr_t(run.sourceRowStep))
        _mm_prefetch(reinterpret_cast<const char*>(p), _MM_HINT_T0);
}

// Lanes below `count` set.
inline __m256i LaneMask(int32_t count) {
    return _mm256_cmpgt_epi32(_mm256_set1_epi32(count), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
}

// Stores the first `count` of the group's eight 4-byte pixels at out; a whole group of a
// streamed run goes around the cache in one store (out is then 32-byte aligned).
inline void StoreGroup(unsigned char* out, __m256i pixels, int32_t count, bool stream) {
    if (count < kGroup) {
        _mm256_maskstore_epi32(reinterpret_cast<int*>(out), LaneMask(count), pixels);
    } else if (stream) {
        _mm256_stream_si256(reinterpret_cast<__m256i*>(out), pixels);
    } else {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), pixels);
    }
}

// The run's 4-byte pixels, group(i) giving the eight starting at i. A streamed run first
// stores the 1-7 pixels that bring the rest to 32-byte alignment, so that every later line is
// written whole (the band's loop fences them once it is done).
template <class Group>
inline void StoreGroups(const Run& run, Group group) {
    const auto address = reinterpret_cast<uintptr_t>(run.out);
    const bool stream = run.stream && (address & 3) == 0 && run.count >= 2 * kGroup;
    int32_t i = 0;
    if (stream && (address & 31) != 0) {
        i = int32_t(32 - (address & 31)) / 4;
        StoreGroup(run.out, group(0), i, false);
    }
    for (; i < run.count; i += kGroup)
        StoreGroup(run.out + std::size_t(i) * 4, group(i), Min(kGroup, run.count - i), stream);
}

// x, y >= 0 in a run: the truncation is the floor, and x - floor(x) is exact in float.
inline __m256 Fraction(__m256 v, __m256i floor) { return _mm256_sub_ps(v, _mm256_cvtepi32_ps(floor)); }

// The bilinear weights of fractions tx, ty, and the factor that renormalises a weight sum
// strictly between 0 and 1 (1 elsewhere, an exact no-op).
// `renormalised` tells whether any lane's scale differs from 1; with none, a scale computed
// only on request stays 1.
struct BilinearWeights {
    __m256 w00, w01, w10, w11, scale;
    bool renormalised = true;
};
template <bool ScaleWhenNeeded = false>
inline BilinearWeights WeightsOf(__m256 tx, __m256 ty) {
    const __m256 one = _mm256_set1_ps(1.0f);
    const __m256 ux = _mm256_sub_ps(one, tx), uy = _mm256_sub_ps(one, ty);
    BilinearWeights w;
    w.w00 = _mm256_mul_ps(uy, ux);
    w.w01 = _mm256_mul_ps(uy, tx);
    w.w10 = _mm256_mul_ps(ty, ux);
    w.w11 = _mm256_mul_ps(ty, tx);
    const __m256 sum = _mm256_add_ps(_mm256_add_ps(_mm256_add_ps(w.w00, w.w01), w.w10), w.w11);
    const __m256 renormalise =
        _mm256_and_ps(_mm256_cmp_ps(_mm256_setzero_ps(), sum, _CMP_LT_OQ), _mm256_cmp_ps(sum, one, _CMP_LT_OQ));
    if constexpr (ScaleWhenNeeded) {
        // About one pixel in seventy has a sum below 1; most groups of eight have none.
        w.renormalised = _mm256_movemask_ps(renormalise) != 0;
        w.scale = w.renormalised ? _mm256_blendv_ps(one, _mm256_div_ps(one, sum), renormalise) : one;
    } else {
        w.scale = _mm256_blendv_ps(one, _mm256_div_ps(one, sum), renormalise);
    }
    return w;
}

// The 8-bit and 16-bit store of the scalar path: max(0, v), min(limit, v), add 0.5, truncate;
// NaN lanes truncate to 0x80000000, whose low bits are 0.
inline __m256i ClampRound(__m256 v, __m256 limit) {
    v = _mm256_min_ps(limit, _mm256_max_ps(_mm256_setzero_ps(), v));
    return _mm256_cvttps_epi32(_mm256_add_ps(v, _mm256_set1_ps(0.5f)));
}

// --- 8-bit RGBA, eight pixels to a register ---

// The shuffle control that moves byte c of pixel k of a 128-bit lane to the bottom of its
// 32-bit lane and clears the rest.
constexpr int32_t Pick(int k, int c) { return int32_t(0x80808000u | unsigned(4 * k + c)); }

// The component c of eight RGBA pixels held one to a 32-bit lane, as floats.
inline __m256 Component(__m256i pixels, int c) {
    __m256i v;
    if (c == 0)
        v = _mm256_and_si256(pixels, _mm256_set1_epi32(0xFF));
    else if (c == 3)
        v = _mm256_srli_epi32(pixels, 24);
    else  // one byte shuffle in place of a shift and a mask
        v = _mm256_shuffle_epi8(pixels, _mm256_setr_epi32(Pick(0, c), Pick(1, c), Pick(2, c), Pick(3, c), Pick(0, c),
                                                          Pick(1, c), Pick(2, c), Pick(3, c)));
    return _mm256_cvtepi32_ps(v);
}

// Lanes hold the pixels of a group in the order 0, 1, 4, 5, 2, 3, 6, 7 once the 64-bit
// loads are split into their two 32-bit halves; the order is its own inverse.
inline __m256i GatherOrder() { return _mm256_setr_epi32(0, 1, 4, 5, 2, 3, 6, 7); }

// The 64 bits at each of four offsets. Loads one by one: on some processors a gather costs
// more than its eight loads.
inline __m256i Load64x4(const unsigned char* base, const int32_t* offsets) {
    long long q[4];
    for (int k = 0; k < 4; ++k) std::memcpy(q + k, base + offsets[k], 8);
    return _mm256_setr_epi64x(q[0], q[1], q[2], q[3]);
}

// The two horizontally adjacent pixels at each of eight offsets, split into the left
// pixels and the right pixels, in gather order.
inline void GatherPairs(const unsigned char* base, const int32_t* offsets, __m256i& left, __m256i& right) {
    const __m256 lo = _mm256_castsi256_ps(Load64x4(base, offsets));
    const __m256 hi = _mm256_castsi256_ps(Load64x4(base, offsets + 4));
    left = _mm256_castps_si256(_mm256_shuffle_ps(lo, hi, _MM_SHUFFLE(2, 0, 2, 0)));
    right = _mm256_castps_si256(_mm256_shuffle_ps(lo, hi, _MM_SHUFFLE(3, 1, 3, 1)));
}

template <class T, int N>
void BilinearRunPairs(const Run& run);

// How the 8-bit RGBA store limits a sum. Full: both limits are 255, where the saturating
// pack below clamps from above as min(255, v) does; Limited: both limits lie within 0 .. 255,
// so the rounded value has no bits above the low 8 to cut; Wide: any other limits.
enum class Clamp8 { kFull, kLimited, kWide };

// The 8-bit RGBA sum of eight pixels whose taps are p00 .. p11, with weights in the same lane
// order, stored as the scalar path stores it and packed back to RGBA. The sum of an 8-bit
// source is never negative nor NaN, so max(0, v) keeps v.
template <Clamp8 C, bool Scaled>
__attribute__((always_inline)) inline __m256i BilinearRgba8(const BilinearWeights& w, __m256i p00, __m256i p01,
                                                            __m256i p10, __m256i p11, __m256 colourLimit,
                                                            __m256 alphaLimit) {
    __m256i v[4];
#pragma GCC unroll 4
    for (int c = 0; c < 4; ++c) {
        // 0 + w x p is w x p here: no product of an 8-bit source is -0.
        __m256 acc = _mm256_mul_ps(w.w00, Component(p00, c));
        acc = _mm256_add_ps(acc, _mm256_mul_ps(w.w01, Component(p01, c)));
        acc = _mm256_add_ps(acc, _mm256_mul_ps(w.w10, Component(p10, c)));
        acc = _mm256_add_ps(acc, _mm256_mul_ps(w.w11, Component(p11, c)));
        // A scale of 1 in every lane leaves the sums as they are.
        if constexpr (Scaled) acc = _mm256_mul_ps(acc, w.scale);
        if constexpr (C == Clamp8::kWide) {
            v[c] = ClampRound(acc, c == 3 ? alphaLimit : colourLimit);
            if (c < 3) v[c] = _mm256_and_si256(v[c], _mm256_set1_epi32(0xFF));
        } else {
            if constexpr (C == Clamp8::kLimited) acc = _mm256_min_ps(c == 3 ? alphaLimit : colourLimit, acc);
            v[c] = _mm256_cvttps_epi32(_mm256_add_ps(acc, _mm256_set1_ps(0.5f)));
        }
    }
    if constexpr (C == Clamp8::kWide) {
        return _mm256_or_si256(_mm256_or_si256(v[0], _mm256_slli_epi32(v[1], 8)),
                               _mm256_or_si256(_mm256_slli_epi32(v[2], 16), _mm256_slli_epi32(v[3], 24)));
    } else {
        // Values 0 .. 255: the saturating packs keep them, leaving each 128-bit lane's bytes
        // component by component, which one shuffle turns back into pixels.
        const __m256i bytes = _mm256_packus_epi16(_mm256_packus_epi32(v[0], v[1]), _mm256_packus_epi32(v[2], v[3]));
        const __m256i toPixels = _mm256_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15, 0, 4, 8, 12, 1,
                                                  5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
        return _mm256_shuffle_epi8(bytes, toPixels);
    }
}

// The fractions and the four taps of eight pixels, in the lanes' own order.
struct BilinearTaps {
    __m256 tx, ty;
    __m256i p00, p01, p10, p11;
};

// Run bounds, a register each.
struct Bounds8 {
    __m256 xLo, xHi, yLo, yHi;
    explicit Bounds8(const warpkernels::RunBounds& b)
        : xLo(_mm256_set1_ps(b.xLo)),
          xHi(_mm256_set1_ps(b.xHi)),
          yLo(_mm256_set1_ps(b.yLo)),
          yHi(_mm256_set1_ps(b.yHi)) {}
};

// The taps of the group starting at i, and in `inside` how many of its leading pixels (at
// most the run's rest) lie within the bounds; with none, no tap is read.
__attribute__((always_inline)) inline BilinearTaps FetchRgba8(const Run& run, int32_t i, const Bounds8& b,
                                                              int32_t& inside) {
    if ((i & kGroup) == 0) Prefetch(run, i, 0, 2, 4);  // a group reads half a line of a row
    __m256 x, y;
    LoadGroup(run, i, x, y);
    BilinearTaps t{};
    // A NaN fails every compare, as in the run end function.
    const __m256 in =
        _mm256_and_ps(_mm256_and_ps(_mm256_cmp_ps(b.xLo, x, _CMP_LE_OQ), _mm256_cmp_ps(x, b.xHi, _CMP_LT_OQ)),
                      _mm256_and_ps(_mm256_cmp_ps(b.yLo, y, _CMP_LE_OQ), _mm256_cmp_ps(y, b.yHi, _CMP_LT_OQ)));
    const int32_t n = Min(kGroup, run.count - i);
    if (const unsigned outside = ~unsigned(_mm256_movemask_ps(in)) & ((1u << n) - 1)) {
        inside = __builtin_ctz(outside);
        if (inside == 0) return t;
        // The lanes outside read the first lane's taps; they are never stored.
        const __m256i first = _mm256_setzero_si256();
        x = _mm256_blendv_ps(_mm256_permutevar8x32_ps(x, first), x, in);
        y = _mm256_blendv_ps(_mm256_permutevar8x32_ps(y, first), y, in);
    } else {
        inside = n;
    }
    const __m256i ix = _mm256_cvttps_epi32(x), iy = _mm256_cvttps_epi32(y);
    t.tx = Fraction(x, ix);
    t.ty = Fraction(y, iy);
    // Mostly the eight pixels read one source row pair, within nine pixels of the first
    // one's left tap: two loads per row, and each lane picks its taps out of them. One test:
    // every lane's column offset within 0 .. 7, and its row offset 0.
    const int32_t left = _mm256_cvtsi256_si32(ix), top = _mm256_cvtsi256_si32(iy);
    const __m256i along = _mm256_sub_epi32(ix, _mm256_set1_epi32(left));
    const __m256i down = _mm256_sub_epi32(iy, _mm256_set1_epi32(top));
    if (_mm256_testz_si256(_mm256_or_si256(along, _mm256_slli_epi32(down, 3)), _mm256_set1_epi32(~7)) &&
        left + 8 < run.sourceWidth) {
        const unsigned char* p = run.source + int64_t(top) * run.sourceRowStep + int64_t(left) * 4;
        auto load = [](const unsigned char* q) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q)); };
        t.p00 = _mm256_permutevar8x32_epi32(load(p), along);
        t.p01 = _mm256_permutevar8x32_epi32(load(p + 4), along);
        t.p10 = _mm256_permutevar8x32_epi32(load(p + run.sourceRowStep), along);
        t.p11 = _mm256_permutevar8x32_epi32(load(p + run.sourceRowStep + 4), along);
    } else {
        alignas(32) int32_t offsets[kGroup];
        _mm256_store_si256(reinterpret_cast<__m256i*>(offsets),
                           _mm256_add_epi32(_mm256_mullo_epi32(iy, _mm256_set1_epi32(int32_t(run.sourceRowStep))),
                                            _mm256_slli_epi32(ix, 2)));
        GatherPairs(run.source, offsets, t.p00, t.p01);
        GatherPairs(run.source + run.sourceRowStep, offsets, t.p10, t.p11);
        const __m256i order = GatherOrder();
        t.p00 = _mm256_permutevar8x32_epi32(t.p00, order);
        t.p01 = _mm256_permutevar8x32_epi32(t.p01, order);
        t.p10 = _mm256_permutevar8x32_epi32(t.p10, order);
        t.p11 = _mm256_permutevar8x32_epi32(t.p11, order);
    }
    return t;
}

// Warps the run's pixels from the first on while their positions lie in b, and returns how
// many it warped: the run end is found group by group as the taps are fetched.
template <Clamp8 C>
int32_t BilinearRunRgba8(const Run& shared, const warpkernels::RunBounds& bounds) {
    // A copy the stores cannot alias, so the run's fields stay in registers.
    const Run run = shared;
    const Bounds8 b(bounds);
    const __m256 colourLimit = _mm256_set1_ps(run.colourLimit), alphaLimit = _mm256_set1_ps(run.alphaLimit);
    auto sum = [&](const BilinearTaps& t) __attribute__((always_inline)) {
        const BilinearWeights w = WeightsOf<true>(t.tx, t.ty);
        return w.renormalised ? BilinearRgba8<C, true>(w, t.p00, t.p01, t.p10, t.p11, colourLimit, alphaLimit)
                              : BilinearRgba8<C, false>(w, t.p00, t.p01, t.p10, t.p11, colourLimit, alphaLimit);
    };
    // As StoreGroups, with each group's taps fetched while the group before is summed.
    const auto address = reinterpret_cast<uintptr_t>(run.out);
    const bool stream = run.stream && (address & 3) == 0 && run.count >= 2 * kGroup;
    int32_t i = 0, inside = 0;
    if (stream && (address & 31) != 0) {
        const int32_t head = int32_t(32 - (address & 31)) / 4;
        const BilinearTaps t = FetchRgba8(run, 0, b, inside);
        if (inside == 0) return 0;
        StoreGroup(run.out, sum(t), Min(head, inside), false);
        if (inside < head) return inside;
        i = head;
    }
    BilinearTaps next = FetchRgba8(run, i, b, inside);
    for (; i < run.count; i += kGroup) {
        const BilinearTaps now = next;
        const int32_t n = inside;
        unsigned char* out = run.out + std::size_t(i) * 4;
        if (n < Min(kGroup, run.count - i)) {
            if (n > 0) StoreGroup(out, sum(now), n, false);
            return i + n;
        }
        if (i + kGroup < run.count) next = FetchRgba8(run, i + kGroup, b, inside);
        StoreGroup(out, sum(now), n, stream);
    }
    return run.count;
}

int32_t BilinearRunRgba8OrPairs(const Run& run, const warpkernels::RunBounds& b);

// A run already known to lie inside: bounds that every finite position passes.
void BilinearRunRgba8OrPairs(const Run& run) {
    constexpr float inf = __builtin_inff();
    BilinearRunRgba8OrPairs(run, warpkernels::RunBounds{-inf, inf, -inf, inf});
}

// --- two pixels to a register ---

// One pixel of each of two pixels as floats, [a | b]. RGB reads one component past the
// pixel; the run leaves a spare pixel there, and the lane is never stored.
template <class T>
inline __m256 LoadPair(const unsigned char* a, const unsigned char* b) {
    if constexpr (std::is_same_v<T, uint8_t>) {
        int32_t ia, ib;
        std::memcpy(&ia, a, 4);
        std::memcpy(&ib, b, 4);
        const __m128i bytes = _mm_unpacklo_epi32(_mm_cvtsi32_si128(ia), _mm_cvtsi32_si128(ib));
        return _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(bytes));
    } else if constexpr (std::is_same_v<T, uint16_t>) {
        const __m128i words = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(a)),
                                                 _mm_loadl_epi64(reinterpret_cast<const __m128i*>(b)));
        return _mm256_cvtepi32_ps(_mm256_cvtepu16_epi32(words));
    } else {
        return _mm256_set_m128(_mm_loadu_ps(reinterpret_cast<const float*>(b)),
                               _mm_loadu_ps(reinterpret_cast<const float*>(a)));
    }
}

// The pixel at p and its right neighbour, [p | p + 1]; whole-register loads for 16-bit and
// float RGBA. (8-bit RGBA comes here only for sources too large for 32-bit offsets.)
template <class T, int N>
inline __m256 LoadNeighbours(const unsigned char* p) {
    constexpr int spb = N * int(sizeof(T));
    if constexpr (N == 4 && std::is_same_v<T, uint16_t>) {
        return _mm256_cvtepi32_ps(_mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))));
    } else if constexpr (N == 4 && std::is_same_v<T, float>) {
        return _mm256_loadu_ps(reinterpret_cast<const float*>(p));
    } else {
        return LoadPair<T>(p, p + spb);
    }
}

template <class T, int N>
inline void StoreOne(unsigned char* out, __m128 v) {
    if constexpr (std::is_same_v<T, float>) {
        float f[4];
        _mm_storeu_ps(f, v);
        std::memcpy(out, f, N * sizeof(float));
    } else {
        // Low 8 or 16 bits of each truncated integer, as the scalar store keeps them.
        const __m128i i = _mm_castps_si128(v);
        const __m128i pick = std::is_same_v<T, uint8_t>
                                 ? _mm_setr_epi8(0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1)
                                 : _mm_setr_epi8(0, 1, 4, 5, 8, 9, 12, 13, -1, -1, -1, -1, -1, -1, -1, -1);
        const __m128i packed = _mm_shuffle_epi8(i, pick);
        unsigned char bytes[16];
        _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes), packed);
        std::memcpy(out, bytes, N * sizeof(T));
    }
}

// Whether a run of 16-bit or float RGBA pixels stores around the cache: asked for, and its
// output 16-byte aligned, so that every pair (and every float pixel) is a whole aligned store.
template <class T, int N>
inline bool StreamsPairs(const Run& run) {
    if constexpr (N == 4 && !std::is_same_v<T, uint8_t>)
        return run.stream && (reinterpret_cast<uintptr_t>(run.out) & 15) == 0;
    else
        return false;
}

// Clamp and store the two pixels of v, at a and at the next pixel; the second only when wanted.
// Streamed (StreamsPairs) stores go around the cache; the band's loop fences them.
template <class T, int N>
inline void StorePair(unsigned char* a, __m256 v, __m256 limit, bool second, bool stream) {
    constexpr int spb = N * int(sizeof(T));
    if constexpr (std::is_same_v<T, float>) {
        v = _mm256_min_ps(limit, v);
        if constexpr (N == 4)
            if (stream) {
                _mm_stream_ps(reinterpret_cast<float*>(a), _mm256_castps256_ps128(v));
                if (second) _mm_stream_ps(reinterpret_cast<float*>(a + 16), _mm256_extractf128_ps(v, 1));
                return;
            }
        if (N == 4 && second) {
            _mm256_storeu_ps(reinterpret_cast<float*>(a), v);
            return;
        }
    } else {
        v = _mm256_castsi256_ps(ClampRound(v, limit));
        if constexpr (N == 4 && std::is_same_v<T, uint16_t>)
            if (stream) {
                // The low 16 bits of each lane, as StoreOne keeps them.
                const __m256i pick = _mm256_setr_epi8(0, 1, 4, 5, 8, 9, 12, 13, -1, -1, -1, -1, -1, -1, -1, -1, 0, 1, 4,
                                                      5, 8, 9, 12, 13, -1, -1, -1, -1, -1, -1, -1, -1);
                const __m256i packed = _mm256_shuffle_epi8(_mm256_castps_si256(v), pick);
                const __m128i lo = _mm256_castsi256_si128(packed);
                if (second)
                    _mm_stream_si128(reinterpret_cast<__m128i*>(a),
                                     _mm_unpacklo_epi64(lo, _mm256_extracti128_si256(packed, 1)));
                else
                    _mm_stream_si64(reinterpret_cast<long long*>(a), _mm_cvtsi128_si64(lo));
                return;
            }
    }
    StoreOne<T, N>(a, _mm256_castps256_ps128(v));
    if (second) StoreOne<T, N>(a + spb, _mm256_extractf128_ps(v, 1));
}

template <int N>
inline __m256 Limits(const Run& run) {
    const float c = run.colourLimit, a = N == 4 ? run.alphaLimit : run.colourLimit;
    return _mm256_setr_ps(c, c, c, a, c, c, c, a);
}

// [wa | wb] from two broadcast loads: the blend keeps the shuffle port free for the pixels.
inline __m256 Weights(const float* wa, const float* wb) {
    return _mm256_blend_ps(_mm256_broadcast_ss(wa), _mm256_broadcast_ss(wb), 0xF0);
}

template <class T, int N>
void BilinearRunPairs(const Run& run) {
    constexpr int spb = N * int(sizeof(T));
    const __m256 limit = Limits<N>(run);
    const int64_t step = run.sourceRowStep;
    const bool stream = StreamsPairs<T, N>(run);
    alignas(32) float w00[kGroup], w01[kGroup], w10[kGroup], w11[kGroup], scale[kGroup];
    alignas(32) int32_t ix[kGroup], iy[kGroup];
    for (int32_t i0 = 0; i0 < run.count; i0 += kGroup) {
        Prefetch(run, i0, 0, 2, spb);
        __m256 x, y;
        LoadGroup(run, i0, x, y);
        const __m256i fx = _mm256_cvttps_epi32(x), fy = _mm256_cvttps_epi32(y);
        const BilinearWeights w = WeightsOf(Fraction(x, fx), Fraction(y, fy));
        _mm256_store_si256(reinterpret_cast<__m256i*>(ix), fx);
        _mm256_store_si256(reinterpret_cast<__m256i*>(iy), fy);
        _mm256_store_ps(w00, w.w00);
        _mm256_store_ps(w01, w.w01);
        _mm256_store_ps(w10, w.w10);
        _mm256_store_ps(w11, w.w11);
        _mm256_store_ps(scale, w.scale);
        const int32_t n = Min(kGroup, run.count - i0);
        for (int k = 0; k < n; k += 2) {
            const bool second = k + 1 < n;
            const int kb = second ? k + 1 : k;
            const unsigned char* a = run.source + int64_t(iy[k]) * step + int64_t(ix[k]) * spb;
            const unsigned char* b = run.source + int64_t(iy[kb]) * step + int64_t(ix[kb]) * spb;
            // Per pixel [w00 p00 | w01 p01] and [w10 p10 | w11 p11], then regrouped tap by tap
            // as [pixel a | pixel b] for the sum in the baseline's order.
            const __m256 ta = _mm256_mul_ps(Weights(w00 + k, w01 + k), LoadNeighbours<T, N>(a));
            const __m256 tb = _mm256_mul_ps(Weights(w00 + kb, w01 + kb), LoadNeighbours<T, N>(b));
            const __m256 ua = _mm256_mul_ps(Weights(w10 + k, w11 + k), LoadNeighbours<T, N>(a + step));
            const __m256 ub = _mm256_mul_ps(Weights(w10 + kb, w11 + kb), LoadNeighbours<T, N>(b + step));
            __m256 acc = _mm256_permute2f128_ps(ta, tb, 0x20);
            // 0 + (-0) is +0: a float source's products may be -0.
            if constexpr (std::is_same_v<T, float>) acc = _mm256_add_ps(_mm256_setzero_ps(), acc);
            acc = _mm256_add_ps(acc, _mm256_permute2f128_ps(ta, tb, 0x31));
            acc = _mm256_add_ps(acc, _mm256_permute2f128_ps(ua, ub, 0x20));
            acc = _mm256_add_ps(acc, _mm256_permute2f128_ps(ua, ub, 0x31));
            acc = _mm256_mul_ps(acc, Weights(scale + k, scale + kb));
            StorePair<T, N>(run.out + std::size_t(i0 + k) * spb, acc, limit, second, stream);
        }
    }
}

// --- table filters, two pixels to a register ---

struct TapPixel {
    const unsigned char* row;  // top-left tap
    const float* weights;
    float scale;
};

template <int Kind>
inline TapPixel TapSetup(const Run& run, int32_t i, int spb) {
    using G = Taps<Kind>;
    const float x = run.x[i], y = run.y[i];
    const int32_t ix = int32_t(x), iy = int32_t(y);  // x, y >= 0 in a run
    // 64 times the exact fraction is exact too.
    const int32_t px = Min(int32_t(float(kKernelPhases) * (x - float(ix))), kKernelPhases - 1);
    const int32_t py = Min(int32_t(float(kKernelPhases) * (y - float(iy))), kKernelPhases - 1);
    const int32_t phase = py * kKernelPhases + px;
    return {run.source + int64_t(iy - G::offset) * run.sourceRowStep + int64_t(ix - G::offset) * spb,
            run.table + std::size_t(phase) * G::stride, run.phaseScale[phase]};
}

inline __m256 Pair(float a, float b) { return _mm256_set_m128(_mm_set1_ps(b), _mm_set1_ps(a)); }

// Four floats from each of a and b, [a | b].
inline __m256 Lanes(const float* a, const float* b) {
    return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(a)), _mm_loadu_ps(b), 1);
}

// Weight k of each half, spread over the half: [wa[k] x 4 | wb[k] x 4].
template <int K>
inline __m256 Spread(__m256 w) {
    return _mm256_permute_ps(w, K * 0x55);
}

// The weights of one tap row of a pair, four taps to a register: a phase's rows lie inside
// its stride (36 weights and 4 zeros for six taps), so the last row's second load stays in it.
template <int Kind>
struct RowWeights {
    __m256 w[(Taps<Kind>::n + 3) / 4];
    RowWeights(const float* wa, const float* wb) {
        for (int q = 0; q < (Taps<Kind>::n + 3) / 4; ++q) w[q] = Lanes(wa + 4 * q, wb + 4 * q);
    }
    template <int C>
    __m256 At() const {
        return Spread<C % 4>(w[C / 4]);
    }
};

// The taps of one row of a pair of 8-bit RGBA pixels as bytes, four taps to a register
// ([a | b] in the 128-bit halves); loads read the row's taps and nothing past them.
template <int Kind>
struct RowBytes {
    __m256i v[(Taps<Kind>::n + 3) / 4];
    RowBytes(const unsigned char* a, const unsigned char* b) {
        v[0] = _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a))),
                                       _mm_loadu_si128(reinterpret_cast<const __m128i*>(b)), 1);
        if constexpr (Taps<Kind>::n == 6)
            v[1] = _mm256_inserti128_si256(
                _mm256_castsi128_si256(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(a + 16))),
                _mm_loadl_epi64(reinterpret_cast<const __m128i*>(b + 16)), 1);
    }
    // Tap C of both pixels as floats, [a | b], as LoadPair gives it.
    template <int C>
    __m256 At() const {
        constexpr int k = 4 * (C % 4);
        const __m256i spread = _mm256_setr_epi8(k, -1, -1, -1, k + 1, -1, -1, -1, k + 2, -1, -1, -1, k + 3, -1, -1, -1,
                                                k, -1, -1, -1, k + 1, -1, -1, -1, k + 2, -1, -1, -1, k + 3, -1, -1, -1);
        return _mm256_cvtepi32_ps(_mm256_shuffle_epi8(v[C / 4], spread));
    }
};

template <class T>
inline __m256 AddTap(__m256 acc, __m256 w, __m256 pixels) {
    __m256 prod = _mm256_mul_ps(w, pixels);
    // The baseline skips zero weights of a float source (0 x inf would be NaN); a skipped tap
    // and a +0 added leave the sum alike.
    if constexpr (std::is_same_v<T, float>)
        prod = _mm256_andnot_ps(_mm256_cmp_ps(w, _mm256_setzero_ps(), _CMP_EQ_OQ), prod);
    return _mm256_add_ps(acc, prod);
}

constexpr int kPairs = 4;  // pairs of pixels in flight, each with its own accumulator

// Taps C .. n - 1 of one row, tap by tap, pair by pair.
template <class T, int N, int Kind, int C>
__attribute__((always_inline)) inline void RowTaps(__m256 (&acc)[kPairs], const RowWeights<Kind> (&w)[kPairs],
                                                   const unsigned char* const (&a)[kPairs],
                                                   const unsigned char* const (&b)[kPairs]) {
    if constexpr (C < Taps<Kind>::n) {
        constexpr int spb = N * int(sizeof(T));
#pragma GCC unroll 4
        for (int g = 0; g < kPairs; ++g)
            acc[g] = AddTap<T>(acc[g], w[g].template At<C>(), LoadPair<T>(a[g] + C * spb, b[g] + C * spb));
        RowTaps<T, N, Kind, C + 1>(acc, w, a, b);
    }
}

// 8-bit RGBA: each row's taps loaded whole and spread in the register.
template <int Kind, int C>
__attribute__((always_inline)) inline void RowTapsRgba8(__m256 (&acc)[kPairs], const RowWeights<Kind> (&w)[kPairs],
                                                        const RowBytes<Kind> (&p)[kPairs]) {
    if constexpr (C < Taps<Kind>::n) {
#pragma GCC unroll 4
        for (int g = 0; g < kPairs; ++g) acc[g] = AddTap<uint8_t>(acc[g], w[g].template At<C>(), p[g].template At<C>());
        RowTapsRgba8<Kind, C + 1>(acc, w, p);
    }
}

template <class T, int N, int Kind>
void TableRun(const Run& run) {
    using G = Taps<Kind>;
    constexpr int spb = N * int(sizeof(T));
    const __m256 limit = Limits<N>(run);
    const bool stream = StreamsPairs<T, N>(run);
    for (int32_t i0 = 0; i0 < run.count; i0 += 2 * kPairs) {
        Prefetch(run, i0, -G::offset, G::n, spb);
        TapPixel p[2 * kPairs];
        for (int k = 0; k < 2 * kPairs; ++k) p[k] = TapSetup<Kind>(run, Min(i0 + k, run.count - 1), spb);
        // Each pair's sums form one chain of adds in the baseline's order; several pairs in
        // flight keep the adder busy.
        __m256 acc[kPairs];
        for (int g = 0; g < kPairs; ++g) acc[g] = _mm256_setzero_ps();
            // Rows stay a loop: unrolled whole, the scheduler hoists every load and spills.
#pragma GCC unroll 1
        for (int r = 0; r < G::n; ++r) {
            const int64_t down = int64_t(r) * run.sourceRowStep;
            const unsigned char* a[kPairs];
            const unsigned char* b[kPairs];
            for (int g = 0; g < kPairs; ++g) {
                a[g] = p[2 * g].row + down;
                b[g] = p[2 * g + 1].row + down;
            }
            const RowWeights<Kind> w[kPairs] = {{p[0].weights + r * G::n, p[1].weights + r * G::n},
                                                {p[2].weights + r * G::n, p[3].weights + r * G::n},
                                                {p[4].weights + r * G::n, p[5].weights + r * G::n},
                                                {p[6].weights + r * G::n, p[7].weights + r * G::n}};
            if constexpr (std::is_same_v<T, uint8_t> && N == 4) {
                const RowBytes<Kind> bytes[kPairs] = {{a[0], b[0]}, {a[1], b[1]}, {a[2], b[2]}, {a[3], b[3]}};
                RowTapsRgba8<Kind, 0>(acc, w, bytes);
            } else {
                RowTaps<T, N, Kind, 0>(acc, w, a, b);
            }
        }
        for (int g = 0; g < kPairs; ++g) {
            const int32_t ia = i0 + 2 * g, ib = ia + 1;
            if (ia >= run.count) break;
            const __m256 v = _mm256_mul_ps(acc[g], Pair(p[2 * g].scale, p[2 * g + 1].scale));
            StorePair<T, N>(run.out + std::size_t(ia) * spb, v, limit, ib < run.count, stream);
        }
    }
}

// --- nearest ---

// Halves away from zero, for x > -0.5: the floor, plus one from a fraction of a half up. In
// (-0.5, 0) the truncation is 0 and the negative fraction adds nothing.
inline __m256i Nearest(__m256 v) {
    const __m256i i = _mm256_cvttps_epi32(v);
    const __m256 up = _mm256_cmp_ps(Fraction(v, i), _mm256_set1_ps(0.5f), _CMP_GE_OQ);
    return _mm256_sub_epi32(i, _mm256_castps_si256(up));
}

// 8-bit RGBA whose limits cover the type: whole pixels copied.
void NearestRunRgba8(const Run& run) {
    const __m256i step = _mm256_set1_epi32(int32_t(run.sourceRowStep));
    StoreGroups(
        run, [&](int32_t i) __attribute__((always_inline)) {
            Prefetch(run, i, 0, 2, 4);
            __m256 x, y;
            LoadGroup(run, i, x, y);
            alignas(32) int32_t offsets[kGroup];
            _mm256_store_si256(
                reinterpret_cast<__m256i*>(offsets),
                _mm256_add_epi32(_mm256_mullo_epi32(Nearest(y), step), _mm256_slli_epi32(Nearest(x), 2)));
            int32_t p[kGroup];
            for (int k = 0; k < kGroup; ++k) std::memcpy(p + k, run.source + offsets[k], 4);
            return _mm256_setr_epi32(p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7]);
        });
}

void NearestRunRgba8OrBaseline(const Run& run) {
    if (run.offsets32 && run.colourLimit >= kTypeMax<uint8_t> && run.alphaLimit >= kTypeMax<uint8_t>)
        NearestRunRgba8(run);
    else
        warpkernels::BaselineRunKernels().kernel[0][1][warpkernels::kNearest](run);
}

// Float RGBA: whole pixels, limited from above.
void NearestRunRgbaFloat(const Run& run) {
    const __m128 limit = _mm_setr_ps(run.colourLimit, run.colourLimit, run.colourLimit, run.alphaLimit);
    const bool stream = StreamsPairs<float, 4>(run);
    alignas(32) int32_t ix[kGroup], iy[kGroup];
    for (int32_t i0 = 0; i0 < run.count; i0 += kGroup) {
        Prefetch(run, i0, 0, 2, 16);
        __m256 x, y;
        LoadGroup(run, i0, x, y);
        _mm256_store_si256(reinterpret_cast<__m256i*>(ix), Nearest(x));
        _mm256_store_si256(reinterpret_cast<__m256i*>(iy), Nearest(y));
        const int32_t n = Min(kGroup, run.count - i0);
        for (int k = 0; k < n; ++k) {
            const auto* p =
                reinterpret_cast<const float*>(run.source + int64_t(iy[k]) * run.sourceRowStep + int64_t(ix[k]) * 16);
            float* out = reinterpret_cast<float*>(run.out + std::size_t(i0 + k) * 16);
            const __m128 v = _mm_min_ps(limit, _mm_loadu_ps(p));
            if (stream)
                _mm_stream_ps(out, v);
            else
                _mm_storeu_ps(out, v);
        }
    }
}

template <class T, int N>
void FillKinds(warpkernels::RunKernel (&k)[warpkernels::kRunKinds]) {
    k[warpkernels::kBilinear] = BilinearRunPairs<T, N>;
    k[warpkernels::kFourTaps] = TableRun<T, N, 1>;
    k[warpkernels::kSixTaps] = TableRun<T, N, 2>;
}

}  // namespace

namespace warpkernels {

namespace {

// Eight positions to a compare; a NaN fails every compare, as in the baseline's scan.
int32_t RunEndAvx2(const float* x, const float* y, int32_t i, int32_t n, const warpkernels::RunBounds& b) {
    const __m256 xLo = _mm256_set1_ps(b.xLo), xHi = _mm256_set1_ps(b.xHi);
    const __m256 yLo = _mm256_set1_ps(b.yLo), yHi = _mm256_set1_ps(b.yHi);
    for (; i + kGroup <= n; i += kGroup) {
        const __m256 vx = _mm256_loadu_ps(x + i), vy = _mm256_loadu_ps(y + i);
        const __m256 in =
            _mm256_and_ps(_mm256_and_ps(_mm256_cmp_ps(xLo, vx, _CMP_LE_OQ), _mm256_cmp_ps(vx, xHi, _CMP_LT_OQ)),
                          _mm256_and_ps(_mm256_cmp_ps(yLo, vy, _CMP_LE_OQ), _mm256_cmp_ps(vy, yHi, _CMP_LT_OQ)));
        const int mask = _mm256_movemask_ps(in);
        if (mask != 0xFF) return i + __builtin_ctz(unsigned(~mask));
    }
    while (i < n && b.xLo <= x[i] && x[i] < b.xHi && b.yLo <= y[i] && y[i] < b.yHi) ++i;
    return i;
}

}  // namespace

}  // namespace warpkernels

namespace {

int32_t BilinearRunRgba8OrPairs(const Run& run, const warpkernels::RunBounds& b) {
    const auto within = [](float limit) { return limit >= 0.0f && limit <= kTypeMax<uint8_t>; };
    if (!run.offsets32) {
        Run inside = run;
        inside.count = warpkernels::RunEndAvx2(run.x, run.y, 0, run.count, b);
        if (inside.count > 0) BilinearRunPairs<uint8_t, 4>(inside);
        return inside.count;
    }
    if (run.colourLimit == kTypeMax<uint8_t> && run.alphaLimit == kTypeMax<uint8_t>)
        return BilinearRunRgba8<Clamp8::kFull>(run, b);
    if (within(run.colourLimit) && within(run.alphaLimit)) return BilinearRunRgba8<Clamp8::kLimited>(run, b);
    return BilinearRunRgba8<Clamp8::kWide>(run, b);
}

}  // namespace

namespace warpkernels {

const RunKernels& Avx2RunKernels() {
    static const RunKernels kernels = [] {
        RunKernels k;
        FillKinds<uint8_t, 3>(k.kernel[0][0]);
        FillKinds<uint8_t, 4>(k.kernel[0][1]);
        FillKinds<uint16_t, 3>(k.kernel[1][0]);
        FillKinds<uint16_t, 4>(k.kernel[1][1]);
        FillKinds<float, 3>(k.kernel[2][0]);
        FillKinds<float, 4>(k.kernel[2][1]);
        k.kernel[0][1][kBilinear] = BilinearRunRgba8OrPairs;
        k.bounded[0][1][kBilinear] = BilinearRunRgba8OrPairs;
        k.kernel[0][1][kNearest] = NearestRunRgba8OrBaseline;
        k.kernel[2][1][kNearest] = NearestRunRgbaFloat;
        k.runEnd = RunEndAvx2;
        return k;
    }();
    return kernels;
}

}  // namespace warpkernels
