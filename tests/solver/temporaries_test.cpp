#include "solver/temporaries.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "base/portablerand.h"
#include "solver/bundleadjust.h"
#include "solver/bundlelayout.h"
#include "solver/bundleterms.h"
#include "solver/cnsvalues.h"
#include "tests/solver/solvecontext.h"

namespace {

using namespace solvetest;

// A camera on `frames` frames named "Cam" with its log cleared.
struct Block {
    Context k;
    CrankLens* lens;
    CrankObj* cam;
    explicit Block(int frames = 4, bool tripod = false) {
        lens = &AddLens(*k, frames);
        cam = &AddObject(*k, *lens, ObjKind::Camera, tripod);
        cam->name = "Cam";
    }
    TrackerEntry& At(double x, double y, double z, int fLast = 3) {
        TrackerEntry& t = AddTracker(*cam, 0, fLast);
        t.pos.data[0] = x;
        t.pos.data[1] = y;
        t.pos.data[2] = z;
        return t;
    }
    // Builds the temporaries for these flags, as a rebuild for the current flags does.
    void Build(int flags) {
        cam->hwire_nail = flags;
        UpdateTemporaries(k->problem, k->report, *cam, true);
    }
    std::vector<std::string> Log() { return k->report.logLines; }
};

TEST(Temporaries, NoTrackersLogsBothMessagesAndKeepsTheOldState) {
    Block b;
    b.Build(4);
    EXPECT_EQ(b.Log(), (std::vector<std::string>{"Cam: Couldn't make constraints because there aren't any trackers",
                                                 "Couldn't create needed temporary constraints"}));
    EXPECT_EQ(b.cam->hwire_nail, 4);
    EXPECT_EQ(b.cam->hwire_porig, -1);
}

TEST(Temporaries, CoincidentOrFarOnlyTrackersFailWithTheirTexts) {
    Block same;
    for (int i = 0; i < 3; ++i) same.At(1, 2, 3);
    same.Build(2);
    EXPECT_EQ(same.Log(), (std::vector<std::string>{"Cam: all the solved trackers are at the same location?",
                                                    "Couldn't create needed temporary constraints"}));
    Block far;
    for (int i = 0; i < 3; ++i) far.At(i, 0, 0).isFar = 1;
    far.Build(1);
    EXPECT_EQ(far.Log(),
              (std::vector<std::string>{"Cam: No trackers with solved 3-D positions; all are unsolved, far, or linked.",
                                        "Cam: Are you doing a 3D solve, but all trackers are Far? That won't work.",
                                        "Couldn't create needed temporary constraints"}));
    EXPECT_EQ(far.cam->hwire_dp1, -1);
}

// Trackers on the x axis at 0, 1, ...; the distance (flags 1) is held between F and S.
TEST(Temporaries, AxisTrimPicksFirstAndSecond) {
    struct Case {
        int count;
        int lowCountAt;  // a tracker seen on one frame only, -1 none
        int F, S;
    };
    const Case cases[] = {
        {12, -1, 2, 11},   // k = 2 around 6: x = 0 goes, then x = 1 on equal distances
        {50, -1, 6, 45},   // k = 10
        {51, -1, 10, 40},  // k = 20
        {9, 8, 1, 8},      // no observation-count filter below ten candidates
        {10, 9, 1, 8},     // the filter drops the one-frame tracker, then k = 1 of nine
    };
    for (const Case& c : cases) {
        Block b;
        for (int i = 0; i < c.count; ++i) b.At(i, 0.5, 0.25, i == c.lowCountAt ? 0 : 3);
        b.Build(1);
        EXPECT_EQ(b.cam->hwire_dp1, c.F) << c.count;
        EXPECT_EQ(b.cam->hwire_dp2, c.S) << c.count;
        EXPECT_DOUBLE_EQ(b.cam->hwire_d, c.S - c.F) << c.count;
        EXPECT_EQ(b.cam->hwire_nail, 1);
        EXPECT_TRUE(b.Log().empty());
    }
}

TEST(Temporaries, OrientationAxisPlaneAndScaleFromThreeTrackers) {
    Block b;
    b.At(0, 0, 0);
    b.At(4, 0, 0);
    b.At(2, 3, 0);
    b.Build(3);
    const CrankObj& o = *b.cam;
    EXPECT_EQ(o.hwire_axis1, 0);
    EXPECT_EQ(o.hwire_axis2, 1);
    EXPECT_EQ(o.hwire_plane1, 0);
    EXPECT_EQ(o.hwire_plane2, 2);
    // u = x, h = z: perpax1 = x cross z = -y, perpax2 = x cross -y = -z; normal z.
    const double want[4][3] = {{0, -1, 0}, {0, 0, -1}, {0, 0, 1}, {1, 0, 0}};
    const DMat31* got[4] = {&o.hwire_perpax1, &o.hwire_perpax2, &o.hwire_plnrm, &o.hwire_along};
    for (int v = 0; v < 4; ++v)
        for (int k = 0; k < 3; ++k) EXPECT_DOUBLE_EQ(got[v]->data[k], want[v][k]) << v << " " << k;
    EXPECT_EQ(o.hwire_along1, 0);
    EXPECT_EQ(o.hwire_along2, 1);
    EXPECT_DOUBLE_EQ(o.hwire_d, 4.0);
    EXPECT_EQ(o.hwire_porig, -1);
    EXPECT_EQ(o.hwire_nail, 3);
}

TEST(Temporaries, AllThreeFreedomsAndTheGlitchForm) {
    Block b;
    b.At(0, 0, 0);
    b.At(4, 0, 0);
    b.At(2, 3, 0);
    b.Build(7);
    EXPECT_EQ(b.cam->hwire_porig, 0);
    EXPECT_EQ(b.cam->hwire_psecond, 1);
    EXPECT_EQ(b.cam->hwire_plane1, 2);
    EXPECT_EQ(b.cam->hwire_plane2, -1);
    EXPECT_DOUBLE_EQ(b.cam->hwire_plnrm.data[2], 1.0);
    EXPECT_EQ(b.cam->hwire_dp1, -1);

    Block g;
    g.cam->glitch_mode = 1;
    g.At(0, 0, 0);
    g.At(4, 0, 0);
    g.At(2, 3, 0);
    g.Build(7);
    EXPECT_EQ(g.cam->hwire_frame, -2);
    EXPECT_EQ(g.cam->hwire_porig, -1);
    EXPECT_EQ(g.cam->hwire_psecond, -1);
    EXPECT_EQ(g.cam->hwire_plane1, -1);
    EXPECT_EQ(g.cam->hwire_dp1, 0);
    EXPECT_EQ(g.cam->hwire_dp2, 1);
    EXPECT_DOUBLE_EQ(g.cam->hwire_d, 4.0);
    EXPECT_EQ(g.cam->hwire_nail, 7);
}

TEST(Temporaries, TripodKeepsNoScaleBit) {
    Block b(4, true);
    // Far trackers: the most-seen one is F; S is the most nearly perpendicular to it.
    TrackerEntry& a = b.At(1, 0, 0, 3);
    TrackerEntry& c = b.At(0.6, 0.8, 0, 2);
    TrackerEntry& d = b.At(0, 0, 1, 1);
    for (TrackerEntry* t : {&a, &c, &d}) t->isFar = 1;
    b.Build(7);
    EXPECT_EQ(b.cam->hwire_nail, 6);
    EXPECT_EQ(b.cam->hwire_porig, 0);
    EXPECT_EQ(b.cam->hwire_plane1, 2);
    EXPECT_EQ(b.cam->hwire_plane2, -1);
    // unit(S x F) = z cross x = y.
    EXPECT_DOUBLE_EQ(b.cam->hwire_plnrm.data[1], 1.0);
    EXPECT_EQ(b.cam->hwire_dp1, -1);
}

TEST(Temporaries, DroppedTrackerClearsThemUntilTheNextAdjustment) {
    Block b;
    for (int i = 0; i < 5; ++i) b.At(i, i % 2, 0.5 * (i % 3));
    b.Build(6);
    const int F = b.cam->hwire_porig;
    ASSERT_GE(F, 0);
    ASSERT_TRUE(UsesTracker(*b.cam, F));
    int unused = 0;
    while (UsesTracker(*b.cam, unused)) ++unused;
    TrackerDropped(b.k->problem, b.k->report, *b.cam, unused);
    EXPECT_EQ(b.cam->hwire_nail, 6);
    b.cam->trackers[F]->valid = 0;
    TrackerDropped(b.k->problem, b.k->report, *b.cam, F);
    EXPECT_EQ(b.cam->hwire_nail, 0);
    EXPECT_EQ(b.cam->hwire_porig, -1);
    EXPECT_EQ(b.cam->hwire_axis1, -1);
    EXPECT_EQ(b.cam->hwire_plane1, -1);
    // The next adjustment asks for the freedoms again and picks among the trackers left.
    UpdateTemporaries(b.k->problem, b.k->report, *b.cam, false);
    EXPECT_NE(b.cam->hwire_nail, 0);
    EXPECT_FALSE(UsesTracker(*b.cam, F));
    EXPECT_GE(b.cam->hwire_porig, 0);
}

TEST(Temporaries, SkippedModesAndUnsolvedBlocksBuildNothing) {
    for (int mode : {7, 9, 10}) {
        Block b;
        b.At(0, 0, 0);
        b.cam->seed_mode = SolveMode(mode);
        b.Build(4);
        EXPECT_EQ(b.cam->hwire_porig, -1) << mode;
    }
    Block none;
    none.At(0, 0, 0);
    none.cam->anyCamValid = 0;
    none.Build(4);
    EXPECT_EQ(none.cam->hwire_porig, -1);
}

// The rows against hand values: origin pins of weight a, a distance row on two trackers, and a
// tracker without a column (pegged) that keeps only the other side.
TEST(Temporaries, RowsAddTheirTermsToTheNormalEquations) {
    Block b;
    b.cam->wld_scale = 2.0;
    b.cam->weightMultiplier = 0.5;
    for (int i = 0; i < 3; ++i) b.At(i, 0.0, 1.0);
    OrbitPoses(*b.cam, 10.0);
    BundleLayout(*b.k);
    ZeroBundle(b.k->normal, b.k->control);
    CrankObj& o = *b.cam;
    const int c0 = o.trackers[0]->pCol, c1 = o.trackers[1]->pCol;
    ASSERT_GE(c0, 0);
    ASSERT_GE(c1, 0);
    const auto S = [&](int i, int j) { return b.k->normal.matS.data[int64_t(i) * b.k->normal.matS.cols + j]; };
    const auto G = [&](int i) { return b.k->normal.vecG.data[i]; };
    ClearTemporaries(o);
    o.hwire_porig = 0;
    o.hwire_orig.data[0] = 1.0;  // pinned one unit along x from where the tracker is
    o.hwire_orig.data[2] = 1.0;
    AddTemporaryRows(o, b.k->normal, false, 0.5);
    EXPECT_DOUBLE_EQ(S(c0, c0), 0.0);
    AddTemporaryRows(o, b.k->normal, true, 0.5);
    EXPECT_DOUBLE_EQ(S(c0, c0), 0.25);
    EXPECT_DOUBLE_EQ(S(c0 + 1, c0 + 1), 0.25);
    EXPECT_DOUBLE_EQ(G(c0), 0.5 * 0.5 * 0.5 * 1.0);
    EXPECT_DOUBLE_EQ(G(c0 + 2), 0.0);

    ZeroBundle(b.k->normal, b.k->control);
    ClearTemporaries(o);
    o.hwire_dp1 = 0;
    o.hwire_dp2 = 1;
    o.hwire_d = 2.0;  // held at 2, now 1 apart: delta = (-1, 0, 0)
    o.trackers[1]->pCol = -1;
    AddTemporaryRows(o, b.k->normal, true, 0.5);
    // Block wld_scale m delta = (-1, 0, 0) at tracker 0, right-hand side (2 - 1) / 2.
    EXPECT_DOUBLE_EQ(S(c0, c0), 1.0);
    EXPECT_DOUBLE_EQ(G(c0), -0.5);
    EXPECT_DOUBLE_EQ(S(c1, c1), 0.0);
    EXPECT_DOUBLE_EQ(S(c1, c0), 0.0);
    // A held distance of 0 has no direction: nothing is added.
    ZeroBundle(b.k->normal, b.k->control);
    o.hwire_d = 0.0;
    AddTemporaryRows(o, b.k->normal, true, 0.5);
    EXPECT_DOUBLE_EQ(S(c0, c0), 0.0);
    EXPECT_TRUE(std::isfinite(G(c0)));
}

// The flags of the temporaries draw from their own generator: the solver's sequence is the same
// however many adjustments asked for them.
TEST(Temporaries, SolverGeneratorUnaffectedByAdjustments) {
    const auto next = [](int adjustments) {
        Block b;
        b.k->problem.enable_constraints = 1;
        TrackerEntry& t = b.At(0, 0, 0);
        t.consMask = 7;
        b.At(1, 0, 0);
        b.At(0, 1, 0);
        SolverRand().Seed(PortableRand::kDefaultSeed);
        TempConstraintRand().Seed(0x8329572a);
        for (int i = 0; i < adjustments; ++i) UpdateTemporaries(b.k->problem, b.k->report, *b.cam, false);
        PortableRand fresh(0x8329572a);
        const bool tempMoved = TempConstraintRand().NextDouble() != fresh.NextDouble();
        return std::make_pair(SolverRand().NextDouble(), tempMoved);
    };
    PortableRand reference(PortableRand::kDefaultSeed);
    const double first = reference.NextDouble();
    EXPECT_EQ(next(0), std::make_pair(first, false));
    EXPECT_EQ(next(3), std::make_pair(first, true));
    SolverRand().Seed(PortableRand::kDefaultSeed);
    TempConstraintRand().Seed(0x8329572a);
}

// A camera with no locks at all: the adjustment asks for all three freedoms, pins two trackers
// and a plane through a third, and converges onto those pins.
TEST(Temporaries, FreeSolveConvergesOntoItsPins) {
    Context k;
    CrankLens& lens = AddLens(*k, 30);
    lens.lens_mode = LensMode::Known;
    lens.gscl = 1.5;
    CrankObj& cam = AddObject(*k, lens);
    cam.name = "Camera01";
    cam.wld_scale = 10.0;
    for (int t = 0; t < 40; ++t) AddTracker(cam, 0, 29);
    OrbitPoses(cam, 10.0);
    ScatterPoints(cam, 2.0, 7);
    ProjectSamples(*k, cam, 0.0, 3);
    Perturb(cam, 0.02, 19);
    k->options.maxIterations = 200;
    BundleAdjust(*k);
    EXPECT_EQ(cam.hwire_nail, 7);
    ASSERT_GE(cam.hwire_porig, 0);
    ASSERT_GE(cam.hwire_psecond, 0);
    for (int a = 0; a < 3; ++a) {
        EXPECT_NEAR(cam.trackers[cam.hwire_porig]->pos.data[a], cam.hwire_orig.data[a], 1e-6) << a;
        EXPECT_NEAR(cam.trackers[cam.hwire_psecond]->pos.data[a], cam.hwire_second.data[a], 1e-6) << a;
    }
    EXPECT_LT(cam.neterr, 1e-3);
}

TEST(Temporaries, RmsPairAndScaledValue) {
    RmsPairAcc a{8.0, 2, 0.0, 0};
    a += RmsPairAcc{10.0, 3, 0.0, 0};
    EXPECT_EQ(a.Finish(), 0);
    EXPECT_DOUBLE_EQ(a.sumA, std::sqrt(18.0 / 5));
    EXPECT_EQ(a.sumB, 0.0);  // no count: the sum stays, no NaN
    RmsPairAcc b{0.0, 0, 27.0, 3};
    EXPECT_EQ(b.Finish(), 3);
    EXPECT_DOUBLE_EQ(b.sumB, 3.0);
    const IdValue v = IdValue{4, 1.5}.Scaled(-2.0);
    EXPECT_EQ(v.id, 4);
    EXPECT_DOUBLE_EQ(v.value, -3.0);
}

}  // namespace
