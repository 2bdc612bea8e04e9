// Placeholder bodies; the models are being written.
#include "Main/lens/lensmodels.h"

// Four lens models, each with the same set of setup, distort, undistort and derivative functions.
// Points pass through unchanged in both directions, so undistorting a distorted point gives back
// the starting point.
void Radial4Setup(LensRec&) {}
// The input is taken by value, so out may be the very variable it was read from.
void Radial4Distort(const LensRec&, Vec2& out, Vec2 in, double, int* valid) { out = in; if (valid) *valid = 1; }
void Radial4Undistort(const LensRec&, Vec2& out, Vec2 in, double, int* valid) { out = in; if (valid) *valid = 1; }
// Writes neither the output point nor the matrices; they keep what the caller put there.
void Radial4Derivatives(const LensRec&, int, Vec2, Vec2&, double, const DMatView&, const DMatView&) {}
void Anamorphic6Setup(LensRec&) {}
void Anamorphic6Distort(const LensRec&, Vec2& out, Vec2 in, double, int* valid) { out = in; if (valid) *valid = 1; }
void Anamorphic6Undistort(const LensRec&, Vec2& out, Vec2 in, double, int* valid) { out = in; if (valid) *valid = 1; }
void Anamorphic6Derivatives(const LensRec&, int, Vec2, Vec2&, double, const DMatView&, const DMatView&) {}
void RadialSquashSetup(LensRec&) {}
// A null valid means the caller does not want the flag; otherwise it becomes 1 for every point.
void RadialSquashDistort(const LensRec&, Vec2& out, Vec2 in, double, int* valid) { out = in; if (valid) *valid = 1; }
void RadialSquashUndistort(const LensRec&, Vec2& out, Vec2 in, double, int* valid) { out = in; if (valid) *valid = 1; }
void RadialSquashDerivatives(const LensRec&, int, Vec2, Vec2&, double, const DMatView&, const DMatView&) {}
void Anamorphic6MergedSetup(LensRec&) {}
void Anamorphic6MergedDistort(const LensRec&, Vec2& out, Vec2 in, double, int* valid) { out = in; if (valid) *valid = 1; }
void Anamorphic6MergedUndistort(const LensRec&, Vec2& out, Vec2 in, double, int* valid) { out = in; if (valid) *valid = 1; }
void Anamorphic6MergedDerivatives(const LensRec&, int, Vec2, Vec2&, double, const DMatView&, const DMatView&) {}
