/*
 * Ties one shot of a scene to its frame source and its cache of prepared frames. Open picks the
 * reader for the image name, wraps it in a disk cache unless it already is one, and builds the
 * frame company on it; later calls work with what Open left. The alpha sequence, disk cache and
 * frame company are made through seams that can be replaced. Shot frames are divided by the field
 * factor where a source frame is needed, while ReadSourceFrame and the file name queries take
 * source frames directly.
 */
#include "shot/sources/shotcache.h"

#include <algorithm>
#include <climits>
#include <memory>
#include <vector>

#include "base/keyvaluelist.h"
#include "image/bufferfactory.h"
#include "image/imgbuffer.h"
#include "scene/quascene.h"
#include "scene/shot.h"
#include "scene/shotframetexts.h"
#include "settings/startupvalues.h"
#include "shot/prep/frameprep.h"
#include "shot/sources/baffreader.h"
#include "shot/sources/fetchaheadcache.h"
#include "shot/sources/frameprepsettings.h"
#include "shot/sources/reader.h"
#include "shot/sources/shotframes.h"

namespace {

ShotCacheSeams defaultSeams;
ShotCacheSeams* installedSeams = nullptr;

}  // namespace

AlphaSeq ShotCacheSeams::MakeAlphaSeq(const char* imageName, char kindLetter, const char* alphaName) {
    return AlphaSeq(imageName, AlphaKindForLetter(kindLetter), alphaName);
}

Reader* ShotCacheSeams::WrapDiskCache(Reader* reader, const char* imageName) {
    return BAFFReader::OpenOrCreate(reader, imageName);
}

FrameCompany* ShotCacheSeams::MakeFrameCompany(Reader* reader, int frameCount, const char* imageName,
                                               const AlphaSeq& alpha) {
    return new FrameCompany(reader, frameCount, imageName, alpha);
}

void ShotCacheSeams::DestroyFrameCompany(FrameCompany* frames) { delete frames; }

ShotCacheSeams& GetShotCacheSeams() { return installedSeams ? *installedSeams : defaultSeams; }

// The object is not owned and must live as long as it is installed; null brings back the defaults.
// A frame company is destroyed by whichever seams are installed at that moment, not necessarily
// those that made it.
void SetShotCacheSeams(ShotCacheSeams* seams) { installedSeams = seams; }

ShotCache::ShotCache(QuaScene* scene, int shotIndex) : scene(scene), shotIndex(shotIndex) {
    if (scene && shotIndex >= 0 && shotIndex < scene->GetShotCount()) shotId = scene->GetShotId(shotIndex);
}

ShotCache::~ShotCache() {
    // The frame company was built on the reader, so it goes first; the reader may live on in the
    // pool after Release.
    if (frames) GetShotCacheSeams().DestroyFrameCompany(frames);
    frames = nullptr;
    if (reader) reader->Release();
    reader = nullptr;
}

int ShotCache::FieldFactor() {
    if (!scene || shotIndex < 0 || shotIndex >= scene->GetShotCount()) return 1;
    return scene->GetFieldFactor(shotIndex);
}

void ShotCache::Open(const char* newImageName, const char* newAlphaName) {
    StrBuf image, alphaText;
    image.AssignC(newImageName ? newImageName : "");
    alphaText.AssignC(newAlphaName ? newAlphaName : "");
    imageName.MoveAssign(image);
    alphaName.MoveAssign(alphaText);

    // Taken before the old reader goes back, so a reopen never gets its own reader again.
    Reader* next = OpenShotReader(*scene, shotIndex, imageName.CStr());
    if (reader) reader->Release();
    reader = next;

    ShotCacheSeams& seams = GetShotCacheSeams();
    // Uses the letter of the reader as opened, because after the wrap below it can be the disk
    // cache's 'b'. Without a reader the letter is 0.
    alpha = seams.MakeAlphaSeq(imageName.CStr(), reader ? reader->KindLetter() : 0, alphaName.CStr());
    if (reader && reader->KindLetter() != 'b') reader = seams.WrapDiskCache(reader, imageName.CStr());

    int count = 1;
    if (scene && shotIndex >= 0 && shotIndex < scene->GetShotCount()) {
        const int ff = FieldFactor();
        // Each end is divided on its own, so partly covered source frames count: shot frames 11 to
        // 20 with factor 2 touch sources 5 to 10, which is 6, where (20 - 11) / 2 + 1 would give
        // 5.
        count = scene->GetEndFrame(shotIndex) / ff - scene->GetStartFrame(shotIndex) / ff + 1;
    }
    FrameCompany* made = seams.MakeFrameCompany(reader, count, imageName.CStr(), alpha);
    if (frames) seams.DestroyFrameCompany(frames);
    frames = made;
}

bool ShotCache::IsReaderCurrent() {
    if (!reader || !scene || shotIndex < 0 || shotIndex >= scene->GetShotCount()) return false;
    StrBuf current;
    scene->GetImageFileName(current, shotIndex);
    // Compared with the name the cache was opened for: a missing file's reader is pooled under
    // its placeholder name, which the shot's own name never equals.
    return current.Compare(imageName) == 0 && reader->IsCurrent();
}

bool ShotCache::HasShot() { return scene && shotIndex >= 0 && shotIndex < scene->GetShotCount(); }

// The caller receives a reference to release on every path; a missing shot, a failed fetch or a
// failed preparation gives a blank 1920 x 1080 image instead.
ImgBuffer* ShotCache::GetFrame(int frame) {
    if (!frames || !HasShot()) return NewEmptyImgBuffer(1920, 1080);
    ImgBuffer* image = frames->Fetch(FramePrepSettings(*scene, shotIndex, frame, FramePrepSettings::kCached));
    if (!image) return NewEmptyImgBuffer(1920, 1080);
    if (PrefRawCache.load() != 0) {
        // The cached frame is raw: colour, lens and geometry are applied on delivery, to the
        // fetched frame borrowed.
        FramePrepCtx ctx(FramePrepSettings(*scene, shotIndex, frame, FramePrepSettings::kDelivery));
        ImgBuffer* prepared = PrepareFrame(ctx, 0, image, 1, 0);
        if (!prepared) {
            image->Release();
            return NewEmptyImgBuffer(1920, 1080);
        }
        // PrepareFrame may hand back the image itself, whose reference then simply passes on, or a
        // new buffer, which needs the frame number and tag carried over and the fetched image
        // released.
        if (prepared != image) {
            prepared->frame = image->frame;
            prepared->SetTag(image->GetTag());
            image->Release();
        }
        image = prepared;
    }
    return image;
}

int ShotCache::IsFrameCached(int frame) {
    if (!frames || !HasShot()) return 0;
    return frames->IsCached(FramePrepSettings(*scene, shotIndex, frame, FramePrepSettings::kCached));
}

int ShotCache::Prefetch(int frame) {
    if (!frames || !HasShot()) return 0;
    return frames->Prefetch(FramePrepSettings(*scene, shotIndex, frame, FramePrepSettings::kCached));
}

int ShotCache::PrefetchAhead(int frame) {
    if (!frames || !HasShot()) return 0;
    return frames->ReadAhead(FramePrepSettings(*scene, shotIndex, frame, FramePrepSettings::kCached));
}

void ShotCache::ReadAheadWholeShot() {
    if (!frames || !HasShot()) return;
    std::vector<FramePrepSettings> list;
    // Frames before 0 are left out. An end before the start gives an empty list, which is still
    // handed over.
    const int first = std::max(scene->GetStartFrame(shotIndex), 0), last = scene->GetEndFrame(shotIndex);
    for (int f = first; f <= last; ++f) list.emplace_back(*scene, shotIndex, f, FramePrepSettings::kCached);
    frames->ReplaceReadAhead(list);
}

void ShotCache::DropFrame(int frame) {
    // Shot frames that share a source frame are dropped together: with factor 2, 20 and 21 both
    // become 10.
    if (frames) frames->DropFrame(frame / FieldFactor());
}

void ShotCache::ClearFrames() {
    if (frames) frames->Flush();
}

ImgBuffer* ShotCache::ReadSourceFrame(int frame, int wantMask) {
    if (!reader) return nullptr;
    FrameReadSettings settings;
    settings.wantMask = wantMask;
    settings.depth = scene->GetReadDepth(shotIndex);
    settings.stops = scene->GetReadStops(shotIndex);
    ImgBuffer* image = reader->ReadFrame(frame, &settings);
    // An alpha file is considered only when a mask is wanted. A named alpha then applies whatever
    // the image brought; without a name, one is looked for only if the image's mask mode is not 1.
    if (alpha.kind != 0 && wantMask != 0 && image && (alphaName.Length() > 0 || image->MaskMode() != 1)) {
        StrBuf file = reader->FrameFileName(frame);
        if (file.Length() == 0) file.Assign(imageName);
        const StrBuf alphaFile = alpha.NameFor(frame, file.CStr());
        if (alphaFile.Length() > 0) LoadAlphaIntoMask(alphaFile.CStr(), image);
    }
    return image;
}

void ShotCache::GetImageSize(int& width, int& height) {
    width = 1920;
    height = 1080;
    if (!frames) return;
    int w, h;
    frames->FrameSize(w, h);
    // An empty FrameStore reports a width of 4, so 4 or less counts as unknown. If the fetch below
    // does not change that, 1920 x 1080 stands.
    if (w <= 4 && HasShot()) {
        // Nothing cached yet: the first frame tells the size.
        if (ImgBuffer* first = GetFrame(scene->GetStartFrame(shotIndex))) first->Release();
        frames->FrameSize(w, h);
    }
    if (w > 4) {
        width = w;
        height = h;
    }
}

// Counted in shot frames, unlike GetReaderFrameCount: 50 source frames with factor 2 make 100.
int ShotCache::GetLength() { return reader ? reader->FrameCount() * FieldFactor() : 10; }

int ShotCache::GetReaderFrameCount() { return reader ? reader->FrameCount() : 10; }

StrBuf ShotCache::GetFrameFileName(int frame) {
    if (!reader || frame < 0 || frame >= reader->FrameCount()) return StrBuf();
    return reader->FrameFileName(frame);
}

StrBuf ShotCache::GetAlphaFileName(int frame) {
    if (!reader || frame < 0 || frame >= reader->FrameCount()) return StrBuf();
    StrBuf file = reader->FrameFileName(frame);
    if (file.Length() == 0) file.Assign(imageName);
    return alpha.AlphaFileName(frame, file.CStr());
}

namespace {

// Line frame of a side file's lists, the last one for frames past the end; null for none.
std::unique_ptr<KeyValList> MetaLine(const FrameMetaTable& lines, int frame) {
    if (frame < 0 || lines.empty()) return nullptr;
    return lines[std::min(size_t(frame), lines.size() - 1)];
}

}  // namespace

// Reads the side file afresh on each call and turns to the reader's loaded table only if that
// gives nothing. When the result is false, out is left empty.
bool ShotCache::GetFrameMetaRecord(int frame, KeyValList& out) {
    out.Free();
    StrBuf file = GetFrameFileName(frame);
    if (file.Length() == 0) file.Assign(imageName);
    // The side file read by the readers' own rules, with no frame source behind it.
    NullReader side;
    if (file.Length() > 0) side.LoadMetadata(file.CStr());
    std::unique_ptr<KeyValList> line = MetaLine(side.frameMeta, frame);
    if (!line && reader) line = MetaLine(reader->frameMeta, frame);
    if (!line) return false;
    out = *line;
    return true;
}

namespace {

// The cast rests on the letter alone, so no other reader class may report 'b'.
BAFFReader* DiskCacheOf(Reader* reader) {
    return reader && reader->KindLetter() == 'b' ? static_cast<BAFFReader*>(reader) : nullptr;
}

}  // namespace

int ShotCache::GetDiskCacheStatus(StrBuf& text) {
    BAFFReader* cache = DiskCacheOf(reader);
    if (!cache) return 0;
    // Last before first stands for an empty range when there is no shot to take one from.
    int first = 0, last = -1;
    if (HasShot()) {
        const int ff = FieldFactor();
        first = scene->GetStartFrame(shotIndex) / ff;
        last = scene->GetEndFrame(shotIndex) / ff;
    }
    text = cache->StatusText(first, last);
    return 1;
}

void ShotCache::InvalidateDiskCache() {
    if (BAFFReader* cache = DiskCacheOf(reader)) cache->Invalidate();
}

void ShotCache::GetDiskCachePath(StrBuf& text) {
    text.Clear();
    if (BAFFReader* cache = DiskCacheOf(reader)) text.Assign(cache->CachePath());
}

int ShotCache::FillDiskCache() {
    BAFFReader* cache = DiskCacheOf(reader);
    if (!cache || !HasShot()) return 0;
    const int ff = FieldFactor();
    // With factor 2, shot frames -4 to 205 give sources -2 to 102, which a 100-frame cache trims
    // to 0 to 99.
    const int first = std::max(scene->GetStartFrame(shotIndex) / ff, 0);
    const int last = std::min(scene->GetEndFrame(shotIndex) / ff, cache->FrameCount() - 1);
    FrameReadSettings settings;
    settings.wantMask = 1;
    settings.depth = scene->GetReadDepth(shotIndex);
    settings.stops = scene->GetReadStops(shotIndex);
    // Each image is released at once; a frame that comes back null is passed over and the result
    // is still 1.
    for (int f = first; f <= last; ++f)
        if (ImgBuffer* image = cache->ReadFrame(f, &settings)) image->Release();
    return 1;
}

StrBuf ShotCache::FrameNumberText(int frame) {
    StrBuf text;
    // Added in 64 bits and clamped, so an extreme frame number stays at the int limit instead of
    // wrapping.
    text.AppendInt(int(std::clamp<int64_t>(int64_t(frame) + CachedFrameNumberOffset(), INT_MIN, INT_MAX)));
    return text;
}

// The inverse of FrameNumberText: with an offset of 1, frame 11 is written as 12, and 12 reads
// back as 11. Anything after the digits is ignored, and text without digits counts as 0 before the
// offset is taken off.
int ShotCache::ParseFrameNumberText(const char* text) {
    const char* p = text ? text : "";
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
    const bool negative = *p == '-';
    if (*p == '-' || *p == '+') ++p;
    int64_t value = 0;
    // Held at 2147483648, one past INT_MAX, so a text of any length cannot overflow 64 bits and
    // -2147483648 can still be reached.
    for (; *p >= '0' && *p <= '9'; ++p) value = std::min<int64_t>(value * 10 + (*p - '0'), int64_t(INT_MAX) + 1);
    if (negative) value = -value;
    return int(std::clamp<int64_t>(value - CachedFrameNumberOffset(), INT_MIN, INT_MAX));
}
