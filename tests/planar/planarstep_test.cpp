// The planar tracking step's status paths: locked, disabled, keyed (2-D and perspective),
// keys that are not finite, imported tracks without an engine, and the track-exists query.

#include "planar/planarstep.h"

#include <gtest/gtest.h>

#include <cmath>

#include "planar/planarattrs.h"
#include "planar/planarpose.h"
#include "planar/planarservices.h"
#include "scene/tables.h"
#include "tests/support/trackerscene.h"

namespace {

using trackerscene::TrackerSceneTest;
constexpr int T = tables::kTrackers;

// Each test starts with one enabled planar tracker t in 2-D mode, flags 0, on a shot that ends at
// frame 20. Tests put tracks, keys or corner sets into the scene, run TrackPlanarFrame on one
// frame and read the result back through At and Corners. Within a test frames share the tracker's
// state, so the order of the calls matters.
struct PlanarStepTest : TrackerSceneTest {
    void SetUp() override {
        TrackerSceneTest::SetUp();
        scene.trackerServices = &ThePlanarTrackingServices();
        int shot = scene.Objects().GetShot(cam);
        if (shot < 0) scene.CreateShot(shot), scene.Objects().SetShot(cam, shot);
        scene.SetEndFrame(shot, 20);
        aspect = scene.Shots().GetAspect(shot);
        t = NewTracker(cam);
        scene.SetI(int(TrackerType::Planar), T, t, trackerattr::kType);
        PlanarSetFlags(scene, t, 0);
        scene.Trackers().SetEnabledFrom(t, 0, 1);
    }
    // c must point to four x, y pairs, in the corner order of the corner sets; the pointer type
    // carries no count.
    void KeyCorners(int f, const double (*c)[2]) {
        for (int k = 0; k < 4; ++k) PlanarSetCornerKey(scene, t, k, f, c[k]);
    }
    struct Track {
        int status;
        double x, y, fom;
    };
    Track At(int f) {
        Track r{};
        double xy[2] = {0, 0};
        // The reader adds bit 2 on enabled frames: 1 stored reads 3.
        r.status = scene.Trackers().GetTrackAtFrame(t, f, xy, &r.fom, 1);
        r.x = xy[0];
        r.y = xy[1];
        return r;
    }
    // Reads the stored homogeneous corners of frame f into cs. The perspective answer is dropped,
    // since the tests judge by the third component.
    void Corners(int f, double cs[4][3]) {
        bool persp = false;
        PlanarGetCornerSet(scene, t, f, cs, &persp, nullptr);
    }
    int t = -1;
    double aspect = 1.0;
};

// Sides of 0.4 from x -0.2 and y -0.1, so a hot spot (u, v) lies at (-0.2 + 0.4u, -0.1 + 0.4v).
const double kSquare[4][2] = {{-0.2, -0.1}, {0.2, -0.1}, {-0.2, 0.3}, {0.2, 0.3}};

TEST_F(PlanarStepTest, StatusPaths) {
    const double xy[2] = {0.4, 0.5};
    // Locked: the stored status and nothing written.
    scene.Trackers().SetTrackAtFrame(t, 3, 7, xy, 0.25, 1);
    scene.SetI(1, T, t, trackerattr::kLocked);
    EXPECT_EQ(TrackPlanarFrame(scene, t, 3, nullptr), 7);
    EXPECT_FLOAT_EQ(float(At(3).x), 0.4f);
    scene.SetI(0, T, t, trackerattr::kLocked);

    // Disabled: not tracked at (0, 0).
    scene.Trackers().SetEnabledFrom(t, 5, 0);
    // A full track is stored first, so the zeros read below can only come from the step
    // overwriting it.
    scene.Trackers().SetTrackAtFrame(t, 6, 7, xy, 0.25, 1);
    EXPECT_EQ(TrackPlanarFrame(scene, t, 6, nullptr), 1);
    const Track off = At(6);
    EXPECT_EQ(off.status, 0);  // disabled frames read 0, 1 stored
    EXPECT_EQ(off.x, 0.0);
    EXPECT_EQ(off.fom, 0.0);
    // Enabled again because frames 8 and 9 are tracked further down.
    scene.Trackers().SetEnabledFrom(t, 5, 1);

    // Keyed: the hot spot (0.25, 0.75) on the keyed corners, figure of merit 0, z = 1.
    const double hot[2] = {0.25, 0.75};
    PlanarSetHotSpot(scene, t, hot);
    KeyCorners(2, kSquare);
    // Before its reference key is tracked a frame cannot be searched: not tracked.
    EXPECT_EQ(TrackPlanarFrame(scene, t, 4, nullptr), 1);
    EXPECT_EQ(At(4).status, 3);
    // A stored status of 1, read as 3, does not count as a track, although the frame has been
    // processed.
    EXPECT_FALSE(PlanarTrackExistsAt(scene, t, 4));
    unsigned keys = 0;
    // A keyed frame returns 15, where the tracks stored above without a key have 7.
    EXPECT_EQ(TrackPlanarFrame(scene, t, 2, &keys), 15);
    const Track k = At(2);
    EXPECT_EQ(k.status, 15);
    // -0.2 + 0.25 x 0.4 = -0.1 across and -0.1 + 0.75 x 0.4 = 0.2 up.
    EXPECT_FLOAT_EQ(float(k.x), -0.1f);  // the history holds floats
    EXPECT_FLOAT_EQ(float(k.y), 0.2f);
    EXPECT_EQ(keys, 0u);
    double cs[4][3];
    Corners(2, cs);
    // Corner sets keep doubles, so the keyed value comes back exactly; a third component of 1
    // marks a plain 2-D corner.
    EXPECT_EQ(cs[3][0], 0.2);
    EXPECT_EQ(cs[3][2], 1.0);
    EXPECT_TRUE(PlanarTrackExistsAt(scene, t, 2));

    // Keys that are not finite fail the frame.
    const double nan = std::nan("");
    const double bad[4][2] = {{nan, 0}, {0.2, -0.1}, {-0.2, 0.3}, {0.2, 0.3}};
    KeyCorners(8, bad);
    EXPECT_EQ(TrackPlanarFrame(scene, t, 8, nullptr), 1);
    // 1e300 is far out of the picture but finite, and a keyed frame is turned down only for values
    // that are not finite.
    const double huge[4][2] = {{1e300, 0}, {0.2, -1e300}, {-0.2, 0.3}, {0.2, 0.3}};
    KeyCorners(9, huge);
    EXPECT_EQ(TrackPlanarFrame(scene, t, 9, nullptr), 15);
}

TEST_F(PlanarStepTest, PerspectiveKeysBecomeTheirPose) {
    PlanarSetFlags(scene, t, planarflag::kPerspective);
    PlanarPose p;
    const double v[8] = {0.05, -0.02, 0.4, -0.3, 0.1, 0.3, 1.3, 0.6};
    for (int i = 0; i < 8; ++i) p.v[i] = v[i];
    QuadPoint proj[4];
    // One call gives both forms: h keeps the homogeneous corners, proj the same corners after the
    // division.
    const PlanarQuad h = p.Corners(aspect, proj);
    double c[4][2];
    // The keys hold only the divided points. The third components are lost here, so the step has
    // to find the pose again to restore them.
    for (int k = 0; k < 4; ++k) c[k][0] = proj[k].x, c[k][1] = proj[k].y;
    KeyCorners(1, c);
    EXPECT_EQ(TrackPlanarFrame(scene, t, 1, nullptr), 15);
    double cs[4][3];
    Corners(1, cs);
    for (int k = 0; k < 4; ++k)
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(cs[k][i], h.c[k][i], 1e-9) << k << " " << i;
    // The position is the hot spot through the homogeneous corners.
    const QuadPoint want = QuadMap(0.5, 0.5, h, true);
    EXPECT_FLOAT_EQ(float(At(1).x), float(want.x));

    // Keys whose quad is no rectangle stay 2-D corners.
    const double kite[4][2] = {{-0.5, -0.5}, {0.5, -0.2}, {-0.3, 0.5}, {0.5, 0.4}};
    // No pose fits this quad, yet the frame still succeeds as keyed: its keys are stored unchanged
    // with a third component of 1.
    KeyCorners(2, kite);
    EXPECT_EQ(TrackPlanarFrame(scene, t, 2, nullptr), 15);
    Corners(2, cs);
    EXPECT_EQ(cs[1][0], 0.5);
    EXPECT_EQ(cs[1][2], 1.0);
}

TEST_F(PlanarStepTest, ImportedTrackWithoutEngine) {
    scene.SetI(int(TrackerType::PeltaPlanar), T, t, trackerattr::kType);
    SetImportedTrackDefaults(scene, t);
    const double xy[2] = {0.1, 0.2};
    scene.Trackers().SetTrackAtFrame(t, 4, 7, xy, 0.5, 1);
    // The numbers form no sensible quad; they are there to show any rewrite, as with the 8 checked
    // below.
    const double cs[4][3] = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {1, 1, 1}};
    PlanarSetCornerSet(scene, t, 4, cs);
    const double m[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    PlanarSetMatrix(scene, t, 4, m);
    // Unkeyed frames keep what was loaded: history, corner sets, matrices, enable state.
    EXPECT_EQ(TrackPlanarFrame(scene, t, 4, nullptr), 7);
    // Nothing was loaded at frame 5, so the step hands back the stored status, which reads 2: the
    // enabled bit and nothing else.
    EXPECT_EQ(TrackPlanarFrame(scene, t, 5, nullptr), scene.Trackers().GetStatusAtFrame(t, 5));
    EXPECT_EQ(At(4).fom, 0.5);
    EXPECT_EQ(At(5).status, 2);
    double got[4][3];
    Corners(4, got);
    EXPECT_EQ(got[2][1], 8.0);
    double gm[9];
    PlanarGetMatrix(scene, t, 4, gm);
    EXPECT_EQ(gm[4], 1.0);
    EXPECT_TRUE(scene.Trackers().IsEnabledAtFrame(t, 5));
    // Keys and disabled frames behave as for planar trackers.
    KeyCorners(6, kSquare);
    EXPECT_EQ(TrackPlanarFrame(scene, t, 6, nullptr), 15);
    scene.Trackers().SetEnabledFrom(t, 10, 0);
    EXPECT_EQ(TrackPlanarFrame(scene, t, 11, nullptr), 1);
}

TEST_F(PlanarStepTest, HostileCornerSetsFailTheFrame) {
    const double nan = std::nan("");
    const double xy[2] = {0, 0};
    struct Case {
        const char* name;
        double cs[4][3];
    };
    // Each set spoils the search in its own way. The second is finite, so a check for NaN alone
    // would let it through; the third is 18000 wide where the picture spans 2; the last has sides
    // of 1e-4 in the same units.
    const Case cases[] = {
        {"not a number", {{nan, 0, 1}, {0.2, 0, 1}, {0, 0.2, 1}, {0.2, 0.2, 1}}},
        {"huge", {{-1e300, -1e300, 1}, {1e300, -1e300, 1}, {-1e300, 1e300, 1}, {1e300, 1e300, 1}}},
        {"wider than any pattern", {{-9000, 0, 1}, {9000, 0, 1}, {-9000, 0.2, 1}, {9000, 0.2, 1}}},
        {"one pixel", {{0, 0, 1}, {1e-4, 0, 1}, {0, 1e-4, 1}, {1e-4, 1e-4, 1}}},
    };
    for (const Case& c : cases) {
        // Tracked at the key frame 0 with the hostile set; frame 1 searches from it.
        const int u = NewTracker(cam);
        scene.SetI(int(TrackerType::Planar), T, u, trackerattr::kType);
        PlanarSetFlags(scene, u, 0);
        scene.Trackers().SetEnabledFrom(u, 0, 1);
        for (int k = 0; k < 4; ++k) {
            const double key[2] = {c.cs[k][0], c.cs[k][1]};
            PlanarSetCornerKey(scene, u, k, 0, key);
        }
        // Status and corner set are written directly instead of running the step on frame 0, so
        // the search meets the hostile values exactly as listed.
        scene.Trackers().SetTrackAtFrame(u, 0, 15, xy, 0, 1);
        PlanarSetCornerSet(scene, u, 0, c.cs);
        EXPECT_EQ(TrackPlanarFrame(scene, u, 1, nullptr), 1) << c.name;
        // Starts at 1, so reading 0 proves that the failed frame had its position written.
        double got[2] = {1, 1};
        scene.Trackers().GetTrackAtFrame(u, 1, got, nullptr, 1);
        EXPECT_EQ(got[0], 0.0) << c.name;
    }
}

TEST_F(PlanarStepTest, TrackExists) {
    const double xy[2] = {0, 0};
    const double zero[4][3] = {};
    const double some[4][3] = {{0, 0, 1}, {1, 0, 1}, {0, 1, 1}, {1, 1, 1}};
    struct Case {
        int status;
        const double (*cs)[3];
        bool planar, want;
    };
    // The last three rows each break one condition of the first: a status of 3 instead of 7,
    // corners that are all zero, and a tracker that is not planar.
    const Case cases[] = {{7, some, true, true},
                          {15, some, true, true},
                          {3, some, true, false},
                          {7, zero, true, false},
                          {7, some, false, false}};
    // Every case gets its own frame, 10 to 14, so none reads a status or corner set left by
    // another.
    int f = 10;
    for (const Case& c : cases) {
        scene.SetI(c.planar ? int(TrackerType::Planar) : 0, T, t, trackerattr::kType);
        scene.Trackers().SetTrackAtFrame(t, f, c.status, xy, 0.0, 1);
        PlanarSetCornerSet(scene, t, f, c.cs);
        EXPECT_EQ(PlanarTrackExistsAt(scene, t, f), c.want) << f;
        ++f;
    }
}

}  // namespace
