/*
 * Runs the installed hook in place of the real pause; both functions reach it through one
 * function-local static, without a lock.
 */
#include "platform/sleep.h"

#include <chrono>
#include <thread>

namespace {

std::function<void(unsigned)>& Hook() {
    static std::function<void(unsigned)> hook;
    return hook;
}

}  // namespace

void Sleep(unsigned milliseconds) {
    if (Hook()) {
        Hook()(milliseconds);
        return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

void SetSleepHookForTesting(std::function<void(unsigned)> hook) { Hook() = std::move(hook); }
