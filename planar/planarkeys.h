#pragma once
// Planar tracker operations the application's commands and the tracking engine run: set-up,
// keying, moving the pattern, turning the corners, the search area shown at a frame and the
// re-solve of an imported track between its keys.

class QuaScene;

// Turn modes of PlanarTurnCorners: the new corners 0-3 are the old ones listed.
namespace turnmode {
inline constexpr int kClockwise = 0;    // (2, 0, 3, 1)
inline constexpr int kCounterwise = 1;  // (1, 3, 0, 2)
inline constexpr int kFlipAcross = 2;   // (1, 0, 3, 2)
}  // namespace turnmode

// A 2-D planar tracker with all motions on the Luma channel, referenced at f; unkeyed
// corners are keyed to the square of half size h about the centre; limits from preferences.
void PlanarSetUp2D(QuaScene& scene, int t, const double* centre, double h, int f);
// Re-assigns the corner keys, search-region keys and corner sets by undoable swaps of
// neighbouring attributes; other modes and locked trackers do nothing.
void PlanarTurnCorners(QuaScene& scene, int t, int mode);
// Keys the corners at k from those of frame s, moved so the hot spot lands on the position
// when one is given; the 2-D key is that position, else the hot spot.
void PlanarKeyFromPosition(QuaScene& scene, int t, int s, int k, const double* position);
// Planar trackers: corner-keyed at f; others: a 2-D key at f.
bool TrackerKeyedAt(const QuaScene& scene, int t, int f);
bool TrackerDeleteKeyAt(QuaScene& scene, int t, int f);
// A key at f from the track there, or (not tracked) from the nearest tracked frame or the
// prediction; the tracker is enabled from f on when not tracked there.
void TrackerAddKeyAt(QuaScene& scene, int t, int f, const double* position);
// Moves the pattern (or with the region flag the search region) so the hot spot lands on the
// position at f; false without a frame to start from or a pose.
bool PlanarMovePattern(QuaScene& scene, int t, int f, const double* position, bool region);
// The keyed search-region corners at f, else the prediction's search box as four corners.
bool PlanarSearchAreaCorners(QuaScene& scene, int t, int f, double corners[4][2]);
// The imported-track engine's re-solve around key frame k, written into the track.
void ResolveImportedTrack(QuaScene& scene, int t, int k);
