#pragma once
// The lighting-invariant pattern search: at every offset the pattern is fitted to the image by
// a gain and a bias, and the residual of that fit is the score, so that changes of brightness
// and contrast between the reference frame and the current one do not move the match. Results
// as the other searches: 0 not found, 1 found, 2 found on the border of the offsets examined.

#include "base/vec3.h"
#include "tracking/searchrequest.h"

class QuaScene;
struct FloatPatch;

// Sum of squared residuals of pattern p against g s + b fitted by least squares, from the sums
// over the N pixels; 2e10 when the fit is degenerate or the gain negative (an inverted
// pattern never matches), 0 when rounding takes it below 0.
double LIScore(double N, double Sp, double Spp, double Ss, double Sss, double Sps);

// Scores every offset of the pattern in the search window (on the task server when it is
// free), takes the first smallest and fits it to sub-pixel precision; offset is that of the
// pattern's top-left corner in the window, fom the root-mean-square residual per pixel.
int LIMatch(const FloatPatch& search, const FloatPatch& pattern, Vec2& offset, double& fom);

// The coarse stage at the frame's own resolution; on success searchImage receives the search
// patch, with the filter's margin around it, for the refinement (the caller deletes it).
int LICoarseSearch(QuaScene& scene, const TrackSearchRequest& request, Vec2& position, double& fom,
                   FloatPatch** searchImage);
// The refinement on the frame upsampled by the request's filter, from the coarse stage's patch.
int LIRefineSearch(QuaScene& scene, const TrackSearchRequest& request, Vec2& position, double& fom,
                   const FloatPatch& searchImage);
