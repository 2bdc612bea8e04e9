#pragma once
// The weights of a planar tracker's pixels: its own mask contours on the pattern grid, the
// planar trackers in front of it and the shot's roto layers on a rectangle of the frame.
// Masks are one-plane ZImages; rectangles of the frame are {x0, y0, x1, y1}, ends exclusive,
// pattern rectangles inclusive.

#include "image/zimage.h"

class QuaScene;

// None without mask points (the rectangle is then the whole pattern); else the contours'
// coverage, its rectangle the pixels that can count.
ZImage* PlanarPatternMask(QuaScene& scene, int t, int columns, int rows, ImgRect* rect);
// Where tracker e covers the rectangle of frame f: 0 there, 1 elsewhere; none when it cannot
// touch the rectangle.
ZImage* PlanarOcclusionMask(QuaScene& scene, int e, int f, const ImgRect& rect);
// The masks of the tracked planar trackers in front of a (same object, larger ordering key)
// applied to the image (or returned alone without one).
ZImage* PlanarOcclusionMasks(QuaScene& scene, int a, ZImage* image, int f, const ImgRect& rect);
// The shot's roto layers that belong to no object, are on and enabled at f, cut out of a
// mask of the rectangle (1 elsewhere); none without such a layer.
ZImage* PlanarRotoMask(QuaScene& scene, int shot, int f, const ImgRect& rect);
// The image with a mask applied: a new weight plane for 1 and 3 planes (the old image freed),
// else plane 0 multiplied. The mask is freed.
ZImage* ApplyPlanarMask(ZImage* image, ZImage* mask);
void FreeZImage(ZImage* image);
// The frame warped onto the tracker's pattern grid at its corners of frame f (RGB, with the
// alpha and the masks of the trackers in front); none when the frame or corners give none.
ZImage* PlanarPatternImage(QuaScene& scene, int t, int f);
// The weighted mean colour of that pattern under the tracker's own mask, over the white
// level; (0, 0, 0) and false without a pattern.
bool PlanarAverageColour(QuaScene& scene, int t, int f, double* rgb);
