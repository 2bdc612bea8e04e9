#pragma once
// The solver's per-camera lens block: the part the partial lenses read. The solver extends
// this record with the rest of its lens bookkeeping.

#include "lens/lensparams.h"

class PartiaLens;

struct CrankLens {
    // 360-degree shot: no perspective lens model.
    int isVR = 0;
    // Base focal factor 1 / tan(fov / 2).
    double gscl = 1.0;
    // Per solver frame: focal ratio to gscl (not owned here).
    double* sclrat = nullptr;
    LensParams lens;
    // Image aspect (width / height).
    double aspect = 1.0;
    // Lens model kind, 1 the classic model.
    int advLensType = 1;
    // Optimiser columns of the lens unknowns; the term columns count from gdCol, -1 when
    // the term is not solved. ctrCol is U, ctrCol + 1 is V.
    int gdCol = -1;
    int gdNum = 0;
    int gsCol = -1;
    int quadCol = -1;
    int cubeCol = -1;
    int quartCol = -1;
    int ctrCol = -1;
    int eccCol = -1;
    int sqslpCol = -1;
    int sqfovCol = -1;
    // Zoom lens: a focal ratio unknown per solver frame, at zoomOff of block zoomBlk (-1 none).
    int isZoom = 0;
    int* zoomBlk = nullptr;
    int* zoomOff = nullptr;
    // Owned; made by MakePartiaLens and released by FreePartiaLens.
    PartiaLens* partiLens = nullptr;
};
