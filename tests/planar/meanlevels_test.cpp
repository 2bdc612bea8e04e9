// Mean-level matching: per-plane offsets by hand, weights that count nothing, plane counts
// that do nothing, empty rectangles, and the task server against the inline run.

#include "planar/meanlevels.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "base/parallel/parallelserver.h"

namespace {

using ZPtr = std::unique_ptr<ZImage, ZImageDelete>;

// Plane 0 the weight, plane k the value base + k + (x + y) % 5.
ZPtr Image(int w, int h, int planes, float weight, float base) {
    ZPtr z(new ZImage(w, h, planes));
    for (int y = 0; y < h; ++y)
        for (int k = 0; k < planes; ++k)
            for (int x = 0; x < z->paddedWidth; ++x)
                z->data[size_t(y) * z->rowStride + size_t(k) * z->paddedWidth + x] =
                    k == 0 ? (x < w ? weight : 0.0f) : base + float(k) * 10.0f + float((x + y) % 5);
    return z;
}

float At(const ZImage& z, int x, int y, int k) {
    return z.data[size_t(y) * z.rowStride + size_t(k) * z.paddedWidth + x];
}

TEST(MeanLevels, OffsetsPerPlaneAndWhatDoesNothing) {
    // A is B plus 7 in every colour plane, except that plane 2 of A carries 3 more.
    ZPtr a = Image(12, 6, 4, 1.0f, 7.0f), b = Image(12, 6, 4, 0.5f, 0.0f);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 12; ++x) a->data[size_t(y) * a->rowStride + 2 * size_t(a->paddedWidth) + x] += 3.0f;
    MatchMeanLevels(*a, *b, {0, 0, 11, 5}, false);
    for (int k = 1; k < 4; ++k) EXPECT_FLOAT_EQ(At(*a, 4, 3, k), At(*b, 4, 3, k)) << k;
    EXPECT_EQ(At(*a, 4, 3, 0), 1.0f);  // the weight plane stays

    struct Case {
        const char* name;
        int planes;
        float weight;
        ImgRect rect;
    };
    const Case still[] = {{"no weight", 2, 0.0f, {0, 0, 11, 5}},
                          {"one plane", 1, 1.0f, {0, 0, 11, 5}},
                          {"three planes", 3, 1.0f, {0, 0, 11, 5}},
                          {"single column", 2, 1.0f, {3, 0, 3, 5}},
                          {"single row", 2, 1.0f, {0, 2, 11, 2}}};
    for (const Case& c : still) {
        ZPtr x = Image(12, 6, c.planes, c.weight, 5.0f), y = Image(12, 6, c.planes, 1.0f, 0.0f);
        ZPtr before = Image(12, 6, c.planes, c.weight, 5.0f);
        MatchMeanLevels(*x, *y, c.rect, false);
        const size_t n = size_t(x->rowStride) * 6;
        EXPECT_EQ(std::vector<float>(x->data, x->data + n), std::vector<float>(before->data, before->data + n))
            << c.name;
    }
}

TEST(MeanLevels, TwoPlanesOverPartOfTheRows) {
    ZPtr a = Image(20, 10, 2, 1.0f, 4.0f), b = Image(20, 10, 2, 1.0f, 0.0f);
    MatchMeanLevels(*a, *b, {5, 2, 14, 7}, false);
    EXPECT_FLOAT_EQ(At(*a, 6, 3, 1), At(*b, 6, 3, 1));
    EXPECT_FLOAT_EQ(At(*a, 4, 3, 1), At(*b, 4, 3, 1));        // columns from x0 rounded down to 4
    EXPECT_FLOAT_EQ(At(*a, 15, 3, 1), At(*b, 15, 3, 1) + 4);  // past x1: unchanged
    EXPECT_FLOAT_EQ(At(*a, 6, 1, 1), At(*b, 6, 1, 1) + 4);    // above y0: unchanged
}

TEST(MeanLevels, WorkersMatchTheInlineRun) {
    ZPtr a = Image(70, 50, 4, 1.0f, 3.0f), b = Image(70, 50, 4, 0.75f, 0.0f), c = Image(70, 50, 4, 1.0f, 3.0f);
    for (int y = 0; y < 50; ++y)
        for (int x = 0; x < 70; ++x) {
            a->data[size_t(y) * a->rowStride + x] = float((x * y) % 7) / 7.0f;
            c->data[size_t(y) * c->rowStride + x] = float((x * y) % 7) / 7.0f;
        }
    MatchMeanLevels(*a, *b, {0, 0, 69, 49}, false);
    ParallelServer::Start(4);
    MatchMeanLevels(*c, *b, {0, 0, 69, 49}, true);
    for (int y = 0; y < 50; ++y)
        for (int k = 1; k < 4; ++k)
            for (int x = 0; x < 70; ++x)
                ASSERT_NEAR(At(*a, x, y, k), At(*c, x, y, k), 1e-5) << x << "," << y << "," << k;
}

}  // namespace
