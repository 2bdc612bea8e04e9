// Vertex weights along an object hierarchy: normalisation, the rebuild and conversion of a
// shared mesh's subsets, the weight list of a vertex in each mode, and setting one object's
// weights, with its parallel task equal to a serial run.
#include "mesh/meshweights.h"

#include <gtest/gtest.h>

#include <vector>

#include "scene/tables.h"
#include "scenefile/postloadupgrades.h"
#include "tests/mesh/meshfixture.h"

namespace {

using meshtest::Tri;

TEST(NormaliseWeights, ClampsAndBringsTheSumToOne) {
    struct {
        std::vector<float> in, out;
        int result;
    } cases[] = {
        {{0.5f, 0.5f, 0.25f}, {0.25f, 0.5f, 0.25f}, 1},
        {{0.25f, 0.75f, 0.75f}, {0.0f, 0.5f, 0.5f}, 1},
        {{0.25f, 0.25f}, {0.75f, 0.25f}, 1},
        {{0.999995f, 0.000004f}, {1.0f, 0.0f}, 0},
        {{-0.5f, 1.0f}, {0.0f, 1.0f}, 0},
        {{1e-5f, 1.0f}, {0.0f, 1.0f}, 0},
        // 0.99999 itself stays; the root takes the excess.
        {{0.5f, 0.99999f}, {float(0.5 - (0.5 + double(0.99999f) - 1.0)), 0.99999f}, 1},
    };
    for (const auto& c : cases) {
        // Every other float: the stride skips the ones between.
        std::vector<float> p;
        for (float w : c.in) p.insert(p.end(), {w, 7.0f});
        EXPECT_EQ(NormaliseWeights(p.data(), int(c.in.size()), 2), c.result);
        for (size_t i = 0; i < c.in.size(); ++i) {
            EXPECT_FLOAT_EQ(p[2 * i], c.out[i]) << c.in[0] << " " << i;
            EXPECT_EQ(p[2 * i + 1], 7.0f);
        }
    }
}

struct WeightsTest : meshtest::MeshSceneTest {
    void SetUp() override {
        MeshSceneTest::SetUp();
        root = NewObject(0);
        a = NewObject(0);
        b = NewObject(0);
        scene.SuspendUndo();
        scene.SetHierParent(a, root);
        scene.SetHierParent(b, a);
        scene.ResumeUndo();
        m = NewMesh("shared", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {2, 0, 0}}, {Tri(0, 1, 2), Tri(1, 3, 2)});
        meshes.SetParentObject(m, root);
    }
    // The object's subset of the mesh: the given vertices, with weights when given.
    void Subset(int o, const std::vector<int>& vertices, const std::vector<float>& weights = {}) {
        std::vector<uint8_t> flags(5, 0);
        std::vector<float> w(5, 0.0f);
        for (size_t i = 0; i < vertices.size(); ++i) {
            flags[size_t(vertices[i])] = 1;
            if (!weights.empty()) w[size_t(vertices[i])] = weights[i];
        }
        scene.SetVertexSubset(o, m, flags.data(), weights.empty() ? nullptr : w.data());
    }
    void SetMode(int mode) { scene.SetI(mode, tables::kObjects, root, 114); }
    // Object o's weight at each vertex as its subset stores it (1 without weights).
    std::vector<float> Stored(int o) {
        std::vector<float> out(5, 0.0f);
        for (int k = 0; k < scene.GetSubsetVertexCount(o); ++k)
            out[size_t(scene.GetSubsetVertex(o, k))] =
                scene.GetSubsetWeightCount(o) > 0 ? scene.GetSubsetWeight(o, k) : 1.0f;
        return out;
    }
    std::vector<std::pair<int, float>> List(int v) {
        IntVec objects;
        DynArray<float> weights;
        const int n = GetVertexWeights(scene, m, v, objects, weights);
        std::vector<std::pair<int, float>> out;
        for (int i = 0; i < n; ++i) out.push_back({objects[i], weights[i]});
        return out;
    }
    int root = -1, a = -1, b = -1, m = -1;
};

TEST_F(WeightsTest, UpdateNeedsAHierarchy) {
    scene.SetHierParent(a, -1);
    Subset(root, {1});
    EXPECT_EQ(UpdateMeshObjectWeights(scene, m, true), -1);
    EXPECT_EQ(scene.GetSubsetVertexCount(root), 1);
    meshes.SetParentObject(m, -1);
    EXPECT_EQ(UpdateMeshObjectWeights(scene, m, true), -1);
}

TEST_F(WeightsTest, ConversionTakesEachChildFromItsParent) {
    // b carries a mesh of its own: it and anything below it are left out.
    const int own = NewMesh("own", {{0, 0, 0}});
    meshes.SetParentObject(own, b);
    Subset(a, {3}, {0.25f});
    Subset(b, {3}, {0.5f});
    for (int o : {root, a, b}) scene.SetI(0, tables::kObjects, o, 114);
    EXPECT_EQ(UpdateMeshObjectWeights(scene, m, true), 0);
    EXPECT_EQ(Stored(root), (std::vector<float>{1, 1, 1, 0.75f, 1}));
    EXPECT_EQ(Stored(a), (std::vector<float>{0, 0, 0, 0.25f, 0}));
    EXPECT_EQ(scene.Objects().GetAttr114(root), 2);
    EXPECT_EQ(scene.Objects().GetAttr114(a), 2);
    EXPECT_EQ(Stored(b), (std::vector<float>{0, 0, 0, 0.5f, 0}));
    EXPECT_EQ(scene.Objects().GetAttr114(b), 0);
    // The subsets hold the faces wholly inside them.
    EXPECT_EQ(scene.GetSubsetFaceCount(root), 2);
    EXPECT_EQ(scene.GetSubsetFaceCount(a), 0);

    // Without conversion, weights over 1 are corrected through the root; vertices outside
    // every subset get the root.
    meshes.SetParentObject(own, -1);
    Subset(root, {0, 1}, {0.5f, 0.5f});
    Subset(a, {1}, {0.75f});
    Subset(b, {1}, {0.75f});
    EXPECT_EQ(UpdateMeshObjectWeights(scene, m, false), 5);
    EXPECT_EQ(Stored(root), (std::vector<float>{1, 0, 1, 1, 1}));
    EXPECT_EQ(Stored(a), (std::vector<float>{0, 0.5f, 0, 0, 0}));
    EXPECT_EQ(Stored(b), (std::vector<float>{0, 0.5f, 0, 0, 0}));
}

TEST_F(WeightsTest, StoredVerticesOutsideTheMeshAreSkipped) {
    // A subset from a file naming vertex 99 of a five-vertex mesh, and -1.
    Subset(a, {3}, {0.5f});
    scene.SetSubsetVertex(a, 1, 99);
    scene.SetSubsetWeight(a, 1, 0.5f);
    scene.SetSubsetVertex(b, 0, -1);
    SetMode(1);
    EXPECT_EQ(List(4), (std::vector<std::pair<int, float>>{{b, 0.0f}, {a, 0.0f}, {root, 1.0f}}));
    EXPECT_EQ(UpdateMeshObjectWeights(scene, m, false), 5);
    EXPECT_EQ(Stored(a), (std::vector<float>{0, 0, 0, 0.5f, 0}));
    EXPECT_EQ(scene.GetSubsetVertexCount(a), 1);
    // The task reads the same subsets.
    scene.SetSubsetVertex(a, 1, 99);
    const uint8_t all[5] = {1, 1, 1, 1, 1};
    SetObjectWeights(scene, b, m, all, nullptr);
    EXPECT_EQ(Stored(b), (std::vector<float>{1, 1, 1, 1, 1}));
}

TEST_F(WeightsTest, TheProjectLoadConvertsThroughTheUpgradeServices) {
    Subset(a, {3}, {0.25f});
    SetMode(0);
    MeshUpgradeOf(scene).UpdateMeshObjectWeights(scene, m, 1);
    EXPECT_EQ(Stored(root)[3], 0.75f);
}

TEST_F(WeightsTest, VertexWeightsInEachMode) {
    Subset(a, {3}, {0.5f});
    Subset(b, {3}, {0.5f});
    SetMode(0);
    EXPECT_EQ(List(3), (std::vector<std::pair<int, float>>{{root, 0.25f}, {a, 0.25f}, {b, 0.5f}}));
    EXPECT_EQ(List(0), (std::vector<std::pair<int, float>>{{root, 1.0f}, {a, 0.0f}, {b, 0.0f}}));

    // Normalised: raw weights, the root absorbing the rest.
    SetMode(2);
    EXPECT_EQ(List(3), (std::vector<std::pair<int, float>>{{root, 0.0f}, {a, 0.5f}, {b, 0.5f}}));
    EXPECT_EQ(List(0), (std::vector<std::pair<int, float>>{{root, 1.0f}, {a, 0.0f}, {b, 0.0f}}));

    // Remainder, post-order: b takes 0.5 of a's 0.5, leaving a nothing; the root the rest.
    SetMode(1);
    EXPECT_EQ(List(3), (std::vector<std::pair<int, float>>{{b, 0.5f}, {a, 0.0f}, {root, 0.5f}}));
    // Children over 1 are scaled to 1 and report 1: the root keeps nothing.
    scene.SetHierParent(b, root);
    Subset(a, {3}, {0.75f});
    Subset(b, {3}, {0.75f});
    EXPECT_EQ(List(3), (std::vector<std::pair<int, float>>{{a, 0.5f}, {b, 0.5f}, {root, 0.0f}}));

    meshes.SetParentObject(m, -1);
    EXPECT_EQ(List(3).size(), 0u);
}

TEST_F(WeightsTest, SettingAnObjectsWeightsRebalancesTheOthers) {
    Subset(root, {0, 1, 2, 3, 4});
    const uint8_t at1[5] = {0, 1, 0, 0, 0};
    const float point4[5] = {0, 0.4f, 0, 0, 0};
    SetObjectWeights(scene, a, m, at1, point4);
    EXPECT_EQ(Stored(root), (std::vector<float>{1, 0.6f, 1, 1, 1}));
    EXPECT_EQ(Stored(a), (std::vector<float>{0, 0.4f, 0, 0, 0}));

    // A full weight leaves the root nothing there; a vertex of a's subset that is not
    // flagged leaves the subset and goes back to the root.
    const uint8_t at2[5] = {0, 0, 1, 0, 0};
    SetObjectWeights(scene, a, m, at2, nullptr);
    EXPECT_EQ(Stored(a), (std::vector<float>{0, 0, 1, 0, 0}));
    EXPECT_EQ(Stored(root), (std::vector<float>{1, 1, 0, 1, 1}));

    // Giving weight up: the root takes what the target frees.
    const float half[5] = {0, 0, 0.5f, 0, 0};
    SetObjectWeights(scene, a, m, at2, half);
    EXPECT_EQ(Stored(a), (std::vector<float>{0, 0, 0.5f, 0, 0}));
    EXPECT_EQ(Stored(root), (std::vector<float>{1, 1, 0.5f, 1, 1}));

    // Giving weight up beside another object: the root alone takes what the target frees.
    Subset(root, {0, 1, 2, 3, 4}, {1, 1, 1, 1, 0.25f});
    Subset(a, {4}, {0.5f});
    Subset(b, {4}, {0.25f});
    const uint8_t at4[5] = {0, 0, 0, 0, 1};
    const float fifth[5] = {0, 0, 0, 0, 0.2f};
    SetObjectWeights(scene, a, m, at4, fifth);
    EXPECT_FLOAT_EQ(Stored(root)[4], 0.55f);
    EXPECT_FLOAT_EQ(Stored(a)[4], 0.2f);
    EXPECT_FLOAT_EQ(Stored(b)[4], 0.25f);

    // A mesh without a parent object: the target is the root.
    const int loose = NewMesh("loose", {{0, 0, 0}, {1, 0, 0}});
    const uint8_t both[2] = {1, 1};
    SetObjectWeights(scene, b, loose, both, nullptr);
    EXPECT_EQ(scene.GetSubsetVertexCount(b), 2);
}

TEST_F(WeightsTest, TheTaskGivesTheSameWeightsOnAnyNumberOfWorkers) {
    // A larger mesh with three objects holding assorted weights.
    std::vector<Vec3> v(997);
    for (size_t i = 0; i < v.size(); ++i) v[i] = {double(i), 0, 0};
    const int big = NewMesh("big", v);
    meshes.SetParentObject(big, root);
    const int n = int(v.size());
    std::vector<uint8_t> flags(v.size()), fa(v.size()), fb(v.size());
    std::vector<float> targets(v.size()), wa(v.size()), wb(v.size());
    for (int i = 0; i < n; ++i) {
        flags[size_t(i)] = i % 3 != 0;
        targets[size_t(i)] = float(i % 11) / 10.0f;
        fa[size_t(i)] = i % 2 == 0, wa[size_t(i)] = float(i % 7) / 7.0f;
        fb[size_t(i)] = i % 5 == 0, wb[size_t(i)] = float(i % 4) / 4.0f;
    }
    scene.SetVertexSubset(a, big, fa.data(), wa.data());
    scene.SetVertexSubset(b, big, fb.data(), wb.data());
    WLCacher serial(scene, a, big, flags.data(), targets.data(), 1);
    serial.Run(0, serial.FlaggedCount(), 0);
    // The servers are never freed: their workers are never stopped.
    for (int workers : {1, 3, 8}) {
        auto* server = new ParallelServer(workers);
        WLCacher task(scene, a, big, flags.data(), targets.data(), workers);
        server->Execute(task, 0, task.FlaggedCount(), 10);
        for (int k = 0; k < task.ObjectCount(); ++k) {
            EXPECT_EQ(task.Changed(k), serial.Changed(k)) << workers;
            for (int i = 0; i < task.FlaggedCount(); ++i)
                ASSERT_EQ(task.Result(k, i), serial.Result(k, i)) << workers << " " << k << " " << i;
        }
    }
}

}  // namespace
