#pragma once
// The records a mesh row holds in its lists: triangles, bounds, tracker links, triangle links
// and paint strokes, each laid out as the scene file stores it.

#include <cstdint>

// Texture filters of a mesh (mesh attribute 39); any other value samples bilinearly.
enum class TexFilter : int { Bilinear = 0, Lanczos2 = 1, Lanczos3 = 2, Mitchell = 3 };

// The most entries a mesh's vertex, triangle and per-vertex lists hold: the inverse maps of
// the original indices are sized by them, so a larger count is a damaged file.
constexpr int64_t kMaxMeshListCount = int64_t(1) << 26;

// One triangle (DT_FACE, 16 bytes). Edge bits: 1 v0-v1, 2 v1-v2, 4 v2-v0 visible.
struct MeshFaceRec {
    int32_t flags = 0;
    int32_t v[3] = {-1, -1, -1};
};
static_assert(sizeof(MeshFaceRec) == 16, "a triangle is one 16-byte list element");

// Minimum x, y, z then maximum x, y, z, in mesh coordinates.
struct MeshBounds {
    // The largest single-precision value, held as a double.
    static constexpr double kEmpty = 3.4028234663852886e38;
    double lo[3] = {0, 0, 0};
    double hi[3] = {0, 0, 0};
    static void SetEmpty(MeshBounds& b);
};

// A vertex sitting on a tracker in one shot (DT_MTLINK, 12 bytes); sorted by (shot, vertex).
struct MeshTrackerLink {
    int32_t shot = -1;
    int32_t vertex = -1;
    int32_t tracker = -1;
};
static_assert(sizeof(MeshTrackerLink) == 12, "a vertex link is one 12-byte list element");

// A tracker on the triangle (v0, v1, v2) at affine weights w (DT_TRILINK, 32 bytes).
struct MeshTriLink {
    int32_t tracker = -1;
    int32_t shot = -1;
    int32_t v[3] = {-1, -1, -1};
    float w[3] = {};
};
static_assert(sizeof(MeshTriLink) == 32, "a triangle link is one 32-byte list element");

// A texture paint stroke (DT_STROKEHDR, 64 bytes): points first .. first + count - 1 of the
// point list. Kind 0 separate dabs, 1 a line.
struct MeshPaintStroke {
    float strength = 0.0f;
    float radius = 0.0f;
    float hardness = 0.0f;
    int32_t first = 0;
    int32_t count = 0;
    int32_t kind = 0;
    uint8_t reserved[40] = {};
};
static_assert(sizeof(MeshPaintStroke) == 64, "a stroke header is one 64-byte list element");

// Per-vertex ids into the originals (or the distinct values) of positions, normals and
// texture coordinates, with each id's last vertex (-1 none). An absent part has null arrays
// and count 0. The arrays belong to the scratch record that handed them out.
struct MeshIndexMaps {
    int32_t n = 0;
    const int32_t* positionIds = nullptr;
    const int32_t* positionInverse = nullptr;
    int32_t c0 = 0;
    const int32_t* normalIds = nullptr;
    const int32_t* normalInverse = nullptr;
    int32_t c1 = 0;
    const int32_t* texIds = nullptr;
    const int32_t* texInverse = nullptr;
    int32_t c2 = 0;
};

// An edge between distinct positions a < b, with its two faces; -1 where a face is missing or
// where more than two faces share it.
struct MeshEdgeRec {
    int32_t a = 0;
    int32_t b = 0;
    int32_t face0 = -1;
    int32_t face1 = -1;
};

// The nearest point of a mesh to a query point: the point, the weights of the face's corners
// v0, v1, v2 (summing to 1) and the face, -1 when nothing was found.
struct MeshClosestRec {
    double point[3] = {0, 0, 0};
    double w[3] = {0, 0, 0};
    int32_t face = -1;
};

// One directed edge of the half-edge list: from, to, the face it came from and the face on the
// other side, -1 none.
struct MeshHalfEdge {
    int32_t from = 0;
    int32_t to = 0;
    int32_t face = -1;
    int32_t other = -1;
};
