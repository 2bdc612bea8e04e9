#include "openfx/support/ofxsLog.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace OFX::Log {

namespace {

// Reached through a function so that a hook set by another translation unit's static
// initialiser is not wiped by this one's.
struct State {
    std::mutex mutex;
    bool enabled = false;
    bool triedOpen = false;  // one attempt per switch-on, so a bad path is not retried per line
    FILE* file = nullptr;
    CaptureHook hook;
};

State& state() {
    static State* s = new State;  // never destroyed: lines may be logged during static destruction
    return *s;
}

std::string format(const char* fmt, va_list args) {
    va_list copy;
    va_copy(copy, args);
    int n = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    if (n <= 0) return {};
    std::string text(size_t(n), '\0');
    std::vsnprintf(text.data(), text.size() + 1, fmt, args);
    return text;
}

void write(const char* prefix, const char* fmt, va_list args) noexcept {
    try {
        std::string line = prefix + format(fmt ? fmt : "", args);
        CaptureHook hook;
        State& st = state();
        {
            std::lock_guard lock(st.mutex);
            hook = st.hook;
            if (st.enabled && !st.file && !st.triedOpen) {
                st.triedOpen = true;
                const char* path = std::getenv("OFX_PLUGIN_LOGFILE");
                st.file = std::fopen(path && *path ? path : "ofxPluginLog.txt", "w");
            }
            if (st.enabled && st.file) {
                std::fputs(line.c_str(), st.file);
                std::fputc('\n', st.file);
                std::fflush(st.file);
            }
        }
        if (hook) hook(line);
    } catch (...) {
        // Logging must never disturb the caller.
    }
}

}  // namespace

void warning(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    write("WARNING : ", fmt, args);
    va_end(args);
}

void error(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    write("ERROR : ", fmt, args);
    va_end(args);
}

void setEnabled(bool enabled) {
    State& st = state();
    std::lock_guard lock(st.mutex);
    st.enabled = enabled;
    if (!enabled) {
        if (st.file) std::fclose(st.file);
        st.file = nullptr;
        st.triedOpen = false;
    }
}

bool isEnabled() {
    State& st = state();
    std::lock_guard lock(st.mutex);
    return st.enabled;
}

bool isOpen() {
    State& st = state();
    std::lock_guard lock(st.mutex);
    return st.file != nullptr;
}

void setCaptureHook(CaptureHook hook) {
    State& st = state();
    std::lock_guard lock(st.mutex);
    st.hook = std::move(hook);
}

}  // namespace OFX::Log
