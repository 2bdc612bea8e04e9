// Lights: names, rays, packed colours, positions with and without the solver, orientation.
#include <gtest/gtest.h>

#include <string>

#include "scene/tables.h"
#include "tests/support/objectscene.h"

namespace {

using objectscene::ObjectSceneTest;

// Stands in for a real solver: it gives the same position (7, 8, 9) for whatever light it is asked
// about, so a test can tell its answer from a stored position. lastFrame starts at 99, a frame no
// test here asks for, so a match on it proves a call was made.
struct CountingSolver : LightSolver {
    int calls = 0;
    int lastFrame = 99;
    bool SolveLightPosition(QuaScene&, int, int frame, Vec3& out) override {
        ++calls;
        lastFrame = frame;
        out = {7, 8, 9};
        return true;
    }
};

TEST_F(ObjectSceneTest, LightNamesAreCaseSensitiveAndNewLightsHaveNoRays) {
    const int a = scene.CreateLight(), b = scene.CreateLight();
    scene.SetLightName(b, "light02");
    // The name "light02" differs from "Light02" in case alone, so it does not count as taken and
    // the new light can still have "Light02".
    const int c = scene.CreateLight();
    StrBuf name;
    scene.GetLightName(name, c);
    EXPECT_STREQ(name.CStr(), "Light02");
    EXPECT_EQ(scene.GetTrackerPairCount(a), 0);
    EXPECT_EQ(scene.AddRay(a), 0);
    EXPECT_EQ(scene.GetPairTrackerA(a, 0), -1);
    EXPECT_EQ(scene.GetPairTrackerB(a, 0), -1);
    EXPECT_EQ(scene.GetRayDistance(a, 0), 0.0);
    // AddRay returns the index of the new ray, here 1. Deleting ray 0 then moves that ray down to
    // index 0, so indexes held across a delete go stale.
    scene.SetPairTrackerB(a, scene.AddRay(a), 5);
    scene.DeleteRay(a, 0);
    EXPECT_EQ(scene.GetTrackerPairCount(a), 1);
    EXPECT_EQ(scene.GetPairTrackerB(a, 0), 5);
    EXPECT_EQ(scene.GetLightColor(a), 0xFFFFFF);
    EXPECT_EQ(scene.Lights().GetShown(a), 1);
    EXPECT_NE(scene.GetLightId(a), scene.GetLightId(b));
}

TEST_F(ObjectSceneTest, LightColoursPackWithoutClamping) {
    const int l = scene.CreateLight();
    EXPECT_EQ(scene.HasColorKeys(l), 0);
    scene.SetColorKey(l, 3, {1.0, 0.5, 0.0});
    EXPECT_EQ(scene.HasColorKeys(l), 1);
    // Red sits in the low byte: 1.0 gives 0xFF, 0.5 gives 127.5 rounded up to 0x80, and 0.0 leaves
    // the third byte empty.
    EXPECT_EQ(scene.GetPackedColorAt(l, 3), 0x0080FF);
    scene.SetColorKey(l, 3, {2.0, -1.0, 0.25});
    // 2.0 scales to 510, which is 0x1FE, and its low byte 0xFE is what shows; clamping would have
    // given 0xFF.
    EXPECT_EQ(scene.GetPackedColorAt(l, 3) & 0xFF, 0xFE);
    EXPECT_EQ((scene.GetPackedColorAt(l, 3) >> 8) & 0xFF, 0);
    scene.SetPackedColorKey(l, 3, 0x336699);
    EXPECT_EQ(scene.GetPackedColorAt(l, 3), 0x336699);
    scene.ClearColorKeys(l);
    EXPECT_EQ(scene.HasColorKeys(l), 0);
}

TEST_F(ObjectSceneTest, LightPositionsAndOrientation) {
    const int l = scene.CreateLight();
    scene.SetPosition(l, {0, 0, 5});
    scene.SetI(1, tables::kLights, l, 1);
    Xform34 x;
    scene.GetLightXform(l, 0, x);
    EXPECT_TRUE(x.RotationOnly().Equal(Xform34{}));
    EXPECT_EQ(x.T[2], 5.0);

    scene.SetPosition(l, {3, 0, 0});
    scene.GetLightXform(l, 0, x);
    // Row 2 is the unit direction from the origin to the light, (3, 0, 0) scaled to length 1. That
    // is also why a light on the z axis had no rotation above.
    const Vec3 d = x.GetRow(2);
    EXPECT_NEAR(d.x, 1.0, 1e-15);
    // Row 0 cross row 1 must give row 2 again, which shows the axes are right-handed and not
    // mirrored.
    EXPECT_NEAR(Vec3::Cross(x.GetRow(0), x.GetRow(1)).x, 1.0, 1e-15);

    CountingSolver solver;
    scene.lightSolver = &solver;
    scene.SetI(2, tables::kLights, l, 6);
    EXPECT_EQ(scene.GetPosition(l, 4).x, 3.0);
    EXPECT_EQ(solver.calls, 0);
    // With 1 in attribute 6 the solver is asked for frame -1 although the caller wants frame 4;
    // after ResetPositionMode it receives the caller's frame.
    scene.SetI(1, tables::kLights, l, 6);
    EXPECT_EQ(scene.GetPosition(l, 4).x, 7.0);
    EXPECT_EQ(solver.lastFrame, -1);
    scene.ResetPositionMode(l);
    scene.GetPosition(l, 4);
    EXPECT_EQ(solver.lastFrame, 4);
    // Without a solver the stored position is used again. The solver is a local, so the scene must
    // not keep the pointer past this test.
    scene.lightSolver = nullptr;
    EXPECT_EQ(scene.GetPosition(l, 4).x, 3.0);
}

TEST_F(ObjectSceneTest, LightShotByIdAndRectangleUnion) {
    const int cam = NewCamera();
    const int shot = scene.Objects().GetShot(cam);
    const int l = scene.CreateLight();
    int s = 5;
    scene.SetLightShot(l, shot);
    scene.GetLightShot(l, s);
    EXPECT_EQ(s, shot);
    scene.SetLightShot(l, -1);
    scene.GetLightShot(l, s);
    EXPECT_EQ(s, -1);
    IntRect r{0, 0, 10, 10};
    // Union grows r in place to cover -5 to 10 in x and 0 to 20 in y.
    EXPECT_EQ(r.Union({-5, 2, 8, 20}), 20);
    EXPECT_EQ(r.x0, -5);
    EXPECT_EQ(r.x1, 10);
}

TEST_F(ObjectSceneTest, ALightWithoutItsPositionStandsAtTheOrigin) {
    const int l = scene.CreateLight();
    scene.SetI(7, tables::kLights, l, 2);  // a damaged file: no vector where the position belongs
    const Vec3 p = scene.GetStoredPosition(l);
    EXPECT_EQ(p.x, 0.0);
    EXPECT_EQ(p.y, 0.0);
    EXPECT_EQ(p.z, 0.0);
}

}  // namespace
