// The shot accessors that reach through a shot's cache to its frame cache and frame store.

#include <cstdint>
#include <vector>

#include "scene/quascene.h"
#include "shot/sources/fetchaheadcache.h"
#include "shot/sources/shotcache.h"

namespace {

ShotCache* CacheAt(ShotAccess& shots, int s) {
    if (s < 0 || size_t(s) >= shots.shotCaches.size()) return nullptr;
    return shots.shotCaches[size_t(s)].get();
}

FrameCompany* FramesAt(ShotAccess& shots, int s) {
    ShotCache* cache = CacheAt(shots, s);
    return cache ? cache->frames : nullptr;
}

}  // namespace

int ShotAccess::ReadAheadFrame(int s, int f) {
    ShotCache* cache = CacheAt(*this, s);
    return cache ? cache->PrefetchAhead(f) : 0;
}

int ShotAccess::IsFrameCached(int s, int f) {
    ShotCache* cache = CacheAt(*this, s);
    return cache ? cache->IsFrameCached(f) : 0;
}

void ShotAccess::DropCachedFrame(int s, int f) {
    if (ShotCache* cache = CacheAt(*this, s)) cache->DropFrame(f);
}

int ShotAccess::RevalidateFrameCache(int s) {
    ShotCache* cache = CacheAt(*this, s);
    if (!cache || !cache->frames || !cache->scene || s >= cache->scene->GetShotCount()) return 0;
    return cache->frames->Revalidate(*cache->scene, s);
}

void ShotAccess::SyncFrameCache(int s) {
    if (FrameCompany* frames = FramesAt(*this, s)) frames->Sync();
}

void ShotAccess::CancelPendingFrames(int s) {
    if (FrameCompany* frames = FramesAt(*this, s)) frames->CancelPending();
}

bool ShotAccess::FrameCacheChanged(int s) {
    FrameCompany* frames = FramesAt(*this, s);
    return frames && frames->Store().ChangedSinceLastAsked() != 0;
}

int ShotAccess::IsRawFrameReuse(int s) {
    FrameCompany* frames = FramesAt(*this, s);
    return frames ? frames->IsRawFrameReuse() : 0;
}

void ShotAccess::SetRawFrameReuse(int s, int on) {
    if (FrameCompany* frames = FramesAt(*this, s)) frames->SetRawFrameReuse(on);
}

int ShotAccess::GetFrameCacheMaxFrames(int s) {
    FrameCompany* frames = FramesAt(*this, s);
    return frames ? frames->GetMaxFrames() : 0;
}

void ShotAccess::SetFrameCacheMaxFrames(int s, int n) {
    if (FrameCompany* frames = FramesAt(*this, s)) frames->SetMaxFrames(n);
}

void ShotAccess::CopyFramePresence(int s, std::vector<uint8_t>& out) {
    FrameCompany* frames = FramesAt(*this, s);
    if (!frames) {
        out.clear();
        return;
    }
    frames->Store().CopyFlags(out);
}
