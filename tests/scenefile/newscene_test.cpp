// A new scene with two cameras, a moving object and trackers survives a save and a read,
// node for node; and a new scene starts from the scene record's defaults with one camera.
#include <gtest/gtest.h>

#include <filesystem>

#include "scene/quai.h"
#include "scene/tables.h"
#include "scenefile/scenefile.h"
#include "tests/support/objectscene.h"
#include "tests/support/qvsbytes.h"

namespace {

using objectscene::ObjectSceneTest;

qvsbytes::Bytes Written(const NodeHdr& node) {
    qvsbytes::MemWriter writer;
    EXPECT_TRUE(node.Write(writer));
    return writer.bytes;
}

TEST_F(ObjectSceneTest, NewSceneHasOneCameraAndNoHistory) {
    int cam = -1;
    scene.NewScene(cam);
    EXPECT_EQ(cam, 0);
    EXPECT_EQ(scene.Objects().GetCount(), 1);
    EXPECT_EQ(scene.Count(tables::kShots), 1);
    EXPECT_EQ(scene.GetL(tables::kSceneRecord, 72), scene.GetL(tables::kSceneRecord, 71));
    EXPECT_EQ(scene.GetI(tables::kSceneRecord, sceneattr::kCleanupStored), 1);
    EXPECT_EQ(scene.GetD(tables::kSceneRecord, 116), 1.0);
    EXPECT_EQ(scene.undoList.Count(), 0);
    EXPECT_EQ(scene.pending.Count(), 0);
}

TEST_F(ObjectSceneTest, NewSceneRoundTripsThroughTheSceneFile) {
    int cam = -1;
    scene.NewScene(cam);
    scene.SuspendUndo();
    int cam2 = -1, obj = -1;
    scene.CreateCamera(cam2);
    scene.activeObject = cam2;
    scene.activeShot = scene.Objects().GetShot(cam2);
    scene.CreateObject(obj, 1);
    for (int row : {cam, cam2, obj}) {
        int t = -1;
        scene.Create(t, row);
        const double p[2] = {0.25, -0.5};
        scene.SetKey(t, 3, p, 0);
        scene.SetEnabledFrom(t, 0, 1);
    }
    scene.ResumeUndo();

    const std::filesystem::path path = dir / "roundtrip.qvs";
    ASSERT_TRUE(WriteSceneFile(scene, path.c_str()).has_value());
    QuaI back;
    back.SuspendUndo();
    back.ResetTables();
    back.ResumeUndo();
    ASSERT_EQ(ReadSceneFile(back, path.c_str(), 0), 0);
    // The writer renews the save time (37); compare the trees with it aligned.
    StrBuf saved;
    back.GetString(saved, tables::kSceneRecord, 37);
    scene.SuspendUndo();
    scene.SetS(saved.CStr(), tables::kSceneRecord, 37);
    scene.ResumeUndo();
    EXPECT_EQ(Written(*back.root), Written(*scene.root));
    EXPECT_EQ(back.Trackers().GetCount(), 3);
}

}  // namespace

namespace {

TEST_F(ObjectSceneTest, NewSceneDropsAChangeMadeOutsideATransaction) {
    scene.NewNodeTab(tables::kSceneRecord, 0);
    scene.SetD(2.5, tables::kSceneRecord, 0, 1);
    int cam = -1;
    scene.NewScene(cam);
    scene.Cancel();
    EXPECT_EQ(scene.Objects().GetCount(), 1);
}

}  // namespace
