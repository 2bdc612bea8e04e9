#pragma once
// Mouse capture, the cursor's show count and the keyboard state, in memory. Capture belongs
// to one window at a time, and a window that loses it is told with WM_CAPTURECHANGED (lParam:
// the new holder). Keys are down only when a test pressed them. Use from the interface
// thread.

#include "platform/display.h"

class Window;

constexpr unsigned WM_CAPTURECHANGED = 0x0215;

// Virtual keys of the modifiers.
constexpr int VK_SHIFT = 0x10;
constexpr int VK_CONTROL = 0x11;
constexpr int VK_MENU = 0x12;
// Mouse-message key bits.
constexpr int MK_LBUTTON = 1;
constexpr int MK_RBUTTON = 2;
constexpr int MK_SHIFT = 4;
constexpr int MK_CONTROL = 8;
constexpr int MK_MBUTTON = 16;

// The previous holder.
Window* SetCapture(Window* window);
bool ReleaseCapture();
Window* GetCapture();
// Forgets the holder without telling it (a destroyed window).
void DropCaptureOf(const Window* window);

// Adds one to the show count (or takes one off) and answers the new count; the cursor shows
// while the count is not negative.
int ShowCursor(bool show);
int CursorShowCount();

// Negative (high bit set) while the key is down, else 0.
short GetKeyState(int virtualKey);
void SetKeyDownForTesting(int virtualKey, bool down);
// Every key up, the show count 0, no capture.
void ResetInputForTesting();

// Client points of a window to the screen and back, from the window's screen rectangle.
ScreenPoint ClientToScreen(const Window* window, ScreenPoint point);
ScreenPoint ScreenToClient(const Window* window, ScreenPoint point);
