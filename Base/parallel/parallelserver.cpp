/*
 * Splits one job at a time into chunks that detached worker threads take under a spin lock.
 * Execute publishes the job's range, releases work permits and sleeps on done_ until the worker
 * that settles the last items wakes it. The static functions forward to one process-wide server,
 * or run the job inline when none was started.
 */
#include "Base/parallel/parallelserver.h"

#include "platform/threads.h"

#include <algorithm>
#include <mutex>
#include <thread>

namespace {

std::atomic<int> gProcessorCount{0};
std::atomic<ParallelServer*> gServer{nullptr};
std::mutex gStartMutex;

// Read once when the library is loaded, and again by Start.
[[maybe_unused]] const int gProcessorsAtLoad = ProcessorCount();

}  // namespace

void AssertReport(const char*, const char*, int) {}

int ProcessorCount() {
    const int count = AvailableProcessorCount();
    gProcessorCount.store(count, std::memory_order_relaxed);
    return count;
}

ParallelServer::ParallelServer(int workerCount) : workers_(std::max(workerCount, 0)) {
    // The threads use this object at once, which works because the members are initialised before
    // the constructor body runs.
    for (int i = 0; i < workers_; ++i) std::thread([this] { WorkerLoop(); }).detach();
}

void ParallelServer::Execute(ParallelTask& task, int start, int count, int quantum) {
    if (count < 0) AssertReport("nquant >= 0", "Base/parallel", 70);
    if (count == 0) return;
    // A negative quantum would hand out chunks that never use the range up.
    if (quantum < 0) quantum = 0;
    if (count < quantum || workers_ == 0) {
        task.Run(start, count, 0);
        return;
    }
    // Held until the job ends, so a task must not start another worker job from its own Run: that
    // call would wait forever.
    job_.Acquire();
    // Rounds up: 10 items on 4 workers give (3 + 10) / 4 = 3 per chunk.
    if (quantum == 0) quantum = int((unsigned(workers_) - 1u + unsigned(count)) / unsigned(workers_));
    SpinLockAcquire(lock_);
    task_ = &task;
    nextStart_ = start;
    remaining_ = count;
    quantum_ = quantum;
    outstanding_ = count;
    busy_.store(1, std::memory_order_release);
    SpinLockRelease(lock_);
    // Ten items in chunks of 3 make 4 chunks. No more workers are woken than there are chunks, and
    // the 64-bit sum cannot overflow.
    const int64_t chunks = (int64_t(count) + quantum - 1) / quantum;
    work_.Release(int(std::min<int64_t>(chunks, workers_)));
    done_.Acquire();
    // Cleared before the next job can start, so it never clears that job's flag.
    busy_.store(0, std::memory_order_release);
    job_.Release();
}

void ParallelServer::WorkerLoop() {
    SetCurrentThreadName("parallel_server");
    // The first thread to start is worker 1 and the last is worker 0.
    const int worker = (startedThreads_.fetch_add(1) + 1) % workers_;
    for (;;) {
        work_.Acquire();
        int finished = 0;
        bool endedJob = false;
        for (;;) {
            SpinLockAcquire(lock_);
            // A worker may wake on a permit left from an earlier job; it then helps with the
            // current range or finds nothing left and goes back to waiting.
            const int e = std::min(quantum_, remaining_);
            const int chunkStart = nextStart_;
            nextStart_ += e;
            remaining_ -= e;
            ParallelTask* task = task_;
            // The previous chunk is settled under the same lock that hands out the next, so just
            // one worker sees outstanding_ reach 0 and releases done_ once per job.
            if (finished > 0) {
                outstanding_ -= finished;
                if (outstanding_ == 0) endedJob = true;
            }
            SpinLockRelease(lock_);
            if (e == 0) break;
            task->Run(chunkStart, e, worker);
            finished = e;
        }
        if (endedJob) done_.Release();
    }
}

void ParallelServer::Start(int requested) {
    // Serialises callers so that two simultaneous starts cannot both create a server.
    std::lock_guard<std::mutex> lock(gStartMutex);
    if (gServer.load(std::memory_order_acquire)) return;
    ProcessorCount();
    const int workers = std::min(gProcessorCount.load(std::memory_order_relaxed), requested);
    if (workers < 1) return;
    // Never freed: the workers wait on it until the process ends.
    gServer.store(new ParallelServer(workers), std::memory_order_release);
}

int ParallelServer::WorkerCount() {
    ParallelServer* server = gServer.load(std::memory_order_acquire);
    return server ? server->Workers() : 0;
}

void ParallelServer::Run(ParallelTask& task, int start, int count, int quantum) {
    ParallelServer* server = gServer.load(std::memory_order_acquire);
    if (server) {
        server->Execute(task, start, count, quantum);
        return;
    }
    if (count < 0) AssertReport("nquant >= 0", "Base/parallel", 70);
    if (count != 0) task.Run(start, count, 0);
}

bool ParallelServer::IsBusy() {
    ParallelServer* server = gServer.load(std::memory_order_acquire);
    return server && server->Busy();
}
