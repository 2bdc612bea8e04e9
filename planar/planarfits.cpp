#include "planar/planarfits.h"

// The image preparation and the candidate searches are not in place yet: every search fails,
// so the step stores "not tracked" at frames without corner keys.
bool PlanarFit2D(PlanarTrackContext&, int, double*) { return false; }
bool PlanarFit3D(PlanarTrackContext&, int, double*) { return false; }
bool TrackImportedFrame(PlanarTrackContext&, int, ImportedTrackEngine&, double*, int* matrixFrame, double*,
                        ImportedTrackResult*) {
    if (matrixFrame) *matrixFrame = -1;
    return false;
}
