#pragma once
// The mechanical steps of frame preparation: 2 x 2 halving of a region, keeping a region in a
// black frame, mirroring, one channel, inversion, depth conversion, and fields out of and back
// into a frame. Steps taking a borrowed flag follow the hand-over of shot/prepimage.h: when
// they return a new image the input is released unless borrowed, and borrowed becomes 0.
// Rectangles are (x0, y0, x1, y1) with exclusive right and bottom edges; those outside the
// image are clipped to it.

#include "image/imgbuffer.h"

// 2 x 2 box filter of the rectangle r, given in half-size coordinates, into an image of the
// half size (the input's size / 2, rounded down); a blank canvas when r is empty.
ImgBuffer* HalveRegion(ImgBuffer* image, int& borrowed, const ImgRect& r);
// r's pixels in a black frame of the input's size; the input itself when r has its size.
ImgBuffer* KeepRegion(ImgBuffer* image, int& borrowed, const ImgRect& r);
// Over r: bit 0 mirrors left-right, bit 1 flips top-bottom, about the whole frame.
ImgBuffer* MirrorFlip(int bits, ImgBuffer* image, int& borrowed, const ImgRect& r);
// Mode 1 luma (R + 2G + B) / 4, 2 red, 3 green, 4 blue, 5 the mask plane (an 8-bit image);
// a single-channel image of the input's depth class over its valid rectangle. Other modes
// leave the image as it is.
ImgBuffer* ExtractChannel(int mode, ImgBuffer* image, int& borrowed);
// In place over the valid rectangle (pixels made private first); the mask is kept.
ImgBuffer* InvertImage(ImgBuffer* image);
// To depth code 0 8-bit, 1 16-bit, 2 or 100 half, 3 float (other codes 8-bit), over the valid
// rectangle.
ImgBuffer* ConvertDepth(int code, ImgBuffer* image, int& borrowed);
// Rows parity, parity + 2, ... of the frame into a new image of half its height (rounded
// down): float for floating frames, else 16-bit or 8-bit; single-channel frames give
// single-channel fields of their class. The frame stays with the caller.
ImgBuffer* ExtractField(ImgBuffer* image, int parity);
// The field's valid rows to frame rows parity + 2 y, with their mask rows when the frame has
// a mask plane.
void InsertField(ImgBuffer* frame, ImgBuffer* field, int parity);
