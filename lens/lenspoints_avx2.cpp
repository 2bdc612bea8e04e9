// The radial 4th-order polynomial, the Radial+Squash factor and their Newton inverses four
// points a lane. Every
// operation is the scalar one in the scalar order (no fused multiply-add, no reassociation),
// so each lane gives the single-point call's bits.
#include <immintrin.h>

#include <cmath>

#include "lens/lenspoints.h"
#include "lens/polymodels.h"

namespace {

using V = __m256d;

V Set(double v) { return _mm256_set1_pd(v); }
V Add(V a, V b) { return _mm256_add_pd(a, b); }
V Sub(V a, V b) { return _mm256_sub_pd(a, b); }
V Mul(V a, V b) { return _mm256_mul_pd(a, b); }
V Div(V a, V b) { return _mm256_div_pd(a, b); }
V Abs(V a) { return _mm256_andnot_pd(Set(-0.0), a); }
V Lt(V a, V b) { return _mm256_cmp_pd(a, b, _CMP_LT_OQ); }
V Gt(V a, V b) { return _mm256_cmp_pd(a, b, _CMP_GT_OQ); }
V Select(V mask, V yes, V no) { return _mm256_blendv_pd(no, yes, mask); }
// std::fmax: the other operand where one is NaN.
V Fmax(V a, V b) { return Select(_mm256_cmp_pd(b, b, _CMP_UNORD_Q), a, _mm256_max_pd(a, b)); }

struct Coefs {
    V c2, u2, v2, c4, u4, v4;
    explicit Coefs(const double* k)
        : c2(Set(k[0])), u2(Set(k[1])), v2(Set(k[2])), c4(Set(k[3])), u4(Set(k[4])), v4(Set(k[5])) {}
};

// ---- Radial 4th-order.

// polylens::Radial4Map, term for term.
struct Radial4 {
    V gx, gy, l;
    V r2, sx, sy, xy2;
};

[[gnu::always_inline]] inline Radial4 Map(const Coefs& k, V X, V Y) {
    const V two = Set(2.0);
    Radial4 m;
    m.r2 = Add(Mul(X, X), Mul(Y, Y));
    m.l = Add(Add(Set(1.0), Mul(k.c2, m.r2)), Mul(Mul(k.c4, m.r2), m.r2));
    const V twoX = Mul(two, X), twoY = Mul(two, Y);
    m.sx = Add(Mul(twoX, X), m.r2);
    m.sy = Add(Mul(twoY, Y), m.r2);
    m.xy2 = Mul(twoX, Y);
    m.gx = Add(Add(Add(Mul(X, m.l), Mul(k.u2, m.sx)), Mul(k.v2, m.xy2)),
               Mul(m.r2, Add(Mul(k.u4, m.sx), Mul(k.v4, m.xy2))));
    m.gy = Add(Add(Add(Mul(Y, m.l), Mul(k.v2, m.sy)), Mul(k.u2, m.xy2)),
               Mul(m.r2, Add(Mul(k.u4, m.xy2), Mul(k.v4, m.sy))));
    return m;
}

// G without the decentring terms, for lenses without decentring: the same bits as Map where
// X l and Y l are nonzero and finite and r^2 is far from overflowing (the reasoning of
// RadialPolynomial below). `unsure` gets the lanes where that does not hold. Fills gx, gy, l
// and r2 only.
[[gnu::always_inline]] inline Radial4 MapRadial(const Coefs& k, V X, V Y, V& unsure) {
    Radial4 m;
    m.r2 = Add(Mul(X, X), Mul(Y, Y));
    m.l = Add(Add(Set(1.0), Mul(k.c2, m.r2)), Mul(Mul(k.c4, m.r2), m.r2));
    m.gx = Mul(X, m.l);
    m.gy = Mul(Y, m.l);
    const V p = Abs(Mul(m.gx, m.gy));
    const V sure = _mm256_and_pd(_mm256_and_pd(Gt(p, _mm256_setzero_pd()), Lt(p, Set(HUGE_VAL))), Lt(m.r2, Set(1e300)));
    unsure = _mm256_or_pd(unsure, _mm256_andnot_pd(sure, _mm256_castsi256_pd(_mm256_set1_epi64x(-1))));
    return m;
}

struct Jacobian {
    V j0, j1, j2, j3;
};

[[gnu::always_inline]] inline Jacobian JacobianOf(const Coefs& k, V X, V Y, const Radial4& m) {
    const V two = Set(2.0);
    const V a = Add(k.u2, Mul(k.u4, m.r2)), b = Add(k.v2, Mul(k.v4, m.r2));
    const V dl = Mul(two, Add(k.c2, Mul(Mul(two, k.c4), m.r2)));
    const V twoX = Mul(two, X), twoY = Mul(two, Y), twoA = Mul(two, a), twoB = Mul(two, b);
    const V xydl = Mul(Mul(X, Y), dl);
    Jacobian j;
    j.j0 = Add(Add(Add(Add(Add(m.l, Mul(Mul(X, X), dl)), Mul(Mul(twoX, k.u4), m.sx)), Mul(Mul(Set(6.0), a), X)),
                   Mul(Mul(twoX, k.v4), m.xy2)),
               Mul(twoB, Y));
    j.j1 =
        Add(Add(Add(Add(xydl, Mul(Mul(twoY, k.u4), m.sx)), Mul(twoA, Y)), Mul(Mul(twoY, k.v4), m.xy2)), Mul(twoB, X));
    j.j2 =
        Add(Add(Add(Add(xydl, Mul(Mul(twoX, k.v4), m.sy)), Mul(twoB, X)), Mul(Mul(twoX, k.u4), m.xy2)), Mul(twoA, Y));
    j.j3 = Add(Add(Add(Add(Add(m.l, Mul(Mul(Y, Y), dl)), Mul(Mul(twoY, k.v4), m.sy)), Mul(Mul(Set(6.0), b), Y)),
                   Mul(Mul(twoY, k.u4), m.xy2)),
               Mul(twoA, X));
    return j;
}

// The model point of an input and the way back, as the scalar kinds compute them.
struct Frame {
    V toX, toY, fromX, fromY, ctrX, ctrY;
    bool centred;
    Frame(const LensRec& lens, bool c)
        : toX(Set(lens.xToModel)),
          toY(Set(lens.yToModel)),
          fromX(Set(lens.xFromModel)),
          fromY(Set(lens.yFromModel)),
          ctrX(Set(lens.params.coef[6])),
          ctrY(Set(lens.params.coef[7])),
          centred(c) {}
    V InX(V x) const { return Mul(centred ? Sub(x, ctrX) : x, toX); }
    V InY(V y) const { return Mul(centred ? Sub(y, ctrY) : y, toY); }
    V OutX(V X) const { return centred ? Mul(X, fromX) : Add(Mul(X, fromX), ctrX); }
    V OutY(V Y) const { return centred ? Mul(Y, fromY) : Add(Mul(Y, fromY), ctrY); }
};

void StoreValid(uint8_t* valid, V mask) {
    const int bits = _mm256_movemask_pd(mask);
    for (int i = 0; i < 4; ++i) valid[i] = uint8_t((bits >> i) & 1);
}

// G and its Jacobian at an iterate.
struct MapAndJacobian {
    V gx, gy, j0, j1, j2, j3;
};

struct FullPolynomial {
    const Coefs& k;
    [[gnu::always_inline]] MapAndJacobian operator()(V X, V Y, V&) const {
        const Radial4 m = Map(k, X, Y);
        const Jacobian j = JacobianOf(k, X, Y, m);
        return {m.gx, m.gy, j.j0, j.j1, j.j2, j.j3};
    }
};

// Without decentring (U2, V2, U4, V4 all zero) every decentring term of G and J is a signed
// zero added to a sum, as long as r^2 is far from overflowing (so the terms the zeros multiply
// stay finite). A zero added to a value changes at most the sign of a zero result, so every
// value of the solve keeps its magnitude, and its sign where it is not zero; the comparisons
// look at magnitudes only, so every lane takes the same steps, and only an iterate that ends
// exactly on zero may differ, in its sign. `sure` loses the lanes whose r^2 is not far below
// overflow (NaN included); the caller also sends the lanes that end on an axis the slow way.
struct RadialPolynomial {
    const Coefs& k;
    [[gnu::always_inline]] MapAndJacobian operator()(V X, V Y, V& sure) const {
        const V two = Set(2.0);
        const V r2 = Add(Mul(X, X), Mul(Y, Y));
        const V l = Add(Add(Set(1.0), Mul(k.c2, r2)), Mul(Mul(k.c4, r2), r2));
        const V dl = Mul(two, Add(k.c2, Mul(Mul(two, k.c4), r2)));
        MapAndJacobian r;
        r.gx = Mul(X, l);
        r.gy = Mul(Y, l);
        r.j0 = Add(l, Mul(Mul(X, X), dl));
        r.j1 = r.j2 = Mul(Mul(X, Y), dl);
        r.j3 = Add(l, Mul(Mul(Y, Y), dl));
        sure = _mm256_and_pd(sure, Lt(r2, Set(1e300)));
        return r;
    }
};

// The lanes of kGroups groups whose X or Y is exactly zero (either sign), as Solve numbers them.
int OnAnAxis(const V* X, const V* Y, int groups) {
    const V zero = _mm256_setzero_pd();
    int lanes = 0;
    for (int g = 0; g < groups; ++g)
        lanes |= _mm256_movemask_pd(
                     _mm256_or_pd(_mm256_cmp_pd(X[g], zero, _CMP_EQ_OQ), _mm256_cmp_pd(Y[g], zero, _CMP_EQ_OQ)))
                 << (4 * g);
    return lanes;
}

// NewtonInverse2D on kGroups groups of four targets: each lane leaves the loop where the
// scalar one returns, with the iterate it returns, and `ok` holds the lanes whose answer is 1.
// Returns the lanes the polynomial was unsure of at some iterate (a lane that already left
// may count too: it is only solved again).
constexpr int kGroups = 4;  // independent groups in flight, to hide the chain's latency

template <class Poly>
int Solve(const Poly& poly, const V* tx, const V* ty, V* X, V* Y, V* ok) {
    const V tiny = Set(1e-8), clamp = Set(0.1), zero = _mm256_setzero_pd();
    const V all = _mm256_castsi256_pd(_mm256_set1_epi64x(-1));
    V prevErr[kGroups], active[kGroups], sure[kGroups];
    for (int g = 0; g < kGroups; ++g) {
        X[g] = Mul(Set(0.5), tx[g]);
        Y[g] = Mul(Set(0.5), ty[g]);
        prevErr[g] = Set(1e10);
        active[g] = all;
        sure[g] = all;
        ok[g] = zero;
    }
    for (int steps = 0;;) {
        int any = 0;
#pragma GCC unroll 4
        for (int g = 0; g < kGroups; ++g) {
            const MapAndJacobian j = poly(X[g], Y[g], sure[g]);
            const V rx = Sub(tx[g], j.gx), ry = Sub(ty[g], j.gy);
            const V e = Add(Mul(rx, rx), Mul(ry, ry));
            // The residual grew: 0, at the iterate as it stands.
            V live = _mm256_andnot_pd(Gt(e, prevErr[g]), active[g]);
            prevErr[g] = e;
            const V det = Sub(Mul(j.j0, j.j3), Mul(j.j1, j.j2));
            V dX = Div(Sub(Mul(rx, j.j3), Mul(j.j1, ry)), det);
            V dY = Div(Sub(Mul(j.j0, ry), Mul(rx, j.j2)), det);
            const V adX = Abs(dX), adY = Abs(dY);
            // A vanishing Jacobian (the other entries are looked at only where the first is
            // small) and the long first steps take the slow way, one test for both.
            V flat = _mm256_and_pd(live, Lt(Abs(j.j0), tiny));
            const V big = _mm256_and_pd(live, _mm256_or_pd(Gt(adX, clamp), Gt(adY, clamp)));
            if (_mm256_movemask_pd(_mm256_or_pd(flat, big))) {
                if (_mm256_movemask_pd(flat)) {
                    // 1, at the iterate as it stands, whatever the determinant.
                    flat = _mm256_and_pd(flat, _mm256_and_pd(Lt(Abs(j.j1), tiny),
                                                             _mm256_and_pd(Lt(Abs(j.j2), tiny), Lt(Abs(j.j3), tiny))));
                    ok[g] = _mm256_or_pd(ok[g], flat);
                    live = _mm256_andnot_pd(flat, live);
                }
                // Scaled so the larger component is 0.1; such a step is never short.
                const V s = Div(clamp, Fmax(adX, adY));
                dX = Select(big, Mul(dX, s), dX);
                dY = Select(big, Mul(dY, s), dY);
            }
            // A singular Jacobian: 0, at the iterate as it stands.
            live = _mm256_andnot_pd(_mm256_cmp_pd(det, zero, _CMP_EQ_OQ), live);
            X[g] = Select(live, Add(X[g], dX), X[g]);
            Y[g] = Select(live, Add(Y[g], dY), Y[g]);
            // A short step: 1, at the new iterate.
            const V done = _mm256_and_pd(live, _mm256_and_pd(Lt(adX, tiny), Lt(adY, tiny)));
            ok[g] = _mm256_or_pd(ok[g], done);
            active[g] = _mm256_andnot_pd(done, live);
            any |= _mm256_movemask_pd(active[g]);
        }
        // 25 steps: 0, at the last iterate.
        if (!any || ++steps >= 25) {
            int unsureLanes = 0;
            for (int g = 0; g < kGroups; ++g) unsureLanes |= (_mm256_movemask_pd(sure[g]) ^ 15) << (4 * g);
            return unsureLanes;
        }
    }
}

// ---- Radial+Squash: coef = Quadratic, Cubic, Quartic, Eccentricity, VScale, HCTR, VCTR.

struct SquashCoefs {
    V quad, cub, quart, ecc;
    bool cubic;
    explicit SquashCoefs(const double* k)
        : quad(Set(k[0])), cub(Set(k[1])), quart(Set(k[2])), ecc(Set(k[3])), cubic(k[1] != 0.0) {}
};

// polylens::SquashFactor at rho^2 = X^2 + Eccentricity Y^2, term for term; the cubic term
// only in the lanes where rho^2 > 0.
struct Squash {
    V g, dg;
};

[[gnu::always_inline]] inline Squash SquashAt(const SquashCoefs& k, V X, V Y) {
    const V rho2 = Add(Mul(X, X), Mul(Mul(k.ecc, Y), Y));
    Squash s;
    s.g = Add(Add(Set(1.0), Mul(k.quad, rho2)), Mul(Mul(k.quart, rho2), rho2));
    s.dg = Add(k.quad, Mul(Mul(Set(2.0), k.quart), rho2));
    if (k.cubic) {
        const V positive = Gt(rho2, _mm256_setzero_pd());
        const V rho = _mm256_sqrt_pd(rho2);
        s.g = Select(positive, Add(s.g, Mul(k.cub, Mul(rho2, rho))), s.g);
        s.dg = Select(positive, Add(s.dg, Mul(Mul(Set(1.5), k.cub), rho)), s.dg);
    }
    return s;
}

// The map the Newton inverse of Radial+Squash solves, as RadialSquashUndistort writes it.
struct SquashPolynomial {
    const SquashCoefs& k;
    [[gnu::always_inline]] MapAndJacobian operator()(V a, V b, V&) const {
        const Squash p = SquashAt(k, a, b);
        const V two = Set(2.0), twoE = Mul(two, k.ecc);
        MapAndJacobian r;
        r.gx = Mul(p.g, a);
        r.gy = Mul(p.g, b);
        r.j0 = Add(p.g, Mul(Mul(Mul(two, a), a), p.dg));
        r.j1 = Mul(Mul(Mul(twoE, a), b), p.dg);
        r.j2 = Mul(Mul(Mul(two, a), b), p.dg);
        r.j3 = Add(p.g, Mul(Mul(Mul(twoE, b), b), p.dg));
        return r;
    }
};

}  // namespace

namespace lenspoints {

void Avx2Radial4Closed(const LensRec& lens, bool centred, std::size_t n, const double* x, const double* y, double* outX,
                       double* outY, uint8_t* valid) {
    const double* c = lens.params.coef;
    const Coefs k(c);
    const Frame frame(lens, centred);
    const V outward = Set(polylens::kOutward), zero = _mm256_setzero_pd();
    const bool radialOnly = c[1] == 0.0 && c[2] == 0.0 && c[4] == 0.0 && c[5] == 0.0;
    for (std::size_t i = 0; i < n; i += 4) {
        const V X = frame.InX(_mm256_loadu_pd(x + i)), Y = frame.InY(_mm256_loadu_pd(y + i));
        const V X1 = Mul(outward, X), Y1 = Mul(outward, Y);
        // polylens::Radial4Valid needs G at the point moved outward too.
        Radial4 m, m1;
        V unsure = zero;
        if (radialOnly) {
            m = MapRadial(k, X, Y, unsure);
            m1 = MapRadial(k, X1, Y1, unsure);
        }
        if (!radialOnly || _mm256_movemask_pd(unsure)) {
            m = Map(k, X, Y);
            m1 = Map(k, X1, Y1);
        }
        _mm256_storeu_pd(outX + i, frame.OutX(m.gx));
        _mm256_storeu_pd(outY + i, frame.OutY(m.gy));
        // L > 0, and the point moved outward does not map back inward.
        const V dot = Add(Mul(Sub(m1.gx, m.gx), m.gx), Mul(Sub(m1.gy, m.gy), m.gy));
        StoreValid(valid + i, _mm256_and_pd(Gt(m.l, zero), _mm256_cmp_pd(dot, zero, _CMP_GE_OQ)));
    }
}

void Avx2Radial4Solve(const LensRec& lens, bool centred, std::size_t n, const double* x, const double* y, double* outX,
                      double* outY, uint8_t* valid) {
    const double* c = lens.params.coef;
    const Coefs k(c);
    const Frame frame(lens, centred);
    const bool radialOnly = c[1] == 0.0 && c[2] == 0.0 && c[4] == 0.0 && c[5] == 0.0;
    constexpr std::size_t kStep = 4 * kGroups;
    static_assert(kStep == kPointsStep);
    auto run = [&](std::size_t at, int groups) {
        V tx[kGroups], ty[kGroups], X[kGroups], Y[kGroups], ok[kGroups];
        for (int g = 0; g < kGroups; ++g) {
            // A missing second group repeats the first: the same work, nothing stored.
            const std::size_t from = at + 4 * std::size_t(g < groups ? g : 0);
            tx[g] = frame.InX(_mm256_loadu_pd(x + from));
            ty[g] = frame.InY(_mm256_loadu_pd(y + from));
        }
        if (!radialOnly || Solve(RadialPolynomial{k}, tx, ty, X, Y, ok) || OnAnAxis(X, Y, kGroups))
            Solve(FullPolynomial{k}, tx, ty, X, Y, ok);
        for (int g = 0; g < groups; ++g) {
            _mm256_storeu_pd(outX + at + 4 * g, frame.OutX(X[g]));
            _mm256_storeu_pd(outY + at + 4 * g, frame.OutY(Y[g]));
            StoreValid(valid + at + 4 * g, ok[g]);
        }
    };
    std::size_t i = 0;
    for (; i + kStep <= n; i += kStep) run(i, kGroups);
    if (i < n) run(i, int((n - i) / 4));
}

void Avx2SquashClosed(const LensRec& lens, bool, std::size_t n, const double* x, const double* y, double* outX,
                      double* outY, uint8_t* valid) {
    const double* c = lens.params.coef;
    const SquashCoefs k(c);
    const V toX = Set(lens.xToModel), toY = Set(lens.yToModel), vscale = Set(c[4]);
    const V fromX = Set(lens.xFromModel), fromY = Set(lens.yFromModel), ctrX = Set(c[5]), ctrY = Set(c[6]);
    const V outward = Set(polylens::kOutward), zero = _mm256_setzero_pd();
    for (std::size_t i = 0; i < n; i += 4) {
        const V X = Mul(_mm256_loadu_pd(x + i), toX), Y = Div(Mul(_mm256_loadu_pd(y + i), toY), vscale);
        const Squash p = SquashAt(k, X, Y);
        const V gx = Mul(p.g, X), gy = Mul(p.g, Y);
        _mm256_storeu_pd(outX + i, Add(Mul(gx, fromX), ctrX));
        _mm256_storeu_pd(outY + i, Add(Mul(gy, fromY), ctrY));
        // g > 0, and the point moved outward does not map back inward.
        const V X1 = Mul(outward, X), Y1 = Mul(outward, Y);
        const Squash p1 = SquashAt(k, X1, Y1);
        const V dot = Add(Mul(Sub(Mul(p1.g, X1), gx), gx), Mul(Sub(Mul(p1.g, Y1), gy), gy));
        StoreValid(valid + i, _mm256_and_pd(Gt(p.g, zero), _mm256_cmp_pd(dot, zero, _CMP_GE_OQ)));
    }
}

void Avx2SquashSolve(const LensRec& lens, bool, std::size_t n, const double* x, const double* y, double* outX,
                     double* outY, uint8_t* valid) {
    const double* c = lens.params.coef;
    const SquashCoefs k(c);
    const V toX = Set(lens.xToModel), toY = Set(lens.yToModel), vscale = Set(c[4]);
    const V fromX = Set(lens.xFromModel), fromY = Set(lens.yFromModel), ctrX = Set(c[5]), ctrY = Set(c[6]);
    constexpr std::size_t kStep = 4 * kGroups;
    static_assert(kStep == kPointsStep);
    auto run = [&](std::size_t at, int groups) {
        V tx[kGroups], ty[kGroups], X[kGroups], Y[kGroups], ok[kGroups];
        for (int g = 0; g < kGroups; ++g) {
            const std::size_t from = at + 4 * std::size_t(g < groups ? g : 0);
            tx[g] = Mul(Sub(_mm256_loadu_pd(x + from), ctrX), toX);
            ty[g] = Mul(Sub(_mm256_loadu_pd(y + from), ctrY), toY);
        }
        Solve(SquashPolynomial{k}, tx, ty, X, Y, ok);
        for (int g = 0; g < groups; ++g) {
            _mm256_storeu_pd(outX + at + 4 * g, Mul(X[g], fromX));
            _mm256_storeu_pd(outY + at + 4 * g, Mul(Mul(Y[g], vscale), fromY));
            StoreValid(valid + at + 4 * g, ok[g]);
        }
    };
    std::size_t i = 0;
    for (; i + kStep <= n; i += kStep) run(i, kGroups);
    if (i < n) run(i, int((n - i) / 4));
}

}  // namespace lenspoints
