#pragma once
// Joining trackers that follow the same feature: all selected trackers into one new locked
// tracker, or one tracker into another. The changes are recorded into the caller's undo
// transaction.

class QuaScene;

// Results of CombineSelectedTrackers; every failure leaves the scene unchanged.
enum class CombineResult : int {
    Combined = 1,
    TooFew = -1,           // fewer than two trackers selected
    MixedKinds = -2,       // far, per-frame and normal trackers together
    LockCoordinates = -3,  // an axis locked to different coordinates
    LockDistances = -4,
    LockTargets = -5,
    Cancelled = -6  // the Pelta question was cancelled
};

// Replaces the selected trackers by one locked tracker holding their weighted mean track;
// answers a CombineResult.
int CombineSelectedTrackers(QuaScene& scene);

// Merges tracker a into b, which ends up locked; a is unchanged.
void MergeTrackerInto(QuaScene& scene, int a, int b);
