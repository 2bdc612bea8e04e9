/*
 * Stands in for a small part of OpenGL: each GL entry point records its name and arguments, and
 * the buffer functions also keep buffer contents in memory. Callers fetch the buffer functions
 * through GetProcAddress and call the drawing functions directly. Tests then read the call list,
 * the buffers and the binding, or make a function missing or name generation fail. All of it
 * shares one state object without a lock, so calls must not overlap between threads.
 */
#include "platform/glstandin.h"

#include <algorithm>
#include <cstring>
#include <map>

namespace gl {

namespace {

struct State {
    std::vector<Call> calls;
    std::map<uint32_t, Buffer> buffers;
    uint32_t nextName = 1;
    uint32_t bound = 0;
    std::string missing;
    bool genFails = false;
};

State& S() {
    static State state;
    return state;
}

void Record(const char* name, std::vector<int64_t> args) { S().calls.push_back({name, std::move(args)}); }
// Pointers are kept as plain numbers. With a buffer bound, GL takes the pointer as a byte offset,
// so offset 12 is recorded as 12.
int64_t Address(const void* p) { return int64_t(reinterpret_cast<uintptr_t>(p)); }

void GenBuffers(int32_t n, uint32_t* names) {
    Record("glGenBuffers", {n});
    for (int32_t i = 0; i < n; ++i) {
        // Names count up and are not reused after deletion: on a fresh state, n = 2 gives 1 and 2.
        // When failure is set, each name is 0 and no buffer is made.
        names[i] = S().genFails ? 0 : S().nextName++;
        if (names[i]) S().buffers[names[i]] = Buffer{};
    }
}

void DeleteBuffers(int32_t n, const uint32_t* names) {
    // Only the count and the first name are recorded, however many are deleted.
    Record("glDeleteBuffers", {n, n > 0 ? int64_t(names[0]) : 0});
    for (int32_t i = 0; i < n; ++i) {
        S().buffers.erase(names[i]);
        // As in GL, deleting the bound buffer resets the binding to 0.
        if (S().bound == names[i]) S().bound = 0;
    }
}

void BindBuffer(uint32_t target, uint32_t name) {
    Record("glBindBuffer", {target, name});
    // Other targets are recorded but leave the binding alone. The name is not checked here; the
    // data functions ignore one that has no buffer.
    if (target == kArrayBuffer) S().bound = name;
}

void BufferData(uint32_t target, int64_t size, const void* data, uint32_t usage) {
    Record("glBufferData", {target, size, Address(data), usage});
    auto it = S().buffers.find(S().bound);
    if (target != kArrayBuffer || it == S().buffers.end() || size < 0) return;
    it->second.size = size;
    // Replaces the old contents entirely; with null data the buffer stays zero-filled.
    it->second.bytes.assign(size_t(size), 0);
    if (data) std::memcpy(it->second.bytes.data(), data, size_t(size));
}

void BufferSubData(uint32_t target, int64_t offset, int64_t size, const void* data) {
    Record("glBufferSubData", {target, offset, size});
    auto it = S().buffers.find(S().bound);
    if (target != kArrayBuffer || it == S().buffers.end()) return;
    // Outside the buffer is an error in GL: nothing is written.
    if (offset < 0 || size < 0 || offset > it->second.size - size || !data) return;
    std::memcpy(it->second.bytes.data() + offset, data, size_t(size));
}

}  // namespace

void DrawElements(uint32_t mode, int32_t count, uint32_t type, const void* indices) {
    Record("glDrawElements", {mode, count, type, Address(indices)});
}
void VertexPointer(int32_t size, uint32_t type, int32_t stride, const void* pointer) {
    Record("glVertexPointer", {size, type, stride, Address(pointer)});
}
void EnableClientState(uint32_t cap) { Record("glEnableClientState", {cap}); }
void DisableClientState(uint32_t cap) { Record("glDisableClientState", {cap}); }

void* GetProcAddress(const char* name) {
    if (!name || S().missing == name) return nullptr;
    // Only the buffer functions can be looked up; any other name gives null, including the drawing
    // functions above.
    const struct {
        const char* name;
        void* fn;
    } table[] = {{"glGenBuffers", reinterpret_cast<void*>(&GenBuffers)},
                 {"glDeleteBuffers", reinterpret_cast<void*>(&DeleteBuffers)},
                 {"glBindBuffer", reinterpret_cast<void*>(&BindBuffer)},
                 {"glBufferData", reinterpret_cast<void*>(&BufferData)},
                 {"glBufferSubData", reinterpret_cast<void*>(&BufferSubData)}};
    for (const auto& e : table)
        if (std::strcmp(e.name, name) == 0) return e.fn;
    return nullptr;
}

const std::vector<Call>& Calls() { return S().calls; }
int CountCalls(const char* name) {
    return int(std::count_if(S().calls.begin(), S().calls.end(), [&](const Call& c) { return c.name == name; }));
}
// Buffers, the binding and the name counter are kept.
void ClearCalls() { S().calls.clear(); }
void SetMissingFunction(const char* name) { S().missing = name ? name : ""; }
const Buffer* FindBuffer(uint32_t name) {
    auto it = S().buffers.find(name);
    // The pointer stays valid until that buffer is deleted, and later writes to the buffer show
    // through it.
    return it == S().buffers.end() ? nullptr : &it->second;
}
int LiveBufferCount() { return int(S().buffers.size()); }
uint32_t BoundArrayBuffer() { return S().bound; }
void SetGenBuffersFails(bool fails) { S().genFails = fails; }

}  // namespace gl
