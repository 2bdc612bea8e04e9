#include "tracking/coarsesearch.h"

#include <gtest/gtest.h>

#include "tests/shot/frameviewfixture.h"
#include "tracking/patterncache.h"

namespace {

using frameviewfixture::FrameViewTest;

struct CoarseSearchTest : FrameViewTest {
    void SetUp() override {
        FrameViewTest::SetUp();
        scene->trackerServices = &services;
        scene->SuspendUndo();
        scene->Trackers().Create(t, 0);
        scene->ResumeUndo();
        scene->ResetCache();
        Serve(frameviewfixture::Colour8(64, 48));
    }
    void TearDown() override {
        FrameViewTest::TearDown();  // the scene frees its records through the services
    }
    // Pixel centre (px, py) of the 64 x 48 frame, normalised.
    static Vec2 At(double px, double py) { return Vec2{(px + 0.5) * 2 / 64 - 1, (py + 0.5) * 2 / 48 - 1}; }
    TrackSearchRequest Request(int slot, int channel) const {
        TrackSearchRequest r;
        r.tracker = t;
        r.shot = s;
        r.width = 64;
        r.height = 48;
        r.frame = 3;
        r.refFrame = 2;
        r.refPos = At(12, 20);
        r.predicted = At(14, 21);  // every frame is the same image: the feature stays put
        // (where the colour ramps do not wrap, so the sums are symmetric about the match)
        r.size = Vec2{7.0 / 64, 7.0 / 48};
        r.searchSize = Vec2{10.0 / 64, 10.0 / 48};
        r.slot = slot;
        r.channel = channel;
        return r;
    }

    PatternCacheServices services;
    int t = -1;
};

TEST_F(CoarseSearchTest, FindsTheFeatureAndKeepsOnePatternPerSlot) {
    TrackerPatternCacheRec* rec = PatternCacheOf(*scene, t);
    ASSERT_NE(rec, nullptr);
    Vec2 pos;
    double fom = -1;
    ASSERT_EQ(CoarseSearchRgb(*scene, Request(0, 0), pos, fom), 1);
    EXPECT_DOUBLE_EQ(pos.x, At(12, 20).x);
    EXPECT_DOUBLE_EQ(pos.y, At(12, 20).y);
    EXPECT_EQ(fom, 0.0);
    ASSERT_NE(rec->coarse[0], nullptr);
    EXPECT_EQ(rec->coarseFrame[0], 2);
    EXPECT_EQ(rec->coarseChannel[0], 0);
    EXPECT_EQ(rec->coarse[1], nullptr);

    // A mark in the cached pattern survives as long as the slot's pattern is reused.
    auto mark = [&](int slot) { rec->coarse[slot]->pixels[0] ^= 0x55; };
    auto marked = [&](int slot) {
        CoarseSearchRgb(*scene, Request(slot, rec->coarseChannel[slot]), pos, fom);
        return fom != 0.0;
    };
    mark(0);
    EXPECT_TRUE(marked(0));  // reused: still marked

    // Slot 1 fetches its own pattern; slot 0's stays as it was.
    ASSERT_EQ(CoarseSearchRgb(*scene, Request(1, 0), pos, fom), 1);
    EXPECT_EQ(fom, 0.0);
    ASSERT_NE(rec->coarse[1], nullptr);
    EXPECT_NE(rec->coarse[1], rec->coarse[0]);
    EXPECT_TRUE(marked(0));

    // Another channel, reference frame or rectangle fetches slot 0 again.
    ASSERT_EQ(CoarseSearchRgb(*scene, Request(0, 4), pos, fom), 1);
    EXPECT_EQ(fom, 0.0);
    EXPECT_EQ(rec->coarseChannel[0], 4);
    mark(0);
    TrackSearchRequest other = Request(0, 4);
    other.refFrame = 5;
    ASSERT_EQ(CoarseSearchRgb(*scene, other, pos, fom), 1);
    EXPECT_EQ(fom, 0.0);
    EXPECT_EQ(rec->coarseFrame[0], 5);
    mark(0);
    other.refPos = At(13, 20);
    other.predicted = At(13, 20);
    ASSERT_EQ(CoarseSearchRgb(*scene, other, pos, fom), 1);
    EXPECT_EQ(fom, 0.0);
    EXPECT_DOUBLE_EQ(pos.x, At(13, 20).x);
}

TEST_F(CoarseSearchTest, RequestsThatCannotBeSearchedFindNothing) {
    struct Case {
        const char* what;
        void (*edit)(TrackSearchRequest&);
    };
    const Case cases[] = {
        {"pattern leaves the frame", [](TrackSearchRequest& r) { r.refPos = At(2, 20); }},
        {"window smaller than the pattern", [](TrackSearchRequest& r) { r.predicted = At(63, 20); }},
        {"NaN size", [](TrackSearchRequest& r) { r.size.x = std::nan(""); }},
        {"huge search", [](TrackSearchRequest& r) { r.searchSize.y = 1e300; }},
        {"negative size", [](TrackSearchRequest& r) { r.size.y = -0.5; }},
        {"no such shot", [](TrackSearchRequest& r) { r.shot = 7; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TrackSearchRequest r = Request(2, 0);
        c.edit(r);
        Vec2 pos{5, 5};
        double fom = 5;
        EXPECT_EQ(CoarseSearchRgb(*scene, r, pos, fom), 0);
        EXPECT_EQ(pos.x, 5.0);
        EXPECT_EQ(fom, 5.0);
    }
}

}  // namespace
