#pragma once
// The vector arithmetic of the constraint geometry. Unit scales by the reciprocal of the length
// and gives zero for a zero or undefined one, so the kinds, their texts and their rows round alike.

#include <cmath>

#include "base/vec3.h"

namespace shapevectors {

inline double Dot(const Vec3& a, const Vec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline double Len(const Vec3& v) { return std::sqrt(Dot(v, v)); }
inline Vec3 Unit(const Vec3& v) {
    const double n = Len(v);
    return n > 0.0 ? Vec3::Scale(v, 1.0 / n) : Vec3{};
}
inline Vec3 Cross(const Vec3& a, const Vec3& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

}  // namespace shapevectors
