#pragma once
// The planar tracker's attributes on tracker rows (types 4 "Planar" and 6, an imported
// track): defaults, plain reads and undoable writes. Setters do nothing on a locked tracker,
// except those of the corner sets, the ordering key, the grid lines, the plane scale and the
// matrices. Corners: 0 is (u, v) = (0, 0), 1 (1, 0), 2 (0, 1), 3 (1, 1); keyed corners are
// normalised image positions, corner sets (x, y, z) with z = 1 in 2-D mode and homogeneous
// in perspective mode.

#include <cstdint>

class QuaScene;

// Planar flag bits (attribute 41).
namespace planarflag {
inline constexpr int kPerspective = 1;
inline constexpr int kScale = 2;
inline constexpr int kRotation = 4;
inline constexpr int kAspect = 8;
inline constexpr int kAllMotions = kScale | kRotation | kAspect;
inline constexpr int kFitFov = 0x10;
inline constexpr int kSeedFov = 0x20;
inline constexpr int kBoxAspect = 0x40;
}  // namespace planarflag

// Mask point flags (attribute 57), and each one's bit in a point's flag word.
enum class MaskFlag : int { Corner = 1, ContourStart = 2, Subtract = 4 };
constexpr int MaskBit(MaskFlag f) { return int(f); }

// The ninth matrix value that marks a frame without a matrix.
inline constexpr double kNoMatrix = 1.7976931348623157e308;

bool TrackerIsPlanar(const QuaScene& sc, int t);
// Attributes 41-72 in their order of creation; 58 takes the tracker's unique id.
void SetPlanarTrackerDefaults(QuaScene& sc, int t);
// Attributes 85-89 of an imported track.
void SetImportedTrackDefaults(QuaScene& sc, int t);
inline void SetPlanarTrackerDefaults2(QuaScene& sc, int t) { SetImportedTrackDefaults(sc, t); }

int PlanarGetFlags(const QuaScene& sc, int t);
void PlanarSetFlags(QuaScene& sc, int t, int flags);
bool PlanarIsPerspective(const QuaScene& sc, int t);
bool PlanarIsPerspectivePlanar(const QuaScene& sc, int t);
bool PlanarIsPerspectiveImported(const QuaScene& sc, int t);
void SetPlanar2DAllMotions(QuaScene& sc, int t);

int TrackerGetChannel(const QuaScene& sc, int t);
void PlanarSetChannel(QuaScene& sc, int t, int channel);
// "RGB", "Red", "Green", "Blue", "Luma", "Alpha"; "Unknown?" for any other value.
const char* PlanarChannelName(int channel);

void PlanarGetHotSpot(const QuaScene& sc, int t, double* uv);
void PlanarSetHotSpot(QuaScene& sc, int t, const double* uv);

// Corner keys (attributes 44-47); a frame is corner-keyed when corner 0 has a key there.
bool PlanarHasCornerKey(const QuaScene& sc, int t, int frame);
// The corner's key exactly at the frame, (0, 0) without one.
void PlanarGetCornerKey(const QuaScene& sc, int t, int corner, int frame, double* xy);
void PlanarSetCornerKey(QuaScene& sc, int t, int corner, int frame, const double* xy);
// Key frames of corner 0 around the frame (both the frame on a key; -1 for none).
void PlanarCornerKeyBracket(const QuaScene& sc, int t, int frame, int* prev, int* next);

// Search-region keys (attributes 48-51), decided by channel 48 alone.
bool PlanarHasSearchRegionKey(const QuaScene& sc, int t, int frame);
void PlanarGetSearchRegionKey(const QuaScene& sc, int t, int corner, int frame, double* xy);
void PlanarSetSearchRegionKey(QuaScene& sc, int t, int corner, int frame, const double* xy);
// The keyed-channel delete of all four channels (an emptied channel keeps its default key).
void PlanarDeleteSearchRegionKeys(QuaScene& sc, int t, int frame, int flags);

// The four vectors at the frame ((0, 0, 0) where none is stored), the perspective bit and,
// when asked, the image positions (x / z, y / z in perspective mode with z not 0).
void PlanarGetCornerSet(const QuaScene& sc, int t, int frame, double corners[4][3], bool* perspective,
                        double images[4][2]);
void PlanarSetCornerSet(QuaScene& sc, int t, int frame, const double corners[4][3]);
void PlanarClearCornerSets(QuaScene& sc, int t);

// Mask contours (points 56, flags 57): a point with flag 2 starts a contour running to the
// next start or the end; flag 4 on its start makes a contour subtract.
int PlanarMaskPointCount(const QuaScene& sc, int t);
void PlanarGetMaskPoint(const QuaScene& sc, int t, int i, double* uv);
void PlanarSetMaskPoint(QuaScene& sc, int t, int i, const double* uv);
int PlanarGetMaskFlags(const QuaScene& sc, int t, int i);
void PlanarSetMaskFlags(QuaScene& sc, int t, int i, int flags);
int PlanarContourCount(const QuaScene& sc, int t);
// Index of the n-th contour start; -1 when none.
int PlanarContourStart(const QuaScene& sc, int t, int n);
// Contour starts at or before point i, minus 1.
int PlanarContourOfPoint(const QuaScene& sc, int t, int i);
// Points from the start up to the next start or the end.
int PlanarContourLength(const QuaScene& sc, int t, int start);
int PlanarContourSign(const QuaScene& sc, int t, int start);
void PlanarSetContourSign(QuaScene& sc, int t, int start, int sign);
// Appends a contour start; its index, -1 when locked.
int PlanarAddContour(QuaScene& sc, int t, const double* uv);
void PlanarDeleteContour(QuaScene& sc, int t, int start);
// A deleted contour start hands flags 2 and 4 on to the next point unless that starts one.
void PlanarDeleteMaskPoint(QuaScene& sc, int t, int i);
void PlanarInsertMaskPoint(QuaScene& sc, int t, int i);
// Move the contour starting at `start` before the one in front of it (or to 0), or after the
// one behind it; the new start (unchanged for the last contour moved later).
int PlanarContourEarlier(QuaScene& sc, int t, int start);
int PlanarContourLater(QuaScene& sc, int t, int start);

int64_t PlanarGetOrderKey(const QuaScene& sc, int t);
void PlanarSetOrderKey(QuaScene& sc, int t, int64_t key);
inline void SetPlanarOrderKey(QuaScene& sc, int t, int64_t key) { PlanarSetOrderKey(sc, t, key); }

// Limits 59-61: rotation (radians), scale and aspect change (fractions) per frame.
void PlanarGetLimits(const QuaScene& sc, int t, double* rotation, double* scale, double* aspect);
void PlanarSetLimits(QuaScene& sc, int t, double rotation, double scale, double aspect);
void PlanarGetGridLines(const QuaScene& sc, int t, int* u, int* v);
void PlanarSetGridLines(QuaScene& sc, int t, int u, int v);

// Options 64-72 by attribute.
int PlanarGetOptionInt(const QuaScene& sc, int t, int attribute);
void PlanarSetOptionInt(QuaScene& sc, int t, int attribute, int value);
double PlanarGetOptionDouble(const QuaScene& sc, int t, int attribute);
void PlanarSetOptionDouble(QuaScene& sc, int t, int attribute, double value);

// Nine doubles row by row; the default (eight zeros, kNoMatrix) without one at the frame.
void PlanarGetMatrix(const QuaScene& sc, int t, int frame, double* m);
void PlanarSetMatrix(QuaScene& sc, int t, int frame, const double* m);
bool PlanarMatrixPresent(const double* m);

// The scene record's tracker-bound index (78, 79).
void SetTrackerBoundIndex(QuaScene& sc, int t, int index);
// With exactly one tracker selected whose id is the stored one: the index and that tracker;
// else -1 and tracker -1.
int GetTrackerBoundIndex(const QuaScene& sc, int* t);
