// Placeholder bodies; the models are being written.
#include "Main/lens/lensmodels.h"

// Classic lens functions that pass points through unchanged, mark them valid when asked, and write
// nothing in setup or derivatives.
void ClassicSetup(LensRec&) {}
void ClassicDistort(const LensRec&, Vec2& out, Vec2 in, double, int* valid) { out = in; if (valid) *valid = 1; }
void ClassicUndistort(const LensRec&, Vec2& out, Vec2 in, double, int* valid) { out = in; if (valid) *valid = 1; }
void ClassicDerivatives(const LensRec&, int, Vec2, Vec2&, double, const DMatView&, const DMatView&) {}
