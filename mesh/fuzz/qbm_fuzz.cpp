// Binary mesh files under libFuzzer: each input is read into an existing mesh and into a new
// one, and whatever was read is compared with the file, drawn into geometry and queried.
// An input that begins with 'S' is a claim instead: a header of the file's magic and version
// with the eight counts taken from the next 32 bytes, the rest of the input after it, and the
// file stretched with holes to the size the counts give, as a hand-made sparse file would be.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/fileutil.h"
#include "mesh/meshaccess.h"
#include "mesh/meshgeom.h"
#include "mesh/meshservices.h"
#include "mesh/qbmfile.h"
#include "scene/nodetree/nodetab.h"
#include "scene/quai.h"
#include "scene/tables.h"

namespace {

// Claims past this are left unstretched: no file system holds them.
constexpr int64_t kLargestClaim = int64_t(1) << 40;

void LaySparseClaim(const char* path) {
    const std::string text = ReadWholeFile(path).value_or("");
    std::vector<uint8_t> input(text.begin(), text.end());
    if (input.empty() || input[0] != 'S') return;
    input.resize(std::max<size_t>(input.size(), 33), 0);
    QbmHeader h;
    std::memcpy(h.counts, input.data() + 1, sizeof h.counts);
    std::vector<uint8_t> file(64);
    std::memcpy(file.data(), &h, 64);
    file.insert(file.end(), input.begin() + 33, input.end());
    input.swap(file);
    FILE* out = std::fopen(path, "wb");
    if (!out) return;
    std::fwrite(input.data(), 1, input.size(), out);
    std::fclose(out);
    const int64_t size = h.FileSize();
    if (size > int64_t(input.size()) && size <= kLargestClaim) (void)truncate(path, off_t(size));
}

}  // namespace

void FuzzInputFile(const char* path) {
    LaySparseClaim(path);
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
