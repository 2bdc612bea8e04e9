/*
 * Builds trees of VorlTrack nodes from a small scene and checks their shape, channel values,
 * transforms, dump and hash. BuildVorlTrack climbs from the object asked for to its topmost
 * ancestor, hands the whole tree to the caller's unique_ptr and returns the node of that object,
 * so the pointer is good only while the tree lives. Tests edit the scene between SuspendUndo and
 * ResumeUndo, then build; ReadChannels goes back to the scene on each call, so later edits show up
 * in an existing node. The later tests feed in looped, repeated and very deep child lists, which
 * must still give a finite tree with one node an object.
 */
#include "geotrack/vorltrack.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "mesh/meshaccess.h"
#include "mesh/meshservices.h"
#include "scene/quai.h"
#include "scene/tables.h"
#include "tests/support/trackerscene.h"

namespace {

void ExpectXformNear(const Xform34& a, const Xform34& b, double tol = 1e-12) {
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(a.R[r][c], b.R[r][c], tol) << r << c;
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(a.T[c], b.T[c], tol) << c;
}

// The translation is written in after the rotation is made, so it is not itself turned: a point is
// rotated about z, then moved by (x, y, z).
Xform34 Pose(double angle, double x, double y, double z) {
    Xform34 p = Xform34::RotationZ(angle);
    p.T[0] = x, p.T[1] = y, p.T[2] = z;
    return p;
}

// A chain root -> middle -> leaf of moving objects under the camera; only the leaf is a
// geometric-tracker object. The root carries a mesh.
struct VorlTrackTest : trackerscene::TrackerSceneTest {
    void SetUp() override {
        TrackerSceneTest::SetUp();
        InstallMeshServices(scene);
        scene.SuspendUndo();
        root = NewObject();
        middle = NewObject();
        leaf = NewObject();
        scene.SetHierParent(middle, root);
        scene.SetHierParent(leaf, middle);
        scene.SetSolveMode(leaf, SolveMode::VorlTrack);
        mesh = meshes.Create();
        meshes.SetScale(mesh, Vec3{2.0, 3.0, 4.0});
        meshes.SetXform(mesh, Pose(0.3, 1.0, -2.0, 0.5));
        // The mesh is linked to the root alone, which leaves middle and leaf as joints without a
        // mesh of their own.
        scene.AddLinkedMesh(root, mesh);
        scene.SetRestXform(middle, Pose(0.1, 0.0, 1.0, 0.0));
        scene.ResumeUndo();
    }
    int root = -1, middle = -1, leaf = -1, mesh = -1;
    MeshAccess meshes{scene};
};

TEST_F(VorlTrackTest, TheTreeStartsAtTheTopmostAncestorWhateverItsMode) {
    std::unique_ptr<VorlTrack> top;
    VorlTrack* node = BuildVorlTrack(scene, leaf, top);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->object, leaf);
    ASSERT_NE(top, nullptr);
    EXPECT_EQ(top->object, root);
    ASSERT_EQ(top->children.size(), 1u);
    EXPECT_EQ(top->children[0]->object, middle);
    EXPECT_EQ(node->parent, top->children[0].get());
    EXPECT_EQ(top->FindNode(middle), top->children[0].get());
    EXPECT_EQ(top->FindNode(99), nullptr);
    EXPECT_EQ(BuildVorlTrack(scene, 99, top), nullptr);
}

TEST_F(VorlTrackTest, AJointWithoutAMeshDeformsItsParentsMesh) {
    std::unique_ptr<VorlTrack> top;
    BuildVorlTrack(scene, leaf, top);
    VorlTrack& mid = *top->children[0];
    EXPECT_EQ(top->mesh, mesh);
    EXPECT_EQ(top->usesParentMesh, 0);
    EXPECT_EQ(mid.mesh, mesh);
    EXPECT_EQ(mid.usesParentMesh, 1);
    EXPECT_EQ(mid.meshScale.y, 3.0);
    // The mesh's own placement enters once, at the root. A joint that borrows the mesh has an
    // identity here and reaches mesh space through its parent's jointToMesh; applying the
    // placement again would count it twice.
    ExpectXformNear(mid.meshXform, Xform34{});
    EXPECT_TRUE(mid.SharesMesh());
    EXPECT_TRUE(top->SharesMesh());

    // Entries 0 to 2 are the translation and 3 to 5 the angles, so s[2] = 2.0 has to come back as
    // tweak.T[2].
    const double s[6] = {0.5, -0.25, 2.0, 0.1, -0.2, 0.3};
    std::copy(s, s + 6, mid.state);
    // Only mid's state was changed, yet the update starts at the root: a child's transforms are
    // built on its parent's, so the parent's must be current first.
    top->UpdateFromState(true);
    ExpectXformNear(top->jointToMesh, Pose(0.3, 1.0, -2.0, 0.5).Inverse());
    // Compose applies its left operand first: the tweak acts in the joint's own frame, then the
    // pivot places the joint in its parent's, and the parent's transform follows.
    const Xform34 local = mid.tweak.Compose(mid.pivot);
    ExpectXformNear(mid.jointToMesh, local.Compose(top->jointToMesh));
    ExpectXformNear(mid.live, local.Compose(top->live));
    // The state rebuilds the tweak in the object's rotation order.
    const Xform34 t = Xform34::FromAnglesOrder(Vec3{0.1, -0.2, 0.3}, scene.GetAttr271(middle));
    ExpectXformNear(t.RotationOnly(), mid.tweak.RotationOnly());
    EXPECT_EQ(mid.tweak.T[2], 2.0);
}

TEST_F(VorlTrackTest, ChannelsAreClampedAndReferenceFramesLockThePose) {
    scene.SuspendUndo();
    scene.SetLowerLimit(leaf, 0, -1.0);
    scene.SetUpperLimit(leaf, 0, 1.0);
    scene.SetLowerLimit(leaf, 1, -1.0);
    scene.SetUpperLimit(leaf, 1, 1.0);
    scene.SetChannelKey(leaf, 0, 5, 7.0);
    // A NaN key has no place within the limits and must come through as NaN, not as one of the
    // bounds.
    scene.SetChannelKey(leaf, 1, 5, std::numeric_limits<double>::quiet_NaN());
    scene.SetChannelKey(leaf, 6, 5, 12.5);
    for (int i = 0; i < 7; ++i) scene.SetChannelLock(leaf, i, 0, i == 3 || i == 6 ? 1 : 0);
    scene.ResumeUndo();
    std::unique_ptr<VorlTrack> top;
    VorlTrack* n = BuildVorlTrack(scene, leaf, top);
    n->ReadChannels(5, false);
    EXPECT_EQ(n->channelValue[0], 1.0);
    EXPECT_TRUE(std::isnan(n->channelValue[1]));
    EXPECT_EQ(n->distance, 12.5);
    // Bit i is set when channel i is free: seven channels give 0x7F, and taking out bit 3 (0x08)
    // and bit 6 (0x40) leaves 0x37.
    EXPECT_EQ(n->unlockedMask, 0x37);  // channels 3 and 6 locked

    scene.SuspendUndo();
    // A frame mark makes frame 5 a reference frame, which holds channels 0 to 5 whatever their own
    // locks say.
    scene.SetFrameMark(leaf, 5, 1);
    scene.ResumeUndo();
    n->ReadChannels(5, false);
    EXPECT_EQ(n->unlockedMask, 0);
    scene.SuspendUndo();
    scene.SetChannelLock(leaf, 6, 0, 0);
    scene.ResumeUndo();
    n->ReadChannels(5, false);
    EXPECT_EQ(n->unlockedMask, 0x40);  // channel 6 keeps its own state
}

TEST_F(VorlTrackTest, LockedChannelsRefreshTheStateAndRebuildOnlyWhenAsked) {
    std::unique_ptr<VorlTrack> top;
    VorlTrack& mid = *BuildVorlTrack(scene, middle, top);
    VorlTrack& end = *mid.children[0];
    mid.unlockedMask = 0x3e;  // channel 0 locked
    mid.channelValue[0] = 4.0;
    mid.state[0] = 1.0;
    const Xform34 before = mid.live;
    // Mode -1 copies the locked value into the state but leaves live as it was, and returns 1.
    // Mode 1 below rebuilds live even though the state already equals 4.0, and returns 0.
    EXPECT_EQ(mid.RefreshLockedChannels(-1), 1);
    EXPECT_EQ(mid.state[0], 4.0);
    ExpectXformNear(mid.live, before);
    // An arbitrary pose marks the child: had the rebuild gone down the tree, it would have been
    // overwritten.
    end.live = Pose(1.0, 9.0, 9.0, 9.0);
    EXPECT_EQ(mid.RefreshLockedChannels(1), 0);
    EXPECT_NE(mid.live.T[0], before.T[0]);
    ExpectXformNear(end.live, Pose(1.0, 9.0, 9.0, 9.0));  // children untouched
    mid.state[0] = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(mid.RefreshLockedChannels(0), 0);  // a NaN differs, and mode 0 rebuilds
    EXPECT_EQ(mid.state[0], 4.0);
}

TEST_F(VorlTrackTest, TheTweakTakesKeyedChannelsOverTheLiveValues) {
    const double kept[6] = {10, 11, 12, 13, 14, 15};
    scene.SuspendUndo();
    for (int i = 0; i < 6; ++i) scene.SetChannelKey(leaf, i, 0, 0.01 * i);
    scene.SetChannelKey(leaf, 2, 8, 0.5);
    scene.AttachScratch(new JeoValuesScratch(kept), tables::kObjects, leaf);
    scene.ResumeUndo();
    std::unique_ptr<VorlTrack> top;
    const VorlTrack& n = *BuildVorlTrack(scene, leaf, top);
    // Frame 8 has a key on channel 2 alone, so z is 0.5 and the other five come from the attached
    // values. Keys at frame 0 do not carry forward: channel 1 gives 11, not 0.01.
    const Xform34 t = n.ReadTweak(8);
    const int order = scene.GetAttr271(leaf);
    const Xform34 expected = [&] {
        Xform34 x = Xform34::FromAnglesOrder(Vec3{13, 14, 15}, order);
        x.T[0] = 10, x.T[1] = 11, x.T[2] = 0.5;
        return x;
    }();
    ExpectXformNear(t, expected);
}

TEST_F(VorlTrackTest, AHierarchyLoopFromAFileEndsTheWalks) {
    // Written straight into the rows, as a damaged file would hold them.
    scene.SuspendUndo();
    // The loop is closed in both directions, root's parent being leaf and leaf's child being root,
    // so the climb to the top and the descent through the children each run into it.
    scene.SetL(scene.Objects().GetUid(leaf), tables::kObjects, root, 65);
    scene.AddHierChild(leaf, root);
    scene.ResumeUndo();
    std::unique_ptr<VorlTrack> top;
    VorlTrack* n = BuildVorlTrack(scene, leaf, top);
    ASSERT_NE(n, nullptr);
    int nodes = 0;
    for (const VorlTrack* v = top.get(); v; v = v->children.empty() ? nullptr : v->children[0].get()) ++nodes;
    // A loop has no natural top, so the test fixes just the bound: three objects, at most three
    // nodes.
    EXPECT_LE(nodes, 3);
}

// Appends the child to the parent's list as a damaged or hostile file may hold it (twice, or
// under a second parent).
void ListChild(QuaScene& scene, int parent, int child) {
    // The count is taken before the insert, so it is the index of the new last slot. The child's
    // own parent field is not written, so the climb from a child does not see this listing.
    const int at = scene.Count(tables::kObjects, parent, objectattr::kChildren);
    scene.InsertAt(1, tables::kObjects, parent, objectattr::kChildren, at);
    scene.SetL(scene.Objects().GetUid(child), tables::kObjects, parent, objectattr::kChildren, at);
}

// Counts the node itself and everything below it, recursing one call per level of the tree.
int NodeCount(const VorlTrack& n) {
    int count = 1;
    for (const auto& c : n.children) count += NodeCount(*c);
    return count;
}

TEST_F(VorlTrackTest, AnObjectListedTwiceJoinsTheTreeOnceWhereFirstListed) {
    scene.SuspendUndo();
    // leaf listed a second time by middle, and also by a second child of root listed after it.
    ListChild(scene, middle, leaf);
    const int other = NewObject();
    ListChild(scene, root, other);
    ListChild(scene, other, leaf);
    // Root's list now reads middle, other, middle, which must give two children. With leaf kept
    // under middle, the tree has four nodes: root, middle, leaf and other.
    ListChild(scene, root, middle);
    scene.ResumeUndo();
    std::unique_ptr<VorlTrack> top;
    VorlTrack* n = BuildVorlTrack(scene, leaf, top);
    ASSERT_NE(n, nullptr);
    ASSERT_NE(n->parent, nullptr);
    EXPECT_EQ(n->parent->object, middle);
    EXPECT_EQ(NodeCount(*top), 4);
    ASSERT_EQ(top->children.size(), 2u);
    EXPECT_EQ(top->children[0]->object, middle);
    EXPECT_EQ(top->children[1]->object, other);
    EXPECT_TRUE(top->children[1]->children.empty());
}

TEST_F(VorlTrackTest, LayersOfDiamondsBuildOneNodeAnObject) {
    // 16 layers of two objects both listing the next layer's join: 2^16 paths to the last, 48 objects.
    scene.SuspendUndo();
    // Each layer hangs from the join of the layer above, and join ends as the last object made. A
    // walk that followed every path would reach it 65536 times.
    int join = leaf;
    for (int layer = 0; layer < 16; ++layer) {
        const int a = NewObject(), b = NewObject(), next = NewObject();
        ListChild(scene, join, a);
        ListChild(scene, join, b);
        ListChild(scene, a, next);
        ListChild(scene, b, next);
        join = next;
    }
    scene.ResumeUndo();
    std::unique_ptr<VorlTrack> top;
    ASSERT_NE(BuildVorlTrack(scene, leaf, top), nullptr);
    const VorlTrack* deepest = top->FindNode(join);
    ASSERT_NE(deepest, nullptr);
    EXPECT_EQ(NodeCount(*top), 3 + 16 * 3);
    int depth = 0;
    // Counts steps up to the root, 34 in all.
    for (const VorlTrack* v = deepest; v->parent; v = v->parent) ++depth;
    EXPECT_EQ(depth, 2 + 16 * 2);  // root, middle, leaf, then two steps a layer
}

TEST_F(VorlTrackTest, AChainNestsNoDeeperThanAFileMay) {
    // 700 objects each the child of the one before, below the leaf at depth 2.
    scene.SuspendUndo();
    std::vector<int> chain;
    for (int i = 0, up = leaf; i < 700; ++i) {
        chain.push_back(NewObject());
        ListChild(scene, up, chain.back());
        up = chain.back();
    }
    scene.ResumeUndo();
    std::unique_ptr<VorlTrack> top;
    ASSERT_NE(BuildVorlTrack(scene, leaf, top), nullptr);
    // Depths 0 to 512 are kept, one node each. chain[i] sits at depth 3 + i, so chain[509] at 512
    // is the last one in and chain[510] is cut off; the build still succeeds with the shortened
    // tree.
    EXPECT_EQ(NodeCount(*top), 513);
    ASSERT_NE(top->FindNode(chain[509]), nullptr);
    EXPECT_EQ(top->FindNode(chain[510]), nullptr);
}

TEST_F(VorlTrackTest, TheDumpWritesFiveLinesANode) {
    std::unique_ptr<VorlTrack> top;
    VorlTrack& n = *BuildVorlTrack(scene, leaf, top);
    n.affectsParent = 1;
    n.varCount = 3;
    n.unlockedMask = 0x15;
    n.state[0] = 0.5;
    // With a zero angle the negated sine is a negative zero, which prints as -0 in the expected
    // Pivot line.
    n.pivot = Pose(0.0, 1.0, 2.0, 3.0);
    testing::internal::CaptureStderr();
    JeoDump(n);
    const std::string text = testing::internal::GetCapturedStderr();
    const std::string expected = "JeoDump jeob " + std::to_string(leaf) +
                                 " affectParent 1 vars 3 unlocked 0x15\n"
                                 "Pivot 1,0,0  -0,1,0, 0,0,1 T 1,2,3\n"
                                 "StateVar 0.5,0,0,0,0,0\n";
    // The first three lines are compared exactly; Tweak and LiveW are checked just for starting a
    // line.
    EXPECT_EQ(text.substr(0, expected.size()), expected);
    EXPECT_NE(text.find("\nTweak "), std::string::npos);
    EXPECT_NE(text.find("\nLiveW "), std::string::npos);
}

TEST_F(VorlTrackTest, TheContentHashFollowsSettingsAndCameraApart) {
    std::unique_ptr<VorlTrack> top;
    VorlTrack& n = *BuildVorlTrack(scene, leaf, top);
    // The camera is set up before the first hashes are taken, so the later differences come from
    // the edits below alone.
    top->SetupCamera(0, true);
    const uint64_t settings = VorlTrackContentHash(n, 0), cameraPart = VorlTrackContentHash(n, 1);
    EXPECT_EQ(VorlTrackContentHash(n, 0), settings);
    // Part 0 covers the pivot and part 1 the camera pose. Moving the pivot must change the first
    // and leave the second as it was.
    n.pivot.T[0] += 1.0;
    EXPECT_NE(VorlTrackContentHash(n, 0), settings);
    EXPECT_EQ(VorlTrackContentHash(n, 1), cameraPart);
    n.cameraXform.T[1] += 1.0;
    EXPECT_NE(VorlTrackContentHash(n, 1), cameraPart);
    EXPECT_NE(VorlTrackContentHash(n, 2), VorlTrackContentHash(n, 0));
}

}  // namespace
