/*
 * Reads each value twice, once through the solved phase and once through a plain view of the
 * scene, and passes the phase's value to a scene setter where the two disagree. Commit does this
 * for single values; values that belong together, such as a position and its status, are compared
 * by hand and written as one. Lens coefficients and per-frame tracker positions are lists and have
 * their own copying rules. Shots go first, then objects, trackers and constraints, and the row
 * counts and frame ranges come from the phase.
 */
#include "phases/phasecommit.h"

#include <cmath>
#include <cstring>
#include <type_traits>
#include <vector>

#include "base/dynarray.h"
#include "base/strbuf.h"
#include "lens/lenskind.h"
#include "phases/passthruphase.h"
#include "scene/objecttypes.h"
#include "scene/phase.h"
#include "scene/quai.h"
#include "scene/tables.h"

namespace {

constexpr int kStereoParams = 6;
constexpr int kClassicLens = 1;
// The one bit of the lens flag word that a phase decides; the other bits stay as the scene has
// them.
constexpr int kLensFlagFromPhase = 0x100;

// Two values that are both not a number count as different, so such a value is written again at
// every commit, while 0.0 and -0.0 count as equal.
bool Differ(double a, double b) { return a != b || std::isnan(a) || std::isnan(b); }
bool Differ(const Vec3& a, const Vec3& b) { return Differ(a.x, b.x) || Differ(a.y, b.y) || Differ(a.z, b.z); }
// Status and flags take part, so a key whose numbers are unchanged but whose status moved is still
// written.
bool Differ(const HexKey& a, const HexKey& b) {
    return a.status != b.status || a.flags != b.flags || Differ(a.x, b.x) || Differ(a.y, b.y) || Differ(a.z, b.z) ||
           Differ(a.tilt, b.tilt) || Differ(a.pan, b.pan) || Differ(a.roll, b.roll);
}

// The phase's value, set in the scene when the two differ.
template <class T, class Set>
void Commit(const T& phase, const T& scene, Set set) {
    // Reals and vectors need Differ for its handling of values that are not numbers; integers and
    // booleans compare directly.
    if constexpr (std::is_floating_point_v<T> || std::is_same_v<T, Vec3>) {
        if (Differ(phase, scene)) set(phase);
    } else {
        if (phase != scene) set(phase);
    }
}

void CommitShots(Phase& ph, PassThruPhase& sc, QuaI& s) {
    for (int shot = 0; shot < ph.ShotCount(); ++shot) {
        Commit(ph.GetFrameRate(shot), sc.GetFrameRate(shot), [&](double v) { sc.SetFrameRate(shot, v); });
        Commit(ph.GetShotAttr16(shot), sc.GetShotAttr16(shot), [&](double v) { sc.SetShotAttr16(shot, v); });
        const int first = ph.GetShotStartFrame(shot), last = ph.GetShotEndFrame(shot);
        for (int p = 0; p < kStereoParams; ++p) {
            for (int f = first; f <= last; ++f) {
                // A frame keyed in the phase is compared by value, and a key that only the scene
                // holds is deleted. Frames keyed in neither are left alone.
                if (ph.FindStereoParamKey(p, shot, f) >= 0) {
                    Commit(ph.GetStereoParamAt(p, shot, f), sc.GetStereoParamAt(p, shot, f),
                           [&](double v) { s.SetStereoParamValueAt(p, shot, f, v); });
                } else if (sc.FindStereoParamKey(p, shot, f) >= 0) {
                    s.DeleteStereoParamKeys(p, shot, f, 0);
                }
            }
            // Runs even when the phase has no key on the first frame, so a parameter without keys
            // still brings its value over. It comes after the loop so that the scene's value is
            // read with the deletions already made.
            Commit(ph.GetStereoParamAt(p, shot, first), sc.GetStereoParamAt(p, shot, first),
                   [&](double v) { s.SetStereoParamValueAt(p, shot, first, v); });
        }
    }
}

void CommitLens(Phase& ph, PassThruPhase& sc, QuaI& s, const ObjIndex& o) {
    Commit(ph.GetLensMode(o), sc.GetLensMode(o), [&](int v) { s.SetLensMode(o.row, v); });
    // The kind comes from the phase and picks which set of lens values is compared: the named ones
    // below or the numbered coefficients.
    const int kind = ph.GetLensKind(o);
    if (kind == kClassicLens) {
        const int word = sc.GetLensFlags(o);
        // With a scene word of 0x005 and a phase word of 0x1F0, the result is 0x105: bit 0x100
        // comes from the phase and the rest from the scene.
        const int merged = (word & ~kLensFlagFromPhase) | (ph.GetLensFlags(o) & kLensFlagFromPhase);
        if (merged != word) s.SetLensFlags(o.row, merged);
        Commit(ph.GetDistortion(o), sc.GetDistortion(o), [&](double v) { sc.SetDistortion(o, v); });
        Commit(ph.GetCubic(o), sc.GetCubic(o), [&](double v) { sc.SetCubic(o, v); });
        Commit(ph.GetQuartic(o), sc.GetQuartic(o), [&](double v) { sc.SetQuartic(o, v); });
        double a[2], b[2];
        ph.GetLensCenter(a, o);
        sc.GetLensCenter(b, o);
        // The centre is written as a pair, so a change in one coordinate sends both.
        if (Differ(a[0], b[0]) || Differ(a[1], b[1])) sc.SetLensCenter(o, a);
        Commit(ph.GetEccentricity(o), sc.GetEccentricity(o), [&](double v) { sc.SetEccentricity(o, v); });
        Commit(ph.GetLensRefFov(o), sc.GetLensRefFov(o), [&](double v) { sc.SetLensRefFov(o, v); });
        Commit(ph.GetVScale(o), sc.GetVScale(o), [&](double v) { sc.SetVScale(o, v); });
    } else {
        const int count = LensKindCoefCount(kind);
        for (int k = 0; k < count; ++k) {
            const int flag = ph.GetLensParamFlag(k, o);
            // Coefficients with a flag outside 1 to 3 keep what the scene has. The others are not
            // compared at all: they are reset and their keys set one by one at every commit.
            if (flag < 1 || flag > 3) continue;
            sc.ResetLensParam(k, o);
            const int keys = ph.GetLensParamKeyCount(k, o);
            for (int i = 0; i < keys; ++i) {
                const int frame = ph.GetLensParamKeyFrame(k, o, i);
                sc.SetLensParamKey(k, o, frame, ph.GetLensParamAtFrame(k, o, frame));
            }
        }
    }
    Commit(ph.GetObjectAttr123(o), sc.GetObjectAttr123(o), [&](double v) { sc.SetObjectAttr123(o, v); });
}

void CommitObjects(Phase& ph, PassThruPhase& sc, QuaI& s) {
    for (int row = 0; row < ph.ObjectCount(); ++row) {
        const ObjIndex o(row);
        int shot = -1;
        ph.ObjectShot(shot, o);
        const int first = ph.GetShotStartFrame(shot), last = ph.GetShotEndFrame(shot);
        Commit(ph.GetSeedStartFrame(o), sc.GetSeedStartFrame(o), [&](int v) { sc.SetSeedStartFrame(o, v); });
        Commit(ph.GetSeedEndFrame(o), sc.GetSeedEndFrame(o), [&](int v) { sc.SetSeedEndFrame(o, v); });
        Commit(ph.GetObjectAttr18(o), sc.GetObjectAttr18(o), [&](double v) { sc.SetObjectAttr18(o, v); });
        CommitLens(ph, sc, s, o);
        for (int f = first; f <= last; ++f) {
            HexKey a, b;
            ph.GetPathAt(o, f, a, 0);
            sc.GetPathAt(o, f, b, 0);
            if (Differ(a, b)) sc.SetPathAt(o, f, a, 0);
        }
        // Called once per object after all its frames are in, whether or not any of them changed.
        s.InterpolatePath(row, 0, 1);
        // Objects that are not cameras are finished here; the rest of the loop body deals with the
        // field of view.
        if (!ph.IsCamera(o)) continue;
        for (int f = first; f <= last; ++f) {
            double a = 0.0, b = 0.0;
            const int sa = ph.GetSolvedFovAt(o, f, a), sb = sc.GetSolvedFovAt(o, f, b);
            // Value and status go in together, so a change of status alone rewrites the frame.
            if (sa != sb || Differ(a, b)) sc.SetSolvedFovAt(o, f, a, sa);
            Commit(ph.GetSolvedFovKey(o, f), sc.GetSolvedFovKey(o, f), [&](int v) { sc.SetSolvedFovKey(o, f, v); });
        }
        s.InterpolateFov(row, 0);
    }
}

void CommitTrackers(Phase& ph, PassThruPhase& sc, QuaI& s) {
    int active = -1;
    s.GetActiveObject(active);
    // The phase's selected trackers of the active object are gathered here during the main loop
    // and applied after it. If the scene has 2 and 5 selected and the phase 5 and 7, noted becomes
    // 5 and 7 and changes becomes 2, one for losing 2 and one for gaining 7.
    IntVec noted;
    int changes = 0;
    for (int t = 0; t < ph.TrackerCount(); ++t) {
        int owner = -1;
        s.Trackers().GetObject(owner, t);
        const bool sceneSelected = s.Trackers().IsSelected(t) != 0;
        if (owner == active && ph.IsTrackerSelected(t)) {
            noted.PushMin(t, 500);
            changes += !sceneSelected;
        } else if (sceneSelected && owner == active) {
            ++changes;
        }
        Commit(ph.GetLockAxes(t), sc.GetLockAxes(t), [&](int v) { sc.SetLockAxes(t, v); });
        // Two buffers, because both reads are made before Commit compares them and one must not
        // overwrite the other.
        Vec3 a, b;
        Commit(ph.GetSeedPos(a, t), sc.GetSeedPos(b, t), [&](const Vec3& v) { sc.SetSeedPos(t, v); });
        int ta = -1, tb = -1;
        Commit(ph.GetLockTarget(ta, t), sc.GetLockTarget(tb, t), [&](int v) { sc.SetLockTarget(t, v); });
        Commit(ph.GetLockDistance(t), sc.GetLockDistance(t), [&](double v) { s.SetLockDistance(t, v); });
        const Vec3 pa = ph.GetSolvedPos(a, t), pb = sc.GetSolvedPos(b, t);
        const int status = ph.GetSolveStatus(t);
        if (Differ(pa, pb) || status != sc.GetSolveStatus(t)) sc.SetSolution(t, pa, status);
        Commit(ph.GetSolveError(t), sc.GetSolveError(t), [&](double v) { sc.SetSolveError(t, v); });
        Commit(ph.GetTrackerSeed(t), sc.GetTrackerSeed(t), [&](bool v) { s.SetSeed(t, v ? 1 : 0); });
        Commit(ph.IsPegged(t), sc.IsPegged(t), [&](bool v) { s.SetPegged(t, v ? 1 : 0); });
        Commit(ph.GetAxisCnsFlags(t), sc.GetAxisCnsFlags(t), [&](int v) { s.SetAxisCnsFlags(t, v); });
        Commit(ph.IsZwt(t), sc.IsZwt(t), [&](bool v) { sc.SetZwt(t, v); });
        Commit(ph.GetFar(t), sc.GetFar(t), [&](bool v) { sc.SetFar(t, v); });
        Commit(ph.GetSolvedFar(t), sc.GetSolvedFar(t), [&](bool v) { sc.SetSolvedFar(t, v); });
        int shot = -1;
        s.Trackers().GetShot(shot, t);
        const int first = ph.GetShotStartFrame(shot), last = ph.GetShotEndFrame(shot);
        // Unlike the stereo parameters, weight keys are looked up in the scene alone: frames
        // without a scene key are passed over and no key is deleted. The first frame is compared
        // separately below, which covers a tracker without weight keys.
        for (int f = first; f <= last; ++f)
            if (s.FindWeightKey(t, f) >= 0)
                Commit(ph.GetWeightAt(t, f), sc.GetWeightAt(t, f), [&](double v) { s.SetWeightKey(t, f, v); });
        Commit(ph.GetWeightAt(t, first), sc.GetWeightAt(t, first), [&](double v) { s.SetWeightKey(t, first, v); });
        // Per-frame positions: the phase's entries, in full.
        const int n = ph.GetMocapCount(t), held = sc.GetMocapCount(t);
        // The continue moves on to the next tracker, so a step added below this point would not
        // run for trackers without per-frame positions.
        if (n == 0) {
            if (held > 0) sc.ClearIndivPos(t);
            continue;
        }
        // The phase's entries are read out in full before the scene's are cleared, so the clearing
        // cannot affect what is copied even where the phase's answers come from the scene.
        std::vector<Vec3> points(static_cast<size_t>(n));
        std::vector<int> statuses(static_cast<size_t>(n));
        for (int l = 0; l < n; ++l) statuses[size_t(l)] = ph.GetIndivPos(t, l, points[size_t(l)]);
        // Surplus scene entries cannot be overwritten, so the list is cleared and refilled. With 5
        // held and 3 wanted, all three are written again; with 2 held, the first two are compared
        // and the third is new.
        if (held > n) sc.ClearIndivPos(t);
        for (int l = 0; l < n; ++l) {
            Vec3 mine;
            // The count is read afresh for each entry, as the clearing above and the writes in
            // this loop can change it. An entry the scene lacks gets status -1.
            const int ms = l < sc.GetMocapCount(t) ? sc.GetIndivPos(t, l, mine) : -1;
            if (ms != statuses[size_t(l)] || Differ(points[size_t(l)], mine))
                sc.SetIndivPos(t, l, points[size_t(l)], statuses[size_t(l)]);
        }
    }
    // With no difference found, the selection is not touched and no edits are made for it.
    if (changes == 0) return;
    // Deselects the active object's trackers first, then selects the noted ones, so no earlier
    // selection of that object is left over.
    for (int t = 0; t < ph.TrackerCount(); ++t) {
        int owner = -1;
        s.Trackers().GetObject(owner, t);
        if (owner == active && s.Trackers().IsSelected(t)) s.Trackers().SetSelected(t, 0);
    }
    for (const int t : noted) s.Trackers().SetSelected(t, 1);
}

void CommitConstraints(Phase& ph, PassThruPhase& sc, QuaI& s) {
    for (int c = 0; c < ph.AdvCnsCount(); ++c) {
        Commit(ph.GetAdvCnsEnabled(c), sc.GetAdvCnsEnabled(c), [&](bool v) { s.AdvCnsSetEnabled(c, v ? 1 : 0); });
        Commit(ph.GetAdvCnsWeight(c), sc.GetAdvCnsWeight(c), [&](double v) { s.AdvCnsSetWeight(c, v); });
        Commit(ph.GetAdvCnsFrozen(c), sc.GetAdvCnsFrozen(c), [&](int v) { s.AdvCnsSetFrozen(c, v); });
        for (int k = 0; k < 4; ++k)
            Commit(ph.GetAdvCnsValue(c, k), sc.GetAdvCnsValue(c, k), [&](double v) { s.AdvCnsSetParam(c, k, v); });
        Commit(ph.GetAdvCnsOptions(c), sc.GetAdvCnsOptions(c), [&](int v) { s.AdvCnsSetOptionFlags(c, v); });
        Commit(ph.GetAdvCnsShapeKind(c), sc.GetAdvCnsShapeKind(c), [&](int v) { sc.SetAdvCnsShapeKind(c, v); });
        for (int k = 0; k < 4; ++k) {
            Vec3 a, b;
            Commit(ph.GetAdvCnsVec(a, c, k), sc.GetAdvCnsVec(b, c, k),
                   [&](const Vec3& v) { sc.SetAdvCnsVec(c, k, v); });
        }
        StrBuf a, b;
        ph.GetAdvCnsText(c, a);
        sc.GetAdvCnsText(c, b);
        // Lengths are compared first, so memcmp runs only when both texts hold that many bytes.
        if (a.Length() != b.Length() || std::memcmp(a.CStr(), b.CStr(), size_t(a.Length())) != 0)
            sc.SetAdvCnsText(c, a.CStr());
    }
}

}  // namespace

// The phase must have its scene set, as the pointer is followed without a test. Each pass reads
// the scene anew and so sees what the passes before it wrote.
void CommitToScene(Phase& phase) {
    QuaI& scene = *phase.scene;
    // The scene's own view: its reads are the scene's values and its edits the scene's setters.
    PassThruPhase own(&scene);
    CommitShots(phase, own, scene);
    CommitObjects(phase, own, scene);
    CommitTrackers(phase, own, scene);
    CommitConstraints(phase, own, scene);
}
