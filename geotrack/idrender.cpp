/*
 * Renders the meshes seen by a camera at one frame into a part id, face and depth per pixel, then
 * answers queries on that picture. The constructor does all the drawing: it reads the camera, lets
 * RenderMesh file the spans of each visible mesh, resolves them once, and only then lets splines
 * and the alpha mask set the part of masked pixels to -1. RenderMesh runs its vertex, facing and
 * drawing tasks in that order over one MeshPass, each reading what the earlier ones wrote.
 * PixelToWorld, CollectSurfacePoints and PartCovers read the finished buffer and leave it
 * unchanged.
 */
#include "geotrack/idrender.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <deque>

#include "base/parallel/parallelserver.h"
#include "base/parallel/serverchoice.h"
#include "image/imgbuffer.h"
#include "mesh/meshaccess.h"
#include "mesh/meshgeom.h"
#include "scene/objectxform.h"
#include "scene/quascene.h"
#include "scene/rotooutlines.h"
#include "scene/shotreads.h"
#include "shot/sources/shotframes.h"

namespace {

constexpr double kSubsetWeight = 254.5 / 255.0;  // a subset vertex belongs to a joint above this
// A vertex projected farther out than this counts as not visible, and its faces are dropped whole,
// not clipped.
constexpr float kPixelLimit = 30000.0f;
constexpr int kGeoMargin = 290;

// The workers of the render's server; null is the process-wide one.
int Workers(ParallelServer* server) { return std::max(server ? server->Workers() : ParallelServer::WorkerCount(), 1); }

// Items per work unit: 1024 for small jobs, else a share of the job rounded up to whole
// 64-item blocks, so that no two units share a word of the bitmaps.
int Quantum(ParallelServer* server, int items, int perWorker, bool wholeBlocks) {
    const int share = items / (perWorker * Workers(server));
    // With 100000 items, 4 units per worker and 8 workers the share is 3125, which becomes 3136 in
    // whole blocks. The floor of 1024 is itself a multiple of 64.
    if (share <= 1024) return 1024;
    return wholeBlocks ? (share + 63) & ~63 : share;
}

// What the tasks share for one mesh. RenderMesh sizes each array before the task that uses it, and
// workers then write separate elements or bitmap words, so nothing is locked.
struct MeshPass {
    // Vertex pass inputs.
    const double* posD = nullptr;
    const float* posF = nullptr;
    bool cityModels = false;
    double matD[12];
    float matF[12];
    float sx, sy, sz;
    double nearLimit;
    double rowOffset;
    float mapping[4];
    // Outputs and the face passes' inputs.
    int vertices = 0;
    std::vector<float> camera;     // four floats a vertex
    std::vector<JeoPoint> points;  // pixel x, pixel y, depth
    std::vector<uint8_t> visible;  // one bit a vertex
    std::vector<int> parts;
    std::vector<MeshFaceRec> faces;
    bool flip = false;
    std::vector<uint64_t> faceBits;  // one-sided meshes only

    // The range test also rejects face indices past the vertices that have geometry. Vertex 13 is
    // bit 5 of byte 1.
    bool Visible(int v) const { return v >= 0 && v < vertices && ((visible[size_t(v >> 3)] >> (v & 7)) & 1); }
    bool AllVisible(const MeshFaceRec& f) const { return Visible(f.v[0]) && Visible(f.v[1]) && Visible(f.v[2]); }
};

// Project sets visibility bits but does not clear them, so the bitmap must start at zero; whole
// 64-vertex units keep two workers from updating the same byte.
class ParallelJMeshVertex final : public ParallelTask {
public:
    explicit ParallelJMeshVertex(MeshPass& m) : m(m) {}
    int Run(int start, int count, int) override {
        for (int v = start; v < start + count; ++v) Project(v);
        return 0;
    }

private:
    void Project(int v) {
        float X, Y, Z;
        // Double positions with cityModels set stay in double until the translation is added, so
        // large coordinates cancel before they are rounded to float.
        if (!m.posD || !m.cityModels) {
            // Single precision: float positions, or doubles rounded first.
            float p[3];
            for (int k = 0; k < 3; ++k) p[k] = m.posD ? float(m.posD[3 * int64_t(v) + k]) : m.posF[3 * int64_t(v) + k];
            const float* a = m.matF;
            X = p[0] * a[0] + p[1] * a[3] + p[2] * a[6] + a[9];
            Y = p[0] * a[1] + p[1] * a[4] + p[2] * a[7] + a[10];
            Z = p[0] * a[2] + p[1] * a[5] + p[2] * a[8] + a[11];
        } else {
            const double* p = m.posD + 3 * int64_t(v);
            const double* a = m.matD;
            X = float(p[0] * a[0] + p[1] * a[3] + p[2] * a[6] + a[9]);
            Y = float(p[0] * a[1] + p[1] * a[4] + p[2] * a[7] + a[10]);
            Z = float(p[0] * a[2] + p[1] * a[5] + p[2] * a[8] + a[11]);
        }
        float* c = &m.camera[4 * size_t(v)];
        c[0] = X, c[1] = Y, c[2] = Z, c[3] = 0.0f;
        X *= m.sx;
        Y *= m.sy;
        const float d = Z * m.sz;
        bool visible = d > m.nearLimit;
        X *= d == 0.0f ? 1.0f : 1.0f / d;
        // The row offset shifts only the depth that divides Y: at d = 10 and offset 2, X is
        // divided by 10 and Y by 12. Both depths must then pass the near limit.
        if (m.rowOffset != 0.0) {
            const float e = d + float(m.rowOffset);
            visible = visible && e > m.nearLimit;
            Y *= e == 0.0f ? 1.0f : 1.0f / e;
        } else {
            Y *= d == 0.0f ? 1.0f : 1.0f / d;
        }
        const float px = X * m.mapping[0] + m.mapping[2];
        const float py = Y * m.mapping[1] + m.mapping[3];
        visible = visible && px >= -kPixelLimit && px <= kPixelLimit && py >= -kPixelLimit && py <= kPixelLimit;
        if (visible) m.visible[size_t(v >> 3)] |= uint8_t(1u << (v & 7));
        m.points[size_t(v)] = {px, py, d};
    }
    MeshPass& m;
};

// The outward normal (B - A) x (C - A), as everywhere else, dotted with the centroid of three
// camera-space points, negated when the normals are flipped: not above 0 when the face's
// shown side looks at the camera.
double FaceFacingDot(const float* a, const float* b, const float* c, bool flipped) {
    const double u[3] = {double(b[0]) - a[0], double(b[1]) - a[1], double(b[2]) - a[2]};
    const double w[3] = {double(c[0]) - a[0], double(c[1]) - a[1], double(c[2]) - a[2]};
    const double n[3] = {u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2], u[0] * w[1] - u[1] * w[0]};
    // For A (0,0,-5), B (1,0,-5) and C (0,1,-5) the normal is (0,0,1) and the centroid's z is -5,
    // so s = -5: the face looks at the camera.
    double s = 0.0;
    for (int k = 0; k < 3; ++k) s += n[k] * ((double(a[k]) + b[k] + c[k]) / 3.0);
    return flipped ? -s : s;
}

class ParallelJeoBackhand final : public ParallelTask {
public:
    explicit ParallelJeoBackhand(MeshPass& m) : m(m) {}
    int Run(int start, int count, int) override {
        for (int t = start; t < start + count; ++t) {
            const MeshFaceRec& f = m.faces[size_t(t)];
            if (!m.AllVisible(f)) continue;
            const float* a = &m.camera[4 * size_t(f.v[0])];
            const float* b = &m.camera[4 * size_t(f.v[1])];
            const float* c = &m.camera[4 * size_t(f.v[2])];
            if (FaceFacingDot(a, b, c, m.flip) <= 0.0) m.faceBits[size_t(t >> 6)] |= uint64_t(1) << (t & 63);
        }
        return 0;
    }

private:
    MeshPass& m;
};

class ParallelJeoFaceLift final : public ParallelTask {
public:
    ParallelJeoFaceLift(MeshPass& m, JeoFragBuffer& b) : m(m), buffer(b) {}
    int Run(int start, int count, int worker) override {
        for (int t = start; t < start + count; ++t) {
            const MeshFaceRec& f = m.faces[size_t(t)];
            // An empty bitmap means there was no facing test. Either way a drawn face has passed
            // AllVisible, so the vertex indices used below are in range.
            const bool drawn =
                m.faceBits.empty() ? m.AllVisible(f) : ((m.faceBits[size_t(t >> 6)] >> (t & 63)) & 1) != 0;
            if (!drawn) continue;
            // A face that crosses from one part to another is left out. One whose three vertices
            // all have part -1 is still drawn, and so hides what lies behind it.
            const int part = m.parts[size_t(f.v[0])];
            if (m.parts[size_t(f.v[1])] != part || m.parts[size_t(f.v[2])] != part) continue;
            buffer.DrawTriangle(m.points[size_t(f.v[0])], m.points[size_t(f.v[1])], m.points[size_t(f.v[2])], part, t,
                                worker);
        }
        return 0;
    }

private:
    MeshPass& m;
    JeoFragBuffer& buffer;
};

// Rows of the render whose pixels between pairs of crossings lose their part.
class JeoGarbageTask final : public ParallelTask {
public:
    JeoGarbageTask(JeoFragBuffer& b, const scene::CrossingRows& rows) : buffer(b), rows(rows) {}
    int Run(int start, int count, int) override {
        for (int y = start; y < start + count && y < rows.Height(); ++y) {
            const double* x = rows.Row(y);
            // Crossings are taken in pairs, and an unpaired last one is ignored. A pair at 3.2 and
            // 7.9 clears columns 4 to 7; their face and depth stay.
            for (int k = 0; k + 1 < rows.Count(y); k += 2) {
                const double first = std::max(0.0, std::ceil(x[k]));
                const double last = std::min(std::floor(x[k + 1]), double(buffer.Width() - 1));
                for (double c = first; c <= last; ++c) buffer.Pixel(int(c), y).part = -1;
            }
        }
        return 0;
    }

private:
    JeoFragBuffer& buffer;
    const scene::CrossingRows& rows;
};

class JeoAlphaTask final : public ParallelTask {
public:
    JeoAlphaTask(const JeoIdRender& r, JeoFragBuffer& b, ImgBuffer& image, int mode)
        : render(r), buffer(b), image(image), mode(mode) {}
    int Run(int start, int count, int) override {
        for (int y = start; y < start + count; ++y)
            for (int x = 0; x < buffer.Width(); ++x) {
                int ix = 0, iy = 0;
                render.PixelToImage(x, y, ix, iy);
                uint8_t alpha = 0;
                image.ReadMaskRow(ix, iy, 1, &alpha);
                if (mode == 1 ? alpha < 128 : alpha >= 128) buffer.Pixel(x, y).part = -1;
            }
        return 0;
    }

private:
    const JeoIdRender& render;
    JeoFragBuffer& buffer;
    ImgBuffer& image;
    const int mode;
};

}  // namespace

JeoIdRender::JeoIdRender(QuaScene& scene, int divisor, int camera, int frame, ParallelServer* server)
    : scene_(scene), server_(server), camera_(camera), frame_(frame) {
    divisor = std::max(divisor, 1);
    shot_ = scene.GetShot(camera);
    imageWidth_ = GetImageWidth(scene, shot_);
    imageHeight_ = GetImageHeight(scene, shot_);
    aspect_ = scene.GetAspect(shot_);
    nearLimit_ = scene.GetNearClip(scene.GetWorldSize(camera));
    scene.GetFovAtFrame(camera, frame, fov_);
    scene.GetXformAt(camera, frame, pose_, nullptr);
    rowOffset_ = scene.GetAttr268AtFrame(camera, frame);
    depthFactor_ = scene.GetVorlDepthTolerance();
    worldToCamera_ = pose_.Inverse();
    // The angle is horizontal and in radians. At 90 degrees cot_ is 1, and a point as far sideways
    // as it is deep lands on the frame's edge.
    cot_ = 1.0 / std::tan(fov_ / 2.0);
    sx_ = cot_;
    sy_ = -cot_ * aspect_;
    sz_ = -1.0;

    width_ = std::max(imageWidth_ / divisor, 0);
    height_ = std::max(imageHeight_ / divisor, 0);
    fragments_ = std::make_unique<JeoFragBuffer>(width_, height_, server_);
    // A render the fragments cannot hold has no pixels: nothing is drawn or found.
    if (fragments_->Width() == 0) width_ = height_ = 0;
    // Half the preferred share of the image height, in render pixels: height 1080, share 0.1 and
    // divisor 2 give 27. The minimum of 1 leaves room for the neighbours CollectSurfacePoints
    // reads.
    border_ = std::max(1, int(std::nearbyint(imageHeight_ * shotreads::PrefDouble(kGeoMargin) * 0.5 / divisor)));
    // The mapping puts pixel centres on whole coordinates: at width 640, -1 goes to -0.5 and 1 to
    // 639.5.
    mapping_[0] = float(width_ / 2.0);
    mapping_[1] = float(height_ / 2.0);
    mapping_[2] = float(width_ / 2.0 - 0.5);
    mapping_[3] = float(height_ / 2.0 - 0.5);

    MeshAccess meshes(scene);
    meshCount_ = meshes.Count();
    objectCount_ = scene.Objects().GetCount();
    hierParent_.assign(size_t(objectCount_), -1);
    ownMesh_.assign(size_t(objectCount_), -1);
    PropagationServices& services = GetPropagationServices(scene);
    for (int o = 0; o < objectCount_; ++o)
        if (services.ObjectIsVorlTrack(scene, o)) hierParent_[size_t(o)] = scene.GetHierParent(o);
    for (int m = 0; m < meshCount_; ++m) {
        const int o = meshes.GetParentObject(m);
        if (o >= 0 && o < objectCount_) ownMesh_[size_t(o)] = m;
    }
    if (width_ == 0) return;

    for (int m = 0; m < meshCount_; ++m)
        if (meshes.IsVisible(m)) RenderMesh(m, frame);
    // One Resolve for all meshes, so they hide each other by depth. The masks must follow it,
    // since spans resolved later would write parts into pixels already cleared.
    fragments_->Resolve();

    for (int layer = 0, n = scene.GetLayerCount(); layer < n; ++layer)
        if (scene.GetLayerShot(layer) == shot_ && scene.GetLayerObject(layer) < 0 && !scene.IsLayerOff(layer) &&
            !scene.IsImageBased(layer) && scene.IsLayerEnabledAt(layer, frame))
            ApplyGarbageSpline(layer, frame);
    // Shot attribute 116: the alpha mode of geometric tracking (0 ignore, 1 include, 2 exclude).
    if (const int mode = scene.GetVorlAlphaMode(shot_); mode != 0) ApplyAlphaMask(mode, frame);
}

void JeoIdRender::RenderMesh(int mesh, int frame) {
    MeshAccess meshes(scene_);
    MeshPass pass;
    const int vertices = meshes.VertexCount(mesh);
    const int faces = meshes.FaceCount(mesh);
    pass.vertices = vertices;

    // Part ids: the mesh's own id without a parent object; else, breadth first from the
    // parent, the joints without a mesh of their own claim their subset vertices.
    const int parent = meshes.GetParentObject(mesh);
    if (parent < 0 || parent >= objectCount_) {
        // Offset by the object count so that a mesh's id cannot equal a joint's: with 12 objects,
        // mesh 3 is part 15.
        pass.parts.assign(size_t(vertices), objectCount_ + mesh);
    } else {
        pass.parts.assign(size_t(vertices), -1);
        std::vector<bool> queued(size_t(objectCount_), false);
        std::deque<int> queue{parent};
        queued[size_t(parent)] = true;
        while (!queue.empty()) {
            const int o = queue.front();
            queue.pop_front();
            // Children are queued before the subset checks, so a joint without a usable subset
            // still passes the walk on. The queued marks stop a loop in the hierarchy from running
            // forever.
            for (int q = 0; q < objectCount_; ++q)
                if (!queued[size_t(q)] && hierParent_[size_t(q)] == o && ownMesh_[size_t(q)] < 0) {
                    queued[size_t(q)] = true;
                    queue.push_back(q);
                }
            const int subset = scene_.GetSubsetVertexCount(o);
            if (subset == 0 || !scene_.IsVertexSubsetCurrent(o, mesh)) continue;
            // Weights count only when there is one per subset vertex; otherwise the joint claims
            // its whole subset.
            const bool weighted = scene_.GetSubsetWeightCount(o) == subset;
            for (int i = 0; i < subset; ++i) {
                const int v = scene_.GetSubsetVertex(o, i);
                if (v < 0 || v >= vertices) continue;
                // Later joints overwrite earlier ones, so a descendant wins a vertex that its
                // ancestor also claims.
                if (!weighted || scene_.GetSubsetWeight(o, i) > kSubsetWeight) pass.parts[size_t(v)] = o;
            }
        }
        // Applied after the walk, so a listed vertex loses its part whichever joint claimed it.
        for (int i = 0, n = scene_.GetList137Count(parent); i < n; ++i) {
            const int v = scene_.GetList137Item(parent, i);
            if (v >= 0 && v < vertices) pass.parts[size_t(v)] = -1;
        }
    }

    MeshGeom* geom = GetMeshGeom(scene_, mesh, frame);
    if (!geom) return;
    geom->Prepare(0);
    // The geometry may hold fewer vertices than the mesh; those beyond it fail Visible, and their
    // faces are not drawn.
    if (geom->vertexCount < vertices) pass.vertices = geom->vertexCount;
    const Xform34 toCamera = meshes.GetWorldXform(mesh, frame).Compose(worldToCamera_);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) pass.matD[3 * r + c] = toCamera.R[r][c];
    for (int c = 0; c < 3; ++c) pass.matD[9 + c] = toCamera.T[c];
    for (int k = 0; k < 12; ++k) pass.matF[k] = float(pass.matD[k]);
    pass.posD = geom->posD.Get();
    pass.posF = geom->posF.Get();
    pass.cityModels = MeshGeom::CitySizedModels();
    pass.sx = float(sx_), pass.sy = float(sy_), pass.sz = float(sz_);
    pass.nearLimit = nearLimit_;
    pass.rowOffset = rowOffset_;
    std::copy(mapping_, mapping_ + 4, pass.mapping);
    if (!pass.posD && !pass.posF) pass.vertices = 0;

    // Rounded up to blocks of 64: 100 vertices take 128 entries and 16 bitmap bytes, though only
    // 100 are projected.
    const size_t rounded = (size_t(pass.vertices) + 63) & ~size_t(63);
    pass.camera.assign(4 * rounded, 0.0f);
    pass.points.assign(rounded, JeoPoint{0, 0, 0});
    pass.visible.assign(rounded / 8, 0);
    pass.parts.resize(std::max(pass.parts.size(), rounded), -1);
    ParallelJMeshVertex vertexPass(pass);
    RunOn(server_, vertexPass, pass.vertices, Quantum(server_, pass.vertices, 4, true));

    pass.faces.resize(size_t(faces));
    for (int t = 0; t < faces; ++t) pass.faces[size_t(t)] = meshes.GetFace(mesh, t);
    pass.flip = meshes.GetFlipNormals(mesh);
    if (!meshes.GetTwoSided(mesh)) {
        pass.faceBits.assign((size_t(faces) + 63) / 64, 0);
        ParallelJeoBackhand backhand(pass);
        RunOn(server_, backhand, faces, Quantum(server_, faces, 8, true));
    }
    ParallelJeoFaceLift lift(pass, *fragments_);
    RunOn(server_, lift, faces, Quantum(server_, faces, 4, false));
}

void JeoIdRender::ApplyGarbageSpline(int layer, int frame) {
    const scene::Spline spline(scene_, layer, frame, 0.001);
    const scene::CrossingRows rows = spline.RasteriseRows(width_, height_, aspect_);
    JeoGarbageTask task(*fragments_, rows);
    RunOn(server_, task, height_, 4);
}

void JeoIdRender::ApplyAlphaMask(int mode, int frame) {
    ImgBuffer* image = GetFrameImage(scene_, shot_, frame);
    if (!image) return;
    if (image->MaskMode() == 1) {
        JeoAlphaTask task(*this, *fragments_, *image, mode);
        RunOn(server_, task, height_, 8);
    }
    // Released after the task, which reads the image by reference, and also when the mask mode
    // rules the task out.
    image->Release();
}

void JeoIdRender::PixelToImage(int column, int row, int& x, int& y) const {
    // Maps centre to centre: with 1920 image columns over 640, column 10 gives 10.5 * 3 - 0.5 =
    // 31, the middle of 30 to 32.
    x = int(std::nearbyint((column + 0.5) * imageWidth_ / width_ - 0.5));
    y = int(std::nearbyint((row + 0.5) * imageHeight_ / height_ - 0.5));
}

// The size of one pixel at depth 1, with y negative as rows run downwards. Width 640 and cot_ 1
// give x = 0.003125.
Vec2 JeoIdRender::PixelStep() const { return {2.0 / width_ / cot_, -2.0 / height_ / (cot_ * aspect_)}; }

Vec3 JeoIdRender::PixelToWorld(int column, int row) const {
    const double d = fragments_->Pixel(column, row).depth;
    // At width 4, column 3 gives u = 0.75; with cot_ 1 and depth 8 that is a camera x of 6. The
    // pixel must hold a surface, as an empty one has depth 1e20.
    const double u = (column + 0.5) * 2.0 / width_ - 1.0;
    const double v = (row + 0.5) * 2.0 / height_ - 1.0;
    return pose_.MapPoint({u / cot_ * d, -v / (cot_ * aspect_) * d, -d});
}

// The pixel and its eight neighbours must all show the part. Nothing here checks bounds, so
// callers must stay at least one pixel from each edge.
bool JeoIdRender::Covered(int part, int column, int row) const {
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
            if (fragments_->Pixel(column + dx, row + dy).part != part) return false;
    return true;
}

void JeoIdRender::CollectSurfacePoints(int part, DynArray<Vec3, 128>& points) const {
    points.Clear();
    points.Reserve(128);
    const Vec2 step = PixelStep();
    // Tolerances are shares of the depth: step 0.003125 and factor 4 give 0.0125, so at depth 100
    // a side neighbour may differ by 1.25. Corner neighbours get the diagonal of both tolerances.
    const double th = std::fabs(step.x) * depthFactor_;
    const double tv = std::fabs(step.y) * depthFactor_;
    const double td = std::sqrt(th * th + tv * tv);
    const JeoFragBuffer& f = *fragments_;
    for (int row = border_; row < height_ - border_; ++row)
        for (int column = border_; column < width_ - border_; ++column) {
            if (!Covered(part, column, row)) continue;
            const double d = f.Pixel(column, row).depth;
            auto near = [&](int dx, int dy, double tolerance) {
                return std::fabs(double(f.Pixel(column + dx, row + dy).depth) - d) <= d * tolerance;
            };
            // All eight must pass, which leaves out pixels beside a depth jump within one part,
            // where Covered alone would keep them.
            if (near(-1, 0, th) && near(1, 0, th) && near(0, -1, tv) && near(0, 1, tv) && near(-1, -1, td) &&
                near(1, -1, td) && near(-1, 1, td) && near(1, 1, td))
                points.Push(PixelToWorld(column, row));
        }
}

int JeoIdRender::PartCovers(int part, double x, double y) const {
    // Goes the opposite way to PixelToImage: image x 31 of 1920 returns to column 10 of 640.
    const double column = std::nearbyint((x + 0.5) * width_ / imageWidth_ - 0.5);
    const double row = std::nearbyint((y + 0.5) * height_ / imageHeight_ - 0.5);
    // Tested as doubles before the casts, so huge or NaN positions give 0. The outermost pixels
    // give 0 too, since Covered reads one pixel beyond the centre.
    if (!(column >= 1 && column <= width_ - 2 && row >= 1 && row <= height_ - 2)) return 0;
    return Covered(part, int(column), int(row)) ? 1 : 0;
}
