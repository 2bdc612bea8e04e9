/*
 * Checks the 64-lane float and double records and their kernels against scalar formulas,
 * hand-worked values and, for some kernels, a second implementation. Helpers build records on the
 * heap and fill them from seeded generators. Two tables pair a kernel call with a rule for the
 * output count and a formula for one lane, and RunTable drives both tables through the same loop.
 * A record's count sets how far a kernel goes, but many kernels write whole steps, so the tests
 * look at lanes past the count too. The last test replaces the source of processor features, which
 * is shared state, and has to put it back.
 */
#include "image/fvec64.h"

#include <gtest/gtest.h>

#include <bit>
#include <cfenv>
#include <climits>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <random>
#include <type_traits>
#include <vector>

#include "platform/cpufeatures.h"

namespace {

// Records live alone on the heap so that ASan reports any write past their storage.
template <class T>
std::unique_ptr<T> Make() {
    auto v = std::make_unique<T>();
    // Init must run at the record's final address, because the data offset it stores depends on
    // where the record lies relative to a 32-byte boundary.
    T::Init(*v);
    return v;
}

// Each member gets its own Init: x and y lie at different addresses, so their data offsets can
// differ.
std::unique_ptr<FVec64x2> MakePair() {
    auto p = std::make_unique<FVec64x2>();
    FVec64::Init(p->x);
    FVec64::Init(p->y);
    return p;
}

std::unique_ptr<FVec64x3> MakeTriple() {
    auto p = std::make_unique<FVec64x3>();
    FVec64::Init(p->x);
    FVec64::Init(p->y);
    FVec64::Init(p->z);
    return p;
}

std::unique_ptr<DVec64x3> MakeDTriple() {
    auto p = std::make_unique<DVec64x3>();
    DVec64::Init(p->x);
    DVec64::Init(p->y);
    DVec64::Init(p->z);
    return p;
}

// Mostly uniform values, with exact zeros (safe divisors) and halves (rounding ties).
template <class T>
T RandomValue(std::mt19937& g) {
    // One draw in ten gives an exact zero and one in ten a half; the rest are uniform. The cast to
    // int comes before the subtraction of 8, since an unsigned difference would wrap. A remainder
    // of 0 gives -7.5 and 16 gives 8.5.
    const unsigned kind = g() % 10;
    if (kind == 0) return T(0);
    if (kind == 1) return T(static_cast<int>(g() % 17) - 8) + T(0.5);
    // The range is small enough that rounded values and their products fit easily in 32-bit
    // integers.
    return std::uniform_real_distribution<T>(T(-8), T(8))(g);
}

template <class Vec>
void Randomize(Vec& v, std::mt19937& g) {
    // Fills all 64 lanes whatever the count says, so lanes past the count hold known values that a
    // stray write would change.
    auto* d = Vec::Data(v);
    for (int i = 0; i < 64; ++i) d[i] = RandomValue<std::remove_reference_t<decltype(*d)>>(g);
}

// Full copy of all 64 lanes, count included (CopyFrom copies only count lanes).
template <class Vec>
void Clone(Vec& dst, const Vec& src) {
    // Init gives dst an offset for its own address. Copying the whole record bytewise would bring
    // over the offset of src, which may be wrong here, so lanes and count are copied separately.
    Vec::Init(dst);
    std::memcpy(Vec::Data(dst), Vec::Data(src), 64 * sizeof(*Vec::Data(src)));
    dst.count = src.count;
}

// Rounds a count up to the end of its last started step, which is where whole-step kernels stop
// writing. For n = 20 and step 16 it is 35 / 16 * 16 = 32; a zero or negative count gives 0, so no
// lane is expected to change.
int StepEnd(int n, int step) { return n <= 0 ? 0 : (n + step - 1) / step * step; }

// Stricter than == on zeros, since +0 and -0 differ in bits, and looser on NaN, since two NaNs
// count as equal whatever their sign and payload. NaN does occur: Sqrt sees negative lanes and Div
// can see 0 / 0.
bool SameBits(float a, float b) {
    return (std::isnan(a) && std::isnan(b)) || std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b);
}
bool SameBits(double a, double b) {
    return (std::isnan(a) && std::isnan(b)) || std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b);
}

// Counts on and beside the multiples of 8 and 16, plus zero and a negative one, which kernels must
// pass on while writing nothing.
constexpr int kCounts[] = {-3, 0, 1, 5, 8, 13, 15, 16, 17, 20, 31, 32, 33, 37, 48, 63, 64};

// How a kernel sets its output count from (out, a, b, c) counts.
using CountRule = int (*)(int, int, int, int);
// The smallest count wins even when it is negative, so one empty operand makes the expected result
// empty.
int Smaller(int a, int b) { return b < a ? b : a; }
// Lambdas without captures convert to plain function pointers, which lets the rules be constants
// stored in the tables.
constexpr CountRule kOne = [](int, int a, int, int) { return a; };
constexpr CountRule kTwo = [](int, int a, int b, int) { return Smaller(a, b); };
constexpr CountRule kThree = [](int, int a, int b, int c) { return Smaller(Smaller(a, b), c); };
// For kernels that leave the output's count as it was and work over that many lanes.
constexpr CountRule kKeep = [](int o, int, int, int) { return o; };
// The output is also an operand here, so its old count takes part in the minimum.
constexpr CountRule kOutAndA = [](int o, int a, int, int) { return Smaller(o, a); };
constexpr CountRule kOutAndTwo = [](int o, int a, int b, int) { return Smaller(Smaller(o, a), b); };

// One table row. All kernels are wrapped to the same four-record call, so a unary kernel ignores b
// and c, and scalar parameters are fixed inside the lambda. The ref function must repeat the same
// constants.
template <class Vec, class T>
struct Kernel {
    const char* name;
    CountRule count;
    void (*run)(Vec& out, const Vec& a, const Vec& b, const Vec& c);
    T (*ref)(T o, T a, T b, T c);  // one lane; o is the output's previous value
};

// Checks all 64 lanes: below end against the formula, from end on against the output's previous
// contents. The second half is what catches a kernel that writes one step too many.
template <class Vec, class T>
bool LanesMatch(const Kernel<Vec, T>& k, const Vec& out, const Vec& o, const Vec& a, const Vec& b, const Vec& c,
                int end) {
    const T* po = Vec::Data(o);
    const T* pa = Vec::Data(a);
    const T* pb = Vec::Data(b);
    const T* pc = Vec::Data(c);
    const T* got = Vec::Data(out);
    for (int i = 0; i < 64; ++i) {
        // The previous output value goes into the formula as well, because in-place and masking
        // kernels read the lane they overwrite.
        const T want = i < end ? k.ref(po[i], pa[i], pb[i], pc[i]) : po[i];
        if (!SameBits(got[i], want)) {
            // ADD_FAILURE records the failure without returning, so it can be used in a function
            // that returns a bool; the caller uses that result to stop after the first bad lane.
            ADD_FAILURE() << k.name << ": lane " << i << " is " << got[i] << ", expected " << want
                          << " (lanes written up to " << end << ")";
            return false;
        }
    }
    return true;
}

// Every kernel against its lane formula on random lanes and counts, computed in whole
// steps and nowhere else, with a separate output and with the output aliasing a.
template <class Vec, class T, size_t N>
void RunTable(const Kernel<Vec, T> (&table)[N], int step) {
    // The fixed seed makes the same lanes and counts come up on each run, so a failure can be
    // repeated.
    std::mt19937 g(20240611);
    for (const auto& k : table) {
        for (int trial = 0; trial < 60; ++trial) {
            auto o = Make<Vec>(), a = Make<Vec>(), b = Make<Vec>(), c = Make<Vec>();
            for (Vec* v : {o.get(), a.get(), b.get(), c.get()}) {
                Randomize(*v, g);
                // Each operand draws its own count, so the rules that take a minimum meet unequal
                // counts in differing orders.
                v->count = kCounts[g() % std::size(kCounts)];
            }
            auto out = Make<Vec>();
            // The kernel runs on a copy; o keeps the old values and the old count that the checks
            // below need.
            Clone(*out, *o);
            k.run(*out, *a, *b, *c);
            // Expected count from the counts before the call. With kTwo, a = 20 and b = 37 this is
            // 20, and at step 16 lanes 0 to 31 are then expected to be computed.
            const int n = k.count(o->count, a->count, b->count, c->count);
            EXPECT_EQ(out->count, n) << k.name;
            // The break ends the trials of this kernel only, so the remaining rows of the table
            // still run.
            if (!LanesMatch(k, *out, *o, *a, *b, *c, StepEnd(n, step))) break;

            auto alias = Make<Vec>();
            // The output now starts as a copy of a and is passed as both. A kernel that stored a
            // lane before it had finished reading that lane of a would fail here.
            Clone(*alias, *a);
            k.run(*alias, *alias, *b, *c);
            // The output's old count is a's count in this run, so a stands in both places. For the
            // same reason LanesMatch gets a as the previous output.
            const int na = k.count(a->count, a->count, b->count, c->count);
            EXPECT_EQ(alias->count, na) << k.name << " in place";
            if (!LanesMatch(k, *alias, *a, *a, *b, *c, StepEnd(na, step))) break;
        }
    }
}

using V = FVec64;
using CV = const FVec64&;
// These four values are exact in binary. They mix signs, and kLo and kHi lie inside the random
// range, so clamps and range tests see lanes on both sides.
constexpr float kS = 1.75f, kT = -0.375f, kLo = -2.5f, kHi = 3.25f;

// When the comparison is false the second operand is returned, also for NaN and for zeros of
// opposite sign: FMinRef(-0.0f, 0.0f) gives +0. Swapping a and b would therefore change bits that
// SameBits checks.
float FMinRef(float a, float b) { return a < b ? a : b; }  // the instruction's operand order
float FMaxRef(float a, float b) { return a > b ? a : b; }
// The test is true for -0 too, so either zero is replaced by +1 and the division cannot give an
// infinity from a zero divisor.
float Safe(float x) { return x == 0.0f ? 1.0f : x; }
// A rejected lane becomes +0 with all bits clear, as a bitwise AND with an empty mask gives.
float Keep(float o, bool keep) { return keep ? o : 0.0f; }
// All bits except the sign. Read as a number this is a NaN, so it is useful only as a bit mask;
// ANDing with it turns -2.5 into 2.5.
float AbsBits() { return std::bit_cast<float>(0x7fffffffu); }

// Results are compared by bits, so each formula must keep the kernel's order of operations and its
// rounding steps. DivScalarNew and DivScalarInPlace multiply by 1 / 0.3, which can differ in the
// last bit from a division. LinComb3 adds 0.3 * c and kHi first, then the rest. The count rule is
// just as specific: Blend255 reads a and b yet follows the output's count, and ZeroBelow changes
// the output but follows a's count.
const Kernel<FVec64, float> kFloatKernels[] = {
    {"Add", kTwo, [](V& o, CV a, CV b, CV) { V::Add(o, a, b); }, [](float, float a, float b, float) { return a + b; }},
    {"Sub", kTwo, [](V& o, CV a, CV b, CV) { V::Sub(o, a, b); }, [](float, float a, float b, float) { return a - b; }},
    {"Mul", kTwo, [](V& o, CV a, CV b, CV) { V::Mul(o, a, b); }, [](float, float a, float b, float) { return a * b; }},
    {"Div", kTwo, [](V& o, CV a, CV b, CV) { V::Div(o, a, b); }, [](float, float a, float b, float) { return a / b; }},
    {"Min", kTwo, [](V& o, CV a, CV b, CV) { V::Min(o, a, b); },
     [](float, float a, float b, float) { return FMinRef(a, b); }},
    {"Max", kTwo, [](V& o, CV a, CV b, CV) { V::Max(o, a, b); },
     [](float, float a, float b, float) { return FMaxRef(a, b); }},
    {"SafeDiv", kTwo, [](V& o, CV a, CV b, CV) { V::SafeDiv(o, a, b); },
     [](float, float a, float b, float) { return a / Safe(b); }},
    {"SumSquares", kTwo, [](V& o, CV a, CV b, CV) { V::SumSquares(o, a, b); },
     [](float, float a, float b, float) { return a * a + b * b; }},
    {"Hypot", kTwo, [](V& o, CV a, CV b, CV) { V::Hypot(o, a, b); },
     [](float, float a, float b, float) { return std::sqrt(a * a + b * b); }},
    {"SubScalar", kOne, [](V& o, CV a, CV, CV) { V::SubScalar(o, a, kS); },
     [](float, float a, float, float) { return a - kS; }},
    {"MulScalar", kOne, [](V& o, CV a, CV, CV) { V::MulScalar(o, a, kS); },
     [](float, float a, float, float) { return kS * a; }},
    {"DivScalar", kOne, [](V& o, CV a, CV, CV) { V::DivScalar(o, a, kT); },
     [](float, float a, float, float) { return a / kT; }},
    {"MinScalar", kOne, [](V& o, CV a, CV, CV) { V::MinScalar(o, a, kT); },
     [](float, float a, float, float) { return FMinRef(a, kT); }},
    {"AndScalar", kOne, [](V& o, CV a, CV, CV) { V::AndScalar(o, a, AbsBits()); },
     [](float, float a, float, float) { return std::fabs(a); }},
    {"Floor", kOne, [](V& o, CV a, CV, CV) { V::Floor(o, a); },
     [](float, float a, float, float) { return std::floor(a); }},
    {"Ceil", kOne, [](V& o, CV a, CV, CV) { V::Ceil(o, a); },
     [](float, float a, float, float) { return std::ceil(a); }},
    {"Rint", kOne, [](V& o, CV a, CV, CV) { V::Rint(o, a); },
     [](float, float a, float, float) { return std::nearbyint(a); }},
    {"TowardZero", kOne, [](V& o, CV a, CV, CV) { V::TowardZero(o, a); },
     [](float, float a, float, float) { return std::trunc(a); }},
    {"Sqrt", kOne, [](V& o, CV a, CV, CV) { V::Sqrt(o, a); },
     [](float, float a, float, float) { return std::sqrt(a); }},
    {"Recip", kOne, [](V& o, CV a, CV, CV) { V::Recip(o, a); }, [](float, float a, float, float) { return 1.0f / a; }},
    {"SafeRecip", kOne, [](V& o, CV a, CV, CV) { V::SafeRecip(o, a); },
     [](float, float a, float, float) { return 1.0f / Safe(a); }},
    {"OffsetSafeRecip", kOne, [](V& o, CV a, CV, CV) { V::OffsetSafeRecip(o, a, 0.5f); },
     [](float, float a, float, float) { return 1.0f / Safe(a + 0.5f); }},
    {"ZeroBelow", kOne, [](V& o, CV a, CV, CV) { V::ZeroBelow(o, a, kT); },
     [](float o, float a, float, float) { return Keep(o, a >= kT); }},
    {"MulAdd", kThree, [](V& o, CV a, CV b, CV c) { V::MulAdd(o, a, b, c); },
     [](float, float a, float b, float c) { return a * b + c; }},
    {"MulSub", kThree, [](V& o, CV a, CV b, CV c) { V::MulSub(o, a, b, c); },
     [](float, float a, float b, float c) { return a * b - c; }},
    {"MulAddScalar", kTwo, [](V& o, CV a, CV b, CV) { V::MulAddScalar(o, a, b, kS); },
     [](float, float a, float b, float) { return a * b + kS; }},
    {"ScaleSubVec", kTwo, [](V& o, CV a, CV b, CV) { V::ScaleSubVec(o, kS, a, b); },
     [](float, float a, float b, float) { return kS * a - b; }},
    {"ScaleAddVec2", kTwo, [](V& o, CV a, CV b, CV) { V::ScaleAddVec2(o, a, kS, b); },
     [](float, float a, float b, float) { return kS * a + b; }},
    {"ScaleAdd", kOne, [](V& o, CV a, CV, CV) { V::ScaleAdd(o, kS, a, kT); },
     [](float, float a, float, float) { return kS * a + kT; }},
    {"Mul3", kThree, [](V& o, CV a, CV b, CV c) { V::Mul3(o, a, b, c); },
     [](float, float a, float b, float c) { return a * b * c; }},
    {"ScaledProductAdd", kTwo, [](V& o, CV a, CV b, CV) { V::ScaledProductAdd(o, kS, a, b, kT); },
     [](float, float a, float b, float) { return kS * a * b + kT; }},
    {"LinComb2", kTwo, [](V& o, CV a, CV b, CV) { V::LinComb2(o, kS, a, kT, b); },
     [](float, float a, float b, float) { return kS * a + kT * b; }},
    {"LinComb3", kThree, [](V& o, CV a, CV b, CV c) { V::LinComb3(o, kS, a, kT, b, 0.3f, c, kHi); },
     [](float, float a, float b, float c) { return kS * a + kT * b + (0.3f * c + kHi); }},
    {"DivScalarNew", kOne, [](V& o, CV a, CV, CV) { V::DivScalarNew(a, o, 0.3f); },
     [](float, float a, float, float) { return a * (1.0f / 0.3f); }},
    {"SubInPlace", kOutAndA, [](V& o, CV a, CV, CV) { V::SubInPlace(o, a); },
     [](float o, float a, float, float) { return o - a; }},
    {"DivInPlace", kOutAndA, [](V& o, CV a, CV, CV) { V::DivInPlace(o, a); },
     [](float o, float a, float, float) { return o / a; }},
    {"Scale", kKeep, [](V& o, CV, CV, CV) { V::Scale(o, kS); }, [](float o, float, float, float) { return kS * o; }},
    {"DivScalarInPlace", kKeep, [](V& o, CV, CV, CV) { V::DivScalarInPlace(o, 0.3f); },
     [](float o, float, float, float) { return o * (1.0f / 0.3f); }},
    {"Clamp", kOne, [](V& o, CV a, CV, CV) { V::Clamp(o, kLo, a, kHi); },
     [](float, float a, float, float) { return FMinRef(kHi, FMaxRef(kLo, a)); }},
    {"ClampedRintProduct", kTwo, [](V& o, CV a, CV b, CV) { V::ClampedRintProduct(o, kLo, a, b, kHi); },
     [](float, float a, float b, float) { return FMinRef(kHi, FMaxRef(kLo, std::nearbyint(a * b))); }},
    {"RintProduct", kTwo, [](V& o, CV a, CV b, CV) { V::RintProduct(o, a, b); },
     [](float, float a, float b, float) { return std::nearbyint(a * b); }},
    {"OffsetClamp", kOne, [](V& o, CV a, CV, CV) { V::OffsetClamp(o, kLo, a, kS, kHi); },
     [](float, float a, float, float) { return FMinRef(kHi, FMaxRef(kLo, a + kS)); }},
    {"InRangeMask", kOne, [](V& o, CV a, CV, CV) { V::InRangeMask(o, kLo, a, kHi); },
     [](float, float a, float, float) { return kLo <= a && a <= kHi ? 1.0f : 0.0f; }},
    {"InRangeMaskHalfOpen", kOne, [](V& o, CV a, CV, CV) { V::InRangeMaskHalfOpen(o, -0.5f, a, 0.5f); },
     [](float, float a, float, float) { return -0.5f <= a && a < 0.5f ? 1.0f : 0.0f; }},
    {"AndInRangeHalfOpen", kOne, [](V& o, CV a, CV, CV) { V::AndInRangeHalfOpen(o, -0.5f, a, 0.5f); },
     [](float o, float a, float, float) { return Keep(o, -0.5f <= a && a < 0.5f); }},
    {"AndInRange", kOutAndTwo, [](V& o, CV a, CV b, CV) { V::AndInRange(o, kLo, a, b, kHi); },
     [](float o, float a, float b, float) { return Keep(o, kLo <= a && a <= kHi && kLo <= b && b <= kHi); }},
    {"ScaleClampPos", kOne, [](V& o, CV a, CV, CV) { V::ScaleClampPos(o, a, kS, kHi); },
     [](float, float a, float, float) { return FMinRef(kHi, FMaxRef(0.0f, kS * a)); }},
    {"Lerp", kThree, [](V& o, CV a, CV b, CV c) { V::Lerp(o, a, b, c); },
     [](float, float a, float b, float t) { return (b - a) * t + a; }},
    {"Blend255", kKeep, [](V& o, CV a, CV b, CV) { V::Blend255(o, a, b); },
     [](float o, float a, float b, float) { return (255.0f - a) * b + o; }},
};

using W = DVec64;
using CW = const DVec64&;
// Double forms of Safe and Keep, with the same treatment of both zeros and of rejected lanes.
double DSafe(double x) { return x == 0.0 ? 1.0 : x; }
double DKeep(double o, bool keep) { return keep ? o : 0.0; }

// The bounds, scales and count rules are specific to the double kernels. AndInRange here tests one
// vector and AndInRange2 tests two, while the float AndInRange tests two. ScaledSumSquares scales
// before squaring: a = 2 and b = 1 give 2.6 * 2.6 + 1 = 7.76, not 1.3 * 4 + 1 = 6.2.
const Kernel<DVec64, double> kDoubleKernels[] = {
    {"Mul", kTwo, [](W& o, CW a, CW b, CW) { W::Mul(o, a, b); },
     [](double, double a, double b, double) { return a * b; }},
    {"ScaledMul", kTwo, [](W& o, CW a, CW b, CW) { W::ScaledMul(o, 1.7, a, b); },
     [](double, double a, double b, double) { return 1.7 * a * b; }},
    {"ScaleAdd", kOne, [](W& o, CW a, CW, CW) { W::ScaleAdd(o, a, 1.7, -0.3); },
     [](double, double a, double, double) { return 1.7 * a + -0.3; }},
    {"SumSquares", kTwo, [](W& o, CW a, CW b, CW) { W::SumSquares(o, a, b); },
     [](double, double a, double b, double) { return a * a + b * b; }},
    {"ScaledSumSquares", kTwo, [](W& o, CW a, CW b, CW) { W::ScaledSumSquares(o, 1.3, a, b); },
     [](double, double a, double b, double) { return (1.3 * a) * (1.3 * a) + b * b; }},
    {"SafeRecip", kOne, [](W& o, CW a, CW, CW) { W::SafeRecip(o, a); },
     [](double, double a, double, double) { return 1.0 / DSafe(a); }},
    {"OffsetSafeRecip", kOne, [](W& o, CW a, CW, CW) { W::OffsetSafeRecip(o, a, -0.5); },
     [](double, double a, double, double) { return 1.0 / DSafe(a + -0.5); }},
    {"ZeroBelow", kOne, [](W& o, CW a, CW, CW) { W::ZeroBelow(o, a, 0.25); },
     [](double o, double a, double, double) { return DKeep(o, a >= 0.25); }},
    {"AndInRange", kOutAndA, [](W& o, CW a, CW, CW) { W::AndInRange(o, -2.0, a, 2.5); },
     [](double o, double a, double, double) { return DKeep(o, -2.0 <= a && a <= 2.5); }},
    {"AndInRange2", kOutAndTwo, [](W& o, CW a, CW b, CW) { W::AndInRange2(o, -2.0, a, b, 2.5); },
     [](double o, double a, double b, double) { return DKeep(o, -2.0 <= a && a <= 2.5 && -2.0 <= b && b <= 2.5); }},
    {"LinComb3", kThree, [](W& o, CW a, CW b, CW c) { W::LinComb3(o, 1.1, a, -2.3, b, 0.7, c, 5.5); },
     [](double, double a, double b, double c) { return 1.1 * a + -2.3 * b + (0.7 * c + 5.5); }},
};

}  // namespace

// Init has to find the first 32-byte boundary at or after the 8-byte header. The float record
// stores the distance in floats, the double record in bytes: at skew 8 the header ends at 16, the
// boundary is 16 bytes on, and the offsets are 4 and 16.
TEST(FVec64Record, InitPlacesDataOnTheFirstBoundaryAfterTheHeader) {
    struct Case {
        int skew, floatOffset, doubleOffset;
    };
    // Skew 24 is the edge case: the header ends exactly on a boundary, so the offset is 0 and not
    // a whole 32 bytes.
    const Case cases[] = {{0, 6, 24}, {8, 4, 16}, {16, 2, 8}, {24, 0, 0}};
    for (const Case& c : cases) {
        // The aligned buffer makes each skew exact, and the 32 spare bytes leave room for the
        // larger record at the largest skew of 24.
        alignas(32) unsigned char buf[sizeof(DVec64) + 32];
        auto* f = new (buf + c.skew) FVec64;
        FVec64::Init(*f);
        EXPECT_EQ(f->count, 64);
        EXPECT_EQ(f->offset, c.floatOffset) << "skew " << c.skew;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(FVec64::Data(*f)) % 32, 0u);
        EXPECT_EQ(FVec64::Data(*f), f->LaneAddress(0));
        EXPECT_EQ(f->LaneAddress(63), FVec64::Data(*f) + 63);
        EXPECT_EQ(FVec64::Count(*f), 64);

        // Builds the double record in the same storage, which ends the use of f; its checks must
        // come before this line.
        auto* d = new (buf + c.skew) DVec64;
        DVec64::Init(*d);
        EXPECT_EQ(d->count, 64);
        EXPECT_EQ(d->offset, c.doubleOffset) << "skew " << c.skew;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(DVec64::Data(*d)) % 32, 0u);
        // Compared as byte addresses, because this offset counts bytes and not doubles.
        EXPECT_EQ(reinterpret_cast<unsigned char*>(DVec64::Data(*d)),
                  reinterpret_cast<unsigned char*>(d) + 8 + c.doubleOffset);
        // FVec64::Count reads the count of a double record as well.
        EXPECT_EQ(FVec64::Count(*d), 64);
    }
}

// The offset belongs to the address and must be worked out anew for the destination, while count
// and lanes come from the source.
TEST(FVec64Record, CopyFromRecomputesTheOffsetAndCopiesCountLanes) {
    alignas(32) unsigned char fbuf[2 * sizeof(FVec64) + 64];
    auto* src = new (fbuf) FVec64;                   // offset 6
    // The header ends 16 bytes past a boundary here, so the next one is 16 bytes, or 4 floats,
    // further on. The two records thus need different offsets, and copying the offset of src would
    // show.
    auto* dst = new (fbuf + sizeof(FVec64)) FVec64;  // 296 = 8 past a boundary: offset 4
    FVec64::Init(*src);
    FVec64::Init(*dst);
    for (int i = 0; i < 64; ++i) FVec64::Data(*src)[i] = static_cast<float>(i);
    for (int i = 0; i < 64; ++i) FVec64::Data(*dst)[i] = -1.0f;
    dst->offset = 0;  // stale, as after a bytewise move
    // 37 is no multiple of 8 or 16, so a copy in whole steps would overwrite some of the -1 marks
    // and be noticed.
    src->count = 37;
    FVec64::CopyFrom(*dst, *src);
    EXPECT_EQ(src->offset, 6);
    EXPECT_EQ(dst->offset, 4);
    EXPECT_EQ(dst->count, 37);
    // Lanes 37 to 63 must keep their marks.
    for (int i = 0; i < 64; ++i) EXPECT_EQ(FVec64::Data(*dst)[i], i < 37 ? i : -1.0f) << i;

    src->count = -4;  // a span past the end copies nothing
    FVec64::Data(*dst)[0] = -1.0f;
    FVec64::CopyFrom(*dst, *src);
    // The negative count itself is still copied; just the lanes are left alone.
    EXPECT_EQ(dst->count, -4);
    EXPECT_EQ(FVec64::Data(*dst)[0], -1.0f);

    alignas(32) unsigned char dbuf[2 * sizeof(DVec64) + 64];
    auto* dsrc = new (dbuf) DVec64;                   // offset 24
    auto* ddst = new (dbuf + sizeof(DVec64)) DVec64;  // 552 = 8 past a boundary: offset 16
    DVec64::Init(*dsrc);
    for (int i = 0; i < 64; ++i) DVec64::Data(*dsrc)[i] = i * 0.5;
    dsrc->count = 13;
    // Init is not called on ddst: CopyFrom alone must set its offset and count before Data can be
    // used on it.
    ddst->offset = 0;
    DVec64::CopyFrom(*ddst, *dsrc);
    EXPECT_EQ(ddst->offset, 16);
    EXPECT_EQ(ddst->count, 13);
    for (int i = 0; i < 13; ++i) EXPECT_EQ(DVec64::Data(*ddst)[i], i * 0.5);
}

// The count is end - start, cut to 64 at the top but not to 0 at the bottom, so 90 and 100 give
// -10. Kernels then treat the negative count as empty.
TEST(FVec64Record, SpanCountIsTheRestOfTheRunAtMost64) {
    struct Case {
        int end, start, lanes;
    };
    // In the last case the true difference is 4294967295, which does not fit in an int. A wrapped
    // 32-bit subtraction would give -1 instead of the expected 64.
    const Case cases[] = {{200, 100, 64}, {120, 100, 20}, {164, 100, 64}, {200, 128, 64},
                          {150, 128, 22}, {100, 100, 0},  {90, 100, -10}, {INT_MAX, INT_MIN, 64}};
    for (const Case& c : cases) {
        auto f = Make<FVec64>();
        auto d = Make<DVec64>();
        FVec64::SpanCount(*f, c.end, c.start);
        DVec64::SpanCount(*d, c.end, c.start);
        EXPECT_EQ(f->count, c.lanes) << c.end << " " << c.start;
        EXPECT_EQ(d->count, c.lanes) << c.end << " " << c.start;
        auto t = MakeTriple();
        auto dt = MakeDTriple();
        // SetSpan on a triple has to set the count of x, y and z alike.
        t->SetSpan(c.end, c.start);
        dt->SetSpan(c.end, c.start);
        for (int k : {t->x.count, t->y.count, t->z.count, dt->x.count, dt->y.count, dt->z.count})
            EXPECT_EQ(k, c.lanes) << c.end << " " << c.start;
    }
}

// Float kernels are checked in steps of 16 lanes, so a count of 17 means lanes 0 to 31 are
// computed.
TEST(FVec64Kernels, FloatKernelsMatchTheirLaneFormulas) { RunTable(kFloatKernels, 16); }

// Double kernels are checked in steps of 8 lanes, so a count of 17 means lanes 0 to 23 are
// computed.
TEST(FVec64Kernels, DoubleKernelsMatchTheirLaneFormulas) { RunTable(kDoubleKernels, 8); }

// Works the count and step rules through with fixed numbers, so a failure can be read without the
// random tables.
TEST(FVec64Kernels, CountAndStepRules) {
    auto a = Make<FVec64>(), b = Make<FVec64>(), out = Make<FVec64>();
    for (int i = 0; i < 64; ++i) {
        FVec64::Data(*a)[i] = static_cast<float>(i);
        FVec64::Data(*b)[i] = 1000.0f;
        FVec64::Data(*out)[i] = -1.0f;
    }
    // The smaller count, 20, becomes the output count, but two whole steps run, so lanes 20 to 31
    // hold sums too and the -1 marks start at lane 32.
    a->count = 20;
    b->count = 37;
    FVec64::Add(*out, *a, *b);
    EXPECT_EQ(out->count, 20);
    for (int i = 0; i < 64; ++i) EXPECT_EQ(FVec64::Data(*out)[i], i < 32 ? i + 1000.0f : -1.0f) << i;

    // The New forms set the smaller count but step over a's count, on a fresh offset.
    for (int i = 0; i < 64; ++i) FVec64::Data(*out)[i] = -1.0f;
    // The operand order now matters: the output count is 20, yet a's 37 lanes need three steps, so
    // lanes up to 47 are written.
    a->count = 37;
    b->count = 20;
    // A leftover count that AddNew must replace and must not use as a limit.
    out->count = 3;
    // The output is the second argument here, unlike in Add.
    FVec64::AddNew(*a, *out, *b);
    EXPECT_EQ(out->count, 20);
    for (int i = 0; i < 64; ++i) EXPECT_EQ(FVec64::Data(*out)[i], i < 48 ? i + 1000.0f : -1.0f) << i;

    // Fill and Ramp keep the count and write whole steps.
    for (int i = 0; i < 64; ++i) FVec64::Data(*out)[i] = -1.0f;
    // 17 is one lane into the second step, so 32 lanes are filled.
    out->count = 17;
    FVec64::Fill(*out, 2.5f);
    EXPECT_EQ(out->count, 17);
    for (int i = 0; i < 64; ++i) EXPECT_EQ(FVec64::Data(*out)[i], i < 32 ? 2.5f : -1.0f) << i;
}

TEST(FVec64Kernels, RampFollowsItsStepConstruction) {
    auto v = Make<FVec64>();
    FVec64::Ramp(*v, 1.5f, 0.25f);
    // With 1.5 and 0.25 each sum is exact, so the simple formula holds to the last bit. Init left
    // the count at 64, so the whole record is written.
    for (int i = 0; i < 64; ++i) EXPECT_EQ(FVec64::Data(*v)[i], 1.5f + 0.25f * i) << i;

    // lanes 0-7 = 8b (i / 8) + a, lanes 8-15 those + 8b, then + 16b a step.
    const float a = -3.0f, b = 0.1f;
    for (int i = 0; i < 64; ++i) FVec64::Data(*v)[i] = -1.0f;
    v->count = 40;
    FVec64::Ramp(*v, a, b);
    EXPECT_EQ(v->count, 40);
    float want[64];
    // The first 16 lanes come from a multiplication. Lane 9, for example, is lane 1 plus 8b, or
    // about -2.9 + 0.8 = -2.1.
    for (int j = 0; j < 8; ++j) {
        want[j] = 8.0f * b * (j / 8.0f) + a;
        want[j + 8] = want[j] + 8.0f * b;
    }
    // Later lanes add 16b to the lane 16 before, so rounding errors carry on from step to step:
    // lane 40 is lane 24 plus 1.6, and lane 24 is lane 8 plus 1.6.
    for (int i = 16; i < 64; ++i) want[i] = want[i - 16] + 16.0f * b;
    // A count of 40 ends in the third step, so lanes 40 to 47 are written as well.
    for (int i = 0; i < 64; ++i) EXPECT_EQ(FVec64::Data(*v)[i], i < 48 ? want[i] : -1.0f) << i;
}

TEST(FVec64Kernels, GoldenValues) {
    auto x = Make<FVec64>(), r = Make<FVec64>(), s = Make<FVec64>();
    x->count = 2;
    FVec64::Data(*x)[0] = 0.0f;
    FVec64::Data(*x)[1] = 4.0f;
    // The zero lane is divided by 1 instead, so it gives 1 and no infinity.
    FVec64::SafeRecip(*r, *x);
    EXPECT_EQ(FVec64::Data(*r)[0], 1.0f);
    EXPECT_EQ(FVec64::Data(*r)[1], 0.25f);

    auto dx = Make<DVec64>(), dr = Make<DVec64>();
    dx->count = 2;
    DVec64::Data(*dx)[0] = 0.0;
    DVec64::Data(*dx)[1] = 4.0;
    DVec64::SafeRecip(*dr, *dx);
    EXPECT_EQ(DVec64::Data(*dr)[0], 1.0);
    EXPECT_EQ(DVec64::Data(*dr)[1], 0.25);

    x->count = 1;
    FVec64::Data(*x)[0] = -2.75f;
    // Splits the value into a fraction in r and a whole part in s, cut toward zero: -2.75 becomes
    // -0.75 and -2, so the fraction keeps the sign. Both outputs take the count of x.
    FVec64::Trunc(*r, *x, *s);
    EXPECT_EQ(r->count, 1);
    EXPECT_EQ(s->count, 1);
    EXPECT_EQ(FVec64::Data(*s)[0], -2.0f);
    EXPECT_EQ(FVec64::Data(*r)[0], -0.75f);

    FVec64::Data(*x)[0] = 3.3f;
    // The floor goes to s and the phase to r: 3.3 has floor 3, and the remaining 0.3 scaled by 8
    // is 2.4, which ends as phase 2.
    FVec64::FloorAndPhase(*r, *x, 8.0f, 0.0f, *s);
    EXPECT_EQ(FVec64::Data(*s)[0], 3.0f);
    EXPECT_EQ(FVec64::Data(*r)[0], 2.0f);
    // The fourth argument is added to the floor, giving 3 + 10 = 13.
    FVec64::FloorAndPhase(*r, *x, 8.0f, 10.0f, *s);
    EXPECT_EQ(FVec64::Data(*s)[0], 13.0f);
}

// Kernels that round must not depend on the rounding mode of the calling thread, so they run under
// each of the four modes and must give the same integers.
TEST(FVec64Kernels, RoundingIsToNearestEvenInAnyRoundingMode) {
    const float in[] = {0.5f, 1.5f, 2.5f, -0.5f, -1.5f, -2.5f, 3.49999f, -7.5f, 8.5f};
    // Ties go to the even neighbour: 1.5 and 2.5 both give 2, and -7.5 gives -8. The value just
    // under 3.5 must give 3, also when the mode is upward.
    const int want[] = {0, 2, 2, 0, -2, -2, 3, -8, 8};
    constexpr int n = 9;
    for (int mode : {FE_TONEAREST, FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO}) {
        ASSERT_EQ(std::fesetround(mode), 0);
        auto v = Make<FVec64>(), r = Make<FVec64>();
        auto pair = MakePair();
        v->count = n;
        pair->x.count = n;
        pair->y.count = n;
        for (int i = 0; i < n; ++i) {
            FVec64::Data(*v)[i] = in[i];
            FVec64::Data(pair->x)[i] = in[i];
            // y is the negated x, so the expected y results are simply the negated table.
            FVec64::Data(pair->y)[i] = -in[i];
        }
        FVec64::Rint(*r, *v);
        // The offsets buffer holds 16 entries for 9 lanes because PixelOffsetsRound writes whole
        // steps of 8; the other two outputs are sized by the count.
        std::vector<int32_t> stored(n), inter(2 * n), offsets(16);
        FVec64::StoreRounded(*v, stored.data());
        FVec64x2::InterleaveRound(*pair, inter.data());
        FVec64x2::PixelOffsetsRound(*pair, 1, 100, offsets.data());
        // The mode is put back before the comparisons, so that neither they nor later tests run
        // under an unusual one.
        std::fesetround(FE_TONEAREST);
        for (int i = 0; i < n; ++i) {
            // Compared with ==, so the -0 that rounding -0.5 can give matches the expected 0.
            EXPECT_EQ(FVec64::Data(*r)[i], static_cast<float>(want[i])) << mode << " " << in[i];
            EXPECT_EQ(stored[i], want[i]) << mode << " " << in[i];
            EXPECT_EQ(inter[2 * i], want[i]) << mode << " " << in[i];
            EXPECT_EQ(inter[2 * i + 1], -want[i]) << mode << " " << in[i];
            // With factors 1 and 100 the offset is x + 100y, and y = -x. The input 2.5 gives 2 -
            // 200 = -198.
            EXPECT_EQ(offsets[i], want[i] - 100 * want[i]) << mode << " " << in[i];
        }
    }
}

TEST(FVec64Kernels, MaskKernels) {
    const uint32_t kAll = 0xffffffffu;
    auto x = Make<FVec64>(), out = Make<FVec64>(), mask = Make<FVec64>();
    const float xs[] = {0.0f, 2.0f, -1.0f, 5.0f};
    x->count = 4;
    for (int i = 0; i < 4; ++i) FVec64::Data(*x)[i] = xs[i];

    // The mask is all ones where x passes the limit 1 and zero elsewhere. The reciprocal is
    // computed in rejected lanes too: -1 gives -1, and 0 gives 1 by way of the replaced divisor.
    FVec64::RecipAndMask(*out, *x, *mask, 1.0f);
    EXPECT_EQ(out->count, 4);
    EXPECT_EQ(mask->count, 4);
    const uint32_t recipMask[] = {0, kAll, 0, kAll};
    const float recip[] = {1.0f, 0.5f, -1.0f, 0.2f};
    for (int i = 0; i < 4; ++i) {
        // Masks are compared as integers because all ones read as a float is a NaN, and a NaN is
        // unequal even to itself.
        EXPECT_EQ(std::bit_cast<uint32_t>(FVec64::Data(*mask)[i]), recipMask[i]) << i;
        EXPECT_EQ(FVec64::Data(*out)[i], recip[i]) << i;
    }

    // u = x + 1 = {1, 3, 0, 6}: lane 0 fails the limit, lane 1 was already clear, lane 2 divides safely.
    for (int i = 0; i < 4; ++i) FVec64::Data(*mask)[i] = std::bit_cast<float>(i == 1 ? 0u : kAll);
    // The mask is input and output here: the limit test is ANDed into it. Lane 1 has u = 3 and
    // passes 1.5, but stays 0 because it was cleared before.
    FVec64::OffsetRecipAndClip(*out, *x, 1.0f, *mask, 1.5f);
    EXPECT_EQ(out->count, 4);
    const uint32_t clipMask[] = {0, 0, 0, kAll};
    // Reciprocals do not follow the mask: lane 1 is masked out and still gets 1 / 3.
    const float clipRecip[] = {1.0f, 1.0f / 3.0f, 1.0f, 1.0f / 6.0f};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(std::bit_cast<uint32_t>(FVec64::Data(*mask)[i]), clipMask[i]) << i;
        EXPECT_EQ(FVec64::Data(*out)[i], clipRecip[i]) << i;
    }

    auto dx = Make<DVec64>(), dout = Make<DVec64>(), dmask = Make<DVec64>();
    dx->count = 4;
    for (int i = 0; i < 4; ++i) DVec64::Data(*dx)[i] = xs[i];
    DVec64::RecipAndMask(*dout, *dx, *dmask, 1.0);
    EXPECT_EQ(dmask->count, 4);
    for (int i = 0; i < 4; ++i) {
        // The float expectations are reused as yes or no, widened to 64-bit masks.
        EXPECT_EQ(std::bit_cast<uint64_t>(DVec64::Data(*dmask)[i]), recipMask[i] ? ~0ull : 0ull) << i;
        EXPECT_EQ(DVec64::Data(*dout)[i], 1.0 / (xs[i] == 0 ? 1.0 : xs[i])) << i;
    }
    for (int i = 0; i < 4; ++i) DVec64::Data(*dmask)[i] = std::bit_cast<double>(i == 1 ? 0ull : ~0ull);
    DVec64::OffsetRecipAndClip(*dout, *dx, 1.0, *dmask, 1.5);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(std::bit_cast<uint64_t>(DVec64::Data(*dmask)[i]), clipMask[i] ? ~0ull : 0ull) << i;
        // Lane 2 is the one where x + 1 is zero, so its divisor becomes 1.
        EXPECT_EQ(DVec64::Data(*dout)[i], 1.0 / (i == 2 ? 1.0 : xs[i] + 1.0)) << i;
    }

    // OffsetClampWithMask: 1.0 / 0.0 masks; out and mask both take x's count.
    mask->count = 64;
    FVec64::OffsetClampWithMask(*out, -1.0f, *x, 1.0f, 4.0f, *mask);
    EXPECT_EQ(out->count, 4);
    EXPECT_EQ(mask->count, 4);
    // x + 1 is {1, 3, 0, 6} and the range is -1 to 4, so just the last lane is cut, from 6 to 4,
    // and gets mask 0.
    const float clamped[] = {1.0f, 3.0f, 0.0f, 4.0f};
    const float inRange[] = {1.0f, 1.0f, 1.0f, 0.0f};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(FVec64::Data(*out)[i], clamped[i]) << i;
        EXPECT_EQ(FVec64::Data(*mask)[i], inRange[i]) << i;
    }
}

TEST(FVec64Kernels, SignBitsWritesTwoBytesPerStartedStep) {
    auto v = Make<FVec64>();
    for (int i = 0; i < 64; ++i) FVec64::Data(*v)[i] = 1.0f;
    // Lanes 0 and 3 set bits 0 and 3 of byte 0, which gives 0x09. Lane 9 is bit 1 of byte 1, and
    // lanes 17 and 21 are bits 1 and 5 of byte 2, which gives 0x22.
    for (int i : {0, 3, 9, 17, 21}) FVec64::Data(*v)[i] = std::bit_cast<float>(0xffffffffu);
    FVec64::Data(*v)[40] = -1.0f;  // beyond the last step: not reported
    // 20 lanes start two steps of 16, so four bytes are written. Lane 21 is past the count but
    // inside the second step, so its bit is still reported.
    v->count = 20;
    uint8_t bytes[8];
    // The marker bytes show that nothing is written after the fourth byte.
    std::memset(bytes, 0xAB, sizeof bytes);
    FVec64::SignBits(*v, bytes);
    const uint8_t want[8] = {0x09, 0x02, 0x22, 0x00, 0xAB, 0xAB, 0xAB, 0xAB};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(bytes[i], want[i]) << i;
}

// The sum is formed in double and rounded to float once at the end. Rounding each input or term to
// float first could change the last bit.
TEST(FVec64Kernels, FromDVecLinComb3RoundsTheDoubleResult) {
    std::mt19937 g(7);
    for (int trial = 0; trial < 40; ++trial) {
        auto X = Make<DVec64>(), Y = Make<DVec64>(), Z = Make<DVec64>();
        auto out = Make<FVec64>(), before = Make<FVec64>();
        for (DVec64* d : {X.get(), Y.get(), Z.get()}) {
            Randomize(*d, g);
            d->count = kCounts[g() % std::size(kCounts)];
        }
        Randomize(*before, g);
        Clone(*out, *before);
        FVec64::FromDVecLinComb3(*out, 0.1, *X, -1.7, *Y, 3.3, *Z, 1e-3);
        const int n = Smaller(Smaller(X->count, Y->count), Z->count);
        ASSERT_EQ(out->count, n);
        for (int i = 0; i < 64; ++i) {
            // The grouping matters for exact equality: the third product and the constant are
            // added together before they join the first two.
            const double v =
                0.1 * DVec64::Data(*X)[i] + -1.7 * DVec64::Data(*Y)[i] + (3.3 * DVec64::Data(*Z)[i] + 1e-3);
            // The doubles set the step, so float lanes are written in steps of 8, not 16; lanes
            // from there on keep their old values.
            const float want = i < StepEnd(n, 8) ? static_cast<float>(v) : FVec64::Data(*before)[i];
            ASSERT_TRUE(SameBits(FVec64::Data(*out)[i], want)) << "lane " << i << " count " << n;
        }
    }
}

TEST(DVec64Kernels, MinMaxReadsExactlyCountLanes) {
    std::mt19937 g(3);
    for (int n : {0, 1, 2, 3, 4, 5, 7, 8, 9, 12, 13, 15, 16, 63, 64}) {
        auto v = Make<DVec64>();
        double* d = DVec64::Data(*v);
        // Lanes past the count hold huge values of both signs, so reading even one or two of them
        // would move a bound.
        for (int i = 0; i < 64; ++i) d[i] = i < n ? RandomValue<double>(g) : (i % 2 ? 1e300 : -1e300);
        v->count = n;
        // The start bounds are inverted and lie outside the random range, so the first lane
        // replaces both. With n = 0 they must come back unchanged.
        double lo = 100.0, hi = -100.0, wantLo = 100.0, wantHi = -100.0;
        for (int i = 0; i < n; ++i) {
            wantLo = d[i] < wantLo ? d[i] : wantLo;
            wantHi = d[i] > wantHi ? d[i] : wantHi;
        }
        DVec64::MinMax(*v, lo, hi);
        EXPECT_EQ(lo, wantLo) << n;
        EXPECT_EQ(hi, wantHi) << n;

        // These bounds enclose the random values, which run from -8 to 8.5, so no lane may replace
        // them.
        lo = -9.0;  // the incoming bounds take part
        hi = 9.0;
        DVec64::MinMax(*v, lo, hi);
        EXPECT_EQ(lo, -9.0) << n;
        EXPECT_EQ(hi, 9.0) << n;
    }
}

// Plain arrays are sized exactly, so ASan reports any element touched beyond them.
TEST(FVec64Arrays, LoadsStoresAndGathersTouchExactlyCountElements) {
    std::mt19937 g(11);
    std::vector<float> table(10);
    for (int i = 0; i < 10; ++i) table[i] = 100.0f + i;
    // The counts cover empty input, full steps and the remainders that need a partial load or
    // store.
    for (int n : {0, 1, 3, 4, 7, 8, 13, 16, 21, 33, 64}) {
        std::vector<double> dsrc(n), ddst(n);
        std::vector<float> fsrc(n), fdst(n), inter(2 * n);
        std::vector<int32_t> rounded(n), interRound(2 * n);
        for (int i = 0; i < n; ++i) {
            dsrc[i] = RandomValue<double>(g);
            fsrc[i] = RandomValue<float>(g);
        }
        auto d = Make<DVec64>();
        // The count is set before Load because the call takes no length; the record tells it how
        // many elements to read.
        d->count = n;
        DVec64::Load(*d, dsrc.data());
        DVec64::Store(*d, ddst.data());
        EXPECT_EQ(ddst, dsrc);

        auto f = Make<FVec64>();
        f->count = n;
        FVec64::LoadScaled(*f, fsrc.data(), 1.5f);
        FVec64::Store(*f, fdst.data());
        FVec64::StoreRounded(*f, rounded.data());
        for (int i = 0; i < n; ++i) {
            EXPECT_EQ(fdst[i], 1.5f * fsrc[i]);
            // The inputs include halves, but the default rounding mode makes nearbyint round ties
            // to even, as StoreRounded does.
            EXPECT_EQ(rounded[i], static_cast<int32_t>(std::nearbyint(1.5f * fsrc[i])));
        }

        auto pair = MakePair();
        Randomize(pair->x, g);
        Randomize(pair->y, g);
        // Just x gets the count; y keeps 64 from Init. The pair kernels have to take their length
        // from x, or they would write past the exactly sized outputs.
        pair->x.count = n;
        FVec64x2::Interleave(*pair, inter.data());
        FVec64x2::InterleaveRound(*pair, interRound.data());
        for (int i = 0; i < n; ++i) {
            EXPECT_EQ(inter[2 * i], FVec64::Data(pair->x)[i]);
            EXPECT_EQ(inter[2 * i + 1], FVec64::Data(pair->y)[i]);
            EXPECT_EQ(interRound[2 * i], static_cast<int32_t>(std::nearbyint(FVec64::Data(pair->x)[i])));
            EXPECT_EQ(interRound[2 * i + 1], static_cast<int32_t>(std::nearbyint(FVec64::Data(pair->y)[i])));
        }

        // Lanes past the count hold indices far outside the table.
        auto idx = Make<FVec64>(), out = Make<FVec64>();
        // Indices are cut toward zero, so 3.9 must fetch entry 3, which is 103; rounding would
        // fetch 104. An index of 1e9 would read far outside the table, so lanes past the count
        // must not be looked up.
        for (int i = 0; i < 64; ++i) FVec64::Data(*idx)[i] = i < n ? (i % 10) + 0.9f : 1e9f;
        idx->count = n;
        FVec64::Gather(*out, table.data(), *idx);
        EXPECT_EQ(out->count, n);
        for (int i = 0; i < n; ++i) EXPECT_EQ(FVec64::Data(*out)[i], 100.0f + i % 10) << i;
    }
}

TEST(FVec64Arrays, WholeStepPackersAndUnpackers) {
    std::mt19937 g(5);
    for (int n : {1, 4, 5, 8, 9, 20, 63, 64}) {
        // These kernels work in whole steps of 4 or 8 lanes, so the buffers are sized by the
        // rounded count: 9 lanes need room for 12 or 16.
        const int n4 = StepEnd(n, 4), n8 = StepEnd(n, 8);
        auto xyz = MakeTriple();
        Randomize(xyz->x, g);
        Randomize(xyz->y, g);
        Randomize(xyz->z, g);
        // The count of x alone governs the triple; y and z still say 64.
        xyz->x.count = n;
        const float* x = FVec64::Data(xyz->x);
        const float* y = FVec64::Data(xyz->y);
        const float* z = FVec64::Data(xyz->z);

        // The -1 fill makes it visible that the fourth element of each group is really written as
        // zero.
        std::vector<float> quads(4 * n4, -1.0f);
        FVec64x3::StoreInterleaved(*xyz, quads.data());
        for (int i = 0; i < n4; ++i) {
            EXPECT_EQ(quads[4 * i], x[i]);
            EXPECT_EQ(quads[4 * i + 1], y[i]);
            EXPECT_EQ(quads[4 * i + 2], z[i]);
            EXPECT_EQ(std::bit_cast<uint32_t>(quads[4 * i + 3]), 0u);
        }

        // Exactly three floats a lane with no padding at the end, so a four-wide store of the last
        // triple would run past the buffer.
        std::vector<float> packed(3 * n8), packedZ(3 * n8);
        FVec64x3::StorePacked(*xyz, packed.data());
        auto pair = MakePair();
        // Clone calls Init again on the pair's member, so the copied lanes land at the right
        // offset for its new address.
        Clone(pair->x, xyz->x);
        Clone(pair->y, xyz->y);
        FVec64x2::StorePackedWithZ(*pair, xyz->z, packedZ.data());
        for (int i = 0; i < n8; ++i) {
            const float want[3] = {x[i], y[i], z[i]};
            for (int k = 0; k < 3; ++k) {
                EXPECT_EQ(packed[3 * i + k], want[k]) << n << " " << i;
                EXPECT_EQ(packedZ[3 * i + k], want[k]) << n << " " << i;
            }
        }

        // Unpackers read whole steps of 4 triples.
        std::vector<float> ftrip(3 * n4);
        std::vector<double> dtrip(3 * n4);
        for (int i = 0; i < 3 * n4; ++i) {
            ftrip[i] = RandomValue<float>(g);
            // The factor keeps the random halves from being exact floats, so converting them to
            // float has to round.
            dtrip[i] = RandomValue<double>(g) * 1.0000001;
        }
        auto fin = MakeTriple(), fromD = MakeTriple();
        auto din = MakeDTriple(), dscaled = MakeDTriple();
        // Again just x gets a count. The loaders must copy it to y and z, which still hold 64 and
        // are checked below.
        fin->x.count = fromD->x.count = din->x.count = dscaled->x.count = n;
        FVec64x3::LoadXyzF(*fin, ftrip.data());
        FVec64x3::LoadXyzD(*fromD, dtrip.data());
        DVec64x3::LoadXyz(*din, dtrip.data());
        const double scale[3] = {2.0, -0.5, 3.1};
        DVec64x3::LoadXyzScaled(*dscaled, dtrip.data(), scale);
        for (const FVec64* v : {&fin->y, &fin->z, &fromD->z}) EXPECT_EQ(v->count, n);
        for (const DVec64* v : {&din->y, &din->z, &dscaled->z}) EXPECT_EQ(v->count, n);
        // Runs to the rounded count, so the lanes past n in the last step are compared with the
        // array too.
        for (int i = 0; i < n4; ++i) {
            const FVec64* fl[3] = {&fin->x, &fin->y, &fin->z};
            const FVec64* fd[3] = {&fromD->x, &fromD->y, &fromD->z};
            const DVec64* dl[3] = {&din->x, &din->y, &din->z};
            const DVec64* ds[3] = {&dscaled->x, &dscaled->y, &dscaled->z};
            for (int k = 0; k < 3; ++k) {
                EXPECT_EQ(FVec64::Data(*fl[k])[i], ftrip[3 * i + k]);
                EXPECT_EQ(FVec64::Data(*fd[k])[i], static_cast<float>(dtrip[3 * i + k]));
                EXPECT_EQ(DVec64::Data(*dl[k])[i], dtrip[3 * i + k]);
                EXPECT_EQ(DVec64::Data(*ds[k])[i], dtrip[3 * i + k] * scale[k]);
            }
        }
    }
}

TEST(FVec64Arrays, PixelOffsetsWrapIn32Bits) {
    std::mt19937 g(9);
    for (int n : {1, 7, 8, 9, 30, 64}) {
        auto pair = MakePair();
        for (int i = 0; i < 64; ++i) {
            // Values within 3000 convert to int without overflow, so wrapping can come only from
            // the multiplication and the sum.
            FVec64::Data(pair->x)[i] = std::uniform_real_distribution<float>(-3000.0f, 3000.0f)(g);
            FVec64::Data(pair->y)[i] = std::uniform_real_distribution<float>(-3000.0f, 3000.0f)(g);
        }
        pair->x.count = n;
        const int32_t a = 12, b = 0x40000003;  // b y overflows 32 bits
        std::vector<int32_t> trunc(StepEnd(n, 8)), round(StepEnd(n, 8));
        FVec64x2::PixelOffsets(*pair, a, b, trunc.data());
        FVec64x2::PixelOffsetsRound(*pair, a, b, round.data());
        // The reference multiplies and adds as unsigned, where wrapping modulo 2^32 is defined;
        // signed overflow would be undefined. For x = 1 and y = 4, b * y is 0x10000000C, which
        // wraps to 12, and adding 12 * 1 gives 24.
        auto wrap = [&](float x, float y, bool nearest) {
            const int32_t xi = static_cast<int32_t>(nearest ? std::nearbyint(x) : std::trunc(x));
            const int32_t yi = static_cast<int32_t>(nearest ? std::nearbyint(y) : std::trunc(y));
            return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(xi) +
                                        static_cast<uint32_t>(b) * static_cast<uint32_t>(yi));
        };
        for (int i = 0; i < StepEnd(n, 8); ++i) {
            const float x = FVec64::Data(pair->x)[i], y = FVec64::Data(pair->y)[i];
            EXPECT_EQ(trunc[i], wrap(x, y, false)) << i;
            EXPECT_EQ(round[i], wrap(x, y, true)) << i;
        }
    }
}

TEST(FVec64Twins, Avx2FormsGiveTheBytesOfTheAvxForms) {
    // Asks the real processor, since calling the AVX2 forms without support would stop the test
    // with an illegal instruction.
    if (!__builtin_cpu_supports("avx2")) GTEST_SKIP() << "no AVX2 on this processor";
    std::mt19937 g(13);
    std::vector<float> table(256);
    for (float& t : table) t = RandomValue<float>(g);
    // Ties, values outside the int range and NaN, where conversions differ most easily.
    const float special[] = {0.5f, -1.5f, 2.5f, 3e9f, -3e9f, std::nanf(""), -0.0f, 16777215.0f};
    // Runs through each count from 0 to 64, so all partial steps of both forms are met.
    for (int n = 0; n <= 64; ++n) {
        auto pair = MakePair();
        for (FVec64* v : {&pair->x, &pair->y}) {
            Randomize(*v, g);
            // A special value in every fifth lane moves through the positions within a step of 8,
            // because 5 and 8 share no factor.
            for (int i = 0; i < 64; i += 5) FVec64::Data(*v)[i] = special[g() % std::size(special)];
        }
        pair->x.count = n;
        // Interleaving writes exactly two words a lane, while the pixel offsets are written in
        // whole steps of 8.
        const size_t words = 2 * static_cast<size_t>(n), steps = StepEnd(n, 8);

        std::vector<float> i1(words), i2(words);
        FVec64x2InterleaveAvx(*pair, i1.data());
        FVec64x2InterleaveAvx2(*pair, i2.data());
        // memcmp lets NaN lanes match by their bits. The test for zero words comes first because
        // data() of an empty vector may be null.
        EXPECT_TRUE(words == 0 || std::memcmp(i1.data(), i2.data(), words * 4) == 0) << "Interleave " << n;

        std::vector<int32_t> r1(words), r2(words);
        FVec64x2InterleaveRoundAvx(*pair, r1.data());
        FVec64x2InterleaveRoundAvx2(*pair, r2.data());
        EXPECT_EQ(r1, r2) << "InterleaveRound " << n;

        std::vector<int32_t> p1(steps), p2(steps), q1(steps), q2(steps);
        FVec64x2PixelOffsetsAvx(*pair, 4, -40000, p1.data());
        FVec64x2PixelOffsetsAvx2(*pair, 4, -40000, p2.data());
        EXPECT_EQ(p1, p2) << "PixelOffsets " << n;
        FVec64x2PixelOffsetsRoundAvx(*pair, 7, 0x40000001, q1.data());
        FVec64x2PixelOffsetsRoundAvx2(*pair, 7, 0x40000001, q2.data());
        EXPECT_EQ(q1, q2) << "PixelOffsetsRound " << n;

        auto idx = Make<FVec64>(), before = Make<FVec64>(), o1 = Make<FVec64>(), o2 = Make<FVec64>();
        // Valid indices stay below 256 once cut to integers; the lanes past n would read far
        // outside the table if they were looked up.
        for (int i = 0; i < 64; ++i)
            FVec64::Data(*idx)[i] = i < n ? std::uniform_real_distribution<float>(0.0f, 255.99f)(g) : 1e9f;
        idx->count = n;
        Randomize(*before, g);
        // Both outputs start from the same random lanes, so comparing all 64 also shows that the
        // two forms write the same lanes and leave the same ones alone.
        Clone(*o1, *before);
        Clone(*o2, *before);
        FVec64GatherAvx(*o1, table.data(), *idx);
        FVec64GatherAvx2(*o2, table.data(), *idx);
        EXPECT_EQ(o1->count, o2->count);
        EXPECT_EQ(std::memcmp(FVec64::Data(*o1), FVec64::Data(*o2), 64 * sizeof(float)), 0) << "Gather " << n;
    }
}

namespace {

// A processor with AVX, and with AVX2 when asked, whose system saves the YMM state.
bool gFakeAvx2 = false;
// Registers are in the order EAX, EBX, ECX, EDX. They are cleared first, so a leaf or feature not
// listed here reads as absent. The AVX2 bit is read from a variable, which lets a test change the
// answer without a second function.
void FakeCpuid(uint32_t leaf, uint32_t, uint32_t regs[4]) {
    regs[0] = regs[1] = regs[2] = regs[3] = 0;
    if (leaf == 1) regs[2] = (1u << 27) | (1u << 28);  // OSXSAVE, AVX
    if (leaf == 7 && gFakeAvx2) regs[1] = 1u << 5;     // AVX2
}
// Bits 1 and 2 say that the system saves the SSE and the AVX register state; without both, AVX
// cannot be used even if the processor has it.
uint64_t FakeXgetbv() { return 0x6; }
const CpuidSource kFakeCpu = {FakeCpuid, FakeXgetbv};

}  // namespace

// The dispatched kernels follow the feature word: with its AVX2 bit forced off they run the
// baseline everywhere (also on an AVX2 machine), with it on the twins; the bytes agree.
TEST(FVec64Twins, DispatchFollowsTheFeatureWord) {
    std::mt19937 g(29);
    std::vector<float> table(256);
    for (float& t : table) t = RandomValue<float>(g);
    auto pair = MakePair();
    for (FVec64* v : {&pair->x, &pair->y}) Randomize(*v, g);
    pair->x.count = 37;
    auto idx = Make<FVec64>();
    for (int i = 0; i < 64; ++i) FVec64::Data(*idx)[i] = std::uniform_real_distribution<float>(0.0f, 255.99f)(g);
    idx->count = 37;
    // The sizes follow from the count of 37: 2 * 37 = 74 interleaved words, and 40 offsets because
    // 37 is rounded up to a whole step of 8.
    struct Outputs {
        std::vector<float> interleaved = std::vector<float>(74);
        std::vector<int32_t> rounded = std::vector<int32_t>(74), offsets = std::vector<int32_t>(40),
                             roundOffsets = std::vector<int32_t>(40);
        std::vector<float> gathered = std::vector<float>(37);
    };
    // Calls the dispatched entry points, so the same inputs go through whichever forms the current
    // feature word selects.
    auto run = [&] {
        Outputs o;
        FVec64x2::Interleave(*pair, o.interleaved.data());
        FVec64x2::InterleaveRound(*pair, o.rounded.data());
        FVec64x2::PixelOffsets(*pair, 4, -40000, o.offsets.data());
        FVec64x2::PixelOffsetsRound(*pair, 7, 3, o.roundOffsets.data());
        auto out = Make<FVec64>();
        FVec64::Gather(*out, table.data(), *idx);
        // Just the 37 counted lanes are kept; later ones are not part of the comparison.
        std::memcpy(o.gathered.data(), FVec64::Data(*out), 37 * sizeof(float));
        return o;
    };
    gFakeAvx2 = false;
    // The order matters: replacing the source clears the feature word, and the detection that
    // follows fills it from the fake answers.
    SetCpuidSourceForTesting(&kFakeCpu);
    DetectCpuFeatures();
    EXPECT_FALSE(LaneKernelsUseAvx2());
    const Outputs baseline = run();
    std::vector<float> avxInterleaved(74);
    // A direct call to the AVX form gives a reference that does not go through the dispatch.
    FVec64x2InterleaveAvx(*pair, avxInterleaved.data());
    EXPECT_EQ(std::memcmp(baseline.interleaved.data(), avxInterleaved.data(), 74 * sizeof(float)), 0);
    // The fake can claim AVX2, but the twins execute real instructions, so this part needs real
    // support.
    if (__builtin_cpu_supports("avx2")) {
        gFakeAvx2 = true;
        // Set again although the source is the same, to clear the word so that detection starts
        // afresh with the changed flag.
        SetCpuidSourceForTesting(&kFakeCpu);
        DetectCpuFeatures();
        EXPECT_TRUE(LaneKernelsUseAvx2());
        const Outputs twins = run();
        EXPECT_EQ(std::memcmp(baseline.interleaved.data(), twins.interleaved.data(), 74 * sizeof(float)), 0);
        EXPECT_EQ(baseline.rounded, twins.rounded);
        EXPECT_EQ(baseline.offsets, twins.offsets);
        EXPECT_EQ(baseline.roundOffsets, twins.roundOffsets);
        EXPECT_EQ(std::memcmp(baseline.gathered.data(), twins.gathered.data(), 37 * sizeof(float)), 0);
    }
    // Puts the real source back, so that later tests do not detect the fake processor.
    SetCpuidSourceForTesting(nullptr);
    EXPECT_FALSE(LaneKernelsUseAvx2());  // the word is 0 again until detected
}
