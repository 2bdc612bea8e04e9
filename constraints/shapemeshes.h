#pragma once
// Unit primitives for the meshes that show solved shapes: x, y in [-0.5, 0.5], z in [0, 1]
// (flat ones at z = 0), so a mesh's scale gives the shape its size.

class MeshAccess;

namespace primitive {
inline constexpr int kBox = 0;
inline constexpr int kPyramid = 1;
inline constexpr int kPlane = 2;
inline constexpr int kSphere = 3;
inline constexpr int kCylinder = 4;
inline constexpr int kCone = 5;
inline constexpr int kMarkerLattice = 8;
inline constexpr int kDisk = 11;
inline constexpr int kDome = 13;
}  // namespace primitive

// Clears mesh m's geometry and builds the primitive of the type code; 0, with nothing
// changed, for a code it does not build.
int BuildPrimitiveMesh(MeshAccess& meshes, int m, int type);
