#pragma once
// The coarse stage of the pattern search: the reference pattern, cut around the reference
// position at the reference frame, compared at every whole-pixel offset of the search window
// around the prediction, in pixels of the frame at its own resolution.

#include "base/vec3.h"
#include "tracking/searchrequest.h"

class QuaScene;

// 0 not found, 1 found, 2 found on the border of the window; position (normalised, raw) and
// fom are written when found.
int CoarseSearchRgb(QuaScene& scene, const TrackSearchRequest& request, Vec2& position, double& fom);
