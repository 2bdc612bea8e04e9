#pragma once
// The meshes of a scene (rows of table 4), reached through the scene's undoable setters: every
// change is undone with the caller's transaction; nothing here opens one. The mesh index must
// name a row (0 <= m < Count()); vertex, face, link and tracker indices stored in the rows come
// from users' files and are checked where they are used. The objects' linked-mesh lists
// follow re-parenting once the scene's mesh services are installed (mesh/meshservices.h).

#include <cstdint>
#include <ctime>
#include <vector>

#include "base/strbuf.h"
#include "base/vec3.h"
#include "base/xform34.h"
#include "mesh/meshtypes.h"

class ParallelServer;
class QuaScene;

class MeshAccess {
public:
    explicit MeshAccess(QuaScene& scene) : sc(scene) {}

    // ---- The record
    int Count() const;
    // A new row with every default; its index.
    int Create();
    // A copy under a new id and a numbered name, parented like the source; its index.
    int Duplicate(int source);
    bool NameExists(const char* text) const;
    // Removes the row; the scene's current mesh (scene attribute 12) and the selection follow.
    void Delete(int m);
    void DeleteSelected();
    // Bit 1: attributes 27-40, 42, 43; bit 2: 47; bit 4: 76.
    void ResetTexture(int m, int flags);
    static constexpr int kTexAll = 1 | 2 | 4;
    void InitTexAlphaRampDefault();

    void GetName(int m, StrBuf& out) const;
    void SetName(int m, const char* text);
    // Throws the scene's length error when the name and its zero do not fit.
    void CopyName(int m, char* buf, int size) const;
    // The name, and for a mesh on a tracker "\r\nParented to tracker: " and its name.
    void GetDisplayName(int m, StrBuf& out) const;
    int64_t GetId(int m) const;
    int GetParentObject(int m) const;
    // Keeps the objects' linked-mesh lists; nothing while locked.
    void SetParentObject(int m, int obj);
    int GetParentTracker(int m) const;
    // No lock test and no transform change; t < 0 detaches.
    void SetParentTracker(int m, int t);
    bool IsParentTrackerMocap(int m) const;
    void GetPrimitiveName(int m, StrBuf& out) const;
    void GetTypeText(int m, StrBuf& out) const { GetPrimitiveName(m, out); }
    void CopyPrimitiveName(int m, char* buf, int size) const;
    void SetPrimitiveName(int m, const char* text);
    int GetPrimitiveType(int m) const;
    void SetPrimitiveType(int m, int type);
    Vec3 GetPrimitiveParams(int m) const;
    void SetPrimitiveParams(int m, const Vec3& p);
    void GetImportInfo(int m, StrBuf& file, StrBuf& stamp) const;
    // Without a stamp the clock's time, local then " (...GMT)".
    void SetImportInfo(int m, const char* file, const char* stamp);

    int GetColor(int m) const;
    void SetColor(int m, int packed);
    // Each channel at the frame, clamped below at 0.
    Vec3 GetKeyedColor(int m, int frame) const;
    void SetKeyedColor(int m, int frame, const Vec3& rgb);
    int GetKeyedColorPacked(int m, int frame) const;
    void SetKeyedColorPacked(int m, int frame, int packed);
    bool HasColorKeys(int m) const;
    void DeleteColorKeys(int m);
    int GetColorAt(int m, int frame) const;
    int VertexColorCount(int m) const;
    int GetVertexColor(int m, int i) const;
    void SetVertexColor(int m, int i, int packed);
    void ClearVertexColors(int m);
    int TestFlags(int m, int mask) const;
    void ClearFlags(int m);
    // The shot whose id attribute 72 holds, -1 none; setting s < 0 stores 0.
    int GetShot(int m) const;
    void SetShot(int m, int s);
    double GetAttr26(int m) const;
    void SetAttr26(int m, double v);
    int GetAttr55(int m) const;
    void SetAttr55(int m, int v);
    int GetAttr67(int m) const;
    void SetAttr67(int m, int v);
    double GetAttr73(int m) const;
    void SetAttr73(int m, double v);

    // ---- Placement (the scene's mesh placement; the setters do nothing while locked)
    bool GetPositionOnly(int m) const;
    void SetPositionOnly(int m, bool flag);
    bool IsLocked(int m) const;
    void SetLocked(int m, bool flag);
    Xform34 GetXform(int m) const;
    void SetXform(int m, const Xform34& x);
    // Attribute 7 with the parent tracker's position at f (identity for f < 0).
    Xform34 GetXformAt(int m, int f) const;
    void SetXformAt(int m, int f, const Xform34& x);
    Xform34 GetWorldXform(int m, int f) const;
    void SetWorldXform(int m, int f, const Xform34& x);
    Vec3 GetScale(int m) const;
    void SetScale(int m, const Vec3& s);
    bool IsVisible(int m) const;
    void SetVisible(int m, bool flag);
    bool GetTwoSided(int m) const;
    void SetTwoSided(int m, bool flag);
    bool GetFlipNormals(int m) const;
    void ClearFlipNormals(int m);
    bool GetExport(int m) const;
    void SetExport(int m, bool flag);

    // ---- Geometry
    int VertexCount(int m) const;
    // Past the end: the list's default element; setting there grows the list.
    Vec3 GetVertex(int m, int i) const;
    void SetVertex(int m, int i, const Vec3& v);
    Vec3 GetWorldVertex(int m, int i, int f) const;
    // A zero scale component stores 0 for that component.
    void SetWorldVertex(int m, int i, const Vec3& p, int f);
    int FaceCount(int m) const;
    MeshFaceRec GetFace(int m, int t) const;
    void SetFace(int m, int t, const MeshFaceRec& face);
    // One undo unit for the whole vertex list; the bounds move along.
    void TranslateVertices(int m, const Vec3& e);
    void UpdateBounds(int m);
    MeshBounds GetBounds(int m) const;
    void SetBounds(int m, const MeshBounds& b);
    void ClearVertices(int m);
    void ClearFaces(int m);
    void ClearGeometry(int m);
    // Removes the four derived records of the mesh.
    void DropScratch(int m);

    // ---- The scene's mesh selection (scene attribute 63, ascending)
    int SelectedCount() const;
    int GetSelected(int i) const;
    void SelectMesh(int m);
    void ClearSelection();
    void InvertSelection();
    // The current thing, or in the selection.
    bool IsMeshSelected(int m) const;

    // ---- The mesh's vertex and face selections (attributes 17-20; mesh/meshedit.cpp). The
    // index lists stay ascending and match their flag lists.
    int SelectedVertexCount(int m) const;
    int GetSelectedVertex(int m, int i) const;
    bool IsVertexSelected(int m, int v) const;
    void SelectVertex(int m, int v);
    void ClearVertexSelection(int m);
    int SelectedFaceCount(int m) const;
    int GetSelectedFace(int m, int i) const;
    bool IsFaceSelected(int m, int t) const;
    void SelectFace(int m, int t);
    void ClearFaceSelection(int m);
    // Selects every face whose three vertices are selected, writing the face list from its
    // start (callers clear the face selection first); the number selected.
    int SelectFacesOfSelectedVertices(int m);
    int GetAttr21(int m) const;
    void SetAttr21(int m, int v);
    int GetAttr22(int m) const;
    void SetAttr22(int m, int v);

    // ---- Deletion. Removing vertices renumbers the faces, every present per-vertex list,
    // the tracker links and the parent object's subsets.
    // The vertex from each present per-vertex list only: faces and references are the caller's.
    void DeleteVertex(int m, int v);
    // The face, keeping the face selection consistent.
    void DeleteFace(int m, int t);
    void DeleteSelectedFaces(int m);
    // The selected vertices and every face using one.
    void DeleteSelectedVertices(int m);
    // Every vertex no face uses; both selections are cleared.
    void DeleteUnusedVertices(int m);

    // ---- Texture settings
    void GetTexText(int m, StrBuf& out) const;
    void SetTexText(int m, const char* text);
    int GetTexOrientation(int m) const;
    void ResetTexOrientation(int m);
    int GetTexExtract(int m) const;
    void ResetTexExtract(int m);
    int GetTexAlphaMode(int m) const;
    void ResetTexAlphaMode(int m);
    int GetTexParam31(int m) const;
    void ResetTexParam31(int m);
    int GetTexParam32(int m) const;
    void ResetTexParam32(int m);
    int GetTexWidth(int m) const;
    void SetTexWidth(int m, int w);
    int GetTexHeight(int m) const;
    void SetTexHeight(int m, int h);
    int GetTexFormat(int m) const;
    void ResetTexFormat(int m);
    void GetTexText2(int m, StrBuf& out) const;
    void SetTexText2(int m, const char* text);
    TexFilter GetTexFilter(int m) const;
    void ResetTexFilter(int m);
    int GetTexSourceShot(int m) const;
    int GetTextureShot(int m) const { return GetTexSourceShot(m); }
    void SetTexSourceShot(int m, int shot);
    Vec3 GetTexAlphaRamp(int m) const;
    void SetTexAlphaRamp(int m, const Vec3& ramp);
    double GetTexTiltLimit(int m) const;
    void SetTexTiltLimit(int m, double v);
    const void* GetTexPixels(int m) const;
    int GetTexPixelsSize(int m) const;
    void SetTexPixels(int m, const void* bytes, int size);
    const void* GetTexBlock2(int m) const;
    int GetTexBlock2Size(int m) const;
    void SetTexBlock2(int m, const void* bytes, int size);
    const float* GetTexAlphas(int m) const;
    int GetTexAlphaCount(int m) const;
    void SetTexAlphas(int m, const void* bytes, int size);
    // The reprojection's names for the texture settings and blocks above.
    int GetTexBlendMode(int m) const { return GetTexAlphaMode(m); }
    int GetTexUseGarbage(int m) const { return GetTexParam31(m); }
    int GetTexBlocking(int m) const { return GetTexParam32(m); }
    int GetTexShot(int m) const { return GetTexSourceShot(m); }
    void SetTexShot(int m, int shot) { SetTexSourceShot(m, shot); }
    const float* GetTexValues(int m) const { return GetTexAlphas(m); }
    int GetTexValueCount(int m) const { return GetTexAlphaCount(m); }
    void SetTexValues(int m, const void* bytes, int size) { SetTexAlphas(m, bytes, size); }
    const void* GetLegacyTex(int m) const { return GetTexBlock2(m); }
    int GetLegacyTexSize(int m) const { return GetTexBlock2Size(m); }
    void SetLegacyTex(int m, const void* bytes, int size) { SetTexBlock2(m, bytes, size); }
    // Stores a new pixel block of size bytes in place of the old, its contents left for the
    // caller to fill (sparing a copy of a whole texture); null when it could not be stored.
    float* NewTexPixels(int m, int size);
    bool HasTexture(int m) const;
    int TexFrameState(int m, int f) const;
    void SetTexFrameState(int m, int f, int state);
    int FindTexFrameKey(int m, int f) const;
    // Flags 8 all, 4 all from f on, else the key at f.
    void DeleteTexFrameKeys(int m, int f, int flags);
    // False only for exactly one key, at frame 0.
    bool TexFramesEdited(int m) const;

    // ---- Files and caches
    void GetDeDupeFile(int m, StrBuf& out) const;
    void SetDeDupeFile(int m, const char* path);
    int GetDeDupeState(int m) const;
    void SetDeDupeState(int m, int state);
    // The de-duplication state and file of the last save (its DeDupeScratch), else attributes
    // 63 and 62.
    int GetDeDupe(int m, StrBuf& file) const;
    // Attributes 63 and 62 (undoable), and a new DeDupeScratch with file and state.
    void SetDeDupe(int m, const char* file, int state);
    void GetVertexCacheFile(int m, StrBuf& out) const;
    void SetVertexCacheFile(int m, const char* path);
    int GetVertexCacheAxes(int m) const;
    void SetVertexCacheAxes(int m, int v);
    int GetVertexCacheOffset(int m) const;
    void SetVertexCacheOffset(int m, int v);
    bool HasVertexCache(int m) const;
    bool IsDeforming(int m) const;

    // ---- Normals, texture coordinates, original indices
    bool HasNormals(int m) const;
    Vec3 GetNormal(int m, int v) const;
    void SetNormal(int m, int v, const Vec3& n);
    void ClearNormals(int m);
    bool HasTexCoords(int m) const;
    void GetTexCoord(int m, int v, double uv[2]) const;
    void SetTexCoord(int m, int v, const double uv[2]);
    void ClearTexCoords(int m);
    void GetTexCoordBounds(int m, double lo[2], double hi[2]) const;
    void UpdateTexCoordBounds(int m);
    // Into the unit square; an axis without extent becomes 0.
    void NormalizeTexCoords(int m);
    void ClearOrigIndices(int m);

    // Present: as long as the vertex list and not empty. Count: largest entry + 1.
    bool HasOrigVertexIndices(int m) const;
    void ClearOrigVertexIndices(int m);
    int GetOrigVertexIndex(int m, int i) const;
    void SetOrigVertexIndex(int m, int i, int v);
    int OrigVertexCount(int m) const;
    bool HasOrigNormalIndices(int m) const;
    void ClearOrigNormalIndices(int m);
    int GetOrigNormalIndex(int m, int i) const;
    void SetOrigNormalIndex(int m, int i, int v);
    int OrigNormalCount(int m) const;
    bool HasOrigTexCoordIndices(int m) const;
    void ClearOrigTexCoordIndices(int m);
    int GetOrigTexCoordIndex(int m, int i) const;
    void SetOrigTexCoordIndex(int m, int i, int v);
    int OrigTexCoordCount(int m) const;

    // The mean of the unit normals of each vertex's triangles (not re-normalised). With no
    // output given, replaces the normals (one undo unit); else fills the given arrays (each
    // sized to the vertex count, faces to the face count) and changes nothing. Triangles naming
    // a vertex outside the list are skipped.
    void ComputeVertexNormals(int m, Vec3* normals = nullptr, int32_t* faceCounts = nullptr,
                              Vec3* faceNormals = nullptr);
    // 1 and the unit normal for the scaled mesh; 0 and (0, 0, 1) for a vertex on no triangle.
    int GetVertexNormal(int m, int v, Vec3& out) const;
    // Texture coordinates from the camera of obj (which becomes that camera) at the frame.
    void ProjectTexCoords(int m, int& obj, int frame);
    // Smallest u, v, largest u, v of the undistorted projection.
    void GetProjectedBounds(int m, int& obj, int frame, double rect[4]) const;

    // ---- Derived records (rebuilt when the counts change)
    // The number of distinct positions; ring: the next vertex at the same position, -1 alone.
    int GetRepeats(int m, const int32_t** ring) const;
    const int32_t* GetRepeatRing(int m) const;
    // The representative (highest vertex) of each distinct position, and each vertex's group.
    const int32_t* GetRepeatGroups(int m) const;
    const int32_t* GetRepeatRepresentatives(int m) const;
    int GetOriginalMaps(int m, MeshIndexMaps& out) const;
    int GetUniqueMaps(int m, MeshIndexMaps& out) const;
    int GetEdges(int m, const MeshEdgeRec** edges, bool force) const;

    // ---- Vertex and triangle links to trackers
    int GetLinkCount(int m) const;
    void GetLink(int m, int i, MeshTrackerLink& out) const;
    void SetLink(int m, int i, const MeshTrackerLink& link);
    void DeleteLinkAt(int m, int i);
    int GetTriLinkCount(int m) const;
    void GetTriLink(int m, int i, MeshTriLink& out) const;
    // The triangle links are the mesh's face links.
    int GetFaceLinkCount(int m) const { return GetTriLinkCount(m); }
    void GetFaceLink(int m, int i, MeshTriLink& out) const { GetTriLink(m, i, out); }
    // i equal to the count appends.
    void SetTriLink(int m, int i, const MeshTriLink& link);
    void DeleteTriLinkAt(int m, int i);
    // Binary search by (shot, vertex): the link's index, else the insertion place (exact: -1).
    int FindLink(int m, int shot, int vertex, bool exact) const;
    int GetLinkedTracker(int m, int shot, int vertex) const;
    void LinkVertex(int m, int vertex, int tracker);
    int CountTrackerLinks(int m, int tracker) const;
    void UnlinkVertexInShot(int m, int shot, int vertex);
    void UnlinkVertex(int m, int vertex);
    void ClearLinks(int m);
    // m = -1: every mesh. Links of later shots move down by one.
    void DeleteShotLinks(int shot, int m);
    void DeleteTrackerLinks(int tracker);
    // table[old] = new, -1 deletes; an index outside the table counts as -1.
    void RemapLinkVertices(int m, const int* table, int count);
    void RemapLinkTrackers(const int* table, int count);
    void OffsetLinks(int m, int shotOffset, int trackerOffset);
    // Moves linked vertices onto their trackers: the rest pose for frame or shot < 0.
    void SnapLinkedVertices(int m, int frame, int shot);

    // ---- Link tools (mesh/meshlinktools.cpp): each returns 1 when done; messages go to the
    // caller's text.
    // Links each selected vertex to the nearest tracker of the camera or object in the image
    // at the frame, when within the tracker's size; a solved one that is not on the vertex
    // moves the vertex onto it. The number of links made.
    int LinkSelectedToNearest(int m, int obj, int frame);
    // Links every vertex whose image position matches a selected tracker's within 1e-5.
    int LinkCoincidentVertices(int m, int obj, int frame);
    // Aligns the mesh to the solved tracker through its one selected vertex: moved onto it
    // (no links yet), scaled and turned about the first link's tracker (one link), or turned
    // about the hinge of two links and tied by a triangle link (two). 0 with a message.
    int LinkAndAlign(int m, int t, int frame, StrBuf& message);
    // Hangs the mesh from the solved tracker (t < 0: releases it), keeping its world
    // transform at the frame. 0 refused (a locked mesh without a message).
    int AttachToTracker(int m, int t, int frame, StrBuf& message);
    // A new vertex at the solved tracker where the camera's ray to it meets the mesh, the hit
    // face split in three around it. 0 and nothing changed for no hit or an unsolvable face.
    int PunchVertexAtTracker(int m, int t, int frame);
    // A triangle link of the solved tracker to grid vertices 0, e and h of a primitive.
    int LinkTrackerToPrimitive(int m, int t, int frame);

    // ---- Pivot and origin (mesh/meshpivot.cpp); both drop the cached geometry.
    // Attribute 79, in scaled mesh coordinates.
    Vec3 GetPivot(int m) const;
    // Stores p and moves the origin by p minus the old pivot at the current frame; nothing
    // while locked.
    void SetPivot(int m, const Vec3& p);
    // Puts the origin at x's translation at frame f, keeping the vertices' world positions
    // there (for an x with the world transform's rotation).
    void MoveOrigin(int m, int f, const Xform34& x);

    // ---- Spatial queries on the cached geometry at a frame (mesh/meshqueries.cpp). Rays are in
    // world space and t is the ray parameter (a distance for a unit direction); a
    // non-negative obj applies that object's depth warp. Faces naming a vertex outside the
    // mesh are skipped.
    // The nearest hit's t (t = 0 counts), or -1; the normal is mapped to the world unscaled.
    // server null: the process-wide task server.
    double IntersectRay(int m, int frame, int obj, const Vec3& origin, const Vec3& dir, Vec3* normal = nullptr,
                        int* face = nullptr, ParallelServer* server = nullptr);
    // The unit normal at a point of the face, from the vertex normals where the mesh has them.
    Vec3 GetSurfaceNormal(int m, int face, int frame, const Vec3& point);
    // The flat unit normal of the face's three corners at the frame, in the world.
    Vec3 FaceNormal(int m, int face, int frame);
    // Where the ray meets the face's plane (with snap, the nearest corner); a ray parallel to
    // the plane gives the origin's projection onto it.
    Vec3 PickOnFace(int m, int face, int frame, int obj, const Vec3& origin, const Vec3& dir, Vec3* normal, bool snap);
    // The mean scaled position of the selected vertices; (0, 0, 0) for none.
    Vec3 GetSelectedCenter(int m, int frame);
    // The box of the scaled vertices under the world transform followed by x.
    void GetBoundsIn(int m, int frame, const Xform34& x, double box[6]) const;
    // The nearest point of the unscaled vertex list to q (mesh space) strictly within
    // maxDistance: its distance, or -1 with face -1. server null: the process-wide task server.
    double ClosestPoint(int m, const Vec3& q, double maxDistance, MeshClosestRec& out,
                        ParallelServer* server = nullptr) const;

    // ---- Replacement (mesh/meshreplace.cpp)
    // Moves the object subsets, placement and parenting of the old mesh onto the new one,
    // matching new vertices to old ones by position or to the old surface within tolerance
    // (0: the preferences' share of the old mesh's longest side); then rebuilds the weights.
    void ReplaceMesh(int oldMesh, int newMesh, double tolerance);

    // ---- Texture paint strokes
    int GetStrokeCount(int m) const;
    int StrokeCount(int m) const { return GetStrokeCount(m); }
    MeshPaintStroke GetStroke(int m, int i) const;
    void SetStroke(int m, int i, const MeshPaintStroke& s);
    int GetStrokePointCount(int m) const;
    void GetStrokePoint(int m, int i, double uv[2]) const;
    void SetStrokePoint(int m, int i, const double uv[2]);
    int AddStroke(int m, double strength, double radius, double hardness, int kind);
    // The stroke's index; -1 and nothing added without a stroke.
    int AddStrokePoint(int m, const double uv[2]);
    int FindStrokeOfPoint(int m, int point) const;
    void DeleteStroke(int m, int i);
    // Nothing for a point no stroke holds.
    void DeleteStrokePoint(int m, int point);
    void ClearStrokes(int m);

    // ---- Pins (mesh/meshpins.cpp): mesh points tied to normalised image positions of one shot
    // at one frame.
    // The shot whose id attribute 56 holds, -1 none; setting s < 0 stores 0.
    int GetPinShot(int m) const;
    void SetPinShot(int m, int s);
    int GetPinFrame(int m) const;
    void SetPinFrame(int m, int frame);
    int GetPinFlags(int m) const;
    void SetPinFlags(int m, int flags);
    int GetPinCount(int m) const;
    void GetPin(int m, int i, Vec3& point, double image[2]) const;
    void SetPin(int m, int i, const Vec3& point, const double image[2]);
    // The pins are the texture points: mesh points and their image positions.
    int GetTexPointCount(int m) const { return GetPinCount(m); }
    void GetTexPoint(int m, int i, Vec3& point, double image[2]) const { GetPin(m, i, point, image); }
    void SetTexPoint(int m, int i, const Vec3& point, const double image[2]) { SetPin(m, i, point, image); }
    // i < 0 deletes every pin.
    void DeletePins(int m, int i);
    // Moves the mesh, its parent object or the camera (by the flags) so that the pins project
    // onto their positions; false, with nothing changed, without a pin shot and frame, for a
    // start pose with the mesh origin in the camera's plane, or when the fit does not converge.
    bool FitPins(int m);
    // The image positions of the pins as the mesh and camera now stand.
    void ReprojectPins(int m);

    // ---- Triangulation (mesh/meshtriangulate.cpp)
    // Delaunay triangles over the vertices' x and y in the frame of view (view to world) at the
    // frame, all edges visible and counter-clockwise there: over the selected vertices, added to
    // the faces, or without a selection over every vertex, replacing them. A vertex within 1e-5
    // of the extent of its predecessor in (x, y) order is left out.
    void Triangulate(int m, int frame, const Xform34& view);
    // Deletes the faces touching a selected vertex and triangulates their unselected corners
    // among themselves; the selection stays on the selected corners of those faces. With no
    // unselected corner nothing is triangulated, so the rest of the mesh keeps its faces.
    void RetriangulateSelection(int m, int frame, const Xform34& view);

    // ---- Subdivision (mesh/meshsubdivide.cpp). New vertices are appended with normals,
    // texture coordinates and colours from their parents where the mesh has those lists; they
    // are selected, and the faces with three selected corners end up selected.
    // Each selected face split in three around its centroid; the number of faces selected.
    int SplitSelectedFaces(int m);
    // Each edge between two selected vertices split at its midpoint (shared by the faces on
    // both sides): a face cut in four with three selected corners, in two with two.
    void SubdivideSelectedEdges(int m);

    // ---- Topology (mesh/meshtopology.cpp)
    // The triangles with each pair sharing a diagonal hidden in both merged into a quad: a
    // negative flags word holds the complement of the fourth corner.
    void RecoverQuads(int m, std::vector<MeshFaceRec>& out) const;
    // Both directions of every edge (visible ones only when asked), sorted by (from, to) with
    // the two faces of a shared edge in one record; first[v] is v's first record, -1 none.
    // With a remap table each vertex index goes through it and vertexCount bounds the result.
    void BuildHalfEdges(int m, bool visibleOnly, std::vector<int32_t>& first, std::vector<MeshHalfEdge>& edges,
                        int vertexCount = 0, const int32_t* remap = nullptr) const;
    // 1 at the seeds falling linearly to 0 at distance r along the scaled edges; coincident
    // vertices share their distance. Nothing for a mesh without vertices or faces.
    void GeodesicFalloff(int m, const uint8_t* seeds, double r, float* out) const;

private:
    QuaScene& sc;
};

// For every vertex marked at least threshold (signed) whose mark is not value and that shares
// its position: every other vertex of its ring gets value.
void SpreadOverRepeats(const int32_t* ring, int count, int8_t* marks, int8_t threshold, int8_t value);

// The import stamp of a time: local "%Y-%m-%dT%H:%M:%S" then " (%Y-%m-%dT%H:%M:%SGMT)".
void FormatImportStamp(std::time_t t, StrBuf& out);
// The clock SetImportInfo reads (null: the system clock).
using ImportClock = std::time_t (*)();
void SetMeshImportClock(ImportClock clock);

// Whether d lies strictly on c's side of the plane through a and b that contains direction n.
bool SameSideOfEdgePlane(const Vec3& a, const Vec3& b, const Vec3& n, const Vec3& c, const Vec3& d);
// Least-squares weights with w0 P0 + w1 P1 + w2 P2 = Q and a sum of 1; false with 1/3 each
// when the decomposition fails.
bool TriangleBarycentric(const Vec3& p0, const Vec3& p1, const Vec3& p2, const Vec3& q, double w[3]);
inline bool TriangleBarycentric3D(const Vec3& p0, const Vec3& p1, const Vec3& p2, const Vec3& q, double w[3]) {
    return TriangleBarycentric(p0, p1, p2, q, w);
}
// The geometric tracker's name for the mesh's falloff from its selected vertices.
inline void MeshSurfaceFalloff(const MeshAccess& meshes, int m, const uint8_t* selected, double radius, float* out) {
    meshes.GeodesicFalloff(m, selected, radius, out);
}

// The meshes geometric tracking follows and bends. Deformed: the mesh's parent object has a
// hierarchy child without a linked mesh of its own (that child bends part of this mesh).
bool MeshIsVorlDeformed(QuaScene& scene, int m);
// The parent object is a geometric-tracker object, or the mesh is deformed.
bool MeshFollowsVorl(QuaScene& scene, int m);
// Deformed, and a pose below the parent object is computed live.
bool MeshHasLiveVorlDeform(QuaScene& scene, int m);
// The object's own attached mesh (its vertex subset's, when current), else the first visible
// linked mesh from the object up its parents; -1 when none.
int FindVorlMesh(QuaScene& scene, int obj);
