// Roto layers: point keys and their in-betweens, the shapes a layer starts from, the full-frame
// matte of a new camera, names, deletion and renumbering, locks, upgrades of old layers and
// undo of every edit.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "scene/nodetree/nodetab.h"
#include "scene/nodetree/onoffkeys.h"
#include "scene/tables.h"
#include "tests/support/trackerscene.h"

namespace {

// The camera's own matte is already layer 0 when a test starts, so the first layer a test creates
// gets index 1.
struct RotoLayerTest : trackerscene::TrackerSceneTest {
    void SetUp() override {
        trackerscene::TrackerSceneTest::SetUp();
        shot = scene.GetShot(cam);
        ASSERT_GE(shot, 0);
        aspect = scene.GetAspect(shot);
    }
    // The box is given as two opposite corners, x0, y0 and x1, y1. An empty layer needs no box and
    // leaves them at zero.
    int Layer(int kind, double x0 = 0, double y0 = 0, double x1 = 0, double y1 = 0) {
        RotoShape shape;
        shape.kind = kind;
        shape.box[0] = x0, shape.box[1] = y0, shape.box[2] = x1, shape.box[3] = y1;
        return scene.CreateLayer(shot, shape);
    }
    std::string Name(int layer) {
        StrBuf s;
        scene.GetLayerName(s, layer);
        return s.CStr();
    }
    std::vector<int> ShotList(int s) {
        std::vector<int> ids;
        for (int i = 0; i < scene.GetRotoLayerCount(s); ++i) {
            int id = -1;
            ids.push_back(scene.GetRotoLayerId(id, s, i));
        }
        return ids;
    }
    // Every layer's names, flags and point keys, to compare states exactly.
    std::string Snapshot() {
        std::ostringstream o;
        // 17 significant digits are enough to tell any two doubles apart, so equal text means
        // equal coordinates and not merely close ones.
        o.precision(17);
        for (int l = 0; l < scene.Rotos().GetLayerCount(); ++l) {
            o << Name(l) << ' ' << scene.GetLayerObject(l) << ' ' << scene.GetLayerShot(l) << ' '
              << scene.IsLayerLocked(l) << ' ' << scene.GetPointCount(l) << '|';
            for (int p = 0; p < scene.GetPointCount(l); ++p) {
                o << scene.IsPointCorner(l, p) << ':';
                // Only frames 0 to 11 are captured; an edit checked through a snapshot has to
                // change something in that range.
                for (int f = 0; f < 12; ++f) {
                    const Vec2 q = scene.GetPointAt(l, p, f);
                    o << scene.IsPointKey(l, p, f) << ',' << q.x << ',' << q.y << ';';
                }
            }
            for (int f = 0; f < 12; ++f) o << scene.IsLayerEnabledAt(l, f);
            o << '\n';
        }
        // The stacks of all shots are included, so a layer that is deleted or renumbered shows up
        // even where its points look the same.
        for (int s = 0; s < scene.Count(tables::kShots); ++s)
            for (int id : ShotList(s)) o << id << ',';
        return o.str();
    }
    int shot = -1;
    double aspect = 1;
};

TEST_F(RotoLayerTest, ANewCameraHasItsUntouchedFullFrameMatte) {
    ASSERT_EQ(scene.Rotos().GetLayerCount(), 1);
    EXPECT_EQ(ShotList(shot), std::vector<int>{0});
    EXPECT_EQ(scene.GetLayerObject(0), cam);
    EXPECT_EQ(Name(0), "Spline1");
    // Point 0 is the centre, point 1 the handle, and points 2 to 5 are the corners of the outline.
    ASSERT_EQ(scene.GetPointCount(0), 6);
    // The expected corners go through float and back to double because the stored coordinates have
    // float precision; a plain double aspect could miss the exact comparison.
    const float a = float(aspect);
    const Vec2 corners[4] = {{a, -1}, {a, 1}, {-a, 1}, {-a, -1}};
    for (int p = 2; p < 6; ++p) {
        const Vec2 q = scene.GetPointAt(0, p, 0);
        EXPECT_EQ(q.x, double(corners[p - 2].x)) << p;
        EXPECT_EQ(q.y, double(corners[p - 2].y)) << p;
        EXPECT_EQ(scene.IsPointCorner(0, p), 1);
    }
    EXPECT_EQ(scene.GetPointAt(0, 1, 0).x, 1.0);  // the handle, relative to the centre at 0
    EXPECT_TRUE(scene.IsDefaultFrameMatte(shot));

    // An edit of a corner, a second layer or an inversion ends it.
    scene.SetLayerInvert(0, 1);
    EXPECT_FALSE(scene.IsDefaultFrameMatte(shot));
    // The check looks at the present state and not at the history: taking back the inversion, or
    // deleting the second layer below, makes the matte count as untouched again.
    scene.SetLayerInvert(0, 0);
    Layer(RotoShape::kEmpty);
    EXPECT_FALSE(scene.IsDefaultFrameMatte(shot));
    scene.DeleteLayer(1);
    EXPECT_TRUE(scene.IsDefaultFrameMatte(shot));
    scene.SetPointAt(0, 3, 4, {0.5, 1}, 1);
    EXPECT_FALSE(scene.IsDefaultFrameMatte(shot));
}

TEST_F(RotoLayerTest, KeysAreHeldAndInterpolatedLinearly) {
    const int l = Layer(RotoShape::kEmpty);
    // A point whose one key is at frame 10 reads it everywhere.
    const int p = scene.AppendPoint(l);
    scene.SetPointAt(l, p, 10, {0.25, -0.5}, 1);
    for (int f : {0, 5, 10, 40}) {
        EXPECT_NEAR(scene.GetPointAt(l, p, f).x, 0.25, 1e-7) << f;
        EXPECT_NEAR(scene.GetPointAt(l, p, f).y, -0.5, 1e-7) << f;
    }
    // A negative frame reads the list's empty default: the point falls on the centre.
    EXPECT_EQ(scene.GetPointAt(l, p, -3).x, 0.0);
    // The creation key at 0 (x = 0) and one at 10 (x = 1).
    const int m = Layer(RotoShape::kEmpty);
    // Point 0 already has a key at frame 0 from the layer's creation. Frame 5 lies halfway between
    // x = 0 and x = 1, and frame 20 holds the last key's value.
    scene.SetPointAt(m, 0, 10, {1, 0}, 1);
    EXPECT_DOUBLE_EQ(scene.GetPointAt(m, 0, 5).x, 0.5);
    EXPECT_DOUBLE_EQ(scene.GetPointAt(m, 0, 20).x, 1.0);
    EXPECT_EQ(scene.IsPointKey(m, 0, 5), 0);
    EXPECT_EQ(scene.IsPointKey(m, 0, 10), 1);
    EXPECT_EQ(scene.IsPointKey(m, 0, 20), 0);  // beyond the list
    EXPECT_TRUE(scene.HasKeyAt(m, 10));
    EXPECT_FALSE(scene.HasKeyAt(m, 5));

    // A key far beyond the end grows the list and fills the gap.
    scene.SetPointAt(m, 0, 99, {1, 0}, 1);
    scene.SetPointAt(m, 0, 300, {3, 0}, 1);
    // The list has one element per frame, so a key at frame 300 makes 301 elements; those between
    // the keys are filled in but do not count as keys.
    EXPECT_EQ(scene.Count(tables::kRotoPoints, m, 0), 301);
    EXPECT_EQ(scene.IsPointKey(m, 0, 150), 0);
    // Frame 200 is 101 frames past the key at 99, on a span of 201 frames from x = 1 to x = 3,
    // which gives about 2.005.
    EXPECT_NEAR(scene.GetPointAt(m, 0, 200).x, 1 + 2.0 * 101 / 201, 1e-6);

    // Deleting a key keeps the element and re-interpolates.
    scene.DeletePointKey(m, 0, 300);
    EXPECT_EQ(scene.IsPointKey(m, 0, 300), 0);
    // With its key gone, frame 300 lies beyond the last remaining key at 99 and holds that key's x
    // of 1.
    EXPECT_DOUBLE_EQ(scene.GetPointAt(m, 0, 300).x, 1.0);
}

TEST_F(RotoLayerTest, TheHandleTurnsAndScalesTheOutline) {
    const int l = Layer(RotoShape::kRectangle, -0.5, -0.25, 0.5, 0.25);
    // Outline points are stored relative to the centre and the handle. The handle is 0.5 long
    // here, so the corner (0.5, -0.25) is kept as (1, -0.5).
    const Vec2 before = scene.GetPointAt(l, 3, 0);  // (1, -d) in the handle's frame
    EXPECT_DOUBLE_EQ(before.x, 0.5);
    EXPECT_DOUBLE_EQ(before.y, -0.25);
    // A 90-degree turn of the handle about the centre at frame 0.
    const Vec2 c = scene.GetPointAt(l, 0, 0), h = scene.GetPointAt(l, 1, 0);
    // Maps the handle's offset (x, y) to (-y, x) and writes point 1 alone. Point 3 keeps its
    // stored (1, -0.5), which the turned handle now places at (0.25, 0.5).
    scene.SetPointAt(l, 1, 0, {c.x - (h.y - c.y), c.y + (h.x - c.x)}, 1);
    const Vec2 after = scene.GetPointAt(l, 3, 0);
    EXPECT_NEAR(after.x, 0.25, 1e-7);
    EXPECT_NEAR(after.y, 0.5, 1e-7);
    EXPECT_EQ(scene.IsPointKey(l, 3, 0), 1);

    // A rectangle of zero width has a zero handle: outline keys cannot be written, and the
    // outline sits on the centre.
    const int flat = Layer(RotoShape::kRectangle, 0.2, -0.5, 0.2, 0.5);
    EXPECT_EQ(scene.GetPointAt(flat, 1, 0).x, double(0.2f));
    const Vec2 p = scene.GetPointAt(flat, 4, 0);
    EXPECT_EQ(p.x, double(0.2f));
    EXPECT_EQ(p.y, 0.0);
    // Storing the point would mean expressing it in units of a handle of length zero, which has no
    // answer. The write is dropped, so no key appears and no NaN gets into the list.
    scene.SetPointAt(flat, 4, 3, {1, 1}, 1);
    EXPECT_EQ(scene.IsPointKey(flat, 4, 3), 0);
    EXPECT_FALSE(std::isnan(scene.GetPointAt(flat, 4, 3).x));
}

TEST_F(RotoLayerTest, CircleAndImageLayers) {
    const int l = Layer(RotoShape::kCircle, -1, -1, 1, 1);
    for (int p = 2; p < 6; ++p) EXPECT_EQ(scene.IsPointCorner(l, p), 0);
    // The circle goes around the box and not inside it: for a box from -1 to 1 the radius is the
    // square root of 2.
    const Vec2 q = scene.GetPointAt(l, 2, 0);  // through the box's corner
    EXPECT_NEAR(std::hypot(q.x, q.y), std::sqrt(2.0), 1e-6);

    RotoShape image;
    image.kind = RotoShape::kImage;
    image.file = "/mattes/a_very_long_matte_name.0001.png";
    const int a = scene.CreateLayer(shot, image), b = scene.CreateLayer(shot, image);
    // The layer takes the file's name without folder and extension, cut to 15 characters. The
    // second layer from the same file gets a number added after the cut, so its name is 16 long.
    EXPECT_EQ(Name(a), "a_very_long_mat");
    EXPECT_EQ(Name(b), "a_very_long_mat1");
    EXPECT_TRUE(scene.IsImageBased(a));
    EXPECT_EQ(scene.GetPointCount(a), 0);
    EXPECT_EQ(scene.Count(tables::kRotoLayers, a, 0), 2);
    // Backslashes separate folders too. Nothing is left of this name once the extension is
    // removed, so the layer falls back to Alpha.
    image.file = "C:\\mattes\\.png";
    EXPECT_EQ(Name(scene.CreateLayer(shot, image)), "Alpha");
}

TEST_F(RotoLayerTest, NamesAreReusedAndDeletionRenumbers) {
    EXPECT_EQ(Name(Layer(RotoShape::kEmpty)), "Spline2");
    EXPECT_EQ(Name(Layer(RotoShape::kEmpty)), "Spline3");
    scene.DeleteLayer(1);
    // Deleting layer 1 freed Spline2, and the lowest free number is taken again. With Spline1 to
    // Spline3 then in use, the duplicate becomes Spline4.
    EXPECT_EQ(Name(Layer(RotoShape::kEmpty)), "Spline2");
    EXPECT_EQ(Name(scene.DuplicateLayer(0)), "Spline4");
    StrBuf s;
    scene.UniqueLayerName(s, "Free", 0);
    EXPECT_STREQ(s.CStr(), "Free");

    // Layers 0-4 in the shot's list; deleting 3 drops its entry and moves 4 to 3.
    ASSERT_EQ(scene.Rotos().GetLayerCount(), 4);
    Layer(RotoShape::kEmpty);
    ASSERT_EQ(ShotList(shot), (std::vector<int>{0, 1, 2, 3, 4}));
    scene.DeleteLayer(3);
    EXPECT_EQ(ShotList(shot), (std::vector<int>{0, 1, 2, 3}));

    // By id: the layer that carries it, whatever its index; an unknown id deletes nothing.
    auto ids = [&] {
        std::vector<int64_t> out;
        for (int l = 0; l < scene.Rotos().GetLayerCount(); ++l) out.push_back(scene.GetLayerId(l));
        return out;
    };
    const std::vector<int64_t> before = ids();
    scene.DeleteLayerById(before[2]);
    // Ids stay with their layers while the indexes shift: the layer that was at index 3 is now at
    // 2 and keeps its id.
    EXPECT_EQ(ids(), (std::vector<int64_t>{before[0], before[1], before[3]}));
    scene.DeleteLayerById(-12345);
    EXPECT_EQ(ids().size(), 3u);
}

TEST_F(RotoLayerTest, LockedLayersRefuseEdits) {
    const int l = Layer(RotoShape::kRectangle, -0.5, -0.5, 0.5, 0.5);
    scene.SetLayerLocked(l, 1);
    // Taken after locking, since the lock flag is part of the snapshot. One comparison at the end
    // then covers all the refused edits.
    const std::string before = Snapshot();
    EXPECT_EQ(scene.AppendPoint(l), -1);
    scene.DeletePoint(l, 3);
    scene.SetPointAt(l, 2, 4, {0, 0}, 1);
    scene.KeyAllPointsAt(l, 6);
    scene.DeletePointKey(l, 2, 0);
    scene.SetPointCorner(l, 2, 0);
    scene.SetLayerEnabledAt(l, 3, 0);
    EXPECT_EQ(scene.Rotos().DeleteEnableKeys(l, 0, 8), 0);
    EXPECT_EQ(Snapshot(), before);
    // The name and the lock itself stay writable; points 0 and 1 never go.
    scene.SetLayerName(l, "Kept");
    scene.SetLayerLocked(l, 0);
    scene.DeletePoint(l, 1);
    EXPECT_EQ(scene.GetPointCount(l), 6);
    // The same call returned -1 under the lock and now returns the new point's index, 6, so the
    // lock alone was the reason for the refusal.
    EXPECT_EQ(scene.AppendPoint(l), 6);
}

TEST_F(RotoLayerTest, EveryEditIsUndoneAndRedoneExactly) {
    // Puts the fixture's own edits in a separate undo entry, so that undoing the first step does
    // not reach into them.
    scene.Accept("Setup");
    // Runs one edit as a transaction and compares snapshots after the edit, the undo and the redo.
    // The redo leaves the edit in place, so every step works on the result of the steps before it
    // and their order matters.
    const auto step = [&](const char* name, const std::function<void()>& edit) {
        const std::string before = Snapshot();
        scene.Begin();
        edit();
        scene.Accept(name);
        const std::string after = Snapshot();
        // An edit that changed nothing visible would pass the undo and redo checks without testing
        // them.
        ASSERT_NE(after, before) << name;
        scene.UndoStep();
        EXPECT_EQ(Snapshot(), before) << name;
        scene.RedoStep();
        EXPECT_EQ(Snapshot(), after) << name;
    };
    step("create", [&] { Layer(RotoShape::kCircle, -0.5, -0.5, 0.5, 0.5); });
    step("key", [&] { scene.SetPointAt(1, 3, 7, {0.1, 0.2}, 1); });
    step("key all", [&] { scene.KeyAllPointsAt(1, 9); });
    step("append", [&] {
        const int p = scene.AppendPoint(1);
        scene.SetPointAt(1, p, 2, {0.3, 0.3}, 1);
    });
    // Removing point 2 moves the later points down by one. The key set on point 3 at frame 7 is
    // then on point 2, which is where the next step deletes it.
    step("delete point", [&] { scene.DeletePoint(1, 2); });
    step("delete key", [&] { scene.DeletePointKey(1, 2, 7); });
    step("enable", [&] { scene.SetLayerEnabledAt(1, 5, 0); });
    step("duplicate", [&] { scene.DuplicateLayer(1); });
    step("rescale", [&] {
        const double old = scene.GetAspect(shot);
        scene.SetAspect(shot, old * 2);
        scene.RescaleForAspect(shot, old);
    });
    // Removing the first layer also renumbers the circle and its duplicate, so the undo has to
    // restore their indexes and the shot's list as well.
    step("delete layer", [&] { scene.DeleteLayer(0); });
}

TEST_F(RotoLayerTest, RescaleStretchesOutlineKeysOnly) {
    const int l = Layer(RotoShape::kRectangle, -0.5, -0.5, 0.5, 0.5);
    scene.SetPointAt(l, 2, 6, {-0.25, -0.5}, 1);
    // Read before the aspect changes, as the later checks compare with these values. Between the
    // keys at 0 (-0.5) and 6 (-0.25), point 2 has x = -0.375 at frame 3.
    const Vec2 c = scene.GetPointAt(l, 0, 6), p6 = scene.GetPointAt(l, 2, 6), p3 = scene.GetPointAt(l, 2, 3);
    const double old = scene.GetAspect(shot);
    scene.SetAspect(shot, old * 1.5);
    // The new aspect must be set first: the call gets only the old one and stretches x by new over
    // old, here 1.5.
    scene.RescaleForAspect(shot, old);
    EXPECT_EQ(scene.GetPointAt(l, 0, 6).x, c.x);
    EXPECT_NEAR(scene.GetPointAt(l, 2, 6).x, p6.x * 1.5, 1e-6);
    EXPECT_NEAR(scene.GetPointAt(l, 2, 0).x, -0.5 * 1.5, 1e-6);
    EXPECT_NEAR(scene.GetPointAt(l, 2, 3).x, p3.x * 1.5, 1e-6);  // in-betweens follow their keys
}

TEST_F(RotoLayerTest, OldLayersAreUpgradedAndEmptyPointsRepaired) {
    const int l = scene.Rotos().GetLayerCount();
    // Builds a layer in the old layout by hand, with cells 0 to 3 only, because CreateLayer would
    // give it the full row.
    scene.NewNodeTab(tables::kRotoLayers, l);
    const int32_t none = -1;
    scene.NewListHdr(DT_INT, &none, 4, tables::kRotoLayers, l, 0);
    scene.SetI(-1, tables::kRotoLayers, l, 1);
    scene.SetI(shot, tables::kRotoLayers, l, 2);
    scene.SetS("old", tables::kRotoLayers, l, 3);
    scene.NewNodeTab(tables::kRotoPoints, l);
    for (int p = 0; p < 3; ++p) {
        scene.SetI(0, tables::kRotoLayers, l, 0, p);
        // Gives each point a node without any key, the state that RepairEmptyPoints looks for
        // further down.
        scene.InsertAt(1, tables::kRotoPoints, l, p);
    }
    EXPECT_EQ(scene.UpgradeLayers(), 12);
    EXPECT_EQ(Name(l), "Spline" + std::to_string(l + 1));
    // The row grows from 4 cells to 18, and the checks below sample the values that the new cells
    // start with.
    EXPECT_EQ(scene.Count(tables::kRotoLayers, l), 18);
    EXPECT_EQ(scene.IsLayerEnabledAt(l, 0), 1);
    EXPECT_EQ(scene.GetLayerColor(l), 8487555);
    EXPECT_EQ(scene.GetLayerAttr16(l), 255);
    EXPECT_EQ(scene.Count(tables::kRotoLayers, l, 10), 3);
    // A second run finds nothing left to do, so upgrading a scene that is already current changes
    // nothing.
    EXPECT_EQ(scene.UpgradeLayers(), 0);

    // All three points were empty. Each gets a key at frame 0, with the handle one unit from the
    // centre so that the outline has a usable frame.
    EXPECT_EQ(scene.RepairEmptyPoints(), 3);
    EXPECT_EQ(scene.GetPointAt(l, 1, 0).x, 1.0);  // the handle, on a centre at 0
    EXPECT_EQ(scene.IsPointKey(l, 2, 0), 1);
    EXPECT_EQ(scene.RepairEmptyPoints(), 0);
}

TEST_F(RotoLayerTest, DeletingACameraTakesItsShotsLayers) {
    int other = -1;
    scene.CreateCamera(other);
    const int otherShot = scene.GetShot(other);
    ASSERT_EQ(scene.Rotos().GetLayerCount(), 2);
    EXPECT_EQ(scene.GetLayerShot(1), otherShot);
    scene.SetSelectedLayer(1);
    EXPECT_EQ(scene.GetSelectedLayer(), 1);
    int gone = cam;
    scene.DeleteObject(gone);
    // The first camera's matte went with its shot, and the second camera's layer moved from index
    // 1 to 0. Its object and shot numbers must follow the renumbering, so both now read 0.
    ASSERT_EQ(scene.Rotos().GetLayerCount(), 1);
    EXPECT_EQ(scene.GetLayerObject(0), 0);
    EXPECT_EQ(scene.GetLayerShot(0), 0);
}

}  // namespace
