#pragma once
// The camera resection search: the pose (and optionally the focal factor) of a frame from the
// solved points seen there. Three well-spread points define a three-point pose problem,
// solved by Newton iteration from a spiral of candidate camera centres (for each of 32 fields
// of view when the focal is free); equal solutions are merged and counted, each distinct one
// is polished by damped Gauss-Newton over all points, and the best interior one wins.

#include <vector>

#include "solver/cranker.h"

struct SanctuaryPose {
    double error = 0.0;
    double focal = 1.0;
    // Camera centre in normalised units, rotation row-major: camera point = R (X - C).
    double C[3] = {0.0, 0.0, 0.0};
    double R[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    int candidate = -1;
    int boundary = 0;
    int iterations = -1;  // -1 failed
    int votes = 1;
};

struct SanctuaryPoint {
    double x = 0.0;
    double y = 0.0;  // divided by the aspect
    double X[3] = {0.0, 0.0, 0.0};
    double w = 1.0;
};

class Sanctuary {
public:
    // problem: where Gather reads the points; control: the task server (none: serial).
    Sanctuary(SolveProblem* problem, bool focalFree, const RunControl* control = nullptr)
        : problem(problem), control(control), focalFree(focalFree) {}

    // The object's valid, near points with a weight at the frame, undistorted through the lens
    // at the frame, and the single focal candidate when the focal is known.
    void Gather(int object, int frame);
    bool Solve();
    void Normalise();
    int PickFirst();
    int PickSecond();
    int PickThird();
    void MovePoint(int from, int to);
    void CountOffPlane();
    void MakeCentreCandidates();
    // The 32 fields of view from 10 to 90 degrees, the end ones flagged.
    void MakeFocalSweep();
    void EvaluateCandidates();
    // The candidate centre through every focal candidate into list.
    void EvaluateCentre(const SanctuaryPose& candidate, std::vector<SanctuaryPose>& list) const;
    bool SolveFromCentre(SanctuaryPose& pose) const;
    // True when pose merged into a pose of the list (focal within 0.001, centre within 1e-7).
    static bool AddSolution(std::vector<SanctuaryPose>& list, const SanctuaryPose& pose);
    void PolishAll();
    bool Polish(SanctuaryPose& pose, bool focalFree) const;
    // True when converged (or no step can be formed).
    bool GaussNewtonStep(double scale, SanctuaryPose& pose, bool focalFree) const;
    double Error(const SanctuaryPose& pose) const;
    // Index into solutions (sorted here) of the winner, -1 none.
    int PickBest();

    SolveProblem* problem = nullptr;
    const RunControl* control = nullptr;
    bool focalFree = false;
    double aspect = 1.0;
    double invAspect = 1.0;
    std::vector<SanctuaryPoint> points;
    std::vector<double> focals;
    std::vector<int> boundaryFocal;
    double centre2[2] = {0.0, 0.0};
    double centre3[3] = {0.0, 0.0, 0.0};
    double scale = 1.0;
    int offPlane = 0;
    std::vector<SanctuaryPose> candidates;
    std::vector<SanctuaryPose> solutions;
    SanctuaryPose result;
    // Workers the candidate and polishing tasks run on (0 inline).
    int workers = 0;
};

// Writes the object's pose at the solver frame and with solveFocal its focal ratio; false,
// nothing written, for fewer than three points or no solution. The pose is written as a
// camera's (Rc, Pc = centre); a moving object's conversion to the offset form and the
// refresh of solve angles (Rca) are the caller's.
bool ResectFrame(SolveProblem& problem, const RunControl& control, int object, int frame, bool solveFocal);
