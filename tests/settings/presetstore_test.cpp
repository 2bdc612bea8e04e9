/*
 * Pins down how a preset store behaves as a tree of nodes grouped under numbered sources. Most
 * tests start from a fresh store, build small subtrees, and check the results by uid, path, name
 * or type. Edits go either between Lock and Accept (or CommitChange), which records one undo step
 * and sends a change signal, or between SuppressUndo and ResumeUndo for set-up. The later tests
 * cover comparing detached nodes, merging scene values by type, the table of preset types, and the
 * single process-wide store.
 */
#include "settings/presetstore.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/prefsfixture.h"

namespace {

using prefsfixture::Node;

// A store with the four standard sources, made without history.
struct PresetStoreTest : ::testing::Test {
    WFPresetStore store;
    // Stays empty until a test calls Listen. Each signal is copied in, so entries stay valid after
    // the handler returns.
    std::vector<PresetChange> changes;

    void SetUp() override { prefsfixture::AddStandardSources(store); }
    void Listen() {
        store.Connect(PresetChangeSignalKey(), [this](const PresetChange& c) { changes.push_back(c); });
    }
    // Adds set-up nodes without recording an undo step, so Undo(0) and the undo counts in a test
    // see only the edits it makes under Lock. Some tests call this inside their own SuppressUndo
    // block, so every suppress needs its matching resume.
    WFPreset* Quiet(WFPreset* parent, WFPreset* child) {
        store.SuppressUndo();
        parent->AddChild(child);
        store.ResumeUndo();
        return child;
    }
    // Counts n itself plus everything below it, so a leaf gives 1 and n must not be null. Tests
    // compare the result for the root with the registry count to prove that no attached node is
    // missing or left over.
    int CountNodes(const WFPreset* n) const {
        int total = 1;
        for (int i = 0; i < n->ChildCount(); ++i) total += CountNodes(n->Child(i));
        return total;
    }
};

TEST_F(PresetStoreTest, CopiedSubtreeGetsFreshUids) {
    WFPreset* original = Quiet(store.Source(2), Node("Room", "Room"));
    Quiet(original, Node("Pane", "Pane"));
    // Saved as plain numbers before the paste, so the checks below still hold the old values if a
    // node is renumbered.
    const int64_t uids[2] = {original->Uid(), original->Child(0)->Uid()};

    // A copy that kept the uids it was read with.
    WFPreset* copy = new WFPreset(uids[0]);
    copy->name.AssignC("Room");
    copy->AddChild(new WFPreset(uids[1]));
    // Building a detached tree leaves its uids alone, even when they clash with attached nodes.
    // This makes sure the new uids seen later come from attaching the copy, not from AddChild on a
    // loose parent.
    ASSERT_EQ(copy->Child(0)->Uid(), uids[1]);
    store.Lock();
    store.Source(3)->AddChild(copy);
    store.Accept("Paste");
    // Both levels of the copy clash, so both must be renumbered, while the nodes already in the
    // tree keep their uids and are still what the old numbers find.
    EXPECT_NE(copy->Uid(), uids[0]);
    EXPECT_NE(copy->Child(0)->Uid(), uids[1]);
    EXPECT_EQ(original->Uid(), uids[0]);
    EXPECT_EQ(store.FindByUid(uids[0]), original);
    EXPECT_EQ(store.FindByUid(uids[1]), original->Child(0));
    EXPECT_EQ(store.FindByUid(copy->Child(0)->Uid()), copy->Child(0));

    // The registry holds every attached node once, in uid order.
    EXPECT_EQ(store.registry.count, CountNodes(store.Root()));
    // Strictly less than proves two things at once: the order is ascending and no uid occurs
    // twice.
    for (int i = 1; i < store.registry.count; ++i) EXPECT_LT(store.registry[i - 1]->Uid(), store.registry[i]->Uid());
    // Undoing the paste must also take the copy and its child out of the registry. The copy's uid
    // is still read two lines down, so the undone node has to stay alive.
    store.Undo(0);
    EXPECT_EQ(store.registry.count, CountNodes(store.Root()));
    EXPECT_EQ(store.FindByUid(copy->Uid()), nullptr);

    // Changing the uid of an attached node keeps the registry sorted and unique.
    original->SetUid(original->Child(0)->Uid());
    EXPECT_NE(original->Uid(), original->Child(0)->Uid());
    EXPECT_EQ(store.FindByUid(original->Uid()), original);
}

TEST_F(PresetStoreTest, WellKnownNodesOnlyInsideAChange) {
    // With no change open and undo not suppressed, these lookups may not create anything, and the
    // user source is still empty, so they return null.
    EXPECT_EQ(store.CurrentComplete(2), nullptr);
    EXPECT_EQ(store.PreferencesNode(2), nullptr);
    EXPECT_EQ(store.MostRecentList("Recent Scenes", "SceneList"), nullptr);
    store.Lock();
    WFPreset* current = store.CurrentComplete(2);
    ASSERT_NE(current, nullptr);
    // The second call must find the node made by the first instead of adding another.
    EXPECT_EQ(store.CurrentComplete(2), current);
    // One buffer serves all the path checks, which relies on PresetPathOf replacing the old text
    // instead of appending to it.
    StrBuf path;
    PresetPathOf(store.PreferencesNode(2), path);
    EXPECT_STREQ(path.CStr(), "/User/Current/Preferences");
    PresetPathOf(store.FolderPreferences(2), path);
    EXPECT_STREQ(path.CStr(), "/User/Current/Preferences/Folder Preferences");
    PresetPathOf(store.CurrentSources(), path);
    EXPECT_STREQ(path.CStr(), "/User/Current/Current Sources");
    EXPECT_STREQ(store.CurrentSources()->Type(), "SourceLibraryList");
    EXPECT_EQ(store.MostRecentList(nullptr, "SceneList"), nullptr);
    // With 1 as the last argument an absent child is only looked for, not made, so null comes back
    // even though a change is open. The group lookup for "Lens" below behaves the same way.
    EXPECT_EQ(store.FindOrAddChild(current, "Absent", "AbsentType", 1), nullptr);
    WFPreset* recent = store.MostRecentList("Recent Scenes", "SceneList");
    PresetPathOf(recent, path);
    EXPECT_STREQ(path.CStr(), "/User/Most Recently Used/Recent Scenes");
    // The node name comes first and the group second, but the path has them the other way round:
    // "Shots" ends up inside "Recent". The last argument 0 lets both be created.
    WFPreset* mru = store.FindOrAddMRU("Shots", "Recent", 0);
    PresetPathOf(mru, path);
    EXPECT_STREQ(path.CStr(), "/User/Most Recently Used/Recent/Shots");
    EXPECT_EQ(store.FindOrAddGroupChild(1, "Lens", "Tools", 1), nullptr);
    store.Accept("Create");
    EXPECT_EQ(store.SourceName(2), std::string("User"));

    // Undo takes the created nodes away again.
    store.Undo(0);
    EXPECT_EQ(store.Source(2)->ChildCount(), 0);
    EXPECT_EQ(store.registry.count, CountNodes(store.Root()));

    // A locked user source gets no new recent list; a null display name never creates.
    store.Lock();
    store.SetSourceLocked(2, 1);
    EXPECT_EQ(store.MostRecentList("Recent Scenes", "SceneList"), nullptr);
    store.SetSourceLocked(2, 0);
    // The source is unlocked again here, so null can only come from the missing display name.
    EXPECT_EQ(store.MostRecentList(nullptr, "SceneList"), nullptr);
    EXPECT_EQ(store.Source(2)->ChildCount(), 0);
    store.Accept("Lock");

    // Scene settings are made whatever the change state.
    WFPreset* setting = store.FindOrAddSceneSetting("View", "ViewSettings");
    ASSERT_NE(setting, nullptr);
    // An existing setting is matched by its type alone. The name only matters when the node is
    // first made, so "Other name" is ignored and the path below still ends in "View".
    EXPECT_EQ(store.FindOrAddSceneSetting("Other name", "ViewSettings"), setting);
    PresetPathOf(setting, path);
    EXPECT_STREQ(path.CStr(), "/Scene/Current/View");
}

TEST_F(PresetStoreTest, LookupsFollowLinksAndPaths) {
    // Suppressing undo also lets CurrentComplete create its node without Lock, and the result is
    // used as a parent just below.
    store.SuppressUndo();
    WFPreset* current = store.CurrentComplete(1);
    WFPreset* target = Quiet(store.Source(0), Node("Shared", "Preferences"));
    WFPreset* link = Quiet(current, WFPreset::MakeLinkTo(target));
    // The link takes the well-known name, so a search by name under Current reaches the link first
    // and must then go on to the target in source 0.
    link->name.AssignC("Preferences");
    target->SetInt("n", 3);
    target->SetString("s", "text");
    store.ResumeUndo();
    EXPECT_EQ(store.PreferencesNode(1), target);
    EXPECT_EQ(store.FindOrAddNamed(current, "Preferences", "Preferences"), target);
    // Path lookup differs from the named lookups above: it returns the link itself, not what it
    // points to. The leading slash is optional, as the next check shows.
    EXPECT_EQ(store.FindByPath("/Facility/Current/Preferences"), link);
    EXPECT_EQ(store.FindByPath("Facility/Current"), current);
    EXPECT_EQ(store.FindByPath("/Facility/Nothing"), nullptr);
    PresetList list;
    // A leftover entry shows that collecting starts by emptying the list. If it were kept, the
    // count would be 3 and the first entry null.
    list.Push(nullptr);
    store.CollectAllOfTypeShallow("Preferences", list);
    ASSERT_EQ(list.count, 2);
    EXPECT_EQ(list[0], target);

    // None of the edits made while undo was suppressed may be left waiting for a later change to
    // pick up.
    EXPECT_EQ(store.pendingList.Count(), 0);
    int n = 0;
    StrBuf s;
    EXPECT_TRUE(store.GetInt(target->Uid(), "n", n));
    EXPECT_EQ(n, 3);
    EXPECT_TRUE(store.GetText(target->Uid(), "s", s));
    EXPECT_STREQ(s.CStr(), "text");
    EXPECT_EQ(store.GetValueType(target->Uid(), "s"), WFPT_STR);
    // An unknown uid is an ordinary miss: the getters return false and the value type is 0.
    EXPECT_FALSE(store.GetInt(12345, "n", n));
    EXPECT_EQ(store.GetValueType(12345, "n"), 0);

    // A locked parent keeps its child.
    store.SuppressUndo();
    // The lock is honoured even while undo is suppressed, so the first replacement is refused and
    // the same call succeeds once the source is unlocked.
    store.SetSourceLocked(0, 1);
    store.ReplaceChildIn(target, Node("New", "Preferences"));
    EXPECT_EQ(store.Source(0)->Child(0), target);
    store.SetSourceLocked(0, 0);
    store.ReplaceChildIn(target, Node("New", "Preferences"));
    EXPECT_STREQ(store.Source(0)->Child(0)->Name(), "New");
    store.ResumeUndo();
}

TEST_F(PresetStoreTest, FindBestNamed) {
    store.SuppressUndo();
    // Added straight to the root after the standard sources, so it is the one reached as Source(4)
    // on the next line.
    store.Root()->AddChild(Node("Listed", ""));
    Quiet(store.Source(4), Node("X", "T"));
    Quiet(store.Source(0), Node("X", "T"));
    WFPreset* facility = Quiet(store.Source(1), Node("X", "T"));
    Quiet(store.Source(1), Node("X", "Other"));
    store.ResumeUndo();
    // Sources 4, 0 and 1 all hold a match, and source 1 wins, so neither the first nor the last
    // source is simply taken. The later node in source 1 with type "Other" must not count.
    EXPECT_EQ(store.FindBestNamed("X", "T"), facility);
    WFPreset* older = Quiet(store.Source(3), Node("X", "T"));
    WFPreset* newer = Quiet(store.Source(3), Node("X", "T"));
    // Source 3 beats source 1, and between two matches in the same source the higher uid wins.
    EXPECT_EQ(store.FindBestNamed("X", "T"), newer);
    newer->SetUid(5);  // compared by uid, not by position
    EXPECT_EQ(store.FindBestNamed("X", "T"), older);
    // Names are matched with case, so "x" does not find "X".
    EXPECT_EQ(store.FindBestNamed("x", "T"), nullptr);
}

TEST_F(PresetStoreTest, ChangeSignals) {
    Listen();
    store.Lock();
    store.Source(2)->SetInt("a", 1);
    store.Accept("First");
    store.Undo(0);
    store.Redo();
    // Changes accepted from here until DlgAccept are signalled at once but marked as inside the
    // dialog. DlgAccept then sends one more signal with the mark cleared.
    store.DlgStart();
    store.Lock();
    store.Source(2)->SetInt("b", 1);
    store.Accept("Edit Room");
    store.Lock();
    store.Source(2)->SetInt("c", 1);
    PresetChange values;
    values.kind = PCK_VALUES_CHANGED;
    values.uid = store.Source(2)->Uid();
    // Takes the place of Accept: it closes the open Lock with a prepared change, so the signal
    // carries its kind and uid instead of kind 0.
    store.CommitChange(values);
    store.DlgAccept("Room dialog");
    store.Lock();
    store.Source(2)->SetInt("d", 1);
    PresetChange named;
    named.kind = PCK_ADDED;
    named.message.AssignC("Add things");
    store.CommitChange(named);

    // One row per signal, in the order sent: a plain Accept gives kind 0, Undo 14, Redo 15, and a
    // committed change its own kind. The message is empty where the sender gave none.
    struct Expect {
        int kind;
        const char* message;
        int inDialog;
    } expected[] = {{0, "First", 0}, {14, "", 0},           {15, "", 0},         {0, "Edit Room", 1},
                    {13, "", 1},     {0, "Room dialog", 0}, {1, "Add things", 0}};
    // Must stop the test on a mismatch, because the loop uses the index of one list to read the
    // other.
    ASSERT_EQ(changes.size(), std::size(expected));
    for (size_t i = 0; i < changes.size(); ++i) {
        EXPECT_EQ(changes[i].kind, expected[i].kind) << i;
        EXPECT_STREQ(changes[i].message.CStr(), expected[i].message) << i;
        EXPECT_EQ(changes[i].inDialog, expected[i].inDialog) << i;
        EXPECT_STREQ(changes[i].detail.CStr(), "");
    }
    EXPECT_EQ(changes[4].uid, values.uid);
    StrBuf name;
    // Step 0 is the newest. Step 1 is the dialog's, named after its last change, whose empty
    // message falls back to the text for kind 13. "Room dialog" appears only in the signal.
    ASSERT_TRUE(store.UndoName(name, 1));
    EXPECT_STREQ(name.CStr(), "Preset values changed");
    ASSERT_TRUE(store.UndoName(name, 0));
    EXPECT_STREQ(name.CStr(), "Add things");
}

TEST_F(PresetStoreTest, SignalDelivery) {
    PresetChange change;
    EXPECT_FALSE(store.Signal(change));
    std::vector<std::string> order;
    // A handler under another key must not run, nor make Signal report that somebody was reached.
    store.Connect(PresetChangeSignalKey() + 1, [&](const PresetChange&) { order.push_back("other key"); });
    EXPECT_FALSE(store.Signal(change));
    int64_t first = store.Connect(PresetChangeSignalKey(), [&](const PresetChange& c) {
        order.push_back("1");
        // The second handler still sees "Outer" afterwards, which proves that one handler cannot
        // alter what the next one receives.
        const_cast<PresetChange&>(c).message.AssignC("changed by 1");  // its own copy
    });
    int64_t second = store.Connect(PresetChangeSignalKey(), [&](const PresetChange& c) {
        order.push_back(std::string("2:") + c.message.CStr());
        // Handlers may change the tree themselves: the section is free again.
        if (c.kind == 0 && std::string(c.message.CStr()) == "Outer") {
            // Accepting here signals again from inside a handler. The test for "Outer" above ends
            // the recursion, since the nested signal carries "Inner".
            store.Lock();
            store.Source(2)->SetInt("inner", 1);
            store.Accept("Inner");
        }
    });
    EXPECT_NE(first, second);
    EXPECT_EQ(store.SignalOf(nullptr), -1);
    store.Lock();
    store.Source(2)->SetInt("outer", 1);
    store.Accept("Outer");
    // Handlers run in the order they were connected. The nested change is delivered in full to
    // both, after the second handler has logged "2:Outer", and it forms an undo step of its own.
    EXPECT_EQ(order, (std::vector<std::string>{"1", "2:Outer", "1", "2:Inner"}));
    EXPECT_EQ(store.undoList.Count(), 2);
    // An empty callback is accepted when connected and only throws when a signal tries to call it.
    store.Connect(PresetChangeSignalKey(), SignalCallback());
    EXPECT_THROW(store.Signal(change), std::bad_function_call);
}

TEST(PresetChangeTest, TextsAndPalette) {
    // The index is the change kind. Entry 16 lies past the last kind with its own text and, like
    // -3 below, gets the general wording.
    const char* texts[] = {"Preset changed",
                           "Preset added",
                           "Preset deleted",
                           "Preset moved",
                           "Preset locked",
                           "Preset unlocked",
                           "Preset changed",
                           "Preset metadata changed",
                           "Preset source added",
                           "Preset source removed",
                           "Preset source reloaded",
                           "Preset values added",
                           "Preset values deleted",
                           "Preset values changed",
                           "Undo",
                           "Redo",
                           "Preset changed"};
    for (int kind = 0; kind <= 16; ++kind) EXPECT_STREQ(PresetChangeText(kind), texts[kind]) << kind;
    EXPECT_STREQ(PresetChangeText(-3), "Preset changed");

    const int palette[16] = {255,      65280,   16711680, 65535, 16776960, 16711935, 42495,    8388736,
                             13353215, 2763429, 8421376,  32896, 8388608,  128,      13828244, 13688896};
    for (int i = 0; i < 16; ++i) EXPECT_EQ(WFPresetStore::PaletteColour(i), palette[i]);
    // Indexes wrap around 16 entries in both directions: 17 gives entry 1 and -1 gives entry 15.
    // The C++ remainder of -1 is negative, so that case needs its own adjustment.
    EXPECT_EQ(WFPresetStore::PaletteColour(17), 65280);
    EXPECT_EQ(WFPresetStore::PaletteColour(-1), 13688896);
}

TEST_F(PresetStoreTest, CompareMessages) {
    // Builds a detached node; fill adds values or children and may be left out, in which case the
    // empty function is skipped.
    auto make = [](const char* name, const char* type, std::function<void(WFPreset*)> fill = {}) {
        WFPreset* p = Node(name, type);
        if (fill) fill(p);
        return p;
    };
    WFPreset* shared = Node("shared", "T");
    // Each row owns its two nodes, either of which may be null. As the rows show, types are always
    // compared, while flag 4 adds names, 8 values and 1 children. With 0x40 as well, children are
    // compared by content; without it, two separate but equal children count as different.
    struct Case {
        WFPreset* a;
        WFPreset* b;
        int flags;
        bool same;
        std::vector<std::string> messages;
    } cases[] = {
        {make("x", "T"), make("y", "T"), 0, true, {}},
        {make("x", "A"), make("x", "B"), 0, false, {"Preset types 'A' and 'B' differ."}},
        {make("x", "T"), make("y", "T"), 4, false, {"Preset names 'x' and 'y' differ."}},
        {make("p", "T",
              [](WFPreset* p) {
                  // Both nodes hold the same values in a different order. They are walked side by
                  // side, so 'a' is extra in the first, 'b' matches, and 'a' is then left over in
                  // the second.
                  p->SetInt("a", 1);
                  p->SetInt("b", 2);
              }),
         make("p", "T",
              [](WFPreset* p) {
                  p->SetInt("b", 2);
                  p->SetInt("a", 1);
              }),
         8,
         false,
         {"Preset 1 has an extra value 'a'.", "Preset 2 has an extra value 'a'."}},
        {make("p", "T",
              [](WFPreset* p) {
                  // One value of each kind, all different, shows that comparing goes on after the
                  // first difference. For 'd' only the type mismatch is reported, not the values.
                  p->SetInt("d", 1);
                  p->SetDouble("e", 1.5);
                  p->SetI64("i", 5);
                  p->SetJSON("j", "{}");
                  p->SetString("s", "one");
                  p->SetPoint("t", 1, 2);
              }),
         make("p", "T",
              [](WFPreset* p) {
                  p->SetString("d", "1");
                  p->SetDouble("e", 2);
                  p->SetI64("i", 7);
                  p->SetJSON("j", "[]");
                  p->SetString("s", "two");
                  p->SetPoint("t", 1, 3);
                  p->SetInt("z", 0);
              }),
         8 | 4,
         false,
         {"The values for 'd' have different types.", "Different values for 'e': 1.5 vs 2.",
          "Different values for 'i': 5 vs 7.", "Different (JSON) values for 'j'.",
          "Different values for 's': 'one' vs 'two'.", "Different values for 't': 0 vs 0.",
          "Preset 2 has an extra value 'z'."}},
        {make("p", "T", [](WFPreset* p) { p->AddChild(Node("c", "C")); }),
         make("p", "T"),
         1,
         false,
         {"Presets have a different number of children: 1 vs 0."}},
        {make("p", "T", [](WFPreset* p) { p->AddChild(Node("c", "C")); }),
         make("p", "T", [](WFPreset* p) { p->AddChild(Node("c", "C")); }),
         1,
         false,
         {"Child #1 is different between the two."}},
        {make("p", "T", [](WFPreset* p) { p->AddChild(Node("c", "C")); }),
         make("p", "T", [](WFPreset* p) { p->AddChild(Node("c", "C")); }),
         1 | 0x40,
         true,
         {}},
        {make("p", "T",
              [](WFPreset* p) {
                  // The first pair of children differs in type and the second in name. Both
                  // messages are expected, so a mismatch in one child does not end the walk.
                  p->AddChild(Node("c", "C"));
                  p->AddChild(Node("d", "D"));
              }),
         make("p", "T",
              [](WFPreset* p) {
                  p->AddChild(Node("c", "X"));
                  p->AddChild(Node("e", "D"));
              }),
         1 | 4 | 0x40,
         false,
         {"Preset types 'C' and 'X' differ.", "Preset names 'd' and 'e' differ."}},
        {nullptr, make("p", "T"), 0, false, {"The first preset is null."}},
        {make("p", "T"), nullptr, 0, false, {"The second preset is null."}},
        {nullptr, nullptr, 0, true, {"Both presets are null."}},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        std::vector<StrBuf> messages;
        // Two null presets count as the same yet still leave a message, so an empty list is not a
        // substitute for the return value.
        EXPECT_EQ(WFPreset::Compare(c.a, c.b, c.flags, &messages), c.same) << i;
        std::vector<std::string> got;
        for (const StrBuf& m : messages) got.push_back(m.CStr());
        EXPECT_EQ(got, c.messages) << i;
        // Without a message list the answer is the same.
        EXPECT_EQ(WFPreset::Compare(c.a, c.b, c.flags, nullptr), c.same) << i;
        // These nodes were never attached to the store, so the test frees them. Deleting the null
        // entries does nothing.
        delete c.a;
        delete c.b;
    }
    EXPECT_TRUE(WFPreset::Compare(shared, shared, 1, nullptr));
    delete shared;

    // Sources: compared unless flag 0x10.
    WFPreset* inUser = Quiet(store.Source(2), Node("n", "T"));
    WFPreset* inScene = Quiet(store.Source(3), Node("n", "T"));
    std::vector<StrBuf> messages;
    // Name and type agree, so only the source differs, and that is enough to fail with no flags
    // set.
    EXPECT_FALSE(store.CompareByUid(inUser->Uid(), inScene->Uid(), 0, &messages));
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_STREQ(messages[0].CStr(), "Preset sources 2 and 3 differ.");
    EXPECT_TRUE(store.CompareByUid(inUser->Uid(), inScene->Uid(), 0x10, nullptr));
    EXPECT_FALSE(store.CompareByUid(inUser->Uid(), 12345, 0, nullptr));
}

TEST_F(PresetStoreTest, ScenePresetsCollected) {
    store.SuppressUndo();
    WFPreset* current = store.CurrentComplete(3);
    WFPreset* a = Quiet(current, Node("a", "View"));
    WFPreset* b = Quiet(current, Node("b", "View"));
    WFPreset* c = Quiet(current, Node("c", "Light"));
    // Both "View" nodes set y, to 1 and then 2. The merged node holds x and y, with y taken from
    // the later node.
    a->SetInt("x", 1);
    a->SetInt("y", 1);
    b->SetInt("y", 2);
    c->SetInt("z", 3);
    store.ResumeUndo();
    PresetList list;
    ASSERT_EQ(store.CollectScenePresets(list), 2);
    EXPECT_STREQ(list[0]->Type(), "View");
    EXPECT_EQ(list[0]->ValueCount(), 2);
    int y = 0;
    list[0]->GetInt("y", y);
    EXPECT_EQ(y, 2);
    EXPECT_STREQ(list[1]->Type(), "Light");
    // The collected nodes are new ones that belong to the caller, so they must be deleted here, as
    // must the result of SceneValuesOfType below.
    for (WFPreset* p : list) delete p;
    WFPreset* view = store.SceneValuesOfType("View");
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->ValueCount(), 2);
    delete view;
}

// Constructing an object registers the type under its Name and destroying it removes the entry.
// The methods hand back their argument, so a test can tell that the call reached this object.
class TestType final : public WFPTypeBase {
public:
    const char* Name() const override { return "Gadget"; }
    void* ApplyToNode(WFPreset* node, void*) override { return node; }
    void* Answer(void* argument) override { return argument; }
};

TEST(PresetTypeTest, RegisteredTypes) {
    WFPreset node;
    node.type.AssignC("Gadget");
    int marker = 0;
    EXPECT_EQ(FindPresetType("Gadget"), nullptr);
    // A node whose type is not registered gives null, not an error.
    EXPECT_EQ(FindPresetTypeOf(&node, nullptr), nullptr);
    {
        TestType type;
        EXPECT_EQ(FindPresetType("Gadget"), &type);
        EXPECT_EQ(FindPresetTypeOf(&node, nullptr), &node);
        EXPECT_EQ(AskPresetType("Gadget", &marker), &marker);
        // Type names are matched with case, and an unknown name answers null without reaching any
        // handler.
        EXPECT_EQ(AskPresetType("gadget", &marker), nullptr);
    }
    EXPECT_EQ(FindPresetType("Gadget"), nullptr);
}

TEST(PresetStoreLifeTest, ProcessWideStore) {
    // Gives a known start, whether or not a store already exists in this process.
    DestroyPresetStore();
    EXPECT_EQ(PresetStore(), nullptr);
    // The two accessors differ when there is no store: PresetStore returns null, while
    // GetPresetStore throws.
    EXPECT_THROW(GetPresetStore(), std::logic_error);
    WFPresetStore* store = CreatePresetStore();
    ASSERT_NE(store, nullptr);
    EXPECT_EQ(&GetPresetStore(), store);
    // A new store must be ready to record: undo is not suppressed, and building the store has left
    // no step behind.
    EXPECT_EQ(store->IsUndoSuppressed(), 0);
    EXPECT_EQ(store->undoList.Count(), 0);
    EXPECT_TRUE(store->root.isRoot);
    // The root is registered like any other node, which is why CountNodes on the root matches the
    // registry count in the tests above.
    EXPECT_EQ(store->FindByUid(store->root.Uid()), &store->root);
    EXPECT_STREQ(store->sceneMarker, "<QUAI>");
    EXPECT_EQ(GetClipboardText(), nullptr);
    DestroyPresetStore();
    EXPECT_EQ(PresetStore(), nullptr);
}

}  // namespace
