/*
 * Spreads a processor's work over the host's threads, or over a plain loop when the host has no
 * suite for it. Both routes go through runThread, which catches exceptions and keeps the first in
 * the shared Job. The calling thread rethrows it after the indices have run.
 */
#include "openfx/support/ofxsMultiThread.h"

#include <exception>
#include <mutex>

#include "openfx/support/ofxsCore.h"
#include "openfx/support/ofxsSuites.h"

namespace OFX::MultiThread {

namespace {

struct Job {
    Processor* processor;
    std::mutex mutex;
    std::exception_ptr error;
};

// Exceptions must not unwind through the host's C code.
void runThread(unsigned int threadIndex, unsigned int threadMax, void* arg) {
    auto* job = static_cast<Job*>(arg);
    try {
        job->processor->multiThreadFunction(threadIndex, threadMax);
    } catch (...) {
        std::lock_guard lock(job->mutex);
        // Later exceptions are dropped; the lock is needed because several threads may fail at
        // once.
        if (!job->error) job->error = std::current_exception();
    }
}

}  // namespace

void Processor::multiThread(unsigned int nThreads) {
    if (nThreads == 0) nThreads = getNumCPUs();
    Job job{this, {}, {}};
    const OfxMultiThreadSuiteV1* suite = detail::multiThreadSuite();
    if (!suite || !suite->multiThread) {
        for (unsigned int i = 0; i < nThreads; ++i) runThread(i, nThreads, &job);
    } else {
        OfxStatus status = suite->multiThread(&runThread, nThreads, &job);
        if (status != kOfxStatOK) throw Exception::Suite(status, "multiThread: " + statusName(status));
    }
    if (job.error) std::rethrow_exception(job.error);
}

unsigned int getNumCPUs() {
    const OfxMultiThreadSuiteV1* suite = detail::multiThreadSuite();
    unsigned int n = 0;
    // A reported count of 0 also becomes 1, so multiThread(0) asks for at least one index.
    if (!suite || !suite->multiThreadNumCPUs || suite->multiThreadNumCPUs(&n) != kOfxStatOK || n == 0) return 1;
    return n;
}

bool isSpawnedThread() {
    const OfxMultiThreadSuiteV1* suite = detail::multiThreadSuite();
    return suite && suite->multiThreadIsSpawnedThread && suite->multiThreadIsSpawnedThread() != 0;
}

}  // namespace OFX::MultiThread
