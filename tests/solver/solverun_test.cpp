// A whole solve run through the pass-through phase: what the log window shows step by step, the
// zero-weighted trackers' canary, the per-object report, the trackers selected afterwards, the
// cameras given an automatic coordinate system, a link loop that solves nothing, runs that solve
// no frame or only some frames of a camera, and synthetic shots solved end to end, also when
// another thread stops the solve.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/dynarray.h"
#include "phases/passthruphase.h"
#include "phases/phasesolve.h"
#include "platform/dialogwindow.h"
#include "platform/uihost.h"
#include "scene/tables.h"
#include "settings/prefs.h"
#include "solver/cranker.h"
#include "solver/pointalign.h"
#include "solver/solveoptions.h"
#include "solver/solverlog.h"
#include "solver/texturerecompute.h"
#include "tests/solver/solvecontext.h"
#include "tests/support/objectscene.h"
#include "tests/support/synthscene.h"

namespace {

constexpr int kFarMakeZwt = 2;
constexpr int kPrefSelectAfterSolve = 379;
// The value of the stop word that a run reports as stopped by the user. A value of 1 is reported
// as stopped by the run itself, as AStopEndsTheRunByWhoeverRaisedIt checks.
constexpr int kUserStop = 2;
constexpr int kStartAuto = 20;
constexpr int kEndAuto = 21;
constexpr int kFilterX = 0x01;

using Lines = std::vector<std::string>;

// Gives each test a scene with a message host, a log window and a sink that records what the
// window would show. A test builds its shots first, then makes the solver with Context, optionally
// replaces the initial stage through initialSolutionSeam, and reads the recorded lines after Solve
// returns.
struct SolveRunTest : objectscene::ObjectSceneTest {
    PassThruPhase phase{&scene};
    std::shared_ptr<UIHost> host = std::make_shared<UIHost>();
    std::unique_ptr<Window> dialog;
    // Points into the dialog, which owns the control, so it is valid only as long as the dialog
    // is.
    Window* bar = nullptr;
    // Each log line as "title | line", the title being the status the window showed then.
    std::mutex heardLock;
    Lines heard;
    // Called on the solving thread for each line, after it was recorded.
    std::function<void(const std::string&)> onLine;

    void SetUp() override {
        ObjectSceneTest::SetUp();
        scene.owner = host;
        dialog = Window::CreateDialog([](Window&, unsigned, uintptr_t, intptr_t) { return intptr_t(0); });
        dialog->AddItem(kSolverLogList, ControlKind::ListBox);
        bar = dialog->AddItem(kSolverProgressBar, ControlKind::Custom);
        scene.solveDialog = dialog.get();
        scene.solverLogSink = [this](const char* line) {
            {
                // The lock covers only the recording. It is released before onLine is called,
                // because that callback may block until another thread acts, as the test of a stop
                // from another thread does.
                std::lock_guard<std::mutex> lock(heardLock);
                heard.push_back(dialog->Text() + " | " + line);
            }
            if (onLine) onLine(line);
        };
    }
    void TearDown() override {
        // The sink captures the fixture and reads the dialog, so both it and the window pointer
        // are taken out of the scene before the base class tears the scene down.
        scene.solverLogSink = nullptr;
        scene.solveDialog = nullptr;
        scene.owner.reset();
        ObjectSceneTest::TearDown();
    }

    // Adds another synthetic camera with its trackers to the scene and returns what is true of it.
    // Repeated calls put several cameras in one scene, and different seeds are passed to keep the
    // shots distinct.
    synthscene::Truth Shot(int frames, int trackers, uint32_t seed) {
        synthscene::Spec spec;
        spec.frames = frames;
        spec.trackers = trackers;
        spec.sigma = 0.3;
        spec.seed = seed;
        return synthscene::Build(scene, spec);
    }
    std::string Name(int obj) {
        StrBuf n;
        phase.GetObjectName(ObjIndex(obj), n);
        return n.CStr();
    }
    // The solver watches the scene's own stop word, so a test stops a run by storing to
    // scene.solveStopRequest. Its problem blocks can be used before Solve, as the link loop test
    // does, so the scene must be set up before this call.
    std::unique_ptr<Cranker> Context() {
        return std::make_unique<Cranker>(&phase, &scene.solveStopRequest, &solvetest::Server(0));
    }
    // Returns the matching lines in the order they were heard, title included, so a search also
    // matches the window's title. It reads the lines without taking the lock, so call it only when
    // no solve is running.
    Lines Containing(const std::string& part) {
        Lines out;
        for (const auto& l : heard)
            if (l.find(part) != std::string::npos) out.push_back(l);
        return out;
    }
    // Only the last message the bar received counts: a bar that reached 100 and was then moved
    // elsewhere gives false, as does one that received nothing.
    bool ProgressAt100() const {
        const auto& got = bar->Received();
        return !got.empty() && got.back().message == kProgressBarSetPos && got.back().wParam == 100;
    }
    bool RefreshPosted() const {
        const std::vector<unsigned> posted = host->PostedMessages();
        return std::find(posted.begin(), posted.end(), kMsgSolverLogRefresh) != posted.end();
    }
    // Walks the trackers of one object only, so a selection made on another object neither shows
    // up nor disturbs the result.
    std::set<int> SelectedOf(int obj) {
        std::set<int> out;
        for (int k = 0; k < phase.ObjectTrackerCount(ObjIndex(obj)); ++k) {
            int t = -1;
            phase.ObjectTracker(t, ObjIndex(obj), k);
            if (scene.IsSelected(t)) out.insert(t);
        }
        return out;
    }
};

// A stage's stand-in that puts the truth's poses and points into the camera's block, except on
// the given solver frames, with the block's error set to err.
void PlaceTruth(Cranker& c, const synthscene::Truth& truth, const std::vector<int>& unsolvedFrames, double err) {
    CrankObj& o = *c.problem.objects[size_t(truth.camera)];
    for (int k = 0; k < o.nframe; ++k) {
        if (std::find(unsolvedFrames.begin(), unsolvedFrames.end(), k) != unsolvedFrames.end()) continue;
        // The solver numbers its frames on its own, and realFrame turns that number into the
        // shot's frame, which indexes the true poses. The frames to leave out are given in the
        // solver's numbering.
        o.SetPoseAt(k, truth.cameraPose[size_t(o.lens->realFrame[size_t(k)])]);
        o.SetCamValid(k, 1);
        o.lens->SetLensValid(k, 1);
    }
    for (const auto& t : truth.tracks) {
        TrackerEntry* e = c.problem.trackerIndex[size_t(t.tracker)];
        // A tracker may have no entry in the problem, and a track of the partner or of a moving
        // object does not belong to this camera's block. Both are skipped.
        if (!e || t.owner != synthscene::Owner::Camera) continue;
        e->pos.data[0] = t.point.x, e->pos.data[1] = t.point.y, e->pos.data[2] = t.point.z;
        e->valid = 1;
        e->err = 0.1;
    }
    o.neterr = err;
}

// A solved key is stored at the frame (unsolved frames hold filled-in placeholders).
bool Keyed(Phase& phase, int obj, int frame) {
    HexKey e;
    phase.GetPathAt(ObjIndex(obj), frame, e, 0);
    return e.status == 2;
}

// Here k counts the truth's tracks and not the scene's trackers. The track must have an entry in
// the problem, since the pointer is followed without a test.
TrackerEntry& Entry(Cranker& c, const synthscene::Truth& truth, int k) {
    return *c.problem.trackerIndex[size_t(truth.tracks[size_t(k)].tracker)];
}

TEST_F(SolveRunTest, TheWindowShowsEachStepAndTheReportInOrder) {
    const synthscene::Truth a = Shot(30, 20, 1);
    // This second camera is disabled. It is there to show that neither the constraint messages nor
    // the final report mention it.
    const synthscene::Truth off = Shot(30, 12, 2);
    scene.SetSolveMode(off.camera, SolveMode::Disabled);
    // A moving object without trackers: the set-up disables it.
    NewObject(1);
    const int zwt[3] = {a.tracks[0].tracker, a.tracks[1].tracker, a.tracks[2].tracker};
    // The flags are set before the solver is made, so the run starts with these three trackers as
    // zero-weighted ones and has to solve them after the main solution.
    for (int t : zwt) scene.SetZwt(t, 1);
    scene.activeObject = a.camera;
    auto c = Context();
    c->initialSolutionSeam = [&](Cranker& k) {
        // Two of the thirty frames stay unsolved and the error is a value that cannot be mistaken
        // for another. Both come back in the report as \"2 UNSOLVED FRAMES\" and \"0.2345 hpix\".
        PlaceTruth(k, a, {3, 4}, 0.2345);
        // One tracker turned far by the solve accounts for both the \"Changed 1 trackers\" line
        // and the \"1 made-Far\" in the selection line.
        Entry(k, a, 3).isFar = 1;
        return 1;
    };
    ASSERT_TRUE(c->Solve().Succeeded()) << ::testing::PrintToString(c->report.logLines);
    EXPECT_EQ(scene.solveStopRequest.load(), 0);

    // The canary by hand: the root mean square of the three errors in pixels.
    double sum = 0.0;
    for (int t : zwt) {
        EXPECT_EQ(scene.GetSolveStatus(t), 1);
        // The stored error is in units of half the image width, 960 pixels here, so a stored 0.001
        // counts as 0.96 pixels.
        const double e = phase.GetSolveError(t) * 0.5 * 1920.0;
        sum += e * e;
    }
    char canary[128];
    std::snprintf(canary, sizeof canary, "Updated 3 zero-weighted trackers, canary error %.3f hpix.",
                  std::sqrt(sum / 3.0));
    const std::string N = Name(a.camera);
    const int offset = scene.GetFrameNumberOffset(a.shot);
    ASSERT_GE(heard.size(), 2u);
    // Two report lines follow the finishing line, so it is the third from the end. Its time
    // differs from run to run, so only its beginning and end are checked, and the line itself then
    // goes into the expected list.
    const std::string finished = heard[heard.size() - 3];
    EXPECT_EQ(finished.rfind("Done solving. | Finished solving, ", 0), 0u) << finished;
    EXPECT_EQ(finished.substr(finished.size() - 5), " sec.") << finished;
    const Lines expected = {
        "Checking constraints | " + N + ": Please set up a position (origin) constraint. ",
        "Checking constraints | " + N + ": Please set up an orientation constraint. ",
        "Checking constraints | " + N + ": Please set up a size (scale) constraint. ",
        "Reloading scene with solution. | **** Changed 1 trackers to 'far' with reduced weight. ****",
        "Solving zero-weighted trackers. | " + std::string(canary),
        "Solving zero-weighted trackers. | Selected 1 made-Far, 0 made-ZWT, and 0 unsolved trackers.",
        finished,
        // The disabled camera and the object the set-up disabled are not reported.
        "Done solving. | " + N + ": 0.2345 hpix; ",
        "Done solving. | " + N + ": *** 2 UNSOLVED FRAMES: " + std::to_string(3 + offset) + "-" +
            std::to_string(4 + offset),
    };
    EXPECT_EQ(heard, expected);
    EXPECT_EQ(dialog->Text(), "Done solving.");
    EXPECT_TRUE(ProgressAt100());
    EXPECT_TRUE(RefreshPosted());
}

TEST_F(SolveRunTest, WithoutZeroWeightedTrackersNothingIsSaidOfThem) {
    const synthscene::Truth a = Shot(20, 12, 3);
    auto c = Context();
    c->initialSolutionSeam = [&](Cranker& k) {
        PlaceTruth(k, a, {}, 0.1);
        return 1;
    };
    ASSERT_TRUE(c->Solve().Succeeded());
    // Neither a line nor the step's title.
    EXPECT_TRUE(Containing("zero-weighted").empty());
}

// What the texture step was handed, and its answer.
const std::atomic<int32_t>* gTextureStop = nullptr;
// These are globals because the texture step is installed as a plain function pointer, which
// cannot capture anything.
int gTextureMesh = 0;
int gTextureAnswer = 1;

int RecordTextures(QuaScene&, int mesh, const std::atomic<int32_t>* stop, std::atomic<double>*) {
    gTextureStop = stop;
    gTextureMesh = mesh;
    return gTextureAnswer;
}

TEST_F(SolveRunTest, TheTextureStepRunsOnTheStopWordAndSaysHowItEnded) {
    const synthscene::Truth a = Shot(20, 12, 8);
    // The recorder is installed for the whole process, so it is removed again at the end of the
    // test, after all three rounds.
    SetTextureRecomputer(&RecordTextures);
    // An answer of 1 means the step completed and 0 that it was cancelled. With -1 the step must
    // not be called at all, which shows as a stop pointer that is still null.
    for (const int answer : {1, 0, -1}) {
        SCOPED_TRACE(answer);
        // -1: the scene does not ask for textures.
        scene.SetI(answer < 0 ? 0 : 1, tables::kSceneRecord, sceneattr::kTexturesAfterSolve);
        gTextureAnswer = answer;
        gTextureStop = nullptr;
        gTextureMesh = 0;
        // The lines and the host's messages of the round before are dropped, so the counts below
        // belong to one run.
        heard.clear();
        host->Reset();
        auto c = Context();
        c->initialSolutionSeam = [&](Cranker& k) {
            PlaceTruth(k, a, {}, 0.1);
            return 1;
        };
        // No timed refresh during so short a run: only the run's own.
        scene.solverLogClock.Start();
        c->Solve();
        const std::vector<unsigned> posted = host->PostedMessages();
        const auto refreshes = std::count(posted.begin(), posted.end(), kMsgSolverLogRefresh);
        if (answer < 0) {
            EXPECT_EQ(gTextureStop, nullptr);
            // The search leaves out the first letter, so it finds both \"Texture\" and
            // \"texture\".
            EXPECT_TRUE(Containing("extur").empty());
            EXPECT_EQ(refreshes, 1);
            continue;
        }
        // The step must get the address of the scene's stop word itself. With a copy, a stop
        // raised while the textures are computed would not be seen.
        EXPECT_EQ(gTextureStop, &scene.solveStopRequest);
        EXPECT_EQ(gTextureMesh, -1);
        EXPECT_EQ(Containing("extur"), (Lines{"Recomputing textures. | Recomputing textures...",
                                              answer ? "Recomputing textures. | Texture recomputation completed."
                                                     : "Recomputing textures. | Texture recomputation cancelled."}));
        // The window is refreshed before the long step, and again at the end.
        EXPECT_EQ(refreshes, 2);
    }
    SetTextureRecomputer(nullptr);
}

struct SelectionTest : SolveRunTest, ::testing::WithParamInterface<bool> {};

// Runs once with the preference on and once with it off. Six trackers of the active camera meet
// one of the three conditions, and the selections made beforehand show what the run clears and
// what it leaves.
TEST_P(SelectionTest, ANormalRunSelectsTheActiveObjectsFarZwtAndUnsolvedTrackers) {
    const bool on = GetParam();
    // The default is read before the test writes the preference, since the write would hide it.
    EXPECT_EQ(GetPrefs().GetInt(kPrefSelectAfterSolve), 1);
    EXPECT_STREQ(GetPrefs().Help(kPrefSelectAfterSolve),
                 "When on, unsolved and converted-to-far trackers are selected after each successful solve, and on "
                 "unsuccessful solves, the most-recently-added (most likely wrong) trackers are selected.");
    GetPrefs().SetInt(on ? 1 : 0, kPrefSelectAfterSolve);
    const synthscene::Truth a = Shot(20, 16, 4);
    const synthscene::Truth b = Shot(20, 12, 5);
    scene.activeObject = a.camera;
    scene.SetFarConversion(a.camera, kFarMakeZwt);
    const int before = a.tracks[10].tracker, otherBefore = b.tracks[5].tracker;
    scene.SetSelected(before, 1);
    scene.SetSelected(otherBefore, 1);
    auto c = Context();
    c->initialSolutionSeam = [&](Cranker& k) {
        PlaceTruth(k, a, {}, 0.1);
        PlaceTruth(k, b, {}, 0.1);
        Entry(k, a, 0).isFar = 1;
        // An entry that is both invalid and disabled counts as made zero-weighted. The next group
        // is only invalid and counts as unsolved, so these lines give the 2 and the 3 of the
        // message.
        for (int i : {1, 2}) {
            Entry(k, a, i).valid = 0;
            Entry(k, a, i).disable = 1;
        }
        for (int i : {3, 4, 5}) Entry(k, a, i).valid = 0;
        // The other camera also has an unsolved tracker. It is not the active object, so this
        // tracker is neither counted nor selected.
        Entry(k, b, 0).valid = 0;
        return 1;
    };
    ASSERT_TRUE(c->Solve().Succeeded());
    const Lines selected = Containing("Selected ");
    if (on) {
        EXPECT_EQ(selected, Lines{"Solving zero-weighted trackers. | Selected 1 made-Far, 2 made-ZWT, and 3 unsolved "
                                  "trackers."});
        std::set<int> want;
        // The want set holds the far tracker 0, the converted 1 and 2 and the unsolved 3 to 5.
        // Tracker 10, selected before the run, is missing from it because the new selection
        // replaces the old one.
        for (int i : {0, 1, 2, 3, 4, 5}) want.insert(a.tracks[size_t(i)].tracker);
        EXPECT_EQ(SelectedOf(a.camera), want);
    } else {
        // With the preference off nothing is said, and the earlier selection stays as it was.
        EXPECT_TRUE(selected.empty());
        EXPECT_EQ(SelectedOf(a.camera), std::set<int>{before});
    }
    // Other objects' selections are left alone.
    EXPECT_EQ(SelectedOf(b.camera), std::set<int>{otherBefore});
}

INSTANTIATE_TEST_SUITE_P(SelectAfterSolve, SelectionTest, ::testing::Bool());

TEST_F(SolveRunTest, AStoppedRunStoresWhatItHasAndSelectsTheTrackersAddedLast) {
    const synthscene::Truth a = Shot(30, 16, 6);
    const synthscene::Truth b = Shot(30, 12, 7);
    scene.activeObject = a.camera;
    // A zero-weighted tracker exists, so the later check that nothing is said of such trackers
    // shows that the step was skipped and not merely that it was empty.
    scene.SetZwt(a.tracks[15].tracker, 1);
    std::vector<int> late;
    for (int k = 20; k < 30; ++k) late.push_back(k);
    auto c = Context();
    c->initialSolutionSeam = [&](Cranker& k) {
        PlaceTruth(k, a, late, 0.3);
        PlaceTruth(k, b, {}, 0.1);
        // After a finished solve this tracker would be selected as unsolved. After a stop it is
        // not, because only those added last are.
        Entry(k, a, 3).valid = 0;
        // Both cameras have trackers added last, but only the two of the active one end up
        // selected and counted in the message.
        k.problem.objects[size_t(a.camera)]->justAddedPt = {&Entry(k, a, 6), &Entry(k, a, 7)};
        k.problem.objects[size_t(b.camera)]->justAddedPt = {&Entry(k, b, 1)};
        // The stop is raised inside the stage, and the 0 returned tells the run that the stage did
        // not finish. Solve resets the word before it returns.
        scene.solveStopRequest.store(kUserStop);
        return 0;
    };
    EXPECT_FALSE(c->Solve().Succeeded());
    EXPECT_EQ(scene.solveStopRequest.load(), 0);
    const std::string N = Name(a.camera);
    const Lines stopped = Containing("stopped early");
    ASSERT_EQ(stopped, Lines{"Checking constraints | *** Solving has been stopped early per your request."});
    // Written back: the solved frames, and the report.
    EXPECT_TRUE(Keyed(phase, a.camera, 0));
    EXPECT_FALSE(Keyed(phase, a.camera, 25));
    EXPECT_EQ(Containing(N + ": 0.3000 hpix; ").size(), 1u);
    EXPECT_EQ(Containing(N + ": *** 10 UNSOLVED FRAMES: ").size(), 1u);
    // The steps that wait for a finished solve are skipped.
    EXPECT_TRUE(Containing("zero-weighted").empty());
    EXPECT_EQ(Containing("Selected "), Lines{"Reloading scene with solution. | Selected 2 recently-added trackers."});
    EXPECT_EQ(SelectedOf(a.camera), (std::set<int>{a.tracks[6].tracker, a.tracks[7].tracker}));
    EXPECT_TRUE(SelectedOf(b.camera).empty());
    EXPECT_TRUE(ProgressAt100());
}

// Four kinds of object meet here: an ordinary camera with a moving object, a tripod camera, and
// the two eyes of a stereo pair. The log must name only the ordinary camera and the first eye.
TEST_F(SolveRunTest, OnlyCamerasSolvedInFullAndFirstEyesGetAnAutomaticCoordinateSystem) {
    synthscene::Spec spec;
    spec.frames = 20;
    spec.trackers = 12;
    // One spec is reused for all three builds, so each field changed for one build has to be put
    // back before the next, as with the object's trackers and the far fraction.
    spec.objectTrackers = 8;
    const synthscene::Truth plain = synthscene::Build(scene, spec);
    spec.objectTrackers = 0;
    spec.motion = synthscene::Motion::Tripod;
    spec.farFraction = 1.0;
    const synthscene::Truth tripod = synthscene::Build(scene, spec);
    scene.SetSolveMode(tripod.camera, SolveMode::Tripod);
    spec.motion = synthscene::Motion::Orbit;
    spec.farFraction = 0.0;
    spec.stereo = true;
    const synthscene::Truth pair = synthscene::Build(scene, spec);
    std::vector<int> left, right;
    for (const auto& t : pair.tracks) (t.owner == synthscene::Owner::Camera ? left : right).push_back(t.tracker);
    // The second eye carries the rig: the first one's trackers link to it.
    for (size_t i = 0; i < std::min(left.size(), right.size()); ++i) scene.SetLockTarget(left[i], right[i]);
    scene.SetSolveMode(pair.camera, SolveMode::Stereo);
    scene.SetSolveMode(pair.partner, SolveMode::Stereo);
    // Must be set before the run, since it asks for the automatic steps and the assignment is
    // reported while the scene is reloaded.
    scene.fullAutoPending = 1;
    auto c = Context();
    c->initialSolutionSeam = [](Cranker&) { return 1; };
    c->Solve();
    EXPECT_EQ(
        Containing("auto-assigning"),
        (Lines{"Reloading scene with solution. | " + Name(plain.camera) + ": auto-assigning a coordinate system.",
               "Reloading scene with solution. | " + Name(pair.camera) + ": auto-assigning a coordinate system."}))
        << ::testing::PrintToString(c->report.logLines);
}

TEST_F(SolveRunTest, ALinkLoopSolvesAndStoresNothingAndFails) {
    synthscene::Spec spec;
    spec.frames = 20;
    spec.trackers = 12;
    // The cameras start out with poses in the scene, so the end of the test can tell a path left
    // alone from one that was cleared.
    spec.poseAll = true;
    const synthscene::Truth a = synthscene::Build(scene, spec);
    const synthscene::Truth b = synthscene::Build(scene, spec);
    for (int cam : {a.camera, b.camera}) {
        scene.SetSolveMode(cam, SolveMode::Indirectly);
        // A marker for the stored error. A run that cleared or rewrote it would no longer give
        // exactly 0.77.
        phase.SetObjectAttr18(ObjIndex(cam), 0.77);
    }
    auto c = Context();
    // Each camera solved from the other's trackers, one of them in a stage of its own: the
    // stage order can never settle.
    CrankObj& A = *c->problem.objects[size_t(a.camera)];
    CrankObj& B = *c->problem.objects[size_t(b.camera)];
    A.isIndependent = 1;
    A.linkmaster_cached = b.camera;
    B.linkmaster_cached = a.camera;
    A.tripod = B.tripod = 1;
    int stages = 0;
    // The count must still be 0 afterwards, which shows that the loop was found before any stage
    // began.
    c->initialSolutionSeam = [&](Cranker&) { return ++stages; };
    EXPECT_FALSE(c->Solve().Succeeded());
    EXPECT_EQ(stages, 0);
    EXPECT_EQ(scene.solveStopRequest.load(), 0);
    EXPECT_EQ(Containing("loop"),
              Lines{"Checking constraints | *** There's a loop in the Indirectly objects, must stop."});
    EXPECT_TRUE(Containing("Finished solving").empty());
    // Nothing was cleared or written.
    Xform34 x;
    for (int cam : {a.camera, b.camera}) {
        EXPECT_EQ(phase.GetObjectAttr18(ObjIndex(cam)), 0.77);
        EXPECT_NE(phase.GetSolvedXformAt(ObjIndex(cam), 5, x, nullptr), 0);
    }
    EXPECT_TRUE(ProgressAt100());
    EXPECT_TRUE(RefreshPosted());
}

TEST_F(SolveRunTest, ARunThatSolvesNoFrameOfACameraFailsAndSaysWhich) {
    // Refine with no first solve: the camera has no path to refine.
    const synthscene::Truth truth = Shot(40, 40, 4);
    scene.SetSolveMode(truth.camera, SolveMode::Refine);
    scene.activeObject = truth.camera;
    EXPECT_FALSE(Context()->Solve().Succeeded());
    EXPECT_EQ(scene.solveStopRequest.load(), 0);
    const std::string N = Name(truth.camera);
    const int offset = scene.GetFrameNumberOffset(truth.shot);
    ASSERT_GE(heard.size(), 2u);
    // The report of unsolved frames comes first and the line naming the camera is the last one,
    // which also leaves out any finishing line between them.
    EXPECT_EQ(heard[heard.size() - 2], "Done solving. | " + N + ": *** 40 UNSOLVED FRAMES: " + std::to_string(offset) +
                                           "-" + std::to_string(39 + offset));
    EXPECT_EQ(heard.back(), "Done solving. | *** Nothing was solved for " + N + ".");
}

TEST_F(SolveRunTest, ARunLeavingSomeFramesUnsolvedSucceedsWithItsReport) {
    // No frames may be added: only the start's frames are solved.
    const synthscene::Truth truth = Shot(40, 40, 4);
    // With a limit of 0 the solution cannot grow beyond its starting frames. This is a partial
    // solve, which counts as a success, unlike the one before that solves no frame at all.
    scene.SetI(0, tables::kObjects, truth.camera, objectattr::kMaxFramesPerPass);
    scene.activeObject = truth.camera;
    EXPECT_TRUE(Context()->Solve().Succeeded());
    ASSERT_FALSE(heard.empty());
    const std::string last = heard.back();
    // A search backwards from position 0 can match only at the start, so this checks the beginning
    // of the line. The number of unsolved frames is left open.
    EXPECT_EQ(last.rfind("Done solving. | " + Name(truth.camera) + ": *** ", 0), 0u) << last;
    EXPECT_NE(last.find(" UNSOLVED FRAMES: "), std::string::npos) << last;
    EXPECT_TRUE(Containing("Nothing was solved").empty());
}

// ---- The run's summary

TEST_F(SolveRunTest, AStopEndsTheRunByWhoeverRaisedIt) {
    const synthscene::Truth a = Shot(20, 12, 9);
    struct Case {
        int32_t word;
        SolveTermination kind;
        const char* message;
    };
    for (const Case& k :
         {Case{kUserStop, SolveTermination::StoppedByUser, "Solving has been stopped early per your request."},
          Case{1, SolveTermination::StoppedByRun, "The solve stopped before it finished."}}) {
        auto c = Context();
        c->initialSolutionSeam = [&](Cranker& r) {
            PlaceTruth(r, a, {}, 0.1);
            scene.solveStopRequest.store(k.word);
            return 0;
        };
        const SolveSummary s = c->Solve();
        EXPECT_EQ(s.termination, k.kind) << k.word;
        EXPECT_FALSE(s.Succeeded());
        EXPECT_EQ(s.message, k.message);
        // Findings such as missing constraints may be listed, but none may be fatal, since it was
        // the stop and not the set-up that ended the run.
        for (const SetupProblem& p : s.problems) EXPECT_FALSE(p.fatal) << p.text;
        // The word must be back at 0 here for the next case too, which uses the same scene and so
        // the same word.
        EXPECT_EQ(scene.solveStopRequest.load(), 0);
    }
}

// The iterations of every adjustment and the error of the last, as their final log lines read.
struct LoggedAdjustments {
    int iterations = 0;
    int lines = 0;
    std::string lastError;
};

// Adds up the iterations of all adjustments but keeps only the last error, to match how the
// summary is compared. Lines that do not match the pattern are passed over.
LoggedAdjustments FromLog(const Lines& log) {
    LoggedAdjustments out;
    for (const std::string& l : log) {
        int n = 0, kept = 0;
        // Both numbers must be read for the line to count. The second serves only to recognise the
        // line and is not used further.
        if (std::sscanf(l.c_str(), "Optimization complete, %d iterations (%d", &n, &kept) != 2) continue;
        out.iterations += n;
        ++out.lines;
        const size_t at = l.find("RMS error ");
        // The searched text has 10 characters and the value runs to the next space, so \"RMS error
        // 0.41 hpix\" would give \"0.41\". If no space follows, the rest of the line is taken.
        out.lastError = at == std::string::npos ? "" : l.substr(at + 10, l.find(' ', at + 10) - at - 10);
    }
    return out;
}

TEST_F(SolveRunTest, ANormalRunConvergesWithTheIterationsAndErrorOfItsLog) {
    const synthscene::Truth truth = Shot(40, 40, 4);
    scene.activeObject = truth.camera;
    auto c = Context();
    const SolveSummary s = c->Solve();
    ASSERT_TRUE(s.Succeeded()) << s.message;
    EXPECT_EQ(s.termination, SolveTermination::Converged);
    EXPECT_EQ(s.message, "Finished solving.");
    const LoggedAdjustments logged = FromLog(c->report.logLines);
    // More than one adjustment is needed here. With a single one, a summary that gave only the
    // last count would pass as well as one that gave the sum.
    ASSERT_GT(logged.lines, 1) << ::testing::PrintToString(c->report.logLines);
    EXPECT_EQ(s.iterations, logged.iterations);
    char rms[32];
    std::snprintf(rms, sizeof rms, "%.2f", s.rms);
    // The errors are compared as text after rounding to two decimals, since the log holds no more
    // digits than that.
    EXPECT_EQ(rms, logged.lastError);
    EXPECT_GT(s.rms, 0.0);
}

// Each case makes the set-up fail and checks three things together: the box the user sees, the
// finding in the summary, and that the run's message is the finding's text. A normal solve on the
// same scene follows.
TEST_F(SolveRunTest, ASetupFailureComesBackAsItsFindingsAndItsBoxGoesToTheMessageHost) {
    const synthscene::Truth truth = Shot(20, 12, 10);
    const std::string N = Name(truth.camera);
    const std::string indirect =
        N + " is not fully constrained, but is solved Indirectly. Add more tracker-to-tracker links.";
    const std::string seedPoints = N +
                                   " is in Seed Point mode, but not fully constrained. Turn on Constrain, or add "
                                   "separate constraints. Hit OK to plough ahead, or CANCEL to add constraints "
                                   "manually.";
    using Shown = SetupProblem::Shown;
    struct Case {
        SolveMode mode;
        bool batch;
        // The box the host shows, empty none, and the one finding.
        std::string box;
        unsigned flags;
        SetupProblem problem;
    };
    const Case cases[] = {
        {SolveMode::Indirectly,
         false,
         indirect,
         MB_OK | MB_ICONEXCLAMATION,
         {truth.camera, indirect, true, Shown::Box}},
        {SolveMode::Indirectly, true, "", 0, {truth.camera, indirect, true, Shown::Box}},
        {SolveMode::FromSeedPoints,
         false,
         seedPoints,
         MB_OKCANCEL | MB_ICONQUESTION,
         {truth.camera, seedPoints, true, Shown::Asked}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.box);
        scene.SetSolveMode(truth.camera, k.mode);
        scene.batchMode = k.batch;
        host->Reset();
        // Cancel is the answer that makes the seed point question end the run. It is scripted anew
        // after each reset of the host, and the text box with only OK ends the run whatever the
        // answer is.
        host->ScriptAnswers({IDCANCEL});
        heard.clear();
        const SolveSummary s = SolveThroughPhase(phase, &solvetest::Server(0));
        EXPECT_EQ(s.termination, SolveTermination::StoppedByRun);
        EXPECT_EQ(s.message, k.problem.text);
        EXPECT_EQ(s.problems, std::vector<SetupProblem>{k.problem});
        const std::vector<UIHost::BoxCall> boxes = host->BoxCalls();
        if (k.box.empty()) {
            EXPECT_TRUE(boxes.empty());
        } else {
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_EQ(boxes[0].text, k.box);
            EXPECT_EQ(boxes[0].caption, "Quarvelin");
            EXPECT_EQ(boxes[0].flags, k.flags);
        }
        // Nothing more is logged of a box finding, and nothing is solved.
        EXPECT_TRUE(Containing(N + ":").empty()) << ::testing::PrintToString(heard);
        EXPECT_TRUE(Containing("Finished solving").empty());
        EXPECT_EQ(scene.solveStopRequest.load(), 0);
    }
    // The failed run does not stop the next one.
    scene.batchMode = 0;
    // The mode and the batch flag left by the last case are put back, so this run can show that
    // nothing else from the failed ones remains.
    scene.SetSolveMode(truth.camera, SolveMode::Automatic);
    const SolveSummary s = SolveThroughPhase(phase, &solvetest::Server(0));
    EXPECT_TRUE(s.Succeeded()) << s.message;
    EXPECT_GT(s.iterations, 0);
}

// The run takes its settings from the options made before it: the scene changed afterwards
// does not reach it, neither at its start nor in the middle.
TEST_F(SolveRunTest, ARunUsesTheOptionsMadeBeforeItNotTheSceneAsItIsLater) {
    const synthscene::Truth truth = Shot(40, 40, 4);
    scene.activeObject = truth.camera;
    // The options: no frames added per pass, no textures, no error limit, seed frames 4 and 24
    // given, and a path filter on x.
    scene.SetI(0, tables::kObjects, truth.camera, objectattr::kMaxFramesPerPass);
    scene.SetI(0, tables::kSceneRecord, sceneattr::kTexturesAfterSolve);
    scene.SetD(0.0, tables::kSceneRecord, sceneattr::kStopOnHPix);
    scene.SetI(0, tables::kObjects, truth.camera, kStartAuto);
    scene.SetI(0, tables::kObjects, truth.camera, kEndAuto);
    scene.SetSeedStartFrame(truth.camera, 4);
    scene.SetSeedEndFrame(truth.camera, 24);
    scene.SetFilterAxes(truth.camera, kFilterX);
    // The settings are read at this moment. Everything set above is in the options, and everything
    // set below must have no effect on the run.
    SolveOptions options = ReadSolveOptions(&phase);
    // The scene then asks for frames, textures and an error limit no solve meets, for other
    // seed frames (or automatic ones) and for no filter.
    scene.SetI(20, tables::kObjects, truth.camera, objectattr::kMaxFramesPerPass);
    scene.SetI(1, tables::kSceneRecord, sceneattr::kTexturesAfterSolve);
    scene.SetD(1e-9, tables::kSceneRecord, sceneattr::kStopOnHPix);
    scene.SetI(1, tables::kObjects, truth.camera, kStartAuto);
    scene.SetI(1, tables::kObjects, truth.camera, kEndAuto);
    scene.SetSeedStartFrame(truth.camera, 10);
    scene.SetSeedEndFrame(truth.camera, 12);
    scene.SetFilterAxes(truth.camera, 0);
    // The options are moved into the solver and must not be used again here. The phase still leads
    // to the changed scene, so a setting read from the scene during the run would show up in the
    // checks below.
    Cranker c(&phase, std::move(options), &scene.solveStopRequest, &solvetest::Server(0));
    EXPECT_TRUE(c.Solve().Succeeded());
    EXPECT_TRUE(Containing("extur").empty());
    ASSERT_FALSE(heard.empty());
    // Unsolved frames remain because the limit of 0 held. With the scene's later value of 20
    // frames per pass the solution could have grown.
    EXPECT_NE(heard.back().find(" UNSOLVED FRAMES: "), std::string::npos) << heard.back();
    const std::string name = Name(truth.camera);
    const auto logged = [&](const std::string& line) {
        return std::find(c.report.logLines.begin(), c.report.logLines.end(), line) != c.report.logLines.end();
    };
    // The frames 4 and 24 are those of the options. The scene by then says 10 and 12 and asks for
    // automatic ones.
    EXPECT_TRUE(logged(name + ": Using frames 4 and 24 for starters")) << ::testing::PrintToString(c.report.logLines);
    EXPECT_TRUE(logged("Be careful: filtering path of " + name + ". This INCREASES errors."));
}

TEST_F(SolveRunTest, OptionsARunCannotWorkWithStopItBeforeItStarts) {
    Shot(20, 12, 8);
    // The last pair has a letter where a number is expected, which gives a note about the table
    // but does not stop the run. The setting changed below is what stops it.
    GetPrefs().SetString("(6) 50/80 a/7", 373);
    SolveOptions options = ReadSolveOptions(&phase);
    // It is changed after reading, so the value reaches the solver without passing through the
    // scene. The accepted range is 0 to 3.
    options.troubleMode = 5;
    Cranker c(&phase, std::move(options), &scene.solveStopRequest, &solvetest::Server(0));
    // Reaching the initial stage is itself a failure of the test, because the options must be
    // checked before any solving.
    c.initialSolutionSeam = [](Cranker&) {
        ADD_FAILURE() << "the run went on";
        return 0;
    };
    const SolveSummary s = c.Solve();
    EXPECT_EQ(s.termination, SolveTermination::StoppedByRun);
    EXPECT_EQ(s.message, "The solver setting troubleMode is 5; it must be 0 to 3.");
    // The failure ends this run only: the stop word is not left raised for the next one.
    EXPECT_EQ(scene.solveStopRequest.load(), 0);
    // The table's note first, then the reason; nothing else was done.
    EXPECT_EQ(c.report.logLines,
              (Lines{"The block-size table (preference cutset) is used without what it cannot read: line 1: \"a/7\" "
                     "is not a group marker \"(n)\", a pair \"frames/trackers\" or \"*\".",
                     "The solver setting troubleMode is 5; it must be 0 to 3."}));
    EXPECT_EQ(heard.size(), 2u);
    scene.solveStopRequest = 0;
}

// ---- End to end through the pass-through phase

double AngleBetween(const double A[3][3], const double B[3][3]) {
    // The sum is the trace of the relative rotation, which equals 1 + 2 cos(angle). Equal
    // rotations give 3 and so an angle of 0, and a half turn gives -1 and so pi.
    double tr = 0.0;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) tr += A[i][j] * B[i][j];
    // Rounding can push the cosine just outside -1 to 1, where acos gives NaN. The clamp keeps
    // nearly equal rotations at an angle of 0.
    return std::acos(std::clamp((tr - 1.0) / 2.0, -1.0, 1.0));
}

// Holds the worst error over the solved frames and not the mean, so one bad frame is enough to
// show. The position is in the units of the true path.
struct PathErrors {
    double position = 0.0;  // worst, after the similarity fit
    double degrees = 0.0;
    int solved = 0;
};

// The camera path stored in the scene, fitted onto the truth by one similarity over its solved
// frames.
PathErrors StoredPathErrors(Phase& phase, const synthscene::Truth& truth) {
    PathErrors e;
    std::vector<Xform34> poses;
    std::vector<int> frames;
    DynArray<Vec3> a, b;
    for (int f = 0; f < int(truth.cameraPose.size()); ++f) {
        Xform34 x;
        // Placeholder poses on unsolved frames are left out, since they would pull the fit away
        // from the solved path. The frame numbers are kept beside the poses because the remaining
        // ones need not be consecutive.
        if (!Keyed(phase, truth.camera, f)) continue;
        phase.GetSolvedXformAt(ObjIndex(truth.camera), f, x, nullptr);
        poses.push_back(x);
        frames.push_back(f);
        a.Push(x.Translation());
        b.Push(truth.cameraPose[size_t(f)].Translation());
    }
    e.solved = int(frames.size());
    // With fewer than three points no fit is tried, and both errors stay 0. The caller must
    // therefore check the number of solved frames as well, since zero errors alone do not mean a
    // good path.
    if (e.solved < 3) return e;
    Vec3 ca, cb;
    Xform34 R;
    double s = 1.0;
    // A solve from tracks alone leaves the position, orientation and size of the scene open, so
    // the fit removes these before the paths are compared. An EXPECT is used because an ASSERT
    // cannot stand in a function that returns a value.
    EXPECT_TRUE(AlignPointSets(a, b, ca, R, &s, cb));
    for (size_t i = 0; i < frames.size(); ++i) {
        const Xform34& real = truth.cameraPose[size_t(frames[i])];
        // The centre of the stored points is subtracted, the rest is turned and scaled, and the
        // centre of the true points is added. A point at the first centre thus lands exactly on
        // the second.
        const Vec3 p = Vec3::Add(Vec3::Scale(R.MapDir(Vec3::Sub(poses[i].Translation(), ca)), s), cb);
        e.position = std::max(e.position, Vec3::Sub(p, real.Translation()).Length());
        double M[3][3] = {};
        for (int r = 0; r < 3; ++r)
            for (int q = 0; q < 3; ++q)
                for (int m = 0; m < 3; ++m) M[r][q] += poses[i].R[r][m] * R.R[m][q];
        e.degrees = std::max(e.degrees, AngleBetween(M, real.R) * 180.0 / M_PI);
    }
    return e;
}

TEST_F(SolveRunTest, ASyntheticShotSolvesEndToEndThroughThePassThroughPhase) {
    synthscene::Spec spec;
    spec.frames = 200;
    spec.trackers = 150;
    spec.sigma = 0.3;
    spec.seed = 21;
    const synthscene::Truth truth = synthscene::Build(scene, spec);
    scene.activeObject = truth.camera;
    EXPECT_TRUE(phase.Update());
    EXPECT_EQ(scene.solveStopRequest.load(), 0);
    const double hpix = phase.GetObjectAttr18(ObjIndex(truth.camera));
    // The error is bounded on both sides: with noise in the tracks, a value that is too small is
    // as suspect as one that is too large.
    EXPECT_GE(hpix, 0.34);
    EXPECT_LE(hpix, 0.47);
    const PathErrors e = StoredPathErrors(phase, truth);
    EXPECT_EQ(e.solved, spec.frames);
    // The bound grows with the shot: for a true path 100 units long the worst frame may be off by
    // 0.5 units.
    EXPECT_LE(e.position, 0.005 * truth.pathLength);
    EXPECT_LE(e.degrees, 0.1);
    char report[128];
    std::snprintf(report, sizeof report, "Done solving. | %s: %.4f hpix; ", Name(truth.camera).c_str(), hpix);
    // The last line with a colon and a space must be the camera's error, so no report of unsolved
    // frames may come after it.
    EXPECT_EQ(Containing(": ").back(), report);
    EXPECT_TRUE(Containing("UNSOLVED").empty());
    EXPECT_TRUE(ProgressAt100());
}

TEST_F(SolveRunTest, AStopFromAnotherThreadWritesBackAndSelectsTheTrackersAddedLast) {
    synthscene::Spec spec;
    spec.frames = 200;
    spec.trackers = 150;
    spec.sigma = 0.3;
    spec.seed = 21;
    const synthscene::Truth truth = synthscene::Build(scene, spec);
    scene.activeObject = truth.camera;
    // Grown a few frames at a time, the stop comes while frames are still missing.
    scene.SetI(20, tables::kObjects, truth.camera, objectattr::kMaxFramesPerPass);

    // On a line that reports trackers added, the solving thread waits for the test thread to
    // raise the user's stop.
    std::mutex m;
    std::condition_variable cv;
    bool handed = false, stopped = false;
    int trackerLines = 0;
    onLine = [&](const std::string& line) {
        // The tests run from left to right, so the counter grows only for lines that pass the
        // first two. Only the first such line waits; the later ones go straight on.
        if (line.rfind("Adding ", 0) != 0 || line.find(" trackers") == std::string::npos || ++trackerLines != 1) return;
        std::unique_lock<std::mutex> lock(m);
        handed = true;
        cv.notify_all();
        // Waiting releases the mutex, which lets the test thread take it and set the flag. The
        // condition is tested again on each wake-up, so a spurious one does not let the solve go
        // on early.
        cv.wait(lock, [&] { return stopped; });
    };
    bool result = true;
    std::thread solve([&] {
        result = phase.Update();
        std::lock_guard<std::mutex> lock(m);
        // Set once more after the solve has ended, so the test thread does not wait for ever if no
        // line about added trackers was logged.
        handed = true;
        cv.notify_all();
    });
    {
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [&] { return handed; });
        // The stop is stored before the solving thread is released, so the word is already raised
        // when that thread goes on from its log line.
        scene.solveStopRequest.store(kUserStop);
        stopped = true;
        cv.notify_all();
    }
    // The result and the recorded lines are read only after the join, when the solving thread can
    // no longer write them.
    solve.join();
    // The callback refers to local variables of this test, so it is removed before they go out of
    // scope.
    onLine = nullptr;
    EXPECT_FALSE(result);
    EXPECT_EQ(scene.solveStopRequest.load(), 0);
    EXPECT_EQ(Containing("*** Solving has been stopped early per your request.").size(), 1u);
    // What was solved is in the scene.
    const PathErrors e = StoredPathErrors(phase, truth);
    // More than two solved frames are needed for the fit to be tried, and fewer than all of them
    // shows that the stop really came before the solution was complete.
    EXPECT_GT(e.solved, 2);
    EXPECT_LT(e.solved, spec.frames);
    // The selection is the trackers added last: solved ones of the camera, and as many as said.
    const std::set<int> selected = SelectedOf(truth.camera);
    ASSERT_FALSE(selected.empty());
    for (int t : selected) EXPECT_EQ(scene.GetSolveStatus(t), 1) << t;
    EXPECT_EQ(Containing("Selected ").size(), 1u);
    // The number in the message is compared with the selection found in the scene, since the count
    // of trackers added last depends on how the solve went.
    EXPECT_EQ(Containing("Selected " + std::to_string(selected.size()) + " recently-added trackers.").size(), 1u);
    EXPECT_TRUE(Containing("zero-weighted").empty());
}

}  // namespace
