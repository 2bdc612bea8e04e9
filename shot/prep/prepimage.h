#pragma once
// What the preparation steps share: the row class and depth code of an image, the hand-over
// of an image between steps (a step that makes a new image releases the old one unless the run
// borrowed it, and the run then owns the new one), new images of a region placed in a
// frame-size canvas, and the row-task scheme of the colour steps.

#include <cstdint>

#include "image/imgbuffer.h"

class ParallelTask;

// Which rows a step reads and writes: float rows for half and float images, 16-bit rows for
// 16-bit images, 8-bit rows otherwise.
enum class PrepRowClass { k8, k16, kFloat };
PrepRowClass RowClassOf(ImgBuffer* image);
// 3 float, 2 half, 1 16-bit, 0 8-bit.
int DepthCodeOf(ImgBuffer* image);
bool HasMaskPlane(ImgBuffer* image);

// Releases the image unless it is borrowed.
void ReleaseUnlessBorrowed(ImgBuffer* image, int borrowed);
// Ends a step that made out from in: in is released unless borrowed, and the run owns out.
ImgBuffer* HandOver(ImgBuffer* in, int& borrowed, ImgBuffer* out);

// The rectangle clipped to 0..width x 0..height; an empty one has x1 <= x0 or y1 <= y0.
ImgRect ClipRect(const ImgRect& r, int width, int height);
bool IsWholeImage(const ImgRect& r, ImgBuffer* image);

// An image of r's size in the given image's pixel format with its metadata (and a mask plane
// when it has one), placed in a canvas of the given image's size at r's corner unless r is the
// whole image. Written and read at frame coordinates.
ImgBuffer* NewRegionLike(ImgBuffer* like, const ImgRect& r);
// Copies rows y0 .. y1 - 1, columns x0 .. x1 - 1 from src to the same places of dst in the
// row class of src, with the mask rows when copyMask is set.
void CopyRegionRows(ImgBuffer* src, ImgBuffer* dst, const ImgRect& r, bool copyMask);
// The mask rows alone, over the same rectangle.
void CopyMaskRows(ImgBuffer* src, ImgBuffer* dst, const ImgRect& r);

// The colour steps' output: the image itself (pixels made private) when the region is the
// whole image and the run owns it, else a NewRegionLike image whose mask rows the task copies.
struct RowTaskTarget {
    ImgBuffer* out = nullptr;
    ImgRect region{0, 0, 0, 0};
    bool copyMask = false;
};
RowTaskTarget BeginRowTask(ImgBuffer* image, int borrowed, const ImgRect& region);
// Row buffers the tasks keep, one per worker: max(1, the task server's workers).
int RowTaskWorkers(int parallel);
// Runs the task over rows 0 .. rows - 1: on the task server in quanta of
// max(32, ceil(rows / (16 workers))) when parallel is set and it has workers, else inline.
void RunRowTask(ParallelTask& task, int rows, int parallel);
