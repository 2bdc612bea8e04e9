/*
 * Fixes the text of each constraint kind in one place, so the description rows and the trace
 * factory can't drift apart in spelling. Kinds are matched by this text and not by the constant's
 * name. The list in kAll runs parallel to the description table, so a new kind goes in at the same
 * position in both and the count rises with it.
 */
#pragma once
// The sixteen constraint kind names, in the alphabetical order of the description table and
// the trace factory.

namespace cnskind {
inline constexpr const char* kBox = "Box";
inline constexpr const char* kCircle = "Circle";
inline constexpr const char* kCylinder = "Cylinder";
inline constexpr const char* kDistanceRatio = "DistanceRatio";
inline constexpr const char* kEvenlySpaced = "EvenlySpaced";
inline constexpr const char* kFarEvenlySpaced = "FarEvenlySpaced";
inline constexpr const char* kFarStraighten = "FarStraighten";
inline constexpr const char* kFlattenPlane = "FlattenPlane";
inline constexpr const char* kIntersectsAtPoint = "IntersectsAtPoint";
inline constexpr const char* kMeshLinked = "MeshLinked";
inline constexpr const char* kParallel = "Parallel";
inline constexpr const char* kPerpendicular = "Perpendicular";
inline constexpr const char* kRectangular = "Rectangular";
inline constexpr const char* kSameSpacing = "SameSpacing";
inline constexpr const char* kSimple34 = "Simple 3-4 Trackers";
inline constexpr const char* kStraighten = "Straighten";

// Sizes both lists: too many entries fail to compile, too few leave null pointers at the end.
inline constexpr int kKindCount = 16;
inline constexpr const char* kAll[kKindCount] = {
    kBox,           kCircle,       kCylinder,          kDistanceRatio, kEvenlySpaced, kFarEvenlySpaced,
    kFarStraighten, kFlattenPlane, kIntersectsAtPoint, kMeshLinked,    kParallel,     kPerpendicular,
    kRectangular,   kSameSpacing,  kSimple34,          kStraighten};
}  // namespace cnskind
