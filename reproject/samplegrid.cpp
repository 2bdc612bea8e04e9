/*
 * Keeps for each pixel a list of samples sorted by ascending depth, and collects the facets seen
 * at up to four pixels into one candidate list. AddSample fills the cells; GatherPixelFaces then
 * merges their samples by (mesh, facet), with one depth slot per pixel.
 */
#include "reproject/samplegrid.h"

#include <algorithm>

namespace {

// Before the first sample of greater depth, so after the samples of equal depth.
void InsertByDepth(DynArray<MTGSample>& cell, const MTGSample& sample) {
    int at = 0;
    while (at < cell.count && !(cell[at].depth > sample.depth)) ++at;
    if (cell.count == cell.capacity) cell.SetCapacity(cell.capacity + 6);
    cell.Insert(at, sample);
}

}  // namespace

const DynArray<MTGSample> MTGSampleGrid::empty_;

MTGSampleGrid::MTGSampleGrid(int width, int height) : width_(std::max(width, 0)), height_(std::max(height, 0)) {}

void MTGSampleGrid::Clear() {
    passCounter = 0;
    if (!cells_) return;
    const size_t n = size_t(width_) * size_t(height_);
    for (size_t i = 0; i < n; ++i) cells_[i].count = 0;
}

void MTGSampleGrid::AddSample(int x, int y, int mesh, int facet, float texelX, float texelY, float depth) {
    if (!Inside(x, y)) return;
    std::call_once(made_,
                   [this] { cells_ = std::make_unique<DynArray<MTGSample>[]>(size_t(width_) * size_t(height_)); });
    // call_once covers only the making of the cells: this insert takes no lock, so a pixel must
    // get its samples from one thread at a time.
    InsertByDepth(cells_[size_t(x) + size_t(y) * size_t(width_)], MTGSample{mesh, facet, texelX, texelY, depth});
}

MTGCandidate& MTGCandidateList::Find(int mesh, int facet) {
    for (MTGCandidate& e : entries)
        if (e.mesh == mesh && e.facet == facet) return e;
    if (entries.count == entries.capacity) entries.SetCapacity(entries.count + 1);
    entries.Push(MTGCandidate{mesh, facet, {-1, -1, -1, -1}});
    return entries[entries.count - 1];
}

void GatherPixelFaces(const MTGSampleGrid& grid, int x, int y, MTGCandidateList& list, int slot) {
    if (!grid.Inside(x, y) || slot < 0 || slot > 3) return;
    // Samples come in ascending depth, so a facet found twice in the cell keeps the larger one:
    // depths 2 and 5 leave 5.
    for (const MTGSample& s : grid.Cell(x, y)) list.Find(s.mesh, s.facet).depth[slot] = s.depth;
}
