#include "reproject/rowspans.h"

#include "base/parallel/parallelserver.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <utility>
#include <vector>

int CompareSpans(uint64_t a, uint64_t b) {
    const int sa = SpanStart(a), sb = SpanStart(b);
    if (sa != sb) return sa < sb ? -1 : 1;
    const int ea = SpanEnd(a), eb = SpanEnd(b);
    if (ea != eb) return ea < eb ? -1 : 1;
    const int fa = SpanFacet(a), fb = SpanFacet(b);
    if (fa != fb) return fa < fb ? -1 : 1;
    return 0;
}

namespace {

// Chunks of pools gone, kept for the next pool: freed, they would go back to the system and
// every extraction would fault its row pages in afresh.
struct SpareChunks {
    std::mutex lock;
    std::vector<char*> chunks;
};
constexpr size_t kChunkBytes = size_t(1) << 16;
constexpr size_t kSpareChunks = 128;

SpareChunks& Spare() {
    // Never freed: workers may outlive static destruction.
    static SpareChunks* spare = [] {
        auto* s = new SpareChunks;
        s->chunks.reserve(kSpareChunks);
        return s;
    }();
    return *spare;
}

char* TakeChunk(size_t size) {
    if (size == kChunkBytes) {
        SpareChunks& spare = Spare();
        std::lock_guard<std::mutex> hold(spare.lock);
        if (!spare.chunks.empty()) {
            char* chunk = spare.chunks.back();
            spare.chunks.pop_back();
            return chunk;
        }
    }
    char* chunk = static_cast<char*>(std::malloc(size));
    if (!chunk) throw std::bad_alloc();
    return chunk;
}

void GiveChunk(char* chunk, size_t size) {
    if (size == kChunkBytes) {
        SpareChunks& spare = Spare();
        std::lock_guard<std::mutex> hold(spare.lock);
        if (spare.chunks.size() < kSpareChunks) {
            spare.chunks.push_back(chunk);  // within the reserved capacity: never throws
            return;
        }
    }
    std::free(chunk);
}

}  // namespace

class MTGRowPool {
public:
    MTGRowPool() = default;
    MTGRowPool(const MTGRowPool&) = delete;
    MTGRowPool& operator=(const MTGRowPool&) = delete;
    ~MTGRowPool() {
        for (auto [chunk, size] : chunks_) GiveChunk(chunk, size);
    }
    // Each thread carves its blocks from chunks of its own; blocks start on a cache line so that
    // rows written by different workers share none.
    void* Allocate(size_t bytes) {
        bytes = (bytes + 63) & ~size_t(63);
        Arena& arena = ThreadArena();
        if (size_t(arena.end - arena.next) < bytes) {
            const size_t size = std::max(kChunkBytes, bytes + 64);
            char* chunk = TakeChunk(size);
            {
                std::lock_guard<std::mutex> hold(lock_);
                try {
                    chunks_.emplace_back(chunk, size);
                } catch (...) {
                    GiveChunk(chunk, size);
                    throw;
                }
            }
            arena.next = chunk + (-reinterpret_cast<uintptr_t>(chunk) & 63);
            arena.end = chunk + size;
        }
        void* block = arena.next;
        arena.next += bytes;
        return block;
    }

private:
    struct Arena {
        std::thread::id thread;
        char* next = nullptr;
        char* end = nullptr;
    };

    // The thread remembers the last pool it used; a pass over another mesh's rows looks its
    // arena up again instead of starting a new chunk.
    Arena& ThreadArena() {
        thread_local struct {
            uint64_t pool = 0;
            Arena* arena = nullptr;
        } last;
        if (last.pool == id_) return *last.arena;
        const std::thread::id self = std::this_thread::get_id();
        std::lock_guard<std::mutex> hold(lock_);
        Arena* found = nullptr;
        for (auto& a : arenas_)
            if (a->thread == self) found = a.get();
        if (!found) {
            arenas_.push_back(std::make_unique<Arena>());
            found = arenas_.back().get();
            found->thread = self;
        }
        last.pool = id_;
        last.arena = found;
        return *found;
    }

    static inline std::atomic<uint64_t> lastId_{0};
    const uint64_t id_ = lastId_.fetch_add(1, std::memory_order_relaxed) + 1;  // never reused
    std::mutex lock_;
    std::vector<std::pair<char*, size_t>> chunks_;
    std::vector<std::unique_ptr<Arena>> arenas_;
};

namespace {

// Small arrays live in the pool; one that outgrows kPoolBytes moves to a block of its own, so
// that long rows grow in place and leave no trail of outgrown blocks in the pool.
constexpr size_t kPoolBytes = 512;

template <typename T>
bool InPool(const MTGRowArray<T>& a, const MTGRowPool* pool) {
    return pool && size_t(a.capacity) * sizeof(T) <= kPoolBytes;
}

// Grows a row array by its usual steps (count + max(3 count / 8, step)) until n fit.
template <typename T, int Step>
void ReserveRowArray(MTGRowArray<T>& a, int64_t n, MTGRowPool* pool) {
    if (n <= a.capacity) return;
    if (n > INT32_MAX) throw std::bad_alloc();
    int32_t capacity = a.capacity;
    while (capacity < n) capacity = DynArray<T, Step>::GrownCapacity(capacity);
    const size_t bytes = sizeof(T) * size_t(capacity);
    T* data;
    if (pool && bytes <= kPoolBytes) {
        data = static_cast<T*>(pool->Allocate(bytes));
        if (a.count > 0) std::memcpy(data, a.data, sizeof(T) * size_t(a.count));
    } else if (InPool(a, pool) && a.data) {
        data = static_cast<T*>(std::malloc(bytes));
        if (!data) throw std::bad_alloc();
        if (a.count > 0) std::memcpy(data, a.data, sizeof(T) * size_t(a.count));
    } else {
        data = static_cast<T*>(std::realloc(a.data, bytes));
        if (!data) throw std::bad_alloc();
    }
    a.data = data;
    a.capacity = capacity;
}

}  // namespace

MTGRowSpans::~MTGRowSpans() {
    if (!InPool(items, pool_)) std::free(items.data);
    if (!InPool(blockIndex, pool_)) std::free(blockIndex.data);
}

void MTGRowSpans::ReserveItems(int64_t n) { ReserveRowArray<uint64_t, 32>(items, n, pool_); }
void MTGRowSpans::ReserveBlocks(int64_t n) { ReserveRowArray<int32_t, 8>(blockIndex, n, pool_); }

void MTGRowSpans::AddSpan(int start, int end, int facet) {
    if (start >= end) return;
    ReserveItems(int64_t(items.count) + (end - 1) / 64 - start / 64 + 1);
    while (start < end) {
        const int pieceEnd = std::min((start | 63) + 1, end);
        Push(MakeSpanItem(start, pieceEnd, facet));
        start = pieceEnd;
    }
}

void MTGRowSpans::Index() {
    blockIndex.count = 0;
    if (items.count == 0) return;
    // Sorted as keys ordered like CompareSpans (start, end, then the facet as a signed number),
    // so that the sort compares plain integers.
    auto key = [](uint64_t v) { return (v & 0xffffu) << 48 | ((v >> 16) & 0xffffu) << 32 | ((v >> 32) ^ 0x80000000u); };
    auto item = [](uint64_t k) {
        return (k >> 48) | ((k >> 32) & 0xffffu) << 16 | ((k & 0xffffffffu) ^ 0x80000000u) << 32;
    };
    for (uint64_t& v : items) v = key(v);
    std::sort(items.begin(), items.end());
    for (uint64_t& v : items) v = item(v);
    // Counted first, so that the index grows once.
    int blocks = 1;
    for (int i = 1, blockEnd = (SpanStart(items[0]) | 63) + 1; i < items.count; ++i)
        if (SpanStart(items[i]) >= blockEnd) ++blocks, blockEnd = (SpanStart(items[i]) | 63) + 1;
    ReserveBlocks(blocks);
    blockIndex.data[blockIndex.count++] = 0;
    int blockEnd = (SpanStart(items[0]) | 63) + 1;
    for (int i = 1; i < items.count; ++i) {
        const int s = SpanStart(items[i]);
        if (s >= blockEnd) {
            blockIndex.data[blockIndex.count++] = i;
            blockEnd = (s | 63) + 1;
        }
    }
}

void ExpandTriangle(float corners[3][2]) {
    double c[3][2];
    for (int i = 0; i < 3; ++i) c[i][0] = corners[i][0], c[i][1] = corners[i][1];
    const double mx = (c[0][0] + c[1][0] + c[2][0]) / 3.0, my = (c[0][1] + c[1][1] + c[2][1]) / 3.0;
    // Moved edge k: edge 0 runs c2 -> c0, edge 1 c0 -> c1, edge 2 c1 -> c2.
    static constexpr int from[3] = {2, 0, 1}, to[3] = {0, 1, 2};
    double px[3], py[3], dx[3], dy[3];
    for (int k = 0; k < 3; ++k) {
        const double* a = c[from[k]];
        const double* b = c[to[k]];
        double ex = b[0] - a[0], ey = b[1] - a[1];
        const double len = std::sqrt(ex * ex + ey * ey);
        if (len != 0) ex /= len, ey /= len;
        double nx = -ey, ny = ex;
        const double midx = (a[0] + b[0]) * 0.5, midy = (a[1] + b[1]) * 0.5;
        if ((mx - midx) * nx + (my - midy) * ny > 0) nx = -nx, ny = -ny;
        px[k] = b[0] + 0.5 * nx, py[k] = b[1] + 0.5 * ny;
        dx[k] = ex, dy[k] = ey;
    }
    // Corner i lies where the edge ending at it meets the edge starting from it.
    static constexpr int in[3] = {0, 1, 2}, out[3] = {1, 2, 0};
    for (int i = 0; i < 3; ++i) {
        const int p = in[i], q = out[i];
        const double den = dx[p] * dy[q] - dy[p] * dx[q];
        const double t = ((px[q] - px[p]) * dy[q] - (py[q] - py[p]) * dx[q]) / den;
        corners[i][0] = float(px[p] + t * dx[p]);
        corners[i][1] = float(py[p] + t * dy[p]);
    }
}

MTGSpanRaster::MTGSpanRaster() : pool_(std::make_unique<MTGRowPool>()) {}
MTGSpanRaster::~MTGSpanRaster() = default;

void MTGSpanRaster::Begin(int rows, int width, bool seam) {
    rows = std::max(rows, 0);
    if (rows > allocated_) {
        // The rows so far keep their blocks.
        auto spans = std::make_unique<MTGRowSpans[]>(size_t(rows));
        for (int r = 0; r < rows; ++r) spans[r].pool_ = pool_.get();
        for (int r = 0; r < allocated_; ++r) {
            spans[r].items = std::exchange(spans_[r].items, {});
            spans[r].blockIndex = std::exchange(spans_[r].blockIndex, {});
        }
        spans_ = std::move(spans);
        locks_ = std::make_unique<Lock[]>(size_t(rows));
        allocated_ = rows;
    }
    for (int r = 0; r < allocated_; ++r) spans_[r].Clear();
    rows_ = rows;
    width_ = std::clamp(width, 0, 65535);
    seam_ = seam;
}

void MTGSpanRaster::AddSpan(int start, int end, int row, int facet) {
    if (row < 0 || row >= rows_) return;
    start = std::max(start, 0);
    end = std::min(end, width_);
    if (end <= start) return;
    MTGRowSpans& spans = spans_[row];
    SpinLockAcquire(locks_[row].word);
    if (seam_ && end - start >= (width_ >> 1)) {
        spans.AddSpan(end - 1, width_, facet);
        if (start > 0) spans.AddSpan(0, start - 1, facet);
    } else {
        spans.AddSpan(start, end, facet);
    }
    SpinLockRelease(locks_[row].word);
}

namespace {

// Nearest integer, ties to even, of a value already clamped to a small range.
int Nint(double v) { return int(std::nearbyint(std::clamp(v, -2.0, 65537.0))); }

}  // namespace

namespace {

// A triangle over more rows than this is converted in bands of kBandRows rows when the facet
// step runs on several workers, so that a few big facets spread over all of them.
constexpr int kTallRows = 64;
constexpr int kBandRows = 32;

}  // namespace

void MTGSpanRaster::RasterTriangle(const float corners[3][2], int facet, SpanRounding rounding) {
    float c[3][2];
    for (int i = 0; i < 3; ++i) c[i][0] = corners[i][0], c[i][1] = corners[i][1];
    ExpandTriangle(c);
    for (auto& p : c)
        if (!std::isfinite(p[0]) || !std::isfinite(p[1])) return;
    int order[3] = {0, 1, 2};
    std::sort(order, order + 3, [&](int a, int b) { return c[a][1] < c[b][1]; });
    Triangle t;
    t.xT = c[order[0]][0], t.yT = c[order[0]][1];
    t.xM = c[order[1]][0], t.yM = c[order[1]][1];
    t.xB = c[order[2]][0], t.yB = c[order[2]][1];
    t.G = (t.xB - t.xT) * (t.yM - t.yT) / (t.yB - t.yT) + t.xT;
    t.D = t.xM;
    if (t.D > t.G) std::swap(t.D, t.G);
    t.facet = facet;
    t.rounding = rounding;
    // Rows below 0 and at or past the row count add nothing, so the scan starts and stops there.
    const double rows = double(rows_);
    const double first = std::clamp(std::ceil(t.yT), 0.0, rows);
    t.first = int(first);
    t.last = int(std::clamp(std::ceil(t.yB), first, rows));
    if (deferTall_ && t.last - t.first > kTallRows) {
        std::lock_guard<std::mutex> hold(tallLock_);
        tall_.Push(t);
        return;
    }
    ScanRows(t, t.first, t.last);
}

void MTGSpanRaster::ScanRows(const Triangle& t, int from, int to) {
    auto add = [&](double H, double left, double right) {
        int s, e;
        if (t.rounding == SpanRounding::Pixels) {
            s = Nint(left), e = Nint(right) + 1;
        } else {
            s = Nint(std::ceil(left)), e = Nint(std::floor(right)) + 1;
        }
        AddSpan(s, e, int(H), t.facet);
    };
    // Row H's span depends on H alone, so any band of rows gives the rows of the whole scan.
    const double end = double(to);
    double H = double(from);
    for (; H < t.yM && H < end; H += 1) {
        const double k = (H - t.yT) / (t.yM - t.yT);
        add(H, k * (t.D - t.xT) + t.xT, k * (t.G - t.xT) + t.xT);
    }
    for (; H < t.yB && H < end; H += 1) {
        const double k = (H - t.yM) / (t.yB - t.yM);
        add(H, (t.xB - t.D) * k + t.D, (t.xB - t.G) * k + t.G);
    }
}

namespace {

int Quantum(int n, int workers) {
    const unsigned w8 = 8u * unsigned(workers);
    return int((unsigned(n) + w8 - 1) / w8);
}

class FacetTask : public ParallelTask {
public:
    explicit FacetTask(MTGSpanRaster::Pass& pass) : pass_(pass) {}
    int Run(int start, int count, int) override {
        for (int i = start; i < start + count; ++i) pass_.RasterFacet(i);
        return 0;
    }

private:
    MTGSpanRaster::Pass& pass_;
};

// Indexes rows and notes each row's block count for the pairs.
class IndexTask : public ParallelTask {
public:
    IndexTask(MTGRowSpans* rows, int32_t* blockCounts) : rows_(rows), blockCounts_(blockCounts) {}
    int Run(int start, int count, int) override {
        for (int i = start; i < start + count; ++i) {
            rows_[i].Index();
            blockCounts_[i] = rows_[i].blockIndex.count;
        }
        return 0;
    }

private:
    MTGRowSpans* rows_;
    int32_t* blockCounts_;
};

// Runs pairs [start, start + count), in pair order: rows ascending, then their blocks.
void RunPairs(MTGSpanRaster::Pass& pass, const int32_t* rowPairs, int rows, int start, int count, int worker) {
    int r = int(std::upper_bound(rowPairs, rowPairs + rows + 1, start) - rowPairs) - 1;
    for (int i = start; i < start + count; ++i) {
        while (rowPairs[r + 1] <= i) ++r;
        pass.RunBlock(r, i - rowPairs[r], worker);
    }
    pass.EndBlocks();
}

class BlockTask : public ParallelTask {
public:
    BlockTask(MTGSpanRaster::Pass& pass, const int32_t* rowPairs, int rows)
        : pass_(pass), rowPairs_(rowPairs), rows_(rows) {}
    int Run(int start, int count, int worker) override {
        RunPairs(pass_, rowPairs_, rows_, start, count, worker);
        return 0;
    }

private:
    MTGSpanRaster::Pass& pass_;
    const int32_t* rowPairs_;
    int rows_;
};

}  // namespace

// Band item i is band i - bands[k] of tall triangle k, where bands[k] <= i < bands[k + 1].
class MTGSpanRaster::BandTask : public ParallelTask {
public:
    BandTask(MTGSpanRaster& raster, int bandRows) : raster_(raster), bandRows_(bandRows) {}
    int Run(int start, int count, int) override {
        const int32_t* bands = raster_.tallBands_.data;
        const int n = raster_.tall_.count;
        int k = int(std::upper_bound(bands, bands + n + 1, start) - bands) - 1;
        for (int i = start; i < start + count; ++i) {
            while (bands[k + 1] <= i) ++k;
            const Triangle& t = raster_.tall_[k];
            const int from = t.first + (i - bands[k]) * bandRows_;
            raster_.ScanRows(t, from, from + std::min(bandRows_, t.last - from));
        }
        return 0;
    }

private:
    MTGSpanRaster& raster_;
    int bandRows_;
};

int MTGSpanRaster::Run(int facets, Pass& pass, ParallelServer* server) {
    const int workers = server ? server->Workers() : ParallelServer::WorkerCount();
    auto execute = [&](ParallelTask& task, int n) {
        if (n <= 0) return;
        if (server)
            server->Execute(task, 0, n, Quantum(n, workers));
        else
            ParallelServer::Run(task, 0, n, Quantum(n, workers));
    };
    rowPairs_.Resize(rows_ + 1);
    int32_t* rowPairs = rowPairs_.data;
    if (workers > 0) {
        FacetTask facetTask(pass);
        tall_.count = 0;
        deferTall_ = workers > 1;
        execute(facetTask, facets);
        deferTall_ = false;
        if (tall_.count > 0) {
            // Bands sized so that the item count stays an int however many tall triangles wait.
            int bandRows = kBandRows;
            int64_t total;
            for (;; bandRows *= 2) {
                total = 0;
                for (const Triangle& t : tall_) total += (t.last - t.first + bandRows - 1) / bandRows;
                if (total <= INT32_MAX) break;
            }
            tallBands_.Resize(tall_.count + 1);
            int32_t next = 0;
            for (int k = 0; k < tall_.count; ++k) {
                tallBands_[k] = next;
                next += (tall_[k].last - tall_[k].first + bandRows - 1) / bandRows;
            }
            tallBands_[tall_.count] = next;
            BandTask bandTask(*this, bandRows);
            execute(bandTask, next);
            tall_.count = 0;
        }
        IndexTask indexTask(spans_.get(), rowPairs + 1);
        execute(indexTask, rows_);
    } else {
        for (int i = 0; i < facets; ++i) pass.RasterFacet(i);
        for (int r = 0; r < rows_; ++r) {
            spans_[r].Index();
            rowPairs[r + 1] = spans_[r].blockIndex.count;
        }
    }
    rowPairs[0] = 0;
    for (int r = 0; r < rows_; ++r) rowPairs[r + 1] += rowPairs[r];
    const int pairs = rowPairs[rows_];
    BlockTask blockTask(pass, rowPairs, rows_);
    if (workers > 0)
        execute(blockTask, pairs);
    else
        RunPairs(pass, rowPairs, rows_, 0, pairs, 0);
    return pairs;
}
