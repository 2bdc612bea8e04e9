#pragma once
// The double 3-vector (point or direction), its float twin for mesh geometry, the 2-vector,
// and a few scalar helpers. All are plain trivially copyable records.

#include <cmath>

struct DMatrix;

struct Vec3 {
    double x = 0.0, y = 0.0, z = 0.0;

    Vec3& Set(double ax, double ay, double az) {
        x = ax;
        y = ay;
        z = az;
        return *this;
    }

    static Vec3 Add(const Vec3& a, const Vec3& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
    static Vec3 Sub(const Vec3& a, const Vec3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
    static Vec3 Scale(const Vec3& a, double s) { return {a.x * s, a.y * s, a.z * s}; }
    Vec3& AddIn(const Vec3& b) {
        x += b.x;
        y += b.y;
        z += b.z;
        return *this;
    }
    Vec3& SubIn(const Vec3& b) {
        x -= b.x;
        y -= b.y;
        z -= b.z;
        return *this;
    }
    Vec3& MulCompIn(const Vec3& b) {
        x *= b.x;
        y *= b.y;
        z *= b.z;
        return *this;
    }
    static Vec3 MulComp(const Vec3& a, const Vec3& b) { return {a.x * b.x, a.y * b.y, a.z * b.z}; }
    // Sign bits flipped, so +0 becomes -0.
    static Vec3 Neg(const Vec3& a) { return {-a.x, -a.y, -a.z}; }
    static Vec3 Copy(const Vec3& a) { return a; }

    double Length() const { return std::sqrt(x * x + y * y + z * z); }
    static double Dot(const Vec3& a, const Vec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
    static Vec3 Cross(const Vec3& a, const Vec3& b) {
        return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
    }
    // v / |v|; an exactly zero vector stays zero.
    static Vec3 Unit(const Vec3& v);
    static bool Equal(const Vec3& a, const Vec3& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }
    // The first three doubles of the matrix's data (defined with the matrix, in numerics).
    static Vec3 FromDMatrix(const DMatrix& m);

    Vec3 operator+(const Vec3& b) const { return Add(*this, b); }
    Vec3 operator-(const Vec3& b) const { return Sub(*this, b); }
    Vec3 operator-() const { return Neg(*this); }
    Vec3 operator*(double s) const { return Scale(*this, s); }
    Vec3& operator+=(const Vec3& b) { return AddIn(b); }
    Vec3& operator-=(const Vec3& b) { return SubIn(b); }
};

struct Vec3f {
    float x = 0.0f, y = 0.0f, z = 0.0f;

    Vec3f& Set(float ax, float ay, float az) {
        x = ax;
        y = ay;
        z = az;
        return *this;
    }

    static Vec3f Add(const Vec3f& a, const Vec3f& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
    static Vec3f Sub(const Vec3f& a, const Vec3f& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
    // The factor is rounded to float before the products.
    static Vec3f Scale(const Vec3f& a, double s) {
        float f = static_cast<float>(s);
        return {a.x * f, a.y * f, a.z * f};
    }
    Vec3f& AddIn(const Vec3f& b) {
        x += b.x;
        y += b.y;
        z += b.z;
        return *this;
    }
    static Vec3f MulComp(const Vec3f& a, const Vec3f& b) { return {a.x * b.x, a.y * b.y, a.z * b.z}; }
    // Computed in float, widened on return.
    static double Dot(const Vec3f& a, const Vec3f& b) {
        float d = a.x * b.x + a.y * b.y + a.z * b.z;
        return d;
    }
    static Vec3f Cross(const Vec3f& a, const Vec3f& b) {
        return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
    }
    // v / |v| with a float length; a zero vector stays zero.
    static Vec3f Unit(const Vec3f& v);
};

struct Vec2 {
    double x = 0.0, y = 0.0;

    Vec2& Set(double ax, double ay) {
        x = ax;
        y = ay;
        return *this;
    }
    static bool Equal(const Vec2& a, const Vec2& b) { return a.x == b.x && a.y == b.y; }
    // Winding number of p about the closed polygon v[0] .. v[edges] (v[edges] = v[0]); 0 for
    // fewer than one edge (defined with the roto outlines, in scene).
    static int Winding(const Vec2& p, const Vec2* v, int edges);
};

inline void SinCos(double a, double* s, double* c) {
    *s = std::sin(a);
    *c = std::cos(a);
}

// b when b > a, else a (so a NaN in b keeps a).
inline double MaxDouble(double a, double b) { return b > a ? b : a; }
inline double AbsDouble(double a) { return std::fabs(a); }
