#pragma once
// The plane refit of an automatic coordinate-system trial, solved through its 4 x 4 normal
// equations instead of an SVD of the gathered rows: the least-squares solution of the rows
// [x, y, z, -1] (right-hand side 0) and one normalising row, 1 in column col (right-hand side
// 1), giving the unit normal and offset. With it comes a bound on how far the residual
// n.p - d of any point within reach of the origin may lie from the residual under the plane
// that the SVD solve of the same rows (relative threshold 1e-6) gives.

#include "base/vec3.h"

struct QuickPlane {
    Vec3 normal;
    double offset = 0.0;
    double bound = 0.0;  // on |residual here - residual of the SVD solve's plane|
};

// The m points (m >= 3) of x, y, z; false when the system is too ill-conditioned for a bound
// (the SVD might drop a singular value, or the bound means nothing), and then out is unset.
bool QuickPlaneRefit(const double* x, const double* y, const double* z, int m, int col, double reach, QuickPlane& out);
