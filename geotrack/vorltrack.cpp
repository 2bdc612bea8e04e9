/*
 * Keeps each joint's pose in matching forms, the six state values, the tweak they make and the
 * live transform, and moves it between them and the scene. Live is tweak, then pivot, then the
 * parent's live, so a parent must be brought up to date before its children. ComputeLive works
 * back from a pose to state, while UpdateFromState works forward from state to live, which
 * WritePose stores. ReadChannels must fill the channel values and the mask before
 * RefreshLockedChannels copies the locked ones into state. The root reads camera and lens data,
 * and SetupCamera hands it down.
 */
#include "geotrack/vorltrack.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <unordered_set>

#include "base/hash64.h"
#include "lens/lenskind.h"
#include "lens/lensrec.h"
#include "mesh/meshaccess.h"
#include "mesh/meshgeom.h"
#include "scene/axes.h"
#include "scene/nodetree/noderecords.h"
#include "scene/objectxform.h"
#include "scene/quascene.h"
#include "scene/tables.h"
#include "shot/sources/shotframes.h"

namespace {

constexpr int kShotChannelMode = 115;  // shot attribute: the image channel tracked

// Hashes the raw bytes, so a type with padding must not be passed, and one number held in 32 and
// in 64 bits feeds two different streams.
template <class T>
void Feed(Hash64& h, const T& v) {
    h.Update(&v, sizeof v);
}

void FeedXform(Hash64& h, const Xform34& x) {
    h.Update(x.R, sizeof x.R);
    h.Update(x.T, sizeof x.T);
}

void DumpXform(const char* label, const Xform34& x) {
    std::fprintf(stderr, "%s %g,%g,%g  %g,%g,%g, %g,%g,%g T %g,%g,%g\n", label, x.R[0][0], x.R[0][1], x.R[0][2],
                 x.R[1][0], x.R[1][1], x.R[1][2], x.R[2][0], x.R[2][1], x.R[2][2], x.T[0], x.T[1], x.T[2]);
}

}  // namespace

// Slots 0 to 2 are the position and 3 to 5 the angles. The order must match the one given to
// VorlXformState, or the same angles rebuild a different rotation.
Xform34 VorlStateXform(const double s[6], int order) {
    Xform34 x = Xform34::FromAnglesOrder(Vec3{s[3], s[4], s[5]}, order);
    x.T[0] = s[0], x.T[1] = s[1], x.T[2] = s[2];
    return x;
}

// The angles are recovered from the matrix, which does not record whole turns, so an angle beyond
// a full turn does not come back as it went in.
void VorlXformState(const Xform34& x, int order, double s[6]) {
    const Vec3 a = x.ToAnglesOrder(order);
    s[0] = x.T[0], s[1] = x.T[1], s[2] = x.T[2];
    s[3] = a.x, s[4] = a.y, s[5] = a.z;
}

// ---- The live-mode values

JeoValuesScratch::JeoValuesScratch() : NodeScratch(kTag, 0) {}

JeoValuesScratch::JeoValuesScratch(const double v[6]) : NodeScratch(kTag, 0) { std::copy(v, v + 6, values); }

NodeScratch* JeoValuesScratch::Clone() const { return new JeoValuesScratch(values); }

int64_t JeoValuesScratch::Size() const { return int64_t(sizeof *this); }

// ---- Construction

VorlTrack::VorlTrack(QuaScene& sc, int obj, VorlTrack* up) : scene(sc), object(obj), parent(up) {
    rotatePatterns = scene.GetVorlRotatePatterns(obj);
    deformKind = scene.Objects().GetAttr114(obj);
    if (parent) {
        camera = parent->camera;
        shot = parent->shot;
        channelMode = parent->channelMode;
        width = parent->width, height = parent->height;
        worldSize = parent->worldSize;
        invWidthSq = parent->invWidthSq;
        aspect = parent->aspect;
        lens = parent->lens;
        lensFocal = parent->lensFocal;
        halfWidth = parent->halfWidth, halfHeight = parent->halfHeight;
        centreX = parent->centreX, centreY = parent->centreY;
    } else {
        // cam carries the object in and the camera out, as a copy, because obj is still needed for
        // the pivot, limits and children.
        int cam = obj;
        scene.GetCamera(cam);
        camera = cam;
        shot = scene.GetShot(camera);
        channelMode = scene.GetI(tables::kShots, shot, kShotChannelMode);
        width = GetImageWidth(scene, shot);
        height = GetImageHeight(scene, shot);
        worldSize = scene.GetWorldSize(camera);
        invWidthSq = width > 0 ? 1.0 / (double(width) * width) : 0.0;
        aspect = scene.GetAspect(shot);
        halfWidth = width / 2.0, halfHeight = height / 2.0;
        // Pixel centres lie on whole numbers: a width of 1920 gives a centre of 959.5, half a
        // pixel below halfWidth's 960.
        centreX = width / 2.0 - 0.5, centreY = height / 2.0 - 0.5;
    }
    scene.GetVorlPivot(obj, pivot);
    for (int i = 0; i < 6; ++i) {
        lowerLimit[i] = scene.GetVorlLowerLimit(obj, i);
        upperLimit[i] = scene.GetVorlUpperLimit(obj, i);
    }

    for (int i = 0, n = scene.GetObjectTrackerCount(obj); i < n; ++i) {
        int t = -1;
        scene.GetObjectTracker(t, obj, i);
        if (t < 0) continue;
        VorlTrackerEntry e;
        e.tracker = t;
        // Solve status 2 is tested first, so such a tracker becomes kind 1 even when its axes are
        // all locked. A tracker that meets neither test is left out.
        if (scene.GetSolveStatus(t) == 2)
            e.kind = 1;
        else if (scene.GetLockAxes(t) == 7)
            e.kind = 0;
        else
            continue;
        trackers.push_back(e);
    }

    const int linked = scene.GetLinkedMeshCount(obj);
    if (linked == 1) {
        mesh = scene.GetLinkedMesh(obj, 0);
    } else if (linked > 1) {
        // With several linked meshes, the first whose vertex subset is current for this object
        // wins. When none is, the first in the list stays.
        mesh = scene.GetLinkedMesh(obj, 0);
        for (int i = 0; i < linked; ++i)
            if (const int m = scene.GetLinkedMesh(obj, i); scene.IsVertexSubsetCurrent(obj, m)) {
                mesh = m;
                break;
            }
    }
    MeshAccess meshes(scene);
    // An index outside the mesh table counts as no mesh, and the joint borrows its parent's mesh
    // and scale. usesParentMesh is set even when the parent has no mesh either, so readers must
    // test mesh as well.
    if (mesh < 0 || mesh >= meshes.Count()) {
        mesh = -1;
        if (parent) {
            mesh = parent->mesh;
            meshScale = parent->meshScale;
            usesParentMesh = 1;
        }
    } else {
        meshScale = meshes.GetScale(mesh);
        meshXform = meshes.GetXform(mesh);
    }
    // Must follow the choice of mesh and come before the children are built, since a child on a
    // borrowed mesh composes with this joint's result.
    UpdateJointToMesh(Xform34{});

    // A hierarchy read from a file may loop, or list an object under two parents or twice under
    // one: each object joins the tree once, where it is first listed.
    // It nests no deeper than a scene file may, so that the tree's recursive passes stay within
    // the stack whatever chain a damaged file holds; deeper objects are left out.
    VorlTrack* root = this;
    int depth = 0;
    for (; root->parent; ++depth) root = root->parent;
    std::vector<uint8_t>& built = root->built_;
    if (!parent) built.assign(size_t(std::max(scene.Objects().GetCount(), 0)), 0);
    // Each constructor marks its own object in the root's table before it looks at children, so an
    // object that lists itself or an ancestor as a child is refused below.
    if (obj >= 0 && size_t(obj) < built.size()) built[size_t(obj)] = 1;
    for (int i = 0, n = depth < scene::kMaxNesting ? scene.GetHierChildCount(obj) : 0; i < n; ++i) {
        const int child = scene.GetHierChild(obj, i);
        if (child < 0 || size_t(child) >= built.size() || built[size_t(child)]) continue;
        // The child's constructor builds its whole branch before the next sibling is tested, so an
        // object listed in both branches goes to the earlier one.
        children.push_back(std::make_unique<VorlTrack>(scene, child, this));
    }
    if (!parent) built = {};
}

VorlTrack::~VorlTrack() = default;

// Climbs to the topmost ancestor and builds downward from there. The set ends a looped climb: if 5
// and 3 name each other as parent, starting at 5 moves top to 3 and stops when 5 comes up again.
// The result can be null with root set, when the object did not join the tree, for instance
// because it lies below the nesting limit.
VorlTrack* BuildVorlTrack(QuaScene& scene, int object, std::unique_ptr<VorlTrack>& root) {
    root.reset();
    const int objects = scene.Objects().GetCount();
    if (object < 0 || object >= objects) return nullptr;
    int top = object;
    std::unordered_set<int> seen{top};
    for (int up = scene.GetHierParent(top); up >= 0 && up < objects && seen.insert(up).second;
         up = scene.GetHierParent(up))
        top = up;
    root = std::make_unique<VorlTrack>(scene, top, nullptr);
    return root->FindNode(object);
}

VorlTrack* VorlTrack::FindNode(int obj) {
    if (object == obj) return this;
    for (auto& c : children)
        if (VorlTrack* found = c->FindNode(obj)) return found;
    return nullptr;
}

// ---- The transform chain

int VorlTrack::RotationOrder() const { return scene.GetAttr271(object); }

// A joint with its own mesh uses the inverse of that mesh's transform. A joint on a borrowed mesh
// goes through its local transform and then the parent's matrix, which must already be current.
void VorlTrack::UpdateJointToMesh(const Xform34& local) {
    if (mesh >= 0 && !usesParentMesh)
        jointToMesh = meshXform.Inverse();
    else if (parent)
        jointToMesh = local.Compose(parent->jointToMesh);
    else
        jointToMesh = Xform34{};
}

// Needs state filled in and, below the root, the parent's live already current. The children come
// last because they compose with the live stored here.
void VorlTrack::UpdateFromState(bool recurse) {
    tweak = VorlStateXform(state, RotationOrder());
    const Xform34 s = tweak.Compose(pivot);
    UpdateJointToMesh(s);
    live = parent ? s.Compose(parent->live) : s;
    if (recurse)
        for (auto& c : children) c->UpdateFromState(true);
}

// The source is chosen per channel: a kept value is used while the channel has no key at the
// frame, and otherwise the path is evaluated. With a kept set and a key on channel 2 alone, five
// values come from the set and one from the path. The channel limits are not applied here, unlike
// in ReadChannels.
Xform34 VorlTrack::ReadTweak(int frame) const {
    double v[6];
    const auto* kept =
        static_cast<const JeoValuesScratch*>(scene.FindScratch(JeoValuesScratch::kTag, tables::kObjects, object));
    for (int i = 0; i < 6; ++i) {
        const bool keyed = scene.ChannelKeyIndexAt(object, i, frame) >= 0;
        v[i] = kept && !keyed ? kept->values[i] : scene.EvalPathChannel(object, i, frame);
    }
    return VorlStateXform(v, RotationOrder());
}

// Settles the world transform first and derives the rest from it, so state, tweak and live agree
// whichever source was used. The fromTweak choice holds for this joint alone: the children are
// read from their scene poses.
void VorlTrack::ComputeLive(int frame, bool recurse, bool fromTweak) {
    Xform34 w;
    if (fromTweak && scene.GetSolveMode(object) == SolveMode::VorlTrack) {
        const Xform34 s = ReadTweak(frame).Compose(pivot);
        w = parent ? s.Compose(parent->live) : s;
        noPose = 0;
    } else {
        noPose = scene.GetXformAt(object, frame, w, nullptr) == 0 ? 1 : 0;
    }
    // Takes the chain apart from its outer end: removing the parent's live leaves tweak and pivot,
    // and removing the pivot leaves the tweak that the six state values describe.
    const Xform34 local = parent ? w.Compose(parent->live.Inverse()) : w;
    tweak = local.Compose(pivot.Inverse());
    VorlXformState(tweak, RotationOrder(), state);
    UpdateJointToMesh(local);
    live = w;
    if (recurse)
        for (auto& c : children) c->ComputeLive(frame, true, false);
}

// Bit i of the mask is set when channel i has key state 0 at the frame, and bit 6 stands for the
// distance. If channels 0 and 2 alone have another key state, the mask is 0x7A. On a reference key
// frame it is cut to 0x40, which locks the six pose channels.
void VorlTrack::ReadChannels(int frame, bool recurse) {
    unlockedMask = 0;
    for (int i = 0; i < 6; ++i) {
        if (scene.GetChannelKeyState(object, i, frame) == 0) unlockedMask |= 1 << i;
        // A NaN passes the clamp unchanged.
        const double v = scene.EvalPathChannel(object, i, frame);
        channelValue[i] = v > upperLimit[i] ? upperLimit[i] : v < lowerLimit[i] ? lowerLimit[i] : v;
    }
    if (scene.GetChannelKeyState(object, 6, frame) == 0) unlockedMask |= 1 << 6;
    distance = scene.EvalPathChannel(object, 6, frame);
    if (scene.IsReferenceKeyFrame(object, frame)) unlockedMask &= 1 << 6;
    if (recurse)
        for (auto& c : children) c->ReadChannels(frame, true);
}

// Unlocked channels keep their state. A result above 0 means that state has changed but the
// transforms have not, which happens in mode -1, so the caller still has to run UpdateFromState.
// After a rebuild the result is 0.
int VorlTrack::RefreshLockedChannels(int mode) {
    int changes = 0;
    for (int i = 0; i < 6; ++i) {
        if (unlockedMask & (1 << i)) continue;
        // The negated equality makes a NaN on either side count as a change.
        if (!(state[i] == channelValue[i])) {
            state[i] = channelValue[i];
            ++changes;
        }
    }
    if (mode == 1 || (mode == 0 && changes > 0)) {
        UpdateFromState(false);
        return 0;
    }
    return changes;
}

void VorlTrack::ResetFromChannels(int frame, bool recurse, bool interpolate) {
    SetupCamera(frame, false);
    ReadChannels(frame, false);
    // Overrides the mask just read from the keys: all channels now count as locked, and the six
    // clamped values go into state whether keyed or not.
    unlockedMask = 0;
    std::copy(channelValue, channelValue + 6, state);
    UpdateFromState(false);
    scene.SetVorlFomAt(object, frame, 1.0f);
    WritePose(frame, false, interpolate, -1);
    if (recurse)
        for (auto& c : children) c->ResetFromChannels(frame, true, interpolate);
}

// The caller's flags apply to this joint only, and the children are written with -1. live must be
// current before the call.
void VorlTrack::WritePose(int frame, bool recurse, bool interpolate, int flags) {
    scene.SetXformAt(object, frame, live, 2, 0x3F, flags);
    if (interpolate) scene.InterpolatePath(object, 0, 1);
    if (recurse)
        for (auto& c : children) c->WritePose(frame, true, interpolate, -1);
}

void VorlTrack::SetupCamera(int frame, bool recurse) {
    if (parent) {
        cameraXform = parent->cameraXform;
        cameraInverse = parent->cameraInverse;
        projection = parent->projection;
        focalX = parent->focalX, focalY = parent->focalY, depthSign = parent->depthSign;
        lens = parent->lens;
        lensFocal = parent->lensFocal;
        nearDepth = parent->nearDepth;
    } else {
        scene.GetXformAt(camera, frame, cameraXform, nullptr);
        cameraInverse = cameraXform.Inverse();
        scene.GetProjMatrix(camera, frame, projection);
        focalX = projection.R[0][0], focalY = projection.R[1][1], depthSign = projection.R[2][2];
        double fov = 0.0;
        scene.GetFovAtFrame(camera, frame, fov);
        LensParams params;
        scene.GetLensParams(camera, frame, params);
        // The root owns this record and the children hold plain pointers to it. Replacing it
        // destroys the old one, so after a call on the root without recursion each child needs its
        // own SetupCamera before its lens is used.
        ownLens_ = std::make_unique<LensRec>(params, aspect);
        lens = ownLens_.get();
        // The field of view is in radians: pi/2 gives 1 / tan(pi/4) = 1, and a narrower view gives
        // a larger value.
        lensFocal = 1.0 / std::tan(fov / 2.0);
        nearDepth = scene.GetNearClip(worldSize) * std::fabs(depthSign);
    }
    if (recurse)
        for (auto& c : children) c->SetupCamera(frame, true);
}

double VorlTrack::CameraDistance() const {
    const double dx = live.T[0] - cameraXform.T[0], dy = live.T[1] - cameraXform.T[1],
                 dz = live.T[2] - cameraXform.T[2];
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// Looking at direct children is enough: a deeper joint can reach this mesh only through a child
// that borrows it too. The mesh test comes first because usesParentMesh may be set with no mesh at
// all.
bool VorlTrack::SharesMesh() const {
    if (mesh < 0) return false;
    if (usesParentMesh) return true;
    return std::any_of(children.begin(), children.end(), [](const auto& c) { return c->usesParentMesh != 0; });
}

// varTotal and the trackers must be settled before this call, since a joint with trackers or
// without variables stays inactive. On a borrowed mesh the joint needs a current, non-empty vertex
// subset of its own. On its own mesh the subset does not matter.
void VorlTrack::DecideActive(bool skip) {
    active = 0;
    if (mesh < 0 || !trackers.empty() || varTotal == 0 || skip) return;
    const int n = scene.IsVertexSubsetCurrent(object, mesh) ? scene.GetSubsetVertexCount(object) : 0;
    if (parent && usesParentMesh) {
        active = n != 0;
        return;
    }
    active = scene.GetList137Count(object) < MeshAccess(scene).VertexCount(mesh) &&
             GetPropagationServices(scene).ObjectIsVorlTrack(scene, object);
}

void VorlTrack::SetEditFreezeTree(int value, bool recurse) {
    if (object >= 0) scene.SetEditFreeze(object, value);
    if (recurse)
        for (auto& c : children) c->SetEditFreezeTree(value, true);
}

// A joint with its own mesh is passed over, but the walk still goes on through its children.
void VorlTrack::DropMeshGeomTree() {
    if (usesParentMesh && mesh >= 0) DropMeshGeom(scene, mesh);
    for (auto& c : children) c->DropMeshGeomTree();
}

void VorlTrack::GetAxesPose(HexKey& entry) const {
    Vec3 position, angles;
    AxesPoseFromInternal(scene, live, scene.IsCamera(object) ? 1 : 0, &position, &angles, -1);
    entry.x = position.x, entry.y = position.y, entry.z = position.z;
    entry.tilt = angles.x, entry.pan = angles.y, entry.roll = angles.z;
    entry.status = 2;
    entry.flags = 0x3F;
}

// ---- Content hash and dump

void VorlTrack::HashInto(Hash64& h, int part) const {
    // The object's uid and its trackers go in whatever the part, so a part 1 digest also changes
    // with a tracker's weight or target. The order of the feeds is part of the result.
    Feed(h, scene.Objects().GetUid(object));
    if (part == 0 || part == 2) {
        Feed(h, mesh >= 0 ? MeshAccess(scene).GetId(mesh) : int64_t(0));
        for (int32_t v : {affectsParent, rotatePatterns, usesParentMesh, deformKind, unlockedMask, width, height})
            Feed(h, v);
        Feed(h, meshScale.x), Feed(h, meshScale.y), Feed(h, meshScale.z);
        FeedXform(h, meshXform);
        FeedXform(h, pivot);
        h.Update(channelValue, sizeof channelValue);
        Feed(h, distance);
        h.Update(lowerLimit, sizeof lowerLimit);
        h.Update(upperLimit, sizeof upperLimit);
        Feed(h, camera >= 0 ? scene.Objects().GetUid(camera) : int64_t(0));
        Feed(h, shot >= 0 ? scene.GetShotId(shot) : int64_t(0));
    }
    for (const VorlTrackerEntry& e : trackers) {
        Feed(h, scene.Trackers().GetUid(e.tracker));
        Feed(h, e.kind), Feed(h, e.status);
        for (double v : {e.weight, e.u, e.v, e.target[0], e.target[1], e.target[2]}) Feed(h, v);
    }
    if (part == 1 || part == 2) {
        FeedXform(h, cameraXform);
        FeedXform(h, projection);
        Feed(h, aspect);
        Feed(h, lensFocal);
        const VorlTrack* root = this;
        while (root->parent) root = root->parent;
        // The lens is read from the root, which owns it, and the fields hashed depend on its kind.
        // Without a lens nothing is fed.
        if (const LensRec* l = root->lens) {
            const LensParams& p = l->params;
            if (p.kind == 1) {
                for (double v :
                     {p.quadratic, p.cubic, p.quartic, p.centreU, p.centreV, p.eccentricitySq, p.refFocal, p.vscale})
                    Feed(h, v);
                Feed(h, p.zoomScaled);
            } else {
                // The clamp keeps the byte count from going negative or past 23 coefficients,
                // whatever count the kind reports.
                h.Update(p.coef, sizeof(double) * size_t(std::clamp(LensKindCoefCount(p.kind), 0, 23)));
            }
        }
    }
}

uint64_t VorlTrackContentHash(const VorlTrack& node, int part) {
    Hash64 h(0);
    node.HashInto(h, part);
    return h.Digest();
}

void JeoDump(const VorlTrack& n) {
    std::fprintf(stderr, "JeoDump jeob %d affectParent %d vars %d unlocked 0x%x\n", n.object, n.affectsParent,
                 n.varCount, unsigned(n.unlockedMask));
    DumpXform("Pivot", n.pivot);
    std::fprintf(stderr, "StateVar %g,%g,%g,%g,%g,%g\n", n.state[0], n.state[1], n.state[2], n.state[3], n.state[4],
                 n.state[5]);
    DumpXform("Tweak", n.tweak);
    DumpXform("LiveW", n.live);
    for (const auto& c : n.children) JeoDump(*c);
}
