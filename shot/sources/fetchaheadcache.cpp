/*
 * Serves prepared frames of one shot from a store and makes the missing ones on worker threads.
 * Callers queue requests as explicit or read-ahead, and each queued request adds a permit to
 * work_. A worker moves a request to inProgress_, reads and prepares the frame without queueLock_,
 * then stores and delivers it under that lock. A blocked caller sleeps on a numbered slot of
 * WaiterSlots, where the worker posts the image. Pause holds new callers back and drains the
 * requests somebody waits for, and each Pause needs a later Resume.
 */
#include "shot/sources/fetchaheadcache.h"

#include <algorithm>
#include <system_error>

#include "base/parallel/parallelserver.h"
#include "image/bufferfactory.h"
#include "image/imgbuffer.h"
#include "platform/threads.h"
#include "scene/quascene.h"
#include "settings/prefs.h"
#include "settings/startupvalues.h"
#include "shot/prep/frameprep.h"

namespace {

constexpr int kReadsInFlight = 434;
constexpr int kFramesInFlight = 435;

// The fallback is used only when there is no Prefs object; a stored 0 comes back as 0.
int PrefOr(int id, int fallback) {
    Prefs* prefs = GetPrefsUnchecked();
    return prefs ? prefs->GetInt(id) : fallback;
}

bool SameOptions(const FrameReadSettings& a, const FrameReadSettings& b) {
    return a.wantMask == b.wantMask && a.depth == b.depth && a.stops == b.stops;
}

}  // namespace

// ---- WaiterSlots

WaiterSlots::~WaiterSlots() {
    // An image that was posted but never collected still carries the reference taken in Post.
    for (ImgBuffer* image : images_)
        if (image) image->Release();
}

// Called with lock_ held. Semaphores sit behind unique_ptr, so a thread sleeping on one is not
// disturbed when the vector reallocates.
void WaiterSlots::Grow() {
    const int first = int(semaphores_.size());
    for (int i = 0; i < 8; ++i) {
        semaphores_.push_back(std::make_unique<Semaphore>(0, 10));
        images_.push_back(nullptr);
    }
    // Pushed in reverse because Acquire pops from the back: the first eight slots are handed out
    // as 0, 1, 2 and so on up to 7.
    for (int i = 7; i >= 0; --i) free_.push_back(first + i);
}

int WaiterSlots::Acquire() {
    std::lock_guard<std::mutex> hold(lock_);
    if (free_.empty()) Grow();
    const int index = free_.back();
    free_.pop_back();
    return index;
}

// Blocks until Post, then hands the posted reference to the caller, who must release it. The
// result is null when null was posted.
ImgBuffer* WaiterSlots::Wait(int index) {
    Semaphore* s;
    {
        // The lock covers only the lookup, as Grow may move the vector's storage. Sleeping with it
        // held would keep Post from ever getting in.
        std::lock_guard<std::mutex> hold(lock_);
        s = semaphores_[size_t(index)].get();
    }
    s->Acquire();
    std::lock_guard<std::mutex> hold(lock_);
    ImgBuffer* image = images_[size_t(index)];
    images_[size_t(index)] = nullptr;
    return image;
}

// Takes one reference per waiter, and stores the image before the semaphore is released so that
// the woken thread finds it.
void WaiterSlots::Post(int index, ImgBuffer* image) {
    if (image) image->AddRef();
    std::lock_guard<std::mutex> hold(lock_);
    images_[size_t(index)] = image;
    semaphores_[size_t(index)]->Release();
}

// Call only after Wait has returned: by then the slot's image is null again and its permit used
// up, ready for the next owner.
void WaiterSlots::Release(int index) {
    std::lock_guard<std::mutex> hold(lock_);
    free_.push_back(index);
}

// ---- FrameCompany

FrameCompanyThreading FrameCompany::ChooseThreading(Reader* reader) {
    FrameCompanyThreading t;
    t.parallel = 0;
    if (reader && ParallelServer::WorkerCount() != 0) {
        t.parallel = PrefReaderThreading.load();
        if (t.parallel == 1) t.parallel = reader->CanReadConcurrently();
    }
    t.readsInFlight = PrefOr(kReadsInFlight, 12);
    t.framesInFlight = PrefOr(kFramesInFlight, 12);
    if (t.framesInFlight == 0) t.framesInFlight = std::max(1, ParallelServer::WorkerCount());
    return t;
}

FrameCompany::FrameCompany(Reader* reader, int shotLength, const char* fileName, const AlphaSeq& alpha)
    : FrameCompany(reader, shotLength, fileName, alpha, ChooseThreading(reader)) {}

FrameCompany::FrameCompany(Reader* reader, int shotLength, const char* fileName, const AlphaSeq& alpha,
                           const FrameCompanyThreading& threading)
    : reader_(reader), shotLength_(shotLength), alpha_(alpha) {
    fileName_.AssignC(fileName ? fileName : "");
    Start(threading);
}

// Serial mode gets one worker whatever framesInFlight says. With parallel on, framesInFlight 12
// and readsInFlight 4, twelve workers run but only four at a time may be inside the reader; a
// readsInFlight of 0 or less allows one read per worker.
void FrameCompany::Start(const FrameCompanyThreading& threading) {
    const int workers = threading.parallel != 0 ? std::max(1, threading.framesInFlight) : 1;
    readPermits_.Release(threading.readsInFlight > 0 ? threading.readsInFlight : workers);
    // Set before the threads start, since each worker lowers it under queueLock_ when it leaves.
    workerCount_ = workers;
    try {
        for (int i = 0; i < workers; ++i) workers_.emplace_back([this] { WorkerLoop(); });
    } catch (...) {
        {
            // The destructor does not run for a constructor that throws, and destroying a joinable
            // std::thread ends the process, so the workers already started are stopped and joined
            // here.
            std::lock_guard<std::mutex> hold(queueLock_);
            stopping_ = 1;
        }
        work_.Release(int(workers_.size()) > 0 ? int(workers_.size()) : 1);
        for (std::thread& t : workers_) t.join();
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    }
}

// Workers go first, then blocked callers are woken, and only then is memory freed. A worker in the
// middle of a frame finishes and delivers it before it sees stopping_.
FrameCompany::~FrameCompany() {
    int workers;
    {
        std::lock_guard<std::mutex> hold(queueLock_);
        stopping_ = 1;
        workers = int(workers_.size());
    }
    work_.Release(workers);
    for (std::thread& t : workers_) t.join();
    {
        // Nobody serves the requests left: their waiters get null instead of waiting forever.
        std::lock_guard<std::mutex> hold(queueLock_);
        for (auto* list : {&explicit_, &readAhead_, &inProgress_})
            for (FrameRequest* q : *list) Deliver(q, nullptr);
        if (pausedWaiters_ > 0) resume_.Release(pausedWaiters_);
        if (drainWaiters_ > 0) drained_.Release(drainWaiters_);
        pausedWaiters_ = drainWaiters_ = 0;
        paused_ = 0;
    }
    while (callers_.load() != 0) std::this_thread::yield();
    // Woken callers still touch the slots and queueLock_ on their way out, so nothing is freed
    // until callers_ has dropped to 0.
    for (auto* list : {&explicit_, &readAhead_, &inProgress_, &free_}) {
        for (FrameRequest* q : *list) {
            delete q->settings;
            delete q;
        }
        list->clear();
    }
    if (heldFrame_) heldFrame_->Release();
    heldFrame_ = nullptr;
}

// Linear search; the caller holds queueLock_. Comparing positions first spares the full Equals for
// requests of other frames.
FrameRequest* FrameCompany::Find(std::vector<FrameRequest*>& list, const FramePrepSettings& settings) {
    for (FrameRequest* q : list)
        if (q->settings->position == settings.position && settings.Equals(*q->settings)) return q;
    return nullptr;
}

void FrameCompany::Remove(std::vector<FrameRequest*>& list, FrameRequest* q) {
    auto it = std::find(list.begin(), list.end(), q);
    if (it != list.end()) list.erase(it);
}

FrameRequest* FrameCompany::TakeRequest() {
    if (free_.empty()) return new FrameRequest();
    FrameRequest* q = free_.back();
    free_.pop_back();
    return q;
}

// Needs queueLock_, and q must already be out of its list, because this is also where a drain
// ends: once paused with explicit_ and inProgress_ both empty, the threads blocked in Pause are
// released. Settings die here, so use them before the call.
void FrameCompany::RecycleRequest(FrameRequest* q) {
    delete q->settings;
    q->settings = nullptr;
    q->waiters.clear();
    free_.push_back(q);
    if (paused_ && explicit_.empty() && inProgress_.empty() && drainWaiters_ > 0) {
        drained_.Release(drainWaiters_);
        drainWaiters_ = 0;
    }
}

// Every waiter receives its own reference, so the caller of Deliver keeps the one it had. A null
// image is posted too, which lets the waiters return.
void FrameCompany::Deliver(FrameRequest* q, ImgBuffer* image) {
    for (int index : q->waiters) slots_.Post(index, image);
    q->waiters.clear();
}

// Returns with hold locked. The caller is counted before the lock is dropped, and the semaphore
// keeps a permit released before Acquire, so no wake-up is lost. The loop looks again because
// another pause may have begun meanwhile.
void FrameCompany::WaitWhilePaused(std::unique_lock<std::mutex>& hold) {
    while (paused_) {
        ++pausedWaiters_;
        hold.unlock();
        resume_.Acquire();
        hold.lock();
    }
}

namespace {

// Counts a caller in for the destructor.
struct CallerScope {
    explicit CallerScope(std::atomic<int>& c) : count(c) { ++count; }
    ~CallerScope() { --count; }
    std::atomic<int>& count;
};

}  // namespace

// Returns a frame the caller must release, or null when the company is stopping or the frame could
// not be prepared. A frame already stored is returned at once, even during a pause.
ImgBuffer* FrameCompany::Fetch(const FramePrepSettings& settings) {
    CallerScope in(callers_);
    if (ImgBuffer* hit = store_.Lookup(settings)) return hit;
    std::unique_lock<std::mutex> hold(queueLock_);
    if (stopping_) return nullptr;
    if (paused_) WaitWhilePaused(hold);
    if (stopping_) return nullptr;
    // The frame may have been stored while this thread waited for the lock or for the pause to
    // end.
    if (ImgBuffer* hit = store_.Lookup(settings)) return hit;
    const int slot = slots_.Acquire();
    FrameRequest* q = Find(explicit_, settings);
    // Joining a request already queued or being made avoids a second read. readAhead_ is not
    // searched: the explicit request overtakes its twin there, which a worker drops later if the
    // frame is stored or in progress.
    if (!q) q = Find(inProgress_, settings);
    if (!q) {
        q = TakeRequest();
        q->settings = new FramePrepSettings(settings);
        explicit_.push_back(q);
        work_.Release();
    }
    q->waiters.push_back(slot);
    // The slot is on the waiter list before the lock opens, so the worker cannot miss it; waiting
    // with the lock held would block the delivery.
    hold.unlock();
    ImgBuffer* image = slots_.Wait(slot);
    slots_.Release(slot);
    return image;
}

// Returns 1 when the frame is stored already, otherwise 0. The request has no waiters, so Pause
// and CancelPending may discard it, but a later Fetch can join it.
int FrameCompany::Prefetch(const FramePrepSettings& settings) {
    CallerScope in(callers_);
    if (store_.Contains(settings)) return 1;
    std::unique_lock<std::mutex> hold(queueLock_);
    if (stopping_) return 0;
    WaitWhilePaused(hold);
    if (stopping_) return 0;
    if (store_.Contains(settings)) return 1;
    if (!Find(explicit_, settings) && !Find(inProgress_, settings)) {
        FrameRequest* q = TakeRequest();
        q->settings = new FramePrepSettings(settings);
        explicit_.push_back(q);
        work_.Release();
    }
    return 0;
}

// Returns 1 when the frame is stored, explicitly queued or in progress, and 0 when it is in the
// read-ahead queue, newly or from before, or the company is stopping.
int FrameCompany::ReadAhead(const FramePrepSettings& settings) {
    CallerScope in(callers_);
    if (store_.Contains(settings)) return 1;
    std::unique_lock<std::mutex> hold(queueLock_);
    if (stopping_) return 0;
    WaitWhilePaused(hold);
    if (stopping_) return 0;
    if (store_.Contains(settings)) return 1;
    if (Find(explicit_, settings)) return 1;
    if (Find(readAhead_, settings)) return 0;
    if (Find(inProgress_, settings)) return 1;
    FrameRequest* q = TakeRequest();
    q->settings = new FramePrepSettings(settings);
    readAhead_.push_back(q);
    work_.Release();
    return 0;
}

int FrameCompany::IsCached(const FramePrepSettings& settings) { return store_.Contains(settings); }

void FrameCompany::WorkerLoop() {
    SetCurrentThreadName("FrameCompanyWorkerThread");
    for (;;) {
        // Permits can outnumber requests, as dropping a queued request does not take its permit
        // back. A worker woken for nothing finds both queues empty and sleeps again.
        work_.Acquire();
        std::unique_lock<std::mutex> hold(queueLock_);
        if (stopping_) {
            --workerCount_;
            return;
        }
        FrameRequest* q = nullptr;
        // Read-ahead is touched only when no explicit request is queued; both queues are served
        // oldest first.
        if (!explicit_.empty()) {
            q = explicit_.front();
            explicit_.erase(explicit_.begin());
            if (ImgBuffer* hit = store_.Lookup(*q->settings)) {
                Deliver(q, hit);
                hit->Release();
                RecycleRequest(q);
                continue;
            }
            if (FrameRequest* twin = Find(inProgress_, *q->settings)) {
                // The waiters move to the request already being made, so one read serves them all.
                twin->waiters.insert(twin->waiters.end(), q->waiters.begin(), q->waiters.end());
                q->waiters.clear();
                RecycleRequest(q);
                continue;
            }
        } else if (!readAhead_.empty()) {
            const int inflight = int(inProgress_.size());
            // Read-ahead must leave room for the frames in progress and up to four more. With a
            // shot of 100, 3 in progress and 60 stored, 37 clamps to 4, so seven average frames
            // must fit the free bytes. Otherwise the request is dropped, not put back.
            const int missing = std::clamp(shotLength_ - inflight - store_.Count(), 0, 4);
            const int64_t average = store_.AverageFrameBytes();
            const int64_t freeBytes = FrameMemBudget::FreeBytes();
            q = readAhead_.front();
            readAhead_.erase(readAhead_.begin());
            if (average * (inflight + missing) > freeBytes || store_.Contains(*q->settings) ||
                Find(inProgress_, *q->settings)) {
                RecycleRequest(q);
                continue;
            }
        } else {
            continue;
        }
        // Listed before the lock opens, so that callers asking for the same frame find it and
        // join.
        inProgress_.push_back(q);
        hold.unlock();

        ImgBuffer* raw = ReadFrame(*q->settings);
        int tag;
        if (raw) {
            tag = raw->GetTag();
        } else {
            tag = -1;
            // One more read is tried if AddPressure returns more than 0. If that fails too, an
            // empty buffer stands in, sized like the store's first frame, or 1920 by 1080 when
            // that width is 4 or less.
            if (FrameMemBudget::AddPressure() > 0) raw = ReadFrame(*q->settings);
            if (!raw) {
                int w, h;
                store_.FirstFrameSize(w, h);
                raw = w > 4 ? NewEmptyImgBuffer(w, h) : NewEmptyImgBuffer(1920, 1080);
            }
        }
        ImgBuffer* prepared;
        {
            FramePrepCtx ctx(*q->settings);
            prepared = PrepareFrame(ctx, 0, raw, 0, 0);
        }
        if (prepared) {
            prepared->frame = q->settings->position;
            prepared->SetTag(tag);
            // The worker's own hold until the waiters have theirs, so that an eviction by
            // another shot between the insertion and the hand-over cannot free the image.
            prepared->AddRef();
        }

        hold.lock();
        // Leaving inProgress_ and entering the store happen under one hold, so a caller never
        // finds the frame in neither place and reads it again. Recycling comes last because Insert
        // still needs the settings.
        Remove(inProgress_, q);
        FrameMemBudget::DecayPressure();
        store_.Insert(*q->settings, prepared);
        Deliver(q, prepared);
        RecycleRequest(q);
        hold.unlock();
        if (prepared) prepared->Release();
    }
}

// Gets the unprepared frame for the position and the three read options, from the held frame when
// reuse is on and both match, otherwise from the reader.
ImgBuffer* FrameCompany::ReadFrame(const FramePrepSettings& settings) {
    const FrameReadSettings opts{settings.alphaNeeded, settings.readBits, settings.rangeAdjust};
    const int position = settings.position;
    {
        std::lock_guard<std::mutex> hold(rawLock_);
        if (rawReuse_ && heldFrame_ && heldPosition_ == position && SameOptions(heldOptions_, opts))
            return WrapImgBuffer(heldFrame_);
    }
    ImgBuffer* image = nullptr;
    // A nonzero PrefRead1f lets one thread read at a time; otherwise readPermits_ sets the limit.
    if (PrefRead1f.load() != 0) {
        std::lock_guard<std::mutex> hold(readLock_);
        if (reader_) image = reader_->ReadFrame(position, &opts);
    } else {
        readPermits_.Acquire();
        if (reader_) image = reader_->ReadFrame(position, &opts);
        readPermits_.Release();
    }
    // A separate alpha file is loaded only when a mask is wanted, and only if its name was given
    // explicitly or the image's MaskMode is not 1. A reader with no name for the frame falls back
    // to the shot's file name.
    if (alpha_.kind != 0 && reader_ && image && opts.wantMask != 0 && (alpha_.explicitName || image->MaskMode() != 1)) {
        StrBuf name = reader_->FrameFileName(position);
        if (name.Length() == 0) name.Assign(fileName_);
        const StrBuf alphaFile = alpha_.AlphaFileName(position, name.CStr());
        if (alphaFile.Length() > 0) LoadSeparateAlpha(alphaFile.CStr(), image);
    }
    // rawLock_ was free during the read, so rawReuse_ is tested anew; it may have been switched
    // meanwhile.
    std::lock_guard<std::mutex> hold(rawLock_);
    if (rawReuse_ && image) {
        image->AddRef();
        if (heldFrame_) heldFrame_->Release();
        heldFrame_ = image;
        heldPosition_ = position;
        heldOptions_ = opts;
        return WrapImgBuffer(heldFrame_);
    }
    return image;
}

// Blocks until no explicit request is queued or in progress, or until Resume. Workers keep
// running; only callers are held. paused_ is a flag and not a count, so one Resume ends
// overlapping pauses.
void FrameCompany::Pause() {
    int n;
    {
        std::lock_guard<std::mutex> hold(queueLock_);
        for (size_t i = 0; i < explicit_.size();) {
            FrameRequest* q = explicit_[i];
            // Nobody waits for this one, so it can go; a request with waiters must be served or
            // its callers would sleep on.
            if (q->waiters.empty()) {
                explicit_.erase(explicit_.begin() + long(i));
                RecycleRequest(q);
            } else {
                ++i;
            }
        }
        for (FrameRequest* q : readAhead_) {
            delete q->settings;
            delete q;
        }
        readAhead_.clear();
        paused_ = 1;
        n = int(explicit_.size() + inProgress_.size());
        if (n != 0) ++drainWaiters_;
    }
    // Waits outside the lock, which the workers need to finish. The count was raised under it, so
    // the last RecycleRequest knows to release this thread.
    if (n != 0) drained_.Acquire();
}

// Releases one permit per counted sleeper. Woken callers must retake queueLock_, so they see
// paused_ already cleared.
void FrameCompany::Resume() {
    std::lock_guard<std::mutex> hold(queueLock_);
    if (pausedWaiters_ > 0) resume_.Release(pausedWaiters_);
    // A pause that ends before its drain lets its waiters go too.
    if (drainWaiters_ > 0) drained_.Release(drainWaiters_);
    drainWaiters_ = 0;
    paused_ = 0;
    pausedWaiters_ = 0;
}

// Besides waiting for running work, this discards read-ahead and unwaited prefetches, as Pause
// does.
void FrameCompany::Sync() {
    Pause();
    Resume();
}

// Pause has emptied the old read-ahead queue, so the new list replaces it in the order given.
// Frames already stored or requested, and repeats within the list, are skipped.
void FrameCompany::ReplaceReadAhead(const std::vector<FramePrepSettings>& list) {
    CallerScope in(callers_);
    Pause();
    {
        std::lock_guard<std::mutex> hold(queueLock_);
        for (const FramePrepSettings& settings : list) {
            if (stopping_ || store_.Contains(settings) || Find(explicit_, settings) || Find(readAhead_, settings) ||
                Find(inProgress_, settings))
                continue;
            FrameRequest* q = TakeRequest();
            q->settings = new FramePrepSettings(settings);
            readAhead_.push_back(q);
            work_.Release();
        }
    }
    Resume();
}

// Unlike Pause, it neither waits nor holds callers back: frames in progress still finish and are
// stored.
void FrameCompany::CancelPending() {
    std::lock_guard<std::mutex> hold(queueLock_);
    for (FrameRequest* q : readAhead_) {
        delete q->settings;
        delete q;
    }
    readAhead_.clear();
    for (size_t i = 0; i < explicit_.size();) {
        FrameRequest* q = explicit_[i];
        if (q->waiters.empty()) {
            explicit_.erase(explicit_.begin() + long(i));
            RecycleRequest(q);
        } else {
            ++i;
        }
    }
}

// Drops stored frames outside the shot's range or made with settings that no longer match, and
// returns how many. The pause lets running work finish first, so its frames are checked as well.
int FrameCompany::Revalidate(QuaScene& shots, int s) {
    Pause();
    const int ff = shots.GetFieldFactor(s);
    // Positions count whole frames: with field factor 2, start 10 and end 29 give positions 5 to
    // 14, a length of 10. Multiplying by ff below leads back to the shot's own numbering.
    const int first = shots.GetStartFrame(s) / ff;
    const int last = shots.GetEndFrame(s) / ff;
    int dropped;
    {
        std::lock_guard<std::mutex> hold(queueLock_);
        shotLength_ = last - first + 1;
        dropped = store_.DropOutside(first, last);
        for (int p = first; p <= last; ++p) {
            const FramePrepSettings settings(shots, s, p * ff, FramePrepSettings::kCached);
            dropped += store_.DropIfStale(settings);
        }
    }
    Resume();
    return dropped;
}

// Switching to the state already set changes nothing. The old frame is released after rawLock_ is
// dropped.
void FrameCompany::SetRawFrameReuse(int on) {
    ImgBuffer* old = nullptr;
    {
        std::lock_guard<std::mutex> hold(rawLock_);
        if (on && !rawReuse_) {
            rawReuse_ = 1;
            heldPosition_ = -1;
        } else if (!on && rawReuse_) {
            heldPosition_ = -1;
            heldOptions_ = FrameReadSettings{0, 0, 0.0};
            old = heldFrame_;
            heldFrame_ = nullptr;
            rawReuse_ = 0;
        }
    }
    if (old) old->Release();
}

int FrameCompany::IsRawFrameReuse() {
    std::lock_guard<std::mutex> hold(rawLock_);
    return rawReuse_;
}

// Empties the store only; queued requests and frames in progress still arrive afterwards.
void FrameCompany::Flush() {
    std::lock_guard<std::mutex> hold(queueLock_);
    store_.Clear();
}

int FrameCompany::FrameWidth() { return store_.FirstFrameWidth(); }
int FrameCompany::FrameHeight() { return store_.FirstFrameHeight(); }
void FrameCompany::FrameSize(int& width, int& height) { store_.FirstFrameSize(width, height); }

int64_t FrameCompany::AverageFrameBytes() {
    std::lock_guard<std::mutex> hold(queueLock_);
    return store_.AverageFrameBytes();
}

int FrameCompany::CachedCount() {
    std::lock_guard<std::mutex> hold(queueLock_);
    return store_.Count();
}

int FrameCompany::GetMaxFrames() {
    std::lock_guard<std::mutex> hold(queueLock_);
    return store_.GetMaxFrames();
}

void FrameCompany::SetMaxFrames(int n) {
    std::lock_guard<std::mutex> hold(queueLock_);
    store_.SetMaxFrames(n);
}

void FrameCompany::DropFrame(int position) {
    std::lock_guard<std::mutex> hold(queueLock_);
    store_.Drop(position);
}

int FrameCompany::WorkerCount() {
    std::lock_guard<std::mutex> hold(queueLock_);
    return workerCount_;
}

int FrameCompany::ShotLength() {
    std::lock_guard<std::mutex> hold(queueLock_);
    return shotLength_;
}

// One hold covers all three sizes, so a request moving between lists is not counted twice or
// missed.
void FrameCompany::QueueSizes(int& explicitCount, int& readAheadCount, int& inProgressCount) {
    std::lock_guard<std::mutex> hold(queueLock_);
    explicitCount = int(explicit_.size());
    readAheadCount = int(readAhead_.size());
    inProgressCount = int(inProgress_.size());
}
