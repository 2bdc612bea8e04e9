// The camera view's binding, scales, zoom and pan, the registry of views, the axis-lock
// commands and the lasso rectangle.

#include "ui/camview.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/dialogwindow.h"
#include "scene/shotseams.h"
#include "tests/support/commalocale.h"
#include "tests/support/objectscene.h"

namespace {

struct SizedShots : ShotSeams {
    int width = 1920, height = 1080;
    void ImageSize(QuaScene&, int, int& w, int& h) override {
        w = width;
        h = height;
    }
};

struct CamViewTest : objectscene::ObjectSceneTest {
    void SetUp() override {
        ObjectSceneTest::SetUp();
        SetShotSeams(&shots);
        cam = NewCamera();
        scene.activeObject = cam;
        shot = scene.GetShot(cam);
        scene.SetAspect(shot, 1920.0 / 1080.0);
        RegisterCamVuClass();
        main = Window::CreateDialog(nullptr);
        scene.mainWindow = main.get();
    }
    void TearDown() override {
        views.clear();
        main.reset();
        SetShotSeams(nullptr);
        ObjectSceneTest::TearDown();
    }
    static void RegisterCamVuClass() {
        WindowClass c;
        c.name = "CamVu";
        c.proc = [](Window& w, unsigned m, uintptr_t wp, intptr_t lp) { return DefWindowProcA(w, m, wp, lp); };
        RegisterClassA(c);
    }
    // A camera-view window under the parent (the main window when null) with its view.
    CamView& AddView(int instance, int width, int height, Window* parent = nullptr) {
        Window* w =
            CreateWindowExA(0, "CamVu", "", WS_CHILD, 0, 0, width, height, parent ? parent : main.get(), 0, 0, 0);
        views.push_back(std::make_unique<CamView>(w, scene, instance));
        w->SetUserData(reinterpret_cast<intptr_t>(views.back().get()));
        return *views.back();
    }

    SizedShots shots;
    int cam = -1, shot = -1;
    std::unique_ptr<Window> main;
    std::vector<std::unique_ptr<CamView>> views;
};

TEST_F(CamViewTest, AShotFitsItsWindowAndModeTwoCentresIt) {
    CamView& v = AddView(0, 1000, 1000);
    EXPECT_EQ(v.Object(), cam);
    EXPECT_EQ(v.Shot(), shot);
    v.UpdateScales();
    EXPECT_NEAR(v.scaleX, 0.5208333, 1e-7);
    EXPECT_NEAR(v.scaleY, 0.5208333, 1e-7);
    EXPECT_EQ(v.visibleImage, (ScreenRect{0, 0, 1920, 1080}));
    v.SetZoomMode(2);
    EXPECT_EQ(v.panX, 0);
    EXPECT_EQ(v.panY, 219);
    // The conversions: a pixel centre and back.
    const ViewPoint p = v.ImageToView(0, 0);
    EXPECT_DOUBLE_EQ(p.y, 0.5 * v.scaleY + 219);
    const ViewPoint back = v.ViewToImage(p.x, p.y);
    EXPECT_NEAR(back.x, 0, 1e-12);
    const ViewPoint n = v.ImageToNorm(-0.5, 1079.5);
    EXPECT_DOUBLE_EQ(n.x, -1);
    EXPECT_DOUBLE_EQ(n.y, 1);
    EXPECT_FALSE(v.GetWindow()->Redraws().empty());
}

TEST_F(CamViewTest, NonSquarePixelsGiveTwoScalesAndTwoZoomTexts) {
    CommaLocale comma;
    scene.SetAspect(shot, 2.0);
    shots.width = 1000;
    shots.height = 500;
    CamView& v = AddView(0, 1000, 1000);
    v.UpdateScales();
    EXPECT_DOUBLE_EQ(v.scaleX, 1.0);
    EXPECT_DOUBLE_EQ(v.scaleY, 1.0);
    shots.height = 1000;
    v.UpdateScales();
    EXPECT_DOUBLE_EQ(v.scaleX, 1.0);
    EXPECT_DOUBLE_EQ(v.scaleY, 0.5);
    v.WheelZoom(0, 500, 500);
    EXPECT_EQ(v.LastStatus(), "X Zoom: 100.0%   Y Zoom: 50.0%");
}

TEST_F(CamViewTest, TheWheelZoomsAboutTheCursorWithinItsLimits) {
    CamView& v = AddView(0, 1000, 1000);
    v.UpdateScales();
    const ViewPoint under = v.ViewToImage(300, 700);
    v.WheelZoom(120, 300, 700);
    EXPECT_NEAR(v.zoom, std::sqrt(2.0), 1e-12);
    const ViewPoint still = v.ImageToView(under.x, under.y);
    EXPECT_NEAR(still.x, 300, 1e-9);
    EXPECT_NEAR(still.y, 700, 1e-9);
    EXPECT_EQ(v.LastStatus(), "Zoom: 73.7%");
    for (int i = 0; i < 40; ++i) v.WheelZoom(120, 300, 700);
    EXPECT_DOUBLE_EQ(v.zoom, 64);
    for (int i = 0; i < 80; ++i) v.WheelZoom(-120, 300, 700);
    EXPECT_DOUBLE_EQ(v.zoom, 0.05);
    v.hiDpiShift = 1;
    for (int i = 0; i < 80; ++i) v.WheelZoom(-120, 300, 700);
    EXPECT_DOUBLE_EQ(v.zoom, 0.1);
    for (int i = 0; i < 80; ++i) v.WheelZoom(120, 300, 700);
    EXPECT_DOUBLE_EQ(v.zoom, 128);
}

TEST_F(CamViewTest, RepeatingOneToOneBelowFitResetsThePan) {
    shots.width = 800;
    shots.height = 450;
    CamView& v = AddView(0, 1000, 1000);
    v.UpdateScales();
    v.SetZoomMode(3);
    EXPECT_DOUBLE_EQ(v.zoom, 0.8);
    EXPECT_NE(v.panX, 0);
    v.SetZoomMode(3);
    EXPECT_EQ(v.panX, 0);
    EXPECT_EQ(v.panY, 0);
}

TEST_F(CamViewTest, WithoutAClientScalesZoomAndPanHold) {
    CamView& v = AddView(0, 0, 0);
    v.zoom = 2.0;
    v.panX = 7;
    v.UpdateScales();
    v.SetZoomMode(3);
    v.WheelZoom(120, 1, 1);
    EXPECT_EQ(v.zoom, 2.0);
    EXPECT_EQ(v.panX, 7);
    EXPECT_EQ(v.scaleX, 1.0);
    shots.width = 0;
    CamView& w = AddView(0, 100, 100);
    w.UpdateScales();
    EXPECT_EQ(w.scaleX, 1.0);
}

TEST_F(CamViewTest, DockedViewsComeBeforeFloatingOnes) {
    auto floatingWindow = Window::CreateDialog(nullptr);
    CamView& docked = AddView(0, 100, 100);
    main->AddItem(5, ControlKind::Static);  // another class: skipped
    CamView& second = AddView(1, 100, 100);
    Window* f = CreateWindowExA(0, "CamVu", "", 0, 0, 0, 100, 100, nullptr, 0, 0, 0);
    views.push_back(std::make_unique<CamView>(f, scene, 4));
    f->SetUserData(reinterpret_cast<intptr_t>(views.back().get()));
    scene.floatingWindows = {floatingWindow.get(), f};
    std::vector<CamView*> list;
    EXPECT_EQ(CollectCamViews(scene, list), 3);
    EXPECT_EQ(list, (std::vector<CamView*>{&docked, &second, views.back().get()}));
    EXPECT_TRUE(views.back()->Floating());
    EXPECT_TRUE(AnyViewShowsShot(scene, shot));
    EXPECT_FALSE(AnyViewShowsShot(scene, shot + 1));
    EXPECT_EQ(FindActiveObjectView(scene), &docked);
    CamView* none = nullptr;
    EXPECT_FALSE(CamViewFromWindow(main.get(), none));
    EXPECT_EQ(none, nullptr);
    // No main window and no floating windows: no views, as in the plug-in.
    scene.mainWindow = nullptr;
    scene.floatingWindows.clear();
    EXPECT_EQ(CollectCamViews(scene, list), 0);
    DestroyWindow(f);
}

TEST_F(CamViewTest, AViewFollowsItsObjectByIdAndFallsBackToTheActiveOne) {
    const int other = NewObject();
    CamView& v = AddView(0, 100, 100);
    v.SetCamera(other);
    EXPECT_EQ(v.ObjectUid(), scene.GetUid(other));
    v.Rebind();
    EXPECT_EQ(v.Object(), other);
    int gone = other;
    scene.DeleteObject(gone);
    v.zoom = 3;
    v.Rebind();
    EXPECT_EQ(v.Object(), cam);
    EXPECT_EQ(v.zoom, 1.0);
}

TEST_F(CamViewTest, AxisLockCommandsAndTheLasso) {
    CamView& v = AddView(0, 100, 100);
    EXPECT_EQ(GetCommonAxisLock(v), -2);  // nothing selected
    int a = -1, b = -1;
    scene.SuspendUndo();
    scene.Create(a, cam);
    scene.Create(b, cam);
    scene.ResumeUndo();
    scene.SetSelected(a, 1);
    scene.SetSelected(b, 1);
    struct Step {
        int command;
        int a, b;  // the locks after it
        int common;
    };
    const Step steps[] = {{40205, 15, 15, 15}, {40205, 0, 0, 0},    {40210, 1, 1, 1},    {40212, 5, 5, 5},
                          {40213, 7, 7, 7},    {40213, 0, 0, 0},    {40206, 12, 12, 12}, {40211, 14, 14, 14},
                          {40207, 0, 0, 0},    {40208, 13, 13, 13}, {40209, 11, 11, 11}, {40204, 0, 0, 0},
                          {1, 0, 0, 0}};
    for (const Step& s : steps) {
        SetTrackerAxisLocks(v, s.command);
        EXPECT_EQ(scene.GetLockAxes(a), s.a) << s.command;
        EXPECT_EQ(scene.GetLockAxes(b), s.b) << s.command;
        EXPECT_EQ(GetCommonAxisLock(v), s.common) << s.command;
    }
    StrBuf name;
    if (IUndo* u = scene.undoList.Last()) u->GetName(name);
    EXPECT_STREQ(name.CStr(), "Tracker Axis Locks");
    scene.SetSelected(b, 0);
    SetTrackerAxisLocks(v, 40205);
    scene.SetSelected(b, 1);
    EXPECT_EQ(GetCommonAxisLock(v), -1);  // 15 and 0
    std::vector<ScreenPoint> lasso{{1, 2}, {9, 9}, {9, 9}, {9, 9}, {5, 6}};
    EXPECT_EQ(MakeLassoRectangle(scene, lasso, 1), 4);
    EXPECT_EQ(lasso, (std::vector<ScreenPoint>{{1, 2}, {1, 6}, {5, 6}, {5, 2}}));
    std::vector<ScreenPoint> two{{1, 2}, {3, 4}};
    EXPECT_EQ(MakeLassoRectangle(scene, two, -1), 2);  // not asked for
    scene.rectangular_lasso = 1;
    EXPECT_EQ(MakeLassoRectangle(scene, two, -1), 4);
    std::vector<ScreenPoint> three{{1, 2}, {3, 4}, {5, 6}};
    EXPECT_EQ(MakeLassoRectangle(scene, three, 1), 3);
}

TEST_F(CamViewTest, TheSceneNoticesReachEveryView) {
    CamViewNotices notices;
    scene.targets.views = &notices;
    CamView& a = AddView(0, 100, 100);
    CamView& b = AddView(1, 100, 100);
    const int other = NewObject();
    notices.ObjectActivated(scene, other, scene.GetShot(other));
    EXPECT_EQ(a.Object(), other);
    EXPECT_EQ(b.Object(), other);
    int gone = other;
    scene.DeleteObject(gone);
    notices.RefreshAll(scene);
    EXPECT_EQ(a.Object(), cam);
    scene.targets.views = nullptr;
}

}  // namespace
