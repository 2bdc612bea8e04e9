// The multi-thread suite: a pool of host threads and recursive mutexes.
#include <pthread.h>

#include <algorithm>
#include <chrono>

#include "tools/ofxhost/hoststate.h"

namespace ofxhost::detail {

// True for the whole life of a pool worker and false on every other thread; the suite calls tell
// the two apart by it.
thread_local bool tSpawned = false;
thread_local unsigned tThreadIndex = 0;

namespace {

// How long an idle thread keeps looking before it sleeps.
constexpr auto kSpin = std::chrono::microseconds(500);

// Spins until done() or kSpin has passed, yielding the processor to any thread that wants it.
template <class Done>
bool SpinUntil(Done done) {
    const auto until = std::chrono::steady_clock::now() + kSpin;
    // The clock is read only on every 16th turn, first at i = 15, so most turns cost just the test
    // and a yield.
    for (unsigned i = 0;; ++i) {
        if (done()) return true;
        if (i % 16 == 15 && std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::yield();
    }
}

}  // namespace

// A request for zero threads still gives one worker. All the slots exist before the first worker
// starts, because a worker reads slots_ without the lock and a push_back could move its storage.
ThreadPool::ThreadPool(unsigned threads, bool spins) : spins_(spins) {
    const unsigned n = std::max(threads, 1u);
    for (unsigned i = 0; i < n; ++i) slots_.push_back(std::make_unique<Slot>());
    for (unsigned i = 0; i < n; ++i)
        workers_.emplace_back([this, i] {
            const std::string name = "ofxhost-" + std::to_string(i);
            // Linux allows a thread name 15 characters and a terminator and rejects a longer one,
            // hence the cut.
            pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
            tSpawned = true;
            Work(*slots_[i]);
        });
}

ThreadPool::~ThreadPool() {
    {
        // With the lock held, no worker can be between testing stop_ and going to sleep, where it
        // would miss the wake-up.
        std::lock_guard lock(mutex_);
        stop_ = true;
        for (auto& slot : slots_) slot->wake.notify_one();
    }
    for (std::thread& t : workers_) t.join();
}

// Needs mutex_. Gives the earliest queued job that has an index left and runs below its cap; a job
// at its cap is passed over, so it does not hold up the ones behind it.
ThreadPool::Job* ThreadPool::Claimable() {
    for (Job* j : jobs_)
        if (j->next < j->n && j->active.load() < j->cap) return j;
    return nullptr;
}

// Needs mutex_ and a job from Claimable. The job leaves the queue when its last index is handed
// out, not when that index has run. queued_ mirrors the queue's size so workers can test it
// without the lock.
unsigned ThreadPool::Take(Job& job) {
    const unsigned index = job.next++;
    if (job.next == job.n) {
        jobs_.erase(std::find(jobs_.begin(), jobs_.end(), &job));
        queued_ = jobs_.size();
    }
    job.maxActive = std::max(job.maxActive, job.active.fetch_add(1) + 1);
    return index;
}

// Needs mutex_, and the caller must already have turned slot.idle to false. The index is written
// before the release store of the job, so a worker that sees the pointer also sees its index. A
// spinning worker needs no wake-up.
void ThreadPool::Assign(Slot& slot, Job& job) {
    slot.index = Take(job);
    slot.job.store(&job, std::memory_order_release);
    if (slot.sleeping) slot.wake.notify_one();
}

// The job lives on this stack and the queue and workers hold plain pointers to it, so Run may not
// return before it is finished. n must be at least 1: a job without indices would never be claimed
// or finished. A cap of 0 would stall it too, so it is raised to 1.
unsigned ThreadPool::Run(OfxThreadFunctionV1* func, unsigned n, void* arg, unsigned cap, ActionFrame* frame) {
    Job job{func, n, arg, std::max(cap, 1u), frame};
    std::unique_lock lock(mutex_);
    jobs_.push_back(&job);
    queued_ = jobs_.size();
    // Indices the idle workers cannot take now are taken by workers as they finish.
    for (auto& slot : slots_) {
        Job* j = Claimable();
        // With n = 4, cap = 2 and every worker idle, indices 0 and 1 go out here and the loop
        // ends; 2 and 3 wait for those workers to finish.
        if (!j) break;
        bool idle = true;
        if (slot->idle.compare_exchange_strong(idle, false)) Assign(*slot, *j);
    }
    // The caller sleeps: spinning, it would take a processor from one of the job's workers.
    finished_.wait(lock, [&] { return job.finished; });
    return job.maxActive;
}

// Called without mutex_, so indices run side by side. The worker borrows the frame of the thread
// that called Run and gets its own back afterwards.
void ThreadPool::RunIndex(Job& job, unsigned index) {
    ActionFrame* saved = tFrame;
    tFrame = job.frame;
    tThreadIndex = index;
    job.func(index, job.n, job.arg);
    tThreadIndex = 0;
    tFrame = saved;
    job.active.fetch_sub(1);
    // Once this index counts as done the job may end and go: nothing of it is read after.
    const unsigned n = job.n;
    // The worker that brings the count to n may still touch the job, since Run waits for the flag
    // set here under the lock.
    if (job.done.fetch_add(1, std::memory_order_acq_rel) + 1 == n) {
        std::lock_guard lock(mutex_);
        job.finished = true;
        finished_.notify_all();
    }
}

// A slot's idle flag decides who may fill it: Run or the worker itself, whichever turns it from
// true to false.
void ThreadPool::Work(Slot& me) {
    for (;;) {
        const auto assigned = [&] { return me.job.load(std::memory_order_acquire) != nullptr || stop_; };
        if (!(spins_ ? SpinUntil(assigned) : assigned())) {
            std::unique_lock lock(mutex_);
            // Set under the lock, and wait tests the slot again before sleeping, so a job assigned
            // just before is not missed.
            me.sleeping = true;
            me.wake.wait(lock, assigned);
            me.sleeping = false;
        }
        // Emptying the slot keeps the next round from taking the same job twice.
        Job* job = me.job.exchange(nullptr, std::memory_order_acquire);
        if (!job) return;  // stopped
        unsigned index = me.index;
        for (;;) {
            RunIndex(*job, index);
            if (queued_.load() == 0) break;
            std::lock_guard lock(mutex_);
            // The finished job may be gone by now, so the pointer is replaced, not read. Having
            // just lowered its job's active count, this worker also picks up indices the cap had
            // held back.
            if (!(job = Claimable())) break;
            index = Take(*job);
        }
        // Idle again. A job queued meanwhile may have missed this worker: it then looks for
        // work itself, unless an assigner has taken it first.
        me.idle.store(true);
        // Run writes queued_ before it tries the idle flags, and here idle is set before queued_
        // is read, so at least one side notices the other.
        if (queued_.load() != 0) {
            bool idle = true;
            if (me.idle.compare_exchange_strong(idle, false)) {
                std::lock_guard lock(mutex_);
                if (Job* j = Claimable())
                    Assign(me, *j);
                else
                    me.idle.store(true);
            }
        }
    }
}

namespace {

void RecordCall(HostState* host, const MultiThreadCall& call) {
    std::lock_guard lock(host->recordMutex);
    host->threadCalls.push_back(call);
}

extern "C" {

// Once a host is found, every outcome is recorded with its status. The spawned-thread test comes
// first, so a nested call gets kOfxStatErrExists even with bad arguments. Nested jobs could
// otherwise leave all workers waiting for indices that no worker is free to run.
OfxStatus MultiThread(OfxThreadFunctionV1 func, unsigned int nThreads, void* customArg) {
    HostState* host = gHost;
    if (!host) return kOfxStatFailed;
    MultiThreadCall call;
    call.requested = nThreads;
    call.fromSpawnedThread = tSpawned;
    if (tSpawned) {
        call.status = kOfxStatErrExists;
        RecordCall(host, call);
        return host->Refuse("multiThread", "multi-thread suite", "", int(nThreads), kOfxStatErrExists,
                            "multiThread was called from one of the host's spawned threads");
    }
    if (host->refuseThreads) {
        call.status = kOfxStatFailed;
        RecordCall(host, call);
        return kOfxStatFailed;
    }
    if (!func || nThreads == 0) {
        call.status = kOfxStatFailed;
        RecordCall(host, call);
        return host->Refuse("multiThread", "multi-thread suite", "", int(nThreads), kOfxStatFailed,
                            !func ? "the thread function is NULL" : "zero threads were asked for");
    }
    std::shared_lock lock(host->poolMutex);  // the pool is not replaced while a job runs
    // The cap limits how many indices run at once, not how many run: 16 threads on 4 processors
    // still means indices 0 to 15, at most 4 at a time.
    unsigned cap = std::min(nThreads, host->cpus.load());
    call.maxConcurrent = host->pool->Run(func, nThreads, customArg, cap, tFrame);
    lock.unlock();
    call.status = kOfxStatOK;
    RecordCall(host, call);
    return kOfxStatOK;
}

OfxStatus MultiThreadNumCPUs(unsigned int* nCPUs) {
    HostState* host = gHost;
    if (!host) return kOfxStatFailed;
    if (!nCPUs)
        return host->Refuse("multiThreadNumCPUs", "multi-thread suite", "", -1, kOfxStatErrValue,
                            "the place for the count is NULL");
    *nCPUs = host->cpus;
    return kOfxStatOK;
}

OfxStatus MultiThreadIndex(unsigned int* threadIndex) {
    HostState* host = gHost;
    if (!host) return kOfxStatFailed;
    if (!threadIndex)
        return host->Refuse("multiThreadIndex", "multi-thread suite", "", -1, kOfxStatErrValue,
                            "the place for the index is NULL");
    *threadIndex = tSpawned ? tThreadIndex : 0;
    return kOfxStatOK;
}

int MultiThreadIsSpawnedThread() { return tSpawned ? 1 : 0; }

// Writes host before any return, so callers may leave theirs unset. A null result means no host or
// a bad handle, and callers answer both with kOfxStatErrBadHandle.
HostMutex* LiveMutex(const char* call, OfxMutexHandle m, HostState*& host) {
    host = gHost;
    if (!host) return nullptr;
    if (!m || !host->Is(m, Kind::Mutex)) {
        host->Refuse(call, "mutex", "", -1, kOfxStatErrBadHandle, "the handle is not a live mutex");
        return nullptr;
    }
    return reinterpret_cast<HostMutex*>(m);
}

OfxStatus MutexCreate(OfxMutexHandle* mutex, int lockCount) {
    HostState* host = gHost;
    if (!host) return kOfxStatFailed;
    if (!mutex)
        return host->Refuse("mutexCreate", "multi-thread suite", "", -1, kOfxStatErrValue,
                            "the place for the mutex is NULL");
    auto* m = new HostMutex;
    // A positive count makes the creating thread the owner that many times over: 2 takes two
    // unlocks to free. Zero or less leaves the mutex free.
    if (lockCount > 0) {
        m->owner = std::this_thread::get_id();
        m->count = lockCount;
    }
    host->Register(m, Kind::Mutex);
    *mutex = reinterpret_cast<OfxMutexHandle>(m);
    return kOfxStatOK;
}

OfxStatus MutexDestroy(const OfxMutexHandle mutex) {
    HostState* host;
    HostMutex* m = LiveMutex("mutexDestroy", mutex, host);
    if (!m) return kOfxStatErrBadHandle;
    // Unregistered first, so later calls with this handle are refused.
    host->Unregister(m);
    bool locked;
    {
        // The guard's scope must end before the delete, or it would unlock freed memory.
        std::lock_guard lock(m->m);
        locked = m->count > 0;
    }
    delete m;
    if (locked) host->Note("mutexDestroy", "mutex", "", kOfxStatOK, "a locked mutex was destroyed");
    return kOfxStatOK;
}

OfxStatus MutexLock(const OfxMutexHandle mutex) {
    HostState* host;
    HostMutex* m = LiveMutex("mutexLock", mutex, host);
    if (!m) return kOfxStatErrBadHandle;
    std::unique_lock lock(m->m);
    auto me = std::this_thread::get_id();
    // The owner passes straight through and only raises the count, so each lock needs its own
    // unlock.
    m->cv.wait(lock, [&] { return m->count == 0 || m->owner == me; });
    m->owner = me;
    ++m->count;
    return kOfxStatOK;
}

OfxStatus MutexUnLock(const OfxMutexHandle mutex) {
    HostState* host;
    HostMutex* m = LiveMutex("mutexUnLock", mutex, host);
    if (!m) return kOfxStatErrBadHandle;
    std::unique_lock lock(m->m);
    if (m->count == 0 || m->owner != std::this_thread::get_id()) {
        lock.unlock();
        return host->Refuse("mutexUnLock", "mutex", "", -1, kOfxStatFailed,
                            "the calling thread does not hold the mutex");
    }
    // Waiters are woken only when the last nested lock is released; from 2 to 1 the owner keeps
    // the mutex.
    if (--m->count == 0) {
        m->owner = {};
        lock.unlock();
        m->cv.notify_all();
    }
    return kOfxStatOK;
}

OfxStatus MutexTryLock(const OfxMutexHandle mutex) {
    HostState* host;
    HostMutex* m = LiveMutex("mutexTryLock", mutex, host);
    if (!m) return kOfxStatErrBadHandle;
    std::lock_guard lock(m->m);
    auto me = std::this_thread::get_id();
    // The same condition as in MutexLock, but failing at once where that waits.
    if (m->count > 0 && m->owner != me) return kOfxStatFailed;
    m->owner = me;
    ++m->count;
    return kOfxStatOK;
}

}  // extern "C"

// Entries are matched by position, and several mutex functions share one signature, so the
// compiler would not notice two of them swapped.
const OfxMultiThreadSuiteV1 kMultiThreadSuite = {
    MultiThread, MultiThreadNumCPUs, MultiThreadIndex, MultiThreadIsSpawnedThread, MutexCreate, MutexDestroy,
    MutexLock,   MutexUnLock,        MutexTryLock};

}  // namespace

const OfxMultiThreadSuiteV1* MultiThreadSuite() { return &kMultiThreadSuite; }

}  // namespace ofxhost::detail
