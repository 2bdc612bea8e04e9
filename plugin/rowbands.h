#pragma once
// Spreads the rows of one render over the host's render threads. The host runs one thread
// function per thread; each takes small chunks of rows from a shared cursor until none are
// left, so a thread the machine slows down takes fewer chunks instead of holding up the
// render. Every row of the range goes to exactly one call. Runs inline where threading cannot
// help or the host cannot give threads.

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>

#include "openfx/support/ofxsMultiThread.h"

namespace OfxAdapter {

class RowBandProcessor : public OFX::MultiThread::Processor {
public:
    // Called with (first row, row count) of one chunk; may run on several threads at once.
    using BandFunction = std::function<void(int32_t first, int32_t count)>;

    // Rows per chunk for a range of count rows on n threads: max(4, count / (8 n)), about
    // eight chunks a thread, so the cursor is touched rarely and the last chunks are short.
    static int32_t ChunkRows(int32_t count, unsigned int n);

    // Calls band over rows first .. first + count - 1 in chunks of ChunkRows(count, host
    // processors) rows, in one multi-thread call of min(host processors, chunks) threads.
    // Inline, as one call, for a range of one chunk, a single processor, or a call from one of
    // the host's own threads; inline after a warning when the host refuses. The first
    // exception thrown by a chunk reaches the caller once every row has been handed out and
    // every thread has finished.
    static void Run(int32_t first, int32_t count, const BandFunction& band);

    void multiThreadFunction(unsigned int threadIndex, unsigned int threadMax) override;

private:
    RowBandProcessor(int32_t first, int32_t count, int32_t chunk, const BandFunction& band)
        : first_(first), count_(count), chunk_(chunk), band_(band) {}

    int32_t first_;
    int32_t count_;
    int32_t chunk_;
    const BandFunction& band_;
    std::atomic<int64_t> next_{0};  // first row, relative to first_, not yet handed out
    // A band's exception is kept here rather than thrown through the support layer, so it
    // is never mistaken for the host refusing.
    std::mutex errorMutex_;
    std::exception_ptr error_;
};

}  // namespace OfxAdapter
