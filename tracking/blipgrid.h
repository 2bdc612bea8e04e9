#pragma once
// The spatial index of automatic tracking: blips in normalised image coordinates on a uniform
// grid of small cells, searched ring by ring outward from the query point. Distances are
// sqrt(dx^2 + (dy / aspect)^2), isotropic in pixels.
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

// Corner kinds carry this bit and two 5-bit direction fields (bits 0-4 and 5-9).
inline constexpr int kBlipCornerBit = 0x2000;

// True when a = b, or when both are corners whose direction fields differ by at most 1
// modulo 32.
bool BlipKindsCompatible(int a, int b);

struct BlipGridElement {
    float x = 0.0f, y = 0.0f;
    int32_t packed = 0;  // (object << 16) | (kind & 0xFFFF)
    int Object() const { return packed >> 16; }
    int Kind() const { return packed & 0xFFFF; }
};
static_assert(sizeof(BlipGridElement) == 12);

// One cell's element indices: the first four of each block of four inline, full blocks on the
// heap, so that most cells never allocate.
struct BlipGridCell {
    int inl[4] = {0, 0, 0, 0};
    std::unique_ptr<int[]> heap;
    int count = 0, copied = 0, heapCapacity = 0;
    int At(int j) const { return j < copied ? heap[j] : inl[j - copied]; }
};

// The memory a grid hands over when it ends, taken by the next grid of a worker.
struct BlipGridCache {
    std::unique_ptr<BlipGridCell[]> cells;
    std::unique_ptr<uint8_t[]> occupied;  // per cell 1 when it holds an element
    int cellCount = 0;
    std::unique_ptr<BlipGridElement[]> elements;
    int capacity = 0;
};

class BlipGrid {
public:
    // Width and height in pixels set the cell counts; presetCount slots are filled in order by
    // Append. The cache's memory is taken when it holds cells for a grid of this size.
    BlipGrid(int presetCount, int width, int height, double aspect, BlipGridCache* cache);
    BlipGrid(const BlipGrid&) = delete;
    BlipGrid& operator=(const BlipGrid&) = delete;

    // Stores the element; it enters its cell only when it lies inside the grid.
    void Append(int kind, int object, float x, float y);
    // The up to k nearest elements within the radius whose kind is compatible with the filter
    // (-1 for any) and whose object equals the filter exactly: nearest first, ties in visit
    // order. Returns how many were found.
    int Query(double radius, int kind, int object, double px, double py, int* indices, float* distances, int k);
    // Moves the cells and the element buffer into the cache, leaving the grid empty.
    void HandOver(BlipGridCache& cache);
    // Raises the process-wide maximum to this grid's fullest cell.
    void ReportMaxCellCount(std::atomic<int>& maximum) const;

    int Columns() const { return columns_; }
    int Rows() const { return rows_; }
    int Count() const { return count_; }
    const BlipGridElement& Element(int i) const { return elements_[i]; }

private:
    static constexpr int kInlineResults = 8;

    void Grow();
    void VisitCell(int64_t index);
    // The cells from .. to (inclusive, either way) of one row or column inside the grid.
    void VisitRow(int64_t row, int64_t from, int64_t to);
    void VisitColumn(int64_t column, int64_t from, int64_t to);
    double Bound() const;

    std::unique_ptr<BlipGridElement[]> elements_;
    int count_ = 0, cursor_ = 0, capacity_ = 0;
    double aspect_ = 1.0, invAspect_ = 1.0, invColumns_ = 0.0, invRows_ = 0.0;
    int columns_ = 0, rows_ = 0;
    std::unique_ptr<BlipGridCell[]> cells_;
    // One byte a cell beside the cells, so that the ring walk passes empty cells without
    // touching their 40-byte records.
    std::unique_ptr<uint8_t[]> occupied_;
    double inlineDist2_[kInlineResults] = {};
    std::vector<double> wideDist2_;

    // Query state.
    int kindFilter_ = -1;
    bool anyKind_ = true;
    int objectFilter_ = -1;
    double px_ = 0.0, py_ = 0.0;
    int k_ = 0, found_ = 0;
    int* indices_ = nullptr;
    double* dist2_ = nullptr;
    double radius_ = 0.0, radius2_ = 0.0;
};
