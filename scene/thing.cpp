// The base bodies of the Thing handle, and the plain-record defaults of ThingServices.
#include "scene/thing.h"

#include <cmath>

#include "scene/axes.h"
#include "scene/nodetree/nodetab.h"
#include "scene/objectxform.h"
#include "scene/quascene.h"
#include "scene/tables.h"
#include "settings/uicolor.h"

namespace {

// Gives scene items a common handle for pose, scale, pivot and coordinate edits, and gives mesh
// and constraint access a default that works on the scene's records. The base Thing answers "none"
// or does nothing where a kind has no such property, and builds world poses and coordinate edits
// from the local and parent transforms its subclasses supply. Primitive parameters go through
// QuaScene::ThingHooks, which picks the scene's own services or the shared defaults. Mesh setters
// for transform, scale and pivot silently skip locked meshes, so a caller that needs to know has
// to read the value back.
Vec3 Abs(const Vec3& v) { return {std::fabs(v.x), std::fabs(v.y), std::fabs(v.z)}; }

bool MeshLocked(QuaScene& sc, int m) { return sc.GetI(tables::kMeshes, m, 61) != 0; }

// Rows 2 and 3 hold the kind and index of the current thing and are reset together, so no index is
// left without its kind; nothing is written when none is current.
void ClearCurrent(QuaScene& sc) {
    if (sc.GetI(tables::kSceneRecord, 2) >= 0) {
        sc.SetI(-1, tables::kSceneRecord, 2);
        sc.SetI(-1, tables::kSceneRecord, 3);
    }
}

}  // namespace

// ---- Base bodies

int Thing::Equals(const Thing& other) const { return Kind() == other.Kind() && Index() == other.Index(); }
// The index getters write -1 for "not of this kind" and return the address of the caller's
// variable, so the result lives no longer than that variable. GetCoord and SetCoord rely on the -1
// to recognise things that are not meshes.
int* Thing::MeshIndex(int& out) const { return &(out = -1); }
int* Thing::TrackerIndex(int& out) const { return &(out = -1); }
int* Thing::ObjectIndex(int& out) const { return &(out = -1); }
int Thing::LightIndex() const { return -1; }
int Thing::SubIndex() const { return -1; }
int Thing::FlexIndex() const { return -1; }
int Thing::CurveIndex() const { return -1; }
int* Thing::OwnerObject(int& out) { return &(out = -1); }
int Thing::IsKeyAt(int) { return 0; }
int Thing::GetColor() { return 0; }
void Thing::SetColor(int) {}
int Thing::IsHidden() { return 0; }
void Thing::SetHidden(int) {}
int Thing::GetExport() { return 1; }
void Thing::SetExport(int) {}
// One shared bit is enough; a mask of several capabilities does not require them all.
int Thing::HasCaps(int mask) { return (mask & Caps()) != 0; }
void Thing::GetScale(Vec3& out) { out = {1, 1, 1}; }
void Thing::SetScale(const Vec3&) {}
void Thing::GetPivot(Vec3& out) { out = {}; }
void Thing::SetPivot(const Vec3&) {}
Thing* Thing::Owner() const { return nullptr; }

void Thing::GetWorldXform(int frame, Xform34& out) {
    Xform34 parent, local;
    GetParentXform(frame, parent);
    GetLocalXform(frame, local);
    // a.Compose(b) applies a first and then b, so the local pose is carried into the parent's
    // space. SetWorldXform undoes this with the parent's inverse on the right; swapping the
    // operands would break the round trip.
    out = local.Compose(parent);
}

void Thing::SetWorldXform(int frame, const Xform34& world) {
    Xform34 parent;
    GetParentXform(frame, parent);
    SetLocalXform(frame, world.Compose(parent.Inverse()));
}

int Thing::ApplyXform(int frame, double scale, const Xform34& delta) {
    Xform34 world;
    GetWorldXform(frame, world);
    Xform34 moved = world.Compose(delta);
    if (scale != 1.0) {
        // Scaling is about the world origin and comes before delta: a thing at (1,0,0) with scale
        // 2 and a delta that moves by (0,0,3) ends at (2,0,3). The size change goes to the scale
        // property, not into the matrix, so kinds that keep the empty SetScale just move.
        const Vec3 t = delta.MapPoint(world.Translation() * scale);
        moved.T[0] = t.x, moved.T[1] = t.y, moved.T[2] = t.z;
        Vec3 s;
        GetScale(s);
        SetScale({s.x * scale, s.y * scale, s.z * scale});
    }
    SetWorldXform(frame, moved);
    return 0;
}

void Thing::GetCoord(int type, int frame, Vec3& out, bool& mixed) {
    mixed = false;
    if (type == kCoordPrimitive) {
        // m stays -1 for a thing that is not a mesh, which then reports zeros.
        int m = -1;
        MeshIndex(m);
        out = m < 0 ? Vec3{} : scene->ThingHooks().MeshGetPrimitiveParams(*scene, m);
        return;
    }
    if (type == kCoordScale || type == kCoordPivot) {
        Xform34 toScene;
        QuaScene::GetAxesMatrices(*scene, nullptr, &toScene, -1);
        Vec3 v;
        if (type == kCoordScale)
            GetScale(v);
        else
            GetPivot(v);
        // MapDir leaves out translation, as suits sizes and offsets. A change of axes can flip
        // signs, so a scale is made positive afterwards, while a pivot keeps its sign.
        out = toScene.MapDir(v);
        if (type == kCoordScale) out = Abs(out);
        return;
    }
    Xform34 local;
    GetLocalXform(frame, local);
    Vec3 p, a;
    AxesPoseFromInternal(*scene, local, HasCaps(kCapsCamera), &p, &a, -1);
    // Every type not handled above ends here as a rotation. The first two angles are swapped for
    // the caller, and SetCoord makes the same swap to get back.
    out = type == kCoordPosition ? p : Vec3{a.y, a.x, a.z};
}

void Thing::SetCoord(int type, int frame, const CoordEdit& e) {
    // Components not given become 0. The position branch alone looks at the has flags and at
    // relative, so the other types expect a complete, absolute triple.
    const Vec3 v{e.hasX ? e.x : 0.0, e.hasY ? e.y : 0.0, e.hasZ ? e.z : 0.0};
    if (type == kCoordPrimitive) {
        int m = -1;
        MeshIndex(m);
        if (m >= 0) scene->ThingHooks().MeshSetPrimitiveParams(*scene, m, v);
        return;
    }
    if (type == kCoordScale || type == kCoordPivot) {
        Xform34 toInternal;
        QuaScene::GetAxesMatrices(*scene, &toInternal, nullptr, -1);
        const Vec3 u = toInternal.MapDir(v);
        if (type == kCoordScale)
            SetScale(Abs(u));
        else
            SetPivot(u);
        return;
    }
    Xform34 local;
    GetLocalXform(frame, local);
    const int camera = HasCaps(kCapsCamera);
    Vec3 p, a;
    AxesPoseFromInternal(*scene, local, camera, &p, &a, -1);
    if (type == kCoordPosition) {
        double* c[3] = {&p.x, &p.y, &p.z};
        const bool has[3] = {e.hasX, e.hasY, e.hasZ};
        const double in[3] = {e.x, e.y, e.z};
        // This works on the position in scene axes, so offsets run along the axes the caller sees.
        // From (1,2,3), a relative edit with just y = 5 gives (1,7,3), and the angles in a go back
        // unchanged.
        for (int k = 0; k < 3; ++k)
            if (has[k]) *c[k] = e.relative ? *c[k] + in[k] : in[k];
    } else {
        a = {v.y, v.x, v.z};
    }
    AxesPoseToInternal(*scene, local, camera, &p, &a, -1);
    SetLocalXform(frame, local);
}

// The list owns its things, so pointers copied from it dangle after this call. Storage with a
// negative capacity is released; otherwise it is kept for refilling.
void FreeThingList(ThingList& list) {
    for (Thing* t : list) delete t;
    if (list.capacity < 0)
        list.Free();
    else
        list.count = 0;
}

// ---- Services: plain records

int ThingServices::MeshCount(QuaScene& sc) { return sc.Count(tables::kMeshes); }

// The row may not hold a list yet, which counts as an empty selection; the other selection methods
// depend on this check before they index it.
int ThingServices::MeshSelectedCount(QuaScene& sc) {
    return sc.GetTypeAt(tables::kSceneRecord, sceneattr::kMeshSelection) == DT_LIS
               ? sc.GetCountAt(tables::kSceneRecord, sceneattr::kMeshSelection)
               : 0;
}

int ThingServices::MeshGetSelected(QuaScene& sc, int i) {
    return i >= 0 && i < MeshSelectedCount(sc) ? sc.GetI(tables::kSceneRecord, sceneattr::kMeshSelection, i) : -1;
}

void ThingServices::MeshClearSelection(QuaScene& sc) {
    const int n = MeshSelectedCount(sc);
    if (n > 0) sc.DeleteAt(n, tables::kSceneRecord, sceneattr::kMeshSelection, 0);
}

// Keeps the mesh rows ascending and free of duplicates: adding 4 to 2, 5 stops at position 1 and
// gives 2, 4, 5. The current thing is cleared even if the mesh was already selected.
void ThingServices::MeshSelect(QuaScene& sc, int mesh) {
    ClearCurrent(sc);
    if (sc.GetTypeAt(tables::kSceneRecord, sceneattr::kMeshSelection) != DT_LIS) {
        const int32_t none = -1;
        sc.NewListHdr(DT_INT, &none, 4, tables::kSceneRecord, sceneattr::kMeshSelection);
    }
    const int n = MeshSelectedCount(sc);
    int at = 0;
    while (at < n && sc.GetI(tables::kSceneRecord, sceneattr::kMeshSelection, at) < mesh) ++at;
    if (at < n && sc.GetI(tables::kSceneRecord, sceneattr::kMeshSelection, at) == mesh) return;
    // InsertAt opens the slot and SetI fills it; without the first, SetI would overwrite the next
    // larger entry.
    sc.InsertAt(1, tables::kSceneRecord, sceneattr::kMeshSelection, at);
    sc.SetI(mesh, tables::kSceneRecord, sceneattr::kMeshSelection, at);
}

void ThingServices::MeshGetName(QuaScene& sc, int m, StrBuf& out) { sc.GetString(out, tables::kMeshes, m, 0); }
void ThingServices::MeshSetName(QuaScene& sc, int m, const char* name) {
    sc.SetS(name ? name : "", tables::kMeshes, m, 0);
}
void ThingServices::MeshDelete(QuaScene& sc, int m) {
    // Rows out of range are ignored. Deletion goes through the scene's mesh target instead of
    // removing the table row here.
    if (m >= 0 && m < MeshCount(sc)) sc.targets.Meshes().DeleteMesh(sc, m);
}

void ThingServices::MeshGetXform(QuaScene& sc, int m, Xform34& out) {
    // Identity is set first, so a mesh without a stored transform still yields a usable one.
    out.SetIdentity();
    if (sc.GetTypeAt(tables::kMeshes, m, 7) == DT_XFM) sc.GetRaw(&out, sizeof out, tables::kMeshes, m, 7);
}

void ThingServices::MeshSetXform(QuaScene& sc, int m, const Xform34& x) {
    if (!MeshLocked(sc, m)) sc.SetValue(DT_XFM, &x, int(sizeof x), tables::kMeshes, m, 7);
}

Vec3 ThingServices::MeshGetScale(QuaScene& sc, int m) {
    // A missing scale reads as 1, not 0, which would collapse the mesh.
    if (sc.GetTypeAt(tables::kMeshes, m, 3) != DT_VEC) return {1, 1, 1};
    Vec3 s;
    sc.GetVec(&s.x, tables::kMeshes, m, 3);
    return s;
}

void ThingServices::MeshSetScale(QuaScene& sc, int m, const Vec3& s) {
    if (!MeshLocked(sc, m)) sc.SetVec(&s.x, tables::kMeshes, m, 3);
}

Vec3 ThingServices::MeshGetPivot(QuaScene& sc, int m) {
    Vec3 p;
    if (sc.GetTypeAt(tables::kMeshes, m, 79) == DT_VEC) sc.GetVec(&p.x, tables::kMeshes, m, 79);
    return p;
}

// The mesh module compensates the transform so the mesh stays put; here only the record.
void ThingServices::MeshSetPivot(QuaScene& sc, int m, const Vec3& p) {
    if (!MeshLocked(sc, m)) sc.SetVec(&p.x, tables::kMeshes, m, 79);
}

int ThingServices::MeshGetParentObject(QuaScene& sc, int m) {
    return sc.GetTypeAt(tables::kMeshes, m, 1) == DT_INT ? sc.GetI(tables::kMeshes, m, 1) : -1;
}

int ThingServices::MeshGetPositionOnly(QuaScene& sc, int m) { return sc.GetI(tables::kMeshes, m, 50); }

Vec3 ThingServices::MeshGetPrimitiveParams(QuaScene& sc, int m) {
    Vec3 p;
    sc.GetVec(&p.x, tables::kMeshes, m, 49);
    return p;
}

void ThingServices::MeshSetPrimitiveParams(QuaScene& sc, int m, const Vec3& p) {
    sc.SetVec(&p.x, tables::kMeshes, m, 49);
}

int ThingServices::AdvCnsCount(QuaScene& sc) { return sc.AdvCnsCount(); }
int ThingServices::AdvCnsObject(QuaScene& sc, int cns) { return sc.AdvCnsObject(cns); }
void ThingServices::AdvCnsGetName(QuaScene& sc, int cns, StrBuf& out) { sc.AdvCnsGetName(cns, out); }
void ThingServices::AdvCnsSetName(QuaScene& sc, int cns, const char* name) { sc.AdvCnsSetName(cns, name); }
void ThingServices::AdvCnsDelete(QuaScene& sc, int cns) { sc.AdvCnsDelete(cns); }
int ThingServices::AdvCnsGetColor(QuaScene& sc, int cns) { return sc.AdvCnsGetColor(cns); }
void ThingServices::AdvCnsSetColor(QuaScene& sc, int cns, int color) { sc.AdvCnsSetColor(cns, color); }

bool ThingServices::ApplyObjectXform(QuaScene& sc, int obj, int frame, double scale, const Xform34& delta,
                                     int affectMeshes, int& result) {
    // The leading :: picks the free function; without it the name would find this method, which
    // takes other arguments. The function's own result goes out through result, and the return
    // value is true in every case.
    result = ::ApplyObjectXform(sc, obj, frame, scale, delta, affectMeshes);
    return true;
}

ThingServices& QuaScene::ThingHooks() {
    // One default object, built on first use, serves all scenes without their own services, so it
    // must not hold the state of a single scene; each method gets the scene as an argument
    // instead.
    static ThingServices defaults;
    return thingServices ? *thingServices : defaults;
}
