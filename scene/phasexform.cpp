// The transform propagation's twin on a phase's queries and edits.
#include "scene/phase.h"

#include <vector>

#include "scene/constraintservices.h"
#include "scene/objectxform.h"
#include "scene/quai.h"
#include "scene/quascene.h"
#include "scene/xformrules.h"

namespace {

constexpr int kNoStereo = 0x1000;
constexpr int kNoLockRedirect = 0x2000;
constexpr int kPropagated = 0x4000;

// The phase's tracker queries and edits with plain rows, as the shared move rules ask them.
struct PhaseRows {
    Phase& p;
    int TrackerCount() { return p.TrackerCount(); }
    int ObjectCount() { return p.ObjectCount(); }
    int ObjectTrackerCount(int obj) { return p.ObjectTrackerCount(obj); }
    int ObjectTracker(int& out, int obj, int k) { return p.ObjectTracker(out, obj, k); }
    int GetLockTarget(int& out, int t) { return p.GetLockTarget(out, t); }
    int TrackerObject(int& out, int t) {
        ObjIndex o;
        return out = p.TrackerObject(o, t).row;
    }
    int GetLockAxes(int t) { return p.GetLockAxes(t); }
    bool IsSeedTracker(int t) { return p.GetTrackerSeed(t); }
    bool GetFar(int t) { return p.GetFar(t); }
    bool GetSolvedFar(int t) { return p.GetSolvedFar(t); }
    bool IsZwt(int t) { return p.IsZwt(t); }
    int GetSolveStatus(int t) { return p.GetSolveStatus(t); }
    Vec3& GetSolvedPos(Vec3& out, int t) { return p.GetSolvedPos(out, t); }
    Vec3& GetSeedPos(Vec3& out, int t) { return p.GetSeedPos(out, t); }
    int GetMocapCount(int t) { return p.GetMocapCount(t); }
    int GetMocapPos(int t, int frame, Vec3& out) { return p.GetIndivPos(t, frame, out); }
    void SetSolution(int t, const Vec3& v, int status) { p.SetSolution(t, v, status); }
    void SetSeedPos(int t, const Vec3& v) { p.SetSeedPos(t, v); }
    void SetMocapPos(int t, int frame, const Vec3& v, int status) { p.SetIndivPos(t, frame, v, status); }
};

int LockParent(Phase& p, int obj) {
    ObjIndex out;
    return p.GetLinkedObject(out, obj).row;
}

int Parent(Phase& p, int obj) {
    ObjIndex out;
    return p.ObjectParent(out, obj).row;
}

int Partner(Phase& p, int obj) {
    ObjIndex out;
    return p.GetStereoPartner(out, obj).row;
}

// The solved shapes of obj's constraints as the phase has them, by their kind's shape kind.
void MoveConstraints(Phase& p, int obj, const Xform34& x, double s) {
    const int n = p.ObjAdvCnsCount(obj);
    for (int k = 0; k < n; ++k) {
        const int c = p.ObjAdvCns(obj, k);
        if (c < 0) continue;
        StrBuf kind;
        p.GetAdvCnsKind(c, kind);
        Vec3 v[4], w[4];
        for (int i = 0; i < 4; ++i) w[i] = p.GetAdvCnsVec(v[i], c, i);
        const int shape = GetConstraintServices(*p.scene).ShapeKind(kind.CStr());
        if (!xformrules::MoveShape(shape, v, w, x, s, xformrules::PoseTurn, xformrules::PoseAngles)) continue;
        for (int i = 0; i < 4; ++i)
            if (xformrules::Differs(v[i], w[i])) p.SetAdvCnsVec(c, i, w[i]);
    }
}

}  // namespace

// The objects that one outermost call has taken on: each is moved once.
struct Phase::Run {
    std::vector<uint8_t> claimed;
};

ObjIndex& Phase::GetLinkedObject(ObjIndex& out, const ObjIndex& obj) {
    PhaseRows rows{*this};
    out.row = xformrules::FindLockPartnerOf(rows, obj.row);
    return out;
}

int Phase::TransformObject(const ObjIndex& i, int frame, double s, const Xform34& m, int flags) {
    Run run;
    run.claimed.assign(size_t(ObjectCount() > 0 ? ObjectCount() : 0), 0);
    return Apply(run, i.row, frame, s, m, flags);
}

int Phase::Apply(Run& run, int i, int frame, double s, const Xform34& m, int flags) {
    const int objects = int(run.claimed.size());
    if (i < 0) {
        // Every camera once: the repetitions leave the stereo partners to their own turn.
        bool first = true;
        for (int c = 0; c < objects; ++c) {
            if (!IsCamera(c) || LockParent(*this, c) >= 0) continue;
            Apply(run, c, frame, s, m, flags | kNoStereo | (first ? 0 : kPropagated));
            first = false;
        }
        return 0;
    }
    if (i >= objects || run.claimed[size_t(i)]) return 0;
    int partner = Partner(*this, i);
    if (partner < 0 || partner >= objects || partner == i) partner = -1;
    if (partner < 0 && !(flags & kNoLockRedirect)) {
        if (const int lock = LockParent(*this, i); lock >= 0)
            return Apply(run, lock, frame, s, m, flags | kNoLockRedirect);
    }
    run.claimed[size_t(i)] = 1;
    if (partner >= 0 && !(flags & kNoStereo)) Apply(run, partner, frame, s, m, flags | kNoStereo | kPropagated);
    const bool camera = IsCamera(i);
    if (camera) {
        for (int c = 0; c < objects; ++c) {
            if (c == i || !IsCamera(c) || LockParent(*this, c) != i) continue;
            if (Partner(*this, c) != i) Apply(run, c, frame, s, m, flags | kNoLockRedirect | kPropagated);
        }
    }

    // x moves the path, held what is kept in the object's own coordinates (its trackers).
    const int mode = flags & 0xF;
    Xform34 x = m, held = m;
    bool seenFromCamera = !camera;
    if (mode == 2) {
        x = held = Xform34{};
    } else if (mode == 0 && !camera) {
        // A moving object's path holds world poses: it moves by m as a camera's does, and its
        // trackers, in its own coordinates, only scale.
        seenFromCamera = false;
        held = Xform34{};
    } else if (mode == 1) {
        int shot = -1;
        ObjectShot(shot, i);
        const int first = GetShotStartFrame(shot), last = GetShotEndFrame(shot);
        const int f = frame > last ? (last < first ? first : last) : (frame < first ? first : frame);
        Xform34 pose;
        GetXformAt(i, f, pose, nullptr);
        x = held = pose.Compose(m);
    }

    // A path moves as poses, or (relative) a moving object's as seen from its camera at each
    // frame, so that what the camera sees of it stays.
    auto movePath = [&](int o, bool relative) {
        int shot = -1;
        ObjectShot(shot, o);
        const int parent = Parent(*this, o);
        const bool isCamera = IsCamera(o);
        const bool turns = x.HasRotation();
        const int frames = ShotFrameCount(shot);
        for (int f = 0; f < frames; ++f) {
            HexKey e;
            if (GetPathAt(o, f, e, 0) == 0) continue;
            const Xform34 pose = PathEntryToPose(e, isCamera);
            Xform34 moved;
            if (!relative) {
                moved = MovedPose(pose, x, s);
            } else {
                Xform34 w;
                if (parent >= 0 && parent < objects) GetXformAt(parent, f, w, nullptr);
                moved = MovedPose(w.Compose(pose.Inverse()), x, s).Inverse().Compose(w);
            }
            SetXformAt(o, f, moved, e.status, turns ? e.flags & ~xformrules::kLockBits : e.flags);
        }
        InterpolatePath(o, 0, 1);
    };
    if (mode != 2 && HasPath(i, false)) movePath(i, seenFromCamera);
    MoveConstraints(*this, i, held, s);
    PhaseRows rows{*this};
    xformrules::MoveObjectTrackers(rows, i, held, s);
    if (!camera) return 0;
    if (s != 1.0) {
        const int keys = GetLensExtraKeyCount(i);
        for (int k = 0; k < keys; ++k) {
            const int f = GetLensExtraKeyFrame(i, k);
            SetLensExtraKey(i, f, GetLensExtraAt(i, f) * s);
        }
    }
    for (int k = 0; k < objects; ++k) {
        if (k == i || IsCamera(k) || Parent(*this, k) != i) continue;
        if (s != 1.0) Apply(run, k, frame, s, m, (flags & (kNoStereo | kNoLockRedirect)) | kPropagated | 2);
        if (HasPath(k, false)) movePath(k, false);
    }
    return 0;
}
