#include "tracking/framereadahead.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tests/tracking/movingshot.h"

namespace {

// A 100-frame shot at 24 frames a second.
struct ReadAheadTest : movingshot::MovingShotTest {
    void SetUp() override {
        SetUpShot(64, 32, 100, 8.0);
        scene->SuspendUndo();
        scene->SetSourceFrameCount(s, 100);
        scene->ResumeUndo();
        ASSERT_EQ(scene->GetShotLength(s), 100);
    }
    FrameRequestFn Recorder() {
        return [this](int f) { asked.push_back(f); };
    }
    std::vector<int> asked;
};

TEST_F(ReadAheadTest, WindowIsEightTenthsOfTheRangeFromSixFrames) {
    struct Case {
        int first, last, window;
    } cases[] = {{0, 5, 0}, {0, 6, 6}, {10, 4, 6}, {0, 99, 60}, {20, 29, 8}};
    for (const Case& c : cases) {
        asked.clear();
        FrameReadAhead window(*scene, s, c.first, c.last, Recorder());
        EXPECT_EQ(window.Window(), c.window) << c.first << ".." << c.last;
        std::vector<int> expect;
        const int dir = c.last >= c.first ? 1 : -1;
        for (int i = 0; i < c.window; ++i) expect.push_back(c.first + i * dir);
        EXPECT_EQ(asked, expect) << c.first << ".." << c.last;
    }
}

TEST_F(ReadAheadTest, FramesAreAskedForAsTheOldestInUseFinishes) {
    FrameReadAhead window(*scene, s, 0, 9, Recorder());  // window 8: frames 0..7 at once
    asked.clear();
    window.FrameDone(1);  // frame 0 still in use: nothing moves
    EXPECT_TRUE(asked.empty());
    window.FrameDone(0);  // cursor passes 0 and 1: frames 8 and 9
    EXPECT_EQ(asked, (std::vector<int>{8, 9}));
    asked.clear();
    window.FrameDone(2);  // 10 lies past the last frame
    EXPECT_TRUE(asked.empty());
}

TEST_F(ReadAheadTest, SkippedFramesMarkedDoneAreNotAskedFor) {
    FrameReadAhead window(*scene, s, 0, 9, Recorder());
    window.MarkDone(8);
    asked.clear();
    window.FrameDone(0);
    EXPECT_EQ(asked, std::vector<int>{});
    window.FrameDone(1);
    EXPECT_EQ(asked, std::vector<int>{9});
}

TEST_F(ReadAheadTest, BackwardThroughAnInterlacedShotAsksForEvenFramesOnly) {
    scene->SuspendUndo();
    scene->SetI(1, tables::kShots, s, 6);  // interlaced: field factor 2
    scene->ResumeUndo();
    ASSERT_EQ(scene->GetFieldFactor(s), 2);
    FrameReadAhead window(*scene, s, 40, 0, Recorder());  // window 33
    asked.clear();
    for (int f = 40; f > 30; --f) window.FrameDone(f);
    EXPECT_EQ(asked, (std::vector<int>{6, 4, 2, 0}));
}

struct ViewRequests {
    ViewFrameRequests Hooks() {
        ViewFrameRequests r;
        r.first = [this](int f) { first.push_back(f); };
        r.second = [this](int f) { second.push_back(f); };
        r.presence = [this](std::vector<uint8_t>& out) { out = cached; };
        return r;
    }
    std::vector<uint8_t> cached = std::vector<uint8_t>(100, 0);
    std::vector<int> first, second;
};

TEST_F(ReadAheadTest, ViewReadAheadWalksThePlayRangeOnce) {
    ViewPlayState view;
    view.optionFlags = kViewReadAheadOption;
    view.rangeFirst = 10, view.rangeLast = 29, view.frame = 25;
    ViewRequests r;
    r.cached[26] = 1;
    const ViewFrameRequests hooks = r.Hooks();
    ViewReadAhead(*scene, s, view, &hooks);
    // Budget 30 (the frame rate): 25..29, then wrapped to 10..24, frame 26 already there; in
    // loop mode 0 the first 30 steps ask the first stage, and a second lap asks nothing again.
    std::vector<int> expect = {25, 27, 28, 29};
    for (int f = 10; f < 25; ++f) expect.push_back(f);
    EXPECT_EQ(r.first, expect);
    EXPECT_TRUE(r.second.empty());

    // Not enabled, busy, or without the option: nothing.
    for (int i = 0; i < 3; ++i) {
        ViewPlayState off = view;
        if (i == 0) off.enabled = false;
        if (i == 1) off.busy = true;
        if (i == 2) off.optionFlags = 0;
        ViewRequests q;
        const ViewFrameRequests h = q.Hooks();
        ViewReadAhead(*scene, s, off, &h);
        EXPECT_TRUE(q.first.empty() && q.second.empty()) << i;
    }
}

TEST_F(ReadAheadTest, ViewReadAheadSecondStageAndBackwardPlay) {
    ViewPlayState view;
    view.optionFlags = kViewReadAheadOption;
    view.frame = 50, view.rangeFirst = 0, view.rangeLast = 10;  // outside: the whole shot
    view.speed = -1;
    const size_t budget = size_t(std::lrint(scene->GetFrameRate(s)));  // 4 .. 60
    ASSERT_EQ(budget, 30u);
    ViewRequests r;
    const ViewFrameRequests hooks = r.Hooks();
    ViewReadAhead(*scene, s, view, &hooks);
    ASSERT_EQ(r.first.size(), budget);  // loop mode 0: min(50, 30) steps from the first stage
    EXPECT_EQ(r.first.front(), 50);
    EXPECT_EQ(r.first.back(), 21);
    EXPECT_TRUE(r.second.empty());  // the budget is spent

    view.loopMode = 2;  // min(50, 60) first-stage steps, still 30 requests
    ViewRequests q;
    const ViewFrameRequests h = q.Hooks();
    q.cached.assign(100, 1);
    for (int f = 0; f < 100; f += 4) q.cached[size_t(f)] = 0;
    ViewReadAhead(*scene, s, view, &h);
    EXPECT_EQ(q.first.size() + q.second.size(), 25u);  // every missing frame, within the budget
    EXPECT_EQ(q.first.size(), 12u);                    // 50 steps reach 12 missing frames: 48, 44, .., 4
    EXPECT_EQ(q.second.front(), 0);
}

}  // namespace
