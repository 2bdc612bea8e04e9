#include "geotrack/vorlrun.h"

#include <gtest/gtest.h>

#include <chrono>

#include "geotrack/jeosolver.h"
#include "geotrack/livehierarchy.h"
#include "geotrack/vorltrack.h"
#include "scene/quai.h"
#include "tests/geotrack/geoshot.h"

namespace {

using geoshot::GeoShotTest;

struct TrackBump : GeoShotTest {
    void SetUp() override {}
    void Make(double k) {
        SetUpScene(k);
        scene->SuspendUndo();
        for (int i = 0; i < 6; ++i) scene->SetChannelLock(obj, i, 0, 0);
        scene->SetAttr108Tree(obj, 0);  // no further reference keys: every frame is matched to the one key
        scene->ResumeUndo();
    }
};

// Known rigid motion, keyed once at one end: every vertex in the image
// reprojects within a quarter pixel at every frame, tracking forward one object at a time and
// backward through the tracking step's pass, through no lens and quadratic lenses.
TEST_F(TrackBump, TracksKnownRigidMotionForwardAndBackward) {
    struct Case {
        double k;
        bool backward;
    } cases[] = {{0.0, false}, {0.0, true}, {0.05, false}, {-0.05, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "k " << c.k << (c.backward ? " backward" : " forward"));
        Make(c.k);
        KeyAt(c.backward ? kFrames - 1 : 0);
        {
            std::unique_ptr<VorlTrack> root;
            VorlTrack* node = BuildVorlTrack(*scene, obj, root);
            ASSERT_NE(node, nullptr);
            node->ReadChannels(3, false);
            EXPECT_EQ(node->unlockedMask & 0x3F, 0x3F);
        }
        if (c.backward) {
            scene->SuspendUndo();
            scene->SetVorlTrackBackward(2);
            scene->ResumeUndo();
        }
        for (int step = 1; step < kFrames; ++step) {
            const int f = c.backward ? kFrames - 1 - step : step;
            if (c.backward)
                TrackVorl(*scene, f);
            else
                EXPECT_EQ(TrackVorlObject(*scene, obj, f, 0), 1) << f;
            EXPECT_LE(ReprojectionRms(f), 0.25) << "frame " << f;
            EXPECT_GT(scene->GetFrameValue(obj, f), 0.0f);
        }
        EXPECT_EQ(scene->GetFrameMarkCount(obj), 1);
        TearDown();
    }
}

}  // namespace
