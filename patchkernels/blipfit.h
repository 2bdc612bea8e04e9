#pragma once
// Sub-pixel peak fitting of blip candidates: a quadratic surface
// f(x, y) = a x^2 + 2b xy + c y^2 + 2d x + 2e y + g fitted by least squares to the 5 x 5
// samples around a candidate (row by row, y then x from -2 to 2) through one fixed 6 x 25
// map, built once at start-up. Saddles, ridges and shapes more than five times sharper one
// way than the other are rejected.

#include <cstdint>

#include "numerics/dmatrix.h"

// The 6 x 25 map from samples to (a, b, c, d, e, g); empty until built.
extern DMatrix BlipFitMatrix;

// Builds the map; nothing when it already has rows.
void BuildBlipFitMatrix();

// Fits the candidate at (column, row) of a 16-bit image (rows stride samples apart); pixel
// points at the candidate. 1 and out = its position in normalised image coordinates (-1 to 1)
// when accepted (at the integer pixel within two pixels of the border), 0 when rejected.
int FitBlipPeak(const uint16_t* pixel, int column, int row, int64_t stride, int width, int height, float* out);
