#include "geotrack/fragbuffer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "base/parallel/parallelserver.h"

namespace {

std::string Row(const JeoFragBuffer& b, int y) {
    std::string s;
    for (int x = 0; x < b.Width(); ++x) s += b.Pixel(x, y).part >= 0 ? char('0' + b.Pixel(x, y).part) : '.';
    return s;
}

int SpanCount(const JeoFragBuffer& b) {
    int n = 0;
    for (int p = 0; p < b.Producers(); ++p)
        for (int k = 0; k < b.Buckets(); ++k) n += b.Spans(p, k).Count();
    return n;
}

TEST(JeoFragBuffer, AClearedPixelHasNoPartNoFaceAndFarDepth) {
    JeoFragBuffer b(4, 3);
    EXPECT_EQ(b.Pixel(3, 2).part, -1);
    EXPECT_EQ(b.Pixel(3, 2).face, -1);
    EXPECT_EQ(b.Pixel(3, 2).depth, 1e20f);
}

TEST(JeoFragBuffer, SpansCoverThePixelsBetweenTheirEnds) {
    JeoFragBuffer b(10, 4);
    b.EmitSpan({2.3f, 1.0f, 1.0f}, {6.7f, 1.0f, 5.4f}, 2, 7, 0);
    const JeoSpan& s = b.Spans(0, 1)[0];
    EXPECT_EQ(s.x, 3);
    EXPECT_EQ(s.length, 4);
    // Depths at columns 3 and 6 along the line from (2.3, 1) to (6.7, 5.4).
    EXPECT_NEAR(s.depth, 1.7f, 1e-6);
    EXPECT_NEAR(s.step, 1.0f, 1e-6);
    b.Resolve();
    EXPECT_EQ(Row(b, 1), "...2222...");
    EXPECT_EQ(b.Pixel(4, 1).face, 7);
    EXPECT_NEAR(b.Pixel(6, 1).depth, 4.7f, 1e-5);
    // Rows round to nearest; a span between two pixel centres covers nothing.
    b.EmitSpan({4.2f, 3.6f, 1.0f}, {4.8f, 3.6f, 1.0f}, 1, 0, 0);
    b.EmitSpan({0.0f, 3.5f, 1.0f}, {9.0f, 3.5f, 1.0f}, 1, 0, 0);  // 3.5 rounds to 4: outside
    EXPECT_EQ(SpanCount(b), 0);
    EXPECT_EQ(b.DirtyRect(), (JeoRect{3, 1, 6, 1}));
}

TEST(JeoFragBuffer, TheNearerFragmentWinsAndTheFirstStaysOnATie) {
    JeoFragBuffer b(4, 1);
    b.EmitSpan({0, 0, 5.0f}, {3, 0, 5.0f}, 1, 1, 0);
    b.EmitSpan({0, 0, 5.0f}, {3, 0, 5.0f}, 2, 2, 0);
    b.EmitSpan({2, 0, 4.0f}, {3, 0, 4.0f}, 3, 3, 0);
    b.Resolve();
    EXPECT_EQ(Row(b, 0), "1133");
    EXPECT_EQ(SpanCount(b), 0);
}

TEST(JeoFragBuffer, TrianglesCoverThePixelCentresInside) {
    {
        // Flat top: rows 1 .. 8, from x = 0.5 to 9 - row.
        JeoFragBuffer b(10, 10);
        b.DrawTriangle({0.5f, 0.5f, 1.0f}, {8.5f, 0.5f, 1.0f}, {0.5f, 8.5f, 1.0f}, 1, 0, 0);
        b.Resolve();
        EXPECT_EQ(Row(b, 0), "..........");
        EXPECT_EQ(Row(b, 1), ".11111111.");
        EXPECT_EQ(Row(b, 5), ".1111.....");
        EXPECT_EQ(Row(b, 8), ".1........");
        EXPECT_EQ(Row(b, 9), "..........");
    }
    {
        // The middle vertex left of the long edge: the short edges bound the left side.
        JeoFragBuffer b(10, 10);
        b.DrawTriangle({8.0f, 0.0f, 1.0f}, {0.0f, 4.0f, 1.0f}, {8.0f, 8.0f, 1.0f}, 2, 0, 0);
        b.Resolve();
        EXPECT_EQ(Row(b, 0), "........2.");
        EXPECT_EQ(Row(b, 2), "....22222.");
        EXPECT_EQ(Row(b, 4), "222222222.");
        EXPECT_EQ(Row(b, 6), "....22222.");
        EXPECT_EQ(Row(b, 8), "..........");  // the last vertex's row is not drawn
    }
    {
        // A degenerate triangle on one row draws only on a whole row.
        JeoFragBuffer b(10, 10);
        b.DrawTriangle({1.0f, 5.0f, 1.0f}, {7.0f, 5.0f, 1.0f}, {4.0f, 5.0f, 1.0f}, 3, 0, 0);
        b.DrawTriangle({1.0f, 6.5f, 1.0f}, {7.0f, 6.5f, 1.0f}, {4.0f, 6.5f, 1.0f}, 3, 0, 0);
        EXPECT_EQ(SpanCount(b), 3);
        b.Resolve();
        EXPECT_EQ(Row(b, 5), ".3333333..");
        EXPECT_EQ(Row(b, 6), "..........");
        EXPECT_EQ(Row(b, 7), "..........");
    }
}

TEST(JeoFragBuffer, ABufferTooLargeForTheSpanRecordsDrawsNothing) {
    JeoFragBuffer b(40000, 10);
    b.DrawTriangle({0, 0, 1}, {100, 0, 1}, {0, 5, 1}, 1, 0, 0);
    EXPECT_EQ(SpanCount(b), 0);
    b.Resolve();
}

// 400 scattered triangles at rising depths, the first into producer 0 alone when serial,
// else spread over all the buffer's producers; resolved.
void DrawScatter(JeoFragBuffer& buffer, bool serial) {
    uint32_t seed = 777;
    auto next = [&](float range) {
        seed = seed * 1664525u + 1013904223u;
        return float((seed >> 8) % 100000u) / 100000.0f * (range + 20.0f) - 10.0f;
    };
    for (int i = 0; i < 400; ++i) {
        const float depth = 1.0f + float(i);
        const JeoPoint a{next(83), next(57), depth}, b{next(83), next(57), depth}, c{next(83), next(57), depth};
        buffer.DrawTriangle(a, b, c, i % 7, i, serial ? 0 : i % buffer.Producers());
    }
    buffer.Resolve();
}

TEST(JeoFragBuffer, ProducersAndWorkersDoNotChangeTheResult) {
    ParallelServer::Start(4);
    JeoFragBuffer serial(83, 57), spread(83, 57);
    ASSERT_GT(spread.Producers(), 1);
    DrawScatter(serial, true);
    DrawScatter(spread, false);
    int covered = 0;
    for (int y = 0; y < 57; ++y)
        for (int x = 0; x < 83; ++x) {
            ASSERT_EQ(serial.Pixel(x, y).face, spread.Pixel(x, y).face) << x << "," << y;
            ASSERT_EQ(serial.Pixel(x, y).depth, spread.Pixel(x, y).depth);
            covered += serial.Pixel(x, y).face >= 0;
        }
    EXPECT_GT(covered, 83 * 57 / 2);
}

// A server of the caller's own, the process-wide one never started (a child process): a
// producer for each of its workers, its workers clear and resolve, the serial run's pixels.
TEST(JeoFragBuffer, ClearAndResolveRunOnTheServerGiven) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto child = [] {
        JeoFragBuffer serial(83, 57);
        DrawScatter(serial, true);
        auto* own = new ParallelServer(3);  // never stopped, so never freed
        const int64_t before = own->WorkPermitsReleased();
        JeoFragBuffer spread(83, 57, own);
        DrawScatter(spread, false);
        bool same = serial.Producers() == 1 && spread.Producers() == 3 && own->WorkPermitsReleased() > before;
        for (int y = 0; y < 57; ++y)
            for (int x = 0; x < 83; ++x)
                same = same && serial.Pixel(x, y).face == spread.Pixel(x, y).face &&
                       serial.Pixel(x, y).depth == spread.Pixel(x, y).depth;
        std::_Exit(ParallelServer::WorkerCount() == 0 && same ? 0 : 1);
    };
    EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
