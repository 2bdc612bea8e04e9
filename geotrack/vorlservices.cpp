/*
 * Decides which objects belong to the geometric tracker, bends meshes by their joint trees, and
 * turns an object's vertex subset into weights. Each deformation builds and evaluates a tree of
 * its own and frees it on return, so the cost recurs with every call. The two service classes hold
 * no state and forward to the free functions, which can also be called directly.
 */
#include "geotrack/vorlservices.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "base/strbuf.h"
#include "geotrack/vorltrack.h"
#include "mesh/meshaccess.h"
#include "mesh/meshgeom.h"
#include "mesh/meshweights.h"
#include "scene/objectxform.h"
#include "scene/quascene.h"

namespace {

// Returns 0 only when the mesh index is out of range or the mesh has no valid parent object. If no
// tree can be built, or the node does not share this mesh, it still returns 1 and the positions
// stay as they came in.
template <class T>
int Deform(QuaScene& scene, int mesh, int frame, T* positions, int count) {
    if (mesh < 0 || mesh >= MeshAccess(scene).Count()) return 0;
    const int parent = MeshAccess(scene).GetParentObject(mesh);
    if (parent < 0 || parent >= scene.Objects().GetCount()) return 0;
    std::unique_ptr<VorlTrack> root;
    const VorlTrack* node = BuildVorlTrack(scene, parent, root);
    if (node && node->mesh == mesh && node->SharesMesh()) {
        // Poses are computed from the root down before the node bends anything, since the
        // deformers work from the joints' evaluated poses.
        root->SetupCamera(frame, true);
        root->ComputeLive(frame, true, false);
        // The kind is read from the root, so a whole tree bends in one way whichever joint owns
        // the mesh; values other than 1 and 2 take the sequential path.
        switch (root->deformKind) {
        case 2: node->DeformAdditive(positions, count); break;
        case 1: node->DeformBlended(positions, count); break;
        default: node->DeformSequential(2, positions, count); break;
        }
    }
    return 1;
}

class GeoTrackDeform final : public VorlDeformServices {
public:
    int DeformD(QuaScene& scene, int mesh, int frame, double* positions, int count) override {
        return DeformVorlMesh(scene, mesh, frame, positions, count);
    }
    int DeformF(QuaScene& scene, int mesh, int frame, float* positions, int count) override {
        return DeformVorlMeshFloat(scene, mesh, frame, positions, count);
    }
};

// Answers the geometric-tracker question; the constraints' stay the scene's own.
class GeoTrackPropagation final : public PropagationServices {
public:
    bool ObjectIsVorlTrack(QuaScene& scene, int obj) override { return ::ObjectIsVorlTrack(scene, obj); }
};

// These last for the whole process, so the references and pointers handed out below remain valid
// without anyone owning them.
GeoTrackDeform deform;
GeoTrackPropagation propagation;

}  // namespace

bool ObjectIsVorlTrack(QuaScene& scene, int obj) {
    return obj >= 0 && obj < scene.Objects().GetCount() && scene.GetSolveMode(obj) == SolveMode::VorlTrack;
}

// The walk starts at obj's parent, so an object is not its own descendant; callers that want to
// include it, as TrackVorl does, compare the two separately.
bool ObjectIsDescendantOf(QuaScene& scene, int obj, int ancestor) {
    if (ancestor < 0) return false;
    const int objects = scene.Objects().GetCount();
    // A hierarchy read from a file may loop: at most one step per object.
    int o = obj >= 0 && obj < objects ? scene.GetHierParent(obj) : -1;
    for (int steps = 0; o >= 0 && o < objects && steps < objects; o = scene.GetHierParent(o), ++steps)
        if (o == ancestor) return true;
    return false;
}

// Walks down with an explicit stack, pairing each object with the mesh of the joint above it. With
// parentMesh 4, a child also on mesh 4 drops nothing, while a child on mesh 6 has that geometry
// dropped if it is deformed.
void DropDeformedMeshGeoms(QuaScene& scene, int obj, int parentMesh) {
    std::vector<int> visited;
    std::vector<std::pair<int, int>> work{{obj, parentMesh}};
    while (!work.empty()) {
        const auto [o, above] = work.back();
        work.pop_back();
        // An object that isn't a geometric-tracker object ends its branch: its children are not
        // queued.
        if (o < 0 || !ObjectIsVorlTrack(scene, o)) continue;
        // Keeps a looping hierarchy from being walked forever.
        if (std::find(visited.begin(), visited.end(), o) != visited.end()) continue;
        visited.push_back(o);
        const int m = FindVorlMesh(scene, o);
        if (m >= 0 && m != above && MeshIsVorlDeformed(scene, m)) DropMeshGeom(scene, m);
        for (int i = 0, n = scene.GetHierChildCount(o); i < n; ++i) work.push_back({scene.GetHierChild(o, i), m});
    }
}

int DeformVorlMesh(QuaScene& scene, int mesh, int frame, double* positions, int count) {
    return Deform(scene, mesh, frame, positions, count);
}

int DeformVorlMeshFloat(QuaScene& scene, int mesh, int frame, float* positions, int count) {
    return Deform(scene, mesh, frame, positions, count);
}

// Meant to be called once making a map has failed: the tests run in the order the requirements
// build on each other. The image is never opened here, so "couldn't read image" is reached by
// elimination.
std::string DescribeWeightMapFailure(QuaScene& scene, int obj) {
    if (!ObjectIsVorlTrack(scene, obj)) return "not a VorlTrack object";
    std::unique_ptr<VorlTrack> root;
    const VorlTrack* node = BuildVorlTrack(scene, obj, root);
    if (!node) return "couldn't build VorlTrack structure";
    if (node->mesh < 0) return "no attached mesh";
    StrBuf path, second;
    scene.GetWeightMapFiles(obj, path, second);
    return path.Length() != 0 ? "couldn't read image" : "no file name";
}

bool ApplyVorlVertexWeights(QuaScene& scene, int obj, double radius) {
    if (!ObjectIsVorlTrack(scene, obj)) return false;
    const int m = FindVorlMesh(scene, obj);
    if (m < 0 || !scene.IsVertexSubsetCurrent(obj, m)) return false;
    MeshAccess meshes(scene);
    const int vertices = meshes.VertexCount(m);
    // A negative vertex count is treated as 0 rather than becoming a huge size.
    std::vector<uint8_t> selected(size_t(std::max(vertices, 0)), 0);
    std::vector<float> falloff(selected.size(), 0.0f);
    const int n = scene.GetSubsetVertexCount(obj);
    // Weights count only if there is exactly one per subset vertex; otherwise every vertex of the
    // subset is taken as fully weighted.
    const bool weighted = scene.GetSubsetWeightCount(obj) == n && n != 0;
    for (int i = 0; i < n; ++i) {
        const int v = scene.GetSubsetVertex(obj, i);
        if (v < 0 || v >= vertices) continue;
        // With weights 1.0 and 0.4 only the first vertex becomes a seed; the second can come back
        // only through the falloff.
        if (!weighted || scene.GetSubsetWeight(obj, i) >= 1.0f) selected[size_t(v)] = 1;
    }
    MeshSurfaceFalloff(meshes, m, selected.data(), radius, falloff.data());
    // Runs after the falloff, which needs the seeds alone. It widens the selection to every vertex
    // the falloff reached, so that the rebuild below sees flags and weights that agree.
    for (size_t v = 0; v < selected.size(); ++v)
        if (falloff[v] != 0.0f) selected[v] = 1;  // a NaN counts
    RebuildVertexWeightLists(scene, obj, m, selected.data(), falloff.data());
    return true;
}

VorlDeformServices& GeoTrackDeformServices() { return deform; }

PropagationServices& GeoTrackPropagationServices() { return propagation; }

void InstallGeoTrackServices() {
    SetVorlDeformServices(&deform);
    SetPropagationServices(&propagation);
}
