// The stereo phase kinds. Each works on the pair of the phase's camera; a query about a shot
// outside that pair is answered by the input unchanged.
#include "phases/stereophases.h"

#include <numbers>

#include "phases/basephase.h"
#include "phases/kinddesc.h"
#include "phases/phasenodes.h"
#include "scene/quai.h"
#include "scene/tables.h"
#include "solver/solverlog.h"

namespace {

// Only the first entry carries a number; the rest count up from it, so As-Is is 0, Known 1, Fixed
// 2, Varying 3 and Main 4. StereoModePhase stores these numbers and passes 0 to 3 on as the
// solving mode, so moving an entry changes what existing nodes mean.
constexpr const char* kModeChoices = "-1=Unchanged|As-Is|Known|Fixed|Varying|Main";
constexpr const char* kLockChoices = "0=Add|1=Remove|2=Restore";
constexpr const char* kDirChoices = "1=L->R|-1=R->L|0=Average";
// Counts up from -1 as kModeChoices does: This is 0 and Main is 1, the two cases that
// StereoValuePhase::GetStereoParamAt handles; -1 falls to its default.
constexpr const char* kValueChoices = "-1=Unchanged|This|Main";
constexpr const char* kFrames = "0 2000000000";
constexpr const char* kNoPair = "Not part of a stereo pair";

namespace modes {
// The order is that of the rig values, 0 to 5: IOD, direction, elevation, vergence, tilt, roll.
// GetStereoParamMode reaches a setting as kIodMode + p, so the six must stay consecutive and in
// this order.
enum Param { kIodMode, kDirMode, kElevMode, kVergMode, kTiltMode, kRollMode };
constexpr const char* kModeGroup = "Stereo Mode Phase";
const PhaseParamDesc kModeTable[] = {
    {0, 13, 14, -2, phaseattr::kObject, -1, "camera", "Camera", "cam", "0", "Change the modes of this camera pair",
     kModeGroup},
    {0, 12, 14, -2, P(kIodMode), -1, "iodmode", "IOD", kModeChoices, "0",
     "Update the inter-ocular distance's stereo-solving mode for the camera pair.", kModeGroup},
    {0, 12, 14, -2, P(kDirMode), -1, "dirmode", "Direction", kModeChoices, "0",
     "Update the direction channel's stereo-solving mode for the camera pair.", kModeGroup},
    {0, 12, 14, -2, P(kElevMode), -1, "elevmode", "Elevation", kModeChoices, "0",
     "Update the elevation channel's stereo-solving mode for the camera pair.", kModeGroup},
    {0, 12, 14, -2, P(kVergMode), -1, "vergmode", "Vergence", kModeChoices, "0",
     "Update the vergence angle's stereo-solving mode for the camera pair.", kModeGroup},
    {0, 12, 14, -2, P(kTiltMode), -1, "tiltmode", "Tilt", kModeChoices, "0",
     "Update the tilt angle's stereo-solving mode for the camera pair.", kModeGroup},
    {0, 12, 14, -2, P(kRollMode), -1, "rollmode", "Roll", kModeChoices, "0",
     "Update the roll angle's stereo-solving mode for the camera pair.", kModeGroup},
};
const KindDesc kDesc{31, "Stereo Modes", "Stereo", "Change the per-axis stereo solving modes of a camera pair",
                     kModeTable};
}  // namespace modes

namespace locks {
// kIodAxis to kVergHold are eight boxes in a row, and box b stands for bit b of the frame flags:
// the six axes are bits 0 to 5, the IOD hold is bit 6 and the vergence hold bit 7. A name inserted
// among them would shift the bits after it.
enum Param {
    kMode,
    kIodAxis,
    kDirAxis,
    kElevAxis,
    kVergAxis,
    kTiltAxis,
    kRollAxis,
    kIodHold,
    kVergHold,
    kStart,
    kStop,
    kVary
};
constexpr const char* kLockGroup = "Stereo Lock Phase";
// The two buttons are numbered 0 and 1; OnButton hands that number to StoreCurrentFrame, which
// takes 0 as the start frame and any other number as the end frame. The buttons bind no parameter,
// hence their -1 attribute.
const PhaseParamDesc kLockTable[] = {
    {0, 13, 14, -2, phaseattr::kObject, -1, "camera", "Camera", "cam", "0", "Change the mode of this object",
     kLockGroup},
    {0, 12, 14, -2, P(kMode), -1, "mode", "Mode", kLockChoices, "0",
     "Select what should be done to the selected axes' stereo locks.", kLockGroup},
    {0, 10, -1, -1, -1, -1, "getf0", "Set 'in' frame", "0", "", "Store the current frame# as the starting frame",
     kLockGroup},
    {0, 4, 14, -2, P(kStart), -1, "start", "Start Frame", kFrames, "0",
     "Starting frame of the region to be set or added", kLockGroup},
    {0, 4, 14, -2, P(kStop), -1, "stop", "End Frame", kFrames, "0", "Ending frame of the region to be set or added",
     kLockGroup},
    {0, 10, -1, -1, -1, -1, "getf1", "Set 'out' frame", "1", "", "Store the current frame# as the ending frame",
     kLockGroup},
    {0, 7, 14, -2, P(kVary), -1, "vary", "Make 'Varying'", "", "0",
     "If checked, put the affected channels in stereo 'Varying' mode, as required for animated locks.", kLockGroup},
    {0, 7, 14, -2, P(kIodAxis), -1, "iodaxis", "IOD Axis", "", "0",
     "Affect the inter-ocular distance's stereo axis lock.", kLockGroup},
    {0, 7, 14, -2, P(kDirAxis), -1, "diraxis", "Direction Axis", "", "0",
     "Affect the direction channel's stereo axis lock.", kLockGroup},
    {0, 7, 14, -2, P(kElevAxis), -1, "elevaxis", "Elevation Axis", "", "0",
     "Affect the elevation channel's stereo axis lock.", kLockGroup},
    {0, 7, 14, -2, P(kVergAxis), -1, "vergaxis", "Vergence Axis", "", "0",
     "Affect the vergence angle's stereo axis lock.", kLockGroup},
    {0, 7, 14, -2, P(kTiltAxis), -1, "tiltaxis", "Tilt Axis", "", "0", "Affect the tilt angle's stereo axis lock.",
     kLockGroup},
    {0, 7, 14, -2, P(kRollAxis), -1, "rollaxis", "Roll Axis", "", "0", "Affect the roll angle's stereo axis lock.",
     kLockGroup},
    {0, 7, 14, -2, P(kIodHold), -1, "iodhold", "IOD Hold", "", "0", "Affect the IOD hold lock.", kLockGroup},
    {0, 7, 14, -2, P(kVergHold), -1, "verghold", "Vergence Hold", "", "0", "Affect the vergence hold lock.",
     kLockGroup},
};
const KindDesc kDesc{32, "Stereo Locks", "Stereo", "Add or remove locks to a stereo camera pair", kLockTable};
}  // namespace locks

namespace dupl {
enum Param { kDirection, kStart, kStop };
constexpr const char* kDuplGroup = "Stereo Duplicate Phase";
const PhaseParamDesc kDuplTable[] = {
    {0, 13, 14, -2, phaseattr::kObject, -1, "camera", "Camera", "cam", "0", "Work on this camera's stereo pair",
     kDuplGroup},
    {0, 12, 14, -2, P(kDirection), -1, "dir", "Direction", kDirChoices, "0",
     "Duplicate and offset from the left to right camera or vice versa, or work out from the average of the two.",
     kDuplGroup},
    {0, 10, -1, -1, -1, -1, "getf0", "Set 'in' frame", "0", "", "Store the current frame# as the starting frame",
     kDuplGroup},
    {0, 4, 14, -2, P(kStart), -1, "start", "Start Frame", kFrames, "0",
     "Starting frame of the region to be set or added", kDuplGroup},
    {0, 4, 14, -2, P(kStop), -1, "stop", "End Frame", kFrames, "0", "Ending frame of the region to be set or added",
     kDuplGroup},
    {0, 10, -1, -1, -1, -1, "getf1", "Set 'out' frame", "1", "", "Store the current frame# as the ending frame",
     kDuplGroup},
};
const KindDesc kDesc{33, "Stereo Duplicate", "Stereo",
                     "Duplicate and reposition one camera in a stereo pair relative to the other, using the "
                     "inter-camera stereo lock values",
                     kDuplTable};
}  // namespace dupl

namespace values {
// Each rig value p has its number at 2 * p and its mode right after it, so vergence (p = 3) is 6
// and 7. kBlend comes last, at 12, which lets UpgradeParams recognise an older node by its
// parameter count alone.
enum Param {
    kIod,
    kIodMode,
    kDir,
    kDirMode,
    kElev,
    kElevMode,
    kVerg,
    kVergMode,
    kTilt,
    kTiltMode,
    kRoll,
    kRollMode,
    kBlend
};
constexpr const char* kValueGroup = "Stereo Value Phase";
const PhaseParamDesc kValueTable[] = {
    {0, 13, 14, -2, phaseattr::kObject, -1, "camera", "Camera", "cam", "0", "Change the mode of this camera",
     kValueGroup},
    {0, 12, 14, -2, P(kIodMode), -1, "iodmode", "IOD Mode", kValueChoices, "0",
     "Whether or how to update the inter-ocular distance's stereo lock value for the camera pair.", kValueGroup},
    {0, 12, 14, -2, P(kDirMode), -1, "dirmode", "Direction Mode", kValueChoices, "0",
     "Whether or how to update the direction channel's stereo lock value for the camera pair.", kValueGroup},
    {0, 12, 14, -2, P(kElevMode), -1, "elevmode", "Elevation", kValueChoices, "0",
     "Whether or how to update the elevation channel's stereo lock value for the camera pair.", kValueGroup},
    {0, 12, 14, -2, P(kVergMode), -1, "vergmode", "Vergence", kValueChoices, "0",
     "Whether or how to update the vergence angle's stereo lock value for the camera pair.", kValueGroup},
    {0, 12, 14, -2, P(kTiltMode), -1, "tiltmode", "Tilt Mode", kValueChoices, "0",
     "Whether or how to update the tilt angle's stereo lock value for the camera pair.", kValueGroup},
    {0, 12, 14, -2, P(kRollMode), -1, "rollmode", "Roll Mode", kValueChoices, "0",
     "Whether or how to update the roll angle's stereo lock value for the camera pair.", kValueGroup},
    {0, 3, 14, -2, P(kBlend), -1, "wei", "Blend", "0 1 0.01", "1",
     "Blending factor in This mode, from unchanged(0) to use these exclusively(1)", kValueGroup},
    {0, 11, -1, -1, -1, -1, "", "The following values used for the corresponding 'this' mode:", "", "", "",
     kValueGroup},
    {0, 5, 14, -2, P(kIod), -1, "iod", "IOD", "0 1000 0.02", "0.065",
     "Stereo inter-ocular distance lock-to value ('This' mode)", kValueGroup},
    {0, 3, 14, -2, P(kDir), -1, "dir", "Direction", "-270 270 0.05", "0",
     "Stereo inter-camera direction lock-to value ('This' mode)", kValueGroup},
    {0, 3, 14, -2, P(kElev), -1, "elev", "Elevation", "-270 270 0.05", "0",
     "Stereo elevation lock-to value ('This' mode)", kValueGroup},
    {0, 3, 14, -2, P(kVerg), -1, "verg", "Vergence", "-270 270 0.05", "0",
     "Stereo vergence lock-to value ('This' mode)", kValueGroup},
    {0, 3, 14, -2, P(kTilt), -1, "tilt", "Tilt", "-270 270 0.05", "0", "Stereo tilt lock-to value ('This' mode)",
     kValueGroup},
    {0, 3, 14, -2, P(kRoll), -1, "roll", "Roll", "-270 270 0.05", "0", "Stereo roll lock-to value ('This' mode)",
     kValueGroup},
};
const KindDesc kDesc{34, "Stereo Values", "Stereo", "Animate the inter-camera stereo lock values for a shot",
                     kValueTable};
}  // namespace values

// What the four kinds share: the pair of the phase's camera and the start of
// InitParams.
class StereoKindPhase : public BasePhase {
public:
    using BasePhase::BasePhase;

protected:
    ObjIndex Camera() {
        ObjIndex c;
        return GetTargetObject(c);
    }
    // The camera has a partner and the shot is one of the pair's.
    bool OnPair(int shot) {
        const ObjIndex c = Camera();
        if (!HasStereoPartner(c)) return false;
        ObjIndex partner;
        GetStereoPartner(partner, c);
        // Both shots start at -1, and the final test asks for shot >= 0. Without that test a query
        // for shot -1 would match a camera whose shot was left at -1.
        int a = -1, b = -1;
        ObjectShot(a, c);
        ObjectShot(b, partner);
        return shot >= 0 && (shot == a || shot == b);
    }
    // Every InitParams of the stereo kinds starts with this. The target is the camera of the
    // active object, not the object itself, because the pair lookups are made on the target.
    void StartInit() {
        SetInput(*scene, nodeIndex, 0, 0);
        ObjIndex c;
        SetTargetObject(ObjectCamera(c, ObjIndex(scene->activeObject)));
    }
    void SetActiveShotRange(int first, int last) {
        const int shot = scene->activeShot;
        SetParamInt(first, GetShotStartFrame(shot));
        SetParamInt(last, GetShotEndFrame(shot));
    }
    // The write sits between Begin and Accept so that the button press becomes one named, undoable
    // change.
    void StoreCurrentFrame(int id, int first, int last) {
        scene->Begin();
        SetParamInt(id != 0 ? last : first, scene->currentFrame);
        scene->Accept("Set frame from current");
    }
};

class StereoModePhase : public KindOf<StereoKindPhase, modes::kDesc> {
public:
    using enum modes::Param;
    using KindOf::KindOf;
    void InitParams() override {
        StartInit();
        // -1 is Unchanged, so a new node passes the input's modes through until the user picks
        // something.
        for (int i = kIodMode; i <= kRollMode; ++i) SetParamInt(i, -1);
    }

    int GetStereoParamMode(int p, int shot) override {
        const int r = BasePhase::GetStereoParamMode(p, shot);
        if (p < 0 || p > 5 || !OnPair(shot)) return r;
        const int v = GetParamInt(kIodMode + p);
        // Main skips the input chain and reads the scene's own setting, which undoes what earlier
        // phases did to this mode. For elevation, p = 2, a stored 3 returns 3, a stored -1 returns
        // r and a stored 4 comes here.
        if (v == 4) return scene->GetStereoParamMode(p, shot);
        return v == -1 ? r : v;
    }
};

// Answers two queries: the lock flags of a frame, limited to the start-stop range, and the solving
// mode of a value, which has no frame and so changes for the whole shot.
class StereoLockPhase : public KindOf<StereoKindPhase, locks::kDesc> {
public:
    using enum locks::Param;
    using KindOf::KindOf;
    void InitParams() override {
        StartInit();
        // The loop also sets kMode, to Add. With no box ticked the mask is empty, so a new node
        // leaves flags and modes alone even with kVary on.
        for (int i = kMode; i <= kVergHold; ++i) SetParamInt(i, 0);
        SetActiveShotRange(kStart, kStop);
        SetParamInt(kVary, 1);
    }
    void GetKindName(StrBuf& out) override {
        static constexpr const char* kByMode[] = {"Add Stereo Locks", "Remove Stereo Locks", "Restore Stereo Locks"};
        // A negative nodeIndex has no node to read a mode from, so the general name is given, as
        // it is for a mode outside 0 to 2.
        const int mode = nodeIndex < 0 ? -1 : GetParamInt(kMode);
        out.AssignC(mode >= 0 && mode <= 2 ? kByMode[mode] : "Stereo Locks");
    }
    void OnButton(int id) override { StoreCurrentFrame(id, kStart, kStop); }

    int GetStereoFrameFlags(int shot, int frame) override {
        const int r = BasePhase::GetStereoFrameFlags(shot, frame);
        // Both ends of the range are included; with the start after the end no frame passes.
        if (!OnPair(shot) || frame < GetParamInt(kStart) || frame > GetParamInt(kStop)) return r;
        int m = 0;
        // m collects the ticked boxes. With elevation and vergence ticked m is 12; for r = 5 Add
        // gives 13, Remove gives 1, and Restore with scene flags of 8 gives 9.
        for (int b = 0; b < 8; ++b)
            if (GetParamInt(kIodAxis + b) != 0) m |= 1 << b;
        switch (GetParamInt(kMode)) {
        case 0: return r | m;
        // Restore clears the ticked bits and takes just those bits from the scene's own flags;
        // unticked bits keep the input's state.
        case 2: return (r & ~m) | (m & scene->GetStereoFrameFlags(shot, frame));
        default: return r & ~m;
        }
    }
    int GetStereoParamMode(int p, int shot) override {
        const int r = BasePhase::GetStereoParamMode(p, shot);
        if (GetParamInt(kVary) == 0 || !OnPair(shot)) return r;
        // Value p's axis box, and the hold boxes of the IOD and the vergence.
        bool vary = p >= 0 && p <= 5 && GetParamInt(kIodAxis + p) != 0;
        if (p == 0 && GetParamInt(kIodHold) != 0) vary = true;
        if (p == 3 && GetParamInt(kVergHold) != 0) vary = true;
        // 3 is Varying in kModeChoices.
        return vary ? 3 : r;
    }
};

class StereoDuplPhase : public KindOf<StereoKindPhase, dupl::kDesc> {
public:
    using enum dupl::Param;
    using KindOf::KindOf;
    void InitParams() override {
        StartInit();
        SetParamInt(kDirection, 1);
        SetActiveShotRange(kStart, kStop);
    }
    void OnButton(int id) override { StoreCurrentFrame(id, kStart, kStop); }

    // Unlike the other three kinds, this one does its work here and answers no stereo query
    // itself. Without a partner there is nothing to place, so it logs that and returns false.
    bool Execute() override {
        const ObjIndex c = Camera();
        if (!HasStereoPartner(c)) {
            SolverLogAppend(*scene, kNoPair);
            return false;
        }
        int shot = -1;
        ObjectShot(shot, c);
        PlaceStereoPartner(shot, GetParamInt(kStart), GetParamInt(kStop), GetParamInt(kDirection), 2, -1);
        return true;
    }
};

class StereoValuePhase : public KindOf<StereoKindPhase, values::kDesc> {
public:
    using enum values::Param;
    using KindOf::KindOf;
    void InitParams() override {
        StartInit();
        for (int p = 0; p < 6; ++p) {
            SetParamKeyed(kIod + 2 * p, 0.0);
            SetParamInt(kIodMode + 2 * p, -1);
        }
        SetParamKeyed(kBlend, 1.0);
    }
    // Older nodes held the angles in radians and had no blend channel.
    bool UpgradeParams() override {
        // A count above 12 means the blend channel is there and the angles are already in degrees;
        // leaving here keeps them from being scaled twice.
        if (ParamCount() > kBlend) return false;
        // Starts at 1 since the IOD is a distance, not an angle. A key of 0.1 radians becomes
        // about 5.73 degrees.
        for (int p = 1; p < 6; ++p) ScaleParamKeys(kIod + 2 * p, 180.0 / std::numbers::pi);
        // Full weight makes an upgraded node give its own value undiluted.
        SetParamKeyed(kBlend, 1.0);
        return true;
    }
    int OverriddenChannels() override { return 1; }

    double GetStereoParamAt(int p, int shot, int frame) override {
        const double r = BasePhase::GetStereoParamAt(p, shot, frame);
        if (p < 0 || p > 5) return r;
        // OnPair would also fail without a partner, but silently; the separate test is there to
        // log the message.
        if (!HasStereoPartner(Camera())) {
            SolverLogAppend(*scene, kNoPair);
            return r;
        }
        if (!OnPair(shot)) return r;
        switch (GetParamInt(kIodMode + 2 * p)) {
        case 0: {
            // The node holds angles in degrees and the query works in radians, so s converts all
            // but the IOD. A direction of 2 degrees with w = 0.25 over an input of 0.01 gives
            // about 0.0087 + 0.0075 = 0.0162.
            const double w = GetParamAtFrame(kBlend, frame);
            const double s = p == 0 ? 1.0 : std::numbers::pi / 180.0;
            return GetParamAtFrame(kIod + 2 * p, frame) * w * s + (1.0 - w) * r;
        }
        // Main returns the scene's own value for the frame; the blend is not applied.
        case 1: return scene->GetStereoParamValue(p, shot, frame);
        default: return r;
        }
    }
};

}  // namespace

// A new stereo kind needs its KindDesc, its class and a place in this list.
Phase* MakeStereoPhase(int kind, QuaI* scene, int row) {
    return MakeKindOf<StereoModePhase, StereoLockPhase, StereoDuplPhase, StereoValuePhase>(kind, scene, row);
}
