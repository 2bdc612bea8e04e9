// Mesh placement over the attributes of table 4.
#include "scene/meshplacement.h"

#include "scene/quascene.h"
#include "scene/tables.h"

namespace meshplacement {

namespace {

bool HasRow(const QuaScene& scene, int m) { return m >= 0 && m < scene.Count(tables::kMeshes); }

// The parent tracker's solved world position at f, when it has one there.
bool TrackerOffset(QuaScene& scene, int m, int f, Vec3& out) {
    // Without a parent tracker, or where it is not solved at f, this is false and the callers
    // leave the translation as it is.
    const int t = GetParentTracker(scene, m);
    return t >= 0 && scene.GetSolvedWorldPos(t, f, out);
}

}  // namespace

int Count(const QuaScene& scene) { return scene.Count(tables::kMeshes); }

int GetParentObject(QuaScene& scene, int m) {
    const int o = scene.GetI(tables::kMeshes, m, 1);
    // The parent is checked against the current object count, so an index past the last object
    // acts as no parent.
    return HasRow(scene, m) && o >= 0 && o < scene.Objects().GetCount() ? o : -1;
}

int GetParentTracker(QuaScene& scene, int m) {
    const int64_t id = scene.GetL(tables::kMeshes, m, 78);
    // An id of 0 means no link, so the tracker search is skipped.
    if (id == 0) return -1;
    int t = -1;
    scene.Trackers().FindByUid(t, id);
    return t;
}

bool GetPositionOnly(const QuaScene& scene, int m) { return scene.GetI(tables::kMeshes, m, 50) != 0; }
void SetPositionOnly(QuaScene& scene, int m, bool flag) {
    if (HasRow(scene, m) && !IsLocked(scene, m)) scene.SetI(flag ? 1 : 0, tables::kMeshes, m, 50);
}
bool IsLocked(const QuaScene& scene, int m) { return scene.GetI(tables::kMeshes, m, 61) != 0; }
void GetPrimitiveName(const QuaScene& scene, int m, StrBuf& out) { scene.GetString(out, tables::kMeshes, m, 12); }

Xform34 GetXform(const QuaScene& scene, int m) {
    Xform34 x;
    scene.GetRaw(&x, int(sizeof x), tables::kMeshes, m, 7);
    return x;
}

void SetXform(QuaScene& scene, int m, const Xform34& x) {
    if (!HasRow(scene, m) || IsLocked(scene, m)) return;
    scene.SetValue(DT_XFM, &x, int(sizeof x), tables::kMeshes, m, 7);
}

Xform34 GetXformAt(QuaScene& scene, int m, int f) {
    Xform34 x;
    // A negative frame returns before the stored transform is read.
    if (f < 0) return x;
    x = GetXform(scene, m);
    Vec3 p;
    if (TrackerOffset(scene, m, f, p)) {
        x.T[0] += p.x;
        x.T[1] += p.y;
        x.T[2] += p.z;
    }
    return x;
}

void SetXformAt(QuaScene& scene, int m, int f, const Xform34& x) {
    Xform34 local = x;
    Vec3 p;
    // For a negative frame nothing is subtracted, and x is stored as given.
    if (f >= 0 && TrackerOffset(scene, m, f, p)) {
        local.T[0] -= p.x;
        local.T[1] -= p.y;
        local.T[2] -= p.z;
    }
    SetXform(scene, m, local);
}

Vec3 GetScale(const QuaScene& scene, int m) {
    double s[3] = {1.0, 1.0, 1.0};
    scene.GetVec(s, tables::kMeshes, m, 3);
    return {s[0], s[1], s[2]};
}

void SetScale(QuaScene& scene, int m, const Vec3& s) {
    if (!HasRow(scene, m) || IsLocked(scene, m)) return;
    const double v[3] = {s.x, s.y, s.z};
    scene.SetVec(v, tables::kMeshes, m, 3);
}

// The tracker offset is added before the parent's pose is applied, so a parent with rotation turns
// the offset as well. For a position-only mesh at (1, 0, 0), a tracker at (2, 0, 0) and a parent
// at (0, 5, 0), the world position is (3, 5, 0).
Xform34 GetWorldXform(QuaScene& scene, int m, int f) {
    Xform34 x = GetXform(scene, m);
    Vec3 p;
    if (TrackerOffset(scene, m, f, p)) {
        x.T[0] += p.x;
        x.T[1] += p.y;
        x.T[2] += p.z;
    }
    const int o = GetParentObject(scene, m);
    if (o < 0) return x;
    Xform34 pose;
    scene.GetXformAt(o, f, pose, nullptr);
    if (!GetPositionOnly(scene, m)) return x.Compose(pose);
    for (int k = 0; k < 3; ++k) x.T[k] += pose.T[k];
    return x;
}

// Takes the steps of GetWorldXform off in reverse order: the parent first, then the tracker. With
// the same numbers, (3, 5, 0) loses (0, 5, 0) and then (2, 0, 0), which stores (1, 0, 0). Swapping
// the order would give a wrong result under a rotated parent.
void SetWorldXform(QuaScene& scene, int m, int f, const Xform34& x) {
    // SetXform makes the same test, but leaving here spares the pose and tracker lookups.
    if (!HasRow(scene, m) || IsLocked(scene, m)) return;
    Xform34 local = x;
    const int o = GetParentObject(scene, m);
    if (o >= 0) {
        Xform34 pose;
        // The pose must be taken at the same frame f, since the parent may move between frames.
        scene.GetXformAt(o, f, pose, nullptr);
        if (GetPositionOnly(scene, m))
            for (int k = 0; k < 3; ++k) local.T[k] -= pose.T[k];
        else
            local = x.Compose(pose.Inverse());
    }
    Vec3 p;
    if (TrackerOffset(scene, m, f, p)) {
        local.T[0] -= p.x;
        local.T[1] -= p.y;
        local.T[2] -= p.z;
    }
    SetXform(scene, m, local);
}

}  // namespace meshplacement
