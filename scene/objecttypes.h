#pragma once
// The per-frame records of cameras and moving objects (table 3): path entries, field-of-view
// entries, poses, motion estimates and the depth-warp record; and the services that later
// layers supply to the object accessors (meshes, the live hierarchy, tracker triangulation,
// roto layers, configuration sections), each with a default that stands alone.

#include <cstdint>

#include "base/vec3.h"
#include "base/xform34.h"

class QuaScene;

// One frame of a path (DT_HEXKEY, 56 bytes; list index = frame).
struct HexKey {
    double x = 0.0, y = 0.0, z = 0.0;
    // Radians: about X, about the up axis, about the forward axis.
    double tilt = 0.0, pan = 0.0, roll = 0.0;
    // 0 none, 1 filled between keys, 2 key.
    int32_t status = 0;
    // Bits 0-5: linear key of component k; bits 8-13: component k not keyed here.
    int32_t flags = 0;
};
static_assert(sizeof(HexKey) == 56, "a path entry is one 56-byte list element");

// One frame of a field-of-view track (DT_FOVKEY, 16 bytes).
struct FovKey {
    double fov = 0.0;  // full horizontal angle, radians
    int32_t status = 0;
    int32_t keyType = 1;  // 1: linear key
};
static_assert(sizeof(FovKey) == 16, "a field-of-view entry is one 16-byte list element");

struct PoseRec {
    Xform34 xf;
    int32_t status = 0;
    int32_t flags = 0;
};

// The per-frame motion estimate (DT_MOTEST), kept as bytes: only its zero default matters here.
struct MotionEstimate {
    uint8_t bytes[168] = {};
};

// The vertical depth fold of one object or mesh at one frame.
struct DepthWarp {
    int active = 0;
    double d = 0.0;
    double threshold = 0.0;
    Xform34 toCamera;
    Xform34 fromCamera;

    void Apply(Vec3& out, const Vec3& p) const;
    void ApplyInverse(Vec3& out, const Vec3& p) const;
    // For points given in a space that x maps into the world (object obj's camera space
    // follows); inactive while the object's depth-warp distance is 0 at the frame.
    static void InitForObject(DepthWarp& rec, QuaScene& scene, int obj, const Xform34& x, int frame);
    // For a mesh's points; inactive for a position-only mesh.
    static void InitForMesh(DepthWarp& rec, QuaScene& scene, int obj, int mesh, int frame);
};

// What the geometric tracker keeps in the scene between live pose reads; owned by the scene.
class HierarchyCacheSlot {
public:
    virtual ~HierarchyCacheSlot() = default;
};

// What the object accessors ask of meshes. The defaults answer as a scene without meshes.
class ObjectMeshServices {
public:
    virtual ~ObjectMeshServices() = default;

    // The mesh's unique id, vertex and triangle counts; 0 for a mesh that is not there.
    virtual int64_t MeshId(QuaScene& scene, int mesh);
    virtual int MeshVertexCount(QuaScene& scene, int mesh);
    virtual int MeshFaceCount(QuaScene& scene, int mesh);
    // Triangle f's three vertex indices; false when there is no such triangle.
    virtual bool MeshFace(QuaScene& scene, int mesh, int f, int out[3]);
    // Vertex v's position at the frame; false when the mesh has no such vertex.
    virtual bool MeshVertexAt(QuaScene& scene, int mesh, int frame, int v, Vec3& out);
    // The mesh the object tracks (its subset's mesh, else a linked mesh up the hierarchy), -1 none.
    virtual int ObjectMesh(QuaScene& scene, int obj);
    // Whether the mesh hangs from the object itself.
    virtual bool MeshParentedTo(QuaScene& scene, int mesh, int obj);
    // A copy of the mesh attached to the new object; -1 when meshes cannot be copied.
    virtual int DuplicateMesh(QuaScene& scene, int mesh, int newObj);
    virtual bool MeshPositionOnly(QuaScene& scene, int mesh);
    virtual bool MeshXformAt(QuaScene& scene, int mesh, int frame, Xform34& out);
    // The mesh's transform followed by d.
    virtual void TransformMesh(QuaScene& scene, int mesh, const Xform34& d);
    // The mesh's translation and scale times s; its cached geometry dropped.
    virtual void ScaleMesh(QuaScene& scene, int mesh, double s);
};

// What the object accessors ask of the geometric tracker. The defaults answer as a scene
// without a live hierarchy.
class LiveHierarchyServices {
public:
    virtual ~LiveHierarchyServices() = default;

    // The world pose of obj in the hierarchy of root evaluated at the frame; false when the
    // hierarchy cannot be evaluated, and the object is then read as not live.
    virtual bool LiveWorldPose(const QuaScene& scene, int root, int obj, int frame, Xform34& out);
    // Drops every evaluated hierarchy the scene keeps (called under the hierarchy mutex).
    virtual void ClearHierarchyCache(QuaScene& scene);
    // The seven values of a value kind shown for the object's joint at the frame (kind 1: the
    // joint's channels from the evaluated hierarchy, then its camera distance); 0 with all
    // values 0 when none can be had.
    virtual int VorlPanelGetValues(QuaScene& scene, int kind, int obj, int frame, double out[7]);
};
