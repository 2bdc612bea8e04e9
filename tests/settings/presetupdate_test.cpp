/*
 * Runs update instructions against small preset trees built by hand and checks the edited tree,
 * the count that Run returns and the lines written to the log. An instruction is a node whose name
 * is the operation and whose values are its parameters; its children supply the presets or
 * arguments to put in. The list is worked through in order, so a later instruction sees the tree
 * as the earlier ones left it. Cases get a fresh set of trees, and the fixture reads the log back
 * as separate lines. An instruction that cannot be carried out is logged and passed over, and the
 * ones after it still run.
 */
#include "settings/presetupdate.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "base/fileutil.h"
#include "settings/log.h"
#include "settings/presetstore.h"
#include "tests/support/userfolder.h"

namespace {

// A key of an instruction: a number or a text.
struct Key {
    // Only pointers are kept, so the characters have to live until AddKeys has turned the key into
    // a value.
    const char* name;
    bool isText;
    double number;
    const char* text;
    // The constructor chosen decides the kind. An index of zero is therefore written 0.0 in the
    // tables: a plain 0 converts equally well to a double and to a null pointer, and the call
    // would not compile.
    Key(const char* n, double d) : name(n), isText(false), number(d), text(nullptr) {}
    Key(const char* n, const char* s) : name(n), isText(true), number(0), text(s) {}
};
using Keys = std::vector<Key>;

// With a parent, the node is appended at the end and belongs to that tree. Without one the caller
// owns it, which is why the roots below are held in a unique_ptr.
WFPreset* Node(WFPreset* parent, const char* name, const char* type = "T") {
    auto* node = new WFPreset();
    node->SetName(name);
    node->SetType(type);
    if (parent) parent->AddChild(node, -1);
    return node;
}

// Children given as "A B:U C": names with an optional ":type" (default T).
void AddChildren(WFPreset* parent, const char* names) {
    std::istringstream in(names);
    for (std::string word; in >> word;) {
        // Without a colon, find gives npos and substr(0, npos) is the whole word, with type T. An
        // empty list yields no words and adds no children.
        size_t colon = word.find(':');
        std::string name = word.substr(0, colon);
        std::string type = colon == std::string::npos ? "T" : word.substr(colon + 1);
        Node(parent, name.c_str(), type.c_str());
    }
}

// Values are added, not set by name, so repeated names stay separate and in order. Argument lists
// such as p, r, p, r depend on that.
void AddKeys(WFPreset* node, const Keys& keys) {
    for (const Key& key : keys)
        node->AddValue(key.isText ? WFPValue::FromText(key.name, key.text, WFPT_STR)
                                  : WFPValue::MakeDouble(key.name, key.number));
}

// An instruction applying to documents up to version 1.7, the keys after versionsBefore.
WFPreset* Step(WFPreset* list, const char* op, const Keys& keys) {
    WFPreset* step = Node(list, op, "UpdateInstruction");
    // Run uses document version 1.5 unless told otherwise, so a step made here passes the version
    // check.
    step->SetDouble("versionsBefore", 1.7);
    AddKeys(step, keys);
    return step;
}

std::string ChildNames(const WFPreset* node) {
    std::string out;
    for (int i = 0; i < node->ChildCount(); ++i) {
        if (i) out += ' ';
        out += node->Child(i)->Name();
    }
    return out;
}

// Writes name=text pairs with a blank between them, such as "n=1 s=size_old", so that one
// comparison covers names, contents and order. The type does not show: the number 1 and the text
// "1" look the same.
std::string ValueTexts(const WFPreset* node) {
    std::string out;
    for (int i = 0; i < node->ValueCount(); ++i) {
        StrBuf text;
        WFPValue::ToText(node->Value(i), text);
        if (i) out += ' ';
        out += node->Value(i)->Name();
        out += '=';
        out += text.CStr();
    }
    return out;
}

// A run's trees: the instruction list and a user source holding a preset P (and Q, a second
// destination) below a detached root.
struct Trees {
    // The two unique_ptrs own everything. The members below are plain pointers into the root's
    // tree, and their order matters: each one's initialiser uses a member declared before it. A
    // pointer must not be used after an instruction has deleted its node.
    std::unique_ptr<WFPreset> list{Node(nullptr, "Update Instructions", "Update Instructions")};
    std::unique_ptr<WFPreset> root{Node(nullptr, "root", "root")};
    WFPreset* source = Node(root.get(), "User", "");
    WFPreset* p = Node(source, "P");
    WFPreset* q = Node(source, "Q");

    // Answers how often instructions were applied, which can be more than once per instruction.
    // The index says which kind of source is being updated; 2 goes with "User" in the sources key.
    int Run(double version = 1.5, int index = 2) {
        PresetUpdater updater;
        return updater.Run(list.get(), source, index, version);
    }
};

class PresetUpdateTest : public UserFolderTest {
protected:
    // The log's lines so far, without their time stamps; the log starts afresh.
    std::vector<std::string> TakeLog() {
        // The path is fetched while the log is still running. The log is stopped before its file
        // is read and removed, so the one started afterwards begins without old lines.
        std::string path = GetLoggia().Path();
        StopLog();
        // If the file cannot be read, the result is an empty list and not a failure here.
        std::string text = ReadWholeFile(path.c_str()).value_or("");
        std::remove(path.c_str());
        StartLog();
        std::vector<std::string> lines;
        std::istringstream in(text);
        // A line longer than 20 characters with a dash at index 4, as after a four-digit year,
        // loses its first 20 characters. Others, such as the empty line expected in LogLines, are
        // kept as they are.
        for (std::string line; std::getline(in, line);)
            lines.push_back(line.size() > 20 && line[4] == '-' ? line.substr(20) : line);
        return lines;
    }
};

TEST_F(PresetUpdateTest, InstructionsApplyByVersionSourceAndPlatform) {
    struct Case {
        double version;
        // The versionsBefore key: an instruction runs for documents up to and including this
        // version. The key itself has an upper limit as well: 1.8124 still runs, while 1.8125 and
        // 2.0 do not, even for a 1.5 document.
        double before;
        const char* sources;  // null: no key
        // The expectations are those of a Windows build: "Mac" alone blocks the instruction, and a
        // list that also names Windows lets it through.
        const char* platforms;
        // The rows pair 2 with User, 3 with Scene and 7 with Other. A list that does not name the
        // kind being updated blocks the instruction.
        int index;
        bool runs;
    } cases[] = {
        {1.5, 1.5, "User", nullptr, 2, true},   // equal version applies
        {1.5, 1.5, "User", nullptr, 1, false},  // facility library
        {1.6, 1.5, "User", nullptr, 2, false},  // newer document
        {1.5, 1.8125, nullptr, nullptr, 2, false},      {1.5, 2.0, nullptr, nullptr, 2, false},
        {1.8, 1.8124, nullptr, nullptr, 2, true},       {1.5, 1.7, "", "", 1, true},  // empty texts restrict nothing
        {1.5, 1.7, nullptr, "Mac", 2, false},           {1.5, 1.7, nullptr, "Mac Windows", 2, true},
        {1.5, 1.7, "Facility User", nullptr, 3, false}, {1.5, 1.7, "Scene", nullptr, 3, true},
        {1.5, 1.7, "Other", nullptr, 7, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.version << " " << c.before << " " << (c.sources ? c.sources : "-") << " "
                                        << (c.platforms ? c.platforms : "-") << " " << c.index);
        Trees t;
        // Built with Node and not Step, because Step would already set versionsBefore to 1.7.
        WFPreset* step = Node(t.list.get(), "RenamePreset", "UpdateInstruction");
        step->SetDouble("versionsBefore", c.before);
        // A null leaves the key out, while an empty text adds it empty. Both must restrict
        // nothing, so the two are kept apart here.
        if (c.sources) step->SetString("sources", c.sources);
        if (c.platforms) step->SetString("platforms", c.platforms);
        AddKeys(step, {{"global_literal", "P"}, {"argument_literal", "Renamed"}});
        EXPECT_EQ(t.Run(c.version, c.index), c.runs ? 1 : 0);
        EXPECT_STREQ(t.p->Name(), c.runs ? "Renamed" : "P");
    }
}

TEST_F(PresetUpdateTest, MissingListAnswersMinusOne) {
    PresetUpdater updater;
    std::unique_ptr<WFPreset> source(Node(nullptr, "User"));
    // -1 says that there was no list at all, as distinct from 0, where a list was there but
    // nothing applied.
    EXPECT_EQ(updater.Run(nullptr, source.get(), 2, 1.5), -1);
    EXPECT_EQ(updater.Run(source.get(), 2, 1.5), -1);  // no store, so no list

    std::unique_ptr<WFPreset> builtin(Node(nullptr, "Built-in"));
    Node(builtin.get(), "first", "Update Instructions");
    Node(builtin.get(), "other", "T");
    WFPreset* last = Node(builtin.get(), "second", "Update Instructions");
    Node(builtin.get(), "tail", "T");
    // The list is found by its type and not by its name, and the last one wins: "second" is taken
    // over "first", and "tail" is ignored because its type differs.
    EXPECT_EQ(UpdateInstructionList(builtin.get()), last);
}

TEST_F(PresetUpdateTest, RunTakesTheListOfTheBuiltInSource) {
    // Run is called below without a list, so it has to find one through this store, in the
    // Built-in source. The list is placed there while the edits go to Facility.
    WFPresetStore* store = CreateEmptyPresetStore();
    store->SuppressUndo();
    WFPreset* builtin = Node(store->Root(), "Built-in", "");
    WFPreset* facility = Node(store->Root(), "Facility", "");
    Node(facility, "P");
    WFPreset* list = Node(builtin, "Update Instructions", "Update Instructions");
    Step(list, "RenamePreset", {{"global_literal", "P"}, {"argument_literal", "Z"}});
    PresetUpdater updater;
    EXPECT_EQ(updater.Run(facility, 1, 1.5), 1);
    EXPECT_STREQ(updater.originName.CStr(), "Facility");
    EXPECT_EQ(ChildNames(facility), "Z");
    store->ResumeUndo();
    // Run reaches the store without being given it, so it must be gone when the test ends:
    // MissingListAnswersMinusOne expects that there is none.
    DestroyPresetStore();
}

TEST_F(PresetUpdateTest, PatternWalkVisitsChildrenFirstAndSkipsUpdateInstructions) {
    Trees t;
    // Removes P and Q, so t.p and t.q must not be used from here on.
    t.source->RemoveAllChildren();
    // Each node carries its own name as a value. Copying that value on every visit leaves a record
    // of the order in which the nodes were visited.
    auto tagged = [](WFPreset* parent, const char* name) {
        WFPreset* node = Node(parent, name);
        node->SetString("tag", name);
        return node;
    };
    WFPreset* a = tagged(t.source, "a");
    tagged(a, "a1");
    tagged(tagged(a, "a2"), "a21");
    tagged(t.source, "b");
    WFPreset* hidden = tagged(t.source, "Update Instructions");
    tagged(hidden, "x");
    WFPreset* log = Node(hidden, "Log");
    // Log can be named as a destination although it lies below Update Instructions, the branch the
    // pattern walk leaves out. The five applications are a1, a21, a2, a and b: children come
    // before their parent, and hidden, x and Log itself do not appear.
    Step(t.list.get(), "CopyValue",
         {{"global_pattern", ".*"}, {"value_literal", "tag"}, {"global_destination", "Update Instructions/Log"}});
    EXPECT_EQ(t.Run(), 5);
    EXPECT_EQ(ValueTexts(log), "tag=a1 tag=a21 tag=a2 tag=a tag=b");
}

TEST_F(PresetUpdateTest, PatternGroupsFeedArgumentsAndEscapedPaths) {
    Trees t;
    AddChildren(t.p, "one two");
    Node(t.p->Child(1), "deep");
    // Its path below the source has a backslash before the inner slash. The four backslashes in
    // the literal further down leave two in the pattern, which match that single one.
    Node(t.q, "a/b");
    // Paths start below the source, so P/one matches with $1 as "one" and $0 as "P/one" and
    // becomes "one_P/one". The node deep is left alone: its path has one more slash, which the
    // group cannot cross, and a pattern must fit the whole path.
    Step(t.list.get(), "RenamePreset", {{"global_pattern", "P/([^/]*)"}, {"argument_pattern", "$1_$0"}});
    // The slash inside a name is escaped in the path, so this names Q's one child only.
    Step(t.list.get(), "SetDescription", {{"global_pattern", "Q/a\\\\/b"}, {"argument_literal", "found"}});
    // Two renames from the first instruction and one description from the second.
    EXPECT_EQ(t.Run(), 3);
    EXPECT_EQ(ChildNames(t.p), "one_P/one two_P/two");
    EXPECT_EQ(ChildNames(t.p->Child(1)), "deep");
    EXPECT_STREQ(t.q->Child(0)->Description(), "found");
}

TEST_F(PresetUpdateTest, DeletingEverythingEmptiesTheSourceButKeepsIt) {
    Trees t;
    AddChildren(t.p, "A B");
    // A value on the source itself, which has to survive the deletion of everything below it.
    t.source->SetString("filename", "/some/user_presets.json");
    Step(t.list.get(), "DeletePresets", {{"global_pattern", ".*"}});
    // An empty global_literal names the source itself, so Fresh becomes its direct child.
    Step(t.list.get(), "AppendPresets", {{"global_literal", ""}});
    Node(t.list->Child(1), "Fresh");
    t.Run();
    ASSERT_EQ(t.root->ChildCount(), 1);
    EXPECT_EQ(t.root->Child(0), t.source);
    // The second instruction still ran on the emptied source.
    EXPECT_EQ(ChildNames(t.source), "Fresh");
    EXPECT_EQ(ValueTexts(t.source), "filename=/some/user_presets.json");
}

TEST_F(PresetUpdateTest, ExpandMatch) {
    struct Case {
        const char* templ;
        const char* pattern;  // null: no match at all
        const char* text;
        const char* expected;
    } cases[] = {
        {"$1-$0", "(a)b", "ab", "a-ab"}, {"$2$1", "(a)(b)", "ab", "ba"},
        {"$10", "(a)", "a", "a0"},       // the token for 1 starts the one for 10
        {"x$2y$3", "(a)", "a", "xy$3"},  // one past the last group is empty, beyond stays
        {"<$1>", "(.*)", "$1", "<$1>"},  // inserted text is not expanded again
        {"$0.$1", nullptr, "", "."},
    };
    for (const Case& c : cases) {
        // Stays as constructed when the case has no pattern. $0 and $1 are then both empty, which
        // leaves only the dot of "$0.$1".
        PresetMatch match;
        if (c.pattern) {
            ASSERT_TRUE(MatchAnchored(*CompileAnchored(c.pattern), c.text, &match));
        }
        StrBuf out;
        ExpandMatch(match, c.templ, out);
        EXPECT_STREQ(out.CStr(), c.expected) << c.templ;
    }
}

TEST_F(PresetUpdateTest, Operations) {
    // In each row the targets are settled before the tree is edited: inserting X of type U after
    // every U turns A B C D into A B X C D X, with two applications, and the new X nodes are not
    // matched again. Replacing overwrites as many entries as there are new ones: X Y at index 1
    // replaces B and C, and at index 3 only X finds room.
    struct Case {
        const char* op;
        // Added after the global_literal P that every row gets. The argument_count says how many
        // entries to take from each match on: 9 or 5 stops at the last entry, and 0 changes
        // nothing but still counts as applied.
        Keys keys;
        const char* insChildren;  // the instruction's children
        // For ModifyValues these are pairs of old and new value: 1 then 2 turns n into 2 and skips
        // m, which is 1.5. A pair may change the type, as when "size_old" becomes the number 9.
        // For ModifyStrValues they are pairs of pattern and replacement, applied to texts only.
        Keys args;                // the values of its first child
        const char* children;     // P's children before
        const char* expChildren;  // P's children after
        // Null means not compared, so a row about children does not have to repeat the starting
        // values.
        const char* expValues;    // P's values after (they start as n=1 s=size_old m=1.5)
        // Null means not compared, while an empty text demands that Q is still empty, as after a
        // copy to a destination that does not exist.
        const char* expQ;         // Q's children after, then its values
        // Counts matches and not entries: deleting two children from one index is 1, deleting by
        // type with three matches is 3. The Modify operations count only values that were changed,
        // so a pattern that fits nothing gives 0.
        int applied;
    } cases[] = {
        {"InsertPresetsBefore", {{"child_literal", "B"}}, "X Y", {}, "A B C", "A X Y B C", nullptr, nullptr, 1},
        {"InsertPresetsAfter", {{"child_literal", "B"}}, "X Y", {}, "A B C", "A B X Y C", nullptr, nullptr, 1},
        {"InsertPresetsAfter", {{"child_type", "U"}}, "X:U", {}, "A B:U C D:U", "A B X C D X", nullptr, nullptr, 2},
        {"InsertPresetsBefore",
         {{"child_type", "U"}},
         "X:U Y:U",
         {},
         "A B:U C D:U",
         "A X Y B C X Y D",
         nullptr,
         nullptr,
         2},
        {"InsertPresetsBefore", {}, "X", {}, "A B", "A B", nullptr, nullptr, 1},
        {"ReplacePresets", {{"child_index", 1}}, "X Y", {}, "A B C D", "A X Y D", nullptr, nullptr, 1},
        {"ReplacePresets", {{"child_index", 3}}, "X Y", {}, "A B C D", "A B C X", nullptr, nullptr, 1},
        {"AppendPresets", {{"child_type", "U"}}, "X:U", {}, "A B:U C:U", "A B C X X", nullptr, nullptr, 2},
        {"AppendPresets", {}, "X", {}, "A B", "A B X", nullptr, nullptr, 1},
        {"DeletePresets", {{"child_index", 1}, {"argument_count", 2}}, "", {}, "A B C D", "A D", nullptr, nullptr, 1},
        {"DeletePresets", {{"child_type", "U"}}, "", {}, "A:U B C:U D:U", "B", nullptr, nullptr, 3},
        {"DeletePresets",
         {{"child_pattern", "[AC]"}, {"argument_count", 0.0}},
         "",
         {},
         "A B C",
         "A B C",
         nullptr,
         nullptr,
         2},
        {"DeletePresets", {{"child_pattern", "A"}, {"argument_count", 9}}, "", {}, "B A C", "B", nullptr, nullptr, 1},
        {"MovePreset",
         {{"child_literal", "B"}, {"global_destination", "P"}},
         "",
         {},
         "A B C",
         "A C B",
         nullptr,
         nullptr,
         1},
        {"MovePreset", {{"child_type", "U"}, {"global_destination", "Q"}}, "", {}, "A:U B C:U", "B", nullptr, "A C", 2},
        {"CopyPreset",
         {{"child_index", 0.0}, {"argument_count", 5}, {"global_destination", "Q"}},
         "",
         {},
         "A B",
         "A B",
         nullptr,
         "A B",
         1},
        {"CopyPreset", {{"child_index", 0.0}, {"global_destination", "Nowhere"}}, "", {}, "A B", "A B", nullptr, "", 0},
        {"RenameValue",
         {{"value_literal", "s"}, {"argument_literal", "t"}},
         "",
         {},
         "",
         "",
         "n=1 t=size_old m=1.5",
         nullptr,
         1},
        {"RenameValue",
         {{"value_pattern", "(.)"}, {"argument_pattern", "$1$1"}},
         "",
         {},
         "",
         "",
         "nn=1 ss=size_old mm=1.5",
         nullptr,
         3},
        {"InsertValuesBefore",
         {{"value_literal", "s"}},
         "Args",
         {{"x", 7.0}, {"y", "why"}},
         "",
         "",
         "n=1 x=7 y=why s=size_old m=1.5",
         nullptr,
         1},
        {"InsertValuesAfter",
         {{"value_pattern", "[nm]"}},
         "Args",
         {{"x", 7.0}},
         "",
         "",
         "n=1 x=7 s=size_old m=1.5 x=7",
         nullptr,
         2},
        {"ReplaceValues", {{"value_index", 1}}, "Args", {{"x", 7.0}, {"y", 8.0}}, "", "", "n=1 x=7 y=8", nullptr, 1},
        {"ReplaceValues",
         {{"value_index", 2}},
         "Args",
         {{"x", 7.0}, {"y", 8.0}},
         "",
         "",
         "n=1 s=size_old x=7",
         nullptr,
         1},
        {"AppendValues", {}, "Args", {{"x", 7.0}}, "", "", "n=1 s=size_old m=1.5 x=7", nullptr, 1},
        {"DeleteValue", {{"value_index", 0.0}, {"argument_count", 2}}, "", {}, "", "", "m=1.5", nullptr, 1},
        {"DeleteValue", {{"value_pattern", "[nm]"}}, "", {}, "", "", "s=size_old", nullptr, 2},
        {"ModifyValues",
         {{"value_pattern", ".*"}},
         "Args",
         {{"old", 1.0}, {"new", 2.0}},
         "",
         "",
         "n=2 s=size_old m=1.5",
         nullptr,
         1},
        {"ModifyValues",
         {{"value_literal", "s"}},
         "Args",
         {{"a", 5.0}, {"b", 6.0}, {"old", "size_old"}, {"new", 9.0}},
         "",
         "",
         "n=1 s=9 m=1.5",
         nullptr,
         1},
        {"ModifyStrValues",
         {{"value_pattern", ".*"}},
         "Args",
         {{"p", "(.*)_old"}, {"r", "$1_new"}},
         "",
         "",
         "n=1 s=size_new m=1.5",
         nullptr,
         1},
        {"ModifyStrValues",
         {{"value_literal", "s"}},
         "Args",
         {{"p", "nope"}, {"r", "x"}},
         "",
         "",
         "n=1 s=size_old m=1.5",
         nullptr,
         0},
        {"MoveValue",
         {{"value_literal", "n"}, {"global_destination", "P"}},
         "",
         {},
         "",
         "",
         "s=size_old m=1.5 n=1",
         nullptr,
         1},
        {"MoveValue",
         {{"value_index", 1}, {"argument_count", 3}, {"global_destination", "Q"}},
         "",
         {},
         "",
         "",
         "n=1",
         " s=size_old m=1.5",
         1},
        {"CopyValue",
         {{"value_pattern", "[nm]"}, {"global_destination", "Q"}},
         "",
         {},
         "",
         "",
         "n=1 s=size_old m=1.5",
         " n=1 m=1.5",
         2},
        {"RenamePreset", {{"argument_literal", "Z"}}, "", {}, "A", "A", nullptr, nullptr, 1},
        {"RenamePreset", {}, "", {}, "A", "A", nullptr, nullptr, 1},  // no argument still counts
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.op << " on " << c.children << " -> " << c.expChildren);
        Trees t;
        AddChildren(t.p, c.children);
        t.p->SetDouble("n", 1.0);
        t.p->SetString("s", "size_old");
        t.p->SetDouble("m", 1.5);
        WFPreset* step = Step(t.list.get(), c.op, {{"global_literal", "P"}});
        AddKeys(step, c.keys);
        AddChildren(step, c.insChildren);
        // Arguments go into the first child, so a row that has any must name at least one child.
        if (!c.args.empty()) AddKeys(step->Child(0), c.args);
        EXPECT_EQ(t.Run(), c.applied);
        EXPECT_EQ(ChildNames(t.p), c.expChildren);
        if (c.expValues) {
            EXPECT_EQ(ValueTexts(t.p), c.expValues);
        }
        if (c.expQ) {
            // The blank is added only when Q has values. A row where Q holds values but no
            // children therefore expects a text that starts with a blank.
            EXPECT_EQ(ChildNames(t.q) + (t.q->ValueCount() ? " " + ValueTexts(t.q) : ""), c.expQ);
        }
    }
}

TEST_F(PresetUpdateTest, PresetEditsActOnTheTargetItself) {
    Trees t;
    AddChildren(t.p, "A");
    Step(t.list.get(), "RenamePreset", {{"global_literal", "P"}, {"argument_literal", "Z"}});
    // Has to look for Z, because the instruction before it has already renamed P.
    Step(t.list.get(), "ChangePresetType", {{"global_literal", "Z"}, {"argument_literal", "Kind"}});
    Step(t.list.get(), "SetDescription", {{"global_literal", "Z"}, {"argument_literal", "text"}});
    // With no child key the operation acts on the target itself, so Q is removed from its parent.
    // t.q is not read after the run.
    Step(t.list.get(), "DeletePresets", {{"global_literal", "Q"}});
    EXPECT_EQ(t.Run(), 4);
    EXPECT_EQ(ChildNames(t.source), "Z");
    EXPECT_STREQ(t.p->Type(), "Kind");
    EXPECT_STREQ(t.p->Description(), "text");
}

TEST_F(PresetUpdateTest, ValueEditsKeepTypeContentAndPlace) {
    Trees t;
    t.p->SetRect("r", 1, 2, 3, 4, "tip");
    t.p->SetJSON("j", "{\"a\": \"x_old\"}");
    t.p->SetDouble("d", 1.0);
    Step(t.list.get(), "RenameValue", {{"global_literal", "P"}, {"value_literal", "r"}, {"argument_literal", "box"}});
    Step(t.list.get(), "ModifyStrValues", {{"global_literal", "P"}, {"value_literal", "j"}});
    // Child(1) is the ModifyStrValues step. The pattern must cover the whole JSON text, so it ends
    // with the closing quote and the escaped brace; the group takes everything before "_old", and
    // the replacement writes the quote and brace back.
    AddKeys(Node(t.list->Child(1), "Args"), {{"p", "(.*)_old\"\\}"}, {"r", "$1_new\"}"}});
    Step(t.list.get(), "SetTooltip", {{"global_literal", "P"}, {"value_index", 2}, {"argument_literal", "help"}});
    t.Run();
    ASSERT_EQ(t.p->ValueCount(), 3);
    const WFPValue* box = t.p->Value(0);
    EXPECT_STREQ(box->Name(), "box");
    // Renaming changes the name alone: the rectangle keeps its type, its tooltip and its first
    // place.
    EXPECT_EQ(box->Type(), WFPT_RECT);
    EXPECT_STREQ(box->Tooltip(), "tip");
    EXPECT_EQ(ValueTexts(t.p), "box=[1, 2, 3, 4] j={\"a\": \"x_new\"} d=1");
    EXPECT_EQ(t.p->Value(1)->Type(), WFPT_STR);  // rewritten texts become str
    EXPECT_EQ(t.p->Value(1)->Tooltip(), nullptr);
    EXPECT_STREQ(t.p->Value(2)->Tooltip(), "help");
}

TEST_F(PresetUpdateTest, ValueEquality) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double r1[4] = {1, 2, 3, 4};
    const double r2[4] = {1, 2, 3, 5};
    // Names play no part: a and b hold equal values in several rows. Types do, so the number 1
    // differs from the text "1". 2^60 and 2^60 + 1 would be the same as doubles and must still
    // differ. NaN equals nothing, not even itself, and two missing values are not equal either.
    struct Case {
        WFPValue* a;
        WFPValue* b;
        bool equal;
    } cases[] = {
        {WFPValue::MakeNull("a"), WFPValue::MakeNull("b"), true},
        {WFPValue::MakeDouble("a", 1.0), WFPValue::MakeDouble("b", 1.0), true},
        {WFPValue::MakeDouble("a", 1.0), WFPValue::MakeDouble("b", 1.5), false},
        {WFPValue::MakeDouble("a", nan), WFPValue::MakeDouble("a", nan), false},
        {WFPValue::MakeDouble("a", 1.0), WFPValue::FromText("a", "1", WFPT_STR), false},
        {WFPValue::FromText("a", "x", WFPT_STR), WFPValue::FromText("b", "x", WFPT_STR), true},
        {WFPValue::FromText("a", "x", WFPT_JSON), WFPValue::FromText("b", "X", WFPT_JSON), false},
        {WFPValue::MakeInt64("a", 1LL << 60), WFPValue::MakeInt64("b", (1LL << 60) + 1), false},
        {WFPValue::MakeInt64("a", 7, WFPT_HWND), WFPValue::MakeInt64("b", 7, WFPT_HWND), true},
        {WFPValue::FromArray("a", WFPT_RECT, r1), WFPValue::FromArray("b", WFPT_RECT, r1), true},
        {WFPValue::FromArray("a", WFPT_RECT, r1), WFPValue::FromArray("b", WFPT_RECT, r2), false},
        {WFPValue::FromColour("a", 0x102030, WFPT_RGB), WFPValue::FromColour("b", 0x102030, WFPT_RGB), true},
        {new WFPValue("a", WFPT_MISSING), new WFPValue("b", WFPT_MISSING), false},
    };
    for (const Case& c : cases) {
        StrBuf text;
        WFPValue::ToText(c.a, text);
        EXPECT_EQ(WFPValue::Equals(c.a, c.b), c.equal) << WFPValueTypeName(c.a->Type()) << " " << text.CStr();
        // Each case owns its two values, and they are still needed for the failure message above.
        delete c.a;
        delete c.b;
    }
}

TEST_F(PresetUpdateTest, Conditions) {
    struct Case {
        // Added to a rename of P, which has type Kind, a child Foo and a value size. All
        // conditions must hold: in the last row has_child is met but has_value is not, so nothing
        // happens. A key that is no condition, such as comment, is ignored.
        Keys conditions;
        bool applies;
    } cases[] = {
        {{{"has_child", "Fo+"}}, true},
        {{{"has_child", "Bar"}}, false},
        {{{"no_child", "Foo"}}, false},
        {{{"no_child", "Bar"}}, true},
        {{{"has_value", "siz.*"}}, true},
        {{{"no_value", "size"}}, false},
        {{{"is_type", "Kin."}}, true},
        {{{"is_type", "Ki"}}, false},  // whole text only
        {{{"has_child", "Foo"}, {"comment", "anything"}, {"has_value", "nope"}}, false},
    };
    for (const Case& c : cases) {
        Trees t;
        t.p->SetType("Kind");
        Node(t.p, "Foo");
        t.p->SetDouble("size", 1);
        WFPreset* step = Step(t.list.get(), "RenamePreset", {{"global_literal", "P"}, {"argument_literal", "Z"}});
        AddKeys(step, c.conditions);
        t.Run();
        EXPECT_STREQ(t.p->Name(), c.applies ? "Z" : "P") << c.conditions[0].name << " " << c.conditions[0].text;
    }
}

TEST_F(PresetUpdateTest, LogLines) {
    // Drops whatever was logged before, so that the comparison at the end sees just the lines of
    // this run.
    TakeLog();
    Trees t;
    AddChildren(t.p, "A");
    t.p->SetDouble("n", 1);
    // Built without Step, so that it lacks versionsBefore. Its message carries no step number, yet
    // it counts as step 1, and the next one is logged as step 2.
    WFPreset* noVersion = Node(t.list.get(), "RenamePreset", "UpdateInstruction");
    AddKeys(noVersion, {{"global_literal", "P"}});
    Step(t.list.get(), "RenamePreset", {{"global_literal", "Nope/A"}});
    // The message for an unknown operation is followed by an empty line, which the expected list
    // has to contain.
    Step(t.list.get(), "Frobnicate", {{"global_literal", "P"}});
    Step(t.list.get(), "RenamePreset", {{"global_literal", "P"}, {"child_index", 5}});
    Step(t.list.get(), "RenamePreset", {{"global_literal", "P"}, {"child_literal", "Zed"}});
    Step(t.list.get(), "RenamePreset", {{"global_literal", "P"}, {"value_index", 9}});
    Step(t.list.get(), "RenamePreset", {{"global_literal", "P"}, {"value_literal", "zz"}});
    Step(t.list.get(), "RenamePreset", {{"global_literal", "P"}});
    Step(t.list.get(), "CopyPreset", {{"global_literal", "P"}});
    // The child is found, so the message is about the destination that is absent. The CopyPreset
    // after it names a destination that does not exist and gets a different message.
    Step(t.list.get(), "MovePreset", {{"global_literal", "P"}, {"child_index", 0.0}});
    Step(t.list.get(), "CopyPreset",
         {{"global_literal", "P"}, {"child_index", 0.0}, {"global_destination", "No/Where"}});
    Step(t.list.get(), "CopyValue", {{"global_literal", "P"}, {"global_destination", "Q"}});
    Step(t.list.get(), "MoveValue", {{"global_literal", "P"}, {"global_destination", "Q"}});
    Step(t.list.get(), "ModifyValues", {{"global_literal", "P"}, {"value_index", 0.0}});
    // Child(13) is the step logged as 14: children are counted from 0, steps from 1. One argument
    // cannot form a pair, hence the message about an even number.
    AddKeys(Node(t.list->Child(13), "Args"), {{"x", 1.0}});
    Step(t.list.get(), "ModifyStrValues", {{"global_literal", "P"}, {"value_index", 0.0}});
    AddKeys(Node(t.list->Child(14), "Args"), {{"x", "a"}});
    Step(t.list.get(), "RenamePreset", {{"argument_literal", "Z"}});
    Step(t.list.get(), "DeletePresets", {{"global_literal", "P"}, {"child_pattern", "(A"}});
    Step(t.list.get(), "DeletePresets", {{"global_pattern", "[P"}});
    Step(t.list.get(), "DeletePresets", {{"global_literal", "P"}, {"no_value", "*"}});
    Step(t.list.get(), "SetDescription", {{"global_pattern", "P"}, {"argument_literal", "still runs"}});
    t.Run();
    std::vector<std::string> expected = {
        "[INFO] Updater: Upgrade instruction with no version",
        "[INFO] Updater step 2 (RenamePreset): Couldn't find literal preset (/User)Nope/A",
        "[INFO] Updater step 3 (Frobnicate): Couldn't find operation Frobnicate for step Frobnicate",
        "",
        "[INFO] Updater step 4 (RenamePreset): Literal index 5 out of range for child P",
        "[INFO] Updater step 5 (RenamePreset): Couldn't find child named Zed",
        "[INFO] Updater step 6 (RenamePreset): Literal index 9 out of range for value P",
        "[INFO] Updater step 7 (RenamePreset): Couldn't find value named zz",
        "[INFO] Updater step 8 (RenamePreset): No preset argument",
        "[INFO] Updater step 9 (CopyPreset): No child specification for CopyPreset",
        "[INFO] Updater step 10 (MovePreset): No destination specification",
        "[INFO] Updater step 11 (CopyPreset): No destination No/Where",
        "[INFO] Updater step 12 (CopyValue): No value specification for CopyValue",
        "[INFO] Updater step 13 (MoveValue): No value specification for MoveValue",
        "[INFO] Updater step 14 (ModifyValues): ModifyValues should have an even number of arguments",
        "[INFO] Updater step 15 (ModifyStrValues): ModifyStrValues should have an even number of arguments",
        "[INFO] Updater step 16 (RenamePreset): No target preset",
        "[INFO] Updater step 17 (DeletePresets): Bad pattern (A",
        "[INFO] Updater step 18 (DeletePresets): Bad pattern [P",
        "[INFO] Updater step 19 (DeletePresets): Bad pattern *",
    };
    // The whole list is compared, so an additional line or a changed order fails as well.
    EXPECT_EQ(TakeLog(), expected);
    // Nothing was deleted by the skipped instructions, and the last one still ran.
    EXPECT_EQ(ChildNames(t.source), "P Q");
    EXPECT_EQ(ChildNames(t.p), "A");
    EXPECT_STREQ(t.p->Description(), "still runs");
}

TEST_F(PresetUpdateTest, BadPatternInALaterPairChangesNothing) {
    TakeLog();
    Trees t;
    t.p->SetString("a", "x_old");
    t.p->SetString("b", "y");
    Step(t.list.get(), "ModifyStrValues", {{"global_literal", "P"}, {"value_pattern", ".*"}});
    // Two pairs of pattern and replacement. The first alone would turn a into "x_new", but the
    // second pattern has an unclosed group. The whole instruction is dropped before the first
    // value is touched, so a stays "x_old" and nothing is counted.
    AddKeys(Node(t.list->Child(0), "Args"), {{"p", "(.*)_old"}, {"r", "$1_new"}, {"p", "(y"}, {"r", "z"}});
    EXPECT_EQ(t.Run(), 0);
    EXPECT_EQ(ValueTexts(t.p), "a=x_old b=y");
    EXPECT_EQ(TakeLog(), std::vector<std::string>{"[INFO] Updater step 1 (ModifyStrValues): Bad pattern (y"});
}

// The matcher runs in time linear in the text, so even a long value is rewritten.
TEST_F(PresetUpdateTest, LongTextsAreMatched) {
    TakeLog();
    Trees t;
    // 100,000 characters in front of "_old", all of which the group has to capture and the
    // replacement has to put back.
    std::string longText(100000, 'a');
    t.p->SetString("long", (longText + "_old").c_str());
    t.p->SetString("short", "b_old");
    Step(t.list.get(), "ModifyStrValues", {{"global_literal", "P"}, {"value_pattern", ".*"}});
    AddKeys(Node(t.list->Child(0), "Args"), {{"p", "(.*)_old"}, {"r", "$1_new"}});
    // One for the long value and one for the short one, so neither keeps the other from being
    // rewritten.
    EXPECT_EQ(t.Run(), 2);
    EXPECT_EQ(std::string(t.p->Value(0)->Text()), longText + "_new");
    EXPECT_STREQ(t.p->Value(1)->Text(), "b_new");
    EXPECT_EQ(TakeLog(), std::vector<std::string>{});
}

// Patterns come from files: one that backtracking engines take minutes over runs at once, one
// nested 30,000 deep neither overflows the stack nor slows the match; one left open, one with
// a back-reference and one too large for the matcher's memory are bad patterns; and the
// instructions after them still run.
TEST_F(PresetUpdateTest, HostilePatternsRunInBoundedTimeAndStack) {
    TakeLog();
    Trees t;
    // Two children: 28 times the letter a, and the same followed by b. The first is the costly one
    // for a backtracking matcher, because the pattern fails only at its end, after many ways of
    // splitting the letters.
    const std::string name(28, 'a');
    Node(t.p, name.c_str());
    Node(t.p, (name + "b").c_str());
    const std::string nested = std::string(30000, '(') + "a" + std::string(30000, ')');
    Step(t.list.get(), "DeletePresets", {{"global_pattern", "(a|a)*(a|a)*b"}});
    Step(t.list.get(), "DeletePresets", {{"global_literal", "P"}, {"child_pattern", "(a|a)*(a|a)*b"}});
    // The nested groups come down to the single letter a. Neither child has that name, so nothing
    // is deleted and nothing is logged.
    Step(t.list.get(), "DeletePresets", {{"global_literal", "P"}, {"child_pattern", nested.c_str()}});
    // Would delete P itself if the condition held. No child name ends in c, so P stays for the
    // steps that follow.
    Step(t.list.get(), "DeletePresets", {{"global_literal", "P"}, {"has_child", "(a|a)*(a|a)*c"}});
    Step(t.list.get(), "SetDescription",
         {{"global_pattern", std::string(30000, '(').c_str()}, {"argument_literal", "never"}});
    Step(t.list.get(), "DeletePresets", {{"global_literal", "P"}, {"child_pattern", "(a)\\1"}});  // back-reference
    // Three nested repeats of 1000 stand for a billion letters, which is more than the matcher
    // will build, so the pattern is refused when it is compiled.
    Step(t.list.get(), "DeletePresets", {{"global_literal", "P"}, {"child_pattern", "((a{1000}){1000}){1000}"}});
    Step(t.list.get(), "SetDescription", {{"global_literal", "P"}, {"argument_literal", "still runs"}});
    t.Run();
    // Only the name ending in b matched the second instruction (the first walks paths: "P/...");
    // the deeply nested pattern compiles within its memory bound and matches "a" only.
    EXPECT_EQ(ChildNames(t.p), name);
    EXPECT_STREQ(t.p->Description(), "still runs");
    const std::vector<std::string> log = TakeLog();
    // Steps 1 to 4 write nothing; the three refused patterns, in steps 5 to 7, give one line each.
    // Asserted because the lines are then read by index.
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0], "[INFO] Updater step 5 (SetDescription): Bad pattern " + std::string(30000, '('));
    EXPECT_EQ(log[1], "[INFO] Updater step 6 (DeletePresets): Bad pattern (a)\\1");
    EXPECT_EQ(log[2], "[INFO] Updater step 7 (DeletePresets): Bad pattern ((a{1000}){1000}){1000}");
}

}  // namespace
