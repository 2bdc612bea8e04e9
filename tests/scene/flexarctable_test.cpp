// The flex arc table against its straightforward form (every sample through SplineEvalVec3),
// bit for bit, over flexes whose knots rise, repeat, coincide or are not numbers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "base/spline.h"
#include "scene/flexes.h"
#include "tests/support/objectscene.h"

namespace {

using objectscene::ObjectSceneTest;

// Holds what the table under test is compared with. For a curve of length zero, second stays empty
// and arc keeps its zeros.
struct Reference {
    double total = 0.0;
    std::vector<double> arc, param, second;
};

// Sums chord lengths over N equal parameter steps of 24 chords each, scales the sums to fractions
// of the total and splines the parameter over them. N is 1000 for small flexes and grows with the
// points: 100 points give 2400 steps and 2401 samples.
Reference StraightforwardTable(const std::vector<Vec3>& pts) {
    Reference r;
    CurveSpline3D s;
    s.Build(pts);
    const int N = std::max(1000, 24 * int(pts.size()));
    r.arc.assign(size_t(N) + 1, 0.0);
    r.param.assign(size_t(N) + 1, 0.0);
    auto eval = [&](double v) { return SplineEvalVec3(s.params.data(), &s.points[0].x, &s.second[0].x, s.n, v); };
    const double width = 1.0 / N;
    Vec3 prev = eval(0.0);
    for (int i = 1; i <= N; ++i) {
        const double start = double(i - 1) / N;
        double len = 0.0;
        for (int j = 1; j <= 24; ++j) {
            // The last chord ends at i / N itself, because start + 24 * width / 24 may round
            // differently in the last bit, and the comparison allows no such difference.
            const Vec3 p = eval(j == 24 ? double(i) / N : start + j * width / 24.0);
            len += (p - prev).Length();
            prev = p;
        }
        r.arc[size_t(i)] = r.arc[size_t(i - 1)] + len;
        r.param[size_t(i)] = double(i) / N;
    }
    r.total = r.arc[size_t(N)];
    // Leaving here avoids dividing zero by zero. A NaN total is not equal to 0, so it passes on
    // through the division and the spline setup.
    if (r.total == 0.0) return r;
    for (double& a : r.arc) a /= r.total;
    r.second.resize(r.arc.size());
    SplineSetup(r.arc.data(), r.param.data(), int(r.arc.size()), r.second.data());
    return r;
}

// Comparing bytes lets equal NaN patterns match, which == would refuse, and tells 0.0 from -0.0.
// The empty check keeps memcmp from getting a null pointer.
bool SameBits(const std::vector<double>& a, const std::vector<double>& b) {
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

TEST_F(ObjectSceneTest, FlexArcTableMatchesItsStraightforwardForm) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::vector<Vec3> wavy, huge, repeated;
    for (int j = 0; j < 100; ++j) wavy.push_back({double(j), std::sin(0.3 * j), 0.1 * j * j});
    for (int j = 0; j < 7; ++j) huge.push_back({1e8 * j, 1e-9 * j * j, -3e7 * std::cos(j)});
    // The integer division gives x three equal values in a row while y alternates. Points 0 and 2
    // are both the origin, so the curve comes back to a place without two equal neighbours.
    for (int j = 0; j < 9; ++j) repeated.push_back({double(j / 3), double(j % 2), 0.0});
    const struct {
        const char* name;
        std::vector<Vec3> pts;
    } cases[] = {
        {"100 wavy points", wavy},
        {"two points", {{0, 0, 0}, {3, 4, 0}}},
        {"large and tiny coordinates", huge},
        {"repeated points", repeated},
        {"coincident points", {{1, 2, 3}, {1, 2, 3}, {1, 2, 3}}},
        {"a point that is not a number", {{0, 0, 0}, {1, nan, 0}, {2, 0, 0}, {3, 1, 0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int flex = scene.CreateFlex();
        for (int j = 0; j < int(c.pts.size()); ++j) {
            scene.InsertSeedPoint(flex, j);
            scene.SetSeedPoint(flex, j, c.pts[size_t(j)]);
        }
        FlexArcTable table(scene, flex);
        const double total = table.Build();
        const Reference want = StraightforwardTable(c.pts);
        // The total is compared by bytes as well, since a NaN total would fail even against itself
        // with ==.
        EXPECT_EQ(std::memcmp(&total, &want.total, sizeof total), 0) << total << " " << want.total;
        EXPECT_TRUE(SameBits(table.arc, want.arc));
        EXPECT_TRUE(SameBits(table.param, want.param));
        EXPECT_TRUE(SameBits(table.second, want.second));
    }
}

}  // namespace
