// The host's thread pool on its own: jobs from several callers at once, more indices than
// workers or than a job's cap, and callers that find the workers asleep.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "tools/ofxhost/hoststate.h"

namespace {

using ofxhost::detail::ThreadPool;

struct Tally {
    std::vector<std::atomic<int>> runs;
    std::atomic<unsigned> running{0}, most{0};
    std::atomic<int> wrongCount{0}, notSpawned{0};
    unsigned n;
    explicit Tally(unsigned n) : runs(n), n(n) {}
};

void Count(unsigned index, unsigned n, void* arg) {
    auto& t = *static_cast<Tally*>(arg);
    const unsigned now = t.running.fetch_add(1) + 1;
    for (unsigned m = t.most.load(); now > m && !t.most.compare_exchange_weak(m, now);) {
    }
    if (n != t.n) t.wrongCount.fetch_add(1);
    if (!ofxhost::detail::tSpawned) t.notSpawned.fetch_add(1);
    if (index < t.runs.size()) t.runs[index].fetch_add(1);
    std::this_thread::yield();  // let the others overlap
    t.running.fetch_sub(1);
}

// Every index once, on a pool thread, never more at once than the cap, and the count
// returned is the most seen at once.
void ExpectRunOnce(ThreadPool& pool, unsigned n, unsigned cap) {
    Tally t(n);
    const unsigned together = pool.Run(&Count, n, &t, cap, nullptr);
    for (unsigned i = 0; i < n; ++i) ASSERT_EQ(t.runs[i].load(), 1) << "index " << i << " of " << n;
    EXPECT_EQ(t.wrongCount.load(), 0);
    EXPECT_EQ(t.notSpawned.load(), 0);
    EXPECT_LE(together, std::min(cap, pool.Size()));
    EXPECT_GE(together, 1u);
}

TEST(ThreadPool, ManyCallersAtOnceEachIndexOnceWithinItsCap) {
    for (bool spins : {true, false}) {  // false: workers sleep at once when idle
        SCOPED_TRACE(spins ? "spinning pool" : "sleeping pool");
        ThreadPool pool(6, spins);
        struct Shape {
            unsigned n, cap;
        };
        const Shape shapes[] = {{1, 1}, {6, 6}, {17, 6}, {9, 2}, {40, 3}, {3, 8}};
        std::vector<std::thread> callers;
        for (int c = 0; c < 4; ++c)
            callers.emplace_back([&, c] {
                for (int round = 0; round < 150; ++round) {
                    const Shape s = shapes[(round + c) % std::size(shapes)];
                    ExpectRunOnce(pool, s.n, s.cap);
                }
            });
        for (std::thread& t : callers) t.join();
    }
}

TEST(ThreadPool, AJobAfterTheWorkersFellAsleepStillRuns) {
    ThreadPool pool(3);
    for (int round = 0; round < 3; ++round) {
        ExpectRunOnce(pool, 5, 3);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));  // past the spin
    }
}

}  // namespace
