// The in-memory dialog windows: items and their control messages, the procedure's messages,
// focus, close code, colour queries and destruction.

#include "platform/dialogwindow.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(DialogWindow, ItemsKeepTextsChecksAndComboEntries) {
    auto dialog = Window::CreateDialog(nullptr);
    Window* name = dialog->AddItem(1426, ControlKind::Edit, "first");
    Window* box = dialog->AddItem(2300, ControlKind::CheckBox);
    Window* combo = dialog->AddItem(1400, ControlKind::ComboBox);
    EXPECT_EQ(GetDlgItem(dialog.get(), 1426), name);
    EXPECT_EQ(GetDlgItem(dialog.get(), 9999), nullptr);
    EXPECT_EQ(GetDlgItem(nullptr, 1426), nullptr);
    EXPECT_EQ(&name->Root(), dialog.get());
    EXPECT_EQ(name->Text(), "first");

    const char* text = "second";
    // The text travels as a pointer packed into lParam, as in the Windows message.
    EXPECT_EQ(name->SendMessage(WM_SETTEXT, 0, reinterpret_cast<intptr_t>(text)), 1);
    EXPECT_EQ(name->Text(), "second");
    box->SendMessage(BM_SETCHECK, BST_CHECKED);
    EXPECT_EQ(box->SendMessage(BM_GETCHECK), BST_CHECKED);

    // One message to the combo box, the answer expected from it and the selection expected
    // afterwards, where -1 means nothing is selected.
    struct Step {
        unsigned message;
        uintptr_t wParam;
        const char* text;
        intptr_t answer;
        int selection;
    };
    // The rows run in order on one combo box, so each starts from the state the previous one left.
    // With two entries, selecting index 5 answers CB_ERR and also clears the selection from 1 to
    // -1; the next row selects index 0 again. CB_RESETCONTENT drops both the entries and the
    // selection.
    const Step steps[] = {
        {CB_ADDSTRING, 0, "Delete", 0, -1}, {CB_ADDSTRING, 0, "Reset", 1, -1},      {CB_SETCURSEL, 1, nullptr, 1, 1},
        {CB_GETCOUNT, 0, nullptr, 2, 1},    {CB_SETCURSEL, 5, nullptr, CB_ERR, -1}, {CB_SETCURSEL, 0, nullptr, 0, 0},
        {CB_GETCURSEL, 0, nullptr, 0, 0},   {CB_RESETCONTENT, 0, nullptr, 0, -1},   {CB_GETCOUNT, 0, nullptr, 0, -1},
    };
    for (const Step& s : steps) {
        EXPECT_EQ(combo->SendMessage(s.message, s.wParam, reinterpret_cast<intptr_t>(s.text)), s.answer) << s.message;
        EXPECT_EQ(combo->CurSel(), s.selection) << s.message;
    }
    combo->AddString("Only");
    // The reset emptied the list, so the new entry takes index 0, and asking for an index past the
    // end gives an empty string.
    EXPECT_EQ(combo->EntryText(0), "Only");
    EXPECT_EQ(combo->EntryText(1), "");
    // The table sends CB_SETCURSEL three times, and the one that failed is counted too: the count
    // is of messages received, not of those that succeeded.
    EXPECT_EQ(combo->CountReceived(CB_SETCURSEL), 3);
    // Calls on no window do nothing.
    EXPECT_EQ(SendMessage(nullptr, CB_GETCOUNT), 0);
    DestroyWindow(nullptr);
}

TEST(DialogWindow, ProcedureGetsMessagesUntilDestroyed) {
    // Declared before the dialog so that it outlives it, because the procedure captures it by
    // reference.
    std::vector<unsigned> seen;
    int savesDuringDestroy = 0;
    auto dialog = Window::CreateDialog([&](Window& w, unsigned message, uintptr_t wParam, intptr_t lParam) -> intptr_t {
        seen.push_back(message);
        switch (message) {
        // The value given to InitDialog arrives here as lParam, and the answer 1 becomes
        // InitDialog's own result.
        case WM_INITDIALOG: w.SetUserData(lParam); return 1;
        case WM_CLOSE: w.Destroy(); return 0;
        case WM_DESTROY:
            // Still answered while the window goes; a second destroy does not re-enter.
            savesDuringDestroy = int(w.SendMessage(kMsgSaveViewState));
            w.Destroy();
            return 0;
        case kMsgSaveViewState: return 7;
        // The high word of wParam carries the value and the low word the control id: (4 << 16) |
        // 1499 shifted right by 16 gives 4.
        case kMsgSpinnerNotify: return intptr_t(wParam >> 16);
        default: return 0;
        }
    });
    Window* field = dialog->AddItem(1, ControlKind::Edit);
    EXPECT_EQ(dialog->InitDialog(42), 1);
    EXPECT_EQ(dialog->UserData(), 42);
    EXPECT_EQ(dialog->SendMessage(kMsgSpinnerNotify, (4u << 16) | 1499), 4);
    field->SetFocus();
    EXPECT_EQ(dialog->Focus(), field);
    EXPECT_FALSE(dialog->IsEnded());
    EXPECT_EQ(dialog->CloseCode(), -1);
    // Ending the dialog only records the close code. The window stays alive and still receives the
    // WM_CLOSE sent below, whose handler does the destroying.
    dialog->EndDialog(2);
    EXPECT_TRUE(dialog->IsEnded());
    EXPECT_EQ(dialog->CloseCode(), 2);

    dialog->SendMessage(WM_CLOSE);
    EXPECT_TRUE(dialog->IsDestroyed());
    EXPECT_TRUE(field->IsDestroyed());
    EXPECT_EQ(dialog->Focus(), nullptr);
    EXPECT_EQ(savesDuringDestroy, 7);
    // Once destroyed, the window answers 0 without calling its procedure, so this message does not
    // appear in seen.
    EXPECT_EQ(dialog->SendMessage(kMsgSaveViewState), 0);
    // The procedure records a message before handling it, so the save request sent from inside
    // WM_DESTROY comes after WM_DESTROY in the list. The single WM_DESTROY shows that the nested
    // Destroy call did not send another.
    EXPECT_EQ(seen, (std::vector<unsigned>{WM_INITDIALOG, kMsgSpinnerNotify, WM_CLOSE, WM_DESTROY, kMsgSaveViewState}));
    EXPECT_EQ(dialog->CountReceived(WM_DESTROY), 1);
}

TEST(DialogWindow, FreeingALiveDialogDestroysItFirst) {
    int destroyed = 0;
    {
        // The inner scope frees the dialog while it is still live, and the counter outside it
        // shows that the procedure got its WM_DESTROY exactly once.
        auto dialog = Window::CreateDialog([&](Window&, unsigned message, uintptr_t, intptr_t) -> intptr_t {
            if (message == WM_DESTROY) ++destroyed;
            return 0;
        });
    }
    EXPECT_EQ(destroyed, 1);
}

TEST(DialogWindow, ColourQueriesByControlKind) {
    unsigned asked = 0;
    const Window* control = nullptr;
    auto dialog = Window::CreateDialog([&](Window&, unsigned message, uintptr_t wParam, intptr_t lParam) -> intptr_t {
        // Freeing the dialog at the end of the test also reaches this procedure. Returning early
        // keeps that message's wParam from being used as a ControlColours pointer.
        if (message == WM_DESTROY) return 0;
        asked = message;
        control = reinterpret_cast<const Window*>(lParam);
        // The colours are passed by address in wParam, so the procedure answers twice: through the
        // structure for the text colour and through its return value for the brush.
        reinterpret_cast<ControlColours*>(wParam)->text = 0x123456;
        return 77;
    });
    struct Case {
        ControlKind kind;
        unsigned message;
    };
    // Several kinds share a message: a combo box asks as a list box does, while check boxes and
    // custom controls ask as buttons do.
    const Case cases[] = {{ControlKind::Edit, WM_CTLCOLOREDIT},        {ControlKind::ListBox, WM_CTLCOLORLISTBOX},
                          {ControlKind::ComboBox, WM_CTLCOLORLISTBOX}, {ControlKind::Button, WM_CTLCOLORBTN},
                          {ControlKind::CheckBox, WM_CTLCOLORBTN},     {ControlKind::Custom, WM_CTLCOLORBTN},
                          {ControlKind::Static, WM_CTLCOLORSTATIC},    {ControlKind::ScrollBar, WM_CTLCOLORSCROLLBAR}};
    int id = 100;
    for (const Case& c : cases) {
        Window* item = dialog->AddItem(++id, c.kind);
        ControlColours colours;
        EXPECT_EQ(dialog->QueryControlColours(*item, colours), HBRUSH(77));
        EXPECT_EQ(asked, c.message) << id;
        EXPECT_EQ(control, item);
        EXPECT_EQ(colours.text, 0x123456u);
    }
    ControlColours colours;
    // Passing the dialog as its own item asks for the dialog background.
    dialog->QueryControlColours(*dialog, colours);
    EXPECT_EQ(asked, WM_CTLCOLORDLG);
}

TEST(Window, ClassesCreateWithTheirParameterAndKeepWhatWasSet) {
    std::vector<intptr_t> created;
    WindowClass c;
    c.name = "TestPane";
    c.proc = [&](Window& w, unsigned message, uintptr_t wParam, intptr_t lParam) -> intptr_t {
        if (message == WM_CREATE) {
            const auto* cs = reinterpret_cast<const CreateStruct*>(lParam);
            created.push_back(cs->createParam);
            // Answering -1 to WM_CREATE refuses the window, so CreateWindowExA returns null for
            // the parameter 99 and leaves no child behind.
            return cs->createParam == 99 ? -1 : 0;
        }
        return DefWindowProcA(w, message, wParam, lParam);
    };
    EXPECT_TRUE(RegisterClassA(c));
    // A class name can be registered once; the second attempt is refused.
    EXPECT_FALSE(RegisterClassA(c));
    EXPECT_EQ(CreateWindowExA(0, "NoSuchClass", "", 0, 0, 0, 1, 1, nullptr, 0, 0, 0), nullptr);

    auto dialog = Window::CreateDialog(nullptr);
    dialog->SetRect({100, 50, 400, 350});
    Window* a = CreateWindowExA(0, "TestPane", "A pane", WS_CHILD, 10, 20, 30, 40, dialog.get(), 3, 0, 7);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(CreateWindowExA(0, "TestPane", "", WS_CHILD, 0, 0, 0, 0, dialog.get(), 4, 0, 99), nullptr);
    // Both windows got as far as WM_CREATE, the refused one included. The unknown class name never
    // reached a procedure.
    EXPECT_EQ(created, (std::vector<intptr_t>{7, 99}));
    // Child positions are relative to the parent but Rect is in screen coordinates: 100 + 10 and
    // 50 + 20 give the corner (110, 70), and the size 30 by 40 gives (140, 110).
    EXPECT_EQ(a->Rect(), (ScreenRect{110, 70, 140, 110}));
    EXPECT_EQ(GetClientRect(a), (ScreenRect{0, 0, 30, 40}));
    EXPECT_EQ(GetParent(a), dialog.get());
    EXPECT_EQ(GetWindowLongA(a, GWL_ID), 3);
    EXPECT_EQ(GetWindow(dialog.get(), GW_CHILD), a);
    EXPECT_EQ(GetWindow(a, GW_HWNDNEXT), nullptr);  // the refused window is gone

    // Five bytes hold four characters and the terminator. The returned length leaves the
    // terminator out, and WM_GETTEXT below follows the same rule with a four-byte buffer.
    char name[5];
    EXPECT_EQ(GetClassNameA(a, name, sizeof name), 4);
    EXPECT_STREQ(name, "Test");
    char text[4];
    EXPECT_EQ(SendMessage(a, WM_GETTEXT, sizeof text, reinterpret_cast<intptr_t>(text)), 3);
    EXPECT_STREQ(text, "A p");
    int marker = 0;
    EXPECT_TRUE(SetPropA(a, "Mark", &marker));
    EXPECT_EQ(GetPropA(a, "Mark"), &marker);
    EXPECT_EQ(RemovePropA(a, "Mark"), &marker);
    EXPECT_EQ(GetPropA(a, "Mark"), nullptr);

    // The position is again relative to the parent, giving (101, 52). SWP_NOSIZE makes the two
    // zero sizes ignored, so the window stays 30 by 40 and ends at (131, 92).
    SetWindowPos(a, 1, 2, 0, 0, SWP_NOSIZE);
    EXPECT_EQ(a->Rect(), (ScreenRect{101, 52, 131, 92}));
    EXPECT_EQ(a->Placements().back().flags, SWP_NOSIZE);
    // ShowWindow returns whether the window was visible before the call, not whether it is now.
    // This one was created without WS_VISIBLE, so the first answer is false.
    EXPECT_FALSE(ShowWindow(a, SW_SHOWNA));
    EXPECT_TRUE(IsWindowVisible(a));
    EXPECT_TRUE(ShowWindow(a, SW_HIDE));
    EXPECT_FALSE(IsWindowVisible(a));
    // EnableWindow returns whether the window was disabled before the call, hence false when
    // disabling an enabled window and true when enabling it again.
    EXPECT_FALSE(EnableWindow(a, false));
    EXPECT_TRUE(EnableWindow(a, true));
    EXPECT_TRUE(RedrawWindow(a, nullptr, RDW_INVALIDATE));
    EXPECT_EQ(a->Redraws(), (std::vector<uint32_t>{RDW_INVALIDATE}));

    // Top-level windows live until destroyed.
    Window* top = CreateWindowExA(0, "TestPane", "", 0, 0, 0, 5, 5, nullptr, 0, 0, 1);
    ASSERT_TRUE(IsWindow(top));
    DestroyWindow(top);
    EXPECT_FALSE(IsWindow(top));
    // Destroying a child also unlinks it from its parent, which then reports no first child.
    DestroyWindow(a);
    EXPECT_FALSE(IsWindow(a));
    EXPECT_EQ(GetWindow(dialog.get(), GW_CHILD), nullptr);
}

}  // namespace
