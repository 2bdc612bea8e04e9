#pragma once
// A perspective planar tracker's plane as a rectangle seen by a pinhole camera whose principal
// point is the picture centre, and the conversions between it and the quad's four corners.
// Working coordinates are normalised picture coordinates with y divided by the picture
// aspect a (width / height). The rectangle's centre sits at camera (x, y, 1 / tangent); a
// camera point (X, Y, Z) shows at (X / (Z t), Y a / (Z t)) in picture coordinates.

#include <cstdio>

#include "base/xform34.h"
#include "planar/planarquad.h"

struct PlanarPose {
    static constexpr int kValues = 8;
    // x, y, angle X, Y, Z (radians, FromAnglesXYZ; rows: u axis, v axis, normal), size (the
    // height in working units at the centre's depth), rectangle aspect (width / height),
    // tangent (tan of half the field of view; 1 for an affine quad).
    double v[kValues] = {0, 0, 0, 0, 0, 0, 1, 1};

    double X() const { return v[0]; }
    double Y() const { return v[1]; }
    double Size() const { return v[5]; }
    double Aspect() const { return v[6]; }
    double Tangent() const { return v[7]; }

    // Homogeneous corners (X, Y a, Z t) in corner order c0 (-w/2, -h/2), c1 (+w/2, -h/2),
    // c2 (-w/2, +h/2), c3 (+w/2, +h/2); the projected ones (divided by Z t, or by 1 where
    // that is not above 0) into `projected` when given.
    PlanarQuad Corners(double aspect, QuadPoint* projected = nullptr) const;
    Xform34 ToXform() const;
    // The picture position of the point 0.35 sqrt(size^2 aspect) from the centre against the
    // normal.
    QuadPoint ApexPoint(double aspect) const;
};

enum class PoseStatus : int { Failed = 0, Perspective = 1, Affine = -1 };

struct PoseResult {
    PoseStatus status;
    PlanarPose pose;
};

// The rectangle whose projection is the quad (corners in normalised picture coordinates).
// A failure may still carry the fallback pose of a quad that needs an imaginary focal length.
PoseResult PlanarPoseFromCorners(const QuadPoint* corners, double aspect);
QuadPoint WorkingToPicture(const QuadPoint& p, double aspect);
// Moves corner k by the smallest offset (within 0.2) that makes the quad a rectangle in front
// of the camera; false, corners unchanged, when none does.
bool NudgeCornerToPerspective(QuadPoint* corners, int k, double aspect);
// One line describing the pose, numbers in the "C" form whatever the locale.
void DebugPrintPlanarPose(std::FILE* file, const char* label, const PlanarPose& pose, double aspect);
