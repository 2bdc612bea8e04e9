// The scaling kinds measure through this phase's own answers and hand the factor to the
// propagation, which writes through this phase's setters; the scene is never touched.
#include "phases/scalephases.h"

#include <iterator>

#include "phases/coordphase.h"
#include "scene/quai.h"
#include "scene/tables.h"

namespace {

constexpr int P(int i) { return phaseattr::kParam0 + i; }
constexpr const char* kFrames = "0 2000000000";
constexpr const char* kDoCamHelp = "If a moving object, scale the whole camera+objects based on this object?";
constexpr const char* kNoTracker = "(no tracker set)";

constexpr const char* kTravelGroup = "Camera Travel Phase";
const PhaseParamDesc kTravelTable[] = {
    {0, 13, 14, -2, phaseattr::kObject, -1, "object", "Object", "both", "0", "Look at this object", kTravelGroup},
    {0, 10, -1, -1, -1, -1, "setf0", "Set 'in' frame", "0", "", "Store the current frame# as the starting frame",
     kTravelGroup},
    {0, 4, 14, -2, P(0), -1, "start", "Start Frame", kFrames, "0",
     "Starting frame in the stationary or linear-motion period", kTravelGroup},
    {0, 4, 14, -2, P(1), -1, "stop", "End Frame", kFrames, "0",
     "Ending frame in the stationary or linear-motion period", kTravelGroup},
    {0, 10, -1, -1, -1, -1, "setf1", "Set 'out' frame", "1", "", "Store the current frame# as the ending frame",
     kTravelGroup},
    {0, 5, 14, -2, P(2), -1, "dist", "Distance", "0 1.0e10 0.1", "0", "Camera/object travel distance", kTravelGroup},
    {0, 7, 14, -2, P(3), -1, "doCam", "Do CAMERA?", "", "0", kDoCamHelp, kTravelGroup},
};

constexpr const char* kHeightGroup = "Camera Height Phase";
const PhaseParamDesc kHeightTable[] = {
    {0, 13, 14, -2, phaseattr::kObject, -1, "camera", "Camera", "cam", "0", "Look at this camera", kHeightGroup},
    {0, 4, 14, -2, P(0), -1, "frame", "Frame", kFrames, "0", "Frame number on which to measure the height",
     kHeightGroup},
    {0, 10, -1, -1, -1, -1, "setf", "Set frame", "0", "", "Measure on the current frame#", kHeightGroup},
    {0, 5, 14, -2, P(1), -1, "height", "Height", "-1.0e10 1.0e10 0.1", "0",
     "Height the camera is to be set to on the specified frame", kHeightGroup},
};

constexpr const char* kTkDisGroup = "Distance to Tracker Phase";
const PhaseParamDesc kTkDisTable[] = {
    {0, 4, 14, -2, P(0), -1, "frame", "Frame", kFrames, "0", "Frame number on which to measure the distance",
     kTkDisGroup},
    {0, 10, -1, -1, -1, -1, "setf", "Set frame", "3", "", "Measure on the current frame#", kTkDisGroup},
    {0, 5, 14, -2, P(1), -1, "dist", "Distance", "0 1.0e10 0.1", "0",
     "Desired distance from the camera to the tracker on the given frame", kTkDisGroup},
    {0, 15, 14, -2, P(2), -1, "", "", "", "", "", kTkDisGroup},
    {0, 10, -1, -1, -1, -1, "store", "Store tracker", "0", "",
     "Store the currently-selected tracker in the scene as the ones to measure during operation", kTkDisGroup},
    {0, 10, -1, -1, -1, -1, "flash", "Flash tracker", "1", "",
     "Flash the stored tracker in the scene so you can identify it", kTkDisGroup},
    {0, 10, -1, -1, -1, -1, "select", "Reselect tracker", "2", "",
     "Select the stored tracker in the scene so you can identify it", kTkDisGroup},
    {0, 7, 14, -2, P(3), -1, "doCam", "Do CAMERA?", "", "0", kDoCamHelp, kTkDisGroup},
};

constexpr const char* kTk2TkGroup = "Tracker/Tracker Distance Phase";
const PhaseParamDesc kTk2TkTable[] = {
    {0, 5, 14, -2, P(0), -1, "dist", "Distance", "0 1.0e10 0.1", "0", "Desired distance between the trackers",
     kTk2TkGroup},
    {0, 15, 14, -2, P(1), -1, "", "", "", "", "", kTk2TkGroup},
    {0, 10, -1, -1, -1, -1, "store", "Store trackers", "0", "",
     "Store the two currently-selected trackers in the scene as the ones to measure during operation", kTk2TkGroup},
    {0, 10, -1, -1, -1, -1, "flash", "Flash tracker", "1", "",
     "Flash the stored trackers in the scene so you can identify them", kTk2TkGroup},
    {0, 10, -1, -1, -1, -1, "select", "Reselect tracker", "2", "",
     "Select the stored trackers in the scene so you can identify them", kTk2TkGroup},
    {0, 7, 14, -2, P(2), -1, "doCam", "Do CAMERA?", "", "0", kDoCamHelp, kTk2TkGroup},
    {0, 7, 14, -2, P(3), -1, "genCns", "Constraint?", "", "0", "Generate a corresponding distance constraint for this?",
     kTk2TkGroup},
};

class ScaleKindPhase : public CoordKindPhase {
public:
    using CoordKindPhase::CoordKindPhase;
    void GetCategory(StrBuf& out) override { out.AssignC("Coordinates"); }

protected:
    // The stored names joined by "/" into the display parameter.
    void WriteNames(int textParam) {
        StrBuf text;
        StoredNames(text, "/", false);
        SetParamString(textParam, text.CStr());
    }
};

class CamTravelPhase : public ScaleKindPhase {
public:
    using ScaleKindPhase::ScaleKindPhase;
    void InitParams() override {
        StartInit();
        SetTargetObject(ObjIndex(scene->activeObject));
        SetParamInt(0, GetShotStartFrame(scene->activeShot));
        SetParamInt(1, GetShotEndFrame(scene->activeShot));
        SetParamDouble(2, 10.0);
        SetParamInt(3, 0);
    }
    void GetKindName(StrBuf& out) override { out.AssignC("Travel of Cam/Obj"); }
    void GetDescription(StrBuf& out) override {
        out.AssignC("Scale the scene based on the straight-line travel distance of the cam/obj between two frames");
    }
    int GetKind() override { return 37; }
    int GetParamTable(const PhaseParamDesc*& rows, int) override {
        rows = kTravelTable;
        return int(std::size(kTravelTable));
    }
    void OnButton(int id) override { StoreCurrentFrame(id == 0 ? 0 : 1); }
    bool Execute() override {
        ObjIndex obj;
        if (GetTargetObject(obj).row < 0) return Refuse("No camera/object to scale");
        const double d = (PathPos(obj, GetParamInt(1)) - PathPos(obj, GetParamInt(0))).Length();
        ObjIndex target = obj;
        if (GetParamInt(3) != 0) ObjectCamera(target, obj);
        return ApplyScale(target, GetParamDouble(2) / d);
    }
};

class CamHeightPhase : public ScaleKindPhase {
public:
    using ScaleKindPhase::ScaleKindPhase;
    void InitParams() override {
        StartInit();
        SetTargetObject(ObjIndex(scene->activeObject));
        SetParamInt(0, scene->currentFrame);
        SetParamDouble(1, 10.0);
    }
    void GetKindName(StrBuf& out) override { out.AssignC("Camera Height"); }
    void GetDescription(StrBuf& out) override { out.AssignC("Scale the scene to achieve a certain camera height"); }
    int GetKind() override { return 38; }
    int GetParamTable(const PhaseParamDesc*& rows, int) override {
        rows = kHeightTable;
        return int(std::size(kHeightTable));
    }
    void OnButton(int) override { StoreCurrentFrame(0); }
    bool Execute() override {
        ObjIndex cam;
        if (GetTargetObject(cam).row < 0) return Refuse("No camera to scale");
        const double z = PathPos(cam, GetParamInt(0)).z;
        if (z == 0.0) return Refuse("Camera is on the ground plane, shift instead");
        const double factor = GetParamDouble(1) / z;
        if (factor < 0.0) return Refuse("Camera and height have opposing signs!");
        return ApplyScale(cam, factor);
    }
};

class CamTkDisPhase : public ScaleKindPhase {
public:
    using ScaleKindPhase::ScaleKindPhase;
    void InitParams() override {
        StartInit();
        SetParamInt(0, scene->currentFrame);
        SetParamDouble(1, 10.0);
        SetParamString(2, kNoTracker);
        SetParamInt(3, 0);
    }
    void GetKindName(StrBuf& out) override { out.AssignC("Distance to Tracker"); }
    void GetDescription(StrBuf& out) override {
        out.AssignC("Scale the scene to achieve a certain camera to tracker distance");
    }
    int GetKind() override { return 39; }
    int GetParamTable(const PhaseParamDesc*& rows, int) override {
        rows = kTkDisTable;
        return int(std::size(kTkDisTable));
    }
    void OnButton(int id) override {
        if (id == 3) StoreCurrentFrame(0);
        if (id == 0)
            StoreSelected(1, "There must be exactly one tracker selected on the active object, nothing stored.",
                          "Store the selected tracker", [this] { WriteNames(2); });
        if (id == 1) FlashStored();
        if (id == 2) SelectStored("Reselect the stored tracker");
    }
    bool Execute() override {
        if (TrackerSetCount() != 1 || Stored(0) < 0) return Refuse("Not exactly one tracker to measure to");
        const int t = Stored(0);
        const int frame = GetParamInt(0);
        ObjIndex obj, cam;
        TrackerObject(obj, t);
        ObjectCamera(cam, obj);
        Vec3 p;
        GetSolvedWorldPos(t, frame, p);
        const double d = (PathPos(cam, frame) - p).Length();
        if (d == 0.0) return Refuse("Tracker is AT the camera");
        return ApplyScale(GetParamInt(3) != 0 ? cam : obj, GetParamDouble(1) / d);
    }
};

class Tk2TkDisPhase : public ScaleKindPhase {
public:
    using ScaleKindPhase::ScaleKindPhase;
    void InitParams() override {
        StartInit();
        SetParamDouble(0, 10.0);
        SetParamString(1, kNoTracker);
        SetParamInt(2, 0);
        SetParamInt(3, 0);
    }
    bool UpgradeParams() override {
        if (ParamCount() > 3) return false;
        SetParamInt(3, 0);
        return true;
    }
    void GetKindName(StrBuf& out) override { out.AssignC("Tracker/Tracker Distance"); }
    void GetDescription(StrBuf& out) override {
        out.AssignC("Scale the scene to achieve a certain tracker to tracker distance");
    }
    int GetKind() override { return 44; }
    int GetParamTable(const PhaseParamDesc*& rows, int) override {
        rows = kTk2TkTable;
        return int(std::size(kTk2TkTable));
    }
    void OnButton(int id) override {
        if (id == 0)
            StoreSelected(2,
                          "There must be exactly two different trackers selected on the active object, nothing "
                          "stored.",
                          "Store the selected trackers", [this] { WriteNames(1); });
        if (id == 1) FlashStored();
        if (id == 2) SelectStored("Reselect the stored trackers");
    }
    bool Execute() override {
        if (TrackerSetCount() != 2 || Stored(0) < 0 || Stored(1) < 0)
            return Refuse("Not exactly two trackers to measure between");
        const int a = Stored(0), b = Stored(1);
        if (GetSolveStatus(a) != 1 || GetSolveStatus(b) != 1) return Refuse("The trackers are not solved");
        if (GetSolvedFar(a) || GetSolvedFar(b)) return Refuse("One or both trackers are Far");
        ObjIndex oa, ob;
        TrackerObject(oa, a);
        TrackerObject(ob, b);
        if (oa.row != ob.row) return Refuse("Trackers are on different objects");
        Vec3 pa, pb;
        GetSolvedPos(pa, a);
        GetSolvedPos(pb, b);
        const double d = (pa - pb).Length();
        if (d == 0.0) return Refuse("Trackers are at the same location");
        ObjIndex target = oa;
        if (GetParamInt(2) != 0) ObjectCamera(target, oa);
        return ApplyScale(target, GetParamDouble(0) / d);
    }

    int& GetLockTarget(int& out, int tracker) override {
        BasePhase::GetLockTarget(out, tracker);
        int a = -1, b = -1;
        if (!Pair(a, b)) return out;
        if (tracker == a) {
            if (out < 0 || out == b) out = b;
        } else if (tracker == b) {
            int ta = -1;
            BasePhase::GetLockTarget(ta, a);
            if (out < 0 && ta >= 0 && ta != b) out = a;
        }
        return out;
    }
    double GetLockDistance(int tracker) override {
        int a = -1, b = -1;
        if (Pair(a, b) && (tracker == a || tracker == b)) {
            int ta = -1, tb = -1;
            BasePhase::GetLockTarget(ta, a);
            BasePhase::GetLockTarget(tb, b);
            const bool suppliesA = ta < 0 || ta == b;
            const bool suppliesB = tb < 0 && ta >= 0 && ta != b;
            if ((tracker == a && suppliesA) || (tracker == b && suppliesB)) return GetParamDouble(0);
        }
        return BasePhase::GetLockDistance(tracker);
    }

private:
    // The two stored trackers when the lock is asked for and both still exist.
    bool Pair(int& a, int& b) {
        if (GetParamInt(3) == 0 || TrackerSetCount() != 2) return false;
        a = Stored(0), b = Stored(1);
        return a >= 0 && b >= 0;
    }
};

}  // namespace

Phase* MakeScalePhase(int kind, QuaI* scene, int row) {
    switch (kind) {
    case 37: return new CamTravelPhase(scene, row);
    case 38: return new CamHeightPhase(scene, row);
    case 39: return new CamTkDisPhase(scene, row);
    case 44: return new Tk2TkDisPhase(scene, row);
    default: return nullptr;
    }
}
