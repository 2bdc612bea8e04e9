// Jobs started from inside jobs: the nested job runs on the thread that started it, in its
// chunks in item order, and the whole gives the serial result; nothing waits for itself.
#include "base/parallel/parallelserver.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <thread>
#include <tuple>
#include <vector>

#include "tests/support/watchdog.h"

namespace {

constexpr int kItems = 10, kQuantum = 3, kLevels = 3;
constexpr int kLeaves = kItems * kItems * kItems;

int64_t LeafValue(int index) { return int64_t(index) * 7919 + 11; }

ParallelServer& Server(int workers) {
    static std::mutex mutex;
    static auto* servers = new std::map<int, ParallelServer*>;
    std::lock_guard<std::mutex> lock(mutex);
    ParallelServer*& server = (*servers)[workers];
    if (!server) server = new ParallelServer(workers);  // never stopped: kept for the process
    return *server;
}

struct Checks {
    std::mutex mutex;
    int nestedJobs = 0;
    std::vector<std::string> faults;
    void Fault(std::string text) {
        std::lock_guard<std::mutex> lock(mutex);
        faults.push_back(std::move(text));
    }
};

// A job of one level over kItems items; below the last level every item starts the next
// level's job on the same server, from whichever thread runs the item.
class NestedJob : public ParallelTask {
public:
    NestedJob(ParallelServer& server, int level, int base, std::vector<int64_t>& out, Checks& checks)
        : server_(server), level_(level), base_(base), out_(out), checks_(checks) {}
    int Run(int start, int count, int worker) override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            chunks_.push_back({start, count, worker, std::this_thread::get_id()});
        }
        for (int i = start; i < start + count; ++i) {
            const int index = base_ * kItems + i;
            if (level_ == kLevels) {
                out_[size_t(index)] += LeafValue(index);
                continue;
            }
            NestedJob inner(server_, level_ + 1, index, out_, checks_);
            server_.Execute(inner, 0, kItems, kQuantum);
            inner.CheckRanHere(worker);
        }
        return 0;
    }
    // A nested job: the pool's chunks, in order, all on this thread with the starting item's
    // worker index; a server without workers runs every job as one inline call.
    void CheckRanHere(int worker) {
        const std::thread::id here = std::this_thread::get_id();
        const std::vector<Chunk> expected =
            server_.Workers() == 0
                ? std::vector<Chunk>{{0, kItems, 0, here}}
                : std::vector<Chunk>{
                      {0, 3, worker, here}, {3, 3, worker, here}, {6, 3, worker, here}, {9, 1, worker, here}};
        if (chunks_ != expected)
            checks_.Fault("level " + std::to_string(level_) + " job of item " + std::to_string(base_) +
                          " did not run its chunks in order on the starting thread");
        std::lock_guard<std::mutex> lock(checks_.mutex);
        ++checks_.nestedJobs;
    }

private:
    struct Chunk {
        int start, count, worker;
        std::thread::id thread;
        bool operator==(const Chunk&) const = default;
    };
    ParallelServer& server_;
    const int level_, base_;
    std::vector<int64_t>& out_;
    Checks& checks_;
    std::mutex mutex_;
    std::vector<Chunk> chunks_;
};

// Runs its body once per item with the item's worker index; for starting jobs from workers.
template <class F>
class BodyJob : public ParallelTask {
public:
    explicit BodyJob(F f) : f_(f) {}
    int Run(int start, int count, int worker) override {
        for (int i = start; i < start + count; ++i) f_(worker);
        return 0;
    }

private:
    F f_;
};

enum class From { kCaller, kWorker, kOtherServersWorker };

TEST(NestedJobs, ThreeLevelsGiveTheSerialResultWithoutWaitingForThemselves) {
    struct Case {
        int workers;
        From from;
    };
    const Case cases[] = {{0, From::kCaller},
                          {1, From::kCaller},
                          {8, From::kCaller},
                          {0, From::kWorker},
                          {1, From::kWorker},
                          {8, From::kWorker},
                          {1, From::kOtherServersWorker},
                          {8, From::kOtherServersWorker}};
    std::vector<int64_t> serial(kLeaves);
    for (int i = 0; i < kLeaves; ++i) serial[size_t(i)] = LeafValue(i);
    Watchdog watchdog(kWatchdogBound);
    for (const Case& c : cases) {
        ParallelServer& server = Server(c.workers);
        std::vector<int64_t> out(kLeaves, 0);
        Checks checks;
        NestedJob top(server, 1, 0, out, checks);
        auto runTop = [&](int worker) {
            server.Execute(top, 0, kItems, kQuantum);
            // Started inside a job of this server, the top job is nested too.
            if (c.from == From::kWorker) top.CheckRanHere(worker);
        };
        if (c.from == From::kCaller) {
            runTop(0);
        } else if (c.from == From::kWorker) {
            BodyJob job(runTop);
            server.Execute(job, 0, 1, 1);
        } else {
            // A worker of this server starts a job of another server whose item starts the top
            // job here: the other server's worker is inside this server's job as well.
            BodyJob inner([&](int) { server.Execute(top, 0, kItems, kQuantum); });
            BodyJob outer([&](int) { Server(2).Execute(inner, 0, 1, 1); });
            server.Execute(outer, 0, 1, 1);
        }
        const int expectedNested = c.from == From::kWorker ? 1 + kItems + kItems * kItems : kItems + kItems * kItems;
        EXPECT_EQ(out, serial) << c.workers << " workers, case " << int(c.from);
        EXPECT_EQ(checks.faults, std::vector<std::string>{}) << c.workers << " workers, case " << int(c.from);
        EXPECT_EQ(checks.nestedJobs, expectedNested) << c.workers << " workers, case " << int(c.from);
        EXPECT_FALSE(server.Busy());
    }
}

}  // namespace
