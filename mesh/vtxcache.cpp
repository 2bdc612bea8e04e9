/*
 * Reads animated vertex positions from memory-mapped cache files and delivers them as scaled float
 * or double arrays. A registry lookup opens a path it does not yet hold: the file is mapped, its
 * first bytes pick a parser, and the parser fills in a start frame, counts and either a fixed
 * stride or a table of sample pointers. Frame reads clamp the frame to a sample and decode points
 * straight from the mapping, so it has to stay in place. A parser refuses a file by leaving the
 * sample or point count at zero. The registry owns the entries and drops those no mesh names.
 */
#include "mesh/vtxcache.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "base/fileutil.h"
#include "mesh/meshaccess.h"
#include "platform/filemapping.h"
#include "settings/log.h"

// Little-endian files are read straight into floats.
static_assert(std::endian::native == std::endian::little);

namespace {

// Tested only inside FindOrOpen; no timer runs, so an idle registry keeps its files mapped.
constexpr double kPurgeSeconds = 30.0;

// Assembled byte by byte, so p needs no alignment. The widening comes before the shift because a
// byte of 0x80 or more shifted by 24 would not fit a signed int.
uint32_t Big32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
uint32_t Little32(const uint8_t* p) { return uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0]; }
float AsFloat(uint32_t bits) {
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

// head + per * count == size, without overflow.
bool SizeIs(int64_t size, int64_t head, int64_t per, int64_t count) {
    int64_t body;
    // A negative factor is refused first: a header count read as signed may be below zero. With
    // head 32, per 1200 and count 10 the size must be exactly 12032; trailing bytes also fail.
    if (per < 0 || count < 0 || __builtin_mul_overflow(per, count, &body)) return false;
    int64_t total;
    if (__builtin_add_overflow(head, body, &total)) return false;
    return total == size;
}

// A frame number rounded to the nearest integer, ties to even; false when it has no int value.
bool RoundFrame(float value, int32_t& out) {
    if (!std::isfinite(value)) return false;
    const float r = std::nearbyint(value);
    // Both bounds are exact floats. INT32_MAX is not: as a float it becomes 2147483648, so the
    // upper test has to be >=. The range is checked before the cast because converting an
    // out-of-range float is undefined.
    if (r < -2147483648.0f || r >= 2147483648.0f) return false;
    out = int32_t(r);
    return true;
}

// The array size of 5 is four letters and the ending zero, so a literal of another length does not
// compile. The first letter lands in the top byte, as ReadBig32 delivers it: "FOR8" is 0x464F5238.
constexpr uint32_t Tag(const char (&t)[5]) {
    return uint32_t(uint8_t(t[0])) << 24 | uint32_t(uint8_t(t[1])) << 16 | uint32_t(uint8_t(t[2])) << 8 |
           uint32_t(uint8_t(t[3]));
}
constexpr uint64_t LongTag(const char (&t)[9]) {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = v << 8 | uint8_t(t[i]);
    return v;
}

// Returns 0 so that a parser can store, log and fail in one return statement.
int VtxCacheFail(std::string& failure, const char* text) {
    failure = text;
    if (Loggia* log = GetLoggiaUnchecked()) log->Error(text);
    return 0;
}

void LogInfo(const StrBuf& text) {
    if (Loggia* log = GetLoggiaUnchecked()) log->Log(text.CStr(), Loggia::kInfo);
}

}  // namespace

// ---- IffCacheReader

int IffCacheReader::ReadByte() {
    if (pos_ >= size_) return -1;
    return data_[pos_++];
}

// Past the end each missing byte reads as 0xFF, with no error flag: a lone last byte 0x12 gives
// 0x12FFFFFF. Parse relies on its tag, size and count checks to notice this.
uint32_t IffCacheReader::ReadBig32() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = v << 8 | uint8_t(ReadByte());
    return v;
}

uint32_t IffCacheReader::ReadTag4() {
    const uint32_t v = ReadBig32();
    if (wide) Skip(4);
    return v;
}

// The padding follows the second half only, so this takes 12 bytes in wide mode, against 8 for
// ReadTag4. The halves are read in separate statements because the operands of | have no fixed
// order of evaluation.
uint64_t IffCacheReader::ReadTag8() {
    uint64_t v = uint64_t(ReadBig32()) << 32;
    v |= ReadBig32();
    if (wide) Skip(4);
    return v;
}

void IffCacheReader::ReadString(std::string& out) {
    out.clear();
    uint64_t used = 0;
    for (;;) {
        const int c = ReadByte();
        ++used;
        if (c <= 0) break;  // the zero byte, or the end of the data
        out.push_back(char(c));
    }
    // The terminator counts towards the padding: "0.1" uses 4 bytes and skips 4 more, while a
    // 7-letter string uses 8 and skips none.
    if (wide && used % 8 != 0) Skip(8 - used % 8);
}

int32_t IffCacheReader::ReadInt32() {
    const int32_t v = int32_t(ReadBig32());
    if (wide) Skip(4);
    return v;
}

float IffCacheReader::ReadFloat32() {
    const float v = AsFloat(ReadBig32());
    if (wide) Skip(4);
    return v;
}

int16_t IffCacheReader::ReadInt16() {
    const int hi = ReadByte();
    const int lo = ReadByte();
    const int16_t v = int16_t(uint16_t(uint8_t(hi)) << 8 | uint8_t(lo));
    if (wide) Skip(6);
    return v;
}

// Already eight bytes long, so unlike the 4-byte values it has no padding to skip.
uint64_t IffCacheReader::ReadSize64() {
    uint64_t v = uint64_t(ReadBig32()) << 32;
    return v | ReadBig32();
}

// Compares n with what is left instead of adding first, since a 64-bit size taken from the file
// could wrap pos_ + n. pos_ never exceeds size_, so the subtraction cannot wrap.
void IffCacheReader::Skip(uint64_t n) { pos_ = n >= size_ - pos_ ? size_ : pos_ + n; }

int IffCacheReader::Parse(std::vector<int32_t>& times, std::vector<uint64_t>& frameOffsets, int32_t& pointCount,
                          std::string& failure) {
    // The padding rules of the read methods depend on this, so it is set before the first read.
    wide = 1;
    times.clear();
    frameOffsets.clear();
    std::vector<uint64_t> frameBytes;
    pointCount = 0;
    bool sawCount = false;
    // The end of a group of n bytes starting here, never past the data.
    auto groupEnd = [&](uint64_t n) { return n >= size_ - pos_ ? size_ : pos_ + n; };

    if (ReadTag4() != Tag("FOR8")) return VtxCacheFail(failure, "didn't start with FOR8 tag");
    // The size is read before groupEnd looks at pos_, so the group is measured from the byte after
    // its size field.
    uint64_t end = groupEnd(ReadSize64());
    if (ReadTag8() != LongTag("CACHVRSN")) return VtxCacheFail(failure, "didn't see CACHVRSN tag");
    ReadSize64();
    std::string text;
    ReadString(text);
    if (text != "0.1") return VtxCacheFail(failure, "bad version string");
    // A tag and a size take 16 bytes in wide mode. The first test guards the unsigned subtraction,
    // which would wrap once a chunk had carried the cursor past end.
    while (pos_ < end && end - pos_ > 16) {
        const uint32_t tag = ReadTag4();
        const uint64_t n = ReadSize64();
        // A 4-byte value occupies 8 bytes. ReadInt32 steps over the padding too, where Skip(4)
        // would stop inside it and misread the next tag.
        if ((tag == Tag("STIM") || tag == Tag("ETIM")) && n == 4)
            ReadInt32();  // start and end times are not used
        else
            Skip(n);
    }
    if (pos_ < end) Skip(end - pos_);

    while (pos_ < size_) {
        if (ReadTag4() != Tag("FOR8")) return VtxCacheFail(failure, "didn't see second FOR8 tag");
        end = groupEnd(ReadSize64());
        if (ReadTag8() != LongTag("MYCHTIME")) return VtxCacheFail(failure, "didn't see MYCHTIME tag");
        if (ReadSize64() != 4) return VtxCacheFail(failure, "MYCHTIME value not an int");
        times.push_back(ReadInt32());
        // Reset for each group, unlike sawCount: a later group may leave out SIZE and use the
        // earlier count, but it must bring its own vertex data.
        bool sawData = false;
        uint64_t lastBytes = 0;
        while (pos_ < end && end - pos_ > 15) {
            const uint32_t tag = ReadTag4();
            const uint64_t n = ReadSize64();
            if (tag == Tag("CHNM")) {
                ReadString(text);
            } else if (tag == Tag("SIZE") && n == 4) {
                pointCount = ReadInt32();
                sawCount = true;
            } else if (tag == Tag("FVCA")) {
                if (pos_ % 4 != 0) return VtxCacheFail(failure, "vtx data isn't aligned");
                // Only the place and declared length are kept. Skip stops at the end of the data,
                // so a length that runs past it is not noticed here but in the final loop.
                frameOffsets.push_back(pos_);
                frameBytes.push_back(n);
                sawData = true;
                lastBytes = n;
                Skip(n);
            } else {
                Skip(n);
            }
        }
        if (!sawCount) return VtxCacheFail(failure, "no mesh vertex count present");
        if (!sawData) return VtxCacheFail(failure, "no vertex data present");
        // The sign is tested before the unsigned conversion, and the product is formed in 64 bits.
        // 5 points need exactly 60 bytes.
        if (pointCount < 0 || lastBytes != 12 * uint64_t(uint32_t(pointCount)))
            return VtxCacheFail(failure, "inexact amount of vertex data");
        // At most 15 bytes are left here, too few for another chunk header; the next FOR8 tag is
        // expected right after them.
        if (pos_ < end) Skip(end - pos_);
    }

    // Each group has added one time and at least one block, so equal totals mean exactly one block
    // a group. A second FVCA in a group is refused here.
    if (times.size() != frameOffsets.size()) {
        StrBuf msg;
        msg.Format("missing vector data for some frames, %d vs %d", int(times.size()), int(frameOffsets.size()));
        return VtxCacheFail(failure, msg.CStr());
    }
    // Frames are read with the last point count: every sample must hold exactly that many
    // points, inside the data.
    const uint64_t want = 12 * uint64_t(uint32_t(pointCount));
    // A count that changes from 10 to 20 passes inside each group but fails here, as 120 bytes are
    // not 240. The second test finds a block cut short by the end of the data.
    for (size_t i = 0; i < frameOffsets.size(); ++i)
        if (frameBytes[i] != want || want > size_ - frameOffsets[i])
            return VtxCacheFail(failure, "inexact amount of vertex data");
    return 1;
}

// ---- VtxCacheFile

VtxCacheFile::~VtxCacheFile() { Unmap(); }

bool VtxCacheFile::Open(const char* path) {
    name = path ? path : "";
    if (!MapFile()) return false;
    // The 12 bytes include the zero after the 11 letters. The big-endian layout has no signature,
    // so it is the fallback, and its size equation decides whether the file fits.
    if (fileSize >= 12 && std::memcmp(view, "POINTCACHE2", 12) == 0)
        ParsePointCache();
    else if (std::memcmp(view, "FOR8", 4) == 0)
        ParseIffCache();
    else
        ParseBigEndianPoints();
    return Usable();
}

int VtxCacheFile::MapFile() {
    StrBuf msg;
    fileSize = FileLength(name.c_str());
    // ParseBigEndianPoints reads two 4-byte words without a length test of its own, so shorter
    // files stop here.
    if (fileSize < 8) {
        msg.Format("vtxcache: GetFileLength of '%s' failed", name.c_str());
        LogInfo(msg);
        return 0;
    }
    // Nothing writes a cache with holes; a sparse one may claim any count of samples without
    // the storage for them.
    if (FileStorageBytes(name.c_str()) < fileSize) {
        msg.Format("vtxcache: storage of '%s' is below its length", name.c_str());
        failure = msg.CStr();
        LogInfo(msg);
        return 0;
    }
    FileMappingStep step;
    int error;
    file_ = MappedFile::OpenReadOnly(name.c_str(), step, error);
    if (!file_) {
        const char* what = step == FileMappingStep::kOpen   ? "CreateFile"
                           : step == FileMappingStep::kSize ? "CreateFileMapping"
                                                            : "MapViewOfFileEx";
        msg.Format("vtxcache: %s of '%s' failed: %lx", what, name.c_str(), (unsigned long)error);
        LogInfo(msg);
        return 0;
    }
    // The file may have changed since it was measured: the mapping's size holds.
    view = file_->Data();
    fileSize = file_->Size();
    return 1;
}

void VtxCacheFile::ParsePointCache() {
    sampleCount = pointCount = 0;
    bigEndian = 0;
    // Words are read at offsets 12, 16, 20 and 28 of a 32-byte header, hence the length test
    // first.
    if (fileSize < 32 || std::memcmp(view, "POINTCACHE2", 12) != 0 || int32_t(Little32(view + 12)) != 1) return;
    const int32_t points = int32_t(Little32(view + 16));
    const int32_t samples = int32_t(Little32(view + 28));
    int32_t start;
    pointCount = points;
    if (points < 1 || samples < 1) return;
    // 100 points and 10 samples need 32 + 1200 * 10 = 12032 bytes. Once this equation holds, every
    // sample that Sample can select lies inside the mapping.
    if (!SizeIs(fileSize, 32, 12 * int64_t(points), samples) || !RoundFrame(AsFloat(Little32(view + 20)), start))
        return;
    startFrame = start;
    sampleCount = samples;
    frames.clear();
    firstSample = 32;
    sampleStride = 12 * int64_t(points);
}

void VtxCacheFile::ParseBigEndianPoints() {
    sampleCount = pointCount = 0;
    bigEndian = 1;
    const int32_t samples = int32_t(Big32(view));
    const int32_t points = int32_t(Big32(view + 4));
    pointCount = points;
    // The file holds two counts, one time a sample, then the points. 10 samples of 100 points need
    // 8 + 10 * 1204 = 12048 bytes, with the first sample at byte 48. At least two samples are
    // needed because the first two times give the interval.
    if (samples < 2 || !SizeIs(fileSize, 8, 12 * int64_t(points) + 4, samples)) return;
    const float t0 = AsFloat(Big32(view + 8));
    const float t1 = AsFloat(Big32(view + 12));
    int32_t start;
    // Equal first times give no frame interval: such a file cannot be placed in time.
    if (!(t1 - t0 != 0.0f) || !RoundFrame(t0 / (t1 - t0), start)) return;
    startFrame = start;
    sampleCount = samples;
    frames.clear();
    firstSample = 8 + 4 * int64_t(samples);
    sampleStride = 12 * int64_t(points);
}

void VtxCacheFile::ParseIffCache() {
    sampleCount = pointCount = 0;
    IffCacheReader reader(view, uint64_t(fileSize));
    std::vector<int32_t> times;
    std::vector<uint64_t> offsets;
    int32_t points = 0;
    if (!reader.Parse(times, offsets, points, failure)) return;
    sampleCount = int32_t(times.size());
    // A file with only the header group parses successfully with no times, so the count is tested
    // before times[0] is touched.
    if (sampleCount < 2 || times[0] == times[1]) return;
    // Widened because the difference of two int32 times may not fit one. The division truncates
    // towards zero, unlike RoundFrame: times 1000 and 1250 give 4, and 1100 and 1350 also give 4.
    const int64_t q = int64_t(times[0]) / (int64_t(times[1]) - int64_t(times[0]));
    if (q < INT32_MIN || q > INT32_MAX) return;
    startFrame = int32_t(q);
    bigEndian = 1;
    frames.resize(offsets.size());
    for (size_t i = 0; i < offsets.size(); ++i) frames[i] = view + offsets[i];
    // Set last: the early returns above leave it at 0, so the entry stays unusable although
    // sampleCount is already filled in.
    pointCount = points;
}

// Counts and frames keep their values, so Usable() may still be true afterwards; Sample tests view
// as well before it hands out a pointer.
void VtxCacheFile::Unmap() {
    file_.reset();
    view = nullptr;
}

bool VtxCacheFile::HasFrame(int frame) const {
    const int64_t s = int64_t(frame) - startFrame;
    return s >= 0 && s < sampleCount;
}

// Frames outside the range hold the nearest end sample. With start 10 and 5 samples, frame 20
// gives s = 4; in a little-endian file of 100 points that is byte 32 + 1200 * 4 = 4832. Callers
// that must tell a held frame from a real one ask HasFrame.
const uint8_t* VtxCacheFile::Sample(int frame) const {
    if (!Usable() || !view) return nullptr;
    const int64_t last = frames.empty() ? int64_t(sampleCount) - 1 : int64_t(frames.size()) - 1;
    if (last < 0) return nullptr;
    const int64_t s = std::clamp<int64_t>(int64_t(frame) - startFrame, 0, last);
    return frames.empty() ? view + firstSample + sampleStride * s : frames[size_t(s)];
}

bool VtxCacheFile::Point(const uint8_t* sample, int64_t j, float xyz[3]) const {
    // j can come from a caller's map, so it is checked for each point; a null sample fails here
    // too.
    if (!sample || j < 0 || j >= pointCount) return false;
    const uint8_t* p = sample + 12 * j;
    for (int c = 0; c < 3; ++c) xyz[c] = AsFloat(bigEndian ? Big32(p + 4 * c) : Little32(p + 4 * c));
    return true;
}

void VtxCacheFile::ReadFrameF(int frame, const char*, int count, float* out, const int32_t* map, const Vec3& scale,
                              int axes) const {
    const uint8_t* sample = Sample(frame);
    const float sx = float(scale.x), sy = float(scale.y), sz = float(scale.z);
    const bool unit = scale.x == 1.0 && scale.y == 1.0 && scale.z == 1.0;
    // A straight copy is possible only when nothing alters the values and the sample covers every
    // vertex.
    if (unit && !axes && !map && !bigEndian && sample && count <= pointCount) {
        std::memcpy(out, sample, size_t(count) * 12);  // the file's own float layout
        return;
    }
    if (!map && !bigEndian && sample && count <= pointCount) {
        // Every point is in the file and in host order: one pass without the per-point checks.
        for (int k = 0; k < count; ++k) {
            float p[3];
            std::memcpy(p, sample + 12 * int64_t(k), 12);
            float* o = out + 3 * int64_t(k);
            // The axes are exchanged before scaling, so scale.y applies to the file's -z. (1, 2,
            // 3) with scale (1, 10, 100) becomes (1, -30, 200).
            const float y = axes ? -p[2] : p[1], z = axes ? p[1] : p[2];
            o[0] = p[0] * sx, o[1] = y * sy, o[2] = z * sz;
        }
        return;
    }
    // Handles maps, big-endian files, meshes with more vertices than points, and a null sample,
    // where every vertex becomes zero.
    for (int k = 0; k < count; ++k) {
        float p[3] = {0, 0, 0};
        float* o = out + 3 * int64_t(k);
        if (!Point(sample, map ? map[k] : k, p)) {
            o[0] = o[1] = o[2] = 0.0f;
            continue;
        }
        if (axes) {
            const float y = p[1];
            p[1] = -p[2];
            p[2] = y;
        }
        if (unit) {
            o[0] = p[0], o[1] = p[1], o[2] = p[2];
        } else {
            o[0] = p[0] * sx, o[1] = p[1] * sy, o[2] = p[2] * sz;
        }
    }
}

// Follows the general path of ReadFrameF but multiplies in double, without narrowing the scale, so
// results can differ from the float version in the last bits.
void VtxCacheFile::ReadFrameD(int frame, const char*, int count, double* out, const int32_t* map, const Vec3& scale,
                              int axes) const {
    const uint8_t* sample = Sample(frame);
    for (int k = 0; k < count; ++k) {
        float p[3] = {0, 0, 0};
        double* o = out + 3 * int64_t(k);
        if (!Point(sample, map ? map[k] : k, p)) {
            o[0] = o[1] = o[2] = 0.0;
            continue;
        }
        if (axes) {
            const float y = p[1];
            p[1] = -p[2];
            p[2] = y;
        }
        o[0] = double(p[0]) * scale.x, o[1] = double(p[1]) * scale.y, o[2] = double(p[2]) * scale.z;
    }
}

// ---- VtxCacheRegistry

VtxCacheRegistry::VtxCacheRegistry() { sincePurge_.Start(); }
VtxCacheRegistry::~VtxCacheRegistry() = default;

VtxCacheFile* VtxCacheRegistry::FindOrOpen(QuaScene& scene, const StrBuf& path) {
    if (path.Length() == 0) return nullptr;
    // Purging comes before the search, so it cannot destroy the entry about to be returned.
    // Pointers from earlier calls may dangle after it if no mesh names their path.
    if (sincePurge_.Elapsed() > kPurgeSeconds) {
        Purge(scene);
        sincePurge_.Start();
    }
    for (const auto& entry : entries_)
        if (entry->name == path.CStr()) return entry->Usable() ? entry.get() : nullptr;
    auto entry = std::make_unique<VtxCacheFile>();
    const bool usable = entry->Open(path.CStr());
    // Failed entries are kept too, which stops a bad path from being opened on every lookup; once
    // a purge removes one, the next lookup tries the file again. Entries are held by unique_ptr,
    // so growth of the vector does not move them.
    entries_.push_back(std::move(entry));
    return usable ? entries_.back().get() : nullptr;
}

void VtxCacheRegistry::Purge(QuaScene& scene) {
    std::vector<char> marked(entries_.size(), 0);
    MeshAccess meshes(scene);
    StrBuf path;
    for (int m = 0; m < meshes.Count(); ++m) {
        meshes.GetVertexCacheFile(m, path);
        if (path.Length() == 0) continue;
        for (size_t i = 0; i < entries_.size(); ++i)
            if (entries_[i]->name == path.CStr()) {
                marked[i] = 1;
                // Names are unique, since FindOrOpen adds an entry only after its search found
                // none.
                break;
            }
    }
    // Runs backwards so that an erase shifts only entries already visited and marked[i] still
    // matches entries_[i].
    for (size_t i = entries_.size(); i-- > 0;)
        if (!marked[i]) entries_.erase(entries_.begin() + std::ptrdiff_t(i));
}

VtxCacheRegistry& GetVtxCacheRegistry() {
    static VtxCacheRegistry registry;
    return registry;
}
