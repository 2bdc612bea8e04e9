// The mesh library's part of the fuzz harness (tools/fuzz): an input is one mesh row as a
// damaged or hostile file could leave it. A header of counts is followed by the raw elements
// of the vertex, face, normal, texture-coordinate, original-index, link, triangle-link, stroke
// and stroke-point lists, then the scale, the placement flags and the parent references; every
// mesh operation then runs on the row.
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "mesh/meshaccess.h"
#include "mesh/meshservices.h"
#include "scene/quai.h"
#include "scene/tables.h"

namespace {

struct Section {
    // The mesh attribute that the finished list is stored under.
    int attribute;
    int type;
    // Bytes per element. It sets both the list's element size and the amount read from the input,
    // so it must match the element type.
    int size;
};

// In file order; each count is one header byte.
constexpr Section kSections[] = {
    {meshattr::kVertices, DT_VEC, 24},     {meshattr::kFaces, DT_FACE, 16},
    {meshattr::kNormals, DT_VEC, 24},      {meshattr::kTexCoords, DT_PNT, 16},
    {meshattr::kOrigVertex, DT_INT, 4},    {meshattr::kOrigNormal, DT_INT, 4},
    {meshattr::kOrigTexCoord, DT_INT, 4},  {meshattr::kLinks, DT_MTLINK, 12},
    {meshattr::kTriLinks, DT_TRILINK, 32}, {meshattr::kStrokes, DT_STROKEHDR, 64},
    {meshattr::kStrokePoints, DT_PNT, 16}, {meshattr::kSelectedVertices, DT_INT, 4},
    {meshattr::kVertexColors, DT_INT, 4},
};

// Reads the input front to back and never fails: a truncated input just yields zeros, so short
// inputs still run the whole sequence.
struct Reader {
    // Held by reference, so the vector must outlive the reader.
    const std::vector<uint8_t>& bytes;
    size_t at = 0;
    // n bytes, zero past the end of the input.
    void Take(void* out, size_t n) {
        // Cleared first so that a partly available value has its remaining bytes at 0.
        std::memset(out, 0, n);
        // The comparison must come before the subtraction, which is unsigned and would wrap once
        // at has passed the end.
        const size_t have = at < bytes.size() ? std::min(n, bytes.size() - at) : 0;
        if (have) std::memcpy(out, bytes.data() + at, have);
        // Advances by the full n even past the end. With a 10-byte input, the 13 count bytes come
        // out as 10 real ones and 3 zeros, and at becomes 13.
        at += n;
    }
    // For plain types only, as the value is filled by copying bytes.
    template <class T>
    T Get() {
        T v;
        Take(&v, sizeof v);
        return v;
    }
};

// Runs before the mesh services are installed and before the mesh row is created.
void MakeTables(QuaScene& scene) {
    for (int t = 0; t < tables::kCount; ++t) scene.NewNodeTab(t);
    const int32_t none = -1;
    scene.NewListHdr(DT_INT, &none, 4, tables::kSceneRecord, sceneattr::kMeshSelection);
    // A camera row and a tracker row, so that parents and links may name something.
    scene.NewNodeTab(tables::kObjects, 0);
    scene.NewNodeTab(tables::kTrackers, 0);
}

// Queries come first and edits after, because n and the arrays sized from it describe the row as
// loaded. Deletions are last, since m may no longer name the same row afterwards.
void Exercise(QuaI& scene, MeshAccess& meshes, int m, int frame) {
    const int n = meshes.VertexCount(m);
    // The results are optional; this covers the call without them, and the one below passes
    // arrays.
    meshes.ComputeVertexNormals(m, nullptr, nullptr, nullptr);
    std::vector<Vec3> normals(static_cast<size_t>(n)), faceNormals(static_cast<size_t>(meshes.FaceCount(m)));
    std::vector<int32_t> counts(static_cast<size_t>(n));
    meshes.ComputeVertexNormals(m, normals.data(), counts.data(), faceNormals.data());
    Vec3 normal;
    // Goes one index past either end on purpose; with no vertices it still tries -1 and 0.
    for (int v = -1; v <= n; ++v) meshes.GetVertexNormal(m, v, normal);
    const int32_t* ring = nullptr;
    meshes.GetRepeats(m, &ring);
    std::vector<int8_t> marks(static_cast<size_t>(n), 1);
    SpreadOverRepeats(ring, n, marks.data(), 1, 2);
    MeshIndexMaps maps;
    meshes.GetOriginalMaps(m, maps);
    meshes.GetUniqueMaps(m, maps);
    const MeshEdgeRec* edges = nullptr;
    meshes.GetEdges(m, &edges, false);
    meshes.GetEdges(m, &edges, true);
    for (int v = 0; v < n; ++v) meshes.GetWorldVertex(m, v, frame);
    meshes.UpdateBounds(m);
    meshes.UpdateTexCoordBounds(m);
    meshes.NormalizeTexCoords(m);
    int obj = 0;
    double rect[4];
    meshes.GetProjectedBounds(m, obj, frame, rect);
    // Reset so that this call starts from row 0 whatever the previous one left in obj.
    obj = 0;
    meshes.ProjectTexCoords(m, obj, frame);
    meshes.SnapLinkedVertices(m, -1, -1);
    meshes.SnapLinkedVertices(m, frame, 0);
    meshes.FindLink(m, 0, 1, true);
    meshes.GetLinkedTracker(m, 0, 1);
    meshes.CountTrackerLinks(m, 0);
    // Tries -1 and the count itself as well as the existing points.
    for (int p = -1; p <= meshes.GetStrokePointCount(m); ++p) meshes.FindStrokeOfPoint(m, p);
    StrBuf text;
    meshes.GetDisplayName(m, text);
    // Small enough that a long name cannot fit. The length_error that may follow is an accepted
    // outcome; other exceptions are left to escape.
    char small[8];
    try {
        meshes.CopyName(m, small, sizeof small);
    } catch (const std::length_error&) {
    }
    meshes.GetColorAt(m, frame);
    meshes.IsMeshSelected(m);
    meshes.TexFramesEdited(m);
    meshes.OrigVertexCount(m);
    meshes.OrigNormalCount(m);
    meshes.OrigTexCoordCount(m);

    // Edits, each as a loaded row could meet them.
    std::vector<int> keep(static_cast<size_t>(n));
    // Maps one vertex in three to -1 and leaves the rest in place: for n = 5 the map is 0, -1, 2,
    // 3, -1.
    for (int v = 0; v < n; ++v) keep[size_t(v)] = v % 3 == 1 ? -1 : v;
    meshes.RemapLinkVertices(m, keep.data(), n);
    const int trackers[1] = {0};
    meshes.RemapLinkTrackers(trackers, 1);
    meshes.UnlinkVertex(m, 0);
    meshes.DeleteShotLinks(0, -1);
    meshes.DeleteTrackerLinks(0);
    meshes.OffsetLinks(m, 1, 1);
    const double uv[2] = {0.5, 0.5};
    meshes.AddStrokePoint(m, uv);
    meshes.DeleteStrokePoint(m, 0);
    // Counted again here, after the point edits above, because there may be no stroke to delete.
    if (meshes.GetStrokeCount(m) > 0) meshes.DeleteStroke(m, 0);
    meshes.SelectMesh(m);
    meshes.InvertSelection();
    const int copy = meshes.Duplicate(m);
    meshes.TranslateVertices(copy, {1, 2, 3});
    meshes.SetWorldXform(copy, frame, meshes.GetWorldXform(m, frame));
    // Empties the copy, so the deletions that follow meet a mesh without geometry.
    meshes.ClearGeometry(copy);
    meshes.DeleteSelected();
    // The selection may have covered the last mesh, so row 0 is deleted only if one remains.
    if (meshes.Count() > 0) meshes.Delete(0);
    (void)scene;
}

}  // namespace

// Builds a new scene on each call, so no state carries over between inputs.
void FuzzInputFile(const char* path) {
    std::vector<uint8_t> bytes;
    // A file that cannot be opened leaves bytes empty, and the run goes on with a row of zeros.
    if (FILE* f = std::fopen(path, "rb")) {
        uint8_t buf[4096];
        size_t got;
        while ((got = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.insert(bytes.end(), buf, buf + got);
        std::fclose(f);
    }
    Reader in{bytes};
    QuaI scene;
    scene.SuspendUndo();
    MakeTables(scene);
    InstallMeshServices(scene);
    MeshAccess meshes(scene);
    const int m = meshes.Create();
    uint8_t counts[std::size(kSections)];
    // The counts are read together before any elements. One byte each limits a list to 255
    // elements, which bounds the memory an input can claim.
    in.Take(counts, sizeof counts);
    for (size_t s = 0; s < std::size(kSections); ++s) {
        const Section& sec = kSections[s];
        std::vector<uint8_t> dflt(size_t(sec.size), 0);
        auto* list = new ListHdr(sec.type, dflt.data(), sec.size);
        list->GrowTo(counts[s]);
        // The bytes go in unchecked, so indices may point anywhere. A count of 3 faces takes 3 *
        // 16 = 48 bytes; an empty list is skipped because it has no element 0.
        if (counts[s] > 0) in.Take(list->ElemAddress(0), size_t(counts[s]) * size_t(sec.size));
        // The scene takes the list over; nothing here deletes it.
        scene.SetNodeAt(list, tables::kMeshes, m, sec.attribute);
    }
    double scale[3];
    // Raw doubles, so NaN, infinity, zero and negative scales can occur.
    in.Take(scale, sizeof scale);
    scene.SetVec(scale, tables::kMeshes, m, meshattr::kScale);
    Xform34 x;
    in.Take(&x, sizeof x);
    scene.SetValue(DT_XFM, &x, int(sizeof x), tables::kMeshes, m, meshattr::kXform);
    // A signed byte gives -128 to 127, enough to reach existing rows, -1 and rows that do not
    // exist.
    scene.SetI(in.Get<int8_t>(), tables::kMeshes, m, meshattr::kParent);
    scene.SetI(in.Get<int8_t>(), tables::kMeshes, m, meshattr::kPositionOnly);
    // Widened to 64 bits because the value is stored as 8 bytes below.
    const int64_t tracker = in.Get<int8_t>();
    scene.SetValue(DT_RUID, &tracker, 8, tables::kMeshes, m, meshattr::kParentTracker);
    // May be negative or beyond the shot; the operations get it as it is.
    const int frame = in.Get<int8_t>();
    Exercise(scene, meshes, m, frame);
}
