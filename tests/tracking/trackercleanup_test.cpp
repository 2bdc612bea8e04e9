// The clean-up tool on a solved synthetic shot: exact tracks leave everything alone; a track
// pushed off its point by a known number of pixels gives one bad frame at a threshold read
// off the histogram; short-lived, unsolved, behind and far-ish trackers are found and fixed as
// the fixes word says; the report lines are exact; any worker count gives the same scene.
#include "tracking/trackercleanup.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "base/parallel/parallelserver.h"
#include "base/strbuf.h"
#include "base/xform34.h"
#include "scene/tables.h"
#include "scene/trackertypes.h"
#include "settings/cleanupparams.h"
#include "tests/support/objectscene.h"
#include "tests/support/startedcore.h"
#include "tests/support/synthscene.h"

namespace {

using namespace cleanupfix;

constexpr int kWidth = 1920;

struct TrackerCleanupTest : objectscene::ObjectSceneTest {
    synthscene::Truth truth;
    QuaI* sc = &scene;

    // A solved camera on 30 frames; every tracker solved at its true point (far points as far).
    void Build(int trackers = 10, double farFraction = 0.0, int objectTrackers = 0) {
        synthscene::Spec spec;
        spec.objectTrackers = objectTrackers;
        spec.frames = 30;
        spec.trackers = trackers;
        spec.farFraction = farFraction;
        spec.poseAll = true;
        spec.width = kWidth;
        spec.seed = 7;
        truth = synthscene::Build(*sc, spec);
        for (const synthscene::TrackTruth& t : truth.tracks) {
            sc->SetSolution(t.tracker, t.point, 1);
            if (t.far) sc->SetSolvedFar(t.tracker, 1);
        }
    }
    void Settings(int fixes, double threshold = 2.0, int shortFrames = 6) {
        CleanupParams p;
        p.fixes = fixes;
        p.uithres = threshold;
        p.shortFrames = shortFrames;
        p.StoreInScene(*sc);
    }
    std::string Run(ParallelServer* server = nullptr, int obj = -1) {
        StrBuf out;
        RunTrackerCleanup(*sc, obj < 0 ? truth.camera : obj, out, server);
        return out.CStr();
    }
    // Moves a tracker's 2-D position at a frame by dx pixels.
    void Push(int t, int f, double dx) {
        double xy[2];
        double fom = 0.0;
        const int status = sc->GetTrackAtFrame(t, f, xy, &fom, 1);
        xy[0] += dx * 2.0 / kWidth;
        sc->SetTrackAtFrame(t, f, status & ~2, xy, fom, 1);
    }
    int StoredStatus(int t, int f) {
        SnHist h;
        sc->GetRaw(&h, int(sizeof h), tables::kTrackers, t, trackerattr::kHistory, f);
        return h.status;
    }
    int ValidFrames() {
        int n = 0;
        for (const synthscene::TrackTruth& t : truth.tracks)
            for (int f = t.first; f <= t.last; ++f) n += (StoredStatus(t.tracker, f) & 4) != 0;
        return n;
    }
    int Tracker(int i) const { return truth.tracks[size_t(i)].tracker; }
    int FirstFrame(int i) const { return truth.tracks[size_t(i)].first; }
};

TEST_F(TrackerCleanupTest, ExactTracksChangeNothingAndTheReportSaysSo) {
    Build();
    Settings(kBadFrames | kShortLived | kHighError | kUnsolvedBehind | kFarish);
    const int before = scene.Trackers().GetCount();
    EXPECT_EQ(Run(),
              "Deleted 0 unsolved/behind trackers\n"
              "Deleted 0 short-lived trackers\n"
              "Deleted 0 high-error trackers\n"
              "Deleted 0 far-ish trackers\n"
              "Deleted 0 bad frames (0.0%)\n");
    EXPECT_EQ(scene.Trackers().GetCount(), before);
    // The settings went back into the scene record.
    EXPECT_EQ(scene.GetI(tables::kSceneRecord, sceneattr::kCleanupFirst + 5),
              kBadFrames | kShortLived | kHighError | kUnsolvedBehind | kFarish);
    EXPECT_EQ(scene.GetI(tables::kSceneRecord, sceneattr::kCleanupStored), 1);
}

TEST_F(TrackerCleanupTest, TheDefaultFixesExamineAutoTrackersOnlyAndKeepBadFrames) {
    Build();
    CleanupParams defaults;
    ASSERT_EQ(defaults.fixes, -326);
    defaults.StoreInScene(scene);
    Push(Tracker(0), FirstFrame(0) + 1, 50.0);
    scene.SetSolution(Tracker(1), truth.tracks[1].point, 0);
    scene.SetSolution(Tracker(2), truth.tracks[2].point, 0);
    scene.SetChainLink(Tracker(2), 0, 0);
    const int before = scene.Trackers().GetCount();
    // Only the auto-tracker (linked to a chain) is examined: it is unsolved.
    EXPECT_EQ(Run(),
              "Deleted 1 unsolved/behind trackers\n"
              "Deleted 0 short-lived trackers\n"
              "Deleted 0 high-error trackers\n"
              "Deleted 0 far-ish trackers\n"
              "Blips cleared (can't Peel or Add Many after this)\n");
    EXPECT_EQ(scene.Trackers().GetCount(), before - 1);
    EXPECT_EQ(StoredStatus(Tracker(0), FirstFrame(0) + 1) & 4, 4);
}

TEST_F(TrackerCleanupTest, ABadFrameIsDeletedAndDisabledUpToTheNextFrame) {
    Build();
    const int t = Tracker(2), f = FirstFrame(2) + 3;
    Push(t, f, 10.02);
    scene.SetLocked(t, 1);
    Settings(kBadFrames | kDisableBadFrames);
    char expected[64];
    std::snprintf(expected, sizeof expected, "Deleted 1 bad frames (%.1f%%)\n", 100.0 / ValidFrames());
    EXPECT_EQ(Run(), expected);
    EXPECT_EQ(StoredStatus(t, f), 1);
    EXPECT_EQ(StoredStatus(t, f + 1) & 4, 4);
    EXPECT_FALSE(scene.IsEnabledAtFrame(t, f));
    EXPECT_TRUE(scene.IsEnabledAtFrame(t, f + 1));
    EXPECT_TRUE(scene.IsEnabledAtFrame(t, f - 1));
    EXPECT_EQ(scene.IsLocked(t), 1);  // unlocked for the fix, locked again
}

TEST_F(TrackerCleanupTest, PercentageThresholdsComeFromTheHistogram) {
    Build();
    const int t = Tracker(4), f = FirstFrame(4) + 1;
    Push(t, f, 10.02);                          // bin 200
    Push(Tracker(5), FirstFrame(5) + 2, 3.01);  // bin 60
    // k = 0: the lower edge of the highest non-empty bin, 10.00; k = 1 reaches bin 60.
    Settings(kPercentage);
    EXPECT_EQ(Run(), "");
    Settings(kBadFrames | kPercentage, 0.0);
    EXPECT_EQ(Run(), "Deleted 1 bad frames (@10.00hpix)\n");
    EXPECT_EQ(StoredStatus(t, f) & 4, 0);
    EXPECT_EQ(StoredStatus(Tracker(5), FirstFrame(5) + 2) & 4, 4);
    // The frame back as it was measured.
    SnHist h;
    scene.GetRaw(&h, int(sizeof h), tables::kTrackers, t, trackerattr::kHistory, f);
    const double xy[2] = {h.x, h.y};
    scene.SetTrackAtFrame(t, f, 4, xy, h.fom, 1);
    Settings(kBadFrames | kPercentage, 100.0 / ValidFrames());
    EXPECT_EQ(Run(), "Deleted 2 bad frames (@3.00hpix)\n");
    EXPECT_EQ(StoredStatus(Tracker(5), FirstFrame(5) + 2) & 4, 0);
}

TEST_F(TrackerCleanupTest, UnsolvedBehindShortLivedAndHighErrorTrackersAreDeleted) {
    Build();
    const int unsolved = Tracker(1), behind = Tracker(3), highError = Tracker(6);
    scene.SetSolution(unsolved, truth.tracks[1].point, 0);
    // Far out on the camera's side of the orbit: behind the camera on every frame.
    const Vec3 c{truth.cameraPose[15].T[0], truth.cameraPose[15].T[1], truth.cameraPose[15].T[2]};
    scene.SetSolution(behind, c * 3.0, 1);
    scene.SetError(highError, 2.5 * 2.0 / kWidth);
    Settings(kUnsolvedBehind | kHighError);
    const int64_t keep = scene.Trackers().GetUid(Tracker(0));
    const int before = scene.Trackers().GetCount();
    EXPECT_EQ(Run(), "Deleted 2 unsolved/behind trackers\nDeleted 1 high-error trackers\n");
    EXPECT_EQ(scene.Trackers().GetCount(), before - 3);
    int t = -1;
    EXPECT_NE(scene.Trackers().FindByUid(t, keep), nullptr);
    // Every frame needs more good frames than there are: all short-lived.
    Settings(kShortLived, 2.0, 31);
    EXPECT_EQ(Run(), "Deleted " + std::to_string(before - 3) + " short-lived trackers\n");
    EXPECT_EQ(scene.Trackers().GetCount(), 0);
}

TEST_F(TrackerCleanupTest, HighErrorAtExactlyItsThresholds) {
    // A tracker is high-error when its bad fraction reaches the allowed one (tracker 2 with
    // three bad frames), or its solve error reaches the total error threshold (tracker 6):
    // equality counts, the next double below does not.
    Build();
    const int t = Tracker(2);
    int valid = 0;
    for (int f = truth.tracks[2].first; f <= truth.tracks[2].last; ++f) valid += (StoredStatus(t, f) & 4) != 0;
    for (int k = 0; k < 3; ++k) Push(t, FirstFrame(2) + 2 * k, 10.0);
    const double fraction = 3.0 / valid, total = 2.0 / (kWidth / 2.0);
    struct Case {
        const char* what;
        double hierr, error;
        int deleted;
    } cases[] = {
        {"fraction just below the allowed one", std::nextafter(fraction, 1.0), std::nextafter(total, 0.0), 0},
        {"fraction at the allowed one", fraction, std::nextafter(total, 0.0), 1},
        {"solve error at the threshold", 1.0, total, 1},
    };
    for (const Case& c : cases) {
        scene.SetError(Tracker(6), c.error);
        CleanupParams p;
        p.fixes = kHighError;
        p.hierr = c.hierr;
        p.StoreInScene(*sc);
        const int before = scene.Trackers().GetCount();
        EXPECT_EQ(Run(), "Deleted " + std::to_string(c.deleted) + " high-error trackers\n") << c.what;
        EXPECT_EQ(scene.Trackers().GetCount(), before - c.deleted) << c.what;
    }
}

TEST_F(TrackerCleanupTest, AFrameExactlyAtTheBadFrameThresholdIsGood) {
    // At frame f the camera sits at the origin looking down the world's y axis, a pose whose
    // stored angles give exact zeros for the view's x and y there, and tracker 3 is solved on
    // that axis: it projects to exactly (0, 0). A track at x = 2^-9 is then off by exactly
    // 2^-9 * 960 = 1.875 hpix. At that threshold the frame is good; one step further it is bad.
    Build();
    const int t = Tracker(3), f = FirstFrame(3) + 4;
    Xform34 view;
    view.SetRow(0, 0, 0, 1).SetRow(1, -1, 0, 0).SetRow(2, 0, -1, 0);
    scene.SetXformAt(truth.camera, f, view, 1, 0, -1);
    const Vec3 onAxis{0.0, 4.0, 0.0};
    scene.SetSolution(t, onAxis, 1);
    Xform34 stored;
    ASSERT_TRUE(scene.GetXformAt(truth.camera, f, stored, nullptr));
    const Vec3 c = stored.Inverse().MapPoint(onAxis);
    ASSERT_EQ(c.x, 0.0);
    ASSERT_EQ(c.y, 0.0);
    ASSERT_EQ(c.z, -4.0);
    Settings(kBadFrames, 1.875);
    const double atThreshold = std::ldexp(1.0, -9);
    struct Case {
        const char* what;
        double x;
        bool good;
    } cases[] = {
        {"at the threshold", atThreshold, true},
        {"at the threshold on the left", -atThreshold, true},
        {"one step beyond", std::nextafter(float(atThreshold), 1.0f), false},  // the history is float
    };
    for (const Case& k : cases) {
        const double xy[2] = {k.x, 0.0};
        scene.SetTrackAtFrame(t, f, 4, xy, 1.0, 1);
        Run();
        EXPECT_EQ((StoredStatus(t, f) & 4) != 0, k.good) << k.what;
    }
}

TEST_F(TrackerCleanupTest, DistantTrackersAreFarishAndCanBeMadeFar) {
    Build(12, 0.4);
    // Solve the far points as near ones a long way off: no perspective shift.
    int farish = 0;
    for (const synthscene::TrackTruth& t : truth.tracks)
        if (t.far) {
            scene.SetSolvedFar(t.tracker, 0);
            scene.SetFar(t.tracker, 0);
            scene.SetSolution(t.tracker, t.point * 1e7, 1);
            ++farish;
        }
    ASSERT_GT(farish, 0);
    // Made far only when both bits are set; 0x004 alone does nothing and says nothing.
    Settings(kMakeFar);
    EXPECT_EQ(Run(), "");
    Settings(kFarish | kMakeFar);
    EXPECT_EQ(Run(), "Made " + std::to_string(farish) + " far-ish trackers far\n");
    for (const synthscene::TrackTruth& t : truth.tracks) EXPECT_EQ(scene.GetFar(t.tracker) != 0, t.far);
}

TEST_F(TrackerCleanupTest, AMovingObjectIsMeasuredThroughItsPoseAndTheCamera) {
    Build(4, 0.0, 8);
    Settings(kBadFrames);
    EXPECT_EQ(Run(nullptr, truth.object), "Deleted 0 bad frames (0.0%)\n");
    int t = -1;
    for (const synthscene::TrackTruth& tr : truth.tracks)
        if (tr.owner == synthscene::Owner::Object) t = tr.tracker;
    const int f = truth.tracks.back().first + 1;
    Push(t, f, 2.5);
    const std::string report = Run(nullptr, truth.object);
    EXPECT_EQ(report.rfind("Deleted 1 bad frames (", 0), 0u) << report;
    EXPECT_EQ(StoredStatus(t, f) & 4, 0);
}

TEST_F(TrackerCleanupTest, WithoutASolvedPathNothingIsMeasuredOrChanged) {
    Build();
    scene.SetSolution(Tracker(0), truth.tracks[0].point, 0);
    scene.DeleteAt(scene.Count(tables::kObjects, truth.camera, objectattr::kSolvedPath), tables::kObjects, truth.camera,
                   objectattr::kSolvedPath, 0);
    ASSERT_FALSE(scene.HasPath(truth.camera, 0));
    Settings(kUnsolvedBehind | kShortLived | kBadFrames);
    const int before = scene.Trackers().GetCount();
    EXPECT_EQ(Run(), "");
    EXPECT_EQ(scene.Trackers().GetCount(), before);
}

TEST_F(TrackerCleanupTest, AnyWorkerCountGivesTheSameReportAndScene) {
    static ParallelServer* servers[] = {new ParallelServer(0), new ParallelServer(1), new ParallelServer(3),
                                        new ParallelServer(8)};
    // The report and every stored status of a fresh scene cleaned up through server.
    auto cleanup = [&](ParallelServer* server) {
        QuaI local;
        objectscene::MakeTables(local);
        sc = &local;
        Build(40);
        for (int i = 0; i < 40; i += 3) Push(Tracker(i), FirstFrame(i) + 2, 4.0 + i * 0.25);
        Settings(kBadFrames | kPercentage | kShortLived | kHighError, 1.0);
        std::string out = Run(server);
        for (int t = 0; t < local.Trackers().GetCount(); ++t)
            for (int f = 0; f < 30; ++f) out += "," + std::to_string(StoredStatus(t, f));
        sc = &scene;
        return out;
    };
    const std::string first = cleanup(servers[0]);
    EXPECT_NE(first.find(" bad frames (@"), std::string::npos) << first;
    for (ParallelServer* server : servers) EXPECT_EQ(cleanup(server), first) << server->Workers() << " workers";
    // Without a server argument, on the server the core starts.
    InStartedCore(3, [&] { EXPECT_EQ(cleanup(nullptr), first); });
}

}  // namespace
