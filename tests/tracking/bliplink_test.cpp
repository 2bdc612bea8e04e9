#include "tracking/bliplink.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "base/parallel/parallelserver.h"
#include "scene/blipaccess.h"
#include "settings/config.h"
#include "tests/tracking/movingshot.h"
#include "tracking/framematch.h"

namespace {

TEST(TrimmedMeanMotion, SevenLinksUseAllEightUseTheMiddleFour) {
    double out[2];
    TrimmedMeanMotion({1, 2, 3, 4, 5, 6, 100}, {0, 0, 0, 0, 0, 0, 7}, out);
    EXPECT_DOUBLE_EQ(out[0], 121.0 / 7);
    EXPECT_DOUBLE_EQ(out[1], 1);
    TrimmedMeanMotion({100, 1, 2, 3, 4, 5, 6, -50}, {8, 7, 6, 5, 4, 3, 2, 1}, out);
    EXPECT_DOUBLE_EQ(out[0], (2 + 3 + 4 + 5) / 4.0);
    EXPECT_DOUBLE_EQ(out[1], (3 + 4 + 5 + 6) / 4.0);
    TrimmedMeanMotion({}, {}, out);
    EXPECT_EQ(out[0], 0);
}

// Against the mean of a whole sort's middle, bit for bit: many equal values, both zeros, and
// the sizes around the trimming step.
TEST(TrimmedMeanMotion, EqualsTheWholeSortsMiddle) {
    std::mt19937 rng(17);
    for (const size_t m :
         {size_t(0), size_t(1), size_t(7), size_t(8), size_t(9), size_t(11), size_t(4999), size_t(5000)}) {
        std::vector<double> dx(m), dy(m);
        for (size_t i = 0; i < m; ++i) {
            dx[i] = rng() % 3 == 0 ? (rng() % 2 ? 0.0 : -0.0) : double(int(rng() % 41) - 20) / 1024;
            dy[i] = std::ldexp(double(rng() % 100000), -20) - 0.05;
        }
        auto reference = [&](std::vector<double> v) {
            const size_t drop = m >= 8 ? m / 4 : 0;
            std::sort(v.begin(), v.end());
            double sum = 0;
            for (size_t i = drop; i + drop < m; ++i) sum += v[i];
            return m > 2 * drop ? sum / double(m - 2 * drop) : 0.0;
        };
        double out[2];
        TrimmedMeanMotion(dx, dy, out);
        const double want[2] = {reference(dx), reference(dy)};
        EXPECT_EQ(std::memcmp(out, want, sizeof out), 0) << m << ": " << out[0] << " " << out[1];
    }
}

// Hand-placed blips on frames 1 (earlier) and 2 (later) of a 320 x 240 shot; positions are
// dyadic so that distances and the margin compare exactly.
struct BlipLinkTest : movingshot::MovingShotTest {
    void SetUp() override {
        SetUpShot(320, 240, 4, 8.0);
        scene->SuspendUndo();
        scene->SetConfigSection(cam, int(kSection));
        scene->SetBlipMatchS(s, 0.125);
        scene->SetBlipMarginS(s, 0.0078125);
        scene->ResumeUndo();
    }
    void TearDown() override {
        ConfigRemoveSection(kSection);
        MovingShotTest::TearDown();
    }
    static BlipRec Blip(double x, int kind = 1, int object = 0) {
        BlipRec b;
        b.x = float(x), b.y = 0, b.kind = int16_t(kind), b.size = 7, b.object = int16_t(object);
        return b;
    }
    void Place(int f, const std::vector<BlipRec>& blips) { scene->SetBlipList(s, f, blips.data(), int(blips.size())); }
    BlipRec At(int f, int i) {
        BlipRec b;
        scene->GetBlip(s, f, i, b);
        return b;
    }
    static constexpr uint32_t kSection = FourCCFromText("blk1");
};

TEST_F(BlipLinkTest, LinkingCases) {
    struct Case {
        const char* what;
        std::vector<BlipRec> earlier, later;
        std::vector<int> next;  // expected forward link of each earlier blip
    } cases[] = {
        {"margin exactly equal: linked", {Blip(0)}, {Blip(0.0625), Blip(-0.0703125)}, {0}},
        {"second candidate within the margin: none", {Blip(0)}, {Blip(0.0625), Blip(-0.0703)}, {-1}},
        {"mutual nearest only", {Blip(0), Blip(0.0625)}, {Blip(0.046875)}, {-1, 0}},
        {"objects never mixed", {Blip(0, 1, 0)}, {Blip(0.03125, 1, 1)}, {-1}},
        {"corner directions 31 and 0 are compatible", {Blip(0, 0x2000 | 31)}, {Blip(0.03125, 0x2000)}, {0}},
        {"a spot never links to a corner", {Blip(0, 1)}, {Blip(0.03125, 0x2001)}, {-1}},
        {"beyond the radius", {Blip(0)}, {Blip(0.25)}, {-1}},
        {"NaN positions find nothing", {Blip(std::nan(""))}, {Blip(0)}, {-1}},
    };
    for (const Case& c : cases) {
        Place(1, c.earlier);
        Place(2, c.later);
        int links = 0;
        for (int n : c.next) links += n >= 0;
        EXPECT_EQ(LinkFrameBlips(*scene, s, 2, s, nullptr), links) << c.what;
        for (size_t i = 0; i < c.next.size(); ++i) {
            EXPECT_EQ(At(1, int(i)).next, c.next[i]) << c.what;
            if (c.next[i] >= 0) {
                EXPECT_EQ(At(2, c.next[i]).prev, int(i)) << c.what;
            }
        }
    }
}

TEST_F(BlipLinkTest, FrameMatchPredictsOnlyFromItsReferenceFrame) {
    ConfigSetDouble(kSection, FourCCFromText("mest"), 2);
    FrameMatch m;
    m.columns = 1, m.rows = 1, m.dx = 2, m.dy = 2, m.invDx = 0.5f, m.invDy = 0.5f;
    m.cells[0][0] = 0.5f;  // the whole frame moves half a width
    Place(1, {Blip(-0.25), Blip(0.1875)});
    Place(2, {Blip(0.25)});
    struct Case {
        int reference;
        int linked;  // the earlier blip that links
    } cases[] = {{1, 0}, {0, 1}};
    for (const Case& c : cases) {
        m.referenceFrame = c.reference;
        scene->SetFrameMatch(s, 2, &m);
        EXPECT_EQ(LinkFrameBlips(*scene, s, 2, s, nullptr), 1) << c.reference;
        EXPECT_EQ(At(1, c.linked).next, 0) << c.reference;
        EXPECT_EQ(At(2, 0).prev, c.linked) << c.reference;
    }
}

TEST_F(BlipLinkTest, FramesWithoutAnEarlierFrameAndClearing) {
    Place(0, {Blip(0)});
    EXPECT_EQ(LinkFrameBlips(*scene, s, 0, s, nullptr), 0);   // nothing before frame 0
    EXPECT_EQ(LinkFrameBlips(*scene, s, 99, s, nullptr), 0);  // outside the range
    Place(1, {Blip(0)});
    Place(2, {Blip(0.03125)});
    scene->SetFrameSkipped(s, 1, 1);
    EXPECT_EQ(LinkFrameBlips(*scene, s, 2, s, nullptr), 1);  // across the skipped frame to 0
    EXPECT_EQ(At(0, 0).next, 0);
    ClearFrameLinks(*scene, s, 0);
    EXPECT_EQ(At(0, 0).next, -1);
}

TEST_F(BlipLinkTest, CancelStopsTheSerialPathAfterItsFrame) {
    static ParallelServer* inline0 = new ParallelServer(0);  // no workers: the serial path
    for (int f = 0; f < 4; ++f) Place(f, {Blip(0.03125 * f)});
    scene->blipRunCancel.store(true);
    EXPECT_EQ(LinkBlipRange(*scene, s, s, 1, 3, inline0), 0);
    EXPECT_EQ(At(0, 0).next, 0);   // frame 1 was linked
    EXPECT_EQ(At(1, 0).next, -1);  // frame 2 was not
    // A new run starts uncancelled.
    EXPECT_EQ(LinkBlips(*scene, s, 1, 3, inline0), 1);
    EXPECT_EQ(At(2, 0).next, 0);
}

TEST_F(BlipLinkTest, AParallelPassOverAnOddCountIsOneUndoStep) {
    static ParallelServer* two = new ParallelServer(2);  // servers live for the process
    scene->Accept("Set up");                             // the fixture's own changes stay out of the step below
    // Two trails two steps apart; old links the pass must replace and undo must bring back.
    scene->SuspendUndo();
    for (int f = 0; f < 4; ++f) {
        std::vector<BlipRec> b = {Blip(0.03125 * f), Blip(0.5 + 0.03125 * f)};
        b[0].prev = 70 + f, b[1].next = 80 + f;
        Place(f, b);
    }
    scene->ResumeUndo();
    auto links = [&] {
        std::vector<int> out;
        for (int f = 0; f < 4; ++f)
            for (int i = 0; i < 2; ++i) out.push_back(At(f, i).prev), out.push_back(At(f, i).next);
        return out;
    };
    const std::vector<int> before = links();
    // Frames 1 .. 3, three items: pass 0 links frames 1 and 3, pass 1 frame 2. Frame 0 keeps
    // its back links and frame 3 its forward ones.
    const std::vector<int> after = {70, 0, -1, 1, 0, 0, 1, 1, 0, 0, 1, 1, 0, -1, 1, 83};
    scene->Begin();
    const int unitsBefore = scene->pending.Count();
    ASSERT_EQ(LinkBlipRange(*scene, s, s, 1, 3, two), 1);
    EXPECT_EQ(links(), after);
    // The links are one unit, not a new list per frame (the rest are the frame motions).
    int replaced = 0;
    for (int i = unitsBefore; i < scene->pending.Count(); ++i) {
        StrBuf name;
        scene->pending.At(i)->GetName(name);
        replaced += std::string(name.CStr()) == "NTab Change";
    }
    EXPECT_EQ(replaced, 0);
    scene->Accept("Link");
    scene->UndoStep();
    EXPECT_EQ(links(), before);
    scene->RedoStep();
    EXPECT_EQ(links(), after);
    // Outside a pass the switch is off again: a single frame goes through the list setter.
    EXPECT_FALSE(scene->blipLinksInPlace.load());
}

}  // namespace
