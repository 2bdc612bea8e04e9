#pragma once
// Figures of merit of planar fits: the weighted mean absolute difference per colour plane of
// two weight-first images (2 planes: weight, grey; 4: weight, R, G, B) over an inclusive
// rectangle, each pixel weighted by the product of both weights. Lower is better; 1000 when
// no pixel carries weight. Rows run over whole blocks of 8 columns from x0 rounded down.

#include <vector>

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

// Bounds for scoring many quads against one reference: the most weight that the rows after
// each row of the span can still add (rows[i] for the rows after the span's i-th), valid
// when every sample weight is 0 or 1 (samplers of 1 or 3 channels) and the reference's
// weights are not negative; empty otherwise.
struct ZWarpFOMBound {
    std::vector<double> rest;
    ZWarpFOMBound(const ZImage& ref, const ZImage& scratch, const ZSampler& sampler, const ImgRect& rect);
};
// ZWarpFOM that stops once the rows so far prove the figure is at least `limit`, and then
// returns a value that is at least `limit` (weight left unset); the figure itself otherwise.
double ZWarpFOMBelow(const ZImage& ref, ZImage& scratch, const ZSampler& sampler, const PlanarQuad& q, bool perspective,
                     int columns, int rows, int scratchRow, const ImgRect& rect, const ZWarpFOMBound& bound,
                     double limit);
double ZParWarpFOM(const ZImage& ref, ZImage& scratch, const ZSampler& sampler, const PlanarQuad& q, bool perspective,
                   int columns, int rows, const ImgRect& rect);
// The figures of count quads side by side, one quad per worker on the worker's scratch row;
// with one worker or none each is ZParWarpFOM's figure, bit for bit.
void ZParWarpFOMs(const ZImage& ref, ZImage& scratch, const ZSampler& sampler, const PlanarQuad* quads, int count,
                  bool perspective, int columns, int rows, const ImgRect& rect, double* values);
