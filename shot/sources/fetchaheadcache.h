#pragma once
// The per-shot fetch-ahead frame cache: requests (FramePrepSettings) are answered from the
// frame store, or read from the shot's reader and prepared on worker threads, stored and
// handed to every caller waiting for them. Explicit requests (Fetch, Prefetch) are served
// before read-ahead, which is dropped when it no longer fits the memory budget.
// Locks: queue lock, then the budget lock, then the store's flags lock; queue lock, then the
// waiter-slot lock. No caller blocks while holding the queue lock; no wait has a time-out.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "base/strbuf.h"
#include "platform/semaphore.h"
#include "shot/sources/alphanames.h"
#include "shot/sources/frameprepsettings.h"
#include "shot/sources/framestore.h"
#include "shot/sources/reader.h"
#include "shot/sources/shotcache.h"

class ImgBuffer;
class QuaScene;

// Result slots of waiting callers; slots grow 8 at a time and live as long as the company.
class WaiterSlots {
public:
    WaiterSlots() = default;
    ~WaiterSlots();
    WaiterSlots(const WaiterSlots&) = delete;
    WaiterSlots& operator=(const WaiterSlots&) = delete;

    int Acquire();
    // Blocks until a Post; the image's reference belongs to the caller.
    ImgBuffer* Wait(int index);
    // Adds one reference to a non-null image for the waiter.
    void Post(int index, ImgBuffer* image);
    void Release(int index);

private:
    void Grow();
    std::mutex lock_;
    std::vector<std::unique_ptr<Semaphore>> semaphores_;
    std::vector<ImgBuffer*> images_;
    std::vector<int> free_;
};

struct FrameRequest {
    FramePrepSettings* settings = nullptr;  // owned; null while idle
    std::vector<int> waiters;
};

// How many workers and concurrent reads a company gets.
struct FrameCompanyThreading {
    int parallel = 0;        // 0 one worker; else framesInFlight workers
    int readsInFlight = 12;  // 0: as many as workers
    int framesInFlight = 12;
};

class FrameCompany {
public:
    // From the preferences rdrthread, readsInFlight and framesInFlight and the task server.
    static FrameCompanyThreading ChooseThreading(Reader* reader);

    FrameCompany(Reader* reader, int shotLength, const char* fileName, const AlphaSeq& alpha);
    FrameCompany(Reader* reader, int shotLength, const char* fileName, const AlphaSeq& alpha,
                 const FrameCompanyThreading& threading);
    // Stops the workers; callers still waiting receive null.
    ~FrameCompany();
    FrameCompany(const FrameCompany&) = delete;
    FrameCompany& operator=(const FrameCompany&) = delete;

    // One reference for the caller; null when nothing was produced, or during destruction.
    ImgBuffer* Fetch(const FramePrepSettings& settings);
    int Prefetch(const FramePrepSettings& settings);
    int ReadAhead(const FramePrepSettings& settings);
    int IsCached(const FramePrepSettings& settings);
    int Revalidate(QuaScene& shots, int s);
    void Sync();
    void CancelPending();
    // Pauses, replaces the read-ahead list by the requests not yet cached or queued, resumes.
    void ReplaceReadAhead(const std::vector<FramePrepSettings>& list);
    void Pause();
    void Resume();
    void SetRawFrameReuse(int on);
    int IsRawFrameReuse();
    void Flush();
    int FrameWidth();
    int FrameHeight();
    void FrameSize(int& width, int& height);
    int64_t AverageFrameBytes();
    int CachedCount();
    int GetMaxFrames();
    void SetMaxFrames(int n);
    void DropFrame(int position);
    // Without the raw-reuse shortcut: read, alpha step, raw reuse; null when nothing.
    ImgBuffer* ReadFrame(const FramePrepSettings& settings);

    FrameStore& Store() { return store_; }
    int WorkerCount();
    int ShotLength();
    // Requests in the three queues (tests and statistics).
    void QueueSizes(int& explicitCount, int& readAheadCount, int& inProgressCount);

private:
    void Start(const FrameCompanyThreading& threading);
    void WorkerLoop();
    // Queue lock held.
    FrameRequest* Find(std::vector<FrameRequest*>& list, const FramePrepSettings& settings);
    FrameRequest* TakeRequest();
    void RecycleRequest(FrameRequest* q);
    void Deliver(FrameRequest* q, ImgBuffer* image);
    void WaitWhilePaused(std::unique_lock<std::mutex>& hold);
    static void Remove(std::vector<FrameRequest*>& list, FrameRequest* q);

    std::mutex readLock_;
    std::mutex queueLock_;
    int workerCount_ = 1;
    int paused_ = 0;
    int pausedWaiters_ = 0;
    // Callers of Pause waiting for the drain; each gets one release of the drained semaphore.
    int drainWaiters_ = 0;
    int stopping_ = 0;
    Semaphore work_{0, 10000};
    Semaphore drained_{0, 10000};
    Semaphore resume_{0, 10000};
    std::vector<std::thread> workers_;
    Semaphore readPermits_{0, 10000};
    std::vector<FrameRequest*> explicit_;
    std::vector<FrameRequest*> readAhead_;
    std::vector<FrameRequest*> inProgress_;
    std::vector<FrameRequest*> free_;
    Reader* reader_;
    WaiterSlots slots_;
    FrameStore store_;
    int shotLength_;
    StrBuf fileName_;
    AlphaSeq alpha_;
    std::mutex rawLock_;
    int rawReuse_ = 0;
    int heldPosition_ = -1;
    FrameReadSettings heldOptions_{0, 0, 0.0};
    ImgBuffer* heldFrame_ = nullptr;
    // Callers inside Fetch, Prefetch or ReadAhead; the destructor waits for them to leave.
    std::atomic<int> callers_{0};
};
