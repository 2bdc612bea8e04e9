#pragma once
// Figures of merit of planar fits: the weighted mean absolute difference per colour plane of
// two weight-first images (2 planes: weight, grey; 4: weight, R, G, B) over an inclusive
// rectangle, each pixel weighted by the product of both weights. Lower is better; 1000 when
// no pixel carries weight. Rows run over whole blocks of 8 columns from x0 rounded down.

#include "image/zimage.h"
#include "planar/planarquad.h"

inline constexpr double kNoOverlapFom = 1000.0;

// 0 for a rectangle with x0 >= x1 or y0 >= y1 (no weight reported).
double ZMaskFOM(const ZImage& a, const ZImage& b, const ImgRect& rect, double* weight);
double ZParMaskFOM(const ZImage& a, const ZImage& b, const ImgRect& rect);

// The reference against the frame warped over the quad one row at a time: the serial form
// into row `scratchRow` of scratch, the parallel one into the scratch row of each worker
// (scratch needs max(workers, 1) rows of the reference's planes).
double ZWarpFOM(const ZImage& ref, ZImage& scratch, const ZSampler& sampler, const PlanarQuad& q, bool perspective,
                int columns, int rows, int scratchRow, const ImgRect& rect, double* weight);
double ZParWarpFOM(const ZImage& ref, ZImage& scratch, const ZSampler& sampler, const PlanarQuad& q, bool perspective,
                   int columns, int rows, const ImgRect& rect);
