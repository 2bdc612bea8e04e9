/*
 * Sorts points into small image cells and finds those nearest to a position by walking square
 * rings of cells outward from the position's own cell. Query keeps its filters, distance bound and
 * result list in members that the visiting methods read and update, so one grid can run just one
 * query at a time. Cells hold indices into the element array, not pointers, so the array may move
 * when it grows. HandOver passes the buffers to a cache, from which the next constructor can take
 * them, clearing only the cells that were used.
 */
#include "tracking/blipgrid.h"

#include <algorithm>
#include <cmath>
#include <vector>

bool BlipKindsCompatible(int a, int b) {
    if (a == b) return true;
    if (!(a & kBlipCornerBit) || !(b & kBlipCornerBit)) return false;
    // The corner bit needs no masking: shifted down by 5 it is 0x100, a multiple of 32, and drops
    // out. Adding 1 maps differences of -1, 0 and 1 to 0, 1 and 2, across the wrap too: fields 31
    // and 0 give 32 & 31 = 0.
    return (((a >> 5) - (b >> 5) + 1) & 31) <= 2 && ((a - b + 1) & 31) <= 2;
}

namespace {

// The cell index along one axis, or -1 outside the grid (non-finite values included).
int CellOf(double v, int cells) {
    const double c = cells * (v + 1.0) / 2.0;
    // The cast truncates toward zero, so values less than one cell below the edge land in cell 0:
    // with 100 cells, v = -1.01 gives c = -0.5 and cell 0, while v = 1.0 gives c = 100 and -1.
    if (!(c > -1.0 && c < cells)) return -1;
    return static_cast<int>(c);
}

void AddToCell(BlipGridCell& cell, int index) {
    cell.inl[cell.count & 3] = index;
    ++cell.count;
    // The fourth entry sends the full inline block to the heap; a fifth index then sits in inl[0],
    // with count 5 and copied 4.
    if ((cell.count & 3) == 0) {
        if (cell.heapCapacity < cell.count) {
            auto grown = std::make_unique<int[]>(cell.count);
            std::copy(cell.heap.get(), cell.heap.get() + cell.copied, grown.get());
            cell.heap = std::move(grown);
            cell.heapCapacity = cell.count;
        }
        std::copy(cell.inl, cell.inl + 4, cell.heap.get() + cell.copied);
        cell.copied = cell.count;
    }
}

}  // namespace

BlipGrid::BlipGrid(int presetCount, int width, int height, double aspect, BlipGridCache* cache)
    : aspect_(aspect), invAspect_(1.0 / aspect) {
    const int step = width < 1000 ? 8 : 12;
    columns_ = std::max(width, 0) / step;
    rows_ = std::max(height, 0) / step;
    invColumns_ = columns_ > 0 ? 1.0 / columns_ : 0.0;
    invRows_ = rows_ > 0 ? 1.0 / rows_ : 0.0;
    count_ = std::max(presetCount, 0);
    const int cellCount = columns_ * rows_;
    // An equal total is enough, as cells do not know their column or row. Reused cells keep their
    // heap blocks, which AddToCell fills again.
    if (cache && cache->cells && cache->occupied && cache->cellCount == cellCount) {
        cells_ = std::move(cache->cells);
        occupied_ = std::move(cache->occupied);
        cache->cellCount = 0;
        // Only cells that held an element have a count to clear.
        for (int i = 0; i < cellCount; ++i)
            if (occupied_[i]) cells_[i].count = cells_[i].copied = 0;
        std::fill(occupied_.get(), occupied_.get() + cellCount, uint8_t{0});
    } else {
        cells_ = std::make_unique<BlipGridCell[]>(cellCount);
        occupied_ = std::make_unique<uint8_t[]>(cellCount);
    }
    if (cache && cache->elements && cache->capacity >= count_) {
        elements_ = std::move(cache->elements);
        capacity_ = cache->capacity;
        cache->capacity = 0;
    } else {
        capacity_ = count_;
        elements_ = std::make_unique<BlipGridElement[]>(capacity_);
    }
}

void BlipGrid::Grow() {
    // Grows by three eighths but by at least 256: 1000 slots become 1375, 100 become 356.
    const int grown = count_ + static_cast<int>(std::max<int64_t>(int64_t{count_} * 3 / 8, 256));
    auto fresh = std::make_unique<BlipGridElement[]>(grown);
    std::copy(elements_.get(), elements_.get() + std::min(count_, capacity_), fresh.get());
    elements_ = std::move(fresh);
    capacity_ = grown;
}

void BlipGrid::Append(int kind, int object, float x, float y) {
    // Preset slots are used up first, then each call extends count_. The index is thus the order
    // of the calls, also for elements outside the grid, which Query cannot find.
    if (cursor_ >= count_) {
        if (count_ >= capacity_) Grow();
        ++count_;
    }
    const int index = cursor_++;
    // The unsigned shift keeps a negative object well defined, and Object() brings -1 back through
    // the sign of packed. Only the low 16 bits of object and kind survive.
    elements_[index] = {x, y, static_cast<int32_t>((static_cast<uint32_t>(object) << 16) | (kind & 0xFFFF))};
    const int c = CellOf(x, columns_), r = CellOf(y, rows_);
    if (c >= 0 && r >= 0) {
        AddToCell(cells_[r * columns_ + c], index);
        occupied_[r * columns_ + c] = 1;
    }
}

// The squared distance beyond which nothing can enter the result list: the radius until k elements
// are found, then the worst of them.
double BlipGrid::Bound() const { return found_ == k_ ? dist2_[k_ - 1] : radius2_; }

void BlipGrid::VisitCell(int64_t index) {
    const BlipGridCell& cell = cells_[index];
    // The heap part first, then the inline rest: element order.
    const int* part = cell.heap.get();
    int partCount = cell.copied;
    for (int round = 0; round < 2; ++round, part = cell.inl, partCount = cell.count - cell.copied)
        for (int j = 0; j < partCount; ++j) {
            const int element = part[j];
            const BlipGridElement& e = elements_[element];
            if (e.Object() != objectFilter_ || (!anyKind_ && !BlipKindsCompatible(kindFilter_, e.Kind()))) continue;
            const double dx = e.x - px_, dy = (e.y - py_) * invAspect_;
            const double d2 = dx * dx + dy * dy;
            // Past the bound, or no nearer than a full list's largest (equals keep the earlier).
            if (found_ == k_ ? d2 >= dist2_[k_ - 1] : d2 > radius2_) continue;
            // Insertion into the sorted list; a full list loses its last entry. With k = 2 and
            // squares {1, 4}, a new 2 overwrites the 4.
            int at = found_ < k_ ? found_ : k_ - 1;
            for (; at > 0 && dist2_[at - 1] > d2; --at) {
                dist2_[at] = dist2_[at - 1];
                indices_[at] = indices_[at - 1];
            }
            dist2_[at] = d2;
            indices_[at] = element;
            if (found_ < k_) ++found_;
        }
}

void BlipGrid::VisitRow(int64_t row, int64_t from, int64_t to) {
    const int64_t base = row * columns_, step = from <= to ? 1 : -1;
    for (int64_t x = from; x != to + step; x += step)
        if (occupied_[base + x]) VisitCell(base + x);
}

void BlipGrid::VisitColumn(int64_t column, int64_t from, int64_t to) {
    const int64_t step = from <= to ? 1 : -1;
    for (int64_t y = from; y != to + step; y += step)
        if (occupied_[y * columns_ + column]) VisitCell(y * columns_ + column);
}

int BlipGrid::Query(double radius, int kind, int object, double px, double py, int* indices, float* distances, int k) {
    anyKind_ = kind == -1;
    kindFilter_ = kind;
    objectFilter_ = object;
    radius_ = radius;
    radius2_ = radius * radius;
    k_ = k;
    found_ = 0;
    px_ = px;
    py_ = py;
    // A NaN radius fails the comparison as well. The caller's arrays stay untouched on this
    // return.
    if (k <= 0 || columns_ <= 0 || rows_ <= 0 || !std::isfinite(px) || !std::isfinite(py) || !(radius >= 0.0)) return 0;
    if (k <= kInlineResults) {
        dist2_ = inlineDist2_;
    } else {
        if (wideDist2_.size() < size_t(k)) wideDist2_.resize(size_t(k));
        dist2_ = wideDist2_.data();
    }
    indices_ = indices;

    const double fc = (px + 1.0) / 2.0 * columns_, fr = (py + 1.0) / 2.0 * rows_;
    const double cf = std::floor(fc), rf = std::floor(fr);
    // Far points keep their ring geometry in 64 bits; the truncation matches the cell entry.
    const int64_t c = static_cast<int64_t>(std::clamp(std::trunc(fc), -4e15, 4e15));
    const int64_t r = static_cast<int64_t>(std::clamp(std::trunc(fr), -4e15, 4e15));
    if (c >= 0 && r >= 0 && c < columns_ && r < rows_ && occupied_[r * columns_ + c]) VisitCell(r * columns_ + c);
    const double ffc = fc - cf, ffr = fr - rf;
    // A lower bound on the distance to ring 1. The image spans 2 units, so invColumns_ is half a
    // cell's width and the bound is cautious.
    double l = std::min(std::min(ffc, 1.0 - ffc) * invColumns_, std::min(ffr, 1.0 - ffr) * invRows_ * invAspect_);
    double step = std::min(invColumns_, invRows_ * invAspect_);
    if (c >= 0 && r >= 0 && c < columns_ && r < rows_) {
        // From a cell of the grid the walk stops at the rings' true distance, cells being 2 /
        // columns by 2 / rows wide: the same elements in fewer rings. A millionth of a cell
        // covers the rounding of the cell indices.
        const double cw = 2 * invColumns_, ch = 2 * invRows_ * invAspect_;
        // With 160 by 90 cells and aspect 16/9 both sides are 0.0125. From the middle of a cell,
        // ring 1 begins at about 0.00625 and ring 2 at 0.01875, so a radius of 0.01 ends the walk
        // before ring 2.
        step = std::min(cw, ch);
        l = std::min(std::min(ffc, 1.0 - ffc) * cw, std::min(ffr, 1.0 - ffr) * ch) - 1e-6 * step;
    }
    // Rings that hold no cell of the grid are passed over, l advancing as if visited.
    const int64_t gapC = c < 0 ? -c : (c >= columns_ ? c - (columns_ - 1) : 0);
    const int64_t gapR = r < 0 ? -r : (r >= rows_ ? r - (rows_ - 1) : 0);
    const int64_t first = std::max<int64_t>(std::max(gapC, gapR), 1);
    const int64_t last = std::max(std::max(c, columns_ - 1 - c), std::max(r, rows_ - 1 - r));
    l += (first - 1) * step;
    for (int64_t h = first; h <= last; ++h) {
        // The rounding allowance can make l negative, and its square would then be a false bound.
        if (l > 0 && Bound() < l * l) break;
        const int64_t c0 = std::max<int64_t>(c - h, 0), c1 = std::min<int64_t>(c + h, columns_ - 1);
        // The side columns leave out the corner rows, which the top and bottom edges cover;
        // otherwise an element could be listed twice.
        const int64_t r0 = std::max<int64_t>(r - h + 1, 0), r1 = std::min<int64_t>(r + h - 1, rows_ - 1);
        // Top edge left to right, right edge down, bottom edge right to left, left edge up.
        if (c0 <= c1 && r - h >= 0 && r - h < rows_) VisitRow(r - h, c0, c1);
        if (r0 <= r1 && c + h >= 0 && c + h < columns_) VisitColumn(c + h, r0, r1);
        if (c0 <= c1 && r + h >= 0 && r + h < rows_) VisitRow(r + h, c1, c0);
        if (r0 <= r1 && c - h >= 0 && c - h < columns_) VisitColumn(c - h, r1, r0);
        l += step;
    }
    for (int i = 0; i < found_; ++i) distances[i] = static_cast<float>(std::sqrt(dist2_[i]));
    indices_ = nullptr;
    dist2_ = nullptr;
    return found_;
}

void BlipGrid::HandOver(BlipGridCache& cache) {
    // Computed before the dimensions are zeroed. The counts in the cells stay as they are: the
    // next constructor clears them with the help of occupied.
    cache.cellCount = cells_ && occupied_ ? columns_ * rows_ : 0;
    cache.cells = std::move(cells_);
    cache.occupied = std::move(occupied_);
    cache.elements = std::move(elements_);
    cache.capacity = capacity_;
    capacity_ = count_ = cursor_ = 0;
    columns_ = rows_ = 0;
}

void BlipGrid::ReportMaxCellCount(std::atomic<int>& maximum) const {
    int most = 0;
    for (int i = 0; i < columns_ * rows_; ++i) most = std::max(most, cells_[i].count);
    int seen = maximum.load();
    // A failed exchange reloads seen, so the loop ends once this grid's value is stored or another
    // thread has stored one at least as large.
    while (seen < most && !maximum.compare_exchange_weak(seen, most)) {
    }
}
