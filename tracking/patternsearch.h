#pragma once
// The whole-pixel searches of the tracker: exhaustive absolute-difference searches of a
// pattern in a search image, the symmetric spot search, the parabolic sub-pixel fit they end
// with, and the single-channel reductions of the pattern and search images. Results: 0 not
// found, 1 found, 2 found with the best offset on the border of the offsets examined.

#include "base/vec3.h"
#include "image/bufferfactory.h"

// Image channels of a tracker (attribute 42).
enum class TrackChannel : int { Rgb = 0, Red = 1, Green = 2, Blue = 3, Luma = 4, Alpha = 5 };

// The vertex of the parabola through (-1, a), (0, b), (1, c); 0 when it is flat.
double ParabolaVertex(double a, double b, double c);

// The offset of the pattern's top-left corner inside the search image that matches best,
// with the mean absolute difference as a fraction of the full scale of three channels.
int SadSearchRgb24(const RectBgr8& search, const RectBgr8& pattern, Vec2& offset, double& fom);
int SadSearchRgb16(const RectRgba16& search, const RectRgba16& pattern, Vec2& offset, double& fom);
// The darkest (polarity +1) or brightest (-1) window of the given size, by grey values
// weighted with a cosine bump; the weights are kept in the cache record when one is given.
struct TrackerPatternCacheRec;
int SpotWindowSearch(const RectRgba16& search, const ImgRect& window, Vec2& offset, double& fom, int polarity,
                     TrackerPatternCacheRec* cache);
// The window of the given size that best matches itself turned by 180 degrees.
int SymmetricSpotSearch(const RectRgba16& search, const ImgRect& window, Vec2& offset, double& fom);

// The image reduced to one channel copied into the three colour channels, as a new record
// (the given one freed); RGB, Alpha and unknown channels return the image unchanged.
RectBgr8* ExtractChannelRgb24(RectBgr8* image, int channel);
RectRgba16* ExtractChannelRgb16(RectRgba16* image, int channel);

// Frees a record and its pixels; null is fine (16-bit records go to FreeSamplePatch).
void FreeRectBgr8(RectBgr8* image);
