/*
 * Compares the batch calls that map arrays of points through a lens with the single-point calls,
 * bit for bit and in both directions, once with AVX2 forced on and once with it forced off. Each
 * case's coefficients become a lens, that lens's scale factors and centre supply the difficult
 * inputs, and the same points take both routes. A second test checks which kernel table was
 * picked, because equal results alone would not show it.
 */
#include "lens/lenspoints.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "lens/lenskind.h"
#include "platform/cpufeatures.h"
#include "tests/support/forcedavx2.h"

namespace {

struct Coef {
    int index;
    double value;
};

// Defaults go in first because a neutral coefficient need not be zero, so a case lists just what
// it changes. An index is used unchecked and must lie inside p.coef; if one is listed twice, the
// later value stays.
std::unique_ptr<LensRec> MakeLens(int kind, double aspect, const std::vector<Coef>& coefs) {
    LensParams p;
    p.kind = kind;
    for (int i = 0; i < LensKindCoefCount(kind); ++i) p.coef[i] = LensKindCoefDefault(kind, i);
    for (const Coef& c : coefs) p.coef[c.index] = c.value;
    auto lens = std::make_unique<LensRec>(aspect);
    lens->Assign(p, aspect);
    return lens;
}

// Comparing bytes tells 0.0 from -0.0, which == would not. NaNs are matched first, so their sign
// and payload do not count.
bool SameBits(double a, double b) {
    if (std::isnan(a) && std::isnan(b)) return true;
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// A grid reaching past the image and beyond the lenses' folds, the axes and the centre
// exactly, and values no image holds.
std::vector<Vec2> Points(const LensRec& lens) {
    std::vector<Vec2> p;
    // The steps give 87 rows of 118 points. Neither lands on zero (1.9 / 0.0437 is about 43.5), so
    // points on the axes have to be added below.
    for (double y = -1.9; y <= 1.9; y += 0.0437)
        for (double x = -2.3; x <= 2.3; x += 0.0391) p.push_back({x, y});
    // Inputs whose model point is exactly (2, 0) or (0, 2): a solve starts at half of it, on
    // the unit circle, where a lens with L = (1 - r^2)^2 has a Jacobian of zeros.
    auto exactly2 = [](double toModel) {
        // The quotient is rounded, so v * toModel can miss 2.0 by a last bit. Each pass moves v
        // one double away from zero if the product is too small and towards zero if it is too
        // large; this holds for a negative toModel too, since v is then negative. The limit of 8
        // ends the search when no double gives exactly 2.
        double v = 2.0 / toModel;
        for (int i = 0; i < 8 && v * toModel != 2.0; ++i) v = std::nextafter(v, v * toModel < 2.0 ? 2 * v : 0.0);
        return v;
    };
    const double ex = exactly2(lens.xToModel), ey = exactly2(lens.yToModel);
    for (Vec2 v : {Vec2{ex, 0.0}, Vec2{0.0, ey}, Vec2{-ex, 0.0}, Vec2{0.0, -ey}}) p.push_back(v);
    const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
    const int centre = lens.params.kind == 4 ? 5 : 6;  // HCTR, VCTR
    const double cx = lens.params.coef[centre], cy = lens.params.coef[centre + 1];
    // 1.6e154 and 2.4e154: a model point whose r^2 is finite but whose 2 X^2 + r^2 is not.
    for (double v :
         {0.0, -0.0, 1e-310, -1e-310, 1e-160, 0.5, -0.75, 1e30, 1.6e154, -2.4e154, 1e200, -1e200, inf, -inf, nan}) {
        p.push_back({v, 0.3});
        p.push_back({-0.4, v});
        p.push_back({v, v});
        // With cx = 0.1 the tiniest v vanish in the sum and the point is the centre itself; with
        // cx = 0 they survive as tiny offsets.
        p.push_back({cx + v, cy});
        p.push_back({cx, cy + v});
    }
    p.push_back({cx, cy});
    p.push_back({0.0, 0.0});
    for (double sx : {-1.0, 1.0})
        for (double sy : {-1.0, 1.0}) p.push_back({sx, sy});  // the image's corners
    return p;
}

class LensPoints : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        forcedavx2::Force(GetParam());
        // GoogleTest still runs TearDown after a skip in SetUp, so Restore is reached in that case
        // as well.
        if (GetParam() && !(CpuFeatures() & kCpuAvx2)) GTEST_SKIP() << "no AVX2 on this processor";
    }
    void TearDown() override { forcedavx2::Restore(); }
};

// Element by element the single-point call's bits, in both directions, for the kinds with a
// vector form (2, 6 and 4) and one without; odd counts leave a tail for the point-by-point loop.
TEST_P(LensPoints, EqualTheSinglePointCallToTheBit) {
    struct Case {
        const char* name;
        int kind;
        double aspect;
        std::vector<Coef> coefs;
    };
    const std::vector<Coef> decentred = {{0, 0.07},  {1, 0.01},   {2, -0.015}, {3, -0.01},
                                         {4, 0.005}, {5, -0.004}, {6, 0.02},   {7, -0.015}};
    // -0.0 + 0.0 is 0.0 but -0.0 + -0.0 stays -0.0, so a vector form that drops or reorders a zero
    // term can differ here in the sign bit alone.
    const std::vector<Coef> signedZeros = {{0, -0.1}, {1, -0.0}, {2, -0.0}, {3, 0.02},
                                           {4, -0.0}, {5, -0.0}, {6, -0.0}, {7, -0.0}};
    const Case cases[] = {
        {"radial, barrel", 2, 16.0 / 9.0, {{0, -0.05}, {3, 0.01}}},
        {"radial, folds", 2, 1.5, {{0, -0.5}, {3, 0.2}}},
        {"radial, pincushion off centre", 2, 1.0, {{0, 0.3}, {3, -0.05}, {6, 0.1}, {7, -0.2}}},
        {"radial, decentred", 2, 1.78, decentred},
        {"radial, signed zeros", 2, 1.0, signedZeros},
        {"radial, defaults", 2, 1.5, {}},
        {"radial, double root on the unit circle", 2, 1.0, {{0, -2.0}, {3, 1.0}}},
        {"std radial, barrel", 6, 16.0 / 9.0, {{0, -0.05}, {3, 0.01}}},
        {"std radial, folds", 6, 1.5, {{0, -0.5}, {3, 0.2}}},
        {"std radial, pincushion off centre", 6, 1.0, {{0, 0.3}, {3, -0.05}, {6, 0.1}, {7, -0.2}}},
        {"std radial, decentred", 6, 1.78, decentred},
        {"std radial, signed zeros", 6, 1.0, signedZeros},
        {"std radial, no radial terms, centre moved", 6, 1.3, {{6, 0.05}}},
        {"std radial, double root on the unit circle", 6, 1.0, {{0, -2.0}, {3, 1.0}}},
        {"squash, barrel", 4, 16.0 / 9.0, {{0, -0.05}, {2, 0.01}}},
        {"squash, cubic, folds", 4, 1.5, {{0, -0.4}, {1, 0.15}, {2, 0.1}}},
        {"squash, negative eccentricity, cubic", 4, 1.78, {{0, 0.05}, {1, -0.03}, {3, -0.6}, {4, 1.2}}},
        {"squash, squeezed off centre", 4, 1.0, {{0, 0.2}, {1, 0.02}, {3, 1.4}, {4, 0.8}, {5, 0.1}, {6, -0.2}}},
        {"squash, signed zeros", 4, 1.0, {{0, -0.1}, {1, -0.0}, {2, -0.0}, {5, -0.0}, {6, -0.0}}},
        {"anamorphic, point by point", 3, 1.78, {{0, 0.02}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto lens = MakeLens(c.kind, c.aspect, c.coefs);
        const std::vector<Vec2> p = Points(*lens);
        // An AVX2 register holds four doubles: 7 points make one full group with three left over,
        // and 1 point is all tail.
        for (std::size_t n : {p.size(), std::size_t(7), std::size_t(1)}) {
            std::vector<double> x(n), y(n), ox(n), oy(n);
            // A flag the batch call fails to write keeps the 9 and cannot match a result of 0 or
            // 1.
            std::vector<uint8_t> valid(n, 9);
            for (std::size_t i = 0; i < n; ++i) x[i] = p[i].x, y[i] = p[i].y;
            for (bool distort : {true, false}) {
                (distort ? DistortPoints : UndistortPoints)(*lens, n, x.data(), y.data(), 1.0, ox.data(), oy.data(),
                                                            valid.data());
                int failed = 0;
                for (std::size_t i = 0; i < n; ++i) {
                    Vec2 want;
                    int ok = -1;
                    if (distort)
                        lens->Distort(want, p[i], 1.0, &ok);
                    else
                        lens->Undistort(want, p[i], 1.0, &ok);
                    ASSERT_EQ(valid[i], ok) << (distort ? "distort " : "undistort ") << p[i].x << ", " << p[i].y;
                    ASSERT_TRUE(SameBits(ox[i], want.x) && SameBits(oy[i], want.y))
                        << (distort ? "distort " : "undistort ") << p[i].x << ", " << p[i].y << ": " << ox[i] << ", "
                        << oy[i] << " against " << want.x << ", " << want.y;
                    failed += !ok;
                }
                // Just the full list reaches the infinities and NaNs, as the short runs stop
                // within the first grid row. An identity lens copies its input and reports it
                // valid, so it has no failures to count.
                if (n == p.size() && !lens->identity) {
                    EXPECT_GT(failed, 0);  // hostile values fail
                }
            }
        }
    }
}

TEST_P(LensPoints, TakeTheTableOfTheFeatureWord) {
    // The addresses are compared, so this proves which table was chosen, not what it holds.
    EXPECT_EQ(&lenspoints::RadialKernelsForCpu(),
              GetParam() ? &lenspoints::Avx2RadialKernels() : &lenspoints::BaselineRadialKernels());
}

INSTANTIATE_TEST_SUITE_P(Avx2, LensPoints, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Vector" : "Baseline"; });

}  // namespace
