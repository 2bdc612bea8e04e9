#include "planar/planarfits.h"

// The perspective fit and the imported engine's search are not in place yet: they fail, so the
// step stores "not tracked" at such frames without corner keys.
bool PlanarFit3D(PlanarTrackContext&, int, double*) { return false; }
bool TrackImportedFrame(PlanarTrackContext&, int, ImportedTrackEngine&, double*, int* matrixFrame, double*,
                        ImportedTrackResult*) {
    if (matrixFrame) *matrixFrame = -1;
    return false;
}
