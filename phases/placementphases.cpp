// The placement kinds measure through this phase's own answers and hand one rigid transform to
// the propagation, which writes through this phase's setters; the scene is never touched.
#include "phases/placementphases.h"

#include <cmath>
#include <iterator>
#include <string_view>
#include <utility>

#include "phases/coordphase.h"
#include "scene/quai.h"
#include "scene/tables.h"

namespace {

constexpr int P(int i) { return phaseattr::kParam0 + i; }
constexpr const char* kPosRange = "-1.0e10 1.0e10 0.1";
constexpr const char* kPosUp = "-1.0e10 1.0e10 0.1 1.0";
constexpr const char* kPosDown = "-1.0e10 1.0e10 0.1 -1.0";
constexpr const char* kAngleRange = "-1000000 1000000 1.0";
constexpr const char* kNoTrackers = "(no trackers)";
constexpr const char* kFlashHelp = "Flash the stored trackers in the scene so you can identify them";
constexpr const char* kSelectHelp = "Select the stored trackers in the scene so you can identify them";

// The axis variants: 0 shows the internal axes, 1 and 2 the internal Y and Z exchanged, 1 with
// the shown Z negated. One static table per variant, so concurrent queries share nothing that
// changes.
int Variant(int v) { return v == 1 || v == 2 ? v : 0; }

constexpr const char* kSlideGroup = "Slide Into Position Phase";
#define SLIDE_TABLE(yAttr, yKey, zAttr, zKey, zRange)                                                \
    {                                                                                                \
        {0, 15, 14, -2, P(3), -1, "", "", "", "", "", kSlideGroup},                                  \
            {0,                                                                                      \
             10,                                                                                     \
             -1,                                                                                     \
             -1,                                                                                     \
             -1,                                                                                     \
             -1,                                                                                     \
             "store",                                                                                \
             "Store trackers",                                                                       \
             "0",                                                                                    \
             "",                                                                                     \
             "Store the currently-selected trackers to be slid into position",                       \
             kSlideGroup},                                                                           \
            {0, 10, -1, -1, -1, -1, "flash", "Flash trackers", "1", "", kFlashHelp, kSlideGroup},    \
            {0, 10, -1, -1, -1, -1, "select", "Select trackers", "2", "", kSelectHelp, kSlideGroup}, \
            {0,                                                                                      \
             5,                                                                                      \
             14,                                                                                     \
             -2,                                                                                     \
             P(0),                                                                                   \
             -1,                                                                                     \
             "xpos",                                                                                 \
             "Wanted X",                                                                             \
             kPosRange,                                                                              \
             "0",                                                                                    \
             "X coordinate where the trackers are placed",                                           \
             kSlideGroup},                                                                           \
            {0,                                                                                      \
             5,                                                                                      \
             14,                                                                                     \
             -2,                                                                                     \
             yAttr,                                                                                  \
             -1,                                                                                     \
             yKey,                                                                                   \
             "Wanted Y",                                                                             \
             kPosRange,                                                                              \
             "0",                                                                                    \
             "Y coordinate where the trackers are placed",                                           \
             kSlideGroup},                                                                           \
            {0,                                                                                      \
             5,                                                                                      \
             14,                                                                                     \
             -2,                                                                                     \
             zAttr,                                                                                  \
             -1,                                                                                     \
             zKey,                                                                                   \
             "Wanted Z",                                                                             \
             zRange,                                                                                 \
             "0",                                                                                    \
             "Z coordinate where the trackers are placed",                                           \
             kSlideGroup},                                                                           \
    }
const PhaseParamDesc kSlideTables[3][7] = {
    SLIDE_TABLE(P(1), "ypos", P(2), "zpos", kPosUp),
    SLIDE_TABLE(P(2), "zpos", P(1), "ypos", kPosDown),
    SLIDE_TABLE(P(2), "zpos", P(1), "ypos", kPosUp),
};
#undef SLIDE_TABLE

constexpr const char* kHeadingGroup = "Set Heading of Trackers Phase";
const PhaseParamDesc kHeadingTable[] = {
    {0, 15, 14, -2, P(2), -1, "", "", "", "", "", kHeadingGroup},
    {0, 10, -1, -1, -1, -1, "store", "Store trackers", "0", "",
     "Store the currently-selected trackers whose heading is to be set", kHeadingGroup},
    {0, 10, -1, -1, -1, -1, "flash", "Flash trackers", "1", "", kFlashHelp, kHeadingGroup},
    {0, 10, -1, -1, -1, -1, "select", "Select trackers", "2", "", kSelectHelp, kHeadingGroup},
    {0, 7, 14, -2, P(1), -1, "flip", "Reverse", "", "0",
     "Normally, go from first tracker to second. If checked, go from the second to the first.", kHeadingGroup},
    {0, 6, 14, -2, P(0), -1, "heading", "Heading", "-720 720 1.00", "0",
     "Desired heading of the line between the trackers on the ground plane, in degrees where 0 is parallel to the X "
     "axis",
     kHeadingGroup},
};

constexpr const char* kHorizonGroup = "Set Horizon Phase";
const PhaseParamDesc kHorizonTable[] = {
    {0, 15, 14, -2, P(4), -1, "", "", "", "", "", kHorizonGroup},
    {0, 4, 14, -2, P(0), -1, "frame", "Frame", "0 2000000000", "0", "Frame number on which to set the horizon",
     kHorizonGroup},
    {0, 10, -1, -1, -1, -1, "setf", "Set frame", "3", "", "Set the frame to the current frame#", kHorizonGroup},
    {0, 10, -1, -1, -1, -1, "store", "Store trackers", "0", "",
     "Store the (two) currently-selected trackers to use to set the horizon", kHorizonGroup},
    {0, 10, -1, -1, -1, -1, "flash", "Flash trackers", "1", "", kFlashHelp, kHorizonGroup},
    {0, 10, -1, -1, -1, -1, "select", "Select trackers", "2", "", kSelectHelp, kHorizonGroup},
    {0, 3, 14, -2, P(3), -1, "pointAt", "Dir. Adjust", "-10 10 0.01", "0.5",
     "Point at left tracker(0) or right tracker(1), or in between (0.5 etc)", kHorizonGroup},
    {0, 6, 14, -2, P(1), -1, "rollAdj", "Roll Adjust", "-85 85 0.01", "0",
     "Adjustment angle applied to the camera roll", kHorizonGroup},
    {0, 6, 14, -2, P(2), -1, "pitchAdj", "Pitch Adjust", "-85 85 0.01", "0",
     "Adjustment angle applied to the camera pitch", kHorizonGroup},
};

constexpr const char* kXformGroup = "Transform Scene Phase";
#define XFORM_TABLE(yAttr, yKey, zAttr, zKey, zRange)                 \
    {                                                                 \
        {0,                                                           \
         13,                                                          \
         14,                                                          \
         -2,                                                          \
         phaseattr::kObject,                                          \
         -1,                                                          \
         "object",                                                    \
         "Object",                                                    \
         "both",                                                      \
         "0",                                                         \
         "Transform this object, its children, and opposite stereo.", \
         kXformGroup},                                                \
            {0,                                                       \
             5,                                                       \
             14,                                                      \
             -2,                                                      \
             P(1),                                                    \
             -1,                                                      \
             "xpos",                                                  \
             "X Position",                                            \
             kPosRange,                                               \
             "0",                                                     \
             "X position to be stored on the selected frame",         \
             kXformGroup},                                            \
            {0,                                                       \
             5,                                                       \
             14,                                                      \
             -2,                                                      \
             yAttr,                                                   \
             -1,                                                      \
             yKey,                                                    \
             "Y Position",                                            \
             kPosRange,                                               \
             "0",                                                     \
             "Y position to be stored on the selected frame",         \
             kXformGroup},                                            \
            {0,                                                       \
             5,                                                       \
             14,                                                      \
             -2,                                                      \
             zAttr,                                                   \
             -1,                                                      \
             zKey,                                                    \
             "Z Position",                                            \
             zRange,                                                  \
             "0",                                                     \
             "Z position to be stored on the selected frame",         \
             kXformGroup},                                            \
            {0,                                                       \
             6,                                                       \
             14,                                                      \
             -2,                                                      \
             P(5),                                                    \
             -1,                                                      \
             "pan",                                                   \
             "Pan angle",                                             \
             kAngleRange,                                             \
             "0",                                                     \
             "Pan rotation to be stored on the selected frame",       \
             kXformGroup},                                            \
            {0,                                                       \
             6,                                                       \
             14,                                                      \
             -2,                                                      \
             P(4),                                                    \
             -1,                                                      \
             "tilt",                                                  \
             "Tilt angle",                                            \
             kAngleRange,                                             \
             "0",                                                     \
             "Tilt rotation to be stored on the selected frame",      \
             kXformGroup},                                            \
            {0,                                                       \
             6,                                                       \
             14,                                                      \
             -2,                                                      \
             P(6),                                                    \
             -1,                                                      \
             "roll",                                                  \
             "Roll angle",                                            \
             kAngleRange,                                             \
             "0",                                                     \
             "Roll rotation to be stored on the selected frame",      \
             kXformGroup},                                            \
            {0,                                                       \
             3,                                                       \
             14,                                                      \
             -2,                                                      \
             P(7),                                                    \
             -1,                                                      \
             "scale",                                                 \
             "Scaling",                                               \
             "1.0e-6 1000000 0.1",                                    \
             "1",                                                     \
             "Scaling factor to be multiplied into the entire scene", \
             kXformGroup},                                            \
            {0,                                                       \
             8,                                                       \
             14,                                                      \
             -2,                                                      \
             P(8),                                                    \
             -1,                                                      \
             "around",                                                \
             "Rotate then offset",                                    \
             "0",                                                     \
             "0",                                                     \
             "First rotate, then offset by the position.",            \
             kXformGroup},                                            \
            {0,                                                       \
             9,                                                       \
             14,                                                      \
             -2,                                                      \
             P(8),                                                    \
             -1,                                                      \
             "around",                                                \
             "Rotate around position",                                \
             "1",                                                     \
             "1",                                                     \
             "Rotate around the given position.",                     \
             kXformGroup},                                            \
    }
const PhaseParamDesc kXformTables[3][10] = {
    XFORM_TABLE(P(2), "ypos", P(3), "zpos", kPosUp),
    XFORM_TABLE(P(3), "zpos", P(2), "ypos", kPosDown),
    XFORM_TABLE(P(3), "zpos", P(2), "ypos", kPosUp),
};
#undef XFORM_TABLE

class PlacementPhase : public CoordKindPhase {
public:
    PlacementPhase(QuaI* scene, int row, int kind, const char* category)
        : CoordKindPhase(scene, row), kind(kind), category(category) {}
    void GetCategory(StrBuf& out) override { out.AssignC(category); }
    int GetKind() override { return kind; }

protected:
    // "first>second" (second>first when reversed) with exactly two stored, else "(no trackers)".
    void WritePair(int textParam, bool reversed) {
        StrBuf text;
        if (TrackerSetCount() == 2)
            StoredNames(text, ">", reversed);
        else
            text.AssignC(kNoTrackers);
        StrBuf now;
        GetParamString(textParam, now);
        if (std::string_view(now.CStr()) != text.CStr()) SetParamString(textParam, text.CStr());
    }
    // Exactly two stored trackers that exist, differ and are solved, in stored order.
    bool SolvedPair(int& a, int& b) {
        a = Stored(0), b = Stored(1);
        return a >= 0 && b >= 0 && a != b && GetSolveStatus(a) == 1 && GetSolveStatus(b) == 1;
    }

private:
    int kind;
    const char* category;
};

class SlidePosnPhase : public PlacementPhase {
public:
    SlidePosnPhase(QuaI* scene, int row) : PlacementPhase(scene, row, 40, "Coordinates") {}
    void InitParams() override {
        StartInit();
        for (int i = 0; i < 3; ++i) SetParamDouble(i, 0.0);
        SetParamString(3, kNoTrackers);
    }
    void GetKindName(StrBuf& out) override { out.AssignC("Slide Into Position"); }
    void GetDescription(StrBuf& out) override {
        out.AssignC(
            "Slide the scene so tracker(s) are at a specific location. If no stored trackers, slide by the given "
            "XYZ.");
    }
    int GetParamTable(const PhaseParamDesc*& rows, int variant) override {
        rows = kSlideTables[Variant(variant)];
        return int(std::size(kSlideTables[0]));
    }
    void OnButton(int id) override {
        if (id == 0) {
            const int n = scene->TrackerAccess::GetSelectedCount();
            StoreSelected(-1, "", "Store the selected trackers", [this, n] {
                StrBuf text;
                text.Format("%d trackers", n);
                SetParamString(3, text.CStr());
            });
        }
        if (id == 1) FlashStored();
        if (id == 2) SelectStored("Select the stored trackers");
    }
    // The stored trackers' mean is what is slid: without stored trackers there is nothing to
    // measure, and the phase refuses rather than slide by the typed values.
    bool Execute() override {
        Vec3 sum;
        int solved = 0;
        ObjIndex target;
        bool oneObject = true;
        for (int k = 0; k < TrackerSetCount(); ++k) {
            const int t = Stored(k);
            if (t < 0 || GetSolveStatus(t) != 1) continue;
            Vec3 p;
            sum += GetSolvedPos(p, t);
            ObjIndex obj;
            TrackerObject(obj, t);
            if (solved++ == 0)
                target = obj;
            else if (obj.row != target.row)
                oneObject = false;
        }
        if (solved == 0) return Refuse("No solved trackers to work from");
        if (!oneObject) return Refuse("Trackers must be on the same object");
        const Vec3 m = sum * (1.0 / solved);
        Xform34 x;
        x.SetRow(3, GetParamDouble(0) - m.x, GetParamDouble(1) - m.y, GetParamDouble(2) - m.z);
        return ApplyTransform(target, 1.0, x);
    }
};

class SetTkHeadingPhase : public PlacementPhase {
public:
    SetTkHeadingPhase(QuaI* scene, int row) : PlacementPhase(scene, row, 41, "Coordinates") {}
    void InitParams() override {
        StartInit();
        SetParamDouble(0, 0.0);
        SetParamInt(1, 0);
        SetParamString(2, kNoTrackers);
    }
    void GetKindName(StrBuf& out) override { out.AssignC("Set Heading"); }
    void GetDescription(StrBuf& out) override {
        out.AssignC("Set 'heading' of two trackers --- their relative orientation on the ground plane.");
    }
    int GetParamTable(const PhaseParamDesc*& rows, int) override {
        rows = kHeadingTable;
        return int(std::size(kHeadingTable));
    }
    void ValidateParams() override { WritePair(2, GetParamInt(1) != 0); }
    void OnButton(int id) override {
        if (id == 0)
            StoreSelected(2, "There must be exactly two trackers selected on the active object, nothing stored ",
                          "Store the selected trackers", [this] { WritePair(2, GetParamInt(1) != 0); });
        if (id == 1) FlashStored();
        if (id == 2) SelectStored("Select the stored trackers");
    }
    bool Execute() override {
        if (TrackerSetCount() != 2) return Refuse("Need exactly two trackers to work from");
        int from = -1, to = -1;
        if (!SolvedPair(from, to)) return Refuse("Need exactly two solved trackers to work from");
        if (GetParamInt(1) != 0) std::swap(from, to);
        ObjIndex of, ot;
        TrackerObject(of, from);
        TrackerObject(ot, to);
        if (of.row != ot.row) return Refuse("Trackers must be on the same camera/object");
        if (GetSolvedFar(from) || GetSolvedFar(to)) return Refuse("Both must be solved as regular, not Far, trackers.");
        Vec3 a, b;
        GetSolvedPos(a, from);
        GetSolvedPos(b, to);
        if (a.x == b.x && a.y == b.y) return Refuse("Trackers are at the same location");
        const double theta = GetParamDouble(0) - std::atan2(b.y - a.y, b.x - a.x);
        const double c = std::cos(theta), s = std::sin(theta);
        Xform34 x;
        x.SetRow(0, c, s, 0.0).SetRow(1, -s, c, 0.0).SetRow(2, 0.0, 0.0, 1.0);
        const Vec3 mid = (a + b) * 0.5;
        x.SetRow(3, mid - x.MapDir(mid));
        return ApplyTransform(of, 1.0, x);
    }
};

class SetHorizonPhase : public PlacementPhase {
public:
    SetHorizonPhase(QuaI* scene, int row) : PlacementPhase(scene, row, 42, "Coordinates") {}
    void InitParams() override {
        StartInit();
        SetParamInt(0, scene->currentFrame);
        SetParamDouble(1, 0.0);
        SetParamDouble(2, 0.0);
        SetParamDouble(3, 0.5);
        SetParamString(4, kNoTrackers);
    }
    void GetKindName(StrBuf& out) override { out.AssignC("Set Horizon"); }
    void GetDescription(StrBuf& out) override {
        out.AssignC("Set horizon from two trackers --- their relative orientation on the ground plane.");
    }
    int GetParamTable(const PhaseParamDesc*& rows, int) override {
        rows = kHorizonTable;
        return int(std::size(kHorizonTable));
    }
    void OnButton(int id) override {
        if (id == 0)
            StoreSelected(2, "There must be exactly two trackers selected on the active camera, nothing stored.",
                          "Store the selected trackers", [this] { WritePair(4, false); });
        if (id == 1) FlashStored();
        if (id == 2) SelectStored("Select the stored trackers");
        if (id == 3) StoreCurrentFrame(0);
    }
    bool Execute() override {
        if (TrackerSetCount() != 2) return Refuse("Need exactly two trackers work from");
        int ta = -1, tb = -1;
        if (!SolvedPair(ta, tb)) return Refuse("Need exactly two solved trackers work from");
        ObjIndex oa, ob;
        TrackerObject(oa, ta);
        TrackerObject(ob, tb);
        if (oa.row != ob.row || !IsCamera(oa)) return Refuse("Trackers must be on the same *camera*");
        const int f = GetParamInt(0);
        Vec3 A, B;
        GetSolvedWorldPos(ta, f, A);
        GetSolvedWorldPos(tb, f, B);
        if (Vec3::Equal(A, B)) return Refuse("Trackers are at the same location");
        Xform34 pose;
        GetXformAtMode2(pose, oa, f);
        const Vec3 P = pose.Translation();
        const Vec3 dA = Vec3::Unit(A - P), dB = Vec3::Unit(B - P);
        Vec3 n = Vec3::Unit(Vec3::Cross(dB, dA)), L = dA, Rt = dB;
        if (n.z < 0.0) n = -n, L = dB, Rt = dA;
        const Vec3 Q = Vec3::Cross(L, n);
        const double theta = std::atan2(Vec3::Dot(Q, Rt), Vec3::Dot(L, Rt));
        const double phi = (GetParamDouble(3) - 0.5) * theta + 0.5 * theta;
        const double c = std::cos(phi), s = std::sin(phi);
        Xform34 m0;
        m0.SetRow(0, Q * c - L * s).SetRow(1, n).SetRow(2, -(Q * s + L * c)).SetRow(3, P);
        const Xform34 m2 =
            Xform34::RotationZ(GetParamDouble(1)).Compose(Xform34::RotationX(GetParamDouble(2)).Compose(m0));
        Xform34 level;
        level.SetRow(0, 1.0, 0.0, 0.0).SetRow(1, 0.0, 0.0, 1.0).SetRow(2, 0.0, -1.0, 0.0).SetRow(3, P);
        // Trackers in line with the camera leave no plane to level: m0, and so the result, is
        // singular and is refused.
        return ApplyTransform(oa, 1.0, m2.Inverse().Compose(level));
    }
};

class TransformScenePhase : public PlacementPhase {
public:
    TransformScenePhase(QuaI* scene, int row) : PlacementPhase(scene, row, 50, "Edit") {}
    void InitParams() override {
        StartInit();
        SetTargetObject(ObjIndex(scene->activeObject));
        for (int i = 1; i <= 6; ++i) SetParamDouble(i, 0.0);
        SetParamDouble(7, 1.0);
        SetParamInt(8, 1);
    }
    void GetKindName(StrBuf& out) override { out.AssignC("Transform Scene"); }
    void GetDescription(StrBuf& out) override {
        out.AssignC(
            "Transform the camera/object by given values. Doesn't affect meshes or tracker distance constraint "
            "values.");
    }
    int GetParamTable(const PhaseParamDesc*& rows, int variant) override {
        rows = kXformTables[Variant(variant)];
        return int(std::size(kXformTables[0]));
    }
    bool Execute() override {
        ObjIndex obj;
        if (GetTargetObject(obj).row < 0) return Refuse("No camera/object to scale");
        Xform34 x = Xform34::FromAnglesYXZ(GetParamDouble(4), GetParamDouble(6), GetParamDouble(5));
        const Vec3 t{GetParamDouble(1), GetParamDouble(2), GetParamDouble(3)};
        x.SetRow(3, GetParamInt(8) == 1 ? t - x.MapDir(t) : t);
        return ApplyTransform(obj, GetParamDouble(7), x);
    }
};

}  // namespace

Phase* MakePlacementPhase(int kind, QuaI* scene, int row) {
    switch (kind) {
    case 40: return new SlidePosnPhase(scene, row);
    case 41: return new SetTkHeadingPhase(scene, row);
    case 42: return new SetHorizonPhase(scene, row);
    case 50: return new TransformScenePhase(scene, row);
    default: return nullptr;
    }
}
