#pragma once
// The program-wide log: "Quarvelin.log" in the log folder, appended with time-stamped lines.
// A message repeated at once is counted rather than written again; lines are buffered and a
// background thread flushes them a while (2 s) after the first unflushed one.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "base/stopwatch.h"
#include "base/strbuf.h"

// The monotonic clock behind the flush delay; tests replace it.
class LogClock {
public:
    using TimePoint = std::chrono::steady_clock::time_point;
    virtual ~LogClock() = default;
    virtual TimePoint Now() = 0;
    // Waits on cv (lock held) until deadline on this clock or an earlier wake-up.
    virtual void WaitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, TimePoint deadline) = 0;
};
// std::chrono::steady_clock.
LogClock& SteadyLogClock();

struct LoggiaOptions {
    // The folder of "Quarvelin.log"; empty: LogFolder().
    std::filesystem::path folder;
    LogClock* clock = nullptr;  // null: SteadyLogClock()
    std::chrono::milliseconds flushDelay{2000};
    // Where status texts go; empty: SetStatusText.
    std::function<void(const char*)> statusSink;
};

class Loggia {
public:
    static constexpr int kInfo = 0;
    static constexpr int kError = 1;

    // Opens the file for appending and starts the flusher. Throws std::runtime_error
    // "Failed to open log file: <path>", or std::system_error when the thread cannot start.
    Loggia();
    explicit Loggia(const LoggiaOptions& options);
    ~Loggia();
    Loggia(const Loggia&) = delete;
    Loggia& operator=(const Loggia&) = delete;

    // Level 1 is "[ERROR] ", any other "[INFO] ". The text also goes to the status line.
    void Log(const char* text, int level = kInfo);
    // Log at INFO without the status line.
    void LogQuiet(const char* text);
    // Log at ERROR, then flush at once.
    void Error(const char* text);
    // The text to the status line, unless a message was logged less than 3 s ago.
    void Status(const char* text);
    // Ends the flusher, flushes and closes the file; later messages are dropped. Throws
    // std::system_error (resource deadlock) when called from the flusher itself.
    void Stop();

    const std::string& Path() const { return path_; }

private:
    void LogLocked(const char* text, int level);
    void WriteLine(const char* text, int level);
    void WriteRepeatLine();
    void Flush();
    void FlusherMain();

    LogClock* clock_;
    std::chrono::milliseconds flushDelay_;
    std::function<void(const char*)> statusSink_;
    std::string path_;
    std::FILE* file_ = nullptr;
    bool good_ = false;
    std::mutex mutex_;
    std::mutex stopMutex_;  // one Stop at a time: a thread is joined once
    std::condition_variable wake_;
    std::thread flusher_;
    int32_t pending_ = 0;
    // Compared only for change, so they may wrap.
    uint32_t linesWritten_ = 0;
    uint32_t linesAtLastFlush_ = 0;
    StrBuf lastMessage_;
    int32_t repeatCount_ = 0;
    Stopwatch lastLog_;  // never started until the first message: measures from counter 0
    std::atomic<bool> stop_{false};
};

// The process-wide log. GetLoggia throws std::logic_error "Global Loggia not initialised"
// when there is none; GetLoggiaUnchecked answers null then.
Loggia& GetLoggia();
Loggia* GetLoggiaUnchecked();
bool LoggiaExists();
// Creates and installs a new process-wide log (the previous one is stopped and destroyed).
// The log is stopped at process exit, before static destruction.
void StartLog();
// Stops the process-wide log without destroying it.
void StopLog();

// Sets the application main window's text. The library build has no main window, so the
// text is dropped.
void SetStatusText(const char* text);
