/*
 * Builds an object's joint tree, evaluates it at a frame and reads poses or panel values from it.
 * GetLiveHierarchyNode prepares a fresh tree, hashes it, and then either answers from a solved
 * tree kept in the scene's cache slot or solves the fresh one and keeps that. The hash has to be
 * taken between preparing and solving. Panel reads and the sweep over a shot build their own trees
 * and bypass the kept ones. The service object at the end only forwards to these functions.
 */
#include "geotrack/livehierarchy.h"

#include <algorithm>
#include <cstdio>
#include <deque>
#include <memory>
#include <unordered_map>

#include "base/hash64.h"
#include "geotrack/jeosolver.h"
#include "geotrack/vorltrack.h"
#include "scene/quascene.h"

namespace {

constexpr int kBothParts = 2;
constexpr int kSceneDirection = -99;

// VorlPanelGetValues returns early for the limits and channels, then accepts the range 0 to 5 as a
// block, so a new kind must be numbered with that range test in mind.
enum ValueKind : int {
    kLockedOrSolved = 0,
    kSolved = 1,
    kLive = 2,
    kChannels = 3,
    kPivot = 4,
    kRestWorld = 5,
    kLower = 6,
    kUpper = 7
};

// Owns a whole tree through its root. The hash describes the tree before its solve, so it can't be
// recomputed from the tree kept here.
struct CachedTree {
    std::unique_ptr<VorlTrack> root;
    uint64_t hash = 0;
};

class LiveTrees final : public HierarchyCacheSlot {
public:
    std::unordered_map<int64_t, CachedTree> byRoot;
};

// An empty slot and a slot holding another cache type both fail the cast and are replaced by a
// new, empty set, which makes the static_cast below valid.
LiveTrees& TreesOf(const QuaScene& scene) {
    auto& slot = scene.Objects().hierarchyCache;
    if (!dynamic_cast<LiveTrees*>(slot.get())) slot = std::make_unique<LiveTrees>();
    return static_cast<LiveTrees&>(*slot);
}

// "Prepared for the frame": the camera set up, then the channels read.
void VorlTrackPrepare(VorlTrack& root, int frame) {
    root.SetupCamera(frame, true);
    root.ReadChannels(frame, true);
}

class GeoLiveHierarchy final : public LiveHierarchyServices {
public:
    bool LiveWorldPose(const QuaScene& s, int root, int obj, int frame, Xform34& out) override {
        // Pose reads are const; filling the cache solves and keeps a tree in the scene.
        VorlTrack* tree = GetLiveHierarchyNode(const_cast<QuaScene&>(s), root, frame);
        // The tree is fetched for root and obj is then looked up inside it. On failure out is left
        // untouched.
        const VorlTrack* node = tree ? tree->FindNode(obj) : nullptr;
        if (!node) return false;
        out = node->live;
        return true;
    }
    int VorlPanelGetValues(QuaScene& s, int kind, int obj, int frame, double out[7]) override {
        // The leading :: picks the free function; without it the method would call itself.
        return ::VorlPanelGetValues(s, kind, obj, frame, out);
    }
};

}  // namespace

// Children are queued in their stored order, so the same joints in a different sibling order feed
// the hash differently.
uint64_t HierarchyStateHash(const VorlTrack& root, int frame, int variant) {
    Hash64 h(0);
    std::deque<const VorlTrack*> queue{&root};
    while (!queue.empty()) {
        const VorlTrack* n = queue.front();
        queue.pop_front();
        n->HashInto(h, variant);
        for (const auto& c : n->children) queue.push_back(c.get());
    }
    // The fixed-width copy keeps the hashed frame at four bytes whatever the size of int.
    const int32_t f = frame;
    h.Update(&f, sizeof f);
    return h.Digest();
}

VorlTrack* GetLiveHierarchyNode(QuaScene& scene, int obj, int frame) {
    // Stays in scope until the function returns, so the build, the hash and the solve all run
    // under it.
    const ObjectAccess::LiveCacheFill filling(scene);
    std::unique_ptr<VorlTrack> root;
    VorlTrack* node = BuildVorlTrack(scene, obj, root);
    if (!node) return nullptr;
    VorlTrackPrepare(*root, frame);
    // The hash of the tree as prepared, before the solve changes what it covers (the trackers'
    // data at the frame): the next read of an unchanged hierarchy prepares the same.
    const uint64_t hash = HierarchyStateHash(*root, frame, kBothParts);
    LiveTrees& trees = TreesOf(scene);
    // The key is the uid of the object asked for, so requests for two joints of one hierarchy use
    // separate entries, each with a full tree.
    const int64_t id = scene.Objects().GetUid(obj);
    // The frame is part of the hash and each key holds one tree, so asking for frames 10, 11 and
    // 10 again solves three times. On a hit the tree just built is freed, and the pointer returned
    // belongs to the kept one.
    if (auto it = trees.byRoot.find(id); it != trees.byRoot.end() && it->second.hash == hash && it->second.root)
        return it->second.root->FindNode(obj);
    SolveVorlFrame(*node, frame, kSceneDirection, 0, true, -1);
    CachedTree& entry = trees.byRoot[id];
    // Moving the owner doesn't move the nodes, so node stays valid. It does so only until a later
    // solve for the same key replaces this tree, so callers shouldn't hold it across such reads.
    entry.root = std::move(root);
    entry.hash = hash;
    return node;
}

// Frame 50 of a shot running from 48 to 52 is solved in the order 50, 49, 48, 51, 52. Every frame
// gets a new tree that is freed after its solve, so the trees themselves carry nothing over.
void EvaluateHierarchyOverShot(QuaScene& scene, int obj, int frame) {
    const ObjectAccess::LiveCacheFill filling(scene);
    const int shot = scene.GetShot(obj);
    if (shot < 0) return;
    auto solve = [&](int f) {
        std::unique_ptr<VorlTrack> root;
        if (VorlTrack* node = BuildVorlTrack(scene, obj, root)) {
            VorlTrackPrepare(*root, f);
            SolveVorlFrame(*node, f, kSceneDirection, 0, true, -1);
        }
    };
    // Each solve leaves its values in the joints' scratch, which seeds the next frame.
    solve(frame);
    for (int f = frame - 1, first = scene.GetStartFrame(shot); f >= first; --f) solve(f);
    for (int f = frame + 1, last = scene.GetEndFrame(shot); f <= last; ++f) solve(f);
}

// Compares just the two nodes given, without descending to their children.
void DumpHierarchyStateDiff(const VorlTrack& a, const VorlTrack& b) {
    auto i32 = [](const char* name, int x, int y) {
        if (x != y) std::printf("--> %s changed: %d vs. %d\n", name, x, y);
    };
    auto f64 = [](const char* name, double x, double y) {
        // Written as a negated equality so that a NaN is reported, even against another NaN.
        if (!(x == y)) std::printf("--> %s changed: %g vs. %g\n", name, x, y);
    };
    auto xform = [&](const char* prefix, const Xform34& x, const Xform34& y) {
        for (int i = 0; i < 12; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "%s.m[%d]", prefix, i);
            // Entries 0 to 8 are the rotation row by row and 9 to 11 the translation: 5 reads
            // R[1][2] and 10 reads T[1].
            f64(name, i < 9 ? x.R[i / 3][i % 3] : x.T[i - 9], i < 9 ? y.R[i / 3][i % 3] : y.T[i - 9]);
        }
    };
    i32("a.affectParent", a.affectsParent, b.affectsParent);
    i32("a.spinny", a.rotatePatterns, b.rotatePatterns);
    i32("a.fancyBones", a.usesParentMesh, b.usesParentMesh);
    i32("a.unlocked", a.unlockedMask, b.unlockedMask);
    i32("a.imwid", a.width, b.width);
    i32("a.imhei", a.height, b.height);
    f64("a.mshscl.x", a.meshScale.x, b.meshScale.x);
    f64("a.mshscl.y", a.meshScale.y, b.meshScale.y);
    f64("a.mshscl.z", a.meshScale.z, b.meshScale.z);
    xform("a.mshxf", a.meshXform, b.meshXform);
    xform("a.pivot", a.pivot, b.pivot);
    // Trackers are paired by position up to the shorter list; a difference in their number prints
    // no line.
    for (size_t i = 0; i < std::min(a.trackers.size(), b.trackers.size()); ++i) {
        const VorlTrackerEntry &s = a.trackers[i], &t = b.trackers[i];
        i32("trka.mocap", s.kind, t.kind);
        i32("trka.tinfo", s.status, t.status);
        f64("trka.wei", s.weight, t.weight);
        f64("trka.t2d.x", s.u, t.u);
        f64("trka.t2d.y", s.v, t.v);
        f64("trka.t3d.x", s.target[0], t.target[0]);
        f64("trka.t3d.y", s.target[1], t.target[1]);
        f64("trka.t3d.z", s.target[2], t.target[2]);
    }
}

int VorlPanelGetValues(QuaScene& scene, int kind, int obj, int frame, double out[7]) {
    // Zeroing first means that each refusal below returns 0 with zeros already in place.
    std::fill(out, out + 7, 0.0);
    if (obj < 0 || obj >= scene.Objects().GetCount()) return 0;
    // There are six limits, so out[6] stays 0.
    if (kind == kLower || kind == kUpper) {
        for (int i = 0; i < 6; ++i)
            out[i] = kind == kLower ? scene.GetVorlLowerLimit(obj, i) : scene.GetVorlUpperLimit(obj, i);
        return 1;
    }
    if (kind == kChannels) {
        for (int i = 0; i < 7; ++i) out[i] = scene.EvalPathChannel(obj, i, frame);
        return 1;
    }
    if (kind < kLockedOrSolved || kind > kRestWorld) return 0;
    std::unique_ptr<VorlTrack> root;
    VorlTrack* node = BuildVorlTrack(scene, obj, root);
    if (!node) return 0;
    // The state is derived last because it follows from the live poses, which in turn need the
    // camera. No solver runs here: the values come from evaluating the scene.
    root->SetupCamera(frame, true);
    root->ComputeLive(frame, true, false);
    root->UpdateFromState(true);
    // A root has no parent to compose with, so its rest pose in the world is its pivot alone.
    if (kind == kLive || kind == kPivot || kind == kRestWorld) {
        const Xform34 pose = kind == kLive    ? node->live
                             : kind == kPivot ? node->pivot
                             : node->parent   ? node->pivot.Compose(node->parent->live)
                                              : node->pivot;
        VorlXformState(pose, scene.GetAttr271(obj), out);
        return 1;
    }
    for (int i = 0; i < 6; ++i) out[i] = node->state[i];
    out[6] = node->CameraDistance();
    // Path values replace solved ones channel by channel where a key sits at the frame: with a key
    // on channel 3 alone, out[3] comes from the path and the other six stay solved. On a reference
    // key frame all seven come from the path.
    if (kind == kLockedOrSolved) {
        const bool reference = scene.IsReferenceKeyFrame(obj, frame);
        for (int i = 0; i < 7; ++i)
            if (reference || scene.GetChannelKeyState(obj, i, frame) != 0)
                out[i] = scene.EvalPathChannel(obj, i, frame);
    }
    return 1;
}

void InstallLiveHierarchyServices(QuaScene& scene) {
    // One instance serves every scene because it holds no state; the trees live in each scene's
    // own slot.
    static GeoLiveHierarchy live;
    scene.Objects().liveHierarchy = &live;
}
