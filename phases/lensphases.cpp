// The lens and shutter kinds store nothing: they answer the lens and shutter queries of their
// target from their parameters on every call, so a solve downstream sees the changed values.
#include "phases/lensphases.h"

#include "phases/handkind.h"
#include "phases/kinddesc.h"
#include "scene/quai.h"
#include "scene/tables.h"

namespace {

// Where a known field of view comes from, or the lens mode itself.
enum LensChoice {
    kKnownSeedInput = 0,
    // The negative choices exist just for this kind: LensModePhase::GetLensMode translates them
    // before answering, while 0 to 3 go out unchanged as lens modes.
    kKnownSolvedInput = -1,
    kKnownMainSeed = -2,
    kRestoreMain = -3,
    kFixedUnknown = 1,
    kZoom = 2,
    kGuess = 3,
};
// The answer for the Known choices that take their field of view from elsewhere. It has the same
// number as kKnownSeedInput, which therefore needs no translation.
constexpr int kKnown = 0;

namespace lensmode {
enum Param { kMode };
constexpr const char* kLensGroup = "Lens Mode Phase";
// The seven rows after the camera share the one parameter kMode and differ in the number they
// carry. Those numbers must agree with LensChoice and with the list in ChoiceFor, or the choice
// falls back to the input's answer.
const PhaseParamDesc kLensTable[] = {
    {0, 13, 14, -2, phaseattr::kObject, -1, "camera", "Camera", "cam", "0", "Change the lens mode of this camera",
     kLensGroup},
    {0, 8, 14, -2, P(kMode), -1, "mode", "Known @ Seed input", "0", "0",
     "Set the lens mode to Known, and use the incoming Seed FOV.", kLensGroup},
    {0, 9, 14, -2, P(kMode), -1, "mode", "Known @ Solved input", "-1", "-1",
     "Set the lens mode to Known, and use the incoming Solve FOV.", kLensGroup},
    {0, 9, 14, -2, P(kMode), -1, "mode", "Known @ main seed", "-2", "-2",
     "Set the lens mode to Known, and use the main user interface Seed FOV.", kLensGroup},
    {0, 9, 14, -2, P(kMode), -1, "mode", "Fixed, Unknown", "1", "1", "Set the lens mode to Fixed, Unknown.",
     kLensGroup},
    {0, 9, 14, -2, P(kMode), -1, "mode", "Guess", "3", "3",
     "Set the lens mode to Guess (fixed, starting from the incoming seed).", kLensGroup},
    {0, 9, 14, -2, P(kMode), -1, "mode", "Zoom Lens", "2", "2", "Set the lens mode to Zoom.", kLensGroup},
    {0, 9, 14, -2, P(kMode), -1, "mode", "Restore to Main", "-3", "-3",
     "Set the lens mode to the setting from the main user interface.", kLensGroup},
};
const KindDesc kDesc{7, "Set Lens Mode", "Solver", "Sets a camera's lens mode", kLensTable};
}  // namespace lensmode

// The value modes of the coefficient rows.
enum class ValueMode { None = 0, Set = 1, Refine = 2, Seeded = 3, Lock = 4 };
// The labels stand in the order of ValueMode, and ReadMode compares the stored number with that
// enum, so the two must change together.
constexpr const char* kModeList = "0=---|Set|Refine|Seeded|Lock";
// A macro and not just a constant, because the Center row joins this text to its own sentence by
// literal concatenation, which a pointer constant cannot do.
#define MODE_HELP                                                                                               \
    "---: no change to value or mode; Set: set and keep value; Refine: calculate from incoming value; Seeded: " \
    "calculate from this seed; Lock: lock at incoming value."
constexpr const char* kModeHelp = MODE_HELP;

// Lens-flag bits these kinds change.
namespace lensbit {
// For the coefficient bits a set bit means the solver calculates the value and a clear bit means
// it is held; ApplyMode relies on that reading.
constexpr int kQuadratic = 1, kCubic = 2, kQuartic = 4, kCentre = 8;
// kZoomDistortion is a plain on/off switch, so SetAnamorphPhase sets or clears it directly and
// does not use ApplyMode.
constexpr int kEccentricity = 16, kSquashSlope = 32, kSquashFov = 64, kZoomDistortion = 256;
}  // namespace lensbit

namespace distort {
// The order matters: the four modes must stay in the even slots 0, 2, 4 and 6, where
// LensKind::Kept() reads them, and kCentreV must stay last, because UpgradeParams takes its index
// as the mark of a complete node.
enum Param {
    kQuadMode,
    kQuadValue,
    kCubicMode,
    kCubicValue,
    kQuarticMode,
    kQuarticValue,
    kCentreMode,
    kCentreU,
    kCentreV
};
constexpr const char* kDistGroup = "Set Distortion Phase";
const PhaseParamDesc kDistTable[] = {
    {0, 13, 14, -2, phaseattr::kObject, -1, "camera", "Camera", "cam", "0", "Change this object", kDistGroup},
    {0, 12, 14, -2, P(kQuadMode), -1, "quadmode", "Quadratic", kModeList, "0", kModeHelp, kDistGroup},
    {0, 3, 14, -2, P(kQuadValue), -1, "quadval", "**2 Value", "-1.0 1.0 0.001", "0",
     "Force to this quadratic distortion, or calculate starting from this value.", kDistGroup},
    {0, 12, 14, -2, P(kCubicMode), -1, "cubemode", "Cubic", kModeList, "0", kModeHelp, kDistGroup},
    {0, 3, 14, -2, P(kCubicValue), -1, "cubeval", "**3 Value", "-1.0 1.0 0.001", "0",
     "Force to this cubic distortion value, or calculate starting from this value.", kDistGroup},
    {0, 12, 14, -2, P(kQuarticMode), -1, "quarmode", "Quartic", kModeList, "0", kModeHelp, kDistGroup},
    {0, 3, 14, -2, P(kQuarticValue), -1, "quarval", "**4 Value", "-1.0 1.0 0.001", "0",
     "Force to this quartic distortion value, or calculate starting from this value.", kDistGroup},
    {0, 12, 14, -2, P(kCentreMode), -1, "centermode", "Center", kModeList, "0",
     "Rarely necessary or feasible. " MODE_HELP, kDistGroup},
    {0, 3, 14, -2, P(kCentreU), -1, "ctruval", "U Center", "-1.0 1.0 0.001", "0",
     "Horizontal coordinate to force, or seed to calculate starting from.", kDistGroup},
    {0, 3, 14, -2, P(kCentreV), -1, "ctrvval", "V Center", "-1.0 1.0 0.001", "0",
     "Horizontal coordinate to force, or seed to calculate starting from.", kDistGroup},
};
const KindDesc kDesc{10, "Set Distortion", "Solver",
                     "Sets pre-existing distortion values or lens center; adjusts whether they are calculated or not.",
                     kDistTable};
}  // namespace distort

// None leaves the incoming bit as it is, which is different from Clear, which forces it off.
enum class ZoomDisto { None = 0, Set = 1, Clear = 2 };

namespace anamorph {
// The three coefficient modes sit in the even slots 0, 2 and 4. kZoomDisto falls in slot 6, which
// Kept() also reads as if it were a ValueMode, but that entry goes unused here since GetLensFlags
// reads the parameter itself.
enum Param { kEccenMode, kEccenValue, kSlopeMode, kSlopeValue, kSquashFovMode, kSquashFovValue, kZoomDisto };
constexpr const char* kAnaGroup = "Set Anamorphic Phase";
const PhaseParamDesc kAnaTable[] = {
    {0, 13, 14, -2, phaseattr::kObject, -1, "camera", "Camera", "cam", "0", "Change this object", kAnaGroup},
    {0, 12, 14, -2, P(kEccenMode), -1, "eccenmode", "Eccentric", kModeList, "0", kModeHelp, kAnaGroup},
    {0, 3, 14, -2, P(kEccenValue), -1, "eccenval", "Ecc Value", "0.001 10.0 0.001", "0",
     "Force to this eccentricity, or calculate starting from this value.", kAnaGroup},
    {0, 12, 14, -2, P(kSlopeMode), -1, "sqslpmode", "SqshSlope", kModeList, "0", kModeHelp, kAnaGroup},
    {0, 3, 14, -2, P(kSlopeValue), -1, "sqslpval", "Slope", "-10.0 10.0 0.001", "1",
     "Force to this squash slope value, or calculate starting from this value.", kAnaGroup},
    {0, 12, 14, -2, P(kSquashFovMode), -1, "sqfovmode", "SqshFOV", kModeList, "0", kModeHelp, kAnaGroup},
    {0, 6, 14, -2, P(kSquashFovValue), -1, "sqfovval", "FOV", "0 160.0 0.02", "60",
     "Force to this squash FOV value, or calculate starting from this value.", kAnaGroup},
    {0, 12, 14, -2, P(kZoomDisto), -1, "zoomdis", "ZoomDisto", "0=---|Set|Clear", "0",
     "---: no change to value or mode; Set: turn on; Clear: turn off.", kAnaGroup},
};
const KindDesc kDesc{52, "Set Anamorphic", "Solver",
                     "Sets pre-existing anamorphic distortion values; adjusts whether they are calculated or not.",
                     kAnaTable};
}  // namespace anamorph
#undef MODE_HELP

// This and Main both turn compensation on and differ in where the fraction comes from.
enum class Shutter { Off = 0, This = 1, Main = 2 };

namespace shutter {
enum Param { kMode, kShutter };
constexpr const char* kShutGroup = "Rolling Shutter Phase";
const PhaseParamDesc kShutTable[] = {
    {0, 13, 14, -2, phaseattr::kObject, -1, "object", "Object", "cam", "0",
     "Change the mode of this shot: camera and all moving objects on it", kShutGroup},
    {0, 8, 14, -2, P(kMode), -1, "mode", "NO Rolling Shutter", "0", "0", "Turn rolling shutter compensation off",
     kShutGroup},
    {0, 9, 14, -2, P(kMode), -1, "mode", "Rolling Shutter, this", "1", "1",
     "Turn rolling shutter compensation on, at this value below", kShutGroup},
    {0, 9, 14, -2, P(kMode), -1, "mode", "Rolling Shutter, main", "2", "2",
     "Turn rolling shutter compensation on, at the value from the main shot setup panel", kShutGroup},
    {0, 3, 14, -2, P(kShutter), -1, "rollingShutter", "Shutter #", "-1.0 1.0 0.0005", "0.9",
     "This rolling shutter fraction is used in 'this' mode", kShutGroup},
};
const KindDesc kDesc{43, "Rolling Shutter", "Solver", "Sets a shot's rolling shutter controls", kShutTable};
}  // namespace shutter

// What the four share: the target is the camera of the active object.
class LensKind : public HandKindPhase {
public:
    using HandKindPhase::HandKindPhase;

protected:
    // With a moving object active, the target becomes that object's camera, so the node acts on
    // the camera's lens. The target has to be set before an InitParams reads Target().
    void InitTarget() {
        StartInit();
        ObjIndex cam;
        SetTargetObject(ObjectCamera(cam, ObjIndex(scene->activeObject)));
    }
    // The row test is needed because a missing target is also -1: without it an invalid object
    // would match a node that has no target.
    bool Mine(const ObjIndex& obj) { return obj.row >= 0 && obj.row == Kept().target; }
    // Mode 1 or 3 answer this phase's value.
    int Mode(int i) {
        // Even parameters 0 to 6 come from the kept values, for example Mode(4) is modes[2]; other
        // indexes are read from the node directly.
        if (i >= 0 && i < 2 * kKeptModes && i % 2 == 0) return Kept().modes[i / 2];
        return ReadMode(i);
    }
    // Set and Seeded both supply the number on the node. They differ in the flag alone: ApplyMode
    // clears the bit for Set, so the number is held, and sets it for Seeded, so the number is a
    // starting point.
    bool OwnValue(int i) {
        const int m = Mode(i);
        return m == int(ValueMode::Set) || m == int(ValueMode::Seeded);
    }
    // The bit as the mode in parameter i leaves it.
    int ApplyMode(int flags, int i, int bit) {
        // Touches the given bit and no other. With flags 5 and bit 4, Lock gives 1; with flags 1
        // and bit 2, Refine gives 3. None and an unlisted mode both reach the default and keep the
        // incoming bit.
        switch (Mode(i)) {
        case int(ValueMode::Set):
        case int(ValueMode::Lock): return flags & ~bit;
        case int(ValueMode::Refine):
        case int(ValueMode::Seeded): return flags | bit;
        default: return flags;
        }
    }
    // The Refine mode when the scene's flags have the bit, else no change.
    static int ModeFromFlags(int flags, int bit) {
        // A clear bit becomes None and not Lock, so a new node leaves that flag to its input
        // instead of forcing it off.
        return (flags & bit) ? int(ValueMode::Refine) : int(ValueMode::None);
    }

private:
    // The coefficient modes sit in the even parameters 0 to 6.
    static constexpr int kKeptModes = 4;
    // The initial target of -1 matches no object, because Mine() refuses negative rows.
    struct Values {
        int target = -1;
        int modes[kKeptModes] = {};
    };
    // A number outside ValueMode yields kOutside, which ApplyMode and OwnValue both treat as no
    // change.
    int ReadMode(int i) {
        return Choice(i, {int(ValueMode::None), int(ValueMode::Set), int(ValueMode::Refine), int(ValueMode::Seeded),
                          int(ValueMode::Lock)});
    }
    // The target and the modes as the parameters hold them now.
    const Values& Kept() {
        // Target and modes are gathered in one go because the flag and value queries all need
        // them. The distortion and anamorphic kinds come through here; the lens mode and shutter
        // kinds lay out their parameters differently and read Target() and their choice directly.
        Keep(kept, [&] {
            values.target = Target();
            // k runs from 0 to 3 and so reads parameters 0, 2, 4 and 6, the inverse of the i / 2
            // in Mode().
            for (int k = 0; k < kKeptModes; ++k) values.modes[k] = ReadMode(2 * k);
        });
        return values;
    }
    KeptValues kept;
    Values values;
};

// Overrides the lens mode and the seed field of view together, since a Known choice needs both:
// the mode says the value is fixed and the seed query says which value that is. Both go through
// ChoiceFor, so they agree on which objects are affected.
class LensModePhase : public KindOf<LensKind, lensmode::kDesc> {
public:
    using enum lensmode::Param;
    using KindOf::KindOf;
    void InitParams() override {
        InitTarget();
        const ObjIndex t(Target());
        // The scene's mode number is stored as the choice without translation, so a new node
        // repeats the mode the scene already has. InitTarget must have run, because the object
        // asked about is the new target.
        SetParamInt(kMode, Main([&](Phase& m) { return m.GetLensMode(t); }));
    }

    int GetLensMode(const ObjIndex& obj) override {
        const int m = ChoiceFor(obj);
        // This test comes before the others so that kOutside, itself a negative number, is never
        // returned as a lens mode.
        if (m == kOutside) return BasePhase::GetLensMode(obj);
        // Asks about obj and not the target, so a stereo partner gets back its own mode from the
        // scene.
        if (m == kRestoreMain) return Main([&](Phase& p) { return p.GetLensMode(obj); });
        // For example, choice -2 answers mode 0 here, while GetSeedFovAt fetches the scene's seed
        // for the same object.
        if (m == kKnownSolvedInput || m == kKnownMainSeed) return kKnown;
        return m;
    }
    int GetSeedFovAt(const ObjIndex& obj, int frame, double& out) override {
        const int m = ChoiceFor(obj);
        // The input's solved value is handed out as the seed, so a solve downstream that treats
        // the lens as Known takes the earlier result as given.
        if (m == kKnownSolvedInput) return In().GetSolvedFovAt(obj, frame, out);
        if (m == kKnownMainSeed) return Main([&](Phase& p) { return p.GetSeedFovAt(obj, frame, out); });
        // Covers the remaining choices too. Restore to Main therefore restores the mode alone, and
        // the seed still follows the base answer.
        return BasePhase::GetSeedFovAt(obj, frame, out);
    }

private:
    // The choice when the object is the target or its stereo partner, else kOutside.
    int ChoiceFor(const ObjIndex& obj) {
        // Both rows are checked before any stereo lookup, so neither a missing target nor an
        // invalid object reaches it.
        const int t = Target();
        if (t < 0 || obj.row < 0) return kOutside;
        if (obj.row != t) {
            const ObjIndex target(t);
            // The partner is looked up from the target's side, and just when obj is not the target
            // itself. An object that is neither the target nor its partner keeps the base answers.
            if (!HasStereoPartner(target)) return kOutside;
            ObjIndex partner;
            if (GetStereoPartner(partner, target).row != obj.row) return kOutside;
        }
        return Choice(kMode,
                      {kKnownSeedInput, kKnownSolvedInput, kKnownMainSeed, kRestoreMain, kFixedUnknown, kZoom, kGuess});
    }
};

// Each coefficient has a mode and a value. GetLensFlags turns the modes into calculate-or-hold
// bits and the value getters supply the numbers, so a mode takes full effect through both. Objects
// other than the target get the base answers.
class SetDistortPhase : public KindOf<LensKind, distort::kDesc> {
public:
    using enum distort::Param;
    using KindOf::KindOf;
    void InitParams() override {
        InitTarget();
        const ObjIndex a(scene->activeObject);
        Main([&](Phase& m) {
            SetParamInt(kQuadMode, ModeFromFlags(m.GetLensFlags(a), lensbit::kQuadratic));
            // The value is copied even when the mode comes out as None, so switching the node to
            // Set or Seeded later starts from the scene's number.
            SetParamDouble(kQuadValue, m.GetDistortion(a));
            return 0;
        });
        // The quadratic pair is filled above and kept out of InitRest, because UpgradeParams calls
        // InitRest too and must not lose the quadratic settings of an older node.
        InitRest();
    }
    // Older nodes kept two flags in params 0 and 2: whether the quadratic and the cubic were solved.
    bool UpgradeParams() override {
        // kCentreV is index 8, so a node with nine or more parameters already has the present
        // layout and is left alone. This also keeps the conversion from running twice.
        if (ParamCount() > kCentreV) return false;
        // Both flags are read before DeleteParam, which removes the second one.
        const int d = GetParamInt(kQuadMode), e = GetParamInt(kCubicMode);
        DeleteParam(kCubicMode);
        // Turns the two flags into one ValueMode: both nonzero gives 3 (Seeded), d alone gives 2
        // (Refine), e alone gives 1 (Set), and both zero gives 0 (None).
        SetParamInt(kQuadMode, 3 - (e == 0 ? 1 : 0) - (d == 0 ? 2 : 0));
        // Parameters 2 to 8 are filled from the scene's active object and not from the old node;
        // the quadratic value in parameter 1 stays as it was.
        InitRest();
        return true;
    }

    int GetLensFlags(const ObjIndex& obj) override {
        int f = BasePhase::GetLensFlags(obj);
        if (!Mine(obj)) return f;
        // Starts from the incoming flags and changes one bit per step. With incoming flags 3,
        // quadratic Set, cubic at no change, quartic Seeded and centre at no change, the flags go
        // 3, 2, 2, 6, 6.
        f = ApplyMode(f, kQuadMode, lensbit::kQuadratic);
        f = ApplyMode(f, kCubicMode, lensbit::kCubic);
        f = ApplyMode(f, kQuarticMode, lensbit::kQuartic);
        return ApplyMode(f, kCentreMode, lensbit::kCentre);
    }
    double GetDistortion(const ObjIndex& obj) override {
        // Refine and Lock fall through to the base value: both work from the incoming number and
        // differ just in the flag bit.
        return Mine(obj) && OwnValue(kQuadMode) ? GetParamDouble(kQuadValue) : BasePhase::GetDistortion(obj);
    }
    double GetCubic(const ObjIndex& obj) override {
        return Mine(obj) && OwnValue(kCubicMode) ? GetParamDouble(kCubicValue) : BasePhase::GetCubic(obj);
    }
    double GetQuartic(const ObjIndex& obj) override {
        return Mine(obj) && OwnValue(kQuarticMode) ? GetParamDouble(kQuarticValue) : BasePhase::GetQuartic(obj);
    }
    double* GetLensCenter(double* uv, const ObjIndex& obj) override {
        // One mode governs both coordinates, so U and V are replaced together or not at all.
        if (!Mine(obj) || !OwnValue(kCentreMode)) return BasePhase::GetLensCenter(uv, obj);
        uv[0] = GetParamDouble(kCentreU);
        uv[1] = GetParamDouble(kCentreV);
        // The result is written into the caller's array and that same pointer is returned, so uv
        // must have room for two doubles.
        return uv;
    }

private:
    // Params 2 to 8 from the active object as the scene holds it (its own lens attributes, also
    // when it is a moving object).
    void InitRest() {
        const ObjIndex a(scene->activeObject);
        Main([&](Phase& m) {
            const int f = m.GetLensFlags(a);
            // Preset so that the centre parameters get defined numbers even if the call leaves the
            // array untouched.
            double uv[2] = {0.0, 0.0};
            m.GetLensCenter(uv, a);
            SetParamInt(kCubicMode, ModeFromFlags(f, lensbit::kCubic));
            SetParamDouble(kCubicValue, m.GetCubic(a));
            SetParamInt(kQuarticMode, ModeFromFlags(f, lensbit::kQuartic));
            SetParamDouble(kQuarticValue, m.GetQuartic(a));
            SetParamInt(kCentreMode, ModeFromFlags(f, lensbit::kCentre));
            SetParamDouble(kCentreU, uv[0]);
            SetParamDouble(kCentreV, uv[1]);
            return 0;
        });
    }
};

// Works as SetDistortPhase does, with eccentricity, squash slope and squash field of view as the
// coefficients, plus the zoom distortion switch, which has no value of its own.
class SetAnamorphPhase : public KindOf<LensKind, anamorph::kDesc> {
public:
    using enum anamorph::Param;
    using KindOf::KindOf;
    void InitParams() override {
        InitTarget();
        const ObjIndex a(scene->activeObject);
        Main([&](Phase& m) {
            const int f = m.GetLensFlags(a);
            SetParamInt(kEccenMode, ModeFromFlags(f, lensbit::kEccentricity));
            SetParamDouble(kEccenValue, m.GetEccentricity(a));
            SetParamInt(kSlopeMode, ModeFromFlags(f, lensbit::kSquashSlope));
            // The squash slope travels through the VScale query and the squash field of view
            // through the LensRefFov query; GetVScale and GetLensRefFov below must keep the same
            // pairing.
            SetParamDouble(kSlopeValue, m.GetVScale(a));
            SetParamInt(kSquashFovMode, ModeFromFlags(f, lensbit::kSquashFov));
            SetParamDouble(kSquashFovValue, m.GetLensRefFov(a));
            // A clear bit becomes None and not Clear, so a new node does not switch off zoom
            // distortion that its input has on.
            SetParamInt(kZoomDisto, int((f & lensbit::kZoomDistortion) ? ZoomDisto::Set : ZoomDisto::None));
            return 0;
        });
    }

    int GetLensFlags(const ObjIndex& obj) override {
        int f = BasePhase::GetLensFlags(obj);
        if (!Mine(obj)) return f;
        f = ApplyMode(f, kEccenMode, lensbit::kEccentricity);
        f = ApplyMode(f, kSlopeMode, lensbit::kSquashSlope);
        f = ApplyMode(f, kSquashFovMode, lensbit::kSquashFov);
        // Read as a plain number: anything other than Set or Clear, including an unlisted value,
        // leaves the incoming bit alone. Set turns incoming flags 16 into 272, and Clear turns 272
        // back into 16.
        const int z = GetParamInt(kZoomDisto);
        if (z == int(ZoomDisto::Set)) f |= lensbit::kZoomDistortion;
        if (z == int(ZoomDisto::Clear)) f &= ~lensbit::kZoomDistortion;
        return f;
    }
    double GetEccentricity(const ObjIndex& obj) override {
        return Mine(obj) && OwnValue(kEccenMode) ? GetParamDouble(kEccenValue) : BasePhase::GetEccentricity(obj);
    }
    double GetVScale(const ObjIndex& obj) override {
        return Mine(obj) && OwnValue(kSlopeMode) ? GetParamDouble(kSlopeValue) : BasePhase::GetVScale(obj);
    }
    double GetLensRefFov(const ObjIndex& obj) override {
        return Mine(obj) && OwnValue(kSquashFovMode) ? GetParamDouble(kSquashFovValue) : BasePhase::GetLensRefFov(obj);
    }
};

// Its queries arrive by shot and not by object, so ModeFor compares shots where the other kinds
// compare objects. Everything on the target camera's shot is affected.
class RollShutPhase : public KindOf<LensKind, shutter::kDesc> {
public:
    using enum shutter::Param;
    using KindOf::KindOf;
    void InitParams() override {
        InitTarget();
        SetParamInt(kMode, int(Shutter::This));
        const int shot = scene->activeShot;
        // Copies the fraction once. Later changes to the scene's value reach the node in Main mode
        // but not in This mode, which is the mode a new node starts in.
        SetParamDouble(kShutter, Main([&](Phase& m) { return m.GetRollingShutter(shot); }));
    }

    bool GetRollingShutterOn(int shot) override {
        const int m = ModeFor(shot);
        // An unlisted mode also comes back as kOutside and so leaves the on/off state to the base.
        return m == kOutside ? BasePhase::GetRollingShutterOn(shot) : m != int(Shutter::Off);
    }
    double GetRollingShutter(int shot) override {
        const int m = ModeFor(shot);
        if (m == int(Shutter::This)) return GetParamDouble(kShutter);
        if (m == int(Shutter::Main)) return Main([&](Phase& p) { return p.GetRollingShutter(shot); });
        // Reached for Off as well: the fraction still passes through, and it is
        // GetRollingShutterOn that reports the compensation as off.
        return BasePhase::GetRollingShutter(shot);
    }

private:
    // The mode when the shot is the target camera's, else kOutside.
    int ModeFor(int shot) {
        const int t = Target();
        int s = -1;
        // A negative shot is refused first, because s starts at -1 and an object without a shot
        // could otherwise match it.
        if (t < 0 || shot < 0 || ObjectShot(s, ObjIndex(t)) != shot) return kOutside;
        return Choice(kMode, {int(Shutter::Off), int(Shutter::This), int(Shutter::Main)});
    }
};

}  // namespace

// Matches on the kind numbers 7, 10, 43 and 52, which are distinct, so the order of the list does
// not affect the result. The phase is created with plain new and handed over as a raw pointer.
Phase* MakeLensPhase(int kind, QuaI* scene, int row) {
    return MakeKindOf<LensModePhase, SetDistortPhase, RollShutPhase, SetAnamorphPhase>(kind, scene, row);
}
