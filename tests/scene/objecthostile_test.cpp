// Camera and object rows as a damaged or hostile scene file can leave them: parent chains
// and hierarchies that loop, lens values of the wrong size, rows and tables that are not
// there, subsets that name vertices the mesh lacks. Every accessor answers without a crash
// or a hang.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>

#include "scene/quai.h"
#include "scene/tables.h"

namespace {

void Put(NodeTab* table, int row, NodeHdr* node) {
    table->GrowTo(row + 1);
    delete table->row[row];
    table->row[row] = node;
}

template <class T>
Datum* Value(int type, T v) {
    return new Datum(type, &v, int(sizeof v));
}

// Table 3: rows 0 and 1 name each other as parent (no camera), rows 2 and 3 are each other's
// hierarchy parent and child, row 2 also lists itself as a child; row 4 has lens values of
// the wrong sizes and kinds; row 5 is empty. Table 1 has one shot whose end frame is huge.
class HostileObjects : public ::testing::Test {
protected:
    void SetUp() override {
        NodeTab* root = scene.root;
        auto* shots = new NodeTab;
        Put(root, 1, shots);
        auto* shot = new NodeTab;
        Put(shots, 0, shot);
        Put(shot, 3, Value<int32_t>(DT_INT, INT_MAX));
        Put(shot, 68, Value<int32_t>(DT_INT, INT_MAX));

        auto* objs = new NodeTab;
        Put(root, 3, objs);
        for (int r = 0; r < 5; ++r) {
            auto* row = new NodeTab;
            Put(objs, r, row);
            Put(row, 2, Value<int32_t>(DT_INT, 0));
            Put(row, 58, Value<int64_t>(DT_RUID, 100 + r));
        }
        Put(objs, 5, new NodeTab);
        Put(AsTable(objs->RowAt(0)), 1, Value<int32_t>(DT_INT, 1));
        Put(AsTable(objs->RowAt(1)), 1, Value<int32_t>(DT_INT, 0));
        for (int r : {2, 3}) {
            auto* row = AsTable(objs->RowAt(r));
            Put(row, 1, Value<int32_t>(DT_INT, 0));
            Put(row, 65, Value<int64_t>(DT_RUID, r == 2 ? 103 : 102));
            Put(row, 272, Value<int32_t>(DT_INT, 0));
            const int64_t none = 0;
            auto* children = new ListHdr(DT_RUID, &none, 8);
            children->GrowTo(r == 2 ? 2 : 1);
            const int64_t ids[2] = {r == 2 ? 103 : 102, 102};
            std::memcpy(children->data, ids, size_t(children->Count()) * 8);
            Put(row, 106, children);
        }
        auto* lens = AsTable(objs->RowAt(4));
        Put(lens, 1, Value<int32_t>(DT_INT, 4));
        Put(lens, 138, new Datum(DT_INT, "\x02\x00", 2));
        Put(lens, 120, Value<float>(DT_FLT, -0.5f));
        const int32_t dflt = 0;
        Put(lens, 121, new ListHdr(DT_INT, &dflt, 4));
        Put(lens, 119, Value<double>(DT_PNT, 0.5));
        Put(lens, 9, new ListHdr(DT_FOVKEY, &dflt, 4));  // elements too short for an entry
        Put(lens, 6, new ListHdr(DT_HEXKEY, &dflt, 4));
        Put(lens, 140, new ListHdr(DT_GENKEY, &dflt, 4));
        // A subset naming vertices far outside any mesh, with one weight for three vertices.
        auto* vertices = new ListHdr(DT_INT, &dflt, 4);
        vertices->GrowTo(3);
        const int32_t bad[3] = {-7, 2, 1 << 30};
        std::memcpy(vertices->data, bad, sizeof bad);
        Put(lens, 101, vertices);
        const float one = 1.0f;
        auto* weights = new ListHdr(DT_FLT, &one, 4);
        weights->GrowTo(1);
        Put(lens, 100, weights);
    }

    QuaI scene;
};

TEST_F(HostileObjects, ParentCyclesEndTheWalks) {
    int obj = 0;
    EXPECT_EQ(scene.GetCamera(obj), 0);
    EXPECT_EQ(obj, 0);
    EXPECT_FALSE(scene.IsCamera(0));
    EXPECT_EQ(scene.GetHierRoot(2), 2);
    EXPECT_FALSE(scene.InLiveHierarchy(2));
    EXPECT_FALSE(scene.SubtreeHasLiveVorl(2));
    scene.ClearLiveFlags(2);
    scene.SetAttr107Tree(2, 1);
    scene.SetAttr108Tree(3, 1);
    scene.MoveToShot(2, 0);
    EXPECT_EQ(scene.RelinkSubsetMeshTree(2, 0, 1), 2);  // rows 2 and 3, once each
    // Still refused: 2 is an ancestor of 3 and 3 of 2.
    scene.SetHierParent(2, 3);
    Xform34 rest;
    scene.GetRestWorld(2, 0, rest);
    EXPECT_TRUE(rest.IsIdentity());
    scene.ReparentKeepWorld(3, 0, -1, -1);
    EXPECT_EQ(scene.GetHierParent(3), -1);
    HexKey e;
    EXPECT_EQ(scene.GetPathAt(2, 0, e, 0), 0);
    // Each row of the looping hierarchy is copied once.
    int copy = -1;
    scene.DuplicateObject(copy, 2);
    EXPECT_EQ(copy, 6);
    EXPECT_EQ(scene.GetCount(), 8);
    scene.DuplicateObject(copy, 40);
    EXPECT_EQ(scene.GetCount(), 8);
}

TEST_F(HostileObjects, ShortLensValuesReadAsTheDefaults) {
    LensParams p;
    p.coef[0] = 5.0;
    scene.GetLensParams(4, 3, p);
    EXPECT_EQ(p.kind, 1);
    EXPECT_EQ(p.eccentricitySq, 1.0);
    EXPECT_NEAR(p.refFocal, 1.7320508075688772, 1e-15);
    EXPECT_EQ(p.centreU, 0.0);
    EXPECT_EQ(p.squeeze, 1.0);
    EXPECT_EQ(p.coef[0], 5.0);

    scene.SetI(3, tables::kObjects, 4, objectattr::kLensKind);
    scene.GetLensParams(4, 3, p);
    EXPECT_EQ(p.kind, 3);
    EXPECT_EQ(p.coef[0], 0.0);  // a key list of short elements reads as no channel
    EXPECT_FALSE(scene.IsLensAnimated(4));
    double fov = 7.0;
    EXPECT_EQ(scene.GetFovAtFrame(4, 2, fov), 0);
    HexKey e;
    EXPECT_EQ(scene.GetPathAt(4, 2, e, 0), 0);

    // A shot whose end frame is huge still scans only the frames the tracks hold.
    scene.SetI(1, tables::kObjects, 4, objectattr::kLensKind);
    scene.SetI(0x100, tables::kObjects, 4, objectattr::kLensFlags);
    EXPECT_FALSE(scene.LensVariesOverShot(4));
    scene.InterpolateFov(4, 0);
    scene.InterpolatePath(4, 0, 0);
    scene.SetLensKind(4, 5);
    EXPECT_EQ(scene.CountLensCoefChannels(4), 14);
}

TEST_F(HostileObjects, MissingRowsAndTablesAnswerTheirDefaults) {
    for (int obj : {5, 9, -3}) {
        LensParams p;
        scene.GetLensParams(obj, 0, p);
        EXPECT_EQ(p.kind, 1);
        EXPECT_EQ(p.vscale, 1.0);
        HexKey e;
        EXPECT_EQ(scene.GetPathAt(obj, 0, e, 2), 0);
        double fov = 0;
        EXPECT_EQ(scene.GetFovAtFrame(obj, 0, fov), 0);
        EXPECT_FALSE(scene.IsLensAnimated(obj));
        EXPECT_TRUE(scene.IsLensNeutral(obj));
        int o = obj;
        scene.GetCamera(o);
        EXPECT_EQ(o, obj);
        EXPECT_EQ(scene.GetHierParent(obj), -1);
        EXPECT_EQ(scene.GetLockWeightAtFrame(obj, 3, 0), 0.0);
        EXPECT_EQ(scene.GetPathLockFlags(obj, 0), 0);
        Vec3 c = scene.SubsetCentroid(obj, 0);
        EXPECT_EQ(c.x, 0.0);
    }
    QuaI bare;  // no tables at all
    LensParams p;
    bare.GetLensParams(0, 0, p);
    EXPECT_EQ(p.kind, 1);
    EXPECT_EQ(bare.GetCount(), 0);
    int cam = 0;
    EXPECT_EQ(bare.GetCamera(cam), 0);
}

// A mesh of three vertices for the subset that names vertices outside it.
struct ThreeVertices : ObjectMeshServices {
    int MeshVertexCount(QuaScene&, int) override { return 3; }
    bool MeshVertexAt(QuaScene&, int, int, int v, Vec3& out) override {
        if (v < 0 || v >= 3) ADD_FAILURE() << "vertex " << v << " read";
        out = Vec3{double(v), 0, 0};
        return true;
    }
    int ObjectMesh(QuaScene&, int) override { return 0; }
};

TEST_F(HostileObjects, SubsetReadersSkipVerticesOutsideTheMesh) {
    ThreeVertices mesh;
    scene.meshServices = &mesh;
    // Row 4's snapshot (97-99) is missing, so its subset is not current: all vertices count.
    Vec3 c = scene.SubsetCentroid(4, 0);
    EXPECT_EQ(c.x, 1.0);
    // Made current, only vertex 2 of the three listed exists; its weight is the list default.
    scene.SetI(3, tables::kObjects, 4, 98);
    scene.SetL(0, tables::kObjects, 4, 97);
    scene.SetI(0, tables::kObjects, 4, 99);
    EXPECT_TRUE(scene.IsVertexSubsetCurrent(4, 0));
    c = scene.SubsetCentroid(4, 0);
    EXPECT_EQ(c.x, 2.0);
    scene.SetVertexSubset(4, 0, nullptr, nullptr);
    EXPECT_EQ(scene.GetSubsetFaceCount(4), 0);
    scene.meshServices = nullptr;
}

}  // namespace

// Lock and affect-parent lists out of order, of the wrong element size or not lists at all,
// on rows whose shot is absurdly long; screen anchors naming rows of absent tables.
TEST_F(HostileObjects, LockListsAndAnchorsOfDamagedRowsAnswer) {
    NodeTab* objs = AsTable(scene.root->RowAt(tables::kObjects));
    auto* row = AsTable(objs->RowAt(2));
    const int32_t none = -1;
    auto* unsorted = new ListHdr(DT_ENAKEY, &none, 4);
    unsorted->GrowTo(4);
    const uint32_t keys[4] = {20u | 0x80000000u, 10u, 5u | 0x80000000u, 5u | 0x80000000u};
    std::memcpy(unsorted->data, keys, sizeof keys);
    Put(row, 87, unsorted);
    const int64_t zero = 0;
    auto* wide = new ListHdr(DT_RUID, &zero, 8);
    wide->GrowTo(2);
    Put(row, 66, wide);
    Put(row, 93, Value<int32_t>(DT_INT, 7));
    Put(row, 63, Value<int64_t>(DT_RUID, 55));
    Put(AsTable(objs->RowAt(0)), 63, Value<int64_t>(DT_RUID, 101));

    for (int obj : {0, 2, 4, 5, 9, -3}) {
        for (int i = 0; i < 7; ++i) {
            scene.GetChannelKeyState(obj, i, 7);
            scene.SetChannelLock(obj, i, 7, 1);
            scene.SetChannelLock(obj, i, 3, 0);
            scene.FindChannelLockKey(obj, i, 7);
            scene.DeleteChannelLockKeys(obj, i, 6, 4);
        }
        scene.SetAffectParentAt(obj, 4, 1);
        scene.GetAffectParentAt(obj, 4);
        scene.FindAffectParentKey(obj, 4);
        scene.DeleteAffectParentKeys(obj, 4, 0);
        scene.ReverseLockLists(obj, 1);
        scene.ReverseLockLists(obj, 0);
        IntVec frames;
        scene.CollectKeyFrames(obj, 0, 30, frames);
        scene.NextKeyFrame(obj, 0);
        EXPECT_GE(scene.GetScreenDistance(obj, 0), 0.0) << obj;
    }
    EXPECT_EQ(scene.Count(tables::kObjects, 2, 66), 2);  // the list of wrong-sized keys is left alone
    EXPECT_EQ(scene.GetI(tables::kObjects, 2, 93), 7);
}
