// Object hierarchies: parent and child links by unique id, rest transforms that keep the
// world in place, motion channels with limits, frame marks, linked meshes, the tracker
// settings and the creation of the hierarchy attributes. Walks up or down a hierarchy stop
// after as many steps as table 3 has rows, since links come from files.
#include <algorithm>
#include <cstring>
#include <vector>

#include "scene/keychannel.h"
#include "scene/nodetree/onoffkeys.h"
#include "scene/objectwalk.h"
#include "scene/quascene.h"
#include "scene/shotreads.h"
#include "scene/tables.h"
#include "scene/thingclasses.h"

namespace {

// Binary search of an ascending int64 list: the position, or -1 with the insertion point.
int FindId(const Scene& sc, int obj, int attribute, int64_t id, int* insertAt) {
    const ListHdr* list = AsList(sc.GetNodeAt(tables::kObjects, obj, attribute));
    // A list whose elements are not 8 bytes wide is searched as if empty, so its bytes are never
    // read as ids.
    int lo = 0, hi = list && list->ElemSize() == 8 ? list->Count() : 0;
    while (lo < hi) {
        const int mid = lo + (hi - lo) / 2;
        int64_t v;
        std::memcpy(&v, list->ElemAddress(mid), 8);
        if (v == id) {
            if (insertAt) *insertAt = mid;
            return mid;
        }
        if (v < id)
            lo = mid + 1;
        else
            hi = mid;
    }
    if (insertAt) *insertAt = lo;
    return -1;
}

// Ids are unique and stay ascending, which FindId depends on. A duplicate is ignored, and so is an
// attribute that does not hold a list; otherwise a slot is opened at the sorted position and then
// filled.
void InsertId(Scene& sc, int obj, int attribute, int64_t id) {
    int at = 0;
    if (FindId(sc, obj, attribute, id, &at) >= 0) return;
    if (sc.GetTypeAt(tables::kObjects, obj, attribute) != DT_LIS) return;
    sc.InsertAt(1, tables::kObjects, obj, attribute, at);
    sc.SetL(id, tables::kObjects, obj, attribute, at);
}

void RemoveId(Scene& sc, int obj, int attribute, int64_t id) {
    const int at = FindId(sc, obj, attribute, id, nullptr);
    if (at >= 0) sc.DeleteAt(1, tables::kObjects, obj, attribute, at);
}

// Frames of the keys of an on/off list.
template <class Fn>
void ForEachEnaKey(const Scene& sc, int obj, int attribute, Fn fn) {
    EnaKeyList list(sc, tables::kObjects, obj, attribute);
    for (int i = 0; i < list.count; ++i) fn(list.GetKeyFrame(i));
}

// The reading direction of the lock and affect-parent lists: scene-record field 82.
int LockDirection(const Scene& sc) { return sc.GetI(tables::kSceneRecord, 82) != 0 ? 1 : 0; }

// Only a list of 4-byte keys is edited; a damaged row keeps what it holds.
bool IsKeyList(const Scene& sc, int obj, int attribute) {
    const ListHdr* list = AsList(sc.GetNodeAt(tables::kObjects, obj, attribute));
    return list && list->ElemSize() == 4;
}

}  // namespace

bool ObjectAccess::Frozen(int obj) const { return Self().GetIDirect(tables::kObjects, obj, 64) != 0; }

int ObjectAccess::GetEditFreeze(int obj) const { return Self().GetIDirect(tables::kObjects, obj, 64); }
// Not guarded by Frozen, unlike most setters here; with the guard, a frozen object could not be
// released again.
void ObjectAccess::SetEditFreeze(int obj, int v) { Self().SetI(v, tables::kObjects, obj, 64); }
int64_t ObjectAccess::GetHierParentId(int obj) const { return Self().GetL(tables::kObjects, obj, 65); }
// Writes only the child's side of the link. SetHierParent is the call that keeps the parent's
// child list in step.
void ObjectAccess::SetHierParentId(int obj, int64_t id) { Self().SetL(id, tables::kObjects, obj, 65); }
int ObjectAccess::GetHierParent(int obj) const { return HierParentRow(obj); }
int ObjectAccess::GetHierChildCount(int obj) const {
    return Self().Count(tables::kObjects, obj, objectattr::kChildren);
}

int ObjectAccess::GetHierChild(int obj, int i) const {
    int row = -1;
    FindByUid(row, Self().GetL(tables::kObjects, obj, objectattr::kChildren, i));
    return row;
}

void ObjectAccess::AddHierChild(int parent, int child) {
    InsertId(Self(), parent, objectattr::kChildren, GetUid(child));
}
void ObjectAccess::RemoveHierChild(int parent, int child) {
    RemoveId(Self(), parent, objectattr::kChildren, GetUid(child));
}

// Keeps both sides of the link together: the uid in the parent's child list and the parent's id on
// the object. A negative parent detaches and stores id 0. Cameras take no part, and a refused
// request returns without changing anything.
void ObjectAccess::SetHierParent(int obj, int parent) {
    if (IsCamera(obj) || (parent >= 0 && IsCamera(parent))) return;
    // No cycles: obj must not be parent or one of its ancestors.
    const int rows = GetCount();
    for (int o = parent, steps = 0; o >= 0 && steps <= rows; o = HierParentRow(o), ++steps)
        if (o == obj) return;
    const int old = HierParentRow(obj);
    // The old parent has to drop the uid first, or the object would be listed as a child of two
    // parents.
    if (old >= 0) RemoveHierChild(old, obj);
    if (parent >= 0) AddHierChild(parent, obj);
    SetHierParentId(obj, parent >= 0 ? GetUid(parent) : 0);
}

void ObjectAccess::GetRestXform(int obj, Xform34& out) const {
    out.SetIdentity();
    Self().GetRaw(&out, sizeof out, tables::kObjects, obj, 67);
}

void ObjectAccess::SetRestXform(int obj, const Xform34& x) {
    if (Frozen(obj)) return;
    Self().SetValue(DT_XFM, &x, int(sizeof x), tables::kObjects, obj, 67);
}

namespace {

// The pose of the object's hierarchy parent at the frame, identity without one; a cycle
// from a file counts as no parent.
Xform34 ParentPose(const ObjectAccess& access, int obj, int frame) {
    Xform34 p;
    const int parent = access.GetHierParent(obj);
    // An object that has a parent and is still reported as its own root sits on a loop, so p stays
    // at identity.
    if (parent >= 0 && parent != obj && access.GetHierRoot(obj) != obj) access.GetXformAt(parent, frame, p, nullptr);
    return p;
}

}  // namespace

// The rest transform applies first, then the parent's pose. The object's own motion channels are
// not part of the result.
void ObjectAccess::GetRestWorld(int obj, int frame, Xform34& out) const {
    Xform34 rest;
    GetRestXform(obj, rest);
    out = rest.Compose(ParentPose(*this, obj, frame));
}

// The world transform is measured under the old parent, then the rest is solved against the new
// one. With a rest offset of 5 under a parent at 10 the object is at 15; under a parent at 3 its
// rest becomes 12. If SetHierParent refuses the link, the old parent's pose is read again and the
// rest comes out as before.
void ObjectAccess::ReparentKeepWorld(int obj, int frame, int parent, int shot) {
    if (Frozen(obj)) return;
    Xform34 w;
    GetRestWorld(obj, frame, w);
    SetHierParent(obj, parent);
    if (shot >= 0 && !IsCamera(obj)) SetShot(obj, shot);
    SetRestXform(obj, w.Compose(ParentPose(*this, obj, frame).Inverse()));
}

// Makes w the rest world transform at the frame while the motion channels stay as they are. The
// object moves, so its linked meshes and, with propagate, its direct children receive the
// correction d that cancels the change. All old transforms are read before SetRestXform overwrites
// the rest.
void ObjectAccess::SetRestFromWorld(int obj, int frame, const Xform34& w, int propagate) {
    if (Frozen(obj)) return;
    const Xform34 P = ParentPose(*this, obj, frame);
    Xform34 r0, x;
    GetRestXform(obj, r0);
    GetXformAt(obj, frame, x, nullptr);
    // The pose is motion, then rest, then parent. Removing the parent and the old rest from the
    // right leaves the motion alone.
    const Xform34 m = x.Compose(P.Inverse()).Compose(r0.Inverse());
    const Xform34 r1 = w.Compose(P.Inverse());
    SetRestXform(obj, r1);
    // Children hang on motion and rest together, so their correction must satisfy d * m * r1 = m *
    // r0. With pure offsets, a rest going from 5 to 8 gives d = -3; a child with rest 2 gets -1
    // and stays at 7, as 5 + 2 = 8 - 1.
    const Xform34 d = m.Compose(r0).Compose(r1.Inverse()).Compose(m.Inverse());
    if (propagate) ApplyToChildRests(obj, d);
    ApplyToLinkedMeshes(obj, d);
}

// Puts the object itself at w by making w its rest and setting the six pose channels to 0 at the
// frame. Children and linked meshes are not corrected, so children move along.
void ObjectAccess::SetRestFromWorldZero(int obj, int frame, const Xform34& w) {
    if (Frozen(obj)) return;
    SetRestXform(obj, w.Compose(ParentPose(*this, obj, frame).Inverse()));
    // Channels that already evaluate to 0 get no key, which avoids adding needless ones.
    for (int i = 0; i < 6; ++i)
        if (EvalPathChannel(obj, i, frame) != 0.0) SetChannelKey(obj, i, frame, 0.0);
}

double ObjectAccess::GetLowerLimit(int obj, int i) const {
    return i >= 0 && i < 6 ? Self().GetD(tables::kObjects, obj, 68 + i) : 0.0;
}
double ObjectAccess::GetUpperLimit(int obj, int i) const {
    return i >= 0 && i < 6 ? Self().GetD(tables::kObjects, obj, 74 + i) : 0.0;
}

void ObjectAccess::SetLowerLimit(int obj, int i, double v) {
    if (i >= 0 && i < 6 && !Frozen(obj)) Self().SetD(v, tables::kObjects, obj, 68 + i);
}

void ObjectAccess::SetUpperLimit(int obj, int i, double v) {
    if (i >= 0 && i < 6 && !Frozen(obj)) Self().SetD(v, tables::kObjects, obj, 74 + i);
}

// ---- Motion channels 80-86

double ObjectAccess::EvalPathChannel(int obj, int i, int frame) const {
    // Channels 0 to 5 are the pose; 6 is an extra one at attribute 86. Other indexes read as 0.
    if (i < 0 || i > 6) return 0.0;
    KeyChannel ch(&Self(), obj, 80 + i);
    return ch.EvalScalar(frame);
}

void ObjectAccess::SetChannelKey(int obj, int i, int frame, double v) {
    if (i < 0 || i > 6 || Frozen(obj)) return;
    KeyChannel ch(&Self(), obj, 80 + i);
    ch.SetKeyScalar(frame, v);
}

int ObjectAccess::DeleteChannelKeys(int obj, int i, int frame, int flags) {
    if (i < 0 || i > 6 || Frozen(obj)) return 0;
    KeyChannel ch(&Self(), obj, 80 + i);
    return ch.DeleteKeys(frame, flags, 0);
}

int ObjectAccess::FindChannelKey(int obj, int i, int frame) const {
    if (i < 0 || i > 6) return -1;
    KeyChannel ch(&Self(), obj, 80 + i);
    return ch.FindKey(frame);
}

int ObjectAccess::GetChannelKeyState(int obj, int i, int frame) const {
    if (i < 0 || i > 6) return 0;
    const int stored = EnaKeyList(Self(), tables::kObjects, obj, 87 + i).GetStateAt(frame, LockDirection(Self()));
    // Lists 87-92 store the unlocked state.
    return i == 6 ? stored : !stored;
}

// Turns the caller's value into the stored sense, the reverse of GetChannelKeyState. Locking
// channel 2 stores 0, which reads back as !0 = 1; locking channel 6 stores 1 and reads back
// unchanged.
void ObjectAccess::SetChannelLock(int obj, int i, int frame, int locked) {
    if (i < 0 || i > 6 || Frozen(obj) || !IsKeyList(Self(), obj, 87 + i)) return;
    const int stored = i == 6 ? locked != 0 : locked == 0;
    EnaKeyList(Self(), tables::kObjects, obj, 87 + i).SetStateAt(frame, stored, LockDirection(Self()));
}

int ObjectAccess::DeleteChannelLockKeys(int obj, int i, int frame, int flags) {
    if (i < 0 || i > 6 || Frozen(obj) || !IsKeyList(Self(), obj, 87 + i)) return 0;
    return EnaKeyList(Self(), tables::kObjects, obj, 87 + i).DeleteKeys(frame, flags, LockDirection(Self()));
}

int ObjectAccess::FindChannelLockKey(int obj, int i, int frame) const {
    if (i < 0 || i > 6) return -1;
    return EnaKeyList(Self(), tables::kObjects, obj, 87 + i).FindKey(frame);
}

int ObjectAccess::GetAffectParentAt(int obj, int frame) const {
    return EnaKeyList(Self(), tables::kObjects, obj, 66).GetStateAt(frame, LockDirection(Self()));
}

void ObjectAccess::SetAffectParentAt(int obj, int frame, int state) {
    if (Frozen(obj) || !IsKeyList(Self(), obj, 66)) return;
    EnaKeyList(Self(), tables::kObjects, obj, 66).SetStateAt(frame, state, LockDirection(Self()));
}

int ObjectAccess::DeleteAffectParentKeys(int obj, int frame, int flags) {
    if (Frozen(obj) || !IsKeyList(Self(), obj, 66)) return 0;
    return EnaKeyList(Self(), tables::kObjects, obj, 66).DeleteKeys(frame, flags, LockDirection(Self()));
}

int ObjectAccess::FindAffectParentKey(int obj, int frame) const {
    return EnaKeyList(Self(), tables::kObjects, obj, 66).FindKey(frame);
}

// Rewrites lists 87 to 93 and 66 for the other reading direction. Scene-record field 82, which
// LockDirection reads, is not changed here, so it has to be switched together with the lists or
// they would be read the wrong way round.
void ObjectAccess::ReverseLockLists(int obj, int backward) {
    if (Frozen(obj)) return;
    // The first and last solved keys bound the conversion; none: -1 and the shot length.
    // Past the path's entries and the last frame mark every frame reads alike, so the scan
    // stops there even when a file gives the shot an absurd length.
    const int n = ShotLength(obj);
    int64_t settled = Self().Count(tables::kObjects, obj, objectattr::kSolvedPath);
    for (int i = 0, marks = GetFrameMarkCount(obj); i < marks; ++i)
        settled = std::max<int64_t>(settled, int64_t(GetFrameMark(obj, i)) + 1);
    // The one frame scanned past the settled part stands for the whole tail. With 100 path
    // entries, no marks and a shot of 1000000 frames, settled is 100 and frames 0 to 100 are
    // scanned.
    const int scan = int(std::min<int64_t>(n, settled + 1));
    int first = -1, last = -1;
    for (int f = 0; f < scan; ++f)
        if (GetPathStatusAt(obj, f, 0) == 2) {
            if (first < 0) first = f;
            last = f;
        }
    // If that last scanned frame is solved, so is every frame after it, and the bound moves to the
    // end of the shot.
    if (scan < n && last == scan - 1 && last >= 0) last = n - 1;
    if (last < 0) last = n;
    auto convert = [&](int attribute) {
        if (!IsKeyList(Self(), obj, attribute)) return;
        EnaKeyList list(Self(), tables::kObjects, obj, attribute);
        // Going backward starts from the last solved key, so the two bounds swap places.
        if (backward)
            list.ConvertDirection(backward, last, first);
        else
            list.ConvertDirection(backward, first, last);
    };
    for (int a = 87; a <= 93; ++a) convert(a);
    convert(66);
}

// ---- Frame marks (104, ascending)

int ObjectAccess::FindFrameMark(int obj, int frame, int* insertAt) const {
    // When the frame is not marked, insertAt receives the position that keeps the order: among 10,
    // 20 and 30, frame 25 gives -1 and position 2.
    const QuaScene& sc = Self();
    int lo = 0, hi = sc.Count(tables::kObjects, obj, objectattr::kFrameMarks);
    while (lo < hi) {
        const int mid = lo + (hi - lo) / 2;
        const int v = sc.GetI(tables::kObjects, obj, objectattr::kFrameMarks, mid);
        if (v == frame) {
            if (insertAt) *insertAt = mid;
            return mid;
        }
        if (v < frame)
            lo = mid + 1;
        else
            hi = mid;
    }
    if (insertAt) *insertAt = lo;
    return -1;
}

bool ObjectAccess::IsFrameMarked(int obj, int frame) const { return FindFrameMark(obj, frame) >= 0; }
int ObjectAccess::GetFrameMarkCount(int obj) const {
    return Self().Count(tables::kObjects, obj, objectattr::kFrameMarks);
}
int ObjectAccess::GetFrameMark(int obj, int i) const {
    return Self().GetI(tables::kObjects, obj, objectattr::kFrameMarks, i);
}

void ObjectAccess::SetFrameMark(int obj, int frame, int on) {
    if (Frozen(obj)) return;
    int at = 0;
    const int found = FindFrameMark(obj, frame, &at);
    if (on && found < 0 && Self().GetTypeAt(tables::kObjects, obj, objectattr::kFrameMarks) == DT_LIS) {
        Self().InsertAt(1, tables::kObjects, obj, objectattr::kFrameMarks, at);
        Self().SetI(frame, tables::kObjects, obj, objectattr::kFrameMarks, at);
    } else if (!on && found >= 0) {
        Self().DeleteAt(1, tables::kObjects, obj, objectattr::kFrameMarks, found);
    }
}

// Flag bit 4 removes all marks from the frame onward; without it only the frame's own mark goes.
// Among 10, 20 and 30, frame 20 with the bit set finds position 1 and deletes two. The result is 1
// even for a frozen object.
int ObjectAccess::DeleteFrameMarks(int obj, int frame, int flags) {
    if (Frozen(obj)) return 1;
    if (flags & 4) {
        int at = 0;
        FindFrameMark(obj, frame, &at);
        const int n = GetFrameMarkCount(obj) - at;
        if (n > 0) Self().DeleteAt(n, tables::kObjects, obj, objectattr::kFrameMarks, at);
    } else {
        SetFrameMark(obj, frame, 0);
    }
    return 1;
}

void ObjectAccess::SetChannelsFromXform(int obj, int frame, const Xform34& x, int force) {
    double six[6];
    XformToPosAngles(x, GetAttr271(obj), six);
    // Without force, locked channels keep their values, so the resulting pose can differ from x.
    for (int i = 0; i < 6; ++i)
        if (force || !GetChannelKeyState(obj, i, frame)) SetChannelKey(obj, i, frame, six[i]);
}

// A world pose is motion, then rest, then parent. Taking the rest world transform off the right
// leaves the motion, which is what the channels store.
void ObjectAccess::SetChannelsFromWorld(int obj, int frame, const Xform34& w, int force) {
    Xform34 restWorld;
    GetRestWorld(obj, frame, restWorld);
    SetChannelsFromXform(obj, frame, w.Compose(restWorld.Inverse()), force);
}

// Walks the hierarchy with a stack instead of recursion. For each object it sets or clears the
// frame mark and the keys of the unlocked pose channels. A frozen object is left alone, but its
// children are still visited. Without recursive the loop stops after obj.
void ObjectAccess::SetKeyFrame(int obj, int frame, int on, int recursive) {
    QuaScene& sc = Self();
    const int rows = sc.Count(tables::kObjects);
    std::vector<int> work{obj}, seen;
    while (!work.empty()) {
        const int o = work.back();
        work.pop_back();
        // A hierarchy read from a file may loop: each object once.
        if (o < 0 || o >= rows || std::find(seen.begin(), seen.end(), o) != seen.end()) continue;
        seen.push_back(o);
        if (!Frozen(o)) {
            SetFrameMark(o, frame, on ? 1 : 0);
            double values[7];
            // All values are fetched before the first key is written, so keying one channel cannot
            // alter the value taken for another.
            if (on) LiveHierarchy().VorlPanelGetValues(sc, 1, o, frame, values);
            for (int i = 0; i < 6; ++i) {
                if (GetChannelKeyState(o, i, frame) != 0) continue;
                if (on)
                    SetChannelKey(o, i, frame, values[i]);
                else
                    DeleteChannelKeys(o, i, frame, 0);
            }
        }
        if (!recursive) break;
        // Pushed in reverse, so that the first child is taken off the stack first.
        for (int c = GetHierChildCount(o) - 1; c >= 0; --c) work.push_back(GetHierChild(o, c));
    }
}

// One byte per frame merges the keys of the channels, lock lists and marks, so out comes back
// ascending and without duplicates, whatever it held before. Frames outside the range are dropped.
// The span is computed in 64 bits because last - first + 1 can overflow an int, and the buffer
// stops at 2^28 frames.
void ObjectAccess::CollectKeyFrames(int obj, int first, int last, IntVec& out) const {
    if (last < first) return;
    const QuaScene& sc = Self();
    const int64_t span = int64_t(last) - first + 1;
    DynArray<uint8_t> marked;
    marked.Resize(int(std::min<int64_t>(span, 1 << 28)));
    marked.ZeroFill();
    auto mark = [&](int f) {
        if (f >= first && int64_t(f) - first < marked.Count()) marked[f - first] = 1;
    };
    for (int a = 80; a <= 86; ++a) {
        KeyChannel ch(&sc, obj, a);
        for (int k = 0; k < ch.GetKeyCount(); ++k) mark(ch.GetKeyFrame(k));
    }
    for (int a = 87; a <= 93; ++a) ForEachEnaKey(sc, obj, a, mark);
    ForEachEnaKey(sc, obj, 66, mark);
    const int marks = GetFrameMarkCount(obj);
    for (int i = 0; i < marks; ++i) mark(GetFrameMark(obj, i));
    out.Reserve(marks);
    out.Clear();
    for (int i = 0; i < marked.Count(); ++i)
        if (marked[i]) out.Push(first + i);
}

namespace {

// The nearest key frame after (dir 1) or before (dir -1) the frame, -1 when none.
int NearestKeyFrame(const ObjectAccess& access, const QuaScene& sc, int obj, int frame, int dir) {
    int best = -1;
    auto consider = [&](int f) {
        // The frame itself never counts: with keys at 5, 12 and 20, frame 12 gives 20 forward and
        // 5 backward.
        if (dir > 0 ? f > frame && (best < 0 || f < best) : f < frame && (best < 0 || f > best)) best = f;
    };
    for (int a = 80; a <= 86; ++a) {
        KeyChannel ch(&sc, obj, a);
        for (int k = 0; k < ch.GetKeyCount(); ++k) consider(ch.GetKeyFrame(k));
    }
    for (int a = 87; a <= 93; ++a) ForEachEnaKey(sc, obj, a, consider);
    const int marks = access.GetFrameMarkCount(obj);
    for (int i = 0; i < marks; ++i) consider(access.GetFrameMark(obj, i));
    return best;
}

}  // namespace

int ObjectAccess::NextKeyFrame(int obj, int frame) const { return NearestKeyFrame(*this, Self(), obj, frame, 1); }
int ObjectAccess::PrevKeyFrame(int obj, int frame) const { return NearestKeyFrame(*this, Self(), obj, frame, -1); }

// ---- Linked meshes (105, ids of table 4 rows)

int ObjectAccess::GetLinkedMeshCount(int obj) const {
    return Self().Count(tables::kObjects, obj, objectattr::kLinkedMeshes);
}

// The stored id is turned into a mesh row by a search on each call. -1 means that no row has the
// id any more, so callers must test for it. Id 0 stands for no mesh and never matches.
int ObjectAccess::GetLinkedMesh(int obj, int i) {
    const int64_t id = Self().GetL(tables::kObjects, obj, objectattr::kLinkedMeshes, i);
    QuaScene& sc = Self();
    const int n = sc.Count(tables::kMeshes);
    for (int m = 0; m < n; ++m)
        if (MeshServices().MeshId(sc, m) == id && id != 0) return m;
    return -1;
}

void ObjectAccess::AddLinkedMesh(int obj, int mesh) {
    const int64_t id = MeshServices().MeshId(Self(), mesh);
    if (id != 0) InsertId(Self(), obj, objectattr::kLinkedMeshes, id);
}

void ObjectAccess::RemoveLinkedMesh(int obj, int mesh) {
    const int64_t id = MeshServices().MeshId(Self(), mesh);
    if (id != 0) RemoveId(Self(), obj, objectattr::kLinkedMeshes, id);
}

// ---- Tracker settings

int ObjectAccess::GetAttr107(int obj) const { return Self().GetIDirect(tables::kObjects, obj, 107); }
void ObjectAccess::SetAttr107(int obj, int v) {
    if (!Frozen(obj)) Self().SetI(v, tables::kObjects, obj, 107);
}
int ObjectAccess::GetAttr108(int obj) const { return Self().GetIDirect(tables::kObjects, obj, 108); }
int ObjectAccess::GetFullImage(int obj) const { return Self().GetIDirect(tables::kObjects, obj, 109); }
void ObjectAccess::SetFullImage(int obj, int v) {
    if (!Frozen(obj)) Self().SetI(v, tables::kObjects, obj, 109);
}
double ObjectAccess::GetOverscan(int obj) const { return Self().GetD(tables::kObjects, obj, 110); }
void ObjectAccess::SetOverscan(int obj, double v) {
    if (!Frozen(obj)) Self().SetD(v, tables::kObjects, obj, 110);
}
int ObjectAccess::GetAttr111(int obj) const { return Self().GetIDirect(tables::kObjects, obj, 111); }
void ObjectAccess::SetAttr111(int obj, int v) {
    if (!Frozen(obj)) Self().SetI(v, tables::kObjects, obj, 111);
}
double ObjectAccess::GetCareFilter(int obj) const { return Self().GetD(tables::kObjects, obj, 112); }
void ObjectAccess::SetCareFilter(int obj, double v) {
    if (!Frozen(obj)) Self().SetD(v, tables::kObjects, obj, 112);
}
int ObjectAccess::GetAttr113(int obj) const { return Self().GetIDirect(tables::kObjects, obj, 113); }
void ObjectAccess::SetAttr113(int obj, int v) {
    if (!Frozen(obj)) Self().SetI(v, tables::kObjects, obj, 113);
}
int ObjectAccess::GetAttr114(int obj) const { return Self().GetIDirect(tables::kObjects, obj, 114); }
void ObjectAccess::SetAttr114To2(int obj) {
    if (!Frozen(obj)) Self().SetI(2, tables::kObjects, obj, 114);
}
int ObjectAccess::GetAttr271(int obj) const { return Self().GetIDirect(tables::kObjects, obj, 271); }
void ObjectAccess::SetAttr271(int obj, int v) { Self().SetI(v, tables::kObjects, obj, 271); }
int ObjectAccess::GetLiveFlag(int obj) const { return Self().GetIDirect(tables::kObjects, obj, 272); }
void ObjectAccess::ClearLiveFlag(int obj) { Self().SetI(0, tables::kObjects, obj, 272); }

void ObjectAccess::SetAttr107Tree(int obj, int v) {
    WalkObjectTree(*this, obj, [&](int o) {
        SetAttr107(o, v);
        return true;
    });
}

void ObjectAccess::SetAttr108Tree(int obj, int v) {
    // A frozen object returns false to the walk and is not written. SetAttr107Tree differs: there
    // the setter skips the frozen object but the walk is told to go on.
    WalkObjectTree(*this, obj, [&](int o) {
        if (Frozen(o)) return false;
        Self().SetI(v, tables::kObjects, o, 108);
        return true;
    });
}

// Appends d on the parent's side of each child's rest, matching the order in which poses are
// composed. Grandchildren need no change, because they follow a child whose world pose is
// preserved. Children that are frozen are skipped inside SetRestXform.
void ObjectAccess::ApplyToChildRests(int obj, const Xform34& d) {
    const int n = GetHierChildCount(obj);
    for (int i = 0; i < n; ++i) {
        const int c = GetHierChild(obj, i);
        if (c < 0 || c == obj) continue;
        Xform34 rest;
        GetRestXform(c, rest);
        SetRestXform(c, rest.Compose(d));
    }
}

void ObjectAccess::ApplyToLinkedMeshes(int obj, const Xform34& d) {
    const int n = GetLinkedMeshCount(obj);
    for (int i = 0; i < n; ++i)
        if (const int mesh = GetLinkedMesh(obj, i); mesh >= 0) MeshServices().TransformMesh(Self(), mesh, d);
}

void ObjectAccess::ScaleObjectTree(int obj, double s) {
    WalkObjectTree(*this, obj, [&](int o) {
        ScaleObject(o, s, true);
        const int n = GetLinkedMeshCount(o);
        for (int i = 0; i < n; ++i)
            if (const int mesh = GetLinkedMesh(o, i); mesh >= 0) MeshServices().ScaleMesh(Self(), mesh, s);
        return true;
    });
}

// Scales lengths and leaves angles alone: the rest translation, the limits of channels 0 to 2, and
// the keys of channels 0, 1, 2 and 6. With s = 2 a lower position limit of -100 becomes -200 while
// the limits at 71 to 73 stay. Values are written straight to the scene, so a frozen object is
// scaled too.
void ObjectAccess::ScaleObject(int obj, double s, bool withRest) {
    QuaScene& sc = Self();
    if (withRest) {
        Xform34 rest;
        GetRestXform(obj, rest);
        for (double& t : rest.T) t *= s;
        sc.SetValue(DT_XFM, &rest, int(sizeof rest), tables::kObjects, obj, 67);
    }
    for (int a : {68, 69, 70, 74, 75, 76}) sc.SetD(sc.GetD(tables::kObjects, obj, a) * s, tables::kObjects, obj, a);
    for (int c : {0, 1, 2, 6}) {
        const int attribute = 80 + c;
        const ListHdr* list = AsList(sc.GetNodeAt(tables::kObjects, obj, attribute));
        // The check must come before the copy below, which reads sizeof(GenKey) bytes from each
        // element.
        if (!list || list->ElemSize() != int(sizeof(GenKey))) continue;
        for (int k = 0; k < list->Count(); ++k) {
            GenKey key;
            std::memcpy(&key, list->ElemAddress(k), sizeof key);
            key.value[0] *= s;
            sc.SetValue(DT_GENKEY, &key, int(sizeof key), tables::kObjects, obj, attribute, k);
        }
    }
}

// Each bit of groups creates one set of attributes, and bits can be combined. Existing values in a
// selected group are replaced by the defaults, so only groups that are absent or meant to be reset
// should be passed.
void ObjectAccess::InitExtraAttrs(int obj, int groups) {
    QuaScene& sc = Self();
    const int32_t noState = -1;
    if (groups & 0x1) {
        sc.SetI(0, tables::kObjects, obj, 64);
        sc.SetL(0, tables::kObjects, obj, 65);
        sc.NewListHdr(DT_ENAKEY, &noState, 4, tables::kObjects, obj, 66);
        const Xform34 identity;
        sc.SetValue(DT_XFM, &identity, int(sizeof identity), tables::kObjects, obj, 67);
        const double lower[6] = {-100, -100, -100, -2.0943951023931953, -8.726646259971648, -8.726646259971648};
        for (int i = 0; i < 6; ++i) {
            sc.SetD(lower[i], tables::kObjects, obj, 68 + i);
            sc.SetD(-lower[i], tables::kObjects, obj, 74 + i);
        }
        for (int c = 0; c < 7; ++c) {
            // The template gives the value of a channel without keys: 100 for channel 6 and 0 for
            // the pose channels.
            const GenKey key = {{c == 6 ? 100.0 : 0.0, 0.0, 0.0}, -1, 1};
            sc.NewListHdr(DT_GENKEY, &key, int(sizeof key), tables::kObjects, obj, 80 + c);
            sc.NewListHdr(DT_ENAKEY, &noState, 4, tables::kObjects, obj, 87 + c);
        }
        InitSubsetAttrs(obj);
    }
    if (groups & 0x2) {
        const float none = -1.0f;
        sc.NewListHdr(DT_FLT, &none, 4, tables::kObjects, obj, 103);
    }
    if (groups & 0x4) sc.NewListHdr(DT_INT, &noState, 4, tables::kObjects, obj, objectattr::kFrameMarks);
    if (groups & 0x8) {
        const int64_t noId = 0;
        // Both lists must exist before links can be made, because InsertId refuses an attribute
        // that is not a list.
        sc.NewListHdr(DT_RUID, &noId, 8, tables::kObjects, obj, objectattr::kLinkedMeshes);
        sc.NewListHdr(DT_RUID, &noId, 8, tables::kObjects, obj, objectattr::kChildren);
    }
    if (groups & 0x10) sc.SetI(0, tables::kObjects, obj, 107);
    if (groups & 0x20) sc.SetI(0, tables::kObjects, obj, 108);
    if (groups & 0x40) {
        sc.SetI(0, tables::kObjects, obj, 109);
        sc.SetD(shotreads::PrefDouble(291), tables::kObjects, obj, 110);
        sc.SetI(0, tables::kObjects, obj, 111);
        sc.SetD(shotreads::PrefDouble(292), tables::kObjects, obj, 112);
    }
    if (groups & 0x80) sc.SetI(0, tables::kObjects, obj, 113);
    if (groups & 0x100) sc.SetI(2, tables::kObjects, obj, 114);
    if (groups & 0x200) ResetList137(obj);
    if (groups & 0x400) sc.SetI(shotreads::PrefInt(505), tables::kObjects, obj, 271);
    if (groups & 0x500) sc.SetI(0, tables::kObjects, obj, 272);
}

// Creates an object that is tied to the shot's camera, optionally linked below another object and
// to a mesh, and keyed at the frame. The shot is set before the parents, and the row that
// CreateObject delivers is used by all later calls and returned. A parent that is a camera is
// ignored for the hierarchy.
int ObjectAccess::NewVorlObject(int shot, int frame, int parent, int mesh, int select) {
    QuaScene& sc = Self();
    int obj = -1;
    CreateObject(obj, 1);
    SetShot(obj, shot);
    const int cam = shotreads::FindShotCamera(sc, shot);
    SetParent(obj, cam);
    if (parent >= 0 && !IsCamera(parent)) SetHierParent(obj, parent);
    SetSolveMode(obj, SolveMode::VorlTrack);
    SetColor(obj, NextObjectColor());
    if (mesh >= 0) SetSubsetMesh(obj, mesh);
    // The camera's size is preferred; the object's own serves when the shot has no camera. A size
    // of 50 replaces the default position limits by -50 and 50, while the angle limits stay.
    const double size = cam >= 0 ? GetWorldSize(cam) : GetWorldSize(obj);
    for (int i = 0; i < 3; ++i) {
        SetLowerLimit(obj, i, -size);
        SetUpperLimit(obj, i, size);
    }
    // Zero keys on the pose channels together with the frame mark make the creation frame a
    // complete key frame at the rest pose.
    for (int i = 0; i < 6; ++i) SetChannelKey(obj, i, frame, 0.0);
    SetFrameMark(obj, frame, 1);
    if (select) {
        const ObjThing thing(&sc, obj);
        sc.SetCurrentThing(&thing);
    }
    return obj;
}
