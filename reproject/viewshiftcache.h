#pragma once
// Where a viewing ray first meets the scene's meshes: built once per view-shift job from a
// list of meshes at the output frame, in one camera's space, then cast into from every tile
// worker. The linear cache projects camera-space faces to the image plane (or, with a field
// of view of 0, works in texture space) and indexes them by a quad-tree; the 360-degree cache
// holds six linear caches on the faces of a cube; the simple cache asks the mesh layer.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "base/blockarray.h"
#include "base/vec3.h"
#include "base/xform34.h"
#include "mesh/meshtypes.h"
#include "reproject/quadtree.h"

class ParallelServer;
class QuaScene;
struct ViewShiftRowKernels;
using ViewLanes = uint32_t;

class ViewShiftCache {
public:
    virtual ~ViewShiftCache() = default;
    virtual void Build(const std::vector<int>& meshes) { (void)meshes; }
    // Image space: a unit camera-space direction in, the camera-space hit out. Texture space:
    // (u, v, any) in, the camera-space surface point out. mesh, when given, gets the hit
    // face's mesh (image-space caches set it to -1 first).
    virtual bool CastRay(const Vec3& d, Vec3& hit, int* mesh) = 0;
    // Non-zero when the cache must not be used from several threads at once.
    virtual int RunsSerially() const = 0;
};

class SimpleViewShiftCache : public ViewShiftCache {
public:
    SimpleViewShiftCache(QuaScene& scene, int frame, const Xform34& cameraPose);
    void Build(const std::vector<int>& meshes) override;
    bool CastRay(const Vec3& d, Vec3& hit, int* mesh) override;
    int RunsSerially() const override { return 1; }

private:
    QuaScene& scene_;
    int frame_;
    std::vector<int> meshes_;
    Xform34 pose_;
};

struct ViewPoint2 {
    double x = 0.0, y = 0.0;
};

struct ClipWorkerBuffer;

// The planes through a face's edges AB, AC and BC along its normal, each turned toward the
// third corner: a point P of the face's plane lies inside when (P - A).ab, (P - A).ac and
// (P - B).bc are all positive.
struct ViewEdgePlanes {
    Vec3 ab, ac, bc;
};

class LinearViewShiftCache final : public ViewShiftCache {
public:
    // fov: the full horizontal angle in radians; not above 0 selects texture space. server:
    // where the vertex and clip tasks run; null for the process-wide task server.
    LinearViewShiftCache(QuaScene& scene, int frame, const Xform34& cameraPose, double fov, double aspect,
                         ParallelServer* server = nullptr);
    ~LinearViewShiftCache() override;
    void Build(const std::vector<int>& meshes) override;
    bool CastRay(const Vec3& d, Vec3& hit, int* mesh) override;
    int RunsSerially() const override { return 0; }
    // Image space: CastRay of n directions at once (arrays of kViewRowSize, n up to
    // kViewRowLanes) in the given lanes; answers those that hit, each with the distance t[i]
    // to its hit point d x t[i], to the bit as CastRay gives them.
    ViewLanes CastRays(const ViewShiftRowKernels& kernels, int n, ViewLanes lanes, const double* dx, const double* dy,
                       const double* dz, double* t) const;

    void AddMesh(int mesh);
    void InsertFace(int face, QuadNode* node) { tree_.Insert(node, face); }
    bool LookupTexturePoint(double u, double v, Vec3& hit, int* mesh) const;
    // Replaces the faces reaching behind the camera or out of the view by their pieces inside
    // the view pyramid's four side planes.
    void ClipToFrustum();
    void ClipFace(int face, ClipWorkerBuffer& buffer);

    int FaceCount() const { return faces.Count(); }
    int Workers() const;
    // A developer dump of the face tree; nothing happens when the file cannot be made.
    void DumpFaceTree(const char* path) const;

    QuaScene& scene;
    int frame;
    Xform34 pose, inversePose;
    double fov, aspect;
    int textureSpace;
    std::vector<Vec3> vertices;      // camera space
    std::vector<ViewPoint2> points;  // projections, or texture coordinates in texture space
    BlockArray<MeshFaceRec> faces;   // flags and corners A, B, C
    BlockArray<Vec3> normals;        // unit, (B - A) x (C - A)
    BlockArray<QuadBox> boxes;       // of the three points
    BlockArray<int> faceMeshes;
    std::vector<ViewEdgePlanes> edgePlanes;  // by face, made at the end of Build
    std::vector<double> planeOffsets;        // by face, A.N, made with the edge planes
    std::vector<uint8_t> dropMarks;          // while clipping: 1 for a face replaced or dropped
    QuadBox rootBox;
    int facesToClip = 0;
    QuadBox window;
    Vec3 clipPlanes[4];

private:
    class FaceTree : public QuadTree {
    public:
        explicit FaceTree(const BlockArray<QuadBox>& boxes) : boxes_(boxes) {}
        const QuadNode* Root() const { return root; }
        QuadNode* MakeRoot(const QuadBox& b) { return root = NewNode(b); }
        QuadBox Box(int e) const { return EntryBox(e); }
        int Dump(std::FILE* f, void (*entryLine)(std::FILE*, const QuadTree&, const QuadNode&, int, int)) const {
            return DumpNodes(f, root, 0, entryLine);
        }

    protected:
        QuadBox EntryBox(int e) const override { return boxes_[e]; }

    private:
        const BlockArray<QuadBox>& boxes_;
    };
    void AppendFace(const MeshFaceRec& face, const Vec3& normal, const QuadBox& box, int mesh);

    FaceTree tree_{boxes};
    ParallelServer* server_;
    friend struct ClipWorkerBuffer;
};

class VRViewShiftCache : public ViewShiftCache {
public:
    VRViewShiftCache(QuaScene& scene, int frame, const Xform34& cameraPose, ParallelServer* server = nullptr);
    void Build(const std::vector<int>& meshes) override;
    bool CastRay(const Vec3& d, Vec3& hit, int* mesh) override;
    int RunsSerially() const override { return 0; }
    // The face a camera-space direction is cast into: the one it points most along -z.
    int FaceOf(const Vec3& d) const;

private:
    Xform34 rot_[6], inv_[6];
    std::unique_ptr<LinearViewShiftCache> faces_[6];
};

// The point where segment a-b crosses the plane through the origin with normal n.
Vec3 EdgePlanePoint(const Vec3& a, const Vec3& b, const Vec3& n);
