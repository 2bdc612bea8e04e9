#pragma once
// The similarity (rotation, uniform scale, translation) that maps one list of 3-D points onto
// a paired list in the least-squares sense, by the closed-form unit-quaternion method.

#include "base/dynarray.h"
#include "base/vec3.h"
#include "base/xform34.h"

// source and target hold n >= 3 paired points (source's count is n); both are centred in
// place and source is scaled, so callers pass copies. A source point a maps onto its target as
// b = scale ((a - sourceCentroid) rotation) + targetCentroid (row vectors; rotation has no
// translation). With scale null the scale is 1. False when the source points coincide, the
// eigen-decomposition fails or no eigenvalue exceeds -1.
bool AlignPointSets(DynArray<Vec3>& source, DynArray<Vec3>& target, Vec3& sourceCentroid, Xform34& rotation,
                    double* scale, Vec3& targetCentroid);
