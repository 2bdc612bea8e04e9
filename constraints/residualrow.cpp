// Residual rows and their geometric terms.
#include "constraints/residualrow.h"

#include <cmath>

#include "constraints/shapevectors.h"
#include "solver/bundleterms.h"
#include "solver/cnstrace.h"
#include "solver/cranker.h"

namespace {

using shapevectors::Cross;
using shapevectors::Dot;
using shapevectors::Len;
using shapevectors::Unit;

// Gathers one weighted residual and its derivative blocks, then hands them to the normal equations
// or to an error sum. Begin fixes the weight and picks the mode through the sum pointer; the
// geometric terms then add to residual and push blocks through Scalar and Vector, which multiply
// the weight in. The finishing call drops a row that is not finite, and otherwise either adds to
// the sums or merges repeated columns and passes the blocks to the system. ResidualRows drives
// this order and ends it with Release. A block's rows are residual components and its columns the
// three parameters of a group; columns and blocks run in parallel, so they must change together.
double At(const Vec3& v, int i) { return i == 0 ? v.x : i == 1 ? v.y : v.z; }

constexpr double kIdentity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};

// m v for a row-major 3 x 3.
Vec3 MulVec(const double* m, const Vec3& v) {
    return {m[0] * v.x + m[1] * v.y + m[2] * v.z, m[3] * v.x + m[4] * v.y + m[5] * v.z,
            m[6] * v.x + m[7] * v.y + m[8] * v.z};
}
// mT v.
Vec3 MulVecT(const double* m, const Vec3& v) {
    return {m[0] * v.x + m[3] * v.y + m[6] * v.z, m[1] * v.x + m[4] * v.y + m[7] * v.z,
            m[2] * v.x + m[5] * v.y + m[8] * v.z};
}

// The axis of a child trace as a row-major derivative.
struct Axis {
    // An unposed axis is its own parameter group, so its derivative is the identity; users test
    // posed and do not read m in that case.
    int column;
    Vec3 u;
    double m[9];
    bool posed;
};
Axis AxisOf(CnsTrace& t) {
    Axis a{};
    double m[3][3];
    t.GetAxis(a.column, a.u, m, 2);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) a.m[3 * i + j] = m[i][j];
    a.posed = t.IsPosed() != 0;
    return a;
}

}  // namespace

// The test is written as !(n > 0) so that a NaN length also yields the zero matrix. For v = (0, 0,
// 2) the result is diag(0.5, 0.5, 0): a step along v does not change its direction. The matrix is
// symmetric, so it equals its transpose.
void UnitJacobian(double out[9], const Vec3& v) {
    const double n = Len(v);
    for (int i = 0; i < 9; ++i) out[i] = 0.0;
    if (!(n > 0.0)) return;
    const double n3 = n * n * n;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) out[3 * i + j] = (i == j ? 1.0 / n : 0.0) - At(v, i) * At(v, j) / n3;
}

Vec2 MapHomography(const double h[8], const Vec2& p) {
    const double d = h[6] * p.x + h[7] * p.y + 1.0;
    return Vec2{(h[0] * p.x + h[1] * p.y + h[2]) / d, (h[3] * p.x + h[4] * p.y + h[5]) / d};
}

// A non-null sum selects evaluation mode for the whole row; count may be null when the total
// weight is not wanted. All three residual components are cleared because Finite tests all three
// even for a scalar row.
void ResidualRow::Begin(NormalSystem& c, double weight, double* sum, double* count) {
    system = &c;
    w = weight;
    w2 = weight * weight;
    sumSq = sum;
    sumW = count;
    finished = 0;
    columns.clear();
    blocks.clear();
    residual[0] = residual[1] = residual[2] = 0.0;
}

// Clearing the vectors keeps their capacity, so the next row can reuse the storage.
void ResidualRow::Release() {
    columns.clear();
    blocks.clear();
}

// Terms add their residual before calling this, so a group with a negative column still counts in
// the value and merely has no derivative. With w = 2, s = -1 and v = (1, 0, 3) the stored block
// starts -2, 0, -6; the other six entries stay 0 and go unused.
void ResidualRow::Scalar(int c, double s, const Vec3& v) {
    if (c < 0 || Evaluating()) return;
    columns.push_back(c);
    blocks.push_back(Block{w * s * v.x, w * s * v.y, w * s * v.z, 0, 0, 0, 0, 0, 0});
}

void ResidualRow::Vector(int c, double s, const double* m) {
    if (c < 0 || Evaluating()) return;
    columns.push_back(c);
    Block& b = blocks.emplace_back();
    for (int i = 0; i < 9; ++i) b[size_t(i)] = w * s * m[i];
}

// The adders keep only the lower triangle of cross blocks, so two blocks of one column must be
// one block before they are added.
void ResidualRow::Merge() {
    // The first block of a column takes the sum and the later ones are erased, so columns 3, 0, 3
    // become 3, 0. After an erase j stays put, because the next entry has slid into its place.
    for (size_t i = 0; i < columns.size(); ++i)
        for (size_t j = i + 1; j < columns.size();) {
            if (columns[j] != columns[i]) {
                ++j;
                continue;
            }
            for (int k = 0; k < 9; ++k) blocks[i][size_t(k)] += blocks[j][size_t(k)];
            columns.erase(columns.begin() + std::ptrdiff_t(j));
            blocks.erase(blocks.begin() + std::ptrdiff_t(j));
        }
}

// Kept with the row so a finished row allocates nothing once its arrays have grown.
const double* const* ResidualRow::BlockPointers() {
    // The pointers hold only until blocks changes, so they are taken after Merge, whose erasing
    // moves blocks.
    pointers.resize(blocks.size());
    for (size_t i = 0; i < blocks.size(); ++i) pointers[i] = blocks[i].data();
    return pointers.data();
}

// entries is 3 for a scalar row and 9 for a vector row. In evaluation mode there are no blocks, so
// the weight and the residual decide alone.
bool ResidualRow::Finite(int entries) const {
    if (!std::isfinite(w)) return false;
    for (int i = 0; i < 3; ++i)
        if (!std::isfinite(residual[i])) return false;
    for (const Block& b : blocks)
        for (int k = 0; k < entries; ++k)
            if (!std::isfinite(b[size_t(k)])) return false;
    return true;
}

void ResidualRow::FinishScalar() {
    finished = 1;
    // A rejected row leaves the sum and the weight total untouched alike, so it does not dilute a
    // mean formed from them.
    if (!Finite(3)) return;
    const double r = residual[0];
    // With w = 2 and r = 3 the sum grows by 36 and the weight total by 4.
    if (Evaluating()) {
        *sumSq += w2 * r * r;
        if (sumW) *sumW += w2;
        return;
    }
    Merge();
    // A row whose groups all lack columns has nothing to solve for, though it still counts in
    // evaluation mode.
    if (columns.empty()) return;
    const double* const* J = BlockPointers();
    // The blocks already carry w, so the right side takes w once as well; its minus sign makes the
    // solved step reduce the residual.
    AddColumnTerms(*system, int(columns.size()), columns.data(), J, -w * r);
}

void ResidualRow::FinishVector() {
    finished = 1;
    if (!Finite(9)) return;
    if (Evaluating()) {
        *sumSq += w2 * (residual[0] * residual[0] + residual[1] * residual[1] + residual[2] * residual[2]);
        // A vector row counts as three scalar residuals of the same weight, including components a
        // term leaves at zero.
        if (sumW) *sumW += 3.0 * w2;
        return;
    }
    Merge();
    if (columns.empty()) return;
    const double* const* B = BlockPointers();
    const double r[3] = {-w * residual[0], -w * residual[1], -w * residual[2]};
    AddRowTerms(*system, int(columns.size()), columns.data(), B, 3, r);
}

void ResidualRows::HoldingRows(const Vec3& v, int column, int firstAxis) {
    static const Vec3 kAxes[3] = {{1.0, 0.0, 0.0}, {0.0, 1.0, 0.0}, {0.0, 0.0, 1.0}};
    // A negative firstAxis starts at x, and 3 or more adds no rows. With firstAxis = 1 the rows
    // have residuals v.y and v.z, each with the matching unit axis as its block; the axis itself
    // has column -1 and gives none.
    for (int k = firstAxis < 0 ? 0 : firstAxis; k < 3; ++k)
        ScalarRow(1.0, &ResidualRow::AddDotTerm, 1.0, kAxes[k], -1, v, column);
}

// ---- scalar terms

void ResidualRow::AddDotTerm(double s, const Vec3& P, int a, const Vec3& Q, int b) {
    // The product is bilinear, so each factor's gradient is the other factor. If a and b are the
    // same column, Merge adds the two blocks and gives the full derivative.
    residual[0] += s * Dot(P, Q);
    Scalar(a, s, Q);
    Scalar(b, s, P);
}

// The value is P . N - D.x: the plane's distance is the first parameter of its group, picked out
// by a dot with the x axis. D.y and D.z get zero derivatives here.
void ResidualRow::AddPlaneTerm(const Vec3& P, int a, const Vec3& N, int b, const Vec3& D, int c) {
    AddDotTerm(1.0, P, a, N, b);
    AddDotTerm(-1.0, Vec3{1.0, 0.0, 0.0}, -1, D, c);
}

// N is used as given, so the value is a true length along N only when N has unit length.
void ResidualRow::AddOffsetAlongTerm(const Vec3& P, int a, const Vec3& Q, int b, const Vec3& N, int c) {
    const Vec3 d = Vec3::Sub(P, Q);
    residual[0] += Dot(d, N);
    Scalar(a, 1.0, N);
    Scalar(b, -1.0, N);
    Scalar(c, 1.0, d);
}

void ResidualRow::AddAxisDotTerm(double s, CnsTrace& A, CnsTrace& B) {
    const Axis a = AxisOf(A), b = AxisOf(B);
    residual[0] += s * Dot(a.u, b.u);
    // For a posed axis the chain rule takes the gradient by the axis, which is the other axis,
    // back to the pose's parameters through the transposed derivative.
    Scalar(a.column, s, a.posed ? MulVecT(a.m, b.u) : b.u);
    Scalar(b.column, s, b.posed ? MulVecT(b.m, a.u) : a.u);
}

void ResidualRow::AddUnitNormTerm(const Vec3& P, int a) {
    // The squared length avoids a square root and its undefined derivative at zero. For P = (0, 0,
    // 2) the value is 3 and the gradient (0, 0, 4).
    residual[0] += Dot(P, P) - 1.0;
    Scalar(a, 2.0, P);
}

void ResidualRow::AddDistanceRatioTerm(const Vec3& P1, int a, const Vec3& P2, int b, double k, const Vec3& Q1, int d,
                                       const Vec3& Q2, int e) {
    const Vec3 p = Vec3::Sub(P1, P2), q = Vec3::Sub(Q1, Q2);
    const double lp = Len(p), kq = k * Len(q);
    // Without a positive finite reference length the ratio means nothing.
    if (!(kq > 0.0) || !std::isfinite(kq)) return;
    // With |p| = 6, |q| = 2 and k = 1.5, kq is 3 and the value 1; E is then 1/18 and F is -0.5.
    residual[0] += lp / kq - 1.0;
    // Coincident P1 and P2 give the value -1, but their difference has no direction to
    // differentiate along, so their blocks are left out.
    if (lp > 0.0) {
        const double E = 1.0 / (kq * lp);
        Scalar(a, E, p);
        Scalar(b, -E, p);
    }
    const double F = -lp / (kq * Dot(q, q));
    Scalar(d, F, q);
    Scalar(e, -F, q);
}

void ResidualRow::AddUnitDotTerm(const Vec3& P1, int a, const Vec3& P2, int b, const Vec3& Q1, int c, const Vec3& Q2,
                                 int d) {
    // Both differences are normalised, so the value is the cosine between them. Each gradient is
    // the other unit vector taken through the normalisation's derivative, with opposite signs for
    // the two ends of a difference.
    const Vec3 u = Vec3::Sub(P1, P2), v = Vec3::Sub(Q1, Q2);
    residual[0] += Dot(Unit(u), Unit(v));
    double Ju[9], Jv[9];
    UnitJacobian(Ju, u);
    UnitJacobian(Jv, v);
    const Vec3 gu = MulVecT(Ju, Unit(v)), gv = MulVecT(Jv, Unit(u));
    Scalar(a, 1.0, gu);
    Scalar(b, -1.0, gu);
    Scalar(c, 1.0, gv);
    Scalar(d, -1.0, gv);  // summed with b's block when they share a column
}

void ResidualRow::AddVertexCosineTerm(const Vec3& P, int a, const Vec3& Q, int b, const Vec3& R, int c) {
    const Vec3 u = Vec3::Sub(Q, P), v = Vec3::Sub(R, P);
    const double lu = Len(u), lv = Len(v);
    // An arm of zero length has no angle; the term then adds neither value nor blocks.
    if (!(lu > 0.0) || !(lv > 0.0)) return;
    const double B = 1.0 / (lu * lv), cosine = Dot(u, v) * B;
    residual[0] += cosine;
    // d cos / du = v B - cos u / |u|^2, and likewise for v.
    const Vec3 gu = Vec3::Sub(Vec3::Scale(v, B), Vec3::Scale(u, cosine / (lu * lu)));
    const Vec3 gv = Vec3::Sub(Vec3::Scale(u, B), Vec3::Scale(v, cosine / (lv * lv)));
    // P is the tail of both arms, so moving it shifts both backwards and its gradient is minus the
    // sum of the other two. For u = (1, 0, 0) and v = (0, 2, 0), gu is (0, 1, 0), gv is (0.5, 0,
    // 0) and P gets (-0.5, -1, 0).
    Scalar(a, -1.0, Vec3::Add(gu, gv));
    Scalar(b, 1.0, gu);
    Scalar(c, 1.0, gv);
}

// ---- vector terms

void ResidualRow::AddCrossTerm(double s, const Vec3& P, int a, const Vec3& Q, int b) {
    const Vec3 r = Cross(P, Q);
    residual[0] += s * r.x;
    residual[1] += s * r.y;
    residual[2] += s * r.z;
    // P x Q is linear in each factor: qT is its derivative by P, equal to -[Q]x, and px its
    // derivative by Q, equal to [P]x.
    const double qT[9] = {0, Q.z, -Q.y, -Q.z, 0, Q.x, Q.y, -Q.x, 0};
    const double px[9] = {0, -P.z, P.y, P.z, 0, -P.x, -P.y, P.x, 0};
    Vector(a, s, qT);
    Vector(b, s, px);
}

void ResidualRow::AddSumTerm(const Vec3& P, int a, double s, const Vec3& Q, int b) {
    residual[0] += P.x + s * Q.x;
    residual[1] += P.y + s * Q.y;
    residual[2] += P.z + s * Q.z;
    Vector(a, 1.0, kIdentity);
    Vector(b, s, kIdentity);
}

void ResidualRow::AddLinearTerm(double s, const Vec3& P, int a, double t, const Vec3& Q, int c) {
    residual[0] += s * P.x + t * Q.x;
    residual[1] += s * P.y + t * Q.y;
    residual[2] += s * P.z + t * Q.z;
    Vector(a, s, kIdentity);
    Vector(c, t, kIdentity);
}

void ResidualRow::AddAxisParallelTerm(double s, CnsTrace& A, double t, CnsTrace& B) {
    const Axis a = AxisOf(A), b = AxisOf(B);
    // An axis and its reverse describe the same line, so the sign of t follows the current angle.
    // With s = t = 1, opposite axes are added and equal ones subtracted, and both cases give zero.
    // The sign is treated as constant in the blocks.
    const double tp = Dot(a.u, b.u) >= 0.0 ? -t : t;
    residual[0] += s * a.u.x + tp * b.u.x;
    residual[1] += s * a.u.y + tp * b.u.y;
    residual[2] += s * a.u.z + tp * b.u.z;
    Vector(a.column, s, a.posed ? a.m : kIdentity);
    Vector(b.column, tp, b.posed ? b.m : kIdentity);
}

// Removes from P - Q its part along N, which leaves the perpendicular offset if N has unit length;
// N is not normalised here. For N = (0, 0, 1) and P - Q = (3, 4, 5) the value is (3, 4, 0).
void ResidualRow::AddLineOffsetTerm(const Vec3& P, int a, const Vec3& N, int b, const Vec3& Q, int c) {
    const Vec3 d = Vec3::Sub(P, Q);
    const double nd = Dot(N, d);
    residual[0] += d.x - nd * N.x;
    residual[1] += d.y - nd * N.y;
    residual[2] += d.z - nd * N.z;
    // Scalar and Vector would drop the blocks anyway; returning here saves building the matrices.
    if (Evaluating()) return;
    double proj[9], dn[9], neg[9];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            proj[3 * i + j] = kIdentity[3 * i + j] - At(N, i) * At(N, j);
            // This is the derivative of (N . d) N by N, the outer product N dT plus (N . d) I. The
            // term subtracts that product, hence the factor -1 where the block is stored.
            dn[3 * i + j] = At(N, i) * At(d, j) + (i == j ? nd : 0.0);
            neg[3 * i + j] = -proj[3 * i + j];
        }
    Vector(a, 1.0, proj);
    Vector(b, -1.0, dn);
    Vector(c, 1.0, neg);
}

// The direction enters normalised, so its block is the offset's derivative by the unit
// direction times the derivative of the normalisation.
void ResidualRow::AddLineOffsetNormTerm(const Vec3& P, int a, const Vec3& N, int b, const Vec3& Q, int c) {
    const Vec3 n = Unit(N), d = Vec3::Sub(P, Q);
    const double nd = Dot(n, d);
    residual[0] += d.x - nd * n.x;
    residual[1] += d.y - nd * n.y;
    residual[2] += d.z - nd * n.z;
    if (Evaluating()) return;
    double proj[9], dn[9], neg[9], J[9], dN[9];
    UnitJacobian(J, N);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            proj[3 * i + j] = kIdentity[3 * i + j] - At(n, i) * At(n, j);
            dn[3 * i + j] = At(n, i) * At(d, j) + (i == j ? nd : 0.0);
            neg[3 * i + j] = -proj[3 * i + j];
        }
    // The solver steps the raw N, so the derivative by the unit direction is multiplied on the
    // right by J.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            double s = 0.0;
            for (int k = 0; k < 3; ++k) s += dn[3 * i + k] * J[3 * k + j];
            dN[3 * i + j] = s;
        }
    Vector(a, 1.0, proj);
    Vector(b, -1.0, dN);
    Vector(c, 1.0, neg);
}

void ResidualRow::AddStepTerm(const Vec3& P, int a, double s, const Vec3& N, int b, const Vec3& Q, int c) {
    // The value is P less the point reached from Q by s times N. s has no column, so it is a fixed
    // step length.
    residual[0] += P.x - (s * N.x + Q.x);
    residual[1] += P.y - (s * N.y + Q.y);
    residual[2] += P.z - (s * N.z + Q.z);
    Vector(a, 1.0, kIdentity);
    Vector(b, -s, kIdentity);
    Vector(c, -1.0, kIdentity);
}

void ResidualRow::AddUnitParallelTerm(const Vec3& P1, int a, const Vec3& P2, int b, const Vec3& Q1, int c,
                                      const Vec3& Q2, int d) {
    const Vec3 u = Vec3::Sub(P1, P2), v = Vec3::Sub(Q1, Q2);
    const Vec3 uu = Unit(u), uv = Unit(v);
    // Picks the sign that makes the two directions cancel, so parallel and opposed differences
    // both satisfy the row. Perpendicular ones take -1.
    const double sigma = Dot(uu, uv) < 0.0 ? 1.0 : -1.0;
    residual[0] += uu.x + sigma * uv.x;
    residual[1] += uu.y + sigma * uv.y;
    residual[2] += uu.z + sigma * uv.z;
    double Ju[9], Jv[9];
    UnitJacobian(Ju, u);
    UnitJacobian(Jv, v);
    Vector(a, 1.0, Ju);
    Vector(b, -1.0, Ju);
    Vector(c, sigma, Jv);
    Vector(d, -sigma, Jv);  // summed with b's block when they share a column
}

void ResidualRow::AddFarStepTerm(const Vec3& P, int a, double x, const Vec3& A, int b, const Vec3& B, int c, double s,
                                 int d) {
    // The unit vector of (1 - x) s A + x B is compared with P. x has no column and stays fixed,
    // while s is the first parameter of the group at d. With x = 0.25 and s = 2, A enters with
    // factor 1.5 and B with 0.25.
    const double e = (1.0 - x) * s;
    const Vec3 f = Vec3::Add(Vec3::Scale(A, e), Vec3::Scale(B, x));
    const double lf = Len(f);
    // A zero combination has no direction: its unit is zero and it gives no blocks but P's.
    const double o = lf > 0.0 ? 1.0 / lf : 0.0;
    const Vec3 uf = Vec3::Scale(f, o);
    residual[0] += uf.x - P.x;
    residual[1] += uf.y - P.y;
    residual[2] += uf.z - P.z;
    Vector(a, -1.0, kIdentity);
    if (o == 0.0) return;
    double Pn[9];
    // Pn removes the part along uf, since lengthening f leaves its unit vector unchanged. Times 1
    // / |f| it is the derivative of the normalisation.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) Pn[3 * i + j] = kIdentity[3 * i + j] - At(uf, i) * At(uf, j);
    Vector(b, e * o, Pn);
    Vector(c, o * x, Pn);
    const Vec3 col = Vec3::Scale(MulVec(Pn, A), (1.0 - x) * o);
    // Only the group's first parameter moves the value, so the derivative fills the first column
    // and the others stay zero.
    const double first[9] = {col.x, 0, 0, col.y, 0, 0, col.z, 0, 0};
    Vector(d, 1.0, first);
}

// ---- posed vector terms

namespace {

// [v]x as a row-major 3 x 3, scaled by s.
void CrossMatrix(double out[9], const Vec3& v, double s) {
    const double m[9] = {0, -v.z, v.y, v.z, 0, -v.x, -v.y, v.x, 0};
    for (int i = 0; i < 9; ++i) out[i] = s * m[i];
}

// a b for row-major 3 x 3s.
void MulMat(double out[9], const double* a, const double* b) {
    // out must not overlap a or b, because entries are written while the inputs are still being
    // read.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            double s = 0.0;
            for (int k = 0; k < 3; ++k) s += a[3 * i + k] * b[3 * k + j];
            out[3 * i + j] = s;
        }
}

// The derivative of d R by d, as a column-form matrix: RT.
void Transposed(double out[9], const Xform34& X) {
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) out[3 * i + j] = X.R[j][i];
}

}  // namespace

void ResidualRow::AddPosedPointTerm(const Vec3& T, int a, const Vec3& C, const Xform34& X, int b, int c, const Vec3& S,
                                    int d) {
    const Vec3 v{C.x * S.x, C.y * S.y, C.z * S.z};
    const Vec3 q = X.MapDir(v);
    residual[0] += q.x + X.T[0] - T.x;
    residual[1] += q.y + X.T[1] - T.y;
    residual[2] += q.z + X.T[2] - T.z;
    Vector(a, -1.0, kIdentity);
    Vector(b, 1.0, kIdentity);
    double turn[9], size[9];
    // A small turn d moves the turned offset q by d x q, which is -[q]x d. The translation is not
    // part of q, because the turn is about the pose's origin.
    CrossMatrix(turn, q, -1.0);
    Vector(c, 1.0, turn);
    // Size j moves the point along row j of R by C_j.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) size[3 * i + j] = X.R[j][i] * At(C, j);
    Vector(d, 1.0, size);
}

void ResidualRow::AddScaledPosedPointTerm(const Vec3& T, int a, const Vec3& U, const Xform34& X, int b, int c, double s,
                                          int d) {
    const Vec3 q = X.MapDir(U);
    residual[0] += s * q.x + X.T[0] - T.x;
    residual[1] += s * q.y + X.T[1] - T.y;
    residual[2] += s * q.z + X.T[2] - T.z;
    Vector(a, -1.0, kIdentity);
    Vector(b, 1.0, kIdentity);
    double turn[9];
    // The turning arm is the scaled offset s q, while the derivative by s below is the unscaled q.
    CrossMatrix(turn, Vec3::Scale(q, s), -1.0);
    Vector(c, 1.0, turn);
    const double first[9] = {q.x, 0, 0, q.y, 0, 0, q.z, 0, 0};
    Vector(d, 1.0, first);
}

void ResidualRow::Radial(const Vec3& P, int a, const Vec3& Q, int b, const Xform34& F, int c, double rho0, int d,
                         bool keepZ) {
    const Vec3 v = Vec3::Sub(P, Q);
    const Vec3 l = F.MapDir(v);
    const double rho = std::sqrt(l.x * l.x + l.y * l.y);
    const double lz = keepZ ? l.z : 0.0;
    // On the axis the radial direction is undefined: the offset's length is rho0, no blocks.
    if (!(rho > 0.0)) {
        // The whole radius goes into x so that the error keeps its size. The return skips the z
        // blocks too, so the row adds nothing to the normal equations.
        residual[0] += -rho0;
        residual[2] += lz;
        return;
    }
    // For l = (3, 4, 2) and rho0 = 2.5, rho is 5 and k is 0.5, giving (1.5, 2, 2) for the circle;
    // its x and y parts have length 2.5, which is rho - rho0. e is 0.02, so M starts 0.68, 0.24.
    const double k = rho0 / rho, e = rho0 / (rho * rho * rho);
    residual[0] += l.x - k * l.x;
    residual[1] += l.y - k * l.y;
    residual[2] += lz;
    const double M[9] = {1.0 - e * l.y * l.y, e * l.x * l.y, 0, e * l.x * l.y, 1.0 - e * l.x * l.x, 0, 0, 0,
                         keepZ ? 1.0 : 0.0};
    double Ft[9], A[9], vx[9], turn[9];
    Transposed(Ft, F);
    MulMat(A, M, Ft);
    // F is the transpose of the posed rotation, so a turn d of the pose changes l by (v x d) F.
    // That is why [v]x enters with a plus sign here, unlike in the posed point terms.
    CrossMatrix(vx, v, 1.0);
    MulMat(turn, A, vx);
    Vector(a, 1.0, A);
    Vector(b, -1.0, A);
    Vector(c, 1.0, turn);
    const double first[9] = {-l.x / rho, 0, 0, -l.y / rho, 0, 0, 0, 0, 0};
    Vector(d, 1.0, first);
}

void ResidualRow::AddCircleTerm(const Vec3& P, int a, const Vec3& Q, int b, const Xform34& F, int c, double rho0,
                                int d) {
    Radial(P, a, Q, b, F, c, rho0, d, true);
}

void ResidualRow::AddCylinderTerm(const Vec3& P, int a, const Vec3& Q, int b, const Xform34& F, int c, double rho0,
                                  int d) {
    Radial(P, a, Q, b, F, c, rho0, d, false);
}

void ResidualRow::AddAxisLineTerm(const Vec3& P, int a, const Vec3& Q, int b, const Xform34& F, int c) {
    const Vec3 v = Vec3::Sub(P, Q);
    const Vec3 l = F.MapDir(v);
    residual[1] += l.y;
    residual[2] += l.z;
    double Z[9], vx[9], turn[9];
    Transposed(Z, F);
    // The x part of l is free, as the point may slide along the frame's x axis through Q. Its
    // derivative row is cleared to match residual[0], which this term does not touch.
    Z[0] = Z[1] = Z[2] = 0.0;
    CrossMatrix(vx, v, 1.0);
    MulMat(turn, Z, vx);
    Vector(a, 1.0, Z);
    Vector(b, -1.0, Z);
    Vector(c, 1.0, turn);
}

void ResidualRow::AddPosedOffsetTerm(const Vec3& P, int a, const Vec3& Q, int b, const Xform34& X, int c, int k) {
    // A k outside 0 to 2 falls back to row 2.
    const Vec3 v = Vec3::Sub(P, Q), y = X.GetRow(k < 0 || k > 2 ? 2 : k);
    residual[0] += Dot(y, v);
    Scalar(a, 1.0, y);
    Scalar(b, -1.0, y);
    // The row turns as d x y, so its dot with v moves by d . (y x v).
    Scalar(c, 1.0, Cross(y, v));
}
