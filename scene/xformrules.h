#pragma once
// The rules shared by the scene's transform propagation and its twin on a phase: how points,
// directions and a tracker's positions move under (x, s). Internal to the scene library.

#include <cstdint>
#include <vector>

#include "base/vec3.h"
#include "base/xform34.h"

namespace xformrules {

// Path-entry flag bits that mark components not keyed at a frame: cleared when a move turns.
constexpr int kLockBits = 0x3F00;

inline Vec3 MovePoint(const Vec3& p, const Xform34& x, double s) { return x.MapPoint(Vec3::Scale(p, s)); }

inline bool Differs(const Vec3& a, const Vec3& b) { return a.x != b.x || a.y != b.y || a.z != b.z; }

// A per-frame position is stored in floats: it changed when its floats do.
inline bool DiffersAsFloats(const Vec3& a, const Vec3& b) {
    return float(a.x) != float(b.x) || float(a.y) != float(b.y) || float(a.z) != float(b.z);
}

// The trackers of object obj under (x, s), over an accessor set A with the tracker queries and
// edits of a phase: the solved position of a solved, weighted tracker (a direction when solved
// far), every per-frame position there is, and the seed coordinates of a seed tracker or one
// locked in all three axes (a direction when it is to be solved far). Only changed values are
// written.
template <class A>
void MoveObjectTrackers(A& a, int obj, const Xform34& x, double s) {
    // Each field is read for all the trackers before the next, so that the reads of different
    // trackers overlap in memory; a tracker's writes touch only its own fields.
    const int trackers = a.TrackerCount();
    const int n = a.ObjectTrackerCount(obj);
    std::vector<int> list;
    list.reserve(size_t(n > 0 ? n : 0));
    for (int i = 0; i < n; ++i) {
        int t = -1;
        a.ObjectTracker(t, obj, i);
        if (t >= 0 && t < trackers) list.push_back(t);
    }
    const size_t m = list.size();
    std::vector<uint8_t> solved(m), seeded(m);
    std::vector<int> frames(m);
    for (size_t k = 0; k < m; ++k) solved[k] = a.GetSolveStatus(list[k]) == 1;
    for (size_t k = 0; k < m; ++k)
        if (solved[k]) solved[k] = !a.IsZwt(list[k]);
    for (size_t k = 0; k < m; ++k) frames[k] = a.GetMocapCount(list[k]);
    for (size_t k = 0; k < m; ++k) seeded[k] = a.IsSeedTracker(list[k]);
    for (size_t k = 0; k < m; ++k)
        if (!seeded[k]) seeded[k] = (a.GetLockAxes(list[k]) & 7) == 7;
    for (size_t k = 0; k < m; ++k) {
        const int t = list[k];
        if (solved[k]) {
            Vec3 p;
            a.GetSolvedPos(p, t);
            const Vec3 q = a.GetSolvedFar(t) ? x.MapDir(p) : MovePoint(p, x, s);
            if (Differs(p, q)) a.SetSolution(t, q, 1);
        }
        for (int f = 0; f < frames[k]; ++f) {
            Vec3 p;
            const int status = a.GetMocapPos(t, f, p);
            if (status == 0) continue;
            const Vec3 q = MovePoint(p, x, s);
            if (DiffersAsFloats(p, q)) a.SetMocapPos(t, f, q, status);
        }
        if (seeded[k]) {
            Vec3 p;
            a.GetSeedPos(p, t);
            const Vec3 q = a.GetFar(t) ? x.MapDir(p) : MovePoint(p, x, s);
            if (Differs(p, q)) a.SetSeedPos(t, q);
        }
    }
}

// The one other object whose trackers obj's trackers are locked to: the first object of a lock
// target, unless a different one follows (then -1); obj itself is ignored.
template <class A>
int FindLockPartnerOf(A& a, int obj) {
    const int trackers = a.TrackerCount();
    const int objects = a.ObjectCount();
    int answer = -1;
    const int n = a.ObjectTrackerCount(obj);
    for (int i = 0; i < n; ++i) {
        int t = -1;
        a.ObjectTracker(t, obj, i);
        if (t < 0 || t >= trackers) continue;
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
