// Four lanes at a time, each lane's operations those of the baseline in the same order and
// precision (no fused multiply-add), so the two give identical bytes.
#include <immintrin.h>

#include <cmath>

#include "reproject/viewshiftrows.h"

namespace {

__m256d Set(double v) { return _mm256_set1_pd(v); }
__m256d Add(__m256d a, __m256d b) { return _mm256_add_pd(a, b); }
__m256d Sub(__m256d a, __m256d b) { return _mm256_sub_pd(a, b); }
__m256d Mul(__m256d a, __m256d b) { return _mm256_mul_pd(a, b); }
__m256d Div(__m256d a, __m256d b) { return _mm256_div_pd(a, b); }
__m256d And(__m256d a, __m256d b) { return _mm256_and_pd(a, b); }
template <int P>
__m256d Cmp(__m256d a, __m256d b) {
    return _mm256_cmp_pd(a, b, P);
}
// a.x b.x + a.y b.y + a.z b.z, summed left to right.
__m256d Dot(__m256d ax, __m256d ay, __m256d az, __m256d bx, __m256d by, __m256d bz) {
    return Add(Add(Mul(ax, bx), Mul(ay, by)), Mul(az, bz));
}

// Bits 0-3 of a lane set as all-ones lanes.
__m256d MaskOf(ViewLanes bits) {
    const __m256i b = _mm256_and_si256(_mm256_set1_epi64x(int64_t(bits)), _mm256_setr_epi64x(1, 2, 4, 8));
    return _mm256_castsi256_pd(_mm256_cmpeq_epi64(b, _mm256_setr_epi64x(1, 2, 4, 8)));
}

void Directions(int n, const double* x, double y, double* dx, double* dy, double* dz) {
    const __m256d vy = Set(y), vz = Set(-1.0), zero = _mm256_setzero_pd();
    for (int i = 0; i < n; i += 4) {
        const __m256d vx = _mm256_loadu_pd(x + i);
        const __m256d len = _mm256_sqrt_pd(Add(Add(Mul(vx, vx), Mul(vy, vy)), Mul(vz, vz)));
        // An exactly zero length gives the zero vector.
        const __m256d nonZero = Cmp<_CMP_NEQ_UQ>(len, zero);
        _mm256_storeu_pd(dx + i, And(Div(vx, len), nonZero));
        _mm256_storeu_pd(dy + i, And(Div(vy, len), nonZero));
        _mm256_storeu_pd(dz + i, And(Div(vz, len), nonZero));
    }
}

ViewLanes Quotients(int n, const double* dx, const double* dy, const double* dz, double minX, double minY, double maxX,
                    double maxY, double* qx, double* qy) {
    ViewLanes in = 0;
    for (int i = 0; i < n; i += 4) {
        const __m256d z = _mm256_loadu_pd(dz + i);
        const __m256d x = Div(_mm256_loadu_pd(dx + i), z), y = Div(_mm256_loadu_pd(dy + i), z);
        _mm256_storeu_pd(qx + i, x);
        _mm256_storeu_pd(qy + i, y);
        const __m256d box = And(And(Cmp<_CMP_GE_OQ>(x, Set(minX)), Cmp<_CMP_LE_OQ>(x, Set(maxX))),
                                And(Cmp<_CMP_GE_OQ>(y, Set(minY)), Cmp<_CMP_LE_OQ>(y, Set(maxY))));
        in |= ViewLanes(_mm256_movemask_pd(box)) << i;
    }
    return n < kViewRowLanes ? in & ((ViewLanes(1) << n) - 1) : in;
}

ViewLanes CastFace(const ViewRayFace& f, ViewLanes lanes, const double* qx, const double* qy, const double* dx,
                   const double* dy, const double* dz, double* best) {
    const __m256d minX = Set(f.minX), minY = Set(f.minY), maxX = Set(f.maxX), maxY = Set(f.maxY);
    const __m256d nx = Set(f.n.x), ny = Set(f.n.y), nz = Set(f.n.z), offset = Set(f.offset);
    const __m256d ax = Set(f.a.x), ay = Set(f.a.y), az = Set(f.a.z), bx = Set(f.b.x), by = Set(f.b.y), bz = Set(f.b.z);
    const __m256d abx = Set(f.ab.x), aby = Set(f.ab.y), abz = Set(f.ab.z), acx = Set(f.ac.x), acy = Set(f.ac.y),
                  acz = Set(f.ac.z), bcx = Set(f.bc.x), bcy = Set(f.bc.y), bcz = Set(f.bc.z);
    const __m256d zero = _mm256_setzero_pd();
    ViewLanes hit = 0;
    for (ViewLanes left = lanes; left;) {
        const int i = __builtin_ctz(left) & ~3;
        left &= ~(ViewLanes(0xf) << i);
        const __m256d x = _mm256_loadu_pd(qx + i), y = _mm256_loadu_pd(qy + i);
        __m256d m = And(MaskOf(lanes >> i), And(And(Cmp<_CMP_GE_OQ>(x, minX), Cmp<_CMP_LE_OQ>(x, maxX)),
                                                And(Cmp<_CMP_GE_OQ>(y, minY), Cmp<_CMP_LE_OQ>(y, maxY))));
        if (_mm256_movemask_pd(m) == 0) continue;
        const __m256d vx = _mm256_loadu_pd(dx + i), vy = _mm256_loadu_pd(dy + i), vz = _mm256_loadu_pd(dz + i);
        const __m256d k = Dot(vx, vy, vz, nx, ny, nz);
        const __m256d t = Div(offset, k);
        const __m256d b = _mm256_loadu_pd(best + i);
        // No branch on this test: its outcome flips from lane to lane where faces meet. k = 0
        // needs no test of its own: t is then infinite or not a number, never below best.
        m = And(m, And(Cmp<_CMP_GE_OQ>(t, zero), Cmp<_CMP_LT_OQ>(t, b)));
        const __m256d px = Mul(vx, t), py = Mul(vy, t), pz = Mul(vz, t);
        const __m256d pax = Sub(px, ax), pay = Sub(py, ay), paz = Sub(pz, az);
        const __m256d pbx = Sub(px, bx), pby = Sub(py, by), pbz = Sub(pz, bz);
        // Where every lane is outside the first edge, the other two need not be tried.
        m = And(m, Cmp<_CMP_GT_OQ>(Dot(pax, pay, paz, abx, aby, abz), zero));
        if (_mm256_movemask_pd(m) == 0) continue;
        m = And(m, And(Cmp<_CMP_GT_OQ>(Dot(pax, pay, paz, acx, acy, acz), zero),
                       Cmp<_CMP_GT_OQ>(Dot(pbx, pby, pbz, bcx, bcy, bcz), zero)));
        _mm256_storeu_pd(best + i, _mm256_blendv_pd(b, t, m));
        hit |= ViewLanes(_mm256_movemask_pd(m)) << i;
    }
    return hit;
}

struct Map {
    __m256d r[3][3], t[3];
    explicit Map(const Xform34& x) {
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) r[i][j] = Set(x.R[i][j]);
            t[i] = Set(x.T[i]);
        }
    }
    // As Xform34::MapPoint: p.x R[0][c] + p.y R[1][c] + p.z R[2][c] + T[c], left to right.
    void Point(__m256d x, __m256d y, __m256d z, __m256d out[3]) const {
        for (int c = 0; c < 3; ++c) out[c] = Add(Add(Add(Mul(x, r[0][c]), Mul(y, r[1][c])), Mul(z, r[2][c])), t[c]);
    }
};

ViewLanes SourcePoints(int n, ViewLanes lanes, const Xform34& pose, const Xform34& toSource, const double* dx,
                       const double* dy, const double* dz, const double* t, double* u, double* v) {
    const Map world(pose), source(toSource);
    const __m256d zero = _mm256_setzero_pd();
    for (int i = 0; i < n; i += 4) {
        __m256d w[3], s[3];
        const __m256d d = _mm256_loadu_pd(t + i);
        world.Point(Mul(_mm256_loadu_pd(dx + i), d), Mul(_mm256_loadu_pd(dy + i), d), Mul(_mm256_loadu_pd(dz + i), d),
                    w);
        source.Point(w[0], w[1], w[2], s);
        lanes &= ~(ViewLanes(_mm256_movemask_pd(Cmp<_CMP_LT_OQ>(s[2], zero))) << i);
        const __m256d nonZero = Cmp<_CMP_NEQ_UQ>(s[2], zero);
        _mm256_storeu_pd(u + i, And(Div(s[0], s[2]), nonZero));
        _mm256_storeu_pd(v + i, And(Div(s[1], s[2]), nonZero));
    }
    return lanes;
}

// Four positions along one axis of a frame of `size` pixels (positive) as the bilinear
// sampler takes them: inside where floor i of the position (clamped to +-1e9 first) is -1 ..
// size - 1; the base pixel and fraction are i and v - i, with 0 and 0 at i = -1 and for a
// single pixel, size - 2 and 1 at i = size - 1.
struct AxisLanes {
    __m128i base;
    __m256d frac;
    __m256d inside;
};
[[gnu::always_inline]] inline AxisLanes Axes(__m256d v, int size) {
    const __m256d clamped = _mm256_min_pd(_mm256_max_pd(v, Set(-1e9)), Set(1e9));
    const __m256d floor = _mm256_round_pd(clamped, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
    const __m128i i = _mm256_cvttpd_epi32(floor);
    const __m128i first = _mm_set1_epi32(-1), last = _mm_set1_epi32(size - 1);
    const __m128i in = _mm_andnot_si128(_mm_cmplt_epi32(i, first), _mm_cmplt_epi32(i, _mm_set1_epi32(size)));
    const __m128i low = size == 1 ? _mm_set1_epi32(-1) : _mm_cmpeq_epi32(i, first);
    const __m128i high = _mm_andnot_si128(low, _mm_cmpeq_epi32(i, last));
    __m128i base = _mm_andnot_si128(low, i);
    base = _mm_blendv_epi8(base, _mm_set1_epi32(size - 2), high);
    // v - i with i converted back from the integer, so a floor of -0 counts as +0.
    __m256d frac = _mm256_andnot_pd(_mm256_castsi256_pd(_mm256_cvtepi32_epi64(low)), Sub(v, _mm256_cvtepi32_pd(i)));
    frac = _mm256_blendv_pd(frac, Set(1.0), _mm256_castsi256_pd(_mm256_cvtepi32_epi64(high)));
    return {base, frac, _mm256_castsi256_pd(_mm256_cvtepi32_epi64(in))};
}

// Red, green, blue of a pixel as doubles, the fourth lane that of whatever follows, or zero
// when only three floats may be read (the frame's last pixel).
__m256d Rgb(const float* p) { return _mm256_cvtps_pd(_mm_loadu_ps(p)); }
__m256d Rgb3(const float* p) { return _mm256_cvtps_pd(_mm_maskload_ps(p, _mm_setr_epi32(-1, -1, -1, 0))); }

void Bilinear(const MTGFrameSource& src, double width, double height, int n, ViewLanes lanes, const double* u,
              const double* v, float illumination, float* rgb, uint8_t* alpha) {
    const bool usable = src.image && src.width >= 1 && src.height >= 1;
    const __m128 factor = _mm_set1_ps(illumination);
    const __m128 offFrame = _mm_mul_ps(_mm_setzero_ps(), factor);
    const int next = src.width > 1 ? 3 : 0;  // a one-pixel-wide frame repeats its column
    const float* last =
        usable ? src.rows + size_t(src.height - 1) * src.rowFloats + 3 * size_t(src.width - 1) : nullptr;
    const __m256d one = Set(1.0), half = Set(0.5), w = Set(width), h = Set(height), infinity = Set(INFINITY);
    const __m256d magnitude = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7fffffffffffffff));
    for (int g = 0; g < n; g += 4) {
        alignas(32) double fx[4], fy[4];
        alignas(16) int32_t x0[4], y0[4];
        int inside = 0;
        if (usable) {
            const __m256d x = Sub(Mul(Mul(Add(_mm256_loadu_pd(u + g), one), half), w), half);
            const __m256d y = Sub(Mul(Mul(Add(_mm256_loadu_pd(v + g), one), half), h), half);
            const __m256d finite =
                And(Cmp<_CMP_LT_OQ>(And(x, magnitude), infinity), Cmp<_CMP_LT_OQ>(And(y, magnitude), infinity));
            const AxisLanes ax = Axes(x, src.width), ay = Axes(y, src.height);
            inside = _mm256_movemask_pd(And(finite, And(ax.inside, ay.inside)));
            _mm256_store_pd(fx, ax.frac);
            _mm256_store_pd(fy, ay.frac);
            _mm_store_si128(reinterpret_cast<__m128i*>(x0), ax.base);
            _mm_store_si128(reinterpret_cast<__m128i*>(y0), ay.base);
        }
        for (int j = 0; j < 4 && g + j < n; ++j) {
            const int i = g + j;
            float* p = rgb + 3 * i;
            alpha[i] = 0;
            if (!(lanes >> i & 1)) {
                p[0] = p[1] = p[2] = 0.0f;
                continue;
            }
            if (!(inside >> j & 1)) {
                _mm_storeu_ps(p, offFrame);
                continue;
            }
            const int y1 = y0[j] + 1 < src.height ? y0[j] + 1 : src.height - 1;
            const float* r0 = src.rows + size_t(y0[j]) * src.rowFloats + 3 * size_t(x0[j]);
            const float* r1 = src.rows + size_t(y1) * src.rowFloats + 3 * size_t(x0[j]);
            const __m256d gx = Set(1 - fx[j]), hx = Set(fx[j]), gy = Set(1 - fy[j]), hy = Set(fy[j]);
            // r1 + next is the furthest of the four pixels into the frame.
            const bool end = r1 + next >= last;
            const __m256d top = Add(Mul(gx, end ? Rgb3(r0) : Rgb(r0)), Mul(hx, end ? Rgb3(r0 + next) : Rgb(r0 + next)));
            const __m256d bottom =
                Add(Mul(gx, end ? Rgb3(r1) : Rgb(r1)), Mul(hx, end ? Rgb3(r1 + next) : Rgb(r1 + next)));
            _mm_storeu_ps(p, _mm_mul_ps(_mm256_cvtpd_ps(Add(Mul(top, gy), Mul(bottom, hy))), factor));
            alpha[i] = 255;
        }
    }
}

constexpr ViewShiftRowKernels kAvx2{.directions = Directions,
                                    .quotients = Quotients,
                                    .castFace = CastFace,
                                    .sourcePoints = SourcePoints,
                                    .bilinear = Bilinear};

}  // namespace

const ViewShiftRowKernels& Avx2ViewShiftRowKernels() { return kAvx2; }
