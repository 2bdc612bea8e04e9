// Tracker entries read through a pass-through phase: weights with fades around gaps, negative
// weights, lock targets on disabled objects, and the rolling-shutter correction by hand.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <vector>

#include "phases/passthruphase.h"
#include "solver/cranker.h"
#include "tests/support/objectscene.h"

namespace {

// The status given to each tracked frame. A frame never passed to SetTrackAtFrame gets no sample,
// and the tests use such frames as gaps.
constexpr int kValid = 4;

// Fixture that holds what the TrackerEntry constructor needs: a phase reading the scene, a Cranker
// for its problem and options, and a block tied to one camera and its lens. Tests adjust the block
// or the scene first and construct the entry last, since the entry's samples are checked straight
// after construction.
struct TrackerEntryTest : objectscene::ObjectSceneTest {
    PassThruPhase phase{&scene};
    std::atomic<int32_t> stop{0};
    std::unique_ptr<Cranker> c;
    std::unique_ptr<CrankLens> lens;
    CrankObj block;
    int cam = -1;

    void SetUp() override {
        ObjectSceneTest::SetUp();
        c = std::make_unique<Cranker>(&phase, &stop);
        cam = NewCamera();
        const int shot = scene.GetShot(cam);
        // Ten source frames with an inclusive end of 9 give frames 0 to 9, which is why the
        // expected weight lists below have ten values. This is set before the lens is built,
        // because the block takes its frame count from the lens.
        scene.SetSourceFrameCount(shot, 10);
        scene.SetEndFrame(shot, 9);
        lens = std::make_unique<CrankLens>(phase, c->report, cam);
        block.object = cam;
        block.lens = lens.get();
        block.nframe = lens->nframe;
        block.weight = 1.0;
    }
    void TearDown() override {
        // The lens was built with the cranker's report, so it goes first, and both go before the
        // base fixture takes down the scene.
        lens.reset();
        c.reset();
        ObjectSceneTest::TearDown();
    }
    // A tracker on the camera tracked at the frames, with a constant weight.
    int Tracker(const std::vector<int>& frames, double weight = 1.0) {
        int t = -1;
        scene.SuspendUndo();
        scene.Create(t, cam);
        scene.SetEnabledFrom(t, 0, 1);
        scene.SetWeightKey(t, 0, weight);
        for (int f : frames) {
            // The position is a function of the frame number, so a sample read from the wrong
            // frame shows up as a wrong coordinate.
            const double p[2] = {0.01 * f, -0.02 * f};
            scene.SetTrackAtFrame(t, f, kValid, p, 1.0, 1);
        }
        scene.ResumeUndo();
        return t;
    }
    std::vector<double> Weights(const TrackerEntry& e) {
        std::vector<double> w;
        for (const TrackerSample& s : e.observations) w.push_back(s.weight);
        return w;
    }
};

void ExpectWeights(const std::vector<double>& got, const std::vector<double>& want, const char* what) {
    // A fatal check, so a short list ends this helper before the loop can index past it; the
    // calling test still goes on.
    ASSERT_EQ(got.size(), want.size()) << what;
    for (size_t j = 0; j < got.size(); ++j) EXPECT_NEAR(got[j], want[j], 1e-6) << what << " frame " << j;
}

// The expected weight is the object weight times min(1, d / (transit + 1)), where d is the
// distance in frames to the nearest untracked frame. With transit 2 and a gap at 5, frame 4 gets
// 1/3, frame 3 gets 2/3 and frame 2 gets 1. The ends of the shot are not gaps, so frames 0 and 9
// keep full weight when tracked. In the last case transit 1 and object weight 0.5 give 0.5 * 1/2 =
// 0.25 beside the gaps.
TEST_F(TrackerEntryTest, FadesAroundGaps) {
    const double a = 1.0 / 3.0, b = 2.0 / 3.0;
    const struct {
        const char* what;
        int transit;
        double objectWeight;
        std::vector<int> frames;
        std::vector<double> weights;
        int live, first, last;
    } cases[] = {
        {"every frame, transit 2", 2, 1.0, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, 10, 0, 9},
        {"one gap at 5", 2, 1.0, {0, 1, 2, 3, 4, 6, 7, 8, 9}, {1, 1, 1, b, a, 0, a, b, 1, 1}, 9, 0, 9},
        {"one-frame island", 2, 1.0, {0, 1, 2, 3, 5, 7, 8, 9}, {1, 1, b, a, 0, a, 0, a, b, 1}, 8, 0, 9},
        {"transit 0", 0, 1.0, {0, 1, 2, 3, 5, 7, 8, 9}, {1, 1, 1, 1, 0, 1, 0, 1, 1, 1}, 8, 0, 9},
        {"object weight 0.5", 1, 0.5, {2, 3, 4, 5}, {0, 0, 0.25, 0.5, 0.5, 0.25, 0, 0, 0, 0}, 4, 2, 5},
    };
    for (const auto& k : cases) {
        block.transit = k.transit;
        block.weight = k.objectWeight;
        // Each case adds another tracker to the same camera, so the entry must pick up the samples
        // of its own tracker only.
        const int t = Tracker(k.frames);
        TrackerEntry e(phase, block, t, block.nframe, c->problem, c->options);
        ExpectWeights(Weights(e), k.weights, k.what);
        EXPECT_EQ(e.live_cnt, k.live) << k.what;
        EXPECT_EQ(e.fFirst, k.first) << k.what;
        EXPECT_EQ(e.fLast, k.last) << k.what;
        EXPECT_FLOAT_EQ(e.observations[k.frames[0]].x, float(0.01 * k.frames[0])) << k.what;
    }
}

// The frames are tracked, but a weight of -2 leaves none of them live, and with no live frame both
// ends of the range are -1.
TEST_F(TrackerEntryTest, NegativeWeightCountsAsZero) {
    const int t = Tracker({0, 1, 2}, -2.0);
    TrackerEntry e(phase, block, t, block.nframe, c->problem, c->options);
    EXPECT_EQ(e.live_cnt, 0);
    EXPECT_EQ(e.fFirst, -1);
    EXPECT_EQ(e.fLast, -1);
}

TEST_F(TrackerEntryTest, EntersTheTrackerIndex) {
    const int t = Tracker({0});
    // The index needs a slot at t before the entry is built, because construction stores the
    // entry's own address there.
    c->problem.trackerIndex.assign(t + 1, nullptr);
    TrackerEntry e(phase, block, t, block.nframe, c->problem, c->options);
    EXPECT_EQ(c->problem.trackerIndex[t], &e);
    EXPECT_EQ(e.block, &block);
    EXPECT_EQ(e.tracker, t);
    EXPECT_EQ(e.pCol, -1);
    EXPECT_EQ(e.sampleFrame, -1);
}

TEST_F(TrackerEntryTest, DeskewByHand) {
    TrackerEntry e;
    e.observations = {{0.1f, -0.2f, 1.0f}, {0.2f, -0.1f, 1.0f}, {0.3f, 0.1f, 1.0f}, {0.9f, 0.9f, 0.0f}};
    const std::vector<TrackerSample> raw = e.observations;
    e.Deskew(0.0);
    for (size_t j = 0; j < raw.size(); ++j) {
        EXPECT_EQ(e.observations[j].x, raw[j].x);
        EXPECT_EQ(e.observations[j].y, raw[j].y);
    }
    // The expected shift is the motion times -0.25 * y, divided by 1 + 0.25 * dy, where 0.25 is
    // half the argument. Frame 0 has y = -0.2 and dy = 0.1, which gives 0.05 and 1.025. Motions
    // are differences of the uncorrected positions, so frame 1 must not see frame 0 already
    // shifted.
    e.Deskew(0.5);
    // Frame 0: forward motion (0.1, 0.1); frame 1 backward (0.1, 0.1); frame 2 backward
    // (0.1, 0.2), its next frame has no weight; frame 3 is left alone.
    const double want[4][2] = {{0.1 + 0.1 / 1.025 * 0.05, -0.2 + 0.1 / 1.025 * 0.05},
                               {0.2 + 0.1 / 1.025 * 0.025, -0.1 + 0.1 / 1.025 * 0.025},
                               {0.3 - 0.1 / 1.05 * 0.025, 0.1 - 0.2 / 1.05 * 0.025},
                               {0.9, 0.9}};
    for (int j = 0; j < 4; ++j) {
        EXPECT_NEAR(e.observations[j].x, want[j][0], 1e-6) << j;
        EXPECT_NEAR(e.observations[j].y, want[j][1], 1e-6) << j;
    }
}

TEST(TrackerEntryFiller, CopiesTheStartOfItsSourceWithoutLinksOrConstraints) {
    TrackerEntry linked;
    TrackerEntry src;
    src.tracker = 7;
    src.name = "Tracker7";
    src.golden = 1;
    src.valid = 1;
    src.isFar = 1;
    src.pos.data[0] = 1.5;
    src.cons.data[2] = -2.0;
    src.observations = {{0.1f, 0.2f, 1.0f}, {0.3f, 0.4f, 0.0f}, {0.5f, 0.6f, 0.5f}, {0.7f, 0.8f, 1.0f}};
    src.link = &linked;
    src.link_o = 3;
    src.consMask = 7;
    src.pegMask = 7;
    src.isSeed = 1;
    src.polar = 2;
    src.pCol = 12;
    src.err = 4.0;
    TrackerEntry f;
    // The last frame is inclusive: frames 0 to 2 are copied, and frame 3 keeps its slot but is
    // zeroed. Frame 1 has weight 0 in the source, so only frames 0 and 2 count as live.
    f.MakeFiller(src, 2);
    EXPECT_EQ(f.name, "Tracker7Filler");
    EXPECT_EQ(f.tracker, 7);
    EXPECT_EQ(f.isFiller, 1);
    EXPECT_EQ(f.golden, 1);
    EXPECT_EQ(f.valid, 1);
    EXPECT_EQ(f.isFar, 1);
    EXPECT_EQ(f.pos.data[0], 1.5);
    EXPECT_EQ(f.cons.data[2], -2.0);
    ASSERT_EQ(f.observations.size(), 4u);
    EXPECT_EQ(f.observations[2].x, 0.5f);
    EXPECT_EQ(f.observations[3].weight, 0.0f);
    EXPECT_EQ(f.observations[3].x, 0.0f);
    EXPECT_EQ(f.live_cnt, 2);
    EXPECT_EQ(f.sampleFrame, 0);
    EXPECT_EQ(f.fFirst, 0);
    EXPECT_EQ(f.fLast, 2);
    EXPECT_EQ(f.link, nullptr);
    EXPECT_EQ(f.link_o, -1);
    // None of these is expected to be negative, so one zero sum stands for four zero fields.
    EXPECT_EQ(f.consMask + f.pegMask + f.isSeed + f.polar, 0);
    EXPECT_EQ(f.pCol, -1);
    EXPECT_EQ(f.err, 0.0);

    // A last frame past the source's end copies what there is.
    TrackerEntry g;
    g.MakeFiller(src, 9);
    // Frames 0, 2 and 3 are live now, and the range ends at the source's last frame, 3, instead of
    // the 9 asked for.
    EXPECT_EQ(g.live_cnt, 3);
    EXPECT_EQ(g.observations.size(), 4u);
    EXPECT_EQ(g.fLast, 3);
}

}  // namespace
