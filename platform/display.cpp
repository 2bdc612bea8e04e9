#include "platform/display.h"

#include <mutex>

namespace {

std::mutex gLock;
DpiFunctions gFunctions;
std::vector<Monitor> gMonitors;
int gCursorX = 0, gCursorY = 0;

}  // namespace

const DpiFunctions& SystemDpiFunctions() {
    std::lock_guard<std::mutex> hold(gLock);
    return gFunctions;
}

void SetDpiFunctionsForTesting(const DpiFunctions* functions) {
    std::lock_guard<std::mutex> hold(gLock);
    gFunctions = functions ? *functions : DpiFunctions{};
}

std::vector<Monitor> SystemMonitors() {
    std::lock_guard<std::mutex> hold(gLock);
    if (!gMonitors.empty()) return gMonitors;
    return {Monitor{{0, 0, 1920, 1080}, {0, 0, 1920, 1080}}};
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
