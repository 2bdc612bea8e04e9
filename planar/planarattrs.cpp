/*
 * Gives typed access to what a planar tracker stores in the scene: options, keyed corners and
 * search regions, per-frame corner sets, mask contours and imported matrices. Mask points and
 * their flags are two parallel lists, and a contour is the run from one point flagged ContourStart
 * up to the next, so inserting, deleting and moving must treat both lists alike. Many setters
 * leave a locked tracker alone, while corner sets, order key, grid lines and matrices are written
 * regardless of the lock.
 */
#include "planar/planarattrs.h"

#include <algorithm>
#include <vector>

#include "scene/keychannel.h"
#include "scene/quai.h"
#include "scene/tables.h"

namespace {

using namespace trackerattr;
constexpr int T = tables::kTrackers;

bool Locked(const QuaScene& sc, int t) { return sc.Trackers().IsLocked(t) != 0; }

void NewKeyedChannel(QuaScene& sc, int t, int a) {
    const GenKey dflt = {{0.0, 0.0, 0.0}, -1, 1};
    sc.NewListHdr(DT_GENKEY, &dflt, int(sizeof dflt), T, t, a);
}

bool HasKeyAt(const QuaScene& sc, int t, int a, int frame) {
    const KeyChannel ch(2, static_cast<const Scene*>(&sc), T, t, a);
    return ch.FindKey(frame) >= 0;
}

// The key exactly at the frame, (0, 0) when there is none.
void KeyAt(const QuaScene& sc, int t, int a, int frame, double* xy) {
    const KeyChannel ch(2, static_cast<const Scene*>(&sc), T, t, a);
    xy[0] = xy[1] = 0.0;
    const int k = ch.FindKey(frame);
    if (k < 0) return;
    double v[3] = {0, 0, 0};
    sc.GetVec(v, T, t, a, k);  // a key starts with its three values
    xy[0] = v[0];
    xy[1] = v[1];
}

void SetKeyAt(QuaScene& sc, int t, int a, int frame, const double* xy) {
    KeyChannel ch(2, static_cast<Scene*>(&sc), T, t, a);
    ch.SetKeyVec2(frame, xy);
}

// The mask undoes sign extension of the stored char: -128 reads as 128.
int Flags(const QuaScene& sc, int t, int i) { return sc.GetC(T, t, kMaskFlags, i) & 0xff; }

// A mask point together with its flags, held while a contour moves between places in the two
// lists.
struct MaskPoint {
    double uv[2];
    int flags;
};

// Copies n points with their flags and then deletes them from both lists. Later points move down
// by n, so a target index for PutBack must count in the shortened lists. The range has to be valid
// on entry.
std::vector<MaskPoint> TakeOut(QuaScene& sc, int t, int start, int n) {
    std::vector<MaskPoint> pts(static_cast<size_t>(n));
    for (int k = 0; k < n; ++k) {
        pts[k].uv[0] = pts[k].uv[1] = 0.0;
        sc.GetPnt(pts[k].uv, T, t, kMaskPoints, start + k);
        pts[k].flags = Flags(sc, t, start + k);
    }
    sc.DeleteAt(n, T, t, kMaskPoints, start);
    sc.DeleteAt(n, T, t, kMaskFlags, start);
    return pts;
}

// Opens the gap in both lists before filling it, so the points from index at onward move up
// instead of being overwritten.
void PutBack(QuaScene& sc, int t, int at, const std::vector<MaskPoint>& pts) {
    const int n = int(pts.size());
    sc.InsertAt(n, T, t, kMaskPoints, at);
    sc.InsertAt(n, T, t, kMaskFlags, at);
    for (int k = 0; k < n; ++k) {
        sc.SetPnt(pts[k].uv, T, t, kMaskPoints, at + k);
        sc.SetC(pts[k].flags, T, t, kMaskFlags, at + k);
    }
}

bool IsStart(const QuaScene& sc, int t, int i) { return (Flags(sc, t, i) & MaskBit(MaskFlag::ContourStart)) != 0; }

}  // namespace

bool TrackerIsPlanar(const QuaScene& sc, int t) { return IsPlanarType(TrackerType(sc.GetI(T, t, kType))); }

void SetPlanarTrackerDefaults(QuaScene& sc, int t) {
    sc.SetI(1, T, t, kPlanarFlags);
    sc.SetI(0, T, t, kImageChannel);
    sc.SetI(0, T, t, kRefinement);
    sc.SetI(0, T, t, kMatchMode);
    const double hot[2] = {0.5, 0.5};
    sc.SetPnt(hot, T, t, kHotSpot);
    sc.SetI(0, T, t, kReferenceFrame);
    sc.SetI(0, T, t, kAlphaMode);
    // Eight channels in a row starting at kCornerKeys; the corner key accessors use the first
    // four.
    for (int k = 0; k < 8; ++k) NewKeyedChannel(sc, t, kCornerKeys + k);
    const double zero3[3] = {0, 0, 0};
    // One list per corner, indexed by frame.
    for (int k = 0; k < 4; ++k) sc.NewListHdr(DT_VEC, zero3, int(sizeof zero3), T, t, kCornerSets + k);
    const double zero2[2] = {0, 0};
    sc.NewListHdr(DT_PNT, zero2, int(sizeof zero2), T, t, kMaskPoints);
    const char zero = 0;
    sc.NewListHdr(DT_CHAR, &zero, 1, T, t, kMaskFlags);
    // The tracker's own uid is its first order key.
    sc.SetL(sc.Trackers().GetUid(t), T, t, kOrderKey);
    sc.SetD(0.04363323129985824, T, t, kMaxRotation);  // 2.5 degrees
    // The two slots after the rotation limit hold the scale and aspect limits, in the order
    // PlanarGetLimits reads them.
    sc.SetD(0.015, T, t, kMaxRotation + 1);
    sc.SetD(0.015, T, t, kMaxRotation + 2);
    sc.SetI(4, T, t, kGridLinesU);
    sc.SetI(4, T, t, kGridLinesV);
    sc.SetI(0, T, t, kChangeMode);
    sc.SetD(0.12, T, t, kChangeParams);
    sc.SetD(0.5, T, t, kChangeParams + 1);
    sc.SetD(0.02, T, t, kChangeParams + 2);
    sc.SetD(0.0, T, t, kPlaneScale);
}

void SetImportedTrackDefaults(QuaScene& sc, int t) {
    sc.SetD(90.0, T, t, kImportedSettings);
    sc.SetI(1, T, t, kImportedSettings + 1);
    sc.SetI(5, T, t, kImportedSettings + 2);
    sc.SetD(0.0, T, t, kImportedSettings + 3);
    // The last element carries the marker that PlanarMatrixPresent tests, so an entry still at its
    // default counts as absent.
    const double none[9] = {0, 0, 0, 0, 0, 0, 0, 0, kNoMatrix};
    sc.NewListHdr(DT_DBL, none, int(sizeof none), T, t, kImportedMatrices);
}

int PlanarGetFlags(const QuaScene& sc, int t) { return sc.GetI(T, t, kPlanarFlags); }
void PlanarSetFlags(QuaScene& sc, int t, int flags) {
    if (!Locked(sc, t)) sc.SetI(flags, T, t, kPlanarFlags);
}
bool PlanarIsPerspective(const QuaScene& sc, int t) { return (PlanarGetFlags(sc, t) & planarflag::kPerspective) != 0; }
bool PlanarIsPerspectivePlanar(const QuaScene& sc, int t) {
    return PlanarIsPerspective(sc, t) && TrackerType(sc.GetI(T, t, kType)) == TrackerType::Planar;
}
bool PlanarIsPerspectiveImported(const QuaScene& sc, int t) {
    return PlanarIsPerspective(sc, t) && TrackerType(sc.GetI(T, t, kType)) == TrackerType::PeltaPlanar;
}
// Replaces the whole flag word, so flags outside kAllMotions are cleared.
void SetPlanar2DAllMotions(QuaScene& sc, int t) { PlanarSetFlags(sc, t, planarflag::kAllMotions); }

int TrackerGetChannel(const QuaScene& sc, int t) { return sc.GetI(T, t, kImageChannel); }
void PlanarSetChannel(QuaScene& sc, int t, int channel) {
    if (!Locked(sc, t)) sc.SetI(channel, T, t, kImageChannel);
}
const char* PlanarChannelName(int channel) {
    static const char* const names[] = {"RGB", "Red", "Green", "Blue", "Luma", "Alpha"};
    return channel >= 0 && channel < 6 ? names[channel] : "Unknown?";
}

void PlanarGetHotSpot(const QuaScene& sc, int t, double* uv) {
    uv[0] = uv[1] = 0.0;
    sc.GetPnt(uv, T, t, kHotSpot);
}
void PlanarSetHotSpot(QuaScene& sc, int t, const double* uv) {
    if (!Locked(sc, t)) sc.SetPnt(uv, T, t, kHotSpot);
}

// Looks at the first corner's channel alone, which relies on the four corners being keyed at the
// same frames. PlanarSetCornerKey writes one corner, so callers must set all four.
bool PlanarHasCornerKey(const QuaScene& sc, int t, int frame) { return HasKeyAt(sc, t, kCornerKeys, frame); }
void PlanarGetCornerKey(const QuaScene& sc, int t, int corner, int frame, double* xy) {
    // Masking wraps the corner number into 0 to 3, so 5 addresses corner 1 and not a neighbouring
    // attribute.
    KeyAt(sc, t, kCornerKeys + (corner & 3), frame, xy);
}
void PlanarSetCornerKey(QuaScene& sc, int t, int corner, int frame, const double* xy) {
    if (!Locked(sc, t)) SetKeyAt(sc, t, kCornerKeys + (corner & 3), frame, xy);
}
void PlanarCornerKeyBracket(const QuaScene& sc, int t, int frame, int* prev, int* next) {
    const KeyChannel ch(2, static_cast<const Scene*>(&sc), T, t, kCornerKeys);
    ch.FindNeighbours(frame, prev, next);
}

// As with the corners, the first channel answers for all four.
bool PlanarHasSearchRegionKey(const QuaScene& sc, int t, int frame) { return HasKeyAt(sc, t, kSearchKeys, frame); }
void PlanarGetSearchRegionKey(const QuaScene& sc, int t, int corner, int frame, double* xy) {
    KeyAt(sc, t, kSearchKeys + (corner & 3), frame, xy);
}
void PlanarSetSearchRegionKey(QuaScene& sc, int t, int corner, int frame, const double* xy) {
    if (!Locked(sc, t)) SetKeyAt(sc, t, kSearchKeys + (corner & 3), frame, xy);
}
void PlanarDeleteSearchRegionKeys(QuaScene& sc, int t, int frame, int flags) {
    if (Locked(sc, t)) return;
    // Deleting from all four channels alike keeps their keys at the same frames.
    for (int k = 0; k < 4; ++k) {
        KeyChannel ch(2, static_cast<Scene*>(&sc), T, t, kSearchKeys + k);
        ch.DeleteKeys(frame, flags, 1);
    }
}

// Reads the stored triples of one frame and, when asked, their picture positions. A negative frame
// gives zeros.
void PlanarGetCornerSet(const QuaScene& sc, int t, int frame, double corners[4][3], bool* perspective,
                        double images[4][2]) {
    const bool p = PlanarIsPerspective(sc, t);
    for (int k = 0; k < 4; ++k) {
        corners[k][0] = corners[k][1] = corners[k][2] = 0.0;
        // A negative frame would address the list itself.
        if (frame >= 0) sc.GetVec(corners[k], T, t, kCornerSets + k, frame);
    }
    if (perspective) *perspective = p;
    if (!images) return;
    for (int k = 0; k < 4; ++k) {
        const double z = corners[k][2];
        // Perspective corners are homogeneous: (0.6, 0.3, 2) lands at (0.3, 0.15). With z at 0 the
        // plain x and y are passed on, which avoids a division by zero.
        const bool divide = p && z != 0.0;
        images[k][0] = divide ? corners[k][0] / z : corners[k][0];
        images[k][1] = divide ? corners[k][1] / z : corners[k][1];
    }
}

// Takes the triples undivided, the form in which PlanarGetCornerSet reads them back.
void PlanarSetCornerSet(QuaScene& sc, int t, int frame, const double corners[4][3]) {
    if (frame < 0) return;
    for (int k = 0; k < 4; ++k) sc.SetVec(corners[k], T, t, kCornerSets + k, frame);
}

// Empties the four lists but keeps the lists themselves, ready for new frames.
void PlanarClearCornerSets(QuaScene& sc, int t) {
    for (int k = 0; k < 4; ++k) {
        const int n = sc.Count(T, t, kCornerSets + k);
        if (n > 0) sc.DeleteAt(n, T, t, kCornerSets + k, 0);
    }
}

int PlanarMaskPointCount(const QuaScene& sc, int t) { return sc.Count(T, t, kMaskPoints); }
void PlanarGetMaskPoint(const QuaScene& sc, int t, int i, double* uv) {
    uv[0] = uv[1] = 0.0;
    if (i >= 0) sc.GetPnt(uv, T, t, kMaskPoints, i);
}
void PlanarSetMaskPoint(QuaScene& sc, int t, int i, const double* uv) {
    if (i >= 0 && !Locked(sc, t)) sc.SetPnt(uv, T, t, kMaskPoints, i);
}
int PlanarGetMaskFlags(const QuaScene& sc, int t, int i) { return i >= 0 ? Flags(sc, t, i) : 0; }
void PlanarSetMaskFlags(QuaScene& sc, int t, int i, int flags) {
    if (i >= 0 && !Locked(sc, t)) sc.SetC(flags, T, t, kMaskFlags, i);
}

int PlanarContourCount(const QuaScene& sc, int t) {
    const int n = PlanarMaskPointCount(sc, t);
    int c = 0;
    for (int i = 0; i < n; ++i) c += IsStart(sc, t, i);
    return c;
}
// Finds the index of the first point of contour n, counted from 0. The counter drops at contour
// starts alone: with starts at 0, 4 and 9, n = 1 returns 4. A contour that does not exist gives
// -1.
int PlanarContourStart(const QuaScene& sc, int t, int n) {
    const int count = PlanarMaskPointCount(sc, t);
    for (int i = 0; i < count; ++i)
        if (IsStart(sc, t, i) && n-- == 0) return i;
    return -1;
}
// Counts the starts up to and including the point: with starts at 0, 4 and 9, point 6 has passed
// two and belongs to contour 1. A point ahead of the first start gives -1, and an index past the
// end gives the last contour.
int PlanarContourOfPoint(const QuaScene& sc, int t, int i) {
    int c = 0;
    for (int k = 0; k <= i && k < PlanarMaskPointCount(sc, t); ++k) c += IsStart(sc, t, k);
    return c - 1;
}
// Counts from the given index up to the next start or the end of the list. The index itself is not
// checked for a start flag, so one inside a contour gives the number of points left in it.
int PlanarContourLength(const QuaScene& sc, int t, int start) {
    const int n = PlanarMaskPointCount(sc, t);
    if (start < 0 || start >= n) return 0;
    int e = start + 1;
    while (e < n && !IsStart(sc, t, e)) ++e;
    return e - start;
}
// The sign of a whole contour sits in the flags of its first point, so start must be that point's
// index.
int PlanarContourSign(const QuaScene& sc, int t, int start) {
    return (PlanarGetMaskFlags(sc, t, start) & MaskBit(MaskFlag::Subtract)) ? -1 : 1;
}
void PlanarSetContourSign(QuaScene& sc, int t, int start, int sign) {
    // Flipping the one bit when the sign differs leaves ContourStart and the other flags as they
    // are. A sign of 0 counts as positive.
    if (PlanarContourSign(sc, t, start) != (sign < 0 ? -1 : 1))
        PlanarSetMaskFlags(sc, t, start, PlanarGetMaskFlags(sc, t, start) ^ MaskBit(MaskFlag::Subtract));
}

// Starts a new contour with one point at the end of both lists and returns its index, or -1 for a
// locked tracker.
int PlanarAddContour(QuaScene& sc, int t, const double* uv) {
    if (Locked(sc, t)) return -1;
    const int i = PlanarMaskPointCount(sc, t);
    sc.SetPnt(uv, T, t, kMaskPoints, i);
    sc.SetC(MaskBit(MaskFlag::ContourStart), T, t, kMaskFlags, i);
    return i;
}

void PlanarDeleteContour(QuaScene& sc, int t, int start) {
    if (Locked(sc, t)) return;
    const int n = PlanarContourLength(sc, t, start);
    if (n > 0) TakeOut(sc, t, start, n);
}

void PlanarDeleteMaskPoint(QuaScene& sc, int t, int i) {
    const int n = PlanarMaskPointCount(sc, t);
    if (Locked(sc, t) || i < 0 || i >= n) return;
    // Start and sign live on the contour's first point. If that point goes, its successor inherits
    // them; otherwise the rest of the contour would join the one before it.
    const int carried = Flags(sc, t, i) & (MaskBit(MaskFlag::ContourStart) | MaskBit(MaskFlag::Subtract));
    // Done before the deletion, while the successor is still at i + 1. If the successor is itself
    // a start, nothing is handed on and a one-point contour simply disappears.
    if (i + 1 < n && !IsStart(sc, t, i + 1)) sc.SetC(Flags(sc, t, i + 1) | carried, T, t, kMaskFlags, i + 1);
    sc.DeleteAt(1, T, t, kMaskPoints, i);
    sc.DeleteAt(1, T, t, kMaskFlags, i);
}

// Makes room for one point in both lists; an index equal to the count appends. Position and flags
// are not set here, so the caller fills them in afterwards.
void PlanarInsertMaskPoint(QuaScene& sc, int t, int i) {
    if (Locked(sc, t) || i < 0 || i > PlanarMaskPointCount(sc, t)) return;
    sc.InsertAt(1, T, t, kMaskPoints, i);
    sc.InsertAt(1, T, t, kMaskFlags, i);
}

// Swaps a contour with the one before it and returns its new start. With contours of 3 and 4
// points, moving the one at 3 returns 0, and the other then starts at 4.
int PlanarContourEarlier(QuaScene& sc, int t, int start) {
    const int n = PlanarContourLength(sc, t, start);
    if (Locked(sc, t) || n == 0) return start;
    int at = 0;
    for (int i = start - 1; i >= 0; --i)
        if (IsStart(sc, t, i)) {
            at = i;
            break;
        }
    // The target lies ahead of the removed run, so taking the points out does not shift it.
    PutBack(sc, t, at, TakeOut(sc, t, start, n));
    return at;
}

int PlanarContourLater(QuaScene& sc, int t, int start) {
    const int n = PlanarContourLength(sc, t, start);
    // A contour that already reaches the end of the list has nothing to pass and stays where it
    // is.
    if (Locked(sc, t) || n == 0 || start + n >= PlanarMaskPointCount(sc, t)) return start;
    // Measured before the removal, while the following contour still begins at start + n.
    const int next = PlanarContourLength(sc, t, start + n);
    // Once the run is out, the following contour begins at start, so its end is start + next. With
    // lengths 3 and 4, the contour at 0 goes back in at 4.
    PutBack(sc, t, start + next, TakeOut(sc, t, start, n));
    return start + next;
}

int64_t PlanarGetOrderKey(const QuaScene& sc, int t) { return sc.GetL(T, t, kOrderKey); }
void PlanarSetOrderKey(QuaScene& sc, int t, int64_t key) { sc.SetL(key, T, t, kOrderKey); }

void PlanarGetLimits(const QuaScene& sc, int t, double* rotation, double* scale, double* aspect) {
    *rotation = sc.GetD(T, t, kMaxRotation);
    *scale = sc.GetD(T, t, kMaxRotation + 1);
    *aspect = sc.GetD(T, t, kMaxRotation + 2);
}
void PlanarSetLimits(QuaScene& sc, int t, double rotation, double scale, double aspect) {
    if (Locked(sc, t)) return;
    sc.SetD(rotation, T, t, kMaxRotation);
    sc.SetD(scale, T, t, kMaxRotation + 1);
    sc.SetD(aspect, T, t, kMaxRotation + 2);
}
void PlanarGetGridLines(const QuaScene& sc, int t, int* u, int* v) {
    *u = sc.GetI(T, t, kGridLinesU);
    *v = sc.GetI(T, t, kGridLinesV);
}
void PlanarSetGridLines(QuaScene& sc, int t, int u, int v) {
    sc.SetI(u, T, t, kGridLinesU);
    sc.SetI(v, T, t, kGridLinesV);
}

int PlanarGetOptionInt(const QuaScene& sc, int t, int a) { return sc.GetI(T, t, a); }
void PlanarSetOptionInt(QuaScene& sc, int t, int a, int value) {
    // The range check keeps this general setter to the block of integer options, so another
    // attribute number has no effect.
    if (a < kRefinement || a > kChangeMode || Locked(sc, t)) return;
    sc.SetI(value, T, t, a);
}
double PlanarGetOptionDouble(const QuaScene& sc, int t, int a) { return sc.GetD(T, t, a); }
void PlanarSetOptionDouble(QuaScene& sc, int t, int a, double value) {
    if (a < kChangeParams || a > kPlaneScale) return;
    // The plane scale can be changed on a locked tracker too.
    if (a != kPlaneScale && Locked(sc, t)) return;
    sc.SetD(value, T, t, a);
}

void PlanarGetMatrix(const QuaScene& sc, int t, int frame, double* m) {
    // Fills in the absent matrix first, so a frame outside the list reads as having none.
    std::fill_n(m, 8, 0.0);
    m[8] = kNoMatrix;
    if (frame >= 0 && frame < sc.Count(T, t, kImportedMatrices)) sc.GetRaw(m, 72, T, t, kImportedMatrices, frame);
}
void PlanarSetMatrix(QuaScene& sc, int t, int frame, const double* m) {
    // 72 bytes are the nine doubles of one matrix.
    if (frame >= 0) sc.SetValue(DT_DBL, m, 72, T, t, kImportedMatrices, frame);
}
// An exact comparison is enough because the marker is stored as it is and never computed.
bool PlanarMatrixPresent(const double* m) { return m[8] != kNoMatrix; }

// Stores the uid beside the index so that GetTrackerBoundIndex can tell whether the index still
// belongs to the selected tracker. A negative t stores uid 0.
void SetTrackerBoundIndex(QuaScene& sc, int t, int index) {
    sc.SetL(t < 0 ? 0 : sc.Trackers().GetUid(t), tables::kSceneRecord, sceneattr::kBoundTrackerUid);
    sc.SetI(index, tables::kSceneRecord, sceneattr::kBoundTrackerIndex);
}

int GetTrackerBoundIndex(const QuaScene& sc, int* t) {
    *t = -1;
    // The binding counts only while exactly one tracker is selected and its uid matches the stored
    // one; otherwise both results are -1.
    if (sc.GetSelectedCount() != 1) return -1;
    int sel = -1;
    sc.GetSelected(sel, 0);
    if (sel < 0 || sc.Trackers().GetUid(sel) != sc.GetL(tables::kSceneRecord, sceneattr::kBoundTrackerUid)) return -1;
    *t = sel;
    return sc.GetI(tables::kSceneRecord, sceneattr::kBoundTrackerIndex);
}
