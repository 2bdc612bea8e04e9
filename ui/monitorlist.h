#pragma once
// The monitors found now, probed around the desktop (the one nearest its origin first), and
// the carrying of saved window placements onto them: each monitor the entries mention is
// mapped onto a present one and every placement moved proportionally into the new work area.
// A "monitor" or "usable" rectangle without positive width and height counts as absent.

#include <cstdint>

#include "platform/display.h"

class WindowStateHandle;

// Rebuilds the list when it is empty or when forced.
void RefreshMonitors(bool force);
int MonitorCount();
// The zero rectangle outside the list.
ScreenRect GetMonitor(int i);
// Over the current set's entries, under "Adjust Placements" unless a change is open.
void AdjustPlacements();
// Clamps the bound entry's placement into its monitor's work area; drops one under 50 pixels.
void FitPlacementToMonitor(WindowStateHandle& handle);
// Moves the rectangle into the area, shrinking it to the area's size when larger.
ScreenRect ClampRectInto(const ScreenRect& rect, const ScreenRect& area);
bool IsHiDpiRect(const ScreenRect& rect);
// (width / s) x (height / s), s = 2 on a high-DPI monitor.
int64_t MonitorArea(const ScreenRect& rect);
