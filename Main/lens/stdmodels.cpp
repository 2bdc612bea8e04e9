// Placeholder bodies; the models are being written.
#include "Main/lens/lensmodels.h"

// Three lens models with matching setup, distort, undistort and derivative functions, all of which
// treat the lens as an identity. Setup leaves the record as it is, so no call order matters
// between it and the others.
void Radial4StdSetup(LensRec&) {}
void Radial4StdDistort(const LensRec&, Vec2& out, Vec2 in, double, int* valid) { out = in; if (valid) *valid = 1; }
// Same copy as the distort direction, so the two are exact inverses.
void Radial4StdUndistort(const LensRec&, Vec2& out, Vec2 in, double, int* valid) { out = in; if (valid) *valid = 1; }
void Radial4StdDerivatives(const LensRec&, int, Vec2, Vec2&, double, const DMatView&, const DMatView&) {}
void Anamorphic6StdSetup(LensRec&) {}
void Anamorphic6StdDistort(const LensRec&, Vec2& out, Vec2 in, double, int* valid) { out = in; if (valid) *valid = 1; }
void Anamorphic6StdUndistort(const LensRec&, Vec2& out, Vec2 in, double, int* valid) { out = in; if (valid) *valid = 1; }
// Leaves the output point and both matrices unwritten, like the other derivative functions here.
void Anamorphic6StdDerivatives(const LensRec&, int, Vec2, Vec2&, double, const DMatView&, const DMatView&) {}
void Anamorphic6MergedStdSetup(LensRec&) {}
void Anamorphic6MergedStdDistort(const LensRec&, Vec2& out, Vec2 in, double, int* valid) { out = in; if (valid) *valid = 1; }
void Anamorphic6MergedStdUndistort(const LensRec&, Vec2& out, Vec2 in, double, int* valid) { out = in; if (valid) *valid = 1; }
void Anamorphic6MergedStdDerivatives(const LensRec&, int, Vec2, Vec2&, double, const DMatView&, const DMatView&) {}
