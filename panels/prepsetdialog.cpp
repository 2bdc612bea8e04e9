/*
 * Runs two small modal dialogs whose data lives with the caller. WM_INITDIALOG stores the caller's
 * pointer as the dialog's user data and fills the controls; later messages fetch it from there,
 * and OK copies the controls back before closing. Until then edits exist only in the controls, so
 * Cancel has nothing to restore. The record or buffer must therefore outlive the dialog.
 */
#include "panels/prepsetdialog.h"

#include <algorithm>
#include <cstring>

#include "base/fileutil.h"
#include "platform/dialogwindow.h"
#include "platform/display.h"
#include "platform/uihost.h"
#include "scene/quai.h"
#include "shot/prep/prepsets.h"
#include "ui/dialogcolours.h"
#include "ui/dialogtooltips.h"

namespace {

using namespace PrepsetDialog;

constexpr int kTabCount = 6;
constexpr int kTextEntrySize = 1024;

// The table is passed without a count, so the entry with a null text has to stay last.
constexpr DialogTooltip kTooltips[] = {
    {kName, "The main visible name of the prepset."},
    {kDescription,
     "Your description of the prepset, so you can tell them apart. Appears here and as a popup tooltip when you "
     "hover over the prepset name in the PrepSet Manager."},
    {2300, "Controls on the Rez tab. These affect resulting image resolution--but other tabs can also!"},
    {2301, "Controls on the Color tab: color map file, high/mid/low (gamma) levels, hue, saturation, exposure."},
    {2302, "Controls on the Filtering tab: blur, hipass, luma and chroma blur, denoising."},
    {2303, "Controls on the Lens, Adv.Lens, and Cropping tabs. Can affect resulting image resolution."},
    {2304, "Controls on the Stabilize, Adjust, and Output tabs. Can affect resulting image resolution."},
    {2305, "Controls on the ROI tab."},
    {kAllOn, "Turn on all the checkboxes, the prepset affects everything."},
    {kAllOff,
     "Clear all the checkboxes about affected subsystems, the prepset affects nothing --- helpful if it only affects "
     "one or two subsystems."},
    {0, nullptr},
};

// The cursor at the field's bottom-right corner, and the focus in it.
void FocusField(Window& dialog, int item) {
    Window* field = dialog.Item(item);
    if (!field) return;
    SetSystemCursorPos(field->Rect().right, field->Rect().bottom);
    field->SetFocus();
}

// Bit n drives control kFirstTab + n: flags 5 checks 2300 and 2302 and clears the other four.
void SetTabChecks(Window& dialog, int flags) {
    for (int bit = 0; bit < kTabCount; ++bit)
        SendMessage(dialog.Item(kFirstTab + bit), BM_SETCHECK, (flags >> bit) & 1 ? BST_CHECKED : BST_UNCHECKED);
}

void Warn(const char* text) { GetUIHost().MessageBox(text, "Quarvelin", MB_OK | MB_ICONEXCLAMATION); }

// OK: false (the dialog stays open) for a name that is empty or taken by another prepset of
// the shot.
bool AcceptPrepset(Window& dialog, PrepsetDlgRecord& record) {
    // Both name checks come before the first write, so a refused OK leaves the record as it was.
    StrBuf name;
    DlgGetText(&dialog, kName, name);
    if (name.Length() == 0) {
        Warn("Please enter a prepset name.");
        return false;
    }
    if (record.app && FindPrepsetByName(*record.app, record.shot, name.CStr(), record.editIndex) >= 0) {
        Warn("Name already exists, please enter a unique prepset name.");
        return false;
    }
    record.name.AssignC(name.CStr());
    DlgGetText(&dialog, kDescription, record.description);
    record.description.ToCrLf();
    // Only the low six bits are replaced; higher ones survive. With flags 69 and just the third
    // box checked, the mask leaves 64 and the loop makes it 68.
    record.flags &= ~((1 << kTabCount) - 1);
    for (int bit = 0; bit < kTabCount; ++bit)
        if (SendMessage(dialog.Item(kFirstTab + bit), BM_GETCHECK) == BST_CHECKED) record.flags |= 1 << bit;
    return true;
}

}  // namespace

intptr_t PrepsetDlgProc(Window& dialog, unsigned message, uintptr_t wParam, intptr_t lParam) {
    if (message == WM_INITDIALOG) {
        // Stored even when null; the handlers below test the record before using it, so the dialog
        // also runs without one.
        dialog.SetUserData(lParam);
        auto* record = reinterpret_cast<PrepsetDlgRecord*>(lParam);
        if (record) {
            DlgSetText(&dialog, kName, record->name.CStr());
            DlgSetText(&dialog, kDescription, record->description.CStr());
            SetTabChecks(dialog, record->flags);
        }
        // The tooltips live on the items; there is no window of their own to keep.
        AddDialogTooltips(kTooltips, &dialog, 0);
        FocusField(dialog, kName);
        // For WM_INITDIALOG, 0 means the procedure has placed the focus itself; a non-zero result
        // would ask for the default focus and could undo FocusField.
        return 0;
    }
    if (IsControlColourQuery(message)) return AnswerControlColours(message, wParam);
    auto* record = reinterpret_cast<PrepsetDlgRecord*>(dialog.UserData());
    if (message == WM_DESTROY) {
        if (record) {
            DestroyWindow(record->tooltips);
            // The record belongs to the caller and can be used after the window is gone, so it
            // must not keep a pointer to a destroyed window.
            record->tooltips = nullptr;
        }
        return 0;
    }
    if (message != WM_COMMAND) return 0;
    // The low word is the control's id. The notification code in the high word is not looked at,
    // so whatever these ids send is treated as a click.
    switch (int(wParam & 0xFFFF)) {
    case IDOK:
        if (record && AcceptPrepset(dialog, *record)) dialog.EndDialog(IDOK);
        // The command counts as handled even when the name was refused; only EndDialog closes the
        // dialog.
        return 1;
    case IDCANCEL: dialog.EndDialog(IDCANCEL); return 1;
    // Changes the boxes alone; the record's flags follow at OK. The mask is 63, all six bits.
    case kAllOn: SetTabChecks(dialog, (1 << kTabCount) - 1); return 1;
    case kAllOff: SetTabChecks(dialog, 0); return 1;
    default: return 0;
    }
}

// The user data here is the bare character buffer, with no length beside it, so the caller must
// provide the full kTextEntrySize bytes. With a null buffer the field starts unfilled and OK
// closes without writing.
intptr_t TextEntryDlgProc(Window& dialog, unsigned message, uintptr_t wParam, intptr_t lParam) {
    if (message == WM_INITDIALOG) {
        dialog.SetUserData(lParam);
        if (const char* text = reinterpret_cast<const char*>(lParam)) DlgSetText(&dialog, kName, text);
        FocusField(dialog, kName);
        return 0;
    }
    if (IsControlColourQuery(message)) return AnswerControlColours(message, wParam);
    if (message != WM_COMMAND) return 0;
    switch (int(wParam & 0xFFFF)) {
    case IDOK: {
        if (auto* buffer = reinterpret_cast<char*>(dialog.UserData())) {
            StrBuf text;
            DlgGetText(&dialog, kName, text);
            // One byte is kept for the terminator, which memcpy does not add: a text of 1500 bytes
            // is cut to 1023 and the zero goes to index 1023. The cut is by bytes and could split
            // a multi-byte character.
            const size_t n = std::min<size_t>(size_t(text.Length()), kTextEntrySize - 1);
            std::memcpy(buffer, text.CStr(), n);
            buffer[n] = '\0';
        }
        dialog.EndDialog(IDOK);
        return 1;
    }
    case IDCANCEL: dialog.EndDialog(IDCANCEL); return 1;
    default: return 0;
    }
}

// The ids and control kinds must agree with what PrepsetDlgProc does: it sends check messages to
// the six tab ids and reads text from kName and kDescription. The caller owns the returned window.
std::unique_ptr<Window> CreatePrepsetDialog() {
    std::unique_ptr<Window> dialog = Window::CreateDialog(PrepsetDlgProc);
    dialog->SetRect({0, 0, 360, 300});
    dialog->AddItem(kName, ControlKind::Edit)->SetRect({20, 20, 340, 44});
    dialog->AddItem(kDescription, ControlKind::Edit)->SetRect({20, 56, 340, 140});
    for (int bit = 0; bit < kTabCount; ++bit) dialog->AddItem(kFirstTab + bit, ControlKind::CheckBox);
    dialog->AddItem(kAllOn, ControlKind::Button);
    dialog->AddItem(kAllOff, ControlKind::Button);
    dialog->AddItem(IDOK, ControlKind::Button);
    dialog->AddItem(IDCANCEL, ControlKind::Button);
    return dialog;
}

// Reuses kName for its one field, which is why TextEntryDlgProc can share FocusField with the
// prepset dialog.
std::unique_ptr<Window> CreateTextEntryDialog() {
    std::unique_ptr<Window> dialog = Window::CreateDialog(TextEntryDlgProc);
    dialog->SetRect({0, 0, 360, 100});
    dialog->AddItem(kName, ControlKind::Edit)->SetRect({20, 20, 340, 44});
    dialog->AddItem(IDOK, ControlKind::Button);
    dialog->AddItem(IDCANCEL, ControlKind::Button);
    return dialog;
}
