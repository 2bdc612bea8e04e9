#pragma once
// Spreads the rows of one render over the host's render threads: each host thread gets one
// contiguous band, every row of the range belongs to exactly one band. Runs inline where
// threading cannot help or the host cannot give threads.

#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>

#include "openfx/support/ofxsMultiThread.h"

namespace OfxAdapter {

class RowBandProcessor : public OFX::MultiThread::Processor {
public:
    // Called with (first row, row count) of one band; may run on several threads at once.
    using BandFunction = std::function<void(int32_t first, int32_t count)>;

    // Calls band over rows first .. first + count - 1, split into min(host processors, count)
    // bands on the host's threads. Inline for a single row, a single processor, or a call
    // from one of the host's own threads; inline after a warning when the host refuses.
    // An exception thrown by a band reaches the caller once every band has finished.
    static void Run(int32_t first, int32_t count, const BandFunction& band);

    void multiThreadFunction(unsigned int threadIndex, unsigned int threadMax) override;

private:
    RowBandProcessor(int32_t first, int32_t count, const BandFunction& band)
        : first_(first), count_(count), band_(band) {}

    int32_t first_;
    int32_t count_;
    const BandFunction& band_;
    // A band's exception is kept here rather than thrown through the support layer, so it
    // is never mistaken for the host refusing.
    std::mutex errorMutex_;
    std::exception_ptr error_;
};

}  // namespace OfxAdapter
