// The shot layer's kernel families take their table from the feature word of the moment, so
// forcing AVX2 on and off reaches both forms.

#include <gtest/gtest.h>

#include "platform/cpufeatures.h"
#include "shot/greenscreen/greenscreenrows.h"
#include "shot/prep/colourcurves.h"
#include "shot/prep/prepcolour.h"
#include "shot/prep/prepwarpkernels.h"
#include "shot/views/frameviews.h"
#include "shot/views/samplepatchkernels.h"
#include "tests/support/forcedavx2.h"

namespace {

// Compares table addresses, not results: each family pairs a captureless lambda, which asks for
// the current table on every call, with the addresses of its baseline and AVX2 tables. The test
// forces the feature word, calls each lambda and expects the matching address, so a family left on
// the wrong form fails even if both forms compute the same bytes.
struct Family {
    const char* name;
    const void* (*now)();
    const void* baseline;
    const void* avx2;
};

TEST(Avx2Twins, TablesFollowTheFeatureWord) {
    const Family families[] = {
        {"green screen rows", []() -> const void* { return &GreenScreenRowKernelsForCpu(); },
         &BaselineGreenScreenRowKernels(), &Avx2GreenScreenRowKernels()},
        {"byte maps", []() -> const void* { return &ByteMapKernelsForCpu(); }, &BaselineByteMapKernels(),
         &Avx2ByteMapKernels()},
        {"curves luma", []() -> const void* { return &CurvesLumaKernelsForCpu(); }, &BaselineCurvesLumaKernels(),
         &Avx2CurvesLumaKernels()},
        {"warp rows", []() -> const void* { return &PrepWarpRowKernelsForCpu(); }, &BaselinePrepWarpRowKernels(),
         &Avx2PrepWarpRowKernels()},
        {"grey rows", []() -> const void* { return &GreyRowKernelsForCpu(); }, &BaselineGreyRowKernels(),
         &Avx2GreyRowKernels()},
        {"cells", []() -> const void* { return &CellKernelsForCpu(); }, &BaselineCellKernels(), &Avx2CellKernels()},
    };
    // The second true follows a false, so a table kept from an earlier call would show up in
    // either direction.
    for (bool on : {true, false, true}) {
        forcedavx2::Force(on);
        if (on && !(CpuFeatures() & kCpuAvx2)) continue;  // the system does not save the AVX registers
        for (const Family& f : families) EXPECT_EQ(f.now(), on ? f.avx2 : f.baseline) << f.name << " " << on;
    }
    // The expectations above don't abort the test, so this runs after a mismatch too and later
    // tests don't inherit the forced word.
    forcedavx2::Restore();
}

}  // namespace
