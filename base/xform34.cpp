/*
 * Builds, changes, inverts and takes apart row-vector transforms, and converts poses, angle
 * triples, view directions and axis frames. The angle builders get their sines and cosines from
 * Trig and fill a matrix with zero translation through FromRows. The ToAngles functions read the
 * same closed forms backwards, so a change to one builder must be matched in its reader. Pose
 * conversion goes through the two order dispatchers and handles the translation itself. The
 * nearest-triple functions share one routine and take degrees, so a triple read from a matrix must
 * be converted before it goes there.
 */
#include "base/xform34.h"

#include <cmath>
#include <numbers>

namespace {

constexpr double kGimbal = 1e-8;
// Cosines this close to 1 count as no turn: 1 - a*a/2 reaches this value at about 4.5e-5 radians.
constexpr double kDiagOne = 0.999999999;
constexpr double kTransZero = 1e-9;

// Nearest integer, halves to even, kept as a double so no magnitude overflows an int.
inline double RoundEven(double v) { return std::nearbyint(v); }

Xform34 FromRows(double r00, double r01, double r02, double r10, double r11, double r12, double r20, double r21,
                 double r22) {
    Xform34 x;
    x.R[0][0] = r00, x.R[0][1] = r01, x.R[0][2] = r02;
    x.R[1][0] = r10, x.R[1][1] = r11, x.R[1][2] = r12;
    x.R[2][0] = r20, x.R[2][1] = r21, x.R[2][2] = r22;
    x.T[0] = x.T[1] = x.T[2] = 0.0;
    return x;
}

struct Trig {
    double cx, sx, cy, sy, cz, sz;
    explicit Trig(const Vec3& a) {
        SinCos(a.x, &sx, &cx);
        SinCos(a.y, &sy, &cy);
        SinCos(a.z, &sz, &cz);
    }
};

}  // namespace

Xform34& Xform34::SetIdentity() {
    *this = FromRows(1, 0, 0, 0, 1, 0, 0, 0, 1);
    return *this;
}

Xform34& Xform34::Zero() {
    for (auto& row : R)
        for (double& v : row) v = 0.0;
    T[0] = T[1] = T[2] = 0.0;
    return *this;
}

Xform34 Xform34::FromElements(const double* e) {
    Xform34 x;
    for (int k = 0; k < 9; ++k) x.R[k / 3][k % 3] = e[k];
    for (int k = 0; k < 3; ++k) x.T[k] = e[9 + k];
    return x;
}

Xform34 Xform34::Scaling(double sx, double sy, double sz) { return FromRows(sx, 0, 0, 0, sy, 0, 0, 0, sz); }

// The off-diagonal entries and T stay as they are, so this makes a pure scale only from a
// transform that had neither.
Xform34& Xform34::SetDiagonal(double d0, double d1, double d2) {
    R[0][0] = d0;
    R[1][1] = d1;
    R[2][2] = d2;
    return *this;
}

Xform34& Xform34::AddDiagonal(const Vec3& d) {
    R[0][0] += d.x;
    R[1][1] += d.y;
    R[2][2] += d.z;
    return *this;
}

Xform34& Xform34::SetRotationIdentity() {
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) R[i][j] = i == j ? 1.0 : 0.0;
    return *this;
}

Xform34& Xform34::SetRow(int i, double a, double b, double c) {
    // Any index but 3 goes straight into R, so i must lie in 0..3.
    double* row = i == 3 ? T : R[i];
    row[0] = a;
    row[1] = b;
    row[2] = c;
    return *this;
}

Vec3 Xform34::GetRow(int i) const {
    const double* row = i == 3 ? T : R[i];
    return {row[0], row[1], row[2]};
}

void Xform34::GetRow(int i, double* out) const {
    const double* row = i == 3 ? T : R[i];
    out[0] = row[0];
    out[1] = row[1];
    out[2] = row[2];
}

// Row i is the image of input axis i, so scaling the input scales whole rows. T is added after the
// rotation and does not change.
Xform34& Xform34::ScaleInput(const Vec3& s) {
    const double f[3] = {s.x, s.y, s.z};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) R[i][j] *= f[i];
    return *this;
}

Xform34& Xform34::ScaleOutput(const Vec3& s) {
    const double f[3] = {s.x, s.y, s.z};
    for (int j = 0; j < 3; ++j) {
        for (int i = 0; i < 3; ++i) R[i][j] *= f[j];
        T[j] *= f[j];
    }
    return *this;
}

Xform34& Xform34::ClearTranslation() {
    T[0] = T[1] = T[2] = 0.0;
    return *this;
}

Xform34 Xform34::RotationOnly() const {
    Xform34 x = *this;
    return x.ClearTranslation();
}

// For a pure rotation the transposed R is its inverse. T is copied unchanged, so the result does
// not undo the whole transform unless T is zero.
Xform34 Xform34::TransposeRotation() const {
    Xform34 x = *this;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) x.R[i][j] = R[j][i];
    return x;
}

double Xform34::Determinant() const {
    return R[0][0] * (R[1][1] * R[2][2] - R[1][2] * R[2][1]) - R[0][1] * (R[1][0] * R[2][2] - R[1][2] * R[2][0]) +
           R[0][2] * (R[1][0] * R[2][1] - R[1][1] * R[2][0]);
}

Xform34 Xform34::Inverse() const {
    double d = Determinant();
    // Only an exact zero is caught here; a nearly singular R gives very large entries.
    double f = d != 0.0 ? 1.0 / d : 0.0;
    Xform34 x;
    x.R[0][0] = (R[1][1] * R[2][2] - R[1][2] * R[2][1]) * f;
    x.R[0][1] = (R[0][2] * R[2][1] - R[0][1] * R[2][2]) * f;
    x.R[0][2] = (R[0][1] * R[1][2] - R[0][2] * R[1][1]) * f;
    x.R[1][0] = (R[1][2] * R[2][0] - R[1][0] * R[2][2]) * f;
    x.R[1][1] = (R[0][0] * R[2][2] - R[0][2] * R[2][0]) * f;
    x.R[1][2] = (R[0][2] * R[1][0] - R[0][0] * R[1][2]) * f;
    x.R[2][0] = (R[1][0] * R[2][1] - R[1][1] * R[2][0]) * f;
    x.R[2][1] = (R[0][1] * R[2][0] - R[0][0] * R[2][1]) * f;
    x.R[2][2] = (R[0][0] * R[1][1] - R[0][1] * R[1][0]) * f;
    // Undoing p R + T needs -T times the inverse R, so x.R must be complete first. With 2 on the
    // diagonal of R and T = (4, 0, 0), d is 8, x.R[0][0] is 4/8 = 0.5 and x.T[0] is -2.
    for (int j = 0; j < 3; ++j) x.T[j] = -(T[0] * x.R[0][j] + T[1] * x.R[1][j] + T[2] * x.R[2][j]);
    return x;
}

bool Xform34::HasRotation() const { return !(R[0][0] >= kDiagOne && R[1][1] >= kDiagOne && R[2][2] >= kDiagOne); }

bool Xform34::HasTranslation() const {
    return !(std::fabs(T[0]) < kTransZero && std::fabs(T[1]) < kTransZero && std::fabs(T[2]) < kTransZero);
}

// Exact comparison without tolerance: 0 equals -0, and a NaN makes a transform unequal even to
// itself.
bool Xform34::Equal(const Xform34& o) const {
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            if (R[i][j] != o.R[i][j]) return false;
    return T[0] == o.T[0] && T[1] == o.T[1] && T[2] == o.T[2];
}

// Row 1 is (0, c, s), so a positive angle turns +Y towards +Z.
Xform34 Xform34::RotationX(double a) {
    double s, c;
    SinCos(a, &s, &c);
    return FromRows(1, 0, 0, 0, c, s, 0, -s, c);
}

Xform34 Xform34::RotationY(double a) {
    double s, c;
    SinCos(a, &s, &c);
    return FromRows(c, 0, -s, 0, 1, 0, s, 0, c);
}

Xform34 Xform34::RotationZ(double a) {
    double s, c;
    SinCos(a, &s, &c);
    return FromRows(c, s, 0, -s, c, 0, 0, 0, 1);
}

// Row 0 for the axis (0, 0, 1) and 90 degrees is (0, -1, 0), where RotationZ gives (0, 1, 0). A
// non-unit axis gives a matrix that is no longer a rotation.
Xform34 Xform34::FromAxisAngle(double angle, const Vec3& axis) {
    double s, c;
    SinCos(angle, &s, &c);
    double t = 1.0 - c;
    double a0 = axis.x, a1 = axis.y, a2 = axis.z;
    return FromRows(a0 * a0 * t + c, a0 * a1 * t - a2 * s, a0 * a2 * t + a1 * s,  //
                    a0 * a1 * t + a2 * s, a1 * a1 * t + c, a1 * a2 * t - a0 * s,  //
                    a0 * a2 * t - a1 * s, a1 * a2 * t + a0 * s, a2 * a2 * t + c);
}

// Closed forms of the products of the single-axis rotations, first-applied axis on the left.
Xform34 Xform34::FromAnglesXYZ(const Vec3& a) {
    Trig t(a);
    return FromRows(t.cy * t.cz, t.cy * t.sz, -t.sy,  //
                    t.sx * t.sy * t.cz - t.cx * t.sz, t.cx * t.cz + t.sx * t.sy * t.sz, t.sx * t.cy,
                    t.cx * t.sy * t.cz + t.sx * t.sz, t.cx * t.sy * t.sz - t.sx * t.cz, t.cx * t.cy);
}

Xform34 Xform34::FromAnglesXZY(const Vec3& a) {
    Trig t(a);
    return FromRows(t.cz * t.cy, t.sz, -t.cz * t.sy,  //
                    t.sx * t.sy - t.cx * t.sz * t.cy, t.cx * t.cz, t.cx * t.sz * t.sy + t.sx * t.cy,
                    t.cx * t.sy + t.sx * t.sz * t.cy, -t.sx * t.cz, t.cx * t.cy - t.sx * t.sz * t.sy);
}

Xform34 Xform34::FromAnglesYXZ(const Vec3& a) {
    Trig t(a);
    return FromRows(t.cy * t.cz - t.sy * t.sx * t.sz, t.cy * t.sz + t.sy * t.sx * t.cz, -t.sy * t.cx,  //
                    -t.cx * t.sz, t.cx * t.cz, t.sx,                                                   //
                    t.sy * t.cz + t.cy * t.sx * t.sz, t.sy * t.sz - t.cy * t.sx * t.cz, t.cy * t.cx);
}

Xform34 Xform34::FromAnglesYZX(const Vec3& a) {
    Trig t(a);
    return FromRows(t.cy * t.cz, t.cy * t.sz * t.cx + t.sy * t.sx, t.cy * t.sz * t.sx - t.sy * t.cx,  //
                    -t.sz, t.cz * t.cx, t.cz * t.sx,                                                  //
                    t.sy * t.cz, t.sy * t.sz * t.cx - t.cy * t.sx, t.sy * t.sz * t.sx + t.cy * t.cx);
}

Xform34 Xform34::FromAnglesZXY(const Vec3& a) {
    Trig t(a);
    return FromRows(t.cz * t.cy + t.sz * t.sy * t.sx, t.sz * t.cx, t.sz * t.cy * t.sx - t.cz * t.sy,  //
                    t.cz * t.sy * t.sx - t.sz * t.cy, t.cz * t.cx, t.sz * t.sy + t.cz * t.cy * t.sx,  //
                    t.sy * t.cx, -t.sx, t.cy * t.cx);
}

Xform34 Xform34::FromAnglesZYX(const Vec3& a) {
    Trig t(a);
    return FromRows(t.cz * t.cy, t.sz * t.cx + t.cz * t.sy * t.sx, t.sz * t.sx - t.cz * t.sy * t.cx,   //
                    -t.sz * t.cy, t.cz * t.cx - t.sz * t.sy * t.sx, t.cz * t.sx + t.sz * t.sy * t.cx,  //
                    t.sy, -t.cy * t.sx, t.cy * t.cx);
}

Xform34 Xform34::FromAnglesOrder(const Vec3& a, int order) {
    switch (order) {
    case ROT_XYZ: return FromAnglesXYZ(a);
    case ROT_XZY: return FromAnglesXZY(a);
    case ROT_YZX: return FromAnglesYZX(a);
    case ROT_ZXY: return FromAnglesZXY(a);
    case ROT_ZYX: return FromAnglesZYX(a);
    default: return FromAnglesYXZ(a);
    }
}

// Row 0 is (cy cz, cy sz, -sy), so c is |cos y| and y comes out within -90..90 degrees. At the
// lock x is set to 0, which turns row 1 into (-sz, cz, 0) and leaves z readable from it. The other
// five readers follow the same plan, each with its own row or column.
Vec3 Xform34::ToAnglesXYZ() const {
    double c = std::sqrt(R[0][0] * R[0][0] + R[0][1] * R[0][1]);
    if (c < kGimbal) return {0.0, std::atan2(-R[0][2], 0.0), std::atan2(-R[1][0], R[1][1])};
    return {std::atan2(R[1][2], R[2][2]), std::atan2(-R[0][2], c), std::atan2(R[0][1], R[0][0])};
}

Vec3 Xform34::ToAnglesZYX() const {
    double c = std::sqrt(R[0][0] * R[0][0] + R[1][0] * R[1][0]);
    if (c < kGimbal) return {std::atan2(R[1][2], R[1][1]), std::atan2(R[2][0], 0.0), 0.0};
    return {std::atan2(-R[2][1], R[2][2]), std::atan2(R[2][0], c), std::atan2(-R[1][0], R[0][0])};
}

Vec3 Xform34::ToAnglesZXY() const {
    double c = std::sqrt(R[0][1] * R[0][1] + R[1][1] * R[1][1]);
    if (c < kGimbal) return {std::atan2(-R[2][1], 0.0), std::atan2(-R[0][2], R[0][0]), 0.0};
    return {std::atan2(-R[2][1], c), std::atan2(R[2][0], R[2][2]), std::atan2(R[0][1], R[1][1])};
}

Vec3 Xform34::ToAnglesYXZ() const {
    double c = std::sqrt(R[1][0] * R[1][0] + R[1][1] * R[1][1]);
    if (c < kGimbal) return {std::atan2(R[1][2], 0.0), 0.0, std::atan2(R[0][1], R[0][0])};
    return {std::atan2(R[1][2], c), std::atan2(-R[0][2], R[2][2]), std::atan2(-R[1][0], R[1][1])};
}

Vec3 Xform34::ToAnglesXZY() const {
    double c = std::sqrt(R[0][0] * R[0][0] + R[0][2] * R[0][2]);
    if (c < kGimbal) return {0.0, std::atan2(R[2][0], R[2][2]), std::atan2(R[0][1], 0.0)};
    return {std::atan2(-R[2][1], R[1][1]), std::atan2(-R[0][2], R[0][0]), std::atan2(R[0][1], c)};
}

// At the lock X, the axis applied last, is the one set to 0; R[0][2] and R[2][2] are then -sin y
// and cos y.
Vec3 Xform34::ToAnglesYZX() const {
    double c = std::sqrt(R[1][1] * R[1][1] + R[1][2] * R[1][2]);
    if (c < kGimbal) return {0.0, std::atan2(-R[0][2], R[2][2]), std::atan2(-R[1][0], 0.0)};
    return {std::atan2(R[1][2], R[1][1]), std::atan2(R[2][0], R[0][0]), std::atan2(-R[1][0], c)};
}

Vec3 Xform34::ToAnglesOrder(int order) const {
    switch (order) {
    case ROT_XYZ: return ToAnglesXYZ();
    case ROT_XZY: return ToAnglesXZY();
    case ROT_YZX: return ToAnglesYZX();
    case ROT_ZXY: return ToAnglesZXY();
    case ROT_ZYX: return ToAnglesZYX();
    default: return ToAnglesYXZ();
    }
}

// ---- nearest equivalent triple (degrees)

double WrapAngle180(double a) { return a - RoundEven(a * (1.0 / 360.0)) * 360.0; }

namespace {

// Adds the whole turns that bring a within 180 degrees of r: a = 350 and r = 10 give -340/360,
// rounded to -1, hence -10.
inline double TowardsRef(double a, double r) { return a + RoundEven((r - a) * (1.0 / 360.0)) * 360.0; }

inline double WrapCost(double a, double r, double shift) { return std::fabs(WrapAngle180(a - r + shift)); }

// Shared steps for a middle axis m and the outer axes p (the one the gimbal rule pins to its
// reference) and q. At +90 the rotation depends on q + sp p, at -90 on q + sm p.
Vec3 Nearest(const Vec3& in, const Vec3& ref, int m, int p, int q, double sp, double sm) {
    double v[3] = {in.x, in.y, in.z};
    const double r[3] = {ref.x, ref.y, ref.z};
    if (std::fabs(v[m] - 90.0) < 1e-8) {
        // v[q] must be updated before v[p] is overwritten. For XYZ at y = 90 with x = 30, z = 50
        // and a reference x of 10, z becomes 50 - 30 + 10 = 30, and x - z stays -20.
        v[q] = v[q] + sp * v[p] - sp * r[p];
        v[p] = r[p];
    } else if (std::fabs(v[m] + 90.0) < 1e-8) {
        v[q] = v[q] + sm * v[p] - sm * r[p];
        v[p] = r[p];
    } else {
        // Adding 180 to both outer angles and replacing the middle one by 180 minus itself gives
        // the same rotation. The costs compare the outer angles only; on a tie the given triple
        // stays.
        double alt = WrapCost(v[p], r[p], 180.0) + WrapCost(v[q], r[q], 180.0);
        double given = WrapCost(v[p], r[p], 0.0) + WrapCost(v[q], r[q], 0.0);
        if (alt < given) {
            // 80 becomes 100; -80 becomes -100, which differs from 180 + 80 = 260 by a whole turn.
            v[m] = (v[m] >= 0.0 ? 180.0 : -180.0) - v[m];
            v[p] += 180.0;
            v[q] += 180.0;
        }
    }
    for (int k = 0; k < 3; ++k) v[k] = TowardsRef(v[k], r[k]);
    return {v[0], v[1], v[2]};
}

}  // namespace

// XYZ: at y = +90 the rotation depends on x - z, at -90 on x + z.
Vec3 NearestAnglesXYZ(const Vec3& a, const Vec3& ref) { return Nearest(a, ref, 1, 0, 2, -1.0, 1.0); }
// ZYX: at y = +90 on x + z, at -90 on x - z.
Vec3 NearestAnglesZYX(const Vec3& a, const Vec3& ref) { return Nearest(a, ref, 1, 2, 0, 1.0, -1.0); }
// ZXY: at x = +90 on y - z, at -90 on y + z.
Vec3 NearestAnglesZXY(const Vec3& a, const Vec3& ref) { return Nearest(a, ref, 0, 2, 1, -1.0, 1.0); }
// YXZ: at x = +90 on y + z, at -90 on z - y.
Vec3 NearestAnglesYXZ(const Vec3& a, const Vec3& ref) { return Nearest(a, ref, 0, 1, 2, 1.0, -1.0); }

Vec3 NearestAnglesByOrder(int code, const Vec3& a, const Vec3& ref) {
    switch (code) {
    case 1: return NearestAnglesXYZ(a, ref);
    case 2: return NearestAnglesZYX(a, ref);
    case 3: return NearestAnglesYXZ(a, ref);
    default: return NearestAnglesZXY(a, ref);
    }
}

// ---- image mappings

Vec2 DirToEquirect(const Vec3& d, double width, double height) {
    constexpr double pi = std::numbers::pi;
    // Looking down -Z gives longitude 0 and u = width / 2 - 0.5, the middle of the image. The 0.5
    // moves from edge-based to centre-based pixel positions.
    double lon = std::atan2(d.x, -d.z);
    double lat = std::atan2(d.y, std::sqrt(d.x * d.x + d.z * d.z));
    return {(lon + pi) / (2.0 * pi) * width - 0.5, (pi / 2.0 - lat) / pi * height - 0.5};
}

Vec2 DirToEquirectNorm(const Vec3& d) {
    constexpr double pi = std::numbers::pi;
    double lon = std::atan2(d.x, -d.z);
    double lat = std::atan2(d.y, std::sqrt(d.x * d.x + d.z * d.z));
    return {(lon + pi) / (2.0 * pi) * 2.0 - 1.0, (pi / 2.0 - lat) / pi * 2.0 - 1.0};
}

void UnitToPixelFactors(double w, double h, Vec2* scale, Vec2* offset) {
    // The range -1..1 spans the image from edge to edge: for w = 4, -1 maps to -0.5 and 1 to 3.5.
    scale->Set(w / 2.0, h / 2.0);
    offset->Set(w / 2.0 - 0.5, h / 2.0 - 0.5);
}

void PixelToUnitFactors(double w, double h, Vec2* scale, Vec2* offset) {
    // For w = 4, pixel 0 gives 0.25 - 1 = -0.75, half a pixel inside the edge. Both sizes must be
    // non-zero.
    scale->Set(2.0 / w, 2.0 / h);
    offset->Set(1.0 / w - 1.0, 1.0 / h - 1.0);
}

// ---- poses

void PosAnglesToXform(const double* six, Xform34* out, int order) {
    *out = Xform34::FromAnglesOrder(Vec3{six[3], six[4], six[5]}, order);
    // The builder returns a zero translation, so T must be filled after the assignment.
    out->T[0] = six[0];
    out->T[1] = six[1];
    out->T[2] = six[2];
}

void XformToPosAngles(const Xform34& x, int order, double* six) {
    // The angles come back in the reader's own range, so a pose converted both ways may return
    // another triple for the same rotation.
    Vec3 a = x.ToAnglesOrder(order);
    six[0] = x.T[0];
    six[1] = x.T[1];
    six[2] = x.T[2];
    six[3] = a.x;
    six[4] = a.y;
    six[5] = a.z;
}

// ---- frames and boxes

void AxisFrame::Rebuild() {
    c = Vec3::Unit(c);
    Vec3 p = Vec3::Cross(Vec3{0.0, 0.0, 1.0}, c);
    double len = p.Length();
    // With c nearly along Z the cross product is too short to give a steady direction. The old a,
    // flattened into the XY plane, is kept instead and c is tilted to be perpendicular to it, so a
    // needs an X or Y part here.
    if (len < 0.001) {
        a = Vec3::Unit(Vec3{a.x, a.y, 0.0});
        c = Vec3::Unit(c - a * Vec3::Dot(c, a));
    } else {
        a = Vec3{p.x / len, p.y / len, p.z / len};
    }
    // The order c x a makes the frame right-handed: c = X gives a = Y and b = Z.
    b = Vec3::Unit(Vec3::Cross(c, a));
}

Box2& Box2::SetEmpty() {
    // Inverted bounds, so the first Union with a real box replaces all four.
    minX = minY = 1e30;
    maxX = maxY = -1e30;
    return *this;
}

Box2& Box2::Union(const Box2& o) {
    if (o.minX < minX) minX = o.minX;
    if (o.minY < minY) minY = o.minY;
    if (o.maxX > maxX) maxX = o.maxX;
    if (o.maxY > maxY) maxY = o.maxY;
    return *this;
}
