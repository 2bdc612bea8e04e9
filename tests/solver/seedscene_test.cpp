// Starts from the scene's values, read through a pass-through phase over a synthetic shot.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <iterator>
#include <string>
#include <vector>

#include "phases/passthruphase.h"
#include "scene/objecttypes.h"
#include "solver/cranker.h"
#include "tests/support/objectscene.h"
#include "tests/support/synthscene.h"

namespace {

// Shots have six trackers. The last test relies on that number, as it gives one tracker to each of
// its six rows.
struct SeedSceneTest : objectscene::ObjectSceneTest {
    PassThruPhase phase{&scene};
    std::atomic<int32_t> stop{0};

    synthscene::Truth Build(int frames) {
        synthscene::Spec spec;
        spec.frames = frames;
        spec.trackers = 6;
        return synthscene::Build(scene, spec);
    }
};

// Pan and roll are fixed while the tilt comes from the caller, so the keys of a path can differ in
// rotation as well as in position. The expected rotations below list the angles in the order tilt,
// pan, roll.
HexKey Key(double x, double y, double z, double tilt) {
    HexKey k;
    k.x = x;
    k.y = y;
    k.z = z;
    k.tilt = tilt;
    k.pan = 0.2;
    k.roll = -0.1;
    k.status = 2;
    return k;
}

TEST_F(SeedSceneTest, SeedPathNeedsAnEntryAndSomeLength) {
    const struct {
        const char* name;
        int keys;       // frames 0 .. keys - 1 get a seed key, the others no entry
        bool coincide;  // all keys at one position
        bool result;
    } cases[] = {
        {"a path", 4, false, true},
        {"one key", 1, false, false},
        {"no entry", 0, false, false},
        {"coinciding keys", 4, true, false},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        // The framework prepares the fixture once per test, not once per row. Doing it again by
        // hand gives each row an empty scene, so keys from the row before cannot leak in.
        TearDown();
        SetUp();
        const synthscene::Truth truth = Build(4);
        // Blank keys go to all four frames first, and the loop after it overwrites the first
        // tc.keys of them. A blank key counts as no entry. The last argument is 1 for the path
        // that SeedFromPath reads; the refine test passes 0 for the one that SeedFromSolution
        // reads.
        for (int f = 0; f < 4; ++f) scene.SetPathAt(truth.camera, f, HexKey{}, 1);
        for (int f = 0; f < tc.keys; ++f)
            scene.SetPathAt(truth.camera, f, Key(tc.coincide ? 1.0 : f, 2.0, 3.0, 0.1 * f), 1);
        Cranker c(&phase, &stop);
        CrankObj& o = *c.problem.objects[truth.camera];
        ASSERT_EQ(o.anyCamValid, 0);
        EXPECT_EQ(c.SeedFromPath(truth.camera), tc.result);
        // The poses are filled in even when the call reports failure: one key gives a count of 1
        // and four coinciding keys give 4, both with a false result. A false result therefore does
        // not mean an untouched object.
        EXPECT_EQ(o.anyCamValid, tc.keys);
        for (int k = 0; k < o.anyCamValid; ++k) {
            const int key = k;
            EXPECT_EQ(o.Pc[k].data[0], tc.coincide ? 1.0 : key);
            EXPECT_EQ(o.Pc[k].data[2], 3.0);
            DMat33 want;
            const double angles[3] = {0.1 * key, 0.2, -0.1};
            SolveAnglesToDMatrix(want, angles, ObjKind::Camera);
            // Exact equality holds because the expected matrix comes from the same angles through
            // the same conversion, with no other arithmetic between.
            for (int i = 0; i < 9; ++i) EXPECT_EQ(o.Rc[k].data[i], want.data[i]);
            // The seed field of view.
            EXPECT_NEAR(o.lens->sclrat[k] * o.lens->gscl, truth.focal, 1e-12);
        }
    }
}

// The start is the earliest frame among those that see the most seed trackers, with held frames
// left out. The end is the frame after it, or the one before when the start is the last. With
// frames 1 and 2 tied the pair is 1 and 2; holding frame 1 moves it to 2 and 3.
TEST_F(SeedSceneTest, SeedPointsChooseTheirFrame) {
    const struct {
        const char* name;
        int frames;
        std::vector<int> seen;  // frames the four seed trackers are seen on
        int held;               // a held frame, -1 none
        int start, end;         // expected seed frames, -1 none
    } cases[] = {
        {"tie goes to the earlier", 4, {1, 2}, -1, 1, 2},        {"held frame passed over", 4, {1, 2}, 1, 2, 3},
        {"last frame ends on the one before", 4, {3}, -1, 3, 2}, {"no seed tracker seen", 4, {}, -1, -1, -1},
        {"one frame is its own end", 1, {0}, -1, 0, 0},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        TearDown();
        SetUp();
        const synthscene::Truth truth = Build(tc.frames);
        for (int i = 0; i < 3; ++i) scene.SetSeedPos(truth.tracks[i].tracker, Vec3{1.0 + i, 2.0, 3.0});
        Cranker c(&phase, &stop);
        CrankObj& o = *c.problem.objects[truth.camera];
        o.at_hold.assign(o.nframe, 0);
        if (tc.held >= 0) o.at_hold[tc.held] = 1;
        for (int i = 0; i < 3; ++i) {
            TrackerEntry& t = *c.problem.trackerIndex[truth.tracks[i].tracker];
            t.isSeed = 1;
            // Cleared so that the check for 1 further down proves that SeedFromSeedPoints itself
            // made the tracker valid.
            t.valid = 0;
            // All weights go to zero before the listed frames get theirs back, so these three
            // trackers are seen on exactly the frames in tc.seen.
            for (int f = 0; f < o.nframe; ++f) t.observations[f].weight = 0.0f;
            for (int f : tc.seen) t.observations[f].weight = 1.0f;
        }
        const int r = c.SeedFromSeedPoints(truth.camera);
        if (tc.start < 0) {
            EXPECT_EQ(r, 0);
            EXPECT_EQ(c.report.logLines.back(), "Camera01: No seed trackers? Can't seed.");
            continue;
        }
        EXPECT_EQ(r, 3);  // too few to solve the frame
        EXPECT_EQ(scene.GetSeedStartFrame(truth.camera), tc.start);
        EXPECT_EQ(scene.GetSeedEndFrame(truth.camera), tc.end);
        EXPECT_EQ(c.report.logLines.back(), "Camera01: Using frame " + std::to_string(tc.start) + " for seeding");
        // The third tracker got its seed position with i = 2, so its x is 1.0 + 2 = 3.0.
        TrackerEntry& t = *c.problem.trackerIndex[truth.tracks[2].tracker];
        EXPECT_EQ(t.valid, 1);
        EXPECT_EQ(t.pos.data[0], 3.0);
    }
}

TEST_F(SeedSceneTest, RefineTakesSolvedTrackersPathAndLens) {
    const synthscene::Truth truth = Build(4);
    scene.SetSolution(truth.tracks[0].tracker, Vec3{1.0, 2.0, 3.0}, 1);
    scene.SetSolution(truth.tracks[1].tracker, Vec3{0.0, 3.0, 4.0}, 1);
    scene.SetSolvedFar(truth.tracks[1].tracker, 1);
    // Frame 0 gets no solved key, which is why both the camera and the lens are expected to be
    // invalid there and valid on frames 1 to 3.
    for (int f : {1, 2, 3}) scene.SetPathAt(truth.camera, f, Key(f, 0.0, 10.0, 0.0), 0);
    Cranker c(&phase, &stop);
    CrankObj& o = *c.problem.objects[truth.camera];
    CrankLens& L = *o.lens;
    TrackerEntry& pegged = *c.problem.trackerIndex[truth.tracks[0].tracker];
    TrackerEntry& far = *c.problem.trackerIndex[truth.tracks[1].tracker];
    // Bit 1 pegs the y axis alone. The solved point is (1, 2, 3), so x and z are taken from it
    // while y keeps the -5 set here.
    pegged.pegMask = 2;
    pegged.pos.data[1] = -5.0;
    L.lensLock.assign(L.nframe, 0.0);
    L.lensWeight.assign(L.nframe, 0.0);
    L.lensLock[2] = 2.5;  // a hard lock
    o.wld_scale = 10.0;
    // Wiped after construction, so the flags compared at the end are those that SeedFromSolution
    // sets.
    for (int k = 0; k < L.nframe; ++k) L.SetLensValid(k, 0);
    c.SeedFromSolution(truth.camera);
    EXPECT_EQ(pegged.valid, 1);
    EXPECT_EQ(pegged.pos.data[0], 1.0);
    EXPECT_EQ(pegged.pos.data[1], -5.0);
    EXPECT_EQ(pegged.pos.data[2], 3.0);
    EXPECT_EQ(far.isFar, 1);
    // A far tracker keeps its direction and is moved out to the world scale. The solved (0, 3, 4)
    // has length 5, so with a scale of 10 it doubles to (0, 6, 8).
    EXPECT_NEAR(far.pos.data[1], 6.0, 1e-12);
    EXPECT_NEAR(far.pos.data[2], 8.0, 1e-12);
    // An unsolved tracker leaves.
    EXPECT_EQ(c.problem.trackerIndex[truth.tracks[2].tracker]->valid, 0);
    EXPECT_EQ(o.camValid, (std::vector<uint8_t>{0, 1, 1, 1}));
    EXPECT_EQ(o.Pc[2].data[0], 2.0);
    EXPECT_NEAR(L.sclrat[1] * L.gscl, truth.focal, 1e-12);
    // The lock value wins over the solved field of view on its frame; frame 1, without a lock,
    // takes the solved one.
    EXPECT_NEAR(L.sclrat[2] * L.gscl, 2.5, 1e-12);
    EXPECT_EQ(L.lensValid, (std::vector<uint8_t>{0, 1, 1, 1}));
}

TEST_F(SeedSceneTest, RefinedFarOrFullyPeggedTrackersNeedOneLiveFrameOthersTwo) {
    const synthscene::Truth truth = Build(4);
    const struct {
        // A mask of 7 pegs all three axes and lowers the need to one live frame, while 3 leaves an
        // axis free and still needs two. Being far lowers the need to one but not to none, as the
        // last row shows.
        int far, peg, live;
        int valid;
    } rows[] = {{0, 0, 1, 0}, {0, 0, 2, 1}, {1, 0, 1, 1}, {0, 7, 1, 1}, {0, 3, 1, 0}, {1, 0, 0, 0}};
    for (size_t i = 0; i < std::size(rows); ++i) {
        const int tracker = truth.tracks[i].tracker;
        // Each tracker has a solution, so the lack of one cannot be what makes a row invalid.
        scene.SetSolution(tracker, Vec3{1.0, 2.0, 3.0}, 1);
        scene.SetSolvedFar(tracker, rows[i].far);
    }
    Cranker c(&phase, &stop);
    for (size_t i = 0; i < std::size(rows); ++i) {
        TrackerEntry& t = *c.problem.trackerIndex[truth.tracks[i].tracker];
        t.pegMask = uint8_t(rows[i].peg);
        // Replaces the count found at construction, so the rows need no observations of their own
        // to match.
        t.live_cnt = rows[i].live;
    }
    c.SeedFromSolution(truth.camera);
    for (size_t i = 0; i < std::size(rows); ++i)
        EXPECT_EQ(c.problem.trackerIndex[truth.tracks[i].tracker]->valid, rows[i].valid)
            << "far " << rows[i].far << " peg " << rows[i].peg << " live " << rows[i].live;
}

}  // namespace
