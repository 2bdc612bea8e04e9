// Constraints: the rows of table 16, the object lists of attribute 273, member lists and the
// stored shape. Values of the wrong datum type (a damaged or hostile file) read as their
// creation defaults, and list edits outside a list do nothing.
#include <atomic>
#include <vector>

#include "scene/advcnsaccess.h"
#include "scene/constraintservices.h"
#include "scene/masterservices.h"
#include "scene/nodetree/nodetab.h"
#include "scene/nodetree/tables.h"
#include "scene/quai.h"
#include "scene/quascene.h"
#include "scene/shotreads.h"
#include "scene/tables.h"
#include "settings/folders.h"
#include "settings/uicolor.h"

namespace {

constexpr int kT = tables::kConstraints;
constexpr int kNewCnsColor = 424;
constexpr int kHighlightColorA = 78;
constexpr int kHighlightColorB = 79;
constexpr int kGenerateMeshPref = 513;

bool Row(const QuaScene& sc, int i) { return i >= 0 && i < sc.Count(kT); }

// The type is tested before the read, so a row outside the table and a value of another type give
// the same answer, dflt. Callers need no range check of their own before reading.
int Int(const QuaScene& sc, int i, int a, int dflt) {
    return Row(sc, i) && sc.GetTypeAt(kT, i, a) == DT_INT ? sc.GetI(kT, i, a) : dflt;
}
double Dbl(const QuaScene& sc, int i, int a, double dflt) {
    return Row(sc, i) && sc.GetTypeAt(kT, i, a) == DT_DBL ? sc.GetD(kT, i, a) : dflt;
}
// 0 stands for "no id": a bad row, a wrong type and an unset link look alike here, and the lookups
// that turn a stored id into a row answer -1 for it.
int64_t Long(const QuaScene& sc, int i, int a) {
    return Row(sc, i) && sc.GetTypeAt(kT, i, a) == DT_RUID ? sc.GetL(kT, i, a) : 0;
}
void Str(const QuaScene& sc, int i, int a, StrBuf& out) {
    out.Clear();
    if (Row(sc, i) && sc.GetTypeAt(kT, i, a) == DT_STR) sc.GetString(out, kT, i, a);
}

// A list of 64-bit ids at (t, r, a): its length, 0 when the attribute holds anything else.
int IdCount(const QuaScene& sc, int t, int r, int a) {
    if (r < 0 || r >= sc.Count(t) || sc.GetTypeAt(t, r, a) != DT_LIS) return 0;
    const int n = sc.Count(t, r, a);
    // The first element's type answers for the whole list. An empty list has no element to test
    // and simply counts 0.
    return n > 0 && sc.GetTypeAt(t, r, a, 0) != DT_RUID ? 0 : n;
}
int64_t IdAt(const QuaScene& sc, int t, int r, int a, int k) {
    return k >= 0 && k < IdCount(sc, t, r, a) ? sc.GetL(t, r, a, k) : 0;
}
int FindId(const QuaScene& sc, int t, int r, int a, int64_t id) {
    const int n = IdCount(sc, t, r, a);
    for (int k = 0; k < n; ++k)
        if (sc.GetL(t, r, a, k) == id) return k;
    return -1;
}
// Makes (t, r, a) a list of ids when a damaged file left something else there.
void EnsureIdList(QuaScene& sc, int t, int r, int a) {
    // An empty list is accepted as it is; a filled one must start with an id. Otherwise the
    // attribute's old content is replaced, not converted.
    if (sc.GetTypeAt(t, r, a) == DT_LIS && (sc.Count(t, r, a) == 0 || sc.GetTypeAt(t, r, a, 0) == DT_RUID)) return;
    const int64_t none = 0;
    sc.NewListHdr(DT_RUID, &none, 8, t, r, a);
}
// k must lie between 0 and the list's length. The callers derive it from IdCount, which gives 0
// for a damaged attribute, so the position still fits after EnsureIdList has replaced the content.
// InsertAt opens the slot and SetL fills it.
void InsertId(QuaScene& sc, int t, int r, int a, int k, int64_t id) {
    EnsureIdList(sc, t, r, a);
    sc.InsertAt(1, t, r, a, k);
    sc.SetL(id, t, r, a, k);
}
// The argument to is the index the id has once the move is done. Moving from 0 to 2 in A B C D
// removes A, leaving B C D, then inserts at 2 for B C A D. Since to is at most n - 1, it is still
// a valid insert position in the shortened list.
void MoveId(QuaScene& sc, int t, int r, int a, int from, int to) {
    const int n = IdCount(sc, t, r, a);
    if (from < 0 || from >= n || to < 0 || to >= n || from == to) return;
    const int64_t id = sc.GetL(t, r, a, from);
    sc.DeleteAt(1, t, r, a, from);
    sc.InsertAt(1, t, r, a, to);
    sc.SetL(id, t, r, a, to);
}

// The constraint row holding id: ids grow with creation, so the rows are sorted by them; a
// file whose rows are not falls back to a scan.
int CnsOfId(const QuaScene& sc, int64_t id) {
    // Without this test a damaged row, whose id reads as 0, could be returned for a link that is
    // merely unset.
    if (id == 0) return -1;
    const int n = sc.Count(kT);
    int lo = 0, hi = n - 1;
    // A hit is right in any row order, because the ids are compared for equality; only a miss
    // leaves a doubt.
    while (lo <= hi) {
        const int mid = lo + (hi - lo) / 2;
        const int64_t v = Long(sc, mid, cnsattr::kId);
        if (v == id) return mid;
        if (v < id)
            lo = mid + 1;
        else
            hi = mid - 1;
    }
    // An id that is absent from a sorted table ends up here too, so a dangling link costs a full
    // pass over the rows.
    for (int r = 0; r < n; ++r)
        if (Long(sc, r, cnsattr::kId) == id) return r;
    return -1;
}

bool ValidVec(int k) { return k >= 0 && k < 4; }

}  // namespace

// ---- Creation and whole-scene operations

int AdvCnsAccess::AdvCnsCount() const { return Self().Count(kT); }

// Appends a row and returns its index. The values are written with the datum types the readers
// above test for; with another type a reader would answer its fallback instead. An obj outside the
// object table leaves the constraint without an object.
int AdvCnsAccess::NewAdvCnsNode(int obj) {
    QuaScene& sc = Self();
    const int n = AdvCnsCount();
    sc.NewNodeTab(kT, n);
    const int64_t none = 0;
    const double zero[3] = {0.0, 0.0, 0.0};
    sc.SetL(UniqueTimeStamp(), kT, n, cnsattr::kId);
    sc.SetS("", kT, n, cnsattr::kName);
    sc.SetS("", kT, n, cnsattr::kKind);
    // Must be 0 before AdvCnsSetObject runs below: that call looks up the old object first, and 0
    // tells it that there is no list to leave.
    sc.SetL(0, kT, n, cnsattr::kObject);
    sc.SetI(1, kT, n, cnsattr::kEnabled);
    sc.SetI(1, kT, n, cnsattr::kShown);
    sc.SetI(UIColor(kNewCnsColor), kT, n, cnsattr::kColor);
    sc.SetD(0.7, kT, n, cnsattr::kDisplayFactor);
    sc.SetD(1.0, kT, n, cnsattr::kWeight);
    sc.NewListHdr(DT_RUID, &none, 8, kT, n, cnsattr::kTrackers);
    sc.NewListHdr(DT_RUID, &none, 8, kT, n, cnsattr::kChildren);
    for (int p = 0; p < 4; ++p) sc.SetD(0.0, kT, n, cnsattr::kValue0 + p);
    sc.SetI(0, kT, n, cnsattr::kOptionFlags);
    sc.SetI(0, kT, n, cnsattr::kFrozen);
    sc.SetI(0, kT, n, cnsattr::kShapeKind);
    for (int k = 0; k < 4; ++k) sc.SetVec(zero, kT, n, cnsattr::kShapeVec0 + k);
    sc.SetS("", kT, n, cnsattr::kText);
    sc.NewNodeTab(kT, n, cnsattr::kExtraTable);
    sc.SetI(1, kT, n, cnsattr::kExported);
    sc.SetS("", kT, n, cnsattr::kResultTracker);
    sc.SetL(0, kT, n, cnsattr::kMeshId);
    // The starting value comes from a preference, while AdvCnsGetGenerateMesh falls back to 0 when
    // the stored value has the wrong type.
    sc.SetI(shotreads::PrefInt(kGenerateMeshPref), kT, n, cnsattr::kGenerateMesh);
    StrBuf name;
    sc.MakeNumberedName(kT, cnsattr::kName, "Constraint", name, StrBuf());
    sc.SetS(name.CStr(), kT, n, cnsattr::kName);
    // Comes after the id is stored, because it copies that id into the object's list.
    AdvCnsSetObject(n, obj);
    return n;
}

// The order matters. The phases are told while the row still exists, the id is read before the row
// goes, and the links from other constraints and from the object are cut before DeleteAt shifts
// the later rows down.
void AdvCnsAccess::AdvCnsDelete(int i) {
    QuaScene& sc = Self();
    if (!Row(sc, i)) return;
    sc.targets.Phases().ConstraintDeleted(sc, i);
    const int64_t id = AdvCnsId(i);
    for (int c = 0; c < AdvCnsCount(); ++c)
        if (c != i) AdvCnsRemoveChild(c, id);
    AdvCnsSetObject(i, -1);
    sc.DeleteAt(1, kT, i);
    // currentCns is a row index, so it has to follow the shift: with row 5 current, deleting row 3
    // makes it 4, and deleting row 5 leaves none current.
    if (currentCns == i)
        currentCns = -1;
    else if (currentCns > i)
        --currentCns;
}

void AdvCnsAccess::AdvCnsDeleteForObject(int64_t objectId) {
    // Runs from the last row to the first because a deletion moves the later rows down by one; a
    // forward loop would skip the row after each deleted one. An objectId of 0 matches the
    // constraints that have no object.
    for (int i = AdvCnsCount() - 1; i >= 0; --i)
        if (AdvCnsObjectId(i) == objectId) AdvCnsDelete(i);
}

void AdvCnsAccess::AdvCnsRemoveTrackerEverywhere(int64_t trackerId) {
    for (int i = 0; i < AdvCnsCount(); ++i) AdvCnsRemoveTracker(i, trackerId);
}

void AdvCnsAccess::AdvCnsResetShapes() {
    const Vec3 zero;
    for (int i = 0; i < AdvCnsCount(); ++i) {
        if (AdvCnsGetFrozen(i)) continue;
        AdvCnsSetShapeKind(i, cnsshape::kNone);
        AdvCnsSetErrorText(i, "");
        for (int k = 0; k < 4; ++k) AdvCnsSetVec(i, k, zero);
    }
}

// ---- Per-constraint values

int64_t AdvCnsAccess::AdvCnsId(int i) const { return Long(Self(), i, cnsattr::kId); }
void AdvCnsAccess::AdvCnsGetName(int i, StrBuf& out) const { Str(Self(), i, cnsattr::kName, out); }
void AdvCnsAccess::AdvCnsSetName(int i, const char* text) {
    if (Row(Self(), i)) Self().SetS(text, kT, i, cnsattr::kName);
}
void AdvCnsAccess::AdvCnsGetKind(int i, StrBuf& out) const { Str(Self(), i, cnsattr::kKind, out); }
void AdvCnsAccess::AdvCnsSetKind(int i, const char* text) {
    if (!Row(Self(), i)) return;
    Self().SetS(text, kT, i, cnsattr::kKind);
    // Runs after the kind is stored, so the services can read the new kind from the row. A null
    // text reaches them as an empty string.
    GetConstraintServices(Self()).InitNode(Self(), text ? text : "", i);
}

int64_t AdvCnsAccess::AdvCnsObjectId(int i) const { return Long(Self(), i, cnsattr::kObject); }
// The stored link is a uid, not an index, so the object's row is looked up again on each call. An
// unset link skips the lookup and gives -1.
int AdvCnsAccess::AdvCnsObject(int i) const {
    const int64_t id = AdvCnsObjectId(i);
    int obj = -1;
    if (id != 0) Self().Objects().FindByUid(obj, id);
    return obj;
}

// Keeps both ends of the link in step: the object's uid in the constraint's row and the
// constraint's id in the object's list. Writing one end alone would leave an object listing a
// constraint that does not name it, or the reverse.
void AdvCnsAccess::AdvCnsSetObject(int i, int obj) {
    QuaScene& sc = Self();
    if (!Row(sc, i)) return;
    if (obj >= sc.Count(tables::kObjects)) obj = -1;
    const int old = AdvCnsObject(i);
    // With no old object found and none wanted, the row may still hold a uid that resolves to
    // nothing. That case goes on, so that the last line can set the uid to 0.
    if (old == obj && (obj >= 0 || AdvCnsObjectId(i) == 0)) return;
    const int64_t id = AdvCnsId(i);
    if (old >= 0) {
        const int k = FindId(sc, tables::kObjects, old, objectattr::kAdvCnsIds, id);
        if (k >= 0) sc.DeleteAt(1, tables::kObjects, old, objectattr::kAdvCnsIds, k);
    }
    if (obj >= 0) InsertId(sc, tables::kObjects, obj, objectattr::kAdvCnsIds, ObjAdvCnsCount(obj), id);
    sc.SetL(obj >= 0 ? sc.Objects().GetUid(obj) : 0, kT, i, cnsattr::kObject);
}

int AdvCnsAccess::AdvCnsGetEnabled(int i) const { return Int(Self(), i, cnsattr::kEnabled, 1); }
void AdvCnsAccess::AdvCnsSetEnabled(int i, int v) {
    if (Row(Self(), i)) Self().SetI(v, kT, i, cnsattr::kEnabled);
}
int AdvCnsAccess::AdvCnsGetShown(int i) const { return Int(Self(), i, cnsattr::kShown, 1); }
void AdvCnsAccess::AdvCnsSetShown(int i, int v) {
    if (Row(Self(), i)) Self().SetI(v, kT, i, cnsattr::kShown);
}
int AdvCnsAccess::AdvCnsGetColor(int i) const {
    // The current constraint shows a highlight colour in place of its stored one, so the value
    // returned for it must not be written back as its colour. Testing i >= 0 keeps -1, the value
    // for "none current", from matching.
    if (i == currentCns && i >= 0) return UIColor(highlightStyle ? kHighlightColorA : kHighlightColorB);
    return Int(Self(), i, cnsattr::kColor, UIColor(kNewCnsColor));
}
void AdvCnsAccess::AdvCnsSetColor(int i, int rgb) {
    if (Row(Self(), i)) Self().SetI(rgb, kT, i, cnsattr::kColor);
}
double AdvCnsAccess::AdvCnsGetDisplayFactor(int i) const {
    // As with the colour, this overrides what is shown and leaves the stored factor alone.
    if (i == currentCns && i >= 0) return 1.0;
    return Dbl(Self(), i, cnsattr::kDisplayFactor, 0.7);
}
void AdvCnsAccess::AdvCnsSetDisplayFactor(int i, double x) {
    if (Row(Self(), i)) Self().SetD(x, kT, i, cnsattr::kDisplayFactor);
}
double AdvCnsAccess::AdvCnsGetWeight(int i) const { return Dbl(Self(), i, cnsattr::kWeight, 1.0); }
void AdvCnsAccess::AdvCnsSetWeight(int i, double x) {
    if (Row(Self(), i)) Self().SetD(x, kT, i, cnsattr::kWeight);
}
double AdvCnsAccess::AdvCnsGetParam(int i, int p) const {
    // The parameters are four consecutive attributes from kValue0 on; the range test keeps p from
    // reaching the attributes around them.
    return p >= 0 && p < 4 ? Dbl(Self(), i, cnsattr::kValue0 + p, 0.0) : 0.0;
}
void AdvCnsAccess::AdvCnsSetParam(int i, int p, double x) {
    if (Row(Self(), i) && p >= 0 && p < 4) Self().SetD(x, kT, i, cnsattr::kValue0 + p);
}
int AdvCnsAccess::AdvCnsGetOptionFlags(int i) const { return Int(Self(), i, cnsattr::kOptionFlags, 0); }
void AdvCnsAccess::AdvCnsSetOptionFlags(int i, int v) {
    if (Row(Self(), i)) Self().SetI(v, kT, i, cnsattr::kOptionFlags);
}
int AdvCnsAccess::AdvCnsGetFrozen(int i) const { return Int(Self(), i, cnsattr::kFrozen, 0); }
void AdvCnsAccess::AdvCnsSetFrozen(int i, int v) {
    if (Row(Self(), i)) Self().SetI(v, kT, i, cnsattr::kFrozen);
}
int AdvCnsAccess::AdvCnsShapeKind(int i) const { return Int(Self(), i, cnsattr::kShapeKind, 0); }
void AdvCnsAccess::AdvCnsSetShapeKind(int i, int v) {
    if (Row(Self(), i)) Self().SetI(v, kT, i, cnsattr::kShapeKind);
}
Vec3& AdvCnsAccess::AdvCnsGetVec(int i, int k, Vec3& out) const {
    // Cleared first, so a failed check returns a zero vector and not the caller's old content.
    // GetVec is handed the address of x and fills all three components, so x, y and z must lie
    // next to each other in Vec3.
    out = Vec3{};
    if (ValidVec(k) && Row(Self(), i) && Self().GetTypeAt(kT, i, cnsattr::kShapeVec0 + k) == DT_VEC)
        Self().GetVec(&out.x, kT, i, cnsattr::kShapeVec0 + k);
    return out;
}
void AdvCnsAccess::AdvCnsSetVec(int i, int k, const Vec3& v) {
    if (ValidVec(k) && Row(Self(), i)) Self().SetVec(&v.x, kT, i, cnsattr::kShapeVec0 + k);
}
void AdvCnsAccess::AdvCnsGetErrorText(int i, StrBuf& out) const { Str(Self(), i, cnsattr::kText, out); }
void AdvCnsAccess::AdvCnsSetErrorText(int i, const char* text) {
    if (Row(Self(), i)) Self().SetS(text, kT, i, cnsattr::kText);
}
int AdvCnsAccess::AdvCnsGetExported(int i) const { return Int(Self(), i, cnsattr::kExported, 1); }
void AdvCnsAccess::AdvCnsSetExported(int i, int v) {
    if (Row(Self(), i)) Self().SetI(v, kT, i, cnsattr::kExported);
}
void AdvCnsAccess::AdvCnsGetResultTrackerName(int i, StrBuf& out) const {
    Str(Self(), i, cnsattr::kResultTracker, out);
}
void AdvCnsAccess::AdvCnsSetResultTrackerName(int i, const char* text) {
    if (Row(Self(), i)) Self().SetS(text, kT, i, cnsattr::kResultTracker);
}
int64_t AdvCnsAccess::AdvCnsGetMeshId(int i) const { return Long(Self(), i, cnsattr::kMeshId); }
int AdvCnsAccess::AdvCnsMesh(int i) const {
    const int64_t id = AdvCnsGetMeshId(i);
    if (id == 0) return -1;
    const QuaScene& sc = Self();
    // The order of the mesh rows is not relied on, so this is a plain scan; the type test passes
    // over rows whose id is damaged.
    for (int m = 0; m < sc.Count(tables::kMeshes); ++m)
        if (sc.GetTypeAt(tables::kMeshes, m, meshattr::kId) == DT_RUID &&
            sc.GetL(tables::kMeshes, m, meshattr::kId) == id)
            return m;
    return -1;
}
void AdvCnsAccess::AdvCnsSetMeshId(int i, int64_t id) {
    if (Row(Self(), i)) Self().SetL(id, kT, i, cnsattr::kMeshId);
}
int AdvCnsAccess::AdvCnsGetGenerateMesh(int i) const { return Int(Self(), i, cnsattr::kGenerateMesh, 0); }
void AdvCnsAccess::AdvCnsSetGenerateMesh(int i, int v) {
    if (Row(Self(), i)) Self().SetI(v, kT, i, cnsattr::kGenerateMesh);
}

// ---- The object's list

int AdvCnsAccess::ObjAdvCnsCount(int obj) const {
    return IdCount(Self(), tables::kObjects, obj, objectattr::kAdvCnsIds);
}
int64_t AdvCnsAccess::ObjAdvCnsId(int obj, int k) const {
    return IdAt(Self(), tables::kObjects, obj, objectattr::kAdvCnsIds, k);
}
int AdvCnsAccess::ObjAdvCns(int obj, int k) const { return CnsOfId(Self(), ObjAdvCnsId(obj, k)); }
void AdvCnsAccess::ObjAdvCnsMove(int obj, int from, int to) {
    MoveId(Self(), tables::kObjects, obj, objectattr::kAdvCnsIds, from, to);
}

// ---- Member trackers

int AdvCnsAccess::AdvCnsTrackerCount(int i) const { return IdCount(Self(), kT, i, cnsattr::kTrackers); }
int64_t AdvCnsAccess::AdvCnsTrackerId(int i, int k) const { return IdAt(Self(), kT, i, cnsattr::kTrackers, k); }
int AdvCnsAccess::AdvCnsTracker(int i, int k) const {
    const int64_t id = AdvCnsTrackerId(i, k);
    int t = -1;
    if (id != 0) Self().Trackers().FindByUid(t, id);
    return t;
}
// Writes slot k, or appends when k equals the count. An id already held in another slot is not
// written twice: with trackers A B C, setting slot 0 to C changes nothing and returns 2. A result
// other than k therefore means that slot k was left alone.
int AdvCnsAccess::AdvCnsSetTrackerId(int i, int k, int64_t id) {
    QuaScene& sc = Self();
    const int n = AdvCnsTrackerCount(i);
    if (!Row(sc, i) || k < 0 || k > n) return -1;
    const int at = AdvCnsFindTracker(i, id);
    if (at >= 0 && at != k) return at;
    if (k == n)
        InsertId(sc, kT, i, cnsattr::kTrackers, k, id);
    else
        sc.SetL(id, kT, i, cnsattr::kTrackers, k);
    return k;
}
int AdvCnsAccess::AdvCnsAddTracker(int i, int64_t id) {
    if (!Row(Self(), i)) return -1;
    // Adding an id that is already a member returns its existing index, so repeated calls do not
    // grow the list.
    const int at = AdvCnsFindTracker(i, id);
    if (at >= 0) return at;
    const int n = AdvCnsTrackerCount(i);
    InsertId(Self(), kT, i, cnsattr::kTrackers, n, id);
    return n;
}
int AdvCnsAccess::AdvCnsFindTracker(int i, int64_t id) const { return FindId(Self(), kT, i, cnsattr::kTrackers, id); }
void AdvCnsAccess::AdvCnsRemoveTracker(int i, int64_t id) {
    const int k = AdvCnsFindTracker(i, id);
    if (k >= 0) Self().DeleteAt(1, kT, i, cnsattr::kTrackers, k);
}
void AdvCnsAccess::AdvCnsClearTrackers(int i) {
    const int n = AdvCnsTrackerCount(i);
    if (n > 0) Self().DeleteAt(n, kT, i, cnsattr::kTrackers, 0);
}
void AdvCnsAccess::AdvCnsMoveTracker(int i, int from, int to) {
    if (Row(Self(), i)) MoveId(Self(), kT, i, cnsattr::kTrackers, from, to);
}

// ---- Member constraints

int AdvCnsAccess::AdvCnsChildCount(int i) const { return IdCount(Self(), kT, i, cnsattr::kChildren); }
int64_t AdvCnsAccess::AdvCnsChildId(int i, int k) const { return IdAt(Self(), kT, i, cnsattr::kChildren, k); }
int AdvCnsAccess::AdvCnsChild(int i, int k) const { return CnsOfId(Self(), AdvCnsChildId(i, k)); }
int AdvCnsAccess::AdvCnsHasChild(int i, int64_t id) const {
    return FindId(Self(), kT, i, cnsattr::kChildren, id) >= 0 ? 1 : 0;
}
int AdvCnsAccess::AdvCnsSetChildId(int i, int k, int64_t id) {
    QuaScene& sc = Self();
    const int n = AdvCnsChildCount(i);
    // A constraint cannot be made its own member here. Longer loops, such as two constraints
    // holding each other, are accepted, and AdvCnsHasCycle is what finds them.
    if (!Row(sc, i) || id == AdvCnsId(i) || k < 0 || k > n) return -1;
    const int at = FindId(sc, kT, i, cnsattr::kChildren, id);
    if (at >= 0 && at != k) return at;
    if (k == n)
        InsertId(sc, kT, i, cnsattr::kChildren, k, id);
    else
        sc.SetL(id, kT, i, cnsattr::kChildren, k);
    return k;
}
int AdvCnsAccess::AdvCnsAddChild(int i, int64_t id, int pos) {
    QuaScene& sc = Self();
    if (!Row(sc, i) || id == AdvCnsId(i)) return -1;
    const int at = FindId(sc, kT, i, cnsattr::kChildren, id);
    if (at >= 0) return at;
    const int n = AdvCnsChildCount(i);
    // A pos outside 0 to n, such as -1, appends. An id that is already a member has returned above
    // and keeps its place, whatever pos says.
    const int k = pos >= 0 && pos <= n ? pos : n;
    InsertId(sc, kT, i, cnsattr::kChildren, k, id);
    return k;
}
void AdvCnsAccess::AdvCnsRemoveChild(int i, int64_t id) {
    const int k = FindId(Self(), kT, i, cnsattr::kChildren, id);
    if (k >= 0) Self().DeleteAt(1, kT, i, cnsattr::kChildren, k);
}
void AdvCnsAccess::AdvCnsMoveChild(int i, int from, int to) {
    if (Row(Self(), i)) MoveId(Self(), kT, i, cnsattr::kChildren, from, to);
}

// An explicit stack instead of recursion, and finished constraints are never walked again:
// a long chain cannot overflow the stack and shared children cost one visit.
int AdvCnsAccess::AdvCnsHasCycle(int i) const {
    const int n = AdvCnsCount();
    // A negative i passes this test and asks about the whole scene; an i past the last row has no
    // cycle to report.
    if (i >= n) return 0;
    // kOnPath marks the constraints now on the stack, from the start down to the current one.
    // kDone marks those whose children have been followed to the end without closing a loop.
    enum : char { kNew, kOnPath, kDone };
    std::vector<char> state(size_t(n), kNew);
    struct Frame {
        int c, next;
    };
    std::vector<Frame> stack;
    auto walk = [&](int start) {
        if (state[size_t(start)] == kDone) return false;
        state[size_t(start)] = kOnPath;
        stack.push_back({start, 0});
        while (!stack.empty()) {
            // f refers into the vector, so the push_back below can invalidate it. f.next is
            // advanced before the push and f is not used after it; any added code has to keep to
            // that order.
            Frame& f = stack.back();
            if (f.next >= AdvCnsChildCount(f.c)) {
                state[size_t(f.c)] = kDone;
                stack.pop_back();
                continue;
            }
            const int child = AdvCnsChild(f.c, f.next++);
            // A member id that matches no row gives -1, which would index outside state.
            if (child < 0) continue;
            // Meeting a child that is still on the path closes a loop: if A holds B and B holds A,
            // the walk reaches B and finds A on the path. If A holds B and D, and B holds D too, D
            // is already done when A comes to it, which is sharing and not a loop.
            if (state[size_t(child)] == kOnPath) return true;
            if (state[size_t(child)] == kNew) {
                state[size_t(child)] = kOnPath;
                stack.push_back({child, 0});
            }
        }
        return false;
    };
    if (i >= 0) return walk(i) ? 1 : 0;
    // The states carry over from one start to the next, and a walk that returns false leaves the
    // stack empty, so the next one begins clean.
    for (int c = 0; c < n; ++c)
        if (walk(c)) return 1;
    return 0;
}

// ---- Shapes

Vec3& AdvCnsAccess::AdvCnsShapeAxis(int i, int k, Vec3& out) const {
    out = Vec3{};
    StrBuf kind;
    AdvCnsGetKind(i, kind);
    const int sk = GetConstraintServices(Self()).ShapeKind(kind.CStr());
    if (sk < 0) return out;
    if (sk != cnsshape::kPosed && sk != cnsshape::kCylinder) return AdvCnsGetVec(i, 0, out);
    if (k < 0 || k > 2) return out;
    Vec3 angles;
    AdvCnsGetVec(i, 1, angles);
    Xform34 pose;
    PoseFromAngles(pose, Vec3{}, angles);
    out = pose.GetRow(k);
    return out;
}

void PoseFromAngles(Xform34& out, const Vec3& position, const Vec3& angles) {
    out = Xform34::FromAnglesZXY(angles);
    // Row 3 is the translation. It is set second because the assignment above replaces the whole
    // transform.
    out.SetRow(3, position);
}

Vec3& AnglesFromPose(Vec3& out, const Xform34& pose) {
    out = pose.ToAnglesZXY();
    return out;
}

// The x sign uses the exclusive or of the two low bits, so corners 0 to 3 run round the base in
// order instead of crossing it; 4 to 7 repeat them at the top. The offset is from the centre of
// the base: for size (2, 4, 6), corner 6 gives (1, 2, 6).
Vec3 BoxCornerOffset(int corner, const Vec3& size) {
    const bool b0 = (corner & 1) != 0, b1 = (corner & 2) != 0;
    return Vec3{size.x * (b0 != b1 ? 0.5 : -0.5), size.y * (b1 ? 0.5 : -0.5), (corner & 4) ? size.z : 0.0};
}

// ---- The kinds' services: the defaults know no kind

void ConstraintServices::InitNode(QuaScene&, const char*, int) {}
// A negative answer makes AdvCnsShapeAxis return a zero vector.
int ConstraintServices::ShapeKind(const char*) { return -1; }
void ConstraintServices::TrackerResidualText(const QuaScene&, int, int, StrBuf&) {}

namespace {
ConstraintServices defaultCnsServices;
std::atomic<ConstraintServices*> installedCnsServices{nullptr};
}  // namespace

// The scene's own application comes first, then the process-wide hook, then the defaults, so there
// is a usable object even when nothing is installed.
ConstraintServices& GetConstraintServices(const QuaScene& scene) {
    if (const AppSeams* own = SeamsOf(scene); own && own->constraintServices) return *own->constraintServices;
    // The acquire pairs with the exchange in SetConstraintServices, so a thread that sees the
    // pointer also sees the object as it was set up before installation.
    ConstraintServices* hook = installedCnsServices.load(std::memory_order_acquire);
    return hook ? *hook : defaultCnsServices;
}
// Returns the previous hook, or null if there was none, so that a caller can put it back. Passing
// null brings the defaults back. The pointer is only stored, so the object must outlive its use
// here.
ConstraintServices* SetConstraintServices(ConstraintServices* services) {
    return installedCnsServices.exchange(services, std::memory_order_acq_rel);
}

// ---- The scene's own answers to its constraint notices

void ConstraintNotices::ObjectDeleted(QuaScene& sc, int64_t id, int) { sc.AdvCnsObjectDeleted(id); }
void ConstraintNotices::TrackerDeleted(QuaScene& sc, int64_t id) { sc.AdvCnsTrackerDeleted(id); }
void ConstraintNotices::ClearSolved(QuaScene& sc) { sc.AdvCnsClearSolutions(); }
