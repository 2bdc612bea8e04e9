/*
 * Checks the classic lens model, which scales a point by a polynomial in its radius and then adds
 * a centre offset, in both directions. Prepare fills a record and runs ClassicSetup, after which
 * Fwd and Inv send points through ClassicDistort and ClassicUndistort. Expected values come from
 * the formula written out, from round trips, or from comparing the quadratic shortcut with the
 * general curves. A record has to be prepared again after its parameters change, because the
 * mapping relies on curves and flags derived from them.
 */
#include "lens/classiclens.h"

#include <gtest/gtest.h>

#include <cmath>

#include "lens/lensmodels.h"

namespace {

// A classic record prepared the way preparation does it, with the fast path on when the
// parameters allow it and `fast` asks for it.
void Prepare(LensRec& lens, const LensParams& p, double aspect, bool fast = true) {
    lens.params = p;
    lens.aspect = aspect;
    lens.identity = 0;
    // The shortcut holds only while the scale is 1 + k2 s with a plain squared radius, so any
    // higher term, eccentricity or vertical scale rules it out. Zoom scaling does not, as it
    // merely divides s.
    lens.quadraticOnly = fast && p.cubic == 0.0 && p.quartic == 0.0 && p.eccentricitySq == 1.0 && p.vscale == 1.0;
    lens.centredQuadraticOnly = lens.quadraticOnly && p.centreU == 0.0 && p.centreV == 0.0;
    // Last, because the curves and their limits are derived from the parameters and aspect set
    // above.
    ClassicSetup(lens);
}

// The other parameters keep their defaults, which are neutral enough for a purely quadratic lens
// to qualify for the shortcut.
LensParams Classic(double k2, double k3 = 0.0, double k4 = 0.0) {
    LensParams p;
    p.quadratic = k2;
    p.cubic = k3;
    p.quartic = k4;
    return p;
}

Vec2 Fwd(const LensRec& lens, Vec2 in, double f, int* valid = nullptr) {
    Vec2 out;
    ClassicDistort(lens, out, in, f, valid);
    return out;
}

Vec2 Inv(const LensRec& lens, Vec2 in, double f, int* valid = nullptr) {
    Vec2 out;
    ClassicUndistort(lens, out, in, f, valid);
    return out;
}

TEST(ClassicLens, SquashIsOneAtTheReferenceFocalOrUnitScale) {
    const double F = 1.7320508075688774;
    EXPECT_EQ(ClassicSquash(F, F, 1.2), 1.0);
    EXPECT_EQ(ClassicSquash(F, 0.8, 1.0), 1.0);
    // The reference focal is 2, the focal 1 and the scale 1.2: ((2 - 1) * 1.2 + 1) / 2 = 1.1.
    EXPECT_DOUBLE_EQ(ClassicSquash(2.0, 1.0, 1.2), 1.1);
}

TEST(ClassicLens, IdentityCopiesAndReportsValid) {
    LensRec lens;
    Prepare(lens, Classic(0.3), 1.5);
    // Set after Prepare, which clears it. The k2 of 0.3 would visibly move the point if the flag
    // were ignored.
    lens.identity = 1;
    int valid = 0;
    EXPECT_TRUE(Vec2::Equal(Fwd(lens, Vec2{0.4, -0.7}, 1.0, &valid), (Vec2{0.4, -0.7})));
    EXPECT_EQ(valid, 1);
    valid = 0;
    EXPECT_TRUE(Vec2::Equal(Inv(lens, Vec2{0.4, -0.7}, 1.0, &valid), (Vec2{0.4, -0.7})));
    EXPECT_EQ(valid, 1);
}

TEST(ClassicLens, QuadraticFoldLimitsBothPaths) {
    // k2 = -0.1 folds at 1/sqrt(0.3) = 1.8257...: scale 1 + k2 s falls below 2/3 there.
    for (bool fast : {true, false}) {
        LensRec lens;
        Prepare(lens, Classic(-0.1), 1.0, fast);
        EXPECT_EQ(lens.quadraticOnly, fast ? 1 : 0);
        EXPECT_NEAR(lens.curve.limitRadius, 1.8257418583505538, 1e-15);
        // The limit applies to the radius, not to the coordinates: (1.29, 1.29) has radius 1.824
        // and is inside, (1.3, 1.3) has 1.838 and is outside.
        struct Case {
            Vec2 p;
            int valid;
        } cases[] = {
            {{1.8, 0.0}, 1}, {{1.83, 0.0}, 0}, {{0.0, -1.82}, 1}, {{0.0, -1.83}, 0}, {{1.29, 1.29}, 1}, {{1.3, 1.3}, 0},
        };
        for (const Case& c : cases) {
            int valid = -1;
            const Vec2 out = Fwd(lens, c.p, 1.0, &valid);
            EXPECT_EQ(valid, c.valid) << fast << " " << c.p.x << " " << c.p.y;
            // Past the fold the point still follows the formula; only the flag tells the caller
            // that the result cannot be inverted.
            const double scale = 1.0 - 0.1 * (c.p.x * c.p.x + c.p.y * c.p.y);
            EXPECT_NEAR(out.x, c.p.x * scale, 1e-15);
            EXPECT_NEAR(out.y, c.p.y * scale, 1e-15);
        }
    }
    // Between 0.99 of the fold's distorted radius and the fold the forward map is still
    // valid, yet the quadratic inverse puts the point on the fold.
    LensRec lens;
    Prepare(lens, Classic(-0.1), 1.0);
    int valid = 0;
    // 1.7 maps to 1.7 * 0.711 = 1.2087. The fold maps to 1.2172, and 0.99 of that is 1.2050, so
    // the inverse clamps to 1.8257 instead of returning 1.7.
    const Vec2 d = Fwd(lens, Vec2{1.7, 0.0}, 1.0, &valid);
    EXPECT_EQ(valid, 1);
    EXPECT_NEAR(Inv(lens, d, 1.0).x, 1.8257418583505538, 1e-12);
}

TEST(ClassicLens, FastAndGeneralPathsAgree) {
    LensParams p = Classic(-0.15);
    p.centreU = 0.03;
    p.centreV = -0.02;
    LensRec fast, general;
    Prepare(fast, p, 1.5, true);
    Prepare(general, p, 1.5, false);
    // Without these guards both records might take the same path and the comparison would prove
    // nothing. The offset centre selects the shortcut that is not centred.
    ASSERT_EQ(fast.quadraticOnly, 1);
    ASSERT_EQ(fast.centredQuadraticOnly, 0);
    for (double x = -1.0; x <= 1.0; x += 0.25)
        for (double y = -1.0; y <= 1.0; y += 0.25) {
            int v1 = -1, v2 = -1;
            const Vec2 a = Fwd(fast, Vec2{x, y}, 1.3, &v1);
            const Vec2 b = Fwd(general, Vec2{x, y}, 1.3, &v2);
            EXPECT_TRUE(Vec2::Equal(a, b)) << x << " " << y;
            EXPECT_EQ(v1, v2) << x << " " << y;
            // Beyond the fold two radii share one distorted radius, so there is no single inverse
            // to compare.
            if (!v1) continue;
            const Vec2 ua = Inv(fast, a, 1.3), ub = Inv(general, a, 1.3);
            EXPECT_NEAR(ua.x, ub.x, 1e-9);
            EXPECT_NEAR(ua.y, ub.y, 1e-9);
        }
}

TEST(ClassicLens, RoundTripsWhereTheForwardMapIsValid) {
    struct Case {
        const char* what;
        double k2, k3, k4, cu, cv, ecc, vscale, f;
        int zoom;
    } cases[] = {
        {"positive terms", 0.1, 0.05, 0.01, 0.0, 0.0, 1.0, 1.0, 1.0, 0},
        {"mixed terms", -0.05, 0.02, -0.01, 0.04, -0.03, 1.0, 1.0, 1.0, 0},
        {"eccentric", 0.08, -0.02, 0.005, 0.0, 0.0, 0.8, 1.0, 1.0, 0},
        {"negative eccentricity", 0.1, 0.05, 0.0, 0.01, 0.02, -0.5, 1.0, 1.0, 0},
        {"vertical scale off reference", -0.04, 0.01, 0.0, 0.0, 0.0, 1.0, 1.2, 1.0, 0},
        {"zoom scaled", -0.2, 0.0, 0.03, 0.0, 0.0, 1.0, 1.0, 2.0, 1},
        {"zoom scaled quadratic", -0.2, 0.0, 0.0, 0.02, 0.0, 1.0, 1.0, 2.0, 1},
        {"quadratic with centre", -0.1, 0.0, 0.0, 0.05, -0.04, 1.0, 1.0, 1.0, 0},
    };
    // The quadratic inverse clamps from 0.99 of the fold's distorted radius on; keep the
    // quadratic case inside that.
    const auto inside = [](const Case& c, double x, double y) {
        // Zoom needs no limit: at f = 2 a k2 of -0.2 acts like -0.05, which folds at 2.58, well
        // past the frame corner at 1.80. The unzoomed -0.1 is kept below radius 1.6, which maps to
        // 1.190, under the clamp at 1.205.
        return c.k3 != 0.0 || c.k4 != 0.0 || c.k2 >= 0.0 || c.zoom || 1.5 * 1.5 * x * x + y * y < 1.6 * 1.6;
    };
    for (const Case& c : cases) {
        LensParams p = Classic(c.k2, c.k3, c.k4);
        p.centreU = c.cu;
        p.centreV = c.cv;
        p.eccentricitySq = c.ecc;
        p.vscale = c.vscale;
        p.zoomScaled = c.zoom;
        LensRec lens;
        Prepare(lens, p, 1.5);
        int tried = 0;
        for (double x = -1.0; x <= 1.0; x += 0.125)
            for (double y = -1.0; y <= 1.0; y += 0.125) {
                int valid = 0;
                const Vec2 d = Fwd(lens, Vec2{x, y}, c.f, &valid);
                if (!valid || !inside(c, x, y)) continue;
                ++tried;
                valid = 0;
                const Vec2 u = Inv(lens, d, c.f, &valid);
                EXPECT_EQ(valid, 1);
                EXPECT_NEAR(u.x, x, 1e-9) << c.what << " " << x << " " << y;
                EXPECT_NEAR(u.y, y, 1e-9) << c.what << " " << x << " " << y;
            }
        // The grid has 17 * 17 = 289 points. Requiring more than 150 keeps a case from passing
        // because nearly every point was skipped as invalid.
        EXPECT_GT(tried, 150) << c.what;
    }
}

TEST(ClassicLens, BeyondTheTableTheInverseTakesTheLimitScale) {
    LensRec lens;
    Prepare(lens, Classic(0.1, 0.05, 0.01), 1.5);
    const double corner = std::sqrt(1.5 * 1.5 + 1.0);
    EXPECT_EQ(lens.curve.limited, 0);
    // Positive terms never fold, so the curve simply ends 5% past the frame corner, at about
    // 1.893.
    EXPECT_DOUBLE_EQ(lens.curve.limitRadius, 1.05 * corner);
    // Its radius is about 5.15, while the end of the curve maps to about 3.46. Out there the
    // inverse goes on with one constant scale and still reports the point as valid.
    const Vec2 far{3.0, 2.5};
    int valid = 0;
    const Vec2 u = Inv(lens, far, 1.0, &valid);
    EXPECT_EQ(valid, 1);
    EXPECT_DOUBLE_EQ(u.x, far.x * lens.curve.limitScale);
    EXPECT_DOUBLE_EQ(u.y, far.y * lens.curve.limitScale);
}

TEST(ClassicLens, NegativeEccentricityDropsTheCubicAndUsesTheNegativeCurve) {
    LensParams p = Classic(0.1, 0.05);
    p.eccentricitySq = -0.5;
    LensRec lens;
    Prepare(lens, p, 1.0);
    EXPECT_EQ(lens.usesNegativeCurve, 1);
    // The cubic term needs the square root of s, which has no real value once a negative
    // eccentricity makes s negative.
    EXPECT_EQ(lens.curve.k3, 0.0);
    // The negative curve is evaluated with the size of s, so k2 changes sign: -0.1 * 0.125 gives
    // the same -0.0125 as 0.1 * -0.125.
    EXPECT_EQ(lens.negCurve.k2, -0.1);
    // -k2 < 0 folds the negative curve like a quadratic.
    EXPECT_EQ(lens.negCurve.limited, 1);
    EXPECT_NEAR(lens.negCurve.limitRadius, 1.8257418583505538, 1e-15);
    EXPECT_EQ(lens.curve.limited, 0);

    // s = 0.25 > 0: 1 + 0.1 s, the cubic left out.
    EXPECT_NEAR(Fwd(lens, Vec2{0.5, 0.0}, 1.0).x, 0.5 * 1.025, 1e-15);
    // s = -0.125 < 0: 1 + k2 s = 0.9875 from the negative curve.
    int valid = 0;
    const Vec2 d = Fwd(lens, Vec2{0.0, 0.5}, 1.0, &valid);
    EXPECT_EQ(valid, 1);
    EXPECT_NEAR(d.y, 0.5 * 0.9875, 1e-15);
    const Vec2 u = Inv(lens, d, 1.0, &valid);
    EXPECT_EQ(u.x, 0.0);
    EXPECT_NEAR(u.y, 0.5, 1e-10);

    // Re-preparing without the need keeps the negative curve as it was.
    Prepare(lens, Classic(0.1, 0.05), 1.0);
    // The flag alone says whether the negative curve applies, so the old contents checked below
    // have no effect on the mapping.
    EXPECT_EQ(lens.usesNegativeCurve, 0);
    EXPECT_EQ(lens.curve.k3, 0.05);
    EXPECT_EQ(lens.negCurve.k2, -0.1);
    EXPECT_EQ(lens.negCurve.knotCount, 50);
}

TEST(ClassicLens, CentreOffsetsMoveTheCentre) {
    struct Case {
        double k2, ecc;
        bool fast;
    } cases[] = {{-0.1, 1.0, true}, {-0.1, 1.0, false}, {0.2, 0.7, false}, {0.0, -0.5, false}};
    for (const Case& c : cases) {
        LensParams p = Classic(c.k2);
        p.centreU = 0.05;
        p.centreV = -0.07;
        p.eccentricitySq = c.ecc;
        LensRec lens;
        Prepare(lens, p, 1.5, c.fast);
        // At the origin the radius is zero and the scale is 1, so what remains is the offset
        // itself. The inverse has to subtract it before measuring the radius.
        EXPECT_TRUE(Vec2::Equal(Fwd(lens, Vec2{0.0, 0.0}, 1.0), (Vec2{0.05, -0.07})));
        const Vec2 u = Inv(lens, Vec2{0.05, -0.07}, 1.0);
        EXPECT_EQ(u.x, 0.0);
        EXPECT_EQ(u.y, 0.0);
    }
    // No radial terms with a negative eccentricity: only the centre moves, whatever the
    // sign of the squared radius.
    LensParams p = Classic(0.0);
    p.centreU = 0.05;
    p.centreV = -0.07;
    p.eccentricitySq = -0.5;
    LensRec lens;
    Prepare(lens, p, 1.5);
    EXPECT_EQ(lens.usesNegativeCurve, 0);
    // With eccentricity -0.5 and aspect 1.5 the first point has s = 0.0225 - 0.405, below zero,
    // and the second 1.8225 - 0.005, above it.
    for (Vec2 q : {Vec2{0.1, 0.9}, Vec2{0.9, 0.1}}) {
        const Vec2 d = Fwd(lens, q, 1.0);
        EXPECT_NEAR(d.x, q.x + 0.05, 1e-15);
        EXPECT_NEAR(d.y, q.y - 0.07, 1e-15);
        const Vec2 u = Inv(lens, d, 1.0);
        EXPECT_NEAR(u.x, q.x, 1e-15);
        EXPECT_NEAR(u.y, q.y, 1e-15);
    }
}

TEST(ClassicLens, VerticalScaleActsOnlyAwayFromTheReferenceFocal) {
    LensParams p = Classic(0.0);
    p.vscale = 1.2;
    LensRec lens;
    Prepare(lens, p, 1.5);
    // A vertical scale alone is enough to leave the shortcut, even without radial terms.
    EXPECT_EQ(lens.quadraticOnly, 0);
    const Vec2 q{0.5, 0.5};
    EXPECT_TRUE(Vec2::Equal(Fwd(lens, q, p.refFocal), q));
    // The same squash as in ClassicSquash, written out. The forward map divides y by it and leaves
    // x alone.
    const double f = 1.0, sq = ((p.refFocal - f) * 1.2 + f) / p.refFocal;
    const Vec2 d = Fwd(lens, q, f);
    EXPECT_EQ(d.x, 0.5);
    EXPECT_NEAR(d.y, 0.5 / sq, 1e-15);
    const Vec2 u = Inv(lens, d, f);
    EXPECT_NEAR(u.y, 0.5, 1e-15);

    // With a radial term: at the reference focal the scale has no effect at all.
    LensParams r = Classic(0.1, 0.02);
    LensRec plain;
    Prepare(plain, r, 1.5);
    r.vscale = 1.2;
    Prepare(lens, r, 1.5);
    for (Vec2 pt : {Vec2{0.3, -0.8}, Vec2{-0.9, 0.6}})
        EXPECT_TRUE(Vec2::Equal(Fwd(lens, pt, r.refFocal), Fwd(plain, pt, r.refFocal)));
}

TEST(ClassicLens, ZoomScalingDividesTheSquaredRadiusByFSquared) {
    // At f = 2 a zoom-scaled lens is the unscaled one with k2/4, k3/8, k4/16.
    struct Case {
        double k2, k3, k4;
    } cases[] = {{-0.2, 0.0, 0.0}, {-0.2, 0.08, 0.032}};
    for (const Case& c : cases) {
        // Dividing s by 4 halves the radius, so its square, cube and fourth power shrink by 4, 8
        // and 16, which the plain lens below builds into its coefficients.
        LensParams z = Classic(c.k2, c.k3, c.k4);
        z.zoomScaled = 1;
        LensRec zoomed, plain;
        Prepare(zoomed, z, 1.5);
        Prepare(plain, Classic(c.k2 / 4.0, c.k3 / 8.0, c.k4 / 16.0), 1.5);
        // Zoom scaling keeps the shortcut, so the first case runs through it and the second
        // through the general curves.
        EXPECT_EQ(zoomed.quadraticOnly, c.k3 == 0.0 ? 1 : 0);
        for (Vec2 pt : {Vec2{0.9, 0.9}, Vec2{-0.4, 0.7}, Vec2{1.0, -0.2}}) {
            const Vec2 a = Fwd(zoomed, pt, 2.0), b = Fwd(plain, pt, 2.0);
            EXPECT_NEAR(a.x, b.x, 1e-14);
            EXPECT_NEAR(a.y, b.y, 1e-14);
            const Vec2 u = Inv(zoomed, a, 2.0);
            EXPECT_NEAR(u.x, pt.x, 1e-9);
            EXPECT_NEAR(u.y, pt.y, 1e-9);
        }
    }
}

TEST(ClassicLens, ThroughThePreparedRecord) {
    // Assign takes the fast path for a quadratic-only lens; Prepare turns it off and the
    // curves give the same points.
    LensParams p = Classic(-0.12);
    p.centreU = 0.02;
    LensRec lens(p, 1.5);
    ASSERT_EQ(lens.quadraticOnly, 1);
    const Vec2 pt{0.6, -0.5};
    Vec2 d, u, d2, u2;
    lens.Distort(d, pt, 1.0);
    lens.Undistort(u, d, 1.0);
    // The record's own method, not the helper above. It switches the shortcut off, so the second
    // pair of results comes from the curves.
    lens.Prepare();
    ASSERT_EQ(lens.quadraticOnly, 0);
    lens.Distort(d2, pt, 1.0);
    lens.Undistort(u2, d2, 1.0);
    EXPECT_TRUE(Vec2::Equal(d, d2));
    EXPECT_NEAR(u.x, pt.x, 1e-10);
    EXPECT_NEAR(u.y, pt.y, 1e-10);
    EXPECT_NEAR(u2.x, pt.x, 1e-10);
    EXPECT_NEAR(u2.y, pt.y, 1e-10);
    // Re-preparing a lens that uses both curves, then one that needs only one, leaks nothing.
    LensParams n = Classic(0.1, 0.0, -0.02);
    n.eccentricitySq = -0.3;
    lens.Assign(n, 1.5);
    EXPECT_EQ(lens.usesNegativeCurve, 1);
    lens.Assign(Classic(0.05, 0.01), 1.5);
    EXPECT_EQ(lens.usesNegativeCurve, 0);
}

TEST(ClassicLens, DerivativesWriteNothing) {
    LensRec lens;
    Prepare(lens, Classic(0.1), 1.5);
    // The sevens, like the nines in out, are markers: any write by the call would replace one and
    // show up in the checks.
    double pp[4] = {7, 7, 7, 7}, cp[6] = {7, 7, 7, 7, 7, 7};
    Vec2 out{9.0, 9.0};
    ClassicDerivatives(lens, 3, Vec2{0.5, 0.5}, out, 1.0, DMatView::Init(pp, 2, 2, 2), DMatView::Init(cp, 2, 3, 3));
    EXPECT_TRUE(Vec2::Equal(out, (Vec2{9.0, 9.0})));
    for (double v : pp) EXPECT_EQ(v, 7.0);
    for (double v : cp) EXPECT_EQ(v, 7.0);
}

}  // namespace
