// Thing classes of point-like and listed entities: trackers and their seeds, helper points,
// lights and their rays, flexes and their points, curves and their control points, checklines.
#include "scene/quascene.h"
#include "scene/tables.h"
#include "scene/thingclasses.h"
#include "settings/uicolor.h"

namespace {

// Presents trackers, seeds, helpers, lights, flexes, curves and checklines through one shared set
// of thing methods, passing each request on to the scene by index. Positions travel as transforms:
// getters wrap a point in one, and setters read back only its translation, except that a whole
// flex also takes the rotation. Trackers and seeds give positions relative to a parent transform,
// which follows either the object's full pose or just its place. Lights, flexes and curves pack an
// owner index and a signed sub index into one integer, where a negative sub index stands for
// something other than a numbered part.
constexpr int kDefaultColor = 0x818283;

// The shift runs on an unsigned value and the int16_t cast then restores the sign, so 0x0002FFFF
// splits into 2 here and -1 in Lower. Each half can hold indices up to 32767.
int Upper(int packed) { return int16_t(uint32_t(packed) >> 16); }
int Lower(int packed) { return int16_t(uint32_t(packed) & 0xFFFF); }

// Only the translation is written; the other fields stay as the Xform34 constructor leaves them.
Xform34 PointXform(const Vec3& p) {
    Xform34 x;
    x.T[0] = p.x, x.T[1] = p.y, x.T[2] = p.z;
    return x;
}

// The parent of a tracker's position: the object's position for a far point, nothing for a
// camera's tracker, else the object's pose.
void TrackerParent(QuaScene& sc, int t, bool far, int frame, Xform34& out) {
    int o = -1;
    sc.Trackers().GetObject(o, t);
    PoseRec pose;
    // The far test must come before the camera test: a far point on a camera still follows the
    // camera's position, where the camera branch would give it the identity. Leaving out the
    // rotation keeps the point from swinging round as the object turns.
    if (far) {
        sc.GetPoseAt(o, frame, pose, 2);
        out = PointXform(pose.xf.Translation());
    } else if (sc.IsCamera(o)) {
        out.SetIdentity();
    } else {
        sc.GetPoseAt(o, frame, pose, 2);
        out = pose.xf;
    }
}

}  // namespace

// ---- Trackers

bool TrackerThing::Placeable() { return scene->GetSeed(index) || scene->GetLockAxes(index) == 7; }
void TrackerThing::GetName(StrBuf& out) { scene->Trackers().GetName(out, index); }
// A null text becomes an empty name before it reaches the scene.
void TrackerThing::SetName(const char* text) { scene->Trackers().SetName(index, text ? text : ""); }

void TrackerThing::Delete() {
    // The scene deletes trackers by list, so the single index is wrapped in one.
    IntVec one;
    one.Push(index);
    scene->DeleteTrackers(&one);
}

int TrackerThing::GetColor() { return scene->GetDisplayColour(index); }
void TrackerThing::SetColor(int color) { scene->SetColour(index, color); }
// Attribute 33 holds the shown sense, so getter and setter both negate: hiding stores 0.
int TrackerThing::IsHidden() { return !scene->GetI(tables::kTrackers, index, 33); }
void TrackerThing::SetHidden(int flag) { scene->SetI(!flag, tables::kTrackers, index, 33); }
int TrackerThing::GetExport() { return scene->GetI(tables::kTrackers, index, 30); }
void TrackerThing::SetExport(int flag) { scene->SetI(flag, tables::kTrackers, index, 30); }
// The position capability rests on the same Placeable test that SetLocalXform applies; keep the
// two together, or a move would be offered and then ignored.
int TrackerThing::Caps() { return kCapsDelete | kCapsDisplay | (Placeable() ? kCapsPosition : 0); }

void TrackerThing::GetLocalXform(int frame, Xform34& out) {
    Vec3 p;
    // Status 2 reads a position for the given frame, any other nonzero status reads one solved
    // point for all frames, and status 0 falls back to the seed if the tracker is placeable.
    const int status = scene->GetSolveStatus(index);
    if (status == 2)
        scene->GetMocapPos(index, frame, &p);
    else if (status != 0)
        scene->GetSolvedPos(p, index);
    else if (Placeable())
        scene->GetSeedPos(p, index);
    out = PointXform(p);
}

void TrackerThing::SetLocalXform(int, const Xform34& local) {
    // Only the seed is written. The solved and per-frame positions that GetLocalXform prefers are
    // not touched here.
    if (Placeable()) scene->SetSeedPos(index, local.Translation());
}

void TrackerThing::GetParentXform(int frame, Xform34& out) {
    // The far state comes from the solve here, while SeedThing asks for the tracker's own far
    // setting, so the two can have different parents.
    TrackerParent(*scene, index, scene->GetSolvedFar(index) != 0, frame, out);
}

void SeedThing::GetName(StrBuf& out) {
    scene->Trackers().GetName(out, index);
    out.AppendC(" Seed");
}

// A seed has no colour, visibility or export state of its own: these calls use the tracker's
// values, so hiding the seed hides the tracker too.
int SeedThing::GetColor() { return scene->GetDisplayColour(index); }
void SeedThing::SetColor(int color) { scene->SetColour(index, color); }
int SeedThing::IsHidden() { return !scene->GetI(tables::kTrackers, index, 33); }
void SeedThing::SetHidden(int flag) { scene->SetI(!flag, tables::kTrackers, index, 33); }
int SeedThing::GetExport() { return scene->GetI(tables::kTrackers, index, 30); }
void SeedThing::SetExport(int flag) { scene->SetI(flag, tables::kTrackers, index, 30); }

void SeedThing::GetLocalXform(int, Xform34& out) {
    Vec3 p;
    // This reads the lock coordinates, not the stored seed position that SetLocalXform writes.
    scene->GetSeedDisplayPos(p, index);
    out = PointXform(p);
}

void SeedThing::SetLocalXform(int, const Xform34& local) { scene->SetSeedPos(index, local.Translation()); }

void SeedThing::GetParentXform(int frame, Xform34& out) {
    TrackerParent(*scene, index, scene->GetFar(index) != 0, frame, out);
}

// ---- Helper points

void ExtraThing::GetName(StrBuf& out) { scene->GetHelperName(out, index); }
void ExtraThing::SetName(const char* text) { scene->SetHelperName(index, text ? text : ""); }
void ExtraThing::Delete() { scene->DeleteHelper(index); }
int ExtraThing::GetColor() { return scene->GetHelperColor(index); }
void ExtraThing::SetColor(int color) { scene->SetHelperColor(index, color); }
int ExtraThing::IsHidden() { return !scene->GetHelperShown(index); }
void ExtraThing::SetHidden(int flag) { scene->SetHelperShown(index, !flag); }
int ExtraThing::GetExport() { return scene->GetHelperExport(index); }
void ExtraThing::SetExport(int flag) { scene->SetHelperExport(index, flag); }

void ExtraThing::GetLocalXform(int, Xform34& out) {
    Vec3 p;
    // The address of x stands for an array of three, which relies on x, y and z lying next to each
    // other in Vec3.
    scene->GetHelperPosition(index, &p.x);
    out = PointXform(p);
}

void ExtraThing::SetLocalXform(int, const Xform34& local) {
    const Vec3 p = local.Translation();
    scene->SetHelperPosition(index, &p.x);
}

// ---- Lights

int LightThing::LightIndex() const { return Upper(packed); }
// A negative value means the light itself, zero and up one of its rays.
int LightThing::SubIndex() const { return Lower(packed); }

void LightThing::GetName(StrBuf& out) {
    scene->GetLightName(out, LightIndex());
    if (SubIndex() >= 0) {
        out.AppendC(".Ray");
        // Rays count from 0 inside and from 1 in names, so sub index 0 reads ".Ray1".
        out.AppendInt(SubIndex() + 1);
    }
}

// From here on the sub index plays no part: renaming, deleting, colouring or moving a ray acts on
// its whole light.
void LightThing::SetName(const char* text) { scene->SetLightName(LightIndex(), text ? text : ""); }
void LightThing::Delete() { scene->DeleteLight(LightIndex()); }
int LightThing::GetColor() { return scene->GetLightColor(LightIndex()); }
void LightThing::SetColor(int color) { scene->SetLightColor(LightIndex(), color); }
int LightThing::IsHidden() { return !scene->Lights().GetShown(LightIndex()); }
void LightThing::SetHidden(int flag) { scene->Lights().SetShown(LightIndex(), !flag); }
int LightThing::GetExport() { return scene->GetLightExport(LightIndex()); }
void LightThing::SetExport(int flag) { scene->SetLightExport(LightIndex(), flag); }
void LightThing::GetLocalXform(int frame, Xform34& out) { out = PointXform(scene->GetPosition(LightIndex(), frame)); }
void LightThing::SetLocalXform(int, const Xform34& local) { scene->SetPosition(LightIndex(), local.Translation()); }

// ---- Flexes

int FlexThing::FlexIndex() const { return Upper(packed); }
// The value -1 is the whole flex, -2 its start, -3 its end, and zero or more a point along it.
int FlexThing::SubIndex() const { return Lower(packed); }
// The answer is stored in the caller's variable and its address returned, so the pointer lives
// only as long as that variable.
int* FlexThing::OwnerObject(int& out) { return &(out = scene->GetFlexObject(FlexIndex())); }

void FlexThing::GetName(StrBuf& out) {
    scene->GetFlexName(out, FlexIndex());
    const int s = SubIndex();
    if (s >= 0) {
        out.AppendC(".Key");
        out.AppendInt(s + 1);
    } else if (s == -2) {
        out.AppendC(".Start");
    } else if (s == -3) {
        out.AppendC(".End");
    }
}

void FlexThing::SetName(const char* text) { scene->SetFlexName(FlexIndex(), text ? text : ""); }

void FlexThing::Delete() {
    // A point can be deleted only while there are no solved points, because the index then refers
    // to the seed list.
    const int f = FlexIndex(), s = SubIndex();
    if (s == -1)
        scene->DeleteFlex(f);
    else if (s >= 0 && scene->GetSolvedPointCount(f) == 0)
        scene->DeleteSeedPoint(f, s);
}

int FlexThing::GetColor() {
    const int c = scene->GetFlexColor(FlexIndex());
    // The default colour is a marker, replaced by the interface colour on each read, so a flex
    // never given a colour follows the settings.
    return c == kDefaultColor ? UIColor(107) : c;
}

void FlexThing::SetColor(int color) { scene->SetFlexColor(FlexIndex(), color); }
int FlexThing::IsHidden() { return !scene->GetFlexShown(FlexIndex()); }
void FlexThing::SetHidden(int flag) { scene->SetFlexShown(FlexIndex(), !flag); }
int FlexThing::GetExport() { return scene->GetFlexExport(FlexIndex()); }
void FlexThing::SetExport(int flag) { scene->SetFlexExport(FlexIndex(), flag); }

void FlexThing::GetLocalXform(int, Xform34& out) {
    // Once solved points exist, a point index refers to them instead of the seed points.
    const int f = FlexIndex(), s = SubIndex();
    Vec3 p;
    if (s >= 0)
        p = scene->GetSolvedPointCount(f) > 0 ? scene->GetSolvedPoint(f, s) : scene->GetSeedPoint(f, s);
    else if (s == -2)
        p = scene->GetStartPos(f);
    else if (s == -3)
        p = scene->GetEndPos(f);
    else if (s == -1)
        p = scene->GetCentroid(f);
    out = PointXform(p);
}

void FlexThing::SetLocalXform(int, const Xform34& local) {
    const int f = FlexIndex(), s = SubIndex();
    const Vec3 t = local.Translation();
    const int solved = scene->GetSolvedPointCount(f);
    if (s == -2) {
        scene->SetStartPos(f, t);
    } else if (s == -3) {
        scene->SetEndPos(f, t);
    } else if (s == -1) {
        // The flex turns about its centroid, which lands on the translation.
        if (solved > 0) {
            // The centroid is read once before the loop, since moving points would shift it. With
            // centroid (2,0,0), no rotation and translation (5,0,0), a point at (3,0,0) becomes
            // (1,0,0) and lands on (6,0,0).
            const Vec3 c = scene->GetSolvedCentroid(f);
            for (int j = 0; j < solved; ++j)
                scene->SetSolvedPoint(f, j, local.MapPoint(scene->GetSolvedPoint(f, j) - c));
        } else {
            const Vec3 c = scene->GetSeedCentroid(f);
            const int n = scene->GetSeedPointCount(f);
            for (int j = 0; j < n; ++j) scene->SetSeedPoint(f, j, local.MapPoint(scene->GetSeedPoint(f, j) - c));
        }
    } else if (s >= 0 && solved == 0) {
        // Solved points cannot be moved one by one, which matches the empty capabilities Caps
        // gives them.
        scene->SetSeedPoint(f, s, t);
    }
}

void FlexThing::GetParentXform(int frame, Xform34& out) {
    const int f = FlexIndex();
    if (scene->GetFlexObject(f) < 0)
        out.SetIdentity();
    else
        out = scene->GetObjectXformAt(f, frame);
}

int FlexThing::Caps() {
    const int s = SubIndex();
    const bool solved = scene->GetSolvedPointCount(FlexIndex()) > 0;
    // Only the whole flex offers rotation, as a single point has nothing to turn about.
    if (s == -1) return kCapsDelete | kCapsDisplay | (solved ? 0 : kCapsPosition | kCapsRotation);
    if (s >= 0) return solved ? 0 : kCapsPosition | kCapsDelete;
    return kCapsPosition | kCapsDelete;
}

// A whole flex has no owner, which ends the chain; its parts answer the whole.
Thing* FlexThing::Owner() const { return SubIndex() == -1 ? nullptr : Whole(scene, FlexIndex()); }

// ---- Curves

int CurveThing::CurveIndex() const { return Upper(packed); }
int CurveThing::SubIndex() const { return Lower(packed); }

void CurveThing::GetName(StrBuf& out) {
    scene->GetCurveName(out, CurveIndex());
    if (SubIndex() >= 0) {
        out.AppendC(".CP");
        out.AppendInt(SubIndex() + 1);
    }
}

void CurveThing::SetName(const char* text) { scene->SetCurveName(CurveIndex(), text); }

void CurveThing::Delete() {
    // Any negative sub index removes the entire curve, otherwise just the one control point goes.
    if (SubIndex() < 0)
        scene->DeleteCurve(CurveIndex());
    else
        scene->DeleteControlPoint(CurveIndex(), SubIndex());
}

Thing* CurveThing::Owner() const { return SubIndex() < 0 ? nullptr : Whole(scene, CurveIndex()); }

// ---- Checklines

void ChecklineThing::GetName(StrBuf& out) {
    // For line index 1, end 0 and flags 0x302 with mode 0, the object's name is followed by
    // ".Chk2.start on Y w/length".
    const int o = Object(), k = Line(), e = SubIndex();
    scene->Objects().GetName(out, o);
    out.AppendC(".Chk");
    out.AppendInt(k + 1);
    if (e == 0) out.AppendC(".start");
    if (e == 1) out.AppendC(".end");
    const int flags = scene->GetChecklineType(o, k);
    const int axis = flags & 3;
    // Without an axis the name stops here, so the joint and length flags are not shown.
    if (axis == 0) return;
    const char* joint = (flags & 0x100) ? " on " : " ||";
    const char* suffix = (flags & 0x200) ? " w/length" : "";
    // Mode 1 and 2 scenes show Y as Z and Z as Y.
    static const char* const names[2][4] = {{"", "X", "Y", "Z"}, {"", "X", "Z", "Y"}};
    // Called only for the mode it returns; the null arguments ask for no matrices.
    const int mode = QuaScene::GetAxesMatrices(*scene, nullptr, nullptr, -1);
    out.AppendC(joint);
    out.AppendC(names[mode != 0][axis]);
    out.AppendC(suffix);
}

// Deleting either end removes the whole line.
void ChecklineThing::Delete() { scene->DeleteCheckline(Object(), Line()); }
