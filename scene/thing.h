#pragma once
// One small handle over every selectable scene entity. A handle keeps the scene object and a
// packed index only; every read and write goes through the scene's accessors, so changes are
// undoable there. Whoever receives a handle (factory, Clone, Owner) owns it.
//
// Packed index: a row index for trackers, seeds, helpers, meshes, objects, roto layers and
// advanced constraints; index × 65536 + (sub AND 0xFFFF) for lights, flexes and curves (both
// halves read back as signed 16-bit values, sub -1 the whole entity); object × 2^18 +
// ((line × 4) AND 0x3FFFF) + ((end + 1) AND 3) for checklines.
#include <cstdint>

#include "base/dynarray.h"
#include "base/strbuf.h"
#include "base/vec3.h"
#include "base/xform34.h"

class QuaScene;

// Kind codes (scene-record attribute 2 holds the current thing's kind, 3 its packed index).
enum ThingKind {
    kThingTracker = 1,
    kThingSeed = 2,
    kThingExtra = 3,
    kThingMesh = 4,
    kThingCamera = 6,
    kThingObject = 7,
    kThingLight = 8,
    kThingFlex = 9,
    kThingCurve = 10,
    kThingCheckline = 11,
    kThingSpline = 12,
    kThingAdvCns = 13,
    kThingMultiMesh = 14,
};

// Coordinate types of GetCoord and SetCoord.
enum ThingCoord { kCoordPosition = 0, kCoordRotation = 1, kCoordScale = 2, kCoordPrimitive = 3, kCoordPivot = 4 };

// Capability bits; 0x20 (cameras) selects the camera angle convention.
enum ThingCaps {
    kCapsKeys = 0x01,
    kCapsPosition = 0x02,
    kCapsRotation = 0x04,
    kCapsScale = 0x08,
    kCapsDelete = 0x10,
    kCapsCamera = 0x20,
    kCapsPrimitive = 0x40,
    kCapsColor = 0x80,
    kCapsHidden = 0x100,
    kCapsExport = 0x200,
    kCapsPivot = 0x400,
};

// Three optional components and whether they are added to the current values.
struct CoordEdit {
    double x = 0.0, y = 0.0, z = 0.0;
    bool hasX = false, hasY = false, hasZ = false;
    bool relative = false;
};

class Thing {
public:
    explicit Thing(QuaScene* scene) : scene(scene) {}
    Thing(const Thing&) = delete;
    Thing& operator=(const Thing&) = delete;
    virtual ~Thing() = default;

    virtual Thing* Clone() const = 0;
    virtual int Kind() const = 0;
    virtual int Index() const = 0;
    // 1 when kind and packed index are equal.
    virtual int Equals(const Thing& other) const;
    // The index slots write into out (-1 when the handle has none) and return &out.
    virtual int* MeshIndex(int& out) const;
    virtual int* TrackerIndex(int& out) const;
    virtual int* ObjectIndex(int& out) const;
    int* GetObjectIndex(int& out) const { return ObjectIndex(out); }
    // A checkline answers its line number here.
    virtual int LightIndex() const;
    virtual int SubIndex() const;
    virtual int FlexIndex() const;
    virtual int CurveIndex() const;
    virtual int* OwnerObject(int& out);

    virtual void GetName(StrBuf& out) = 0;
    virtual void SetName(const char* text) = 0;
    virtual void Delete() = 0;
    // Moves the entity by delta (world coordinates); scale not exactly 1 also scales it.
    virtual int ApplyXform(int frame, double scale, const Xform34& delta);
    virtual void GetWorldXform(int frame, Xform34& out);
    virtual void SetWorldXform(int frame, const Xform34& world);
    virtual int IsKeyAt(int frame);
    // 0xBBGGRR.
    virtual int GetColor();
    virtual void SetColor(int color);
    virtual int IsHidden();
    virtual void SetHidden(int flag);
    virtual int GetExport();
    virtual void SetExport(int flag);
    // In the scene's axis convention; angles are reported and taken as (a1, a0, a2).
    virtual void GetCoord(int type, int frame, Vec3& out, bool& mixed);
    virtual void SetCoord(int type, int frame, const CoordEdit& edit);
    virtual int HasCaps(int mask);
    virtual void GetLocalXform(int frame, Xform34& out) = 0;
    virtual void SetLocalXform(int frame, const Xform34& local) = 0;
    virtual void GetScale(Vec3& out);
    virtual void SetScale(const Vec3& s);
    virtual void GetPivot(Vec3& out);
    virtual void SetPivot(const Vec3& p);
    virtual void GetParentXform(int frame, Xform34& out) = 0;
    virtual int Caps() = 0;
    // A new whole-entity handle for a sub-item handle, else null.
    virtual Thing* Owner() const;

    QuaScene* GetScene() const { return scene; }

protected:
    QuaScene* scene;
};

using ThingList = DynArray<Thing*>;

// Deletes every handle and empties the list; a negative capacity also releases its storage.
void FreeThingList(ThingList& list);

// What the layers above the scene answer for the entities that Things reach: meshes (table 4),
// roto layers (table 8), advanced constraints (table 16) and the move of a camera or object
// with everything attached. The defaults read and write the records' plain attributes and do
// nothing where the owning module must act; that module installs its own.
class ThingServices {
public:
    virtual ~ThingServices() = default;

    // ---- Meshes
    virtual int MeshCount(QuaScene& sc);
    // The selection: scene-record attribute 63, ascending mesh indices.
    virtual int MeshSelectedCount(QuaScene& sc);
    virtual int MeshGetSelected(QuaScene& sc, int i);
    virtual void MeshClearSelection(QuaScene& sc);
    // Clears the current thing first; no duplicates.
    virtual void MeshSelect(QuaScene& sc, int mesh);
    virtual void MeshGetName(QuaScene& sc, int mesh, StrBuf& out);
    virtual void MeshSetName(QuaScene& sc, int mesh, const char* name);
    // Through the scene master's mesh notices.
    virtual void MeshDelete(QuaScene& sc, int mesh);
    // Relative to the parent; writes do nothing while the mesh is locked.
    virtual void MeshGetXform(QuaScene& sc, int mesh, Xform34& out);
    virtual void MeshSetXform(QuaScene& sc, int mesh, const Xform34& x);
    virtual Vec3 MeshGetScale(QuaScene& sc, int mesh);
    virtual void MeshSetScale(QuaScene& sc, int mesh, const Vec3& s);
    virtual Vec3 MeshGetPivot(QuaScene& sc, int mesh);
    virtual void MeshSetPivot(QuaScene& sc, int mesh, const Vec3& p);
    virtual int MeshGetParentObject(QuaScene& sc, int mesh);
    virtual int MeshGetPositionOnly(QuaScene& sc, int mesh);
    virtual Vec3 MeshGetPrimitiveParams(QuaScene& sc, int mesh);
    virtual void MeshSetPrimitiveParams(QuaScene& sc, int mesh, const Vec3& p);

    // ---- Advanced constraints (none until the constraints land)
    virtual int AdvCnsCount(QuaScene& sc);
    virtual int AdvCnsObject(QuaScene& sc, int cns);
    virtual void AdvCnsGetName(QuaScene& sc, int cns, StrBuf& out);
    virtual void AdvCnsSetName(QuaScene& sc, int cns, const char* name);
    virtual void AdvCnsDelete(QuaScene& sc, int cns);
    virtual int AdvCnsGetColor(QuaScene& sc, int cns);
    virtual void AdvCnsSetColor(QuaScene& sc, int cns, int color);

    // ---- Moving a camera or object (-1: every camera) with everything attached; result is the
    // propagation's answer. False leaves the move to the handle, which moves the object alone.
    virtual bool ApplyObjectXform(QuaScene& sc, int obj, int frame, double scale, const Xform34& delta,
                                  int affectMeshes, int& result);
};
