#pragma once
// The processor as it is, with the AVX2 bit of leaf 7 forced on or off: installed with
// SetCpuidSourceForTesting(&forcedavx2::kSource), it lets the AVX2 kernels and their baseline
// twins be compared on one machine.

#include "platform/cpufeatures.h"

namespace forcedavx2 {

// Whether the forced source reports AVX2.
bool& Avx2On();

extern const CpuidSource kSource;

// Installs the forced source with AVX2 on or off and reads the feature word again.
void Force(bool on);

// Back to the processor as it is.
void Restore();

// Force(on) for the life of the scope, then Restore.
struct Scope {
    explicit Scope(bool on) { Force(on); }
    ~Scope() { Restore(); }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
};

}  // namespace forcedavx2
