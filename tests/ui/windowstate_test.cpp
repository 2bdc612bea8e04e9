// The window-state cache: entries opened by command and instance, values by name and type,
// placements saved for floating windows, closing a view window, and the entries carried by a
// scene file.

#include "ui/windowstate.h"

#include <gtest/gtest.h>

#include "platform/dialogwindow.h"
#include "scenefile/projectfiles.h"
#include "settings/presetstore.h"
#include "settings/presettree.h"
#include "tests/support/prefsfixture.h"
#include "tests/support/projectfixture.h"

namespace {

// The fixture adds nothing of its own; the separate name only groups these tests and gives each
// one the preferences set-up of its base.
struct WindowStateTest : prefsfixture::PrefsTest {};

// An entry is keyed by command number and instance, not by window. The single handle is moved from
// entry to entry by successive Open calls, and the entries it leaves stay in the cache, which is
// why indexes 0 and 1 can both be read at the end.
TEST_F(WindowStateTest, OpenMakesOneEntryPerWindow) {
    auto first = Window::CreateDialog(nullptr);
    auto second = Window::CreateDialog(nullptr);
    WindowStateHandle h;
    ASSERT_TRUE(h.Open(40741, 0, true, first.get()));
    EXPECT_EQ(h.ChangeText(), "Opening window state");
    int v = 0;
    EXPECT_TRUE(h.GetInt("FloatingState", 0, v));
    // The floating flag given to Open is stored as 2 while the window is open. The closing test
    // below reads 1 for the same key once the window is on its way out.
    EXPECT_EQ(v, 2);
    EXPECT_TRUE(h.GetInt("MenuID", 0, v));
    EXPECT_EQ(v, 40741);
    EXPECT_EQ(std::string(ViewEntry(3, 0)->Name()), "Green Screen");
    // The same command and instance opens the same entry, now docked in another window.
    ASSERT_TRUE(h.Open(40741, 0, false, second.get()));
    EXPECT_EQ(ViewEntryCount(), 1);
    EXPECT_EQ(FindEntryByWindow(3, first.get()), -1);
    EXPECT_EQ(FindEntryByWindow(3, second.get()), 0);
    ASSERT_TRUE(h.Open(12345, 3, false, first.get()));
    // A command without a known name gets one built from its number, so 12345 becomes
    // "MenuID12345", whereas 40741 above is found as "Green Screen".
    EXPECT_EQ(std::string(ViewEntry(3, 1)->Name()), "MenuID12345");
    EXPECT_EQ(EntryName(40231), "Camera View");
    h.Release();
    EXPECT_FALSE(h.IsBound());
    // A getter that fails still writes the default to its output. After Release, v therefore turns
    // from 40741 into -5, and a caller that ignores the result gets the default and not a stale
    // value.
    EXPECT_FALSE(h.GetInt("MenuID", -5, v));
    EXPECT_EQ(v, -5);
}

// A name can hold a number and a text side by side. Int and double share the number, so the last
// of the two setters wins, while the text is replaced only by SetString.
TEST_F(WindowStateTest, ValuesByNameAndType) {
    auto w = Window::CreateDialog(nullptr);
    WindowStateHandle h;
    h.Open(40231, 4, true, w.get());
    h.SetDouble("zoom", 1.5);
    h.SetString("zoom", "wide");
    // This overwrites the 1.5 and leaves "wide" alone, as the two reads below confirm.
    h.SetInt("zoom", 3);  // the number again
    double d = 0;
    std::string t;
    EXPECT_TRUE(h.GetDouble("zoom", 0, d));
    EXPECT_EQ(d, 3);
    EXPECT_TRUE(h.GetString("zoom", "", t));
    EXPECT_EQ(t, "wide");
    EXPECT_FALSE(h.GetString("pan", "none", t));
    EXPECT_EQ(t, "none");
    int n = 0;
    h.SetDouble("half", 2.5);
    EXPECT_TRUE(h.GetInt("half", 0, n));
    EXPECT_EQ(n, 2);  // nearest, halves to even

    EXPECT_TRUE(IsPlacementKey("HWND"));
    EXPECT_FALSE(IsPlacementKey("zoom"));
    // Both the number and the text called "zoom" go, but the values that identify the entry, such
    // as InstanceNumber, must stay or the entry could no longer be matched to its window's command
    // and instance.
    h.RemoveViewSettings();
    EXPECT_FALSE(h.GetDouble("zoom", 0, d));
    EXPECT_FALSE(h.GetString("zoom", "", t));
    EXPECT_TRUE(h.GetInt("InstanceNumber", 0, n));
    EXPECT_EQ(n, 4);
}

// SavePlacement finds the entry by its window, binds the handle to it and clears the view settings
// before it records the placement. A window that saves its state must therefore call it first and
// write its own settings afterwards.
TEST_F(WindowStateTest, SavePlacementReplacesTheViewSettings) {
    auto floating = Window::CreateDialog(nullptr);
    auto docked = Window::CreateDialog(nullptr);
    floating->SetRect({100, 200, 500, 600});
    docked->SetRect({0, 0, 50, 50});
    {
        WindowStateHandle h;
        h.Open(40741, 0, true, floating.get());
        h.SetDouble("greenScreenAlpha", 0.5);
        // Opening again moves the handle to the second entry, so the next SetDouble lands there
        // and each entry holds its own greenScreenAlpha.
        h.Open(40012, 1, false, docked.get());
        h.SetDouble("greenScreenAlpha", 0.5);
    }
    WindowStateHandle h;
    EXPECT_FALSE(h.SavePlacement(static_cast<Window*>(nullptr)));
    ASSERT_TRUE(h.SavePlacement(floating.get()));
    EXPECT_EQ(h.ChangeText(), "Saving view state");
    double d = 0;
    EXPECT_FALSE(h.GetDouble("greenScreenAlpha", 0, d));
    ScreenRect r;
    EXPECT_TRUE(h.GetRect("placement", {}, r));
    EXPECT_EQ(r, (ScreenRect{100, 200, 500, 600}));
    // The test sets only the window's rectangle; SavePlacement adds the monitor, its usable area
    // and the dpi by itself.
    EXPECT_TRUE(h.GetRect("monitor", {}, r));
    EXPECT_EQ(r, (ScreenRect{0, 0, 1920, 1080}));
    EXPECT_TRUE(h.GetRect("usable", {}, r));
    int dpi = 0;
    EXPECT_TRUE(h.GetInt("dpi", 0, dpi));
    EXPECT_EQ(dpi, 96);

    // A docked window keeps no placement.
    ASSERT_TRUE(h.SavePlacement(docked.get()));
    // The handle now points at the docked entry. The missing greenScreenAlpha shows that the
    // settings are cleared even when no placement is written in their stead.
    EXPECT_FALSE(h.GetRect("placement", {}, r));
    EXPECT_FALSE(h.GetDouble("greenScreenAlpha", 0, d));
}

// The order inside CloseViewWindow matters: the state changes to closed, then the window is asked
// to save, and only then is the window detached from its entry. Detaching earlier would make
// SavePlacement fail inside the handler, since it looks the entry up by window.
TEST_F(WindowStateTest, ClosingAViewWindowAsksItToSaveAndForgetsIt) {
    // Stays -1 if the handler is never called or SavePlacement fails, so neither case can pass for
    // a real state.
    double floatingSeen = -1;
    auto w = Window::CreateDialog([&](Window& self, unsigned message, uintptr_t, intptr_t) -> intptr_t {
        if (message != kMsgSaveViewState) return 0;
        WindowStateHandle h;
        if (h.SavePlacement(&self)) {
            h.SetDouble("greenScreenAlpha", 0.75);
            int floating = 0;
            h.GetInt("FloatingState", 0, floating);
            floatingSeen = floating;
        }
        return 1;
    });
    {
        WindowStateHandle h;
        h.Open(40741, 0, true, w.get());
    }
    CloseViewWindow(w.get());
    EXPECT_EQ(floatingSeen, 1);  // floating and closed when the window saves
    EXPECT_EQ(w->CountReceived(kMsgSaveViewState), 1);
    EXPECT_EQ(FindEntryByWindow(3, w.get()), -1);
    WindowStateHandle h;
    // The window is forgotten but its entry is not: Bind reaches it by command number, and the
    // value written during the close is still there.
    ASSERT_TRUE(h.Bind("Examine view state", 40741));
    double d = 0;
    EXPECT_TRUE(h.GetDouble("greenScreenAlpha", 0, d));
    EXPECT_EQ(d, 0.75);
    // A window without an entry is left alone.
    auto other = Window::CreateDialog(nullptr);
    CloseViewWindow(other.get());
    CloseViewWindow(nullptr);
    EXPECT_EQ(other->CountReceived(kMsgSaveViewState), 0);
}

}  // namespace

// The project save asks every window to store its state and the scene file carries the
// entries; after the load preference 332 keeps them (3, or 2 in a scene saved on this
// machine) or drops them (0).
struct WindowStateSceneTest : projectfixture::ProjectTest {
    // Forwards the save and load hooks to the window-state functions. The leading :: is needed
    // because the bare name would find the member function, whose parameters don't match.
    struct Hooks : projectfixture::RecordingHooks {
        void SaveAllWindowState(QuaI&) override { ::SaveAllWindowState(); }
        void ApplyViewCacheOnLoad(QuaI& app) override { ::ApplyViewCacheOnLoad(app, false); }
    } windowHooks;
    void SetUp() override {
        ProjectTest::SetUp();
        app->projectHooks = &windowHooks;
        // The scene's presets live in the scene file, as the application's libraries have it.
        store->SetSourceFilename(3, store->sceneMarker);
    }
};

// Each pass saves, empties the cache and loads, so whatever is found afterwards can only have come
// from the file.
TEST_F(WindowStateSceneTest, EntriesSurviveASceneSaveAndLoad) {
    const std::string path = Path("views.qvs");
    StrBuf name;
    name.AssignC(path.c_str());
    app->SetFileName(name);
    Xform34 pose;
    // The two rows are chosen to differ from their transpose: with rows and columns swapped, row 0
    // would hold y = -1 and row 1 would hold x = 1, and the checks below would fail.
    pose.SetRow(0, 0, 1, 0).SetRow(1, -1, 0, 0);
    pose.T[0] = 1, pose.T[1] = -2, pose.T[2] = 3.5;
    for (int mode : {3, 2, 0}) {
        SCOPED_TRACE(mode);
        SetPref(332, mode);
        // Clears what the previous mode's load brought back, which would otherwise mix with this
        // pass's entries.
        RemoveAllEntries();
        // The floating view stores its placement and settings when asked, as a view does.
        auto floating = Window::CreateDialog([&](Window& self, unsigned message, uintptr_t, intptr_t) -> intptr_t {
            if (message != kMsgSaveViewState) return 0;
            WindowStateHandle h;
            if (!h.SavePlacement(&self)) return 0;
            h.SetDouble("zoom", 2.5);
            h.SetString("channel", "Luma");
            h.SetXform("pose", pose);
            return 1;
        });
        floating->SetRect({100, 200, 500, 600});
        auto docked = Window::CreateDialog(nullptr);
        {
            WindowStateHandle h;
            h.Open(40231, 4, true, floating.get());
            h.Open(40012, 1, false, docked.get());
            // The docked window has no handler to call SavePlacement, so this value, written
            // straight into the entry, is not cleared when the save asks the windows for their
            // state.
            h.SetInt("layout", 7);
        }
        ASSERT_EQ(SaveProject(*app, 0), 1);
        floating.reset();
        docked.reset();
        RemoveAllEntries();
        ASSERT_EQ(ViewEntryCount(), 0);

        ASSERT_EQ(LoadProject(*app, path.c_str(), 2), 1);
        if (mode == 0) {
            EXPECT_EQ(ViewEntryCount(), 0);
            continue;
        }
        ASSERT_EQ(ViewEntryCount(), 2);
        WindowStateHandle h;
        ASSERT_TRUE(h.Examine(40231, 4));
        int n = 0;
        double d = 0;
        std::string text;
        ScreenRect r;
        Xform34 x;
        EXPECT_TRUE(h.GetDouble("zoom", 0, d));
        EXPECT_EQ(d, 2.5);
        EXPECT_TRUE(h.GetString("channel", "", text));
        EXPECT_EQ(text, "Luma");
        EXPECT_TRUE(h.GetRect("placement", {}, r));
        EXPECT_EQ(r, (ScreenRect{100, 200, 500, 600}));
        EXPECT_TRUE(h.GetXform("pose", Xform34(), x));
        EXPECT_EQ(x.GetRow(0).y, 1);
        EXPECT_EQ(x.GetRow(1).x, -1);
        EXPECT_EQ(x.Translation().y, -2);
        EXPECT_EQ(x.Translation().z, 3.5);
        EXPECT_TRUE(h.GetInt("FloatingState", 0, n));
        // The state is restored as it was at the save, so it says floating although no window is
        // attached yet, as the null LiveWindow shows.
        EXPECT_EQ(n, 2);
        EXPECT_EQ(h.LiveWindow(), nullptr);
        ASSERT_TRUE(h.Examine(40012, 1));
        EXPECT_TRUE(h.GetInt("layout", 0, n));
        EXPECT_EQ(n, 7);
    }
}
