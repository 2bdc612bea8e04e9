#pragma once
// A bound on a test that could hang (a parallel job waiting for itself, say): when the scope
// has not ended within the bound, a message naming the running test goes to stderr and the
// process ends with status 1, so the suite reports a failure instead of waiting for ever.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

class Watchdog {
public:
    explicit Watchdog(std::chrono::seconds bound, std::string what = {});
    // Stops the watch; the scope ended in time.
    ~Watchdog();
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

private:
    std::mutex mutex_;
    std::condition_variable ended_;
    bool done_ = false;
    std::thread thread_;
};

// Generous for a test of a second or two, even under the thread sanitizer.
inline constexpr std::chrono::seconds kWatchdogBound{240};
