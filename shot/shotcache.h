#pragma once
// The per-shot image source: the shot's reader and its fetch-ahead frame cache, answering the shot's frames, image size, length and frame file names. The shot
// layer keeps one per shot in ShotAccess::shotCaches and renumbers them as shots move.

#include <cstdint>

#include "base/strbuf.h"
#include "shot/alphanames.h"

class FrameCompany;
class ImgBuffer;
class QuaScene;
class Reader;

// What ShotCache::Open builds its parts with; tests replace them.
class ShotCacheSeams {
public:
    virtual ~ShotCacheSeams() = default;
    // The separate-alpha scheme of a newly opened reader: the kind from its letter.
    virtual AlphaSeq MakeAlphaSeq(const char* imageName, char kindLetter, const char* alphaName);
    // The reader wrapped in its disk cache (BAFFReader::OpenOrCreate).
    virtual Reader* WrapDiskCache(Reader* reader, const char* imageName);
    // A new fetch-ahead cache over the reader; the default makes none.
    virtual FrameCompany* MakeFrameCompany(Reader* reader, int frameCount, const char* imageName,
                                           const AlphaSeq& alpha);
    virtual void DestroyFrameCompany(FrameCompany* frames);
};

ShotCacheSeams& GetShotCacheSeams();
// Installs the seams (not owned); null puts the defaults back.
void SetShotCacheSeams(ShotCacheSeams* seams);

class ShotCache {
public:
    // Empty; shotId read from the shot table.
    ShotCache(QuaScene* scene, int shotIndex);
    // The frame cache first, then the reader goes back (Reader::Release).
    ~ShotCache();
    ShotCache(const ShotCache&) = delete;
    ShotCache& operator=(const ShotCache&) = delete;

    // Opens or reopens the reader (the new one taken before the old one is released) and the
    // frame cache for the shot's names.
    void Open(const char* newImageName, const char* newAlphaName);
    // A reader whose file is unchanged, opened for the shot's current image file name.
    bool IsReaderCurrent();
    // The prepared working frame, one reference for the caller; a pixel-less 1920 x 1080
    // buffer without a frame cache or when nothing was produced.
    ImgBuffer* GetFrame(int frame);
    int IsFrameCached(int frame);
    int Prefetch(int frame);
    int PrefetchAhead(int frame);
    void DropFrame(int frame);
    void ClearFrames();
    // Straight from the reader with the shot's depth and range adjustment, the separate alpha
    // put into the mask when one is wanted; the caller owns the result; null without a reader.
    ImgBuffer* ReadSourceFrame(int frame, int wantMask);
    // The lowest cached frame's size, reading the first frame when none is cached; 1920 x 1080
    // while the size is not known.
    void GetImageSize(int& width, int& height);
    // Reader frames times the field factor; 10 without a reader.
    int GetLength();
    // Empty without a reader or outside 0 .. frame count - 1.
    StrBuf GetFrameFileName(int frame);
    StrBuf GetAlphaFileName(int frame);
    // 10 without a reader.
    int GetReaderFrameCount();

    // The disk cache, when the reader is one (kind letter 'b'). The status text of the shot's
    // range of source frames; 1 with the text set, else 0 and the text untouched.
    int GetDiskCacheStatus(StrBuf& text);
    void InvalidateDiskCache();
    // Empty without a disk cache.
    void GetDiskCachePath(StrBuf& text);
    // Reads every source frame of the shot's range through the disk cache; 0 without one.
    int FillDiskCache();

    // The working frame as the text of frame + the current shot's frame-number offset, and
    // such a text read back (its leading number, as atoi reads it, minus the offset).
    static StrBuf FrameNumberText(int frame);
    static int ParseFrameNumberText(const char* text);

    QuaScene* scene;
    int32_t shotIndex;
    int64_t shotId = 0;
    StrBuf imageName;
    StrBuf alphaName;
    FrameCompany* frames = nullptr;
    Reader* reader = nullptr;
    AlphaSeq alpha;

private:
    int FieldFactor();
    bool HasShot();
};
