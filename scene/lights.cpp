// Lights: the record of table 6, its rays, the keyed illumination colour and its placement.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "scene/keychannel.h"
#include "scene/nodetree/nodetab.h"
#include "scene/quascene.h"
#include "scene/tables.h"
#include "scene/uniquenames.h"
#include "settings/folders.h"

namespace {

// There is no clamp: 1.0 gives 255 and 0.5 gives 127.5, rounded to 128, but 2.0 gives 510, whose
// low byte is 254.
int Low8(double v) { return int(int64_t(std::nearbyint(v * 255.0)) & 0xFF); }

}  // namespace

// The base answer is failure, which makes GetPosition fall back to the stored position.
bool LightSolver::SolveLightPosition(QuaScene&, int, int, Vec3&) { return false; }

int LightAccess::GetLightCount() const { return Self().Count(tables::kLights); }

// Appends a row and fills its attributes with the starting values that the getters below read
// back. The count is taken before the row is added, so it is also the new light's index.
int LightAccess::CreateLight() {
    QuaScene& sc = Self();
    const int n = GetLightCount();
    StrBuf name;
    FirstFreeNumberedName(name, "Light%02d", [&](const char* s) { return TableNameExists(sc, tables::kLights, 0, s); });
    // The row has to exist before the setters below can address its attributes.
    sc.NewNodeTab(tables::kLights, n);
    sc.SetL(UniqueTimeStamp(), tables::kLights, n, 8);
    sc.SetS(name.CStr(), tables::kLights, n, 0);
    sc.SetI(0, tables::kLights, n, 1);
    // This colour is a plain attribute, separate from the keyed channels 12 to 14 that GetColorAt
    // evaluates.
    sc.SetI(0xFFFFFF, tables::kLights, n, 9);
    const double zero[3] = {0, 0, 0};
    sc.SetVec(zero, tables::kLights, n, 2);
    sc.SetI(0, tables::kLights, n, 6);
    sc.SetI(1, tables::kLights, n, 10);
    sc.SetI(1, tables::kLights, n, 11);
    sc.SetI(1, tables::kLights, n, 16);
    const int32_t none = -1;
    // The lists start empty. Their default elements (-1, -1 and 0.0) are the values a ray added by
    // AddRay begins with.
    sc.NewListHdr(DT_INT, &none, 4, tables::kLights, n, 3);
    sc.NewListHdr(DT_INT, &none, 4, tables::kLights, n, 4);
    const double noDistance = 0.0;
    sc.NewListHdr(DT_DBL, &noDistance, 8, tables::kLights, n, 5);
    sc.NewNodeTab(tables::kLights, n, 7);
    // With no keys yet, each channel is constant at its default of 1.0, so HasColorKeys returns 0
    // for a new light.
    const GenKey white = {{1.0, 0.0, 0.0}, -1, 1};
    for (int a = 12; a <= 14; ++a) sc.NewListHdr(DT_GENKEY, &white, int(sizeof white), tables::kLights, n, a);
    // An id of 0 means no shot, the same value SetLightShot writes for a negative index.
    sc.SetL(0, tables::kLights, n, 15);
    return n;
}

void LightAccess::DeleteLight(int light) {
    if (light >= 0 && light < GetLightCount()) Self().DeleteAt(1, tables::kLights, light);
}

void LightAccess::GetLightName(char* buf256, int light) const {
    StrBuf s;
    GetLightName(s, light);
    // Names longer than 255 characters are cut, and the buffer is terminated either way.
    std::snprintf(buf256, 256, "%s", s.CStr());
}
void LightAccess::GetLightName(StrBuf& out, int light) const { Self().GetString(out, tables::kLights, light, 0); }
void LightAccess::SetLightName(int light, const char* name) {
    Self().SetS(name ? name : "", tables::kLights, light, 0);
}
int64_t LightAccess::GetLightId(int light) const { return Self().GetL(tables::kLights, light, 8); }
int LightAccess::GetLightType(int light) const { return Self().GetI(tables::kLights, light, 1); }
void LightAccess::ResetLightType(int light) { Self().SetI(0, tables::kLights, light, 1); }
int LightAccess::GetShown(int light) const { return Self().GetI(tables::kLights, light, 10); }
void LightAccess::SetShown(int light, int shown) { Self().SetI(shown, tables::kLights, light, 10); }
int LightAccess::GetLightExport(int light) const { return Self().GetI(tables::kLights, light, 11); }
void LightAccess::SetLightExport(int light, int on) { Self().SetI(on, tables::kLights, light, 11); }
int LightAccess::GetLightColor(int light) const { return Self().GetI(tables::kLights, light, 9); }
void LightAccess::SetLightColor(int light, int color) { Self().SetI(color, tables::kLights, light, 9); }
int LightAccess::GetLockMode(int light) const { return Self().GetI(tables::kLights, light, 6); }
void LightAccess::ResetPositionMode(int light) { Self().SetI(0, tables::kLights, light, 6); }
int LightAccess::GetAttr16(int light) const { return Self().GetI(tables::kLights, light, 16); }
void LightAccess::SetAttr16(int light) { Self().SetI(1, tables::kLights, light, 16); }

// ---- Rays

int LightAccess::GetTrackerPairCount(int light) const { return Self().Count(tables::kLights, light, 3); }

// The three ray lists are parallel, so one element goes into each at the same index. Growing only
// one would pair trackers with another ray's distance.
int LightAccess::AddRay(int light) {
    QuaScene& sc = Self();
    const int i = GetTrackerPairCount(light);
    for (int a = 3; a <= 5; ++a) sc.InsertAt(1, tables::kLights, light, a, i);
    return i;
}

// The bounds come from the first list alone, which relies on all three having the same length.
void LightAccess::DeleteRay(int light, int i) {
    if (i < 0 || i >= GetTrackerPairCount(light)) return;
    for (int a = 3; a <= 5; ++a) Self().DeleteAt(1, tables::kLights, light, a, i);
}

int LightAccess::GetPairTrackerA(int light, int i) const { return Self().GetI(tables::kLights, light, 3, i); }
int LightAccess::GetPairTrackerB(int light, int i) const { return Self().GetI(tables::kLights, light, 4, i); }
double LightAccess::GetRayDistance(int light, int i) const { return Self().GetD(tables::kLights, light, 5, i); }
void LightAccess::SetPairTrackerA(int light, int i, int t) { Self().SetI(t, tables::kLights, light, 3, i); }
void LightAccess::SetPairTrackerB(int light, int i, int t) { Self().SetI(t, tables::kLights, light, 4, i); }
void LightAccess::SetRayDistance(int light, int i, double d) { Self().SetD(d, tables::kLights, light, 5, i); }

// ---- Colour

Vec3 LightAccess::GetColorAt(int light, int frame) const {
    double c[3];
    for (int k = 0; k < 3; ++k) {
        KeyChannel ch(1, &Self(), tables::kLights, light, 12 + k);
        // The clamp applies on reading only: a key stored as -0.2 by SetColorKey stays in the
        // channel but reads as 0.
        c[k] = std::max(0.0, ch.EvalScalar(frame));
    }
    return {c[0], c[1], c[2]};
}

void LightAccess::SetColorKey(int light, int frame, const Vec3& rgb) {
    const double c[3] = {rgb.x, rgb.y, rgb.z};
    for (int k = 0; k < 3; ++k) KeyChannel(1, &Self(), tables::kLights, light, 12 + k).SetKeyScalar(frame, c[k]);
}

// Red is the lowest byte. The colour (1.0, 0.5, 0.0) becomes 255, 128 and 0, packed as 0x0080FF.
int LightAccess::GetPackedColorAt(int light, int frame) const {
    const Vec3 c = GetColorAt(light, frame);
    return Low8(c.x) | (Low8(c.y) << 8) | (Low8(c.z) << 16);
}

// Undoes the packing byte by byte: 0x0080FF becomes (1.0, 128/255, 0.0). Bits above the low 24 are
// ignored.
void LightAccess::SetPackedColorKey(int light, int frame, int c) {
    SetColorKey(light, frame, {(c & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0, ((c >> 16) & 0xFF) / 255.0});
}

void LightAccess::ClearColorKeys(int light) {
    for (int k = 0; k < 3; ++k) KeyChannel(1, &Self(), tables::kLights, light, 12 + k).DeleteKeys(0, 8, 0);
}

int LightAccess::HasColorKeys(int light) const {
    // One keyed channel is enough, and the remaining channels are then not looked at.
    for (int k = 0; k < 3; ++k)
        if (KeyChannel(1, &Self(), tables::kLights, light, 12 + k).GetKeyCount() > 0) return 1;
    return 0;
}

// ---- Shot and placement

void LightAccess::GetLightShot(int light, int& shot) const {
    // The link is stored as the shot's id, not its row, so it has to be looked up in attribute 105
    // of the shots on each call.
    shot = Self().FindRowById(Self().GetL(tables::kLights, light, 15), tables::kShots, 105);
}

void LightAccess::SetLightShot(int light, int shot) {
    Self().SetL(shot < 0 ? 0 : Self().GetShotId(shot), tables::kLights, light, 15);
}

Vec3 LightAccess::GetStoredPosition(int light) const {
    double p[3] = {0, 0, 0};  // a light without its position stands at the origin
    Self().GetVec(p, tables::kLights, light, 2);
    return {p[0], p[1], p[2]};
}

void LightAccess::SetPosition(int light, const Vec3& p) {
    const double v[3] = {p.x, p.y, p.z};
    Self().SetVec(v, tables::kLights, light, 2);
}

Vec3 LightAccess::GetPosition(int light, int frame) {
    const int mode = GetLockMode(light);
    // Mode 2 skips the solver altogether; in the other modes a failed solve ends at the stored
    // position too.
    if (mode != 2) {
        // Stands in when no solver is installed, so that case takes the same path as a solver that
        // fails.
        static LightSolver none;
        Vec3 solved;
        if ((lightSolver ? *lightSolver : none).SolveLightPosition(Self(), light, mode == 1 ? -1 : frame, solved))
            return solved;
    }
    return GetStoredPosition(light);
}

void LightAccess::GetLightXform(int light, int frame, Xform34& out) {
    // The position also gives the direction below, so a solved light turns with its solved
    // position at the frame.
    const Vec3 p = GetPosition(light, frame);
    out.SetIdentity();
    out.SetRow(3, p);
    // Type 0 keeps the identity rotation and carries only the translation.
    if (GetLightType(light) == 0) return;
    const double len = p.Length();
    const Vec3 d = len != 0.0 ? p * (1.0 / len) : p;
    // Crossing with the z axis gives an x row that is level and perpendicular to d. For p = (0,
    // -5, 0), d is (0, -1, 0), x is (1, 0, 0) and y is (0, 0, 1).
    Vec3 x = Vec3::Cross({0, 0, 1}, d);
    // A light straight above or below the origin has d along z, so the cross product is zero and
    // cannot be normalised. For p = (0, 0, 4) the x axis is used instead, and y comes out as (0,
    // 1, 0).
    if (x.x == 0.0 && x.y == 0.0 && x.z == 0.0) x = {1, 0, 0};
    x = x * (1.0 / x.Length());
    const Vec3 y = Vec3::Unit(Vec3::Cross(d, x));
    out.SetRow(0, x).SetRow(1, y).SetRow(2, d);
}
