#include "geotrack/vorlservices.h"

#include <gtest/gtest.h>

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
    void SetMode(int obj, int mode) {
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
    scene.SetL(scene.ObjectAccess::GetUid(C), tables::kObjects, R, 65);  // R's parent: C
    scene.ResumeUndo();
    EXPECT_FALSE(ObjectIsDescendantOf(scene, C, 99));
}

TEST_F(VorlServicesTest, TheObjectQuestionAndTheMeshQueriesFollowTheHierarchy) {
    EXPECT_FALSE(GetPropagationServices().ObjectIsVorlTrack(scene, P));
    SetMode(P, 10);
    EXPECT_TRUE(ObjectIsVorlTrack(scene, P));
    EXPECT_TRUE(GetPropagationServices().ObjectIsVorlTrack(scene, P));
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
    SetMode(R, 10);
    SetMode(P, 10);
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

TEST_F(VorlServicesTest, WeightMapFailuresAreNamed) {
    EXPECT_EQ(DescribeWeightMapFailure(scene, P), "not a VorlTrack object");
    SetMode(P, 10);
    EXPECT_EQ(DescribeWeightMapFailure(scene, P), "no file name");
    const int lone = NewObject();
    SetMode(lone, 10);
    EXPECT_EQ(DescribeWeightMapFailure(scene, lone), "no attached mesh");
}

}  // namespace
