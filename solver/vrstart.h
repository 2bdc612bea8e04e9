#pragma once
// The starting pose of a frame of a moving 360-degree camera: from each of 343 starting
// positions on a 7 x 7 x 7 grid around the visible trackers a bounded minimiser moves the
// camera position, the best rotation for each trial position following in closed form.

#include <vector>

#include "numerics/dmatrix.h"
#include "numerics/varmet.h"
#include "solver/cranker.h"

// One frame's search over the normalised camera position (three variables in -1..1).
class VRChurchOpt : public VarMet {
public:
    VRChurchOpt(SolveProblem& problem, int obj, int frame);

    double LowerBound(int) override { return -1.0; }
    double UpperBound(int) override { return 1.0; }
    int DiffMode(int) override { return 2; }
    double Evaluate() override { return Objective(); }
    // From the normalised start to the position (world units), its rotation (column-vector,
    // world to camera) and error; false with fewer than three near trackers or when the
    // minimiser does not converge.
    bool Search(double R[9], const double start[3], double position[3], double& error);
    // The error at x: 2 or more marks a failed or reflected fit. Leaves rotation and position.
    double Objective();

    // Per usable tracker: position centred and divided by the radius (a far one's ray is its
    // own direction), observed direction, far flag.
    std::vector<double> pos;
    std::vector<double> farRay;
    std::vector<double> observed;
    std::vector<uint8_t> far;
    int nfar = 0;
    double centroid[3] = {0.0, 0.0, 0.0};
    // Largest distance of a near tracker from the centroid (1 when they coincide).
    double radius = 1.0;
    // Rays, their SVD and pseudo-inverse; the fitted 3 x 3 and its SVD.
    DMatrix A, Au, Aw, Av, Apinv, m9, U, w, V;
    DMat33 rotation;
    double position[3] = {0.0, 0.0, 0.0};
    int n() const { return int(far.size()); }
};

// The 343 starting points (j, l, k) / 3 for j, l, k in -3..3, k fastest.
std::vector<double> VRStartPoints();

// Rc and Pc of the object's frame from the best of the 343 searches (written as a camera's,
// as ResectFrame does); false when every search failed. counts, when given, receives how often
// each start was searched.
bool StartVRFrame(SolveProblem& problem, const RunControl& control, int obj, int frame,
                  std::vector<int>* counts = nullptr);
