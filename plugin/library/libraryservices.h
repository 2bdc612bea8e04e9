#pragma once
// The services that only the interactive application provides, as the library build answers
// them: each is the service's call with a constant answer, so that the core's callers take
// their plain, non-interactive path. (The clipboard's text is GetClipboardText of the
// preset store, which answers none.)

#include <cstdint>

namespace QuarvelinLib {

// A failed internal check (condition, source file, line, build dates): not reported; 0.
int ReportFailedCheck(const char* condition, const char* file, int line, const char* buildDates);
// The cursor of kind 2 to 14, and the class cursor of the "Widget" window class: none.
void* AppCursor(int kind);
void* WidgetClassCursor();
// The search step of a neural-net tracker (type 5): -99, so it never tracks.
int NeuralTrackerSearch(int tracker, int frame);
// The external feature detector: not available for any shot (-99), and running it gives -99.
int ExternalDetectorAvailable(int shot);
int RunExternalDetector(int shot, int frame);
// The application list shown in a list control: no entry is found (-99), it has none, and
// an entry has no name.
int AppListPosition(const char* name);
int AppListCount();
const char* AppListEntryName(int index);
// The main window: it does not exist (0), no control belongs to a view window (0), and
// message boxes have no owner.
int MainWindowExists();
int IsViewWindowControl(const void* control);
void* MainWindowHandle();

// The process-wide holder of the application's services: cleared when the library loads,
// and what it holds freed at process exit (nothing in the library build).
struct AppServicesHolder {
    void* services = nullptr;
    uintptr_t word = 0;
    ~AppServicesHolder();
};
AppServicesHolder& AppServices();

}  // namespace QuarvelinLib
