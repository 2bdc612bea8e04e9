/*
 * Exercises files mapped into memory and locked for as long as any shared holder keeps the
 * mapping. Creating or opening one reports the failed step and the errno value through output
 * arguments, and the lock makes other opens and deletes fail until the last holder lets go.
 * Failures are forced through a test hook to check that no half-made file stays behind. Directory
 * listings by pattern are covered as well.
 */
#include "platform/filemapping.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/tempfolder.h"

namespace fs = std::filesystem;

namespace {

struct FileMappingTest : ::testing::Test {
    // The forced failure is set outside the fixture, so it must be cleared here or it would carry
    // over into the tests that follow.
    void TearDown() override { ForceFileMappingFailureForTesting(FileMappingStep::kNone, 0); }
    std::string P(const char* name) const { return (dir / name).string(); }
    TempFolder temp{"qv_mapping"};
    // Must stay declared after temp, because members are initialised in declaration order and this
    // one reads temp's path.
    fs::path dir = temp.Path();
};

TEST_F(FileMappingTest, AHeldFileRefusesOtherOpensAndDeletesUntilItsLastHolderGoes) {
    const std::string path = P("held.bin");
    FileMappingStep step;
    int error;
    std::shared_ptr<MappedFile> file = MappedFile::Create(path.c_str(), 10000, step, error);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(fs::file_size(path), 10000u);
    // These bytes near the end of the mapping are read back twice: through the second holder, then
    // after a reopen, which shows that they reached the file.
    std::memcpy(file->Data() + 9990, "end", 3);

    // Another open in this process is refused like one from another process.
    EXPECT_EQ(MappedFile::OpenExisting(path.c_str(), 10000, step, error), nullptr);
    EXPECT_EQ(step, FileMappingStep::kOpen);
    // Create never takes over an existing file; it fails with EEXIST.
    EXPECT_EQ(MappedFile::Create(path.c_str(), 10000, step, error), nullptr);
    EXPECT_EQ(error, EEXIST);
    EXPECT_FALSE(CanOpenUnlocked(path.c_str()));
    EXPECT_FALSE(DeleteUnlessLocked(path.c_str()));
    EXPECT_TRUE(fs::exists(path));

    std::shared_ptr<MappedFile> second = file;  // a frame still holding the mapping
    file.reset();
    EXPECT_FALSE(CanOpenUnlocked(path.c_str()));
    EXPECT_EQ(std::memcmp(second->Data() + 9990, "end", 3), 0);
    second.reset();

    EXPECT_TRUE(CanOpenUnlocked(path.c_str()));
    std::shared_ptr<MappedFile> again = MappedFile::OpenExisting(path.c_str(), 10000, step, error);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(std::memcmp(again->Data() + 9990, "end", 3), 0);
    again.reset();
    EXPECT_TRUE(DeleteUnlessLocked(path.c_str()));
    EXPECT_FALSE(fs::exists(path));
    // A missing file answers false just as a locked one does, so false alone does not tell the two
    // apart.
    EXPECT_FALSE(DeleteUnlessLocked(path.c_str()));
    EXPECT_FALSE(CanOpenUnlocked(path.c_str()));
}

TEST_F(FileMappingTest, FailedStepsAreNamedAndLeaveNoNewFile) {
    FileMappingStep step;
    int error;
    // Three bytes cannot back a 4096-byte mapping, so the open succeeds and the size step fails.
    std::ofstream(P("short.bin")) << "abc";
    EXPECT_EQ(MappedFile::OpenExisting(P("short.bin").c_str(), 4096, step, error), nullptr);
    EXPECT_EQ(step, FileMappingStep::kSize);
    EXPECT_TRUE(CanOpenUnlocked(P("short.bin").c_str()));  // the failed open let go of its lock
    EXPECT_EQ(MappedFile::OpenExisting(P("missing.bin").c_str(), 4096, step, error), nullptr);
    EXPECT_EQ(step, FileMappingStep::kOpen);
    EXPECT_EQ(error, ENOENT);
    for (FileMappingStep forced : {FileMappingStep::kSize, FileMappingStep::kMap}) {
        ForceFileMappingFailureForTesting(forced, ENOSPC);
        EXPECT_EQ(MappedFile::Create(P("new.bin").c_str(), 4096, step, error), nullptr);
        EXPECT_EQ(step, forced);
        EXPECT_EQ(error, ENOSPC);
        // The failed create must remove the file, or a retry would meet EEXIST.
        EXPECT_FALSE(fs::exists(P("new.bin")));
    }
}

TEST_F(FileMappingTest, ListingsMatchRegularFilesSortedByName) {
    // Each file contains its own name, so its size must equal the name's length.
    for (const char* name : {"c.baff", "a.baff", "B.BAFF", "b.baff.tmp", "[x].baff"}) std::ofstream(P(name)) << name;
    // A directory whose name matches the pattern must not be listed.
    fs::create_directories(dir / "d.baff");
    std::vector<std::string> names;
    for (const FoundFile& f : FindFiles(dir.c_str(), "*.baff")) {
        names.push_back(f.name);
        EXPECT_EQ(f.size, int64_t(f.name.size()));
        EXPECT_GT(f.writeSeconds, 0);
    }
    // Matching is case-sensitive, which leaves out B.BAFF, and covers the whole name, which leaves
    // out b.baff.tmp. Names sort by byte value, so the bracket comes before the letters.
    EXPECT_EQ(names, (std::vector<std::string>{"[x].baff", "a.baff", "c.baff"}));
    EXPECT_TRUE(FindFiles(P("none").c_str(), "*").empty());
}

}  // namespace
