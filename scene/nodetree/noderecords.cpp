// Scene-file records of the node classes: the flat depth-first stream of tables, lists and
// datums, read in either byte order and always written in the machine's own (little-endian).
// Every count, size and length comes from a file that may be damaged or hostile: blocks are
// allocated as their bytes arrive, so a huge count in a short stream costs nothing, and
// nesting is bounded.
#include "scene/nodetree/noderecords.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <string>

#include "base/strbuf.h"
#include "platform/clocale.h"
#include "scene/nodetree/nodetab.h"
#include "settings/log.h"

namespace scene {

// Read may deliver fewer bytes than asked, so it is called until n have arrived. On failure the
// bytes already read are in the buffer and the stream has moved past them.
bool QVSReader::ReadExact(void* buffer, int64_t n) {
    auto* p = static_cast<uint8_t*>(buffer);
    int64_t got = 0;
    while (got < n) {
        int64_t r = Read(p + got, n - got);
        if (r <= 0) return false;
        got += r;
    }
    return true;
}

// Returns the bytes of the pieces that arrived whole. With 16 MiB pieces, a 40 MiB request on a
// stream that ends after 35 MiB returns 32 MiB, although part of the last piece is in the buffer.
int64_t QVSReader::ReadChunked(void* buffer, int64_t n) {
    auto* p = static_cast<uint8_t*>(buffer);
    int64_t whole = 0;
    while (whole < n) {
        int64_t piece = std::min(kChunkBytes, n - whole);
        if (!ReadExact(p + whole, piece)) break;
        whole += piece;
    }
    return whole;
}

// Tell may throw, and the message is still worth logging then, only without its position. With no
// log present the message is dropped.
void QVSReader::ReportError(const char* message) {
    StrBuf line;
    try {
        int64_t position = Tell();
        line.Format("[Position %lld]: %s", static_cast<long long>(position), message);
    } catch (...) {
        line.Format("[Position unknown]: %s", message);
    }
    if (Loggia* log = GetLoggiaUnchecked()) log->Log(line.CStr(), Loggia::kInfo);
}

// Adds to the running cost of the tree, or refuses. With a budget of 100 and 60 charged, 40 more
// is accepted and 41 is refused.
bool QVSReader::Charge(int64_t bytes) {
    if (bytes <= 0) return true;
    // Comparing with the remainder avoids the overflow that adding a huge size to memoryCharged
    // could cause.
    if (memoryCharged <= memoryBudget && bytes <= memoryBudget - memoryCharged) {
        memoryCharged += bytes;
        return true;
    }
    if (memoryCharged <= memoryBudget) {
        StrBuf text;
        text.Format("Scene needs more than the %lld bytes of memory it may use", static_cast<long long>(memoryBudget));
        ReportError(text.CStr());
        memoryCharged = INT64_MAX;  // refused once; every later charge fails quietly
    }
    return false;
}

// Tests an amount without adding it, for sizes that are charged later as their bytes arrive. When
// it does not fit, Charge is called for its refusal, which logs the message and makes later
// charges fail.
bool QVSReader::CanCharge(int64_t bytes) {
    if (bytes <= 0 || (memoryCharged <= memoryBudget && bytes <= memoryBudget - memoryCharged)) return true;
    return Charge(bytes);
}

// Limits how far old, smaller elements may grow in total over the reader's life, not per list. The
// floor lets small files through whatever their ratio. Refused amounts are not added to the
// totals.
bool QVSReader::ChargeWidening(int64_t from, int64_t to) {
    if (to <= from) return true;
    const int64_t total = widenedTo + to, stream = widenedFrom + from;
    if (total > std::max(kWideningFloor, kMaxWidening * stream)) return false;
    widenedTo = total;
    widenedFrom = stream;
    return true;
}

// Like ReadChunked, counts whole pieces only, so callers compare the result with n to detect a
// failed write.
int64_t WriteChunked(QVSWriter& writer, const void* buffer, int64_t n) {
    const auto* p = static_cast<const uint8_t*>(buffer);
    int64_t whole = 0;
    while (whole < n) {
        int64_t piece = std::min(kChunkBytes, n - whole);
        if (writer.Write(p + whole, piece) != piece) break;
        whole += piece;
    }
    return whole;
}

}  // namespace scene

namespace {

using scene::QVSReader;
using scene::QVSWriter;

// A run of `count` words of `width` bytes from `offset`.
struct Span {
    int offset;
    int width;
    int count;
};

// Up to three runs describe one element, of which n are used. Bytes outside the runs, such as
// padding, keep their order.
struct SwapLayout {
    Span spans[3];
    int n;
};

// The words each type's swap reverses; types 25, 26 and 28 (every whole word) are handled
// apart, and types without an entry are bytes.
bool LayoutOf(int type, SwapLayout& out) {
    switch (type) {
    case DT_INT:
    case DT_ENAKEY:
    case DT_FLT: out = {{{0, 4, 1}}, 1}; return true;
    case DT_DBL:
    case DT_RUID: out = {{{0, 8, 1}}, 1}; return true;
    case DT_VEC: out = {{{0, 8, 3}}, 1}; return true;
    case DT_XFM: out = {{{0, 8, 12}}, 1}; return true;
    case DT_SN_KEY:
    case DT_ROTO_KEY:
    case DT_MTLINK:
    case DT_FVEC: out = {{{0, 4, 3}}, 1}; return true;
    case DT_SN_HIST:
    case DT_FACE:
    case DT_INDIV: out = {{{0, 4, 4}}, 1}; return true;
    // Twelve doubles fill bytes 0 to 95 and two ints follow at 96 and 100, which makes the current
    // size of 104.
    case DT_XFKEY: out = {{{0, 8, 12}, {96, 4, 2}}, 2}; return true;
    case DT_FOVKEY: out = {{{0, 8, 1}, {8, 4, 2}}, 2}; return true;
    case DT_PNT: out = {{{0, 8, 2}}, 1}; return true;
    case DT_BLIP: out = {{{0, 8, 1}, {8, 4, 4}, {24, 2, 4}}, 3}; return true;
    // Bytes 4 to 7 lie between the kind and the twenty doubles and are not swapped.
    case DT_MOTEST: out = {{{0, 4, 1}, {8, 8, 20}}, 2}; return true;
    case DT_LEVKEY: out = {{{0, 4, 1}, {8, 8, 3}}, 2}; return true;
    case DT_ROIKEY: out = {{{0, 4, 1}, {8, 8, 4}}, 2}; return true;
    case DT_AREALMAP: out = {{{0, 4, 109}}, 1}; return true;
    case DT_GENKEY: out = {{{0, 8, 3}, {24, 4, 2}}, 2}; return true;
    case DT_STROKEHDR: out = {{{0, 4, 16}}, 1}; return true;
    case DT_TRILINK: out = {{{0, 4, 8}}, 1}; return true;
    case DT_HEXKEY: out = {{{0, 8, 6}, {48, 4, 2}}, 2}; return true;
    default: return false;
    }
}

// The length a payload of an older size is widened to (the length itself when current).
int32_t UpgradedLength(int type, int32_t length) {
    // The two key types gain one trailing int. A motion estimate of any length other than 168
    // becomes 168, so this can also shrink: 200 gives 168.
    if (type == DT_XFKEY && length == 100) return 104;
    if (type == DT_FOVKEY && length == 12) return 16;
    if (type == DT_MOTEST && length != 168) return 168;
    return length;
}

// Widens a payload of `length` bytes in place; p has room for the upgraded length.
void WidenInPlace(int type, uint8_t* p, int32_t length) {
    const int32_t to = UpgradedLength(type, length);
    if (to == length) return;
    // The 164-byte form has its doubles directly after the 4-byte kind, so they move up to offset
    // 8. The two ranges overlap, which is why this is memmove. Any other odd size is cleared to
    // zeros, which is the identity model.
    if (type == DT_MOTEST && length == 164)
        std::memmove(p + 8, p + 4, 160);
    else if (type == DT_MOTEST)
        std::memset(p, 0, 168);
    else
        std::memset(p + length, 0, size_t(to - length));
}

// Reads past n bytes of the stream; false when it ends first.
bool Skip(QVSReader& reader, int64_t n) {
    // The bytes are read and dropped through a small buffer, so skipping a long element costs no
    // memory.
    uint8_t scratch[4096];
    for (int64_t done = 0; done < n;) {
        const int64_t piece = std::min<int64_t>(sizeof scratch, n - done);
        if (!reader.ReadExact(scratch, piece)) return false;
        done += piece;
    }
    return true;
}

void SwapWord(uint8_t* p, int width) { std::reverse(p, p + width); }

int32_t Swap32(int32_t v) { return int32_t(__builtin_bswap32(uint32_t(v))); }

// Reads a block of `total` bytes into a malloc'd buffer grown as its pieces arrive.
enum class BlockResult { kOk, kShort, kNoMemory, kOverBudget };

// Owns the buffer until Release hands it on, so an early return frees whatever had arrived. The
// memory comes from realloc and must be freed with std::free by the new owner.
struct Block {
    uint8_t* data = nullptr;
    int64_t got = 0;    // bytes that arrived
    int64_t whole = 0;  // bytes of the 16 MiB pieces that arrived whole
    int64_t capacity = 0;
    ~Block() { std::free(data); }
    uint8_t* Release() {
        uint8_t* p = data;
        data = nullptr;
        return p;
    }
    bool Reserve(int64_t n) {
        if (n <= capacity) return true;
        void* grown = std::realloc(data, size_t(n));
        // A failed realloc leaves the old buffer valid, so data and capacity stay as they were.
        if (!grown) return false;
        data = static_cast<uint8_t*>(grown);
        capacity = n;
        return true;
    }
};

// What an allocation costs beyond its bytes: the allocator's header.
constexpr int64_t kAllocOverhead = 16;

// Grows the block to n bytes, charged to the reader's budget first.
BlockResult Grow(QVSReader& reader, Block& block, int64_t n) {
    if (n <= block.capacity) return BlockResult::kOk;
    // Only the growth is charged, with the header added once. A block going from nothing to 100
    // bytes charges 116, and going on to 200 charges 100 more.
    if (!reader.Charge(n - block.capacity + (block.capacity == 0 ? kAllocOverhead : 0)))
        return BlockResult::kOverBudget;
    return block.Reserve(n) ? BlockResult::kOk : BlockResult::kNoMemory;
}

// Fills the block piece by piece, allocating before each piece and staying within the total. A
// total of 0 succeeds with a null data pointer.
BlockResult ReadBlock(QVSReader& reader, int64_t total, Block& block) {
    while (block.got < total) {
        int64_t piece = std::min(scene::kChunkBytes, total - block.got);
        int64_t want = std::min(total, std::max(block.got + piece, 2 * block.capacity));
        if (BlockResult grown = Grow(reader, block, want); grown != BlockResult::kOk) return grown;
        int64_t start = block.got;
        while (block.got < start + piece) {
            // got advances with every read, even within a piece, while whole moves on only when
            // the piece is complete.
            int64_t r = reader.Read(block.data + block.got, start + piece - block.got);
            if (r <= 0) return BlockResult::kShort;
            block.got += r;
        }
        block.whole = block.got;
    }
    return BlockResult::kOk;
}

void ReportNoMemory(QVSReader& reader, const char* what, int64_t bytes) {
    StrBuf text;
    text.Format("%s: cannot allocate %lld bytes", what, static_cast<long long>(bytes));
    reader.ReportError(text.CStr());
}

// Lowers the depth on each way out of ReadTable, including the failures in the middle of the row
// loop.
struct NestingGuard {
    explicit NestingGuard(QVSReader& r) : reader(r) { ++reader.depth; }
    ~NestingGuard() { --reader.depth; }
    QVSReader& reader;
};

// Replaces the table's rows with those in the stream, recursing through each node's own reader. On
// failure the rows read so far stay in the table, which owns them.
bool ReadTable(NodeTab& table, QVSReader& reader, bool swapped) {
    int32_t n = 0;
    if (!reader.ReadExact(&n, 4)) {
        if (!swapped) reader.ReportError("NodeTab: failed to read item count");
        return false;
    }
    if (swapped) n = Swap32(n);
    // The old rows go only once the count has been read, so a stream that ends before it leaves
    // the table unchanged.
    for (int i = 0; i < table.rows; ++i) {
        delete table.row[i];
        table.row[i] = nullptr;
    }
    table.rows = 0;
    // Zero and negative counts both give an empty table, and that is a success.
    if (n < 1) return true;
    // Every row costs at least its pointer: a count the budget cannot hold is refused before
    // the rows are read.
    if (!reader.CanCharge(int64_t(n) * int64_t(sizeof(NodeHdr*)))) return false;
    // Each nested table is another level of recursion, so the limit bounds the stack. Empty tables
    // have already returned and do not count.
    if (reader.depth >= scene::kMaxNesting) {
        reader.ReportError("NodeTab: tables nested deeper than 512");
        return false;
    }
    NestingGuard guard(reader);
    StrBuf text;
    for (int i = 0; i < n; ++i) {
        int32_t kind = 0;
        if (!reader.ReadExact(&kind, 4)) {
            if (!swapped) {
                text.Format("NodeTab[i=%d/%d]: failed to read node type", i, n);
                reader.ReportError(text.CStr());
            }
            return false;
        }
        if (swapped) kind = Swap32(kind);
        // Rows grow as they are read: each costs at least its four bytes of stream.
        if (i + 1 > table.capacity) {
            // Pointers are charged with spare room: eight more up to 32 rows, half as many again
            // beyond. Row 1 counts a capacity of 9, and row 33 one of 49.
            const int64_t n = int64_t(i) + 1, grown = n <= 32 ? n + 8 : n + n / 2;
            if (!reader.Charge((grown - table.capacity) * int64_t(sizeof(NodeHdr*)))) return false;
        }
        table.GrowTo(i + 1);
        // This covers the node object alone; its payload is charged by the node's own reader. A
        // null row costs no more than its pointer.
        const int64_t cost = kind == DT_NOD   ? int64_t(sizeof(NodeTab))
                             : kind == DT_LIS ? int64_t(sizeof(ListHdr))
                                              : int64_t(sizeof(Datum));
        if (kind != DT_NUL && !reader.Charge(cost + kAllocOverhead)) return false;
        // A kind that is neither null, table nor list becomes a Datum carrying that number, so
        // unknown types are still read as plain bytes.
        NodeHdr* node = nullptr;
        if (kind == DT_NOD)
            node = new NodeTab();
        else if (kind == DT_LIS)
            node = new ListHdr();
        else if (kind != DT_NUL)
            node = new Datum(kind);
        // The node goes into the table before it is read, so a partly read node has an owner if
        // the read fails.
        table.row[i] = node;
        // In the unswapped case each enclosing table adds its own message on failure, so the log
        // shows the row at every level from the inside out.
        if (node && !(swapped ? node->ReadSwapped(reader) : node->Read(reader))) {
            if (!swapped) {
                text.Format("NodeTab[i=%d/%d]: failed to populate node (type %s)", i, n, DatumTypeName(kind));
                reader.ReportError(text.CStr());
            }
            return false;
        }
    }
    return true;
}

void SwapElements(int type, uint8_t* data, int64_t count, int32_t size) {
    for (int64_t i = 0; i < count; ++i) SwapDatum(type, data + i * size, size);
}

// Reads the header, the default element and then the data. The list keeps its old contents until
// the default has been read, widened and swapped.
bool ReadList(ListHdr& list, QVSReader& reader, bool swapped) {
    // The three header words at once: one read instead of three for every list.
    int32_t header[3];
    if (!reader.ReadExact(header, sizeof header)) return false;
    if (swapped)
        for (int32_t& word : header) word = Swap32(word);
    // The order of type, size and count must match ListHdr::Write.
    int32_t type = header[0], size = header[1], count = header[2];
    StrBuf text;
    // An element size of 0 is allowed only for an empty list, since the count is later derived by
    // dividing by the size.
    if (size < 0 || (size == 0 && count > 0) || count < 0) {
        text.Format("ListHdr[size=%d, type=%s]: bad element size %d or count", count, DatumTypeName(type), size);
        reader.ReportError(text.CStr());
        return false;
    }
    Block dflt;
    BlockResult result = ReadBlock(reader, size, dflt);
    if (result == BlockResult::kNoMemory) ReportNoMemory(reader, "ListHdr", size);
    if (result != BlockResult::kOk) return false;
    // Lists of 16-byte vectors hold 2-D points; never swap them as three 8-byte words.
    if (size == 16 && type == DT_VEC) type = DT_PNT;
    // UpgradeDatumSize changes current to the new size, while size keeps the size in the stream.
    // Comparing the two below picks the bulk or the widening path.
    int32_t current = size;
    const int32_t upgraded = UpgradedLength(type, size);
    // The products are taken in 64 bits, as a large count times the element size can pass the
    // range of an int.
    const int64_t total = int64_t(count) * size, widened = int64_t(count) * upgraded;
    // The default element counts as well. For 1000 field-of-view keys of 12 bytes, 12012 bytes of
    // stream widen to 16016.
    if (!reader.ChargeWidening(int64_t(size) + total, int64_t(upgraded) + widened)) {
        text.Format("ListHdr[size=%d, type=%s]: widening %d-byte elements to %d bytes needs %lld bytes", count,
                    DatumTypeName(type), size, upgraded, static_cast<long long>(widened));
        reader.ReportError(text.CStr());
        return false;
    }
    // The block's declared bytes alone may pass what the tree may cost.
    if (!reader.CanCharge(widened + upgraded)) return false;
    // ReadBlock has already charged the stream size, so just the difference is added. A negative
    // difference charges nothing.
    if (!reader.Charge(int64_t(upgraded) - size)) return false;
    // Ownership moves to UpgradeDatumSize, which frees the bytes before it throws, so the handler
    // below has nothing to release.
    uint8_t* dfltBytes = dflt.Release();
    try {
        dfltBytes = UpgradeDatumSize(type, dfltBytes, current);
    } catch (const std::bad_alloc&) {
        ReportNoMemory(reader, "ListHdr", 168);
        return false;
    }
    // Swapping comes after widening, because the layouts describe the current shape. In a 164-byte
    // estimate the doubles would not yet be at offset 8.
    if (swapped) SwapDatum(type, dfltBytes, current);

    // From here on the new contents replace the old. Count and capacity are zeroed, so the list is
    // valid and empty if reading stops at once.
    std::free(list.dflt);
    std::free(list.data);
    list.dflt = dfltBytes;
    list.data = nullptr;
    list.elemType = type;
    list.elemSize = current;
    list.count = 0;
    list.capacity = 0;

    if (current == size) {
        Block block;
        result = ReadBlock(reader, total, block);
        // Only whole elements are kept, so the list stays sound after a short read.
        list.count = size > 0 ? int32_t(block.got / size) : count;
        list.capacity = size > 0 ? int32_t(std::min<int64_t>(block.capacity / size, INT32_MAX)) : count;
        // The list takes the buffer before the result is checked, so elements that did arrive are
        // kept on failure.
        list.data = block.Release();
        if (result == BlockResult::kNoMemory) {
            ReportNoMemory(reader, "ListHdr", total);
            return false;
        }
        if (result == BlockResult::kOverBudget) return false;
        if (result == BlockResult::kShort) {
            if (!swapped) {
                text.Format("ListHdr[size=%d, type=%s]: expected %lld bytes; read %lld", count, DatumTypeName(type),
                            static_cast<long long>(total), static_cast<long long>(block.whole));
                reader.ReportError(text.CStr());
            }
            return false;
        }
        if (swapped) SwapElements(type, list.data, list.count, size);
        return true;
    }

    // An old element size: element by element, each widened in place on its way in.
    Block block;
    // Hands the buffer to the list on each way out of the loop and passes the result through, so
    // finished elements survive a failure.
    auto keep = [&](bool ok) {
        list.data = block.Release();
        return ok;
    };
    for (int32_t i = 0; i < count; ++i) {
        const int64_t end = (int64_t(i) + 1) * current;
        if (end > block.capacity) {
            // Capacity doubles but stops at the full widened size, which keeps the number of
            // reallocations low.
            result = Grow(reader, block, std::min(widened, std::max(end, 2 * block.capacity)));
            if (result == BlockResult::kNoMemory) ReportNoMemory(reader, "ListHdr", end);
            if (result != BlockResult::kOk) return keep(false);
        }
        // The address is taken after Grow, which may have moved the buffer.
        uint8_t* element = block.data + int64_t(i) * current;
        // Only a motion estimate of an odd size shrinks, and it becomes zeros.
        bool ok = size <= current ? reader.ReadExact(element, size) : Skip(reader, size);
        if (!ok) return keep(false);
        // Widening only moves or clears bytes, so it works in either byte order and can come
        // before the swap.
        WidenInPlace(type, element, size);
        if (swapped) SwapDatum(type, element, current);
        // The count rises only after the element is complete, so a half-read element is not part
        // of the list.
        list.count = i + 1;
        list.capacity = int32_t(std::min<int64_t>(block.capacity / current, INT32_MAX));
    }
    return keep(true);
}

// Reads, widens and swaps into a separate block and replaces the old payload last, so a failed
// read leaves the datum unchanged.
bool ReadDatum(Datum& datum, QVSReader& reader, bool swapped) {
    int32_t length = 0;
    if (!reader.ReadExact(&length, 4)) {
        if (!swapped) reader.ReportError("Datum: failed to read length");
        return false;
    }
    if (swapped) length = Swap32(length);
    if (length < 0) {
        StrBuf text;
        text.Format("Datum[type=%s]: negative length %d", DatumTypeName(datum.type), length);
        reader.ReportError(text.CStr());
        return false;
    }
    const int32_t upgraded = UpgradedLength(datum.type, length);
    if (!reader.ChargeWidening(length, upgraded)) {
        StrBuf text;
        text.Format("Datum[type=%s]: widening %d bytes to %d bytes passes what the file may widen to",
                    DatumTypeName(datum.type), length, upgraded);
        reader.ReportError(text.CStr());
        return false;
    }
    // The larger size is tested because a motion estimate of odd length can shrink: 200 bytes must
    // fit while being read, though 168 are kept.
    if (!reader.CanCharge(std::max(length, upgraded))) return false;
    Block block;
    BlockResult result = ReadBlock(reader, length, block);
    if (result == BlockResult::kNoMemory) ReportNoMemory(reader, "Datum", length);
    if (result != BlockResult::kOk) return false;
    if (!reader.Charge(int64_t(upgraded) - length)) return false;
    uint8_t* bytes = block.Release();
    try {
        // length is updated here, so the swap and the stored size below use the widened length.
        bytes = UpgradeDatumSize(datum.type, bytes, length);
    } catch (const std::bad_alloc&) {
        ReportNoMemory(reader, "Datum", 168);
        return false;
    }
    if (swapped) SwapDatum(datum.type, bytes, length);
    std::free(datum.data);
    datum.data = bytes;
    datum.size = length;
    return true;
}

// The value goes out in the machine's own byte order, without swapping.
bool WriteInt(QVSWriter& writer, int32_t v) { return scene::WriteChunked(writer, &v, 4) == 4; }

bool WriteBytes(QVSWriter& writer, const uint8_t* p, int64_t n) {
    if (n <= 0) return true;
    if (p) return scene::WriteChunked(writer, p, n) == n;
    // A list without a default element still writes its element size of bytes.
    static const uint8_t zeros[256] = {};
    // The zeros are written in pieces of up to 256 bytes, so 600 bytes take writes of 256, 256 and
    // 88.
    for (int64_t done = 0; done < n;) {
        int64_t piece = std::min<int64_t>(sizeof zeros, n - done);
        if (writer.Write(zeros, piece) != piece) return false;
        done += piece;
    }
    return true;
}

// Field readers of a payload; the caller has checked the length.
int32_t I32(const uint8_t* p, int at) {
    int32_t v;
    // memcpy avoids a misaligned read through a cast pointer, and the same holds for the two
    // readers below.
    std::memcpy(&v, p + at, 4);
    return v;
}
double F32(const uint8_t* p, int at) {
    float v;
    std::memcpy(&v, p + at, 4);
    return double(v);
}
double F64(const uint8_t* p, int at) {
    double v;
    std::memcpy(&v, p + at, 8);
    return v;
}

// The bytes each dump line reads; a shorter payload gets the generic line instead.
int DumpNeeds(int type) {
    // The named types list the bytes their line really reads; the others use the type's fixed
    // size. A type without one gives 0, so any length passes.
    switch (type) {
    case DT_INT:
    case DT_ENAKEY:
    case DT_FLT: return 4;
    case DT_DBL:
    case DT_RUID: return 8;
    case DT_CHAR: return 1;
    default: {
        int size = DatumTypeSize(type);
        return size > 0 ? size : 0;
    }
    }
}

// Each row is three doubles, 24 bytes, so the four rows start at 0, 24, 48 and 72 and the payload
// must hold 96 bytes.
void DumpXformRows(FILE* file, int indent, const uint8_t* p) {
    for (int r = 0; r < 4; ++r)
        std::fprintf(file, "%*s%lf %lf %lf\n", indent, "", F64(p, 24 * r), F64(p, 24 * r + 8), F64(p, 24 * r + 16));
}

void DumpWords(FILE* file, const char* title, const uint8_t* p, int32_t size) {
    std::fputs(title, file);
    // Stops at the last whole word; one to three trailing bytes are not printed.
    for (int32_t i = 0; i + 4 <= size; i += 4) std::fprintf(file, " %d", I32(p, i));
    std::fputs("\n", file);
}

// One datum line after the prefix.
void DumpPayload(FILE* file, const char* prefix, int type, const uint8_t* p, int32_t size) {
    std::fputs(prefix, file);
    bool known = type >= DT_NUL && type <= DT_HEXKEY && type != DT_LAY && type != DT_BLIP && type != DT_MOTEST &&
                 type != DT_AREALMAP;
    // This test is what allows the fixed offsets in the cases below. A short payload, or a null
    // one with a length, gets the generic line.
    if (!known || size < DumpNeeds(type) || (size > 0 && !p)) {
        std::fprintf(file, "datum type %d len %d\n", type, size);
        return;
    }
    int indent = int(std::strlen(prefix));
    switch (type) {
    case DT_NUL: std::fputs("null (ERROR)\n", file); break;
    case DT_NOD: std::fputs("node (ERROR)\n", file); break;
    case DT_LIS: std::fputs("list (ERROR)\n", file); break;
    case DT_INT: std::fprintf(file, "int %d\n", I32(p, 0)); break;
    case DT_DBL: std::fprintf(file, "double %lg\n", F64(p, 0)); break;
    case DT_STR: {
        // A stored text need not carry its terminating zero.
        int n = 0;
        while (n < size && p[n]) ++n;
        std::fprintf(file, "string %.*s\n", n, reinterpret_cast<const char*>(p));
        break;
    }
    case DT_VEC: std::fprintf(file, "vector %lg,%lg,%lg\n", F64(p, 0), F64(p, 8), F64(p, 16)); break;
    case DT_XFM:
        std::fputs("xform\n", file);
        DumpXformRows(file, indent, p);
        break;
    case DT_SN_KEY: std::fprintf(file, "sns key %g,%g @ F%d\n", F32(p, 4), F32(p, 8), I32(p, 0)); break;
    case DT_SN_HIST:
        std::fprintf(file, "sns hist %d %g,%g fom %g\n", I32(p, 0), F32(p, 4), F32(p, 8), F32(p, 12));
        break;
    case DT_XFKEY:
        std::fprintf(file, "xform %d keytypes %d\n", I32(p, 96), I32(p, 100));
        DumpXformRows(file, indent, p);
        break;
    case DT_FOVKEY: std::fprintf(file, "fov key %g valid %d keyt %d\n", F64(p, 0), I32(p, 8), I32(p, 12)); break;
    case DT_FACE: std::fprintf(file, "Face v %d %d %d flg %d\n", I32(p, 4), I32(p, 8), I32(p, 12), I32(p, 0)); break;
    case DT_PNT: std::fprintf(file, "point %lg,%lg\n", F64(p, 0), F64(p, 8)); break;
    case DT_ROTO_KEY: std::fprintf(file, "Rotokey %lf,%lf is_key %d\n", F32(p, 4), F32(p, 8), I32(p, 0)); break;
    case DT_ENAKEY: {
        // The top bit is the enable flag and the low 31 bits are the frame: 0x80000005 prints
        // frame 5, enable 1.
        uint32_t w = uint32_t(I32(p, 0));
        std::fprintf(file, "Enable key frm %d, enable %d\n", int(w & 0x7fffffffu), (w >> 31) ? 1 : 0);
        break;
    }
    case DT_INDIV: std::fprintf(file, "flg %d vec %f,%f,%f\n", I32(p, 0), F32(p, 4), F32(p, 8), F32(p, 12)); break;
    case DT_LEVKEY:
        std::fprintf(file, "frm %d lo %g mid %g hi %g\n", I32(p, 0), F64(p, 8), F64(p, 16), F64(p, 24));
        break;
    case DT_ROIKEY:
        std::fprintf(file, "frm %d mn %g,%g mx %g,%g\n", I32(p, 0), F64(p, 8), F64(p, 16), F64(p, 24), F64(p, 32));
        break;
    case DT_CHAR: std::fprintf(file, "char %d\n", int(p[0])); break;
    case DT_GENKEY:
        std::fprintf(file, "gen key %g,%g,%g @ F%d (ty %d)\n", F64(p, 0), F64(p, 8), F64(p, 16), I32(p, 24),
                     I32(p, 28));
        break;
    case DT_KEYSEL: DumpWords(file, "keyselect data:", p, size); break;
    case DT_INTARR: DumpWords(file, "int-array data:", p, size); break;
    case DT_TEXTURE: std::fprintf(file, "Texture array len %d\n", size); break;
    case DT_ALPHAS: std::fprintf(file, "Texture alpha array len %d\n", size); break;
    case DT_MTLINK: std::fprintf(file, "VertexTrackerLink sh=%d v=%d tk=%d\n", I32(p, 0), I32(p, 4), I32(p, 8)); break;
    case DT_STROKEHDR:
        std::fprintf(file, "StrokeHeader dens=%lg sz=%lg sharp=%lg start=%d cnt=%d keyt=%d\n", F32(p, 0), F32(p, 4),
                     F32(p, 8), I32(p, 12), I32(p, 16), I32(p, 20));
        break;
    case DT_TRILINK:
        std::fprintf(file, "TripleLink sh=%d tk=%d v=%d/%d/%d abc %lf/%lf/%lf\n", I32(p, 4), I32(p, 0), I32(p, 8),
                     I32(p, 12), I32(p, 16), F32(p, 20), F32(p, 24), F32(p, 28));
        break;
    case DT_RUID: {
        int64_t v;
        std::memcpy(&v, p, 8);
        std::fprintf(file, "long ID %lld\n", static_cast<long long>(v));
        break;
    }
    case DT_FVEC: std::fprintf(file, "vector %lg,%lg,%lg\n", F32(p, 0), F32(p, 4), F32(p, 8)); break;
    case DT_FLT: std::fprintf(file, "float %lg\n", F32(p, 0)); break;
    case DT_HEXKEY:
        std::fprintf(file, "xyz %lf %lf %lf ptr %lf %lf %lf val %d keytypes %d\n", F64(p, 0), F64(p, 8), F64(p, 16),
                     F64(p, 32), F64(p, 24), F64(p, 40), I32(p, 48), I32(p, 52));
        break;
    default: std::fprintf(file, "datum type %d len %d\n", type, size); break;
    }
}

// Nested dumps extend the prefix, so row 2 of a table in row 0 is marked 0, tab, 2, tab. Taking
// the array by reference lets sizeof give 1024, and longer prefixes are cut.
void RowPrefix(char (&buf)[1024], const char* prefix, int i) { std::snprintf(buf, sizeof buf, "%s%d\t", prefix, i); }

}  // namespace

// Takes over the payload and returns the pointer to use from then on, which may differ. The old
// pointer must not be used afterwards, even when this throws, because the bytes are freed first.
uint8_t* UpgradeDatumSize(int type, uint8_t* payload, int32_t& length) {
    const int32_t to = UpgradedLength(type, length);
    if (to == length) return payload;
    // Memory has to grow before the bytes are widened in place. When the size shrinks, the block
    // keeps its old allocation and only length changes.
    if (to > length) {
        void* grown = std::realloc(payload, size_t(to));
        if (!grown) {
            std::free(payload);
            throw std::bad_alloc();
        }
        payload = static_cast<uint8_t*>(grown);
    }
    WidenInPlace(type, payload, length);
    length = to;
    return payload;
}

uint8_t* SwapDatum(int type, uint8_t* payload, int32_t length) {
    if (!payload || length <= 0) return payload;
    if (type == DT_KEYSEL || type == DT_INTARR || type == DT_ALPHAS) {
        // Every whole word is reversed: a payload of 10 bytes has two words swapped and its last
        // two bytes left alone.
        for (int32_t i = 0; i + 4 <= length; i += 4) SwapWord(payload + i, 4);
        return payload;
    }
    SwapLayout layout;
    if (!LayoutOf(type, layout)) return payload;
    for (int s = 0; s < layout.n; ++s) {
        const Span& span = layout.spans[s];
        for (int j = 0; j < span.count; ++j) {
            int at = span.offset + j * span.width;
            // A payload shorter than its type's layout is swapped up to the last word that fits,
            // so the swap stays within length.
            if (at + span.width > length) return payload;
            SwapWord(payload + at, span.width);
        }
    }
    return payload;
}

// A null root writes an empty file and counts as success.
bool DumpSceneText(const NodeHdr* root, const char* path) {
    FILE* file = std::fopen(path, "w");
    if (!file) return false;
    bool ok = !root || root->Dump(file, "");
    ok = !std::ferror(file) && ok;
    // Buffered output may fail only when it is flushed, so the result of fclose decides too. It
    // stands first in the expression, so the file is closed even after an error.
    return std::fclose(file) == 0 && ok;
}

// ---- NodeTab

bool NodeTab::Read(scene::QVSReader& reader) { return ReadTable(*this, reader, false); }
bool NodeTab::ReadSwapped(scene::QVSReader& reader) { return ReadTable(*this, reader, true); }

// Writes the row count, then for each row its kind followed by its record, which is the layout
// ReadTable expects. A null row is its kind alone.
bool NodeTab::Write(scene::QVSWriter& writer) const {
    if (!WriteInt(writer, rows)) return false;
    for (int i = 0; i < rows; ++i) {
        if (!WriteInt(writer, row[i] ? row[i]->Kind() : DT_NUL)) return false;
        if (row[i] && !row[i]->Write(writer)) return false;
    }
    return true;
}

bool NodeTab::Dump(FILE* file, const char* prefix) const {
    CLocaleScope numbers;
    std::fprintf(file, "%sNODE TABLE:\n", prefix);
    char rowPrefix[1024];
    for (int i = 0; i < rows; ++i) {
        RowPrefix(rowPrefix, prefix, i);
        if (!row[i])
            std::fprintf(file, "%s null node ptr\n", rowPrefix);
        else if (!row[i]->Dump(file, rowPrefix))
            return false;
    }
    return true;
}

// ---- ListHdr

bool ListHdr::Read(scene::QVSReader& reader) { return ReadList(*this, reader, false); }
bool ListHdr::ReadSwapped(scene::QVSReader& reader) { return ReadList(*this, reader, true); }

bool ListHdr::Write(scene::QVSWriter& writer) const {
    // Negative values are written as 0, since ReadList refuses them.
    int32_t size = std::max(elemSize, 0);
    int32_t n = std::max(count, 0);
    // The chain stops at the first failed write. A missing default or data block is written as
    // zeros of the declared length, so the stream stays in step with the header.
    return WriteInt(writer, elemType) && WriteInt(writer, size) && WriteInt(writer, n) &&
           WriteBytes(writer, dflt, size) && WriteBytes(writer, data, int64_t(n) * size);
}

bool ListHdr::Dump(FILE* file, const char* prefix) const {
    CLocaleScope numbers;
    std::fprintf(file, "%sLIST(ty=%d, len=%d, cnt=%d),\n", prefix, elemType, elemSize, count);
    char rowPrefix[1024];
    // A list without data or with no element size prints just its heading.
    for (int i = 0; i < count && elemSize > 0 && data; ++i) {
        RowPrefix(rowPrefix, prefix, i);
        DumpPayload(file, rowPrefix, elemType, ElemAddress(i), elemSize);
    }
    return true;
}

// ---- Datum

bool Datum::Read(scene::QVSReader& reader) { return ReadDatum(*this, reader, false); }
bool Datum::ReadSwapped(scene::QVSReader& reader) { return ReadDatum(*this, reader, true); }

// The type is not part of this record: the enclosing table writes it in front, and ReadTable
// passes it to the constructor.
bool Datum::Write(scene::QVSWriter& writer) const {
    int32_t n = std::max(size, 0);
    return WriteInt(writer, n) && WriteBytes(writer, data, n);
}

bool Datum::Dump(FILE* file, const char* prefix) const {
    CLocaleScope numbers;
    DumpPayload(file, prefix, type, data, size);
    return true;
}
