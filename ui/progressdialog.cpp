/*
 * Runs a piece of work under a dialog with a Stop button and reports whether it completed. The
 * work is called directly, and RunProgressDialog reads the close code once it returns. Stop only
 * sets a flag in the record, which the work has to poll; the work ends the dialog through
 * CloseProgressDialog.
 */
#include "ui/progressdialog.h"

#include "platform/dialogwindow.h"
#include "platform/uihost.h"

namespace {

intptr_t ProgressDlgProc(Window& dialog, unsigned message, uintptr_t wParam, intptr_t lParam) {
    switch (message) {
    case WM_INITDIALOG: dialog.SetUserData(lParam); return 1;
    case WM_COMMAND: {
        const int item = int(wParam & 0xFFFF), code = int((wParam >> 16) & 0xFFFF);
        auto* record = reinterpret_cast<ProgressRecord*>(dialog.UserData());
        if (item == kProgressDone) {
            dialog.EndDialog(code);
            return 1;
        }
        // The Stop button only asks; the work decides when it has stopped.
        if (item == IDCANCEL && record) {
            record->stop.store(1);
            return 1;
        }
        return 0;
    }
    default: return 0;
    }
}

}  // namespace

int RunProgressDialog(ProgressRecord& record) {
    std::unique_ptr<Window> dialog = Window::CreateDialog(ProgressDlgProc);
    dialog->SetId(kProgressDialogTemplate);
    dialog->SetText(record.title.c_str());
    dialog->AddItem(IDCANCEL, ControlKind::Button, "Stop");
    dialog->InitDialog(reinterpret_cast<intptr_t>(&record));
    if (record.work) record.work(record, *dialog);
    // Work that returns without closing the dialog counts as not completed.
    const int code = dialog->IsEnded() ? dialog->CloseCode() : 0;
    dialog->Destroy();
    return code == 1 ? 1 : 0;
}

void CloseProgressDialog(Window& dialog, bool completed) {
    // The result travels in the high word: completed gives 1 there, which the dialog procedure
    // passes to EndDialog and RunProgressDialog returns.
    dialog.SendMessage(WM_COMMAND, uintptr_t(kProgressDone) | (uintptr_t(completed ? 1 : 0) << 16));
}
