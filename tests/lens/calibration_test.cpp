/*
 * Checks the lens calibration classes by mapping points forward with Distort, back with Undistort,
 * and comparing the results with hand-worked laws or a directly built LensRec. The first tests
 * construct calibrations themselves, while the later ones let ChooseCalibration pick a kind from a
 * CaliLensSettings. Objects are kept alive through intrusive reference counts, mostly by the Held
 * holder. CaliList is process-wide state: tests that create it must destroy it again, because the
 * last test expects no instance to exist.
 */
#include "lens/calibration.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <stdexcept>
#include <typeinfo>

#include "lens/calibrationlist.h"
#include "lens/lenskind.h"
#include "lens/lensrec.h"

namespace {

// Calibrations start without references; this holder adds and drops one.
struct Held {
    // The constructor takes one reference and the destructor drops it, so a freshly built
    // calibration is deleted with its holder, while one that is also referenced elsewhere
    // survives.
    CaliMap* cali;
    explicit Held(CaliMap* c) : cali(c) { cali->AddRef(); }
    ~Held() { cali->Release(); }
    CaliMap* operator->() const { return cali; }
};

// x is scaled by the aspect before measuring, so both axes share one unit; with aspect 1, (0.48,
// 0.64) has radius 0.8.
double Radius(const Vec2& p, double aspect) { return std::hypot(aspect * p.x, p.y); }

TEST(CaliMapTest, QuadraticForwardInverseAndFold) {
    Held quad(new QuadLensCali(2.0, -0.1));
    Vec2 out;
    int ok = -1;
    // At radius 1 the factor is 1 - 0.1 * 1 = 0.9.
    quad->Distort(out, Vec2{1.0, 0.0}, 1.0, &ok);
    EXPECT_NEAR(out.x, 0.9, 1e-15);
    EXPECT_EQ(out.y, 0.0);
    EXPECT_EQ(ok, 1);
    quad->Undistort(out, Vec2{0.9, 0.0}, 1.0, &ok);
    EXPECT_NEAR(out.x, 1.0, 1e-10);
    EXPECT_EQ(out.y, 0.0);
    EXPECT_EQ(ok, 1);

    auto* fold = new QuadLensCali(2.0, -0.3);
    Held held(fold);
    // r - 0.3 r^3 stops growing where 1 - 0.9 r^2 = 0, so r^2 = 1.1111 and r = 1.0541. The law
    // gives 1.0541 * (1 - 0.3333) = 0.7027 there, and the expected limit 0.6957 is 0.99 of that.
    // The point below has radius 0.8, beyond the limit.
    EXPECT_NEAR(fold->foldRadiusSq, 1.1111, 1e-4);
    EXPECT_NEAR(fold->foldRadius, 1.0541, 1e-4);
    EXPECT_NEAR(fold->foldLimit, 0.6957, 1e-4);
    // Beyond the fold limit the inverse clamps to the fold radius and stays valid.
    const Vec2 d{0.8 * 0.6, 0.8 * 0.8};
    fold->Undistort(out, d, 1.0, &ok);
    EXPECT_NEAR(Radius(out, 1.0), fold->foldRadius, 1e-12);
    // Clamping changes only the radius: the direction 0.48 / 0.64 = 0.75 is kept.
    EXPECT_NEAR(out.x / out.y, 0.75, 1e-12);
    EXPECT_EQ(ok, 1);
}

TEST(CaliMapTest, VerticalScaleAndIdentity) {
    Held vs(new VScaleLensCali(2.0));
    Vec2 out;
    int ok = -1;
    // y is divided by the scale, 0.5 / 2 = 0.25, and the aspect of 1.7 has no influence.
    vs->Distort(out, Vec2{0.5, 0.5}, 1.7, &ok);
    EXPECT_EQ(out.x, 0.5);
    EXPECT_EQ(out.y, 0.25);
    EXPECT_EQ(ok, 1);
    ok = -1;
    vs->Undistort(out, Vec2{0.5, 0.25}, 1.7, &ok);
    EXPECT_EQ(out.x, 0.5);
    EXPECT_EQ(out.y, 0.5);
    EXPECT_EQ(ok, 1);
    EXPECT_EQ(vs->IsIdentity(), 0);

    Held null(new NullLensCali());
    EXPECT_EQ(null->IsIdentity(), 1);
    ok = -1;
    null->Undistort(out, Vec2{0.3, -0.7}, 2.0, &ok);
    EXPECT_EQ(out.x, 0.3);
    EXPECT_EQ(out.y, -0.7);
    EXPECT_EQ(ok, 1);
}

// The tabulated inverse of every polynomial kind undoes its forward law inside the table.
TEST(CaliMapTest, PolynomialKindsRoundTrip) {
    const double aspect = 1.5;
    // A corner of the frame lies at radius 1.803, so rmax is 1.893; ChooseCalibration applies the
    // same five percent margin to the radius it is given.
    const double rmax = 1.05 * std::hypot(aspect, 1.0);
    struct Case {
        const char* what;
        CaliMap* cali;
    } cases[] = {
        {"cube", new CubeLensCali(rmax, -0.05, 0.02)},
        {"quart", new QuartLensCali(rmax, 0.04, -0.01, 0.005)},
        {"quart only", new QuartOnlyLensCali(rmax, -0.03, 0.004)},
        {"full", new FullLensCali(rmax, 0.05, 0.01, 0.002, 1.2, 0.8)},
        {"full, no cubic", new FullLensCali(rmax, -0.04, 0.0, 0.003, 0.9, 1.1)},
    };
    for (const Case& c : cases) {
        // Takes the only reference, so the calibration is deleted at the end of its iteration and
        // the pointer in cases dangles from then on.
        Held held(c.cali);
        SCOPED_TRACE(c.what);
        EXPECT_GT(c.cali->inverseCount, 100);
        for (double y = -1.0; y <= 1.0; y += 0.25) {
            for (double x = -1.0; x <= 1.0; x += 0.25) {
                Vec2 d, u;
                int ok = -1;
                c.cali->Distort(d, Vec2{x, y}, aspect, &ok);
                EXPECT_EQ(ok, 1);
                c.cali->Undistort(u, d, aspect, &ok);
                EXPECT_EQ(ok, 1) << x << " " << y;
                EXPECT_NEAR(u.x, x, 1e-7) << x << " " << y;
                EXPECT_NEAR(u.y, y, 1e-7) << x << " " << y;
            }
        }
    }
}

// Negative eccentricity: both signs of the squared radius map and invert, on one law
// 1 + k r^2 + q r^4 continued to r^2 < 0, and the cubic coefficient plays no part.
TEST(CaliMapTest, NegativeEccentricityBothSides) {
    CaliList::Create();
    const double aspect = 1.5, k = 0.1, q = 0.01, v = 1.2, e2 = -0.5;
    CaliLensSettings s;
    s.quadratic = k;
    s.cubic = 0.05;
    s.quartic = q;
    s.vscale = v;
    s.eccentricitySq = e2;
    Held cubic(ChooseCalibration(s, 0.8, std::hypot(aspect, 1.0)));
    s.cubic = 0.0;
    Held plain(ChooseCalibration(s, 0.8, std::hypot(aspect, 1.0)));
    ASSERT_NE(dynamic_cast<NegEccLensCali*>(cubic.cali), nullptr);
    int negatives = 0;
    for (double y = -1.0; y <= 1.0; y += 0.25) {
        for (double x = -1.0; x <= 1.0; x += 0.25) {
            const double yv = y / v;
            // The vertical part enters with the sign of e2. At x = 0, y = 1 this gives yv = 0.8333
            // and r2 = -0.3472, so f = 1 - 0.0347 + 0.0012 = 0.9665; at x = 1, y = 0 it gives r2 =
            // 2.25 and f = 1.2756.
            const double r2 = aspect * aspect * x * x + e2 * yv * yv;
            negatives += r2 < 0.0;
            Vec2 d, d0, u;
            int ok = -1;
            cubic->Distort(d, Vec2{x, y}, aspect, &ok);
            EXPECT_EQ(ok, 1);
            plain->Distort(d0, Vec2{x, y}, aspect, &ok);
            // Exact equality, since the cubic coefficient must be ignored altogether and not
            // merely have a small effect.
            EXPECT_EQ(d.x, d0.x);
            EXPECT_EQ(d.y, d0.y);
            const double f = 1.0 + k * r2 + q * r2 * r2;
            EXPECT_NEAR(d.x, f * x, 1e-12) << x << " " << y;
            EXPECT_NEAR(d.y, f * yv, 1e-12) << x << " " << y;
            cubic->Undistort(u, d, aspect, &ok);
            EXPECT_EQ(ok, 1) << x << " " << y;
            EXPECT_NEAR(u.x, x, 1e-7) << x << " " << y;
            EXPECT_NEAR(u.y, y, 1e-7) << x << " " << y;
        }
    }
    // Guards against a grid that misses the negative side; with these values 16 of the 81 points
    // have r2 < 0.
    EXPECT_GT(negatives, 4);
    // The list must be gone before NeutralLensNeedsTheList runs. The two calibrations still held
    // here have references of their own.
    CaliList::Destroy();
}

TEST(CaliMapTest, BeyondInverseTableUsesEndRatio) {
    // Grows past the maximum radius: the table ends where the law reaches it.
    Held grow(new CubeLensCali(1.0, 0.1, 0.05));
    // Folds back at r = 0.941 before reaching 2: the table stops at the fold.
    Held fold(new CubeLensCali(2.0, 0.0, -0.3));
    for (CaliMap* c : {grow.cali, fold.cali}) {
        const int n = c->inverseCount;
        ASSERT_GT(n, 1);
        // inverseX holds distorted radii and inverseY the undistorted ones. Distorted radii must
        // rise strictly for the inverse to be single-valued, which is why a table cannot run past
        // a fold.
        for (int i = 1; i < n; ++i) ASSERT_LT(c->inverseX[size_t(i - 1)], c->inverseX[size_t(i)]);
        EXPECT_DOUBLE_EQ(c->endRatio, c->inverseY[size_t(n - 1)] / c->inverseX[size_t(n - 1)]);
        const double last = c->inverseX[size_t(n - 1)];
        Vec2 out;
        int ok = -1;
        // The point has radius 3, past the end of both tables. The result is still written, scaled
        // by the fixed endRatio, but ok becomes 0, unlike the quadratic kind, which clamps and
        // reports 1.
        c->Undistort(out, Vec2{0.6 * 3.0, 0.8 * 3.0}, 1.0, &ok);
        EXPECT_EQ(ok, 0);
        EXPECT_DOUBLE_EQ(out.x, 0.6 * 3.0 * c->endRatio);
        EXPECT_DOUBLE_EQ(out.y, 0.8 * 3.0 * c->endRatio);
        c->Undistort(out, Vec2{0.99 * last, 0.0}, 1.0, &ok);
        EXPECT_EQ(ok, 1);
    }
    EXPECT_GE(grow->inverseX.back(), 1.0);
    // r - 0.3 r^4 peaks where 1.2 r^3 = 1; the tolerance allows for the table ending within a step
    // of that radius.
    EXPECT_NEAR(fold->inverseY.back(), std::cbrt(1.0 / 1.2), 0.01);
}

// Works on the raw pointer because the counts themselves are under test: both calls return the
// count after the change, and c must not be touched after the last Release.
TEST(CaliMapTest, ReferenceCountsDeleteOnLastRelease) {
    auto* c = new QuadLensCali(1.0, 0.1);
    EXPECT_EQ(c->references.load(), 0);
    EXPECT_EQ(c->AddRef(), 1);
    EXPECT_EQ(c->AddRef(), 2);
    EXPECT_EQ(c->Release(), 1);
    EXPECT_EQ(c->Release(), 0);  // deleted here; the sanitizer reports a leak otherwise
}

TEST(CaliMapTest, SolverLensBeforeAndAfterPrepare) {
    LensParams p;
    p.kind = 2;
    p.coef[0] = 0.05;
    const double fov = 0.9;
    Held cali(new SolverLensEngCali(p, fov));
    Vec2 out{5.0, 5.0};
    // 7 is neither of the values a mapping reports, so finding it afterwards shows that an
    // unprepared calibration leaves ok alone, while the 5.0 values show that out is overwritten
    // with zeros.
    int ok = 7;
    cali->Distort(out, Vec2{0.4, 0.3}, 1.5, &ok);
    EXPECT_EQ(out.x, 0.0);
    EXPECT_EQ(out.y, 0.0);
    EXPECT_EQ(ok, 7);
    out.Set(5.0, 5.0);
    cali->Undistort(out, Vec2{0.4, 0.3}, 1.5, &ok);
    EXPECT_EQ(out.x, 0.0);
    EXPECT_EQ(out.y, 0.0);
    EXPECT_EQ(ok, 7);

    // Prepared, it maps through a record of its own aspect (the call's aspect is ignored).
    cali->Prepare(1.5);
    LensRec ref(p, 1.5);
    // The focal factor is derived from the field of view as SolverLensEngCali does it, about 2.07
    // for 0.9 radians, so the comparisons below can be exact.
    const double f = 1.0 / std::tan(fov / 2.0);
    Vec2 want;
    int wantOk = -1;
    ref.Distort(want, Vec2{0.4, 0.3}, f, &wantOk);
    cali->Distort(out, Vec2{0.4, 0.3}, 3.0, &ok);
    EXPECT_EQ(out.x, want.x);
    EXPECT_EQ(out.y, want.y);
    EXPECT_EQ(ok, wantOk);
    ref.Undistort(want, Vec2{0.4, 0.3}, f, &wantOk);
    cali->Undistort(out, Vec2{0.4, 0.3}, 3.0, &ok);
    EXPECT_EQ(out.x, want.x);
    EXPECT_EQ(out.y, want.y);
    EXPECT_EQ(ok, wantOk);
    EXPECT_EQ(cali->IsIdentity(), ref.HasDistortion() ? 0 : 1);
}

// Gives each test a fresh list. Held objects local to a test body are released before TearDown, so
// the list drops its own references last.
class ChooseCalibrationTest : public ::testing::Test {
protected:
    void SetUp() override { CaliList::Create(); }
    void TearDown() override { CaliList::Destroy(); }
};

// Eccentricity only alters the radius fed to the polynomial, so without polynomial terms 0.5 still
// yields the plain vertical scale; next to a quadratic term, 0.7 needs the full kind and -0.5 the
// negative one.
TEST_F(ChooseCalibrationTest, PicksTheKindOfTheClassicTerms) {
    struct Case {
        double k, c, q, v, e2;
        // A reference, because std::type_info cannot be copied.
        const std::type_info& kind;
    } cases[] = {
        {0.0, 0.0, 0.0, 1.0, 1.0, typeid(NullLensCali)},       {-0.1, 0.0, 0.0, 1.0, 1.0, typeid(QuadLensCali)},
        {0.0, 0.02, 0.0, 1.0, 1.0, typeid(CubeLensCali)},      {0.1, 0.02, 0.0, 1.0, 1.0, typeid(CubeLensCali)},
        {0.0, 0.0, 0.01, 1.0, 1.0, typeid(QuartOnlyLensCali)}, {0.1, 0.02, 0.01, 1.0, 1.0, typeid(QuartLensCali)},
        {0.0, 0.0, 0.0, 2.0, 1.0, typeid(VScaleLensCali)},     {0.0, 0.0, 0.0, 1.0, 0.5, typeid(VScaleLensCali)},
        {0.1, 0.05, 0.0, 1.0, -0.5, typeid(NegEccLensCali)},   {0.1, 0.0, 0.0, 1.2, 1.0, typeid(FullLensCali)},
        {0.1, 0.0, 0.0, 1.0, 0.7, typeid(FullLensCali)},
    };
    for (const Case& c : cases) {
        CaliLensSettings s;
        s.quadratic = c.k;
        s.cubic = c.c;
        s.quartic = c.q;
        s.vscale = c.v;
        s.eccentricitySq = c.e2;
        CaliMap* got = ChooseCalibration(s, 0.8, 1.6);
        Held held(got);
        SCOPED_TRACE(c.kind.name());
        // typeid compares the exact dynamic type, where a dynamic_cast would also accept a derived
        // class.
        EXPECT_EQ(typeid(*got), c.kind);
        if (c.kind == typeid(NullLensCali)) {
            EXPECT_EQ(got, CaliList::Get().identity);
            EXPECT_EQ(got->IsIdentity(), 1);
            EXPECT_EQ(got->references.load(), 2);  // the list's and ours
        } else if (c.kind != typeid(VScaleLensCali)) {
            EXPECT_DOUBLE_EQ(got->maxRadius, 1.05 * 1.6);
        }
    }
}

TEST_F(ChooseCalibrationTest, FileCalibrationAndOtherKinds) {
    CaliLensSettings s;
    Held file(new TabLensCali());
    s.calibration = file.cali;
    s.quadratic = 0.3;
    // The supplied calibration itself comes back, taking precedence over the quadratic term.
    EXPECT_EQ(ChooseCalibration(s, 0.8, 1.6), file.cali);

    CaliLensSettings adv;
    adv.lensKind = 4;
    for (int i = 0; i < 23; ++i) adv.coef[i] = 0.01 * (i + 1);
    adv.squeeze = 1.3;
    adv.quadratic = 0.2;  // classic terms play no part
    CaliMap* got = ChooseCalibration(adv, 0.8, 1.6);
    Held held(got);
    auto* solver = dynamic_cast<SolverLensEngCali*>(got);
    ASSERT_NE(solver, nullptr);
    EXPECT_DOUBLE_EQ(solver->focal, 1.0 / std::tan(0.4));
    EXPECT_EQ(solver->params.kind, 4);
    // The classic terms arrive at their neutral values, 0 for the quadratic and 1 for eccentricity
    // and vertical scale, although adv sets 0.2; squeeze is passed on.
    EXPECT_EQ(solver->params.quadratic, 0.0);
    EXPECT_EQ(solver->params.eccentricitySq, 1.0);
    EXPECT_EQ(solver->params.vscale, 1.0);
    EXPECT_EQ(solver->params.squeeze, 1.3);
    const int n = LensKindCoefCount(4);
    // Only as many coefficients as the kind defines are copied; the rest of the 23 must be zero,
    // not the nonzero values set above.
    for (int i = 0; i < 23; ++i) EXPECT_EQ(solver->params.coef[i], i < n ? adv.coef[i] : 0.0) << i;

    // A kind outside the table copies no coefficients.
    adv.lensKind = 99;
    Held odd(ChooseCalibration(adv, 0.8, 1.6));
    for (double v : static_cast<SolverLensEngCali*>(odd.cali)->params.coef) EXPECT_EQ(v, 0.0);
}

// Default settings describe the neutral lens, which is answered with the list's shared identity
// object, so a missing list has to raise an error.
TEST(ChooseCalibrationNoList, NeutralLensNeedsTheList) {
    ASSERT_EQ(CaliList::Instance(), nullptr);
    try {
        ChooseCalibration(CaliLensSettings(), 0.8, 1.6);
        // Reached only if nothing was thrown.
        FAIL();
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "CaliList not initialised");
    }
}

}  // namespace
