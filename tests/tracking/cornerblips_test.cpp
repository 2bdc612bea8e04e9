/*
 * Draws small two-level pictures with known corners, serves them as a shot's frames and checks the
 * corner records, their packed kinds and the diagnostic pictures that come back. Some tests run
 * the whole route through FindFrameBlips or FindBlips; others fetch the plane with GetBWImage and
 * hand it to FindCornerBlips themselves, which needs a blip list set up first. Results are read
 * back from the scene, so a test that searches again either serves a new picture or clears the old
 * records.
 */
#include "tracking/cornerblips.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "base/parallel/parallelserver.h"
#include "patchkernels/blipfit.h"
#include "patchkernels/subpixkernels.h"
#include "platform/cpufeatures.h"
#include "shot/views/frameviews.h"
#include "tests/shot/frameviewfixture.h"
#include "tracking/blipfind.h"
#include "tracking/blipgrid.h"

namespace {

constexpr int kW = 240, kH = 180;
constexpr uint16_t kDark = 12000, kLight = 52000;

// The predicate gets x to the right and y downwards and is asked once per pixel. One row buffer is
// refilled for each y, so a row has to be written out before the next is formed.
ImgBuffer* Picture(const std::function<bool(int, int)>& light) {
    ImgBuffer* image = NewMono48(kW, kH, nullptr);
    std::vector<uint16_t> row(static_cast<size_t>(kW));
    for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; ++x) row[size_t(x)] = light(x, y) ? kLight : kDark;
        image->WriteGreyRow16(0, y, kW, row.data());
    }
    return image;
}

// Corner finding is switched on for the shot here, and undo stays suspended from SetUp to
// TearDown, so the tests can change settings freely.
struct CornerBlipsTest : frameviewfixture::FrameViewTest {
    void SetUp() override {
        FrameViewTest::SetUp();
        // A null kernel pointer is the sign that the tables are not built yet. The comma keeps
        // both calls under the one condition, with the CPU features detected before the tables are
        // built.
        if (!SubpixLanczos2F) DetectCpuFeatures(), BuildSubpixKernelTables();
        BuildBlipFitMatrix();
        scene->SuspendUndo();
        scene->SetFindCorners(s, 1);
    }
    void TearDown() override {
        // Pairs with the suspend in SetUp and has to come before the base class takes the fixture
        // down.
        scene->ResumeUndo();
        FrameViewTest::TearDown();
    }
    // Corners only: the spot classes have no density.
    void CornersOnly() {
        scene->SetBlipDensityB(s, 0);
        scene->SetBlipDensityS(s, 0);
    }
    // The records come in list order, so b[0] in the tests is the first one stored for the frame.
    std::vector<BlipRec> Blips(int f) {
        std::vector<BlipRec> out(size_t(scene->GetBlipCount(s, f)));
        for (size_t i = 0; i < out.size(); ++i) scene->GetBlip(s, f, int(i), out[i]);
        return out;
    }
    // Turns a normalised coordinate into a pixel position with pixel centres at whole numbers: -1
    // is the outer border at -0.5, 0 is 119.5 and 1 is 239.5.
    double Px(float x) const { return (double(x) + 1) * kW / 2 - 0.5; }
    double Py(float y) const { return (double(y) + 1) * kH / 2 - 0.5; }
};

// The quadrant right of and below (100, 80) is light; the edges meet at (99.5, 79.5).
bool Quadrant(int x, int y) { return x >= 100 && y >= 80; }
// The same turned half a turn: the edges meet at (139.5, 99.5) and the vertical edge is met
// first in scan order.
bool TurnedQuadrant(int x, int y) { return x < kW - 100 && y < kH - 80; }

TEST_F(CornerBlipsTest, RightAngleGivesOneCornerWhoseKindIgnoresChainOrder) {
    CornersOnly();
    struct Case {
        bool (*light)(int, int);
        double x, y;
    } cases[] = {{Quadrant, 99.5, 79.5}, {TurnedQuadrant, 139.5, 99.5}};
    int kinds[2] = {};
    for (int c = 0; c < 2; ++c) {
        Serve(Picture(cases[c].light));
        // Goes through the full per-frame search, so the density settings cleared above matter: a
        // spot record would break the count of one.
        FindFrameBlips(*scene, s, 0, nullptr);
        const std::vector<BlipRec> b = Blips(0);
        ASSERT_EQ(b.size(), 1u) << c;
        EXPECT_EQ(b[0].kind & kBlipCornerBit, kBlipCornerBit);
        EXPECT_NEAR(Px(b[0].x), cases[c].x, 1.5) << c;
        EXPECT_NEAR(Py(b[0].y), cases[c].y, 1.5) << c;
        EXPECT_GT(b[0].merit, 0);
        EXPECT_EQ(b[0].size, 0);
        EXPECT_EQ(b[0].object, -1);  // no roto layers: the assignment leaves it
        EXPECT_EQ(b[0].trackerId, -1);
        EXPECT_EQ(b[0].prev, -1);
        EXPECT_EQ(b[0].next, -1);
        kinds[c] = b[0].kind;
    }
    // Two edges a quarter turn apart: the fields differ by 8 of 32.
    const int p = (kinds[0] >> 5) & 31, q = kinds[0] & 31;
    // Adding 16, masking and taking 16 off wraps the difference into -16..15 before abs. For p =
    // 30 and q = 6 the plain difference is 24, while (24 + 16) & 31 = 8 gives -8, the quarter turn
    // expected.
    EXPECT_NEAR(std::abs(((p - q + 16) & 31) - 16), 8, 1);
    // Turned half a turn, each edge's outward direction turns by 16 of 32 while the other chain
    // is found first; the kind is the turned one all the same.
    EXPECT_TRUE(BlipKindsCompatible(kinds[1], kBlipCornerBit | (((p + 16) & 31) << 5) | ((q + 16) & 31)))
        << kinds[0] << " " << kinds[1];
}

TEST_F(CornerBlipsTest, KindIsTheSameForEitherEdgeOrder) {
    // Steps of 3 and 5 pair many different remainders modulo 8, so directions that round down and
    // up are both tried.
    for (int a = 0; a < 256; a += 3)
        for (int b = 0; b < 256; b += 5) {
            // Each direction of 256 steps is rounded to the nearest of 32: 12 gives 1 + 1 = 2. The
            // masked difference is 16 for opposite directions, where the kind does keep the
            // argument order and the equality below would not hold.
            const int reduced = (((b / 8 + (b / 4) % 2) - (a / 8 + (a / 4) % 2)) & 31);
            if (reduced == 16) continue;  // opposite edges never make a corner
            EXPECT_EQ(CornerBlipKind(a, b), CornerBlipKind(b, a)) << a << " " << b;
        }
    // Hand values: 0 and 64 reduce to 0 and 8; 254 reduces to 31 + 1 = 0 mod 32.
    EXPECT_EQ(CornerBlipKind(0, 64), kBlipCornerBit | (0 << 5) | 8);
    EXPECT_EQ(CornerBlipKind(64, 0), kBlipCornerBit | (0 << 5) | 8);
    EXPECT_EQ(CornerBlipKind(254, 64), kBlipCornerBit | (0 << 5) | 8);
    // 200 reduces to 25, and from 25 to 0 is -25 & 31 = 7 steps, less than half a turn, so the
    // pair keeps its order.
    EXPECT_EQ(CornerBlipKind(200, 0), kBlipCornerBit | (25 << 5) | 0);
}

TEST_F(CornerBlipsTest, KindOrderAtExactlyHalfATurn) {
    // Directions 16 steps of 32 apart keep the order they come in; 17 apart swap.
    EXPECT_EQ(CornerBlipKind(0, 128), kBlipCornerBit | (0 << 5) | 16);
    // From 16 to 0 is again 16 steps modulo 32, so this pair is not swapped either and the two
    // orders give different kinds.
    EXPECT_EQ(CornerBlipKind(128, 0), kBlipCornerBit | (16 << 5) | 0);
    EXPECT_EQ(CornerBlipKind(0, 136), kBlipCornerBit | (17 << 5) | 0);
    EXPECT_EQ(CornerBlipKind(0, 120), kBlipCornerBit | (0 << 5) | 15);
}

TEST_F(CornerBlipsTest, CornersNearTheLeftOrTopBorderAreDropped) {
    // A light wedge of 60 degrees with its apex at (ax, ay), opening right (or down): the
    // edges are found away from the border and meet at the apex. Filter size 7: an apex
    // closer than 7 pixels to the border is dropped.
    CornersOnly();
    struct Case {
        bool down;
        double apex;
        size_t blips;
    } cases[] = {{false, 4, 0}, {false, 11, 1}, {true, 4, 0}, {true, 11, 1}};
    for (const Case& c : cases) {
        // Half of the 60 degrees, as the wedge reaches equally far to both sides of its axis.
        const double t = std::tan(0.5235987755982988);
        Serve(Picture([&](int x, int y) {
            // The half pixel measures from the image's outer border to the pixel centre. u is the
            // depth behind the apex and v the distance from the axis, which runs through the
            // middle of the image.
            const double u = c.down ? y + 0.5 - c.apex : x + 0.5 - c.apex;
            const double v = c.down ? x + 0.5 - 120 : y + 0.5 - 90;
            return u > 0 && std::fabs(v) < u * t;
        }));
        FindFrameBlips(*scene, s, 0, nullptr);
        const std::vector<BlipRec> b = Blips(0);
        ASSERT_EQ(b.size(), c.blips) << c.down << " " << c.apex;
        if (c.blips) {
            // Px and Py count from the first pixel's centre; the added 0.5 brings them back to the
            // border distance in which the apex is given.
            EXPECT_NEAR(c.down ? Py(b[0].y) + 0.5 : Px(b[0].x) + 0.5, c.apex, 1.5) << c.down;
        }
    }
}

// The finder has to append: a record already in the list stays first and unchanged, whether the
// settings give one corner or none.
TEST_F(CornerBlipsTest, EarlierBlipsStayAndSettingsThatFindNothing) {
    BlipRec earlier;
    earlier.kind = 1;
    earlier.x = 0.25f;
    earlier.y = -0.5f;
    earlier.merit = 999;
    // The bytes are copied before the scene sees the record, so fields not set above are compared
    // as well.
    const std::string before(reinterpret_cast<const char*>(&earlier), sizeof earlier);
    struct Case {
        const char* name;
        int field;
        double value;  // NaN: leave the settings at their defaults
        bool (*light)(int, int);
        size_t corners;
    } cases[] = {
        {"defaults", 10, NAN, Quadrant, 1},
        {"no edges", 10, NAN, [](int, int) { return false; }, 0},
        {"filter as large as the image", 10, kH, Quadrant, 0},
        {"edge threshold out of reach", 11, 2.0, Quadrant, 0},
        {"chains too short", 13, 1e9, Quadrant, 0},
        {"end fit of one point", 17, 0, Quadrant, 0},
        {"every point skipped", 16, 1e9, Quadrant, 0},
        {"negative skip", 16, -5, Quadrant, 0},
        {"no gap", 14, 0, Quadrant, 0},
        {"least angle half a turn", 19, 180, Quadrant, 0},
    };
    for (const Case& c : cases) {
        // Without the reset a case would inherit the value the previous one set and could find
        // nothing for the wrong reason.
        scene->ResetBlipSettings(s, -1);
        if (!std::isnan(c.value)) {
            // Fields 11, 12 and from 18 on are written as doubles, the others as integers; the
            // same split is used in the next test.
            if (c.field == 11 || c.field == 12 || c.field >= 18)
                scene->SetD(c.value, tables::kShots, s, 11, c.field);
            else
                scene->SetI(int(c.value), tables::kShots, s, 11, c.field);
        }
        Serve(Picture(c.light));
        Plane16* image = GetBWImage(*scene, s, 0, nullptr);
        ASSERT_TRUE(image) << c.name;
        // Gives the frame a list with one record, to which the search then adds.
        scene->SetBlipList(s, 0, &earlier, 1);
        FindCornerBlips(*scene, s, 0, *image);
        // Released before the assertions below, since a failed ASSERT leaves the test at once.
        FreePlane16(image);
        const std::vector<BlipRec> b = Blips(0);
        ASSERT_EQ(b.size(), 1 + c.corners) << c.name;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.data()), sizeof(BlipRec)), before) << c.name;
    }
}

TEST_F(CornerBlipsTest, ExtremeSettingsStayInsideTheImage) {
    // An edge threshold of 0 lets chains run into the zero border; huge gaps and extensions
    // reach past the cell grid.
    struct Case {
        // 2000000000 still fits a 32-bit int but twice that does not, so sums with these gaps and
        // extensions are put under strain. NaN is a real setting here, not the mark for defaults.
        int field;
        double value;
    } cases[] = {{11, 0.0},   {12, -1.0},   {14, 2000000000}, {15, 2000000000}, {17, 2000000000},
                 {18, 1e300}, {18, -1e300}, {19, NAN},        {13, 0}};
    for (const Case& c : cases) {
        scene->ResetBlipSettings(s, -1);
        if (c.field == 11 || c.field == 12 || c.field >= 18)
            scene->SetD(c.value, tables::kShots, s, 11, c.field);
        else
            scene->SetI(int(c.value), tables::kShots, s, 11, c.field);
        // A disc of radius 60 about (120, 90) gives curved chains, and the strip left of x = 50
        // gives a straight edge that runs to the top and bottom borders.
        Serve(Picture([](int x, int y) { return (x - 120) * (x - 120) + (y - 90) * (y - 90) < 3600 || x < 50; }));
        Plane16* image = GetBWImage(*scene, s, 0, nullptr);
        ASSERT_TRUE(image);
        scene->NewBlipList(s, 0);
        FindCornerBlips(*scene, s, 0, *image);
        FreePlane16(image);
        for (const BlipRec& b : Blips(0)) {
            // How many corners are found is left open. The strict comparisons also fail for a NaN
            // coordinate.
            EXPECT_TRUE(b.x > -1 && b.x < 1 && b.y > -1 && b.y < 1) << c.field << " " << c.value;
            EXPECT_EQ(b.kind & kBlipCornerBit, kBlipCornerBit);
        }
    }
}

TEST_F(CornerBlipsTest, HueColourHandValues) {
    // Red is the low byte and blue the high one. The channels are scaled by the first argument and
    // rounded: 0.9 * 0.5 * 255 = 114.75 gives 115, and a strength of 0 is black at any hue.
    EXPECT_EQ(HueColor(1, 0), 0x0000FFu);
    EXPECT_EQ(HueColor(1, 1.5), 0xB4B400u);                // green and blue at sqrt(1/2)
    EXPECT_EQ(HueColor(0.9, -0.75), (199u << 16) | 115u);  // hue 2.25: red 0.5, blue sqrt(3/4)
    EXPECT_EQ(HueColor(0, 2), 0u);
}

TEST_F(CornerBlipsTest, DiagnosticPicturesShowChainsCornersAndGradient) {
    Serve(Picture(Quadrant));
    auto pixel = [](const BmpImage& b, int x, int y) {
        // Rows are stored bottom up, hence the flip by lastRow. The three bytes are packed with
        // the first one highest, which puts blue on top as in HueColor.
        const uint8_t* p = b.pixels + int64_t(b.lastRow - y) * b.stride + 3 * x;
        return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
    };
    BmpImage chains;
    CornerDiagnosticImage(*scene, s, 0, chains, kCornerViewChains);
    ASSERT_TRUE(chains.pixels);
    ASSERT_EQ(chains.width, kW);
    int corner = 0, lit = 0;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            const uint32_t c = pixel(chains, x, y);
            if (c == 0xF0F0F0u) {
                ++corner;
                EXPECT_NEAR(x, 99.5, 1.5);
                EXPECT_NEAR(y, 79.5, 1.5);
            } else if (c) {
                ++lit;
                // Being close to either edge line is enough, as a chain pixel belongs to one edge
                // and may be far from the other.
                EXPECT_TRUE(std::abs(x - 99.5) < 3 || std::abs(y - 79.5) < 3) << x << " " << y;
            }
        }
    EXPECT_EQ(corner, 1);
    // The edges are about 100 and 140 pixels long, so well under half of their total length has to
    // be lit.
    EXPECT_GT(lit, 100);  // both edges traced most of their length
    chains.Free();

    BmpImage gradient;
    CornerDiagnosticImage(*scene, s, 0, gradient, 0);
    ASSERT_TRUE(gradient.pixels);
    // Two points on the horizontal and the vertical edge, then one in the flat dark area, where
    // the gradient is zero.
    EXPECT_NE(pixel(gradient, 160, 79), 0u);
    EXPECT_NE(pixel(gradient, 99, 130), 0u);
    EXPECT_EQ(pixel(gradient, 30, 30), 0u);
    gradient.Free();
}

TEST_F(CornerBlipsTest, WorkerCountsGiveIdenticalBytes) {
    // Servers are never stopped: these live for the process.
    static ParallelServer* servers[] = {new ParallelServer(0), new ParallelServer(1), new ParallelServer(3),
                                        new ParallelServer(8)};
    // A light rectangle inside the frame, so four corners are expected. The spot classes stay on
    // here, which is why corners are counted by their bit.
    Serve(Picture([](int x, int y) { return x >= 60 && x < 180 && y >= 45 && y < 135; }));
    std::string first;
    for (ParallelServer* server : servers) {
        // Empties the lists so that records of the previous server's run are not mixed into this
        // one.
        for (int f = 0; f <= 5; ++f) scene->ClearBlips(s, f);
        ASSERT_EQ(FindBlips(*scene, s, 0, 5, server), 1);
        std::string bytes;
        for (int f = 0; f <= 5; ++f) {
            const std::vector<BlipRec> b = Blips(f);
            int corners = 0;
            for (const BlipRec& r : b) corners += (r.kind & kBlipCornerBit) != 0;
            EXPECT_EQ(corners, 4) << f;
            bytes.append(reinterpret_cast<const char*>(b.data()), b.size() * sizeof(BlipRec));
        }
        // The first server's bytes, all six frames in order, are the reference for the others.
        if (first.empty()) first = bytes;
        EXPECT_EQ(bytes, first) << server->Workers() << " workers";
    }
}

}  // namespace
