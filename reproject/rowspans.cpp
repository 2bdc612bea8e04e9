#include "reproject/rowspans.h"

#include "base/parallel/parallelserver.h"

#include <algorithm>
#include <cmath>

int CompareSpans(uint64_t a, uint64_t b) {
    const int sa = SpanStart(a), sb = SpanStart(b);
    if (sa != sb) return sa < sb ? -1 : 1;
    const int ea = SpanEnd(a), eb = SpanEnd(b);
    if (ea != eb) return ea < eb ? -1 : 1;
    const int fa = SpanFacet(a), fb = SpanFacet(b);
    if (fa != fb) return fa < fb ? -1 : 1;
    return 0;
}

void MTGRowSpans::AddSpan(int start, int end, int facet) {
    while (start < end) {
        const int pieceEnd = std::min((start | 63) + 1, end);
        Push(MakeSpanItem(start, pieceEnd, facet));
        start = pieceEnd;
    }
}

void MTGRowSpans::Index() {
    blockIndex.count = 0;
    if (items.count == 0) return;
    std::sort(items.begin(), items.end(), [](uint64_t a, uint64_t b) { return CompareSpans(a, b) < 0; });
    blockIndex.Push(0);
    int blockEnd = (SpanStart(items[0]) | 63) + 1;
    for (int i = 1; i < items.count; ++i) {
        const int s = SpanStart(items[i]);
        if (s >= blockEnd) {
            blockIndex.Push(i);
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

void MTGSpanRaster::Begin(int rows, int width, bool seam) {
    rows = std::max(rows, 0);
    if (rows > allocated_) {
        spans_ = std::make_unique<MTGRowSpans[]>(size_t(rows));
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

void MTGSpanRaster::RasterTriangle(const float corners[3][2], int facet, SpanRounding rounding) {
    float c[3][2];
    for (int i = 0; i < 3; ++i) c[i][0] = corners[i][0], c[i][1] = corners[i][1];
    ExpandTriangle(c);
    for (auto& p : c)
        if (!std::isfinite(p[0]) || !std::isfinite(p[1])) return;
    int order[3] = {0, 1, 2};
    std::sort(order, order + 3, [&](int a, int b) { return c[a][1] < c[b][1]; });
    const double xT = c[order[0]][0], yT = c[order[0]][1];
    const double xM = c[order[1]][0], yM = c[order[1]][1];
    const double xB = c[order[2]][0], yB = c[order[2]][1];
    double G = (xB - xT) * (yM - yT) / (yB - yT) + xT;
    double D = xM;
    if (D > G) std::swap(D, G);
    auto add = [&](double H, double left, double right) {
        int s, e;
        if (rounding == SpanRounding::Pixels) {
            s = Nint(left), e = Nint(right) + 1;
        } else {
            s = Nint(std::ceil(left)), e = Nint(std::floor(right)) + 1;
        }
        AddSpan(s, e, int(H), facet);
    };
    // Rows below 0 and at or past the row count add nothing, so the loops start and stop there.
    const double lastRow = double(rows_);
    double H = std::max(std::ceil(yT), 0.0);
    for (; H < yM && H < lastRow; H += 1) {
        const double k = (H - yT) / (yM - yT);
        add(H, k * (D - xT) + xT, k * (G - xT) + xT);
    }
    for (; H < yB && H < lastRow; H += 1) {
        const double k = (H - yM) / (yB - yM);
        add(H, (xB - D) * k + D, (xB - G) * k + G);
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

class IndexTask : public ParallelTask {
public:
    explicit IndexTask(MTGRowSpans* rows) : rows_(rows) {}
    int Run(int start, int count, int) override {
        for (int i = start; i < start + count; ++i) rows_[i].Index();
        return 0;
    }

private:
    MTGRowSpans* rows_;
};

class BlockTask : public ParallelTask {
public:
    BlockTask(MTGSpanRaster::Pass& pass, const uint64_t* pairs) : pass_(pass), pairs_(pairs) {}
    int Run(int start, int count, int worker) override {
        for (int i = start; i < start + count; ++i)
            pass_.RunBlock(int(uint32_t(pairs_[i])), int(pairs_[i] >> 32), worker);
        pass_.EndBlocks();
        return 0;
    }

private:
    MTGSpanRaster::Pass& pass_;
    const uint64_t* pairs_;
};

}  // namespace

int MTGSpanRaster::Run(int facets, Pass& pass, ParallelServer* server) {
    const int workers = server ? server->Workers() : ParallelServer::WorkerCount();
    auto execute = [&](ParallelTask& task, int n) {
        if (n <= 0) return;
        if (server)
            server->Execute(task, 0, n, Quantum(n, workers));
        else
            ParallelServer::Run(task, 0, n, Quantum(n, workers));
    };
    FacetTask facetTask(pass);
    IndexTask indexTask(spans_.get());
    if (workers > 0) {
        execute(facetTask, facets);
        execute(indexTask, rows_);
    } else {
        for (int i = 0; i < facets; ++i) pass.RasterFacet(i);
        for (int r = 0; r < rows_; ++r) spans_[r].Index();
    }
    pairs_.count = 0;
    for (int r = 0; r < rows_; ++r)
        for (int j = 0; j < spans_[r].blockIndex.count; ++j) pairs_.Push((uint64_t(uint32_t(j)) << 32) | uint32_t(r));
    BlockTask blockTask(pass, pairs_.data);
    if (workers > 0) {
        execute(blockTask, pairs_.count);
    } else {
        for (int i = 0; i < pairs_.count; ++i) pass.RunBlock(int(uint32_t(pairs_[i])), int(pairs_[i] >> 32), 0);
        pass.EndBlocks();
    }
    return pairs_.count;
}
