// The pivot and origin of a mesh: moving the origin moves the stored vertices and the
// transform together, so the mesh keeps its place in the world.
#include "mesh/meshaccess.h"
#include "mesh/meshgeom.h"
#include "scene/quai.h"
#include "scene/tables.h"

namespace {

// The application's current frame; 0 for a scene object without application state.
int CurrentFrame(QuaScene& sc) {
    auto* app = dynamic_cast<QuaI*>(&sc);
    return app ? app->currentFrame : 0;
}

}  // namespace

Vec3 MeshAccess::GetPivot(int m) const {
    Vec3 p;
    sc.GetVec(&p.x, tables::kMeshes, m, meshattr::kPivot);
    return p;
}

void MeshAccess::SetPivot(int m, const Vec3& p) {
    if (IsLocked(m)) return;
    const Vec3 q = GetPivot(m);
    sc.SetVec(&p.x, tables::kMeshes, m, meshattr::kPivot);
    const int f = CurrentFrame(sc);
    Xform34 x = GetWorldXform(m, f);
    const Vec3 at = x.MapPoint(p - q);
    x.T[0] = at.x, x.T[1] = at.y, x.T[2] = at.z;
    MoveOrigin(m, f, x);
}

void MeshAccess::MoveOrigin(int m, int f, const Xform34& x) {
    const Xform34 w = GetWorldXform(m, f);
    const Vec3 s = GetScale(m);
    const Vec3 c = w.Inverse().MapPoint(x.Translation());
    const Vec3 e{s.x != 0 ? -c.x / s.x : 0.0, s.y != 0 ? -c.y / s.y : 0.0, s.z != 0 ? -c.z / s.z : 0.0};
    TranslateVertices(m, e);
    DropMeshGeom(sc, m);
    Xform34 moved = x;
    const Vec3 t = w.MapPoint(Vec3::MulComp(-e, s));
    moved.T[0] = t.x, moved.T[1] = t.y, moved.T[2] = t.z;
    SetWorldXform(m, f, moved);
}
