// Frame-number texts and the aspects a shot keeps in line with its padding.
#include <gtest/gtest.h>

#include <climits>

#include "scene/shotframetexts.h"
#include "scene/shotseams.h"
#include "scene/tables.h"
#include "tests/support/shotfixture.h"

namespace {

// A frame source whose shot s starts at file frame 1001 + 100 s, read at 1280 x 720.
struct FakeSources : ShotSeams {
    int FirstFrameNumber(QuaScene&, int shot) override { return 1001 + 100 * shot; }
    // Returning true reports the size as known, which lets UpdateAspectsForPadding store it in the
    // shot.
    bool ReaderSize(QuaScene&, int, int& width, int& height) override {
        width = 1280;
        height = 720;
        return true;
    }
};

// Holds the fake source as a member, and each test decides whether to register it, because one of
// them needs the state without a source first.
struct ShotFrameTextsTest : ShotTest {
    void TearDown() override {
        // The pointer is cleared while the fake still exists, so no later test can reach it after
        // the fixture is gone.
        SetShotSeams(nullptr);
        ShotTest::TearDown();
    }
    // Takes fractions of the unpadded picture in the order left, top, right, bottom.
    void Pad(double l, double t, double r, double b) {
        const double p[4] = {l, t, r, b};
        scene->SetPadding(s, p);
    }
    FakeSources fake;
};

TEST_F(ShotFrameTextsTest, TextsAddTheShotsOffsetAndParseBack) {
    SetShotSeams(&fake);
    scene->SetMatchFrameNumbers(s, 1);  // offset 1001: the file number of the first frame
    StrBuf text;
    // Frame 16 plus the offset 1001 gives 1017.
    FrameNumberTextForShot(*scene, text, 16, s);
    EXPECT_STREQ(text.CStr(), "1017");
    // Parsing reads the leading integer and subtracts 1001. Blanks in front and text behind are
    // ignored, and a text without a leading number counts as 0, giving -1001. A number too large
    // for an int is held at INT_MAX before the subtraction.
    const struct {
        const char* text;
        int frame;
    } cases[] = {{"1017", 16},
                 {"  1017 a", 16},
                 {"+1001", 0},
                 {"-5", -1006},
                 {"x12", -1001},
                 {"", -1001},
                 {"99999999999999", INT_MAX - 1001}};
    for (const auto& c : cases) EXPECT_EQ(ParseFrameNumberText(*scene, s, c.text), c.frame) << c.text;
}

TEST_F(ShotFrameTextsTest, AnObjectsTextUsesItsOwnShot) {
    SetShotSeams(&fake);
    const int second = AddShot();
    scene->SetMatchFrameNumbers(second, 1);
    int camera = -1;
    scene->CreateCamera(camera);
    scene->Objects().SetShot(camera, second);
    StrBuf text;
    FrameNumberText(*scene, text, 3, camera);
    // The camera belongs to shot 1, whose files start at 1101, so frame 3 becomes 1104.
    EXPECT_STREQ(text.CStr(), "1104");
    EXPECT_EQ(ParseFrameNumberText(*scene, second, "1104"), 3);
}

TEST_F(ShotFrameTextsTest, PaddingWidensTheWorkingAspect) {
    Pad(0.1, 0, 0.1, 0);
    scene->SetSourceAspect(s, 1.5);
    scene->UpdateAspectsForPadding(s, 0);
    // Only the sides are padded, by 0.1 each, so the working aspect is 1.5 * 1.2 = 1.8.
    EXPECT_DOUBLE_EQ(scene->GetAspect(s), 1.5 * 1.2);
    EXPECT_DOUBLE_EQ(scene->GetPictureAspect(s), 1.5);

    scene->SetAspect(s, 1.8);
    scene->SetSourceAspect(s, 2.0);
    // With 1 as the last argument the working aspect leads: 1.8 / 1.2 = 1.5 replaces the source
    // aspect of 2.0.
    scene->UpdateAspectsForPadding(s, 1);
    EXPECT_DOUBLE_EQ(scene->GetSourceAspect(s), 1.5);
    EXPECT_DOUBLE_EQ(scene->GetPictureAspect(s), 1.5);
}

TEST_F(ShotFrameTextsTest, RedistortAndGivenOutputAspect) {
    Pad(0.1, 0.05, 0.1, 0.05);  // h = 1.2 / 1.1
    const double h = 1.2 / 1.1;
    scene->GetScene()->SetI(1, tables::kShots, s, 25);  // redistort
    scene->SetAspect(s, 1.6);
    scene->UpdateAspectsForPadding(s, 1);
    // With redistort on, the working aspect passes to the source unchanged, and padding goes into
    // the picture aspect instead: 1.6 * 1.2 / 1.1 is about 1.745.
    EXPECT_DOUBLE_EQ(scene->GetSourceAspect(s), 1.6);
    EXPECT_DOUBLE_EQ(scene->GetPictureAspect(s), 1.6 * h);

    scene->SetSourceAspect(s, 2.0);
    scene->UpdateAspectsForPadding(s, 0);
    EXPECT_DOUBLE_EQ(scene->GetAspect(s), 2.0 / h);
    EXPECT_DOUBLE_EQ(scene->GetPictureAspect(s), 2.0);

    // Flag 0x80 marks the output aspect as given, so 2.39 is used in place of the derived 2.0 / h.
    // The other flags are kept.
    scene->SetOutputFlags(s, scene->GetOutputFlags(s) | 0x80);
    scene->SetOutputAspect(s, 2.39);
    scene->UpdateAspectsForPadding(s, 0);
    EXPECT_DOUBLE_EQ(scene->GetAspect(s), 2.39);
}

TEST_F(ShotFrameTextsTest, ReaderSizeIsRememberedOnlyWithAFrameSource) {
    scene->SetLastImageWidth(s, 640);
    scene->UpdateAspectsForPadding(s, 0);
    EXPECT_EQ(scene->GetLastImageWidth(s), 640);
    SetShotSeams(&fake);
    scene->UpdateAspectsForPadding(s, 0);
    EXPECT_EQ(scene->GetLastImageWidth(s), 1280);
    EXPECT_EQ(scene->GetLastImageHeight(s), 720);
}

}  // namespace
