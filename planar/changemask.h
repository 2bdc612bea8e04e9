#pragma once
// Where the plane's look has changed since the reference frame: the patterns of the
// reference frame and of the nearest tracked frame compared, the differences smoothed,
// dilated and inverted into weights (1 unchanged, 0 near a change).

#include <memory>

#include "image/zimage.h"

struct PlanarTrackContext;

// A one-plane image of A's size: A's weight times B's where the value planes differ by at
// least the threshold (summed over R, G, B against three times it), else 0. None when the
// shapes differ or the images are not 2 or 4 planes.
ZImage* ZDiffThreshold(const ZImage* a, const ZImage* b, float threshold);
// Six taps k0 .. k5 of a Hamming window normalised to a sum of 1 over the full kernel.
std::unique_ptr<float[]> HammingHalfKernel();
// The change weights on a columns x rows pattern grid at frame f; none without a reference
// frame, without a tracked frame other than it, or when a pattern cannot be taken.
ZImage* BuildChangeMask(PlanarTrackContext& context, int frame, int columns, int rows);
