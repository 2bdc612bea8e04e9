// The greenscreen panel: live spinner edits with one undo step per drag, the opacity
// spinner, tooltips, control colours and the display state stored when the panel closes.

#include "panels/greenscreenpanel.h"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/dialogwindow.h"
#include "settings/uicolor.h"
#include "tests/support/shotfixture.h"
#include "ui/spinner.h"
#include "ui/windowstate.h"

namespace {

using namespace GreenScreenPanel;

// Sends spinner notifications and window messages to the greenscreen panel and compares the shot's
// key settings, the undo list and the scene's display state. A setting drag opens a change when it
// begins, writes each value to the shot at once, and becomes one named step when it ends or is
// undone when cancelled. Opacity takes another path: it writes the scene's alpha and leaves the
// undo list alone. Closing the panel moves the display state into a window entry and clears the
// switches on the scene.
struct GreenscreenPanelTest : ShotTest {
    // The active shot must be set before the panel opens, because the spinners take their first
    // values from its key. Old window entries are removed first so that an earlier test's state
    // cannot be restored.
    void SetUp() override {
        ShotTest::SetUp();
        RemoveAllEntries();
        scene->activeShot = s;
        // The new shot is a step of its own, as in the application.
        scene->Accept("New shot");
        panel = OpenGreenScreenPanel(*scene);
        ASSERT_NE(panel, nullptr);
    }
    void TearDown() override {
        // The panel is released while the scene it edits still exists; the base fixture takes that
        // down last.
        panel.reset();
        RemoveAllEntries();
        ShotTest::TearDown();
    }
    Spinner& Spin(int id) { return *Spinner::FromDlgItem(panel.get(), id); }
    std::string LastUndoName() {
        StrBuf name;
        if (IUndo* u = scene->undoList.Last()) u->GetName(name);
        return name.CStr();
    }
    std::unique_ptr<Window> panel;
};

TEST_F(GreenscreenPanelTest, OpensOnTheActiveShotsKey) {
    EXPECT_EQ(scene->greenScreenPanel, panel.get());
    // The scene already holds an open panel, so a second request returns null.
    EXPECT_EQ(OpenGreenScreenPanel(*scene), nullptr);
    EXPECT_EQ(Spin(kLuma).Value(), 0.375);
    EXPECT_EQ(Spin(kHue).Value(), -135);
    EXPECT_EQ(Spin(kCoverage).Value(), 75);
    // The scene keeps opacity as a fraction and the spinner shows it times 100.
    EXPECT_EQ(Spin(kOpacity).Value(), scene->greenScreenAlpha * 100);
    EXPECT_EQ(panel->Item(kLuma)->Tooltip(), "Minimum brightness (0-1) of key pixels");
    EXPECT_EQ(panel->Item(kMatteDisplay)->Tooltip(), "Show *only* a binary mask for the keying in the camera view.");
    EXPECT_EQ(panel->SendMessage(kMsgRefresh), 1);
}

TEST_F(GreenscreenPanelTest, UndoLabelsOfTheSettingSpinners) {
    struct Case {
        int control;
        const char* label;
    };
    const Case cases[] = {{kLuma, "Greenscreen luma"},
                          {kChroma, "Greenscreen chroma"},
                          {kHue, "Greenscreen hue"},
                          {kHueTolerance, "Greenscreen hue toleranc"},
                          {kRadius, "Greenscreen radius"},
                          {kCoverage, "Greenscreen coverage"},
                          {kOpacity, ""},
                          {kKeyingOn, ""}};
    for (const Case& c : cases) EXPECT_STREQ(UndoLabel(c.control), c.label) << c.control;
    // Pins the exact label, which ends in "toleranc": 11 letters, a space, 3 letters, a space and
    // 8 letters make 24. The same text appears as the undo name of a tolerance drag.
    EXPECT_EQ(std::strlen(UndoLabel(kHueTolerance)), 24u);
}

TEST_F(GreenscreenPanelTest, DragIsOneUndoStepWithTheLastValue) {
    const int before = scene->undoList.Count();
    Spinner& luma = Spin(kLuma);
    luma.Notify(Spinner::kDragBegins);
    for (int i = 1; i <= 10; ++i) {
        // Runs from 0.425 to 0.875 in ten changes. Steps of 0.05 are not exact in binary, hence
        // the tolerant comparisons, while the starting 0.375 is exact and can be compared directly
        // after the undo.
        luma.SetValue(0.375 + i * 0.05);
        luma.Notify(Spinner::kValueChanged);
        EXPECT_DOUBLE_EQ(scene->GetGreenScreenLuma(s), 0.375 + i * 0.05);  // live
    }
    // During the drag the scene remembers which control is being dragged; 0 means none, and both
    // the end and a cancel must return to it.
    EXPECT_EQ(scene->greenScreenDragControl, kLuma);
    luma.Notify(Spinner::kDragEnded);
    EXPECT_EQ(scene->greenScreenDragControl, 0);
    ASSERT_EQ(scene->undoList.Count(), before + 1);
    EXPECT_EQ(LastUndoName(), "Greenscreen luma");
    EXPECT_DOUBLE_EQ(scene->GetGreenScreenLuma(s), 0.875);
    scene->UndoStep();
    EXPECT_EQ(scene->GetGreenScreenLuma(s), 0.375);
    scene->RedoStep();
    EXPECT_DOUBLE_EQ(scene->GetGreenScreenLuma(s), 0.875);
}

TEST_F(GreenscreenPanelTest, CancelledDragLeavesNothing) {
    const int before = scene->undoList.Count();
    Spinner& tolerance = Spin(kHueTolerance);
    tolerance.Notify(Spinner::kDragBegins);
    // The changes are live, so the shot really holds 44 before the cancel has to bring back the
    // original 10.
    for (double v : {12.0, 30.0, 44.0}) {
        tolerance.SetValue(v);
        tolerance.Notify(Spinner::kValueChanged);
    }
    EXPECT_EQ(scene->GetGreenScreenHueTolerance(s), 44);
    tolerance.Notify(Spinner::kDragCancelled);
    EXPECT_EQ(scene->undoList.Count(), before);
    EXPECT_EQ(scene->GetGreenScreenHueTolerance(s), 10);
    EXPECT_EQ(scene->greenScreenDragControl, 0);
    EXPECT_EQ(scene->holding, 0);

    // Begin, change and end in one notification: one step under the label.
    tolerance.SetValue(25);
    tolerance.Notify(Spinner::kDragBegins | Spinner::kValueChanged | Spinner::kDragEnded);
    ASSERT_EQ(scene->undoList.Count(), before + 1);
    EXPECT_EQ(LastUndoName(), "Greenscreen hue toleranc");
    EXPECT_EQ(scene->GetGreenScreenHueTolerance(s), 25);
}

TEST_F(GreenscreenPanelTest, ChangeOutsideADragIsAStepOfItsOwn) {
    // Units held before are not undone by it.
    scene->Begin();
    scene->SetGreenScreenRadius(s, 33);
    const int before = scene->undoList.Count();
    Spinner& chroma = Spin(kChroma);
    chroma.SetValue(0.5);
    // No drag was begun, so the panel has to open and accept a step for this value itself.
    chroma.Notify(Spinner::kValueChanged);
    EXPECT_EQ(scene->GetGreenScreenRadius(s), 33);
    EXPECT_EQ(scene->GetGreenScreenChroma(s), 0.5);
    ASSERT_EQ(scene->undoList.Count(), before + 1);
    EXPECT_EQ(LastUndoName(), "Greenscreen chroma");
    // An end or a cancel without a drag must do nothing. A cancel that undid anyway could take
    // back the chroma step or the radius of 33.
    chroma.Notify(Spinner::kDragEnded);
    chroma.Notify(Spinner::kDragCancelled);
    EXPECT_EQ(scene->undoList.Count(), before + 1);
    EXPECT_EQ(scene->GetGreenScreenRadius(s), 33);
}

TEST_F(GreenscreenPanelTest, OpacitySpinnerShowsPercent) {
    const int before = scene->undoList.Count();
    Spinner& opacity = Spin(kOpacity);
    opacity.SetValue(40);
    // A whole drag in one notification turns 40 into 0.4, yet adds no undo step and leaves no
    // change open.
    opacity.Notify(Spinner::kDragBegins | Spinner::kValueChanged | Spinner::kDragEnded);
    EXPECT_DOUBLE_EQ(scene->greenScreenAlpha, 0.4);
    EXPECT_EQ(scene->undoList.Count(), before);
    EXPECT_EQ(scene->holding, 0);
    // The spinner limits 250 to 100 percent, so the scene receives 1.0.
    opacity.SetValue(250);  // clamped to the range
    opacity.Notify(Spinner::kValueChanged);
    EXPECT_EQ(scene->greenScreenAlpha, 1.0);
}

TEST_F(GreenscreenPanelTest, ControlColours) {
    struct Case {
        unsigned message;
        int text, background;
    };
    // Edit fields and list boxes share one pair of colour numbers, and the other four messages
    // share another.
    const Case cases[] = {{WM_CTLCOLOREDIT, 94, 93}, {WM_CTLCOLORLISTBOX, 94, 93},   {WM_CTLCOLORBTN, 89, 88},
                          {WM_CTLCOLORDLG, 89, 88},  {WM_CTLCOLORSCROLLBAR, 89, 88}, {WM_CTLCOLORSTATIC, 89, 88}};
    for (const Case& c : cases) {
        ControlColours colours;
        // The first parameter carries the address of the structure that the panel fills in, and
        // the result is the background brush. The structure must therefore live until the call
        // returns.
        const intptr_t brush = panel->SendMessage(c.message, reinterpret_cast<uintptr_t>(&colours), 0);
        EXPECT_EQ(colours.text, COLORREF(UIColor(c.text))) << c.message;
        EXPECT_EQ(colours.background, COLORREF(UIColor(c.background))) << c.message;
        EXPECT_EQ(HBRUSH(uint32_t(brush)), UIColorBrush(c.background)) << c.message;
    }
    ControlColours colours;
    // Asking directly for the check box gives the same brush as the button message above.
    EXPECT_EQ(panel->QueryControlColours(*panel->Item(kKeyingOn), colours), UIColorBrush(88));
}

TEST_F(GreenscreenPanelTest, ClosingStoresTheDisplayStateAndClearsIt) {
    scene->greenScreenAlpha = 0.25;
    // Setting the check alone does not reach the scene; the command that follows makes the panel
    // act on the new state.
    panel->Item(kMatteDisplay)->SetCheck(BST_CHECKED);
    panel->SendMessage(WM_COMMAND, kMatteDisplay);
    panel->Item(kEyedropper)->SetCheck(BST_CHECKED);
    panel->SendMessage(WM_COMMAND, kEyedropper);
    // Both switches must be on at this point, otherwise finding them at 0 after closing would
    // prove nothing.
    ASSERT_EQ(scene->showGreenScreenMatte, 1);
    ASSERT_EQ(scene->eyedropper, 1);
    panel->SetRect({100, 50, 400, 450});

    panel->SendMessage(WM_CLOSE);
    // The window is destroyed but the fixture still owns the object, so it can be asked about its
    // state.
    EXPECT_TRUE(panel->IsDestroyed());
    EXPECT_EQ(scene->greenScreenPanel, nullptr);
    // The scene's switches are cleared while the entry read below holds 1 for both, so the values
    // must be saved before they are reset.
    EXPECT_EQ(scene->showGreenScreenMatte, 0);
    EXPECT_EQ(scene->eyedropper, 0);
    EXPECT_EQ(scene->greenScreenTips, nullptr);

    WindowStateHandle entry;
    ASSERT_TRUE(entry.Bind("Examine view state", kMenuId));
    // Locals and fallback values are all 0, so the nonzero results checked below can only come
    // from the stored entry.
    double alpha = 0;
    int matte = 0, dropper = 0, floating = 0;
    EXPECT_TRUE(entry.GetDouble("greenScreenAlpha", 0, alpha));
    EXPECT_TRUE(entry.GetInt("showGreenScreenMatte", 0, matte));
    EXPECT_TRUE(entry.GetInt("eyedropper", 0, dropper));
    EXPECT_TRUE(entry.GetInt("FloatingState", 0, floating));
    EXPECT_EQ(alpha, 0.25);
    EXPECT_EQ(matte, 1);
    EXPECT_EQ(dropper, 1);
    EXPECT_EQ(floating, 1);
    ScreenRect placement;
    EXPECT_TRUE(entry.GetRect("placement", {}, placement));
    EXPECT_EQ(placement, (ScreenRect{100, 50, 400, 450}));

    // The panel can open again, on the same entry.
    std::unique_ptr<Window> again = OpenGreenScreenPanel(*scene);
    ASSERT_NE(again, nullptr);
    // Reopening finds the entry left by the first panel; a second one would make the count 2.
    EXPECT_EQ(ViewEntryCount(), 1);
}

}  // namespace
