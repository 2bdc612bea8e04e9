#pragma once
// The follow-ups after a 2-D key is set or moved: keys generated from the solved 3-D point of a
// new tracker in a solved scene, or the frames around the key re-tracked in both directions so
// that the blend towards the key is up to date.

class QuaScene;

// Key autogeneration modes (setting autogen_mode).
enum class AutogenMode : int { None = 0, ZeroWeighted = 1, All = 2 };

void OnTrackerKeyMoved(QuaScene& scene, int t, int f);
// Keys from the solved 3-D position every key-spacing frames around the tracker's keys.
void AutogenerateKeys(QuaScene& scene, int t);
// A key at g from the projection of the solved point (or the tracker switched off from g when
// the pattern would leave the frame), then a tracking step there.
void KeyFromSolved(QuaScene& scene, int t, int g);
// Re-tracks both sides of the key at f: backward (pattern slot 0), then forward (slot 2).
void RetrackAroundKey(QuaScene& scene, int t, int f);
// Re-tracks up to blend distance - 1 frames from f in direction -1 or +1, never across a key,
// a disabled frame or a frame never tracked.
void RetrackRun(QuaScene& scene, int t, int f, int direction, int slot);
