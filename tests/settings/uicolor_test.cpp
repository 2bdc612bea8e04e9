/*
 * Tests the catalogue of interface colours, the cache of GDI pens and brushes made from them, and
 * the table of float colours. Cache and table are process-wide arrays addressed by the catalogue's
 * index, so the fixtures empty them around a test. A pen or brush request compares the cached
 * entry with the current colour and replaces what is out of date. The tests follow the life of a
 * handle by querying old handles with GdiQuery and by comparing the number of live objects with
 * one taken beforehand.
 */
#include "settings/uicolor.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "settings/prefs.h"
#include "settings/presetstore.h"

namespace {

// Every test starts and ends with an empty cache and float table.
struct UIColorTest : ::testing::Test {
    void SetUp() override { Empty(); }
    void TearDown() override { Empty(); }
    // UIColorFreeAll deletes the GDI objects but leaves the entries in place, so it has to come
    // before Free. The other way round the handles would be lost with their entries and the
    // objects would stay alive.
    static void Empty() {
        UIColorFreeAll();
        UIColorCacheArray().Free();
        UIColorFloats().Free();
    }
};

// The same, with the process-wide preferences over a store with one built-in source, so that
// colours can be changed.
struct UIColorPrefsTest : UIColorTest {
    void SetUp() override {
        UIColorTest::SetUp();
        store = CreateEmptyPresetStore();
        store->SuppressUndo();
        auto* source = new WFPreset();
        source->SetName("Built-in");
        source->SetType("PresetSource");
        store->Root()->AddChild(source, -1);
        // The 0 picks the source just added, the only one in this store, so it must be in place
        // first.
        prefs = &CreateGlobalPrefs(0);
    }
    void TearDown() override {
        UIColorTest::TearDown();
        // ColourByPosition has already destroyed the preferences when it gets here, so a second
        // call must be harmless.
        DestroyGlobalPrefs();
        store->ResumeUndo();
        DestroyPresetStore();
    }
    WFPresetStore* store = nullptr;
    Prefs* prefs = nullptr;
};

}  // namespace

TEST(UIColorCatalog, IndicesAndGaps) {
    ASSERT_EQ(UIColorCatalogCount(), 396);
    // A set drops duplicates, so its size equals the row count only if no index occurs twice.
    std::set<int> seen;
    for (int r = 0; r < UIColorCatalogCount(); ++r) {
        const UIColorDef& d = UIColorCatalogRow(r);
        EXPECT_EQ(d.reserved, 0);
        // A default colour has to fit in 24 bits, which also leaves -1 free as a mark for no
        // colour.
        EXPECT_EQ(d.defaultColor & ~int64_t(0xFFFFFF), 0) << d.index;
        ASSERT_NE(d.name, nullptr);
        EXPECT_GT(std::strlen(d.name), 0u);
        EXPECT_EQ(UIColorCatalogRowOf(d.index), r);
        seen.insert(d.index);
    }
    EXPECT_EQ(seen.size(), 396u);
    EXPECT_EQ(*seen.begin(), 0);
    EXPECT_EQ(*seen.rbegin(), 425);

    // The indices run from 0 to 425, which is 426 numbers; less these 30 gaps that leaves the 396
    // rows.
    const std::set<int> gaps = {52,  54,  72,  96,  100, 110, 120, 195, 196, 197, 198, 203, 206, 262, 269,
                                270, 271, 272, 273, 285, 324, 338, 347, 348, 350, 351, 352, 353, 388, 389};
    // Starts one below the first index and ends one above the last, as both must be answered like
    // a gap: no row, and a default of 0.
    for (int i = -1; i <= 426; ++i) {
        const bool defined = i >= 0 && i < 426 && !gaps.contains(i);
        EXPECT_EQ(UIColorCatalogRowOf(i) >= 0, defined) << i;
        if (!defined) {
            EXPECT_EQ(UIColorDefault(i), 0) << i;
        }
    }
}

TEST(UIColorCatalog, NamesAndQuotedDefaults) {
    // Colours are written as in a COLORREF, blue in the high byte and red in the low one, so
    // 0x0000A0 is a dark red. Entries are told apart by index, not by name: 47 and 239 share
    // theirs.
    struct Case {
        int index;
        const char* name;
        int32_t colour;  // -1: no default given
    };
    const Case cases[] = {
        {88, "UI Background", 0x303030},
        {89, "UI Text", 0xE8E8E8},
        {316, "UI Highlight Text", 0xFFFFFF},
        {71, "UI Disabled Text", 0xA0A0A0},
        {74, "Button enabled text", 0xE8E8E8},
        {75, "Button disabled text", 0x808080},
        {356, "Button box", 0x646464},
        {257, "Button top", 0x5A5A5A},
        {258, "Button bottom", 0x141414},
        {259, "Button checked top", 0xC88080},
        {260, "Button checked bottom", 0x3C2828},
        {233, "Button hover", 0x806060},
        {234, "Button interior", 0x3A3A3A},
        {236, "Button pushed", 0xA03030},
        {93, "Listbox background", 0x404040},
        {94, "Listbox text", 0xFFFFFF},
        {418, "Edit background", 0x2D2D2D},
        {97, "Edit text", 0xE8E8E8},
        {73, "Tool tip background", 0xE1FFFF},
        {95, "Viewport Gutters", 0x303030},
        {2, "3DVu Background", 0x404040},
        {325, "Persp Background", 0x404040},
        {192, "GrphEd Background", 0x303030},
        {10, "CamVu Trackers", 0x00C000},
        {9, "CamVu Selected Trackers", 0x0000C8},
        {29, "Timebar OK", 0xFF8000},
        {30, "Timebar Bad", 0x0000A0},
        {425, "Progress bar", 0x10A010},
        // Names kept byte for byte, the trailing blank and the repeated name included.
        {0, "Button checked middle", -1},
        {108, "Flex 3-d, selected ", -1},
        {47, "CamVu Negative Blip", -1},
        {239, "CamVu Negative Blip", -1},
        {343, "CHAN: TKCHAN_H-A", -1},
        {402, "Spline, disabled/ignored", -1},
    };
    for (const Case& c : cases) {
        const int row = UIColorCatalogRowOf(c.index);
        // Stops the test here, since a negative row must not reach UIColorCatalogRow.
        ASSERT_GE(row, 0) << c.index;
        EXPECT_STREQ(UIColorCatalogRow(row).name, c.name) << c.index;
        if (c.colour >= 0) {
            EXPECT_EQ(UIColorDefault(c.index), c.colour) << c.index;
        }
    }
}

TEST_F(UIColorTest, PenIsReusedUntilItsWidthChanges) {
    const size_t live = GdiLiveObjectCount();
    const HPEN first = UIColorPen(10, 2);
    EXPECT_EQ(UIColorPen(10, 2), first);
    EXPECT_EQ(GdiLiveObjectCount(), live + 1);
    const GdiObjectInfo info = GdiQuery(first);
    EXPECT_EQ(info.kind, GdiKind::Pen);
    EXPECT_EQ(info.style, PS_SOLID);
    EXPECT_EQ(info.width, 2);
    EXPECT_EQ(info.colour, COLORREF(UIColor(10)));

    const HPEN wider = UIColorPen(10, 3);
    EXPECT_NE(wider, first);
    // Asking for another width deletes the old pen, so a caller must not hold on to a handle
    // across such a request.
    EXPECT_EQ(GdiQuery(first).kind, GdiKind::None);
    EXPECT_EQ(GdiQuery(wider).width, 3);
    EXPECT_EQ(GdiLiveObjectCount(), live + 1);

    // The brush of the same entry is independent of the pen's width.
    const HBRUSH brush = UIColorBrush(10);
    EXPECT_EQ(UIColorBrush(10), brush);
    EXPECT_NE(UIColorPen(10, 1), wider);
    EXPECT_EQ(UIColorBrush(10), brush);
    EXPECT_EQ(GdiQuery(brush).colour, COLORREF(UIColor(10)));

    // A negative index gets a null handle.
    EXPECT_EQ(UIColorPen(-1, 1), HPEN{});
    EXPECT_EQ(UIColorBrush(-1), HBRUSH{});
}

// The capacity goes 64, 128, 192 and then 264, so the last step is 72 and no longer the minimum of
// 64. Index 192 needs 193 entries and is the first to call for it.
TEST_F(UIColorTest, CacheGrowsByAtLeastSixtyFour) {
    struct Case {
        int index;
        int capacity;
    };
    const Case cases[] = {{0, 64}, {63, 64}, {64, 128}, {128, 192}, {191, 192}, {192, 264}, {200, 264}};
    for (const Case& c : cases) {
        // Each index has to reach its capacity from nothing, not from what the case before left
        // behind.
        Empty();
        UIColorPen(c.index, 1);
        EXPECT_EQ(UIColorCacheArray().count, c.index + 1) << c.index;
        EXPECT_EQ(UIColorCacheArray().capacity, c.capacity) << c.index;
    }
    // Entries made only to reach the requested index hold nothing.
    const UIColorCacheEntry& e = UIColorCacheArray()[199];
    // The last case asked for index 200, so 199 was only filled in on the way. No real colour
    // equals -1, so such an entry cannot pass for up to date.
    EXPECT_EQ(e.colour, -1);
    EXPECT_EQ(e.pen, HPEN{});
    EXPECT_EQ(e.width, 0);
    EXPECT_EQ(e.brush, HBRUSH{});
}

TEST_F(UIColorTest, RefreshAndFreeAll) {
    const size_t live = GdiLiveObjectCount();
    const HPEN pen = UIColorPen(5, 2);
    const HBRUSH brush = UIColorBrush(5);
    UIColorBrush(7);
    // A pen and a brush for entry 5 and a brush for entry 7.
    EXPECT_EQ(GdiLiveObjectCount(), live + 3);

    UIColorRefresh(-1);
    UIColorRefresh(300);  // beyond the cache: nothing
    EXPECT_EQ(GdiLiveObjectCount(), live + 3);

    UIColorRefresh(5);
    EXPECT_EQ(GdiQuery(pen).kind, GdiKind::None);
    EXPECT_EQ(GdiQuery(brush).kind, GdiKind::None);
    EXPECT_EQ(UIColorCacheArray()[5].colour, -1);
    EXPECT_EQ(UIColorCacheArray()[5].width, 0);
    // Only the brush of entry 7 is left, as a refresh touches a single entry.
    EXPECT_EQ(GdiLiveObjectCount(), live + 1);
    EXPECT_NE(UIColorPen(5, 2), pen);

    const int count = UIColorCacheArray().count;
    UIColorFreeAll();
    EXPECT_EQ(GdiLiveObjectCount(), live);
    // The entries stay, with their handles gone, so the array keeps its length.
    EXPECT_EQ(UIColorCacheArray().count, count);
    // After the handles are gone, a request makes a live pen rather than answering a dead one.
    const HPEN again = UIColorPen(5, 2);
    EXPECT_EQ(GdiQuery(again).kind, GdiKind::Pen);
    UIColorFreeAll();
}

// Pen and brush share the one colour kept in their entry, so a change must drop both, whichever is
// asked for. If the old brush stayed when the pen was renewed, the entry would hold the new colour
// and the brush would look current.
TEST_F(UIColorPrefsTest, ColourChangeReplacesPenAndBrush) {
    // SetColor takes the colour first and the index second; both are integers, so a swap would
    // still compile.
    prefs->SetColor(0x00C000, 10);
    ASSERT_EQ(UIColor(10), 0x00C000);
    const size_t live = GdiLiveObjectCount();
    const HPEN pen = UIColorPen(10, 2);
    const HBRUSH brush = UIColorBrush(10);
    EXPECT_EQ(GdiQuery(pen).colour, 0x00C000u);
    EXPECT_EQ(GdiQuery(brush).colour, 0x00C000u);

    // Asking for the pen alone drops both old handles.
    prefs->SetColor(0x123456, 10);
    const HPEN newPen = UIColorPen(10, 2);
    EXPECT_NE(newPen, pen);
    EXPECT_EQ(GdiQuery(pen).kind, GdiKind::None);
    EXPECT_EQ(GdiQuery(brush).kind, GdiKind::None);
    EXPECT_EQ(GdiQuery(newPen).colour, 0x123456u);
    EXPECT_EQ(GdiQuery(newPen).width, 2);
    EXPECT_EQ(UIColorCacheArray()[10].colour, 0x123456);
    const HBRUSH newBrush = UIColorBrush(10);
    EXPECT_NE(newBrush, brush);
    EXPECT_EQ(GdiQuery(newBrush).colour, 0x123456u);
    EXPECT_EQ(UIColorPen(10, 2), newPen);
    EXPECT_EQ(GdiLiveObjectCount(), live + 2);

    // And the brush alone, the same way.
    prefs->SetColor(0x654321, 10);
    const HBRUSH third = UIColorBrush(10);
    EXPECT_EQ(GdiQuery(newPen).kind, GdiKind::None);
    EXPECT_EQ(GdiQuery(newBrush).kind, GdiKind::None);
    EXPECT_EQ(GdiQuery(third).colour, 0x654321u);
    // Just the new brush: the pen is gone and is not made again until someone asks for it.
    EXPECT_EQ(GdiLiveObjectCount(), live + 1);
}

TEST_F(UIColorPrefsTest, ColourByPosition) {
    prefs->SetColor(0x0000A0, 30);
    prefs->SetColor(0xFFFFFF, 53);
    EXPECT_EQ(UIColor(30), 0x0000A0);
    EXPECT_EQ(UIColor(53), 0xFFFFFF);
    // An index without a catalogue entry reads 0 until a value is stored at its position;
    // setting it through the catalogue does nothing.
    prefs->SetColor(0x222222, 52);
    EXPECT_EQ(UIColor(52), 0);
    // Index 425 has a catalogue default of 0x10A010 but nothing stored here, so UIColor does not
    // fall back on the catalogue.
    EXPECT_EQ(UIColor(425), 0);
    WFPreset* colours = prefs->GroupNode(PREF_UICOLORS);
    ASSERT_NE(colours, nullptr);
    // Storing a colour at 53 has made the list long enough to have a position 52 that can be
    // replaced.
    ASSERT_GT(colours->values.count, 52);
    colours->ReplaceValue(52, WFPValue::FromColour("color_index52", 0x0A0B0C, WFPT_RGB));
    EXPECT_EQ(UIColor(52), 0x0A0B0C);
    DestroyGlobalPrefs();
    // Without preferences a colour reads 0 instead of failing.
    EXPECT_EQ(UIColor(30), 0);
}

TEST_F(UIColorPrefsTest, FloatTable) {
    prefs->SetColor(0x10A0FF, 7);  // red 0xFF, green 0xA0, blue 0x10
    BuildUIColorFloats();
    // One entry per index from 0 to 425, gaps included, so that an index can be used directly.
    ASSERT_EQ(UIColorFloatCount(), 426);
    EXPECT_EQ(UIColorFloats().capacity, 426);
    // The comparisons below are exact, so the expected values are formed by multiplying with this
    // factor; dividing by 255 could round differently.
    constexpr float k = 1.0f / 255.0f;
    const UIColorRGB c = UIColorFloat(7);
    EXPECT_EQ(c.red, 255.0f * k);
    EXPECT_EQ(c.green, float(0xA0) * k);
    EXPECT_EQ(c.blue, float(0x10) * k);
    EXPECT_EQ(UIColorFloat(8).red, 0.0f);

    // A refresh recomputes the one entry from the current colour.
    prefs->SetColor(0x000080, 7);
    // Entry 8 changes as well but is not refreshed, so its float stays at 0: the table is a copy
    // and does not follow the preferences by itself.
    prefs->SetColor(0x000080, 8);
    UIColorRefresh(7);
    EXPECT_EQ(UIColorFloat(7).red, float(0x80) * k);
    EXPECT_EQ(UIColorFloat(7).green, 0.0f);
    EXPECT_EQ(UIColorFloat(8).red, 0.0f);
    // The first index past the end must neither write nor make the table longer.
    UIColorRefresh(426);  // beyond the table: nothing
    EXPECT_EQ(UIColorFloatCount(), 426);
}
