// The image preprocessor window: the prepset menu, frame scrubbing, the run's undo group and
// usage events, and the validation units that keep the frame cache in line with undo.

#include "panels/prepui.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/framemembudget.h"
#include "image/imgbuffer.h"
#include "platform/dialogwindow.h"
#include "platform/uihost.h"
#include "scene/shotseams.h"
#include "scene/tables.h"
#include "settings/analytics.h"
#include "settings/folders.h"
#include "settings/log.h"
#include "settings/startupvalues.h"
#include "shot/prep/prepsets.h"
#include "shot/sources/fetchaheadcache.h"
#include "shot/sources/framecacheaccess.h"
#include "shot/sources/reader.h"
#include "shot/sources/shotcache.h"
#include "shot/sources/shotframes.h"
#include "tests/support/prefsfixture.h"
#include "tests/support/shotfixture.h"
#include "tests/support/tempfolder.h"
#include "ui/spinner.h"

namespace {

// A shot of ten black frames with its frame cache, and an analytics session in a fresh user
// folder.
struct PrepUITest : ShotTest {
    void SetUp() override {
        ShotTest::SetUp();
        FrameMemBudget::Init();
        // PrefRawCache outlives the fixture, so its value is kept here and put back in TearDown;
        // otherwise the 0 stored for these tests would carry over into later ones.
        savedRaw = PrefRawCache.load();
        PrefRawCache.store(0);
        InstallShotFrameSources();
        ReaderPool::Get().Clear();
        scene->SetEndFrame(s, 9);
        scene->RebuildShotCaches();
        scene->activeShot = s;
        scene->Accept("New shot");

        // The text is copied into a string because setenv on the next line may invalidate the
        // pointer getenv gave. An unset variable leaves savedEnv without a value, and TearDown
        // then unsets it again.
        if (const char* old = getenv("QUARVELIN_USER_FOLDER")) savedEnv = old;
        setenv("QUARVELIN_USER_FOLDER", user.c_str(), 1);
        SetupFolders();
        StartLog();
        Analytics::StartSession();
        Analytics::Open(user);
        // A fatal failure in SetUp skips the test body, so no test goes on to look for records of
        // a session that did not open; TearDown still runs.
        ASSERT_TRUE(Analytics::IsOpen());
    }
    void TearDown() override {
        // After a test that called Operations this is a second Shutdown, so Shutdown has to accept
        // a session that is already closed.
        Analytics::Shutdown();
        StopLog();
        if (savedEnv)
            setenv("QUARVELIN_USER_FOLDER", savedEnv->c_str(), 1);
        else
            unsetenv("QUARVELIN_USER_FOLDER");
        scene.reset();
        SetShotSeams(nullptr);
        SetShotCacheSeams(nullptr);
        ReaderPool::Get().Clear();
        PrefRawCache.store(savedRaw);
        ShotTest::TearDown();
    }

    // Requests a frame through the scene and gives back the reference at once, which leaves the
    // image with the cache for CachedCount to see. ASSERT_NE returns from this helper only, so
    // after a null image the calling test goes on.
    void Read(int f) {
        ImgBuffer* image = GetFrameImage(*scene, s, f);
        ASSERT_NE(image, nullptr);
        image->Release();
    }
    // Looks the cache up through the scene on each call, because a flush puts a new cache in its
    // place and a kept pointer would go stale.
    int CachedCount() { return scene->shotCaches[size_t(s)]->frames->CachedCount(); }
    std::string LastUndoName() const { return prefsfixture::LastChangeName(scene->undoList); }
    // The "Operation" values of the ImgPrep records written so far.
    std::vector<std::string> Operations() {
        // Ending the session first gets the records into the file before it is read. The session
        // is closed from then on, so tests call this last.
        Analytics::Shutdown();
        const std::string text = prefsfixture::FileText(user / "analytics.txt");
        std::vector<std::string> out;
        for (size_t at = text.find("Type: ImgPrep\n"); at != std::string::npos;
             at = text.find("Type: ImgPrep\n", at + 1)) {
            const size_t op = text.find("Operation: ", at);
            if (op == std::string::npos) break;
            // The 11 is the length of "Operation: ", so the line "Operation: OK" yields "OK".
            // Without a closing newline end is npos and substr takes the rest of the text.
            const size_t start = op + 11, end = text.find('\n', start);
            out.push_back(text.substr(start, end - start));
        }
        return out;
    }

    int savedRaw = 0;
    // Declared before user, whose initialiser calls Path() on it; members are initialised in
    // declaration order.
    TempFolder userFolder;
    std::filesystem::path user = userFolder.Path();
    std::optional<std::string> savedEnv;
};

std::vector<std::string> Entries(const Window& combo) {
    std::vector<std::string> out;
    for (int i = 0; i < combo.Count(); ++i) out.push_back(combo.EntryText(i));
    return out;
}

TEST_F(PrepUITest, PrepsetMenuListsTheShotsPrepsetsAndSelectsTheLastActive) {
    const int other = AddShot();
    CreatePrepset(*scene, s, "Soft");
    // Takes row 1 between the shot's own prepsets, so a prepset's row and its place in the menu
    // differ: "Sharp" is row 2 but the second prepset listed.
    CreatePrepset(*scene, other, "Elsewhere");
    CreatePrepset(*scene, s, "Sharp");
    CreatePrepset(*scene, s, "Night");
    // Prepsets of the shot are 0, 2 and 3.
    struct Case {
        int active[3];
        int selected;
    };
    // Four commands and "No prepset" come first, so the shot's prepsets start at entry 5. With
    // only "Sharp" active the selection is 5 + 1 = 6; with "Soft" and "Night" both active the
    // later one wins, 5 + 2 = 7; with none active it is "No prepset", entry 4.
    const Case cases[] = {
        {{0, 1, 0}, 6},
        {{0, 0, 0}, 4},
        {{1, 0, 1}, 7},
    };
    PrepUI prep(*scene, s);
    auto refresh = Window::CreateDialog(nullptr), second = Window::CreateDialog(nullptr);
    // The windows are attached after the constructor has run, so the three messages counted below
    // come from the RefreshPrepsetMenu calls of the loop, one for each case.
    prep.refreshWindow = refresh.get();
    prep.secondaryWindow = second.get();
    SetPrepsetActive(*scene, 1, 1);  // another shot's active prepset counts for nothing
    const int rows[3] = {0, 2, 3};
    for (const Case& c : cases) {
        for (int i = 0; i < 3; ++i) SetPrepsetActive(*scene, rows[i], c.active[i]);
        prep.RefreshPrepsetMenu();
        const Window& menu = *prep.Dialog().Item(PrepUI::kPrepsetMenu);
        EXPECT_EQ(Entries(menu), (std::vector<std::string>{"Delete", "Rename/Alter", "Reset", "New Prepset",
                                                           "No prepset", "Soft", "Sharp", "Night"}));
        EXPECT_EQ(menu.CurSel(), c.selected) << c.active[0] << c.active[1] << c.active[2];
    }
    EXPECT_EQ(refresh->CountReceived(kMsgRefresh), 3);
    EXPECT_EQ(second->CountReceived(kMsgRefresh), 3);

    // A shot without prepsets shows the fixed entries with "No prepset" selected.
    PrepUI bare(*scene, AddShot());
    const Window& menu = *bare.Dialog().Item(PrepUI::kPrepsetMenu);
    EXPECT_EQ(menu.Count(), 5);
    EXPECT_EQ(menu.CurSel(), 4);
}

TEST_F(PrepUITest, ScrubbingMovesTheSpinnerThePreviewAndTheScene) {
    scene->currentFrame = 3;
    PrepUI prep(*scene, s);
    EXPECT_EQ(prep.GetFrame(), 3);
    EXPECT_EQ(prep.Dialog().Item(1892)->Tooltip(), "Turn on and drag in view to create checklines");
    auto second = Window::CreateDialog(nullptr);
    prep.secondaryWindow = second.get();

    prep.SetFrame(7);
    EXPECT_EQ(prep.GetFrame(), 7);
    EXPECT_EQ(prep.FrameSpinner()->Value(), 7);
    EXPECT_EQ(prep.Preview().frame, 7);
    EXPECT_EQ(scene->currentFrame, 7);
    // Beyond the shot the spinner stays at its end.
    prep.SetFrame(12);
    EXPECT_EQ(prep.GetFrame(), 9);
    EXPECT_EQ(scene->currentFrame, 9);

    const int redraws = prep.Preview().RedrawCount();
    prep.ScrubDone();
    EXPECT_EQ(prep.Preview().RedrawCount(), redraws + 1);
    EXPECT_EQ(second->CountReceived(kMsgRefresh), 2) << "the menu's refresh, then the views'";

    // Fields separated: two working frames per source frame.
    EXPECT_EQ(prep.GetWorkingFrame(), 9);
    // With this value at 1 the same frame 9 comes back as 9 / 2 = 4, the remainder dropped.
    scene->SetI(1, tables::kShots, s, 6);
    EXPECT_EQ(prep.GetWorkingFrame(), 4);
}

TEST_F(PrepUITest, OkKeepsTheSessionsChangesAsOneStep) {
    const int before = scene->undoList.Count();
    PrepUI* seen = nullptr;
    const int code = OpenImagePreprocessor(*scene, s, [&](PrepUI& prep) {
        seen = scene->currentPrep;
        EXPECT_EQ(IsRawFrameReuse(*scene, s), 1) << "the live preview is on while the dialog runs";
        // This step opens and closes inside the run's own undo group, which takes it in: the list
        // grows by one and the name is the run's, not "Blur".
        scene->Begin();
        prep.RecordShotValidation(0, 0);
        scene->SetBlur(s, 2.0);
        prep.RecordShotValidation(1, 0);
        scene->Accept("Blur");
        return IDOK;
    });
    EXPECT_EQ(code, IDOK);
    EXPECT_NE(seen, nullptr);
    EXPECT_EQ(scene->currentPrep, nullptr);
    EXPECT_EQ(IsRawFrameReuse(*scene, s), 0);
    EXPECT_EQ(scene->GetBlurAt(s, 0), 2.0);
    EXPECT_EQ(scene->undoList.Count(), before + 1);
    EXPECT_EQ(LastUndoName(), "Image Preprocessor");
    EXPECT_EQ(scene->dialogStack.Count(), 0);

    scene->UndoStep();
    EXPECT_EQ(scene->GetBlurAt(s, 0), 0.0);
    scene->RedoStep();
    EXPECT_EQ(scene->GetBlurAt(s, 0), 2.0);
    EXPECT_EQ(Operations(), (std::vector<std::string>{"Open", "OK"}));
}

TEST_F(PrepUITest, CancelOrNoDialogUndoesEverythingOfTheSession) {
    scene->runLoopState = 1;
    const int before = scene->undoList.Count();
    // The blur is accepted as a step of its own, yet cancelling the surrounding run takes it back
    // along with the rest.
    const int code = OpenImagePreprocessor(*scene, s, [&](PrepUI&) {
        scene->Begin();
        scene->SetBlur(s, 3.0);
        scene->Accept("Blur");
        return IDCANCEL;
    });
    EXPECT_EQ(code, IDCANCEL);
    EXPECT_EQ(scene->runLoopState, 2) << "a running loop is asked to stop";
    EXPECT_EQ(scene->GetBlurAt(s, 0), 0.0);
    EXPECT_EQ(scene->undoList.Count(), before);
    EXPECT_EQ(scene->currentPrep, nullptr);

    EXPECT_EQ(OpenImagePreprocessor(*scene, s), IDCANCEL);
    EXPECT_EQ(scene->undoList.Count(), before);

    // A failing dialog closes the run too.
    EXPECT_THROW(OpenImagePreprocessor(*scene, s,
                                       [&](PrepUI&) -> int {
                                           // The lambda has no return statement, so its int is
                                           // written out above; void would be deduced otherwise,
                                           // and the callback has to give a dialog code.
                                           scene->Begin();
                                           scene->SetBlur(s, 4.0);
                                           scene->Accept("Blur");
                                           throw std::runtime_error("dialog failed");
                                       }),
                 std::runtime_error);
    EXPECT_EQ(scene->GetBlurAt(s, 0), 0.0);
    EXPECT_EQ(scene->currentPrep, nullptr);
    EXPECT_EQ(scene->dialogStack.Count(), 0);
    EXPECT_EQ(Operations(), (std::vector<std::string>{"Open", "Cancel", "Open", "Cancel", "Open", "Cancel"}));
}

TEST_F(PrepUITest, ValidationUnitsActOnTheirSideOfAChange) {
    enum Effect { None, Validate, Flush };
    // after picks the side: 0 acts on Undo, 1 on Redo. flush replaces the cache and outranks
    // active, even when active is 0 (last case); active alone validates; with both at 0 the unit
    // does nothing but still has the name "Validate Shot".
    struct Case {
        int after, active, flush;
        Effect onUndo, onRedo;
        const char* name;
    };
    const Case cases[] = {
        {0, 1, 0, Validate, None, "Validate Shot"}, {0, 1, 1, Flush, None, "Flush Shot"},
        {0, 0, 0, None, None, "Validate Shot"},     {1, 1, 0, None, Validate, "Validate Shot"},
        {1, 0, 1, None, Flush, "Flush Shot"},
    };
    // What a call did: a new cache (flush), the stale frame dropped (validate), or nothing.
    // Frame 2 is read before the change and frame 3 after it: a validation keeps frame 3, a
    // new cache holds nothing. (A new cache may sit at the old one's address.)
    auto effectOf = [&](auto&& call) {
        Read(2);
        // Undo is suspended so that the change makes no step, as the unit is called by hand.
        // Adding 1.0 to the present blur makes it a real change on each pass.
        scene->SuspendUndo();
        scene->SetBlur(s, scene->GetBlurAt(s, 0) + 1.0);
        scene->ResumeUndo();
        Read(3);
        ShotCache* cache = scene->shotCaches[size_t(s)].get();
        const int held = CachedCount();
        call();
        if (scene->shotCaches[size_t(s)].get() != cache || CachedCount() == 0) return Flush;
        return CachedCount() < held ? Validate : None;
    };
    for (const Case& c : cases) {
        UndoValidateShot unit(scene.get(), s, c.after, c.active, c.flush);
        StrBuf name;
        unit.GetName(name);
        EXPECT_STREQ(name.CStr(), c.name);
        EXPECT_EQ(unit.MemSize(), 32);
        EXPECT_EQ(effectOf([&] { unit.Undo(); }), c.onUndo) << c.after << c.active << c.flush;
        EXPECT_EQ(effectOf([&] { unit.Redo(); }), c.onRedo) << c.after << c.active << c.flush;
    }
}

TEST_F(PrepUITest, ABracketedChangeNeverLeavesStaleFramesThroughUndoAndRedo) {
    PrepUI prep(*scene, s);
    Read(2);
    scene->Begin();
    prep.RecordShotValidation(0, 0);
    scene->SetBlur(s, 2.0);
    EXPECT_EQ(CachedCount(), 1);
    prep.RecordShotValidation(1, 0);
    EXPECT_EQ(CachedCount(), 0) << "the unit after the change validates at once";
    scene->Accept("Blur");

    Read(2);
    EXPECT_EQ(CachedCount(), 1);
    // The step is undone backwards, so the first unit recorded runs last, when the blur is already
    // back at 0.0, and drops the frame read at 2.0.
    scene->UndoStep();
    EXPECT_EQ(scene->GetBlurAt(s, 0), 0.0);
    EXPECT_EQ(CachedCount(), 0);
    Read(2);
    EXPECT_EQ(CachedCount(), 1);
    // Redo runs forwards: the blur returns to 2.0 first, then the unit recorded after it drops the
    // frame read at 0.0.
    scene->RedoStep();
    EXPECT_EQ(CachedCount(), 0);
    Read(2);
    EXPECT_EQ(IsFrameCached(*scene, s, 2), 1);
}

}  // namespace
