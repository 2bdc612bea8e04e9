// Denoise: the Jacobi iteration's stopping rules, its fixed points, and serial and banded runs
// agreeing to the bit.
#include "shot/prep/prepdenoise.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "tests/support/prepimages.h"

using namespace prepimages;

namespace {

// The generator is seeded from the position, so a pixel gets the same colour whatever order the
// frame is filled in. The braces fix the order of the three draws, and the values are multiples of
// 1/255.
std::array<double, 3> Noise(int x, int y) {
    std::mt19937 g(uint32_t(x * 31 + y * 1009));
    return {(g() % 256) / 255.0, (g() % 256) / 255.0, (g() % 256) / 255.0};
}

ParallelServer* Server(int workers) {
    // Servers are never freed: their workers live until the process ends.
    static ParallelServer* servers[9] = {};
    // One server is kept for each worker count and shared by later calls. The count is the array
    // index, so it must lie between 0 and 8.
    if (!servers[workers]) servers[workers] = new ParallelServer(workers);
    return servers[workers];
}

// The Jacobi iteration written out in single precision over a float frame: step factor 0.6
// for the first six iterations and 0.8 after, neighbours replicated at the edges, stopping
// below 2^-13 or at 200 iterations.
TEST(PrepDenoise, FloatFrameMatchesTheIterationWrittenOut) {
    const int W = 11, H = 8;
    Img in(Make(3, W, H, Noise));
    for (double lambda : {0.7, 3.0}) {
        std::vector<float> f(size_t(W * H) * 3);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                for (int c = 0; c < 3; ++c)
                    f[size_t(y * W + x) * 3 + size_t(c)] = float(Pixel(in.get(), x, y)[size_t(c)]);
        // f stays as the original that pulls the result back, u is the current estimate, and next
        // receives the new one. Writing into u directly would let a pixel see neighbours that were
        // already updated.
        std::vector<float> u = f, next(u.size());
        auto at = [&](int x, int y, int c) {
            return u[size_t(std::clamp(y, 0, H - 1) * W + std::clamp(x, 0, W - 1)) * 3 + size_t(c)];
        };
        const float a = float(lambda);
        int runs = 0;
        for (int k = 0;; ++k) {
            // The first factor is the float 0.6 widened to double, which differs from the double
            // 0.6 and would change the last bits of q. For lambda 0.7 the divisor is 3.8, so q is
            // about 0.158 for six iterations and 0.211 after them.
            const double omega = k <= 5 ? double(0.6f) : 0.8;
            const float q = float(omega / (4.0 * lambda + 1.0));
            float largest = 0;
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < W; ++x)
                    for (int c = 0; c < 3; ++c) {
                        const size_t i = size_t(y * W + x) * 3 + size_t(c);
                        // The grouping matters: float addition is not associative, so another
                        // order of the four neighbours could round differently from the code under
                        // test.
                        const float around = (at(x, y + 1, c) + at(x, y - 1, c)) + (at(x - 1, y, c) + at(x + 1, y, c));
                        // The bracket is zero when lambda times the difference from the neighbours
                        // balances the distance from the original. Dividing by 4 * lambda + 1, the
                        // weight of the pixel itself, makes this a damped Jacobi step.
                        const float delta = (a * (4.0f * u[i] - around) + (u[i] - f[i])) * q;
                        next[i] = u[i] - delta;
                        largest = std::max(largest, std::fabs(delta));
                    }
            u.swap(next);
            runs = k + 1;
            // The test comes after the swap, so the step that fell below the limit is part of the
            // result and of the count. The largest change covers the three channels together.
            if (largest < 1.0 / 8192 || runs == 200) break;
        }
        int iterations = 0;
        Img out(DenoiseImage(in.get(), lambda, 0, 0, &iterations));
        ASSERT_NE(out.get(), nullptr);
        EXPECT_EQ(iterations, runs) << lambda;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                for (int c = 0; c < 3; ++c)
                    ASSERT_FLOAT_EQ(float(Pixel(out.get(), x, y)[size_t(c)]), u[size_t(y * W + x) * 3 + size_t(c)])
                        << "lambda " << lambda << " at " << x << "," << y << " channel " << c;
    }
}

TEST(PrepDenoise, AConstantImageStaysAsItIs) {
    for (int depth : {0, 1, 3}) {
        Img in(MakeFlat(depth, 8, 6, 0.4));
        const uint64_t before = Checksum(in.get());
        int iterations = 0;
        Img out(DenoiseImage(in.get(), 2.0, 0, 0, &iterations));
        // With equal neighbours and u equal to f the first change is exactly 0, so the loop stops
        // after one pass. The count is 1 and not 0 because the limit is tested after an iteration.
        EXPECT_EQ(iterations, 1);
        EXPECT_EQ(Checksum(out.get()), before);
        EXPECT_EQ(Checksum(in.get()), before);
    }
}

TEST(PrepDenoise, ABlackPixelInWhiteBrightensAndItsNeighboursDarken) {
    Img in(Make(3, 9, 9, [](int x, int y) {
        const double v = (x == 4 && y == 4) ? 0.0 : 1.0;
        return std::array<double, 3>{v, v, v};
    }));
    int iterations = 0;
    // In the first step q is 0.6 / 5 = 0.12. The black pixel rises by 4 * 0.12 to 0.48, and each
    // direct neighbour, with one black pixel among its four, falls by 0.12 to 0.88.
    Img out(DenoiseImage(in.get(), 1.0, 0, 0, &iterations));
    EXPECT_GT(Pixel(out.get(), 4, 4)[0], 0.1);
    for (auto [x, y] : {std::pair{3, 4}, {5, 4}, {4, 3}, {4, 5}}) EXPECT_LT(Pixel(out.get(), x, y)[1], 0.99);
    EXPECT_GT(iterations, 1);
    EXPECT_LE(iterations, 200);
}

TEST(PrepDenoise, IterationsAreCappedByDepth) {
    // A strong lambda spreads a step edge too slowly to stop early.
    const struct { int depth, cap; } cases[] = {{0, 100}, {1, 150}, {3, 200}};
    for (const auto& c : cases) {
        Img in(Make(c.depth, 64, 4, [](int x, int) {
            const double v = x < 32 ? 0.0 : 1.0;
            return std::array<double, 3>{v, v, v};
        }));
        int iterations = 0;
        // With lambda 500, a pixel beside the edge moves by about 500 * 0.6 / 2001 = 0.15 in the
        // first iteration. The change then has to travel 32 columns to either side, one column per
        // iteration at most.
        Img out(DenoiseImage(in.get(), 500.0, 0, 0, &iterations));
        EXPECT_EQ(iterations, c.cap) << c.depth;
    }
}

TEST(PrepDenoise, SerialAndBandedRunsAgreeToTheBit) {
    for (int depth : {1, 3}) {
        // 29 rows do not divide evenly by 3 or 8, so bands of rows cannot all have the same
        // height.
        Img in(Make(depth, 33, 29, Noise));
        int serialIterations = 0;
        // A null server selects the serial run, which serves as the reference for the worker
        // counts below.
        Img serial(DenoiseImageOn(nullptr, in.get(), 0.7, 0, &serialIterations));
        for (int workers : {1, 3, 8}) {
            int iterations = 0;
            Img banded(DenoiseImageOn(Server(workers), in.get(), 0.7, 0, &iterations));
            // The bands must agree on one largest change per iteration. If a band stopped on its
            // own maximum, the counts or the pixels would drift apart.
            EXPECT_EQ(iterations, serialIterations) << workers;
            EXPECT_EQ(Checksum(banded.get()), Checksum(serial.get())) << depth << " " << workers;
        }
    }
}

TEST(PrepDenoise, InPlaceWritesTheImageAndACopyKeepsItsMask) {
    Img in(Make(0, 10, 7, Noise));
    in->AllocMask(1);
    for (int y = 0; y < 7; ++y) {
        uint8_t m[10];
        // The largest value is 9 * 20 + 6 = 186, so the mask bytes do not wrap.
        for (int x = 0; x < 10; ++x) m[x] = uint8_t(x * 20 + y);
        in->WriteMaskRow(0, y, 10, m);
    }
    const uint64_t before = Checksum(in.get());
    Img copy(DenoiseImage(in.get(), 1.0, 0, 0));
    ASSERT_NE(copy.get(), in.get());
    EXPECT_EQ(Checksum(in.get()), before);
    uint8_t m[10];
    copy->ReadMaskRow(0, 6, 10, m);
    EXPECT_EQ(m[9], 9 * 20 + 6);

    ImgBuffer* raw = in.release();
    // The third argument asks for the work to be done in the image itself, and the returned
    // pointer is then the input. The holder lets go first and takes it back afterwards.
    ImgBuffer* same = DenoiseImage(raw, 1.0, 1, 0);
    in.reset(same);
    EXPECT_EQ(same, raw);
    EXPECT_EQ(Checksum(same), Checksum(copy.get()));
}

TEST(PrepDenoise, OnePixelKeepsItsValueAndThinFramesStayFinite) {
    Img one(Make(3, 1, 1, [](int, int) { return std::array<double, 3>{0.2, 0.7, 0.9}; }));
    Img out(DenoiseImage(one.get(), 3.0, 0, 0));
    // With edges replicated, a single pixel is its own four neighbours, so the difference is zero
    // for any usable lambda and the value cannot move.
    EXPECT_EQ(Checksum(out.get()), Checksum(one.get()));
    for (auto [w, h] : {std::pair{1, 12}, {12, 1}}) {
        Img thin(Make(1, w, h, Noise));
        Img d(DenoiseImage(thin.get(), 2.0, 0, 0));
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) EXPECT_FALSE(std::isnan(Pixel(d.get(), x, y)[0]));
    }
}

TEST(PrepDenoise, UnusableStrengthLeavesTheImage) {
    // 1e39 is finite as a double but beyond the largest float, about 3.4e38, so it would turn
    // infinite in the single-precision iteration.
    for (double lambda : {std::numeric_limits<double>::quiet_NaN(), HUGE_VAL, 1e39, -1.0}) {
        Img in(Make(3, 5, 4, Noise));
        const uint64_t before = Checksum(in.get());
        int iterations = -1;
        // The input itself comes back although no in-place work was asked for, so it must not get
        // a second holder. The counter starts at -1 to prove that 0 is written on this path.
        EXPECT_EQ(DenoiseImage(in.get(), lambda, 0, 0, &iterations), in.get());
        EXPECT_EQ(iterations, 0);
        EXPECT_EQ(Checksum(in.get()), before);
    }
}

}  // namespace
