/*
 * Keeps the primary screen width in one atomic, 1920 until set, so threads can read and replace
 * it.
 */
#include "Main/prefsdefaults.h"

#include <atomic>

#include "Main/wfprefs.h"

namespace {

std::atomic<int> gScreenWidth{1920};

}  // namespace

int PrimaryScreenWidth() { return gScreenWidth.load(std::memory_order_relaxed); }
void SetPrimaryScreenWidth(int pixels) { gScreenWidth.store(pixels, std::memory_order_relaxed); }

void Prefs::SetDefaults() {}

void Prefs::CompleteSource(int) {}
