#pragma once
// Cubic splines and linear interpolation over caller-owned arrays: x abscissae (strictly
// increasing unless said otherwise), y values, y2 second derivatives filled by a setup.
// Evaluations allocate nothing; values outside the table clamp to the end values.

#include "base/vec3.h"

// Natural cubic spline (zero curvature at both ends); n of 1 or 2 gives all-zero y2.
void SplineSetup(const double* x, const double* y, int n, double* y2);
// As SplineSetup, restarting the natural spline at every repeated x.
void SplineSetupPieces(const double* x, const double* y, int n, double* y2);
// Periodic spline of period x[n]: x has n + 1 entries, y has n (y[n] is taken as y[0]).
void SplineSetupPeriodic(const double* x, const double* y, int n, double* y2);
inline void PeriodicSplineSetup(const double* x, const double* y, int n, double* y2) {
    SplineSetupPeriodic(x, y, n, y2);
}

double SplineEval(const double* x, const double* y, const double* y2, int n, double v);
// y and y2 hold 2 (3) doubles per point.
Vec2 SplineEvalPoint2(const double* x, const double* pts, const double* pts2, int n, double v);
inline Vec2 SplineEvalVec2(const double* x, const double* pts, const double* pts2, int n, double v) {
    return SplineEvalPoint2(x, pts, pts2, n, v);
}
Vec3 SplineEvalVec3(const double* x, const double* vecs, const double* vecs2, int n, double v);
// First derivative at v; slope may be null. Answers -1 for n = 0, 0 for n = 1, 2 before the
// table, 3 after it and 1 inside.
int SplineSlope(const double* x, const double* y, const double* y2, int n, double v, double* slope);
// v is wrapped into [0, x[n]) first.
double SplineEvalPeriodic(const double* x, const double* y, const double* y2, int n, double v);
inline double PeriodicSplineEval(const double* x, const double* y, const double* y2, int n, double v) {
    return SplineEvalPeriodic(x, y, y2, n, v);
}

double LinearInterp(const double* x, const double* y, int n, double v);
inline double InterpLinearClamped(const double* x, const double* y, int n, double v) {
    return LinearInterp(x, y, n, v);
}

// Thomas algorithm for sub-diagonal a, diagonal b, super-diagonal c (a[0], c[n-1] unused).
// Answers 0 on a zero pivot, leaving u unfinished.
int TridiagSolve(const double* a, const double* b, const double* c, const double* r, double* u, int n);
// Cyclic system whose corners are a[0] (row 0, column n-1) and c[n-1] (row n-1, column 0).
int CyclicTridiagSolve(const double* a, const double* b, const double* c, const double* r, double* x, int n);
