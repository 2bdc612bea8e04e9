/*
 * Checks the thread pools by recording, inside each task or queued item, the worker index and
 * often the thread that ran it, then comparing those records once the pool call has returned.
 * ParallelServer tests split an index range into chunks through Execute, which blocks its caller
 * until the job is over. QueuePool tests post separate items and use WaitUntilIdle as that point.
 * Tasks that must overlap hold their threads on a condition variable, so concurrency is forced and
 * not left to timing. Waits for other threads mostly carry a 20 second bound, which turns a hang
 * into a failure.
 */
#include "base/parallel/parallelserver.h"

#include "platform/threads.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace {

using namespace std::chrono_literals;

// One call of Run as the task saw it, with the thread kept beside the worker index so that the two
// can be checked against each other.
struct Chunk {
    int start, count, worker;
    std::thread::id thread;
};

// Keeps one entry per Run call. Workers call Run at the same time, so the append is made under the
// mutex.
class RecordingTask : public ParallelTask {
public:
    int Run(int start, int count, int worker) override {
        std::lock_guard<std::mutex> lock(mutex);
        chunks.push_back({start, count, worker, std::this_thread::get_id()});
        return 0;
    }
    // Workers append in whatever order they get the lock, so the ranges are sorted by start before
    // they can be compared with a fixed list.
    std::vector<std::tuple<int, int>> Ranges() {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<std::tuple<int, int>> out;
        for (const Chunk& c : chunks) out.emplace_back(c.start, c.count);
        std::sort(out.begin(), out.end());
        return out;
    }
    std::mutex mutex;
    std::vector<Chunk> chunks;
};

// Servers are never stopped, so each worker count is made once and kept.
ParallelServer& Server(int workers) {
    // The lock covers both the lookup and the creation, so two threads asking for the same count
    // get the same server. The map itself is never freed, so no destructor touches it at exit.
    static std::mutex mutex;
    static auto* servers = new std::map<int, ParallelServer*>;
    std::lock_guard<std::mutex> lock(mutex);
    ParallelServer*& server = (*servers)[workers];
    if (!server) server = new ParallelServer(workers);
    return *server;
}

// Asks for the name of the calling thread, so it has to be called from inside Run.
// "parallel_server" has 15 characters, which with the terminator just fills the 16 bytes Linux
// allows for a thread name.
std::string ThreadName() {
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
}

// Polls until the condition holds; the deadline only keeps a broken build from hanging.
template <typename Condition>
bool Eventually(Condition condition) {
    // A steady clock is used so that a change of the system time can neither shorten nor stretch
    // the wait.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

TEST(ParallelServer, HandsOutChunksAndWakesOneWorkerPerChunkAtMost) {
    using R = std::vector<std::tuple<int, int>>;
    // With quantum 0 the expected chunk size is the count divided by the workers, rounded up: 10
    // items on 4 workers give 3, 3, 3, 1, and 3 items on 8 workers give chunks of one. Expected
    // permits are the smaller of chunks and workers, so 10 items in fours wake three of the four
    // workers. In the INT_MAX row the last item is INT_MAX itself, so start + count would not fit
    // an int.
    struct Case {
        int workers, start, count, quantum;
        R chunks;
        int64_t permits;  // 0: runs inline on the calling thread as worker 0
    } const cases[] = {
        {4, 0, 10, 0, {{0, 3}, {3, 3}, {6, 3}, {9, 1}}, 4},
        {8, 0, 3, 0, {{0, 1}, {1, 1}, {2, 1}}, 3},
        {4, 100, 10, 4, {{100, 4}, {104, 4}, {108, 2}}, 3},
        {4, INT_MAX - 9, 10, 0, {{INT_MAX - 9, 3}, {INT_MAX - 6, 3}, {INT_MAX - 3, 3}, {INT_MAX, 1}}, 4},
        {4, 0, 10, 10, {{0, 10}}, 1},                         // a quantum equal to the count still uses the workers
        {4, 0, 10, -3, {{0, 3}, {3, 3}, {6, 3}, {9, 1}}, 4},  // negative quantum: chosen
        {4, 5, 3, 4, {{5, 3}}, 0},
        {4, 0, 0, 0, {}, 0},
        {4, 7, -2, 0, {{7, -2}}, 0},  // reported, then inline as the count is below the quantum
        {0, 0, 10, 0, {{0, 10}}, 0},  // no workers: inline instead of dividing by zero
        {0, 0, 10, 2, {{0, 10}}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.workers << " workers, " << c.start << "+" << c.count << " q "
                                        << c.quantum);
        ParallelServer& server = Server(c.workers);
        RecordingTask task;
        // The server is shared with other tests and its counter carries on from earlier jobs, so
        // only the difference over this one Execute is compared.
        const int64_t before = server.WorkPermitsReleased();
        server.Execute(task, c.start, c.count, c.quantum);
        EXPECT_EQ(server.WorkPermitsReleased() - before, c.permits);
        EXPECT_EQ(task.Ranges(), c.chunks);
        // Reading chunks without the lock relies on Execute having returned, after which no worker
        // is inside this task. The row with count 0 has no chunks and skips the loop.
        for (const Chunk& chunk : task.chunks) {
            // Zero permits means that no worker was woken, so the work must have happened on this
            // thread under index 0. In the other rows the calling thread must not have run any
            // chunk.
            if (c.permits == 0) {
                EXPECT_EQ(chunk.worker, 0);
                EXPECT_EQ(chunk.thread, std::this_thread::get_id());
            } else {
                EXPECT_GE(chunk.worker, 0);
                EXPECT_LT(chunk.worker, c.workers);
                EXPECT_NE(chunk.thread, std::this_thread::get_id());
            }
        }
        EXPECT_FALSE(server.Busy());
    }
}

// Every chunk waits until all workers hold one, so each job needs every worker at once.
class BarrierTask : public ParallelTask {
public:
    // The number of parties must equal the server's worker count: with more, the wait could only
    // end by its timeout.
    explicit BarrierTask(int parties) : parties_(parties) {}
    int Run(int, int, int worker) override {
        std::unique_lock<std::mutex> lock(mutex_);
        seen.emplace_back(worker, std::this_thread::get_id(), ThreadName());
        // Only the arrival that completes the party wakes the others; the earlier ones go straight
        // to waiting.
        if (int(seen.size()) == parties_) arrived_.notify_all();
        // The wait gives up the lock, which lets the next worker in to add its entry. The
        // predicate is tested before sleeping, so the last arrival passes at once.
        if (!arrived_.wait_for(lock, 20s, [this] { return int(seen.size()) >= parties_; })) timedOut = true;
        return 0;
    }
    std::vector<std::tuple<int, std::thread::id, std::string>> seen;
    bool timedOut = false;

private:
    const int parties_;
    std::mutex mutex_;
    std::condition_variable arrived_;
};

TEST(ParallelServer, EachWorkerIndexBelongsToExactlyOneNamedThread) {
    for (int workers : {4, 8}) {
        SCOPED_TRACE(workers);
        ParallelServer& server = Server(workers);
        // Lives across the rounds, so a worker index that moves to another thread between two jobs
        // is noticed, not only one shared within a job.
        std::map<int, std::thread::id> owner;
        for (int round = 0; round < 3; ++round) {
            BarrierTask task(workers);
            // One item per chunk and as many chunks as workers: a worker held at the barrier can't
            // take a second chunk, so each takes exactly one.
            server.Execute(task, 0, workers, 1);
            ASSERT_FALSE(task.timedOut);
            ASSERT_EQ(int(task.seen.size()), workers);
            std::set<int> indices;
            std::set<std::thread::id> threads;
            for (const auto& [worker, thread, name] : task.seen) {
                indices.insert(worker);
                threads.insert(thread);
                EXPECT_EQ(name, "parallel_server");
                // The first round fills the map; in later rounds emplace leaves the old entry in
                // place and returns it, so the stored thread is the one seen first.
                auto [it, added] = owner.emplace(worker, thread);
                if (!added) {
                    EXPECT_EQ(it->second, thread) << "worker " << worker << " changed thread";
                }
            }
            EXPECT_EQ(int(threads.size()), workers);
            // Stops the test here if indices are missing, before the ends of the set are read.
            // With distinct values, a lowest of 0 and a highest of workers - 1, the set must be
            // the full range.
            ASSERT_EQ(int(indices.size()), workers);
            EXPECT_EQ(*indices.begin(), 0);
            EXPECT_EQ(*indices.rbegin(), workers - 1);
        }
    }
}

// Holds every chunk inside Run until open is set, so the test decides when the job may end. All
// fields are guarded by the mutex, and completed grows only after the gate has opened.
class GateTask : public ParallelTask {
public:
    int Run(int, int count, int) override {
        std::unique_lock<std::mutex> lock(mutex);
        ++entered;
        changed.notify_all();
        changed.wait(lock, [this] { return open; });
        completed += count;
        return 0;
    }
    std::mutex mutex;
    std::condition_variable changed;
    int entered = 0, completed = 0;
    bool open = false;
};

// Notes at each entry how many items of the first job were done by then. A value below that job's
// full count would mean that the two jobs overlapped.
class WatchTask : public ParallelTask {
public:
    explicit WatchTask(GateTask& first) : first_(first) {}
    int Run(int, int, int) override {
        int done;
        {
            std::lock_guard<std::mutex> lock(first_.mutex);
            // The first task's lock is dropped before this task's own is taken, so the two are
            // never held together.
            done = first_.completed;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        firstDoneAtEntry.push_back(done);
        return 0;
    }
    std::vector<int> Seen() {
        std::lock_guard<std::mutex> lock(mutex_);
        return firstDoneAtEntry;
    }
    std::vector<int> firstDoneAtEntry;

private:
    GateTask& first_;
    std::mutex mutex_;
};

TEST(ParallelServer, SecondConcurrentJobWaitsForTheFirst) {
    ParallelServer& server = Server(4);
    GateTask first;
    WatchTask second(first);
    // Eight items in twos are four chunks, each of which can hold one of the four workers at the
    // gate.
    std::thread a([&] { server.Execute(first, 0, 8, 2); });
    {
        std::unique_lock<std::mutex> lock(first.mutex);
        // Without this wait the second job could reach the server first, and the test would check
        // the wrong order.
        ASSERT_TRUE(first.changed.wait_for(lock, 20s, [&] { return first.entered > 0; }));
    }
    EXPECT_TRUE(server.Busy());
    std::thread b([&] { server.Execute(second, 0, 4, 1); });
    // The second caller is known to be blocked before the first job may end.
    EXPECT_TRUE(Eventually([&] { return server.CallersWaiting() == 1; }));
    // The first job is still held at the gate, so any entry here would show the second job running
    // beside it.
    EXPECT_TRUE(second.Seen().empty());
    {
        std::lock_guard<std::mutex> lock(first.mutex);
        first.open = true;
    }
    first.changed.notify_all();
    a.join();
    b.join();
    EXPECT_EQ(first.completed, 8);
    // One entry for each of the second job's four one-item chunks, and each found all 8 items of
    // the first job done.
    EXPECT_EQ(second.Seen(), std::vector<int>(4, 8));
    EXPECT_FALSE(server.Busy());
}

// A job started from inside a job of the same server, as a frame's banded grey image is made
// from inside the blip search over frames.
TEST(ParallelServer, AJobInsideItsOwnJobRunsInlineOnTheCallingWorker) {
    // The outer job has six one-item chunks for three workers, so several workers can be starting
    // inner jobs at the same moment.
    ParallelServer& server = Server(3);
    struct Outer : ParallelTask {
        explicit Outer(ParallelServer& s) : server(s) {}
        int Run(int start, int count, int worker) override {
            for (int i = start; i < start + count; ++i) {
                RecordingTask inner;
                server.Execute(inner, 0, 40, 4);
                // Taken only after the inner Execute has returned; held across it, the lock would
                // make the workers run their inner jobs one after another.
                std::lock_guard<std::mutex> lock(mutex);
                for (const Chunk& c : inner.chunks) {
                    // Adds up to 40 for each outer item however the inner range was cut, so lost
                    // or repeated inner items show up without fixing the chunk size.
                    covered[i] += c.count;
                    wrongWorker += c.worker != worker || c.thread != std::this_thread::get_id();
                }
            }
            return 0;
        }
        ParallelServer& server;
        std::mutex mutex;
        std::map<int, int> covered;
        int wrongWorker = 0;
    } outer(server);
    std::atomic<bool> done{false};
    // The job is started from a separate thread so that a deadlock leaves this thread free to
    // report it.
    std::thread caller([&] {
        server.Execute(outer, 0, 6, 1);
        done = true;
    });
    if (!Eventually([&] { return done.load(); })) {
        // A joinable std::thread ends the program when destroyed, and joining a stuck one would
        // hang, so it is let go before failing.
        caller.detach();
        FAIL() << "the inner jobs never ran";
    }
    caller.join();
    EXPECT_EQ(outer.covered, (std::map<int, int>{{0, 40}, {1, 40}, {2, 40}, {3, 40}, {4, 40}, {5, 40}}));
    EXPECT_EQ(outer.wrongWorker, 0);
    EXPECT_FALSE(server.Busy());
}

// Sums i * i per worker slot, as the drivers do.
class SumTask : public ParallelTask {
public:
    // A server without workers still runs its job inline as worker 0, so there has to be at least
    // one slot.
    explicit SumTask(int workers) : sums(std::max(workers, 1), 0) {}
    int Run(int start, int count, int worker) override {
        // Each worker adds only to its own slot, so no lock is needed. The sum is 64 bits wide
        // because the squares of 0 to 9999 add up to 333283335000.
        for (int i = start; i < start + count; ++i) sums[worker] += int64_t(i) * i;
        return 0;
    }
    int64_t Total() const {
        int64_t t = 0;
        for (int64_t s : sums) t += s;
        return t;
    }
    std::vector<int64_t> sums;
};

TEST(ParallelServer, ProcessServerRunsInlineUntilStarted) {
    // Nothing in this program starts the process server outside the child below.
    EXPECT_EQ(ParallelServer::WorkerCount(), 0);
    EXPECT_FALSE(ParallelServer::IsBusy());
    RecordingTask task;
    ParallelServer::Run(task, 3, 5, 2);
    // An assertion that stops the test, since the next check reads the first chunk. Five items
    // with a quantum of 2 would be three chunks on a pool; one chunk shows the inline path.
    ASSERT_EQ(task.chunks.size(), 1u);
    EXPECT_EQ(std::tie(task.chunks[0].start, task.chunks[0].count, task.chunks[0].worker), std::make_tuple(3, 5, 0));

    // In this style the child runs the test program afresh instead of going on from a fork of a
    // process that already has pool threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The server is started only in the child, so this process keeps its unstarted one. The child
    // checks that a start with 0 leaves no workers, that a huge request is held to the processor
    // count, and that a later start changes nothing. It reports through its exit code.
    EXPECT_EXIT(
        {
            ParallelServer::Start(0);
            bool ok = ParallelServer::WorkerCount() == 0;
            ParallelServer::Start(1 << 20);
            const int workers = ParallelServer::WorkerCount();
            ok = ok && workers == ProcessorCount() && workers == AvailableProcessorCount();
            ParallelServer::Start(1);
            ok = ok && ParallelServer::WorkerCount() == workers;
            SumTask sum(workers);
            ParallelServer::Run(sum, 0, 10000, 16);
            SumTask serial(1);
            serial.Run(0, 10000, 0);
            ok = ok && sum.Total() == serial.Total();
            std::exit(ok ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

// Records its runs and destruction; a gate, when given, holds Run until it opens.
struct Log {
    // Guards all the fields below, open included, and pairs with changed for the gate.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> runs;
    std::vector<std::string> destroyed;
    std::set<int> workers;
    bool open = true;
    bool Ran(const std::string& name) {
        std::lock_guard<std::mutex> lock(mutex);
        // True from the moment the item has entered Run, even while it is still held at the gate.
        return std::count(runs.begin(), runs.end(), name) > 0;
    }
};

// IsOwned tells the pool who deletes the item: 0 hands it over to the pool, 1 leaves it with the
// test. The log must outlive the item, because the destructor writes to it.
class LogItem : public QueueItem {
public:
    LogItem(Log& log, std::string name, bool owned = false) : log_(log), name_(std::move(name)), owned_(owned) {}
    ~LogItem() override {
        std::lock_guard<std::mutex> lock(log_.mutex);
        log_.destroyed.push_back(name_);
    }
    void Run(int worker) override {
        std::unique_lock<std::mutex> lock(log_.mutex);
        log_.runs.push_back(name_);
        log_.workers.insert(worker);
        log_.changed.notify_all();
        // Waiting releases the log's mutex, so the test can still read the log and post while the
        // item occupies its thread.
        log_.changed.wait(lock, [this] { return log_.open; });
    }
    int IsOwned() override { return owned_ ? 1 : 0; }

private:
    Log& log_;
    const std::string name_;
    const bool owned_;
};

void OpenGate(Log& log) {
    {
        std::lock_guard<std::mutex> lock(log.mutex);
        log.open = true;
    }
    log.changed.notify_all();
}

TEST(QueuePool, RunsEveryItemOnceAndDestroysOnlyUnownedOnes) {
    Log log;
    // Declared after the log, so the kept items are destroyed first and their destructors still
    // find it.
    std::vector<std::unique_ptr<LogItem>> kept;
    {
        QueuePool pool(0, 3);
        for (int i = 0; i < 40; ++i) {
            // Every fourth of the 40 items stays with the test: 10 kept and 30 handed over, which
            // is the destroyed count checked below.
            if (i % 4 == 0) {
                kept.push_back(std::make_unique<LogItem>(log, "kept" + std::to_string(i), true));
                pool.Post(kept.back().get());
            } else {
                pool.Post(new LogItem(log, "item" + std::to_string(i)));
            }
        }
        // The log is read without its lock below, which is sound only once no item is running or
        // queued.
        pool.WaitUntilIdle();
        EXPECT_EQ(log.runs.size(), 40u);
        EXPECT_EQ(log.destroyed.size(), 30u);
        EXPECT_EQ(std::set<std::string>(log.runs.begin(), log.runs.end()).size(), 40u);
        for (int worker : log.workers) {
            EXPECT_GE(worker, 0);
            EXPECT_LT(worker, 3);
        }

        // What is still queued when the pool goes runs first.
        for (int i = 0; i < 10; ++i) pool.Post(new LogItem(log, "late" + std::to_string(i)));
    }
    // The pool's destructor has run the ten late items, giving 40 + 10 runs and 30 + 10 deletions.
    // The kept items still exist here.
    EXPECT_EQ(log.runs.size(), 50u);
    EXPECT_EQ(log.destroyed.size(), 40u);
    QueuePool empty(0, 1);
    empty.WaitUntilIdle();  // nothing posted: returns at once
}

TEST(QueuePool, SlotLimitHoldsBackPostersUntilAnItemStarts) {
    Log log;
    log.open = false;
    // One slot and one thread: while "a" is held at the gate nothing leaves the queue, so a single
    // further item fills it.
    QueuePool pool(1, 1);
    pool.Post(new LogItem(log, "a"));
    ASSERT_TRUE(Eventually([&] { return log.Ran("a"); }));  // taken: its slot is free again
    pool.Post(new LogItem(log, "b"));                       // fills the one slot
    std::atomic<bool> posted{false};
    std::thread poster([&] {
        pool.Post(new LogItem(log, "c"));
        posted = true;
    });
    // Shows that the poster is really blocked in Post, so the unset flag below is not just a
    // thread that has yet to start.
    EXPECT_TRUE(Eventually([&] { return pool.PostersWaiting() == 1; }));
    EXPECT_FALSE(posted.load());
    OpenGate(log);
    poster.join();
    pool.WaitUntilIdle();
    // With a single thread the log order is the order in which items were taken, so this checks
    // first in, first out as well.
    EXPECT_EQ(log.runs, (std::vector<std::string>{"a", "b", "c"}));
}

// Runs f on a thread of its own; false when it has not returned in time (the thread is then
// left behind, so whatever it uses must stay alive).
template <typename F>
bool ReturnsInTime(F f) {
    // Shared with the thread because a thread left behind may set the flag after this function has
    // returned; f is copied into it for the same reason.
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread thread([f, done] {
        f();
        *done = true;
    });
    if (Eventually([&] { return done->load(); })) {
        thread.join();
        return true;
    }
    thread.detach();
    return false;
}

TEST(QueuePool, ClearDropsQueuedItemsButKeepsThreadsAndSlots) {
    // The log, the pool and the owned item are on the heap so that they outlive the test if its
    // helper thread gets stuck.
    auto* log = new Log;
    log->open = false;
    auto* pool = new QueuePool(2, 1);
    auto* owned = new LogItem(*log, "owned", true);
    pool->Post(new LogItem(*log, "running"));
    ASSERT_TRUE(Eventually([&] { return log->Ran("running"); }));
    // This item and the owned one take both slots while the only thread is held by "running".
    pool->Post(new LogItem(*log, "dropped"));
    pool->Post(owned);
    pool->Clear();
    {
        std::lock_guard<std::mutex> lock(log->mutex);
        EXPECT_EQ(log->destroyed, std::vector<std::string>{"dropped"});  // the owned one is left alone
    }
    OpenGate(*log);
    // The dropped items' wake-ups must not end the thread, nor their slots stay taken.
    const bool finished = ReturnsInTime([pool, log] {
        // Three posts against two slots: had Clear kept the slots of the dropped items, the posts
        // would block and the helper would time out.
        pool->Post(new LogItem(*log, "after1"));
        pool->Post(new LogItem(*log, "after2"));
        pool->Post(new LogItem(*log, "after3"));
        pool->WaitUntilIdle();
    });
    ASSERT_TRUE(finished);  // on failure the pool and the log are left to the stuck thread
    EXPECT_EQ(log->runs, (std::vector<std::string>{"running", "after1", "after2", "after3"}));
    // The pool goes first, as its thread uses the log, and the log goes last, as the owned item's
    // destructor writes to it.
    delete pool;
    delete owned;
    delete log;
}

TEST(QueuePool, EachWorkerIndexBelongsToOneThread) {
    // Every item waits until all three run at once, so each thread takes exactly one.
    struct Meeting {
        std::mutex mutex;
        std::condition_variable all;
        std::map<int, std::thread::id> seen;
    } meeting;
    // Returns 0 from IsOwned, so the pool deletes each item. The items refer to the meeting, which
    // is declared before the pool and so outlives it.
    class MeetItem : public QueueItem {
    public:
        explicit MeetItem(Meeting& m) : m_(m) {}
        void Run(int worker) override {
            std::unique_lock<std::mutex> lock(m_.mutex);
            m_.seen.emplace(worker, std::this_thread::get_id());
            m_.all.notify_all();
            // The last of the three passes at once because its own entry makes the size 3. If a
            // thread is missing, the others leave after the timeout and the size check fails.
            m_.all.wait_for(lock, 20s, [this] { return m_.seen.size() >= 3; });
        }
        int IsOwned() override { return 0; }

    private:
        Meeting& m_;
    };
    QueuePool pool(0, 3);
    for (int i = 0; i < 3; ++i) pool.Post(new MeetItem(meeting));
    pool.WaitUntilIdle();
    ASSERT_EQ(meeting.seen.size(), 3u);
    EXPECT_EQ(meeting.seen.begin()->first, 0);
    EXPECT_EQ(meeting.seen.rbegin()->first, 2);
    std::set<std::thread::id> threads;
    for (const auto& [worker, thread] : meeting.seen) threads.insert(thread);
    EXPECT_EQ(threads.size(), 3u);
}

TEST(SlotPool, HandsOutTheLowestFreeSlotAndRefusesASecondRelease) {
    SlotPool pool(3);
    EXPECT_EQ(pool.Acquire(), 0);
    EXPECT_EQ(pool.Acquire(), 1);
    EXPECT_EQ(pool.Acquire(), 2);
    EXPECT_TRUE(pool.Release(1));
    // Slot 1 is given back before slot 0, yet 0 must come out first below: the order follows the
    // slot number and not the time of release.
    EXPECT_TRUE(pool.Release(0));
    // A slot that is not taken adds no permit: otherwise an Acquire would pass with no slot free.
    for (int slot : {1, -1, 3}) EXPECT_FALSE(pool.Release(slot)) << slot;
    EXPECT_EQ(pool.Acquire(), 0);
    EXPECT_EQ(pool.Acquire(), 1);
    // All taken again: an Acquire gets the one slot released next.
    int got = -2;
    // The result is the same whether the waiter blocks before the release or arrives after it, so
    // no synchronisation is needed. The join makes reading got safe, and its starting value is no
    // slot number.
    std::thread waiter([&] { got = pool.Acquire(); });
    EXPECT_TRUE(pool.Release(2));
    waiter.join();
    EXPECT_EQ(got, 2);
    EXPECT_THROW(SlotPool(0), std::invalid_argument);
}

}  // namespace
