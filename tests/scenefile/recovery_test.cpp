// Recovery copies of damaged scene files: the free name beside the file, the copy without the
// gzip trailer, its errors, and the prompt and messages of a recovery.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "scene/tables.h"
#include "scenefile/projectfiles.h"
#include "scenefile/recovery.h"
#include "scenefile/scenefile.h"
#include "tests/support/projectfixture.h"

namespace fs = std::filesystem;

namespace {

using projectfixture::FileText;
using projectfixture::ProjectTest;
using projectfixture::PutText;

// The bytes follow a fixed rule, so a failed comparison repeats on every run. The i / 251 term
// stops the pattern from repeating every 256 bytes: byte 0 is 0, but byte 256 is (33536 + 1) &
// 0xFF = 1, so a block copied from the wrong offset shows up as a difference.
std::string Pattern(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = char((i * 131 + i / 251) & 0xFF);
    return s;
}

TEST_F(ProjectTest, RecoveryNamesAreTriedInOrderUntilNoneIsFree) {
    const fs::path source = dir / "a.qvs";
    EXPECT_EQ(FindRecoveryFileName(source, dir), dir / "a.recovery.qvs");
    PutText(dir / "a.recovery.qvs", "x");
    EXPECT_EQ(FindRecoveryFileName(source, dir), dir / "a.recovery1.qvs");
    // Leaves 1000 as the last free number. With the plain name that makes 1001 candidates, and
    // once all are taken the search throws.
    for (int i = 1; i <= 999; ++i) PutText(dir / ("a.recovery" + std::to_string(i) + ".qvs"), "x");
    EXPECT_EQ(FindRecoveryFileName(source, dir), dir / "a.recovery1000.qvs");
    PutText(dir / "a.recovery1000.qvs", "x");
    try {
        FindRecoveryFileName(source, dir);
        // Without this line a search that returned a name instead of throwing would pass
        // unnoticed.
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Unable to find available recovery file name");
    }
    // A bare file name searches the current folder: the directory part stays empty.
    EXPECT_EQ(FindRecoveryFileName("b.qvs", ""), fs::path("b.recovery.qvs"));
}

TEST_F(ProjectTest, CopyLeavesOutTheLastEightBytes) {
    struct Case {
        size_t size;
        bool ok;
    };
    // 9 is the smallest size accepted and leaves a copy of one byte; 8 would leave nothing and is
    // refused like an empty file. 65544 is 65536 + 8, so its copy is exactly 64 KiB long.
    for (const Case c : {Case{9, true}, Case{200000, true}, Case{65544, true}, Case{8, false}, Case{0, false}}) {
        const fs::path source = dir / "src.qvs", target = dir / "dst.qvs";
        // The rounds share one target name. A copy left by an earlier success would make the check
        // that a refused source creates no file fail.
        fs::remove(target);
        const std::string bytes = Pattern(c.size);
        PutText(source, bytes);
        auto r = CopyForRecovery(source, target);
        ASSERT_EQ(r.has_value(), c.ok) << c.size;
        if (c.ok) {
            EXPECT_EQ(FileText(target), bytes.substr(0, c.size - 8)) << c.size;
        } else {
            EXPECT_EQ(r.error(), "Input file is too small (must be larger than 8 bytes)");
            EXPECT_FALSE(fs::exists(target));
        }
        EXPECT_EQ(FileText(source), bytes) << "the damaged file is never changed";
    }
}

TEST_F(ProjectTest, CopyErrorsNameTheFile) {
    const fs::path missing = dir / "missing.qvs";
    EXPECT_EQ(CopyForRecovery(missing, dir / "x.qvs").error(), "Failed to open input file: " + missing.string());
    PutText(dir / "src.qvs", Pattern(100));
    // The source is long enough to copy, so only the absent parent folders can cause this error.
    const fs::path unwritable = dir / "no" / "such" / "x.qvs";
    EXPECT_EQ(CopyForRecovery(dir / "src.qvs", unwritable).error(),
              "Failed to open output file: " + unwritable.string());
    // A folder opens but cannot be read.
    fs::create_directory(dir / "folder.qvs");
    auto r = CopyForRecovery(dir / "folder.qvs", dir / "y.qvs");
    ASSERT_FALSE(r.has_value());
    // Only the file's name is required here, not the wording around it.
    EXPECT_NE(r.error().find("folder.qvs"), std::string::npos) << r.error();
}

TEST_F(ProjectTest, MakeRecoveryCopyWritesBesideTheSource) {
    PutText(dir / "scene.qvs", Pattern(1000));
    auto r = MakeRecoveryCopy(dir / "scene.qvs");
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, dir / "scene.recovery.qvs");
    EXPECT_EQ(FileText(*r).size(), 992u);
    // Exactly eight bytes, the largest size still refused; the copy's error comes back unchanged.
    PutText(dir / "tiny.qvs", "12345678");
    EXPECT_EQ(MakeRecoveryCopy(dir / "tiny.qvs").error(), "Input file is too small (must be larger than 8 bytes)");
}

// A saved scene whose trailer CRC is damaged: the read reports 1, and the copy without the
// trailer reads.
std::string DamagedScene(ProjectTest& t, const char* name) {
    const std::string path = t.Path(name);
    // A marker in row 8 of the scene record, which the tests read back to see which tree the load
    // left in place.
    t.app->SetS("recovered text", tables::kSceneRecord, 8);
    t.WriteScene(path);
    std::string bytes = FileText(path);
    // The gzip trailer is a four-byte CRC followed by a four-byte length, so size - 8 is the first
    // CRC byte. The deflate data before it stays intact, which is why dropping the trailer is
    // enough to recover the scene.
    bytes[bytes.size() - 8] ^= 0x55;
    PutText(path, bytes);
    return path;
}

TEST_F(ProjectTest, RecoveryAskedAndAcceptedLoadsTheCopy) {
    const std::string path = DamagedScene(*this, "hurt.qvs");
    const std::string damaged = FileText(path);
    // The answer must be queued before the load, because the question is asked inside LoadProject.
    host->ScriptAnswers({IDYES});
    // The result is still that of the first, damaged read. It is 1 for an accepted and a declined
    // recovery alike, so the checks below tell the two apart.
    EXPECT_EQ(LoadProject(*app, path.c_str(), 0), 1);
    const auto calls = host->BoxCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].text, "File may be corrupted.\n\nAttempt to recover this file?");
    EXPECT_EQ(calls[0].caption, "Error");
    // 52 is MB_YESNO (4) plus MB_ICONWARNING (48).
    EXPECT_EQ(calls[0].flags, 52u);
    EXPECT_STREQ(app->GetFileName(), Path("hurt.recovery.qvs").c_str());
    StrBuf text;
    app->GetString(text, tables::kSceneRecord, 8);
    EXPECT_STREQ(text.CStr(), "recovered text");
    EXPECT_EQ(FileText(path), damaged);
}

TEST_F(ProjectTest, RecoveryDeclinedCreatesNoFileAndLeavesANewScene) {
    const std::string path = DamagedScene(*this, "hurt.qvs");
    host->ScriptAnswers({IDNO});
    EXPECT_EQ(LoadProject(*app, path.c_str(), 0), 1);
    EXPECT_FALSE(fs::exists(dir / "hurt.recovery.qvs"));
    EXPECT_EQ(app->GetFileName(), nullptr);
    StrBuf text;
    app->GetString(text, tables::kSceneRecord, 8);
    // The marker set while the file was made is gone, so declining replaces the tree the
    // application held before.
    EXPECT_STREQ(text.CStr(), "");
    EXPECT_EQ(app->Objects().GetCount(), 1);
}

TEST_F(ProjectTest, RecoveryFailuresAreReportedAndNeverThrown) {
    const std::string path = DamagedScene(*this, "hurt.qvs");
    // Every recovery name taken: the name search's failure is shown like a copy failure.
    PutText(dir / "hurt.recovery.qvs", "x");
    // Runs to 1000, not 999, so that no candidate stays free.
    for (int i = 1; i <= 1000; ++i) PutText(dir / ("hurt.recovery" + std::to_string(i) + ".qvs"), "x");
    host->ScriptAnswers({IDYES});
    EXPECT_EQ(LoadProject(*app, path.c_str(), 0), 1);
    auto calls = host->BoxCalls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].text, "Failed to create recovery file:\n\nUnable to find available recovery file name");
    EXPECT_EQ(calls[1].caption, "Recovery Failed");
    // 48 is MB_ICONWARNING with the plain OK button, so this box asks nothing.
    EXPECT_EQ(calls[1].flags, 48u);
}

TEST_F(ProjectTest, ARecoveryCopyThatDoesNotLoadIsDiscarded) {
    // A deflate block type that does not exist fails the copy's read as well; the partial tree
    // it leaves is not kept.
    const std::string path = Path("broken.qvs");
    app->SetS("partial", tables::kSceneRecord, 8);
    ASSERT_TRUE(WriteSceneFile(*app, path.c_str()).has_value());
    std::string bytes = FileText(path);
    // Byte 10 is the first deflate byte after a ten-byte gzip header. Its bits 1 and 2 hold the
    // block type, and setting both gives the reserved type 3. Cutting eight bytes off the end
    // leaves this byte in place, so the copy is as unreadable as the source.
    bytes[10] |= 0x06;
    PutText(path, bytes);
    host->ScriptAnswers({IDYES});
    EXPECT_EQ(LoadProject(*app, path.c_str(), 0), 1);
    const auto calls = host->BoxCalls();
    // One question and one failure message: the copy's failed read does not offer another
    // recovery.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].text, "Failed to load recovery file.");
    EXPECT_EQ(calls[1].caption, "Recovery Failed");
    EXPECT_EQ(calls[1].flags, 48u);
    // Only the loaded tree is discarded; the copy stays on disk.
    EXPECT_TRUE(fs::exists(dir / "broken.recovery.qvs"));
    EXPECT_EQ(app->GetFileName(), nullptr);
    StrBuf text;
    app->GetString(text, tables::kSceneRecord, 8);
    EXPECT_STREQ(text.CStr(), "");
    EXPECT_EQ(app->Objects().GetCount(), 1);
}

}  // namespace
