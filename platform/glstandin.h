#pragma once
// An in-memory stand-in for the OpenGL calls the mesh drawing makes: each call is recorded by
// name with its integer arguments, buffer objects keep their size, bytes and binding, and the
// buffer functions are looked up by name (a name can be made to go missing, as on a driver
// without them). One drawing thread at a time.

#include <cstdint>
#include <string>
#include <vector>

namespace gl {

inline constexpr uint32_t kLines = 0x0001;
inline constexpr uint32_t kTriangles = 0x0004;
inline constexpr uint32_t kUnsignedShort = 0x1403;
inline constexpr uint32_t kUnsignedInt = 0x1405;
inline constexpr uint32_t kFloat = 0x1406;
inline constexpr uint32_t kDouble = 0x140A;
inline constexpr uint32_t kVertexArray = 0x8074;
inline constexpr uint32_t kNormalArray = 0x8075;
inline constexpr uint32_t kColorArray = 0x8076;
inline constexpr uint32_t kTextureCoordArray = 0x8078;
inline constexpr uint32_t kArrayBuffer = 0x8892;
inline constexpr uint32_t kStaticDraw = 0x88E4;

void DrawElements(uint32_t mode, int32_t count, uint32_t type, const void* indices);
void VertexPointer(int32_t size, uint32_t type, int32_t stride, const void* pointer);
void EnableClientState(uint32_t cap);
void DisableClientState(uint32_t cap);

// The buffer functions, reached through GetProcAddress.
using GenBuffersFn = void (*)(int32_t n, uint32_t* names);
using DeleteBuffersFn = void (*)(int32_t n, const uint32_t* names);
using BindBufferFn = void (*)(uint32_t target, uint32_t name);
using BufferDataFn = void (*)(uint32_t target, int64_t size, const void* data, uint32_t usage);
using BufferSubDataFn = void (*)(uint32_t target, int64_t offset, int64_t size, const void* data);
// The function of that name, or null when it is unknown or made missing.
void* GetProcAddress(const char* name);

// ---- For tests
struct Call {
    std::string name;
    std::vector<int64_t> args;  // pointers as their addresses
};
const std::vector<Call>& Calls();
int CountCalls(const char* name);
void ClearCalls();
// Makes GetProcAddress miss that name (null: nothing missing).
void SetMissingFunction(const char* name);
// A name from GenBuffers never deleted: its size and bytes; null otherwise.
struct Buffer {
    int64_t size = 0;
    std::vector<uint8_t> bytes;
};
const Buffer* FindBuffer(uint32_t name);
int LiveBufferCount();
uint32_t BoundArrayBuffer();
// Makes GenBuffers hand out 0 (a driver out of names).
void SetGenBuffersFails(bool fails);

}  // namespace gl
