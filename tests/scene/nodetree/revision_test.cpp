#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include "base/undo.h"
#include "platform/uihost.h"
#include "scene/nodetree/nodetab.h"
#include "scene/nodetree/scene.h"

namespace {

// A scene with table 0 holding one record (row 0: an int at 0, a list of ints at 1) and a second
// empty record at row 1; undo recording on.
class RevisionTest : public ::testing::Test {
protected:
    RevisionTest() {
        SetUndoPrefs(&prefs);
        GetUIHost().Reset();
        scene.NewNodeTab(0);
        scene.NewNodeTab(0, 0);
        scene.NewNodeTab(0, 1);
        scene.SetI(7, 0, 0, 0);
        const int32_t zero = 0;
        scene.NewListHdr(DT_INT, &zero, 4, 0, 0, 1);
        scene.InsertAt(3, 0, 0, 1, 0);
        scene.Accept("Setup");
    }
    ~RevisionTest() override { SetUndoPrefs(nullptr); }

    // Runs the step and answers whether the revision rose.
    bool Raises(const std::function<void()>& step) {
        const uint64_t before = scene.Revision();
        step();
        return scene.Revision() > before;
    }

    DefaultUndoPrefs prefs;
    Scene scene;
};

// Every edit of the stored data, whether recorded, suppressed or inside an open transaction.
TEST_F(RevisionTest, EveryEditRaisesIt) {
    const int32_t five = 5;
    struct Case {
        const char* name;
        std::function<void(Scene&)> edit;
    } cases[] = {
        {"SetI", [](Scene& s) { s.SetI(8, 0, 0, 0); }},
        {"SetD", [](Scene& s) { s.SetD(1.5, 0, 0, 2); }},
        {"SetS", [](Scene& s) { s.SetS("x", 0, 0, 3); }},
        {"SetL", [](Scene& s) { s.SetL(99, 0, 0, 4); }},
        {"list element", [](Scene& s) { s.SetI(4, 0, 0, 1, 2); }},
        {"SetValue5", [five](Scene& s) { s.SetValue5(DT_INT, &five, 4, 0, 0, 1, 0); }},
        {"NewNodeTab", [](Scene& s) { s.NewNodeTab(0, 1, 0); }},
        {"NewListHdr", [five](Scene& s) { s.NewListHdr(DT_INT, &five, 4, 0, 1, 1); }},
        {"SetNodeAt", [](Scene& s) { s.SetNodeAt(nullptr, 0, 0, 0); }},
        {"insert rows", [](Scene& s) { s.InsertAt(2, 0, 1); }},
        {"insert elements", [](Scene& s) { s.InsertAt(1, 0, 0, 1, 3); }},
        {"InsertAt5", [](Scene& s) { s.InsertAt5(0, 0, 1, 0); }},
        {"delete rows", [](Scene& s) { s.DeleteAt(1, 0, 1); }},
        {"delete elements", [](Scene& s) { s.DeleteAt(2, 0, 0, 1, 0); }},
        {"DeleteAt5", [](Scene& s) { s.DeleteAt5(1, 0, 0, 1, 0); }},
        {"swap rows", [](Scene& s) { s.SwapAt(0, 0); }},
        {"swap fields", [](Scene& s) { s.SwapAt(0, 0, 1); }},
        {"list default", [five](Scene& s) { s.SetListDefault(&five, 0, 0, 1); }},
        {"CopyNodes",
         [](Scene& s) {
             const int to[] = {0, 0, 7, -1}, from[] = {0, 0, 0, -1};
             Scene::CopyNodes(s, 1, s, to, from);
         }},
        {"ConvertStrings",
         [](Scene& s) {
             s.SetS("caf\xe9", 0, 0, 6);
             s.Accept("Text");
             const uint64_t before = s.Revision();
             EXPECT_EQ(s.ConvertStrings(1252), 1);
             EXPECT_GT(s.Revision(), before);
         }},
    };
    for (const Case& c : cases) {
        for (int suppressed = 0; suppressed < 2; ++suppressed) {
            Scene& s = scene;
            if (suppressed) s.SuspendUndo();
            EXPECT_TRUE(Raises([&] { c.edit(s); })) << c.name << (suppressed ? " with undo suspended" : "");
            if (suppressed) s.ResumeUndo();
            s.Accept(c.name);
        }
    }
}

// Reads, and writes the tree refuses, leave it where it was.
TEST_F(RevisionTest, ReadsAndRefusedWritesLeaveIt) {
    const uint64_t before = scene.Revision();
    int32_t v = 0;
    scene.GetRaw(&v, 4, 0, 0, 1, 1);
    EXPECT_EQ(scene.GetI(0, 0, 0), 7);
    EXPECT_EQ(scene.Count(0, 0, 1), 3);
    scene.SetI(1, 0, 0, 0, 0);      // through a datum: no parent
    scene.SetI(1, 5, 0, 0);         // table 5 does not exist
    scene.DeleteAt(1, 0, 0, 1, 9);  // past the list's end
    scene.SwapAt(0, 0, 2);          // past the record's last row
    scene.Accept("Nothing");
    EXPECT_EQ(scene.Revision(), before);
}

// Undo, redo, cancel, a dialog group's cancel, a revert to a mark, whole-tree changes and Clear
// each change the tree back or forth, and each raises it.
TEST_F(RevisionTest, UndoRedoAndTheirRelativesRaiseIt) {
    scene.SetI(8, 0, 0, 0);
    scene.Accept("Edit");
    EXPECT_TRUE(Raises([&] { scene.UndoStep(); }));
    EXPECT_EQ(scene.GetI(0, 0, 0), 7);
    EXPECT_TRUE(Raises([&] { scene.RedoStep(); }));
    EXPECT_EQ(scene.GetI(0, 0, 0), 8);

    scene.Begin();
    scene.SetI(9, 0, 0, 0);
    EXPECT_TRUE(Raises([&] { scene.Cancel(); }));
    EXPECT_EQ(scene.GetI(0, 0, 0), 8);

    scene.DlgStart();
    scene.SetI(10, 0, 0, 0);
    scene.Accept("In the dialog");
    EXPECT_TRUE(Raises([&] { scene.DlgCancel(); }));
    EXPECT_EQ(scene.GetI(0, 0, 0), 8);

    scene.Begin();
    const int mark = scene.Mark();
    scene.SetI(11, 0, 0, 0);
    EXPECT_TRUE(Raises([&] { scene.RevertToMark(mark); }));
    EXPECT_EQ(scene.GetI(0, 0, 0), 8);
    scene.Accept("Nothing kept");

    // The copy a whole-tree change works on holds the same values in other nodes.
    EXPECT_TRUE(Raises([&] { scene.MondoBegin(); }));
    scene.SetI(12, 0, 0, 0);
    EXPECT_TRUE(Raises([&] { scene.MondoCancel(); }));
    EXPECT_EQ(scene.GetI(0, 0, 0), 8);
    scene.MondoBegin();
    scene.SetI(13, 0, 0, 0);
    scene.MondoAccept("Whole tree");
    EXPECT_TRUE(Raises([&] { scene.UndoStep(); }));
    EXPECT_EQ(scene.GetI(0, 0, 0), 8);
    EXPECT_TRUE(Raises([&] { scene.RedoStep(); }));
    EXPECT_EQ(scene.GetI(0, 0, 0), 13);

    EXPECT_TRUE(Raises([&] { scene.Clear(); }));
    EXPECT_EQ(scene.Count(), 0);
}

// Two scenes count on their own.
TEST_F(RevisionTest, EachSceneHasItsOwn) {
    Scene other;
    const uint64_t mine = scene.Revision(), theirs = other.Revision();
    other.NewNodeTab(0);
    EXPECT_EQ(scene.Revision(), mine);
    EXPECT_GT(other.Revision(), theirs);
}

}  // namespace
