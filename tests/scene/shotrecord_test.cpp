// A new shot's values and the record-level resets.
#include <gtest/gtest.h>

#include <cmath>

#include "lens/lenskind.h"
#include "scene/keychannel.h"
#include "scene/tables.h"
#include "settings/preftable.h"
#include "tests/support/shotfixture.h"

namespace {

// Pins the values of a freshly made shot and proves that the resets restore them. The ShotTest
// fixture has already created shot 0 when a test starts, so the first three tests begin by reading
// it, through raw attribute numbers for plain values and through the accessors for keyed channels.
// Channels are read at several frames, since their single key at frame 0 has to hold everywhere.
// The reset checks change values first, so a reset that did nothing would fail.
TEST_F(ShotTest, NewShotValues) {
    QuaI& q = *scene;
    EXPECT_EQ(s, 0);
    EXPECT_EQ(q.GetShotCount(), 1);
    // Pairs an attribute number with its expected value; the number is printed on failure, as the
    // value alone would not identify the row.
    struct IntCase {
        int attribute, value;
    };
    const IntCase ints[] = {{2, 0},     {3, 9},   {5, 10},  {6, 0},   {7, 4},   {8, 0},   {10, 0},  {12, 0},
                            {17, 0},    {18, 1},  {25, 0},  {26, 0},  {27, 0},  {38, 0},  {45, 0},  {52, 1920},
                            {53, 1080}, {64, 0},  {66, 1},  {67, 0},  {68, 10}, {69, 0},  {77, -1}, {81, 0},
                            {82, 0},    {83, 1},  {104, 0}, {106, 0}, {107, 0}, {115, 4}, {116, 0}, {118, 0},
                            {122, 1},   {135, 1}, {136, 0}, {139, 0}, {140, 0}, {141, 0}};
    for (const IntCase& c : ints) EXPECT_EQ(q.GetIDirect(tables::kShots, s, c.attribute), c.value) << c.attribute;
    for (int p = 84; p <= 89; ++p) EXPECT_EQ(q.GetIDirect(tables::kShots, s, p), 0);
    struct DblCase {
        int attribute;
        double value;
    };
    // The comparison is exact, so these must be the very doubles that are stored;
    // 1.7777777777777777 is 16 / 9.
    const DblCase dbls[] = {{1, 1.7777777777777777},
                            {34, 1.7777777777777777},
                            {35, 1.7777777777777777},
                            {4, 30},
                            {13, 0},
                            {14, 24.892},
                            {15, 1},
                            {16, 0},
                            {29, 0},
                            {30, 0},
                            {31, 0},
                            {32, 0},
                            {39, 0.375},
                            {40, 0.25},
                            {41, -135},
                            {42, 10},
                            {43, 20},
                            {44, 75},
                            {47, 2},
                            {54, 1.7777777777777777},
                            {108, 0.4},
                            {137, 180},
                            {138, -90}};
    for (const DblCase& c : dbls) EXPECT_EQ(q.GetD(tables::kShots, s, c.attribute), c.value) << c.attribute;
    EXPECT_NE(q.GetShotId(s), 0);
    // Compared with DefaultLensKind() and not a number, because the kind of a new shot follows
    // that default.
    EXPECT_EQ(q.GetPrepLensKind(s), DefaultLensKind());
    EXPECT_EQ(q.Count(tables::kShots, s), 290);  // attributes 0-289

    const double blip[21] = {
        7,  7,  0, 0, 1.0 / 36, 1.0 / 36, 1.0 / 360, 1.0 / 360,          0.001, 0.002, 7, 0.024414807580797754, 0.2,
        12, 18, 4, 3, 10,       33.75,    45,        0.24414807580797754};
    for (int f = 0; f < 21; ++f) {
        // The expected values share one double array, but the fields are stored as two types. This
        // picks the integer getter for fields 0, 1, 10 and 13 to 17, and must be kept in step with
        // the array.
        const bool isInt = f == 0 || f == 1 || f == 10 || (f >= 13 && f <= 17);
        EXPECT_EQ(isInt ? q.GetI(tables::kShots, s, 11, f) : q.GetD(tables::kShots, s, 11, f), blip[f]) << f;
    }
    // Reading the field gives 0 in the loop above, which looks the same as a stored zero; only the
    // type shows that nothing is there.
    EXPECT_EQ(q.GetTypeAt(tables::kShots, s, 11, 2), 0);  // the thresholds are not set

    // The image-match default record and the skip flags.
    uint8_t record[1572];
    // The shot has no match for this frame, so the call returns 0 but still fills the buffer with
    // the default record, which the checks below read.
    EXPECT_EQ(q.GetFrameMatch(s, 3, record), 0);
    int32_t head[3];
    // Copying the bytes out avoids reading a byte buffer through an int32_t pointer, which the
    // aliasing rules do not allow.
    std::memcpy(head, record, 12);
    EXPECT_EQ(head[0], -1);
    EXPECT_EQ(head[1], 10);
    EXPECT_EQ(head[2], 5);
    EXPECT_EQ(q.IsFrameSkipped(s, 100), 0);
}

TEST_F(ShotTest, ChannelsOfANewShot) {
    QuaI& q = *scene;
    // Covers a frame before the key, the key itself, one inside the shot and one far past its end.
    for (int f : {-5, 0, 7, 1000}) {
        double b, m, w;
        // The call returns true only on the frame that carries the key, while the three values are
        // the same at each of these frames.
        EXPECT_TRUE(q.GetLevelsAt(s, f, b, m, w) == (f == 0));
        EXPECT_EQ(b, 0);
        EXPECT_EQ(m, 0.5);
        EXPECT_EQ(w, 1.0);
        double r[4];
        q.GetRegionAt(s, f, r);
        // The default region is the whole picture, from 0, 0 to 1, 1.
        EXPECT_EQ(r[0], 0);
        EXPECT_EQ(r[1], 0);
        EXPECT_EQ(r[2], 1);
        EXPECT_EQ(r[3], 1);
    }
    // The preprocessor reset leaves exactly one key, at frame 0, on each reset channel.
    for (int a : {21, 22, 72, 76, 20, 19, 28, 65, 113, 114, 117, 23, 70, 119, 124, 125, 24}) {
        KeyChannel channel(1, q.GetScene(), tables::kShots, s, a);
        EXPECT_EQ(channel.GetKeyCount(), 1) << a;
        EXPECT_EQ(channel.GetKeyFrame(0), 0) << a;
    }
    EXPECT_EQ(q.GetSaturationAt(s, 50), 1.0);
    EXPECT_EQ(q.GetPrepVScaleAt(s, 50), 1.0);
    // This is pi / 4, or 45 degrees in radians.
    EXPECT_EQ(q.GetOutputViewAngleAt(s, 9), 0.7853981633974483);
    EXPECT_EQ(q.GetOutputZoomAt(s, 9), 1.0);
    EXPECT_EQ(q.GetOutputKey46At(s, 9), 4.0);
    EXPECT_EQ(q.GetStereoParamValue(0, s, 33), 0.065);
    for (int p = 0; p < 6; ++p) EXPECT_EQ(q.GetStereoParamAuxAt(p, s, 12), 60.0);
    EXPECT_TRUE(q.IsPrepLensNeutral(s));
}

TEST_F(ShotTest, CurvesOfANewShot) {
    QuaI& q = *scene;
    double range[4];
    q.GetTonvaleRange(s, range);
    EXPECT_EQ(range[0], 0);
    EXPECT_EQ(range[2], 1);
    EXPECT_EQ(range[3], 1);
    for (int c = 0; c < 5; ++c) {
        ASSERT_EQ(q.GetCurvePointCount(s, c), 2);
        double p0[2], p1[2];
        q.GetCurvePoint(s, c, 0, p0);
        q.GetCurvePoint(s, c, 1, p1);
        EXPECT_EQ(p0[0], 0);
        // Curves 0 to 3 run straight from (0, 0) to (1, 1). Curve 4 starts at (0, 1) instead, so
        // it is flat at 1, and its end point is a corner; that shape counts as neutral for it.
        EXPECT_EQ(p0[1], c == 4 ? 1.0 : 0.0);
        EXPECT_EQ(p1[0], 1);
        EXPECT_EQ(p1[1], 1);
        EXPECT_EQ(q.GetCurvePointCorner(s, c, 1), c == 4 ? 1 : 0);
        EXPECT_TRUE(q.IsTonvaleCurveNeutral(tables::kShots, s, c));
    }
    // Lowers the end point of curve 2 from (1, 1) to (1, 0.9) at frame 0.
    q.SetCurvePointAt(s, 2, 1, 0, 1, 0.9);
    EXPECT_FALSE(q.IsTonvaleCurveNeutral(tables::kShots, s, 2));
    q.InitShotTonvaleCurve(s, 2);
    EXPECT_TRUE(q.IsTonvaleCurveNeutral(tables::kShots, s, 2));
    // The new key at frame 5 repeats the point's old position (0, 0), so having a further key is
    // enough to end neutrality.
    q.SetCurvePointAt(s, 3, 0, 5, 0, 0);  // a second key
    EXPECT_FALSE(q.IsTonvaleCurveNeutral(tables::kShots, s, 3));
    // Here the corner value comes first, then shot, curve and point. No point moves, yet the curve
    // stops being neutral.
    q.SetCurvePointCorner(1, s, 1, 0);
    EXPECT_FALSE(q.IsTonvaleCurveNeutral(tables::kShots, s, 1));
}

TEST_F(ShotTest, ResetsPutTheirValuesBack) {
    QuaI& q = *scene;
    q.SetGreenScreenLuma(s, 0.9);
    q.SetGreenScreenHue(s, 3);
    q.ResetGreenScreenKey(s);
    // These match attributes 39 and 41 in NewShotValues, so a changed default has to be changed in
    // both places.
    EXPECT_EQ(q.GetGreenScreenLuma(s), 0.375);
    EXPECT_EQ(q.GetGreenScreenHue(s), -135);

    q.SetSaturation(s, 2);
    // Puts a key away from frame 0, so the reset has more to do than rewrite the first key.
    q.SetLevelsAt(s, 10, 0.1, 0.4, 0.9);
    q.SetPrepQuadraticAt(s, 20, 0.3);
    q.SetColorMapName(s, "lut.cube");
    const double pad[4] = {0.1, 0.2, 0.3, 0.4};
    q.SetPadding(s, pad);
    // One call is expected to undo all five changes above: saturation, levels, lens term, colour
    // map name and padding.
    q.ResetPrepSettings(s);
    EXPECT_EQ(q.GetSaturationAt(s, 0), 1);
    double b, m, w;
    EXPECT_TRUE(q.GetLevelsAt(s, 0, b, m, w));
    EXPECT_EQ(m, 0.5);
    EXPECT_EQ(q.GetPrepQuadraticAt(s, 20), 0);
    // The key at frame 20 must be gone; the 0 read there comes from the key that the reset leaves
    // at frame 0.
    EXPECT_EQ(q.FindPrepQuadraticKey(s, 20), -1);
    StrBuf name;
    q.GetColorMapName(name, s);
    EXPECT_STREQ(name.CStr(), "");
    double back[4];
    q.GetPadding(s, back);
    EXPECT_EQ(back[3], 0);
}

}  // namespace
