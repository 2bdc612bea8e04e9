// The camera view's maps and the shot-pixel map: the centre, points behind the camera, the
// depth term, 360-degree shots and repeated set-ups.

#include "ui/viewmaps.h"

#include <gtest/gtest.h>

#include "platform/dialogwindow.h"
#include "scene/shotseams.h"
#include "scene/tables.h"
#include "tests/support/objectscene.h"
#include "ui/camview.h"

namespace {

// Checks the projections against centres worked out by hand, with an image size that each test can
// set. The fixture installs SizedShots as the shot seams, makes a camera with an identity
// transform the active object, and builds a CamView on a 1000 x 1000 window. A test adjusts the
// shot, the camera or the view first, then calls SetView or Setup on a map and projects through
// it. The camera looks down negative z, so points ahead of it have z below zero.
struct SizedShots : ShotSeams {
    int width = 1920, height = 1080;
    void ImageSize(QuaScene&, int, int& w, int& h) override {
        w = width;
        h = height;
    }
};

struct ViewMapsTest : objectscene::ObjectSceneTest {
    void SetUp() override {
        ObjectSceneTest::SetUp();
        // The seams point at a member of this fixture, so TearDown has to take them out before the
        // fixture is gone.
        SetShotSeams(&shots);
        cam = NewCamera();
        scene.activeObject = cam;
        shot = scene.GetShot(cam);
        // Matches the default size in SizedShots; the 360-degree test changes size and aspect
        // together.
        scene.SetAspect(shot, 1920.0 / 1080.0);
        scene.SetXformAt(cam, 0, Xform34(), 1, 0, 0);
        WindowClass c;
        c.name = "CamVu";
        c.proc = [](Window& w, unsigned m, uintptr_t wp, intptr_t lp) { return DefWindowProcA(w, m, wp, lp); };
        RegisterClassA(c);
        window = CreateWindowExA(0, "CamVu", "", 0, 0, 0, 1000, 1000, nullptr, 0, 0, 0);
        view = std::make_unique<CamView>(window, scene, 0);
    }
    void TearDown() override {
        // The view was built on the window and the scene, so it goes before either of them.
        view.reset();
        DestroyWindow(window);
        SetShotSeams(nullptr);
        ObjectSceneTest::TearDown();
    }
    SizedShots shots;
    int cam = -1, shot = -1;
    Window* window = nullptr;
    std::unique_ptr<CamView> view;
};

TEST_F(ViewMapsTest, TheAxisMapsToTheCentreAndPointsBehindAreNotVisible) {
    view->UpdateScales();
    Map3DCamView map(view.get());
    int camera = -1;
    // camera goes in as -1 and comes back as cam, which SetUp made the active object.
    map.SetView(Xform34(), kCurrentFrame, camera);
    EXPECT_EQ(camera, cam);
    EXPECT_TRUE(map.LensIsIdentity());
    // The 9s cannot pass for a result, so zeros afterwards show that the map wrote them.
    double n[2] = {9, 9};
    EXPECT_EQ(map.ProjectNormalized({0, 0, -5}, n), 1);
    EXPECT_NEAR(n[0], 0, 1e-12);
    EXPECT_NEAR(n[1], 0, 1e-12);
    int pixel[2] = {0, 0}, inFront = 0;
    EXPECT_EQ(map.ProjectPoint({0, 0, -5}, pixel, &inFront), 1);
    EXPECT_EQ(inFront, 1);
    // The centre of the visible image: 1920 x 1080 at scale 1000/1920, pan 0.
    EXPECT_EQ(pixel[0], 500);
    EXPECT_EQ(pixel[1], 281);
    pixel[0] = pixel[1] = -7;
    // A caller has to test the return value: the pixel is overwritten for a point behind the
    // camera too, so it cannot serve as the sign of failure.
    EXPECT_EQ(map.ProjectPoint({1, 0, 5}, pixel, &inFront), 0);
    EXPECT_EQ(inFront, 0);
    EXPECT_NE(pixel[0], -7);  // written all the same
    EXPECT_EQ(map.ProjectDirection({0, 0, -1}, pixel), 1);
    EXPECT_EQ(pixel[0], 500);
    EXPECT_EQ(map.ProjectDirection({0, 0, 1}, pixel), 0);
    EXPECT_EQ(map.ProjectCameraPoint({0, 0, -2}, pixel), 1);
    EXPECT_EQ(pixel[1], 281);
    EXPECT_EQ(map.ScaleX(), view->scaleX);
    EXPECT_EQ(map.OffsetY(), view->panY);
    EXPECT_EQ(map.ImageWidth(), 1920);
    EXPECT_EQ(map.NearClip(), view->GetNearClip());
    int object = -1;
    EXPECT_EQ(map.Camera(object), cam);
    // A second set-up replaces the one lens record.
    map.SetView(Xform34(), 0, camera);
    EXPECT_NE(map.lens, nullptr);
    EXPECT_EQ(map.ProjectPoint({0, 0, -5}, pixel, nullptr), 1);
    EXPECT_EQ(pixel[0], 500);
}

TEST_F(ViewMapsTest, ADepthTermOfMinusTheDepthGivesTheOriginNotVisible) {
    // Keyed at frame 0, the frame SetView gets below. The value is chosen to cancel the depth of
    // the projected point, and the map must then answer 0, 0 rather than divide by zero.
    scene.SetAttr268Key(cam, 0, 0.5);
    Map3DCamView map(view.get());
    int camera = cam;
    map.SetView(Xform34(), 0, camera);
    ASSERT_EQ(map.depthTerm, 0.5);
    double n[2] = {9, 9};
    // Camera-space z 0.5 projects to depth -0.5: w = 0.
    EXPECT_EQ(map.ProjectNormalized({0.3, 0.2, 0.5}, n), 0);
    EXPECT_EQ(n[0], 0);
    EXPECT_EQ(n[1], 0);
    // The shot map keeps the term to itself.
    Map3DShotView shotMap(&scene, cam, 1.0);
    shotMap.SetView(Xform34(), 0, camera);
    EXPECT_EQ(shotMap.OwnDepthTerm(), 0.5);
    EXPECT_EQ(shotMap.depthTerm, 0);
}

TEST_F(ViewMapsTest, AThreeSixtyShotMapsTheAxisToTheImageCentre) {
    shots.width = 4096;
    shots.height = 2048;
    scene.SetAspect(shot, 2.0);
    scene.SetI(1, tables::kShots, shot, shotattr::kVRFlags);
    view->UpdateScales();
    // Set after UpdateScales, which would replace them. At scale 1 without pan, the expected
    // window pixels follow directly from the image size.
    view->scaleX = view->scaleY = 1.0;
    view->panX = view->panY = 0;
    const Vec3 ahead{0, 0, -1};

    Map3DCamView map(view.get());
    int camera = cam;
    map.SetView(Xform34(), 0, camera);
    ASSERT_EQ(map.Is360(), 1);
    EXPECT_EQ(map.lens, nullptr);
    int pixel[2];
    EXPECT_EQ(map.ProjectPoint(ahead, pixel, nullptr), 1);
    EXPECT_EQ(pixel[0], 2048);  // (2047.5 + 0.5) * 1
    EXPECT_EQ(pixel[1], 1024);
    // The map is not set up again: it takes scale and pan from the view at each projection, here
    // (2047.5 + 0.5) * 2 - 1 = 4095.
    view->scaleX = 2.0;
    view->panX = -1.0;
    EXPECT_EQ(map.ProjectPoint(ahead, pixel, nullptr), 1);
    EXPECT_EQ(pixel[0], 4095);  // image x 2047.5 exactly

    Map3DShotView shotMap(&scene, cam, 0.5);
    EXPECT_EQ(shotMap.Is360(), 1);
    shotMap.SetView(Xform34(), 0, camera);
    // Unlike the camera view's map, this one adds no half pixel, and its scale of 0.5 does not
    // enter the 360-degree result: 1023.5 rounds to the even 1024 in y.
    EXPECT_EQ(shotMap.ProjectPoint(ahead, pixel, nullptr), 1);
    EXPECT_EQ(pixel[0], 2048);  // 2047.5 to even
    EXPECT_EQ(pixel[1], 1024);
    EXPECT_EQ(shotMap.ImageWidth(), 4096);
    EXPECT_EQ(shotMap.ScaleY(), 0.5);
    EXPECT_EQ(shotMap.OffsetX(), 0.0);

    // This map needs only the scene, no view or scale, and answers in normalised coordinates with
    // the image centre at 0, 0.
    Map3DUV uv(&scene);
    uv.Setup(Xform34(), 0, camera);
    double n[2];
    EXPECT_EQ(uv.Project(ahead, n), 1);
    EXPECT_NEAR(n[0], 0, 1e-15);
    EXPECT_NEAR(n[1], 0, 1e-15);
}

}  // namespace
