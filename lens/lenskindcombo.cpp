// The lens-kind choice list on a dialog's combo box.
#include "lens/lenskind.h"
#include "platform/dialogwindow.h"

intptr_t FillLensKindCombo(Window* window, int itemId, int kind) {
    Window* combo = itemId > 0 ? GetDlgItem(window, itemId) : window;
    intptr_t result = SendMessage(combo, CB_RESETCONTENT);
    for (int position = 0; position < 12; ++position)
        result =
            SendMessage(combo, CB_ADDSTRING, 0, reinterpret_cast<intptr_t>(LensKindName(LensKindAtListPos(position))));
    // The index matches only while the combo keeps the names in the order added. Kind 0 or one
    // above 12 selects the first entry, Classic.
    if (kind >= 0) result = SendMessage(combo, CB_SETCURSEL, uintptr_t(LensKindListPos(kind)));
    return result;
}
