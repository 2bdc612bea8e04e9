#pragma once
// One tracking step: decides and stores the state of one tracker at one frame (locked,
// planar, spline-filled, disabled, keyed, lost, leaving the image, or searched around its
// prediction and blended towards the next key). The only place where tracking writes a
// supervised tracker's history; every write holds the scene's tracking lock.

class QuaScene;
struct TrackGeomCache;

// History statuses the step stores (status words of the history).
enum class TrackStatus : int {
    Off = 1,   // not enabled, or leaving the image
    Lost = 3,  // enabled, nothing found
    Tracked = 7,
    Keyed = 15,
    OnBorder = 23  // tracked, the best match on its window's border
};

// Returns the status of the path taken. keyCounter (may be null) counts keys made by the key
// spacing; geom (may be null) spares the shot queries; slot is the first pattern-cache slot.
int TrackerTrackFrame(QuaScene& scene, int t, int f, unsigned* keyCounter, TrackGeomCache* geom, int slot);
// The reference frame of a search at f: a key frame for pattern and planar trackers (ahead: the
// key on the other side), the nearest tracked frame for the others; -1 when there is none.
int FindReferenceFrame(QuaScene& scene, int t, int f, int ahead);
// 1 when the predicted pattern would break the border rule at f (ignoring the cliffhanger flag).
int TrackerPredictedOutside(QuaScene& scene, int t, int f);
// Clears the history at f (status 0) under the tracking lock.
void TrackerClearTrackAt(QuaScene& scene, int t, int f);
// Re-estimates a zero-weighted tracker's 3-D position when the scene's setting allows it.
void TriangulateTracker(QuaScene& scene, int t);
