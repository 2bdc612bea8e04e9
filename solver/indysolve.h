#pragma once
// Individually solved trackers: each tracker of an "Individual mocap" object gets its own path,
// triangulated frame by frame from the solved cameras that film it at once, after the cameras'
// clocks (time offset, and frame rate) are synchronised by minimising the reprojection error.

#include <memory>
#include <vector>

#include "base/vec3.h"
#include "base/xform34.h"
#include "lens/lensrec.h"

class Phase;
struct IndyCamera;

struct IndyTracker {
    int tracker = -1;
    int link = -1;  // the tracker of another individually solved object it is locked to
    IndyCamera* camera = nullptr;
    std::vector<float> obs;  // two per frame
    std::vector<unsigned char> valid;
    std::vector<float> result;  // three per frame
    std::vector<unsigned char> good;
    double errorSum = 0.0, weightSum = 0.0;

    // The tracked position at time t in its camera's clock; false when there is none.
    bool ObservationAtTime(double t, double& x, double& y) const;
};

struct IndyCamera {
    IndyCamera() : lens(1.0) {}
    int camera = -1, shot = -1;
    std::vector<Xform34> poses;
    std::vector<double> fovs, extras;
    double aspect = 1.0, invAspect = 1.0;
    LensRec lens;
    int first = 0, frames = 0;
    std::vector<std::unique_ptr<IndyTracker>> trackers;
    double period = 1.0, rate = 1.0, offset = 0.0;
    int syncMode = 0;
    double weight = 1.0;
    // The state PoseAtTime sets.
    bool valid = false;
    double time = 0.0;
    Xform34 pose, toImage;
    double fov = 0.0, focal = 0.0, extra = 0.0;
    int exactFrame = -1;
    const IndyCamera* reference = nullptr;

    bool SameClock() const;
    void PoseAtTime(double t);
};

struct IndyGroup {
    int key = -1;
    std::vector<IndyTracker*> members;
    void Triangulate(double t, double& totalError, double& totalWeight);
};

struct IndySolve {
    explicit IndySolve(Phase& phase) : phase(&phase) {}
    void Build();
    void Destroy();
    // The RMS error in hpix over all individual trackers; -1 when there is nothing to solve.
    double Solve();
    // The objective at the cameras' current clocks.
    double Evaluate();

    Phase* phase;
    std::vector<std::unique_ptr<IndyGroup>> groups;
    std::vector<std::unique_ptr<IndyCamera>> cameras;
    std::vector<int> droppedKeys;
};
