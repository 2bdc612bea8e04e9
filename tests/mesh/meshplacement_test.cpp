// Mesh placement, world vertices, bounds, the scene's mesh selection and the texture frames.
#include <gtest/gtest.h>

#include <cmath>

#include "scene/tables.h"
#include "tests/mesh/meshfixture.h"

namespace {

using meshtest::MeshSceneTest;

// Checks mesh state by setting a value in one form and reading it in another: a world transform
// over a stored one, a world vertex over a scaled one, a selection list over per-mesh answers.
// Pose turns about two axes and shifts along three, so a wrong order of composition shows up, and
// ExpectNear compares such transforms to within rounding. The remaining tests follow edits of
// vertices, texture frames and geometry into the bounds, flags and lists that depend on them.
Xform34 Pose(double x, double y, double z, double turn) {
    Xform34 p = Xform34::RotationY(turn).Compose(Xform34::RotationX(0.4 * turn));
    p.T[0] = x, p.T[1] = y, p.T[2] = z;
    return p;
}

void ExpectNear(const Xform34& a, const Xform34& b) {
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) EXPECT_NEAR(a.R[i][j], b.R[i][j], 1e-12);
        EXPECT_NEAR(a.T[i], b.T[i], 1e-12);
    }
}

TEST_F(MeshSceneTest, SetWorldXformUndoesGetWorldXformUnderEveryParent) {
    const int obj = NewObject();
    const int t = NewTracker(cam);
    scene.SetSolution(t, {0, 0, 0}, 2);
    scene.SetMocapPos(t, 10, {1.5, -2, 0.25}, 1);
    for (int f : {10, 11}) scene.SetXformAt(obj, f, Pose(1, 2, 3, 0.3 + f), 2, 0x3f, -2);
    const struct {
        bool parent, positionOnly, tracker;
    } kCases[] = {{false, false, false}, {true, false, false}, {true, true, false},
                  {true, false, true},   {true, true, true},   {false, false, true}};
    const Xform34 target = Pose(-4, 0.5, 7, 1.1);
    for (const auto& c : kCases) {
        const int m = NewMesh("M");
        meshes.SetParentObject(m, c.parent ? obj : -1);
        meshes.SetPositionOnly(m, c.positionOnly);
        meshes.SetParentTracker(m, c.tracker ? t : -1);
        // Each frame is written and read back before the next one, because the parent's pose
        // differs between 10 and 11 and the tracker is solved only at 10.
        for (int f : {10, 11}) {
            meshes.SetWorldXform(m, f, target);
            ExpectNear(meshes.GetWorldXform(m, f), target);
        }
    }
    // Solved at 10 only: the tracker's position counts there and nowhere else.
    const int m = NewMesh("OnTracker");
    meshes.SetParentTracker(m, t);
    EXPECT_EQ(meshes.GetWorldXform(m, 10).T[0], 1.5);
    EXPECT_EQ(meshes.GetWorldXform(m, 11).T[0], 0.0);
    EXPECT_EQ(meshes.GetXformAt(m, 10).T[1], -2.0);
    Xform34 moved;
    moved.T[0] = 7;
    meshes.SetXform(m, moved);
    // At frame -1 the answer is the identity, although the stored translation is now 7 in x.
    EXPECT_TRUE(meshes.GetXformAt(m, -1).IsIdentity());
    meshes.SetXformAt(m, 10, moved);
    // SetXformAt takes the tracker's position out before storing, so 7 - 1.5 leaves 5.5 in x.
    EXPECT_EQ(meshes.GetXform(m).T[0], 5.5);
    // Under a parent pose (Q, U) an identity mesh sits at (Q, U); position only at (I, U).
    const int child = NewMesh("Child");
    meshes.SetParentObject(child, obj);
    ExpectNear(meshes.GetWorldXform(child, 10), Pose(1, 2, 3, 10.3));
    meshes.SetPositionOnly(child, true);
    Xform34 u;
    u.T[0] = 1, u.T[1] = 2, u.T[2] = 3;
    ExpectNear(meshes.GetWorldXform(child, 10), u);
}

TEST_F(MeshSceneTest, WorldVerticesDivideByTheScaleAndAZeroScaleStoresZero) {
    const int m = NewMesh("V", {{0, 0, 0}});
    const Xform34 x = Pose(3, 4, 5, 0.7);
    meshes.SetXform(m, x);
    const struct {
        Vec3 scale, scaledPoint, stored;
    } kCases[] = {{{2, 2, 2}, {2, 2, 2}, {1, 1, 1}}, {{0, 1, 1}, {5, 1, 1}, {0, 1, 1}}};
    for (const auto& c : kCases) {
        meshes.SetScale(m, c.scale);
        // MapPoint turns the scaled point into a world point, so SetWorldVertex has to undo x and
        // then divide by the scale: 2 / 2 = 1. In the second case the x scale is 0 and 5 cannot be
        // divided back. The 0 expected there replaces the 1 left by the first case, so a write
        // that skipped this coordinate would fail.
        meshes.SetWorldVertex(m, 0, x.MapPoint(c.scaledPoint), 0);
        const Vec3 v = meshes.GetVertex(m, 0);
        EXPECT_NEAR(v.x, c.stored.x, 1e-12);
        EXPECT_NEAR(v.y, c.stored.y, 1e-12);
        EXPECT_NEAR(v.z, c.stored.z, 1e-12);
    }
    EXPECT_EQ(meshes.GetVertex(m, 0).x, 0.0);
}

TEST_F(MeshSceneTest, BoundsOfNoVerticesAreTheEmptyBoxAndTranslationMovesThem) {
    const int m = NewMesh("Empty");
    meshes.UpdateBounds(m);
    const MeshBounds b = meshes.GetBounds(m);
    for (int k = 0; k < 3; ++k) {
        // With lo above hi, the first point joined in by minimum and maximum replaces both.
        EXPECT_EQ(b.lo[k], 3.4028234663852886e38);
        EXPECT_EQ(b.hi[k], -3.4028234663852886e38);
    }
    const int v = NewMesh("Two", {{1, -2, 3}, {-1, 5, 0}});
    meshes.TranslateVertices(v, {10, 20, 30});
    const MeshBounds t = meshes.GetBounds(v);
    // The vertices are now (11, 18, 33) and (9, 25, 30), so the lowest x is 9 and the highest y is
    // 25. No call to UpdateBounds is needed in between.
    EXPECT_EQ(t.lo[0], 9.0);
    EXPECT_EQ(t.hi[1], 25.0);
    EXPECT_EQ(meshes.GetVertex(v, 1).z, 30.0);
    scene.Accept("Move");
    scene.UndoStep();
    EXPECT_EQ(meshes.GetVertex(v, 1).z, 0.0);
    // Undo brings the bounds back together with the vertices: the lowest x is again the -1 of
    // vertex 1.
    EXPECT_EQ(meshes.GetBounds(v).lo[0], -1.0);
}

TEST_F(MeshSceneTest, SelectionStaysAscendingAndInvertsOverEveryMesh) {
    for (int i = 0; i < 5; ++i) NewMesh("M");
    meshes.SelectMesh(1);
    // The five meshes have indices 0 to 4, yet 5 is listed as given. The 3 selected after it still
    // lands between 1 and 5.
    meshes.SelectMesh(5);
    meshes.SelectMesh(3);
    EXPECT_EQ(Selection(), (std::vector<int>{1, 3, 5}));
    meshes.SelectMesh(3);
    EXPECT_EQ(Selection(), (std::vector<int>{1, 3, 5}));
    meshes.ClearSelection();
    for (int s : {1, 3}) meshes.SelectMesh(s);
    meshes.InvertSelection();
    EXPECT_EQ(Selection(), (std::vector<int>{0, 2, 4}));
    for (int m = 0; m < 5; ++m) EXPECT_EQ(meshes.IsMeshSelected(m), m % 2 == 0) << m;
}

TEST_F(MeshSceneTest, TextureFramesCountAsEditedOnlyOnceChanged) {
    const int m = NewMesh("T");
    EXPECT_FALSE(meshes.TexFramesEdited(m));
    EXPECT_EQ(meshes.TexFrameState(m, 12), 1);
    meshes.SetTexFrameState(m, 8, 0);
    EXPECT_TRUE(meshes.TexFramesEdited(m));
    // The state set at frame 8 also holds at the later frame 12, while frame 7 before it keeps the
    // default of 1.
    EXPECT_EQ(meshes.TexFrameState(m, 12), 0);
    EXPECT_EQ(meshes.TexFrameState(m, 7), 1);
    EXPECT_GE(meshes.FindTexFrameKey(m, 8), 0);
    meshes.DeleteTexFrameKeys(m, 8, 0);
    EXPECT_FALSE(meshes.TexFramesEdited(m));
    EXPECT_FALSE(meshes.HasTexture(m));
    const float texel[4] = {1, 0, 0, 1};
    meshes.SetTexBlock2(m, texel, sizeof texel);
    EXPECT_TRUE(meshes.HasTexture(m));
    EXPECT_EQ(meshes.GetTexBlock2Size(m), 16);
}

TEST_F(MeshSceneTest, ClearingGeometryEmptiesTheListsAndKeepsTheRest) {
    const int m = NewMesh("G", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {meshtest::Tri(0, 1, 2)});
    // Vertex 1 and face 0 are each selected in two places, an index list and a per-element flag.
    // Both have to be emptied, or the selection would name elements that are gone.
    scene.SetI(1, tables::kMeshes, m, meshattr::kSelectedVertices, 0);
    scene.SetI(1, tables::kMeshes, m, meshattr::kVertexSelected, 1);
    scene.SetI(0, tables::kMeshes, m, meshattr::kSelectedFaces, 0);
    scene.SetI(1, tables::kMeshes, m, meshattr::kFaceSelected, 0);
    meshes.ComputeVertexNormals(m);
    meshes.SetVertexColor(m, 2, 0x123456);
    meshes.ClearGeometry(m);
    for (int a : {meshattr::kVertices, meshattr::kFaces, meshattr::kNormals, meshattr::kSelectedVertices,
                  meshattr::kSelectedFaces, meshattr::kFaceSelected, meshattr::kVertexColors})
        EXPECT_EQ(scene.Count(tables::kMeshes, m, a), 0) << a;
    EXPECT_EQ(scene.GetI(tables::kMeshes, m, meshattr::kVertexSelected, 1), 0);
    StrBuf name;
    meshes.GetName(m, name);
    EXPECT_STREQ(name.CStr(), "G");
}

}  // namespace
