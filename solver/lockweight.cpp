#include "solver/lockweight.h"

#include "scene/phase.h"

// One conversion for the phases and the solver.
double DbToWeight(double x) { return DecibelToGain(x); }
