/*
 * Converts lock weights from decibels to linear factors and samples a keyed channel at a list of
 * frames.
 */
#include "solver/lockweight.h"

#include "scene/keychannel.h"
#include "scene/phase.h"

// One conversion for the phases and the solver.
double DbToWeight(double x) { return DecibelToGain(x); }

void ReadChannelValues(const Scene& scene, double* out, const int* frames, int n, int flags, int table, int row,
                       int attribute) {
    // With no frames, out stays untouched and no channel is built.
    if (n <= 0) return;
    KeyChannel ch(1, &scene, table, row, attribute);
    for (int k = 0; k < n; ++k) {
        const double v = ch.EvalScalar(frames[k]);
        out[k] = flags & 1 ? DbToWeight(v) : v;
    }
}
