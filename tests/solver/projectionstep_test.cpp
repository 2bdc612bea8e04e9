// The camera-model step of the linear resection against the textbook solve: the whole
// Jacobian of the model's rows (two per tracker, three unit-length, three orthogonality, the
// aspect row and the tripod rows) solved through the SVD with the same relative threshold.
// The cases take the step's well-conditioned path, its rank-deficient one (far trackers leave
// the translation free), the tripod rows and the six-tracker minimum.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "numerics/dmatrix.h"
#include "solver/resection.h"

namespace {

std::vector<FramePoint> Scatter(int n, bool far, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<FramePoint> pts(static_cast<size_t>(n));
    for (FramePoint& p : pts) {
        for (double& x : p.X) x = 4.0 * u(rng);
        p.u = 0.3 * u(rng);
        p.v = 0.3 * u(rng);
        p.w = 1.0;
        p.far = far;
    }
    return pts;
}

// Rows and residuals of the model as the step's definition gives them, solved through the SVD.
double TextbookStep(const std::vector<FramePoint>& pts, const double* q, double* step, double aspect, bool tripod) {
    const int m = 2 * int(pts.size()) + 7 + (tripod ? 3 : 0);
    DMatrix J, r, x;
    J.Alloc(m, 14);
    J.Zero();
    r.Alloc(m, 1);
    x.Alloc(14, 1);
    const double* rows[3] = {nullptr, nullptr, nullptr};
    double rr[3][3];
    for (int i = 0; i < 3; ++i) {
        for (int k = 0; k < 3; ++k) rr[i][k] = q[3 * k + i];
        rows[i] = rr[i];
    }
    auto dot = [](const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; };
    int row = 0;
    for (const FramePoint& p : pts) {
        const double D = q[11] - dot(rr[2], p.X);
        const double px = (q[12] * dot(rr[0], p.X) + q[9]) / D, py = (q[13] * dot(rr[1], p.X) + q[10]) / D;
        for (int k = 0; k < 3; ++k) {
            *J.ElemPtr(row, 3 * k) = q[12] * p.X[k] / D;
            *J.ElemPtr(row, 3 * k + 2) = px * p.X[k] / D;
            *J.ElemPtr(row + 1, 3 * k + 1) = q[13] * p.X[k] / D;
            *J.ElemPtr(row + 1, 3 * k + 2) = py * p.X[k] / D;
        }
        if (!p.far) {
            *J.ElemPtr(row, 9) = 1.0 / D, *J.ElemPtr(row, 11) = -px / D;
            *J.ElemPtr(row + 1, 10) = 1.0 / D, *J.ElemPtr(row + 1, 11) = -py / D;
        }
        *J.ElemPtr(row, 12) = dot(rr[0], p.X) / D;
        *J.ElemPtr(row + 1, 13) = dot(rr[1], p.X) / D;
        r.data[row] = p.u - px;
        r.data[row + 1] = p.v - py;
        row += 2;
    }
    for (int i = 0; i < 3; ++i, ++row) {
        for (int k = 0; k < 3; ++k) *J.ElemPtr(row, 3 * k + i) = 0.2 * rows[i][k];
        r.data[row] = 0.1 * (1.0 - dot(rows[i], rows[i]));
    }
    const int pairs[3][2] = {{0, 1}, {0, 2}, {1, 2}};
    for (const auto& pr : pairs) {
        for (int k = 0; k < 3; ++k) {
            *J.ElemPtr(row, 3 * k + pr[0]) = 0.1 * rows[pr[1]][k];
            *J.ElemPtr(row, 3 * k + pr[1]) = 0.1 * rows[pr[0]][k];
        }
        r.data[row++] = -0.1 * dot(rows[pr[0]], rows[pr[1]]);
    }
    *J.ElemPtr(row, 12) = -0.1 * aspect, *J.ElemPtr(row, 13) = -0.1;
    r.data[row++] = -0.1 * (-aspect * q[12] - q[13]);
    if (tripod)
        for (int k = 0; k < 3; ++k) *J.ElemPtr(row++, 9 + k) = 1.0, r.data[row - 1] = 0.0;
    double e = 0.0;
    for (int i = 0; i < m; ++i) e += r.data[i] * r.data[i];
    if (J.SolveSVD(x, r, -1e-6) < 0) return -1.0;
    for (int k = 0; k < 14; ++k) step[k] = x.data[k];
    return std::sqrt(e);
}

TEST(ProjectionStep, MatchesTheTextbookSolveOnEveryPath) {
    struct Case {
        const char* name;
        int n;
        bool far, tripod;
    };
    const Case cases[] = {{"generic", 20, false, false},
                          {"many", 150, false, false},
                          {"far: translation free", 20, true, false},
                          {"tripod", 8, false, true},
                          {"six trackers", 6, false, false}};
    const double aspect = 16.0 / 9.0;
    // A slightly skewed start: rows not quite unit or orthogonal, fy off the aspect.
    const double q[14] = {0.9, 0.1, -0.3, 0.2, -1.05, 0.05, 0.35, 0.1, -0.95, 0.4, -0.2, 12.0, 1.6, -2.7};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<FramePoint> pts = Scatter(c.n, c.far, 9u + c.n);
        double got[14], want[14];
        const double e = ProjectionStep(pts, q, got, aspect, c.tripod);
        const double eRef = TextbookStep(pts, q, want, aspect, c.tripod);
        ASSERT_GT(eRef, 0.0);
        EXPECT_NEAR(e, eRef, 1e-12 * eRef);
        double scale = 0.0;
        for (double v : want) scale = std::max(scale, std::fabs(v));
        for (int k = 0; k < 14; ++k) EXPECT_NEAR(got[k], want[k], 1e-9 * scale) << k;
        // Far trackers say nothing of the translation: its singular values are dropped.
        if (c.far) {
            for (int k = 9; k < 12; ++k) EXPECT_NEAR(got[k], 0.0, 1e-12) << "translation " << k;
        }
    }
}

}  // namespace
