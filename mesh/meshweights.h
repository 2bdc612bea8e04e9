#pragma once
// Vertex weights of a mesh shared by an object hierarchy: each object of the hierarchy holds a
// vertex subset of the mesh with optional weights (object attributes 97-102), and the weights
// of each vertex across the objects are kept summing to 1, the root (the mesh's parent object)
// absorbing corrections. Weight modes of the root (object attribute 114): 0 layered,
// 1 remainder, 2 normalised. Vertex indices outside the mesh are skipped.

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/dynarray.h"
#include "base/parallel/parallelserver.h"

class QuaScene;

// Clamps n floats spaced by stride (above 0.99999 becomes 1, at most 1e-5 becomes 0) and
// brings their sum to 1 through p[0], or by scaling the others when p[0] cannot absorb it.
// 1 when the sum had to be corrected.
int NormaliseWeights(float* p, int n, int stride);

// Rebuilds the subsets of the root and its mesh-less descendants so that each vertex's weights
// sum to 1; with convert, older hierarchical weights are turned into normalised ones first
// and each object's mode becomes 2. The number of vertices corrected; -1 without a parent
// object or with fewer than two objects.
int UpdateMeshObjectWeights(QuaScene& scene, int mesh, bool convert);

// The (object, weight) pairs of a vertex along the root's hierarchy, by the root's mode; the
// number of entries, 0 when the mesh has no parent object.
int GetVertexWeights(QuaScene& scene, int mesh, int vertex, IntVec& objects, DynArray<float>& weights);

// Sets obj's weight at every flagged vertex to its target (1 everywhere without targets) and
// rebalances the other objects of the hierarchy there. A vertex of obj's current subset that
// is not flagged leaves the subset.
void SetObjectWeights(QuaScene& scene, int obj, int mesh, const uint8_t* flags, const float* targets);
inline void RebuildVertexWeightLists(QuaScene& scene, int obj, int mesh, const uint8_t* selected,
                                     const float* falloff) {
    SetObjectWeights(scene, obj, mesh, selected, falloff);
}

// The per-vertex work of SetObjectWeights over flagged-vertex positions. Copies what it reads
// of the scene when made, so that Run only reads its own copies; workers write only their own
// positions' results and set changed flags atomically.
class WLCacher final : public ParallelTask {
public:
    // workers: the most workers Run will see (at least 1).
    WLCacher(QuaScene& scene, int obj, int mesh, const uint8_t* flags, const float* targets, int workers);
    int Run(int start, int count, int worker) override;
    // Rewrites the subset of every object whose weights changed.
    void Apply();

    int FlaggedCount() const { return int(flagged.size()); }
    int ObjectCount() const { return int(objects.size()); }
    int Object(int k) const { return objects[size_t(k)]; }
    bool Changed(int k) const { return changed[size_t(k)].load(std::memory_order_relaxed) != 0; }
    // The resulting weight of object k at flagged position i.
    float Result(int k, int i) const { return results[size_t(k) * flagged.size() + size_t(i)]; }
    // False when the target object is not in the root's hierarchy: there is nothing to do.
    bool Usable() const { return target >= 0; }

private:
    struct Subset {
        bool current = false;
        bool hasWeights = false;
        std::vector<int32_t> vertices;
        std::vector<float> weights;
        float Raw(int v) const;
    };

    QuaScene& sc;
    int obj;
    int mesh;
    const uint8_t* flags;
    const float* targets;
    int root = -1;
    std::vector<int32_t> flagged;
    std::vector<int32_t> objects;
    int target = -1;
    std::vector<Subset> subsets;
    std::unique_ptr<std::atomic<uint8_t>[]> changed;
    std::vector<std::vector<float>> s, p;
    int nv = 0;
    std::vector<float> results;
};
