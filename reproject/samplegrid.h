#pragma once
// The occlusion samples of texture extraction: per source pixel, the facets of blocking meshes
// along the pixel's ray in ascending depth, and the per-worker candidate list that gathers the
// facets recorded at the four pixels around a source point.

#include "base/dynarray.h"

#include <cstdint>
#include <memory>
#include <mutex>

struct MTGSample {
    int32_t mesh;  // the mesh context's place in the shot pass
    int32_t facet;
    float texelX, texelY;
    float depth;  // from the camera centre along the pixel's ray
};

class MTGSampleGrid {
public:
    MTGSampleGrid(int width, int height);
    MTGSampleGrid(const MTGSampleGrid&) = delete;
    MTGSampleGrid& operator=(const MTGSampleGrid&) = delete;

    // Counter 0 and every cell emptied; memory kept.
    void Clear();
    // Inserts after the samples of equal or smaller depth; nothing outside the grid.
    void AddSample(int x, int y, int mesh, int facet, float texelX, float texelY, float depth);
    const DynArray<MTGSample>& Cell(int x, int y) const {
        return cells_ ? cells_[size_t(x) + size_t(y) * size_t(width_)] : empty_;
    }
    bool Inside(int x, int y) const { return x >= 0 && y >= 0 && x < width_ && y < height_; }

    int Width() const { return width_; }
    int Height() const { return height_; }
    // Pass-1 runs since the last clear that rasterised at least one span.
    int passCounter = 0;

private:
    // The cells are made by the first sample: a frame without blocking meshes neither makes
    // nor clears a cell per pixel.
    int width_, height_;
    std::once_flag made_;
    std::unique_ptr<DynArray<MTGSample>[]> cells_;
    static const DynArray<MTGSample> empty_;
};

// A facet seen at the pixels around a source point: its depth at each of the four (-1 none).
struct MTGCandidate {
    int32_t mesh;
    int32_t facet;
    float depth[4];
};

// One worker's candidates; grows to exactly the count needed.
struct MTGCandidateList {
    DynArray<MTGCandidate> entries;
    void Clear() { entries.count = 0; }
    // The entry of (mesh, facet), appended with all depths -1 when there is none.
    MTGCandidate& Find(int mesh, int facet);
};

// Records the samples of pixel (x, y), when inside the grid, in neighbour slot 0..3.
void GatherPixelFaces(const MTGSampleGrid& grid, int x, int y, MTGCandidateList& list, int slot);
