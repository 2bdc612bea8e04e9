#pragma once
// The shot layer's side of the frame sources: the pooled reader of a name, the rebuild of a
// scene's shot-cache list, and the installation of both behind the scene's shot seams.

class QuaScene;
class Reader;

// A NullReader (rate 24, black) for an empty name, else the pool's idle reader of exactly
// that name, removed from the pool; null when the pool holds none.
Reader* OpenPooledReader(const char* name);

// Brings the scene's cache list into line with its shot table: caches are matched to shots
// by shot id, kept when their reader is current, renumbered, and made anew otherwise.
void RebuildShotCacheList(QuaScene& scene);

// Makes the scene's shot seams answer from the shot caches (process-wide, idempotent).
void InstallShotFrameSources();

// The depth (attribute 12) and range adjustment (13) of a shot's reads; the preferences
// "save16" and "expose" where the shot lacks them.
int ShotReadDepth(QuaScene& scene, int s);
double ShotReadStops(QuaScene& scene, int s);
