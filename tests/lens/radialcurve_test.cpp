/*
 * Checks the radial lens curve r (1 + k2 r^2 + k3 r^3 + k4 r^4): where it stops growing, how far
 * its table of radius pairs reaches and how closely that table inverts it. The tests build a curve
 * from three coefficients, a radius hint and a dense switch, then read its fields and call its
 * scale methods. Build comes first, since it sets the caps behind the valid flags and the knots
 * InverseScale reads.
 */
#include "lens/radialcurve.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Without a negative coefficient the slope never drops below 1, so there is no fold. The table
// then reaches 5 % past the hint, sqrt(3.25) = 1.803 giving 1.893, or to 10 when the hint is 0.
TEST(RadialCurve, NonNegativeCoefficientsAreUnlimited) {
    struct Case {
        double hint, reach;
    } cases[] = {{std::sqrt(1.5 * 1.5 + 1.0), 1.05 * std::sqrt(1.5 * 1.5 + 1.0)}, {0.0, 10.0}};
    for (const Case& c : cases) {
        RadialCurve curve;
        curve.Build(0.1, 0.05, 0.01, c.hint, 0);
        EXPECT_EQ(curve.limited, 0);
        EXPECT_EQ(curve.radiusCap, 1e10);
        // Without a fold the cap on squares is the same 1e10 as the cap on radii, not its square.
        EXPECT_EQ(curve.sqCap, 1e10);
        EXPECT_DOUBLE_EQ(curve.limitRadius, c.reach);
        EXPECT_EQ(curve.knotCount, 50);
        EXPECT_EQ(curve.polish, 1);
        EXPECT_DOUBLE_EQ(curve.undistortedRadii[49], c.reach);
        EXPECT_DOUBLE_EQ(curve.distortedRadii[49], curve.Radius(c.reach));
        EXPECT_DOUBLE_EQ(curve.limitDistorted, curve.Radius(c.reach));
        EXPECT_DOUBLE_EQ(curve.limitScale, c.reach / curve.Radius(c.reach));

        // Beyond the table: the last ratio, not valid; forward scales stay valid far out.
        int valid = 1;
        EXPECT_EQ(curve.InverseScale(curve.limitDistorted * 1.01, &valid), curve.limitScale);
        EXPECT_EQ(valid, 0);
        curve.ScaleAtSq(1e9, &valid);
        EXPECT_EQ(valid, 1);
    }
}

TEST(RadialCurve, QuadraticFoldsAtItsClosedFormRadius) {
    RadialCurve curve;
    // The slope 1 - 0.3 r^2 reaches 0 at r = 1.8257. The hint alone would give 1.05 sqrt(2) =
    // 1.485, yet this table runs on to the fold.
    curve.Build(-0.1, 0.0, 0.0, std::sqrt(2.0), 0);
    const double fold = 1.0 / std::sqrt(0.3);
    EXPECT_NEAR(curve.limitRadius, 1.8257418583505538, 1e-15);
    EXPECT_DOUBLE_EQ(curve.limitRadius, fold);
    EXPECT_EQ(curve.limited, 1);
    EXPECT_DOUBLE_EQ(curve.radiusCap, fold);
    EXPECT_DOUBLE_EQ(curve.sqCap, fold * fold);
    int valid = 0;
    curve.ScaleAtSq(fold * fold * 0.99, &valid);
    EXPECT_EQ(valid, 1);
    curve.ScaleAtSq(fold * fold * 1.01, &valid);
    EXPECT_EQ(valid, 0);
    curve.ScaleAtRadius(fold * 1.01, &valid);
    EXPECT_EQ(valid, 0);
    curve.ScaleAtSqEven(fold * fold * 1.01, &valid);
    EXPECT_EQ(valid, 0);
    // A NaN argument is not beyond the cap.
    curve.ScaleAtSq(kNaN, &valid);
    EXPECT_EQ(valid, 1);
    curve.ScaleAtRadius(kNaN, &valid);
    EXPECT_EQ(valid, 1);
}

TEST(RadialCurve, MarchedFoldsLandOnTheFirstSlopeRoot) {
    // 1 - 0.5 t^4 has its root at 2^(1/4): the march stops at its last good radius, within
    // its smallest step before the fold. The second curve's slope dips below 0 between
    // 0.5386 and 0.5614, narrower than the march's step; only the root count finds it.
    struct Case {
        double k2, k3, k4, fold, below, tol;
    } cases[] = {
        {0.0, 0.0, -0.1, std::pow(2.0, 0.25), 5e-5, 0.0},
        {-3.41, 3.283, -0.2, 0.538615772546, 1e-5, 1e-5},
    };
    for (const Case& c : cases) {
        RadialCurve curve;
        curve.Build(c.k2, c.k3, c.k4, std::sqrt(2.0), 0);
        EXPECT_EQ(curve.limited, 1);
        // A limit past the root would let one distorted radius belong to two undistorted ones. The
        // first case therefore allows no overshoot at all, only a shortfall of 5e-5.
        EXPECT_GE(curve.limitRadius, c.fold - c.below) << c.k2;
        EXPECT_LE(curve.limitRadius, c.fold + c.tol) << c.k2;
        EXPECT_DOUBLE_EQ(curve.sqCap, curve.limitRadius * curve.limitRadius);
        EXPECT_EQ(curve.knotCount, 50);
    }
}

TEST(RadialCurve, ScalesFollowTheirFormulas) {
    RadialCurve curve;
    curve.Build(0.2, -0.05, 0.03, 2.0, 0);
    for (double r : {0.0, 0.3, 1.1, 1.9}) {
        const double s = r * r;
        // s * r is the cube of r, the one term that needs a root when only the square is given.
        // The slope multiplies the coefficients by 3, 4 and 5, hence 0.6, -0.2 and 0.15.
        const double expect = 1.0 + 0.2 * s - 0.05 * s * r + 0.03 * s * s;
        EXPECT_NEAR(curve.ScaleAtRadiusRaw(r), expect, 1e-15);
        EXPECT_NEAR(curve.ScaleAtSqRaw(s), expect, 1e-15);
        EXPECT_NEAR(curve.ScaleAtSqEvenRaw(s), 1.0 + 0.2 * s + 0.03 * s * s, 1e-15);
        EXPECT_NEAR(curve.Radius(r), r * expect, 1e-15);
        EXPECT_NEAR(curve.Slope(r), 1.0 + 0.6 * s - 0.2 * s * r + 0.15 * s * s, 1e-15);
    }
    // Without a cubic term a negative square has no root to take.
    RadialCurve even;
    even.Build(0.0, 0.0, 0.0, 1.0, 0);
    EXPECT_EQ(even.ScaleAtSq(-0.5, nullptr), 1.0);
}

TEST(RadialCurve, InverseScaleUndoesTheCurve) {
    struct Case {
        double k2, k3, k4;
        int dense;
        double tol;
    } cases[] = {
        {0.1, 0.05, 0.01, 0, 1e-10}, {-0.1, 0.0, 0.0, 0, 1e-10}, {-0.05, 0.02, -0.01, 0, 1e-10},
        {0.1, 0.05, 0.01, 1, 1e-7},  {-0.2, 0.0, 0.05, 1, 1e-7},
    };
    for (const Case& c : cases) {
        RadialCurve curve;
        curve.Build(c.k2, c.k3, c.k4, 1.8, c.dense);
        EXPECT_EQ(curve.polish, c.dense ? 0 : 1);
        EXPECT_EQ(curve.knotCount, c.dense ? 2000 : 50);
        int valid = 0;
        // At radius 0 the ratio would be 0 / 0, so zero and negative radii give exactly 1 and
        // count as valid.
        EXPECT_EQ(curve.InverseScale(0.0, &valid), 1.0);
        EXPECT_EQ(valid, 1);
        EXPECT_EQ(curve.InverseScale(-1.0, &valid), 1.0);
        EXPECT_EQ(valid, 1);
        for (int i = 1; i <= 20; ++i) {
            // Dividing by 21 keeps the samples strictly between 0 and the limit. At a fold the
            // slope is 0, and a tiny error in d would move u a long way.
            const double u = curve.limitRadius * i / 21.0;
            const double d = curve.Radius(u);
            valid = 0;
            const double scale = curve.InverseScale(d, &valid);
            EXPECT_EQ(valid, 1);
            EXPECT_NEAR(scale * d, u, c.tol) << c.k2 << " " << u;
        }
    }
}

TEST(RadialCurve, RebuildAndInitReleaseTables) {
    RadialCurve curve;
    curve.Build(0.1, 0.0, 0.0, 1.0, 1);
    curve.Build(-0.1, 0.0, 0.02, 1.0, 0);
    EXPECT_EQ(curve.knotCount, 50);
    curve.Init();
    EXPECT_EQ(curve.distortedRadii, nullptr);
    EXPECT_EQ(curve.knotCount, 0);
    EXPECT_EQ(curve.k2, 0.0);
    EXPECT_EQ(curve.limitRadius, 0.0);
    // A curve without a table inverts as the identity instead of reading outside it.
    int valid = 0;
    EXPECT_EQ(curve.InverseScale(0.5, &valid), 1.0);
    EXPECT_EQ(valid, 1);
}

TEST(RadialCurve, HostileInputsStillFinish) {
    // Neither a NaN coefficient nor an unreachable target may keep the outward march going.
    RadialCurve a;
    a.Build(kNaN, 0.1, -0.1, 1.0, 0);
    EXPECT_EQ(a.limited, 1);
    RadialCurve b;
    // With s = r^2 this slope is 1 - 3 s + 2.5 s^2, whose minimum is 0.1 at s = 0.6. No fold ends
    // the march toward the infinite target, so Build must give up by itself.
    b.Build(-1.0, 0.0, 0.5, std::numeric_limits<double>::infinity(), 0);
    EXPECT_EQ(b.limited, 1);
    EXPECT_TRUE(std::isfinite(b.limitRadius));
}

}  // namespace
