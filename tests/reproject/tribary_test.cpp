/*
 * Solves for the barycentric weights of five points in one right triangle, through the double and
 * the float entry point, and expects a refusal when the third corner lies on the line of the first
 * two.
 */
#include "reproject/tribary.h"

#include <gtest/gtest.h>

namespace {

TEST(TriBary2D, WeightsAndDegenerate) {
    const double a[2] = {1, 1}, b[2] = {5, 1}, c[2] = {1, 9};
    const struct {
        // The last point equals 2a - b = (2 - 5, 2 - 1): outside the triangle is still a success,
        // with a negative weight.
        double p[2];
        double want[3];
    } cases[] = {
        {{1, 1}, {1, 0, 0}}, {{5, 1}, {0, 1, 0}}, {{1, 9}, {0, 0, 1}}, {{3, 5}, {0, 0.5, 0.5}}, {{-3, 1}, {2, -1, 0}},
    };
    for (const auto& k : cases) {
        double w[3];
        ASSERT_TRUE(TriBary2D(a, b, c, k.p, w));
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(w[i], k.want[i], 1e-12);
        const float af[2] = {1, 1}, bf[2] = {5, 1}, cf[2] = {1, 9}, pf[2] = {float(k.p[0]), float(k.p[1])};
        double wf[3];
        ASSERT_TRUE(TriBary2DF(af, bf, cf, pf, wf));
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(wf[i], k.want[i], 1e-12);
    }
    const double d[2] = {3, 1};  // on the line a-b
    double w[3];
    EXPECT_FALSE(TriBary2D(a, b, d, a, w));
}

}  // namespace
