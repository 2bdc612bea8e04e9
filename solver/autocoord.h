#pragma once
// The automatic coordinate system: finds the dominant ground or wall plane among a camera's
// solved trackers, places the origin at a dense spot on it, turns an axis along the rows of
// points within it, scales the scene to a nominal size, moves the camera and what hangs on it
// into that frame, and locks the plane's trackers there.

#include <vector>

#include "base/vec3.h"
#include "solver/solvesummary.h"

class Phase;
class ParallelServer;
class EventProps;
struct ObjIndex;

struct AutoCoordPoint {
    double x = 0.0, y = 0.0, z = 0.0;
    int tracker = -1;
};

struct PlaneTrial {
    int i = 0, j = 0, k = 0;
    int inliers = 0;
    double n[3] = {0.0, 0.0, 0.0};
    double d = 0.0;
    double rms = 0.0;
    double score = 0.0;
};

struct AutoCoordState {
    explicit AutoCoordState(Phase& phase) : phase(&phase) {}

    Phase* phase;
    int camera = -1;
    int askedObject = -1;
    int onlySelected = 0;
    int totalPoints = 0;
    std::vector<AutoCoordPoint> points;
    int selectedCount = 0;
    int candidates = 0;  // N: the leading points that take part in the trials
    int chosenTrial = -1;
    std::vector<int> inliers;
    int inlierCount = 0;
    Vec3 origin;
    Vec3 normal;
    double offset = 0.0;
    Vec3 axisU;
    Vec3 cameraPos;
    double tolerance = 0.0;
    double radiusStep = 0.0;
    double sideWeight = 0.0;
    double distanceLogSum = 0.0;
    int distancePairs = 0;
    std::vector<PlaneTrial> trials;
    // Filled once the frame is chosen: the scale and the in-plane angle in degrees after folding.
    double scale = 0.0;
    double axisAngle = 0.0;
    int trackerCount = 0;  // the camera's trackers, for the usage record
    // The server the trials run on; null: the process-wide one.
    ParallelServer* server = nullptr;
    // Every trial refitted through the SVD, none through the normal equations: the reference
    // the quick refits are held to. Either way the first sorted trial is the exact refit's.
    bool exactRefits = false;
    int settledTrials = 0;  // refits redone exactly because their trial might sort first
};

// A fresh context on the phase, for RunAutoCoordSystem; its work arrays go with it.
inline AutoCoordState AutoCoordSetup(Phase& phase) { return AutoCoordState(phase); }

// 1 when a coordinate system was assigned, 0 otherwise. ask, when given, shows the error
// boxes; without one every failure is silent.
int RunAutoCoordSystem(AutoCoordState& state, const ObjIndex& object, const SolveAsk& ask, int onlySelected);

// The number of plane trials drawn for n candidate points.
int PlaneTrialCount(int n);
// An in-plane angle in degrees folded into [-45, 45].
double FoldAxisAngle(double degrees);
// The properties of the "AutoPlace" usage record of a finished run.
EventProps AutoPlaceEventProps(const AutoCoordState& state);

// The Autoplace kind's placement: one run on the phase, its boxes shown through ask.
bool AutoplaceWithCoordSystem(Phase& phase, const ObjIndex& camera, bool onlySelected, const SolveAsk& ask);
