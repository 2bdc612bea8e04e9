#pragma once
// The solver's routines for 360-degree (equirectangular) lenses: a sample (x, y) is the
// viewing direction (sin l cos p, -sin p, -cos l cos p) with l = x pi and p = y pi / 2, and
// errors are measured in the tangent plane of the observed direction.

#include <cstdint>
#include <vector>

#include "solver/cranker.h"

struct Dir3 {
    double x = 0.0, y = 0.0, z = 0.0;
};

// The viewing direction of a sample.
Dir3 SampleDirection360(double x, double y);
// unit(d x a) and unit(d x e1) with the helper a = `helper` when |d.z| > 0.7, else (0, 0, 1).
void TangentBasis360(const Dir3& d, const Dir3& helper, Dir3& e1, Dir3& e2);
// The tracker's point in the camera frame of object o at frame f (world units).
Dir3 CameraPoint360(const CrankObj& o, int f, const TrackerEntry& t);

// The net error pass of a 360-degree lens: tangent errors and weights into the worker's pairs.
void TrackerErrors360(WorkerScratch& workspace, int first, int count, int worker, CrankObj& o, double weight);
// One observation's rows through a 360-degree lens.
void ObservationPartials360(const SolveProblem& problem, NormalSystem& normal, CrankObj& o, int f, TrackerEntry& t,
                            PartialsScratch* sums);
double FrameRMS360(SolveProblem& problem, int obj, int f);
// One Gauss-Newton step of the pose of object obj at frame f against its trackers' directions,
// applied times x; reuse applies the step stored in scratch[2] by the previous call. 1 when
// the applied step was below 1e-6, 0 after an ordinary step, -1 when no step could be formed.
int RefineFramePose360(SolveProblem& problem, double x, int obj, int f, DMatrix* scratch, bool reuse);
// Places the tracker from its directions; false leaves it as it was.
bool TriangulateTracker360(SolveProblem& problem, int obj, int trk);
// -1 no trackers, -(n + 1) fewer than four pairs, -6 a rank-deficient fit, -5 a failed SVD;
// else the residual of the best rotation between the frames' directions in x units.
double RotationFitError360(SolveProblem& problem, int obj, int a, int b, int& pairs);
// The frame's rotation from its far trackers (position 0); false, pose unchanged, for fewer
// than three, a rank-deficient fit or a reflection.
bool OrientFromFarTrackers360(SolveProblem& problem, int obj, int f);
// The matched directions of two frames for the automatic start: per pair the directions in
// the first and the second frame and whether the pair is far; points receives each pair's
// point in the first frame.
struct RelativePose360 {
    std::vector<Dir3> first;
    std::vector<Dir3> second;
    std::vector<uint8_t> far;
    std::vector<Dir3> points;
    int swapAxes = 0;
};
// RMS direction error of a relative pose (three rotation angles, then the translation's two
// direction angles) over the pairs; mode non-zero treats every pair as far.
double RelativePoseError360(RelativePose360& e, const double* candidate, int mode);
// 1 when the predicted direction is not in front; else its squared tangent offset.
double DirectionError360(const Dir3& q, const Dir3& d);
// FindRunaways for the objects on 360-degree lenses not in the Disabled or IndividualMocap
// modes: their runaway trackers leave or become far points; their number.
int FindRunaways360(SolveProblem& problem, SolveReport& report);
