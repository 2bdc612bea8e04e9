// The primitive meshes: grids for the box, pyramid and plane, rings around +z for the round ones.
#include "constraints/shapemeshes.h"

#include <cmath>
#include <vector>

#include "mesh/meshaccess.h"
#include "scene/shotreads.h"

namespace {

// Builds the vertices and triangles of the primitive shapes and writes them into one mesh.
// BuildPrimitiveMesh chooses a shape function, clears the mesh and runs the function on a Builder,
// whose two counters number the vertices and faces as they are written. Flat-sided shapes go
// through GridFace and the shapes with stacked rings through Rings; the plane, disk and marker
// lattice compute their indices themselves. Faces refer to vertices by number, so a deletion that
// shifts numbers must be matched by the index arithmetic that follows it.
constexpr double kSegmentAngle = 0.2617993877991494;  // 15 degrees
constexpr int kSegments = 24;
constexpr int kRing = kSegments + 1;  // with the seam copy
// The flags are bit sets over a triangle's edges in order: 7 has all three, 5 the first and third,
// 3 the first and second. Where a grid cell is split in two, the bit left clear is that of the
// shared diagonal.
constexpr int kFan = 7, kFirstAndLast = 5, kFirstTwo = 3;

// Holds the mesh access by reference, so it must not outlive it. The counters start at zero and
// therefore need a mesh that has just been cleared.
struct Builder {
    MeshAccess& ma;
    int m;
    int next = 0;
    int faces = 0;

    int Vertex(const Vec3& p, const Vec3& n, double u, double v) {
        ma.SetVertex(m, next, p);
        ma.SetNormal(m, next, n);
        const double uv[2] = {u, v};
        ma.SetTexCoord(m, next, uv);
        return next++;
    }
    void Face(int flags, int a, int b, int c) {
        MeshFaceRec f;
        f.flags = flags;
        f.v[0] = a;
        f.v[1] = b;
        f.v[2] = c;
        ma.SetFace(m, faces++, f);
    }
    // Stepping next back relies on the later vertices moving down by one to close the gap. Numbers
    // above v that were worked out earlier are stale after this.
    void Delete(int v) {
        ma.DeleteVertex(m, v);
        --next;
    }
    void Finish() {
        ma.UpdateBounds(m);
        ma.UpdateTexCoordBounds(m);
    }
};

// The seam copy takes angle 0 exactly, since the sine of 24 rounded steps is not quite 0; both
// copies then share one position and differ in their texture u.
double Angle(int k) { return k == kSegments ? 0.0 : k * kSegmentAngle; }

Vec3 Unit(const Vec3& v) {
    const double n = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    return n > 0.0 ? Vec3::Scale(v, 1.0 / n) : v;
}

// A rectangle with origin o and full edges e1 and e2, cut into a by b cells. e1 x e2 points along
// n, which gives the triangles their winding.
struct Face {
    Vec3 o, e1, e2, n;
    int a, b;
    double u0, u1, v0, v1;
    int orientation;
};

// With an apex the rows close in on it linearly instead of following e2: the top row's first
// copy of the apex goes, and the last row of cells becomes a fan onto the others.
void GridFace(Builder& g, const Face& f, const Vec3* apex = nullptr) {
    const int first = g.next;
    const double du = (f.u1 - f.u0) / f.a, dv = (f.v1 - f.v0) / f.b;
    for (int i = 0; i <= f.b; ++i)
        for (int j = 0; j <= f.a; ++j) {
            const Vec3 edge = Vec3::Add(f.o, Vec3::Scale(f.e1, double(j) / f.a));
            const double t = double(i) / f.b;
            const Vec3 p = apex ? Vec3::Add(Vec3::Scale(edge, 1.0 - t), Vec3::Scale(*apex, t))
                                : Vec3::Add(edge, Vec3::Scale(f.e2, t));
            // Orientation 2 runs the texture backwards both ways. The box's back face starts at x
            // = 0.5 with u = 0.75 and reaches v = 0.7 at its top, where it meets the top face's
            // edge on the texture.
            if (f.orientation == 2)
                g.Vertex(p, f.n, f.u0 + (f.a - j) * du, f.v0 + (f.b - i) * dv);
            else
                g.Vertex(p, f.n, f.u0 + j * du, f.v0 + i * dv);
        }
    const int bands = apex ? f.b - 1 : f.b;
    // The apex row starts with a + 1 copies of one point, but the fan has a triangles and needs
    // one copy for each. The deletion comes before the faces, so their indices already fit the new
    // numbering.
    if (apex) g.Delete(first + f.b * (f.a + 1));
    for (int i = 0; i < bands; ++i)
        for (int j = 0; j < f.a; ++j) {
            const int p = first + i * (f.a + 1) + j;
            g.Face(kFirstAndLast, p, p + 1, p + f.a + 1);
            g.Face(kFirstTwo, p + 1, p + f.a + 2, p + f.a + 1);
        }
    if (!apex) return;
    // p lies in the last full row, and p + a + 1 is the apex copy for this cell after the shift. A
    // side of 8 by 6 cells ends with 62 vertices and 5 x 16 + 8 = 88 faces.
    for (int j = 0; j < f.a; ++j) {
        const int p = first + bands * (f.a + 1) + j;
        g.Face(kFan, p, p + 1, p + f.a + 1);
    }
}

void Box(Builder& g) {
    g.ma.SetPrimitiveParams(g.m, Vec3{8, 4, 6});
    // Opposite edges of the unit box differ by 1, with the base at z = 0. Corners are not shared
    // between faces, so each face keeps its own normal and texture patch.
    const Face faces[] = {
        {{-0.5, -0.5, 0}, {1, 0, 0}, {0, 0, 1}, {0, -1, 0}, 8, 6, 0.25, 0.75, 0.2, 0.5, 0},
        {{0.5, 0.5, 0}, {-1, 0, 0}, {0, 0, 1}, {0, 1, 0}, 8, 6, 0.25, 0.75, 0.7, 1.0, 2},
        {{-0.5, 0.5, 0}, {0, -1, 0}, {0, 0, 1}, {-1, 0, 0}, 4, 6, 0.0, 0.25, 0.2, 0.5, 0},
        {{0.5, -0.5, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 0}, 4, 6, 0.75, 1.0, 0.2, 0.5, 0},
        {{-0.5, -0.5, 1}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, 8, 4, 0.25, 0.75, 0.5, 0.7, 0},
        {{-0.5, 0.5, 0}, {1, 0, 0}, {0, -1, 0}, {0, 0, -1}, 8, 4, 0.25, 0.75, 0.0, 0.2, 0},
    };
    for (const Face& f : faces) GridFace(g, f);
    g.Finish();
}

// The box's bottom, then four sides leaning in to the apex, on the box's texture cross.
void Pyramid(Builder& g) {
    g.ma.SetPrimitiveParams(g.m, Vec3{8, 4, 6});
    const Vec3 apex{0, 0, 1};
    GridFace(g, {{-0.5, 0.5, 0}, {1, 0, 0}, {0, -1, 0}, {0, 0, -1}, 8, 4, 0.25, 0.75, 0.0, 0.2, 0});
    // The normals stand at right angles to the slope: the front side rises along (0, 0.5, 1),
    // whose dot with (0, -1, 0.5) is 0. e2 stays empty because the apex replaces it.
    const Face sides[] = {
        {{-0.5, -0.5, 0}, {1, 0, 0}, {}, Unit({0, -1, 0.5}), 8, 6, 0.25, 0.75, 0.2, 0.5, 0},
        {{0.5, 0.5, 0}, {-1, 0, 0}, {}, Unit({0, 1, 0.5}), 8, 6, 0.25, 0.75, 0.7, 1.0, 2},
        {{-0.5, 0.5, 0}, {0, -1, 0}, {}, Unit({-1, 0, 0.5}), 4, 6, 0.0, 0.25, 0.2, 0.5, 0},
        {{0.5, -0.5, 0}, {0, 1, 0}, {}, Unit({1, 0, 0.5}), 4, 6, 0.75, 1.0, 0.2, 0.5, 0},
    };
    for (const Face& f : sides) GridFace(g, f, &apex);
    g.Finish();
}

void Plane(Builder& g) {
    g.ma.SetPrimitiveParams(g.m, Vec3{12, 12, 0});
    // 13 x 13 vertices carry 12 x 12 cells, so the vertex above p is p + 13. That makes 169
    // vertices and 288 faces.
    for (int j = 0; j <= 12; ++j)
        for (int k = 0; k <= 12; ++k)
            g.Vertex(Vec3{k / 12.0 - 0.5, j / 12.0 - 0.5, 0}, Vec3{0, 0, 1}, k / 12.0, j / 12.0);
    for (int r = 0; r < 12; ++r)
        for (int c = 0; c < 12; ++c) {
            const int p = 13 * r + c;
            g.Face(kFirstAndLast, p, p + 1, p + 13);
            g.Face(kFirstTwo, p + 1, p + 14, p + 13);
        }
    g.Finish();
}

// Vertex 0 is the centre, and ring i starts at 1 + 24 (i - 1). The texture follows x and y
// directly, so the rings need no seam copy and close by wrapping the index.
void Disk(Builder& g) {
    g.ma.SetPrimitiveParams(g.m, Vec3{24, 12, 0});
    const Vec3 up{0, 0, 1};
    g.Vertex(Vec3{}, up, 0.5, 0.5);
    for (int i = 1; i <= 12; ++i) {
        const double r = i / 24.0;
        for (int j = 0; j < kSegments; ++j) {
            const double x = r * std::cos(j * kSegmentAngle), y = r * std::sin(j * kSegmentAngle);
            g.Vertex(Vec3{x, y, 0}, up, x + 0.5, y + 0.5);
        }
    }
    for (int i = 1; i < kSegments; ++i) g.Face(kFan, i, i + 1, 0);
    g.Face(kFan, kSegments, 1, 0);
    for (int b = 0; b <= 10; ++b)
        for (int j = 0; j < kSegments; ++j) {
            // The modulo joins the last segment to the ring's start: for b = 0 and j = 23, f is 24
            // and h is 1.
            const int f = 1 + 24 * b + j, h = 1 + 24 * b + (j + 1) % kSegments;
            g.Face(kFirstAndLast, f + 24, h + 24, f);
            g.Face(kFirstAndLast, h, f, h + 24);
        }
    g.Finish();
}

// One ring of 25 vertices around +z: radius, height, normal and v per segment.
struct Ring {
    double radius, z, v;
    // The normal at angle a.
    Vec3 (*normal)(double a, const Ring& r);
    // Outward reads it as the upward slope of the normal and FromCentre as the centre's height; Up
    // and Down ignore it.
    double nz;  // for the normal functions that need it
};

Vec3 Down(double, const Ring&) { return {0, 0, -1}; }
Vec3 Up(double, const Ring&) { return {0, 0, 1}; }
Vec3 Outward(double a, const Ring& r) { return Unit(Vec3{std::cos(a), std::sin(a), r.nz}); }
// Away from a centre on the axis, given as nz (its height); the radius along the ring.
Vec3 FromCentre(double a, const Ring& r) {
    const Vec3 p{r.radius * std::cos(a), r.radius * std::sin(a), r.z - r.nz};
    const double n = std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z);
    // Reached when the vertex coincides with the centre, where no direction exists; it then points
    // straight up or down.
    return n > 0.0 ? Vec3::Scale(p, 1.0 / n) : Vec3{0, 0, r.z > r.nz ? 1.0 : -1.0};
}

// Rings in order; a bottom fan from ring 0 when it is a pole, bands of two triangles between
// the rings that bands names (first ring of each), and a top fan onto the last ring.
void Rings(Builder& g, const std::vector<Ring>& rings, bool bottomFan, const std::vector<int>& bands) {
    for (const Ring& r : rings)
        for (int k = 0; k <= kSegments; ++k) {
            const double a = Angle(k);
            g.Vertex(Vec3{r.radius * std::cos(a), r.radius * std::sin(a), r.z}, r.normal(a, r), double(k) / kSegments,
                     r.v);
        }
    // Ring m's first vertex once the bottom pole's last copy is gone.
    const int shift = bottomFan ? 1 : 0;
    // Deleting one vertex of ring 0 moves the later rings down by one. With a bottom fan ring 1
    // starts at 24 and ring 2 at 49; without one they start at 25 and 50.
    auto start = [&](int m) { return m == 0 ? 0 : kRing * m - shift; };
    if (bottomFan) {
        // The pole has 25 copies for 24 triangles, so the last one goes before any face is
        // written. Triangle k then uses pole copy k and ring vertices 24 + k and 25 + k.
        g.Delete(kSegments);
        for (int k = 0; k < kSegments; ++k) g.Face(kFan, k, k + 25, k + 24);
    }
    for (int m : bands)
        for (int k = 0; k < kSegments; ++k) {
            // q is vertex k + 1 of the upper ring, and q - 25 is the one below it. Neighbouring
            // rings must therefore be exactly 25 vertices apart.
            const int q = start(m + 1) + k + 1;
            g.Face(kFirstTwo, q, q - 1, q - 26);
            g.Face(kFirstTwo, q - 26, q - 25, q);
        }
    const int top = start(int(rings.size()) - 1);
    // The last ring is the upper pole and loses its first copy. The bands written above use lower
    // rings, so their indices stay valid. Copy t then joins vertices t - 25 and t - 24 of the ring
    // below.
    g.Delete(top);
    for (int t = top; t < top + kSegments; ++t) g.Face(kFan, t - 25, t - 24, t);
    g.Finish();
}

std::vector<int> Span(int from, int to) {
    std::vector<int> v;
    for (int m = from; m <= to; ++m) v.push_back(m);
    return v;
}

void Cylinder(Builder& g) {
    g.ma.SetPrimitiveParams(g.m, Vec3{24, 12, 0});
    // The rims appear twice, once with the cap's normal and once with the side's, which keeps the
    // edge sharp. Bands 2 to 13 cover the side alone; the pairs of rim rings get no band between
    // them.
    std::vector<Ring> rings{{0, 0, 0, Down, 0}, {0.5, 0, 1.0 / 14, Down, 0}};
    for (int m = 2; m <= 14; ++m) rings.push_back({0.5, (m - 2) / 12.0, (m - 1) / 14.0, Outward, 0});
    rings.push_back({0.5, 1, 13.0 / 14, Up, 0});
    rings.push_back({0, 1, 1, Up, 0});
    Rings(g, rings, true, Span(2, 13));
}

void Sphere(Builder& g) {
    g.ma.SetPrimitiveParams(g.m, Vec3{24, 12, 0});
    std::vector<Ring> rings;
    for (int m = 0; m <= 12; ++m) {
        const double a = m * kSegmentAngle;
        // The radius at the upper pole is set to 0 outright, because the sine of the summed angle
        // is not exactly 0. Rings 0 and 12 are poles joined by fans, so the bands start from rings
        // 1 to 10.
        rings.push_back({m == 12 ? 0.0 : 0.5 * std::sin(a), 0.5 - 0.5 * std::cos(a), m / 12.0, FromCentre, 0.5});
    }
    Rings(g, rings, true, Span(1, 10));
}

void Cone(Builder& g) {
    g.ma.SetPrimitiveParams(g.m, Vec3{24, 12, 0});
    std::vector<Ring> rings{{0, 0, 0, Down, 0}, {0.5, 0, 0, Down, 0}};
    for (int m = 2; m <= 14; ++m) {
        const double z = (m - 2) / 12.0;
        // The side loses 0.5 of radius over a height of 1, so a normal with z part 0.5 before
        // normalising is perpendicular to it. At m = 14 the radius reaches 0 and the ring serves
        // as the apex of the top fan.
        rings.push_back({0.5 * (1.0 - z), z, (m - 1) / 13.0, Outward, 0.5});
    }
    Rings(g, rings, true, Span(2, 12));
}

void Dome(Builder& g) {
    g.ma.SetPrimitiveParams(g.m, Vec3{24, 6, 0});
    std::vector<Ring> rings;
    // The rings climb from 0 to 75 degrees in steps of 15 and a pole closes the top. There is no
    // bottom fan, so the base stays open and ring 0 keeps its 25 vertices.
    for (int m = 0; m <= 5; ++m) {
        const double e = m * kSegmentAngle;
        rings.push_back({0.5 * std::cos(e), 0.5 * std::sin(e), m / 6.0, FromCentre, 0});
    }
    rings.push_back({0, 0.5, 1, Up, 0});
    Rings(g, rings, false, Span(0, 4));
}

constexpr int kMarkerSizePref = 177;

// 10 x 10 x 10 small octahedra, sized against the mesh's scale so they look alike on screen.
void MarkerLattice(Builder& g) {
    g.ma.SetPrimitiveParams(g.m, Vec3{10, 10, 10});
    const double L = shotreads::PrefDouble(kMarkerSizePref) / 10.0;
    Vec3 s = g.ma.GetScale(g.m);
    // A flat scale would divide by zero: its zero components count as 1.
    s = Vec3{s.x == 0.0 ? 1.0 : s.x, s.y == 0.0 ? 1.0 : s.y, s.z == 0.0 ? 1.0 : s.z};
    const Vec3 u = Unit(s);
    // Dividing by the unit scale cancels the mesh's stretching. For scale (2, 2, 1), u is (2/3,
    // 2/3, 1/3), so hx = hy = 1.5 L and hz = 4.23 L; once scaled they are 3 L, 3 L and 4.23 L.
    const double hx = L / u.x, hy = L / u.y, hz = 1.41 * L / u.z;
    std::vector<Vec3> v;
    std::vector<MeshFaceRec> f;
    v.reserve(6000);
    f.reserve(8000);
    // Vertices 0 and 5 are the lower and upper tips. The middle corners are stored row by row, so
    // the way around them is 1, 2, 4, 3.
    static constexpr int kTris[8][3] = {{0, 2, 1}, {0, 4, 2}, {0, 3, 4}, {0, 1, 3},
                                        {5, 1, 2}, {5, 2, 4}, {5, 4, 3}, {5, 3, 1}};
    for (int layer = 0; layer < 10; ++layer)
        for (int row = 0; row < 10; ++row)
            for (int col = 0; col < 10; ++col) {
                const Vec3 c{col / 9.0 - 0.5, row / 9.0 - 0.5, layer / 9.0};
                const int first = int(v.size());
                const Vec3 offsets[6] = {{0, 0, -hz},  {-hx, -hy, 0}, {hx, -hy, 0},
                                         {-hx, hy, 0}, {hx, hy, 0},   {0, 0, hz}};
                for (const Vec3& o : offsets) v.push_back(Vec3::Add(c, o));
                for (const auto& t : kTris) {
                    MeshFaceRec r;
                    r.flags = kFan;
                    for (int k = 0; k < 3; ++k) r.v[k] = first + t[k];
                    f.push_back(r);
                }
            }
    // Writes by index without the Builder's counters, so no normals or texture coordinates are set
    // and just the position bounds are updated. The lattice has 6000 vertices and 8000 faces.
    for (size_t i = 0; i < v.size(); ++i) g.ma.SetVertex(g.m, int(i), v[i]);
    for (size_t i = 0; i < f.size(); ++i) g.ma.SetFace(g.m, int(i), f[i]);
    g.ma.UpdateBounds(g.m);
}

}  // namespace

int BuildPrimitiveMesh(MeshAccess& ma, int m, int type) {
    void (*build)(Builder&) = nullptr;
    switch (type) {
    case primitive::kBox: build = Box; break;
    case primitive::kPyramid: build = Pyramid; break;
    case primitive::kPlane: build = Plane; break;
    case primitive::kSphere: build = Sphere; break;
    case primitive::kCylinder: build = Cylinder; break;
    case primitive::kCone: build = Cone; break;
    case primitive::kDisk: build = Disk; break;
    case primitive::kDome: build = Dome; break;
    case primitive::kMarkerLattice: build = MarkerLattice; break;
    // An unknown type returns 0 before the mesh is touched, so its old geometry survives.
    default: return 0;
    }
    // The old geometry must go first, because the new Builder numbers vertices and faces from
    // zero.
    ma.ClearGeometry(m);
    ma.SetPrimitiveType(m, type);
    Builder g{ma, m};
    build(g);
    return 1;
}
