#pragma once
// A double rounded to single precision and back. g++ 12 at -O2 folds a pair of such round
// trips into nothing (its block vectoriser drops the narrowing), so the float passes through
// a register the optimiser cannot see into.

inline double RoundToSingle(double x) {
    float f = static_cast<float>(x);
    asm("" : "+x"(f));
    return f;
}
