/*
 * Accumulates weighted colour samples in the texels of one texture and resolves them to float RGBA
 * as a best sample, an average, or an average with its spread. Each row is cut into blocks of
 * kTexBlockWidth cells, and a block's state says where its data lies: nowhere yet (Empty), in
 * single precision (Compact) or in double sums (Full). Adding moves a block from Empty to Compact
 * or Full and from Compact to Full, while resolving reads by state. Cells and states have no lock,
 * so a block is written by one thread at a time and read once writing is done.
 */
#include "reproject/texaccum.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include <emmintrin.h>

#include "base/parallel/foreachtask.h"

namespace {

// Rows of cells scanned per task item.
constexpr int kRowsPerItem = 8;

// The planes of the last accumulator freed, reused by the next of the same size.
template <class T>
struct SpareCells {
    MTGAccum::Cells<T> cells;
    int64_t count = 0;
};
std::mutex spareLock;
SpareCells<MTGAccum::Sums> spareSums;
SpareCells<MTGAccum::Extras> spareExtras;
SpareCells<MTGAccum::Singles> spareSingles;

// Hands over the kept plane when its cell count is exactly n, otherwise allocates one. Either way
// the contents are undefined, which is why a block's state has to be looked at before its cells.
// Null when the allocation fails.
template <class T>
MTGAccum::Cells<T> TakeCells(SpareCells<T>& spare, int64_t n) {
    {
        std::lock_guard<std::mutex> hold(spareLock);
        if (spare.cells && spare.count == n) {
            spare.count = 0;
            return std::move(spare.cells);
        }
    }
    // The cells are trivial: written before they are read.
    const size_t bytes = (size_t(n) * sizeof(T) + 63) & ~size_t(63);
    // aligned_alloc wants a size that is a multiple of the alignment: 101 cells of 16 bytes ask
    // for 1664 bytes, not 1616. The aligned SSE loads, stores and streams below depend on this
    // alignment too.
    return MTGAccum::Cells<T>(static_cast<T*>(std::aligned_alloc(64, bytes)));
}

template <class T>
void KeepCells(SpareCells<T>& spare, MTGAccum::Cells<T>& cells, int64_t n) {
    if (!cells) return;
    std::lock_guard<std::mutex> hold(spareLock);
    spare.cells = std::move(cells);
    spare.count = n;
}

}  // namespace

void MTGAccum::FreeCells::operator()(void* p) const { std::free(p); }

// Every early return leaves sums_ null, the sign of an accumulator that cannot store: adding,
// resolving and FillHoles test it first. That is why the sums are handed back when the extras
// cannot be had.
MTGAccum::MTGAccum(int mesh, int width, int height, int alphaFlag, int blendMode, bool singles)
    : mesh_(mesh), alphaFlag_(alphaFlag), blendMode_(blendMode) {
    // Span columns are 16-bit and texel counts int: larger textures are not made.
    if (width < 1 || height < 1 || width > kMaxTexSide || height > kMaxTexSide) return;
    const int64_t n = int64_t(width) * height;
    if (n > INT32_MAX) return;
    const int blocksPerRow = (width + kTexBlockWidth - 1) / kTexBlockWidth;
    // The trailing () zeroes the states, so that each block starts as Empty and its undefined
    // cells are not read.
    state_.reset(new (std::nothrow) BlockState[size_t(blocksPerRow) * size_t(height)]());
    if (!state_) return;
    sums_ = TakeCells(spareSums, n);
    if (!sums_) return;
    if (alphaFlag_ || TexBlendMode(blendMode_) == TexBlendMode::AverageWithVariability) {
        extras_ = TakeCells(spareExtras, n);
        if (!extras_) {
            KeepCells(spareSums, sums_, n);
            return;
        }
    } else if (singles) {
        // Only a saving: without them every block is written as sums.
        singles_ = TakeCells(spareSingles, n);
    }
    width_ = width, height_ = height, texels_ = n, blocksPerRow_ = blocksPerRow;
}

MTGAccum::~MTGAccum() {
    KeepCells(spareSums, sums_, texels_);
    KeepCells(spareExtras, extras_, texels_);
    KeepCells(spareSingles, singles_, texels_);
}

MTGAccum::Cell MTGAccum::At(int x, int y) const { return CellOf(x, y); }

// Blocks are numbered row after row and none spans two rows: with 3 blocks a row, block 7 lies in
// row 7 / 3 = 2 at place 7 % 3 = 1, so its first cell is 2 * width_ + kTexBlockWidth.
size_t MTGAccum::FirstOf(size_t block) const {
    const size_t y = block / size_t(blocksPerRow_), x0 = block % size_t(blocksPerRow_) * kTexBlockWidth;
    return y * size_t(width_) + x0;
}

int MTGAccum::CellsOf(size_t block) const {
    return std::min(kTexBlockWidth, width_ - int(block % size_t(blocksPerRow_)) * kTexBlockWidth);
}

void MTGAccum::ClearBlock(size_t block) {
    const size_t first = FirstOf(block), n = size_t(CellsOf(block));
    std::fill_n(sums_.get() + first, n, Sums{});
    if (extras_) std::fill_n(extras_.get() + first, n, Extras{});
    state_[block] = BlockState::Full;
}

// Widens a compact block's floats to the doubles of the sums, which loses nothing. It relies on r,
// g, b, w lying in that order, four to a cell, in both planes; the singles are no longer read once
// the state is Full.
void MTGAccum::ExpandBlock(size_t block) {
    const size_t first = FirstOf(block);
    const float* from = SinglesAt(first);
    double* to = &sums_[first].r;
    for (int i = 0, n = CellsOf(block); i < n; ++i) {
        const __m128 c = _mm_load_ps(from + 4 * i);
        _mm_store_pd(to + 4 * i, _mm_cvtps_pd(c));
        _mm_store_pd(to + 4 * i + 2, _mm_cvtps_pd(_mm_movehl_ps(c, c)));
    }
    state_[block] = BlockState::Full;
}

// Only for blocks that are not Full: a Full one would fall to ExpandBlock and have its sums
// overwritten by the singles. The callers check the state first.
void MTGAccum::MakeFull(size_t block) {
    if (state_[block] == BlockState::Empty)
        ClearBlock(block);
    else
        ExpandBlock(block);
}

[[gnu::always_inline]] inline void MTGAccum::Prepare(int y, int x0, int x1) {
    for (size_t b = BlockOf(x0, y), last = BlockOf(x1 - 1, y); b <= last; ++b)
        if (state_[b] != BlockState::Full) MakeFull(b);
}

[[gnu::always_inline]] inline bool MTGAccum::Filled(int x, int y) const {
    const size_t b = BlockOf(x, y), i = size_t(x) + size_t(y) * size_t(width_);
    switch (state_[b]) {
    case BlockState::Full: return sums_[i].w != 0;
    case BlockState::Compact: return singles_[i].w != 0;
    default: return false;
    }
}

MTGAccum::Cell MTGAccum::CellOf(int x, int y) const {
    const size_t b = BlockOf(x, y), i = size_t(x) + size_t(y) * size_t(width_);
    switch (state_[b]) {
    case BlockState::Full: return CellAt(i);
    case BlockState::Compact: {
        const Singles& c = singles_[i];
        return Cell{c.r, c.g, c.b, 0, 0, 0, 0, c.w};
    }
    default: return Cell{};
    }
}

// Does not look at the state, so the index must lie in a Full block.
[[gnu::always_inline]] inline MTGAccum::Cell MTGAccum::CellAt(size_t i) const {
    const Sums& s = sums_[i];
    if (!extras_) return Cell{s.r, s.g, s.b, 0, 0, 0, 0, s.w};
    const Extras& e = extras_[i];
    return Cell{s.r, s.g, s.b, e.a, e.rr, e.gg, e.bb, s.w};
}

void MTGAccum::Store(size_t i, const Cell& c) {
    const size_t block = BlockOf(int(i % size_t(width_)), int(i / size_t(width_)));
    if (state_[block] != BlockState::Full) MakeFull(block);
    sums_[i] = Sums{c.r, c.g, c.b, c.w};
    if (extras_) extras_[i] = Extras{c.a, c.rr, c.gg, c.bb};
}

void MTGAccum::Add(int x, int y, const float rgb[3], float alpha, float weight) {
    if (!sums_ || x < 0 || y < 0 || x >= width_ || y >= height_) return;
    Prepare(y, x, x + 1);
    const size_t i = size_t(x) + size_t(y) * size_t(width_);
    Sums& c = sums_[i];
    const float r = rgb[0], g = rgb[1], b = rgb[2];
    const float a = alpha * (1.0f / 255.0f);
    const float w = weight;
    switch (TexBlendMode(blendMode_)) {
    case TexBlendMode::BestSample:
        if (alphaFlag_) {
            // The alpha mode ranks by opacity times weight: alpha 127.5 and weight 0.5 score about
            // 0.25. The test is strict, so a later sample of equal score loses and a score of 0 is
            // not stored.
            const float s = a * w;
            if (s > c.w) c.r = r, c.g = g, c.b = b, extras_[i].a = a, c.w = s;
        } else if (w > c.w) {
            c.r = r, c.g = g, c.b = b, c.w = w;
        }
        break;
    case TexBlendMode::AverageWithVariability: {
        Extras& e = extras_[i];
        const float wr = w * r, wg = w * g, wb = w * b;
        c.r += wr, e.rr += wr * r;
        c.g += wg, e.gg += wg * g;
        c.b += wb, e.bb += wb * b;
        c.w += w;
        break;
    }
    default:
        if (alphaFlag_) {
            // Colour is weighted by w * a, and the extras gather the same factor as the later
            // divisor. With weight 1, r = 100 at a = 1 and r = 200 at a = 0.5 sum to 200 over 1.5,
            // about 133.
            const float t = w * a;
            c.r += t * r, c.g += t * g, c.b += t * b, extras_[i].a += t, c.w += w;
        } else {
            c.r += w * r, c.g += w * g, c.b += w * b, c.w += w;
        }
        break;
    }
}

// Tries to put a run into the compact plane, which holds at most one sample a cell. False means
// nothing was written and the caller must add the run to the sums: the block is Full, the run
// crosses a block edge, or a wanted cell is taken. All of this is decided before the first store.
template <bool average>
bool MTGAccum::AddSingles(int x0, int y, int n, const bool* ok, const float (*rgb)[4], float weight) {
    const size_t block = BlockOf(x0, y);
    const BlockState state = state_[block];
    if (state == BlockState::Full || (x0 + n - 1) / kTexBlockWidth != x0 / kTexBlockWidth) return false;
    float* to = SinglesAt(size_t(y) * size_t(width_) + size_t(x0));
    if (state == BlockState::Compact) {
        // Only cells still all +0 can take a sample here: their sums would be 0 + it.
        const __m128i none = _mm_setzero_si128();
        for (int i = 0; i < n; ++i) {
            const __m128i cell = _mm_load_si128(reinterpret_cast<const __m128i*>(to + 4 * i));
            if (ok[i] && _mm_movemask_epi8(_mm_cmpeq_epi32(cell, none)) != 0xFFFF) return false;
        }
    }
    // The colour's fourth float is ignored: keep clears it and last fills the lane, with 1 for the
    // average so that the product leaves the weight, or with the weight itself for the best
    // sample. Averaging (10, 20, 30) at weight 0.5 stores (5, 10, 15, 0.5).
    const __m128 keep = _mm_castsi128_ps(_mm_setr_epi32(-1, -1, -1, 0)), zero = _mm_setzero_ps();
    // The average's (w r, w g, w b, w) in single precision, plus 0 (-0 turning +0): the sums a
    // cleared cell takes. The best sample's (r, g, b, w), taken when w beats a cleared cell's 0.
    const __m128 w = average ? _mm_set1_ps(weight) : _mm_setr_ps(0, 0, 0, weight);
    const __m128 last = average ? _mm_setr_ps(0, 0, 0, 1) : w;
    const bool wins = average || weight > 0;
    auto sample = [&](int i) {
        if (!ok[i] || !wins) return zero;
        const __m128 v = _mm_or_ps(_mm_and_ps(_mm_loadu_ps(rgb[i]), keep), last);
        return average ? _mm_add_ps(_mm_mul_ps(v, w), zero) : v;
    };
    const int bx = x0 - x0 % kTexBlockWidth, cells = std::min(kTexBlockWidth, width_ - bx);
    // Streaming needs the run to cover the whole block, with zeros for the samples not ok;
    // otherwise cells outside the run would keep undefined contents under a Compact state. Partial
    // runs clear an Empty block first instead.
    if (state == BlockState::Empty && x0 == bx && n == cells) {
        // To memory without its lines being read in first (OrderStreamedCells orders them for
        // other threads).
        for (int i = 0; i < n; ++i) _mm_stream_ps(to + 4 * i, sample(i));
    } else {
        // The block's other runs follow: its lines stay in the caches.
        if (state == BlockState::Empty)
            std::fill_n(singles_.get() + size_t(y) * size_t(width_) + size_t(bx), cells, Singles{});
        for (int i = 0; i < n; ++i)
            if (ok[i]) _mm_store_ps(to + 4 * i, sample(i));
    }
    state_[block] = BlockState::Compact;
    return true;
}

void MTGAccum::AddRun(int x0, int y, int n, const bool* ok, const float (*rgb)[4], const float* alpha, float weight) {
    // A run reaching outside goes sample by sample, as Add drops each one out of range. Comparing
    // n with width_ - x0 avoids the sum x0 + n, which could overflow.
    if (!sums_ || y < 0 || y >= height_ || x0 < 0 || n > width_ - x0) {
        for (int i = 0; i < n; ++i)
            if (ok[i]) Add(x0 + i, y, rgb[i], alpha[i], weight);
        return;
    }
    // Prepare and the block test in AddSingles take x0 + n - 1 as the last column, so an empty run
    // has to stop here.
    if (n <= 0) return;
    const TexBlendMode mode = TexBlendMode(blendMode_);
    const bool average =
        mode != TexBlendMode::BestSample && mode != TexBlendMode::AverageWithVariability && !alphaFlag_;
    // The singles are there only without alpha and variability.
    if (singles_ &&
        (average ? AddSingles<true>(x0, y, n, ok, rgb, weight) : AddSingles<false>(x0, y, n, ok, rgb, weight)))
        return;
    if (average) {
        // (w r, w g, w b, w) in single precision, added to (r, g, b, w): the products and sums
        // of Add, four lanes at once.
        const __m128 w = _mm_set1_ps(weight);
        const __m128 keep = _mm_castsi128_ps(_mm_setr_epi32(-1, -1, -1, 0));
        const __m128 lastOne = _mm_setr_ps(0, 0, 0, 1);
        // Turns compact blocks into sums first, so samples that AddSingles stored earlier are
        // added to and not lost.
        Prepare(y, x0, x0 + n);
        Sums* c = sums_.get() + size_t(y) * size_t(width_) + size_t(x0);
        for (int i = 0; i < n; ++i) {
            if (!ok[i]) continue;
            const __m128 v = _mm_mul_ps(_mm_or_ps(_mm_and_ps(_mm_loadu_ps(rgb[i]), keep), lastOne), w);
            double* cell = &c[i].r;
            _mm_storeu_pd(cell, _mm_add_pd(_mm_loadu_pd(cell), _mm_cvtps_pd(v)));
            _mm_storeu_pd(cell + 2, _mm_add_pd(_mm_loadu_pd(cell + 2), _mm_cvtps_pd(_mm_movehl_ps(v, v))));
        }
        return;
    }
    for (int i = 0; i < n; ++i)
        if (ok[i]) Add(x0 + i, y, rgb[i], alpha[i], weight);
}

// A store fence orders the calling thread's stores only, so each thread that added runs has to
// call it after its last one and before another thread reads the cells.
void MTGAccum::OrderStreamedCells() { _mm_sfence(); }

void MTGAccum::Resolve(int x, int y, float rgba[4]) const {
    // ResolveCell writes nothing for an empty cell, so the zeros must be in place first.
    rgba[0] = rgba[1] = rgba[2] = rgba[3] = 0.0f;
    if (!sums_ || x < 0 || y < 0 || x >= width_ || y >= height_) return;
    ResolveCell(At(x, y), rgba);
}

namespace {

// (n0, n1, n2, n3) / (d0, d1, d2, d3) as four floats, two lanes a division: the same quotients
// and roundings as one at a time.
[[gnu::always_inline]] inline void DivideToFloats(__m128d n01, __m128d n23, __m128d d01, __m128d d23, float* out) {
    const __m128 lo = _mm_cvtpd_ps(_mm_div_pd(n01, d01)), hi = _mm_cvtpd_ps(_mm_div_pd(n23, d23));
    _mm_storeu_ps(out, _mm_movelh_ps(lo, hi));
}

[[gnu::always_inline]] inline void ToFloats(__m128d v01, __m128d v23, float* out) {
    _mm_storeu_ps(out, _mm_movelh_ps(_mm_cvtpd_ps(v01), _mm_cvtpd_ps(v23)));
}

}  // namespace

// rgba holds four floats for each of the row's width_ texels. Without storage or for a row outside
// the texture it is left untouched, unlike in Resolve, which writes zeros.
void MTGAccum::ResolveRow(int y, float* rgba) const {
    if (!sums_ || y < 0 || y >= height_) return;
    // Runs of blocks in one state resolve together; a block never written is empty.
    const BlockState* state = state_.get() + size_t(y) * size_t(blocksPerRow_);
    for (int b = 0; b < blocksPerRow_;) {
        const BlockState s = state[b];
        int e = b + 1;
        while (e < blocksPerRow_ && state[e] == s) ++e;
        const int x0 = b * kTexBlockWidth, x1 = std::min(e * kTexBlockWidth, width_);
        if (s == BlockState::Full)
            ResolveCells(y, x0, x1, rgba + 4 * size_t(x0));
        else if (s == BlockState::Compact)
            ResolveCompactCells(y, x0, x1, rgba + 4 * size_t(x0));
        else
            std::fill(rgba + 4 * size_t(x0), rgba + 4 * size_t(x1), 0.0f);
        b = e;
    }
}

// For Full blocks only. The extras are read just with the alpha flag or in the variability mode,
// the two cases in which the constructor allocates them.
void MTGAccum::ResolveCells(int y, int x0, int x1, float* rgba) const {
    const size_t row = size_t(y) * size_t(width_) + size_t(x0);
    const Sums* s = sums_.get() + row;
    const Extras* e = extras_ ? extras_.get() + row : nullptr;
    const int n = x1 - x0;
    const __m128d one = _mm_set1_pd(1.0);
    const __m128 zero = _mm_setzero_ps();
    // The mode is the row's, so each form gets a loop of its own.
    const TexBlendMode mode = TexBlendMode(blendMode_);
    if (mode == TexBlendMode::AverageWithVariability) {
        for (int x = 0; x < n; ++x, rgba += 4) {
            rgba[0] = rgba[1] = rgba[2] = rgba[3] = 0.0f;
            ResolveCell(CellAt(row + size_t(x)), rgba);
        }
    } else if (mode == TexBlendMode::BestSample) {
        for (int x = 0; x < n; ++x, rgba += 4) {
            const __m128d rg = _mm_loadu_pd(&s[x].r), bw = _mm_loadu_pd(&s[x].b);
            if (s[x].w == 0 || (alphaFlag_ && e[x].a == 0)) {
                _mm_storeu_ps(rgba, zero);
            } else {
                // (b, a) with the alpha flag, else (b, 1).
                const __m128d ba = _mm_move_sd(alphaFlag_ ? _mm_set1_pd(e[x].a) : one, bw);
                ToFloats(rg, ba, rgba);
            }
        }
    } else {
        for (int x = 0; x < n; ++x, rgba += 4) {
            // With alpha the divisor is the summed w * a, which can be 0 although w is not: wholly
            // transparent samples give zeros, not a division by 0.
            const double d = alphaFlag_ ? e[x].a : s[x].w;
            if (s[x].w == 0 || d == 0) {
                _mm_storeu_ps(rgba, zero);
                continue;
            }
            const __m128d rg = _mm_loadu_pd(&s[x].r), bw = _mm_loadu_pd(&s[x].b);
            const __m128d dd = _mm_set1_pd(d);
            // (b, 1) / (d, 1) gives b / d and exactly 1.
            DivideToFloats(rg, _mm_move_sd(one, bw), dd, _mm_move_sd(one, dd), rgba);
        }
    }
}

namespace {

// Resolves n compact cells, (r, g, b, w) a cell: the best sample as it is, or the average.
template <bool best>
void ResolveSingles(const float* cells, int n, float* rgba) {
    // Uses the formulas of ResolveCells on the widened values, so a texel resolves alike whether
    // its block stayed compact or was expanded.
    const __m128d one = _mm_set1_pd(1.0);
    for (int x = 0; x < n; ++x, rgba += 4) {
        const __m128 c = _mm_load_ps(cells + 4 * x);
        const __m128d rg = _mm_cvtps_pd(c), bw = _mm_cvtps_pd(_mm_movehl_ps(c, c));
        const double w = _mm_cvtsd_f64(_mm_unpackhi_pd(bw, bw));
        if (w == 0) {
            _mm_storeu_ps(rgba, _mm_setzero_ps());
        } else if (best) {
            ToFloats(rg, _mm_move_sd(one, bw), rgba);
        } else {
            const __m128d ww = _mm_set1_pd(w);
            DivideToFloats(rg, _mm_move_sd(one, bw), ww, _mm_move_sd(one, ww), rgba);
        }
    }
}

}  // namespace

void MTGAccum::ResolveCompactCells(int y, int x0, int x1, float* rgba) const {
    const float* cells = SinglesAt(size_t(y) * size_t(width_) + size_t(x0));
    if (TexBlendMode(blendMode_) == TexBlendMode::BestSample)
        ResolveSingles<true>(cells, x1 - x0, rgba);
    else
        ResolveSingles<false>(cells, x1 - x0, rgba);
}

[[gnu::always_inline]] inline void MTGAccum::ResolveCell(const Cell& c, float rgba[4]) const {
    if (c.w == 0) return;
    double out[4];
    switch (TexBlendMode(blendMode_)) {
    case TexBlendMode::BestSample:
        if (alphaFlag_) {
            if (c.a == 0) return;
            out[0] = c.r, out[1] = c.g, out[2] = c.b, out[3] = c.a;
        } else {
            out[0] = c.r, out[1] = c.g, out[2] = c.b, out[3] = 1;
        }
        break;
    // The fourth output is the root of the three channels' summed variance, each (w * rr - r * r)
    // / (w * w). Two samples of weight 1 with r = 10 and 20 and constant g and b give (2 * 500 -
    // 900) / 4 = 25, so 5.
    case TexBlendMode::AverageWithVariability: {
        // Rounding can take the summed variance just below zero; it means none.
        const double var =
            ((c.w * c.rr - c.r * c.r) + (c.w * c.gg - c.g * c.g) + (c.w * c.bb - c.b * c.b)) / (c.w * c.w);
        out[0] = c.r / c.w, out[1] = c.g / c.w, out[2] = c.b / c.w, out[3] = std::sqrt(std::max(var, 0.0));
        break;
    }
    default:
        if (alphaFlag_) {
            if (c.a == 0) return;
            out[0] = c.r / c.a, out[1] = c.g / c.a, out[2] = c.b / c.a, out[3] = 1;
        } else {
            out[0] = c.r / c.w, out[1] = c.g / c.w, out[2] = c.b / c.w, out[3] = 1;
        }
        break;
    }
    for (int i = 0; i < 4; ++i) rgba[i] = float(out[i]);
}

void MTGAccum::AddCell(Cell& to, const Cell& from) {
    to.r += from.r, to.g += from.g, to.b += from.b, to.a += from.a;
    to.rr += from.rr, to.gg += from.gg, to.bb += from.bb, to.w += from.w;
}

// Adds up the filled neighbours of an empty cell; a zero weight in the result means that none
// counted. It reads the rows above and below too, so those must be complete.
MTGAccum::Cell MTGAccum::HoleSum(int x, int y) const {
    const int W = width_, H = height_;
    // A best-sample cell holds one sample, not a sum: the hole takes its neighbours' samples
    // weighted by their weights, so that it resolves to their weighted mean as the sums do.
    const bool best = TexBlendMode(blendMode_) == TexBlendMode::BestSample;
    Cell sum{};
    auto take = [&](int cx, int cy) {
        Cell c = CellOf(cx, cy);
        if (c.w == 0) return false;
        // Samples r = 10 at weight 1 and r = 40 at weight 3 sum to 130 over 4; the division at the
        // end makes that 32.5.
        if (best) c.r *= c.w, c.g *= c.w, c.b *= c.w, c.a *= c.w;
        AddCell(sum, c);
        return true;
    };
    if (x > 0) take(x - 1, y);
    if (x < W - 1) take(x + 1, y);
    // Diagonals count only beside a filled neighbour above or below.
    if (y > 0 && take(x, y - 1)) {
        // A cell whose only filled neighbour is a diagonal therefore stays a hole.
        if (x > 0) take(x - 1, y - 1);
        if (x < W - 1) take(x + 1, y - 1);
    }
    if (y < H - 1 && take(x, y + 1)) {
        if (x > 0) take(x - 1, y + 1);
        if (x < W - 1) take(x + 1, y + 1);
    }
    if (best && sum.w != 0) sum.r /= sum.w, sum.g /= sum.w, sum.b /= sum.w, sum.a /= sum.w;
    return sum;
}

// Gives what FillHoles followed by ResolveRow would, without storing anything: holes are blended
// from the cells themselves, not from other filled holes.
void MTGAccum::ResolveFilledRow(int y, float* rgba) const {
    if (!sums_ || y < 0 || y >= height_) return;
    ResolveRow(y, rgba);
    // Empty cells resolved to zero; those a fill would reach take their neighbours' blend.
    const BlockState* state = state_.get() + size_t(y) * size_t(blocksPerRow_);
    for (int b = 0; b < blocksPerRow_; ++b) {
        const int x0 = b * kTexBlockWidth, n = std::min(kTexBlockWidth, width_ - x0);
        const size_t first = size_t(y) * size_t(width_) + size_t(x0);
        const BlockState s = state[b];
        for (int i = 0; i < n; ++i) {
            if (s == BlockState::Full ? sums_[first + size_t(i)].w != 0
                                      : s == BlockState::Compact && singles_[first + size_t(i)].w != 0)
                continue;
            const Cell sum = HoleSum(x0 + i, y);
            if (sum.w != 0) ResolveCell(sum, rgba + 4 * size_t(x0 + i));
        }
    }
}

// Grows the written area by at most one cell a call; a second call would reach further, since the
// cells filled here then count as neighbours.
void MTGAccum::FillHoles(ParallelServer* server) {
    if (!sums_) return;
    const int W = width_, H = height_;
    // Every band is scanned before any cell is written: fills read only the cells as they were.
    const int bands = (H + kRowsPerItem - 1) / kRowsPerItem;
    // One list for each band, so the tasks append without a lock.
    std::vector<std::vector<std::pair<int64_t, Cell>>> found(static_cast<size_t>(bands));
    ParallelForEach(server, bands, 0, [&](int band, int) {
        std::vector<std::pair<int64_t, Cell>>& fills = found[size_t(band)];
        for (int y = band * kRowsPerItem; y < std::min(H, (band + 1) * kRowsPerItem); ++y) {
            for (int x = 0; x < W; ++x) {
                if (Filled(x, y)) continue;
                const Cell sum = HoleSum(x, y);
                if (sum.w != 0) fills.emplace_back(int64_t(x) + int64_t(y) * W, sum);
            }
        }
    });
    // Storing stays on the calling thread, as Store may change the state of a whole block that
    // several fills share.
    for (const auto& fills : found)
        for (const auto& [index, sum] : fills) Store(size_t(index), sum);
}

// A tighter limit on texels than the constructor's. The product is formed in 64 bits: 16384 by
// 8192 is 134217728 texels, one more than INT32_MAX / 16, and does not fit.
bool TexStoreFits(int width, int height) {
    if (width < 1 || height < 1 || width > kMaxTexSide || height > kMaxTexSide) return false;
    return int64_t(width) * height <= INT32_MAX / 16;
}

// Gives 1 up to start, 0 from end on, and 1 - t^exponent between, t being the share of the way
// covered. With start 2, end 6 and exponent 2, q = 4 has t = 0.5 and gives 0.75.
double TexAlphaRamp(double q, double start, double exponent, double end) {
    const double d = q - start;
    if (d <= 0) return 1.0;
    // This also catches an end at or before start, so the division below has a positive divisor.
    if (d >= end - start) return 0.0;
    return 1.0 - std::pow(d / (end - start), exponent);
}
