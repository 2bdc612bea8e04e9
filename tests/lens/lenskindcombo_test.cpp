// The lens-kind choice list filled into a dialog's combo box.

#include <gtest/gtest.h>

#include "lens/lenskind.h"
#include "platform/dialogwindow.h"

namespace {

TEST(LensKindCombo, FillsTheTwelveNamesInDisplayOrderAndSelectsTheKind) {
    auto dialog = Window::CreateDialog(nullptr);
    Window* combo = dialog->AddItem(1400, ControlKind::ComboBox);
    combo->AddString("left over");
    EXPECT_EQ(FillLensKindCombo(dialog.get(), 1400, 2), LensKindListPos(2));
    ASSERT_EQ(combo->Count(), 12);
    for (int i = 0; i < 12; ++i) EXPECT_EQ(combo->EntryText(i), LensKindName(LensKindAtListPos(i))) << i;
    EXPECT_EQ(combo->EntryText(0), "Classic");
    EXPECT_EQ(combo->CurSel(), LensKindListPos(2));
    EXPECT_EQ(combo->EntryText(combo->CurSel()), "Radial 4th-order");

    // Without a kind nothing is selected and the answer is the last entry's index; an item id
    // of 0 means the window itself is the combo box.
    EXPECT_EQ(FillLensKindCombo(combo, 0, -1), 11);
    EXPECT_EQ(combo->CurSel(), -1);
    EXPECT_EQ(combo->Count(), 12);
    EXPECT_EQ(FillLensKindCombo(dialog.get(), 77, 1), 0);
}

}  // namespace
