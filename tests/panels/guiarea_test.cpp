// The parameter panel on the in-memory toolkit: items parsed from descriptor rows, values shown
// and written through a phase node's target, each edit one undo step named by its label.
#include "panels/guiarea.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "panels/phasenodetarget.h"
#include "phases/phasefactory.h"
#include "platform/dialogwindow.h"
#include "platform/input.h"
#include "tests/phases/handkindscene.h"
#include "tests/support/commalocale.h"
#include "ui/spinner.h"

namespace {

using handkind::P;

// Drives the parameter panel from descriptor row to undo stack. Rows built by Desc are parsed by
// GuiItem::Fill, first alone and then inside an area that the fixture creates in a dialog.
// ShowRows loads rows, binds them to one phase node and refreshes. A test then puts a state into a
// control and hands the area the matching notification itself, since the area reads the control
// when it is notified. Results are checked in three places: the node's stored parameters, the
// messages the parent received and the name of the last undo step.
PhaseParamDesc Desc(int control, const char* range, const char* dflt = "0", int attribute = P(0),
                    const char* label = "Value", const char* help = "", const char* group = "Test") {
    // The path -2 stands for the first substitution, which ShowRows fills with the node's row, so
    // one table can serve any node.
    return {0, control, 14, -2, attribute, -1, "key", label, range, dflt, help, group};
}

TEST(GuiItemTest, RangesDefaultsAndScales) {
    // Control 6 gives its range, step and default in degrees but keeps radians: 60 becomes 60 * d,
    // about 1.047. The comparisons below are exact, so the expected numbers are formed with one
    // multiplication by d as well.
    const double d = std::numbers::pi / 180.0;
    struct Case {
        PhaseParamDesc row;
        double minimum, maximum, step, scale, number;
        int decimals;
        double displayScale;
    };
    // The range text reads minimum, maximum, step, scale, decimals. Missing fields leave step 1,
    // scale 1 and 3 decimals, or 0 decimals for controls 2 and 4. Parsing stops at the first word
    // that is no number: in "0 1 bad 7" the 7 is not taken as the scale. A default of "x" reads 0,
    // and control 7 takes neither range nor default.
    const Case cases[] = {
        {Desc(3, "0 100 1 100", "0.3"), 0, 100, 1, 100, 0.3, 3, 100},
        {Desc(6, "-270 270 0.05", "60"), -270 * d, 270 * d, 0.05 * d, 1, 60 * d, 3, 1 / d},
        {Desc(2, "0 100", "5"), 0, 100, 1, 1, 5, 0, 1},
        {Desc(4, "0 2000000000", "0"), 0, 2e9, 1, 1, 0, 0, 1},
        {Desc(5, "-1.0e10 1.0e10 0.1 -1.0", "2.5"), -1e10, 1e10, 0.1, -1, 2.5, 3, -1},
        {Desc(3, "0 1.5 0.25 2 5", "x"), 0, 1.5, 0.25, 2, 0, 5, 2},
        {Desc(3, "0 1 bad 7", "1"), 0, 1, 1, 1, 1, 3, 1},
        {Desc(7, "0 100 1 100", "1"), 0, 0, 1, 1, 0, 3, 1},
    };
    for (bool comma : {false, true}) {
        // The object lives for one pass of the loop, so the second pass parses the same texts
        // under the comma locale and must get 0.3 from "0.3" again.
        std::unique_ptr<CommaLocale> locale(comma ? new CommaLocale : nullptr);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.row.range) + (comma ? " (comma locale)" : ""));
            GuiItem it;
            it.Fill(c.row);
            EXPECT_EQ(it.minimum, c.minimum);
            EXPECT_EQ(it.maximum, c.maximum);
            EXPECT_EQ(it.step, c.step);
            EXPECT_EQ(it.scale, c.scale);
            EXPECT_EQ(it.number, c.number);
            EXPECT_EQ(it.decimals, c.decimals);
            EXPECT_EQ(GetDisplayScale(c.row), c.displayScale);
        }
    }
    // A radio row carries a bare value instead of a range, and it gets no spinner kind.
    GuiItem radio;
    radio.Fill(Desc(9, "-2", "-2"));
    EXPECT_EQ(radio.number, -2);
    EXPECT_EQ(radio.spinnerKind, 0);
    GuiItem coord;
    coord.Fill(Desc(5, "0 1 0.1"));
    EXPECT_EQ(coord.spinnerKind, Spinner::kCoordinate);
}

TEST(GuiItemTest, ChoiceLists) {
    struct Case {
        const char* text;
        std::vector<int> values;
        std::vector<std::string> texts;
    };
    // An entry without a number takes the previous value plus one, starting at 0, so "7=All|1=X|Y"
    // gives 7, 1, 2. A prefix that is not a number stays in the text, as in "a=b", while a lone
    // minus is cut off without changing the count. A number too large for an int is cut off too,
    // and the entry gets 0. An empty text still makes one empty entry.
    const Case cases[] = {
        {"-1=Unchanged|This|Main", {-1, 0, 1}, {"Unchanged", "This", "Main"}},
        {"0=All|1=Invert", {0, 1}, {"All", "Invert"}},
        {"Unchanged|Automatic|Given", {0, 1, 2}, {"Unchanged", "Automatic", "Given"}},
        {"1=All|0=Selected", {1, 0}, {"All", "Selected"}},
        {"7=All|1=X|Y", {7, 1, 2}, {"All", "X", "Y"}},
        {"a=b|c", {0, 1}, {"a=b", "c"}},
        {"=x|-=y", {0, 1}, {"=x", "y"}},
        {"99999999999=Big|z", {0, 1}, {"Big", "z"}},
        {"", {0}, {""}},
    };
    for (const Case& c : cases) {
        GuiItem it;
        it.Fill(Desc(12, c.text));
        EXPECT_EQ(it.choiceValues, c.values) << c.text;
        EXPECT_EQ(it.choiceTexts, c.texts) << c.text;
    }
}

// Holds a parent dialog that records what it receives and an area inside it, rebuilt for each test
// on the scene of HandKindTest.
struct GuiAreaTest : handkind::HandKindTest {
    void SetUp() override {
        HandKindTest::SetUp();
        ResetInputForTesting();
        parent = Window::CreateDialog([](Window&, unsigned, uintptr_t, intptr_t) { return intptr_t(0); });
        areaWindow = CreateGuiArea(parent.get(), 7);
        ASSERT_NE(areaWindow, nullptr);
        area = GuiArea::FromWindow(areaWindow);
        ASSERT_NE(area, nullptr);
    }
    void TearDown() override {
        // The area goes first: its target points to the scene, which the base class tears down
        // next, and its parent window lives until the fixture itself is destroyed.
        DestroyWindow(areaWindow);
        ResetInputForTesting();
        HandKindTest::TearDown();
    }
    // The panel shows the node's kind table.
    void Show(int row) {
        auto p = Make(row);
        const PhaseParamDesc* rows = nullptr;
        const int n = p->GetParamTable(rows, 0);
        ShowRows(row, rows, n);
    }
    // Replaces the items, then supplies what their paths need (substitution and target) before
    // Refresh(-1) reads all values. The closing Accept ends the step that holds a test's
    // preparations, so a later UndoStep takes back the panel's edit and not the values set before
    // it.
    void ShowRows(int row, const PhaseParamDesc* rows, int n) {
        area->DeleteItems();
        area->AddItems(rows, n);
        area->SetSubstitutions(&row, 1);
        area->SetTarget(std::make_unique<PhaseNodeTarget>(&scene));
        area->Refresh(-1);
        scene.Accept("shown");
    }
    Window* Value(int i) { return area->Item(i).value; }
    Spinner* Spin(int i) { return Spinner::FromDlgItem(areaWindow, area->ControlId(i)); }
    // Packs a command as Windows does, with the notification code in the high word and the control
    // id in the low word.
    uintptr_t Code(int code, int i) { return (uintptr_t(code) << 16) | uintptr_t(area->ControlId(i)); }
    // The parent's notifications as (message, wParam), from the k-th on.
    std::vector<std::pair<unsigned, uintptr_t>> Notes(size_t from = 0) {
        std::vector<std::pair<unsigned, uintptr_t>> out;
        for (const auto& m : parent->Received())
            if (m.message >= 2034 && m.message <= 2037) out.emplace_back(m.message, m.wParam);
        // The start is clamped to the list's length, so a count taken earlier can't move the
        // iterator past the end.
        return {out.begin() + long(std::min(from, out.size())), out.end()};
    }

    std::unique_ptr<Window> parent;
    Window* areaWindow = nullptr;
    // Borrowed from the window and never deleted here; TearDown destroys only the window.
    GuiArea* area = nullptr;
};

TEST_F(GuiAreaTest, TheWindowOwnsItsRecord) {
    EXPECT_FALSE(IsWindowEnabled(areaWindow)) << "the owner enables the area";
    EXPECT_EQ(area->AreaWindow(), areaWindow);
    Show(Node(16));
    EXPECT_EQ(area->ItemCount(), 18);
    // The lookup works upward from a control to its area, but not downward from the parent.
    EXPECT_EQ(GuiArea::FromWindow(Value(1)), area) << "a control finds its area";
    EXPECT_EQ(GuiArea::FromWindow(parent.get()), nullptr);
    area->Clear();
    EXPECT_EQ(area->ItemCount(), 0);
    EXPECT_EQ(area->Target(), nullptr);
    EXPECT_EQ(area->SubstitutionCount(), 0);
}

// Stored values and list positions are different things here: the panel must translate in both
// directions, and for objects it goes through ids.
TEST_F(GuiAreaTest, ChoiceListsShowAndWriteTheirValues) {
    const int sel = Node(6);
    Make(sel)->SetParamInt(0, 5);
    Show(sel);
    EXPECT_EQ(Value(1)->Count(), 2);
    EXPECT_EQ(Value(1)->CurSel(), -1) << "a stored 5 shows no choice";
    Value(1)->SetCurSel(1);
    // Code 1 is the combo box's selection change. Setting the selection alone writes nothing; the
    // command makes the area read it.
    EXPECT_EQ(area->OnCommand(Code(1, 1)), 1);
    EXPECT_EQ(Make(sel)->GetParamInt(0), 1);
    EXPECT_EQ(LastUndoName(), "Selection mode");
    const std::vector<std::pair<unsigned, uintptr_t>> notes = {{2034, 0}, {2035, 1}};
    EXPECT_EQ(Notes(), notes);
    Value(1)->SetCurSel(-1);
    area->OnCommand(Code(1, 1));
    EXPECT_EQ(Value(1)->CurSel(), 1) << "an invalid selection only refreshes";
    // Code 3 only reports focus. The single UndoStep below gets back to 5, which shows that
    // neither this command nor the empty selection added a step.
    area->OnCommand(Code(3, 1));
    scene.UndoStep();
    EXPECT_EQ(Make(sel)->GetParamInt(0), 5);

    // "-1=Unchanged|..." maps the first entry to -1.
    const int opt = Node(12);
    Show(opt);
    Value(1)->SetCurSel(0);
    area->OnCommand(Code(1, 1));
    EXPECT_EQ(Make(opt)->GetParamInt(0), -1);

    // The object chooser lists cameras and objects by the range text; a choice writes the id.
    Make(opt)->SetTargetObject(ObjIndex(truth.camera));
    area->Refresh(0);
    EXPECT_EQ(Value(0)->Count(), scene.Objects().GetCount());
    int objectEntry = -1;
    // choiceIds runs parallel to the list entries. It holds object ids rather than rows, so the
    // wanted entry has to be searched for.
    for (int k = 0; k < int(area->Item(0).choiceIds.size()); ++k) {
        if (area->Item(0).choiceIds[size_t(k)] == scene.Objects().GetUid(truth.object)) objectEntry = k;
        if (area->Item(0).choiceIds[size_t(k)] == scene.Objects().GetUid(truth.camera)) {
            EXPECT_EQ(Value(0)->CurSel(), k);
        }
    }
    ASSERT_GE(objectEntry, 0);
    Value(0)->SetCurSel(objectEntry);
    area->OnCommand(Code(1, 0));
    ObjIndex o;
    EXPECT_EQ(Make(opt)->GetTargetObject(o).row, truth.object);
    EXPECT_EQ(LastUndoName(), "Object");
    // A camera chooser holds only cameras.
    const int lens = Node(7);
    Show(lens);
    for (int64_t id : area->Item(0).choiceIds) {
        int row = -1;
        scene.Objects().FindByUid(row, id);
        EXPECT_TRUE(scene.Objects().IsCamera(row));
    }
    EXPECT_EQ(area->Item(0).choiceIds.size(), 2u);
}

// The spinner shows the stored value times the row's scale: 0.3 * 100 shows as 30, and an entered
// 45 is stored as 45 / 100 = 0.45.
TEST_F(GuiAreaTest, SpinnersShowTheScaleAndADragIsOneUndoStep) {
    const int row = Node(16);
    const PhaseParamDesc rows[] = {Desc(3, "0 100 1 100", "0", P(0), "Fraction")};
    Make(row)->SetParamDouble(0, 0.3);
    ShowRows(row, rows, 1);
    EXPECT_EQ(Spin(0)->Value(), 30.0);
    Spin(0)->SetValue(45);
    // Both flags in one notification make a complete edit, with no separate begin.
    area->OnSpinner(Spinner::NotifyParam(Spinner::kValueChanged | Spinner::kDragEnded, area->ControlId(0)));
    EXPECT_EQ(Make(row)->GetParamDouble(0), 0.45);
    EXPECT_EQ(LastUndoName(), "Fraction");

    // A drag over the animated frequency: several values, one key, one undo step.
    Show(row);
    // The channel has no key at frame 8, so the mark is off before the drag and the key found
    // afterwards must come from it.
    scene.currentFrame = 8;
    area->Refresh(1);
    EXPECT_FALSE(Spin(1)->Marker());
    // The parent's record keeps growing, so the length before the drag marks where its messages
    // begin.
    const size_t before = Notes().size();
    const std::string prior = LastUndoName();
    area->OnSpinner(Spinner::NotifyParam(Spinner::kDragBegins, area->ControlId(1)));
    for (double v : {6.0, 7.5, 9.0}) {
        Spin(1)->SetValue(v);
        area->OnSpinner(Spinner::NotifyParam(Spinner::kValueChanged, area->ControlId(1)));
    }
    area->OnSpinner(Spinner::NotifyParam(Spinner::kDragEnded, area->ControlId(1)));
    // Each value overwrites the key at the current frame: 6.0 and 7.5 are gone and 9.0 remains.
    EXPECT_TRUE(Make(row)->ParamHasKey(11, 8));
    EXPECT_EQ(Make(row)->GetParamAtFrame(11, 8), 9.0);
    EXPECT_EQ(LastUndoName(), "Frequency");
    // Each of the three values sends (2034, 1) while the drag is still running; the end sends
    // (2034, 0), the same form as a finished choice in the list test.
    const std::vector<std::pair<unsigned, uintptr_t>> notes = {{2035, 1}, {2034, 1}, {2035, 1}, {2034, 1}, {2035, 1},
                                                               {2034, 1}, {2035, 1}, {2034, 0}, {2035, 1}, {2035, 1}};
    EXPECT_EQ(Notes(before), notes);
    area->Refresh(1);
    EXPECT_TRUE(Spin(1)->Marker()) << "the key mark shows the key at this frame";
    scene.UndoStep();
    EXPECT_FALSE(Make(row)->ParamHasKey(11, 8));
    EXPECT_EQ(LastUndoName(), prior) << "the whole drag was one step";

    // An aborted drag leaves nothing.
    area->OnSpinner(Spinner::NotifyParam(Spinner::kDragBegins, area->ControlId(1)));
    Spin(1)->SetValue(2);
    area->OnSpinner(Spinner::NotifyParam(Spinner::kValueChanged, area->ControlId(1)));
    area->OnSpinner(Spinner::NotifyParam(Spinner::kDragCancelled, area->ControlId(1)));
    EXPECT_FALSE(Make(row)->ParamHasKey(11, 8));
    EXPECT_EQ(Spin(1)->Value(), 5.0);
    EXPECT_EQ(LastUndoName(), prior);
}

// The modifiers widen the deletion from one key to a range, yet the channel stays animated and one
// undo brings the keys back.
TEST_F(GuiAreaTest, TheKeyMarkDeletesKeysByModifier) {
    const int row = Node(16);
    struct Case {
        bool ctrl, shift;
        std::vector<int> left;
    };
    // With keys at 0, 2, 8 and 12 and the current frame 8, a plain click removes 8, Shift removes
    // 8 and all later keys, and Ctrl removes every key but the one at 0, with or without Shift.
    const Case cases[] = {
        // Frame 0 holds the channel's starting value, which stays.
        {false, false, {0, 2, 12}},
        {false, true, {0, 2}},
        {true, false, {0}},
        {true, true, {0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.ctrl ? "ctrl " : "") + (c.shift ? "shift" : ""));
        // The keys are set before Show, so they belong to the accepted step and the undo below
        // restores them instead of removing them.
        for (int f : {2, 8, 12}) Make(row)->SetParamKey(11, f, f);
        Show(row);
        scene.currentFrame = 8;
        // The notification carries no modifiers; the area takes them from the keyboard state. Both
        // keys are set in each case, so nothing is left over from the one before.
        SetKeyDownForTesting(VK_CONTROL, c.ctrl);
        SetKeyDownForTesting(VK_SHIFT, c.shift);
        area->OnSpinner(Spinner::NotifyParam(Spinner::kDeleteKeys, area->ControlId(1)));
        std::vector<int> left;
        for (int f = 0; f < 30; ++f)
            if (Make(row)->ParamHasKey(11, f)) left.push_back(f);
        EXPECT_EQ(left, c.left);
        EXPECT_TRUE(Make(row)->IsParamAnimated(11)) << "the channel stays";
        EXPECT_EQ(LastUndoName(), "Frequency");
        scene.UndoStep();
        EXPECT_TRUE(Make(row)->ParamHasKey(11, 8));
        // The undo has brought the three keys back, so they are removed here to let the next case
        // start from frame 0 alone.
        for (int f : {2, 8, 12}) Make(row)->DeleteParamKeys(11, f, 0);
    }
    // A plain number ignores the key mark.
    const PhaseParamDesc rows[] = {Desc(3, "0 1 0.1", "0", P(0), "Plain")};
    ShowRows(row, rows, 1);
    const std::string prior = LastUndoName();
    area->OnSpinner(Spinner::NotifyParam(Spinner::kDeleteKeys, area->ControlId(0)));
    EXPECT_EQ(LastUndoName(), prior);
}

// Each kind of control reads and writes in its own way: checks and radios store numbers, buttons
// only notify the parent, and texts are stored on commit.
TEST_F(GuiAreaTest, ChecksRadiosButtonsAndTexts) {
    const int filter = Node(16);
    Show(filter);
    ASSERT_EQ(Value(5)->Check(), BST_CHECKED);
    Value(5)->SetCheck(BST_UNCHECKED);
    area->OnCommand(Code(0, 5));
    EXPECT_EQ(Make(filter)->GetParamInt(0), 0);
    EXPECT_EQ(LastUndoName(), "X Axis");
    struct Button {
        int code;
        unsigned message;
    };
    // Notification codes 0 and 1 of the same button reach the parent as two different messages,
    // both with button number 1. The command returns 0, unlike an edit, which returns 1.
    for (const Button& b : {Button{0, 2036u}, Button{1, 2037u}}) {
        const size_t before = Notes().size();
        EXPECT_EQ(area->OnCommand(Code(b.code, 17)), 0);
        const std::vector<std::pair<unsigned, uintptr_t>> want = {{b.message, 1}};
        EXPECT_EQ(Notes(before), want) << "the button number of \"Set 'out' frame\"";
    }
    EXPECT_EQ(area->OnCommand((uintptr_t(1) << 16) | 9999), 0) << "an id outside the items";
    // The items have indices 0 to 17, so 18 gives the first id past the end.
    EXPECT_EQ(area->OnCommand((uintptr_t(1) << 16) | uintptr_t(area->ControlId(18))), 0);

    const int shutter = Node(43);
    Show(shutter);
    EXPECT_EQ(Value(2)->Check(), BST_CHECKED) << "mode 1 starts checked";
    // The three radios share parameter 0. A click on item 3 stores its value 2, and the area must
    // then clear the other two itself.
    area->OnCommand(Code(0, 3));
    EXPECT_EQ(Make(shutter)->GetParamInt(0), 2);
    EXPECT_EQ(LastUndoName(), "Rolling Shutter, main");
    EXPECT_EQ(Value(1)->Check(), BST_UNCHECKED);
    EXPECT_EQ(Value(2)->Check(), BST_UNCHECKED);
    EXPECT_EQ(Value(3)->Check(), BST_CHECKED);

    // Control 1 can be edited, control 15 only shows its text, and control 16 shows its label
    // followed by the path's last part.
    const PhaseParamDesc rows[] = {Desc(1, "", "", P(20), "Name"), Desc(15, "", "", P(21), ""),
                                   Desc(16, "", "", P(22), "File: ")};
    Make(shutter)->SetParamString(21, "read only");
    Make(shutter)->SetParamString(22, "C:\\shots\\take2.mov");
    ShowRows(shutter, rows, 3);
    EXPECT_EQ(Value(1)->Text(), "read only");
    EXPECT_EQ(Value(2)->Text(), "File: take2.mov");
    Value(0)->SetText("left eye");
    // SetText changes only the control; the parameter is written at the commit.
    area->OnTextCommit(area->ControlId(0));
    StrBuf s;
    Make(shutter)->GetParamString(20, s);
    EXPECT_STREQ(s.CStr(), "left eye");
    EXPECT_EQ(LastUndoName(), "Name");
}

TEST_F(GuiAreaTest, GroupsAndSearch) {
    const int filter = Node(16), sel = Node(6);
    Show(filter);
    const PhaseParamDesc* rows = nullptr;
    const int n = Make(sel)->GetParamTable(rows, 0);
    // AddItems appends, so the second table's two items follow the first 18 and start a new group
    // at index 18.
    area->AddItems(rows, n);
    ASSERT_EQ(area->ItemCount(), 20);
    EXPECT_EQ(area->FindGroup("Filter Phase"), 0);
    EXPECT_EQ(area->FindGroup("Adjust Tracker Selection Phase"), 18);
    EXPECT_EQ(area->FindGroup("none"), -1);
    // NextGroupStart and GroupOf take an item index, while GroupStart takes a group's number. All
    // of them answer -1 when there is no such item or group.
    EXPECT_EQ(area->NextGroupStart(3), 18);
    EXPECT_EQ(area->NextGroupStart(19), -1);
    EXPECT_EQ(area->GroupStart(0), 0);
    EXPECT_EQ(area->GroupStart(1), 18);
    EXPECT_EQ(area->GroupStart(2), -1);
    EXPECT_EQ(area->GroupStart(-1), -1);
    EXPECT_EQ(area->GroupOf(17), 0);
    EXPECT_EQ(area->GroupOf(18), 1);
    EXPECT_EQ(area->GroupOf(20), -1);
    struct Find {
        const char* text;
        int start, direction, want;
    };
    // The search wraps at both ends and stops after one round, so a text that isn't there gives
    // -1. Going backward from 0 it passes 19, 18 and so on down to 2, and so reaches item 2 before
    // item 1, whose label also matches.
    const Find finds[] = {
        {"x axis", 19, 1, 5},             // wraps from the last item to the first
        {"FILTERING STRENGTH", 0, 1, 3},  // in the help text, any case
        {"frequency", 0, -1, 2},          // backward from the first
        {"selection mode", 0, 1, 19},
        {"no such text", 4, 1, -1},
        {"no such text", 4, -1, -1},
    };
    for (const Find& f : finds) EXPECT_EQ(area->FindItem(f.text, f.start, f.direction), f.want) << f.text;
}

TEST_F(GuiAreaTest, HostilePathsAndTypes) {
    const int row = Node(6);
    // Row 0 points to a node that doesn't exist and row 1 to a substitution that was never given.
    // Row 2 names a table other than the phase table, and row 3 a parameter that has no value yet.
    const PhaseParamDesc rows[] = {
        {0, 3, 14, 99, P(0), -1, "k", "Missing row", "0 1 0.1", "0", "", "T"},
        {0, 3, 14, -5, P(0), -1, "k", "Missing substitution", "0 1 0.1", "0", "", "T"},
        {0, 12, 3, 0, 11, -1, "k", "Another table", "0=A|B", "0", "", "T"},
        {0, 3, 14, -2, P(40), -1, "k", "New value", "0 1 0.1", "0", "", "T"},
    };
    Make(row)->SetParamString(1, "text");
    ShowRows(row, rows, 4);
    const int objectsMode = scene.Objects().GetLensMode(0);
    for (int i = 0; i < 3; ++i) {
        Spinner* s = Spin(i);
        // Row 2 is a choice list and has no spinner, so it takes the other branch.
        if (s) {
            s->SetValue(0.5);
            area->OnSpinner(Spinner::NotifyParam(Spinner::kValueChanged | Spinner::kDragEnded, area->ControlId(i)));
            EXPECT_EQ(area->GetNumber(i), 0.0);
        } else {
            Value(i)->SetCurSel(1);
            area->OnCommand(Code(1, i));
        }
    }
    EXPECT_EQ(scene.Objects().GetLensMode(0), objectsMode) << "only phase rows are written";
    Spin(3)->SetValue(0.5);
    area->OnSpinner(Spinner::NotifyParam(Spinner::kValueChanged | Spinner::kDragEnded, area->ControlId(3)));
    EXPECT_EQ(Make(row)->GetParamDouble(40), 0.5) << "a missing value is written as a double";
    // A text where a number is expected reads 0.
    const PhaseParamDesc wrong[] = {Desc(3, "0 1 0.1", "0", P(1), "Wrong type")};
    ShowRows(row, wrong, 1);
    EXPECT_EQ(area->GetNumber(0), 0.0);
    // Without a target nothing is read or written.
    area->SetTarget(nullptr);
    // The command still returns 1, because the id belongs to an item even when there is nowhere to
    // write.
    EXPECT_EQ(area->OnCommand(Code(0, 0)), 1);
    area->OnSpinner(Spinner::NotifyParam(Spinner::kValueChanged, area->ControlId(0)));
    area->Refresh(-1);
}

}  // namespace
