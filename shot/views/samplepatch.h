#pragma once
// The supervised tracker's sample patches: a frame's 16-bit R, G, B, A pixels of a rectangle,
// at the frame's resolution or magnified 4 or 8 times (ShotCache members defined in
// samplepatch.cpp). Magnified pixel X stands for source position X / s. The linear samplers
// interpolate in integers between neighbouring pixels; the kernel samplers weigh 4 x 4 or
// 6 x 6 taps with the tracker's 16-bit sub-pixel tables (the AVX2 sum when the processor has
// it, identical bits). Patch buffers start zeroed: pixels left unwritten and the fourth
// channel of every interpolated pixel read 0.

#include "image/bufferfactory.h"

class QuaScene;
struct ImgRect;

// The patch record: first is the offset of the rectangle's first pixel in the buffer, count
// the pixels allocated, a and b the computed area's width and height (the frame's size for
// an unmagnified patch). Pixel (x, y) of the rectangle is pixels[4 (first + (y - y0) stride
// + (x - x0))].
using SamplePatch = RectRgba16;

// Frees the pixels (free) and the record (delete); null is fine.
void FreeSamplePatch(SamplePatch* patch);

// The whole of working frame f of a scene's shot as an unmagnified patch (a and b: the frame's
// width and height), the missing field's lines of an interlaced shot made from their two
// neighbours; free it with FreeFramePatch. Guarded: null for a bad index or a missing cache.
SamplePatch* GetFramePatch(QuaScene& scene, int s, int f);
// The record with its pixels; null is fine.
void FreeFramePatch(SamplePatch* patch);

// The supervised tracker's patch of a rectangle of a scene's shot, by the shot's filter mode
// (67) and size (7); the plain patch of the rectangle for other settings, the given record
// freed. Guarded: null (a given record is freed) for a bad index or a missing cache.
RectRgba16* SampleSupvPatch(QuaScene& scene, int s, int f, const ImgRect& rect, int width, int height,
                            RectRgba16* record);
