#pragma once
// Small images for the preparation-step tests: made from a pixel function in each depth,
// read back a pixel at a time, held with their reference released at the end, and a
// checksum of every row to show an image was left alone.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "image/bufferfactory.h"
#include "image/imgbuffer.h"

namespace prepimages {

struct Releaser {
    void operator()(ImgBuffer* b) const {
        if (b) b->Release();
    }
};
using Img = std::unique_ptr<ImgBuffer, Releaser>;

using RgbFn = std::function<std::array<double, 3>(int x, int y)>;  // 0..1

// depth 0 8-bit, 1 16-bit, 3 float; values rounded to the depth's steps.
ImgBuffer* Make(int depth, int w, int h, const RgbFn& fn);

ImgBuffer* MakeFlat(int depth, int w, int h, double v);

// R, G, B of one pixel in the image's own units (0..255, 0..65535 or float).
std::array<double, 3> Pixel(ImgBuffer* b, int x, int y);

// A colour hashed from the position, every byte value about equally likely: for frames whose
// vector and scalar paths must agree.
std::array<double, 3> HashedColour(int x, int y);

// The 8-bit rows of a frame, one after another.
std::vector<uint8_t> Rows8(ImgBuffer* b);

// A hash of every float row, the mask and the size.
uint64_t Checksum(ImgBuffer* b);

}  // namespace prepimages
