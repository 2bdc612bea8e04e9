// Push buttons: clicks through items and toggles, their notifications, the messages they
// answer, the fly-out menu's place, hot item, wheel and closing, and button image sets.

#include "ui/pushbutton.h"

#include <gtest/gtest.h>

#include <vector>

#include "image/bmpimage.h"
#include "platform/input.h"
#include "platform/sleep.h"
#include "settings/prefs.h"
#include "tests/support/prefsfixture.h"

namespace {

// Drives a push button inside a dialog whose handler records the WM_COMMAND messages it gets, so a
// click can be followed from the button to its parent. The tests send window messages or call the
// handlers with hand-made events, then compare selection, latch, pressed state and recorded
// commands. Requested pauses are collected through the sleep hook. Input state is reset around
// each test because presses and open menus change the capture. The dialog's place and the button's
// size are the base of the menu positions checked further down.
struct ButtonTest : prefsfixture::PrefsTest {
    void SetUp() override {
        PrefsTest::SetUp();
        ResetInputForTesting();
        SetSleepHookForTesting([this](unsigned ms) { sleeps.push_back(ms); });
        dialog = Window::CreateDialog([this](Window&, unsigned m, uintptr_t wp, intptr_t lp) -> intptr_t {
            if (m == WM_COMMAND) commands.push_back({m, wp, lp});
            return 0;
        });
        dialog->SetRect({100, 200, 600, 500});
        // No matching delete: the button belongs to the dialog's window, and the fixture keeps a
        // plain pointer that is valid until the dialog is reset.
        button = new PushButton(ParentWindow{dialog.get()});
        button->SetGeometry({80, 20}, {0, 0});
    }
    void TearDown() override {
        // The dialog goes first, while the hook, input state and preferences its button may use
        // are still there. The hook captures this fixture, so it must be removed before the
        // fixture dies.
        dialog.reset();
        SetSleepHookForTesting(nullptr);
        ResetInputForTesting();
        PrefsTest::TearDown();
    }
    // Preference 105 chooses whether the menu opens over the button (1) or below it (0).
    void SetMacDrop(int on) {
        Prefs::BeginChange();
        prefs->SetInt(on, 105);
        prefs->EndChange("macDrop");
    }

    std::unique_ptr<Window> dialog;
    PushButton* button = nullptr;
    std::vector<WindowMessage> commands;
    std::vector<unsigned> sleeps;
};

TEST_F(ButtonTest, ItemsCycleAndEachClickReachesTheParent) {
    EXPECT_EQ(button->GetWindow()->ClassName(), "Butt");
    for (const char* t : {"One", "Two", "Three"}) button->AddItem(t);
    std::vector<int> seen;
    for (int i = 0; i < 4; ++i) {
        SendMessage(button->GetWindow(), BM_CLICK, 0, 0);
        seen.push_back(button->Selected());
    }
    // Item 0 is selected at first; each click steps to the next item and wraps after the last.
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 0, 1}));
    ASSERT_EQ(commands.size(), 4u);
    // The notification code sits in the high word of wParam, the control id in the low word.
    EXPECT_EQ(commands[0].wParam, (uintptr_t(BN_CLICKED) << 16) | button->ControlId());
    EXPECT_EQ(commands[0].lParam, reinterpret_cast<intptr_t>(button->GetWindow()));
    // One pause of 100 for each of the four clicks.
    EXPECT_EQ(sleeps, (std::vector<unsigned>(4, 100)));
    EXPECT_FALSE(button->Pressed());
    // A connected handler takes the place of the command.
    int clicked = 0;
    button->Connect(PushButton::ClickedSignal(), [&](const PresetChange&) { ++clicked; });
    button->Click();
    EXPECT_EQ(clicked, 1);
    EXPECT_EQ(commands.size(), 4u);
    button->AddItemId(9);
    button->SelectItem(3);
    EXPECT_EQ(button->CurrentId(), 9);
    button->SelectItem(0);
    EXPECT_EQ(button->CurrentId(), 0);  // a text item: the default id
}

TEST_F(ButtonTest, EachSignalKeyStandsForItsNotificationCode) {
    EXPECT_EQ(button->SignalCode(PushButton::ClickedSignal()), BN_CLICKED);
    for (int code : {1, 2, int(BN_DOUBLECLICKED)}) EXPECT_EQ(button->SignalCode(button->KeyOfCode(code)), code);
    // A key that is no button notification gives -1, and so does a button's key asked of a plain
    // widget below.
    EXPECT_EQ(button->SignalCode(Widget::DestroyedSignal()), -1);
    auto* plain = new Widget(ParentWindow{dialog.get()});
    EXPECT_EQ(plain->SignalCode(PushButton::ClickedSignal()), -1);
}

TEST_F(ButtonTest, TogglesFlipAndUnsetComesOnlyFromClearing) {
    button->SetToggle(true);
    button->Click();
    EXPECT_EQ(button->Latched(), 1);
    button->Click();
    EXPECT_EQ(button->Latched(), 0);
    EXPECT_FALSE(button->IsUnset());
    button->ClearSelection();
    EXPECT_TRUE(button->IsUnset());
}

TEST_F(ButtonTest, AnswersTextDialogCodeAndCaptureMessages) {
    Window* w = button->GetWindow();
    SendMessage(w, WM_SETTEXT, 0, reinterpret_cast<intptr_t>("Solve"));
    EXPECT_EQ(button->Label(), "Solve");
    EXPECT_EQ(button->GetProperty("description"), "Solve");
    char text[4];
    // The buffer of 4 takes three characters and the terminator, yet the return value is the full
    // length 5. Callers cannot read it as the number copied.
    EXPECT_EQ(SendMessage(w, WM_GETTEXT, sizeof text, reinterpret_cast<intptr_t>(text)), 5);
    EXPECT_STREQ(text, "Sol");
    EXPECT_EQ(SendMessage(w, WM_GETTEXTLENGTH, 0, 0), 5);
    EXPECT_EQ(SendMessage(w, WM_GETDLGCODE, 0, 0), DLGC_BUTTON);
    // With the Enter key in wParam the button also asks for the key itself, so that it reaches
    // OnKeyDown instead of the dialog.
    EXPECT_EQ(SendMessage(w, WM_GETDLGCODE, 13, 0), DLGC_BUTTON | DLGC_WANTALLKEYS);
    w->SetStyle(w->Style() | BS_DEFPUSHBUTTON);
    EXPECT_EQ(SendMessage(w, WM_GETDLGCODE, 0, 0), DLGC_BUTTON | DLGC_DEFPUSHBUTTON);

    // A press followed off the button and then lost.
    button->SetTracking(1);
    WidgetEvent move;
    move.point = {10, 10};
    button->OnMouseMove(move);
    EXPECT_TRUE(button->Pressed());
    EXPECT_TRUE(move.handled);
    move.point = {80, 10};  // the right edge is outside
    button->OnMouseMove(move);
    EXPECT_FALSE(button->Pressed());
    // Back inside, the button is pressed again, so the lost capture has a press to clear.
    button->OnMouseMove(move = WidgetEvent{false, 0, {5, 5}, 0});
    SendMessage(w, WM_CAPTURECHANGED, 0, 0);
    EXPECT_FALSE(button->Tracking());
    EXPECT_FALSE(button->Pressed());

    WidgetEvent enter{false, 13, {}, 0};
    button->OnKeyDown(enter);
    EXPECT_TRUE(enter.handled);
    WidgetEvent twice{false, 1, {}, 0};
    button->OnDoubleClick(twice);
    // Enter and the double-click account for both commands; the press that was followed and lost
    // sent none.
    ASSERT_EQ(commands.size(), 2u);
    EXPECT_EQ(commands[1].wParam >> 16, uintptr_t(BN_DOUBLECLICKED));
}

}  // namespace

namespace {

TEST_F(ButtonTest, TheMenuOpensOverTheButtonAndFollowsTheMouse) {
    for (const char* t : {"A", "B", "C", "D"}) button->AddItem(t);
    button->SetSelected(2);
    SetMacDrop(1);
    // Four rows of 20 and a border of 5 on each side: 80 + 10 wide, 4 x 20 + 10 high.
    EXPECT_EQ(MenuSize(*button), (WidgetSize{90, 90}));
    // Item 2 of the menu covers the button: its row starts at the button's top.
    const WidgetSize at = MenuPosition(*button);
    // The button is at 100, 200 on screen. Left is 100 - 5 = 95; top is 200 - 2 x 20 - 5 = 155.
    EXPECT_EQ(at, (WidgetSize{95, 155}));
    EXPECT_EQ(at.height + 5 + 2 * 20, 200);
    SetMacDrop(0);
    // Below the button: 200 + 20 + 1 leaves a gap of one pixel.
    EXPECT_EQ(MenuPosition(*button), (WidgetSize{95, 221}));
    SetMacDrop(1);

    FlyoutMenu* menu = button->OpenMenu();
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(button->OpenMenu(), menu);
    EXPECT_EQ(GetCapture(), menu->GetWindow());
    EXPECT_EQ(menu->Hot(), 2);
    EXPECT_EQ(menu->ItemAt({10, 5 + 20 + 3}), 1);
    // The rows end at 85, so 89 lies in the bottom border, which still counts as the last item.
    // Beyond the width there is no item.
    EXPECT_EQ(menu->ItemAt({10, 89}), 3);
    EXPECT_EQ(menu->ItemAt({90, 10}), -1);
    // Two wheel events of 60 move the hot item up by one.
    WidgetEvent wheel{false, 60, {}, 0};
    menu->OnMouseWheel(wheel);
    // The first 60 is half a wheel step of 120; it moves nothing but is kept for the next event.
    EXPECT_EQ(menu->Hot(), 2);
    menu->OnMouseWheel(wheel);
    EXPECT_EQ(menu->Hot(), 1);
    WidgetEvent over{false, 0, {10, 5 + 3 * 20}, 0};
    menu->OnMouseMove(over);
    EXPECT_EQ(menu->Hot(), 3);

    // A press outside the items closes the menu without selecting.
    WidgetEvent outside{false, 1, {-3, 10}, 0};
    menu->OnMouseDown(outside);
    EXPECT_EQ(button->Menu(), nullptr);
    EXPECT_EQ(button->Selected(), 2);
    EXPECT_TRUE(commands.empty());

    // A release on an item selects it and closes the menu.
    menu = button->OpenMenu();
    // y = 25 is the first pixel of item 1: (25 - 5) / 20 = 1.
    WidgetEvent release{false, 1, {10, 5 + 20}, 0};
    menu->OnMouseUp(release);
    EXPECT_EQ(button->Menu(), nullptr);
    EXPECT_EQ(button->Selected(), 1);
    EXPECT_EQ(commands.size(), 1u);
    EXPECT_EQ(GetCapture(), nullptr);
}

TEST_F(ButtonTest, ImageSetsAndTheImageOfEachState) {
    auto* normal = new DibBitmap();
    auto* inactive = new DibBitmap();
    normal->AdoptPixels(16, 12, nullptr);
    {
        ButtonImageSet shortSet(normal, inactive, nullptr);
        EXPECT_EQ(shortSet.width, 16);
        shortSet.ApplyTo(*button);
        EXPECT_EQ(button->CurrentId(), 27);
        EXPECT_FALSE(button->GetBackground().IsSet());
        EXPECT_EQ(button->GetImage(), normal);
        EXPECT_EQ(button->StateIndex(), 65535);
        button->SetEnabledLook(false);
        EXPECT_EQ(button->GetImage(), inactive);
        button->SetEnabledLook(true);
        button->ClearSelection();
        EXPECT_EQ(button->GetImage(), normal);  // no items: the latched state was cleared instead
        // Selecting -1 directly does what ClearSelection did not do here: it leaves the button
        // without a selection, which shows the inactive image.
        button->SetSelected(-1);
        EXPECT_EQ(button->GetImage(), inactive);
        // The button only refers to the images; they go with the set.
        button->SetImageSet(nullptr, nullptr, nullptr, 0, 0);
    }
    auto* hot = new DibBitmap();
    ButtonImageSet full(new DibBitmap(), hot, nullptr, nullptr, -1, -1, 4);
    full.ApplyTo(*button);
    // The flag is set by hand, with no mouse message, to reach the hover state.
    button->hover = true;
    EXPECT_EQ(button->GetImage(), hot);
    EXPECT_EQ(button->StateIndex(), 4);
    // The button outlives this set, which is destroyed at the end of the body, so it must let go
    // of the images first.
    button->SetImageSet(nullptr, nullptr, nullptr, 0, 0);
}

}  // namespace
