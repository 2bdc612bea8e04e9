#include "solver/resection.h"

#include <algorithm>
#include <cmath>

#include "lens/lensrec.h"
#include "numerics/arraykernels.h"
#include "solver/bundlepartials.h"

namespace {

// Householder reduction of the m x n matrix A (m > n), stored column by column (column j at
// A + j m), to its upper-triangular n x n factor R (row-major), with b (m values, or null)
// taken to its first n values of Q^T b alongside. R has A's singular values and right
// singular vectors, and R x = Q^T b has A x = b's least-squares solution, so the SVD runs on
// n rows instead of m. The columns are contiguous so each reflection streams through them.
void ReduceColumns(double* A, int m, int n, double* b, double* R) {
    std::vector<double> v(size_t(m), 0.0);
    for (int k = 0; k < n; ++k) {
        double* ak = A + size_t(k) * m;
        const double norm2 = DVecDot(ak + k, ak + k, m - k);
        if (norm2 != 0.0) {
            const double akk = ak[k];
            const double alpha = akk > 0.0 ? -std::sqrt(norm2) : std::sqrt(norm2);
            v[size_t(k)] = akk - alpha;
            std::copy(ak + k + 1, ak + m, v.begin() + k + 1);
            const double vv = v[size_t(k)] * v[size_t(k)] + DVecDot(ak + k + 1, ak + k + 1, m - k - 1);
            const double beta = 2.0 / vv;
            for (int j = k + 1; j < n; ++j) {
                double* aj = A + size_t(j) * m;
                const double sum = beta * DVecDot(v.data() + k, aj + k, m - k);
                DVecAxpy(aj + k, -sum, v.data() + k, m - k);
            }
            if (b) {
                const double sum = beta * DVecDot(v.data() + k, b + k, m - k);
                DVecAxpy(b + k, -sum, v.data() + k, m - k);
            }
            ak[k] = alpha;
        }
        for (int i = 0; i < n; ++i) R[size_t(i) * n + k] = i <= k ? ak[i] : 0.0;
    }
}

// Rows of a least-squares system gathered block by block: a block that touches only some of
// the columns is first reduced to its triangle (with its right-hand side), so the work on its
// many rows is done at its own width; the stacked triangles have the same least-squares
// solution and singular values as the rows themselves.
class BlockSystem {
public:
    explicit BlockSystem(int cols) : n_(cols) {}
    // A block of m rows over the columns map[0..k-1], column by column (column j at A + j m),
    // with its right-hand side b (m values, or null for none). Both are overwritten.
    void Add(double* A, int m, int k, const int* map, double* b) {
        if (m > k) {
            std::vector<double> R(size_t(k) * k);
            ReduceColumns(A, m, k, b, R.data());
            for (int i = 0; i < k; ++i) Append(R.data() + size_t(i) * k, 1, k, map, b ? b[i] : 0.0);
        } else {
            for (int i = 0; i < m; ++i) Append(A + i, m, k, map, b ? b[i] : 0.0);
        }
    }
    // One row of the full width.
    void AddRow(const double* row, double rhs) {
        rows_.insert(rows_.end(), row, row + n_);
        rhs_.push_back(rhs);
    }
    // The stacked rows reduced to R (n x n, row-major) and the first n values of Q^T b.
    // False with fewer rows than columns.
    bool Reduce(double* R, double* qb) {
        const int m = int(rhs_.size());
        if (m < n_) return false;
        std::vector<double> A(size_t(m) * n_);
        for (int i = 0; i < m; ++i)
            for (int j = 0; j < n_; ++j) A[size_t(j) * m + i] = rows_[size_t(i) * n_ + j];
        ReduceColumns(A.data(), m, n_, rhs_.data(), R);
        if (qb) std::copy(rhs_.begin(), rhs_.begin() + n_, qb);
        return true;
    }

private:
    void Append(const double* v, int stride, int k, const int* map, double rhs) {
        const size_t at = rows_.size();
        rows_.resize(at + size_t(n_), 0.0);
        for (int j = 0; j < k; ++j) rows_[at + size_t(map[j])] = v[size_t(j) * stride];
        rhs_.push_back(rhs);
    }

    int n_;
    std::vector<double> rows_;  // row-major, n_ wide
    std::vector<double> rhs_;
};

// x = R^-1 y for the upper-triangular n x n R, when R is safely inside the SVD's relative
// threshold t: by ||R||_F ||R^-1||_F >= cond(R) no singular value lies below t times the
// largest, so the pseudo-inverse solution is the plain one. False when that is not certain.
bool SolveWellConditioned(const double* R, const double* y, int n, double t, double* x) {
    std::vector<double> inv(size_t(n) * n, 0.0);
    double normR = 0.0, normInv = 0.0;
    for (int k = 0; k < n * n; ++k) normR += R[k] * R[k];
    // Column j of R^-1 by back substitution on e_j.
    for (int j = 0; j < n; ++j) {
        for (int i = j; i >= 0; --i) {
            double sum = i == j ? 1.0 : 0.0;
            for (int k = i + 1; k <= j; ++k) sum -= R[size_t(i) * n + k] * inv[size_t(k) * n + j];
            if (R[size_t(i) * n + i] == 0.0) return false;
            inv[size_t(i) * n + j] = sum / R[size_t(i) * n + i];
            normInv += inv[size_t(i) * n + j] * inv[size_t(i) * n + j];
        }
    }
    if (!(std::sqrt(normR * normInv) * t < 1.0)) return false;
    for (int i = 0; i < n; ++i) {
        double sum = 0.0;
        for (int k = i; k < n; ++k) sum += inv[size_t(i) * n + k] * y[k];
        x[i] = sum;
    }
    return true;
}

}  // namespace

std::vector<FramePoint> GatherFramePoints(SolveProblem& problem, int obj, int frame, double f) {
    std::vector<FramePoint> out;
    if (obj < 0 || obj >= problem.nobject() || !problem.objects[obj]) return out;
    CrankObj& o = *problem.objects[obj];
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
    // The u rows touch columns 0-3 and 8-11, the v rows 4-11: each block is reduced alone.
    static constexpr int kMapU[8] = {0, 1, 2, 3, 8, 9, 10, 11}, kMapV[8] = {4, 5, 6, 7, 8, 9, 10, 11};
    std::vector<double> U(size_t(np) * 8), V(size_t(np) * 8);
    for (int i = 0; i < np; ++i) {
        const FramePoint& p = pts[size_t(i)];
        const double X[4] = {p.X[0], p.X[1], p.X[2], 1.0};
        for (int k = 0; k < 4; ++k) {
            U[size_t(k) * np + i] = X[k];
            U[size_t(k + 4) * np + i] = -p.u * X[k];
            V[size_t(k) * np + i] = X[k];
            V[size_t(k + 4) * np + i] = -p.v * X[k];
        }
    }
    BlockSystem sys(12);
    sys.Add(U.data(), np, 8, kMapU, nullptr);
    sys.Add(V.data(), np, 8, kMapV, nullptr);
    DMatrix R, nv;
    R.Alloc(12, 12);
    if (!sys.Reduce(R.data, nullptr)) return false;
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
    constexpr int n = 14;
    const int np = int(pts.size());
    // The horizontal rows touch r1, r3, t1, t3 and fx; the vertical ones r2, r3, t2, t3 and
    // fy: each block is reduced at its own nine columns.
    static constexpr int kMapX[9] = {0, 3, 6, 2, 5, 8, 9, 11, 12}, kMapY[9] = {1, 4, 7, 2, 5, 8, 10, 11, 13};
    std::vector<double> store(size_t(np) * 20, 0.0);
    double* Jx = store.data();
    double* Jy = Jx + size_t(np) * 9;
    double* rx = Jy + size_t(np) * 9;
    double* ry = rx + np;
    auto X = [&](int i, int c) -> double& { return Jx[size_t(c) * np + i]; };
    auto Y = [&](int i, int c) -> double& { return Jy[size_t(c) * np + i]; };
    const double r1[3] = {q[0], q[3], q[6]}, r2[3] = {q[1], q[4], q[7]}, r3[3] = {q[2], q[5], q[8]};
    const double fx = q[12], fy = q[13];
    auto dot = [](const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; };
    double e = 0.0;
    for (int i = 0; i < np; ++i) {
        const FramePoint& p = pts[size_t(i)];
        const double a1 = dot(r1, p.X), a2 = dot(r2, p.X), a3 = dot(r3, p.X);
        const double D = q[11] - a3, Nx = fx * a1 + q[9], Ny = fy * a2 + q[10];
        const double px = Nx / D, py = Ny / D;
        for (int k = 0; k < 3; ++k) {
            X(i, k) = fx * p.X[k] / D;
            X(i, 3 + k) = px * p.X[k] / D;
            Y(i, k) = fy * p.X[k] / D;
            Y(i, 3 + k) = py * p.X[k] / D;
        }
        if (!p.far) {
            X(i, 6) = 1.0 / D;
            X(i, 7) = -px / D;
            Y(i, 6) = 1.0 / D;
            Y(i, 7) = -py / D;
        }
        X(i, 8) = a1 / D;
        Y(i, 8) = a2 / D;
        rx[i] = p.u - px;
        ry[i] = p.v - py;
        e += rx[i] * rx[i];
        e += ry[i] * ry[i];
    }
    BlockSystem sys(n);
    sys.Add(Jx, np, 9, kMapX, rx);
    sys.Add(Jy, np, 9, kMapY, ry);
    double row[n];
    auto add = [&](double rhs) {
        sys.AddRow(row, rhs);
        e += rhs * rhs;
    };
    const double* rr[3] = {r1, r2, r3};
    for (int i = 0; i < 3; ++i) {
        std::fill(row, row + n, 0.0);
        for (int k = 0; k < 3; ++k) row[3 * k + i] = 0.2 * rr[i][k];
        add(0.1 * (1.0 - dot(rr[i], rr[i])));
    }
    const int pairs[3][2] = {{0, 1}, {0, 2}, {1, 2}};
    for (const auto& pr : pairs) {
        const int a = pr[0], b = pr[1];
        std::fill(row, row + n, 0.0);
        for (int k = 0; k < 3; ++k) {
            row[3 * k + a] = 0.1 * rr[b][k];
            row[3 * k + b] = 0.1 * rr[a][k];
        }
        add(-0.1 * dot(rr[a], rr[b]));
    }
    std::fill(row, row + n, 0.0);
    row[12] = -0.1 * aspect;
    row[13] = -0.1;
    add(-0.1 * (-aspect * fx - fy));
    if (tripod)
        for (int k = 0; k < 3; ++k) {
            std::fill(row, row + n, 0.0);
            row[9 + k] = 1.0;
            add(0.0);
        }
    DMatrix Rm, rb, x;
    Rm.Alloc(n, n);
    rb.Alloc(n, 1);
    if (!sys.Reduce(Rm.data, rb.data)) return -1.0;
    for (int k = 0; k < n * n; ++k)
        if (!std::isfinite(Rm.data[k])) return -1.0;
    for (int k = 0; k < n; ++k)
        if (!std::isfinite(rb.data[k])) return -1.0;
    // Dropping singular values below 1e-6 of the largest only matters near that ratio.
    if (SolveWellConditioned(Rm.data, rb.data, n, 1e-6, step)) return std::sqrt(e);
    x.Alloc(n, 1);
    if (Rm.SolveSVD(x, rb, -1e-6) < 0) return -1.0;
    std::copy(x.data, x.data + n, step);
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

bool ResectFrameLinear(SolveProblem& problem, int obj, int frame, DMatrix& P) {
    const std::vector<FramePoint> pts = GatherFramePoints(problem, obj, frame, 1.0);
    double p[12];
    if (!ResectLinear(pts, p)) return false;
    P.Reshape(3, 4);
    std::copy(p, p + 12, P.data);
    return true;
}

bool DecomposeProjection(SolveProblem& problem, const DMatrix& P, int obj, int frame, double& focal, DMatrix& rotation,
                         DMatrix& position) {
    if (obj < 0 || obj >= problem.nobject() || !problem.objects[obj]) return false;
    const CrankObj& o = *problem.objects[obj];
    const std::vector<FramePoint> pts = GatherFramePoints(problem, obj, frame, 1.0);
    double R[9], C[3];
    if (!DecomposeProjection(P.data, pts, o.lens->aspect, o.tripod != 0, focal, R, C)) return false;
    rotation.Reshape(3, 3);
    position.Reshape(3, 1);
    std::copy(R, R + 9, rotation.data);
    std::copy(C, C + 3, position.data);
    return true;
}
