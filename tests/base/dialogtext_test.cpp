// Dialog texts read and written on the in-memory dialog windows.

#include <gtest/gtest.h>

#include "base/fileutil.h"
#include "base/strbuf.h"
#include "platform/dialogwindow.h"

namespace {

TEST(DialogText, ItemsAndTheWindowItself) {
    auto dialog = Window::CreateDialog(nullptr);
    dialog->SetText("Prepset");
    Window* name = dialog->AddItem(1426, ControlKind::Edit, "Night");
    StrBuf out;
    DlgGetText(dialog.get(), 1426, out);
    EXPECT_STREQ(out.CStr(), "Night");
    DlgSetText(dialog.get(), 1426, "Day");
    EXPECT_EQ(name->Text(), "Day");
    DlgGetText(dialog.get(), 0, out);
    EXPECT_STREQ(out.CStr(), "Prepset");
    DlgSetText(dialog.get(), 1426, nullptr);
    EXPECT_EQ(name->Text(), "");

    // A missing item or window reads as empty and takes nothing.
    out.AssignC("stale");
    DlgGetText(dialog.get(), 9, out);
    EXPECT_EQ(out.Length(), 0);
    DlgSetText(dialog.get(), 9, "x");
    DlgSetText(nullptr, 1426, "x");
    dialog->Destroy();
    out.AssignC("stale");
    DlgGetText(dialog.get(), 1426, out);
    EXPECT_EQ(out.Length(), 0);
}

}  // namespace
