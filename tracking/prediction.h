#pragma once
// Where a tracker's feature is expected at a frame before it is searched there: the projection
// of its solved point, the motion of its object's other trackers, the existing track, a key, a
// quadratic extrapolation of the recent track, or the nearest tracked position. Positions are
// normalised and include the tracker's offset.

#include "base/vec3.h"

class QuaScene;

// Shot tracking modes (shot attribute 8).
enum class TrackingMode : int { Smooth = 0, HandHeld = 1, FollowOthers = 2, ExistingTrack = 3 };

// 1 with a usable prediction, 0 without; position is written in every case ((0, 0) when
// nothing was found).
int PredictTrackerPosition(QuaScene& scene, int t, int f, Vec2& position);
// The frame itself when t has a key there and is enabled there; else the nearest frame with a
// valid position on the side the tracker comes from (planar trackers: then the other side);
// -1 when there is none.
int FindNearestTrackedFrame(QuaScene& scene, int t, int f);
// The affine (three or more pairs) or translational motion of the object's other trackers
// between the frame the tracker comes from and f, applied to its position there.
int PredictFromNeighbours(QuaScene& scene, int t, int f, Vec2& position);
// The value at f of a quadratic fitted to up to 8 valid positions on the side the tracker
// comes from (a straight line through two), clamped to -2 .. 2.
int PredictByExtrapolation(QuaScene& scene, int t, int f, Vec2& position);
