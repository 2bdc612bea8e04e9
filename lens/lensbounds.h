#pragma once
// Bounding boxes of a rectangle of normalised image coordinates mapped through a prepared
// lens, and the coefficient resets applied to a lens before such a box is taken.

#include "base/vec3.h"
#include "lens/lensparams.h"
#include "lens/lensrec.h"

// Samples per edge of the rectangle walk for an edge from x = a to x = c: about
// 100 x max(aspect, 1) along a wide edge (|c - a| > 0.5), else 100 / aspect for aspects
// below 1 and 100 otherwise. Capped, so a damaged aspect cannot make the walk endless.
int LensEdgeSampleCount(double aspect, double a, double c);

// Box {min x, min y, max x, max y} of the rectangle's edges mapped by lens.Undistort
// (undistort != 0) or lens.Distort at focal factor f. rect is two corners (x0, y0) and
// (x1, y1), (-1, -1) and (1, 1) when null. Samples the lens reports invalid are skipped;
// with none valid the box stays (1e30, 1e30, -1e30, -1e30).
void LensRectBounds(const LensRec& lens, double f, int undistort, double box[4], const Vec2* rect = nullptr);

class ObjectAccess;

// Seams, defined with the camera and shot accessors: LensRectBounds over the camera's lens at
// the frame (reset list applied, focal factor from its field of view, its shot's aspect),
// through Undistort or Distort.
void UndistortedLensBounds(ObjectAccess& access, double box[4], int camera, int frame, const int* resetList,
                           int resetCount, const Vec2* rect = nullptr);
void DistortedLensBounds(ObjectAccess& access, double box[4], int camera, int frame, const int* resetList,
                         int resetCount, const Vec2* rect = nullptr);

// Puts each listed coefficient of an advanced kind back to the kind's default; indices
// outside 0 .. LensKindCoefCount(kind) - 1 are ignored, as is a classic lens.
void ApplyLensResetList(LensParams& params, const int* indices, int count);
