// The row-band processor on the test host's threads, in this process: how a range of rows is
// handed out in chunks, when it runs inline, and what happens when the host refuses.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "openfx/support/ofxsLog.h"
#include "openfx/support/ofxsSuites.h"
#include "plugin/rowbands.h"
#include "tools/ofxhost/ofxhost.h"

namespace {

using Band = std::pair<int32_t, int32_t>;
using OfxAdapter::RowBandProcessor;

class RowBandTest : public ::testing::Test {
protected:
    void SetUp() override {
        OFX::detail::setHost(host.RawHost());
        OFX::detail::fetchSuites();
        OFX::Log::setCaptureHook([this](const std::string& line) {
            std::lock_guard lock(mutex);
            log.push_back(line);
        });
    }
    void TearDown() override { OFX::Log::setCaptureHook({}); }

    // Runs the range and returns its bands in row order.
    std::vector<Band> Bands(int32_t first, int32_t count) {
        std::vector<Band> bands;
        RowBandProcessor::Run(first, count, [&](int32_t f, int32_t n) {
            std::lock_guard lock(mutex);
            bands.emplace_back(f, n);
        });
        std::sort(bands.begin(), bands.end());
        return bands;
    }

    ofxhost::Host host;
    std::mutex mutex;
    std::vector<std::string> log;
};

TEST_F(RowBandTest, RowsAreHandedOutInChunksEachOnce) {
    struct Case {
        unsigned cpus;
        int32_t first, count;
        int32_t chunk;          // rows of every chunk but the last
        unsigned threadsAsked;  // 0: no multi-thread call, the rows ran inline as one call
    };
    const Case cases[] = {
        {8, 10, 5, 4, 2},                                            // two chunks: two threads are enough
        {3, 0, 10, 4, 3},      {4, -6, 7, 4, 2}, {2, 0, 100, 6, 2},  // 100 / 16
        {15, 0, 2160, 18, 15},                                       // 2160 / 120
        {15, 3, 1080, 9, 15},  {8, 7, 1, 1, 0},  {8, 0, 4, 4, 0},    // a single chunk
        {1, 0, 100, 100, 0},   {8, 3, 0, 0, 0},  {8, 3, -2, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.cpus << " cpus, rows " << c.first << " + " << c.count);
        host.SetCpuCount(c.cpus);
        host.ClearMultiThreadCalls();
        std::vector<Band> want;
        for (int32_t r = 0; r < c.count; r += c.chunk) want.emplace_back(c.first + r, std::min(c.chunk, c.count - r));
        EXPECT_EQ(Bands(c.first, c.count), want);
        const auto calls = host.MultiThreadCalls();
        if (c.threadsAsked == 0) {
            EXPECT_TRUE(calls.empty());
        } else {
            ASSERT_EQ(calls.size(), 1u);
            EXPECT_EQ(calls[0].requested, c.threadsAsked);
            EXPECT_EQ(calls[0].status, kOfxStatOK);
        }
    }
    EXPECT_TRUE(log.empty());
    EXPECT_TRUE(host.Faults().empty());
}

// A thread held up in its first chunk does not hold up the rest: the other threads take every
// other chunk meanwhile. (With one fixed band a thread this would wait forever.)
TEST_F(RowBandTest, AHeldUpThreadLeavesItsShareToTheOthers) {
    host.SetCpuCount(4);
    const int32_t count = 400, chunk = RowBandProcessor::ChunkRows(count, 4);
    std::condition_variable done;
    int32_t rowsByOthers = 0;
    bool first = true, timedOut = false;
    RowBandProcessor::Run(0, count, [&](int32_t, int32_t n) {
        std::unique_lock lock(mutex);
        if (first) {
            first = false;
            timedOut = !done.wait_for(lock, std::chrono::seconds(20), [&] { return rowsByOthers == count - chunk; });
            return;
        }
        rowsByOthers += n;
        if (rowsByOthers == count - chunk) done.notify_all();
    });
    EXPECT_FALSE(timedOut);
    EXPECT_EQ(rowsByOthers, count - chunk);
}

TEST_F(RowBandTest, AnEmptyBandFunctionRunsNothing) {
    host.SetCpuCount(4);
    RowBandProcessor::Run(0, 10, RowBandProcessor::BandFunction{});
    EXPECT_TRUE(host.MultiThreadCalls().empty());
}

TEST_F(RowBandTest, ARunOnOneOfTheHostsThreadsStaysInline) {
    host.SetCpuCount(4);
    std::vector<Band> inner;
    RowBandProcessor::Run(0, 16, [&](int32_t f, int32_t) {  // four chunks of four rows
        // Each outer chunk runs a nested range; asking the host from its own thread is refused.
        RowBandProcessor::Run(100 * (f + 1), 6, [&](int32_t g, int32_t m) {
            std::lock_guard lock(mutex);
            inner.emplace_back(g, m);
        });
    });
    std::sort(inner.begin(), inner.end());
    EXPECT_EQ(inner, (std::vector<Band>{{100, 6}, {500, 6}, {900, 6}, {1300, 6}}));
    const auto calls = host.MultiThreadCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_FALSE(calls[0].fromSpawnedThread);
    EXPECT_TRUE(host.Faults().empty());
    EXPECT_TRUE(log.empty());
}

TEST_F(RowBandTest, AHostThatRefusesGetsAWarningAndTheRowsRunInline) {
    host.SetCpuCount(8);
    host.SetRefuseMultiThread(true);
    EXPECT_EQ(Bands(5, 20), (std::vector<Band>{{5, 20}}));
    EXPECT_EQ(log, std::vector<std::string>{
                       "WARNING : OfxAdapter: host refused to multi-thread (multiThread: kOfxStatFailed)"});
}

TEST_F(RowBandTest, ABandsExceptionReachesTheCallerAfterEveryBandRanAndIsNoRefusal) {
    host.SetCpuCount(4);
    std::vector<Band> ran;
    auto band = [&](int32_t f, int32_t n) {
        {
            std::lock_guard lock(mutex);
            ran.emplace_back(f, n);
        }
        if (f == 0) throw std::runtime_error("band failed");
    };
    EXPECT_THROW(RowBandProcessor::Run(0, 8, band), std::runtime_error);
    std::sort(ran.begin(), ran.end());
    EXPECT_EQ(ran, (std::vector<Band>{{0, 4}, {4, 4}}));  // once each, nothing rerun inline
    EXPECT_TRUE(log.empty());
}

}  // namespace
