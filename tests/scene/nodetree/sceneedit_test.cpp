/*
 * Runs the scene's path-addressed edits (delete, insert, swap, node replacement, list defaults,
 * scratch records, cloning, string conversion) on a small tree and checks them from two sides: by
 * reading the tree back and by the units left in scene.pending. Edits gather in pending until
 * Accept closes them into one transaction, which UndoStep and RedoStep then replay as a whole, or
 * until Cancel rolls them back. Trees are mostly built between SuspendUndo and ResumeUndo, so that
 * the unit counts and names compared later belong to the tested edits alone. A path runs table,
 * row, attribute, element, and leaving off the last steps addresses the node above.
 */
#include "scene/nodetree/sceneedit.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/strbuf.h"
#include "scene/nodetree/scene.h"

namespace {

// Names come back in recording order, so one comparison checks the number, the kind and the
// sequence of the units.
std::vector<std::string> PendingNames(const Scene& scene) {
    std::vector<std::string> names;
    for (int i = 0; i < scene.pending.Count(); ++i) {
        StrBuf name;
        scene.pending.At(i)->GetName(name);
        names.emplace_back(name.CStr());
    }
    return names;
}

using Names = std::vector<std::string>;

// Table 2 holds four rows; row r has the int r + 100 at attribute 0, and row 1 also holds a
// key list at attribute 2 (three 12-byte DT_SN_KEY elements) and an empty int list at 3.
class SceneEditTest : public ::testing::Test {
protected:
    // Three 4-byte fields give exactly the 12 bytes passed as element size to the list calls;
    // another field or a wider one would break those calls and the pointer cast in
    // ElementAndDatumAddresses.
    struct SnKey {
        int32_t frame;
        float x, y;
    };

    void SetUp() override {
        scene.SuspendUndo();
        scene.NewNodeTab(2);
        for (int r = 0; r < 4; ++r) {
            scene.NewNodeTab(2, r);
            scene.SetI(r + 100, 2, r, 0);
        }
        // The default's frame of -1 cannot be mistaken for a stored key, whose frames are 0, 10
        // and 20.
        const SnKey dflt{-1, 0, 0};
        scene.NewListHdr(DT_SN_KEY, &dflt, 12, 2, 1, 2);
        for (int k = 0; k < 3; ++k) {
            const SnKey key{k * 10, float(k), float(-k)};
            scene.SetValue(DT_SN_KEY, &key, 12, 2, 1, 2, k);
        }
        const int minusOne = -1;
        scene.NewListHdr(DT_INT, &minusOne, 4, 2, 1, 3);
        scene.ResumeUndo();
    }
    // An element past the end reads as the list's default, so Frame(5) gives -1 until a test
    // changes that default.
    int Frame(int k) const {
        SnKey key{};
        scene.GetRaw(&key, 12, 2, 1, 2, k);
        return key.frame;
    }
    // A row that holds no node table is reported as 0, which sets freshly inserted rows apart from
    // the 100 to 103 of the fixture.
    std::vector<int> RowValues() const {
        std::vector<int> v;
        for (int r = 0; r < scene.Count(2); ++r) v.push_back(scene.GetTypeAt(2, r) == DT_NOD ? scene.GetI(2, r, 0) : 0);
        return v;
    }

    Scene scene;
};

// The count is cut to what exists: five rows from row 3 of four removes only row 3. The row's
// content gets a unit of its own before the one that closes the gap, and undo needs both to bring
// back the slot as well as the 103 in it.
TEST_F(SceneEditTest, DeletingPastTheEndOfATableDeletesToTheEndAndUndoes) {
    scene.Begin();
    scene.DeleteAt(5, 2, 3);
    EXPECT_EQ(PendingNames(scene), (Names{"NTab Change", "Delete from Node Tab"}));
    scene.Accept("delete");
    EXPECT_EQ(RowValues(), (std::vector<int>{100, 101, 102}));

    scene.UndoStep();
    EXPECT_EQ(RowValues(), (std::vector<int>{100, 101, 102, 103}));
    scene.RedoStep();
    EXPECT_EQ(scene.Count(2), 3);
    // Undoing once more after the redo shows that the row's content survives a full round trip.
    scene.UndoStep();
    EXPECT_EQ(scene.GetI(2, 3, 0), 103);
}

TEST_F(SceneEditTest, DeletingRowsWithContentUndoesThemWhole) {
    scene.Begin();
    scene.DeleteAt(2, 2, 0);
    scene.Accept("delete");
    EXPECT_EQ(RowValues(), (std::vector<int>{102, 103}));
    scene.UndoStep();
    EXPECT_EQ(RowValues(), (std::vector<int>{100, 101, 102, 103}));
    // Row 1 also carried the key list, so this proves that nested nodes return with the row and
    // not just its int.
    EXPECT_EQ(Frame(2), 20);
}

// Position 4 equals the row count, so no row is removed, yet a table still records a unit. A list
// treats the same situation differently and records nothing, as
// DeletingListElementsKeepsTheirBytes shows.
TEST_F(SceneEditTest, DeletingAtTheEndRecordsOneEmptyDelete) {
    scene.DeleteAt(1, 2, 4);
    EXPECT_EQ(PendingNames(scene), (Names{"Delete from Node Tab"}));
    EXPECT_EQ(scene.Count(2), 4);
    scene.Accept("nothing");
    scene.UndoStep();
    EXPECT_EQ(scene.Count(2), 4);
}

TEST_F(SceneEditTest, DeletingListElementsKeepsTheirBytes) {
    scene.Begin();
    scene.DeleteAt(2, 2, 1, 2, 1);
    EXPECT_EQ(PendingNames(scene), (Names{"Delete from List"}));
    // The unit reports 40 bytes plus the removed elements it keeps for undo, here 2 * 12 = 24.
    EXPECT_EQ(scene.pending.At(0)->MemSize(), 40 + 24);
    scene.Accept("delete keys");
    EXPECT_EQ(scene.Count(2, 1, 2), 1);
    EXPECT_EQ(Frame(0), 0);

    scene.UndoStep();
    ASSERT_EQ(scene.Count(2, 1, 2), 3);
    SnKey key{};
    scene.GetRaw(&key, 12, 2, 1, 2, 2);
    EXPECT_EQ(key.frame, 20);
    EXPECT_EQ(key.x, 2.0f);
    EXPECT_EQ(key.y, -2.0f);
    scene.RedoStep();
    EXPECT_EQ(scene.Count(2, 1, 2), 1);

    // Nothing behind the position: nothing recorded.
    scene.DeleteAt(3, 2, 1, 2, 1);
    // A count of zero is ignored too, even though position 0 does hold an element.
    scene.DeleteAt(0, 2, 1, 2, 0);
    EXPECT_EQ(scene.pending.Count(), 0);
}

TEST_F(SceneEditTest, InsertingRowsOpensEmptyRowsAndUndoes) {
    scene.Begin();
    // Leaves rows 100, 101 and 102, so the two inserted rows make five.
    scene.DeleteAt(1, 2, 3);
    scene.Accept("to three rows");
    scene.Begin();
    scene.InsertAt(2, 2, 0);
    EXPECT_EQ(PendingNames(scene), (Names{"Insert into Node Tab"}));
    scene.Accept("insert");
    EXPECT_EQ(scene.Count(2), 5);
    // Inserted rows hold no node at all, hence type 0; the former row 0 is now row 2.
    EXPECT_EQ(scene.GetTypeAt(2, 0), 0);
    EXPECT_EQ(scene.GetTypeAt(2, 1), 0);
    EXPECT_EQ(scene.GetI(2, 2, 0), 100);
    scene.UndoStep();
    EXPECT_EQ(RowValues(), (std::vector<int>{100, 101, 102}));
    scene.RedoStep();
    EXPECT_EQ(RowValues(), (std::vector<int>{0, 0, 100, 101, 102}));
}

// The frames {0, 10, 20} become {0, -1, -1, 10, 20}: the opened elements are filled from the
// list's default, unlike table rows, which stay empty.
TEST_F(SceneEditTest, InsertingListElementsUsesTheDefault) {
    scene.Begin();
    scene.InsertAt(2, 2, 1, 2, 1);
    scene.Accept("insert keys");
    EXPECT_EQ(scene.Count(2, 1, 2), 5);
    EXPECT_EQ(Frame(0), 0);
    EXPECT_EQ(Frame(1), -1);
    EXPECT_EQ(Frame(2), -1);
    EXPECT_EQ(Frame(3), 10);
    scene.UndoStep();
    EXPECT_EQ(scene.Count(2, 1, 2), 3);
    EXPECT_EQ(Frame(1), 10);

    // Beyond the end is not a position.
    scene.InsertAt(1, 2, 1, 2, 4);
    EXPECT_EQ(scene.pending.Count(), 0);
}

// Attribute 5 of row 0 is itself a node table with a list of doubles at its entry 1, so an element
// there needs a fifth step that the ordinary calls do not take.
TEST_F(SceneEditTest, FiveStepPathsReachListsOneLevelDeeper) {
    scene.SuspendUndo();
    scene.NewNodeTab(2, 0, 5);
    const double zero = 0;
    scene.NewListHdr(DT_DBL, &zero, 8, 2, 0, 5, 1);
    scene.ResumeUndo();
    const double v = 6.5;
    // Writing element 2 of the empty list grows it to three elements.
    scene.SetValue5(DT_DBL, &v, 8, 2, 0, 5, 1, 2);
    // This call has no count and opens a single element, so 6.5 moves from index 2 to index 3. The
    // delete below does take a count first, and removes elements 2 and 3.
    scene.InsertAt5(2, 0, 5, 1, 0);
    EXPECT_EQ(scene.Count(2, 0, 5, 1), 4);
    EXPECT_EQ(*static_cast<double*>(scene.GetListElem(2, 0, 5, 1, 3)), 6.5);
    scene.DeleteAt5(2, 2, 0, 5, 1, 2);
    EXPECT_EQ(scene.Count(2, 0, 5, 1), 2);
    scene.Cancel();
    // Cancel rolls back the write, the insert and the delete, leaving the empty list that was made
    // while undo was suspended.
    EXPECT_EQ(scene.Count(2, 0, 5, 1), 0);
}

// A swap exchanges the addressed row or element with the one after it, so repeating it restores
// the order. All three swaps share one transaction and a single UndoStep reverts them; the two row
// swaps cancel out, which is why the rows read the same before and after it.
TEST_F(SceneEditTest, SwappingTwiceRestoresAndUndoSwapsBack) {
    scene.SuspendUndo();
    scene.NewNodeTab(3);
    const int zero = 0;
    scene.NewListHdr(DT_INT, &zero, 4, 3, 0);
    for (int k = 0; k < 3; ++k) scene.SetI(k + 1, 3, 0, k);
    scene.ResumeUndo();
    auto elements = [&] { return std::vector<int>{scene.GetI(3, 0, 0), scene.GetI(3, 0, 1), scene.GetI(3, 0, 2)}; };

    scene.SwapAt(2, 0);
    EXPECT_EQ(RowValues(), (std::vector<int>{101, 100, 102, 103}));
    scene.SwapAt(2, 0);
    EXPECT_EQ(RowValues(), (std::vector<int>{100, 101, 102, 103}));
    scene.SwapAt(3, 0, 1);
    EXPECT_EQ(elements(), (std::vector<int>{1, 3, 2}));
    EXPECT_EQ(PendingNames(scene), (Names{"Swap in Node Tab", "Swap in Node Tab", "Swap in List"}));
    scene.Accept("swaps");
    scene.UndoStep();
    EXPECT_EQ(elements(), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(RowValues(), (std::vector<int>{100, 101, 102, 103}));

    // The last row or element has no successor.
    scene.SwapAt(2, 3);
    scene.SwapAt(3, 0, 2);
    EXPECT_EQ(scene.pending.Count(), 0);
}

TEST_F(SceneEditTest, TypeQueries) {
    // A step of -1 ends the path. A list path without an element gives DT_LIS, and with one it
    // gives the element type, even for index 9 of a three-element list. Empty slots and rows past
    // the end give 0.
    struct Case {
        int t, r, a, e, expected;
    } cases[] = {
        {2, 1, 2, -1, DT_LIS}, {2, 1, 2, 0, DT_SN_KEY}, {2, 1, 2, 9, DT_SN_KEY}, {2, 1, -1, -1, DT_NOD},
        {2, 1, 0, -1, DT_INT}, {2, 1, 1, -1, 0},        {2, 4, 0, -1, 0},        {2, -1, -1, -1, DT_NOD},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(scene.GetTypeAt(c.t, c.r, c.a, c.e), c.expected) << c.r << "," << c.a << "," << c.e;
        EXPECT_EQ(scene.GetTypeAtChecked(c.t, c.r, c.a, c.e), c.expected) << c.r << "," << c.a << "," << c.e;
    }
    EXPECT_EQ(scene.GetTypeAtChecked(2, scene.Count(2)), 0);
    // With no steps at all the path means the root, which is a node table.
    EXPECT_EQ(scene.GetTypeAtChecked(), DT_NOD);
    EXPECT_EQ(scene.GetCountAt(2, 1, 2), 3);
}

// GetListElem and GetDatumData hand out addresses inside the tree's own storage, so a write
// through them changes the scene directly. They return null whenever the path ends at a different
// kind of node or past the last element.
TEST_F(SceneEditTest, ElementAndDatumAddresses) {
    EXPECT_EQ(scene.GetListElem(2, 1, 3, 0), nullptr);  // empty list
    auto* key = static_cast<SnKey*>(scene.GetListElem(2, 1, 2, 1));
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(key->frame, 10);
    key->frame = 11;  // in place, without undo
    EXPECT_EQ(Frame(1), 11);
    EXPECT_EQ(scene.GetListElem(2, 1, 2, 3), nullptr);
    EXPECT_EQ(scene.GetListElem(2, 1, 2), nullptr);
    EXPECT_EQ(scene.GetListElem(2, 1, 0, 0), nullptr);  // a datum
    EXPECT_EQ(scene.GetListElem(2, 1), nullptr);        // a table

    auto* value = static_cast<int*>(scene.GetDatumData(2, 3, 0));
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(*value, 103);
    EXPECT_EQ(scene.GetDatumData(2, 1, 2), nullptr);
    EXPECT_EQ(scene.GetDatumData(2, 1), nullptr);

    EXPECT_EQ(scene.GetNodeAt(), scene.root);
    EXPECT_EQ(scene.GetNodeAt(2, 1, 2)->Kind(), DT_LIS);
    // Elements are bytes inside a list rather than nodes, so a path to one finds no node.
    EXPECT_EQ(scene.GetNodeAt(2, 1, 2, 0), nullptr);
}

TEST_F(SceneEditTest, NewNodesKeepTheFormerNodeForUndo) {
    scene.Begin();
    scene.NewNodeTab(2, 1);
    const double one = 1;
    scene.NewListHdr(DT_DBL, &one, 8, 2, 3, 4);
    // The four bytes are the int 5 on a little-endian machine. Row 0 turns from a table into a
    // plain int, so it is read below without an attribute.
    scene.SetNodeAt(new Datum(DT_INT, "\x05\0\0\0", 4), 2, 0);
    scene.SetNodeAt(new NodeTab, 2, 1, 2, 0);  // no table there: the node is dropped
    // Three units for four calls: the refused one leaves no trace.
    EXPECT_EQ(scene.pending.Count(), 3);
    scene.Accept("new nodes");
    EXPECT_EQ(scene.Count(2, 1), 0);
    // The new list is empty, so element 7 reads as its default of 1.
    EXPECT_EQ(scene.GetD(2, 3, 4, 7), 1.0);
    EXPECT_EQ(scene.GetI(2, 0), 5);
    scene.UndoStep();
    EXPECT_EQ(Frame(2), 20);
    EXPECT_EQ(scene.GetTypeAt(2, 3, 4), 0);
    EXPECT_EQ(scene.GetI(2, 0, 0), 100);
}

TEST_F(SceneEditTest, ListDefaultAndStep) {
    const SnKey next{7, 1, 2};
    scene.SetListDefault(&next, 2, 1, 2);
    scene.SetListDefault(&next, 2, 1);  // a table: nothing
    EXPECT_EQ(PendingNames(scene), (Names{"List Default Change"}));
    // The 24 bytes on top of 40 are twice the 12-byte element.
    EXPECT_EQ(scene.pending.At(0)->MemSize(), 40 + 24);
    EXPECT_EQ(Frame(5), 7);
    SnKey got{};
    scene.GetListDefault(&got, 12, 2, 1, 2);
    EXPECT_EQ(got.frame, 7);
    scene.Cancel();
    EXPECT_EQ(Frame(5), -1);

    // The result is the type of the node found at the path, 0 if there is none; a caller has to
    // compare it with DT_LIS to know that a list was reached.
    EXPECT_EQ(scene.SetListStep(4, 2, 1, 2), DT_LIS);
    EXPECT_EQ(static_cast<ListHdr*>(scene.GetNodeAt(2, 1, 2))->step, 4);
    EXPECT_EQ(scene.SetListStep(4, 2, 1, 0), DT_INT);
    EXPECT_EQ(scene.SetListStep(4, 2, 9), 0);
}

TEST_F(SceneEditTest, ScratchRecordsByPath) {
    constexpr int32_t kTag = 0x4d655270;
    auto* record = new NodeScratch(kTag, 3);
    EXPECT_EQ(scene.AttachScratch(record, 2, 1, 2), 1);
    EXPECT_EQ(scene.FindScratch(kTag, 2, 1, 2), record);
    EXPECT_EQ(scene.FirstScratch(2, 1, 2), record);
    EXPECT_EQ(scene.FindScratch(kTag, 2, 1), nullptr);
    EXPECT_EQ(scene.AttachScratch(new NodeScratch(kTag, 1), 2, 1, 0), 0);  // a datum has no chain

    // Without a path the value belongs to the root, and the record is created there as none was
    // attached. Reading where no record exists gives 0.
    scene.SetScratchValue(kTag, 9);
    EXPECT_EQ(scene.GetScratchValue(kTag), 9);
    EXPECT_EQ(scene.FirstScratch()->value, 9);
    EXPECT_EQ(scene.GetScratchValue(kTag, 2, 1, 0), 0);

    // RemoveMeshScratch takes only a row and an attribute and looks in table 4, so that path has
    // to exist first.
    scene.SuspendUndo();
    scene.NewNodeTab(4);
    scene.NewNodeTab(4, 0);
    scene.NewNodeTab(4, 0, 1);
    scene.ResumeUndo();
    auto* mesh = new NodeScratch(kTag, 1);
    scene.AttachScratch(mesh, 4, 0, 1);
    scene.RemoveMeshScratch(record, 0, 1);  // not in that chain
    EXPECT_EQ(scene.FindScratch(kTag, 2, 1, 2), record);
    scene.RemoveMeshScratch(mesh, 0, 1);
    EXPECT_EQ(scene.FirstScratch(4, 0, 1), nullptr);
}

TEST_F(SceneEditTest, CopyNodesClonesIntoAnotherSceneWithUndo) {
    Scene other;
    other.SuspendUndo();
    other.NewNodeTab(2);
    other.NewNodeTab(2, 0);
    other.ResumeUndo();
    // Each path ends with -1. Rows 0 and 1 of the source land on rows 1 and 2 of the destination,
    // with one undo unit per row recorded in the destination only.
    const int dst[] = {2, 1, -1}, src[] = {2, 0, -1};
    Scene::CopyNodes(other, 2, scene, dst, src);
    EXPECT_EQ(other.pending.Count(), 2);
    EXPECT_EQ(other.GetI(2, 1, 0), 100);
    EXPECT_EQ(other.GetI(2, 2, 0), 101);
    EXPECT_EQ(other.Count(2, 2, 2), 3);
    EXPECT_EQ(scene.pending.Count(), 0);

    const SnKey key{5, 0, 0};
    other.SetValue(DT_SN_KEY, &key, 12, 2, 2, 2, 0);
    EXPECT_EQ(Frame(0), 0);  // a deep copy
    other.Cancel();
    EXPECT_EQ(other.Count(2), 1);
}

TEST(SceneConvertStrings, LegacyTextsBecomeUtf8) {
    Scene scene;
    scene.SuspendUndo();
    scene.NewNodeTab(0);
    scene.SetS("plain", 0, 0);
    // 0xE9 is e-acute in code page 1252 and becomes the two bytes C3 A9 in UTF-8.
    scene.SetS("caf\xe9", 0, 1);
    scene.NewNodeTab(0, 2);
    scene.SetS("\xc5ngstr\xf6m", 0, 2, 0);
    scene.ResumeUndo();

    // 65001 is the UTF-8 code page itself, so there is nothing to convert.
    EXPECT_EQ(scene.ConvertStrings(65001), 0);
    EXPECT_EQ(scene.pending.Count(), 0);

    // The result counts the texts that changed. Pure ASCII such as "plain" is the same in both
    // encodings, so it is neither counted nor given an undo unit.
    EXPECT_EQ(scene.ConvertStrings(1252), 2);
    EXPECT_EQ(PendingNames(scene), (Names{"NTab Change", "NTab Change"}));
    StrBuf s;
    scene.GetString(s, 0, 1);
    EXPECT_STREQ(s.CStr(), "caf\xc3\xa9");
    scene.GetString(s, 0, 2, 0);
    EXPECT_STREQ(s.CStr(), "\xc3\x85ngstr\xc3\xb6m");
    scene.GetString(s, 0, 0);
    EXPECT_STREQ(s.CStr(), "plain");

    // Only the given table and those below it.
    scene.Cancel();
    EXPECT_EQ(scene.ConvertStrings(1252, static_cast<NodeTab*>(scene.GetNodeAt(0, 2))), 1);
    scene.GetString(s, 0, 1);
    EXPECT_STREQ(s.CStr(), "caf\xe9");
    scene.Cancel();
    scene.GetString(s, 0, 2, 0);
    EXPECT_STREQ(s.CStr(), "\xc5ngstr\xf6m");
}

TEST(SceneEditUnits, NamesAndSizes) {
    Scene scene;
    // Undo is not suspended here, so these two creations take pending units 0 and 1. The five
    // edits follow from index 2, which explains both the total of 7 and the offset in the loop.
    scene.NewNodeTab(0);
    const int zero = 0;
    scene.NewListHdr(DT_INT, &zero, 4, 1);
    scene.InsertAt(2, 0, 0);
    scene.InsertAt(3, 1, 0);
    scene.SwapAt(1, 0);
    scene.SwapAt(0, 0);
    // One 4-byte int is removed, so the size is 40 + 4 = 44; insert and swap units carry no
    // elements and keep a fixed size.
    scene.DeleteAt(1, 1, 0);
    struct Expect {
        const char* name;
        int64_t size;
    } expect[] = {{"Insert into Node Tab", 32},
                  {"Insert into List", 32},
                  {"Swap in List", 24},
                  {"Swap in Node Tab", 24},
                  {"Delete from List", 44}};
    ASSERT_EQ(scene.pending.Count(), 7);
    for (int i = 0; i < 5; ++i) {
        StrBuf name;
        scene.pending.At(i + 2)->GetName(name);
        EXPECT_STREQ(name.CStr(), expect[i].name) << i;
        EXPECT_EQ(scene.pending.At(i + 2)->MemSize(), expect[i].size) << i;
    }
}

}  // namespace
