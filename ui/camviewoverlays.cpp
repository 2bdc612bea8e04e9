/*
 * Draws and picks what lies over a camera view's image: blips and their trails, frame-match
 * vectors, helper points, coloured segments, safe areas, flexes and lights. Normalised image
 * positions reach client pixels through ToView, positions in space through the Map3D passed in.
 * Drawing and picking of blips, helper points and segments share filter and geometry helpers, so a
 * change there affects both. PenScope puts the DC's pen back after drawing, and preferences are
 * read afresh on each call. The rest changes the type of the current checkline as one undoable
 * step, words the selection, keeps one pen and packs the cursor position.
 */
#include "ui/camviewoverlays.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "base/hittest.h"
#include "platform/input.h"
#include "platform/uihost.h"
#include "scene/motionmodel.h"
#include "scene/quai.h"
#include "scene/thing.h"
#include "settings/prefs.h"
#include "settings/uicolor.h"
#include "shot/views/map3d.h"
#include "ui/camview.h"
#include "ui/viewportlayouts.h"

namespace {

// Preferences.
constexpr int kPrefTrail = 18;
constexpr int kPrefThicker = 30;
constexpr int kPrefShowBlipTrails = 89;
constexpr int kPrefMinBlipTrail = 90;
constexpr int kPrefOnlyUnassigned = 91;
constexpr int kPrefShowBlipType = 92;
constexpr int kPrefEnforceBlipTrail = 323;
constexpr int kPrefHandleSize = 340;
constexpr int kPrefHandleSlop = 362;
constexpr int kPrefThicker2x = 456;

// Blip flags (the word after the links).
constexpr int kBlipFlag1 = 1;
// There is no bit for spots: a blip without this one counts as a spot.
constexpr int kBlipCorner = 0x2000;
constexpr int kBlipHighlighted = 0x4000;
// The preference's number is cast straight to this type, so the values must stay as they are.
enum class BlipType { All = 0, Spot = 1, Corner = 2 };

// Colour indices.
constexpr int kColourTrailForward = 48;
constexpr int kColourTrailBack = 49;
constexpr int kColourBlipCorner = 239;
constexpr int kColourBlipFlag1 = 46;
constexpr int kColourBlip = 47;
constexpr int kColourMatch = 82;
constexpr int kColourShift = 0;
constexpr int kColourSafeArea = 200;
constexpr int kColourFlexPoint = 105;
constexpr int kColourFlexPointCurrent = 106;
constexpr int kColourFlexDefault = 107;
constexpr int kColourFlexCurrent = 108;
constexpr int kColourCurrentExtra = 21;
constexpr int kFlexDefaultColour = 8487555;  // 0x818283

constexpr int kOptionShowFlexes = 0x2000;
constexpr int kChecklineDistance = 0x200;
// Sub-indices of the two end handles. They lie below -1, which means nothing is picked, and so
// cannot collide with control points, counted from 0.
constexpr int kFlexStartHandle = -2;
constexpr int kFlexEndHandle = -3;

// The frame-match record: status, columns, rows, grid origin and step, then displacements.
constexpr size_t kMatchRecordBytes = 1572;
// Three 4-byte integers and four floats, 12 + 16 bytes.
constexpr size_t kMatchHeaderBytes = 28;
// (1572 - 28) / 8 = 193 displacement pairs of two floats.
constexpr int64_t kMatchMaxPoints = int64_t((kMatchRecordBytes - kMatchHeaderBytes) / 8);

int PrefInt(int id, int fallback = 0) {
    Prefs* prefs = GetPrefsUnchecked();
    // The fallback serves only when there is no preferences object; it does not replace a stored
    // 0.
    return prefs ? prefs->GetInt(id) : fallback;
}

// NaN becomes 0 and huge values stop at the int limits, as converting either directly would be
// undefined. A point far outside the view therefore still gives usable coordinates.
int Nearest(double v) {
    if (!(v == v)) return 0;
    return int(std::nearbyint(std::clamp(v, -2147483648.0, 2147483647.0)));
}

// High-DPI views read a width preference of their own, whereas the handle size below is one
// preference doubled per shift step: 3 becomes 6 at shift 1.
int LineWidth(int hiDpiShift) { return PrefInt(hiDpiShift ? kPrefThicker2x : kPrefThicker, 1); }
int HandleSize(int hiDpiShift) { return PrefInt(kPrefHandleSize, 3) << hiDpiShift; }

ScreenPoint ToView(const CamView& v, double nx, double ny) {
    const ViewPoint p = v.NormToView(nx, ny);
    return {Nearest(p.x), Nearest(p.y)};
}

// Restores the DC's pen when the drawing ends.
struct PenScope {
    // A pen must not be deleted while it is selected into a DC. Code that creates its own pen
    // therefore selects previous again before DeleteObject, ahead of this destructor.
    HDC dc;
    HGDIOBJ previous;
    explicit PenScope(HDC d) : dc(d), previous(GetCurrentObject(d, GdiKind::Pen)) {}
    ~PenScope() { SelectObject(dc, previous); }
    void Use(HPEN pen) { SelectObject(dc, ToGdiObject(pen)); }
};

void Square(HDC dc, ScreenPoint c, int s, int colour) {
    // FillRect leaves out the right and bottom edges, so half size 3 fills 6 by 6 pixels.
    FillRect(dc, {c.x - s, c.y - s, c.x + s, c.y + s}, UIColorBrush(colour));
}

struct BlipFilter {
    bool onlyUnassigned;
    BlipType type;
    bool Passes(const BlipRec& b) const {
        // A tracker id of 0 or more marks the blip as assigned.
        if (onlyUnassigned && b.trackerId >= 0) return false;
        if (type == BlipType::Spot) return (b.kind & kBlipCorner) == 0;
        if (type == BlipType::Corner) return (b.kind & kBlipCorner) != 0;
        return true;
    }
};

BlipFilter CurrentBlipFilter() { return {PrefInt(kPrefOnlyUnassigned) != 0, BlipType(PrefInt(kPrefShowBlipType))}; }

// 0 means no minimum, which BlipTrailIsLong answers at once without walking.
int MinimumTrail() { return PrefInt(kPrefEnforceBlipTrail) ? PrefInt(kPrefMinBlipTrail) : 0; }

// The linked blip at frame f, when the link lies within that frame's list.
bool LinkedBlip(QuaI& app, int shot, int f, int link, BlipRec& out) {
    return link >= 0 && link < app.GetBlipCount(shot, f) && app.GetBlip(shot, f, link, out);
}

// Walks the trail of a blip of frame b one way (direction +1 next, -1 previous) over unskipped
// frames while keep(f) holds; visit(f, blip) for each linked blip. A link outside its frame's
// list ends the walk.
template <class Keep, class Visit>
void WalkTrail(QuaI& app, int shot, int b, const BlipRec& start, int direction, Keep keep, Visit visit) {
    BlipRec cur = start;
    int f = b;
    // Bounds the walk by the shot's length, so inconsistent links cannot keep it running: frames 0
    // to 99 allow at most 101 steps.
    const int limit = app.GetEndFrame(shot) - app.GetStartFrame(shot) + 1;
    for (int steps = 0; steps <= limit; ++steps) {
        const int link = direction > 0 ? cur.next : cur.prev;
        if (link < 0) return;
        // A link indexes the blip list of the next unskipped frame in this direction, not that of
        // the adjacent frame, so the frame must be found before the link is used.
        f = app.FindUnskippedFrame(shot, f, direction);
        if (f < 0 || !keep(f)) return;
        BlipRec next;
        if (!LinkedBlip(app, shot, f, link, next)) return;
        if (!visit(f, next)) return;
        cur = next;
    }
}

void SegmentsOf(const CamView& v, const QuaI::SegmentSet& set, std::vector<std::pair<ScreenPoint, ScreenPoint>>& out) {
    // The caller's vector is cleared and reused. Each segment takes four numbers, and an
    // incomplete group at the end is ignored: 10 numbers give 2 segments.
    out.clear();
    for (size_t i = 0; i + 3 < set.points.size(); i += 4)
        out.emplace_back(ToView(v, set.points[i], set.points[i + 1]), ToView(v, set.points[i + 2], set.points[i + 3]));
}

}  // namespace

int BlipTrailIsLong(CamView& view, int shot, int frame, int blip, int minimum) {
    // The blip itself counts as one, so these minimums are met without reading it; this comes
    // before the check of the index.
    if (minimum == 0 || minimum == 1) return 1;
    QuaI& app = view.App();
    BlipRec start;
    if (blip < 0 || blip >= app.GetBlipCount(shot, frame) || !app.GetBlip(shot, frame, blip, start)) return 0;
    // A negative minimum asks for the length itself: the limit is then out of practical reach and
    // the full count is returned at the end.
    const int limit = minimum < 0 ? (1 << 30) : minimum;
    int count = 1;
    bool reached = false;
    auto visit = [&](int, const BlipRec&) {
        if (++count >= limit) reached = true;
        return !reached;
    };
    auto always = [](int) { return true; };
    // Forward first, and backward only if still short. With minimum 5, three links forward bring
    // the count to 4 and the first one backward reaches 5, which ends the walk.
    WalkTrail(app, shot, frame, start, 1, always, visit);
    if (!reached) WalkTrail(app, shot, frame, start, -1, always, visit);
    if (reached) return 1;
    return minimum < 0 ? count : 0;
}

void DrawBlips(CamView& v, HDC dc, int shot, int b) {
    QuaI& app = v.App();
    const int T = PrefInt(kPrefTrail, 15);
    const bool trails = PrefInt(kPrefShowBlipTrails) != 0;
    const int m = MinimumTrail();
    const BlipFilter filter = CurrentBlipFilter();
    const int o = HandleSize(v.hiDpiShift);
    PenScope pens(dc);
    // The trails come before the squares so that the squares lie on top.
    if (trails) {
        int f = b;
        // A skipped frame has its trails drawn from the nearest unskipped frame before it, else
        // after it, else from the frame itself.
        if (app.IsFrameSkipped(shot, b)) {
            f = app.FindUnskippedFrame(shot, b, -1);
            if (f < 0) f = app.FindUnskippedFrame(shot, b, 1);
            if (f < 0) f = b;
        }
        const int n = app.GetBlipCount(shot, f);
        for (int i = 0; i < n; ++i) {
            BlipRec blip;
            if (!app.GetBlip(shot, f, i, blip) || !filter.Passes(blip) || !BlipTrailIsLong(v, shot, f, i, m)) continue;
            const ScreenPoint p = ToView(v, blip.x, blip.y);
            auto lineTo = [&](int, const BlipRec& next) {
                const ScreenPoint q = ToView(v, next.x, next.y);
                LineTo(dc, q.x, q.y);
                return true;
            };
            MoveToEx(dc, p.x, p.y, nullptr);
            pens.Use(UIColorPen(kColourTrailForward, 0));
            // The length is measured from the shown frame b, even when the trail starts at another
            // frame f. With T = 15 and b = 100 the two walks reach frames 115 and 85.
            WalkTrail(
                app, shot, f, blip, 1, [&](int g) { return g - b <= T; }, lineTo);
            // Back to the blip, since the forward walk left the pen position at its far end.
            MoveToEx(dc, p.x, p.y, nullptr);
            pens.Use(UIColorPen(kColourTrailBack, 0));
            WalkTrail(
                app, shot, f, blip, -1, [&](int g) { return b - g <= T; }, lineTo);
        }
    }
    // The squares come from the shown frame itself, even when the trails started from another one.
    const int n = app.GetBlipCount(shot, b);
    for (int i = 0; i < n; ++i) {
        BlipRec blip;
        if (!app.GetBlip(shot, b, i, blip) || !filter.Passes(blip)) continue;
        if (trails && !BlipTrailIsLong(v, shot, b, i, m)) continue;
        // A highlighted blip grows by 2 pixels, or 4 at shift 1: half size 3 becomes 5, and 6
        // becomes 10.
        const int s = (blip.kind & kBlipHighlighted) ? o + (2 << v.hiDpiShift) : o;
        // The corner bit wins when both bits are set.
        const int colour = (blip.kind & kBlipCorner)  ? kColourBlipCorner
                           : (blip.kind & kBlipFlag1) ? kColourBlipFlag1
                                                      : kColourBlip;
        Square(dc, ToView(v, blip.x, blip.y), s, colour);
    }
}

int HitTestBlip(CamView& v, ScreenPoint c, int shot, int b) {
    QuaI& app = v.App();
    const int n = app.GetBlipCount(shot, b);
    const BlipFilter filter = CurrentBlipFilter();
    const int m = MinimumTrail();
    const int base = HandleSize(v.hiDpiShift) + PrefInt(kPrefHandleSlop);
    // The first match in list order is returned, which need not be the blip nearest to the point.
    for (int i = 0; i < n; ++i) {
        BlipRec blip;
        if (!app.GetBlip(shot, b, i, blip) || !filter.Passes(blip) || !BlipTrailIsLong(v, shot, b, i, m)) continue;
        const int r = (blip.kind & kBlipHighlighted) ? base + (2 << v.hiDpiShift) : base;
        const ScreenPoint p = ToView(v, blip.x, blip.y);
        // Subtracted in 64 bits, because ToView can return coordinates at the int limits.
        if (std::abs(int64_t(p.x) - c.x) <= r && std::abs(int64_t(p.y) - c.y) <= r) return i;
    }
    return -1;
}

void DrawFrameMatch(CamView& v, HDC dc, int object, int f) {
    QuaI& app = v.App();
    PenScope pens(dc);
    MotionEstimate estimate;
    app.GetMotionEstimate(object, f, estimate);
    const MotionModel model = MotionModel::FromEstimate(estimate);
    // The model is applied to the image centre, and the line runs from there to where the centre
    // moves; an identity model would give no line.
    if (model.kind != int32_t(MotionModelKind::Identity)) {
        double x = 0, y = 0;
        model.Apply(0, 0, x, y);
        pens.Use(UIColorPen(kColourMatch, 0));
        const ScreenPoint from = ToView(v, 0, 0), to = ToView(v, x, y);
        MoveToEx(dc, from.x, from.y, nullptr);
        LineTo(dc, to.x, to.y);
    }
    const int s = app.GetShot(object);
    // The motion line above needs no shot; everything below does.
    if (s < 0 || s >= app.GetShotCount()) return;
    unsigned char record[kMatchRecordBytes];
    std::memset(record, 0, sizeof record);
    const int32_t none = -1;
    // The record starts zeroed with status -1, so fields left unwritten read as defined values.
    std::memcpy(record, &none, 4);
    int partner = -1;
    // A shot with stereo role 1 and a matched partner shows its stereo match in place of the match
    // between frames.
    const bool stereoFirst = app.GetMatchedStereoPartner(partner, s) >= 0 && app.GetStereoRole(s) == 1;
    const int filled = stereoFirst ? app.GetStereoFrameMatch(s, f, record) : app.GetFrameMatch(s, f, record);
    if (!filled) return;
    const ScreenPoint centre = ToView(v, 0, 0);
    double shift[2] = {0, 0};
    app.GetFramePoint(s, f, shift);
    pens.Use(UIColorPen(kColourShift, 2));
    MoveToEx(dc, centre.x, centre.y, nullptr);
    const ScreenPoint shifted = ToView(v, shift[0], shift[1]);
    LineTo(dc, shifted.x, shifted.y);

    int32_t cols = 0, rows = 0;
    float grid[4];
    std::memcpy(&cols, record + 4, 4);
    std::memcpy(&rows, record + 8, 4);
    std::memcpy(grid, record + 12, sizeof grid);
    // Also protects the division by cols in the loop.
    if (cols <= 0 || rows <= 0) return;
    pens.Use(UIColorPen(kColourMatch, 0));
    // Only the displacements the record holds are drawn.
    const int64_t points = std::min(int64_t(cols) * rows, kMatchMaxPoints);
    for (int64_t i = 0; i < points; ++i) {
        // The displacements are stored row by row: with 5 columns, i = 7 is row 1, column 2, and
        // its pair starts at byte 28 + 56 = 84.
        const int64_t j = i / cols, k = i % cols;
        float d[2];
        std::memcpy(d, record + kMatchHeaderBytes + size_t(i) * 8, sizeof d);
        const double bx = grid[0] + k * double(grid[2]), by = grid[1] + j * double(grid[3]);
        const ScreenPoint base = ToView(v, bx, by), tip = ToView(v, bx + d[0], by + d[1]);
        MoveToEx(dc, base.x, base.y, nullptr);
        LineTo(dc, tip.x, tip.y);
        // A small closed triangle around the tip. It always points up, whatever the displacement's
        // direction, and its size is in fixed pixels.
        LineTo(dc, tip.x, tip.y - 3);
        LineTo(dc, tip.x - 3, tip.y + 3);
        LineTo(dc, tip.x + 3, tip.y + 3);
        LineTo(dc, tip.x, tip.y - 3);
    }
}

namespace {

// The helper point's client position and the half size of its cross; false without the point.
bool ExtraPointCross(CamView& v, int p, Map3D& map, ScreenPoint& c, int& d) {
    QuaI& app = v.App();
    if (p < 0 || p >= app.GetHelperCount()) return false;
    Vec3 position;
    // Three consecutive doubles are filled through the address of the first, so x, y and z must
    // stay adjacent in Vec3.
    app.GetHelperPosition(p, &position.x);
    int pixel[2] = {0, 0};
    map.ProjectPoint(position, pixel, nullptr);
    c = {pixel[0], pixel[1]};
    d = 4 << v.hiDpiShift;
    return true;
}

}  // namespace

void DrawExtraPoint(CamView& v, HDC dc, int p, Map3D& map) {
    ScreenPoint c;
    int d = 0;
    if (!ExtraPointCross(v, p, map, c, d)) return;
    QuaI& app = v.App();
    // The current thing is created for this call and owned here, so the pointer frees it on
    // return.
    std::unique_ptr<Thing> thing{app.MakeCurrentThing(0)};
    const bool current = thing && thing->Kind() == kThingExtra && thing->Index() == p;
    const COLORREF colour = current ? COLORREF(UIColor(kColourCurrentExtra)) : COLORREF(app.GetHelperColor(p));
    const int width = LineWidth(v.hiDpiShift);
    const int e = width == 0 ? 1 : 0;  // a thin line leaves out its last pixel
    PenScope pens(dc);
    const HPEN pen = CreatePen(PS_SOLID, width, colour);
    pens.Use(pen);
    MoveToEx(dc, c.x - d, c.y - d, nullptr);
    LineTo(dc, c.x + d + e, c.y + d + e);
    MoveToEx(dc, c.x + d, c.y - d, nullptr);
    LineTo(dc, c.x - d - e, c.y + d + e);
    // Takes the new pen out of the DC so that it can be deleted.
    SelectObject(dc, pens.previous);
    DeleteObject(pen);
}

bool HitTestExtraPoint(CamView& v, ScreenPoint point, int p, Map3D& map) {
    ScreenPoint c;
    int d = 0;
    if (!ExtraPointCross(v, p, map, c, d)) return false;
    const IntPoint q{point.x, point.y};
    // The same two diagonals as drawn, each running one pixel further at its lower end.
    return PointNearSegment({c.x + d, c.y - d}, {c.x - d - 1, c.y + d + 1}, q) ||
           PointNearSegment({c.x - d, c.y - d}, {c.x + d + 1, c.y + d + 1}, q);
}

void DrawSegmentSets(CamView& v, HDC dc) {
    QuaI& app = v.App();
    // The segments belong to the active shot, so views of other shots draw none, and the hit test
    // below finds none there.
    if (app.activeShot != v.Shot()) return;
    PenScope pens(dc);
    const int width = LineWidth(v.hiDpiShift);
    std::vector<std::pair<ScreenPoint, ScreenPoint>> segments;
    for (const QuaI::SegmentSet& set : app.segmentSets) {
        const HPEN pen = CreatePen(PS_SOLID, width, set.colour);
        pens.Use(pen);
        SegmentsOf(v, set, segments);
        for (const auto& [a, b] : segments) {
            MoveToEx(dc, a.x, a.y, nullptr);
            LineTo(dc, b.x, b.y);
        }
        SelectObject(dc, pens.previous);
        DeleteObject(pen);
    }
}

int HitTestSegmentSets(CamView& v, ScreenPoint c) {
    QuaI& app = v.App();
    if (app.activeShot != v.Shot()) return -1;
    std::vector<std::pair<ScreenPoint, ScreenPoint>> segments;
    // Runs from the last set to the first: later sets are drawn over earlier ones, so the topmost
    // wins. The result is the set's index, not the segment's.
    for (int i = int(app.segmentSets.size()); i-- > 0;) {
        SegmentsOf(v, app.segmentSets[size_t(i)], segments);
        for (const auto& [a, b] : segments)
            if (PointNearSegment({a.x, a.y}, {b.x, b.y}, {c.x, c.y})) return i;
    }
    return -1;
}

void DrawSafeAreas(CamView& v, HDC dc) {
    const uint64_t mask = uint64_t(v.App().safeMask);
    if (mask == 0) return;
    SafeAreas areas;
    // The mask holds one bit per area, and shifting a 64-bit value by 64 or more would be
    // undefined.
    const int n = std::min(areas.Count(), 64);
    if (n <= 0) return;
    PenScope pens(dc);
    pens.Use(UIColorPen(kColourSafeArea, 0));
    for (int i = 0; i < n; ++i) {
        if (!((mask >> i) & 1)) continue;
        SafeRect r;
        if (!areas.GetSafeAreaRect(i, r)) continue;
        // Percent of the image to -1..1: 10 gives -0.8, 50 gives 0 and 90 gives 0.8.
        auto at = [&](double px, double py) { return ToView(v, px * 0.02 - 1, py * 0.02 - 1); };
        // The first corner is repeated to close the outline.
        const ScreenPoint corners[5] = {at(r.x0, r.y0), at(r.x0, r.y1), at(r.x1, r.y1), at(r.x1, r.y0), at(r.x0, r.y0)};
        MoveToEx(dc, corners[0].x, corners[0].y, nullptr);
        for (int k = 1; k < 5; ++k) LineTo(dc, corners[k].x, corners[k].y);
    }
}

void DrawFlexes(QuaI& app, HDC dc, int f, Map3D& map, int shift) {
    if (!app.TestFlags(kOptionShowFlexes)) return;
    int current = -1, sub = -1;
    if (std::unique_ptr<Thing> thing{app.MakeCurrentThing(0)}; thing && thing->Kind() == kThingFlex) {
        current = thing->FlexIndex();
        sub = thing->SubIndex();
    }
    const int d = PrefInt(kPrefHandleSize, 3) << shift;
    const int grown = d + (2 << shift);
    PenScope pens(dc);
    auto project = [&](const Vec3& p, ScreenPoint& out) {
        int pixel[2] = {0, 0};
        const int visible = map.ProjectPoint(p, pixel, nullptr);
        out = {pixel[0], pixel[1]};
        return visible != 0;
    };
    for (int i = 0; i < app.GetFlexCount(); ++i) {
        if (!app.GetFlexShown(i)) continue;
        const int own = app.GetFlexColor(i);
        // The current flex always takes the highlight colour. Another flex keeps its own colour
        // unless that equals the default value, which stands for the colour from the settings.
        const COLORREF colour = i == current                ? COLORREF(UIColor(kColourFlexCurrent))
                                : own == kFlexDefaultColour ? COLORREF(UIColor(kColourFlexDefault))
                                                            : COLORREF(own);
        const std::vector<Vec3> points = app.GetFlexPoints(i);
        const HPEN pen = CreatePen(PS_SOLID, 0, colour);
        pens.Use(pen);
        // 24 steps for each control point: 4 points give 96 steps and 97 samples. A flex without
        // points gives 0, and the loop condition then also avoids dividing by it.
        const int64_t N = 24 * int64_t(points.size());
        bool started = false;
        for (int64_t k = 0; k <= N && N > 0; ++k) {
            ScreenPoint p;
            // Samples that do not project are passed over; the curve starts at the first one that
            // does and continues to the next visible one.
            if (!project(app.PointAtFrame(i, f, double(k) / double(N)), p)) continue;
            if (started) {
                LineTo(dc, p.x, p.y);
            } else {
                MoveToEx(dc, p.x, p.y, nullptr);
                started = true;
            }
        }
        SelectObject(dc, pens.previous);
        DeleteObject(pen);
        // Control points appear only on the current flex, and only while it has no solved points.
        if (i == current && app.GetSolvedPointCount(i) == 0)
            for (size_t k = 0; k < points.size(); ++k) {
                ScreenPoint p;
                project(points[k], p);
                const bool picked = int(k) == sub;
                Square(dc, p, picked ? grown : d, picked ? kColourFlexPointCurrent : kColourFlexPoint);
            }
        // The start and end positions are local to the flex, so its placement at this frame takes
        // them into the space the map projects.
        const Xform34 placement = app.GetObjectXformAt(i, f);
        auto handle = [&](const Vec3& local, int which) {
            ScreenPoint p;
            project(placement.MapPoint(local), p);
            const bool picked = i == current && sub == which;
            Square(dc, p, picked ? grown : d, picked ? kColourFlexPointCurrent : kColourFlexPoint);
        };
        if (app.HasStartPos(i)) handle(app.GetStartPos(i), kFlexStartHandle);
        if (app.HasEndPos(i)) handle(app.GetEndPos(i), kFlexEndHandle);
    }
}

bool HitTestLight(QuaI& app, ScreenPoint c, int light, int f, Map3D& map, int shift, int& pair) {
    if (!app.Lights().GetShown(light)) return false;
    constexpr int kDirectional = 1;
    const Vec3 position = app.GetPosition(light, f);
    int pixel[2] = {0, 0};
    if (app.GetLightType(light) == kDirectional)
        map.ProjectDirection(position, pixel);
    else
        map.ProjectPoint(position, pixel, nullptr);
    const IntPoint cp{c.x, c.y};
    // The light's own marker is tested before its tracker pairs and wins where they overlap; pair
    // = -1 tells the caller so. When nothing is hit, pair keeps its old value.
    if (PointNearCircle(cp, {pixel[0], pixel[1]}, 8 << shift)) {
        pair = -1;
        return true;
    }
    for (int i = 0; i < app.GetTrackerPairCount(light); ++i) {
        // A pair counts only when both its trackers have a solved position at this frame.
        Vec3 wa, wb;
        if (!app.GetSolvedWorldPos(app.GetPairTrackerA(light, i), f, wa) ||
            !app.GetSolvedWorldPos(app.GetPairTrackerB(light, i), f, wb))
            continue;
        int a[2], b[2];
        map.ProjectPoint(wa, a, nullptr);
        map.ProjectPoint(wb, b, nullptr);
        const double dx = double(b[0]) - a[0], dy = double(b[1]) - a[1];
        const double length = std::sqrt(dx * dx + dy * dy);
        // Scales the direction to 7 pixels; for coinciding points the factor is 0 instead of a
        // division by zero.
        const double k = length > 0 ? double(7 << shift) / length : 0.0;
        const int ux = Nearest(dx * k), uy = Nearest(dy * k);
        // The arrow starts 20% of the length behind a, and its head sits 70% of the way from there
        // to b. With a = (0, 0), b = (100, 0) and shift 0, tail is (-20, 0), tip (64, 0), and the
        // wings are (57, 7) and (57, -7).
        const IntPoint tail{a[0] - Nearest(0.2 * dx), a[1] - Nearest(0.2 * dy)};
        const IntPoint head{b[0], b[1]};
        const IntPoint tip{Nearest(0.7 * head.x) + Nearest(0.3 * tail.x),
                           Nearest(0.7 * head.y) + Nearest(0.3 * tail.y)};
        const IntPoint w1{tip.x - ux - uy, tip.y + ux - uy}, w2{tip.x - ux + uy, tip.y - ux - uy};
        if (PointNearSegment(tail, head, cp) || PointNearSegment(tip, w1, cp) || PointNearSegment(w1, w2, cp) ||
            PointNearSegment(tip, w2, cp)) {
            pair = i;
            return true;
        }
    }
    return false;
}

void SetChecklineType(QuaI& app, int t) {
    std::unique_ptr<Thing> thing{app.MakeCurrentThing(0)};
    if (!thing || thing->Kind() != kThingCheckline) return;
    int o = -1;
    thing->OwnerObject(o);
    // For a checkline, this index is its place in the owner object's list.
    const int k = thing->LightIndex();
    if (QuaScene::GetAxesMatrices(app, nullptr, nullptr, -1) != 0) {
        const int low = t & 3;
        // Swaps types 2 and 3 when GetAxesMatrices answers non-zero and keeps the higher bits:
        // 0x202 becomes 0x203. Types 0 and 1 stay.
        if (low == 2 || low == 3) t = (t & ~3) | (low ^ 1);
    }
    // Opened before the question is asked, so each way out below must end in Cancel or Accept.
    app.Begin();
    if (t & kChecklineDistance) {
        std::vector<int> others;
        // The line being changed is left out, so setting a distance on it again does not raise the
        // question by itself.
        for (int j = 0; j < app.GetChecklineCount(o); ++j)
            if (j != k && (app.GetChecklineType(o, j) & kChecklineDistance)) others.push_back(j);
        if (!others.empty()) {
            const char* text =
                "There are already other lines with distances.\rMake this the only one (YES), leave the "
                "existing\rone as is (NO), or cancel?";
            const unsigned flags = MB_YESNOCANCEL | MB_ICONINFORMATION;
            // Without a host window there is nobody to ask, and the default answer for these
            // buttons decides.
            const int answer =
                app.Host() ? app.Host()->MessageBox(text, "Quarvelin", flags) : UIHost::DefaultAnswer(flags);
            if (answer == IDCANCEL) {
                app.Cancel();
                return;
            }
            // Yes makes this the only line with a distance: every other one loses it.
            if (answer == IDYES)
                for (int j : others) app.SetChecklineType(o, j, app.GetChecklineType(o, j) & ~kChecklineDistance);
        }
    }
    // Reached after both Yes and No: No keeps the other distances, yet this line still gets its
    // new type.
    app.SetChecklineType(o, k, t);
    app.Accept("Set checkline type");
}

void DescribeSelection(QuaI& app, std::string& text) {
    // A current thing's name takes precedence over counts of selected trackers or meshes.
    if (std::unique_ptr<Thing> thing{app.MakeCurrentThing(0)}) {
        StrBuf name;
        thing->GetName(name);
        text = name.CStr();
        return;
    }
    const int selected = app.GetSelectedCount();
    if (selected == 2) {
        int t[2] = {-1, -1};
        Vec3 p[2];
        bool have[2] = {false, false};
        for (int i = 0; i < 2; ++i) {
            app.GetSelected(t[i], i);
            // The solved position is preferred; a tracker without one falls back to its seed
            // position, if it has a seed.
            if (app.GetSolvedWorldPos(t[i], app.currentFrame, p[i]))
                have[i] = true;
            else if (app.GetSeed(t[i]))
                have[i] = app.GetSeedWorldPos(t[i], app.currentFrame, p[i]) != 0;
        }
        if (have[0] && have[1]) {
            StrBuf a, b;
            app.Trackers().GetName(a, t[0]);
            app.Trackers().GetName(b, t[1]);
            const double dx = p[0].x - p[1].x, dy = p[0].y - p[1].y, dz = p[0].z - p[1].z;
            char number[64];
            // to_chars ignores the locale, so the decimal mark is always a point, and the general
            // format adds no trailing zeros. Positions (0, 0, 0) and (3, 4, 0) end in "= 5".
            const auto r = std::to_chars(number, number + sizeof number, std::sqrt(dx * dx + dy * dy + dz * dz),
                                         std::chars_format::general, 10);
            text = std::string(a.CStr()) + "/" + b.CStr() + " = " + std::string(number, r.ptr);
            return;
        }
        // Two selected trackers lacking a position end here, before the meshes are counted.
        text = "(2 trackers)";
        return;
    }
    // Selected meshes hide a tracker count other than two.
    const int meshes = app.ThingHooks().MeshSelectedCount(app);
    if (meshes > 0)
        text = "(" + std::to_string(meshes) + " meshes)";
    else if (selected > 0)
        text = "(" + std::to_string(selected) + " trackers)";
    else
        text = "(none)";
}

HPEN CachedPen(COLORREF colour, int width) {
    // The function keeps ownership, so callers must not delete the pen. A call with another colour
    // or width deletes the old one, which must by then be out of every DC. The statics have no
    // lock, so calls must come from one thread.
    static HPEN pen{};
    static COLORREF penColour = 0;
    static int penWidth = -1;
    if (pen == HPEN{} || colour != penColour || width != penWidth) {
        if (pen != HPEN{}) DeleteObject(pen);
        pen = CreatePen(PS_SOLID, width, colour);
        penColour = colour;
        penWidth = width;
    }
    return pen;
}

long CursorClientPoint(const Window* window) {
    int x = 0, y = 0;
    GetSystemCursorPos(x, y);
    const ScreenPoint p = ScreenToClient(window, {x, y});
    // The layout of a mouse message's position, x in the low and y in the high 16 bits, negative
    // values included: (300, -2) becomes 0xFFFE012C.
    return long(int32_t((uint32_t(p.y) << 16) | (uint32_t(p.x) & 0xFFFF)));
}
