// A tree as a damaged or hostile scene file can leave it: every read answers its default
// and every edit that finds no proper parent changes nothing, without touching memory
// outside the nodes.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <stdexcept>

#include "base/strbuf.h"
#include "scene/nodetree/scene.h"

namespace {

void Put(NodeTab* table, int row, NodeHdr* node) {
    table->GrowTo(row + 1);
    delete table->row[row];
    table->row[row] = node;
}

ListHdr* IntList(int elemSize, int count, uint8_t fill) {
    uint8_t dflt[8];
    std::memset(dflt, 0x63, sizeof dflt);  // 99 in every byte of a 4-byte int
    auto* list = new ListHdr(DT_INT, dflt, elemSize);
    list->GrowTo(count);
    if (count > 0) std::memset(list->data, fill, size_t(count) * size_t(elemSize));
    return list;
}

// Table 0: a 2-byte int, a 4-byte double, a list where a datum belongs, an empty row, a
// text without its zero, a list with no element size or default, a list of 2-byte
// elements, a datum without data. Row 2 of the root is a datum where a table belongs.
// Table 3: two cameras whose parent attribute (1) and hierarchy ids (58, 65) form cycles.
// Table 4: datums whose type codes name a table and a list, and a list of 4-byte elements
// without a default element, and a text datum claiming a negative size.
class HostileTree : public ::testing::Test {
protected:
    void SetUp() override {
        NodeTab* root = scene.root;
        auto* rec = new NodeTab;
        Put(root, 0, rec);
        Put(rec, 0, new Datum(DT_INT, "\x01\x02", 2));
        Put(rec, 1, new Datum(DT_DBL, "\x01\x02\x03\x04", 4));
        Put(rec, 2, IntList(4, 2, 0x11));
        Put(rec, 3, nullptr);
        Put(rec, 4, new Datum(DT_STR, "caf\xe9", 4));
        Put(rec, 5, new ListHdr);
        Put(rec, 6, IntList(2, 3, 0x22));
        Put(rec, 7, new Datum(DT_INT, nullptr, 0));
        Put(rec, 9, new Datum(DT_VEC, "\0\0\0\0\0\0\0\0", 8));
        Put(root, 2, new Datum(DT_INT, "\x05\0\0\0", 4));

        auto* cams = new NodeTab;
        Put(root, 3, cams);
        for (int c = 0; c < 2; ++c) {
            auto* cam = new NodeTab;
            Put(cams, c, cam);
            const int parent = 1 - c;
            const int64_t id = 10 + c, parentId = 11 - c;
            Put(cam, 1, new Datum(DT_INT, &parent, 4));
            Put(cam, 2, IntList(4, 0, 0));
            Put(cam, 58, new Datum(DT_RUID, &id, 8));
            Put(cam, 65, new Datum(DT_RUID, &parentId, 8));
        }

        auto* lies = new NodeTab;
        Put(root, 4, lies);
        Put(lies, 0, new Datum(DT_NOD, "\x07\0\0\0", 4));
        Put(lies, 1, new Datum(DT_LIS, "\x08\0\0\0", 4));
        auto* noDefault = new ListHdr;
        noDefault->elemType = DT_STR;
        noDefault->elemSize = 4;
        Put(lies, 2, noDefault);
        Put(lies, 3, new Datum(DT_STR, nullptr, -5));
    }
    Scene scene;
};

TEST_F(HostileTree, GettersAnswerDefaults) {
    int canary = -7;
    struct Case {
        const char* what;
        int t, r, a, e;
    } cases[] = {
        {"2-byte int", 0, 0, -1, -1},     {"empty row", 0, 3, -1, -1},     {"2-byte elements", 0, 6, 1, -1},
        {"no element size", 0, 5, 0, -1}, {"no data", 0, 7, -1, -1},       {"row past the end", 0, 100, -1, -1},
        {"negative row", 0, -2, -1, -1},  {"INT_MIN", INT_MIN, 0, -1, -1}, {"INT_MAX", 0, INT_MAX, -1, -1},
        {"table", 0, -1, -1, -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(scene.GetI(c.t, c.r, c.a, c.e), 0) << c.what;
        EXPECT_EQ(scene.GetL(c.t, c.r, c.a, c.e), 0) << c.what;
        scene.GetRaw(&canary, 4, c.t, c.r, c.a, c.e);
        EXPECT_EQ(canary, -7) << c.what;
    }
    EXPECT_EQ(scene.GetD(0, 1), 0.0);
    EXPECT_EQ(scene.GetD(0, 2, 0), 0.0);  // 4-byte elements
    EXPECT_EQ(scene.GetI(0, 2, 1), 0x11111111);
    EXPECT_EQ(scene.GetI(0, 2), 0x63636363);  // a list where a datum belongs reads its default
    double vec[3] = {1, 2, 3};
    scene.GetVec(vec, 0, 9);  // 8 bytes where 24 belong
    EXPECT_EQ(vec[2], 3.0);

    EXPECT_EQ(scene.GetI(2, 0, 0), 5);        // a datum ends the walk whatever follows
    EXPECT_EQ(scene.GetIDirect(3, 0, 2), 0);  // a list
    EXPECT_EQ(scene.GetIDirect(0, 0, 0), 0);  // (0, 0) is a datum
    EXPECT_EQ(scene.GetIDirect(2, 0, 0), 0);
    EXPECT_EQ(scene.GetIDirect(3, 5, 1), 0);
    EXPECT_EQ(scene.GetIDirect(3, 0, 1), 1);

    EXPECT_EQ(scene.Count(2), 0);
    EXPECT_EQ(scene.Count(0, 5), 0);
    EXPECT_EQ(scene.GetLen(0, 5), 0);
    EXPECT_EQ(scene.GetLen(0, 6), 2);
    EXPECT_EQ(scene.GetTypeAt(2, 7, 7), DT_INT);
    EXPECT_EQ(scene.GetTypeAtChecked(0, 8), 0);
    EXPECT_EQ(scene.GetTypeAtChecked(0, 10), 0);
    EXPECT_EQ(scene.GetListElem(0, 5, 0), nullptr);
    EXPECT_EQ(scene.GetListElem(0, 2, 2), nullptr);
    EXPECT_EQ(scene.GetListElem(0, 2, -3), nullptr);
    EXPECT_EQ(scene.GetDatumData(0, 7), nullptr);
    EXPECT_EQ(scene.GetNodeAt(2, 0), nullptr);
    scene.GetListDefault(&canary, 4, 0, 5);
    scene.GetListDefault(&canary, 4, 0, 6);
    EXPECT_EQ(canary, -7);
}

TEST_F(HostileTree, TextsAreAlwaysTerminated) {
    StrBuf s;
    scene.GetString(s, 0, 4);
    EXPECT_STREQ(s.CStr(), "caf");
    char buf[8];
    std::memset(buf, 'x', sizeof buf);
    scene.GetS(buf, sizeof buf, 0, 4);
    EXPECT_STREQ(buf, "caf");
    scene.GetS(buf, sizeof buf, 0, 7);
    EXPECT_STREQ(buf, "");
    std::memset(buf, 'x', sizeof buf);
    scene.GetS(buf, sizeof buf, 4, 2);  // 4 bytes long, but nothing to copy
    EXPECT_STREQ(buf, "");
    scene.GetS(buf, sizeof buf, 4, 3);
    EXPECT_STREQ(buf, "");
    EXPECT_THROW(scene.GetS(buf, 0, 4, 3), std::length_error);  // no room even for the zero
    scene.GetString(s, 0, 7);
    EXPECT_EQ(s.Length(), 0);
    EXPECT_THROW(scene.GetS(buf, 2, 0, 4), std::length_error);
    EXPECT_EQ(scene.ConvertStrings(1252), 1);
    scene.GetString(s, 0, 4);
    EXPECT_STREQ(s.CStr(), "caf\xc3\xa9");
}

// The node's class decides how a walk goes on, never the type code a datum carries.
TEST_F(HostileTree, DatumsWhoseCodeNamesAContainerStayDatums) {
    EXPECT_EQ(scene.GetI(4, 0), 7);
    EXPECT_EQ(scene.GetI(4, 1, 0), 8);
    EXPECT_EQ(scene.GetI(4, 0, 0, 0), 7);
    EXPECT_EQ(scene.GetIDirect(4, 0, 0), 0);
    EXPECT_EQ(scene.Count(4, 0), 0);
    EXPECT_EQ(scene.Count(4, 1), 0);
    EXPECT_EQ(scene.GetLen(4, 1), 4);
    EXPECT_EQ(scene.GetTypeAt(4, 0, 0), DT_NOD);  // the datum's own code
    EXPECT_EQ(scene.GetListElem(4, 1, 0), nullptr);
    EXPECT_NE(scene.GetDatumData(4, 0, 3), nullptr);
    EXPECT_EQ(scene.GetNodeAt(4, 0, 0), nullptr);
    int canary = -7;
    scene.GetListDefault(&canary, 4, 4, 1);
    EXPECT_EQ(canary, -7);

    const int v = 1;
    scene.SetI(1, 4, 0, 0);
    scene.SetI(1, 4, 1, 0);
    scene.SetValue(DT_INT, &v, 4, 4, 1, 2);
    scene.NewNodeTab(4, 0, 0);
    scene.InsertAt(1, 4, 0, 0);
    scene.InsertAt(1, 4, 1, 0);
    scene.DeleteAt(1, 4, 1, 0);
    scene.SwapAt(4, 1, 0);
    scene.SetListDefault(&v, 4, 1);
    scene.SetListStep(5, 4, 1);
    EXPECT_EQ(scene.pending.Count(), 0);
    EXPECT_EQ(scene.GetI(4, 1), 8);
}

TEST_F(HostileTree, EveryReadOverEveryPathStaysInside) {
    const int idx[] = {INT_MIN, -2, -1, 0, 1, 2, 3, 4, 6, 7, 9, 58, 65, INT_MAX};
    StrBuf s;
    char text[64];
    int64_t sink = 0;
    for (int t : idx)
        for (int r : idx)
            for (int a : idx)
                for (int e : idx) {
                    double v[3];
                    float fv[3];
                    sink += scene.GetI(t, r, a, e) + scene.GetC(t, r, a, e) + scene.GetL(t, r, a, e);
                    sink += int64_t(scene.GetD(t, r, a, e) != 0) + int64_t(scene.GetF(t, r, a, e) != 0);
                    scene.GetVec(v, t, r, a, e);
                    scene.GetPnt(v, t, r, a, e);
                    scene.GetFVec(fv, t, r, a, e);
                    scene.GetString(s, t, r, a, e);
                    scene.GetS(text, sizeof text, t, r, a);
                    sink += scene.Count(t, r, a, e) + scene.GetLen(t, r, a, e) + scene.GetTypeAt(t, r, a, e);
                    sink += scene.GetIDirect(t, r, a) + scene.GetScratchValue(1, t, r, a, e);
                    sink += scene.GetListElem(t, r, a, e) != nullptr;
                    sink += scene.GetDatumData(t, r, a, e) != nullptr;
                    sink += scene.GetNodeAt(t, r, a, e) != nullptr;
                    sink += scene.FirstScratch(t, r, a, e) != nullptr;
                    for (int f : {-1, 0, 1, INT_MAX}) {
                        sink += scene.GetTypeAtChecked(t, r, a, e, f);
                        sink += scene.GetListElem(t, r, a, e, f) != nullptr;
                    }
                }
    EXPECT_NE(sink, 0);
}

TEST_F(HostileTree, EditsWithoutAProperParentChangeNothing) {
    struct Case {
        const char* what;
        int t, r, a, e;
    } cases[] = {
        {"under a datum", 2, 0, 0, -1},
        {"through an empty row", 0, 3, 0, -1},
        {"row past the end", 0, 100, 0, -1},
        {"negative row", 0, -2, 0, -1},
        {"list without elements size", 0, 5, 0, -1},
    };
    const double d = 1;
    for (const Case& c : cases) {
        scene.SetD(2, c.t, c.r, c.a, c.e);
        scene.NewNodeTab(c.t, c.r, c.a, c.e);
        scene.SetNodeAt(new NodeTab, c.t, c.r, c.a, c.e);
        scene.NewListHdr(DT_DBL, &d, 8, c.t, c.r, c.a, c.e);
        scene.InsertAt(1, c.t, c.r, c.a, c.e);
        scene.DeleteAt(1, c.t, c.r, c.a, c.e);
        scene.SwapAt(c.t, c.r, c.a);
        EXPECT_EQ(scene.pending.Count(), 0) << c.what;
    }
    scene.InsertAt(1, 0, 20);    // past the end of table 0
    scene.InsertAt(1, 0, 2, 5);  // past the end of the list
    scene.InsertAt(1, 0, -3);
    scene.DeleteAt(1, 0, 2, -3);
    scene.SwapAt(0, 9);     // the last row
    scene.SwapAt(0, 2, 1);  // the last element
    scene.SwapAt(0, INT_MAX);
    scene.SwapAt(0, 2, INT_MAX);
    scene.SetListDefault(&d, 0, 5);
    scene.SetI(1, 0, 6, -5);
    scene.DeleteAt(1, 0, 20);  // past the end of table 0
    // Counts that would overflow the row or element count.
    scene.InsertAt(INT_MAX, 0, 0);
    scene.InsertAt(INT_MAX, 0, 2, 0);
    EXPECT_EQ(scene.pending.Count(), 0);
    EXPECT_EQ(scene.Count(0), 10);
    EXPECT_EQ(scene.Count(0, 2), 2);
    EXPECT_EQ(scene.AttachScratch(new NodeScratch(1, 1), 0, 0), 0);
    scene.SetScratchValue(1, 1, 0, 4);
    EXPECT_EQ(scene.GetScratchValue(1, 0, 4), 0);

    // The tree copies whole.
    Scene copy;
    copy.NewNodeTab(0);
    const int dst[] = {0, 0, -1}, src[] = {0, 0, -1};
    Scene::CopyNodes(copy, 12, scene, dst, src);
    EXPECT_EQ(copy.Count(0), 12);
    EXPECT_EQ(copy.GetTypeAt(0, 3), 0);
    EXPECT_EQ(copy.Count(0, 6), 3);
}

}  // namespace
