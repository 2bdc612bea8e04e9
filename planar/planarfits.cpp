#include "planar/planarfits.h"

// The imported engine's search is not in place yet: it fails, so the step stores "not
// tracked" at such frames without corner keys once an engine is installed.
bool TrackImportedFrame(PlanarTrackContext&, int, ImportedTrackEngine&, double*, int* matrixFrame, double*,
                        ImportedTrackResult*) {
    if (matrixFrame) *matrixFrame = -1;
    return false;
}
