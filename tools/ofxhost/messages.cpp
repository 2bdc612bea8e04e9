// The message, progress and memory suites.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "tools/ofxhost/hoststate.h"

namespace ofxhost::detail {

namespace {

// Serves the plug-in's message, progress and memory calls, and records them in the one host state
// so that a test can inspect them. The C entry points for messages pass through Post and those for
// progress through Progress; both check the handle against the registry before casting it, then
// append a record under recordMutex. Calls that break a rule go to Refuse. Memory blocks are
// tracked by address under memoryMutex, so that a free can be matched to its allocation. Replies
// to questions and progress cancellation come from settings in the host state.
bool IsType(const char* type, std::initializer_list<const char*> allowed) {
    if (!type) return false;
    for (const char* a : allowed)
        if (std::string_view(type) == a) return true;
    return false;
}

// Formats twice, first to measure and then to write. The measuring pass consumes its argument
// list, hence the copy; args itself is used up by the second pass, and the caller still has to end
// it. A formatting error gives an empty string.
std::string Expand(const char* format, va_list args) {
    va_list copy;
    va_copy(copy, args);
    int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (n < 0) return {};
    // One byte more than the text, for the terminator vsnprintf writes; the resize below drops it
    // again.
    std::string text(size_t(n) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, args);
    text.resize(size_t(n));
    return text;
}

OfxStatus Post(const char* call, void* handle, const char* type, const char* id, const char* format, va_list args,
               bool persistent) {
    HostState* host = gHost;
    if (!host) return kOfxStatFailed;
    // Is must come before any cast, because a stale or foreign handle must not be followed.
    const bool isEffect = handle && host->Is(handle, Kind::Effect);
    // A persistent message needs an effect instance, so NULL and descriptors are refused. A plain
    // message accepts NULL or an effect of any kind.
    if (persistent ? !(isEffect && reinterpret_cast<EffectObj*>(handle)->kind == EffectKind::Instance)
                   : (handle && !isEffect))
        return host->Refuse(
            call, "message suite", "", -1, persistent ? kOfxStatErrBadHandle : kOfxStatFailed,
            persistent ? "the handle is not an effect instance" : "the handle is neither NULL nor an effect");
    // Fatal, log and question are accepted for plain messages only.
    const bool typeOk = persistent ? IsType(type, {kOfxMessageError, kOfxMessageWarning, kOfxMessageMessage})
                                   : IsType(type, {kOfxMessageFatal, kOfxMessageError, kOfxMessageWarning,
                                                   kOfxMessageMessage, kOfxMessageLog, kOfxMessageQuestion});
    if (!typeOk)
        return host->Refuse(
            call, "message suite", type ? type : "", -1, kOfxStatFailed,
            std::string("\"") + (type ? type : "(NULL)") + "\" is not a message type " + call + " takes");
    if (!format) return host->Refuse(call, "message suite", type, -1, kOfxStatFailed, "the format is NULL");
    Message m;
    m.type = type;
    m.id = id ? id : "";
    m.text = Expand(format, args);
    m.persistent = persistent;
    {
        std::lock_guard lock(host->recordMutex);
        host->messages.push_back(std::move(m));
    }
    // A question is answered at once with the configured reply; nothing waits for a user.
    if (!persistent && std::string_view(type) == kOfxMessageQuestion) return host->questionReply;
    return kOfxStatOK;
}

extern "C" {

OfxStatus MessageCall(void* handle, const char* type, const char* id, const char* format, ...) {
    va_list args;
    va_start(args, format);
    OfxStatus s = Post("message", handle, type, id, format, args, false);
    va_end(args);
    return s;
}

OfxStatus SetPersistentMessage(void* handle, const char* type, const char* id, const char* format, ...) {
    va_list args;
    va_start(args, format);
    OfxStatus s = Post("setPersistentMessage", handle, type, id, format, args, true);
    va_end(args);
    return s;
}

OfxStatus ClearPersistentMessage(void* handle) {
    HostState* host = gHost;
    if (!host) return kOfxStatFailed;
    if (!handle || !host->Is(handle, Kind::Effect) ||
        reinterpret_cast<EffectObj*>(handle)->kind != EffectKind::Instance)
        return host->Refuse("clearPersistentMessage", "message suite", "", -1, kOfxStatErrBadHandle,
                            "the handle is not an effect instance");
    // Clearing adds a record of its own instead of removing earlier messages, so the order of
    // setting and clearing stays visible.
    Message m;
    m.persistent = true;
    m.cleared = true;
    std::lock_guard lock(host->recordMutex);
    host->messages.push_back(std::move(m));
    return kOfxStatOK;
}

// Progress reports go to an effect instance; the fraction is recorded as given.
OfxStatus Progress(const char* call, void* handle, const char* message, const char* id, double progress) {
    // The NULL texts that some entry points pass are recorded as empty strings. The reply is
    // stored with the call, so the record shows what the plug-in was told.
    HostState* host = gHost;
    if (!host) return kOfxStatFailed;
    if (!handle || !host->Is(handle, Kind::Effect) ||
        reinterpret_cast<EffectObj*>(handle)->kind != EffectKind::Instance)
        return host->Refuse(call, "progress suite", "", -1, kOfxStatErrBadHandle,
                            "the handle is not an effect instance");
    ProgressCall c;
    c.call = call;
    c.text = message ? message : "";
    c.id = id ? id : "";
    c.progress = progress;
    if (c.call == "progressUpdate") {
        const long after = host->cancelProgressAfter;
        // A negative limit turns cancelling off, and updates are then not counted either. With a
        // limit of 2 the first two updates pass and the third is answered no, as are later ones
        // while the limit stands. The count is shared by all effects of the host.
        if (after >= 0 && host->progressUpdates++ >= after) c.status = kOfxStatReplyNo;
    }
    std::lock_guard lock(host->recordMutex);
    host->progressCalls.push_back(c);
    return c.status;
}

OfxStatus ProgressStartV1(void* handle, const char* label) {
    return Progress("progressStart", handle, label, nullptr, 0.0);
}
OfxStatus ProgressStartV2(void* handle, const char* message, const char* id) {
    return Progress("progressStart", handle, message, id, 0.0);
}
OfxStatus ProgressUpdate(void* handle, double progress) {
    return Progress("progressUpdate", handle, nullptr, nullptr, progress);
}
OfxStatus ProgressEnd(void* handle) { return Progress("progressEnd", handle, nullptr, nullptr, 0.0); }

OfxStatus MemoryAlloc(void* handle, size_t nBytes, void** data) {
    HostState* host = gHost;
    if (!host) return kOfxStatFailed;
    if (!data)
        return host->Refuse("memoryAlloc", "memory suite", "", -1, kOfxStatErrValue,
                            "the place for the address is NULL");
    *data = nullptr;
    if (handle && !host->Is(handle, Kind::Effect))
        return host->Refuse("memoryAlloc", "memory suite", "", -1, kOfxStatErrBadHandle,
                            "the handle is neither NULL nor an effect");
    // aligned_alloc is given a multiple of its alignment, so 100 bytes become 128.
    const size_t size = (nBytes + 63) / 64 * 64;
    // Near the top of size_t the rounding wraps round to a small number, which this comparison
    // catches.
    if (size < nBytes) return kOfxStatErrMemory;
    // A request for zero bytes still gets a block of 64, so it has an address that memoryFree can
    // look up.
    void* p = std::aligned_alloc(64, size ? size : 64);
    if (!p) return kOfxStatErrMemory;
    std::lock_guard lock(host->memoryMutex);
    // The map keeps the size asked for, not the rounded one.
    host->memory.emplace(p, nBytes);
    *data = p;
    return kOfxStatOK;
}

OfxStatus MemoryFree(void* data) {
    HostState* host = gHost;
    if (!host) return kOfxStatFailed;
    {
        // Erasing and freeing share one lock with the insertion in MemoryAlloc. If the allocator
        // hands the same address out again, its old entry is gone before the new one is added;
        // emplace would otherwise keep the old size.
        std::lock_guard lock(host->memoryMutex);
        auto it = host->memory.find(data);
        if (it != host->memory.end()) {
            host->memory.erase(it);
            std::free(data);
            return kOfxStatOK;
        }
    }
    // Reached with the lock released. NULL ends here too, as it is never in the map, unlike with
    // free().
    return host->Refuse("memoryFree", "memory suite", "", -1, kOfxStatErrBadHandle,
                        "the address was not given by memoryAlloc, or was freed already");
}

}  // extern "C"

// The entries are positional and must follow the member order of the suite structs.
const OfxMessageSuiteV2 kMessageSuite = {MessageCall, SetPersistentMessage, ClearPersistentMessage};
const OfxMemorySuiteV1 kMemorySuite = {MemoryAlloc, MemoryFree};
const OfxProgressSuiteV1 kProgressSuiteV1 = {ProgressStartV1, ProgressUpdate, ProgressEnd};
// Both progress versions share update and end; only start differs, as version 2 adds a message id.
const OfxProgressSuiteV2 kProgressSuiteV2 = {ProgressStartV2, ProgressUpdate, ProgressEnd};

}  // namespace

const OfxMessageSuiteV2* MessageSuite() { return &kMessageSuite; }
const OfxMemorySuiteV1* MemorySuite() { return &kMemorySuite; }
const OfxProgressSuiteV1* ProgressSuiteV1() { return &kProgressSuiteV1; }
const OfxProgressSuiteV2* ProgressSuiteV2() { return &kProgressSuiteV2; }

}  // namespace ofxhost::detail
