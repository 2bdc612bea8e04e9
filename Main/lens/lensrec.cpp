// Placeholder bodies; the record is being written.
#include "Main/lens/lensrec.h"

#include "Main/lens/lensmodels.h"

// Stores a lens's parameters and aspect, and maps points by identity: Distort and Undistort both
// copy the input to out and return out.
LensRec::LensRec(double a) : aspect(a) {}
LensRec::LensRec(const LensParams& p, double a) { Assign(p, a); }
// Replaces the whole parameter record, so nothing of the previous lens remains.
void LensRec::SetDefaults(double a) {
    params = LensParams();
    aspect = a;
}
void LensRec::Assign(const LensParams& p, double a) {
    params = p;
    aspect = a;
}
void LensRec::Prepare() {}
void LensRec::SelectModel() {}
Vec2& LensRec::Distort(Vec2& out, const Vec2& in, double, int* valid) const {
    if (valid) *valid = 1;
    return out = in;
}
Vec2& LensRec::Undistort(Vec2& out, const Vec2& in, double, int* valid) const {
    if (valid) *valid = 1;
    return out = in;
}
void LensRec::Derivatives(int, const Vec2&, Vec2&, double, const DMatView&, const DMatView&) const {}
// The three queries answer false whatever params holds, which agrees with the identity mapping.
bool LensRec::HasDistortion() const { return false; }
bool LensRec::IsQuadraticOnly() const { return false; }
bool LensRec::IsCentredQuadraticOnly() const { return false; }
