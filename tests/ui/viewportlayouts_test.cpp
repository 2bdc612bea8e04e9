// Viewport layouts and safe areas as preset lists: answers without a list, adding, copying,
// current layouts and safe-area rectangles.

#include "ui/viewportlayouts.h"

#include <gtest/gtest.h>

#include "settings/presetstore.h"
#include "settings/presettree.h"
#include "tests/support/prefsfixture.h"

namespace {

// Runs the layout and safe-area lists against a real preset store. MakeList creates the named list
// under a source in an edit of its own; a list object made afterwards binds to it. The tests then
// open a second edit with Lock, change entries through the list object and close with Accept.
// Entries are addressed by index, so additions and deletions decide what a later index means.
struct LayoutsTest : prefsfixture::PrefsTest {
    // Makes the list node of the source inside a preset edit.
    void MakeList(int source, const char* name) {
        store->Lock();
        store->FindOrAddNamed(store->CurrentComplete(source), name, name);
        store->Accept("make list");
    }
};

// No MakeList call comes first, so each query has to give its fallback: "?" for a name, -1 for an
// index, and an untouched string from LayoutNameInto.
TEST_F(LayoutsTest, WithoutAListNothingIsFoundOrAdded) {
    ViewportLayouts layouts;
    EXPECT_FALSE(layouts.IsBound());
    EXPECT_EQ(layouts.LayoutName(0), "?");
    EXPECT_EQ(layouts.FindLayoutIndex("Quad"), -1);
    EXPECT_EQ(layouts.AddNewLayout(), -1);
    std::string name = "kept";
    layouts.LayoutNameInto(0, name);
    EXPECT_EQ(name, "kept");
    SafeAreas areas;
    EXPECT_EQ(areas.AddSafeArea("Action", {}), -1);
    EXPECT_EQ(areas.SafeAreaName(0), "?");
}

TEST_F(LayoutsTest, LayoutsAddCopyAndBecomeCurrent) {
    // Two sources get a list of the same name, so that one can be copied into the other below.
    MakeList(3, "Viewport Layouts");
    MakeList(2, "Viewport Layouts");
    store->Lock();
    ViewportLayouts layouts;
    ASSERT_TRUE(layouts.IsBound());
    for (int i = 0; i < 3; ++i) layouts.AddNewLayout();
    layouts.LayoutAt(1)->SetName("Quad");
    // Three layouts hold indexes 0 to 2, so the fourth gets 3. It becomes current without a
    // further call.
    EXPECT_EQ(layouts.AddNewLayout(), 3);
    EXPECT_EQ(layouts.LayoutName(3), "Splash");
    EXPECT_EQ(layouts.Current(), layouts.LayoutAt(3));
    EXPECT_EQ(layouts.FindLayoutIndex("Quad"), 1);
    EXPECT_EQ(layouts.SetCurrentByName("Quad"), layouts.LayoutAt(1));
    layouts.Current()->SetDouble("kind", 2);
    EXPECT_EQ(layouts.CurrentValueCount(), 1);
    // The copy takes the name and the values along. Names need not be unique: indexes 1 and 4 are
    // both "Quad" now.
    EXPECT_EQ(layouts.AddCopyOfCurrent(), 4);
    EXPECT_EQ(layouts.LayoutName(4), "Quad");
    EXPECT_EQ(layouts.CurrentValueCount(), 1);
    // Empties the layout but keeps it in the list, which still has 3 + 1 + 1 = 5 entries below.
    layouts.DeleteCurrentValues();
    EXPECT_EQ(layouts.CurrentValueCount(), 0);
    EXPECT_EQ(layouts.SetCurrentById(layouts.LayoutAt(2)->uid), layouts.LayoutAt(2));
    // An unknown id, or an index past the end, gives null instead of a layout.
    EXPECT_EQ(layouts.SetCurrentById(-7), nullptr);
    EXPECT_EQ(layouts.SetCurrent(9), nullptr);

    layouts.CopyLayoutsFrom(layouts);  // the same list: nothing
    EXPECT_EQ(layouts.LayoutCount(), 5);
    ViewportLayouts user(2);
    user.CopyLayoutsFrom(layouts);
    EXPECT_EQ(user.LayoutCount(), 5);
    EXPECT_EQ(user.Current(), user.LayoutAt(4));
    layouts.DeleteLayout(0);
    layouts.DeleteAllLayouts();
    EXPECT_EQ(layouts.LayoutCount(), 0);
    store->Accept("layouts");
    // A layout node is enough to find its list: the source comes out as 2 and the node itself is
    // current.
    ViewportLayouts of = ViewportLayouts::OfLayout(user.LayoutAt(0));
    EXPECT_EQ(of.Source(), 2);
    EXPECT_EQ(of.Current(), user.LayoutAt(0));
}

TEST_F(LayoutsTest, SafeAreasKeepTheirRectangles) {
    MakeList(3, "Safe Areas");
    store->Lock();
    SafeAreas areas;
    EXPECT_EQ(areas.AddSafeArea("Action", {0.05, 0.05, 0.95, 0.95}), 0);
    EXPECT_EQ(areas.AddSafeArea("Title", {0.1, 0.1, 0.9, 0.9}), 1);
    SafeRect r;
    ASSERT_TRUE(areas.GetSafeAreaRect(1, r));
    EXPECT_EQ(r.x1, 0.9);
    // Index 2 is one past the end. The rectangle is reset to inverted bounds, so the 0.9 read
    // before does not linger in r.
    EXPECT_FALSE(areas.GetSafeAreaRect(2, r));
    EXPECT_EQ(r.x0, 1e30);
    EXPECT_EQ(r.y1, -1e30);
    // A missing edge does not fail the read: y1 falls back to -1e30 and the other edges keep their
    // stored values.
    areas.GetSafeArea(0)->DeleteValueByName("y1");
    ASSERT_TRUE(areas.GetSafeAreaRect(0, r));
    EXPECT_EQ(r.y1, -1e30);
    EXPECT_EQ(r.x1, 0.95);
    // The order is x0, y0, x1, y1, and the set puts back the value deleted above.
    areas.SetSafeAreaRect(0, {1, 2, 3, 4});
    areas.GetSafeAreaRect(0, r);
    EXPECT_EQ(r.y1, 4);
    EXPECT_EQ(areas.FindSafeAreaIndex("Title"), 1);
    // Deleting shifts the later entries down, so "Title" moves from index 1 to 0.
    areas.DeleteSafeArea(0);
    EXPECT_EQ(areas.SafeAreaName(0), "Title");
    areas.DeleteAllSafeAreas();
    EXPECT_EQ(areas.Count(), 0);
    store->Accept("areas");
}

}  // namespace
