#include "solver/resection.h"

#include <algorithm>
#include <cmath>

#include "lens/lensrec.h"
#include "solver/bundlepartials.h"

namespace {

// Householder reduction of the m x n matrix A (m > n) to its upper-triangular n x n factor R,
// written into R, with b (m values, or null) taken to its first n values of Q^T b alongside.
// R has A's singular values and right singular vectors, and R x = Q^T b has A x = b's
// least-squares solution, so the SVD runs on n rows instead of m.
void ReduceRows(DMatrix& A, double* b, DMatrix& R) {
    const int m = int(A.rows), n = int(A.cols);
    std::vector<double> v(m);
    for (int k = 0; k < n; ++k) {
        double norm2 = 0.0;
        for (int i = k; i < m; ++i) norm2 += *A.ElemPtr(i, k) * *A.ElemPtr(i, k);
        if (norm2 == 0.0) continue;
        const double akk = *A.ElemPtr(k, k);
        const double alpha = akk > 0.0 ? -std::sqrt(norm2) : std::sqrt(norm2);
        v[k] = akk - alpha;
        double vv = v[k] * v[k];
        for (int i = k + 1; i < m; ++i) {
            v[i] = *A.ElemPtr(i, k);
            vv += v[i] * v[i];
        }
        const double beta = 2.0 / vv;
        for (int j = k + 1; j < n; ++j) {
            double sum = 0.0;
            for (int i = k; i < m; ++i) sum += v[i] * *A.ElemPtr(i, j);
            sum *= beta;
            for (int i = k; i < m; ++i) *A.ElemPtr(i, j) -= sum * v[i];
        }
        if (b) {
            double sum = 0.0;
            for (int i = k; i < m; ++i) sum += v[i] * b[i];
            sum *= beta;
            for (int i = k; i < m; ++i) b[i] -= sum * v[i];
        }
        *A.ElemPtr(k, k) = alpha;
        for (int i = k + 1; i < m; ++i) *A.ElemPtr(i, k) = 0.0;
    }
    R.Reshape(n, n);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) *R.ElemPtr(i, j) = j < i ? 0.0 : *A.ElemPtr(i, j);
}

}  // namespace

std::vector<FramePoint> GatherFramePoints(Cranker& c, int obj, int frame, double f) {
    std::vector<FramePoint> out;
    if (obj < 0 || obj >= c.nobject() || !c.objects[obj]) return out;
    CrankObj& o = *c.objects[obj];
    LensRec rec(o.lens->aspect);
    PrepareLensAt(rec, *o.lens, frame);
    for (auto& tp : o.trackers) {
        const TrackerEntry& t = *tp;
        if (!t.valid || frame >= int(t.observations.size())) continue;
        const TrackerSample& s = t.observations[frame];
        if (s.weight == 0.0f) continue;
        FramePoint p;
        for (int k = 0; k < 3; ++k) p.X[k] = t.pos.data[k];
        Vec2 in{s.x, s.y}, un;
        rec.Undistort(un, in, f);
        p.u = un.x;
        p.v = un.y;
        p.w = s.weight;
        p.far = t.isFar != 0;
        out.push_back(p);
    }
    return out;
}

bool ResectLinear(const std::vector<FramePoint>& pts, double P[12]) {
    const int np = int(pts.size());
    if (np < 6) return false;
    DMatrix A;
    A.Alloc(2 * np, 12);
    A.Zero();
    for (int i = 0; i < np; ++i) {
        const FramePoint& p = pts[i];
        const double X = p.X[0], Y = p.X[1], Z = p.X[2], u = p.u, v = p.v;
        const double r0[12] = {X, Y, Z, 1, 0, 0, 0, 0, -u * X, -u * Y, -u * Z, -u};
        const double r1[12] = {0, 0, 0, 0, X, Y, Z, 1, -v * X, -v * Y, -v * Z, -v};
        std::copy(r0, r0 + 12, A.ElemPtr(2 * i, 0));
        std::copy(r1, r1 + 12, A.ElemPtr(2 * i + 1, 0));
    }
    DMatrix R, nv;
    ReduceRows(A, nullptr, R);
    nv.Alloc(12, 1);
    if (R.NullVector(nv) < 0.0) return false;
    std::copy(nv.data, nv.data + 12, P);
    const FramePoint& last = pts.back();
    if (P[8] * last.X[0] + P[9] * last.X[1] + P[10] * last.X[2] + P[11] < 0.0)
        for (int k = 0; k < 12; ++k) P[k] = -P[k];
    return true;
}

double ProjectionStep(const std::vector<FramePoint>& pts, const double q[14], double step[14], double aspect,
                      bool tripod) {
    const int np = int(pts.size());
    const int m = 2 * np + 7 + (tripod ? 3 : 0);
    DMatrix J, r, x;
    J.Alloc(m, 14);
    J.Zero();
    r.Alloc(m, 1);
    r.Zero();
    x.Alloc(14, 1);
    const double r1[3] = {q[0], q[3], q[6]}, r2[3] = {q[1], q[4], q[7]}, r3[3] = {q[2], q[5], q[8]};
    const double fx = q[12], fy = q[13];
    auto dot = [](const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; };
    int row = 0;
    for (const FramePoint& p : pts) {
        const double a1 = dot(r1, p.X), a2 = dot(r2, p.X), a3 = dot(r3, p.X);
        const double D = q[11] - a3, Nx = fx * a1 + q[9], Ny = fy * a2 + q[10];
        const double px = Nx / D, py = Ny / D;
        double* jx = J.ElemPtr(row, 0);
        double* jy = J.ElemPtr(row + 1, 0);
        for (int k = 0; k < 3; ++k) {
            jx[3 * k] = fx * p.X[k] / D;
            jx[3 * k + 2] = px * p.X[k] / D;
            jy[3 * k + 1] = fy * p.X[k] / D;
            jy[3 * k + 2] = py * p.X[k] / D;
        }
        if (!p.far) {
            jx[9] = 1.0 / D;
            jx[11] = -px / D;
            jy[10] = 1.0 / D;
            jy[11] = -py / D;
        }
        jx[12] = a1 / D;
        jy[13] = a2 / D;
        r.data[row] = p.u - px;
        r.data[row + 1] = p.v - py;
        row += 2;
    }
    const double* rr[3] = {r1, r2, r3};
    for (int i = 0; i < 3; ++i, ++row) {
        for (int k = 0; k < 3; ++k) *J.ElemPtr(row, 3 * k + i) = 0.2 * rr[i][k];
        r.data[row] = 0.1 * (1.0 - dot(rr[i], rr[i]));
    }
    const int pairs[3][2] = {{0, 1}, {0, 2}, {1, 2}};
    for (int pi = 0; pi < 3; ++pi, ++row) {
        const int a = pairs[pi][0], b = pairs[pi][1];
        for (int k = 0; k < 3; ++k) {
            *J.ElemPtr(row, 3 * k + a) = 0.1 * rr[b][k];
            *J.ElemPtr(row, 3 * k + b) = 0.1 * rr[a][k];
        }
        r.data[row] = -0.1 * dot(rr[a], rr[b]);
    }
    *J.ElemPtr(row, 12) = -0.1 * aspect;
    *J.ElemPtr(row, 13) = -0.1;
    r.data[row] = -0.1 * (-aspect * fx - fy);
    ++row;
    if (tripod)
        for (int k = 0; k < 3; ++k, ++row) *J.ElemPtr(row, 9 + k) = 1.0;
    double e = 0.0;
    for (int i = 0; i < m; ++i) e += r.data[i] * r.data[i];
    if (m > 14) {
        DMatrix Rm, rb;
        ReduceRows(J, r.data, Rm);
        rb.Alloc(14, 1);
        rb.CopyData(r.data);
        if (Rm.SolveSVD(x, rb, -1e-6) < 0) return -1.0;
    } else if (J.SolveSVD(x, r, -1e-6) < 0) {
        return -1.0;
    }
    std::copy(x.data, x.data + 14, step);
    return std::sqrt(e);
}

namespace {

double MaxAbs14(const double* s) {
    double m = 0.0;
    for (int k = 0; k < 14; ++k) m = std::max(m, std::fabs(s[k]));
    return m;
}

bool Finite14(const double* s) {
    for (int k = 0; k < 14; ++k)
        if (!std::isfinite(s[k])) return false;
    return true;
}

}  // namespace

bool DecomposeProjection(const double Pin[12], const std::vector<FramePoint>& pts, double aspect, bool tripod,
                         double& focal, double R[9], double C[3], double* fy) {
    double P[12];
    const double n3 = std::sqrt(Pin[8] * Pin[8] + Pin[9] * Pin[9] + Pin[10] * Pin[10]);
    if (!(n3 > 0.0)) return false;
    for (int k = 0; k < 12; ++k) P[k] = Pin[k] / n3;
    auto len = [&](int row) {
        const double* p = P + 4 * row;
        return std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
    };
    const double b = len(0), c = len(1), d = len(2);
    double q[14];
    for (int k = 0; k < 3; ++k) {
        q[3 * k] = P[k] / b;
        q[3 * k + 1] = P[4 + k] / -c;
        q[3 * k + 2] = P[8 + k] / -d;
    }
    q[9] = P[3];
    q[10] = P[7];
    q[11] = P[11];
    q[12] = b;
    q[13] = -c;
    if (!Finite14(q)) return false;
    double step[14], trial[14], next[14];
    double E = ProjectionStep(pts, q, step, aspect, tripod);
    if (!(E >= 0.0) || !std::isfinite(E) || !Finite14(step)) return false;
    if (MaxAbs14(step) > 1e-6) {
        double f = 1.0;
        int iter = 0;
        do {
            // Degenerate trackers can make the steps cycle without settling.
            if (++iter > 1000) return false;
            for (int k = 0; k < 14; ++k) trial[k] = q[k] + f * step[k];
            const double E2 = ProjectionStep(pts, trial, next, aspect, tripod);
            if (!(E2 >= 0.0) || !std::isfinite(E2) || !Finite14(next)) return false;
            if (E2 > E) {
                f *= 0.3;
            } else {
                std::copy(trial, trial + 14, q);
                std::copy(next, next + 14, step);
                f = std::min(1.0, 1.8 * f);
                E = E2;
            }
        } while (MaxAbs14(step) * f > 1e-6);
    }
    focal = q[12];
    if (fy) *fy = q[13];
    DMat33 M;
    for (int k = 0; k < 3; ++k) {
        M.data[k] = q[3 * k];
        M.data[3 + k] = q[3 * k + 1];
        M.data[6 + k] = q[3 * k + 2];
    }
    DMat31 angles;
    angles.GetRotationXYZ(M);
    M.SetRotationXYZ(angles);
    std::copy(M.data, M.data + 9, R);
    const double s[3] = {q[9] / q[12], q[10] / q[13], -q[11]};
    for (int i = 0; i < 3; ++i) C[i] = -(R[i] * s[0] + R[3 + i] * s[1] + R[6 + i] * s[2]);
    for (int i = 0; i < 3; ++i)
        if (!std::isfinite(C[i])) return false;
    return std::isfinite(focal);
}

void ProjectionCentre(const double P[12], double C[3]) {
    DMat33 A, Ai;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) A.data[3 * i + j] = P[4 * i + j];
    Ai.SetInverse3(A);
    for (int i = 0; i < 3; ++i)
        C[i] = -(Ai.data[3 * i] * P[3] + Ai.data[3 * i + 1] * P[7] + Ai.data[3 * i + 2] * P[11]);
}

bool ResectFrameLinear(Cranker& c, int obj, int frame, DMatrix& P) {
    const std::vector<FramePoint> pts = GatherFramePoints(c, obj, frame, 1.0);
    double p[12];
    if (!ResectLinear(pts, p)) return false;
    P.Reshape(3, 4);
    std::copy(p, p + 12, P.data);
    return true;
}

bool DecomposeProjection(Cranker& c, const DMatrix& P, int obj, int frame, double& focal, DMatrix& rotation,
                         DMatrix& position) {
    if (obj < 0 || obj >= c.nobject() || !c.objects[obj]) return false;
    const CrankObj& o = *c.objects[obj];
    const std::vector<FramePoint> pts = GatherFramePoints(c, obj, frame, 1.0);
    double R[9], C[3];
    if (!DecomposeProjection(P.data, pts, o.lens->aspect, o.tripod != 0, focal, R, C)) return false;
    rotation.Reshape(3, 3);
    position.Reshape(3, 1);
    std::copy(R, R + 9, rotation.data);
    std::copy(C, C + 3, position.data);
    return true;
}
