/*
 * Fits by moments: both lists are centred, the source is optionally scaled, and their summed
 * products form a symmetric 4 x 4 matrix whose eigenvector of largest eigenvalue is the rotation
 * as a quaternion. Centring must come first, since the spread, the scale and the products are
 * taken about the centroids.
 */
#include "solver/pointalign.h"

#include <cmath>

#include "numerics/dmatrix.h"

namespace {

Vec3 Centre(DynArray<Vec3>& pts, int n) {
    Vec3 c;
    for (int i = 0; i < n; ++i) c.AddIn(*pts.At(i));
    c = Vec3::Scale(c, 1.0 / n);
    for (int i = 0; i < n; ++i) pts.At(i)->SubIn(c);
    return c;
}

double SumSquares(const DynArray<Vec3>& pts, int n) {
    double s = 0.0;
    for (int i = 0; i < n; ++i) {
        const Vec3& p = *pts.At(i);
        s += p.x * p.x + p.y * p.y + p.z * p.z;
    }
    return s;
}

}  // namespace

bool AlignPointSets(DynArray<Vec3>& source, DynArray<Vec3>& target, Vec3& sourceCentroid, Xform34& rotation,
                    double* scale, Vec3& targetCentroid) {
    const int n = source.Count();
    if (n < 1) return false;
    sourceCentroid = Centre(source, n);
    targetCentroid = Centre(target, n);
    // Coinciding source points leave the rotation (and the scale) undetermined.
    const double spread = SumSquares(source, n);
    // Written as a negation so that NaN fails too. By now both lists are centred and both
    // centroids written, even on failure.
    if (!(spread > 0.0) || !std::isfinite(spread)) return false;
    double s = 1.0;
    if (scale) {
        // The scale needs no rotation, as turning a list keeps its sum of squares: 2 in the source
        // and 8 in the target give s = 2.
        s = std::sqrt(SumSquares(target, n) / spread);
        for (int i = 0; i < n; ++i) *source.At(i) = Vec3::Scale(*source.At(i), s);
    }
    double S[3][3] = {};
    for (int i = 0; i < n; ++i) {
        const Vec3& a = *source.At(i);
        const Vec3& b = *target.At(i);
        const double av[3] = {a.x, a.y, a.z}, bv[3] = {b.x, b.y, b.z};
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) S[r][c] += av[r] * bv[c];
    }
    const double xx = S[0][0], xy = S[0][1], xz = S[0][2], yx = S[1][0], yy = S[1][1], yz = S[1][2], zx = S[2][0],
                 zy = S[2][1], zz = S[2][2];
    DMatFixed<4, 4> N;
    // The trace is zero, so the largest eigenvalue is not negative beyond rounding and top can
    // start from -1; NaN eigenvalues leave best at -1.
    const double m[16] = {xx + yy + zz, yz - zy,      zx - xz,       xy - yx,  //
                          yz - zy,      xx - yy - zz, xy + yx,       zx + xz,  //
                          zx - xz,      xy + yx,      -xx + yy - zz, yz + zy,  //
                          xy - yx,      zx + xz,      yz + zy,       -xx - yy + zz};
    N.CopyData(m);
    DMatrix values, vectors;
    if (!N.JacobiEigen(values, vectors)) return false;
    int best = -1;
    double top = -1.0;
    for (int k = 0; k < 4; ++k)
        if (values.data[k] > top) {
            top = values.data[k];
            best = k;
        }
    if (best < 0) return false;
    // Eigenvectors are columns. The sign of the quaternion does not matter, as M has only products
    // of two components.
    const double q0 = vectors.data[0 * 4 + best], q1 = vectors.data[1 * 4 + best], q2 = vectors.data[2 * 4 + best],
                 q3 = vectors.data[3 * 4 + best];
    // Column-vector rotation M; the row-vector form is its transpose.
    const double M[3][3] = {{q0 * q0 + q1 * q1 - q2 * q2 - q3 * q3, 2 * (q1 * q2 - q0 * q3), 2 * (q0 * q2 + q1 * q3)},
                            {2 * (q0 * q3 + q1 * q2), q0 * q0 - q1 * q1 + q2 * q2 - q3 * q3, 2 * (q2 * q3 - q0 * q1)},
                            {2 * (q1 * q3 - q0 * q2), 2 * (q0 * q1 + q2 * q3), q0 * q0 - q1 * q1 - q2 * q2 + q3 * q3}};
    rotation.SetIdentity();
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) rotation.R[r][c] = M[c][r];
    if (scale) *scale = s;
    return true;
}
