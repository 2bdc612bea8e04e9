// The transform propagation of cameras and moving objects: one XformApplier per call captures
// the poses and mesh placements first, so that later steps never see partly moved data, then
// moves the target, its partners and what hangs from them.
#include "scene/objectxform.h"

#include <atomic>
#include <cstring>
#include <vector>

#include "scene/constraintservices.h"
#include "scene/meshplacement.h"
#include "scene/nodetree/nodetab.h"
#include "scene/objectwalk.h"
#include "scene/quai.h"
#include "scene/shotreads.h"
#include "scene/tables.h"
#include "scene/xformrules.h"

using xformrules::Differs;
using xformrules::MovePoint;

// ---- Services of the layers above

bool PropagationServices::ObjectIsVorlTrack(QuaScene&, int) { return false; }
int PropagationServices::ObjAdvCnsCount(QuaScene& scene, int obj) { return scene.ObjAdvCnsCount(obj); }
int PropagationServices::ObjAdvCns(QuaScene& scene, int obj, int k) { return scene.ObjAdvCns(obj, k); }
// The kind is looked up by name through the scene's constraint services, and a negative answer for
// a name they do not know becomes 0, so MoveConstraints can pass the result to MoveShape without a
// range test of its own.
int PropagationServices::AdvCnsShapeKind(QuaScene& scene, int cns) {
    StrBuf kind;
    scene.AdvCnsGetKind(cns, kind);
    const int sk = GetConstraintServices(scene).ShapeKind(kind.CStr());
    return sk < 0 ? 0 : sk;
}
Vec3 PropagationServices::AdvCnsGetVec(QuaScene& scene, int cns, int k) {
    Vec3 v;
    return scene.AdvCnsGetVec(cns, k, v);
}
void PropagationServices::AdvCnsSetVec(QuaScene& scene, int cns, int k, const Vec3& v) {
    scene.AdvCnsSetVec(cns, k, v);
}
Xform34 PropagationServices::AdvCnsRotationXform(const Vec3& angles, const Vec3& position) {
    Xform34 x;
    PoseFromAngles(x, position, angles);
    return x;
}
Vec3 PropagationServices::AdvCnsXformAngles(const Xform34& x) {
    Vec3 a;
    return AnglesFromPose(a, x);
}

namespace {

PropagationServices defaultServices;
// Null stands for the defaults. The pointer is borrowed: nothing here deletes the services, so an
// installed object must outlive its time in this slot.
std::atomic<PropagationServices*> installedServices{nullptr};

}  // namespace

// Three sources are tried in order: the scene's own application, then the installed hook, then the
// defaults. The acquire load pairs with the release half of the exchange in
// SetPropagationServices, so a thread that sees the new pointer also sees the object it points to
// fully built.
PropagationServices& GetPropagationServices(QuaScene& scene) {
    if (const AppSeams* own = SeamsOf(scene); own && own->propagation) return *own->propagation;
    PropagationServices* hook = installedServices.load(std::memory_order_acquire);
    return hook ? *hook : defaultServices;
}

// Swapping and reading the old value are one atomic step, so a caller can put back exactly what it
// displaced.
PropagationServices* SetPropagationServices(PropagationServices* services) {
    return installedServices.exchange(services, std::memory_order_acq_rel);
}

// The scale goes onto the translation before M is composed, so M's own shift is not scaled. With a
// at (1, 2, 3), s = 2 and an M that only shifts by (10, 0, 0), the result is at (12, 4, 6);
// scaling afterwards would give (22, 4, 6). The rotation part of a is not scaled at all.
Xform34 MovedPose(const Xform34& a, const Xform34& m, double s) {
    Xform34 scaled = a;
    for (double& t : scaled.T) t *= s;
    return scaled.Compose(m);
}

void FillXformArray(Xform34* array, int count, const Xform34& x) {
    for (int i = 0; i < count; ++i) array[i] = x;
}

namespace {

bool ValidObject(QuaScene& sc, int o) { return o >= 0 && o < sc.Objects().GetCount(); }

// The same six values, bit for bit: the pose built from them is then the same too.
bool SamePose(const HexKey& a, const HexKey& b) { return std::memcmp(&a, &b, 6 * sizeof(double)) == 0; }

// The other member of obj's stereo pair, -1 when none (or when a file names no valid one).
int StereoPartnerOf(QuaScene& sc, int obj) {
    // An object that names itself as its partner counts as unpaired, since ApplyToTarget would
    // otherwise move it twice.
    int p = -1;
    sc.GetStereoPartner(p, obj);
    return ValidObject(sc, p) && p != obj ? p : -1;
}

// The scene's tracker queries and edits under the names of a phase's.
struct SceneTrackers {
    QuaScene& sc;
    int ObjectCount() { return sc.Objects().GetCount(); }
    int TrackerCount() { return sc.Trackers().GetCount(); }
    void TrackerObject(int& obj, int t) { sc.GetObject(obj, t); }
    void GetLockTarget(int& target, int t) { target = sc.GetLockTarget(t); }
    int ObjectTrackerCount(int obj) { return sc.GetObjectTrackerCount(obj); }
    void ObjectTracker(int& t, int obj, int i) { sc.GetObjectTracker(t, obj, i); }
    int GetSolveStatus(int t) { return sc.GetSolveStatus(t); }
    bool IsZwt(int t) { return sc.GetZwt(t) != 0; }
    void GetSolvedPos(Vec3& p, int t) { sc.GetSolvedPos(p, t); }
    bool GetSolvedFar(int t) { return sc.GetSolvedFar(t) != 0; }
    void SetSolution(int t, const Vec3& p, int status) { sc.SetSolution(t, p, status); }
    int GetMocapCount(int t) { return sc.GetIndivCount(t); }
    int GetMocapPos(int t, int f, Vec3& p) { return sc.GetMocapPos(t, f, &p); }
    void SetMocapPos(int t, int f, const Vec3& p, int status) { sc.SetMocapPos(t, f, p, status); }
    bool IsSeedTracker(int t) { return sc.GetSeed(t) != 0; }
    int GetLockAxes(int t) { return sc.GetLockAxes(t); }
    void GetSeedPos(Vec3& p, int t) { sc.GetSeedPos(p, t); }
    bool GetFar(int t) { return sc.GetFar(t) != 0; }
    void SetSeedPos(int t, const Vec3& p) { sc.SetSeedPos(t, p); }
    void ReadTracker(int t, xformrules::TrackerReads& r) {
        TrackerAccess::MoveFields f;
        sc.GetMoveFields(t, f);
        // A tracker counts as solved with status 1 and no zwt flag. It counts as seeded with its
        // seed flag set or with all three low lock bits set: lockAxes 7 or 15 qualifies, 5 does
        // not. For a tracker that is not seeded, seedPos and far keep what the caller had in r.
        r.solved = f.solveStatus == 1 && f.zwt == 0;
        r.solvedFar = f.solvedFar != 0;
        r.seeded = f.seed != 0 || (f.lockAxes & 7) == 7;
        r.frames = f.indivCount;
        r.solvedPos = f.solvedPos;
        // Few trackers are seeds: their seed fields are read only when needed.
        if (r.seeded) {
            sc.GetSeedPos(r.seedPos, t);
            r.far = sc.GetFar(t) != 0;
        }
    }
    void PrefetchTracker(int t, int stage) { sc.PrefetchMoveFields(t, stage); }
    void PrefetchLockTarget(int t, int stage) { sc.PrefetchLockTarget(t, stage); }
};

// Serves one move and is then thrown away. The constructor fixes the target, frame, M and s; Run
// fills the per-object and per-mesh tables and then edits the scene. The Apply methods choose
// which objects move, and the Move methods rewrite one kind of data by the transform x they are
// given and by the member s. Passing identity as x therefore means scale without moving.
class XformApplier {
public:
    XformApplier(QuaScene& scene, int target, int frame, double s, const Xform34& m, int affectWhole);
    void Run();

private:
    int ClampFrame(int o);
    int MeshFrame(int m);
    Xform34 ReadMeshPlacement(int m);
    void CapturePoses();
    void CaptureMeshes();
    void ApplyToTarget();
    void ApplyToObject(int o);
    void ApplyToCamera(int c);
    void ApplyToAttachedObject(int o);
    void ApplyToMovingObject(int o);
    void ApplyToChildren(int o, const Xform34& x);
    void MoveAll(int o, const Xform34& x, bool constraints);
    void MoveHeld(int o, const Xform34& x, bool constraints);
    void MovePaths(int o, const Xform34& x);
    void MovePath(int o, int path, const Xform34& x);
    void MoveTrackers(int o, const Xform34& x);
    void MoveObjectMeshes(int o, const Xform34& x);
    void MoveMesh(int m, const Xform34& x);
    void MoveObjectFlexes(int o, const Xform34& x);
    void MoveFlex(int f, const Xform34& x);
    void MoveLight(int l);
    void MoveConstraints(int o, const Xform34& x);
    void MoveVorlOffset(int o);
    void MoveVorlOffsetInParent(int o, int q);
    void RestoreStillMeshes();
    bool IsVorl(int o) { return hooks.ObjectIsVorlTrack(sc, o); }
    // A parent row that is out of range, or the object itself, reads as no parent, so damaged
    // files do not lead to a bad index into poses.
    int HierParent(int o) {
        const int q = sc.GetHierParent(o);
        return ValidObject(sc, q) && q != o ? q : -1;
    }
    // The row is not range-checked here: callers compare it with a known object or pass it through
    // ValidObject first.
    int TrackerObject(int t) {
        int o = -1;
        sc.GetObject(o, t);
        return o;
    }

    QuaScene& sc;
    PropagationServices& hooks;
    int target;
    // Set for a negative target, which stands for every camera. The member target is then no valid
    // row and must not be used as an index.
    bool all;
    // Also true when all cameras move. It decides whether unattached data follows and how MoveMesh
    // treats meshes that hang from trackers.
    bool targetIsCamera;
    int affectWhole;
    int frame;
    Xform34 M;
    double s;
    // Handed to the Move methods for data held in an object's own coordinates, which takes the
    // scale s and no motion.
    Xform34 identity;
    // Poses before the move, by object row. CapturePoses fills the rows the current target calls
    // for; the others stay at identity and must not be read as real poses.
    std::vector<Xform34> poses;
    // Placements before the move, by mesh row, as ReadMeshPlacement answers them: for a
    // position-only mesh this is its own transform and not a world one.
    std::vector<Xform34> meshWorld;
    // By mesh row, 1 when the mesh takes part in the move. A mesh with 0 is skipped by the moving
    // steps and put back by RestoreStillMeshes if its parent dragged it along.
    std::vector<uint8_t> meshFollows;
    // Objects whose children have been carried, so that a looping child list ends.
    std::vector<uint8_t> childrenDone;
};

XformApplier::XformApplier(QuaScene& scene, int target, int frame, double s, const Xform34& m, int affectWhole)
    : sc(scene),
      hooks(GetPropagationServices(scene)),
      target(target),
      all(target < 0),
      targetIsCamera(target < 0 || scene.IsCamera(target)),
      affectWhole(affectWhole),
      frame(frame),
      M(m),
      s(s) {
    // The parameter hides the member of the same name, hence this->. A scene that is not an
    // application has no current frame, and frame 0 is used.
    if (this->frame < 0) {
        const auto* app = dynamic_cast<const QuaI*>(&scene);
        this->frame = app ? app->currentFrame : 0;
    }
}

// In a shot from 10 to 50, frame 5 becomes 10, frame 80 becomes 50 and frame 30 stays. For an
// empty shot, whose last frame lies before its first, the answer is the first frame.
int XformApplier::ClampFrame(int o) {
    const int shot = sc.Objects().GetShot(o);
    const int first = shotreads::StartFrame(sc, shot);
    const int last = shotreads::EndFrame(sc, shot);
    if (frame > last) return last < first ? first : last;
    return frame < first ? first : frame;
}

// A parent tracker takes precedence over a parent object in naming the object whose shot limits
// the frame. A mesh with neither, or with an owner that is no valid row, uses frame 0. Capture and
// restore both go through this method, so they compare placements at the same frame.
int XformApplier::MeshFrame(int m) {
    const int t = meshplacement::GetParentTracker(sc, m);
    const int o = t >= 0 ? TrackerObject(t) : meshplacement::GetParentObject(sc, m);
    return ValidObject(sc, o) ? ClampFrame(o) : 0;
}

// A position-only mesh is held by its own transform, any other by its world transform.
Xform34 XformApplier::ReadMeshPlacement(int m) {
    if (meshplacement::GetPositionOnly(sc, m)) return meshplacement::GetXform(sc, m);
    return meshplacement::GetWorldXform(sc, m, MeshFrame(m));
}

// The order matters. Placements must be captured while nothing has moved, because world transforms
// read later already include the moved parents. The target and its followers come next, then the
// data attached to no object, and the meshes that should stay are put back last, when no further
// step can shift them.
void XformApplier::Run() {
    const int objects = sc.Objects().GetCount();
    // A target that names no object ends the call before any edit.
    if (!all && !ValidObject(sc, target)) return;
    poses.assign(size_t(objects), identity);
    childrenDone.assign(size_t(objects), 0);
    CapturePoses();
    CaptureMeshes();
    ApplyToTarget();
    // Unattached data follows a camera but not a moving object. MoveAll reaches the attached
    // meshes and flexes through their owners, so the tests for a negative parent keep these loops
    // from moving anything a second time.
    if (targetIsCamera) {
        const int meshes = int(meshFollows.size());
        for (int m = 0; m < meshes; ++m)
            if (meshFollows[size_t(m)] && meshplacement::GetParentObject(sc, m) < 0 &&
                meshplacement::GetParentTracker(sc, m) < 0)
                MoveMesh(m, M);
        const int flexes = sc.GetFlexCount();
        for (int f = 0; f < flexes; ++f)
            if (sc.GetFlexObject(f) < 0) MoveFlex(f, M);
        if (affectWhole) {
            const int lights = sc.GetLightCount();
            for (int l = 0; l < lights; ++l) MoveLight(l);
        }
    }
    RestoreStillMeshes();
}

// When all cameras move, each object is sampled at the frame clamped into its own shot. For a
// single target, the frame is clamped once into the target's shot and used for every pose that is
// captured.
void XformApplier::CapturePoses() {
    const int objects = int(poses.size());
    auto capture = [&](int o, int f) { sc.GetXformAt(o, f, poses[size_t(o)], nullptr); };
    if (all) {
        for (int o = 0; o < objects; ++o) capture(o, ClampFrame(o));
    } else if (targetIsCamera) {
        const int f = ClampFrame(target);
        for (int o = 0; o < objects; ++o) {
            // GetCamera replaces the row it is given with that of the object's camera, so this
            // keeps the target camera itself and the objects under it.
            int root = o;
            sc.GetCamera(root);
            if (root == target) capture(o, f);
        }
    } else {
        const int f = ClampFrame(target);
        // The walk goes down from the target and does not reach its parent, yet
        // MoveVorlOffsetInParent needs the parent's pose from before the move.
        if (const int q = HierParent(target); q >= 0) capture(q, f);
        WalkObjectTree(sc, target, [&](int o) {
            capture(o, f);
            return true;
        });
    }
}

// Each mesh's placement is recorded, including those that stay, because RestoreStillMeshes
// compares against it.
void XformApplier::CaptureMeshes() {
    const int meshes = meshplacement::Count(sc);
    meshWorld.assign(size_t(meshes), identity);
    meshFollows.assign(size_t(meshes), 1);
    for (int m = 0; m < meshes; ++m) {
        meshWorld[size_t(m)] = ReadMeshPlacement(m);
        // Meshes on a tracker take part in any move. When a single object moves without
        // affectWhole, the remaining ones take part only if their primitive is named
        // "TrackerMesh"; any other keeps its place in the world.
        if (affectWhole || all || meshplacement::GetParentTracker(sc, m) >= 0) continue;
        StrBuf kind;
        meshplacement::GetPrimitiveName(sc, m, kind);
        meshFollows[size_t(m)] = std::strcmp(kind.CStr(), "TrackerMesh") == 0;
    }
}

// Exactly one branch runs. The partner lookups are finished before the first edit of their branch,
// so moved trackers cannot change who the partner is.
void XformApplier::ApplyToTarget() {
    // Only cameras are visited here; moving objects are reached through their parent camera in
    // ApplyToCamera, so each is not moved again on its own account.
    if (all) {
        const int objects = sc.Objects().GetCount();
        for (int c = 0; c < objects; ++c)
            if (sc.IsCamera(c)) ApplyToCamera(c);
        return;
    }
    // The stereo pair is tested before the lock partner and returns, so two objects linked in both
    // ways are still moved once each.
    if (const int p = StereoPartnerOf(sc, target); p >= 0) {
        ApplyToObject(target);
        ApplyToObject(p);
        return;
    }
    if (const int lock = FindLockPartner(sc, target); lock >= 0) {
        ApplyToObject(lock);
        ApplyToObject(target);
        return;
    }
    if (!sc.IsCamera(target)) {
        ApplyToMovingObject(target);
        return;
    }
    ApplyToCamera(target);
    // Locks may point one way. If camera 1 has trackers locked to camera 0 while camera 0 has none
    // locked to camera 1, the lookup above finds no partner for target 0, but this loop finds
    // camera 1 and moves it too. Several such cameras may follow one target.
    const int objects = sc.Objects().GetCount();
    for (int c = 0; c < objects; ++c)
        if (c != target && sc.IsCamera(c) && FindLockPartner(sc, c) == target && StereoPartnerOf(sc, c) != target)
            ApplyToCamera(c);
}

void XformApplier::ApplyToObject(int o) {
    if (sc.IsCamera(o))
        ApplyToCamera(o);
    else
        ApplyToMovingObject(o);
}

// The trackers, meshes and flexes of o (and with constraints, its advanced constraints).
void XformApplier::MoveAll(int o, const Xform34& x, bool constraints) {
    if (constraints) MoveConstraints(o, x);
    MoveTrackers(o, x);
    MoveObjectMeshes(o, x);
    MoveObjectFlexes(o, x);
}

// Everything the camera holds is in world coordinates and takes the full M, its constraints
// included.
void XformApplier::ApplyToCamera(int c) {
    MovePaths(c, M);
    if (s != 1.0) sc.ScaleAttr268(c, s);
    MoveAll(c, M, true);
    // Objects with a hierarchy parent are left out because ApplyToChildren reaches them from that
    // parent; moving them here as well would apply M twice.
    const int objects = sc.Objects().GetCount();
    for (int o = 0; o < objects; ++o)
        if (o != c && sc.GetParent(o) == c && !sc.IsCamera(o) && HierParent(o) < 0) ApplyToAttachedObject(o);
}

void XformApplier::ApplyToAttachedObject(int o) {
    const bool vorl = IsVorl(o);
    const bool offsetMoved = vorl && HierParent(o) < 0;
    if (offsetMoved) MoveVorlOffset(o);
    MovePaths(o, M);
    // Trackers, flexes and constraints of the object are in its own coordinates, so moving the
    // path already carries them. With s equal to 1 there is nothing left to change.
    if (s != 1.0) {
        if (vorl) sc.ScaleObject(o, s, !offsetMoved);
        MoveAll(o, identity, true);
    }
    ApplyToChildren(o, M);
}

// A moving object's path holds world poses and its trackers, flexes and constraints its own
// coordinates: the path moves by M as a camera's does, what is held in its coordinates only
// scales, and its meshes and children follow it by M.
void XformApplier::ApplyToMovingObject(int o) {
    const bool vorl = IsVorl(o);
    if (vorl) {
        // With a hierarchy parent the rest transform is relative to that parent, so the world move
        // M cannot be applied to it directly.
        if (const int q = HierParent(o); q >= 0)
            MoveVorlOffsetInParent(o, q);
        else
            MoveVorlOffset(o);
    }
    MovePaths(o, M);
    // The last argument is false because the rest transform has just been moved, scale included.
    // ApplyToChildren passes true for objects whose rest transform it has not moved.
    if (s != 1.0 && vorl) sc.ScaleObject(o, s, false);
    MoveHeld(o, M, true);
    ApplyToChildren(o, M);
}

// Carries the whole subtree by the same x, depth first. The mark is set before the children are
// visited, so in a loop 3, 4, 3 the second visit to 3 is refused. A child listed twice is moved
// once, because even a childless object is marked by its own call.
void XformApplier::ApplyToChildren(int o, const Xform34& x) {
    if (childrenDone[size_t(o)]) return;
    childrenDone[size_t(o)] = 1;
    const int n = sc.GetHierChildCount(o);
    for (int i = 0; i < n; ++i) {
        const int k = sc.GetHierChild(o, i);
        if (!ValidObject(sc, k) || k == o || childrenDone[size_t(k)]) continue;
        MovePaths(k, x);
        if (s != 1.0) sc.ScaleObject(k, s, true);
        MoveHeld(k, x, false);
        ApplyToChildren(k, x);
    }
}

// What an object whose path has moved by x holds: its meshes follow by x, its trackers, flexes
// and (with constraints) advanced constraints, in its own coordinates, take only the scale.
void XformApplier::MoveHeld(int o, const Xform34& x, bool constraints) {
    if (s != 1.0) {
        if (constraints) MoveConstraints(o, identity);
        MoveTrackers(o, identity);
    }
    MoveObjectMeshes(o, x);
    if (s != 1.0) MoveObjectFlexes(o, identity);
}

void XformApplier::MovePaths(int o, const Xform34& x) {
    // An object with this attribute keeps both of its paths as they are. The solved path is moved
    // only if it exists, while MovePath finds no frames to rewrite in a missing seed path.
    if (sc.HierHasAttr272(o)) return;
    if (sc.HasPath(o, 0)) MovePath(o, 0, x);
    MovePath(o, 1, x);
}

void XformApplier::MovePath(int o, int path, const Xform34& x) {
    const int attribute = path == 0 ? objectattr::kSolvedPath : objectattr::kSeedPath;
    const bool camera = sc.IsCamera(o);
    const bool turns = x.HasRotation();
    const int count = sc.Count(tables::kObjects, o, attribute);
    const int length = shotreads::Length(sc, sc.Objects().GetShot(o));
    // Entries beyond the end of the shot are not touched: with 120 stored entries and a shot of
    // 100 frames, the first 100 are rewritten.
    const int frames = count < length ? count : length;
    int previous = -1;
    // Runs of equal entries (a path filled from one key) share one pose conversion.
    HexKey last;
    Xform34 moved;
    bool haveLast = false;
    // The path list is found once: the writes below change its elements in place. Its
    // elements are read as GetRaw reads them (nothing when they are too short).
    const ListHdr* list = AsList(sc.GetNodeAt(tables::kObjects, o, attribute));
    const bool readable = list && list->ElemSize() >= int(sizeof(HexKey));
    for (int f = 0; f < frames; ++f) {
        HexKey e;
        if (readable && f < list->Count()) std::memcpy(&e, list->ElemAddress(f), sizeof e);
        // Entries with status 0 stay as they are and do not become the previous frame of a later
        // one.
        if (e.status == 0) continue;
        if (!haveLast || !SamePose(e, last)) {
            moved = MovedPose(PathEntryToPose(e, camera), x, s);
            last = e;
            haveLast = true;
        }
        // A move that turns the pose drops the entry's lock bits; one that only shifts or scales
        // keeps them. The other flags survive either way.
        const int flags = turns ? e.flags & ~xformrules::kLockBits : e.flags;
        if (path == 0)
            sc.SetXformAt(o, f, moved, e.status, flags, previous);
        else
            sc.SetSeedXformAt(o, f, moved, e.status, flags);
        // This is the last frame written and not simply f - 1: with entries at 0, 1 and 5, frame 5
        // is written with previous 1. The first one gets -1.
        previous = f;
    }
    // Done once after the loop, when every stored entry of the path has its final value.
    sc.InterpolatePath(o, path, 1);
}

void XformApplier::MoveTrackers(int o, const Xform34& x) {
    SceneTrackers trackers{sc};
    xformrules::MoveObjectTrackers(trackers, o, x, s);
}

void XformApplier::MoveObjectMeshes(int o, const Xform34& x) {
    const int meshes = int(meshFollows.size());
    for (int m = 0; m < meshes; ++m) {
        if (!meshFollows[size_t(m)]) continue;
        const int t = meshplacement::GetParentTracker(sc, m);
        // One condition covers both ways of belonging to o, so a mesh tied to it through its
        // object and its tracker at once is moved a single time.
        if (meshplacement::GetParentObject(sc, m) == o || (t >= 0 && TrackerObject(t) == o)) MoveMesh(m, x);
    }
}

// What has to be rewritten depends on what already carries the mesh. Most cases compute a new own
// transform in next; a mesh on a camera's tracker is placed through its world transform instead.
// The mesh's own scale is multiplied by s in every case.
void XformApplier::MoveMesh(int m, const Xform34& x) {
    const int t = meshplacement::GetParentTracker(sc, m);
    const Xform34 local = meshplacement::GetXform(sc, m);
    Xform34 next = local;
    bool scaleTranslation = false;
    if (t >= 0) {
        const int owner = TrackerObject(t);
        if (targetIsCamera) {
            // The world placement comes from the capture, because the tracker may have moved by
            // now and a fresh reading would include the move already. next stays equal to local
            // here, so the SetXform below does not overwrite this placement.
            if (ValidObject(sc, owner) && sc.IsCamera(owner))
                meshplacement::SetWorldXform(sc, m, ClampFrame(owner), MovedPose(meshWorld[size_t(m)], x, s));
            else
                scaleTranslation = true;
        } else {
            // The tracker supplies the position, so the mesh's offset from it takes the rotation
            // and the scale but not the shift of x.
            next = MovedPose(local, x.RotationOnly(), s);
        }
    } else if (meshplacement::GetParentObject(sc, m) >= 0) {
        // The parent object carries the mesh, so normally just the offset is scaled. A
        // position-only mesh does not turn with its parent, and the rotation has to be written
        // into its own transform.
        if (meshplacement::GetPositionOnly(sc, m) && x.HasRotation()) next = local.Compose(x.RotationOnly());
        scaleTranslation = s != 1.0;
    } else {
        next = MovedPose(local, x, s);
    }
    if (scaleTranslation)
        for (double& v : next.T) v *= s;
    // Each write is an undoable edit, so an unchanged transform is not stored.
    if (next.NotEqual(local)) meshplacement::SetXform(sc, m, next);
    if (s != 1.0) meshplacement::SetScale(sc, m, Vec3::Scale(meshplacement::GetScale(sc, m), s));
}

void XformApplier::MoveObjectFlexes(int o, const Xform34& x) {
    const int flexes = sc.GetFlexCount();
    for (int f = 0; f < flexes; ++f)
        if (sc.GetFlexObject(f) == o) MoveFlex(f, x);
}

// Seed points, solved points and the two optional end positions all take the same point move. Each
// is compared first, so a point that stays put causes no edit.
void XformApplier::MoveFlex(int f, const Xform34& x) {
    for (int j = 0, n = sc.GetSeedPointCount(f); j < n; ++j) {
        const Vec3 p = sc.GetSeedPoint(f, j);
        const Vec3 q = MovePoint(p, x, s);
        if (Differs(p, q)) sc.SetSeedPoint(f, j, q);
    }
    for (int j = 0, n = sc.GetSolvedPointCount(f); j < n; ++j) {
        const Vec3 p = sc.GetSolvedPoint(f, j);
        const Vec3 q = MovePoint(p, x, s);
        if (Differs(p, q)) sc.SetSolvedPoint(f, j, q);
    }
    if (sc.HasStartPos(f)) {
        const Vec3 p = sc.GetStartPos(f);
        const Vec3 q = MovePoint(p, x, s);
        if (Differs(p, q)) sc.SetStartPos(f, q);
    }
    if (sc.HasEndPos(f)) {
        const Vec3 p = sc.GetEndPos(f);
        const Vec3 q = MovePoint(p, x, s);
        if (Differs(p, q)) sc.SetEndPos(f, q);
    }
}

// A directional light's position is a direction from the scene, scaled but not shifted.
void XformApplier::MoveLight(int l) {
    const Vec3 p = sc.GetStoredPosition(l);
    // With s = 2 and an M that only shifts by (5, 0, 0), a type 1 light at (0, 10, 0) goes to (0,
    // 20, 0), and a light of another type goes to (5, 20, 0).
    const Vec3 q = sc.GetLightType(l) == 1 ? M.MapDir(Vec3::Scale(p, s)) : MovePoint(p, M, s);
    if (Differs(p, q)) sc.SetPosition(l, q);
}

// Constraint geometry is four vectors whose meaning depends on the shape kind, so MoveShape does
// the work. It gets two helpers that turn angles into a rotation and back through the services.
void XformApplier::MoveConstraints(int o, const Xform34& x) {
    const int n = hooks.ObjAdvCnsCount(sc, o);
    for (int k = 0; k < n; ++k) {
        const int c = hooks.ObjAdvCns(sc, o, k);
        if (c < 0) continue;
        Vec3 v[4], w[4];
        // w starts as a copy of v, so a vector that MoveShape leaves alone compares equal below
        // and is not written.
        for (int i = 0; i < 4; ++i) w[i] = v[i] = hooks.AdvCnsGetVec(sc, c, i);
        const auto turn = [&](const Vec3& a) { return hooks.AdvCnsRotationXform(a, Vec3{0.0, 0.0, 0.0}); };
        const auto angles = [&](const Xform34& r) { return hooks.AdvCnsXformAngles(r); };
        if (!xformrules::MoveShape(hooks.AdvCnsShapeKind(sc, c), v, w, x, s, turn, angles)) continue;
        for (int i = 0; i < 4; ++i)
            if (Differs(v[i], w[i])) hooks.AdvCnsSetVec(sc, c, i, w[i]);
    }
}

// Without a hierarchy parent the rest transform takes M directly, by the same rule as a pose.
void XformApplier::MoveVorlOffset(int o) {
    Xform34 h;
    sc.GetRestXform(o, h);
    sc.SetRestXform(o, MovedPose(h, M, s));
}

// The rest transform is taken to world coordinates through the parent's captured pose, moved
// there, and brought back by the inverse of that same pose. With the parent at (10, 0, 0), an
// offset of (1, 0, 0), s = 2, no rotations and no shift in M, the world position 11 becomes 22 and
// the new offset 12.
void XformApplier::MoveVorlOffsetInParent(int o, int q) {
    Xform34 h;
    sc.GetRestXform(o, h);
    const Xform34& pq = poses[size_t(q)];
    sc.SetRestXform(o, MovedPose(h.Compose(pq), M, s).Compose(pq.Inverse()));
}

void XformApplier::RestoreStillMeshes() {
    const int meshes = int(meshFollows.size());
    for (int m = 0; m < meshes; ++m) {
        if (meshFollows[size_t(m)]) continue;
        const Xform34& was = meshWorld[size_t(m)];
        // Reading the placement again shows whether moving its parent displaced the mesh. If not,
        // no edit is made.
        if (!ReadMeshPlacement(m).NotEqual(was)) continue;
        if (meshplacement::GetPositionOnly(sc, m))
            meshplacement::SetXform(sc, m, was);
        else
            meshplacement::SetWorldXform(sc, m, MeshFrame(m), was);
    }
}

}  // namespace

// The answer is 0 even when obj names no object and nothing was changed.
int ApplyObjectXform(QuaScene& scene, int obj, int frame, double s, const Xform34& m, int affectWhole) {
    XformApplier applier(scene, obj, frame, s, m, affectWhole);
    applier.Run();
    return 0;
}

int ObjectAccess::PlaceAtFrame(int obj, int frame, double factor, const Xform34& correction, int mode) {
    return ApplyObjectXform(Self(), obj, frame, factor, correction, mode);
}

int FindLockPartner(QuaScene& scene, int obj) {
    SceneTrackers trackers{scene};
    return xformrules::FindLockPartnerOf(trackers, obj);
}

void ScaleSceneAboutPoint(QuaI& app, double a, double b) {
    // A zero a would divide by zero, and a zero b would collapse the scene onto one point.
    if (a == 0.0 || b == 0.0) return;
    int target = -1;
    app.GetActiveObject(target);
    if (!ValidObject(app, target)) return;
    const int frame = app.currentFrame;
    const int trackers = app.Trackers().GetCount();
    bool found = false;
    Vec3 fixed;
    for (int i = 0, n = app.GetObjectTrackerCount(target); i < n && !found; ++i) {
        int t = -1;
        app.GetObjectTracker(t, target, i);
        // All three low lock bits must be set and the tracker must not be far. The first one that
        // passes, in the object's own tracker order, ends the search.
        if (t < 0 || t >= trackers || (app.GetLockAxes(t) & 7) != 7 || app.GetFar(t)) continue;
        app.GetSeedWorldPos(t, frame, fixed);
        found = true;
    }
    if (!found) {
        const int camera = app.IsCamera(target) ? target : app.GetParent(target);
        Xform34 pose;
        if (ValidObject(app, camera)) app.GetXformAt(camera, 0, pose, nullptr);
        fixed = pose.Translation();
    }
    const double r = b / a;
    Xform34 m;
    // The point must satisfy r * fixed + T = fixed, which gives T = (1 - r) * fixed. With a = 2, b
    // = 6 and the point (1, 0, 2), r is 3 and T is (-2, 0, -4); three times the point plus T is
    // the point again.
    m.SetRow(3, Vec3::Scale(fixed, 1.0 - r));
    ApplyObjectXform(app, target, frame, r, m, app.wholeAffectsMeshes);
}
