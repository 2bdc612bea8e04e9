#pragma once
// The host's threads. A Processor's thread function runs once per thread index on the
// host's threads; the processor partitions nothing itself.

#include "openfx/support/ofxsCore.h"

namespace OFX::MultiThread {

class Processor {
public:
    virtual ~Processor() = default;
    // Called with threadIndex 0 .. threadMax - 1, threadMax being the count the host runs.
    virtual void multiThreadFunction(unsigned int threadIndex, unsigned int threadMax) = 0;

    // Runs the thread function on nThreads host threads (0: getNumCPUs()) and returns when
    // all are done. Without a multi-thread suite the indices run one after another on the
    // calling thread. Throws Exception::Suite when the host refuses; an exception thrown by
    // a thread function is kept from the host and rethrown here once all have finished.
    void multiThread(unsigned int nThreads = 0);
};

// The host's processor count; 1 when the host has no multi-thread suite or cannot tell.
unsigned int getNumCPUs();
// True on one of the host's spawned threads.
bool isSpawnedThread();

}  // namespace OFX::MultiThread
