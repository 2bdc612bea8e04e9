/*
 * Checks a grid of per-pixel sample lists and the candidate list built from it. AddSample keeps
 * each cell sorted by depth, and GatherPixelFaces then merges the cells of four pixels into one
 * entry per mesh and facet, holding a depth for each pixel slot.
 */
#include "reproject/samplegrid.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

std::vector<int> Facets(const DynArray<MTGSample>& cell) {
    std::vector<int> out;
    for (const MTGSample& s : cell) out.push_back(s.facet);
    return out;
}

TEST(SampleGrid, SamplesByDepthEqualOnesAfter) {
    MTGSampleGrid grid(3, 2);
    // The loop index is the facet number, so ties show: depth 5 came in as facets 0, 3 and 7 and
    // must keep that order.
    const float depths[] = {5, 2, 9, 5, 2, 1, 7, 5};
    for (int i = 0; i < 8; ++i) grid.AddSample(2, 1, 0, i, 0, 0, depths[i]);
    EXPECT_EQ(Facets(grid.Cell(2, 1)), (std::vector<int>{5, 1, 4, 0, 3, 7, 6, 2}));
    EXPECT_EQ(grid.Cell(2, 1).capacity, 12);  // grows by 6
    grid.AddSample(3, 1, 0, 0, 0, 0, 1);      // outside: dropped
    grid.AddSample(-1, 0, 0, 0, 0, 0, 1);
    grid.passCounter = 2;
    grid.Clear();
    EXPECT_EQ(grid.passCounter, 0);
    EXPECT_EQ(grid.Cell(2, 1).count, 0);
    EXPECT_EQ(grid.Cell(2, 1).capacity, 12);
    MTGSampleGrid empty(0, 5);
    empty.AddSample(0, 0, 0, 0, 0, 0, 1);
    EXPECT_FALSE(empty.Inside(0, 0));
}

TEST(SampleGrid, CandidatesGatherTheFourPixels) {
    MTGSampleGrid grid(4, 4);
    grid.AddSample(1, 1, 0, 3, 0, 0, 2.0f);
    grid.AddSample(1, 2, 0, 3, 0, 0, 2.5f);
    grid.AddSample(2, 1, 1, 3, 0, 0, 4.0f);  // same facet number, other mesh
    grid.AddSample(2, 2, 0, 3, 0, 0, 3.0f);
    grid.AddSample(2, 2, 0, 8, 0, 0, 1.0f);
    MTGCandidateList list;
    const int px[4][2] = {{1, 1}, {1, 2}, {2, 1}, {2, 2}};
    for (int slot = 0; slot < 4; ++slot) GatherPixelFaces(grid, px[slot][0], px[slot][1], list, slot);
    GatherPixelFaces(grid, 4, 0, list, 0);  // outside the grid
    ASSERT_EQ(list.entries.count, 3);
    // Entries stand in order of first sight: facet 8 is nearest in pixel (2, 2) but joins after
    // facet 3, listed since slot 0. A depth of -1 marks a slot without the face.
    const struct {
        int mesh, facet;
        float depth[4];
    } want[] = {{0, 3, {2.0f, 2.5f, -1, 3.0f}}, {1, 3, {-1, -1, 4.0f, -1}}, {0, 8, {-1, -1, -1, 1.0f}}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(list.entries[i].mesh, want[i].mesh);
        EXPECT_EQ(list.entries[i].facet, want[i].facet);
        for (int k = 0; k < 4; ++k) EXPECT_EQ(list.entries[i].depth[k], want[i].depth[k]) << i << " " << k;
    }
    EXPECT_EQ(list.entries.capacity, 3);  // exactly what was needed
    list.Clear();
    EXPECT_EQ(list.entries.count, 0);
}

}  // namespace
