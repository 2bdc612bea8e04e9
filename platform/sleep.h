#pragma once
// The interface's pauses, through a hook tests replace so that nothing waits.

#include <functional>

// Pauses the calling thread for the milliseconds, or calls the installed hook instead.
void Sleep(unsigned milliseconds);
// An empty hook restores the real pause.
void SetSleepHookForTesting(std::function<void(unsigned)> hook);
