/*
 * These tests drive an undo manager through fake units that log every undo and redo and count how
 * many of them are alive. A unit waits in the pending list until an accept turns all waiting units
 * into one step on the undo list; stepping then moves steps between that list and the redo list.
 * Expectations read the names in the lists, the logged events, whose order matters, and the live
 * count, which shows whether a dropped unit was really deleted. Preferences and the UI host are
 * global state, so the fixture sets both up before each test and clears them afterwards.
 */
#include "base/undo.h"

#include <gtest/gtest.h>
#include <locale.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/uihost.h"
#include "tests/support/tempfolder.h"
#include "tests/support/undoorder.h"

namespace {

constexpr int64_t MB = int64_t(1) << 20;

// What the fake units did, and how many of them are alive.
struct Journal {
    std::vector<std::string> events;
    // Raised by the unit's constructor and lowered by its destructor. Lists delete the units they
    // drop, so this number tells a deleted unit from one that was only moved to another list.
    int live = 0;
};

// A unit with a settable size; with a target it also writes an old or new value there.
class FakeUnit final : public IUndo {
public:
    // With a target, construction already writes the new value, as a real setter has made its
    // change by the time the unit is recorded. Undo and Redo then only switch between the two
    // values.
    FakeUnit(Journal& journal, std::string name, int64_t size = 100, int* target = nullptr, int before = 0,
             int after = 0)
        : journal_(journal), name_(std::move(name)), size_(size), target_(target), before_(before), after_(after) {
        ++journal_.live;
        if (target_) *target_ = after_;
    }
    ~FakeUnit() override { --journal_.live; }
    void Undo() override {
        journal_.events.push_back("undo " + name_);
        if (target_) *target_ = before_;
    }
    void Redo() override {
        journal_.events.push_back("redo " + name_);
        if (target_) *target_ = after_;
    }
    void GetName(StrBuf& out) const override { out.AssignC(name_.c_str()); }
    int64_t MemSize() const override { return size_; }

private:
    // Held by reference and written to from the destructor, so the journal has to outlive every
    // unit.
    Journal& journal_;
    std::string name_;
    int64_t size_;
    int* target_;
    int before_, after_;
};

std::string NameOf(const IUndo* unit) {
    StrBuf name;
    unit->GetName(name);
    return name.CStr();
}

// Lists run from index 0 upwards: oldest first in the undo list, and next to be redone first in
// the redo list.
std::vector<std::string> Names(const UndoList& list) {
    std::vector<std::string> names;
    for (int i = 0; i < list.Count(); ++i) names.push_back(NameOf(list.At(i)));
    return names;
}

using Strings = std::vector<std::string>;

class UndoTest : public ::testing::Test {
protected:
    // The body runs after all members are built, so mgr is constructed before these preferences
    // are installed.
    UndoTest() {
        SetUndoPrefs(&prefs);
        GetUIHost().Reset();
    }
    // The global pointer is taken back here, before the members are destroyed, because it points
    // into this fixture.
    ~UndoTest() override {
        SetUndoPrefs(nullptr);
        GetUIHost().Reset();
    }

    // What a setter does with its unit: it waits in the pending list.
    void Record(const char* name, int64_t size = 100) { mgr.pending.Push(new FakeUnit(journal, name, size)); }
    // No Begin is needed for a single edit: Accept takes whatever is pending, even with holding at
    // 0.
    void Transaction(const char* name, int64_t size = 100) {
        Record(name, size);
        mgr.Accept(name);
    }
    // Leaves the log empty, so the next expectation sees only events that came after this call.
    Strings TakeEvents() { return std::exchange(journal.events, {}); }

    DefaultUndoPrefs prefs;
    // Declared before mgr and so destroyed after it: units deleted together with mgr can still
    // lower the live count.
    Journal journal;
    // Whole-tree changes, the only users of the root, are tested with the scene tree.
    NodeTab* root = nullptr;
    // Gets the address of the root pointer, not its value; the pointer stays null in all of these
    // tests.
    UndoMgr mgr{&root};
};

// ---- UndoList

TEST_F(UndoTest, ListGrowsByItsOwnRuleAtEachEnd) {
    UndoList back;
    std::vector<int> capacities;
    // Only changes of capacity are noted. From 48 the step is 3 x 48 / 8 = 18, giving 66; from 66
    // it is 198 / 8 = 24, giving 90, which holds all seventy units.
    for (int i = 0; i < 70; ++i) {
        back.Push(new FakeUnit(journal, "u"));
        if (capacities.empty() || capacities.back() != back.Capacity()) capacities.push_back(back.Capacity());
    }
    // +16 while 3 x count <= 135, then + 3 x count / 8.
    EXPECT_EQ(capacities, (std::vector<int>{16, 32, 48, 66, 90}));

    UndoList front;
    capacities.clear();
    // Inserting at the front follows another growth rule: the fifth unit takes the capacity from 4
    // to 9 and the tenth from 9 to 16.
    for (int i = 0; i < 10; ++i) {
        front.PushFront(new FakeUnit(journal, std::to_string(i)));
        if (capacities.empty() || capacities.back() != front.Capacity()) capacities.push_back(front.Capacity());
    }
    EXPECT_EQ(capacities, (std::vector<int>{4, 9, 16}));
    EXPECT_EQ(NameOf(front.At(0)), "9");

    front.PopFront();
    EXPECT_EQ(NameOf(front.At(0)), "8");
    EXPECT_EQ(front.Count(), 9);
    // Clear deletes the units but keeps the storage, so the capacity stays at 16.
    front.Clear();
    EXPECT_EQ(front.Capacity(), 16);
    front.PopFront();  // nothing on an empty list
    EXPECT_EQ(front.Count(), 0);
    // The seventy units of the other list are left. Of the ten here, PopFront deleted one and
    // Clear the other nine.
    EXPECT_EQ(journal.live, 70);
}

// The name is picked by case: a name set on the list wins over its units, a single unit lends its
// own name, and several give the first name plus the count of the rest. GetName replaces the
// buffer's old text, which is why one buffer serves all the calls.
TEST_F(UndoTest, ListNames) {
    UndoList list;
    StrBuf name;
    list.GetName(name);
    EXPECT_STREQ(name.CStr(), "(no undo items?)");
    list.Push(new FakeUnit(journal, "Move"));
    list.GetName(name);
    EXPECT_STREQ(name.CStr(), "Move");
    list.Push(new FakeUnit(journal, "Scale"));
    list.Push(new FakeUnit(journal, "Rotate"));
    list.GetName(name);
    EXPECT_STREQ(name.CStr(), "Move + 2 more");
    list.name.AssignC("Branch B");
    list.GetName(name);
    EXPECT_STREQ(name.CStr(), "Branch B");
}

TEST_F(UndoTest, DescribeKeepsHeadAndTailWithOneEllipsis) {
    prefs.branchDescHead = 2;
    prefs.branchDescTail = 1;
    UndoList list;
    StrBuf text;
    list.Describe(text);
    EXPECT_STREQ(text.CStr(), "");

    list.Push(new FakeUnit(journal, "a", 3 * MB));
    list.Push(new FakeUnit(journal, "b"));
    // Two units fit within head 2 plus tail 1, so no ellipsis is written. The size appears only
    // for the unit above 1 MB.
    list.Describe(text);
    EXPECT_STREQ(text.CStr(), "a (3.0mb)\r\nb\r");  // only the final character goes

    // Of five units the head shows a and b and the tail shows e; c and d together become the
    // single ellipsis line.
    for (const char* n : {"c", "d", "e"}) list.Push(new FakeUnit(journal, n));
    list.Describe(text);
    EXPECT_STREQ(text.CStr(), "a (3.0mb)\r\nb\r\n...\r\ne\r");

    // The head is still shown in full, and everything after it falls under the ellipsis.
    prefs.branchDescTail = INT_MIN;  // a damaged setting: no tail, and no overflow
    list.Describe(text);
    EXPECT_STREQ(text.CStr(), "a (3.0mb)\r\nb\r\n...\r");
}

// The dump text; also under a comma-decimal locale when the system has one.
TEST_F(UndoTest, DumpWritesTheThreeListsWithSizes) {
    Transaction("Small", 1 * MB);    // exactly 1 MB still counts in bytes
    Transaction("Big", 3 * MB / 2);  // 1.50 MB
    // Pending units are not touched by stepping back: the undo below moves Big to the redo list
    // while Loose stays, so each of the three lists has one entry to print.
    Record("Loose", 40);
    mgr.UndoStep();

    const std::string expected =
        "List Undoable (1 items):\n"
        "   0: Small (1048576 by)\n"
        "List Pending (1 items):\n"
        "   0: Loose (40 by)\n"
        "List Redoable (1 items):\n"
        "   0: Big (1.50 MB)\n";
    const TempFolder temp("undo_test");
    const std::string path = (temp / "undo_test_dump.txt").string();
    for (const char* localeName : {"C", "de_DE.UTF-8"}) {
        locale_t loc = newlocale(LC_ALL_MASK, localeName, locale_t(0));
        // newlocale returns null for a locale that is not installed; that pass is skipped, not
        // failed.
        if (!loc) continue;
        // uselocale switches the calling thread only. The previous locale has to be back in place
        // before freelocale, since a locale still in use must not be freed.
        locale_t previous = uselocale(loc);
        mgr.Dump(path.c_str());
        uselocale(previous);
        freelocale(loc);
        // Both passes write to the same path, so matching the whole text also shows that a dump
        // replaces the file and does not append to it.
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        EXPECT_EQ(text.str(), expected) << localeName;
    }

    mgr.Dump("/nonexistent-folder/undo.txt");  // cannot be opened: nothing happens
    EXPECT_FALSE(std::filesystem::exists("/nonexistent-folder/undo.txt"));
}

// ---- transactions

TEST_F(UndoTest, AcceptGroupsPendingUnitsIntoOneStep) {
    Record("a");
    Record("b");
    // Begin may come after units are already waiting; a and b still end up in the step. It raises
    // holding, and Accept brings it back to 0 and clears the marks.
    mgr.Begin();
    EXPECT_EQ(mgr.holding, 1);
    mgr.Mark();
    mgr.Accept("Edit");
    EXPECT_EQ(Names(mgr.undoList), Strings{"Edit"});
    EXPECT_EQ(mgr.pending.Count(), 0);
    EXPECT_EQ(mgr.holding, 0);
    EXPECT_EQ(mgr.marks.Count(), 0);
    EXPECT_EQ(mgr.unsavedCount, 1);

    mgr.UndoStep();
    // Undo runs the units newest first and redo runs them oldest first, because a later unit may
    // build on what an earlier one did.
    EXPECT_EQ(TakeEvents(), (Strings{"undo b", "undo a"}));
    EXPECT_EQ(Names(mgr.redoList), Strings{"Edit"});
    mgr.RedoStep();
    EXPECT_EQ(TakeEvents(), (Strings{"redo a", "redo b"}));
    // Undoing and redoing count as changes as well: 1 for the accept, 2 after the undo and 3 after
    // the redo. A redo with nothing to do adds none.
    EXPECT_EQ(mgr.unsavedCount, 3);
    mgr.RedoStep();  // nothing left to redo
    EXPECT_EQ(mgr.unsavedCount, 3);

    // Nothing pending: nothing recorded and the redo list stays.
    mgr.UndoStep();
    mgr.Begin();
    mgr.Mark();
    mgr.Accept("Empty");
    EXPECT_EQ(mgr.undoList.Count(), 0);
    EXPECT_EQ(Names(mgr.redoList), Strings{"Edit"});
    // The fourth change is the undo just made; an accept with nothing pending adds nothing, yet it
    // still closes the transaction by clearing holding and the marks.
    EXPECT_EQ(mgr.unsavedCount, 4);
    EXPECT_EQ(mgr.holding, 0);
    EXPECT_EQ(mgr.marks.Count(), 0);
}

TEST_F(UndoTest, CancelRevertsPendingUnitsLastFirst) {
    Transaction("Kept");
    mgr.Begin();
    Record("a");
    Record("b");
    mgr.Cancel();
    EXPECT_EQ(TakeEvents(), (Strings{"undo b", "undo a"}));
    EXPECT_EQ(mgr.pending.Count(), 0);
    EXPECT_EQ(mgr.holding, 0);
    // The cancelled units are deleted after being reverted, and the step accepted earlier stays
    // untouched.
    EXPECT_EQ(journal.live, 1);
    EXPECT_EQ(Names(mgr.undoList), Strings{"Kept"});
}

TEST_F(UndoTest, ContinueMergesARunOfLikeEdits) {
    mgr.Begin();
    Record("drag 1");
    mgr.Accept("Drag");
    // The last step has the same name, so it is reopened: its unit goes back to the pending list
    // and the unsaved count drops from 1 to 0. The next Accept then counts the whole run as one
    // change.
    mgr.Continue("Drag");
    EXPECT_EQ(mgr.undoList.Count(), 0);
    EXPECT_EQ(mgr.pending.Count(), 1);
    EXPECT_EQ(mgr.holding, 1);
    EXPECT_EQ(mgr.unsavedCount, 0);
    // Continue has already opened the transaction, so no Begin comes before the next Accept.
    Record("drag 2");
    mgr.Accept("Drag");
    EXPECT_EQ(Names(mgr.undoList), Strings{"Drag"});
    EXPECT_EQ(mgr.unsavedCount, 1);
    mgr.UndoStep();
    EXPECT_EQ(TakeEvents(), (Strings{"undo drag 2", "undo drag 1"}));
    mgr.RedoStep();
    TakeEvents();

    // Another name opens a new transaction; so does the same name right at a dialog start.
    mgr.Continue("Move");
    EXPECT_EQ(mgr.holding, 1);
    EXPECT_EQ(mgr.pending.Count(), 0);
    // The Drag step now lies just below the group's start. Reopening it would pull a step from
    // outside into the dialog group, so Continue has to leave it on the undo list.
    mgr.DlgStart();
    mgr.Continue("Drag");
    EXPECT_EQ(mgr.pending.Count(), 0);
    EXPECT_EQ(mgr.undoList.Count(), 1);
}

// A unit recorded before Continue is newer than the reopened transaction, so it must be
// reverted first.
TEST_F(UndoTest, ContinueKeepsTheReopenedUnitOlderThanLooseUnits) {
    // The shared check sees the manager only through these four operations: push a unit, accept,
    // continue and step back.
    undoorder::CheckContinueKeepsTheReopenedOlderThanLooseUnits(
        [&](IUndo* unit) { mgr.pending.Push(unit); }, [&](const char* name) { mgr.Accept(name); },
        [&](const char* name) { mgr.Continue(name); }, [&] { mgr.UndoStep(); });
}

// ---- branching

TEST_F(UndoTest, AChangeAfterUndosKeepsOrDropsTheUndoneSteps) {
    for (int branching : {0, 1}) {
        SCOPED_TRACE(branching);
        prefs.undoBranching = branching;
        // Deletes what the previous pass left in the undo and redo lists; otherwise its A and D
        // would upset the names and the live count of this pass.
        mgr.Reset();
        mgr.SetBranchName("main");
        Transaction("A");
        Transaction("B");
        Transaction("C");
        mgr.UndoStep();
        mgr.UndoStep();
        Transaction("D");
        EXPECT_EQ(mgr.redoList.Count(), 0);
        if (branching == 0) {
            EXPECT_EQ(Names(mgr.undoList), (Strings{"A", "D"}));
            // With branching off, B and C are deleted as soon as D is accepted, which leaves A and
            // D.
            EXPECT_EQ(journal.live, 2);
            continue;
        }
        // The point sits between the last common step and the new one. Its number is the stored
        // branches plus the current line, here 1 + 1.
        EXPECT_EQ(Names(mgr.undoList), (Strings{"A", "(2-way branch)", "D"}));
        // B and C stay alive inside the point, next to A and D.
        EXPECT_EQ(journal.live, 4);
        // The raw pointer is used until the end of the pass. It stays valid because stepping moves
        // the point between the lists and later changes reuse it.
        auto* point = dynamic_cast<BranchPoint*>(mgr.undoList.At(1));
        ASSERT_NE(point, nullptr);
        ASSERT_EQ(point->branches.Count(), 1);
        EXPECT_EQ(Names(*point->branches[0]), (Strings{"B", "C"}));
        // The size of a point is the sum of its stored units: B and C at 100 bytes each.
        EXPECT_EQ(point->MemSize(), 200);
        // The name "main" went away with the stored steps, and the line that starts with D has no
        // name yet.
        EXPECT_STREQ(mgr.GetBranchName(), "");

        // Stepping back over the point restores the branch name it was made under; a second
        // change from there adds a branch to the same point.
        mgr.UndoStep();
        // The first step back took D and this one takes the point itself, so a point counts as a
        // step of its own.
        mgr.UndoStep();
        EXPECT_STREQ(mgr.GetBranchName(), "main");
        EXPECT_EQ(Names(mgr.redoList), (Strings{"(2-way branch)", "D"}));
        // Only the point is redone. D is then the one step left to redo, and accepting E stores it
        // as the second branch.
        mgr.RedoStep();
        Transaction("E");
        EXPECT_EQ(Names(mgr.undoList), (Strings{"A", "(3-way branch)", "E"}));
        EXPECT_EQ(Names(*point->branches[1]), Strings{"D"});

        // Left waiting at the front of the redo list, the point is taken back by the change.
        mgr.UndoStep();
        mgr.UndoStep();
        // This time the point is not redone first. Accepting F must put it back on the undo list
        // and store only E as a branch; otherwise the point would end up inside a branch of its
        // own.
        EXPECT_EQ(Names(mgr.redoList), (Strings{"(3-way branch)", "E"}));
        Transaction("F");
        EXPECT_EQ(Names(mgr.undoList), (Strings{"A", "(4-way branch)", "F"}));
        EXPECT_EQ(Names(*point->branches[2]), Strings{"E"});
        // Flatten deletes the stored branches with B, C, D and E in them. The point itself
        // remains, and only A and F are still alive.
        point->Flatten();
        EXPECT_EQ(NameOf(point), "(1-way branch)");
        EXPECT_EQ(journal.live, 2);
    }
}

TEST_F(UndoTest, MenuCommandsStepByTheMenuTable) {
    for (const char* n : {"A", "B", "C", "D"}) Transaction(n);
    // Entry i holds the number of steps that menu entry i stands for: two steps for entry 0 and
    // one for entry 1.
    IntVec table;
    table.Push(2);
    table.Push(1);

    EXPECT_TRUE(mgr.RunUndoCommand(51400, table));  // entry 0: two steps
    EXPECT_EQ(Names(mgr.undoList), (Strings{"A", "B"}));
    // Redo commands start at 51450 and use the same table, so entry 0 redoes two steps.
    EXPECT_TRUE(mgr.RunUndoCommand(51450, table));
    EXPECT_EQ(Names(mgr.undoList), (Strings{"A", "B", "C", "D"}));
    // Entry 3 has no place in a table of two, so the index itself is the count: D, C and B are
    // undone.
    EXPECT_TRUE(mgr.RunUndoCommand(51403, table));  // beyond the table: i steps
    EXPECT_EQ(Names(mgr.undoList), Strings{"A"});
    // An id outside the undo and redo ranges is refused with false and must leave the lists alone.
    for (int id : {51399, 51500, 0}) EXPECT_FALSE(mgr.RunUndoCommand(id, table)) << id;
    EXPECT_EQ(mgr.undoList.Count(), 1);

    // A branch marker left at the front of the redo list is stepped over again.
    prefs.undoBranching = 1;
    Transaction("E");
    EXPECT_EQ(Names(mgr.undoList), (Strings{"A", "(2-way branch)", "E"}));
    // Entry 1 means one step. The first command undoes E; the second undoes the marker, finds it
    // at the front of the redo list and steps over it again, so the lists end up as they were
    // after the first.
    mgr.RunUndoCommand(51401, table);
    mgr.RunUndoCommand(51401, table);
    EXPECT_EQ(Names(mgr.undoList), (Strings{"A", "(2-way branch)"}));
    EXPECT_EQ(Names(mgr.redoList), Strings{"E"});
}

// ---- culling

TEST_F(UndoTest, CullKeepsAtMostTheUndoLimit) {
    prefs.undoLimit = 3;
    for (const char* n : {"A", "B", "C", "D"}) Transaction(n);
    // The limit is applied as part of accepting: D makes four steps, so A, the oldest, is removed
    // and deleted.
    EXPECT_EQ(Names(mgr.undoList), (Strings{"B", "C", "D"}));
    EXPECT_EQ(journal.live, 3);

    // Never while a dialog group is open.
    mgr.DlgStart();
    // Five names were accepted and A is gone, so B to E now stand one above the limit of 3.
    // Removing from the front here would shift the index at which the group starts.
    Transaction("E");
    EXPECT_EQ(mgr.undoList.Count(), 4);
}

// Each case holds 129 MB and differs only in how many steps must be kept. Minimum 2 changes
// nothing, as three steps remain anyway; minimum 4 allows one drop, and 5 allows none. Even with
// minimum 0 only 3a and 3b go, so the amount dropped in one accept is bounded too.
TEST_F(UndoTest, CullByMemoryDropsTheOldestBeyondTheOverage) {
    struct Case {
        int minimum;
        Strings left;
    };
    const Case cases[] = {
        {0, {"3c", "60a", "60b"}},
        {2, {"3c", "60a", "60b"}},
        {4, {"3b", "3c", "60a", "60b"}},
        {5, {"3a", "3b", "3c", "60a", "60b"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.minimum);
        prefs.undoMinimum = c.minimum;
        mgr.Reset();
        // Pushed straight into the undo list, these steps pass no accept, so culling runs just
        // once, when 60b arrives.
        mgr.undoList.Push(new FakeUnit(journal, "3a", 3 * MB));
        mgr.undoList.Push(new FakeUnit(journal, "3b", 3 * MB));
        mgr.undoList.Push(new FakeUnit(journal, "3c", 3 * MB));
        mgr.undoList.Push(new FakeUnit(journal, "60a", 60 * MB));
        Transaction("60b", 60 * MB);
        EXPECT_EQ(Names(mgr.undoList), c.left);
    }

    // Below the memory limit nothing goes.
    mgr.Reset();
    prefs.undoMinimum = 0;
    // Three steps of 33 MB and one of 1 MB make 100 MB in total, which is not yet too much.
    for (const char* n : {"a", "b", "c"}) Transaction(n, 33 * MB);
    Transaction("d", MB);
    EXPECT_EQ(mgr.undoList.Count(), 4);
}

// ---- dialog groups

TEST_F(UndoTest, UndoInsideADialogGroupStopsAtItsStart) {
    Transaction("A");
    mgr.DlgStart();
    // The start is the length of the undo list when the group opened, so index 1 is the group's
    // first step.
    EXPECT_EQ(mgr.dialogStart, 1);
    Transaction("B");
    Transaction("C");
    // Only two steps belong to the group, so the third call must do nothing and A stays.
    for (int i = 0; i < 3; ++i) mgr.UndoStep();
    EXPECT_EQ(Names(mgr.undoList), Strings{"A"});
    StrBuf item;
    // A is still in the undo list, but it lies before the group's start and so is not offered as a
    // menu item.
    EXPECT_FALSE(mgr.UndoItemName(item, 0));
    mgr.RedoStep();
    mgr.RedoStep();
    // Index 0 is C and index 1 is B; index 2 would be A, outside the group.
    EXPECT_TRUE(mgr.UndoItemName(item, 1));
    EXPECT_FALSE(mgr.UndoItemName(item, 2));
    TakeEvents();

    mgr.DlgCancel();
    EXPECT_EQ(TakeEvents(), (Strings{"undo C", "undo B"}));
    EXPECT_EQ(Names(mgr.undoList), Strings{"A"});
    EXPECT_EQ(journal.live, 1);
    EXPECT_EQ(mgr.dialogStart, -1);
    EXPECT_EQ(mgr.dialogStack.Count(), 0);
}

// What was undone inside a cancelled group builds on the units the cancel reverted: it goes
// with them instead of staying redoable.
TEST_F(UndoTest, CancellingADialogGroupDropsWhatWasUndoneInsideIt) {
    int value = 0;
    Transaction("Before");
    mgr.DlgStart();
    mgr.pending.Push(new FakeUnit(journal, "set 1", 100, &value, 0, 1));
    mgr.Accept("One");
    mgr.pending.Push(new FakeUnit(journal, "set 2", 100, &value, 1, 2));
    mgr.Accept("Two");
    // Writes back the old value of the second unit, 1, and leaves Two on the redo list.
    mgr.UndoStep();
    EXPECT_EQ(value, 1);
    mgr.DlgCancel();
    EXPECT_EQ(value, 0);
    EXPECT_EQ(mgr.redoList.Count(), 0);
    EXPECT_EQ(journal.live, 1);
    // If Two were still there, this would write 2 over a value that the cancel had already set
    // back to 0.
    mgr.RedoStep();
    EXPECT_EQ(value, 0);
    EXPECT_EQ(Names(mgr.undoList), Strings{"Before"});
}

TEST_F(UndoTest, NestedDialogGroupsWrapTheirUnits) {
    prefs.undoLimit = 1;  // no culling inside groups
    Transaction("A");
    mgr.UndoStep();
    mgr.DlgStart();
    // Opening a group drops the undone steps at once, before any change is made inside it.
    EXPECT_EQ(mgr.redoList.Count(), 0);
    Transaction("B");
    mgr.DlgStart();
    // B takes index 0, so the inner group starts at 1. The outer start waits on the stack and is
    // back in force after the inner accept.
    EXPECT_EQ(mgr.dialogStart, 1);
    Transaction("C");
    Transaction("D");
    mgr.DlgAccept("Inner");
    EXPECT_EQ(Names(mgr.undoList), (Strings{"B", "Inner"}));
    EXPECT_EQ(mgr.dialogStart, 0);
    mgr.DlgAccept("Outer");
    EXPECT_EQ(Names(mgr.undoList), Strings{"Outer"});
    EXPECT_EQ(mgr.dialogStart, -1);
    TakeEvents();
    mgr.UndoStep();
    // The steps were wrapped twice, Inner inside Outer, and undoing one step still reaches every
    // unit, newest first.
    EXPECT_EQ(TakeEvents(), (Strings{"undo D", "undo C", "undo B"}));

    // An empty group records nothing.
    mgr.DlgStart();
    mgr.DlgAccept("Nothing");
    EXPECT_EQ(mgr.undoList.Count(), 0);
    // Outer, undone above, was dropped when the empty group opened, so there is nothing to redo
    // either.
    EXPECT_EQ(mgr.redoList.Count(), 0);
}

TEST_F(UndoTest, AGroupOpenedWhileSuppressedRecordsButDropsItsUnit) {
    Transaction("A");
    mgr.suppress = 2;
    mgr.DlgStart();
    // Opening the group sets the count aside and works with 0, so units inside it are recorded and
    // a cancel could revert them.
    EXPECT_EQ(mgr.suppress, 0);
    Transaction("B");
    mgr.DlgAccept("Dialog");
    // Accepting puts the saved count back. As recording was suppressed outside the group, the
    // group's step is deleted instead of being kept.
    EXPECT_EQ(mgr.suppress, 2);
    EXPECT_EQ(Names(mgr.undoList), Strings{"A"});
    EXPECT_EQ(journal.live, 1);
    EXPECT_TRUE(journal.events.empty());  // the change stays made
}

// ---- marks

TEST_F(UndoTest, RevertToMarkUndoesBackToTheMarkedCount) {
    Record("a");
    // A mark stores the number of pending units and returns its own index: mark 0 stands at one
    // unit and mark 1 at three.
    EXPECT_EQ(mgr.Mark(), 0);
    Record("b");
    Record("c");
    EXPECT_EQ(mgr.Mark(), 1);
    Record("d");
    mgr.RevertToMark(1);
    EXPECT_EQ(TakeEvents(), Strings{"undo d"});
    Record("e");
    // Reverting to a mark keeps the mark, so mark 1 can be used again. The units taken back are
    // deleted.
    mgr.RevertToMark(7);  // out of range: the last mark
    EXPECT_EQ(TakeEvents(), Strings{"undo e"});
    mgr.RevertToMark(0);
    EXPECT_EQ(TakeEvents(), (Strings{"undo c", "undo b"}));
    EXPECT_EQ(Names(mgr.pending), Strings{"a"});
    EXPECT_EQ(journal.live, 1);
    mgr.Cancel();
    EXPECT_EQ(mgr.marks.Count(), 0);
    mgr.RevertToMark(0);  // no mark at all: nothing to do
}

// ---- menu texts

TEST_F(UndoTest, MenuItemNamesCarryASizeSuffixAboveOneMegabyte) {
    struct Case {
        int64_t bytes;
        const char* text;
    };
    // The suffix starts strictly above 1 MB and has one decimal up to and including 10 MB; from
    // one byte more it has none.
    const Case cases[] = {
        {MB, "X"},
        {MB + 1, "X (1.0mb)"},
        {3 * MB, "X (3.0mb)"},
        {10 * MB, "X (10.0mb)"},
        {10 * MB + 1, "X (10mb)"},
        {20 * MB, "X (20mb)"},
    };
    for (const Case& c : cases) {
        mgr.Reset();
        Transaction("X", c.bytes);
        StrBuf text;
        // The item name is appended to the text already in the buffer, so a caller can put its
        // prefix there first.
        text.AssignC("Undo ");
        EXPECT_TRUE(mgr.UndoItemName(text, 0));
        EXPECT_EQ(std::string(text.CStr()), std::string("Undo ") + c.text);
        mgr.UndoStep();
        text.AssignC("Redo ");
        EXPECT_TRUE(mgr.RedoItemName(text, 0));
        EXPECT_EQ(std::string(text.CStr()), std::string("Redo ") + c.text);
    }
    // X from the last case is still undone at this point. Accepting Y drops it, which is why no
    // redo item is left below.
    Transaction("Y");
    Transaction("Z");
    StrBuf text;
    // Index 0 is the newest step, Z, so index 1 is Y.
    EXPECT_TRUE(mgr.UndoItemName(text, 1));
    EXPECT_STREQ(text.CStr(), "Y");
    for (int i : {-1, 2}) EXPECT_FALSE(mgr.UndoItemName(text, i)) << i;
    EXPECT_FALSE(mgr.RedoItemName(text, 0));
}

// ---- the branching question

constexpr const char* kBranchingQuestion =
    "Enable branching undo capability? If on, when you make a change after some UNDOs, a branch is created so you "
    "can try different possibilities. If off, the undone actions are lost and can't be restored.";

TEST_F(UndoTest, BranchingQuestionIsPostedThenAskedOnce) {
    UIHost& host = GetUIHost();
    host.SetMessageHandler(kMsgAskBranching, [this] { mgr.BranchingPrompt(); });
    // Asking only posts a message; the box appears when the host dispatches it and the handler
    // calls BranchingPrompt.
    mgr.AskBranching();
    EXPECT_EQ(host.PostedMessages(), std::vector<unsigned>{kMsgAskBranching});
    EXPECT_TRUE(host.BoxCalls().empty());

    host.ScriptAnswers({IDYES});
    host.DispatchPostedMessages();
    auto calls = host.BoxCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].text, kBranchingQuestion);
    EXPECT_EQ(calls[0].caption, "Quarvelin");
    EXPECT_EQ(calls[0].flags, MB_YESNO | MB_ICONQUESTION);
    EXPECT_EQ(prefs.undoBranching, 1);
    EXPECT_EQ(prefs.askedBranching, 1);
    EXPECT_EQ(prefs.changes, Strings{"Undo branching setting"});

    // Asked already: neither posted nor asked again.
    mgr.AskBranching();
    // The prompt makes its own check as well, since more than one message could be waiting when
    // the first is answered.
    mgr.BranchingPrompt();
    EXPECT_TRUE(host.PostedMessages().empty());
    EXPECT_EQ(host.BoxCalls().size(), 1u);
}

TEST_F(UndoTest, BranchingQuestionWaitsForAQuietMoment) {
    enum Block { None, Asked, Recording, Changing, NoStore, Mouse };
    struct Case {
        Block block;
        bool posts;
        bool asks;
    };
    // The two columns differ only for a captured mouse: the message may still be posted, but the
    // box must not open during a drag.
    const Case cases[] = {
        {None, true, true},       {Asked, false, false},   {Recording, false, false},
        {Changing, false, false}, {NoStore, false, false}, {Mouse, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.block));
        GetUIHost().Reset();
        // Replaces the values in place, so the installed pointer stays good and no flag from the
        // previous case remains.
        prefs = DefaultUndoPrefs();
        mgr.recording = c.block == Recording;
        prefs.askedBranching = c.block == Asked;
        prefs.inChange = c.block == Changing;
        prefs.storeExists = c.block != NoStore;
        GetUIHost().SetMouseCaptured(c.block == Mouse);
        mgr.AskBranching();
        EXPECT_EQ(GetUIHost().PostedMessages().size(), c.posts ? 1u : 0u);
        mgr.BranchingPrompt();
        EXPECT_EQ(GetUIHost().BoxCalls().size(), c.asks ? 1u : 0u);
        // Unscripted, the host answers No.
        EXPECT_EQ(prefs.changes.size(), c.asks ? 1u : 0u);
        // A No is stored too: one change is recorded although branching stays off.
        EXPECT_EQ(prefs.undoBranching, 0);
    }
    mgr.recording = 0;
}

// A store that starts a change while the question is up keeps its own settings.
TEST_F(UndoTest, BranchingAnswerIsDroppedWhenTheStoreStartedAChange) {
    struct BusyPrefs final : UndoPrefs {
        int UndoLimit() const override { return 200; }
        int UndoMinimum() const override { return 12; }
        int UndoMemory() const override { return 100; }
        int UndoOverage() const override { return 5; }
        int UndoBranching() const override { return 0; }
        int BranchDescHead() const override { return 7; }
        int BranchDescTail() const override { return 4; }
        int AskedBranching() const override { return 0; }
        bool StoreExists() const override { return true; }
        // False on the first read and true from then on: the check before the box lets the
        // question through, and the one after the answer finds a change in progress.
        bool InChange() const override { return ++reads > 1; }
        void SetBranching(int, const char*) override { ++writes; }
        mutable int reads = 0;
        int writes = 0;
    } busy;
    SetUndoPrefs(&busy);
    GetUIHost().ScriptAnswers({IDYES});
    mgr.BranchingPrompt();
    EXPECT_EQ(GetUIHost().BoxCalls().size(), 1u);
    EXPECT_EQ(busy.writes, 0);
}

// ---- resets and the out-of-memory entry

TEST_F(UndoTest, DiscardPendingDropsUnitsWithoutUndoingThem) {
    Transaction("A");
    mgr.UndoStep();
    mgr.suppress = 1;
    mgr.DlgStart();
    mgr.DlgStart();
    // The groups have set aside 1 and 0, the counts in force when each was opened. Discarding adds
    // them to the 3 set here, 3 + 0 + 1, so that every raise can still be matched by its own
    // release.
    mgr.suppress = 3;
    mgr.Begin();
    Record("a");
    Record("b");
    mgr.Mark();
    TakeEvents();

    mgr.Reset();
    EXPECT_EQ(mgr.undoList.Count() + mgr.redoList.Count(), 0);
    // The start index goes because the undo list it pointed into is now empty; the saved group
    // entries stay on the stack until DiscardPending.
    EXPECT_EQ(mgr.dialogStart, -1);
    EXPECT_EQ(mgr.pending.Count(), 2);  // Reset leaves these
    EXPECT_EQ(mgr.dialogStack.Count(), 2);

    mgr.DiscardPending();
    EXPECT_TRUE(journal.events.empty());
    EXPECT_EQ(journal.live, 0);
    EXPECT_EQ(mgr.pending.Count(), 0);
    EXPECT_EQ(mgr.holding, 0);
    EXPECT_EQ(mgr.marks.Count(), 0);
    EXPECT_EQ(mgr.dialogStack.Count(), 0);
    EXPECT_EQ(mgr.dialogStart, -1);
    // The raise made before the groups and the three made inside them are all still open.
    EXPECT_EQ(mgr.suppress, 4);
}

TEST_F(UndoTest, DropOldestOnTheOwningThread) {
    // The result is the number of steps dropped: 0 for an empty list and also inside a dialog
    // group, where nothing may go.
    EXPECT_EQ(mgr.DropOldest(), 0);
    Transaction("A");
    Transaction("B");
    EXPECT_EQ(mgr.DropOldest(), 1);
    EXPECT_EQ(Names(mgr.undoList), Strings{"B"});
    mgr.DlgStart();
    EXPECT_EQ(mgr.DropOldest(), 0);
    EXPECT_EQ(mgr.undoList.Count(), 1);
}

TEST_F(UndoTest, DropOldestFromAnotherThreadWaitsForTheNextAccept) {
    Transaction("A");
    Transaction("B");
    int answer = -1;
    // Joined before the answer and the lists are read, so the two threads never touch them at the
    // same time. The call drops nothing itself and only leaves a request.
    std::thread([&] { answer = mgr.DropOldest(); }).join();
    EXPECT_EQ(answer, 0);
    EXPECT_EQ(mgr.undoList.Count(), 2);

    // Not inside a dialog group: the request waits until the group is closed.
    mgr.DlgStart();
    Transaction("C");
    EXPECT_EQ(Names(mgr.undoList), (Strings{"A", "B", "C"}));
    mgr.DlgAccept("Dialog");
    // Nothing is pending, so this accept adds no step of its own; once it returns, the request has
    // been met and A is gone.
    mgr.Accept("Nothing");
    EXPECT_EQ(Names(mgr.undoList), (Strings{"B", "Dialog"}));
    Transaction("D");  // honoured once only
    EXPECT_EQ(Names(mgr.undoList), (Strings{"B", "Dialog", "D"}));
    // A whole-tree accept honours a request too (with the scene tree's tests).
}

}  // namespace
