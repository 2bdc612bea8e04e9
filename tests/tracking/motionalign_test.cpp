#include "tracking/motionalign.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "image/bmpimage.h"
#include "image/bufferfactory.h"
#include "settings/config.h"
#include "shot/views/frameviews.h"
#include "tests/tracking/movingshot.h"
#include "tracking/patternsearch.h"

namespace {

struct MotionAlignTest : movingshot::MovingShotTest {
    void SetUp() override {
        SetUpShot(320, 240, 4, 8.0);
        scene->SuspendUndo();
        scene->SetConfigSection(cam, int(kSection));
        scene->ResumeUndo();
    }
    void TearDown() override {
        ConfigRemoveSection(kSection);
        MovingShotTest::TearDown();
    }
    void Config(const char* key, double v) { ConfigSetDouble(kSection, FourCCFromText(key), v); }
    void Track(int t, int f, double x, double y) {
        const double xy[2] = {x, y};
        scene->Trackers().SetTrackAtFrame(t, f, 7, xy, 1, 0);
    }
    int Tracker() {
        int t = -1;
        scene->Trackers().Create(t, cam);
        scene->Trackers().SetEnabledFrom(t, 0, 1);
        scene->Trackers().SetAttr33(t, 1);
        return t;
    }
    // A 6 x 5 field of blips of the camera at frame 1 and the same moved by the shift at
    // frame 2; strengths fall with the index.
    void BlipFields(double sx, double sy) {
        std::vector<BlipRec> a, b;
        for (int i = 0; i < 30; ++i) {
            BlipRec r;
            r.x = float(-0.75 + 0.3 * (i % 6) + 0.013 * (i % 4));
            r.y = float(-0.6 + 0.3 * (i / 6) - 0.011 * (i % 3));
            r.kind = 1, r.size = 7, r.object = int16_t(cam), r.merit = uint16_t(10000 - 100 * i);
            a.push_back(r);
            r.x = float(r.x + sx), r.y = float(r.y + sy);
            b.push_back(r);
        }
        scene->SetBlipList(s, 1, a.data(), int(a.size()));
        scene->SetBlipList(s, 2, b.data(), int(b.size()));
    }
    static constexpr uint32_t kSection = FourCCFromText("mat1");
};

TEST_F(MotionAlignTest, TrackersGiveATranslationOrARotationAboutTheCentroid) {
    const int t1 = Tracker();
    Track(t1, 0, 0.1, 0.2);
    Track(t1, 1, 0.15, 0.1);
    MotionModel m = ObjectAlignment(*scene).Compute(s, cam, 0, 1);
    EXPECT_EQ(m.kind, int(MotionModelKind::Translation));
    EXPECT_NEAR(m.a[0], 0.05, 1e-7);  // positions are stored as floats
    EXPECT_NEAR(m.b[0], -0.1, 1e-7);

    // Two trackers turned a quarter about their centroid (0, 0) and moved by (0.1, 0).
    const int t2 = Tracker();
    Track(t1, 0, 0.2, 0), Track(t1, 1, 0.1, 0.2);
    Track(t2, 0, -0.2, 0), Track(t2, 1, 0.1, -0.2);
    m = ObjectAlignment(*scene).Compute(s, cam, 0, 1);
    EXPECT_EQ(m.kind, int(MotionModelKind::Affine));
    double x = 0, y = 0;
    m.Apply(0.2, 0, x, y);
    EXPECT_NEAR(x, 0.1, 1e-7);
    EXPECT_NEAR(y, 0.2, 1e-7);
    m.Apply(0, 0, x, y);
    EXPECT_NEAR(x, 0.1, 1e-7);
    EXPECT_NEAR(y, 0, 1e-7);

    // Angles near the half turn wrap: +179 and -179 degrees average to the half turn.
    const double d = M_PI / 180;
    Track(t1, 0, 0.2, 0), Track(t1, 1, 0.2 * std::cos(M_PI - d), 0.2 * std::sin(M_PI - d));
    Track(t2, 0, -0.2, 0), Track(t2, 1, -0.2 * std::cos(M_PI + d), -0.2 * std::sin(M_PI + d));
    m = ObjectAlignment(*scene).Compute(s, cam, 0, 1);
    EXPECT_NEAR(std::abs(m.a[1] + 1), 0, 1e-3);  // cos theta = -1
}

TEST_F(MotionAlignTest, WithoutTrackersOrAlignmentTheModelIsTheIdentity) {
    BlipFields(0.02, -0.01);
    Config("enac", 0);
    const MotionModel m = ObjectAlignment(*scene).Compute(s, cam, 1, 2);
    EXPECT_EQ(m.kind, int(MotionModelKind::Identity));
    double x = 0, y = 0;
    m.Apply(0.3, 0.4, x, y);
    EXPECT_EQ(x, 0.3);
}

TEST_F(MotionAlignTest, BlipHypothesesFindTheShift) {
    BlipFields(0.02, -0.01);
    Config("enac", 1), Config("n1st", 10), Config("n2nd", 10), Config("mmat", 5), Config("mxad", 4);
    Config("m1st", 5), Config("adjd", 0.35), Config("cdis", 1), Config("mpan", 0.1), Config("rctr", 1);
    MotionModel m = ObjectAlignment(*scene).Compute(s, cam, 1, 2);
    ASSERT_EQ(m.kind, int(MotionModelKind::Translation));
    EXPECT_NEAR(m.a[0], 0.02, 1e-6);
    EXPECT_NEAR(m.b[0], -0.01, 1e-6);
    // Later blips farther from the centre than rctr make no hypothesis.
    Config("rctr", 0.01);
    m = ObjectAlignment(*scene).Compute(s, cam, 1, 2);
    EXPECT_EQ(m.kind, int(MotionModelKind::Identity));
    // A shift beyond mpan is refused.
    Config("rctr", 1), Config("mpan", 0.015);
    m = ObjectAlignment(*scene).Compute(s, cam, 1, 2);
    EXPECT_EQ(m.kind, int(MotionModelKind::Identity));
}

TEST_F(MotionAlignTest, SupportOfExactlyTheLeastIsKept) {
    // Every one of the ten strongest later blips supports the true shift.
    BlipFields(0.02, -0.01);
    Config("enac", 1), Config("n1st", 10), Config("n2nd", 10), Config("mmat", 5), Config("mxad", 4);
    Config("adjd", 0.35), Config("cdis", 1), Config("mpan", 0.1), Config("rctr", 1);
    for (const int least : {10, 11}) {
        Config("m1st", least);
        const MotionModel m = ObjectAlignment(*scene).Compute(s, cam, 1, 2);
        EXPECT_EQ(m.kind, int(least == 10 ? MotionModelKind::Translation : MotionModelKind::Identity)) << least;
    }
}

TEST_F(MotionAlignTest, LaterNeighboursComeFromTheFirstSetOnly) {
    // The later frame has, beside each of its ten strongest blips, a weaker one the earlier
    // frame lacks; they rank 10 .. 19, inside the second set. Only first-set blips may be a
    // later blip's neighbours, so the pattern still matches and the shift is found.
    BlipFields(0.02, -0.01);
    std::vector<BlipRec> later(size_t(scene->GetBlipCount(s, 2)));
    for (size_t i = 0; i < later.size(); ++i) scene->GetBlip(s, 2, int(i), later[i]);
    for (int i = 0; i < 10; ++i) {
        BlipRec r = later[size_t(i)];
        r.x = float(r.x + 0.04), r.y = float(r.y + 0.04), r.merit = uint16_t(9050 - i);
        later.push_back(r);
    }
    scene->SetBlipList(s, 2, later.data(), int(later.size()));
    Config("enac", 1), Config("n1st", 10), Config("n2nd", 10), Config("mmat", 5), Config("mxad", 8);
    Config("m1st", 5), Config("adjd", 0.35), Config("cdis", 1), Config("mpan", 0.1), Config("rctr", 1);
    const MotionModel m = ObjectAlignment(*scene).Compute(s, cam, 1, 2);
    ASSERT_EQ(m.kind, int(MotionModelKind::Translation));
    EXPECT_NEAR(m.a[0], 0.02, 1e-6);
    EXPECT_NEAR(m.b[0], -0.01, 1e-6);
}

TEST_F(MotionAlignTest, SetsTakeTheFirstSizeClassOfTheObjectAndExtendTies) {
    std::vector<BlipRec> list;
    for (int i = 0; i < 8; ++i) {
        BlipRec r;
        r.x = float(-0.8 + 0.2 * i), r.y = 0, r.kind = 1, r.size = 7, r.object = int16_t(cam);
        r.merit = uint16_t(i < 5 ? 500 : 400);  // five tie at the top
        if (i == 6) r.object = -1;              // another object's
        list.push_back(r);
    }
    BlipRec other = list[0];
    other.size = 9;  // the next class ends the set
    list.push_back(other);
    scene->SetBlipList(s, 1, list.data(), int(list.size()));
    AlignmentParams p;
    p.firstSet = 2, p.secondExtra = 1;
    const AlignmentBlipSet set(*scene, s, cam, 1, p);
    EXPECT_EQ(set.entries.size(), 7u);
    EXPECT_EQ(set.n1, 4);  // 2 extended over the tie while entry n + 1 ties with entry n
    EXPECT_EQ(set.n2, 6);  // 5, then entry 6 ties with entry 5
}

TEST_F(MotionAlignTest, TheDrawnSetMarksEachEntryOnItsFrame) {
    // Pixel (80 + 40 i, 96 + 12 i), 0.2 pixels right of and below its centre.
    std::vector<BlipRec> list;
    for (int i = 0; i < 5; ++i) {
        BlipRec r;
        r.x = float((80 + 40 * i + 0.7) / 160 - 1), r.y = float((96 + 12 * i + 0.7) / 120 - 1);
        r.kind = 1, r.size = 7, r.object = int16_t(cam);
        r.merit = uint16_t(900 - 100 * i);
        list.push_back(r);
    }
    list[4].x = 7.0f;  // off the frame: not drawn
    scene->SetBlipList(s, 1, list.data(), int(list.size()));
    AlignmentParams p;
    p.firstSet = 1, p.secondExtra = 2;
    const AlignmentBlipSet set(*scene, s, cam, 1, p);
    ASSERT_EQ(set.n1, 1);
    ASSERT_EQ(set.n2, 3);
    const std::string path = (dir / "align.bmp").string();
    ASSERT_EQ(DrawAlignmentBlips(*scene, set, path.c_str()), 1);
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(BmpDataWidth(bytes.data(), bytes.size()), 320);
    ASSERT_EQ(BmpDataHeight(bytes.data(), bytes.size()), 240);
    const uint8_t* pixels = BmpDataPixels(bytes.data(), bytes.size());
    const int stride = (320 * 3 + 3) / 4 * 4;
    // B, G, R of picture pixel (x, y), rows stored bottom-up.
    const auto at = [&](int x, int y) {
        const uint8_t* q = pixels + size_t(239 - y) * stride + 3 * x;
        return std::array<int, 3>{q[0], q[1], q[2]};
    };
    // Blue, cyan, cyan, red.
    EXPECT_EQ(at(80, 96), (std::array<int, 3>{255, 0, 0}));
    EXPECT_EQ(at(120, 108), (std::array<int, 3>{255, 255, 0}));
    EXPECT_EQ(at(160, 120), (std::array<int, 3>{255, 255, 0}));
    EXPECT_EQ(at(200, 132), (std::array<int, 3>{0, 0, 255}));
    // Elsewhere the frame itself.
    const ImgRect whole{0, 0, 320, 240};
    RectBgr8* frame = GetFrameRGB24(*scene, s, 1, &whole, nullptr);
    ASSERT_NE(frame, nullptr);
    for (const auto& [x, y] : {std::pair{3, 5}, std::pair{81, 96}, std::pair{300, 230}})
        for (int c = 0; c < 3; ++c) EXPECT_EQ(at(x, y)[c], frame->pixels[(size_t(y) * frame->stride + x) * 3 + c]);
    FreeRectBgr8(frame);
}

TEST(MotionAlign, ConfiguredCountsAreBounded) {
    const uint32_t section = FourCCFromText("mat2");
    ConfigSetDouble(section, FourCCFromText("n1st"), -5);
    ConfigSetDouble(section, FourCCFromText("mxad"), 1000);
    ConfigSetDouble(section, FourCCFromText("adjd"), std::nan(""));
    const AlignmentParams p = AlignmentParams::FromConfig(section);
    EXPECT_EQ(p.firstSet, 0);
    EXPECT_EQ(p.maxNeighbours, 32);
    EXPECT_EQ(p.neighbourRadius, 0);
    ConfigRemoveSection(section);
}

TEST(MotionAlign, HypothesesSortByResidualAfterEquals) {
    std::vector<ShiftHypothesis> list;
    auto h = [](int i, double r) { return ShiftHypothesis{i, 0, 0, 0, 1, r}; };
    InsertHypothesis(list, h(0, 0.5), 3);
    InsertHypothesis(list, h(1, 0.2), 3);
    InsertHypothesis(list, h(2, 0.5), 3);
    InsertHypothesis(list, h(3, 0.9), 3);  // past the end of a full list
    InsertHypothesis(list, h(4, 0.1), 3);  // pushes the last out
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].later, 4);
    EXPECT_EQ(list[1].later, 1);
    EXPECT_EQ(list[2].later, 0);
}

}  // namespace
