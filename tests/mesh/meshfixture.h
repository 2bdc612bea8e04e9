#pragma once
// A scene with one camera and its shot, the preferences at their defaults and the mesh
// services installed; and small builders of meshes for the mesh tests.
#include <string>
#include <vector>

#include "base/vec3.h"
#include "mesh/meshaccess.h"
#include "tests/support/trackerscene.h"

namespace meshtest {

struct MeshSceneTest : trackerscene::TrackerSceneTest {
    void SetUp() override;
    void TearDown() override;

    // A mesh named name with the vertices and the triangles (all edges visible), without undo.
    int NewMesh(const char* name, const std::vector<Vec3>& vertices = {}, const std::vector<MeshFaceRec>& faces = {});
    // The rows of the scene's mesh selection.
    std::vector<int> Selection();
    // One text line per entry of mesh row m: "attribute type value".
    std::vector<std::string> DumpRow(int m);

    MeshAccess meshes{scene};
};

MeshFaceRec Tri(int a, int b, int c, int flags = 7);

}  // namespace meshtest
