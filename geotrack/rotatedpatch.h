#pragma once
// A 16 x 16 patch of a float image sampled along rotated axes, so that it lines up with a
// reference pattern seen in a rotated camera view.

#include "image/zimage.h"

// The patch centred on (x, y) (full-frame pixels) whose column axis is (c, d) and row axis
// (-d, c), bilinear in single precision, one plane per channel of the patch. 1 (nothing
// written) when the centre is within 12 pixels of an edge, the axes reach past the image,
// or the source has fewer channels than the patch; else 0.
int SampleZImagePatch16Rotated(double x, double y, double c, double d, const ZImage& source, ZImage& patch);
