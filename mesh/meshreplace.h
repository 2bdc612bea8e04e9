#pragma once
// Keeping the objects' vertex subsets of a mesh valid when the mesh changes: replacing a mesh
// by another (each new vertex matched to an old vertex at exactly its position, or to the
// nearest point of the old surface within a tolerance) and renumbering after vertices were
// deleted. MeshAccess::ReplaceMesh (mesh/meshaccess.h) runs the replacement.

#include <cstdint>
#include <vector>

#include "base/parallel/parallelserver.h"
#include "base/vec3.h"
#include "mesh/meshtypes.h"

class QuaScene;

// Renumbers the subset (with its weights) and list 137 of obj and of its mesh-less
// descendants through table[old] = new (-1, or an index outside the table or the mesh, drops).
void RemapObjectVertexSubsets(QuaScene& scene, int obj, int mesh, const int32_t* table, int count);

// How a new vertex relates to the old mesh.
struct ReplaceMatch {
    static constexpr int32_t kUnset = -3;
    static constexpr int32_t kSurface = -2;
    static constexpr int32_t kNone = -1;
    // An old vertex index (exact match), or one of the values above.
    int32_t state = kUnset;
    MeshClosestRec closest;
};

// One replacement of an old mesh by a new one.
struct ReplaceMeshJob {
    ReplaceMeshJob(QuaScene& scene, int oldMesh, int newMesh, double tolerance);
    void Run();
    // The preference's fraction (320) of the longest side of the old mesh's stored bounds.
    double DefaultTolerance() const;
    void MatchExact();
    void MatchClosest();
    void TransferHierarchy(int obj);
    void TransferSubset(int obj);
    void TransferList137(int obj);

    QuaScene& sc;
    int oldMesh, oldCount;
    int newMesh;
    double tolerance;
    int newCount;
    std::vector<ReplaceMatch> matches;
    std::vector<uint8_t> flags;
    std::vector<float> weights;
    // Old vertex indices by position: z, then y, then x.
    std::vector<int32_t> order;
    const Vec3* oldPositions = nullptr;
    const Vec3* newPositions = nullptr;
};

// The exact matching of new vertices first .. first + count - 1; each writes only its own.
class ReplaceSameVertexTask final : public ParallelTask {
public:
    explicit ReplaceSameVertexTask(ReplaceMeshJob& job) : job(job) {}
    int Run(int first, int count, int worker) override;

private:
    ReplaceMeshJob& job;
};
