// The library build's answers for the application-only services.

#include <gtest/gtest.h>

#include "plugin/library/libraryservices.h"
#include "settings/presetstore.h"

namespace {

TEST(LibraryServices, EveryServiceAnswersItsConstant) {
    using namespace QuarvelinLib;
    EXPECT_EQ(ReportFailedCheck("n > 0", "parallel.cpp", 12, "build"), 0);
    // Thirteen calls, kinds 2 to 14 with both ends included, must each give no cursor.
    for (int kind = 2; kind <= 14; ++kind) EXPECT_EQ(AppCursor(kind), nullptr);
    EXPECT_EQ(WidgetClassCursor(), nullptr);
    EXPECT_EQ(GetClipboardText(), nullptr);  // pasting presets pastes nothing
    // "Nothing" has two forms here: the search, the detector calls and the list position give -99,
    // while the counts and the window checks give 0. Since -99 is nonzero, compare with it instead
    // of testing for zero.
    EXPECT_EQ(NeuralTrackerSearch(0, 10), -99);
    EXPECT_EQ(ExternalDetectorAvailable(0), -99);
    EXPECT_EQ(RunExternalDetector(0, 0), -99);
    EXPECT_EQ(AppListPosition("phase"), -99);
    EXPECT_EQ(AppListCount(), 0);
    EXPECT_EQ(AppListEntryName(0), nullptr);
    EXPECT_EQ(MainWindowExists(), 0);
    EXPECT_EQ(IsViewWindowControl(nullptr), 0);
    EXPECT_EQ(MainWindowHandle(), nullptr);
    EXPECT_EQ(AppServices().services, nullptr);
    EXPECT_EQ(AppServices().word, 0u);
}

}  // namespace
