#include "ui/softrenderer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "base/parallel/parallelserver.h"
#include "platform/dialogwindow.h"
#include "scene/quai.h"
#include "tests/support/objectscene.h"

namespace {

constexpr uint32_t kRed = 0xff0000u;
constexpr uint32_t kBlue = 0x0000ffu;

struct Canvas {
    int width, height;
    std::vector<uint32_t> frame;
    SoftRenderer r;
    Canvas(int w, int h) : width(w), height(h), frame(size_t(w) * size_t(h), 0xdeadbeefu), r(frame.data(), w, h, w) {
        r.Clear();
    }
    uint32_t At(int x, int y) const { return r.PixelRow(y)[x]; }
    // Row y as '#' for drawn pixels and '.' for the rest.
    std::string Row(int y) const {
        std::string s;
        for (int x = 0; x < width; ++x) s += At(x, y) != 0 ? '#' : '.';
        return s;
    }
    int TotalSpans() const {
        int n = 0;
        for (int p = 0; p < r.Producers(); ++p)
            for (int b = 0; b < r.Buckets(); ++b) n += r.Spans(p, b).Count();
        return n;
    }
    const SoftSpan& OnlySpanOfRow(int row) const { return r.Spans(0, row & (r.Buckets() - 1))[0]; }
};

TEST(SoftRenderer, TheFrameIsBottomUpAndClearEmptiesColourAndDepth) {
    Canvas c(8, 4);
    EXPECT_EQ(c.r.PixelRow(0), c.frame.data() + 3 * 8);
    EXPECT_EQ(c.r.PixelRow(3), c.frame.data());
    for (uint32_t v : c.frame) EXPECT_EQ(v, 0u);
    EXPECT_EQ(c.r.DepthAt(7, 3), 1e20f);
    EXPECT_EQ(c.r.DirtyRect(), (SoftRect{1 << 30, 1 << 30, -(1 << 30), -(1 << 30)}));
}

TEST(SoftRenderer, SpansAreClippedKeepingTheirGivenEndDepths) {
    Canvas c(16, 16);
    c.r.EmitSpan(-5, 3, 2, 10.0, 13.0, kRed, 0, 0);
    const SoftSpan& s = c.OnlySpanOfRow(2);
    EXPECT_EQ(s.x, 0);
    EXPECT_EQ(s.length, 4);
    EXPECT_EQ(s.depth, 10.0f);
    EXPECT_EQ(s.step, 1.0f);

    c.r.EmitSpan(5, 5, 3, 4.0, 2.5, kRed, 0, 0);
    const SoftSpan& one = c.OnlySpanOfRow(3);
    EXPECT_EQ(one.depth, 2.5f);
    EXPECT_EQ(one.step, 0.0f);
    EXPECT_EQ(one.length, 1);

    // Outside the rows, or wholly left or right: nothing.
    c.r.EmitSpan(0, 4, -1, 0, 0, kRed, 0, 0);
    c.r.EmitSpan(0, 4, 16, 0, 0, kRed, 0, 0);
    c.r.EmitSpan(-9, -1, 4, 0, 0, kRed, 0, 0);
    c.r.EmitSpan(16, 20, 4, 0, 0, kRed, 0, 0);
    EXPECT_EQ(c.TotalSpans(), 2);
    EXPECT_EQ(c.r.DirtyRect(), (SoftRect{0, 2, 5, 3}));
}

TEST(SoftRenderer, DepthTestsFollowTheFlags) {
    struct Case {
        int flags;
        float second;     // depth of the second span over a first at 5 (flags 0, red)
        uint32_t colour;  // expected colour
        float depth;      // expected depth
    };
    const Case cases[] = {
        {0, 6.0f, kRed, 5.0f},   // behind: the first stays
        {0, 4.0f, kBlue, 4.0f},  // nearer wins whichever came first
        {0, 5.0f, kRed, 5.0f},   // equal: the first applied stays
        {1, 5.0f, kBlue, 5.0f},  // at the stored depth: colour, not depth
        {1, 4.0f, kBlue, 5.0f}, {1, 6.0f, kRed, 5.0f}, {4, 9.0f, kBlue, 5.0f},  // no test
        {5, 9.0f, kRed, 5.0f},                                                  // bit 0 before bit 2
        {2, 4.0f, kRed, 4.0f},                                                  // depth only
        {6, 9.0f, kBlue, 5.0f},                                                 // bit 2 before bit 1
        {8, 1.0f, kRed, 5.0f},                                                  // no known bit: nothing
    };
    for (const Case& k : cases) {
        Canvas c(4, 2);
        c.r.EmitSpan(0, 3, 1, 5.0, 5.0, kRed, 0, 0);
        c.r.EmitSpan(0, 3, 1, k.second, k.second, kBlue, k.flags, 0);
        c.r.Resolve();
        EXPECT_EQ(c.At(2, 1), k.colour) << "flags " << k.flags << " depth " << k.second;
        EXPECT_EQ(c.r.DepthAt(2, 1), k.depth) << "flags " << k.flags << " depth " << k.second;
    }
    // The nearer span wins also when it comes first.
    Canvas c(4, 2);
    c.r.EmitSpan(0, 3, 0, 4.0, 4.0, kBlue, 0, 0);
    c.r.EmitSpan(0, 3, 0, 5.0, 5.0, kRed, 0, 0);
    c.r.Resolve();
    EXPECT_EQ(c.At(0, 0), kBlue);
}

TEST(SoftRenderer, DepthRunsAlongASpanByItsStep) {
    Canvas c(8, 1);
    c.r.EmitSpan(1, 4, 0, 0.0, 3.0, kRed, 0, 0);
    c.r.Resolve();
    EXPECT_EQ(c.Row(0), ".####...");
    for (int x = 1; x <= 4; ++x) EXPECT_EQ(c.r.DepthAt(x, 0), float(x - 1));
    EXPECT_EQ(c.r.DepthAt(5, 0), 1e20f);
}

TEST(SoftRenderer, TrianglesCoverTheirRowsFromEdgeToEdge) {
    {
        // Flat top: row i runs from the edge A-C (x = 0) to B-C (x = 4 - i).
        Canvas c(6, 6);
        c.r.DrawTriangle({0, 0, 1.0f}, {4, 0, 1.0f}, {0, 4, 1.0f}, kRed, 0, 0);
        c.r.Resolve();
        const char* rows[] = {"#####.", "####..", "###...", "##....", "#.....", "......"};
        for (int y = 0; y < 6; ++y) EXPECT_EQ(c.Row(y), rows[y]) << y;
    }
    {
        // B right of the long edge: the upper part to A-B, the lower part walked up from C.
        Canvas c(6, 6);
        c.r.DrawTriangle({0, 4, 1.0f}, {4, 2, 1.0f}, {0, 0, 1.0f}, kRed, 0, 0);
        c.r.Resolve();
        const char* rows[] = {"#.....", "###...", "#####.", "###...", "#.....", "......"};
        for (int y = 0; y < 6; ++y) EXPECT_EQ(c.Row(y), rows[y]) << y;
    }
    {
        // Flat bottom; edge columns round half to even (row 1: 10 -/+ 0.5 stays 10).
        Canvas c(16, 6);
        c.r.DrawTriangle({12, 4, 1.0f}, {10, 0, 1.0f}, {8, 4, 1.0f}, kRed, 0, 0);
        c.r.Resolve();
        const char* rows[] = {"..........#.....", "..........#.....", ".........###....",
                              "........#####...", "........#####...", "................"};
        for (int y = 0; y < 6; ++y) EXPECT_EQ(c.Row(y), rows[y]) << y;
    }
    {
        // Three vertices on one row: two spans, A to B and B to C.
        Canvas c(10, 3);
        c.r.DrawTriangle({7, 1, 1.0f}, {1, 1, 1.0f}, {4, 1, 1.0f}, kRed, 0, 0);
        EXPECT_EQ(c.TotalSpans(), 2);
        c.r.Resolve();
        EXPECT_EQ(c.Row(1), ".#######..");
    }
    {
        // Wholly above the image, or starting below its last row: nothing recorded.
        Canvas c(10, 10);
        c.r.DrawTriangle({0, -9, 1.0f}, {5, -1, 1.0f}, {9, -5, 1.0f}, kRed, 0, 0);
        c.r.DrawTriangle({0, 10, 1.0f}, {5, 12, 1.0f}, {9, 15, 1.0f}, kRed, 0, 0);
        EXPECT_EQ(c.TotalSpans(), 0);
    }
}

TEST(SoftRenderer, TrianglesCrossingTheTopAndBottomAreClipped) {
    Canvas c(6, 3);
    // Rows -2 .. 4 of the flat-top triangle (x = 0 .. 6 - (y + 2)) fall partly outside.
    c.r.DrawTriangle({0, -2, 1.0f}, {6, -2, 1.0f}, {0, 4, 1.0f}, kRed, 0, 0);
    EXPECT_EQ(c.TotalSpans(), 3);
    c.r.Resolve();
    EXPECT_EQ(c.Row(0), "#####.");
    EXPECT_EQ(c.Row(1), "####..");
    EXPECT_EQ(c.Row(2), "###...");
}

TEST(SoftRenderer, LinesStepAlongTheirLongerAxis) {
    {
        // Wider than high: runs of columns on one row make one span each.
        Canvas c(8, 3);
        c.r.DrawLineFlat(6, 2, 0, 0, kRed, 0, 0);
        EXPECT_EQ(c.TotalSpans(), 3);
        c.r.Resolve();
        EXPECT_EQ(c.Row(0), "##......");
        EXPECT_EQ(c.Row(1), "..###...");
        EXPECT_EQ(c.Row(2), ".....##.");
    }
    {
        // As high as wide or higher: one pixel a row.
        Canvas c(3, 4);
        c.r.DrawLine({0, 0, 0.0f}, {1, 3, 3.0f}, kRed, 0, 0);
        c.r.Resolve();
        const char* rows[] = {"#..", "#..", ".#.", ".#."};
        for (int y = 0; y < 4; ++y) EXPECT_EQ(c.Row(y), rows[y]) << y;
        EXPECT_EQ(c.r.DepthAt(1, 2), 2.0f);
    }
    {
        // Horizontal: one span between the ends.
        Canvas c(8, 2);
        c.r.DrawLineFlat(6, 1, 2, 1, kRed, 0, 0);
        EXPECT_EQ(c.TotalSpans(), 1);
    }
}

TEST(SoftRenderer, PointsAreOnePixelOrAFivePixelCross) {
    Canvas c(20, 20);
    c.r.DrawPointFlat(10, 10, 2.0, kRed, 0, 0);
    c.r.DrawPoint({3, 3, 0.5f}, 1.0, kBlue, 0, 0);
    c.r.Resolve();
    int drawn = 0;
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x) drawn += c.At(x, y) != 0;
    EXPECT_EQ(drawn, 6);
    for (auto [x, y] : {std::pair{10, 9}, {9, 10}, {10, 10}, {11, 10}, {10, 11}}) EXPECT_EQ(c.At(x, y), kRed);
    EXPECT_EQ(c.At(3, 3), kBlue);
}

TEST(SoftRenderer, ResolveEmptiesTheListsAndASecondResolveDrawsNothing) {
    Canvas c(8, 8);
    c.r.DrawTriangle({0, 0, 1.0f}, {7, 0, 1.0f}, {0, 7, 1.0f}, kRed, 0, 0);
    c.r.Resolve();
    EXPECT_EQ(c.TotalSpans(), 0);
    const std::vector<uint32_t> once = c.frame;
    c.frame.assign(c.frame.size(), 0);
    c.r.Resolve();
    for (uint32_t v : c.frame) EXPECT_EQ(v, 0u);
    EXPECT_NE(once, c.frame);
}

TEST(SoftRenderer, AFrameTooLargeForTheSpanRecordsDrawsNothing) {
    SoftRenderer r(nullptr, 40000, 2, 40000);
    r.Clear();
    r.DrawTriangle({0, 0, 1.0f}, {100, 0, 1.0f}, {0, 1, 1.0f}, kRed, 0, 0);
    r.EmitSpan(0, 10, 0, 1.0, 1.0, kRed, 0, 0);
    EXPECT_EQ(r.DirtyRect().maxX, -(1 << 30));
    r.Resolve();
}

TEST(SoftRenderer, ResizeKeepsTheDepthBufferOnlyWhenTheNewSizeFitsInside) {
    std::vector<uint32_t> big(64 * 64), small(8 * 8);
    SoftRenderer r(big.data(), 64, 64, 64);
    r.Clear();
    r.EmitSpan(0, 0, 0, 3.0, 3.0, kRed, 0, 0);
    r.Resolve();
    r.Resize(small.data(), 8, 8, 8);
    EXPECT_EQ(r.DepthAt(0, 0), 3.0f);  // kept
    EXPECT_EQ(r.PixelRow(7), small.data());
}

// Spans of one row are applied by one work item in a fixed order, so without equal-depth
// ties the frame does not depend on which producer recorded what, nor on the workers.
TEST(SoftRenderer, ProducersAndWorkersDoNotChangeTheFrame) {
    ParallelServer::Start(4);
    const int w = 97, h = 61;
    std::vector<uint32_t> serial(size_t(w * h)), spread(size_t(w * h));
    SoftRenderer a(serial.data(), w, h, w), b(spread.data(), w, h, w);
    ASSERT_GT(b.Producers(), 1);
    a.Clear();
    b.Clear();
    uint32_t seed = 12345;
    auto next = [&](int range) {
        seed = seed * 1664525u + 1013904223u;
        return int((seed >> 8) % uint32_t(range)) - 10;
    };
    for (int i = 0; i < 500; ++i) {
        const float depth = 1.0f + float(i);  // one depth per triangle: no ties
        const SoftVertex p0{next(w + 20), next(h + 20), depth}, p1{next(w + 20), next(h + 20), depth},
            p2{next(w + 20), next(h + 20), depth};
        const uint32_t colour = 0x010101u * uint32_t(i + 1);
        a.DrawTriangle(p0, p1, p2, colour, 0, 0);
        b.DrawTriangle(p0, p1, p2, colour, 0, i % b.Producers());
    }
    a.Resolve();
    b.Resolve();
    EXPECT_EQ(serial, spread);
    int drawn = 0;
    for (uint32_t v : serial) drawn += v != 0;
    EXPECT_GT(drawn, w * h / 2);
}

// A server of the caller's own, the process-wide one never started (a child process): a
// producer for each of its workers, its workers clear and resolve, the one-producer frame.
TEST(SoftRenderer, ClearAndResolveRunOnTheServerGiven) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto child = [] {
        const int w = 97, h = 61;
        std::vector<uint32_t> serial(size_t(w * h)), spread(size_t(w * h));
        auto* own = new ParallelServer(3);  // never stopped, so never freed
        const int64_t before = own->WorkPermitsReleased();
        SoftRenderer a(serial.data(), w, h, w), b(spread.data(), w, h, w, own);
        a.Clear();
        b.Clear();
        for (int i = 0; i < 300; ++i) {
            const float depth = 1.0f + float(i);
            const SoftVertex p0{(i * 37) % (w + 20) - 10, (i * 53) % (h + 20) - 10, depth},
                p1{(i * 71) % (w + 20) - 10, (i * 29) % (h + 20) - 10, depth},
                p2{(i * 13) % (w + 20) - 10, (i * 83) % (h + 20) - 10, depth};
            a.DrawTriangle(p0, p1, p2, 0x010101u * uint32_t(i + 1), 0, 0);
            b.DrawTriangle(p0, p1, p2, 0x010101u * uint32_t(i + 1), 0, i % b.Producers());
        }
        a.Resolve();
        b.Resolve();
        int drawn = 0;
        for (uint32_t v : serial) drawn += v != 0;
        const bool ok = ParallelServer::WorkerCount() == 0 && a.Producers() == 1 && b.Producers() == 3 &&
                        own->WorkPermitsReleased() > before && serial == spread && drawn > w * h / 4;
        std::_Exit(ok ? 0 : 1);
    };
    EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
}

struct WindowRendererTest : objectscene::ObjectSceneTest {};

TEST_F(WindowRendererTest, TheApplicationOwnsOneRendererSizedToTheWindow) {
    std::unique_ptr<Window> window = Window::CreateDialog(nullptr);
    SetWindowPos(window.get(), 0, 0, 64, 32, 0);
    const ScreenRect client = GetClientRect(window.get());
    SoftRenderer* r = GetWindowRenderer(scene, window.get());
    ASSERT_NE(r, nullptr);
    r->Clear();
    r->EmitSpan(0, client.right - client.left - 1, 0, 1.0, 1.0, kRed, 0, 0);
    r->Resolve();
    EXPECT_EQ(r->PixelRow(0)[client.right - client.left - 1], kRed);

    SetWindowPos(window.get(), 0, 0, 20, 10, 0);
    EXPECT_EQ(GetWindowRenderer(scene, window.get()), r);
    const ScreenRect smaller = GetClientRect(window.get());
    r->Clear();
    r->EmitSpan(0, 1000, smaller.bottom - smaller.top - 1, 1.0, 1.0, kBlue, 0, 0);
    r->Resolve();
    EXPECT_EQ(r->DirtyRect().maxX, smaller.right - smaller.left - 1);
}

}  // namespace
