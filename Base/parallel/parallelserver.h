#pragma once
// The task server: one process-wide set of worker threads that runs one parallel job at a time,
// handing out chunks of the job's range to its workers and returning when all items are done.

#include "Base/spinlock.h"
#include "platform/semaphore.h"

#include <atomic>
#include <cstdint>

// The assertion report; this system takes the message and does nothing with it.
void AssertReport(const char* message, const char* source, int line);

// Processors the system reports; also stored in the process-wide value the server reads.
int ProcessorCount();

// A parallel job: Run processes items start .. start + count - 1 with the scratch state of
// worker `worker` (0 .. max(WorkerCount, 1) - 1). Jobs keep per-worker state apart.
class ParallelTask {
public:
    virtual ~ParallelTask() = default;
    virtual int Run(int start, int count, int worker) = 0;
};

class ParallelServer {
public:
    // Starts workerCount threads named "parallel_server"; they are never stopped, so a server
    // must outlive every thread that may still wait on it (the process server is never freed).
    explicit ParallelServer(int workerCount);
    ParallelServer(const ParallelServer&) = delete;
    ParallelServer& operator=(const ParallelServer&) = delete;

    int Workers() const { return workers_; }
    // One job over count items from start in chunks of quantum (0 chooses ceil(count / workers)).
    // A quantum above the count, or a server without workers, runs the job inline as worker 0.
    // A second caller waits until the running job has ended.
    void Execute(ParallelTask& task, int start, int count, int quantum);
    bool Busy() const { return busy_.load(std::memory_order_acquire) != 0; }
    // Work permits released so far; each wakes one worker.
    int64_t WorkPermitsReleased() const { return work_.TotalReleased(); }

    // The process-wide server with min(processor count, requested) workers; none for a
    // count below 1. A second Start leaves the first server in place.
    static void Start(int requested);
    // Workers of the process-wide server; 0 when none was started.
    static int WorkerCount();
    // Execute on the process-wide server; without one the job runs inline as worker 0.
    static void Run(ParallelTask& task, int start, int count, int quantum);
    static bool IsBusy();

private:
    void WorkerLoop();

    const int workers_;
    Semaphore job_{1, 10};
    Semaphore work_{0, 1000000};
    Semaphore done_{0, 10};
    std::atomic<int> startedThreads_{0};
    SpinLock lock_{0};
    // Guarded by lock_.
    ParallelTask* task_ = nullptr;
    int nextStart_ = 0;
    int remaining_ = 0;
    int quantum_ = 0;
    int outstanding_ = 0;
    std::atomic<int> busy_{0};
};
