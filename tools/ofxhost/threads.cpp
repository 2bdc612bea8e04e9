// The multi-thread suite: a pool of host threads and recursive mutexes.
#include <pthread.h>

#include <algorithm>

#include "tools/ofxhost/hoststate.h"

namespace ofxhost::detail {

thread_local bool tSpawned = false;
thread_local unsigned tThreadIndex = 0;

ThreadPool::ThreadPool(unsigned threads) {
    for (unsigned i = 0; i < std::max(threads, 1u); ++i) workers_.emplace_back([this, i] { Work(i); });
}

ThreadPool::~ThreadPool() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : workers_) t.join();
}

unsigned ThreadPool::Run(OfxThreadFunctionV1* func, unsigned n, void* arg, unsigned cap, ActionFrame* frame) {
    Job job{func, n, arg, std::max(cap, 1u), frame};
    std::unique_lock lock(mutex_);
    jobs_.push_back(&job);
    wake_.notify_all();
    finished_.wait(lock, [&] { return job.done == job.n; });
    return job.maxActive;
}

void ThreadPool::Work(unsigned id) {
    std::string name = "ofxhost-" + std::to_string(id);
    pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
    tSpawned = true;
    std::unique_lock lock(mutex_);
    for (;;) {
        Job* job = nullptr;
        wake_.wait(lock, [&] {
            if (stop_) return true;
            for (Job* j : jobs_)
                if (j->next < j->n && j->active < j->cap) return (job = j), true;
            return false;
        });
        if (!job) return;
        unsigned index = job->next++;
        if (job->next == job->n) jobs_.erase(std::find(jobs_.begin(), jobs_.end(), job));
        job->maxActive = std::max(job->maxActive, ++job->active);
        lock.unlock();
        ActionFrame* saved = tFrame;
        tFrame = job->frame;
        tThreadIndex = index;
        job->func(index, job->n, job->arg);
        tThreadIndex = 0;
        tFrame = saved;
        lock.lock();
        --job->active;
        if (++job->done == job->n) finished_.notify_all();
        // A place under a job's cap is free again. This worker takes work itself before it
        // waits, so one more at most is needed; waking them all costs more than the bands.
        if (!jobs_.empty()) wake_.notify_one();
    }
}

namespace {

void RecordCall(HostState* host, const MultiThreadCall& call) {
    std::lock_guard lock(host->recordMutex);
    host->threadCalls.push_back(call);
}

extern "C" {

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
    host->Unregister(m);
    bool locked;
    {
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
    if (m->count > 0 && m->owner != me) return kOfxStatFailed;
    m->owner = me;
    ++m->count;
    return kOfxStatOK;
}

}  // extern "C"

const OfxMultiThreadSuiteV1 kMultiThreadSuite = {MultiThread, MultiThreadNumCPUs, MultiThreadIndex,
                                                 MultiThreadIsSpawnedThread, MutexCreate, MutexDestroy,
                                                 MutexLock, MutexUnLock, MutexTryLock};

}  // namespace

const OfxMultiThreadSuiteV1* MultiThreadSuite() { return &kMultiThreadSuite; }

}  // namespace ofxhost::detail
