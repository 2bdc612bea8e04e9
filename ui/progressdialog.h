#pragma once
// The modal progress dialog (template 186) of long commands. The work runs on the calling
// thread while the dialog is up; it publishes its progress and polls the stop flag, which
// the dialog's Stop button sets, and closes the dialog with command 7: notification code 1
// when it completed, 0 when it was stopped.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

class Window;

constexpr int kProgressDialogTemplate = 186;
// The command with which the work closes the dialog.
constexpr int kProgressDone = 7;

struct ProgressRecord {
    Window* owner = nullptr;
    std::string title;                  // the dialog's caption
    std::atomic<double> progress{0.0};  // percent
    std::atomic<int> stop{0};
    // Runs the work; the dialog is the one to close with kProgressDone.
    std::function<void(ProgressRecord& record, Window& dialog)> work;
};

// The code of the closing command: 1 done, 0 stopped (also when the work never closed it).
int RunProgressDialog(ProgressRecord& record);
inline int RunJobDialog(ProgressRecord& job) { return RunProgressDialog(job); }

// Closes the progress dialog from inside the work.
void CloseProgressDialog(Window& dialog, bool completed);
