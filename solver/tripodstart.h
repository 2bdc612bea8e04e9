#pragma once
// The starting rotation (and focal) of a tripod frame from two well-separated far trackers:
// matching their image rays to their world directions fixes the rotation, and the angle
// between the directions fixes the focal.

#include <vector>

#include "base/vec3.h"
#include "base/xform34.h"
#include "solver/cranker.h"

// The unit ray (p.x / f, -p.y / f, -1) of an image point (y divided by the aspect).
Vec3 ImageRay(const Vec2& p, double f);
// Cosine of the angle between the rays of a and b at focal factor f.
double RayPairCosine(const Vec2& a, const Vec2& b, double f);
// The rotation with rows unit(a), unit((a x b) x a), unit(a x b); no translation.
Xform34 TriadFromPair(const Vec3& a, const Vec3& b);

// One start: the far trackers' world directions, image points and weights.
struct TripodFrameStart {
    bool estimateFocal = false;
    double aspect = 1.0;
    double invAspect = 1.0;
    // The known focal factor, or the found one after Solve with estimateFocal.
    double f = 1.0;
    std::vector<Vec3> directions;
    std::vector<Vec2> points;
    std::vector<double> weights;
    int a = -1;
    int b = -1;
    std::vector<Vec3> rays;

    // Chooses the pair (A farthest from the weighted centroid, B farthest from A), searches
    // the focal at which their rays meet at the directions' angle and returns the rotation
    // (column-vector form) taking world directions to camera rays. False for fewer than two
    // points or when the search does not meet its tolerance.
    bool Solve(double R[9]);
    // The focal whose ray-pair cosine is the target; false when none is found.
    bool SearchFocal(double target, double& focal) const;
};

// On the object's frame: Rc (and with estimateFocal the frame's focal ratio) set, Pc zero.
bool StartTripodFrame(SolveProblem& problem, int obj, int frame, bool estimateFocal);
