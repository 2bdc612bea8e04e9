#pragma once
// The image preprocessor's small dialogs: the prepset name dialog (name, description and the
// tabs a prepset affects, refusing empty and duplicate names) and a one-line text entry.
// Each is built as an in-memory dialog and opened with InitDialog(record or buffer).

#include <cstdint>
#include <memory>

#include "base/strbuf.h"

class QuaI;
class Window;

// What the prepset name dialog edits.
struct PrepsetDlgRecord {
    // Absent: names are not checked against the scene.
    QuaI* app = nullptr;
    int shot = -1;
    StrBuf name;
    StrBuf description;
    // Bits 0 to 5: the tabs the prepset affects.
    int flags = 0;
    // The prepset being edited, which the duplicate check skips (-1 for a new one).
    int editIndex = -1;
    // The dialog's tooltip window, when there is one.
    Window* tooltips = nullptr;
};

namespace PrepsetDialog {

constexpr int kName = 1426;
constexpr int kDescription = 2384;
constexpr int kFirstTab = 2300;  // 2300 .. 2305: bits 0 .. 5
constexpr int kAllOn = 2348;
constexpr int kAllOff = 2349;

}  // namespace PrepsetDialog

// lParam of WM_INITDIALOG: the PrepsetDlgRecord. OK (item 1) writes the name, the description
// with CR LF line ends and the six flags back and closes with 1; Cancel (2) closes with 2.
intptr_t PrepsetDlgProc(Window& dialog, unsigned message, uintptr_t wParam, intptr_t lParam);
// lParam of WM_INITDIALOG: the caller's buffer of 1024 characters, shown in item 1426; OK
// writes the field back (cut to fit) and closes with 1, Cancel closes with 2.
intptr_t TextEntryDlgProc(Window& dialog, unsigned message, uintptr_t wParam, intptr_t lParam);

// The dialogs with their items, not yet opened.
std::unique_ptr<Window> CreatePrepsetDialog();
std::unique_ptr<Window> CreateTextEntryDialog();
