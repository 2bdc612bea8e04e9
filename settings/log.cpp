/*
 * Formats messages into stamped lines in a stdio buffer and lets a background thread push them to
 * disk after a delay. Logging calls and the flusher share the file, the repeat state and the
 * counters under mutex_; a write sets pending_ and wakes the flusher, which waits out the delay
 * and calls Flush. Stop ends that thread before it closes the file. The process-wide log is an
 * atomic pointer that StartLog swaps.
 */
#include "settings/log.h"

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <stdexcept>
#include <system_error>

#include "settings/folders.h"

namespace {

class SteadyClock final : public LogClock {
public:
    TimePoint Now() override { return std::chrono::steady_clock::now(); }
    void WaitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, TimePoint deadline) override {
        cv.wait_until(lock, deadline);
    }
};

constexpr double kStatusQuietSeconds = 3.0;

}  // namespace

LogClock& SteadyLogClock() {
    static SteadyClock* clock = new SteadyClock;  // outlives every log, even at exit
    return *clock;
}

Loggia::Loggia() : Loggia(LoggiaOptions()) {}

Loggia::Loggia(const LoggiaOptions& options)
    : clock_(options.clock ? options.clock : &SteadyLogClock()),
      flushDelay_(options.flushDelay),
      statusSink_(options.statusSink ? options.statusSink : std::function<void(const char*)>(SetStatusText)) {
    std::filesystem::path folder = options.folder;
    if (folder.empty() && LogFolder()) folder = LogFolder();
    path_ = (folder / "Quarvelin.log").string();
    file_ = std::fopen(path_.c_str(), "ae");
    if (!file_) throw std::runtime_error("Failed to open log file: " + path_);
    good_ = true;
    try {
        // The thread starts last, when every member it reads is set. If it cannot start, the
        // destructor will not run, so the file is closed here.
        flusher_ = std::thread(&Loggia::FlusherMain, this);
    } catch (...) {
        std::fclose(file_);
        file_ = nullptr;
        throw;
    }
}

Loggia::~Loggia() {
    try {
        Stop();
    } catch (...) {
        // Only reachable from the flusher itself, which never destroys the log.
    }
}

// The caller holds mutex_. A short write clears good_, and from then on lines are dropped, as they
// are once Stop has nulled file_.
void Loggia::WriteLine(const char* text, int level) {
    if (!file_ || !good_ || !text || !*text) return;
    std::time_t now = std::time(nullptr);
    std::tm local;
    char stamp[64];
    size_t n = localtime_r(&now, &local) ? std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S ", &local) : 0;
    StrBuf line(stamp, int(n));
    line.AppendC(level == kError ? "[ERROR] " : "[INFO] ");
    line.AppendC(text);
    if (!line.EndsWith("\n")) line.AppendChar('\n');
    if (std::fwrite(line.CStr(), 1, size_t(line.Length()), file_) != size_t(line.Length())) good_ = false;
    ++linesWritten_;
    pending_ = 1;
    wake_.notify_one();
}

// Bypasses LogLocked, so the notice does not become the last message; the callers reset the count.
void Loggia::WriteRepeatLine() {
    StrBuf text;
    text.Format("(repeated %d more times)\n", repeatCount_);
    WriteLine(text.CStr(), kInfo);
}

// The caller holds mutex_. For A, A, A, B the file gets A, "(repeated 2 more times)", then B. An
// empty lastMessage_ means there is nothing to compare with, so the text is written in full.
void Loggia::LogLocked(const char* text, int level) {
    if (!text) text = "";
    if (lastMessage_.Length() == 0) {
        lastMessage_.AssignC(text);
        repeatCount_ = 0;
        WriteLine(text, level);
    } else if (lastMessage_.CompareC(text) != 0) {
        if (repeatCount_ > 0) WriteRepeatLine();
        lastMessage_.AssignC(text);
        repeatCount_ = 0;
        WriteLine(text, level);
    } else {
        // A failed stream never resets the count, so it stops at the largest value.
        if (repeatCount_ < INT32_MAX) ++repeatCount_;
        // A repeat writes no line, yet a flush must still be due, or the count would stay
        // unwritten until another message came.
        pending_ = 1;
        wake_.notify_one();
    }
    lastLog_.Start();
}

void Loggia::Log(const char* text, int level) {
    {
        std::lock_guard<std::mutex> hold(mutex_);
        LogLocked(text, level);
    }
    // Called after the lock is released, so a sink that logs does not deadlock on mutex_.
    statusSink_(text);
}

void Loggia::LogQuiet(const char* text) {
    std::lock_guard<std::mutex> hold(mutex_);
    LogLocked(text, kInfo);
}

void Loggia::Error(const char* text) {
    Log(text, kError);
    // Log has released mutex_, which is not recursive, and Flush needs it held. Lines other
    // threads add in between are flushed too.
    std::lock_guard<std::mutex> hold(mutex_);
    Flush();
}

void Loggia::Status(const char* text) {
    {
        std::lock_guard<std::mutex> hold(mutex_);
        if (lastLog_.Elapsed() < kStatusQuietSeconds) return;
    }
    statusSink_(text);
}

void Loggia::Flush() {
    // Comes before the comparison below because the notice itself raises linesWritten_ and so must
    // be part of this flush.
    if (lastMessage_.Length() > 0 && repeatCount_ > 0) WriteRepeatLine();
    if (linesWritten_ != linesAtLastFlush_) {
        if (file_ && good_ && std::fflush(file_) != 0) good_ = false;
        // Forgetting the message makes the same text, logged again after a flush, appear as a full
        // line with a new stamp.
        lastMessage_.Clear();
        linesAtLastFlush_ = linesWritten_;
        repeatCount_ = 0;
    }
    // Cleared last, since WriteRepeatLine sets it again.
    pending_ = 0;
}

void Loggia::FlusherMain() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stop_) {
        // The wait releases mutex_, so others can log meanwhile. With a 2 s delay, a wake-up at 0
        // s sets the deadline to 2 s; a line at 1.5 s wakes the inner loop but does not move it.
        wake_.wait(lock, [this] { return pending_ != 0 || stop_; });
        if (stop_) break;
        // Lines that come meanwhile wait for the same deadline: a burst is flushed at once.
        LogClock::TimePoint deadline = clock_->Now() + flushDelay_;
        while (!stop_ && clock_->Now() < deadline) clock_->WaitUntil(wake_, lock, deadline);
        Flush();
    }
    Flush();
}

void Loggia::Stop() {
    std::lock_guard<std::mutex> single(stopMutex_);
    {
        std::lock_guard<std::mutex> hold(mutex_);
        // Set under mutex_ so the flusher cannot miss the wake-up between testing stop_ and going
        // to sleep. The lock must be free again before the join, because the flusher needs it to
        // finish.
        stop_ = true;
    }
    wake_.notify_all();
    if (flusher_.joinable()) {
        if (flusher_.get_id() == std::this_thread::get_id())
            throw std::system_error(std::make_error_code(std::errc::resource_deadlock_would_occur));
        flusher_.join();
    }
    std::lock_guard<std::mutex> hold(mutex_);
    // A second Stop finds no joinable thread and a null file_, and does nothing.
    if (file_) {
        Flush();
        if (std::fclose(file_) != 0) good_ = false;
        file_ = nullptr;
    }
}

// ---- The process-wide log ----

namespace {
std::atomic<Loggia*> globalLog{nullptr};
std::once_flag exitHook;
// At exit the log is stopped, not destroyed: threads that are never stopped may still log.
void StopLogAtExit() { StopLog(); }
}  // namespace

Loggia* GetLoggiaUnchecked() { return globalLog.load(std::memory_order_acquire); }

bool LoggiaExists() { return GetLoggiaUnchecked() != nullptr; }

Loggia& GetLoggia() {
    Loggia* log = GetLoggiaUnchecked();
    if (!log) throw std::logic_error("Global Loggia not initialised");
    return *log;
}

void StartLog() {
    // Built before the swap: if the constructor throws, the previous log stays installed and
    // running.
    auto* fresh = new Loggia();
    std::call_once(exitHook, [] { std::atexit(StopLogAtExit); });
    Loggia* old = globalLog.exchange(fresh, std::memory_order_acq_rel);
    if (old) {
        old->Stop();
        delete old;
    }
}

void StopLog() {
    if (Loggia* log = GetLoggiaUnchecked()) log->Stop();
}

// No main window exists in this build; status texts are dropped.
void SetStatusText(const char*) {}
