/*
 * Checks the analytics session from end to end: records of name and value pairs are appended to
 * analytics.txt between Analytics::Open and Analytics::Shutdown, and dropped while no session is
 * open. The session tests write through the interface, read the file back and cut it into records
 * at the empty lines, with Shaped matching the parts that change from run to run, such as time
 * stamps. Other tests cover when an old or large file is handed over for upload and how repeated
 * batches are merged before they are written. Session state is process-wide, so ids and counters
 * are compared with values read during the test.
 */
#include "settings/analytics.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/utsname.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/fileutil.h"
#include "platform/threads.h"
#include "settings/folders.h"
#include "settings/log.h"
#include "tests/support/userfolder.h"

namespace fs = std::filesystem;

namespace {

std::string Slurp(const fs::path& path) {
    std::optional<std::string> bytes = ReadWholeFile(path.c_str());
    return bytes ? *bytes : std::string();
}

void Spit(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

// The records of an analytics file, each as its lines (without the empty line that ends it).
std::vector<std::vector<std::string>> Records(const std::string& text) {
    // Starts with one open record so that back() is valid for the first line. "A\nB\n\n" gives {A,
    // B} and then a new empty record, which is removed after the loop. Only that last one is
    // removed: two empty lines in a row would leave an empty record in the middle and upset the
    // counts.
    std::vector<std::vector<std::string>> records(1);
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty())
            records.emplace_back();
        else
            records.back().push_back(line);
    }
    if (records.back().empty()) records.pop_back();
    return records;
}

// The cast makes a negative id print as its two's complement, so -1 becomes sixteen f digits. That
// is the longest result and fits the buffer with its zero.
std::string Hex(int64_t v) {
    char text[32];
    snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(v));
    return text;
}

// Whether text has the shape of pattern: '9' is a digit, '#' one or more digits, '~' a sign,
// '_' a digit or a blank; other characters stand for themselves.
bool Shaped(const std::string& text, const char* pattern) {
    size_t i = 0;
    // Tests the position before reading, so a text shorter than its pattern fails the match and
    // nothing is read past its end.
    auto digit = [&](size_t at) { return at < text.size() && text[at] >= '0' && text[at] <= '9'; };
    for (const char* p = pattern; *p; ++p) {
        switch (*p) {
        case '9':
            if (!digit(i++)) return false;
            break;
        // Takes all the digits there are, so the next pattern character has to be something other
        // than a digit. "#.9" fits "15.6": the run stops at the point.
        case '#':
            if (!digit(i)) return false;
            while (digit(i)) ++i;
            break;
        case '~':
            if (i >= text.size() || (text[i] != '+' && text[i] != '-')) return false;
            ++i;
            break;
        case '_':
            if (!digit(i) && !(i < text.size() && text[i] == ' ')) return false;
            ++i;
            break;
        default:
            if (i >= text.size() || text[i++] != *p) return false;
        }
    }
    // The text must be used up as well, otherwise trailing characters would go unnoticed.
    return i == text.size();
}

// The record name and its local time stamp.
bool StampLine(const std::string& line, const std::string& name) {
    // The name becomes part of the pattern, so it must not contain '9', '#', '~' or '_', which
    // would be read as wildcards. For Bare, a line such as "Bare: 2026-01-02T03:04:05+0100" fits.
    return Shaped(line, (name + ": 9999-99-99T99:99:99~9999").c_str());
}

// An analytics session in a fresh user (and log) folder, with the process-wide log there.
class AnalyticsTest : public UserFolderTest {
protected:
    std::string AnalyticsText() { return Slurp(dir / "analytics.txt"); }
};

}  // namespace

TEST(EventProps, AddAndEquals) {
    EventProps a;
    a.AddString("Name", "value");
    a.AddInt("Count", -12);
    // Values are kept as text: the number is formatted when it is added, so 0.25 with "%.3f" is
    // stored as "0.250".
    a.AddNumber("Ratio", 0.25, "%.3f");
    ASSERT_EQ(a.Count(), 3);
    EXPECT_STREQ(a.Name(1).CStr(), "Count");
    EXPECT_STREQ(a.Value(1).CStr(), "-12");
    EXPECT_STREQ(a.Value(2).CStr(), "0.250");

    EventProps same = a;
    EXPECT_TRUE(EventProps::Equals(a, same));

    // Each of these differs from a in one respect: missing pairs, one value, the letter case of
    // one name, or the order. Equality therefore needs the same pairs in the same order, compared
    // by exact text.
    EventProps shorter, otherValue, otherName, swapped;
    shorter.AddString("Name", "value");
    otherValue.AddString("Name", "value");
    otherValue.AddInt("Count", -13);
    otherValue.AddNumber("Ratio", 0.25, "%.3f");
    otherName.AddString("Name", "value");
    otherName.AddInt("count", -12);
    otherName.AddNumber("Ratio", 0.25, "%.3f");
    swapped.AddInt("Count", -12);
    swapped.AddString("Name", "value");
    swapped.AddNumber("Ratio", 0.25, "%.3f");
    for (const EventProps* other : {&shorter, &otherValue, &otherName, &swapped})
        EXPECT_FALSE(EventProps::Equals(a, *other));
}

TEST_F(AnalyticsTest, ClosedSessionDropsRecords) {
    ASSERT_FALSE(Analytics::IsOpen());
    EventProps props;
    props.AddString("A", "b");
    EXPECT_FALSE(Analytics::Event("Dropped", props));
    Analytics::ImgPrepEvent("Blur");
    // Neither call may create the file while no session is open.
    EXPECT_FALSE(fs::exists(dir / "analytics.txt"));
}

TEST_F(AnalyticsTest, RecordFormatMachineInfoAndShutdown) {
    // Started ahead of Open so that the id can be read first; the records written after Open must
    // carry this same id.
    Analytics::StartSession();
    const int64_t session = Analytics::SessionId();
    ASSERT_NE(session, 0);
    Analytics::Open();
    ASSERT_TRUE(Analytics::IsOpen());

    EventProps props;
    props.AddString("Operation", "Stabilize");
    props.AddInt("Frames", 240);
    ASSERT_TRUE(Analytics::Event("SolveLens", props));
    ASSERT_TRUE(Analytics::Event("Bare", EventProps()));
    Analytics::ImgPrepEvent("Blur");
    // The solve counter belongs to the process and opening a session does not reset it, so the
    // test checks for a rise of two and not for a fixed number.
    const int32_t solves = Analytics::SolveCount();
    Analytics::CountSolve();
    Analytics::CountSolve();
    Analytics::Shutdown();
    EXPECT_FALSE(Analytics::IsOpen());
    EXPECT_FALSE(Analytics::Event("After", props));

    const std::string text = AnalyticsText();
    // A record without properties ends with two line ends after the session line.
    EXPECT_NE(text.find("\nSessionID: " + Hex(session) + "\n\nEvent: "), std::string::npos);
    const auto records = Records(text);
    ASSERT_EQ(records.size(), 5u) << text;
    // One record from Open, three from the calls in between and one from Shutdown. The event sent
    // after Shutdown must not appear. ImgPrepEvent writes under the general name Event.
    const char* names[] = {"MachineInfo", "SolveLens", "Bare", "Event", "Shutdown"};
    for (size_t i = 0; i < records.size(); ++i) EXPECT_TRUE(StampLine(records[i][0], names[i])) << records[i][0];

    // MachineInfo.
    const auto& machine = records[0];
    ASSERT_EQ(machine.size(), 10u);
    EXPECT_EQ(machine[1], "SessionID: " + Hex(session));
    utsname system;
    ASSERT_EQ(uname(&system), 0);
    EXPECT_EQ(machine[2], std::string("Machine: ") + system.machine);
    EXPECT_EQ(machine[3], "Threads: " + std::to_string(AvailableProcessorCount()));
    EXPECT_TRUE(Shaped(machine[4], "RAM-GB: #.9")) << machine[4];
    EXPECT_TRUE(Shaped(machine[5], "OSVersion: #.#.# Linux")) << machine[5];
    EXPECT_EQ(machine[6], "ID: " + Hex(Analytics::UserId()));
    EXPECT_EQ(machine[7], "QuarvelinMarketing: 2027");
    EXPECT_EQ(machine[8], "QuarvelinVersion: 2026.12.6805");
    // The pattern has no sign for letters, so the three of the month are cut out first: the first
    // 10 characters are "Compiled: ", the month fills 10 to 12, and the rest goes on from 13. A
    // day below ten is padded with a blank, which '_' allows.
    EXPECT_TRUE(Shaped(machine[9].substr(0, 10) + machine[9].substr(13), "Compiled:  _9 9999 99:99:99")) << machine[9];

    // The first line is compared with itself, because its time stamp cannot be known beforehand
    // and its shape was checked above.
    EXPECT_EQ(records[1], (std::vector<std::string>{records[1][0], "SessionID: " + Hex(session), "Operation: Stabilize",
                                                    "Frames: 240"}));
    EXPECT_EQ(records[2], (std::vector<std::string>{records[2][0], "SessionID: " + Hex(session)}));
    // In this kind of record the Type line comes before the session line; in the others the
    // session line is second.
    EXPECT_EQ(records[3], (std::vector<std::string>{records[3][0], "Type: ImgPrep", "SessionID: " + Hex(session),
                                                    "Operation: Blur"}));
    EXPECT_EQ(records[4], (std::vector<std::string>{records[4][0], "SessionID: " + Hex(session), "DurationMin: 0.0",
                                                    "Solves: " + std::to_string(solves + 2)}));

    // The session's start line went to the log.
    StopLog();
    const std::string log = Slurp(dir / "Quarvelin.log");
    // The message spans several lines, so it is searched for in the whole log text and not line by
    // line.
    EXPECT_NE(log.find("[INFO] Starting Quarvelin 2027 Build 6805.\nUserID: " + Hex(Analytics::UserId()) +
                       "\nSessionID: " + Hex(session) + "\n"),
              std::string::npos)
        << log;
}

TEST(AnalyticsRename, SizeAndAgeRules) {
    // Times count 100-nanosecond steps since 1601. This one is 2026-01-02 03:04:05.
    const int64_t now = 134117966450000000;
    struct Case {
        // The size limit is 1048576 bytes, and a file of exactly that size stays. The age limit is
        // 7 * 86400 seconds, or 6048000000000 steps, and again the exact value stays while one
        // step more renames. A stamp in the future does not count as old, and without a stamp the
        // size alone decides.
        int64_t size;
        std::optional<int64_t> first;
        bool rename;
    } cases[] = {
        {1048576, std::nullopt, false},
        {1048577, std::nullopt, true},
        {2000000, now, true},  // large files go whatever their age
        {100, now - 6048000000000, false},
        {100, now - 6048000000001, true},
        {100, now + 10, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AnalyticsShouldRename(c.size, c.first, now), c.rename) << c.size << " " << c.first.value_or(-1);
}

TEST_F(AnalyticsTest, FirstRecordTime) {
    const fs::path path = dir / "a.txt";
    // The first record's first line does not match; a matching line inside a record is no
    // record start; the next record's first line counts.
    Spit(path,
         "Garbage line\nInside: 2020-01-01T00:00:00+0000\n\nSolveLens: 2026-01-02T03:04:05+0100\n"
         "SessionID: 1\n\nLater: 2027-01-01T00:00:00+0000\n");
    // The value is 03:04:05 as written: the +0100 is not applied, and the same stamp without an
    // offset gives the same number below.
    EXPECT_EQ(AnalyticsFirstRecordTime(path.c_str()), std::optional<int64_t>(134117966450000000));
    Spit(path, "\r\nX: 2026-01-02T03:04:05\r\n");  // CR LF files, and a record after an empty first line
    EXPECT_EQ(AnalyticsFirstRecordTime(path.c_str()), std::optional<int64_t>(134117966450000000));
    Spit(path, "No: stamp\n\nNone: here\n");
    EXPECT_EQ(AnalyticsFirstRecordTime(path.c_str()), std::nullopt);
    // Absurd stamps neither overflow nor hand the file over.
    Spit(path, "Far: 999999-1-1T0:0:0\n");
    // Counted in 100-nanosecond steps, the year 999999 would be about 3.2e20, beyond the int64_t
    // limit of about 9.2e18. A time must still come back, and it must not make the file look old.
    ASSERT_TRUE(AnalyticsFirstRecordTime(path.c_str()).has_value());
    EXPECT_FALSE(AnalyticsShouldRename(10, AnalyticsFirstRecordTime(path.c_str()), SystemTimeAsFileTime()));
    Spit(path, "Huge: 2147483647-1-1T0:0:0\n\nNext: -2147483648-1-1T0:0:0\n");
    EXPECT_EQ(AnalyticsFirstRecordTime(path.c_str()), std::nullopt);
    EXPECT_EQ(AnalyticsFirstRecordTime((dir / "missing.txt").c_str()), std::nullopt);
}

TEST_F(AnalyticsTest, OpenHandsOverAgedOrLargeFiles) {
    // Builds a whole record stamped the given number of seconds ago. The stamp is in UTC, so the
    // time zone of the machine does not matter. The text takes 45 bytes with its zero; strftime
    // leaves the buffer undefined if the result does not fit.
    auto stamp = [](int64_t secondsAgo) {
        const std::time_t t = std::time(nullptr) - secondsAgo;
        std::tm utc{};
        gmtime_r(&t, &utc);
        char text[64];
        std::strftime(text, sizeof text, "Old: %Y-%m-%dT%H:%M:%S+0000\nSessionID: 1\n\n", &utc);
        return std::string(text);
    };
    const fs::path current = dir / "analytics.txt", uploading = dir / "analytics_uploading.txt";
    struct Case {
        const char* what;
        std::string contents;
        bool renamed;
    } cases[] = {
        {"recent and small", stamp(3600), false},
        {"eight days old", stamp(8 * 86400), true},
        {"recent but 2 MB", stamp(60) + std::string(2000000, 'x'), true},
        {"undated and small", "no stamp here\n", false},
    };
    for (const Case& c : cases) {
        // Both files go before each case, since an upload file left by an earlier case would block
        // the renaming.
        fs::remove(current);
        fs::remove(uploading);
        Spit(current, c.contents);
        Analytics::Open();
        Analytics::Shutdown();
        EXPECT_EQ(fs::exists(uploading), c.renamed) << c.what;
        if (c.renamed) {
            // The old file moves over whole, and the session starts a new one whose first record
            // is MachineInfo.
            EXPECT_EQ(Slurp(uploading), c.contents) << c.what;
            EXPECT_EQ(Slurp(current).substr(0, 13), "MachineInfo: ") << c.what;
        } else {
            EXPECT_EQ(Slurp(current).substr(0, c.contents.size()), c.contents) << c.what;  // appended
        }
    }

    // A pending upload is never replaced: both files stay as they are.
    Spit(uploading, "pending\n");
    // Thirty days is well past the limit of seven, so only the waiting upload file prevents the
    // renaming. The session appends its records to the old file instead.
    const std::string old = stamp(30 * 86400);
    Spit(current, old);
    Analytics::Open();
    Analytics::Shutdown();
    EXPECT_EQ(Slurp(uploading), "pending\n");
    EXPECT_EQ(Slurp(current).substr(0, old.size()), old);
    EXPECT_GT(Slurp(current).size(), old.size());
}

TEST_F(AnalyticsTest, RepeatCounterMergesIdenticalBatches) {
    Analytics::Open();
    auto record = [](int n) {
        EventProps p;
        p.AddInt("NTrackers", n);
        p.AddString("IsFine", "yes");
        return p;
    };
    AnalyticsRepeat counter;
    // Flush takes what was added since the last one as a batch and compares it with the pending
    // batch. The first becomes pending with a count of 1; the two equal ones after it raise the
    // count to 3 and write nothing.
    for (int batch = 0; batch < 3; ++batch) {
        counter.Clear();
        counter.Add(record(1));
        counter.Add(record(2));
        counter.Flush("TrackPlanar");
    }
    EXPECT_EQ(counter.RepeatCount(), 3);
    EXPECT_EQ(Records(AnalyticsText()).size(), 1u);  // only MachineInfo so far

    counter.Clear();
    counter.Add(record(5));
    counter.Flush("TrackPlanar");  // a different batch writes the pending one
    EXPECT_EQ(counter.RepeatCount(), 1);
    counter.Flush("TrackPlanar");  // an empty batch after it writes that one
    counter.Flush("TrackPlanar");  // an empty batch after an empty one only counts
    // The first empty batch became the pending one with a count of 1, and the second equals it.
    EXPECT_EQ(counter.RepeatCount(), 2);

    const auto records = Records(AnalyticsText());
    ASSERT_EQ(records.size(), 4u);
    // Drops the stamp line and the session line, leaving the properties.
    auto props = [](const std::vector<std::string>& r) { return std::vector<std::string>(r.begin() + 2, r.end()); };
    EXPECT_EQ(records[1][0].substr(0, 13), "TrackPlanar: ");
    // Three batches of two records come out as two records, not six, each carrying the count of
    // its batch.
    EXPECT_EQ(props(records[1]), (std::vector<std::string>{"NTrackers: 1", "IsFine: yes", "Repeated: 3"}));
    EXPECT_EQ(props(records[2]), (std::vector<std::string>{"NTrackers: 2", "IsFine: yes", "Repeated: 3"}));
    EXPECT_EQ(props(records[3]), (std::vector<std::string>{"NTrackers: 5", "IsFine: yes", "Repeated: 1"}));

    // FlushAll writes what each process-wide counter holds under its own name.
    AnalyticsRepeat::Vorl().Add(record(7));
    AnalyticsRepeat::FlushAll();  // the batch becomes pending
    AnalyticsRepeat::FlushAll();  // and is written
    const auto after = Records(AnalyticsText());
    // Just one record more than before: counters with nothing pending write nothing when flushed.
    ASSERT_EQ(after.size(), 5u);
    EXPECT_EQ(after[4][0].substr(0, 11), "TrackVorl: ");
    EXPECT_EQ(props(after[4]), (std::vector<std::string>{"NTrackers: 7", "IsFine: yes", "Repeated: 1"}));
}

TEST_F(AnalyticsTest, RecordsOfManyThreadsNeverInterleave) {
    Analytics::Open();
    constexpr int kThreads = 8, kEach = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The thread number is captured by value, as the loop goes on changing its own variable
        // while the threads run.
        threads.emplace_back([t] {
            for (int i = 0; i < kEach; ++i) {
                EventProps p;
                p.AddInt("Thread", t);
                p.AddInt("Index", i);
                // Every thread pads with its own letter, so a record mixed from two threads would
                // show foreign letters or a wrong number of lines.
                p.AddString("Padding", std::string(100, char('a' + t)).c_str());
                Analytics::Event("Work", p);
            }
        });
    }
    for (auto& th : threads) th.join();
    const auto records = Records(AnalyticsText());
    // MachineInfo and 8 * 200 records make 1601. The session is still open, so there is no
    // Shutdown record.
    ASSERT_EQ(records.size(), size_t(1 + kThreads * kEach));
    // The next index expected from each thread. Threads may alternate in the file in any way, but
    // the records of one thread must keep their order.
    std::vector<int> next(kThreads, 0);
    for (size_t r = 1; r < records.size(); ++r) {
        const auto& rec = records[r];
        ASSERT_EQ(rec.size(), 5u);
        // Skips the 8 characters of "Thread: ". The two range checks that follow guard the use of
        // the number as an index.
        const int t = std::stoi(rec[2].substr(8));
        ASSERT_GE(t, 0);
        ASSERT_LT(t, kThreads);
        EXPECT_EQ(rec[3], "Index: " + std::to_string(next[t]++));
        EXPECT_EQ(rec[4], "Padding: " + std::string(100, char('a' + t)));
    }
}
