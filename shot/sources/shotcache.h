#pragma once
// The per-shot image source: the shot's reader and its fetch-ahead frame cache, answering the shot's frames, image
// size, length and frame file names. The shot layer keeps one per shot in ShotAccess::shotCaches and renumbers them as
// shots move.

#include <cstdint>

#include "base/strbuf.h"
#include "shot/sources/alphanames.h"

class FrameCompany;
class ImgBuffer;
class KeyValList;
class QuaScene;
class Reader;
struct BITMAPINFOHEADER;
struct ImgRect;
struct Plane16;
struct RectBgr8;
struct RectRgba16;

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
    // Every working frame of the shot's range as the read-ahead list, in order.
    void ReadAheadWholeShot();
    void DropFrame(int frame);
    void ClearFrames();
    void FlushFrames() { ClearFrames(); }

    // ---- Views of a prepared working frame (frameviews.cpp, samplepatch.cpp). Each fetches the
    // frame with GetFrame and releases it unless the buffer itself is handed out.
    // 0 or 1: the field of the frame's present lines; -1 for a progressive shot.
    int FieldParity(int frame);
    // 24-bit B, G, R rows of the rectangle (null: the whole frame); a given record is filled
    // as it is and must fit the rectangle, null makes a new one (free its pixels with free).
    RectBgr8* GetRGB24(int frame, const ImgRect* rect, RectBgr8* record);
    // 16-bit grey of the whole frame; a record of another size is zero-filled and reported.
    Plane16* GetBWImage(int frame, Plane16* record);
    // The normalised centres of the first and last pixel: x0, y0, x1, y1.
    void GetRectNorm(int frame, double out[4]);
    // A bottom-up 24-bit bitmap (B, G, R; R, G, B with rgbOrder); the caller owns *pixels.
    void GetDIB(int frame, BITMAPINFOHEADER* header, uint8_t** pixels, uint8_t* reuse, int rgbOrder);
    // The frame's own memory when it is already such a bitmap: the frame is returned and the
    // caller draws from *pixels, then releases it; otherwise GetDIB and null.
    ImgBuffer* GetDIBDirect(int frame, BITMAPINFOHEADER* header, uint8_t** pixels, uint8_t* reuse, int rgbOrder);
    int ToBmp(int frame, void* header40, uint8_t** pixels);
    // The mask value (0 .. 1) at a normalised point, moved onto the present field's lines.
    double MaskAt(int frame, double x, double y);
    // 16-bit R, G, B, A rows of a source rectangle (null: the whole frame) in a new patch.
    RectRgba16* GetRGBA16Rows(int frame, const ImgRect* rect);
    // Magnified patches of a rectangle in magnified pixels (factor 4 or 8); a frame width
    // below 1 asks GetImageSize; a given record is reused. Unwritten pixels read 0.
    RectRgba16* SampleLinear4(int frame, const ImgRect& rect, int factor, int width, int height, RectRgba16* record);
    RectRgba16* SampleLinear8(int frame, const ImgRect& rect, int factor, int width, int height, RectRgba16* record);
    RectRgba16* SampleLanczos2(int frame, const ImgRect& rect, int factor, int width, int height, RectRgba16* record);
    RectRgba16* SampleMitchell(int frame, const ImgRect& rect, int factor, int width, int height, RectRgba16* record);
    RectRgba16* SampleLanczos3(int frame, const ImgRect& rect, int factor, int width, int height, RectRgba16* record);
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
    // The metadata of a source frame without reading it: the line for the frame (the last one
    // past the end) of the side file of its file (GetFrameFileName, imageName when empty), else
    // the reader's own list for the frame. False, the record empty, when neither has one.
    bool GetFrameMetaRecord(int frame, KeyValList& out);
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
