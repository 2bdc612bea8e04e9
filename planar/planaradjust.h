#pragma once
// Reshaping a perspective planar tracker's quad while it stays a true perspective rectangle:
// imposing a field of view and rectangle aspect on the corners, reaching them by moving one
// corner, and moving the apex above the plane. Fields of view are full angles in radians;
// a target above 0 is imposed, below 0 keeps the current value, 0 leaves it free (in
// SetPlanarFOV 0 or less keeps the current value). Corners are picture positions.

#include "planar/planarpose.h"

// True when the fit ran (the final RMS residual is not negative); the corners are then the
// fitted pose's projected corners.
bool SetPlanarFOV(double fov, double rectAspect, QuadPoint* corners, double aspect);
// Moves corner k by at most 0.1 in x and y.
bool AdjustPlanarFOVByCorner(double fov, double rectAspect, int k, QuadPoint* corners, double aspect);
// The pose refitted to the corners with the apex (when given) at the target; a solution whose
// rectangle aspect or tangent turns negative restores the starting pose's corners and fails.
bool MovePlanarApex(const QuadPoint* apex, double fov, double rectAspect, QuadPoint* corners, double aspect,
                    PlanarPose* pose);
inline bool RefitPlanarPose(double fov, double rectAspect, QuadPoint* corners, double aspect, PlanarPose* pose) {
    return MovePlanarApex(nullptr, fov, rectAspect, corners, aspect, pose);
}
