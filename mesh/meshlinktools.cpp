// The tools that tie a mesh to trackers: aligning it one link at a time, hanging it from a
// tracker, punching a vertex in where a tracker lies on it, and tying a tracker to a grid.
#include <cmath>
#include <optional>
#include <vector>

#include "lens/lensrec.h"
#include "mesh/meshaccess.h"
#include "scene/quascene.h"
#include "scene/tables.h"

namespace {

// Ties meshes to trackers by comparing positions in the image or in the world. The nearest and
// coincident tools project vertices and trackers through ImageView and link those that meet.
// LinkAndAlign works in stages chosen by the number of vertex links already present: move, then
// scale and turn, then swing about a hinge. The other tools hang a mesh from a tracker, split a
// face at one, or record a tracker's place relative to a triangle. Mesh moves are made in world
// space at the given frame, and checks come before changes.
constexpr const char* kSelectOne = "Please select one mesh and one tracker";
constexpr const char* kMustBeSolved = "The tracker must already be solved for this operation";
constexpr int kPerFrameSolved = 2;
constexpr int kAllEdges = 7;

// The index is checked before the status is read, since tracker numbers taken from stored links
// may be out of range.
bool Solved(const QuaScene& sc, int t) { return t >= 0 && t < sc.Trackers().GetCount() && sc.GetSolveStatus(t) != 0; }

int ShotOf(const QuaScene& sc, int t) {
    int shot = -1;
    sc.Trackers().GetShot(shot, t);
    return shot;
}

// The rotation taking a to b: [a, n x a, n] as columns times [b; n x b; n] as rows, which in
// row-vector form maps a onto b and leaves n alone.
Xform34 RotationBetween(const Vec3& a, const Vec3& b, const Vec3& n) {
    // Expects a, b and n to be unit vectors with n at right angles to the other two; otherwise the
    // result is no rotation. For a = (1,0,0), b = (0,1,0), n = (0,0,1), row 0 of the result is
    // (0,1,0), so a maps onto b.
    const Vec3 na = Vec3::Cross(n, a), nb = Vec3::Cross(n, b);
    const double A[3][3] = {{a.x, na.x, n.x}, {a.y, na.y, n.y}, {a.z, na.z, n.z}};
    const double B[3][3] = {{b.x, b.y, b.z}, {nb.x, nb.y, nb.z}, {n.x, n.y, n.z}};
    Xform34 r;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) r.R[i][j] = A[i][0] * B[0][j] + A[i][1] * B[1][j] + A[i][2] * B[2][j];
    return r;
}

// Any unit vector at right angles to u (a unit vector).
Vec3 Perpendicular(const Vec3& u) {
    // The switch at 0.9 keeps the chosen axis well away from u, so the cross product cannot come
    // near zero length.
    const Vec3 axis = std::fabs(u.x) < 0.9 ? Vec3{1, 0, 0} : Vec3{0, 1, 0};
    return Vec3::Unit(Vec3::Cross(u, axis));
}

// The rotation mapping unit u onto unit w about their common normal; parallel directions
// have no normal: the identity when they agree, a half turn when they are opposite.
Xform34 Align(const Vec3& u, const Vec3& w) {
    // Either sign of the normal gives the same rotation, because n enters the product twice. A
    // zero vector passed as u or w ends at the identity, since its dot product is 0.
    const Vec3 n = Vec3::Cross(w, u);
    if (n.Length() > 0) return RotationBetween(u, w, Vec3::Unit(n));
    if (Vec3::Dot(u, w) >= 0) return Xform34{};
    return RotationBetween(u, w, Perpendicular(u));
}

// r applied about the point p.
Xform34 About(const Xform34& r, const Vec3& p) {
    // The translation p - r(p) brings p back to where it was. For a half turn about z and p =
    // (1,0,0), r(p) is (-1,0,0) and the shift is (2,0,0).
    Xform34 x = r;
    const Vec3 q = r.MapDir(p);
    x.T[0] = p.x - q.x, x.T[1] = p.y - q.y, x.T[2] = p.z - q.z;
    return x;
}

bool Finite(double d) { return std::isfinite(d); }

constexpr int kTrackValid = 4;
constexpr double kNoTracker = 1e10;

// Image positions for a camera or object at a frame: x from -1 to 1 across the width, y from
// -1 (top) to 1 (bottom), through the camera's lens.
class ImageView {
public:
    // The lens is created last, so an early return leaves it empty and Usable() false. Callers
    // must check that before projecting, as OfWorld dereferences it.
    ImageView(QuaScene& sc, int obj, int frame) : sc_(sc), frame_(frame) {
        const int shot = obj >= 0 && obj < sc.Objects().GetCount() ? sc.Objects().GetShot(obj) : -1;
        Xform34 x;
        if (shot < 0 || sc.GetXformAt(obj, frame, x, nullptr) == 0) return;
        toObject_ = x.Inverse();
        // GetCamera replaces the object's index with that of its camera, which supplies the field
        // of view and lens; the transform above stays the object's own.
        int camera = obj;
        sc.GetCamera(camera);
        double fov = 0;
        sc.GetFovAtFrame(camera, frame, fov);
        // A field of view of 90 degrees gives tan 45 = 1 and so a factor of 1.
        f_ = 1.0 / std::tan(fov * 0.5);
        aspect_ = sc.GetAspect(shot);
        warp_ = sc.GetAttr268AtFrame(camera, frame);
        LensParams params;
        sc.GetLensParams(camera, frame, params);
        lens_.emplace(params, aspect_);
    }
    bool Usable() const { return lens_.has_value(); }
    // A world point's image position; false behind the camera.
    bool OfWorld(const Vec3& p, Vec2& out) const {
        const Vec3 q = toObject_.MapPoint(p);
        // The view looks along -z, so d is the depth in front. The extra term is added for y only,
        // hence both divisors must be positive. With factor and aspect 1 and no extra term, (1, 1,
        // -2) gives (0.5, -0.5) before the lens is applied.
        const double d = -q.z;
        if (d <= 0 || d + warp_ <= 0) return false;
        lens_->Distort(out, {f_ * q.x / d, -f_ * aspect_ * q.y / (d + warp_)}, f_);
        return std::isfinite(out.x) && std::isfinite(out.y);
    }
    // A tracker's: its solved position's, else its tracked position where valid.
    bool OfTracker(int t, Vec2& out) const {
        Vec3 p;
        // Once a solved position is found it decides the result, even when it lies behind the
        // camera. The tracked position serves only when there is no solved one.
        if (sc_.GetSolveStatus(t) != 0 && sc_.GetSolvedWorldPos(t, frame_, p)) return OfWorld(p, out);
        if ((sc_.GetStatusAtFrame(t, frame_) & kTrackValid) == 0) return false;
        double xy[2];
        sc_.GetPosAtFrame(xy, t, frame_, 0);
        out = {xy[0], xy[1]};
        return true;
    }

private:
    QuaScene& sc_;
    int frame_;
    Xform34 toObject_;
    double f_ = 1, aspect_ = 1, warp_ = 0;
    std::optional<LensRec> lens_;
};

// The radius of the tracker's box at the frame, in image units.
double SizeRadius(const QuaScene& sc, int t, int frame) {
    double wh[2];
    sc.GetSizeAtFrame(wh, t, frame);
    const double aspect = sc.GetShotAspect(t);
    // The side of a square with the box's area, corrected for aspect: 0.02 by 0.08 at aspect 4
    // gives sqrt(0.0016 / 4) = 0.02. An aspect that is not positive counts as 1.
    return std::sqrt(std::fabs(wh[0] * wh[1]) / (aspect > 0 ? aspect : 1.0));
}

double Distance(const Vec2& a, const Vec2& b) { return std::hypot(a.x - b.x, a.y - b.y); }

}  // namespace

// Each selected vertex is linked to the nearest of the object's trackers, provided it falls within
// that tracker's box radius. A link the vertex already has in that shot is replaced, and several
// vertices may share a tracker. Returns the number linked.
int MeshAccess::LinkSelectedToNearest(int m, int obj, int frame) {
    if (m < 0 || m >= Count()) return 0;
    const ImageView view(sc, obj, frame);
    if (!view.Usable()) return 0;
    const int trackers = sc.GetObjectTrackerCount(obj);
    int linked = 0;
    bool moved = false;
    for (int i = 0; i < SelectedVertexCount(m); ++i) {
        const int v = GetSelectedVertex(m, i);
        Vec2 at;
        if (v < 0 || v >= VertexCount(m) || !view.OfWorld(GetWorldVertex(m, v, frame), at)) continue;
        int best = -1;
        double bestDistance = kNoTracker;
        for (int k = 0; k < trackers; ++k) {
            int t = -1;
            sc.GetObjectTracker(t, obj, k);
            Vec2 p;
            if (t < 0 || !view.OfTracker(t, p)) continue;
            const double d = Distance(at, p);
            // The strict comparison lets the first of two equally near trackers win.
            if (d < bestDistance) best = t, bestDistance = d;
        }
        if (best < 0 || !(bestDistance < SizeRadius(sc, best, frame))) continue;
        LinkVertex(m, v, best);
        ++linked;
        Vec3 p;
        // An unsolved tracker is linked without moving the vertex, and a vertex already within
        // 1e-4 in the image stays put.
        if (bestDistance > 1e-4 && sc.GetSolveStatus(best) != 0 && sc.GetSolvedWorldPos(best, frame, p)) {
            SetWorldVertex(m, v, p, frame);
            moved = true;
        }
    }
    if (moved) UpdateBounds(m);
    return linked;
}

// Works from the selected trackers and considers all vertices. Vertices at different depths that
// share an image point are all linked. The result counts links written, so a vertex matched by two
// trackers of one shot counts twice though the later link replaces the earlier.
int MeshAccess::LinkCoincidentVertices(int m, int obj, int frame) {
    if (m < 0 || m >= Count()) return 0;
    const ImageView view(sc, obj, frame);
    if (!view.Usable()) return 0;
    const int n = VertexCount(m);
    std::vector<Vec2> image(static_cast<size_t>(n));
    std::vector<uint8_t> seen(size_t(n), 0);
    // Vertices are projected once here instead of once per tracker; those without an image
    // position are marked unseen and skipped.
    for (int v = 0; v < n; ++v) seen[size_t(v)] = view.OfWorld(GetWorldVertex(m, v, frame), image[size_t(v)]);
    int linked = 0;
    for (int i = 0; i < sc.Trackers().GetSelectedCount(); ++i) {
        int t = -1;
        sc.Trackers().GetSelected(t, i);
        Vec2 p;
        if (t < 0 || !view.OfTracker(t, p)) continue;
        for (int v = 0; v < n; ++v) {
            if (!seen[size_t(v)] || std::fabs(image[size_t(v)].x - p.x) >= 1e-5 ||
                std::fabs(image[size_t(v)].y - p.y) >= 1e-5)
                continue;
            LinkVertex(m, v, t);
            ++linked;
        }
    }
    return linked;
}

// A negative t detaches the mesh from its present tracker, and is an error when it has none. A
// locked mesh returns 0 with no message.
int MeshAccess::AttachToTracker(int m, int t, int frame, StrBuf& message) {
    if (m < 0) {
        message.AssignC(kSelectOne);
        return 0;
    }
    if (IsLocked(m)) return 0;
    if (t < 0) {
        if (GetParentTracker(m) < 0) {
            message.AssignC(kSelectOne);
            return 0;
        }
    } else if (!Solved(sc, t)) {
        message.AssignC(kMustBeSolved);
        return 0;
    }
    // Read before anything changes: re-parenting and hanging from the tracker both keep the
    // mesh where it is at the frame.
    const Xform34 world = GetWorldXform(m, frame);
    if (t >= 0) {
        int obj = -1;
        sc.Trackers().GetObject(obj, t);
        const bool camera = obj >= 0 && sc.IsCamera(obj);
        // For a camera's tracker or one solved per frame the mesh must have no parent object.
        // Otherwise it takes the tracker's object as parent.
        if (camera || sc.GetSolveStatus(t) == kPerFrameSolved) {
            if (GetParentObject(m) >= 0) SetParentObject(m, -1);
        } else if (GetParentObject(m) != obj) {
            SetParentObject(m, obj);
        }
    }
    SetParentTracker(m, t);
    // Comes after both parents are set, so that the saved world placement is applied under the new
    // ones.
    SetWorldXform(m, frame, world);
    return 1;
}

// Each call uses up one selected vertex and one solved tracker. With no links the mesh is moved,
// with one it is scaled and turned, and with two it swings about the line they fix. Every refusal
// happens before the mesh is touched.
int MeshAccess::LinkAndAlign(int m, int t, int frame, StrBuf& message) {
    auto fail = [&](const char* text) {
        message.AssignC(text);
        return 0;
    };
    if (m < 0) return fail("Must have set an edit mesh");
    if (t < 0) return fail("Needs to be exactly one tracker selected");
    if (SelectedVertexCount(m) != 1) return fail("Needs to be exactly one vertex selected");
    const int links = GetLinkCount(m);
    if (links >= 3) return fail("Too many existing single-tracker links on this mesh for this operation");
    if (!Solved(sc, t)) return fail(kMustBeSolved);
    const int v = GetSelectedVertex(m, 0);
    const int shot = ShotOf(sc, t);
    if (GetLinkedTracker(m, shot, v) >= 0) return fail("The vertex is already linked, remove that link");
    if (CountTrackerLinks(m, t) > 0) return fail("The tracker is already linked, remove that link");
    MeshTrackerLink l0, l1;
    if (links >= 1) GetLink(m, 0, l0);
    if (links >= 2) GetLink(m, 1, l1);
    if ((links >= 1 && !Solved(sc, l0.tracker)) || (links >= 2 && !Solved(sc, l1.tracker)))
        return fail("The linked tracker must already be solved for this operation");

    Vec3 T, TA;
    sc.GetSolvedWorldPos(t, frame, T);
    if (links >= 1) sc.GetSolvedWorldPos(l0.tracker, frame, TA);
    // Reads the vertex afresh on each call, so later steps see the effect of earlier moves.
    auto V = [&](int k) { return GetWorldVertex(m, k, frame); };
    auto moveWorld = [&](const Xform34& after) { SetWorldXform(m, frame, GetWorldXform(m, frame).Compose(after)); };
    if (links == 0) {
        Xform34 shift;
        const Vec3 d = T - V(v);
        shift.T[0] = d.x, shift.T[1] = d.y, shift.T[2] = d.z;
        moveWorld(shift);
        LinkVertex(m, v, t);
        return 1;
    }
    if (links == 1) {
        const int b = l0.vertex;
        // Coincident vertices give no scale: the mesh keeps its own.
        const double f = (T - TA).Length() / (V(v) - V(b)).Length();
        if (Finite(f) && f > 0) SetScale(m, GetScale(m) * f);
        // Scaling may have carried the linked vertex off its tracker, so it is put back first. The
        // turn about TA then leaves it there and swings the new vertex towards T.
        Xform34 shift;
        const Vec3 d = TA - V(b);
        shift.T[0] = d.x, shift.T[1] = d.y, shift.T[2] = d.z;
        moveWorld(shift);
        const Vec3 u = Vec3::Unit(V(v) - V(b)), w = Vec3::Unit(T - TA);
        moveWorld(About(Align(u, w), TA));
        LinkVertex(m, v, t);
        return 1;
    }
    // k is the hinge through the first tracker and the second linked vertex. n1 and n2 are the
    // normals of the planes that hold the hinge and, in turn, the selected vertex and T. Turning
    // n1 onto n2 about k brings the vertex to T's side of the hinge without changing the scale.
    const Vec3 k = Vec3::Unit(V(l1.vertex) - TA);
    const Vec3 n1 = Vec3::Unit(Vec3::Cross(k, V(v) - TA)), n2 = Vec3::Unit(Vec3::Cross(k, T - TA));
    // A hinge or a point on it gives no axis: nothing turns.
    if (k.Length() > 0 && n1.Length() > 0 && n2.Length() > 0) moveWorld(About(RotationBetween(n1, n2, k), TA));
    // The vertex need not land on T, so a triangle link with T's weights is stored instead of a
    // third vertex link.
    MeshTriLink tri;
    tri.tracker = t;
    tri.shot = shot;
    tri.v[0] = l0.vertex, tri.v[1] = l1.vertex, tri.v[2] = v;
    double w[3];
    TriangleBarycentric(V(l0.vertex), V(l1.vertex), V(v), T, w);
    for (int i = 0; i < 3; ++i) tri.w[i] = float(w[i]);
    SetTriLink(m, GetTriLinkCount(m), tri);
    return 1;
}

// Replaces the face seen at the tracker by three that meet in a new vertex. The ray is cast
// towards the unwarped tracker position, and the hit is warped back before its weights are taken.
int MeshAccess::PunchVertexAtTracker(int m, int t, int frame) {
    if (!Solved(sc, t)) return 0;
    Vec3 T;
    sc.GetSolvedWorldPos(t, frame, T);
    int obj = -1;
    sc.Trackers().GetObject(obj, t);
    Xform34 x;
    sc.Objects().GetXform(obj, frame, x);
    const Vec3 origin = x.Translation();
    Vec3 target;
    sc.UnwarpPoint(target, obj, frame, T);
    const Vec3 dir = Vec3::Unit(target - origin);
    Vec3 normal;
    int face = -1;
    const double s = IntersectRay(m, frame, obj, origin, dir, &normal, &face);
    if (s < 0 || face < 0) return 0;
    // The corners are copied now because the face is deleted before the new ones are built.
    const MeshFaceRec hit = GetFace(m, face);
    const int a = hit.v[0], b = hit.v[1], c = hit.v[2];
    // The weights come first: a failed solve leaves the mesh as it was.
    Vec3 at;
    sc.WarpPoint(at, obj, frame, origin + dir * s);
    double w[3];
    if (!TriangleBarycentric(GetWorldVertex(m, a, frame), GetWorldVertex(m, b, frame), GetWorldVertex(m, c, frame), at,
                             w))
        return 0;

    DeleteFace(m, face);
    // The old vertex count is the index just past the end, so writing there appends. The vertex
    // goes to the tracker's position, while its attributes are blended at the point where the ray
    // hit.
    const int v = VertexCount(m);
    SetWorldVertex(m, v, T, frame);
    UpdateBounds(m);
    if (HasTexCoords(m)) {
        double ta[2], tb[2], tc[2];
        GetTexCoord(m, a, ta), GetTexCoord(m, b, tb), GetTexCoord(m, c, tc);
        const double uv[2] = {w[0] * ta[0] + w[1] * tb[0] + w[2] * tc[0], w[0] * ta[1] + w[1] * tb[1] + w[2] * tc[1]};
        SetTexCoord(m, v, uv);
        UpdateTexCoordBounds(m);
    }
    if (VertexColorCount(m) > 0) {
        const int ca = GetVertexColor(m, a), cb = GetVertexColor(m, b), cc = GetVertexColor(m, c);
        int packed = 0;
        // Blends the three 8-bit channels separately. Weights 0.5, 0.25, 0.25 with values 200,
        // 100, 100 give 150.
        for (int shift = 0; shift < 24; shift += 8) {
            const double ch =
                w[0] * ((ca >> shift) & 255) + w[1] * ((cb >> shift) & 255) + w[2] * ((cc >> shift) & 255);
            packed |= (int(std::rint(ch)) & 255) << shift;
        }
        SetVertexColor(m, v, packed);
    }
    if (HasNormals(m)) SetNormal(m, v, normal);
    const int corners[3] = {a, b, c};
    for (int i = 0; i < 3; ++i) {
        MeshFaceRec f;
        f.flags = kAllEdges;
        // The fan (v,a,b), (v,b,c), (v,c,a) keeps the winding of the face it replaces.
        f.v[0] = v, f.v[1] = corners[i], f.v[2] = corners[(i + 1) % 3];
        SetFace(m, FaceCount(m), f);
    }
    ClearVertexSelection(m);
    SelectVertex(m, v);
    // A mesh without vertex links gains none here.
    if (GetLinkCount(m) > 0) LinkVertex(m, v, t);
    return 1;
}

int MeshAccess::LinkTrackerToPrimitive(int m, int t, int frame) {
    if (!Solved(sc, t)) return 0;
    Vec3 T;
    sc.GetSolvedWorldPos(t, frame, T);
    // The mesh must be a grid with e + 1 vertices in a row. Parameters 4 and 3 give e = 4 and h =
    // 3 * 5 = 15, so the triangle uses vertices 0, 4 and 15, three corners of the grid.
    const Vec3 p = GetPrimitiveParams(m);
    const int e = int(std::rint(p.x));
    const int h = int(std::rint(p.y)) * (e + 1);
    MeshTriLink tri;
    tri.tracker = t;
    tri.shot = ShotOf(sc, t);
    tri.v[0] = 0, tri.v[1] = e, tri.v[2] = h;
    double w[3];
    // The weights are stored whether or not the solve succeeded (1/3 each when it failed).
    TriangleBarycentric(GetWorldVertex(m, 0, frame), GetWorldVertex(m, e, frame), GetWorldVertex(m, h, frame), T, w);
    for (int i = 0; i < 3; ++i) tri.w[i] = float(w[i]);
    SetTriLink(m, GetTriLinkCount(m), tri);
    return 1;
}
