#pragma once
// The on-disk frame cache of a shot: one ".baff" file in the "Disk Cache" folder, named after
// the shot's image, mapped whole. A 2664-byte header in the first 4096-byte page, one status
// byte per frame from offset 4096, then one page-aligned slot per frame holding the frame's
// pixels (and mask plane) exactly as the source reader made them. BAFFReader wraps the shot's
// reader: cached frames are served over the mapped pages without copying, others are read
// from the source and copied into their slot. Buffers made over slots keep the mapping alive,
// so a reader may go while callers still hold its frames.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "base/strbuf.h"
#include "image/imgbuffer.h"
#include "shot/sources/reader.h"

class MappedFile;

// The header fields; integers little-endian int32 at the offsets noted.
struct BaffHeader {
    static constexpr int kBytes = 2664;
    static constexpr int kNameBytes = 2044;
    static constexpr int kPage = 4096;

    ImgFormatDesc layout{};         // 4..35
    int32_t statusOffset = kPage;   // 292
    int32_t dataOffset = 0;         // 296
    int32_t slotSize = 0;           // 300
    int32_t frameCount = 0;         // 304
    double frameRate = 0;           // 312
    double aspect = 0;              // 320
    int32_t firstFrame = 0;         // 328
    int32_t imageBytes = 0;         // 336
    int32_t maskOffset = 0;         // 340
    int32_t maskBytes = 0;          // 344
    int64_t sourceTime = 0;         // 604, a file time
    char sourceName[kNameBytes]{};  // 612, zero-padded, not always zero-ended

    // The header made for a source of this layout, count and timing.
    static BaffHeader ForSource(const ImgFormatDesc& layout, int frames, double rate, double aspect, int firstFrame,
                                int64_t sourceTime, const char* sourceName);
    void Encode(uint8_t* out) const;  // kBytes bytes, magic "Baff" included
    // False when the magic is not "Baff".
    bool Decode(const uint8_t* in);
    // The source name as stored, up to its zero or the field's end.
    StrBuf SourceName() const;
};

// (frames + 8191) rounded down to a multiple of 4096: the status table and its padding.
int64_t BaffDataOffset(int64_t frames);
// The slot of one frame: each plane rounded up to whole pages.
int64_t BaffSlotSize(int64_t imageBytes, int64_t maskBytes);
// The file size of a cache of the layout, in bytes; -1 when a plane does not fit int32.
int64_t BaffFileSize(const ImgFormatDesc& layout, int64_t frames);

class BAFFReader : public Reader {
public:
    BAFFReader() = default;
    // Unmaps (unless frames made over the slots still hold the mapping) and deletes the source.
    ~BAFFReader() override;

    // The reader a shot uses for source: a new BAFFReader owning it, or source itself when
    // no cache is used (no folder, a size outside the preferences' bounds, no room, or a file
    // that cannot be opened, validated or made).
    static Reader* OpenOrCreate(Reader* source, const char* imagePath);

    // Makes a new cache file for source; 1 on success.
    int Create(const char* imagePath, const char* cacheFile, Reader* newSource, const ImgFormatDesc& layout,
               int frames);
    // 1 when the open file is the cache of this source (name ignoring letter case, count and
    // layout); the status table is emptied when the source's last-write time changed.
    int Validate(const char* imagePath, Reader* newSource, const ImgFormatDesc& layout, int frames);

    int Open(const char* path) override;
    int Width() override;
    int Height() override;
    double FrameRate() override;
    double Aspect() override;
    int FrameCount() override;
    char KindLetter() override { return 'b'; }
    int CanReadConcurrently() override { return 1; }
    int Hook2(int a, int b, int c) override;
    ImgBuffer* ReadFrame(int frame, const FrameReadSettings* settings) override;
    StrBuf FrameFileName(int frame) override;
    int FirstFrameNumber() override;

    int IsCached(int frame);
    void MarkCached(int frame);
    // Every frame uncached.
    void Invalidate();
    uint8_t* SlotOf(int frame);
    uint8_t* MaskOf(int frame);
    // "%.1lf GB (%.1lf%% loaded)", with ", %.1lf%% of the active range" when the source frames
    // first..last hold another share.
    StrBuf StatusText(int firstFrame, int lastFrame);
    const StrBuf& CachePath() const { return cachePath; }
    // Deletes the oldest ".baff" files of folder, never keepPath nor a locked file, until the
    // rest fit budgetGB; whether they do.
    static bool PruneFolder(const char* folder, double budgetGB, const char* keepPath);

    Reader* source = nullptr;
    int32_t sourceConcurrent = 1;
    StrBuf cachePath;
    std::mutex lock;
    int64_t fileSize = 0;
    BaffHeader header;
    std::shared_ptr<MappedFile> view;
    uint8_t* statusTable = nullptr;
    uint8_t* slots = nullptr;
    // Set by a failed Open when the file's storage is not reserved whole (a sparse file).
    bool unreserved = false;

private:
    // A file opened or made whole; a failed open keeps its view but answers as unmapped.
    bool Mapped() const { return slots != nullptr; }
    // A buffer over the slot (the mask attached, not owned) holding the mapping; null for a
    // pixel format without a class.
    ImgBuffer* MakeImage(uint8_t* pixels, uint8_t* mask);
    void Adopt(const char* imagePath, Reader* newSource);
    void AttachView(std::shared_ptr<MappedFile> file);

    // One per frame, in memory only: 0 free, 1 being filled, 2 filled. Only the thread that
    // claims a frame writes its slot.
    std::unique_ptr<std::atomic<uint8_t>[]> claims;
};
