#pragma once
// The tracker's cached reference patterns, kept between frames in the scene's per-tracker
// record list. Four slots let two concurrent searches on one tracker, each with a second slot
// for the blend towards the next key, keep their own patterns.

#include <cstdint>

#include "image/bufferfactory.h"
#include "scene/trackertypes.h"

class QuaScene;
struct FloatPatch;

struct TrackerPatternCacheRec : TrackerCacheRec {
    static constexpr int kSlots = 4;

    TrackerPatternCacheRec() = default;
    TrackerPatternCacheRec(const TrackerPatternCacheRec&) = delete;
    TrackerPatternCacheRec& operator=(const TrackerPatternCacheRec&) = delete;
    ~TrackerPatternCacheRec() override { Free(); }
    // Releases every pattern and the spot window.
    void Free();

    QuaScene* scene = nullptr;
    int tracker = -1;
    int coarseFrame[kSlots] = {-1, -1, -1, -1};
    RectBgr8* coarse[kSlots] = {};
    int coarseChannel[kSlots] = {-1, -1, -1, -1};
    int refineFrame[kSlots] = {-1, -1, -1, -1};
    RectRgba16* refine[kSlots] = {};
    int refineChannel[kSlots] = {-1, -1, -1, -1};
    // The lighting-invariant search's patterns, by the same reuse rule.
    int liCoarseFrame[kSlots] = {-1, -1, -1, -1};
    FloatPatch* liCoarse[kSlots] = {};
    int liCoarseChannel[kSlots] = {-1, -1, -1, -1};
    int liRefineFrame[kSlots] = {-1, -1, -1, -1};
    FloatPatch* liRefine[kSlots] = {};
    int liRefineChannel[kSlots] = {-1, -1, -1, -1};
    // The spot search's weights, rebuilt when the window size changes.
    int spotWidth = -1, spotHeight = -1, spotStride = -1;
    uint16_t* spotWeights = nullptr;
    double spotNormaliser = 0.0;
};

// The record of tracker t when it is the engine's; null otherwise.
TrackerPatternCacheRec* PatternCacheOf(QuaScene& scene, int t);

// The slot's coarse pattern of the rectangle at the frame and channel: the cached one when it
// still matches, else fetched again (null when the fetch fails). Without a record the caller
// owns the result.
RectBgr8* CoarsePatternFor(QuaScene& scene, TrackerPatternCacheRec* rec, int slot, int shot, int frame,
                           const ImgRect& rect, int channel);

// The same for the slot's refinement pattern, sampled by the shot's supervised filter from
// the frame of width by height pixels (the old record handed over for reuse).
RectRgba16* RefinePatternFor(QuaScene& scene, TrackerPatternCacheRec* rec, int slot, int shot, int frame,
                             const ImgRect& rect, int width, int height, int channel);

// Makes the engine's records for the scene's tracker list.
class PatternCacheServices : public TrackerServices {
public:
    TrackerCacheRec* MakeCacheRec(QuaScene& scene, int t) override;
    void FreeCacheRec(TrackerCacheRec* rec) override;
};
