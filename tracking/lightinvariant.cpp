/*
 * Finds a tracker's pattern in a frame by least-squares fitting at every offset, in two stages.
 * LICoarseSearch works on frame pixels and hands its search patch to the caller, who passes it to
 * LIRefineSearch so that the refinement upsamples it without reading the frame again. Both stages
 * get their pattern from the tracker's cache slot or read it, then call LIMatch, which scores
 * offsets with LIScore through LIMatchTask. A pattern belongs to the cache when the slot is valid
 * and to the searching function otherwise.
 */
#include "tracking/lightinvariant.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "base/parallel/parallelserver.h"
#include "scene/quascene.h"
#include "tracking/coarsesearch.h"
#include "tracking/floatpatch.h"
#include "tracking/patterncache.h"
#include "tracking/patternsearch.h"

namespace {

// Must stay above kNoBest: the scan for the best score starts at kNoBest and compares with a
// strict less-than, so an offset without a fit can never win.
constexpr double kNoFit = 2e10;
constexpr double kNoBest = 1e10;

bool SameRect(const ImgRect& a, const ImgRect& b) {
    return a.x0 == b.x0 && a.y0 == b.y0 && a.x1 == b.x1 && a.y1 == b.y1;
}

// Scores of offsets by index (row * columns + column); each worker writes its own items.
class LIMatchTask : public ParallelTask {
public:
    // The pattern's own sums do not depend on the offset, so they are taken once here and only
    // read by the workers. The task keeps references, so both patches and the scores must outlive
    // it.
    LIMatchTask(const FloatPatch& search, const FloatPatch& pattern, int columns, double* scores)
        : search_(search), pattern_(pattern), columns_(columns), scores_(scores) {
        N_ = double(pattern.width) * pattern.height;
        for (int y = 0; y < pattern.height; ++y) {
            const float* p = pattern.Row(y);
            for (int x = 0; x < pattern.width; ++x) Sp_ += p[x], Spp_ += double(p[x]) * p[x];
        }
    }

    int Run(int start, int count, int) override {
        for (int i = start; i < start + count; ++i) {
            // With 24 columns, item 50 is column 2 of row 2.
            const int ox = i % columns_, oy = i / columns_;
            double Ss = 0, Sss = 0, Sps = 0;
            for (int y = 0; y < pattern_.height; ++y) {
                const float* p = pattern_.Row(y);
                const float* s = search_.Row(oy + y) + ox;
                for (int x = 0; x < pattern_.width; ++x) {
                    Ss += s[x];
                    Sss += double(s[x]) * s[x];
                    Sps += double(p[x]) * s[x];
                }
            }
            scores_[i] = LIScore(N_, Sp_, Spp_, Ss, Sss, Sps);
        }
        return 0;
    }

private:
    const FloatPatch& search_;
    const FloatPatch& pattern_;
    int columns_;
    double* scores_;
    double N_ = 0, Sp_ = 0, Spp_ = 0;
};

// The slot's cached pattern of the lighting-invariant search when it still matches.
FloatPatch* CachedPattern(FloatPatch* cached, int cachedFrame, int cachedChannel, const TrackSearchRequest& r,
                          const ImgRect& rect) {
    // The window is compared as well as frame and channel, because the pattern's rectangle can
    // change while its reference frame stays the same.
    if (cached && cachedFrame == r.refFrame && cachedChannel == r.channel && SameRect(cached->window, rect))
        return cached;
    return nullptr;
}

bool HasSlot(const TrackerPatternCacheRec* rec, int slot) {
    return rec && slot >= 0 && slot < TrackerPatternCacheRec::kSlots;
}

}  // namespace

double LIScore(double N, double Sp, double Spp, double Ss, double Sss, double Sps) {
    // D is N squared times the variance of the image pixels, so it is 0 for a flat window, where
    // no gain can be determined.
    const double D = N * Sss - Ss * Ss;
    if (D == 0) return kNoFit;
    const double g = (N * Sps - Sp * Ss) / D;
    // Written as a negated test so that a NaN gain is refused too.
    if (!(g >= 0)) return kNoFit;
    const double b = (Sp * Sss - Ss * Sps) / D;
    // The residual expanded into sums, so no second pass over the pixels is needed. For p = (3, 5)
    // and s = (1, 2) the sums are Sp 8, Spp 34, Ss 3, Sss 5, Sps 13; D is 1, g 2 and b 1, and the
    // score is -20 - 14 + 34 = 0, an exact fit.
    const double score = ((b * Ss - Sps) * 2 + g * Sss) * g + (b * N - 2 * Sp) * b + Spp;
    return score > 0 ? score : 0.0;
}

int LIMatch(const FloatPatch& search, const FloatPatch& pattern, Vec2& offset, double& fom) {
    // Offsets run from 0 to columns - 1, so the position flush with the far edge is not examined.
    // A window 40 wide and a pattern 16 wide give offsets 0 to 23, and equal sizes give none.
    const int columns = search.width - pattern.width, rows = search.height - pattern.height;
    if (columns <= 0 || rows <= 0 || pattern.width <= 0 || pattern.height <= 0) return 0;
    const int count = columns * rows;
    std::vector<double> scores(size_t(count), kNoBest);
    LIMatchTask task(search, pattern, columns, scores.data());
    // The block size is the count divided by twice the workers, rounded up: 100 offsets on 4
    // workers go out in blocks of 13. With no workers, or a busy server, the calling thread scores
    // everything itself.
    const int workers = ParallelServer::WorkerCount();
    if (workers > 0 && !ParallelServer::IsBusy())
        ParallelServer::Run(task, 0, count, (count + 2 * workers - 1) / (2 * workers));
    else
        task.Run(0, count, 0);
    // The first smallest in offset order, whatever worker scored it: the same answer for any
    // number of workers.
    int best = -1;
    double bestScore = kNoBest;
    for (int i = 0; i < count; ++i)
        if (scores[size_t(i)] < bestScore) bestScore = scores[size_t(i)], best = i;
    if (best < 0) return 0;
    const int bx = best % columns, by = best / columns;
    int result = 1;
    // The parabola needs a neighbour on both sides, so a border minimum keeps its whole-pixel
    // offset. A single row or column of offsets always ends here.
    if (bx == 0 || bx == columns - 1 || by == 0 || by == rows - 1) {
        offset.Set(bx, by);
        result = 2;
    } else {
        const double* s = scores.data();
        offset.Set(bx + ParabolaVertex(s[best - 1], s[best], s[best + 1]),
                   by + ParabolaVertex(s[best - columns], s[best], s[best + columns]));
    }
    fom = std::sqrt(bestScore / (double(pattern.width) * pattern.height));
    return result;
}

int LICoarseSearch(QuaScene& scene, const TrackSearchRequest& request, Vec2& position, double& fom,
                   FloatPatch** searchImage) {
    const int W = request.width, H = request.height;
    SearchWindow w;
    if (!SearchWindowOf(request, W, H, 1, 1.0, w)) return 0;
    const ImgRect patternRect{w.left, w.top, w.left + w.pw, w.top + w.ph};
    TrackerPatternCacheRec* rec = PatternCacheOf(scene, request.tracker);
    const bool cached = HasSlot(rec, request.slot);
    FloatPatch* pattern = cached ? CachedPattern(rec->liCoarse[request.slot], rec->liCoarseFrame[request.slot],
                                                 rec->liCoarseChannel[request.slot], request, patternRect)
                                 : nullptr;
    if (!pattern) {
        pattern = FloatFrameRect(scene, request.shot, W, H, request.refFrame, patternRect, request.channel);
        // The old pattern is deleted before the slot takes the new one. After a failed read the
        // slot holds null and -1, so the next call tries again.
        if (cached) {
            delete rec->liCoarse[request.slot];
            rec->liCoarse[request.slot] = pattern;
            rec->liCoarseFrame[request.slot] = pattern ? request.refFrame : -1;
            rec->liCoarseChannel[request.slot] = pattern ? request.channel : -1;
        }
    }
    if (!pattern) return 0;
    const int g = FilterMargin(request.filterMode);
    // The margin is read for the refinement's filter, and SetWindow then narrows the patch to the
    // offsets wanted here. The margin is cut at the frame's edges, which is why the window is
    // placed relative to full and not at g.
    const ImgRect full{std::max(0, w.x0 - g), std::max(0, w.y0 - g), std::min(W, w.x1 + g + 1),
                       std::min(H, w.y1 + g + 1)};
    FloatPatch* search = FloatFrameRect(scene, request.shot, W, H, request.frame, full, request.channel);
    Vec2 offset;
    double merit = 0.0;
    int result = 0;
    if (search && search->SetWindow(w.x0 - full.x0, w.y0 - full.y0, w.x1 - w.x0, w.y1 - w.y0))
        result = LIMatch(*search, *pattern, offset, merit);
    // This must come before the early return below, or an uncached pattern would leak.
    if (!cached) delete pattern;
    if (result == 0) {
        delete search;
        return 0;
    }
    // The offset is that of the pattern's corner, so w.rx - w.left is added before the pixel
    // centre is mapped to -1 to 1. With w.x0 100, a difference of 8, offset 12.5 and width 720, x
    // is 121 * 2 / 720 - 1, about -0.664.
    position.Set((w.x0 + (w.rx - w.left) + offset.x + 0.5) * 2 / W - 1,
                 (w.y0 + (w.ry - w.top) + offset.y + 0.5) * 2 / H - 1);
    fom = merit;
    // The patch changes hands only on success; on failure searchImage is left untouched.
    if (searchImage)
        *searchImage = search;
    else
        delete search;
    return result;
}

int LIRefineSearch(QuaScene& scene, const TrackSearchRequest& request, Vec2& position, double& fom,
                   const FloatPatch& searchImage) {
    const int W = request.width, H = request.height, n = TrackFilterSize(request.filterSize);
    SearchWindow w;
    if (!SearchWindowOf(request, W, H, n, 1.0, w)) return 0;
    const ImgRect patternRect{w.left, w.top, w.left + w.pw, w.top + w.ph};
    TrackerPatternCacheRec* rec = PatternCacheOf(scene, request.tracker);
    const bool cached = HasSlot(rec, request.slot);
    FloatPatch* pattern = cached ? CachedPattern(rec->liRefine[request.slot], rec->liRefineFrame[request.slot],
                                                 rec->liRefineChannel[request.slot], request, patternRect)
                                 : nullptr;
    if (!pattern) {
        const int a = n == 8 ? 3 : n == 4 ? 2 : 0;
        const int g = FilterMargin(request.filterMode);
        // The magnified rectangle is brought back to frame pixels, the start rounded down and the
        // last pixel rounded up, then widened by the margin. With n 8, x0 100, x1 164 and g 2 the
        // start is 12 - 2 = 10 and the exclusive end 21 + 2 + 1 = 24.
        const ImgRect source{std::max(0, (patternRect.x0 >> a) - g), std::max(0, (patternRect.y0 >> a) - g),
                             std::min(W, ((n + patternRect.x1 - 2) >> a) + g + 1),
                             std::min(H, ((n + patternRect.y1 - 2) >> a) + g + 1)};
        FloatPatch* src = FloatFrameRect(scene, request.shot, W, H, request.refFrame, source, request.channel);
        if (src) {
            pattern = UpsampleFloatPatch(*src, n, request.filterMode, patternRect);
            delete src;
        }
        // A pattern the frame does not wholly cover would compare a smaller patch.
        if (pattern && !SameRect(pattern->window, patternRect)) {
            delete pattern;
            pattern = nullptr;
        }
        if (cached) {
            delete rec->liRefine[request.slot];
            rec->liRefine[request.slot] = pattern;
            rec->liRefineFrame[request.slot] = pattern ? request.refFrame : -1;
            rec->liRefineChannel[request.slot] = pattern ? request.channel : -1;
        }
    }
    if (!pattern) return 0;
    FloatPatch* search = UpsampleFloatPatch(searchImage, n, request.filterMode, ImgRect{w.x0, w.y0, w.x1, w.y1});
    Vec2 offset;
    double merit = 0.0;
    const int result = search ? LIMatch(*search, *pattern, offset, merit) : 0;
    // The origin comes from the patch, not from w, since the upsampled window may differ from the
    // one asked for. It must be read before the patch is deleted.
    const int sx0 = search ? search->window.x0 : 0, sy0 = search ? search->window.y0 : 0;
    delete search;
    if (!cached) delete pattern;
    if (result == 0) return 0;
    position = NormalisedOfMagnified(sx0 + (w.rx - w.left) + offset.x, sy0 + (w.ry - w.top) + offset.y, W, H, n);
    fom = merit;
    return result;
}
