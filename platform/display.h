#pragma once
// The display services of the host system: the DPI functions (found at run time, so each may
// be missing), the monitors and the cursor. A render node has no display: no DPI function
// exists, there is one monitor of the configured screen size at the origin, and setting the
// cursor only records where it was put. Tests install their own.

#include <vector>

struct ScreenRect {
    int left = 0, top = 0, right = 0, bottom = 0;
    bool operator==(const ScreenRect&) const = default;
};

struct ScreenPoint {
    int x = 0, y = 0;
    bool operator==(const ScreenPoint&) const = default;
};

// Entries of the optional DPI functions; null when the system lacks one.
struct DpiFunctions {
    // Per-monitor awareness context (-3 per monitor, -4 per monitor v2): true on success.
    bool (*setProcessDpiAwarenessContext)(int context) = nullptr;
    // Awareness level (2 per monitor): true on success.
    bool (*setProcessDpiAwareness)(int level) = nullptr;
    // The window's DPI; 0 when unknown.
    int (*getDpiForWindow)(const void* window) = nullptr;
    // The effective DPI of the monitor at the screen point: true on success.
    bool (*getDpiForMonitor)(int x, int y, int& dpi) = nullptr;
    // The window rectangle for a client rectangle at a DPI.
    bool (*adjustWindowRectExForDpi)(ScreenRect& rect, unsigned style, bool menu, unsigned exStyle, int dpi) = nullptr;
    void (*setDialogDpiChangeBehavior)(const void* dialog, unsigned mask, unsigned values) = nullptr;
    unsigned (*getDialogDpiChangeBehavior)(const void* dialog) = nullptr;
    // Whether the library of the per-monitor functions fails to load (as on a render node).
    bool shcoreMissing = false;
};

// The system's version test (at least major.minor with the service pack): true unless a test
// set another answer.
bool VerifyVersionAtLeast(int major, int minor, int servicePackMajor);
void SetVersionAnswerForTesting(bool answer);

// The system's DPI functions: none on this system unless a test installed some.
const DpiFunctions& SystemDpiFunctions();
// Replaces them (null: none again, with the library missing).
void SetDpiFunctionsForTesting(const DpiFunctions* functions);

// A monitor: its whole rectangle and its work area.
struct Monitor {
    ScreenRect rect;
    ScreenRect work;
};
// One 1920 x 1080 monitor at the origin unless a test installed others.
std::vector<Monitor> SystemMonitors();
// The desktop window's rectangle: the union of the monitors.
ScreenRect DesktopRect();
void SetMonitorsForTesting(std::vector<Monitor> monitors);  // empty: the default again

void SetSystemCursorPos(int x, int y);
void GetSystemCursorPos(int& x, int& y);
