// Texture paint strokes: headers with consecutive ranges of one shared point list.
#include <cstdint>

#include "mesh/meshaccess.h"
#include "mesh/meshlists.h"
#include "scene/quascene.h"
#include "scene/tables.h"

namespace {

using namespace meshattr;
// Keeps paint strokes as two lists on the mesh: headers, and one point list in which each header
// claims the range from first, count points long. Points are added only to the last stroke, at the
// end of the list, which keeps the ranges consecutive. Deleting points therefore has to move the
// first of the strokes behind them.
constexpr int kM = tables::kMeshes;

}  // namespace

int MeshAccess::GetStrokeCount(int m) const { return sc.Count(kM, m, kStrokes); }

MeshPaintStroke MeshAccess::GetStroke(int m, int i) const {
    MeshPaintStroke s;
    sc.GetRaw(&s, int(sizeof s), kM, m, kStrokes, i);
    return s;
}

void MeshAccess::SetStroke(int m, int i, const MeshPaintStroke& s) {
    sc.SetValue(DT_STROKEHDR, &s, int(sizeof s), kM, m, kStrokes, i);
}

int MeshAccess::GetStrokePointCount(int m) const { return sc.Count(kM, m, kStrokePoints); }
void MeshAccess::GetStrokePoint(int m, int i, double uv[2]) const { sc.GetPnt(uv, kM, m, kStrokePoints, i); }
void MeshAccess::SetStrokePoint(int m, int i, const double uv[2]) { sc.SetPnt(uv, kM, m, kStrokePoints, i); }

int MeshAccess::AddStroke(int m, double strength, double radius, double hardness, int kind) {
    MeshPaintStroke s;
    s.strength = float(strength);
    s.radius = float(radius);
    s.hardness = float(hardness);
    // The new stroke starts where the points now end: with 5 points stored, first is 5.
    s.first = GetStrokePointCount(m);
    s.kind = kind;
    const int i = GetStrokeCount(m);
    SetStroke(m, i, s);
    return i;
}

// Returns the stroke that took the point, or -1 with nothing stored when there is no stroke yet.
int MeshAccess::AddStrokePoint(int m, const double uv[2]) {
    const int last = GetStrokeCount(m) - 1;
    if (last < 0) return -1;
    SetStrokePoint(m, GetStrokePointCount(m), uv);
    MeshPaintStroke s = GetStroke(m, last);
    s.count = meshlists::Wrap(s.count, 1);
    SetStroke(m, last, s);
    return last;
}

int MeshAccess::FindStrokeOfPoint(int m, int point) const {
    for (int i = 0; i < GetStrokeCount(m); ++i) {
        const MeshPaintStroke s = GetStroke(m, i);
        // The end is exclusive, so an empty stroke matches no point; the 64-bit sum cannot
        // overflow.
        if (point >= s.first && int64_t(point) < int64_t(s.first) + s.count) return i;
    }
    return -1;
}

void MeshAccess::DeleteStroke(int m, int i) {
    // Copied first, since the range is still needed after the header is gone.
    const MeshPaintStroke s = GetStroke(m, i);
    if (s.first >= 0 && s.count > 0) sc.DeleteAt(s.count, kM, m, kStrokePoints, s.first);
    sc.DeleteAt(1, kM, m, kStrokes, i);
    // Starts at i because the next header has moved into that slot. Deleting the middle of (first
    // 0, count 3), (3, 2), (5, 4) turns the last into (3, 4).
    for (int k = i; k < GetStrokeCount(m); ++k) {
        MeshPaintStroke later = GetStroke(m, k);
        later.first = meshlists::Wrap(later.first, -int64_t(s.count));
        SetStroke(m, k, later);
    }
}

void MeshAccess::DeleteStrokePoint(int m, int point) {
    // The owner must be found before the point goes, while the ranges still match the list. A
    // stroke that loses its last point keeps its header.
    const int i = FindStrokeOfPoint(m, point);
    if (i < 0) return;
    sc.DeleteAt(1, kM, m, kStrokePoints, point);
    MeshPaintStroke s = GetStroke(m, i);
    s.count = meshlists::Wrap(s.count, -1);
    SetStroke(m, i, s);
    for (int k = i + 1; k < GetStrokeCount(m); ++k) {
        MeshPaintStroke later = GetStroke(m, k);
        later.first = meshlists::Wrap(later.first, -1);
        SetStroke(m, k, later);
    }
}

void MeshAccess::ClearStrokes(int m) {
    meshlists::Empty(sc, m, kStrokePoints);
    meshlists::Empty(sc, m, kStrokes);
}
