// Placeholder bodies; the curve is being written.
#include "Main/lens/radialcurve.h"

// Behaves as the identity curve whatever its coefficients: a radius maps to itself, and the slope
// and scales are 1. The building steps change no fields.
void RadialCurve::Init() {}
void RadialCurve::FreeArrays() {}
void RadialCurve::Build(double, double, double, double, int) {}
void RadialCurve::FindLimit(double) {}
void RadialCurve::SetLimit(double, int) {}
void RadialCurve::RefineFold(double, double) {}
void RadialCurve::BuildTable(int) {}
double RadialCurve::Radius(double r) const { return r; }
double RadialCurve::Slope(double) const { return 1.0; }
// Agrees with Radius, since r / r = 1. The valid flag is not written, so it keeps the caller's
// value.
double RadialCurve::ScaleAtSq(double, int*) const { return 1.0; }
double RadialCurve::ScaleAtSqEven(double, int*) const { return 1.0; }
double RadialCurve::ScaleAtRadius(double, int*) const { return 1.0; }
double RadialCurve::ScaleAtSqRaw(double) const { return 1.0; }
double RadialCurve::ScaleAtSqEvenRaw(double) const { return 1.0; }
double RadialCurve::ScaleAtRadiusRaw(double) const { return 1.0; }
double RadialCurve::InverseScale(double, int*) const { return 1.0; }
