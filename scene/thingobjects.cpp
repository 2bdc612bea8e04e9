// Thing classes of placed entities: cameras and moving objects, meshes one at a time or
// several at once, roto layers and advanced constraints.
#include "platform/uihost.h"
#include "scene/axes.h"
#include "scene/quai.h"
#include "scene/tables.h"
#include "scene/thingclasses.h"
#include "settings/startupvalues.h"
#include "settings/uicolor.h"

namespace {

// A layer with this colour is treated as having none of its own; SplineThing::GetColor then picks
// an interface colour.
constexpr int kDefaultColor = 0x818283;
constexpr unsigned kIconWarning = MB_ICONEXCLAMATION;
constexpr unsigned kSetForeground = 0x10000;

constexpr char kRotationWarning[] =
    "Rotation constraints in place, Go! would undo this.\rRemove axis, plane constraints.\r"
    "Remember to set a new rotation key later.\rOr, cancel these warnings for session?";

// The application's "affect_whole" and "whole_affects_meshes"; a bare scene moves objects alone.
int AffectWhole(QuaScene& sc) {
    const QuaI* app = dynamic_cast<const QuaI*>(&sc);
    return app ? app->affectWhole : 0;
}

int WholeAffectsMeshes(QuaScene& sc) {
    const QuaI* app = dynamic_cast<const QuaI*>(&sc);
    return app ? app->wholeAffectsMeshes : 0;
}

void SetTranslation(Xform34& x, const Vec3& p) { x.T[0] = p.x, x.T[1] = p.y, x.T[2] = p.z; }

}  // namespace

// ---- Cameras and moving objects

bool ObjThing::warningsCancelled = false;

// Asks the scene at once, so sc must not be null and the index should already name an object.
ObjThing::ObjThing(QuaScene* sc, int index) : Thing(sc), index(index), moving(!sc->IsCamera(index)) {}

void ObjThing::GetName(StrBuf& out) { scene->Objects().GetName(out, index); }
void ObjThing::SetName(const char* text) { scene->SetS(text ? text : "", tables::kObjects, index, 0); }
// Status 2 marks a key, the same value that SetCoord writes and WritePose looks for.
int ObjThing::IsKeyAt(int frame) { return scene->GetPathStatusAt(index, frame, 3) == 2; }
int ObjThing::GetColor() { return scene->Objects().GetColor(index); }
void ObjThing::SetColor(int color) { scene->Objects().SetColor(index, color); }
int ObjThing::IsHidden() { return !scene->Objects().GetShown(index); }
void ObjThing::SetHidden(int flag) { scene->Objects().SetShown(index, !flag); }
int ObjThing::GetExport() { return scene->Objects().GetExport(index); }
void ObjThing::SetExport(int flag) { scene->Objects().SetExport(index, flag); }

void ObjThing::GetLocalXform(int frame, Xform34& out) { scene->GetLocalPose(index, frame, out); }

// Takes one of three routes: the base class when affectWhole is 0, the installed propagation, or,
// if that declines, a move of this object alone. A setting of 2 passes -1 for every camera. The
// propagation's answer is returned whether or not the warning is shown.
int ObjThing::ApplyXform(int frame, double scale, const Xform34& delta) {
    const int whole = AffectWhole(*scene);
    if (whole == 0) return Thing::ApplyXform(frame, scale, delta);
    int r = 0;
    if (!scene->ThingHooks().ApplyObjectXform(*scene, whole == 2 ? -1 : index, frame, scale, delta,
                                              WholeAffectsMeshes(*scene), r)) {
        // Without the propagation the object moves alone; an object hangs from nothing.
        Xform34 local;
        GetLocalXform(frame, local);
        Xform34 moved = local.Compose(delta);
        // Scale acts on the position before delta does, and the composed rotation stays: (1, 2, 3)
        // at scale 2 becomes (2, 4, 6), which delta then maps.
        if (scale != 1.0) SetTranslation(moved, delta.MapPoint(local.Translation() * scale));
        WritePose(frame, moved);
        r = 0;
    }
    // The fallback leaves r at 0, so only the propagation can raise the warning. Mouse capture is
    // released before the box opens, so that the box can receive the mouse. Yes sets a static
    // flag, which silences every ObjThing.
    if (r != 0 && !warningsCancelled) {
        UIHost& host = GetUIHost();
        host.SetMouseCaptured(false);
        if (host.MessageBox(kRotationWarning, "Quarvelin", MB_YESNO | kIconWarning | kSetForeground) == IDYES)
            warningsCancelled = true;
    }
    return r;
}

// A frame that is already a key (status 2) keeps the low six bits of its flags, so 0x705 leaves
// 0x05; another frame takes the defaults. The entry must be read before SetPoseKey writes it, and
// InterpolatePath comes last so that it works from the new key.
void ObjThing::WritePose(int frame, const Xform34& local) {
    const int s = scene->UseSeedPath(index) ? 1 : 0;
    HexKey e;
    scene->GetPathEntry(index, s, frame, e);
    const int flags = e.status == 2 ? (e.flags & 0x3F) : DefaultKeyTypeFlags.load();
    scene->SetPoseKey(index, frame, local, flags);
    scene->InterpolatePath(index, s, 1);
}

// A lone object or a seed path is written directly. Otherwise the target is turned into a delta,
// the inverse of the current pose composed with the target, so that the current pose composed with
// that delta gives local and attached entities can take the same move.
void ObjThing::SetLocalXform(int frame, const Xform34& local) {
    if (AffectWhole(*scene) == 0 || scene->UseSeedPath(index)) return WritePose(frame, local);
    Xform34 current;
    GetLocalXform(frame, current);
    ApplyXform(frame, 1.0, current.Inverse().Compose(local));
}

// Reads the path entry itself instead of taking a matrix apart, so the angles come back as the
// entry has them. Scale, primitive and pivot requests go to the base class.
void ObjThing::GetCoord(int type, int frame, Vec3& out, bool& mixed) {
    if (type >= kCoordScale) return Thing::GetCoord(type, frame, out, mixed);
    mixed = false;
    const AxesConverter conv(*scene, HasCaps(kCapsCamera), -1);
    HexKey e;
    scene->GetPathAt(index, frame, e, 3);
    if (type == kCoordPosition)
        out = conv.internalToScene.MapPoint({e.x, e.y, e.z});
    else
        out = {e.pan, e.tilt, e.roll};
}

void ObjThing::SetCoord(int type, int frame, const CoordEdit& edit) {
    if (type >= kCoordScale) return Thing::SetCoord(type, frame, edit);
    const int camera = HasCaps(kCapsCamera);
    const AxesConverter conv(*scene, camera, -1);
    HexKey e;
    scene->GetPathAt(index, frame, e, 3);
    const Vec3 v{edit.hasX ? edit.x : 0.0, edit.hasY ? edit.y : 0.0, edit.hasZ ? edit.z : 0.0};
    if (type == kCoordPosition) {
        const Vec3 p = conv.sceneToInternal.MapPoint(v);
        e.x = p.x, e.y = p.y, e.z = p.z;
        e.flags &= ~0x700;
    } else {
        // x carries the pan and y the tilt, as GetCoord reports them: (30, 10, 0) sets pan 30 and
        // tilt 10.
        e.tilt = v.y, e.pan = v.x, e.roll = v.z;
        e.flags &= ~0x3800;
    }
    const int s = scene->UseSeedPath(index) ? 1 : 0;
    // On this direct route the entry is stored with status 2, so the frame becomes a key. On the
    // other route e is never stored: it only supplies the numbers for the target pose, and
    // ApplyXform does the writing.
    if (AffectWhole(*scene) == 0 || s == 1) {
        e.status = 2;
        scene->SetPathAt(index, frame, e, 3);
        scene->InterpolatePath(index, s, 1);
        return;
    }
    Xform34 pose, current;
    // The angles go in tilt, pan, roll order here, not in the pan-first order of CoordEdit.
    const Vec3 pos{e.x, e.y, e.z}, angles{e.tilt, e.pan, e.roll};
    AxesPoseToInternal(*scene, pose, camera, &pos, &angles, 0);
    GetLocalXform(frame, current);
    ApplyXform(frame, 1.0, current.Inverse().Compose(pose));
}

// ---- Meshes

void MeshThing::GetName(StrBuf& out) { scene->ThingHooks().MeshGetName(*scene, index, out); }
void MeshThing::SetName(const char* text) { scene->ThingHooks().MeshSetName(*scene, index, text); }
void MeshThing::Delete() { scene->ThingHooks().MeshDelete(*scene, index); }
int MeshThing::GetColor() { return scene->GetI(tables::kMeshes, index, 6); }
void MeshThing::SetColor(int color) { scene->SetI(color, tables::kMeshes, index, 6); }
// Attribute 2 says whether the mesh is shown, so reader and writer both invert it.
int MeshThing::IsHidden() { return !scene->GetI(tables::kMeshes, index, 2); }
void MeshThing::SetHidden(int flag) { scene->SetI(!flag, tables::kMeshes, index, 2); }
int MeshThing::GetExport() { return scene->GetI(tables::kMeshes, index, 68); }
void MeshThing::SetExport(int flag) { scene->SetI(flag, tables::kMeshes, index, 68); }
// The frame is ignored: the transform is relative to the parent, and motion over time enters
// through GetParentXform.
void MeshThing::GetLocalXform(int, Xform34& out) { scene->ThingHooks().MeshGetXform(*scene, index, out); }
void MeshThing::SetLocalXform(int, const Xform34& local) { scene->ThingHooks().MeshSetXform(*scene, index, local); }
void MeshThing::GetScale(Vec3& out) { out = scene->ThingHooks().MeshGetScale(*scene, index); }
void MeshThing::SetScale(const Vec3& s) { scene->ThingHooks().MeshSetScale(*scene, index, s); }
void MeshThing::GetPivot(Vec3& out) { out = scene->ThingHooks().MeshGetPivot(*scene, index); }
void MeshThing::SetPivot(const Vec3& p) { scene->ThingHooks().MeshSetPivot(*scene, index, p); }
int MeshThing::Caps() {
    const int caps = kCapsPosition | kCapsRotation | kCapsScale | kCapsPivot | kCapsDelete | kCapsDisplay;
    // A value of 0 or more in attribute 48 adds the primitive bit, turning 0x79E into 0x7DE.
    return scene->GetI(tables::kMeshes, index, 48) >= 0 ? caps | kCapsPrimitive : caps;
}

// Gives the identity without a parent object, else the parent's pose at this frame. A
// position-only mesh follows the parent's place but not its rotation.
void MeshThing::GetParentXform(int frame, Xform34& out) {
    ThingServices& hooks = scene->ThingHooks();
    const int p = hooks.MeshGetParentObject(*scene, index);
    if (p < 0) {
        out.SetIdentity();
        return;
    }
    PoseRec pose;
    scene->GetPoseAt(p, frame, pose, 2);
    out = pose.xf;
    if (hooks.MeshGetPositionOnly(*scene, index)) out.SetRotationIdentity();
}

void MultiMeshThing::GetName(StrBuf& out) {
    out.Clear();
    out.AppendC("Multi-mesh");
}

// The coordinates are left as they were, even for a single mesh, so the caller must look at mixed
// before using them.
void MultiMeshThing::GetCoord(int, int, Vec3&, bool& mixed) { mixed = true; }

// The edit is in scene axes, so each position is mapped there, changed in the chosen components
// and mapped back. From (1, 2, 3), y = 5 gives (1, 7, 3) when relative and (1, 5, 3) when
// absolute. Rotation is kept, and other coordinate types are ignored.
void MultiMeshThing::SetCoord(int type, int, const CoordEdit& e) {
    if (type != kCoordPosition) return;
    ThingServices& hooks = scene->ThingHooks();
    Xform34 toInternal, toScene;
    QuaScene::GetAxesMatrices(*scene, &toInternal, &toScene, -1);
    const bool has[3] = {e.hasX, e.hasY, e.hasZ};
    const double in[3] = {e.x, e.y, e.z};
    for (int m : meshes) {
        Xform34 x;
        hooks.MeshGetXform(*scene, m, x);
        Vec3 p = toScene.MapPoint(x.Translation());
        double* c[3] = {&p.x, &p.y, &p.z};
        for (int k = 0; k < 3; ++k)
            if (has[k]) *c[k] = e.relative ? *c[k] + in[k] : in[k];
        SetTranslation(x, toInternal.MapPoint(p));
        hooks.MeshSetXform(*scene, m, x);
    }
}

// ---- Roto layers

int* SplineThing::OwnerObject(int& out) {
    // Set first, so that the answer is -1 if the lookup leaves out alone.
    out = -1;
    scene->FindShotCamera(out, scene->GetLayerShot(index));
    return &out;
}

void SplineThing::GetName(StrBuf& out) { scene->GetLayerName(out, index); }
void SplineThing::SetName(const char* text) { scene->SetLayerName(index, text); }
void SplineThing::Delete() { scene->DeleteLayer(index); }

int SplineThing::GetColor() {
    const int c = scene->GetLayerColor(index);
    if (c != kDefaultColor) return c;
    // A layer with no object (negative) takes interface colour 380, others 50. Setting
    // kDefaultColor through SetColor therefore brings this choice back.
    return UIColor(scene->GetLayerObject(index) < 0 ? 380 : 50);
}

void SplineThing::SetColor(int color) { scene->SetLayerColor(index, color); }
int SplineThing::IsHidden() { return !scene->GetLayerAttr4(index); }
void SplineThing::SetHidden(int flag) { scene->SetLayerAttr4(index, !flag); }

// ---- Advanced constraints

int* AdvCnsThing::OwnerObject(int& out) { return &(out = scene->ThingHooks().AdvCnsObject(*scene, index)); }
void AdvCnsThing::GetName(StrBuf& out) { scene->ThingHooks().AdvCnsGetName(*scene, index, out); }
void AdvCnsThing::SetName(const char* text) { scene->ThingHooks().AdvCnsSetName(*scene, index, text); }
void AdvCnsThing::Delete() { scene->ThingHooks().AdvCnsDelete(*scene, index); }
int AdvCnsThing::GetColor() { return scene->ThingHooks().AdvCnsGetColor(*scene, index); }
void AdvCnsThing::SetColor(int color) { scene->ThingHooks().AdvCnsSetColor(*scene, index, color); }
// The hidden and export flags go straight to the constraint table, while name, colour and deletion
// pass through the installed services. Attribute 5 is nonzero while the constraint is shown, hence
// the inversion.
int AdvCnsThing::IsHidden() { return !scene->GetI(tables::kConstraints, index, 5); }
void AdvCnsThing::SetHidden(int flag) { scene->SetI(!flag, tables::kConstraints, index, 5); }
int AdvCnsThing::GetExport() { return scene->GetI(tables::kConstraints, index, 24); }
void AdvCnsThing::SetExport(int flag) { scene->SetI(flag, tables::kConstraints, index, 24); }
