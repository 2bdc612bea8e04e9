#include "solver/alignment.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "solver/prealign.h"
#include "tests/solver/solvecontext.h"

namespace {

using namespace solvetest;

// One camera of three frames and a few trackers at known positions.
struct Scene {
    Context k;
    CrankObj* cam;

    explicit Scene(ParallelServer* server = nullptr) : k(server) {
        CrankLens& lens = AddLens(*k, 3, LensMode::Known);
        cam = &AddObject(*k, lens);
        cam->name = "Camera01";
        for (int f = 0; f < 3; ++f) {
            DMat31 d;
            d.data[0] = 0.1 * f;
            d.data[1] = 0.2;
            d.data[2] = -0.1;
            cam->Rc[f].SetRotationXYZ(d);
            cam->Pc[f].data[0] = 1.0 + f;
            cam->Pc[f].data[1] = -2.0;
            cam->Pc[f].data[2] = 10.0;
        }
        const double pts[][3] = {{0, 0, 0}, {1, 0, 0}, {0, 2, 0}, {0, 0, 3}, {1, 1, 1}, {-1, 2, 0.5}};
        for (const auto& p : pts) {
            TrackerEntry& t = AddTracker(*cam, 0, 2);
            for (int a = 0; a < 3; ++a) t.pos.data[a] = p[a];
        }
        k->problem.enable_constraints = 1;
    }

    TrackerEntry& T(int i) { return *cam->trackers[i]; }

    // Locks the tracker's axes to the target.
    void Lock(int i, const Vec3& target, int mask = 7) {
        TrackerEntry& t = T(i);
        t.consMask = uint8_t(mask);
        t.cons.data[0] = target.x;
        t.cons.data[1] = target.y;
        t.cons.data[2] = target.z;
    }

    Vec3 Pos(int i) { return {T(i).pos.data[0], T(i).pos.data[1], T(i).pos.data[2]}; }

    std::vector<double> Snapshot() const {
        std::vector<double> v;
        for (auto& t : cam->trackers) v.insert(v.end(), t->pos.data, t->pos.data + 3);
        for (int f = 0; f < 3; ++f) {
            v.insert(v.end(), cam->Pc[f].data, cam->Pc[f].data + 3);
            v.insert(v.end(), cam->Rc[f].data, cam->Rc[f].data + 9);
        }
        v.push_back(cam->wld_scale);
        return v;
    }
};

// The similarity the tests ask for: a quarter turn about Z, twice the size, then a shift.
Vec3 Target(const Vec3& p) { return {-2.0 * p.y + 5.0, 2.0 * p.x - 1.0, 2.0 * p.z + 0.5}; }

TEST(PreAlign, CandidateCountsFollowTheFullLocks) {
    const struct {
        const char* name;
        int locks;
        bool coincide;
        int flags;
        int count;
    } cases[] = {
        {"three full locks", 3, false, 0, 1},        {"two full locks", 2, false, 0, 72},   {"none", 0, false, 1, 1320},
        {"none, orientation given", 0, false, 3, 1}, {"coinciding sources", 3, true, 0, 0},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        Scene s;
        for (int i = 0; i < tc.locks; ++i) {
            if (tc.coincide)
                for (int a = 0; a < 3; ++a) s.T(i).pos.data[a] = 1.0;
            s.Lock(i, Target(s.Pos(i)));
        }
        AlignSet set;
        set.Build(s.k->problem, s.cam->object);
        std::vector<Vec3> candidates;
        Xform34 base;
        PreAlignCandidates(set, tc.flags, candidates, base);
        EXPECT_EQ(int(candidates.size()), tc.count);
        if (tc.coincide) {
            Xform34 R;
            double sc = 0.0;
            Vec3 t;
            EXPECT_GT(PreAlignSearch(s.k->control, set, tc.flags, R, sc, t, nullptr), 1e20);
        }
        if (tc.locks == 2 && !tc.coincide) {
            EXPECT_NEAR(set.scaleEstimate, 2.0, 1e-12);
        }
    }
}

TEST(AlignToConstraints, MovesTheSolutionOntoItsLocksKeepingPeggedCoordinates) {
    for (int workers : {0, 4}) {
        Scene s(&Server(workers));
        for (int i = 0; i < 4; ++i) s.Lock(i, Target(s.Pos(i)));
        // Pegged and unlinked: exactly its own coordinates afterwards, not the transform's
        // rounded result (tracker 5 pegged on X only).
        s.Lock(4, Target(s.Pos(4)), 7);
        s.T(4).pegMask = 7;
        const Vec3 p5 = s.Pos(5);
        s.Lock(5, Target(p5), 1);
        s.T(5).pegMask = 1;
        ASSERT_EQ(s.k->AlignToConstraints(s.cam->object), 1);
        for (int i = 0; i < 4; ++i) {
            const Vec3 want = Target(Vec3{i == 1 ? 1.0 : 0.0, i == 2 ? 2.0 : 0.0, i == 3 ? 3.0 : 0.0});
            EXPECT_NEAR(s.Pos(i).x, want.x, 1e-6) << i;
            EXPECT_NEAR(s.Pos(i).y, want.y, 1e-6) << i;
            EXPECT_NEAR(s.Pos(i).z, want.z, 1e-6) << i;
        }
        EXPECT_EQ(s.Pos(4).x, 3.0);
        EXPECT_EQ(s.Pos(4).y, 1.0);
        EXPECT_EQ(s.Pos(4).z, 2.5);
        EXPECT_EQ(s.Pos(5).x, 1.0);
        EXPECT_NEAR(s.Pos(5).y, Target(p5).y, 1e-6);
        // The camera moves with its points: position as a point, rotation turned.
        EXPECT_NEAR(s.cam->Pc[2].data[0], Target(Vec3{3.0, -2.0, 10.0}).x, 1e-6);
        EXPECT_NEAR(s.cam->Pc[2].data[2], Target(Vec3{3.0, -2.0, 10.0}).z, 1e-6);
        EXPECT_LT(s.k->prealign_fom, 1e-6);
        ASSERT_FALSE(s.k->report.logLines.empty());
        EXPECT_EQ(s.k->report.logLines.back().rfind("Camera01: Pre-alignment error ", 0), 0u)
            << s.k->report.logLines.back();
    }
}

// One full lock, a heading and a floor: the grid search levels the floor through the locked
// origin with the world size kept, on the side the hint asks for; serial and worker searches
// agree.
TEST(AlignToConstraints, GridSearchLevelsAFloorThroughTheOrigin) {
    std::vector<std::vector<double>> results;
    for (int workers : {0, 8}) {
        Scene s(&Server(workers));
        // The floor points 0, 1, 2 tilted out of the X-Y plane.
        for (int i = 0; i < 3; ++i) s.T(i).pos.data[2] = 0.3 * s.T(i).pos.data[0] - 0.2 * s.T(i).pos.data[1];
        s.Lock(0, Vec3{0.5, 0.5, 0.0});
        s.Lock(1, Vec3{0, 0.5, 0}, 6);  // the heading: along X from the origin
        s.Lock(2, Vec3{0, 0, 0}, 4);
        s.T(3).polar = 4;  // above the floor
        AlignSet set;
        set.Build(s.k->problem, s.cam->object);
        ASSERT_EQ(set.missing, 1);
        ASSERT_EQ(s.k->AlignToConstraints(s.cam->object), 1);
        EXPECT_NEAR(s.Pos(0).x, 0.5, 1e-5);
        EXPECT_NEAR(s.Pos(0).y, 0.5, 1e-5);
        EXPECT_NEAR(s.Pos(1).y, 0.5, 1e-5);
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(s.Pos(i).z, 0.0, 1e-5) << i;
        EXPECT_GT(s.Pos(3).z, 0.0);
        // Size unchanged: the distance between floor points 0 and 1 is kept.
        const Vec3 d = Vec3::Sub(s.Pos(1), s.Pos(0));
        EXPECT_NEAR(d.Length(), std::sqrt(1.0 + 0.09), 1e-9);
        EXPECT_LT(s.k->prealign_fom, 1e-5);
        results.push_back(s.Snapshot());
    }
    for (size_t i = 0; i < results[0].size(); ++i) EXPECT_NEAR(results[0][i], results[1][i], 1e-12) << i;
}

TEST(AlignToConstraints, ConflictingPolarityHintsLeaveTheSolutionAlone) {
    Scene s;
    for (int i = 0; i < 3; ++i) s.Lock(i, s.Pos(i));
    // Tracker 5 sits at x = -1 and the locks keep it there, yet it asks for x >= 0.
    s.T(5).polar = 1;
    const std::vector<double> before = s.Snapshot();
    EXPECT_EQ(s.k->AlignToConstraints(s.cam->object), 0);
    EXPECT_EQ(s.Snapshot(), before);
    EXPECT_EQ(s.k->prealign_fom, 0.0);
    ASSERT_FALSE(s.k->report.logLines.empty());
    EXPECT_EQ(s.k->report.logLines.back(), "Camera01: *** Alignment failed, polarity hints probably conflict!");
}

TEST(AlignToConstraints, WithoutConstraintsOnlyAWorldSizeFarOffIsScaledBack) {
    for (double ratio : {1.15, 1.05}) {
        Scene s;
        s.k->problem.enable_constraints = 0;
        s.cam->original_wld_scale = 1.0;
        s.cam->wld_scale = ratio;
        const std::vector<double> before = s.Snapshot();
        EXPECT_EQ(s.k->AlignToConstraints(s.cam->object), 1);
        if (ratio == 1.05) {
            EXPECT_EQ(s.Snapshot(), before);
            continue;
        }
        EXPECT_NEAR(s.cam->wld_scale, 1.0, 1e-15);
        EXPECT_NEAR(s.Pos(3).z, 3.0 / 1.15, 1e-15);
        EXPECT_NEAR(s.cam->Pc[1].data[0], 2.0 / 1.15, 1e-15);
        for (int i = 0; i < 9; ++i) EXPECT_EQ(s.cam->Rc[1].data[i], before[6 * 3 + 12 + 3 + i]);
    }
}

TEST(AlignToConstraints, ATripodIsToldOnlyWhatItCanUse) {
    Scene s;
    s.cam->tripod = 1;
    s.cam->original_wld_scale = 1.0;
    s.cam->wld_scale = 2.0;
    const double x = s.cam->Pc[1].data[0];
    EXPECT_EQ(s.k->AlignToConstraints(s.cam->object), 1);
    // No position message for a tripod; the coordinate analysis counts its size as set.
    EXPECT_EQ(s.k->report.logLines,
              std::vector<std::string>{
                  "Camera01: Please set up orientation constraints. Camera orientation used temporarily."});
    // Positions only scaled, never moved.
    EXPECT_EQ(s.cam->Pc[1].data[0], x * 0.5);
}

TEST(AlignToConstraints, ATrailingEyeIsAlignedThroughItsLeader) {
    Scene s;
    CrankLens& lens = AddLens(*s.k, 3, LensMode::Known);
    CrankObj& eye = AddObject(*s.k, lens);
    AddTracker(eye, 0, 2).pos.data[0] = 4.0;
    s.cam->lens->sterDominance = 0;  // the first eye leads
    s.cam->stereo = 1;
    s.cam->otherEye = eye.object;
    eye.stereo = 2;
    eye.otherEye = s.cam->object;
    s.k->problem.enable_constraints = 0;
    s.cam->original_wld_scale = 1.0;
    s.cam->wld_scale = 1.25;
    eye.Pc[2].data[0] = 2.0;
    EXPECT_EQ(s.k->AlignToConstraints(eye.object), 1);
    EXPECT_NEAR(s.cam->wld_scale, 1.0, 1e-15);
    EXPECT_NEAR(s.cam->Pc[2].data[0], 3.0 / 1.25, 1e-15);
    EXPECT_NEAR(eye.Pc[2].data[0], 2.0 / 1.25, 1e-15);
    EXPECT_NEAR(eye.trackers[0]->pos.data[0], 4.0 / 1.25, 1e-15);
}

}  // namespace
