// Seed-frame choice: the divisions of the both-automatic search, the affine perspective measure
// and its refusals, given ends kept as they stand, and the fixed-window fallback with its lines.
#include "solver/seedframes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "phases/passthruphase.h"
#include "scene/tables.h"
#include "settings/config.h"
#include "tests/solver/solvecontext.h"
#include "tests/support/objectscene.h"
#include "tests/support/synthscene.h"

namespace {

// Column numbers handed to scene.SetI as its last argument on the objects table. SeedOptions
// writes 1 or 0 there to say whether the start and the end are left to the search.
constexpr int kStartAuto = 20;
constexpr int kEndAuto = 21;

// The rows sit on both sides of each change: 11 and 12 frames, then 999 and 1000. Up to 12 frames
// every frame is its own division, so the stride is 1. The stride is an integer quotient that
// drops the remainder: 100 / 12 gives 8 and 1000 / 24 gives 41, so the divisions need not reach
// the last frame.
TEST(SeedFrames, DivisionsAndStrideByShotLength) {
    struct Row {
        int frames, divisions, stride;
    };
    const Row rows[] = {{2, 2, 1},     {11, 11, 1},    {12, 12, 1},    {100, 12, 8},
                        {999, 12, 83}, {1000, 24, 41}, {5000, 24, 208}};
    for (const Row& r : rows) {
        EXPECT_EQ(SeedDivisions(r.frames), r.divisions) << r.frames;
        EXPECT_EQ(r.frames / SeedDivisions(r.frames), r.stride) << r.frames;
    }
}

// Negative results are refusal codes and tell the reasons apart: -1 with no trackers, -4 with too
// few in common, -5 for a degenerate fit. A real measure is zero or more, so a caller has to test
// the sign before it compares with a threshold.
TEST(SeedFrames, PerspectiveMeasureRefusalsAndAffineMotion) {
    using namespace solvetest;
    Context ctx;
    CrankLens& lens = AddLens(*ctx, 2);
    CrankObj& o = AddObject(*ctx, lens);
    SeedScratch s;
    // Starts at a value no count can have, so the check for 0 below proves that the count is
    // written even when the measure is refused.
    int count = -7;
    EXPECT_EQ(PerspectiveMeasure(ctx->problem, 0, 0, 1, s, count), -1.0);
    EXPECT_EQ(count, 0);
    // Three in common: too few for the six affine terms.
    const double pts[][2] = {{-0.5, -0.2}, {0.4, 0.1}, {0.1, 0.3}, {-0.2, 0.25}, {0.3, -0.3}, {0.6, 0.2}};
    // Each point gives two equations, so three points fit the six affine terms exactly and leave
    // no residual to measure. The refusal still reports the 3 trackers it found.
    for (int i = 0; i < 3; ++i) {
        TrackerEntry& t = AddTracker(o, 0, 1);
        t.observations[0] = {float(pts[i][0]), float(pts[i][1]), 1.0f};
        t.observations[1] = {float(pts[i][0] + 0.1), float(pts[i][1]), 1.0f};
    }
    EXPECT_EQ(PerspectiveMeasure(ctx->problem, 0, 0, 1, s, count), -4.0);
    EXPECT_EQ(count, 3);
    // Six on one line: the fit is degenerate.
    Context line;
    CrankObj& ol = AddObject(*line, AddLens(*line, 2));
    // The points run from x = -0.5 to 0.5 with y at half of x. The count of six is enough, but
    // points on one line leave the affine terms undetermined, which is why the code is -5 and not
    // -4.
    for (int i = 0; i < 6; ++i) {
        TrackerEntry& t = AddTracker(ol, 0, 1);
        const float x = -0.5f + 0.2f * i;
        t.observations[0] = {x, 0.5f * x, 1.0f};
        t.observations[1] = {x + 0.05f, 0.5f * x, 1.0f};
    }
    EXPECT_EQ(PerspectiveMeasure(line->problem, 0, 0, 1, s, count), -5.0);
    // Six spread points under a pure shift: an affine motion has no perspective.
    Context aff;
    CrankObj& oa = AddObject(*aff, AddLens(*aff, 2));
    for (const auto& p : pts) {
        TrackerEntry& t = AddTracker(oa, 0, 1);
        t.observations[0] = {float(p[0]), float(p[1]), 1.0f};
        // The same offset on each point is a motion that the affine fit absorbs whole, so what is
        // left is rounding of the single-precision positions. That is why the result is compared
        // with a tolerance and not with exactly 0.
        t.observations[1] = {t.observations[0].x + 0.25f, t.observations[0].y - 0.125f, 1.0f};
    }
    EXPECT_NEAR(PerspectiveMeasure(aff->problem, 0, 0, 1, s, count), 0.0, 1e-7);
    EXPECT_EQ(count, 6);
}

TEST(SeedFrames, ATrackerGapInsideTheSpanStillEndsTheScanWhereTheSpanEnds) {
    // A tripod scan from frame 0 over ten frames: the start's six trackers run to frame 5 with
    // a gap at frame 2, where nothing is in common; other trackers fill frames 6 to 9. The gap
    // finds the span, so the scan stops after frame 5, the last pair measured keeping six.
    using namespace solvetest;
    Context ctx;
    CrankObj& o = AddObject(*ctx, AddLens(*ctx, 10), ObjKind::Camera, true);
    const double pts[][2] = {{-0.5, -0.2}, {0.4, 0.1}, {0.1, 0.3}, {-0.2, 0.25}, {0.3, -0.3}, {0.6, 0.2}};
    for (const auto& p : pts) {
        TrackerEntry& t = AddTracker(o, 0, 5);
        for (int f = 0; f <= 5; ++f) {
            // The scale depends on the point's own x, which puts a squared term into the motion
            // that no affine map can follow. At frame 5 the point at x = -0.5 has k = 0.95 and
            // moves to -0.475 + 0.05 = -0.425.
            const double k = 1.0 + 0.02 * f * p[0];
            t.observations[f] = {float(p[0] * k + 0.01 * f), float(p[1] * k), 1.0f};
        }
        // Zero weight makes the observation count as unseen. At frame 2 the start therefore shares
        // no tracker with the frame, just as it shares none from frame 6 on; the scan has to tell
        // a gap from the end of the span.
        t.observations[2].weight = 0.0f;
        TrackerEntry& late = AddTracker(o, 6, 9);
        for (int f = 6; f <= 9; ++f) late.observations[f] = {float(p[0]), float(p[1]), 1.0f};
    }
    SeedScratch s;
    int found = -1, count = -1;
    // The bound of 1e9 is out of reach for these small motions, so no pair can end the scan early
    // by qualifying. The scan still succeeds and hands back a pair from inside the span.
    ASSERT_TRUE(ScanSeedFrame(ctx->problem, ctx->control, 0, +1, 7, 1e9, nullptr, s, 0, found, count));
    EXPECT_GE(found, 1);
    EXPECT_LE(found, 5);
    // Six means that the reported count belongs to a pair that shares all the start's trackers.
    // Neither the gap at frame 2 nor frames 6 to 9 could give it.
    EXPECT_EQ(count, 6);
}

// The phase reads the scene of the base fixture, and each Cranker is built on pointers to the
// phase and the stop word, so both are members that outlive the Crankers made in the tests. Build
// has to run first, because truth.camera names the object that the other helpers write to.
struct SeedFrameSceneTest : objectscene::ObjectSceneTest {
    PassThruPhase phase{&scene};
    std::atomic<int32_t> stop{0};
    synthscene::Truth truth;

    void Build(int frames) {
        synthscene::Spec spec;
        spec.frames = frames;
        spec.trackers = 30;
        spec.arc = 0.6;
        truth = synthscene::Build(scene, spec);
    }
    // The tests call this before they construct their Cranker. The frames are written even for an
    // end set to automatic, which lets a test see whether the search has replaced them.
    void SeedOptions(bool startAuto, bool endAuto, int start, int end) {
        scene.SetI(startAuto ? 1 : 0, tables::kObjects, truth.camera, kStartAuto);
        scene.SetI(endAuto ? 1 : 0, tables::kObjects, truth.camera, kEndAuto);
        scene.SetSeedStartFrame(truth.camera, start);
        scene.SetSeedEndFrame(truth.camera, end);
    }
    // Takes the log from a remembered length on, so lines logged before the call under test do not
    // enter the comparison.
    std::vector<std::string> Tail(const Cranker& c, size_t from) const {
        return std::vector<std::string>(c.report.logLines.begin() + from, c.report.logLines.end());
    }
};

TEST_F(SeedFrameSceneTest, GivenEndsAreKeptEvenReversedAndOnlyClamped) {
    Build(20);
    struct Row {
        int start, end, wantStart, wantEnd;
    };
    // The shot has frames 0 to 19. An end of 40 comes back as 19 and a start of -4 as 0, but a
    // start of 25 also comes back as 0, not as 19. Reversed and equal ends pass through without
    // being swapped or spread.
    const Row rows[] = {{3, 12, 3, 12}, {12, 3, 12, 3}, {7, 7, 7, 7}, {-4, 40, 0, 19}, {25, 5, 0, 5}};
    for (const Row& r : rows) {
        SeedOptions(false, false, r.start, r.end);
        Cranker c(&phase, &stop);
        int s = -1, e = -1;
        ASSERT_TRUE(ChooseSeedFrames(c.problem, c.control, c.options, *c.phase, c.report, truth.camera, s, e));
        EXPECT_EQ(s, r.wantStart) << r.start << " " << r.end;
        EXPECT_EQ(e, r.wantEnd) << r.start << " " << r.end;
        // Nothing is written back.
        EXPECT_EQ(scene.GetSeedStartFrame(truth.camera), r.start);
        EXPECT_EQ(scene.GetSeedEndFrame(truth.camera), r.end);
    }
}

TEST_F(SeedFrameSceneTest, AutomaticEndIsTheFirstFrameOverTheThreshold) {
    Build(40);
    SeedOptions(false, true, 2, 0);
    Cranker c(&phase, &stop);
    const double threshold = scene.GetD(tables::kObjects, truth.camera, objectattr::kStartThreshold);
    EXPECT_EQ(threshold, 0.02);
    int s = -1, e = -1;
    ASSERT_TRUE(ChooseSeedFrames(c.problem, c.control, c.options, *c.phase, c.report, truth.camera, s, e));
    EXPECT_EQ(s, 2);
    SeedScratch sc;
    int n = 0;
    // The chosen end is checked by measuring again: it must lie strictly over the threshold, and
    // every frame between the start and it must be at or below. Together these prove that it is
    // the first one.
    EXPECT_GT(PerspectiveMeasure(c.problem, truth.camera, 2, e, sc, n), threshold);
    for (int f = 3; f < e; ++f) EXPECT_LE(PerspectiveMeasure(c.problem, truth.camera, 2, f, sc, n), threshold) << f;
    // Unlike given ends, an automatic end is stored in the scene, in place of the 0 that
    // SeedOptions put there.
    EXPECT_EQ(scene.GetSeedEndFrame(truth.camera), e);
    EXPECT_EQ(scene.GetSeedStartFrame(truth.camera), 2);
}

TEST_F(SeedFrameSceneTest, LittlePerspectiveFallsBackToTheWindowWithItsLines) {
    Build(60);
    ASSERT_NE(LoadEmbeddedConfig(), 0);
    // No pair can qualify.
    scene.SetD(1e9, tables::kObjects, truth.camera, objectattr::kStartThreshold);
    for (int constrain = 0; constrain < 2; ++constrain) {
        // Set again on each pass, because the pass before has stored frames 0 and 59 in the scene.
        SeedOptions(true, true, 0, 0);
        Cranker c(&phase, &stop);
        // Changes the Cranker's own copy of the option after construction. The choice of frames
        // stays the same; it adds the third line of advice.
        c.options.want_constraints = constrain;
        const std::string name = c.problem.objects[truth.camera]->name;
        const size_t before = c.report.logLines.size();
        int s = -1, e = -1;
        ASSERT_TRUE(ChooseSeedFrames(c.problem, c.control, c.options, *c.phase, c.report, truth.camera, s, e));
        // Every tracker is seen throughout: the window grows to the last frame.
        EXPECT_EQ(s, 0);
        EXPECT_EQ(e, 59);
        EXPECT_EQ(scene.GetSeedStartFrame(truth.camera), 0);
        EXPECT_EQ(scene.GetSeedEndFrame(truth.camera), 59);
        std::vector<std::string> want = {name + ": Little perspective in shot but proceeding anyway. See FAQs",
                                         name + ": Consider setting start/end frames directly."};
        if (constrain) want.push_back(name + ": Or, turn off Constrain and solve that way first.");
        EXPECT_EQ(Tail(c, before), want);
    }
    // With one end given there is no fallback.
    SeedOptions(false, true, 0, 0);
    // The start is fixed at 0 and the threshold is still out of reach, so the call fails without a
    // log line and leaves the stored end at 0.
    Cranker c(&phase, &stop);
    const size_t before = c.report.logLines.size();
    int s = -1, e = -1;
    EXPECT_FALSE(ChooseSeedFrames(c.problem, c.control, c.options, *c.phase, c.report, truth.camera, s, e));
    EXPECT_TRUE(Tail(c, before).empty());
    EXPECT_EQ(scene.GetSeedEndFrame(truth.camera), 0);
    ConfigFree();
}

// A pair needs two different frames, so with a single one the automatic search fails, and the
// window fallback does not rescue it either.
TEST_F(SeedFrameSceneTest, OneFrameShotHasNoAutomaticPair) {
    Build(1);
    SeedOptions(true, true, 0, 0);
    Cranker c(&phase, &stop);
    int s = -1, e = -1;
    EXPECT_FALSE(ChooseSeedFrames(c.problem, c.control, c.options, *c.phase, c.report, truth.camera, s, e));
}

}  // namespace
