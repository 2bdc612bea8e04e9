// Lights placed from solved trackers: lines that meet at the light, the plane a second frame
// makes of a line, distances along a pair, a directional light from a far tracker, and the
// locked-light step of a solve with its log lines.
#include "solver/lightsolve.h"

#include <gtest/gtest.h>

#include <cmath>

#include "mesh/meshaccess.h"
#include "phases/passthruphase.h"
#include "scene/lightaccess.h"
#include "scene/tables.h"
#include "solver/cranker.h"
#include "tests/support/objectscene.h"

namespace {

constexpr int kLightType = 1, kPositionMode = 6;

struct LightSolveTest : objectscene::ObjectSceneTest {
    void SetUp() override {
        ObjectSceneTest::SetUp();
        cam = NewCamera();
        scene.SuspendUndo();
        scene.SetEndFrame(scene.Objects().GetShot(cam), 2);
        light = scene.CreateLight();
        scene.ResumeUndo();
        scene.activeObject = cam;
    }
    int Tracker(const Vec3& p, int status = 1) {
        int t = -1;
        scene.Trackers().Create(t, cam);
        scene.SetSolution(t, p, status);
        return t;
    }
    int Ray(int a, int b, double distance = 0.0) {
        const int i = scene.AddRay(light);
        scene.SetPairTrackerA(light, i, a);
        scene.SetPairTrackerB(light, i, b);
        if (distance != 0.0) scene.SetRayDistance(light, i, distance);
        return i;
    }
    int cam = -1, light = -1;
    const Vec3 L{1.0, 4.0, -2.0};  // where the light is
};

void ExpectNear(const Vec3& a, const Vec3& b, double tol) {
    EXPECT_NEAR(a.x, b.x, tol);
    EXPECT_NEAR(a.y, b.y, tol);
    EXPECT_NEAR(a.z, b.z, tol);
}

TEST_F(LightSolveTest, TwoLinesMeetAtThePointLight) {
    Vec3 out{7, 7, 7};
    // One line towards the light: two rows, not enough.
    Ray(Tracker(L + Vec3{1.0, 0.5, 0.25}), Tracker(L + Vec3{3.0, 1.5, 0.75}));
    EXPECT_FALSE(SolveLightPosition(scene, light, 0, out));
    EXPECT_EQ(out.x, 7.0);
    // Over the three frames the one pair makes a line, then a plane (one row): three rows.
    EXPECT_TRUE(SolveLightPosition(scene, light, -1, out));
    // A second, independent line pins the point.
    Ray(Tracker(L + Vec3{0.0, -2.0, 1.0}), Tracker(L + Vec3{0.0, -1.0, 0.5}));
    ASSERT_TRUE(SolveLightPosition(scene, light, 0, out));
    ExpectNear(out, L, 1e-9);
}

TEST_F(LightSolveTest, ADistanceAlongThePairAddsARow) {
    const Vec3 near = L + Vec3{0.0, 0.0, 2.0}, far = L + Vec3{0.0, 0.0, 5.0};
    // The light lies 2 from the near tracker, on the side away from the far one.
    Ray(Tracker(far), Tracker(near), -2.0);
    Vec3 out;
    ASSERT_TRUE(SolveLightPosition(scene, light, 0, out));
    ExpectNear(out, L, 1e-9);
}

TEST_F(LightSolveTest, ADirectionalLightPointsAlongItsFarTracker) {
    scene.SetI(1, tables::kLights, light, kLightType);
    scene.SetWorldSize(cam, 20.0);
    const int t = Tracker(Vec3{0.0, 0.6, 0.8});
    scene.SetSolvedFar(t, 1);
    Ray(t, -1);
    Vec3 out;
    ASSERT_TRUE(SolveLightPosition(scene, light, 0, out));
    ExpectNear(out, Vec3{0.0, 12.0, 16.0}, 1e-9);
    // An unsolved far tracker gives no cue.
    scene.SetSolution(t, Vec3{0.0, 0.6, 0.8}, 0);
    EXPECT_FALSE(SolveLightPosition(scene, light, 0, out));
}

TEST_F(LightSolveTest, HighlightsOnAMirrorReflectTowardsTheLight) {
    // A floor at y = 0; the camera looks along -z from two places; the tracker follows the
    // light's reflection, which the test finds through the mirrored light.
    MeshAccess meshes(scene);
    scene.SuspendUndo();
    const int m = meshes.Create();
    const Vec3 corners[] = {{-50, 0, -50}, {50, 0, -50}, {50, 0, 50}, {-50, 0, 50}};
    for (int i = 0; i < 4; ++i) meshes.SetVertex(m, i, corners[i]);
    MeshFaceRec a, b;
    a.flags = b.flags = 7;
    a.v[0] = 0, a.v[1] = 2, a.v[2] = 1;
    b.v[0] = 0, b.v[1] = 3, b.v[2] = 2;
    meshes.SetFace(m, 0, a);
    meshes.SetFace(m, 1, b);
    meshes.UpdateBounds(m);
    scene.ResumeUndo();
    const double fov = 1.0, F = 1.0 / std::tan(fov / 2);
    const double aspect = scene.Shots().GetAspect(scene.Objects().GetShot(cam));
    int t = -1;
    scene.Trackers().Create(t, cam);
    scene.SetEnabledFrom(t, 0, 1);
    const Vec3 mirrored{L.x, -L.y, L.z};
    for (int f = 0; f < 2; ++f) {
        Xform34 pose;
        pose.T[0] = 3.0 * f, pose.T[1] = 5.0, pose.T[2] = 10.0;
        scene.SetXformAt(cam, f, pose, 2, 63, -1);
        scene.SetFovAt(cam, f, fov, 2);
        const Vec3 C{pose.T[0], pose.T[1], pose.T[2]};
        const Vec3 H = C + (mirrored - C) * (C.y / (C.y - mirrored.y));
        const Vec3 d = H - C;
        const double xy[2] = {F * d.x / -d.z, F * aspect * d.y / d.z};
        scene.SetTrackAtFrame(t, f, 4, xy, 1.0, 1);
    }
    Ray(t, t);
    Vec3 out;
    EXPECT_FALSE(SolveLightPosition(scene, light, 0, out));  // one line
    ASSERT_TRUE(SolveLightPosition(scene, light, -1, out));  // frame 2 has no pose
    ExpectNear(out, L, 1e-6);
}

TEST_F(LightSolveTest, LockedLightsAreStoredByTheSolveStep) {
    Ray(Tracker(L + Vec3{1.0, 0.5, 0.25}), Tracker(L + Vec3{3.0, 1.5, 0.75}));
    Ray(Tracker(L + Vec3{0.0, -2.0, 1.0}), Tracker(L + Vec3{0.0, -1.0, 0.5}));
    scene.SetI(2, tables::kLights, light, kPositionMode);
    PassThruPhase phase(&scene);
    std::atomic<int32_t> stop{0};
    Cranker c(nullptr, &stop);
    c.phase = &phase;
    SolveLockedLights(c.phase, c.options, c.control, c.report);
    EXPECT_EQ(c.report.logLines, (std::vector<std::string>{"Updating 1 locked lights."}));
    ExpectNear(scene.GetStoredPosition(light), L, 1e-9);
    // The scene's position query answers through the installed solver, unless locked.
    scene.lightSolver = &TheLightSolver();
    scene.SetI(0, tables::kLights, light, kPositionMode);
    scene.SetPosition(light, Vec3{});
    ExpectNear(scene.GetPosition(light, 1), L, 1e-9);
    scene.lightSolver = nullptr;
}

}  // namespace
