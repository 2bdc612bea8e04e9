// Set Path writes through this phase's setters or the propagation; the animating kinds run
// nothing and change only the answers of their one object's queries.
#include "phases/patheditphases.h"

#include <cmath>

#include "phases/coordphase.h"
#include "phases/kinddesc.h"
#include "scene/objectaccess.h"
#include "scene/quai.h"
#include "scene/tables.h"
#include "settings/startupvalues.h"

namespace {

// Implements four phase kinds that alter one object's path or field of view. Each class belongs to
// a namespace with its parameter enum, panel rows and descriptor; the enum values are the
// parameter indexes used throughout. Set Path acts when Execute runs: it reads the input's entry,
// replaces the enabled channels and stores the result or moves the scene. The others override
// queries: they fetch the input's answer through BasePhase and, if object and track match, blend
// keyed parameters into it. Their buttons work the other way, turning scene or input values into
// parameter keys between Begin and Accept.
constexpr const char* kPosRange = "-1.0e10 1.0e10 0.1";
// This and kPosDown differ only in the sign of the last number. They serve the row labelled "Z
// Position": variant 1 takes kPosDown, variants 0 and 2 take kPosUp.
constexpr const char* kPosUp = "-1.0e10 1.0e10 0.1 1.0";
constexpr const char* kPosDown = "-1.0e10 1.0e10 0.1 -1.0";
constexpr const char* kAngleRange = "-1000000 1000000 1.0";
// The numbers are what the parameter stores. The code treats any value other than 0 as linear, so
// a third key type would need more than a new entry here.
constexpr const char* kKeyTypes = "0=Spline|1=Linear";
// The code compares the stored value with 1 for the seed track, so any other value counts as
// Solve.
constexpr const char* kTrackChoices = "0=Solve|1=Seed";
constexpr const char* kBlendHelp =
    "Animated blending factor between the existing scene(0) and the animated values below(1).";
// Path entries and field of view answers hold radians, while the animating kinds keep their angle
// parameters in degrees: a key of 90 becomes about 1.5708 in the entry. Set Path copies its angles
// without either factor, so its parameters hold the entry's own unit.
constexpr double kToDegrees = 57.29577951308232;
constexpr double kToRadians = 0.017453292519943295;
// Six bits, one per channel, set while the channel has no key of its own: bit 8 + k belongs to
// channel k of Channel(). The linear marks sit in bits 0 to 5 in the same order.
constexpr int kNotKeyed = 0x3f00;

// Folds an unknown variant to 0, which keeps the index inside the three tables.
int Variant(int v) { return v == 1 || v == 2 ? v : 0; }

// Gives an entry's channel by number, as a reference that can be written through. The order x, y,
// z, tilt, pan, roll is also the order of the flag bits, so the same k serves for value and flags.
// k must be 0 to 5.
double& Channel(HexKey& e, int k) {
    double* const c[6] = {&e.x, &e.y, &e.z, &e.tilt, &e.pan, &e.roll};
    return *c[k];
}

// One static table per axis variant (see the placement kinds).
namespace setpath {
// Both runs of six, from kX and from kDoX, follow the order of Channel(), so kX + k and kDoX + k
// always speak of channel k. Moving a name breaks the loops in SetPathPhase. kKeyType must stay
// last, because UpgradeParams detects a missing one by the parameter count.
enum Param {
    kFrame,
    kX,
    kY,
    kZ,
    kTilt,
    kPan,
    kRoll,
    kDoX,
    kDoY,
    kDoZ,
    kDoTilt,
    kDoPan,
    kDoRoll,
    kCarryScene,
    kKeyType
};
constexpr const char* kSetGroup = "Set Path 1f Phase";
// The rows are written once and the arguments decide which parameters stand behind the rows
// labelled Y and Z. In the two button rows, the text "0" or "1" in the range column matches the id
// that OnButton tests.
#define SET_TABLE(yAttr, yKey, zAttr, zKey, zRange, dyAttr, dyKey, dzAttr, dzKey)                                        \
    {                                                                                                                    \
        {0, 13, 14, -2, phaseattr::kObject, -1, "object", "Object", "both", "0", "Change this object", kSetGroup},       \
            {0,                                                                                                          \
             10,                                                                                                         \
             -1,                                                                                                         \
             -1,                                                                                                         \
             -1,                                                                                                         \
             -1,                                                                                                         \
             "setf",                                                                                                     \
             "Set frame",                                                                                                \
             "0",                                                                                                        \
             "",                                                                                                         \
             "Store the current frame# as the frame to change",                                                          \
             kSetGroup},                                                                                                 \
            {0, 4, 14, -2, P(kFrame), -1, "frame", "Frame#", "0 2000000000", "0", "Frame to be changed", kSetGroup},     \
            {0,                                                                                                          \
             10,                                                                                                         \
             -1,                                                                                                         \
             -1,                                                                                                         \
             -1,                                                                                                         \
             -1,                                                                                                         \
             "setpos",                                                                                                   \
             "Set position",                                                                                             \
             "1",                                                                                                        \
             "",                                                                                                         \
             "Store enabled channels of the current pose as the pose to be produced",                                    \
             kSetGroup},                                                                                                 \
            {0,                                                                                                          \
             5,                                                                                                          \
             14,                                                                                                         \
             -2,                                                                                                         \
             P(kX),                                                                                                      \
             -1,                                                                                                         \
             "xpos",                                                                                                     \
             "X Position",                                                                                               \
             kPosRange,                                                                                                  \
             "0",                                                                                                        \
             "X position to be stored on the selected frame",                                                            \
             kSetGroup},                                                                                                 \
            {0,                                                                                                          \
             5,                                                                                                          \
             14,                                                                                                         \
             -2,                                                                                                         \
             yAttr,                                                                                                      \
             -1,                                                                                                         \
             yKey,                                                                                                       \
             "Y Position",                                                                                               \
             kPosRange,                                                                                                  \
             "0",                                                                                                        \
             "Y position to be stored on the selected frame",                                                            \
             kSetGroup},                                                                                                 \
            {0,                                                                                                          \
             5,                                                                                                          \
             14,                                                                                                         \
             -2,                                                                                                         \
             zAttr,                                                                                                      \
             -1,                                                                                                         \
             zKey,                                                                                                       \
             "Z Position",                                                                                               \
             zRange,                                                                                                     \
             "0",                                                                                                        \
             "Z position to be stored on the selected frame",                                                            \
             kSetGroup},                                                                                                 \
            {0,                                                                                                          \
             6,                                                                                                          \
             14,                                                                                                         \
             -2,                                                                                                         \
             P(kPan),                                                                                                    \
             -1,                                                                                                         \
             "pan",                                                                                                      \
             "Pan angle",                                                                                                \
             kAngleRange,                                                                                                \
             "0",                                                                                                        \
             "Pan rotation to be stored on the selected frame",                                                          \
             kSetGroup},                                                                                                 \
            {0,                                                                                                          \
             6,                                                                                                          \
             14,                                                                                                         \
             -2,                                                                                                         \
             P(kTilt),                                                                                                   \
             -1,                                                                                                         \
             "tilt",                                                                                                     \
             "Tilt angle",                                                                                               \
             kAngleRange,                                                                                                \
             "0",                                                                                                        \
             "Tilt rotation to be stored on the selected frame",                                                         \
             kSetGroup},                                                                                                 \
            {0,                                                                                                          \
             6,                                                                                                          \
             14,                                                                                                         \
             -2,                                                                                                         \
             P(kRoll),                                                                                                   \
             -1,                                                                                                         \
             "roll",                                                                                                     \
             "Roll angle",                                                                                               \
             kAngleRange,                                                                                                \
             "0",                                                                                                        \
             "Roll rotation to be stored on the selected frame",                                                         \
             kSetGroup},                                                                                                 \
            {0, 7, 14, -2, P(kDoX), -1, "doPX", "Do X position", "", "0", "Change the X position?", kSetGroup},          \
            {0, 7, 14, -2, dyAttr, -1, dyKey, "Do Y position", "", "0", "Change the Y position?", kSetGroup},            \
            {0, 7, 14, -2, dzAttr, -1, dzKey, "Do Z position", "", "0", "Change the Z position?", kSetGroup},            \
            {0, 7, 14, -2, P(kDoPan), -1, "doPan", "Do Pan rotation", "", "0", "Change the Pan rotation?", kSetGroup},   \
            {0,        7, 14, -2, P(kDoTilt), -1, "doTilt", "Do Tilt rotation", "", "0", "Change the Tilt rotation?",    \
             kSetGroup},                                                                                                 \
            {0,        7, 14, -2, P(kDoRoll), -1, "doRoll", "Do Roll rotation", "", "0", "Change the Roll rotation?",    \
             kSetGroup},                                                                                                 \
            {0,        12, 14, -2, P(kKeyType), -1, "keyt", "Pos key type", kKeyTypes, "0", "Use spline or linear keys", \
             kSetGroup},                                                                                                 \
            {0,                                                                                                          \
             7,                                                                                                          \
             14,                                                                                                         \
             -2,                                                                                                         \
             P(kCarryScene),                                                                                             \
             -1,                                                                                                         \
             "whole",                                                                                                    \
             "Carry entire scene",                                                                                       \
             "",                                                                                                         \
             "0",                                                                                                        \
             "Move the whole scene too, carrying it along with the camera/object?",                                      \
             kSetGroup},                                                                                                 \
    }
// In variants 1 and 2 the row labelled "Y Position" edits kZ under the key "zpos", and the Z row
// edits kY. The key thus stays with the stored parameter while the label follows the panel's axis.
// The bound 18 is the number of rows in the macro: a row more fails to compile, while a larger
// bound would add zero-filled rows.
const PhaseParamDesc kSetTables[3][18] = {
    SET_TABLE(P(kY), "ypos", P(kZ), "zpos", kPosUp, P(kDoY), "doPY", P(kDoZ), "doPZ"),
    SET_TABLE(P(kZ), "zpos", P(kY), "ypos", kPosDown, P(kDoZ), "doPZ", P(kDoY), "doPY"),
    SET_TABLE(P(kZ), "zpos", P(kY), "ypos", kPosUp, P(kDoZ), "doPZ", P(kDoY), "doPY"),
};
#undef SET_TABLE
// The descriptor can hold just one table and names that of variant 0; the class overrides
// GetParamTable to reach the others.
const KindDesc kDesc{46, "Set Path 1f", "Edit", "Set the solved path on one frame for a camera or object",
                     kSetTables[0]};
}  // namespace setpath

namespace animpath {
// The position and angles in the order x, y, z, pan, tilt, roll.
enum Param {
    // Two loops in InitParams rely on this order: kBlend to kRoll are set up as keyed parameters,
    // kDoX to kKeyType are set to 1. Pan comes before tilt here, the reverse of Channel(), so a
    // parameter offset can't be used as a channel number without kEntryOf.
    kBlend,
    kX,
    kY,
    kZ,
    kPan,
    kTilt,
    kRoll,
    kDoX,
    kDoY,
    kDoZ,
    kDoPan,
    kDoTilt,
    kDoRoll,
    kKeyType,
    kTrack,
    kOffset
};
constexpr const char* kAnimGroup = "Animate Path Phase";
// Built like the Set Path rows, with the arguments swapping what the Y and Z rows edit. The four
// buttons are not listed in the order of their ids: "Key entire shot" is 3 and the toggle at the
// end is 2, and OnButton goes by these numbers.
#define ANIM_TABLE(yAttr, yKey, zAttr, zKey, zRange, eyAttr, eyKey, ezAttr, ezKey)                                      \
    {                                                                                                                   \
        {0, 13, 14, -2, phaseattr::kObject, -1, "object", "Object", "both", "0", "Change this object", kAnimGroup},     \
            {0,                                                                                                         \
             12,                                                                                                        \
             14,                                                                                                        \
             -2,                                                                                                        \
             P(kTrack),                                                                                                 \
             -1,                                                                                                        \
             "seed",                                                                                                    \
             "Change track",                                                                                            \
             kTrackChoices,                                                                                             \
             "0",                                                                                                       \
             "Change the solve path, or the seed path.",                                                                \
             kAnimGroup},                                                                                               \
            {0, 3, 14, -2, P(kBlend), -1, "weight", "Blending", "0.0 1.0 0.01", "0", kBlendHelp, kAnimGroup},           \
            {0,                                                                                                         \
             10,                                                                                                        \
             -1,                                                                                                        \
             -1,                                                                                                        \
             -1,                                                                                                        \
             -1,                                                                                                        \
             "setposscn",                                                                                               \
             "Key from scene",                                                                                          \
             "0",                                                                                                       \
             "",                                                                                                        \
             "Store keys on enabled channels of the scene pose",                                                        \
             kAnimGroup},                                                                                               \
            {0,                                                                                                         \
             10,                                                                                                        \
             -1,                                                                                                        \
             -1,                                                                                                        \
             -1,                                                                                                        \
             -1,                                                                                                        \
             "setposinc",                                                                                               \
             "Key from incoming",                                                                                       \
             "1",                                                                                                       \
             "",                                                                                                        \
             "Store keys on enabled channels of the incoming phase",                                                    \
             kAnimGroup},                                                                                               \
            {0,                                                                                                         \
             10,                                                                                                        \
             -1,                                                                                                        \
             -1,                                                                                                        \
             -1,                                                                                                        \
             -1,                                                                                                        \
             "setallinc",                                                                                               \
             "Key entire shot",                                                                                         \
             "3",                                                                                                       \
             "",                                                                                                        \
             "Store keys for the entire shot from the incoming phase on enabled channels ",                             \
             kAnimGroup},                                                                                               \
            {0,                                                                                                         \
             7,                                                                                                         \
             14,                                                                                                        \
             -2,                                                                                                        \
             P(kOffset),                                                                                                \
             -1,                                                                                                        \
             "offset",                                                                                                  \
             "Treat as offsets",                                                                                        \
             "",                                                                                                        \
             "0",                                                                                                       \
             "When set, the path is OFFSET by the amounts below, rather than keys being set exactly to them",           \
             kAnimGroup},                                                                                               \
            {0, 5, 14, -2, P(kX), -1, "xpos", "X Position", kPosRange, "0", "Animated X position", kAnimGroup},         \
            {0, 5, 14, -2, yAttr, -1, yKey, "Y Position", kPosRange, "0", "Animated Y position", kAnimGroup},           \
            {0, 5, 14, -2, zAttr, -1, zKey, "Z Position", zRange, "0", "Animated Z position", kAnimGroup},              \
            {0, 3, 14, -2, P(kPan), -1, "pan", "Pan angle", kAngleRange, "0", "Animated Pan rotation", kAnimGroup},     \
            {0, 3, 14, -2, P(kTilt), -1, "tilt", "Tilt angle", kAngleRange, "0", "Animated Tilt rotation", kAnimGroup}, \
            {0, 3, 14, -2, P(kRoll), -1, "roll", "Roll angle", kAngleRange, "0", "Animated Roll rotation", kAnimGroup}, \
            {0,         12, 14, -2, P(kKeyType), -1, "keyt", "Key type", kKeyTypes, "0", "Use spline or linear keys",   \
             kAnimGroup},                                                                                               \
            {0, 7, 14, -2, P(kDoX), -1, "doPX", "Enable X", "", "0", "Change the X position?", kAnimGroup},             \
            {0, 7, 14, -2, eyAttr, -1, eyKey, "Enable Y", "", "0", "Change the Y position?", kAnimGroup},               \
            {0, 7, 14, -2, ezAttr, -1, ezKey, "Enable Z", "", "0", "Change the Z position?", kAnimGroup},               \
            {0, 7, 14, -2, P(kDoPan), -1, "doPan", "Enable Pan", "", "0", "Change the Pan rotation?", kAnimGroup},      \
            {0, 7, 14, -2, P(kDoTilt), -1, "doTilt", "Enable Tilt", "", "0", "Change the Tilt rotation?", kAnimGroup},  \
            {0, 7, 14, -2, P(kDoRoll), -1, "doRoll", "Enable Roll", "", "0", "Change the Roll rotation?", kAnimGroup},  \
            {0,                                                                                                         \
             10,                                                                                                        \
             -1,                                                                                                        \
             -1,                                                                                                        \
             -1,                                                                                                        \
             -1,                                                                                                        \
             "toggle",                                                                                                  \
             "Toggle all enables",                                                                                      \
             "2",                                                                                                       \
             "",                                                                                                        \
             "Toggle all of the channel enable settings",                                                               \
             kAnimGroup},                                                                                               \
    }
// The bound must equal the number of rows in the macro, here 21, and all three variants share it.
const PhaseParamDesc kAnimTables[3][21] = {
    ANIM_TABLE(P(kY), "ypos", P(kZ), "zpos", kPosUp, P(kDoY), "doPY", P(kDoZ), "doPZ"),
    ANIM_TABLE(P(kZ), "zpos", P(kY), "ypos", kPosDown, P(kDoZ), "doPZ", P(kDoY), "doPY"),
    ANIM_TABLE(P(kZ), "zpos", P(kY), "ypos", kPosUp, P(kDoZ), "doPZ", P(kDoY), "doPY"),
};
#undef ANIM_TABLE
const KindDesc kDesc{47, "Animate Path", "Edit",
                     "Replace the seed or solved camera/object path with hand-animated values, with animated blend "
                     "transitions.",
                     kAnimTables[0]};
}  // namespace animpath

namespace animfov {
// The field of view has no axes, so one table serves all variants and the class needs no
// GetParamTable of its own.
enum Param { kBlend, kFov, kTrack };
constexpr const char* kFovGroup = "Animate FOV Phase";
// The range and the default are in degrees; the conversion to radians happens in the class when a
// query is answered. The default of 45 is the value InitParams keys as well.
const PhaseParamDesc kFovTable[] = {
    {0, 13, 14, -2, phaseattr::kObject, -1, "object", "Object", "cam", "0", "Change this camera", kFovGroup},
    {0, 12, 14, -2, P(kTrack), -1, "seed", "Change track", kTrackChoices, "0",
     "Change the solve FOV track or the seed FOV track.", kFovGroup},
    {0, 3, 14, -2, P(kBlend), -1, "weight", "Blending", "0.0 1.0 0.01", "0", kBlendHelp, kFovGroup},
    {0, 3, 14, -2, P(kFov), -1, "fov", "Field of View", "0.1 160.0 0.1", "45",
     "Animated field of view to be output (subject to blending)", kFovGroup},
    {0, 10, -1, -1, -1, -1, "setpos", "Set 1f FOV", "0", "", "On this frame, store the incoming FOV as a key here",
     kFovGroup},
    {0, 10, -1, -1, -1, -1, "setpos", "Set entire FOV", "1", "",
     "On all frames, store the entire incoming FOVs as keys", kFovGroup},
};
const KindDesc kDesc{48, "Animate FOV", "Edit",
                     "Replace the seed or solved field of view with a hand-animated curve, with animated blend "
                     "transitions.",
                     kFovTable};
}  // namespace animfov

namespace animdist {
// kDistance has two readings, chosen by kScale: a factor on the incoming distance or the distance
// itself. The query and both buttons must agree on which one holds.
enum Param { kBlend, kDistance, kKeyType, kTrack, kScale };
constexpr const char* kDistGroup = "Animate Distance Phase";
// A distance of 1 together with "Treat as scale" on is the neutral setting, a factor of one.
const PhaseParamDesc kDistTable[] = {
    {0, 13, 14, -2, phaseattr::kObject, -1, "object", "Object", "both", "0", "Change this object", kDistGroup},
    {0, 12, 14, -2, P(kTrack), -1, "seed", "Change track", kTrackChoices, "0",
     "Change the solve path, or the seed path.", kDistGroup},
    {0, 3, 14, -2, P(kBlend), -1, "weight", "Blending", "0.0 1.0 0.01", "0", kBlendHelp, kDistGroup},
    {0, 5, 14, -2, P(kDistance), -1, "distance", "Distance", "0 1.0e10 0.1", "1",
     "Animated distance, either a value or a relative scaling factor", kDistGroup},
    {0, 10, -1, -1, -1, -1, "setposscn", "Key from scene", "0", "", "Store distance key based on the scene pose",
     kDistGroup},
    {0, 10, -1, -1, -1, -1, "setposinc", "Key from incoming", "1", "", "Store distance key based on the incoming phase",
     kDistGroup},
    {0, 7, 14, -2, P(kScale), -1, "scale", "Treat as scale", "", "1",
     "When set, the path is SCALED by the amount below, rather than being set exactly to it.", kDistGroup},
    {0, 12, 14, -2, P(kKeyType), -1, "keyt", "Key type", kKeyTypes, "0", "Use spline or linear keys", kDistGroup},
};
const KindDesc kDesc{49, "Animate Distance", "Edit",
                     "Hand-animate the distance to the camera along the line of sight, with animated blend "
                     "transitions.",
                     kDistTable};
}  // namespace animdist

// What the four kinds share: the test for whether a query concerns this phase, the preparation of
// an entry before channels are written into it, and the first key of a new phase.
class PathEditPhase : public CoordKindPhase {
public:
    using CoordKindPhase::CoordKindPhase;

protected:
    // The animating kinds act on the track their "Change track" parameter names: Solve on
    // mode 0 and, while this phase has a solved path, mode 2; Seed on mode 1 and mode 2 without.
    bool Applies(const ObjIndex& obj, int mode, int trackParam) {
        ObjIndex mine;
        return Applies(obj, mode, GetTargetObject(mine).row, GetParamInt(trackParam) == 1);
    }
    // The same with the object and the track already read.
    bool Applies(const ObjIndex& obj, int mode, int target, bool seed) {
        // The negative target is ruled out first, because a phase without an object would
        // otherwise match a query for an index that is itself -1.
        if (target < 0 || obj.row != target) return false;
        // The inequality works as an exclusive or. With a solved path and Solve chosen it reads
        // true != false, with no solved path and Seed chosen false != true, and both apply; the
        // other two pairs are equal and do not.
        if (mode == 2) return HasPath(obj, false) != seed;
        return mode == (seed ? 1 : 0);
    }
    // The mode the buttons read the input with.
    int ButtonMode(int trackParam) { return GetParamInt(trackParam) == 1 ? 1 : 2; }
    // A read entry that is not a key becomes one with every channel unkeyed; no entry gives
    // zeros. False for no entry.
    static bool Prepare(HexKey& e, int status) {
        // Status 2 is a key and keeps its flags. Any other entry gets all six unkeyed bits, and
        // callers then clear those of the channels they write, so only these end up keyed.
        if (status != 2) e.flags |= DefaultKeyTypeFlags.load() | kNotKeyed;
        if (status != 0) return true;
        // There is nothing to blend with, so the channels start from zero and the false result
        // makes both callers raise the blend to 1. Without that, a blend of 0.5 would halve the
        // animated values.
        e.x = e.y = e.z = e.tilt = e.pan = e.roll = 0.0;
        return false;
    }
    // The frame comes from the active shot, and the parameter gets its first key there. InitParams
    // calls this after setting up the parameter as keyed.
    void KeyAtFirstFrame(int param, double v) { SetParamKey(param, GetShotStartFrame(scene->activeShot), v); }
};

// Changes one frame of the path. The parameters hold a whole pose and a switch per channel, and
// Execute merges the enabled channels into whatever the input has at that frame.
class SetPathPhase : public KindOf<PathEditPhase, setpath::kDesc> {
public:
    using enum setpath::Param;
    using KindOf::KindOf;
    // Every parameter gets a plain default first and the pose is read afterwards, so the phase is
    // complete even when the object has no entry at the current frame.
    void InitParams() override {
        StartInit();
        SetTargetObject(ObjIndex(scene->activeObject));
        SetParamInt(kFrame, scene->currentFrame);
        for (int i = kX; i <= kRoll; ++i) SetParamDouble(i, 0.0);
        for (int i = kDoX; i <= kDoRoll; ++i) SetParamInt(i, 1);
        SetParamInt(kCarryScene, 0);
        SetParamInt(kKeyType, 0);
        HexKey e;
        // Replaces the zeros with the scene's pose at the current frame. A new phase therefore
        // starts out asking for the pose that is already there. The angles go in without
        // conversion, just as Execute takes them out.
        if (scene->Objects().GetPathAt(scene->activeObject, scene->currentFrame, e, 2) != 0)
            for (int k = 0; k < 6; ++k) SetParamDouble(kX + k, Channel(e, k));
    }
    // kKeyType has index 14, so a set with 14 parameters, 0 to 13, lacks it. It is added as 0,
    // spline, and true reports the change; a set that has it is left alone.
    bool UpgradeParams() override {
        if (ParamCount() > kKeyType) return false;
        SetParamInt(kKeyType, 0);
        return true;
    }
    int GetParamTable(const PhaseParamDesc*& rows, int variant) override {
        return TableRows(setpath::kSetTables[Variant(variant)], rows);
    }
    // Button 0 stores the frame and button 1 the pose. They are separate, so a pose can be picked
    // up on one frame and applied on another. Without a target object neither does anything.
    void OnButton(int id) override {
        ObjIndex obj;
        if (GetTargetObject(obj).row < 0) return;
        if (id == 0) StoreCurrentFrame(kFrame);
        if (id != 1) return;
        HexKey e;
        // Reads the scene's own path, not the input's, at the frame now shown, which need not be
        // the one in kFrame. Leaving before Begin means that no edit is opened when there is no
        // pose.
        if (scene->Objects().GetPathAt(obj.row, scene->currentFrame, e, 2) == 0) return;
        scene->Begin();
        // A disabled channel keeps its old parameter value, so poses from several frames can be
        // combined by switching channels between presses.
        for (int k = 0; k < 6; ++k)
            if (GetParamInt(kDoX + k) != 0) SetParamDouble(kX + k, Channel(e, k));
        scene->Accept("Set object pose at current frame");
    }
    // Reads the input's entry, overwrites the enabled channels, then takes one of two ways: it
    // stores the entry as a key, or moves everything by the difference between the old and new
    // pose. Both refusals come before any write, so a refused run changes no path.
    bool Execute() override {
        ObjIndex obj;
        if (GetTargetObject(obj).row < 0) return Refuse("No camera/object to set the path on");
        const int f = GetParamInt(kFrame);
        const bool linear = GetParamInt(kKeyType) != 0;
        HexKey e;
        const int s = BasePhase::GetPathAt(obj, f, e, 2);
        // Kept before any channel is overwritten; the carrying branch needs the old and the new
        // pose side by side.
        const HexKey before = e;
        bool all = true;
        for (int k = 0; k < 6; ++k) all = all && GetParamInt(kDoX + k) != 0;
        // Without an entry, a channel that is not enabled would have no value to keep. With all
        // six enabled the pose is complete by itself and a missing entry is no obstacle.
        if (s == 0 && !all) return Refuse("No existing solution to modify");
        // On a frame that was not a key, only the channels written below become keyed. With X
        // alone enabled, the unkeyed bits go from 0x3f00 to 0x3e00 and the other five stay
        // unkeyed.
        if (s != 2) e.flags |= kNotKeyed;
        for (int k = 0; k < 6; ++k) {
            if (GetParamInt(kDoX + k) == 0) continue;
            Channel(e, k) = GetParamDouble(kX + k);
            // Clears the channel's linear bit and its unkeyed bit together; for tilt, k = 3, the
            // mask is 0x0808. A cleared linear bit means spline, so the next line has to come
            // after this one.
            e.flags &= ~((1 << k) | (0x100 << k));
            if (linear) e.flags |= 1 << k;
        }
        if (GetParamInt(kCarryScene) == 0) {
            // The entry is marked as a key before it is stored, and the path is interpolated only
            // after that, so that the frames around it are worked out with the new key in place.
            e.status = 2;
            SetPathAt(obj, f, e, 0);
            InterpolatePath(obj, 0, 1);
            return true;
        }
        // The poses as the path holds them (a camera's with its viewing turn), so that carrying
        // the scene by O^-1 N brings the object's pose at f exactly onto N.
        const bool camera = IsCamera(obj);
        // With no rotation and the object going from x = 1 to x = 4, the inverse takes away 1 and
        // the new pose adds 4, a shift of 3 for everything. This branch does not call SetPathAt:
        // the object reaches its new pose by moving along with the rest.
        return ApplyTransform(obj, 1.0, PathEntryToPose(before, camera).Inverse().Compose(PathEntryToPose(e, camera)));
    }
};

// Lays keyed channel curves over the path that comes in. Nothing is stored in the scene's path:
// each query is worked out afresh from the input's entry and the parameters at that frame.
class AnimPathPhase : public KindOf<PathEditPhase, animpath::kDesc> {
public:
    using enum animpath::Param;
    using KindOf::KindOf;
    // The order matters for kBlend: the loop sets it to 0.0 along with the channels, and the last
    // line then keys it at 1.0 on the first frame.
    void InitParams() override {
        StartInit();
        SetTargetObject(ObjIndex(scene->activeObject));
        for (int i = kBlend; i <= kRoll; ++i) SetParamKeyed(i, 0.0);
        // The run from kDoX to kKeyType takes in the six switches and the key type, so a new phase
        // has all channels enabled and linear keys.
        for (int i = kDoX; i <= kKeyType; ++i) SetParamInt(i, 1);
        SetParamInt(kTrack, 0);
        SetParamInt(kOffset, 0);
        KeyAtFirstFrame(kBlend, 1.0);
    }
    int GetParamTable(const PhaseParamDesc*& rows, int variant) override {
        return TableRows(animpath::kAnimTables[Variant(variant)], rows);
    }
    // Takes the input's entry first and returns it untouched for another object or track.
    // Otherwise each enabled channel is blended with its parameter and marked as keyed, while
    // disabled ones pass through with their own flags.
    int GetPathAt(const ObjIndex& obj, int frame, HexKey& out, int mode) override {
        const int s = BasePhase::GetPathAt(obj, frame, out, mode);
        const Values& v = Kept();
        if (!Applies(obj, mode, v.target, v.seed)) return s;
        double w = GetParamAtFrame(kBlend, frame);
        // With no incoming entry the blend curve is overruled, since there is no path to fade
        // from.
        if (!Prepare(out, s)) w = 1.0;
        // As an offset the incoming value stays whole and the parameter is added by weight;
        // otherwise the two share the weight. Incoming 10, parameter 4 and blend 0.5 give 12 as an
        // offset and 7 as a replacement.
        const double g = v.offset ? 1.0 : 1.0 - w;
        const bool linear = v.linear;
        for (int c = 0; c < 6; ++c) {
            if (!(v.enabled & (1 << c))) continue;
            // From parameter order to entry order: pan is c = 3 but entry channel 4, and tilt the
            // other way round. The switch bits use c, the flags and values of the entry use k.
            const int k = kEntryOf[c];
            Channel(out, k) = g * Channel(out, k) + w * ParamValue(c, frame);
            // The channel now has a value of its own at this frame, so its unkeyed bit goes, along
            // with the incoming key type, which this phase's setting replaces.
            out.flags &= ~((1 << k) | (0x100 << k));
            if (linear) out.flags |= 1 << k;
        }
        // All six unkeyed bits are still set only if the entry was not a key and no channel was
        // enabled; then the status is 1. One keyed channel is enough to make the entry a key.
        out.status = (out.flags & kNotKeyed) == kNotKeyed ? 1 : 2;
        return out.status;
    }
    // Buttons 0, 1 and 3 write keys for the enabled channels, from the scene, the input, or the
    // input over the whole shot; button 2 flips the switches. Each checks that it has something to
    // read before it keys anything.
    void OnButton(int id) override {
        ObjIndex obj;
        if (GetTargetObject(obj).row < 0) return;
        const bool offset = GetParamInt(kOffset) != 0;
        const int f = scene->currentFrame, mode = ButtonMode(kTrack);
        if (id == 0) {
            HexKey v, in;
            // The scene is read with mode 2 whichever track is chosen; only the input's entry
            // below depends on the track.
            if (scene->Objects().GetPathAt(obj.row, f, v, 2) == 0) return;
            if (offset) {
                BasePhase::GetPathAt(obj, f, in, mode);
                // An offset key must be the difference, because GetPathAt adds the incoming value
                // back. With the scene at x = 12 and the input at 10 the key is 2, and at full
                // blend the answer is 12 again.
                for (int k = 0; k < 6; ++k) Channel(v, k) -= Channel(in, k);
            }
            scene->Begin();
            KeyEnabled(f, v);
            scene->Accept("Set keys from scene position");
        } else if (id == 1) {
            HexKey v;
            if (BasePhase::GetPathAt(obj, f, v, mode) == 0) return;
            // For offsets the input's own pose is not what should be keyed, so the entry just read
            // is swapped for a default one. The read still matters: without an incoming entry the
            // button does nothing.
            if (offset) v = HexKey();
            scene->Begin();
            KeyEnabled(f, v);
            scene->Accept("Set keys from incoming phase");
        } else if (id == 2) {
            scene->Begin();
            // Each switch is flipped by itself, so a mixed set stays mixed: X on and Y off becomes
            // X off and Y on.
            for (int i = kDoX; i <= kDoRoll; ++i) SetParamInt(i, GetParamInt(i) == 0 ? 1 : 0);
            scene->Accept("Toggle enables");
        } else if (id == 3) {
            // The range comes from the target object's shot, not the active one, so the button
            // covers the right frames even while another shot is shown.
            int shot = -1;
            ObjectShot(shot, obj);
            scene->Begin();
            // The last frame is included, and frames without an incoming entry are passed over and
            // get no key. A single Begin and Accept surround the loop, so the whole shot is one
            // edit.
            for (int fr = GetShotStartFrame(shot), last = GetShotEndFrame(shot); fr <= last; ++fr) {
                HexKey v;
                if (BasePhase::GetPathAt(obj, fr, v, mode) == 0) continue;
                if (offset) v = HexKey();
                KeyEnabled(fr, v);
            }
            scene->Accept("Set entire shot keys from incoming phase");
        }
    }

private:
    // What the path query reads of the parameters, as they hold it now.
    struct Values {
        // Only parameters with one value for all frames are gathered here. The blend and the
        // channel values change with the frame and are read anew by each query.
        int target = -1;
        bool seed = false, offset = false, linear = false;
        int enabled = 0;  // bit c: channel c (parameter kDoX + c)
    };
    // Hands Keep the code that refills the values, so the parameter reads need not be spelled out
    // in the query. A parameter that GetPathAt newly depends on and that has no keys belongs in
    // this function.
    const Values& Kept() {
        Keep(kept, [&] {
            ObjIndex o;
            values.target = GetTargetObject(o).row;
            values.seed = GetParamInt(kTrack) == 1;
            values.offset = GetParamInt(kOffset) != 0;
            values.linear = GetParamInt(kKeyType) != 0;
            // Reset first because the loop only adds bits; a channel switched off since the last
            // fill would otherwise stay enabled.
            values.enabled = 0;
            for (int c = 0; c < 6; ++c)
                if (GetParamInt(kDoX + c) != 0) values.enabled |= 1 << c;
        });
        return values;
    }
    KeptValues kept;
    Values values;

    // Parameters kX to kRoll hold x, y, z, pan, tilt, roll: the entry channel of each.
    static constexpr int kEntryOf[6] = {0, 1, 2, 4, 3, 5};
    // From c = 3 on the parameters are angles in degrees and are turned into the entry's radians;
    // positions go through as they are.
    double ParamValue(int c, int frame) {
        const double v = GetParamAtFrame(kX + c, frame);
        return c >= 3 ? v * kToRadians : v;
    }
    // The reverse of ParamValue: takes the enabled channels out of an entry and keys them at the
    // frame, with angles in degrees. A pan of 1.5708 is keyed as about 90. The caller opens and
    // closes the edit, which lets the whole-shot button call this once per frame.
    void KeyEnabled(int frame, HexKey& v) {
        for (int c = 0; c < 6; ++c) {
            if (GetParamInt(kDoX + c) == 0) continue;
            const double x = Channel(v, kEntryOf[c]);
            SetParamKey(kX + c, frame, c >= 3 ? x * kToDegrees : x);
        }
    }
};

// The counterpart of AnimPathPhase for a single value. Seed and solved field of view have queries
// of their own, so the track is settled by which query is asked and no mode is involved.
class AnimFOVPhase : public KindOf<PathEditPhase, animfov::kDesc> {
public:
    using enum animfov::Param;
    using KindOf::KindOf;
    void InitParams() override {
        StartInit();
        int cam = scene->activeObject;
        // GetCamera replaces the row in place, so an active object that is not a camera leads to
        // its camera. The test keeps a missing object, -1, from being looked up.
        if (cam >= 0) scene->Objects().GetCamera(cam);
        SetTargetObject(ObjIndex(cam));
        SetParamKeyed(kBlend, 0.0);
        SetParamKeyed(kFov, 45.0);
        SetParamInt(kTrack, 0);
        KeyAtFirstFrame(kBlend, 1.0);
        KeyAtFirstFrame(kFov, 45.0);
    }
    // The input is asked in either case, because Blend needs both its value and its status; off
    // the track both are passed on unchanged.
    int GetSeedFovAt(const ObjIndex& obj, int frame, double& out) override {
        const int s = BasePhase::GetSeedFovAt(obj, frame, out);
        return OnTrack(obj, true) ? Blend(frame, s, out) : s;
    }
    // The same for the solved track. A phase changes one of the two answers at a time, never both,
    // since OnTrack compares the chosen track with the one asked for.
    int GetSolvedFovAt(const ObjIndex& obj, int frame, double& out) override {
        const int s = BasePhase::GetSolvedFovAt(obj, frame, out);
        return OnTrack(obj, false) ? Blend(frame, s, out) : s;
    }
    // On its track the phase reports 1 at each frame without asking the input, because the value
    // there comes from the blend and not from the input's keys.
    int GetSeedFovKey(const ObjIndex& obj, int frame) override {
        return OnTrack(obj, true) ? 1 : BasePhase::GetSeedFovKey(obj, frame);
    }
    int GetSolvedFovKey(const ObjIndex& obj, int frame) override {
        return OnTrack(obj, false) ? 1 : BasePhase::GetSolvedFovKey(obj, frame);
    }
    // Both buttons read the input's seed field of view, whichever track the phase changes.
    void OnButton(int id) override {
        ObjIndex cam;
        if (GetTargetObject(cam).row < 0) return;
        double v = 0.0;
        if (id == 0) {
            const int f = scene->currentFrame;
            // A missing value ends the button before Begin, so no empty edit is left behind.
            if (BasePhase::GetSeedFovAt(cam, f, v) == 0) return;
            scene->Begin();
            // Queries give radians and the parameter takes degrees: 0.7854 is keyed as 45.
            SetParamKey(kFov, f, v * kToDegrees);
            scene->Accept("Set fov at current value");
        } else if (id == 1) {
            int shot = -1;
            ObjectShot(shot, cam);
            scene->Begin();
            // Frames where the input has no value are skipped; v may still hold the previous
            // frame's value then, but it is not keyed.
            for (int f = GetShotStartFrame(shot), last = GetShotEndFrame(shot); f <= last; ++f)
                if (BasePhase::GetSeedFovAt(cam, f, v) != 0) SetParamKey(kFov, f, v * kToDegrees);
            scene->Accept("Set fov from whole shot");
        }
    }

private:
    // A target must exist and match the object asked about, and the chosen track must be the one
    // the calling query stands for.
    bool OnTrack(const ObjIndex& obj, bool seed) {
        ObjIndex cam;
        return GetTargetObject(cam).row >= 0 && obj.row == cam.row && (GetParamInt(kTrack) == 1) == seed;
    }
    // Mixes the incoming value with the keyed one. At 60 degrees incoming, 40 keyed and a blend of
    // 0.25 the result is 55. With status 0 there is nothing to mix, so the keyed value counts in
    // full whatever the blend says.
    int Blend(int frame, int status, double& out) {
        const double c = GetParamAtFrame(kFov, frame) * kToRadians, w = GetParamAtFrame(kBlend, frame);
        out = status != 0 ? (1.0 - w) * out + w * c : c;
        // Reported as a key at each frame, even where the input had none.
        return 2;
    }
};

// Slides the object along the line from its camera, changing how far away it is but not where it
// appears from the camera. For a camera the line starts at the origin.
class AnimDistPhase : public KindOf<PathEditPhase, animdist::kDesc> {
public:
    using enum animdist::Param;
    using KindOf::KindOf;
    // A distance of 1.0 read as a scale leaves the incoming position where it is at any blend, so
    // a new phase moves nothing until its keys are edited.
    void InitParams() override {
        StartInit();
        SetTargetObject(ObjIndex(scene->activeObject));
        SetParamKeyed(kBlend, 0.0);
        SetParamKeyed(kDistance, 1.0);
        SetParamInt(kKeyType, 1);
        SetParamInt(kTrack, 0);
        SetParamInt(kScale, 1);
        KeyAtFirstFrame(kBlend, 1.0);
        KeyAtFirstFrame(kDistance, 1.0);
    }
    // Splits the incoming position into the camera's position and the way from there to the
    // object, stretches the latter, then blends the new position with the old one. The angles are
    // not touched.
    int GetPathAt(const ObjIndex& obj, int frame, HexKey& out, int mode) override {
        const int s = BasePhase::GetPathAt(obj, frame, out, mode);
        const Values& kv = Kept();
        if (!Applies(obj, mode, kv.target, kv.seed)) return s;
        double w = GetParamAtFrame(kBlend, frame);
        if (!Prepare(out, s)) w = 1.0;
        Vec3 c;
        // The result needs no test: when the camera has no entry, c is still the origin and the
        // distance is measured from there.
        CameraPos(obj, frame, mode, c);
        const Vec3 p{out.x, out.y, out.z};
        const double v = (p - c).Length();
        double k = GetParamAtFrame(kDistance, frame);
        // Turns a wanted distance into a factor, which also avoids a division by zero. An object
        // at distance 8 with a key of 2 gets 0.25. An object sitting on its camera gives no
        // direction to move in, so the factor is 0 and it stays there.
        if (!kv.scale) k = v != 0.0 ? k / v : 0.0;
        // Straight blending of the two points. For a camera at the origin, an object at z = 8 and
        // a factor of 0.25, the target is z = 2, and a blend of 0.5 gives z = 5.
        const Vec3 q = (c + (p - c) * k) * w + p * (1.0 - w);
        out.x = q.x, out.y = q.y, out.z = q.z;
        out.status = 2;
        // Covers the linear bits 0 to 2 and the unkeyed bits 8 to 10, which belong to x, y and z.
        // All three become keyed together, because a change of distance touches each of them; the
        // angle bits keep what the input or Prepare gave them.
        out.flags &= ~0x707;
        if (kv.linear) out.flags |= 0x007;
        return 2;
    }
    // Button 0 keys the distance seen in the scene, button 1 the incoming one. What is stored
    // depends on the scale setting, so changing that setting later gives the existing keys another
    // meaning.
    void OnButton(int id) override {
        ObjIndex obj;
        if (GetTargetObject(obj).row < 0) return;
        const int f = scene->currentFrame;
        const bool scale = GetParamInt(kScale) != 0;
        double o = 0.0;
        // Read before the buttons part ways: button 1 can't do without it, while button 0 needs it
        // only for a ratio.
        const bool haveIncoming = Incoming(obj, f, o);
        if (id == 0) {
            HexKey e;
            if (scene->Objects().GetPathAt(obj.row, f, e, 2) == 0) return;
            Vec3 c;
            if (!IsCamera(obj)) {
                // GetCamera again works in place, so the object's row goes in through a copy. If
                // the camera has no entry in the scene there is no distance to measure, and the
                // button leaves without a key.
                int cam = obj.row;
                scene->Objects().GetCamera(cam);
                HexKey ce;
                if (scene->Objects().GetPathAt(cam, f, ce, 2) == 0) return;
                c = {ce.x, ce.y, ce.z};
            }
            const double b = (Vec3{e.x, e.y, e.z} - c).Length();
            // A ratio against an object sitting on its camera has no value: nothing is keyed.
            if (scale && (!haveIncoming || o == 0.0)) return;
            scene->Begin();
            // With 6 in the scene and 4 incoming, the key is 1.5 as a scale and 6 as a distance.
            // Either one brings the query to 6 at full blend.
            SetParamKey(kDistance, f, scale ? b / o : b);
            scene->Accept("Set distance from scene position");
        } else if (id == 1) {
            if (!haveIncoming) return;
            scene->Begin();
            // As a scale the incoming distance is a factor of exactly 1, so no division is needed
            // and an incoming distance of 0 is no obstacle.
            SetParamKey(kDistance, f, scale ? 1.0 : o);
            scene->Accept("Set distance from incoming phase");
        }
    }

private:
    // What the path query reads of the parameters, as they hold it now.
    struct Values {
        int target = -1;
        bool seed = false, scale = false, linear = false;
    };
    // Refills the settings that are the same for all frames; the blend and the distance are left
    // out because they are read per frame.
    const Values& Kept() {
        Keep(kept, [&] {
            ObjIndex o;
            values.target = GetTargetObject(o).row;
            values.seed = GetParamInt(kTrack) == 1;
            values.scale = GetParamInt(kScale) != 0;
            values.linear = GetParamInt(kKeyType) != 0;
        });
        return values;
    }
    KeptValues kept;
    Values values;

    // The camera's position in the input's entry at the frame, the origin for a camera or
    // without one. False when the camera has no entry there.
    bool CameraPos(const ObjIndex& obj, int frame, int mode, Vec3& c) {
        // Cleared before anything else, so c is the origin on a false result too. GetPathAt counts
        // on this when it ignores the result.
        c = Vec3{};
        if (IsCamera(obj)) return true;
        ObjIndex cam;
        ObjectCamera(cam, obj);
        HexKey e;
        // Asks the input and not this phase, with the mode of the object's own query, so both ends
        // of the line come from the same track.
        if (BasePhase::GetPathAt(cam, frame, e, mode) == 0) return false;
        c = {e.x, e.y, e.z};
        return true;
    }
    // The object's distance from its camera as the input has them at the frame.
    bool Incoming(const ObjIndex& obj, int frame, double& o) {
        const int mode = ButtonMode(kTrack);
        HexKey e;
        Vec3 c;
        // Both entries must be there. Unlike the path query, a button does not fall back to the
        // origin for a missing camera, since that would store a misleading key.
        if (BasePhase::GetPathAt(obj, frame, e, mode) == 0 || !CameraPos(obj, frame, mode, c)) return false;
        o = (Vec3{e.x, e.y, e.z} - c).Length();
        return true;
    }
};

}  // namespace

// Leaves the choice to MakeKindOf, which gets the kind number and the list of classes. A further
// kind in this file must be added to the list to be created.
Phase* MakePathEditPhase(int kind, QuaI* scene, int row) {
    return MakeKindOf<SetPathPhase, AnimPathPhase, AnimFOVPhase, AnimDistPhase>(kind, scene, row);
}
