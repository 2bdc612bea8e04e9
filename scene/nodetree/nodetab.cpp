#include "scene/nodetree/nodetab.h"

#include "base/recycleslot.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#else
#define ASAN_POISON_MEMORY_REGION(addr, size) ((void)(addr), (void)(size))
#define ASAN_UNPOISON_MEMORY_REGION(addr, size) ((void)(addr), (void)(size))
#endif

namespace {

struct TypeInfo {
    const char* name;
    int size;
};

// Sizes as stored today; older files carry some shorter forms that the reader widens.
constexpr TypeInfo kTypes[] = {
    {"DT_NUL", -1},       {"DT_NOD", -1},     {"DT_LIS", -1},      {"DT_INT", 4},        {"DT_DBL", 8},
    {"DT_STR", -1},       {"DT_VEC", 24},     {"DT_XFM", 96},      {"DT_SN_KEY", 12},    {"DT_SN_HIST", 16},
    {"DT_XFKEY", 104},    {"DT_FOVKEY", 16},  {"DT_FACE", 16},     {"DT_PNT", 16},       {"DT_LAY", -1},
    {"DT_BLIP", 32},      {"DT_MOTEST", 168}, {"DT_ROTO_KEY", 12}, {"DT_ENAKEY", 4},     {"DT_INDIV", 16},
    {"DT_LEVKEY", 32},    {"DT_ROIKEY", 40},  {"DT_CHAR", 1},      {"DT_AREALMAP", 436}, {"DT_GENKEY", 32},
    {"DT_KEYSEL", -1},    {"DT_INTARR", -1},  {"DT_TEXTURE", -1},  {"DT_ALPHAS", -1},    {"DT_MTLINK", 12},
    {"DT_STROKEHDR", 64}, {"DT_TRILINK", 32}, {"DT_RUID", 8},      {"DT_FVEC", 12},      {"DT_FLT", 4},
    {"DT_HEXKEY", 56},
};
constexpr int kTypeCount = int(sizeof(kTypes) / sizeof(kTypes[0]));

// Without a source the bytes are zero, so that every element grown from them is defined.
uint8_t* CopyBytes(const void* src, int64_t n) {
    if (n <= 0) return nullptr;
    auto* p = static_cast<uint8_t*>(std::malloc(size_t(n)));
    if (!p) throw std::bad_alloc();
    if (src)
        std::memcpy(p, src, size_t(n));
    else
        std::memset(p, 0, size_t(n));
    return p;
}

// A grown block; a failure throws instead of leaving the old block behind a null pointer.
void* Regrow(void* block, size_t bytes) {
    void* grown = std::realloc(block, bytes);
    if (!grown && bytes > 0) throw std::bad_alloc();
    return grown;
}

// Capacities past the int range are cut to it.
int CapAt(int64_t capacity) { return int(std::min<int64_t>(capacity, INT_MAX)); }

}  // namespace

const char* DatumTypeName(int type) { return (type >= 0 && type < kTypeCount) ? kTypes[type].name : "Unknown DT type"; }

int DatumTypeSize(int type) { return (type >= 0 && type < kTypeCount) ? kTypes[type].size : -1; }

NodeClass NodeClassByName(const std::type_info& type) {
    if (type == typeid(NodeTab)) return NodeClass::kTable;
    if (type == typeid(Datum)) return NodeClass::kDatum;
    if (type == typeid(ListHdr)) return NodeClass::kList;
    return NodeClass::kNone;
}

// ---- NodeTab

NodeTab::~NodeTab() {
    for (int i = 0; i < rows; ++i) delete row[i];
    std::free(row);
}

// The tables follow the header; tables may be deleted on different threads.
struct NodeTab::Batch {
    std::atomic<int> live;
    int count;
    static size_t Head() { return (sizeof(Batch) + alignof(NodeTab) - 1) / alignof(NodeTab) * alignof(NodeTab); }
    static size_t Bytes(int count) { return Head() + sizeof(NodeTab) * size_t(count); }
};

void NodeTab::NewEmptyTables(int n, NodeTab** out) {
    if (n <= 0) return;
    void* block = ::operator new(Batch::Bytes(n));
    auto* b = new (block) Batch{{n}, n};
    auto* slots = reinterpret_cast<NodeTab*>(static_cast<char*>(block) + Batch::Head());
    for (int i = 0; i < n; ++i) {
        out[i] = new (slots + i) NodeTab;
        out[i]->batch = b;
    }
}

void NodeTab::operator delete(NodeTab* table, std::destroying_delete_t) {
    Batch* b = table->batch;
    table->~NodeTab();
    if (!b) {
        ::operator delete(table, sizeof(NodeTab));
        return;
    }
    // A deleted table of a live batch stays unusable under the address checker.
    ASAN_POISON_MEMORY_REGION(table, sizeof(NodeTab));
    if (b->live.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    const size_t bytes = Batch::Bytes(b->count);
    ASAN_UNPOISON_MEMORY_REGION(b, bytes);
    b->~Batch();
    ::operator delete(b, bytes);
}

void NodeTab::GrowTo(int n) {
    if (n <= rows) return;
    if (n > capacity) {
        int newCapacity = CapAt(n <= 32 ? int64_t(n) + 8 : int64_t(n) + n / 2);
        row = static_cast<NodeHdr**>(Regrow(row, sizeof(NodeHdr*) * size_t(newCapacity)));
        capacity = newCapacity;
    }
    for (int i = rows; i < n; ++i) row[i] = nullptr;
    rows = n;
}

void NodeTab::InsertAt(int count, int at) {
    if (count <= 0 || count > INT_MAX - rows || at < 0 || at > rows) return;
    int old = rows;
    GrowTo(rows + count);
    std::memmove(row + at + count, row + at, sizeof(NodeHdr*) * size_t(old - at));
    for (int i = 0; i < count; ++i) row[at + i] = nullptr;
}

void NodeTab::DeleteAt(int count, int at) {
    if (at < 0) return;
    count = std::min(count, rows - at);
    if (count < 1) return;
    for (int i = at; i < at + count; ++i) delete row[i];
    std::memmove(row + at, row + at + count, sizeof(NodeHdr*) * size_t(rows - at - count));
    rows -= count;
}

NodeTab* NodeTab::Clone() const {
    // Held until complete, so that running out of memory half way leaks nothing.
    auto copy = std::make_unique<NodeTab>();
    if (rows > 0) {
        copy->row = static_cast<NodeHdr**>(Regrow(nullptr, sizeof(NodeHdr*) * size_t(rows)));
        copy->capacity = rows;
        for (int i = 0; i < rows; ++i) {
            copy->row[i] = row[i] ? row[i]->Clone() : nullptr;
            copy->rows = i + 1;
        }
    }
    CloneInto(*copy);
    return copy.release();
}

int64_t NodeTab::MemSize() const {
    int64_t total = 48 + 8 * int64_t(rows) + TotalSize();
    for (int i = 0; i < rows; ++i)
        if (row[i]) total += row[i]->MemSize();
    return total;
}

// ---- ListHdr

ListHdr::ListHdr(int type, const void* dflt_, int size)
    : dflt(CopyBytes(dflt_, size)), elemType(type), elemSize(size) {}

ListHdr::~ListHdr() {
    std::free(dflt);
    std::free(data);
}

void ListHdr::GrowTo(int n) {
    if (n <= count) return;
    if (n > capacity) {
        int newCapacity = CapAt(int64_t(n) + std::max(n / 2, step));
        data = static_cast<uint8_t*>(Regrow(data, size_t(newCapacity) * size_t(std::max(elemSize, 0))));
        capacity = newCapacity;
    }
    if (dflt && elemSize > 0)
        for (int i = count; i < n; ++i) std::memcpy(ElemAddress(i), dflt, size_t(elemSize));
    count = n;
}

void ListHdr::GrowToUnfilled(int n) {
    if (n <= count) return;
    if (n > capacity) {
        data = static_cast<uint8_t*>(Regrow(data, size_t(n) * size_t(std::max(elemSize, 0))));
        capacity = n;
    }
    count = n;
}

void ListHdr::InsertAt(int n, int at) {
    if (n <= 0 || n > INT_MAX - count || at < 0 || at > count) return;
    int old = count;
    GrowTo(count + n);
    if (elemSize <= 0) return;
    std::memmove(ElemAddress(at + n), ElemAddress(at), size_t(old - at) * size_t(elemSize));
    if (dflt)
        for (int i = at; i < at + n; ++i) std::memcpy(ElemAddress(i), dflt, size_t(elemSize));
}

void ListHdr::DeleteAt(int n, int at) {
    if (at < 0) return;
    n = std::min(n, count - at);
    if (n < 1) return;
    if (elemSize > 0) std::memmove(ElemAddress(at), ElemAddress(at + n), size_t(count - at - n) * size_t(elemSize));
    count -= n;
}

ListHdr* ListHdr::Clone() const {
    auto copy = std::make_unique<ListHdr>();
    copy->elemType = elemType;
    copy->elemSize = elemSize;
    copy->count = count;
    copy->capacity = count;
    copy->dflt = dflt ? CopyBytes(dflt, elemSize) : nullptr;
    copy->data = data ? CopyBytes(data, int64_t(count) * elemSize) : nullptr;
    CloneInto(*copy);
    return copy.release();
}

int64_t ListHdr::MemSize() const { return 80 + int64_t(elemSize) * (int64_t(count) + 1) + TotalSize(); }

// ---- Datum

namespace {

// Datum blocks from this size on are kept for the next datum of the same size. glibc maps
// every block of 32 MiB or more afresh (its largest mmap threshold), and the kernel zero-fills
// each page on first touch; smaller blocks its heap reuses by itself.
constexpr int64_t kRecycledDatumBytes = int64_t(32) << 20;

// The last large blocks freed, two sizes at a time: a texture and its values come in pairs a
// factor of four apart, which SlotOf puts in different slots, so a rerun finds both.
RecycleSlot gDatumSlots[2];
RecycleSlot& SlotOf(int64_t bytes) { return gDatumSlots[(std::bit_width(uint64_t(bytes)) / 2) % 2]; }

// The waiting block when its size is exactly bytes, else malloc(bytes).
void* TakeDatumBlock(int64_t bytes) {
    void* block = bytes >= kRecycledDatumBytes ? SlotOf(bytes).Take(uint64_t(bytes)) : nullptr;
    return block ? block : std::malloc(size_t(bytes));
}

// A large block takes its slot and the one waiting there is freed; a small one is freed.
void GiveBackDatumBlock(void* block, int64_t bytes) {
    if (bytes >= kRecycledDatumBytes)
        SlotOf(bytes).GiveBack(block, uint64_t(bytes));
    else
        std::free(block);
}

}  // namespace

Datum::Datum(int type, const void* bytes, int size) : type(type), size(size), data(nullptr) {
    if (size > 0) {
        data = static_cast<uint8_t*>(TakeDatumBlock(size));
        if (!data) throw std::bad_alloc();
        if (bytes) std::memcpy(data, bytes, size_t(size));
    }
}

// A block read from a file may be larger than size, never smaller, so it serves a datum of size.
Datum::~Datum() { GiveBackDatumBlock(data, size); }

Datum* Datum::Clone() const { return new Datum(type, data, size); }
