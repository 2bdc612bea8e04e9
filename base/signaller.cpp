/*
 * Stores handlers by key; ids come from one atomic counter shared by all Signaller objects, so
 * each connection's id differs.
 */
#include "base/signaller.h"

#include <atomic>
#include <utility>

int64_t Signaller::Connect(uint64_t key, SignalCallback handler) {
    static std::atomic<int64_t> nextId{1};
    auto entry = std::make_shared<SignalHandler>();
    entry->id = nextId.fetch_add(1);
    entry->call = std::move(handler);
    handlers[key].push_back(entry);
    return entry->id;
}

int64_t Signaller::SignalOf(const void*) { return -1; }
