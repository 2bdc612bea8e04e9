#pragma once
// Match mode 1: the warped image's brightness brought to the pattern's before they are
// compared. Both are weight-first images (2 planes: weight, grey; 4: weight, R, G, B); the
// pattern's plane count decides the work, other counts do nothing.

#include "image/zimage.h"

// Subtracts from each colour plane of a the weighted mean of (a - b) over the inclusive
// rectangle (weights a0 x b0; no offset without weight), columns from x0 rounded down to 4.
// Nothing for x0 >= x1 or y0 >= y1. Parallel runs on the task server when it has workers.
void MatchMeanLevels(ZImage& a, const ZImage& b, const ImgRect& rect, bool parallel);
