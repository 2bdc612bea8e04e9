#pragma once
// Finding a row of a kind's static parameter table by its label, for the kinds that adjust a
// few rows in place per axis variant.

#include "scene/phase.h"

// The first of the first count rows whose label equals label exactly (case-sensitive); 0 when
// none does.
int FindParamRowByLabel(const char* label, const PhaseParamDesc* rows, int count);
