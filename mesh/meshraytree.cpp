/*
 * Builds the box tree that Cast later walks. Faces with valid vertex indices are collected along
 * with their centres, then a stack of jobs splits ranges of faces_ in half until each is small
 * enough for a leaf. Every node covers one contiguous range, so a leaf needs just a start and a
 * count. Neither vertices nor faces are kept: a change to the mesh needs another Build.
 */
#include "mesh/meshraytree.h"

#include <algorithm>
#include <utility>

namespace {

constexpr int32_t kLeafFaces = 4;

// Both tests must run: from an inverted box (+inf, -inf) the first value has to set lo and hi
// alike.
void Widen(double& lo, double& hi, double v) {
    if (v < lo) lo = v;
    if (v > hi) hi = v;
}

}  // namespace

void MeshRayTree::Build(const Vec3* vertices, int vertexCount, const MeshFaceRec* faces, int faceCount) {
    nodes_.clear();
    faces_.clear();
    std::vector<Vec3> centres;
    double size = 0;
    for (int i = 0; i < faceCount; ++i) {
        const MeshFaceRec& f = faces[i];
        bool valid = true;
        for (int32_t v : f.v) valid = valid && v >= 0 && v < vertexCount;
        if (!valid) continue;
        faces_.push_back(i);
        const Vec3 &a = vertices[f.v[0]], &b = vertices[f.v[1]], &c = vertices[f.v[2]];
        centres.push_back((a + b + c) * (1.0 / 3.0));
        for (const Vec3* p : {&a, &b, &c})
            size = std::fmax(size, std::fmax(std::fabs(p->x), std::fmax(std::fabs(p->y), std::fabs(p->z))));
    }
    if (faces_.empty()) return;
    // The constant term keeps the pad above zero when every coordinate is 0.
    pad_ = 1e-9 * size + 1e-300;
    // This is an estimate, not a bound: 20 faces split down to 15 nodes, against 12 reserved.
    nodes_.reserve(2 * faces_.size() / size_t(kLeafFaces) + 2);
    // Faces are referred to by their index; keep the tree's own order in faces_.
    std::vector<int32_t> order(faces_.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = int32_t(i);
    // Until the last loop faces_ holds positions into original and centres, which skip the invalid
    // faces.
    std::vector<int32_t> original = std::move(faces_);
    faces_ = std::move(order);
    nodes_.push_back(Node{});
    struct Job {
        int32_t node, first, count;
    };
    std::vector<Job> jobs{{0, 0, int32_t(faces_.size())}};
    while (!jobs.empty()) {
        const Job j = jobs.back();
        jobs.pop_back();
        Node& n = nodes_[size_t(j.node)];
        for (int k = 0; k < 3; ++k) n.lo[k] = HUGE_VAL, n.hi[k] = -HUGE_VAL;
        for (int32_t i = j.first; i < j.first + j.count; ++i) {
            const MeshFaceRec& f = faces[original[size_t(faces_[size_t(i)])]];
            for (int32_t v : f.v) {
                const double p[3] = {vertices[v].x, vertices[v].y, vertices[v].z};
                for (int k = 0; k < 3; ++k) Widen(n.lo[k], n.hi[k], p[k]);
            }
        }
        if (j.count <= kLeafFaces) {
            n.first = j.first, n.count = j.count;
            continue;
        }
        // Median split along the longest side of the centres' box.
        double clo[3] = {HUGE_VAL, HUGE_VAL, HUGE_VAL}, chi[3] = {-HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
        for (int32_t i = j.first; i < j.first + j.count; ++i) {
            const Vec3& c = centres[size_t(faces_[size_t(i)])];
            const double p[3] = {c.x, c.y, c.z};
            for (int k = 0; k < 3; ++k) Widen(clo[k], chi[k], p[k]);
        }
        int axis = 0;
        for (int k = 1; k < 3; ++k)
            if (chi[k] - clo[k] > chi[axis] - clo[axis]) axis = k;
        // Halving by count ends even when all centres coincide, and keeps the depth logarithmic,
        // which Cast's fixed stack relies on.
        const int32_t half = j.count / 2;
        auto key = [&](int32_t f) {
            const Vec3& c = centres[size_t(f)];
            return axis == 0 ? c.x : axis == 1 ? c.y : c.z;
        };
        std::nth_element(faces_.begin() + j.first, faces_.begin() + j.first + half, faces_.begin() + j.first + j.count,
                         [&](int32_t a, int32_t b) { return key(a) < key(b) || (key(a) == key(b) && a < b); });
        const int32_t left = int32_t(nodes_.size());
        // Index nodes_ afresh after this point: the push_backs may reallocate and leave n
        // dangling. The children must stay adjacent, as Cast finds the right one at first + 1.
        nodes_[size_t(j.node)].first = left, nodes_[size_t(j.node)].count = 0;
        nodes_.push_back(Node{});
        nodes_.push_back(Node{});
        jobs.push_back({left, j.first, half});
        jobs.push_back({left + 1, j.first + half, j.count - half});
    }
    for (int32_t& f : faces_) f = original[size_t(f)];
}
