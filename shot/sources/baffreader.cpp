/*
 * Keeps a shot's decoded frames in a memory-mapped file made of a header, a status byte for each
 * frame and a page-aligned slot for each frame. OpenOrCreate reads the first frame to learn the
 * layout, checks the size limits, makes room in the folder, then reuses a fitting file or makes a
 * new one around the source reader. ReadFrame wraps a filled slot in a buffer without copying, or
 * reads from the source and fills the slot. The status bytes stay in the file, while the claims in
 * memory keep two threads from filling one slot.
 */
#include "shot/sources/baffreader.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "base/fileutil.h"
#include "image/bufferfactory.h"
#include "image/halfbuffers.h"
#include "image/pixelbuffers.h"
#include "platform/filemapping.h"
#include "settings/log.h"
#include "settings/prefs.h"

namespace {

constexpr int kDiskCacheFolderKind = 9;
constexpr int kMinShotPref = 192, kMaxShotPref = 193, kMaxTotalPref = 194, kCache8BitPref = 195;
constexpr double kGiB = 1073741824.0;
// The states of a claim: free to filling in ReadFrame, filling to filled in MarkCached, and filled
// back to free in Invalidate.
constexpr uint8_t kFree = 0, kFilling = 1, kFilled = 2;

// Buffers over a slot: the pixel classes with a hold on the mapping, released after the class
// is done with the borrowed pages (its own destructor never touches them).
template <typename B>
class SlotImage final : public B {
public:
    template <typename... A>
    explicit SlotImage(std::shared_ptr<MappedFile> file, A... args) : B(args...), file_(std::move(file)) {}

private:
    // Shares ownership of the mapping, so an image still in use can outlive the reader that made
    // it.
    std::shared_ptr<MappedFile> file_;
};

// Writes the low byte first whatever the machine's own order, so 4096 becomes 00 10 00 00. The
// shifts are done on an unsigned copy, which keeps negative values well defined.
void Put32(uint8_t* p, int32_t v) {
    const uint32_t u = uint32_t(v);
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(u >> (8 * i));
}
void Put64(uint8_t* p, int64_t v) {
    const uint64_t u = uint64_t(v);
    for (int i = 0; i < 8; ++i) p[i] = uint8_t(u >> (8 * i));
}
int32_t Get32(const uint8_t* p) {
    uint32_t u = 0;
    for (int i = 0; i < 4; ++i) u |= uint32_t(p[i]) << (8 * i);
    return int32_t(u);
}
int64_t Get64(const uint8_t* p) {
    uint64_t u = 0;
    for (int i = 0; i < 8; ++i) u |= uint64_t(p[i]) << (8 * i);
    return int64_t(u);
}
// The bits are copied unchanged, so the value read back is exactly the one written.
void PutDouble(uint8_t* p, double v) {
    int64_t bits;
    std::memcpy(&bits, &v, 8);
    Put64(p, bits);
}
double GetDouble(const uint8_t* p) {
    const int64_t bits = Get64(p);
    double v;
    std::memcpy(&v, &bits, 8);
    return v;
}

// 0 stays 0, 1 and 4096 give 4096, and 4097 gives 8192.
int64_t RoundUpPage(int64_t n) { return (n + 4095) / 4096 * 4096; }

// Slots are filled by copying whole planes, so a difference in a single field, even only the row
// stride, rules the copy out.
bool SameLayout(const ImgFormatDesc& a, const ImgFormatDesc& b) {
    return a.depth == b.depth && a.bytesPerChannel == b.bytesPerChannel && a.channels == b.channels &&
           a.width == b.width && a.height == b.height && a.rowBytes == b.rowBytes && a.hasMask == b.hasMask &&
           a.maskRowBytes == b.maskRowBytes;
}

// Whether a buffer class made over a slot reads this layout exactly: one of the eight pixel
// classes, whose row stride (each row padded to four elements) is the layout's.
bool SlotClassFits(const ImgFormatDesc& d) {
    // Bytes for each channel, indexed by depth, which is why depth is range-checked before the
    // lookup.
    static constexpr int kBytesPerChannel[] = {1, 2, 2, 4};
    if (d.depth < 0 || d.depth > 3 || (d.channels != 1 && d.channels != 3) || d.width <= 0 || d.height <= 0)
        return false;
    const int64_t bpc = kBytesPerChannel[d.depth];
    // A row of 1001 pixels with 3 channels has 3003 elements and is padded to 3004, so at depth 1
    // rowBytes must be 6008.
    const int64_t elements = (int64_t(d.channels) * d.width + 3) / 4 * 4;
    return d.bytesPerChannel == bpc && int64_t(d.rowBytes) == elements * bpc;
}

// The system's error code is logged in hexadecimal; without a log the failure passes silently.
void LogMappingFailure(FileMappingStep step, const char* path, int error) {
    StrBuf line;
    const unsigned long code = (unsigned long)(unsigned)error;
    if (step == FileMappingStep::kSize)
        line.Format("baffrdr: CreateFileMapping of '%s' failed: %lx", path, code);
    else if (step == FileMappingStep::kMap)
        line.Format("baffrdr: MapViewOfFileEx of '%s' failed: %lx", path, code);
    else
        line.Format("baffrdr: CreateFile of '%s' failed: %lx", path, code);
    if (Loggia* log = GetLoggiaUnchecked()) log->Log(line.CStr(), Loggia::kInfo);
}

// Every header field checked against the others and the file's size in 64 bits, so that no
// slot or plane reaches past the mapping.
bool HeaderFits(const BaffHeader& h, int64_t fileSize) {
    const ImgFormatDesc& d = h.layout;
    if (d.depth < 0 || d.depth >= 10 || d.bytesPerChannel < 0 || d.bytesPerChannel > 4 || d.channels < 0 ||
        d.channels > 10)
        return false;
    if (d.width <= 0 || d.height <= 0) return false;
    if (int64_t(d.rowBytes) < int64_t(d.width) * d.bytesPerChannel * d.channels) return false;
    if (d.maskRowBytes != 0 && d.maskRowBytes < d.width) return false;
    if (int64_t(h.imageBytes) != int64_t(d.rowBytes) * d.height) return false;
    if (d.hasMask != 0 && d.maskRowBytes == 0) return false;
    const int64_t maskBytes = d.hasMask != 0 ? int64_t(d.maskRowBytes) * d.height : 0;
    if (int64_t(h.maskBytes) != maskBytes) return false;
    // The mask may not begin inside the image, and the next test keeps its end inside the slot.
    if (h.maskOffset < h.imageBytes) return false;
    if (int64_t(h.maskOffset) + h.maskBytes > h.slotSize) return false;
    if (int64_t(h.slotSize) < int64_t(h.imageBytes) + h.maskBytes) return false;
    if (h.frameCount < 0 || h.dataOffset % BaffHeader::kPage != 0 || h.slotSize % BaffHeader::kPage != 0) return false;
    // The size must match exactly, so a file that was cut short or has grown is refused as well.
    if (int64_t(h.dataOffset) + int64_t(h.frameCount) * h.slotSize != fileSize) return false;
    // The status table must lie between the header and the first slot. As frameCount is not
    // negative here, this also keeps dataOffset positive.
    if (h.statusOffset < BaffHeader::kBytes || int64_t(h.statusOffset) + h.frameCount > h.dataOffset) return false;
    // The ranges at the top are wider than what MakeImage can wrap; this last test narrows them to
    // its eight classes.
    return SlotClassFits(d);
}

}  // namespace

// ---- Header

int64_t BaffDataOffset(int64_t frames) { return (frames + 8191) / 4096 * 4096; }

// Image and mask each start on a page of their own: 5000 image bytes and 100 mask bytes take 8192
// + 4096 = 12288.
int64_t BaffSlotSize(int64_t imageBytes, int64_t maskBytes) {
    return (RoundUpPage(imageBytes) + 4095 + maskBytes) / 4096 * 4096;
}

// Gives -1 for sizes that the header's 32-bit fields could not hold; only the total may be larger.
// A 1920 x 1080 frame with 11520 bytes a row and no mask has 12441600 bytes in a slot of 12443648,
// so 100 frames need 1244372992 with the 8192 in front.
int64_t BaffFileSize(const ImgFormatDesc& d, int64_t frames) {
    if (d.rowBytes <= 0 || d.height <= 0 || frames < 0) return -1;
    const int64_t image = int64_t(d.rowBytes) * d.height;
    const int64_t mask = d.hasMask != 0 ? int64_t(d.maskRowBytes) * d.height : 0;
    if (image > INT_MAX || mask < 0 || mask > INT_MAX) return -1;
    const int64_t slot = BaffSlotSize(image, mask);
    const int64_t data = BaffDataOffset(frames);
    if (slot > INT_MAX || data > INT_MAX) return -1;
    return data + slot * frames;
}

// The casts to 32 bits rely on sizes that BaffFileSize has accepted, which OpenOrCreate checks
// before it calls Create.
BaffHeader BaffHeader::ForSource(const ImgFormatDesc& layout, int frames, double rate, double aspectRatio, int first,
                                 int64_t time, const char* name) {
    BaffHeader h;
    h.layout = layout;
    h.statusOffset = kPage;
    h.dataOffset = int32_t(BaffDataOffset(frames));
    h.imageBytes = int32_t(int64_t(layout.rowBytes) * layout.height);
    h.maskOffset = int32_t(RoundUpPage(h.imageBytes));
    h.maskBytes = layout.hasMask != 0 ? int32_t(int64_t(layout.maskRowBytes) * layout.height) : 0;
    h.slotSize = int32_t(BaffSlotSize(h.imageBytes, h.maskBytes));
    h.frameCount = frames;
    h.frameRate = rate;
    h.aspect = aspectRatio;
    h.firstFrame = first;
    h.sourceTime = time;
    if (name) std::memcpy(h.sourceName, name, strnlen(name, kNameBytes));  // cut to the field, zero-padded
    return h;
}

// The offsets here are the file format, and Decode reads the same ones, so the two must change
// together. Bytes between the fields stay zero from the memset.
void BaffHeader::Encode(uint8_t* out) const {
    std::memset(out, 0, kBytes);
    std::memcpy(out, "Baff", 4);
    const int32_t fields[8] = {layout.depth,  layout.bytesPerChannel, layout.channels, layout.width,
                               layout.height, layout.rowBytes,        layout.hasMask,  layout.maskRowBytes};
    for (int i = 0; i < 8; ++i) Put32(out + 4 + 4 * i, fields[i]);
    Put32(out + 292, statusOffset);
    Put32(out + 296, dataOffset);
    Put32(out + 300, slotSize);
    Put32(out + 304, frameCount);
    PutDouble(out + 312, frameRate);
    PutDouble(out + 320, aspect);
    Put32(out + 328, firstFrame);
    Put32(out + 336, imageBytes);
    Put32(out + 340, maskOffset);
    Put32(out + 344, maskBytes);
    Put64(out + 604, sourceTime);
    std::memcpy(out + 612, sourceName, kNameBytes);
}

// Only the leading tag is checked. The values are taken as they are, so HeaderFits must pass
// before an offset is used.
bool BaffHeader::Decode(const uint8_t* in) {
    if (std::memcmp(in, "Baff", 4) != 0) return false;
    int32_t f[8];
    for (int i = 0; i < 8; ++i) f[i] = Get32(in + 4 + 4 * i);
    layout = {f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7]};
    statusOffset = Get32(in + 292);
    dataOffset = Get32(in + 296);
    slotSize = Get32(in + 300);
    frameCount = Get32(in + 304);
    frameRate = GetDouble(in + 312);
    aspect = GetDouble(in + 320);
    firstFrame = Get32(in + 328);
    imageBytes = Get32(in + 336);
    maskOffset = Get32(in + 340);
    maskBytes = Get32(in + 344);
    sourceTime = Get64(in + 604);
    std::memcpy(sourceName, in + 612, kNameBytes);
    return true;
}

// A name that fills the whole field has no terminating zero, hence the bounded length.
StrBuf BaffHeader::SourceName() const { return StrBuf(sourceName, int(strnlen(sourceName, kNameBytes))); }

// ---- The reader

BAFFReader::~BAFFReader() {
    view.reset();
    // The source belongs to this reader once Adopt has run, so a caller that wants it back must
    // clear the pointer first, as OpenOrCreate does.
    delete source;
}

// Takes ownership of the source and notes whether ReadFrame must hold the lock around its reads.
void BAFFReader::Adopt(const char* imagePath, Reader* newSource) {
    source = newSource;
    sourceConcurrent = newSource ? newSource->CanReadConcurrently() : 1;
    SetPath(imagePath);
    pool = newSource ? newSource->pool : nullptr;
}

// Needs a header that is already filled in or checked, because the table and slot pointers are
// computed from its offsets.
void BAFFReader::AttachView(std::shared_ptr<MappedFile> file) {
    view = std::move(file);
    statusTable = view->Data() + header.statusOffset;
    slots = view->Data() + header.dataOffset;
    claims = std::make_unique<std::atomic<uint8_t>[]>(size_t(header.frameCount));
    // Claims are not stored in the file, so they are rebuilt from the status bytes: frames cached
    // in an earlier session start as filled.
    for (int i = 0; i < header.frameCount; ++i) claims[size_t(i)].store(statusTable[i] != 0 ? kFilled : kFree);
}

int BAFFReader::Create(const char* imagePath, const char* cacheFile, Reader* newSource, const ImgFormatDesc& layout,
                       int frames) {
    if (view) return 0;
    // Adopted before the file is made, so after a later failure this reader still holds the source
    // and the caller must detach it.
    Adopt(imagePath, newSource);
    int64_t time = 0;
    FileWriteTime(imagePath, time);
    header = BaffHeader::ForSource(layout, frames, newSource->FrameRate(), newSource->Aspect(),
                                   newSource->FirstFrameNumber(), time, imagePath);
    cachePath.AssignC(cacheFile);
    fileSize = int64_t(header.slotSize) * frames + header.dataOffset;
    FileMappingStep step;
    int error;
    std::shared_ptr<MappedFile> file = MappedFile::Create(cacheFile, fileSize, step, error);
    if (!file) {
        LogMappingFailure(step, cacheFile, error);
        return 0;
    }
    header.Encode(file->Data());
    // Without cleared status bytes, AttachView could take slots that were never written for cached
    // frames.
    std::memset(file->Data() + header.statusOffset, 0, size_t(frames));
    AttachView(std::move(file));
    return 1;
}

int BAFFReader::Open(const char* path) {
    sourceConcurrent = 1;
    cachePath.AssignC(path);
    fileSize = FileLength(path);
    // Tells OpenOrCreate a sparse file, which is made again, from other failures, after which the
    // file is left alone.
    unreserved = false;
    if (fileSize < BaffHeader::kBytes) return 0;
    // Made files are reserved whole. A sparse one may claim any count of frames without the
    // storage for them, and its holes would fault on the first write through the mapping.
    if (FileStorageBytes(path) < fileSize) {
        unreserved = true;
        return 0;
    }
    FileMappingStep step;
    int error;
    std::shared_ptr<MappedFile> file = MappedFile::OpenExisting(path, fileSize, step, error);
    if (!file) {
        LogMappingFailure(step, path, error);
        return 0;
    }
    // A header that fails keeps the file mapped (and locked) until the reader goes, but
    // nothing reads through it.
    view = file;
    if (!header.Decode(file->Data()) || !HeaderFits(header, fileSize)) return 0;
    AttachView(std::move(file));
    LoadMetadata(path);
    return 1;
}

int BAFFReader::Validate(const char* imagePath, Reader* newSource, const ImgFormatDesc& layout, int frames) {
    if (!Mapped()) return 0;
    // On a mismatch the source has not been adopted and still belongs to the caller.
    if (header.SourceName().CompareNoCaseC(imagePath ? imagePath : "") != 0 || header.frameCount != frames ||
        !SameLayout(header.layout, layout))
        return 0;
    int64_t time = 0;
    FileWriteTime(imagePath, time);
    // A changed write time drops the cached frames but keeps the file, whose frame count and
    // layout still fit.
    if (time != header.sourceTime) Invalidate();
    Adopt(imagePath, newSource);
    return 1;
}

// This and the next getters ask the header first, then the source, and use a fixed value when
// there is neither.
int BAFFReader::Width() { return Mapped() ? header.layout.width : source ? source->Width() : 1920; }
int BAFFReader::Height() { return Mapped() ? header.layout.height : source ? source->Height() : 1080; }
double BAFFReader::FrameRate() { return Mapped() ? header.frameRate : source ? source->FrameRate() : 24.0; }
double BAFFReader::Aspect() { return Mapped() ? header.aspect : source ? source->Aspect() : 1.7777777777777777; }
int BAFFReader::FrameCount() { return Mapped() ? header.frameCount : source ? source->FrameCount() : 10; }
int BAFFReader::FirstFrameNumber() { return Mapped() ? header.firstFrame : source ? source->FirstFrameNumber() : 0; }
int BAFFReader::Hook2(int a, int b, int c) { return source ? source->Hook2(a, b, c) : 0; }
StrBuf BAFFReader::FrameFileName(int frame) { return source ? source->FrameFileName(frame) : StrBuf(); }

int BAFFReader::IsCached(int frame) {
    if (!Mapped() || frame < 0 || frame >= header.frameCount) return 0;
    // The acquire pairs with the release in MarkCached: a thread that sees the byte set also sees
    // the pixels copied before it.
    return std::atomic_ref<uint8_t>(statusTable[frame]).load(std::memory_order_acquire);
}

// Call only after the image and mask have been copied, since other threads may read the slot as
// soon as the status byte is set.
void BAFFReader::MarkCached(int frame) {
    if (!Mapped() || frame < 0 || frame >= header.frameCount) return;
    std::atomic_ref<uint8_t>(statusTable[frame]).store(1, std::memory_order_release);
    claims[size_t(frame)].store(kFilled);
}

void BAFFReader::Invalidate() {
    if (!Mapped()) return;
    for (int i = 0; i < header.frameCount; ++i) {
        // A slot being filled keeps its claim: its filler marks it when the copy is done. The
        // status goes first, so that a frame never reads as cached with its claim free.
        if (claims[size_t(i)].load() == kFilling) continue;
        std::atomic_ref<uint8_t>(statusTable[i]).store(0, std::memory_order_release);
        uint8_t filled = kFilled;
        // The exchange frees only a filled claim, so one that another thread has just set to
        // filling is not taken away.
        claims[size_t(i)].compare_exchange_strong(filled, kFree);
    }
}

uint8_t* BAFFReader::SlotOf(int frame) {
    if (!Mapped() || frame < 0 || frame >= header.frameCount) return nullptr;
    // Multiplied in 64 bits, because the offset of a late frame can pass 2 GB.
    return slots + int64_t(frame) * header.slotSize;
}

uint8_t* BAFFReader::MaskOf(int frame) {
    uint8_t* slot = SlotOf(frame);
    return slot && header.layout.hasMask != 0 ? slot + header.maskOffset : nullptr;
}

// Wraps the slot's memory without copying and gives each image its own hold on the mapping. The
// depth and channel count pick the class; a pair without a class gives null.
ImgBuffer* BAFFReader::MakeImage(uint8_t* pixels, uint8_t* mask) {
    const int w = header.layout.width, h = header.layout.height;
    ImgBuffer* image = nullptr;
    if (header.layout.channels == 3) {
        switch (header.layout.depth) {
        case 0: image = new SlotImage<Generic24>(view, w, h, pixels); break;
        case 1: image = new SlotImage<Generic48>(view, w, h, reinterpret_cast<uint16_t*>(pixels)); break;
        case 2: image = new SlotImage<GenericHalf>(view, w, h, 1.0f, reinterpret_cast<half*>(pixels)); break;
        case 3: image = new SlotImage<GenericFloat>(view, w, h, 1.0f, reinterpret_cast<float*>(pixels)); break;
        }
    } else if (header.layout.channels == 1) {
        switch (header.layout.depth) {
        case 0: image = new SlotImage<Mono24>(view, w, h, pixels); break;
        case 1: image = new SlotImage<Mono48>(view, w, h, reinterpret_cast<uint16_t*>(pixels)); break;
        case 2: image = new SlotImage<MonoHalf>(view, w, h, 1.0f, reinterpret_cast<half*>(pixels)); break;
        case 3: image = new SlotImage<MonoFloat>(view, w, h, 1.0f, reinterpret_cast<float*>(pixels)); break;
        }
    }
    if (!image) return nullptr;
    image->AttachMask(mask, 0);
    image->SetTag(header.layout.depth);
    return image;
}

ImgBuffer* BAFFReader::ReadFrame(int frame, const FrameReadSettings* settings) {
    if (!Mapped() || frame < 0 || frame >= header.frameCount) return NewEmptyImgBuffer(Width(), Height());
    const double stops = settings ? settings->stops : 0.0;
    const int depth = header.layout.depth;
    const bool floating = depth == 2 || depth == 3;
    ImgBuffer* result = nullptr;
    if (IsCached(frame)) {
        // A filled slot needs neither the source nor the lock. For float depths the range
        // adjustment is set on the returned buffer, and the slot's bytes stay as they are.
        result = MakeImage(SlotOf(frame), MaskOf(frame));
        // exp2f: pow and exp2 of doubles need a newer C library than the module may ask for.
        if (result && floating && stops != 0.0) result->SetValueScale(std::exp2f(float(stops * 0.5)));
    } else {
        if (!source) return NewEmptyImgBuffer(Width(), Height());
        // Mask and depth come from the header and not from the caller's settings, so that the
        // frame read can match the slot; only stops is passed on.
        const FrameReadSettings wanted{header.layout.hasMask, depth >= 1 && depth <= 3 ? depth : 0, stops};
        ImgBuffer* read;
        if (sourceConcurrent == 0) {
            // Only the read is serialised. The copy into the slot runs outside the lock and is
            // guarded by the claim.
            std::lock_guard<std::mutex> hold(lock);
            read = source->ReadFrame(frame, &wanted);
        } else {
            read = source->ReadFrame(frame, &wanted);
        }
        if (!read) return nullptr;
        ImgFormatDesc got{};
        void* pixels = nullptr;
        uint8_t* mask = nullptr;
        uint8_t expected = kFree;
        // The layout is compared before the claim is taken. The other way round, a frame that does
        // not fit would leave its slot marked as filling, and no thread could fill it later.
        if (!read->Describe(&got, &pixels, &mask) || !SameLayout(got, header.layout) ||
            !claims[size_t(frame)].compare_exchange_strong(expected, kFilling)) {
            // Another layout, or another thread fills this slot: the caller gets its own frame.
            result = read;
        } else {
            if (pixels) std::memcpy(SlotOf(frame), pixels, size_t(header.imageBytes));
            if (header.maskBytes > 0 && mask && MaskOf(frame))
                std::memcpy(MaskOf(frame), mask, size_t(header.maskBytes));
            // Comes after both copies, because from here on other threads may be given the slot.
            MarkCached(frame);
            // Taken before the release, since the scale belongs to the source's buffer and is not
            // part of the copied pixels.
            const float scale = read->ValueScale();
            read->Release();
            result = MakeImage(SlotOf(frame), MaskOf(frame));
            if (result && floating && scale != 1.0f) result->SetValueScale(scale);
        }
    }
    ApplyMetadata(result, frame);
    return result;
}

StrBuf BAFFReader::StatusText(int firstFrame, int lastFrame) {
    const int n = FrameCount();
    const int lo = std::max(firstFrame, 0);
    // lastFrame is included, and the 1 is added in 64 bits so that INT_MAX does not overflow. The
    // result is then limited to the frame count.
    const int hi = int(std::min<int64_t>(int64_t(lastFrame) + 1, n));
    int loaded = 0, active = 0;
    for (int i = 0; i < n; ++i) {
        if (!IsCached(i)) continue;
        ++loaded;
        if (i >= lo && i < hi) ++active;
    }
    const double all = loaded * 100.0 / std::max(n, 1);
    // The divisor is at least 1, so an empty or reversed range gives 0 percent and no division by
    // zero.
    const double part = active * 100.0 / std::max(hi - lo, 1);
    const double size = double(fileSize) / kGiB;
    StrBuf text;
    // With 50 of 200 frames loaded, all inside a range of 100, the text says 25.0% loaded and
    // 50.0% of the active range. Equal shares need only the short form.
    if (part == all)
        text.Format("%.1lf GB (%.1lf%% loaded)", size, all);
    else
        text.Format("%.1lf GB (%.1lf%% loaded, %.1lf%% of the active range)", size, all, part);
    return text;
}

// Deletes the oldest cache files until the rest fit the budget, and tells whether they do. With
// files of 6, 5 and 3 GB from oldest to newest and a budget of 10, the first goes and 8 remain.
bool BAFFReader::PruneFolder(const char* folder, double budgetGB, const char* keepPath) {
    struct Entry {
        StrBuf path;
        int64_t time;
        double size;
    };
    std::vector<Entry> files;
    double sum = 0;
    for (const FoundFile& found : FindFiles(folder, "*.baff")) {
        StrBuf path;
        path.MakePathC(nullptr, folder, found.name.c_str(), nullptr);
        // The shot's own file is neither counted nor deleted; the caller has already taken its
        // size off the budget.
        if (keepPath && path.CompareC(keepPath) == 0) continue;
        const double size = double(found.size) / kGiB;
        files.push_back({path, FileTimeFromUnix(found.writeSeconds, found.writeNanoseconds), size});
        sum += size;
    }
    if (files.empty()) return true;
    while (sum > budgetGB && !files.empty()) {
        auto oldest = files.begin();
        for (auto it = files.begin(); it != files.end(); ++it)
            if (it->time < oldest->time) oldest = it;
        if (DeleteUnlessLocked(oldest->path.CStr())) sum -= oldest->size;
        // Leaves the list even when it could not be deleted, so the loop ends; its size then stays
        // in the sum.
        files.erase(oldest);
    }
    return sum <= budgetGB;
}

// Returns the source itself whenever the shot cannot or should not be cached. Otherwise the
// returned reader owns the source, and the caller keeps only the result.
Reader* BAFFReader::OpenOrCreate(Reader* source, const char* imagePath) {
    if (!source || !imagePath || !*imagePath) return source;
    Prefs* prefs = GetPrefsUnchecked();
    if (!prefs) return source;
    StrBuf folder;
    prefs->GetFolderPreset(folder, PREF_FOLDERS, kDiskCacheFolderKind);
    if (folder.Length() == 0) return source;
    const int frames = source->FrameCount();
    if (frames <= 0) return source;

    // Asks for a mask so that its size is part of the layout; a nonzero preference asks for depth
    // 0. This one read fixes the layout that each cached frame must have.
    const FrameReadSettings probe{1, prefs->GetInt(kCache8BitPref) != 0 ? 0 : -1, 0.0};
    ImgBuffer* first = source->ReadFrame(0, &probe);
    if (!first) return source;
    ImgFormatDesc layout{};
    const int described = first->Describe(&layout, nullptr, nullptr);
    // Released before the tests below, so none of their early returns has to do it.
    first->Release();
    // A layout the slot buffers could not read back exactly is not cached either.
    if (!described || !SlotClassFits(layout)) return source;
    const int64_t bytes = BaffFileSize(layout, frames);
    if (bytes < 0) return source;
    const double size = double(bytes) / kGiB;
    // Both limits are included. Written as a negated condition, it also refuses when a limit is
    // not a number.
    if (!(prefs->GetDouble(kMinShotPref) <= size && size <= prefs->GetDouble(kMaxShotPref))) return source;

    const StrBuf image(imagePath, int(std::strlen(imagePath)));
    StrBuf name;
    image.SplitPath(nullptr, nullptr, &name, nullptr);
    // The separator always: an image name without a stem still names a file in the folder.
    if (!folder.EndsWith("/") && !folder.EndsWith("\\")) folder.AppendChar('/');
    StrBuf cacheFile;
    cacheFile.MakePathC(nullptr, folder.CStr(), name.CStr(), "baff");

    const double total = prefs->GetDouble(kMaxTotalPref);
    // A shot that would use up the whole total is refused before anything is deleted for it, so
    // the budget passed on is above zero.
    if (size >= total) return source;
    if (!PruneFolder(folder.CStr(), total - size, cacheFile.CStr())) return source;

    if (CanOpenUnlocked(cacheFile.CStr())) {
        auto* cached = new BAFFReader();
        cached->SetPath(cacheFile.CStr());
        const bool opened = cached->Open(cacheFile.CStr()) != 0;
        if (!opened && !cached->unreserved) {
            delete cached;  // the file stays; the shot runs uncached
            return source;
        }
        // A sparse file is made again, reserved, like a stale one.
        if (opened && cached->Validate(imagePath, source, layout, frames)) return cached;
        delete cached;
        // The old reader had to go first, as it kept the file mapped and locked. A file that still
        // cannot be deleted leaves the shot uncached.
        if (!DeleteUnlessLocked(cacheFile.CStr())) return source;
    }
    auto* made = new BAFFReader();
    if (made->Create(imagePath, cacheFile.CStr(), source, layout, frames)) return made;
    // Create has adopted the source even though it failed; clearing the pointer keeps the
    // destructor from deleting what is returned below.
    made->source = nullptr;
    delete made;
    return source;
}
