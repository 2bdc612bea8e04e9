// How the joints of a geometric-tracker hierarchy bend the mesh they share: each joint moves the
// vertices of its object's subset, fully or by weight, by how far its tweak takes it from its
// rest placement.
#include <algorithm>
#include <vector>

#include "geotrack/vorltrack.h"
#include "scene/quascene.h"

namespace {

// x, y and z are already multiplied by w, so contributions of several joints can simply be added;
// Blended divides the weight out, or fills up what is missing, at the end.
struct VertexContribution {
    double x, y, z, w;
    int32_t index;
};
static_assert(sizeof(VertexContribution) == 40);
using Contributions = std::vector<VertexContribution>;

// A joint's subset vertices inside the mesh, with their weights (1 without a weight list).
struct Subset {
    std::vector<int> vertices;
    std::vector<double> weights;
    bool weighted = false;
};

// Gives an empty subset for a joint without a mesh or with a subset that is not current, which the
// callers take as nothing to move. vertices and weights stay parallel when an index is skipped.
Subset ReadSubset(const VorlTrack& j, int count) {
    Subset s;
    QuaScene& sc = j.scene;
    const int n = sc.GetSubsetVertexCount(j.object);
    if (n == 0 || j.mesh < 0 || !sc.IsVertexSubsetCurrent(j.object, j.mesh)) return s;
    // A weight list of another length counts as none, and the vertices then move fully.
    s.weighted = sc.GetSubsetWeightCount(j.object) == n;
    for (int i = 0; i < n; ++i) {
        const int v = sc.GetSubsetVertex(j.object, i);
        if (v < 0 || v >= count) continue;  // a stored index past the mesh moves nothing
        s.vertices.push_back(v);
        s.weights.push_back(s.weighted ? double(sc.GetSubsetWeight(j.object, i)) : 1.0);
    }
    return s;
}

template <class T>
Vec3 At(const T* p, int v) {
    return {double(p[3 * v]), double(p[3 * v + 1]), double(p[3 * v + 2])};
}

template <class T>
void Put(T* p, int v, const Vec3& q) {
    p[3 * v] = T(q.x), p[3 * v + 1] = T(q.y), p[3 * v + 2] = T(q.z);
}

// The recursions go through this filter, so a child on another mesh hides its whole subtree, even
// joints further down that share j's mesh.
template <class F>
void ForSameMeshChildren(const VorlTrack& j, F&& f) {
    for (const auto& c : j.children)
        if (c->mesh == j.mesh) f(*c);
}

// The joint's move from its rest placement: inverse(C) then jointToMesh.
Xform34 Move(const VorlTrack& j, const Xform34& rest) { return rest.Inverse().Compose(j.jointToMesh); }

// Bends in place, parent before children, so a child maps vertices that its parents have already
// moved. Flag 2 skips this joint's own subset and is removed for the children.
template <class T>
void Sequential(const VorlTrack& j, int flags, T* positions, int count) {
    if (!(flags & 2)) {
        const Subset s = ReadSubset(j, count);
        if (!s.vertices.empty()) {
            // From the mesh into joint space, through the tweak, and back to the mesh.
            const Xform34 m = j.jointToMesh.Inverse().Compose(j.tweak).Compose(j.jointToMesh);
            for (size_t k = 0; k < s.vertices.size(); ++k) {
                const int v = s.vertices[k];
                const Vec3 p = At(positions, v);
                const Vec3 q = m.MapPoint(p);
                if (s.weighted) {
                    // With weight 0.25, a coordinate of 10 that maps to 14 ends at 11.
                    const double w = s.weights[k];
                    Put(positions, v, Vec3{p.x + w * (q.x - p.x), p.y + w * (q.y - p.y), p.z + w * (q.z - p.z)});
                } else {
                    Put(positions, v, q);
                }
            }
        }
    }
    ForSameMeshChildren(j, [&](const VorlTrack& c) { Sequential(c, flags & ~2, positions, count); });
}

// rest is the joint's placement without tweaks, chained down the hierarchy from the pivots. Each
// joint maps the undeformed copy and adds its weighted displacement, so overlapping joints sum
// without normalising: moves of 4 and 2 with weights 0.5 and 1 give 4.
template <class T>
void AddDisplacements(const VorlTrack& j, const std::vector<T>& undeformed, T* positions, int count,
                      const Xform34& rest) {
    ForSameMeshChildren(
        j, [&](const VorlTrack& c) { AddDisplacements(c, undeformed, positions, count, c.pivot.Compose(rest)); });
    const Subset s = ReadSubset(j, count);
    if (s.vertices.empty()) return;
    const Xform34 t = Move(j, rest);
    for (size_t k = 0; k < s.vertices.size(); ++k) {
        const int v = s.vertices[k];
        const Vec3 p = At(undeformed.data(), v);
        const Vec3 q = t.MapPoint(p);
        const double w = s.weights[k];
        // Summed in the positions' own precision.
        positions[3 * v] += T(w * (q.x - p.x));
        positions[3 * v + 1] += T(w * (q.y - p.y));
        positions[3 * v + 2] += T(w * (q.z - p.z));
    }
}

// Both lists must be in ascending index order, or one vertex could end up in two entries. Weights
// may pass 1 here: siblings at 0.6 and 0.7 stay at 1.3 until Blended divides.
Contributions MergeContributionsSum(const Contributions& a, const Contributions& b) {
    Contributions out;
    out.reserve(a.size() + b.size());
    size_t i = 0, k = 0;
    while (i < a.size() || k < b.size()) {
        if (k == b.size() || (i < a.size() && a[i].index < b[k].index)) {
            out.push_back(a[i++]);
        } else if (i == a.size() || b[k].index < a[i].index) {
            out.push_back(b[k++]);
        } else {
            VertexContribution r = a[i++];
            const VertexContribution& o = b[k++];
            r.x += o.x, r.y += o.y, r.z += o.z, r.w += o.w;
            out.push_back(r);
        }
    }
    return out;
}

// Children take precedence: the parent fills only the weight its children leave.
Contributions MergeContributionsBlend(const Contributions& own, const Contributions& children) {
    Contributions out;
    out.reserve(own.size() + children.size());
    size_t i = 0, k = 0;
    while (i < own.size() || k < children.size()) {
        if (k == children.size() || (i < own.size() && own[i].index < children[k].index)) {
            out.push_back(own[i++]);
        } else if (i == own.size() || children[k].index < own[i].index) {
            out.push_back(children[k++]);
        } else {
            const VertexContribution& o = own[i++];
            const VertexContribution& c = children[k++];
            if (c.w >= 1.0) {
                out.push_back(c);
            } else if (o.w + c.w >= 1.0) {
                // Scales the parent to the weight left over: children at 0.75 and a parent at 0.5
                // give f = 0.5. The result is stored as an exact 1.0, which Blended tests for. o.w
                // cannot be 0 here, because c.w is below 1.
                const double f = (1.0 - c.w) / o.w;
                out.push_back({o.x * f + c.x, o.y * f + c.y, o.z * f + c.z, 1.0, c.index});
            } else {
                out.push_back({o.x + c.x, o.y + c.y, o.z + c.z, o.w + c.w, c.index});
            }
        }
    }
    return out;
}

// Returns the contributions of the joint and its descendants, sorted by index. Children are summed
// with each other first and then blended over the joint's own. positions is only read, so parent
// and child map the same input points.
template <class T>
Contributions CollectContributions(const VorlTrack& j, const T* positions, int count, const Xform34& rest) {
    Contributions sum;
    ForSameMeshChildren(j, [&](const VorlTrack& c) {
        sum = MergeContributionsSum(sum, CollectContributions(c, positions, count, c.pivot.Compose(rest)));
    });
    const Subset s = ReadSubset(j, count);
    if (s.vertices.empty()) return sum;
    const Xform34 t = Move(j, rest);
    Contributions own;
    own.reserve(s.vertices.size());
    for (size_t k = 0; k < s.vertices.size(); ++k) {
        const Vec3 q = t.MapPoint(At(positions, s.vertices[k]));
        const double w = s.weights[k];
        own.push_back({w * q.x, w * q.y, w * q.z, w, s.vertices[k]});
    }
    // The lists merge by vertex index; a subset read from a file may be out of order.
    std::stable_sort(own.begin(), own.end(), [](const auto& a, const auto& b) { return a.index < b.index; });
    return MergeContributionsBlend(own, sum);
}

// Collects everything before the first write, so no joint sees a vertex already moved. The root's
// own subset is not used; its mesh placement only starts the chain of rest transforms.
template <class T>
void Blended(const VorlTrack& root, T* positions, int count) {
    const Xform34 base = root.meshXform.Inverse();
    Contributions sum;
    ForSameMeshChildren(root, [&](const VorlTrack& c) {
        sum = MergeContributionsSum(sum, CollectContributions(c, positions, count, c.pivot.Compose(base)));
    });
    for (const VertexContribution& r : sum) {
        T* p = positions + 3 * r.index;
        if (r.w == 1.0) {
            p[0] = T(r.x), p[1] = T(r.y), p[2] = T(r.z);
        } else if (r.w > 1.0) {
            p[0] = T(r.x / r.w), p[1] = T(r.y / r.w), p[2] = T(r.z / r.w);
        } else {
            // Mixed in the positions' own precision.
            const T keep = T(1.0 - r.w);
            // The weight no joint claims stays with the old position: w = 0.25 with a weighted x
            // of 3.5 over an old x of 10 gives 7.5 + 3.5 = 11.
            p[0] = keep * p[0] + T(r.x), p[1] = keep * p[1] + T(r.y), p[2] = keep * p[2] + T(r.z);
        }
    }
}

template <class T>
void Additive(const VorlTrack& root, T* positions, int count) {
    // The copy is needed because displacements are added into the same array they are measured
    // from. A negative count gives an empty copy.
    const std::vector<T> undeformed(positions, positions + 3 * size_t(std::max(count, 0)));
    const Xform34 base = root.meshXform.Inverse();
    ForSameMeshChildren(
        root, [&](const VorlTrack& c) { AddDisplacements(c, undeformed, positions, count, c.pivot.Compose(base)); });
}

}  // namespace

void VorlTrack::DeformSequential(int flags, double* positions, int count) const {
    Sequential(*this, flags, positions, count);
}
void VorlTrack::DeformSequential(int flags, float* positions, int count) const {
    Sequential(*this, flags, positions, count);
}
void VorlTrack::DeformBlended(double* positions, int count) const { Blended(*this, positions, count); }
void VorlTrack::DeformBlended(float* positions, int count) const { Blended(*this, positions, count); }
void VorlTrack::DeformAdditive(double* positions, int count) const { Additive(*this, positions, count); }
void VorlTrack::DeformAdditive(float* positions, int count) const { Additive(*this, positions, count); }
