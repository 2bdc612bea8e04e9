#include "plugin/rowbands.h"

#include <algorithm>

#include "openfx/support/ofxsCore.h"
#include "openfx/support/ofxsLog.h"

namespace OfxAdapter {

void RowBandProcessor::Run(int32_t first, int32_t count, const BandFunction& band) {
    if (count <= 0 || !band) return;
    const unsigned int n = OFX::MultiThread::getNumCPUs();
    if (n <= 1 || count == 1 || OFX::MultiThread::isSpawnedThread()) {
        band(first, count);
        return;
    }
    RowBandProcessor processor(first, count, band);
    try {
        processor.multiThread(std::min(n, static_cast<unsigned int>(count)));
    } catch (const OFX::Exception::Suite& e) {
        OFX::Log::warning("OfxAdapter: host refused to multi-thread (%s)", e.what());
        band(first, count);
        return;
    }
    if (processor.error_) std::rethrow_exception(processor.error_);
}

void RowBandProcessor::multiThreadFunction(unsigned int threadIndex, unsigned int threadMax) {
    // A host that numbers past its own count would otherwise hand out rows beyond the range.
    if (threadMax == 0 || threadIndex >= threadMax) return;
    const int64_t start = int64_t(threadIndex) * count_ / threadMax;
    const int64_t end = (int64_t(threadIndex) + 1) * count_ / threadMax;
    if (start >= end) return;
    try {
        band_(first_ + int32_t(start), int32_t(end - start));
    } catch (...) {
        std::lock_guard lock(errorMutex_);
        if (!error_) error_ = std::current_exception();
    }
}

}  // namespace OfxAdapter
