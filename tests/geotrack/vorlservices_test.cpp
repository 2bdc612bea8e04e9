#include "geotrack/vorlservices.h"

#include <gtest/gtest.h>

#include <vector>

#include "mesh/meshaccess.h"
#include "mesh/meshgeom.h"
#include "mesh/meshservices.h"
#include "scene/objectxform.h"
#include "scene/quai.h"
#include "scene/tables.h"
#include "tests/support/trackerscene.h"

namespace {

// A root object R with a mesh hanging from it, a child P without a mesh (it bends R's mesh)
// and P's child C.
struct VorlServicesTest : trackerscene::TrackerSceneTest {
    void SetUp() override {
        TrackerSceneTest::SetUp();
        InstallMeshServices(scene);
        InstallGeoTrackServices();
        scene.SuspendUndo();
        R = NewObject();
        P = NewObject();
        C = NewObject();
        scene.SetHierParent(P, R);
        scene.SetHierParent(C, P);
        mesh = meshes.Create();
        const Vec3 v[3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
        for (int i = 0; i < 3; ++i) meshes.SetVertex(mesh, i, v[i]);
        MeshFaceRec f;
        f.v[0] = 0, f.v[1] = 1, f.v[2] = 2;
        meshes.SetFace(mesh, 0, f);
        meshes.SetParentObject(mesh, R);
        scene.ResumeUndo();
    }
    void SetMode(int obj, SolveMode mode) {
        scene.SuspendUndo();
        scene.SetSolveMode(obj, mode);
        scene.ResumeUndo();
    }
    int R = -1, P = -1, C = -1, mesh = -1;
    MeshAccess meshes{scene};
};

TEST_F(VorlServicesTest, DescentFollowsTheParentChainAndEndsOnALoop) {
    EXPECT_TRUE(ObjectIsDescendantOf(scene, C, R));
    EXPECT_TRUE(ObjectIsDescendantOf(scene, C, P));
    EXPECT_FALSE(ObjectIsDescendantOf(scene, R, C));
    EXPECT_FALSE(ObjectIsDescendantOf(scene, C, C));
    EXPECT_FALSE(ObjectIsDescendantOf(scene, C, -1));
    scene.SuspendUndo();
    scene.SetL(scene.Objects().GetUid(C), tables::kObjects, R, 65);  // R's parent: C
    scene.ResumeUndo();
    EXPECT_FALSE(ObjectIsDescendantOf(scene, C, 99));
}

TEST_F(VorlServicesTest, TheObjectQuestionAndTheMeshQueriesFollowTheHierarchy) {
    EXPECT_FALSE(GetPropagationServices(scene).ObjectIsVorlTrack(scene, P));
    SetMode(P, SolveMode::VorlTrack);
    EXPECT_TRUE(ObjectIsVorlTrack(scene, P));
    EXPECT_TRUE(GetPropagationServices(scene).ObjectIsVorlTrack(scene, P));
    // P has no linked mesh: it bends R's.
    EXPECT_TRUE(MeshIsVorlDeformed(scene, mesh));
    EXPECT_TRUE(MeshFollowsVorl(scene, mesh));
    EXPECT_FALSE(MeshHasLiveVorlDeform(scene, mesh));
    EXPECT_EQ(FindVorlMesh(scene, C), mesh);  // up the chain
    scene.SuspendUndo();
    meshes.SetVisible(mesh, false);
    scene.ResumeUndo();
    EXPECT_EQ(FindVorlMesh(scene, C), -1);
}

TEST_F(VorlServicesTest, AChildsPoseBendsItsSubsetInTheMeshGeometry) {
    SetMode(R, SolveMode::VorlTrack);
    SetMode(P, SolveMode::VorlTrack);
    scene.SuspendUndo();
    const uint8_t in[3] = {0, 1, 0};
    const float w[3] = {0.0f, 1.0f, 0.0f};
    scene.SetVertexSubset(P, mesh, in, w);
    Xform34 moved;
    moved.T[0] = 2.0;
    scene.SetXformAt(R, 0, Xform34{}, 1, 0, -1);
    scene.SetXformAt(P, 0, moved, 1, 0, -1);
    scene.ResumeUndo();
    MeshGeom* g = GetMeshGeom(scene, mesh, 0);
    ASSERT_NE(g, nullptr);
    g->Prepare(0);
    EXPECT_NEAR(g->GetPosition(1).x, 3.0, 1e-6);  // (1, 0, 0) + (2, 0, 0)
    EXPECT_NEAR(g->GetPosition(0).x, 0.0, 1e-12);
    EXPECT_NEAR(g->GetPosition(2).y, 1.0, 1e-12);
}

// Through the deformation entry, the poses read from the scene: P turns a quarter about z round
// its pivot (1, 0, 0) and C, at P's place, is lifted by (0, 0, 1) in P's frame. Vertex 1 lies
// in both subsets (P 0.75, C 0.5), vertex 2 in P's only (0.5), vertex 3 in C's only (1) and
// vertex 0 in neither; the root's deformation kind picks the way the joints combine.
TEST_F(VorlServicesTest, TheRootsKindBendsTheMeshByTheScenesPoses) {
    const Vec3 rest[4] = {{0, 0, 0}, {2, 0, 0}, {1, 2, 0}, {0, 1, 0}};
    scene.SuspendUndo();
    for (int i = 0; i < 4; ++i) meshes.SetVertex(mesh, i, rest[i]);
    const uint8_t inP[4] = {0, 1, 1, 0}, inC[4] = {0, 1, 0, 1};
    const float wP[4] = {0.0f, 0.75f, 0.5f, 0.0f}, wC[4] = {0.0f, 0.5f, 0.0f, 1.0f};
    scene.SetVertexSubset(P, mesh, inP, wP);
    scene.SetVertexSubset(C, mesh, inC, wC);
    Xform34 pivot, quarter, lifted;
    pivot.T[0] = 1.0;
    quarter.R[0][0] = 0, quarter.R[0][1] = 1, quarter.R[1][0] = -1, quarter.R[1][1] = 0;  // (x, y) -> (-y, x)
    quarter.T[0] = 1.0;
    lifted = quarter;
    lifted.T[2] = 1.0;
    scene.SetRestXform(P, pivot);
    scene.SetXformAt(R, 0, Xform34{}, 1, 0, -1);
    scene.SetXformAt(P, 0, quarter, 1, 0, -1);
    scene.SetXformAt(C, 0, lifted, 1, 0, -1);
    scene.ResumeUndo();
    // P alone takes vertex 1 to (1, 1, 0), vertex 2 to (-1, 0, 0) and vertex 3 to (0, -1, 0);
    // C adds (0, 0, 1) to each.
    const Vec3 expected[3][4] = {
        {{0, 0, 0}, {1.25, 0.75, 0.5}, {0, 1, 0}, {0, 1, 1}},   // sequential: C lifts what P moved
        {{0, 0, 0}, {1, 1, 0.5}, {0, 1, 0}, {0, -1, 1}},        // blended: C's half, P the rest
        {{0, 0, 0}, {0.75, 1.25, 0.5}, {0, 1, 0}, {0, -1, 1}},  // additive: both from the rest
    };
    for (int kind = 0; kind < 3; ++kind) {
        SCOPED_TRACE(kind);
        scene.SuspendUndo();
        scene.SetI(kind, tables::kObjects, R, 114);
        scene.ResumeUndo();
        std::vector<double> d;
        std::vector<float> f;
        for (const Vec3& v : rest)
            d.insert(d.end(), {v.x, v.y, v.z}), f.insert(f.end(), {float(v.x), float(v.y), float(v.z)});
        ASSERT_EQ(DeformVorlMesh(scene, mesh, 0, d.data(), 4), 1);
        ASSERT_EQ(DeformVorlMeshFloat(scene, mesh, 0, f.data(), 4), 1);
        for (int i = 0; i < 4; ++i) {
            const Vec3& e = expected[kind][i];
            for (int c = 0; c < 3; ++c) {
                const double want = c == 0 ? e.x : c == 1 ? e.y : e.z;
                EXPECT_NEAR(d[size_t(3 * i + c)], want, 1e-12) << "vertex " << i << " axis " << c;
                EXPECT_NEAR(f[size_t(3 * i + c)], want, 1e-6) << "vertex " << i << " axis " << c;
            }
        }
    }
}

TEST_F(VorlServicesTest, WeightMapFailuresAreNamed) {
    EXPECT_EQ(DescribeWeightMapFailure(scene, P), "not a VorlTrack object");
    SetMode(P, SolveMode::VorlTrack);
    EXPECT_EQ(DescribeWeightMapFailure(scene, P), "no file name");
    const int lone = NewObject();
    SetMode(lone, SolveMode::VorlTrack);
    EXPECT_EQ(DescribeWeightMapFailure(scene, lone), "no attached mesh");
}

}  // namespace
