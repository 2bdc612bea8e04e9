#include "reproject/texaccum.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

// Cells are cleared a block at a time when first written, and the planes of a freed
// accumulator are reused dirty: what was never written must read empty, and what was written
// must hold exactly the sums a cleared cell takes.
namespace {

constexpr int W = 130, H = 3;  // two whole blocks and a ragged one of two columns

// Leaves every cell of a W x H accumulator of the mode non-zero, then frees it for reuse.
void LeaveDirtyCells(int alphaFlag, int mode) {
    MTGAccum dirty(0, W, H, alphaFlag, mode);
    const float rgb[3] = {7, 7, 7};
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) dirty.Add(x, y, rgb, 255, 3);
}

bool Zero(const MTGAccum::Cell& c) {
    for (double v : {c.r, c.g, c.b, c.a, c.rr, c.gg, c.bb, c.w})
        if (v != 0 || std::signbit(v)) return false;
    return true;
}

TEST(TexAccumBlocks, FirstSumsAreThoseOfClearedCells) {
    // Red is -0: a sum from a cleared cell is 0 + -0 = +0, a best sample keeps -0.
    const struct {
        int mode, alphaFlag;
        bool negativeRed;
    } modes[] = {{0, 0, false}, {0, 1, false}, {1, 0, false}, {2, 0, true}, {2, 1, true}};
    // Runs over a whole block, part of one and the whole ragged last block; every other texel
    // of the row is left out.
    const struct { int x0, y, n; } runs[] = {{64, 0, 64}, {3, 1, 10}, {128, 2, 2}};
    for (const auto& m : modes) {
        LeaveDirtyCells(m.alphaFlag, m.mode);
        MTGAccum acc(0, W, H, m.alphaFlag, m.mode);
        ASSERT_TRUE(acc.Valid());
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) ASSERT_TRUE(Zero(acc.At(x, y))) << m.mode << " " << x << " " << y;
        std::vector<float> rgb(4 * 64), alpha(64, 255);
        bool ok[64];
        for (int i = 0; i < 64; ++i) {
            rgb[4 * size_t(i)] = -0.0f, rgb[4 * size_t(i) + 1] = 0.25f, rgb[4 * size_t(i) + 2] = 1;
            ok[i] = i % 2 == 0;
        }
        for (const auto& r : runs)
            acc.AddRun(r.x0, r.y, r.n, ok, reinterpret_cast<const float(*)[4]>(rgb.data()), alpha.data(), 0.5f);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                bool taken = false;
                for (const auto& r : runs) taken |= y == r.y && x >= r.x0 && x < r.x0 + r.n && (x - r.x0) % 2 == 0;
                const MTGAccum::Cell c = acc.At(x, y);
                if (!taken) {
                    EXPECT_TRUE(Zero(c)) << m.mode << m.alphaFlag << " " << x << " " << y;
                    continue;
                }
                EXPECT_EQ(c.r, 0.0) << m.mode << m.alphaFlag << " " << x;
                EXPECT_EQ(std::signbit(c.r), m.negativeRed) << m.mode << m.alphaFlag << " " << x;
                EXPECT_EQ(c.g, 0.125 / (m.mode == 2 ? 0.5 : 1)) << m.mode << m.alphaFlag << " " << x;
                EXPECT_EQ(c.b, m.mode == 2 ? 1.0 : 0.5) << m.mode << m.alphaFlag << " " << x;
                EXPECT_EQ(c.w, 0.5) << m.mode << m.alphaFlag << " " << x;
            }
        // A row resolves as its texels one by one, written blocks or not.
        for (int y = 0; y < H; ++y) {
            std::vector<float> row(4 * size_t(W), 9.0f);
            acc.ResolveRow(y, row.data());
            for (int x = 0; x < W; ++x) {
                float one[4];
                acc.Resolve(x, y, one);
                for (int k = 0; k < 4; ++k)
                    ASSERT_EQ(std::signbit(row[4 * size_t(x) + size_t(k)]), std::signbit(one[k])) << x << " " << y;
                for (int k = 0; k < 4; ++k) ASSERT_EQ(row[4 * size_t(x) + size_t(k)], one[k]) << x << " " << y;
            }
        }
    }
}

// Holes fill from a written block into blocks never written, which stay empty elsewhere.
TEST(TexAccumBlocks, HolesFillAcrossBlocks) {
    for (int mode : {0, 1, 2}) {
        LeaveDirtyCells(0, mode);
        MTGAccum filled(0, W, H, 0, mode);
        const float rgb[3] = {0.5f, 0.25f, 0.75f};
        filled.Add(63, 1, rgb, 255, 2);
        MTGAccum::Cell want = filled.At(63, 1);
        filled.FillHoles();
        const struct {
            int x, y;
            bool hasSample;
        } cells[] = {{64, 1, true},  {63, 0, true}, {63, 2, true},   {62, 1, true},  {64, 0, false},
                     {65, 1, false}, {0, 0, false}, {129, 2, false}, {100, 1, false}};
        for (const auto& c : cells) {
            const MTGAccum::Cell got = filled.At(c.x, c.y);
            if (!c.hasSample) {
                EXPECT_TRUE(Zero(got)) << mode << " " << c.x << " " << c.y;
                continue;
            }
            EXPECT_EQ(got.r, want.r) << mode << " " << c.x << " " << c.y;
            EXPECT_EQ(got.g, want.g) << mode << " " << c.x << " " << c.y;
            EXPECT_EQ(got.b, want.b) << mode << " " << c.x << " " << c.y;
            EXPECT_EQ(got.w, want.w) << mode << " " << c.x << " " << c.y;
        }
        // The same rows resolved filled without filling the cells.
        LeaveDirtyCells(0, mode);
        MTGAccum resolved(0, W, H, 0, mode);
        resolved.Add(63, 1, rgb, 255, 2);
        for (int y = 0; y < H; ++y) {
            std::vector<float> a(4 * size_t(W)), b(4 * size_t(W));
            filled.ResolveRow(y, a.data());
            resolved.ResolveFilledRow(y, b.data());
            for (size_t k = 0; k < a.size(); ++k) ASSERT_EQ(a[k], b[k]) << mode << " " << y << " " << k;
        }
    }
}

}  // namespace
