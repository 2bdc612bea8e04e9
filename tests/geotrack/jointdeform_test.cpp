#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "geotrack/vorltrack.h"
#include "mesh/meshaccess.h"
#include "mesh/meshservices.h"
#include "scene/quai.h"
#include "tests/support/trackerscene.h"

namespace {

// A mesh of four vertices linked to a root object R, with a child P and a grandchild C that
// have no mesh of their own and so bend R's mesh through their vertex subsets.
struct JointDeformTest : trackerscene::TrackerSceneTest {
    void SetUp() override {
        TrackerSceneTest::SetUp();
        InstallMeshServices(scene);
        scene.SuspendUndo();
        mesh = meshes.Create();
        const Vec3 v[4] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
        for (int i = 0; i < 4; ++i) meshes.SetVertex(mesh, i, v[i]);
        MeshFaceRec f;
        f.v[0] = 0, f.v[1] = 1, f.v[2] = 2;
        meshes.SetFace(mesh, 0, f);
        R = NewObject();
        P = NewObject();
        C = NewObject();
        scene.SetHierParent(P, R);
        scene.SetHierParent(C, P);
        scene.AddLinkedMesh(R, mesh);
        scene.ResumeUndo();
    }
    // Weights per vertex; 0 leaves the vertex out of the subset.
    void Subset(int obj, std::array<float, 4> w) {
        uint8_t in[4];
        for (int i = 0; i < 4; ++i) in[i] = w[size_t(i)] != 0.0f;
        scene.SuspendUndo();
        scene.SetVertexSubset(obj, mesh, in, w.data());
        scene.ResumeUndo();
    }
    // The tree with P moved by (2, 0, 0) and C by (0, 3, 0) in their own frames.
    std::unique_ptr<VorlTrack> Tree(bool moved = true) {
        std::unique_ptr<VorlTrack> top;
        BuildVorlTrack(scene, R, top);
        VorlTrack& p = *top->children.at(0);
        VorlTrack& c = *p.children.at(0);
        if (moved) p.state[0] = 2.0, c.state[1] = 3.0;
        top->UpdateFromState(true);
        return top;
    }
    std::vector<double> Start() const { return {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1}; }
    enum Way { kSequential, kBlended, kAdditive };
    std::vector<double> Deform(const VorlTrack& root, Way way) const {
        std::vector<double> p = Start();
        if (way == kSequential) root.DeformSequential(2, p.data(), 4);
        if (way == kBlended) root.DeformBlended(p.data(), 4);
        if (way == kAdditive) root.DeformAdditive(p.data(), 4);
        return p;
    }
    int mesh = -1, R = -1, P = -1, C = -1;
    MeshAccess meshes{scene};
};

void ExpectVertex(const std::vector<double>& p, int v, double x, double y, double z, const char* way) {
    EXPECT_NEAR(p[size_t(3 * v)], x, 1e-12) << way << " vertex " << v;
    EXPECT_NEAR(p[size_t(3 * v + 1)], y, 1e-12) << way << " vertex " << v;
    EXPECT_NEAR(p[size_t(3 * v + 2)], z, 1e-12) << way << " vertex " << v;
}

constexpr const char* kNames[3] = {"sequential", "blended", "additive"};

TEST_F(JointDeformTest, IdentityTweaksLeaveTheMeshAndAHalfWeightMovesHalfWay) {
    Subset(P, {0.5f, 1.0f, 0.0f, 0.0f});
    const auto still = Tree(false);
    for (int way = 0; way < 3; ++way) EXPECT_EQ(Deform(*still, Way(way)), Start()) << kNames[way];
    const auto moved = Tree();
    for (int way = 0; way < 3; ++way) {
        const std::vector<double> p = Deform(*moved, Way(way));
        ExpectVertex(p, 0, 1.0, 0.0, 0.0, kNames[way]);  // (0, 0, 0) + 0.5 x (2, 0, 0)
        ExpectVertex(p, 1, 3.0, 0.0, 0.0, kNames[way]);
        ExpectVertex(p, 2, 0.0, 1.0, 0.0, kNames[way]);  // in no subset
    }
}

TEST_F(JointDeformTest, TheThreeWaysCombineParentAndChildAsTheirRulesSay) {
    // Vertex 0 in both P (0.9) and C (0.3); vertex 1 in P (0.6) and C (1.0).
    Subset(P, {0.9f, 0.6f, 0.0f, 0.0f});
    Subset(C, {0.3f, 1.0f, 0.0f, 0.0f});
    const auto top = Tree();
    const double w9 = double(0.9f), w3 = double(0.3f), w6 = double(0.6f);
    // P moves by (2, 0, 0); C by its own (0, 3, 0) after its parent's move: (2, 3, 0) in all.
    const std::vector<double> seq = Deform(*top, kSequential);
    ExpectVertex(seq, 0, w9 * 2, w3 * 3, 0.0, "sequential");
    ExpectVertex(seq, 1, 1.0 + w6 * 2, 3.0, 0.0, "sequential");
    const std::vector<double> add = Deform(*top, kAdditive);
    ExpectVertex(add, 0, w9 * 2 + w3 * 2, w3 * 3, 0.0, "additive");
    ExpectVertex(add, 1, 1.0 + w6 * 2 + 2.0, 3.0, 0.0, "additive");
    // The child owns what it weighs; the parent fills the rest.
    const std::vector<double> blend = Deform(*top, kBlended);
    ExpectVertex(blend, 0, (1 - w3) * 2 + w3 * 2, w3 * 3, 0.0, "blended");
    ExpectVertex(blend, 1, 3.0, 3.0, 0.0, "blended");
}

TEST_F(JointDeformTest, AStaleSubsetMovesNothingButItsChildrenStillMove) {
    Subset(P, {1.0f, 0.0f, 0.0f, 0.0f});
    Subset(C, {0.0f, 1.0f, 0.0f, 0.0f});
    // A stored subset of another mesh's identity.
    scene.SuspendUndo();
    scene.SetL(12345, tables::kObjects, P, 97);
    scene.ResumeUndo();
    const auto top = Tree();
    for (int way = 0; way < 3; ++way) {
        const std::vector<double> p = Deform(*top, Way(way));
        ExpectVertex(p, 0, 0.0, 0.0, 0.0, kNames[way]);
        // Sequentially C adds only its own turn to what its parent moved; the other ways move
        // a vertex by the whole chain from the rest placement.
        ExpectVertex(p, 1, way == kSequential ? 1.0 : 3.0, 3.0, 0.0, kNames[way]);
    }
}

TEST_F(JointDeformTest, TheSequentialWaySkipsTheRootsOwnSubsetAndFloatsFollowDoubles) {
    Subset(R, {0.0f, 0.0f, 0.0f, 1.0f});
    Subset(P, {1.0f, 0.0f, 0.0f, 0.0f});
    std::unique_ptr<VorlTrack> top;
    BuildVorlTrack(scene, R, top);
    top->state[0] = 5.0;
    top->children[0]->state[0] = 2.0;
    top->UpdateFromState(true);
    const std::vector<double> p = Deform(*top, kSequential);
    ExpectVertex(p, 3, 0.0, 0.0, 1.0, "sequential");
    ExpectVertex(p, 0, 2.0, 0.0, 0.0, "sequential");
    for (int way = 0; way < 3; ++way) {
        std::vector<float> f = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};
        if (way == kSequential) top->DeformSequential(2, f.data(), 4);
        if (way == kBlended) top->DeformBlended(f.data(), 4);
        if (way == kAdditive) top->DeformAdditive(f.data(), 4);
        const std::vector<double> d = Deform(*top, Way(way));
        for (size_t i = 0; i < f.size(); ++i) EXPECT_EQ(f[i], float(d[i])) << kNames[way] << " " << i;
    }
}

}  // namespace
