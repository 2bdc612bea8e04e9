#pragma once
// The coarse stage of the pattern search: the reference pattern, cut around the reference
// position at the reference frame, compared at every whole-pixel offset of the search window
// around the prediction, in pixels of the frame at its own resolution.

#include "base/vec3.h"
#include "tracking/searchrequest.h"

class QuaScene;

// Where a request's pattern and search lie in a frame of W x H pixels (the frame itself, or the
// upsampled one of the refinement): the pattern's size, the search window clipped to the frame,
// the reference rectangle's corner and the reference position in pixels.
struct SearchWindow {
    int pw = 0, ph = 0;
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    int left = 0, top = 0;
    double rx = 0, ry = 0;
};
// False when the request does not fit: values not finite or beyond any frame (checked before
// any conversion to int), a window smaller than the pattern, a reference rectangle outside the
// frame. patternScale scales the pattern's size (the spot trackers' smaller window).
bool SearchWindowOf(const TrackSearchRequest& request, int W, int H, double patternScale, SearchWindow& out);

// 0 not found, 1 found, 2 found on the border of the window; position (normalised, raw) and
// fom are written when found.
int CoarseSearchRgb(QuaScene& scene, const TrackSearchRequest& request, Vec2& position, double& fom);
