// The colour curves of a shot: five curves of animated control points (each a two-component
// keyed channel) with a corner flag per point, and their sampled arrays.
#include "scene/quascene.h"
#include "scene/shotkeys.h"
#include "scene/tables.h"

using shotkeys::Key;

namespace {

// Curve c keeps its points in attribute 143 + c and its corner flags in 151 + c, so curves 0 to 4
// use 143 to 147 and 151 to 155.
constexpr int Points(int c) { return 143 + c; }
constexpr int Corners(int c) { return 151 + c; }
// The check matters because the numbers are computed: curve 8 would turn the points attribute into
// 151, the corner flags of curve 0.
bool ValidCurve(int c) { return c >= 0 && c < 5; }

}  // namespace

void ShotAccess::GetTonvaleRange(int s, double* range) const {
    for (int k = 0; k < 4; ++k) range[k] = Store().GetD(tables::kShots, s, 142, k);
}

void ShotAccess::SetTonvaleRange(int s, const double* range) {
    for (int k = 0; k < 4; ++k) Store().SetD(range[k], tables::kShots, s, 142, k);
}

// An invalid curve counts as empty, so loops over its points simply do nothing.
int ShotAccess::GetCurvePointCount(int s, int c) const {
    return ValidCurve(c) ? Store().Count(tables::kShots, s, Points(c)) : 0;
}

// Point i and corner flag i belong together, so a slot is opened at the same index in both lists.
// The points slot must exist before its key list, with default 0, 0, can be placed in it.
void ShotAccess::InsertCurvePoint(int s, int c, int i) {
    if (!ValidCurve(c)) return;
    Scene& sc = Store();
    sc.InsertAt(1, tables::kShots, s, Points(c), i);
    const GenKey dflt = Key(0, 0, 0, -1, 1);
    sc.NewListHdr(DT_GENKEY, &dflt, 32, tables::kShots, s, Points(c), i);
    sc.InsertAt(1, tables::kShots, s, Corners(c), i);
}

// Removes the same index from both lists; dropping only one would shift the corner flags onto the
// wrong points.
void ShotAccess::DeleteCurvePoint(int s, int c, int i) {
    if (!ValidCurve(c)) return;
    Store().DeleteAt(1, tables::kShots, s, Points(c), i);
    Store().DeleteAt(1, tables::kShots, s, Corners(c), i);
}

// Reads the point at frame 0, whatever other keys it has; GetCurvePointsAt is the one that takes a
// frame.
void ShotAccess::GetCurvePoint(int s, int c, int i, double* xy) const {
    KeyChannel4(2, &Store(), tables::kShots, s, Points(c), i).EvalVec2(0, xy);
}

void ShotAccess::SetCurvePointAt(int s, int c, int i, int f, double x, double y) {
    const double xy[2] = {x, y};
    KeyChannel4(2, &Store(), tables::kShots, s, Points(c), i).SetKeyVec2(f, xy);
}

// Fills xy with interleaved pairs, so two points give x0, y0, x1, y1. Earlier contents are
// discarded, and an empty or invalid curve leaves it empty.
void ShotAccess::GetCurvePointsAt(int s, int c, int f, DynArray<double>& xy) const {
    xy.Clear();
    const int n = GetCurvePointCount(s, c);
    for (int i = 0; i < n; ++i) {
        double p[2];
        KeyChannel4(2, &Store(), tables::kShots, s, Points(c), i).EvalVec2(f, p);
        xy.Push(p[0]);
        xy.Push(p[1]);
    }
}

int ShotAccess::GetCurvePointKeyCount(int s, int c, int i) const {
    return KeyChannel4(2, &Store(), tables::kShots, s, Points(c), i).GetKeyCount();
}

int ShotAccess::FindCurvePointKey(int s, int c, int i, int f) const {
    return KeyChannel4(2, &Store(), tables::kShots, s, Points(c), i).FindKey(f);
}

int ShotAccess::GetCurvePointKeyFlags(int s, int c, int i, int f) const {
    KeyChannel4 point(2, &Store(), tables::kShots, s, Points(c), i);
    const int k = point.FindKey(f);
    // A result of 0 can mean a key of type 0 or no key on the frame; FindCurvePointKey tells them
    // apart.
    return k >= 0 ? point.GetKeyType(k) : 0;
}

void ShotAccess::SetCurvePointKeyFlags(int value, int s, int c, int i, int f) {
    KeyChannel4 point(2, &Store(), tables::kShots, s, Points(c), i);
    const int k = point.FindKey(f);
    if (k >= 0) point.SetKeyType(k, value);
}

int ShotAccess::DeleteCurvePointKeys(int s, int c, int i, int f, int flags) {
    return KeyChannel4(2, &Store(), tables::kShots, s, Points(c), i).DeleteKeys(f, flags);
}

// A negative c searches all five curves; otherwise only curve c is searched, and one beyond the
// last gives false.
bool ShotAccess::HasCurveKeyAt(int s, int c, int f) const {
    const int first = c < 0 ? 0 : c, last = c < 0 ? 4 : c;
    for (int curve = first; curve <= last; ++curve) {
        const int n = GetCurvePointCount(s, curve);
        for (int i = 0; i < n; ++i)
            if (FindCurvePointKey(s, curve, i, f) >= 0) return true;
    }
    return false;
}

int ShotAccess::GetCurvePointCorner(int s, int c, int i) const {
    return Store().GetC(tables::kShots, s, Corners(c), i);
}

void ShotAccess::SetCurvePointCorner(int value, int s, int c, int i) {
    Store().SetC(value, tables::kShots, s, Corners(c), i);
}

// Copies points with all their keys, plus the corner flags. Copying curve 1 to 3 moves data from
// 144 to 146 and from 152 to 154. The nodes are cloned so later edits to one curve do not reach
// the other, and a missing source node is stored as null in the target.
void ShotAccess::CopyCurve(int s, int from, int to) {
    if (from == to || !ValidCurve(from) || !ValidCurve(to)) return;
    Scene& sc = Store();
    for (int a : {Points(0), Corners(0)}) {
        NodeHdr* node = sc.GetNodeAt(tables::kShots, s, a + from);
        sc.SetNodeAt(node ? node->Clone() : nullptr, tables::kShots, s, a + to);
    }
}

void ShotAccess::InitShotTonvaleCurve(int s, int c) { InitTonvaleCurve(tables::kShots, s, c); }

// Splits the pairs into x and y arrays, writing an inner point twice when its corner flag is 1.
// The points in xy must be in the order of curve c, since index j also looks up the flag.
void ShotAccess::BuildCurveArrays(int s, int c, const DynArray<double>& xy, DynArray<double>& xs,
                                  DynArray<double>& ys) const {
    xs.Clear();
    ys.Clear();
    const int n = xy.Count() / 2;
    if (n == 0) return;
    // The upper bound is both ends once and every inner point twice: 4 points give at most 6
    // entries. The return above keeps this from going negative at zero points.
    xs.Reserve(2 * n - 2);
    ys.Reserve(2 * n - 2);
    auto put = [&](int j) {
        xs.Push(xy[2 * j]);
        ys.Push(xy[2 * j + 1]);
    };
    // With one or two points there is no inner point to double, and a single point must not be
    // written as both first and last.
    if (n < 3) {
        for (int j = 0; j < n; ++j) put(j);
        return;
    }
    put(0);
    for (int j = 1; j < n - 1; ++j) {
        put(j);
        if (GetCurvePointCorner(s, c, j) == 1) put(j);
    }
    put(n - 1);
}

void ShotAccess::GetCurveArraysAt(int s, int c, int f, DynArray<double>& xs, DynArray<double>& ys) const {
    DynArray<double> xy;
    GetCurvePointsAt(s, c, f, xy);
    BuildCurveArrays(s, c, xy, xs, ys);
}
