/*
 * Drives a scene through its path-based calls, where up to four indexes lead from the root through
 * table, row and attribute to a list element and -1 ends the path. Edits collect as units in
 * pending, Accept turns them into one step of history, and UndoStep and RedoStep move between the
 * steps. The tests check reads on missing or mismatched paths, growth by writing past the end,
 * refused writes, and what undo, Cancel and Clear leave behind.
 */
#include "scene/nodetree/scene.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <string>

#include "base/strbuf.h"

namespace {

// Tables 0 and 1 are empty; table 2 holds one row with an int list of 3 at attribute 2
// (default 99) and an empty int list at attribute 3 (default 7).
class SceneTest : public ::testing::Test {
protected:
    // Undo is suspended while the tree is built, so each test starts with no pending units and an
    // unmodified scene. Tests that count units or ask IsModified depend on this.
    void SetUp() override {
        scene.SuspendUndo();
        for (int t = 0; t < 3; ++t) scene.NewNodeTab(t);
        scene.NewNodeTab(2, 0);
        const int dflt = 99, dflt2 = 7;
        scene.NewListHdr(DT_INT, &dflt, 4, 2, 0, 2);
        // Each write lands one past the end, so the list grows by one element at a time to 10, 20,
        // 30.
        for (int i = 0; i < 3; ++i) scene.SetI(10 * (i + 1), 2, 0, 2, i);
        scene.NewListHdr(DT_INT, &dflt2, 4, 2, 0, 3);
        scene.ResumeUndo();
    }
    Scene scene;
};

// Any index outside the elements reads as the list's own default, and so does -1, where the path
// stops at the list itself. An empty list therefore still answers with 7.
TEST_F(SceneTest, ListReadsOutsideTheElementsGiveTheDefault) {
    struct Case {
        int attribute, element, expected;
    } cases[] = {{2, 0, 10}, {2, 2, 30}, {2, 5, 99}, {2, -1, 99}, {2, 3, 99}, {3, 0, 7}, {3, -1, 7}};
    for (const Case& c : cases)
        EXPECT_EQ(scene.GetI(2, 0, c.attribute, c.element), c.expected) << c.attribute << "," << c.element;
    EXPECT_EQ(scene.Count(2, 0, 2), 3);
    EXPECT_EQ(scene.Count(2, 0, 3), 0);
    EXPECT_EQ(scene.GetLen(2, 0, 2), 4);

    // A path that ends at a table copies nothing.
    int untouched = -5;
    scene.GetRaw(&untouched, 4, 2, 0);
    EXPECT_EQ(untouched, -5);
    EXPECT_EQ(scene.GetI(2, 0), 0);
}

// Writing element 5 of a list of 3 makes it 6 long, with 3 and 4 filled from the default 99. Undo
// must shorten the list again, not just restore a value, and redo must rebuild the filled gap.
TEST_F(SceneTest, SettingBeyondAListGrowsItAndUndoRestoresTheCount) {
    scene.Begin();
    scene.SetI(55, 2, 0, 2, 5);
    scene.Accept("grow list");
    EXPECT_EQ(scene.Count(2, 0, 2), 6);
    EXPECT_EQ(scene.GetI(2, 0, 2, 3), 99);
    EXPECT_EQ(scene.GetI(2, 0, 2, 4), 99);
    EXPECT_EQ(scene.GetI(2, 0, 2, 5), 55);

    scene.UndoStep();
    EXPECT_EQ(scene.Count(2, 0, 2), 3);
    // This is the default for a missing element again, no longer a stored value.
    EXPECT_EQ(scene.GetI(2, 0, 2, 5), 99);
    EXPECT_EQ(scene.GetI(2, 0, 2, 2), 30);

    scene.RedoStep();
    EXPECT_EQ(scene.Count(2, 0, 2), 6);
    EXPECT_EQ(scene.GetI(2, 0, 2, 5), 55);
    EXPECT_EQ(scene.GetI(2, 0, 2, 4), 99);
}

TEST_F(SceneTest, SettingBeyondATableGrowsItAndUndoRestoresTheRows) {
    scene.SuspendUndo();
    scene.NewNodeTab(5);
    for (int r = 0; r < 4; ++r) scene.SetI(r, 5, r);
    scene.ResumeUndo();
    ASSERT_EQ(scene.Count(5), 4);

    scene.Begin();
    scene.SetD(2.5, 5, 10);
    scene.Accept("grow table");
    EXPECT_EQ(scene.Count(5), 11);
    // The rows skipped on the way to row 10 hold no node, and an empty row reads as type 0.
    for (int r = 4; r < 10; ++r) EXPECT_EQ(scene.GetTypeAt(5, r), 0) << r;
    EXPECT_EQ(scene.GetD(5, 10), 2.5);

    scene.UndoStep();
    EXPECT_EQ(scene.Count(5), 4);
    EXPECT_EQ(scene.GetI(5, 3), 3);
    scene.RedoStep();
    EXPECT_EQ(scene.Count(5), 11);
    EXPECT_EQ(scene.GetD(5, 10), 2.5);
}

TEST_F(SceneTest, ReplacedValueComesBackOnUndo) {
    scene.SetI(1, 0, 4);
    scene.Accept("first");
    scene.SetI(2, 0, 4);
    scene.SetI(3, 0, 4);
    scene.Accept("second");
    EXPECT_EQ(scene.GetI(0, 4), 3);
    // The step holds two changes of one row, the first replacing 1 and the second replacing 2.
    // They have to be undone last to first, or the row would end up holding 2.
    scene.UndoStep();
    EXPECT_EQ(scene.GetI(0, 4), 1);
    scene.RedoStep();
    EXPECT_EQ(scene.GetI(0, 4), 3);
}

// Only the last index of a path may name something new; whatever leads to it must already be
// there. Table 0 gets a datum at row 1, which leaves row 0 empty, so both kinds of broken path can
// be tried.
TEST_F(SceneTest, WritesThatFindNoTableParentChangeAndRecordNothing) {
    scene.SuspendUndo();
    scene.SetI(4, 0, 1);
    scene.ResumeUndo();
    struct Case {
        const char* what;
        int t, r, a, e;
    } cases[] = {
        {"under a datum", 0, 1, 0, -1},        {"through a missing row", 7, 3, -1, -1},
        {"through an empty row", 0, 0, 5, -1}, {"negative position", 0, -4, -1, -1},
        {"empty path", -1, -1, -1, -1},
    };
    for (const Case& c : cases) {
        int rows = scene.Count();
        scene.SetI(8, c.t, c.r, c.a, c.e);
        EXPECT_EQ(scene.pending.Count(), 0) << c.what;
        // An unchanged root count shows that the path through row 7 did not create that row on the
        // way.
        EXPECT_EQ(scene.Count(), rows) << c.what;
    }
    EXPECT_EQ(scene.GetI(0, 1), 4);
    EXPECT_EQ(scene.GetI(2, 0, 2, 0), 10);
    // An int into a list of doubles would read past the int.
    const double zero = 0;
    scene.NewListHdr(DT_DBL, &zero, 8, 0, 6);
    // Making the list recorded a unit of its own, which has to go before the refused write can be
    // checked for recording none.
    scene.pending.Clear();
    scene.SetI(1, 0, 6, 0);
    EXPECT_EQ(scene.pending.Count(), 0);
    EXPECT_EQ(scene.Count(0, 6), 0);
    // A list is only ever the parent of the last index.
    scene.SetValue5(DT_INT, "\x09\0\0\0", 4, 2, 0, 2, 0, 1);
    EXPECT_EQ(scene.pending.Count(), 0);
}

// Suspensions nest: after two SuspendUndo calls one ResumeUndo is not enough, so the write of 6 is
// still unrecorded. Each suspension needs its own resume before recording goes on.
TEST_F(SceneTest, SuppressedSettersChangeTheTreeWithoutRecording) {
    scene.SuspendUndo();
    scene.SuspendUndo();
    scene.SetI(5, 0, 2);
    scene.ResumeUndo();
    scene.SetI(6, 2, 0, 2, 1);
    scene.ResumeUndo();
    EXPECT_EQ(scene.GetI(0, 2), 5);
    EXPECT_EQ(scene.GetI(2, 0, 2, 1), 6);
    EXPECT_EQ(scene.pending.Count(), 0);
    EXPECT_EQ(scene.recording, 0);

    // No Begin is needed for a change to be recorded; it waits in pending until Accept or Cancel.
    scene.SetI(7, 0, 2);
    ASSERT_EQ(scene.pending.Count(), 1);
    StrBuf name;
    scene.pending.At(0)->GetName(name);
    EXPECT_STREQ(name.CStr(), "NTab Change");
}

TEST_F(SceneTest, TypedSettersWriteTheirCodesAndWidths) {
    const double vec[3] = {1.5, -2, 3.25}, pnt[2] = {4, 5};
    const float fvec[3] = {0.5f, 1.5f, 2.5f};
    struct Case {
        const char* what;
        std::function<void(Scene&, int)> set;
        int type, len;
    } cases[] = {
        {"I", [](Scene& s, int r) { s.SetI(-123456, 6, r); }, DT_INT, 4},
        {"F", [](Scene& s, int r) { s.SetF(0.75f, 6, r); }, DT_FLT, 4},
        {"D", [](Scene& s, int r) { s.SetD(-1e300, 6, r); }, DT_DBL, 8},
        {"L", [](Scene& s, int r) { s.SetL(int64_t(1) << 40, 6, r); }, DT_RUID, 8},
        {"S", [](Scene& s, int r) { s.SetS("lens", 6, r); }, DT_STR, 5},
        {"Vec", [&](Scene& s, int r) { s.SetVec(vec, 6, r); }, DT_VEC, 24},
        {"FVec", [&](Scene& s, int r) { s.SetFVec(fvec, 6, r); }, DT_FVEC, 12},
        {"Pnt", [&](Scene& s, int r) { s.SetPnt(pnt, 6, r); }, DT_PNT, 16},
        {"C", [](Scene& s, int r) { s.SetC(-5, 6, r); }, DT_CHAR, 1},
    };
    scene.SuspendUndo();
    scene.NewNodeTab(6);
    scene.ResumeUndo();
    // The order of the cases decides the rows, 0 for the int up to 8 for the char, and the reads
    // below name those rows. A new case belongs at the end.
    int r = 0;
    for (const Case& c : cases) {
        c.set(scene, r);
        EXPECT_EQ(scene.GetTypeAt(6, r), c.type) << c.what;
        EXPECT_EQ(scene.GetLen(6, r), c.len) << c.what;
        ++r;
    }
    EXPECT_EQ(scene.GetI(6, 0), -123456);
    EXPECT_EQ(scene.GetF(6, 1), 0.75f);
    EXPECT_EQ(scene.GetD(6, 2), -1e300);
    EXPECT_EQ(scene.GetL(6, 3), int64_t(1) << 40);
    // The stored text is 5 bytes with its terminator, and GetS wants a buffer longer than that.
    char text[8];
    scene.GetS(text, sizeof text, 6, 4);
    EXPECT_STREQ(text, "lens");
    double v[3] = {};
    scene.GetVec(v, 6, 5);
    EXPECT_EQ(std::memcmp(v, vec, sizeof v), 0);
    float fv[3] = {};
    scene.GetFVec(fv, 6, 6);
    EXPECT_EQ(std::memcmp(fv, fvec, sizeof fv), 0);
    double p[2] = {};
    scene.GetPnt(p, 6, 7);
    EXPECT_EQ(std::memcmp(p, pnt, sizeof p), 0);
    EXPECT_EQ(scene.GetC(6, 8), -5);          // sign-extended
    EXPECT_EQ(scene.GetIDirect(6, 0, 0), 0);  // (6, 0) is a datum, not a table
}

// The three container codes are refused, while codes with no name, such as 36 and -3, are stored
// as given.
TEST_F(SceneTest, SetValueStoresAnyDatumCodeButTheContainerCodes) {
    const int v = 3;
    struct Case {
        int type;
        bool stored;
    } cases[] = {{DT_NUL, false}, {DT_NOD, false}, {DT_LIS, false}, {DT_INT, true}, {36, true}, {-3, true}};
    int r = 10;
    for (const Case& c : cases) {
        scene.SetValue(c.type, &v, 4, 0, r);
        // An empty row also reads as type 0, so for DT_NUL the type proves nothing. Reading 0
        // instead of 3 on the next line does.
        EXPECT_EQ(scene.GetTypeAt(0, r), c.stored ? c.type : 0) << c.type;
        EXPECT_EQ(scene.GetI(0, r), c.stored ? 3 : 0) << c.type;
        ++r;
    }
}

TEST_F(SceneTest, GetIDirectReadsTheAttributeOfARow) {
    scene.SetI(42, 2, 0, 4);
    EXPECT_EQ(scene.GetIDirect(2, 0, 4), 42);
    // GetI on this path would give the list's default 99; the direct read accepts only a datum and
    // answers 0.
    EXPECT_EQ(scene.GetIDirect(2, 0, 2), 0);  // a list
    EXPECT_EQ(scene.GetIDirect(2, 1, 4), 0);
    EXPECT_EQ(scene.GetIDirect(2, 0, 5), 0);
}

TEST_F(SceneTest, GetSNeedsRoomForTheWholeStoredText) {
    scene.SetS("abcd", 0, 3);  // 5 bytes stored
    char buf[6];
    try {
        // Five bytes would just hold the text and its terminator, yet the call throws: the buffer
        // must be longer than what is stored, so 6 is the smallest that works.
        scene.GetS(buf, 5, 0, 3);
        FAIL() << "no length error";
    } catch (const std::length_error& e) {
        EXPECT_STREQ(e.what(), "GetS: invalid length 5 [max 5]");
    }
    scene.GetS(buf, 6, 0, 3);
    EXPECT_STREQ(buf, "abcd");

    // The filler shows that a missing text writes an empty string instead of leaving the buffer as
    // it was.
    std::memset(buf, 'x', sizeof buf);
    scene.GetS(buf, 6, 0, 9);  // missing
    EXPECT_STREQ(buf, "");
    // With no room even for the terminator it throws, although nothing is stored there.
    EXPECT_THROW(scene.GetS(buf, 0, 0, 9), std::length_error);
}

TEST_F(SceneTest, GetStringOfMissingAndStoredTexts) {
    StrBuf s;
    // Old contents must go even when the path leads nowhere, and later a short text must leave
    // nothing of the longer one before it.
    s.AssignC("left over");
    scene.GetString(s, 0, 3);
    EXPECT_EQ(s.Length(), 0);

    const std::string thirty = "0123456789abcdefghijklmnopqrst";
    scene.SetS(thirty.c_str(), 0, 3);
    scene.GetString(s, 0, 3);
    EXPECT_EQ(std::string(s.CStr(), size_t(s.Length())), thirty);
    scene.SetS("short", 0, 3);
    scene.GetString(s, 0, 3);
    EXPECT_STREQ(s.CStr(), "short");
}

TEST_F(SceneTest, CountOfTheEmptyPathAndThroughEmptyRows) {
    EXPECT_EQ(scene.Count(), 3);  // tables 0 and 1 empty, table 2
    EXPECT_EQ(scene.Count(0), 0);
    EXPECT_EQ(scene.Count(0, 4, 1), 0);
    EXPECT_EQ(scene.Count(2), 1);
    // Attributes 0 and 1 were never set but count as rows, since the lists sit at 2 and 3.
    EXPECT_EQ(scene.Count(2, 0), 4);
    EXPECT_EQ(scene.GetLen(2, 0), 0);
}

// The batched record read against the single reads of the same paths, over records that a
// damaged file could leave: a table row, a list or a datum in the record's place, a missing
// row, and fields that are lists, short datums, tables or missing. The fetch-ahead stages go
// over the same paths and must only read.
TEST_F(SceneTest, GetFieldsAnswersAsTheSingleReadsOnAnyTree) {
    scene.SuspendUndo();
    scene.SetI(42, 2, 0, 4);
    // Two bytes under an int code: the fields below ask for 4 bytes of it and for 2, to compare a
    // read longer than the datum with one that fits.
    const int16_t half = 5;
    scene.SetValue(DT_INT, &half, 2, 2, 0, 5);
    const double v[3] = {1.5, -2.0, 3.25};
    scene.SetVec(v, 2, 0, 6);
    scene.NewNodeTab(2, 0, 7);
    const int dflt = 8;
    // A list where a record table would be, so that an attribute index meets list elements instead
    // of rows.
    scene.NewListHdr(DT_INT, &dflt, 4, 2, 1);
    for (int i = 0; i < 4; ++i) scene.SetI(100 + i, 2, 1, i);
    scene.SetI(77, 2, 2);
    scene.ResumeUndo();

    struct Field {
        int len, a, e;
    } fields[] = {{4, 4, -1}, {4, 5, -1}, {2, 5, -1}, {24, 6, -1}, {4, 6, -1},  {4, 2, 1},
                  {4, 2, 9},  {4, 3, -1}, {4, 7, -1}, {4, 9, -1},  {4, -1, -1}, {0, 2, -1},
                  {0, 7, -1}, {0, 4, -1}, {4, 1, 2},  {0, 1, -1},  {0, -1, -1}};
    const int n = int(std::size(fields));
    // In order: the full record, the list and the datum in a record's place, a missing row, no row
    // index, a missing table, no table index, and a row of an empty table.
    const int records[][2] = {{2, 0}, {2, 1}, {2, 2}, {2, 5}, {2, -1}, {9, 0}, {-1, 0}, {1, 0}};
    for (const auto& rec : records) {
        const int t = rec[0], r = rec[1];
        int64_t got[std::size(fields)][3], want[std::size(fields)][3];
        // Both sides start from the same filler, so a read that copies nothing must leave its slot
        // untouched, and one that writes past its length shows up. Each slot is 24 bytes, enough
        // for the widest field.
        std::memset(got, 0x5A, sizeof got);
        std::memset(want, 0x5A, sizeof want);
        Scene::FieldRead reads[std::size(fields)];
        for (int k = 0; k < n; ++k) {
            reads[k] = {got[k], fields[k].len, fields[k].a, fields[k].e};
            // A length of 0 asks for the count at the path, delivered as an int, instead of bytes.
            if (fields[k].len == 0) {
                const int count = scene.Count(t, r, fields[k].a, fields[k].e);
                std::memcpy(want[k], &count, sizeof count);
            } else {
                scene.GetRaw(want[k], fields[k].len, t, r, fields[k].a, fields[k].e);
            }
        }
        for (int stage = 0; stage < 4; ++stage) scene.PrefetchFields(stage, reads, n, t, r);
        scene.GetFields(reads, n, t, r);
        for (int k = 0; k < n; ++k)
            EXPECT_EQ(std::memcmp(got[k], want[k], sizeof got[k]), 0)
                << "record " << t << "," << r << " field " << fields[k].a << "," << fields[k].e << " len "
                << fields[k].len;
    }
}

TEST_F(SceneTest, ClearLeavesNoHistoryAndAnEmptyRoot) {
    scene.SetI(1, 0, 1);
    scene.Accept("one");
    scene.SetI(2, 0, 1);
    scene.Accept("two");
    // Leaves one step on the undo list and one on the redo list, so Clear has both to drop.
    scene.UndoStep();
    scene.SetBranchName("side");
    // A change recorded outside a transaction keeps pointers into the old tree.
    scene.SetD(3.5, 2, 0, 4);
    scene.SetI(4, 2, 0, 2, 7);
    ASSERT_EQ(scene.pending.Count(), 2);

    scene.Clear();
    EXPECT_EQ(scene.undoList.Count(), 0);
    EXPECT_EQ(scene.redoList.Count(), 0);
    EXPECT_EQ(scene.pending.Count(), 0);
    EXPECT_EQ(scene.Count(), 0);
    EXPECT_STREQ(scene.GetBranchName(), "");

    // With no history left these must do nothing. A unit that survived Clear would reach here for
    // nodes of the old tree.
    scene.Cancel();
    scene.UndoStep();
    scene.RedoStep();
    EXPECT_EQ(scene.Count(), 0);
    scene.NewNodeTab(1);
    scene.SetI(9, 1, 0);
    scene.Accept("after clear");
    EXPECT_EQ(scene.GetI(1, 0), 9);
}

// Undoing counts as a modification too: after ClearModified, stepping back moves the scene away
// from the state that was marked.
TEST_F(SceneTest, IsModifiedFollowsAcceptsUndoAndClearModified) {
    EXPECT_EQ(scene.IsModified(), 0);
    scene.Begin();
    scene.SetI(1, 0, 1);
    scene.Accept("change");
    EXPECT_EQ(scene.IsModified(), 1);
    scene.ClearModified();
    EXPECT_EQ(scene.IsModified(), 0);
    scene.UndoStep();
    EXPECT_EQ(scene.IsModified(), 1);
}

// Cancel works on whatever is pending, with or without a Begin. It also takes back the growth:
// table 0 returns to no rows and the list from 9 elements to 3.
TEST_F(SceneTest, CancelRevertsChangesMadeOutsideATransaction) {
    scene.SetI(3, 0, 1);
    scene.SetI(77, 2, 0, 2, 8);
    scene.Cancel();
    EXPECT_EQ(scene.GetTypeAt(0, 1), 0);
    EXPECT_EQ(scene.Count(0), 0);
    EXPECT_EQ(scene.Count(2, 0, 2), 3);
}

// A unit's size includes the node it keeps for undo. The first write replaces nothing and costs
// 40; the second keeps the old int datum, 40 + 44 = 84. The new list fills an empty row, so its
// unit is back to 40.
TEST(SceneUnits, NamesAndSizes) {
    Scene scene;
    scene.SetI(1, 0);  // NTabChgUndo keeping no node
    scene.SetI(2, 0);  // keeping a 4-byte datum
    const double d = 0;
    scene.NewListHdr(DT_DBL, &d, 8, 1);
    scene.SetD(1, 1, 0);  // ListChgUndo of 8 bytes
    struct Expect {
        const char* name;
        int64_t size;
    } expect[] = {{"NTab Change", 40}, {"NTab Change", 84}, {"NTab Change", 40}, {"List Change", 64}};
    ASSERT_EQ(scene.pending.Count(), 4);
    for (int i = 0; i < 4; ++i) {
        StrBuf name;
        scene.pending.At(i)->GetName(name);
        EXPECT_STREQ(name.CStr(), expect[i].name) << i;
        EXPECT_EQ(scene.pending.At(i)->MemSize(), expect[i].size) << i;
    }
}

}  // namespace
