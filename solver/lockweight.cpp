#include "solver/lockweight.h"

#include <cmath>

double DbToWeight(double x) { return x == 0.0 ? 0.0 : std::pow(10.0, (x - 60.0) / 20.0); }
