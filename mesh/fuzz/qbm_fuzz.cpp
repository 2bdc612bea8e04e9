// Binary mesh files under libFuzzer: each input is read into an existing mesh and into a new
// one, and whatever was read is compared with the file, drawn into geometry and queried.
#include "mesh/meshaccess.h"
#include "mesh/meshgeom.h"
#include "mesh/meshservices.h"
#include "mesh/qbmfile.h"
#include "scene/nodetree/nodetab.h"
#include "scene/quai.h"
#include "scene/tables.h"

void FuzzInputFile(const char* path) {
    QuaI scene;
    scene.SuspendUndo();
    for (int t = 0; t < tables::kCount; ++t) scene.NewNodeTab(t);
    const int32_t none = -1;
    scene.NewListHdr(DT_INT, &none, 4, tables::kSceneRecord, sceneattr::kMeshSelection);
    InstallMeshServices(scene);
    MeshAccess meshes(scene);
    int m = meshes.Create();
    for (int into : {m, -1}) {
        int mesh = into;
        if (!QbmFile::Read(scene, path, mesh)) continue;
        QbmFile::Matches(scene, mesh, path);
        MeshGeom* g = GetMeshGeom(scene, mesh, 0);
        g->Prepare(1);
        g->PrepareEdgeIndices();
        meshes.IntersectRay(mesh, 0, -1, {0.1, 0.2, 10}, {0, 0, -1});
        MeshClosestRec rec;
        meshes.ClosestPoint(mesh, {0.3, 0.1, 1}, 1e9, rec);
    }
}
