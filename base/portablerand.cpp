#include "base/portablerand.h"

namespace {

constexpr int32_t kMul1 = 40014, kMod1 = 2147483563, kQuot1 = 53668;
constexpr int32_t kMul2 = 40692, kMod2 = 2147483399, kQuot2 = 52774;
constexpr int32_t kTableDivisor = 1 + (kMod1 - 1) / 32;
constexpr int32_t kCorrection = kMod1 - 1;

// s' = a * s - trunc(s / q) * m, which is a * s mod m shifted into int32 range; the products
// wrap in unsigned arithmetic, and the true value fits, so the wrapped result is exact.
inline int32_t Step(int32_t s, int32_t a, int32_t m, int32_t q) {
    const int32_t k = s / q;
    int32_t v = int32_t(uint32_t(a) * uint32_t(s) - uint32_t(k) * uint32_t(m));
    if (v < 0) v += m;
    return v;
}

}  // namespace

void PortableRand::Seed(int32_t seed) {
    if (seed == 0) seed = kDefaultSeed;
    state1_ = seed;
    state2_ = seed;
    // Forty warm-up steps; slot j ends with the value of step 39 - j.
    for (int k = 0; k < 40; ++k) {
        state1_ = Step(state1_, kMul1, kMod1, kQuot1);
        table_[(39 - k) % 32] = state1_;
    }
    last_ = table_[0];
}

int32_t PortableRand::NextInt() {
    state1_ = Step(state1_, kMul1, kMod1, kQuot1);
    state2_ = Step(state2_, kMul2, kMod2, kQuot2);
    const int32_t j = last_ / kTableDivisor;
    last_ = table_[j] - state2_;
    table_[j] = state1_;
    if (last_ < 1) last_ += kCorrection;
    return last_;
}

double PortableRand::NextDouble() { return NextInt() * (1.0 / 2147483648.0); }

void PortableRand::NextDoubles(double* out, int count) {
    int32_t s1 = state1_, s2 = state2_, last = last_;
    for (int k = 0; k < count; ++k) {
        s1 = Step(s1, kMul1, kMod1, kQuot1);
        s2 = Step(s2, kMul2, kMod2, kQuot2);
        // last / kTableDivisor without a division: with the divisor 2^26 - 2, the quotient of
        // 2^26 is at most one short.
        const int32_t q = last >> 26;
        const int32_t j = q + ((last & 0x3FFFFFF) + 2 * q >= kTableDivisor);
        last = table_[j] - s2;
        table_[j] = s1;
        if (last < 1) last += kCorrection;
        out[k] = last * (1.0 / 2147483648.0);
    }
    state1_ = s1, state2_ = s2, last_ = last;
}

// Seeded on first use, which nothing can tell from seeding at load: only these getters reach them.
PortableRand& AutoCoordRand() {
    static PortableRand generator;
    return generator;
}

PortableRand& SolverRand() {
    static PortableRand generator;
    return generator;
}

PortableRand& TempConstraintRand() {
    static PortableRand generator(int32_t(0x8329572a));
    return generator;
}
