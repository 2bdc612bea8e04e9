#pragma once
// Camera projection helpers: the one-term radial distortion r' = r (1 + k r^2) on points in
// normalised image coordinates, the radius measured in half-heights (aspect applied to x).

#include "base/vec3.h"

// (x, y) times 1 + k (aspect^2 x^2 + y^2); the factor is stored when asked for.
Vec2 DistortClassic(Vec2 p, double k, double aspect, double* factor = nullptr);

// Inverse of DistortClassic on the increasing branch of r (1 + k r^2). For k < 0, radii at or
// beyond 0.99 of the peak's distorted radius are clamped to the peak radius sqrt(-1/(3k)).
// k = 0 or the centre gives the point back unchanged.
Vec2 UndistortClassic(Vec2 p, double k, double aspect);
