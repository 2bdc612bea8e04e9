#pragma once
// A bounding-volume tree over a mesh's triangles for ray casts: Cast hands the caller every
// triangle whose box the ray reaches before the nearest hit found so far, so a caller's own
// exact hit test over the candidates gives the same nearest hit as a loop over all triangles.
// Boxes are widened by a small share of the coordinates' size, so rounding in the caller's hit
// point never leaves a hit triangle out.
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "base/vec3.h"
#include "mesh/meshtypes.h"

class MeshRayTree {
public:
    // Faces naming a vertex outside [0, vertexCount) are left out (they are never hit).
    void Build(const Vec3* vertices, int vertexCount, const MeshFaceRec* faces, int faceCount);
    bool Empty() const { return nodes_.empty(); }

    // Calls test(face) for the candidate faces in near-to-far box order; test lowers best
    // (a ray parameter: a distance for a unit direction) when it finds a nearer hit. Boxes
    // entered beyond best are skipped.
    template <class Test>
    void Cast(const Vec3& o, const Vec3& d, double& best, Test&& test) const {
        if (nodes_.empty()) return;
        const double pad = pad_ + 1e-9 * (std::fabs(o.x) + std::fabs(o.y) + std::fabs(o.z));
        const Ray ray = MakeRay(o, d, pad);
        int32_t stack[128];
        int top = 0;
        double enter = 0;
        if (!Enters(ray, nodes_[0], best, enter)) return;
        stack[top++] = 0;
        while (top > 0) {
            const Node& n = nodes_[size_t(stack[--top])];
            if (n.count > 0) {
                for (int32_t i = n.first; i < n.first + n.count; ++i) test(faces_[size_t(i)]);
                continue;
            }
            double ea = 0, eb = 0;
            const bool a = Enters(ray, nodes_[size_t(n.first)], best, ea);
            const bool b = Enters(ray, nodes_[size_t(n.first) + 1], best, eb);
            // The nearer child goes on top; the farther one is checked against best again
            // when it is taken.
            if (a && b) {
                const bool aFirst = ea <= eb;
                stack[top++] = aFirst ? n.first + 1 : n.first;
                stack[top++] = aFirst ? n.first : n.first + 1;
            } else if (a || b) {
                stack[top++] = a ? n.first : n.first + 1;
            }
        }
    }

private:
    struct Node {
        double lo[3], hi[3];
        int32_t first;  // leaf: the first of count faces in faces_; inner: the left child
        int32_t count;  // 0 for an inner node
    };
    struct Ray {
        double o[3], inv[3], pad;
        bool flat[3];  // the direction has no component along the axis
    };
    static Ray MakeRay(const Vec3& o, const Vec3& d, double pad) {
        Ray r{{o.x, o.y, o.z}, {}, pad, {}};
        const double dd[3] = {d.x, d.y, d.z};
        for (int k = 0; k < 3; ++k) {
            r.flat[k] = dd[k] == 0.0;
            r.inv[k] = r.flat[k] ? 0.0 : 1.0 / dd[k];
        }
        return r;
    }
    // Whether the ray meets the widened box at a parameter in [0, best]; enter: where.
    static bool Enters(const Ray& r, const Node& n, double best, double& enter) {
        double t0 = 0.0, t1 = best;
        for (int k = 0; k < 3; ++k) {
            const double lo = n.lo[k] - r.pad, hi = n.hi[k] + r.pad;
            if (r.flat[k]) {
                if (!(r.o[k] >= lo && r.o[k] <= hi)) return false;
                continue;
            }
            double a = (lo - r.o[k]) * r.inv[k], b = (hi - r.o[k]) * r.inv[k];
            if (a > b) std::swap(a, b);
            // Slack for the rounding of the parameters themselves.
            a -= 1e-9 * std::fabs(a), b += 1e-9 * std::fabs(b);
            // A NaN bound leaves the interval as it is: a candidate too many, never one too few.
            if (a > t0) t0 = a;
            if (b < t1) t1 = b;
            if (!(t0 <= t1)) return false;
        }
        enter = t0;
        return true;
    }
    std::vector<Node> nodes_;
    std::vector<int32_t> faces_;
    double pad_ = 0;
};
