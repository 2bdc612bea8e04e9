/*
 * Checks how a LensRec turns its parameters into shortcut flags and a choice of model, and how the
 * bounds and reset helpers behave around it. The constructor that takes parameters and Assign both
 * leave flags that describe those parameters, while Prepare selects the model callbacks and clears
 * the shortcuts. Distort and Undistort then copy the point if the identity flag is set or there is
 * no model, and otherwise call the callback. Several tests put their own callbacks into the record
 * after that set-up, to see whether the model is reached and with which points.
 */
#include "lens/lensrec.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

#include "lens/lensbounds.h"
#include "lens/lenskind.h"
#include "lens/lensmodels.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Starts from the kind's own defaults, since a LensParams with nothing but its kind changed may
// not be neutral: kind 4, for example, has 1.0 as the default of coefficients 3 and 4.
LensParams Kind(int kind) {
    LensParams p;
    p.kind = kind;
    for (int i = 0; i < LensKindCoefCount(kind); ++i) p.coef[i] = LensKindCoefDefault(kind, i);
    return p;
}

TEST(LensRec, InitAndDefaults) {
    // A record built from an aspect alone has had neither Assign nor Prepare, so its flags are all
    // clear, even identity, although its parameters describe a lens that does nothing.
    LensRec lens(1.5);
    EXPECT_EQ(lens.GetAspect(), 1.5);
    EXPECT_EQ(lens.params.kind, 1);
    EXPECT_EQ(lens.params.eccentricitySq, 1.0);
    EXPECT_EQ(lens.params.refFocal, 1.0 / std::tan(M_PI / 6.0));  // bit for bit, not sqrt(3)
    EXPECT_EQ(lens.params.vscale, 1.0);
    EXPECT_EQ(lens.params.squeeze, 1.0);
    EXPECT_EQ(lens.notClassic + lens.identity + lens.quadraticOnly + lens.centredQuadraticOnly + lens.usesNegativeCurve,
              0);
    EXPECT_EQ(lens.distortFn, nullptr);
    EXPECT_EQ(lens.curve.distortedRadii, nullptr);
    EXPECT_EQ(lens.negCurve.distortedRadii, nullptr);

    // A record that was never prepared has no model and maps points onto themselves.
    Vec2 out{9, 9};
    // The starting -1 and {9, 9} differ from the expected results, so the checks also prove that
    // both outputs are written.
    int valid = -1;
    lens.Distort(out, Vec2{0.3, -0.2}, 1.0, &valid);
    EXPECT_TRUE(Vec2::Equal(out, Vec2{0.3, -0.2}));
    EXPECT_EQ(valid, 1);

    // SetDefaults resets the parameters and aspect only.
    LensParams p = Kind(2);
    p.coef[0] = 0.1;
    lens.Assign(p, 2.0);
    const LensMapFn fn = lens.distortFn;
    // Afterwards the record holds kind 1 beside the flag and callback of the earlier Assign.
    // Assign or Prepare has to run again before mapping follows the new parameters.
    lens.SetDefaults(1.25);
    EXPECT_EQ(lens.params.kind, 1);
    EXPECT_EQ(lens.params.coef[0], 0.0);
    EXPECT_EQ(lens.GetAspect(), 1.25);
    EXPECT_EQ(lens.notClassic, 1);
    EXPECT_EQ(lens.distortFn, fn);
}

TEST(LensRec, SelectsTheModelOfTheKind) {
    struct Row {
        int kind;
        LensMapFn distort, undistort;
        LensDerivFn derivatives;
    } rows[] = {
        {1, ClassicDistort, ClassicUndistort, ClassicDerivatives},
        {2, Radial4Distort, Radial4Undistort, Radial4Derivatives},
        {3, Anamorphic6Distort, Anamorphic6Undistort, Anamorphic6Derivatives},
        {4, RadialSquashDistort, RadialSquashUndistort, RadialSquashDerivatives},
        {5, Anamorphic6MergedDistort, Anamorphic6MergedUndistort, Anamorphic6MergedDerivatives},
        {6, Radial4StdDistort, Radial4StdUndistort, Radial4StdDerivatives},
        {7, Anamorphic6StdDistort, Anamorphic6StdUndistort, Anamorphic6StdDerivatives},
        {8, Anamorphic6MergedStdDistort, Anamorphic6MergedStdUndistort, Anamorphic6MergedStdDerivatives},
        {9, FisheyeDistort, FisheyeUndistort, FisheyeDerivatives},
        {10, FisheyeDistort, FisheyeUndistort, FisheyeDerivatives},
        {11, FisheyeDistort, FisheyeUndistort, FisheyeDerivatives},
        {12, FisheyeDistort, FisheyeUndistort, FisheyeDerivatives},
        {0, nullptr, nullptr, nullptr},
        {13, nullptr, nullptr, nullptr},
        {-4, nullptr, nullptr, nullptr},
    };
    // The scale puts the image's corners on the unit circle and flips y. With aspect 1.5, diag is
    // sqrt(3.25), about 1.803, so (1, 1) becomes about (0.832, -0.555), whose length is 1. The
    // FromModel factors are the reciprocals.
    const double aspect = 1.5, diag = std::sqrt(aspect * aspect + 1.0);
    for (const Row& r : rows) {
        SCOPED_TRACE(r.kind);
        LensRec lens(LensParams{}, aspect);
        // Writing the field directly bypasses Assign, so Prepare has to follow for the callbacks
        // and scale factors to match the kind.
        lens.params = Kind(r.kind);
        lens.Prepare();
        EXPECT_EQ(lens.distortFn, r.distort);
        EXPECT_EQ(lens.undistortFn, r.undistort);
        EXPECT_EQ(lens.derivativesFn, r.derivatives);
        EXPECT_EQ(lens.notClassic, r.kind != 1);
        EXPECT_EQ(lens.IsAdvanced(), r.kind != 1);
        if (r.kind >= 2 && r.kind <= 12) {
            EXPECT_DOUBLE_EQ(lens.xToModel, aspect / diag);
            EXPECT_DOUBLE_EQ(lens.yToModel, -1.0 / diag);
            EXPECT_DOUBLE_EQ(lens.xFromModel, diag / aspect);
            EXPECT_DOUBLE_EQ(lens.yFromModel, -diag);
        } else {
            // Kind 1 and the kinds outside 1 to 12 leave the scale factors at zero, so nothing may
            // divide by them or map through them for such a lens.
            EXPECT_EQ(lens.xToModel, 0.0);
            EXPECT_EQ(lens.yFromModel, 0.0);
        }
    }
}

// Which classic fields alone make a lens distort, and what the flags of Assign say.
TEST(LensRec, ClassicIdentityAndFastPathFlags) {
    // The three results are separate questions. eccentricitySq alone leaves the lens an identity
    // yet clears both quadratic flags, and moving the centre clears just the centred one. A NaN
    // compares unequal to every default, so a NaN field counts as changed.
    struct Case {
        const char* what;
        std::function<void(LensParams&)> set;
        bool distorts, quadraticOnly, centred;
    } cases[] = {
        {"defaults", [](LensParams&) {}, false, true, true},
        {"eccentricitySq", [](LensParams& p) { p.eccentricitySq = -0.5; }, false, false, false},
        {"refFocal", [](LensParams& p) { p.refFocal = 3.0; }, false, true, true},
        {"zoomScaled", [](LensParams& p) { p.zoomScaled = 1; }, false, true, true},
        {"coef", [](LensParams& p) { p.coef[0] = 0.5; }, false, true, true},
        {"quadratic", [](LensParams& p) { p.quadratic = -0.1; }, true, true, true},
        {"cubic", [](LensParams& p) { p.cubic = 0.01; }, true, false, false},
        {"quartic", [](LensParams& p) { p.quartic = 0.01; }, true, false, false},
        {"centreU", [](LensParams& p) { p.centreU = 0.02; }, true, true, false},
        {"centreV", [](LensParams& p) { p.centreV = -0.02; }, true, true, false},
        {"vscale", [](LensParams& p) { p.vscale = 1.1; }, true, false, false},
        {"NaN quadratic", [](LensParams& p) { p.quadratic = kNaN; }, true, true, true},
        {"NaN vscale", [](LensParams& p) { p.vscale = kNaN; }, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LensParams p;
        c.set(p);
        LensRec lens(p, 1.5);
        EXPECT_EQ(lens.HasDistortion(), c.distorts);
        EXPECT_EQ(lens.IsIdentity(), !c.distorts);
        EXPECT_EQ(lens.identity, c.distorts ? 0 : 1);
        EXPECT_EQ(lens.quadraticOnly, c.quadraticOnly ? 1 : 0);
        EXPECT_EQ(lens.centredQuadraticOnly, c.centred ? 1 : 0);
        EXPECT_EQ(lens.IsQuadraticOnly(), c.quadraticOnly);
        EXPECT_EQ(lens.IsCentredQuadraticOnly(), c.centred);
        if (!c.distorts) {
            for (Vec2 in : {Vec2{0.7, -0.9}, Vec2{-1.0, 1.0}, Vec2{0.0, 0.0}}) {
                Vec2 d{9, 9}, u{9, 9};
                int vd = -1, vu = -1;
                // The 0.7 must leave no trace: on the identity path the output equals the input
                // whatever this argument is.
                lens.Distort(d, in, 0.7, &vd);
                lens.Undistort(u, in, 0.7, &vu);
                EXPECT_TRUE(Vec2::Equal(d, in));
                EXPECT_TRUE(Vec2::Equal(u, in));
                EXPECT_EQ(vd, 1);
                EXPECT_EQ(vu, 1);
            }
        }
    }
}

TEST(LensRec, AdvancedIdentityRules) {
    for (int kind = 2; kind <= 12; ++kind) {
        SCOPED_TRACE(kind);
        LensRec neutral(Kind(kind), 1.5);
        const bool fisheye = kind >= 9;
        // A fisheye always bends rays, even with every coefficient at its default.
        EXPECT_EQ(neutral.HasDistortion(), fisheye);
        EXPECT_EQ(neutral.identity, fisheye ? 0 : 1);
        if (!fisheye) {
            EXPECT_EQ(neutral.quadraticOnly, 0);
        }
        for (int i = 0; i < LensKindCoefCount(kind); ++i) {
            LensParams p = Kind(kind);
            // Adding to the default, not setting a value, keeps the change small for coefficients
            // whose neutral value is 1: kind 4's coefficient 3 becomes 1.001. Each one has to end
            // the identity by itself, or the shortcut would skip a lens that distorts.
            p.coef[i] += 0.001;
            LensRec lens(p, 1.5);
            EXPECT_TRUE(lens.HasDistortion()) << i;
            EXPECT_EQ(lens.identity, 0) << i;
        }
        // The classic fields do not matter to an advanced kind.
        LensParams p = Kind(kind);
        p.quadratic = 0.3;
        p.centreU = 0.1;
        EXPECT_EQ(LensRec(p, 1.5).HasDistortion(), fisheye);
    }
    // A kind without a model counts as an identity whatever its fields hold, so neither the
    // classic term nor the coefficient set here makes it distort.
    for (int kind : {0, 13, -1}) {
        LensParams p = Kind(kind);
        p.quadratic = 0.3;
        p.coef[0] = 0.3;
        LensRec lens(p, 1.5);
        EXPECT_FALSE(lens.HasDistortion()) << kind;
        EXPECT_EQ(lens.identity, 1) << kind;
    }
}

// After Prepare the identity shortcut is off, and the model runs even for a lens without
// distortion; the queries still read the parameters.
TEST(LensRec, PrepareTurnsTheShortcutsOff) {
    LensRec lens(LensParams{}, 1.0);
    EXPECT_EQ(lens.identity, 1);
    EXPECT_EQ(lens.quadraticOnly, 1);
    lens.Prepare();
    EXPECT_EQ(lens.identity, 0);
    EXPECT_EQ(lens.quadraticOnly, 0);
    EXPECT_EQ(lens.centredQuadraticOnly, 0);
    EXPECT_TRUE(lens.IsIdentity());
    EXPECT_TRUE(lens.IsQuadraticOnly());
    EXPECT_EQ(lens.distortFn, ClassicDistort);

    // The model is what maps now: a stand-in callback shows it is called.
    static int calls;
    calls = 0;
    lens.distortFn = [](const LensRec&, Vec2& out, Vec2 in, double, int* valid) {
        ++calls;
        out = Vec2{in.x * 2.0, in.y};
        if (valid) *valid = 0;
    };
    lens.undistortFn = lens.distortFn;
    Vec2 p{0.25, 0.5}, out;
    int valid = -1;
    lens.Distort(out, p, 1.0, &valid);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(out.x, 0.5);
    EXPECT_EQ(valid, 0);
    // The point may be both input and output: the model works on a copy.
    lens.Undistort(p, p, 1.0, &valid);
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(p.x, 0.5);
    EXPECT_EQ(valid, 0);

    // Assign brings the shortcut back.
    lens.Assign(LensParams{}, 1.0);
    EXPECT_EQ(lens.identity, 1);
    // These callbacks go in after Assign and would raise the count if they were called. It stays
    // at 2 because the identity flag is tested before the callback.
    lens.distortFn = lens.undistortFn = [](const LensRec&, Vec2&, Vec2, double, int*) { ++calls; };
    lens.Distort(out, p, 1.0, &valid);
    lens.Undistort(out, p, 1.0, &valid);
    EXPECT_EQ(calls, 2);
}

TEST(LensRec, UndistortWritesValidityBeforeTheModel) {
    LensRec lens(Kind(2), 1.0);
    lens.Prepare();
    static int seen;
    // The callback reads the flag before anything else and never writes it. Seeing 1, where the
    // caller had -5, shows that Undistort presets success, so a model needs to write the flag just
    // on failure.
    lens.undistortFn = [](const LensRec&, Vec2& out, Vec2 in, double, int* valid) {
        seen = valid ? *valid : -1;
        out = in;
    };
    int valid = -5;
    Vec2 out;
    lens.Undistort(out, Vec2{0.1, 0.1}, 1.0, &valid);
    EXPECT_EQ(seen, 1);
    EXPECT_EQ(valid, 1);
    lens.Undistort(out, Vec2{0.1, 0.1}, 1.0);  // no flag: nothing to write
}

TEST(LensRec, NoModelLeavesDerivativesUntouched) {
    for (int kind : {0, 13}) {
        LensRec lens(Kind(kind), 1.5);
        lens.Prepare();
        // The sevens and the {3, 4} mark untouched memory. The second matrix is 2 by 23, hence 46
        // doubles. Without a model, Derivatives writes neither the matrices nor the point, whereas
        // Distort and Undistort still copy the point and report it valid.
        double point[4] = {7, 7, 7, 7}, coefs[46];
        for (double& c : coefs) c = 7.0;
        Vec2 out{3, 4};
        lens.Derivatives(0, Vec2{0.2, 0.3}, out, 1.0, DMatView::Init(point, 2, 2, 2), DMatView::Init(coefs, 2, 23, 23));
        EXPECT_TRUE(Vec2::Equal(out, Vec2{3, 4})) << kind;
        for (double v : point) EXPECT_EQ(v, 7.0);
        for (double v : coefs) EXPECT_EQ(v, 7.0);
        Vec2 d;
        int valid = 0;
        lens.Distort(d, Vec2{0.2, 0.3}, 1.0, &valid);
        EXPECT_TRUE(Vec2::Equal(d, Vec2{0.2, 0.3}));
        EXPECT_EQ(valid, 1);
        valid = 0;
        lens.Undistort(d, Vec2{0.4, 0.3}, 1.0, &valid);
        EXPECT_TRUE(Vec2::Equal(d, Vec2{0.4, 0.3}));
        EXPECT_EQ(valid, 1);
    }
}

TEST(LensBounds, EdgeSampleCounts) {
    // In these rows, a and c of opposite sign give 100 * aspect samples, and of the same sign 100
    // / aspect. The count is rounded to nearest and held between 100 and 100000: 1.778 gives 177.8
    // and so 178, 0.75 gives 133.3 and so 133. A zero, negative or NaN aspect gives 100.
    struct Case {
        double aspect, a, c;
        int n;
    } cases[] = {
        {1.0, -1, 1, 100},    {1.5, -1, 1, 150},    {1.7777777777777777, -1, 1, 178},
        {0.5, -1, 1, 100},    {0.5, 1, 1, 200},     {0.75, 0.2, 0.6, 133},
        {1.5, 1, 1, 100},     {1.0, 0.2, 0.2, 100}, {0.0, 1, 1, 100},
        {-2.0, 1, 1, 100},    {-2.0, -1, 1, 100},   {1.0, 0.0, 0.5, 100},
        {kNaN, -1, 1, 100},   {kNaN, 1, 1, 100},    {1e-9, 1, 1, 100000},
        {1e9, -1, 1, 100000}, {1.0, kNaN, 1, 100},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LensEdgeSampleCount(c.aspect, c.a, c.c), c.n) << c.aspect << " " << c.a << " " << c.c;
}

// A record whose model is a stand-in that records the points it is given.
struct Recorder {
    static inline std::vector<Vec2> seen;
    static inline bool (*accept)(const Vec2&) = nullptr;
    static void Map(const LensRec&, Vec2& out, Vec2 in, double f, int* valid) {
        seen.push_back(in);
        out = Vec2{in.x * f, in.y};
        if (valid) *valid = accept ? accept(in) : 1;
    }
    static void Arm(LensRec& lens, bool (*a)(const Vec2&)) {
        seen.clear();
        accept = a;
        // With the identity flag set, the mapping would copy points without calling Map and
        // nothing would be recorded.
        lens.identity = 0;
        lens.distortFn = lens.undistortFn = Map;
    }
};

TEST(LensBounds, WalksTheFourEdges) {
    // A rectangle of zero width at aspect 1: 100 samples on every edge, and still a box.
    LensRec lens(1.0);
    Recorder::Arm(lens, nullptr);
    const Vec2 line[2] = {{0.2, -1.0}, {0.2, 1.0}};
    double box[4];
    LensRectBounds(lens, 1.0, 0, box, line);
    ASSERT_EQ(Recorder::seen.size(), 400u);
    EXPECT_TRUE(Vec2::Equal(Recorder::seen[0], Vec2{0.2, -1.0}));
    EXPECT_TRUE(Vec2::Equal(Recorder::seen[100], Vec2{0.2, -1.0}));  // second edge starts at (x1, y0)
    // Sample 150 is halfway along the second edge: 50 of 100 steps from y = -1 to 1 give 0.
    EXPECT_DOUBLE_EQ(Recorder::seen[150].y, 0.0);
    EXPECT_TRUE(Vec2::Equal(Recorder::seen[200], Vec2{0.2, 1.0}));
    EXPECT_EQ(box[0], 0.2);
    EXPECT_EQ(box[1], -1.0);
    EXPECT_EQ(box[2], 0.2);
    EXPECT_EQ(box[3], 1.0);

    // The default rectangle at aspect 1.5: the horizontal edges take 150 samples each; the
    // end point of each edge is the start of the next, so the corners are reached.
    LensRec wide(1.5);
    Recorder::Arm(wide, nullptr);
    LensRectBounds(wide, 2.0, 1, box);
    // 150 + 100 + 150 + 100 samples make 500, so the edges start at 0, 150, 250 and 400, which are
    // the indices checked next.
    ASSERT_EQ(Recorder::seen.size(), 500u);
    EXPECT_TRUE(Vec2::Equal(Recorder::seen[0], Vec2{-1.0, -1.0}));
    EXPECT_TRUE(Vec2::Equal(Recorder::seen[150], Vec2{1.0, -1.0}));
    EXPECT_TRUE(Vec2::Equal(Recorder::seen[250], Vec2{1.0, 1.0}));
    EXPECT_TRUE(Vec2::Equal(Recorder::seen[400], Vec2{-1.0, 1.0}));
    EXPECT_EQ(box[0], -2.0);  // the stand-in scales x by f
    EXPECT_EQ(box[1], -1.0);
    EXPECT_EQ(box[2], 2.0);
    EXPECT_EQ(box[3], 1.0);

    // Invalid samples do not widen the box; with none valid it keeps its start values.
    Recorder::Arm(lens, [](const Vec2& p) { return p.x > 0.0 && p.y < 0.5; });
    LensRectBounds(lens, 1.0, 0, box);
    EXPECT_NEAR(box[0], 0.02, 1e-12);
    EXPECT_EQ(box[1], -1.0);
    EXPECT_EQ(box[2], 1.0);
    EXPECT_NEAR(box[3], 0.48, 1e-12);
    Recorder::Arm(lens, [](const Vec2&) { return false; });
    LensRectBounds(lens, 1.0, 1, box);
    // The minimum stays above the maximum, so a caller can recognise a walk without a valid sample
    // by box[0] > box[2].
    EXPECT_EQ(box[0], 1e30);
    EXPECT_EQ(box[1], 1e30);
    EXPECT_EQ(box[2], -1e30);
    EXPECT_EQ(box[3], -1e30);
}

TEST(LensBounds, ResetListPutsListedCoefficientsBack) {
    LensParams p;
    p.kind = 4;
    for (double& c : p.coef) c = 0.5;
    // Just 3 and 4 take effect for kind 4. The entries -1, 7 and 100 must be passed over, as -1
    // and 100 would index outside the 23 coefficients.
    const int list[] = {-1, 3, 4, 7, 100, 0};
    ApplyLensResetList(p, list, 5);  // the sixth entry lies beyond the count given
    for (int i = 0; i < 23; ++i) EXPECT_EQ(p.coef[i], (i == 3 || i == 4) ? 1.0 : 0.5) << i;

    LensParams classic;
    classic.coef[0] = 0.5;
    // All six entries count this time, including index 0, yet a classic lens keeps its
    // coefficient.
    ApplyLensResetList(classic, list, 6);
    EXPECT_EQ(classic.coef[0], 0.5);
    // A null list is accepted even with a count of 3, and changes nothing.
    ApplyLensResetList(p, nullptr, 3);
    EXPECT_EQ(p.coef[0], 0.5);
}

}  // namespace
