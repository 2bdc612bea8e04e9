/*
 * Checks how 3D points become image coordinates, from the interface defaults through Map3DUV to
 * ProjectSolved. The fixture gives the tests a camera and its shot. Map3DUV is driven directly,
 * Setup first and then Project, while ProjectSolved starts from a tracker stored in the scene.
 * BareMap supplies trivial overrides so that the defaults inherited from Map3D can be read.
 */
#include "shot/views/map3d.h"

#include <gtest/gtest.h>

#include <cmath>

#include "scene/tables.h"
#include "shot/sources/shotframes.h"
#include "tests/support/shotfixture.h"

namespace {

struct Map3DTest : ShotTest {
    void SetUp() override {
        ShotTest::SetUp();
        scene->CreateCamera(camera);
        shot = scene->GetShot(camera);
        // A fatal failure here ends SetUp and keeps the test body from running with a negative
        // shot index.
        ASSERT_GE(shot, 0);
        scene->SetXformAt(camera, 0, Xform34(), 1, 0, 0);
    }
    int camera = -1;
    int shot = -1;
};

// A map that overrides nothing beyond what it must.
struct BareMap : Map3D {
    void SetView(const Xform34&, int, int&) override {}
    int ProjectPoint(const Vec3&, int*, int*) override { return 0; }
    int ProjectDirection(const Vec3&, int*) override { return 0; }
    Vec3 WorldToCamera(const Vec3& p) override { return p; }
    Vec3 WorldDirToCamera(const Vec3& d) override { return d; }
    int ProjectCameraPoint(const Vec3&, int*) override { return 0; }
    int IsValid() override { return 1; }
    int Is360() override { return 0; }
};

TEST_F(Map3DTest, InterfaceDefaults) {
    BareMap map;
    // Starts away from -1, so the check below proves that Camera writes its argument as well as
    // returning -1.
    int object = 5;
    EXPECT_EQ(map.Camera(object), -1);
    EXPECT_EQ(object, -1);
    EXPECT_EQ(map.ScaleX(), 1.0);
    EXPECT_EQ(map.ScaleY(), 1.0);
    EXPECT_EQ(map.NearClip(), 1.0);
    EXPECT_EQ(map.OffsetX(), 0.0);
    EXPECT_EQ(map.ImageWidth() + map.ImageHeight() + map.ViewWidth() + map.ViewHeight(), 0);
}

TEST_F(Map3DTest, EquirectangularCases) {
    // With this value at 1 the map reports Is360 after Setup; the perspective test leaves it alone
    // and gets 0.
    scene->SetI(1, tables::kShots, shot, 118);
    Map3DUV map(scene.get());
    int cam = camera;
    map.Setup(Xform34(), 0, cam);
    ASSERT_EQ(map.Is360(), 1);
    const struct {
        Vec3 point;
        double u, v;
    } cases[] = {
        {{0, 0, -1}, 0.0, 0.0}, {{0, 0, 1}, 1.0, 0.0},  {{1, 0, 0}, 0.5, 0.0},
        {{0, 1, 0}, 1.0, -1.0}, {{0, -2, 0}, 1.0, 1.0},  // at the poles -z is -0: longitude pi
    };
    // u is the longitude from -z divided by pi, so +x, a quarter turn away, gives 0.5. v runs from
    // -1 at +y to 1 at -y, and the point at -2 shows that distance does not matter.
    for (const auto& c : cases) {
        double uv[2];
        EXPECT_EQ(map.Project(c.point, uv), 1);
        EXPECT_NEAR(uv[0], c.u, 1e-15) << c.point.x << " " << c.point.y << " " << c.point.z;
        EXPECT_NEAR(uv[1], c.v, 1e-15) << c.point.x << " " << c.point.y << " " << c.point.z;
    }
    int w, h;
    GetImageSize(*scene, shot, w, h);
    EXPECT_EQ(map.ImageWidth(), w);
    EXPECT_EQ(map.ImageHeight(), h);
}

TEST_F(Map3DTest, PixelSlotsAreNeverVisibleAndThePerspectiveCentreIsZero) {
    Map3DUV map(scene.get());
    int cam = camera;
    map.Setup(Xform34(), 0, cam);
    EXPECT_EQ(map.Is360(), 0);
    // Nonzero start values make the zeros below prove a write.
    int pixel[2] = {7, 7};
    int inFront = 0;
    EXPECT_EQ(map.ProjectPoint({0, 0, -5}, pixel, &inFront), 0);
    EXPECT_EQ(pixel[0], 0);
    EXPECT_EQ(pixel[1], 0);
    EXPECT_EQ(inFront, 1);
    // Made nonzero again, so the later zero has to come from the two direction and camera-point
    // calls.
    pixel[0] = 3;
    EXPECT_EQ(map.ProjectDirection({0, 0, -1}, pixel), 0);
    EXPECT_EQ(map.ProjectCameraPoint({0, 0, -1}, pixel), 0);
    EXPECT_EQ(pixel[0], 0);
    EXPECT_EQ(map.IsValid(), 1);

    double uv[2];
    EXPECT_EQ(map.Project({0, 0, -5}, uv), 1);
    EXPECT_NEAR(uv[0], 0.0, 1e-12);
    EXPECT_NEAR(uv[1], 0.0, 1e-12);
    EXPECT_EQ(map.Project({0, 0, 5}, uv), 0);  // behind the camera
    // Set up twice: one lens record, the same answers.
    map.Setup(Xform34(), 0, cam);
    EXPECT_EQ(map.Project({0, 0, -5}, uv), 1);
}

// A camera at the origin looking down -z with its seed field of view of a quarter turn over two.
TEST_F(Map3DTest, SolvedTrackersProjectThroughTheirCamera) {
    // The point (1, 0, -5) has slope 1/5, and dividing by the tangent of half the pi/4 field of
    // view, about 0.4142, gives about 0.4828.
    const double u = 1.0 / (5.0 * std::tan(0.7853981633974483 / 2));
    const struct {
        Vec3 solved;
        int status;
        bool visible;
        double u;
    } cases[] = {
        {{0, 0, -5}, 1, true, 0.0},
        {{1, 0, -5}, 1, true, u},
        {{0, 0, 5}, 1, false, 0.0},   // behind the camera
        {{1, 0, -5}, 0, false, 0.0},  // not solved
    };
    for (const auto& c : cases) {
        // Each case gets its own tracker, so no solution carries over from the case before.
        int t = -1;
        scene->Create(t, camera);
        scene->SetSolution(t, c.solved, c.status);
        double uv[2] = {9, 9};
        EXPECT_EQ(ProjectSolved(*scene, t, 0, uv), c.visible) << t;
        // For hidden trackers just the return value is checked, not what uv holds.
        if (c.visible) {
            EXPECT_NEAR(uv[0], c.u, 1e-12) << t;
            EXPECT_NEAR(uv[1], 0.0, 1e-12) << t;
        }
    }
}

}  // namespace
