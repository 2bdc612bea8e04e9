#pragma once
// Free operations of the shot layer; the shot accessors themselves are members of
// ShotAccess (scene/quascene.h).

class Scene;

// t is below the number of tables of the scene's root.
bool SceneHasTable(const Scene& scene, int t);
// The frame-number offset last stored by ShotAccess::CacheFrameNumberOffset, which the
// frame-number texts add.
int CachedFrameNumberOffset();
