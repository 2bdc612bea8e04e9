/*
 * Finds where a run of texel columns lies in camera space and in the frame, two columns at a time
 * in double precision, and chooses between this SSE2 routine and its AVX2 twin by processor.
 * Results are stored for each lane, even where a division gave infinity or NaN, so a caller must
 * read ok before using the other arrays.
 */
#include "reproject/texlocate.h"

#include <cmath>

#include <emmintrin.h>

#include "platform/cpufeatures.h"

void LocateSpanTexels(const TexSpanTerms& k, int first, int n, bool distances, const TexSpanPoints& out) {
    const __m128d ax = _mm_set1_pd(k.ax), cy = _mm_set1_pd(k.cy), rowS = _mm_set1_pd(k.rowS);
    const __m128d rowT = _mm_set1_pd(k.rowT), by = _mm_set1_pd(k.by), det = _mm_set1_pd(k.det);
    const __m128d focal = _mm_set1_pd(k.focal), focalY = _mm_set1_pd(k.focalY), e = _mm_set1_pd(k.offset);
    const __m128d one = _mm_set1_pd(1.0), half = _mm_set1_pd(0.5), zero = _mm_setzero_pd();
    const __m128d width = _mm_set1_pd(k.width), height = _mm_set1_pd(k.height);
    const __m128d sign = _mm_set1_pd(-0.0), infinity = _mm_set1_pd(HUGE_VAL);
    double* p[3] = {out.px, out.py, out.pz};
    // An odd n still writes a full pair: n = 5 fills entries 0 to 5.
    for (int i = 0; i < n; i += 2) {
        const __m128d rx = _mm_sub_pd(_mm_setr_pd(double(first + i), double(first + i + 1)), ax);
        const __m128d s = _mm_div_pd(_mm_sub_pd(_mm_mul_pd(rx, cy), rowS), det);
        const __m128d t = _mm_div_pd(_mm_sub_pd(rowT, _mm_mul_pd(rx, by)), det);
        __m128d q[3];
        for (int c = 0; c < 3; ++c) {
            q[c] = _mm_add_pd(_mm_add_pd(_mm_set1_pd(k.a[c]), _mm_mul_pd(s, _mm_set1_pd(k.e[c]))),
                              _mm_mul_pd(t, _mm_set1_pd(k.f[c])));
            _mm_storeu_pd(p[c] + i, q[c]);
        }
        // The distance is above 0 exactly when its square is.
        const __m128d square =
            _mm_add_pd(_mm_add_pd(_mm_mul_pd(q[0], q[0]), _mm_mul_pd(q[1], q[1])), _mm_mul_pd(q[2], q[2]));
        // The camera looks along negative z, so flipping the sign bit gives the depth. The
        // vertical divisor has the offset added and needs its own test above 0, since it can fail
        // while d passes.
        const __m128d d = _mm_xor_pd(q[2], sign), de = _mm_add_pd(d, e);
        const __m128d u = _mm_div_pd(_mm_mul_pd(focal, q[0]), d);
        const __m128d w = _mm_div_pd(_mm_mul_pd(focalY, q[1]), de);
        // Finite u and w: magnitudes below infinity (false for NaN too).
        const __m128d in =
            _mm_and_pd(_mm_and_pd(_mm_cmpgt_pd(square, zero), _mm_cmpgt_pd(d, zero)),
                       _mm_and_pd(_mm_cmpgt_pd(de, zero), _mm_and_pd(_mm_cmplt_pd(_mm_andnot_pd(sign, u), infinity),
                                                                     _mm_cmplt_pd(_mm_andnot_pd(sign, w), infinity))));
        // The root is skipped unless asked for; the square serves the test above 0 just as well.
        _mm_storeu_pd(out.distance + i, distances ? _mm_sqrt_pd(square) : square);
        _mm_storeu_pd(out.u + i, u);
        _mm_storeu_pd(out.w + i, w);
        // Maps -1..1 to pixels with centres on integers. With width 1000, u = -1 gives -0.5, u =
        // 0.5 gives 749.5 and u = 1 gives 999.5.
        _mm_storeu_pd(out.sx + i, _mm_sub_pd(_mm_mul_pd(_mm_mul_pd(_mm_add_pd(u, one), half), width), half));
        _mm_storeu_pd(out.sy + i, _mm_sub_pd(_mm_mul_pd(_mm_mul_pd(_mm_add_pd(w, one), half), height), half));
        const int mask = _mm_movemask_pd(in);
        // Bit 0 of the mask belongs to the lower lane, which holds column first + i.
        out.ok[i] = mask & 1, out.ok[i + 1] = (mask >> 1) & 1;
    }
}

namespace {

constexpr TexLocateKernels kBaseline{.locateSpanTexels = LocateSpanTexels};
constexpr TexLocateKernels kAvx2{.locateSpanTexels = LocateSpanTexelsAvx2};

}  // namespace

const TexLocateKernels& BaselineTexLocateKernels() { return kBaseline; }
const TexLocateKernels& Avx2TexLocateKernels() { return kAvx2; }

// Detection has to run before CpuFeatures is read, or the choice would rest on flags not yet
// filled in.
const TexLocateKernels& TexLocateKernelsForCpu() {
    DetectCpuFeatures();
    return (CpuFeatures() & kCpuAvx2) ? kAvx2 : kBaseline;
}
