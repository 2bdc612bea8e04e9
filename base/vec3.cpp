/*
 * Scales double and float vectors to unit length, returning zero for zero length so nothing
 * divides by zero.
 */
#include "base/vec3.h"

Vec3 Vec3::Unit(const Vec3& v) {
    double len = v.Length();
    if (len == 0.0) return {0.0, 0.0, 0.0};
    return {v.x / len, v.y / len, v.z / len};
}

Vec3f Vec3f::Unit(const Vec3f& v) {
    float len = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    if (len == 0.0f) return {0.0f, 0.0f, 0.0f};
    return {v.x / len, v.y / len, v.z / len};
}
