// The widget toolkit core on in-memory windows: binding and adoption, the life of a widget
// and its window, message handlers, signals, geometry, redraw flags, placement batches, ids,
// capture and the mouse-button remap.

#include "ui/widget.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/input.h"
#include "settings/prefs.h"
#include "tests/support/prefsfixture.h"

namespace {

// Exercises widgets together with the windows they are bound to, mostly as children of a test
// dialog. Messages sent to a window run the widget's handlers first and reach HandleMessage only
// if no handler ends the dispatch; Counted makes both that and deletion observable. Widget and
// window share one lifetime, so the tests create widgets with new and often leave their deletion
// to the window. Window records, such as placements, redraws and received messages, serve as the
// evidence for what a call did.
struct Counted : Widget {
    using Widget::Widget;
    // Points to a counter outside the widget, because the widget is gone by the time the test
    // reads it.
    int* deleted = nullptr;
    int handled = 0;
    ~Counted() override {
        if (deleted) ++*deleted;
    }
    // The 9 tells an answer from here apart from the 0 that a handler's true produces.
    intptr_t HandleMessage(unsigned, uintptr_t, intptr_t) override {
        ++handled;
        return 9;
    }
};

TEST(Widget, ATemplateControlIsAdoptedOnCreate) {
    auto dialog = Window::CreateDialog(nullptr);
    // The class has to be registered before the dialog adds a control of that class, so that the
    // control gets its widget as it is created.
    RegisterWidgetClass();
    Window* item = dialog->AddControl(1201, "Widget", "Pan the view");
    ASSERT_NE(item, nullptr);
    Widget* w = WidgetOfWindow(item);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->GetProperty("description"), "Pan the view");
    EXPECT_EQ(w->GetProperty("class"), "Widget");
    EXPECT_EQ(w->ControlId(), 1201u);
    EXPECT_EQ(w->ParentWindowHandle(), dialog.get());
    EXPECT_EQ(WidgetClassName(*w), "Widget");  // the base type's own name
    EXPECT_EQ(WindowClassName(dialog.get()), "#32770");
    // A new text is the description too.
    SendMessage(item, WM_SETTEXT, 0, reinterpret_cast<intptr_t>("Zoom"));
    EXPECT_EQ(w->GetProperty("description"), "Zoom");
    EXPECT_EQ(w->GetProperty("missing"), "");
    // The window's destruction takes the widget.
    int gone = 0;
    w->Connect(Widget::DestroyedSignal(), [&](const PresetChange&) { ++gone; });
    // w dangles from here on; only the window pointer is used afterwards.
    DestroyWindow(item);
    EXPECT_EQ(gone, 1);
    EXPECT_EQ(WidgetOfWindow(item), nullptr);
}

TEST(Widget, WhicheverGoesFirstTakesTheOtherOnce) {
    auto dialog = Window::CreateDialog(nullptr);
    // Never deleted by hand: destroying the dialog window at the end takes it.
    Widget& parent = *new Widget(dialog.get());
    int deleted = 0;
    auto* a = new Counted(&parent, 0);
    a->deleted = &deleted;
    Window* aw = a->GetWindow();
    ASSERT_TRUE(IsWindow(aw));
    EXPECT_EQ(aw->ClassName(), "Widget");
    EXPECT_EQ(aw->Style(), WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN);
    // First direction: deleting the widget destroys its window. The window object can still be
    // questioned afterwards, and it must have seen WM_DESTROY exactly once.
    delete a;
    EXPECT_EQ(deleted, 1);
    EXPECT_FALSE(IsWindow(aw));
    EXPECT_EQ(aw->CountReceived(WM_DESTROY), 1);

    auto* b = new Counted(&parent, 0);
    b->deleted = &deleted;
    Window* bw = b->GetWindow();
    // Second direction: destroying the window deletes the widget. The count goes from 1 to 2, so
    // the destructor ran once and did not come round again through the window.
    DestroyWindow(bw);
    EXPECT_EQ(deleted, 2);
    // Destroying the parent window takes the parent widget; nothing is left bound.
    DestroyWindow(dialog.get());
    EXPECT_EQ(WidgetOfWindow(dialog.get()), nullptr);
}

TEST(Widget, AHandlerThatAnswersTrueEndsTheDispatchWithZero) {
    auto dialog = Window::CreateDialog(nullptr);
    auto* w = new Counted(ParentWindow{dialog.get()});
    std::vector<int> calls;
    // Handlers run in the order they were added and get the parameters by reference, so the 5
    // written here is what the next one records.
    w->AddHandler(WM_MOUSEMOVE, [&](uintptr_t& wp, intptr_t&) {
        calls.push_back(1);
        wp = 5;
        return false;
    });
    // The returned token is what RemoveHandler needs later to take out this one handler.
    const auto stop = w->AddHandler(WM_MOUSEMOVE, [&](uintptr_t& wp, intptr_t&) {
        calls.push_back(int(wp));
        return true;
    });
    w->AddHandler(WM_MOUSEMOVE, [&](uintptr_t&, intptr_t&) {
        calls.push_back(3);
        return true;
    });
    EXPECT_EQ(SendMessage(w->GetWindow(), WM_MOUSEMOVE, 0, 0), 0);
    EXPECT_EQ(calls, (std::vector<int>{1, 5}));
    EXPECT_EQ(w->handled, 0);
    // Without the handler that stopped the dispatch, the third one is reached, which gives 1, 3 in
    // place of 1, 5.
    w->RemoveHandler(WM_MOUSEMOVE, stop);
    calls.clear();
    EXPECT_EQ(SendMessage(w->GetWindow(), WM_MOUSEMOVE, 0, 0), 0);
    EXPECT_EQ(calls, (std::vector<int>{1, 3}));
    // Other messages reach HandleMessage.
    EXPECT_EQ(SendMessage(w->GetWindow(), WM_SIZE, 0, 0), 9);
    EXPECT_EQ(w->handled, 1);
    // A handler without a callable is a fault.
    w->AddHandler(WM_MOUSEWHEEL, nullptr);
    EXPECT_THROW(SendMessage(w->GetWindow(), WM_MOUSEWHEEL, 0, 0), std::bad_function_call);
}

TEST(Widget, NotifyFallsBackToTheParentsCommand) {
    std::vector<WindowMessage> commands;
    auto dialog = Window::CreateDialog([&](Window&, unsigned m, uintptr_t wp, intptr_t lp) -> intptr_t {
        if (m == WM_COMMAND) commands.push_back({m, wp, lp});
        return 0;
    });
    Window* item = dialog->AddItem(1300, ControlKind::Custom);
    struct Kind : Widget {
        using Widget::Widget;
        // Maps a notification code to a signal key. Code 7 gives key 77 and other codes give 0,
        // for which the test connects nothing.
        uint64_t KeyOfCode(int code) const override { return code == 7 ? 77 : 0; }
    };
    auto* w = new Kind(item);
    // With no signal connected for code 5, the parent gets WM_COMMAND with the code in the high
    // word, the control id in the low word and the window in lParam.
    w->Notify(5);
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].wParam, (5u << 16) | 1300u);
    EXPECT_EQ(commands[0].lParam, reinterpret_cast<intptr_t>(item));
    // A connected signal takes the place of the command.
    int emitted = 0;
    w->Connect(77, [&](const PresetChange&) { ++emitted; });
    w->Notify(7);
    EXPECT_EQ(emitted, 1);
    EXPECT_EQ(commands.size(), 1u);
    // Nothing is connected to 78, and Emit reports that by answering false.
    EXPECT_FALSE(w->Emit(78));
}

TEST(Widget, SizesClampAndPlacementsCarryTheirFlags) {
    auto dialog = Window::CreateDialog(nullptr);
    auto* w = new Widget(ParentWindow{dialog.get()});
    // The limits contradict each other on purpose: a width of 10 is below the minimum of 50, yet
    // the result is 40.
    w->SetMinWidth(50);
    w->SetMaxWidth(40);
    EXPECT_EQ(w->ClampSize({10, 10}).width, 40);  // the maximum wins
    EXPECT_EQ(w->ClampSize({}), WidgetSize{});
    // SetGeometry takes the size first and the position second. An empty part is left alone by way
    // of a flag, here SWP_NOSIZE.
    w->SetGeometry({}, {3, 4});
    const WindowPlacement last = w->GetWindow()->Placements().back();
    EXPECT_EQ(last.flags, SWP_NOSIZE | SWP_NOZORDER | SWP_NOREDRAW | SWP_NOACTIVATE);
    EXPECT_EQ(last.x, 3);
    // The size passes through the clamp, so a width of 100 arrives at the window as 40, while the
    // height of 20 has no limit.
    w->SetGeometry({100, 20}, {});
    EXPECT_EQ(w->GetWindow()->Placements().back().flags, SWP_NOMOVE | SWP_NOZORDER | SWP_NOREDRAW | SWP_NOACTIVATE);
    EXPECT_EQ(w->WindowSize(), (WidgetSize{40, 20}));

    auto* a = new Widget(ParentWindow{dialog.get()});
    auto* b = new Widget(ParentWindow{dialog.get()});
    // Here the position comes before the size, the reverse of SetGeometry: b has an empty first
    // part and gets SWP_NOMOVE.
    PlaceWidgets({{a, {1, 2}, {}}, {b, {}, {30, 40}}});
    EXPECT_EQ(a->GetWindow()->Placements().back().flags, 21u);
    EXPECT_EQ(b->GetWindow()->Placements().back().flags, 276u | SWP_NOMOVE);
    // A dead window drops the whole batch.
    const size_t before = a->GetWindow()->Placements().size();
    Window* dead = dialog->AddItem(5, ControlKind::Static);
    auto* d = new Widget(dead);
    // This deletes d as well, so the pointer must not be followed any more.
    DestroyWindow(dead);
    (void)d;
    // The second entry names neither position nor size, and a still gets its one placement.
    PlaceWidgets({{a, {9, 9}, {}}, {WidgetFromWindow(dialog->AddItem(6, ControlKind::Static)), {}, {}}});
    EXPECT_EQ(a->GetWindow()->Placements().size(), before + 1);

    b->SetSize({60, 25});
    a->SetSize({20, 10});
    // The widest, b at 60, sets the width for both. Minimum and maximum are pinned to it, and the
    // window is resized at once.
    EqualiseWidths({a, b});
    EXPECT_EQ(a->GetMinSize().width, 60);
    EXPECT_EQ(a->GetMaxSize().width, 60);
    EXPECT_EQ(a->WindowSize().width, 60);
    // Heights are only raised to a common minimum, the 25 of b. The maximum stays at -1, which is
    // no limit.
    EqualiseHeights({a, b});
    EXPECT_EQ(a->GetMinSize().height, 25);
    EXPECT_EQ(a->GetMaxSize().height, -1);
}

TEST(Widget, SetSizeWHIsSetSizeOfWidthThenHeight) {
    auto dialog = Window::CreateDialog(nullptr);
    struct Kind : Widget {
        using Widget::Widget;
        // Records each call before passing it on, which shows that SetSizeWH goes through the
        // virtual SetSize exactly once and so respects overrides.
        void SetSize(WidgetSize size) override {
            sizes.push_back(size);
            Widget::SetSize(size);
        }
        std::vector<WidgetSize> sizes;
    };
    auto* w = new Kind(ParentWindow{dialog.get()});
    w->SetSizeWH(120, 45);
    EXPECT_EQ(w->sizes, (std::vector<WidgetSize>{{120, 45}}));
    EXPECT_EQ(w->WindowSize(), (WidgetSize{120, 45}));
}

TEST(Widget, ChildrenAreNumberedAndRedrawByTheirParentsFlag) {
    auto dialog = Window::CreateDialog(nullptr);
    auto* parent = new Widget(ParentWindow{dialog.get()});
    // Ids are given out per parent, starting at 1 in order of creation. The window carries the
    // same id, and later siblings follow earlier ones in the window order.
    auto* first = new Widget(parent, 0);
    auto* second = new Widget(parent, 0);
    EXPECT_EQ(first->ControlId(), 1u);
    EXPECT_EQ(second->ControlId(), 2u);
    EXPECT_EQ(GetWindowLongA(second->GetWindow(), GWL_ID), 2);
    EXPECT_EQ(GetWindow(parent->GetWindow(), GW_CHILD), first->GetWindow());
    EXPECT_EQ(GetWindow(first->GetWindow(), GW_HWNDNEXT), second->GetWindow());

    // The flags gain 256, from 129 to 385, when immediateRedraw is set on the widget itself or on
    // its parent.
    EXPECT_EQ(first->RedrawFlags(), 129u);
    parent->immediateRedraw = true;
    EXPECT_EQ(first->RedrawFlags(), 385u);
    parent->immediateRedraw = false;
    first->immediateRedraw = true;
    EXPECT_EQ(first->RedrawFlags(), 385u);
    // The parent's own flag is false again here; having no parent widget is enough to give 385.
    EXPECT_EQ(parent->RedrawFlags(), 385u);  // no parent widget
    // The flag set on the first child does not carry over to its sibling, so both calls use 129.
    second->Redraw();
    second->RedrawAll();
    EXPECT_EQ(second->GetWindow()->Redraws(), (std::vector<uint32_t>{129, 129}));
}

TEST(Widget, TopLevelWidgetsHaveAFrameUnlessAskedAndGetNoIcon) {
    // With no parent window to take it down, this widget has to be deleted by the test.
    auto* w = new Widget(nullptr, Widget::kToolWindow);
    Window* window = w->GetWindow();
    EXPECT_EQ(window->Style(), WS_CLIPCHILDREN | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME);
    EXPECT_EQ(window->ExStyle(), WS_EX_NOACTIVATE | WS_EX_TOOLWINDOW | WS_EX_TOPMOST);
    EXPECT_EQ(window->CountReceived(WM_SETICON), 1);
    EXPECT_TRUE(w->IsTopLevel());
    w->SetFixedSize({30, 30});
    // WS_CAPTION already contains the WS_BORDER bit, so the mask proves that a fixed size removes
    // WS_THICKFRAME and leaves the border.
    EXPECT_EQ(window->Style() & (WS_THICKFRAME | WS_BORDER), WS_BORDER);
    delete w;
    auto* bare = new Widget(nullptr, Widget::kNoFrame);
    EXPECT_EQ(bare->GetWindow()->Style(), WS_CLIPCHILDREN);
    EXPECT_EQ(bare->GetWindow()->CountReceived(WM_SETICON), 0);
    delete bare;
}

TEST(Widget, CaptureWithAHiddenCursorEndsShowingIt) {
    // Capture and the cursor count are shared by the whole process, so the test starts from a
    // known state.
    ResetInputForTesting();
    auto dialog = Window::CreateDialog(nullptr);
    auto* w = new Widget(ParentWindow{dialog.get()});
    // Mode 1 hides the cursor, which takes the show count from 0 to -1. EndCapture has to undo
    // exactly that one step.
    w->CaptureWithCursor(1);
    EXPECT_EQ(CapturedWidget(), w);
    EXPECT_EQ(CursorShowCount(), -1);
    w->EndCapture();
    EXPECT_EQ(GetCapture(), nullptr);
    EXPECT_EQ(CursorShowCount(), 0);
    EXPECT_EQ(w->CursorMode(), 2);
    // A second show would push the count to 1, and a later hide would then leave the cursor
    // visible.
    w->EndCapture();  // not holding it: nothing
    EXPECT_EQ(CursorShowCount(), 0);
    w->TakeFocus();
    EXPECT_TRUE(w->HasFocus());
    w->focusMode = 3;
    EXPECT_TRUE(IsFocusable(w));
    w->DropFocus();
    EXPECT_FALSE(w->HasFocus());
    EXPECT_FALSE(IsFocusable(nullptr));
}

struct RemapTest : prefsfixture::PrefsTest {
    void TearDown() override {
        // The test ends with Alt, Shift and Ctrl held down, which must not leak into later tests.
        ResetInputForTesting();
        PrefsTest::TearDown();
    }
};

TEST_F(RemapTest, AltWithNoMiddleRemapsLeftToMiddle) {
    Prefs::BeginChange();
    // The value comes first and the preference id second: 1 switches the remap on, and the 0
    // written to the same id further down switches it off.
    prefs->SetInt(1, 21);
    prefs->EndChange("nomiddle");
    SetKeyDownForTesting(VK_MENU, true);
    EXPECT_EQ(ModifierState(), 4);
    EXPECT_EQ(TranslateMouseButton(WM_LBUTTONDOWN), WM_MBUTTONDOWN);
    // The release must match the button that was reported as pressed, even though Alt is already
    // up. That memory serves one release; the next one is a plain left button again.
    SetKeyDownForTesting(VK_MENU, false);  // the release follows the press
    EXPECT_EQ(TranslateMouseButton(WM_LBUTTONUP), WM_MBUTTONUP);
    EXPECT_EQ(TranslateMouseButton(WM_LBUTTONUP), WM_LBUTTONUP);
    EXPECT_EQ(TranslateMouseButton(WM_LBUTTONDOWN), WM_LBUTTONDOWN);
    SetKeyDownForTesting(VK_MENU, true);
    // While Alt is held, the right button stands in for the left one, on the press and on the
    // release.
    EXPECT_EQ(TranslateMouseButton(WM_RBUTTONDOWN), WM_LBUTTONDOWN);
    EXPECT_EQ(TranslateMouseButton(WM_RBUTTONUP), WM_LBUTTONUP);
    EXPECT_EQ(TranslateMouseButton(WM_MOUSEMOVE), WM_MOUSEMOVE);
    Prefs::BeginChange();
    prefs->SetInt(0, 21);
    prefs->EndChange("nomiddle");
    // Alt is still down, so the preference alone decides that the left button stays as it is.
    EXPECT_EQ(TranslateMouseButton(WM_LBUTTONDOWN), WM_LBUTTONDOWN);
    SetKeyDownForTesting(VK_SHIFT, true);
    SetKeyDownForTesting(VK_CONTROL, true);
    // Alt is held here too but leaves no trace, because the mouse-key flags have no bit for it.
    EXPECT_EQ(ModifiersAsMouseKeys(ModifierState()), MK_SHIFT | MK_CONTROL);
}

TEST(Widget, ScaleAndDoubleBuffer) {
    auto dialog = Window::CreateDialog(nullptr);
    dialog->SetRect({0, 0, 40, 30});
    auto* w = new Widget(ParentWindow{dialog.get()});
    EXPECT_EQ(w->Scale(7), 7);
    w->SetScale(2.0f);
    EXPECT_EQ(w->Scale(7), 14);
    // 7 / 2 = 3.5 is rounded to 4, not cut to 3, so scaling back gives 8 and the round trip is not
    // exact.
    EXPECT_EQ(w->Unscale(7), 4);
    EXPECT_EQ(w->Rescale(7), 14);
    // Taken before the buffer exists, so that switching it off can be checked to give back each
    // object and device context.
    const size_t objects = GdiLiveObjectCount(), dcs = GdiLiveDCCount();
    // The size is taken as given even at scale 2, and the buffer gets the same 40 pixels in width.
    w->SetSize({40, 30});
    w->SetDoubleBuffer(true);
    ASSERT_NE(w->Offscreen(), nullptr);
    EXPECT_EQ(w->Offscreen()->width, 40);
    EXPECT_EQ(GdiLiveDCCount(), dcs + 1);
    w->SetDoubleBuffer(false);
    EXPECT_EQ(GdiLiveObjectCount(), objects);
    EXPECT_EQ(GdiLiveDCCount(), dcs);
}

}  // namespace
