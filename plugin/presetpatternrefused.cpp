// The module's replacement of the preset pattern matcher: the system's matcher is built as
// executable-only code that a shared object cannot carry. Libraries still load; their update
// steps that select by pattern are logged and skipped.

#include <atomic>

#include "settings/presetpattern.h"
#include "settings/presetupdate.h"

std::unique_ptr<const PresetPattern> CompileAnchored(const char*) {
    static std::atomic<bool> told{false};
    if (!told.exchange(true)) UpdaterLog(nullptr, "pattern steps are not available in the plug-in");
    return nullptr;
}
