// The planar tracker's attributes: defaults of a new tracker, the lock rule and its
// exceptions, corner keys decided by corner 0, corner sets, contour edits, matrices, the
// bound index and the reference key frame.

#include "planar/planarattrs.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "planar/planarservices.h"
#include "scene/keychannel.h"
#include "scene/tables.h"
#include "tests/support/trackerscene.h"

namespace {

using trackerscene::TrackerSceneTest;
constexpr int T = tables::kTrackers;

// Each test gets a fresh tracker `t` in its own fixture. The planar services go into the scene
// before the tracker is created, so creation already runs with them in place.
struct PlanarAttrsTest : TrackerSceneTest {
    void SetUp() override {
        TrackerSceneTest::SetUp();
        scene.trackerServices = &ThePlanarTrackingServices();
        t = NewTracker();
    }
    // Counts keys through a const Scene pointer. The count includes a default key that a delete
    // leaves behind, so it says less than the Has...Key queries do.
    int KeyCount(int a) { return KeyChannel(2, static_cast<const Scene*>(&scene), T, t, a).GetKeyCount(); }
    // -1 until SetUp has created the tracker.
    int t = -1;
};

TEST_F(PlanarAttrsTest, ANewTrackerCarriesTheDefaults) {
    struct IntCase {
        int a, v;
    };
    // Attributes are addressed by number here, so this table also pins where each default is
    // stored. Naming the type on the first entry lets the compiler deduce the list; the other
    // braces convert to it.
    for (const IntCase& c :
         {IntCase{41, 1}, {42, 0}, {62, 4}, {63, 4}, {64, 0}, {65, 0}, {66, 0}, {67, 0}, {68, 0}, {86, 1}, {87, 5}})
        EXPECT_EQ(scene.GetI(T, t, c.a), c.v) << c.a;
    struct DblCase {
        int a;
        double v;
    };
    // The comparison is exact, so a default computed in another way that differs in the last bit
    // fails here.
    for (const DblCase& c : {DblCase{59, 0.04363323129985824},
                             {60, 0.015},
                             {61, 0.015},
                             {69, 0.12},
                             {70, 0.5},
                             {71, 0.02},
                             {72, 0.0},
                             {85, 90.0},
                             {88, 0.0}})
        EXPECT_EQ(scene.GetD(T, t, c.a), c.v) << c.a;
    double hot[2] = {};
    PlanarGetHotSpot(scene, t, hot);
    EXPECT_EQ(hot[0], 0.5);
    EXPECT_EQ(hot[1], 0.5);
    EXPECT_EQ(PlanarGetOrderKey(scene, t), scene.Trackers().GetUid(t));
    // Both checks are needed: these attributes must exist as nodes from the start, yet hold no
    // entries until something is written.
    for (int a = 44; a <= 57; ++a) {
        EXPECT_NE(scene.GetNodeAt(T, t, a), nullptr) << a;
        EXPECT_EQ(scene.Count(T, t, a), 0) << a;
    }
    // The array is left unset, so for a frame without a matrix PlanarGetMatrix itself must write
    // the marker into the last element, which is compared below.
    double m[9];
    PlanarGetMatrix(scene, t, 3, m);
    EXPECT_FALSE(PlanarMatrixPresent(m));
    EXPECT_EQ(m[8], kNoMatrix);

    // Planar only through its type.
    EXPECT_FALSE(TrackerIsPlanar(scene, t));
    // Types 4 and 6 are planar but 5 between them is not, so the rule cannot be written as a range
    // or a lower bound.
    for (auto [type, planar] : {std::pair{4, true}, {6, true}, {5, false}, {0, false}}) {
        scene.SetI(type, T, t, trackerattr::kType);
        EXPECT_EQ(TrackerIsPlanar(scene, t), planar) << type;
    }
    scene.SetI(6, T, t, trackerattr::kType);
    // The same flag value means different things by type: on type 6 it answers the imported query
    // and not the perspective planar one.
    scene.SetI(1, T, t, trackerattr::kPlanarFlags);
    EXPECT_TRUE(PlanarIsPerspectiveImported(scene, t));
    EXPECT_FALSE(PlanarIsPerspectivePlanar(scene, t));
}

TEST_F(PlanarAttrsTest, ChannelNames) {
    const char* const names[] = {"RGB", "Red", "Green", "Blue", "Luma", "Alpha", "Unknown?"};
    // Index 6 is the first one past the known channels. Together with -1 below it checks that both
    // ends fall back to the same name.
    for (int c = 0; c <= 6; ++c) EXPECT_STREQ(PlanarChannelName(c), names[c]);
    EXPECT_STREQ(PlanarChannelName(-1), "Unknown?");
}

// Every planar setter on a locked tracker: only the corner sets, ordering key, grid lines,
// plane scale and matrices write.
TEST_F(PlanarAttrsTest, ALockedTrackerRefusesAllButTheExceptions) {
    const double p[2] = {0.25, -0.5};
    const double corners[4][3] = {{1, 2, 1}, {3, 4, 1}, {5, 6, 1}, {7, 8, 1}};
    const double m[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    // `set` calls the setter and `changed` reads the value back; `writes` says whether the setter
    // gets through the lock. A refused case proves something only if its value differs from what
    // the tracker already holds, so keep that in mind when adding one.
    struct Case {
        const char* name;
        bool writes;
        std::function<void()> set;
        std::function<bool()> changed;
    };
    QuaScene& sc = scene;
    const int u = t;
    // The corner set is written at frame 2 and the array grows to reach it, so its count becomes
    // 3, for frames 0 to 2.
    const Case cases[] = {
        {"flags", false, [&] { PlanarSetFlags(sc, u, 14); }, [&] { return PlanarGetFlags(sc, u) == 14; }},
        {"channel", false, [&] { PlanarSetChannel(sc, u, 3); }, [&] { return TrackerGetChannel(sc, u) == 3; }},
        {"hot spot", false, [&] { PlanarSetHotSpot(sc, u, p); },
         [&] {
             double h[2];
             PlanarGetHotSpot(sc, u, h);
             return h[0] == 0.25;
         }},
        {"corner key", false, [&] { PlanarSetCornerKey(sc, u, 0, 3, p); },
         [&] { return PlanarHasCornerKey(sc, u, 3); }},
        {"search key", false, [&] { PlanarSetSearchRegionKey(sc, u, 0, 3, p); },
         [&] { return PlanarHasSearchRegionKey(sc, u, 3); }},
        {"contour", false, [&] { PlanarAddContour(sc, u, p); }, [&] { return PlanarMaskPointCount(sc, u) == 1; }},
        {"limits", false, [&] { PlanarSetLimits(sc, u, 1, 2, 3); },
         [&] { return sc.GetD(T, u, trackerattr::kMaxRotation) == 1; }},
        {"match mode", false, [&] { PlanarSetOptionInt(sc, u, trackerattr::kMatchMode, 2); },
         [&] { return PlanarGetOptionInt(sc, u, trackerattr::kMatchMode) == 2; }},
        {"change parameter", false, [&] { PlanarSetOptionDouble(sc, u, trackerattr::kChangeParams, 0.3); },
         [&] { return PlanarGetOptionDouble(sc, u, trackerattr::kChangeParams) == 0.3; }},
        {"corner set", true, [&] { PlanarSetCornerSet(sc, u, 2, corners); },
         [&] { return sc.Count(T, u, trackerattr::kCornerSets) == 3; }},
        {"order key", true, [&] { PlanarSetOrderKey(sc, u, 77); }, [&] { return PlanarGetOrderKey(sc, u) == 77; }},
        {"grid lines", true, [&] { PlanarSetGridLines(sc, u, 7, 9); },
         [&] {
             int a, b;
             PlanarGetGridLines(sc, u, &a, &b);
             return a == 7 && b == 9;
         }},
        {"plane scale", true, [&] { PlanarSetOptionDouble(sc, u, trackerattr::kPlaneScale, -2.0); },
         [&] { return PlanarGetOptionDouble(sc, u, trackerattr::kPlaneScale) == -2.0; }},
        {"matrix", true, [&] { PlanarSetMatrix(sc, u, 1, m); },
         [&] {
             double r[9];
             PlanarGetMatrix(sc, u, 1, r);
             return PlanarMatrixPresent(r);
         }},
    };
    // The raw SetI is not held back by the lock, which is how the same call can clear it again
    // further down.
    scene.SetI(1, T, t, trackerattr::kLocked);
    for (const Case& c : cases) {
        c.set();
        EXPECT_EQ(c.changed(), c.writes) << c.name;
    }
    scene.SetI(0, T, t, trackerattr::kLocked);
    // The second pass shows that the refused setters do work once unlocked, so their failure above
    // came from the lock. The exceptions still hold their values from the first pass.
    for (const Case& c : cases) {
        c.set();
        EXPECT_TRUE(c.changed()) << c.name << " unlocked";
    }
}

TEST_F(PlanarAttrsTest, CornerKeysAreDecidedByCornerZero) {
    const double a[2] = {0.1, 0.2}, b[2] = {-0.3, 0.4};
    PlanarSetCornerKey(scene, t, 1, 5, a);
    EXPECT_FALSE(PlanarHasCornerKey(scene, t, 5));
    // Filled with 9 so that a getter that writes nothing is noticed. By the second read it holds
    // corner 1's values, so the zeros for corner 0 must come from the getter.
    double xy[2] = {9, 9};
    PlanarGetCornerKey(scene, t, 1, 5, xy);
    EXPECT_EQ(xy[0], 0.1);
    PlanarGetCornerKey(scene, t, 0, 5, xy);
    EXPECT_EQ(xy[0], 0.0);
    EXPECT_EQ(xy[1], 0.0);
    PlanarSetCornerKey(scene, t, 0, 5, b);
    PlanarSetCornerKey(scene, t, 0, 9, b);
    EXPECT_TRUE(PlanarHasCornerKey(scene, t, 5));
    PlanarGetCornerKey(scene, t, 0, 5, xy);
    EXPECT_EQ(xy[1], 0.4);
    int prev = 0, next = 0;
    // Frame 7 has no key itself and lies between the keys at 5 and 9, so both neighbours are
    // reported.
    PlanarCornerKeyBracket(scene, t, 7, &prev, &next);
    EXPECT_EQ(prev, 5);
    EXPECT_EQ(next, 9);
    // Search keys: channel 48 alone, and the delete keeps one default key per channel.
    PlanarSetSearchRegionKey(scene, t, 2, 4, a);
    EXPECT_FALSE(PlanarHasSearchRegionKey(scene, t, 4));
    PlanarSetSearchRegionKey(scene, t, 0, 4, a);
    EXPECT_TRUE(PlanarHasSearchRegionKey(scene, t, 4));
    PlanarDeleteSearchRegionKeys(scene, t, 4, 8);
    EXPECT_FALSE(PlanarHasSearchRegionKey(scene, t, 4));
    // One key is still counted although frame 4 no longer has one, so a non-zero count does not
    // mean that a search region was keyed.
    EXPECT_EQ(KeyCount(trackerattr::kSearchKeys), 1);
}

TEST_F(PlanarAttrsTest, CornerSetsAndTheirImagePositions) {
    double c[4][3], img[4][2];
    bool persp = true;
    scene.SetI(0, T, t, trackerattr::kPlanarFlags);  // 2-D mode (a new tracker is perspective)
    // Frame 12 was never written, so the corners must come back as zeros. `persp` starts as true
    // so that the false has to be written by the call.
    PlanarGetCornerSet(scene, t, 12, c, &persp, img);
    EXPECT_FALSE(persp);
    for (auto& v : c) EXPECT_EQ(v[0] + v[1] + v[2], 0.0);
    const double set[4][3] = {{1, 2, 2}, {3, 4, 0}, {5, 6, 1}, {-8, 4, -4}};
    PlanarSetCornerSet(scene, t, 3, set);
    PlanarSetCornerSet(scene, t, -1, set);  // no frame: nothing written
    // Writing frame 3 grows the array to four entries, and the call with frame -1 adds none.
    EXPECT_EQ(scene.Count(T, t, trackerattr::kCornerSets), 4);
    PlanarGetCornerSet(scene, t, 3, c, &persp, img);
    EXPECT_EQ(img[0][0], 1.0);  // 2-D mode: no division
    scene.SetI(1, T, t, trackerattr::kPlanarFlags);
    PlanarGetCornerSet(scene, t, 3, c, &persp, img);
    EXPECT_TRUE(persp);
    // In perspective the first two components are divided by the third: {1, 2, 2} gives (0.5, 1)
    // and {-8, 4, -4} gives (2, -1). A third component of 0 means no division, so {3, 4, 0} stays
    // (3, 4).
    const double want[4][2] = {{0.5, 1}, {3, 4}, {5, 6}, {2, -1}};
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(img[k][0], want[k][0]) << k;
        EXPECT_EQ(img[k][1], want[k][1]) << k;
    }
    PlanarClearCornerSets(scene, t);
    // The sets occupy four consecutive attributes, and clearing has to empty all of them.
    for (int k = 0; k < 4; ++k) EXPECT_EQ(scene.Count(T, t, trackerattr::kCornerSets + k), 0);
}

// Contours as (u, flags) lists, for compact expectations.
std::string Mask(QuaScene& sc, int t) {
    // Flag 2 marks the first point of a contour and 4 a subtracting one, so 6 is a subtracting
    // start and 0 a following point. Each entry ends in a space, and so must the expected strings.
    std::string s;
    for (int i = 0; i < PlanarMaskPointCount(sc, t); ++i) {
        double uv[2];
        PlanarGetMaskPoint(sc, t, i, uv);
        s += std::to_string(int(uv[0])) + ":" + std::to_string(PlanarGetMaskFlags(sc, t, i)) + " ";
    }
    return s;
}

TEST_F(PlanarAttrsTest, ContourEdits) {
    // Appends a point and returns its index. A following point is inserted at the end first and
    // positioned second, because the index does not exist before the insert; it gets no start flag
    // and so joins the last contour.
    auto add = [&](int u, bool start) {
        const double uv[2] = {double(u), 0};
        if (start) return PlanarAddContour(scene, t, uv);
        const int i = PlanarMaskPointCount(scene, t);
        PlanarInsertMaskPoint(scene, t, i);
        PlanarSetMaskPoint(scene, t, i, uv);
        return i;
    };
    EXPECT_EQ(add(1, true), 0);
    add(2, false);
    add(3, false);
    EXPECT_EQ(add(4, true), 3);
    add(5, false);
    EXPECT_EQ(add(6, true), 5);
    EXPECT_EQ(Mask(scene, t), "1:2 2:0 3:0 4:2 5:0 6:2 ");
    EXPECT_EQ(PlanarContourCount(scene, t), 3);
    // The argument is a contour number and the result a point index: contour 1 starts at point 3,
    // after the three points of contour 0. There is no contour 3, hence -1.
    EXPECT_EQ(PlanarContourStart(scene, t, 1), 3);
    EXPECT_EQ(PlanarContourStart(scene, t, 3), -1);
    EXPECT_EQ(PlanarContourOfPoint(scene, t, 4), 1);
    EXPECT_EQ(PlanarContourLength(scene, t, 0), 3);
    // The length is asked for by point index, not by contour number: 5 is the start of the third
    // contour.
    EXPECT_EQ(PlanarContourLength(scene, t, 5), 1);

    PlanarSetContourSign(scene, t, 0, -1);
    EXPECT_EQ(PlanarContourSign(scene, t, 0), -1);
    PlanarSetContourSign(scene, t, 0, -1);  // already subtracting: unchanged
    // Start 2 plus subtract 4 makes 6. A setter that toggled would be back at 2 after the second
    // call.
    EXPECT_EQ(PlanarGetMaskFlags(scene, t, 0), 6);

    // The deleted start hands its start and subtract flags to the next point.
    PlanarDeleteMaskPoint(scene, t, 0);
    EXPECT_EQ(Mask(scene, t), "2:6 3:0 4:2 5:0 6:2 ");
    // A deleted single-point contour's start is not passed onto the next contour's start.
    PlanarDeleteMaskPoint(scene, t, 4);
    // Index 4 was the point 6:2, since the first delete had moved the later points down by one.
    EXPECT_EQ(Mask(scene, t), "2:6 3:0 4:2 5:0 ");

    // The contour changes places with the one after it, flags included, and the result is its new
    // start. The contour now ahead has two points, so that is 2.
    EXPECT_EQ(PlanarContourLater(scene, t, 0), 2);
    EXPECT_EQ(Mask(scene, t), "4:2 5:0 2:6 3:0 ");
    EXPECT_EQ(PlanarContourLater(scene, t, 2), 2);  // the last contour stays
    // Undoes the move above: the contour starting at 2 goes back to the front and keeps its
    // subtract flag.
    EXPECT_EQ(PlanarContourEarlier(scene, t, 2), 0);
    EXPECT_EQ(Mask(scene, t), "2:6 3:0 4:2 5:0 ");
    EXPECT_EQ(PlanarContourEarlier(scene, t, 0), 0);

    PlanarDeleteContour(scene, t, 0);
    EXPECT_EQ(Mask(scene, t), "4:2 5:0 ");
    scene.SetI(1, T, t, trackerattr::kLocked);
    const double uv[2] = {9, 9};
    // A locked tracker gives -1 in place of a start index, so callers must check the result before
    // using it.
    EXPECT_EQ(PlanarAddContour(scene, t, uv), -1);
    PlanarDeleteContour(scene, t, 0);
    EXPECT_EQ(Mask(scene, t), "4:2 5:0 ");
}

TEST_F(PlanarAttrsTest, BoundIndexNeedsTheOneSelectedTracker) {
    const int other = NewTracker();
    SetTrackerBoundIndex(scene, t, 3);
    // Starts at 0, a possible tracker index, so that the -1 must be written by the failing call.
    int bound = 0;
    EXPECT_EQ(GetTrackerBoundIndex(scene, &bound), -1);
    EXPECT_EQ(bound, -1);
    scene.SetSelected(t, 1);
    EXPECT_EQ(GetTrackerBoundIndex(scene, &bound), 3);
    EXPECT_EQ(bound, t);
    scene.SetSelected(other, 1);
    EXPECT_EQ(GetTrackerBoundIndex(scene, &bound), -1);
    // Now exactly one tracker is selected, but it is not the bound one, so there is still no
    // answer.
    scene.SetSelected(t, 0);
    EXPECT_EQ(GetTrackerBoundIndex(scene, &bound), -1);
    // Tracker -1 stands for none and leaves 0 as the bound uid in the scene record.
    SetTrackerBoundIndex(scene, -1, 5);
    EXPECT_EQ(scene.GetL(tables::kSceneRecord, sceneattr::kBoundTrackerUid), 0);
}

TEST_F(PlanarAttrsTest, ReferenceKeyFrameFollowsTheDirection) {
    PlanarUpgradeServices upgrade;
    // Without any corner key the two entry points differ: the free function reports -1, the
    // upgrade services fall back to frame 0.
    EXPECT_EQ(PlanarReferenceKeyFrame(scene, t, 4), -1);
    EXPECT_EQ(upgrade.PlanarReferenceKeyFrame(scene, t, 4), 0);
    const double p[2] = {0, 0};
    PlanarSetCornerKey(scene, t, 0, 2, p);
    PlanarSetCornerKey(scene, t, 0, 8, p);
    struct Case {
        int f, forward, backward;
    };
    // Forward takes the last key at or before the frame, or the first key if there is none.
    // Backward takes the first key strictly after it, or else the last key. With keys at 2 and 8,
    // frame 2 therefore gives 2 forward but 8 backward.
    for (const Case& c : {Case{0, 2, 2}, {2, 2, 8}, {5, 2, 8}, {8, 8, 8}, {10, 8, 8}}) {
        // Set anew for every case, because the previous round leaves the tracker running backward.
        scene.Trackers().SetBackward(t, 0);
        EXPECT_EQ(PlanarReferenceKeyFrame(scene, t, c.f), c.forward) << c.f;
        scene.Trackers().SetBackward(t, 1);
        EXPECT_EQ(PlanarReferenceKeyFrame(scene, t, c.f), c.backward) << c.f;
    }
}

}  // namespace
