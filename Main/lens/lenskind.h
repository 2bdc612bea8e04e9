#pragma once
// Lens model kinds 1-12 and the coefficient tables of their layouts.

#include <cstdint>

#include "Main/lens/lensparams.h"

// Advanced coefficients of a kind: 8 for kinds 2, 6 and 9-12, 23 for 3 and 7, 7 for 4,
// 14 for 5 and 8, 0 for every other value (the classic kind included).
int LensKindCoefCount(int kind);
// The default of coefficient i of the kind: 1 for the two scale coefficients of a kind,
// 0 for everything else (other indices and kinds included).
double LensKindCoefDefault(int kind, int i);
