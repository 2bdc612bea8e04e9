#pragma once
// A camera with a 20-frame shot for the tracker operations, a stand-in of the tracking step
// (a disabled frame keeps only its processed bit) and of the triangulation, and a text dump
// of the whole scene tree to compare before and after.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "scene/nodetree/nodetab.h"
#include "tests/support/trackerscene.h"

namespace trackeropsfixture {

struct StepStandIn : TrackerServices {
    void TrackFrame(QuaScene& scene, int t, int f) override {
        ++calls;
        if (scene.IsEnabledAtFrame(t, f)) return;
        const double zero[2] = {0.0, 0.0};
        scene.SetTrackAtFrame(t, f, 1, zero, 0.0, 1);
    }
    void TriangulateTracker(QuaScene& scene, int t) override { zwtWhenSolved.push_back(scene.GetZwt(t)); }
    int calls = 0;
    std::vector<int> zwtWhenSolved;
};

inline std::string TreeDump(const Scene& scene) {
    char* text = nullptr;
    size_t size = 0;
    FILE* f = open_memstream(&text, &size);
    scene.GetNodeAt()->Dump(f, "");
    std::fclose(f);
    std::string out(text, size);
    std::free(text);
    return out;
}

struct TrackerOpsTest : trackerscene::TrackerSceneTest {
    void SetUp() override {
        TrackerSceneTest::SetUp();
        shot = scene.Objects().GetShot(cam);
        scene.SetSourceFrameCount(shot, 20);
        scene.SetEndFrame(shot, 19);
        scene.trackerServices = &step;
    }
    void TearDown() override {
        scene.trackerServices = nullptr;
        TrackerSceneTest::TearDown();
    }
    // A tracker tracked (status 7) on frames first..last at (u, v) + f / 100, enabled there.
    int Tracked(int first, int last, int obj = 0, double u = 0.0, double v = 0.0) {
        const int t = NewTracker(obj);
        for (int f = first; f <= last; ++f) {
            const double p[2] = {u + f / 100.0, v - f / 100.0};
            scene.SetTrackAtFrame(t, f, 7, p, 0.5, 1);
        }
        scene.SetEnabledFrom(t, first, 1);
        if (last + 1 <= 19) scene.SetEnabledFrom(t, last + 1, 0);
        return t;
    }
    void SelectOnly(int t) {
        scene.DeselectActive();
        scene.SetSelected(t, 1);
    }
    int shot = -1;
    StepStandIn step;
};

}  // namespace trackeropsfixture
