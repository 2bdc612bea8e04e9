#include "shot/shotcache.h"

#include "image/bufferfactory.h"
#include "image/imgbuffer.h"
#include "scene/quascene.h"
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

FrameCompany* ShotCacheSeams::MakeFrameCompany(Reader*, int, const char*, const AlphaSeq&) { return nullptr; }

void ShotCacheSeams::DestroyFrameCompany(FrameCompany*) {}

ShotCacheSeams& GetShotCacheSeams() { return installedSeams ? *installedSeams : defaultSeams; }

void SetShotCacheSeams(ShotCacheSeams* seams) { installedSeams = seams; }

ShotCache::ShotCache(QuaScene* scene, int shotIndex) : scene(scene), shotIndex(shotIndex) {
    if (scene && shotIndex >= 0 && shotIndex < scene->GetShotCount()) shotId = scene->GetShotId(shotIndex);
}

ShotCache::~ShotCache() {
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
    Reader* next = scene->OpenShotReader(shotIndex, imageName.CStr());
    if (reader) reader->Release();
    reader = next;

    ShotCacheSeams& seams = GetShotCacheSeams();
    alpha = seams.MakeAlphaSeq(imageName.CStr(), reader ? reader->KindLetter() : 0, alphaName.CStr());
    if (reader && reader->KindLetter() != 'b') reader = seams.WrapDiskCache(reader, imageName.CStr());

    int count = 1;
    if (scene && shotIndex >= 0 && shotIndex < scene->GetShotCount()) {
        const int ff = FieldFactor();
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

ImgBuffer* ShotCache::GetFrame(int) {
    // The frame cache is not wired yet: every frame is the fallback.
    return NewEmptyImgBuffer(1920, 1080);
}

int ShotCache::IsFrameCached(int) { return 0; }

int ShotCache::Prefetch(int) { return 0; }

int ShotCache::PrefetchAhead(int) { return 0; }

void ShotCache::DropFrame(int) {}

void ShotCache::ClearFrames() {}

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
}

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
