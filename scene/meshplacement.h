#pragma once
// Where a mesh (a row of table 4) sits: its parent camera or object, its parent tracker, the
// position-only flag, the lock, its transform relative to the parent, its scale and its world
// transform at a frame, read and written as plain undoable attribute edits. A parent index
// that names no row, or a parent tracker id that no tracker has, counts as none.

#include "base/strbuf.h"
#include "base/vec3.h"
#include "base/xform34.h"

class QuaScene;

namespace meshplacement {

int Count(const QuaScene& scene);
// Attribute 1; -1 none.
int GetParentObject(QuaScene& scene, int m);
// The tracker whose id is attribute 78; -1 none.
int GetParentTracker(QuaScene& scene, int m);
// Attribute 50: the parent's rotation is not applied.
bool GetPositionOnly(const QuaScene& scene, int m);
void SetPositionOnly(QuaScene& scene, int m, bool flag);
// Attribute 61: the placement setters do nothing.
bool IsLocked(const QuaScene& scene, int m);
// Attribute 12 ("TrackerMesh" for meshes built from trackers).
void GetPrimitiveName(const QuaScene& scene, int m, StrBuf& out);
// Attribute 7; identity when missing.
Xform34 GetXform(const QuaScene& scene, int m);
void SetXform(QuaScene& scene, int m, const Xform34& x);
// Attribute 7 with the parent tracker's solved world position at f added; identity for f < 0.
Xform34 GetXformAt(QuaScene& scene, int m, int f);
// Removes that position (where the tracker is solved at f), then SetXform.
void SetXformAt(QuaScene& scene, int m, int f, const Xform34& x);
// Attribute 3; (1, 1, 1) when missing.
Vec3 GetScale(const QuaScene& scene, int m);
void SetScale(QuaScene& scene, int m, const Vec3& s);
// Attribute 7 with the parent tracker's solved world position at f added to its translation,
// then followed by the parent's pose at f (only its translation for a position-only mesh).
Xform34 GetWorldXform(QuaScene& scene, int m, int f);
// Stores attribute 7 so that GetWorldXform at f gives x.
void SetWorldXform(QuaScene& scene, int m, int f, const Xform34& x);

}  // namespace meshplacement
