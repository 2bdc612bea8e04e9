// AVX kernels of the lane vectors. Everything here is local to this file (no shared
// inline code), so nothing compiled with -mavx can be picked up by other callers.
#include <immintrin.h>

#include "image/fvec64.h"

namespace {

// For float vectors the offset counts elements, so it is added to storage directly. The result
// must be 32-byte aligned, because the kernels below go through the aligned load and store
// helpers.
inline float* D(FVec64& v) { return v.storage + v.offset; }
inline const float* D(const FVec64& v) { return v.storage + v.offset; }
// For double vectors the offset counts bytes, hence the division by 8: an offset of 32 moves the
// start by 4 doubles. Mixing this up with the float version, which counts elements, would address
// the wrong lanes.
inline double* D(DVec64& v) { return v.storage + v.offset / 8; }
inline const double* D(const DVec64& v) { return v.storage + v.offset / 8; }

inline int Min2(int a, int b) { return b < a ? b : a; }
inline int Min3(int a, int b, int c) { return Min2(Min2(a, b), c); }

// These modes are encoded in the rounding instruction itself, so they override the thread's
// rounding mode. The NO_EXC flag keeps the inexact exception from being raised.
constexpr int kNearest = _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC;
constexpr int kFloor = _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC;
constexpr int kCeil = _MM_FROUND_TO_POS_INF | _MM_FROUND_NO_EXC;
constexpr int kToZero = _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC;

// Aligned access: the address must be a multiple of 32 bytes or the instruction faults. It is
// meant for vector storage reached through D(); caller arrays go through the unaligned loadu and
// storeu forms instead.
inline __m256 Ld(const float* p) { return _mm256_load_ps(p); }
inline void St(float* p, __m256 v) { _mm256_store_ps(p, v); }
inline __m256d Ld(const double* p) { return _mm256_load_pd(p); }
inline void St(double* p, __m256d v) { _mm256_store_pd(p, v); }

// Nearest integer, ties to even, whatever the rounding mode of the thread.
inline __m256i RoundToInt(__m256 v) { return _mm256_cvttps_epi32(_mm256_round_ps(v, kNearest)); }
// Once the value is integral, the truncating conversion has nothing left to cut off, so 2.5 gives
// 2 and 3.5 gives 4. NaN and values outside the int32 range give INT32_MIN, as in the 8-lane form.
inline __m128i RoundToInt(__m128 v) { return _mm_cvttps_epi32(_mm_round_ps(v, kNearest)); }
// Scalar twin for loop tails. It uses the same two instructions in their single-lane form, so a
// tail lane gets exactly the value it would get in a full register.
inline int32_t RoundToInt(float v) {
    const __m128 s = _mm_set_ss(v);
    return _mm_cvttss_si32(_mm_round_ss(s, s, kNearest));
}
// Truncation with the vector instruction's result for NaN and out-of-range values.
inline int32_t TruncToInt(float v) { return _mm_cvttss_si32(_mm_set_ss(v)); }

// Replaces lanes equal to zero with 1, so a later division yields the numerator itself instead of
// infinity or NaN. Both +0 and -0 compare equal to zero and become +1. NaN fails the ordered
// compare and passes through unchanged.
inline __m256 SafeDivisor(__m256 x) {
    const __m256 zero = _mm256_setzero_ps();
    return _mm256_blendv_ps(x, _mm256_set1_ps(1.0f), _mm256_cmp_ps(x, zero, _CMP_EQ_OQ));
}
inline __m256d SafeDivisor(__m256d x) {
    const __m256d zero = _mm256_setzero_pd();
    return _mm256_blendv_pd(x, _mm256_set1_pd(1.0), _mm256_cmp_pd(x, zero, _CMP_EQ_OQ));
}

// Whole 16-lane float steps over n lanes; every step loads all its inputs before it
// stores, so the output may be one of the inputs.
template <class Op>
void Steps1(float* o, const float* x, int n, Op op) {
    // The count is rounded up to whole steps: n = 20 runs i = 0 and i = 16 and so reads and writes
    // 32 lanes. Storage must have room up to the next multiple of 16, and lanes past the count
    // receive meaningless results. A count of zero does nothing.
    for (int i = 0; i < n; i += 16) {
        const __m256 x0 = Ld(x + i), x1 = Ld(x + i + 8);
        St(o + i, op(x0));
        St(o + i + 8, op(x1));
    }
}

// Two-input form of Steps1 with the same rounding up to 16 lanes, so both inputs must be readable
// that far, whatever their own counts are.
template <class Op>
void Steps2(float* o, const float* a, const float* b, int n, Op op) {
    for (int i = 0; i < n; i += 16) {
        const __m256 a0 = Ld(a + i), a1 = Ld(a + i + 8);
        const __m256 b0 = Ld(b + i), b1 = Ld(b + i + 8);
        St(o + i, op(a0, b0));
        St(o + i + 8, op(a1, b1));
    }
}

// Three-input form. The read-modify-write kernels pass their output as the first input as well,
// which works because the old lanes are loaded before the stores of that step.
template <class Op>
void Steps3(float* o, const float* a, const float* b, const float* c, int n, Op op) {
    for (int i = 0; i < n; i += 16) {
        const __m256 a0 = Ld(a + i), a1 = Ld(a + i + 8);
        const __m256 b0 = Ld(b + i), b1 = Ld(b + i + 8);
        const __m256 c0 = Ld(c + i), c1 = Ld(c + i + 8);
        St(o + i, op(a0, b0, c0));
        St(o + i + 8, op(a1, b1, c1));
    }
}

// Whole 8-lane double steps (two registers).
template <class Op>
void DSteps1(double* o, const double* x, int n, Op op) {
    // A step covers 8 doubles in two registers of 4, so n = 10 touches 16 lanes. Double storage
    // therefore needs room up to a multiple of 8, not 16.
    for (int i = 0; i < n; i += 8) {
        const __m256d x0 = Ld(x + i), x1 = Ld(x + i + 4);
        St(o + i, op(x0));
        St(o + i + 4, op(x1));
    }
}

template <class Op>
void DSteps2(double* o, const double* a, const double* b, int n, Op op) {
    for (int i = 0; i < n; i += 8) {
        const __m256d a0 = Ld(a + i), a1 = Ld(a + i + 4);
        const __m256d b0 = Ld(b + i), b1 = Ld(b + i + 4);
        St(o + i, op(a0, b0));
        St(o + i + 4, op(a1, b1));
    }
}

// Used with a mask as both output and first input in AndInRange2, and with three separate inputs
// in LinComb3.
template <class Op>
void DSteps3(double* o, const double* a, const double* b, const double* c, int n, Op op) {
    for (int i = 0; i < n; i += 8) {
        const __m256d a0 = Ld(a + i), a1 = Ld(a + i + 4);
        const __m256d b0 = Ld(b + i), b1 = Ld(b + i + 4);
        const __m256d c0 = Ld(c + i), c1 = Ld(c + i + 4);
        St(o + i, op(a0, b0, c0));
        St(o + i + 4, op(a1, b1, c1));
    }
}

// Two-vector float kernel with the output count set to the smaller count.
template <class Op>
void Binary(FVec64& out, const FVec64& a, const FVec64& b, Op op) {
    // The smaller count is taken before out.count is written, since out may be the same object as
    // a or b. With counts 40 and 25 the result has 25 lanes, computed in two steps of 16.
    const int n = Min2(a.count, b.count);
    out.count = n;
    Steps2(D(out), D(a), D(b), n, op);
}

template <class Op>
void Ternary(FVec64& out, const FVec64& a, const FVec64& b, const FVec64& c, Op op) {
    // As in Binary, the counts are read before out.count changes, so out may be any of the three
    // inputs.
    const int n = Min3(a.count, b.count, c.count);
    out.count = n;
    Steps3(D(out), D(a), D(b), D(c), n, op);
}

// The output takes over the count of x, whatever count it had before. Calling it with out and x
// the same object is fine.
template <class Op>
void Unary(FVec64& out, const FVec64& x, Op op) {
    const int n = x.count;
    out.count = n;
    Steps1(D(out), D(x), n, op);
}

// Init(out), the smaller count, steps over a's count.
template <class Op>
void BinaryNew(const FVec64& a, FVec64& out, const FVec64& b, Op op) {
    // Both counts are saved before Init runs on out, so nothing that Init does to out can affect
    // them.
    const int na = a.count, nb = b.count;
    FVec64::Init(out);
    // The count is set after Init, so that this value is the one that stays.
    out.count = Min2(na, nb);
    // The loop length comes from a and not from the new count. With counts 40 and 10 the output
    // count is 10, yet three steps read 48 lanes of both inputs and write 48, so b's storage must
    // be readable that far.
    Steps2(D(out), D(a), D(b), na, op);
}

template <class Op>
void UnaryNew(const FVec64& x, FVec64& out, Op op) {
    const int n = x.count;
    FVec64::Init(out);
    out.count = n;
    Steps1(D(out), D(x), n, op);
}

// Shrinks x to the smaller count. If y is shorter, the lanes of x past the last step keep their
// old values but no longer belong to the vector.
template <class Op>
void BinaryInPlace(FVec64& x, const FVec64& y, Op op) {
    const int n = Min2(x.count, y.count);
    x.count = n;
    Steps2(D(x), D(x), D(y), n, op);
}

// The count of x stays as it is, and x serves as input and output of the same steps.
template <class Op>
void UnaryInPlace(FVec64& x, Op op) {
    Steps1(D(x), D(x), x.count, op);
}

// Double version of Binary: the same count rule, but whole steps of 8 lanes.
template <class Op>
void DBinary(DVec64& out, const DVec64& a, const DVec64& b, Op op) {
    const int n = Min2(a.count, b.count);
    out.count = n;
    DSteps2(D(out), D(a), D(b), n, op);
}

template <class Op>
void DUnary(DVec64& out, const DVec64& x, Op op) {
    const int n = x.count;
    out.count = n;
    DSteps1(D(out), D(x), n, op);
}

// 4 float triples (12 floats) into four lanes each of x, y and z.
inline void UnpackXyz4(const float* p, __m128& X, __m128& Y, __m128& Z) {
    // The three loads cover exactly 12 floats, so nothing is read past the fourth triple. They are
    // unaligned because p points into a caller's array, where a group of triples may start at any
    // float.
    const __m128 r0 = _mm_loadu_ps(p);                                  // x0 y0 z0 x1
    const __m128 r1 = _mm_loadu_ps(p + 4);                              // y1 z1 x2 y2
    const __m128 r2 = _mm_loadu_ps(p + 8);                              // z2 x3 y3 z3
    const __m128 xs = _mm_shuffle_ps(r1, r2, _MM_SHUFFLE(1, 1, 2, 2));  // x2 x2 x3 x3
    // Takes lanes 0 and 3 of r0 (x0, x1) and lanes 0 and 2 of xs (x2, x3). A shuffle takes its low
    // two lanes from the first operand and its high two from the second, which is why x2 and x3
    // are first brought together in xs.
    X = _mm_shuffle_ps(r0, xs, _MM_SHUFFLE(2, 0, 3, 0));
    const __m128 y01 = _mm_shuffle_ps(r0, r1, _MM_SHUFFLE(0, 0, 1, 1));  // y0 y0 y1 y1
    const __m128 y23 = _mm_shuffle_ps(r1, r2, _MM_SHUFFLE(2, 2, 3, 3));  // y2 y2 y3 y3
    // Lanes 0 and 2 of both halves drop the duplicates and leave y0 y1 y2 y3. The z lanes below
    // are gathered the same way.
    Y = _mm_shuffle_ps(y01, y23, _MM_SHUFFLE(2, 0, 2, 0));
    const __m128 z01 = _mm_shuffle_ps(r0, r1, _MM_SHUFFLE(1, 1, 2, 2));  // z0 z0 z1 z1
    const __m128 z23 = _mm_shuffle_ps(r2, r2, _MM_SHUFFLE(3, 3, 0, 0));  // z2 z2 z3 z3
    Z = _mm_shuffle_ps(z01, z23, _MM_SHUFFLE(2, 0, 2, 0));
}

// 4 double triples (12 doubles) into four lanes each of x, y and z.
inline void UnpackXyz4(const double* p, __m256d& X, __m256d& Y, __m256d& Z) {
    const __m256d r0 = _mm256_loadu_pd(p);                   // x0 y0 z0 x1
    const __m256d r1 = _mm256_loadu_pd(p + 4);               // y1 z1 x2 y2
    const __m256d r2 = _mm256_loadu_pd(p + 8);               // z2 x3 y3 z3
    // AVX shuffles doubles only within a 128-bit half, so whole halves are first moved until a
    // wanted value sits in its final half. Selector 0x30 takes the low half of the first operand
    // and the high half of the second; 0x21 takes the high half of the first and the low half of
    // the second.
    const __m256d a = _mm256_permute2f128_pd(r0, r1, 0x30);  // x0 y0 x2 y2
    const __m256d b = _mm256_permute2f128_pd(r0, r2, 0x21);  // z0 x1 z2 x3
    const __m256d c = _mm256_permute2f128_pd(r1, r2, 0x30);  // y1 z1 y3 z3
    // Result lanes come alternately from a and b, and the mask bits choose the lane within the
    // half. 0xA is binary 1010, giving a[0], b[1], a[2], b[3], which is x0 x1 x2 x3.
    X = _mm256_shuffle_pd(a, b, 0xA);
    // 0x5 is binary 0101, the opposite choice: a[1], c[0], a[3], c[2], which is y0 y1 y2 y3.
    Y = _mm256_shuffle_pd(a, c, 0x5);
    Z = _mm256_shuffle_pd(b, c, 0xA);
}

// Four lanes of x, y, z to 4 packed triples (12 floats).
inline void PackXyz4(float* p, __m128 X, __m128 Y, __m128 Z) {
    // The transpose needs four rows. The second copy of Z is filler that lands in lane 3 of every
    // row and is not stored below.
    __m128 r0 = X, r1 = Y, r2 = Z, r3 = Z;
    _MM_TRANSPOSE4_PS(r0, r1, r2, r3);  // row k = xk yk zk _
    // The blend replaces the filler in lane 3 with x1, giving x0 y0 z0 x1.
    const __m128 o0 = _mm_blend_ps(r0, _mm_shuffle_ps(r1, r1, _MM_SHUFFLE(0, 0, 0, 0)), 0x8);
    // Takes lanes 1 and 2 of row 1 and lanes 0 and 1 of row 2, giving y1 z1 x2 y2.
    const __m128 o1 = _mm_shuffle_ps(r1, r2, _MM_SHUFFLE(1, 0, 2, 1));
    // Row 3 is shifted up one lane to _ x3 y3 z3, and z2 is blended into the free lane 0. The
    // three registers together are the 12 packed floats in order.
    const __m128 o2 = _mm_blend_ps(_mm_shuffle_ps(r3, r3, _MM_SHUFFLE(2, 1, 0, 0)),
                                   _mm_shuffle_ps(r2, r2, _MM_SHUFFLE(2, 2, 2, 2)), 0x1);
    _mm_storeu_ps(p, o0);
    _mm_storeu_ps(p + 4, o1);
    _mm_storeu_ps(p + 8, o2);
}

// x, y, z lanes to packed triples, 8 a step.
void PackedTriples(const float* x, const float* y, const float* z, int n, float* array) {
    // Output is written in whole groups of 8 triples. For n = 10 this stores 16 triples, or 48
    // floats, so the array needs room for the count rounded up to a multiple of 8.
    for (int i = 0; i < n; i += 8) {
        float* p = array + 3 * i;
        PackXyz4(p, _mm_load_ps(x + i), _mm_load_ps(y + i), _mm_load_ps(z + i));
        PackXyz4(p + 12, _mm_load_ps(x + i + 4), _mm_load_ps(y + i + 4), _mm_load_ps(z + i + 4));
    }
}

// Raw 32-bit pairs: 8 a step, then 4, then one by one, exactly n pairs.
void InterleaveWords(const float* x, const float* y, int n, float* array) {
    int i = 0;
    // The bound i + 8 <= n stops before a partial group. Unlike PackedTriples, this function
    // writes nothing past the 2 * n words of the result.
    for (; i + 8 <= n; i += 8) {
        const __m256 X = Ld(x + i), Y = Ld(y + i);
        const __m256 lo = _mm256_unpacklo_ps(X, Y);  // x0 y0 x1 y1 | x4 y4 x5 y5
        const __m256 hi = _mm256_unpackhi_ps(X, Y);  // x2 y2 x3 y3 | x6 y6 x7 y7
        // The unpacks work within 128-bit halves, so pairs 0-1 and 4-5 end up in lo and pairs 2-3
        // and 6-7 in hi. Selector 0x20 joins the two low halves into pairs 0 to 3, and 0x31 joins
        // the high halves into pairs 4 to 7.
        _mm256_storeu_ps(array + 2 * i, _mm256_permute2f128_ps(lo, hi, 0x20));
        _mm256_storeu_ps(array + 2 * i + 8, _mm256_permute2f128_ps(lo, hi, 0x31));
    }
    // At most 7 pairs are left here, so one group of 4 is enough and the last loop handles 3 at
    // most. For n = 15 the split is 8, 4 and 3.
    if (i + 4 <= n) {
        const __m128 X = _mm_load_ps(x + i), Y = _mm_load_ps(y + i);
        _mm_storeu_ps(array + 2 * i, _mm_unpacklo_ps(X, Y));
        _mm_storeu_ps(array + 2 * i + 4, _mm_unpackhi_ps(X, Y));
        i += 4;
    }
    for (; i < n; ++i) {
        array[2 * i] = x[i];
        array[2 * i + 1] = y[i];
    }
}

}  // namespace

// ---- Float: values only ----

void FVec64::Fill(FVec64& v, float x) {
    // The count must be set beforehand; Fill reads it and leaves it alone. Lanes up to the next
    // multiple of 16 also get the value.
    const __m256 s = _mm256_set1_ps(x);
    float* o = D(v);
    for (int i = 0; i < v.count; i += 16) {
        St(o + i, s);
        St(o + i + 8, s);
    }
}

void FVec64::Ramp(FVec64& v, float a, float b) {
    // Lane i gets a + b * i. The first 8 lanes are computed as 8b times i/8, and the eighths are
    // exact in binary. With a = 1 and b = 2, lo starts as 1, 3, ..., 15 and hi as 17, 19, ..., 31.
    const __m256 b8 = _mm256_set1_ps(8.0f * b);
    const __m256 b16 = _mm256_set1_ps(16.0f * b);
    const __m256 eighths = _mm256_setr_ps(0.0f, 0.125f, 0.25f, 0.375f, 0.5f, 0.625f, 0.75f, 0.875f);
    __m256 lo = _mm256_add_ps(_mm256_mul_ps(b8, eighths), _mm256_set1_ps(a));
    __m256 hi = _mm256_add_ps(lo, b8);
    float* o = D(v);
    for (int i = 0; i < v.count; i += 16) {
        // The registers already hold lanes 0 to 15 on the first pass, so the advance by 16b is
        // skipped there. Later lanes are built by repeated addition and can differ in the last
        // bits from a directly computed a + b * i.
        if (i > 0) {
            lo = _mm256_add_ps(lo, b16);
            hi = _mm256_add_ps(hi, b16);
        }
        St(o + i, lo);
        St(o + i + 8, hi);
    }
}

// ---- Float: arrays ----

void FVec64::LoadScaled(FVec64& v, const float* array, float s) {
    // The vector's count says how many elements to load, so it has to be set before the call.
    const int n = v.count;
    const __m256 vs = _mm256_set1_ps(s);
    float* o = D(v);
    int i = 0;
    // Full steps only, because the source is a caller's array that may end right after n elements.
    // Rounding up, as the lane kernels do on their own storage, would read past it.
    for (; i + 16 <= n; i += 16) {
        St(o + i, _mm256_mul_ps(vs, _mm256_loadu_ps(array + i)));
        St(o + i + 8, _mm256_mul_ps(vs, _mm256_loadu_ps(array + i + 8)));
    }
    for (; i < n; ++i) o[i] = s * array[i];
}

void FVec64::Store(const FVec64& v, float* array) {
    const int n = v.count;
    const float* p = D(v);
    int i = 0;
    // The same exact-length split as in LoadScaled: the tail goes element by element, so array[n]
    // and beyond are not written.
    for (; i + 16 <= n; i += 16) {
        _mm256_storeu_ps(array + i, Ld(p + i));
        _mm256_storeu_ps(array + i + 8, Ld(p + i + 8));
    }
    for (; i < n; ++i) array[i] = p[i];
}

void FVec64::StoreRounded(const FVec64& v, int32_t* array) {
    const int n = v.count;
    const float* p = D(v);
    int i = 0;
    for (; i + 16 <= n; i += 16) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(array + i), RoundToInt(Ld(p + i)));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(array + i + 8), RoundToInt(Ld(p + i + 8)));
    }
    // The scalar overload rounds ties to even like the vector one, so a value converts the same
    // way whether it falls in a full step or in the tail.
    for (; i < n; ++i) array[i] = RoundToInt(p[i]);
}

// ---- Float: two vectors ----

void FVec64::Add(FVec64& out, const FVec64& a, const FVec64& b) {
    Binary(out, a, b, [](__m256 p, __m256 q) { return _mm256_add_ps(p, q); });
}
void FVec64::Sub(FVec64& out, const FVec64& a, const FVec64& b) {
    Binary(out, a, b, [](__m256 p, __m256 q) { return _mm256_sub_ps(p, q); });
}
void FVec64::Mul(FVec64& out, const FVec64& a, const FVec64& b) {
    Binary(out, a, b, [](__m256 p, __m256 q) { return _mm256_mul_ps(p, q); });
}
void FVec64::Div(FVec64& out, const FVec64& a, const FVec64& b) {
    Binary(out, a, b, [](__m256 p, __m256 q) { return _mm256_div_ps(p, q); });
}
void FVec64::Min(FVec64& out, const FVec64& a, const FVec64& b) {
    // The instruction returns its second operand when either lane is NaN, so the result is then
    // b's lane. Swapping p and q would change that. Max follows the same rule.
    Binary(out, a, b, [](__m256 p, __m256 q) { return _mm256_min_ps(p, q); });
}
void FVec64::Max(FVec64& out, const FVec64& a, const FVec64& b) {
    Binary(out, a, b, [](__m256 p, __m256 q) { return _mm256_max_ps(p, q); });
}
void FVec64::SafeDiv(FVec64& out, const FVec64& a, const FVec64& b) {
    // Where b is zero the result is a's lane unchanged: 6 / 0 gives 6, while 6 / 2 gives 3.
    Binary(out, a, b, [](__m256 p, __m256 q) { return _mm256_div_ps(p, SafeDivisor(q)); });
}
void FVec64::SumSquares(FVec64& out, const FVec64& a, const FVec64& b) {
    Binary(out, a, b, [](__m256 p, __m256 q) { return _mm256_add_ps(_mm256_mul_ps(p, p), _mm256_mul_ps(q, q)); });
}
void FVec64::Hypot(FVec64& out, const FVec64& a, const FVec64& b) {
    // The squares are summed without scaling first, so lanes beyond roughly 1.8e19 in magnitude
    // overflow to infinity before the root is taken. For 3 and 4 the result is 5.
    Binary(out, a, b,
           [](__m256 p, __m256 q) { return _mm256_sqrt_ps(_mm256_add_ps(_mm256_mul_ps(p, p), _mm256_mul_ps(q, q))); });
}

// ---- Float: vector and scalar ----

void FVec64::AddScalar(FVec64& out, const FVec64& x, float s) {
    const __m256 vs = _mm256_set1_ps(s);
    Unary(out, x, [vs](__m256 p) { return _mm256_add_ps(p, vs); });
}
void FVec64::SubScalar(FVec64& out, const FVec64& x, float s) {
    const __m256 vs = _mm256_set1_ps(s);
    Unary(out, x, [vs](__m256 p) { return _mm256_sub_ps(p, vs); });
}
void FVec64::MulScalar(FVec64& out, const FVec64& x, float s) {
    const __m256 vs = _mm256_set1_ps(s);
    Unary(out, x, [vs](__m256 p) { return _mm256_mul_ps(vs, p); });
}
void FVec64::DivScalar(FVec64& out, const FVec64& x, float s) {
    const __m256 vs = _mm256_set1_ps(s);
    Unary(out, x, [vs](__m256 p) { return _mm256_div_ps(p, vs); });
}
void FVec64::MinScalar(FVec64& out, const FVec64& x, float s) {
    const __m256 vs = _mm256_set1_ps(s);
    // A NaN lane becomes s, since the scalar is the second operand. MaxScalar behaves the same
    // way.
    Unary(out, x, [vs](__m256 p) { return _mm256_min_ps(p, vs); });
}
void FVec64::MaxScalar(FVec64& out, const FVec64& x, float s) {
    const __m256 vs = _mm256_set1_ps(s);
    Unary(out, x, [vs](__m256 p) { return _mm256_max_ps(p, vs); });
}
// A bitwise AND of the float patterns, not arithmetic. Applied to an all-bits mask such as
// RecipAndMask writes, it gives s where the mask is set and +0 elsewhere.
void FVec64::AndScalar(FVec64& out, const FVec64& x, float s) {
    const __m256 vs = _mm256_set1_ps(s);
    Unary(out, x, [vs](__m256 p) { return _mm256_and_ps(p, vs); });
}

// ---- Float: one vector ----

void FVec64::Floor(FVec64& out, const FVec64& x) {
    // The four rounding kernels keep the result as a float, so values too large for an int32
    // survive. For -1.5 Floor gives -2, Ceil -1, Rint -2 (tie to even) and TowardZero -1.
    Unary(out, x, [](__m256 p) { return _mm256_round_ps(p, kFloor); });
}
void FVec64::Ceil(FVec64& out, const FVec64& x) {
    Unary(out, x, [](__m256 p) { return _mm256_round_ps(p, kCeil); });
}
void FVec64::Rint(FVec64& out, const FVec64& x) {
    Unary(out, x, [](__m256 p) { return _mm256_round_ps(p, kNearest); });
}
void FVec64::TowardZero(FVec64& out, const FVec64& x) {
    Unary(out, x, [](__m256 p) { return _mm256_round_ps(p, kToZero); });
}
void FVec64::Sqrt(FVec64& out, const FVec64& x) {
    Unary(out, x, [](__m256 p) { return _mm256_sqrt_ps(p); });
}
// Uses the hardware estimate, with a relative error of up to about 1.5 * 2^-12 and no refinement
// step. RecipApprox has the same precision; use Sqrt or Recip where full float precision matters.
void FVec64::RSqrtApprox(FVec64& out, const FVec64& x) {
    Unary(out, x, [](__m256 p) { return _mm256_rsqrt_ps(p); });
}
void FVec64::RecipApprox(FVec64& out, const FVec64& x) {
    Unary(out, x, [](__m256 p) { return _mm256_rcp_ps(p); });
}
// A plain division, so a zero lane gives infinity with the sign of the zero. SafeRecip gives 1 for
// the same lane.
void FVec64::Recip(FVec64& out, const FVec64& x) {
    const __m256 one = _mm256_set1_ps(1.0f);
    Unary(out, x, [one](__m256 p) { return _mm256_div_ps(one, p); });
}
void FVec64::SafeRecip(FVec64& out, const FVec64& x) {
    const __m256 one = _mm256_set1_ps(1.0f);
    Unary(out, x, [one](__m256 p) { return _mm256_div_ps(one, SafeDivisor(p)); });
}
// The zero test is applied to the sum, not to x: with s = 2, a lane of -2 gives 1 and a lane of 0
// gives 0.5.
void FVec64::OffsetSafeRecip(FVec64& out, const FVec64& x, float s) {
    const __m256 one = _mm256_set1_ps(1.0f), vs = _mm256_set1_ps(s);
    Unary(out, x, [one, vs](__m256 p) { return _mm256_div_ps(one, SafeDivisor(_mm256_add_ps(p, vs))); });
}

// ---- Float: masks ----

void FVec64::RecipAndMask(FVec64& out, const FVec64& x, FVec64& mask, float t) {
    // The count is read before either output is touched, and x is loaded before the stores of a
    // step, so out or mask may be x itself.
    const int n = x.count;
    out.count = n;
    mask.count = n;
    const __m256 one = _mm256_set1_ps(1.0f), vt = _mm256_set1_ps(t);
    const float* px = D(x);
    float* po = D(out);
    float* pm = D(mask);
    for (int i = 0; i < n; i += 16) {
        const __m256 x0 = Ld(px + i), x1 = Ld(px + i + 8);
        // True lanes have all bits set, which reads as NaN when taken as a float. Such a mask is
        // for bitwise ANDs and SignBits, not for arithmetic. A NaN in x compares false. The mask
        // tests x itself, not its reciprocal.
        St(pm + i, _mm256_cmp_ps(x0, vt, _CMP_GT_OQ));
        St(pm + i + 8, _mm256_cmp_ps(x1, vt, _CMP_GT_OQ));
        St(po + i, _mm256_div_ps(one, SafeDivisor(x0)));
        St(po + i + 8, _mm256_div_ps(one, SafeDivisor(x1)));
    }
}

// Narrows an existing mask, so the mask lanes must have been written before the call, for example
// by RecipAndMask. The mask's count is left alone, while out takes the count of x.
void FVec64::OffsetRecipAndClip(FVec64& out, const FVec64& x, float s, FVec64& mask, float limit) {
    const int n = x.count;
    out.count = n;
    const __m256 one = _mm256_set1_ps(1.0f), vs = _mm256_set1_ps(s), vl = _mm256_set1_ps(limit);
    const float* px = D(x);
    float* po = D(out);
    float* pm = D(mask);
    for (int i = 0; i < n; i += 16) {
        const __m256 u0 = _mm256_add_ps(Ld(px + i), vs), u1 = _mm256_add_ps(Ld(px + i + 8), vs);
        const __m256 m0 = Ld(pm + i), m1 = Ld(pm + i + 8);
        // The AND can clear a lane but cannot set one again. The limit is compared with x + s,
        // before the reciprocal, and a sum equal to the limit fails.
        St(pm + i, _mm256_and_ps(m0, _mm256_cmp_ps(u0, vl, _CMP_GT_OQ)));
        St(pm + i + 8, _mm256_and_ps(m1, _mm256_cmp_ps(u1, vl, _CMP_GT_OQ)));
        St(po + i, _mm256_div_ps(one, SafeDivisor(u0)));
        St(po + i + 8, _mm256_div_ps(one, SafeDivisor(u1)));
    }
}

// Here out is an input too: its lanes are kept where x >= t and become +0 elsewhere, including
// where x is NaN. A lane equal to t is kept.
void FVec64::ZeroBelow(FVec64& out, const FVec64& x, float t) {
    const int n = x.count;
    out.count = n;
    const __m256 vt = _mm256_set1_ps(t);
    Steps2(D(out), D(out), D(x), n,
           [vt](__m256 o, __m256 p) { return _mm256_and_ps(o, _mm256_cmp_ps(p, vt, _CMP_GE_OQ)); });
}

// A mask lane survives only if both a and b lie in [lo, hi], bounds included. With the range 0 to
// 10, the pair (0, 10) passes and (5, 10.5) fails; NaN in either vector fails too. The mask's
// count shrinks to the smallest of the three.
void FVec64::AndInRange(FVec64& mask, float lo, const FVec64& a, const FVec64& b, float hi) {
    const int n = Min3(mask.count, a.count, b.count);
    mask.count = n;
    const __m256 vlo = _mm256_set1_ps(lo), vhi = _mm256_set1_ps(hi);
    Steps3(D(mask), D(mask), D(a), D(b), n, [vlo, vhi](__m256 m, __m256 p, __m256 q) {
        const __m256 inA = _mm256_and_ps(_mm256_cmp_ps(vlo, p, _CMP_LE_OQ), _mm256_cmp_ps(p, vhi, _CMP_LE_OQ));
        const __m256 inB = _mm256_and_ps(_mm256_cmp_ps(vlo, q, _CMP_LE_OQ), _mm256_cmp_ps(q, vhi, _CMP_LE_OQ));
        return _mm256_and_ps(m, _mm256_and_ps(inA, inB));
    });
}

// Packs the sign bits, lane 0 in bit 0 of the first byte. An all-bits mask lane gives 1, but the
// 1.0f lanes written by InRangeMask have a clear sign bit and give 0.
void FVec64::SignBits(const FVec64& v, uint8_t* bytes) {
    const float* p = D(v);
    // Two bytes are written a step, so n = 20 writes 4 bytes, and the bits for lanes 20 to 31 come
    // from whatever the storage holds there. The caller needs room for them and should ignore
    // those bits.
    for (int i = 0; i < v.count; i += 16) {
        bytes[i / 8] = static_cast<uint8_t>(_mm256_movemask_ps(Ld(p + i)));
        bytes[i / 8 + 1] = static_cast<uint8_t>(_mm256_movemask_ps(Ld(p + i + 8)));
    }
}

// ---- Float: products and combinations ----

void FVec64::MulAdd(FVec64& out, const FVec64& a, const FVec64& b, const FVec64& c) {
    // Written as a separate multiply and add, which needs AVX alone and not the FMA extension. The
    // other product-and-sum kernels here follow the same pattern.
    Ternary(out, a, b, c, [](__m256 p, __m256 q, __m256 r) { return _mm256_add_ps(_mm256_mul_ps(p, q), r); });
}
void FVec64::MulSub(FVec64& out, const FVec64& a, const FVec64& b, const FVec64& c) {
    Ternary(out, a, b, c, [](__m256 p, __m256 q, __m256 r) { return _mm256_sub_ps(_mm256_mul_ps(p, q), r); });
}
void FVec64::MulAddScalar(FVec64& out, const FVec64& a, const FVec64& b, float s) {
    const __m256 vs = _mm256_set1_ps(s);
    Binary(out, a, b, [vs](__m256 p, __m256 q) { return _mm256_add_ps(_mm256_mul_ps(p, q), vs); });
}
void FVec64::ScaleAddVec(FVec64& out, float s, const FVec64& a, const FVec64& b) {
    const __m256 vs = _mm256_set1_ps(s);
    Binary(out, a, b, [vs](__m256 p, __m256 q) { return _mm256_add_ps(_mm256_mul_ps(vs, p), q); });
}
void FVec64::ScaleSubVec(FVec64& out, float s, const FVec64& a, const FVec64& b) {
    const __m256 vs = _mm256_set1_ps(s);
    Binary(out, a, b, [vs](__m256 p, __m256 q) { return _mm256_sub_ps(_mm256_mul_ps(vs, p), q); });
}
// Same operation with the scalar placed second in the argument list; forwarding keeps the results
// of both spellings identical.
void FVec64::ScaleAddVec2(FVec64& out, const FVec64& a, float s, const FVec64& b) { ScaleAddVec(out, s, a, b); }
void FVec64::ScaleSubVec2(FVec64& out, const FVec64& a, float s, const FVec64& b) { ScaleSubVec(out, s, a, b); }
void FVec64::ScaleAdd(FVec64& out, float s, const FVec64& x, float t) {
    const __m256 vs = _mm256_set1_ps(s), vt = _mm256_set1_ps(t);
    Unary(out, x, [vs, vt](__m256 p) { return _mm256_add_ps(_mm256_mul_ps(vs, p), vt); });
}
void FVec64::ScaleAddV(FVec64& out, const FVec64& x, float s, float t) { ScaleAdd(out, s, x, t); }
// Evaluated as (a * b) * c. Float multiplication is not associative, so another grouping can
// change the last bit or overflow at a different point.
void FVec64::Mul3(FVec64& out, const FVec64& a, const FVec64& b, const FVec64& c) {
    Ternary(out, a, b, c, [](__m256 p, __m256 q, __m256 r) { return _mm256_mul_ps(_mm256_mul_ps(p, q), r); });
}
// The scalar is applied to a first and the result is then multiplied by b; ScaledProductAdd uses
// the same order before adding t.
void FVec64::ScaledMul(FVec64& out, float s, const FVec64& a, const FVec64& b) {
    const __m256 vs = _mm256_set1_ps(s);
    Binary(out, a, b, [vs](__m256 p, __m256 q) { return _mm256_mul_ps(_mm256_mul_ps(vs, p), q); });
}
void FVec64::ScaledProductAdd(FVec64& out, float s, const FVec64& a, const FVec64& b, float t) {
    const __m256 vs = _mm256_set1_ps(s), vt = _mm256_set1_ps(t);
    Binary(out, a, b,
           [vs, vt](__m256 p, __m256 q) { return _mm256_add_ps(_mm256_mul_ps(_mm256_mul_ps(vs, p), q), vt); });
}
void FVec64::LinComb2(FVec64& out, float s, const FVec64& a, float t, const FVec64& b) {
    const __m256 vs = _mm256_set1_ps(s), vt = _mm256_set1_ps(t);
    Binary(out, a, b,
           [vs, vt](__m256 p, __m256 q) { return _mm256_add_ps(_mm256_mul_ps(vs, p), _mm256_mul_ps(vt, q)); });
}
void FVec64::LinComb3(FVec64& out, float a, const FVec64& X, float b, const FVec64& Y, float c, const FVec64& Z,
                      float d) {
    const __m256 va = _mm256_set1_ps(a), vb = _mm256_set1_ps(b), vc = _mm256_set1_ps(c), vd = _mm256_set1_ps(d);
    Ternary(out, X, Y, Z, [va, vb, vc, vd](__m256 x, __m256 y, __m256 z) {
        // The sum is grouped as (aX + bY) + (cZ + d). The double versions group it the same way,
        // and regrouping would change the rounding of the results.
        const __m256 xy = _mm256_add_ps(_mm256_mul_ps(va, x), _mm256_mul_ps(vb, y));
        return _mm256_add_ps(xy, _mm256_add_ps(_mm256_mul_ps(vc, z), vd));
    });
}

void FVec64::FromDVecLinComb3(FVec64& out, double a, const DVec64& X, double b, const DVec64& Y, double c,
                              const DVec64& Z, double d) {
    // The output is a float vector, so no input can be the same object as out; the smallest input
    // count becomes its count.
    const int n = Min3(X.count, Y.count, Z.count);
    out.count = n;
    const __m256d va = _mm256_set1_pd(a), vb = _mm256_set1_pd(b), vc = _mm256_set1_pd(c), vd = _mm256_set1_pd(d);
    const double* px = D(X);
    const double* py = D(Y);
    const double* pz = D(Z);
    float* po = D(out);
    // Computes four lanes entirely in double and narrows once at the end, so cancellation between
    // large terms is resolved before precision drops to float.
    auto comb = [&](int i) {
        const __m256d xy = _mm256_add_pd(_mm256_mul_pd(va, Ld(px + i)), _mm256_mul_pd(vb, Ld(py + i)));
        return _mm256_cvtpd_ps(_mm256_add_pd(xy, _mm256_add_pd(_mm256_mul_pd(vc, Ld(pz + i)), vd)));
    };
    // Two groups of four doubles fill one 8-lane float register, so this loop rounds the count up
    // to a multiple of 8, not 16 as the other float kernels do.
    for (int i = 0; i < n; i += 8) {
        const __m128 lo = comb(i), hi = comb(i + 4);
        St(po + i, _mm256_set_m128(hi, lo));
    }
}

// ---- Float: new outputs ----

void FVec64::AddNew(const FVec64& a, FVec64& out, const FVec64& b) {
    BinaryNew(a, out, b, [](__m256 p, __m256 q) { return _mm256_add_ps(p, q); });
}
void FVec64::SubNew(const FVec64& a, FVec64& out, const FVec64& b) {
    BinaryNew(a, out, b, [](__m256 p, __m256 q) { return _mm256_sub_ps(p, q); });
}
void FVec64::MulNew(const FVec64& a, FVec64& out, const FVec64& b) {
    BinaryNew(a, out, b, [](__m256 p, __m256 q) { return _mm256_mul_ps(p, q); });
}
void FVec64::DivNew(const FVec64& a, FVec64& out, const FVec64& b) {
    BinaryNew(a, out, b, [](__m256 p, __m256 q) { return _mm256_div_ps(p, q); });
}
void FVec64::AddScalarNew(const FVec64& x, FVec64& out, float s) {
    const __m256 vs = _mm256_set1_ps(s);
    UnaryNew(x, out, [vs](__m256 p) { return _mm256_add_ps(p, vs); });
}
void FVec64::SubScalarNew(const FVec64& x, FVec64& out, float s) {
    const __m256 vs = _mm256_set1_ps(s);
    UnaryNew(x, out, [vs](__m256 p) { return _mm256_sub_ps(p, vs); });
}
void FVec64::MulScalarNew(const FVec64& x, FVec64& out, float s) {
    const __m256 vs = _mm256_set1_ps(s);
    UnaryNew(x, out, [vs](__m256 p) { return _mm256_mul_ps(vs, p); });
}
void FVec64::DivScalarNew(const FVec64& x, FVec64& out, float s) {
    // Multiplies by a rounded reciprocal instead of dividing each lane, which is cheaper but can
    // differ from DivScalar in the last bit. With s = 4 the reciprocal 0.25 is exact, with s = 3
    // it is not.
    const __m256 r = _mm256_set1_ps(1.0f / s);
    UnaryNew(x, out, [r](__m256 p) { return _mm256_mul_ps(p, r); });
}

// ---- Float: in place ----

void FVec64::AddInPlace(FVec64& x, const FVec64& y) {
    BinaryInPlace(x, y, [](__m256 p, __m256 q) { return _mm256_add_ps(p, q); });
}
void FVec64::SubInPlace(FVec64& x, const FVec64& y) {
    BinaryInPlace(x, y, [](__m256 p, __m256 q) { return _mm256_sub_ps(p, q); });
}
void FVec64::MulInPlace(FVec64& x, const FVec64& y) {
    BinaryInPlace(x, y, [](__m256 p, __m256 q) { return _mm256_mul_ps(p, q); });
}
void FVec64::DivInPlace(FVec64& x, const FVec64& y) {
    BinaryInPlace(x, y, [](__m256 p, __m256 q) { return _mm256_div_ps(p, q); });
}
void FVec64::AddScalarInPlace(FVec64& x, float s) {
    const __m256 vs = _mm256_set1_ps(s);
    UnaryInPlace(x, [vs](__m256 p) { return _mm256_add_ps(p, vs); });
}
void FVec64::SubScalarInPlace(FVec64& x, float s) {
    const __m256 vs = _mm256_set1_ps(s);
    UnaryInPlace(x, [vs](__m256 p) { return _mm256_sub_ps(p, vs); });
}
void FVec64::Scale(FVec64& x, float s) {
    const __m256 vs = _mm256_set1_ps(s);
    UnaryInPlace(x, [vs](__m256 p) { return _mm256_mul_ps(vs, p); });
}
void FVec64::DivScalarInPlace(FVec64& x, float s) {
    // The same reciprocal trick as DivScalarNew, so the two agree with each other but not
    // necessarily with DivScalar.
    const __m256 r = _mm256_set1_ps(1.0f / s);
    UnaryInPlace(x, [r](__m256 p) { return _mm256_mul_ps(p, r); });
}

// ---- Float: clamps and ranges ----

void FVec64::Clamp(FVec64& out, float lo, const FVec64& x, float hi) {
    const __m256 vlo = _mm256_set1_ps(lo), vhi = _mm256_set1_ps(hi);
    // The operand order matters: max and min return their second operand on NaN, so a NaN lane
    // passes through instead of turning into a bound. The upper bound is applied last, so if lo >
    // hi the result is hi.
    Unary(out, x, [vlo, vhi](__m256 p) { return _mm256_min_ps(vhi, _mm256_max_ps(vlo, p)); });
}
void FVec64::ClampedProduct(FVec64& out, float lo, const FVec64& a, const FVec64& b, float hi) {
    const __m256 vlo = _mm256_set1_ps(lo), vhi = _mm256_set1_ps(hi);
    Binary(out, a, b,
           [vlo, vhi](__m256 p, __m256 q) { return _mm256_min_ps(vhi, _mm256_max_ps(vlo, _mm256_mul_ps(p, q))); });
}
// Rounds first and clamps second, so the result stays within the bounds even when these are not
// whole numbers: a product of 2.6 rounds to 3 and is then cut to 2.5 if hi is 2.5.
void FVec64::ClampedRintProduct(FVec64& out, float lo, const FVec64& a, const FVec64& b, float hi) {
    const __m256 vlo = _mm256_set1_ps(lo), vhi = _mm256_set1_ps(hi);
    Binary(out, a, b, [vlo, vhi](__m256 p, __m256 q) {
        return _mm256_min_ps(vhi, _mm256_max_ps(vlo, _mm256_round_ps(_mm256_mul_ps(p, q), kNearest)));
    });
}
void FVec64::RintProduct(FVec64& out, const FVec64& a, const FVec64& b) {
    Binary(out, a, b, [](__m256 p, __m256 q) { return _mm256_round_ps(_mm256_mul_ps(p, q), kNearest); });
}
// The offset is added before clamping, so lo and hi bound the shifted value and not x.
void FVec64::OffsetClamp(FVec64& out, float lo, const FVec64& x, float s, float hi) {
    const __m256 vlo = _mm256_set1_ps(lo), vhi = _mm256_set1_ps(hi), vs = _mm256_set1_ps(s);
    Unary(out, x, [vlo, vhi, vs](__m256 p) { return _mm256_min_ps(vhi, _mm256_max_ps(vlo, _mm256_add_ps(p, vs))); });
}

void FVec64::OffsetClampWithMask(FVec64& out, float lo, const FVec64& x, float s, float hi, FVec64& mask) {
    const int n = x.count;
    out.count = n;
    mask.count = n;
    const __m256 vlo = _mm256_set1_ps(lo), vhi = _mm256_set1_ps(hi), vs = _mm256_set1_ps(s);
    const __m256 one = _mm256_set1_ps(1.0f);
    const float* px = D(x);
    float* po = D(out);
    float* pm = D(mask);
    for (int i = 0; i < n; i += 16) {
        // The shifted values of both halves are computed before any store, so out or mask may be
        // the same vector as x.
        const __m256 u0 = _mm256_add_ps(Ld(px + i), vs), u1 = _mm256_add_ps(Ld(px + i + 8), vs);
        auto in = [&](__m256 u) {
            const __m256 m = _mm256_and_ps(_mm256_cmp_ps(vlo, u, _CMP_LE_OQ), _mm256_cmp_ps(u, vhi, _CMP_LE_OQ));
            // ANDing with the bit pattern of 1.0f turns a true lane into 1.0 and a false one into
            // 0.0. These masks can be multiplied or summed, unlike the all-bits masks of
            // RecipAndMask.
            return _mm256_and_ps(m, one);
        };
        // The mask tests the value before clamping; afterwards every ordinary lane would look in
        // range. With lo = 0, hi = 255 and s = 0, a lane of 300 gives mask 0 and output 255.
        St(pm + i, in(u0));
        St(pm + i + 8, in(u1));
        St(po + i, _mm256_min_ps(vhi, _mm256_max_ps(vlo, u0)));
        St(po + i + 8, _mm256_min_ps(vhi, _mm256_max_ps(vlo, u1)));
    }
}

// Writes 1.0 for lanes in [lo, hi] and 0.0 for the rest, NaN included. It creates a fresh mask,
// while the AndInRange kernels narrow one that already exists.
void FVec64::InRangeMask(FVec64& out, float lo, const FVec64& x, float hi) {
    const __m256 vlo = _mm256_set1_ps(lo), vhi = _mm256_set1_ps(hi), one = _mm256_set1_ps(1.0f);
    Unary(out, x, [vlo, vhi, one](__m256 p) {
        const __m256 m = _mm256_and_ps(_mm256_cmp_ps(vlo, p, _CMP_LE_OQ), _mm256_cmp_ps(p, vhi, _CMP_LE_OQ));
        return _mm256_and_ps(m, one);
    });
}
// As InRangeMask, but a lane equal to hi gives 0. Adjacent ranges that share a bound therefore do
// not both claim the same value.
void FVec64::InRangeMaskHalfOpen(FVec64& out, float lo, const FVec64& x, float hi) {
    const __m256 vlo = _mm256_set1_ps(lo), vhi = _mm256_set1_ps(hi), one = _mm256_set1_ps(1.0f);
    Unary(out, x, [vlo, vhi, one](__m256 p) {
        const __m256 m = _mm256_and_ps(_mm256_cmp_ps(vlo, p, _CMP_LE_OQ), _mm256_cmp_ps(p, vhi, _CMP_LT_OQ));
        return _mm256_and_ps(m, one);
    });
}
// Works on either mask style, because the compare result is all ones or all zeros: a 1.0f or an
// all-bits lane is kept unchanged or cleared. The mask takes the count of x here instead of the
// smaller count, so its lanes must be valid that far.
void FVec64::AndInRangeHalfOpen(FVec64& mask, float lo, const FVec64& x, float hi) {
    const int n = x.count;
    mask.count = n;
    const __m256 vlo = _mm256_set1_ps(lo), vhi = _mm256_set1_ps(hi);
    Steps2(D(mask), D(mask), D(x), n, [vlo, vhi](__m256 m, __m256 p) {
        return _mm256_and_ps(m, _mm256_and_ps(_mm256_cmp_ps(vlo, p, _CMP_LE_OQ), _mm256_cmp_ps(p, vhi, _CMP_LT_OQ)));
    });
}
// The lower bound is fixed at zero and applied after scaling, so a negative s with a negative x
// can still give a positive result. NaN passes through, as in Clamp.
void FVec64::ScaleClampPos(FVec64& out, const FVec64& x, float s, float hi) {
    const __m256 vs = _mm256_set1_ps(s), vhi = _mm256_set1_ps(hi), zero = _mm256_setzero_ps();
    Unary(out, x, [vs, vhi, zero](__m256 p) { return _mm256_min_ps(vhi, _mm256_max_ps(zero, _mm256_mul_ps(vs, p))); });
}

// ---- Float: splits, interpolation, gathers ----

void FVec64::Trunc(FVec64& frac, const FVec64& x, FVec64& whole) {
    const int n = x.count;
    frac.count = n;
    whole.count = n;
    const float* px = D(x);
    float* pf = D(frac);
    float* pw = D(whole);
    // Both outputs come from registers loaded before the stores, so either frac or whole may be x,
    // but they must not be the same vector as each other.
    for (int i = 0; i < n; i += 16) {
        const __m256 x0 = Ld(px + i), x1 = Ld(px + i + 8);
        const __m256 w0 = _mm256_round_ps(x0, kToZero), w1 = _mm256_round_ps(x1, kToZero);
        St(pw + i, w0);
        St(pw + i + 8, w1);
        // The fraction keeps the sign of x: -1.25 splits into -1 and -0.25, so whole + frac gives
        // x back. FloorAndPhase takes its fraction from the floor instead, where it is not
        // negative.
        St(pf + i, _mm256_sub_ps(x0, w0));
        St(pf + i + 8, _mm256_sub_ps(x1, w1));
    }
}

// Splits x into an integer position and a step number within the unit cell. With scale = 4 and s =
// 1, x = 2.7 gives base 2 + 1 = 3 and phase floor(0.7 * 4) = 2.
void FVec64::FloorAndPhase(FVec64& phase, const FVec64& x, float scale, float s, FVec64& base) {
    const int n = x.count;
    phase.count = n;
    base.count = n;
    const __m256 vscale = _mm256_set1_ps(scale), vs = _mm256_set1_ps(s);
    const float* px = D(x);
    float* pp = D(phase);
    float* pb = D(base);
    for (int i = 0; i < n; i += 16) {
        const __m256 x0 = Ld(px + i), x1 = Ld(px + i + 8);
        const __m256 f0 = _mm256_round_ps(x0, kFloor), f1 = _mm256_round_ps(x1, kFloor);
        St(pb + i, _mm256_add_ps(f0, vs));
        St(pb + i + 8, _mm256_add_ps(f1, vs));
        // The fraction is taken from the floor before s is added, so the offset shifts base and
        // leaves phase alone. For x = -0.25 the floor is -1, the fraction 0.75 and, with scale 4,
        // the phase 3.
        St(pp + i, _mm256_round_ps(_mm256_mul_ps(_mm256_sub_ps(x0, f0), vscale), kFloor));
        St(pp + i + 8, _mm256_round_ps(_mm256_mul_ps(_mm256_sub_ps(x1, f1), vscale), kFloor));
    }
}

// Computed as a + (b - a) * t. For finite lanes t = 0 returns a exactly, while t = 1 can miss b by
// a rounding error. Nothing limits t, so values outside 0 to 1 extrapolate.
void FVec64::Lerp(FVec64& out, const FVec64& a, const FVec64& b, const FVec64& t) {
    Ternary(out, a, b, t,
            [](__m256 p, __m256 q, __m256 r) { return _mm256_add_ps(_mm256_mul_ps(_mm256_sub_ps(q, p), r), p); });
}

// Adds (255 - a) * b to what v already holds: v = 10, a = 55 and b = 0.5 give 10 + 200 * 0.5 =
// 110. The loop runs over v's own count, so a and b must have valid lanes that far.
void FVec64::Blend255(FVec64& v, const FVec64& a, const FVec64& b) {
    const __m256 k255 = _mm256_set1_ps(255.0f);
    Steps3(D(v), D(v), D(a), D(b), v.count,
           [k255](__m256 o, __m256 p, __m256 q) { return _mm256_add_ps(_mm256_mul_ps(_mm256_sub_ps(k255, p), q), o); });
}

void FVec64GatherAvx(FVec64& out, const float* table, const FVec64& idx) {
    const int n = idx.count;
    out.count = n;
    const float* pi = D(idx);
    float* po = D(out);
    int i = 0;
    // Whole groups only, since lanes past the count may hold anything and would be used as table
    // indices. The indices are not range-checked, so every lane of idx within the count must
    // truncate to a valid position in table.
    for (; i + 8 <= n; i += 8) {
        alignas(32) int32_t k[8];
        // AVX has no gather instruction (it came with AVX2), so the indices are spilled to an
        // aligned array and looked up one at a time. Conversion truncates toward zero: 3.9 reads
        // entry 3.
        _mm256_store_si256(reinterpret_cast<__m256i*>(k), _mm256_cvttps_epi32(Ld(pi + i)));
        St(po + i, _mm256_setr_ps(table[k[0]], table[k[1]], table[k[2]], table[k[3]], table[k[4]], table[k[5]],
                                  table[k[6]], table[k[7]]));
    }
    for (; i < n; ++i) po[i] = table[TruncToInt(pi[i])];
}

// ---- Float pairs ----

void FVec64x2PixelOffsetsAvx(const FVec64x2& pair, int32_t a, int32_t b, int32_t* array) {
    // The count comes from the x vector alone, so y must hold at least as many valid lanes.
    const int n = pair.x.count;
    const __m128i va = _mm_set1_epi32(a), vb = _mm_set1_epi32(b);
    const float* px = D(pair.x);
    const float* py = D(pair.y);
    // Stores 8 integers a step, so n = 10 writes 16. The array needs room for the count rounded up
    // to a multiple of 8.
    for (int i = 0; i < n; i += 8) {
        const __m256i xi = _mm256_cvttps_epi32(Ld(px + i)), yi = _mm256_cvttps_epi32(Ld(py + i));
        // Computes a * x + b * y on truncated coordinates; with a = 4 and b = 100 the point (2.9,
        // 3.2) gives 8 + 300 = 308. It works in 128-bit halves because AVX has no 256-bit integer
        // multiply or add. Products keep their low 32 bits.
        const __m128i lo = _mm_add_epi32(_mm_mullo_epi32(va, _mm256_castsi256_si128(xi)),
                                         _mm_mullo_epi32(vb, _mm256_castsi256_si128(yi)));
        const __m128i hi = _mm_add_epi32(_mm_mullo_epi32(va, _mm256_extractf128_si256(xi, 1)),
                                         _mm_mullo_epi32(vb, _mm256_extractf128_si256(yi, 1)));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(array + i), _mm256_set_m128i(hi, lo));
    }
}

void FVec64x2PixelOffsetsRoundAvx(const FVec64x2& pair, int32_t a, int32_t b, int32_t* array) {
    const int n = pair.x.count;
    const __m128i va = _mm_set1_epi32(a), vb = _mm_set1_epi32(b);
    const float* px = D(pair.x);
    const float* py = D(pair.y);
    for (int i = 0; i < n; i += 8) {
        // The one difference from the truncating variant: coordinates go to the nearest integer,
        // ties to even. With a = 4 and b = 100 the point (2.9, 3.2) now gives 12 + 300 = 312. The
        // array is again written in groups of 8.
        const __m256i xi = RoundToInt(Ld(px + i)), yi = RoundToInt(Ld(py + i));
        const __m128i lo = _mm_add_epi32(_mm_mullo_epi32(va, _mm256_castsi256_si128(xi)),
                                         _mm_mullo_epi32(vb, _mm256_castsi256_si128(yi)));
        const __m128i hi = _mm_add_epi32(_mm_mullo_epi32(va, _mm256_extractf128_si256(xi, 1)),
                                         _mm_mullo_epi32(vb, _mm256_extractf128_si256(yi, 1)));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(array + i), _mm256_set_m128i(hi, lo));
    }
}

void FVec64x2InterleaveAvx(const FVec64x2& pair, float* array) {
    InterleaveWords(D(pair.x), D(pair.y), pair.x.count, array);
}

void FVec64x2InterleaveRoundAvx(const FVec64x2& pair, int32_t* array) {
    const int n = pair.x.count;
    const float* x = D(pair.x);
    const float* y = D(pair.y);
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        // The casts reinterpret the bits and convert nothing. They let the integers go through the
        // float unpack and permute, which just move 32-bit patterns, since AVX lacks 256-bit
        // integer unpacks.
        const __m256 X = _mm256_castsi256_ps(RoundToInt(Ld(x + i)));
        const __m256 Y = _mm256_castsi256_ps(RoundToInt(Ld(y + i)));
        const __m256 lo = _mm256_unpacklo_ps(X, Y), hi = _mm256_unpackhi_ps(X, Y);
        _mm256_storeu_ps(reinterpret_cast<float*>(array + 2 * i), _mm256_permute2f128_ps(lo, hi, 0x20));
        _mm256_storeu_ps(reinterpret_cast<float*>(array + 2 * i + 8), _mm256_permute2f128_ps(lo, hi, 0x31));
    }
    // Groups of 8, then 4, then single pairs, as in InterleaveWords, so exactly 2 * n integers are
    // written.
    if (i + 4 <= n) {
        const __m128i X = RoundToInt(_mm_load_ps(x + i)), Y = RoundToInt(_mm_load_ps(y + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(array + 2 * i), _mm_unpacklo_epi32(X, Y));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(array + 2 * i + 4), _mm_unpackhi_epi32(X, Y));
        i += 4;
    }
    for (; i < n; ++i) {
        array[2 * i] = RoundToInt(x[i]);
        array[2 * i + 1] = RoundToInt(y[i]);
    }
}

// The pair's x count decides how many triples are written, and z must cover it. As PackedTriples
// works in groups of 8, the array needs room for that rounding.
void FVec64x2::StorePackedWithZ(const FVec64x2& pair, const FVec64& z, float* array) {
    PackedTriples(D(pair.x), D(pair.y), D(z), pair.x.count, array);
}

// ---- Float triples ----

void FVec64x3::LoadXyzF(FVec64x3& xyz, const float* array) {
    // The x count is the one the caller sets; y and z are brought into line with it so that the
    // three vectors agree.
    const int n = xyz.x.count;
    xyz.y.count = n;
    xyz.z.count = n;
    float* px = D(xyz.x);
    float* py = D(xyz.y);
    float* pz = D(xyz.z);
    // Reads four whole triples a step: n = 5 reads 24 floats although 15 are asked for. The array
    // must be readable up to a multiple of four triples.
    for (int i = 0; i < n; i += 4) {
        __m128 X, Y, Z;
        UnpackXyz4(array + 3 * i, X, Y, Z);
        _mm_store_ps(px + i, X);
        _mm_store_ps(py + i, Y);
        _mm_store_ps(pz + i, Z);
    }
}

void FVec64x3::LoadXyzD(FVec64x3& xyz, const double* array) {
    const int n = xyz.x.count;
    xyz.y.count = n;
    xyz.z.count = n;
    float* px = D(xyz.x);
    float* py = D(xyz.y);
    float* pz = D(xyz.z);
    for (int i = 0; i < n; i += 4) {
        __m256d X, Y, Z;
        UnpackXyz4(array + 3 * i, X, Y, Z);
        // The triples are unpacked as doubles and then narrowed, four at a time, so a 256-bit
        // register of doubles becomes one 128-bit store of floats. The array is read in groups of
        // four triples, as in LoadXyzF.
        _mm_store_ps(px + i, _mm256_cvtpd_ps(X));
        _mm_store_ps(py + i, _mm256_cvtpd_ps(Y));
        _mm_store_ps(pz + i, _mm256_cvtpd_ps(Z));
    }
}

void FVec64x3::StoreInterleaved(const FVec64x3& xyz, float* array) {
    const int n = xyz.x.count;
    const float* px = D(xyz.x);
    const float* py = D(xyz.y);
    const float* pz = D(xyz.z);
    // Writes four quads a step, so n = 5 stores 8 quads, or 32 floats.
    for (int i = 0; i < n; i += 4) {
        __m128 r0 = _mm_load_ps(px + i), r1 = _mm_load_ps(py + i), r2 = _mm_load_ps(pz + i);
        __m128 r3 = _mm_setzero_ps();
        // The zero row becomes the fourth component, so after the transpose each register holds
        // one point as x y z 0.
        _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
        _mm256_storeu_ps(array + 4 * i, _mm256_set_m128(r1, r0));
        _mm256_storeu_ps(array + 4 * i + 8, _mm256_set_m128(r3, r2));
    }
}

void FVec64x3::StorePacked(const FVec64x3& xyz, float* array) {
    PackedTriples(D(xyz.x), D(xyz.y), D(xyz.z), xyz.x.count, array);
}

// ---- Doubles ----

void DVec64::Load(DVec64& v, const double* array) {
    const int n = v.count;
    double* o = D(v);
    int i = 0;
    // As in the float loads, the caller's array is read for exactly n elements, with the remainder
    // copied singly.
    for (; i + 8 <= n; i += 8) {
        St(o + i, _mm256_loadu_pd(array + i));
        St(o + i + 4, _mm256_loadu_pd(array + i + 4));
    }
    for (; i < n; ++i) o[i] = array[i];
}

void DVec64::Store(const DVec64& v, double* array) {
    const int n = v.count;
    const double* p = D(v);
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        _mm256_storeu_pd(array + i, Ld(p + i));
        _mm256_storeu_pd(array + i + 4, Ld(p + i + 4));
    }
    for (; i < n; ++i) array[i] = p[i];
}

void DVec64::Mul(DVec64& out, const DVec64& a, const DVec64& b) {
    DBinary(out, a, b, [](__m256d p, __m256d q) { return _mm256_mul_pd(p, q); });
}
void DVec64::ScaledMul(DVec64& out, double s, const DVec64& a, const DVec64& b) {
    const __m256d vs = _mm256_set1_pd(s);
    DBinary(out, a, b, [vs](__m256d p, __m256d q) { return _mm256_mul_pd(_mm256_mul_pd(vs, p), q); });
}
void DVec64::ScaleAdd(DVec64& out, const DVec64& x, double s, double t) {
    const __m256d vs = _mm256_set1_pd(s), vt = _mm256_set1_pd(t);
    DUnary(out, x, [vs, vt](__m256d p) { return _mm256_add_pd(_mm256_mul_pd(vs, p), vt); });
}
void DVec64::SumSquares(DVec64& out, const DVec64& a, const DVec64& b) {
    DBinary(out, a, b, [](__m256d p, __m256d q) { return _mm256_add_pd(_mm256_mul_pd(p, p), _mm256_mul_pd(q, q)); });
}
// The scale applies to a alone and before squaring, so it enters the sum as s * s. With s = 2, a =
// 3 and b = 4 the result is 36 + 16 = 52.
void DVec64::ScaledSumSquares(DVec64& out, double s, const DVec64& a, const DVec64& b) {
    const __m256d vs = _mm256_set1_pd(s);
    DBinary(out, a, b, [vs](__m256d p, __m256d q) {
        const __m256d u = _mm256_mul_pd(vs, p);
        return _mm256_add_pd(_mm256_mul_pd(u, u), _mm256_mul_pd(q, q));
    });
}
void DVec64::SafeRecip(DVec64& out, const DVec64& x) {
    const __m256d one = _mm256_set1_pd(1.0);
    DUnary(out, x, [one](__m256d p) { return _mm256_div_pd(one, SafeDivisor(p)); });
}
void DVec64::OffsetSafeRecip(DVec64& out, const DVec64& x, double s) {
    const __m256d one = _mm256_set1_pd(1.0), vs = _mm256_set1_pd(s);
    DUnary(out, x, [one, vs](__m256d p) { return _mm256_div_pd(one, SafeDivisor(_mm256_add_pd(p, vs))); });
}

void DVec64::RecipAndMask(DVec64& out, const DVec64& x, DVec64& mask, double t) {
    // Double counterpart of the float kernel. The mask lanes are 64 bits wide here, so they fit
    // the DVec64 mask functions and not the FVec64 ones.
    const int n = x.count;
    out.count = n;
    mask.count = n;
    const __m256d one = _mm256_set1_pd(1.0), vt = _mm256_set1_pd(t);
    const double* px = D(x);
    double* po = D(out);
    double* pm = D(mask);
    for (int i = 0; i < n; i += 8) {
        const __m256d x0 = Ld(px + i), x1 = Ld(px + i + 4);
        St(pm + i, _mm256_cmp_pd(x0, vt, _CMP_GT_OQ));
        St(pm + i + 4, _mm256_cmp_pd(x1, vt, _CMP_GT_OQ));
        St(po + i, _mm256_div_pd(one, SafeDivisor(x0)));
        St(po + i + 4, _mm256_div_pd(one, SafeDivisor(x1)));
    }
}

// As in the float version, the mask must already hold valid lanes, and its count is not changed
// here. The usual order is RecipAndMask first, then this function to narrow the mask.
void DVec64::OffsetRecipAndClip(DVec64& out, const DVec64& x, double s, DVec64& mask, double limit) {
    const int n = x.count;
    out.count = n;
    const __m256d one = _mm256_set1_pd(1.0), vs = _mm256_set1_pd(s), vl = _mm256_set1_pd(limit);
    const double* px = D(x);
    double* po = D(out);
    double* pm = D(mask);
    for (int i = 0; i < n; i += 8) {
        const __m256d u0 = _mm256_add_pd(Ld(px + i), vs), u1 = _mm256_add_pd(Ld(px + i + 4), vs);
        const __m256d m0 = Ld(pm + i), m1 = Ld(pm + i + 4);
        St(pm + i, _mm256_and_pd(m0, _mm256_cmp_pd(u0, vl, _CMP_GT_OQ)));
        St(pm + i + 4, _mm256_and_pd(m1, _mm256_cmp_pd(u1, vl, _CMP_GT_OQ)));
        St(po + i, _mm256_div_pd(one, SafeDivisor(u0)));
        St(po + i + 4, _mm256_div_pd(one, SafeDivisor(u1)));
    }
}

// Keeps the lanes of out where x >= t and zeroes the rest, so out must be filled before the call.
// NaN in x zeroes the lane.
void DVec64::ZeroBelow(DVec64& out, const DVec64& x, double t) {
    const int n = x.count;
    out.count = n;
    const __m256d vt = _mm256_set1_pd(t);
    DSteps2(D(out), D(out), D(x), n,
            [vt](__m256d o, __m256d p) { return _mm256_and_pd(o, _mm256_cmp_pd(p, vt, _CMP_GE_OQ)); });
}

// Tests two vectors against the same closed range in one pass, which gives the same mask as two
// AndInRange calls, one for a and one for b.
void DVec64::AndInRange2(DVec64& mask, double lo, const DVec64& a, const DVec64& b, double hi) {
    const int n = Min3(mask.count, a.count, b.count);
    mask.count = n;
    const __m256d vlo = _mm256_set1_pd(lo), vhi = _mm256_set1_pd(hi);
    DSteps3(D(mask), D(mask), D(a), D(b), n, [vlo, vhi](__m256d m, __m256d p, __m256d q) {
        const __m256d inA = _mm256_and_pd(_mm256_cmp_pd(vlo, p, _CMP_LE_OQ), _mm256_cmp_pd(p, vhi, _CMP_LE_OQ));
        const __m256d inB = _mm256_and_pd(_mm256_cmp_pd(vlo, q, _CMP_LE_OQ), _mm256_cmp_pd(q, vhi, _CMP_LE_OQ));
        return _mm256_and_pd(m, _mm256_and_pd(inA, inB));
    });
}

// Both bounds are included, and the mask shrinks to the smaller count; AndInRangeHalfOpen of the
// float class differs on both points.
void DVec64::AndInRange(DVec64& mask, double lo, const DVec64& x, double hi) {
    const int n = Min2(mask.count, x.count);
    mask.count = n;
    const __m256d vlo = _mm256_set1_pd(lo), vhi = _mm256_set1_pd(hi);
    DSteps2(D(mask), D(mask), D(x), n, [vlo, vhi](__m256d m, __m256d p) {
        return _mm256_and_pd(m, _mm256_and_pd(_mm256_cmp_pd(vlo, p, _CMP_LE_OQ), _mm256_cmp_pd(p, vhi, _CMP_LE_OQ)));
    });
}

// A lane replaces the running value only when strictly smaller (larger), so NaN lanes
// are passed over.
void DVec64::MinMax(const DVec64& v, double& min, double& max) {
    const int n = v.count;
    const double* p = D(v);
    // The search starts from the values passed in, so calls can be chained over several vectors.
    // The caller must set both first, and neither may be NaN, as no lane would replace it. With an
    // empty vector they come back unchanged.
    __m256d lo = _mm256_set1_pd(min), hi = _mm256_set1_pd(max);
    int i = 0;
    // Lanes past the count must not take part, since a stray value there would become the result.
    // The rest is therefore handled in groups of 4, 2 and 1: n = 15 is covered as 8 + 4 + 2 + 1.
    for (; i + 8 <= n; i += 8) {
        const __m256d a = Ld(p + i), b = Ld(p + i + 4);
        // The running value has to be the second operand, because that is the one returned when
        // the compare involves NaN. Swapping the operands would let a NaN lane replace the result.
        lo = _mm256_min_pd(b, _mm256_min_pd(a, lo));
        hi = _mm256_max_pd(b, _mm256_max_pd(a, hi));
    }
    if (i + 4 <= n) {
        const __m256d a = Ld(p + i);
        lo = _mm256_min_pd(a, lo);
        hi = _mm256_max_pd(a, hi);
        i += 4;
    }
    // Folds the four running lanes into two by comparing the upper half with the lower, after
    // which the remaining lanes can be taken two at a time.
    __m128d lo2 = _mm_min_pd(_mm256_extractf128_pd(lo, 1), _mm256_castpd256_pd128(lo));
    __m128d hi2 = _mm_max_pd(_mm256_extractf128_pd(hi, 1), _mm256_castpd256_pd128(hi));
    if (i + 2 <= n) {
        const __m128d a = _mm_load_pd(p + i);
        lo2 = _mm_min_pd(a, lo2);
        hi2 = _mm_max_pd(a, hi2);
        i += 2;
    }
    // Brings lane 1 down to lane 0 and compares the two, leaving the final candidate in the low
    // lane. At most one element is left after this.
    __m128d lo1 = _mm_min_sd(_mm_unpackhi_pd(lo2, lo2), lo2);
    __m128d hi1 = _mm_max_sd(_mm_unpackhi_pd(hi2, hi2), hi2);
    if (i < n) {
        const __m128d a = _mm_load_sd(p + i);
        lo1 = _mm_min_sd(a, lo1);
        hi1 = _mm_max_sd(a, hi1);
    }
    min = _mm_cvtsd_f64(lo1);
    max = _mm_cvtsd_f64(hi1);
}

void DVec64::LinComb3(DVec64& out, double a, const DVec64& X, double b, const DVec64& Y, double c, const DVec64& Z,
                      double d) {
    const int n = Min3(X.count, Y.count, Z.count);
    out.count = n;
    const __m256d va = _mm256_set1_pd(a), vb = _mm256_set1_pd(b), vc = _mm256_set1_pd(c), vd = _mm256_set1_pd(d);
    // The output may be X, Y or Z, since the count is already known and each step loads its inputs
    // before storing.
    DSteps3(D(out), D(X), D(Y), D(Z), n, [va, vb, vc, vd](__m256d x, __m256d y, __m256d z) {
        const __m256d xy = _mm256_add_pd(_mm256_mul_pd(va, x), _mm256_mul_pd(vb, y));
        return _mm256_add_pd(xy, _mm256_add_pd(_mm256_mul_pd(vc, z), vd));
    });
}

void DVec64x3::LoadXyz(DVec64x3& xyz, const double* array) {
    const int n = xyz.x.count;
    xyz.y.count = n;
    xyz.z.count = n;
    double* px = D(xyz.x);
    double* py = D(xyz.y);
    double* pz = D(xyz.z);
    // Reads 12 doubles a step, so the array must be readable up to a multiple of four triples, as
    // for LoadXyzD. A step here is a single register for each axis instead of the usual two.
    for (int i = 0; i < n; i += 4) {
        __m256d X, Y, Z;
        UnpackXyz4(array + 3 * i, X, Y, Z);
        St(px + i, X);
        St(py + i, Y);
        St(pz + i, Z);
    }
}

void DVec64x3::LoadXyzScaled(DVec64x3& xyz, const double* array, const double* scale) {
    const int n = xyz.x.count;
    xyz.y.count = n;
    xyz.z.count = n;
    // The scale array holds one factor for each axis, in x, y, z order. The factors are copied
    // into registers before the loop, so the stores cannot affect them.
    const __m256d sx = _mm256_set1_pd(scale[0]), sy = _mm256_set1_pd(scale[1]), sz = _mm256_set1_pd(scale[2]);
    double* px = D(xyz.x);
    double* py = D(xyz.y);
    double* pz = D(xyz.z);
    for (int i = 0; i < n; i += 4) {
        __m256d X, Y, Z;
        UnpackXyz4(array + 3 * i, X, Y, Z);
        St(px + i, _mm256_mul_pd(X, sx));
        St(py + i, _mm256_mul_pd(Y, sy));
        St(pz + i, _mm256_mul_pd(Z, sz));
    }
}
