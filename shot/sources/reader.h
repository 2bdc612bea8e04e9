#pragma once
// Frame readers: the frame source of one file, with its per-frame metadata from a side file,
// the placeholder reader of a shot without images, and the process-wide pool of idle readers
// that lets a reopened file find its reader again.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/keyvaluelist.h"
#include "base/strbuf.h"

class ImgBuffer;
class ReaderPool;

// The per-frame metadata of side files, each value stored once: a column's value at frame f
// is its last non-empty field on the lines of its file up to f (empty before its first).
class FrameMetaTable {
public:
    size_t size() const { return size_t(frames_); }
    bool empty() const { return frames_ == 0; }
    // The metadata of frame i, null outside 0..size() - 1: every named column of the file that
    // holds the frame, a later column of the same name winning.
    std::unique_ptr<KeyValList> operator[](size_t i) const;

    // Starts the frames of another file, after those already held.
    void BeginFile(std::vector<std::string> names);
    // One more line of fields of that file (fields past its columns ignored).
    void AddLine(const std::vector<std::string>& fields);

private:
    struct File {
        int32_t first = 0;
        std::vector<std::string> names;
        std::vector<size_t> byName;  // the named columns in key order, stable among equal names
        std::vector<std::vector<std::pair<int32_t, std::string>>> changes;  // per column: (frame, value)
    };
    std::vector<File> files_;
    int32_t frames_ = 0;
};

// The request of one frame read.
struct FrameReadSettings {
    int32_t wantMask = 0;  // non-zero: the frame's mask (alpha) plane is wanted
    int32_t depth = -1;    // -1 native, 0 8-bit, 1 16-bit, 2 half, 3 float
    double stops = 0.0;    // range adjustment in f-stops for floating-point frames
};
using ReadOptions = FrameReadSettings;

// Owned through one owner pointer; owners give it up with Release, never delete it.
class Reader {
public:
    Reader() = default;
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    // Non-zero on success.
    virtual int Open(const char* path) = 0;
    virtual ~Reader();
    // False for an empty path; true for a name beginning "empty_shot_"; else whether the
    // file's last-write time still equals the one taken by SetPath.
    virtual bool IsCurrent();
    bool IsFileUnchanged() { return IsCurrent(); }
    // Appends the metadata of the side file of path (name + "_meta", extension "txt").
    virtual void LoadMetadata(const char* path);
    void LoadMeta(const char* path) { LoadMetadata(path); }
    // Replaces the image's metadata by the frame's list (frames past the end take the last).
    virtual void ApplyMetadata(ImgBuffer* image, int frame);
    void ApplyMeta(ImgBuffer* image, int frame) { ApplyMetadata(image, frame); }
    virtual void Hook1() {}
    virtual int Width() = 0;
    virtual int Height() = 0;
    virtual double FrameRate() = 0;
    virtual double Aspect() = 0;
    virtual int FrameCount() = 0;
    virtual char KindLetter() = 0;
    char KindCode() { return KindLetter(); }
    // Non-zero when ReadFrame calls may overlap.
    virtual int CanReadConcurrently() { return 0; }
    bool IsThreadSafe() { return CanReadConcurrently() != 0; }
    virtual int Hook2(int, int, int) { return 0; }
    // A new buffer (one holder, the caller), or null.
    virtual ImgBuffer* ReadFrame(int frame, const FrameReadSettings* settings) = 0;
    virtual int Hook3() { return 0; }
    // The file that holds a source frame; empty when the reader has none.
    virtual StrBuf FrameFileName(int frame);
    virtual int FirstFrameNumber() { return 0; }
    int FirstFileFrame() { return FirstFrameNumber(); }

    // Stores the path and its current last-write time (0 when the file cannot be opened).
    void SetPath(const char* newPath);
    // Back to the pool when the reader has one, else deleted.
    void Release();

    ReaderPool* pool = nullptr;
    StrBuf path;
    int64_t fileTime = 0;
    // Entry i: the metadata of frame i.
    FrameMetaTable frameMeta;
};

// The reader of a shot without a file name: 1920 x 1080, 10 blank frames in its fill colour.
class NullReader : public Reader {
public:
    explicit NullReader(double rate = 24.0, uint8_t red = 0, uint8_t green = 0, uint8_t blue = 0);
    int Open(const char*) override { return 1; }
    int Width() override { return 1920; }
    int Height() override { return 1080; }
    double FrameRate() override { return rate; }
    double Aspect() override { return 1920.0 / 1080.0; }
    int FrameCount() override { return 10; }
    char KindLetter() override { return '0'; }
    ImgBuffer* ReadFrame(int frame, const FrameReadSettings* settings) override;

    uint8_t fill[3];  // red, green, blue
    double rate;
};

// At most three idle readers, most recently returned first, never two of one path (exact,
// case-sensitive). Every operation but Get holds the pool's mutex.
class ReaderPool {
public:
    ReaderPool() = default;
    ~ReaderPool();
    ReaderPool(const ReaderPool&) = delete;
    ReaderPool& operator=(const ReaderPool&) = delete;

    // The process-wide pool.
    static ReaderPool& Get();
    // Takes ownership of an idle reader.
    void Put(Reader* reader);
    // Pools a current reader, deletes any other.
    void Return(Reader* reader);
    // The idle reader of path, removed from the pool; null when none.
    Reader* Take(const char* path);
    void Clear();
    int Count();

private:
    std::mutex mutex;
    std::vector<Reader*> readers;
};
