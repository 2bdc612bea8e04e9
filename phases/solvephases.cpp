// The solver kind runs a whole solve on what reaches it and the align kind an alignment-only
// solve of its target, each storing the results in its own node. The clean-start kind hides
// the solution of every object the coming solve will solve, so that it starts afresh; the
// mode kind changes which objects are solved and how; the range kind changes the frames of a
// shot (and of its stereo twin) that are solved.
#include "phases/solvephases.h"

#include "lens/lenskind.h"
#include "phases/framerange.h"
#include "phases/handkind.h"
#include "phases/kinddesc.h"
#include "phases/phasesolve.h"
#include "scene/quai.h"
#include "scene/tables.h"
#include "settings/prefs.h"

namespace {

constexpr const char* kFrames = "0 2000000000";

// The mode parameter's choices beside the solving modes themselves.
constexpr int kModeUnchanged = -1, kModeRestoreMain = -2;

// The numbers are the stored parameter values and must match the VALUE texts of the AFFECT_ROW
// lines in kModeTable.
enum class Affect { Normal = 0, Isolate = 1, RestoreAll = 2 };

constexpr int kPrefAutoplace = 81;
constexpr int kLensKnown = 0;
constexpr int kHiddenPathFlags = 63;
constexpr double kDefaultRefFov = 1.0471975511965976;  // 60 degrees

constexpr const char* kSolverGroup = "Solver Phase";
#define CHECK_ROW(PARAM, KEY, LABEL, HELP) \
    { 0, 7, 14, -2, P(PARAM), -1, KEY, LABEL, "", "0", HELP, kSolverGroup }
namespace solverparam {
// These are the parameter numbers, which are independent of the order of the rows: kSlowSure comes
// last here but first in the table. A new entry belongs at the end, so that the existing numbers
// keep their meaning.
enum Param { kAutoplace, kFilter, kZwt, kMocap, kLights, kFlexes, kTextures, kConstrain, kPostAlign, kSlowSure };
const PhaseParamDesc kSolverTable[] = {
    CHECK_ROW(kSlowSure, "sure", "Slow/Sure", "Slow but sure --- more effort finding an initial seed"),
    CHECK_ROW(kAutoplace, "autoplace", "Autoplace", "Run autoplace after completing solve"),
    CHECK_ROW(kConstrain, "wantcns", "Constrain", "Apply constraints to scene, see Solver panel"),
    CHECK_ROW(kPostAlign, "postalign", "Post-align",
              "Run alignment to constraints after solve. Relevant only if 'constrain' is off."),
    CHECK_ROW(kFilter, "filter", "Filter", "Filter path, distance, and/or FOV, see Solver panel"),
    CHECK_ROW(kZwt, "zwt", "Run ZWTs", "Run ZWTs after completing solve"),
    CHECK_ROW(kTextures, "texture", "Run textures", "Run textures after completing solve"),
    CHECK_ROW(kMocap, "mo-cap", "Run motion-capture",
              "Run motion-capture solve for tracker paths after completing solve"),
    CHECK_ROW(kLights, "light", "Run lights", "Run light calculations after completing solve"),
    CHECK_ROW(kFlexes, "flex", "Run flexes", "Run flexes after completing solve"),
};
// The leading number is the kind by which MakeSolvePhase is asked for this phase.
const KindDesc kDesc{1, "Solve", "Solver", "Full Solve, subject to enables for various portions", kSolverTable};
}  // namespace solverparam
#undef CHECK_ROW

namespace align {
enum Param { kEnforce };
constexpr const char* kAlignGroup = "Align Phase";
const PhaseParamDesc kAlignTable[] = {
    {0, 13, 14, -2, phaseattr::kObject, -1, "object", "Object", "both", "0",
     "Align this object (and maybe its stereo twin)", kAlignGroup},
    {0, 7, 14, -2, P(kEnforce), -1, "enforce", "Enforce", "", "0",
     "Enforce constraints, rather than trying solely to match them.", kAlignGroup},
};
const KindDesc kDesc{
    21, "Align", "Solver",
    "Align object, based on tracker and object constraints. Selected object(s) change to 'Refine' mode.", kAlignTable};
}  // namespace align

namespace clean {
enum Param { kUnlock };
constexpr const char* kCleanGroup = "Clean Start Phase";
const PhaseParamDesc kCleanTable[] = {
    {0, 7, 14, -2, P(kUnlock), -1, "unlock", "Unlock trackers", "", "0",
     "If checked, all tracker locks to coordinate values are removed.", kCleanGroup},
};
const KindDesc kDesc{2, "Clean Start", "Solver", "Clean Start: remove existing solve, remove 'refine' solver modes",
                     kCleanTable};
}  // namespace clean

constexpr const char* kModeGroup = "Solver Mode Phase";
// Each row is one choice of the single parameter kMode, and VALUE is the text of the number stored
// for it. GetSolveMode casts that number straight to SolveMode, so the texts must match the enum's
// values, except for -1 and -2, which it handles first.
#define MODE_ROW(CONTROL, LABEL, VALUE, HELP) \
    { 0, CONTROL, 14, -2, P(kMode), -1, "mode", LABEL, VALUE, VALUE, HELP, kModeGroup }
#define AFFECT_ROW(CONTROL, LABEL, VALUE, HELP) \
    { 0, CONTROL, 14, -2, P(kAffect), -1, "isolate", LABEL, VALUE, VALUE, HELP, kModeGroup }
namespace solvermode {
enum Param { kMode, kAffect };
const PhaseParamDesc kModeTable[] = {
    {0, 13, 14, -2, phaseattr::kObject, -1, "object", "Object", "both", "0", "Change the mode of this object",
     kModeGroup},
    MODE_ROW(8, "Disabled", "7", "The object won't be solved for; any existing solution is unchanged."),
    MODE_ROW(9, "Automatic (3-D)", "0", "Normal automatic solving mode."),
    MODE_ROW(9, "Refine", "1",
             "The object's solution will be refined starting from the current values, i.e., those coming down the "
             "pipe."),
    MODE_ROW(9, "Tripod", "2", "A nodal tripod solution will be generated for the camera."),
    MODE_ROW(9, "Refine Tripod", "3", "The incoming tripod solution will be refined further."),
    MODE_ROW(9, "From Seed Points", "4", "The incoming tracker seed positions will be used to start the solve."),
    MODE_ROW(9, "From Path", "5", "The incoming camera/object seed path will start the solve."),
    MODE_ROW(9, "Stereo", "8", "Used for both cameras of a stereo shot to start using shared trackers"),
    MODE_ROW(9, "Indirectly", "6",
             "Used for the non-dominant camera of a stereo shot; solves are based on the paired trackers' coordinates "
             "from the automatic solve of the dominant camera."),
    MODE_ROW(9, "Individual Mocap", "9", "Mocap solution for individual trackers."),
    MODE_ROW(9, "VorlTrack", "10", "Vorl Tracking mode --- treated as disabled by the solver."),
    MODE_ROW(9, "Unchanged", "-1", "Leave this object's mode unchanged (possibly isolate others)."),
    MODE_ROW(9, "Restore to Main", "-2", "Set the solve mode to the value in the main user interface."),
    {0, 11, -1, -1, -1, -1, "", "Objects affected:", "", "", "", kModeGroup},
    AFFECT_ROW(8, "Normal", "0", "This object's mode is set; others left unchanged."),
    AFFECT_ROW(9, "Isolate", "1", "This object's mode is set; others are DISABLED."),
    AFFECT_ROW(9, "Restore all", "2", "Restore ALL objects' modes to the main user interface values."),
};
const KindDesc kDesc{3, "Set Solver Mode", "Solver", "Sets an object's solver mode", kModeTable};
}  // namespace solvermode
#undef MODE_ROW
#undef AFFECT_ROW

namespace range {
enum Param { kStart, kStop };
constexpr const char* kRangeGroup = "Frame Range Phase";
const PhaseParamDesc kRangeTable[] = {
    {0, 13, 14, -2, phaseattr::kObject, -1, "object", "Object", "cam", "0",
     "Change the mode of this shot: camera and all moving objects on it", kRangeGroup},
    {0, 10, -1, -1, -1, -1, "getf0", "Set 'in' frame", "0", "", "Store the current frame# as the starting frame",
     kRangeGroup},
    {0, 4, 14, -2, P(kStart), -1, "start", "Start Frame", kFrames, "0", "Starting frame in the region to be solved",
     kRangeGroup},
    {0, 4, 14, -2, P(kStop), -1, "stop", "End Frame", kFrames, "0", "Ending frame in the region to be solved",
     kRangeGroup},
    {0, 10, -1, -1, -1, -1, "getf1", "Set 'out' frame", "1", "", "Store the current frame# as the ending frame",
     kRangeGroup},
};
const KindDesc kDesc{4, "Set Frame Range", "Solver", "Sets the object's frame range to be solved", kRangeTable};
}  // namespace range

// Turns its check boxes into answers to the queries made during a solve. Execute hands the phase
// itself to SolveThroughPhase, so the overrides below steer the solve, and what they don't cover
// falls back to BasePhase.
class SolverPhase : public KindOf<HandKindPhase, solverparam::kDesc> {
public:
    using enum solverparam::Param;
    using KindOf::KindOf;
    void InitParams() override {
        StartInit();
        Prefs* prefs = GetPrefsUnchecked();
        // Without a preferences object autoplace starts switched off.
        SetParamInt(kAutoplace, prefs && prefs->GetInt(kPrefAutoplace) != 0 ? 1 : 0);
        for (int i : {kFilter, kZwt, kMocap, kLights, kFlexes}) SetParamInt(i, 1);
        // The scene's texture and constraint settings are copied into the node here; a later
        // change in the scene does not alter the node's parameters.
        SetParamInt(kTextures, scene->GetAttr62());
        SetParamInt(kConstrain, scene->GetConstrain());
        SetParamInt(kPostAlign, 1);
        SetParamInt(kSlowSure, 0);
    }
    bool Execute() override { return SolveThroughPhase(*this).Succeeded(); }

    bool QueryOption(int stage) override {
        switch (stage) {
        case phasestage::kZwt: return GetParamInt(kZwt) != 0;
        case phasestage::kMocap: return GetParamInt(kMocap) != 0;
        case phasestage::kLights: return GetParamInt(kLights) != 0;
        case phasestage::kFlexes: return GetParamInt(kFlexes) != 0;
        case phasestage::kTextures: return GetParamInt(kTextures) != 0;
        case phasestage::kAutoplace: return GetParamInt(kAutoplace) != 0;
        case phasestage::kFiltering: return GetParamInt(kFilter) != 0;
        case phasestage::kOptimise: return true;
        case phasestage::kPostAlign: return GetParamInt(kPostAlign) != 0;
        // Stages without a box of their own are on when they come before kFirstOff, so the order
        // of the phasestage constants matters.
        default: return stage < phasestage::kFirstOff;
        }
    }
    bool GetApplyConstraints() override { return GetParamInt(kConstrain) != 0; }
    // The box can just raise the answer to 1. Unticked, it leaves the decision to BasePhase rather
    // than forcing 0.
    int GetSlowSure(const ObjIndex& obj) override {
        return GetParamInt(kSlowSure) != 0 ? 1 : BasePhase::GetSlowSure(obj);
    }
    // A Known lens keeps its seed field of view whatever the solve stored.
    int GetSolvedFovAt(const ObjIndex& obj, int frame, double& out) override {
        return KnownLens(obj) ? In().GetSeedFovAt(obj, frame, out) : BasePhase::GetSolvedFovAt(obj, frame, out);
    }
    // Chooses its source by the same test as GetSolvedFovAt, so that a seed value is not paired
    // with the key of a solved one.
    int GetSolvedFovKey(const ObjIndex& obj, int frame) override {
        return KnownLens(obj) ? In().GetSeedFovKey(obj, frame) : BasePhase::GetSolvedFovKey(obj, frame);
    }

private:
    // Read from the regular scene, not through the graph.
    bool KnownLens(const ObjIndex& obj) {
        // Without an object there is no lens to look up, and the solved value is used.
        if (obj.row < 0) return false;
        int cam = obj.row;
        // The call replaces the object's row in cam with the row of its camera, which may be
        // negative; the lens mode is read from the camera, so a moving object follows its camera's
        // lens.
        scene->Objects().GetCamera(cam);
        return cam >= 0 && scene->Objects().GetLensMode(cam) == kLensKnown;
    }
};

// Aligns by running the ordinary solve with nearly all of it switched off. The phase answers
// GetSolveMode differently during its own Execute and afterwards, when later phases ask: the flag
// aligning tells the two apart.
class AlignPhase : public KindOf<HandKindPhase, align::kDesc> {
public:
    using enum align::Param;
    using KindOf::KindOf;
    void InitParams() override {
        StartInit();
        SetTargetObject(ObjIndex(scene->activeObject));
        SetParamInt(kEnforce, 0);
    }
    bool Execute() override {
        // Raises aligning for the length of the solve. The destructor lowers it on each way out,
        // an exception included; if it stayed up, downstream phases would see the other objects as
        // disabled.
        struct Flag {
            int& f;
            explicit Flag(int& f) : f(f) { f = 1; }
            ~Flag() { f = 0; }
        } during(aligning);
        return SolveThroughPhase(*this).Succeeded();
    }

    // Everything but the post-solve alignment is off.
    bool QueryOption(int stage) override {
        // Tested before the range below, so the answer holds wherever kPostAlign lies among the
        // constants. The range test itself relies on their order, with kZwt and kOptimise both
        // included.
        if (stage == phasestage::kPostAlign) return true;
        if (stage >= phasestage::kZwt && stage <= phasestage::kOptimise) return false;
        return stage < phasestage::kFirstOff;
    }
    bool GetApplyConstraints() override { return true; }
    // During its own solve only the target and its stereo twin are solved, refined.
    SolveMode GetSolveMode(const ObjIndex& obj) override {
        const SolveMode d = BasePhase::GetSolveMode(obj);
        if (obj.row < 0) return d;
        const ObjIndex t(Target());
        ObjIndex partner;
        // partner keeps its initial row when there is no stereo partner, and the test for a
        // non-negative row below then rules it out.
        if (t.row >= 0 && HasStereoPartner(t)) GetStereoPartner(partner, t);
        // The target and its partner get a refining mode whatever came in: Tripod gives
        // RefineTripod, while Automatic and even Disabled give Refine. This holds after the solve
        // too, unlike the disabling of the other objects.
        if (t.row >= 0 && (obj.row == t.row || (partner.row >= 0 && obj.row == partner.row)))
            return d == SolveMode::Tripod || d == SolveMode::RefineTripod ? SolveMode::RefineTripod : SolveMode::Refine;
        return aligning != 0 ? SolveMode::Disabled : d;
    }

private:
    int aligning = 0;
};

// Each override passes the incoming value on if the coming solve leaves its subject alone, and
// otherwise gives a neutral one. Kept decides this for an object, LensKept for its lens data and
// TrackerKept for a tracker. Nothing is erased, so the inputs still hold the solution.
class CleanStart : public KindOf<HandKindPhase, clean::kDesc> {
public:
    using enum clean::Param;
    using KindOf::KindOf;
    void InitParams() override {
        StartInit();
        SetParamInt(kUnlock, 0);
    }
    // kUnlock is 0, so this applies to nodes with no parameters at all. They get the box unticked
    // and so keep their tracker locks.
    bool UpgradeParams() override {
        if (ParamCount() > kUnlock) return false;
        SetParamInt(kUnlock, 0);
        return true;
    }

    // A refining solve would start from the solution that this phase hides, so the two refining
    // modes become their starting counterparts.
    SolveMode GetSolveMode(const ObjIndex& obj) override {
        const SolveMode m = BasePhase::GetSolveMode(obj);
        if (m == SolveMode::Refine) return SolveMode::Automatic;
        if (m == SolveMode::RefineTripod) return SolveMode::Tripod;
        return m;
    }

    double GetObjectAttr18(const ObjIndex& obj) override { return Kept(obj) ? BasePhase::GetObjectAttr18(obj) : 0.0; }
    // With any set the question goes through even for a hidden object, because its seed path stays
    // visible; without it a hidden object answers no.
    bool HasPath(const ObjIndex& obj, bool any) override { return (any || Kept(obj)) && BasePhase::HasPath(obj, any); }
    int GetPathAt(const ObjIndex& obj, int frame, HexKey& out, int m) override {
        // For a hidden object mode 0, the solved path, gives an empty key and 0. Modes 1 and 2
        // both read the input's seed path: mode 2 would prefer the solved path, which is not to be
        // seen here. Other modes pass through unchanged.
        if (Kept(obj) || (m != 0 && m != 1 && m != 2)) return BasePhase::GetPathAt(obj, frame, out, m);
        if (m == 0) {
            out = HexKey{};
            out.flags = kHiddenPathFlags;
            return 0;
        }
        return In().GetPathAt(obj, frame, out, 1);
    }

    bool HasSolvedFov(const ObjIndex& obj) override { return LensKept(obj) && BasePhase::HasSolvedFov(obj); }
    int GetSolvedFovAt(const ObjIndex& obj, int frame, double& out) override {
        if (LensKept(obj)) return BasePhase::GetSolvedFovAt(obj, frame, out);
        out = 0.0;
        return 0;
    }
    double GetDistortion(const ObjIndex& obj) override { return LensKept(obj) ? BasePhase::GetDistortion(obj) : 0.0; }
    double GetCubic(const ObjIndex& obj) override { return LensKept(obj) ? BasePhase::GetCubic(obj) : 0.0; }
    double GetQuartic(const ObjIndex& obj) override { return LensKept(obj) ? BasePhase::GetQuartic(obj) : 0.0; }
    double GetObjectAttr123(const ObjIndex& obj) override {
        return LensKept(obj) ? BasePhase::GetObjectAttr123(obj) : 0.0;
    }
    // uv is the caller's array of at least two doubles, and the same pointer is returned in both
    // cases.
    double* GetLensCenter(double* uv, const ObjIndex& obj) override {
        if (LensKept(obj)) return BasePhase::GetLensCenter(uv, obj);
        uv[0] = uv[1] = 0.0;
        return uv;
    }
    double GetEccentricity(const ObjIndex& obj) override {
        return LensKept(obj) ? BasePhase::GetEccentricity(obj) : 1.0;
    }
    double GetLensRefFov(const ObjIndex& obj) override {
        return LensKept(obj) ? BasePhase::GetLensRefFov(obj) : kDefaultRefFov;
    }
    double GetVScale(const ObjIndex& obj) override { return LensKept(obj) ? BasePhase::GetVScale(obj) : 1.0; }
    double GetLensParamAtFrame(int k, const ObjIndex& obj, int frame) override {
        if (LensKept(obj)) return BasePhase::GetLensParamAtFrame(k, obj, frame);
        // The lens kind itself is not hidden, so a hidden lens gets the default coefficients of
        // the kind it still reports. Kind 1 is answered with 0.0 without asking for a default.
        const int kind = GetLensKind(obj);
        return kind == 1 ? 0.0 : LensKindCoefDefault(kind, k);
    }

    Vec3& GetSolvedPos(Vec3& out, int tracker) override {
        if (TrackerKept(tracker)) return BasePhase::GetSolvedPos(out, tracker);
        out = Vec3{};
        return out;
    }
    int GetMocapCount(int tracker) override { return TrackerKept(tracker) ? BasePhase::GetMocapCount(tracker) : 0; }
    int GetIndivPos(int tracker, int frame, Vec3& out) override {
        if (TrackerKept(tracker)) return BasePhase::GetIndivPos(tracker, frame, out);
        out = Vec3{};
        return 0;
    }
    double GetSolveError(int tracker) override {
        return TrackerKept(tracker) ? BasePhase::GetSolveError(tracker) : 0.0;
    }
    int GetSolveStatus(int tracker) override { return TrackerKept(tracker) ? BasePhase::GetSolveStatus(tracker) : 0; }
    // Whether the solve treated a tracker as far is part of the hidden solution, so the tracker's
    // own far setting answers instead.
    bool GetSolvedFar(int tracker) override {
        return TrackerKept(tracker) ? BasePhase::GetSolvedFar(tracker) : GetFar(tracker);
    }
    // Locks to another tracker stay.
    int GetLockAxes(int tracker) override {
        int target = -1;
        // A negative result from GetLockTarget means that no other tracker is the target, which
        // leaves a lock to coordinate values; only that kind is reported as no axes.
        if (GetParamInt(kUnlock) != 0 && GetLockTarget(target, tracker) < 0) return 0;
        return BasePhase::GetLockAxes(tracker);
    }

private:
    // The coming solve leaves the object alone, so its solution shows.
    bool Kept(const ObjIndex& obj) {
        // Queries about no object go straight to BasePhase, which settles what they return.
        if (obj.row < 0) return true;
        const SolveMode m = BasePhase::GetSolveMode(obj);
        return m == SolveMode::Disabled || m == SolveMode::IndividualMocap || m == SolveMode::VorlTrack;
    }
    // Lens data depend on the camera as well as on the object asked about. A disabled moving
    // object on a camera that is about to be solved keeps its path, but its lens answers are
    // neutral.
    bool LensKept(const ObjIndex& obj) {
        ObjIndex cam;
        ObjectCamera(cam, obj);
        return Kept(obj) && Kept(cam);
    }
    bool TrackerKept(int tracker) {
        ObjIndex obj;
        TrackerObject(obj, tracker);
        return Kept(obj);
    }
};

// Changes nothing but the answer to GetSolveMode. The tests there run in a fixed order: restoring
// everything first, then the target, its stereo partner, isolation, and last the incoming mode.
class SolverModePhase : public KindOf<HandKindPhase, solvermode::kDesc> {
public:
    using enum solvermode::Param;
    using KindOf::KindOf;
    void InitParams() override {
        StartInit();
        const int a = scene->activeObject;
        SetTargetObject(ObjIndex(a));
        // Without an active object there is no mode to copy, and Automatic is stored.
        SetParamInt(kMode, static_cast<int>(a >= 0 ? scene->Objects().GetSolveMode(a) : SolveMode::Automatic));
        SetParamInt(kAffect, int(Affect::Normal));
    }

    SolveMode GetSolveMode(const ObjIndex& obj) override {
        if (obj.row < 0) return BasePhase::GetSolveMode(obj);
        // Goes before the target's own choice, so with "Restore all" the mode parameter has no
        // effect.
        if (GetParamInt(kAffect) == int(Affect::RestoreAll)) return Own(obj);
        const ObjIndex t(Target());
        ObjIndex partner;
        if (t.row >= 0 && HasStereoPartner(t)) GetStereoPartner(partner, t);
        const int chosen = GetParamInt(kMode);
        // Worked out for the object asked about, not for the target. With Unchanged or Restore to
        // Main the stereo partner is therefore judged by, and given, its own mode and not a copy
        // of the target's.
        const SolveMode r = chosen == kModeUnchanged     ? BasePhase::GetSolveMode(obj)
                            : chosen == kModeRestoreMain ? Own(obj)
                                                         : static_cast<SolveMode>(chosen);
        if (obj.row == t.row) return r;
        // The partner follows only the modes a stereo pair shares.
        const bool shared = r == SolveMode::Refine || r == SolveMode::RefineTripod || r == SolveMode::Stereo ||
                            r == SolveMode::IndividualMocap;
        // With Isolate and mode 1, Refine, the target and its partner both refine. With mode 0,
        // Automatic, the partner does not follow: it falls through to the next line and is
        // disabled like the rest.
        if (partner.row >= 0 && obj.row == partner.row && shared) return r;
        if (GetParamInt(kAffect) == int(Affect::Isolate)) return SolveMode::Disabled;
        return BasePhase::GetSolveMode(obj);
    }

private:
    // Reads the regular scene directly, so mode changes made by phases further up are bypassed.
    // Needs a valid row, which GetSolveMode has checked.
    SolveMode Own(const ObjIndex& obj) { return scene->Objects().GetSolveMode(obj.row); }
};

// Holds one start and stop pair and gives it as the range of the target's shot and of its stereo
// partner's. Other shots show the incoming range.
class FrameRangePhase : public KindOf<HandKindPhase, range::kDesc> {
public:
    using enum range::Param;
    using KindOf::KindOf;
    void InitParams() override {
        StartInit();
        // The range belongs to a shot, so an active moving object is replaced by its camera as the
        // target. The call changes cam in place.
        int cam = scene->activeObject;
        if (cam >= 0) scene->Objects().GetCamera(cam);
        SetTargetObject(ObjIndex(cam));
        const int shot = scene->activeShot;
        SetParamInt(kStart, shot >= 0 ? scene->Shots().GetStartFrame(shot) : 0);
        SetParamInt(kStop, shot >= 0 ? scene->Shots().GetEndFrame(shot) : 0);
    }
    void ValidateParams() override {
        const int target = Target();
        int shot = -1;
        // Without a target or a shot there is no frame count to clamp against, and the parameters
        // stay as they are.
        if (target < 0 || ObjectShot(shot, ObjIndex(target)) < 0) return;
        int start = GetParamInt(kStart), stop = GetParamInt(kStop);
        ClampFrameRange(start, stop, ShotFrameCount(shot));
        // A parameter is written only if the clamp changed it, so checking a valid range causes no
        // write.
        if (start != GetParamInt(kStart)) SetParamInt(kStart, start);
        if (stop != GetParamInt(kStop)) SetParamInt(kStop, stop);
    }
    // The numbers are those of the "getf0" and "getf1" rows: 0 stores the start and anything else
    // the stop.
    void OnButton(int which) override { StoreCurrentFrame(which == 0 ? kStart : kStop); }

    int GetShotStartFrame(int shot) override {
        return Mine(shot) ? GetParamInt(kStart) : BasePhase::GetShotStartFrame(shot);
    }
    int GetShotEndFrame(int shot) override {
        return Mine(shot) ? GetParamInt(kStop) : BasePhase::GetShotEndFrame(shot);
    }

private:
    // The target's shot, or its stereo partner's.
    bool Mine(int shot) {
        const ObjIndex t(Target());
        if (t.row < 0 || shot < 0) return false;
        int own = -1;
        // The target's own shot is tried first, so the partner is looked up only when that one
        // does not match.
        if (ObjectShot(own, t) == shot) return true;
        ObjIndex partner;
        GetStereoPartner(partner, t);
        int other = -1;
        return partner.row >= 0 && ObjectShot(other, partner) == shot;
    }
};

}  // namespace

// A class can be made only if it is listed here; its KindDesc supplies the number that is matched.
Phase* MakeSolvePhase(int kind, QuaI* scene, int row) {
    return MakeKindOf<SolverPhase, CleanStart, SolverModePhase, FrameRangePhase, AlignPhase>(kind, scene, row);
}
