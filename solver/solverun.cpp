#include "solver/cranker.h"

int Cranker::Solve() {
    // Not built yet: nothing is solved.
    return 0;
}
