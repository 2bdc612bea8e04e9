/*
 * Reads, balances and stores the weights that divide each vertex of a mesh among the mesh's parent
 * object, called the root here, and the objects below it. NormaliseWeights holds the shared rule:
 * the root's weight sits in entry 0 and gives or takes what brings the sum to 1.
 * UpdateMeshObjectWeights applies it to a whole mesh at once, while GetVertexWeights resolves one
 * vertex by the mode set on the root. SetObjectWeights changes one object's share through a
 * WLCacher, whose constructor copies the subsets out of the scene, whose Run computes new columns
 * in parallel and whose Apply writes the changed objects back afterwards.
 */
#include "mesh/meshweights.h"

#include <algorithm>
#include <cstring>

#include "mesh/meshaccess.h"
#include "scene/quascene.h"
#include "scene/tables.h"

namespace {

// Values of attribute 114 on the root. GetVertexWeights tests for the other two, so a value it
// does not know is handled as layered.
constexpr int kLayered = 0;
constexpr int kRemainder = 1;
constexpr int kNormalised = 2;
// Hierarchies come from files: their depth is bounded like every other nesting.
constexpr int kMaxDepth = 512;

// The root and its descendants in pre-order, children in list order, each row once, with
// each entry's parent entry (-1 for the root). skip(row) leaves a row and its descendants out.
template <class Skip>
void PreOrder(const QuaScene& sc, int root, Skip skip, std::vector<int32_t>& list, std::vector<int32_t>* parents) {
    const int rows = sc.Objects().GetCount();
    if (root < 0 || root >= rows) return;
    std::vector<uint8_t> seen(size_t(rows), 0);
    struct Item {
        int obj, parent, depth;
    };
    // An explicit stack replaces recursion. Children are pushed last to first, so the first child
    // is popped first and the list comes out in pre-order.
    std::vector<Item> stack{{root, -1, 0}};
    while (!stack.empty()) {
        const Item it = stack.back();
        stack.pop_back();
        // A row can be pushed twice before its first visit, so seen is tested again here. The root
        // is exempt from skip, which lets it have meshes linked to it when the caller leaves such
        // objects out.
        if (seen[size_t(it.obj)] || (it.parent >= 0 && skip(it.obj))) continue;
        seen[size_t(it.obj)] = 1;
        const int index = int(list.size());
        list.push_back(it.obj);
        if (parents) parents->push_back(it.parent);
        // An object at the depth limit is still listed; its children are not.
        if (it.depth >= kMaxDepth) continue;
        for (int i = sc.GetHierChildCount(it.obj) - 1; i >= 0; --i) {
            const int c = sc.GetHierChild(it.obj, i);
            if (c >= 0 && c < rows && !seen[size_t(c)]) stack.push_back({c, index, it.depth + 1});
        }
    }
}

// The object's raw weight at v: 0 unless its subset is current for the mesh and holds v.
float RawWeight(QuaScene& sc, int o, int mesh, int v) {
    if (!sc.IsVertexSubsetCurrent(o, mesh)) return 0.0f;
    const int k = sc.FindSubsetVertex(o, v);
    if (k < 0) return 0.0f;
    // A subset stored without weights means full membership.
    return sc.GetSubsetWeightCount(o) > 0 ? sc.GetSubsetWeight(o, k) : 1.0f;
}

// Remainder mode below o: appends o's descendants then o, and answers o's total.
double Remainder(QuaScene& sc, int mesh, int v, int o, bool isRoot, int depth, std::vector<uint8_t>& seen,
                 IntVec& objects, DynArray<float>& weights) {
    // Marked before the recursion, so a cycle in the hierarchy cannot lead back here.
    seen[size_t(o)] = 1;
    // Entries from here on belong to o's descendants, which lets the scaling below leave other
    // branches alone.
    const int first = objects.Count();
    double s = 0;
    if (depth < kMaxDepth)
        for (int i = 0; i < sc.GetHierChildCount(o); ++i) {
            const int c = sc.GetHierChild(o, i);
            if (c >= 0 && c < int(seen.size()) && !seen[size_t(c)])
                s += Remainder(sc, mesh, v, c, false, depth + 1, seen, objects, weights);
        }
    double e = 0, total;
    if (s == 1.0) {
        total = 1.0;
    } else if (s < 1.0) {
        // The object keeps what its descendants leave of its own weight. With own 0.8 and s 0.5 it
        // gets 0.3 and the total is 0.8; with own 0.3 it gets 0 and the total is 0.5. The root
        // counts as 1, so whatever is left over ends there.
        const double own = isRoot ? 1.0 : double(RawWeight(sc, o, mesh, v));
        e = std::max(0.0, own - s);
        total = e + s;
    } else {
        // Descendants at 0.9 and 0.6 give s = 1.5 and become 0.6 and 0.4; o itself gets 0.
        for (int k = first; k < objects.Count(); ++k) weights[k] = float(weights[k] * (1.0 / s));
        // The descendants now carry exactly 1 between them, and that is what the parent sees.
        total = 1.0;
    }
    objects.Push(o);
    weights.Push(float(e));
    return total;
}

// The working record of UpdateMeshObjectWeights: row i for object i of the list (the root
// first, then its mesh-less descendants in pre-order), column v for vertex v.
struct ObjectWeightMatrix {
    int n = 0, nv = 0;
    std::vector<int32_t> objects;
    std::vector<uint8_t> flags;
    std::vector<float> weights;
    int corrected = 0;  // vertices whose weights had to be normalised
    // Rows are contiguous per object, so a row can be passed on as a per-vertex array, and one
    // vertex's column is read with stride nv.
    size_t At(int i, int v) const { return size_t(i) * size_t(nv) + size_t(v); }
};

}  // namespace

// Brings n weights, stride floats apart, to a sum of 1 and returns 1 if the sum was off by more
// than the tolerance, else 0. Entry 0 must be the root's, and n must be at least 1 because entry 0
// is adjusted even when the sum is empty.
int NormaliseWeights(float* p, int n, int stride) {
    double sum = 0;
    for (int i = 0; i < n; ++i) {
        float& w = p[size_t(i) * size_t(stride)];
        if (double(w) > 0.99999) {
            w = 1.0f;
            sum += 1.0;
        } else if (double(w) > 1e-5) {
            sum += double(w);
        } else {
            // Negative weights and NaN also land here, since they fail both comparisons.
            w = 0.0f;
        }
    }
    if (sum > 1.00001) {
        // The root pays for the excess if it can: 0.5, 0.7 sums to 1.2 and becomes 0.3, 0.7.
        if (double(p[0]) >= sum - 1.0) {
            p[0] = float(double(p[0]) - (sum - 1.0));
        } else {
            // Otherwise the root drops to 0 and the others shrink to fit: 0.1, 0.9, 0.6 becomes 0,
            // 0.6, 0.4. The divisor is above 1 here, because the root's weight is less than sum -
            // 1.
            const double scale = 1.0 / (sum - double(p[0]));
            p[0] = 0.0f;
            for (int i = 1; i < n; ++i) {
                float& w = p[size_t(i) * size_t(stride)];
                w = float(double(w) * scale);
            }
        }
        return 1;
    }
    if (sum < 0.99999) {
        // The root takes the shortfall: 0.2, 0.5 becomes 0.5, 0.5.
        p[0] = float(double(p[0]) + (1.0 - sum));
        return 1;
    }
    return 0;
}

// Returns the number of vertices whose weights needed correcting, or -1 when the mesh or its
// parent is not valid or the root has no mesh-less descendant to share with.
int UpdateMeshObjectWeights(QuaScene& sc, int mesh, bool convert) {
    MeshAccess meshes(sc);
    if (mesh < 0 || mesh >= meshes.Count()) return -1;
    const int root = meshes.GetParentObject(mesh);
    if (root < 0 || root >= sc.Objects().GetCount()) return -1;
    ObjectWeightMatrix w;
    w.nv = meshes.VertexCount(mesh);
    std::vector<int32_t> parents;
    PreOrder(
        sc, root, [&](int o) { return sc.GetLinkedMeshCount(o) > 0; }, w.objects, &parents);
    w.n = int(w.objects.size());
    if (w.n <= 1) return -1;
    const int n = w.n, nv = w.nv;

    const size_t cells = size_t(n) * size_t(nv);
    w.flags.assign(cells, 0);
    w.weights.assign(cells, 0.0f);
    for (int i = 0; i < n; ++i) {
        const int o = w.objects[size_t(i)];
        if (!sc.IsVertexSubsetCurrent(o, mesh)) continue;
        const bool hasWeights = sc.GetSubsetWeightCount(o) > 0;
        for (int k = 0; k < sc.GetSubsetVertexCount(o); ++k) {
            const int v = sc.GetSubsetVertex(o, k);
            if (v < 0 || v >= nv) continue;
            w.flags[w.At(i, v)] = 1;
            w.weights[w.At(i, v)] = hasWeights ? sc.GetSubsetWeight(o, k) : 1.0f;
        }
    }
    if (convert) {
        // Conversion starts from a root that owns every vertex fully; what its own subset held is
        // replaced.
        for (int v = 0; v < nv; ++v) w.flags[w.At(0, v)] = 1, w.weights[w.At(0, v)] = 1.0f;
        // The list is in pre-order: a child's row is taken from its parent before the
        // child's own children are taken from it.
        for (int c = 1; c < n; ++c) {
            // For a chain root, A 0.8, B 0.3 the root falls to 0.2 and then A to 0.5, so the three
            // sum to 1. Taking B first would leave the root at 0.5 and the sum at 1.3.
            const int parent = parents[size_t(c)];
            for (int v = 0; v < nv; ++v) {
                if (!w.flags[w.At(c, v)]) continue;
                float& p = w.weights[w.At(parent, v)];
                // A child heavier than its parent leaves the parent at 0, and NormaliseWeights
                // settles the excess. With A 0.4 and B 0.7 the column is 0.6, 0, 0.7 and the root
                // ends at 0.3.
                p = std::max(0.0f, p - w.weights[w.At(c, v)]);
                w.flags[w.At(parent, v)] = p > 0.0f;
                if (!w.flags[w.At(parent, v)]) p = 0.0f;
            }
        }
    }
    for (int v = 0; v < nv; ++v) {
        for (int i = 0; i < n; ++i)
            if (!w.flags[w.At(i, v)]) w.weights[w.At(i, v)] = 0.0f;
        w.corrected += NormaliseWeights(&w.weights[w.At(0, v)], n, nv);
        // Membership is derived again, since normalising can give the root a weight it did not
        // have or reduce one to 0.
        for (int i = 0; i < n; ++i) w.flags[w.At(i, v)] = w.weights[w.At(i, v)] > 0.0f;
    }
    // Null flags would keep the old subset: a mesh without vertices gets empty ones.
    uint8_t noFlag = 0;
    float noWeight = 0.0f;
    for (int i = 0; i < n; ++i) {
        const int o = w.objects[size_t(i)];
        sc.SetVertexSubset(o, mesh, nv > 0 ? &w.flags[w.At(i, 0)] : &noFlag,
                           nv > 0 ? &w.weights[w.At(i, 0)] : &noWeight);
        if (convert) {
            // The object's freeze value is set to 0 just for the mode change and then restored.
            const int freeze = sc.GetEditFreeze(o);
            sc.SetEditFreeze(o, 0);
            sc.SetWeightModeNormalised(o);
            sc.SetEditFreeze(o, freeze);
        }
    }
    return w.corrected;
}

// Fills two parallel arrays, objects and their weights at v, and returns their length; both are
// empty and the result is 0 when the mesh or its parent is not valid.
int GetVertexWeights(QuaScene& sc, int mesh, int v, IntVec& objects, DynArray<float>& weights) {
    objects.Resize(0);
    weights.Resize(0);
    objects.Reserve(30);
    weights.Reserve(30);
    MeshAccess meshes(sc);
    if (mesh < 0 || mesh >= meshes.Count()) return 0;
    const int root = meshes.GetParentObject(mesh);
    if (root < 0 || root >= sc.Objects().GetCount()) return 0;
    const int mode = sc.Objects().GetAttr114(root);
    if (mode == kRemainder) {
        std::vector<uint8_t> seen(size_t(sc.Objects().GetCount()), 0);
        // This mode lists descendants before their parent, so the root is the last entry here and
        // the first in the other modes.
        Remainder(sc, mesh, v, root, true, 0, seen, objects, weights);
        return objects.Count();
    }
    std::vector<int32_t> list;
    PreOrder(
        sc, root, [](int) { return false; }, list, nullptr);
    for (size_t i = 0; i < list.size(); ++i) {
        const int o = list[i];
        objects.Push(o);
        if (mode == kNormalised) {
            weights.Push(RawWeight(sc, o, mesh, v));
        } else if (i == 0) {
            weights.Push(1.0f);
        } else {
            // Layered: a later object covers what came before it by its weight.
            const float w = RawWeight(sc, o, mesh, v);
            // The new entry goes in as 0 first, so the loop below can scale everything before it.
            // With A 0.5 and then B 0.4, the weights go from 1 to 0.5, 0.5 and then to 0.3, 0.3,
            // 0.4; the sum stays 1.
            weights.Push(0.0f);
            if (w != 0.0f) {
                for (int k = 0; k < weights.Count() - 1; ++k) weights[k] = weights[k] * (1.0f - w);
                weights[weights.Count() - 1] = w;
            }
        }
    }
    if (mode == kNormalised) NormaliseWeights(weights.Data(), weights.Count(), 1);
    return objects.Count();
}

// ---- Setting one object's weights

float WLCacher::Subset::Raw(int v) const {
    // The binary search relies on the constructor having kept the vertices strictly ascending.
    if (!current) return 0.0f;
    const auto it = std::lower_bound(vertices.begin(), vertices.end(), v);
    if (it == vertices.end() || *it != v) return 0.0f;
    const size_t k = size_t(it - vertices.begin());
    return hasWeights ? (k < weights.size() ? weights[k] : 0.0f) : 1.0f;
}

WLCacher::WLCacher(QuaScene& scene, int o, int m, const uint8_t* f, const float* t, int workers)
    : sc(scene), obj(o), mesh(m), flags(f), targets(t) {
    MeshAccess meshes(sc);
    nv = meshes.VertexCount(mesh);
    root = meshes.GetParentObject(mesh);
    // Without a valid parent the object acts as its own root.
    if (root < 0 || root >= sc.Objects().GetCount()) root = obj;
    for (int v = 0; v < nv; ++v)
        if (flags[v]) flagged.push_back(v);
    PreOrder(
        sc, root, [](int) { return false; }, objects, nullptr);
    const auto found = std::find(objects.begin(), objects.end(), obj);
    // -1 when the object is not below the mesh's root; Run and Apply then do nothing.
    target = found == objects.end() ? -1 : int(found - objects.begin());
    const size_t n = objects.size();
    subsets.resize(n);
    for (size_t k = 0; k < n; ++k) {
        Subset& s = subsets[k];
        const int ok = objects[k];
        s.current = sc.IsVertexSubsetCurrent(ok, mesh);
        if (!s.current) continue;
        const int count = sc.GetSubsetVertexCount(ok);
        const int weightCount = sc.GetSubsetWeightCount(ok);
        s.hasWeights = weightCount > 0;
        for (int i = 0; i < count; ++i) {
            const int v = sc.GetSubsetVertex(ok, i);
            // Stored lists are ascending; one that is not is read as far as it is.
            if (v < 0 || v >= nv || (!s.vertices.empty() && v <= s.vertices.back())) continue;
            s.vertices.push_back(v);
            // Pushed together with its vertex, so the two lists stay paired when entries are
            // skipped. A weight missing from a short list reads as 0.
            if (s.hasWeights) s.weights.push_back(i < weightCount ? sc.GetSubsetWeight(ok, i) : 0.0f);
        }
    }
    // Several workers may mark the same object, hence atomics.
    changed = std::make_unique<std::atomic<uint8_t>[]>(n);
    for (size_t k = 0; k < n; ++k) changed[k].store(0, std::memory_order_relaxed);
    // One pair of scratch columns per worker, so that concurrent Run calls do not share them.
    s.assign(size_t(std::max(workers, 1)), std::vector<float>(n));
    p.assign(size_t(std::max(workers, 1)), std::vector<float>(n));
    // One row per object and one column per position in flagged, not per vertex number.
    results.assign(n * flagged.size(), 0.0f);
}

// Handles positions start to start + count - 1 of flagged. Each position has its own column in
// results, so separate ranges need no lock.
int WLCacher::Run(int start, int count, int worker) {
    if (target < 0) return 0;
    std::vector<float>& sw = s[size_t(worker)];
    std::vector<float>& pw = p[size_t(worker)];
    const int n = int(objects.size());
    const size_t stride = flagged.size();
    for (int i = start; i < start + count; ++i) {
        const int v = flagged[size_t(i)];
        for (int k = 0; k < n; ++k) sw[size_t(k)] = subsets[size_t(k)].Raw(v);
        float e = std::clamp(targets[v], 0.0f, 1.0f);
        // The target already has this weight, so the raw column is passed through without being
        // normalised or marked as changed.
        if (e == sw[size_t(target)]) {
            for (int k = 0; k < n; ++k) results[size_t(k) * stride + size_t(i)] = sw[size_t(k)];
            continue;
        }
        // The raw column stays in sw for the comparison at the end of the loop.
        pw = sw;
        NormaliseWeights(pw.data(), n, 1);
        const double g = pw[size_t(target)];
        double S = 0;
        // S is what the objects other than the root and the target hold.
        for (int k = 1; k < n; ++k)
            if (k != target) S += double(pw[size_t(k)]);
        // Fits the others into 1 - e, so S must not be 0. The target's entry is scaled as well,
        // which does no harm because e overwrites it afterwards.
        auto scaleOthers = [&] {
            const double f = (1.0 - double(e)) / S;
            for (int k = 1; k < n; ++k) pw[size_t(k)] = float(double(pw[size_t(k)]) * f);
        };
        if (target == 0) {
            // With nobody else to hold the rest, the root has to keep the full weight whatever was
            // asked. Otherwise e = 0.4 with others at 0.2 and 0.1 scales them to 0.4 and 0.2.
            if (S == 0)
                e = 1.0f;
            else
                scaleOthers();
        } else if (S == 0) {
            pw[0] = float(1.0 - double(e));
        } else if (double(pw[0]) < 1e-5) {
            // The root has nothing to give or take, so the others make up the difference: from
            // target 0.4 and other 0.6, e = 0.7 leaves the other 0.3.
            scaleOthers();
        } else if (double(e) >= g) {
            // The root gives way first. From root 0.5, target 0.2, other 0.3, e = 0.6 leaves the
            // root 0.1; e = 0.8 would make 1.1, so the root goes to 0 and the other shrinks to
            // 0.2.
            if (double(e) + S < 1.0) {
                pw[0] = float(1.0 - (double(e) + S));
            } else {
                pw[0] = 0.0f;
                scaleOthers();
            }
        } else {
            // The target gives weight up: the root takes it, the others keep theirs.
            pw[0] = float(double(pw[0]) + (g - double(e)));
        }
        pw[size_t(target)] = e;
        for (int k = 0; k < n; ++k) {
            // Compared with the raw weights, so an object that normalising alone altered is
            // written back too. Workers store nothing but 1 here, so their order does not matter.
            if (pw[size_t(k)] != sw[size_t(k)]) changed[size_t(k)].store(1, std::memory_order_relaxed);
            results[size_t(k) * stride + size_t(i)] = pw[size_t(k)];
        }
    }
    return 0;
}

// Each changed object's subset is replaced whole, so the vertices that were not flagged are filled
// in from the copy before the results go over them.
void WLCacher::Apply() {
    if (target < 0) return;
    const size_t stride = flagged.size();
    std::vector<float> value(static_cast<size_t>(nv));
    std::vector<uint8_t> member(static_cast<size_t>(nv));
    for (size_t k = 0; k < objects.size(); ++k) {
        if (!changed[k].load(std::memory_order_relaxed)) continue;
        std::fill(value.begin(), value.end(), 0.0f);
        // A subset that is not current belongs to another mesh's numbering: it contributes
        // nothing here, as it did to the raw weights.
        const Subset& sub = subsets[k];
        for (size_t i = 0; i < sub.vertices.size(); ++i)
            value[size_t(sub.vertices[i])] = sub.hasWeights ? sub.weights[i] : 1.0f;
        for (size_t i = 0; i < stride; ++i) value[size_t(flagged[i])] = results[k * stride + i];
        // A weight of 0 takes the vertex out of the subset.
        for (int v = 0; v < nv; ++v) member[size_t(v)] = value[size_t(v)] != 0.0f;
        sc.SetVertexSubset(objects[k], mesh, member.data(), value.data());
    }
}

// The flags, one per vertex, describe the object's whole new membership, and null targets stand
// for weight 1 throughout.
void SetObjectWeights(QuaScene& sc, int obj, int mesh, const uint8_t* flags, const float* targets) {
    MeshAccess meshes(sc);
    if (mesh < 0 || mesh >= meshes.Count() || obj < 0 || obj >= sc.Objects().GetCount()) return;
    const int nv = meshes.VertexCount(mesh);
    std::vector<float> target(size_t(nv), 1.0f);
    if (targets) std::copy(targets, targets + nv, target.begin());
    std::vector<uint8_t> work(flags, flags + nv);
    if (sc.IsVertexSubsetCurrent(obj, mesh)) {
        const bool sameLength = sc.GetSubsetWeightCount(obj) == sc.GetSubsetVertexCount(obj);
        for (int k = 0; k < sc.GetSubsetVertexCount(obj); ++k) {
            const int v = sc.GetSubsetVertex(obj, k);
            if (v < 0 || v >= nv) continue;
            // Stored weights count only when there is one per vertex; otherwise membership reads
            // as 1.
            const float stored = sameLength ? sc.GetSubsetWeight(obj, k) : 1.0f;
            if (work[size_t(v)]) {
                // Already at the wanted weight, so there is nothing to compute.
                if (target[size_t(v)] == stored) work[size_t(v)] = 0;
            } else {
                // A member that is no longer flagged is worked on with target 0, so that its
                // weight passes to the other objects.
                work[size_t(v)] = 1;
                target[size_t(v)] = 0.0f;
            }
        }
    }
    const int workers = std::max(ParallelServer::WorkerCount(), 1);
    WLCacher task(sc, obj, mesh, work.data(), target.data(), workers);
    if (!task.Usable()) return;
    ParallelServer::Run(task, 0, task.FlaggedCount(), 10);
    // The scene is written here, after the parallel part, from the calling thread.
    task.Apply();
}
