/*
 * Waits on a thread of its own for the scope's end or the bound, whichever comes first; the
 * destructor sets the flag, wakes the thread and joins it.
 */
#include "tests/support/watchdog.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <utility>

Watchdog::Watchdog(std::chrono::seconds bound, std::string what) {
    std::string name = "a test";
    if (const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info())
        name = std::string(info->test_suite_name()) + "." + info->name();
    if (!what.empty()) name += " (" + what + ")";
    thread_ = std::thread([this, bound, name = std::move(name)] {
        std::unique_lock<std::mutex> lock(mutex_);
        if (ended_.wait_for(lock, bound, [this] { return done_; })) return;
        std::fprintf(stderr, "%s has not finished within %lld s: ended by its watchdog\n", name.c_str(),
                     static_cast<long long>(bound.count()));
        std::fflush(stderr);
        // The hung threads cannot be unwound; only the process can end.
        std::_Exit(1);
    });
}

Watchdog::~Watchdog() {
    {
        // Setting the flag under the mutex keeps the notification from falling between the
        // thread's check and its wait.
        std::lock_guard<std::mutex> lock(mutex_);
        done_ = true;
    }
    ended_.notify_all();
    thread_.join();
}
