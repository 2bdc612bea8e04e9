#include "tracking/retrack.h"

#include <gtest/gtest.h>

#include "scene/quai.h"
#include "tests/tracking/movingshot.h"
#include "tracking/searchtracker.h"
#include "tracking/trackdrivers.h"
#include "tracking/trackstep.h"

namespace {

constexpr float kUntouched = 99.0f;

// A tracker tracked over frames 2 .. 19, every figure of merit then marked: a re-tracked frame
// gets a real one back.
struct RetrackTest : movingshot::MovingShotTest {
    void SetUp() override {
        SetUpShot(96, 72, 20, 12.0);
        t = NewTracker(2, 48, 36);
        IntVec list;
        list.Push(t);
        for (int f = 2; f <= 19; ++f) TrackTrackersAtFrame(*scene, f, &list);
        scene->Trackers().SetBlendDistance(t, 5);
        Mark();
    }
    void Mark() {
        for (int f = 0; f < 20; ++f) {
            SnHist h;
            scene->GetRaw(&h, int(sizeof h), tables::kTrackers, t, trackerattr::kHistory, f);
            const double xy[2] = {h.x, h.y};
            if (h.status) scene->Trackers().SetTrackAtFrame(t, f, h.status, xy, kUntouched, 1);
        }
    }
    std::vector<int> Retracked() {
        std::vector<int> out;
        for (int f = 0; f < 20; ++f) {
            SnHist h;
            scene->GetRaw(&h, int(sizeof h), tables::kTrackers, t, trackerattr::kHistory, f);
            if (h.status && h.fom != kUntouched) out.push_back(f);
        }
        return out;
    }
    int t = -1;
};

// Blend distance 5: four frames each side of the edited key; a key two frames away stops that
// side after one; frames never tracked stop a run at once.
TEST_F(RetrackTest, RunsStopAtKeysAndUntrackedFrames) {
    RetrackAroundKey(*scene, t, 10);
    EXPECT_EQ(Retracked(), (std::vector<int>{6, 7, 8, 9, 11, 12, 13, 14}));
    Mark();
    const double xy[2] = {Nx(50), Ny(36)};
    scene->Trackers().SetKey(t, 12, xy, 1);
    RetrackAroundKey(*scene, t, 10);
    EXPECT_EQ(Retracked(), (std::vector<int>{6, 7, 8, 9, 11}));
    Mark();
    TrackerClearTrackAt(*scene, t, 16);  // as if never tracked
    RetrackAroundKey(*scene, t, 14);
    EXPECT_EQ(Retracked(), (std::vector<int>{13, 15}));
}

// Moving a key re-tracks around it only with automatic smoothing on, a Pattern Match tracker and
// a blend distance above 1.
TEST_F(RetrackTest, KeyMovesSmoothOnlyPatternTrackers) {
    auto* app = dynamic_cast<QuaI*>(scene.get());
    ASSERT_NE(app, nullptr);
    struct Case {
        int autosmooth, type, blend;
        size_t frames;
    };
    for (const Case c : {Case{0, 0, 5, 0}, Case{1, 1, 5, 0}, Case{1, 0, 1, 0}, Case{1, 0, 3, 4}}) {
        SCOPED_TRACE(testing::Message() << c.autosmooth << " " << c.type << " " << c.blend);
        Mark();
        app->autoSmooth = c.autosmooth;
        scene->Trackers().SetType(t, TrackerType(c.type));
        scene->Trackers().SetBlendDistance(t, c.blend);
        OnTrackerKeyMoved(*scene, t, 10);
        EXPECT_EQ(Retracked().size(), c.frames);
    }
}

}  // namespace
