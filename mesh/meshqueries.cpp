// Ray casts, surface normals, face picks, the selected centre, boxes and closest points of one
// mesh. The heavy ones run on the task server with one 64-byte slot per worker, reduced in
// worker order by the caller: a later slot wins only when strictly better.
#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "base/parallel/parallelserver.h"
#include "base/parallel/serverchoice.h"
#include "mesh/meshaccess.h"
#include "mesh/meshgeom.h"
#include "mesh/meshlists.h"
#include "numerics/svd.h"
#include "scene/objecttypes.h"
#include "scene/quascene.h"
#include "scene/tables.h"

namespace {

using namespace meshattr;

constexpr double kBig = 3.4028234663852886e38;
constexpr double kNoHit = 1e10;

// A null server is the process-wide one.
int Workers(const ParallelServer* server = nullptr) {
    return std::max(server ? server->Workers() : ParallelServer::WorkerCount(), 1);
}
int Quantum(int count, int floor, const ParallelServer* server = nullptr) {
    return std::max(count / (Workers(server) * 4), floor);
}
const MeshFaceRec* Faces(const QuaScene& sc, int m, int& count) {
    const ListHdr* list = meshlists::Find(sc, m, kFaces, int(sizeof(MeshFaceRec)));
    count = list ? list->Count() : 0;
    return count > 0 ? reinterpret_cast<const MeshFaceRec*>(list->ElemAddress(0)) : nullptr;
}

const Vec3* Vertices(const QuaScene& sc, int m, int& count) {
    const ListHdr* list = meshlists::Find(sc, m, kVertices, int(sizeof(Vec3)));
    count = list ? list->Count() : 0;
    return count > 0 ? reinterpret_cast<const Vec3*>(list->ElemAddress(0)) : nullptr;
}

bool Valid(const MeshFaceRec& f, int n) {
    // Unsigned: a negative index compares above n; one branch for the three corners.
    const uint32_t u = uint32_t(n);
    return (uint32_t(f.v[0]) < u) & (uint32_t(f.v[1]) < u) & (uint32_t(f.v[2]) < u);
}

// Positions of whichever kind the geometry holds, widened.
struct Positions {
    const double* d = nullptr;
    const float* f = nullptr;
    Vec3 operator[](int64_t i) const {
        if (d) return {d[3 * i], d[3 * i + 1], d[3 * i + 2]};
        return {f[3 * i], f[3 * i + 1], f[3 * i + 2]};
    }
};

struct alignas(64) IntersectSlot {
    Vec3 normal;
    double distance = kNoHit;
    int32_t face = -1;
};
struct alignas(64) ClosestSlot {
    Vec3 point;
    double w[3] = {0, 0, 0};
    double distance = 0;
    int32_t face = -1;
};
struct alignas(64) CenterSlot {
    Vec3 sum;
    int32_t count = 0;
};
static_assert(sizeof(IntersectSlot) == 64 && sizeof(ClosestSlot) == 64 && sizeof(CenterSlot) == 64);

class MeshIntADCTask : public ParallelTask {
public:
    MeshIntADCTask(Positions src, const DepthWarp& warp, double* d, float* f) : src_(src), warp_(warp), d_(d), f_(f) {}
    int Run(int start, int count, int) override {
        for (int i = start; i < start + count; ++i) {
            Vec3 p;
            warp_.Apply(p, src_[i]);
            if (d_)
                d_[3 * int64_t(i)] = p.x, d_[3 * int64_t(i) + 1] = p.y, d_[3 * int64_t(i) + 2] = p.z;
            else
                f_[3 * int64_t(i)] = float(p.x), f_[3 * int64_t(i) + 1] = float(p.y),
                       f_[3 * int64_t(i) + 2] = float(p.z);
        }
        return 0;
    }

private:
    Positions src_;
    const DepthWarp& warp_;
    double* d_;
    float* f_;
};

// Corner i of a position array of three T a vertex, widened.
template <class T>
Vec3 At(const T* p, int64_t i) {
    return {double(p[3 * i]), double(p[3 * i + 1]), double(p[3 * i + 2])};
}

// (c - b) . ((a - b) x n) and (d - b) . ((a - b) x n) agree in sign, d strictly.
inline bool SameSide(const Vec3& a, const Vec3& b, const Vec3& n, const Vec3& c, const Vec3& d) {
    const Vec3 m = Vec3::Cross(a - b, n);
    const double side = Vec3::Dot(d - b, m);
    return Vec3::Dot(c - b, m) < 0 ? side < 0 : side > 0;
}

// Each vertex's side of the ray's line, as four bits: its offset across the ray (a shear in the
// plane of the direction's largest axis) beyond a tolerance, above or below, on either axis. A
// face whose three corners share a bit lies wholly off the line. The tolerance, far above the
// rounding of the coordinates involved, keeps every face the exact test could hit.
class MeshRayOutcodeTask : public ParallelTask {
public:
    MeshRayOutcodeTask(Positions pos, const Vec3& origin, const Vec3& dir, uint8_t* out) : pos_(pos), out_(out) {
        const double d[3] = {dir.x, dir.y, dir.z}, o[3] = {origin.x, origin.y, origin.z};
        k_ = std::fabs(d[0]) >= std::fabs(d[1]) ? (std::fabs(d[0]) >= std::fabs(d[2]) ? 0 : 2)
                                                : (std::fabs(d[1]) >= std::fabs(d[2]) ? 1 : 2);
        i_ = (k_ + 1) % 3, j_ = (k_ + 2) % 3;
        si_ = d[i_] / d[k_], sj_ = d[j_] / d[k_];
        oi_ = o[i_], oj_ = o[j_], ok_ = o[k_];
    }
    static bool Usable(const Vec3& dir) { return dir.x != 0.0 || dir.y != 0.0 || dir.z != 0.0; }
    int Run(int start, int count, int) override {
        if (pos_.d) return RunOn(pos_.d, start, count);
        const int done = k_ == 0 ? RunFour<0>(pos_.f, start, count)
                                 : (k_ == 1 ? RunFour<1>(pos_.f, start, count) : RunFour<2>(pos_.f, start, count));
        return RunOn(pos_.f, start + done, count - done);
    }

private:
    // Four vertices at a time in single precision, whose rounding lies far inside the
    // tolerance; the vertices done.
    template <int K>
    int RunFour(const float* p, int start, int count) {
        constexpr int I = (K + 1) % 3, J = (K + 2) % 3;
        const double wk = 1 + std::fabs(si_) + std::fabs(sj_);
        const __m128 oi = _mm_set1_ps(float(oi_)), oj = _mm_set1_ps(float(oj_)), ok = _mm_set1_ps(float(ok_));
        const __m128 si = _mm_set1_ps(float(si_)), sj = _mm_set1_ps(float(sj_)), w = _mm_set1_ps(float(wk));
        const __m128 oa = _mm_set1_ps(float(std::fabs(oi_) + std::fabs(oj_) + std::fabs(ok_) * wk));
        const __m128 eps = _mm_set1_ps(1e-5f), sign = _mm_set1_ps(-0.0f);
        const __m128i bit[4] = {_mm_set1_epi32(1), _mm_set1_epi32(2), _mm_set1_epi32(4), _mm_set1_epi32(8)};
        int done = 0;
        for (; done + 4 <= count; done += 4) {
            const float* q = p + 3 * (int64_t(start) + done);
            // x0 y0 z0 x1 | y1 z1 x2 y2 | z2 x3 y3 z3 into x, y and z of the four.
            const __m128 a = _mm_loadu_ps(q), b = _mm_loadu_ps(q + 4), c = _mm_loadu_ps(q + 8);
            const __m128 bc = _mm_shuffle_ps(b, c, _MM_SHUFFLE(1, 1, 2, 2));
            const __m128 ab = _mm_shuffle_ps(a, b, _MM_SHUFFLE(0, 0, 1, 1));
            const __m128 bc2 = _mm_shuffle_ps(b, c, _MM_SHUFFLE(2, 2, 3, 3));
            const __m128 ab2 = _mm_shuffle_ps(a, b, _MM_SHUFFLE(1, 1, 2, 2));
            const __m128 axis[3] = {_mm_shuffle_ps(a, bc, _MM_SHUFFLE(2, 0, 3, 0)),
                                    _mm_shuffle_ps(ab, bc2, _MM_SHUFFLE(2, 0, 2, 0)),
                                    _mm_shuffle_ps(ab2, c, _MM_SHUFFLE(3, 0, 2, 0))};
            const __m128 pi = axis[I], pj = axis[J], pk = axis[K];
            const __m128 rk = _mm_sub_ps(pk, ok);
            const __m128 x = _mm_sub_ps(_mm_sub_ps(pi, oi), _mm_mul_ps(si, rk));
            const __m128 y = _mm_sub_ps(_mm_sub_ps(pj, oj), _mm_mul_ps(sj, rk));
            const __m128 size = _mm_add_ps(_mm_add_ps(oa, _mm_andnot_ps(sign, pi)),
                                           _mm_add_ps(_mm_andnot_ps(sign, pj), _mm_mul_ps(_mm_andnot_ps(sign, pk), w)));
            const __m128 tol = _mm_mul_ps(eps, size), low = _mm_xor_ps(tol, sign);
            auto bits = [](__m128 mask, __m128i b) { return _mm_and_si128(_mm_castps_si128(mask), b); };
            const __m128i code =
                _mm_or_si128(_mm_or_si128(bits(_mm_cmpgt_ps(x, tol), bit[0]), bits(_mm_cmplt_ps(x, low), bit[1])),
                             _mm_or_si128(bits(_mm_cmpgt_ps(y, tol), bit[2]), bits(_mm_cmplt_ps(y, low), bit[3])));
            const __m128i words = _mm_packs_epi32(code, code);
            const int32_t four = _mm_cvtsi128_si32(_mm_packus_epi16(words, words));
            std::memcpy(out_ + start + done, &four, 4);
        }
        return done;
    }

    template <class T>
    int RunOn(const T* p, int start, int count) {
        const double wk = 1 + std::fabs(si_) + std::fabs(sj_);
        const double oa = std::fabs(oi_) + std::fabs(oj_) + std::fabs(ok_) * wk;
        for (int64_t v = start; v < int64_t(start) + count; ++v) {
            const double pi = double(p[3 * v + i_]), pj = double(p[3 * v + j_]), pk = double(p[3 * v + k_]);
            const double rk = pk - ok_;
            const double x = (pi - oi_) - si_ * rk, y = (pj - oj_) - sj_ * rk;
            const double tol = 1e-5 * (oa + std::fabs(pi) + std::fabs(pj) + std::fabs(pk) * wk);
            out_[v] = uint8_t((x > tol) | (x < -tol) << 1 | (y > tol) << 2 | (y < -tol) << 3);
        }
        return 0;
    }

    Positions pos_;
    uint8_t* out_;
    int k_, i_, j_;
    double si_, sj_, oi_, oj_, ok_;
};

class MeshIntersectTask : public ParallelTask {
public:
    MeshIntersectTask(Positions pos, int vertices, const MeshFaceRec* faces, const Vec3& origin, const Vec3& dir,
                      int workers)
        : pos_(pos), vertices_(vertices), faces_(faces), origin_(origin), dir_(dir), slots_(size_t(workers)) {}
    // Faces whose corners' codes share a bit are passed over: the line cannot meet them.
    void SetOutcodes(const uint8_t* codes) { codes_ = codes; }
    int Run(int start, int count, int worker) override {
        return pos_.d ? RunOn(pos_.d, start, count, worker) : RunOn(pos_.f, start, count, worker);
    }
    double BestHit(Vec3* normal, int* face) const {
        const IntersectSlot* best = nullptr;
        // Each worker's ranges come in ascending order; across workers an equal distance goes
        // to the lower face, so the answer does not depend on which worker took which range.
        for (const IntersectSlot& s : slots_)
            if (s.face >= 0 &&
                (!best || s.distance < best->distance || (s.distance == best->distance && s.face < best->face)))
                best = &s;
        if (!best) return -1.0;
        if (normal) *normal = Vec3::Unit(best->normal);
        if (face) *face = best->face;
        return best->distance;
    }

private:
    // The plane parameter and the side tests do not depend on the normal's length, so only
    // the winner's normal is made a unit.
    template <class T>
    int RunOn(const T* p, int start, int count, int worker) {
        IntersectSlot best;
        for (int t = start; t < start + count; ++t) {
            const MeshFaceRec& f = faces_[t];
            if (!Valid(f, vertices_)) continue;
            if (codes_ && (codes_[f.v[0]] & codes_[f.v[1]] & codes_[f.v[2]])) continue;
            const Vec3 a = At(p, f.v[0]), b = At(p, f.v[1]), c = At(p, f.v[2]);
            const Vec3 n = Vec3::Cross(b - a, c - a);
            const double den = Vec3::Dot(dir_, n);
            if (den == 0.0) continue;
            const double s = Vec3::Dot(a - origin_, n) / den;
            if (!(s >= 0.0 && s < best.distance)) continue;
            const Vec3 hit = origin_ + dir_ * s;
            if (!SameSide(b, a, n, c, hit) || !SameSide(c, a, n, b, hit) || !SameSide(c, b, n, a, hit)) continue;
            best.normal = n, best.distance = s, best.face = t;
        }
        IntersectSlot& slot = slots_[size_t(worker)];
        if (best.face >= 0 && (slot.face < 0 || best.distance < slot.distance)) slot = best;
        return 0;
    }

    Positions pos_;
    int vertices_;
    const MeshFaceRec* faces_;
    Vec3 origin_, dir_;
    const uint8_t* codes_ = nullptr;
    std::vector<IntersectSlot> slots_;
};

// Each vertex's place against the cube of half-side h around q, as six bits: below or above it
// on each axis. A face whose corners share a bit lies wholly outside the cube.
class ClosestOutcodeTask : public ParallelTask {
public:
    ClosestOutcodeTask(const Vec3* v, const Vec3& q, double h, uint8_t* out) : v_(v), q_(q), h_(h), out_(out) {}
    int Run(int start, int count, int) override {
        // x and y side by side; a NaN sets no bit, so its faces stay in.
        const __m128d loXY = _mm_set_pd(q_.y - h_, q_.x - h_), hiXY = _mm_set_pd(q_.y + h_, q_.x + h_);
        const __m128d loZ = _mm_set_sd(q_.z - h_), hiZ = _mm_set_sd(q_.z + h_);
        for (int i = start; i < start + count; ++i) {
            const double* p = &v_[i].x;
            const __m128d xy = _mm_loadu_pd(p), z = _mm_load_sd(p + 2);
            out_[i] = uint8_t(_mm_movemask_pd(_mm_cmplt_pd(xy, loXY)) | _mm_movemask_pd(_mm_cmpgt_pd(xy, hiXY)) << 2 |
                              (_mm_movemask_pd(_mm_cmplt_sd(z, loZ)) & 1) << 4 |
                              (_mm_movemask_pd(_mm_cmpgt_sd(z, hiZ)) & 1) << 5);
        }
        return 0;
    }

private:
    const Vec3* v_;
    Vec3 q_;
    double h_;
    uint8_t* out_;
};

// The distance from q of the nearest first corner among a sample of the valid faces: no
// nearest point lies farther (unless that face is degenerate).
double SampledReach(const Vec3* v, int vertices, const MeshFaceRec* faces, int count, const Vec3& q) {
    double best = kBig;
    for (int t = 0; t < count; t += 16)
        if (Valid(faces[t], vertices)) {
            const Vec3 e = q - v[faces[t].v[0]];
            best = std::min(best, Vec3::Dot(e, e));
        }
    return std::sqrt(best);
}

class ClosestOnMeshTask : public ParallelTask {
public:
    ClosestOnMeshTask(const Vec3* v, int vertices, const MeshFaceRec* faces, const Vec3& q, double maxDistance,
                      double reach, int workers)
        : v_(v),
          vertices_(vertices),
          faces_(faces),
          q_(q),
          reach_(std::min(reach, maxDistance)),
          slots_(size_t(workers)) {
        for (ClosestSlot& s : slots_) s.distance = maxDistance;
        const double scale = std::max({std::fabs(q.x), std::fabs(q.y), std::fabs(q.z)});
        // Room for the rounding of the bound and of a face's own solve.
        slack_ = 1e-6 * scale;
        limit_ = reach_ * (1 + 1e-6) + slack_;
    }
    // Faces whose corners' codes share a bit are passed over.
    void SetOutcodes(const uint8_t* codes) { codes_ = codes; }
    double Limit() const { return limit_; }
    int Run(int start, int count, int worker) override {
        ClosestSlot& slot = slots_[size_t(worker)];
        for (int t = start; t < start + count; ++t) {
            const MeshFaceRec& f = faces_[t];
            if (!Valid(f, vertices_)) continue;
            if (codes_ && (codes_[f.v[0]] & codes_[f.v[1]] & codes_[f.v[2]])) continue;
            if (!Beyond(f, slot.distance)) TestFace(t, slot);
        }
        return 0;
    }
    // Whether the answer lies beyond the bound, which then came from a corner whose face gave
    // no point (a degenerate one): the faces passed over may hold it after all.
    bool BoundMissed() const {
        double best = slots_.front().distance;
        for (const ClosestSlot& s : slots_) best = std::min(best, s.distance);
        return best > reach_;
    }
    double Best(MeshClosestRec& out) const {
        const ClosestSlot* best = nullptr;
        for (const ClosestSlot& s : slots_)
            if (s.face >= 0 &&
                (!best || s.distance < best->distance || (s.distance == best->distance && s.face < best->face)))
                best = &s;
        out = MeshClosestRec{};
        if (!best) return -1.0;
        out.point[0] = best->point.x, out.point[1] = best->point.y, out.point[2] = best->point.z;
        std::memcpy(out.w, best->w, sizeof out.w);
        out.face = best->face;
        return best->distance;
    }

private:
    // Whether the face's box lies farther from q than any answer can: no point of the face
    // is nearer than its box.
    // The worker's best so far bounds it as well: a face farther than that cannot replace it.
    bool Beyond(const MeshFaceRec& f, double best) const {
        const Vec3 &a = v_[f.v[0]], &b = v_[f.v[1]], &c = v_[f.v[2]];
        auto gap = [](double x, double p, double r, double s) {
            return std::max({std::min({p, r, s}) - x, x - std::max({p, r, s}), 0.0});
        };
        const double gx = gap(q_.x, a.x, b.x, c.x), gy = gap(q_.y, a.y, b.y, c.y), gz = gap(q_.z, a.z, b.z, c.z);
        const double limit = std::min(limit_, best * (1 + 1e-6) + slack_);
        return gx * gx + gy * gy + gz * gz > limit * limit;
    }
    void TestFace(int t, ClosestSlot& slot) const {
        const MeshFaceRec& f = faces_[t];
        if (!Valid(f, vertices_)) return;
        const Vec3 v0 = v_[f.v[0]], v1 = v_[f.v[1]], v2 = v_[f.v[2]];
        const Vec3 n = Vec3::Unit(Vec3::Cross(v1 - v0, v2 - v0));
        const double e = Vec3::Dot(q_ - v0, n);
        if (!(std::fabs(e) < slot.distance)) return;
        const Vec3 qp = q_ - n * e;
        double w[3];
        if (!TriangleBarycentric(v0, v1, v2, qp, w)) return;
        Vec3 p = qp;
        double pw[3] = {w[0], w[1], w[2]};
        // The nearest point of edge a-b, with the weights of its ends at their corners.
        auto edge = [&](const Vec3& a, const Vec3& b, int ia, int ib) {
            const Vec3 ab = b - a;
            const double len2 = Vec3::Dot(ab, ab);
            if (len2 == 0.0) return false;  // a collapsed edge has no parameter
            const double s = std::clamp(Vec3::Dot(qp - a, ab) / len2, 0.0, 1.0);
            p = a + ab * s;
            pw[0] = pw[1] = pw[2] = 0.0;
            pw[ia] = 1.0 - s;
            pw[ib] = s;
            return true;
        };
        bool ok = true;
        if (w[0] < 0 && w[0] <= w[1] && w[0] <= w[2])
            ok = edge(v1, v2, 1, 2);
        else if (w[1] < 0 && w[1] <= w[0] && w[1] <= w[2])
            ok = edge(v0, v2, 0, 2);
        else if (w[2] < 0 && w[2] <= w[0] && w[2] <= w[1])
            ok = edge(v0, v1, 0, 1);
        if (!ok) return;
        const double d = (q_ - p).Length();
        if (d < slot.distance) {
            slot.point = p;
            std::memcpy(slot.w, pw, sizeof pw);
            slot.distance = d;
            slot.face = t;
        }
    }

    const Vec3* v_;
    int vertices_;
    const MeshFaceRec* faces_;
    Vec3 q_;
    double reach_, limit_, slack_;
    const uint8_t* codes_ = nullptr;
    std::vector<ClosestSlot> slots_;
};

class MeshSelectedCenterTask : public ParallelTask {
public:
    MeshSelectedCenterTask(Positions pos, int vertices, const int32_t* selected)
        : pos_(pos), vertices_(vertices), selected_(selected), slots_(size_t(Workers())) {}
    int Run(int start, int count, int worker) override {
        CenterSlot& slot = slots_[size_t(worker)];
        for (int i = start; i < start + count; ++i) {
            const int32_t v = selected_[i];
            if (v < 0 || v >= vertices_) continue;
            slot.sum += pos_[v];
            ++slot.count;
        }
        return 0;
    }
    Vec3 Result() const {
        Vec3 sum;
        int64_t n = 0;
        for (const CenterSlot& s : slots_) sum += s.sum, n += s.count;
        return n != 0 ? sum * (1.0 / double(n)) : Vec3{};
    }

private:
    Positions pos_;
    int vertices_;
    const int32_t* selected_;
    std::vector<CenterSlot> slots_;
};

// The world corners of face f from the cached positions; false for a face outside the mesh.
bool WorldCorners(QuaScene& sc, MeshAccess& meshes, int m, int f, int frame, Vec3 c[3]) {
    MeshGeom* g = GetMeshGeom(sc, m, frame);
    if (!g) return false;
    g->Prepare(0);
    int faces;
    const MeshFaceRec* list = Faces(sc, m, faces);
    if (!list || f < 0 || f >= faces || !Valid(list[f], g->vertexCount)) return false;
    const Xform34 M = meshes.GetWorldXform(m, frame);
    for (int k = 0; k < 3; ++k) c[k] = M.MapPoint(g->GetPosition(list[f].v[k]));
    return true;
}

bool WarpApplies(QuaScene& sc, MeshAccess& meshes, int m, int obj) {
    return obj >= 0 && obj < sc.Objects().GetCount() && !meshes.GetPositionOnly(m) && sc.GetAttr268State(obj) != 0;
}

}  // namespace

bool SameSideOfEdgePlane(const Vec3& a, const Vec3& b, const Vec3& n, const Vec3& c, const Vec3& d) {
    Vec3 m = Vec3::Cross(a - b, n);
    if (Vec3::Dot(c - b, m) < 0) m = -m;
    return Vec3::Dot(d - b, m) > 0;
}

bool TriangleBarycentric(const Vec3& p0, const Vec3& p1, const Vec3& p2, const Vec3& q, double w[3]) {
    // Rows x, y, z and the sum; columns the three corners.
    double a[12] = {p0.x, p1.x, p2.x, p0.y, p1.y, p2.y, p0.z, p1.z, p2.z, 1, 1, 1};
    const double b[4] = {q.x, q.y, q.z, 1};
    double V[9], s[3], work[3];
    if (SvdDecompose(a, V, 4, 3, s, work) != -1) {
        w[0] = w[1] = w[2] = 1.0 / 3.0;
        return false;
    }
    const double t = 1e-6 * std::max({s[0], s[1], s[2]});
    double utb[3];
    for (int j = 0; j < 3; ++j) {
        double sum = 0;
        for (int i = 0; i < 4; ++i) sum += a[i * 3 + j] * b[i];
        utb[j] = s[j] > t ? sum / s[j] : 0.0;
    }
    for (int i = 0; i < 3; ++i) w[i] = V[i * 3] * utb[0] + V[i * 3 + 1] * utb[1] + V[i * 3 + 2] * utb[2];
    return true;
}

double MeshAccess::IntersectRay(int m, int frame, int obj, const Vec3& origin, const Vec3& dir, Vec3* normal, int* face,
                                ParallelServer* server) {
    MeshGeom* g = GetMeshGeom(sc, m, frame);
    if (!g) return -1.0;
    int faces;
    const MeshFaceRec* list = Faces(sc, m, faces);
    faces = std::min(faces, g->triCount);
    const Xform34 M = GetWorldXform(m, frame);
    const Xform34 inv = M.Inverse();
    const Vec3 o = inv.MapPoint(origin), d = inv.MapDir(dir);
    g->Prepare(0);
    if (!list || faces == 0) return -1.0;
    Positions pos{g->posD.Get(), g->posF.Get()};
    MeshGeomArray<double> warpedD;
    MeshGeomArray<float> warpedF;
    if (WarpApplies(sc, *this, m, obj)) {
        DepthWarp warp;
        DepthWarp::InitForMesh(warp, sc, obj, m, frame);
        if (pos.d)
            warpedD.Allocate(3 * int64_t(g->vertexCap));
        else
            warpedF.Allocate(3 * int64_t(g->vertexCap));
        MeshIntADCTask task(pos, warp, warpedD.Get(), warpedF.Get());
        RunOn(server, task, g->vertexCount, Quantum(g->vertexCount, 1024, server));
        pos = {warpedD.Get(), warpedF.Get()};
    }
    MeshIntersectTask task(pos, g->vertexCount, list, o, d, Workers(server));
    if (MeshRayOutcodeTask::Usable(d)) {
        // The caller's buffer, kept between calls.
        thread_local std::vector<uint8_t> codes;
        if (codes.size() < size_t(g->vertexCount)) codes.resize(size_t(g->vertexCount));
        MeshRayOutcodeTask pass(pos, o, d, codes.data());
        RunOn(server, pass, g->vertexCount, Quantum(g->vertexCount, 4096, server));
        task.SetOutcodes(codes.data());
    }
    RunOn(server, task, faces, Quantum(faces, 1024, server));
    Vec3 n;
    const double t = task.BestHit(&n, face);
    if (t >= 0 && normal) *normal = M.MapDir(n);
    return t;
}

Vec3 MeshAccess::FaceNormal(int m, int face, int frame) {
    Vec3 c[3];
    if (!WorldCorners(sc, *this, m, face, frame, c)) return {};
    return Vec3::Unit(Vec3::Cross(c[1] - c[0], c[2] - c[0]));
}

Vec3 MeshAccess::GetSurfaceNormal(int m, int face, int frame, const Vec3& x) {
    Vec3 c[3];
    if (!WorldCorners(sc, *this, m, face, frame, c)) return {};
    const Vec3 n = Vec3::Unit(Vec3::Cross(c[1] - c[0], c[2] - c[0]));
    if (!HasNormals(m) || MeshIsVorlDeformed(sc, m)) return n;
    const Vec3 xp = x - n * Vec3::Dot(x - c[0], n);
    double w[3];
    TriangleBarycentric(c[0], c[1], c[2], xp, w);
    const Xform34 M = GetWorldXform(m, frame);
    const Vec3 s = GetScale(m);
    const Vec3 cof{s.y * s.z, s.x * s.z, s.x * s.y};
    const MeshFaceRec f = GetFace(m, face);
    Vec3 sum;
    for (int k = 0; k < 3; ++k) sum += M.MapDir(Vec3::MulComp(GetNormal(m, f.v[k]), cof)) * w[k];
    return Vec3::Unit(sum);
}

Vec3 MeshAccess::PickOnFace(int m, int face, int frame, int obj, const Vec3& origin, const Vec3& dir, Vec3* normal,
                            bool snap) {
    Vec3 c[3];
    if (!WorldCorners(sc, *this, m, face, frame, c)) return origin;
    DepthWarp warp;
    const bool warped = WarpApplies(sc, *this, m, obj);
    if (warped) {
        DepthWarp::InitForObject(warp, sc, obj, Xform34{}, frame);
        for (Vec3& p : c) {
            Vec3 q;
            warp.Apply(q, p);
            p = q;
        }
    }
    const Vec3 n = Vec3::Unit(Vec3::Cross(c[1] - c[0], c[2] - c[0]));
    if (normal) *normal = n;
    const double den = Vec3::Dot(dir, n);
    // Parallel to the plane: no crossing, so the origin's nearest point on the plane.
    const Vec3 h =
        den != 0.0 ? origin + dir * (Vec3::Dot(c[0] - origin, n) / den) : origin + n * Vec3::Dot(c[0] - origin, n);
    Vec3 r = h;
    if (snap) {
        double best = (h - c[0]).Length();
        r = c[0];
        for (int k = 1; k < 3; ++k)
            if (const double d = (h - c[k]).Length(); d <= best) best = d, r = c[k];
    }
    if (!warped) return r;
    Vec3 out;
    warp.ApplyInverse(out, r);
    return out;
}

Vec3 MeshAccess::GetSelectedCenter(int m, int frame) {
    MeshGeom* g = GetMeshGeom(sc, m, frame);
    if (!g) return {};
    g->Prepare(0);
    const ListHdr* list = meshlists::Find(sc, m, kSelectedVertices, 4);
    const int n = list ? list->Count() : 0;
    if (n == 0) return {};
    MeshSelectedCenterTask task({g->posD.Get(), g->posF.Get()}, g->vertexCount,
                                reinterpret_cast<const int32_t*>(list->ElemAddress(0)));
    ParallelServer::Run(task, 0, n, Quantum(n, 1024));
    return task.Result();
}

void MeshAccess::GetBoundsIn(int m, int frame, const Xform34& x, double box[6]) const {
    for (int k = 0; k < 3; ++k) box[k] = kBig, box[3 + k] = -kBig;
    const Xform34 T = GetWorldXform(m, frame).Compose(x);
    const Vec3 s = GetScale(m);
    int n;
    const Vec3* v = Vertices(sc, m, n);
    for (int i = 0; v && i < n; ++i) {
        const Vec3 p = T.MapPoint(Vec3::MulComp(v[i], s));
        const double c[3] = {p.x, p.y, p.z};
        for (int k = 0; k < 3; ++k) box[k] = std::min(box[k], c[k]), box[3 + k] = std::max(box[3 + k], c[k]);
    }
}

double MeshAccess::ClosestPoint(int m, const Vec3& q, double maxDistance, MeshClosestRec& out,
                                ParallelServer* server) const {
    out = MeshClosestRec{};
    int n, faces;
    const Vec3* v = Vertices(sc, m, n);
    const MeshFaceRec* list = Faces(sc, m, faces);
    if (!v || !list) return -1.0;
    // One bound for every worker first, so that each range solves only the faces near q.
    ClosestOnMeshTask task(v, n, list, q, maxDistance, SampledReach(v, n, list, faces, q), Workers(server));
    thread_local std::vector<uint8_t> codes;  // the caller's, kept between calls
    if (codes.size() < size_t(n)) codes.resize(size_t(n));
    ClosestOutcodeTask pass(v, q, task.Limit(), codes.data());
    RunOn(server, pass, n, Quantum(n, 4096, server));
    task.SetOutcodes(codes.data());
    // A lower floor than the other passes: each face costs a small least-squares solve.
    RunOn(server, task, faces, Quantum(faces, 128, server));
    if (!task.BoundMissed()) return task.Best(out);
    ClosestOnMeshTask full(v, n, list, q, maxDistance, kBig, Workers(server));
    RunOn(server, full, faces, Quantum(faces, 128, server));
    return full.Best(out);
}
