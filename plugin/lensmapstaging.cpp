/*
 * Converts runs of pixel positions to lens coordinates and back in scalar loops, and picks these
 * or the AVX2 twins by the CPU's feature word. The twins also call the scalar loops for their last
 * positions, so a change to the arithmetic here has to be made there too.
 */
#include "plugin/lensmapstaging.h"

#include <limits>

#include "platform/cpufeatures.h"

namespace lensmapstaging {

void ToLens(int32_t n, const float* x, const float* y, float rowY, const QuarvelinLib::AxisTransform& t, double scale,
            double* px, double* py) {
    for (int32_t i = 0; i < n; ++i) {
        px[i] = (t.xScale * double(x[i]) + t.xOffset) * scale;
        py[i] = (t.yScale * double(y ? y[i] : rowY) + t.yOffset) * scale;
    }
}

void FromLens(int32_t n, const double* qx, const double* qy, const uint8_t* ok, const QuarvelinLib::AxisTransform& t,
              double scale, float* outX, float* outY) {
    constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
    for (int32_t i = 0; i < n; ++i) {
        // Scale first and transform second, the reverse of ToLens; the one rounding to float comes
        // last.
        outX[i] = ok[i] ? float(t.xScale * (qx[i] * scale) + t.xOffset) : kNaN;
        outY[i] = ok[i] ? float(t.yScale * (qy[i] * scale) + t.yOffset) : kNaN;
    }
}

namespace {

constexpr StagingKernels kBaselineStaging{.toLens = ToLens, .fromLens = FromLens};
constexpr StagingKernels kAvx2Staging{.toLens = Avx2ToLens, .fromLens = Avx2FromLens};

}  // namespace

const StagingKernels& BaselineStagingKernels() { return kBaselineStaging; }
const StagingKernels& Avx2StagingKernels() { return kAvx2Staging; }
const StagingKernels& StagingKernelsForCpu() { return (CpuFeatures() & kCpuAvx2) ? kAvx2Staging : kBaselineStaging; }

}  // namespace lensmapstaging
