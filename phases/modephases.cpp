// The option and mode kinds store nothing: each answers some queries from its parameters on
// every call. A choice of -1 passes the input's answer, a value gives that value, and "Main"
// (also "From Main", "Original") reads the regular scene; a stored choice outside its list
// passes the input's answer.
#include "phases/modephases.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "phases/framerange.h"
#include "phases/handkind.h"
#include "phases/kinddesc.h"
#include "scene/quai.h"
#include "scene/tables.h"

namespace {

// The upper bound still fits a signed 32-bit int, which is how the code reads frame parameters;
// ValidateParams later narrows the seed frames to the length of the target's shot.
constexpr const char* kFrames = "0 2000000000";
// Queries either leave -1 out of their list of accepted choices or test for it, so a parameter
// holding it leads to the input's answer. Rows whose list starts at 0, such as Start Auto, use 0
// for the same purpose.
constexpr int kUnchanged = -1;

constexpr const char* kOptGroup = "SolverOpt Phase";
constexpr const char* kSeedAutoHelp =
    "Source of the start seed frame number. Given: on this panel. Main: from the main Solver panel checkbox";
constexpr const char* kEndAutoHelp =
    "Source of the end seed frame number. Given: on this panel. Main: from the main Solver panel checkbox";
namespace seeding {
// These values are the parameter indices, so existing entries must keep their numbers. A new
// parameter goes at the end: UpgradeParams recognises older nodes by their having too few
// parameters to reach kEffort.
enum Param {
    kDirection,
    kStartAuto,
    kEndAuto,
    kStart,
    kStop,
    kWeightMode,
    kWeight,
    kTransitionMode,
    kTransition,
    kNoFarConvert,
    kEffort
};
// Each row names its parameter through P(), so row order is independent of the enum: Effort is the
// third row but the last parameter. Choices written without a number count up from 0, so in
// "Unchanged|Automatic|Given|Main" Given is 2, which must agree with SeedAuto.
const PhaseParamDesc kOptTable[] = {
    {0, 13, 14, -2, phaseattr::kObject, -1, "object", "Object", "both", "0", "Solver (seed) Options for this object",
     kOptGroup},
    {0, 12, 14, -2, P(kDirection), -1, "dirhint", "Direction",
     "-1=Unchanged|0=Auto|1=Left|2=Right|3=Upwards|4=Downwards|5=Push In|6=Pull Back", "0",
     "The new desired solver direction hint for the object", kOptGroup},
    {0, 12, 14, -2, P(kEffort), -1, "sure", "Effort", "-1=Unchanged|0=Normal|1=Slow/Sure", "0",
     "Slow but sure --- more effort finding an initial seed", kOptGroup},
    {0, 12, 14, -2, P(kStartAuto), -1, "stauto", "Start Auto", "Unchanged|Automatic|Given|Main", "0", kSeedAutoHelp,
     kOptGroup},
    {0, 4, 14, -2, P(kStart), -1, "start", "Start Frame", kFrames, "0", "Start seed frame in the region to be solved",
     kOptGroup},
    {0, 10, -1, -1, -1, -1, "getf0", "Set 'in' frame", "0", "", "Store the current frame# as the start seed frame",
     kOptGroup},
    {0, 12, 14, -2, P(kEndAuto), -1, "enauto", "Ending Auto", "Unchanged|Automatic|Given|Input|Main", "0", kEndAutoHelp,
     kOptGroup},
    {0, 4, 14, -2, P(kStop), -1, "stop", "End Frame", kFrames, "0", "End seed frame in the region to be solved",
     kOptGroup},
    {0, 10, -1, -1, -1, -1, "getf1", "Set 'out' frame", "1", "", "Store the current frame# as the end seed frame",
     kOptGroup},
    {0, 12, 14, -2, P(kWeightMode), -1, "weimd", "Weight Mode", "-1=Unchanged|0=Given|1=Main", "0",
     "What weight to use: unchanged(input), given here, or solver panel", kOptGroup},
    {0, 3, 14, -2, P(kWeight), -1, "weight", "Weight", "0 10 0.01", "0",
     "Object's weight in the solve, subject to weight mode", kOptGroup},
    {0, 12, 14, -2, P(kTransitionMode), -1, "trmd", "Trans. Mode", "-1=Unchanged|0=Given|1=Main", "0",
     "What transition value to use: unchanged(input), given here, or from solver panel", kOptGroup},
    {0, 2, 14, -2, P(kTransition), -1, "transition", "Transition", "0 100", "0",
     "Transition value, blending as trackers appear or disappear, subject to the transition mode", kOptGroup},
    {0, 12, 14, -2, P(kNoFarConvert), -1, "nfc", "No Far Convrt",
     "-1=Unchanged|0=Allow|1=Prohibit|2=Make ZWT|3=Disable|-2=Main", "0",
     "Permission for the solver to convert marginal trackers from normal to far?", kOptGroup},
};
const KindDesc kDesc{12, "Solver Seeding", "Solver", "Set solving seeding options for an object", kOptTable};
}  // namespace seeding

constexpr const char* kModeGroup = "Tracker Mode Phase";
// The entries after -1 count up from it, giving No 0, Yes 1 and Main 2. These are the values of
// YesNo, so a change to the order here must be made there too.
constexpr const char* kYesNoMain = "-1=Unchanged|No|Yes|Main";
constexpr const char* kSeedHelp =
    "Whether the tracker is considered a seed or not. No/Yes: as specified here. Main: from the main Coordinate "
    "System panel";
constexpr const char* kPeggedHelp =
    "Whether the tracker is pegged exactly to its coordinates. No/Yes: as specified here. Main: from the main "
    "Coordinate System panel";
namespace trkmode {
// InitParams sets every index from kIsSeed up to kWeightMode to -1 in one loop, so a parameter
// that is not a choice must stay outside that span, as kWeight does.
enum Param { kIsSeed, kIsGolden, kIsZwt, kIsPegged, kIsFar, kWeightMode, kWeight };
// The golden row says Original where the other yes/no rows say Main, but the entry has the same
// value, 2, and YesNoMain treats it the same way.
const PhaseParamDesc kModeTable[] = {
    {0, 12, 14, -2, P(kIsSeed), -1, "isSeed", "Is Seed?", kYesNoMain, "0", kSeedHelp, kModeGroup},
    {0, 12, 14, -2, P(kIsGolden), -1, "isGolden", "Is Golden?", "-1=Unchanged|No|Yes|Original", "0",
     "Whether the tracker is 'golden' or not: a golden tracker won't be converted to far even if that is allowed. "
     "Original: from the tracker's own setting.",
     kModeGroup},
    {0, 12, 14, -2, P(kIsZwt), -1, "isZWT", "Is ZWT?", kYesNoMain, "0",
     "Is a zero-weighted-tracker (ZWT)? Doesn't affect solve. No/Yes: as specified here. Main: from the main Tracker "
     "panel",
     kModeGroup},
    {0, 12, 14, -2, P(kIsPegged), -1, "isPegged", "Is Pegged?", kYesNoMain, "0", kPeggedHelp, kModeGroup},
    {0, 12, 14, -2, P(kIsFar), -1, "wantFar", "Is Far?", kYesNoMain, "0",
     "Whether the tracker is solved as a 'far' (away) tracker. No/Yes: as specified here. Main: from the main "
     "Coordinate System panel",
     kModeGroup},
    {0, 12, 14, -2, P(kWeightMode), -1, "weimd", "Weight Mode", "-1=Unchanged|0=Given|1=Main", "0",
     "What weight to use: unchanged(input), given here, or Tracker panel", kModeGroup},
    {0, 3, 14, -2, P(kWeight), -1, "weight", "Weight", "0 10 0.01", "0",
     "Selected trackers' weight in the solve, subject to weight mode", kModeGroup},
};
const KindDesc kDesc{13, "Tracker Modes", "Tracker", "Change the modes of selected trackers", kModeTable};
}  // namespace trkmode

// The tracker-constraints table in its three axis conventions: Y up as stored (0), Z up with
// Y shown negated (1), Z up (any other).
namespace constrain {
// kXPolarity, kYPolarity and kZPolarity must stay adjacent and in this order, because
// GetAxisCnsFlags reaches them as kXPolarity + axis. All the indices lie below kKeptParams, so
// ChoiceFor serves this kind from its kept values.
enum Param { kIsSeed, kIsPegged, kAxisLocks, kReplaceValues, kX, kY, kZ, kLinks, kXPolarity, kYPolarity, kZPolarity };
constexpr const char* kCnsGroup = "Tracker Constraints Phase";
// The rows are shared by the three conventions, and the arguments supply what differs. Labels
// follow the axis as shown, while key and parameter follow the axis as stored: with Z up, the row
// labelled Y has the key "zpos" and edits kZ. Swapping a key without its parameter would attach
// the value to the other axis.
#define TRK_CONSTRAIN_ROWS(AXES, POS, Y_KEY, Y_PARAM, Z_KEY, Z_PARAM, Z_RANGE, YP_KEY, YP_PARAM, ZP_KEY, ZP_PARAM)     \
    {0,                                                                                                                \
     12,                                                                                                               \
     14,                                                                                                               \
     -2,                                                                                                               \
     P(kAxisLocks),                                                                                                    \
     -1,                                                                                                               \
     "axismode",                                                                                                       \
     "Axis Locks",                                                                                                     \
     AXES,                                                                                                             \
     "0",                                                                                                              \
     "Axis constraint mode for the tracker(s). Main: from the main Coordinate System panel",                           \
     kCnsGroup},                                                                                                       \
        {0,                                                                                                            \
         12,                                                                                                           \
         14,                                                                                                           \
         -2,                                                                                                           \
         P(kLinks),                                                                                                    \
         -1,                                                                                                           \
         "unlink",                                                                                                     \
         "Change links?",                                                                                              \
         "0=Unchanged|1=Remove|2=Main",                                                                                \
         "0",                                                                                                          \
         "Remove all links from the selected trackers, or restore them to the values on the main Coordinate "          \
         "System panel",                                                                                               \
         kCnsGroup},                                                                                                   \
        {0,                                                                                                            \
         12,                                                                                                           \
         14,                                                                                                           \
         -2,                                                                                                           \
         P(kReplaceValues),                                                                                            \
         -1,                                                                                                           \
         "posmode",                                                                                                    \
         "Replace Vals",                                                                                               \
         POS,                                                                                                          \
         "0",                                                                                                          \
         "What seed coordinates to replace with the values on this panel",                                             \
         kCnsGroup},                                                                                                   \
        {0,        5, 14, -2, P(kX), -1, "xpos", "X", "-1.0e10 1.0e10 0.1", "0", "X coordinate for the seed position", \
         kCnsGroup},                                                                                                   \
        {0,                                                                                                            \
         5,                                                                                                            \
         14,                                                                                                           \
         -2,                                                                                                           \
         P(Y_PARAM),                                                                                                   \
         -1,                                                                                                           \
         Y_KEY,                                                                                                        \
         "Y",                                                                                                          \
         "-1.0e10 1.0e10 0.1",                                                                                         \
         "0",                                                                                                          \
         "Y coordinate for the seed position",                                                                         \
         kCnsGroup},                                                                                                   \
        {0, 5, 14, -2, P(Z_PARAM), -1, Z_KEY, "Z", Z_RANGE, "0", "Z coordinate for the seed position", kCnsGroup},     \
        {0,                                                                                                            \
         12,                                                                                                           \
         14,                                                                                                           \
         -2,                                                                                                           \
         P(kXPolarity),                                                                                                \
         -1,                                                                                                           \
         "xpol",                                                                                                       \
         "X Polarity",                                                                                                 \
         "-1=Unchanged|None|X>0|X<0|Main",                                                                             \
         "0",                                                                                                          \
         "Require the tracker's X value to be <0 or >0. Main: from main Coordinate System panel.",                     \
         kCnsGroup},                                                                                                   \
        {0,                                                                                                            \
         12,                                                                                                           \
         14,                                                                                                           \
         -2,                                                                                                           \
         P(YP_PARAM),                                                                                                  \
         -1,                                                                                                           \
         YP_KEY,                                                                                                       \
         "Y Polarity",                                                                                                 \
         "-1=Unchanged|None|Y>0|Y<0|Main",                                                                             \
         "0",                                                                                                          \
         "Require the tracker's Y value to be <0 or >0. Main: from the main Coordinate System panel.",                 \
         kCnsGroup},                                                                                                   \
        {0,                                                                                                            \
         12,                                                                                                           \
         14,                                                                                                           \
         -2,                                                                                                           \
         P(ZP_PARAM),                                                                                                  \
         -1,                                                                                                           \
         ZP_KEY,                                                                                                       \
         "Z Polarity",                                                                                                 \
         "-1=Unchanged|None|Z>0|Z<0|Main",                                                                             \
         "0",                                                                                                          \
         "Require the tracker's Z value to be <0 or >0. Main: from the main Coordinate System panel.",                 \
         kCnsGroup},                                                                                                   \
        {0, 12, 14, -2, P(kIsSeed), -1, "isSeed", "Is Seed?", kYesNoMain, "0", kSeedHelp, kCnsGroup},                  \
        {0, 12, 14, -2, P(kIsPegged), -1, "isPegged", "Is Pegged?", kYesNoMain, "0", kPeggedHelp, kCnsGroup},
// The numbers are axis masks in stored axes, X 1, Y 2 and Z 4, so "X,Z" is 1 + 4 = 5. Here 0 is a
// real answer, no axis locked, which is why Unchanged needs -1.
constexpr const char* kAxesYUp = "-1=Unchanged|0=None|7=All|1=X|2=Y|4=Z|3=X,Y|5=X,Z|6=Y,Z|8=Main";
// Replacing no coordinate is the same as leaving the position alone, so 0 serves as Unchanged and
// there is no -1 entry.
constexpr const char* kPosYUp = "0=Unchanged|7=All|1=X|2=Y|4=Z|3=X,Y|5=X,Z|6=Y,Z|8=From Main";
// With Z up the labels of Y and Z trade masks: the shown Y is the stored Z, 4, and the shown Z is
// the stored Y, 2. "X,Y" therefore becomes 1 + 4 = 5 and "X,Z" becomes 3, while "Y,Z" stays 6. The
// queries can then work on stored axes without knowing the convention.
constexpr const char* kAxesZUp = "-1=Unchanged|0=None|7=All|1=X|4=Y|2=Z|5=X,Y|3=X,Z|6=Y,Z|8=Main";
constexpr const char* kPosZUp = "0=Unchanged|7=All|1=X|4=Y|2=Z|5=X,Y|3=X,Z|6=Y,Z|8=From Main";
const PhaseParamDesc kCnsTableYUp[] = {TRK_CONSTRAIN_ROWS(
    kAxesYUp, kPosYUp, "ypos", kY, "zpos", kZ, "-1.0e10 1.0e10 0.1 1.0", "ypol", kYPolarity, "zpol", kZPolarity)};
const PhaseParamDesc kCnsTableZUpNeg[] = {TRK_CONSTRAIN_ROWS(
    kAxesZUp, kPosZUp, "zpos", kZ, "ypos", kY, "-1.0e10 1.0e10 0.1 -1.0", "zpol", kZPolarity, "ypol", kYPolarity)};
const PhaseParamDesc kCnsTableZUp[] = {TRK_CONSTRAIN_ROWS(
    kAxesZUp, kPosZUp, "zpos", kZ, "ypos", kY, "-1.0e10 1.0e10 0.1 1.0", "zpol", kZPolarity, "ypol", kYPolarity)};
#undef TRK_CONSTRAIN_ROWS
// The descriptor carries the Y up table alone; GetParamTable hands out the other two by variant.
const KindDesc kDesc{14, "Tracker Constraints", "Tracker", "Change the coordinate system setup of selected trackers",
                     kCnsTableYUp};
}  // namespace constrain

namespace trksolve {
enum Param { kAction };
constexpr const char* kSolveGroup = "Tracker Solve Mode Phase";
// Counting up from -1, Un-solve is 0, Solve 1, Solve@Seed 2 and Seed@Solve 3, the values of
// SolveAction.
const PhaseParamDesc kSolveTable[] = {
    {0, 12, 14, -2, P(kAction), -1, "mode", "Action", "-1=Unchanged|Un-solve|Solve|Solve@Seed|Seed@Solve", "0",
     "Update the solve status of the selected trackers, making them no longer solved, solved at the incoming "
     "coordinates, or solved at their seed coordinates",
     kSolveGroup},
};
const KindDesc kDesc{15, "Tracker Solve Status", "Tracker", "Change the solve mode of selected trackers", kSolveTable};
}  // namespace trksolve

// Start and end auto choices.
enum SeedAuto { kAutoUnchanged = 0, kAutomatic = 1, kGiven = 2, kStartMain = 3, kEndInput = 3, kEndMain = 4 };
// The choices of the kinds' "No/Yes/Main" rows.
enum YesNo { kNo = 0, kYes = 1, kFromMain = 2 };

// Overrides the solver options of one object, the node's target. Each query first asks Mine; for
// any other object it uses kOutside as the choice, which matches no case and so ends at the
// BasePhase answer.
class SolverOptPhase : public KindOf<HandKindPhase, seeding::kDesc> {
public:
    using enum seeding::Param;
    using KindOf::KindOf;
    // A new node changes nothing until a choice is made, since every mode starts as unchanged. The
    // frames, weight and transition are nevertheless filled from the regular scene, so switching a
    // mode to Given starts from the active object's current values.
    void InitParams() override {
        StartInit();
        const ObjIndex a(scene->activeObject);
        SetTargetObject(a);
        SetParamInt(kDirection, kUnchanged);
        SetParamInt(kStartAuto, kAutoUnchanged);
        SetParamInt(kEndAuto, kAutoUnchanged);
        Main([&](Phase& m) {
            SetParamInt(kStart, m.GetSeedStartFrame(a));
            SetParamInt(kStop, m.GetSeedEndFrame(a));
            SetParamDouble(kWeight, m.GetSolveWeight(a));
            SetParamInt(kTransition, m.GetTransition(a));
            // The values are stored inside the callback; this result is not used.
            return 0;
        });
        SetParamInt(kWeightMode, kUnchanged);
        SetParamInt(kTransitionMode, kUnchanged);
        SetParamInt(kNoFarConvert, kUnchanged);
        SetParamInt(kEffort, kUnchanged);
    }
    // With kEffort at index 10, a node holding 11 or more parameters is current and false is
    // returned. A shorter one gets Effort as unchanged, so it goes on passing the input's answer.
    bool UpgradeParams() override {
        if (ParamCount() > kEffort) return false;
        SetParamInt(kEffort, kUnchanged);
        return true;
    }
    // Keeps the stored seed frames within the target's shot. Without a target or a shot there is
    // no length to clamp against, so the values stay as they are.
    void ValidateParams() override {
        const int target = Target();
        int shot = -1;
        if (target < 0 || ObjectShot(shot, ObjIndex(target)) < 0) return;
        int start = GetParamInt(kStart), stop = GetParamInt(kStop);
        ClampFrameRange(start, stop, ShotFrameCount(shot));
        // Writing back just what the clamp altered leaves a range that was already valid
        // untouched.
        if (start != GetParamInt(kStart)) SetParamInt(kStart, start);
        if (stop != GetParamInt(kStop)) SetParamInt(kStop, stop);
    }
    // The ids match the "0" and "1" given in the two Set frame rows of kOptTable.
    void OnButton(int id) override {
        if (id == 0) StoreCurrentFrame(kStart);
        if (id == 1) StoreCurrentFrame(kStop);
    }

    // The Direction numbers are returned unconverted, so the numbering in the table is also the
    // numbering the callers of this query receive.
    int GetObjectAttr19(const ObjIndex& obj) override {
        const int v = Mine(obj) ? Choice(kDirection, {0, 1, 2, 3, 4, 5, 6}) : kOutside;
        return v == kOutside ? BasePhase::GetObjectAttr19(obj) : v;
    }
    int GetSlowSure(const ObjIndex& obj) override {
        const int v = Mine(obj) ? Choice(kEffort, {0, 1}) : kOutside;
        return v == kOutside ? BasePhase::GetSlowSure(obj) : v;
    }
    // Unchanged is 0 and is missing from the list, so it ends at the input's answer. Among the
    // listed choices Automatic alone answers true. The frame itself comes from GetSeedStartFrame,
    // which reads the same parameter.
    bool GetStartAuto(const ObjIndex& obj) override {
        const int v = Mine(obj) ? Choice(kStartAuto, {kAutomatic, kGiven, kStartMain}) : kOutside;
        return v == kOutside ? BasePhase::GetStartAuto(obj) : v == kAutomatic;
    }
    // The end list has one more choice than the start list, so 3 means Input here and Main is 4.
    // Input answers false, meaning not automatic, while GetSeedEndFrame still takes the frame from
    // the input.
    bool GetEndAuto(const ObjIndex& obj) override {
        const int v = Mine(obj) ? Choice(kEndAuto, {kAutomatic, kGiven, kEndInput, kEndMain}) : kOutside;
        return v == kOutside ? BasePhase::GetEndAuto(obj) : v == kAutomatic;
    }
    // Unchanged and Automatic both fall through to the input's frame. No list is needed, because a
    // stored value that matches neither test falls through as well.
    int GetSeedStartFrame(const ObjIndex& obj) override {
        const int v = Mine(obj) ? GetParamInt(kStartAuto) : kOutside;
        if (v == kGiven) return GetParamInt(kStart);
        if (v == kStartMain) return Main([&](Phase& m) { return m.GetSeedStartFrame(obj); });
        return BasePhase::GetSeedStartFrame(obj);
    }
    // Compare with kEndMain here, not kStartMain: the latter is 3, which for the end frame means
    // Input and must reach the last line.
    int GetSeedEndFrame(const ObjIndex& obj) override {
        const int v = Mine(obj) ? GetParamInt(kEndAuto) : kOutside;
        if (v == kGiven) return GetParamInt(kStop);
        if (v == kEndMain) return Main([&](Phase& m) { return m.GetSeedEndFrame(obj); });
        return BasePhase::GetSeedEndFrame(obj);
    }
    // Mode 0 gives the stored weight and mode 1 the regular scene's. Any other mode, for example
    // 7, passes the input's weight, unlike TrkModePhase::GetWeightAt, where such a mode gives 0.0.
    // The tests depend on kOutside being neither 0 nor 1.
    double GetSolveWeight(const ObjIndex& obj) override {
        const int v = Mine(obj) ? GetParamInt(kWeightMode) : kOutside;
        if (v == 0) return GetParamDouble(kWeight);
        if (v == 1) return Main([&](Phase& m) { return m.GetSolveWeight(obj); });
        return BasePhase::GetSolveWeight(obj);
    }
    // Follows the same mode numbers as GetSolveWeight, but with its own mode parameter, so weight
    // and transition can come from different sources.
    int GetTransition(const ObjIndex& obj) override {
        const int v = Mine(obj) ? GetParamInt(kTransitionMode) : kOutside;
        if (v == 0) return GetParamInt(kTransition);
        if (v == 1) return Main([&](Phase& m) { return m.GetTransition(obj); });
        return BasePhase::GetTransition(obj);
    }
    // The answers 0 to 3 are returned as stored, and -1 already means unchanged, so Main is -2. It
    // has to be handled before the final return, or -2 would be given out as if it were an answer.
    int GetFarConversion(const ObjIndex& obj) override {
        const int v = Mine(obj) ? Choice(kNoFarConvert, {-2, 0, 1, 2, 3}) : kOutside;
        if (v == -2) return Main([&](Phase& m) { return m.GetFarConversion(obj); });
        return v == kOutside ? BasePhase::GetFarConversion(obj) : v;
    }

private:
    // A node without a target has a negative Target(). The row test keeps an object index of -1
    // from matching it and picking up this node's options.
    bool Mine(const ObjIndex& obj) { return obj.row >= 0 && obj.row == Target(); }
};

// What the tracker kinds share: they answer only for the trackers selected as their input
// sees them.
class TrackerModeKind : public HandKindPhase {
public:
    using HandKindPhase::HandKindPhase;

protected:
    // Parameter i when t is selected and the choice is in the list and not -1; else kOutside.
    int ChoiceFor(int tracker, int i, std::initializer_list<int> values) {
        // Tests run from cheap to costly: tracker range, then the stored choice, and the selection
        // last. A node whose choice is unchanged therefore answers without building the selection
        // list.
        const Values& kv = Kept();
        if (tracker < 0 || tracker >= kv.trackers) return kOutside;
        // Indices below kKeptParams use the values read in one go by Kept; a higher index is still
        // correct but reads its parameter on each call.
        const int v = i >= 0 && i < kKeptParams ? ChoiceOf(kv.params[i], values) : Choice(i, values);
        if (v == kOutside || v == kUnchanged || !Selected(tracker)) return kOutside;
        return v;
    }
    // IsTrackerSelected, read for every tracker at once at the scene's revision: the
    // selection is stored data, whether the node's own or its input's.
    bool Selected(int tracker) {
        // Kept apart from the parameter values, so that it is filled just when an answer really
        // depends on the selection.
        Keep(keptSelected, [&] {
            // A negative count is raised to 0 before the cast, which would otherwise turn it into
            // a huge size.
            selected.assign(size_t(std::max(TrackerCount(), 0)), 0);
            for (size_t t = 0; t < selected.size(); ++t) selected[t] = IsTrackerSelected(int(t)) ? 1 : 0;
        });
        // A tracker outside the kept list is asked about directly, so a list that is too short
        // costs time but does not change the answer.
        if (tracker >= 0 && size_t(tracker) < selected.size()) return selected[size_t(tracker)] != 0;
        return IsTrackerSelected(tracker);
    }
    // The No/Yes/Main pattern: the input's answer, the choice, or the regular scene's.
    template <class F>
    bool YesNoMain(int tracker, int i, F query) {
        // The same query runs on whichever phase is to answer, the input or the regular scene, so
        // a caller writes it once. For example, a stored 1 for a selected tracker gives true
        // without running it, 2 runs it on the regular scene, and -1 or an unselected tracker runs
        // it on the input.
        const int v = ChoiceFor(tracker, i, {kNo, kYes, kFromMain});
        if (v == kOutside) return query(In());
        if (v == kFromMain) return Main([&](Phase& m) { return query(m); });
        return v == kYes;
    }

private:
    // The tracker count and the first parameters as the scene holds them now.
    static constexpr int kKeptParams = 12;
    // The parameters are held as int, which suits choices. Weights and coordinates must be read
    // through their own double getters, since their fractions would be lost here.
    struct Values {
        int trackers = 0;
        int params[kKeptParams] = {};
    };
    // Returns a reference to a member that a later refill overwrites, so callers should use it at
    // once rather than hold on to it.
    const Values& Kept() {
        Keep(kept, [&] {
            values.trackers = TrackerCount();
            for (int i = 0; i < kKeptParams; ++i) values.params[i] = GetParamInt(i);
        });
        return values;
    }
    // Gives the value back if it is in the list, so the caller can compare it directly with its
    // choices. An unlisted value becomes kOutside and is treated as no choice at all.
    static int ChoiceOf(int v, std::initializer_list<int> list) {
        for (int x : list)
            if (x == v) return v;
        return kOutside;
    }
    KeptValues kept;
    Values values;
    KeptValues keptSelected;
    std::vector<uint8_t> selected;
};

// Each yes/no query pairs one parameter with the Phase method of the same meaning and leaves the
// decision to YesNoMain. The weight has a mode and a value instead, and so has its own gate,
// WeightModeApplies.
class TrkModePhase : public KindOf<TrackerModeKind, trkmode::kDesc> {
public:
    using enum trkmode::Param;
    using KindOf::KindOf;
    void InitParams() override {
        StartInit();
        // Covers the five yes/no choices and the weight mode, indices 0 to 5, and stops before the
        // weight itself.
        for (int i = kIsSeed; i <= kWeightMode; ++i) SetParamInt(i, kUnchanged);
        // Stored as a keyed value because GetWeightAt reads it per frame, and because
        // UpgradeParams takes an animated weight as the sign that nothing is left to convert.
        SetParamKeyed(kWeight, 1.0);
    }
    // Converts a weight stored as a plain value to a keyed one holding the same number. The old
    // value is read as an argument, before the call replaces it. Once the weight is animated,
    // false is returned.
    bool UpgradeParams() override {
        if (IsParamAnimated(kWeight)) return false;
        SetParamKeyed(kWeight, GetParamDouble(kWeight));
        return true;
    }

    bool GetTrackerSeed(int t) override {
        return YesNoMain(t, kIsSeed, [t](Phase& p) { return p.GetTrackerSeed(t); });
    }
    // The "Is Golden?" choice answers this query, and its Original entry takes the tracker's own
    // setting from the regular scene.
    bool HasNoBlipLink(int t) override {
        return YesNoMain(t, kIsGolden, [t](Phase& p) { return p.HasNoBlipLink(t); });
    }
    bool IsZwt(int t) override {
        return YesNoMain(t, kIsZwt, [t](Phase& p) { return p.IsZwt(t); });
    }
    bool IsPegged(int t) override {
        return YesNoMain(t, kIsPegged, [t](Phase& p) { return p.IsPegged(t); });
    }
    bool GetFar(int t) override {
        return YesNoMain(t, kIsFar, [t](Phase& p) { return p.GetFar(t); });
    }
    // Weight is asked per frame: Given evaluates the keyed parameter at that frame, and Main
    // passes the frame on to the regular scene.
    double GetWeightAt(int t, int frame) override {
        if (!WeightModeApplies(t)) return BasePhase::GetWeightAt(t, frame);
        switch (GetParamInt(kWeightMode)) {
        case 0: return GetParamAtFrame(kWeight, frame);
        case 1: return Main([&](Phase& m) { return m.GetWeightAt(t, frame); });
        default: return 0.0;
        }
    }
    // Must take the same branches as GetWeightAt, or a caller would be told about weights from a
    // different source than the one it then reads. The constant 0.0 of the default case there is
    // matched by false here.
    bool HasSeveralWeights(int t) override {
        if (!WeightModeApplies(t)) return BasePhase::HasSeveralWeights(t);
        switch (GetParamInt(kWeightMode)) {
        case 0: return IsParamAnimated(kWeight);
        case 1: return Main([&](Phase& m) { return m.HasSeveralWeights(t); });
        default: return false;
        }
    }

private:
    // Every weight mode but -1 answers, values outside the list with no weight.
    bool WeightModeApplies(int t) {
        // The range is tested first because Selected would pass an unknown index on to
        // IsTrackerSelected. The mode comes before the selection so that an unchanged node does
        // not need the selection list.
        return t >= 0 && t < TrackerCount() && GetParamInt(kWeightMode) != kUnchanged && Selected(t);
    }
};

// Unchanged is 0 here, not -1, so GetLockTarget leaves it out of its list to let the input answer.
enum class Links { Unchanged = 0, Remove = 1, Main = 2 };
// Axis masks run from 0 to 7, so 8 is the first number that cannot be a set of axes. Both Axis
// Locks and Replace Vals use it, and it must be tested before a value is treated as a mask.
constexpr int kAxesMain = 8;

// Replaces parts of a tracker's coordinate setup: seed, peg, axis locks, position, link and
// polarity. The parts are independent, so a node can, for example, lock axes while leaving the
// seed position to the input. Everything is stored in Y up axes, whichever table is shown.
class TrkConstrainPhase : public KindOf<TrackerModeKind, constrain::kDesc> {
public:
    using enum constrain::Param;
    using KindOf::KindOf;
    void InitParams() override {
        StartInit();
        for (int i : {kIsSeed, kIsPegged, kAxisLocks}) SetParamInt(i, kUnchanged);
        // The two rows without a -1 entry, this one and kLinks, start at 0, which is their
        // unchanged value.
        SetParamInt(kReplaceValues, 0);
        for (int i : {kX, kY, kZ}) SetParamDouble(i, 0.0);
        SetParamInt(kLinks, int(Links::Unchanged));
        for (int i : {kXPolarity, kYPolarity, kZPolarity}) SetParamInt(i, kUnchanged);
    }
    // Switching the variant changes labels, numbering and row bindings but not the stored
    // parameters, so a node keeps its meaning when the axis convention changes. Any variant other
    // than 0 and 1 gets the plain Z up table.
    int GetParamTable(const PhaseParamDesc*& rows, int variant) override {
        if (variant == 0) return KindOf::GetParamTable(rows, variant);
        if (variant == 1) return TableRows(constrain::kCnsTableZUpNeg, rows);
        return TableRows(constrain::kCnsTableZUp, rows);
    }

    bool GetTrackerSeed(int t) override {
        return YesNoMain(t, kIsSeed, [t](Phase& p) { return p.GetTrackerSeed(t); });
    }
    bool IsPegged(int t) override {
        return YesNoMain(t, kIsPegged, [t](Phase& p) { return p.IsPegged(t); });
    }
    // The list holds every mask from 0 to 7. Because 0 is in it, None really removes the input's
    // locks instead of passing them on.
    int GetLockAxes(int t) override {
        const int v = ChoiceFor(t, kAxisLocks, {0, 7, 1, 2, 4, 3, 5, 6, kAxesMain});
        if (v == kOutside) return BasePhase::GetLockAxes(t);
        if (v == kAxesMain) return Main([&](Phase& m) { return m.GetLockAxes(t); });
        return v;
    }
    Vec3& GetSeedPos(Vec3& out, int t) override {
        // The input's position is fetched first so that axes not being replaced keep it. With
        // choice 5, an input of (10, 20, 30) and panel values X 1 and Z 3, the result is (1, 20,
        // 3).
        BasePhase::GetSeedPos(out, t);
        const int v = ChoiceFor(t, kReplaceValues, {7, 1, 2, 4, 3, 5, 6, kAxesMain});
        if (v == kOutside) return out;
        if (v == kAxesMain) {
            // The whole position is written through out; x is returned just to give the callback a
            // simple result.
            Main([&](Phase& m) { return m.GetSeedPos(out, t).x; });
            return out;
        }
        if (v & 1) out.x = GetParamDouble(kX);
        if (v & 2) out.y = GetParamDouble(kY);
        if (v & 4) out.z = GetParamDouble(kZ);
        return out;
    }
    // A removed link is reported as -1, in the returned reference and in out alike, since both are
    // the same variable.
    int& GetLockTarget(int& out, int t) override {
        const int v = ChoiceFor(t, kLinks, {int(Links::Remove), int(Links::Main)});
        if (v == int(Links::Remove)) return out = -1;
        if (v == int(Links::Main)) return out = Main([&](Phase& m) { return m.GetLockTarget(out, t); });
        return BasePhase::GetLockTarget(out, t);
    }
    // The polarities apply to every tracker, selected or not.
    int GetAxisCnsFlags(int t) override {
        // Starts from the input's flags so that an axis left unchanged keeps its bits while the
        // others are edited one by one.
        int f = BasePhase::GetAxisCnsFlags(t);
        // Holds the regular scene's flags once an axis needs them, so three axes set to Main share
        // one query. The -1 marks them as not read yet.
        int g = -1;
        for (int axis = 0; axis < 3; ++axis) {
            // An axis owns two bits: the low one requires a positive value, the one four places up
            // a negative value. X has 1 and 16, Y has 2 and 32, Z has 4 and 64, so for Y both is
            // 34.
            const int b = 1 << axis, both = b | (b << 4);
            // Each case clears both bits before setting one, so that an axis cannot end up
            // required to be positive and negative at once. If the input has X>0, flag 1, and the
            // choice is X<0, the result is (1 & ~17) | 16 = 16.
            switch (Choice(kXPolarity + axis, {0, 1, 2, 3})) {
            case 0: f &= ~both; break;
            case 1: f = (f & ~both) | b; break;
            case 2: f = (f & ~both) | (b << 4); break;
            case 3:
                if (g < 0) g = Main([&](Phase& m) { return m.GetAxisCnsFlags(t); });
                // Takes just this axis's two bits from the regular scene; the other axes keep what
                // their own choices gave them.
                f = (f & ~both) | (g & both);
                break;
            default: break;
            }
        }
        return f;
    }
};

enum class SolveAction { Unsolve = 0, Solve = 1, SolveAtSeed = 2, SeedAtSolve = 3 };

// One action has to be reflected in several queries: status, solved position, seed position, seed
// flag and mocap count. A new action must be considered in each of them, or callers would see a
// tracker whose answers contradict each other.
class TrkSolvePhase : public KindOf<TrackerModeKind, trksolve::kDesc> {
public:
    using enum trksolve::Param;
    using KindOf::KindOf;
    void InitParams() override {
        StartInit();
        SetParamInt(kAction, kUnchanged);
    }

    // Seed@Solve changes the seed and not the solve, so it shares the default case with no action
    // and keeps the input's status.
    int GetSolveStatus(int t) override {
        switch (Action(t)) {
        case SolveAction::Unsolve: return 0;
        case SolveAction::Solve:
        case SolveAction::SolveAtSeed: return 1;
        default: return BasePhase::GetSolveStatus(t);
        }
    }
    // Solve goes to the default case: it changes the status but keeps the incoming solved
    // position. Un-solve gives the origin, so no old position remains beside a status of 0.
    Vec3& GetSolvedPos(Vec3& out, int t) override {
        switch (Action(t)) {
        case SolveAction::Unsolve: return out = Vec3{};
        // Asks BasePhase for the seed, so the position is the one coming in and does not pass
        // through this class's own GetSeedPos.
        case SolveAction::SolveAtSeed: return BasePhase::GetSeedPos(out, t);
        default: return BasePhase::GetSolvedPos(out, t);
        }
    }
    // The mirror image of Solve@Seed: the incoming solved position is given out as the seed. Using
    // BasePhase keeps the two overrides from feeding each other.
    Vec3& GetSeedPos(Vec3& out, int t) override {
        if (Action(t) == SolveAction::SeedAtSolve) return BasePhase::GetSolvedPos(out, t);
        return BasePhase::GetSeedPos(out, t);
    }
    bool GetTrackerSeed(int t) override {
        // A tracker becomes a seed here if the input reports it as solved. One that is unsolved
        // keeps the input's seed flag.
        if (Action(t) == SolveAction::SeedAtSolve && BasePhase::GetSolveStatus(t) != 0) return true;
        return BasePhase::GetTrackerSeed(t);
    }
    // Un-solve has to clear this count as well as the status and the position.
    int GetMocapCount(int t) override { return Action(t) == SolveAction::Unsolve ? 0 : BasePhase::GetMocapCount(t); }

private:
    // Matches no named action, so switches send it to their default case and comparisons fail. The
    // query methods can then work with SolveAction alone and need not know kOutside.
    static constexpr SolveAction kNone = SolveAction(-1);
    SolveAction Action(int t) {
        const int v = ChoiceFor(t, kAction, {0, 1, 2, 3});
        return v == kOutside ? kNone : SolveAction(v);
    }
};

}  // namespace

// The kind number in each class's kDesc, 12 to 15 here, identifies the class to build, so a new
// kind has to be added to this type list as well as given a descriptor.
Phase* MakeModePhase(int kind, QuaI* scene, int row) {
    return MakeKindOf<SolverOptPhase, TrkModePhase, TrkConstrainPhase, TrkSolvePhase>(kind, scene, row);
}
