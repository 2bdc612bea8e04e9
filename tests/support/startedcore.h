#pragma once
// The core started as the library face starts it, task server included, with a chosen number of
// workers, in a child process of the calling test: the process-wide server starts once per
// process and is never stopped, so each worker count needs a fresh process, and whatever ran
// before in this one cannot change the outcome.

#include <chrono>
#include <functional>

#include "tests/support/watchdog.h"

// Starts the core in a fresh child process (a threadsafe-style death test) with the threads
// preference asking for `workers` workers, checks that the process-wide server has that many,
// and runs body there under a watchdog. Failures of body, or its not ending within bound,
// fail the calling test. Call it from a test's body, at most once per line.
void InStartedCore(int workers, const std::function<void()>& body, std::chrono::seconds bound = kWatchdogBound);
// The same, with beforeStart run first in the child, where no task server runs yet: for the
// serial reference.
void InStartedCore(int workers, const std::function<void()>& beforeStart, const std::function<void()>& body,
                   std::chrono::seconds bound = kWatchdogBound);
