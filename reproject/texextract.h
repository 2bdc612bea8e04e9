#pragma once
// One mesh's part of a texture-extraction frame: its vertices placed in front of the camera
// and projected into the frame, its usable facets with normals and weights, pass 1 (blocking
// facets recorded under the frame's pixels) and pass 2 (texels traced to the frame, tested
// for occlusion, sampled and accumulated).

#include "base/dynarray.h"
#include "base/vec3.h"
#include "mesh/meshtypes.h"
#include "reproject/rowspans.h"
#include "reproject/samplegrid.h"
#include "reproject/texaccum.h"
#include "reproject/texlocate.h"
#include "reproject/texsample.h"

#include <memory>
#include <vector>

struct LensRec;
class ParallelServer;
namespace scene {
class Spline;
}

struct MTGVertexRec {
    float x, y, z;  // camera space
    float sx, sy;   // source pixels, centres on integers
    float tx, ty;   // texels
    int32_t valid;  // projects into the frame
};

struct MTGFacetRec {
    int32_t a, b, c;
    float nx, ny, nz;  // unit normal, camera space
    float viewCos;
    float weight;
};

class MTGMesh {
public:
    // The frame-independent settings of the context.
    struct Settings {
        int position = 0;  // place in the shot pass's list
        TexFilter filter = TexFilter::Bilinear;
        int vr = 0;  // 360-degree shot
        double aspect = 1;
        double tiltCos = 0;  // cos((1 - tilt limit) x pi / 2)
        double falloff = 0;
        int distanceWeighting = 0;
        double worldSize = 0;
        int sourceWidth = 0, sourceHeight = 0;
        int textureWidth = 0, textureHeight = 0;
        int alphaFlag = 0;
        int blendMode = 0;
        bool textured = false;  // gets an accumulator
        bool oneFrame = false;  // the pass takes at most one frame
        int garbage = 0;        // the shot's garbage splines mask what the texels take
    };

    explicit MTGMesh(const Settings& s);
    MTGMesh(const MTGMesh&) = delete;
    MTGMesh& operator=(const MTGMesh&) = delete;

    // The frame's camera: focal factor, vertical offset, lens (null: none), frame pixels.
    void SetFrame(double focal, double verticalOffset, const LensRec* lens, const MTGFrameSource& frame);
    // Camera-space vertices with their texture coordinates (null: the frame's own layout).
    void SetVertices(const Vec3* points, const double (*uv)[2], int count);
    // The usable triangles: all corners valid and inside the vertex list.
    void SetFacets(const MeshFaceRec* faces, int count);

    // The shot pass's garbage splines for the frame (roto coordinates), read with the
    // garbage flag; null for none.
    void SetGarbageSplines(const std::vector<std::unique_ptr<scene::Spline>>* splines) { garbage_ = splines; }
    // The contexts of the shot pass by position, for occlusion by other meshes.
    void SetPassContexts(const std::vector<const MTGMesh*>* contexts) { contexts_ = contexts; }

    void RunPass1(MTGSampleGrid& grid, ParallelServer* server = nullptr);
    void RunPass2(MTGSampleGrid& grid, ParallelServer* server = nullptr);
    // One facet scan-converted into the pass's rows: pass 1 at its corners' source pixels,
    // pass 2 at their texels (skipped when the facet is tilted beyond the mesh's limit).
    void RasterFacetSrc(int facet, const MTGFacetRec& rec);
    void RasterFacetTex(int facet, const MTGFacetRec& rec);
    // Every pixel (pass 1) or texel (pass 2) of block entry `block` of a row of the pass.
    void RunSrcBlock(int row, int block, MTGSampleGrid& grid);
    void RunTexBlock(int row, int block, const MTGSampleGrid& grid, MTGCandidateList& list);
    void SamplePixel(int x, int y, int facet, MTGSampleGrid& grid);
    void AccumTexel(int col, int row, int facet, const MTGSampleGrid& grid, MTGCandidateList& list);
    // AccumTexel for columns start .. end - 1 of a row, the facet's terms worked out once.
    void AccumSpan(int start, int end, int row, int facet, const MTGSampleGrid& grid, MTGCandidateList& list);
    bool IsOccluded(int facet, double spx, double spy, double distance, const Vec3& dir, const MTGSampleGrid& grid,
                    MTGCandidateList& list) const;

    MTGAccum* Accum() { return accum_.get(); }
    const DynArray<MTGVertexRec>& Vertices() const { return verts_; }
    const DynArray<MTGFacetRec>& Facets() const { return facets_; }
    const Settings& Get() const { return s_; }

private:
    // Normalised frame coordinates of a camera-space point; false behind the camera or off
    // the lens model.
    bool Project(double x, double y, double z, double* u, double* w) const;
    bool InsideSourceTriangle(const MTGFacetRec& f, double x, double y) const;
    // Where a texel's camera-space point lies in the frame: its distance, normalised (u, w)
    // and source pixel position.
    struct TexelPoint {
        double distance, u, w, spx, spy;
    };
    // False when the point is at the camera or does not project into the frame.
    bool Locate(double px, double py, double pz, TexelPoint& at) const;
    // Masked by a garbage spline or hidden by a nearer facet.
    bool Hidden(int facet, double px, double py, double pz, const TexelPoint& at, const MTGSampleGrid& grid,
                MTGCandidateList& list) const;
    // The texel at the point from the frame, unless masked or hidden.
    void Take(int col, int row, int facet, double px, double py, double pz, const TexelPoint& at,
              const MTGSampleGrid& grid, MTGCandidateList& list);

    Settings s_;
    double k_ = 1, e_ = 0;
    const LensRec* lens_ = nullptr;
    bool distorts_ = false;  // the lens maps points elsewhere
    // Texels of a flat frame without a lens model, located by the processor's kernel.
    decltype(&LocateSpanTexels) locate_;
    MTGFrameSource frame_;
    DynArray<MTGVertexRec> verts_;
    DynArray<MTGFacetRec> facets_;
    std::unique_ptr<MTGAccum> accum_;
    MTGSpanRaster raster_;
    const std::vector<const MTGMesh*>* contexts_ = nullptr;
    const std::vector<std::unique_ptr<scene::Spline>>* garbage_ = nullptr;
};
