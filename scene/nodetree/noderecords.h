#pragma once
// The byte streams the node records are read from and written to, and the payload rules of
// the datum types: the upgrade of payloads written by older versions and the byte swap of
// streams of the other byte order. The gzip implementations live with the scene file.

#include <cstdint>
#include <cstdio>

class NodeHdr;

namespace scene {

// The uncompressed byte source of the record readers.
class QVSReader {
public:
    virtual ~QVSReader() = default;
    // Up to n bytes into buffer; 0 at the end of the stream; other failures are thrown.
    virtual int64_t Read(void* buffer, int64_t n) = 0;
    // Position in the uncompressed stream; failures are thrown.
    virtual int64_t Tell() = 0;
    // Back to position 0; failures are thrown.
    virtual void Rewind() = 0;

    // Reads until n bytes have arrived; false as soon as a read gives 0.
    bool ReadExact(void* buffer, int64_t n);
    // Reads in pieces of at most 16 MiB, stopping at the first short piece; the bytes of the
    // whole pieces.
    int64_t ReadChunked(void* buffer, int64_t n);
    // Logs "[Position N]: message" at INFO ("unknown" when the position cannot be told).
    void ReportError(const char* message);

    // Nesting of tables and lists being read, so that a hostile file cannot exhaust the stack.
    int depth = 0;

    // Counts bytes the tree being read takes on; false, logged once, when they would pass
    // the budget, so that a file inflating past the memory the process may use is refused
    // rather than the process killed.
    bool Charge(int64_t bytes);
    // True when bytes more would stay within the budget; else refused as Charge refuses. For
    // a record whose declared size alone passes the budget, before any of it is read.
    bool CanCharge(int64_t bytes);
    // What the tree may cost; the scene file sets it from the machine's memory and the file's
    // size.
    int64_t memoryBudget = INT64_MAX;
    int64_t memoryCharged = 0;

    // Accounts payloads of older sizes widened from `from` stream bytes to `to` bytes; false
    // when the file's widenings together would pass kMaxWidening times their bytes in the
    // stream, beyond the one kWideningFloor of the file.
    bool ChargeWidening(int64_t from, int64_t to);
    int64_t widenedFrom = 0;
    int64_t widenedTo = 0;
};

// The byte sink of the record writers.
class QVSWriter {
public:
    virtual ~QVSWriter() = default;
    // Writes n bytes (n at most 16 MiB); the count accepted.
    virtual int64_t Write(const void* buffer, int64_t n) = 0;
};

// Pieces of at most 16 MiB through the writer, stopping at the first not accepted whole;
// the bytes of the whole pieces.
int64_t WriteChunked(QVSWriter& writer, const void* buffer, int64_t n);

constexpr int64_t kChunkBytes = 16777216;
// Deepest nesting of tables a scene file may hold.
constexpr int kMaxNesting = 512;
// The payloads of old sizes in a file may widen to at most this many times their bytes in the
// stream, or to this total for the whole file, whichever is more: genuine old sizes grow by a
// few bytes an element.
constexpr int64_t kMaxWidening = 4;
constexpr int64_t kWideningFloor = 16777216;

}  // namespace scene

// Widens a payload of an older size to today's (a malloc'd buffer, possibly reallocated; its
// length in and out). Throws std::bad_alloc when the widened payload cannot be allocated.
uint8_t* UpgradeDatumSize(int type, uint8_t* payload, int32_t& length);
// Reverses the byte order of the type's words in place; words not wholly inside the length
// are left alone.
uint8_t* SwapDatum(int type, uint8_t* payload, int32_t length);
// Writes the tree as text ("wt"); false when the file cannot be opened or the dump fails.
bool DumpSceneText(const NodeHdr* root, const char* path);
