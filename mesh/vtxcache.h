#pragma once
// Animated vertex-cache files: the point cache ("POINTCACHE2"), the big-endian point file and
// the 64-bit IFF cache ("FOR8"), each mapped read-only once and kept in a process-wide registry
// keyed by path. A frame read copies one sample's points straight from the mapping. The
// registry is used from one thread at a time.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/stopwatch.h"
#include "base/strbuf.h"
#include "base/vec3.h"

class MappedFile;
class QuaScene;

class VtxCacheFile {
public:
    VtxCacheFile() = default;
    ~VtxCacheFile();
    VtxCacheFile(const VtxCacheFile&) = delete;
    VtxCacheFile& operator=(const VtxCacheFile&) = delete;

    // Stores the path, maps the file and reads the header of the layout its first bytes name;
    // true when the entry is usable.
    bool Open(const char* path);
    // 1 when mapped; 0 after logging the failed step.
    int MapFile();
    void ParsePointCache();
    void ParseBigEndianPoints();
    void ParseIffCache();
    void Unmap();

    bool Usable() const { return sampleCount > 0 && pointCount > 0; }
    bool HasFrame(int frame) const;
    // count positions (3 a vertex) of the sample that frame selects; map[k] (or k) names the
    // point of vertex k, and a point outside the file gives (0, 0, 0). axes non-zero reads the
    // file's (x, y, z) as (x, -z, y).
    void ReadFrameF(int frame, const char* meshName, int count, float* out, const int32_t* map, const Vec3& scale,
                    int axes) const;
    void ReadFrameD(int frame, const char* meshName, int count, double* out, const int32_t* map, const Vec3& scale,
                    int axes) const;

    std::string name;
    int32_t startFrame = 0;
    int32_t sampleCount = 0;
    int32_t pointCount = 0;
    // The start of each sample for the IFF layout; empty for the two fixed layouts, whose
    // sample s starts at firstSample + s * sampleStride bytes into the view.
    std::vector<const uint8_t*> frames;
    int64_t firstSample = 0;
    int64_t sampleStride = 0;
    int32_t bigEndian = 0;
    const uint8_t* view = nullptr;
    int64_t fileSize = 0;
    // The text of the last layout or storage failure, as logged.
    std::string failure;

private:
    // Point j of sample s, in file order and host byte order; false outside the file.
    bool Point(const uint8_t* sample, int64_t j, float xyz[3]) const;
    const uint8_t* Sample(int frame) const;

    std::shared_ptr<MappedFile> file_;
};

// A cursor over an IFF cache's bytes in the 64-bit layout (wide mode). Reading past the end
// gives bytes of -1; skips stop at the end.
class IffCacheReader {
public:
    IffCacheReader(const uint8_t* data, uint64_t size) : data_(data), size_(size) {}

    int ReadByte();
    uint32_t ReadTag4();
    uint64_t ReadTag8();
    void ReadString(std::string& out);
    int32_t ReadInt32();
    float ReadFloat32();
    int16_t ReadInt16();
    uint64_t ReadSize64();
    void Skip(uint64_t n);
    uint64_t Position() const { return pos_; }
    uint64_t Size() const { return size_; }

    // The header and sample groups: the times, each sample's point-data offset and the point
    // count. 1 on success; 0 with the failure text.
    int Parse(std::vector<int32_t>& times, std::vector<uint64_t>& frameOffsets, int32_t& pointCount,
              std::string& failure);

    int wide = 0;

private:
    uint32_t ReadBig32();
    const uint8_t* data_;
    uint64_t size_;
    uint64_t pos_ = 0;
};

class VtxCacheRegistry {
public:
    VtxCacheRegistry();
    ~VtxCacheRegistry();

    // The usable file of that path, opened at the first search; null for an empty path or a
    // file whose open failed (which stays registered and is not tried again).
    VtxCacheFile* FindOrOpen(QuaScene& scene, const StrBuf& path);
    // Destroys every entry whose path no mesh of the scene names.
    void Purge(QuaScene& scene);

    int Count() const { return int(entries_.size()); }

private:
    std::vector<std::unique_ptr<VtxCacheFile>> entries_;
    Stopwatch sincePurge_;
};
using GeometryCacheRegistry = VtxCacheRegistry;

// The process-wide registry.
VtxCacheRegistry& GetVtxCacheRegistry();
// Closes the opened vertex-cache files that no mesh of the scene names.
inline void PurgeVtxCacheFiles(QuaScene& scene) { GetVtxCacheRegistry().Purge(scene); }
