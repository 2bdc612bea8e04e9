// The scrub gesture over a camera's shot: gains by modifier, re-anchoring, clamping, the
// status texts, capture and the cursor; and the tooltip holder.

#include "ui/timescrub.h"

#include <gtest/gtest.h>

#include "platform/dialogwindow.h"
#include "platform/input.h"
#include "tests/support/objectscene.h"
#include "ui/tipbase.h"

namespace {

// The scrub reads and writes frames through these overrides, so a plain field stands for the
// view's current frame. The steps counter rises when a move is carried out, and ending a scrub
// does not add to it.
struct ScrubView : TimeScrub {
    int frame = 40;
    int steps = 0;
    int GetFrame() override { return frame; }
    void SetFrame(int f) override { frame = f; }
    void ScrubDone() override { ++steps; }
};

// The camera's shot ends at frame 100, which is the upper limit the scrub clamps to. The window
// lies away from the screen's origin, so client and screen points differ by 300 and 200. Teardown
// destroys the window before the input state is reset and the scene goes last.
struct TimeScrubTest : objectscene::ObjectSceneTest {
    void SetUp() override {
        ObjectSceneTest::SetUp();
        ResetInputForTesting();
        cam = NewCamera();
        shot = scene.GetShot(cam);
        scene.SetEndFrame(shot, 100);
        window = Window::CreateDialog(nullptr);
        window->SetRect({300, 200, 700, 600});
    }
    void TearDown() override {
        window.reset();
        ResetInputForTesting();
        ObjectSceneTest::TearDown();
    }

    int cam = -1, shot = -1;
    std::unique_ptr<Window> window;
    ScrubView view;
};

TEST_F(TimeScrubTest, GainsFollowTheModifiers) {
    struct Case {
        int keys;
        int frames;
    };
    // Over 100 pixels the plain gain is 10 frames, Shift gives 50 and Control 2. With both keys
    // held, Shift decides.
    const Case cases[] = {{0, 10}, {MK_SHIFT, 50}, {MK_CONTROL, 2}, {MK_SHIFT | MK_CONTROL, 50}};
    for (const Case& c : cases) {
        view.frame = 40;
        // The button bit is passed to Begin but not to Move. It must not count as a change of
        // modifier, or the move would only set a new anchor and the frame would stay at 40.
        view.Begin(&scene, window.get(), cam, c.keys | MK_LBUTTON, ScreenPoint{100, 100}, 7);
        view.Move(c.keys, ScreenPoint{200, 100});
        EXPECT_EQ(view.frame, 40 + c.frames) << c.keys;
        view.End();
    }
}

TEST_F(TimeScrubTest, ChangingTheModifierReanchorsWithoutAJump) {
    view.Begin(&scene, window.get(), cam, 0, ScreenPoint{100, 100}, 0);
    view.Move(0, ScreenPoint{150, 100});
    EXPECT_EQ(view.frame, 45);
    view.Move(MK_CONTROL, ScreenPoint{160, 100});  // pressed here: no jump
    // The anchor is now pixel 160 at frame 45, and the 10 pixels moved since 150 are dropped. The
    // next 100 pixels at the Control gain add 2 frames and give 47.
    EXPECT_EQ(view.frame, 45);
    view.Move(MK_CONTROL, ScreenPoint{260, 100});
    EXPECT_EQ(view.frame, 47);
    // Cancel goes back to the frame of the last anchor.
    view.Cancel();
    EXPECT_EQ(view.frame, 45);
    EXPECT_EQ(view.LastStatus(), "Back to Frame 45");
}

TEST_F(TimeScrubTest, FramesStayInTheShotAndTextsShowDisplayNumbers) {
    // The point may also come packed as in a mouse message, with y in the upper 16 bits and x in
    // the lower.
    view.Begin(&scene, window.get(), cam, 0, (long(100) << 16) | 100, 9);
    EXPECT_EQ(view.UserWord(), 9);
    EXPECT_EQ(view.Scene(), &scene);
    // The drag would reach 40 + 29900 / 10 = 3030, far beyond the shot, so it stops at 100.
    view.Move(0, ScreenPoint{30000, 100});
    EXPECT_EQ(view.frame, 100);
    const int offset = scene.GetFrameNumberOffset(shot);
    EXPECT_EQ(view.LastStatus(), "Scrub to Frame " + std::to_string(100 + offset));
    // The lower word has to be read as signed. Taken as unsigned, -30000 would be 35536 and the
    // frame would stay at 100 instead of falling to 0.
    view.Move(0, (long(100) << 16) | uint16_t(-30000));
    EXPECT_EQ(view.frame, 0);
    EXPECT_EQ(view.steps, 2);
    view.End();
    EXPECT_EQ(view.frame, 0);
    EXPECT_EQ(view.UserWord(), 0);
}

TEST_F(TimeScrubTest, CaptureAndCursorLastForTheScrubOnly) {
    view.Begin(&scene, window.get(), cam, 0, ScreenPoint{100, 50}, 0);
    EXPECT_EQ(GetCapture(), window.get());
    // Begin hides the cursor by lowering the show count once, so the end of the scrub has to raise
    // it exactly once.
    EXPECT_EQ(CursorShowCount(), -1);
    EXPECT_EQ(view.ScrubWindow(), window.get());
    view.Move(0, ScreenPoint{120, 50});
    view.End();
    EXPECT_EQ(GetCapture(), nullptr);
    EXPECT_EQ(CursorShowCount(), 0);
    int x = 0, y = 0;
    GetSystemCursorPos(x, y);
    EXPECT_EQ(x, 400);  // the start point on the screen
    EXPECT_EQ(y, 250);
    EXPECT_EQ(view.ScrubWindow(), nullptr);
    // Ending again, or cancelling with no scrub, changes nothing.
    view.End();
    view.Cancel();
    // The show count works like a counter, and a second release would leave it at 1.
    EXPECT_EQ(CursorShowCount(), 0);
    EXPECT_EQ(view.steps, 1);

    view.Begin(&scene, window.get(), cam, 0, ScreenPoint{10, 20}, 0);
    // The cursor is moved away so that its return to 10 + 300 and 20 + 200 can only come from
    // Cancel.
    SetSystemCursorPos(0, 0);
    view.Cancel();
    EXPECT_EQ(CursorShowCount(), 0);
    GetSystemCursorPos(x, y);
    EXPECT_EQ(x, 310);
    EXPECT_EQ(y, 220);
    EXPECT_EQ(view.frame, 42);  // the frame the first scrub reached
    // One message for each of the two scrubs shows that the extra End and Cancel in between
    // released nothing.
    EXPECT_EQ(window->CountReceived(WM_CAPTURECHANGED), 2);
}

TEST_F(TimeScrubTest, AWrapAtTheMonitorEdgeMovesTheAnchor) {
    window->SetRect({0, 0, 1920, 1080});
    // The scrub below reaches frame 131, which the fixture's end frame of 100 would cut off.
    scene.SetEndFrame(shot, 200);
    view.Begin(&scene, window.get(), cam, 0, ScreenPoint{1000, 500}, 0);
    view.Move(0, ScreenPoint{1910, 500});
    // The 910 pixels from 1000 to 1910 give 91 frames on top of 40. The cursor is then set back by
    // 1872 pixels to 38.
    EXPECT_EQ(view.frame, 131);
    int x = 0, y = 0;
    GetSystemCursorPos(x, y);
    EXPECT_EQ(x, 1910 - (1920 - 48));
    // The anchor moved with the cursor, so 100 pixels back from the jump is 10 frames back.
    view.Move(0, ScreenPoint{x - 100, 500});
    // Measured from the first anchor at 1000, the point -62 would lead far below frame 0 and be
    // clamped there.
    EXPECT_EQ(view.frame, 121);
    view.End();
}

}  // namespace

namespace {

TEST(TTipBase, TheBaseAnswersItsTwoDefaultsAndOwnsItsObjects) {
    // The counter lives outside the view's scope, so it can still be read after the destructors
    // have run. The objects are destroyed through pointers to TipObject, which works because its
    // destructor is virtual.
    struct Tracked : TipObject {
        int* deleted;
        explicit Tracked(int* d) : deleted(d) {}
        ~Tracked() override { ++*deleted; }
    };
    struct View : TTipBase {
        int FirstTipQuery() override { return 1; }
    };
    int deleted = 0;
    {
        View v;
        EXPECT_EQ(v.SecondTipQuery(), 73);
        EXPECT_EQ(v.ThirdTipQuery(), 500);
        EXPECT_TRUE(v.tipText.empty());
        v.tipObject = std::make_unique<Tracked>(&deleted);
        v.tipSecondObject = std::make_unique<Tracked>(&deleted);
    }
    EXPECT_EQ(deleted, 2);
}

}  // namespace
