#pragma once
// The rules shared by the scene's transform propagation and its twin on a phase: how points,
// directions and a tracker's positions move under (x, s). Internal to the scene library.

#include <vector>

#include "base/vec3.h"
#include "base/xform34.h"
#include "scene/advcnsaccess.h"

namespace xformrules {

// Path-entry flag bits that mark components not keyed at a frame: cleared when a move turns.
constexpr int kLockBits = 0x3F00;

inline Vec3 MovePoint(const Vec3& p, const Xform34& x, double s) { return x.MapPoint(Vec3::Scale(p, s)); }

inline bool Differs(const Vec3& a, const Vec3& b) { return a.x != b.x || a.y != b.y || a.z != b.z; }

// A per-frame position is stored in floats: it changed when its floats do.
inline bool DiffersAsFloats(const Vec3& a, const Vec3& b) {
    return float(a.x) != float(b.x) || float(a.y) != float(b.y) || float(a.z) != float(b.z);
}

// What a move reads of one tracker: whether its solved position moves (solved, weighted) and
// whether its seed does (a seed tracker or one locked in all three axes), with the positions
// and far flags that go with them, and how many per-frame positions it has.
struct TrackerReads {
    bool solved = false;
    bool solvedFar = false;
    bool seeded = false;
    bool far = false;
    int frames = 0;
    Vec3 solvedPos;
    Vec3 seedPos;
};

// The reads through the single queries; an accessor set with ReadTracker answers them itself
// (the scene reads the whole record in one walk).
template <class A>
TrackerReads ReadTracker(A& a, int t) {
    TrackerReads r;
    if constexpr (requires { a.ReadTracker(t, r); }) {
        a.ReadTracker(t, r);
    } else {
        r.solved = a.GetSolveStatus(t) == 1 && !a.IsZwt(t);
        r.frames = a.GetMocapCount(t);
        r.seeded = a.IsSeedTracker(t) || (a.GetLockAxes(t) & 7) == 7;
        if (r.solved) {
            a.GetSolvedPos(r.solvedPos, t);
            r.solvedFar = a.GetSolvedFar(t);
        }
        if (r.seeded) {
            a.GetSeedPos(r.seedPos, t);
            r.far = a.GetFar(t);
        }
    }
    return r;
}

// The trackers of obj in list order, those outside the tracker table left out.
template <class A>
std::vector<int> ObjectTrackers(A& a, int obj) {
    const int trackers = a.TrackerCount();
    const int n = a.ObjectTrackerCount(obj);
    std::vector<int> list;
    list.reserve(size_t(n > 0 ? n : 0));
    for (int i = 0; i < n; ++i) {
        int t = -1;
        a.ObjectTracker(t, obj, i);
        if (t >= 0 && t < trackers) list.push_back(t);
    }
    return list;
}

// Before list[k] is read, the stages of a fetch ahead (0-3, one tree level each) for the
// trackers kAhead, 2 kAhead ... places further on: a tracker's fields lie a chain of pointers
// deep, and fetching the chains of several trackers side by side hides most of the wait.
constexpr size_t kAhead = 4;
template <class F>
void FetchAhead(const std::vector<int>& list, size_t k, F&& fetch) {
    for (int stage = 0; stage < 4; ++stage)
        if (const size_t j = k + kAhead * size_t(4 - stage); j < list.size()) fetch(list[j], stage);
}

// The trackers of object obj under (x, s), over an accessor set A with the tracker queries and
// edits of a phase: the solved position of a solved, weighted tracker (a direction when solved
// far), every per-frame position there is, and the seed coordinates of a seed tracker or one
// locked in all three axes (a direction when it is to be solved far). Only changed values are
// written. A tracker's writes touch only its own fields, so each is read just before it moves.
template <class A>
void MoveObjectTrackers(A& a, int obj, const Xform34& x, double s) {
    const std::vector<int> list = ObjectTrackers(a, obj);
    for (size_t k = 0; k < list.size(); ++k) {
        const int t = list[k];
        if constexpr (requires { a.PrefetchTracker(t, 0); })
            FetchAhead(list, k, [&](int u, int stage) { a.PrefetchTracker(u, stage); });
        const TrackerReads r = ReadTracker(a, t);
        if (r.solved) {
            const Vec3& p = r.solvedPos;
            const Vec3 q = r.solvedFar ? x.MapDir(p) : MovePoint(p, x, s);
            if (Differs(p, q)) a.SetSolution(t, q, 1);
        }
        for (int f = 0; f < r.frames; ++f) {
            Vec3 p;
            const int status = a.GetMocapPos(t, f, p);
            if (status == 0) continue;
            const Vec3 q = MovePoint(p, x, s);
            if (DiffersAsFloats(p, q)) a.SetMocapPos(t, f, q, status);
        }
        if (r.seeded) {
            const Vec3& p = r.seedPos;
            const Vec3 q = r.far ? x.MapDir(p) : MovePoint(p, x, s);
            if (Differs(p, q)) a.SetSeedPos(t, q);
        }
    }
}

// A constraint's solved shape, vectors v[0..3], under (x, s) by the shape kind of its kind: w
// gets the moved vectors. A posed shape's angles turn with x's rotation: turn(angles) is the
// rotation Z-X-Y angles build, angles(rotation) the way back. False, w untouched, for a kind
// whose shape does not move.
template <class Turn, class Angles>
bool MoveShape(int kind, const Vec3* v, Vec3* w, const Xform34& x, double s, Turn&& turn, Angles&& angles) {
    switch (kind) {
    case cnsshape::kLine:
        w[0] = x.MapDir(v[0]);
        w[1] = MovePoint(v[1], x, s);
        return true;
    case cnsshape::kPlane: {
        const Vec3 q = MovePoint(Vec3::Scale(v[0], v[1].x), x, s);
        const Vec3 normal = x.MapDir(v[0]);
        w[0] = normal;
        w[1] = Vec3{Vec3::Dot(q, normal), 0.0, 0.0};
        return true;
    }
    case cnsshape::kFarPlane: w[0] = x.MapDir(v[0]); return true;
    case cnsshape::kPoint: w[0] = MovePoint(v[0], x, s); return true;
    case cnsshape::kSpacing:
        w[0] = x.MapDir(Vec3::Scale(v[0], s));
        w[1] = MovePoint(v[1], x, s);
        return true;
    case cnsshape::kPosed:
    case cnsshape::kCylinder: {
        w[0] = MovePoint(v[0], x, s);
        const Xform34 r = turn(v[1]).RotationOnly();
        w[1] = angles(r.Compose(x.RotationOnly()));
        w[2] = Vec3::Scale(v[2], s);
        if (kind == cnsshape::kCylinder) w[3] = Vec3::Scale(v[3], s);
        return true;
    }
    case cnsshape::kFarSpacing:
        w[0] = x.MapDir(v[0]);
        w[1] = x.MapDir(v[1]);
        return true;
    default: return false;
    }
}

// The Z-X-Y angle rules of the constraint records, for MoveShape.
inline Xform34 PoseTurn(const Vec3& a) {
    Xform34 x;
    PoseFromAngles(x, Vec3{}, a);
    return x;
}
inline Vec3 PoseAngles(const Xform34& x) {
    Vec3 a;
    return AnglesFromPose(a, x);
}

// The one other object whose trackers obj's trackers are locked to: the first object of a lock
// target, unless a different one follows (then -1); obj itself is ignored.
template <class A>
int FindLockPartnerOf(A& a, int obj) {
    const int trackers = a.TrackerCount();
    const int objects = a.ObjectCount();
    int answer = -1;
    const std::vector<int> list = ObjectTrackers(a, obj);
    for (size_t k = 0; k < list.size(); ++k) {
        const int t = list[k];
        if constexpr (requires { a.PrefetchLockTarget(t, 0); })
            FetchAhead(list, k, [&](int u, int stage) { a.PrefetchLockTarget(u, stage); });
        int target = -1;
        a.GetLockTarget(target, t);
        if (target < 0 || target >= trackers) continue;
        int other = -1;
        a.TrackerObject(other, target);
        if (other == obj || other < 0 || other >= objects) continue;
        if (answer < 0)
            answer = other;
        else if (other != answer)
            return -1;
    }
    return answer;
}

}  // namespace xformrules
