// The solver's message log: where lines go with and without a window or sink, replacement
// lines in the pending list, the list box and the scene's output, the refresh every two
// seconds on a fake clock, long lines, the "C" numbers and logging from many threads.
#include "solver/solverlog.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/dialogwindow.h"
#include "scene/tables.h"
#include "tests/support/commalocale.h"
#include "tests/support/projectfixture.h"

namespace {

// The log's time in ticks. SetUp installs the counter at 4 ticks per second, so 8 here reads as
// 2.0 s, and time stands still unless a test moves it.
int64_t gTicks = 0;
int64_t FakeCounter() { return gTicks; }

struct SolverLogTest : projectfixture::ProjectTest {
    void SetUp() override {
        ProjectTest::SetUp();
        // The fake clock goes in and returns to tick 0 before the log's clock starts, otherwise
        // the start would carry a tick left by the previous test.
        Stopwatch::SetClock(&FakeCounter, 4);  // quarter-second ticks
        gTicks = 0;
        app->solverLogClock.Start();
        // A posted refresh fills the list only when a test calls DispatchPostedMessages, so a test
        // can look at the queue before the list changes.
        host->SetMessageHandler(kMsgSolverLogRefresh, [this] { SolverLogFillList(*app); });
    }
    void TearDown() override {
        // The app holds a bare pointer to a dialog that the fixture owns, so it is cleared before
        // the project is torn down.
        app->solveDialog = nullptr;
        Stopwatch::SetClock(nullptr, 0);
        ProjectTest::TearDown();
    }
    // The fixture's member owns the dialog, and the app and the list member only point at it. A
    // test must call this before it uses Listed, which reads the list without a check.
    void OpenWindow() {
        window = Window::CreateDialog([](Window&, unsigned, uintptr_t, intptr_t) { return intptr_t(0); });
        list = window->AddItem(kSolverLogList, ControlKind::ListBox);
        app->solveDialog = window.get();
    }
    std::string Output() const {
        StrBuf text;
        app->GetString(text, tables::kSceneRecord, sceneattr::kSolverOutput);
        return text.CStr();
    }
    std::vector<std::string> Listed() const {
        std::vector<std::string> lines;
        for (int i = 0; i < list->Count(); ++i) lines.push_back(list->EntryText(i));
        return lines;
    }

    std::unique_ptr<Window> window;
    Window* list = nullptr;
};

using Lines = std::vector<std::string>;

TEST_F(SolverLogTest, NobodyListeningChangesNothing) {
    SolverLogPrintf(*app, "Frame %d", 4);
    SolverLogAppend(*app, "plain");
    EXPECT_EQ(Output(), "");
    EXPECT_TRUE(app->solverLogLines.empty());
    EXPECT_TRUE(host->PostedMessages().empty());
}

TEST_F(SolverLogTest, ASinkAloneHearsEveryLineAndTheSceneKeepsNone) {
    Lines heard;
    app->solverLogSink = [&heard](const char* line) { heard.emplace_back(line); };
    SolverLogPrintf(*app, "Frame %d of %s", 4, "Shot");
    SolverLogAppend(*app, "\rreplaced");
    // The sink gets the raw text: the leading CR reaches it as it is and does not take back the
    // line heard before.
    EXPECT_EQ(heard, (Lines{"Frame 4 of Shot", "\rreplaced"}));
    EXPECT_EQ(Output(), "");
    EXPECT_TRUE(app->solverLogLines.empty());
}

TEST_F(SolverLogTest, AReplacementBeforeAFillTakesThePlainLinesPlace) {
    OpenWindow();
    SolverLogAppend(*app, "Alpha");
    // Alpha is still pending, so B overwrites it there and drops its CR, because no listed line
    // has to go.
    SolverLogAppend(*app, "\rB");
    EXPECT_EQ(app->solverLogLines, Lines{"B"});
    EXPECT_EQ(Output(), "B\n");
    SolverLogFillList(*app);
    EXPECT_EQ(Listed(), Lines{"B"});
    EXPECT_EQ(list->CurSel(), 0);
    EXPECT_TRUE(app->solverLogLines.empty());
}

TEST_F(SolverLogTest, ReplacementsAfterAFillRemoveTheListedLine) {
    OpenWindow();
    SolverLogAppend(*app, "first");
    SolverLogAppend(*app, "A");
    SolverLogFillList(*app);
    EXPECT_EQ(Listed(), (Lines{"first", "A"}));
    SolverLogAppend(*app, "\rB");
    SolverLogAppend(*app, "\rC");
    // C replaced B and keeps its CR, so the fill still removes A.
    EXPECT_EQ(app->solverLogLines, Lines{"\rC"});
    SolverLogFillList(*app);
    EXPECT_EQ(Listed(), (Lines{"first", "C"}));
    EXPECT_EQ(list->CurSel(), 1);
    EXPECT_EQ(Output(), "first\nC\n");
}

TEST_F(SolverLogTest, ReplacementsWithNothingToReplace) {
    OpenWindow();
    // The stored text is too short to hold a line: appended as it is.
    SolverLogAppend(*app, "\rX");
    EXPECT_EQ(Output(), "\rX\n");
    EXPECT_EQ(app->solverLogLines, Lines{"\rX"});
    // Nothing pending and an empty list: simply added.
    SolverLogFillList(*app);
    EXPECT_EQ(Listed(), Lines{"X"});
    // An empty fill changes nothing.
    list->SetCurSel(-1);
    SolverLogFillList(*app);
    EXPECT_EQ(list->CurSel(), -1);
}

TEST_F(SolverLogTest, AStoredTextOfTwoCharactersOrFewerKeepsItsLineUnderAReplacement) {
    OpenWindow();
    struct Case {
        const char *stored, *output;
    };
    const Case cases[] = {
        {"\n", "\n\rB\n"},
        {"A\n", "A\n\rB\n"},
        {"AB\n", "B\n"},
        {"A\nC\n", "A\nB\n"},
    };
    for (const Case& c : cases) {
        app->SetS(c.stored, tables::kSceneRecord, sceneattr::kSolverOutput);
        SolverLogAppend(*app, "\rB");
        EXPECT_EQ(Output(), c.output) << c.stored;
    }
}

// Worked times at 4 ticks per second: tick 4 is too early, tick 8 posts, tick 15 is 7 ticks after
// that refresh and too early, and tick 16 is exactly 2.0 s after it and posts. The limit is
// therefore inclusive.
TEST_F(SolverLogTest, TheListRefreshesAtMostEveryTwoSeconds) {
    OpenWindow();
    gTicks = 4;  // 1.0 s
    SolverLogAppend(*app, "one");
    EXPECT_TRUE(host->PostedMessages().empty());
    gTicks = 8;  // 2.0 s
    SolverLogAppend(*app, "two");
    EXPECT_EQ(host->PostedMessages(), std::vector<unsigned>{kMsgSolverLogRefresh});
    EXPECT_EQ(host->DispatchPostedMessages(), 1);
    EXPECT_EQ(Listed(), (Lines{"one", "two"}));
    gTicks = 15;  // 1.75 s after the refresh
    SolverLogAppend(*app, "three");
    EXPECT_TRUE(host->PostedMessages().empty());
    gTicks = 16;
    SolverLogAppend(*app, "four");
    EXPECT_EQ(host->PostedMessages().size(), 1u);
    // A step asks for its own refresh; without a window nothing is posted.
    host->DispatchPostedMessages();
    // The queue was just emptied and the clock has not moved since the last refresh, so the one
    // message counted next comes from this request and not from the timer.
    SolverLogRequestRefresh(*app);
    EXPECT_EQ(host->PostedMessages().size(), 1u);
    app->solveDialog = nullptr;
    host->DispatchPostedMessages();
    SolverLogRequestRefresh(*app);
    EXPECT_TRUE(host->PostedMessages().empty());
}

TEST_F(SolverLogTest, StatusIsTheTitleAndIsNotLogged) {
    SolverStatus(*app, "Checking constraints");  // no window: nothing
    OpenWindow();
    SolverStatus(*app, "Creating Initial Solution");
    EXPECT_EQ(window->Text(), "Creating Initial Solution");
    EXPECT_EQ(Output(), "");
}

TEST_F(SolverLogTest, LongLinesAreCutAndNumbersIgnoreTheLocale) {
    Lines heard;
    app->solverLogSink = [&heard](const char* line) { heard.emplace_back(line); };
    const std::string name(10000, 'n');
    SolverLogPrintf(*app, "Tracker %s", name.c_str());
    ASSERT_EQ(heard.size(), 1u);
    // The whole line would have 10008 characters, and its first 4095 are kept.
    EXPECT_EQ(heard[0], ("Tracker " + name).substr(0, 4095));
    CommaLocale comma;
    ASSERT_TRUE(comma.ok());
    SolverLogPrintf(*app, "%.2f hpix", 1.5);
    EXPECT_EQ(heard.back(), "1.50 hpix");
}

// Four threads write 50 lines each and the sink answers each with one echo, which makes 2 * 200 =
// 400 lines. The counter and the flag are plain variables, so the exact count relies on the log
// calling the sink under its lock.
TEST_F(SolverLogTest, ManyThreadsAndASinkThatLogs) {
    OpenWindow();
    int heard = 0;
    bool inSink = false;
    app->solverLogSink = [&](const char*) {
        ++heard;
        // Without this flag each echo would reach the sink and log another echo without end.
        if (!inSink) {
            inSink = true;
            SolverLogAppend(*app, "echo");  // the lock re-enters
            inSink = false;
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([this, t] {
            for (int i = 0; i < 50; ++i) SolverLogPrintf(*app, "worker %d line %d", t, i);
        });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(heard, 400);
    EXPECT_EQ(app->solverLogLines.size(), 400u);
    SolverLogFillList(*app);
    EXPECT_EQ(list->Count(), 400);
}

}  // namespace
