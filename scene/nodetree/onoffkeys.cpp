/*
 * Edits and queries an on/off key list through a cursor that caches a raw pointer into the list's
 * storage. The lookups all rest on one binary search, and the edits go through the scene's own
 * setters, inserts and deletes. Since those can move or shorten the storage, each edit is followed
 * by a Reload before the cache is used again. A missing list, or one whose elements are not 4
 * bytes, shows as zero keys.
 */
#include "scene/nodetree/onoffkeys.h"

#include <cstring>

#include "scene/nodetree/nodetab.h"
#include "scene/nodetree/scene.h"

EnaKeyList::EnaKeyList(Scene& s, int t, int r, int a) : scene(s), target(&s), table(t), row(r), attribute(a) {
    Reload();
}

EnaKeyList::EnaKeyList(const Scene& s, int t, int r, int a)
    : scene(s), target(nullptr), table(t), row(r), attribute(a) {
    Reload();
}

void EnaKeyList::Reload() {
    const ListHdr* list = AsList(scene.GetNodeAt(table, row, attribute));
    // Kept apart from an empty list: both read as no keys, but the edits refuse a foreign one.
    foreign = list && list->ElemSize() != 4;
    if (!list || foreign || list->Count() <= 0) {
        count = 0;
        keys = nullptr;
        return;
    }
    count = list->Count();
    keys = reinterpret_cast<const uint32_t*>(list->ElemAddress(0));
}

uint32_t EnaKeyList::Key(int i) const { return keys[i]; }

int EnaKeyList::GetKeyFrame(int i) const { return i < 0 || i >= count ? -1 : int(Key(i) & 0x7fffffff); }

int EnaKeyList::GetKeyState(int i) const { return i >= 0 && i < count && (Key(i) & 0x80000000u) ? 1 : 0; }

// Frames 10, 20, 30 searched for 25 probe 20, then 30, and end with lo 1, hi 2. On an exact hit lo
// and hi are only the bounds reached so far, so callers must use the returned index.
int EnaKeyList::Search(int frame, int& lo, int& hi) const {
    lo = -1;
    hi = count;
    while (hi - lo > 1) {
        const int mid = (lo + hi) >> 1;
        const int f = GetKeyFrame(mid);
        if (f == frame) return mid;
        if (f < frame)
            lo = mid;
        else
            hi = mid;
    }
    return -1;
}

int EnaKeyList::FindKey(int frame, int* insertPos) const {
    int lo, hi;
    const int i = Search(frame, lo, hi);
    if (i < 0 && insertPos) *insertPos = hi;
    return i;
}

// Gives -1 when every key lies after the frame; its counterpart below gives count when every key
// lies before it.
int EnaKeyList::FindAtOrBefore(int frame) const {
    int lo, hi;
    const int i = Search(frame, lo, hi);
    return i >= 0 ? i : lo;
}

int EnaKeyList::FindAtOrAfter(int frame) const {
    int lo, hi;
    const int i = Search(frame, lo, hi);
    return i >= 0 ? i : hi;
}

int EnaKeyList::GetStateAt(int frame, int direction) const {
    if (direction == 0) {
        const int e = FindAtOrBefore(frame);
        return e < 0 ? 0 : GetKeyState(e);
    }
    const int e = FindAtOrAfter(frame);
    return e >= count ? 0 : GetKeyState(e);
}

void EnaKeyList::Write(int i, uint32_t key) { target->SetValue(DT_ENAKEY, &key, 4, table, row, attribute, i); }

void EnaKeyList::SetStateAt(int frame, int state, int direction) {
    if (foreign || !target) return;
    const int s = state ? 1 : 0;
    int e, cur = 0, nb = 0;
    if (direction == 0) {
        e = FindAtOrBefore(frame);
        if (e >= 0) {
            cur = GetKeyState(e);
            nb = e > 0 ? GetKeyState(e - 1) : 0;
        }
    } else {
        e = FindAtOrAfter(frame);
        if (e < count) {
            cur = GetKeyState(e);
            nb = e + 1 < count ? GetKeyState(e + 1) : 0;
        }
    }
    // A key already sits at the frame. nb is the state that would hold here without it, so a key
    // equal to nb is redundant and goes. With on at 10 and off at 20, switching 20 on while
    // reading forward deletes the second key.
    if (e >= 0 && e < count && GetKeyFrame(e) == frame) {
        if (s == nb) {
            target->DeleteAt(1, table, row, attribute, e);
        } else if (s == cur) {
            return;
        } else {
            Write(e, uint32_t(frame) | (s ? 0x80000000u : 0));
        }
        Reload();
        return;
    }
    if (cur == s) return;
    // Forward, the new key follows the deciding key; backward, it takes that key's index and
    // pushes it up. The slot must be opened first, as Write replaces whatever is at the index.
    const int at = direction == 0 ? e + 1 : e;
    target->InsertAt(1, table, row, attribute, at);
    Write(at, uint32_t(frame) | (s ? 0x80000000u : 0));
    Reload();
}

int EnaKeyList::DeleteKeys(int frame, int flags, int direction) {
    if (foreign || !target) return 0;
    if (flags & 8) {
        if (count > 0) target->DeleteAt(count, table, row, attribute, 0);
        Reload();
        return 1;
    }
    if (flags & 4) {
        int from, to;
        if (direction == 1) {
            from = 0;
            to = FindAtOrBefore(frame);
        } else {
            from = FindAtOrAfter(frame);
            to = count - 1;
        }
        // With frames 10, 20, 30 and frame 20, direction 1 removes indexes 0 to 1, otherwise 1 to
        // 2. An empty range still returns 1.
        if (to >= from) target->DeleteAt(to - from + 1, table, row, attribute, from);
        Reload();
        return 1;
    }
    const int i = FindKey(frame);
    if (i < 0) return 0;
    target->DeleteAt(1, table, row, attribute, i);
    Reload();
    return 1;
}

void EnaKeyList::ConvertDirection(int toBackward, int refFrame, int edgeFrame) {
    if (count == 0 || !target) return;
    int saved;
    if (!toBackward) {
        saved = GetKeyState(0);
        if (GetKeyState(count - 1) && GetKeyFrame(count - 1) == edgeFrame) {
            target->DeleteAt(1, table, row, attribute, count - 1);
            Reload();
        }
    } else {
        saved = GetKeyState(count - 1);
        // A key at frame 0 has to go before the step below: 0 minus 1 would borrow through bit 31.
        if (GetKeyFrame(0) == 0 || (GetKeyState(0) && GetKeyFrame(0) == edgeFrame)) {
            target->DeleteAt(1, table, row, attribute, 0);
            Reload();
        }
    }
    const uint32_t step = toBackward ? uint32_t(-1) : 1u;
    // Assuming alternating states, on at 10 and off at 20 read forward become off at 9 and on at
    // 19 read backward. Overwriting within the count does not grow the list, so keys stays valid
    // during the loop.
    for (int i = 0; i < count; ++i) Write(i, (Key(i) + step) ^ 0x80000000u);
    Reload();
    // Beyond the outermost key the new direction reads off, so a state that was on there needs a
    // key of its own.
    if (saved && refFrame >= 0) SetStateAt(refFrame, 1, toBackward);
}
