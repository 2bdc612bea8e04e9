/*
 * Casts camera-space rays or texture coordinates onto scene meshes and returns the nearest surface
 * point. In the linear cache, Build moves vertices to camera space, culls one-sided faces turned
 * away, has faces reaching out of the view clipped, and puts the result in a quad-tree by
 * projected box. A cast follows one path down that tree and tests the faces listed at its nodes,
 * so face numbers must be final before the first insertion. Casting into a linear cache only reads
 * what Build made. The 360-degree cache passes a ray to one of six linear caches; the simple one
 * tries mesh after mesh.
 */
#include "reproject/viewshiftcache.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "base/parallel/parallelserver.h"
#include "base/parallel/serverchoice.h"
#include "mesh/meshaccess.h"
#include "mesh/meshgeom.h"
#include "platform/clocale.h"
#include "reproject/viewshiftrows.h"
#include "scene/quascene.h"

namespace {

// Start value of the nearest-hit searches and also their limit: a hit at this distance or beyond
// counts as a miss.
constexpr double kNoHit = 1e10;

// Bounds are inclusive, so a box of zero width can still hold a point; a NaN coordinate fails
// every comparison and is never held.
bool BoxHolds(const QuadBox& b, double x, double y) { return x >= b.minX && x <= b.maxX && y >= b.minY && y <= b.maxY; }

// The side of an edge plane holding the third corner, as SameSideOfEdgePlane(a, b, n, c, .)
// tests it: the plane's normal (a - b) x n, turned so that (c - b) does not lie behind it.
Vec3 EdgePlaneToward(const Vec3& a, const Vec3& b, const Vec3& n, const Vec3& c) {
    // With a = (0,0,0), b = (1,0,0), n = (0,0,1) and c = (0,1,0), the cross product is (0,1,0) and
    // its dot with c - b is 1, so the sign stays.
    Vec3 m = Vec3::Cross(a - b, n);
    if (Vec3::Dot(c - b, m) < 0) m = -m;
    return m;
}

// Derives the per-face data image-space casts need. Each face writes only its own elements of
// arrays sized beforehand, so ranges can run on different workers without locks.
class LinearViewShiftEdges : public ParallelTask {
public:
    explicit LinearViewShiftEdges(LinearViewShiftCache& cache) : c_(cache) {}
    int Run(int first, int count, int) override {
        for (int f = first; f < first + count; ++f) {
            const MeshFaceRec& face = c_.faces[f];
            const Vec3 &A = c_.vertices[size_t(face.v[0])], &B = c_.vertices[size_t(face.v[1])],
                       &C = c_.vertices[size_t(face.v[2])], &N = c_.normals[f];
            // The second argument is the corner each plane is tested from: A for AB and AC, B for
            // BC. The casts subtract the same corners, so both sides must change together.
            c_.edgePlanes[size_t(f)] = {EdgePlaneToward(B, A, N, C), EdgePlaneToward(C, A, N, B),
                                        EdgePlaneToward(C, B, N, A)};
            // Rays start at the origin, so d * t meets the face's plane where t = A.N / d.N; the
            // numerator does not depend on the ray.
            c_.planeOffsets[size_t(f)] = Vec3::Dot(A, N);
        }
        return 0;
    }

private:
    LinearViewShiftCache& c_;
};

// Vertex base + i and its point from position i of the mesh.
class LinearViewShiftVerts : public ParallelTask {
public:
    LinearViewShiftVerts(LinearViewShiftCache& cache, const double* posD, const float* posF, const float* uv,
                         const Xform34& toCamera, int base)
        : c_(cache), posD_(posD), posF_(posF), uv_(uv), x_(toCamera), base_(base) {}
    int Run(int first, int count, int) override {
        for (int i = first; i < first + count; ++i) {
            // Float positions win when present, otherwise the double ones are read. The index is
            // widened before multiplying so that 3 * i cannot overflow an int.
            const Vec3 p = posF_ ? Vec3{posF_[3 * int64_t(i)], posF_[3 * int64_t(i) + 1], posF_[3 * int64_t(i) + 2]}
                                 : Vec3{posD_[3 * int64_t(i)], posD_[3 * int64_t(i) + 1], posD_[3 * int64_t(i) + 2]};
            const Vec3 v = x_.MapPoint(p);
            c_.vertices[size_t(base_ + i)] = v;
            ViewPoint2& q = c_.points[size_t(base_ + i)];
            if (c_.textureSpace) {
                // Without texture coordinates every point becomes (0, 0), which gives faces of
                // zero area that the lookup skips.
                q = {uv_ ? uv_[2 * int64_t(i)] : 0.0, uv_ ? uv_[2 * int64_t(i) + 1] : 0.0};
            } else {
                // Dividing by the signed z mirrors points in front of the camera: (1, 2, -2)
                // becomes (-0.5, -1). Casts divide the ray direction the same way, so the two
                // agree. A z of 0 gives (0, 0) as a placeholder, and AddMesh counts such a face
                // for clipping.
                const double iz = v.z != 0.0 ? 1.0 / v.z : 0.0;
                q = {v.x * iz, v.y * iz};
            }
        }
        return 0;
    }

private:
    LinearViewShiftCache& c_;
    const double* posD_;
    const float* posF_;
    const float* uv_;
    Xform34 x_;
    int base_;
};

}  // namespace

// ---- Simple

SimpleViewShiftCache::SimpleViewShiftCache(QuaScene& scene, int frame, const Xform34& cameraPose)
    : scene_(scene), frame_(frame), pose_(cameraPose) {}

// Replaces the earlier list, leaving out mesh numbers out of range and meshes that are not
// visible.
void SimpleViewShiftCache::Build(const std::vector<int>& meshes) {
    MeshAccess ma(scene_);
    meshes_.clear();
    for (int m : meshes)
        if (m >= 0 && m < ma.Count() && ma.IsVisible(m)) meshes_.push_back(m);
}

// Intersects in world space and answers in camera space. The world-space t is applied to the
// unmapped d, which relies on t being counted in lengths of dir.
bool SimpleViewShiftCache::CastRay(const Vec3& d, Vec3& hit, int* mesh) {
    if (mesh) *mesh = -1;
    MeshAccess ma(scene_);
    const Vec3 origin = pose_.MapPoint({0, 0, 0}), dir = pose_.MapDir(d);
    // A negative value means nothing found yet. Only t above 0 is taken, so surfaces behind the
    // origin or exactly at it do not count.
    double best = -1.0;
    for (int m : meshes_) {
        const double t = ma.IntersectRay(m, frame_, -1, origin, dir);
        if (t > 0.0 && (best < 0.0 || t < best)) {
            best = t;
            if (mesh) *mesh = m;
        }
    }
    if (best <= 0.0) return false;
    hit = d * best;
    return true;
}

// ---- Linear

LinearViewShiftCache::LinearViewShiftCache(QuaScene& scene_, int frame_, const Xform34& cameraPose, double fov_,
                                           double aspect_, ParallelServer* server)
    : scene(scene_),
      frame(frame_),
      pose(cameraPose),
      inversePose(cameraPose.Inverse()),
      fov(fov_),
      aspect(aspect_),
      textureSpace(!(fov_ > 0.0)),
      rootBox{1e30, 1e30, -1e30, -1e30},
      server_(server) {}

LinearViewShiftCache::~LinearViewShiftCache() = default;

// A count of 0 makes the callers do the work on their own thread.
int LinearViewShiftCache::Workers() const { return server_ ? server_->Workers() : ParallelServer::WorkerCount(); }

// Keeps the four per-face arrays in step: one index names the same face in all of them. Edge
// planes and offsets are added later, once clipping has settled the numbering.
void LinearViewShiftCache::AppendFace(const MeshFaceRec& face, const Vec3& normal, const QuadBox& box, int mesh) {
    faces.Append(face);
    normals.Append(normal);
    boxes.Append(box);
    faceMeshes.Append(mesh);
}

// The order matters: meshes first, then clipping, then the root box, the tree and the edge planes,
// each step using the face numbers left by the one before. Meshes are appended to the arrays, so a
// cache is meant to be built once.
void LinearViewShiftCache::Build(const std::vector<int>& meshes) {
    if (!textureSpace) {
        // The half angle is widened by 2 percent. A field of view of 90 degrees gives tan(45.9
        // degrees), about 1.032, and with an aspect of 2 the window reaches about 0.516 up and
        // down.
        const double c = std::tan(fov * 0.5 * 1.02);
        window = {-c, -c / aspect, c, c / aspect};
        // Normals point into the view: (1, 0, -c) is positive for x > c * z, which at z = -1 means
        // x > -c. Left and right planes together admit only z < 0, so no separate plane is needed
        // to remove what lies behind the camera.
        clipPlanes[0] = Vec3::Unit({1, 0, -c});
        clipPlanes[1] = Vec3::Unit({-1, 0, -c});
        clipPlanes[2] = Vec3::Unit({0, 1, -c / aspect});
        clipPlanes[3] = Vec3::Unit({0, -1, -c / aspect});
    } else {
        window = {-1, -1, 1, 1};
    }
    // AddMesh raises this for each reason to clip, so one face may count twice and a culled face
    // may count too. Only zero or non-zero matters.
    facesToClip = 0;
    MeshAccess ma(scene);
    for (int m : meshes)
        if (m >= 0 && m < ma.Count() && ma.IsVisible(m)) AddMesh(m);
    if (!textureSpace && facesToClip > 0) ClipToFrustum();
    // Starts inside out, so the first face's box replaces every bound.
    rootBox = {1e30, 1e30, -1e30, -1e30};
    for (int f = 0; f < faces.Count(); ++f) {
        const QuadBox& b = boxes[f];
        rootBox.minX = std::min(rootBox.minX, b.minX);
        rootBox.minY = std::min(rootBox.minY, b.minY);
        rootBox.maxX = std::max(rootBox.maxX, b.maxX);
        rootBox.maxY = std::max(rootBox.maxY, b.maxY);
    }
    // With no faces the box is still inside out; a plain square gives the tree a usable root, and
    // casts simply find nothing.
    if (rootBox.minX > rootBox.maxX || rootBox.minY > rootBox.maxY) rootBox = {-1, -1, 1, 1};
    QuadNode* root = tree_.MakeRoot(rootBox);
    for (int f = 0; f < faces.Count(); ++f) InsertFace(f, root);
    // Texture lookups work from barycentric weights and never read edge planes or offsets, which
    // stay empty here.
    if (textureSpace) return;
    const int count = faces.Count();
    edgePlanes.resize(size_t(count));
    planeOffsets.resize(size_t(count));
    LinearViewShiftEdges task(*this);
    const int workers = Workers();
    // Up to 4096 faces are done on this thread. Above that the chunk has a floor: 10000 faces on 8
    // workers would give 312, which is raised to 1024.
    if (workers > 0 && count > 4096)
        RunOn(server_, task, 0, count, std::max(1024, count / (4 * workers)));
    else
        task.Run(0, count, 0);
}

// Appends one mesh's vertices and its usable faces. The vertices must be complete before the face
// loop, which reads them for normals, culling and boxes.
void LinearViewShiftCache::AddMesh(int m) {
    MeshAccess ma(scene);
    const int faceCount = ma.FaceCount(m);
    if (faceCount == 0) return;
    const bool twoSided = ma.GetTwoSided(m);
    // Reverses the sign of the culling test for meshes with flipped normals; the stored normals
    // themselves are not turned.
    const double facing = ma.GetFlipNormals(m) ? -1.0 : 1.0;
    MeshGeom* geom = GetMeshGeom(scene, m, frame);
    if (!geom) return;
    geom->Prepare(0);
    const int count = geom->vertexCount;
    const int base = int(vertices.size());
    const size_t n = size_t(base) + size_t(count);
    // A quarter of slack keeps a long list of meshes from reallocating on each one: 1000 needed
    // vertices reserve 1250. Points always have the same length as vertices, so one check serves
    // both.
    if (vertices.capacity() < n) {
        vertices.reserve(n + n / 4);
        points.reserve(n + n / 4);
    }
    vertices.resize(n);
    points.resize(n);
    // Mesh to world first, then world to camera.
    const Xform34 toCamera = ma.GetWorldXform(m, frame).Compose(inversePose);
    LinearViewShiftVerts task(*this, geom->posD.Get(), geom->posF.Get(), textureSpace ? geom->GetTexCoords() : nullptr,
                              toCamera, base);
    const int workers = Workers();
    if (workers > 0 && count > 0)
        RunOn(server_, task, 0, count, std::max(1024, count / (4 * workers)));
    else if (count > 0)
        task.Run(0, count, 0);
    for (int t = 0; t < faceCount; ++t) {
        MeshFaceRec face = ma.GetFace(m, t);
        // A face naming a vertex the geometry does not have is left out.
        if (face.v[0] < 0 || face.v[0] >= count || face.v[1] < 0 || face.v[1] >= count || face.v[2] < 0 ||
            face.v[2] >= count)
            continue;
        // Shifts mesh-local corners to their place in the shared array; the range check above
        // needs the local numbers, so this must follow it.
        for (int32_t& v : face.v) v += base;
        const Vec3 &A = vertices[size_t(face.v[0])], &B = vertices[size_t(face.v[1])], &C = vertices[size_t(face.v[2])];
        // A corner level with the camera or behind it has no usable projection, so the box made
        // from it below cannot be relied on until clipping.
        if (A.z >= 0.0 || B.z >= 0.0 || C.z >= 0.0) ++facesToClip;
        // The camera sits at the origin, so A is also the view vector to the face. With A =
        // (0,0,-2) and normal (0,0,1) the dot is -2 and the face is kept. Any point of the plane
        // gives the same sign, so this holds for faces reaching behind the camera too.
        const Vec3 normal = Vec3::Unit(Vec3::Cross(B - A, C - A));
        // Looking away from the camera.
        if (!twoSided && Vec3::Dot(A, normal) * facing > 0.0) continue;
        const ViewPoint2 &a = points[size_t(face.v[0])], &b = points[size_t(face.v[1])], &c = points[size_t(face.v[2])];
        const QuadBox box{std::min({a.x, b.x, c.x}), std::min({a.y, b.y, c.y}), std::max({a.x, b.x, c.x}),
                          std::max({a.y, b.y, c.y})};
        // Written as a negated test so that a box with NaN bounds also counts as leaving the
        // window.
        if (!(window.minX <= box.minX && box.maxX <= window.maxX && window.minY <= box.minY && box.maxY <= window.maxY))
            ++facesToClip;
        AppendFace(face, normal, box, m);
    }
}

bool LinearViewShiftCache::CastRay(const Vec3& d, Vec3& hit, int* mesh) {
    if (textureSpace) return LookupTexturePoint(d.x, d.y, hit, mesh);
    if (mesh) *mesh = -1;
    // A direction with z = 0 gives an infinity or NaN, which the root box refuses. A backward ray
    // projects like its opposite, but faces in front of the camera then yield a negative t and are
    // refused below.
    const double qx = d.x / d.z, qy = d.y / d.z;
    if (!BoxHolds(rootBox, qx, qy)) return false;
    double best = kNoHit;
    // Faces may sit at any level, so the walk goes on after a hit: a deeper node can hold a nearer
    // face.
    for (const QuadNode* n = tree_.Root(); n;) {
        for (const EntryBlock* blk = n->head; blk; blk = blk->next)
            for (int f : blk->entry) {
                // A negative entry ends the used part of this block only; the next block is still
                // visited.
                if (f < 0) break;
                if (!BoxHolds(boxes[f], qx, qy)) continue;
                const Vec3& N = normals[f];
                const double k = Vec3::Dot(d, N);
                if (k == 0.0) continue;
                const MeshFaceRec& face = faces[f];
                const Vec3 &A = vertices[size_t(face.v[0])], &B = vertices[size_t(face.v[1])];
                // With A = (0,0,-5), N = (0,0,1) and d = (0,0,-1) this is -5 / -1 = 5.
                const double t = planeOffsets[size_t(f)] / k;
                // The negated form refuses a NaN as well. On equal distances the face met first
                // stays.
                if (!(t >= 0.0 && t < best)) continue;
                const Vec3 P = d * t;
                const ViewEdgePlanes& e = edgePlanes[size_t(f)];
                // Strict comparisons: a point exactly on an edge is outside.
                if (Vec3::Dot(P - A, e.ab) > 0 && Vec3::Dot(P - A, e.ac) > 0 && Vec3::Dot(P - B, e.bc) > 0) {
                    best = t;
                    if (mesh) *mesh = faceMeshes[f];
                }
            }
        const double cx = 0.5 * (n->box.minX + n->box.maxX), cy = 0.5 * (n->box.minY + n->box.maxY);
        // Bit 1 selects the upper half in y and bit 0 the upper half in x, with the centre itself
        // going up. In a box from -1 to 1, (0.3, -0.2) goes to child 1. A null child ends the
        // walk.
        n = n->child[(qy >= cy ? 2 : 0) + (qx >= cx ? 1 : 0)];
    }
    if (best >= kNoHit) return false;
    hit = d * best;
    return true;
}

// Usable in image space after Build, since it reads the edge planes. It changes no member, and
// must keep the face order and centre rule of CastRay for the answers to match.
ViewLanes LinearViewShiftCache::CastRays(const ViewShiftRowKernels& kernels, int n, ViewLanes lanes, const double* dx,
                                         const double* dy, const double* dz, double* t) const {
    // Vector steps read up to the next multiple of four lanes: those are given values here.
    alignas(32) double qx[kViewRowSize], qy[kViewRowSize];
    // For n = 5 this fills lanes 5, 6 and 7; for n = 8 it fills none.
    for (int i = n; i < ((n + 3) & ~3); ++i) qx[i] = qy[i] = 0.0;
    for (int i = 0; i < kViewRowLanes; ++i) t[i] = kNoHit;
    // Lanes the caller did not ask for are masked out here and never start walking.
    ViewLanes walking =
        lanes & kernels.quotients(n, dx, dy, dz, rootBox.minX, rootBox.minY, rootBox.maxX, rootBox.maxY, qx, qy);
    ViewLanes hit = 0;
    // Level by level, the lanes standing on one node test its faces together: every lane
    // meets the nodes of its own walk, root first, and their faces in the walk's order.
    // Every walking lane starts on the root.
    const QuadNode* at[kViewRowLanes];
    // The node array is unset until the first descent, so it must not be read on this level.
    bool rootLevel = true;
    while (walking) {
        ViewLanes next = 0;
        // Takes the node of the lowest remaining lane and gathers every lane standing there. With
        // lanes 0 and 2 on one node and lane 1 on another, the first pass handles mask 101 and the
        // second 010.
        for (ViewLanes left = walking; left;) {
            const QuadNode* node = rootLevel ? tree_.Root() : at[__builtin_ctz(left)];
            ViewLanes on = rootLevel ? left : 0;
            for (ViewLanes m = rootLevel ? 0 : left; m; m &= m - 1)
                if (at[__builtin_ctz(m)] == node) on |= ViewLanes(1) << __builtin_ctz(m);
            // The lowest lane always matches its own node, so at least one bit goes each time and
            // the loop ends.
            left &= ~on;
            for (const EntryBlock* blk = node->head; blk; blk = blk->next)
                for (int f : blk->entry) {
                    if (f < 0) break;
                    const QuadBox& b = boxes[f];
                    const MeshFaceRec& face = faces[f];
                    const ViewEdgePlanes& e = edgePlanes[size_t(f)];
                    const ViewRayFace ray{b.minX,
                                          b.minY,
                                          b.maxX,
                                          b.maxY,
                                          normals[f],
                                          planeOffsets[size_t(f)],
                                          vertices[size_t(face.v[0])],
                                          vertices[size_t(face.v[1])],
                                          e.ab,
                                          e.ac,
                                          e.bc};
                    hit |= kernels.castFace(ray, on, qx, qy, dx, dy, dz, t);
                }
            QuadNode* const* child = node->child;
            // A leaf: its lanes are not put into the next level and so stop walking.
            if (!child[0] && !child[1] && !child[2] && !child[3]) continue;
            const double cx = 0.5 * (node->box.minX + node->box.maxX), cy = 0.5 * (node->box.minY + node->box.maxY);
            for (ViewLanes m = on; m; m &= m - 1) {
                const int i = __builtin_ctz(m);
                // The assignment inside the condition is intended: a null child ends that lane.
                // Overwriting its node is harmless, as the lane has already left the set still to
                // be grouped.
                if ((at[i] = child[(qy[i] >= cy ? 2 : 0) + (qx[i] >= cx ? 1 : 0)])) next |= ViewLanes(1) << i;
            }
        }
        walking = next;
        rootLevel = false;
    }
    return hit;
}

// Several faces may cover the same texture point; the one whose surface point is nearest the
// camera wins. On a miss neither hit nor mesh is written.
bool LinearViewShiftCache::LookupTexturePoint(double u, double v, Vec3& hit, int* mesh) const {
    if (!BoxHolds(rootBox, u, v)) return false;
    double best = kNoHit;
    auto cross = [](double px, double py, double qx, double qy) { return px * qy - py * qx; };
    for (const QuadNode* n = tree_.Root(); n;) {
        for (const EntryBlock* blk = n->head; blk; blk = blk->next)
            for (int f : blk->entry) {
                if (f < 0) break;
                if (!BoxHolds(boxes[f], u, v)) continue;
                const MeshFaceRec& face = faces[f];
                const ViewPoint2 &a = points[size_t(face.v[0])], &b = points[size_t(face.v[1])],
                                 &c = points[size_t(face.v[2])];
                const double det = cross(b.x - a.x, b.y - a.y, c.x - a.x, c.y - a.y);
                if (det == 0.0) continue;
                // For a = (0,0), b = (1,0), c = (0,1) and (u, v) = (0.25, 0.5), det is 1 and the
                // weights are wb = 0.25, wc = 0.5, wa = 0.25.
                const double wb = cross(u - a.x, v - a.y, c.x - a.x, c.y - a.y) / det;
                const double wc = cross(b.x - a.x, b.y - a.y, u - a.x, v - a.y) / det;
                const double wa = 1.0 - wb - wc;
                // Inclusive limits, so a point on a shared edge belongs to both faces. NaN weights
                // are refused by the negated form.
                if (!(wa >= 0.0 && wa <= 1.0 && wb >= 0.0 && wb <= 1.0 && wc >= 0.0 && wc <= 1.0)) continue;
                const Vec3 p = vertices[size_t(face.v[0])] * wa + vertices[size_t(face.v[1])] * wb +
                               vertices[size_t(face.v[2])] * wc;
                // Texture space skips frustum clipping, so points level with or behind the camera
                // must be refused here.
                if (!(p.z < 0.0)) continue;
                const double len = p.Length();
                if (len < best) {
                    best = len;
                    hit = p;
                    if (mesh) *mesh = faceMeshes[f];
                }
            }
        const double cx = 0.5 * (n->box.minX + n->box.maxX), cy = 0.5 * (n->box.minY + n->box.maxY);
        n = n->child[(v >= cy ? 2 : 0) + (u >= cx ? 1 : 0)];
    }
    return best < kNoHit;
}

// ---- 360 degrees

VRViewShiftCache::VRViewShiftCache(QuaScene& scene, int frame, const Xform34& cameraPose, ParallelServer* server) {
    const double h = M_PI / 2;
    // Four quarter turns about y, then one up and one down about x, cover the cube.
    const Vec3 angles[6] = {{0, 0, 0}, {0, h, 0}, {0, M_PI, 0}, {0, 3 * h, 0}, {h, 0, 0}, {-h, 0, 0}};
    for (int i = 0; i < 6; ++i) {
        rot_[i] = Xform34::FromAnglesXYZ(angles[i]);
        inv_[i] = rot_[i].TransposeRotation();
        // 91 degrees, so the faces overlap at their seams.
        faces_[i] = std::make_unique<LinearViewShiftCache>(scene, frame, rot_[i].Compose(cameraPose),
                                                           1.5882496193148399, 1.0, server);
    }
}

void VRViewShiftCache::Build(const std::vector<int>& meshes) {
    for (auto& f : faces_) f->Build(meshes);
}

// Each face looks along its own -z, so the lowest rotated z wins; on a tie the lower face number
// stays. Because the six faces cover all directions, that z is well below 0 for a unit direction
// and the later division by it is sound.
int VRViewShiftCache::FaceOf(const Vec3& d) const {
    int face = 0;
    double lowest = inv_[0].MapDir(d).z;
    for (int i = 1; i < 6; ++i) {
        const double z = inv_[i].MapDir(d).z;
        if (z < lowest) {
            lowest = z;
            face = i;
        }
    }
    return face;
}

// The direction is turned into the face's space, and the hit, which comes back in that space, is
// turned to the camera's again.
bool VRViewShiftCache::CastRay(const Vec3& d, Vec3& hit, int* mesh) {
    const int i = FaceOf(d);
    Vec3 local;
    if (!faces_[i]->CastRay(inv_[i].MapDir(d), local, mesh)) return false;
    hit = rot_[i].MapDir(local);
    return true;
}

void LinearViewShiftCache::DumpFaceTree(const char* path) const {
    std::FILE* f = path ? std::fopen(path, "w") : nullptr;
    if (!f) return;
    CLocaleScope scope;
    // Captures nothing, because Dump takes a plain function pointer; the tree therefore arrives as
    // an argument.
    auto line = [](std::FILE* out, const QuadTree& tree, const QuadNode& node, int e, int indent) {
        const QuadBox b = static_cast<const FaceTree&>(tree).Box(e);
        const QuadBox& n = node.box;
        const double cx = 0.5 * (n.minX + n.maxX), cy = 0.5 * (n.minY + n.maxY);
        // Touching boxes overlap.
        const bool overlap = b.minX <= b.maxX && b.minY <= b.maxY && n.minX <= n.maxX && n.minY <= n.maxY &&
                             b.minX <= n.maxX && b.maxX >= n.minX && b.minY <= n.maxY && b.maxY >= n.minY;
        double utX = 0, utY = 0;
        const char* status = " NON-OVERLAPPING! (error)";
        if (overlap) {
            // Share of the node's width the face box covers: a box from 3 to 6 in a node from 0 to
            // 4 gives (4 - 3) / 4 = 0.25.
            utX = (std::fmin(b.maxX, n.maxX) - std::fmax(b.minX, n.minX)) / (n.maxX - n.minX);
            utY = (std::fmin(b.maxY, n.maxY) - std::fmax(b.minY, n.minY)) / (n.maxY - n.minY);
            const bool contained = b.minX >= n.minX && b.maxX <= n.maxX && b.minY >= n.minY && b.maxY <= n.maxY;
            status = contained ? "(contained)" : "overlapping";
        }
        // True when the box lies strictly to one side of the centre on both axes, so a single
        // child could hold it.
        const bool oneQuadrant = (b.maxX < cx || b.minX > cx) && (b.maxY < cy || b.minY > cy);
        std::fprintf(out, "%*s    face %d box X: %g..%g Y:% g..%g utX %g utY %g    %s%s\n", indent, "", e, b.minX,
                     b.maxX, b.minY, b.maxY, utX, utY, status, oneQuadrant ? " IN 1 QUADRANT" : "");
    };
    const int written = tree_.Dump(f, line);
    const QuadTree::Stats s = tree_.Statistics();
    std::fprintf(f, "Counted %d face instances of %d\n", written, FaceCount());
    std::fprintf(f, "Average depth %g\n", s.averageDepth);
    std::fprintf(f, "Average tests %g\n", s.averageTests);
    std::fprintf(f, "Total quads %d\n", tree_.nodeCount);
    std::fprintf(f, "Total faces %d\n", FaceCount());
    std::fprintf(f, "Total face blocks %d\n", tree_.liveBlocks);
    std::fprintf(f, "Empty face blocks %d\n", s.emptyBlocks);
    std::fclose(f);
}
