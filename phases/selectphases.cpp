// The selection kinds write their own selection when they run, read from their input; trackers
// they do not select end up deselected downstream.
#include "phases/selectphases.h"

#include <cstdio>

#include "phases/handkind.h"
#include "phases/kinddesc.h"
#include "scene/quai.h"
#include "scene/tables.h"

namespace {

// Three phases that replace the tracker selection as it passes through the pipeline: one selects a
// stored set, one selects or inverts a whole object's trackers, and one filters an object's
// trackers by type. Each Execute clears this phase's own selection and then marks the trackers it
// wants, while questions about the earlier selection go to the input through In(), which the
// clearing does not affect. The two object-based kinds pass the input selection on unchanged when
// a stored choice is outside the known values.
constexpr const char* kSelectGroup = "Select Tracker Phase";
const PhaseParamDesc kSelectTable[] = {
    {0, 10, -1, -1, -1, -1, "store", "Store trackers", "0", "",
     "Store the currently-selected trackers in the scene as the ones to select during operation", kSelectGroup},
    {0, 10, -1, -1, -1, -1, "flash", "Flash trackers", "1", "",
     "Flash the stored trackers in the scene so you can identify them", kSelectGroup},
    {0, 10, -1, -1, -1, -1, "select", "Reselect trackers", "2", "",
     "Select the stored trackers in the scene so you can identify them", kSelectGroup},
};
const KindDesc kSelectKind{5, "Select Trackers", "Tracker", "Select stored trackers within the solve pipeline",
                           kSelectTable};

namespace adjselect {
enum Param { kMode };
constexpr const char* kAdjGroup = "Adjust Tracker Selection Phase";
const PhaseParamDesc kAdjTable[] = {
    {0, 13, 14, -2, phaseattr::kObject, -1, "object", "Object", "both", "0",
     "Select or invert the tracker selection on this object", kAdjGroup},
    {0, 12, 14, -2, P(kMode), -1, "mode", "Selection mode", "0=All|1=Invert", "0", "", kAdjGroup},
};
const KindDesc kDesc{6, "Select/Invert trackers", "Tracker",
                     "Select all or invert select trackers in the solve pipeline", kAdjTable};
}  // namespace adjselect

namespace bytype {
enum Param { kMode, kInvert, kType };
constexpr const char* kTypeGroup = "Select Trackers by Type Phase";
// The numbers in the mode and type lists are what gets stored, and Execute casts them to TypeOp
// and TrackerType. A new or moved choice must be changed in the list and in the enum alike.
const PhaseParamDesc kTypeTable[] = {
    {0, 13, 14, -2, phaseattr::kObject, -1, "object", "Object", "both", "0",
     "Select or unselect trackers on this object", kTypeGroup},
    {0, 12, 14, -2, P(kMode), -1, "mode", "Operation", "0=Only:Set|1=Also:Or|2=Must be:And", "0",
     "Only: only trackers of this type are selected, Also: add trackers of this type to the selection, Must be: "
     "trackers must be of this type to stay selected",
     kTypeGroup},
    {0, 7, 14, -2, P(kInvert), -1, "invert", "Invert", "", "0", "When checked, trackers of this type are NOT selected",
     kTypeGroup},
    {0, 12, 14, -2, P(kType), -1, "type", "Type",
     "0=All|1=Constrained|2=Distance|3=Exported|4=Got Far|5=Linked|6=Mo-cap|7=Pegged|8=Polarized|9=Seed|10=Solved|"
     "11=Stereo|12=Supervised|13=Want Far|14=ZWT",
     "0", "What kind of trackers are selected", kTypeGroup},
};
const KindDesc kDesc{22, "Select by Type", "Tracker", "Select trackers by their type: solved, far, etc", kTypeTable};
}  // namespace bytype

// Selects exactly the stored trackers, whatever the input had selected. The buttons fill and show
// that set; Execute only reads it.
class TrackerSelectPhase : public KindOf<HandKindPhase, kSelectKind> {
public:
    using KindOf::KindOf;
    // There is nothing else to set, as the table of this kind holds only buttons.
    void InitParams() override { StartInit(); }
    void GetKindName(StrBuf& out) override {
        // A negative index means there is no node whose stored set could be counted, so the
        // general kind name is used.
        if (nodeIndex < 0) return KindOf::GetKindName(out);
        char text[48];
        // This counts stored entries, including those Execute skips because their tracker is no
        // longer available, so the number can be higher than what gets selected. The longest
        // possible int still fits in the buffer.
        std::snprintf(text, sizeof text, "Select %d Trackers", TrackerSetCount());
        out.AssignC(text);
    }
    bool Execute() override {
        DeselectAllTrackers();
        // Stored gives a negative index for an entry that can't be used. Skipping it lets the rest
        // of the set still be selected.
        for (int k = 0; k < TrackerSetCount(); ++k)
            if (const int t = Stored(k); t >= 0) SetTrackerSelected(t, true);
        return true;
    }
    void OnButton(int id) override {
        if (id == 0) StoreSceneSelection("Store the selected trackers");
        if (id == 1) FlashStored();
        if (id == 2) ReselectStored("Reselect the stored trackers");
    }
};

enum class AdjMode { All = 0, Invert = 1 };

// Selects all trackers of one object or flips their input selection. Trackers of other objects are
// not visited after the clearing, so they end up deselected in both modes.
class TrackerAdjSelectPhase : public KindOf<HandKindPhase, adjselect::kDesc> {
public:
    using enum adjselect::Param;
    using KindOf::KindOf;
    void InitParams() override {
        StartInit();
        SetTargetObject(ObjIndex(scene->activeObject));
        SetParamInt(kMode, int(AdjMode::All));
    }
    void GetKindName(StrBuf& out) override {
        if (nodeIndex < 0) return KindOf::GetKindName(out);
        out.AssignC(GetParamInt(kMode) == int(AdjMode::Invert) ? "Invert selection" : "Select all");
    }
    bool Execute() override {
        const int target = Target();
        // Without a target object the run fails, unlike an unknown mode, which succeeds and passes
        // the selection through.
        if (target < 0) return false;
        const int mode = Choice(kMode, {int(AdjMode::All), int(AdjMode::Invert)});
        // Has to come before the clearing below, so that an unknown mode leaves the selection as
        // the input had it.
        if (mode == kOutside) {
            KeepInputSelection();
            return true;
        }
        DeselectAllTrackers();
        const ObjIndex obj(target);
        const int n = ObjectTrackerCount(obj);
        for (int k = 0; k < n; ++k) {
            int t = -1;
            ObjectTracker(t, obj, k);
            if (t < 0) continue;
            // Invert reads the input, not this phase, whose selection was just cleared; asking
            // this phase would give false and turn invert into select all.
            SetTrackerSelected(t, mode == int(AdjMode::Invert) ? !In().IsTrackerSelected(t) : true);
        }
        return true;
    }
};

enum class TypeOp { Only = 0, Also = 1, MustBe = 2 };
// The values match the numbers in the type list of the parameter table, from 0 for All to 14 for
// ZWT. Count must stay last, since Execute uses it as the upper limit for a stored type.
enum class TrackerType {
    All = 0,
    Constrained,
    Distance,
    Exported,
    GotFar,
    Linked,
    Mocap,
    Pegged,
    Polarized,
    Seed,
    Solved,
    Stereo,
    Supervised,
    WantFar,
    Zwt,
    Count
};

// Tests each tracker of one object against a type and combines the result with its input
// selection. The test itself is in Matches; inversion and the combining are done in Execute.
class SelTkByTypePhase : public KindOf<HandKindPhase, bytype::kDesc> {
public:
    using enum bytype::Param;
    using KindOf::KindOf;
    void InitParams() override {
        StartInit();
        SetTargetObject(ObjIndex(scene->activeObject));
        SetParamInt(kMode, int(TypeOp::Only));
        SetParamInt(kInvert, 0);
        SetParamInt(kType, int(TrackerType::Solved));
    }
    bool Execute() override {
        const int target = Target();
        if (target < 0) return false;
        const int op = Choice(kMode, {int(TypeOp::Only), int(TypeOp::Also), int(TypeOp::MustBe)});
        const int type = GetParamInt(kType);
        if (op == kOutside || type < 0 || type >= int(TrackerType::Count)) {
            KeepInputSelection();
            return true;
        }
        const bool invert = GetParamInt(kInvert) != 0;
        DeselectAllTrackers();
        const ObjIndex obj(target);
        const int n = ObjectTrackerCount(obj);
        for (int k = 0; k < n; ++k) {
            int t = -1;
            ObjectTracker(t, obj, k);
            if (t < 0) continue;
            const bool sel = In().IsTrackerSelected(t);
            // Comparing with != flips the match when invert is on. It happens before the operation
            // is applied, so "Must be" with invert keeps selected trackers that are not of the
            // type.
            const bool match = Matches(TrackerType(type), t) != invert;
            // Only uses the match alone. For a solved tracker that is selected in the input, with
            // type Solved and invert on, the match is false: Only turns it off, Also keeps it on,
            // and Must be turns it off.
            bool on = match;
            if (op == int(TypeOp::Also)) on = sel || match;
            if (op == int(TypeOp::MustBe)) on = sel && match;
            SetTrackerSelected(t, on);
        }
        return true;
    }

private:
    // Most answers come from the input phase, so changes made by earlier phases count, such as a
    // lock they added. The export setting is read from the scene's tracker table instead.
    bool Matches(TrackerType type, int t) {
        Phase& in = In();
        // Receives the index that the target and partner lookups write. Only the sign of their
        // result matters here.
        int g = -1;
        switch (type) {
        case TrackerType::All: return true;
        case TrackerType::Constrained: return in.GetLockAxes(t) != 0;
        // A distance needs both a nonzero length and a target to be measured to; a tracker with
        // only the target matches Linked but not Distance.
        case TrackerType::Distance: return in.GetLockDistance(t) != 0.0 && in.GetLockTarget(g, t) >= 0;
        case TrackerType::Exported: return scene->Trackers().GetExport(t) != 0;
        case TrackerType::GotFar: return in.GetSolvedFar(t);
        case TrackerType::Linked: return in.GetLockTarget(g, t) >= 0;
        case TrackerType::Mocap: return in.GetSolveStatus(t) == 2;
        case TrackerType::Pegged: return in.IsPegged(t);
        case TrackerType::Polarized: return in.GetAxisCnsFlags(t) != 0;
        case TrackerType::Seed: return in.GetTrackerSeed(t);
        // Any nonzero status counts, so trackers that match Mo-cap with status 2 match Solved as
        // well.
        case TrackerType::Solved: return in.GetSolveStatus(t) != 0;
        case TrackerType::Stereo: return FindStereoPartnerTracker(g, t) >= 0;
        case TrackerType::Supervised: return in.HasNoBlipLink(t);
        case TrackerType::WantFar: return in.GetFar(t);
        case TrackerType::Zwt: return in.IsZwt(t);
        // Count is a limit, not a type. Execute rejects it earlier, and the case is here so that
        // the switch names all the values.
        case TrackerType::Count: break;
        }
        return false;
    }
};

}  // namespace

// MakeKindOf picks the class from the kind number in its description (5, 6 or 22), so a new
// selection kind has to be added to this list to be created.
Phase* MakeSelectPhase(int kind, QuaI* scene, int row) {
    return MakeKindOf<TrackerSelectPhase, TrackerAdjSelectPhase, SelTkByTypePhase>(kind, scene, row);
}
