// The scaling kinds measure through this phase's own answers and hand the factor to the
// propagation, which writes through this phase's setters; the scene is never touched.
#include "phases/scalephases.h"

#include "phases/coordphase.h"
#include "phases/kinddesc.h"
#include "scene/quai.h"
#include "scene/tables.h"

namespace {

// Four phases that each turn a measured length into one factor, typed value over measured value,
// and pass it to ApplyScale with the camera or object it concerns. The parameter tables and kind
// descriptions come first, and the classes bind to them through KindOf. InitParams fills in
// starting values from the active scene, OnButton stores frames or trackers for later use, and
// Execute reads those stored values, measures and scales, or stops with a Refuse message. The
// tracker-pair kind also answers lock queries, so the typed distance can act as a constraint
// between its two trackers.
constexpr const char* kFrames = "0 2000000000";
constexpr const char* kDoCamHelp = "If a moving object, scale the whole camera+objects based on this object?";
constexpr const char* kNoTracker = "(no tracker set)";

namespace travel {
// The order is the parameter index used by the table below and by the getters and setters, so
// moving an entry would make existing nodes read the wrong value. Add new entries at the end.
enum Param { kStart, kStop, kDistance, kDoCam };
constexpr const char* kTravelGroup = "Camera Travel Phase";
// The button rows ("Set 'in' frame" and "Set 'out' frame") hold no parameter. The number in the
// string after their label is the id that OnButton tests, so the two have to change together.
const PhaseParamDesc kTravelTable[] = {
    {0, 13, 14, -2, phaseattr::kObject, -1, "object", "Object", "both", "0", "Look at this object", kTravelGroup},
    {0, 10, -1, -1, -1, -1, "setf0", "Set 'in' frame", "0", "", "Store the current frame# as the starting frame",
     kTravelGroup},
    {0, 4, 14, -2, P(kStart), -1, "start", "Start Frame", kFrames, "0",
     "Starting frame in the stationary or linear-motion period", kTravelGroup},
    {0, 4, 14, -2, P(kStop), -1, "stop", "End Frame", kFrames, "0",
     "Ending frame in the stationary or linear-motion period", kTravelGroup},
    {0, 10, -1, -1, -1, -1, "setf1", "Set 'out' frame", "1", "", "Store the current frame# as the ending frame",
     kTravelGroup},
    {0, 5, 14, -2, P(kDistance), -1, "dist", "Distance", "0 1.0e10 0.1", "0", "Camera/object travel distance",
     kTravelGroup},
    {0, 7, 14, -2, P(kDoCam), -1, "doCam", "Do CAMERA?", "", "0", kDoCamHelp, kTravelGroup},
};
const KindDesc kDesc{37, "Travel of Cam/Obj", "Coordinates",
                     "Scale the scene based on the straight-line travel distance of the cam/obj between two frames",
                     kTravelTable};
}  // namespace travel

namespace height {
enum Param { kFrame, kHeight };
constexpr const char* kHeightGroup = "Camera Height Phase";
const PhaseParamDesc kHeightTable[] = {
    {0, 13, 14, -2, phaseattr::kObject, -1, "camera", "Camera", "cam", "0", "Look at this camera", kHeightGroup},
    {0, 4, 14, -2, P(kFrame), -1, "frame", "Frame", kFrames, "0", "Frame number on which to measure the height",
     kHeightGroup},
    {0, 10, -1, -1, -1, -1, "setf", "Set frame", "0", "", "Measure on the current frame#", kHeightGroup},
    {0, 5, 14, -2, P(kHeight), -1, "height", "Height", "-1.0e10 1.0e10 0.1", "0",
     "Height the camera is to be set to on the specified frame", kHeightGroup},
};
const KindDesc kDesc{38, "Camera Height", "Coordinates", "Scale the scene to achieve a certain camera height",
                     kHeightTable};
}  // namespace height

namespace tkdis {
enum Param { kFrame, kDistance, kNames, kDoCam };
constexpr const char* kTkDisGroup = "Distance to Tracker Phase";
// Button ids follow OnButton, not row order: "Set frame" comes first among the buttons but has id
// 3, while store, flash and select have 0, 1 and 2.
const PhaseParamDesc kTkDisTable[] = {
    {0, 4, 14, -2, P(kFrame), -1, "frame", "Frame", kFrames, "0", "Frame number on which to measure the distance",
     kTkDisGroup},
    {0, 10, -1, -1, -1, -1, "setf", "Set frame", "3", "", "Measure on the current frame#", kTkDisGroup},
    {0, 5, 14, -2, P(kDistance), -1, "dist", "Distance", "0 1.0e10 0.1", "0",
     "Desired distance from the camera to the tracker on the given frame", kTkDisGroup},
    {0, 15, 14, -2, P(kNames), -1, "", "", "", "", "", kTkDisGroup},
    {0, 10, -1, -1, -1, -1, "store", "Store tracker", "0", "",
     "Store the currently-selected tracker in the scene as the ones to measure during operation", kTkDisGroup},
    {0, 10, -1, -1, -1, -1, "flash", "Flash tracker", "1", "",
     "Flash the stored tracker in the scene so you can identify it", kTkDisGroup},
    {0, 10, -1, -1, -1, -1, "select", "Reselect tracker", "2", "",
     "Select the stored tracker in the scene so you can identify it", kTkDisGroup},
    {0, 7, 14, -2, P(kDoCam), -1, "doCam", "Do CAMERA?", "", "0", kDoCamHelp, kTkDisGroup},
};
const KindDesc kDesc{39, "Distance to Tracker", "Coordinates",
                     "Scale the scene to achieve a certain camera to tracker distance", kTkDisTable};
}  // namespace tkdis

namespace tk2tk {
// kGenCns has to stay last for UpgradeParams to work, as it compares the parameter count with this
// index to recognise nodes that lack the value.
enum Param { kDistance, kNames, kDoCam, kGenCns };
constexpr const char* kTk2TkGroup = "Tracker/Tracker Distance Phase";
const PhaseParamDesc kTk2TkTable[] = {
    {0, 5, 14, -2, P(kDistance), -1, "dist", "Distance", "0 1.0e10 0.1", "0", "Desired distance between the trackers",
     kTk2TkGroup},
    {0, 15, 14, -2, P(kNames), -1, "", "", "", "", "", kTk2TkGroup},
    {0, 10, -1, -1, -1, -1, "store", "Store trackers", "0", "",
     "Store the two currently-selected trackers in the scene as the ones to measure during operation", kTk2TkGroup},
    {0, 10, -1, -1, -1, -1, "flash", "Flash tracker", "1", "",
     "Flash the stored trackers in the scene so you can identify them", kTk2TkGroup},
    {0, 10, -1, -1, -1, -1, "select", "Reselect tracker", "2", "",
     "Select the stored trackers in the scene so you can identify them", kTk2TkGroup},
    {0, 7, 14, -2, P(kDoCam), -1, "doCam", "Do CAMERA?", "", "0", kDoCamHelp, kTk2TkGroup},
    {0, 7, 14, -2, P(kGenCns), -1, "genCns", "Constraint?", "", "0",
     "Generate a corresponding distance constraint for this?", kTk2TkGroup},
};
const KindDesc kDesc{44, "Tracker/Tracker Distance", "Coordinates",
                     "Scale the scene to achieve a certain tracker to tracker distance", kTk2TkTable};
}  // namespace tk2tk

// Common base of the four kinds. It adds only the helper that the two tracker-based kinds use to
// show what they have stored.
class ScaleKindPhase : public CoordKindPhase {
public:
    using CoordKindPhase::CoordKindPhase;

protected:
    // The stored names joined by "/" into the display parameter.
    void WriteNames(int textParam) {
        // The text is for display only. Execute works from the stored trackers, so editing this
        // parameter would not change what is measured.
        StrBuf text;
        StoredNames(text, "/", false);
        SetParamString(textParam, text.CStr());
    }
};

// Scales by the straight line between the positions at two frames, not by the length of the path
// between them. With positions (0,0,0) at the start and (3,4,0) at the end the measured length is
// 5, so a typed distance of 10 gives a factor of 2.
class CamTravelPhase : public KindOf<ScaleKindPhase, travel::kDesc> {
public:
    using enum travel::Param;
    using KindOf::KindOf;
    void InitParams() override {
        StartInit();
        SetTargetObject(ObjIndex(scene->activeObject));
        SetParamInt(kStart, GetShotStartFrame(scene->activeShot));
        SetParamInt(kStop, GetShotEndFrame(scene->activeShot));
        SetParamDouble(kDistance, 10.0);
        SetParamInt(kDoCam, 0);
    }
    // Id 0 is the 'in' button; the only other button in the table is 'out'.
    void OnButton(int id) override { StoreCurrentFrame(id == 0 ? kStart : kStop); }
    bool Execute() override {
        ObjIndex obj;
        if (GetTargetObject(obj).row < 0) return Refuse("No camera/object to scale");
        const double d = (PathPos(obj, GetParamInt(kStop)) - PathPos(obj, GetParamInt(kStart))).Length();
        // The measurement stays on the chosen object even when the camera is the one to be scaled;
        // only the target of ApplyScale changes.
        ObjIndex target = obj;
        if (GetParamInt(kDoCam) != 0) ObjectCamera(target, obj);
        return ApplyScale(target, GetParamDouble(kDistance) / d);
    }
};

class CamHeightPhase : public KindOf<ScaleKindPhase, height::kDesc> {
public:
    using enum height::Param;
    using KindOf::KindOf;
    void InitParams() override {
        StartInit();
        SetTargetObject(ObjIndex(scene->activeObject));
        SetParamInt(kFrame, scene->currentFrame);
        SetParamDouble(kHeight, 10.0);
    }
    void OnButton(int) override { StoreCurrentFrame(kFrame); }
    bool Execute() override {
        ObjIndex cam;
        if (GetTargetObject(cam).row < 0) return Refuse("No camera to scale");
        const double z = PathPos(cam, GetParamInt(kFrame)).z;
        // A height of zero stays zero under any factor, and it would also be the divisor below.
        if (z == 0.0) return Refuse("Camera is on the ground plane, shift instead");
        const double factor = GetParamDouble(kHeight) / z;
        // Opposite signs would need a negative factor, which would mirror the scene. A camera at
        // -2.5 with a height of -10 is accepted with factor 4, while a height of 10 gives -4 and
        // is refused.
        if (factor < 0.0) return Refuse("Camera and height have opposing signs!");
        return ApplyScale(cam, factor);
    }
};

// Scales so that the stored tracker lies at the typed distance from its camera on one frame. If
// they are 4 apart and the user typed 10, the factor is 2.5.
class CamTkDisPhase : public KindOf<ScaleKindPhase, tkdis::kDesc> {
public:
    using enum tkdis::Param;
    using KindOf::KindOf;
    void InitParams() override {
        StartInit();
        SetParamInt(kFrame, scene->currentFrame);
        SetParamDouble(kDistance, 10.0);
        // Placeholder shown until a store writes the tracker's name over it.
        SetParamString(kNames, kNoTracker);
        SetParamInt(kDoCam, 0);
    }
    void OnButton(int id) override {
        if (id == 3) StoreCurrentFrame(kFrame);
        if (id == 0)
            StoreSelected(1, "There must be exactly one tracker selected on the active object, nothing stored.",
                          "Store the selected tracker", [this] { WriteNames(kNames); });
        if (id == 1) FlashStored();
        if (id == 2) SelectStored("Reselect the stored tracker");
    }
    bool Execute() override {
        // Both tests are needed: the set can still count one entry while Stored returns a negative
        // index for a tracker that can no longer be used.
        if (TrackerSetCount() != 1 || Stored(0) < 0) return Refuse("Not exactly one tracker to measure to");
        const int t = Stored(0);
        const int frame = GetParamInt(kFrame);
        ObjIndex obj, cam;
        TrackerObject(obj, t);
        ObjectCamera(cam, obj);
        Vec3 p;
        // The position is taken in world space at the same frame as the camera, because a tracker
        // on a moving object has a different world position from frame to frame.
        GetSolvedWorldPos(t, frame, p);
        const double d = (PathPos(cam, frame) - p).Length();
        // Zero distance can't be scaled to another length, and it would be the divisor in the next
        // line.
        if (d == 0.0) return Refuse("Tracker is AT the camera");
        return ApplyScale(GetParamInt(kDoCam) != 0 ? cam : obj, GetParamDouble(kDistance) / d);
    }
};

// Scales so that two stored trackers end up the typed distance apart. With kGenCns on it also
// offers that distance as a lock: GetLockTarget decides which of the two carries it and
// GetLockDistance supplies the length for that same one. Both use the same rules, so a change to
// one must be made in the other.
class Tk2TkDisPhase : public KindOf<ScaleKindPhase, tk2tk::kDesc> {
public:
    using enum tk2tk::Param;
    using KindOf::KindOf;
    void InitParams() override {
        StartInit();
        SetParamDouble(kDistance, 10.0);
        SetParamString(kNames, kNoTracker);
        SetParamInt(kDoCam, 0);
        SetParamInt(kGenCns, 0);
    }
    bool UpgradeParams() override {
        // Indices start at zero, so a node with three parameters fails the test 3 > 3 and gets the
        // new one. A node with four passes and is left alone, which keeps a value the user has
        // set. The added value is off, so older nodes gain no constraint.
        if (ParamCount() > kGenCns) return false;
        SetParamInt(kGenCns, 0);
        return true;
    }
    void OnButton(int id) override {
        if (id == 0)
            StoreSelected(2,
                          "There must be exactly two different trackers selected on the active object, nothing "
                          "stored.",
                          "Store the selected trackers", [this] { WriteNames(kNames); });
        if (id == 1) FlashStored();
        if (id == 2) SelectStored("Reselect the stored trackers");
    }
    bool Execute() override {
        if (TrackerSetCount() != 2 || Stored(0) < 0 || Stored(1) < 0)
            return Refuse("Not exactly two trackers to measure between");
        const int a = Stored(0), b = Stored(1);
        // Only status 1 is accepted. Other nonzero values, such as the 2 that the selection kinds
        // match as Mo-cap, are refused here.
        if (GetSolveStatus(a) != 1 || GetSolveStatus(b) != 1) return Refuse("The trackers are not solved");
        if (GetSolvedFar(a) || GetSolvedFar(b)) return Refuse("One or both trackers are Far");
        ObjIndex oa, ob;
        TrackerObject(oa, a);
        TrackerObject(ob, b);
        // The positions read below are in the object's own coordinates, so their difference is a
        // distance only when both trackers belong to the same object. It also means no frame is
        // needed.
        if (oa.row != ob.row) return Refuse("Trackers are on different objects");
        Vec3 pa, pb;
        GetSolvedPos(pa, a);
        GetSolvedPos(pb, b);
        const double d = (pa - pb).Length();
        if (d == 0.0) return Refuse("Trackers are at the same location");
        ObjIndex target = oa;
        if (GetParamInt(kDoCam) != 0) ObjectCamera(target, oa);
        return ApplyScale(target, GetParamDouble(kDistance) / d);
    }

    // Adds the pair's link to the base answer without replacing a link to some third tracker. The
    // first stored tracker carries it if it is free or already points at the second; otherwise the
    // second does, if it is free. With 4 and 9 stored and 4 already locked to 7, tracker 9 answers
    // 4. If both have other targets, neither changes.
    int& GetLockTarget(int& out, int tracker) override {
        BasePhase::GetLockTarget(out, tracker);
        int a = -1, b = -1;
        if (!Pair(a, b)) return out;
        if (tracker == a) {
            if (out < 0 || out == b) out = b;
        } else if (tracker == b) {
            int ta = -1;
            // The qualified call asks for the first tracker's base target. An unqualified call
            // would come back into this override and could report the link added here, hiding
            // whether the tracker was free.
            BasePhase::GetLockTarget(ta, a);
            if (out < 0 && ta >= 0 && ta != b) out = a;
        }
        return out;
    }
    // Gives the typed distance only for the tracker that carries the pair's link; any other
    // tracker keeps its base distance.
    double GetLockDistance(int tracker) override {
        int a = -1, b = -1;
        if (Pair(a, b) && (tracker == a || tracker == b)) {
            int ta = -1, tb = -1;
            BasePhase::GetLockTarget(ta, a);
            BasePhase::GetLockTarget(tb, b);
            // Same choice as in GetLockTarget, made from base targets. With both trackers free,
            // only the first supplies the lock, so the pair is not constrained twice.
            const bool suppliesA = ta < 0 || ta == b;
            const bool suppliesB = tb < 0 && ta >= 0 && ta != b;
            if ((tracker == a && suppliesA) || (tracker == b && suppliesB)) return GetParamDouble(kDistance);
        }
        return BasePhase::GetLockDistance(tracker);
    }

private:
    // The two stored trackers when the lock is asked for and both still exist.
    bool Pair(int& a, int& b) {
        // Testing the count first means the two Stored calls below run only on a complete pair.
        // Callers must ignore a and b when the result is false.
        if (GetParamInt(kGenCns) == 0 || TrackerSetCount() != 2) return false;
        a = Stored(0), b = Stored(1);
        return a >= 0 && b >= 0;
    }
};

}  // namespace

Phase* MakeScalePhase(int kind, QuaI* scene, int row) {
    return MakeKindOf<CamTravelPhase, CamHeightPhase, CamTkDisPhase, Tk2TkDisPhase>(kind, scene, row);
}
