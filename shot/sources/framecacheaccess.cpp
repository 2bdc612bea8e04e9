// What reaches through a shot's cache to its frame cache and frame store.
#include "shot/sources/framecacheaccess.h"

#include <cstdint>
#include <vector>

#include "scene/quascene.h"
#include "shot/sources/fetchaheadcache.h"
#include "shot/sources/shotcache.h"

namespace {

// The sign test stands before the cast, because -1 turned into size_t would be a huge number. With
// three caches, s = 2 is the last good index and s = 3 gives null. A slot in range may itself hold
// null, so callers test the result either way. The pointer is borrowed; the scene keeps ownership.
ShotCache* CacheAt(QuaScene& scene, int s) {
    if (s < 0 || size_t(s) >= scene.shotCaches.size()) return nullptr;
    return scene.shotCaches[size_t(s)].get();
}

// Folds three cases into one null: a bad index, an empty slot and a cache without frames, so
// callers need a single test.
FrameCompany* FramesAt(QuaScene& scene, int s) {
    ShotCache* cache = CacheAt(scene, s);
    return cache ? cache->frames : nullptr;
}

}  // namespace

int PrefetchFrameLow(QuaScene& scene, int s, int f) {
    ShotCache* cache = CacheAt(scene, s);
    return cache ? cache->PrefetchAhead(f) : 0;
}

bool HasFrameCache(QuaScene& scene, int s) { return FramesAt(scene, s) != nullptr; }

int IsFrameCached(QuaScene& scene, int s, int f) {
    ShotCache* cache = CacheAt(scene, s);
    return cache ? cache->IsFrameCached(f) : 0;
}

void DropCachedFrame(QuaScene& scene, int s, int f) {
    if (ShotCache* cache = CacheAt(scene, s)) cache->DropFrame(f);
}

int ValidateShot(QuaScene& scene, int s) {
    ShotCache* cache = CacheAt(scene, s);
    // The shot number is checked again, against the scene the cache points to, because that scene
    // and not the argument is handed to Revalidate.
    if (!cache || !cache->frames || !cache->scene || s >= cache->scene->GetShotCount()) return 0;
    return cache->frames->Revalidate(*cache->scene, s);
}

void FlushReadAhead(QuaScene& scene, int s) {
    if (FrameCompany* frames = FramesAt(scene, s)) frames->Sync();
}

void ReadAheadWholeShot(QuaScene& scene, int s) {
    if (ShotCache* cache = CacheAt(scene, s)) cache->ReadAheadWholeShot();
}

void DropIdleRequests(QuaScene& scene, int s) {
    if (FrameCompany* frames = FramesAt(scene, s)) frames->CancelPending();
}

bool TakeReadAheadChanged(QuaScene& scene, int s) {
    FrameCompany* frames = FramesAt(scene, s);
    return frames && frames->Store().ChangedSinceLastAsked() != 0;
}

int IsRawFrameReuse(QuaScene& scene, int s) {
    FrameCompany* frames = FramesAt(scene, s);
    return frames ? frames->IsRawFrameReuse() : 0;
}

void SetRawFrameReuse(QuaScene& scene, int s, int on) {
    if (FrameCompany* frames = FramesAt(scene, s)) frames->SetRawFrameReuse(on);
}

int GetFrameCacheMaxFrames(QuaScene& scene, int s) {
    FrameCompany* frames = FramesAt(scene, s);
    return frames ? frames->GetMaxFrames() : 0;
}

void SetFrameCacheMaxFrames(QuaScene& scene, int s, int n) {
    if (FrameCompany* frames = FramesAt(scene, s)) frames->SetMaxFrames(n);
}

void GetCachedFrameFlags(QuaScene& scene, int s, std::vector<uint8_t>& out) {
    FrameCompany* frames = FramesAt(scene, s);
    // The vector is emptied so that a caller reusing it does not keep the flags of another shot.
    if (!frames) {
        out.clear();
        return;
    }
    frames->Store().CopyFlags(out);
}
