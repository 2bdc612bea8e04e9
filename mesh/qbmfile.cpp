/*
 * Stores a mesh's eight element lists as a 64-byte header followed by raw arrays, and restores or
 * compares them. One section table fixes the order and element sizes for reading, writing and
 * matching, so a change to it changes the file format. Writing and matching draw their bytes from
 * the same section walker, which pads short lists, so both see identical content. Reading checks
 * the header and exact size first, then fills private lists, and hands them to the scene only
 * after every face index has passed. Reloading runs that reader over the meshes left out of a save
 * and builds a box where it fails.
 */
#include "mesh/qbmfile.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "base/fileutil.h"
#include "base/strbuf.h"
#include "mesh/meshaccess.h"
#include "mesh/meshlists.h"
#include "mesh/meshtypes.h"
#include "platform/filemapping.h"
#include "platform/perfcounter.h"
#include "scene/nodetree/nodetab.h"
#include "scene/quascene.h"
#include "scene/tables.h"
#include "scene/thingclasses.h"
#include "settings/log.h"

namespace {

using namespace meshattr;
constexpr int kM = tables::kMeshes;
// Elements copied and checked at a time: a block of the largest kind stays within L2.
constexpr int32_t kBlock = 4096;

// size is the bytes per element, from which the file offsets follow. dflt serves only the vector
// and point sections; Default supplies faces and integers itself.
struct Section {
    int attribute;
    int type;
    int size;
    double dflt[3];
};
// In file order, with the count index of each.
constexpr Section kSections[8] = {
    {kVertices, DT_VEC, 24, {0, 0, 0}},  {kFaces, DT_FACE, 16, {}},      {kNormals, DT_VEC, 24, {1, 0, 0}},
    {kTexCoords, DT_PNT, 16, {0, 0, 0}}, {kVertexColors, DT_INT, 4, {}}, {kOrigVertex, DT_INT, 4, {}},
    {kOrigNormal, DT_INT, 4, {}},        {kOrigTexCoord, DT_INT, 4, {}},
};

void LogInfo(const char* what, const char* path, int error) {
    StrBuf msg;
    msg.Format("qbmfile: %s of '%s' failed: %lx", what, path, (unsigned long)error);
    if (Loggia* log = GetLoggiaUnchecked()) log->Log(msg.CStr(), Loggia::kInfo);
}

// Null after logging which of the three steps failed, so callers need only return.
std::shared_ptr<MappedFile> Map(const char* path) {
    FileMappingStep step;
    int error;
    auto file = MappedFile::OpenReadOnly(path, step, error);
    if (!file)
        LogInfo(step == FileMappingStep::kOpen   ? "CreateFile"
                : step == FileMappingStep::kSize ? "CreateFileMapping"
                                                 : "MapViewOfFileEx",
                path, error);
    return file;
}

// A section of n elements as the file holds it: the list's first entries, then its default
// element for the vertices it does not reach. Whole blocks go to put(bytes, size); false when
// the list is missing or put fails.
template <class Put>
bool ForSection(QuaScene& sc, int m, const Section& s, int32_t n, Put&& put) {
    const ListHdr* list = meshlists::Find(sc, m, s.attribute, s.size);
    if (!list) return false;
    // A list longer than n is cut to n. With n = 10000 and 1000 entries, put receives 1000
    // elements, then default blocks of 4096, 4096 and 808.
    const int32_t have = std::min(list->Count(), n);
    if (have > 0 && !put(list->ElemAddress(0), int64_t(have) * s.size)) return false;
    if (have == n) return true;
    std::vector<uint8_t> fill(size_t(std::min(kBlock, n - have)) * size_t(s.size));
    for (size_t at = 0; at < fill.size(); at += size_t(s.size)) std::memcpy(&fill[at], list->Default(), size_t(s.size));
    for (int32_t first = have; first < n; first += kBlock) {
        const int32_t k = std::min(kBlock, n - first);
        if (!put(fill.data(), int64_t(k) * s.size)) return false;
    }
    return true;
}

// The default element of a section's list.
void Default(const Section& s, uint8_t out[24]) {
    // The 24 bytes hold the largest element. Integer sections keep the zeros set here.
    std::memset(out, 0, 24);
    if (s.type == DT_FACE) {
        const MeshFaceRec f;
        std::memcpy(out, &f, sizeof f);
    } else if (s.type != DT_INT) {
        std::memcpy(out, s.dflt, size_t(s.size));
    }
}

// The sections after the header into the mesh; false when a face names a vertex outside the
// file. Throws std::bad_alloc when a list cannot be allocated.
bool ReadLists(QuaScene& sc, int m, const QbmHeader& h, const uint8_t* at);

// Two triangles per side, over corners numbered by bits: 1 for high x, 2 for high y, 4 for high z.
// The first pair uses 0, 1, 5 and 4, the low y side. The winding makes each normal point outward,
// so keep it in step with the corner loop in ReloadDeDupedMeshes.
constexpr MeshFaceRec kBox[12] = {{3, {0, 1, 5}}, {3, {5, 4, 0}}, {3, {1, 3, 7}}, {3, {7, 5, 1}},
                                  {3, {3, 2, 6}}, {3, {6, 7, 3}}, {3, {2, 0, 4}}, {3, {4, 6, 2}},
                                  {3, {4, 5, 7}}, {3, {7, 6, 4}}, {3, {1, 0, 2}}, {3, {2, 3, 1}}};

}  // namespace

int64_t QbmHeader::FileSize() const {
    const int64_t V = counts[0], F = counts[1], N = counts[2], T = counts[3];
    // Counted in 4-byte words: 6 per vector, 4 per point or face, 1 per integer, 16 for the
    // header. A box of 8 vertices and 12 faces gives 4 * (48 + 48 + 16) = 448 bytes. The factors
    // must agree with the sizes in kSections, because ReadLists advances by those.
    return 4 * (6 * (V + N) + 4 * T + 4 * F + int64_t(counts[4]) + counts[5] + counts[6] + counts[7] + 16);
}

int64_t QbmFile::MakeHeader(QuaScene& sc, int m, QbmHeader& out) {
    out = QbmHeader{};
    MeshAccess meshes(sc);
    const int V = meshes.VertexCount(m);
    out.counts[0] = V;
    out.counts[1] = meshes.FaceCount(m);
    out.counts[2] = sc.Count(kM, m, kNormals) > 0 ? V : 0;
    out.counts[3] = sc.Count(kM, m, kTexCoords) > 0 ? V : 0;
    out.counts[4] = sc.Count(kM, m, kVertexColors) > 0 ? V : 0;
    // Index lists are not padded: one whose length differs from V is left out. With V = 8, three
    // normals are stored as 8 entries, but three original indices as none.
    for (int i = 5; i < 8; ++i) out.counts[i] = sc.Count(kM, m, kSections[i].attribute) == V ? V : 0;
    return out.FileSize();
}

bool QbmFile::Read(QuaScene& sc, const char* path, int& m) {
    // Refused before the mesh is touched or created; the later failures come after that point.
    if (FileLength(path) < 64) return false;
    MeshAccess meshes(sc);
    // An existing mesh loses only its geometry here and keeps its name, parent, transform and
    // colour. The other branch gives a new mesh all of these.
    if (m >= 0) {
        meshes.ClearGeometry(m);
    } else {
        m = meshes.Create();
        StrBuf full(path, int(std::strlen(path))), name;
        full.SplitPath(nullptr, nullptr, &name, nullptr);
        meshes.SetName(m, name.CStr());
        meshes.SetPrimitiveName(m, "Custom");
        int active = -1;
        sc.GetActiveObject(active);
        meshes.SetParentObject(m, active >= 0 && !sc.IsCamera(active) ? active : -1);
        meshes.SetScale(m, {1, 1, 1});
        meshes.SetVisible(m, true);
        meshes.SetTwoSided(m, false);
        meshes.ClearFlipNormals(m);
        meshes.SetColor(m, int(PerfCounter() & 0xFFFFFF));
        meshes.SetXform(m, Xform34{});
        meshes.ClearFlags(m);
    }
    // This replaces the import info of an existing mesh too, so a caller that needs the old values
    // must fetch them first.
    meshes.SetImportInfo(m, path, nullptr);
    MeshThing thing(&sc, m);
    sc.SetCurrentThing(&thing);

    // Files are written whole; a sparse one may claim any counts without the bytes behind them.
    if (FileStorageBytes(path) < FileLength(path)) return false;
    auto file = Map(path);
    if (!file) return false;
    QbmHeader h;
    if (file->Size() < 64) return false;
    // The header is copied out of the mapping byte for byte, so its struct layout is the file
    // layout.
    std::memcpy(&h, file->Data(), 64);
    const int32_t V = h.counts[0];
    if (std::memcmp(h.magic, "MBxQ", 4) != 0 || h.version != 1) return false;
    // Vertex and face counts are independent; each later section must be empty or have exactly V
    // entries. Bounding the counts comes before FileSize multiplies them.
    for (int i = 0; i < 8; ++i)
        if (h.counts[i] < 0 || h.counts[i] > kMaxMeshListCount || (i >= 2 && h.counts[i] != 0 && h.counts[i] != V))
            return false;
    // The exact match lets ReadLists step through the mapping without checking for its end.
    if (file->Size() != h.FileSize()) return false;
    try {
        return ReadLists(sc, m, h, file->Data() + 64);
    } catch (const std::bad_alloc&) {
        LogInfo("Allocation", path, ENOMEM);
        return false;
    }
}

namespace {

bool ReadLists(QuaScene& sc, int m, const QbmHeader& h, const uint8_t* at) {
    MeshAccess meshes(sc);
    const int32_t V = h.counts[0];
    // Each section goes into a list of its exact size; the checks and bounds run over the block
    // just copied, while it is still in cache.
    std::unique_ptr<ListHdr> lists[8];
    MeshBounds b;
    MeshBounds::SetEmpty(b);
    // The range starts inverted so that the first coordinate sets both ends. It is stored only
    // when the file has texture coordinates.
    double tlo[2] = {1e10, 1e10}, thi[2] = {-1e10, -1e10};
    for (int i = 0; i < 8; ++i) {
        const Section& s = kSections[i];
        const int32_t n = h.counts[i];
        const uint8_t* from = at;
        // at moves on to the next section now, while from keeps the start of this one for the
        // block copies.
        at += int64_t(n) * s.size;
        if (n == 0) continue;
        uint8_t dflt[24];
        Default(s, dflt);
        lists[i] = std::make_unique<ListHdr>(s.type, dflt, s.size);
        lists[i]->GrowToUnfilled(n);
        uint8_t* to = lists[i]->ElemAddress(0);
        for (int32_t first = 0; first < n; first += kBlock) {
            const int32_t k = std::min(kBlock, n - first);
            uint8_t* block = to + int64_t(first) * s.size;
            // The checks below read this copy rather than the mapping, so the values checked are
            // the values stored.
            std::memcpy(block, from + int64_t(first) * s.size, size_t(k) * size_t(s.size));
            if (s.attribute == kVertices) {
                const auto* p = reinterpret_cast<const double*>(block);
                for (int32_t e = 0; e < 3 * k; e += 3)
                    for (int c = 0; c < 3; ++c) {
                        if (p[e + c] < b.lo[c]) b.lo[c] = p[e + c];
                        if (p[e + c] > b.hi[c]) b.hi[c] = p[e + c];
                    }
            } else if (s.attribute == kFaces) {
                // Faces must name vertices of the file: every consumer indexes the vertex list by them.
                const auto* f = reinterpret_cast<const MeshFaceRec*>(block);
                // With V = 8, index 7 passes and 8 fails. Returning here frees the lists built so
                // far, and the scene has received none of them.
                for (int32_t t = 0; t < k; ++t)
                    for (int32_t v : f[t].v)
                        if (v < 0 || v >= V) return false;
            } else if (s.attribute == kTexCoords) {
                const auto* p = reinterpret_cast<const double*>(block);
                for (int32_t e = 0; e < 2 * k; e += 2)
                    for (int c = 0; c < 2; ++c) {
                        if (p[e + c] < tlo[c]) tlo[c] = p[e + c];
                        if (p[e + c] > thi[c]) thi[c] = p[e + c];
                    }
            }
        }
    }
    // release gives each list to the scene, which owns it from here on. Sections with a count of 0
    // have no list and are not set.
    for (int i = 0; i < 8; ++i)
        if (lists[i]) sc.SetNodeAt(lists[i].release(), kM, m, kSections[i].attribute);
    meshes.SetBounds(m, b);
    if (h.counts[3] > 0) {
        sc.SetPnt(tlo, kM, m, kTexCoordMin);
        sc.SetPnt(thi, kM, m, kTexCoordMax);
    }
    return true;
}

}  // namespace

bool QbmFile::Matches(QuaScene& sc, int m, const char* path) {
    QbmHeader h;
    const int64_t size = MakeHeader(sc, m, h);
    // Comparing lengths first avoids mapping and reading a file that cannot match.
    if (FileLength(path) != size) return false;
    auto file = Map(path);
    if (!file || file->Size() != size) return false;
    const uint8_t* at = file->Data();
    // Covers magic, version, counts and the reserved bytes, which MakeHeader leaves zero. Since
    // the mapped size equals the header's FileSize, at cannot run past the end below.
    if (std::memcmp(at, &h, 64) != 0) return false;
    at += 64;
    for (int i = 0; i < 8; ++i) {
        if (h.counts[i] == 0) continue;
        const bool same = ForSection(sc, m, kSections[i], h.counts[i], [&](const void* data, int64_t bytes) {
            const bool equal = std::memcmp(at, data, size_t(bytes)) == 0;
            at += bytes;
            return equal;
        });
        if (!same) return false;
    }
    return true;
}

bool QbmFile::Write(QuaScene& sc, int m, const char* path) {
    QbmHeader h;
    MakeHeader(sc, m, h);
    // A false return from the callback, for a short write or a missing list, makes the whole write
    // fail, so a partial file does not replace the old one.
    const bool ok = WriteFileAtomic(path, [&](std::FILE* f) {
        if (std::fwrite(&h, 64, 1, f) != 1) return false;
        for (int i = 0; i < 8; ++i) {
            if (h.counts[i] == 0) continue;
            const bool written = ForSection(sc, m, kSections[i], h.counts[i], [&](const void* data, int64_t bytes) {
                return std::fwrite(data, 1, size_t(bytes), f) == size_t(bytes);
            });
            if (!written) return false;
        }
        return true;
    });
    if (!ok) LogInfo("CreateFile", path, errno);
    return ok;
}

int MeshReimport() { return 0; }

int ReloadDeDupedMeshes(QuaScene& sc) {
    MeshAccess meshes(sc);
    int boxes = 0;
    for (int m = 0; m < meshes.Count(); ++m) {
        // Any state other than 0 is reloaded.
        if (meshes.GetDeDupeState(m) == 0) continue;
        StrBuf importFile, importTime, file;
        meshes.GetImportInfo(m, importFile, importTime);
        meshes.GetDeDupeFile(m, file);
        // Read takes the index by reference. Being non-negative, it makes Read refill this mesh
        // instead of adding one to the list being walked.
        int mesh = m;
        if (file.Length() > 0 && QbmFile::Read(sc, file.CStr(), mesh)) {
            // Read has recorded the binary file as the import source; this puts back the values
            // fetched above.
            meshes.SetImportInfo(m, importFile.CStr(), importTime.CStr());
            continue;
        }
        // MeshReimport returns 0, so every mesh that gets here becomes a box.
        if (importFile.Length() == 0 || MeshReimport() == 0) {
            meshes.ClearGeometry(m);
            MeshBounds b = meshes.GetBounds(m);
            // One inverted axis is enough to replace all three with -5 to 5.
            if (b.lo[0] > b.hi[0] || b.lo[1] > b.hi[1] || b.lo[2] > b.hi[2])
                for (int k = 0; k < 3; ++k) b.lo[k] = -5, b.hi[k] = 5;
            // The bits of i choose low or high per axis: i = 5 gives high x, low y, high z. kBox
            // relies on this numbering.
            for (int i = 0; i < 8; ++i)
                meshes.SetVertex(m, i,
                                 {i & 1 ? b.hi[0] : b.lo[0], i & 2 ? b.hi[1] : b.lo[1], i & 4 ? b.hi[2] : b.lo[2]});
            for (int t = 0; t < 12; ++t) meshes.SetFace(m, t, kBox[t]);
            ++boxes;
        }
    }
    return boxes;
}
