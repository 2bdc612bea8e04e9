// The synthetic shot read back through a pass-through phase: tracks land where the phase's own
// poses and field of view put the points, with the noise, gaps, far points, moving object and
// stereo partner asked for.
#include "tests/support/synthscene.h"

#include <gtest/gtest.h>

#include <cmath>

#include "phases/passthruphase.h"
#include "scene/tables.h"
#include "tests/support/objectscene.h"

namespace {

// Builds synthetic shots and checks them against a second, hand-written projection. Expected()
// takes the pose and seed field of view that the phase reports and works out where a point should
// appear, while Tracked() fetches the track the phase delivers for the same frame. The noise test
// compares with the truth's own Project instead, because most of its frames carry no solved pose.
// The last test builds one spec twice and compares the two truths.
constexpr int kTrackValid = 4;

struct SynthSceneTest : objectscene::ObjectSceneTest {
    PassThruPhase phase{&scene};

    // The track through the phase; false when the frame has none.
    bool Tracked(int t, int f, double* xy) {
        double fom = 0.0;
        return (phase.GetTrackAt(t, f, xy, &fom) & kTrackValid) != 0;
    }
    // Where the phase's solved pose and seed field of view put the point, by hand.
    void Expected(const synthscene::Truth& truth, const synthscene::TrackTruth& t, int f, double* xy) {
        ObjIndex cam = t.owner == synthscene::Owner::Partner ? truth.partner : truth.camera;
        Xform34 C, M;
        // ASSERT macros return from the enclosing function and need it to be void, so the result
        // goes out through xy.
        ASSERT_NE(phase.GetSolvedXformAt(cam, f, C, nullptr), 0);
        Vec3 c;
        if (t.far) {
            // A far point is a direction: it is rotated into the camera but not shifted, so the
            // camera's position has no effect on it.
            c = C.Inverse().MapDir(t.point);
        } else if (t.owner == synthscene::Owner::Object) {
            ASSERT_NE(phase.GetSolvedXformAt(truth.object, f, M, nullptr), 0);
            // Object points go from the object's frame to the world, then into the camera.
            c = C.Inverse().MapPoint(M.MapPoint(t.point));
        } else {
            c = C.Inverse().MapPoint(t.point);
        }
        double fov = 0.0;
        ASSERT_NE(phase.GetSeedFovAt(cam, f, fov), 0);
        int shot = -1;
        // k is the focal factor from the horizontal field of view. The camera looks along -z and
        // image y runs downward, hence the differing signs. At 90 degrees k is 1, so with aspect
        // 1.5 the point (1, 1, -2) lands at (0.5, -0.75).
        const double k = 1.0 / std::tan(fov / 2.0), a = phase.ShotAspect(phase.ObjectShot(shot, cam));
        xy[0] = k * c.x / -c.z;
        xy[1] = k * a * c.y / c.z;
    }
};

TEST_F(SynthSceneTest, NoiseFreeTracksMatchThePhasePosesAndLens) {
    synthscene::Spec spec;
    spec.frames = 12;
    spec.trackers = 10;
    spec.objectTrackers = 5;
    spec.stereo = true;
    spec.farFraction = 0.3;
    spec.gapFraction = 1.0;
    spec.minSpan = 8;
    // Expected() needs a solved pose on every frame it is asked about.
    spec.poseAll = true;
    const synthscene::Truth truth = synthscene::Build(scene, spec);

    EXPECT_EQ(phase.GetShotStartFrame(truth.shot), 0);
    EXPECT_EQ(phase.GetShotEndFrame(truth.shot), 11);
    EXPECT_EQ(phase.GetLensMode(truth.camera), 0);
    EXPECT_TRUE(phase.IsCamera(truth.camera));
    EXPECT_TRUE(phase.IsCamera(truth.partner));
    EXPECT_FALSE(phase.IsCamera(truth.object));
    int shot = -1;
    EXPECT_EQ(phase.ObjectShot(shot, truth.object), truth.shot);
    EXPECT_EQ(phase.GetStereoRole(truth.shot), 1);
    EXPECT_EQ(phase.GetStereoRole(truth.partnerShot), 2);
    // 10 camera tracks, 10 for the stereo partner and 5 on the object.
    ASSERT_EQ(truth.tracks.size(), 25u);
    EXPECT_EQ(phase.ObjectTrackerCount(truth.camera), 10);
    EXPECT_EQ(phase.ObjectTrackerCount(truth.partner), 10);
    EXPECT_EQ(phase.ObjectTrackerCount(truth.object), 5);

    int far = 0, gapped = 0;
    for (const auto& t : truth.tracks) {
        EXPECT_EQ(phase.GetFar(t.tracker), t.far);
        far += t.far;
        gapped += t.gapEnd > t.gapFirst;
        // The span runs from first to last inclusive and counts the gap's frames too.
        EXPECT_GE(t.last - t.first + 1, 8);
        for (int f = 0; f < spec.frames; ++f) {
            double xy[2], want[2];
            // The gap is half open: gapEnd is tracked again, whereas last is itself still a
            // tracked frame.
            const bool inGap = f >= t.gapFirst && f < t.gapEnd;
            const bool tracked = Tracked(t.tracker, f, xy);
            ASSERT_EQ(tracked, f >= t.first && f <= t.last && !inGap) << t.tracker << " " << f;
            if (!tracked) continue;
            Expected(truth, t, f, want);
            EXPECT_NEAR(xy[0], want[0], 1e-6);
            EXPECT_NEAR(xy[1], want[1], 1e-6);
            EXPECT_LE(std::fabs(xy[0]), 1.0);
            EXPECT_LE(std::fabs(xy[1]), 1.0);
        }
    }
    // Makes sure the far branch of Expected() was exercised.
    EXPECT_GT(far, 0);
    EXPECT_EQ(gapped, 25);
}

TEST_F(SynthSceneTest, NoiseHasTheAskedSpreadInPixels) {
    synthscene::Spec spec;
    spec.frames = 30;
    spec.trackers = 40;
    spec.sigma = 0.3;
    // Poses go on the two end frames alone, so frame 5 must report none.
    spec.posedFrames = {0, 29};
    const synthscene::Truth truth = synthscene::Build(scene, spec);

    Xform34 x;
    EXPECT_NE(phase.GetSolvedXformAt(truth.camera, 0, x, nullptr), 0);
    EXPECT_EQ(phase.GetSolvedXformAt(truth.camera, 5, x, nullptr), 0);
    double sum[2] = {0.0, 0.0};
    int n = 0;
    for (const auto& t : truth.tracks)
        for (int f = t.first; f <= t.last; ++f) {
            double xy[2], want[2];
            ASSERT_TRUE(Tracked(t.tracker, f, xy));
            ASSERT_TRUE(truth.Project(t, f, want));
            // Image coordinates span -1 to 1, two units across the frame, so half the width turns
            // a difference into pixels.
            sum[0] += std::pow((xy[0] - want[0]) * spec.width / 2.0, 2);
            sum[1] += std::pow((xy[1] - want[1]) * spec.height / 2.0, 2);
            ++n;
        }
    // 40 trackers on all 30 frames; a shortened or gapped track would lower the count.
    ASSERT_EQ(n, 1200);
    // 1200 samples: the spread's estimate is within 5 % of sigma.
    EXPECT_NEAR(std::sqrt(sum[0] / n), 0.3, 0.015);
    EXPECT_NEAR(std::sqrt(sum[1] / n), 0.3, 0.015);
    EXPECT_GT(truth.pathLength, 7.0);
}

TEST_F(SynthSceneTest, TripodKeepsOnePositionAndTheSeedRepeats) {
    synthscene::Spec spec;
    spec.frames = 10;
    spec.trackers = 6;
    spec.motion = synthscene::Motion::Tripod;
    spec.seed = 7;
    const synthscene::Truth a = synthscene::Build(scene, spec);
    // The second build adds to the same scene, so its trackers get new ids while the seed
    // reproduces the same points.
    const synthscene::Truth b = synthscene::Build(scene, spec);
    EXPECT_EQ(a.pathLength, 0.0);
    for (size_t i = 0; i < a.tracks.size(); ++i) {
        EXPECT_EQ(a.tracks[i].point.x, b.tracks[i].point.x);
        EXPECT_NE(a.tracks[i].tracker, b.tracks[i].tracker);
    }
}

}  // namespace
