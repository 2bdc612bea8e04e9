// Display DPI without a display and with stand-in DPI functions, monitor rectangles, and the
// cursor wrap at the screen edges.

#include <gtest/gtest.h>

#include "platform/dialogwindow.h"
#include "platform/display.h"
#include "ui/displaydpi.h"

namespace {

// Replaces the system's DPI functions and monitor list with test ones and checks the answers built
// on them. The test functions are lambdas without captures, so values go in and come out through
// globals like these. Functions, mode and monitors are set for the whole process, so a test that
// changes them puts the defaults back before it ends.
int gWindowDpi = 0;
int gCalls = 0;

TEST(DisplayDpi, NoDisplayAnswersAsASystemWithoutPerMonitorDpi) {
    SetDpiFunctionsForTesting(nullptr);
    SetDpiMode(0);
    EXPECT_FALSE(SetupProcessDpi());
    EXPECT_FALSE(IsHighDpi(nullptr));
    EXPECT_EQ(WindowDpi(nullptr), 96);
    EXPECT_EQ(PointDpi(10, 10), 96);
    EXPECT_FALSE(DialogRelayoutFrozen(nullptr));
    ScreenRect r{0, 0, 100, 50};
    // With no DPI functions present the rectangle must come back unchanged.
    AdjustRectForDpi(r, 0, false, 0, 96);
    EXPECT_EQ(r, (ScreenRect{0, 0, 100, 50}));
    // The default screen also answers for a point far outside it, so callers get a usable
    // rectangle.
    EXPECT_EQ(MonitorRect(5000, 5), (ScreenRect{0, 0, 1920, 1080}));
}

TEST(DisplayDpi, ModesAndTheHighDpiThreshold) {
    DpiFunctions f;
    f.getDpiForWindow = [](const void*) { return gWindowDpi; };
    f.setProcessDpiAwarenessContext = [](int) {
        ++gCalls;
        return true;
    };
    SetDpiFunctionsForTesting(&f);
    struct Case {
        int mode, dpi;
        bool high;
    };
    // Mode 0 decides by DPI and turns high only above 168, which is 175 percent of 96. Mode 1 is
    // high even at 96, and -1 and -2 stay low even at 192.
    const Case cases[] = {{0, 168, false},  {0, 169, true},   {0, 192, true}, {1, 96, true},
                          {-1, 192, false}, {-2, 192, false}, {7, 192, true}};
    for (const Case& c : cases) {
        SetDpiMode(c.mode);
        gWindowDpi = c.dpi;
        EXPECT_EQ(IsHighDpi(nullptr), c.high) << c.mode << " " << c.dpi;
    }
    // The plain DPI query still returns the 192 left by the last case.
    EXPECT_EQ(WindowDpi(nullptr), 192);
    gCalls = 0;
    EXPECT_TRUE(SetupProcessDpi());  // no preferences: automatic
    EXPECT_EQ(gCalls, 1);
    SetDpiFunctionsForTesting(nullptr);
    SetDpiMode(0);
}

TEST(DisplayDpi, CursorWrapsToTheOppositeEdge) {
    SetMonitorsForTesting({Monitor{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}}});
    struct Case {
        int x, y, dx, dy;
    };
    // The jump is the monitor's size less 48: 1920 - 48 = 1872 and 1080 - 48 = 1032. It uses the
    // full height, not the work area's 1040. From x 10 the cursor lands on 1882, clear of the far
    // edge, so it does not wrap straight back.
    const Case cases[] = {{10, 500, 1872, 0}, {1900, 500, -1872, 0}, {500, 500, 0, 0}, {500, 1070, 0, -1032}};
    for (const Case& c : cases) {
        // An impossible position as a marker: if it is still there, the cursor was not moved.
        SetSystemCursorPos(-1, -1);
        EXPECT_EQ(WrapCursorAtEdges(nullptr, c.x, c.y), std::make_pair(c.dx, c.dy)) << c.x;
        int cx, cy;
        GetSystemCursorPos(cx, cy);
        if (c.dx || c.dy) {
            EXPECT_EQ(cx, c.x + c.dx);
            EXPECT_EQ(cy, c.y + c.dy);
        } else {
            EXPECT_EQ(cx, -1);
        }
    }
    int ax = 0, ay = 0;
    // The message form packs y into the high word and x into the low word.
    EXPECT_TRUE(WrapCursorForMessage(nullptr, (500L << 16) | 10, &ax, &ay));
    EXPECT_EQ(ax, 1872);
    EXPECT_EQ(ay, 0);
    EXPECT_EQ(WorkRect(5, 5), (ScreenRect{0, 0, 1920, 1040}));
    SetMonitorsForTesting({});
    // Three minimums, then three maximums. One axis with its minimum above its maximum, here z
    // with 2 and 1, makes the whole box empty.
    const double ordered[6] = {0, 0, 0, 1, 1, 1}, zEmpty[6] = {0, 0, 2, 1, 1, 1};
    EXPECT_FALSE(BoxIsEmpty(ordered));
    EXPECT_TRUE(BoxIsEmpty(zEmpty));
}

int gContext = 0;

TEST(DisplayDpi, TheSetUpNeedsTheLibraryAndAsksTheVersion) {
    DpiFunctions f;
    f.setProcessDpiAwarenessContext = [](int context) {
        gContext = context;
        return true;
    };
    f.getDpiForWindow = [](const void*) { return 0; };
    // The function is present but must not be used while the library counts as missing.
    f.shcoreMissing = true;
    SetDpiFunctionsForTesting(&f);
    SetDpiMode(0);
    gContext = 0;
    EXPECT_FALSE(SetupProcessDpi());
    EXPECT_EQ(gContext, 0);  // nothing was called
    f.shcoreMissing = false;
    SetDpiFunctionsForTesting(&f);
    for (const bool newer : {true, false}) {
        SetVersionAnswerForTesting(newer);
        EXPECT_TRUE(SetupProcessDpi());
        // In the Windows API -4 is the second version of per-monitor awareness and -3 the first,
        // which older systems need.
        EXPECT_EQ(gContext, newer ? -4 : -3);
    }
    SetVersionAnswerForTesting(true);
    SetDpiFunctionsForTesting(nullptr);
}

TEST(DisplayDpi, AWindowAsksTheMonitorItStandsOn) {
    SetMonitorsForTesting(
        {Monitor{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}}, Monitor{{1920, 0, 3840, 1080}, {1920, 0, 3840, 1040}}});
    DpiFunctions f;
    // No per-window function is set, so the DPI has to come from the monitor. The second one
    // starts at exactly x 1920.
    f.getDpiForMonitor = [](int x, int, int& dpi) {
        dpi = x >= 1920 ? 192 : 96;
        return true;
    };
    SetDpiFunctionsForTesting(&f);
    SetDpiMode(0);
    auto w = Window::CreateDialog(nullptr);
    w->SetRect({100, 100, 500, 400});
    EXPECT_EQ(WindowDpi(w.get()), 96);
    EXPECT_FALSE(IsHighDpi(w.get()));
    w->SetRect({2000, 100, 2400, 400});
    EXPECT_EQ(WindowDpi(w.get()), 192);
    EXPECT_TRUE(IsHighDpi(w.get()));
    EXPECT_EQ(WindowDpi(nullptr), 96);  // the primary monitor
    SetDpiFunctionsForTesting(nullptr);
    SetMonitorsForTesting({});
}

}  // namespace
