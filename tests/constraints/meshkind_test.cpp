// "MeshLinked": link targets (vertices, points in triangles, bad indices ignored), the fit of
// pose and scale, rows against differences, texts, the mesh's write-back and the members
// taken from the links.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "constraints/advcnsdescription.h"
#include "constraints/meshlinks.h"
#include "mesh/meshaccess.h"
#include "scene/advcnsaccess.h"
#include "tests/constraints/kindfixture.h"

namespace {

using kindfixture::ExpectVec;

const Vec3 kVerts[4] = {{0, 0, 0}, {1, 0, 0}, {0, 2, 0}, {0, 0, 3}};

struct MeshKind : kindfixture::KindTest {
    MeshAccess meshes{scene};
    Xform34 truth;  // mesh space to the object: scale 2, turned, moved
    int mesh = -1;
    int c = -1;
    std::vector<int> trackers;

    Vec3 World(const Vec3& v) const { return truth.MapPoint(Vec3::Scale(v, 2.0)); }

    void Build() {
        truth = Xform34::FromAnglesZXY(0.3, -0.7, 1.9);
        truth.SetRow(3, Vec3{4, -1, 2});
        mesh = meshes.Create();
        for (int i = 0; i < 4; ++i) meshes.SetVertex(mesh, i, kVerts[i]);
        c = Cns("MeshLinked", {});
        scene.AdvCnsSetMeshId(c, meshes.GetId(mesh));
        // Members on vertices 3, 1, 2 and on the midpoint of the edge 0-1.
        const Vec3 targets[4] = {kVerts[3], kVerts[1], kVerts[2], {0.5, 0, 0}};
        for (const Vec3& p : targets) trackers.push_back(Member(c, World(p)).tracker);
        int k = 0;
        for (int v : {3, 1, 2}) {
            meshes.SetLink(mesh, k, MeshTrackerLink{0, v, trackers[size_t(k)]});
            ++k;
        }
        // Links that name nothing usable.
        const int V = 4;
        for (int bad : {-1, V, INT32_MAX}) meshes.SetLink(mesh, k++, MeshTrackerLink{0, bad, trackers[0]});
        meshes.SetLink(mesh, k++, MeshTrackerLink{0, 2, 9999});
        MeshTriLink mid;
        mid.tracker = trackers[3];
        mid.v[0] = 0;
        mid.v[1] = 1;
        mid.v[2] = 2;
        mid.w[0] = mid.w[1] = 0.5f;
        mid.w[2] = 0.0f;
        meshes.SetTriLink(mesh, 0, mid);
        MeshTriLink nan = mid;
        nan.tracker = trackers[0];
        nan.w[0] = std::nanf("");
        meshes.SetTriLink(mesh, 1, nan);
        MeshTriLink past = mid;
        past.tracker = trackers[1];
        past.v[2] = V;
        meshes.SetTriLink(mesh, 2, past);
    }
};

TEST_F(MeshKind, TargetsAndTheFit) {
    Build();
    CnsTrace& t = Trace();
    for (size_t k = 0; k < 4; ++k) EXPECT_EQ(block->trackers[k]->linkCount, 1) << k;
    ExpectVec(
        Vec3{block->trackers[3]->linkTarget[0], block->trackers[3]->linkTarget[1], block->trackers[3]->linkTarget[2]},
        {0.5, 0, 0}, "edge midpoint");
    ExpectVec(
        Vec3{block->trackers[0]->linkTarget[0], block->trackers[0]->linkTarget[1], block->trackers[0]->linkTarget[2]},
        kVerts[3], "bad links ignored");
    ASSERT_EQ(ActivateConstraints(cranker->problem, 0), 1);
    EXPECT_NEAR(t.shape[2].x, 2.0, 1e-12);
    ExpectVec(t.shape[0], truth.Translation(), "position", 1e-12);
    Xform34 R;
    PoseFromAngles(R, Vec3{}, t.shape[1]);
    for (int i = 0; i < 3; ++i) ExpectVec(R.GetRow(i), truth.GetRow(i), "rotation", 1e-12);
    EXPECT_NEAR(Sums(t).first, 0.0, 1e-24);
    EXPECT_LT(std::strtod(Text(t).c_str(), nullptr), 1e-12);
    // Rows against differences away from the fit; frozen rows hold no size.
    block->wld_scale = 2.0;
    t.shape[2] = Vec3{2.1, 0.1, -0.05};
    t.shape[1].AddIn(Vec3{0.02, -0.01, 0.03});
    ExpectRowsAreDerivatives(t, "mesh");
    block->trackers[1]->pegMask = 7;
    t.frozen = 1;
    ExpectRowsAreDerivatives(t, "pegged, frozen");
    EXPECT_NEAR(Sums(t).second, 4 * 3 * (1.0 / 16), 1e-15);
}

TEST_F(MeshKind, WriteBackMovesTheMeshAndTexts) {
    Build();
    CnsTrace& t = Trace();
    ASSERT_EQ(ActivateConstraints(cranker->problem, 0), 1);
    Xform34 x = Xform34::RotationX(0.2);
    x.SetRow(3, Vec3{0, 5, 0});
    WriteBackTraces(*block, *phase, x);
    const Xform34 got = meshes.GetXform(mesh), want = truth.Compose(x);
    for (int i = 0; i < 4; ++i) ExpectVec(got.GetRow(i), want.GetRow(i), "mesh pose", 1e-12);
    ExpectVec(meshes.GetScale(mesh), {2, 2, 2}, "uniform scale", 1e-12);
    // The tracker's text from the stored pose, which the write-back took through x.
    phase->SetSolution(trackers[1], x.MapPoint(Vec3::Add(World(kVerts[1]), Vec3{0, 0, 0.25})), 1);
    StrBuf s;
    AdvCnsDescriptionFor("MeshLinked")->TrackerResidualText(scene, c, trackers[1], s);
    EXPECT_STREQ(s.CStr(), "0.25 wcu");
    // No linked member left: no text.
    for (auto& e : block->trackers) e->linkCount = 0;
    EXPECT_EQ(Text(t), "");
}

// Too few members to solve: the user's mesh stays as placed, whatever the stored shape.
TEST_F(MeshKind, AnUnsolvedPoseLeavesTheMesh) {
    Build();
    meshes.SetXform(mesh, truth);
    meshes.SetScale(mesh, Vec3{2, 2, 2});
    for (size_t k = 0; k < 2; ++k) block->trackers[k]->valid = 0;
    Trace();
    EXPECT_EQ(ActivateConstraints(cranker->problem, 0), 0);
    WriteBackTraces(*block, *phase, Xform34{});
    EXPECT_EQ(scene.AdvCnsShapeKind(c), 0);
    const Xform34 got = meshes.GetXform(mesh);
    for (int i = 0; i < 4; ++i) ExpectVec(got.GetRow(i), truth.GetRow(i), "mesh pose", 1e-12);
    ExpectVec(meshes.GetScale(mesh), {2, 2, 2}, "scale", 1e-12);
}

TEST_F(MeshKind, TrackersFromLinksSortedOnce) {
    Build();
    scene.AdvCnsClearTrackers(c);
    EXPECT_EQ(TrackersFromLinks(scene, c), 4);  // 9999 names no tracker
    ASSERT_EQ(scene.AdvCnsTrackerCount(c), 4);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(scene.AdvCnsTracker(c, k), trackers[0] + k);
    Vec3 p;
    EXPECT_EQ(LinkTarget(scene, c, trackers[3], p), 1);
    ExpectVec(p, {0.5, 0, 0}, "midpoint");
    EXPECT_EQ(LinkTarget(scene, c, 9999, p), 1);
    meshes.Delete(mesh);  // deleted between solves
    EXPECT_EQ(TrackersFromLinks(scene, c), 0);
    EXPECT_EQ(scene.AdvCnsTrackerCount(c), 4);
    CnsTrace& t = Trace();
    EXPECT_EQ(t.Setup(0), 0);
    WriteBackTraces(*block, *phase, Xform34{});
}

}  // namespace
