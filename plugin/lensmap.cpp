#include "plugin/lensmap.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include <immintrin.h>
#include <sys/mman.h>
#include <unistd.h>

#include "base/saturatedint.h"
#include "lens/lenspoints.h"
#include "lens/lensrec.h"
#include "platform/cpufeatures.h"
#include "plugin/coefparams.h"
#include "plugin/lensdistortion.h"
#include "plugin/lensmapstaging.h"
#include "plugin/library/kerneltables.h"

void ClearLensCentre(LensParams& params, ModelValue model) {
    params.centreU = 0.0;
    params.centreV = 0.0;
    for (const CoefficientDescriptorEntry& e : CoefficientDescriptorList(model))
        if ((e.id == CoefId::HCTR || e.id == CoefId::VCTR) && e.target == CoefficientTarget::Coef && e.index >= 0 &&
            e.index < 23)
            params.coef[e.index] = 0.0;
}

namespace QuarvelinLib {

namespace {

// The memory of a position table, mapped whole from the system on 2 MiB boundaries with huge
// pages asked for: the first fill of a 4K table then takes a few dozen page faults, not
// sixteen thousand.
struct TableBlock {
    void* base = nullptr;
    std::size_t bytes = 0;  // as asked for
    std::size_t mapped = 0;
};

constexpr std::size_t kHugePage = std::size_t(2) << 20;
// madvise's prefault for writing (Linux 5.14), named here for older headers.
constexpr int kPopulateWrite = 23;

TableBlock MapTableBlock(std::size_t bytes) {
    const std::size_t length = (bytes + kHugePage - 1) / kHugePage * kHugePage;
    void* p = mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return {};
    const auto start = reinterpret_cast<uintptr_t>(p);
    const uintptr_t aligned = (start + kHugePage - 1) / kHugePage * kHugePage;
    if (aligned > start) munmap(p, aligned - start);
    if (const std::size_t tail = start + length + kHugePage - (aligned + length))
        munmap(reinterpret_cast<void*>(aligned + length), tail);
    madvise(reinterpret_cast<void*>(aligned), length, MADV_HUGEPAGE);  // a hint: without it, small pages
    return {reinterpret_cast<void*>(aligned), bytes, length};
}

void UnmapTableBlock(const TableBlock& b) {
    if (b.base) munmap(b.base, b.mapped);
}

// Tables of released maps, for the next map of the same size. They are kept only while some
// map lives: a lens change builds the new map before it releases the old one, and once every
// map has gone (the effects with them) the memory goes back to the system.
class SpareTables {
public:
    static SpareTables& Instance() {
        static SpareTables* spares = new SpareTables;  // never destroyed: maps may outlive statics
        return *spares;
    }

    TableBlock Take(std::size_t bytes) {
        std::lock_guard lock(mutex_);
        for (auto i = blocks_.begin(); i != blocks_.end(); ++i)
            if (i->bytes == bytes) {
                const TableBlock b = *i;
                blocks_.erase(i);
                return b;
            }
        return {};
    }

    // Keeps the newest blocks within the limits; the rest goes back to the system.
    void Give(const TableBlock& block) {
        if (!block.base) return;
        std::vector<TableBlock> dropped;
        {
            std::lock_guard lock(mutex_);
            blocks_.insert(blocks_.begin(), block);
            const int64_t limit = LensMap::PositionTableLimit();
            int64_t kept = 0;
            std::size_t n = 0;
            while (n < blocks_.size() && n < kMaxBlocks && kept + int64_t(blocks_[n].mapped) <= limit)
                kept += int64_t(blocks_[n++].mapped);
            dropped.assign(blocks_.begin() + std::ptrdiff_t(n), blocks_.end());
            blocks_.resize(n);
        }
        for (const TableBlock& b : dropped) UnmapTableBlock(b);
    }

    void MapBuilt() {
        std::lock_guard lock(mutex_);
        ++liveMaps_;
    }

    // A map's end: its table is kept, or with the last map every table goes.
    void MapReleased(const TableBlock& block) {
        Give(block);
        std::vector<TableBlock> dropped;
        {
            std::lock_guard lock(mutex_);
            if (--liveMaps_ == 0) dropped.swap(blocks_);
        }
        for (const TableBlock& b : dropped) UnmapTableBlock(b);
    }

private:
    static constexpr std::size_t kMaxBlocks = 2;
    std::mutex mutex_;
    std::vector<TableBlock> blocks_;
    int64_t liveMaps_ = 0;
};

}  // namespace

struct LensMap::Impl {
    LensSetting setting;
    LensSizeBlock sizes;
    WorkflowValue workflow = WorkflowValue::RemoveWF2;
    LensRec lens;
    double aspect = 1.0;
    double zoom = 1.0;
    double inverseZoom = 1.0;
    AxisTransform distortedToNorm;
    AxisTransform normToDistorted;
    AxisTransform undistortedToNorm;
    AxisTransform normToUndistorted;
    ValidWindowRect validWindow;
    bool mirrorRows = false;  // table rows take mirrored columns' results (TableRowOf)

    static constexpr int32_t kPairs = 256;
    struct MirrorPlan {
        std::vector<double> inputs;     // lens input x of every column
        std::vector<int32_t> own;       // per run, the right-block indices evaluated
        std::vector<int32_t> start;     // per run, its first entry in own; one more at the end
        std::vector<uint8_t> mirrored;  // per right column, by pair index: takes its mirror's result
    };

    // The position table over the output size: row r holds the x of its positions, then their
    // y. Allocated by the first band that needs it; each row is filled once, by the band that
    // claims it, and read by every later one.
    enum : int32_t { kTableNone, kTableAllocating, kTableReady, kTableUnavailable };
    enum : uint8_t { kRowEmpty, kRowFilling, kRowReady };
    int32_t tableWidth = 1, tableHeight = 1;
    mutable std::atomic<int32_t> tableState{kTableNone};
    mutable TableBlock tableBlock;
    mutable float* table = nullptr;
    mutable bool tableReused = false;
    mutable std::unique_ptr<float[]> tableColumns;
    mutable MirrorPlan mirrorPlan;  // empty: rows are evaluated whole
    mutable std::unique_ptr<std::atomic<uint8_t>[]> rowState;
    // Per 2 MiB page of a fresh table: not yet touched, being faulted in, present. Null for a
    // table whose pages are already in place.
    enum : uint8_t { kPageAbsent, kPageFaulting, kPagePresent };
    mutable std::unique_ptr<std::atomic<uint8_t>[]> pageState;
    mutable std::atomic<int64_t> rowsFilled{0};
    mutable std::atomic<int64_t> rowsAside{0};
    mutable std::atomic<int64_t> rowsMirrored{0};

    Impl() { SpareTables::Instance().MapBuilt(); }
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;
    ~Impl() { SpareTables::Instance().MapReleased(tableBlock); }

    bool Remove(const Vec2& p, Vec2& out) const {
        Vec2 n = undistortedToNorm.Apply(p);
        n.x *= inverseZoom;
        n.y *= inverseZoom;
        Vec2 d;
        int valid = 1;
        lens.Distort(d, n, 1.0, &valid);
        if (!valid) return false;
        out = normToDistorted.Apply(d);
        return true;
    }

    bool Apply(const Vec2& p, Vec2& out) const {
        const Vec2 n = distortedToNorm.Apply(p);
        Vec2 u;
        int valid = 1;
        lens.Undistort(u, n, 1.0, &valid);
        if (!valid) return false;
        u.x *= zoom;
        u.y *= zoom;
        out = normToUndistorted.Apply(u);
        return true;
    }

    // The lens over n points in normalised coordinates: Undistort for the apply workflows, else Distort.
    void MapPoints(bool apply, int32_t n, const double* x, const double* y, double* qx, double* qy, uint8_t* ok) const {
        if (apply)
            UndistortPoints(lens, std::size_t(n), x, y, 1.0, qx, qy, ok);
        else
            DistortPoints(lens, std::size_t(n), x, y, 1.0, qx, qy, ok);
    }

    // The lens over n positions, kChunk at a time: into the lens, through it (Undistort for
    // the apply workflows, else Distort), then done(first, count, qx, qy, ok) with the lens's
    // results for (x[i], y ? y[i] : rowY). The zoom divides on the way in or multiplies on
    // the way out, as the single-point forms apply it.
    static constexpr int32_t kChunk = 256;
    template <class Done>
    void Chunks(bool apply, int32_t n, const float* x, const float* y, float rowY, Done&& done) const {
        double px[kChunk], py[kChunk], qx[kChunk], qy[kChunk];
        uint8_t ok[kChunk];
        const auto toLens = lensmapstaging::StagingKernelsForCpu().toLens;
        for (int32_t first = 0; first < n; first += kChunk) {
            const int32_t count = std::min(kChunk, n - first);
            toLens(count, x + first, y ? y + first : nullptr, rowY, apply ? distortedToNorm : undistortedToNorm,
                   apply ? 1.0 : inverseZoom, px, py);
            MapPoints(apply, count, px, py, qx, qy, ok);
            done(first, count, qx, qy, ok);
        }
    }

    const AxisTransform& OutOfLens(bool apply) const { return apply ? normToUndistorted : normToDistorted; }

    void Batch(bool apply, int32_t n, const float* x, const float* y, float* outX, float* outY, uint8_t* valid) const {
        const AxisTransform& t = OutOfLens(apply);
        const double scale = apply ? zoom : 1.0;
        Chunks(apply, n, x, y, 0.0f,
               [&](int32_t first, int32_t count, const double* qx, const double* qy, const uint8_t* ok) {
                   for (int32_t i = 0; i < count; ++i) {
                       if (valid) valid[first + i] = ok[i];
                       if (ok[i]) {
                           outX[first + i] = float(t.xScale * (qx[i] * scale) + t.xOffset);
                           outY[first + i] = float(t.yScale * (qy[i] * scale) + t.yOffset);
                       }
                   }
               });
    }

    // The batch form for the positions (x[i], y), with NaN for the positions that fail.
    void SourceRowOf(int32_t n, const float* x, float y, float* outX, float* outY) const {
        const bool apply = IsApplyWorkflow(workflow);
        const auto fromLens = lensmapstaging::StagingKernelsForCpu().fromLens;
        Chunks(apply, n, x, nullptr, y,
               [&](int32_t first, int32_t count, const double* qx, const double* qy, const uint8_t* ok) {
                   fromLens(count, qx, qy, ok, OutOfLens(apply), apply ? zoom : 1.0, outX + first, outY + first);
               });
    }

    // Which columns of a table row take their mirror's result, the same for every row: where
    // the lens is odd in x, a right-half column whose lens input is exactly the negated input
    // of its mirror column (W - 1 - x) needs no solve of its own; on a 4K row that holds for
    // about half the columns. Per run of kPairs pairs, the right columns evaluated after all
    // (inputs not exact negations, then a few more so the run fills whole vector steps: a
    // part-filled step costs as much as a full one).
    void PlanMirror() const {
        const int32_t w = tableWidth, pairs = w / 2;
        const bool apply = IsApplyWorkflow(workflow);
        const lensmapstaging::StagingKernels& staging = lensmapstaging::StagingKernelsForCpu();
        try {
            MirrorPlan plan;
            plan.inputs.resize(std::size_t(w));
            std::vector<double> unused(std::size_t(std::min(w, kChunk)));
            for (int32_t first = 0; first < w; first += kChunk)
                staging.toLens(std::min(kChunk, w - first), tableColumns.get() + first, nullptr, 0.0f,
                               apply ? distortedToNorm : undistortedToNorm, apply ? 1.0 : inverseZoom,
                               plan.inputs.data() + first, unused.data());
            plan.mirrored.resize(std::size_t(pairs));
            for (int32_t first = 0; first < pairs; first += kPairs) {
                plan.start.push_back(int32_t(plan.own.size()));
                const int32_t count = std::min(kPairs, pairs - first), right = w - first - count;
                uint8_t* mirrored = plan.mirrored.data() + first;
                int32_t m = count;
                for (int32_t j = 0; j < count; ++j) {
                    mirrored[j] =
                        plan.inputs[std::size_t(right + j)] == -plan.inputs[std::size_t(first + count - 1 - j)];
                    if (!mirrored[j]) plan.own.push_back(j), ++m;
                }
                for (int32_t j = 0; j < count && m % int32_t(kPointsStep) != 0; ++j)
                    if (mirrored[j]) mirrored[j] = 0, plan.own.push_back(j), ++m;
            }
            plan.start.push_back(int32_t(plan.own.size()));
            mirrorPlan = std::move(plan);
        } catch (const std::bad_alloc&) {
            mirrorPlan = {};  // rows are then evaluated whole
        }
    }

    // The lens input of every position of row y.
    double RowInput(float y) const {
        const bool apply = IsApplyWorkflow(workflow);
        const float column = 0.0f;
        double rowInput, unused;
        lensmapstaging::StagingKernelsForCpu().toLens(1, &column, nullptr, y,
                                                      apply ? distortedToNorm : undistortedToNorm,
                                                      apply ? 1.0 : inverseZoom, &unused, &rowInput);
        return rowInput;
    }

    // The row whose solves row y may take with y negated, as MirrorRowOf gives it: the row
    // the same distance from the other edge, where the lens is odd in each axis, the table
    // row is mirrored by columns and its lens input is exactly the negated one. -1 for none
    // (the middle row of an odd height is its own).
    int32_t MirrorRowOf(int32_t y) const {
        const int32_t p = tableHeight - 1 - y;
        if (p == y || mirrorPlan.inputs.empty()) return -1;
        return RowInput(float(p)) == -RowInput(float(y)) ? p : -1;
    }

    // A lens result whose mirror in an axis is the result mirrored, to the bit: valid, finite
    // and nonzero in both coordinates (a zero may change its sign).
    // Without branches: the loops over it run once a column.
    static bool MirrorsExactly(double qx, double qy, uint8_t ok) {
        const double ax = std::abs(qx), ay = std::abs(qy);
        return (ok != 0) & (ax > 0.0) & (ax < HUGE_VAL) & (ay > 0.0) & (ay < HUGE_VAL);
    }

    // A whole row of the table, columns 0 .. tableWidth - 1, mirrored as planned; with
    // partnerX set, also row partnerRow (MirrorRowOf(y)) from the same solves, y negated.
    // Mirrors of a result that is invalid, zero or not finite are evaluated after all.
    void TableRowOf(int32_t y, float* outX, float* outY, int32_t partnerRow = -1, float* partnerX = nullptr,
                    float* partnerY = nullptr) const {
        const int32_t w = tableWidth;
        const float* columns = tableColumns.get();
        if (mirrorPlan.inputs.empty()) {
            SourceRowOf(w, columns, float(y), outX, outY);
            return;
        }
        const bool apply = IsApplyWorkflow(workflow);
        const lensmapstaging::StagingKernels& staging = lensmapstaging::StagingKernelsForCpu();
        const double outScale = apply ? zoom : 1.0;
        const double rowInput = RowInput(float(y));
        const double partnerInput = partnerX ? RowInput(float(partnerRow)) : 0.0;
        const double* inputs = mirrorPlan.inputs.data();
        // On the stack of a host's thread, about 30 KB: the left columns, then the right ones
        // evaluated; the partner row's left block, then its right block.
        double px[2 * kPairs], py[2 * kPairs], qx[2 * kPairs], qy[2 * kPairs];
        double rqx[kPairs], rqy[kPairs], eqx[2 * kPairs], eqy[2 * kPairs];
        uint8_t ok[2 * kPairs], rok[kPairs], eok[2 * kPairs];
        int32_t rest[2 * kPairs];
        const int32_t pairs = w / 2;
        std::fill(py, py + 2 * kPairs, rowInput);  // put back wherever the partner row changes it
        for (int32_t first = 0, run = 0; first < pairs; first += kPairs, ++run) {
            const int32_t count = std::min(kPairs, pairs - first);
            const int32_t right = w - first - count;  // the right block, ascending; j pairs with count - 1 - j
            const int32_t* own = mirrorPlan.own.data() + mirrorPlan.start[std::size_t(run)];
            const int32_t evaluated = mirrorPlan.start[std::size_t(run) + 1] - mirrorPlan.start[std::size_t(run)];
            const uint8_t* mirrored = mirrorPlan.mirrored.data() + first;
            const int32_t m = count + evaluated;
            std::copy(inputs + first, inputs + first + count, px);
            for (int32_t i = 0; i < evaluated; ++i) px[count + i] = inputs[right + own[i]];
            MapPoints(apply, m, px, py, qx, qy, ok);
            // Every right column mirrored, then the evaluated ones given their own results.
            int32_t n = 0;
            for (int32_t j = 0; j < count; ++j) {
                const int32_t k = count - 1 - j;
                rqx[j] = -qx[k];
                rqy[j] = qy[k];
                rok[j] = 1;
                rest[n] = j;
                n += !MirrorsExactly(qx[k], qy[k], ok[k]) & (mirrored[j] != 0);
            }
            for (int32_t i = 0; i < evaluated; ++i) {
                rqx[own[i]] = qx[count + i];
                rqy[own[i]] = qy[count + i];
                rok[own[i]] = ok[count + i];
            }
            if (n > 0) {
                for (int32_t i = 0; i < n; ++i) px[i] = inputs[right + rest[i]];
                MapPoints(apply, n, px, py, eqx, eqy, eok);
                for (int32_t i = 0; i < n; ++i) rqx[rest[i]] = eqx[i], rqy[rest[i]] = eqy[i], rok[rest[i]] = eok[i];
            }
            staging.fromLens(count, qx, qy, ok, OutOfLens(apply), outScale, outX + first, outY + first);
            staging.fromLens(count, rqx, rqy, rok, OutOfLens(apply), outScale, outX + right, outY + right);
            if (!partnerX) continue;
            // The partner row: both blocks with y negated, the results that do not mirror
            // exactly evaluated at the partner's own input.
            std::copy(rqx, rqx + count, qx + count);
            std::copy(rqy, rqy + count, qy + count);
            std::copy(rok, rok + count, ok + count);
            n = 0;
            for (int32_t i = 0; i < 2 * count; ++i) {
                const bool exact = MirrorsExactly(qx[i], qy[i], ok[i]);
                qy[i] = exact ? -qy[i] : qy[i];
                px[n] = i < count ? inputs[first + i] : inputs[right + i - count];
                rest[n] = i;
                n += !exact;
            }
            if (n > 0) {
                std::fill(py, py + n, partnerInput);
                MapPoints(apply, n, px, py, eqx, eqy, eok);
                std::fill(py, py + n, rowInput);
                for (int32_t i = 0; i < n; ++i) qx[rest[i]] = eqx[i], qy[rest[i]] = eqy[i], ok[rest[i]] = eok[i];
            }
            staging.fromLens(count, qx, qy, ok, OutOfLens(apply), outScale, partnerX + first, partnerY + first);
            staging.fromLens(count, qx + count, qy + count, ok + count, OutOfLens(apply), outScale, partnerX + right,
                             partnerY + right);
        }
        if (w % 2) {
            SourceRowOf(1, columns + pairs, float(y), outX + pairs, outY + pairs);
            if (partnerX) SourceRowOf(1, columns + pairs, float(partnerRow), partnerX + pairs, partnerY + pairs);
        }
    }

    // Faults in the pages of a fresh table that [begin, end) lies in, each by one thread. Two
    // threads touching one new huge page at once each get a page cleared by the system, and
    // all but one are thrown away: with rows handed out in order, three or four threads met
    // on every page and the fresh table cost four times the clearing it needs. A thread that
    // finds a page being faulted in waits for it, one fault at most.
    void EnsurePages(const float* begin, const float* end) const {
        if (!pageState) return;
        const auto base = reinterpret_cast<uintptr_t>(table);
        const std::size_t first = (reinterpret_cast<uintptr_t>(begin) - base) / kHugePage;
        const std::size_t last = (reinterpret_cast<uintptr_t>(end) - 1 - base) / kHugePage;
        for (std::size_t p = first; p <= last; ++p) {
            std::atomic<uint8_t>& state = pageState[p];
            uint8_t s = state.load(std::memory_order_acquire);
            if (s == kPagePresent) continue;
            if (s == kPageAbsent && state.compare_exchange_strong(s, kPageFaulting, std::memory_order_acquire)) {
                char* page = static_cast<char*>(tableBlock.base) + p * kHugePage;
                // Before any row of the page is written: without the call (kernels before
                // 5.14), a zero written over the fresh zero page faults it in the same way.
                if (madvise(page, kHugePage, kPopulateWrite) != 0) *static_cast<volatile char*>(page) = 0;
                state.store(kPagePresent, std::memory_order_release);
                continue;
            }
            for (int spins = 0; state.load(std::memory_order_acquire) != kPagePresent; ++spins)
                if (spins < 4096)
                    _mm_pause();
                else
                    std::this_thread::yield();  // the faulting thread lost its processor
        }
    }

    // True once the table exists. Whoever finds it missing allocates it; a caller that finds
    // another thread allocating does not wait, it computes its row itself.
    bool EnsureTable() const {
        int32_t s = tableState.load(std::memory_order_acquire);
        if (s == kTableReady) return true;
        if (s != kTableNone) return false;
        if (!tableState.compare_exchange_strong(s, kTableAllocating, std::memory_order_acquire))
            return s == kTableReady;
        const std::size_t w = std::size_t(tableWidth), h = std::size_t(tableHeight);
        const std::size_t bytes = w * h * 2 * sizeof(float);
        tableBlock = SpareTables::Instance().Take(bytes);
        tableReused = tableBlock.base != nullptr;
        if (!tableReused) tableBlock = MapTableBlock(bytes);
        table = static_cast<float*>(tableBlock.base);
        tableColumns.reset(new (std::nothrow) float[w]);
        rowState.reset(new (std::nothrow) std::atomic<uint8_t>[h]());
        if (!tableReused) pageState.reset(new (std::nothrow) std::atomic<uint8_t>[tableBlock.mapped / kHugePage]());
        if (!table || !tableColumns || !rowState || (!tableReused && !pageState)) {
            SpareTables::Instance().Give(tableBlock);
            tableBlock = {};
            table = nullptr;
            tableColumns.reset();
            rowState.reset();
            pageState.reset();
            tableState.store(kTableUnavailable, std::memory_order_release);
            return false;
        }
        for (std::size_t i = 0; i < w; ++i) tableColumns[i] = float(i);
        if (mirrorRows && w >= 2) PlanMirror();
        tableState.store(kTableReady, std::memory_order_release);
        return true;
    }
};

namespace {

template <class MapFn>
std::optional<MapRect> Bounds(const MapRect& r, MapFn map) {
    if (r.x0 >= r.x1 || r.y0 >= r.y1) return std::nullopt;
    bool any = false;
    double minX = 0, minY = 0, maxX = 0, maxY = 0;
    auto add = [&](double x, double y) {
        Vec2 out;
        if (!map(Vec2{x, y}, out)) return;
        if (!any) {
            minX = maxX = out.x;
            minY = maxY = out.y;
            any = true;
            return;
        }
        minX = std::min(minX, out.x);
        maxX = std::max(maxX, out.x);
        minY = std::min(minY, out.y);
        maxY = std::max(maxY, out.y);
    };
    const double w = r.x1 - r.x0, h = r.y1 - r.y0;
    for (int i = 0; i <= 64; ++i) {
        const double t = i / 64.0;
        add(r.x0 + t * w, r.y0);
        add(r.x0 + t * w, r.y1);
        add(r.x0, r.y0 + t * h);
        add(r.x1, r.y0 + t * h);
    }
    for (int j = 0; j <= 64; ++j) {
        const double t = j / 64.0;
        add(r.x0 + t * w, (r.y0 + r.y1) / 2);
        add((r.x0 + r.x1) / 2, r.y0 + t * h);
    }
    if (!any) return std::nullopt;
    return MapRect{std::floor(minX), std::floor(minY), std::ceil(maxX) + 1, std::ceil(maxY) + 1};
}

}  // namespace

LensMap::LensMap(const LensSetting& setting, const LensSizeBlock& sizes, WorkflowValue workflow) {
    Build(setting, sizes, workflow);
}

LensMap::LensMap(const LensState& state) { Build(state.setting, state.sizes, state.workflow); }

LensMap::LensMap(const LensMap& other) {
    if (other.impl_) Build(other.impl_->setting, other.impl_->sizes, other.impl_->workflow);
}

LensMap& LensMap::operator=(const LensMap& other) {
    if (this == &other) return *this;
    if (!other.impl_) {
        impl_.reset();
        return *this;
    }
    LensMap copy(other);
    impl_ = std::move(copy.impl_);
    return *this;
}

LensMap::LensMap(LensMap&& other) noexcept = default;
LensMap& LensMap::operator=(LensMap&& other) noexcept = default;
LensMap::~LensMap() = default;

void LensMap::Build(const LensSetting& setting, const LensSizeBlock& sizes, WorkflowValue workflow) {
    auto m = std::make_unique<Impl>();
    m->setting = setting;
    m->sizes = sizes;
    m->workflow = workflow;

    EnsureCpuAndKernels();

    const double dw = std::max(sizes.distortedSize.width, 1), dh = std::max(sizes.distortedSize.height, 1);
    const double uw = std::max(sizes.undistortedSize.width, 1), uh = std::max(sizes.undistortedSize.height, 1);
    const double pw = sizes.paddedSize.width > 0 ? sizes.paddedSize.width : dw;
    const double ph = sizes.paddedSize.height > 0 ? sizes.paddedSize.height : dh;

    const bool zeroPass = workflow == WorkflowValue::RemoveWF0 || workflow == WorkflowValue::ApplyWF0;
    const double w = zeroPass ? dw : uw, h = zeroPass ? dh : uh;
    m->aspect = w * sizes.pixelAspect / h;

    LensParams params = LensParamsFromState(setting);
    ClearLensCentre(params, setting.model);
    m->lens.Assign(params, m->aspect);
    // Mirrored rows pay only where each point costs a solve.
    m->mirrorRows = IsOddInEachAxis(m->lens) && IsSolvedByNewton(m->lens, !IsApplyWorkflow(workflow));

    m->zoom = sizes.zoomFactor == 0.0 ? 1.0 : sizes.zoomFactor;
    m->inverseZoom = 1.0 / m->zoom;

    const auto [cx, cy] = setting.Centre();
    const bool padded = workflow == WorkflowValue::RemoveWF1;
    const double w2 = padded ? pw : w, h2 = padded ? ph : h;

    m->undistortedToNorm = {2.0 / w, (1.0 - uw) / w, 2.0 / h, (1.0 - uh) / h};
    m->normToUndistorted = {w / 2.0, (uw - 1.0) / 2.0, h / 2.0, (uh - 1.0) / 2.0};
    m->normToDistorted = {w2 / 2.0, (cx + 1.0) * dw / 2.0 - 0.5, h2 / 2.0, (cy + 1.0) * dh / 2.0 - 0.5};
    m->distortedToNorm = m->normToDistorted.Inverse();

    if (IsApplyWorkflow(workflow)) {
        const double ox = m->normToDistorted.xOffset, oy = m->normToDistorted.yOffset;
        m->validWindow = {SaturatedInt32(ox - uw / 2), SaturatedInt32(oy - uh / 2), SaturatedInt32(ox + uw / 2 + 1.5),
                          SaturatedInt32(oy + uh / 2 + 1.5)};
    } else {
        m->validWindow = {0, 0, int32_t(uw), int32_t(uh)};
    }

    // The table covers the output image: distorted for the apply workflows, else undistorted.
    m->tableWidth = int32_t(IsApplyWorkflow(workflow) ? dw : uw);
    m->tableHeight = int32_t(IsApplyWorkflow(workflow) ? dh : uh);
    // Sides may reach 2^31 - 1 each: compared by division, the product never overflows.
    if (m->tableWidth < 1 || m->tableHeight < 1 ||
        int64_t(m->tableHeight) > PositionTableLimit() / int64_t(2 * sizeof(float)) / int64_t(m->tableWidth))
        m->tableState.store(Impl::kTableUnavailable, std::memory_order_relaxed);
    impl_ = std::move(m);
}

bool LensMap::MapRemove(const Vec2& in, Vec2& out) const { return impl_->Remove(in, out); }
bool LensMap::MapApply(const Vec2& in, Vec2& out) const { return impl_->Apply(in, out); }

bool LensMap::SourceOf(const Vec2& in, Vec2& out) const {
    return IsApplyWorkflow(impl_->workflow) ? impl_->Apply(in, out) : impl_->Remove(in, out);
}

bool LensMap::OutputOf(const Vec2& in, Vec2& out) const {
    return IsApplyWorkflow(impl_->workflow) ? impl_->Remove(in, out) : impl_->Apply(in, out);
}

void LensMap::SourceOf(int32_t n, const float* x, const float* y, float* outX, float* outY, uint8_t* valid) const {
    impl_->Batch(IsApplyWorkflow(impl_->workflow), n, x, y, outX, outY, valid);
}

void LensMap::OutputOf(int32_t n, const float* x, const float* y, float* outX, float* outY, uint8_t* valid) const {
    impl_->Batch(!IsApplyWorkflow(impl_->workflow), n, x, y, outX, outY, valid);
}

LensMap::SourceRowView LensMap::SourceRow(int32_t y, int32_t x0, int32_t n, const RowScratch& scratch) const {
    const Impl& m = *impl_;
    if (y >= 0 && y < m.tableHeight && x0 >= 0 && n <= m.tableWidth - x0 && m.EnsureTable()) {
        const std::size_t w = std::size_t(m.tableWidth);
        float* row = m.table + std::size_t(y) * w * 2;
        std::atomic<uint8_t>& state = m.rowState[y];
        uint8_t s = state.load(std::memory_order_acquire);
        if (s == Impl::kRowEmpty && state.compare_exchange_strong(s, Impl::kRowFilling, std::memory_order_acquire)) {
            // The mirror row comes with it where nobody has claimed it yet.
            const int32_t p = m.MirrorRowOf(y);
            float* partner = nullptr;
            if (p >= 0) {
                uint8_t ps = Impl::kRowEmpty;
                if (m.rowState[p].compare_exchange_strong(ps, Impl::kRowFilling, std::memory_order_acquire))
                    partner = m.table + std::size_t(p) * w * 2;
            }
            m.EnsurePages(row, row + 2 * w);
            if (partner) m.EnsurePages(partner, partner + 2 * w);
            m.TableRowOf(y, row, row + w, p, partner, partner ? partner + w : nullptr);
            state.store(Impl::kRowReady, std::memory_order_release);
            m.rowsFilled.fetch_add(1, std::memory_order_relaxed);
            if (partner) {
                m.rowState[p].store(Impl::kRowReady, std::memory_order_release);
                m.rowsFilled.fetch_add(1, std::memory_order_relaxed);
                m.rowsMirrored.fetch_add(1, std::memory_order_relaxed);
            }
            s = Impl::kRowReady;
        }
        if (s == Impl::kRowReady) return {row + x0, row + w + x0};
    }
    m.SourceRowOf(n, scratch.columns, float(y), scratch.sourceX, scratch.sourceY);
    m.rowsAside.fetch_add(1, std::memory_order_relaxed);
    return {scratch.sourceX, scratch.sourceY};
}

int64_t LensMap::PositionTableLimit() {
    static const int64_t limit = [] {
        const long pages = sysconf(_SC_PHYS_PAGES), pageSize = sysconf(_SC_PAGE_SIZE);
        const int64_t physical = pages > 0 && pageSize > 0 ? int64_t(pages) * int64_t(pageSize) : 0;
        return std::max(int64_t(256) << 20, physical / 8);
    }();
    return limit;
}

int64_t LensMap::PositionTableBytes() const {
    const Impl& m = *impl_;
    if (m.tableState.load(std::memory_order_acquire) == Impl::kTableUnavailable) return 0;
    const int64_t w = m.tableWidth, h = m.tableHeight;
    return w * h * int64_t(2 * sizeof(float)) + w * int64_t(sizeof(float)) + h;
}

LensMap::PositionStats LensMap::PositionTableStats() const {
    const bool ready = impl_->tableState.load(std::memory_order_acquire) == Impl::kTableReady;
    return {ready, ready && impl_->tableReused, impl_->rowsFilled.load(std::memory_order_relaxed),
            impl_->rowsAside.load(std::memory_order_relaxed), impl_->rowsMirrored.load(std::memory_order_relaxed)};
}

std::optional<MapRect> LensMap::SourceBounds(const MapRect& rect) const {
    return Bounds(rect, [this](const Vec2& p, Vec2& o) { return SourceOf(p, o); });
}

std::optional<MapRect> LensMap::OutputBounds(const MapRect& rect) const {
    return Bounds(rect, [this](const Vec2& p, Vec2& o) { return OutputOf(p, o); });
}

const LensSetting& LensMap::Setting() const { return impl_->setting; }
const LensSizeBlock& LensMap::Sizes() const { return impl_->sizes; }
WorkflowValue LensMap::Workflow() const { return impl_->workflow; }
double LensMap::Aspect() const { return impl_->aspect; }
double LensMap::Diagonal() const { return std::sqrt(impl_->aspect * impl_->aspect + 1.0); }
ValidWindowRect LensMap::ValidWindow() const { return impl_->validWindow; }
AxisTransform LensMap::DistortedToNorm() const { return impl_->distortedToNorm; }
AxisTransform LensMap::NormToDistorted() const { return impl_->normToDistorted; }
AxisTransform LensMap::UndistortedToNorm() const { return impl_->undistortedToNorm; }
AxisTransform LensMap::NormToUndistorted() const { return impl_->normToUndistorted; }
double LensMap::Zoom() const { return impl_->zoom; }

}  // namespace QuarvelinLib

std::shared_ptr<const QuarvelinLib::LensMap> LensDistortionEffect::GetLensMap(const LensState& state) {
    return lensMaps_.Get(state);
}
