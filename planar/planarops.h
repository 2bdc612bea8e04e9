#pragma once
// Planar tracker queries the tracking step and the masks rely on: the reference frame a
// track starts from and the aspect of the tracked plane.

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
