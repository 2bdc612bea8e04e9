// Frustum clipping of the linear view-shift cache: faces reaching behind the camera or out of
// the widened view are replaced by their pieces inside the four side planes, so the quad-tree
// indexes only projectable faces.
#include <algorithm>
#include <memory>

#include "base/parallel/parallelserver.h"
#include "reproject/viewshiftcache.h"

// One worker's new vertices and faces. A corner below 0 is the complement of an index into
// the buffer's own vertices.
struct ClipWorkerBuffer {
    // The default argument lets an array of buffers be made with new[]; ClipToFrustum sets the
    // pointer before any use.
    explicit ClipWorkerBuffer(LinearViewShiftCache* c = nullptr) : cache(c) {}
    LinearViewShiftCache* cache;
    BlockArray<Vec3> newVertices;
    BlockArray<ViewPoint2, true> newPoints;
    BlockArray<MeshFaceRec> newFaces;
    BlockArray<int> newFaceMeshes;

    // New vertices stay in the buffer because other workers are reading the cache's array, which
    // must not grow meanwhile. The first one returns -1 and the third -3, so they cannot be
    // mistaken for cache indices.
    int AddVertex(const Vec3& p) {
        newVertices.Append(p);
        const double iz = p.z != 0.0 ? 1.0 / p.z : 0.0;
        newPoints.Append({p.x * iz, p.y * iz});
        return ~(newVertices.Count() - 1);
    }
    const Vec3& Corner(int index) const { return index >= 0 ? cache->vertices[size_t(index)] : newVertices[~index]; }
    void MergeInto(LinearViewShiftCache& c);
};

// Solves (a + ab * t).n = 0. With a.n = 1 and b.n = -3, t is -1 / -4 = 0.25. The ends must have
// different distances to the plane, or the divisor is 0.
Vec3 EdgePlanePoint(const Vec3& a, const Vec3& b, const Vec3& n) {
    const Vec3 ab = b - a;
    const double t = -Vec3::Dot(a, n) / Vec3::Dot(ab, n);
    return a + ab * t;
}

namespace {

// Boxes that merely touch count as overlapping.
bool RectOverlaps(const QuadBox& a, const QuadBox& b) {
    return a.minX <= b.maxX && b.minX <= a.maxX && a.minY <= b.maxY && b.minY <= a.maxY;
}

// Depth is the number of side planes already passed; after the fourth the piece is stored. Each
// plane drops a triangle, keeps it, trims it to one or splits it in two, so a face yields at most
// 16 pieces.
void ClipTriangle(ClipWorkerBuffer& buf, const MeshFaceRec& rec, int mesh, int depth) {
    if (depth == 4) {
        buf.newFaces.Append(rec);
        buf.newFaceMeshes.Append(mesh);
        return;
    }
    const Vec3& n = buf.cache->clipPlanes[depth];
    bool in[3];
    int inside = 0;
    // A corner exactly on the plane is outside. An edge that gets cut thus runs from above 0 to 0
    // or below, which keeps the divisor in EdgePlanePoint away from 0.
    for (int i = 0; i < 3; ++i) inside += in[i] = Vec3::Dot(buf.Corner(rec.v[i]), n) > 0.0;
    if (inside == 0) return;
    if (inside == 3) return ClipTriangle(buf, rec, mesh, depth + 1);
    auto crossing = [&](int from, int to) {
        return buf.AddVertex(EdgePlanePoint(buf.Corner(rec.v[from]), buf.Corner(rec.v[to]), n));
    };
    MeshFaceRec piece = rec;
    if (inside == 1) {
        // The inside corner and the crossings on its two edges, winding kept.
        const int i = in[0] ? 0 : in[1] ? 1 : 2, j = (i + 1) % 3, k = (i + 2) % 3;
        piece.v[0] = rec.v[i];
        piece.v[1] = crossing(i, j);
        piece.v[2] = crossing(i, k);
        return ClipTriangle(buf, piece, mesh, depth + 1);
    }
    // Two inside: the quadrilateral i, j, X(j, k), X(k, i) as two triangles.
    const int k = !in[0] ? 0 : !in[1] ? 1 : 2, i = (k + 1) % 3, j = (k + 2) % 3;
    // Both crossings are made once and shared by the two pieces. If only corner 1 is outside, k =
    // 1, i = 2 and j = 0, which keeps the cyclic order and with it the winding.
    const int xj = crossing(j, k), xi = crossing(i, k);
    piece.v[0] = rec.v[i];
    piece.v[1] = rec.v[j];
    piece.v[2] = xj;
    ClipTriangle(buf, piece, mesh, depth + 1);
    // Reusing piece is fine here, as the first call has finished with it before it changes.
    piece.v[0] = rec.v[i];
    piece.v[1] = xj;
    piece.v[2] = xi;
    ClipTriangle(buf, piece, mesh, depth + 1);
}

// The worker number selects the buffer, so no two workers append to the same one.
class LinearViewClipTask : public ParallelTask {
public:
    LinearViewClipTask(LinearViewShiftCache& cache, ClipWorkerBuffer* buffers) : c_(cache), b_(buffers) {}
    int Run(int first, int count, int worker) override {
        for (int f = first; f < first + count; ++f) c_.ClipFace(f, b_[worker]);
        return 0;
    }

private:
    LinearViewShiftCache& c_;
    ClipWorkerBuffer* b_;
};

}  // namespace

// Must run for one buffer at a time after all workers are done, since base is the vertex count
// before this buffer's vertices are added. With base 1000, a corner of -3 becomes 1000 + 2 = 1002.
void ClipWorkerBuffer::MergeInto(LinearViewShiftCache& c) {
    const int base = int(c.vertices.size());
    for (int i = 0; i < newVertices.Count(); ++i) {
        c.vertices.push_back(newVertices[i]);
        c.points.push_back(newPoints[i]);
    }
    for (int f = 0; f < newFaces.Count(); ++f) {
        MeshFaceRec face = newFaces[f];
        for (int32_t& v : face.v)
            if (v < 0) v = base + ~v;
        const ViewPoint2 &a = c.points[size_t(face.v[0])], &b = c.points[size_t(face.v[1])],
                         &p = c.points[size_t(face.v[2])];
        const QuadBox box{std::min({a.x, b.x, p.x}), std::min({a.y, b.y, p.y}), std::max({a.x, b.x, p.x}),
                          std::max({a.y, b.y, p.y})};
        const Vec3 &A = c.vertices[size_t(face.v[0])], &B = c.vertices[size_t(face.v[1])],
                   &C = c.vertices[size_t(face.v[2])];
        c.AppendFace(face, Vec3::Unit(Vec3::Cross(B - A, C - A)), box, newFaceMeshes[f]);
    }
}

// Drops a face outside the view, leaves one wholly inside untouched, and replaces the others by
// clipped pieces in the buffer. It writes only this face's mark, so faces can be handled in
// parallel.
void LinearViewShiftCache::ClipFace(int f, ClipWorkerBuffer& buffer) {
    const MeshFaceRec& face = faces[f];
    const Vec3 &A = vertices[size_t(face.v[0])], &B = vertices[size_t(face.v[1])], &C = vertices[size_t(face.v[2])];
    // Projected boxes and points mean something only with all corners in front of the camera;
    // other faces go straight to clipping.
    if (A.z < 0.0 && B.z < 0.0 && C.z < 0.0) {
        if (!RectOverlaps(boxes[f], window)) {
            dropMarks[size_t(f)] = 1;
            return;
        }
        auto inWindow = [&](int v) {
            const ViewPoint2& p = points[size_t(v)];
            return p.x >= window.minX && p.x <= window.maxX && p.y >= window.minY && p.y <= window.maxY;
        };
        // The window is convex, so three corners inside mean the whole face is inside.
        if (inWindow(face.v[0]) && inWindow(face.v[1]) && inWindow(face.v[2])) return;
    }
    ClipTriangle(buffer, face, faceMeshes[f], 0);
    dropMarks[size_t(f)] = 1;
}

void LinearViewShiftCache::ClipToFrustum() {
    const int count = faces.Count();
    dropMarks.assign(size_t(count), 0);
    const int workers = Workers();
    // At least one buffer is needed even when the work stays on this thread.
    const int slots = std::max(workers, 1);
    std::unique_ptr<ClipWorkerBuffer[]> buffers(new ClipWorkerBuffer[size_t(slots)]);
    for (int w = 0; w < slots; ++w) buffers[size_t(w)].cache = this;
    if (workers > 0 && count > 0) {
        LinearViewClipTask task(*this, buffers.get());
        const int quantum = std::max(256, count / (4 * workers));
        if (server_)
            server_->Execute(task, 0, count, quantum);
        else
            ParallelServer::Run(task, 0, count, quantum);
    } else {
        for (int f = 0; f < count; ++f) ClipFace(f, buffers[0]);
    }
    // Closes the gaps in place. The target never runs ahead of the source, so no unread face is
    // overwritten: marks 0, 1, 0 move face 2 to slot 1.
    int kept = 0;
    for (int f = 0; f < count; ++f) {
        if (dropMarks[size_t(f)]) continue;
        if (kept != f) {
            faces[kept] = faces[f];
            normals[kept] = normals[f];
            boxes[kept] = boxes[f];
            faceMeshes[kept] = faceMeshes[f];
        }
        ++kept;
    }
    faces.Resize(kept);
    normals.Resize(kept);
    boxes.Resize(kept);
    faceMeshes.Resize(kept);
    dropMarks.clear();
    dropMarks.shrink_to_fit();
    // Comes after the resize so that pieces follow the kept faces. Vertices of dropped faces stay
    // in the array, which keeps existing corner indices valid.
    for (int w = 0; w < slots; ++w) buffers[size_t(w)].MergeInto(*this);
}
