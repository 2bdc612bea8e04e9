#pragma once
// Binary mesh files ("qbm"): a 64-byte header of counts, then the raw elements of a mesh's
// vertex, face, normal, texture-coordinate, colour and three original-index lists. A project
// keeps large meshes in them beside the scene; a load reads them back.

#include <cstdint>

class QuaI;
class QuaScene;

struct QbmHeader {
    char magic[4] = {'M', 'B', 'x', 'Q'};
    int32_t version = 1;
    // V, F, N, T, C, A, B, D: vertices, faces, normals, texture coordinates, colours and the
    // original position, normal and texture-coordinate indices.
    int32_t counts[8] = {};
    uint8_t reserved[24] = {};
    // The exact size of the file the counts describe.
    int64_t FileSize() const;
};
static_assert(sizeof(QbmHeader) == 64, "the header is 64 bytes");

namespace QbmFile {
// The mesh's header; its exact file size. A non-empty normal, texture-coordinate or colour
// list counts one entry per vertex whatever its length: Write and Matches take its first
// entries and then its default element up to the vertex count.
int64_t MakeHeader(QuaScene& scene, int mesh, QbmHeader& out);
// Reads the lists of the file into the mesh (emptied first), or into a new mesh when mesh is
// negative; mesh receives the index. False for a file that cannot be mapped, or whose counts,
// size or faces do not fit; a mesh emptied or made before the check stays so.
bool Read(QuaScene& scene, const char* path, int& mesh);
// The file holds exactly the mesh's header and lists.
bool Matches(QuaScene& scene, int mesh, const char* path);
// Writes the file through a temporary beside it; on failure the old file is kept.
bool Write(QuaScene& scene, int mesh, const char* path);
}  // namespace QbmFile

// Before a save: by the scene's de-duplication mode (or the preferences'), leaves large or
// imported meshes out of the scene file, writing or reusing their binary files, and records
// file and state on each mesh. The number left out; -1 when the user cancelled the save.
int DeDupeMeshesForSave(QuaI& app);
inline int SaveMeshFiles(QuaI& app) { return DeDupeMeshesForSave(app); }
// Reads back every mesh a save left out (state 1); those whose file cannot be read get a box
// of their stored bounds. The number of boxes.
int ReloadDeDupedMeshes(QuaScene& scene);
inline int ReloadMeshFiles(QuaScene& scene) { return ReloadDeDupedMeshes(scene); }
// Re-importing from the import file is not part of this system: always 0.
int MeshReimport();
