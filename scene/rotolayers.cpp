// Roto layers: the records of tables 8 and 9, keyed control points with linear in-betweens,
// the editing operations and the upgrade of layers from older files.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <vector>

#include "base/spline.h"
#include "scene/nodetree/nodetab.h"
#include "scene/nodetree/onoffkeys.h"
#include "scene/quascene.h"
#include "scene/shotseams.h"
#include "scene/tables.h"
#include "scene/uniquenames.h"
#include "settings/folders.h"

namespace {

constexpr int kDefaultColour = 8487555;  // stands for the interface's roto colours
// Top bit set and the other bits zero. NewEnableList stores it as the one entry of a new enable
// list.
constexpr uint32_t kOnFromZero = 0x80000000u;
// Names stop here; the last number a name may carry.
constexpr int kLastNameNumber = 2147483646;
// Counted in bytes by substr: "background_matte.png" gives the base name "background_matt".
constexpr int kImageNameChars = 15;

// One frame of one control point. A nonzero key marks a frame that was set; with key 0 the x and y
// are in-betweens that InterpolatePoint may overwrite. What x and y mean depends on the point's
// index, see GetPointAt.
struct RotoKey {
    int32_t key;
    float x, y;
};
// Keys are copied to and from the lists as raw bytes with a literal size of 12, so a changed
// layout has to fail here.
static_assert(sizeof(RotoKey) == 12, "one 12-byte list element");

// Other element sizes count as 0, so no caller copies 12 bytes out of elements that are not
// RotoKeys.
int KeyCount(const Scene& sc, int layer, int point) {
    const ListHdr* l = AsList(sc.GetNodeAt(tables::kRotoPoints, layer, point));
    return l && l->ElemSize() == 12 ? l->Count() : 0;
}

// Element min(frame, n - 1); the list's all-zero default without elements or for a negative
// frame.
RotoKey ReadKey(const Scene& sc, int layer, int point, int frame) {
    RotoKey k{0, 0, 0};
    const int n = KeyCount(sc, layer, point);
    // The clamp makes the last stored element hold for later frames: with 3 elements, frame 10
    // reads element 2. Callers that must know whether a frame is really stored have to compare
    // with KeyCount first.
    if (n > 0 && frame >= 0) sc.GetRaw(&k, 12, tables::kRotoPoints, layer, point, std::min(frame, n - 1));
    return k;
}

// Raw write in stored form. The lock check, the new in-betweens and the change mark are left to
// the callers.
void WriteKey(Scene& sc, int layer, int point, int frame, const RotoKey& k) {
    sc.SetValue(DT_ROTO_KEY, &k, 12, tables::kRotoPoints, layer, point, frame);
}

// The default element has key 0, so elements that take it count as in-betweens until a key is
// written.
void NewPointList(Scene& sc, int layer, int point) {
    const RotoKey none{0, 0, 0};
    sc.NewListHdr(DT_ROTO_KEY, &none, 12, tables::kRotoPoints, layer, point);
}

void NewIntList(Scene& sc, int32_t dflt, int layer, int attribute) {
    sc.NewListHdr(DT_INT, &dflt, 4, tables::kRotoLayers, layer, attribute);
}

// A new list holds one entry, at index 0. IsDefaultFrameMatte takes a count of exactly 1 as a sign
// that no enable keys were added.
void NewEnableList(Scene& sc, int layer) {
    const int32_t none = -1;
    sc.NewListHdr(DT_ENAKEY, &none, 4, tables::kRotoLayers, layer, 5);
    sc.SetValue(DT_ENAKEY, &kOnFromZero, 4, tables::kRotoLayers, layer, 5, 0);
}

// The name part of a path: folder and extension removed, either separator.
std::string NamePart(const char* path) {
    std::string s = path ? path : "";
    const size_t slash = s.find_last_of("/\\");
    if (slash != std::string::npos) s.erase(0, slash + 1);
    // Searched after the folder is gone, otherwise the dot in "v1.2/matte" would cut the name.
    // Only the last extension goes: "plate.0010.png" gives "plate.0010".
    const size_t dot = s.find_last_of('.');
    if (dot != std::string::npos) s.erase(dot);
    return s;
}

// The layer's stored points of a shape at frame 0, in stored (local) form.
std::vector<Vec2> ShapePoints(const RotoShape& shape, double aspect) {
    // The result lists the centre, then the handle as an offset from it, then outline points in
    // units of the handle. The box is two opposite corners in either order.
    const double* b = shape.box;
    const double cx = (b[0] + b[2]) / 2, cy = (b[1] + b[3]) / 2;
    switch (shape.kind) {
    case RotoShape::kEmpty: return {{0, 0}, {aspect * 0.5, 0}};
    // The handle (1, 0) has unit length and lies along x, so the outline's local values equal
    // frame coordinates: x from -aspect to aspect, y from -1 to 1.
    case RotoShape::kFullFrame: return {{0, 0}, {1, 0}, {aspect, -1}, {aspect, 1}, {-aspect, 1}, {-aspect, -1}};
    case RotoShape::kRectangle: {
        // Half the width becomes the handle's length, so corners sit at u = 1 or -1 and v is half
        // height over half width. A box from (0.2, 0.1) to (0.8, 0.4) has centre (0.5, 0.25), a =
        // 0.3 and d = 0.5; corner (1, 0.5) resolves to (0.8, 0.4).
        const double a = std::max(b[0], b[2]) - cx;
        double d = std::max(b[1], b[3]) - cy;
        // A box without width gives a handle of length 0, on which the corners fall onto the
        // centre; the test keeps the division from producing infinities.
        if (a != 0) d /= a;
        return {{cx, cy}, {a, 0}, {-1, -d}, {1, -d}, {1, d}, {-1, d}};
    }
    case RotoShape::kCircle:
        // The handle ends at 0.8 of the way from the centre to the box's first point, and 1.25 *
        // 0.8 = 1 puts the outline points at the full radius. The first of them lands on that box
        // point.
        return {{cx, cy}, {0.8 * (b[0] - cx), 0.8 * (b[1] - cy)}, {1.25, 0}, {0, 1.25}, {-1.25, 0}, {0, -1.25}};
    // An image shape ends here too: it has no control points.
    default: return {};
    }
}

}  // namespace

// ---- Layer attributes

int RotoAccess::GetLayerCount() const { return Self().Count(tables::kRotoLayers); }
// A layer's index drops when a lower layer is deleted, its id does not. Code that must find a
// layer again later keeps the id and searches for it.
int64_t RotoAccess::GetLayerId(int layer) const { return Self().GetL(tables::kRotoLayers, layer, 7); }
void RotoAccess::GetLayerName(StrBuf& out, int layer) const { Self().GetString(out, tables::kRotoLayers, layer, 3); }
// Stores the name as given, without a test for duplicates; callers that need a free name ask
// UniqueLayerName first.
void RotoAccess::SetLayerName(int layer, const char* name) {
    Self().SetS(name ? name : "", tables::kRotoLayers, layer, 3);
}
int RotoAccess::GetLayerObject(int layer) const { return Self().GetI(tables::kRotoLayers, layer, 1); }
// Neither looks at the lock nor compares with the old value, so writing the same object still
// marks a change.
void RotoAccess::SetLayerObject(int layer, int obj) {
    Self().SetI(obj, tables::kRotoLayers, layer, 1);
    MarkRotoChanged();
}
int RotoAccess::GetLayerShot(int layer) const { return Self().GetI(tables::kRotoLayers, layer, 2); }
// Writes only the layer's side of the link. The shot keeps its own list of layer indices, which
// MoveLayerToShot updates together with this attribute.
void RotoAccess::SetLayerShot(int layer, int shot) { Self().SetI(shot, tables::kRotoLayers, layer, 2); }
int RotoAccess::GetLayerAttr4(int layer) const { return Self().GetI(tables::kRotoLayers, layer, 4); }
void RotoAccess::SetLayerAttr4(int layer, int shown) { Self().SetI(shown, tables::kRotoLayers, layer, 4); }

// The state comes from the enable keys alone. The off attribute is separate, and a caller that
// needs both has to ask IsLayerOff as well.
int RotoAccess::IsLayerEnabledAt(int layer, int frame) const {
    return EnaKeyList(Self(), tables::kRotoLayers, layer, 5).GetStateAt(frame, 0);
}
// On a locked layer the call does nothing and reports nothing.
void RotoAccess::SetLayerEnabledAt(int layer, int frame, int state) {
    if (IsLayerLocked(layer)) return;
    EnaKeyList(Self(), tables::kRotoLayers, layer, 5).SetStateAt(frame, state, 0);
    MarkRotoChanged();
}
// Negative when the frame has no enable key, which is what HasKeyAt relies on.
int RotoAccess::FindEnableKey(int layer, int frame) const {
    return EnaKeyList(Self(), tables::kRotoLayers, layer, 5).FindKey(frame);
}
// Returns 1 only if keys were removed, and only then marks the rotos as changed.
int RotoAccess::DeleteEnableKeys(int layer, int frame, int flags) {
    if (IsLayerLocked(layer)) return 0;
    if (!EnaKeyList(Self(), tables::kRotoLayers, layer, 5).DeleteKeys(frame, flags, 0)) return 0;
    MarkRotoChanged();
    return 1;
}

// The point edits and the enable edits test this flag. The plain attribute setters, such as name,
// colour, invert and shot, do not, and neither do SetFirstKey and DeleteLayer.
int RotoAccess::IsLayerLocked(int layer) const { return Self().GetI(tables::kRotoLayers, layer, 8); }
void RotoAccess::SetLayerLocked(int layer, int locked) { Self().SetI(locked, tables::kRotoLayers, layer, 8); }
int RotoAccess::GetLayerColor(int layer) const { return Self().GetI(tables::kRotoLayers, layer, 9); }
void RotoAccess::SetLayerColor(int layer, int colour) { Self().SetI(colour, tables::kRotoLayers, layer, 9); }
int RotoAccess::GetLayerInvert(int layer) const { return Self().GetI(tables::kRotoLayers, layer, 11); }
void RotoAccess::SetLayerInvert(int layer, int invert) { Self().SetI(invert, tables::kRotoLayers, layer, 11); }
int RotoAccess::IsLayerOff(int layer) const { return Self().GetI(tables::kRotoLayers, layer, 12); }
void RotoAccess::SetLayerOff(int layer, int off) { Self().SetI(off, tables::kRotoLayers, layer, 12); }
int RotoAccess::GetLayerKind(int layer) const { return Self().GetI(tables::kRotoLayers, layer, 13); }
void RotoAccess::SetLayerKind(int layer, int kind) { Self().SetI(kind, tables::kRotoLayers, layer, 13); }
// CreateLayer writes 2 for an image shape and 0 for the others; kind 1 counts as image based as
// well.
bool RotoAccess::IsImageBased(int layer) const {
    const int kind = GetLayerKind(layer);
    return kind == 1 || kind == 2;
}
void RotoAccess::GetLayerImageFile(StrBuf& out, int layer) const {
    Self().GetString(out, tables::kRotoLayers, layer, 14);
}
void RotoAccess::SetLayerImageFile(int layer, const char* file) {
    Self().SetS(file ? file : "", tables::kRotoLayers, layer, 14);
}
int RotoAccess::GetLayerAttr15(int layer) const { return Self().GetI(tables::kRotoLayers, layer, 15); }
void RotoAccess::ResetLayerAttr15(int layer) { Self().SetI(0, tables::kRotoLayers, layer, 15); }
int RotoAccess::GetLayerAttr16(int layer) const { return Self().GetI(tables::kRotoLayers, layer, 16); }
// 255 is the value a new or upgraded layer gets, so this attribute does not reset to 0 as
// attribute 15 does.
void RotoAccess::ResetLayerAttr16(int layer) { Self().SetI(255, tables::kRotoLayers, layer, 16); }
void RotoAccess::GetLayerAttr17(StrBuf& out, int layer) const { Self().GetString(out, tables::kRotoLayers, layer, 17); }
void RotoAccess::SetLayerAttr17(int layer, const char* text) {
    Self().SetS(text ? text : "", tables::kRotoLayers, layer, 17);
}

// A negative shot means the layer belongs to none, and its aspect is then 1. CreateLayer follows
// the same rule when it lays out the shape.
double RotoAccess::GetLayerAspect(int layer) const {
    const int shot = GetLayerShot(layer);
    return shot < 0 ? 1.0 : Self().GetAspect(shot);
}

// ---- Points

int RotoAccess::GetPointCount(int layer) const { return Self().Count(tables::kRotoPoints, layer); }
// The flags of attributes 0 and 10 run parallel to the layer's points in table 9. Inserting or
// deleting a point has to shift all three, or flags end up on the wrong points.
int RotoAccess::IsPointCorner(int layer, int point) const { return Self().GetI(tables::kRotoLayers, layer, 0, point); }
// The flag belongs to the point, not to a frame, so the in-betweens need no new pass.
void RotoAccess::SetPointCorner(int layer, int point, int corner) {
    if (IsLayerLocked(layer)) return;
    Self().SetI(corner, tables::kRotoLayers, layer, 0, point);
    MarkRotoChanged();
}
int RotoAccess::GetPointFlag(int layer, int point) const { return Self().GetI(tables::kRotoLayers, layer, 10, point); }
void RotoAccess::SetPointFlag(int layer, int point, int flag) {
    Self().SetI(flag, tables::kRotoLayers, layer, 10, point);
}

// Point 0 is stored as a position and point 1 as an offset from it. Later points are stored on
// axes made of the handle and the handle turned by 90 degrees, so moving, turning or stretching
// the handle carries the outline along without rewriting it. With centre (1, 2), handle (0, 2) and
// stored (1, 0.5) the result is (1 - 1, 2 + 2) = (0, 4).
Vec2 RotoAccess::GetPointAt(int layer, int point, int frame) const {
    const Scene& sc = Self();
    const RotoKey k = ReadKey(sc, layer, point, frame);
    if (point <= 0) return {k.x, k.y};
    const RotoKey c = ReadKey(sc, layer, 0, frame);
    if (point == 1) return {double(c.x) + k.x, double(c.y) + k.y};
    const RotoKey s = ReadKey(sc, layer, 1, frame);
    const double u = k.x, v = k.y, sx = s.x, sy = s.y;
    return {c.x + u * sx - v * sy, c.y + u * sy + v * sx};
}

// Inverse of GetPointAt at the same frame, so the centre and handle must have their final values
// there before outline points are set. Position (0, 4) with centre (1, 2) and handle (0, 2) gives
// dx = -1, dy = 2, len2 = 4 and stores u = 4 / 4 = 1, v = 2 / 4 = 0.5.
void RotoAccess::SetPointAt(int layer, int point, int frame, Vec2 position, int reinterpolate) {
    if (IsLayerLocked(layer) || point < 0 || frame < 0) return;
    Scene& sc = Self();
    double u = position.x, v = position.y;
    if (point >= 1) {
        const RotoKey c = ReadKey(sc, layer, 0, frame);
        const double dx = position.x - c.x, dy = position.y - c.y;
        u = dx, v = dy;
        if (point >= 2) {
            const RotoKey s = ReadKey(sc, layer, 1, frame);
            const double sx = s.x, sy = s.y, len2 = sx * sx + sy * sy;
            // A handle of length 0 spans no frame: the outline point has no stored form.
            if (len2 == 0) return;
            u = (sx * dx + sy * dy) / len2;
            v = (sx * dy - sy * dx) / len2;
        }
    }
    WriteKey(sc, layer, point, frame, RotoKey{1, float(u), float(v)});
    // With reinterpolate 0 the in-betweens stay as they were and no change is marked. A caller
    // that sets many frames passes 0 and runs InterpolatePoint once at the end.
    if (reinterpolate) InterpolatePoint(layer, point);
}

// x and y are taken in stored form, without the conversion SetPointAt does. The in-betweens and
// the change mark have to follow through InterpolatePoint.
void RotoAccess::SetFirstKey(int layer, int point, int key, float x, float y) {
    WriteKey(Self(), layer, point, 0, RotoKey{key, x, y});
}

int RotoAccess::IsPointKey(int layer, int point, int frame) const {
    // Needed because ReadKey clamps: if the last stored element is a key, each later frame would
    // report one too.
    if (frame < 0 || frame >= KeyCount(Self(), layer, point)) return 0;
    return ReadKey(Self(), layer, point, frame).key;
}

// An enable key counts as much as a point key.
bool RotoAccess::HasKeyAt(int layer, int frame) const {
    if (FindEnableKey(layer, frame) >= 0) return true;
    for (int p = 0; p < GetPointCount(layer); ++p)
        if (IsPointKey(layer, p, frame)) return true;
    return false;
}

int RotoAccess::GetSelectedLayer() const {
    const int layer = Self().GetI(tables::kSceneRecord, sceneattr::kCurrentRotoLayer);
    // The stored index can outlast its layer, for example after deletions. One at or past the
    // count reads as no selection.
    return layer < GetLayerCount() ? layer : -1;
}

// A negative index clears the selection and leaves the current thing alone.
void RotoAccess::SetSelectedLayer(int layer) {
    QuaScene& sc = Self();
    sc.SetI(layer, tables::kSceneRecord, sceneattr::kCurrentRotoLayer);
    // A selected layer is the one thing being edited.
    if (layer >= 0) sc.SetCurrentThing(nullptr);
}

int RotoAccess::GetRotoChanged() const { return Self().GetI(tables::kSceneRecord, sceneattr::kRotoChanged); }
void RotoAccess::MarkRotoChanged() {
    // InterpolatePoint comes through here for each point it handles, so a flag that is already 1
    // is not written again.
    if (GetRotoChanged() != 1) Self().SetI(1, tables::kSceneRecord, sceneattr::kRotoChanged);
}

// ---- Layers

int RotoAccess::CreateLayer(int shot, const RotoShape& shape) {
    QuaScene& sc = Self();
    const int l = GetLayerCount();
    const double aspect = shot < 0 ? 1.0 : sc.GetAspect(shot);
    // Tables 8 and 9 share the layer index, so both get a row at l; the attributes and points
    // below are filled into these.
    sc.NewNodeTab(tables::kRotoLayers, l);
    sc.SetL(UniqueTimeStamp(), tables::kRotoLayers, l, 7);
    NewIntList(sc, -1, l, 0);
    NewIntList(sc, 0, l, 10);
    sc.NewNodeTab(tables::kRotoPoints, l);
    // -1 stands for no object.
    sc.SetI(-1, tables::kRotoLayers, l, 1);
    sc.SetI(shot, tables::kRotoLayers, l, 2);
    sc.SetI(1, tables::kRotoLayers, l, 4);
    sc.SetI(0, tables::kRotoLayers, l, 11);
    sc.SetI(0, tables::kRotoLayers, l, 12);
    // Has to be 0 before the SetPointCorner calls below, which ignore a locked layer.
    sc.SetI(0, tables::kRotoLayers, l, 8);
    sc.SetI(kDefaultColour, tables::kRotoLayers, l, 9);
    sc.SetI(0, tables::kRotoLayers, l, 13);
    sc.SetS("", tables::kRotoLayers, l, 14);
    sc.SetI(0, tables::kRotoLayers, l, 15);
    sc.SetI(255, tables::kRotoLayers, l, 16);
    sc.SetS("", tables::kRotoLayers, l, 17);
    StrBuf name;
    // Forced numbering: the first layer becomes "Spline1", not "Spline".
    UniqueLayerName(name, "Spline", 1);
    sc.SetS(name.CStr(), tables::kRotoLayers, l, 3);
    NewEnableList(sc, l);
    sc.NewNodeTab(tables::kRotoLayers, l, 6);

    const std::vector<Vec2> points = ShapePoints(shape, aspect);
    const int n = int(points.size());
    for (int k = 0; k < n; ++k) {
        NewPointList(sc, l, k);
        sc.SetI(0, tables::kRotoLayers, l, 0, k);
        sc.SetI(0, tables::kRotoLayers, l, 10, k);
    }
    // ShapePoints already returns the stored form, so the values go in directly and not through
    // SetPointAt, which would convert them again.
    for (int k = 0; k < n; ++k)
        WriteKey(sc, l, k, 0, RotoKey{1, float(points[size_t(k)].x), float(points[size_t(k)].y)});
    if (shape.kind == RotoShape::kImage) {
        sc.SetI(2, tables::kRotoLayers, l, 13);
        sc.SetS(shape.file ? shape.file : "", tables::kRotoLayers, l, 14);
        std::string base = NamePart(shape.file).substr(0, kImageNameChars);
        if (base.empty()) base = "Alpha";
        // Not forced: "matte" stays "matte" while it is free, and the next layer from the same
        // file becomes "matte1". A path without a name part uses "Alpha".
        UniqueLayerName(name, base.c_str(), 0);
        sc.SetS(name.CStr(), tables::kRotoLayers, l, 3);
    }
    SetPointCorner(l, 0, 0);
    SetPointCorner(l, 1, 0);
    // Circle points are smooth, so the fitted curve rounds them; the outline points of the other
    // shapes are corners joined by straight pieces.
    for (int k = 2; k < n; ++k) SetPointCorner(l, k, shape.kind == RotoShape::kCircle ? 0 : 1);
    for (int k = 0; k < n; ++k) InterpolatePoint(l, k);
    // The layer goes to the end of the shot's list. For a shot number outside the table, only
    // attribute 2 records it.
    if (shot >= 0 && shot < sc.Count(tables::kShots)) sc.InsertRotoLayerId(shot, sc.GetRotoLayerCount(shot), l);
    return l;
}

bool RotoAccess::LayerNameExists(const char* name) const {
    return TableNameExists(Self(), tables::kRotoLayers, 3, name);
}

// Without force a free base is returned unchanged. Otherwise the lowest free number from 1 is
// appended: with "Spline1" and "Spline3" in use the result is "Spline2".
void RotoAccess::UniqueLayerName(StrBuf& out, const char* base, int force) const {
    const char* b = base ? base : "";
    if (!force && !LayerNameExists(b)) {
        out.AssignC(b);
        return;
    }
    // Names in use, so the search costs one pass over the layers.
    std::vector<std::string> used;
    StrBuf other;
    for (int i = 0; i < GetLayerCount(); ++i) {
        GetLayerName(other, i);
        used.emplace_back(other.CStr());
    }
    std::sort(used.begin(), used.end());
    for (int64_t k = 1; k <= kLastNameNumber; ++k) {
        const std::string candidate = std::string(b) + std::to_string(k);
        if (!std::binary_search(used.begin(), used.end(), candidate)) {
            out.AssignC(candidate.c_str());
            return;
        }
    }
    // Reached only when each number up to kLastNameNumber is taken; the name is then empty.
    out.AssignC("");
}

// Copies the attribute row and the point row, then replaces what has to differ: the id and the
// name. The rest carries over, so a copy of a locked layer is locked too. Returns the new index,
// or -1 when the layer does not exist.
int RotoAccess::DuplicateLayer(int layer) {
    QuaScene& sc = Self();
    const int n = GetLayerCount();
    const NodeHdr* src = sc.GetNodeAt(tables::kRotoLayers, layer);
    if (layer < 0 || layer >= n || !src) return -1;
    sc.SetNodeAt(src->Clone(), tables::kRotoLayers, n);
    // A layer without a point row still gets an empty one for its copy, which keeps the two tables
    // on the same index.
    if (const NodeHdr* pts = sc.GetNodeAt(tables::kRotoPoints, layer))
        sc.SetNodeAt(pts->Clone(), tables::kRotoPoints, n);
    else
        sc.NewNodeTab(tables::kRotoPoints, n);
    sc.SetL(UniqueTimeStamp(), tables::kRotoLayers, n, 7);
    StrBuf name;
    UniqueLayerName(name, "Spline", 1);
    sc.SetS(name.CStr(), tables::kRotoLayers, n, 3);
    // The cloned attributes already name the shot; its own list still needs the new index.
    const int shot = GetLayerShot(layer);
    if (shot >= 0 && shot < sc.Count(tables::kShots)) sc.InsertRotoLayerId(shot, sc.GetRotoLayerCount(shot), n);
    MarkRotoChanged();
    return n;
}

void RotoAccess::DeleteLayerById(int64_t id) {
    // Ends at the first match, since the deletion shifts the indices the loop runs over. An
    // unknown id changes nothing.
    for (int l = 0; l < GetLayerCount(); ++l)
        if (GetLayerId(l) == id) return DeleteLayer(l);
}

void RotoAccess::DeleteLayer(int layer) {
    QuaScene& sc = Self();
    if (layer < 0 || layer >= GetLayerCount()) return;
    MarkRotoChanged();
    sc.DeleteAt(1, tables::kRotoLayers, layer);
    // Table 9 may have fewer rows than table 8.
    if (layer < sc.Count(tables::kRotoPoints)) sc.DeleteAt(1, tables::kRotoPoints, layer);
    // Shots refer to layers by index, so entries for the deleted layer go and higher ones drop by
    // one: deleting layer 2 turns a list 0, 2, 3 into 0, 2. The inner loop runs backwards so that
    // taking an entry does not make it skip the next.
    for (int s = 0; s < sc.Count(tables::kShots); ++s)
        for (int i = sc.GetRotoLayerCount(s) - 1; i >= 0; --i) {
            int id = -1;
            sc.GetRotoLayerId(id, s, i);
            if (id == layer)
                sc.TakeRotoLayerId(id, s, i);
            else if (id > layer)
                sc.SetI(id - 1, tables::kShots, s, shotattr::kRotoLayers, i);
        }
    sc.ClearKeySelection();
}

// Keeps both sides of the link in step: the entry leaves the old shot's list, attribute 2 changes,
// and the index joins the end of the new list. A shot outside the table, such as -1, leaves the
// layer on no list.
void RotoAccess::MoveLayerToShot(int layer, int shot) {
    QuaScene& sc = Self();
    const int old = GetLayerShot(layer);
    if (old == shot) return;
    if (old >= 0 && old < sc.Count(tables::kShots))
        for (int i = 0; i < sc.GetRotoLayerCount(old); ++i) {
            int id = -1;
            if (sc.GetRotoLayerId(id, old, i) == layer) {
                sc.TakeRotoLayerId(id, old, i);
                break;
            }
        }
    SetLayerShot(layer, shot);
    if (shot >= 0 && shot < sc.Count(tables::kShots)) sc.InsertRotoLayerId(shot, sc.GetRotoLayerCount(shot), layer);
    MarkRotoChanged();
}

// Swaps the object for its counterpart: a camera for the camera of the layer's shot, another
// object for its stereo partner. The shot is read here, so a layer that also moves needs its new
// shot first.
void RotoAccess::RetargetLayerObject(int layer) {
    QuaScene& sc = Self();
    const int obj = GetLayerObject(layer);
    if (obj < 0) return;
    int target = -1;
    if (sc.IsCamera(obj))
        sc.FindShotCamera(target, GetLayerShot(layer));
    else
        sc.GetStereoPartner(target, obj);
    SetLayerObject(layer, target);
}

// ---- Point edits

void RotoAccess::InterpolatePoint(int layer, int point) {
    // Recomputes the frames whose key is 0 from those whose key is set. It works on stored values,
    // so an outline point is interpolated relative to the handle and follows the handle's own
    // motion in between. Keys at frame 0 with x = 0 and frame 4 with x = 2 give frame 1 the value
    // 0.5.
    MarkRotoChanged();
    Scene& sc = Self();
    const int n = KeyCount(sc, layer, point);
    std::vector<double> f, x, y;
    for (int k = 0; k < n; ++k) {
        RotoKey e{0, 0, 0};
        sc.GetRaw(&e, 12, tables::kRotoPoints, layer, point, k);
        if (e.key == 0) continue;
        f.push_back(k), x.push_back(e.x), y.push_back(e.y);
    }
    const int m = int(f.size());
    for (int k = 0; k < n; ++k) {
        RotoKey e{0, 0, 0};
        sc.GetRaw(&e, 12, tables::kRotoPoints, layer, point, k);
        if (e.key != 0) continue;
        // Without keys there is nothing to interpolate, and the frames go to 0.
        e.x = m > 0 ? float(LinearInterp(f.data(), x.data(), m, k)) : 0.0f;
        e.y = m > 0 ? float(LinearInterp(f.data(), y.data(), m, k)) : 0.0f;
        // e still has key 0, so the frame stays an in-between and is computed again after the next
        // edit.
        WriteKey(sc, layer, point, k, e);
    }
}

// Adds a smooth point at the end and returns its index, or -1 if the layer is locked or does not
// exist. The point has no key yet; SetPointAt gives it its first position.
int RotoAccess::AppendPoint(int layer) {
    if (IsLayerLocked(layer) || layer < 0 || layer >= GetLayerCount()) return -1;
    QuaScene& sc = Self();
    const int k = GetPointCount(layer);
    sc.InsertAt(1, tables::kRotoLayers, layer, 0, k);
    sc.InsertAt(1, tables::kRotoLayers, layer, 10, k);
    sc.InsertAt(1, tables::kRotoPoints, layer, k);
    NewPointList(sc, layer, k);
    sc.SetI(0, tables::kRotoLayers, layer, 0, k);
    sc.SetI(0, tables::kRotoLayers, layer, 10, k);
    InterpolatePoint(layer, k);
    return k;
}

void RotoAccess::DeletePoint(int layer, int point) {
    // Points 0 and 1 cannot be deleted: they are the centre and handle on which the stored form of
    // the others rests.
    if (IsLayerLocked(layer) || point < 2 || point >= GetPointCount(layer)) return;
    QuaScene& sc = Self();
    sc.DeleteAt(1, tables::kRotoLayers, layer, 0, point);
    sc.DeleteAt(1, tables::kRotoLayers, layer, 10, point);
    sc.DeleteAt(1, tables::kRotoPoints, layer, point);
    MarkRotoChanged();
}

// Turns the position each point already has at the frame into a key, so the outline keeps its
// place there. Where the handle has length 0, points from 2 on get no key, because SetPointAt
// returns early.
void RotoAccess::KeyAllPointsAt(int layer, int frame) {
    if (IsLayerLocked(layer)) return;
    for (int p = 0; p < GetPointCount(layer); ++p)
        if (!IsPointKey(layer, p, frame)) SetPointAt(layer, p, frame, GetPointAt(layer, p, frame), 1);
}

void RotoAccess::DeletePointKey(int layer, int point, int frame) {
    Scene& sc = Self();
    if (IsLayerLocked(layer) || frame < 0 || frame >= KeyCount(sc, layer, point)) return;
    RotoKey e = ReadKey(sc, layer, point, frame);
    // The element stays in the list and becomes an in-between of the remaining keys. If it was the
    // point's last key, InterpolatePoint sets the stored frames to 0.
    e.key = 0;
    WriteKey(sc, layer, point, frame, e);
    InterpolatePoint(layer, point);
}

// Called once the shot already has its new aspect. Outline points keep their place relative to the
// frame's width: from aspect 1 to 2, r = 2 and x = 0.5 becomes 1. The centre and handle stay as
// they are.
void RotoAccess::RescaleForAspect(int shot, double oldAspect) {
    QuaScene& sc = Self();
    const double aspect = sc.GetAspect(shot);
    if (aspect == oldAspect) return;
    const double r = aspect / oldAspect;
    for (int l = 0; l < GetLayerCount(); ++l) {
        if (GetLayerShot(l) != shot) continue;
        for (int p = 2; p < GetPointCount(l); ++p) {
            const int n = KeyCount(sc, l, p);
            for (int f = 0; f < n; ++f) {
                // In-betweens are skipped here; InterpolatePoint derives them from the scaled
                // keys.
                if (!IsPointKey(l, p, f)) continue;
                Vec2 q = GetPointAt(l, p, f);
                q.x *= r;
                SetPointAt(l, p, f, q, 0);
            }
            InterpolatePoint(l, p);
        }
    }
}

// True when the shot's single layer follows the shot's camera, is enabled, not off and not
// inverted, and its four corners reach the frame's edges on each frame from first to last.
bool RotoAccess::IsDefaultFrameMatte(int shot) {
    QuaScene& sc = Self();
    if (sc.GetRotoLayerCount(shot) != 1) return false;
    int l = -1;
    sc.GetRotoLayerId(l, shot, 0);
    if (l < 0 || l >= GetLayerCount()) return false;
    int camera = -1;
    sc.FindShotCamera(camera, shot);
    const int first = sc.GetStartFrame(shot), last = sc.GetEndFrame(shot);
    if (GetLayerObject(l) != camera || !IsLayerEnabledAt(l, first) || IsLayerOff(l) || GetLayerInvert(l)) return false;
    // Six points are the centre, the handle and four corners.
    if (EnaKeyList(sc, tables::kRotoLayers, l, 5).count != 1 || GetPointCount(l) != 6) return false;
    for (int p = 2; p <= 5; ++p)
        if (!IsPointCorner(l, p)) return false;
    const double a = GetLayerAspect(l);
    int width = 0, height = 0;
    GetShotSeams(sc).ImageSize(sc, shot, width, height);
    const double w = width, h = height;
    // The frame is 2a wide over w pixels, so a corner may stop half a pixel short of the edge. For
    // a = 1.5 and w = 1500, ex = 1.499.
    const double ex = a - a / w, ey = 1 - 1 / h;
    for (int f = first; f <= last; ++f) {
        // The corners are expected in the order of the full-frame shape, starting at positive x
        // and negative y.
        const Vec2 p2 = GetPointAt(l, 2, f), p3 = GetPointAt(l, 3, f), p4 = GetPointAt(l, 4, f),
                   p5 = GetPointAt(l, 5, f);
        // Negated as a whole, so a coordinate that is not a number also fails.
        if (!(p2.x >= ex && p2.y <= -ey && p3.x >= ex && p3.y >= ey && p4.x <= -ex && p4.y >= ey && p5.x <= -ex &&
              p5.y <= -ey))
            return false;
    }
    return true;
}

int RotoAccess::UpgradeLayers() {
    QuaScene& sc = Self();
    int count = 0;
    for (int l = 0; l < GetLayerCount(); ++l) {
        // The number of stored attributes tells how old the row is. It is counted anew for each
        // test because each step lengthens the row, so the steps must stay in ascending order: a
        // row of 6 gets attribute 6, then counts 7 and gets attribute 7, and so on.
        const auto c = [&] { return sc.Count(tables::kRotoLayers, l); };
        if (c() <= 4) sc.SetI(1, tables::kRotoLayers, l, 4), ++count;
        if (c() <= 5) {
            SetLayerName(l, ("Spline" + std::to_string(int64_t(l) + 1)).c_str());
            sc.SetI(1, tables::kRotoLayers, l, 4);
            NewEnableList(sc, l);
            ++count;
        }
        if (c() <= 6) sc.NewNodeTab(tables::kRotoLayers, l, 6), ++count;
        if (c() <= 7) sc.SetL(UniqueTimeStamp(), tables::kRotoLayers, l, 7), ++count;
        if (c() <= 9) {
            sc.SetI(0, tables::kRotoLayers, l, 8);
            sc.SetI(kDefaultColour, tables::kRotoLayers, l, 9);
            ++count;
        }
        if (c() <= 10) {
            NewIntList(sc, 0, l, 10);
            // One flag for each corner flag, so attribute 10 runs parallel to attribute 0 as the
            // point edits expect.
            for (int k = 0; k < sc.Count(tables::kRotoLayers, l, 0); ++k) sc.SetI(0, tables::kRotoLayers, l, 10, k);
            ++count;
        }
        if (c() <= 12) {
            sc.SetI(0, tables::kRotoLayers, l, 11);
            sc.SetI(0, tables::kRotoLayers, l, 12);
            ++count;
        }
        if (c() <= 13) sc.SetI(0, tables::kRotoLayers, l, 13), ++count;
        if (c() <= 14) sc.SetS("", tables::kRotoLayers, l, 14), ++count;
        if (c() <= 15) sc.SetI(0, tables::kRotoLayers, l, 15), ++count;
        if (c() <= 16) sc.SetI(255, tables::kRotoLayers, l, 16), ++count;
        if (c() <= 17) sc.SetS("", tables::kRotoLayers, l, 17), ++count;
    }
    // The number of steps that ran, not of layers; 0 means nothing was out of date.
    return count;
}

int RotoAccess::RepairEmptyPoints() {
    Scene& sc = Self();
    int repaired = 0;
    for (int l = 0; l < GetLayerCount(); ++l)
        for (int p = 0; p < GetPointCount(l); ++p) {
            // A node of another type is replaced by a new list, so that the key below has a list
            // to go into.
            if (sc.GetTypeAt(tables::kRotoPoints, l, p) != 2) NewPointList(sc, l, p);
            if (KeyCount(sc, l, p) > 0) continue;
            // The handle gets (1, 0) instead of zeros: on a handle of length 0 SetPointAt could
            // not place outline points.
            WriteKey(sc, l, p, 0, RotoKey{1, p == 1 ? 1.0f : 0.0f, 0.0f});
            ++repaired;
        }
    return repaired;
}

// ---- What the scene master tells the layers

namespace {

// Layers refer to objects and shots by index, so these calls renumber or remove layers when an
// object or a shot goes.
class LayerNotices final : public RotoNotices {
public:
    // Deleting object 3 turns a reference to 3 into -1 and one to 5 into 4; 2 stays.
    void ObjectDeleted(QuaScene& sc, int obj) override {
        for (int l = 0; l < sc.Rotos().GetLayerCount(); ++l) {
            const int v = sc.GetLayerObject(l);
            if (v == obj)
                sc.SetLayerObject(l, -1);
            else if (v > obj)
                sc.SetLayerObject(l, v - 1);
        }
    }
    void DeleteShotLayers(QuaScene& sc, int h) override {
        // Runs downwards, because DeleteLayer shifts the layers above the deleted one.
        for (int l = sc.Rotos().GetLayerCount() - 1; l >= 0; --l)
            if (sc.GetLayerShot(l) == h) sc.DeleteLayer(l);
    }
    // Only renumbers. Layers of shot h have to go through DeleteShotLayers first; afterwards the
    // following shot's layers carry the number h.
    void ShotDeleted(QuaScene& sc, int h) override {
        for (int l = 0; l < sc.Rotos().GetLayerCount(); ++l) {
            const int v = sc.GetLayerShot(l);
            if (v > h) sc.SetLayerShot(l, v - 1);
        }
    }
    // Gives the selection as an id that survives renumbering, or 0 when the selected layer is not
    // in this shot. MakeCurrentById reads 0 as none.
    int64_t CurrentLayerIdOfShot(QuaScene& sc, int shot) override {
        const int l = sc.GetSelectedLayer();
        return l >= 0 && sc.GetLayerShot(l) == shot ? sc.GetLayerId(l) : 0;
    }
    void MakeCurrentById(QuaScene& sc, int64_t id) override {
        int found = -1;
        if (id != 0)
            for (int l = 0; l < sc.Rotos().GetLayerCount() && found < 0; ++l)
                if (sc.GetLayerId(l) == id) found = l;
        // Id 0 or an id that is no longer found clears the selection.
        sc.SetSelectedLayer(found);
    }
};

}  // namespace

// Built on the first call and shared by later ones, so the reference stays valid until the program
// ends.
RotoNotices& SceneRotoNotices() {
    static LayerNotices notices;
    return notices;
}
