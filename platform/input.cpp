/*
 * Keeps one capture holder, a cursor count and a set of pressed keys in plain globals without a
 * lock, and converts points by a window's top-left corner. A capture change stores the new holder
 * before it messages the old one, so a handler that asks for the capture already sees the new
 * state.
 */
#include "platform/input.h"

#include <set>

#include "platform/dialogwindow.h"

namespace {

Window* gCapture = nullptr;
int gShowCount = 0;
std::set<int> gKeysDown;

}  // namespace

Window* SetCapture(Window* window) {
    Window* previous = gCapture;
    gCapture = window;
    // Setting the current holder again sends nothing.
    if (previous && previous != window) previous->SendMessage(WM_CAPTURECHANGED, 0, reinterpret_cast<intptr_t>(window));
    return previous;
}

bool ReleaseCapture() {
    Window* previous = gCapture;
    gCapture = nullptr;
    if (previous) previous->SendMessage(WM_CAPTURECHANGED, 0, 0);
    return true;
}

Window* GetCapture() { return gCapture; }

void DropCaptureOf(const Window* window) {
    if (window && gCapture == window) gCapture = nullptr;
}

int ShowCursor(bool show) { return show ? ++gShowCount : --gShowCount; }

int CursorShowCount() { return gShowCount; }

// -32768 is the bit pattern 0x8000, so a sign test and a high-bit mask both work.
short GetKeyState(int virtualKey) { return gKeysDown.contains(virtualKey) ? short(-32768) : short(0); }

void SetKeyDownForTesting(int virtualKey, bool down) {
    if (down)
        gKeysDown.insert(virtualKey);
    else
        gKeysDown.erase(virtualKey);
}

void ResetInputForTesting() {
    gKeysDown.clear();
    gShowCount = 0;
    gCapture = nullptr;
}

ScreenPoint ClientToScreen(const Window* window, ScreenPoint p) {
    if (!window) return p;
    // The sum is taken in 64 bits so that it cannot overflow before narrowing.
    return {int(int64_t(p.x) + window->Rect().left), int(int64_t(p.y) + window->Rect().top)};
}

ScreenPoint ScreenToClient(const Window* window, ScreenPoint p) {
    if (!window) return p;
    return {int(int64_t(p.x) - window->Rect().left), int(int64_t(p.y) - window->Rect().top)};
}
