#pragma once
// A tracker's pattern at any frame: the frame cut out around the tracker's quad there and
// warped onto a pattern grid of the asked size, blurred first when the grid is much smaller
// than the quad.

#include "image/zimage.h"

struct PlanarTrackContext;

// The quad's pattern at the frame in the tracker's channel (RGB with colour); none when the
// corners, the frame or the cut-out give none.
ZImage* ExtractPlanarPattern(PlanarTrackContext& context, int frame, int columns, int rows, bool colour);
