#pragma once
// The 3x4 affine transform and the angle, mapping and box helpers every 3-D part shares.
// Points are row vectors: p' = p R + T, a direction d' = d R. The rows of R are the images
// of the unit axes, T the image of the origin. Rotation builders take radians; the
// nearest-triple functions and WrapAngle180 work in degrees.

#include "base/vec3.h"

struct DMatrix;

// Euler order codes: the order names the axis applied first (ZXY: R = Rz Rx Ry). Triples are
// always (angle about X, about Y, about Z). Codes outside 0-5 mean YXZ.
enum RotOrder : int {
    ROT_XYZ = 0,
    ROT_XZY = 1,
    ROT_YXZ = 2,
    ROT_YZX = 3,
    ROT_ZXY = 4,
    ROT_ZYX = 5,
};

struct Xform34 {
    double R[3][3] = {{1.0, 0.0, 0.0}, {0.0, 1.0, 0.0}, {0.0, 0.0, 1.0}};
    double T[3] = {0.0, 0.0, 0.0};

    Xform34& SetIdentity();
    Xform34& Zero();
    // Twelve doubles in storage order: R row by row, then T.
    static Xform34 FromElements(const double* e);
    static Xform34 Scaling(double sx, double sy, double sz);
    static Xform34 Scaling(double s) { return Scaling(s, s, s); }
    Xform34& SetDiagonal(double d0, double d1, double d2);
    Xform34& AddDiagonal(const Vec3& d);
    Xform34& SetRotationIdentity();
    // Row i: 0-2 the rows of R, 3 the translation.
    Xform34& SetRow(int i, double a, double b, double c);
    Xform34& SetRow(int i, const Vec3& v) { return SetRow(i, v.x, v.y, v.z); }
    Vec3 GetRow(int i) const;
    void GetRow(int i, double* out) const;
    // p' = (s∘p) R + T.
    Xform34& ScaleInput(const Vec3& s);
    // p' = (p R + T)∘s.
    Xform34& ScaleOutput(const Vec3& s);
    Xform34& ClearTranslation();
    Xform34 RotationOnly() const;
    Xform34 TransposeRotation() const;
    Vec3 Translation() const { return {T[0], T[1], T[2]}; }

    // Inline (defined below): per-point and per-pose hot paths.
    Vec3 MapPoint(const Vec3& p) const;
    Vec3 MapDir(const Vec3& d) const;
    // This followed by next: R = R1 R2, T = T1 R2 + T2.
    Xform34 Compose(const Xform34& next) const;
    double Determinant() const;
    // Cofactor inverse; an exactly singular R gives twelve zeros.
    Xform34 Inverse() const;
    bool IsIdentity() const { return !HasRotation() && !HasTranslation(); }
    // Only the diagonal of R and the translation are examined.
    bool HasRotation() const;
    bool HasTranslation() const;
    bool Equal(const Xform34& o) const;
    bool NotEqual(const Xform34& o) const { return !Equal(o); }

    // From the column-vector form [M | t] of a 3x4 matrix: r_ij = M_ji, t_j = t_j (defined with
    // the matrix, in numerics).
    static Xform34 FromDMatrix(const DMatrix& m);

    static Xform34 RotationX(double a);
    static Xform34 RotationY(double a);
    static Xform34 RotationZ(double a);
    // Turns points by minus the angle about the unit axis (opposite sense to RotationZ).
    static Xform34 FromAxisAngle(double angle, const Vec3& axis);

    static Xform34 FromAnglesXYZ(const Vec3& a);
    static Xform34 FromAnglesXZY(const Vec3& a);
    static Xform34 FromAnglesYXZ(const Vec3& a);
    static Xform34 FromAnglesYZX(const Vec3& a);
    static Xform34 FromAnglesZXY(const Vec3& a);
    static Xform34 FromAnglesZYX(const Vec3& a);
    static Xform34 FromAnglesZXY(double x, double y, double z) { return FromAnglesZXY(Vec3{x, y, z}); }
    static Xform34 FromAnglesYXZ(double x, double y, double z) { return FromAnglesYXZ(Vec3{x, y, z}); }
    static Xform34 FromAnglesOrder(const Vec3& a, int order);

    // Angles that rebuild R in that order; at gimbal lock (|cos| of the middle angle below
    // 1e-8) the first-applied angle is 0. Only R is read.
    Vec3 ToAnglesXYZ() const;
    Vec3 ToAnglesXZY() const;
    Vec3 ToAnglesYXZ() const;
    Vec3 ToAnglesYZX() const;
    Vec3 ToAnglesZXY() const;
    Vec3 ToAnglesZYX() const;
    Vec3 ToAnglesOrder(int order) const;
};

inline Vec3 Xform34::MapPoint(const Vec3& p) const {
    return {p.x * R[0][0] + p.y * R[1][0] + p.z * R[2][0] + T[0], p.x * R[0][1] + p.y * R[1][1] + p.z * R[2][1] + T[1],
            p.x * R[0][2] + p.y * R[1][2] + p.z * R[2][2] + T[2]};
}

inline Vec3 Xform34::MapDir(const Vec3& d) const {
    return {d.x * R[0][0] + d.y * R[1][0] + d.z * R[2][0], d.x * R[0][1] + d.y * R[1][1] + d.z * R[2][1],
            d.x * R[0][2] + d.y * R[1][2] + d.z * R[2][2]};
}

inline Xform34 Xform34::Compose(const Xform34& next) const {
    const double a00 = R[0][0], a01 = R[0][1], a02 = R[0][2];
    const double a10 = R[1][0], a11 = R[1][1], a12 = R[1][2];
    const double a20 = R[2][0], a21 = R[2][1], a22 = R[2][2];
    const double t0 = T[0], t1 = T[1], t2 = T[2];
    const double b00 = next.R[0][0], b01 = next.R[0][1], b02 = next.R[0][2];
    const double b10 = next.R[1][0], b11 = next.R[1][1], b12 = next.R[1][2];
    const double b20 = next.R[2][0], b21 = next.R[2][1], b22 = next.R[2][2];
    const double u0 = next.T[0], u1 = next.T[1], u2 = next.T[2];
    // Built from locals straight into the result: filling a default-constructed transform while
    // reading the operands made the compiler reload them in case they overlapped it.
    return Xform34{
        {{a00 * b00 + a01 * b10 + a02 * b20, a00 * b01 + a01 * b11 + a02 * b21, a00 * b02 + a01 * b12 + a02 * b22},
         {a10 * b00 + a11 * b10 + a12 * b20, a10 * b01 + a11 * b11 + a12 * b21, a10 * b02 + a11 * b12 + a12 * b22},
         {a20 * b00 + a21 * b10 + a22 * b20, a20 * b01 + a21 * b11 + a22 * b21, a20 * b02 + a21 * b12 + a22 * b22}},
        {t0 * b00 + t1 * b10 + t2 * b20 + u0, t0 * b01 + t1 * b11 + t2 * b21 + u1,
         t0 * b02 + t1 * b12 + t2 * b22 + u2}};
}

// The equivalent triple (degrees) nearest the reference, so angle curves stay continuous.
Vec3 NearestAnglesXYZ(const Vec3& a, const Vec3& ref);
Vec3 NearestAnglesZYX(const Vec3& a, const Vec3& ref);
Vec3 NearestAnglesZXY(const Vec3& a, const Vec3& ref);
Vec3 NearestAnglesYXZ(const Vec3& a, const Vec3& ref);
// code 1 XYZ, 2 ZYX, 3 YXZ, anything else ZXY (not the RotOrder numbering).
Vec3 NearestAnglesByOrder(int code, const Vec3& a, const Vec3& ref);

// a - k 360 with k = a / 360 rounded to nearest, halves to even: 180 stays 180, 540 gives -180.
double WrapAngle180(double a);

// Pixel position of a direction in a 360 x 180 degree image: longitude 0 looks down -Z,
// v = 0 at the top, pixel centres at integers.
Vec2 DirToEquirect(const Vec3& d, double width, double height);
// The same in normalised coordinates -1..1.
Vec2 DirToEquirectNorm(const Vec3& d);
// pixel = u * scale + offset, and its exact inverse.
void UnitToPixelFactors(double w, double h, Vec2* scale, Vec2* offset);
void PixelToUnitFactors(double w, double h, Vec2* scale, Vec2* offset);

// Six doubles: translation x, y, z, then angles about X, Y, Z in radians.
void PosAnglesToXform(const double* six, Xform34* out, int order);
void XformToPosAngles(const Xform34& x, int order, double* six);

// Three axis vectors made orthonormal around c.
struct AxisFrame {
    Vec3 a, b, c;
    void Rebuild();
};

struct Box2 {
    double minX = 1e30, minY = 1e30, maxX = -1e30, maxY = -1e30;

    Box2& SetEmpty();
    Box2& Union(const Box2& o);
};

struct IntRect {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;

    bool IsEmpty() const { return !(x0 < x1 && y0 < y1); }
    // Grows to include the other (left, top, right, bottom); the new bottom.
    int Union(const IntRect& o) {
        x0 = o.x0 < x0 ? o.x0 : x0;
        y0 = o.y0 < y0 ? o.y0 : y0;
        x1 = o.x1 > x1 ? o.x1 : x1;
        y1 = o.y1 > y1 ? o.y1 : y1;
        return y1;
    }
};
