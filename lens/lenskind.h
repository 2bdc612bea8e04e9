#pragma once
// Lens model kinds 1-12 and the coefficient tables of their layouts. Pure look-ups: every
// kind or index outside the tables gets a fixed fallback answer (no name, default 0,
// range -25..25, factor 1, count 0) instead of reaching past a table.

#include <cstdint>

#include "lens/lensparams.h"

// The kind's display name; "Undefined" for kind 0 (no model), null outside 0-12.
const char* LensKindName(int kind);

// Advanced coefficients of a kind: 8 for kinds 2, 6 and 9-12, 23 for 3 and 7, 7 for 4,
// 14 for 5 and 8, 0 for every other value (the classic kind included).
int LensKindCoefCount(int kind);
// The same count under its second name.
int LensKindParamCount(int kind);
// As LensKindCoefCount for kinds 2-12; -1 for the classic kind; 0 outside 1-12.
int LensKindAdvCount(int kind);
// Shape coefficients before the centre pair (6, 18, 5 or 9); -1 for kind 1; 0 outside 1-12.
int LensKindShapeCount(int kind);
// Index of "HSCL" / "ROT" of the anamorphic kinds, -1 for every other kind.
int LensKindHScaleIndex(int kind);
// The same index under the solver checks' name.
int LensKindHScaleCoef(int kind);
int LensKindRotIndex(int kind);
// Index of a kind's first coefficient: -1 for the classic kind, which has none, else 0.
int LensKindFirstIndex(int kind);
bool LensKindIsAnamorphic(int kind);
bool LensKindIsFisheye(int kind);

// Coefficient i of the kind: its name (null when i or the kind is outside the tables),
// default, range and placement (centre or rotation) flag. Outside the tables the default
// is 0, the range -25..25, and every index of a kind without a layout counts as placement.
const char* LensKindCoefName(int kind, int i);
double LensKindCoefDefault(int kind, int i);
double LensKindCoefMin(int kind, int i);
double LensKindCoefMax(int kind, int i);
bool LensKindCoefIsPlacement(int kind, int i);
// The factor by which coefficient i changes when image radii are scaled by x (a power of
// x from 0 to 6); 1 outside the tables.
double LensKindCoefScale(int kind, int i, double x);

// 0 when the two kinds are equal or share a layout ({2, 6}, {3, 7}, {5, 8}, {9-12}), else 1.
int LensKindLayoutDiffers(int a, int b);

// True when every coefficient of the kind equals its default exactly (a NaN never does);
// false for the classic kind, for values outside 2-12 and for a null array.
bool LensCoefsNeutral(int kind, const double* coef);
inline bool LensCoeffsNeutral(int kind, const double* coef) { return LensCoefsNeutral(kind, coef); }
// The same test for one layout: 8, 7, 23 and 14 coefficients.
bool LensCoefsNeutralRadial4(const double* coef);
bool LensCoefsNeutralSquash(const double* coef);
bool LensCoefsNeutralAnamorphic6(const double* coef);
bool LensCoefsNeutralMerged(const double* coef);

// Position 0-11 of the kind in choice lists (0 for kinds not listed), and back (kind 1 for
// positions outside 0-11).
int LensKindListPos(int kind);
int LensKindAtListPos(int position);

class Window;

// On a dialog window (platform/dialogwindow.h): clears the combo box (child itemId of window when
// itemId > 0, else window), adds the twelve names in display order, selects
// LensKindListPos(kind) when kind >= 0, and answers the last message result.
intptr_t FillLensKindCombo(Window* window, int itemId, int kind);
