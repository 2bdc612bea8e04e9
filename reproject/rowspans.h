#pragma once
// Facet scan conversion into per-row spans for texture extraction: spans packed into 64-bit
// items, cut at 64-column blocks, sorted and indexed per row, and the parallel steps (facets,
// bands of a tall facet's rows, rows, (row, block) pairs) that hand every covered cell to one
// task only.

#include "base/dynarray.h"
#include "base/spinlock.h"

#include <cstdint>
#include <memory>
#include <mutex>

class ParallelServer;

// Span item: bits 0-15 start column, bits 16-31 end column (exclusive), bits 32-63 facet.
inline uint64_t MakeSpanItem(int start, int end, int facet) {
    return uint64_t(uint32_t(start) & 0xffffu) | (uint64_t(uint32_t(end) & 0xffffu) << 16) |
           (uint64_t(uint32_t(facet)) << 32);
}
inline int SpanStart(uint64_t item) { return int(item & 0xffffu); }
inline int SpanEnd(uint64_t item) { return int((item >> 16) & 0xffffu); }
inline int SpanFacet(uint64_t item) { return int32_t(uint32_t(item >> 32)); }

// Start ascending, then end, then facet, so the order never depends on which worker added first.
int CompareSpans(uint64_t a, uint64_t b);

// Blocks for the short row lists of one raster, taken by any thread and freed all at once with
// the pool: such rows then cost neither a malloc per growth nor a free per row.
class MTGRowPool;

// A row's growable array: its memory is the row's own, or its raster's pool's.
template <typename T>
struct MTGRowArray {
    T* data = nullptr;
    int32_t count = 0;
    int32_t capacity = 0;

    T& operator[](int i) { return data[i]; }
    const T& operator[](int i) const { return data[i]; }
    T* begin() { return data; }
    T* end() { return data + count; }
    const T* begin() const { return data; }
    const T* end() const { return data + count; }
};

// One row's spans and the index of the first span of each occupied 64-column block.
class MTGRowSpans {
public:
    MTGRowSpans() = default;
    ~MTGRowSpans();
    MTGRowSpans(const MTGRowSpans&) = delete;
    MTGRowSpans& operator=(const MTGRowSpans&) = delete;

    MTGRowArray<uint64_t> items;
    MTGRowArray<int32_t> blockIndex;

    void Clear() { items.count = blockIndex.count = 0; }
    void Push(uint64_t item) {
        if (items.count == items.capacity) ReserveItems(items.count + 1);
        items.data[items.count++] = item;
    }
    // Cuts [start, end) at the multiples of 64 and pushes each piece.
    void AddSpan(int start, int end, int facet);
    void Index();

private:
    friend class MTGSpanRaster;
    // Grows by the arrays' usual steps until n fit, in one move.
    void ReserveItems(int64_t n);
    void ReserveBlocks(int64_t n);

    MTGRowPool* pool_ = nullptr;
};

// Grows the triangle by half a unit on every side (edges moved outwards, corners re-intersected).
void ExpandTriangle(float corners[3][2]);

// How a scan-converted row's [left, right] becomes columns.
enum class SpanRounding {
    Pixels,  // [nint(left), nint(right) + 1): pixel centres on integers
    Texels,  // [nint(ceil(left)), nint(floor(right)) + 1): integers are texel corners
};

// The row lists, their locks and the block pairs of one mesh context, reused pass after pass.
class MTGSpanRaster {
public:
    // What a pass does per facet (adds spans through AddSpan) and per covered cell's block.
    class Pass {
    public:
        virtual ~Pass() = default;
        // Called once per facet, on any worker.
        virtual void RasterFacet(int facet) = 0;
        virtual void RunBlock(int row, int block, int worker) = 0;
        // After a task's last RunBlock, on the same thread.
        virtual void EndBlocks() {}
    };

    MTGSpanRaster();
    ~MTGSpanRaster();
    MTGSpanRaster(const MTGSpanRaster&) = delete;
    MTGSpanRaster& operator=(const MTGSpanRaster&) = delete;

    // Sets the pass's row count and width and empties every row (memory kept). The seam flag
    // makes spans at least half the width wide cover the outside of the span (360-degree frames).
    void Begin(int rows, int width, bool seam);
    // Scan-converts the expanded triangle and adds its spans for `facet`; a triangle whose
    // corners are not finite adds nothing. Within Run's facet step on several workers a tall
    // triangle is only queued: Run converts it in bands of rows before indexing.
    void RasterTriangle(const float corners[3][2], int facet, SpanRounding rounding);
    // Clips to the rows and columns of the pass and adds under the row's lock.
    void AddSpan(int start, int end, int row, int facet);
    // Facets, index, pairs and blocks on the given server (null: the process-wide one).
    // Returns the number of (row, block) pairs run.
    int Run(int facets, Pass& pass, ParallelServer* server = nullptr);

    int Rows() const { return rows_; }
    const MTGRowSpans& Row(int row) const { return spans_[row]; }

private:
    struct alignas(64) Lock {
        SpinLock word{0};
    };
    // The expanded corners by height and the rows [first, last) of the pass they cover.
    struct Triangle {
        double xT, yT, xM, yM, xB, yB, D, G;
        int facet;
        SpanRounding rounding;
        int first, last;
    };
    class BandTask;
    // Adds the triangle's spans of rows [from, to).
    void ScanRows(const Triangle& t, int from, int to);

    std::unique_ptr<MTGRowPool> pool_;
    std::unique_ptr<MTGRowSpans[]> spans_;
    std::unique_ptr<Lock[]> locks_;
    int allocated_ = 0;
    int rows_ = 0;
    int width_ = 0;
    bool seam_ = false;
    // Set during a facet step on several workers: tall triangles wait in tall_ for their bands.
    bool deferTall_ = false;
    std::mutex tallLock_;
    DynArray<Triangle> tall_;
    DynArray<int32_t> tallBands_;  // first band item of each tall triangle, then the total
    // First (row, block) pair of each row, then the pair count: pair i is block i - rowPairs_[r]
    // of the row r with rowPairs_[r] <= i < rowPairs_[r + 1].
    DynArray<int32_t> rowPairs_;
};

// Calls fn(start, end, facet) for every item of block entry j of a row, in item order.
template <typename Fn>
void ForEachBlockSpan(const MTGRowSpans& row, int j, Fn&& fn) {
    int i = row.blockIndex[j];
    const int blockEnd = (SpanStart(row.items[i]) | 63) + 1;
    for (; i < row.items.count && SpanStart(row.items[i]) < blockEnd; ++i)
        fn(SpanStart(row.items[i]), SpanEnd(row.items[i]), SpanFacet(row.items[i]));
}

// Calls fn(x, facet) for every column of block entry j of a row, in item order.
template <typename Fn>
void ForEachBlockCell(const MTGRowSpans& row, int j, Fn&& fn) {
    int i = row.blockIndex[j];
    const int blockEnd = (SpanStart(row.items[i]) | 63) + 1;
    for (; i < row.items.count && SpanStart(row.items[i]) < blockEnd; ++i) {
        const uint64_t item = row.items[i];
        for (int x = SpanStart(item); x < SpanEnd(item); ++x) fn(x, SpanFacet(item));
    }
}
