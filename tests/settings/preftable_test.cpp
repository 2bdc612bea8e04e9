/*
 * Checks the built-in preference table and the functions that interpret it. Many tests walk the
 * table through Rows() or look rows up by id, then pass a row's texts to the parsers for choices,
 * ranges, numbers and defaults, which further tests feed with hand-written input. Expected counts,
 * labels and defaults are written out as literals, so a row that is added, moved or reworded needs
 * a matching change here. DefaultLensKindTest alone needs state around it: a preset store with
 * three sources, then the global preferences on top, taken down in reverse.
 */
#include "settings/preftable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "lens/lenskind.h"
#include "settings/prefs.h"
#include "settings/presetstore.h"
#include "tests/support/commalocale.h"
#include "tests/support/prefsfixture.h"

namespace {

// The span borrows the table instead of copying it, so the address of an element is the address of
// the real row. CountsAndIds depends on that when it compares &r with the pointer from
// FindPrefDef.
std::span<const PrefDef> Rows() { return {PrefDefs(), static_cast<size_t>(PrefDefCount())}; }

// Builds the heading a group's title row must show, upper-casing ASCII letters by hand so that the
// locale plays no part: "Undo/Redo" gives " *** UNDO/REDO *** ". "Auto-Tracking" is a special case
// because its heading has a space where this rule would keep the hyphen.
std::string TitleOf(std::string_view group) {
    if (group == "Auto-Tracking") return " *** AUTO TRACKING *** ";
    std::string t = " *** ";
    for (char c : group) t += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    return t + " *** ";
}

TEST(PrefsData, CountsAndIds) {
    // The three counts further down add up to this total: 398 rows with an id, 29 titles and 5
    // actions make 432. Adding a row means changing the total and the count for its sort.
    ASSERT_EQ(PrefDefCount(), 432);
    std::set<int> ids;
    int idRows = 0, titles = 0, actions = 0;
    for (const PrefDef& r : Rows()) {
        EXPECT_EQ(r.flags, 0);
        EXPECT_EQ(r.reserved1, -1);
        EXPECT_EQ(r.reserved2, -1);
        EXPECT_EQ(r.reserved3, -1);
        // A text that does not apply is an empty string, never null. This is an ASSERT because the
        // string comparisons that follow would read through the pointer.
        for (const char* text : {r.key, r.label, r.range, r.dflt, r.help, r.group}) ASSERT_NE(text, nullptr);
        if (r.id >= 0) {
            ++idRows;
            ids.insert(r.id);
            // Compares addresses, not contents: if two rows shared an id, the lookup could return
            // just one of them and the other row would fail here.
            EXPECT_EQ(FindPrefDef(r.id), &r) << r.id;
        }
        if (r.kind == PK_TITLE) {
            ++titles;
            EXPECT_EQ(r.id, -1);
            EXPECT_STREQ(r.key, "");
        }
        if (r.kind == PK_ACTION) ++actions;
    }
    EXPECT_EQ(idRows, 398);
    // The set drops duplicates, so a size equal to idRows proves that the ids are unique. They
    // need not be contiguous: 398 ids are spread over 4 to 521.
    EXPECT_EQ(ids.size(), 398u);
    EXPECT_EQ(*ids.begin(), 4);
    EXPECT_EQ(*ids.rbegin(), 521);
    EXPECT_EQ(titles, 29);
    EXPECT_EQ(actions, 5);
    // -1 matters most here, since title and action rows carry it and a plain search would return
    // the first title. 0 and 3 lie below the smallest id, 522 and 100000 above the largest, and 15
    // is a hole in between.
    for (int id : {-1, 0, 3, 15, 522, 100000}) EXPECT_EQ(FindPrefDef(id), nullptr) << id;
}

TEST(PrefsData, GroupsOpenWithTheirTitles) {
    const std::vector<std::string_view> expected = {"Appearance",
                                                    "Undo/Redo",
                                                    "User Interface",
                                                    "Mouse/Tablet",
                                                    "Perspective",
                                                    "Image Input",
                                                    "ARRIRAW",
                                                    "Blackmagic RAW",
                                                    "RED RAW",
                                                    "Meshes",
                                                    "Tracking",
                                                    "Neural Supervised",
                                                    "Auto-Tracking",
                                                    "Planar Tracking",
                                                    "Vorl Tracking",
                                                    "Tandrel",
                                                    "Solver",
                                                    "Tracker Cleanup",
                                                    "Fine-tune Trackers",
                                                    "File New",
                                                    "File Open",
                                                    "File Save",
                                                    "File Export",
                                                    "Image Output",
                                                    "Vennora",
                                                    "System",
                                                    "ML",
                                                    "GPU"};
    const std::span<const char* const> groups = PrefGroupNames();
    // Must stop the test on a mismatch, because the loop below uses one index for both lists.
    ASSERT_EQ(groups.size(), expected.size());
    for (size_t i = 0; i < groups.size(); ++i) EXPECT_EQ(groups[i], expected[i]);

    // Each group is one run of rows, opened by its title; the one subtitle sits inside "Perspective".
    std::vector<std::string> titles;
    // Index of the next group to be opened. With current still empty, the very first row counts as
    // a change of group and so has to be the title of "Appearance".
    size_t group = 0;
    std::string_view current;
    for (const PrefDef& r : Rows()) {
        if (r.group != current) {
            ASSERT_LT(group, expected.size());
            // A group split in two would turn up again after group has moved on, so its name would
            // no longer match expected[group]. This one comparison therefore covers both order and
            // contiguity.
            ASSERT_EQ(r.group, expected[group]) << "group out of order or split";
            ASSERT_EQ(r.kind, PK_TITLE) << r.group;
            EXPECT_EQ(r.label, TitleOf(r.group));
            current = expected[group++];
        }
        // Collects titles by kind, not by change of group, so the subtitle within "Perspective" is
        // included: 28 groups and one subtitle give the 29 expected below.
        if (r.kind == PK_TITLE) titles.push_back(r.label);
    }
    // The loop only judges groups it meets; this catches groups missing from the end of the table.
    EXPECT_EQ(group, expected.size());

    const std::span<const char* const> listed = PrefSectionTitles();
    ASSERT_EQ(listed.size(), 29u);
    ASSERT_EQ(titles.size(), 29u);
    for (size_t i = 0; i < titles.size(); ++i) EXPECT_EQ(titles[i], listed[i]);
    const int sub = PrefDefIndex(397) - 1;  // the subtitle opens the relative sizes
    EXPECT_STREQ(PrefDefs()[sub].label, "Use Perspective Settings for these:");
    EXPECT_STREQ(PrefDefs()[sub].group, "Perspective");
}

// Action rows store nothing: their id is -1, their default is empty, and the range text holds the
// code of the action instead of bounds. The cases stand in table order, so the nth action row is
// compared with the nth case.
TEST(PrefsData, ActionButtons) {
    struct Case {
        const char* key;
        const char* label;
        const char* code;
        const char* group;
    };
    const Case cases[] = {
        {"solvercalib", "Solver Calibration", "4", "Solver"},
        {"setAsPrefs", "Set Scene as Preferences", "0", "File Open"},
        {"placeAsPrefs", "Placements as Preferences", "3", "File Open"},
        {"removePrefs", "Remove these preferences", "1", "File Open"},
        {"setToPrefs", "Set Scene TO Preferences", "2", "File Open"},
    };
    size_t n = 0;
    for (const PrefDef& r : Rows()) {
        if (r.kind != PK_ACTION) continue;
        // Keeps cases[n] within bounds when the table has gained an action. The check after the
        // loop covers the opposite, an action that has gone.
        ASSERT_LT(n, std::size(cases));
        EXPECT_EQ(r.id, -1);
        EXPECT_STREQ(r.key, cases[n].key);
        EXPECT_STREQ(r.label, cases[n].label);
        EXPECT_STREQ(r.range, cases[n].code);
        EXPECT_STREQ(r.dflt, "");
        EXPECT_STREQ(r.group, cases[n].group);
        ++n;
    }
    EXPECT_EQ(n, std::size(cases));
}

// Labels name the stored values, so the rows that other modules read must carry them exactly.
TEST(PrefsData, RowsOtherModulesRead) {
    // The id is what tells rows apart. 62 and 63 share the key "oglcam", while 453 and 454 share
    // label and group and differ in their keys, so a lookup by key or by label would be ambiguous.
    struct Case {
        int id;
        const char* key;
        const char* label;
        const char* group;
    };
    const Case cases[] = {
        {12, "save16", "Bits/channel", "Image Input"},
        {13, "expose", "Range Adjustment", "Image Input"},
        {19, "compress", "Compress .qvs files", "File Save"},
        {27, "threads", "Multi-processing", "System"},
        {45, "shadowena", "Enable shadows", "Perspective"},
        {60, "writeIFL", "Write .IFL files", "Image Input"},
        {62, "oglcam", "Start with OpenGL Camera view", "User Interface"},
        {63, "oglcam", "Start with OpenGL 3D Viewport", "User Interface"},
        {70, "read1f", "Read 1f at a time", "Image Input"},
        {76, "showtrails", "Show Trails", "User Interface"},
        {87, "mrucount", "MRU File Count", "File Open"},
        {88, "mruexpcount", "MRU Export Count", "File Export"},
        {116, "maxcache", "Max RAM Cache GB*", "Image Input"},
        {191, "rdrthread", "Reader Threading Mode", "Image Input"},
        {192, "mincacheshot", "Min disk-cache shot*", "Image Input"},
        {193, "maxcacheshot", "Max disk-cache shot*", "Image Input"},
        {194, "maxdiskcache", "Max disk-cache size*", "Image Input"},
        {195, "diskCacheIs8Bit", "Cache only 8-Bit versions*", "Image Input"},
        {207, "citymodels", "Using city-sized models", "Meshes"},
        {213, "enableVBO", "Enable Vertex Buffer Objects", "Perspective"},
        {234, "alphaSuffix", "Separate-alpha suffix", "Image Input"},
        {318, "mruruncount", "MRU Script Count", "System"},
        {324, "defkeytypePos", "New position key type", "User Interface"},
        {325, "defkeytypeRot", "New rotation key type", "User Interface"},
        {327, "defaultFPS", "Default frame rate", "Image Input"},
        {344, "autoVR", "Set as 360VR if aspect=2.0", "Image Input"},
        {363, "hitlineTOL", "Line hit tolerance", "Appearance"},
        {381, "rawcache", "Use raw caching", "Image Input"},
        {453, "perKeepLast", "Keep last settings", "Image Output"},
        {454, "ssKeepLast", "Keep last settings", "Image Output"},
        {485, "keepMissingRez", "Keep missing shot resolution", "Image Input"},
        {496, "autoSqueeze", "Set squeeze from pixel aspect", "Image Input"},
        {508, "lens", "Lens Model", "Image Input"},
    };
    for (const Case& c : cases) {
        const PrefDef* r = FindPrefDef(c.id);
        // Stops before a null row is read; the id in the message says which case is missing from
        // the table.
        ASSERT_NE(r, nullptr) << c.id;
        EXPECT_STREQ(r->key, c.key) << c.id;
        EXPECT_STREQ(r->label, c.label) << c.id;
        EXPECT_STREQ(r->group, c.group) << c.id;
    }
    // Folder presets, the floating-window and tracker-appearance values and the questions are
    // the store's own ids: no row here.
    for (int id : {15, 66, 77, 296}) EXPECT_EQ(FindPrefDef(id), nullptr) << id;
}

TEST(PrefsData, HelpQuotedByOtherModules) {
    struct Case {
        int id;
        // In both text columns null means that the case does not check that text, whereas ""
        // requires it to be empty. Row 207, for instance, must have no range at all.
        const char* range;
        const char* help;
    };
    const Case cases[] = {
        {24, "1 100000 1", "Maximum number of UNDOs"},
        {349, "1 10000 1", "Allowable overage in MB of smaller undo records past the limit."},
        {116, "0 1000 0.05",
         "Total maximum application-wide RAM Cache size in GB. Set to zero to have a new default value chosen."},
        {282, "-65535 65535",
         "Encoded description of what fixes are made by tracker cleanup. Examine and change this from the Clean Up "
         "Trackers panel."},
        {508, nullptr, "Default lens model"},
        {505, "XYZ|XZY|YXZ|YZX|ZXY|ZYX", "Select the rotation order."},
        {207, "", "Mesh display uses double-precision floats, for city-sized 3D models"},
        {213, "", "Enable vertex buffer objects: can be more speed, but more memory used"},
        {238, "0 10",
         "Texture extraction falloff factor, larger means drop off more sharply. Zero disables falloff weighting"},
        {320, "0.0 25.0 0.01 100",
         "Maximum vertex-to-mesh distance for replace-mesh weight processing, as a percentage of the longest axis "
         "of mesh"},
        {382, "0=Z Up (MAX)|1=Y Up (Maya)|-1=PC2:Z-up, others Y-up",
         "Default axis setting for reading vertex cache files."},
        // Bounds the readers of these values state.
        {13, "-20 20", nullptr},
        {28, "0 5000", nullptr},
        {100, "0 300", nullptr},
        {457, "0 300", nullptr},
        {290, "0.001 0.1", nullptr},
        {434, "0 200", nullptr},
    };
    for (const Case& c : cases) {
        const PrefDef* r = FindPrefDef(c.id);
        ASSERT_NE(r, nullptr) << c.id;
        if (c.range) {
            EXPECT_STREQ(r->range, c.range) << c.id;
        }
        if (c.help) {
            EXPECT_STREQ(r->help, c.help) << c.id;
        }
    }
    // Every preference carries a description for its stored value.
    for (const PrefDef& r : Rows())
        if (r.id >= 0) {
            // Limited to rows with an id, as titles and actions have no stored value to describe.
            EXPECT_NE(std::string_view(r.help), "") << r.id;
        }
}

TEST(PrefsData, LensKindChoices) {
    const char* text = LensKindChoices();
    ASSERT_NE(text, nullptr);
    // Both this check and the one on lens->range compare pointers, not characters: the choice text
    // has to be one lasting string that the table row itself refers to, not a fresh copy for each
    // call.
    EXPECT_EQ(LensKindChoices(), text);
    const PrefDef* lens = FindPrefDef(508);
    ASSERT_NE(lens, nullptr);
    EXPECT_EQ(lens->range, text);
    EXPECT_EQ(lens->kind, PK_CHOICE);
    EXPECT_STREQ(lens->dflt, "5");

    const std::vector<PrefChoice> choices = ParsePrefChoices(text);
    // The list leaves out kind 0, "Undefined", so position i stands for kind i + 1: position 0 is
    // "Classic", kind 1, and position 11 is "Fisheye, Orthographic", kind 12. Code that mixes up
    // positions and kinds is off by one.
    ASSERT_EQ(choices.size(), 12u);
    for (int i = 0; i < 12; ++i) {
        EXPECT_EQ(choices[i].value, i);
        ASSERT_NE(LensKindName(i + 1), nullptr);
        EXPECT_EQ(choices[i].label, LensKindName(i + 1));
        EXPECT_NE(choices[i].label, "Undefined");
    }
    EXPECT_EQ(choices.front().label, "Classic");
    EXPECT_EQ(choices.back().label, "Fisheye, Orthographic");
    // Joining the names with a separator after each of them would leave a '|' at the end.
    EXPECT_NE(std::string_view(text).back(), '|');
    // The default is a position in the list: 5 is kind 6.
    EXPECT_EQ(PrefChoiceLabel(text, 5), std::optional<std::string_view>("Std. Radial 4th-order"));
}

TEST(PrefsData, LensKindNames) {
    // Kinds 0 to 12 have names, including "Undefined" for 0, and a kind on either side of that
    // range gives null instead of a placeholder text.
    struct Case {
        int kind;
        const char* name;  // null: no name
    };
    const Case cases[] = {
        {-1, nullptr}, {0, "Undefined"}, {1, "Classic"}, {6, "Std. Radial 4th-order"}, {12, "Fisheye, Orthographic"},
        {13, nullptr}};
    for (const Case& c : cases) {
        if (c.name) {
            EXPECT_STREQ(LensKindName(c.kind), c.name) << c.kind;
        } else {
            EXPECT_EQ(LensKindName(c.kind), nullptr) << c.kind;
        }
    }
}

// A preset store with built-in, facility and user sources, and the process-wide preferences over
// the user source.
struct DefaultLensKindTest : ::testing::Test {
    void SetUp() override {
        store = CreateEmptyPresetStore();
        // Paired with ResumeUndo in TearDown, which has to run while the store still exists.
        store->SuppressUndo();
        // The order fixes the source indexes used later: Prefs(0) writes to "Built-in", and
        // CreateGlobalPrefs(2) works on "User". It also means that the sources must be added
        // before the preferences are created.
        for (const char* name : {"Built-in", "Facility", "User"}) {
            auto* source = new WFPreset();
            source->SetName(name);
            source->SetType("PresetSource");
            store->Root()->AddChild(source, -1);
        }
        CreateGlobalPrefs(2);
    }
    void TearDown() override {
        // The preferences sit on top of the store, so they go first. IsTheLensPreferencePlusOne
        // has already destroyed them by the time this runs, so the call has to cope with being
        // made a second time.
        DestroyGlobalPrefs();
        store->ResumeUndo();
        DestroyPresetStore();
    }
    WFPresetStore* store = nullptr;
};

TEST_F(DefaultLensKindTest, IsTheLensPreferencePlusOne) {
    // Writes position 5 to the built-in source, the value that out-of-range positions must fall
    // back to. SetInt takes the value first and the id second.
    Prefs builtIn(0);
    // The built-in 5 does not stand in for a missing user value. The first expectation is 0 + 1 =
    // 1, not 5 + 1 = 6; the fallback applies to a stored value that is out of range.
    builtIn.SetInt(5, 508);
    // Nothing in the user source yet: a missing preference reads 0.
    EXPECT_EQ(DefaultLensKind(), 1);
    struct Case {
        int stored;
        int kind;
    };
    // A stored position outside the twelve choices reads as the built-in source's.
    const Case cases[] = {{0, 1}, {5, 6}, {11, 12}, {12, 6}, {-1, 6}};
    // Position 11 is the last valid one and gives kind 12. Position 12 is one too far, so the
    // built-in 5 is used and the result is 6, the same as for -1.
    for (const Case& c : cases) {
        GetPrefs().SetInt(c.stored, 508);
        EXPECT_EQ(DefaultLensKind(), c.kind) << c.stored;
    }
    // Has to be the last step, because the loop above needs GetPrefs(). Without global
    // preferences, DefaultLensKind must report that state instead of returning some kind.
    DestroyGlobalPrefs();
    prefsfixture::ExpectPrefsNotInitialised([] { DefaultLensKind(); });
}

TEST(PrefsData, LensKindChoicesSameFromEveryThread) {
    // Sized before any thread starts, so each thread writes to its own element and the vector
    // never reallocates. The elements are read only after all the joins, so no lock is needed.
    std::vector<const char*> seen(8, nullptr);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&seen, i] { seen[i] = LensKindChoices(); });
    for (std::thread& t : threads) t.join();
    for (const char* p : seen) EXPECT_EQ(p, LensKindChoices());
}

TEST(PrefsData, ChoiceValues) {
    // An entry without "=" takes the value before it plus one, and the first entry starts from 0.
    // So "-1=Ask|No|Yes" gives -1, 0, 1, and an explicit value in the middle restarts the count
    // from there.
    struct Case {
        const char* text;
        std::vector<std::pair<int32_t, std::string_view>> choices;
    };
    const Case cases[] = {
        {"-1=Ask|No|Yes", {{-1, "Ask"}, {0, "No"}, {1, "Yes"}}},
        {"Disable|Enable|Single|Half|More", {{0, "Disable"}, {1, "Enable"}, {2, "Single"}, {3, "Half"}, {4, "More"}}},
        {"-1=(Ask)|0=No|2=Yes", {{-1, "(Ask)"}, {0, "No"}, {2, "Yes"}}},
        {"3=Float RGB|Float RGB+nonPMA|Float RGB+PMA",
         {{3, "Float RGB"}, {4, "Float RGB+nonPMA"}, {5, "Float RGB+PMA"}}},
        {"0=Wireframe|16=Solid|1048592=Outlined Solid|2097152=Cartoon wireframe",
         {{0, "Wireframe"}, {16, "Solid"}, {1048592, "Outlined Solid"}, {2097152, "Cartoon wireframe"}}},
        // Leading digits without "=" are part of the label.
        {"8|16|Half|Float", {{0, "8"}, {1, "16"}, {2, "Half"}, {3, "Float"}}},
        {"16b RGB|16b RGB+nonPMA", {{0, "16b RGB"}, {1, "16b RGB+nonPMA"}}},
        {"1=CPU|5=CUDA|3=OpenCL", {{1, "CPU"}, {5, "CUDA"}, {3, "OpenCL"}}},
        {"2147483647=Top|Next", {{2147483647, "Top"}, {-2147483647 - 1, "Next"}}},
        {"", {}},
    };
    // Values keep the order of the text and are not sorted, as the list with 1, 5, 3 shows. After
    // 2147483647 the count wraps to the lowest int32_t, which the table spells as -2147483647 - 1
    // because 2147483648 does not fit an int. An empty text gives no choices, not one empty
    // choice.
    for (const Case& c : cases) {
        const std::vector<PrefChoice> got = ParsePrefChoices(c.text);
        ASSERT_EQ(got.size(), c.choices.size()) << c.text;
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].value, c.choices[i].first) << c.text << " #" << i;
            EXPECT_EQ(got[i].label, c.choices[i].second) << c.text << " #" << i;
        }
    }
    // The lookup goes by value, not by position: this list has an entry at position 1, but its
    // values are -1, 0 and 2, so 1 has no label.
    EXPECT_FALSE(PrefChoiceLabel("-1=(Ask)|0=No|2=Yes", 1));
    EXPECT_EQ(PrefChoiceLabel("3=Float RGB|Float RGB+nonPMA|Float RGB+PMA", 4),
              std::optional<std::string_view>("Float RGB+nonPMA"));
}

TEST(PrefsData, EveryChoiceDefaultNamesAChoice) {
    int rows = 0;
    for (const PrefDef& r : Rows()) {
        if (r.kind != PK_CHOICE) continue;
        ++rows;
        const std::optional<PrefStored> v = PrefDefaultValue(r);
        ASSERT_TRUE(v) << r.id;
        // A default that names no choice would leave a fresh setting with nothing to show in its
        // list.
        EXPECT_TRUE(PrefChoiceLabel(r.range, v->i)) << r.id << " default " << r.dflt;
        // No two choices of one list share a value.
        std::set<int32_t> values;
        // Label lookup goes by value, so of two choices with the same value one could never be
        // found.
        for (const PrefChoice& c : ParsePrefChoices(r.range)) EXPECT_TRUE(values.insert(c.value).second) << r.id;
    }
    // Keeps the loop from passing without having looked at anything, for example if the kind of
    // the choice rows changed.
    EXPECT_EQ(rows, 56);
}

TEST(PrefsData, RangeTexts) {
    struct Case {
        const char* text;
        // How many numbers the text held. The rest keep their defaults, which are 0 except for
        // scale, where it is 1: "0 200" reads as count 2, step 0, scale 1. Callers need the count
        // to tell a missing bound from a bound of 0.
        int count;
        double min, max, step, scale, fifth;
    };
    const Case good[] = {
        {"", 0, 0, 0, 0, 1, 0},
        {"0 200", 2, 0, 200, 0, 1, 0},
        {"1 100000 1", 3, 1, 100000, 1, 1, 0},
        {"0 100 1 100", 4, 0, 100, 1, 100, 0},
        {"10 100 0.5 100 1", 5, 10, 100, 0.5, 100, 1},
        {"0 100 0.001 1 4", 5, 0, 100, 0.001, 1, 4},
        {"-65535 65535", 2, -65535, 65535, 0, 1, 0},
        {"0.000 45 0.1", 3, 0, 45, 0.1, 1, 0},
    };
    for (const Case& c : good) {
        const std::optional<PrefRange> r = ParsePrefRange(c.text);
        ASSERT_TRUE(r) << c.text;
        EXPECT_EQ(r->count, c.count) << c.text;
        EXPECT_EQ(r->min, c.min) << c.text;
        EXPECT_EQ(r->max, c.max) << c.text;
        EXPECT_EQ(r->step, c.step) << c.text;
        EXPECT_EQ(r->scale, c.scale) << c.text;
        EXPECT_EQ(r->fifth, c.fifth) << c.text;
    }
    // The format is strict: one space between numbers, none at either end, at most five numbers,
    // finite values and no leading plus. "0 1 1 0" is refused for its scale of 0, because stored
    // defaults are found by dividing by the scale.
    for (const char* bad :
         {"0  100", " 0 100", "0 100 ", "0 x", "0 100,5", "1 2 3 4 5 6", "0 1 1 0", "nan 1", "0 inf", "+1 2"})
        EXPECT_FALSE(ParsePrefRange(bad)) << bad;
}

TEST(PrefsData, DefaultsAsStored) {
    // The comparisons below are exact, so this factor has to be formed just as the code forms it.
    // Computing 2.5 * pi / 180 in another order could differ in the last bit.
    const double deg = std::numbers::pi / 180.0;
    struct Case {
        int id;
        double expected;
    };
    const Case numbers[] = {
        {278, 0.3},                     // "30" with scale 100
        {356, 0.0005},                  // "0.5" with scale 1000
        {489, 0.44},                    // "44" with scale 100 and a fifth number
        {222, 2.5 * deg},               // angle in degrees, stored in radians
        {220, 1.0 * deg}, {5, 24.892},  // no scale
        {415, 0.0},
    };
    // The stored number is the shown text divided by the scale: 30 / 100 = 0.3, 0.5 / 1000 =
    // 0.0005, 44 / 100 = 0.44. Dividing yields the double nearest to the true quotient, so it
    // equals the literal; multiplying by a rounded reciprocal need not.
    for (const Case& c : numbers) {
        const std::optional<PrefStored> v = PrefDefaultValue(*FindPrefDef(c.id));
        ASSERT_TRUE(v) << c.id;
        EXPECT_EQ(v->type, PrefStored::Double) << c.id;
        EXPECT_EQ(v->d, c.expected) << c.id;
    }
    // The bounds of an angle row stay in degrees although its stored value is in radians. Bounds
    // must therefore be compared with the shown number, as EveryRowReads does.
    EXPECT_STREQ(FindPrefDef(222)->range, "0.000 45 0.1");

    struct IntCase {
        int id;
        int32_t expected;
    };
    const IntCase ints[] = {{508, 5}, {467, -1}, {72, 1048592}, {261, 4}, {282, -326}, {214, -1}, {24, 200}};
    // Rows of several kinds share the Int form: 508 is a choice and 214 a check box, whose -1 must
    // survive as it stands.
    for (const IntCase& c : ints) {
        const std::optional<PrefStored> v = PrefDefaultValue(*FindPrefDef(c.id));
        ASSERT_TRUE(v) << c.id;
        EXPECT_EQ(v->type, PrefStored::Int) << c.id;
        EXPECT_EQ(v->i, c.expected) << c.id;
    }

    struct TextCase {
        int id;
        const char* expected;
    };
    const TextCase texts[] = {
        {441, "23.976 24 25 29.97 30 59.94 50 60 119.88 239.76"}, {417, ""}, {300, "none"}, {99, ""}};
    // An empty default is a real value of type Text, not the absence of one. The list of frame
    // rates in row 441 stays one string and is not split.
    for (const TextCase& c : texts) {
        const std::optional<PrefStored> v = PrefDefaultValue(*FindPrefDef(c.id));
        ASSERT_TRUE(v) << c.id;
        EXPECT_EQ(v->type, PrefStored::Text) << c.id;
        EXPECT_EQ(v->text, c.expected) << c.id;
    }

    // Row 0 is a title. It yields a result of type None, meaning that there is nothing to store,
    // which callers must keep apart from an empty optional, meaning that the default could not be
    // read.
    const std::optional<PrefStored> title = PrefDefaultValue(PrefDefs()[0]);
    ASSERT_TRUE(title);
    EXPECT_EQ(title->type, PrefStored::None);

    // The default "0.5" is fine by itself, but the range's scale of 0 makes the result unusable.
    // In the second case "1.5" must fail for an integer row instead of being cut to 1.
    PrefDef broken;
    broken.Set(PK_DOUBLE, 1, -1, -1, "k", "l", "0 1 1 0", "0.5", "", "g");
    EXPECT_FALSE(PrefDefaultValue(broken));
    broken.Set(PK_INT, 1, -1, -1, "k", "l", "", "1.5", "", "g");
    EXPECT_FALSE(PrefDefaultValue(broken));
}

// Every number row's texts read back: only the eight named constants of "Perspective" are not
// values, every range that is given is well formed and holds the default, and only four check
// boxes default to -1.
TEST(PrefsData, EveryRowReads) {
    std::set<int> unread, minusOne;
    for (const PrefDef& r : Rows()) {
        // Titles and actions have the id -1, so if one of them failed to read, -1 would appear in
        // the set and break the comparison at the end.
        if (!PrefDefaultValue(r)) unread.insert(r.id);
        if (r.kind == PK_INT || r.kind == PK_DOUBLE || r.kind == PK_ANGLE) {
            const std::optional<PrefRange> range = ParsePrefRange(r.range);
            ASSERT_TRUE(range) << r.id << " \"" << r.range << "\"";
            double shown = 0.0;
            if (range->count >= 2) {
                EXPECT_LE(range->min, range->max) << r.id;
                // Compares the default as shown, before scale or degrees are applied, because the
                // bounds are in the same units. The rows whose default is a named constant do not
                // parse as numbers and skip the bounds.
                if (ParsePrefNumber(r.dflt, shown)) {
                    EXPECT_GE(shown, range->min) << r.id;
                    EXPECT_LE(shown, range->max) << r.id;
                }
            }
            // A single number would be a minimum without a maximum. A row gives either no range or
            // at least both bounds.
            EXPECT_NE(range->count, 1) << r.id;
        }
        if (r.kind == PK_CHECK) {
            const std::string_view d = r.dflt;
            EXPECT_TRUE(d == "0" || d == "1" || d == "-1") << r.id;
            if (d == "-1") minusOne.insert(r.id);
        }
        if (r.kind == PK_ACTION || r.kind == PK_MODEL || r.kind == PK_COMPRESSION) {
            // For these kinds the range text is a whole number used as a code, such as "4" for
            // "Solver Calibration", so it must parse as an integer and not as a pair of bounds.
            int32_t code = -1;
            EXPECT_TRUE(ParsePrefInt(r.range, code)) << r.label;
        }
    }
    EXPECT_EQ(unread, (std::set<int>{397, 398, 399, 400, 401, 402, 403, 404}));
    EXPECT_EQ(minusOne, (std::set<int>{81, 214, 344, 496}));
}

TEST(PrefsData, NumbersIgnoreTheLocale) {
    // In force until the end of the test. The table's texts use a decimal point, so a parser that
    // follows the C locale would stop at the point or misread the number.
    CommaLocale comma;
    const std::optional<PrefStored> v = PrefDefaultValue(*FindPrefDef(278));
    ASSERT_TRUE(v);
    EXPECT_EQ(v->d, 0.3);
    double d = 0.0;
    EXPECT_TRUE(ParsePrefNumber("24.892", d));
    EXPECT_EQ(d, 24.892);
    // The comma form must be refused outright, not read as 24 with the rest ignored, even while
    // the locale uses commas.
    EXPECT_FALSE(ParsePrefNumber("24,892", d));
}

}  // namespace
