// Binary mesh files: the exact layout, rejections, comparison, and the reload after a load.
#include "mesh/qbmfile.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>

#include "base/fileutil.h"
#include "mesh/meshlists.h"
#include "platform/filemapping.h"
#include "scene/tables.h"
#include "tests/mesh/meshfixture.h"
#include "tests/support/addressspace.h"
#include "tests/support/tempfolder.h"

namespace {

using meshtest::Tri;

// Turns meshes into files in a temporary folder, then reads the raw bytes back, patches them at
// chosen offsets or replaces them with headers that claim too much, and checks what the reader,
// the comparison and the reload make of each. The byte helpers go round the mesh code, so the
// layout is checked independently of the writer. A target of -1 asks Read for a new mesh; an index
// names the mesh to fill, which a refused read can leave empty. The reload works on meshes with a
// file path and state 1, and returns how many of them had to become boxes.
std::vector<uint8_t> Bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}
void Put(const std::string& path, const std::vector<uint8_t>& b) {
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes it,
    // so the bytes are there when a test opens the path next. Opening it also discards what an
    // earlier case left under the same name.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

int64_t PeakResident() {
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    // Linux reports the peak in kilobytes, hence the factor. A peak does not go down again, so the
    // difference of two calls shows growth beyond the earlier high, not the memory held at that
    // moment.
    return int64_t(usage.ru_maxrss) * 1024;
}

// A header of V vertices and F faces (no other sections), the file stretched to the size it
// claims: its storage reserved (zeros), or holes after the header.
void PutClaim(const std::string& path, int32_t V, int32_t F, bool reserved) {
    QbmHeader h;
    // The counts are all that is set: the header's own defaults supply the rest, and they are good
    // enough for the dense file below to be read in the end.
    h.counts[0] = V, h.counts[1] = F;
    std::vector<uint8_t> b(64);
    std::memcpy(b.data(), &h, 64);
    Put(path, b);
    if (reserved) {
        const int fd = open(path.c_str(), O_RDWR);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(posix_fallocate(fd, 0, off_t(h.FileSize())), 0);
        close(fd);
    }
    // Sets the length in both variants. For the reserved file it already has this value; for the
    // other one it grows the 64 bytes to the claimed size without storing anything behind them.
    ASSERT_EQ(truncate(path.c_str(), off_t(h.FileSize())), 0);
}

struct QbmTest : meshtest::MeshSceneTest {
    // Vertex 1 has three different coordinates, none of them zero, so a read from a wrong offset
    // or a swapped axis shows up in the comparisons.
    int Triangle() { return NewMesh("tri", {{0, 0, 0}, {1, 2, 3}, {0, 1, 0}}, {Tri(0, 1, 2)}); }
    std::string Path(const char* name) { return (folder / name).string(); }
    TempFolder folder{"qbm"};
};

TEST_F(QbmTest, ATriangleIsA152ByteFile) {
    const int m = Triangle();
    QbmHeader h;
    // 64 bytes of header, 3 vertices of 24 bytes and 1 face of 16 bytes: 64 + 72 + 16 = 152.
    EXPECT_EQ(QbmFile::MakeHeader(scene, m, h), 152);
    const std::string path = Path("tri.qbm");
    ASSERT_TRUE(QbmFile::Write(scene, m, path.c_str()));
    const std::vector<uint8_t> b = Bytes(path);
    ASSERT_EQ(b.size(), 152u);
    const uint8_t head[16] = {'M', 'B', 'x', 'Q', 1, 0, 0, 0, 3, 0, 0, 0, 1, 0, 0, 0};
    EXPECT_EQ(std::memcmp(b.data(), head, 16), 0);
    for (int i = 16; i < 64; ++i) EXPECT_EQ(b[size_t(i)], 0) << i;
    double y;
    // Skips the header, vertex 0 and the x of vertex 1: 64 + 24 + 8 = 96, the y of vertex 1.
    std::memcpy(&y, b.data() + 64 + 24 + 8, 8);
    EXPECT_EQ(y, 2.0);
    int32_t face[4];
    // The face follows the three vertices at 64 + 72 = 136. Its first word comes before the three
    // corner indices, so face[3] is the last corner.
    std::memcpy(face, b.data() + 136, 16);
    EXPECT_EQ(face[0], 7);
    EXPECT_EQ(face[3], 2);
    EXPECT_TRUE(QbmFile::Matches(scene, m, path.c_str()));
    // Only the scene changes here; the file keeps z = 3. That is why the comparison now fails and
    // the copy read below still gives 3.0.
    meshes.SetVertex(m, 1, {1, 2, 4});
    EXPECT_FALSE(QbmFile::Matches(scene, m, path.c_str()));

    int copy = -1;
    ASSERT_TRUE(QbmFile::Read(scene, path.c_str(), copy));
    EXPECT_NE(copy, m);
    StrBuf name;
    meshes.GetName(copy, name);
    // The 152 bytes are taken up by the header, the vertices and the face, so no name is stored in
    // them. The new mesh is called what the file is called without folder and extension.
    EXPECT_STREQ(name.CStr(), "tri");
    EXPECT_EQ(meshes.GetVertex(copy, 1).z, 3.0);
    EXPECT_EQ(meshes.FaceCount(copy), 1);
    EXPECT_EQ(meshes.GetBounds(copy).hi[1], 2.0);
    EXPECT_FALSE(QbmFile::Write(scene, m, Path("no/such/folder/x.qbm").c_str()));
}

TEST_F(QbmTest, DamagedFilesAreRejected) {
    const int m = Triangle();
    const std::string path = Path("tri.qbm");
    ASSERT_TRUE(QbmFile::Write(scene, m, path.c_str()));
    const std::vector<uint8_t> good = Bytes(path);
    // 63 bytes: nothing changes.
    Put(path, std::vector<uint8_t>(good.begin(), good.begin() + 63));
    int target = m;
    EXPECT_FALSE(QbmFile::Read(scene, path.c_str(), target));
    EXPECT_EQ(meshes.VertexCount(m), 3);
    // Each case changes one byte of a good file, or appends one. The counts start at byte 8 in
    // little-endian order, so byte 11 is the top of the vertex count and 0x80 there makes it
    // negative. Byte 148 is 136 + 12, the low byte of the face's last corner.
    struct {
        size_t at;
        uint8_t value;
        bool grow;
    } cases[] = {
        {0, 'X', false},    // magic
        {4, 2, false},      // version
        {16, 2, false},     // normal count neither 0 nor V
        {11, 0x80, false},  // negative vertex count
        {148, 3, false},    // a face naming vertex 3 of 3
        {0, 0, true},       // one byte longer than the header says
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> b = good;
        if (c.grow)
            b.push_back(0);
        else
            b[c.at] = c.value;
        Put(path, b);
        // A refused read empties its target, so each case needs a triangle of its own for the
        // check on the vertex count to mean anything.
        const int fresh = Triangle();
        int into = fresh;
        EXPECT_FALSE(QbmFile::Read(scene, path.c_str(), into)) << c.at;
        EXPECT_EQ(meshes.VertexCount(fresh), 0) << "emptied before the check";
    }
}

// Large enough that each list is copied and checked in several blocks.
TEST_F(QbmTest, EverySectionOfALargeMeshRoundTrips) {
    constexpr int V = 9000;
    std::vector<Vec3> v, normals;
    std::vector<MeshFaceRec> faces;
    std::vector<double> uv;
    std::vector<int32_t> colors, orig[3];
    for (int i = 0; i < V; ++i) {
        v.push_back({double(i % 7 - 3), i * 0.001, -double(i % 5)});
        normals.push_back({0, 0, 1});
        uv.insert(uv.end(), {i * 1e-4, 0.5});
        colors.push_back(i);
        orig[0].push_back(i), orig[1].push_back(V - 1 - i), orig[2].push_back(i / 2);
    }
    // One outlier far down the list, and another for the texture coordinates at 6000. The bounds
    // are right only if the later blocks count too: the other vertices stay within -3..3 in x,
    // 0..8.999 in y and -4..0 in z.
    v[8500] = {-40, 50, 60};
    uv[2 * 6000] = -2, uv[2 * 6000 + 1] = 3;
    for (int t = 0; t + 2 < V; ++t) faces.push_back(Tri(t, t + 1, t + 2));
    const int m = NewMesh("big", v, faces);
    const Vec3 x{1, 0, 0};
    const double uv0[2] = {0, 0};
    const int32_t none = 0;
    meshlists::Replace(scene, m, meshattr::kNormals, DT_VEC, &x, 24, normals.data(), V);
    meshlists::Replace(scene, m, meshattr::kTexCoords, DT_PNT, uv0, 16, uv.data(), V);
    meshlists::Replace(scene, m, meshattr::kVertexColors, DT_INT, &none, 4, colors.data(), V);
    const int origAttr[3] = {meshattr::kOrigVertex, meshattr::kOrigNormal, meshattr::kOrigTexCoord};
    for (int k = 0; k < 3; ++k) meshlists::Replace(scene, m, origAttr[k], DT_INT, &none, 4, orig[k].data(), V);
    const std::string path = Path("big.qbm");
    ASSERT_TRUE(QbmFile::Write(scene, m, path.c_str()));
    QbmHeader h;
    ASSERT_EQ(QbmFile::MakeHeader(scene, m, h), int64_t(Bytes(path).size()));
    // Each section gets a full list, so an omitted or swapped one shows. The faces form a strip
    // with one face per three consecutive vertices, hence V - 2 = 8998.
    for (int i = 0; i < 8; ++i) EXPECT_EQ(h.counts[i], i == 1 ? V - 2 : V) << i;

    int copy = -1;
    ASSERT_TRUE(QbmFile::Read(scene, path.c_str(), copy));
    EXPECT_TRUE(QbmFile::Matches(scene, copy, path.c_str()));
    const MeshBounds b = meshes.GetBounds(copy);
    EXPECT_EQ(b.lo[0], -40.0);
    EXPECT_EQ(b.lo[1], 0.0);
    EXPECT_EQ(b.lo[2], -4.0);
    EXPECT_EQ(b.hi[0], 3.0);
    EXPECT_EQ(b.hi[1], 50.0);
    EXPECT_EQ(b.hi[2], 60.0);
    double lo[2], hi[2];
    meshes.GetTexCoordBounds(copy, lo, hi);
    EXPECT_EQ(lo[0], -2.0);
    EXPECT_EQ(lo[1], 0.5);
    EXPECT_EQ(hi[0], 8999 * 1e-4);
    EXPECT_EQ(hi[1], 3.0);

    // A face far into the list naming a vertex outside the file still refuses it.
    const std::vector<uint8_t> good = Bytes(path);
    for (const auto& [corner, index] : {std::pair{1, V}, std::pair{2, -1}}) {
        std::vector<uint8_t> bad = good;
        // The faces start behind the header and the vertices, and each is 16 bytes with one word
        // before its corners. For corner 1 of face 8000 that is 64 + 216000 + 128000 + 4 + 4 =
        // 344072. Index 9000 is the first one past the end, and -1 tests the lower side.
        std::memcpy(bad.data() + 64 + 24 * V + 16 * 8000 + 4 + 4 * corner, &index, 4);
        Put(path, bad);
        int into = copy;
        EXPECT_FALSE(QbmFile::Read(scene, path.c_str(), into)) << index;
        EXPECT_EQ(meshes.VertexCount(copy), 0);
    }
}

TEST_F(QbmTest, ReloadReadsFilesBackAndBoxesTheRest) {
    const int kept = Triangle();
    const std::string path = Path("kept.qbm");
    ASSERT_TRUE(QbmFile::Write(scene, kept, path.c_str()));
    meshes.SetImportInfo(kept, "/imports/tri.obj", "2024-01-02T03:04:05 (2024-01-02T03:04:05GMT)");
    // The geometry goes after the file is written, so the three vertices found later can only have
    // come from the file. The import details are set before and must outlive the reload.
    meshes.ClearGeometry(kept);
    meshes.SetDeDupeFile(kept, path.c_str());
    meshes.SetDeDupeState(kept, 1);

    const int lost = NewMesh("lost", {{1, 0, 0}, {0, 1, 1}}, {});
    MeshBounds inverted;
    // The low x of 1 lies above the high x of 0, so these bounds describe no box. The checks below
    // expect corners at -5 and 5 in their place.
    inverted.lo[0] = 1, inverted.hi[0] = 0, inverted.hi[1] = 1, inverted.hi[2] = 1;
    meshes.SetBounds(lost, inverted);
    meshes.SetDeDupeFile(lost, Path("missing.qbm").c_str());
    meshes.SetDeDupeState(lost, 1);
    // Has neither a file nor the state, so the reload must leave it alone and not count it.
    const int inside = Triangle();

    EXPECT_EQ(ReloadDeDupedMeshes(scene), 1);
    EXPECT_EQ(meshes.VertexCount(kept), 3);
    StrBuf file, stamp;
    meshes.GetImportInfo(kept, file, stamp);
    EXPECT_STREQ(file.CStr(), "/imports/tri.obj");
    EXPECT_STREQ(stamp.CStr(), "2024-01-02T03:04:05 (2024-01-02T03:04:05GMT)");
    ASSERT_EQ(meshes.VertexCount(lost), 8);
    ASSERT_EQ(meshes.FaceCount(lost), 12);
    EXPECT_EQ(meshes.GetVertex(lost, 0).x, -5.0);
    EXPECT_EQ(meshes.GetVertex(lost, 7).z, 5.0);
    EXPECT_EQ(meshes.GetFace(lost, 11).v[0], 2);
    EXPECT_EQ(meshes.GetFace(lost, 11).flags, 3);
    EXPECT_EQ(meshes.VertexCount(inside), 3);
    EXPECT_EQ(MeshReimport(), 0);
}

// Counts the file cannot back are refused at once, before anything is allocated per entry,
// and the reload gives such a mesh its box.
TEST_F(QbmTest, SparseClaimsAreRefusedAtOnceAndReloadAsABox) {
    struct Case {
        const char* name;
        int32_t V, F;
    } cases[] = {
        {"2^31 - 1 vertices on 48 GB of holes", INT32_MAX, 0},
        {"2^26 vertices on 1.6 GB of holes", 1 << 26, 0},
        {"2^27 faces naming nothing", 0, 1 << 27},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = Path("claim.qbm");
        PutClaim(path, c.V, c.F, false);
        // Makes sure the file system really left holes; on fully stored files the refusal checked
        // here would not be exercised.
        ASSERT_LT(FileStorageBytes(path.c_str()), FileLength(path.c_str()));
        const int m = Triangle();
        meshes.SetDeDupeFile(m, path.c_str());
        meshes.SetDeDupeState(m, 1);
        const int64_t before = PeakResident();
        const auto start = std::chrono::steady_clock::now();
        int into = m;
        EXPECT_FALSE(QbmFile::Read(scene, path.c_str(), into));
        EXPECT_EQ(ReloadDeDupedMeshes(scene), 1);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
        // Copying even the smallest claim, 2^26 vertices of 24 bytes, would take 1.5 GiB, far
        // above these 32 MiB.
        EXPECT_LT(PeakResident() - before, int64_t(32) << 20);
        EXPECT_EQ(meshes.VertexCount(m), 8);
        EXPECT_EQ(meshes.FaceCount(m), 12);
        // Takes this mesh out of later reloads, so the box count of 1 in the next round is about
        // that round's mesh alone.
        meshes.SetDeDupeState(m, 0);
    }
}

// A list the process cannot allocate fails the read like any unreadable file: no exception
// leaves the reader, and the reload boxes the mesh.
TEST_F(QbmTest, ARefusedAllocationFailsTheReadAndReloadsAsABox) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers' allocators end the process on a refused allocation";
#endif
    const std::string path = Path("dense.qbm");
    // 96 MiB of vertices, all stored: beyond what the allocator keeps of freed blocks, so the
    // copy needs new address space.
    PutClaim(path, 1 << 22, 0, true);
    const int m = Triangle();
    meshes.SetDeDupeFile(m, path.c_str());
    meshes.SetDeDupeState(m, 1);
    int boxes = -1;
    {
        // Room for the mapping, not for its copy.
        AddressSpaceLimit limit(112 << 20);
        int into = m;
        EXPECT_FALSE(QbmFile::Read(scene, path.c_str(), into));
        EXPECT_EQ(meshes.VertexCount(m), 0);
        boxes = ReloadDeDupedMeshes(scene);
    }
    EXPECT_EQ(boxes, 1);
    EXPECT_EQ(meshes.VertexCount(m), 8);
    int again = m;
    // With the limit gone the same file reads in full, which shows that the earlier refusal came
    // from the allocation and not from the file's contents.
    EXPECT_TRUE(QbmFile::Read(scene, path.c_str(), again));
    EXPECT_EQ(meshes.VertexCount(m), 1 << 22);
}

}  // namespace
