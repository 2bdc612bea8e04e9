/*
 * Checks how the parallel server splits a range into chunks, which thread runs them, how
 * concurrent jobs are ordered, and how the process-wide server starts. Each test hands the server
 * a small task whose Run records, blocks or sums, then compares what it saw with the expected
 * result. The tests share long-lived servers, so counters are compared as differences. The
 * process-wide server is started only inside a child process, which keeps it unstarted for the
 * checks made here.
 */
#include "Base/parallel/parallelserver.h"

#include "platform/threads.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace {

using namespace std::chrono_literals;

struct Chunk {
    int start, count, worker;
    std::thread::id thread;
};

// Run is called from several threads at once, hence the mutex. Ranges sorts its result because the
// order in which chunks arrive isn't fixed.
class RecordingTask : public ParallelTask {
public:
    int Run(int start, int count, int worker) override {
        std::lock_guard<std::mutex> lock(mutex);
        chunks.push_back({start, count, worker, std::this_thread::get_id()});
        return 0;
    }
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
    static std::mutex mutex;
    // Allocated and never freed, so no destructor runs at exit while worker threads are still
    // alive.
    static auto* servers = new std::map<int, ParallelServer*>;
    std::lock_guard<std::mutex> lock(mutex);
    // A first lookup inserts a null pointer, and the reference lets the new server be stored in
    // place.
    ParallelServer*& server = (*servers)[workers];
    if (!server) server = new ParallelServer(workers);
    return *server;
}

std::string ThreadName() {
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
}

TEST(ParallelServer, HandsOutChunksAndWakesOneWorkerPerChunkAtMost) {
    using R = std::vector<std::tuple<int, int>>;
    // With quantum 0 or below, the chunk size is the count over the workers rounded up: 10 items
    // on 4 workers give 3, 3, 3 and 1. In the rows that use workers, the permits equal the number
    // of chunks. A count below the quantum runs inline.
    struct Case {
        int workers, start, count, quantum;
        R chunks;
        int64_t permits;  // 0: runs inline on the calling thread as worker 0
    } const cases[] = {
        {4, 0, 10, 0, {{0, 3}, {3, 3}, {6, 3}, {9, 1}}, 4},
        {8, 0, 3, 0, {{0, 1}, {1, 1}, {2, 1}}, 3},
        {4, 100, 10, 4, {{100, 4}, {104, 4}, {108, 2}}, 3},
        {4, 0, 10, 10, {{0, 10}}, 1},  // a quantum equal to the count still uses the workers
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
        // Servers are reused between cases, so the permit counter may already be above zero and
        // only its increase counts.
        const int64_t before = server.WorkPermitsReleased();
        server.Execute(task, c.start, c.count, c.quantum);
        EXPECT_EQ(server.WorkPermitsReleased() - before, c.permits);
        EXPECT_EQ(task.Ranges(), c.chunks);
        // The chunks are read without the lock, which relies on Execute returning only after every
        // chunk has run.
        for (const Chunk& chunk : task.chunks) {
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
    explicit BarrierTask(int parties) : parties_(parties) {}
    int Run(int, int, int worker) override {
        std::unique_lock<std::mutex> lock(mutex_);
        seen.emplace_back(worker, std::this_thread::get_id(), ThreadName());
        if (int(seen.size()) == parties_) arrived_.notify_all();
        // The wait releases the mutex so the other workers can enter. The time limit turns a
        // server with too few active threads into a failed assertion instead of a hang.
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
        // Kept across the rounds, so an index that moves to another thread in a later job is
        // noticed.
        std::map<int, std::thread::id> owner;
        for (int round = 0; round < 3; ++round) {
            BarrierTask task(workers);
            server.Execute(task, 0, workers, 1);
            ASSERT_FALSE(task.timedOut);
            ASSERT_EQ(int(task.seen.size()), workers);
            std::set<int> indices;
            std::set<std::thread::id> threads;
            for (const auto& [worker, thread, name] : task.seen) {
                indices.insert(worker);
                threads.insert(thread);
                // The name has 15 characters, the longest that Linux keeps for a thread.
                EXPECT_EQ(name, "parallel_server");
                // emplace doesn't replace an existing entry, so the first thread seen for an index
                // stays the reference.
                auto [it, added] = owner.emplace(worker, thread);
                if (!added) {
                    EXPECT_EQ(it->second, thread) << "worker " << worker << " changed thread";
                }
            }
            EXPECT_EQ(int(threads.size()), workers);
            // As many distinct indices as workers, with lowest 0 and highest workers - 1, means
            // that each index in that range occurs.
            ASSERT_EQ(int(indices.size()), workers);
            EXPECT_EQ(*indices.begin(), 0);
            EXPECT_EQ(*indices.rbegin(), workers - 1);
        }
    }
}

// Holds every chunk inside Run until open is set, which keeps a job running for as long as a test
// wants. entered counts chunks, while completed counts items.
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

// Notes, on entry to each chunk, how many items of the gate task were complete. A value below the
// gate's full count would show the two jobs overlapping.
class WatchTask : public ParallelTask {
public:
    explicit WatchTask(GateTask& first) : first_(first) {}
    int Run(int, int, int) override {
        int done;
        {
            // The gate's mutex is released before this task's own is taken, so the two are never
            // held together.
            std::lock_guard<std::mutex> lock(first_.mutex);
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
    // Execute blocks its caller until the job is done, so each job is submitted from its own
    // thread.
    std::thread a([&] { server.Execute(first, 0, 8, 2); });
    {
        std::unique_lock<std::mutex> lock(first.mutex);
        // The second job may be submitted only once the first is known to be running. Otherwise
        // either could get the server first.
        ASSERT_TRUE(first.changed.wait_for(lock, 20s, [&] { return first.entered > 0; }));
    }
    EXPECT_TRUE(server.Busy());
    std::thread b([&] { server.Execute(second, 0, 4, 1); });
    // Gives the second job time to slip in if the server would let it. A slow machine can only
    // make this check less strict, not make it fail wrongly.
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(second.Seen().empty());
    {
        // Setting open under the mutex prevents a waiter from testing it, missing the notification
        // and then sleeping on.
        std::lock_guard<std::mutex> lock(first.mutex);
        first.open = true;
    }
    first.changed.notify_all();
    a.join();
    b.join();
    EXPECT_EQ(first.completed, 8);
    // The second job has four chunks of one item, and each must have seen all 8 items of the first
    // completed.
    EXPECT_EQ(second.Seen(), std::vector<int>(4, 8));
    EXPECT_FALSE(server.Busy());
}

// Sums i * i per worker slot, as the drivers do.
class SumTask : public ParallelTask {
public:
    // One sum per worker needs no lock, since each index writes only its own element. The minimum
    // of one serves an inline run as worker 0.
    explicit SumTask(int workers) : sums(std::max(workers, 1), 0) {}
    int Run(int start, int count, int worker) override {
        // Widened before multiplying: the total for 0..9999 is 333283335000, beyond 32 bits.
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
    // Without workers the quantum of 2 is ignored, and all 5 items arrive in one call.
    ASSERT_EQ(task.chunks.size(), 1u);
    EXPECT_EQ(std::tie(task.chunks[0].start, task.chunks[0].count, task.chunks[0].worker), std::make_tuple(3, 5, 0));

    // This style runs the child as a fresh execution of the test binary, so it doesn't inherit a
    // process forked while server threads are running.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // In the child, Start(0) leaves no workers, a huge request is cut to the processor count, and
    // a later Start(1) changes nothing. The parallel sum must then match a serial one. The exit
    // code carries the verdict back to the parent.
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

}  // namespace
