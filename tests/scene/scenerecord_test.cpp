// The table reset with the scene record's base values, the blip table, and the tracker made
// from a chain of linked blips.
#include <gtest/gtest.h>

#include <string>

#include "scene/quascene.h"
#include "scene/shotseams.h"
#include "scene/tables.h"
#include "tests/support/trackerscene.h"

namespace {

using trackerscene::TrackerSceneTest;

// Checks a scene from the TrackerSceneTest fixture in three stages: what a reset puts back, how
// blip lists grow and empty, and how a run of linked blips turns into one tracker. The chain test
// first sets the shot's blip size, frame range and skipped frame, then appends the blips, and
// builds the tracker last. While it runs, ThousandWide answers the image size query through the
// global shot seam, and that width decides the tracker's box.
TEST_F(TrackerSceneTest, ResetTablesLeavesOnlyTheSceneRecord) {
    scene.ResetTables();
    ASSERT_EQ(scene.Count(), 17);
    // The loop starts at 1 because table 0 is the scene record, which still has its values after
    // the reset.
    for (int t = 1; t < tables::kCount; ++t) EXPECT_EQ(scene.Count(t), 0) << t;
    const int64_t id = scene.GetL(tables::kSceneRecord, 71);
    EXPECT_NE(id, 0);
    StrBuf info, made, saved;
    scene.GetString(info, tables::kSceneRecord, 35);
    scene.GetString(made, tables::kSceneRecord, 36);
    scene.GetString(saved, tables::kSceneRecord, 37);
    EXPECT_STREQ(info.CStr(), "[[QUARVELIN_SCENE_INFO]]: ");
    EXPECT_STREQ(made.CStr(), saved.CStr());
    EXPECT_NE(std::string(made.CStr()).find("GMT)"), std::string::npos);
    EXPECT_EQ(scene.GetI(tables::kSceneRecord, 0), 1);
    EXPECT_EQ(scene.GetI(tables::kSceneRecord, 75), 9);
    EXPECT_EQ(scene.GetD(tables::kSceneRecord, 33), 0.3);
    scene.ResetTables();
    // A second reset must hand out a larger id, so two resets in a row can be told apart.
    EXPECT_GT(scene.GetL(tables::kSceneRecord, 71), id);
}

TEST_F(TrackerSceneTest, BlipListsGrowOnDemandAndClear) {
    const int s = 0;
    EXPECT_EQ(scene.GetBlipCount(s, 7), 0);
    BlipRec b;
    EXPECT_FALSE(scene.GetBlip(s, 7, 0, b));
    b.kind = 1;
    b.x = 0.25f;
    // AppendBlip returns the index of the new element, so the same blip appended twice gives 0 and
    // then 1.
    EXPECT_EQ(scene.AppendBlip(s, 7, b), 0);
    EXPECT_EQ(scene.AppendBlip(s, 7, b), 1);
    EXPECT_TRUE(scene.HasBlipFrame(s, 7));
    EXPECT_FALSE(scene.HasBlipFrame(s, 6));
    BlipRec out;
    EXPECT_TRUE(scene.GetBlip(s, 7, 1, out));
    EXPECT_EQ(out.x, 0.25f);
    EXPECT_FALSE(scene.GetBlip(s, 7, 5, out));  // the default element: no blip
    EXPECT_EQ(out.trackerId, -1);
    scene.ClearBlips(s, -1);
    EXPECT_EQ(scene.GetBlipCount(s, 7), 0);
    EXPECT_FALSE(scene.HasBlips(s));
}

// A shot 1000 pixels wide: a chain tracker's box is its blip size over that width.
struct ThousandWide : ShotSeams {
    // Registers itself for its own lifetime; without the matching reset in the destructor, later
    // tests would call through a pointer to a dead object.
    ThousandWide() { SetShotSeams(this); }
    ~ThousandWide() override { SetShotSeams(nullptr); }
    void ImageSize(QuaScene&, int, int& w, int& h) override {
        w = 1000;
        h = 500;
    }
};

TEST_F(TrackerSceneTest, ChainOfBlipsBecomesALockedTracker) {
    ThousandWide seams;
    const int s = 0;
    scene.SetI(12, tables::kShots, s, 11, 1);  // blip size 12 pixels
    scene.SetEndFrame(s, 29);
    scene.SetSourceFrameCount(s, 30);
    scene.SetFrameSkipped(s, 15, 1);
    // One blip per frame, each linked to the blips of the frames around it (over the gap).
    const int frames[] = {10, 11, 12, 13, 14, 16, 17, 18, 19, 20};
    for (int i = 0; i < 10; ++i) {
        BlipRec filler;
        filler.kind = 0;
        scene.AppendBlip(s, frames[i], filler);  // index 0: another blip
        BlipRec b;
        b.kind = 1;  // a white spot
        b.x = 0.01f * frames[i];
        b.y = -0.5f;
        b.merit = 65535;
        // The links are indexes into the neighbouring frame's list, not frame numbers: 1 names the
        // blip behind the filler, and -1 ends the chain.
        b.prev = i > 0 ? 1 : -1;
        b.next = i < 9 ? 1 : -1;
        scene.AppendBlip(s, frames[i], b);
    }
    int t = -1;
    // The chain is entered at frame 17, in its middle, yet the keys start at frame 10, so links
    // are followed both ways.
    scene.MakeTrackerFromChain(t, cam, 17, 1);
    ASSERT_EQ(scene.GetKeyCount(t), 10);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(scene.GetKeyFrame(t, i), frames[i]);
    // Skipped frame 15 gets no key and reads 1, while keyed frame 12 reads 15.
    EXPECT_EQ(scene.GetStatusAtFrame(t, 15), 1);
    EXPECT_EQ(scene.GetStatusAtFrame(t, 12), 15);
    EXPECT_TRUE(scene.IsEnabledAtFrame(t, 10));
    EXPECT_TRUE(scene.IsEnabledAtFrame(t, 20));
    EXPECT_FALSE(scene.IsEnabledAtFrame(t, 9));
    EXPECT_FALSE(scene.IsEnabledAtFrame(t, 21));
    EXPECT_EQ(scene.IsLocked(t), 1);
    EXPECT_EQ(scene.GetType(t), TrackerType::WhiteSpot);
    double box[2];
    scene.GetSizeAtFrame(box, t, 12);
    EXPECT_DOUBLE_EQ(box[0], 2.0 * 12 / 1000);
    int start = -1;
    EXPECT_EQ(scene.GetChainLink(t, &start), 1);
    EXPECT_EQ(start, 10);
    for (int f : frames) {
        BlipRec b;
        scene.GetBlip(s, f, 1, b);
        // Blips store the tracker's uid rather than its row number t.
        EXPECT_EQ(b.trackerId, scene.Trackers().GetUid(t));
    }
}

TEST(ShotChannels, ToTrackerChannels) {
    const int expected[][2] = {{0, 0}, {1, 4}, {2, 1}, {3, 2}, {4, 3}, {5, 5}, {6, 0}, {-1, 0}};
    for (const auto& e : expected) EXPECT_EQ(ShotChannelToTrackerChannel(e[0]), e[1]) << e[0];
}

}  // namespace
