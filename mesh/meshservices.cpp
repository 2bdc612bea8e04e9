// The mesh library's answers to the scene's seams.
#include "mesh/meshservices.h"

#include "mesh/meshaccess.h"
#include "mesh/meshgeom.h"
#include "mesh/meshweights.h"
#include "scene/masterservices.h"
#include "scene/objecttypes.h"
#include "scene/quai.h"
#include "scene/quascene.h"
#include "scene/thing.h"
#include "scenefile/postloadupgrades.h"

namespace {

// Answers the scene's calls about meshes by wrapping the given scene in a short-lived MeshAccess
// and forwarding to it. Four service classes with no data members do this, so what they read or
// change belongs to the scene passed in, and one instance of each can serve several scenes.
// InstallMeshServices must run on a scene before these objects can be reached through its
// pointers. Many members test the mesh index here first and give a neutral answer for a bad one,
// while others hand the index straight on.
bool IsMesh(QuaScene& sc, int m) { return m >= 0 && m < MeshAccess(sc).Count(); }

class MeshNoticesImpl final : public MeshNotices {
public:
    // An index that names no mesh is ignored, so a notice about a mesh that is already gone does
    // nothing.
    void DeleteMesh(QuaScene& sc, int m) override {
        if (IsMesh(sc, m)) MeshAccess(sc).Delete(m);
    }
    void ShotDeleted(QuaScene& sc, int h) override { MeshAccess(sc).DeleteShotLinks(h, -1); }
    void RemapTrackers(QuaScene& sc, const int* map, int count) override {
        MeshAccess(sc).RemapLinkTrackers(map, count);
    }
    // Walks the meshes rather than the trackers, because the link is read from the mesh side.
    void DetachFromTrackers(QuaScene& sc, const int* trackers, int count, int frame) override {
        MeshAccess meshes(sc);
        for (int m = 0; m < meshes.Count(); ++m) {
            const int t = meshes.GetParentTracker(m);
            for (int i = 0; i < count; ++i) {
                // The t < 0 test keeps a mesh without a parent tracker from matching a negative
                // entry in the list.
                if (trackers[i] != t || t < 0) continue;
                StrBuf message;
                meshes.AttachToTracker(m, -1, frame, message);
                // One detach per mesh is enough: with trackers {4, 7, 4}, a mesh on tracker 4 is
                // detached at i = 0 and the repeated 4 is not acted on. The message text is
                // dropped with its buffer.
                break;
            }
        }
    }
    void ClearSelection(QuaScene& sc) override { MeshAccess(sc).ClearSelection(); }
    void InitTexAlphaRampDefault(QuaScene& sc) override { MeshAccess(sc).InitTexAlphaRampDefault(); }
    bool IsVisible(QuaScene& sc, int m) override { return IsMesh(sc, m) && MeshAccess(sc).IsVisible(m); }
    int ParentTracker(QuaScene& sc, int m) override { return IsMesh(sc, m) ? MeshAccess(sc).GetParentTracker(m) : -1; }
    // A bad index gives -1.0, a negative distance along the ray.
    double IntersectRay(QuaScene& sc, int m, int frame, const Vec3& origin, const Vec3& dir) override {
        return IsMesh(sc, m) ? MeshAccess(sc).IntersectRay(m, frame, -1, origin, dir) : -1.0;
    }
};

class MeshObjectServices final : public ObjectMeshServices {
public:
    // 0 stands for no mesh here, whereas the index-returning members of this class use -1.
    int64_t MeshId(QuaScene& sc, int m) override { return IsMesh(sc, m) ? MeshAccess(sc).GetId(m) : 0; }
    int MeshVertexCount(QuaScene& sc, int m) override { return IsMesh(sc, m) ? MeshAccess(sc).VertexCount(m) : 0; }
    int MeshFaceCount(QuaScene& sc, int m) override { return IsMesh(sc, m) ? MeshAccess(sc).FaceCount(m) : 0; }
    // The result is false and out stays untouched when the mesh or the face is out of range.
    bool MeshFace(QuaScene& sc, int m, int f, int out[3]) override {
        MeshAccess meshes(sc);
        // IsMesh has to come first, so that FaceCount is asked only about an existing mesh.
        if (!IsMesh(sc, m) || f < 0 || f >= meshes.FaceCount(m)) return false;
        const MeshFaceRec face = meshes.GetFace(m, f);
        for (int k = 0; k < 3; ++k) out[k] = face.v[k];
        return true;
    }
    bool MeshVertexAt(QuaScene& sc, int m, int frame, int v, Vec3& out) override {
        MeshAccess meshes(sc);
        if (!IsMesh(sc, m) || v < 0 || v >= meshes.VertexCount(m)) return false;
        out = meshes.GetWorldVertex(m, v, frame);
        return true;
    }
    int ObjectMesh(QuaScene& sc, int obj) override { return FindVorlMesh(sc, obj); }
    // The index test comes first, so a bad mesh index is false for whatever obj is passed.
    bool MeshParentedTo(QuaScene& sc, int m, int obj) override {
        return IsMesh(sc, m) && MeshAccess(sc).GetParentObject(m) == obj;
    }
    // Gives the index of the copy, or -1 when m names no mesh.
    int DuplicateMesh(QuaScene& sc, int m, int newObj) override {
        if (!IsMesh(sc, m)) return -1;
        MeshAccess meshes(sc);
        const int copy = meshes.Duplicate(m);
        // The copy's own lock state is read, lifted for the change of parent and then put back, so
        // the copy ends with the state Duplicate gave it.
        const bool locked = meshes.IsLocked(copy);
        meshes.SetLocked(copy, false);
        meshes.SetParentObject(copy, newObj);
        meshes.SetLocked(copy, locked);
        return copy;
    }
    bool MeshPositionOnly(QuaScene& sc, int m) override { return IsMesh(sc, m) && MeshAccess(sc).GetPositionOnly(m); }
    bool MeshXformAt(QuaScene& sc, int m, int frame, Xform34& out) override {
        // Set before the index test, so the caller holds a usable transform even when the answer
        // is false.
        out.SetIdentity();
        if (!IsMesh(sc, m)) return false;
        out = MeshAccess(sc).GetWorldXform(m, frame);
        return true;
    }
    void TransformMesh(QuaScene& sc, int m, const Xform34& d) override {
        if (!IsMesh(sc, m)) return;
        MeshAccess meshes(sc);
        // The order of composition matters: d is the argument and the mesh's stored transform the
        // receiver, and swapping them would generally give another placement.
        meshes.SetXform(m, meshes.GetXform(m).Compose(d));
    }
    // Scales about the origin of the space the transform maps into: the translation and the mesh's
    // scale both grow by s, and the rest of the transform is kept. With s = 2, a translation of
    // (1, 2, 0) becomes (2, 4, 0) and a scale of (1, 1, 3) becomes (2, 2, 6).
    void ScaleMesh(QuaScene& sc, int m, double s) override {
        if (!IsMesh(sc, m)) return;
        MeshAccess meshes(sc);
        Xform34 x = meshes.GetXform(m);
        for (double& t : x.T) t *= s;
        meshes.SetXform(m, x);
        meshes.SetScale(m, meshes.GetScale(m) * s);
        // Comes last, once the new transform and scale are both stored.
        DropMeshGeom(sc, m);
    }
};

// Apart from deletion and the pivot, the members taking a mesh index pass it on untested, so
// callers must supply a valid one.
class MeshThingServices final : public ThingServices {
public:
    int MeshCount(QuaScene& sc) override { return MeshAccess(sc).Count(); }
    int MeshSelectedCount(QuaScene& sc) override { return MeshAccess(sc).SelectedCount(); }
    int MeshGetSelected(QuaScene& sc, int i) override {
        MeshAccess meshes(sc);
        // i counts within the selection, not the mesh list; past its end the answer is -1.
        return i >= 0 && i < meshes.SelectedCount() ? meshes.GetSelected(i) : -1;
    }
    void MeshClearSelection(QuaScene& sc) override { MeshAccess(sc).ClearSelection(); }
    void MeshSelect(QuaScene& sc, int m) override { MeshAccess(sc).SelectMesh(m); }
    void MeshGetName(QuaScene& sc, int m, StrBuf& out) override { MeshAccess(sc).GetName(m, out); }
    void MeshSetName(QuaScene& sc, int m, const char* name) override { MeshAccess(sc).SetName(m, name); }
    void MeshDelete(QuaScene& sc, int m) override {
        if (IsMesh(sc, m)) MeshAccess(sc).Delete(m);
    }
    void MeshGetXform(QuaScene& sc, int m, Xform34& out) override { out = MeshAccess(sc).GetXform(m); }
    void MeshSetXform(QuaScene& sc, int m, const Xform34& x) override { MeshAccess(sc).SetXform(m, x); }
    Vec3 MeshGetScale(QuaScene& sc, int m) override { return MeshAccess(sc).GetScale(m); }
    void MeshSetScale(QuaScene& sc, int m, const Vec3& s) override { MeshAccess(sc).SetScale(m, s); }
    int MeshGetParentObject(QuaScene& sc, int m) override { return MeshAccess(sc).GetParentObject(m); }
    int MeshGetPositionOnly(QuaScene& sc, int m) override { return MeshAccess(sc).GetPositionOnly(m) ? 1 : 0; }
    Vec3 MeshGetPrimitiveParams(QuaScene& sc, int m) override { return MeshAccess(sc).GetPrimitiveParams(m); }
    void MeshSetPrimitiveParams(QuaScene& sc, int m, const Vec3& p) override {
        MeshAccess(sc).SetPrimitiveParams(m, p);
    }
    Vec3 MeshGetPivot(QuaScene& sc, int m) override { return IsMesh(sc, m) ? MeshAccess(sc).GetPivot(m) : Vec3{}; }
    void MeshSetPivot(QuaScene& sc, int m, const Vec3& p) override {
        if (IsMesh(sc, m)) MeshAccess(sc).SetPivot(m, p);
    }
};

class MeshUpgradeServices final : public MeshUpgrade {
public:
    void ResetTexture(QuaScene& sc, int m, int flags) override {
        if (IsMesh(sc, m)) MeshAccess(sc).ResetTexture(m, flags);
    }
    // The leading :: is needed because this member hides the free function of the same name;
    // without it the call would come back here and recurse without end.
    void UpdateMeshObjectWeights(QuaScene& sc, int m, int flag) override {
        ::UpdateMeshObjectWeights(sc, m, flag != 0);
    }
};

// These live at namespace scope, so the pointers handed to scenes stay valid after the install
// call returns.
MeshNoticesImpl notices;
MeshObjectServices objectServices;
MeshThingServices thingServices;
MeshUpgradeServices upgradeServices;

}  // namespace

void InstallMeshServices(QuaScene& scene) {
    scene.targets.meshes = &notices;
    scene.Objects().meshServices = &objectServices;
    scene.thingServices = &thingServices;
    // The upgrade seam exists only on QuaI, so a scene of another type gets the first three
    // services and the cast yields null.
    if (auto* app = dynamic_cast<QuaI*>(&scene)) app->seams.meshUpgrade = &upgradeServices;
}
