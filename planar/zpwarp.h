#pragma once
// The warp of a frame over a planar quad into a rectangular pattern: pattern column 0 samples
// the quad's c0-c2 edge and the last column the c1-c3 edge, row 0 the c0-c1 edge and the last
// row the c2-c3 edge, 64 pixels at a time in single precision.

#include <vector>

#include "base/parallel/parallelserver.h"
#include "image/zimage.h"
#include "planar/planarquad.h"

struct ZPWarperTask : ParallelTask {
    ZImage* dst = nullptr;
    const ZSampler* sampler = nullptr;
    float corners[12] = {};
    bool perspective = false;
    int columns = 0, rows = 0;
    int x0 = 0, x1 = 0;  // columns filled, inclusive
    float du = 0, dv = 0;
    float d01[3] = {}, d23[3] = {}, d02[3] = {}, dd[3] = {};  // c1 - c0, c3 - c2, c2 - c0, (c3 - c2) - (c1 - c0)
    float halfW = 0, halfH = 0, offW = 0, offH = 0;           // W / 2, H / 2, W / 2 - 0.5, H / 2 - 0.5
    bool avx2 = false;                                        // positions through the AVX2 twin
    // Per coordinate the column terms that no row changes, c0 + d01 u and d02 + dd u, for
    // columns x0 onwards (a multiple of 8 of them): row v's positions are then a + v b.
    std::vector<float> terms;
    int termStride = 0;

    ZPWarperTask(ZImage* dst, const ZSampler& sampler, const PlanarQuad& q, bool perspective, int columns, int rows,
                 int x0, int x1);
    int Run(int start, int count, int worker) override;
    // Pattern row i into row `row` of another image of the pattern's planes.
    void WarpRow(int i, ZImage& into, int row) const;
};

// Fills rect {x0, y0, x1, y1} (inclusive) of the pattern (columns x rows, made with 2 planes
// for samplers of fewer than 3 channels, else 4, when dst is null); the pattern is left as
// it is unless x0 < x1 and y0 < y1. Null when no pattern could be made.
ZImage* ZPWarp(ZImage* dst, const ZSampler& sampler, const PlanarQuad& q, bool perspective, int columns, int rows,
               const ImgRect& rect);
// The same on the calling thread, and for a single column or row too.
ZImage* ZPWarpSerial(ZImage* dst, const ZSampler& sampler, const PlanarQuad& q, bool perspective, int columns, int rows,
                     const ImgRect& rect);
