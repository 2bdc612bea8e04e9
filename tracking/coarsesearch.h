#pragma once
// The coarse stage of the pattern search: the reference pattern, cut around the reference
// position at the reference frame, compared at every whole-pixel offset of the search window
// around the prediction, in pixels of the frame at its own resolution.

#include "base/vec3.h"
#include "tracking/searchrequest.h"

class QuaScene;

// Where a request's pattern and search lie in the frame of W x H pixels magnified n times
// (n (W - 1) + 1 pixels wide; magnified pixel X stands for frame pixel X / n, as the supervised
// sampler places it): the pattern's size, the search window clipped to the frame, the reference
// rectangle's corner and the reference position in magnified pixels.
struct SearchWindow {
    int pw = 0, ph = 0;
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    int left = 0, top = 0;
    double rx = 0, ry = 0;
};
// False when the request does not fit: values not finite or beyond any frame (checked before
// any conversion to int), a window smaller than the pattern, a reference rectangle outside the
// frame. patternScale scales the pattern's size (the spot trackers' smaller window).
bool SearchWindowOf(const TrackSearchRequest& request, int W, int H, int n, double patternScale, SearchWindow& out);
// Normalised position of magnified pixel (X, Y) of a frame of W x H pixels.
Vec2 NormalisedOfMagnified(double X, double Y, int W, int H, int n);

// 0 not found, 1 found, 2 found on the border of the window; position (normalised, raw) and
// fom are written when found.
int CoarseSearchRgb(QuaScene& scene, const TrackSearchRequest& request, Vec2& position, double& fom);
