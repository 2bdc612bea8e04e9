/*
 * Cuts a row range into chunks that the host's threads pull from one atomic cursor. Run chooses
 * between a direct call and a processor on its own stack, which borrows the band until multiThread
 * returns. A band's exception waits in error_ until then.
 */
#include "plugin/rowbands.h"

#include <algorithm>

#include "openfx/support/ofxsCore.h"
#include "openfx/support/ofxsLog.h"

namespace OfxAdapter {

int32_t RowBandProcessor::ChunkRows(int32_t count, unsigned int n) {
    // 1080 rows on 8 threads give 1080 / 64 = 16; 100 rows give 1, raised to 4.
    const int64_t share = int64_t(std::max(count, 0)) / (int64_t(8) * std::max(n, 1u));
    return int32_t(std::max<int64_t>(4, share));
}

void RowBandProcessor::Run(int32_t first, int32_t count, const BandFunction& band) {
    if (count <= 0 || !band) return;
    const unsigned int n = OFX::MultiThread::getNumCPUs();
    const int32_t chunk = ChunkRows(count, n);
    // Rounded up: 1080 rows in chunks of 16 make 68, the last of 8 rows.
    const int64_t chunks = (int64_t(count) + chunk - 1) / chunk;
    if (n <= 1 || chunks <= 1 || OFX::MultiThread::isSpawnedThread()) {
        band(first, count);
        return;
    }
    RowBandProcessor processor(first, count, chunk, band);
    try {
        processor.multiThread(unsigned(std::min<int64_t>(n, chunks)));
    } catch (const OFX::Exception::Suite& e) {
        // The host ran no thread function: nothing has been handed out yet.
        OFX::Log::warning("OfxAdapter: host refused to multi-thread (%s)", e.what());
        band(first, count);
        return;
    }
    if (processor.error_) std::rethrow_exception(processor.error_);
}

void RowBandProcessor::multiThreadFunction(unsigned int /*threadIndex*/, unsigned int /*threadMax*/) {
    // Whatever the host numbers its threads, the cursor hands out each row once.
    for (;;) {
        // Relaxed order suffices, as the atomic add alone keeps starts distinct; 64 bits leave
        // room to overshoot count_.
        const int64_t start = next_.fetch_add(chunk_, std::memory_order_relaxed);
        if (start >= count_) return;
        const int64_t end = std::min<int64_t>(start + chunk_, count_);
        try {
            band_(first_ + int32_t(start), int32_t(end - start));
        } catch (...) {
            std::lock_guard lock(errorMutex_);
            if (!error_) error_ = std::current_exception();
        }
    }
}

}  // namespace OfxAdapter
