#pragma once
// Signals: a map from signal keys to handlers called in connection order, and what every
// handler receives. The preset store and the interface's widgets both send them.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "base/strbuf.h"

// What listeners of a signal receive.
struct PresetChange {
    int32_t kind = 0;
    int64_t uid = 0;
    StrBuf detail;
    StrBuf message;
    int32_t inDialog = 0;
};

using SignalCallback = std::function<void(const PresetChange&)>;

struct SignalHandler {
    int64_t id = 0;
    SignalCallback call;
};

// A map from signal keys to handlers in connection order.
class Signaller {
public:
    Signaller() = default;
    virtual ~Signaller() = default;
    Signaller(const Signaller&) = delete;
    Signaller& operator=(const Signaller&) = delete;

    // Appends the handler under key; answers its identifying value.
    virtual int64_t Connect(uint64_t key, SignalCallback handler);
    // The window notification code that stands for a signal key (the key is the callback's
    // address); -1 here.
    virtual int64_t SignalOf(const void* callback);
    int64_t SignalCode(uint64_t key) { return SignalOf(reinterpret_cast<const void*>(uintptr_t(key))); }

    std::map<uint64_t, std::vector<std::shared_ptr<SignalHandler>>> handlers;
};
