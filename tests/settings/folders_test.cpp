#include "settings/folders.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/fileutil.h"
#include "tests/support/tempfolder.h"

namespace fs = std::filesystem;

namespace {

// Sets or unsets environment variables for one test and puts them back afterwards.
class EnvGuard {
public:
    void Set(const char* name, const char* value) {
        Remember(name);
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~EnvGuard() {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second)
                setenv(it->first.c_str(), it->second->c_str(), 1);
            else
                unsetenv(it->first.c_str());
        }
    }

private:
    void Remember(const char* name) {
        const char* v = getenv(name);
        saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

class FoldersTest : public ::testing::Test {
protected:
    TempFolder temp{"folders"};
    fs::path dir = temp.Path();
    EnvGuard env;
};

// A clock the stamp tests move by hand.
std::atomic<int64_t> fakeNow{0};
int64_t FakeClock() { return fakeNow.load(); }

struct ClockGuard {
    ~ClockGuard() { SetUniqueTimeStampClock(nullptr); }
};

}  // namespace

TEST_F(FoldersTest, EnvironmentFolderIsCreatedAndUsed) {
    const fs::path user = dir / "deep" / "user folder";
    env.Set("QUARVELIN_USER_FOLDER", user.c_str());
    SetupFolders();
    EXPECT_STREQ(UserFolder(), user.c_str());
    EXPECT_STREQ(LogFolder(), user.c_str());
    EXPECT_TRUE(fs::is_directory(user));
    EXPECT_TRUE(fs::is_directory(user / "LUTs"));
    EXPECT_EQ(UserFolderPath(), user);
    EXPECT_EQ(LutsFolderPath(), user / "LUTs");

    // The program is the binary holding the code: here the test program itself.
    EXPECT_EQ(fs::path(ProgramPath()), fs::canonical("/proc/self/exe"));
    std::string folder = ProgramFolder();
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(folder.back(), '/');
    EXPECT_EQ(std::string(ProgramPath()).rfind(folder, 0), 0u);
}

TEST_F(FoldersTest, DataHomeFolderAndItsFallback) {
    env.Set("QUARVELIN_USER_FOLDER", nullptr);
    env.Set("XDG_DATA_HOME", (dir / "data").c_str());
    SetupFolders();
    EXPECT_EQ(UserFolderPath(), dir / "data" / "Halvorn" / "Quarvelin 2027");
    EXPECT_TRUE(fs::is_directory(dir / "data" / "Halvorn" / "Quarvelin 2027" / "LUTs"));

    env.Set("XDG_DATA_HOME", "relative/ignored");
    ASSERT_TRUE(MakeDirs(dir / "home"));
    env.Set("HOME", (dir / "home").c_str());
    SetupFolders();
    EXPECT_EQ(UserFolderPath(), dir / "home" / ".local" / "share" / "Halvorn" / "Quarvelin 2027");
    EXPECT_TRUE(fs::is_directory(LutsFolderPath()));
}

// A home that is missing or is a file is never made: the user folder goes to a private folder
// in the temporary folder, and nothing appears at the home's path.
TEST_F(FoldersTest, AMissingOrBrokenHomeIsNotCreated) {
    std::ofstream(dir / "file") << "x";
    env.Set("QUARVELIN_USER_FOLDER", nullptr);
    env.Set("TMPDIR", (dir / "tmp").c_str());
    ASSERT_TRUE(MakeDirs(dir / "tmp"));
    const fs::path own = dir / "tmp" / ("Halvorn-" + std::to_string(getuid()));
    for (const fs::path& home : {dir / "a" / "b", dir / "file"}) {
        SCOPED_TRACE(home);
        env.Set("HOME", home.c_str());
        env.Set("XDG_DATA_HOME", nullptr);
        SetupFolders();
        EXPECT_EQ(UserFolderPath(), own / "Halvorn" / "Quarvelin 2027");
        EXPECT_TRUE(fs::is_directory(LutsFolderPath()));
        EXPECT_FALSE(fs::exists(dir / "a"));
        EXPECT_TRUE(fs::is_regular_file(dir / "file"));
        EXPECT_EQ(fs::status(own).permissions() & fs::perms::all, fs::perms::owner_all);
    }
    // A temporary folder that is a file is said as plainly.
    env.Set("TMPDIR", (dir / "file").c_str());
    try {
        SetupFolders();
        ADD_FAILURE() << "no throw";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Cannot use the temporary folder " + (dir / "file").string() + ": Not a directory");
    }
    env.Set("TMPDIR", (dir / "tmp").c_str());
    // Someone else's link in its place is not followed.
    fs::remove_all(own);
    fs::create_directory_symlink(dir / "a-link-target", own);
    env.Set("HOME", (dir / "file").c_str());
    try {
        SetupFolders();
        ADD_FAILURE() << "no throw";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Cannot use the folder " + own.string() + ": it is not a folder of this user's own");
    }
}

TEST_F(FoldersTest, UserFolderThatIsAFileFails) {
    const fs::path file = dir / "not-a-folder";
    std::ofstream(file) << "x";
    // A user folder that cannot be made fails after the program folder was found.
    env.Set("QUARVELIN_USER_FOLDER", (file / "user").c_str());
    // One message naming the folder and the reason, not the library's text.
    auto failure = []() -> std::string {
        try {
            SetupFolders();
        } catch (const std::runtime_error& e) {
            return e.what();
        }
        return "no throw";
    };
    EXPECT_EQ(failure(), "Cannot create the folder " + (file / "user").string() + ": Not a directory");
    EXPECT_NE(ProgramPath(), nullptr);
    EXPECT_NE(ProgramFolder(), nullptr);

    env.Set("QUARVELIN_USER_FOLDER", file.c_str());
    // Nothing is created over the file; the LUTs folder inside it cannot be made.
    EXPECT_EQ(failure(), "Cannot create the folder " + (file / "LUTs").string() + ": Not a directory");

    const fs::path user = dir / "user";
    ASSERT_TRUE(MakeDirs(user));
    std::ofstream(user / "LUTs") << "x";
    env.Set("QUARVELIN_USER_FOLDER", user.c_str());
    try {
        SetupFolders();
        ADD_FAILURE() << "no throw";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Path exists but is not a directory: " + (user / "LUTs").string());
    }
}

TEST_F(FoldersTest, DocumentsFolderNamesAndVersion) {
    // A fixed place, so that the value kept by an earlier run in this process is the same.
    const fs::path docs = "/nonexistent-quarvelin-test/Docs";
    env.Set("XDG_DOCUMENTS_DIR", docs.c_str());
    EXPECT_EQ(DocumentsFolderPath(), docs / "Halvorn" / "Quarvelin");
    EXPECT_FALSE(fs::exists(docs));  // not created
    env.Set("XDG_DOCUMENTS_DIR", "/elsewhere");
    EXPECT_EQ(DocumentsFolderPath(), docs / "Halvorn" / "Quarvelin");  // kept once found

    EXPECT_STREQ(MakerName(), "Halvorn");
    EXPECT_STREQ(ProductName(), "Quarvelin");
    EXPECT_EQ(MakerNamePath(), fs::path("Halvorn"));
    EXPECT_EQ(ProductNamePath(), fs::path("Quarvelin"));
    EXPECT_EQ(ProgramVersionNumber(), 2026.12);
}

TEST(FoldersTimeStamp, SameTickAndClockSetBack) {
    ClockGuard restore;
    const int64_t t = UniqueTimeStamp() + 10000000;  // ahead of anything handed out so far
    fakeNow = t;
    SetUniqueTimeStampClock(&FakeClock);
    EXPECT_EQ(UniqueTimeStamp(), t);
    EXPECT_EQ(UniqueTimeStamp(), t + 1);
    EXPECT_EQ(UniqueTimeStamp(), t + 2);

    fakeNow = t - 36000000000LL;  // an hour back
    EXPECT_EQ(UniqueTimeStamp(), t + 3);
    EXPECT_EQ(UniqueTimeStamp(), t + 4);
    fakeNow = t + 4;  // caught up, not yet past
    EXPECT_EQ(UniqueTimeStamp(), t + 5);
    fakeNow = t + 100;
    EXPECT_EQ(UniqueTimeStamp(), t + 100);

    SetUniqueTimeStampClock(nullptr);
    EXPECT_EQ(UniqueTimeStamp(), t + 101);  // the system clock is still behind
}

TEST(FoldersTimeStamp, ConcurrentCallersGetDistinctIncreasingValues) {
    constexpr int kThreads = 8;
    constexpr int kCalls = 2000;
    std::vector<std::vector<int64_t>> got(kThreads);
    auto run = [&] {
        std::vector<std::thread> threads;
        for (int i = 0; i < kThreads; ++i)
            threads.emplace_back([&got, i] {
                for (int k = 0; k < kCalls; ++k) got[i].push_back(UniqueTimeStamp());
            });
        for (auto& th : threads) th.join();
    };

    {
        // One frozen tick: the stamps are exactly the next kThreads * kCalls values.
        ClockGuard restore;
        const int64_t t = UniqueTimeStamp() + 10000000;
        fakeNow = t;
        SetUniqueTimeStampClock(&FakeClock);
        run();
        std::vector<int64_t> all;
        for (const auto& g : got) {
            EXPECT_TRUE(std::is_sorted(g.begin(), g.end()) && std::adjacent_find(g.begin(), g.end()) == g.end());
            all.insert(all.end(), g.begin(), g.end());
        }
        std::sort(all.begin(), all.end());
        ASSERT_EQ(all.size(), size_t(kThreads * kCalls));
        EXPECT_EQ(all.front(), t);
        EXPECT_EQ(all.back(), t + kThreads * kCalls - 1);
        EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
    }

    // The system clock: unique too.
    for (auto& g : got) g.clear();
    run();
    std::set<int64_t> unique;
    for (const auto& g : got) {
        EXPECT_TRUE(std::adjacent_find(g.begin(), g.end(), std::greater_equal<>()) == g.end());
        unique.insert(g.begin(), g.end());
    }
    EXPECT_EQ(unique.size(), size_t(kThreads * kCalls));
}
