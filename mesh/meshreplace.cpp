/*
 * Carries vertex subsets over to a new vertex numbering, either through an index table or by
 * matching positions between two meshes. For a replacement, ReplaceMeshJob::Run first fills the
 * match array, with exact matches before surface matches, and then rewrites the subsets of the
 * parent object and its mesh-less descendants from it. The flag and weight buffers are shared by
 * those objects and refilled for each. Placement and parent move to the new mesh only after the
 * transfer, and the mesh's object weights are updated last.
 */
#include "mesh/meshreplace.h"

#include <algorithm>
#include <cmath>

#include "mesh/meshaccess.h"
#include "mesh/meshlists.h"
#include "mesh/meshweights.h"
#include "scene/quascene.h"
#include "scene/tables.h"
#include "settings/prefs.h"

namespace {

constexpr int kToleranceFactorPref = 320;
// Bounds the recursion so that a very deep hierarchy cannot exhaust the stack; objects below this
// depth are not visited.
constexpr int kMaxDepth = 512;

// Returns null for a missing or empty list. The pointer leads into the list's own storage, so it
// holds only while the vertex list is left unchanged.
const Vec3* Positions(const QuaScene& sc, int m) {
    const ListHdr* list = meshlists::Find(sc, m, meshattr::kVertices, int(sizeof(Vec3)));
    return list && list->Count() > 0 ? reinterpret_cast<const Vec3*>(list->ElemAddress(0)) : nullptr;
}

// The sort in MatchExact and the binary search in ReplaceSameVertexTask must both use this order,
// or the search misses vertices.
bool Before(const Vec3& a, const Vec3& b) {
    if (a.z != b.z) return a.z < b.z;
    if (a.y != b.y) return a.y < b.y;
    return a.x < b.x;
}

// The mesh-less hierarchy children of obj, each visited once, depth bounded.
template <class Visit>
void EachMeshlessChild(QuaScene& sc, int obj, int depth, std::vector<uint8_t>& seen, Visit visit) {
    if (depth >= kMaxDepth) return;
    for (int i = 0; i < sc.GetHierChildCount(obj); ++i) {
        const int c = sc.GetHierChild(obj, i);
        // A child with its own mesh ends the branch: neither it nor the objects below it are
        // visited through it.
        if (c < 0 || c >= int(seen.size()) || seen[size_t(c)] || sc.GetLinkedMeshCount(c) > 0) continue;
        seen[size_t(c)] = 1;
        visit(c);
        EachMeshlessChild(sc, c, depth + 1, seen, visit);
    }
}

// Builds the new subset by new vertex index, then replaces the old one. With a table of {0, -1, 1}
// and a subset of 1 and 2, old vertex 1 drops out and old 2 continues as 1 with its weight. If two
// old vertices share a target, the later entry's weight stays.
void Remap(QuaScene& sc, int o, int mesh, const int32_t* table, int count) {
    const int m = MeshAccess(sc).VertexCount(mesh);
    // One spare element: null flags would keep the old subset.
    std::vector<uint8_t> flags(size_t(std::max(m, 0)) + 1, 0);
    std::vector<float> weights(flags.size(), 0.0f);
    const bool hasWeights = sc.GetSubsetWeightCount(o) > 0;
    for (int k = 0; k < sc.GetSubsetVertexCount(o); ++k) {
        const int j = sc.GetSubsetVertex(o, k);
        if (j < 0 || j >= count) continue;
        const int to = table[j];
        if (to < 0 || to >= m) continue;
        flags[size_t(to)] = 1;
        if (hasWeights) weights[size_t(to)] = sc.GetSubsetWeight(o, k);
    }
    sc.SetVertexSubset(o, mesh, flags.data(), hasWeights ? weights.data() : nullptr);
    for (int i = 0; i < sc.GetList137Count(o);) {
        const int j = sc.GetList137Item(o, i);
        if (j < 0 || j >= count || table[j] < 0 || table[j] >= m) {
            // The index does not advance after a deletion, because the next item has moved into
            // this place.
            sc.DeleteList137Item(o, i);
            continue;
        }
        sc.SetList137Item(o, i, table[j]);
        ++i;
    }
}

}  // namespace

void RemapObjectVertexSubsets(QuaScene& sc, int obj, int mesh, const int32_t* table, int count) {
    if (obj < 0 || obj >= sc.Objects().GetCount()) return;
    std::vector<uint8_t> seen(size_t(sc.Objects().GetCount()), 0);
    // Marking the start keeps a looped hierarchy from reaching it again; a second pass would send
    // already renumbered indices through the table.
    seen[size_t(obj)] = 1;
    Remap(sc, obj, mesh, table, count);
    EachMeshlessChild(sc, obj, 0, seen, [&](int c) { Remap(sc, c, mesh, table, count); });
}

// ---- Replacement

ReplaceMeshJob::ReplaceMeshJob(QuaScene& scene, int oldM, int newM, double tol)
    : sc(scene), oldMesh(oldM), newMesh(newM), tolerance(tol) {
    // The work arrays are sized from these counts, so neither vertex list may change before Run
    // has finished.
    MeshAccess meshes(sc);
    oldCount = meshes.VertexCount(oldMesh);
    newCount = meshes.VertexCount(newMesh);
}

// A box of 2 by 10 by 4 with a factor of 0.005 gives a tolerance of 0.05.
double ReplaceMeshJob::DefaultTolerance() const {
    const MeshBounds b = MeshAccess(sc).GetBounds(oldMesh);
    const double side = std::max({b.hi[0] - b.lo[0], b.hi[1] - b.lo[1], b.hi[2] - b.lo[2]});
    Prefs* prefs = GetPrefsUnchecked();
    return (prefs ? prefs->GetDouble(kToleranceFactorPref) : 0.005) * side;
}

int ReplaceSameVertexTask::Run(int first, int count, int) {
    const std::vector<int32_t>& order = job.order;
    const Vec3* old = job.oldPositions;
    for (int k = first; k < first + count; ++k) {
        const Vec3& q = job.newPositions[k];
        const auto it = std::lower_bound(order.begin(), order.end(), q,
                                         [&](int32_t j, const Vec3& p) { return Before(old[j], p); });
        // The search finds the first old vertex not ordered before q, which may lie elsewhere, so
        // equality is still tested. With equal positions this is the lowest old index.
        if (it != order.end()) {
            const Vec3& o = old[*it];
            if (o.x == q.x && o.y == q.y && o.z == q.z) job.matches[size_t(k)].state = *it;
        }
    }
    return 0;
}

void ReplaceMeshJob::MatchExact() {
    if (!oldPositions || !newPositions) return;
    order.resize(size_t(oldCount));
    for (int j = 0; j < oldCount; ++j) order[size_t(j)] = j;
    // Equal positions keep the lowest index first, so a search finds the same vertex each run.
    std::stable_sort(order.begin(), order.end(),
                     [&](int32_t a, int32_t b) { return Before(oldPositions[a], oldPositions[b]); });
    ReplaceSameVertexTask task(*this);
    const int workers = ParallelServer::WorkerCount();
    // Aims at four portions per worker but at least 256 vertices each: with 8 workers, 100000
    // vertices give portions of 3125 and 1000 vertices give 256. Without workers it is one
    // portion.
    const int quantum = workers > 0 ? std::max(newCount / (4 * workers), 256) : newCount;
    ParallelServer::Run(task, 0, newCount, quantum);
}

void ReplaceMeshJob::MatchClosest() {
    MeshAccess meshes(sc);
    for (int k = 0; k < newCount; ++k) {
        ReplaceMatch& match = matches[size_t(k)];
        // Only vertices without an exact match are searched for; afterwards none is left unset.
        if (match.state != ReplaceMatch::kUnset) continue;
        const double d = meshes.ClosestPoint(oldMesh, newPositions[k], tolerance, match.closest);
        match.state = d >= 0 && match.closest.face >= 0 ? ReplaceMatch::kSurface : ReplaceMatch::kNone;
    }
}

void ReplaceMeshJob::TransferSubset(int o) {
    MeshAccess meshes(sc);
    // Returning here leaves the object's subset and its list 137 as they were.
    if (meshes.FaceCount(oldMesh) == 0 || sc.GetSubsetVertexCount(o) == 0) return;
    std::fill(flags.begin(), flags.end(), 0);
    std::fill(weights.begin(), weights.end(), 0.0f);
    const bool hasWeights = sc.GetSubsetWeightCount(o) > 0;
    // The old weight of a vertex: 0 outside the subset, and 1 inside a subset that stores no
    // weights.
    auto W = [&](int j) -> double {
        const int k = sc.FindSubsetVertex(o, j);
        if (k < 0) return 0.0;
        return hasWeights ? double(sc.GetSubsetWeight(o, k)) : 1.0;
    };
    bool any = false, notOne = false;
    for (int k = 0; k < newCount; ++k) {
        const ReplaceMatch& match = matches[size_t(k)];
        double value;
        if (match.state >= 0) {
            value = W(match.state);
        } else if (match.state == ReplaceMatch::kSurface) {
            const MeshFaceRec f = meshes.GetFace(oldMesh, match.closest.face);
            value = 0;
            // Blends the corner weights by the position within the face: shares of 0.5, 0.25 and
            // 0.25 with corner weights of 1, 1 and 0 give 0.75.
            for (int c = 0; c < 3; ++c) value += match.closest.w[c] * W(f.v[c]);
            value = std::clamp(value, 0.0, 1.0);
        } else {
            continue;
        }
        // Drops vertices with practically no weight; the negated form drops a NaN as well.
        if (!(value > 1e-6)) continue;
        flags[size_t(k)] = 1;
        weights[size_t(k)] = float(value);
        any = true;
        if (!(weights[size_t(k)] == 1.0f)) notOne = true;
    }
    // If the kept weights are all exactly 1, none are stored and the subset stays unweighted.
    sc.SetVertexSubset(o, newMesh, flags.data(), any && notOne ? weights.data() : nullptr);
    TransferList137(o);
}

// Only exact matches carry an item over; surface matches do not. If old vertex 4 was listed and
// new vertices 0 and 7 both lie on it, both are listed.
void ReplaceMeshJob::TransferList137(int o) {
    std::vector<int32_t> kept;
    for (int i = 0; i < sc.GetList137Count(o); ++i) {
        const int j = sc.GetList137Item(o, i);
        if (j >= 0 && j < oldCount) kept.push_back(j);
    }
    std::sort(kept.begin(), kept.end());
    std::vector<int32_t> fresh;
    for (int k = 0; k < newCount; ++k) {
        const int32_t j = matches[size_t(k)].state;
        if (j >= 0 && std::binary_search(kept.begin(), kept.end(), j)) fresh.push_back(k);
    }
    sc.ResetList137(o);
    for (size_t i = 0; i < fresh.size(); ++i) sc.SetList137Item(o, int(i), fresh[i]);
}

void ReplaceMeshJob::TransferHierarchy(int obj) {
    std::vector<uint8_t> seen(size_t(sc.Objects().GetCount()), 0);
    seen[size_t(obj)] = 1;
    TransferSubset(obj);
    EachMeshlessChild(sc, obj, 0, seen, [&](int c) { TransferSubset(c); });
}

void ReplaceMeshJob::Run() {
    matches.assign(size_t(newCount), ReplaceMatch{});
    // One spare element: null flags would keep the old subset.
    flags.assign(size_t(newCount) + 1, 0);
    weights.assign(size_t(newCount) + 1, 0.0f);
    if (tolerance == 0) tolerance = DefaultTolerance();
    oldPositions = Positions(sc, oldMesh);
    newPositions = Positions(sc, newMesh);
    MatchExact();
    // MatchClosest reads the new positions without a check. Matches left unset in this case are
    // skipped by TransferSubset.
    if (newPositions) MatchClosest();
    MeshAccess meshes(sc);
    // Read before the parents change below, since the old mesh is detached at the end.
    const int parent = meshes.GetParentObject(oldMesh);
    if (parent >= 0 && parent < sc.Objects().GetCount()) TransferHierarchy(parent);
    meshes.SetXform(newMesh, meshes.GetXform(oldMesh));
    meshes.SetScale(newMesh, meshes.GetScale(oldMesh));
    meshes.SetParentObject(newMesh, parent);
    meshes.SetParentObject(oldMesh, -1);
}

// The old mesh is not deleted, only detached from its object. A tolerance of 0 selects the default
// one.
void MeshAccess::ReplaceMesh(int oldMesh, int newMesh, double tolerance) {
    if (oldMesh == newMesh) return;
    ReplaceMeshJob job(sc, oldMesh, newMesh, tolerance);
    job.Run();
    UpdateMeshObjectWeights(sc, newMesh, false);
}
