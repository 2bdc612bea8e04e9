#pragma once
// PortableRand: the program's own pseudo-random generator, two combined multiplicative
// congruential generators with a 32-entry shuffle table, so a seed gives the same sequence on
// every platform. A generator is a plain value (copying it copies its sequence) and is used by
// one thread at a time.

#include <cstdint>

class PortableRand {
public:
    static constexpr int32_t kDefaultSeed = 0x3C6EF372;

    PortableRand() { Seed(kDefaultSeed); }
    // Seed 0 selects the default seed; negative seeds are used as they are.
    explicit PortableRand(int32_t seed) { Seed(seed); }

    void Seed(int32_t seed);
    // The next number, in 1 .. 2147483562.
    int32_t NextInt();
    // NextInt() * 2^-31, in the open interval (0, 1).
    double NextDouble();
    // The next count numbers as NextDouble() gives them one after the other, into out.
    void NextDoubles(double* out, int count);

private:
    int32_t state1_ = 0;
    int32_t state2_ = 0;
    int32_t last_ = 0;
    int32_t table_[32] = {};
};

// The process-wide generators, each used from the solver's thread only: two with the default
// seed (the automatic coordinate-system assignment; the solver's random initial positions) and
// one with the seed 0x8329572a (the automatic temporary constraints of a solve).
PortableRand& AutoCoordRand();
PortableRand& SolverRand();
PortableRand& TempConstraintRand();
