// The camera view's binding, scales, zoom and pan, the registry of views, the axis-lock
// commands, the lasso rectangle and the slow drag.

#include "ui/camview.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/dialogwindow.h"
#include "platform/input.h"
#include "scene/shotseams.h"
#include "settings/prefs.h"
#include "tests/support/commalocale.h"
#include "tests/support/objectscene.h"

namespace {

// Gives the same image size for whatever shot is asked about. A test that changes width or height
// mid-way has to call UpdateScales again before it reads the scales.
struct SizedShots : ShotSeams {
    int width = 1920, height = 1080;
    void ImageSize(QuaScene&, int, int& w, int& h) override {
        w = width;
        h = height;
    }
};

// The seams go in before the camera is made, and the scene gets its active object, aspect and main
// window before a test adds views, because a CamView binds to an object as soon as it is
// constructed.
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
        // Views go first, since each was built on a window under main, and main goes before the
        // seams. The seams must be unset here because shots is a member of this fixture and dies
        // with it.
        views.clear();
        main.reset();
        SetShotSeams(nullptr);
        ObjectSceneTest::TearDown();
    }
    static void RegisterCamVuClass() {
        WindowClass c;
        c.name = "CamVu";
        // Messages get default handling and are not passed to a CamView, so the tests drive the
        // views by calling their methods directly.
        c.proc = [](Window& w, unsigned m, uintptr_t wp, intptr_t lp) { return DefWindowProcA(w, m, wp, lp); };
        RegisterClassA(c);
    }
    // A camera-view window under the parent (the main window when null) with its view.
    CamView& AddView(int instance, int width, int height, Window* parent = nullptr) {
        Window* w =
            CreateWindowExA(0, "CamVu", "", WS_CHILD, 0, 0, width, height, parent ? parent : main.get(), 0, 0, 0);
        // The vector holds pointers, so the reference returned for one view stays valid when later
        // calls make the vector grow.
        views.push_back(std::make_unique<CamView>(w, scene, instance));
        // The user data is the way from a window back to its view, so a test that creates its own
        // CamVu window must set it too.
        w->SetUserData(reinterpret_cast<intptr_t>(views.back().get()));
        return *views.back();
    }

    SizedShots shots;
    int cam = -1, shot = -1;
    std::unique_ptr<Window> main;
    std::vector<std::unique_ptr<CamView>> views;
};

// A tracker of the camera, made without undo, tracked at the listed frames at (x, y).
int TrackedTracker(QuaI& scene, int cam, double x, double y, std::initializer_list<int> frames) {
    int t = -1;
    scene.SuspendUndo();
    scene.Create(t, cam);
    const double p[2] = {x, y};
    // Enabled from frame 0 whatever the list holds, so an empty list gives an enabled tracker that
    // has no tracked position at all.
    scene.SetEnabledFrom(t, 0, 1);
    for (int f : frames) scene.SetTrackAtFrame(t, f, 7, p, 1.0, 1);
    scene.ResumeUndo();
    return t;
}

TEST_F(CamViewTest, AShotFitsItsWindowAndModeTwoCentresIt) {
    CamView& v = AddView(0, 1000, 1000);
    EXPECT_EQ(v.Object(), cam);
    EXPECT_EQ(v.Shot(), shot);
    v.UpdateScales();
    // The width is the tighter fit: 1000 / 1920 = 0.5208333. The height then takes 1080 *
    // 0.5208333 = 562.5 of the 1000 client pixels.
    EXPECT_NEAR(v.scaleX, 0.5208333, 1e-7);
    EXPECT_NEAR(v.scaleY, 0.5208333, 1e-7);
    EXPECT_EQ(v.visibleImage, (ScreenRect{0, 0, 1920, 1080}));
    v.SetZoomMode(2);
    EXPECT_EQ(v.panX, 0);
    // Half of the free height, (1000 - 562.5) / 2 = 218.75, rounded to a whole pixel.
    EXPECT_EQ(v.panY, 219);
    // The conversions: a pixel centre and back.
    const ViewPoint p = v.ImageToView(0, 0);
    EXPECT_DOUBLE_EQ(p.y, 0.5 * v.scaleY + 219);
    const ViewPoint back = v.ViewToImage(p.x, p.y);
    EXPECT_NEAR(back.x, 0, 1e-12);
    // Whole image coordinates are pixel centres, so the image's outer edges lie at -0.5 and
    // 1079.5. Those edges, not the centres of the outermost pixels, map to -1 and 1.
    const ViewPoint n = v.ImageToNorm(-0.5, 1079.5);
    EXPECT_DOUBLE_EQ(n.x, -1);
    EXPECT_DOUBLE_EQ(n.y, 1);
    EXPECT_FALSE(v.GetWindow()->Redraws().empty());
}

TEST_F(CamViewTest, NonSquarePixelsGiveTwoScalesAndTwoZoomTexts) {
    CommaLocale comma;
    // The aspect is that of the whole picture, not of a pixel. 1000 x 500 pixels at 2.0 are square
    // and need one scale. 1000 x 1000 at 2.0 must still be shown 1000 wide and 500 high, so the
    // vertical scale halves.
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
    // A wheel delta of 0 leaves the zoom alone but still writes the status text, which is a way to
    // read the text without changing the view.
    v.WheelZoom(0, 500, 500);
    EXPECT_EQ(v.LastStatus(), "X Zoom: 100.0%   Y Zoom: 50.0%");
}

TEST_F(CamViewTest, TheWheelZoomsAboutTheCursorWithinItsLimits) {
    CamView& v = AddView(0, 1000, 1000);
    v.UpdateScales();
    const ViewPoint under = v.ViewToImage(300, 700);
    v.WheelZoom(120, 300, 700);
    // One wheel notch of 120 multiplies the zoom by the square root of 2, so two notches double
    // it.
    EXPECT_NEAR(v.zoom, std::sqrt(2.0), 1e-12);
    const ViewPoint still = v.ImageToView(under.x, under.y);
    EXPECT_NEAR(still.x, 300, 1e-9);
    EXPECT_NEAR(still.y, 700, 1e-9);
    // The text shows zoom times fit scale, the real size of an image pixel on screen: 1.41421 *
    // 0.5208333 = 0.737.
    EXPECT_EQ(v.LastStatus(), "Zoom: 73.7%");
    // Forty notches would be a factor of 2 to the 20th, far past the limit, so the result is the
    // limit itself and not a product that happens to land on it.
    for (int i = 0; i < 40; ++i) v.WheelZoom(120, 300, 700);
    EXPECT_DOUBLE_EQ(v.zoom, 64);
    for (int i = 0; i < 80; ++i) v.WheelZoom(-120, 300, 700);
    EXPECT_DOUBLE_EQ(v.zoom, 0.05);
    // A shift of 1 doubles both limits, from 0.05 and 64 to 0.1 and 128. The zoom starts this
    // round at 0.05, below the new minimum, and has to come up to it.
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
    // The fit enlarges this image by 1000 / 800 = 1.25, so one image pixel per screen pixel is a
    // zoom of 1 / 1.25 = 0.8, which is below the fit.
    EXPECT_DOUBLE_EQ(v.zoom, 0.8);
    EXPECT_NE(v.panX, 0);
    v.SetZoomMode(3);
    EXPECT_EQ(v.panX, 0);
    EXPECT_EQ(v.panY, 0);
}

TEST_F(CamViewTest, WithoutAClientScalesZoomAndPanHold) {
    // With a client of 0 x 0 there is no size to fit to. Each call below has to return without
    // touching zoom, pan or scales, so the values set here and the initial scale of 1.0 must
    // survive.
    CamView& v = AddView(0, 0, 0);
    v.zoom = 2.0;
    v.panX = 7;
    v.UpdateScales();
    v.SetZoomMode(3);
    v.WheelZoom(120, 1, 1);
    // Following is switched on with an offset and a selected, tracked tracker, so FollowSelection
    // has everything it needs except a client area. A pan still at 7 therefore shows that the
    // empty client stopped it.
    scene.panToFollow = 1;
    scene.followOffset[0] = 5;
    const int t = TrackedTracker(scene, cam, 0.5, 0.5, {0});
    scene.SetSelected(t, 1);
    v.FollowSelection();
    EXPECT_EQ(v.zoom, 2.0);
    EXPECT_EQ(v.panX, 7);
    EXPECT_EQ(v.scaleX, 1.0);
    // The other half of the same rule: a window with a size but an image without a width also
    // keeps the scale at 1.0.
    shots.width = 0;
    CamView& w = AddView(0, 100, 100);
    w.UpdateScales();
    EXPECT_EQ(w.scaleX, 1.0);
}

// The slow drag moves a quarter of the mouse's motion (normalised by the image's size on
// screen), starting reversed when pan to follow follows the 2-D track; a new gain (Shift here,
// or the plain gain after a reversed start) re-bases the drag where it stands.
TEST_F(CamViewTest, SlowDragGainsAndTheirReversalUnderPanToFollow) {
    CamView& v = AddView(0, 1000, 1000);
    v.UpdateScales();
    ASSERT_NEAR(v.scaleX, 0.5208333, 1e-6);
    // Packs a position as mouse messages do, y in the high 16 bits and x in the low 16. The mask
    // on x keeps a negative x from spilling into y.
    auto pack = [](int x, int y) { return long((uint32_t(y) << 16) | (uint32_t(x) & 0xffff)); };
    // 100 by 40 client pixels across a 1000 x 562.5 image: (0.2, 0.1422) normalised.
    const double ux = 0.2, uy = 80.0 / 562.5;
    // When the gain changes, the motion up to that event still counts at the old gain. Row one:
    // 0.25 after the first move, and 0.5 after the second although Shift is down by then. Row two
    // starts at -0.25, and its first move ends at -0.25 while switching to the plain 0.25, so the
    // second returns to 0. Row three keeps the reversed gain because invert is set, giving -0.25
    // and then -0.5.
    const struct {
        int mode;
        bool invert;
        double start, first, second;  // start gain; results as multiples of (ux, uy)
    } cases[] = {
        {0, false, 0.25, 0.25, 0.5},
        {1, false, -0.25, -0.25, 0.0},
        {1, true, -0.25, -0.25, -0.5},
        {2, true, 0.25, 0.25, 0.5},
    };
    for (const auto& c : cases) {
        // The trace number is the mode in the tens and invert in the units, so 11 is mode 1 with
        // invert.
        SCOPED_TRACE(c.mode * 10 + c.invert);
        scene.panToFollow = c.mode;
        scene.slowDrag = 1;
        scene.lastMouse[0] = 500, scene.lastMouse[1] = 500;
        const ViewPoint n = v.BeginSlowDrag(pack(500, 500));
        const ViewPoint i = v.ViewToImage(500, 500);
        const ViewPoint want = v.ImageToNorm(i.x, i.y);
        EXPECT_EQ(n.x, want.x);
        EXPECT_EQ(n.y, want.y);
        EXPECT_EQ(v.dragGain, c.start);
        // Starting the drag uses up the scene's request flag, which is why the loop sets it again
        // for each case.
        EXPECT_EQ(scene.slowDrag, 0);
        const ViewPoint a = v.SlowDrag(0, pack(600, 540), c.invert);
        EXPECT_NEAR(a.x, n.x + c.first * ux, 1e-12);
        EXPECT_NEAR(a.y, n.y + c.first * uy, 1e-12);
        const ViewPoint b = v.SlowDrag(MK_SHIFT, pack(700, 580), c.invert);
        EXPECT_NEAR(b.x, n.x + c.second * ux, 1e-12);
        EXPECT_NEAR(b.y, n.y + c.second * uy, 1e-12);
        // The gain left behind is Shift's factor of 2, not yet applied to any motion. It is
        // negative just where mode 1 and invert meet.
        EXPECT_EQ(v.dragGain, c.mode == 1 && c.invert ? -2.0 : 2.0);
    }
}

TEST_F(CamViewTest, DockedViewsComeBeforeFloatingOnes) {
    auto floatingWindow = Window::CreateDialog(nullptr);
    CamView& docked = AddView(0, 100, 100);
    main->AddItem(5, ControlKind::Static);  // another class: skipped
    CamView& second = AddView(1, 100, 100);
    Window* f = CreateWindowExA(0, "CamVu", "", 0, 0, 0, 100, 100, nullptr, 0, 0, 0);
    views.push_back(std::make_unique<CamView>(f, scene, 4));
    f->SetUserData(reinterpret_cast<intptr_t>(views.back().get()));
    // The plain dialog stands ahead of f in the list, so the collection has to pass over a
    // floating window that holds no view and go on.
    scene.floatingWindows = {floatingWindow.get(), f};
    std::vector<CamView*> list;
    EXPECT_EQ(CollectCamViews(scene, list), 3);
    EXPECT_EQ(list, (std::vector<CamView*>{&docked, &second, views.back().get()}));
    EXPECT_TRUE(views.back()->Floating());
    EXPECT_TRUE(AnyViewShowsShot(scene, shot));
    EXPECT_FALSE(AnyViewShowsShot(scene, shot + 1));
    // The three views show the same active object, and the first in collection order wins, so a
    // docked view is preferred to a floating one.
    EXPECT_EQ(FindActiveObjectView(scene), &docked);
    CamView* none = nullptr;
    EXPECT_FALSE(CamViewFromWindow(main.get(), none));
    EXPECT_EQ(none, nullptr);
    // No main window and no floating windows: no views, as in the plug-in.
    scene.mainWindow = nullptr;
    // The scene's list holds bare pointers and floatingWindow is destroyed when this test returns,
    // so the list must not outlive it.
    scene.floatingWindows.clear();
    EXPECT_EQ(CollectCamViews(scene, list), 0);
    DestroyWindow(f);
}

TEST_F(CamViewTest, AViewFollowsItsObjectByIdAndFallsBackToTheActiveOne) {
    const int other = NewObject();
    CamView& v = AddView(0, 100, 100);
    v.SetCamera(other);
    // The view remembers the object's id besides its index. Rebind looks the id up again, and once
    // the object is deleted the lookup fails and the view goes to the active object with its zoom
    // back at 1.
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
    // Each step starts from the locks the one before it left, so the rows cannot be reordered.
    // 40210 to 40212 act on single bits: 1 becomes 5, and 12 becomes 14. 40205 to 40209 and 40213
    // set a whole mask, or clear it when it is already set: 40209 turns 13 into 11, where adding
    // bits would have given 15, and 40207 turns 14 into 0. An unknown command, 1, changes nothing.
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
    // Without an undo entry the name stays empty, and the comparison below fails instead of a null
    // pointer being followed.
    if (IUndo* u = scene.undoList.Last()) u->GetName(name);
    EXPECT_STREQ(name.CStr(), "Tracker Axis Locks");
    // With b deselected the command reaches a alone, so the two differ once both are selected
    // again. The answer -1 means mixed locks, as opposed to -2 for no selection.
    scene.SetSelected(b, 0);
    SetTrackerAxisLocks(v, 40205);
    scene.SetSelected(b, 1);
    EXPECT_EQ(GetCommonAxisLock(v), -1);  // 15 and 0
    std::vector<ScreenPoint> lasso{{1, 2}, {9, 9}, {9, 9}, {9, 9}, {5, 6}};
    // The first and last points are opposite corners and the points between them are dropped: (1,
    // 2) and (5, 6) give four corners. The return value is the new point count.
    EXPECT_EQ(MakeLassoRectangle(scene, lasso, 1), 4);
    EXPECT_EQ(lasso, (std::vector<ScreenPoint>{{1, 2}, {1, 6}, {5, 6}, {5, 2}}));
    std::vector<ScreenPoint> two{{1, 2}, {3, 4}};
    EXPECT_EQ(MakeLassoRectangle(scene, two, -1), 2);  // not asked for
    // An argument of -1 leaves the choice to this scene setting, so the same two points that
    // stayed two above now become four.
    scene.rectangular_lasso = 1;
    EXPECT_EQ(MakeLassoRectangle(scene, two, -1), 4);
    // A lasso of exactly three points keeps its count even when a rectangle is asked for.
    std::vector<ScreenPoint> three{{1, 2}, {3, 4}, {5, 6}};
    EXPECT_EQ(MakeLassoRectangle(scene, three, 1), 3);
}

TEST_F(CamViewTest, TheSceneNoticesReachEveryView) {
    CamViewNotices notices;
    scene.targets.views = &notices;
    CamView& a = AddView(0, 100, 100);
    CamView& b = AddView(1, 100, 100);
    const int other = NewObject();
    // The new object comes in as an argument and scene.activeObject is still cam. That is why the
    // views fall back to cam at the refresh, after the object has been deleted.
    notices.ObjectActivated(scene, other, scene.GetShot(other));
    EXPECT_EQ(a.Object(), other);
    EXPECT_EQ(b.Object(), other);
    int gone = other;
    scene.DeleteObject(gone);
    notices.RefreshAll(scene);
    EXPECT_EQ(a.Object(), cam);
    // notices is local to this test, so the scene must let go of it before the fixture is torn
    // down.
    scene.targets.views = nullptr;
}

TEST_F(CamViewTest, PanToFollowCentresTheSelectionPlusTheOffset) {
    // Gives the camera a pose at frame 0, which the 3-D part below needs to project the solved
    // point.
    scene.SetXformAt(cam, 0, Xform34(), 1, 0, 0);
    CamView& v = AddView(0, 1000, 1000);
    v.UpdateScales();
    const int a = TrackedTracker(scene, cam, 0.5, -0.25, {0});
    const int late = TrackedTracker(scene, cam, -0.5, 0.25, {});  // nothing at frame 0 or before
    scene.SetSelected(a, 1);
    // If this tracker counted, the mean of (0.5, -0.25) and (-0.5, 0.25) would be (0, 0) and the
    // first tracker would end up away from the centre. It has no position to offer, so it must be
    // left out.
    scene.SetSelected(late, 1);
    v.FollowSelection();  // follow is off
    EXPECT_EQ(v.panX, 0);
    scene.panToFollow = 1;
    scene.followOffset[0] = 10;
    scene.followOffset[1] = -4;
    v.FollowSelection();
    ViewPoint at = v.NormToView(0.5, -0.25);
    EXPECT_NEAR(at.x, 510, 1e-9);
    // The centre plus the offset, 500 - 4. Unpanned, the tracker sits at 0.75 / 2 * 562.5 =
    // 210.9375, so the pan is 285.0625: following keeps fractions, where zoom mode 2 rounds to
    // whole pixels.
    EXPECT_NEAR(at.y, 496, 1e-9);
    // A tracker without a track now takes its nearest earlier tracked frame.
    scene.currentFrame = 3;
    v.FollowSelection();
    at = v.NormToView(0.5, -0.25);
    EXPECT_NEAR(at.x, 510, 1e-9);
    // In 3-D: the solved point straight ahead goes to the centre.
    scene.followOffset[0] = scene.followOffset[1] = 0;
    scene.currentFrame = 0;
    scene.panToFollow = 2;
    scene.SetSelected(late, 0);
    scene.SetSolution(a, {0, 0, -5}, 1);
    v.FollowSelection();
    at = v.NormToView(0, 0);
    EXPECT_NEAR(at.x, 500, 1e-9);
    EXPECT_NEAR(at.y, 500, 1e-9);
    // Views of other objects do not follow.
    const int other = NewObject();
    CamView& w = AddView(1, 1000, 1000);
    w.SetCamera(other);
    w.panX = 3;
    w.FollowSelection();
    EXPECT_EQ(w.panX, 3);
}

TEST_F(CamViewTest, SelectionRefreshActivationNearClipAndCursor) {
    CamView& v = AddView(0, 1000, 1000);
    v.UpdateScales();
    const int a = TrackedTracker(scene, cam, 0, 0, {0});
    const int b = TrackedTracker(scene, cam, 0, 0, {0});
    scene.SetSelected(b, 1);
    v.RefreshSelection();
    EXPECT_EQ(v.Selection().Count(), 1);
    EXPECT_EQ(v.Selection()[0], b);
    // One flag for each tracker of the scene, indexed by tracker. A view of another object keeps
    // the same length and has zeros throughout.
    EXPECT_EQ(v.SelectedFlags(), (std::vector<uint8_t>{0, 1}));
    EXPECT_EQ(v.StereoPartner(), -1);
    (void)a;
    // A view of another object sees no selection; activating it keeps the play range within
    // the same shot.
    const int other = NewObject();
    CamView& w = AddView(1, 1000, 1000);
    w.SetCamera(other);
    w.RefreshSelection();
    EXPECT_EQ(w.Selection().Count(), 0);
    EXPECT_EQ(w.SelectedFlags(), (std::vector<uint8_t>{0, 0}));
    scene.playFirst = 2;
    scene.playLast = 5;
    w.Activate();
    EXPECT_EQ(scene.activeObject, other);
    EXPECT_EQ(scene.playFirst, 2);
    EXPECT_EQ(scene.playLast, 5);
    // Near clip: the scene's setting when set, else preference 397 times the world size.
    scene.SetNearClip(0);
    const double relative = GetPrefs().GetDouble(397);
    EXPECT_DOUBLE_EQ(v.GetNearClip(), relative * scene.GetWorldSize(cam));
    scene.SetNearClip(0.25);
    EXPECT_DOUBLE_EQ(v.GetNearClip(), 0.25);
    // The cursor goes to the screen point of the image centre.
    v.SetZoomMode(2);
    // SWP_NOSIZE makes the two zero sizes count for nothing. The image centre is at (500, 281.25 +
    // 219) in the view, so with the window at (100, 50) the cursor lands on (600, 550).
    SetWindowPos(v.GetWindow(), 100, 50, 0, 0, SWP_NOSIZE);
    v.WarpCursor(v.GetWindow(), 0, 0);
    int x = 0, y = 0;
    GetSystemCursorPos(x, y);
    EXPECT_EQ(x, 600);
    EXPECT_EQ(y, 550);
}

TEST_F(CamViewTest, ThePopupSitsOnTheTrackerWithinTheViewAndClosesWithoutOne) {
    CamView& v = AddView(0, 1000, 1000);
    v.UpdateScales();
    v.SetZoomMode(2);
    const int a = TrackedTracker(scene, cam, 0, 0, {0});
    const int b = TrackedTracker(scene, cam, 0.9, 0.9, {0});
    Window* popup = CreateWindowExA(0, "CamVu", "", WS_POPUP, 0, 0, 200, 100, nullptr, 0, 0, 0);
    v.SetPopup(popup);
    scene.SetSelected(a, 1);
    // The value comes first and the preference number second.
    GetPrefs().SetInt(0, 109);  // "Centered"
    v.PlacePopup();             // centred on the image centre (500, 500)
    EXPECT_EQ(GetWindowRect(popup), (ScreenRect{400, 450, 600, 550}));
    // "Offset": beside the tracker, on the side the pop-up already is (its centre is at the
    // tracker's): right of and below it by 1.2 times the tracker and search sizes.
    GetPrefs().SetInt(1, 109);
    double size[2], search[2];
    scene.GetSizeAtFrame(size, a, 0);
    scene.GetSearchSizeAtFrame(search, a, 0);
    const ViewPoint corner = v.NormToView(1.2 * (size[0] + search[0]), 1.2 * (size[1] + search[1]));
    v.PlacePopup();
    EXPECT_EQ(GetWindowRect(popup), (ScreenRect{int(std::lround(corner.x)), int(std::lround(corner.y)),
                                                int(std::lround(corner.x)) + 200, int(std::lround(corner.y)) + 100}));
    // The pop-up is moved without a redraw of its own.
    ASSERT_FALSE(popup->Placements().empty());
    EXPECT_TRUE(popup->Placements().back().flags & SWP_NOREDRAW);
    scene.SetSelected(a, 0);
    scene.SetSelected(b, 1);
    v.PlacePopup();  // the corner stays within the view
    // Only the pop-up's top left corner is held inside the view. The tracker is near x = 950, and
    // the far edges of a 200 x 100 pop-up may lie outside.
    const ScreenRect r = GetWindowRect(popup);
    EXPECT_LE(r.left, 1000);
    EXPECT_LE(r.top, 1000);
    EXPECT_GE(r.left, 0);
    scene.SetSelected(a, 1);
    v.PlacePopup();  // two selected
    // The view owns the pop-up once it is set: with anything but one tracker selected, placing it
    // destroys the window and clears the view's pointer.
    EXPECT_EQ(v.Popup(), nullptr);
    EXPECT_FALSE(IsWindow(popup));
}

TEST_F(CamViewTest, PairingNeedsAStereoPartnerAndHooksAnswerSecondaryFirst) {
    CamView& v = AddView(0, 1000, 1000);
    const int a = TrackedTracker(scene, cam, 0, 0, {0});
    const int b = TrackedTracker(scene, cam, 0, 0, {0});
    scene.SetSelected(a, 1);
    EXPECT_EQ(v.GetPairingTracker(), -1);  // the view shows the active object itself
    EXPECT_TRUE(v.IsPairCandidate(b));     // same object as the selected tracker
    EXPECT_FALSE(v.IsPairCandidate(a));
    EXPECT_FALSE(v.IsPairCandidate(-1));
    scene.SetSelected(b, 1);
    EXPECT_FALSE(v.IsPairCandidate(b));

    // Logs its answer as its identity, so the log shows who was asked and in what order. It counts
    // its destruction to show that the scene owns the hooks it is given.
    struct Hook : QuaI::ViewHook {
        Hook(intptr_t answer, std::vector<int>& log, int& deleted) : answer(answer), log(log), deleted(deleted) {}
        ~Hook() override { ++deleted; }
        intptr_t OnViewEvent(void*, unsigned message, uintptr_t, intptr_t) override {
            log.push_back(int(answer));
            return message == WM_MOUSEMOVE ? answer : 0;
        }
        intptr_t answer;
        std::vector<int>& log;
        int& deleted;
    };
    std::vector<int> log;
    int deleted = 0;
    EXPECT_EQ(DispatchViewHooks(scene, v, WM_MOUSEMOVE, 0, 0), 0);
    scene.SetPrimaryViewHook(new Hook(1, log, deleted));
    scene.SetSecondaryViewHook(new Hook(2, log, deleted));
    // The first non-zero answer ends the dispatch, so the primary hook is not asked here. The
    // button press gets 0 from both, so both are asked, which gives the log 2, then 2 and 1.
    EXPECT_EQ(DispatchViewHooks(scene, v, WM_MOUSEMOVE, 0, 0), 2);
    EXPECT_EQ(DispatchViewHooks(scene, v, WM_LBUTTONDOWN, 0, 0), 0);
    EXPECT_EQ(log, (std::vector<int>{2, 2, 1}));
    scene.SetSecondaryViewHook(nullptr);
    EXPECT_EQ(deleted, 1);
    EXPECT_EQ(DispatchViewHooks(scene, v, WM_MOUSEMOVE, 0, 0), 1);
    // Replacing a hook by null deletes it. Both must be gone before the test returns, because they
    // hold references to its locals log and deleted.
    scene.SetPrimaryViewHook(nullptr);
    EXPECT_EQ(deleted, 2);
    scene.phaseHighlights.Push(b);
    EXPECT_TRUE(IsPhaseHighlighted(scene, b));
    EXPECT_FALSE(IsPhaseHighlighted(scene, a));
}

TEST_F(CamViewTest, AStereoPairBindsEachEyeAndPairsTrackersAcrossIt) {
    const int right = NewCamera();
    const int rightShot = scene.GetShot(right);
    // The two eyes have to be neighbouring shots here for the roles set below to make them a
    // matched pair.
    ASSERT_EQ(rightShot, shot + 1);
    scene.SetI(1, tables::kShots, shot, shotattr::kStereoRole);
    scene.SetI(2, tables::kShots, rightShot, shotattr::kStereoRole);
    ASSERT_TRUE(scene.IsMatchedStereoPair(shot));
    // The right eye is active, so instances 0 and 4, which take the active object, can be told
    // from instance 2, which takes the primary eye. Instance 1 gives cam here as well and is told
    // apart further down, where cam is active.
    scene.activeObject = right;

    // Instance 1 takes the partner, 2 the primary eye, 3 the secondary; the others the active.
    struct Case {
        int instance, object;
    };
    for (const Case& c : {Case{0, right}, Case{1, cam}, Case{2, cam}, Case{3, right}, Case{4, right}}) {
        CamView& v = AddView(c.instance, 1000, 1000);
        EXPECT_EQ(v.Object(), c.object) << c.instance;
        EXPECT_EQ(v.Shot(), scene.GetShot(c.object)) << c.instance;
        // Holds for instances 1 and 2 too, though they show the left eye while the right is
        // active: the partner eye counts as showing the active object.
        EXPECT_TRUE(v.ShowsActiveObject()) << c.instance;
    }

    scene.activeObject = cam;
    CamView& other = AddView(1, 1000, 1000);  // shows the right eye while the left is active
    ASSERT_EQ(other.Object(), right);
    const int a = TrackedTracker(scene, cam, 0, 0, {0});
    const int b = TrackedTracker(scene, right, 0, 0, {0});
    scene.SetSelected(a, 1);
    EXPECT_EQ(other.GetPairingTracker(), a);
    EXPECT_TRUE(other.IsPairCandidate(b));  // a tracker of the partner eye

    // Once b is locked to a, a has its partner, and the view's selection is b.
    scene.SuspendUndo();
    scene.SetLockTarget(b, a);
    scene.SetLockAxes(b, 7);
    scene.ResumeUndo();
    EXPECT_EQ(other.GetPairingTracker(), -1);
    other.RefreshSelection();
    EXPECT_EQ(other.StereoPartner(), cam);
    ASSERT_EQ(other.Selection().Count(), 1);
    EXPECT_EQ(other.Selection()[0], b);
    ASSERT_EQ(other.SelectedFlags().size(), size_t(scene.Trackers().GetCount()));
    // Tracker a is what the scene has selected, but it belongs to the other eye. This view marks
    // the tracker locked to it instead.
    EXPECT_EQ(other.SelectedFlags()[size_t(b)], 1);
    EXPECT_EQ(other.SelectedFlags()[size_t(a)], 0);
}

}  // namespace
