/*
 * Exercises preset values, the preset tree and the undo store through their public calls, checking
 * the resulting state and what undo and redo give back. The tree tests share a store holding one
 * source node; nodes added through the fixture's quiet helper leave no history, so undo counts
 * reflect just the edits under test. Undoable edits are bracketed by Lock and Accept and then
 * walked back and forth with Undo and Redo. Order is compared as names run together into one
 * string. The culling tests build their own store and install undo limits that are taken back when
 * the test ends.
 */
#include "settings/presettree.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include "settings/presetstore.h"
#include "tests/support/commalocale.h"
#include "tests/support/undoorder.h"

namespace {

// Returns an owned copy, since the buffer that ToText fills ends with this call. A std::string
// also makes EXPECT_EQ compare contents instead of addresses.
std::string TextOf(const WFPValue* v) {
    StrBuf out;
    WFPValue::ToText(v, out);
    return out.CStr();
}

// Writes the name and type fields directly instead of going through the setters, and returns a
// heap node that belongs to no tree. Each use here passes it on to a parent.
WFPreset* Node(const char* name, const char* type = "T") {
    auto* n = new WFPreset();
    n->name.AssignC(name);
    n->type.AssignC(type);
    return n;
}

// The children's names in order, "ABCD".
std::string Names(const WFPreset* p) {
    std::string s;
    for (int i = 0; i < p->ChildCount(); ++i) s += p->Child(i)->Name();
    return s;
}

// Runs the names together without a separator, so a longer name blends in: r, h, d, big, c, s read
// "rhdbigcs".
std::string ValueNames(const WFPreset* p) {
    std::string s;
    for (int i = 0; i < p->ValueCount(); ++i) s += p->Value(i)->Name();
    return s;
}

// A store with one source "S" holding children named by `names`, added without history.
struct StoreFixture : ::testing::Test {
    WFPresetStore store;
    // Belongs to the store's tree once SetUp has added it, so the fixture never deletes it.
    WFPreset* source = nullptr;

    // The source is added with recording suppressed. Otherwise the history would not start empty,
    // and checks such as undoList.Count() being 0 after an empty Accept would fail.
    void SetUp() override {
        store.SuppressUndo();
        source = Node("S", "Source");
        store.Root()->AddChild(source);
        store.ResumeUndo();
    }
    // Keeps the setup out of the history, so that Undo(0) reverts the transaction under test and
    // not the adding of its nodes. The suppression is lifted again before returning, because the
    // edits that follow have to be recorded. Handing back the child lets a test build and remember
    // a node in one expression.
    WFPreset* AddQuietly(WFPreset* parent, WFPreset* child) {
        store.SuppressUndo();
        parent->AddChild(child);
        store.ResumeUndo();
        return child;
    }
};

// ---- Values

TEST(WFPValueTest, TextForms) {
    const double pnt[2] = {1.5, 2};
    const double rect[4] = {-1, 0.25, 1e10, 3};
    const double xform[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0.5, -0.5, 2};
    // Each case owns its value, which the loop deletes. Type 77 is no known code and prints like a
    // missing value. 1/3 comes out with nine digits, while 64-bit integers keep all of theirs and
    // the HWND kind prints as lower-case hex with a 0x prefix. A colour lists its lowest byte
    // first: 0x0A0B0C gives 0x0C, 0x0B, 0x0A, that is [12, 11, 10].
    struct Case {
        WFPValue* value;
        const char* text;
    } cases[] = {
        {new WFPValue("m", WFPT_MISSING), "(missing/unused)"},
        {new WFPValue("u", 77), "(missing/unused)"},
        {WFPValue::MakeNull("n"), "null"},
        {WFPValue::MakeDouble("d", 1.0 / 3.0), "0.333333333"},
        {WFPValue::MakeDouble("d", 2.5e-12), "2.5e-12"},
        {WFPValue::FromText("s", "two words", WFPT_STR), "two words"},
        {WFPValue::FromText("j", "{\"a\": 1}", WFPT_JSON), "{\"a\": 1}"},
        {WFPValue::MakeInt64("i", -1234567890123456789LL), "-1234567890123456789"},
        {WFPValue::MakeInt64("h", 0xABCDEF12345LL, WFPT_HWND), "0xabcdef12345"},
        {WFPValue::FromArray("p", WFPT_PNT, pnt), "[1.5, 2]"},
        {WFPValue::FromArray("r", WFPT_RECT, rect), "[-1, 0.25, 1e+10, 3]"},
        {WFPValue::FromColour("c", 0x0A0B0C, WFPT_RGB), "[12, 11, 10]"},
        {WFPValue::FromArray("x", WFPT_XFORM, xform), "[1, 0, 0, 0, 1, 0, 0, 0, 1, 0.5, -0.5, 2]"},
    };
    // Stays in scope for the whole loop, so that writing and reading back are both checked under
    // it: the texts must keep the point as decimal mark and the comma as separator between
    // components.
    CommaLocale comma;
    for (const Case& c : cases) {
        EXPECT_EQ(TextOf(c.value), c.text) << c.value->Name();
        // Every text form reads back to an equal value.
        if (c.value->Type() >= WFPT_DBL && c.value->Type() <= WFPT_HWND) {
            // The round trip is compared as text, not by value: 1/3 reads back as 0.333333333,
            // which is a different double but prints the same.
            WFPValue* back = WFPValue::FromText("b", TextOf(c.value).c_str(), c.value->Type());
            EXPECT_EQ(TextOf(back), c.text);
            delete back;
        }
        delete c.value;
    }
}

TEST(WFPValueTest, FromText) {
    // Reading an array starts at the bracket and stops at the type's count, so "vec 1, 2 [3,4 ,5,
    // 6]" gives 3, 4, 5. Without a bracket the components stay 0, and an unreadable one counts as
    // 0 but keeps its place. In the colour rows 300 clamps to 255 while -5 and 0.4 become 0,
    // leaving 255; 10.5 and 11.5 round to the even neighbours 10 and 12, giving 10 + 256 * 12 +
    // 65536.
    struct Case {
        const char* text;
        int type;
        // Expected Number(): the packed colour for RGB, the value itself for a double, and 0 for
        // the point, vector and rectangle rows.
        double number;
        // Expected components. The list has to be as long as the type's count, so components
        // absent from the text are spelled out as 0.
        std::vector<double> data;
    } cases[] = {
        {"[1, 2]", WFPT_RECT, 0, {1, 2, 0, 0}},
        // Clamped to 0..255 and rounded before packing; the components stay as read.
        {"[300, -5, 0.4]", WFPT_RGB, 255, {300, -5, 0.4}},
        {"[10.5, 11.5, 1]", WFPT_RGB, 10 + 256 * 12 + 65536, {10.5, 11.5, 1}},
        {"vec 1, 2 [3,4 ,5, 6]", WFPT_VEC, 0, {3, 4, 5}},
        {"no bracket 1, 2", WFPT_PNT, 0, {0, 0}},
        {"[1, x, 3]", WFPT_VEC, 0, {1, 0, 3}},
        {"  2.5abc", WFPT_DBL, 2.5, {}},
        {"abc", WFPT_DBL, 0, {}},
        {"-7.25e2", WFPT_DBL, -725, {}},
    };
    CommaLocale comma;
    for (const Case& c : cases) {
        WFPValue* v = WFPValue::FromText("v", c.text, c.type);
        EXPECT_EQ(v->Type(), c.type);
        EXPECT_EQ(v->Number(), c.number) << c.text;
        // An assertion rather than an expectation, because the loop below indexes Array() by the
        // expected size and must not run past the components the value has.
        ASSERT_EQ(size_t(WFPValueCount(c.type)), c.data.size());
        for (size_t i = 0; i < c.data.size(); ++i) EXPECT_EQ(v->Array()[i], c.data[i]) << c.text << " " << i;
        delete v;
    }
    // Integers are checked through Raw64 to the last digit: -9223372036854775807 would be rounded
    // on a way through a double. Reading stops at the first character that does not fit, so
    // "12junk" is 12. The HWND kind needs its 0x prefix: " 0x1f" is 31, but a plain "31" gives 0.
    struct IntCase {
        const char* text;
        int type;
        int64_t raw;
    } ints[] = {
        {"-9223372036854775807", WFPT_I64, -9223372036854775807LL},
        {"12junk", WFPT_I64, 12},
        {" 0x1f", WFPT_HWND, 31},
        {"31", WFPT_HWND, 0},
    };
    for (const IntCase& c : ints) {
        WFPValue* v = WFPValue::FromText("v", c.text, c.type);
        EXPECT_EQ(v->Raw64(), c.raw) << c.text;
        delete v;
    }
    // An unknown type code still yields an object, one without a payload, and it has to be deleted
    // like the others.
    WFPValue* none = WFPValue::FromText("v", "[1]", 40);
    EXPECT_EQ(none->Data(), nullptr);
    delete none;
}

TEST(WFPValueTest, TypeNamesAndCounts) {
    // Both arrays are indexed by type code, so the position of a name is what is being checked.
    // Code 0 is also the answer to anything unknown, in both directions: codes 13 and -1 are named
    // "missing", and an unknown name gives 0.
    const char* names[] = {"missing", "null", "dbl",  "str",   "rgb",   "json", "i64",
                           "pnt",     "vec",  "rect", "octet", "xform", "hwnd"};
    const int counts[] = {0, 0, 0, 0, 3, 0, 0, 2, 3, 4, 8, 12, 0};
    for (int i = 0; i < 13; ++i) {
        EXPECT_STREQ(WFPValueTypeName(i), names[i]);
        EXPECT_EQ(WFPValueTypeFromName(names[i]), i);
        EXPECT_EQ(WFPValueCount(i), counts[i]);
        EXPECT_EQ(IsTextType(i), i == 3 || i == 5);
    }
    EXPECT_STREQ(WFPValueTypeName(13), "missing");
    EXPECT_STREQ(WFPValueTypeName(-1), "missing");
    // Names match exactly: a capital letter or a trailing blank is enough to make one unknown.
    for (const char* name : {"missing", "Dbl", "DBL", "double", "", "dbl "}) EXPECT_EQ(WFPValueTypeFromName(name), 0);
}

TEST(WFPValueTest, CompareAndCopy) {
    // 2^53 + 1 has no exact double and would round to 2^53, so a comparison through doubles would
    // call the two equal.
    auto* big = WFPValue::MakeInt64("a", (int64_t(1) << 53) + 1);
    auto* near = WFPValue::MakeInt64("a", int64_t(1) << 53);
    auto* lowText = WFPValue::FromText("a", "a", WFPT_STR);
    // The first byte is 0xC3, which is 195 unsigned but negative as a signed char. A signed
    // comparison would put this text before "a", whose byte is 97.
    auto* highText = WFPValue::FromText("a", "\xc3\xa9", WFPT_STR);
    const double p1[2] = {1, 2}, p2[2] = {1, 3};
    auto* pa = WFPValue::FromArray("a", WFPT_PNT, p1);
    auto* pb = WFPValue::FromArray("a", WFPT_PNT, p2);
    // A double has type code 2 and a string 3, so this value sorts before any string whatever the
    // contents.
    auto* dbl = WFPValue::MakeDouble("a", 100);
    EXPECT_EQ(CompareValues(near, big), -1);  // integers beyond double precision still order
    EXPECT_EQ(CompareValues(big, near), 1);
    EXPECT_EQ(CompareValues(lowText, highText), -1);  // unsigned bytes
    EXPECT_EQ(CompareValues(pa, pb), -1);
    EXPECT_EQ(CompareValues(pb, pb), 0);
    EXPECT_EQ(CompareValues(dbl, lowText), -1);  // type code first
    // Set before copying, to show that the tooltip travels along. The copy must have a data block
    // of its own, since both values are deleted at the end.
    pb->SetTooltip("tip");
    WFPValue* copy = WFPValue::Copy(pb);
    EXPECT_NE(copy->Data(), pb->Data());
    EXPECT_EQ(CompareValues(copy, pb), 0);
    EXPECT_STREQ(copy->Tooltip(), "tip");
    for (WFPValue* v : {big, near, lowText, highText, pa, pb, dbl, copy}) delete v;
}

TEST(WFPValueTest, NodeGettersAndSetters) {
    // A node on the stack without any store: the setters and getters work on it just the same.
    WFPreset p;
    p.SetRect("r", -3, 4, 500, 600, "tooltip");
    int l = 0, t = 0, r = 0, b = 0;
    ASSERT_TRUE(p.GetRect("r", l, t, r, b));
    EXPECT_EQ((std::vector<int>{l, t, r, b}), (std::vector<int>{-3, 4, 500, 600}));
    EXPECT_STREQ(p.FindValuePtr("r")->Tooltip(), "tooltip");

    // Halves round to even.
    const double halves[4] = {0.5, 1.5, 2.5, -0.5};
    p.SetValue(WFPValue::FromArray("h", WFPT_RECT, halves));
    ASSERT_TRUE(p.GetRect("h", l, t, r, b));
    EXPECT_EQ((std::vector<int>{l, t, r, b}), (std::vector<int>{0, 2, 2, 0}));
    int x = 0, y = 0;
    // A point is read from the first two components of the rectangle, with the same rounding: 0.5
    // gives 0 and 1.5 gives 2.
    ASSERT_TRUE(p.GetPoint("h", x, y));
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 2);
    p.SetDouble("d", 2.5);
    int i = 9;
    ASSERT_TRUE(p.GetInt("d", i));
    EXPECT_EQ(i, 2);
    // 2^40 does not fit a 32-bit int, so it is read back through GetRaw64.
    p.SetI64("big", int64_t(1) << 40);
    int64_t raw = 0;
    ASSERT_TRUE(p.GetRaw64("big", raw));
    EXPECT_EQ(raw, int64_t(1) << 40);
    p.SetColour("c", 0x123456);
    EXPECT_EQ(p.GetValueType("c"), WFPT_RGB);
    EXPECT_EQ(p.FindValuePtr("c")->Number(), double(0x123456));

    // Missing names, and payloads of another kind, leave the outputs alone.
    StrBuf text;
    text.AssignC("keep");
    i = 7;
    x = 8;
    EXPECT_FALSE(p.GetInt("nope", i));
    EXPECT_FALSE(p.GetText("nope", text));
    // The value exists but holds a double; GetText refuses it instead of converting it to text.
    EXPECT_FALSE(p.GetText("d", text));
    EXPECT_FALSE(p.GetPoint("d", x, y));
    EXPECT_EQ(p.GetValueType("nope"), 0);
    EXPECT_EQ(i, 7);
    EXPECT_EQ(x, 8);
    EXPECT_STREQ(text.CStr(), "keep");
    p.SetString("s", "hello");
    ASSERT_TRUE(p.GetText("s", text));
    EXPECT_STREQ(text.CStr(), "hello");
    p.DeleteValueByName("absent");
    // The order is that in which the names were first set. The failed lookups added nothing, and
    // deleting an absent name removed nothing.
    EXPECT_EQ(ValueNames(&p), "rhdbigcs");

    // The number getter keeps the fraction the int getter rounds away, reads integer kinds,
    // and leaves its output alone on a missing name.
    double d = 0.0;
    ASSERT_TRUE(p.GetNumberValue("d", d));
    EXPECT_EQ(d, 2.5);
    ASSERT_TRUE(p.GetNumberValue("big", d));
    EXPECT_EQ(d, double(int64_t(1) << 40));
    d = -1.0;
    EXPECT_FALSE(p.GetNumberValue("nope", d));
    EXPECT_EQ(d, -1.0);
}

// ---- Tree

TEST_F(StoreFixture, MoveChildAndUndo) {
    // The target index is counted before the node is taken out, so a move towards the end lands
    // one place lower: moving 1 to 3 in ABCD puts B before D and gives ACBD. Index 4, the child
    // count, means the end. Moving a node onto itself, or to 5, which is past the end, changes
    // nothing.
    struct Case {
        int from, to;
        const char* after;
    } cases[] = {{1, 3, "ACBD"}, {3, 1, "ADBC"}, {0, 4, "BCDA"}, {3, 0, "DABC"}, {2, 2, "ABCD"}, {1, 5, "ABCD"}};
    for (const char* n : {"A", "B", "C", "D"}) AddQuietly(source, Node(n));
    for (const Case& c : cases) {
        store.Lock();
        source->MoveChild(c.from, c.to);
        store.Accept("Move");
        EXPECT_EQ(Names(source), c.after) << c.from << "->" << c.to;
        if (std::strcmp(c.after, "ABCD") == 0) continue;  // nothing was recorded
        store.Undo(0);
        EXPECT_EQ(Names(source), "ABCD");
        store.Redo();
        EXPECT_EQ(Names(source), c.after);
        // Goes back to ABCD, the order the next case starts from.
        store.Undo(0);
    }
}

TEST_F(StoreFixture, ChildEditsUndoAndRegistry) {
    WFPreset* a = AddQuietly(source, Node("A"));
    WFPreset* b = AddQuietly(source, Node("B"));
    store.Lock();
    WFPreset* c = Node("C");
    c->AddChild(Node("C1"));  // detached: no history
    // From AB, inserting C at 1 gives ACB, removing index 0 leaves CB, and replacing index 1 gives
    // CX. Index 7 is out of range, so the last removal does nothing.
    source->AddChild(c, 1);
    int64_t c1 = c->Child(0)->Uid();
    source->RemoveChild(0);
    source->ReplaceChild(1, Node("X"));
    source->RemoveChild(7);
    store.Accept("Edits");
    EXPECT_EQ(Names(source), "CX");
    EXPECT_EQ(store.FindByUid(c1), c->Child(0));
    store.Undo(0);
    EXPECT_EQ(Names(source), "AB");
    // Pointers are compared, not just names: undo puts back the very same nodes, so the history
    // has to keep removed nodes alive.
    EXPECT_EQ(source->Child(0), a);
    EXPECT_EQ(source->Child(1), b);
    EXPECT_EQ(store.FindByUid(c1), nullptr);  // the undone subtree left the registry
    // A removed node that comes back must also be attached to the store again.
    EXPECT_EQ(a->holder, &store);
    store.Redo();
    EXPECT_EQ(Names(source), "CX");
    EXPECT_EQ(store.FindByUid(c1), c->Child(0));
    // Three effective edits form one transaction, and undoing and redoing moves it without adding
    // another.
    EXPECT_EQ(store.undoList.Count(), 1);
}

TEST_F(StoreFixture, SetValueKeepsPositionAndUndoes) {
    store.Lock();
    source->SetInt("a", 1);
    source->SetInt("b", 2);
    source->SetInt("c", 3);
    store.Accept("Values");
    // A second transaction, so that Undo(0) stops at the state with a, b and c.
    store.Lock();
    // Setting an existing name replaces the value where it stands, even when the type changes,
    // while a new name goes to the end. That gives "abcd", and undo must restore the old type and
    // place of b as well as remove d.
    source->SetString("b", "two");
    source->SetInt("d", 4);
    store.Accept("Change");
    EXPECT_EQ(ValueNames(source), "abcd");
    EXPECT_EQ(source->GetValueType("b"), WFPT_STR);
    store.Undo(0);
    EXPECT_EQ(ValueNames(source), "abc");
    int v = 0;
    ASSERT_TRUE(source->GetInt("b", v));
    EXPECT_EQ(v, 2);
    store.Redo();
    EXPECT_EQ(source->GetValueType("b"), WFPT_STR);
}

TEST_F(StoreFixture, MetadataUnitsUndo) {
    WFPreset* target = AddQuietly(source, Node("Target"));
    store.Lock();
    source->SetName("Renamed");
    source->SetType("NewType");
    source->SetDescription("words");
    // The answer 0 is not the new state: the flag ends up 1, as the check after Redo shows.
    EXPECT_EQ(source->SetLocked(1), 0);
    // The stored path is built from the names as they are now. The source has already been
    // renamed, so it reads /Renamed/Target; the root's own name does not appear in it.
    source->SetLinkTo(target);
    store.Accept("Meta");
    EXPECT_STREQ(source->LinkPath(), "/Renamed/Target");
    StrBuf name;
    // One step takes back all five setters, since they were made between a single Lock and Accept.
    store.Undo(0);
    EXPECT_STREQ(source->Name(), "S");
    EXPECT_STREQ(source->Type(), "Source");
    EXPECT_STREQ(source->Description(), "");
    EXPECT_EQ(source->locked, 0);
    EXPECT_FALSE(source->HasLink());
    store.Redo();
    EXPECT_STREQ(source->Name(), "Renamed");
    EXPECT_EQ(source->locked, 1);
    EXPECT_EQ(source->LinkUid(), target->Uid());
    EXPECT_STREQ(source->LinkType(), "T");
}

TEST_F(StoreFixture, LockInheritance) {
    WFPreset* mid = AddQuietly(source, Node("mid"));
    WFPreset* leaf = AddQuietly(mid, Node("leaf"));
    WFPreset* root = store.Root();
    root->locked = 1;
    EXPECT_TRUE(root->IsLocked());
    EXPECT_FALSE(source->IsLocked());  // the root's flag is never inherited
    EXPECT_FALSE(leaf->IsLocked());
    source->locked = 1;
    EXPECT_TRUE(leaf->IsLocked());
    root->locked = 0;
    EXPECT_FALSE(root->IsLocked());
    EXPECT_TRUE(mid->IsLocked());

    // Without a store the topmost node counts like any other ancestor: its flag reaches b two
    // levels below. In a store, the root's flag stays with the root.
    WFPreset top;  // a detached tree
    WFPreset* a = Node("a");
    top.AddChild(a);
    WFPreset* b = Node("b");
    a->AddChild(b);
    EXPECT_FALSE(b->IsLocked());
    top.locked = 1;
    EXPECT_TRUE(b->IsLocked());
    top.locked = 0;
    b->locked = 1;
    // Locking works downwards only: a locked child leaves its parent unlocked.
    EXPECT_FALSE(a->IsLocked());
    EXPECT_TRUE(b->IsLocked());
}

TEST_F(StoreFixture, PathsRoundTrip) {
    WFPreset* current = AddQuietly(source, Node("Current", "CompletePreset"));
    WFPreset* prefs = AddQuietly(current, Node("Preferences", "Preferences"));
    // The slash is part of the name. In a path it is written with a backslash before it, so that
    // it does not separate two names.
    WFPreset* group = AddQuietly(prefs, Node("Undo/Redo", "Undo/Redo"));
    WFPreset* odd = AddQuietly(group, Node("back\\slash"));
    StrBuf path;
    PresetPathOf(group, path);
    EXPECT_STREQ(path.CStr(), "/S/Current/Preferences/Undo\\/Redo");
    EXPECT_EQ(store.FindByPath(path.CStr()), group);
    PresetPathOf(odd, path);
    EXPECT_STREQ(path.CStr(), "/S/Current/Preferences/Undo\\/Redo/back\\\\slash");
    PresetPath split;
    // The names are S, Current, Preferences, Undo/Redo and back\slash. Splitting removes the
    // escapes, so the results can be compared with node names directly.
    ASSERT_EQ(SplitPresetPath(path.CStr(), split), 5);
    EXPECT_STREQ(split.names[3].CStr(), "Undo/Redo");
    EXPECT_STREQ(split.names[4].CStr(), "back\\slash");
    EXPECT_EQ(store.FindByPath(path.CStr()), odd);
    EXPECT_EQ(store.FindByPath("/S/Current/Nope"), nullptr);
    PresetPathOf(store.Root(), path);
    EXPECT_STREQ(path.CStr(), "/");
}

TEST(PresetPathTest, Split) {
    // Repeated and trailing slashes produce no empty names. A backslash escapes a slash or another
    // backslash; before any other character, or at the end of the text, it stands for itself. An
    // escaped slash at the start belongs to the first name, so that path is relative.
    struct Case {
        const char* text;
        int absolute;
        std::vector<std::string> names;
    } cases[] = {
        {"//a//b/", 1, {"a", "b"}},
        {"a/b\\", 0, {"a", "b\\"}},
        {"x\\q/y", 0, {"x\\q", "y"}},
        {"\\/lead", 0, {"/lead"}},
        {"", 0, {}},
        {"/", 1, {}},
    };
    for (const Case& c : cases) {
        PresetPath path;
        path.names.emplace_back();  // cleared first
        EXPECT_EQ(SplitPresetPath(c.text, path), int(c.names.size())) << c.text;
        EXPECT_EQ(path.absolute, c.absolute) << c.text;
        std::vector<std::string> got;
        for (const StrBuf& n : path.names) got.push_back(n.CStr());
        EXPECT_EQ(got, c.names) << c.text;
    }
    PresetPath path;
    // Joining is the reverse of splitting: the absolute flag supplies the leading slash, and the
    // slash inside "a/b" is escaped, so that splitting the result gives two names again.
    path.absolute = 1;
    path.names.resize(2);
    path.names[0].AssignC("a/b");
    path.names[1].AssignC("c");
    StrBuf joined;
    JoinPresetPath(path, joined);
    EXPECT_STREQ(joined.CStr(), "/a\\/b/c");
}

TEST_F(StoreFixture, LinkResolution) {
    WFPreset* other = AddQuietly(store.Root(), Node("O", "Source"));
    WFPreset* target = AddQuietly(source, Node("Lens", "LensType"));
    WFPreset* link = AddQuietly(other, Node("L", "LensType"));
    link->SetLinkTo(target);
    EXPECT_EQ(link->ResolveLink(), target);  // by uid

    // The target is gone: a node of the same type at the stored path wins.
    store.SuppressUndo();
    // Once the node is out of the store, the uid kept in the link finds nothing, and no other node
    // there is called Lens, so the link resolves to null.
    source->RemoveChild(0);
    store.ResumeUndo();
    EXPECT_EQ(link->ResolveLink(), nullptr);
    // A new node with another uid: the link can find it only by its path /S/Lens together with its
    // type.
    WFPreset* samePath = AddQuietly(source, Node("Lens", "LensType"));
    WFPreset* sameName = AddQuietly(other, Node("Lens", "LensType"));
    // MatchLink grades a candidate: 2 when the whole stored path fits, 1 when only the last name
    // does. The better grade decides, so sameName does not make the result ambiguous.
    EXPECT_EQ(link->MatchLink(samePath), 2);
    EXPECT_EQ(link->MatchLink(sameName), 1);
    EXPECT_EQ(link->ResolveLink(), samePath);

    // Only last-name matches: one resolves, two do not.
    link->SetLink(12345, "/Elsewhere/Lens", "LensType");
    // Both nodes end in Lens and have the right type, so the answer is null instead of a guess.
    // With one of them removed, the remaining match is unique and is taken.
    EXPECT_EQ(link->ResolveLink(), nullptr);
    store.SuppressUndo();
    other->RemoveChildPtr(sameName);
    store.ResumeUndo();
    EXPECT_EQ(link->ResolveLink(), samePath);
    // A single node with the right name is not enough; its type must match too.
    link->SetLink(12345, "/Elsewhere/Lens", "OtherType");
    EXPECT_EQ(link->ResolveLink(), nullptr);

    // The link holds a valid uid, but a node outside any store has no tree to search.
    WFPreset detached;
    detached.SetLinkTo(samePath);
    EXPECT_EQ(detached.ResolveLink(), nullptr);
}

TEST_F(StoreFixture, CopyFollowsLinksAndStopsAtCycles) {
    WFPreset* third = AddQuietly(source, Node("third", "K"));
    third->SetInt("v", 3);
    AddQuietly(third, Node("child"));
    WFPreset* second = AddQuietly(source, Node("second", "K"));
    WFPreset* first = AddQuietly(source, Node("first", "K"));
    second->SetLinkTo(third);
    first->SetLinkTo(second);

    // Mode 2 follows the links first to second to third and copies the end of the chain with its
    // children, while mode 1 copies the node itself and keeps its link. A copy has a uid of its
    // own, belongs to no store and is deleted by the caller.
    WFPreset* copy = WFPreset::Copy(first, 2);
    EXPECT_STREQ(copy->Name(), "third");
    EXPECT_EQ(Names(copy), "child");
    EXPECT_NE(copy->Uid(), third->Uid());
    EXPECT_EQ(copy->holder, nullptr);
    delete copy;
    copy = WFPreset::Copy(first, 1);
    EXPECT_STREQ(copy->Name(), "first");
    EXPECT_EQ(copy->LinkUid(), second->Uid());
    delete copy;

    // A three-node loop and a node linked to itself end where the loop closes.
    third->SetLinkTo(first);
    StrBuf error;
    // The walk goes from first over second to third, whose link leads back to first. It stops on
    // the last node before the repetition and leaves a message.
    EXPECT_EQ(FollowLinks(first, &error), third);
    EXPECT_NE(std::string(error.CStr()).find("loop"), std::string::npos);
    copy = WFPreset::Copy(first, 2);
    EXPECT_STREQ(copy->Name(), "third");
    delete copy;
    WFPreset* self = AddQuietly(source, Node("self", "K"));
    self->SetLinkTo(self);
    EXPECT_EQ(FollowLinks(self), self);

    // Values collected over the loop: every node once, later ones winning.
    first->SetInt("v", 1);
    second->SetInt("w", 2);
    // v is 3 on third and 1 on first. The result is 1, so the starting node's own value is applied
    // after those it links to.
    WFPreset* merged = first->CollectValuesOfType("K");
    ASSERT_NE(merged, nullptr);
    int v = 0, w = 0;
    EXPECT_TRUE(merged->GetInt("v", v));
    EXPECT_TRUE(merged->GetInt("w", w));
    EXPECT_EQ(v, 1);
    EXPECT_EQ(w, 2);
    delete merged;
    PresetList list;
    // One entry comes back although three nodes carry values, and the caller owns it.
    EXPECT_EQ(source->CollectPresetsWithValues(list), 1);
    delete list[0];
}

TEST_F(StoreFixture, LongLinkChainStopsAfterHundredHops) {
    std::vector<WFPreset*> chain;
    // With a limit of 100 hops, a walk from node 0 stops at node 100 with a message. From node 60
    // the end, node 149, is only 89 hops away and is reached without one.
    for (int i = 0; i < 150; ++i) chain.push_back(AddQuietly(source, Node(("n" + std::to_string(i)).c_str())));
    for (int i = 0; i + 1 < 150; ++i) chain[i]->SetLinkTo(chain[i + 1]);
    StrBuf error;
    EXPECT_EQ(FollowLinks(chain[0], &error), chain[100]);
    EXPECT_GT(error.Length(), 0);
    error.Clear();
    EXPECT_EQ(FollowLinks(chain[60], &error), chain[149]);
    EXPECT_EQ(error.Length(), 0);
}

TEST_F(StoreFixture, CollectValuesMergesLaterWins) {
    WFPreset* a = AddQuietly(source, Node("a", "V"));
    WFPreset* b = AddQuietly(source, Node("b", "V"));
    a->SetInt("x", 1);
    a->SetInt("y", 1);
    b->SetInt("y", 2);
    // Given the type V as well, the source takes part itself. Its z follows the values of its
    // children, and y keeps the place it got from a while taking its number from b.
    source->type.AssignC("V");
    source->SetInt("z", 3);
    WFPreset* merged = source->CollectValuesOfType("V");
    ASSERT_NE(merged, nullptr);
    EXPECT_EQ(ValueNames(merged), "xyz");
    int y = 0;
    merged->GetInt("y", y);
    EXPECT_EQ(y, 2);
    delete merged;
    // No node of the type gives null, not an empty preset.
    EXPECT_EQ(source->CollectValuesOfType("None"), nullptr);
}

TEST_F(StoreFixture, IndexInRootAndCurrentSettings) {
    AddQuietly(store.Root(), Node("1"));
    AddQuietly(store.Root(), Node("2"));
    AddQuietly(store.Root(), Node("3"));
    // Named 4 and also at index 4, because the source "S" already takes index 0.
    WFPreset* fifth = AddQuietly(store.Root(), Node("4"));
    WFPreset* current = AddQuietly(source, Node("Current", "CompletePreset"));
    WFPreset* prefs = AddQuietly(current, Node("Preferences", "Preferences"));
    WFPreset* group = AddQuietly(prefs, Node("Group", "Group"));
    WFPreset* other = AddQuietly(current, Node("Room", "Room"));
    WFPreset* deep = AddQuietly(other, Node("Pane", "Pane"));
    WFPreset* notCurrent = AddQuietly(source, Node("Library", "CompletePreset"));
    WFPreset* listed = AddQuietly(fifth, Node("Current", "CompletePreset"));
    // The index is that of the top-level node a case lies below; the root itself answers 0. Of the
    // two nodes below a child of Current, only the one under Preferences counts as current: group
    // does, deep under Room does not. A preset named Current below another top-level node does not
    // count either.
    struct Case {
        const WFPreset* node;
        int index;
        bool current;
    } cases[] = {
        {store.Root(), 0, true}, {source, 0, true}, {current, 0, true},     {prefs, 0, true},   {group, 0, true},
        {other, 0, true},        {deep, 0, false},  {notCurrent, 0, false}, {listed, 4, false}, {fifth, 4, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.node->IndexInRoot(), c.index) << c.node->Name();
        EXPECT_EQ(c.node->IsInCurrentSettings(), c.current) << c.node->Name();
    }
    WFPreset detached;
    EXPECT_EQ(detached.IndexInRoot(), -1);
}

TEST_F(StoreFixture, DemoteAndResolveChildLinks) {
    WFPreset* node = Node("N", "NT");
    node->SetInt("v", 1);
    AddQuietly(source, node);
    AddQuietly(node, Node("a"));
    AddQuietly(node, Node("b"));
    store.Lock();
    // The node's values and children move into a new child of the same name, so N holding a, b and
    // v becomes N holding one N with a, b and v. Undo must bring all of it back in one step.
    node->Demote();
    store.Accept("Demote");
    ASSERT_EQ(Names(node), "N");
    EXPECT_EQ(node->ValueCount(), 0);
    EXPECT_EQ(Names(node->Child(0)), "ab");
    EXPECT_EQ(node->Child(0)->GetValueType("v"), WFPT_DBL);
    store.Undo(0);
    EXPECT_EQ(Names(node), "ab");
    EXPECT_EQ(node->GetValueType("v"), WFPT_DBL);

    WFPreset* holderNode = AddQuietly(source, Node("H"));
    WFPreset* link = AddQuietly(holderNode, WFPreset::MakeLinkTo(node));
    EXPECT_STREQ(link->Name(), "N");
    // The link child is replaced by a copy of its target, children included. The check that
    // follows compares only the address of the old link and does not read through it.
    holderNode->ResolveChildLinks();
    EXPECT_EQ(Names(holderNode->Child(0)), "ab");
    EXPECT_NE(holderNode->Child(0), link);
}

// ---- Undo holder

struct HolderFixture : StoreFixture {
    int Count() const { return source->ValueCount(); }
    // One complete transaction called name; the parameter value is the name of the integer that is
    // set to 1, not its content.
    void Change(const char* name, const char* value) {
        store.Lock();
        source->SetInt(value, 1);
        store.Accept(name);
    }
};

TEST_F(HolderFixture, EmptyAcceptCreatesNothingButUnlocks) {
    // Entered twice by the same thread, so two Accepts are needed before another thread can get
    // in. The first one already ends the change: holding is 0, and with nothing recorded no
    // transaction is made.
    store.Lock();
    store.Lock();
    EXPECT_TRUE(store.HeldByThisThread());
    store.Accept("Nothing");
    EXPECT_EQ(store.holding, 0);
    EXPECT_EQ(store.undoList.Count(), 0);
    EXPECT_EQ(store.changeCount, 0);
    EXPECT_EQ(store.version, 0u);
    std::atomic<bool> got{false};
    // The attempt has to come from another thread: the owning thread may enter the section again,
    // so its own try_lock would prove nothing.
    std::thread([&] {
        got = store.section.try_lock();
        if (got) store.section.unlock();
    }).join();
    EXPECT_FALSE(got);  // one of two entries still held
    store.Accept("Nothing");
    std::thread([&] {
        got = store.section.try_lock();
        if (got) store.section.unlock();
    }).join();
    EXPECT_TRUE(got);
    EXPECT_FALSE(store.HeldByThisThread());
    store.Accept("Unpaired");  // leaves nothing it does not hold
}

TEST_F(HolderFixture, ContinueMergesIntoOneTransaction) {
    Change("Drag", "a");
    Change("Other", "b");
    store.Continue("Drag");  // not the newest: a fresh change
    source->SetInt("c", 1);
    store.Accept("Drag");
    EXPECT_EQ(store.undoList.Count(), 3);
    // Now Drag is the newest, so it is taken off the list and reopened, which lowers the count to
    // 2. Its value c and the new d then form one transaction, and a single Undo removes both.
    store.Continue("Drag");
    EXPECT_EQ(store.undoList.Count(), 2);
    source->SetInt("d", 1);
    store.Accept("Drag");
    EXPECT_EQ(store.undoList.Count(), 3);
    EXPECT_EQ(store.changeCount, 3);
    store.Undo(0);
    EXPECT_EQ(ValueNames(source), "ab");

    // Cancelling a continued change keeps the transaction it reopened.
    store.Redo();
    store.Continue("Drag");
    source->SetInt("e", 1);
    store.Unlock();
    EXPECT_EQ(ValueNames(source), "abcd");
    EXPECT_EQ(store.undoList.Count(), 3);
    EXPECT_EQ(store.changeCount, 5);
    StrBuf name;
    ASSERT_TRUE(store.UndoName(name, 0));
    EXPECT_STREQ(name.CStr(), "Drag");
}

// The scene's undo manager and the preset holder put a reopened transaction in the same place.
TEST_F(HolderFixture, ContinueKeepsTheReopenedOlderThanLooseUnits) {
    undoorder::CheckContinueKeepsTheReopenedOlderThanLooseUnits([&](IUndo* unit) { store.Record(unit); },
                                                                [&](const char* name) {
                                                                    // Continue already leaves the lock held; locking
                                                                    // again would leave an entry behind after Accept.
                                                                    if (!store.HeldByThisThread()) store.Lock();
                                                                    store.Accept(name);
                                                                },
                                                                [&](const char* name) { store.Continue(name); },
                                                                [&] { store.Undo(0); });
}

TEST_F(HolderFixture, UnlockAndMarks) {
    store.Lock();
    source->SetInt("a", 1);
    // CancelToMark takes back b and c, made after this point, and leaves the change open, so d can
    // still be added. Unlock without Accept then takes back a and d as well and clears the mark.
    store.SetMark();
    source->SetInt("b", 1);
    source->SetInt("c", 1);
    store.CancelToMark();
    EXPECT_EQ(ValueNames(source), "a");
    source->SetInt("d", 1);
    store.Unlock();
    EXPECT_EQ(Count(), 0);
    EXPECT_EQ(store.pendingList.Count(), 0);
    EXPECT_EQ(store.mark, -1);
    store.Lock();
    source->SetInt("e", 1);
    store.CancelToMark();  // no mark: nothing to cancel to
    store.Accept("E");
    EXPECT_EQ(ValueNames(source), "e");
}

TEST_F(HolderFixture, DialogCancelAfterUndosAndNewChange) {
    Change("First", "a");
    Change("Second", "b");
    Change("Third", "c");
    // Two undos leave First applied. The new change would normally end the chance to redo Second
    // and Third, but inside a dialog block they go to the stash. DlgCancel undoes New and redoes
    // those two, which gives the signals Undo, Redo, Redo.
    store.DlgStart();
    store.Undo(0);
    store.Undo(0);
    Change("New", "x");
    EXPECT_EQ(ValueNames(source), "ax");
    EXPECT_EQ(store.stashList.Count(), 2);
    std::vector<std::string> signals;
    // Connected only now, so that the list holds nothing but the signals of DlgCancel.
    store.Connect(PresetChangeSignalKey(), [&](const PresetChange& c) { signals.push_back(PresetChangeText(c.kind)); });
    store.DlgCancel();
    EXPECT_EQ(ValueNames(source), "abc");
    EXPECT_EQ(store.undoList.Count(), 3);
    EXPECT_EQ(store.dlgStart, -1);
    EXPECT_EQ(signals, (std::vector<std::string>{"Undo", "Redo", "Redo"}));
    StrBuf name;
    const char* expected[] = {"Third", "Second", "First"};
    for (int depth = 0; depth < 3; ++depth) {
        ASSERT_TRUE(store.UndoName(name, depth));
        EXPECT_STREQ(name.CStr(), expected[depth]);
    }
    EXPECT_FALSE(store.RedoName(name, 0));

    // Undos inside a block without a new change are redone; a kept block drops its stash.
    store.DlgStart();
    store.Undo(0);
    store.DlgCancel();
    EXPECT_EQ(ValueNames(source), "abc");
    store.DlgStart();
    store.Undo(0);
    Change("Kept", "k");
    // Accepting keeps the state as it is: Third was undone inside the block and can no longer come
    // back, so the values are a, b and k.
    store.DlgAccept("Dialog");
    EXPECT_EQ(store.stashList.Count(), 0);
    EXPECT_EQ(ValueNames(source), "abk");
    store.DlgCancel();  // no block open
    EXPECT_EQ(ValueNames(source), "abk");
}

// The limits are installed through a free function and not in a store, so TearDown has to take the
// pointer back before prefs is destroyed.
struct CullPrefs : ::testing::Test {
    DefaultUndoPrefs prefs;
    void SetUp() override { SetUndoPrefs(&prefs); }
    void TearDown() override { SetUndoPrefs(nullptr); }
};

// Changes nothing and only reports a chosen size, so that the memory limit can be tested without
// allocating megabytes.
class SizedUnit final : public IUndo {
public:
    explicit SizedUnit(int64_t bytes) : bytes_(bytes) {}
    void Undo() override {}
    void Redo() override {}
    void GetName(StrBuf& out) const override { out.AssignC("Sized"); }
    int64_t MemSize() const override { return bytes_; }

private:
    int64_t bytes_;
};

TEST_F(CullPrefs, CountAndMemory) {
    constexpr int64_t MB = int64_t(1) << 20;
    prefs.undoLimit = 3;
    WFPresetStore store;
    auto commit = [&](const char* name, int64_t bytes) {
        store.Lock();
        store.Record(new SizedUnit(bytes));
        store.Accept(name);
    };
    for (const char* n : {"1", "2", "3", "4"}) commit(n, 100);
    ASSERT_EQ(store.undoList.Count(), 3);
    StrBuf name;
    store.UndoName(name, 2);
    EXPECT_STREQ(name.CStr(), "2");

    // Memory: 4 MB allowed, 1 MB overage, at least 1 kept.
    prefs.undoLimit = 100;
    prefs.undoMemory = 4;
    prefs.undoOverage = 1;
    prefs.undoMinimum = 1;
    store.Reset();
    for (const char* n : {"a", "b", "c", "d", "e"}) commit(n, MB);
    // Sum from the newest passes 4 MB at "a"; nothing older reaches the overage.
    EXPECT_EQ(store.undoList.Count(), 5);
    commit("f", 2 * MB);
    // From "f": 2, 3, 4, 5 MB at "c"; older than that "b" alone reaches 1 MB: "a" and "b" go.
    EXPECT_EQ(store.undoList.Count(), 4);
    store.UndoName(name, 3);
    EXPECT_STREQ(name.CStr(), "c");
    // A 1 MB transaction shows its bare name, while 2 MB adds the size with one decimal and 20 MB
    // without.
    store.UndoName(name, 0);
    EXPECT_STREQ(name.CStr(), "f (2.0mb)");
    // This one alone passes the 4 MB, and the older ones sum to 5 MB, more than the overage, so
    // all of them go.
    commit("g", 20 * MB);
    store.UndoName(name, 0);
    EXPECT_STREQ(name.CStr(), "g (20mb)");
    EXPECT_EQ(store.undoList.Count(), 1);  // the minimum stops the cull

    // Suppressed recording keeps the change and records nothing.
    store.SuppressUndo();
    store.Lock();
    store.Record(new SizedUnit(1));
    store.Accept("Hidden");
    store.ResumeUndo();
    EXPECT_EQ(store.undoList.Count(), 1);
    EXPECT_TRUE(store.DropOldest());
    EXPECT_FALSE(store.DropOldest());
}

// Neither culling, nor Continue, nor DropOldest may reach past the start of an open dialog
// block: cancelling it gives back exactly the state at its start.
TEST_F(CullPrefs, DialogBlockKeepsItsStart) {
    prefs.undoLimit = 3;
    WFPresetStore store;
    store.SuppressUndo();
    WFPreset* source = Node("S", "Source");
    store.Root()->AddChild(source);
    store.ResumeUndo();
    auto change = [&](const char* name, const char* value) {
        store.Lock();
        source->SetInt(value, 1);
        store.Accept(name);
    };
    change("One", "a");
    change("Two", "b");
    change("Drag", "c");
    store.DlgStart();
    store.Continue("Drag");  // the newest is older than the block: a fresh change
    source->SetInt("d", 1);
    store.Accept("Drag");
    change("Four", "e");
    change("Five", "f");
    EXPECT_EQ(store.undoList.Count(), 6);  // over the limit, kept while the block is open
    // Undoes the three changes of the block. Had the limit of 3 been applied meanwhile, the
    // transactions from before the block would be gone.
    store.DlgCancel();
    EXPECT_EQ(ValueNames(source), "abc");
    EXPECT_EQ(store.undoList.Count(), 3);

    store.DlgStart();
    change("Six", "g");
    EXPECT_TRUE(store.DropOldest());
    // Three transactions preceded the block. Dropping the oldest shifts the start to 2, so that
    // cancelling still undoes just Six.
    EXPECT_EQ(store.dlgStart, 2);
    store.DlgCancel();
    EXPECT_EQ(ValueNames(source), "abc");
    StrBuf name;
    ASSERT_TRUE(store.UndoName(name, 1));
    EXPECT_STREQ(name.CStr(), "Two");

    // Outside a block the limit holds again at the next accept.
    change("Seven", "h");
    // The list would be Two, Drag, Seven, Eight; the limit of 3 drops Two, which makes Drag the
    // oldest.
    change("Eight", "i");
    EXPECT_EQ(store.undoList.Count(), 3);
    ASSERT_TRUE(store.UndoName(name, 2));
    EXPECT_STREQ(name.CStr(), "Drag");
}

}  // namespace
