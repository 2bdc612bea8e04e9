#pragma once
// The solver's message log: every step reports lines of text to the log window's list box
// (filled in batches), the scene's solver output text (saved with the scene) and the sink a
// host may register. A line starting with a carriage return replaces the line before it.
// Any thread may log; the window's thread fills the list box.

#include <cstdarg>

class QuaI;

// The private message that asks the log window to fill its list box.
inline constexpr unsigned kMsgSolverLogRefresh = 3856;
// The log window's items.
inline constexpr int kSolverLogList = 1182;
inline constexpr int kSolverProgressBar = 1513;
// The progress bar's set-position message (wParam 0 to 100).
inline constexpr unsigned kProgressBarSetPos = 0x0402;

// Formats with printf rules, numbers in the "C" locale, into at most 4095 bytes, and appends
// the line; nothing is formatted when no window or sink listens.
void SolverLogPrintf(QuaI& app, const char* format, ...) __attribute__((format(printf, 2, 3)));
void SolverLogVPrintf(QuaI& app, const char* format, va_list args);
// Appends one line: to the sink, and with a log window to the pending lines and the scene's
// solver output. Asks for a refresh when the last one is 2 seconds old.
void SolverLogAppend(QuaI& app, const char* text);
// The log window's title; not logged.
void SolverStatus(QuaI& app, const char* text);
// Asks the log window to fill its list box, and restarts the refresh clock.
void SolverLogRequestRefresh(QuaI& app);
// Moves the pending lines into the list box and selects the last; on the window's thread.
void SolverLogFillList(QuaI& app);
