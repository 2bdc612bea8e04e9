#pragma once
// Single-shot operations on trackers: locking the selected tracker to another (with the
// naming rules of a stereo pair), the tracked frame range, splitting a tracker at a frame,
// pinning the offset and repairing one-frame glitches. None opens an undo transaction; every
// change is recorded into the caller's.

class QuaScene;

// Flag of LockSelectedTracker: measure the lock distance between the two trackers.
inline constexpr int kLockMeasureDistance = 4;

// Locks the one selected tracker to target (-1 unlocks); nothing unless exactly one tracker
// is selected.
void LockSelectedTracker(QuaScene& scene, int target, int flags);

// The first and last frame with a valid position; (frame count, -1) when there is none.
void GetTrackedFrameRange(QuaScene& scene, int t, int& first, int& last);

// Splits t at the frame: t keeps the track before it, the new tracker (the result) the track
// from it on, in the tracker's direction.
int SplitTrackerAtFrame(QuaScene& scene, int t, int frame);

// An offset key at the frame before (after, for a backward tracker) holding the offset there,
// when offset tracking is on at both frames.
void PinOffsetBeforeFrame(QuaScene& scene, int t, int frame);

// 1 and the step from frame k - 1 to k along the axis (0 u, 1 v), or 0 when either frame has
// no valid position or k - 1 lies before the shot.
int GetTrackerStep(QuaScene& scene, int t, int k, int axis, double& step);
// Repairs the frame of the glitch at f on the axis: f - 1 or f, whichever step stands out.
int FixTrackerGlitch(QuaScene& scene, int t, int frame, int axis, int force);
// 1 when repaired or nothing to do, 0 when neither neighbour can replace the frame.
int RepairTrackerFrame(QuaScene& scene, int t, int frame, int force);
