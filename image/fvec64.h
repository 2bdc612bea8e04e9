#pragma once
// Fixed-capacity lane vectors: up to 64 floats (FVec64) or doubles (DVec64) kept on
// the caller's stack with their data on a 32-byte boundary inside the record, plus
// element-wise AVX kernels over them.
//
// Rules every kernel keeps:
// - The output comes first and may be one of the inputs. Its count is set first: to
//   the input's count, or the smallest count of two or three vector inputs.
// - Lanes are processed in whole steps (16 floats / 8 doubles) from lane 0 while the
//   step's first lane is below the count, so lanes past the count up to the next
//   multiple of the step are also written (never outside the storage).
// - Loads and stores against plain arrays touch exactly count elements, except the
//   whole-step packers/unpackers noted below, whose arrays need room (or readable
//   data) up to the count raised to their step.
// - "Safe" reciprocals and quotients replace a zero divisor by 1.
// - Single precision for FVec64, double for DVec64, operations in the written order
//   and never fused.
// A record's data pointer depends on its address: Init it where it lives and copy it
// with CopyFrom, never bytewise.

#include <cstddef>
#include <cstdint>

struct DVec64;

struct alignas(8) FVec64 {
    int32_t count;      // lanes in use, 0 to 64
    int32_t offset;     // floats from storage[0] to the aligned data
    float storage[72];  // 64 data floats plus 8 spare to reach the boundary

    FVec64() = default;
    FVec64(const FVec64&) = delete;
    FVec64& operator=(const FVec64&) = delete;

    // Address of lane i: the aligned data plus i floats.
    float* LaneAddress(int i);
    const float* LaneAddress(int i) const;

    // Record operations.
    static void Init(FVec64& v);  // count 64, offset for v's address
    static void CopyFrom(FVec64& dst, const FVec64& src);
    static float* Data(FVec64& v);
    static const float* Data(const FVec64& v);
    static int Count(const FVec64& v);
    static int Count(const DVec64& v);
    static void SpanCount(FVec64& out, int end, int start);  // min(end - start, 64)

    // Values only; count unchanged.
    static void Fill(FVec64& v, float x);
    static void Ramp(FVec64& v, float a, float b);  // lane i = a + b i, built per step

    // Arrays (exactly count elements).
    static void LoadScaled(FVec64& v, const float* array, float s);  // v.count set by caller
    static void Store(const FVec64& v, float* array);
    static void StoreRounded(const FVec64& v, int32_t* array);  // nearest, ties to even

    // Two vectors.
    static void Add(FVec64& out, const FVec64& a, const FVec64& b);
    static void Sub(FVec64& out, const FVec64& a, const FVec64& b);
    static void Mul(FVec64& out, const FVec64& a, const FVec64& b);
    static void Div(FVec64& out, const FVec64& a, const FVec64& b);
    static void Min(FVec64& out, const FVec64& a, const FVec64& b);
    static void Max(FVec64& out, const FVec64& a, const FVec64& b);
    static void SafeDiv(FVec64& out, const FVec64& a, const FVec64& b);
    static void SumSquares(FVec64& out, const FVec64& a, const FVec64& b);
    static void Hypot(FVec64& out, const FVec64& a, const FVec64& b);

    // Vector and scalar.
    static void AddScalar(FVec64& out, const FVec64& x, float s);
    static void SubScalar(FVec64& out, const FVec64& x, float s);
    static void MulScalar(FVec64& out, const FVec64& x, float s);
    static void DivScalar(FVec64& out, const FVec64& x, float s);
    static void MinScalar(FVec64& out, const FVec64& x, float s);
    static void MaxScalar(FVec64& out, const FVec64& x, float s);
    static void AndScalar(FVec64& out, const FVec64& x, float s);  // bitwise, with s's bits

    // One vector.
    static void Floor(FVec64& out, const FVec64& x);
    static void Ceil(FVec64& out, const FVec64& x);
    static void Rint(FVec64& out, const FVec64& x);  // ties to even
    static void TowardZero(FVec64& out, const FVec64& x);
    static void Sqrt(FVec64& out, const FVec64& x);
    static void RSqrtApprox(FVec64& out, const FVec64& x);  // processor estimate, ~12 bits
    static void RecipApprox(FVec64& out, const FVec64& x);  // processor estimate, ~12 bits
    static void Recip(FVec64& out, const FVec64& x);
    static void SafeRecip(FVec64& out, const FVec64& x);
    static void OffsetSafeRecip(FVec64& out, const FVec64& x, float s);  // 1 / (x + s)

    // Masks: "bit mask" lanes are all ones or all zeros; "1.0 mask" lanes are 1.0 or 0.0.
    // mask = bit mask of x > t; out = safe 1 / x; both take x's count.
    static void RecipAndMask(FVec64& out, const FVec64& x, FVec64& mask, float t);
    // u = x + s; mask lane kept where u > limit, else 0; out = safe 1 / u.
    static void OffsetRecipAndClip(FVec64& out, const FVec64& x, float s, FVec64& mask, float limit);
    // out lane kept where x >= t, else 0.
    static void ZeroBelow(FVec64& out, const FVec64& x, float t);
    // mask &= bit mask of (lo <= a <= hi and lo <= b <= hi).
    static void AndInRange(FVec64& mask, float lo, const FVec64& a, const FVec64& b, float hi);
    // Two bytes per started step: bit j = sign of lane j, then of lane 8 + j.
    static void SignBits(const FVec64& v, uint8_t* bytes);

    // Products and combinations.
    static void MulAdd(FVec64& out, const FVec64& a, const FVec64& b, const FVec64& c);  // a b + c
    static void MulSub(FVec64& out, const FVec64& a, const FVec64& b, const FVec64& c);  // a b - c
    static void MulAddScalar(FVec64& out, const FVec64& a, const FVec64& b, float s);    // a b + s
    static void ScaleAddVec(FVec64& out, float s, const FVec64& a, const FVec64& b);     // s a + b
    static void ScaleSubVec(FVec64& out, float s, const FVec64& a, const FVec64& b);     // s a - b
    static void ScaleAddVec2(FVec64& out, const FVec64& a, float s, const FVec64& b);    // s a + b
    static void ScaleSubVec2(FVec64& out, const FVec64& a, float s, const FVec64& b);    // s a - b
    static void ScaleAdd(FVec64& out, float s, const FVec64& x, float t);                // s x + t
    static void ScaleAddV(FVec64& out, const FVec64& x, float s, float t);               // s x + t
    static void Mul3(FVec64& out, const FVec64& a, const FVec64& b, const FVec64& c);    // a b c
    static void ScaledMul(FVec64& out, float s, const FVec64& a, const FVec64& b);       // s a b
    static void ScaledProductAdd(FVec64& out, float s, const FVec64& a, const FVec64& b, float t);
    static void LinComb2(FVec64& out, float s, const FVec64& a, float t, const FVec64& b);  // s a + t b
    // a X + b Y + (c Z + d)
    static void LinComb3(FVec64& out, float a, const FVec64& X, float b, const FVec64& Y, float c, const FVec64& Z,
                         float d);
    // The same in doubles from double lanes, rounded to float; 8 lanes a step.
    static void FromDVecLinComb3(FVec64& out, double a, const DVec64& X, double b, const DVec64& Y, double c,
                                 const DVec64& Z, double d);

    // Init(out) first; out gets the smaller count, the steps run over a's count.
    static void AddNew(const FVec64& a, FVec64& out, const FVec64& b);
    static void SubNew(const FVec64& a, FVec64& out, const FVec64& b);
    static void MulNew(const FVec64& a, FVec64& out, const FVec64& b);
    static void DivNew(const FVec64& a, FVec64& out, const FVec64& b);
    // Init(out) first; x's count. DivScalarNew multiplies by 1 / s.
    static void AddScalarNew(const FVec64& x, FVec64& out, float s);
    static void SubScalarNew(const FVec64& x, FVec64& out, float s);
    static void MulScalarNew(const FVec64& x, FVec64& out, float s);
    static void DivScalarNew(const FVec64& x, FVec64& out, float s);

    // x op= y; x's count becomes the smaller.
    static void AddInPlace(FVec64& x, const FVec64& y);
    static void SubInPlace(FVec64& x, const FVec64& y);
    static void MulInPlace(FVec64& x, const FVec64& y);
    static void DivInPlace(FVec64& x, const FVec64& y);
    // x op= s; count unchanged. DivScalarInPlace multiplies by 1 / s.
    static void AddScalarInPlace(FVec64& x, float s);
    static void SubScalarInPlace(FVec64& x, float s);
    static void Scale(FVec64& x, float s);
    static void DivScalarInPlace(FVec64& x, float s);

    // Clamps and ranges.
    static void Clamp(FVec64& out, float lo, const FVec64& x, float hi);  // min(hi, max(lo, x))
    static void ClampedProduct(FVec64& out, float lo, const FVec64& a, const FVec64& b, float hi);
    static void ClampedRintProduct(FVec64& out, float lo, const FVec64& a, const FVec64& b, float hi);
    static void RintProduct(FVec64& out, const FVec64& a, const FVec64& b);
    static void OffsetClamp(FVec64& out, float lo, const FVec64& x, float s, float hi);  // clamp x + s
    // out as OffsetClamp; mask = 1.0 where lo <= x + s <= hi, else 0.0; both take x's count.
    static void OffsetClampWithMask(FVec64& out, float lo, const FVec64& x, float s, float hi, FVec64& mask);
    static void InRangeMask(FVec64& out, float lo, const FVec64& x, float hi);          // 1.0 mask
    static void InRangeMaskHalfOpen(FVec64& out, float lo, const FVec64& x, float hi);  // lo <= x < hi
    // mask &= bit mask of lo <= x < hi; mask takes x's count.
    static void AndInRangeHalfOpen(FVec64& mask, float lo, const FVec64& x, float hi);
    static void ScaleClampPos(FVec64& out, const FVec64& x, float s, float hi);  // min(hi, max(0, s x))

    // whole = x toward zero, frac = x - whole; both take x's count.
    static void Trunc(FVec64& frac, const FVec64& x, FVec64& whole);
    // base = floor(x) + s; phase = floor((x - floor(x)) scale); both take x's count.
    static void FloorAndPhase(FVec64& phase, const FVec64& x, float scale, float s, FVec64& base);
    static void Lerp(FVec64& out, const FVec64& a, const FVec64& b, const FVec64& t);  // (b - a) t + a

    // out[i] = table[trunc(idx[i])], exactly count table reads; out takes idx's count.
    static void Gather(FVec64& out, const float* table, const FVec64& idx);
    // v = (255 - a) b + v over v's count; count unchanged.
    static void Blend255(FVec64& v, const FVec64& a, const FVec64& b);
};

struct DVec64 {
    int32_t count;       // lanes in use, 0 to 64
    int32_t offset;      // bytes from storage to the aligned data
    double storage[68];  // 64 data doubles plus 32 spare bytes

    DVec64() = default;
    DVec64(const DVec64&) = delete;
    DVec64& operator=(const DVec64&) = delete;

    static void Init(DVec64& v);
    static void CopyFrom(DVec64& dst, const DVec64& src);
    static double* Data(DVec64& v);
    static const double* Data(const DVec64& v);
    static void SpanCount(DVec64& out, int end, int start);

    // Arrays (exactly count elements); Load needs v.count set by the caller.
    static void Load(DVec64& v, const double* array);
    static void Store(const DVec64& v, double* array);

    static void Mul(DVec64& out, const DVec64& a, const DVec64& b);                         // a b
    static void ScaledMul(DVec64& out, double s, const DVec64& a, const DVec64& b);         // s a b
    static void ScaleAdd(DVec64& out, const DVec64& x, double s, double t);                 // s x + t
    static void SumSquares(DVec64& out, const DVec64& a, const DVec64& b);                  // a² + b²
    static void ScaledSumSquares(DVec64& out, double s, const DVec64& a, const DVec64& b);  // (s a)² + b²
    static void SafeRecip(DVec64& out, const DVec64& x);
    static void OffsetSafeRecip(DVec64& out, const DVec64& x, double s);
    // mask = bit mask of x > t; out = safe 1 / x; both take x's count.
    static void RecipAndMask(DVec64& out, const DVec64& x, DVec64& mask, double t);
    // u = x + s; mask lane kept where u > limit, else 0; out = safe 1 / u.
    static void OffsetRecipAndClip(DVec64& out, const DVec64& x, double s, DVec64& mask, double limit);
    // out lane kept where x >= t, else 0; out takes x's count.
    static void ZeroBelow(DVec64& out, const DVec64& x, double t);
    // mask &= bit mask of (lo <= a <= hi and lo <= b <= hi).
    static void AndInRange2(DVec64& mask, double lo, const DVec64& a, const DVec64& b, double hi);
    // mask &= bit mask of lo <= x <= hi; mask's count becomes the smaller.
    static void AndInRange(DVec64& mask, double lo, const DVec64& x, double hi);
    // min and max (in and out) take in exactly the count lanes.
    static void MinMax(const DVec64& v, double& min, double& max);
    // a X + b Y + (c Z + d)
    static void LinComb3(DVec64& out, double a, const DVec64& X, double b, const DVec64& Y, double c, const DVec64& Z,
                         double d);
};

// A coordinate pair; kernels use x's count for both.
struct FVec64x2 {
    FVec64 x;
    FVec64 y;

    // array[i] = a trunc(x[i]) + b trunc(y[i]), wrapping 32-bit; 8 a step (whole steps written).
    static void PixelOffsets(const FVec64x2& pair, int32_t a, int32_t b, int32_t* array);
    // The same with nearest, ties to even.
    static void PixelOffsetsRound(const FVec64x2& pair, int32_t a, int32_t b, int32_t* array);
    // x0, y0, x1, y1, ... as raw 32-bit words, exactly count pairs.
    static void Interleave(const FVec64x2& pair, float* array);
    // The same, each value to the nearest integer, ties to even.
    static void InterleaveRound(const FVec64x2& pair, int32_t* array);
    // x0, y0, z0, x1, ... 12-byte triples, 8 a step (whole steps written).
    static void StorePackedWithZ(const FVec64x2& pair, const FVec64& z, float* array);
};

// Three lane vectors of points; kernels use x's count for all three.
struct FVec64x3 {
    FVec64 x;
    FVec64 y;
    FVec64 z;

    // All three counts = min(end - start, 64).
    void SetSpan(int end, int start);

    // Unpack x.count triples into the lanes, 4 a step (whole steps read); y and z take x's count.
    static void LoadXyzF(FVec64x3& xyz, const float* array);
    static void LoadXyzD(FVec64x3& xyz, const double* array);  // rounded to float
    // (x, y, z, 0.0) per element, 16 bytes, 4 a step (whole steps written).
    static void StoreInterleaved(const FVec64x3& xyz, float* array);
    // x0, y0, z0, x1, ... 12-byte triples, 8 a step (whole steps written).
    static void StorePacked(const FVec64x3& xyz, float* array);
    static void StoreXyzF(const FVec64x3& xyz, float* array) { StorePacked(xyz, array); }
};

struct DVec64x3 {
    DVec64 x;
    DVec64 y;
    DVec64 z;

    void SetSpan(int end, int start);

    // Unpack x.count double triples, 4 a step (whole steps read); y and z take x's count.
    static void LoadXyz(DVec64x3& xyz, const double* array);
    // The same, component k multiplied by scale[k].
    static void LoadXyzScaled(DVec64x3& xyz, const double* array, const double* scale);
};

// Whether the dispatched kernels (Gather, PixelOffsets, PixelOffsetsRound, Interleave,
// InterleaveRound) run their AVX2 twins: bit kCpuAvx2 of the processor feature word, read on
// every call, so the baseline runs until DetectCpuFeatures has found AVX2.
bool LaneKernelsUseAvx2();
// The AVX forms of the dispatched kernels and their AVX2 twins; both give identical bytes.
void FVec64GatherAvx(FVec64& out, const float* table, const FVec64& idx);
void FVec64GatherAvx2(FVec64& out, const float* table, const FVec64& idx);
void FVec64x2PixelOffsetsAvx(const FVec64x2& pair, int32_t a, int32_t b, int32_t* array);
void FVec64x2PixelOffsetsAvx2(const FVec64x2& pair, int32_t a, int32_t b, int32_t* array);
void FVec64x2PixelOffsetsRoundAvx(const FVec64x2& pair, int32_t a, int32_t b, int32_t* array);
void FVec64x2PixelOffsetsRoundAvx2(const FVec64x2& pair, int32_t a, int32_t b, int32_t* array);
void FVec64x2InterleaveAvx(const FVec64x2& pair, float* array);
void FVec64x2InterleaveAvx2(const FVec64x2& pair, float* array);
void FVec64x2InterleaveRoundAvx(const FVec64x2& pair, int32_t* array);
void FVec64x2InterleaveRoundAvx2(const FVec64x2& pair, int32_t* array);

// The dispatched kernels as one table: the AVX forms or the AVX2 twins.
struct LaneKernels {
    decltype(&FVec64GatherAvx) gather;
    decltype(&FVec64x2PixelOffsetsAvx) pixelOffsets;
    decltype(&FVec64x2PixelOffsetsRoundAvx) pixelOffsetsRound;
    decltype(&FVec64x2InterleaveAvx) interleave;
    decltype(&FVec64x2InterleaveRoundAvx) interleaveRound;
};
const LaneKernels& BaselineLaneKernels();
const LaneKernels& Avx2LaneKernels();
// The table for the feature word as it is now.
const LaneKernels& LaneKernelsForCpu();

static_assert(offsetof(FVec64, storage) == 8 && sizeof(FVec64) == 296);
static_assert(offsetof(DVec64, storage) == 8 && sizeof(DVec64) == 552);
static_assert(sizeof(FVec64x2) == 2 * sizeof(FVec64) && sizeof(FVec64x3) == 3 * sizeof(FVec64));
static_assert(sizeof(DVec64x3) == 3 * sizeof(DVec64));
