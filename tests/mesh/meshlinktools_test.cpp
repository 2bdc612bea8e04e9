// The link tools: aligning a mesh to solved trackers link by link, hanging it from a tracker
// and releasing it, punching a vertex in at a tracker, and tying a tracker to a grid.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "scene/tables.h"
#include "tests/mesh/meshfixture.h"

namespace {

using meshtest::Tri;

struct LinkToolTest : meshtest::MeshSceneTest {
    int Solved(const Vec3& p) {
        const int t = NewTracker(cam);
        scene.SuspendUndo();
        scene.SetSolution(t, p, 1);
        scene.ResumeUndo();
        return t;
    }
    // A right triangle in the plane z = -5.
    int Plate() { return NewMesh("plate", {{0, 0, -5}, {1, 0, -5}, {0, 1, -5}}, {Tri(0, 1, 2)}); }
    static void ExpectNear(const Vec3& a, const Vec3& b) {
        EXPECT_NEAR(a.x, b.x, 1e-9);
        EXPECT_NEAR(a.y, b.y, 1e-9);
        EXPECT_NEAR(a.z, b.z, 1e-9);
    }
    Vec3 World(int m, int v) { return meshes.GetWorldVertex(m, v, 0); }
    std::string message;
    int Align(int m, int t) {
        StrBuf text;
        const int r = meshes.LinkAndAlign(m, t, 0, text);
        message = text.CStr();
        return r;
    }
};

TEST_F(LinkToolTest, LinkAndAlignRefusesWithItsMessages) {
    const int m = Plate();
    const int solved = Solved({3, 0, 0});
    const int loose = NewTracker(cam);
    EXPECT_EQ(Align(-1, solved), 0);
    EXPECT_EQ(message, "Must have set an edit mesh");
    EXPECT_EQ(Align(m, -1), 0);
    EXPECT_EQ(message, "Needs to be exactly one tracker selected");
    EXPECT_EQ(Align(m, solved), 0);
    EXPECT_EQ(message, "Needs to be exactly one vertex selected");
    meshes.SelectVertex(m, 1);
    EXPECT_EQ(Align(m, loose), 0);
    EXPECT_EQ(message, "The tracker must already be solved for this operation");
    meshes.LinkVertex(m, 1, loose);
    EXPECT_EQ(Align(m, solved), 0);
    EXPECT_EQ(message, "The vertex is already linked, remove that link");
    meshes.UnlinkVertex(m, 1);
    meshes.LinkVertex(m, 0, solved);
    EXPECT_EQ(Align(m, solved), 0);
    EXPECT_EQ(message, "The tracker is already linked, remove that link");
    meshes.ClearLinks(m);
    meshes.LinkVertex(m, 0, loose);
    EXPECT_EQ(Align(m, solved), 0);
    EXPECT_EQ(message, "The linked tracker must already be solved for this operation");
    meshes.LinkVertex(m, 2, NewTracker(cam));
    meshes.LinkVertex(m, 1, NewTracker(cam));
    EXPECT_EQ(Align(m, solved), 0);
    EXPECT_EQ(message, "Too many existing single-tracker links on this mesh for this operation");
}

TEST_F(LinkToolTest, EachLinkAlignsTheMeshFurther) {
    const int m = Plate();
    const Vec3 t0{2, 3, -4}, t1{2, 3, -6}, t2{2.5, 3, -5};
    const int a = Solved(t0), b = Solved(t1), c = Solved(t2);
    // No link yet: moved so that vertex 0 sits on the tracker.
    meshes.SelectVertex(m, 0);
    ASSERT_EQ(Align(m, a), 1);
    ExpectNear(World(m, 0), t0);
    // One link: scaled by 2 / 1 and turned so that vertex 1 sits on the second tracker.
    meshes.ClearVertexSelection(m);
    meshes.SelectVertex(m, 1);
    ASSERT_EQ(Align(m, b), 1);
    EXPECT_NEAR(meshes.GetScale(m).x, 2.0, 1e-12);
    ExpectNear(World(m, 0), t0);
    ExpectNear(World(m, 1), t1);
    EXPECT_EQ(meshes.GetLinkCount(m), 2);
    // Two links: turned about the hinge and tied by a triangle link, not a vertex link.
    meshes.ClearVertexSelection(m);
    meshes.SelectVertex(m, 2);
    ASSERT_EQ(Align(m, c), 1);
    ExpectNear(World(m, 0), t0);
    ExpectNear(World(m, 1), t1);
    EXPECT_EQ(meshes.GetLinkCount(m), 2);
    EXPECT_EQ(meshes.CountTrackerLinks(m, c), 0);
    ASSERT_EQ(meshes.GetTriLinkCount(m), 1);
    MeshTriLink tri;
    meshes.GetTriLink(m, 0, tri);
    EXPECT_EQ(tri.tracker, c);
    EXPECT_EQ(tri.v[2], 2);
    // The tracker lies in the turned plate's plane: its weights rebuild it.
    const Vec3 p = World(m, 0) * tri.w[0] + World(m, 1) * tri.w[1] + World(m, 2) * tri.w[2];
    EXPECT_NEAR((p - t2).Length(), 0, 1e-6);
}

TEST_F(LinkToolTest, DegenerateAlignmentsKeepScaleAndTurnHalfWhenOpposite) {
    // Vertices 0 and 1 coincide: no scale can be derived.
    const int same = NewMesh("same", {{0, 0, 0}, {0, 0, 0}});
    meshes.LinkVertex(same, 0, Solved({0, 0, 0}));
    meshes.SelectVertex(same, 1);
    ASSERT_EQ(Align(same, Solved({0, 0, 2})), 1);
    EXPECT_EQ(meshes.GetScale(same).x, 1.0);
    for (double e : meshes.GetWorldXform(same, 0).R[0]) EXPECT_TRUE(std::isfinite(e));

    // The tracker lies exactly opposite the vertex: a half turn puts the vertex on it.
    const int bar = NewMesh("bar", {{0, 0, 0}, {1, 0, 0}});
    meshes.LinkVertex(bar, 0, Solved({0, 0, 0}));
    meshes.SelectVertex(bar, 1);
    const Vec3 opposite{-1, 0, 0};
    ASSERT_EQ(Align(bar, Solved(opposite)), 1);
    ExpectNear(World(bar, 1), opposite);
    ExpectNear(World(bar, 0), {0, 0, 0});
}

TEST_F(LinkToolTest, AttachingAndReleasingKeepTheWorldPosition) {
    const int m = Plate();
    const int obj = NewObject(0);
    meshes.SetParentObject(m, obj);
    StrBuf text;
    EXPECT_EQ(meshes.AttachToTracker(-1, 0, 0, text), 0);
    EXPECT_STREQ(text.CStr(), "Please select one mesh and one tracker");
    text.Clear();
    EXPECT_EQ(meshes.AttachToTracker(m, -1, 0, text), 0);
    EXPECT_STREQ(text.CStr(), "Please select one mesh and one tracker");
    text.Clear();
    EXPECT_EQ(meshes.AttachToTracker(m, NewTracker(cam), 0, text), 0);
    EXPECT_STREQ(text.CStr(), "The tracker must already be solved for this operation");

    // A camera's tracker makes the mesh a world mesh.
    const int t = Solved({4, 5, 6});
    const Vec3 before = World(m, 1);
    ASSERT_EQ(meshes.AttachToTracker(m, t, 0, text), 1);
    EXPECT_EQ(meshes.GetParentTracker(m), t);
    EXPECT_EQ(meshes.GetParentObject(m), -1);
    ExpectNear(World(m, 1), before);

    // The scene's tracker deletion releases it where it stands.
    const int deleted[1] = {t};
    scene.targets.meshes->DetachFromTrackers(scene, deleted, 1, 0);
    EXPECT_EQ(meshes.GetParentTracker(m), -1);
    ExpectNear(World(m, 1), before);

    // A moving object's tracker re-parents the mesh to that object, which moves; the mesh
    // stays where it was.
    scene.SuspendUndo();
    Xform34 away;
    away.T[0] = 5;
    scene.SetXformAt(obj, 0, away, 2, 0x3f, -2);
    scene.ResumeUndo();
    const int ot = NewTracker(obj);
    scene.SetSolution(ot, {1, 1, 1}, 1);
    ASSERT_EQ(meshes.AttachToTracker(m, ot, 0, text), 1);
    EXPECT_EQ(meshes.GetParentObject(m), obj);
    ExpectNear(World(m, 1), before);

    text.Clear();
    meshes.SetLocked(m, true);
    EXPECT_EQ(meshes.AttachToTracker(m, t, 0, text), 0);
    EXPECT_STREQ(text.CStr(), "");
}

TEST_F(LinkToolTest, APunchedVertexSplitsTheFaceItLiesOn) {
    const int m = Plate();
    const double uv[3][2] = {{0, 0}, {1, 0}, {0, 1}};
    for (int v = 0; v < 3; ++v) meshes.SetTexCoord(m, v, uv[v]);
    meshes.SetVertexColor(m, 0, 0x000000);
    meshes.SetVertexColor(m, 1, 0x0000C8);
    meshes.SetVertexColor(m, 2, 0x640000);
    meshes.LinkVertex(m, 0, Solved({0, 0, -5}));
    const Vec3 T{0.25, 0.5, -5};
    const int t = Solved(T);
    ASSERT_EQ(meshes.PunchVertexAtTracker(m, t, 0), 1);
    ASSERT_EQ(meshes.VertexCount(m), 4);
    EXPECT_EQ(meshes.FaceCount(m), 3);
    ExpectNear(meshes.GetVertex(m, 3), T);
    double got[2];
    meshes.GetTexCoord(m, 3, got);
    EXPECT_NEAR(got[0], 0.25, 1e-9);
    EXPECT_NEAR(got[1], 0.5, 1e-9);
    // Weights 0.25, 0.25, 0.5: red 0.25 x 200 = 50, blue 0.5 x 100 = 50.
    EXPECT_EQ(meshes.GetVertexColor(m, 3), 0x320032);
    const MeshFaceRec f = meshes.GetFace(m, 0);
    EXPECT_EQ(f.flags, 7);
    EXPECT_EQ(f.v[0], 3);
    EXPECT_EQ(meshes.SelectedVertexCount(m), 1);
    EXPECT_EQ(meshes.GetSelectedVertex(m, 0), 3);
    EXPECT_EQ(meshes.CountTrackerLinks(m, t), 1);

    // A tracker the ray does not carry onto the mesh: nothing changes.
    EXPECT_EQ(meshes.PunchVertexAtTracker(m, Solved({9, 9, -5}), 0), 0);
    EXPECT_EQ(meshes.VertexCount(m), 4);
    EXPECT_EQ(meshes.PunchVertexAtTracker(m, NewTracker(cam), 0), 0);
}

TEST_F(LinkToolTest, VerticesLinkToTheTrackersTheyCoverInTheImage) {
    // A camera at the origin looking down -z with a 90-degree view and a square image.
    scene.SuspendUndo();
    scene.SetXformAt(cam, 0, Xform34(), 2, 0x3f, -2);
    scene.SetFovAt(cam, 0, 1.5707963267948966, 1);
    scene.SetAspect(scene.Objects().GetShot(cam), 1.0);
    scene.ResumeUndo();
    // Image positions: (0, 0), (0.25, 0) and (-0.25, -0.25).
    const int m = NewMesh("m", {{0, 0, -2}, {0.5, 0, -2}, {-0.5, 0.5, -2}});
    auto tracked = [&](double x, double y) {
        const int t = NewTracker(cam);
        const double xy[2] = {x, y}, wh[2] = {0.05, 0.05};
        scene.SetEnabledFrom(t, 0, 1);
        scene.SetTrackAtFrame(t, 0, 4, xy, 1.0, 0);
        scene.SetSizeDefault(t, wh);
        return t;
    };
    const int first = tracked(0, 0);
    tracked(0, 0);
    const int solved = Solved({0.5004, 0, -2});
    const double wh[2] = {0.05, 0.05};
    scene.SetSizeDefault(solved, wh);
    for (int v = 0; v < 3; ++v) meshes.SelectVertex(m, v);

    EXPECT_EQ(meshes.LinkSelectedToNearest(m, cam, 0), 2);
    // On the first of two equal trackers, not moved; 0.0002 from a solved one, moved onto it;
    // beyond every tracker's size, not linked.
    EXPECT_EQ(meshes.GetLinkedTracker(m, scene.Objects().GetShot(cam), 0), first);
    ExpectNear(meshes.GetVertex(m, 0), {0, 0, -2});
    EXPECT_EQ(meshes.GetLinkedTracker(m, scene.Objects().GetShot(cam), 1), solved);
    ExpectNear(meshes.GetVertex(m, 1), {0.5004, 0, -2});
    EXPECT_LT(meshes.GetLinkedTracker(m, scene.Objects().GetShot(cam), 2), 0);

    // A selected tracker takes every vertex at its image position.
    meshes.ClearLinks(m);
    scene.SetSelected(first, 1);
    EXPECT_EQ(meshes.LinkCoincidentVertices(m, cam, 0), 1);
    EXPECT_EQ(meshes.GetLinkedTracker(m, scene.Objects().GetShot(cam), 0), first);
}

TEST_F(LinkToolTest, ATrackerTiedToAGrid) {
    // A 2 x 1 grid of cells: 3 x 2 vertices, e = 2 and h = 1 x 3.
    const int m = NewMesh("grid", {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {0, 1, 0}, {1, 1, 0}, {2, 1, 0}});
    meshes.SetPrimitiveParams(m, {2, 1, 0});
    EXPECT_EQ(meshes.LinkTrackerToPrimitive(m, NewTracker(cam), 0), 0);
    const int t = Solved({1, 0.5, 0});
    ASSERT_EQ(meshes.LinkTrackerToPrimitive(m, t, 0), 1);
    MeshTriLink tri;
    meshes.GetTriLink(m, 0, tri);
    EXPECT_EQ(tri.v[1], 2);
    EXPECT_EQ(tri.v[2], 3);
    EXPECT_NEAR(tri.w[0], 0.0, 1e-6);
    EXPECT_NEAR(tri.w[1], 0.5, 1e-6);
    EXPECT_NEAR(tri.w[2], 0.5, 1e-6);
}

}  // namespace
