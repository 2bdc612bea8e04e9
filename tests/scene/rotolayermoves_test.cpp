// Roto layers changing hands: a layer moved to another shot, a layer handed to the camera of
// its shot or to a moving object's stereo partner, the enable-key lookup, and which edits set
// the roto-changed flag.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "scene/tables.h"
#include "tests/support/trackerscene.h"

namespace {

// Two cameras with a shot each. Layer 0 is the matte of cam's shot and layer 1 that of the other
// shot, and the tests rely on these numbers.
struct RotoMoveTest : trackerscene::TrackerSceneTest {
    void SetUp() override {
        trackerscene::TrackerSceneTest::SetUp();
        shot = scene.GetShot(cam);
        scene.CreateCamera(other);
        otherShot = scene.GetShot(other);
        ASSERT_NE(shot, otherShot);
        ASSERT_EQ(scene.Rotos().GetLayerCount(), 2);  // each camera's full-frame matte
    }
    // Reads a shot's layer stack in list order; the last entry is the top of the stack.
    std::vector<int> ShotList(int s) {
        std::vector<int> ids;
        for (int i = 0; i < scene.GetRotoLayerCount(s); ++i) {
            int id = -1;
            ids.push_back(scene.GetRotoLayerId(id, s, i));
        }
        return ids;
    }
    int EmptyLayer(int s) {
        RotoShape shape;
        shape.kind = RotoShape::kEmpty;
        return scene.CreateLayer(s, shape);
    }
    // Writes the flag straight into the scene record. Setting up layers can raise it, so tests
    // clear it just before the edit they measure.
    void ClearChanged() { scene.SetI(0, tables::kSceneRecord, sceneattr::kRotoChanged); }
    int shot = -1, other = -1, otherShot = -1;
};

TEST_F(RotoMoveTest, MoveLayerToShotKeepsBothShotListsRight) {
    const int extra = EmptyLayer(shot);
    ASSERT_EQ(ShotList(shot), (std::vector<int>{0, extra}));
    ASSERT_EQ(ShotList(otherShot), std::vector<int>{1});
    // Closes the setup as its own undo entry, so the single undo step further down takes back the
    // move and nothing before it.
    scene.Accept("Setup");
    ClearChanged();

    scene.Begin();
    scene.MoveLayerToShot(0, otherShot);
    scene.Accept("move");
    EXPECT_EQ(scene.GetLayerShot(0), otherShot);
    EXPECT_EQ(ShotList(shot), std::vector<int>{extra});
    EXPECT_EQ(ShotList(otherShot), (std::vector<int>{1, 0}));  // on top of the stack
    EXPECT_EQ(scene.GetRotoChanged(), 1);

    // One undo step puts the layer back in its place in the old stack.
    scene.UndoStep();
    EXPECT_EQ(scene.GetLayerShot(0), shot);
    EXPECT_EQ(ShotList(shot), (std::vector<int>{0, extra}));
    EXPECT_EQ(ShotList(otherShot), std::vector<int>{1});

    // Only the first entry goes: a list that names the layer twice keeps the second.
    scene.InsertRotoLayerId(shot, 2, 0);
    // The undo has put layer 0 back, and with the extra entry the list reads 0, extra, 0. Dropping
    // the first 0 leaves extra, 0.
    scene.MoveLayerToShot(0, otherShot);
    EXPECT_EQ(ShotList(shot), (std::vector<int>{extra, 0}));
    EXPECT_EQ(ShotList(otherShot), (std::vector<int>{1, 0}));
}

TEST_F(RotoMoveTest, MoveLayerToItsOwnShotChangesNothing) {
    ClearChanged();
    scene.MoveLayerToShot(1, otherShot);
    EXPECT_EQ(ShotList(otherShot), std::vector<int>{1});
    EXPECT_EQ(ShotList(shot), std::vector<int>{0});
    EXPECT_EQ(scene.GetRotoChanged(), 0);
}

TEST_F(RotoMoveTest, RetargetLayerObject) {
    // Stereo shots, so that objects have partners.
    constexpr int kStereoRole = 69;  // 1 the primary shot, 2 the secondary
    scene.SetI(1, tables::kShots, shot, kStereoRole);
    scene.SetI(2, tables::kShots, otherShot, kStereoRole);
    const int left = NewObject(), right = NewObject(), lone = NewObject();
    for (const auto& [obj, camera] : {std::pair{left, cam}, std::pair{right, other}, std::pair{lone, cam}}) {
        // Cell 1 of an object row takes its camera and cell 2 its shot; left and lone belong to
        // cam, right to the other camera.
        scene.SetI(camera, tables::kObjects, obj, 1);
        scene.SetI(scene.GetShot(camera), tables::kObjects, obj, 2);
    }
    scene.SetI(right, tables::kObjects, left, objectattr::kPartner);
    scene.SetI(-1, tables::kObjects, lone, objectattr::kPartner);
    // Confirms that the raw cells written above are the ones the object accessors read, since the
    // cases depend on them.
    ASSERT_EQ(scene.Objects().GetShot(left), shot);
    const int layer = EmptyLayer(shot);
    const struct {
        const char* name;
        int shotOfLayer, before, after;
        bool changed;
    } cases[] = {
        {"a camera's layer moved to another shot takes that shot's camera", otherShot, cam, other, true},
        {"a camera's layer in its own shot keeps the camera", shot, cam, cam, true},
        {"a moving object's layer goes to its stereo partner", shot, left, right, true},
        {"an object without a partner leaves the layer without object", shot, lone, -1, true},
        {"a layer without object stays so", shot, -1, -1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // All cases share one layer, so both its shot and its object are set anew each time. The
        // flag is cleared only afterwards because SetLayerObject raises it itself.
        scene.SetLayerShot(layer, c.shotOfLayer);
        scene.SetLayerObject(layer, c.before);
        ClearChanged();
        scene.RetargetLayerObject(layer);
        EXPECT_EQ(scene.GetLayerObject(layer), c.after);
        EXPECT_EQ(scene.GetLayerShot(layer), c.shotOfLayer);
        // The flag goes up even when a camera's layer keeps its camera, as the object is written
        // again. Only a layer without object is left alone.
        EXPECT_EQ(scene.GetRotoChanged(), c.changed ? 1 : 0);
    }
}

TEST_F(RotoMoveTest, FindEnableKeyFindsOnlyExactFrames) {
    // On from frame 0; off at 5, on again at 8.
    scene.SetLayerEnabledAt(0, 5, 0);
    scene.SetLayerEnabledAt(0, 8, 1);
    const struct { int frame, key; } cases[] = {{0, 0}, {5, 1}, {8, 2}, {-1, -1}, {3, -1}, {6, -1}, {9, -1}, {100, -1}};
    // The result is the key's index, not its frame: keys at 0, 5 and 8 give 0, 1 and 2. Frame 3
    // gives -1 although the layer is on there, because no key sits on it.
    for (const auto& c : cases) EXPECT_EQ(scene.FindEnableKey(0, c.frame), c.key) << "frame " << c.frame;
    EXPECT_TRUE(scene.HasKeyAt(0, 5));
    scene.Rotos().DeleteEnableKeys(0, 5, 0);
    EXPECT_EQ(scene.FindEnableKey(0, 5), -1);
    // With the key at 5 gone, the key at 8 moves down from index 2 to 1.
    EXPECT_EQ(scene.FindEnableKey(0, 8), 1);
}

TEST_F(RotoMoveTest, WhichEditsMarkTheRotoChanged) {
    const struct {
        const char* name;
        std::function<void()> edit;
        int flag;
    } cases[] = {
        {"object", [&] { scene.SetLayerObject(0, -1); }, 1},
        {"enable state", [&] { scene.SetLayerEnabledAt(0, 4, 0); }, 1},
        {"moved to a shot", [&] { scene.MoveLayerToShot(0, otherShot); }, 1},
        {"an enable key deleted", [&] { scene.Rotos().DeleteEnableKeys(0, 0, 0); }, 1},
        {"no enable key to delete", [&] { scene.Rotos().DeleteEnableKeys(0, 6, 0); }, 0},
        {"shot attribute alone", [&] { scene.SetLayerShot(0, otherShot); }, 0},
        {"name", [&] { scene.SetLayerName(0, "Garbage"); }, 0},
        {"lock", [&] { scene.SetLayerLocked(0, 1); }, 0},
        {"refused on a locked layer",
         [&] {
             // The lock case above shows that locking leaves the flag at 0, so a 1 here could only
             // come from the enable edit that must be refused.
             scene.SetLayerLocked(0, 1);
             scene.SetLayerEnabledAt(0, 4, 0);
         },
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Rebuilds the whole scene for each case, so that a lock or a moved layer does not leak
        // into the next. The edits capture by reference and therefore read otherShot as the new
        // SetUp leaves it.
        TearDown();
        SetUp();
        ClearChanged();
        c.edit();
        EXPECT_EQ(scene.GetRotoChanged(), c.flag);
    }
    // Any other value becomes 1.
    scene.SetI(7, tables::kSceneRecord, sceneattr::kRotoChanged);
    scene.MarkRotoChanged();
    EXPECT_EQ(scene.GetRotoChanged(), 1);
}

}  // namespace
