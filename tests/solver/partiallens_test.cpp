/*
 * Checks that a camera gets the simplest partial lens its parameters and solved columns allow, and
 * that the lens gives the classic lens's points and derivatives. Each test fills in a camera,
 * calls MakePartiaLens, which stores its choice in cam.partiLens, and then mostly calls Apply for
 * the distorted point, its derivatives by the undistorted point, by the solved lens columns and by
 * the frame's focal ratio. Parameters and columns have to be set before MakePartiaLens, since the
 * choice rests on both. Expected values come from small sums done by hand or from central
 * differences of the classic lens.
 */
#include "solver/partiallens.h"

#include <gtest/gtest.h>

#include <iterator>
#include <string>

#include "lens/lensmodels.h"

namespace {

// Put in every output before Apply, so that an entry left alone can be told from one written as
// zero.
constexpr double kSentinel = 777.0;

// A zoom camera with two solver frames: frame 0 has no focal-ratio unknown, frame 1 has one.
struct Camera {
    // Times gscl these give the focal factors the tests work at: 1.0 * 1.6 = 1.6 on frame 0 and
    // 1.25 * 1.6 = 2.0 on frame 1.
    double sclrat[2] = {1.0, 1.25};
    int zoomBlk[2] = {-1, 0};
    int zoomOff[2] = {-1, 3};
    CrankLens cam;

    // Makes no partial lens: a test first changes parameters or columns and then calls
    // MakePartiaLens itself.
    Camera() {
        cam.aspect = 1.5;
        cam.gscl = 1.6;
        cam.sclrat.assign(std::begin(sclrat), std::end(sclrat));
        cam.isZoom = 1;
        cam.zoomBlk.assign(std::begin(zoomBlk), std::end(zoomBlk));
        cam.zoomOff.assign(std::begin(zoomOff), std::end(zoomOff));
    }
    // Also runs when no lens was made or a test has already freed it, so freeing has to accept a
    // null pointer.
    ~Camera() { FreePartiaLens(cam); }
};

// The optimiser columns used when every classic unknown is solved.
enum { kGs, kQuad, kCube, kQuart, kCtr, kCtrV, kEcc, kSqSlp, kSqFov, kCols };

// The centre takes two neighbouring columns but has one index: ctrCol is its U column, and V
// follows at ctrCol + 1. That is why kCtrV comes straight after kCtr in the enum and is not
// assigned here.
void SolveAll(CrankLens& cam) {
    cam.gdNum = kCols;
    cam.gsCol = kGs, cam.quadCol = kQuad, cam.cubeCol = kCube, cam.quartCol = kQuart, cam.ctrCol = kCtr;
    cam.eccCol = kEcc, cam.sqslpCol = kSqSlp, cam.sqfovCol = kSqFov;
}

// The classic lens the partial lenses stand for, at focal factor b.
Vec2 Classic(const LensParams& p, double aspect, Vec2 in, double b) {
    // A fresh record for each call, with the parameters in place before ClassicSetup, so nothing
    // carries over between the nudged lenses of a difference.
    LensRec lens(aspect);
    lens.params = p;
    ClassicSetup(lens);
    Vec2 out;
    ClassicDistort(lens, out, in, b, nullptr);
    return out;
}

// The lens field an unknown's column stands for.
double& Field(LensParams& p, int col) {
    // Returns a reference so that the caller can nudge the field in its own copy. The default is
    // meant for kSqFov; kGs is no lens field and must not be passed, which the column loop ensures
    // by starting at kQuad.
    switch (col) {
    case kQuad: return p.quadratic;
    case kCube: return p.cubic;
    case kQuart: return p.quartic;
    case kCtr: return p.centreU;
    case kCtrV: return p.centreV;
    case kEcc: return p.eccentricitySq;
    case kSqSlp: return p.vscale;
    default: return p.refFocal;
    }
}

enum Expect { kNull, kQuadLens, kMaxi };

struct Case {
    const char* name;
    Expect type;
    double quadratic, cubic, quartic, centreU, centreV, eccentricitySq, vscale, refFocal;
    int zoomScaled;
    // Columns solved: all of them, or the global focal factor, quadratic and centre.
    bool all;
};

// The type follows from the solved columns as well as the values: "maxi cubic 0" has only a
// quadratic term, yet needs the full lens because its cubic, quartic and other columns are solved.
constexpr Case kCases[] = {
    {"maxi", kMaxi, 0.05, 0.02, -0.01, 0.01, -0.02, 1.1, 1.2, 1.4, 0, true},
    {"maxi zoom-scaled", kMaxi, 0.05, 0.02, -0.01, 0.01, -0.02, 1.1, 1.2, 1.4, 1, true},
    {"maxi negative eccentricity", kMaxi, 0.05, 0.02, 0.01, 0.0, 0.01, -0.3, 1.0, 1.7, 0, true},
    {"maxi cubic 0", kMaxi, 0.03, 0.0, 0.0, 0.0, 0.0, 1.0, 1.0, 1.7320508075688774, 0, true},
    {"quad", kQuadLens, 0.1, 0, 0, 0.02, -0.01, 1.0, 1.0, 1.7320508075688774, 0, false},
    {"quad zoom-scaled", kQuadLens, -0.08, 0, 0, 0.0, 0.03, 1.0, 1.0, 1.7320508075688774, 1, false},
    {"null", kNull, 0, 0, 0, 0, 0, 1.0, 1.0, 1.7320508075688774, 0, false},
};

LensParams ParamsOf(const Case& k) {
    LensParams p;
    p.quadratic = k.quadratic, p.cubic = k.cubic, p.quartic = k.quartic;
    p.centreU = k.centreU, p.centreV = k.centreV, p.eccentricitySq = k.eccentricitySq;
    p.vscale = k.vscale, p.refFocal = k.refFocal, p.zoomScaled = k.zoomScaled;
    return p;
}

}  // namespace

// Worked by hand with aspect 1 at the point (1, 0), where the squared radius is 1: x becomes 1 *
// (1 + 0.1 * 1) = 1.1, its slope by x is 1 + 3 * 0.1 = 1.3, and its slope by the quadratic is x *
// r^2 = 1.
TEST(PartiaLens, QuadraticGolden) {
    Camera c;
    c.cam.aspect = 1.0;
    c.cam.isZoom = 0;
    c.cam.lens.quadratic = 0.1;
    c.cam.quadCol = 0;
    c.cam.gdNum = 1;
    MakePartiaLens(c.cam);
    ASSERT_NE(dynamic_cast<QuadPartiaLens*>(c.cam.partiLens), nullptr);
    double pj[4], lj[2];
    Vec2 out;
    // The focal-ratio output may be null here because this camera has no such unknown.
    c.cam.partiLens->Apply(0, Vec2{1.0, 0.0}, out, DMatView::Init(pj, 2, 2, 2), DMatView::Init(lj, 2, 1, 1), nullptr,
                           0);
    EXPECT_DOUBLE_EQ(out.x, 1.1);
    EXPECT_EQ(out.y, 0.0);
    EXPECT_EQ(lj[0], 1.0);
    EXPECT_EQ(lj[1], 0.0);
    EXPECT_DOUBLE_EQ(pj[0], 1.3);
}

// Each row departs from a neutral camera. A 360 or fisheye camera gets no lens whatever its
// parameters; cubic, quartic, eccentricity, vertical scale or a solved reference focal needs the
// full lens; quadratic or centre alone needs the quadratic one. A solved column counts even while
// its value is neutral, because the solver may move it, whereas solving the focal factor changes
// nothing.
TEST(PartiaLens, WhichCamerasGetWhichLens) {
    struct Row {
        const char* name;
        void (*change)(CrankLens&);
        Expect type;
        bool none;
    } const rows[] = {
        {"neutral", [](CrankLens&) {}, kNull, false},
        {"neutral, focal solved", [](CrankLens& c) { c.gsCol = 0; }, kNull, false},
        {"360", [](CrankLens& c) { c.isVR = 1; }, kNull, true},
        {"fisheye kind", [](CrankLens& c) { c.advLensType = 10; }, kNull, true},
        {"360 with quadratic", [](CrankLens& c) { c.isVR = 1, c.lens.quadratic = 0.1; }, kNull, true},
        {"quadratic", [](CrankLens& c) { c.lens.quadratic = 0.1; }, kQuadLens, false},
        {"centre V", [](CrankLens& c) { c.lens.centreV = -0.01; }, kQuadLens, false},
        {"quadratic solved", [](CrankLens& c) { c.quadCol = 0; }, kQuadLens, false},
        {"centre solved", [](CrankLens& c) { c.ctrCol = 0; }, kQuadLens, false},
        {"zoom-scaled quadratic", [](CrankLens& c) { c.lens.quadratic = 0.1, c.lens.zoomScaled = 1; }, kQuadLens,
         false},
        {"cubic solved", [](CrankLens& c) { c.cubeCol = 0; }, kMaxi, false},
        {"cubic", [](CrankLens& c) { c.lens.cubic = 0.01; }, kMaxi, false},
        {"quartic solved", [](CrankLens& c) { c.quartCol = 0; }, kMaxi, false},
        {"quartic", [](CrankLens& c) { c.lens.quartic = -0.01; }, kMaxi, false},
        {"eccentricity", [](CrankLens& c) { c.lens.eccentricitySq = 0.9; }, kMaxi, false},
        {"eccentricity solved", [](CrankLens& c) { c.eccCol = 0; }, kMaxi, false},
        {"vertical scale", [](CrankLens& c) { c.lens.vscale = 1.1; }, kMaxi, false},
        {"vertical scale solved", [](CrankLens& c) { c.sqslpCol = 0; }, kMaxi, false},
        {"reference focal solved", [](CrankLens& c) { c.sqfovCol = 0; }, kMaxi, false},
    };
    for (const Row& r : rows) {
        Camera c;
        r.change(c.cam);
        MakePartiaLens(c.cam);
        PartiaLens* pl = c.cam.partiLens;
        if (r.none) {
            EXPECT_EQ(pl, nullptr) << r.name;
            continue;
        }
        // A dynamic_cast of a null pointer gives null, so a camera that wrongly got no lens fails
        // here too.
        const bool isType = r.type == kNull       ? dynamic_cast<NullPartiaLens*>(pl) != nullptr
                            : r.type == kQuadLens ? dynamic_cast<QuadPartiaLens*>(pl) != nullptr
                                                  : dynamic_cast<MaxiPartiaLens*>(pl) != nullptr;
        EXPECT_TRUE(isType) << r.name;
        // Making again replaces the old one; freeing clears the pointer.
        MakePartiaLens(c.cam);
        // Only non-null is asked for, since the new lens may well lie at the address of the old
        // one.
        EXPECT_NE(c.cam.partiLens, nullptr);
        FreePartiaLens(c.cam);
        EXPECT_EQ(c.cam.partiLens, nullptr);
        // A second free has to do nothing; the destructor then makes a third call.
        FreePartiaLens(c.cam);
    }
}

TEST(PartiaLens, NeutralLensPassesPointsThrough) {
    Camera c;
    c.cam.gsCol = 0;
    c.cam.gdNum = 1;
    MakePartiaLens(c.cam);
    ASSERT_NE(dynamic_cast<NullPartiaLens*>(c.cam.partiLens), nullptr);
    double pj[4], lj[2], fd[2];
    Vec2 out;
    c.cam.partiLens->Apply(1, Vec2{0.4, -0.7}, out, DMatView::Init(pj, 2, 2, 2), DMatView::Init(lj, 2, 1, 1), fd, 0);
    EXPECT_EQ(out.x, 0.4);
    EXPECT_EQ(out.y, -0.7);
    EXPECT_EQ(pj[0], 1.0);
    EXPECT_EQ(pj[1], 0.0);
    EXPECT_EQ(pj[2], 0.0);
    EXPECT_EQ(pj[3], 1.0);
    // The undistorted point is proportional to the global focal factor, so its slope is the point
    // divided by that factor: 0.4 / 1.6 = 0.25.
    EXPECT_DOUBLE_EQ(lj[0], 0.4 / 1.6);
    EXPECT_DOUBLE_EQ(lj[1], -0.7 / 1.6);
    // The same rule by the frame's ratio: 0.4 / 1.25 = 0.32.
    EXPECT_DOUBLE_EQ(fd[0], 0.4 / 1.25);
    EXPECT_DOUBLE_EQ(fd[1], -0.7 / 1.25);
}

// Every partial lens against central differences of the classic lens it stands for: by the
// undistorted point, by each solved lens unknown, by the global focal factor and by the
// frame's focal ratio (the undistorted point scales with both). Unsolved columns, mode 1
// and a frame without a focal-ratio unknown leave their outputs alone.
TEST(PartiaLens, MatchesClassicLensAndItsFiniteDifferences) {
    // Tangent-plane points; some lie near the vertical axis so that a negative eccentricity
    // makes the squared radius negative.
    const Vec2 rays[] = {{0.2, -0.15}, {-0.35, 0.25}, {0.05, 0.4}, {0.0, -0.3}, {0.3, 0.0}};
    // The error of a central difference goes with h squared, and rounding adds roughly 1e-16 / h =
    // 1e-10, so both stay well below the tolerance.
    const double h = 1e-6, tol = 1e-7;
    for (const Case& k : kCases) {
        Camera c;
        c.cam.lens = ParamsOf(k);
        if (k.all) {
            SolveAll(c.cam);
        } else {
            // The column count stays at kCols although few are solved, so the matrix keeps its
            // layout and the unsolved columns can be checked for stray writes.
            c.cam.gdNum = kCols;
            c.cam.gsCol = kGs;
            // The null case must leave these unsolved, or MakePartiaLens would pick the quadratic
            // lens.
            if (k.type != kNull) c.cam.quadCol = kQuad, c.cam.ctrCol = kCtr;
        }
        MakePartiaLens(c.cam);
        PartiaLens* pl = c.cam.partiLens;
        ASSERT_NE(pl, nullptr) << k.name;
        const bool isType = k.type == kNull       ? dynamic_cast<NullPartiaLens*>(pl) != nullptr
                            : k.type == kQuadLens ? dynamic_cast<QuadPartiaLens*>(pl) != nullptr
                                                  : dynamic_cast<MaxiPartiaLens*>(pl) != nullptr;
        ASSERT_TRUE(isType) << k.name;
        const LensParams p0 = c.cam.lens;
        const double aspect = c.cam.aspect, gs = c.cam.gscl;

        for (int frame = 0; frame < 2; ++frame) {
            const double fr = c.sclrat[frame];
            for (Vec2 t : rays) {
                const std::string where = std::string(k.name) + " frame " + std::to_string(frame) + " ray (" +
                                          std::to_string(t.x) + ", " + std::to_string(t.y) + ")";
                // The undistorted point of the ray at focal factor b.
                auto pointAt = [&](double b) { return Vec2{t.x * b, t.y * b * aspect}; };
                const double b = fr * gs;
                const Vec2 in = pointAt(b);

                // Each row has one spare entry beyond its last column, and fd one beyond its two,
                // to catch writes past the end.
                double pj[2 * 3], lj[2 * (kCols + 1)], fd[3];
                for (double& v : pj) v = kSentinel;
                for (double& v : lj) v = kSentinel;
                for (double& v : fd) v = kSentinel;
                const DMatView pjv = DMatView::Init(pj, 2, 2, 3), ljv = DMatView::Init(lj, 2, kCols, kCols + 1);
                Vec2 out;
                // Mode 1 has to be tried first, while the sentinels are still in place; the mode 0
                // call below then fills the derivatives.
                pl->Apply(frame, in, out, pjv, ljv, fd, 1);
                for (double v : pj) EXPECT_EQ(v, kSentinel) << where;
                for (double v : lj) EXPECT_EQ(v, kSentinel) << where;
                pl->Apply(frame, in, out, pjv, ljv, fd, 0);

                const Vec2 want = Classic(p0, aspect, in, b);
                EXPECT_NEAR(out.x, want.x, 1e-14) << where;
                EXPECT_NEAR(out.y, want.y, 1e-14) << where;

                for (int j = 0; j < 2; ++j) {
                    Vec2 lo = in, hi = in;
                    (j == 0 ? lo.x : lo.y) -= h;
                    (j == 0 ? hi.x : hi.y) += h;
                    // The focal factor is held at b while the point moves, so this is the slope by
                    // the point alone.
                    const Vec2 a = Classic(p0, aspect, lo, b), z = Classic(p0, aspect, hi, b);
                    EXPECT_NEAR(pjv.At(0, j), (z.x - a.x) / (2 * h), tol) << where << " point " << j;
                    EXPECT_NEAR(pjv.At(1, j), (z.y - a.y) / (2 * h), tol) << where << " point " << j;
                }
                EXPECT_EQ(pj[2], kSentinel);
                EXPECT_EQ(pj[5], kSentinel);

                // Global focal factor and focal ratio.
                {
                    // The point and the focal factor move together here, as they do when the
                    // solver changes gscl. The division is by 2h because the step is taken in
                    // gscl, not in b.
                    const double bl = fr * (gs - h), bh = fr * (gs + h);
                    const Vec2 a = Classic(p0, aspect, pointAt(bl), bl), z = Classic(p0, aspect, pointAt(bh), bh);
                    EXPECT_NEAR(ljv.At(0, kGs), (z.x - a.x) / (2 * h), tol) << where << " focal";
                    EXPECT_NEAR(ljv.At(1, kGs), (z.y - a.y) / (2 * h), tol) << where << " focal";
                }
                // Only frame 1 has a focal-ratio unknown; on frame 0 the output must keep its
                // sentinels.
                if (frame == 1) {
                    const double bl = (fr - h) * gs, bh = (fr + h) * gs;
                    const Vec2 a = Classic(p0, aspect, pointAt(bl), bl), z = Classic(p0, aspect, pointAt(bh), bh);
                    EXPECT_NEAR(fd[0], (z.x - a.x) / (2 * h), tol) << where << " focal ratio";
                    EXPECT_NEAR(fd[1], (z.y - a.y) / (2 * h), tol) << where << " focal ratio";
                } else {
                    EXPECT_EQ(fd[0], kSentinel) << where;
                    EXPECT_EQ(fd[1], kSentinel) << where;
                }
                EXPECT_EQ(fd[2], kSentinel);

                for (int col = kQuad; col < kCols; ++col) {
                    // Mirrors the columns set above: all of them, or quadratic and both centre
                    // columns, or none for the null lens.
                    const bool solved = k.all || (k.type != kNull && (col == kQuad || col == kCtr || col == kCtrV));
                    if (!solved) {
                        EXPECT_EQ(ljv.At(0, col), kSentinel) << where << " column " << col;
                        EXPECT_EQ(ljv.At(1, col), kSentinel) << where << " column " << col;
                        continue;
                    }
                    LensParams lo = p0, hi = p0;
                    // Only copies for the classic lens are nudged; the partial lens and the
                    // undistorted point stay as they were.
                    Field(lo, col) -= h;
                    Field(hi, col) += h;
                    const Vec2 a = Classic(lo, aspect, in, b), z = Classic(hi, aspect, in, b);
                    EXPECT_NEAR(ljv.At(0, col), (z.x - a.x) / (2 * h), tol) << where << " column " << col;
                    EXPECT_NEAR(ljv.At(1, col), (z.y - a.y) / (2 * h), tol) << where << " column " << col;
                }
                // The spare entries of the two rows, at 9 and 19 with a row stride of 10.
                EXPECT_EQ(lj[kCols], kSentinel);
                EXPECT_EQ(lj[2 * kCols + 1], kSentinel);
            }
        }
    }
}

// With the cubic at zero the point is unchanged, yet its slope by the cubic is not zero. A lens
// that skipped the radius terms for a zero coefficient would give the solver no slope to start
// from.
TEST(PartiaLens, SolvedCubicAtZeroGivesTheCubeOfTheRadius) {
    Camera c;
    c.cam.isZoom = 0;
    c.cam.cubeCol = 0;
    c.cam.gdNum = 1;
    MakePartiaLens(c.cam);
    ASSERT_NE(dynamic_cast<MaxiPartiaLens*>(c.cam.partiLens), nullptr);
    double pj[4], lj[2];
    Vec2 out;
    // The squared radius weights x by the aspect of 1.5: 2.25 * 0.09 + 0.16 = 0.3625. Its cube of
    // the radius is about 0.2183, so the slopes are about 0.0655 and -0.0873.
    const double x = 0.3, y = -0.4, s = 1.5 * 1.5 * x * x + y * y;
    c.cam.partiLens->Apply(0, Vec2{x, y}, out, DMatView::Init(pj, 2, 2, 2), DMatView::Init(lj, 2, 1, 1), nullptr, 0);
    EXPECT_EQ(out.x, x);
    EXPECT_EQ(out.y, y);
    EXPECT_DOUBLE_EQ(lj[0], x * s * std::sqrt(s));
    EXPECT_DOUBLE_EQ(lj[1], y * s * std::sqrt(s));
}
