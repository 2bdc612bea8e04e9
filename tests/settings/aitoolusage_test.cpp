/*
 * Checks how tool usage counts travel from a text file of name and count lines into one MCPUsage
 * analytics record, after which the file is emptied. The fixture tests write that file in a
 * temporary user folder, start a collection through Analytics::Open, Analytics::Shutdown or
 * LogMcpUsage, and read back the usage file, analytics.txt and the log. Reading the log stops it,
 * so LogTexts comes after the last call whose messages matter. A lock file keeps collectors apart;
 * it is probed through a second descriptor and held against a thread.
 */
#include "settings/aitoolusage.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/fileutil.h"
#include "settings/analytics.h"
#include "settings/folders.h"
#include "settings/log.h"
#include "tests/support/userfolder.h"

namespace fs = std::filesystem;

namespace {

// Returns an empty string when the read fails too, so a check that a file is empty does not show
// that it exists.
std::string Slurp(const fs::path& path) {
    std::optional<std::string> bytes = ReadWholeFile(path.c_str());
    return bytes ? *bytes : std::string();
}

void Spit(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

// The type of lock another open file description sees on byte `at` of path.
short LockSeen(const fs::path& path, off_t at) {
    // Opening the file again gives a second open file description. Locks of this kind conflict
    // between descriptions even inside one process, so the probe can see a lock that this very
    // test holds.
    int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return -1;
    // Zeroing also sets l_pid, which must be 0 for the F_OFD commands or the kernel answers
    // EINVAL.
    struct flock probe = {};
    // A write lock conflicts with both read and write locks, so asking for one finds either kind.
    // If nothing is in the way, the kernel sets l_type to F_UNLCK.
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = at;
    probe.l_len = 1;
    const int result = fcntl(fd, F_OFD_GETLK, &probe);
    close(fd);
    return result == 0 ? probe.l_type : -1;
}

// A user (and log) folder of its own, with the process-wide log there.
class McpUsageTest : public UserFolderTest {
protected:
    // The texts logged so far (the log is stopped to flush it).
    std::vector<std::string> LogTexts() {
        StopLog();
        std::vector<std::string> texts;
        std::istringstream in(Slurp(dir / "Quarvelin.log"));
        std::string line;
        while (std::getline(in, line)) {
            const size_t at = line.find("[INFO] ");
            // The mark is 7 characters long, so at + 7 is where the message starts. Lines without
            // the mark are left out.
            if (at != std::string::npos) texts.push_back(line.substr(at + 7));
        }
        return texts;
    }
    fs::path UsagePath() const { return dir / "mcp_tool_usage.txt"; }
};

}  // namespace

TEST(McpUsage, TrimSpaceAndNames) {
    EXPECT_EQ(TrimSpace(" \t\r\n\f\vname \v"), "name");
    EXPECT_EQ(TrimSpace(" \t "), "");
    EXPECT_EQ(TrimSpace("a b"), "a b");
    EXPECT_STREQ(McpUsageFileName(), "mcp_tool_usage.txt");
    EXPECT_STREQ(McpUsageLockName(), "mcp_tool_usage.lock");
}

TEST_F(McpUsageTest, ParseUsageCount) {
    struct Case {
        const char* text;
        // -1 stands for a refused text. The largest int32_t is still accepted, and one more is
        // refused rather than wrapped.
        int32_t count;
    } cases[] = {
        {"12", 12},         {" +7 ", 7},
        {"0", 0},           {"\t2147483647\r", 2147483647},
        {"2147483648", -1}, {"99999999999999999999", -1},
        {"-3", -1},         {"7x", -1},
        {"", -1},           {"+", -1},
        {"++7", -1},        {"1 2", -1},
        {"+ 7", -1},
    };
    int line = 0;
    for (const Case& c : cases) EXPECT_EQ(ParseUsageCount(c.text, ++line, "the line"), c.count) << c.text;
    const std::vector<std::string> log = LogTexts();
    std::vector<std::string> expected;
    line = 0;
    for (const Case& c : cases) {
        ++line;
        if (c.count < 0)
            expected.push_back("log_mcp_usage: invalid usage data on line " + std::to_string(line) + ": the line");
    }
    EXPECT_EQ(log, expected);
}

TEST_F(McpUsageTest, SessionCollectsValidLinesAndEmptiesTheFile) {
    Spit(UsagePath(),
         "track_camera: 12\n"
         "solve:+7\r\n"
         " export : 2147483648\n"
         "\n"
         "   \t\n"
         "render: -3\n"
         "lens: 7x\n"
         "no colon here\n"
         ": 5\n"
         "track_camera: 3\n");
    Analytics::Open();  // collects at once
    EXPECT_EQ(Slurp(UsagePath()), "");

    const std::string text = Slurp(dir / "analytics.txt");
    const size_t at = text.find("MCPUsage: ");
    ASSERT_NE(at, std::string::npos) << text;
    // The search for the session line starts at the MCPUsage record, as the MachineInfo record has
    // one too. What follows it must be the three valid lines and nothing more; the repeated name
    // stays two properties, 12 and 3, and is not summed to 15.
    const size_t props = text.find('\n', text.find("SessionID: ", at)) + 1;
    EXPECT_EQ(text.substr(props), "track_camera: 12\nsolve: 7\ntrack_camera: 3\n\n");

    // A count that does not parse gives two messages, the first from ParseUsageCount and the
    // second from its caller. A missing colon or an empty name gives only the second.
    const std::vector<std::string> expected = {
        "log_mcp_usage: invalid usage data on line 3:  export : 2147483648",
        "log_mcp_usage: ignoring invalid usage data on line 3:  export : 2147483648",
        "log_mcp_usage: invalid usage data on line 6: render: -3",
        "log_mcp_usage: ignoring invalid usage data on line 6: render: -3",
        "log_mcp_usage: invalid usage data on line 7: lens: 7x",
        "log_mcp_usage: ignoring invalid usage data on line 7: lens: 7x",
        "log_mcp_usage: ignoring invalid usage data on line 8: no colon here",
        "log_mcp_usage: ignoring invalid usage data on line 9: : 5",
    };
    EXPECT_EQ(LogTexts(), expected);
}

TEST_F(McpUsageTest, FileIsKeptUnlessTheRecordWasWritten) {
    const std::string valid = "track_camera: 12\n";
    Spit(UsagePath(), valid);
    // No session: the record is dropped, so the counts stay for the next collection.
    ASSERT_FALSE(Analytics::IsOpen());
    LogMcpUsage();
    EXPECT_EQ(Slurp(UsagePath()), valid);

    // A session and no valid line: no record, the file as it was.
    const std::string invalid = "bad line\nx: y\n";
    Spit(UsagePath(), invalid);
    Analytics::Open();
    EXPECT_EQ(Slurp(UsagePath()), invalid);
    EXPECT_EQ(Slurp(dir / "analytics.txt").find("MCPUsage"), std::string::npos);

    // Shutting down collects again.
    Spit(UsagePath(), valid);
    Analytics::Shutdown();
    EXPECT_EQ(Slurp(UsagePath()), "");
    const std::string text = Slurp(dir / "analytics.txt");
    const size_t usage = text.find("MCPUsage: "), shutdown = text.find("Shutdown: ");
    ASSERT_NE(usage, std::string::npos);
    // The counts have to be recorded while the session is still open, hence ahead of the Shutdown
    // record.
    EXPECT_LT(usage, shutdown);

    // A missing usage file is normal and silent.
    fs::remove(UsagePath());
    LogMcpUsage();
    EXPECT_EQ(LogTexts(), (std::vector<std::string>{
                              "log_mcp_usage: ignoring invalid usage data on line 1: bad line",
                              "log_mcp_usage: invalid usage data on line 2: x: y",
                              "log_mcp_usage: ignoring invalid usage data on line 2: x: y",
                          }));
}

TEST_F(McpUsageTest, LockHoldsByteZeroAndMakesCollectorsWait) {
    const fs::path lockPath = dir / "sub" / "mcp_tool_usage.lock";
    {
        McpUsageLock lock(lockPath);  // creates the folder and the file
        EXPECT_EQ(LockSeen(lockPath, 0), F_WRLCK);
        // Byte 1 stays free, so the lock does not cover the whole file.
        EXPECT_EQ(LockSeen(lockPath, 1), F_UNLCK);
    }
    EXPECT_EQ(LockSeen(lockPath, 0), F_UNLCK);
    EXPECT_TRUE(fs::exists(lockPath));  // never deleted

    Spit(UsagePath(), "a: 1\n");
    Analytics::Open();
    // Opening the session has already emptied the file, so it is filled again to give the thread
    // something to collect.
    Spit(UsagePath(), "a: 1\n");
    std::atomic<bool> done{false};
    // Declared outside the block so that it can be joined after the lock is released. A join
    // inside the block would wait forever, because the collector needs that lock to finish.
    std::thread collector;
    {
        McpUsageLock held(dir / McpUsageLockName());
        collector = std::thread([&] {
            LogMcpUsage();
            done = true;
        });
        // Gives the thread time to reach the lock. If it starts late, done is still false and the
        // checks below hold as well.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_FALSE(done.load());
        EXPECT_EQ(Slurp(UsagePath()), "a: 1\n");
    }
    collector.join();
    EXPECT_TRUE(done.load());
    EXPECT_EQ(Slurp(UsagePath()), "");
}

TEST_F(McpUsageTest, LockFailuresAreThrownAndLoggedBySafeCall) {
    // The lock file's folder cannot be made: a plain file is in the way.
    Spit(dir / "blocker", "x");
    EXPECT_THROW(McpUsageLock(dir / "blocker" / "mcp_tool_usage.lock"), std::filesystem::filesystem_error);

    // The lock file cannot be opened: a folder holds its name.
    fs::create_directory(dir / McpUsageLockName());
    try {
        LogMcpUsage();
        ADD_FAILURE() << "no exception";
    } catch (const std::system_error& e) {
        // With start position 0, rfind can match only at the beginning, which makes this a prefix
        // test.
        EXPECT_EQ(std::string(e.what()).rfind("log_mcp_usage: cannot open lock file", 0), 0u) << e.what();
        // The lock file is opened for writing, which the system refuses for a folder with EISDIR.
        EXPECT_EQ(e.code().value(), EISDIR);
    }
    LogMcpUsageSafe();
    const std::vector<std::string> log = LogTexts();
    // One line in all: the failures thrown above left no message of their own, and LogMcpUsageSafe
    // turns the exception into a single entry.
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].rfind("log_mcp_usage: cannot open lock file", 0), 0u) << log[0];
}
