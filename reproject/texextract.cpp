/*
 * Carries a video frame's colours onto a mesh's texture in two raster passes. SetFrame,
 * SetVertices and SetFacets come first, in that order, since each uses what the one before left.
 * RunPass1 walks the facets over the source frame and records in the shared grid which facet each
 * pixel's ray hits and how far away. RunPass2 walks the same facets over the texture, finds each
 * texel's 3D point and its place in the frame, drops hidden ones through that grid and blends the
 * rest into the accumulator. Meshes that may hide others need their first pass done before those
 * others' second.
 */
#include "reproject/texextract.h"

#include "base/parallel/parallelserver.h"
#include "lens/lensrec.h"
#include "mesh/meshaccess.h"
#include "scene/rotooutlines.h"

#include <algorithm>
#include <cmath>
#include <numbers>

// A null accum_ marks a mesh without a texture: RunPass2, AccumTexel and AccumSpan return at once
// on it. RunPass1 doesn't look at it, so such a mesh still fills the grid and hides others.
MTGMesh::MTGMesh(const Settings& s) : s_(s), locate_(TexLocateKernelsForCpu().locateSpanTexels) {
    // A texture the mesh cannot store is not extracted, and its cells are never asked for.
    if (s_.textured && TexStoreFits(s_.textureWidth, s_.textureHeight)) {
        accum_ =
            std::make_unique<MTGAccum>(0, s_.textureWidth, s_.textureHeight, s_.alphaFlag, s_.blendMode, s_.oneFrame);
        // A texture that cannot be held is not extracted; the mesh can still block.
        if (!accum_->Valid()) accum_.reset();
    }
}

// Sets what Project reads, so vertices placed under an earlier frame are stale until SetVertices
// runs again. The lens is held by pointer and must outlive both passes. A 360-degree frame takes
// neither lens nor vertical offset.
void MTGMesh::SetFrame(double focal, double verticalOffset, const LensRec* lens, const MTGFrameSource& frame) {
    k_ = focal;
    e_ = s_.vr ? 0.0 : verticalOffset;
    lens_ = s_.vr ? nullptr : lens;
    // An identity lens leaves every point as it is, and says so.
    distorts_ = lens_ && !lens_->identity && lens_->distortFn;
    frame_ = frame;
}

// Maps a camera-space point, looking down -z, to -1..1 across the frame, with w growing downward.
// In VR these are longitude and latitude: (0, 0, -1) gives (0, 0), and (1, 0, 0) gives u = 0.5.
[[gnu::always_inline]] inline bool MTGMesh::Project(double x, double y, double z, double* u, double* w) const {
    if (s_.vr) {
        *u = (std::atan2(x, -z) + std::numbers::pi) / (2 * std::numbers::pi) * 2 - 1;
        *w = (std::numbers::pi / 2 - std::atan2(y, std::sqrt(x * x + z * z))) / std::numbers::pi * 2 - 1;
        return true;
    }
    const double d = -z;
    // Both depths are divisors below, the second for the vertical alone, so each must be positive.
    // The negated form also turns away NaN.
    if (!(d > 0) || !(d + e_ > 0)) return false;
    const Vec2 in{k_ * x / d, -k_ * s_.aspect * y / (d + e_)};
    Vec2 out = in;
    if (distorts_) {
        int valid = 1;
        lens_->Distort(out, in, k_, &valid);
        if (!valid) return false;
    }
    *u = out.x, *w = out.y;
    return std::isfinite(*u) && std::isfinite(*w);
}

// Places each vertex in the source frame and in the texture. One that fails to project gets no
// coordinates here, only valid = 0, and SetFacets leaves out the facets that use it.
void MTGMesh::SetVertices(const Vec3* p, const double (*uv)[2], int count) {
    verts_.Resize(std::max(count, 0));
    for (int i = 0; i < count; ++i) {
        MTGVertexRec& v = verts_[i];
        v.x = float(p[i].x), v.y = float(p[i].y), v.z = float(p[i].z);
        double u, w;
        v.valid = Project(p[i].x, p[i].y, p[i].z, &u, &w) ? 1 : 0;
        if (!v.valid) continue;
        // Whole numbers are pixel centres, hence the half: in a frame 1920 wide, u = -1 lands on
        // -0.5, the left edge, and u = 0 on 959.5. SamplePixel and Locate keep to the same scale.
        v.sx = float((u + 1) / 2 * s_.sourceWidth - 0.5);
        v.sy = float((w + 1) / 2 * s_.sourceHeight - 0.5);
        // Without uv the vertex's place in the frame, rescaled to 0..1, serves as its texture
        // coordinate. Unlike source positions, texel positions take no half offset, and AccumTexel
        // likewise uses bare col and row.
        const double tu = uv ? uv[i][0] : (u + 1) / 2, tv = uv ? uv[i][1] : (w + 1) / 2;
        v.tx = float(s_.textureWidth * tu);
        v.ty = float(s_.textureHeight * tv);
    }
}

// Rebuilds the facet list, closing up over faces with a bad index or an unprojected vertex. A
// facet number is therefore a place in facets_, not in faces, and the numbers kept in the raster
// and the grid mean something only until the next call.
void MTGMesh::SetFacets(const MeshFaceRec* faces, int count) {
    facets_.count = 0;
    const double g = 3 * s_.worldSize;
    for (int t = 0; t < count; ++t) {
        const int a = faces[t].v[0], b = faces[t].v[1], c = faces[t].v[2];
        if (a < 0 || b < 0 || c < 0 || a >= verts_.count || b >= verts_.count || c >= verts_.count) continue;
        const MTGVertexRec &A = verts_[a], &B = verts_[b], &C = verts_[c];
        if (!A.valid || !B.valid || !C.valid) continue;
        const float ux = B.x - A.x, uy = B.y - A.y, uz = B.z - A.z;
        const float vx = C.x - A.x, vy = C.y - A.y, vz = C.z - A.z;
        float nx = uy * vz - uz * vy, ny = uz * vx - ux * vz, nz = ux * vy - uy * vx;
        const float len = std::sqrt(nx * nx + ny * ny + nz * nz);
        // A facet without area keeps a zero normal. SamplePixel and IsOccluded then find a zero
        // denominator and pass over it.
        if (len > 0) nx /= len, ny /= len, nz /= len;
        const float sx = A.x + B.x + C.x, sy = A.y + B.y + C.y, sz = A.z + B.z + C.z;
        const float slen = std::sqrt(sx * sx + sy * sy + sz * sz);
        // The cosine between the normal and the line from the camera to the facet's centre. The
        // absolute value makes the winding of the face irrelevant.
        const float viewCos = std::abs((sx / slen) * nx + (sy / slen) * ny + (sz / slen) * nz);
        // A facet seen head-on weighs 1, and tilted ones fall off: with falloff 2 and viewCos 0.5
        // the weight is exp(-2 * 0.75), about 0.22.
        float weight = float(std::exp(-s_.falloff * (1 - double(viewCos) * viewCos)));
        // The sums sz and slen hold three vertices, and the 3 in g cancels that. With worldSize 2
        // and a centre at z = -4, g is 6, sz is -12 and the weight is halved.
        if (s_.distanceWeighting && g != 0) weight = float(weight * (s_.vr ? g / slen : -g / sz));
        facets_.Push(MTGFacetRec{a, b, c, nx, ny, nz, viewCos, weight});
    }
}

namespace {

// The raster's hooks of each pass, handed to the mesh's own steps.
class SrcPass : public MTGSpanRaster::Pass {
public:
    SrcPass(MTGMesh& m, MTGSampleGrid& g) : m_(m), g_(g) {}
    void RasterFacet(int f) override { m_.RasterFacetSrc(f, m_.Facets()[f]); }
    void RunBlock(int row, int block, int) override { m_.RunSrcBlock(row, block, g_); }

private:
    MTGMesh& m_;
    MTGSampleGrid& g_;
};

class TexPass : public MTGSpanRaster::Pass {
public:
    // IsOccluded clears and refills its candidate list for every texel, so blocks running at once
    // must not share one. Each worker gets its own, picked by its index.
    TexPass(MTGMesh& m, const MTGSampleGrid& g, int workers) : m_(m), g_(g), lists_(size_t(std::max(workers, 1))) {}
    void RasterFacet(int f) override { m_.RasterFacetTex(f, m_.Facets()[f]); }
    void RunBlock(int row, int block, int worker) override { m_.RunTexBlock(row, block, g_, lists_[size_t(worker)]); }
    void EndBlocks() override { MTGAccum::OrderStreamedCells(); }

private:
    MTGMesh& m_;
    const MTGSampleGrid& g_;
    std::vector<MTGCandidateList> lists_;
};

}  // namespace

void MTGMesh::RasterFacetSrc(int facet, const MTGFacetRec& rec) {
    const auto& v = verts_;
    const float c[3][2] = {{v[rec.a].sx, v[rec.a].sy}, {v[rec.b].sx, v[rec.b].sy}, {v[rec.c].sx, v[rec.c].sy}};
    raster_.RasterTriangle(c, facet, SpanRounding::Pixels);
}

void MTGMesh::RasterFacetTex(int facet, const MTGFacetRec& rec) {
    // Facets seen too obliquely give no colour: a tiltCos of 0.5 drops those more than 60 degrees
    // from head-on. The first pass has no such test, so they still hide what lies behind them.
    if (s_.tiltCos > rec.viewCos) return;
    const auto& v = verts_;
    const float c[3][2] = {{v[rec.a].tx, v[rec.a].ty}, {v[rec.b].tx, v[rec.b].ty}, {v[rec.c].tx, v[rec.c].ty}};
    raster_.RasterTriangle(c, facet, SpanRounding::Texels);
}

void MTGMesh::RunSrcBlock(int row, int block, MTGSampleGrid& grid) {
    ForEachBlockCell(raster_.Row(row), block, [&](int x, int f) { SamplePixel(x, row, f, grid); });
}

void MTGMesh::RunTexBlock(int row, int block, const MTGSampleGrid& grid, MTGCandidateList& list) {
    ForEachBlockSpan(raster_.Row(row), block,
                     [&](int start, int end, int f) { AccumSpan(start, end, row, f, grid, list); });
}

// A non-zero passCounter is what switches on the occlusion test in Hidden and AccumSpan, so it
// moves only when the raster run reports something done. The last argument of Begin is set for VR
// frames, whose left and right edges meet; the texture pass gives false.
void MTGMesh::RunPass1(MTGSampleGrid& grid, ParallelServer* server) {
    raster_.Begin(s_.sourceHeight, s_.sourceWidth, s_.vr != 0);
    SrcPass pass(*this, grid);
    if (raster_.Run(facets_.count, pass, server) > 0) ++grid.passCounter;
}

void MTGMesh::RunPass2(MTGSampleGrid& grid, ParallelServer* server) {
    if (!accum_) return;
    raster_.Begin(s_.textureHeight, s_.textureWidth, false);
    const int workers = server ? server->Workers() : ParallelServer::WorkerCount();
    TexPass pass(*this, grid, workers);
    raster_.Run(facets_.count, pass, server);
}

// Casts a ray from the camera through the pixel centre onto the facet's plane and stores the
// texture position and distance of the hit. The ray has unit length, so t is a true distance,
// comparable with the one Locate computes for a texel.
void MTGMesh::SamplePixel(int x, int y, int facet, MTGSampleGrid& grid) {
    const int W = s_.sourceWidth, H = s_.sourceHeight;
    if (x < 0 || y < 0 || x >= W || y >= H) return;
    const double u = (x + 0.5) * 2 / W - 1, v = (y + 0.5) * 2 / H - 1;
    Vec3 ray;
    if (s_.vr) {
        const double lat = (v + 1) * std::numbers::pi / 2 - std::numbers::pi / 2;
        const double lon = (u + 1) * std::numbers::pi - std::numbers::pi;
        ray = Vec3{std::sin(lon) * std::cos(lat), -std::sin(lat), -std::cos(lon) * std::cos(lat)};
    } else {
        Vec2 ab{u, v};
        if (lens_) {
            const Vec2 in{u, v};
            lens_->Undistort(ab, in, k_);
        }
        const double rx = ab.x / k_, ry = -ab.y / (k_ * s_.aspect), rz = -1;
        const double len = std::sqrt(rx * rx + ry * ry + rz * rz);
        ray = Vec3{rx / len, ry / len, rz / len};
    }
    const MTGFacetRec& f = facets_[facet];
    const MTGVertexRec &A = verts_[f.a], &B = verts_[f.b], &C = verts_[f.c];
    const double den = ray.x * f.nx + ray.y * f.ny + ray.z * f.nz;
    if (den == 0) return;
    const double t = (double(f.nx) * A.x + double(f.ny) * A.y + double(f.nz) * A.z) / den;
    // A hit behind the camera, or a NaN, leaves no sample.
    if (!(t > 0)) return;
    const Vec3 hit{t * ray.x, t * ray.y, t * ray.z};
    double b[3];
    if (!TriangleBarycentric3D(Vec3{A.x, A.y, A.z}, Vec3{B.x, B.y, B.z}, Vec3{C.x, C.y, C.z}, hit, b)) return;
    grid.AddSample(x, y, s_.position, facet, float(b[0] * A.tx + b[1] * B.tx + b[2] * C.tx),
                   float(b[0] * A.ty + b[1] * B.ty + b[2] * C.ty), float(t));
}

// Tests a source position against the facet's projected outline. Any non-zero winding counts, so
// facets of either orientation work.
bool MTGMesh::InsideSourceTriangle(const MTGFacetRec& f, double x, double y) const {
    double sx[3] = {verts_[f.a].sx, verts_[f.b].sx, verts_[f.c].sx};
    if (s_.vr) {
        // A facet as wide as half a 360-degree frame lies across its seam, as the rasteriser
        // takes it: unwrapped past the right edge, the point with it.
        const double half = s_.sourceWidth / 2.0;
        // In a frame 1000 wide, corners at 990, 10 and 20 spread over 980, so the last two become
        // 1010 and 1020, and a point at x = 5 is tested at 1005.
        if (std::max({sx[0], sx[1], sx[2]}) - std::min({sx[0], sx[1], sx[2]}) >= half) {
            for (double& v : sx)
                if (v < half) v += s_.sourceWidth;
            if (x < half) x += s_.sourceWidth;
        }
    }
    const Vec2 poly[4] = {
        {sx[0], verts_[f.a].sy}, {sx[1], verts_[f.b].sy}, {sx[2], verts_[f.c].sy}, {sx[0], verts_[f.a].sy}};
    return Vec2::Winding(Vec2{x, y}, poly, 3) != 0;
}

[[gnu::always_inline]] inline bool MTGMesh::Locate(double px, double py, double pz, TexelPoint& at) const {
    at.distance = std::sqrt(px * px + py * py + pz * pz);
    // Hidden divides by this distance to get the viewing direction, so zero must stop here.
    if (!(at.distance > 0)) return false;
    double u, w;
    if (!Project(px, py, pz, &u, &w)) return false;
    at.u = u, at.w = w;
    at.spx = (at.u + 1) * 0.5 * s_.sourceWidth - 0.5, at.spy = (at.w + 1) * 0.5 * s_.sourceHeight - 0.5;
    return true;
}

// Tells whether a texel's point must not take colour: it lies in a garbage spline, tested with u
// scaled by the aspect, or another facet covers it. With nothing in the grid, the splines alone
// decide.
[[gnu::always_inline]] inline bool MTGMesh::Hidden(int facet, double px, double py, double pz, const TexelPoint& at,
                                                   const MTGSampleGrid& grid, MTGCandidateList& list) const {
    if (s_.garbage && garbage_)
        for (const auto& spline : *garbage_)
            if (spline->Contains(Vec2{at.u * s_.aspect, at.w})) return true;
    const double distance = at.distance;
    return grid.passCounter != 0 &&
           IsOccluded(facet, at.spx, at.spy, distance, Vec3{px / distance, py / distance, pz / distance}, grid, list);
}

[[gnu::always_inline]] inline void MTGMesh::Take(int col, int row, int facet, double px, double py, double pz,
                                                 const TexelPoint& at, const MTGSampleGrid& grid,
                                                 MTGCandidateList& list) {
    if (Hidden(facet, px, py, pz, at, grid, list)) return;
    float rgb[3], alpha = 255;
    if (!SampleSource(frame_, s_.filter, at.spx, at.spy, rgb, &alpha)) return;
    accum_->Add(col, row, rgb, alpha, facets_[facet].weight);
}

// Solves the texel as A + s(B - A) + t(C - A) in texture space and applies the same s and t to the
// 3D corners. With texture corners (0, 0), (10, 0) and (0, 10), det is 100 and texel (2, 3) gives
// s = 0.2 and t = 0.3. A zero det means the facet has no area in the texture.
void MTGMesh::AccumTexel(int col, int row, int facet, const MTGSampleGrid& grid, MTGCandidateList& list) {
    if (!accum_ || col < 0 || row < 0 || col >= s_.textureWidth || row >= s_.textureHeight) return;
    const MTGFacetRec& f = facets_[facet];
    const MTGVertexRec &A = verts_[f.a], &B = verts_[f.b], &C = verts_[f.c];
    const double det = (double(C.ty) - A.ty) * (double(B.tx) - A.tx) - (double(C.tx) - A.tx) * (double(B.ty) - A.ty);
    if (det == 0) return;
    const double s =
        ((col - double(A.tx)) * (double(C.ty) - A.ty) - (row - double(A.ty)) * (double(C.tx) - A.tx)) / det;
    const double t =
        ((row - double(A.ty)) * (double(B.tx) - A.tx) - (col - double(A.tx)) * (double(B.ty) - A.ty)) / det;
    const double px = A.x + s * (double(B.x) - A.x) + t * (double(C.x) - A.x);
    const double py = A.y + s * (double(B.y) - A.y) + t * (double(C.y) - A.y);
    const double pz = A.z + s * (double(B.z) - A.z) + t * (double(C.z) - A.z);
    TexelPoint at;
    if (Locate(px, py, pz, at)) Take(col, row, facet, px, py, pz, at, grid, list);
}

// Does AccumTexel's work for columns start to end - 1 of one row. Results must match it exactly,
// so a change to the arithmetic of one belongs in the other too.
void MTGMesh::AccumSpan(int start, int end, int row, int facet, const MTGSampleGrid& grid, MTGCandidateList& list) {
    if (!accum_ || row < 0 || row >= s_.textureHeight) return;
    start = std::max(start, 0);
    end = std::min(end, s_.textureWidth);
    if (start >= end) return;
    const MTGFacetRec& f = facets_[facet];
    const MTGVertexRec &A = verts_[f.a], &B = verts_[f.b], &C = verts_[f.c];
    // The terms of AccumTexel's, each the same double.
    const double ax = A.tx, ay = A.ty;
    const double bx = double(B.tx) - A.tx, by = double(B.ty) - A.ty;
    const double cx = double(C.tx) - A.tx, cy = double(C.ty) - A.ty;
    const double det = cy * bx - cx * by;
    if (det == 0) return;
    const double ry = row - ay, rowS = ry * cx, rowT = ry * bx;
    const double ex = double(B.x) - A.x, ey = double(B.y) - A.y, ez = double(B.z) - A.z;
    const double fx = double(C.x) - A.x, fy = double(C.y) - A.y, fz = double(C.z) - A.z;
    // A piece at a time, step by step over all its texels: independent, their work overlaps.
    // Each step does for every texel what AccumTexel does for one, in the same order.
    constexpr int kPiece = 64;  // a multiple of 4, as the located texels' arrays must be
    double px[kPiece], py[kPiece], pz[kPiece], distance[kPiece], u[kPiece], w[kPiece], spx[kPiece], spy[kPiece];
    bool ok[kPiece];
    float rgb[kPiece][4], alpha[kPiece];
    const TexSpanPoints points{px, py, pz, distance, u, w, spx, spy, ok};
    const TexSpanTerms terms{ax,
                             cy,
                             rowS,
                             rowT,
                             by,
                             det,
                             {A.x, A.y, A.z},
                             {ex, ey, ez},
                             {fx, fy, fz},
                             k_,
                             -k_ * s_.aspect,
                             e_,
                             double(s_.sourceWidth),
                             double(s_.sourceHeight)};
    // True just when Hidden could reject something; otherwise its loop is skipped for the whole
    // span.
    const bool masked = (s_.garbage && garbage_ && !garbage_->empty()) || grid.passCounter != 0;
    const float weight = f.weight;
    for (int first = start; first < end; first += kPiece) {
        const int n = std::min(kPiece, end - first);
        // The kernel's terms hold focal length, aspect and vertical offset but nothing of a lens
        // or a 360-degree frame, so those cases go through Locate one by one.
        if (!s_.vr && !distorts_) {
            locate_(terms, first, n, masked, points);
        } else {
            for (int i = 0; i < n; ++i) {
                const double rx = (first + i) - ax;
                const double s = (rx * cy - rowS) / det, t = (rowT - rx * by) / det;
                px[i] = A.x + s * ex + t * fx, py[i] = A.y + s * ey + t * fy, pz[i] = A.z + s * ez + t * fz;
                // Locate can return before filling every member, and all of them are copied out
                // below, so the point starts initialised.
                TexelPoint at{};
                ok[i] = Locate(px[i], py[i], pz[i], at);
                distance[i] = at.distance, u[i] = at.u, w[i] = at.w, spx[i] = at.spx, spy[i] = at.spy;
            }
        }
        if (masked)
            for (int i = 0; i < n; ++i)
                if (ok[i] &&
                    Hidden(facet, px[i], py[i], pz[i], TexelPoint{distance[i], u[i], w[i], spx[i], spy[i]}, grid, list))
                    ok[i] = false;
        SampleSourceRun(frame_, s_.filter, n, spx, spy, ok, rgb, alpha);
        accum_->AddRun(first, row, n, ok, rgb, alpha, weight);
    }
}

// Decides whether another facet lies in front of the point at this distance along dir, a unit
// vector. Candidates come from the four pixels around the source position, each with up to four
// recorded depths; those settle clear cases, and the facet's plane settles the rest.
bool MTGMesh::IsOccluded(int facet, double spx, double spy, double distance, const Vec3& dir, const MTGSampleGrid& grid,
                         MTGCandidateList& list) const {
    list.Clear();
    // The clamp keeps the conversion to int within range. Position (10.3, 4.7) reads pixels (10,
    // 4), (10, 5), (11, 4) and (11, 5).
    const int fx = int(std::floor(std::clamp(spx, -1e9, 1e9))), cx = int(std::ceil(std::clamp(spx, -1e9, 1e9)));
    const int fy = int(std::floor(std::clamp(spy, -1e9, 1e9))), cy = int(std::ceil(std::clamp(spy, -1e9, 1e9)));
    GatherPixelFaces(grid, fx, fy, list, 0);
    GatherPixelFaces(grid, fx, cy, list, 1);
    GatherPixelFaces(grid, cx, fy, list, 2);
    GatherPixelFaces(grid, cx, cy, list, 3);
    // A point outside its own facet's outline in the frame counts as hidden, whatever the
    // candidates say.
    if (!InsideSourceTriangle(facets_[facet], spx, spy)) return true;
    for (const MTGCandidate& e : list.entries) {
        if (e.mesh == s_.position && e.facet == facet) continue;
        // A candidate's facet number belongs to its own mesh's list. Other meshes' vertices and
        // facets are read here, so they must stay unchanged while this pass runs.
        const MTGMesh* owner = e.mesh == s_.position ? this
                               : contexts_ && e.mesh >= 0 && size_t(e.mesh) < contexts_->size()
                                   ? (*contexts_)[size_t(e.mesh)]
                                   : nullptr;
        if (!owner || e.facet < 0 || e.facet >= owner->facets_.count) continue;
        int count = 0;
        double lo = 1e10, hi = -1e10;
        for (float d : e.depth)
            if (d > 0) ++count, lo = std::min(lo, double(d)), hi = std::max(hi, double(d));
        // With depths 4.0, 4.1, 4.0 and 4.2, a point at 3.9 is in front and the candidate is
        // dropped, one at 5 is hidden if the outline covers it, and one at 4.1 goes on to the
        // plane test. Fewer than four depths prove neither.
        if (count == 4 && distance < lo) continue;
        const MTGFacetRec& of = owner->facets_[e.facet];
        if (!owner->InsideSourceTriangle(of, spx, spy)) continue;
        if (count == 4 && distance > hi) return true;
        const MTGVertexRec& P = owner->verts_[of.a];
        const double den = of.nx * dir.x + of.ny * dir.y + of.nz * dir.z;
        // A plane along the ray or behind the camera hides nothing: the next candidate may.
        if (den == 0) continue;
        const double Z = (double(of.nx) * P.x + double(of.ny) * P.y + double(of.nz) * P.z) / den;
        if (!(Z > 0)) continue;
        // The margin grows with distance: at 100 the plane must be nearer than about 99.999.
        // Without it, rounding would let facets that meet along an edge hide each other.
        if (Z < distance - std::max(Z, distance) * 1e-5) return true;
    }
    return false;
}
