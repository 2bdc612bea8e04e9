#pragma once
// Ceres Solver pieces of the benchmarks' bundle-adjustment anchors: the residuals of our
// projection with analytic derivatives, and our pose as rotation rows and centre.

#include <ceres/ceres.h>
#include <ceres/rotation.h>

#include <algorithm>
#include <vector>

// One observation: ours residuals (x error, y error / aspect) of the pose (rotation rows and
// centre), the point and the lens (focal, quadratic), with their analytic derivatives.
class ProjectionCost final : public ceres::SizedCostFunction<2, 12, 3, 2> {
public:
    ProjectionCost(double x, double y, double aspect) : x_(x), y_(y), a_(aspect) {}

    bool Evaluate(const double* const* p, double* res, double** jac) const override {
        const double *R = p[0], *C = p[0] + 9, *P = p[1];
        const double t = p[2][0], k = p[2][1], a = a_;
        const double d[3] = {P[0] - C[0], P[1] - C[1], P[2] - C[2]};
        double r[3];
        for (int i = 0; i < 3; ++i) r[i] = R[3 * i] * d[0] + R[3 * i + 1] * d[1] + R[3 * i + 2] * d[2];
        const double w = -r[2];
        const double x = t * r[0] / w, y = -t * a * r[1] / w;
        const double s = a * a * x * x + y * y, F = 1.0 + k * s;
        res[0] = x_ - F * x;
        res[1] = (y_ - F * y) / a;
        if (!jac) return true;
        // dg/dq = F I + q (dF/dq)^T, then the residual's -1 and 1 / aspect.
        const double Fx = 2.0 * k * a * a * x, Fy = 2.0 * k * y;
        const double G[4] = {-(F + x * Fx), -x * Fy, -y * Fx / a, -(F + y * Fy) / a};
        // dq/dr.
        const double Q[6] = {t / w, 0.0, t * r[0] / (w * w), 0.0, -t * a / w, -t * a * r[1] / (w * w)};
        double E[6];  // d residual / d r
        for (int i = 0; i < 2; ++i)
            for (int j = 0; j < 3; ++j) E[3 * i + j] = G[2 * i] * Q[j] + G[2 * i + 1] * Q[3 + j];
        if (jac[0]) {
            double* J = jac[0];
            for (int i = 0; i < 2; ++i) {
                for (int m = 0; m < 3; ++m)
                    for (int n = 0; n < 3; ++n) J[12 * i + 3 * m + n] = E[3 * i + m] * d[n];
                for (int n = 0; n < 3; ++n)
                    J[12 * i + 9 + n] = -(E[3 * i] * R[n] + E[3 * i + 1] * R[3 + n] + E[3 * i + 2] * R[6 + n]);
            }
        }
        if (jac[1])
            for (int i = 0; i < 2; ++i)
                for (int n = 0; n < 3; ++n)
                    jac[1][3 * i + n] = E[3 * i] * R[n] + E[3 * i + 1] * R[3 + n] + E[3 * i + 2] * R[6 + n];
        if (jac[2]) {
            // q scales with t; the quadratic multiplies s.
            jac[2][0] = (G[0] * x + G[1] * y) / t;
            jac[2][1] = -x * s;
            jac[2][2] = (G[2] * x + G[3] * y) / t;
            jac[2][3] = -y * s / a;
        }
        return true;
    }

private:
    double x_, y_, a_;
};

// A pose as rotation rows and centre; the step turns the rotation by exp(w) on the left and
// moves the centre (unless the centre is held).
class PoseManifold final : public ceres::Manifold {
public:
    explicit PoseManifold(bool holdCentre) : hold_(holdCentre) {}
    int AmbientSize() const override { return 12; }
    int TangentSize() const override { return hold_ ? 3 : 6; }
    bool Plus(const double* x, const double* delta, double* out) const override {
        double E[9];
        ceres::AngleAxisToRotationMatrix(delta, ceres::RowMajorAdapter3x3(E));
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                out[3 * i + j] = E[3 * i] * x[j] + E[3 * i + 1] * x[3 + j] + E[3 * i + 2] * x[6 + j];
        for (int k = 0; k < 3; ++k) out[9 + k] = x[9 + k] + (hold_ ? 0.0 : delta[3 + k]);
        return true;
    }
    bool PlusJacobian(const double* x, double* J) const override {
        const int n = TangentSize();
        std::fill(J, J + 12 * n, 0.0);
        // d(exp(w) R)/dw_k at 0 is [e_k]x R.
        for (int j = 0; j < 3; ++j) {
            J[(0 + j) * n + 1] = x[6 + j];
            J[(0 + j) * n + 2] = -x[3 + j];
            J[(3 + j) * n + 0] = -x[6 + j];
            J[(3 + j) * n + 2] = x[j];
            J[(6 + j) * n + 0] = x[3 + j];
            J[(6 + j) * n + 1] = -x[j];
        }
        if (!hold_)
            for (int k = 0; k < 3; ++k) J[(9 + k) * n + 3 + k] = 1.0;
        return true;
    }
    bool Minus(const double* y, const double* x, double* delta) const override {
        double E[9];  // y R x^T
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                E[3 * i + j] = y[3 * i] * x[3 * j] + y[3 * i + 1] * x[3 * j + 1] + y[3 * i + 2] * x[3 * j + 2];
        ceres::RotationMatrixToAngleAxis(ceres::RowMajorAdapter3x3(static_cast<const double*>(E)), delta);
        if (!hold_)
            for (int k = 0; k < 3; ++k) delta[3 + k] = y[9 + k] - x[9 + k];
        return true;
    }
    bool MinusJacobian(const double* x, double* J) const override {
        // The transpose of PlusJacobian is its left inverse (orthonormal rotation rows).
        const int n = TangentSize();
        std::vector<double> P(12 * size_t(n));
        PlusJacobian(x, P.data());
        for (int r = 0; r < n; ++r)
            for (int a = 0; a < 12; ++a) J[12 * r + a] = P[size_t(a) * n + r] * (r < 3 ? 0.5 : 1.0);
        return true;
    }

private:
    bool hold_;
};
