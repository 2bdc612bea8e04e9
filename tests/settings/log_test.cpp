/*
 * Runs the log against real files in a temporary folder and reads them back, stripping and
 * checking the time stamp and level tag of each line. Two hand-moved time sources replace real
 * time: ManualClock decides when buffered lines are due for flushing, and the Stopwatch ticks
 * decide when status text is shown again after a log call. Status text goes through a sink into a
 * list the fixture keeps, so the tests compare file and status separately. The tests of the
 * process-wide log depend on process state: once a log has been started, it still exists after
 * being stopped.
 */
#include "settings/log.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/fileutil.h"
#include "base/stopwatch.h"
#include "settings/folders.h"
#include "tests/support/tempfolder.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// A clock that moves only when the test says so. The flusher's waits poll it briefly and
// record the deadline they wait for.
class ManualClock final : public LogClock {
public:
    TimePoint Now() override {
        std::lock_guard<std::mutex> hold(m_);
        return now_;
    }
    void WaitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, TimePoint deadline) override {
        {
            // The inner block releases m_ before the wait. If it stayed held, a thread owning the
            // caller's lock and calling Now() would deadlock with this one, which must retake that
            // lock to return.
            std::lock_guard<std::mutex> hold(m_);
            deadline_ = deadline;
        }
        // Returns after about 1 ms of real time even though the deadline may not be reached, so
        // the caller has to look at Now() again. Advance() notifies nobody; this polling is what
        // makes a moved clock noticed.
        cv.wait_for(lock, 1ms);
    }
    void Advance(std::chrono::milliseconds d) {
        std::lock_guard<std::mutex> hold(m_);
        now_ += d;
    }
    TimePoint Deadline() {
        std::lock_guard<std::mutex> hold(m_);
        return deadline_;
    }

private:
    std::mutex m_;
    // Starting well above zero keeps real deadlines distinct from TimePoint{}, which stands for no
    // wait recorded yet.
    TimePoint now_ = TimePoint(1000s);
    TimePoint deadline_{};
};

// A file that yields no content gives an empty list, so callers can poll before anything is
// written.
std::vector<std::string> Lines(const std::string& path) {
    std::vector<std::string> lines;
    std::istringstream in(ReadWholeFile(path.c_str()).value_or(""));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// "YYYY-MM-DD hh:mm:ss " followed by the level tag.
bool StampShaped(const std::string& line) {
    // The terminating zero is left out of the comparison, leaving 20 characters, the same 20 that
    // Messages() cuts off. Only the shape is checked, not whether the date exists.
    static const char pattern[] = "dddd-dd-dd dd:dd:dd ";
    if (line.size() < sizeof pattern - 1) return false;
    for (size_t i = 0; i + 1 < sizeof pattern; ++i) {
        bool digit = line[i] >= '0' && line[i] <= '9';
        if (pattern[i] == 'd' ? !digit : line[i] != pattern[i]) return false;
    }
    return true;
}

// The message part of each line, after checking the time stamp and level tag; errors get "E:".
std::vector<std::string> Messages(const std::string& path) {
    std::vector<std::string> out;
    for (const std::string& line : Lines(path)) {
        // A badly shaped line becomes empty, matches neither tag and is reported as a failure
        // instead of being returned. After the stamp, "[ERROR] disk full" gives "E:disk full".
        std::string rest = StampShaped(line) ? line.substr(20) : std::string();
        if (rest.starts_with("[INFO] ")) {
            out.push_back(rest.substr(7));
        } else if (rest.starts_with("[ERROR] ")) {
            out.push_back("E:" + rest.substr(8));
        } else {
            ADD_FAILURE() << "bad line: " << line;
        }
    }
    return out;
}

// Polls for at least five seconds of real time, needed because the flusher works on its own thread
// and ManualClock does not make it run.
template <typename Pred>
bool WaitFor(Pred pred) {
    for (int i = 0; i < 5000; ++i) {
        if (pred()) return true;
        std::this_thread::sleep_for(1ms);
    }
    return pred();
}

class LoggiaTest : public ::testing::Test {
protected:
    void SetUp() override {
        options.folder = dir;
        options.clock = &clock;
        // The sink can be called from several writer threads at once, hence the mutex. Null is
        // replaced because a std::string cannot be built from it.
        options.statusSink = [this](const char* text) {
            std::lock_guard<std::mutex> hold(statusMutex);
            status.push_back(text ? text : "(null)");
        };
        path = (dir / "Quarvelin.log").string();
    }
    std::vector<std::string> Status() {
        std::lock_guard<std::mutex> hold(statusMutex);
        return status;
    }

    // Declared before dir, which is initialised from it.
    TempFolder temp{"loggia"};
    fs::path dir = temp.Path();
    std::string path;
    ManualClock clock;
    LoggiaOptions options;
    std::mutex statusMutex;
    std::vector<std::string> status;
};

}  // namespace

TEST(LoggiaGlobal, GetterBeforeStart) {
    if (LoggiaExists()) GTEST_SKIP() << "a log was started earlier in this process";
    EXPECT_EQ(GetLoggiaUnchecked(), nullptr);
    try {
        GetLoggia();
        ADD_FAILURE() << "no throw";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "Global Loggia not initialised");
    }
    StopLog();  // nothing to stop
}

TEST_F(LoggiaTest, LineFormatAndRepeats) {
    Loggia log(options);
    EXPECT_EQ(log.Path(), path);
    // The first call writes the line and the other four are only counted; the count is written
    // when a different message arrives.
    for (int i = 0; i < 5; ++i) log.Log("lens grid loaded");
    log.Log("solve done\n");       // no second line feed
    log.LogQuiet("");              // nothing written, but it is the last message now
    log.LogQuiet("solve done\n");  // so this is written again, not counted
    log.LogQuiet("quiet");
    log.Log("odd level", 7);  // any level but 1 is INFO
    log.Error("disk full");
    // Error flushed: the lines are in the file before the log stops.
    EXPECT_EQ(Messages(path), (std::vector<std::string>{"lens grid loaded", "(repeated 4 more times)", "solve done",
                                                        "solve done", "quiet", "odd level", "E:disk full"}));
    // The sink gets every repeat, and the text as passed, line feed included. The quiet messages
    // are absent.
    EXPECT_EQ(Status(),
              (std::vector<std::string>{"lens grid loaded", "lens grid loaded", "lens grid loaded", "lens grid loaded",
                                        "lens grid loaded", "solve done\n", "odd level", "disk full"}));
    log.Stop();
    log.Log("after stop");  // dropped
    EXPECT_EQ(Lines(path).size(), 7u);
}

TEST_F(LoggiaTest, FlushesTwoSecondsAfterFirstPendingLine) {
    Loggia log(options);
    const LogClock::TimePoint t0 = clock.Now();
    log.LogQuiet("first");
    // Time must stand still until the deadline is recorded, or it could be worked out from a later
    // time than t0.
    ASSERT_TRUE(WaitFor([&] { return clock.Deadline() != LogClock::TimePoint{}; }));
    EXPECT_EQ(clock.Deadline() - t0, 2000ms);

    clock.Advance(1000ms);
    log.LogQuiet("second");  // same burst, same deadline
    clock.Advance(999ms);
    // The clock is at 1999 ms, one short of the deadline. The real sleep gives the flusher many
    // polls in which it could wrongly flush early.
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(FileLength(path.c_str()), 0);  // still buffered
    EXPECT_EQ(clock.Deadline() - t0, 2000ms);

    clock.Advance(1ms);
    ASSERT_TRUE(WaitFor([&] { return Messages(path).size() == 2; }));
    EXPECT_EQ(Messages(path), (std::vector<std::string>{"first", "second"}));

    // After the flush the same text is written again, not counted.
    log.LogQuiet("second");
    log.LogQuiet("second");
    log.LogQuiet("second");
    // The old deadline of t0 + 2000 ms is still recorded, so the wait is for the exact new value:
    // the burst began at 2000 ms and is due at 4000 ms.
    ASSERT_TRUE(WaitFor([&] { return clock.Deadline() - t0 == 4000ms; }));
    clock.Advance(2000ms);
    ASSERT_TRUE(WaitFor([&] { return Messages(path).size() == 4; }));
    EXPECT_EQ(Messages(path), (std::vector<std::string>{"first", "second", "second", "(repeated 2 more times)"}));

    // Stopping with lines pending writes them before the file closes.
    log.LogQuiet("pending at stop");
    log.LogQuiet("pending at stop");
    log.Stop();
    EXPECT_EQ(Messages(path), (std::vector<std::string>{"first", "second", "second", "(repeated 2 more times)",
                                                        "pending at stop", "(repeated 1 more times)"}));
}

// The performance counter the log's stopwatch reads, 1024 ticks a second (an exact period).
std::atomic<int64_t> fakeTicks{0};
int64_t FakeTicks() { return fakeTicks.load(); }

TEST_F(LoggiaTest, StatusQuietForThreeSecondsAfterALog) {
    fakeTicks = 1000 * 1024;
    // Set before the log is built and restored after the inner block has destroyed it, so the log
    // never sees the tick source change.
    Stopwatch::SetClock(&FakeTicks, 1024);
    {
        Loggia log(options);
        log.Status("idle");  // nothing logged yet
        log.Log("loaded");
        log.Status("too soon");
        // 3071 ticks, one short of the 3072 that make 3 s. The next tick shows the text, so the
        // limit is inclusive, and the suppressed calls did not restart the quiet time.
        fakeTicks += 3 * 1024 - 1;
        log.Status("still too soon");
        fakeTicks += 1;  // exactly 3 s
        log.Status("shown");
        log.LogQuiet("quiet one");  // restarts the quiet time too
        log.Status("hidden again");
    }
    Stopwatch::SetClock(nullptr, 0);
    EXPECT_EQ(Status(), (std::vector<std::string>{"idle", "loaded", "shown"}));
}

TEST_F(LoggiaTest, OpenFailureNamesThePath) {
    // The folder is never made, so the constructor itself must throw.
    options.folder = dir / "missing";
    try {
        Loggia log(options);
        ADD_FAILURE() << "no throw";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Failed to open log file: " + (dir / "missing" / "Quarvelin.log").string());
    }
}

TEST_F(LoggiaTest, ManyWritersLoseNothing) {
    options.clock = nullptr;  // the real clock, with a short delay so the flusher keeps running
    options.flushDelay = 2ms;
    Loggia log(options);
    constexpr int kThreads = 8;
    constexpr int kEach = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&log, t] {
            for (int i = 0; i < kEach; ++i) {
                // Each text is unique, so no line can be folded into a repeat count and exactly 8
                // * 200 = 1600 lines are due.
                std::string text = "thread " + std::to_string(t) + " line " + std::to_string(i);
                log.LogQuiet(text.c_str());
                if (i % 50 == 0) log.Status("busy");
            }
        });
    for (auto& th : threads) th.join();
    log.Stop();
    std::vector<std::string> got = Messages(path);
    EXPECT_EQ(got.size(), size_t(kThreads * kEach));
    // Threads interleave freely, so order is not checked. Sorting brings duplicates together; the
    // size alone would miss one line lost and another doubled.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(std::adjacent_find(got.begin(), got.end()), got.end());
}

TEST(LoggiaGlobal, StartedAfterTheFoldersInTheUserFolder) {
    const TempFolder temp("loggia-start");
    const fs::path user = temp / "user";
    const char* previous = getenv("QUARVELIN_USER_FOLDER");
    // Copied because setenv may invalidate the pointer from getenv; afterwards previous only tells
    // set from unset.
    std::string saved = previous ? previous : "";
    setenv("QUARVELIN_USER_FOLDER", user.c_str(), 1);

    // Must follow the setenv and precede StartLog(), which places its file in the user folder
    // found here.
    SetupFolders();
    StartLog();
    ASSERT_TRUE(LoggiaExists());
    Loggia* first = &GetLoggia();
    EXPECT_EQ(first->Path(), (user / "Quarvelin.log").string());
    GetLoggia().LogQuiet("started");
    StartLog();  // replaces the first log, which is stopped (flushed) first
    GetLoggia().LogQuiet("second start");
    StopLog();  // stopped, still there
    ASSERT_TRUE(LoggiaExists());
    GetLoggia().LogQuiet("dropped");
    // Both logs used the same path, so this also checks that the second start kept the first log's
    // line.
    EXPECT_EQ(Messages((user / "Quarvelin.log").string()), (std::vector<std::string>{"started", "second start"}));

    if (previous)
        setenv("QUARVELIN_USER_FOLDER", saved.c_str(), 1);
    else
        unsetenv("QUARVELIN_USER_FOLDER");
}
