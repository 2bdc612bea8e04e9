// The row-band processor on the test host's threads, in this process: how a range of rows is
// cut into bands, when it runs inline, and what happens when the host refuses.

#include <gtest/gtest.h>

#include <algorithm>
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

TEST_F(RowBandTest, RowsAreSplitIntoOneBandPerHostThread) {
    struct Case {
        unsigned cpus;
        int32_t first, count;
        std::vector<Band> bands;
        unsigned threadsAsked;  // 0: no multi-thread call, the rows ran inline
    };
    const Case cases[] = {
        {8, 10, 5, {{10, 1}, {11, 1}, {12, 1}, {13, 1}, {14, 1}}, 5},
        {3, 0, 10, {{0, 3}, {3, 3}, {6, 4}}, 3},
        {4, -6, 7, {{-6, 1}, {-5, 2}, {-3, 2}, {-1, 2}}, 4},
        {8, 7, 1, {{7, 1}}, 0},
        {1, 0, 100, {{0, 100}}, 0},
        {8, 3, 0, {}, 0},
        {8, 3, -2, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.cpus << " cpus, rows " << c.first << " + " << c.count);
        host.SetCpuCount(c.cpus);
        host.ClearMultiThreadCalls();
        EXPECT_EQ(Bands(c.first, c.count), c.bands);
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

TEST_F(RowBandTest, AnEmptyBandFunctionRunsNothing) {
    host.SetCpuCount(4);
    RowBandProcessor::Run(0, 10, RowBandProcessor::BandFunction{});
    EXPECT_TRUE(host.MultiThreadCalls().empty());
}

TEST_F(RowBandTest, ARunOnOneOfTheHostsThreadsStaysInline) {
    host.SetCpuCount(4);
    std::vector<Band> inner;
    RowBandProcessor::Run(0, 4, [&](int32_t f, int32_t) {
        // Each outer band runs a nested range; asking the host from its own thread is refused.
        RowBandProcessor::Run(100 * (f + 1), 6, [&](int32_t g, int32_t m) {
            std::lock_guard lock(mutex);
            inner.emplace_back(g, m);
        });
    });
    std::sort(inner.begin(), inner.end());
    EXPECT_EQ(inner, (std::vector<Band>{{100, 6}, {200, 6}, {300, 6}, {400, 6}}));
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
    EXPECT_EQ(log, std::vector<std::string>{"WARNING : OfxAdapter: host refused to multi-thread (multiThread: kOfxStatFailed)"});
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
    EXPECT_EQ(ran, (std::vector<Band>{{0, 2}, {2, 2}, {4, 2}, {6, 2}}));  // once each, nothing rerun inline
    EXPECT_TRUE(log.empty());
}

}  // namespace
