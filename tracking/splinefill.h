#pragma once
// Spline-filled tracker ranges: frames of a tracker's spline-fill list (attribute 79) are not
// tracked but take a natural cubic spline through its 2-D keys in the range and one tracked
// or keyed anchor on each side.

class QuaScene;

// Spline-fill update modes.
enum class SplineFillMode : int { Range = 0, Frame = 1 };

// Frame mode recomputes frame f alone; range mode the whole range holding f or, when f is in no
// range, the ranges next to it (their anchors may have changed).
void UpdateSplineFill(QuaScene& scene, int t, int f, int mode);
// A key of tracker t changed at frame f: the interpolated frames around it are refilled.
inline void TrackerKeyChanged(QuaScene& scene, int t, int f) {
    UpdateSplineFill(scene, t, f, int(SplineFillMode::Range));
}
