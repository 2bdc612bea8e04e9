// The scene's mesh seams answered by the mesh library: the scene master's deletions, object
// duplication, the current thing, and the project load's texture reset.
#include <gtest/gtest.h>

#include "scene/nodetree/onoffkeys.h"
#include "scene/quai.h"
#include "scene/tables.h"
#include "scene/thing.h"
#include "scenefile/postloadupgrades.h"
#include "settings/folders.h"
#include "tests/mesh/meshfixture.h"

namespace {

using meshtest::MeshSceneTest;

TEST_F(MeshSceneTest, DeletingACameraWithItsShotDropsThatShotsLinks) {
    int second = -1, third = -1;
    scene.CreateCamera(second);
    scene.CreateCamera(third);
    const int h = scene.Objects().GetShot(second);
    ASSERT_EQ(h, 1);
    const int m = NewMesh("L", {{0, 0, 0}, {1, 0, 0}});
    for (int s = 0; s < 3; ++s) meshes.SetLink(m, s, {s, 1, 0});
    ASSERT_EQ(scene.DeleteObject(second), 1);
    ASSERT_EQ(meshes.GetLinkCount(m), 2);
    MeshTrackerLink l;
    meshes.GetLink(m, 1, l);
    EXPECT_EQ(l.shot, 1);
}

TEST_F(MeshSceneTest, DuplicatingAnObjectCopiesItsMeshesOntoTheCopy) {
    const int obj = NewObject();
    const int m = NewMesh("Rock", {{1, 2, 3}});
    meshes.SetParentObject(m, obj);
    int copy = -1;
    scene.DuplicateObject(copy, obj);
    ASSERT_NE(copy, obj);
    ASSERT_EQ(meshes.Count(), 2);
    EXPECT_EQ(meshes.GetParentObject(1), copy);
    ASSERT_EQ(scene.GetLinkedMeshCount(copy), 1);
    EXPECT_EQ(scene.GetLinkedMesh(copy, 0), 1);
    EXPECT_EQ(scene.GetLinkedMeshCount(obj), 1);
}

TEST_F(MeshSceneTest, TheCurrentThingNamesAndDeletesASelectedMesh) {
    NewMesh("A");
    NewMesh("B");
    meshes.SelectMesh(1);
    Thing* thing = scene.MakeCurrentThing(0);
    ASSERT_NE(thing, nullptr);
    StrBuf name;
    thing->GetName(name);
    EXPECT_STREQ(name.CStr(), "B");
    EXPECT_TRUE(meshes.IsMeshSelected(1));
    thing->Delete();
    delete thing;
    EXPECT_EQ(meshes.Count(), 1);
    EXPECT_EQ(meshes.SelectedCount(), 0);
}

TEST_F(MeshSceneTest, AnOldRowGetsItsTextureDefaultsFromTheLoad) {
    const int m = NewMesh("Old");
    // A row written before the texture settings: 27 entries.
    scene.DeleteAt(meshattr::kCount - 27, tables::kMeshes, m, 27);
    ASSERT_EQ(scene.Count(tables::kMeshes, m), 27);
    UpgradeLoadedScene(scene, ProgramVersionNumber());
    EXPECT_EQ(meshes.GetTexWidth(m), 1024);
    EXPECT_EQ(meshes.GetTexAlphaMode(m), 2);
    EXPECT_EQ(meshes.TexFrameState(m, 5), 1);
    // The load's own default for the tilt limit of an old row.
    EXPECT_EQ(meshes.GetTexTiltLimit(m), 0.0);
}

}  // namespace
