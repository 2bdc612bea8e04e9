/*
 * Edits trackers by changing their keys, enable entries and locks, and then has the affected
 * frames tracked again through the scene's tracker hooks, so that stored positions follow. Much of
 * the code depends on the tracker's direction: an enable entry acts from its frame onward, towards
 * higher frames for a forward tracker and lower ones for a backward one. The glitch search
 * compares steps between frames and hands the frame it picks to the repair, which also works
 * alone.
 */
#include "tracking/trackerops.h"

#include <climits>
#include <cmath>
#include <cstring>
#include <string>

#include "base/strbuf.h"
#include "scene/quascene.h"

namespace {

constexpr int kValid = 4;

bool Valid(QuaScene& sc, int t, int f) { return (sc.GetStatusAtFrame(t, f) & kValid) != 0; }

void ReTrack(QuaScene& sc, int t, int f) { sc.TrackerHooks().TrackFrame(sc, t, f); }

// Uses the shot of the tracker itself, which need not be the active one.
void ShotRange(QuaScene& sc, int t, int& first, int& last) {
    int shot = -1;
    sc.Trackers().GetShot(shot, t);
    first = sc.GetStartFrame(shot);
    last = sc.GetEndFrame(shot);
}

std::string Name(QuaScene& sc, int t) {
    StrBuf s;
    sc.Trackers().GetName(s, t);
    return s.CStr();
}

bool IsDefaultName(const std::string& name) { return name.compare(0, 7, "Tracker") == 0; }

// The number a "Tracker%d" scan reads from the start of the name, saturated; false when it
// reads none.
bool DefaultNameNumber(const std::string& name, long long& n) {
    if (!IsDefaultName(name)) return false;
    size_t i = 7;
    while (i < name.size() && std::strchr(" \t\n\v\f\r", name[i])) ++i;
    bool negative = false;
    if (i < name.size() && (name[i] == '+' || name[i] == '-')) negative = name[i++] == '-';
    if (i >= name.size() || name[i] < '0' || name[i] > '9') return false;
    long long v = 0;
    // Stops at the first character that is not a digit, so "Tracker12L" reads 12 and names already
    // marked as a pair still count. Saturating at each digit keeps v * 10 from overflowing.
    for (; i < name.size() && name[i] >= '0' && name[i] <= '9'; ++i)
        v = std::min<long long>(v * 10 + (name[i] - '0'), INT_MAX);
    n = negative ? -v : v;
    return true;
}

// Any solve status other than 0 counts as solved here; otherwise the seed position stands in.
Vec3 LockPosition(QuaScene& sc, int t) {
    Vec3 p;
    if (sc.GetSolveStatus(t) != 0)
        sc.GetSolvedPos(p, t);
    else
        sc.GetSeedPos(p, t);
    return p;
}

// Disables t from the frame on in its direction when it is still enabled there, and tracks
// the frame again so that its stored state follows.
void Cut(QuaScene& sc, int t, int f) {
    // When cutting a range, usually only its first frame adds an entry. Later frames add one only
    // where an older entry switches the tracker on again.
    if (sc.IsEnabledAtFrame(t, f)) sc.SetEnabledFrom(t, f, 0);
    ReTrack(sc, t, f);
}

void Triangulate(QuaScene& sc, int t) { sc.TrackerHooks().TriangulateTracker(sc, t); }

}  // namespace

void LockSelectedTracker(QuaScene& sc, int target, int flags) {
    if (sc.GetSelectedCount() != 1) return;
    int s = -1;
    sc.GetSelected(s, 0);
    if (target == s || target < -1 || target >= sc.Trackers().GetCount()) return;
    int objS = -1, objT = -1;
    sc.Trackers().GetObject(objS, s);
    if (target >= 0) sc.Trackers().GetObject(objT, target);

    // Within one object, or when unlocking, only the target changes, plus the distance if asked
    // for. Names, axes and the other tracker stay as they are.
    if (target < 0 || objT == objS) {
        sc.SetLockTarget(s, target);
        if ((flags & kLockMeasureDistance) && target >= 0) {
            const Vec3 a = LockPosition(sc, s), b = LockPosition(sc, target);
            const double dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
            sc.SetLockDistance(s, std::sqrt(dx * dx + dy * dy + dz * dz));
        }
        return;
    }

    int partner = -1;
    sc.GetStereoPartner(partner, objS);
    int locked = s;
    if (sc.HasStereoPartner(objS) && partner == objT) {
        const int rigMode = sc.GetStereoRigMode(sc.Objects().GetShot(objS));
        int primary = -1;
        sc.GetStereoPrimary(primary, objS);
        // p is the tracker on the primary eye's object and q the other, whichever of them is
        // selected. The lock can thus land on the target: with the selected tracker on the primary
        // eye and rig mode 0, the target is locked to the selected one.
        const int p = primary == objS ? s : target;
        const int q = p == s ? target : s;
        // Rig modes 0 and 2 solve the secondary eye from the primary.
        locked = (rigMode == 0 || rigMode == 2) ? q : p;
        sc.SetLockTarget(locked, locked == q ? p : q);

        // Scans all trackers for the highest default number, so that a new pair gets an unused
        // one: after 7 come "Tracker8L" and "Tracker8R". If only one name is a default, it takes
        // the other's: "Door" and "Tracker3" become "DoorL" and "DoorR".
        long long highest = 0;
        const int n = sc.Trackers().GetCount();
        for (int t = 0; t < n; ++t) {
            long long v = 0;
            if (DefaultNameNumber(Name(sc, t), v) && v > highest) highest = v;
        }
        std::string np = Name(sc, p), nq = Name(sc, q);
        if (IsDefaultName(np) && IsDefaultName(nq))
            np = nq = "Tracker" + std::to_string(highest + 1);
        else if (IsDefaultName(np))
            np = nq;
        else if (IsDefaultName(nq))
            nq = np;
        sc.Trackers().SetName(p, (np + "L").c_str());
        sc.Trackers().SetName(q, (nq + "R").c_str());

        // Zero weight spreads from either tracker to both, while far survives only if both have
        // it.
        if (sc.GetZwt(p) || sc.GetZwt(q)) {
            sc.SetZwt(p, 1);
            sc.SetZwt(q, 1);
        }
        if (sc.GetFar(p) != sc.GetFar(q)) {
            sc.SetFar(p, 0);
            sc.SetFar(q, 0);
        }
    } else {
        sc.SetLockTarget(s, target);
    }
    // Across objects the lock holds all three axes at distance 0.
    sc.SetLockDistance(locked, 0.0);
    sc.SetLockAxes(locked, 7);
}

void GetTrackedFrameRange(QuaScene& sc, int t, int& first, int& last) {
    int shot = -1;
    sc.Trackers().GetShot(shot, t);
    const int n = sc.GetShotLength(shot);
    // The frame count doubles as the mark for "nothing found yet", as no frame can have that
    // number.
    first = n;
    last = -1;
    for (int f = 0; f < n; ++f)
        if (Valid(sc, t, f)) {
            if (first == n) first = f;
            last = f;
        }
}

int SplitTrackerAtFrame(QuaScene& sc, int t, int frame) {
    const int n = sc.CloneForSplit(t);
    const bool backward = sc.IsBackward(t) != 0;
    // g is the first frame of the new tracker in tracking order. Splitting 1 to 100 at 50 leaves a
    // forward tracker 1-49 and gives the clone 50-100; a backward one keeps 100-50 and the clone
    // gets 49-1.
    const int g = backward ? frame - 1 : frame;
    // The clone loses everything before g, so it needs a key there to start from. The position is
    // read before the cuts below remove it from t.
    if (Valid(sc, t, g)) {
        double p[2];
        sc.GetPosAtFrame(p, t, g, 1);
        sc.SetKey(n, g, p, 1);
    }
    int first = 0, last = 0;
    ShotRange(sc, t, first, last);
    if (!backward) {
        for (int f = g; f <= last; ++f) Cut(sc, t, f);
        for (int f = first; f < g; ++f) Cut(sc, n, f);
    } else {
        for (int f = g; f >= first; --f) Cut(sc, t, f);
        for (int f = last; f > g; --f) Cut(sc, n, f);
    }
    // Cutting the clone's leading frames switched it off from there onward; this turns it on again
    // for its own part.
    sc.SetEnabledFrom(n, g, 1);

    if (sc.GetSolveStatus(t) == 1) {
        // The triangulation solves zero-weighted trackers only.
        const bool weighted = sc.GetZwt(t) == 0;
        if (weighted) {
            sc.SetZwt(t, 1);
            sc.SetZwt(n, 1);
        }
        Triangulate(sc, t);
        Triangulate(sc, n);
        if (weighted) {
            sc.SetZwt(t, 0);
            sc.SetZwt(n, 0);
        }
    }
    return n;
}

void PinOffsetBeforeFrame(QuaScene& sc, int t, int frame) {
    const int p = sc.IsBackward(t) ? frame + 1 : frame - 1;
    int first = 0, last = 0;
    // p is the frame tracked just before the given one. At the edge of the shot there is none, and
    // nothing is pinned.
    ShotRange(sc, t, first, last);
    if (p < first || p > last) return;
    if (!sc.IsOffsetOnAtFrame(t, frame) || !sc.IsOffsetOnAtFrame(t, p)) return;
    double o[2];
    sc.GetOffsetAtFrame(o, t, p);
    sc.SetOffsetKey(t, p, o);
}

int GetTrackerStep(QuaScene& sc, int t, int k, int axis, double& step) {
    int first = 0, last = 0;
    ShotRange(sc, t, first, last);
    // step is left untouched when the result is 0.
    if (k <= first || k > last || !Valid(sc, t, k - 1) || !Valid(sc, t, k)) return 0;
    double a[2], b[2];
    sc.GetPosAtFrame(a, t, k - 1, 0);
    sc.GetPosAtFrame(b, t, k, 0);
    step = axis == 0 ? b[0] - a[0] : b[1] - a[1];
    return 1;
}

int FixTrackerGlitch(QuaScene& sc, int t, int frame, int axis, int force) {
    double sPrev = 0.0, s = 0.0, sNext = 0.0;
    if (!GetTrackerStep(sc, t, frame, axis, s)) return 1;
    const bool hasPrev = GetTrackerStep(sc, t, frame - 1, axis, sPrev) != 0;
    const bool hasNext = GetTrackerStep(sc, t, frame + 1, axis, sNext) != 0;
    if (!hasPrev && !hasNext) return 1;  // one step alone shows no glitch
    // Without a step before it, frame - 1 is where the track begins, so it is taken as the bad
    // frame; likewise frame itself when the track ends there.
    if (!hasPrev) return RepairTrackerFrame(sc, t, frame - 1, force);
    if (!hasNext) return RepairTrackerFrame(sc, t, frame, force);
    // Both differences are measured in the direction of s. Steps 1, 5, -3 give 4 and 8: the track
    // jumps back after frame, so frame is repaired. Steps -3, 5, 1 give 8 and 4, which points to
    // frame - 1.
    const double dPrev = s >= 0.0 ? s - sPrev : sPrev - s;
    const double dNext = s >= 0.0 ? s - sNext : sNext - s;
    return RepairTrackerFrame(sc, t, dPrev > dNext ? frame - 1 : frame, force);
}

int RepairTrackerFrame(QuaScene& sc, int t, int f, int force) {
    if (t < 0 || t >= sc.Trackers().GetCount()) return 1;
    int first = 0, last = 0;
    ShotRange(sc, t, first, last);
    if (f < first || f > last) return 1;
    const bool locked = sc.IsLocked(t) != 0;
    if (locked && !force) return 1;
    // Opened only for the repair and locked again at the end, also when nothing could be repaired.
    if (locked) sc.Lock(t, 0);

    const bool backward = sc.IsBackward(t) != 0;
    int result = 1;
    // Keys a frame at its present position, so it can serve as the start of the track once its
    // neighbour is gone. Has to run before that neighbour is disabled.
    const auto keyAt = [&](int k) {
        if (sc.IsKeyedAtFrame(t, k) || !Valid(sc, t, k)) return;
        double p[2];
        sc.GetPosAtFrame(p, t, k, 0);
        sc.SetKey(t, k, p, 0);
        ReTrack(sc, t, k);
    };
    if ((f == first || !Valid(sc, t, f - 1)) && sc.IsEnabledAtFrame(t, f) && f < last &&
        sc.IsEnabledAtFrame(t, f + 1)) {
        // The track begins at f.
        if (!backward) keyAt(f + 1);
        // The end frame is dropped rather than moved. For a forward tracker this switches off all
        // that follows, so the next entry turns it on from f + 1; a backward tracker reaches f
        // last and needs none.
        sc.SetEnabledFrom(t, f, 0);
        if (!backward) sc.SetEnabledFrom(t, f + 1, 1);
        ReTrack(sc, t, f);
    } else if ((f == last || !Valid(sc, t, f + 1)) && sc.IsEnabledAtFrame(t, f) && f > first &&
               sc.IsEnabledAtFrame(t, f - 1)) {
        // The track ends at f.
        if (backward) keyAt(f - 1);
        sc.SetEnabledFrom(t, f, 0);
        if (backward) sc.SetEnabledFrom(t, f - 1, 1);
        ReTrack(sc, t, f);
    } else if (f > first && f < last && Valid(sc, t, f - 1) && Valid(sc, t, f + 1)) {
        double a[2], b[2];
        sc.GetPosAtFrame(a, t, f - 1, 0);
        sc.GetPosAtFrame(b, t, f + 1, 0);
        // An inner frame is moved halfway between its neighbours, 0.2 and 0.4 giving 0.3. If it
        // was off, it alone is enabled, leaving the rest of the enable list as it is.
        if (!sc.IsEnabledAtFrame(t, f)) sc.SetEnabledAtFrameOnly(t, f, 1);
        const double mid[2] = {(a[0] + b[0]) * 0.5, (a[1] + b[1]) * 0.5};
        sc.SetKey(t, f, mid, 0);
        ReTrack(sc, t, f);
    } else {
        result = 0;
    }
    if (locked) sc.Lock(t, 1);
    return result;
}
