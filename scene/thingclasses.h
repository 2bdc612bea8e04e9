/*
 * Gives callers one way to name, colour, hide, export, place and delete scene entities of
 * different kinds. A handle stores the scene pointer and an integer key (the multi-mesh stores a
 * list of mesh indices) but no entity data, so it is good only while that key still names the same
 * entity. Constructors take the key unchecked; QuaScene::MakeCurrentThing range-checks the keys it
 * reads from the scene record. Callers learn from Caps() which edits apply, and where a kind has
 * no use for a slot, the override does nothing or returns the identity.
 */
#pragma once
// The thirteen Thing classes, one per kind of selectable entity: thin adapters from the
// handle's slots to the accessors of the entity's table.
#include "scene/thing.h"

// The display attributes that most kinds have.
inline constexpr int kCapsDisplay = kCapsColor | kCapsHidden | kCapsExport;

// Trackers (kind 1): the tracker's 3-D position as it is solved, per frame or seeded.
class TrackerThing : public Thing {
public:
    TrackerThing(QuaScene* sc, int index) : Thing(sc), index(index) {}
    Thing* Clone() const override { return new TrackerThing(scene, index); }
    int Kind() const override { return kThingTracker; }
    int Index() const override { return index; }
    // Assigning to out yields out itself, so the returned address is that of the caller's
    // variable, not of the member, and outlives the handle.
    int* TrackerIndex(int& out) const override { return &(out = index); }
    void GetName(StrBuf& out) override;
    void SetName(const char* text) override;
    void Delete() override;
    int GetColor() override;
    void SetColor(int color) override;
    int IsHidden() override;
    void SetHidden(int flag) override;
    int GetExport() override;
    void SetExport(int flag) override;
    void GetLocalXform(int frame, Xform34& out) override;
    void SetLocalXform(int frame, const Xform34& local) override;
    void GetParentXform(int frame, Xform34& out) override;
    int Caps() override;

private:
    // A seed, or locked on all three axes.
    bool Placeable();
    int index;
};

// The seed (or lock) position of a tracker (kind 2); display attributes are the tracker's.
class SeedThing : public Thing {
public:
    SeedThing(QuaScene* sc, int index) : Thing(sc), index(index) {}
    Thing* Clone() const override { return new SeedThing(scene, index); }
    int Kind() const override { return kThingSeed; }
    int Index() const override { return index; }
    // A seed shares its tracker's row number, so a caller that must tell them apart has to test
    // Kind() too, as SetCurrentThing does.
    int* TrackerIndex(int& out) const override { return &(out = index); }
    void GetName(StrBuf& out) override;
    void SetName(const char*) override {}
    // The row belongs to the tracker, so a seed handle neither renames nor removes it; Caps()
    // leaves out kCapsDelete to match.
    void Delete() override {}
    int GetColor() override;
    void SetColor(int color) override;
    int IsHidden() override;
    void SetHidden(int flag) override;
    int GetExport() override;
    void SetExport(int flag) override;
    void GetLocalXform(int frame, Xform34& out) override;
    void SetLocalXform(int frame, const Xform34& local) override;
    void GetParentXform(int frame, Xform34& out) override;
    int Caps() override { return kCapsPosition | kCapsDisplay; }

private:
    int index;
};

// A helper point (kind 3).
class ExtraThing : public Thing {
public:
    ExtraThing(QuaScene* sc, int index) : Thing(sc), index(index) {}
    Thing* Clone() const override { return new ExtraThing(scene, index); }
    int Kind() const override { return kThingExtra; }
    int Index() const override { return index; }
    void GetName(StrBuf& out) override;
    void SetName(const char* text) override;
    void Delete() override;
    int GetColor() override;
    void SetColor(int color) override;
    int IsHidden() override;
    void SetHidden(int flag) override;
    int GetExport() override;
    void SetExport(int flag) override;
    void GetLocalXform(int frame, Xform34& out) override;
    void SetLocalXform(int frame, const Xform34& local) override;
    // A helper hangs from nothing, so its local transform is also its world transform.
    void GetParentXform(int, Xform34& out) override { out.SetIdentity(); }
    int Caps() override { return kCapsPosition | kCapsDelete | kCapsDisplay; }

private:
    int index;
};

// A mesh (kind 4); meshes alone have scale, pivot and primitive parameters.
class MeshThing : public Thing {
public:
    MeshThing(QuaScene* sc, int index) : Thing(sc), index(index) {}
    Thing* Clone() const override { return new MeshThing(scene, index); }
    int Kind() const override { return kThingMesh; }
    int Index() const override { return index; }
    int* MeshIndex(int& out) const override { return &(out = index); }
    void GetName(StrBuf& out) override;
    void SetName(const char* text) override;
    void Delete() override;
    int GetColor() override;
    void SetColor(int color) override;
    int IsHidden() override;
    void SetHidden(int flag) override;
    int GetExport() override;
    void SetExport(int flag) override;
    void GetLocalXform(int frame, Xform34& out) override;
    void SetLocalXform(int frame, const Xform34& local) override;
    void GetScale(Vec3& out) override;
    void SetScale(const Vec3& s) override;
    void GetPivot(Vec3& out) override;
    void SetPivot(const Vec3& p) override;
    void GetParentXform(int frame, Xform34& out) override;
    int Caps() override;

private:
    int index;
};

// Several meshes at once (kind 14): only positions, relative or absolute, of all of them.
class MultiMeshThing : public Thing {
public:
    // The handle holds its own DynArray, so it goes on naming the meshes it was made with when the
    // selection changes later.
    MultiMeshThing(QuaScene* sc, const DynArray<int>& meshes) : Thing(sc), meshes(meshes) {}
    Thing* Clone() const override { return new MultiMeshThing(scene, meshes); }
    int Kind() const override { return kThingMultiMesh; }
    // There is no single row to report. Equals compares kind and index and is not overridden here,
    // so two multi-mesh handles count as equal even when their lists differ.
    int Index() const override { return 0; }
    // The first mesh answers for the group, -1 if the list is empty. A result of 0 or more
    // therefore doesn't prove that the handle is a single mesh.
    int* MeshIndex(int& out) const override { return &(out = meshes.Count() ? meshes[0] : -1); }
    void GetName(StrBuf& out) override;
    void SetName(const char*) override {}
    void Delete() override {}
    void GetCoord(int type, int frame, Vec3& out, bool& mixed) override;
    void SetCoord(int type, int frame, const CoordEdit& edit) override;
    // No one transform fits several meshes, so reads give the identity and writes are dropped;
    // edits go through SetCoord, which treats each mesh in turn.
    void GetLocalXform(int, Xform34& out) override { out.SetIdentity(); }
    void SetLocalXform(int, const Xform34&) override {}
    void GetParentXform(int, Xform34& out) override { out.SetIdentity(); }
    int Caps() override { return kCapsPosition; }

    DynArray<int> meshes;
};

// A camera (kind 6) or a moving object (kind 7), fixed when the handle is made.
class ObjThing : public Thing {
public:
    ObjThing(QuaScene* sc, int index);
    Thing* Clone() const override { return new ObjThing(scene, index, moving); }
    int Kind() const override { return moving ? kThingObject : kThingCamera; }
    int Index() const override { return index; }
    int* ObjectIndex(int& out) const override { return &(out = index); }
    void GetName(StrBuf& out) override;
    void SetName(const char* text) override;
    // Cameras and objects can't be deleted through a handle, and Caps() has no kCapsDelete for
    // either.
    void Delete() override {}
    int ApplyXform(int frame, double scale, const Xform34& delta) override;
    int IsKeyAt(int frame) override;
    int GetColor() override;
    void SetColor(int color) override;
    int IsHidden() override;
    void SetHidden(int flag) override;
    int GetExport() override;
    void SetExport(int flag) override;
    void GetCoord(int type, int frame, Vec3& out, bool& mixed) override;
    void SetCoord(int type, int frame, const CoordEdit& edit) override;
    void GetLocalXform(int frame, Xform34& out) override;
    void SetLocalXform(int frame, const Xform34& local) override;
    void GetParentXform(int, Xform34& out) override { out.SetIdentity(); }
    // A moving object has 0x387; a camera adds 0x20 for 0x3A7, and GetCoord and SetCoord test that
    // bit to set up the axis conversion.
    int Caps() override {
        return kCapsKeys | kCapsPosition | kCapsRotation | kCapsDisplay | (moving ? 0 : kCapsCamera);
    }

    // The session's answer to the rotation-constraint warning (Yes: never again).
    static bool warningsCancelled;

private:
    // For Clone: takes the stored kind instead of asking the scene again, so a copy keeps the
    // Kind() of its source.
    ObjThing(QuaScene* sc, int index, int moving) : Thing(sc), index(index), moving(moving) {}
    // The pose as a key of the edited path, with the entry's key flags or the defaults.
    void WritePose(int frame, const Xform34& local);
    int index;
    int moving;
};

// A light (sub -1) or one of its rays (kind 8).
class LightThing : public Thing {
public:
    // Takes a key that is already packed: 2 means light 0, ray 2, while light 2 as a whole is
    // 196607.
    LightThing(QuaScene* sc, int packed) : Thing(sc), packed(packed) {}
    // The mask keeps a negative ray out of the upper half. Light 2, ray -1 packs to 131072 + 65535
    // = 196607 and reads back as 2 and -1; without the mask the sum would be 131071, which reads
    // as light 1.
    LightThing(QuaScene* sc, int light, int ray) : Thing(sc), packed(light * 65536 + (ray & 0xFFFF)) {}
    Thing* Clone() const override { return new LightThing(scene, packed); }
    int Kind() const override { return kThingLight; }
    int Index() const override { return packed; }
    int LightIndex() const override;
    int SubIndex() const override;
    void GetName(StrBuf& out) override;
    void SetName(const char* text) override;
    void Delete() override;
    int GetColor() override;
    void SetColor(int color) override;
    int IsHidden() override;
    void SetHidden(int flag) override;
    int GetExport() override;
    void SetExport(int flag) override;
    void GetLocalXform(int frame, Xform34& out) override;
    void SetLocalXform(int frame, const Xform34& local) override;
    void GetParentXform(int, Xform34& out) override { out.SetIdentity(); }
    int Caps() override { return kCapsPosition | kCapsDelete | kCapsDisplay; }

private:
    int packed;
};

// A flex (sub -1), one of its points (0 up), its start (-2) or end (-3) (kind 9).
class FlexThing : public Thing {
public:
    FlexThing(QuaScene* sc, int packed) : Thing(sc), packed(packed) {}
    // 0xFFFF in the lower half reads back as sub -1: flex 3 gives 3 × 65536 + 65535 = 262143.
    static FlexThing* Whole(QuaScene* sc, int flex) { return new FlexThing(sc, flex * 65536 + 0xFFFF); }
    Thing* Clone() const override { return new FlexThing(scene, packed); }
    int Kind() const override { return kThingFlex; }
    int Index() const override { return packed; }
    int FlexIndex() const override;
    int SubIndex() const override;
    int* OwnerObject(int& out) override;
    void GetName(StrBuf& out) override;
    void SetName(const char* text) override;
    void Delete() override;
    int GetColor() override;
    void SetColor(int color) override;
    int IsHidden() override;
    void SetHidden(int flag) override;
    int GetExport() override;
    void SetExport(int flag) override;
    void GetLocalXform(int frame, Xform34& out) override;
    void SetLocalXform(int frame, const Xform34& local) override;
    void GetParentXform(int frame, Xform34& out) override;
    int Caps() override;
    Thing* Owner() const override;

private:
    // Start and end use negative subs, so they can't collide with a point number: the end of flex
    // 1 is 65536 + 0xFFFD = 131069, whose lower half is -3 as a signed 16-bit value. Points are
    // thus limited to 0 to 32767.
    int packed;
};

// A curve (sub -1) or one of its control points (kind 10).
class CurveThing : public Thing {
public:
    CurveThing(QuaScene* sc, int packed) : Thing(sc), packed(packed) {}
    // Same layout as a flex key. Curve 0 as a whole is 65535, so a key of 0 means its control
    // point 0.
    static CurveThing* Whole(QuaScene* sc, int curve) { return new CurveThing(sc, curve * 65536 + 0xFFFF); }
    Thing* Clone() const override { return new CurveThing(scene, packed); }
    int Kind() const override { return kThingCurve; }
    int Index() const override { return packed; }
    int CurveIndex() const override;
    int SubIndex() const override;
    void GetName(StrBuf& out) override;
    void SetName(const char* text) override;
    void Delete() override;
    void GetLocalXform(int, Xform34& out) override { out.SetIdentity(); }
    // Neither a curve nor a control point moves through its handle, and Caps() reports deletion
    // alone.
    void SetLocalXform(int, const Xform34&) override {}
    void GetParentXform(int, Xform34& out) override { out.SetIdentity(); }
    int Caps() override { return kCapsDelete; }
    Thing* Owner() const override;

private:
    int packed;
};

// A checkline of a camera, or one of its ends (kind 11).
class ChecklineThing : public Thing {
public:
    ChecklineThing(QuaScene* sc, int packed) : Thing(sc), packed(packed) {}
    ChecklineThing(QuaScene* sc, int object, int line, int end)
        : Thing(sc), packed(object * (1 << 18) + ((line * 4) & 0x3FFFF) + ((end + 1) & 3)) {}
    Thing* Clone() const override { return new ChecklineThing(scene, packed); }
    int Kind() const override { return kThingCheckline; }
    int Index() const override { return packed; }
    int LightIndex() const override { return Line(); }
    int SubIndex() const override { return (packed & 3) - 1; }
    // The owner comes straight from the key, with no scene lookup and no check against the object
    // count.
    int* OwnerObject(int& out) override { return &(out = Object()); }
    void GetName(StrBuf& out) override;
    void SetName(const char*) override {}
    void Delete() override;
    void GetLocalXform(int, Xform34& out) override { out.SetIdentity(); }
    void SetLocalXform(int, const Xform34&) override {}
    void GetParentXform(int, Xform34& out) override { out.SetIdentity(); }
    int Caps() override { return kCapsDelete; }

    int Object() const { return int((uint32_t(packed) >> 18) & 0x3FFF); }
    // Drops the two end bits, then the object's part: 524310 >> 2 is 131077, and the mask leaves
    // 5.
    int Line() const { return int((uint32_t(packed) >> 2) & 0xFFFF); }

private:
    int packed;
};

// A roto layer (kind 12).
class SplineThing : public Thing {
public:
    SplineThing(QuaScene* sc, int index) : Thing(sc), index(index) {}
    Thing* Clone() const override { return new SplineThing(scene, index); }
    int Kind() const override { return kThingSpline; }
    int Index() const override { return index; }
    int* OwnerObject(int& out) override;
    void GetName(StrBuf& out) override;
    void SetName(const char* text) override;
    void Delete() override;
    int GetColor() override;
    void SetColor(int color) override;
    int IsHidden() override;
    void SetHidden(int flag) override;
    void GetLocalXform(int, Xform34& out) override { out.SetIdentity(); }
    void SetLocalXform(int, const Xform34&) override {}
    void GetParentXform(int, Xform34& out) override { out.SetIdentity(); }
    // kCapsExport is left out, in line with GetExport and SetExport not being overridden for
    // layers.
    int Caps() override { return kCapsDelete | kCapsColor | kCapsHidden; }

private:
    int index;
};

// An advanced constraint (kind 13).
class AdvCnsThing : public Thing {
public:
    AdvCnsThing(QuaScene* sc, int index) : Thing(sc), index(index) {}
    Thing* Clone() const override { return new AdvCnsThing(scene, index); }
    int Kind() const override { return kThingAdvCns; }
    int Index() const override { return index; }
    int* OwnerObject(int& out) override;
    void GetName(StrBuf& out) override;
    void SetName(const char* text) override;
    void Delete() override;
    int GetColor() override;
    void SetColor(int color) override;
    int IsHidden() override;
    void SetHidden(int flag) override;
    int GetExport() override;
    void SetExport(int flag) override;
    void GetLocalXform(int, Xform34& out) override { out.SetIdentity(); }
    void SetLocalXform(int, const Xform34&) override {}
    void GetParentXform(int, Xform34& out) override { out.SetIdentity(); }
    int Caps() override { return kCapsDelete | kCapsDisplay; }

private:
    int index;
};
