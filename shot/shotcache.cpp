/*
 * Serves one shot's frames, image size, length and file names from a reader and the frame cache
 * built over it. Open makes both, building the cache through the installed ShotCacheSeams; before
 * that, requests give fallbacks such as an empty 1920 x 1080 buffer or a length of 10. Requests
 * for prepared frames become FramePrepSettings and go to the frame cache, while names, counts and
 * source frames come from the reader.
 */
#include "shot/shotcache.h"

#include "image/bufferfactory.h"
#include "image/imgbuffer.h"
#include "scene/quascene.h"
#include "settings/prefs.h"
#include "shot/framecompany.h"
#include "shot/frameprep.h"
#include "shot/frameprepsettings.h"
#include "shot/reader.h"
#include "shot/shotframes.h"

namespace {

ShotCacheSeams defaultSeams;
ShotCacheSeams* installedSeams = nullptr;

}  // namespace

AlphaSeq::AlphaSeq(const char* image, int kind, const char* alpha) : kind(kind) {
    imageName.AssignC(image ? image : "");
    alphaName.AssignC(alpha ? alpha : "");
}

StrBuf AlphaSeq::AlphaFileName(int, const char*) const { return StrBuf(); }

int AlphaKindForLetter(char letter) {
    if (letter == 'i') return 1;
    if (letter == 'n') return 2;
    return 3;
}

int LoadAlphaIntoMask(ImgBuffer*) { return 0; }

AlphaSeq ShotCacheSeams::MakeAlphaSeq(const char*, char, const char*) { return AlphaSeq(); }

Reader* ShotCacheSeams::WrapDiskCache(Reader* reader, const char*) { return reader; }

FrameCompany* ShotCacheSeams::MakeFrameCompany(Reader* reader, int frameCount, const char* imageName,
                                               const AlphaSeq& alpha) {
    return new FrameCompany(reader, frameCount, imageName, alpha);
}

void ShotCacheSeams::DestroyFrameCompany(FrameCompany* frames) { delete frames; }

ShotCacheSeams& GetShotCacheSeams() { return installedSeams ? *installedSeams : defaultSeams; }

void SetShotCacheSeams(ShotCacheSeams* seams) { installedSeams = seams; }

ShotCache::ShotCache(QuaScene* scene, int shotIndex) : scene(scene), shotIndex(shotIndex) {
    // shotId keeps its initial 0 when the index lies outside the shot table.
    if (scene && shotIndex >= 0 && shotIndex < scene->GetShotCount()) shotId = scene->GetShotId(shotIndex);
}

ShotCache::~ShotCache() {
    if (frames) GetShotCacheSeams().DestroyFrameCompany(frames);
    frames = nullptr;
    if (reader) reader->Release();
    reader = nullptr;
}

// Gives 1 when the shot does not exist, so DropFrame and GetLength need no shot test of their own.
int ShotCache::FieldFactor() {
    if (!scene || shotIndex < 0 || shotIndex >= scene->GetShotCount()) return 1;
    return scene->GetFieldFactor(shotIndex);
}

void ShotCache::Open(const char* newImageName, const char* newAlphaName) {
    StrBuf image, alphaText;
    // Both arguments are copied before the members change, so a pointer into imageName or
    // alphaName stays readable.
    image.AssignC(newImageName ? newImageName : "");
    alphaText.AssignC(newAlphaName ? newAlphaName : "");
    imageName.MoveAssign(image);
    alphaName.MoveAssign(alphaText);

    // Taken before the old reader goes back, so a reopen never gets its own reader again.
    Reader* next = scene->OpenShotReader(shotIndex, imageName.CStr());
    if (reader) reader->Release();
    reader = next;

    ShotCacheSeams& seams = GetShotCacheSeams();
    // The letter is asked before WrapDiskCache may put another reader in place of this one;
    // without a reader it is 0.
    alpha = seams.MakeAlphaSeq(imageName.CStr(), reader ? reader->KindLetter() : 0, alphaName.CStr());
    // Letter 'b' marks a reader that is a disk cache already, which must not be wrapped again.
    if (reader && reader->KindLetter() != 'b') reader = seams.WrapDiskCache(reader, imageName.CStr());

    int count = 1;
    if (scene && shotIndex >= 0 && shotIndex < scene->GetShotCount()) {
        const int ff = FieldFactor();
        // Both ends are divided separately and both count: frames 10 to 19 with a factor of 2 give
        // 9 - 5 + 1 = 5 source frames.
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

ImgBuffer* ShotCache::GetFrame(int frame) {
    if (!frames || !HasShot()) return NewEmptyImgBuffer(1920, 1080);
    // IsFrameCached, Prefetch and PrefetchAhead build their settings the same way, so a change of
    // kind here belongs in all four.
    ImgBuffer* image = frames->Fetch(FramePrepSettings(*scene, shotIndex, frame, FramePrepSettings::kCached));
    if (!image) return NewEmptyImgBuffer(1920, 1080);
    if (PrefRawCache.load() != 0) {
        // The cached frame is raw: colour, lens and geometry are applied on delivery.
        const int number = image->frame;
        // Kept like the number, because image then points to what PrepareFrame returns and the
        // result must carry the cached frame's values.
        const int tag = image->GetTag();
        FramePrepCtx ctx(FramePrepSettings(*scene, shotIndex, frame, FramePrepSettings::kDelivery));
        image = PrepareFrame(ctx, 0, image, 0, 0);
        if (!image) return NewEmptyImgBuffer(1920, 1080);
        image->frame = number;
        image->SetTag(tag);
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

void ShotCache::DropFrame(int frame) {
    // The cache counts in source frames: with a factor of 2, frames 6 and 7 both drop entry 3.
    if (frames) frames->DropFrame(frame / FieldFactor());
}

void ShotCache::ClearFrames() {
    if (frames) frames->Flush();
}

ImgBuffer* ShotCache::ReadSourceFrame(int frame, int wantMask) {
    if (!reader) return nullptr;
    FrameReadSettings settings;
    settings.wantMask = wantMask;
    settings.depth = ShotReadDepth(*scene, shotIndex);
    settings.stops = ShotReadStops(*scene, shotIndex);
    return reader->ReadFrame(frame, &settings);
}

void ShotCache::GetImageSize(int& width, int& height) {
    width = 1920;
    height = 1080;
    if (!frames) return;
    int w, h;
    frames->FrameSize(w, h);
    // A width of 4 or less stands for a size not known yet, here and in the test below.
    if (w <= 4 && HasShot()) {
        // Nothing cached yet: the first frame tells the size.
        if (ImgBuffer* first = GetFrame(scene->GetStartFrame(shotIndex))) first->Release();
        // GetFrame was called only to fill the cache, so its reference is given back and the size
        // asked again.
        frames->FrameSize(w, h);
    }
    if (w > 4) {
        width = w;
        height = h;
    }
}

// With a factor of 2, 50 reader frames give a length of 100; the fallback of 10 is not multiplied.
int ShotCache::GetLength() { return reader ? reader->FrameCount() * FieldFactor() : 10; }

int ShotCache::GetReaderFrameCount() { return reader ? reader->FrameCount() : 10; }

StrBuf ShotCache::GetFrameFileName(int frame) {
    if (!reader || frame < 0 || frame >= reader->FrameCount()) return StrBuf();
    return reader->FrameFileName(frame);
}

StrBuf ShotCache::GetAlphaFileName(int frame) {
    if (!reader || frame < 0 || frame >= reader->FrameCount()) return StrBuf();
    StrBuf file = reader->FrameFileName(frame);
    // When the reader names no file for the frame, the alpha name is built from the shot's image
    // name.
    if (file.Length() == 0) file.Assign(imageName);
    return alpha.AlphaFileName(frame, file.CStr());
}
