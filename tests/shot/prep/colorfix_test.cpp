/*
 * Exercises a shot's colour correction in two forms: as .cube tables written to disk and as a
 * ColorFixEval called directly. The file tests set values on the shot, write a table and check its
 * text, and two of them read it back and apply it to a colour. Settings that treat the channels
 * separately give a one-dimensional table, while zero saturation or a hue shift mixes channels and
 * needs a cube. The evaluator tests construct a new ColorFixEval after each change to the shot.
 */
#include "shot/prep/colorfix.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "image/colormap.h"
#include "image/lutfile.h"
#include "tests/support/commalocale.h"
#include "tests/support/shotfixture.h"
#include "tests/support/tempfolder.h"

namespace fs = std::filesystem;

namespace {

struct ColorFixTest : ShotTest {
    std::vector<std::string> Lines(const fs::path& p) {
        std::ifstream in(p);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    TempFolder temp{"qv_colorfix"};
    // Initialised from temp, so it must stay declared after it.
    fs::path dir = temp.Path();
};

TEST_F(ColorFixTest, DefaultShotWritesAnEqualValueOneDimensionalTable) {
    const fs::path p = dir / "default.cube";
    ASSERT_TRUE(WriteColorFixLut(*scene, s, 0, 33, p.c_str()));
    const auto lines = Lines(p);
    // One header line and 264 rows, which is 8 rows for each of the 33 steps asked for.
    ASSERT_EQ(lines.size(), 265u);
    EXPECT_EQ(lines[0], "LUT_1D_SIZE 264");
    EXPECT_EQ(lines[1], "0.00000 0.00000 0.00000");
    EXPECT_EQ(lines[264], "1.00000 1.00000 1.00000");
    for (size_t i = 1; i < lines.size(); ++i) {
        std::istringstream in(lines[i]);
        std::string r, g, b;
        in >> r >> g >> b;
        // Comparing the strings rather than parsed numbers demands that the three columns are
        // printed identically.
        EXPECT_TRUE(r == g && g == b) << lines[i];
    }
    ColorMap* map = new ColorMap;
    ASSERT_TRUE(ReadCubeFile(map, p.c_str()));
    float rgb[3] = {0.25f, 0.5f, 0.75f};
    map->ApplyFloat(rgb, rgb, 1);
    EXPECT_NEAR(rgb[0], 0.25f, 1e-4);
    EXPECT_NEAR(rgb[1], 0.5f, 1e-4);
    EXPECT_NEAR(rgb[2], 0.75f, 1e-4);
    map->Release();
}

TEST_F(ColorFixTest, NoSaturationWritesAGreyCubeUnderAnyLocale) {
    scene->SetSaturation(s, 0.0);
    const fs::path p = dir / "grey.cube";
    {
        // The comma locale covers the write alone; the scope ends before the file is read back.
        CommaLocale comma;
        ASSERT_TRUE(comma.ok());
        ASSERT_TRUE(WriteColorFixLut(*scene, s, 0, 5, p.c_str()));
    }
    const auto lines = Lines(p);
    // A cube of size 5 has 5 x 5 x 5 = 125 rows after its header.
    ASSERT_EQ(lines.size(), 126u);
    EXPECT_EQ(lines[0], "LUT_3D_SIZE 5");
    for (size_t i = 1; i < lines.size(); ++i) {
        std::istringstream in(lines[i]);
        std::string r, g, b;
        in >> r >> g >> b;
        EXPECT_TRUE(r == g && g == b && r.find(',') == std::string::npos) << lines[i];
    }
    ColorMap* map = new ColorMap;
    ASSERT_TRUE(ReadCubeFile(map, p.c_str()));
    EXPECT_TRUE(map->HasLattice());
    EXPECT_EQ(map->sizeR, 5);
    float rgb[3] = {1.0f, 0.0f, 0.0f};
    map->ApplyFloat(rgb, rgb, 1);
    EXPECT_FLOAT_EQ(rgb[0], rgb[1]);
    EXPECT_FLOAT_EQ(rgb[1], rgb[2]);
    map->Release();
}

TEST_F(ColorFixTest, LevelsGammaAndGain) {
    // The middle level 0.55 lies halfway between 0.1 and 1.0, hence an exponent of 1.
    scene->SetLevelsAt(s, 0, 0.1, 0.55, 1.0);  // linear stretch from 0.1
    scene->SetExposure(s, 2.0);                // gain 2
    ColorFixEval eval(*scene, s, 0);
    EXPECT_EQ(eval.doLevels, 1);
    EXPECT_EQ(eval.doClip, 1);
    EXPECT_DOUBLE_EQ(eval.gammaExp, 1.0);
    EXPECT_DOUBLE_EQ(eval.gain, 2.0);
    EXPECT_DOUBLE_EQ(eval.Levels(0.05), 0.0);
    // (0.325 - 0.1) / 0.9 = 0.25, and the gain of 2 makes it 0.5. For 0.9 the same sum gives about
    // 1.78, which the clip cuts to 1.
    EXPECT_NEAR(eval.Levels(0.325), 0.5, 1e-12);
    EXPECT_DOUBLE_EQ(eval.Levels(0.9), 1.0);  // clipped
    EXPECT_FALSE(eval.NeedsCube());
}

TEST_F(ColorFixTest, LevelsOutOfOrderLeaveTheExposureAlone) {
    // Equal, reversed or non-finite levels would divide by zero or take the log of 0.
    const double cases[][3] = {{0.5, 0.5, 0.5}, {0.0, 0.0, 1.0}, {1.0, 0.5, 0.0}, {0.0, NAN, 1.0}};
    for (const auto& c : cases) {
        scene->SetLevelsAt(s, 0, c[0], c[1], c[2]);
        scene->SetExposure(s, 2.0);
        ColorFixEval eval(*scene, s, 0);
        EXPECT_EQ(eval.doClip, 0);
        EXPECT_DOUBLE_EQ(eval.Levels(0.3), 0.6) << c[0] << " " << c[1] << " " << c[2];
        // With the levels ignored the clip is off too, so values above 1 pass through.
        EXPECT_DOUBLE_EQ(eval.Levels(0.8), 1.6);
    }
}

TEST_F(ColorFixTest, NonFiniteResultsAreWrittenAsZero) {
    scene->SetExposure(s, 1e6);  // the gain overflows
    const fs::path p = dir / "huge.cube";
    ASSERT_TRUE(WriteColorFixLut(*scene, s, 0, 2, p.c_str()));
    const auto lines = Lines(p);
    ASSERT_EQ(lines.size(), 17u);
    // With an infinite gain, input 0 becomes NaN and input 1 becomes infinity, so the first and
    // last rows cover both kinds of non-finite result.
    EXPECT_EQ(lines[1], "0.00000 0.00000 0.00000");
    EXPECT_EQ(lines[16], "0.00000 0.00000 0.00000");
}

TEST_F(ColorFixTest, RefusedSizesAndFailedWritesLeaveNoFile) {
    const struct {
        int n;
        // The accepted sizes run from 2 to 256, so 1 and 257 are the nearest refused values on
        // either side; the third case has a valid size but no folder to write into.
        fs::path path;
    } cases[] = {{1, dir / "one.cube"}, {257, dir / "big.cube"}, {33, dir / "missing" / "a.cube"}};
    for (const auto& c : cases) {
        EXPECT_FALSE(WriteColorFixLut(*scene, s, 0, c.n, c.path.c_str())) << c.n;
        EXPECT_FALSE(fs::exists(c.path)) << c.n;
    }
    EXPECT_TRUE(WriteColorFixLut(*scene, s, 0, 256, (dir / "max.cube").c_str()));
}

TEST_F(ColorFixTest, HueAndCurvesFollowTheirStages) {
    scene->SetHueShift(s, 180.0);
    ColorFixEval turn(*scene, s, 0);
    EXPECT_TRUE(turn.NeedsCube());
    double rgb[3] = {0.5, 0.5, 0.5};
    turn.Apply(rgb);  // grey has no chroma to turn
    EXPECT_NEAR(rgb[0], 0.5, 1e-12);
    EXPECT_NEAR(rgb[2], 0.5, 1e-12);

    scene->SetHueShift(s, 0.0);
    // Curve 1 on red: the reset curve is the identity; the output range clamps.
    scene->SetTonvaleEnable(s, 2);
    // The order is input low, output low, input high, output high.
    const double range[4] = {0.0, 0.2, 1.0, 0.8};
    scene->SetTonvaleRange(s, range);
    ColorFixEval curves(*scene, s, 0);
    EXPECT_FALSE(curves.NeedsCube());
    double c[3] = {0.1, 0.5, 0.9};
    curves.Apply(c);
    // The range clamps and does not rescale: scaling 0.1 into 0.2..0.8 would give 0.26. Blue has
    // no curve of its own and is clamped as well.
    EXPECT_DOUBLE_EQ(c[0], 0.2);
    EXPECT_NEAR(c[1], 0.5, 1e-12);
    EXPECT_DOUBLE_EQ(c[2], 0.8);
}

}  // namespace
