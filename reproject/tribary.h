#pragma once
// Barycentric weights of a point in a 2-D triangle; false for a triangle of zero area.

bool TriBary2D(const double a[2], const double b[2], const double c[2], const double p[2], double w[3]);
// Float corners and point, double arithmetic.
bool TriBary2DF(const float a[2], const float b[2], const float c[2], const float p[2], double w[3]);
