// The lock kinds store nothing: they answer the lock queries of their trackers on every call,
// so they never go stale.
#include "phases/lockphases.h"

#include <cmath>
#include "phases/handkind.h"
#include "phases/kinddesc.h"
#include "scene/quai.h"
#include "scene/tables.h"

namespace {

namespace poslock {
enum Param { kMode, kAffect, kDistance };
constexpr const char* kPosLockGroup = "Change Position Lock Phase";
const PhaseParamDesc kPosLockTable[] = {
    {0, 13, 14, -2, phaseattr::kObject, -1, "object", "Object", "both", "0",
     "Suppress or reintroduce locks on trackers on this object", kPosLockGroup},
    {0, 12, 14, -2, P(kMode), -1, "mode", "Mode", "0=Suppress|1=Reintroduce", "0",
     "What to do to the tracker locks. If reintroducing, they come from the overall scene", kPosLockGroup},
    {0, 12, 14, -2, P(kAffect), -1, "affect", "Affecting", "0=Selected|1=All", "0",
     "Which trackers to affect, either selected ones, or all", kPosLockGroup},
    {0, 7, 14, -2, P(kDistance), -1, "distance", "Distance also", "", "0",
     "Suppress or reintroduce distance constraint", kPosLockGroup},
};
// This title is shown while there is no node; with one, GetKindName names the action the mode
// selects.
const KindDesc kDesc{8, "Enable/Disable Position Locks", "Tracker",
                     "Suppresses or reintroduces position locks on trackers", kPosLockTable};
}  // namespace poslock

namespace keepdist {
enum Param { kAffect, kScaling };
constexpr const char* kKeepGroup = "Preserve Distances Phase";
const PhaseParamDesc kKeepTable[] = {
    {0, 13, 14, -2, phaseattr::kObject, -1, "object", "Object", "both", "0", "Adjust tracker distances on this object",
     kKeepGroup},
    {0, 12, 14, -2, P(kAffect), -1, "affect", "Affect", "1=All|0=Selected", "0",
     "Affect all trackers with distances, or just selected?", kKeepGroup},
    {0, 3, 14, -2, P(kScaling), -1, "scaling", "Scaling", "0.0 1.0e10 0.01", "1.0",
     "Scale the distances by this amount", kKeepGroup},
};
const KindDesc kDesc{24, "Preserve Distance", "Coordinates",
                     "Adjust each tracker/tracker distance value to its current distance", kKeepTable};
}  // namespace keepdist

enum class LockMode { Suppress = 0, Reintroduce = 1 };
enum class Affect { Selected = 0, All = 1 };

// For each tracker it picks one of three sources: the base answer, zero for Suppress, or the
// regular scene for Reintroduce. Reintroducing reads the scene and not the input, so it can bring
// back a lock that an earlier phase suppressed.
class ChgPosLockPhase : public KindOf<HandKindPhase, poslock::kDesc> {
public:
    using enum poslock::Param;
    using KindOf::KindOf;
    void InitParams() override {
        StartInit();
        SetTargetObject(ObjIndex(scene->activeObject));
        SetParamInt(kMode, int(LockMode::Suppress));
        SetParamInt(kAffect, int(Affect::All));
        SetParamInt(kDistance, 0);
    }
    void GetKindName(StrBuf& out) override {
        // Without a node there are no parameters to read the mode from, so the fixed title is
        // used.
        if (nodeIndex < 0) return KindOf::GetKindName(out);
        out.AssignC(GetParamInt(kMode) == int(LockMode::Reintroduce) ? "Enable Position Locks"
                                                                     : "Disable Position Locks");
    }

    int GetLockAxes(int tracker) override {
        const int mode = Affected(tracker);
        if (mode == kOutside) return BasePhase::GetLockAxes(tracker);
        // Zero means no axis bit is set, so the tracker has no position lock at all.
        if (mode == int(LockMode::Suppress)) return 0;
        return Main([&](Phase& m) { return m.GetLockAxes(tracker); });
    }
    double GetLockDistance(int tracker) override {
        // With the distance option off, the distance counts as unaffected even for trackers whose
        // axes are suppressed or reintroduced.
        const int mode = GetParamInt(kDistance) != 0 ? Affected(tracker) : kOutside;
        if (mode == kOutside) return BasePhase::GetLockDistance(tracker);
        if (mode == int(LockMode::Suppress)) return 0.0;
        return Main([&](Phase& m) { return m.GetLockDistance(tracker); });
    }

private:
    // The mode when this phase answers for the tracker, kOutside when the input does.
    int Affected(int tracker) {
        const int mode = Choice(kMode, {int(LockMode::Suppress), int(LockMode::Reintroduce)});
        const int affect = Choice(kAffect, {int(Affect::Selected), int(Affect::All)});
        // An unlisted mode or affect value disables the phase for every tracker, so a damaged
        // setting changes nothing.
        if (mode == kOutside || affect == kOutside || !OnTarget(tracker)) return kOutside;
        // Asks this phase's own selection, whereas TrackerKeepDistPhase asks its input's.
        if (affect == int(Affect::Selected) && !IsTrackerSelected(tracker)) return kOutside;
        return mode;
    }
};

// Replaces an existing distance constraint with the distance between the two solved positions,
// times the scaling. It changes constraints that are already there and never adds one.
class TrackerKeepDistPhase : public KindOf<HandKindPhase, keepdist::kDesc> {
public:
    using enum keepdist::Param;
    using KindOf::KindOf;
    void InitParams() override {
        StartInit();
        SetTargetObject(ObjIndex(scene->activeObject));
        SetParamInt(kAffect, int(Affect::All));
        SetParamDouble(kScaling, 1.0);
    }

    double GetLockDistance(int tracker) override {
        Phase& in = In();
        // Read first because it is the answer of every early return below.
        const double d = in.GetLockDistance(tracker);
        const int affect = Choice(kAffect, {int(Affect::Selected), int(Affect::All)});
        if (affect == kOutside || !OnTarget(tracker)) return d;
        if (affect == int(Affect::Selected) && !in.IsTrackerSelected(tracker)) return d;
        // A distance of 0 means there is no constraint to adjust. A tracker must have solve status
        // 1 for its position to be used, and one with all three low axis bits set keeps its
        // distance: axes 3 goes on, axes 7 returns d.
        if (d == 0.0 || in.GetSolveStatus(tracker) != 1 || (in.GetLockAxes(tracker) & 7) == 7) return d;
        int g = -1;
        // The other end must exist, belong to the same target object and have status 1 too, since
        // both positions go into the difference. The negative test precedes the calls that take g
        // as a tracker.
        if (in.GetLockTarget(g, tracker) < 0 || !OnTarget(g) || in.GetSolveStatus(g) != 1) return d;
        Vec3 a, b;
        in.GetSolvedPos(a, tracker);
        in.GetSolvedPos(b, g);
        // The incoming d no longer counts here: solved positions (0,0,0) and (3,4,0) with scaling
        // 2 give 10, whatever d was.
        return (a - b).Length() * GetParamDouble(kScaling);
    }
};

}  // namespace

// Kind 8 gives the position lock phase and kind 24 the distance phase; another number gives null.
Phase* MakeLockPhase(int kind, QuaI* scene, int row) {
    return MakeKindOf<ChgPosLockPhase, TrackerKeepDistPhase>(kind, scene, row);
}
