// The preprocessor's prepset name dialog and its one-line text entry.

#include "panels/prepsetdialog.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/dialogwindow.h"
#include "platform/display.h"
#include "platform/uihost.h"
#include "settings/uicolor.h"
#include "shot/prep/prepsets.h"
#include "tests/support/objectscene.h"

namespace {

using namespace PrepsetDialog;

// Runs two modal dialogs without a user: the prepset dialog, which edits a PrepsetDlgRecord, and a
// text entry that edits a plain character buffer. Each gets the address of its data through
// InitDialog, fills its controls from it and writes back only when OK is accepted. The tests type
// into the controls, send the button commands and compare the data, the close code and the message
// boxes caught by the UI host. The host is shared, so it is reset around each prepset test.
struct PrepsetDialogTest : objectscene::ObjectSceneTest {
    void SetUp() override {
        ObjectSceneTest::SetUp();
        GetUIHost().Reset();
        int cam = -1;
        scene.NewScene(cam);
        scene.SuspendUndo();
        int cam2 = -1;
        scene.CreateCamera(cam2);
        scene.ResumeUndo();
        // The order fixes the indices used below: in shot 0 "Soft" is 0 and "Sharp" is 1, while
        // "Night" belongs to shot 1.
        CreatePrepset(scene, 0, "Soft");
        CreatePrepset(scene, 0, "Sharp");
        CreatePrepset(scene, 1, "Night");
    }
    void TearDown() override {
        GetUIHost().Reset();
        ObjectSceneTest::TearDown();
    }
    // Opens the dialog on the record, types the name and presses OK.
    std::unique_ptr<Window> PressOk(PrepsetDlgRecord& record, const char* typed) {
        std::unique_ptr<Window> dialog = CreatePrepsetDialog();
        // The dialog gets only the record's address and writes through it on OK, so the record
        // must outlive the dialog.
        dialog->InitDialog(reinterpret_cast<intptr_t>(&record));
        dialog->Item(kName)->SetText(typed);
        dialog->SendMessage(WM_COMMAND, IDOK);
        return dialog;
    }
};

TEST_F(PrepsetDialogTest, OpeningShowsTheRecord) {
    PrepsetDlgRecord record;
    record.app = &scene;
    record.shot = 0;
    record.name.AssignC("Sharp");
    record.description.AssignC("Two\r\nlines");
    record.flags = 0x05;
    std::unique_ptr<Window> dialog = CreatePrepsetDialog();
    dialog->InitDialog(reinterpret_cast<intptr_t>(&record));
    EXPECT_EQ(dialog->Item(kName)->Text(), "Sharp");
    EXPECT_EQ(dialog->Item(kDescription)->Text(), "Two\r\nlines");
    // Each tab has one bit, counted from kFirstTab: 0x05 sets bits 0 and 2, so the first and third
    // boxes are checked.
    for (int bit = 0; bit < 6; ++bit) EXPECT_EQ(dialog->Item(kFirstTab + bit)->Check(), bit == 0 || bit == 2) << bit;
    EXPECT_EQ(dialog->Focus(), dialog->Item(kName));
    // Opening also moves the mouse pointer, to the lower right corner of the name field.
    int x = 0, y = 0;
    GetSystemCursorPos(x, y);
    EXPECT_EQ(x, dialog->Item(kName)->Rect().right);
    EXPECT_EQ(y, dialog->Item(kName)->Rect().bottom);
    EXPECT_EQ(dialog->Item(2305)->Tooltip(), "Controls on the ROI tab.");
    EXPECT_EQ(dialog->Item(kName)->Tooltip(), "The main visible name of the prepset.");

    // Edit fields 94 on 93, other controls 89 on 88.
    ControlColours colours;
    EXPECT_EQ(dialog->QueryControlColours(*dialog->Item(kName), colours), UIColorBrush(93));
    EXPECT_EQ(colours.text, COLORREF(UIColor(94)));
    EXPECT_EQ(colours.background, COLORREF(UIColor(93)));
    EXPECT_EQ(dialog->QueryControlColours(*dialog->Item(kAllOn), colours), UIColorBrush(88));
    EXPECT_EQ(colours.text, COLORREF(UIColor(89)));
}

TEST_F(PrepsetDialogTest, EmptyAndDuplicateNamesAreRefusedWithAWarning) {
    struct Case {
        const char* typed;
        int editIndex;
        bool withApp;
        const char* refusal;  // null: accepted
    };
    // editIndex names the prepset being edited, which is left out of the comparison; with -1 all
    // of the shot's names count. An empty name is refused even without an app, since that check
    // needs no list.
    const Case cases[] = {
        {"", 1, true, "Please enter a prepset name."},
        {"", -1, false, "Please enter a prepset name."},
        {"Sharp", 1, true, nullptr},  // its own name
        {"Soft", 1, true, "Name already exists, please enter a unique prepset name."},
        {"Soft", -1, true, "Name already exists, please enter a unique prepset name."},
        {"soft", 1, true, nullptr},   // names compare exactly
        {"Night", 1, true, nullptr},  // another shot's prepset
        {"Soft", 1, false, nullptr},  // nothing to compare with
    };
    for (const Case& c : cases) {
        // Clears the boxes of the previous case, so the count below belongs to this one.
        GetUIHost().Reset();
        PrepsetDlgRecord record;
        record.app = c.withApp ? &scene : nullptr;
        record.shot = 0;
        record.editIndex = c.editIndex;
        record.name.AssignC("Sharp");
        std::unique_ptr<Window> dialog = PressOk(record, c.typed);
        const auto calls = GetUIHost().BoxCalls();
        if (c.refusal) {
            // A refusal leaves the dialog open, so the user can correct the name.
            EXPECT_FALSE(dialog->IsEnded()) << c.typed;
            // Stops here if no box was shown, as the next checks read the first entry.
            ASSERT_EQ(calls.size(), 1u) << c.typed;
            EXPECT_EQ(calls[0].text, c.refusal);
            EXPECT_EQ(calls[0].caption, "Quarvelin");
            EXPECT_EQ(calls[0].flags & MB_ICONMASK, MB_ICONEXCLAMATION);
            EXPECT_STREQ(record.name.CStr(), "Sharp") << "a refused name is not written back";
        } else {
            EXPECT_EQ(dialog->CloseCode(), IDOK) << c.typed;
            EXPECT_TRUE(calls.empty()) << c.typed;
            EXPECT_STREQ(record.name.CStr(), c.typed);
        }
    }
}

TEST_F(PrepsetDialogTest, OkWritesTheDescriptionWithCrLfAndTheTabFlags) {
    PrepsetDlgRecord record;
    record.app = &scene;
    record.shot = 0;
    // All six tab bits are set as well, so clearing them and keeping 0x40 are tested together.
    record.flags = 0x40 | 0x3F;  // a bit above the six tabs is kept
    std::unique_ptr<Window> dialog = CreatePrepsetDialog();
    dialog->InitDialog(reinterpret_cast<intptr_t>(&record));
    dialog->SendMessage(WM_COMMAND, kAllOff);
    for (int bit = 0; bit < 6; ++bit) EXPECT_EQ(dialog->Item(kFirstTab + bit)->Check(), BST_UNCHECKED);
    dialog->Item(2301)->SetCheck(BST_CHECKED);
    dialog->Item(2304)->SetCheck(BST_CHECKED);
    dialog->Item(kName)->SetText("Grainy");
    // Has all four forms of line end. The pair "\n\r" must count as one break, not two, so "four"
    // and "five" end up on neighbouring lines.
    dialog->Item(kDescription)->SetText("one\ntwo\r\nthree\rfour\n\rfive");
    dialog->SendMessage(WM_COMMAND, IDOK);
    EXPECT_EQ(dialog->CloseCode(), IDOK);
    EXPECT_STREQ(record.name.CStr(), "Grainy");
    EXPECT_STREQ(record.description.CStr(), "one\r\ntwo\r\nthree\r\nfour\r\nfive");
    // Controls 2301 and 2304 are bits 1 and 4, which give 0x02 and 0x10; with the kept 0x40 the
    // result is 0x52.
    EXPECT_EQ(record.flags, 0x40 | 0x02 | 0x10);

    dialog = CreatePrepsetDialog();
    dialog->InitDialog(reinterpret_cast<intptr_t>(&record));
    // The command changes only the check boxes; the record keeps its flags until OK, which is why
    // Cancel can drop the change.
    dialog->SendMessage(WM_COMMAND, kAllOn);
    for (int bit = 0; bit < 6; ++bit) EXPECT_EQ(dialog->Item(kFirstTab + bit)->Check(), BST_CHECKED);
    dialog->Item(kName)->SetText("Changed");
    dialog->SendMessage(WM_COMMAND, IDCANCEL);
    EXPECT_EQ(dialog->CloseCode(), IDCANCEL);
    EXPECT_STREQ(record.name.CStr(), "Grainy") << "Cancel writes nothing back";
    EXPECT_EQ(record.flags, 0x40 | 0x02 | 0x10);
}

// The dialog receives a bare pointer with no length, so a caller must provide the full 1024 bytes
// it may fill.
TEST(TextEntryDialog, ReadsTheFieldBackIntoTheCallersBuffer) {
    char buffer[1024];
    std::strcpy(buffer, "start");
    std::unique_ptr<Window> dialog = CreateTextEntryDialog();
    dialog->InitDialog(reinterpret_cast<intptr_t>(buffer));
    EXPECT_EQ(dialog->Item(kName)->Text(), "start");
    EXPECT_EQ(dialog->Focus(), dialog->Item(kName));
    dialog->Item(kName)->SetText("edited");
    dialog->SendMessage(WM_COMMAND, IDOK);
    EXPECT_EQ(dialog->CloseCode(), IDOK);
    EXPECT_STREQ(buffer, "edited");

    // A longer text is cut to the buffer, its terminating zero included.
    dialog = CreateTextEntryDialog();
    dialog->InitDialog(reinterpret_cast<intptr_t>(buffer));
    // Of the 3000 characters 1023 are kept, and the last byte holds the terminating zero.
    dialog->Item(kName)->SetText(std::string(3000, 'x').c_str());
    dialog->SendMessage(WM_COMMAND, IDOK);
    EXPECT_EQ(std::strlen(buffer), 1023u);

    dialog = CreateTextEntryDialog();
    dialog->InitDialog(reinterpret_cast<intptr_t>(buffer));
    dialog->Item(kName)->SetText("dropped");
    dialog->SendMessage(WM_COMMAND, IDCANCEL);
    EXPECT_EQ(dialog->CloseCode(), IDCANCEL);
    // The buffer still holds the 1023 characters from before, so Cancel did not copy "dropped".
    EXPECT_EQ(std::strlen(buffer), 1023u);
}

}  // namespace
