#pragma once
// The task server: one process-wide set of worker threads that runs one parallel job at a time,
// handing out chunks of the job's range to its workers and returning when all items are done.
// Also two general pools, a queue of independent items and a set of numbered slots.

#include "base/dynarray.h"
#include "base/spinlock.h"
#include "platform/semaphore.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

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
    // A second caller waits until the running job has ended; a call from one of the server's
    // own workers (a job inside its job) runs inline as that worker.
    void Execute(ParallelTask& task, int start, int count, int quantum);
    bool Busy() const { return busy_.load(std::memory_order_acquire) != 0; }
    // Work permits released so far; each wakes one worker.
    int64_t WorkPermitsReleased() const { return work_.TotalReleased(); }
    // Callers of Execute waiting for the running job to end.
    int CallersWaiting() const { return job_.Waiting(); }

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
    int64_t nextStart_ = 0;  // reaches start + count, one past an item that may be INT_MAX
    int remaining_ = 0;
    int quantum_ = 0;
    int outstanding_ = 0;
    std::atomic<int> busy_{0};
};

// A work item of a QueuePool.
class QueueItem {
public:
    virtual ~QueueItem() = default;
    virtual void Run(int worker) = 0;
    // Non-zero when the item's owner keeps it: the pool then never destroys it.
    virtual int IsOwned() = 0;
};

// A queue of independent items run by a fixed set of threads of their own, in posting order.
// Nothing in the core creates one.
class QueuePool {
public:
    // Starts `threads` threads (at least 1). A positive slot limit (at most 10^9) bounds the
    // items posted but not yet started: Post then waits for a free slot.
    QueuePool(int slotLimit, int threads);
    // Lets the threads run what is still queued, then ends them and waits for them.
    ~QueuePool();
    QueuePool(const QueuePool&) = delete;
    QueuePool& operator=(const QueuePool&) = delete;

    // Queues an item; a null item ends one thread.
    void Post(QueueItem* item);
    // Returns when nothing runs and nothing is queued.
    void WaitUntilIdle();
    // Drops every queued item, destroying those not owned; running items go on.
    void Clear();
    int Threads() const { return threads_; }
    // Posters waiting for a free slot.
    int PostersWaiting() const { return throttle_ ? throttle_->Waiting() : 0; }

private:
    void ThreadBody();
    // The idle waiters to wake, now reset, when nothing runs and nothing is queued; under lock_.
    int TakeIdleWaiters();

    const int slotLimit_;
    const int threads_;
    std::optional<Semaphore> throttle_;  // only with a slot limit
    Semaphore work_{0, 1000000000};
    Semaphore idle_{0, 1000000000};
    Semaphore exit_{0, 1000000000};
    std::atomic<int> startedThreads_{0};
    SpinLock lock_{0};
    // Guarded by lock_: the queue is items head_ .. count - 1.
    PtrList<QueueItem> queue_;
    int head_ = 0;
    int running_ = 0;
    int idleWaiters_ = 0;
};

// A pool of numbered slots: Acquire hands out the lowest free slot, waiting while none is free.
// Nothing in the core creates one.
class SlotPool {
public:
    // Throws std::invalid_argument for fewer than 1 slot.
    explicit SlotPool(int slots);
    SlotPool(const SlotPool&) = delete;
    SlotPool& operator=(const SlotPool&) = delete;

    int Acquire();
    // Frees a taken slot; false (and no change) for a slot that is not taken.
    bool Release(int slot);
    int Slots() const { return slots_; }

private:
    const int slots_;
    std::unique_ptr<unsigned char[]> taken_;  // a byte per slot: 0 free, 1 taken
    std::mutex mutex_;
    Semaphore free_;
};
