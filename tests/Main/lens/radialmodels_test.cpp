/*
 * Checks four lens kinds, 2 to 5, against worked values, an independent polar formula, their own
 * inverses and finite differences. Each kind is a row of function pointers, so one loop body can
 * drive them all. Parameters are written into a LensRec, setup runs on it, and the maps and
 * derivatives then read that record, so a changed coefficient needs another setup before the next
 * call. Forward maps are plain polynomials here and the inverse is solved in steps, which is why
 * the inverse gets looser tolerances.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "Main/lens/lenskind.h"
#include "Main/lens/lensmodels.h"

namespace {

// The kind number must belong to the same model as the functions, because MakeLens looks up the
// coefficient count and the defaults by kind while the tests call the functions directly.
struct Model {
    int kind;
    void (*setup)(LensRec&);
    LensMapFn distort;
    LensMapFn undistort;
    LensDerivFn derivatives;
};

// Initialisers follow the member order of Model. The distort and undistort members have the same
// type, so exchanging them would still compile and only show up as failing tests.
const Model kRadial4{2, Radial4Setup, Radial4Distort, Radial4Undistort, Radial4Derivatives};
const Model kAna6{3, Anamorphic6Setup, Anamorphic6Distort, Anamorphic6Undistort, Anamorphic6Derivatives};
const Model kSquash{4, RadialSquashSetup, RadialSquashDistort, RadialSquashUndistort, RadialSquashDerivatives};
const Model kMerged{5, Anamorphic6MergedSetup, Anamorphic6MergedDistort, Anamorphic6MergedUndistort,
                    Anamorphic6MergedDerivatives};
const Model* const kModels[] = {&kRadial4, &kAna6, &kSquash, &kMerged};

// What an index means depends on the kind: HSCL, for instance, is coefficient 20 of kind 3 but 11
// of kind 5.
struct Coef {
    int index;
    double value;
};

// A record of the model's kind: coefficients at their defaults, then the given ones, set up.
std::unique_ptr<LensRec> MakeLens(const Model& m, double aspect, const std::vector<Coef>& coefs,
                                  double squeeze = 1.0) {
    auto lens = std::make_unique<LensRec>(aspect);
    lens->params.kind = m.kind;
    // Defaults cannot simply be zeros: HSCL and VSCL divide, and a record at its defaults has to
    // be the identity.
    for (int i = 0; i < LensKindCoefCount(m.kind); ++i) lens->params.coef[i] = LensKindCoefDefault(m.kind, i);
    // Entries are applied in order, so the last one wins if an index occurs twice.
    for (const Coef& c : coefs) lens->params.coef[c.index] = c.value;
    lens->params.squeeze = squeeze;
    // Setup comes after the last write to params. Code that edits a coefficient later has to call
    // it again, as the derivative test does.
    m.setup(*lens);
    return lens;
}

Vec2 Apply(LensMapFn fn, const LensRec& lens, Vec2 p, int* valid = nullptr) {
    Vec2 out;
    // A flag the map never writes stays -1 and so fails a comparison with either 0 or 1.
    int v = -1;
    fn(lens, out, p, 1.0, &v);
    if (valid) *valid = v;
    return out;
}

// Normalised point of a model point, and back.
Vec2 FromModel(double aspect, double X, double Y) {
    // Dividing by the half diagonal puts the frame corners at model radius 1, and Y changes sign.
    // With aspect 1 the model point (0.5, 0) is (0.7071, 0) in normalised coordinates.
    const double diag = std::sqrt(aspect * aspect + 1.0);
    return Vec2{X * diag / aspect, -Y * diag};
}
Vec2 ToModel(double aspect, Vec2 p) {
    const double diag = std::sqrt(aspect * aspect + 1.0);
    return Vec2{p.x * aspect / diag, -p.y / diag};
}

// Parameter sets that distort noticeably, with every placement coefficient in use, and keep
// the whole frame inside the fold.
struct LensCase {
    const Model* model;
    double aspect;
    double squeeze;
    std::vector<Coef> coefs;
};

// Entries 0 to 8 shape x and 9 to 17 shape y for kind 3. Kind 5 uses one set of nine for both
// axes, so its cases take just the first nine; from index 9 on its coefficients mean something
// else.
const std::vector<Coef> kAnaShape = {
    {0, -0.05},  {1, 0.02},   {2, 0.01},    {3, -0.005}, {4, 0.004},  {5, 0.002},  {6, -0.001},
    {7, 0.001},  {8, -0.0005}, {9, -0.07},  {10, -0.01}, {11, 0.015}, {12, 0.004}, {13, -0.003},
    {14, -0.001}, {15, 0.002}, {16, -0.0008}, {17, 0.0006}};

// The first list is taken by value, so appending to it leaves the shared constant unchanged.
std::vector<Coef> With(std::vector<Coef> a, const std::vector<Coef>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Shared by the round trip and the derivative test. A new row has to stay invertible over the
// whole frame, corners included, and move some grid point by more than 0.01.
const LensCase kCases[] = {
    {&kRadial4, 1.78, 1.0,
     {{0, -0.08}, {1, 0.01}, {2, -0.015}, {3, 0.02}, {4, 0.005}, {5, -0.004}, {6, 0.02}, {7, -0.015}}},
    {&kAna6, 1.78, 1.3, With(kAnaShape, {{18, 0.01}, {19, -0.02}, {20, 1.05}, {21, 0.97}, {22, 0.05}})},
    {&kSquash, 1.5, 1.0, {{0, -0.06}, {1, 0.02}, {2, 0.01}, {3, 0.9}, {4, 1.1}, {5, 0.02}, {6, -0.01}}},
    // Negative eccentricity: rho^2 < 0 near the vertical axis, where the cubic term drops out.
    {&kSquash, 1.0, 1.0, {{0, 0.05}, {1, 0.1}, {2, -0.01}, {3, -0.5}}},
    {&kMerged, 1.78, 1.3,
     With(std::vector<Coef>(kAnaShape.begin(), kAnaShape.begin() + 9),
          {{9, -0.01}, {10, 0.015}, {11, 0.95}, {12, 1.04}, {13, -0.08}})},
};

// At the defaults each map is the identity, so the expected output is the input and the reach of
// the solver can be measured by itself.
TEST(RadialModels, DefaultsMapOntoThemselvesAndInvertUpToAbout4_8) {
    const double aspect = 1.5;
    for (const Model* m : kModels) {
        SCOPED_TRACE(m->kind);
        auto lens = MakeLens(*m, aspect, {});
        for (Vec2 p : {Vec2{0.3, -0.7}, Vec2{-1.0, 1.0}, Vec2{0.0, 0.0}}) {
            int valid;
            const Vec2 o = Apply(m->distort, *lens, p, &valid);
            EXPECT_NEAR(o.x, p.x, 1e-15);
            EXPECT_NEAR(o.y, p.y, 1e-15);
            EXPECT_EQ(valid, 1);
        }
        // 24 clamped steps of 0.1 from half the target reach a larger component of 4.8.
        const struct {
            double X, Y;
            int valid;
        } targets[] = {{4.7, -1.0, 1}, {-0.5, 4.75, 1}, {4.9, 0.0, 0}, {0.0, -4.9, 0}};
        // A target of 4.7 starts at 2.35 and has 2.35 to go, within the 24 * 0.1 = 2.4 available.
        // A target of 4.9 has 2.45 to go and runs out of steps, so only its flag is checked.
        for (const auto& t : targets) {
            const Vec2 p = FromModel(aspect, t.X, t.Y);
            int valid;
            const Vec2 o = Apply(m->undistort, *lens, p, &valid);
            EXPECT_EQ(valid, t.valid) << t.X << ", " << t.Y;
            if (t.valid) {
                EXPECT_NEAR(o.x, p.x, 1e-12);
                EXPECT_NEAR(o.y, p.y, 1e-12);
            }
        }
        // Half of a zero target is already the solution, so the result can be compared exactly.
        int valid;
        const Vec2 o = Apply(m->undistort, *lens, Vec2{0.0, 0.0}, &valid);
        EXPECT_EQ(o.x, 0.0);
        EXPECT_EQ(o.y, 0.0);
        EXPECT_EQ(valid, 1);
    }
}

TEST(RadialModels, ForwardGoldens) {
    // The half diagonal at aspect 1: a factor s2 in the table turns a model coordinate into a
    // normalised one.
    const double s2 = std::sqrt(2.0);
    // First row: X = 0.5 gives 0.5 + 3 * 0.05 * 0.25 = 0.5375. In the row with ROT 0.2 and squeeze
    // 2, with Y up and the common scale left out, (0.6, 0.4) turns to (0.6675, 0.2728), is halved
    // to (0.3338, 0.2728), turns back to (0.2729, 0.3337), and doubling x gives 0.5458. In the
    // last row Y = 0.5 and g = 0.9875, hence 0.49375.
    const struct {
        const char* what;
        const Model* model;
        double aspect, squeeze;
        std::vector<Coef> coefs;
        Vec2 in, out;
    } cases[] = {
        {"U2 alone: (X, 0) -> (X + 3 U2 X^2, 0)", &kRadial4, 1.0, 1.0, {{1, 0.05}}, {0.5 * s2, 0.0},
         {0.5375 * s2, 0.0}},
        {"U2 alone keeps the centre", &kRadial4, 1.0, 1.0, {{1, 0.05}}, {0.0, 0.0}, {0.0, 0.0}},
        {"HSCL 2 halves x", &kAna6, 1.0, 1.0, {{20, 2.0}}, {0.6, -0.4}, {0.3, -0.4}},
        {"HSCL 2 halves x under any squeeze", &kAna6, 1.78, 1.5, {{20, 2.0}}, {0.6, -0.4}, {0.3, -0.4}},
        {"VSCL 2 halves y", &kAna6, 1.0, 1.0, {{21, 2.0}}, {0.6, -0.4}, {0.6, -0.2}},
        {"ROT without squeeze is the identity", &kAna6, 1.0, 1.0, {{22, 0.2}}, {0.6, -0.4}, {0.6, -0.4}},
        // Rotated, divided by q along the rotated X axis, rotated back, times q horizontally.
        {"ROT with squeeze 2", &kAna6, 1.0, 2.0, {{22, 0.2}}, {0.6, -0.4}, {0.5457980333374044, -0.333693348053991}},
        {"merged HSCL 2 halves x", &kMerged, 1.0, 1.0, {{11, 2.0}}, {0.6, -0.4}, {0.3, -0.4}},
        {"squash centre with a cubic", &kSquash, 1.0, 1.0, {{0, 0.1}, {1, 0.3}, {5, 0.05}, {6, -0.03}}, {0.0, 0.0},
         {0.05, -0.03}},
        {"VScale divides y", &kSquash, 1.78, 1.0, {{4, 2.0}}, {0.6, -0.4}, {0.6, -0.2}},
        // rho^2 = -0.25: g = 1 - 0.025 + 0.2 * 0.0625, no cubic term.
        {"negative rho^2", &kSquash, 1.0, 1.0, {{0, 0.1}, {1, 0.3}, {2, 0.2}, {3, -1.0}}, {0.0, -0.5 * s2},
         {0.0, -0.49375 * s2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto lens = MakeLens(*c.model, c.aspect, c.coefs, c.squeeze);
        int valid;
        const Vec2 o = Apply(c.model->distort, *lens, c.in, &valid);
        EXPECT_NEAR(o.x, c.out.x, 1e-14);
        EXPECT_NEAR(o.y, c.out.y, 1e-14);
        EXPECT_EQ(valid, 1);
    }
}

// P from the polar form, as the coefficient names read: the digits are the power of r and
// the multiple of the angle.
double PolarFactor(const double* c, double X, double Y) {
    const double r = std::hypot(X, Y), t = std::atan2(Y, X);
    // Entry i pairs a power with a multiple, so c[3] weighs r^4 cos 2t. On the X axis all cosines
    // are 1: with the cx below and r = 0.8 the factor is 1 + 0.0256 + 0.036864 + 0.023593 =
    // 1.086057.
    const int power[9] = {2, 2, 4, 4, 4, 6, 6, 6, 6}, mult[9] = {0, 2, 0, 2, 4, 0, 2, 4, 6};
    double p = 1.0;
    for (int i = 0; i < 9; ++i) p += c[i] * std::pow(r, power[i]) * std::cos(mult[i] * t);
    return p;
}

TEST(RadialModels, SixthOrderFactorsAgreeWithThePolarForm) {
    // The nine values within each set differ, and so do the sets, so exchanged terms or axes
    // change the sums.
    const double cx[9] = {0.11, -0.07, 0.05, 0.13, -0.09, 0.03, -0.06, 0.08, 0.04};
    const double cy[9] = {-0.04, 0.09, -0.12, 0.02, 0.07, -0.05, 0.1, -0.03, 0.06};
    std::vector<Coef> coefs;
    // Sets the x and the y coefficient of the same term: i = 3 writes 0.13 to index 3 and 0.02 to
    // index 12.
    for (int i = 0; i < 9; ++i) coefs.push_back({i, cx[i]}), coefs.push_back({9 + i, cy[i]});
    auto ana = MakeLens(kAna6, 1.0, coefs);
    std::vector<Coef> merged9;
    for (int i = 0; i < 9; ++i) merged9.push_back({i, cx[i]});
    auto merged = MakeLens(kMerged, 1.0, merged9);
    // The angles weigh the terms differently: at 45 degrees cos 2t vanishes and cos 4t is -1, at
    // 30 degrees cos 6t is -1.
    for (double deg : {0.0, 17.0, 30.0, 45.0, 100.0, 200.0, 290.0}) {
        const double t = deg * M_PI / 180.0, X = 0.8 * std::cos(t), Y = 0.8 * std::sin(t);
        SCOPED_TRACE(deg);
        // Aspect 1, squeeze 1 and default placement leave nothing but the shape polynomial between
        // the two conversions.
        const Vec2 a = ToModel(1.0, Apply(kAna6.distort, *ana, FromModel(1.0, X, Y)));
        EXPECT_NEAR(a.x, X * PolarFactor(cx, X, Y), 1e-14);
        EXPECT_NEAR(a.y, Y * PolarFactor(cy, X, Y), 1e-14);
        const Vec2 b = ToModel(1.0, Apply(kMerged.distort, *merged, FromModel(1.0, X, Y)));
        EXPECT_NEAR(b.x, X * PolarFactor(cx, X, Y), 1e-14);
        // The merged kind has no y set of its own, so cx is expected here too.
        EXPECT_NEAR(b.y, Y * PolarFactor(cx, X, Y), 1e-14);
    }
}

TEST(RadialModels, FoldsAreReportedInvalid) {
    // Every row's polynomial is r (1 - 0.3 r^2) along its axis: it peaks at r = 1.054 with
    // 0.7027, so the forward folds beyond 1.054 and nothing beyond 0.7027 can be inverted.
    const struct {
        const Model* model;
        Coef coef;
        Vec2 axis;
    } cases[] = {
        {&kRadial4, {0, -0.3}, {1.0, 0.0}},  {&kRadial4, {0, -0.3}, {0.0, -1.0}},
        {&kSquash, {0, -0.3}, {1.0, 0.0}},   {&kMerged, {0, -0.3}, {-1.0, 0.0}},
        {&kAna6, {9, -0.3}, {0.0, 1.0}},
    };
    const struct {
        double r;
        int forward, inverse;
    } radii[] = {{0.6, 1, 1}, {0.8, 1, 0}, {1.2, 0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.model->kind);
        auto lens = MakeLens(*c.model, 1.0, {c.coef});
        // At 0.8 the forward gives 0.8 * 0.808 = 0.6464, still before the peak, but 0.8 as a
        // target lies above 0.7027 and has no source. At 1.2 the slope 1 - 0.9 * 1.44 is negative,
        // so the forward is past the fold.
        for (const auto& r : radii) {
            const Vec2 p = FromModel(1.0, r.r * c.axis.x, r.r * c.axis.y);
            int valid;
            Apply(c.model->distort, *lens, p, &valid);
            EXPECT_EQ(valid, r.forward) << r.r;
            // The same point now serves as a distorted target, so its radius is compared with the
            // peak value rather than the peak position.
            Apply(c.model->undistort, *lens, p, &valid);
            EXPECT_EQ(valid, r.inverse) << r.r;
        }
    }
}

TEST(RadialModels, RoundTripOnAGrid) {
    for (const LensCase& c : kCases) {
        SCOPED_TRACE(c.model->kind);
        auto lens = MakeLens(*c.model, c.aspect, c.coefs, c.squeeze);
        double moved = 0.0;
        // 11 by 11 points cover the frame from edge to edge, with the corners and the centre among
        // them.
        for (int i = 0; i <= 10; ++i)
            for (int j = 0; j <= 10; ++j) {
                const Vec2 p{-1.0 + 0.2 * i, -1.0 + 0.2 * j};
                int fwdValid, invValid;
                const Vec2 d = Apply(c.model->distort, *lens, p, &fwdValid);
                EXPECT_EQ(fwdValid, 1) << p.x << ", " << p.y;
                moved = std::max(moved, std::hypot(d.x - p.x, d.y - p.y));
                const Vec2 u = Apply(c.model->undistort, *lens, d, &invValid);
                EXPECT_EQ(invValid, 1);
                EXPECT_NEAR(u.x, p.x, 1e-10);
                EXPECT_NEAR(u.y, p.y, 1e-10);
            }
        // Without this, maps that returned their input in both directions would pass.
        EXPECT_GT(moved, 0.01);
    }
}

Vec2 Forward(const Model& m, const LensRec& lens, Vec2 p) { return Apply(m.distort, lens, p); }

TEST(RadialModels, DerivativesMatchFiniteDifferences) {
    const double h = 1e-6, sentinel = 12345.0;
    // The tolerance is absolute for small derivatives and relative for large ones: 1e-7 near 0,
    // 3e-7 for a derivative of 2.
    auto near = [](double analytic, double numeric) {
        return std::fabs(analytic - numeric) <= 1e-7 * (1.0 + std::fabs(analytic));
    };
    for (const LensCase& c : kCases) {
        SCOPED_TRACE(c.model->kind);
        auto lens = MakeLens(*c.model, c.aspect, c.coefs, c.squeeze);
        // The three extra columns in each row are guards that the model must leave alone.
        const int n = LensKindCoefCount(c.model->kind), stride = n + 3;
        for (Vec2 p : {Vec2{0.37, -0.52}, Vec2{-0.81, 0.66}, Vec2{0.05, 0.9}, Vec2{0.0, 0.0}}) {
            SCOPED_TRACE(testing::Message() << p.x << ", " << p.y);
            // Each row of cp holds 26 columns, enough for 23 coefficients and the guards. A kind
            // with more coefficients needs a larger array here.
            double pp[2 * 3], cp[2 * 26];
            std::fill(std::begin(pp), std::end(pp), sentinel);
            std::fill(std::begin(cp), std::end(cp), sentinel);
            Vec2 out;
            c.model->derivatives(*lens, 7, p, out, 1.0, DMatView::Init(pp, 2, 2, 3),
                                 DMatView::Init(cp, 2, n, stride));
            const Vec2 f = Forward(*c.model, *lens, p);
            EXPECT_NEAR(out.x, f.x, 1e-15);
            EXPECT_NEAR(out.y, f.y, 1e-15);

            const Vec2 ax[2] = {{h, 0.0}, {0.0, h}};
            for (int k = 0; k < 2; ++k) {
                // Central differences cancel the even-order error terms, leaving an error of order
                // h^2.
                const Vec2 a = Forward(*c.model, *lens, Vec2{p.x + ax[k].x, p.y + ax[k].y});
                const Vec2 b = Forward(*c.model, *lens, Vec2{p.x - ax[k].x, p.y - ax[k].y});
                // Row 0 holds the derivatives of x' and row 1, three entries on, those of y'.
                EXPECT_PRED2(near, pp[k], (a.x - b.x) / (2 * h)) << "d x'/d point " << k;
                EXPECT_PRED2(near, pp[3 + k], (a.y - b.y) / (2 * h)) << "d y'/d point " << k;
            }
            EXPECT_EQ(pp[2], sentinel);
            EXPECT_EQ(pp[5], sentinel);

            for (int i = 0; i < n; ++i) {
                // A reference into the record, so that setup sees the changed value.
                double& coef = lens->params.coef[i];
                const double c0 = coef;
                coef = c0 + h;
                c.model->setup(*lens);
                const Vec2 a = Forward(*c.model, *lens, p);
                coef = c0 - h;
                c.model->setup(*lens);
                const Vec2 b = Forward(*c.model, *lens, p);
                // The record serves the remaining coefficients and points as well. Without
                // restoring the value and running setup, they would be measured on a changed lens.
                coef = c0;
                c.model->setup(*lens);
                EXPECT_PRED2(near, cp[i], (a.x - b.x) / (2 * h)) << "coefficient " << i;
                EXPECT_PRED2(near, cp[stride + i], (a.y - b.y) / (2 * h)) << "coefficient " << i;
            }
            for (int i = n; i < stride; ++i) {
                EXPECT_EQ(cp[i], sentinel) << "column " << i;
                EXPECT_EQ(cp[stride + i], sentinel) << "column " << i;
            }
        }
    }
}

}  // namespace
