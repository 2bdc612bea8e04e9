// Saving a project: numbered versions and their limit, the letter fallback, the ".bac" backup,
// the stamps that reach the file only, the three write attempts, and the question about
// unsaved changes.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "scene/tables.h"
#include "scenefile/projectfiles.h"
#include "scenefile/scenefile.h"
#include "tests/support/projectfixture.h"

namespace fs = std::filesystem;

namespace {

using projectfixture::FileText;
using projectfixture::ProjectTest;
using projectfixture::PutText;

// Gives the app a file name in the test folder but writes no file, so the first save of a test
// finds nothing to replace or back up.
struct SaveTest : ProjectTest {
    void SetUp() override {
        ProjectTest::SetUp();
        StrBuf name;
        name.AssignC(Path("scene.qvs").c_str());
        app->SetFileName(name);
    }
    // The scene record text of attribute a in the file.
    std::string StoredText(const std::string& path, int a) {
        // Reads into a separate scene, so the app's memory, history and modified flag are left as
        // the save made them.
        QuaI back;
        EXPECT_EQ(ReadSceneFile(back, path.c_str(), 0), 0);
        StrBuf text;
        back.GetString(text, tables::kSceneRecord, a);
        return text.CStr();
    }
    // One finished edit: it sets the modified flag and adds an undo step. Attribute 8 then tells
    // which edit a file holds.
    void Edit(const char* text) {
        app->Begin();
        app->SetS(text, tables::kSceneRecord, 8);
        app->Accept("Edit");
    }
    std::vector<std::string> QvsFiles() {
        std::vector<std::string> names;
        // The extension is the last suffix alone, so "scene.qvs.bac" is not listed. The names are
        // sorted because a directory iterator promises no order.
        for (const auto& e : fs::directory_iterator(dir))
            if (e.path().extension() == ".qvs") names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(SaveTest, EverySaveStartsANewVersionAndTheLimitKeepsTheNewest) {
    SetPref(86, 1);
    // An interval of 0 lets each save start a new version, with no waiting time between them.
    SetPref(252, 0);
    for (const char* name : {"scene1.qvs", "scene2.qvs", "scene3.qvs"}) {
        ASSERT_EQ(SaveProject(*app, 0), 1);
        // The app's name moves along with the version, so the next save counts on from it: scene,
        // scene1, scene2, scene3.
        EXPECT_STREQ(app->GetFileName(), Path(name).c_str());
    }
    EXPECT_EQ(QvsFiles(), (std::vector<std::string>{"scene1.qvs", "scene2.qvs", "scene3.qvs"}));

    // Preference 248 turns the limit on and 249 is the number of versions kept.
    SetPref(248, 1);
    SetPref(249, 2);
    StrBuf name;
    name.AssignC(Path("scene.qvs").c_str());
    // Both the name and the files are put back, so that numbering starts at 1 again.
    app->SetFileName(name);
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().extension() == ".qvs") fs::remove(e.path());
    for (int i = 0; i < 3; ++i) ASSERT_EQ(SaveProject(*app, 0), 1);
    // The third save goes over the limit of 2, so scene1, the oldest, is removed.
    EXPECT_EQ(QvsFiles(), (std::vector<std::string>{"scene2.qvs", "scene3.qvs"}));
}

TEST_F(SaveTest, AFailedSaveDeletesNoVersion) {
    SetPref(86, 1);
    SetPref(252, 0);
    SetPref(248, 1);
    SetPref(249, 2);
    for (int i = 0; i < 2; ++i) ASSERT_EQ(SaveProject(*app, 0), 1);
    // Three failures use up all the attempts of one save.
    hooks.failingWrites = 3;
    EXPECT_EQ(SaveProject(*app, 0), 0);
    // The name has already moved on to scene3 although no such file was written; the next save
    // writes under it.
    EXPECT_STREQ(app->GetFileName(), Path("scene3.qvs").c_str());
    // The limit waits for a successful write. Applied earlier, it would delete scene1 with no new
    // version to take its place.
    EXPECT_EQ(QvsFiles(), (std::vector<std::string>{"scene1.qvs", "scene2.qvs"}));
    // The save that writes the version keeps the limit, even within the interval.
    SetPref(252, 5);
    ASSERT_EQ(SaveProject(*app, 0), 1);
    // This save starts no new version, yet it is the one that creates scene3, so scene1 has to go
    // now.
    EXPECT_EQ(QvsFiles(), (std::vector<std::string>{"scene2.qvs", "scene3.qvs"}));
}

// The interval preference is in minutes and the clock in seconds: 5 gives 300 seconds, counted
// from versionStarted.
TEST_F(SaveTest, TheIntervalGatesNewVersions) {
    SetPref(86, 1);
    SetPref(252, 5);
    hooks.now = 0.0;
    app->versionStarted = 0.0;
    hooks.now = 299.0;
    ASSERT_EQ(SaveProject(*app, 0), 1);
    EXPECT_STREQ(app->GetFileName(), Path("scene.qvs").c_str());
    // The limit itself counts: at 299 the name stays, at 300 a new version starts and
    // versionStarted moves to that time.
    hooks.now = 300.0;
    ASSERT_EQ(SaveProject(*app, 0), 1);
    EXPECT_STREQ(app->GetFileName(), Path("scene1.qvs").c_str());
    EXPECT_EQ(app->versionStarted, 300.0);
    // Modes 3 and 4 never move to a new version.
    hooks.now = 1000.0;
    // 700 seconds have passed since the last version, more than the interval, so it is the mode
    // alone that keeps the name.
    for (int mode : {3, 4}) {
        ASSERT_EQ(SaveProject(*app, mode), 1);
        EXPECT_STREQ(app->GetFileName(), Path("scene1.qvs").c_str());
    }
}

TEST_F(SaveTest, TakenVersionNamesFallBackToLetters) {
    // The file has content, which is what makes the name count as taken.
    PutText(dir / "scene1.qvs", "taken");
    StartNewFileVersion(*app);
    EXPECT_STREQ(app->GetFileName(), Path("scene_A1.qvs").c_str());
    StrBuf name;
    name.AssignC(Path("scene.qvs").c_str());
    // StartNewFileVersion goes on from the app's current name, so the name is put back to try the
    // same step with one more name taken.
    app->SetFileName(name);
    PutText(dir / "scene_A1.qvs", "taken");
    StartNewFileVersion(*app);
    EXPECT_STREQ(app->GetFileName(), Path("scene_B1.qvs").c_str());
    // An empty file does not count as taken.
    name.AssignC(Path("shot_099.qvs").c_str());
    app->SetFileName(name);
    PutText(dir / "shot_100.qvs", "");
    StartNewFileVersion(*app);
    // Going from 099 to 100 keeps the three digits, and the empty file of that name is not in the
    // way.
    EXPECT_STREQ(app->GetFileName(), Path("shot_100.qvs").c_str());
}

TEST_F(SaveTest, LettersCountInBaseTwentySixLeastSignificantFirst) {
    PutText(dir / "s1.qvs", "x");
    // Takes all the names with one letter, s_A1 to s_Z1, so the next one needs two.
    for (char c = 'A'; c <= 'Z'; ++c) PutText(dir / (std::string("s_") + c + "1.qvs"), "x");
    StrBuf name;
    name.AssignC(Path("s.qvs").c_str());
    app->SetFileName(name);
    StartNewFileVersion(*app);
    // With A as 0 and Z as 25, the next number is 26 = 0 + 1 * 26. Written lowest digit first,
    // that is A and then B.
    EXPECT_STREQ(app->GetFileName(), Path("s_AB1.qvs").c_str());
    PutText(dir / "s_AB1.qvs", "x");
    name.AssignC(Path("s.qvs").c_str());
    app->SetFileName(name);
    StartNewFileVersion(*app);
    // 27 = 1 + 1 * 26 gives B and B. The first letter is the one that changes from name to name.
    EXPECT_STREQ(app->GetFileName(), Path("s_BB1.qvs").c_str());
}

TEST_F(SaveTest, TheLimitWalksPaddedVersionsToo) {
    SetPref(248, 1);
    SetPref(249, 3);
    for (const char* n : {"shot_097.qvs", "shot_098.qvs", "shot_099.qvs", "shot_100.qvs"}) PutText(dir / n, "x");
    StrBuf name;
    name.AssignC(Path("shot_101.qvs").c_str());
    // Version 101 is only named, not written, yet it counts toward the limit of 3: with 100 and
    // 099 the number is full.
    app->SetFileName(name);
    // 100 is found as written, 99 only zero-padded, and 098 is the third: the one removed.
    LimitFileVersions(*app);
    EXPECT_EQ(QvsFiles(), (std::vector<std::string>{"shot_097.qvs", "shot_099.qvs", "shot_100.qvs"}));
}

TEST_F(SaveTest, TheBackupHoldsThePreviousSave) {
    // Preference 251 turns the backup on.
    SetPref(251, 1);
    Edit("first");
    ASSERT_EQ(SaveProject(*app, 0), 1);
    EXPECT_FALSE(fs::exists(Path("scene.qvs.bac"))) << "nothing to back up before the first save";
    Edit("second");
    ASSERT_EQ(SaveProject(*app, 0), 1);
    // The backup is taken from the file as it stood before this save, so it is one edit behind.
    EXPECT_EQ(StoredText(Path("scene.qvs.bac"), 8), "first");
    EXPECT_EQ(StoredText(Path("scene.qvs"), 8), "second");
    // Batch mode and mode 4 keep no backup.
    Edit("third");
    app->batchMode = 1;
    ASSERT_EQ(SaveProject(*app, 0), 1);
    app->batchMode = 0;
    ASSERT_EQ(SaveProject(*app, 4), 1);
    // Still "first": had either of the last two saves made a backup, it would hold "second" or
    // "third".
    EXPECT_EQ(StoredText(Path("scene.qvs.bac"), 8), "first");
}

TEST_F(SaveTest, ThreeFailedWritesLeaveBothFilesAndReportTheError) {
    SetPref(251, 1);
    Edit("first");
    ASSERT_EQ(SaveProject(*app, 0), 1);
    Edit("second");
    ASSERT_EQ(SaveProject(*app, 0), 1);
    // At this point the file holds "second" and its backup "first".
    const std::string saved = FileText(Path("scene.qvs")), backup = FileText(Path("scene.qvs.bac"));
    Edit("lost");
    hooks.events.clear();
    hooks.failingWrites = 3;
    EXPECT_EQ(SaveProject(*app, 0), 0);
    // The mesh step runs once, before the attempts. The pauses lie between attempts, so three
    // writes have two, and none follows the last failure.
    EXPECT_EQ(hooks.events, (std::vector<std::string>{"dedupe", "write", "sleep 200", "write", "sleep 200", "write"}));
    EXPECT_EQ(FileText(Path("scene.qvs")), saved);
    EXPECT_EQ(FileText(Path("scene.qvs.bac")), saved) << "the backup is the file as it was";
    // Shows that the backup was renewed before the writes were tried: the older "first" is gone
    // although the save failed.
    EXPECT_NE(backup, saved);
    // The flag has to survive the failure, or the edit could be lost without a question.
    EXPECT_TRUE(app->IsModified());
    const auto calls = host->BoxCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].text, "Failed to save project file.\n\ndisk full");
    EXPECT_EQ(calls[0].caption, "Quarvelin");
    EXPECT_EQ(calls[0].flags, 48u);
    const auto lines = LogWith("disk full");
    // One line for the whole save, not one for each attempt.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("[ERROR] "), std::string::npos);

    // A retry that succeeds writes; batch mode shows nothing.
    host->Reset();
    hooks.events.clear();
    // Two failures leave the third attempt to succeed, so the events match the failed save and the
    // result alone differs.
    hooks.failingWrites = 2;
    EXPECT_EQ(SaveProject(*app, 0), 1);
    EXPECT_EQ(hooks.events, (std::vector<std::string>{"dedupe", "write", "sleep 200", "write", "sleep 200", "write"}));
    EXPECT_EQ(StoredText(Path("scene.qvs"), 8), "lost");
    hooks.failingWrites = 3;
    app->batchMode = 1;
    EXPECT_EQ(SaveProject(*app, 0), 0);
    EXPECT_TRUE(host->BoxCalls().empty());
}

// Every name in the folder, temporaries included.
std::vector<std::string> NamesIn(const fs::path& folder) {
    // Unlike QvsFiles this takes every suffix, so a temporary left behind would show up.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST_F(SaveTest, ASaveThroughALinkReplacesTheFileItNamesAndKeepsItsMode) {
    SetPref(251, 1);
    const fs::path real = dir / "real";
    fs::create_directory(real);
    // The link is made before its target exists, so the first save has to create the file at the
    // far end.
    fs::create_symlink(real / "shot.qvs", dir / "link.qvs");
    StrBuf name;
    name.AssignC(Path("link.qvs").c_str());
    app->SetFileName(name);
    Edit("first");
    ASSERT_EQ(SaveProject(*app, 0), 1);
    // Owner-only access stands out from the usual mode of a new file, so a replacement that did
    // not copy the mode would be noticed.
    fs::permissions(real / "shot.qvs", fs::perms::owner_read | fs::perms::owner_write);
    Edit("second");
    ASSERT_EQ(SaveProject(*app, 0), 1);

    // Moving the new file onto the link's own path would have replaced the link and left the real
    // file old.
    EXPECT_TRUE(fs::is_symlink(dir / "link.qvs"));
    EXPECT_EQ(StoredText(Path("link.qvs"), 8), "second");
    EXPECT_EQ(fs::status(real / "shot.qvs").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    // The backup is the file the link names, beside it, and no temporary is left.
    EXPECT_FALSE(fs::is_symlink(real / "shot.qvs.bac"));
    EXPECT_EQ(StoredText((real / "shot.qvs.bac").string(), 8), "first");
    EXPECT_EQ(NamesIn(real), (std::vector<std::string>{"shot.qvs", "shot.qvs.bac"}));
    EXPECT_FALSE(fs::exists(dir / "link.qvs.bac"));
}

TEST_F(SaveTest, AReplacedFileKeepsItsMode) {
    const fs::perms own = fs::perms::owner_read | fs::perms::owner_write;
    ASSERT_EQ(SaveProject(*app, 0), 1);
    // The save puts a new file in place of the old one, and a new file would otherwise come with
    // its own default mode.
    fs::permissions(Path("scene.qvs"), own);
    Edit("second");
    ASSERT_EQ(SaveProject(*app, 0), 1);
    EXPECT_EQ(fs::status(Path("scene.qvs")).permissions() & fs::perms::all, own);
    EXPECT_EQ(StoredText(Path("scene.qvs"), 8), "second");
}

TEST_F(SaveTest, ABackupThatIsAlreadyTheFileLeavesNoTemporary) {
    // A save killed after its backup leaves the backup as a second name of the file.
    SetPref(251, 1);
    Edit("first");
    ASSERT_EQ(SaveProject(*app, 0), 1);
    // Both names now refer to one file. On POSIX systems a rename between two names of the same
    // file does nothing and keeps both, so a temporary moved onto the backup this way would stay
    // behind.
    fs::create_hard_link(Path("scene.qvs"), Path("scene.qvs.bac"));
    Edit("second");
    ASSERT_EQ(SaveProject(*app, 0), 1);
    // The new content must go into a new file: writing into the old one would change the backup as
    // well.
    EXPECT_EQ(StoredText(Path("scene.qvs.bac"), 8), "first");
    EXPECT_EQ(StoredText(Path("scene.qvs"), 8), "second");
    EXPECT_FALSE(fs::exists(Path("scene.qvs.bac.baktmp")));
}

TEST_F(SaveTest, ALinkPlantedAtTheTemporaryNameIsNotWrittenThrough) {
    PutText(dir / "victim", "keep");
    // The link sits at the name the save uses for its temporary file, so opening that name without
    // care would overwrite "victim".
    fs::create_symlink(dir / "victim", dir / "scene.qvs.savetmp");
    Edit("saved");
    ASSERT_EQ(SaveProject(*app, 0), 1);
    EXPECT_TRUE(FileText(dir / "victim") == "keep") << "the planted link was written through";
    // If the link itself had been moved into place, the project file would now be a link.
    EXPECT_FALSE(fs::is_symlink(dir / "scene.qvs"));
    EXPECT_EQ(StoredText(Path("scene.qvs"), 8), "saved");
}

TEST_F(SaveTest, StampsReachTheFileButNotMemoryOrHistory) {
    Edit("content");
    // A change not yet accepted stays pending through the save.
    app->SetS("pending", tables::kSceneRecord, 9);
    // These values live in the app and not in the scene record. The save has to put them into the
    // file without leaving them in the record.
    app->layoutName.AssignC("Quad");
    app->controlPanel = 4;
    app->playFirst = 10;
    app->playLast = 20;
    app->currentFrame = 15;
    const int history = app->undoList.Count(), pending = app->pending.Count();
    // Attribute 37 may already hold a time, so it is compared with its earlier value and not with
    // an empty text.
    StrBuf before37;
    app->GetString(before37, tables::kSceneRecord, 37);
    ASSERT_EQ(SaveProject(*app, 0), 1);
    EXPECT_EQ(app->undoList.Count(), history);
    EXPECT_EQ(app->pending.Count(), pending);
    EXPECT_FALSE(app->IsModified());
    StrBuf now;
    app->GetString(now, tables::kSceneRecord, 106);
    // The path stamp was written to the file, as checked below, but the record in memory never
    // keeps it.
    EXPECT_STREQ(now.CStr(), "");
    app->GetString(now, tables::kSceneRecord, 9);
    EXPECT_STREQ(now.CStr(), "pending");
    app->GetString(now, tables::kSceneRecord, 37);
    EXPECT_STREQ(now.CStr(), before37.CStr());

    QuaI back;
    ASSERT_EQ(ReadSceneFile(back, Path("scene.qvs").c_str(), 0), 0);
    StrBuf text;
    back.GetString(text, tables::kSceneRecord, 42);
    EXPECT_STREQ(text.CStr(), "Quad");
    back.GetString(text, tables::kSceneRecord, 106);
    EXPECT_STREQ(text.CStr(), Path("scene.qvs").c_str());
    EXPECT_EQ(back.GetI(tables::kSceneRecord, 75), 4);
    EXPECT_EQ(back.GetI(tables::kSceneRecord, 66), 10);
    EXPECT_EQ(back.GetI(tables::kSceneRecord, 67), 20);
    EXPECT_EQ(back.GetI(tables::kSceneRecord, 98), 15);
    EXPECT_EQ(back.GetL(tables::kSceneRecord, 100), SceneAccess::WorkstationId());
    back.GetString(text, tables::kSceneRecord, 37);
    // The save time differs from run to run, so it is just required to be there.
    EXPECT_GT(text.Length(), 0);
}

TEST_F(SaveTest, APlainWriteStampsOnlyTheTimeAndKeepsTheChangedFlag) {
    Edit("content");
    app->layoutName.AssignC("Two Up");
    app->currentFrame = 15;
    hooks.events.clear();
    ASSERT_EQ(SaveProject(*app, 4), 1);
    EXPECT_TRUE(app->IsModified());
    // Mode 4 skips the mesh step, so the write is the one event.
    EXPECT_EQ(hooks.events, (std::vector<std::string>{"write"}));
    QuaI back;
    ASSERT_EQ(ReadSceneFile(back, Path("scene.qvs").c_str(), 0), 0);
    StrBuf text;
    back.GetString(text, tables::kSceneRecord, 42);
    // The name already in the record goes out, not the app's "Two Up"; the same holds for the
    // frame below.
    EXPECT_STREQ(text.CStr(), "Quad");
    EXPECT_NE(back.GetI(tables::kSceneRecord, 98), 15);
    back.GetString(text, tables::kSceneRecord, 37);
    EXPECT_GT(text.Length(), 0);
    // Mode 2 keeps the flag too.
    ASSERT_EQ(SaveProject(*app, 2), 1);
    EXPECT_TRUE(app->IsModified());
}

TEST_F(SaveTest, TheMeshStepCanCancelASave) {
    Edit("content");
    // An answer of -1 from the mesh step ends the save before anything is written.
    hooks.dedupeAnswer = -1;
    EXPECT_EQ(SaveProject(*app, 0), 0);
    EXPECT_FALSE(fs::exists(Path("scene.qvs")));
    EXPECT_TRUE(app->IsModified());
    // Stopping early must not leave stamps behind as pending changes.
    EXPECT_EQ(app->pending.Count(), 0);
}

TEST_F(SaveTest, ACopyIsSavedUnderItsOwnPath) {
    Edit("content");
    ASSERT_EQ(SaveProjectCopy(*app, Path("copy.qvs").c_str(), 2), 1);
    EXPECT_STREQ(app->GetFileName(), Path("scene.qvs").c_str());
    // The path stamped into the copy is the copy's own, although the app goes on under the old
    // name.
    EXPECT_EQ(StoredText(Path("copy.qvs"), 106), Path("copy.qvs"));
    EXPECT_FALSE(fs::exists(Path("scene.qvs")));
}

TEST_F(SaveTest, AskSaveChangesAnswers) {
    // 1 means that the caller may go on and 0 that it has to stop.
    EXPECT_EQ(AskSaveChanges(*app), 1) << "unchanged";
    EXPECT_TRUE(host->BoxCalls().empty());
    struct Case {
        int answer;
        int result;
        bool saved;
        bool changed;
    };
    // "No" clears the modified flag without saving, while Cancel keeps it, so the question comes
    // up again next time.
    for (const Case c : {Case{IDYES, 1, true, false}, Case{IDNO, 1, false, false}, Case{IDCANCEL, 0, false, true}}) {
        // Removes what an earlier case saved, so a file found afterwards was written by this one.
        fs::remove(Path("scene.qvs"));
        host->Reset();
        Edit("content");
        host->ScriptAnswers({c.answer});
        EXPECT_EQ(AskSaveChanges(*app), c.result) << c.answer;
        EXPECT_EQ(fs::exists(Path("scene.qvs")), c.saved) << c.answer;
        EXPECT_EQ(app->IsModified() != 0, c.changed) << c.answer;
        ASSERT_EQ(host->BoxCalls().size(), 1u);
        EXPECT_EQ(host->BoxCalls()[0].caption, "Quarvelin");
    }
    // A failed save stops.
    host->Reset();
    // The last case was cancelled, so the scene is still modified and needs no new edit for the
    // question to appear.
    hooks.failingWrites = 3;
    host->ScriptAnswers({IDYES});
    EXPECT_EQ(AskSaveChanges(*app), 0);
    // Auto-save saves without asking; with auto-save at "Ask", or no file yet, it asks.
    host->Reset();
    hooks.failingWrites = 0;
    // The failed save left the scene modified, so there is something here for auto-save to write.
    SetPref(246, 1);
    EXPECT_EQ(AskSaveChanges(*app), 1);
    EXPECT_TRUE(host->BoxCalls().empty());
    EXPECT_FALSE(app->IsModified());
    Edit("again");
    // Without a name auto-save has nowhere to write, so the question comes back.
    app->fileName.Clear();
    EXPECT_EQ(AskSaveChanges(*app), 0) << "the host's default answer is Cancel";
    EXPECT_EQ(host->BoxCalls().size(), 1u);
}

}  // namespace
