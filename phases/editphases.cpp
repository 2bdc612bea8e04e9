// The edit kinds write keys into their own results over a frame range of the target's shot,
// blended into the input's values at both ends; the regular scene is never touched.
#include "phases/editphases.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <vector>

#include "phases/framerange.h"
#include "phases/handkind.h"
#include "phases/kinddesc.h"
#include "scene/quai.h"
#include "scene/tables.h"
#include "solver/solverlog.h"

namespace {

// Implements five node kinds that MakeEditPhase creates by kind number. The three range kinds
// share RangeEditPhase: it clips the start and stop parameters to the target's shot, and Execute
// then reads positions or FOVs from the input phase, works out a target value, moves each frame
// toward it by a blend weight and stores the result as keys in this phase. Interpolation runs
// last, once the keys are in place. The other two kinds hold no editing logic of their own: one
// calls a placement routine supplied by the application or a hook, the other asks for tracker
// updates on chosen objects.
constexpr const char* kFrames = "0 2000000000";
constexpr const char* kStartHelp = "Starting frame of the region to be set or added";
constexpr const char* kStopHelp = "Ending frame of the region to be set or added";
constexpr const char* kInHelp = "Store the current frame# as the starting frame";
constexpr const char* kOutHelp = "Store the current frame# as the ending frame";
// A blend of n frames has n intermediate weights before the full effect, so 0 gives full weight
// from the first frame. BlendWeight has the arithmetic.
constexpr const char* kBlendInHelp =
    "Number of blending transition frames at the 'in' point. Set to zero for no blend.";
constexpr const char* kBlendOutHelp =
    "Number of blending transition frames at the 'out' point. Set to zero for no blend.";

// Process-wide fallback shared by all Autoplace phases; null means none is installed. It is atomic
// because SetAutoplaceRunner may store while an Execute is loading it.
std::atomic<AutoplaceRunner> autoplaceRunner{nullptr};

// The range kinds share their first parameters.
enum RangeParam { kStart = 0, kStop = 1, kBlendIn = 2, kBlendOut = 3, kAuto = 4 };

namespace autoplace {
enum Param { kOnlySelected };
constexpr const char* kAutoGroup = "Autoplace Phase";
// Rows with P(...) edit the numbered parameter, while the phaseattr::kObject row edits the node's
// target object, which is why the parameter enum does not list it.
const PhaseParamDesc kAutoTable[] = {
    {0, 13, 14, -2, phaseattr::kObject, -1, "camera", "Camera", "cam", "0",
     "Autoplace this camera and attached objects", kAutoGroup},
    {0, 7, 14, -2, P(kOnlySelected), -1, "onlysel", "Only selected", "", "0",
     "Autoplace using only the selected trackers as a guide", kAutoGroup},
};
const KindDesc kDesc{11, "Autoplace", "Solver", "Run the autoplace algorithm to pick a coordinate system", kAutoTable};
}  // namespace autoplace

namespace flattenfov {
// Starts at 5 because the shared RangeParam values take 0 to 4; a lower number would alias a range
// parameter.
enum Param { kFov = 5 };
constexpr const char* kFovGroup = "Flatten FOV Phase";
// The two button rows have -1 where the others name a parameter: pressing them goes through
// OnButton, which writes kStart or kStop.
const PhaseParamDesc kFovTable[] = {
    {0, 13, 14, -2, phaseattr::kObject, -1, "camera", "Camera", "cam", "0", "Change the FOV of this object", kFovGroup},
    {0, 10, -1, -1, -1, -1, "getf0", "Set 'in' frame", "0", "", kInHelp, kFovGroup},
    {0, 4, 14, -2, P(kStart), -1, "start", "Start Frame", kFrames, "0", kStartHelp, kFovGroup},
    {0, 4, 14, -2, P(kStop), -1, "stop", "End Frame", kFrames, "0", kStopHelp, kFovGroup},
    {0, 10, -1, -1, -1, -1, "getf1", "Set 'out' frame", "1", "", kOutHelp, kFovGroup},
    {0, 2, 14, -2, P(kBlendIn), -1, "blendIn", "Blend at In", "0 100", "0", kBlendInHelp, kFovGroup},
    {0, 2, 14, -2, P(kBlendOut), -1, "blendOut", "Blend at Out", "0 100", "0", kBlendOutHelp, kFovGroup},
    {0, 7, 14, -2, P(kAuto), -1, "auto", "Automatic", "", "1",
     "Flatten to the average FOV of the range of frames, otherwise, flatten the FOV to the value given next.",
     kFovGroup},
    {0, 6, 14, -2, P(kFov), -1, "fov", "Manual FOV", "0 200 0.05", "45", "Field of view used if 'auto' is turned OFF",
     kFovGroup},
};
const KindDesc kDesc{19, "Flatten FOV", "Edit", "Flatten a portion of the FOV channel of a camera", kFovTable};
}  // namespace flattenfov

namespace flattenpath {
// Continues after kAuto (4), so X, Y, Z and the lock mode are parameters 5, 6, 7 and 8. These
// numbers mean the stored axes, whichever table is on display.
enum Param { kX = 5, kY, kZ, kSolverLocks };
// The flatten-path table in its three axis conventions: Y up as stored (0), Z up with Y shown
// negated (1), Z up (any other).
constexpr const char* kPathGroup = "Flatten Path Phase";
constexpr const char* kPathHelp = "Change the path of this object";
// One row list serves all three tables. The labels "Manual Y" and "Manual Z" are fixed, and the
// arguments choose which stored parameter and key sit behind each. A key and its parameter must be
// swapped together, so that "ypos" means kY and "zpos" means kZ in each table.
#define FLATTEN_PATH_ROWS(Y_KEY, Y_PARAM, Z_KEY, Z_PARAM, Z_RANGE)                                             \
    {0, 13, 14, -2, phaseattr::kObject, -1, "object", "Object", "both", "0", kPathHelp, kPathGroup},           \
        {0, 10, -1, -1, -1, -1, "getf0", "Set 'in' frame", "0", "", kInHelp, kPathGroup},                      \
        {0, 4, 14, -2, P(kStart), -1, "start", "Start Frame", kFrames, "0", kStartHelp, kPathGroup},           \
        {0, 4, 14, -2, P(kStop), -1, "stop", "End Frame", kFrames, "0", kStopHelp, kPathGroup},                \
        {0, 10, -1, -1, -1, -1, "getf1", "Set 'out' frame", "1", "", kOutHelp, kPathGroup},                    \
        {0,                                                                                                    \
         12,                                                                                                   \
         14,                                                                                                   \
         -2,                                                                                                   \
         P(kSolverLocks),                                                                                      \
         -1,                                                                                                   \
         "mode",                                                                                               \
         "Solver Locks?",                                                                                      \
         "-1=Unchanged|0=Add|1=Entire",                                                                        \
         "0",                                                                                                  \
         "Add a, or set up a, solver lock in the XYZ positions for this range of frames.",                     \
         kPathGroup},                                                                                          \
        {0, 2, 14, -2, P(kBlendIn), -1, "blendIn", "Blend at In", "0 100", "0", kBlendInHelp, kPathGroup},     \
        {0, 2, 14, -2, P(kBlendOut), -1, "blendOut", "Blend at Out", "0 100", "0", kBlendOutHelp, kPathGroup}, \
        {0,                                                                                                    \
         7,                                                                                                    \
         14,                                                                                                   \
         -2,                                                                                                   \
         P(kAuto),                                                                                             \
         -1,                                                                                                   \
         "auto",                                                                                               \
         "Automatic",                                                                                          \
         "",                                                                                                   \
         "1",                                                                                                  \
         "Flatten to the average path of the range of frames, otherwise, flatten the path to the value given " \
         "next.",                                                                                              \
         kPathGroup},                                                                                          \
        {0,                                                                                                    \
         5,                                                                                                    \
         14,                                                                                                   \
         -2,                                                                                                   \
         P(kX),                                                                                                \
         -1,                                                                                                   \
         "xpos",                                                                                               \
         "Manual X",                                                                                           \
         "-1.0e10 1.0e10 0.1",                                                                                 \
         "0",                                                                                                  \
         "X coordinate used if 'auto' is turned OFF",                                                          \
         kPathGroup},                                                                                          \
        {0,                                                                                                    \
         5,                                                                                                    \
         14,                                                                                                   \
         -2,                                                                                                   \
         P(Y_PARAM),                                                                                           \
         -1,                                                                                                   \
         Y_KEY,                                                                                                \
         "Manual Y",                                                                                           \
         "-1.0e10 1.0e10 0.1",                                                                                 \
         "0",                                                                                                  \
         "Y coordinate used if 'auto' is turned OFF",                                                          \
         kPathGroup},                                                                                          \
        {0,                                                                                                    \
         5,                                                                                                    \
         14,                                                                                                   \
         -2,                                                                                                   \
         P(Z_PARAM),                                                                                           \
         -1,                                                                                                   \
         Z_KEY,                                                                                                \
         "Manual Z",                                                                                           \
         Z_RANGE,                                                                                              \
         "0",                                                                                                  \
         "Z coordinate used if 'auto' is turned OFF",                                                          \
         kPathGroup},
const PhaseParamDesc kPathTableYUp[] = {FLATTEN_PATH_ROWS("ypos", kY, "zpos", kZ, "-1.0e10 1.0e10 0.1 1.0")};
// Here the row labelled "Manual Z" edits kY, and the last number of its range is -1.0 instead of
// 1.0; the row labelled "Manual Y" edits kZ with no sign change.
const PhaseParamDesc kPathTableZUpNeg[] = {FLATTEN_PATH_ROWS("zpos", kZ, "ypos", kY, "-1.0e10 1.0e10 0.1 -1.0")};
const PhaseParamDesc kPathTableZUp[] = {FLATTEN_PATH_ROWS("zpos", kZ, "ypos", kY, "-1.0e10 1.0e10 0.1 1.0")};
#undef FLATTEN_PATH_ROWS
// The descriptor carries the Y-up table; the other two are reached through
// FlattenPathPhase::GetParamTable.
const KindDesc kDesc{20, "Flatten Path", "Edit", "Flatten a portion of the path of an object", kPathTableYUp};
}  // namespace flattenpath

namespace runzwt {
enum Param { kAllObjects };
constexpr const char* kZwtGroup = "RunZWT Phase";
const PhaseParamDesc kZwtTable[] = {
    {0, 7, 14, -2, P(kAllObjects), -1, "allobj", "All objects", "", "0",
     "Run ZWTs on ALL objects, or just the selected one? If it is a camera, ZWTs will be recalculated for all "
     "attached moving objects.",
     kZwtGroup},
    {0, 13, 14, -2, phaseattr::kObject, -1, "object", "Object", "both", "0",
     "Run ZWT on this camera and attached objects", kZwtGroup},
};
const KindDesc kDesc{23, "Run ZWTs", "Solver", "Update ZWT locations", kZwtTable};
}  // namespace runzwt

constexpr const char* kLinearGroup = "Linear Path Phase";
// Uses the shared range and blend parameters alone. There is no automatic or manual choice, since
// the line is derived from the path itself.
const PhaseParamDesc kLinearTable[] = {
    {0, 13, 14, -2, phaseattr::kObject, -1, "object", "Object", "both", "0", "Change the path of this object",
     kLinearGroup},
    {0, 10, -1, -1, -1, -1, "getf0", "Set 'in' frame", "0", "", kInHelp, kLinearGroup},
    {0, 4, 14, -2, P(kStart), -1, "start", "Start Frame", kFrames, "0", kStartHelp, kLinearGroup},
    {0, 4, 14, -2, P(kStop), -1, "stop", "End Frame", kFrames, "0", kStopHelp, kLinearGroup},
    {0, 10, -1, -1, -1, -1, "getf1", "Set 'out' frame", "1", "", kOutHelp, kLinearGroup},
    {0, 2, 14, -2, P(kBlendIn), -1, "blendIn", "Blend at In", "0 100", "0", kBlendInHelp, kLinearGroup},
    {0, 2, 14, -2, P(kBlendOut), -1, "blendOut", "Blend at Out", "0 100", "0", kBlendOutHelp, kLinearGroup},
};
const KindDesc kLinearKind{45, "Linearize Path", "Edit", "Linearize a portion of the path of an object", kLinearTable};

// Path lock bits: X, Y, Z position locks, and the bits that mark a component as not keyed.
constexpr int kXyzLocks = 0x7;
// Bits 8 to 10, one per position component like the lock bits 0 to 2. Keyed clears these and sets
// those, so the two masks must stay disjoint.
constexpr int kXyzNotKeyed = 0x700;
// Status given to the keys written here, both in path entries and in solved FOVs.
constexpr int kKeyStatus = 2;

// The blend weight of the frame at offset k of a range with r frames after it; in double, so
// blend counts up to the largest int neither overflow nor lose their ratio.
double BlendWeight(int64_t k, int64_t r, int blendIn, int blendOut) {
    // With blendIn 3 the offsets 0, 1, 2 get 0.25, 0.5, 0.75 and offset 3 gets 1, so the first
    // frame of the range already moves a little. The in side is tested first and so decides where
    // the two blends overlap. A count of zero or less never passes the test.
    if (k < blendIn) return double(k + 1) / (double(blendIn) + 1.0);
    // Mirrors the in side: with blendOut 3 the last frame (r = 0) gets 0.25 and the one before it
    // 0.5.
    if (r < blendOut) return double(r + 1) / (double(blendOut) + 1.0);
    return 1.0;
}

// The start, stop, blends and buttons the three edit kinds share.
class RangeEditPhase : public HandKindPhase {
public:
    using HandKindPhase::HandKindPhase;
    // Ids 0 and 1 belong to the 'in' and 'out' buttons; other ids are ignored.
    void OnButton(int id) override {
        if (id == 0) StoreCurrentFrame(kStart);
        if (id == 1) StoreCurrentFrame(kStop);
    }
    // Pulls start and stop into the target's shot. Without a target or a shot there is no frame
    // count to clamp against, so the values stay as entered.
    void ValidateParams() override {
        const int target = Target();
        if (target < 0) return;
        int shot = -1;
        ObjectShot(shot, ObjIndex(target));
        if (shot < 0) return;
        int start = GetParamInt(kStart), stop = GetParamInt(kStop);
        // For a 100-frame shot, start 50 and stop 20 become 20 and 20, because a start past the
        // stop is pulled back to it; start 150 and stop 120 both end at 99.
        ClampFrameRange(start, stop, ShotFrameCount(shot));
        // Each parameter is written back only when clamping changed it, so a range that already
        // fits causes no writes.
        if (start != GetParamInt(kStart)) SetParamInt(kStart, start);
        if (stop != GetParamInt(kStop)) SetParamInt(kStop, stop);
    }

protected:
    // The defaults describe an empty range, so a Range returned untouched makes the callers' loops
    // run zero times.
    struct Range {
        int first = 0, last = -1;  // inclusive; empty when last < first
        bool Empty() const { return last < first; }
        int64_t Count() const { return Empty() ? 0 : int64_t(last) - first + 1; }
    };
    // The parameters' frames inside the target's shot; empty without a target.
    Range FrameRange(int target) {
        Range r;
        int shot = -1;
        // The target is tested first, so a negative row never reaches ObjectShot.
        if (target < 0 || ObjectShot(shot, ObjIndex(target)) < 0) return r;
        // Clips again at run time without changing the parameters. A range wholly outside the shot
        // comes out empty: 150 to 200 in a shot of 0 to 99 gives first 150 and last 99.
        r.first = std::max(GetParamInt(kStart), GetShotStartFrame(shot));
        r.last = std::min(GetParamInt(kStop), GetShotEndFrame(shot));
        return r;
    }
    // Expects a frame inside the range. For 10 to 20 with both blends at 3, frame 10 gets 0.25,
    // frame 15 gets 1 and frame 19 gets 0.5. The differences are taken in 64 bits so that they
    // cannot overflow.
    double Weight(const Range& range, int frame) {
        const int64_t k = int64_t(frame) - range.first, r = int64_t(range.last) - frame;
        return BlendWeight(k, r, GetParamInt(kBlendIn), GetParamInt(kBlendOut));
    }
    // Common start of the range kinds' InitParams: the whole active shot, with three blend frames
    // at each end. The target object is left for the caller to set afterwards.
    void StartRange() {
        StartInit();
        SetParamInt(kStart, GetShotStartFrame(scene->activeShot));
        SetParamInt(kStop, GetShotEndFrame(scene->activeShot));
        SetParamInt(kBlendIn, 3);
        SetParamInt(kBlendOut, 3);
    }
    // Logs and returns false in one expression, for Execute to return. The callers use it before
    // their first key or parameter write, so a failed run leaves both as they were.
    bool Fail(const char* text) {
        SolverLogAppend(*scene, text);
        return false;
    }
    // A keyed entry at the position, with the X, Y, Z locks on and the components keyed.
    static HexKey Keyed(HexKey e, const Vec3& p) {
        // The entry is a copy of the input's, and fields other than position, status and flags
        // pass through unchanged.
        e.x = p.x, e.y = p.y, e.z = p.z;
        e.status = kKeyStatus;
        // Flags 0x1701 become 0x1007: the three not-keyed bits go, the three locks come on, and
        // bit 12 survives.
        e.flags = (e.flags & ~kXyzNotKeyed) | kXyzLocks;
        return e;
    }
    static Vec3 Pos(const HexKey& e) { return {e.x, e.y, e.z}; }
};

// Contributes the parameters and passes the work on; its result is whatever the placement routine
// reports.
class AutoplacePhase : public KindOf<HandKindPhase, autoplace::kDesc> {
public:
    using enum autoplace::Param;
    using KindOf::KindOf;
    void InitParams() override {
        StartInit();
        ObjIndex cam;
        // The active object may be a moving object, so its camera is looked up and made the
        // target.
        SetTargetObject(ObjectCamera(cam, ObjIndex(scene->activeObject)));
        SetParamInt(kOnlySelected, 0);
    }
    bool Execute() override {
        // The application's own placer takes precedence; when there is one, the hook is not
        // consulted, even if the placer returns false.
        if (Autoplacer* own = scene->seams.autoplacer)
            return own->Autoplace(*this, ObjIndex(Target()), GetParamInt(kOnlySelected) != 0);
        // Loaded once into a local, so the null test and the call use the same pointer even if the
        // hook is replaced in between.
        const AutoplaceRunner run = autoplaceRunner.load();
        return run != nullptr && run(*this, ObjIndex(Target()), GetParamInt(kOnlySelected) != 0);
    }
};

// Two passes over the range: an optional one to average the input FOVs, then one to write the
// blended keys. Both read from the input phase, so keys already written cannot influence later
// frames.
class FlattenFOVPhase : public KindOf<RangeEditPhase, flattenfov::kDesc> {
public:
    using enum flattenfov::Param;
    using KindOf::KindOf;
    void InitParams() override {
        StartRange();
        ObjIndex cam;
        SetTargetObject(ObjectCamera(cam, ObjIndex(scene->activeObject)));
        SetParamInt(kAuto, 1);
        // This is pi/4: the parameter holds radians, while the table's default of 45 is in
        // degrees.
        SetParamDouble(kFov, 0.7853981633974483);
    }
    bool Execute() override {
        const int target = Target();
        const ObjIndex obj(target);
        const Range range = FrameRange(target);
        Phase& in = In();
        double fov = GetParamDouble(kFov);
        if (GetParamInt(kAuto) != 0) {
            double sum = 0.0;
            int64_t n = 0;
            // The 64-bit counter can step past the last frame even when that is the largest int.
            // The other frame loops over a range do the same.
            for (int64_t f = range.first; f <= range.last; ++f) {
                double v = 0.0;
                // A zero result means the input has no FOV at this frame; it then counts in
                // neither the sum nor the divisor. Blend weights play no part in the average.
                if (in.GetFovAt(obj, int(f), v) != 0) sum += v, ++n;
            }
            if (n == 0) return Fail("Flatten FOV with no valid FOVs");
            fov = sum / double(n);
            // The average is stored in the manual parameter, so the user sees it, and switching
            // 'auto' off continues from that value.
            SetParamDouble(kFov, fov);
        }
        for (int64_t f = range.first; f <= range.last; ++f) {
            double old = 0.0;
            // With no input value there is nothing to blend from. Using the goal as the old value
            // makes the difference zero, so the frame gets exactly fov at any weight.
            if (in.GetFovAt(obj, int(f), old) == 0) old = fov;
            // Moves from the old value toward the goal by the weight: old 0.8, goal 1.0 and weight
            // 0.25 give 0.85.
            SetSolvedFovAt(obj, int(f), old + (fov - old) * Weight(range, int(f)), kKeyStatus);
        }
        // Has to follow the loop, since it works from the keys just set. Without a target the
        // range was empty and no object exists to interpolate.
        if (target >= 0) InterpolateFov(obj);
        return true;
    }
    // Reports mode 2 for the target and for its stereo partner, so both halves of a stereo pair
    // agree; other objects get the base answer.
    int GetLensMode(const ObjIndex& obj) override {
        const int target = Target();
        if (target >= 0 && obj.row >= 0) {
            ObjIndex partner;
            const ObjIndex t(target);
            // HasStereoPartner is asked first, so the partner row is compared only when there is a
            // partner.
            if (obj.row == target || (HasStereoPartner(t) && GetStereoPartner(partner, t).row == obj.row)) return 2;
        }
        return BasePhase::GetLensMode(obj);
    }
};

// The values must match the "-1=Unchanged|0=Add|1=Entire" choice list in the parameter rows,
// because the stored integer is compared with them directly.
enum class SolverLocks { Unchanged = -1, Add = 0, Entire = 1 };

// Moves the range toward one fixed point, and separately decides which solver locks the target
// reports. The locks are computed on each query from the parameters, not stored by Execute.
class FlattenPathPhase : public KindOf<RangeEditPhase, flattenpath::kDesc> {
public:
    using enum flattenpath::Param;
    using KindOf::KindOf;
    void InitParams() override {
        StartRange();
        SetTargetObject(ObjIndex(scene->activeObject));
        SetParamInt(kAuto, 1);
        for (int i : {kX, kY, kZ}) SetParamDouble(i, 0.0);
        // A new node leaves the target's lock flags as the base reports them until another mode is
        // chosen.
        SetParamInt(kSolverLocks, int(SolverLocks::Unchanged));
    }
    // The variant is the axis convention. It changes which rows are shown, not what the parameters
    // mean, so Execute needs no axis handling.
    int GetParamTable(const PhaseParamDesc*& rows, int variant) override {
        if (variant == 0) return KindOf::GetParamTable(rows, variant);
        if (variant == 1) return TableRows(flattenpath::kPathTableZUpNeg, rows);
        return TableRows(flattenpath::kPathTableZUp, rows);
    }
    bool Execute() override {
        const int target = Target();
        const ObjIndex obj(target);
        const Range range = FrameRange(target);
        Phase& in = In();
        Vec3 point{GetParamDouble(kX), GetParamDouble(kY), GetParamDouble(kZ)};
        if (GetParamInt(kAuto) != 0) {
            Vec3 sum;
            int64_t n = 0;
            for (int64_t f = range.first; f <= range.last; ++f) {
                HexKey e;
                // Frames for which the input yields no position are left out of both sum and
                // count, so gaps do not pull the average toward the origin.
                if (in.GetPathAt(obj, int(f), e, 2) != 0) sum = sum + Pos(e), ++n;
            }
            if (n == 0) return Fail("Flatten Path with no valid positions");
            point = sum * (1.0 / double(n));
            // As with the FOV, the average replaces the manual coordinates and becomes the
            // starting point if 'auto' is switched off.
            SetParamDouble(kX, point.x), SetParamDouble(kY, point.y), SetParamDouble(kZ, point.z);
        }
        for (int64_t f = range.first; f <= range.last; ++f) {
            HexKey e;
            // Unlike the FOV case, a frame without an input entry gets no key: there is no entry
            // whose other fields could be carried over.
            if (in.GetPathAt(obj, int(f), e, 2) == 0) continue;
            const Vec3 old = Pos(e);
            // Each coordinate moves by its share of the distance: old x 2, point x 10 and weight
            // 0.25 give 4. Keyed also turns on the position locks in the entry.
            SetPathAt(obj, int(f), Keyed(e, old + (point - old) * Weight(range, int(f))), 0);
        }
        if (target >= 0) InterpolatePath(obj, 0, 1);
        return true;
    }
    // Starts from the base flags and adjusts them for the target alone, according to the lock
    // mode.
    int GetPathLockFlags(const ObjIndex& obj, int frame) override {
        const int f = BasePhase::GetPathLockFlags(obj, frame);
        if (obj.row < 0 || obj.row != Target()) return f;
        switch (GetParamInt(kSolverLocks)) {
        case int(SolverLocks::Unchanged): return f;
        case int(SolverLocks::Add):
            // Compares with the raw start and stop parameters, both inclusive, not with the range
            // clipped to the shot that Execute uses.
            return frame >= GetParamInt(kStart) && frame <= GetParamInt(kStop) ? f | kXyzLocks : f;
        // Locks the position on all frames of the target, whatever the start and stop.
        case int(SolverLocks::Entire): return f | kXyzLocks;
        default: return 0;
        }
    }
    // The target's flags can differ from the base's through GetPathLockFlags, so its summary is
    // taken from PathLockSummary; other objects keep the base answer.
    int GetPathLockSummary(const ObjIndex& obj) override {
        if (obj.row >= 0 && obj.row == Target()) return PathLockSummary(obj);
        return BasePhase::GetPathLockSummary(obj);
    }
};

class RunZWTPhase : public KindOf<HandKindPhase, runzwt::kDesc> {
public:
    using enum runzwt::Param;
    using KindOf::KindOf;
    void InitParams() override {
        StartInit();
        SetTargetObject(ObjIndex(scene->activeObject));
        SetParamInt(kAllObjects, 0);
    }
    bool Execute() override {
        if (GetParamInt(kAllObjects) != 0) {
            // Passes cameras only; by the parameter's help text, updating a camera covers the
            // moving objects attached to it.
            for (int o = 0; o < ObjectCount(); ++o)
                if (IsCamera(ObjIndex(o))) UpdateZwtTrackers(ObjIndex(o));
        } else if (const int target = Target(); target >= 0) {
            UpdateZwtTrackers(ObjIndex(target));
        }
        // Having no target is not an error: nothing is updated and the run still succeeds.
        return true;
    }
};

// Fits one straight line to the positions in the range and moves each frame to its nearest point
// on that line. Spacing along the line is kept, so the timing of the motion survives; the sideways
// part is removed.
class LinearPathPhase : public KindOf<RangeEditPhase, kLinearKind> {
public:
    using KindOf::KindOf;
    void InitParams() override {
        StartRange();
        SetTargetObject(ObjIndex(scene->activeObject));
    }
    bool Execute() override {
        constexpr const char* kNone = "Linearize Path with no valid positions";
        const int target = Target();
        const ObjIndex obj(target);
        const Range range = FrameRange(target);
        // Also covers a missing target, since FrameRange is then empty. That is why
        // InterpolatePath below needs no target test.
        if (range.Empty()) return Fail(kNone);
        Phase& in = In();
        std::vector<Vec3> points;
        for (int64_t f = range.first; f <= range.last; ++f) {
            HexKey e;
            if (in.GetPathAt(obj, int(f), e, 2) != 0) points.push_back(Pos(e));
        }
        // Mean divides by the number of points and LineDirection reads the first one, so neither
        // may be given an empty list.
        if (points.empty()) return Fail(kNone);
        // The fit gives equal weight to all collected frames, those in the blend regions included;
        // blending affects only how far each frame moves.
        const Vec3 d = LineDirection(points);
        const Vec3 c = Mean(points);
        for (int64_t f = range.first; f <= range.last; ++f) {
            HexKey e;
            if (in.GetPathAt(obj, int(f), e, 2) == 0) continue;
            const Vec3 old = Pos(e);
            // Projects the old position onto the line, which needs d to have unit length. With c
            // at the origin and d along X, (3, 4, 0) goes to (3, 0, 0); at weight 0.5 the key
            // lands at (3, 2, 0).
            const Vec3 onLine = c + d * Vec3::Dot(old - c, d);
            SetPathAt(obj, int(f), Keyed(e, old + (onLine - old) * Weight(range, int(f))), 0);
        }
        InterpolatePath(obj, 0, 1);
        return true;
    }

    // Needs at least one point.
    static Vec3 Mean(const std::vector<Vec3>& p) {
        Vec3 sum;
        for (const Vec3& q : p) sum = sum + q;
        return sum * (1.0 / double(p.size()));
    }
    // The least-squares direction of the points about their mean, refined four times from the
    // axis of largest extent; a zero denominator gives slope 0, so coincident points give the
    // zero direction and keep their positions.
    static Vec3 LineDirection(const std::vector<Vec3>& p) {
        // The bounding box serves to pick the starting axis.
        Vec3 lo = p[0], hi = p[0];
        for (const Vec3& q : p) {
            lo = Vec3{std::min(lo.x, q.x), std::min(lo.y, q.y), std::min(lo.z, q.z)};
            hi = Vec3{std::max(hi.x, q.x), std::max(hi.y, q.y), std::max(hi.z, q.z)};
        }
        const Vec3 ext = hi - lo;
        Vec3 d{0.0, 0.0, 1.0};
        // Ties go to X, then Y. Starting on the widest axis matters: if the points differ at all
        // they spread along it, so the first pass has a nonzero denominator. An axis across the
        // path could give zero.
        if (ext.x >= std::max(ext.y, ext.z))
            d = Vec3{1.0, 0.0, 0.0};
        else if (ext.y >= ext.z)
            d = Vec3{0.0, 1.0, 0.0};
        const Vec3 c = Mean(p);
        const double n = double(p.size());
        // Each pass regresses the points on their distance along d and takes the normalized slope
        // as the new d. This is power iteration on the points' scatter matrix, which turns d
        // toward the direction of greatest spread. For (0,0,0), (1,1,0), (2,2,0) it starts on X;
        // the first slope is (1,1,0), giving about (0.707, 0.707, 0), and later passes keep it.
        for (int pass = 0; pass < 4; ++pass) {
            double st = 0.0, stt = 0.0;
            Vec3 sq, stq;
            for (const Vec3& q : p) {
                // Measured from the mean, so st and sq are zero apart from rounding, and the terms
                // using them below correct for that remainder.
                const Vec3 r = q - c;
                const double t = Vec3::Dot(r, d);
                st += t, stt += t * t;
                sq = sq + r;
                stq = stq + r * t;
            }
            const double den = n * stt - st * st;
            Vec3 slope;
            if (den != 0.0) slope = (stq * n - sq * st) * (1.0 / den);
            const double len = slope.Length();
            // Normalizing keeps d usable as a projection axis. A zero slope gives a zero d instead
            // of a division by zero, and the remaining passes then leave it zero.
            d = len > 0.0 ? slope * (1.0 / len) : Vec3{};
        }
        return d;
    }
};

}  // namespace

// Replaces any earlier hook; passing null removes it. Runs that already loaded the old pointer
// still use that one.
void SetAutoplaceRunner(AutoplaceRunner run) { autoplaceRunner.store(run); }

// The phase is allocated with new and handed over to the caller. The case numbers must match the
// first number of each kind's KindDesc.
Phase* MakeEditPhase(int kind, QuaI* scene, int row) {
    switch (kind) {
    case 11: return new AutoplacePhase(scene, row);
    case 19: return new FlattenFOVPhase(scene, row);
    case 20: return new FlattenPathPhase(scene, row);
    case 23: return new RunZWTPhase(scene, row);
    case 45: return new LinearPathPhase(scene, row);
    default: return nullptr;
    }
}
