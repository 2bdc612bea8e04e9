#pragma once
// The plug-in's own log. Off by default: while it is off nothing is written anywhere. Once
// switched on, the file named by the environment variable "OFX_PLUGIN_LOGFILE" (default
// "ofxPluginLog.txt" in the working folder) is opened on the first line written. Safe from
// any thread; never throws.

#include <functional>
#include <string>

namespace OFX::Log {

// Writes "WARNING : " and the printf-formatted text as one line.
void warning(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Writes "ERROR : " and the text; the action dispatch logs the exceptions it catches here.
void error(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Switching off closes the file; switching on again reopens it, reading the variable anew.
void setEnabled(bool enabled);
bool isEnabled();
bool isOpen();

// Test hook: receives every line (without the line end) whether or not the log is on.
// Called outside the log's lock, on the thread that logs. An empty hook removes it.
using CaptureHook = std::function<void(const std::string& line)>;
void setCaptureHook(CaptureHook hook);

}  // namespace OFX::Log
