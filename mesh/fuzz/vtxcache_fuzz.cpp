// The vertex-cache readers under libFuzzer: each input is a cache file, opened as its first
// bytes say and then as each of the three layouts, and read at frames around its samples with
// and without a point map.
#include <cstdint>
#include <vector>

#include "mesh/vtxcache.h"

void FuzzInputFile(const char* path) {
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
