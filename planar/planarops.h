#pragma once
// Planar tracker queries the tracking step and the masks rely on: the reference frame a
// track starts from and the aspect of the tracked plane.

#include <cstdint>
#include <utility>
#include <vector>

#include "base/xform34.h"

class QuaScene;

// As PlanarReferenceKeyFrame; an imported track whose key is not f takes the neighbouring
// frame it comes from (within the shot) when that is tracked.
int PlanarTrackingReferenceFrame(QuaScene& scene, int t, int f);
// The plane's rectangle aspect at the reference frame (attribute 66).
double PlanarPlaneAspect(QuaScene& scene, int t);
double PlanarPlaneAspectAt(QuaScene& scene, int t, int f);
// For every corner-keyed frame of the shot, the 2-D key becomes the hot spot placed on the
// frame's corner set.
void PlanarKeysFromCornerSets(QuaScene& scene, int t);
// Grid lines for display from the corner set at f (planar trackers only), at least the
// minimum spacing apart and at most the maximum count; false, nothing stored, when the
// corners are not finite.
bool PlanarGridLines(QuaScene& scene, int t, int f);
// The planar trackers of the object as (ordering key, tracker), front (largest key) first.
std::vector<std::pair<int64_t, int>> PlanarTrackerOrder(const QuaScene& scene, int object);
// Deletes the corner keys at f and clears the track there: 0 refused (locked, no keys, or
// the only key at the reference frame), 1 deleted, 2 deleted and the reference frame moved.
int PlanarDeleteCornerKeys(QuaScene& scene, int t, int f);
// The history positions from first (last -1: to the end) become the hot spot on each frame's
// corner set where tracked; keyed frames get their 2-D key moved too.
void PlanarTrackFromCornerSets(QuaScene& scene, int t, int first, int last);
// Field of view (from the seed with flag 0x20) and box aspect (flag 0x40), else from the
// reference frame's pose; true when either is not 0.
bool PlanarFovAndAspect(QuaScene& scene, int t, int f, double pictureAspect, double* fov, double* boxAspect);
// Pose query modes.
namespace posemode {
inline constexpr int kCamera = 1;  // the plane in camera space
inline constexpr int kObject = 2;  // relative to the tracker's object
}  // namespace posemode
// The plane's 3-D pose at f (perspective planar trackers tracked there): its transform, full
// field of view and width and height in world units.
bool PlanarPoseAt(QuaScene& scene, int t, int f, int mode, Xform34* out, double* fov, double* width, double* height);
