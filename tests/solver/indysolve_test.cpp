// Individually solved trackers: two witness cameras triangulate a moving point, in step or with
// the second camera's time offset searched within its bound; frames one camera lost filled in;
// the reference chosen when no clock is fixed; lone trackers dropped; and a camera's pose just
// before its first frame.
#include "solver/indysolve.h"

#include <gtest/gtest.h>

#include <cmath>
#include <utility>

#include "phases/passthruphase.h"
#include "scene/tables.h"
#include "tests/support/objectscene.h"

namespace {

constexpr int kFrames = 80;
constexpr double kRate = 24.0, kFov = 1.0;

// Where the point is at time t (seconds).
Vec3 Truth(double t) {
    const double f = t * kRate;
    return {-1.0 + 0.025 * f, 0.5 - 0.0125 * f, 0.2 + 0.0075 * f};
}

struct IndySolveTest : objectscene::ObjectSceneTest {
    struct Witness {
        int cam = -1, obj = -1, shot = -1;
        Xform34 pose;
    };
    Witness Camera(const Xform34& pose, double trueOffset, int sync, double storedOffset) {
        Witness w;
        w.cam = NewCamera();
        w.shot = scene.Objects().GetShot(w.cam);
        w.pose = pose;
        scene.SuspendUndo();
        scene.SetEndFrame(w.shot, kFrames - 1);
        scene.Shots().SetFrameRate(w.shot, kRate);
        scene.Shots().SetAttr16(w.shot, storedOffset);
        scene.SetI(sync, tables::kShots, w.shot, 17);
        for (int f = 0; f < kFrames; ++f) {
            scene.SetXformAt(w.cam, f, pose, 2, 63, -1);
            scene.SetFovAt(w.cam, f, kFov, 2);
        }
        scene.ResumeUndo();
        scene.activeObject = w.cam;
        w.obj = NewObject();
        scene.SetSolveMode(w.obj, SolveMode::IndividualMocap);
        offsets.push_back(trueOffset);
        return w;
    }
    // A tracker of the witness's object seeing the point at its clock (true offset).
    // Frames first to last of lost are not tracked.
    int Track(const Witness& w, double trueOffset, int lockTo = -1, std::pair<int, int> lost = {-1, -2}) {
        int t = -1;
        scene.Trackers().Create(t, w.obj);
        scene.SetEnabledFrom(t, 0, 1);
        const double F = 1.0 / std::tan(kFov / 2), aspect = scene.Shots().GetAspect(w.shot);
        const Xform34 inv = w.pose.Inverse();
        for (int f = 0; f < kFrames; ++f) {
            if (f >= lost.first && f <= lost.second) continue;
            const Vec3 c = inv.MapPoint(Truth(f / kRate + trueOffset));
            const double xy[2] = {F * c.x / -c.z, F * aspect * c.y / c.z};
            scene.SetTrackAtFrame(t, f, 4, xy, 1.0, 1);
        }
        if (lockTo >= 0) scene.SetLockTarget(t, lockTo);
        return t;
    }
    static Xform34 Above() {
        Xform34 p;
        p.T[2] = 10.0;
        return p;
    }
    static Xform34 Side() {  // at +x, looking along -x
        Xform34 p;
        p.SetRow(0, 0.0, 1.0, 0.0).SetRow(1, 0.0, 0.0, 1.0).SetRow(2, 1.0, 0.0, 0.0).SetRow(3, 10.0, 0.0, 0.0);
        return p;
    }
    std::vector<double> offsets;
};

TEST_F(IndySolveTest, CamerasInStepTriangulateEveryFrame) {
    const Witness a = Camera(Above(), 0.0, 0, 0.0), b = Camera(Side(), 0.0, 0, 0.0);
    const int ta = Track(a, 0.0), tb = Track(b, 0.0, ta);
    // Locked within its own object: a group of its own, dropped.
    const int lone = Track(b, 0.0, tb);
    PassThruPhase phase(&scene);
    IndySolve s(phase);
    s.Build();
    ASSERT_EQ(s.cameras.size(), 2u);
    const double rms = s.Solve();
    EXPECT_NEAR(rms, 0.0, 1e-3);
    ASSERT_EQ(s.groups.size(), 1u);
    ASSERT_EQ(s.droppedKeys.size(), 1u);
    EXPECT_EQ(s.droppedKeys[0], lone);
    for (int t : {ta, tb})
        for (int f = 0; f < kFrames; ++f) {
            Vec3 p;
            EXPECT_EQ(phase.GetIndivPos(t, f, p), 2) << f;
            const Vec3 want = Truth(f / kRate);
            EXPECT_NEAR((p - want).Length(), 0.0, 1e-4) << f;
        }
    Vec3 none;
    EXPECT_NE(phase.GetIndivPos(lone, 3, none), 2);
    s.Destroy();
}

TEST_F(IndySolveTest, FramesOneCameraLostAreFilledBetweenTheTriangulatedOnes) {
    const Witness a = Camera(Above(), 0.0, 0, 0.0), b = Camera(Side(), 0.0, 0, 0.0);
    const int ta = Track(a, 0.0), tb = Track(b, 0.0, ta, {30, 33});
    PassThruPhase phase(&scene);
    IndySolve s(phase);
    s.Build();
    EXPECT_NEAR(s.Solve(), 0.0, 1e-3);
    // Both members lack a second ray there; the point moves on a line, and so does the spline.
    for (int t : {ta, tb})
        for (int f = 28; f <= 35; ++f) {
            Vec3 p;
            EXPECT_EQ(phase.GetIndivPos(t, f, p), f >= 30 && f <= 33 ? 1 : 2) << f;
            EXPECT_NEAR((p - Truth(f / kRate)).Length(), 0.0, 1e-4) << f;
        }
    s.Destroy();
}

TEST_F(IndySolveTest, SyncModeOneFindsTheOffsetAroundZero) {
    const double trueOffset = 0.6 / kRate;
    const Witness a = Camera(Above(), 0.0, 0, 0.0), b = Camera(Side(), trueOffset, 1, 10.0);
    const int ta = Track(a, 0.0);
    Track(b, trueOffset, ta);
    PassThruPhase phase(&scene);
    IndySolve s(phase);
    s.Build();
    const double rms = s.Solve();
    EXPECT_LT(rms, 0.1);  // 0.69 at the stored clock; the first frame keeps some
    const double found = scene.Shots().GetAttr16(b.shot);
    EXPECT_NEAR(found * kRate, 0.6, 0.02);
    EXPECT_LE(std::fabs(found), 2.25 / kRate);
}

TEST_F(IndySolveTest, TheOffsetSearchStopsTwoAndAQuarterFramesFromZero) {
    // The true offset lies beyond the bound: the best the search may give is the bound itself.
    const double trueOffset = 3.5 / kRate;
    const Witness a = Camera(Above(), 0.0, 0, 0.0), b = Camera(Side(), trueOffset, 1, 0.0);
    Track(b, trueOffset, Track(a, 0.0));
    PassThruPhase phase(&scene);
    IndySolve s(phase);
    s.Build();
    EXPECT_GT(s.Solve(), 0.1);
    EXPECT_NEAR(scene.Shots().GetAttr16(b.shot) * kRate, 2.25, 0.01);
    s.Destroy();
}

TEST_F(IndySolveTest, WithoutAFixedClockTheFirstCameraIsTheReference) {
    const Witness a = Camera(Above(), 0.0, 1, 0.3), b = Camera(Side(), 0.0, 1, 0.0);
    const int ta = Track(a, 0.0);
    Track(b, 0.0, ta);
    PassThruPhase phase(&scene);
    IndySolve s(phase);
    s.Build();
    EXPECT_GE(s.Solve(), 0.0);
    EXPECT_EQ(s.cameras[0]->camera, a.cam);
    EXPECT_EQ(scene.Shots().GetAttr16(a.shot), 0.0);
    EXPECT_NEAR(scene.Shots().GetAttr16(b.shot) * kRate, 0.0, 0.02);
}

TEST(IndyCameraClock, JustBeforeTheFirstFrameUsesFrameZero) {
    IndyCamera ref, c;
    ref.rate = c.rate = kRate;
    c.offset = 0.01;  // another clock
    c.frames = 3;
    for (int f = 0; f < 3; ++f) {
        Xform34 p;
        p.T[0] = f;
        c.poses.push_back(p);
        c.fovs.push_back(kFov);
        c.extras.push_back(0.0);
    }
    c.reference = &ref;
    struct Case {
        double frame;  // in c's clock
        bool valid;
        double x;
    };
    for (const Case& k : {Case{-0.5, true, 0.0}, Case{-1.5, false, 0.0}, Case{0.25, true, 0.25}, Case{2.5, true, 2.0},
                          Case{3.0, false, 0.0}}) {
        c.PoseAtTime(k.frame / kRate + c.offset);
        EXPECT_EQ(c.valid, k.valid) << k.frame;
        if (k.valid) {
            EXPECT_NEAR(c.pose.T[0], k.x, 1e-12) << k.frame;
        }
    }
}

}  // namespace
