// Per-frame smoothing: the half-width rule, the window's weights against hand values, and the
// path, distance and field-of-view filters run by the filter kind and by the pass-through.
#include "phases/channelsmooth.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "phases/passthruphase.h"
#include "phases/phasefactory.h"
#include "tests/phases/handkindscene.h"

namespace {

// The Hamming weights of half-width a sum to 0.54 a - 0.46, so an impulse of 1 seen k frames
// away contributes w[k] / (1.08 a + 0.08) and the outermost weight is 0.08.
double Outer(int a) { return 0.08 / (1.08 * a + 0.08); }
double Centre(int a) { return 1.0 / (1.08 * a + 0.08); }

TEST(ChannelSmoothTest, HalfWidths) {
    struct Case {
        double rate, freq;
        int i, n, want;
    };
    const Case cases[] = {
        {24, 5, 15, 30, 5},        // 5.2
        {24, 4, 15, 30, 6},        // 6.4
        {24, 4, 27, 30, 2},        // two frames from the end
        {24, 4, 2, 30, 2},         // two frames from the start
        {24, 4, 0, 30, 0},         // the ends never move
        {24, 4, 29, 30, 0},        //
        {24, 0, 15, 30, 0},        // no frequency
        {24, 1e-300, 15, 30, 14},  // bounded before the conversion
        {2.1, 1, 15, 30, 2},       // 2.5: ties to even
        {3.1, 1, 15, 30, 4},       // 3.5
        {0, 5, 15, 30, 0},         // 0.4
    };
    for (const Case& c : cases)
        EXPECT_EQ(SmoothHalfWidth(c.rate, c.freq, c.i, c.n), c.want) << c.rate << "/" << c.freq << " at " << c.i;
}

TEST(ChannelSmoothTest, ImpulseResponses) {
    struct Case {
        double freq, strength;
        int at, offset;  // the frame read, and where the impulse is relative to it
        double want;
    };
    const Case cases[] = {
        {5, 1, 15, 5, Outer(5)},
        {5, 1, 15, -6, 0.0},
        {4, 1, 15, 6, Outer(6)},
        {4, 1, 15, -7, 0.0},
        {4, 0.5, 15, -6, 0.5 * Outer(6)},
        {5, 1, 15, 0, Centre(5)},
        {5, 0.25, 15, 0, 0.75 + 0.25 * Centre(5)},
        {5, 1, 27, -2, 0.08 / 2.24},  // half-width 2: weights 0.54 and 0.08
        {5, 1, 27, -3, 0.0},
        {5, 1, 0, 0, 1.0},
        {5, 1, 29, 0, 1.0},
        {0, 1, 15, 0, 1.0},
        {5, 0, 15, 0, 1.0},
    };
    for (const Case& c : cases) {
        std::vector<double> v(30, 0.0);
        v[c.at + c.offset] = 1.0;
        const std::vector<double> out =
            ChannelSmooth(v, 24.0, std::vector<double>(30, c.freq), std::vector<double>(30, c.strength));
        ASSERT_EQ(out.size(), 30u);
        EXPECT_NEAR(out[c.at], c.want, 1e-15) << c.freq << " " << c.strength << " at " << c.at << "+" << c.offset;
    }
    // A frequency of 0 or a strength of 0 at one frame leaves only that frame as it was.
    std::vector<double> v(30, 0.0);
    v[15] = 1.0;
    std::vector<double> f(30, 5.0), s(30, 1.0);
    f[14] = 0.0;
    s[16] = 0.0;
    const std::vector<double> out = ChannelSmooth(v, 24.0, f, s);
    EXPECT_EQ(out[14], 0.0);
    EXPECT_EQ(out[16], 0.0);
    EXPECT_NEAR(out[13], (0.54 + 0.46 * std::cos(2 * M_PI / 5)) * Centre(5), 1e-15);
}

struct SmoothPhaseTest : handkind::HandKindTest {
    void SetUp() override {
        HandKindTest::SetUp();
        scene.Shots().SetFrameRate(truth.shot, 24.0);
        cam = truth.camera;
        obj = truth.object;
    }
    // A filter node on the target with constant frequency and strength and the given boxes.
    int Filter(int target, const std::vector<int>& boxes, double freq, double strength = 1.0) {
        const int row = Node(16);
        auto p = Make(row);
        p->SetTargetObject(ObjIndex(target));
        for (int i = 0; i < 8; ++i) p->SetParamInt(i, 0);
        for (int i : boxes) p->SetParamInt(i, 1);
        p->SetParamInt(12, 1);
        p->SetParamKey(11, 0, freq);
        p->SetParamInt(14, 1);
        p->SetParamKey(13, 0, strength);
        return row;
    }
    HexKey Entry(Phase& p, int o, int frame, int mode = 0) {
        HexKey e;
        p.GetPathAt(ObjIndex(o), frame, e, mode);
        return e;
    }
    void Write(int o, int frame, const HexKey& e) { scene.Objects().SetPathAt(o, frame, e, 0); }

    int cam = -1, obj = -1;
};

TEST_F(SmoothPhaseTest, PathComponentsFlagsAndGaps) {
    // x: an impulse at 15 and a step at 13 followed by a frame without a value; y constant.
    for (int f = 0; f < 30; ++f) {
        HexKey e;
        e.x = f == 15 ? 1.0 : 0.0;
        e.y = 7.0;
        e.z = f;
        e.status = 2;
        e.flags = 0x120;
        Write(obj, f, e);
    }
    for (double freq : {5.0, 4.0}) {
        const int a = freq == 5.0 ? 5 : 6;
        SCOPED_TRACE(a);
        const int row = Filter(obj, {0}, freq);
        ASSERT_TRUE(Make(row)->Update());
        auto p = Make(row);
        EXPECT_NEAR(Entry(*p, obj, 15 - a).x, Outer(a), 1e-15);
        EXPECT_EQ(Entry(*p, obj, 15 - a - 1).x, 0.0);
        EXPECT_NEAR(Entry(*p, obj, 15 + a).x, Outer(a), 1e-15);
        EXPECT_NEAR(Entry(*p, obj, 15).x, Centre(a), 1e-15);
        for (int f : {0, 29}) EXPECT_EQ(Entry(*p, obj, f).x, 0.0);
        const HexKey e = Entry(*p, obj, 10);
        EXPECT_EQ(e.y, 7.0) << "an axis not asked for stays as read";
        EXPECT_EQ(e.z, 10.0);
        EXPECT_EQ(e.status, 2);
        EXPECT_EQ(e.flags, 0x21) << "smoothed x: linear key bit set, not-keyed bit cleared";
    }
    HexKey own;
    scene.Objects().GetPathAt(obj, 15, own, 0);
    EXPECT_EQ(own.x, 1.0) << "the scene's own path is untouched";

    // A frame without a value: its neighbours see the last value before it.
    for (int f = 0; f < 30; ++f) {
        HexKey e;
        e.x = f == 13 ? 1.0 : f == 14 ? 100.0 : 0.0;
        e.status = f == 14 ? 0 : 2;
        Write(obj, f, e);
    }
    const int row = Filter(obj, {0}, 5.0);
    ASSERT_TRUE(Make(row)->Update());
    auto p = Make(row);
    EXPECT_NEAR(Entry(*p, obj, 19).x, Outer(5), 1e-15);
    EXPECT_EQ(Entry(*p, obj, 20).x, 0.0);
}

TEST_F(SmoothPhaseTest, DistanceKeepsTheDirectionAndSkipsCameraGaps) {
    // The object 2 from its camera (3 at frame 15) in a direction that turns from frame to frame.
    std::vector<HexKey> camPath(30);
    std::vector<Vec3> dir(30);
    for (int f = 0; f < 30; ++f) {
        scene.Objects().GetPathAt(cam, f, camPath[f], 2);
        const double t = 0.1 * f;
        dir[f] = Vec3{std::cos(t) * 0.6, std::sin(t) * 0.6, 0.8};
        const double d = f == 15 ? 3.0 : 2.0;
        HexKey e;
        e.x = camPath[f].x + d * dir[f].x;
        e.y = camPath[f].y + d * dir[f].y;
        e.z = camPath[f].z + d * dir[f].z;
        e.status = 2;
        Write(obj, f, e);
    }
    // The camera has no entry at frame 20 (solved or seed).
    HexKey none;
    scene.Objects().SetPathAt(cam, 20, none, 0);
    scene.Objects().SetPathAt(cam, 20, none, 1);

    const int row = Filter(obj, {6}, 5.0);
    ASSERT_TRUE(Make(row)->Update());
    auto p = Make(row);
    struct Want {
        int frame;
        double d;
    };
    // Frame 25 sees frame 20 carrying frame 19's 2, not the object's distance from the origin.
    for (const Want& w : {Want{15, 2.0 + Centre(5)}, Want{10, 2.0 + Outer(5)}, Want{9, 2.0}, Want{25, 2.0}}) {
        const HexKey e = Entry(*p, obj, w.frame);
        const HexKey& c = camPath[w.frame];
        const Vec3 off{e.x - c.x, e.y - c.y, e.z - c.z};
        const double len = std::sqrt(off.x * off.x + off.y * off.y + off.z * off.z);
        EXPECT_NEAR(len, w.d, 1e-13) << w.frame;
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR((&off.x)[k] / len, (&dir[w.frame].x)[k], 1e-14) << "direction kept at " << w.frame;
        EXPECT_EQ(e.status, 2);
        EXPECT_EQ(e.flags & 0x707, 7);
    }
}

TEST_F(SmoothPhaseTest, FovWritesEveryFrameAsKeys) {
    for (int f = 0; f < 30; ++f) scene.Objects().SetSolvedFovAt(cam, f, f == 15 ? 0.9 : 0.8, f % 3 ? 1 : 2);
    const int row = Filter(cam, {7}, 4.0);
    ASSERT_TRUE(Make(row)->Update());
    auto p = Make(row);
    for (int f = 0; f < 30; ++f) {
        double v = 0.0;
        EXPECT_EQ(p->GetSolvedFovAt(ObjIndex(cam), f, v), 2) << f;
        const double want = f == 15 ? 0.8 + 0.1 * Centre(6) : std::abs(f - 15) == 6 ? 0.8 + 0.1 * Outer(6) : NAN;
        if (!std::isnan(want)) {
            EXPECT_NEAR(v, want, 1e-15) << f;
        }
        if (f == 0 || f == 29 || std::abs(f - 15) > 6) {
            EXPECT_NEAR(v, 0.8, 1e-15) << f;
        }
    }
}

TEST_F(SmoothPhaseTest, PassThroughSmoothsTheSceneFromItsChannels) {
    for (int f = 0; f < 30; ++f) {
        HexKey e;
        e.pan = f == 15 ? 1.0 : 0.0;
        e.status = 2;
        Write(cam, f, e);
    }
    scene.Objects().SetFilterAxes(cam, 16);
    scene.Objects().SetFilterFrequencyKey(cam, 0, 5.0);
    scene.Objects().SetFilterStrengthKey(cam, 0, 0.5);
    std::unique_ptr<Phase> pass(NewPassThruPhase(&scene));
    pass->SmoothPath(ObjIndex(cam), -1, -1);
    HexKey e;
    scene.Objects().GetPathAt(cam, 10, e, 0);
    EXPECT_NEAR(e.pan, 0.5 * Outer(5), 1e-15);
    EXPECT_EQ(e.flags & 0x1010, 0x10);
    scene.Objects().GetPathAt(cam, 15, e, 0);
    EXPECT_NEAR(e.pan, 0.5 + 0.5 * Centre(5), 1e-15);
}

}  // namespace
