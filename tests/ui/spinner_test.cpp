// The spinner's value model on a dialog item, its notifications and the redraw record.

#include "ui/spinner.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/dialogwindow.h"
#include "platform/input.h"
#include "tests/support/commalocale.h"
#include "tests/support/shotfixture.h"
#include "ui/dialogtooltips.h"

namespace {

// A value set on a spinner passes through two rules: it is limited to the range, and the integer
// and frame kinds also make it whole. Real and fraction values keep their decimals, so 0.25 and
// 0.3 come back as given.
TEST(Spinner, ValuesAreClampedAndRoundedByKind) {
    auto dialog = Window::CreateDialog(nullptr);
    Spinner& s = *Spinner::Attach(dialog->AddItem(1394, ControlKind::Custom));
    struct Case {
        int kind;
        double minimum, maximum, value, stored;
    };
    // The two frame cases sit on halves to pin the rounding to half to even: 2.5 gives 2 and 3.5
    // gives 4, where rounding up would give 3 and 4. In the last case the limits are reversed,
    // with 5 as the minimum and 1 as the maximum, and 3 becomes 5.
    const Case cases[] = {
        {Spinner::kInteger, 0, 10, 2.6, 3},   {Spinner::kReal, 0, 10, 15, 10},   {Spinner::kReal, 0, 10, -3, 0},
        {Spinner::kFrame, 0, 100, 2.5, 2},    {Spinner::kFrame, 0, 100, 3.5, 4}, {Spinner::kReal, 0, 1, 0.25, 0.25},
        {Spinner::kFraction, 0, 1, 0.3, 0.3}, {Spinner::kReal, 5, 1, 3, 5},  // the minimum wins
    };
    for (const Case& c : cases) {
        // Setup takes the default between the two limits, unlike the field order of Case. The
        // default of 0 is overwritten by the SetValue that follows.
        s.Setup(c.kind, c.minimum, 0, c.maximum, 1);
        s.SetValue(c.value);
        EXPECT_EQ(s.Value(), c.stored) << c.kind << " " << c.value;
    }
    // The value starts from the default and is rounded by the kind to 3, while the default itself
    // stays 2.6.
    s.Setup(Spinner::kInteger, 0, 2.6, 10, 1);
    EXPECT_EQ(s.Value(), 3);
    EXPECT_EQ(s.DefaultValue(), 2.6);
    // A range change clamps the value again.
    s.SetRange(5, 1, 0);
    // The limits are reversed here too, so the held 3 moves up to the minimum.
    EXPECT_EQ(s.Value(), 5);
}

TEST(Spinner, RedrawsOnlyWhenTheValueChanges) {
    auto dialog = Window::CreateDialog(nullptr);
    Spinner& s = *Spinner::Attach(dialog->AddItem(1, ControlKind::Custom));
    s.Setup(Spinner::kReal, 0, 0.5, 1, 0.1);
    // The count is read after Setup, so redraws made while setting up do not enter the comparison.
    const int before = s.RedrawCount();
    // Setup has already made 0.5 the value, so this call changes nothing. The next call stores 1
    // and redraws, and the third finds 1 already held, which leaves one redraw in total.
    s.SetValue(0.5);
    s.SetValue(7);  // clamped to the 1 it then holds
    s.SetValue(1);
    EXPECT_EQ(s.RedrawCount(), before + 1);
    // A dialog item's parent has no widget: the redraw is immediate.
    EXPECT_EQ(s.GetWindow()->Redraws().back(), 385u);
}

// The lookup goes from the dialog and item number to the window, then to the widget in it, and
// succeeds only when that widget is a spinner. A missing item, an item without a widget, another
// kind of widget and a null dialog all give null.
TEST(Spinner, FoundThroughItsDialogItemAndNotifiesTheDialog) {
    std::vector<WindowMessage> got;
    auto dialog = Window::CreateDialog([&](Window&, unsigned message, uintptr_t wParam, intptr_t lParam) -> intptr_t {
        if (message == kMsgSpinnerNotify) got.push_back({message, wParam, lParam});
        // The unusual answer 5 lets the test see that Notify hands back what the dialog procedure
        // returned.
        return 5;
    });
    Window* item = dialog->AddItem(1499, ControlKind::Custom);
    Spinner* s = Spinner::Attach(item);
    dialog->AddItem(1500, ControlKind::Static);
    EXPECT_EQ(Spinner::FromDlgItem(dialog.get(), 1499), s);
    EXPECT_EQ(Spinner::FromDlgItem(dialog.get(), 1500), nullptr);  // no widget
    EXPECT_EQ(Spinner::FromDlgItem(dialog.get(), 77), nullptr);
    EXPECT_EQ(Spinner::FromDlgItem(nullptr, 1499), nullptr);
    // With -1 as the number, the window passed in is itself taken as the item.
    EXPECT_EQ(Spinner::FromDlgItem(item, -1), s);
    // A plain widget is no spinner.
    Window* plain = dialog->AddItem(1600, ControlKind::Custom);
    plain->SetContent(std::make_unique<Widget>(plain));
    EXPECT_EQ(Spinner::FromDlgItem(dialog.get(), 1600), nullptr);
    EXPECT_NE(WidgetOfWindow(plain), nullptr);

    EXPECT_EQ(s->Notify(Spinner::kDragBegins | Spinner::kValueChanged), 5);
    ASSERT_EQ(got.size(), 1u);
    // The flags travel in the upper 16 bits of wParam and the control number in the lower 16. The
    // two flags sent add up to 3, so the word is 3 * 65536 + 1499 = 198107, and NotifyFlags and
    // NotifyControl take it apart again.
    EXPECT_EQ(got[0].wParam, 3u * 65536 + 1499);
    EXPECT_EQ(got[0].lParam, reinterpret_cast<intptr_t>(item));
    EXPECT_EQ(Spinner::NotifyFlags(got[0].wParam), 3);
    EXPECT_EQ(Spinner::NotifyControl(got[0].wParam), 1499);
    // The four flags are distinct bits.
    EXPECT_EQ(Spinner::kDragBegins | Spinner::kValueChanged | Spinner::kDragEnded | Spinner::kDragCancelled, 15);
}

TEST(DialogTooltips, ItemsOfTheTableGetTheirTexts) {
    auto dialog = Window::CreateDialog(nullptr);
    Window* a = dialog->AddItem(10, ControlKind::Button);
    Window* b = dialog->AddItem(11, ControlKind::Button);
    // An old text is set first, so the empty text checked below proves that kNoTooltipText removes
    // one. Without it the item could be empty merely because it was never given a text.
    b->SetTooltip("old");
    // The row for 12 names an item the dialog lacks. It must be passed over without stopping the
    // walk, since the row for 11 after it still has to take effect.
    const DialogTooltip table[] = {{10, "Back 1 frame"}, {12, "missing item"}, {11, kNoTooltipText}, {0, nullptr}};
    AddDialogTooltips(table, dialog.get(), 0);
    EXPECT_EQ(a->Tooltip(), "Back 1 frame");
    EXPECT_EQ(b->Tooltip(), "");
    // A null dialog is accepted, and getting past this call is the whole check.
    AddDialogTooltips(table, nullptr, 0);
}

TEST(Spinner, TextsByKindAreLocaleFree) {
    // With a decimal comma in force, number formatting that followed the locale would give "90,0"
    // instead of "90.0".
    CommaLocale comma;
    auto dialog = Window::CreateDialog(nullptr);
    Spinner& s = *Spinner::Attach(dialog->AddItem(1, ControlKind::Custom));
    struct Case {
        int kind;
        int precision;  // -1: what the kind and the case before leave
        double value;
        const char* text;
    };
    // Angles are held in radians and shown in degrees, so half of pi reads 90.0, and fractions are
    // shown as percentages, so 0.25 reads 25. The value -0.125 is an exact tie at two decimals and
    // goes to the even digit, -0.12. A real of 1e300 without decimals needs 301 digits and yields
    // an empty text.
    const Case cases[] = {
        {Spinner::kInteger, -1, 2.6, "3"},    {Spinner::kAngle, 1, 3.141592653589793 / 2, "90.0"},
        {Spinner::kFraction, 0, 0.25, "25"},  {Spinner::kReal, 3, 1.5, "1.500"},
        {Spinner::kReal, 2, -0.125, "-0.12"}, {Spinner::kFrame, -1, 7.5, "8"},
        {Spinner::kReal, 0, 1e300, ""},  // longer than the text buffer
    };
    for (const Case& c : cases) {
        // The value goes in as the default, and the limits are wide enough that even 1e300 is not
        // clamped before it is formatted.
        s.Setup(c.kind, -1e308, c.value, 1e308, 1);
        if (c.precision >= 0) s.SetPrecision(c.precision);
        EXPECT_EQ(s.FormatValue(), c.text) << c.kind << " " << c.value;
        EXPECT_EQ(s.Text(), c.text);
    }
    s.SetPrecision(3);
    // Changing to the integer kind drops the three decimals just set.
    s.SetKind(Spinner::kInteger);
    EXPECT_EQ(s.Precision(), 0);
    // New decimals reformat the shown value and redraw it.
    s.Setup(Spinner::kReal, 0, 0.5, 1, 0.1);
    s.SetPrecision(1);
    EXPECT_EQ(s.FormatValue(), "0.5");
    const int redraws = s.RedrawCount();
    // Text is read next without a call to FormatValue in between, so SetSpinnerDecimals has to
    // renew the stored text itself.
    SetSpinnerDecimals(s, 3);
    EXPECT_EQ(s.Text(), "0.500");
    EXPECT_GT(s.RedrawCount(), redraws);
}

TEST(Spinner, AFinishedDragTellsTheOwnerItEnded) {
    // Capture and cursor state outlive a single test, so they are reset here and again at the end.
    ResetInputForTesting();
    std::vector<uintptr_t> got;
    auto dialog = Window::CreateDialog([&](Window&, unsigned message, uintptr_t wParam, intptr_t) -> intptr_t {
        if (message == kMsgSpinnerNotify) got.push_back(wParam);
        return 0;
    });
    dialog->SetRect({100, 100, 500, 400});
    Window* item = dialog->AddItem(1499, ControlKind::Custom);
    item->SetRect({110, 120, 170, 140});
    Spinner& s = *Spinner::Attach(item);
    EXPECT_EQ(s.focusMode, 3);  // 60 pixels wide
    // EndDrag answers 0 when no drag is under way and 1 when it has ended one.
    EXPECT_EQ(s.EndDrag(), 0);  // idle
    EXPECT_TRUE(got.empty());

    s.CaptureWithCursor(1);
    s.SetDragState(Spinner::kDragChanged);
    EXPECT_EQ(s.EndDrag(), 1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(Spinner::NotifyFlags(got[0]), Spinner::kDragEnded);
    EXPECT_EQ(Spinner::NotifyControl(got[0]), 1499);
    EXPECT_EQ(s.DragState(), Spinner::kDragIdle);
    EXPECT_EQ(GetCapture(), nullptr);
    int x = 0, y = 0;
    GetSystemCursorPos(x, y);
    // The cursor ends in the middle of the item: (110 + 170) / 2 = 140 across and (120 + 140) / 2
    // = 130 down. Item rectangles are therefore screen coordinates and not offsets from the dialog
    // at 100,100.
    EXPECT_EQ(x, 140);
    EXPECT_EQ(y, 130);

    // A drag that changed nothing tells nobody; a connected handler takes the message's place.
    s.SetDragState(1);
    s.EndDrag();
    int ended = 0;
    s.Connect(Spinner::DragEndedSignal(), [&](const PresetChange&) { ++ended; });
    s.SetDragState(Spinner::kDragChanged);
    s.EndDrag();
    EXPECT_EQ(ended, 1);
    // The count is still 1 from the first drag, so neither the unchanged drag nor the one answered
    // by the handler sent the dialog a message.
    EXPECT_EQ(got.size(), 1u);

    // The result tells whether a handler was connected: false here, true once ConnectValueChanged
    // has been called.
    EXPECT_FALSE(s.EmitValueChanged(1, 0, 0));
    std::vector<double> values;
    s.ConnectValueChanged([&](double v, uint8_t reason, intptr_t word) { values.push_back(v + reason + word); });
    EXPECT_TRUE(s.EmitValueChanged(1, 2, 3));
    EXPECT_EQ(values, (std::vector<double>{6}));
    ResetInputForTesting();
}

TEST(Spinner, NarrowSpinnersTakeNoFocusAndMarksRedraw) {
    auto dialog = Window::CreateDialog(nullptr);
    Window* item = dialog->AddItem(2, ControlKind::Custom);
    item->SetRect({0, 0, 19, 10});
    Spinner& s = *Spinner::Attach(item);
    EXPECT_TRUE(s.IsNarrow());
    EXPECT_EQ(s.focusMode, 0);
    const int redraws = s.RedrawCount();
    s.SetMarker(true);
    s.SetMarker(true);
    s.SetDimmed(true);
    // Setting the marker a second time changes nothing, so the three calls make two redraws, one
    // for the marker and one for the dimming.
    EXPECT_EQ(s.RedrawCount(), redraws + 2);
    s.SetEnabledDimmed(false, false);
    EXPECT_FALSE(s.IsEnabled());
    EXPECT_FALSE(s.Dimmed());
    s.SetRange(0, 5, 1);
    // The drag limits are kept apart from the value's range: the drag minimum becomes 1 while the
    // maximum stays 5.
    s.SetDragRange(1, 2);
    EXPECT_EQ(s.DragMinimum(), 1);
    EXPECT_EQ(s.Maximum(), 5);
}

struct SpinnerFrameTest : ShotTest {};

TEST_F(SpinnerFrameTest, FramesShowTheDisplayOffsetAndRedrawWhenItChanges) {
    auto dialog = Window::CreateDialog(nullptr);
    Spinner& s = *Spinner::Attach(dialog->AddItem(3, ControlKind::Custom));
    s.Setup(Spinner::kFrame, 0, 0, 100, 1);
    Prefs::BeginChange();
    prefs->SetInt(1, 16);
    prefs->EndChange("first1");
    // The offset is read from a cache, so it has to be renewed after the preference change. The
    // fixture's own member is reached through this-> because the local spinner has the same name.
    scene->CacheFrameNumberOffset(this->s);
    EXPECT_EQ(s.FormatValue(), "1");
    const int redraws = s.RedrawCount();
    // The value is 0 before and after, yet the call redraws because the offset has changed the
    // shown number to 1. The same call again finds both unchanged and does not redraw.
    s.SetValue(0);
    EXPECT_EQ(s.RedrawCount(), redraws + 1);
    s.SetValue(0);
    EXPECT_EQ(s.RedrawCount(), redraws + 1);
}

}  // namespace
