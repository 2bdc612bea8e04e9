/*
 * Keeps each tracker's reference patterns between searches, so that a pattern is read again only
 * when its frame, rectangle or channel changes. PatternCacheOf finds the tracker's record, and
 * CoarsePatternFor and RefinePatternFor return the slot's pattern or refill it. Without a record
 * or valid slot they return a fresh pattern that the caller owns; otherwise the cache keeps
 * ownership and the caller must not free it.
 */
#include "tracking/patterncache.h"

#include <cstdlib>

#include "scene/quascene.h"
#include "shot/views/frameviews.h"
#include "shot/views/samplepatch.h"
#include "tracking/floatpatch.h"
#include "tracking/patternsearch.h"

namespace {

bool SameRect(const ImgRect& a, const ImgRect& b) {
    return a.x0 == b.x0 && a.y0 == b.y0 && a.x1 == b.x1 && a.y1 == b.y1;
}

}  // namespace

void TrackerPatternCacheRec::Free() {
    // Each kind of pattern has its own release function, and the pointers are nulled so that a
    // second call does no harm. The frame and channel keys may stay, since lookups test the
    // pointer first.
    for (int k = 0; k < kSlots; ++k) {
        FreeRectBgr8(coarse[k]);
        coarse[k] = nullptr;
        FreeSamplePatch(refine[k]);
        refine[k] = nullptr;
        delete liCoarse[k];
        liCoarse[k] = nullptr;
        delete liRefine[k];
        liRefine[k] = nullptr;
    }
    std::free(spotWeights);
    spotWeights = nullptr;
    spotWidth = spotHeight = spotStride = -1;
    spotNormaliser = 0.0;
}

TrackerPatternCacheRec* PatternCacheOf(QuaScene& scene, int t) {
    if (t < 0 || t >= scene.GetCacheCount()) return nullptr;
    // A record of another type gives null, which the pattern functions treat as having no cache.
    return dynamic_cast<TrackerPatternCacheRec*>(scene.GetCacheRec(t));
}

RectBgr8* CoarsePatternFor(QuaScene& scene, TrackerPatternCacheRec* rec, int slot, int shot, int frame,
                           const ImgRect& rect, int channel) {
    if (!rec || slot < 0 || slot >= TrackerPatternCacheRec::kSlots)
        return ExtractChannelRgb24(GetFrameRGB24(scene, shot, frame, &rect, nullptr), channel);
    // A reference to the slot, so the assignments below update the cache itself.
    RectBgr8*& pattern = rec->coarse[slot];
    if (pattern && rec->coarseFrame[slot] == frame && SameRect(pattern->rect, rect) &&
        rec->coarseChannel[slot] == channel)
        return pattern;
    FreeRectBgr8(pattern);
    pattern = ExtractChannelRgb24(GetFrameRGB24(scene, shot, frame, &rect, nullptr), channel);
    // After a failed read the key is -1 and the pattern null, so the next call reads again.
    rec->coarseFrame[slot] = pattern ? frame : -1;
    rec->coarseChannel[slot] = pattern ? channel : -1;
    return pattern;
}

RectRgba16* RefinePatternFor(QuaScene& scene, TrackerPatternCacheRec* rec, int slot, int shot, int frame,
                             const ImgRect& rect, int width, int height, int channel) {
    if (!rec || slot < 0 || slot >= TrackerPatternCacheRec::kSlots)
        return ExtractChannelRgb16(SampleSupvPatch(scene, shot, frame, rect, width, height, nullptr), channel);
    RectRgba16*& pattern = rec->refine[slot];
    if (pattern && rec->refineFrame[slot] == frame && SameRect(pattern->rect, rect) &&
        rec->refineChannel[slot] == channel)
        return pattern;
    // Unlike the coarse case, the old patch is passed to the sampler instead of being freed first,
    // and the slot takes whatever pointer comes back.
    pattern = ExtractChannelRgb16(SampleSupvPatch(scene, shot, frame, rect, width, height, pattern), channel);
    rec->refineFrame[slot] = pattern ? frame : -1;
    rec->refineChannel[slot] = pattern ? channel : -1;
    return pattern;
}

TrackerCacheRec* PatternCacheServices::MakeCacheRec(QuaScene& scene, int t) {
    // The record is allocated with new and must be released through FreeCacheRec, which deletes
    // it.
    auto* rec = new TrackerPatternCacheRec;
    rec->id = scene.Trackers().GetUid(t);
    rec->scene = &scene;
    rec->tracker = t;
    return rec;
}

void PatternCacheServices::FreeCacheRec(TrackerCacheRec* rec) { delete rec; }
