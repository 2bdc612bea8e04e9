#pragma once
// The pattern search of one tracker at one frame: the coarse stage at the frame's own
// resolution, then the refinement on images upsampled by the shot's supervised filter (or the
// spot shape itself for spot trackers), each ending with a parabolic sub-pixel fit.

#include "base/vec3.h"
#include "tracking/searchrequest.h"

class QuaScene;

// The neural search, a component outside this system: returns -99 and writes nothing.
constexpr int kNeuralSearchMissing = -99;
int NeuralSearchStub(QuaScene& scene, const TrackSearchRequest& request, Vec2& position, double& fom);

// The refinement's request around the coarse result: a window of (2n - 1) / n pixels each
// way of the frame (twice that when widened after a border result).
TrackSearchRequest RefinementRequest(const TrackSearchRequest& request, const Vec2& coarse, bool widened);

// 0 not found, 1 found, 2 found on the border of the refinement window even after the retry;
// position and fom are written when found. A neural or unknown code counts as not found.
int SearchTrackerPattern(QuaScene& scene, const TrackSearchRequest& request, Vec2& position, double& fom);
// The refinement stage alone, in pixels of the upsampled frame.
int RefineSearch(QuaScene& scene, const TrackSearchRequest& request, Vec2& position, double& fom);
// Re-centres spot tracker t at frame f on the upsampled frame, searching radius pixels of the
// frame each way around position (a negative radius: the tracker's search size there). 0 when
// it fails or for a Pattern Match tracker, else the spot search's code with position and fom
// written; the neural search's code for a Neural Net tracker, position left as it was.
int SpotRefine(QuaScene& scene, int t, int f, double radius, Vec2& position, double& fom);
