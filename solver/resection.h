#pragma once
// The linear resection of a frame: a direct linear transform fits a 3 x 4 projection to the
// frame's solved trackers, then a 14-parameter camera model (rows r1, r2, r3 of a 3 x 3, the
// translation t, focals fx and fy) fitted to the same observations splits it into rotation,
// camera centre and focal. A point X projects to ((fx r1.X + t1) / (t3 - r3.X),
// (fy r2.X + t2) / (t3 - r3.X)) in normalised image units (y downward, not divided by the
// aspect), so fy comes out as -aspect fx.

#include <vector>

#include "solver/cranker.h"

// One solved tracker seen at a frame: its position, its observation undistorted through the
// frame's lens, its weight there and whether it is far.
struct FramePoint {
    double X[3] = {0.0, 0.0, 0.0};
    double u = 0.0;
    double v = 0.0;
    double w = 0.0;
    bool far = false;
};

// Every valid tracker of the object with a non-zero weight at the solver frame, undistorted
// at focal factor f through the lens prepared at the frame.
std::vector<FramePoint> GatherFramePoints(SolveProblem& problem, int obj, int frame, double f);

// P (row by row) = the null vector of the DLT system, negated when it puts the last point
// behind the camera. False for fewer than six points or a failed decomposition.
bool ResectLinear(const std::vector<FramePoint>& pts, double P[12]);
// One damped least-squares step of the camera model (params: the 3 x 3 column by column, t,
// fx, fy): the residual length before the step, or -1 when the SVD fails. tripod holds t.
double ProjectionStep(const std::vector<FramePoint>& pts, const double params[14], double step[14], double aspect,
                      bool tripod);
// Refines the camera model from P over the points and returns the focal fx, the rotation
// (rows r1, r2, r3 made orthonormal, column-vector form), the camera centre and, when asked,
// fy. False when a step cannot be formed, turns non-finite, or 1000 iterations do not settle.
bool DecomposeProjection(const double P[12], const std::vector<FramePoint>& pts, double aspect, bool tripod,
                         double& focal, double R[9], double C[3], double* fy = nullptr);
// The centre of projection: -inverse(left 3 x 3) times the last column.
void ProjectionCentre(const double P[12], double C[3]);

// The same on the object's frame: P is 3 x 4, rotation 3 x 3 and position 3 x 1, sized here.
bool ResectFrameLinear(SolveProblem& problem, int obj, int frame, DMatrix& P);
bool DecomposeProjection(SolveProblem& problem, const DMatrix& P, int obj, int frame, double& focal, DMatrix& rotation,
                         DMatrix& position);
