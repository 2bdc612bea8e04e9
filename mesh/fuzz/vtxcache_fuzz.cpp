// The vertex-cache readers under libFuzzer: each input is a cache file, opened as its first
// bytes say and then as each of the three layouts, and read at frames around its samples with
// and without a point map. An input that begins with 'S' is a claim instead: the next byte
// picks a fixed layout (even: the point cache, odd: the big-endian point file), the next
// eight give the point and sample counts of a header made for it, the rest of the input
// follows the header, and the file is stretched with holes to the size the counts give, as a
// hand-made sparse file would be.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/fileutil.h"
#include "mesh/vtxcache.h"

namespace {

// Claims past this are left unstretched: no file system holds them.
constexpr int64_t kLargestClaim = int64_t(1) << 40;

void Put32(std::vector<uint8_t>& b, uint32_t v, bool big) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (big ? 24 - 8 * i : 8 * i)));
}

void LaySparseClaim(const char* path) {
    const std::string text = ReadWholeFile(path).value_or("");
    if (text.empty() || text[0] != 'S') return;
    std::vector<uint8_t> input(text.begin() + 1, text.end());
    input.resize(std::max<size_t>(input.size(), 9), 0);
    const bool big = (input[0] & 1) != 0;
    int32_t points, samples;
    std::memcpy(&points, input.data() + 1, 4);
    std::memcpy(&samples, input.data() + 5, 4);
    std::vector<uint8_t> file;
    __int128 size;
    if (big) {
        Put32(file, uint32_t(samples), true);
        Put32(file, uint32_t(points), true);
        Put32(file, 0, true);           // time 0.0
        Put32(file, 0x3F800000, true);  // time 1.0
        size = 8 + (12 * __int128(points) + 4) * samples;
    } else {
        const char sig[12] = "POINTCACHE2";
        file.assign(sig, sig + 12);
        Put32(file, 1, false);
        Put32(file, uint32_t(points), false);
        Put32(file, 0, false);           // start frame 0.0
        Put32(file, 0x41C80000, false);  // 25 samples a second
        Put32(file, uint32_t(samples), false);
        size = 32 + 12 * __int128(points) * samples;
    }
    file.insert(file.end(), input.begin() + 9, input.end());
    FILE* out = std::fopen(path, "wb");
    if (!out) return;
    std::fwrite(file.data(), 1, file.size(), out);
    std::fclose(out);
    if (size > __int128(file.size()) && size <= kLargestClaim) (void)truncate(path, off_t(size));
}

}  // namespace

void FuzzInputFile(const char* path) {
    LaySparseClaim(path);
    VtxCacheFile file;
    file.Open(path);
    void (VtxCacheFile::*parsers[])() = {&VtxCacheFile::ParsePointCache, &VtxCacheFile::ParseBigEndianPoints,
                                         &VtxCacheFile::ParseIffCache};
    for (int pass = 0; pass <= 3; ++pass) {
        if (pass > 0 && file.view) {
            file.frames.clear();
            (file.*parsers[pass - 1])();
        }
        if (!file.Usable()) continue;
        const int count = 70;
        std::vector<float> f(3 * count);
        std::vector<double> d(3 * count);
        std::vector<int32_t> map(count);
        for (int k = 0; k < count; ++k) map[size_t(k)] = k * 977 - 3;
        for (int frame : {file.startFrame - 1, file.startFrame, file.startFrame + file.sampleCount}) {
            file.ReadFrameF(frame, "fuzz", count, f.data(), nullptr, {1, 1, 1}, 0);
            file.ReadFrameF(frame, "fuzz", count, f.data(), map.data(), {2, 1, 1}, 1);
            file.ReadFrameD(frame, "fuzz", count, d.data(), map.data(), {1, 1, 1}, 1);
        }
    }
}
