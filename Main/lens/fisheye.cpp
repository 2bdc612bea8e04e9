// Placeholder bodies; the models are being written.
#include "Main/lens/lensmodels.h"

// Fisheye functions that copy each point unchanged in both directions, set a non-null valid to 1,
// and leave derivative outputs untouched.
void FisheyeSetup(LensRec&) {}
void FisheyeDistort(const LensRec&, Vec2& out, Vec2 in, double, int* valid) { out = in; if (valid) *valid = 1; }
void FisheyeUndistort(const LensRec&, Vec2& out, Vec2 in, double, int* valid) { out = in; if (valid) *valid = 1; }
void FisheyeDerivatives(const LensRec&, int, Vec2, Vec2&, double, const DMatView&, const DMatView&) {}
