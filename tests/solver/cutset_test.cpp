/*
 * Checks how the block-size table text is read and how it decides whether the normal equations are
 * reduced in blocks. Two readers are compared: ParseCutsetText keeps whatever it can read, while
 * ParseCutsetTable returns either a full table or a message naming the first fault.
 * ChooseReduceBlock then picks a group by block size and a pair by block count, and sets either
 * the nominal block size or 0. The last tests follow the two preferences into a newly built
 * Cranker, where both readers meet: the readable items are used and the fault becomes a note.
 */
#include "solver/cutset.h"

#include <gtest/gtest.h>

#include <expected>
#include <string>
#include <vector>

#include "settings/prefs.h"
#include "tests/support/prefsfixture.h"

namespace {

// Writes the groups as "(key) frames/trackers ...;" so that a whole table can be compared as one
// string and a mismatch is readable.
std::string Dump(const Cranker& c) {
    std::string s;
    for (const CutsetGroup& g : c.options.cutset) {
        s += "(" + std::to_string(g.key) + ")";
        for (const CutsetPair& p : g.pairs) s += " " + std::to_string(p.frames) + "/" + std::to_string(p.trackers);
        s += ";";
    }
    return s;
}

struct Parsed {
    Cranker c{nullptr, nullptr};
    explicit Parsed(const char* text) {
        // The Cranker constructor has already filled the options from the preferences, so they are
        // emptied first to leave only what the text produces.
        c.options.cutset.clear();
        c.options.want_timing = 0;
        ParseCutsetText(c.options, text);
    }
};

TEST(CutsetTable, TextsParseIntoGroups) {
    // An empty text and a lone "x" both give the built-in five groups. A group that ends up
    // without pairs is dropped, as (6) is in "(6)(7) 50/80". Trailing text after a pair is
    // tolerated, so "3/4x" counts as 3/4, while halves such as "3/" and "/6" are skipped.
    const struct {
        const char* text;
        const char* groups;
        int timing;
    } cases[] = {
        {"",
         "(6) 50/80 100/100 120/120 450/160 1200/180;(7) 50/80 90/100 120/120 450/160 950/180;"
         "(12) 50/80 70/100 120/120 300/160 700/180;(13) 50/100 90/120 300/160 550/180;"
         "(24) 50/120 220/140 450/160 500/180 950/220 1300/240 1800/280;",
         0},
        {"x",
         "(6) 50/80 100/100 120/120 450/160 1200/180;(7) 50/80 90/100 120/120 450/160 950/180;"
         "(12) 50/80 70/100 120/120 300/160 700/180;(13) 50/100 90/120 300/160 550/180;"
         "(24) 50/120 220/140 450/160 500/180 950/220 1300/240 1800/280;",
         0},
        {"(6) 50/80 100/100", "(6) 50/80 100/100;", 0},
        {"(6)(7) 50/80", "(7) 50/80;", 0},
        // A pair behind a group marker belongs to the marker's item and is lost.
        {"(6) 1/2\t3/4x\r\n(9)5/6", "(6) 1/2 3/4;", 0},
        {"* (6) 1/2", "(6) 1/2;", 1},
        {"*5/6 (6) 1/2", "(6) 1/2;", 1},
        {"1/2 (6) 3/ 4/5 /6 a/7", "(6) 4/5;", 0},
        // Numbers beyond an int make their item ignored.
        {"(99999999999) 1/2 (3) 4/99999999999 5/6", "(3) 5/6;", 0},
        {"(-2147483648) -2147483648/2147483647", "(-2147483648) -2147483648/2147483647;", 0},
    };
    for (const auto& k : cases) {
        Parsed p(k.text);
        EXPECT_EQ(Dump(p.c), k.groups) << k.text;
        EXPECT_EQ(p.c.options.want_timing, k.timing) << k.text;
    }
}

std::string Dump(const CutsetTable& t) {
    // Unlike the other overload, this one shows the timing flag, as a leading "*" wherever the
    // star stood in the text.
    std::string s = t.want_timing ? "*" : "";
    for (const CutsetGroup& g : t.groups) {
        s += "(" + std::to_string(g.key) + ")";
        for (const CutsetPair& p : g.pairs) s += " " + std::to_string(p.frames) + "/" + std::to_string(p.trackers);
        s += ";";
    }
    return s;
}

TEST(CutsetTable, ATextParsesToItsTableOrToTheLineAndItemAtFault) {
    // Much that the forgiving reader skips is an error here. A marker without pairs is reported on
    // the marker's own line, even when the next marker comes lines later, and "\r\n" counts as one
    // line end.
    const struct {
        const char* text;
        const char* table;  // "" for an error
        const char* error;
    } cases[] = {
        {"x",
         "(6) 50/80 100/100 120/120 450/160 1200/180;(7) 50/80 90/100 120/120 450/160 950/180;"
         "(12) 50/80 70/100 120/120 300/160 700/180;(13) 50/100 90/120 300/160 550/180;"
         "(24) 50/120 220/140 450/160 500/180 950/220 1300/240 1800/280;",
         ""},
        {" (6)\t1/2\r\n(12) 3/4 0/0 *\n", "*(6) 1/2;(12) 3/4 0/0;", ""},
        {"(-3) 1/2(4) 5/6", "(-3) 1/2;(4) 5/6;", ""},
        {"(6) 50/80 a/7", "", "line 1: \"a/7\" is not a group marker \"(n)\", a pair \"frames/trackers\" or \"*\""},
        {"xy", "", "line 1: \"xy\" is not a group marker \"(n)\", a pair \"frames/trackers\" or \"*\""},
        {"1/2 (6) 3/4", "", "line 1: \"1/2\" comes before the first group marker \"(n)\""},
        {"(6)(7) 50/80", "", "line 1: \"(6)\" has no pair after it"},
        {"(6) 1/2 (7)\n\n(8) 3/4", "", "line 1: \"(7)\" has no pair after it"},
        {"(6) 1/2\n(7)", "", "line 2: \"(7)\" has no pair after it"},
        {"(6) 50/80\r\n(7) 3/4x", "", "line 2: \"3/4x\" has text after its pair \"frames/trackers\""},
        {"(6) 1/2\n\n(9)5/6", "", "line 3: \"(9)5/6\" is not a group marker \"(n)\""},
        {"(6 1/2", "", "line 1: \"(6\" is not a group marker \"(n)\""},
        {"(99999999999) 1/2", "", "line 1: \"(99999999999)\" is not a group marker \"(n)\""},
        {"(6) 1/99999999999", "",
         "line 1: \"1/99999999999\" is not a group marker \"(n)\", a pair \"frames/trackers\" or \"*\""},
        {"(6) 50/-1", "", "line 1: \"50/-1\" holds a negative count"},
        {"(6) 1/2 *x", "", "line 1: \"*x\" has text after \"*\""},
        // The first fault is named.
        {"(6) 1/2 b\nc", "", "line 1: \"b\" is not a group marker \"(n)\", a pair \"frames/trackers\" or \"*\""},
    };
    for (const auto& k : cases) {
        const std::expected<CutsetTable, std::string> t = ParseCutsetTable(k.text);
        if (*k.table) {
            // The streamed message is evaluated only when the check fails, which matters because
            // error() may not be called on a result that holds a value. The assertion also leaves
            // the test before the table is dereferenced.
            ASSERT_TRUE(t.has_value()) << k.text << ": " << t.error();
            EXPECT_EQ(Dump(*t), k.table) << k.text;
        } else {
            ASSERT_FALSE(t.has_value()) << k.text;
            EXPECT_EQ(t.error(), k.error) << k.text;
        }
    }
}

TEST(CutsetTable, ChoiceFollowsTheNearestGroupAndItsPairs) {
    // The group is the one whose key is nearest the first block's size, and the pair is the last
    // one whose frame count does not exceed nblk. Blocking stays on when the points reach that
    // pair's tracker count. Size 9 is 2 from group 7 and 3 from group 12, so pair 50/80 applies
    // and 90 points pass; size 18 is 5 from 13 and 6 from 24, so 50/100 applies and 85 points
    // fail.
    const struct {
        int nominal, firstBlock, nblk, points, expected;
    } cases[] = {
        {48, 6, 1300, 170, 0},                         // pair 1200/180
        {48, 6, 1300, 180, 48},  {48, 6, 40, 80, 48},  // before the first pair's frames: the first pair
        {48, 6, 40, 79, 0},      {48, 9, 80, 90, 48},  // group 7 (group 12 would refuse)
        {48, 18, 60, 85, 0},                           // group 13, 5 away
        {0, 6, 1300, 100000, 0}, {32, 6, 1300, 100000, 32},
        {48, 6, 1200, 170, 0},   // exactly a pair's frames: that pair (1200/180)
        {48, 6, 1199, 170, 48},  // one frame fewer: the pair before it (450/160)
    };
    for (const auto& k : cases) {
        Parsed p("");
        p.c.options.nominal_blocksize = k.nominal;
        p.c.normal.nblk = k.nblk;
        p.c.normal.blkSize.assign(k.nblk, k.firstBlock);
        // Each point takes three columns, so the point count compared with the table is colL / 3.
        p.c.normal.colL = 3 * k.points;
        ChooseReduceBlock(p.c.normal, p.c.options);
        EXPECT_EQ(p.c.normal.reduce_block, k.expected) << k.firstBlock << " " << k.nblk << " " << k.points;
    }
    // The first of two equally near groups.
    Parsed tie("(12) 50/80 (24) 50/120");
    tie.c.options.nominal_blocksize = 48;
    tie.c.normal.nblk = 60;
    // Size 18 is 6 away from both 12 and 24. The 85 points pass the first group's 50/80 but would
    // fail the second's 50/120, so the result tells which one was chosen.
    tie.c.normal.blkSize.assign(60, 18);
    tie.c.normal.colL = 3 * 85;
    ChooseReduceBlock(tie.c.normal, tie.c.options);
    EXPECT_EQ(tie.c.normal.reduce_block, 48);
    // No blocks: the group nearest 0; a table without groups keeps blocking on.
    Parsed none("(5) junk");
    none.c.options.nominal_blocksize = 48;
    ChooseReduceBlock(none.c.normal, none.c.options);
    EXPECT_EQ(none.c.normal.reduce_block, 48);
}

// The built-in preferences with their defaults, which the test then changes.
struct CutsetPrefsTest : prefsfixture::PrefsTest {
    void SetUp() override {
        // The base set-up has to run first. The global preferences are then destroyed and created
        // again, so the pointer must be renewed before anything uses it, and the defaults are
        // loaded last, into the new object.
        prefsfixture::PrefsTest::SetUp();
        DestroyGlobalPrefs();
        prefs = &CreateGlobalPrefs(0);
        Prefs::SetDefaults();
    }
};

TEST_F(CutsetPrefsTest, TheContextReadsBothPreferences) {
    {
        Cranker c(nullptr, nullptr);
        EXPECT_EQ(c.options.nominal_blocksize, 48);
        EXPECT_EQ(c.options.cutset.size(), 5u);
    }
    // SetInt and SetString take the value first and the preference number second: 372 is the
    // nominal block size and 373 the table text.
    prefs->SetInt(12, 372);
    prefs->SetString("(6)(7) 50/80 *", 373);
    // Preferences are read when a Cranker is built, so a new one is needed to see the change.
    Cranker c(nullptr, nullptr);
    EXPECT_EQ(c.options.nominal_blocksize, 12);
    EXPECT_EQ(Dump(c), "(7) 50/80;");
    EXPECT_EQ(c.options.want_timing, 1);
}

// A table that does not parse keeps its readable items, as it always has, and says why.
TEST_F(CutsetPrefsTest, ABadTableIsUsedForWhatItCanReadWithTheReasonNoted) {
    prefs->SetString("(6) 50/80 a/7 (7) 9/10", 373);
    Cranker c(nullptr, nullptr);
    // Only the unreadable "a/7" is lost; the groups on either side of it survive.
    EXPECT_EQ(Dump(c), "(6) 50/80;(7) 9/10;");
    EXPECT_EQ(c.options.notes,
              std::vector<std::string>{"The block-size table (preference cutset) is used without what it cannot read: "
                                       "line 1: \"a/7\" is not a group marker \"(n)\", a pair \"frames/trackers\" "
                                       "or \"*\"."});
    prefs->SetString("(6) 50/80", 373);
    // A table that parses cleanly leaves no note, so a note always points to something that was
    // skipped.
    EXPECT_TRUE(Cranker(nullptr, nullptr).options.notes.empty());
}

}  // namespace
