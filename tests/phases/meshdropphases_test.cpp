// The mesh drop kinds on the synthetic scene: each tracker's line of sight meets a triangle
// laid through its true point, so every hit is known exactly; grazing edges, nearer triangles,
// parented and position-only meshes, damaged faces, unposed frames and the failure lines.
#include "phases/meshdropphases.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "mesh/meshaccess.h"
#include "mesh/meshservices.h"
#include "phases/phasefactory.h"
#include "tests/phases/handkindscene.h"

namespace {

using handkind::P;
using handkind::Row;

// The corner indices are stored as given, without a range check. The damaged-face test relies on
// this to put 9 and -1 into a face.
MeshFaceRec Tri(int a, int b, int c) {
    MeshFaceRec f;
    f.flags = 7;
    f.v[0] = a, f.v[1] = b, f.v[2] = c;
    return f;
}

// A test builds a mesh, hangs a drop node of kind 29 or 36 on a selection node, runs Update and
// then asks for positions. The handle that ran Update is usually gone by the time the results are
// read, so they must outlive it.
struct MeshDropTest : handkind::HandKindTest {
    void SetUp() override {
        // The base class has to go first: the lines below read its scene, its truth data and its
        // trackers.
        HandKindTest::SetUp();
        InstallMeshServices(scene);
        point = truth.tracks[0].point;
        // The rest of the fixture takes point to be the true point of cams[0]. A fatal failure in
        // SetUp keeps the test body from running on a wrong pairing.
        ASSERT_EQ(truth.tracks[0].tracker, cams[0]);
        facing = Vec3::Unit(truth.cameraPose[15].Translation() - point);
        u = Vec3::Unit(Vec3::Cross(facing, Vec3{0, 0, 1}));
        // A unit vector has length 1, so a length below 0.5 signals that the cross product had no
        // usable direction, as when facing lies along the z axis. The y axis then takes its place.
        if (u.Length() < 0.5) u = Vec3::Unit(Vec3::Cross(facing, Vec3{0, 1, 0}));
        v = Vec3::Cross(facing, u);
    }
    // Three corners of a large triangle about c in the plane facing the camera.
    std::vector<Vec3> Around(const Vec3& c) const {
        // The corners sit 120 degrees apart on a circle of radius 50, which puts c at the center,
        // 25 units from the nearest edge. A line of sight through c thus hits well inside the
        // triangle.
        return {c + u * 50.0, c + (u * -0.5 + v * 0.866) * 50.0, c + (u * -0.5 - v * 0.866) * 50.0};
    }
    int NewMesh(const std::vector<Vec3>& vertices, const std::vector<MeshFaceRec>& faces) {
        MeshAccess meshes(scene);
        const int m = meshes.Create();
        for (size_t i = 0; i < vertices.size(); ++i) meshes.SetVertex(m, int(i), vertices[i]);
        for (size_t i = 0; i < faces.size(); ++i) meshes.SetFace(m, int(i), faces[i]);
        // Run after the vertices and faces are stored, so that the bounds are worked out from the
        // complete mesh.
        meshes.UpdateBounds(m);
        return m;
    }
    // A kind-5 node selecting the trackers, and the drop node of the kind on it.
    int Drop(int kind, int mesh, std::vector<int> selected) {
        // The drop node holds no tracker list of its own; the selection reaches it through its
        // input. A mesh of -1 stands for no mesh, and an empty list for no selection. Kind 29
        // starts with gap filling on, so a test that wants bare hits must set parameter 1 to 0
        // before Update.
        const int sel = Node(5);
        for (int t : selected) Make(sel)->TrackerSetPut(t, true);
        const int n = Node(kind, sel);
        Make(n)->SetParamMesh(0, MeshIndex(mesh));
        return n;
    }
    // Mesh vertices are stored in single precision.
    void ExpectNear(const Vec3& a, const Vec3& b, double tol = 1e-6) {
        EXPECT_NEAR(a.x, b.x, tol);
        EXPECT_NEAR(a.y, b.y, tol);
        EXPECT_NEAR(a.z, b.z, tol);
    }
    // Around reads u and v, so a test that overwrites them, as the parented one does, changes the
    // plane of the triangles it builds afterwards.
    Vec3 point, facing, u, v;
};

TEST_F(MeshDropTest, TablesTitlesAndStartingValues) {
    std::unique_ptr<Phase> drop(PhaseFactory(29, &scene, -1));
    handkind::ExpectTable(*drop, 0, "DropOnMesh Phase",
                          {
                              {13, P(0), "mesh", "Mesh", "msh", "0", "Project trackers onto this mesh"},
                              {7, P(1), "fill", "Fill gaps", "", "0", "Spline to fill gaps with missing data"},
                          });
    std::unique_ptr<Phase> seed(PhaseFactory(36, &scene, -1));
    handkind::ExpectTable(*seed, 1, "SeedFromMesh Phase",
                          {
                              {13, P(0), "mesh", "Mesh", "msh", "0", "Project trackers onto this mesh"},
                              {4, P(1), "frame", "Drop-on Frame", "0 2000000000", "0",
                               "Frame on which the trackers are projected onto the mesh"},
                              {10, -1, "getf", "Set frame", "0", "", "Store the current frame# as the drop-on frame"},
                              {7, P(2), "peg", "Make pegged", "", "0", "Mark seeded trackers as pegged"},
                              {7, P(3), "solved", "Make solved", "", "0", "Mark seeded trackers as solved also"},
                          });
    StrBuf s;
    EXPECT_EQ(Title(*drop), "Drop onto Mesh");
    drop->GetDescription(s);
    EXPECT_STREQ(s.CStr(),
                 "Drop selected trackers onto a mesh in 3D, producing mo-cap-style animated paths for the trackers.");
    EXPECT_EQ(Title(*seed), "Seed From Mesh");
    seed->GetDescription(s);
    EXPECT_STREQ(s.CStr(),
                 "Create seed coordinates for selected trackers by dropping them onto a mesh in 3D on a single frame ");
    for (auto* p : {drop.get(), seed.get()}) {
        p->GetCategory(s);
        EXPECT_STREQ(s.CStr(), "Tracker");
    }
    // Set before the nodes are made: the seed node takes the current frame, 7, as its starting
    // drop-on frame.
    scene.currentFrame = 7;
    const int d = Node(29), e = Node(36);
    MeshIndex m;
    EXPECT_EQ(Make(d)->GetParamMesh(m, 0).row, -1);
    EXPECT_EQ(Make(d)->GetParamInt(1), 1);
    EXPECT_EQ(Make(e)->GetParamInt(1), 7);
    EXPECT_EQ(Make(e)->GetParamInt(2), 0);
    EXPECT_EQ(Make(e)->GetParamInt(3), 0);
    EXPECT_FALSE(Make(d)->UpgradeParams());
    // Without parameter 1 the node has the older shape. The upgrade must put the parameter back
    // with its starting value, 1.
    scene.DeleteAt(1, tables::kPhases, d, P(1));
    EXPECT_TRUE(Make(d)->UpgradeParams());
    EXPECT_EQ(Make(d)->GetParamInt(1), 1);
    scene.Accept("nodes");
    // The node still holds 7, so the 12 read back can come only from the button.
    scene.currentFrame = 12;
    Make(e)->OnButton(0);
    EXPECT_EQ(Make(e)->GetParamInt(1), 12);
    EXPECT_NE(LastUndoName().find("Set frame from current"), std::string::npos) << LastUndoName();
}

TEST_F(MeshDropTest, DropPlacesTheTrackerOnItsTruePoint) {
    const auto c = Around(point);
    const int mesh = NewMesh(c, {Tri(0, 1, 2)});
    const int n = Drop(29, mesh, {cams[0]});
    Make(n)->SetParamInt(1, 0);
    ASSERT_TRUE(Make(n)->Update());
    auto p = Make(n);
    const auto& tr = truth.tracks[0];
    int hits = 0;
    for (int f = tr.first; f <= tr.last; ++f) {
        Vec3 at;
        // A return of 0 means no position on that frame. Since filling is off, the count below
        // demands a real hit on each frame of the track.
        if (p->GetIndivPos(cams[0], f, at) == 0) continue;
        ExpectNear(at, point);
        ++hits;
    }
    EXPECT_EQ(hits, tr.last - tr.first + 1);
    EXPECT_EQ(p->GetSolveStatus(cams[0]), 2) << "a tracker with per-frame positions";
    EXPECT_EQ(scene.Trackers().GetSolveStatus(cams[0]), 0) << "the scene is untouched";
}

TEST_F(MeshDropTest, NearerTriangleWinsAndGrazingEdgesMiss) {
    // The nearer triangle is listed second: the order does not matter.
    const Vec3 nearer = point + facing * 1.5;
    std::vector<Vec3> c = Around(point);
    // The second triangle's corners follow the first three, hence the indices 3, 4 and 5.
    for (const Vec3& q : Around(nearer)) c.push_back(q);
    const int two = NewMesh(c, {Tri(0, 1, 2), Tri(3, 4, 5)});
    const int n = Drop(29, two, {cams[0]});
    Make(n)->SetParamInt(1, 0);
    ASSERT_TRUE(Make(n)->Update());
    Vec3 at;
    ASSERT_NE(Make(n)->GetIndivPos(cams[0], 15, at), 0);
    // This measures depth along facing only. A hit on the farther triangle would give -1.5 instead
    // of 0.
    EXPECT_NEAR(Vec3::Dot(at - nearer, facing), 0.0, 1e-6);
    // The true point is a corner: the line of sight runs along two edges and misses.
    const int corner = NewMesh({point, point + u * 50.0, point + v * 50.0}, {Tri(0, 1, 2)});
    const int g = Drop(29, corner, {cams[0]});
    Make(g)->SetParamInt(1, 0);
    ASSERT_TRUE(Make(g)->Update());
    EXPECT_EQ(Make(g)->GetIndivPos(cams[0], 15, at), 0);
}

// One phase run twice, the mesh moved towards the camera in between: the second run casts
// into the moved triangle, not into what the first run read.
TEST_F(MeshDropTest, ARerunReadsTheMeshAgain) {
    const int mesh = NewMesh(Around(point), {Tri(0, 1, 2)});
    const int n = Drop(29, mesh, {cams[0]});
    Make(n)->SetParamInt(1, 0);
    // One phase object is kept for both runs, so mesh data remembered inside it from the first run
    // would show up in the second.
    std::unique_ptr<Phase> p = Make(n);
    ASSERT_TRUE(p->Update());
    Vec3 at;
    ASSERT_NE(p->GetIndivPos(cams[0], 15, at), 0);
    ExpectNear(at, point);
    const Vec3 nearer = point + facing * 1.5;
    const std::vector<Vec3> moved = Around(nearer);
    for (int i = 0; i < 3; ++i) MeshAccess(scene).SetVertex(mesh, i, moved[size_t(i)]);
    // The node is marked out of date by hand after the vertices move, so that the second Update
    // has work to do. An answer left from the first run would be 1.5 off in the check below.
    SetUpToDate(scene, n, false);
    ASSERT_TRUE(p->Update());
    ASSERT_NE(p->GetIndivPos(cams[0], 15, at), 0);
    EXPECT_NEAR(Vec3::Dot(at - nearer, facing), 0.0, 1e-6);
}

// A right triangle with its corner A a step below and left of the true point, legs along u and
// v: the point lies on the inner side of both legs, and inside the triangle only while the far
// edge BC (u + v = leg from A) lies beyond it.
TEST_F(MeshDropTest, TheFarEdgeBoundsTheTriangle) {
    const Vec3 a = point - u - v;
    // Measured from A the point is at u = 1, v = 1, a sum of 2. A leg of 2.5 puts the far edge
    // beyond it and gives a hit; a leg of 1.5 puts the edge short of it and gives a miss.
    for (const double leg : {2.5, 1.5}) {
        SCOPED_TRACE(leg);
        const int mesh = NewMesh({a, a + u * leg, a + v * leg}, {Tri(0, 1, 2)});
        const int n = Drop(29, mesh, {cams[0]});
        Make(n)->SetParamInt(1, 0);
        ASSERT_TRUE(Make(n)->Update());
        Vec3 at;
        const int hit = Make(n)->GetIndivPos(cams[0], 15, at);
        EXPECT_EQ(hit != 0, leg > 2.0);
        if (hit) ExpectNear(at, point);
    }
}

TEST_F(MeshDropTest, ParentedMeshesFollowTheObject) {
    const int t = objs[0];
    // The track of objs[0] is looked for in the last two places only; the assertion below stops
    // the test if it is in neither.
    const auto& tr = truth.tracks.back().tracker == t ? truth.tracks.back() : truth.tracks[truth.tracks.size() - 2];
    ASSERT_EQ(tr.tracker, t);
    const Vec3 local = tr.point;  // object coordinates
    const Vec3 world15 = truth.objectPose[15].MapPoint(local);
    facing = Vec3::Unit(truth.cameraPose[15].Translation() - world15);
    // The vertices of a parented mesh are in the object's coordinates, so the direction to the
    // camera is turned into them too. Once the object's pose at frame 15 is applied, the triangle
    // faces the camera.
    const Vec3 n15 = truth.objectPose[15].Inverse().MapDir(facing);
    u = Vec3::Unit(Vec3::Cross(n15, Vec3{0, 0, 1}));
    v = Vec3::Cross(n15, u);
    const int mesh = NewMesh(Around(local), {Tri(0, 1, 2)});
    MeshAccess(scene).SetParentObject(mesh, truth.object);
    const int n = Drop(29, mesh, {t});
    Make(n)->SetParamInt(1, 0);
    ASSERT_TRUE(Make(n)->Update());
    for (int f : {tr.first, 15, tr.last}) {
        Vec3 at;
        ASSERT_NE(Make(n)->GetIndivPos(t, f, at), 0) << f;
        ExpectNear(at, truth.objectPose[size_t(f)].MapPoint(local), 1e-6);
    }
    // Position only: the triangle moves with the object's translation, not its rotation.
    MeshAccess(scene).SetPositionOnly(mesh, true);
    SetUpToDate(scene, n, false);
    ASSERT_TRUE(Make(n)->Update());
    const Vec3 normal = Vec3::Unit(Vec3::Cross(u, v));
    for (int f : {tr.first, tr.last}) {
        Vec3 at;
        ASSERT_NE(Make(n)->GetIndivPos(t, f, at), 0) << f;
        // Without the rotation, the line of sight no longer has to pass through the triangle's
        // center, so the exact hit is not known. What must hold is that the hit lies in the plane
        // through the local point moved by the object's translation.
        EXPECT_NEAR(Vec3::Dot(at - (local + truth.objectPose[size_t(f)].Translation()), normal), 0.0, 1e-7);
    }
}

TEST_F(MeshDropTest, DamagedFacesAndUnposedFramesGiveNoHit) {
    std::vector<Vec3> c = Around(point);
    // The mesh has three vertices, so index 9 is past the end and -1 before the start. The one
    // good face comes last, which shows that the bad ones are passed over without ending the
    // search.
    const int bad = NewMesh(c, {Tri(0, 1, 9), Tri(-1, 1, 2), Tri(0, 1, 2)});
    Xform34 pose = truth.cameraPose[15];
    scene.SetXformAt(truth.camera, 15, pose, 0, 0, -1);
    const int n = Drop(29, bad, {cams[0]});
    Make(n)->SetParamInt(1, 0);
    ASSERT_TRUE(Make(n)->Update());
    Vec3 at;
    EXPECT_EQ(Make(n)->GetIndivPos(cams[0], 15, at), 0) << "the camera has no pose there";
    ASSERT_NE(Make(n)->GetIndivPos(cams[0], 14, at), 0);
    ExpectNear(at, point);
    // No face here has three valid corners. Update still succeeds: a tracker without hits is an
    // empty result, not a failure.
    const int none = NewMesh(c, {Tri(0, 1, 9), Tri(-1, 1, 2), Tri(3, 4, 5)});
    const int m = Drop(29, none, {cams[0]});
    Make(m)->SetParamInt(1, 0);
    ASSERT_TRUE(Make(m)->Update());
    EXPECT_EQ(Make(m)->GetMocapCount(cams[0]), 0);
}

TEST_F(MeshDropTest, FillGapsSplinesTheFramesWithoutAHit) {
    Xform34 pose = truth.cameraPose[15];
    scene.SetXformAt(truth.camera, 15, pose, 0, 0, -1);
    const int n = Drop(29, NewMesh(Around(point), {Tri(0, 1, 2)}), {cams[0]});
    Make(n)->SetParamInt(1, 1);
    ASSERT_TRUE(Make(n)->Update());
    auto p = Make(n);
    const auto& tr = truth.tracks[0];
    // Frame 15 must lie strictly inside the track. At either end, losing it would shorten the run
    // of hits and leave no gap to fill.
    ASSERT_LT(tr.first, 15);
    ASSERT_GT(tr.last, 15);
    // Every hit is the same point, so the spline through them is that point.
    for (int f = 0; f <= tr.last; ++f) {
        Vec3 at;
        // The return value tells the source of a position: 2 is a real hit and 1 a filled frame.
        // Frames before the track starts are filled as well, not just the hole at 15.
        const int want = f == 15 || f < tr.first ? 1 : 2;
        EXPECT_EQ(p->GetIndivPos(cams[0], f, at), want) << f;
        ExpectNear(at, point);
    }
}

TEST_F(MeshDropTest, SeedFromMeshOnOneFrame) {
    const int mesh = NewMesh(Around(point), {Tri(0, 1, 2)});
    const int n = Drop(36, mesh, {cams[0]});
    // Frame 30 lies outside the shot, so this first Update must fail. The same node is then
    // corrected and run again.
    Make(n)->SetParamInt(1, 30);
    log.clear();
    EXPECT_FALSE(Make(n)->Update());
    EXPECT_EQ(log.back(), "Selected frame is not in the range of the shot");
    Make(n)->SetParamInt(1, 15);
    Make(n)->SetParamInt(2, 1);
    Make(n)->SetParamInt(3, 1);
    ASSERT_TRUE(Make(n)->Update());
    auto p = Make(n);
    Vec3 at;
    ExpectNear(p->GetSeedPos(at, cams[0]), point);
    ExpectNear(p->GetSolvedPos(at, cams[0]), point);
    EXPECT_EQ(p->GetSolveStatus(cams[0]), 1);
    EXPECT_EQ(p->GetLockAxes(cams[0]), 7);
    EXPECT_TRUE(p->GetTrackerSeed(cams[0]));
    EXPECT_TRUE(p->IsPegged(cams[0]));
    EXPECT_FALSE(p->GetTrackerSeed(cams[1]));
    // Only the camera's object changes its solve mode. The other object must go on giving the
    // scene's own mode.
    EXPECT_EQ(p->GetSolveMode(ObjIndex(truth.camera)), SolveMode::FromSeedPoints);
    const SolveMode plain = scene.Objects().GetSolveMode(truth.object);
    EXPECT_EQ(p->GetSolveMode(ObjIndex(truth.object)), plain);
    // No Update comes in between: the pegged answer follows the parameter at once and is not
    // frozen by the last run.
    p->SetParamInt(2, 0);
    EXPECT_FALSE(p->IsPegged(cams[0]));
}

TEST_F(MeshDropTest, FailureLines) {
    const int mesh = NewMesh(Around(point), {Tri(0, 1, 2)});
    struct Case {
        int kind, mesh;
        std::vector<int> selected;
        const char* line;
    };
    // The two mixed selections pair a camera tracker with one on the moving object and with one
    // from the stereo partner, so the partner counts as a different object too.
    const std::vector<Case> cases = {
        {29, -1, {cams[0]}, "No mesh to drop trackers onto"},
        {36, -1, {cams[0]}, "No mesh to drop trackers onto"},
        {29, mesh, {}, "No selected trackers to drop onto the mesh"},
        {36, mesh, {}, "No selected trackers to drop onto the mesh"},
        {29, mesh, {cams[0], objs[0]}, "Selected trackers to drop must all be on the same object"},
        {36, mesh, {cams[0], partners[0]}, "Selected trackers to drop must all be on the same object"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const int n = Drop(c.kind, c.mesh, c.selected);
        // Cleared after the node is built, so the last line can come only from this Update.
        log.clear();
        EXPECT_FALSE(Make(n)->Update());
        ASSERT_FALSE(log.empty());
        EXPECT_EQ(log.back(), c.line);
    }
}

}  // namespace
