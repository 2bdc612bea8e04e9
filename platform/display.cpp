/*
 * Answers display queries from process-wide state instead of a real screen: a table of DPI
 * function pointers, a version answer, a monitor list and a cursor position. One mutex guards
 * them, and the setters replace what the getters then report. The desktop rectangle is derived
 * from the monitor list on each call, not stored.
 */
#include "platform/display.h"

#include <algorithm>
#include <mutex>

namespace {

std::mutex gLock;
DpiFunctions NoFunctions() {
    DpiFunctions none;
    none.shcoreMissing = true;
    return none;
}
DpiFunctions gFunctions = NoFunctions();
bool gVersionAnswer = true;
std::vector<Monitor> gMonitors;
int gCursorX = 0, gCursorY = 0;

}  // namespace

const DpiFunctions& SystemDpiFunctions() {
    std::lock_guard<std::mutex> hold(gLock);
    return gFunctions;
}

void SetDpiFunctionsForTesting(const DpiFunctions* functions) {
    std::lock_guard<std::mutex> hold(gLock);
    gFunctions = functions ? *functions : NoFunctions();
}

bool VerifyVersionAtLeast(int, int, int) {
    std::lock_guard<std::mutex> hold(gLock);
    return gVersionAnswer;
}

void SetVersionAnswerForTesting(bool answer) {
    std::lock_guard<std::mutex> hold(gLock);
    gVersionAnswer = answer;
}

std::vector<Monitor> SystemMonitors() {
    std::lock_guard<std::mutex> hold(gLock);
    if (!gMonitors.empty()) return gMonitors;
    return {Monitor{{0, 0, 1920, 1080}, {0, 0, 1920, 1080}}};
}

ScreenRect DesktopRect() {
    // SystemMonitors takes and releases the lock itself and returns a copy, so the loop runs
    // unlocked. The list has at least one monitor, so front() is valid.
    const std::vector<Monitor> monitors = SystemMonitors();
    ScreenRect u = monitors.front().rect;
    for (const Monitor& m : monitors) {
        // Monitors 0,0,1920,1080 and -1280,0,0,1024 give -1280,0,1920,1080.
        u.left = std::min(u.left, m.rect.left);
        u.top = std::min(u.top, m.rect.top);
        u.right = std::max(u.right, m.rect.right);
        u.bottom = std::max(u.bottom, m.rect.bottom);
    }
    return u;
}

void SetMonitorsForTesting(std::vector<Monitor> monitors) {
    std::lock_guard<std::mutex> hold(gLock);
    gMonitors = std::move(monitors);
}

void SetSystemCursorPos(int x, int y) {
    std::lock_guard<std::mutex> hold(gLock);
    gCursorX = x;
    gCursorY = y;
}

void GetSystemCursorPos(int& x, int& y) {
    std::lock_guard<std::mutex> hold(gLock);
    x = gCursorX;
    y = gCursorY;
}
