#pragma once
// The anchor of the threaded rows: planes of rows copied with memcpy, the rows split over the
// task server's workers, so a conversion on many workers is set against a copy on as many.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "base/parallel/parallelserver.h"

class CopyRows final : public ParallelTask {
public:
    struct Plane {
        const uint8_t* src;
        uint8_t* dst;
        size_t rowBytes;
    };
    std::vector<Plane> planes;
    int Run(int start, int count, int) override {
        for (const Plane& p : planes)
            std::memcpy(p.dst + size_t(start) * p.rowBytes, p.src + size_t(start) * p.rowBytes,
                        size_t(count) * p.rowBytes);
        return 0;
    }
};

// Copies the planes' rows 0 .. rows - 1 on the process-wide server (inline without one), in
// chunks of at least 32 rows, about 16 per worker.
inline void SplitCopy(CopyRows& task, int rows) {
    const int workers = std::max(1, ParallelServer::WorkerCount());
    ParallelServer::Run(task, 0, rows, std::max(32, (rows + 16 * workers - 1) / (16 * workers)));
}
