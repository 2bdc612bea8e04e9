/*
 * Works out the DPI, monitor rectangle and cursor wrapping that apply to a window or screen point.
 * System DPI functions may be absent, so a window's DPI comes from the window query first, then
 * from the monitor under its centre, then from a default. SetupProcessDpi stores the preference
 * that IsHighDpi later consults; until a mode is set it is 0, which decides by measured DPI.
 */
#include "ui/displaydpi.h"

#include <atomic>
#include <cstdint>
#include <limits>

#include "platform/dialogwindow.h"
#include "platform/input.h"
#include "settings/prefs.h"

namespace {

std::atomic<int> gDpiMode{0};
std::atomic<int> gWrapWidth{0}, gWrapHeight{0};

constexpr int kHighDpiAbove = 168;
constexpr int kPrefHighDpi = 102;
constexpr int kPrefWrapCursor = 20;
constexpr int kWrapMargin = 24;

// The fallback applies only while no preferences object exists.
int PrefOr(int id, int fallback) {
    Prefs* prefs = GetPrefsUnchecked();
    return prefs ? prefs->GetInt(id) : fallback;
}

int64_t DistanceToRect(const ScreenRect& r, int x, int y) {
    // Right and bottom are exclusive, hence the + 1: with right at 1920, x = 1919 is inside at
    // distance 0 and x = 1920 is at distance 1.
    const int64_t dx = x < r.left ? int64_t(r.left) - x : (x >= r.right ? int64_t(x) - r.right + 1 : 0);
    const int64_t dy = y < r.top ? int64_t(r.top) - y : (y >= r.bottom ? int64_t(y) - r.bottom + 1 : 0);
    return dx * dx + dy * dy;
}

Monitor NearestMonitor(int x, int y) {
    const std::vector<Monitor> monitors = SystemMonitors();
    // Needs at least one monitor in the list. On equal distances the earlier monitor wins.
    Monitor best = monitors.front();
    int64_t bestDistance = std::numeric_limits<int64_t>::max();
    for (const Monitor& m : monitors) {
        const int64_t d = DistanceToRect(m.rect, x, y);
        if (d < bestDistance) {
            bestDistance = d;
            best = m;
        }
    }
    return best;
}

// 0 means the DPI is unknown; callers choose their own default.
int MonitorDpi(int x, int y) {
    const DpiFunctions& f = SystemDpiFunctions();
    int dpi = 0;
    if (f.getDpiForMonitor && f.getDpiForMonitor(x, y, dpi)) return dpi;
    return 0;
}

// A point of the window's monitor: its centre, or the primary monitor's origin without one.
ScreenPoint WindowMonitorPoint(const Window* window) {
    if (!IsWindow(window)) return {0, 0};
    const ScreenRect r = GetWindowRect(window);
    return {int((int64_t(r.left) + r.right) / 2), int((int64_t(r.top) + r.bottom) / 2)};
}

}  // namespace

int DpiMode() { return gDpiMode.load(); }
void SetDpiMode(int mode) { gDpiMode.store(mode); }

bool IsWindowsVersionAtLeast() { return VerifyVersionAtLeast(0, 3, 0); }

bool SetupProcessDpi() {
    // Stored before the early returns, so IsHighDpi follows the preference even when the setup
    // stops here.
    SetDpiMode(PrefOr(kPrefHighDpi, 0));
    if (DpiMode() == -2) return false;
    const DpiFunctions& f = SystemDpiFunctions();
    if (f.shcoreMissing) return false;
    bool set = false;
    if (f.setProcessDpiAwarenessContext) set = f.setProcessDpiAwarenessContext(IsWindowsVersionAtLeast() ? -4 : -3);
    // The older call is tried only if the context call is absent or fails. Its result is ignored:
    // the return value tells whether DPI can be queried, not whether awareness was set.
    if (!set && f.setProcessDpiAwareness) f.setProcessDpiAwareness(2);
    return f.getDpiForMonitor != nullptr || f.getDpiForWindow != nullptr;
}

// Modes -1 and -2 force false and 1 forces true; other modes measure. A DPI of exactly 168 is not
// high, nor is an unknown one.
bool IsHighDpi(const Window* window) {
    const int mode = DpiMode();
    if (mode == -1 || mode == -2) return false;
    if (mode == 1) return true;
    const DpiFunctions& f = SystemDpiFunctions();
    if (f.getDpiForWindow)
        if (const int dpi = f.getDpiForWindow(window)) return dpi > kHighDpiAbove;
    const ScreenPoint at = WindowMonitorPoint(window);
    const int dpi = MonitorDpi(at.x, at.y);
    return dpi != 0 && dpi > kHighDpiAbove;
}

int WindowDpi(const Window* window) {
    const DpiFunctions& f = SystemDpiFunctions();
    if (f.getDpiForWindow)
        if (const int dpi = f.getDpiForWindow(window)) return dpi;
    const ScreenPoint at = WindowMonitorPoint(window);
    const int dpi = MonitorDpi(at.x, at.y);
    return dpi != 0 ? dpi : 96;
}

int PointDpi(int x, int y) {
    const int dpi = MonitorDpi(x, y);
    return dpi != 0 ? dpi : 96;
}

void AdjustRectForDpi(ScreenRect& rect, unsigned style, bool menu, unsigned exStyle, int dpi) {
    const DpiFunctions& f = SystemDpiFunctions();
    if (f.adjustWindowRectExForDpi) f.adjustWindowRectExForDpi(rect, style, menu, exStyle, dpi);
    // Without it: windows here have no frame, so the rectangle stands.
}

void FreezeDialogDpiLayout(const void* dialog) {
    const DpiFunctions& f = SystemDpiFunctions();
    // The value 6 includes bit 4, the one DialogRelayoutFrozen tests.
    if (f.setDialogDpiChangeBehavior) f.setDialogDpiChangeBehavior(dialog, 6, 6);
}

bool DialogRelayoutFrozen(const void* dialog) {
    const DpiFunctions& f = SystemDpiFunctions();
    return f.getDialogDpiChangeBehavior && (f.getDialogDpiChangeBehavior(dialog) & 4) != 0;
}

// A point outside all monitors gets the nearest one's rectangle.
ScreenRect MonitorRect(int x, int y) { return NearestMonitor(x, y).rect; }
ScreenRect WorkRect(int x, int y) { return NearestMonitor(x, y).work; }

std::pair<int, int> WrapCursorAtEdges(const Window* window, int cx, int cy) {
    if (PrefOr(kPrefWrapCursor, 1) == 0) return {0, 0};
    const auto [x, y] = ClientToScreen(window, {cx, cy});
    const ScreenRect m = MonitorRect(x, y);
    const int width = m.right - m.left, height = m.bottom - m.top;
    gWrapWidth.store(width);
    gWrapHeight.store(height);
    int dx = 0, dy = 0;
    // The jump is two margins short of the full width so that the cursor lands inside the opposite
    // margin and does not wrap straight back. On a monitor from 0 to 1920, x = 10 moves by 1872 to
    // 1882, below the right limit of 1896.
    if (x < m.left + kWrapMargin)
        dx = width - 2 * kWrapMargin;
    else if (x > m.right - kWrapMargin)
        dx = -(width - 2 * kWrapMargin);
    if (y < m.top + kWrapMargin)
        dy = height - 2 * kWrapMargin;
    else if (y > m.bottom - kWrapMargin)
        dy = -(height - 2 * kWrapMargin);
    if (dx != 0 || dy != 0) SetSystemCursorPos(x + dx, y + dy);
    return {dx, dy};
}

bool WrapCursorForMessage(const Window* window, long packed, int* xAccumulator, int* yAccumulator) {
    // The 16-bit halves are sign-extended because client coordinates turn negative left of or
    // above the window: 0xFFFF is -1, not 65535.
    const int x = int16_t(uint16_t(uint64_t(packed) & 0xFFFF));
    const int y = int16_t(uint16_t((uint64_t(packed) >> 16) & 0xFFFF));
    const auto [dx, dy] = WrapCursorAtEdges(window, x, y);
    // The accumulators collect the jumps, so a caller can tell them apart from real mouse
    // movement.
    if (xAccumulator) *xAccumulator += dx;
    if (yAccumulator) *yAccumulator += dy;
    return dx != 0 || dy != 0;
}

// The box holds three minimums, then three maximums. Equal bounds count as not empty, so a single
// point is a valid box.
bool BoxIsEmpty(const double* box) { return box[0] > box[3] || box[1] > box[4] || box[2] > box[5]; }
