#include "tracking/trackdrivers.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "panels/finetunepanel.h"
#include "tests/support/startedcore.h"
#include "tests/tracking/movingshot.h"
#include "tracking/retrack.h"
#include "tracking/searchtracker.h"
#include "tracking/trackerhooks.h"
#include "tracking/trackstep.h"

namespace {

// The history statuses as the step returns them.
constexpr int kLost = int(TrackStatus::Lost);
constexpr int kTracked = int(TrackStatus::Tracked);

// The task server is process-wide and started once: each worker count runs this program again
// with one test, the worker count and the case in the environment, and reads back the
// histories that run writes.
constexpr const char* kWorkersVar = "QV_TRACK_WORKERS";
constexpr const char* kCaseVar = "QV_TRACK_CASE";
constexpr const char* kOutVar = "QV_TRACK_OUT";

std::string RunWorkers(int workers, int c, const std::filesystem::path& out) {
    std::filesystem::remove(out);
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::string command = std::string(kWorkersVar) + "=" + std::to_string(workers) + " " + kCaseVar + "=" +
                                std::to_string(c) + " " + kOutVar + "='" + out.string() + "' '" + self +
                                "' --gtest_filter=TrackDriversTest.WorkerRun >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) return "run failed";
    std::ifstream in(out, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

struct TrackDriversTest : movingshot::MovingShotTest {
    void SetUp() override { SetUpShot(128, 96, 20, 12.0); }
    IntVec Grid(int count) {
        IntVec list;
        for (int i = 0; i < count; ++i) list.Push(NewTracker(2, 30 + 17 * (i % 5), 25 + 15 * (i / 5)));
        return list;
    }
};

struct WorkerCase {
    const char* name;
    int trackers;
    bool invariant, retrack;
};
const WorkerCase kWorkerCases[] = {{"plain", 12, false, false},
                                   {"ten invariant", 10, true, false},
                                   {"eleven invariant", 11, true, false},
                                   {"re-tracking", 4, false, true}};

// The run of one case with the worker count of the environment (only as the program run by
// the next test).
TEST_F(TrackDriversTest, WorkerRun) {
    const char* workers = std::getenv(kWorkersVar);
    const char* which = std::getenv(kCaseVar);
    const char* out = std::getenv(kOutVar);
    if (!workers || !which || !out) GTEST_SKIP() << "run by HistoriesDoNotDependOnWorkers";
    if (std::atoi(workers) > 0) ParallelServer::Start(std::atoi(workers));
    const WorkerCase& c = kWorkerCases[std::atoi(which)];
    scene->SetLightInvariant(s, c.invariant ? 1 : 0);
    IntVec list = Grid(c.trackers);
    for (int f = 2; f <= 9; ++f) TrackTrackersAtFrame(*scene, f, &list);
    if (c.retrack) {
        for (int t : list) scene->Trackers().SetBlendDistance(t, 4);
        const double xy[2] = {Nx(40), Ny(30)};
        scene->Trackers().SetKey(list[0], 6, xy, 1);
        RetrackAroundKey(*scene, list[0], 6);
    }
    std::ofstream(out, std::ios::binary) << Histories(10);
}

// 0, 1, 3 and 8 workers give byte-identical histories: ordinary trackers, ten lighting-invariant
// ones (stepped one by one after the job), eleven (inside it), and re-tracking on two workers.
TEST_F(TrackDriversTest, HistoriesDoNotDependOnWorkers) {
    if (std::getenv(kWorkersVar)) GTEST_SKIP();
    const std::filesystem::path out = dir / "histories.bin";
    for (int c = 0; c < int(std::size(kWorkerCases)); ++c) {
        SCOPED_TRACE(kWorkerCases[c].name);
        const std::string serial = RunWorkers(0, c, out);
        ASSERT_EQ(serial.size(), size_t(kWorkerCases[c].trackers) * 10 * sizeof(SnHist));
        // Something was tracked.
        SnHist h;
        std::memcpy(&h, serial.data() + 5 * sizeof(SnHist), sizeof h);
        EXPECT_EQ(h.status & 7, 7);
        for (int workers : {1, 3, 8}) EXPECT_TRUE(RunWorkers(workers, c, out) == serial) << workers << " workers";
    }
}

// Up to ten lighting-invariant Pattern Match trackers are stepped one by one outside the job,
// each on its own shot's frame geometry; eleven or more join the job, which works with the
// current shot's. A current shot without frames (the default image size) shows which way
// they went: alone they track, in the job they are lost.
TEST_F(TrackDriversTest, TenInvariantTrackersStepAloneElevenJoinTheJob) {
    scene->SetLightInvariant(s, 1);
    int other = -1;
    scene->SuspendUndo();
    scene->CreateCamera(other);
    scene->ResumeUndo();
    const int current = scene->Objects().GetShot(other);
    ASSERT_NE(current, s);
    int w = 0, h = 0;
    scene->GetImageSize(current, w, h);
    ASSERT_NE(w, W);
    scene->SetEndFrame(current, scene->GetEndFrame(s));
    scene->activeShot = current;
    for (int count : {10, 11}) {
        SCOPED_TRACE(count);
        IntVec list = Grid(count);
        for (int f = 2; f <= 3; ++f) TrackTrackersAtFrame(*scene, f, &list);
        for (int t : list) {
            double xy[2] = {0, 0};
            const int status = scene->Trackers().GetTrackAtFrame(t, 3, xy, nullptr, 1);
            if (count == 10) {
                EXPECT_EQ(status, kTracked) << t;
                double key[2] = {0, 0};
                scene->Trackers().GetKeyPosAtFrame(key, t, 2, 1);
                EXPECT_NEAR(Px(xy[0]), Px(key[0]) + reader->ShiftX(3) - reader->ShiftX(2), 0.1) << t;
            } else {
                EXPECT_EQ(status, kLost) << t;
            }
        }
    }
}

// Without a server argument, on the server the core starts: a second grid of the same trackers
// tracked there gives the histories the first gave serially.
TEST_F(TrackDriversTest, CoreStartedServerGivesTheSerialHistories) {
    if (std::getenv(kWorkersVar)) GTEST_SKIP();
    auto track = [&] {
        IntVec list = Grid(12);
        for (int f = 2; f <= 9; ++f) TrackTrackersAtFrame(*scene, f, &list);
    };
    std::string serial;
    InStartedCore(
        3,
        [&] {
            track();
            serial = Histories(10);
        },
        [&] {
            track();
            const std::string both = Histories(10);
            ASSERT_EQ(both.size(), 2 * serial.size());
            EXPECT_TRUE(both.substr(serial.size()) == serial);
        });
}

// Planar trackers after the rest, largest order key first; the geometric tracker last; the count
// is of keys the key spacing made.
TEST_F(TrackDriversTest, PlanarOrderGeometricLastAndKeyCount) {
    struct Recorder : PlanarTrackerHooks, TrackingHooks {
        std::vector<std::string> calls;
        int TrackPlanarFrame(QuaScene& scene, int t, int f, unsigned* keys) override {
            calls.push_back("planar " + std::to_string(scene.GetL(tables::kTrackers, t, 58)));
            return PlanarTrackerHooks::TrackPlanarFrame(scene, t, f, keys);
        }
        void TrackVorl(QuaScene&, int f) override { calls.push_back("vorl " + std::to_string(f)); }
    } recorder;
    SetPlanarTrackerHooks(&recorder);
    SetTrackingHooks(&recorder);
    IntVec list = Grid(3);
    for (int64_t order : {5, 9, 7}) {
        const int t = NewTracker(2, 60, 50);
        scene->Trackers().SetType(t, TrackerType::Planar);
        scene->SetL(order, tables::kTrackers, t, 58);
        list.Push(t);
    }
    scene->Trackers().SetKeyEvery(list[1], 1);
    scene->Trackers().SetKeyEvery(list[2], 3);
    EXPECT_EQ(TrackTrackersAtFrame(*scene, 2, &list), 0);  // keyed frames make no keys
    EXPECT_EQ(TrackTrackersAtFrame(*scene, 3, &list), 1);
    SetPlanarTrackerHooks(nullptr);
    SetTrackingHooks(nullptr);
    const std::vector<std::string> want = {"planar 9", "planar 7", "planar 5", "vorl 2",
                                           "planar 9", "planar 7", "planar 5", "vorl 3"};
    EXPECT_EQ(recorder.calls, want);
    // A null list without a view showing the shot tracks nothing.
    EXPECT_EQ(TrackTrackersAtFrame(*scene, 4, nullptr), 0);
    EXPECT_EQ(scene->Trackers().GetStatusAtFrame(list[0], 4) & 1, 0);
}

// Fine-tune with spacing 10 on keys at every frame 0 .. 100 keeps keys every 10 frames,
// re-tracks, locks, and leaves each tracker's key spacing 10; the tracking mode comes back,
// also after a cancel; a one-frame shot reports 100; spacing 1 refines without changing types.
TEST_F(TrackDriversTest, FineTuneThinsKeysRetracksAndLocks) {
    TearDown();
    SetUpShot(96, 72, 101, 12.0);
    const int t = NewTracker(0, 48, 36);
    for (int f = 0; f <= 100; ++f) {
        const double xy[2] = {Nx(48 + reader->ShiftX(f) - reader->ShiftX(0)),
                              Ny(36 + reader->ShiftY(f) - reader->ShiftY(0))};
        scene->Trackers().SetKey(t, f, xy, 1);
    }
    scene->SetFineTuneKeySpacing(10);
    scene->SetDefTrackerSize(14.0 / 96);
    scene->SetDefTrackerAspect(1.0);
    scene->SetDefSearchWidth(16.0 / 96);
    scene->SetDefSearchHeight(16.0 / 72);
    scene->SetMotionKind(s, 1);
    std::atomic<double> progress{-1};
    std::atomic<int> cancel{0};
    ASSERT_EQ(FineTuneTrackers(*scene, cam, 0, 1, &progress, &cancel), 0);
    std::vector<int> keys;
    for (int k = 0; k < scene->Trackers().GetKeyCount(t); ++k) keys.push_back(scene->Trackers().GetKeyFrame(t, k));
    EXPECT_EQ(keys, (std::vector<int>{0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100}));
    EXPECT_EQ(scene->Trackers().GetKeyEvery(t), 10);
    EXPECT_EQ(scene->Trackers().GetBlendDistance(t), 10);
    EXPECT_TRUE(scene->Trackers().IsLocked(t));
    EXPECT_EQ(progress.load(), 100.0);
    EXPECT_EQ(scene->GetMotionKind(s), 1);
    double xy[2];
    EXPECT_EQ(scene->Trackers().GetTrackAtFrame(t, 55, xy, nullptr, 1) & 7, 7);
    EXPECT_NEAR(Px(xy[0]), 48 + reader->ShiftX(55) - reader->ShiftX(0), 0.1);

    cancel = 1;
    progress = -1;
    ASSERT_EQ(FineTuneTrackers(*scene, cam, 0, 1, &progress, &cancel), 0);
    EXPECT_EQ(progress.load(), -1.0);
    EXPECT_EQ(scene->GetMotionKind(s), 1);

    scene->SetEndFrame(s, 0);
    cancel = 0;
    scene->SetFineTuneKeySpacing(1);
    scene->Trackers().Lock(t, 0);
    scene->Trackers().SetType(t, TrackerType::BlackSpot);
    ASSERT_EQ(FineTuneTrackers(*scene, cam, 0, 0, &progress, &cancel), 0);
    EXPECT_EQ(progress.load(), 100.0);
    EXPECT_EQ(scene->Trackers().GetType(t), TrackerType::BlackSpot);
    EXPECT_TRUE(scene->Trackers().IsLocked(t));
}

// The panel's start runs the drivers' fine-tune under the progress dialog, as one undo step.
TEST_F(TrackDriversTest, ThePanelsRunIsTheRealFineTune) {
    TearDown();
    SetUpShot(96, 72, 41, 12.0);
    const int t = NewTracker(0, 48, 36);
    for (int f = 0; f <= 40; ++f) {
        const double xy[2] = {Nx(48 + reader->ShiftX(f) - reader->ShiftX(0)),
                              Ny(36 + reader->ShiftY(f) - reader->ShiftY(0))};
        scene->Trackers().SetKey(t, f, xy, 1);
    }
    scene->SetFineTuneKeySpacing(10);
    scene->SetDefTrackerSize(14.0 / 96);
    scene->SetDefTrackerAspect(1.0);
    scene->SetDefSearchWidth(16.0 / 96);
    scene->SetDefSearchHeight(16.0 / 72);
    scene->Accept("Set up");
    FineTunePanel::SetWork(nullptr);
    EXPECT_EQ(RunFineTune(*scene, nullptr, cam, 0, 0), 1);
    std::vector<int> keys;
    for (int k = 0; k < scene->Trackers().GetKeyCount(t); ++k) keys.push_back(scene->Trackers().GetKeyFrame(t, k));
    EXPECT_EQ(keys, (std::vector<int>{0, 10, 20, 30, 40}));
    EXPECT_TRUE(scene->Trackers().IsLocked(t));
    EXPECT_EQ(scene->Trackers().GetKeyEvery(t), 10);
    double xy[2];
    EXPECT_EQ(scene->Trackers().GetTrackAtFrame(t, 25, xy, nullptr, 1) & 7, 7);
    EXPECT_NEAR(Px(xy[0]), 48 + reader->ShiftX(25) - reader->ShiftX(0), 0.1);
    StrBuf name;
    ASSERT_NE(scene->undoList.Last(), nullptr);
    scene->undoList.Last()->GetName(name);
    EXPECT_STREQ(name.CStr(), "Fine Tune");
}

// Without a list the active object's trackers track, and those of its stereo partner when a view
// shows the partner's shot and its image matches; selected-only takes the partner trackers
// locked to the selected ones; locked trackers never track.
TEST_F(TrackDriversTest, TheShownStereoPartnerTracksAlong) {
    struct Views : TrackingHooks {
        std::vector<int> shown;
        bool AnyViewShowsShot(QuaScene&, int shot) override {
            return std::find(shown.begin(), shown.end(), shot) != shown.end();
        }
    } views;
    // The pair: two new cameras' own shots. Neither has frames to read, so both have the default
    // image size; what matters here is which trackers are stepped.
    int left = -1, right = -1;
    scene->SuspendUndo();
    scene->CreateCamera(left);
    scene->CreateCamera(right);
    scene->ResumeUndo();
    const int first = scene->Objects().GetShot(left), second = scene->Objects().GetShot(right);
    ASSERT_EQ(second, first + 1);
    for (int shot : {first, second}) scene->SetEndFrame(shot, scene->GetEndFrame(s));
    scene->SetI(1, tables::kShots, first, shotattr::kStereoRole);
    scene->SetI(2, tables::kShots, second, shotattr::kStereoRole);
    scene->activeShot = first;
    scene->activeObject = left;
    int partner = -1;
    ASSERT_EQ(scene->Objects().GetStereoPartner(partner, left), right);
    const int fixtureCam = cam;
    cam = left;
    const int a = NewTracker(2, 40, 40);
    cam = right;
    const int b = NewTracker(2, 40, 40), c = NewTracker(2, 80, 50), locked = NewTracker(2, 60, 30);
    cam = fixtureCam;
    scene->Trackers().Lock(locked, 1);
    scene->Trackers().SetLockTarget(b, a);
    scene->Trackers().SetLockAxes(b, 7);
    auto tracked = [&](int t, int f) { return (scene->Trackers().GetStatusAtFrame(t, f) & 1) != 0; };

    SetTrackingHooks(&views);
    struct Case {
        std::vector<int> shown;
        bool selectedOnly;
        bool a, b, c;
    };
    const Case cases[] = {
        {{first}, false, true, false, false},        // the partner's shot is not shown
        {{first, second}, false, true, true, true},  // both eyes
        {{first, second}, true, true, true, false},  // selected a, and b that is locked to it
        {{second}, false, false, false, false},      // the current shot is not shown
    };
    int f = 3;
    for (const Case& k : cases) {
        views.shown = k.shown;
        scene->SetI(k.selectedOnly ? 1 : 0, tables::kSceneRecord, 1);
        scene->Trackers().SetSelected(a, k.selectedOnly);
        TrackTrackersAtFrame(*scene, f, nullptr);
        EXPECT_EQ(tracked(a, f), k.a) << f;
        EXPECT_EQ(tracked(b, f), k.b) << f;
        EXPECT_EQ(tracked(c, f), k.c) << f;
        EXPECT_FALSE(tracked(locked, f)) << f;
        ++f;
    }
    SetTrackingHooks(nullptr);
}

}  // namespace
