/*
 * Answers a scene's questions about its shots' images by passing each one to the ShotCache at the
 * shot's index in scene.shotCaches. CacheOf guards that lookup, and a bad index or an empty slot
 * gives the fallback chosen by the calling function. RebuildShotCacheList brings the list back
 * into step with the shot table, and has to run before indices are used against a changed table.
 * OpenShotReader settles the name a reader is opened under, and FrameSources offers part of the
 * same answers through the ShotSeams interface.
 */
#include "shot/sources/shotframes.h"

#include <cstring>
#include <memory>
#include <vector>

#include "base/fileutil.h"
#include "base/keyvaluelist.h"
#include "base/strbuf.h"
#include "image/bufferfactory.h"
#include "image/imgbuffer.h"
#include "platform/clocale.h"
#include "scene/quascene.h"
#include "scene/shotseams.h"
#include "scene/tables.h"
#include "settings/prefs.h"
#include "shot/sources/reader.h"
#include "shot/sources/shotcache.h"

namespace {

int PrefIntOr(int id, int fallback) {
    Prefs* prefs = GetPrefsUnchecked();
    return prefs ? prefs->GetInt(id) : fallback;
}

// Null covers a negative index, one past the list and a slot not filled yet. The pointer is
// borrowed from the slot's shared_ptr, so it must not be kept across a rebuild or recreate.
ShotCache* CacheOf(QuaScene& scene, int s) {
    if (s < 0 || size_t(s) >= scene.shotCaches.size()) return nullptr;
    return scene.shotCaches[size_t(s)].get();
}

void BindToShot(QuaScene& scene, ShotCache& cache, int s) {
    StrBuf image, alpha;
    scene.GetImageFileName(image, s);
    scene.GetSecondFileName(alpha, s);
    cache.Open(image.CStr(), alpha.CStr());
}

class FrameSources final : public ShotSeams {
public:
    int FirstFrameNumber(QuaScene& scene, int shot) override { return GetFirstFileFrame(scene, shot); }
    void ImageSize(QuaScene& scene, int shot, int& width, int& height) override {
        if (ShotCache* cache = CacheOf(scene, shot)) {
            cache->GetImageSize(width, height);
        } else {
            width = 1920;
            height = 1080;
        }
    }
    void RebuildShotCaches(QuaScene& scene) override { RebuildShotCacheList(scene); }
    void RecreateShotCache(QuaScene& scene, int s) override {
        ShotCache* old = CacheOf(scene, s);
        if (!old) return;
        // The frames are dropped explicitly because another holder of the shared_ptr could keep
        // the old cache alive past the reset below. After that reset, old must not be used.
        old->FlushFrames();
        scene.shotCaches[size_t(s)].reset();
        auto cache = std::make_shared<ShotCache>(&scene, s);
        // The slot is filled before the cache is opened, so a lookup by index made during the
        // opening finds the new cache and not null.
        scene.shotCaches[size_t(s)] = cache;
        BindToShot(scene, *cache, s);
    }
    bool ReaderSize(QuaScene& scene, int s, int& width, int& height) override {
        width = GetReaderWidth(scene, s);
        height = GetReaderHeight(scene, s);
        // A shot without a cache reports 0 x 0 and so false. A cache without a reader reports 1920
        // x 1080 and so true. Both outputs are written either way.
        return width > 0 && height > 0;
    }
};

FrameSources frameSources;

}  // namespace

Reader* OpenPooledReader(const char* name) {
    if (!name || !*name) return new NullReader(24.0);
    return ReaderPool::Get().Take(name);
}

ShotSeams& ShotFrameSources() { return frameSources; }

void InstallShotFrameSources() { SetShotSeams(&frameSources); }

// Works in three passes: old caches still usable are moved to their shots' new positions, the gaps
// are filled, then each cache whose reader is not current is bound to its shot's names.
void RebuildShotCacheList(QuaScene& scene) {
    const int n = scene.GetShotCount();
    std::vector<std::shared_ptr<ShotCache>> old;
    old.swap(scene.shotCaches);
    auto& list = scene.shotCaches;
    list.assign(size_t(n), nullptr);

    for (int k = 0; k < n; ++k) {
        const int64_t id = scene.GetShotId(k);
        for (auto it = old.begin(); it != old.end(); ++it) {
            if (!*it || (*it)->shotId != id) continue;
            (*it)->shotIndex = k;
            // The index has to be renumbered first, since the check compares the reader with the
            // file name of the shot the cache now stands for. A cache that fails stays in old and
            // its shot gets a new one.
            if ((*it)->IsReaderCurrent()) {
                list[size_t(k)] = std::move(*it);
                // Erasing invalidates the iterator; the break below leaves the loop before it is
                // used again.
                old.erase(it);
            }
            break;
        }
    }

    int empty = 0;
    for (const auto& c : list) empty += c ? 0 : 1;
    // With several gaps, each gets a cache on empty names first, so no slot is null while the next
    // loop opens real files. A single gap needs no such pass, because that loop fills it just
    // before binding.
    if (empty > 1) {
        for (int k = 0; k < n; ++k) {
            if (list[size_t(k)]) continue;
            list[size_t(k)] = std::make_shared<ShotCache>(&scene, k);
            list[size_t(k)]->Open("", "");
        }
    }
    for (int k = 0; k < n; ++k) {
        if (!list[size_t(k)]) list[size_t(k)] = std::make_shared<ShotCache>(&scene, k);
        if (!list[size_t(k)]->IsReaderCurrent()) BindToShot(scene, *list[size_t(k)], k);
    }

    // Replaced caches keep their readers until here, after the new ones have been opened.
    old.clear();
    for (int k = 0; k < n; ++k) list[size_t(k)]->shotIndex = k;
}

// ---- The scene's frame sources

Reader* OpenShotReader(QuaScene& scene, int s, const char* name) {
    if (!name || !*name) return new NullReader(24.0);
    StrBuf path(name, int(std::strlen(name)));
    StrBuf base;
    path.SplitPath(nullptr, nullptr, &base, nullptr);
    // A name that is already a placeholder is not wrapped again. Without preferences the fallback
    // 1 leaves the substitution on. When no last size is known the missing file's own name goes to
    // the pool.
    if (!base.StartsWith("empty_shot_") && s >= 0 && !FileExists(name) && PrefIntOr(485, 1) != 0) {
        const int width = scene.GetLastImageWidth(s);
        const int height = scene.GetLastImageHeight(s);
        if (width > 0 && height > 0) {
            // The C locale keeps the decimal point in the %lg fields: a rate of 23.976 must not
            // become "23,976". A 1920 x 1080 shot of 100 frames with aspect 1 and rate 25 gives
            // "empty_shot_1920_1080_1_100_25".
            CLocaleScope c;
            path.Format("empty_shot_%d_%d_%lg_%d_%lg", width, height, scene.GetSourceAspect(s), scene.GetShotLength(s),
                        scene.GetFrameRate(s));
        }
    }
    return OpenPooledReader(path.CStr());
}

ImgBuffer* GetFrameImage(QuaScene& scene, int s, int f) {
    ShotCache* cache = CacheOf(scene, s);
    return cache ? cache->GetFrame(f) : NewEmptyImgBuffer(1920, 1080);
}

int PrefetchFrame(QuaScene& scene, int s, int f) {
    ShotCache* cache = CacheOf(scene, s);
    return cache ? cache->Prefetch(f) : 0;
}

ImgBuffer* ReadRawFrame(QuaScene& scene, int s, int f, int alpha) {
    ShotCache* cache = CacheOf(scene, s);
    return cache ? cache->ReadSourceFrame(f, alpha) : nullptr;
}

void GetImageSize(QuaScene& scene, int s, int& width, int& height) { frameSources.ImageSize(scene, s, width, height); }

int GetImageWidth(QuaScene& scene, int s) {
    int w = 0, h = 0;
    GetImageSize(scene, s, w, h);
    return w;
}

int GetImageHeight(QuaScene& scene, int s) {
    int w = 0, h = 0;
    GetImageSize(scene, s, w, h);
    return h;
}

int GetReaderWidth(QuaScene& scene, int s) {
    ShotCache* cache = CacheOf(scene, s);
    if (!cache) return 0;
    return cache->reader ? cache->reader->Width() : 1920;
}

int GetReaderHeight(QuaScene& scene, int s) {
    ShotCache* cache = CacheOf(scene, s);
    if (!cache) return 0;
    return cache->reader ? cache->reader->Height() : 1080;
}

int GetReaderFrameCount(QuaScene& scene, int s) {
    ShotCache* cache = CacheOf(scene, s);
    return cache ? cache->GetReaderFrameCount() : 0;
}

int GetFirstFileFrame(QuaScene& scene, int s) {
    Reader* reader = GetReader(scene, s);
    return reader ? reader->FirstFrameNumber() : 0;
}

// File numbering scaled to working frames: a first file frame of 1001 with a field factor of 2
// gives 2002.
int GetFirstFrameNumber(QuaScene& scene, int s) { return GetFirstFileFrame(scene, s) * scene.GetFieldFactor(s); }

int GetReaderLength(QuaScene& scene, int s) {
    Reader* reader = GetReader(scene, s);
    // The fallback 10 is not multiplied by the field factor, and it also covers a missing cache,
    // where GetReaderFrameCount answers 0.
    return reader ? reader->FrameCount() * scene.GetFieldFactor(s) : 10;
}

char GetReaderKind(QuaScene& scene, int s) {
    Reader* reader = GetReader(scene, s);
    return reader ? reader->KindLetter() : '0';
}

Reader* GetReader(QuaScene& scene, int s) {
    ShotCache* cache = CacheOf(scene, s);
    return cache ? cache->reader : nullptr;
}

void GetReaderPath(QuaScene& scene, int s, StrBuf& out) {
    out.Clear();
    if (Reader* reader = GetReader(scene, s)) out.Assign(reader->path);
}

bool IsReaderCurrent(QuaScene& scene, int s) {
    ShotCache* cache = CacheOf(scene, s);
    return cache && cache->IsReaderCurrent();
}

void GetFrameFileName(QuaScene& scene, StrBuf& out, int s, int f) {
    out.Clear();
    ShotCache* cache = CacheOf(scene, s);
    if (!cache) return;
    // Integer division maps working frames to source frames: with a field factor of 2, frames 6
    // and 7 both name source frame 3.
    StrBuf name = cache->GetFrameFileName(f / scene.GetFieldFactor(s));
    out.MoveAssign(name);
}

bool GetFrameMetaRecord(QuaScene& scene, int s, int f, KeyValList& out) {
    ShotCache* cache = CacheOf(scene, s);
    if (!cache) {
        // Emptied here so that a record left from an earlier query cannot pass for this frame's.
        out.Free();
        return false;
    }
    return cache->GetFrameMetaRecord(f / scene.GetFieldFactor(s), out);
}

namespace {

// The frame's image for a metadata query; released by the holder.
struct FrameImage {
    FrameImage(QuaScene& scene, int s, int f) : image(GetFrameImage(scene, s, f)) {}
    ~FrameImage() {
        if (image) image->Release();
    }
    // A copy would release the single reference a second time.
    FrameImage(const FrameImage&) = delete;
    FrameImage& operator=(const FrameImage&) = delete;
    ImgBuffer* image;
};

}  // namespace

int GetFrameMaskBmp(QuaScene& scene, int s, int f, void* header40, uint8_t** pixels) {
    FrameImage frame(scene, s, f);
    return frame.image ? frame.image->ToBmp24(header40, pixels) : 0;
}

int GetFrameTag(QuaScene& scene, int s, int f) {
    FrameImage frame(scene, s, f);
    return frame.image ? frame.image->GetTag() : -1;
}

// Each metadata query fetches the prepared frame again, so walking the entries by index costs one
// GetFrame per call.
int GetFrameMetaCount(QuaScene& scene, int s, int f) {
    FrameImage frame(scene, s, f);
    return frame.image ? frame.image->MetaCount() : 0;
}

void GetFrameMetaName(QuaScene& scene, StrBuf& out, int s, int f, int i) {
    out.Clear();
    FrameImage frame(scene, s, f);
    if (frame.image && i >= 0 && i < frame.image->MetaCount()) out.AssignC(frame.image->MetaName(i));
}

void GetFrameMetaValue(QuaScene& scene, StrBuf& out, int s, int f, int i) {
    out.Clear();
    FrameImage frame(scene, s, f);
    if (frame.image && i >= 0 && i < frame.image->MetaCount()) out.AssignC(frame.image->MetaValue(i));
}

bool HasFrameMeta(QuaScene& scene, int s, int f, const char* name) {
    FrameImage frame(scene, s, f);
    return frame.image && frame.image->MetaHas(name) != 0;
}

void FindFrameMeta(QuaScene& scene, StrBuf& out, int s, int f, const char* name) {
    out.Clear();
    FrameImage frame(scene, s, f);
    if (frame.image) {
        // The value is used while frame still holds its reference on the image it came from.
        const char* value = frame.image->MetaFind(name);
        if (value) out.AssignC(value);
    }
}

void GetFrameCacheFileStatus(QuaScene& scene, int s, StrBuf& out) {
    out.Clear();
    if (ShotCache* cache = CacheOf(scene, s)) cache->GetDiskCacheStatus(out);
}

int FillFrameCacheFile(QuaScene& scene, int s, void*) {
    ShotCache* cache = CacheOf(scene, s);
    return cache ? cache->FillDiskCache() : 0;
}

void FrameCacheFileOp(QuaScene& scene, int s) {
    if (ShotCache* cache = CacheOf(scene, s)) cache->InvalidateDiskCache();
}
