#include "base/parallel/parallelserver.h"

#include "platform/threads.h"

#include <algorithm>
#include <climits>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>

namespace {

std::atomic<int> gProcessorCount{0};
std::atomic<ParallelServer*> gServer{nullptr};
std::mutex gStartMutex;

// Read once when the library is loaded, and again by Start.
[[maybe_unused]] const int gProcessorsAtLoad = ProcessorCount();

// The server whose worker this thread is, and its worker index.
thread_local const ParallelServer* tServer = nullptr;
thread_local int tWorker = 0;

}  // namespace

void AssertReport(const char*, const char*, int) {}

int ProcessorCount() {
    const int count = AvailableProcessorCount();
    gProcessorCount.store(count, std::memory_order_relaxed);
    return count;
}

ParallelServer::ParallelServer(int workerCount) : workers_(std::max(workerCount, 0)) {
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
    // A job started from inside this server's own job would wait for that job forever.
    if (tServer == this) {
        task.Run(start, count, tWorker);
        return;
    }
    job_.Acquire();
    if (quantum == 0) quantum = int((unsigned(workers_) - 1u + unsigned(count)) / unsigned(workers_));
    SpinLockAcquire(lock_);
    task_ = &task;
    nextStart_ = start;
    remaining_ = count;
    quantum_ = quantum;
    outstanding_ = count;
    busy_.store(1, std::memory_order_release);
    SpinLockRelease(lock_);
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
    tServer = this;
    tWorker = worker;
    for (;;) {
        work_.Acquire();
        int finished = 0;
        bool endedJob = false;
        for (;;) {
            SpinLockAcquire(lock_);
            const int e = std::min(quantum_, remaining_);
            const int chunkStart = int(nextStart_);
            nextStart_ += e;
            remaining_ -= e;
            ParallelTask* task = task_;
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

QueuePool::QueuePool(int slotLimit, int threads) : slotLimit_(std::max(slotLimit, 0)), threads_(threads) {
    if (threads < 1) throw std::invalid_argument("QueuePool: at least one thread");
    if (slotLimit_ > 0) throttle_.emplace(slotLimit_, 1000000000);
    for (int i = 0; i < threads_; ++i) std::thread([this] { ThreadBody(); }).detach();
}

QueuePool::~QueuePool() {
    // One end marker per thread, behind whatever is still queued.
    SpinLockAcquire(lock_);
    for (int i = 0; i < threads_; ++i) queue_.Push(nullptr);
    SpinLockRelease(lock_);
    work_.Release(threads_);
    for (int i = 0; i < threads_; ++i) exit_.Acquire();
}

void QueuePool::Post(QueueItem* item) {
    if (throttle_) throttle_->Acquire();
    SpinLockAcquire(lock_);
    queue_.Push(item);
    SpinLockRelease(lock_);
    work_.Release();
}

int QueuePool::TakeIdleWaiters() {
    if (running_ != 0 || head_ != queue_.Count()) return 0;
    return std::exchange(idleWaiters_, 0);
}

void QueuePool::ThreadBody() {
    const int worker = (startedThreads_.fetch_add(1) + 1) % threads_;
    for (;;) {
        work_.Acquire();
        SpinLockAcquire(lock_);
        if (head_ == queue_.Count()) {
            // The permit of an item that Clear dropped: nothing to do, and no reason to end.
            SpinLockRelease(lock_);
            continue;
        }
        QueueItem* item = queue_.At(head_++);
        if (head_ == queue_.Count()) head_ = queue_.count = 0;
        if (item) ++running_;
        SpinLockRelease(lock_);
        // Every taken entry frees its slot, an end marker too, so that no slot is lost.
        if (throttle_) throttle_->Release();
        if (!item) break;
        item->Run(worker);
        if (!item->IsOwned()) delete item;
        SpinLockAcquire(lock_);
        --running_;
        const int waiters = TakeIdleWaiters();
        SpinLockRelease(lock_);
        if (waiters > 0) idle_.Release(waiters);
    }
    exit_.Release();
}

void QueuePool::WaitUntilIdle() {
    SpinLockAcquire(lock_);
    if (running_ == 0 && head_ == queue_.Count()) {
        SpinLockRelease(lock_);
        return;
    }
    ++idleWaiters_;
    SpinLockRelease(lock_);
    idle_.Acquire();
}

void QueuePool::Clear() {
    SpinLockAcquire(lock_);
    PtrList<QueueItem> dropped = std::move(queue_);
    const int first = std::exchange(head_, 0);
    // Nothing may be left to finish, and then no finishing item would wake the waiters.
    const int waiters = TakeIdleWaiters();
    SpinLockRelease(lock_);
    if (waiters > 0) idle_.Release(waiters);
    // The dropped entries free their slots as if they had been taken.
    if (throttle_ && dropped.Count() > first) throttle_->Release(dropped.Count() - first);
    // Destroyed outside the lock; their work permits find an empty queue later.
    for (int i = first; i < dropped.Count(); ++i) {
        QueueItem* item = dropped.At(i);
        if (item && !item->IsOwned()) delete item;
    }
}

SlotPool::SlotPool(int slots)
    : slots_(slots),
      taken_(new unsigned char[size_t(std::max(slots, 0))]()),
      free_(slots, slots > INT_MAX / 2 ? INT_MAX : 2 * slots) {}

int SlotPool::Acquire() {
    free_.Acquire();
    std::lock_guard<std::mutex> lock(mutex_);
    for (int i = 0; i < slots_; ++i)
        if (!taken_[i]) {
            taken_[i] = 1;
            return i;
        }
    return -1;  // unreachable: a permit always stands for a free slot
}

bool SlotPool::Release(int slot) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // A second release of one slot would add a permit without a free slot behind it.
        if (slot < 0 || slot >= slots_ || !taken_[slot]) return false;
        taken_[slot] = 0;
    }
    free_.Release();
    return true;
}
