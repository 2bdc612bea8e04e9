#pragma once
// Display DPI for the interface: the process's DPI set-up at start-up, whether a window
// counts as high-DPI (an effective DPI above 168), DPI queries that answer 96 when the system
// cannot tell, monitor rectangles, and the cursor wrap that lets a drag run past a screen
// edge.

#include <utility>

#include "platform/display.h"

class Window;

// DPI mode (preference highdpi): 0 automatic, -2 no DPI handling, -1 always low, 1 always high.
int DpiMode();
void SetDpiMode(int mode);

// Takes the DPI mode from the preferences and sets the process's DPI awareness; true when a
// per-window or per-monitor DPI query is available afterwards.
bool SetupProcessDpi();
inline bool SetupDpiAwareness() { return SetupProcessDpi(); }
// The version test of the set-up, asked of the system.
bool IsWindowsVersionAtLeast();
bool IsHighDpi(const Window* window);
int WindowDpi(const Window* window);
int PointDpi(int x, int y);
// The window rectangle for a client rectangle; unchanged where the system cannot tell.
void AdjustRectForDpi(ScreenRect& rect, unsigned style, bool menu, unsigned exStyle, int dpi);
void FreezeDialogDpiLayout(const void* dialog);
bool DialogRelayoutFrozen(const void* dialog);
// The monitor nearest the point: its rectangle, and its work area.
ScreenRect MonitorRect(int x, int y);
ScreenRect WorkRect(int x, int y);
// When the point (client pixels of the window; screen pixels without one) is within 24
// pixels of its monitor's edge and the preference wrapcursor is on, puts the cursor 24 pixels
// inside the opposite edge; the jump (dx, dy).
std::pair<int, int> WrapCursorAtEdges(const Window* window, int x, int y);
// The same for a packed mouse point (signed 16-bit x low, y high); the jump is added to the
// accumulators given. Whether the cursor moved.
bool WrapCursorForMessage(const Window* window, long packed, int* xAccumulator, int* yAccumulator);
// A box (minimum x, y, z, maximum x, y, z) with a minimum above its maximum on some axis.
bool BoxIsEmpty(const double* box);
