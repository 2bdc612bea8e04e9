#pragma once
// The matte pass of the view shifter: alpha ramps from the pull-in distance inside the matte's
// edge to the push-out distance outside it, the edge colours copied outwards. Reads a private
// snapshot of the output and writes the output.

#include <cstdint>

#include "base/blockarray.h"
#include "reproject/quadtree.h"

class ImgBuffer;

class MatteAdjuster {
public:
    // edges: (row shl 32) or column; those opaque in the copy become the edge points.
    MatteAdjuster(ImgBuffer* copy, ImgBuffer* output, double pullIn, double pushOut,
                  const BlockArray<uint64_t, true>& edges);
    void AdjustPixel(int x, int y);
    void AdjustTile(int tile);

    ImgBuffer* copy;
    ImgBuffer* output;
    int width, height;
    double pullIn, pushOut, sum, reciprocal;
    EdgePointTree tree;
    int tilesAcross, tilesDown, tileCount;
};
