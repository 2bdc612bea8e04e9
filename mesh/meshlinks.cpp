// Vertex links (sorted by shot, then vertex) and triangle links of a mesh to trackers, kept
// right when vertices, trackers or shots go away.
#include "mesh/meshaccess.h"
#include "mesh/meshlists.h"
#include "scene/quascene.h"
#include "scene/tables.h"

namespace {

using namespace meshattr;
// Keeps the two kinds of link that tie a mesh to trackers. Vertex links are stored in order of
// shot, then vertex, with at most one added per pair; FindLink relies on that order for its binary
// search, and the other methods use it to find a place or a shot's whole run. Triangle links have
// no order, so they are scanned from end to end. Loops that delete walk backwards, because a
// deletion shifts the later entries down. SnapLinkedVertices then uses the vertex links to move
// vertices onto their trackers.
constexpr int kM = tables::kMeshes;

// The sign tells where the wanted key lies relative to link l: negative before it, positive after
// it. For link (1, 5) and key (1, 3) the shots agree and 3 < 5, so the result is -1.
int Compare(const MeshTrackerLink& l, int shot, int vertex) {
    if (shot != l.shot) return shot < l.shot ? -1 : 1;
    if (vertex != l.vertex) return vertex < l.vertex ? -1 : 1;
    return 0;
}

// An old-to-new table entry; an index outside the table has no new place.
int Lookup(const int* table, int count, int i) { return table && i >= 0 && i < count ? table[i] : -1; }

}  // namespace

int MeshAccess::GetLinkCount(int m) const { return sc.Count(kM, m, kLinks); }

void MeshAccess::GetLink(int m, int i, MeshTrackerLink& out) const {
    out = MeshTrackerLink{};
    sc.GetRaw(&out, int(sizeof out), kM, m, kLinks, i);
}

// Writes at index i without checking the sort order, so the caller must pass a place that suits
// the link's shot and vertex.
void MeshAccess::SetLink(int m, int i, const MeshTrackerLink& link) {
    sc.SetValue(DT_MTLINK, &link, int(sizeof link), kM, m, kLinks, i);
}

void MeshAccess::DeleteLinkAt(int m, int i) { sc.DeleteAt(1, kM, m, kLinks, i); }
int MeshAccess::GetTriLinkCount(int m) const { return sc.Count(kM, m, kTriLinks); }

void MeshAccess::GetTriLink(int m, int i, MeshTriLink& out) const {
    out = MeshTriLink{};
    sc.GetRaw(&out, int(sizeof out), kM, m, kTriLinks, i);
}

void MeshAccess::SetTriLink(int m, int i, const MeshTriLink& link) {
    sc.SetValue(DT_TRILINK, &link, int(sizeof link), kM, m, kTriLinks, i);
}

void MeshAccess::DeleteTriLinkAt(int m, int i) { sc.DeleteAt(1, kM, m, kTriLinks, i); }

// With exact set, returns the index of the matching link or -1. Without it, a missing key yields
// the place where it would be inserted, which can equal the count. For links (0,2), (0,5), (1,1)
// and key (0,4), mid 1 lies after the key, hi becomes 1 and the result is 1.
int MeshAccess::FindLink(int m, int shot, int vertex, bool exact) const {
    const int count = GetLinkCount(m);
    if (count == 0) return exact ? -1 : 0;
    MeshTrackerLink l;
    GetLink(m, 0, l);
    const int c0 = Compare(l, shot, vertex);
    if (c0 < 0) return exact ? -1 : 0;
    if (c0 == 0) return 0;
    // Link 0 is known to lie before the key here. The loop keeps link lo before the key and link
    // hi after it, with hi == count standing for the end of the list.
    int lo = 0, hi = count;
    while (hi - lo > 1) {
        const int mid = (lo + hi) >> 1;
        GetLink(m, mid, l);
        const int c = Compare(l, shot, vertex);
        if (c == 0) return mid;
        (c < 0 ? hi : lo) = mid;
    }
    return exact ? -1 : hi;
}

// The inexact search may return the end of the list or a neighbouring link, so both the range and
// the key are checked before the tracker is believed.
int MeshAccess::GetLinkedTracker(int m, int shot, int vertex) const {
    const int p = FindLink(m, shot, vertex, false);
    if (p >= GetLinkCount(m)) return -1;
    MeshTrackerLink l;
    GetLink(m, p, l);
    return l.shot == shot && l.vertex == vertex ? l.tracker : -1;
}

// The shot comes from the tracker's object, or is -1 without one. A link already held for this
// shot and vertex is overwritten, so a vertex has one tracker per shot.
void MeshAccess::LinkVertex(int m, int vertex, int tracker) {
    int obj = -1;
    sc.Trackers().GetObject(obj, tracker);
    const int shot = obj >= 0 ? sc.Objects().GetShot(obj) : -1;
    const int p = FindLink(m, shot, vertex, false);
    MeshTrackerLink l;
    if (p < GetLinkCount(m)) GetLink(m, p, l);
    // A new slot is opened only when the key is missing; SetLink then fills either the new slot or
    // the old one.
    if (p >= GetLinkCount(m) || l.shot != shot || l.vertex != vertex) sc.InsertAt(1, kM, m, kLinks, p);
    SetLink(m, p, {shot, vertex, tracker});
}

int MeshAccess::CountTrackerLinks(int m, int tracker) const {
    int n = 0;
    for (int i = 0; i < GetLinkCount(m); ++i) {
        MeshTrackerLink l;
        GetLink(m, i, l);
        n += l.tracker == tracker;
    }
    return n;
}

void MeshAccess::UnlinkVertexInShot(int m, int shot, int vertex) {
    const int p = FindLink(m, shot, vertex, true);
    if (p >= 0) DeleteLinkAt(m, p);
}

// A vertex can be linked once in each shot, so each shot is searched in turn. A triangle link goes
// as soon as one of its corners is this vertex.
void MeshAccess::UnlinkVertex(int m, int vertex) {
    for (int s = 0; s < sc.GetShotCount(); ++s) UnlinkVertexInShot(m, s, vertex);
    for (int i = GetTriLinkCount(m) - 1; i >= 0; --i) {
        MeshTriLink t;
        GetTriLink(m, i, t);
        if (t.v[0] == vertex || t.v[1] == vertex || t.v[2] == vertex) DeleteTriLinkAt(m, i);
    }
}

void MeshAccess::ClearLinks(int m) {
    meshlists::Empty(sc, m, kLinks);
    meshlists::Empty(sc, m, kTriLinks);
}

// A negative m means every mesh. Besides deleting the shot's links, this renumbers those of later
// shots, so it belongs with the removal of the shot itself.
void MeshAccess::DeleteShotLinks(int shot, int m) {
    const int first = m < 0 ? 0 : m, end = m < 0 ? Count() : m + 1;
    for (int k = first; k < end; ++k) {
        // The two searches bracket the shot's run as [c, d). With links (0,4), (1,2), (1,7), (2,0)
        // and shot 1, c is 1 and d is 3, so two links go.
        const int c = FindLink(k, shot, 0, false), d = FindLink(k, meshlists::Wrap(shot, 1), 0, false);
        if (d > c) sc.DeleteAt(d - c, kM, k, kLinks, c);
        for (int i = GetTriLinkCount(k) - 1; i >= 0; --i) {
            MeshTriLink t;
            GetTriLink(k, i, t);
            if (t.shot == shot) DeleteTriLinkAt(k, i);
        }
        // Moving every later shot down by one keeps the order, since the run in between has just
        // been removed.
        for (int i = 0; i < GetLinkCount(k); ++i) {
            MeshTrackerLink l;
            GetLink(k, i, l);
            if (l.shot > shot) SetLink(k, i, {l.shot - 1, l.vertex, l.tracker});
        }
        for (int i = 0; i < GetTriLinkCount(k); ++i) {
            MeshTriLink t;
            GetTriLink(k, i, t);
            if (t.shot > shot) {
                --t.shot;
                SetTriLink(k, i, t);
            }
        }
    }
}

// The tracker must still have its object when this runs, because the shot to search is read from
// it. Links to other trackers keep their numbers; RemapLinkTrackers changes those.
void MeshAccess::DeleteTrackerLinks(int tracker) {
    int obj = -1;
    sc.Trackers().GetObject(obj, tracker);
    const int shot = obj >= 0 ? sc.Objects().GetShot(obj) : -1;
    for (int m = 0; m < Count(); ++m) {
        const int c = FindLink(m, shot, 0, false), d = FindLink(m, meshlists::Wrap(shot, 1), 0, false);
        for (int i = d - 1; i >= c; --i) {
            MeshTrackerLink l;
            GetLink(m, i, l);
            if (l.tracker == tracker) DeleteLinkAt(m, i);
        }
        for (int i = GetTriLinkCount(m) - 1; i >= 0; --i) {
            MeshTriLink t;
            GetTriLink(m, i, t);
            if (t.tracker == tracker) DeleteTriLinkAt(m, i);
        }
    }
}

// The table gives each old vertex its new index, negative when it is gone; a null table removes
// every link. With {0, -1, 1}, a link on vertex 1 is deleted and one on vertex 2 moves to 1. Links
// are rewritten in place, so the table must keep the remaining vertices in their relative order.
void MeshAccess::RemapLinkVertices(int m, const int* table, int count) {
    for (int i = GetLinkCount(m) - 1; i >= 0; --i) {
        MeshTrackerLink l;
        GetLink(m, i, l);
        const int v = Lookup(table, count, l.vertex);
        if (v < 0)
            DeleteLinkAt(m, i);
        else if (v != l.vertex)
            SetLink(m, i, {l.shot, v, l.tracker});
    }
    for (int i = GetTriLinkCount(m) - 1; i >= 0; --i) {
        MeshTriLink t;
        GetTriLink(m, i, t);
        int v[3];
        bool gone = false, changed = false;
        for (int k = 0; k < 3; ++k) {
            v[k] = Lookup(table, count, t.v[k]);
            gone |= v[k] < 0;
            changed |= v[k] != t.v[k];
        }
        // A triangle link needs all three corners, so losing one removes it.
        if (gone) {
            DeleteTriLinkAt(m, i);
        } else if (changed) {
            for (int k = 0; k < 3; ++k) t.v[k] = v[k];
            SetTriLink(m, i, t);
        }
    }
}

// The tracker is no part of the sort key, so this table may reorder trackers freely.
void MeshAccess::RemapLinkTrackers(const int* table, int count) {
    for (int m = 0; m < Count(); ++m) {
        for (int i = GetLinkCount(m) - 1; i >= 0; --i) {
            MeshTrackerLink l;
            GetLink(m, i, l);
            const int t = Lookup(table, count, l.tracker);
            if (t < 0)
                DeleteLinkAt(m, i);
            else if (t != l.tracker)
                SetLink(m, i, {l.shot, l.vertex, t});
        }
        for (int i = GetTriLinkCount(m) - 1; i >= 0; --i) {
            MeshTriLink tl;
            GetTriLink(m, i, tl);
            const int t = Lookup(table, count, tl.tracker);
            if (t < 0) {
                DeleteTriLinkAt(m, i);
            } else if (t != tl.tracker) {
                tl.tracker = t;
                SetTriLink(m, i, tl);
            }
        }
    }
}

void MeshAccess::OffsetLinks(int m, int shotOffset, int trackerOffset) {
    for (int i = 0; i < GetLinkCount(m); ++i) {
        MeshTrackerLink l;
        GetLink(m, i, l);
        SetLink(m, i, {meshlists::Wrap(l.shot, shotOffset), l.vertex, meshlists::Wrap(l.tracker, trackerOffset)});
    }
    for (int i = 0; i < GetTriLinkCount(m); ++i) {
        MeshTriLink t;
        GetTriLink(m, i, t);
        t.shot = meshlists::Wrap(t.shot, shotOffset);
        t.tracker = meshlists::Wrap(t.tracker, trackerOffset);
        SetTriLink(m, i, t);
    }
}

// A negative frame or shot selects the rest mode, which writes the vertex in mesh coordinates.
// Otherwise only links of the given shot count, and vertices go to the trackers' world positions
// at that frame.
void MeshAccess::SnapLinkedVertices(int m, int frame, int shot) {
    const int vertices = VertexCount(m), trackers = sc.Trackers().GetCount();
    const int parent = GetParentObject(m);
    bool moved = false;
    const bool rest = frame < 0 || shot < 0;
    const Xform34 toMesh = GetXform(m).Inverse();
    const Vec3 s = GetScale(m);
    for (int i = 0; i < GetLinkCount(m); ++i) {
        MeshTrackerLink l;
        GetLink(m, i, l);
        // Links from a file may name vertices or trackers that are not there.
        if (l.vertex < 0 || l.vertex >= vertices || l.tracker < 0 || l.tracker >= trackers) continue;
        if (rest) {
            if (sc.GetSolveStatus(l.tracker) != 1 || sc.IsFar(l.tracker)) continue;
            int obj = -1;
            sc.Trackers().GetObject(obj, l.tracker);
            // A mesh with a parent object takes only that object's trackers; one without takes
            // only trackers of a camera.
            if (parent >= 0 ? obj != parent : !(obj >= 0 && sc.IsCamera(obj))) continue;
            Vec3 p;
            sc.GetSolvedPos(p, l.tracker);
            const Vec3 q = toMesh.MapPoint(p);
            // Vertices are stored unscaled, so the scale is divided out: 6 at scale 2 is stored as
            // 3. A zero scale counts as 1 to avoid dividing by zero.
            auto div = [](double a, double b) { return a / (b == 0.0 ? 1.0 : b); };
            SetVertex(m, l.vertex, {div(q.x, s.x), div(q.y, s.y), div(q.z, s.z)});
            moved = true;
        } else {
            Vec3 p;
            if (l.shot != shot || !sc.GetSolvedWorldPos(l.tracker, frame, p)) continue;
            SetWorldVertex(m, l.vertex, p, frame);
            moved = true;
        }
    }
    if (moved) UpdateBounds(m);
}
