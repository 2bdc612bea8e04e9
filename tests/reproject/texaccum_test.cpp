/*
 * Exercises an accumulator that blends weighted colour samples per texel and resolves them to four
 * floats. Add gathers sums, or the best sample, under a mode and alpha flag fixed at construction;
 * Resolve and ResolveRow turn them into colours, and FillHoles spreads filled texels one step into
 * empty ones. A cell weight of zero means empty. The last two tests cover free functions, the
 * storage limit and the alpha ramp.
 */
#include "reproject/texaccum.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

struct Sample {
    float r, g, b, alpha, w;
};

TEST(TexAccum, BlendModes) {
    // Alpha runs from 0 to 255 and, with the flag set, scales the weight when averaging or picking
    // the best. Average by alpha: red counts 1 * 1, green 5 * 0 and blue 5 * 0.2 = 1, so red and
    // blue get 1 / 2 each. For the best sample, weight 9 at alpha 0 scores 0 and loses to 0.2.
    const struct {
        const char* name;
        int mode, alphaFlag;
        std::vector<Sample> samples;
        float want[4];
    } cases[] = {
        {"best keeps the first of equal weights",
         2,
         0,
         {{1, 0, 0, 255, 2}, {0, 1, 0, 255, 2}, {0, 0, 1, 255, 1}},
         {1, 0, 0, 1}},
        {"best takes a heavier one", 2, 0, {{1, 0, 0, 255, 1}, {0, 1, 0, 255, 2}}, {0, 1, 0, 1}},
        {"best with alpha: alpha 0 never wins", 2, 1, {{1, 1, 1, 0, 9}, {0.5f, 0, 0, 51, 1}}, {0.5f, 0, 0, 0.2f}},
        {"best with only alpha 0", 2, 1, {{1, 1, 1, 0, 9}}, {0, 0, 0, 0}},
        {"average", 0, 0, {{1, 0, 0, 0, 1}, {0, 0, 1, 0, 3}}, {0.25f, 0, 0.75f, 1}},
        {"average by alpha", 0, 1, {{1, 0, 0, 255, 1}, {0, 1, 0, 0, 5}, {0, 0, 1, 51, 5}}, {0.5f, 0, 0.5f, 1}},
        {"average with alpha all 0", 0, 1, {{1, 0, 0, 0, 1}}, {0, 0, 0, 0}},
        {"unknown mode averages", 7, 0, {{1, 0, 0, 0, 1}, {0, 0, 0, 0, 1}}, {0.5f, 0, 0, 1}},
        {"variability of one sample", 1, 0, {{0.3f, 0.6f, 0.9f, 0, 0.7f}}, {0.3f, 0.6f, 0.9f, 0}},
        // Red varies 0 / 1 with equal weights: variance 0.25; green 0 / 1 too: summed 0.5.
        {"variability", 1, 0, {{0, 0, 0.5f, 0, 1}, {1, 1, 0.5f, 0, 1}}, {0.5f, 0.5f, 0.5f, float(std::sqrt(0.5))}},
        {"no samples", 0, 0, {}, {0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        MTGAccum acc(0, 2, 2, c.alphaFlag, c.mode);
        ASSERT_TRUE(acc.Valid());
        for (const auto& s : c.samples) {
            const float rgb[3] = {s.r, s.g, s.b};
            acc.Add(1, 1, rgb, s.alpha, s.w);
        }
        float got[4];
        acc.Resolve(1, 1, got);
        for (int k = 0; k < 4; ++k) EXPECT_NEAR(got[k], c.want[k], 1e-5) << c.name << " " << k;
        acc.Resolve(0, 0, got);
        EXPECT_EQ(got[3], 0.0f) << c.name;
    }
}

// A row resolves as its texels one by one, in every mode, filled, empty and alpha-0 alike.
TEST(TexAccum, RowsResolveAsTheirTexels) {
    for (int mode : {0, 1, 2, 7})
        for (int alphaFlag : {0, 1}) {
            MTGAccum acc(0, 5, 2, alphaFlag, mode);
            for (int x = 0; x < 5; ++x) {
                const float rgb[3] = {0.1f * x, 0.7f - 0.1f * x, 0.3f};
                // Column 2 is left out as a hole. After FillHoles row 0 still has a gap there,
                // since none of its direct neighbours held a sample, so both filled and empty
                // texels are compared.
                if (x != 2) acc.Add(x, 1, rgb, float(51 * (x % 3)), 0.5f + x);
                if (x == 4) acc.Add(x, 1, rgb, 255, 0.25f);
            }
            acc.FillHoles();
            for (int y = 0; y < 2; ++y) {
                float row[5 * 4];
                std::fill(row, row + 20, 9.0f);
                acc.ResolveRow(y, row);
                for (int x = 0; x < 5; ++x) {
                    float one[4];
                    acc.Resolve(x, y, one);
                    for (int k = 0; k < 4; ++k) EXPECT_EQ(row[4 * x + k], one[k]) << mode << alphaFlag << x << y << k;
                }
            }
        }
}

// Rows resolve with their holes filled as FillHoles then ResolveRow give them, leaving the
// cells alone: lone holes, holes at the edges and holes beside diagonals only.
TEST(TexAccum, RowsResolveFilledAsAfterFillHoles) {
    constexpr int W = 7, H = 5;
    for (int mode : {0, 1, 2, 7})
        for (int alphaFlag : {0, 1}) {
            MTGAccum filled(0, W, H, alphaFlag, mode), resolved(0, W, H, alphaFlag, mode);
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < W; ++x) {
                    // The pattern leaves scattered holes, (0, 0) among them, and the second
                    // condition empties a 3 by 2 corner, so that (6, 4) has no sample next to it
                    // even diagonally.
                    if ((x * 3 + y * 5) % 4 == 0 || (x >= 4 && y >= 3)) continue;
                    const float rgb[3] = {0.1f * x, 0.6f - 0.05f * y, 0.2f + 0.03f * x * y};
                    for (MTGAccum* a : {&filled, &resolved}) a->Add(x, y, rgb, float(40 * ((x + y) % 5)), 0.3f + x);
                }
            filled.FillHoles();
            for (int y = 0; y < H; ++y) {
                float want[W * 4], got[W * 4];
                filled.ResolveRow(y, want);
                resolved.ResolveFilledRow(y, got);
                for (int k = 0; k < W * 4; ++k) ASSERT_EQ(got[k], want[k]) << mode << alphaFlag << " " << k << " " << y;
            }
            EXPECT_EQ(resolved.At(0, 0).w, 0.0) << mode << alphaFlag;
            EXPECT_NE(filled.At(0, 0).w, 0.0) << mode << alphaFlag;
            EXPECT_EQ(filled.At(6, 4).w, 0.0) << mode << alphaFlag;  // far from any sample
        }
}

TEST(TexAccum, VariabilityNeverNegative) {
    // Many equal samples: rounding may take the summed variance below zero.
    MTGAccum acc(0, 1, 1, 0, 1);
    const float rgb[3] = {0.1f, 0.7f, 0.3f};
    for (int i = 0; i < 1000; ++i) acc.Add(0, 0, rgb, 0, 0.37f);
    float got[4];
    acc.Resolve(0, 0, got);
    // The square root of a variance below zero would be NaN, so a finite result shows that the
    // variance is floored before the root.
    EXPECT_TRUE(std::isfinite(got[3]));
    EXPECT_NEAR(got[3], 0.0f, 1e-3);
}

TEST(TexAccum, FillHolesGrowsOneTexel) {
    MTGAccum acc(0, 3, 3, 0, 0);
    const float red[3] = {1, 0, 0};
    acc.Add(1, 1, red, 0, 2);
    acc.FillHoles();
    // The corners touch the red texel only diagonally and stay empty; each other hole takes the
    // sums of its one filled neighbour, red 2 over weight 2, and resolves to 1.
    const bool filled[3][3] = {{false, true, false}, {true, true, true}, {false, true, false}};
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 3; ++x) {
            EXPECT_EQ(acc.At(x, y).w != 0, filled[y][x]) << x << " " << y;
            float got[4];
            acc.Resolve(x, y, got);
            EXPECT_EQ(got[0], filled[y][x] ? 1.0f : 0.0f);
        }

    // Diagonals join only beside a filled texel above or below; fills are from the originals.
    MTGAccum b(0, 3, 2, 0, 0);
    const float green[3] = {0, 1, 0}, blue[3] = {0, 0, 1};
    b.Add(0, 0, green, 0, 1);
    b.Add(1, 0, blue, 0, 3);
    b.FillHoles();
    float got[4];
    b.Resolve(1, 1, got);  // above (blue) and above-left (green)
    EXPECT_NEAR(got[1], 0.25, 1e-6);
    EXPECT_NEAR(got[2], 0.75, 1e-6);
    b.Resolve(2, 1, got);  // only a diagonal neighbour held samples
    EXPECT_EQ(b.At(2, 1).w, 0.0);
    b.Resolve(2, 0, got);  // left (blue) only: the filled (2, 1) does not feed it
    EXPECT_EQ(b.At(2, 0).w, 3.0);
    EXPECT_NEAR(got[2], 1.0, 1e-6);
}

TEST(TexAccum, SizesOutsideTheLimits) {
    // The last size passes the limit on each side but not the one on texels, as 65535 squared is
    // far above 2^27. An invalid accumulator must still accept each call, and Resolve must write
    // its output: the 9 in got[3] has to become 0.
    for (auto [w, h] : {std::pair{0, 10}, {10, 0}, {-1, 5}, {70000, 1}, {1, 70000}, {65535, 65535}}) {
        MTGAccum acc(0, w, h, 0, 0);
        EXPECT_FALSE(acc.Valid()) << w << " " << h;
        const float rgb[3] = {1, 1, 1};
        acc.Add(0, 0, rgb, 255, 1);
        acc.FillHoles();
        float got[4] = {9, 9, 9, 9};
        acc.Resolve(0, 0, got);
        EXPECT_EQ(got[3], 0.0f);
    }
    MTGAccum one(0, 1, 1, 0, 0);
    EXPECT_TRUE(one.Valid());
    const float rgb[3] = {1, 1, 1};
    one.Add(1, 0, rgb, 255, 1);  // outside: ignored
    one.Add(0, -1, rgb, 255, 1);
    EXPECT_EQ(one.At(0, 0).w, 0.0);
}

TEST(TexAccum, TexturesTheStoreCanHold) {
    // 16 bytes a texel and an int byte count: 2^27 texels are one too many.
    const struct {
        int w, h;
        bool fits;
    } cases[] = {{1, 1, true},        {65535, 1, true},     {65536, 1, false},    {0, 4, false},
                 {4, -1, false},      {8192, 16383, true},  {8192, 16384, false}, {16384, 8191, true},
                 {65535, 2048, true}, {65535, 2049, false}, {11585, 11585, true}, {11586, 11586, false}};
    // The sizes sit on either side of the bound: 8192 x 16384 is exactly 2^27 and fails, 11585
    // squared is 134212225 and fits, 11586 squared is 134235396 and does not. 65536 x 1 fails on
    // its side length, despite the small area.
    for (const auto& c : cases) EXPECT_EQ(TexStoreFits(c.w, c.h), c.fits) << c.w << " " << c.h;
}

// The ramp falls from 1 at start to 0 at end as 1 - ((q - start) / (end - start)) ^ exponent,
// clamped outside: q 0.6 from 0.2 to 1.0 gives 1 - 0.4 / 0.8 = 0.5. With start equal to end it
// becomes a step: q at start gives 1, q above it 0.
TEST(TexAccum, AlphaRamp) {
    const struct {
        double q, start, exponent, end, want;
    } cases[] = {
        {0.0, 0, 1, 1, 1.0},     {0.25, 0, 1, 1, 0.75},   {1.0, 0, 1, 1, 0.0},
        {1.5, 0, 1, 1, 0.0},     {-1, 0, 1, 1, 1.0},      {0.5, 0, 2, 1, 0.75},
        {0.3, 0.2, 1, 0.2, 0.0}, {0.2, 0.2, 1, 0.2, 1.0}, {0.6, 0.2, 1, 1.0, 0.5},
    };
    for (const auto& c : cases) EXPECT_NEAR(TexAlphaRamp(c.q, c.start, c.exponent, c.end), c.want, 1e-12) << c.q;
}

}  // namespace
