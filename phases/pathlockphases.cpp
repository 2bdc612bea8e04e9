// The lock and hold kinds store nothing: they answer the path-lock queries of their target
// over an inclusive frame range on every call. The filter kind smooths when it runs and keeps
// the result in its own node.
#include "phases/pathlockphases.h"

#include <cstdint>
#include <string>

#include "phases/framerange.h"
#include "phases/handkind.h"
#include "phases/kinddesc.h"
#include "scene/quai.h"
#include "scene/tables.h"

namespace {

// Shared limits text for the start and end frame fields. The upper limit stays below 2147483647,
// the largest 32-bit int, which matters because the frames are stored and read back as ints.
constexpr const char* kFrames = "0 2000000000";

// Path-lock flag bits, in the order of the axis check boxes.
constexpr int kAxisBits[8] = {1, 2, 4, 8, 16, 32, 64, 128};
// Sits directly above the eight axis bits, so HoldAdjPhase can change holds without touching an
// axis lock, and ChgPathLockPhase can change axis locks without touching a hold.
constexpr int kHoldBit = 256;
// Twelve bits: the eight axis locks, the hold bit and three more that are passed along in
// summaries. The width must match the shift by 12 in OwnSummary, or the two halves of a summary
// would overlap.
constexpr int kLockBits = 0xFFF;

// The two path-lock kinds share their layout: the mode, the eight axis boxes, the range.
enum LockParam {
    // The order carries meaning. AxisMask and GetLockWeightAt reach the boxes as kXAxis plus an
    // index from 0 to 7, RangeKind expects kStop right after kStart, and kSolveToSeed must stay
    // last because ChgPathLockPhase::UpgradeParams detects its absence from the parameter count.
    // Only that kind uses kSolveToSeed; PathLockTypePhase ends at kStop.
    kMode,
    kXAxis,
    kYAxis,
    kZAxis,
    kTiltAxis,
    kPanAxis,
    kRollAxis,
    kFovAxis,
    kDistanceAxis,
    kStart,
    kStop,
    kSolveToSeed
};

// The numbers are what parameter 0 holds, and they follow the order of the choices in the
// "0=Clear|Add|Restore" text of the tables. Reordering either side alone would make the menu
// select the wrong action. The hold kind shares these values.
enum class Change { Clear = 0, Add = 1, Restore = 2 };
// Matches the order of "0=Make Hard Lock|Restore". These numbers differ in meaning from Change: 1
// is Restore here but Add there, so the two enums must not be mixed when reading kMode.
enum class LockType { Hard = 0, Restore = 1 };

// A button row is tied to no parameter, which is why it has no P() entry. Its ID text, "0" or "1",
// corresponds to the ids that RangeKind::OnButton tests for the start and the end of the range.
#define BUTTON(KEY, LABEL, ID, HELP, GROUP) \
    { 0, 10, -1, -1, -1, -1, KEY, LABEL, ID, "", HELP, GROUP }
// The default text of each box is "0". Boxes that should start out checked are therefore switched
// on in the InitParams of the kind, as the X, Y and Z boxes are.
#define CHECK(KEY, LABEL, PARAM, HELP, GROUP) \
    { 0, 7, 14, -2, P(PARAM), -1, KEY, LABEL, "", "0", HELP, GROUP }

// The frame rows and the axis rows of the two lock kinds; yParam and zParam are exchanged in
// the swapped-axes table.
#define LOCK_FRAME_ROWS(GROUP)                                                                       \
    BUTTON("getf0", "Set 'in' frame", "0", "Store the current frame# as the starting frame", GROUP), \
        {0,                                                                                          \
         4,                                                                                          \
         14,                                                                                         \
         -2,                                                                                         \
         P(kStart),                                                                                  \
         -1,                                                                                         \
         "start",                                                                                    \
         "Start Frame",                                                                              \
         kFrames,                                                                                    \
         "0",                                                                                        \
         "Starting frame of the region to be set or added",                                          \
         GROUP},                                                                                     \
        {0,                                                                                          \
         4,                                                                                          \
         14,                                                                                         \
         -2,                                                                                         \
         P(kStop),                                                                                   \
         -1,                                                                                         \
         "stop",                                                                                     \
         "End Frame",                                                                                \
         kFrames,                                                                                    \
         "0",                                                                                        \
         "Ending frame of the region to be set or added",                                            \
         GROUP},                                                                                     \
        BUTTON("getf1", "Set 'out' frame", "1", "Store the current frame# as the ending frame", GROUP)
// Only the key and the parameter of the Y and Z rows are exchanged; the labels stay in place. In
// the swapped table the row labelled "Y Axis" has the key "zpos" and edits kZAxis, so the stored
// parameters mean the same thing in both arrangements.
#define LOCK_AXIS_ROWS(GROUP, Y_KEY, Y_PARAM, Z_KEY, Z_PARAM)                                                     \
    CHECK("xpos", "X Axis", kXAxis, "Suppress or reintroduce X constraint", GROUP),                               \
        CHECK(Y_KEY, "Y Axis", Y_PARAM, "Suppress or reintroduce Y constraint", GROUP),                           \
        CHECK(Z_KEY, "Z Axis", Z_PARAM, "Suppress or reintroduce Z constraint", GROUP),                           \
        CHECK("tilt", "Tilt Axis", kTiltAxis, "Suppress or reintroduce TILT constraint", GROUP),                  \
        CHECK("pan", "Pan Axis", kPanAxis, "Suppress or reintroduce PAN constraint", GROUP),                      \
        CHECK("roll", "Roll Axis", kRollAxis, "Suppress or reintroduce ROLL constraint", GROUP),                  \
        CHECK("fov", "FOV", kFovAxis, "Suppress or reintroduce FOV constraint. CAMERAS only!", GROUP),            \
        CHECK("distance", "Object Distance", kDistanceAxis, "Suppress or reintroduce object distance constraint", \
              GROUP)

// Used as the help text of the object row by both path-lock kinds, so a change of wording here
// shows up in both panels.
constexpr const char* kLocksHelp = "Change path locks on this object";
constexpr const char* kChgGroup = "Change Path Lock Phase";
// Written as a macro so that both axis arrangements come from one list and cannot drift apart. The
// rows are in panel order, not parameter order: Solve to Seed is shown before the axes although
// its parameter is the last one.
#define CHG_TABLE(Y_KEY, Y_PARAM, Z_KEY, Z_PARAM)                                                                  \
    {                                                                                                              \
        {0, 13, 14, -2, phaseattr::kObject, -1, "object", "Object", "both", "0", kLocksHelp, kChgGroup},           \
            {0,                                                                                                    \
             12,                                                                                                   \
             14,                                                                                                   \
             -2,                                                                                                   \
             P(kMode),                                                                                             \
             -1,                                                                                                   \
             "mode",                                                                                               \
             "Mode",                                                                                               \
             "0=Clear|Add|Restore",                                                                                \
             "1",                                                                                                  \
             "What to do to the path locks. If restoring, they come from the overall scene",                       \
             kChgGroup},                                                                                           \
            LOCK_FRAME_ROWS(kChgGroup),                                                                            \
            CHECK("solve2seed", "Solve to Seed", kSolveToSeed,                                                     \
                  "Copy the solved path to the seed path for these frames, to serve as the lock path", kChgGroup), \
            LOCK_AXIS_ROWS(kChgGroup, Y_KEY, Y_PARAM, Z_KEY, Z_PARAM)                                              \
    }
// Fifteen rows: object, mode, four frame rows, Solve to Seed and eight axes. Update the size
// together with the macro: one row too many fails to compile, while one too few leaves a
// zero-filled row at the end of each table without an error.
const PhaseParamDesc kChgTables[2][15] = {CHG_TABLE("ypos", kYAxis, "zpos", kZAxis),
                                          CHG_TABLE("zpos", kZAxis, "ypos", kYAxis)};
// Refers to the unswapped table. The swapped one is reached only through GetParamTable, which
// picks by the variant it is given.
const KindDesc kChgKind{9, "Add/Clear Path Locks", "Solver",
                        "Changes path locks on an object, either as a whole or in a specified frame range.",
                        kChgTables[0]};

constexpr const char* kTypeGroup = "Path Lock Type Phase";
// Same layout as the table of the add/clear kind but without Solve to Seed, and with a two-way
// mode whose default is 0, a hard lock.
#define TYPE_TABLE(Y_KEY, Y_PARAM, Z_KEY, Z_PARAM)                                                                  \
    {                                                                                                               \
        {0, 13, 14, -2, phaseattr::kObject, -1, "object", "Object", "both", "0", kLocksHelp, kTypeGroup},           \
            {0,                                                                                                     \
             12,                                                                                                    \
             14,                                                                                                    \
             -2,                                                                                                    \
             P(kMode),                                                                                              \
             -1,                                                                                                    \
             "mode",                                                                                                \
             "Mode",                                                                                                \
             "0=Make Hard Lock|Restore",                                                                            \
             "0",                                                                                                   \
             "What to do to the path locks. Either force them to be hard, or if being restored, they are restored " \
             "to what is called for from the Solver Locking panel.",                                                \
             kTypeGroup},                                                                                           \
            LOCK_FRAME_ROWS(kTypeGroup), LOCK_AXIS_ROWS(kTypeGroup, Y_KEY, Y_PARAM, Z_KEY, Z_PARAM)                 \
    }
// Fourteen rows, one fewer than kChgTables because there is no Solve to Seed box.
const PhaseParamDesc kTypeTables[2][14] = {TYPE_TABLE("ypos", kYAxis, "zpos", kZAxis),
                                           TYPE_TABLE("zpos", kZAxis, "ypos", kYAxis)};
// Uses the unswapped rows; PathLockTypePhase::GetParamTable supplies the swapped ones on request.
const KindDesc kTypeKind{30, "Path Lock Type", "Solver",
                         "Changes path locks on an object to hard locks, or restores them to the type given from the "
                         "main Solver Locking panel.",
                         kTypeTables[0]};

namespace hold {
// This kind has its own short layout, with the range at parameters 1 and 2 instead of 9 and 10.
// These names hide the LockParam names of the same spelling inside this namespace, and inside
// HoldAdjPhase through its using-declaration.
enum Param { kMode, kStart, kStop };
constexpr const char* kHoldGroup = "Hold Adjustment Phase";
// One table is enough here, since there are no Y and Z rows to exchange. P(kStart) and P(kStop)
// resolve to the names of this namespace, that is parameters 1 and 2.
const PhaseParamDesc kHoldTable[] = {
    {0, 13, 14, -2, phaseattr::kObject, -1, "camera", "Camera", "cam", "0", "Change the hold channel of this camera",
     kHoldGroup},
    {0, 12, 14, -2, P(kMode), -1, "mode", "Mode", "0=Clear|Add|Restore", "1",
     "Add to, or clear, holds over the specified frames. Restore sets the hold channel to the main scene's version.",
     kHoldGroup},
    BUTTON("getf0", "Set 'in' frame", "0", "Store the current frame# as the starting frame", kHoldGroup),
    {0, 4, 14, -2, P(kStart), -1, "start", "Start Frame", kFrames, "0",
     "Starting frame of the region to be set or added", kHoldGroup},
    {0, 4, 14, -2, P(kStop), -1, "stop", "End Frame", kFrames, "0", "Ending frame of the region to be set or added",
     kHoldGroup},
    BUTTON("getf1", "Set 'out' frame", "1", "Store the current frame# as the ending frame", kHoldGroup),
};
// The table has no swapped form, so HoldAdjPhase does not override GetParamTable as the other
// three kinds do.
const KindDesc kDesc{18, "Add/Clear hold", "Solver", "Adds, removes, or reintroduces hold frame ranges on an camera",
                     kHoldTable};
}  // namespace hold

namespace filter {
// The first eight entries are the axis boxes, in the order that kFilterBits is indexed by. The
// loops from kX to kRoll rely on the six path axes being contiguous. The last four were added
// after the rest: UpgradeParams fills them in when the parameter count is too small, so further
// parameters belong at the end.
enum Param {
    kX,
    kY,
    kZ,
    kTilt,
    kPan,
    kRoll,
    kDistance,
    kFov,
    kUseRange,
    kStart,
    kStop,
    kFrequency,
    kUseFrequency,
    kStrength,
    kUseStrength
};
constexpr const char* kFilterGroup = "Filter Phase";
constexpr const char* kFilterHelp = "Filter this object";
// Expanded inside the filter namespace, so kStart, kStop and the axis names are those of this
// kind. The panel shows pan before tilt while the parameters hold tilt before pan; the rows bind
// by parameter, so the display order is free to differ.
#define FILTER_TABLE(Y_KEY, Y_PARAM, Z_KEY, Z_PARAM)                                                                \
    {                                                                                                               \
        {0, 13, 14, -2, phaseattr::kObject, -1, "object", "Object", "both", "0", kFilterHelp, kFilterGroup},        \
            {0,                                                                                                     \
             3,                                                                                                     \
             14,                                                                                                    \
             -2,                                                                                                    \
             P(kFrequency),                                                                                         \
             -1,                                                                                                    \
             "frequency",                                                                                           \
             "Frequency",                                                                                           \
             "0 50 0.1",                                                                                            \
             "5",                                                                                                   \
             "Filtering frequency, lower is smoother but causes more sliding.",                                     \
             kFilterGroup},                                                                                         \
            {0,                                                                                                     \
             7,                                                                                                     \
             14,                                                                                                    \
             -2,                                                                                                    \
             P(kUseFrequency),                                                                                      \
             -1,                                                                                                    \
             "setFrequency",                                                                                        \
             "Use this frequency",                                                                                  \
             "",                                                                                                    \
             "1",                                                                                                   \
             "Whether this phase's frequency curve is used, or the incoming one.",                                  \
             kFilterGroup},                                                                                         \
            {0,                                                                                                     \
             3,                                                                                                     \
             14,                                                                                                    \
             -2,                                                                                                    \
             P(kStrength),                                                                                          \
             -1,                                                                                                    \
             "strength",                                                                                            \
             "Strength",                                                                                            \
             "0 1.0 0.01",                                                                                          \
             "1",                                                                                                   \
             "Filtering strength, degree to which the filtering is applied.",                                       \
             kFilterGroup},                                                                                         \
            {0,                                                                                                     \
             7,                                                                                                     \
             14,                                                                                                    \
             -2,                                                                                                    \
             P(kUseStrength),                                                                                       \
             -1,                                                                                                    \
             "setStrength",                                                                                         \
             "Use this strength",                                                                                   \
             "",                                                                                                    \
             "1",                                                                                                   \
             "Whether this phase's strength curve is used, or the incoming one.",                                   \
             kFilterGroup},                                                                                         \
            CHECK("xpos", "X Axis", kX, "If checked, the X axis is filtered.", kFilterGroup),                       \
            CHECK(Y_KEY, "Y Axis", Y_PARAM, "If checked, the Y axis is filtered.", kFilterGroup),                   \
            CHECK(Z_KEY, "Z Axis", Z_PARAM, "If checked, the Z axis is filtered.", kFilterGroup),                   \
            CHECK("pan", "Pan Axis", kPan, "If checked, the PAN axis is filtered.", kFilterGroup),                  \
            CHECK("tilt", "Tilt Axis", kTilt, "If checked, the TILT axis is filtered.", kFilterGroup),              \
            CHECK("roll", "Roll Axis", kRoll, "If checked, the ROLL axis is filtered.", kFilterGroup),              \
            CHECK("dist", "Distance", kDistance,                                                                    \
                  "If checked, the object/camera or camera/origin distance is filtered.", kFilterGroup),            \
            CHECK("fov", "FOV", kFov, "If checked, the FOV is filtered.", kFilterGroup),                            \
            CHECK("this", "Use this frame range:", kUseRange,                                                       \
                  "If checked, the frame range given here is filtered, otherwise, the whole shot.", kFilterGroup),  \
            BUTTON("getf0", "Set 'in' frame", "0", "Store the current frame# as the starting frame", kFilterGroup), \
            {0,                                                                                                     \
             4,                                                                                                     \
             14,                                                                                                    \
             -2,                                                                                                    \
             P(kStart),                                                                                             \
             -1,                                                                                                    \
             "start",                                                                                               \
             "First Frame",                                                                                         \
             kFrames,                                                                                               \
             "0",                                                                                                   \
             "First frame# of the range to be filtered",                                                            \
             kFilterGroup},                                                                                         \
            {0,                                                                                                     \
             4,                                                                                                     \
             14,                                                                                                    \
             -2,                                                                                                    \
             P(kStop),                                                                                              \
             -1,                                                                                                    \
             "stop",                                                                                                \
             "Last Frame",                                                                                          \
             kFrames,                                                                                               \
             "0",                                                                                                   \
             "Last frame# of the range to be filtered",                                                             \
             kFilterGroup},                                                                                         \
            BUTTON("getf1", "Set 'out' frame", "1", "Store the current frame# as the ending frame", kFilterGroup)   \
    }
// Eighteen rows: the object, four for frequency and strength, eight axis boxes, the range switch
// and four frame rows. The size has to follow any change to the macro.
const PhaseParamDesc kFilterTables[2][18] = {FILTER_TABLE("ypos", kY, "zpos", kZ),
                                             FILTER_TABLE("zpos", kZ, "ypos", kY)};

// Points at the unswapped table; FilterPhase::GetParamTable chooses between the two.
const KindDesc kDesc{16, "Filter Path/Dist/FOV", "Edit", "Filters an object's path, distance from camera, or FOV",
                     kFilterTables[0]};
}  // namespace filter

#undef FILTER_TABLE
#undef TYPE_TABLE
#undef CHG_TABLE
#undef LOCK_AXIS_ROWS
#undef LOCK_FRAME_ROWS
#undef CHECK
#undef BUTTON

// A set flag swaps the Y and Z rows; each arrangement is its own static table.
template <size_t N>
int Table(const PhaseParamDesc (&tables)[2][N], int variant, const PhaseParamDesc*& rows) {
    // Any nonzero variant selects the swapped table. The parameter is a reference to an array so
    // that the row count N survives the call, which also means both arrangements must have the
    // same number of rows.
    return TableRows(tables[variant != 0 ? 1 : 0], rows);
}

// What the range kinds share: a target, an inclusive frame range in two parameters and the
// buttons that fill it from the current frame.
class RangeKind : public HandKindPhase {
public:
    // startParam is the index of the first-frame parameter, and the last frame is taken to be at
    // startParam + 1. A derived kind passes its own kStart: 9 for the lock and filter kinds, 1 for
    // the hold kind. A layout that separates the two would make the buttons and InitRange write to
    // the wrong parameter.
    RangeKind(QuaI* scene, int row, int startParam) : HandKindPhase(scene, row), startParam(startParam) {}
    // Ids 0 and 1 are the "Set 'in' frame" and "Set 'out' frame" buttons of the tables. Other ids
    // do nothing. The two ends are not compared here, so pressing one button never moves the other
    // end.
    void OnButton(int id) override {
        if (id == 0) StoreCurrentFrame(startParam);
        if (id == 1) StoreCurrentFrame(startParam + 1);
    }

protected:
    // The test for a negative row is needed because an unset target is negative too: without it,
    // an invalid object would match a phase that has no target.
    bool Mine(const ObjIndex& obj) { return obj.row >= 0 && obj.row == Kept().target; }
    // Both ends count: with 10 to 20, frames 10 and 20 are inside and 21 is not. If start lies
    // after stop, no frame matches and the phase leaves its input as it is.
    bool InRange(int frame) {
        const Range& r = Kept();
        return frame >= r.start && frame <= r.stop;
    }
    // The range parameters become the first and last frame of the shot.
    void InitRange(int shot) {
        // Expects a shot that has been resolved by the caller, either the active one or the shot
        // of the target object. The parameters are overwritten without looking at their earlier
        // values.
        SetParamInt(startParam, GetShotStartFrame(shot));
        SetParamInt(startParam + 1, GetShotEndFrame(shot));
    }
    // The path-lock summary over this phase's own flags for every frame of the object's shot:
    // bits set on any frame, and above them those set on some frames but not on all.
    int OwnSummary(const ObjIndex& obj) {
        // Resolving the shot comes first because the summary covers the shot of the object, not
        // the range of the phase. An object without a shot gets 0, meaning no locks.
        int shot = -1;
        if (ObjectShot(shot, obj) < 0) return 0;
        // The bounds are widened to 64 bits so that the loop counter can step past the last frame
        // without overflowing, even if that frame is the largest int.
        const int64_t first = GetShotStartFrame(shot), last = GetShotEndFrame(shot);
        // The running AND has to start with every lock bit set. Starting from 0 would keep it at 0
        // and report every lock as partial.
        int any = 0, all = kLockBits;
        for (int64_t f = first; f <= last; ++f) {
            // This is a virtual call, so it reaches the override of the derived kind and sees its
            // changes on top of the input. It runs once for each frame of the shot, which makes a
            // summary much dearer than a single flags query.
            const int v = GetPathLockFlags(obj, int(f)) & kLockBits;
            any |= v;
            all &= v;
        }
        if (last < first) return 0;
        // A bit that is in any but not in all is set on only part of the shot, and is repeated 12
        // places higher. With the X lock on frames 0 to 4 of a shot running from 0 to 9, any is 1
        // and all is 0, giving 1 | 4096 = 4097. If it held on all ten frames, the result would be
        // 1.
        return any | ((any & ~all) << 12);
    }
    // The bits of the checked axis boxes, params 1 to 8.
    int AxisMask() {
        // X, Z and FOV checked give 1 + 4 + 64 = 69. The result is only meaningful for a kind laid
        // out like LockParam; in the other kinds, parameters 1 to 8 hold different things.
        int bits = 0;
        for (int k = 0; k < 8; ++k)
            if (GetParamInt(kXAxis + k) != 0) bits |= kAxisBits[k];
        return bits;
    }
    int ActiveShot() { return scene->activeShot; }

    // The target and the range as the parameters hold them now; for the kinds that have them,
    // the choice in parameter 0 and the lock bits of the axis boxes.
    struct Range {
        // The defaults describe a phase that touches nothing: no target, and an empty range
        // because stop is before start. The field order must match the braced list in Kept, which
        // assigns by position.
        int target = -1, start = 0, stop = -1, change = 0, axes = 0;
    };
    // The single place that fills range, so the target, the frames and the choices come from one
    // reading of the parameters. change and axes are read for every kind, but only
    // ChgPathLockPhase uses them: in the filter kind, for instance, parameter 0 is the X box. The
    // returned reference is to a member that a later call may refill, so copy it if it has to
    // outlast one.
    const Range& Kept() {
        Keep(keptRange, [&] {
            range = {Target(), GetParamInt(startParam), GetParamInt(startParam + 1), GetParamInt(kMode), AxisMask()};
        });
        return range;
    }

private:
    int startParam;
    KeptValues keptRange;
    Range range;
};

// Adds, clears or restores lock flags for the checked axes of one object, and can also offer the
// solved path as the path to lock to. Nothing is baked in: each query asks the input first and
// then applies the change, so edits upstream show through.
class ChgPathLockPhase : public KindOf<RangeKind, kChgKind> {
public:
    ChgPathLockPhase(QuaI* scene, int row) : KindOf(scene, row, kStart) {}
    // A new phase adds X, Y and Z locks to the active object over the whole active shot. Solve to
    // Seed starts switched off, so that the seed path is left alone until the user asks for it.
    void InitParams() override {
        StartInit();
        SetTargetObject(ObjIndex(scene->activeObject));
        SetParamInt(kMode, int(Change::Add));
        for (int i = kXAxis; i <= kDistanceAxis; ++i) SetParamInt(i, i <= kZAxis ? 1 : 0);
        InitRange(ActiveShot());
        SetParamInt(kSolveToSeed, 0);
    }
    // A phase with only parameters 0 to 10 predates Solve to Seed, so the box is created unchecked
    // and its behaviour does not change. Returns true only if something was added, and a second
    // call then finds nothing to do.
    bool UpgradeParams() override {
        if (ParamCount() > kSolveToSeed) return false;
        SetParamInt(kSolveToSeed, 0);
        return true;
    }
    void GetKindName(StrBuf& out) override {
        // With no node there are no parameters to read the mode from, so the general name of the
        // kind is used instead.
        if (nodeIndex < 0) return KindOf::GetKindName(out);
        switch (GetParamInt(kMode)) {
        case int(Change::Clear): return out.AssignC("Clear Path Locks");
        case int(Change::Add): return out.AssignC("Add Path Locks");
        case int(Change::Restore): return out.AssignC("Restore Path Locks");
        default: return out.AssignC("");
        }
    }
    int GetParamTable(const PhaseParamDesc*& rows, int variant) override { return Table(kChgTables, variant, rows); }

    int GetPathLockFlags(const ObjIndex& obj, int frame) override {
        // The input is asked for every object and frame, because its flags are both the answer
        // outside the range and the base that is edited inside it.
        const int r = BasePhase::GetPathLockFlags(obj, frame);
        const Range& k = Kept();
        // The same tests as Mine and InRange, written out against the one reference so that Kept
        // is called once. OwnSummary runs this for each frame of a shot, so the saving adds up.
        if (obj.row < 0 || obj.row != k.target || frame < k.start || frame > k.stop) return r;
        const int lock = k.axes;
        switch (k.change) {
        // Only checked axes are removed. With incoming flags 7 (X, Y, Z) and X and Y checked, lock
        // is 3 and the result is 4: Z stays locked. A hold bit in the input survives as well.
        case int(Change::Clear): return r & ~lock;
        // Locks that are already present stay on, so adding an axis twice has no further effect: 4
        // with lock 3 becomes 7.
        case int(Change::Add): return r | lock;
        case int(Change::Restore):
            // The checked axes are cut from the input and replaced by the main scene's bits, while
            // unchecked axes keep the incoming state. With input 7, lock 3 and main flags 1, the
            // result is 4 | 1 = 5: Y is dropped because the main scene does not lock it.
            return (r & ~lock) | (Main([&](Phase& m) { return m.GetPathLockFlags(obj, frame); }) & lock);
        default: return 0;
        }
    }
    int GetPathLockSummary(const ObjIndex& obj) override {
        // The input's summary knows nothing of the changes made here, so for the target it is
        // rebuilt frame by frame from this phase's own flags. Other objects are unaffected and
        // keep the cheaper incoming answer.
        return Mine(obj) ? OwnSummary(obj) : BasePhase::GetPathLockSummary(obj);
    }
    // The seed path inside the range can be the solved one, serving as the lock path.
    int GetPathAt(const ObjIndex& obj, int frame, HexKey& out, int mode) override {
        // Mode 0 asks for the solved path and mode 1 for the seed path, while mode 2 is treated
        // like mode 0 when the object has a path and falls through to the seed handling when it
        // does not. Requests for the solved path must leave here, since only the seed is replaced
        // below.
        if (mode == 0 || (mode == 2 && HasPath(obj, false))) return BasePhase::GetPathAt(obj, frame, out, mode);
        if (Mine(obj) && GetParamInt(kSolveToSeed) != 0 && InRange(frame)) {
            const int m = GetParamInt(kMode);
            // Restoring takes the seed path of the main scene, hence the fixed mode 1, whatever
            // mode the caller passed.
            if (m == int(Change::Restore)) return Main([&](Phase& p) { return p.GetPathAt(obj, frame, out, 1); });
            // Adding answers a seed request with mode 0, the solved path, so the new locks hold
            // the object where it already is. Clear has no case here: it needs no lock path and
            // goes on to the input's seed.
            if (m == int(Change::Add)) return BasePhase::GetPathAt(obj, frame, out, 0);
        }
        return In().GetPathAt(obj, frame, out, mode);
    }
};

// Works on how firmly an axis is locked, not on whether it is. Only the lock weights are
// overridden, so the flags of which frames and axes are locked pass through from the input.
class PathLockTypePhase : public KindOf<RangeKind, kTypeKind> {
public:
    PathLockTypePhase(QuaI* scene, int row) : KindOf(scene, row, kStart) {}
    // Starts as hard locks on X, Y and Z for the active object, over the whole active shot; the
    // rotation, FOV and distance boxes start unchecked.
    void InitParams() override {
        StartInit();
        SetTargetObject(ObjIndex(scene->activeObject));
        SetParamInt(kMode, int(LockType::Hard));
        for (int i = kXAxis; i <= kDistanceAxis; ++i) SetParamInt(i, i <= kZAxis ? 1 : 0);
        InitRange(ActiveShot());
    }
    void GetKindName(StrBuf& out) override {
        // Without a node the mode cannot be read, so the name of the kind stands in.
        if (nodeIndex < 0) return KindOf::GetKindName(out);
        switch (GetParamInt(kMode)) {
        case int(LockType::Hard): return out.AssignC("To Hard Locks");
        case int(LockType::Restore): return out.AssignC("Restore Lock Type");
        default: return out.AssignC("");
        }
    }
    int GetParamTable(const PhaseParamDesc*& rows, int variant) override { return Table(kTypeTables, variant, rows); }
    // The lock-weight channels are read through GetLockWeightAt.
    int OverriddenChannels() override { return 4; }

    double GetLockWeightAt(int component, const ObjIndex& obj, int frame) override {
        // Asked first because it is the answer whenever one of the tests below fails, including
        // for an unchecked axis within the range.
        const double w = BasePhase::GetLockWeightAt(component, obj, frame);
        // The bounds on component must come before the parameter lookup. Components 0 to 7 map to
        // parameters 1 to 8; -1 would read the mode as if it were a box, and 8 would read the
        // start frame.
        if (!Mine(obj) || !InRange(frame) || component < 0 || component > 7 || GetParamInt(kXAxis + component) == 0)
            return w;
        // A weight of 0 is a hard lock; every other mode restores the scene's weight.
        if (GetParamInt(kMode) == int(LockType::Hard)) return 0.0;
        // The weight is taken from the main scene rather than from the input, so this also undoes
        // hard locks set by an earlier phase of the same kind.
        return Main([&](Phase& m) { return m.GetLockWeightAt(component, obj, frame); });
    }
};

// The counterpart of ChgPathLockPhase for the hold channel of a camera. It travels in the same
// flags word as the axis locks, so the same flags and summary queries are overridden, but only
// kHoldBit is ever edited on the target.
class HoldAdjPhase : public KindOf<RangeKind, hold::kDesc> {
public:
    using enum hold::Param;
    // kStart is hold::kStart, which is 1, because the using-declaration above hides the LockParam
    // name. Without that line the base class would look for the range at parameters 9 and 10.
    HoldAdjPhase(QuaI* scene, int row) : KindOf(scene, row, kStart) {}
    void InitParams() override {
        StartInit();
        ObjIndex cam;
        // Holds belong to cameras, so the target is the camera found for the active object and not
        // that object itself.
        SetTargetObject(ObjectCamera(cam, ObjIndex(scene->activeObject)));
        SetParamInt(kMode, int(Change::Add));
        InitRange(ActiveShot());
    }
    void GetKindName(StrBuf& out) override {
        if (nodeIndex < 0) return KindOf::GetKindName(out);
        switch (GetParamInt(kMode)) {
        case int(Change::Clear): return out.AssignC("Clear hold");
        case int(Change::Add): return out.AssignC("Add hold");
        case int(Change::Restore): return out.AssignC("Restore Hold");
        default: return out.AssignC("");
        }
    }

    int GetPathLockFlags(const ObjIndex& obj, int frame) override {
        const int r = BasePhase::GetPathLockFlags(obj, frame);
        // Other objects, and frames outside the inclusive range, keep the incoming flags
        // unchanged.
        if (!Mine(obj) || !InRange(frame)) return r;
        switch (GetParamInt(kMode)) {
        // Masks out the one bit: flags 259 (hold plus X and Y) become 3, so the axis locks remain.
        case int(Change::Clear): return r & ~kHoldBit;
        case int(Change::Add): return r | kHoldBit;
        case int(Change::Restore):
            // Takes the hold bit alone from the main scene; the axis bits still come from the
            // input, including changes made by earlier phases.
            return (r & ~kHoldBit) | (Main([&](Phase& m) { return m.GetPathLockFlags(obj, frame); }) & kHoldBit);
        default: return 0;
        }
    }
    int GetPathLockSummary(const ObjIndex& obj) override {
        // Works for holds because kHoldBit lies within kLockBits. A hold on only some frames of
        // the shot shows up as 256 plus 256 shifted by 12, which is 1048576.
        return Mine(obj) ? OwnSummary(obj) : BasePhase::GetPathLockSummary(obj);
    }
};

// Filter-axis bits by check box: params 0 to 5 the path, 6 distance, 7 field of view.
constexpr int kFilterBits[8] = {1, 2, 4, 8, 16, 32, 128, 64};

// Unlike the lock and hold kinds, this one does its work in Execute. The queries it overrides
// publish its settings: the axes, and the frequency and strength at a frame, each taken either
// from its own curve or from the input.
class FilterPhase : public KindOf<RangeKind, filter::kDesc> {
public:
    using enum filter::Param;
    FilterPhase(QuaI* scene, int row) : KindOf(scene, row, kStart) {}
    void InitParams() override {
        StartInit();
        const ObjIndex a(scene->activeObject);
        SetTargetObject(a);
        // All six path axes start checked, while distance, FOV and the frame range switch start
        // off, so a new phase filters the path over the whole shot.
        for (int i = kX; i <= kRoll; ++i) SetParamInt(i, 1);
        for (int i : {kDistance, kFov, kUseRange}) SetParamInt(i, 0);
        int shot = -1;
        // The range comes from the shot of the active object rather than from the active shot as
        // in the other kinds. It is filled in even though kUseRange is off, so switching it on
        // starts from the full shot.
        ObjectShot(shot, a);
        InitRange(shot);
        // Frequency and strength are stored as keyed values because they are read back with
        // GetParamAtFrame and may vary over the shot. Both use flags are on, so a new phase
        // follows its own curves.
        SetParamKeyed(kFrequency, 5.0);
        SetParamInt(kUseFrequency, 1);
        SetParamKeyed(kStrength, 1.0);
        SetParamInt(kUseStrength, 1);
    }
    // An older filter phase keeps using the incoming frequency and strength.
    bool UpgradeParams() override {
        // The count must reach 15, the index of kUseStrength plus one, for the phase to be
        // current. The test returns before any write, so the settings of a current phase are never
        // reset.
        if (ParamCount() > kUseStrength) return false;
        SetParamKeyed(kFrequency, 5.0);
        SetParamInt(kUseFrequency, 0);
        SetParamKeyed(kStrength, 1.0);
        SetParamInt(kUseStrength, 0);
        return true;
    }
    void GetKindName(StrBuf& out) override {
        // With no node there are no boxes to inspect, so the general name is returned.
        if (nodeIndex < 0) return KindOf::GetKindName(out);
        std::string s;
        // Puts a comma before every part except the first. With X, Y and FOV checked the name
        // becomes "Filter Path, FOV": the six path axes count as a single part however many are
        // checked. With no box checked it reads "Filter (nothing!)".
        const auto add = [&s](const char* part) { s += (s.empty() ? "" : ", ") + std::string(part); };
        bool path = false;
        for (int i = kX; i <= kRoll; ++i) path = path || GetParamInt(i) != 0;
        if (path) add("Path");
        if (GetParamInt(kDistance) != 0) add("Distance");
        if (GetParamInt(kFov) != 0) add("FOV");
        out.AssignC(("Filter " + (s.empty() ? std::string("(nothing!)") : s)).c_str());
    }
    int GetParamTable(const PhaseParamDesc*& rows, int variant) override {
        return Table(filter::kFilterTables, variant, rows);
    }
    void ValidateParams() override {
        const int target = Target();
        int shot = -1;
        // The clamp needs the length of a shot, so a phase without a target, or with a target that
        // is in no shot, keeps its range as entered.
        if (target < 0 || ObjectShot(shot, ObjIndex(target)) < 0) return;
        int start = GetParamInt(kStart), stop = GetParamInt(kStop);
        ClampFrameRange(start, stop, ShotFrameCount(shot));
        // Each end is written back only when the clamp has changed it, so validating a range that
        // already fits sets no parameters.
        if (start != GetParamInt(kStart)) SetParamInt(kStart, start);
        if (stop != GetParamInt(kStop)) SetParamInt(kStop, stop);
    }

    // The object is ignored: the boxes are reported for any object. A new phase returns 63, the
    // six path axes; X, distance and FOV alone give 1 + 128 + 64 = 193. The last two bits are not
    // in parameter order, which is why the table is used instead of a shift.
    int GetFilterAxes(const ObjIndex&) override {
        int bits = 0;
        for (int k = 0; k < 8; ++k)
            if (GetParamInt(kX + k) != 0) bits |= kFilterBits[k];
        return bits;
    }
    // The phase's own curve applies only to its target and only while the use box is checked. The
    // frame range is not tested, so the curve answers for frames outside it too.
    double GetFilterFrequencyAt(const ObjIndex& obj, int frame) override {
        return Mine(obj) && GetParamInt(kUseFrequency) != 0 ? GetParamAtFrame(kFrequency, frame)
                                                            : BasePhase::GetFilterFrequencyAt(obj, frame);
    }
    // Decided separately from the frequency, so a phase can set its own strength and still take
    // the incoming frequency, or the reverse.
    double GetFilterStrengthAt(const ObjIndex& obj, int frame) override {
        return Mine(obj) && GetParamInt(kUseStrength) != 0 ? GetParamAtFrame(kStrength, frame)
                                                           : BasePhase::GetFilterStrengthAt(obj, frame);
    }

    bool Execute() override {
        const int target = Target();
        // Without a target there is nothing to filter, and false is returned before any smoothing
        // call is made.
        if (target < 0) return false;
        const ObjIndex t(target);
        ObjIndex cam;
        // The camera is looked up separately because the FOV is filtered on the camera, even when
        // the target is a moving object.
        ObjectCamera(cam, t);
        const bool given = GetParamInt(kUseRange) != 0;
        // A pair of -1 values stands for the whole shot when the range switch is off. The stored
        // start and stop are then ignored but kept for when it is switched on again.
        const int first = given ? GetParamInt(kStart) : -1, last = given ? GetParamInt(kStop) : -1;
        bool path = false;
        for (int i = kX; i <= kRoll; ++i) path = path || GetParamInt(i) != 0;
        // At most one of the first two calls runs: distance is smoothed on its own only if no path
        // axis is checked. The calls receive just the object and the frames; axes, frequency and
        // strength are available from the queries above.
        if (path)
            SmoothPath(t, first, last);
        else if (GetParamInt(kDistance) != 0)
            SmoothDistance(t, first, last);
        // Independent of the choice above, so one run can smooth both path and FOV. If no camera
        // was found, the FOV step is skipped and the phase still reports success.
        if (GetParamInt(kFov) != 0 && cam.row >= 0) SmoothFov(cam, first, last);
        return true;
    }
};

}  // namespace

// The only way into the classes above, which are local to this file because of the unnamed
// namespace. A new kind defined here also has to be added to this list of types, or it cannot be
// created.
Phase* MakePathLockPhase(int kind, QuaI* scene, int row) {
    return MakeKindOf<ChgPathLockPhase, FilterPhase, HoldAdjPhase, PathLockTypePhase>(kind, scene, row);
}
