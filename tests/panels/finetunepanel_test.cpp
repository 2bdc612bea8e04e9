// The fine-tune panel on the in-memory dialog: resampling choices, one undo step per spinner
// drag, the factory and preference buttons, the run under the progress dialog and the run
// options kept in the window state.

#include "panels/finetunepanel.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/dialogwindow.h"
#include "platform/uihost.h"
#include "scene/quai.h"
#include "settings/prefs.h"
#include "tests/support/shotfixture.h"
#include "ui/progressdialog.h"
#include "ui/spinner.h"
#include "ui/windowstate.h"

namespace {

using namespace FineTunePanel;

// Drives the fine-tune panel through window messages and spinner notifications, then checks the
// scene values, the control contents and the undo list. The fixture installs RecordingWork as the
// fine-tune work, so a run only notes its arguments in workLog and makes one visible change. The
// log, the run options, the UI host and the stored window entries outlive a single panel, so SetUp
// resets them before the panel opens. The resampling table is tested without a scene or a window.
TEST(ResampleChoiceTest, TableOfTheNineChoices) {
    const std::vector<std::string> names = ResampleChoiceNames();
    const std::vector<std::string> want = {"No resampling", "Linear x 4",    "Lanczos2 x 4",
                                           "Lanczos3 x 4",  "Mitchell2 x 4", "Linear x 8",
                                           "Lanczos2 x 8",  "Lanczos3 x 8",  "Mitchell2 x 8"};
    EXPECT_EQ(names, want);
    // Each index goes to its size and mode and back, so two entries sharing a pair would fail
    // here. Index 3, for example, gives 4 and 2, which finds 3 again.
    for (int i = 0; i < 9; ++i) {
        int size = 0, mode = 0;
        GetResampleChoice(i, size, mode);
        EXPECT_EQ(FindResampleChoice(size, mode), i);
    }
    EXPECT_EQ(FindResampleChoice(4, 2), 3);
    EXPECT_EQ(FindResampleChoice(2, 0), 0);  // no such entry
    // Both start at values the fallback does not use, so reading 1 and 0 afterwards proves that an
    // index past the end still writes both outputs.
    int size = 0, mode = 9;
    GetResampleChoice(9, size, mode);
    EXPECT_EQ(size, 1);
    EXPECT_EQ(mode, 0);
}

// What the run saw, from the injected fine-tune work.
struct WorkLog {
    // The -1 values mean "not seen": the runs pass 0 or 1 as flags, so a field the work never
    // wrote cannot be mistaken for an argument.
    int calls = 0, object = -1, selectedOnly = -1, clearLinks = -1;
    int busy = -1;  // the application's busy flag during the work
    // Unlike the other fields these are inputs: a test sets them before a run to choose how the
    // work ends.
    bool stop = false, fail = false;
};
// Global because the work is installed as a plain function whose parameters leave no room for a
// test object.
WorkLog workLog;

// Returns 0 whether or not it was stopped, so the differing answers of RunFineTune in the tests
// come from the cancel flag, not from this result.
int RecordingWork(QuaScene& scene, int object, int selectedOnly, int clearLinks, std::atomic<double>* progress,
                  const std::atomic<int>* cancel) {
    ++workLog.calls;
    if (auto* app = dynamic_cast<QuaI*>(&scene)) workLog.busy = app->sceneBusy;
    workLog.object = object;
    workLog.selectedOnly = selectedOnly;
    workLog.clearLinks = clearLinks;
    // Made before the stop and the throw, so that both endings have something to roll back.
    scene.SetFineTuneKeySpacing(77);  // a change the run's undo step holds
    progress->store(100.0);
    if (workLog.stop) const_cast<std::atomic<int>*>(cancel)->store(1);  // as the dialog's Stop button
    if (workLog.fail) throw std::runtime_error("out of memory");
    return 0;
}

struct FineTunePanelTest : ShotTest {
    void SetUp() override {
        ShotTest::SetUp();
        RemoveAllEntries();
        scene->activeShot = s;
        // Recording is suspended while the defaults are written, so the reset adds nothing to the
        // step accepted below.
        scene->SuspendUndo();
        scene->ResetTrackerDefaults();
        scene->ResumeUndo();
        scene->Accept("New shot");
        workLog = WorkLog{};
        SetWork(&RecordingWork);
        DoSelected() = 0;
        MakeGolden() = 0;
        GetUIHost().Reset();
        // Opened last, since the controls take their first values from the scene and the options
        // prepared above.
        panel = OpenFineTunePanel(*scene);
        ASSERT_NE(panel, nullptr);
    }
    void TearDown() override {
        // The panel goes first: destroying it writes a window entry, which RemoveAllEntries must
        // still be able to clear, and it works on the scene that the base fixture tears down.
        panel.reset();
        SetWork(nullptr);
        GetUIHost().Reset();
        RemoveAllEntries();
        ShotTest::TearDown();
    }
    Spinner& Spin(int id) { return *Spinner::FromDlgItem(panel.get(), id); }
    // Packs the command as Win32 does, with the control id in the low 16 bits and the notification
    // code above them; code 1 adds 65536 to the id.
    void Press(int id, int code = 0) { panel->SendMessage(WM_COMMAND, uintptr_t(id) | (uintptr_t(code) << 16)); }
    // Gives an empty name when the undo list is empty, so a missing step shows up as a failed
    // comparison.
    std::string LastUndoName() {
        StrBuf name;
        if (IUndo* u = scene->undoList.Last()) u->GetName(name);
        return name.CStr();
    }
    std::unique_ptr<Window> panel;
};

TEST_F(FineTunePanelTest, OpensOnTheSceneValues) {
    EXPECT_EQ(FineTunePanelWindow(), panel.get());
    // Only one panel can be open at a time; a second request gets null and the first stays
    // registered.
    EXPECT_EQ(OpenFineTunePanel(*scene), nullptr);
    EXPECT_EQ(Spin(kKeySpacing).Value(), 8);
    EXPECT_EQ(Spin(kKeySpacing).Kind(), Spinner::kInteger);
    EXPECT_EQ(Spin(kSize).Value(), 0.02);
    EXPECT_EQ(Spin(kSize).Precision(), 4);
    EXPECT_EQ(Spin(kAspect).Minimum(), 0.1);
    EXPECT_EQ(Spin(kAspect).Maximum(), 10);
    Window* combo = panel->Item(kResampling);
    ASSERT_EQ(combo->Count(), 9);
    EXPECT_EQ(combo->EntryText(3), "Lanczos3 x 4");
    EXPECT_EQ(panel->Item(kAllTrackers)->Check(), BST_CHECKED);
    EXPECT_EQ(panel->Item(kStart)->Tooltip(), "Start the fine-tuning process");
    EXPECT_EQ(panel->Item(kKeySpacing)->Tooltip(),
              "Generate a key every this-many frames. If 1, keep as spot trackers, re-run at full HiRez "
              "interpolated resolution.");

    // The shot's filter picks the entry; a pair that is no entry shows "No resampling".
    scene->SetSupvFilterSize(s, 4);
    scene->SetSupvFilterMode(s, 2);
    panel->SendMessage(kMsgRefresh, 1);  // bit 0: no refresh needed
    EXPECT_NE(combo->CurSel(), 3);
    panel->SendMessage(kMsgRefresh, 0);
    EXPECT_EQ(combo->CurSel(), 3);
    // Size 2 with mode 2 is not in the table, so the list falls back to entry 0.
    scene->SetSupvFilterSize(s, 2);
    panel->SendMessage(kMsgRefresh, 0);
    EXPECT_EQ(combo->CurSel(), 0);
    // A refresh only displays: the fallback entry must not be written back over the shot's own
    // size.
    EXPECT_EQ(scene->GetSupvFilterSize(s), 2);
}

TEST_F(FineTunePanelTest, ChoosingAResamplingIsOneStep) {
    const int before = scene->undoList.Count();
    // Setting the selection does not notify the panel; the command that follows makes it read
    // entry 7, "Lanczos3 x 8", and store size 8 with mode 2.
    panel->Item(kResampling)->SetCurSel(7);
    Press(kResampling, 1);
    EXPECT_EQ(scene->GetSupvFilterSize(s), 8);
    EXPECT_EQ(scene->GetSupvFilterMode(s), 2);
    ASSERT_EQ(scene->undoList.Count(), before + 1);
    EXPECT_EQ(LastUndoName(), "Set supv filtering");
    panel->Item(kResampling)->SetCurSel(-1);
    Press(kResampling, 1);  // nothing selected: nothing
    EXPECT_EQ(scene->undoList.Count(), before + 1);
}

TEST_F(FineTunePanelTest, DragIsOneUndoStepAbortLeavesNothing) {
    const int before = scene->undoList.Count();
    Spinner& spacing = Spin(kKeySpacing);
    spacing.Notify(Spinner::kDragBegins);
    // Each value reaches the scene while the step stays open, so one undo later goes from 12
    // straight back to 8 and not to a value in between.
    for (double v : {9.0, 10.6, 12.0}) {
        spacing.SetValue(v);
        spacing.Notify(Spinner::kValueChanged);
    }
    EXPECT_EQ(scene->GetFineTuneKeySpacing(), 12);
    spacing.Notify(Spinner::kDragEnded);
    ASSERT_EQ(scene->undoList.Count(), before + 1);
    EXPECT_EQ(LastUndoName(), "Fine-tune spacing");
    scene->UndoStep();
    EXPECT_EQ(scene->GetFineTuneKeySpacing(), 8);
    scene->RedoStep();
    EXPECT_EQ(scene->GetFineTuneKeySpacing(), 12);

    Spinner& size = Spin(kUSearch);
    size.Notify(Spinner::kDragBegins);
    size.SetValue(0.5);
    size.Notify(Spinner::kValueChanged);
    EXPECT_EQ(scene->GetDefSearchWidth(), 0.5);
    size.Notify(Spinner::kDragCancelled);
    EXPECT_EQ(scene->GetDefSearchWidth(), 0.01);
    EXPECT_EQ(size.Value(), 0.01);  // the controls shown again
    // Still one more than at the start: that one is the spacing drag, and the cancelled drag added
    // none.
    EXPECT_EQ(scene->undoList.Count(), before + 1);
    EXPECT_EQ(scene->holding, 0);
}

TEST_F(FineTunePanelTest, FactoryValuesUndoneAtOnce) {
    // All six values move away from the factory ones in one step, so the button has something to
    // change in each and a single undo must restore them all.
    scene->Begin();
    scene->SetFineTuneAuto(1);
    scene->SetFineTuneKeySpacing(3);
    scene->SetDefTrackerSize(0.5);
    scene->SetDefTrackerAspect(2.0);
    scene->SetDefSearchWidth(0.25);
    scene->SetDefSearchHeight(0.125);
    scene->Accept("Values");
    Press(kFactory);
    EXPECT_EQ(LastUndoName(), "Set fine-tune to factory");
    EXPECT_EQ(scene->GetFineTuneAuto(), 0);
    EXPECT_EQ(scene->GetFineTuneKeySpacing(), 8);
    EXPECT_EQ(scene->GetDefTrackerSize(), 0.02);
    EXPECT_EQ(scene->GetDefTrackerAspect(), 1.0);
    EXPECT_EQ(scene->GetDefSearchWidth(), 0.01);
    EXPECT_EQ(scene->GetDefSearchHeight(), 0.01);
    EXPECT_EQ(Spin(kKeySpacing).Value(), 8);
    scene->UndoStep();
    EXPECT_EQ(scene->GetFineTuneAuto(), 1);
    EXPECT_EQ(scene->GetFineTuneKeySpacing(), 3);
    EXPECT_EQ(scene->GetDefTrackerSize(), 0.5);
    EXPECT_EQ(scene->GetDefTrackerAspect(), 2.0);
    EXPECT_EQ(scene->GetDefSearchWidth(), 0.25);
    EXPECT_EQ(scene->GetDefSearchHeight(), 0.125);

    // The undo above put the mode back to 1, so this press switches it to 0.
    Press(kAutoMode);
    EXPECT_EQ(scene->GetFineTuneAuto(), 0);
    EXPECT_EQ(LastUndoName(), "Set fine-tune automode");
}

TEST_F(FineTunePanelTest, PreferencesSavedOnlyAfterOk) {
    scene->SetFineTuneKeySpacing(21);
    // The answers are used in order: the first press is cancelled and leaves the stored 8, the
    // second is confirmed and stores 21.
    GetUIHost().ScriptAnswers({IDCANCEL, IDOK});
    Press(kSavePrefs);
    EXPECT_EQ(GetPrefs().GetInt(55), 8);
    Press(kSavePrefs);
    EXPECT_EQ(GetPrefs().GetInt(55), 21);
    const auto calls = GetUIHost().BoxCalls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].text, "Save fine-tune parameters as future preferences?");
    EXPECT_EQ(calls[0].caption, "Quarvelin");
    EXPECT_EQ(calls[0].flags, MB_OKCANCEL | MB_ICONQUESTION);

    // Moves the scene away from the saved 21, so that loading the preferences has a visible
    // effect.
    scene->SetFineTuneKeySpacing(5);
    Press(kFromPrefs);
    EXPECT_EQ(scene->GetFineTuneKeySpacing(), 21);
    EXPECT_EQ(LastUndoName(), "Set Fine-tune from prefs");
}

TEST_F(FineTunePanelTest, StartRunsTheWorkUnderTheProgressDialog) {
    scene->activeObject = 0;
    // Both options start at 0 from SetUp, so one press turns each on; the second reaches the work
    // as its clearLinks argument.
    Press(kSelectedTrackers);
    Press(kMakeGolden);
    Press(kStart);
    EXPECT_EQ(workLog.calls, 1);
    EXPECT_EQ(workLog.selectedOnly, 1);
    EXPECT_EQ(workLog.clearLinks, 1);
    EXPECT_EQ(LastUndoName(), "Fine Tune");
    EXPECT_EQ(scene->GetFineTuneKeySpacing(), 77);
    EXPECT_EQ(Spin(kKeySpacing).Value(), 77);

    // A stopped run undoes what it did and answers 0.
    workLog.stop = true;
    // The first run left the spacing at 77, the same value the work writes. Going back to 8 in a
    // step of its own makes the rollback visible.
    scene->Begin();
    scene->SetFineTuneKeySpacing(8);
    scene->Accept("Spacing");
    EXPECT_EQ(RunFineTune(*scene, nullptr, 0, 0, 0), 0);
    EXPECT_EQ(scene->GetFineTuneKeySpacing(), 8);
    EXPECT_EQ(scene->holding, 0);
    workLog.stop = false;
    EXPECT_EQ(RunFineTune(*scene, nullptr, 0, 0, 0), 1);

    // The application is busy while the work runs, and no longer once it ended or failed; a
    // failed run leaves no change open.
    EXPECT_EQ(workLog.busy, 1);
    EXPECT_EQ(scene->sceneBusy, 0);
    workLog.fail = true;
    // Cleared so that the 1 checked below can only come from the failing run.
    workLog.busy = -1;
    scene->Begin();
    scene->SetFineTuneKeySpacing(8);
    scene->Accept("Spacing");
    // The exception reaches the caller, but only after the busy flag is cleared and the open
    // change is undone.
    EXPECT_THROW(RunFineTune(*scene, nullptr, 0, 0, 0), std::runtime_error);
    EXPECT_EQ(workLog.busy, 1);
    EXPECT_EQ(scene->sceneBusy, 0);
    EXPECT_EQ(scene->holding, 0);
    EXPECT_EQ(scene->GetFineTuneKeySpacing(), 8);
    workLog.fail = false;

    // While something runs the button only asks it to stop.
    scene->runLoopState = 1;
    Press(kStart);
    EXPECT_EQ(scene->runLoopState, 2);
    // The four calls are the Start button, the stopped run, the completed run and the failed one;
    // the last press added none.
    EXPECT_EQ(workLog.calls, 4);
    scene->runLoopState = 0;
}

TEST_F(FineTunePanelTest, RunOptionsKeptInTheWindowState) {
    Press(kSelectedTrackers);
    Press(kMakeGolden);
    panel.reset();  // destroying the window saves its state
    EXPECT_EQ(FineTunePanelWindow(), nullptr);
    // Clears the live options, so the ones seen after reopening must have come from the stored
    // window state.
    DoSelected() = 0;
    MakeGolden() = 0;
    panel = OpenFineTunePanel(*scene);
    EXPECT_EQ(DoSelected(), 1);
    EXPECT_EQ(MakeGolden(), 1);
    EXPECT_EQ(panel->Item(kSelectedTrackers)->Check(), BST_CHECKED);
    EXPECT_EQ(panel->Item(kMakeGolden)->Check(), BST_CHECKED);
}

}  // namespace
