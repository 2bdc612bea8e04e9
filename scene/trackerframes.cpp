// A tracker's per-frame 2-D state: keys, tracking history, the on/off lists (enabled,
// offset, interpolated), direction, keyed channels and locking.
#include <algorithm>
#include <climits>
#include <cmath>

#include "scene/keychannel.h"
#include "scene/nodetree/onoffkeys.h"
#include "scene/quascene.h"
#include "scene/shotreads.h"
#include "scene/tables.h"

namespace {

// Keeps a tracker's 2-D data in the tracker table: keys in frame order, one history record per
// frame, on/off lists and keyed value channels. Keys and history are stored without the offset, so
// calls with raw 0 add it when reading and subtract it when writing. On/off lists are read along
// the tracking direction, so a change of direction has to convert them as well. The reported
// status mixes the stored bits with the enabled list until the tracker is locked, and locking
// therefore writes the disabled frames into the history first. The binary searches need sorted
// keys, an order SetKey keeps when it inserts.
SnKey ReadKey(const Scene& sc, int t, int k) {
    SnKey key;
    sc.GetRaw(&key, int(sizeof key), tables::kTrackers, t, trackerattr::kKeys, k);
    return key;
}

SnHist ReadHist(const Scene& sc, int t, int f) {
    SnHist h;
    // A negative frame skips the read and gives the record as constructed, so callers may ask for
    // one.
    if (f >= 0) sc.GetRaw(&h, int(sizeof h), tables::kTrackers, t, trackerattr::kHistory, f);
    return h;
}

}  // namespace

bool TrackerAccess::ListOn(int t, int a, int f) const {
    // The direction goes along with each lookup because a key's state reaches later frames when
    // tracking forward and earlier ones when tracking backward.
    EnaKeyList list(Self(), tables::kTrackers, t, a);
    return list.GetStateAt(f, IsBackward(t)) != 0;
}

// No lock test here: the callers make it before they come in.
void TrackerAccess::ListSetFrom(int t, int a, int f, int on) {
    EnaKeyList list(Self(), tables::kTrackers, t, a);
    list.SetStateAt(f, on, IsBackward(t));
}

// ---- Keys

int TrackerAccess::GetKeyCount(int t) const { return Self().Count(tables::kTrackers, t, trackerattr::kKeys); }

int TrackerAccess::FindKey(int t, int f) const {
    // Both bounds lie outside the list, so an empty list skips the loop and gives -1. For keys 10,
    // 20, 30 and frame 20 the first middle is (-1 + 3) >> 1 = 1, a hit.
    int lo = -1, hi = GetKeyCount(t);
    while (hi - lo > 1) {
        const int mid = (lo + hi) >> 1;
        const int kf = GetKeyFrame(t, mid);
        if (kf == f) return mid;
        if (kf < f)
            lo = mid;
        else
            hi = mid;
    }
    return -1;
}

int TrackerAccess::GetKeyFrame(int t, int k) const { return ReadKey(Self(), t, k).frame; }

void TrackerAccess::GetKeyPos(double* xy, int t, int k, int raw) const {
    const SnKey key = ReadKey(Self(), t, k);
    xy[0] = key.x;
    xy[1] = key.y;
    // The offset is taken at the key's own frame, and a record with a negative frame gets none.
    if (!raw && key.frame >= 0 && IsOffsetOnAtFrame(t, key.frame)) {
        double o[2];
        GetOffsetAtFrame(o, t, key.frame);
        xy[0] += o[0];
        xy[1] += o[1];
    }
}

int TrackerAccess::GetKeyAtFrame(int t, int f, double* xy, int raw) const {
    const int k = FindKey(t, f);
    // Without a key at the frame, xy is left untouched; test the returned index before using it.
    if (k >= 0) GetKeyPos(xy, t, k, raw);
    return k;
}

void TrackerAccess::GetKeyPosAtFrame(double* xy, int t, int f, int raw) const {
    const int k = FindKey(t, f);
    if (k >= 0) {
        GetKeyPos(xy, t, k, raw);
        return;
    }
    // With no key the position counts as (0, 0), yet the offset is still added, so a non-raw call
    // can answer the bare offset.
    xy[0] = xy[1] = 0.0;
    if (!raw && IsOffsetOnAtFrame(t, f)) {
        double o[2];
        GetOffsetAtFrame(o, t, f);
        xy[0] += o[0];
        xy[1] += o[1];
    }
}

void TrackerAccess::GetKeyBracket(int t, int f, int& prev, int& next) const {
    // A linear scan: key lists from files need not be sorted.
    prev = -2147483647;
    // The extreme values mean no key on that side. With keys 10 and 30, frame 20 gives 10 and 30,
    // while frame 40 gives 30 and leaves next at this limit.
    next = 2147483647;
    const int n = GetKeyCount(t);
    for (int k = 0; k < n; ++k) {
        const int kf = GetKeyFrame(t, k);
        if (kf == f) {
            prev = next = f;
            return;
        }
        if (kf < f && kf > prev) prev = kf;
        if (kf > f && kf < next) next = kf;
    }
}

void TrackerAccess::SetKey(int t, int f, const double* xy, int raw) {
    if (Locked(t)) return;
    QuaScene& sc = Self();
    double p[2] = {xy[0], xy[1]};
    // The caller's position includes the offset, so it is removed before storing; a later non-raw
    // read adds it back and gives the same point.
    if (!raw && IsOffsetOnAtFrame(t, f)) {
        double o[2];
        GetOffsetAtFrame(o, t, f);
        p[0] -= o[0];
        p[1] -= o[1];
    }
    const int n = GetKeyCount(t);
    int at;
    if (n == 0) {
        at = 0;
    } else if (f > GetKeyFrame(t, n - 1)) {
        // Appending needs no InsertAt: the write below goes one past the last record. Testing the
        // last key first also spares a search when keys arrive in rising frame order.
        at = n;
    } else if (f == GetKeyFrame(t, n - 1)) {
        at = n - 1;
    } else {
        int lo = -1, hi = n;
        at = -1;
        while (hi - lo > 1) {
            const int mid = (lo + hi) >> 1;
            const int kf = GetKeyFrame(t, mid);
            if (kf == f) {
                at = mid;
                break;
            }
            if (kf < f)
                lo = mid;
            else
                hi = mid;
        }
        if (at < 0) {
            // After a miss, hi is the first key later than f, so inserting there keeps the order.
            // For keys 10 and 30 and frame 20 the search ends with lo 0 and hi 1, and the new key
            // goes in at 1.
            at = hi;
            sc.InsertAt(1, tables::kTrackers, t, trackerattr::kKeys, at);
        }
    }
    const SnKey key = {f, float(p[0]), float(p[1])};
    sc.SetValue(DT_SN_KEY, &key, int(sizeof key), tables::kTrackers, t, trackerattr::kKeys, at);
    // The hook runs after the write, so it finds the new key in the list.
    TrackerHooks().KeyChanged(sc, t, f);
}

void TrackerAccess::DeleteKey(int t, int k) {
    if (Locked(t)) return;
    // Here k is a place in the key list, not a frame.
    Self().DeleteAt(1, tables::kTrackers, t, trackerattr::kKeys, k);
}

void TrackerAccess::DeleteKeysInRange(int t, int from, int to) {
    const int n = GetKeyCount(t);
    if (Locked(t) || n == 0) return;
    int first = 0;
    while (first < n && GetKeyFrame(t, first) < from) ++first;
    if (first >= n) return;
    int end = first;
    while (end < n && GetKeyFrame(t, end) <= to) {
        const int f = GetKeyFrame(t, end);
        double p[2], fom;
        const int status = GetTrackAtFrame(t, f, p, &fom, 0);
        // Bit 8 marks a keyed frame in the history, so it is cleared along with the key.
        SetTrackAtFrame(t, f, status & ~8, p, fom, 0);
        ++end;
    }
    // The keys go in one step after the loop; deleting inside it would shift the indices still to
    // be visited. Both from and to belong to the range.
    if (end > first) Self().DeleteAt(end - first, tables::kTrackers, t, trackerattr::kKeys, first);
}

bool TrackerAccess::IsKeyEnabledAtFrame(int t, int f) const { return FindKey(t, f) >= 0 && IsEnabledAtFrame(t, f); }

// ---- History

int TrackerAccess::GetStatusAtFrame(int t, int f) const {
    const int stored = ReadHist(Self(), t, f).status;
    // A locked tracker answers its stored bits alone, as Lock has already taken the disabled
    // frames out of them.
    if (Locked(t)) return stored;
    if (IsEnabledAtFrame(t, f)) return stored | 2;
    // On a disabled frame, bit 4, which marks a tracked position, is replaced by 0x40. A stored 12
    // thus reads 14 when enabled and 0x40 when disabled.
    return (stored & 4) ? 0x40 : 0;
}

void TrackerAccess::GetPosAtFrame(double* xy, int t, int f, int raw) const {
    const SnHist h = ReadHist(Self(), t, f);
    xy[0] = h.x;
    xy[1] = h.y;
    // This tests the stored status, not GetStatusAtFrame, so a tracked position keeps its offset
    // even on a disabled frame. A record without bit 4 has no position to shift.
    if (!raw && (h.status & 4) && IsOffsetOnAtFrame(t, f)) {
        double o[2];
        GetOffsetAtFrame(o, t, f);
        xy[0] += o[0];
        xy[1] += o[1];
    }
}

int TrackerAccess::GetTrackAtFrame(int t, int f, double* xy, double* fom, int raw) const {
    GetPosAtFrame(xy, t, f, raw);
    // The figure of merit is optional; a null pointer skips it.
    if (fom) *fom = ReadHist(Self(), t, f).fom;
    return GetStatusAtFrame(t, f);
}

void TrackerAccess::SetTrackAtFrame(int t, int f, int status, const double* xy, double fom, int raw) {
    if (Locked(t) || f < 0) return;
    double p[2] = {xy[0], xy[1]};
    // The incoming status decides here, since it is the one being stored. With an offset of 0.1, a
    // position of 0.5 is stored as 0.4.
    if (!raw && (status & 4) && IsOffsetOnAtFrame(t, f)) {
        double o[2];
        GetOffsetAtFrame(o, t, f);
        p[0] -= o[0];
        p[1] -= o[1];
    }
    const SnHist h = {status, float(p[0]), float(p[1]), float(fom)};
    Self().SetValue(DT_SN_HIST, &h, int(sizeof h), tables::kTrackers, t, trackerattr::kHistory, f);
}

void TrackerAccess::ClearTrackAtFrame(int t, int f) {
    // The mutex is recursive, so a caller that already holds it can come in here.
    std::lock_guard<std::recursive_mutex> hold(trackerLock);
    const double zero[2] = {0.0, 0.0};
    SetTrackAtFrame(t, f, 0, zero, 0.0, 1);
}

void TrackerAccess::ClearHistory(int t) {
    if (Locked(t)) return;
    const int n = Self().Count(tables::kTrackers, t, trackerattr::kHistory);
    if (n > 0) Self().DeleteAt(n, tables::kTrackers, t, trackerattr::kHistory, 0);
}

// ---- On/off lists

bool TrackerAccess::IsEnabledAtFrame(int t, int f) const { return ListOn(t, trackerattr::kEnabled, f); }

void TrackerAccess::SetEnabledFrom(int t, int f, int on) {
    if (!Locked(t)) ListSetFrom(t, trackerattr::kEnabled, f, on);
}

void TrackerAccess::SetEnabledAtFrameOnly(int t, int f, int on) {
    if (Locked(t)) return;
    // The neighbour is the next frame in the tracking direction; -1 means a backward tracker has
    // none below frame 0.
    const int nb = IsBackward(t) ? (f == 0 ? -1 : f - 1) : f + 1;
    // The neighbour's state must be read before the change, which would otherwise run on into it.
    // On a forward tracker enabled throughout, switching off frame 10 writes off at 10 and on
    // again at 11.
    const int keep = nb >= 0 ? IsEnabledAtFrame(t, nb) : 0;
    ListSetFrom(t, trackerattr::kEnabled, f, on);
    if (nb >= 0) ListSetFrom(t, trackerattr::kEnabled, nb, keep);
}

bool TrackerAccess::HasEnableKeyAt(int t, int f) const {
    return EnaKeyList(Self(), tables::kTrackers, t, trackerattr::kEnabled).FindKey(f) >= 0;
}

int TrackerAccess::GetEnableKeyCount(int t) const {
    return EnaKeyList(Self(), tables::kTrackers, t, trackerattr::kEnabled).count;
}

int TrackerAccess::GetEnableKey(int t, int k, int* on) const {
    EnaKeyList list(Self(), tables::kTrackers, t, trackerattr::kEnabled);
    // The state is optional; the frame is the return value.
    if (on) *on = list.GetKeyState(k);
    return list.GetKeyFrame(k);
}

int TrackerAccess::DeleteEnableKeys(int t, int f, int flags) {
    EnaKeyList list(Self(), tables::kTrackers, t, trackerattr::kEnabled);
    return list.DeleteKeys(f, flags, IsBackward(t));
}

int TrackerAccess::GetEnabledRanges(int t, int first, int last, IntVec& out) const {
    EnaKeyList list(Self(), tables::kTrackers, t, trackerattr::kEnabled);
    const int n = list.count;
    IntVec r;
    // Each walk moves forward through the key list, so damaged lists still end.
    if (!IsBackward(t)) {
        // A run of on keys makes one range that ends just before the next off key. Keys on at 0,
        // off at 10 and on at 20, with last 50, give [0, 9] and [20, 50].
        for (int i = 0; i < n; ++i) {
            if (!list.GetKeyState(i)) continue;
            const int a = list.GetKeyFrame(i);
            int j = i + 1;
            while (j < n && list.GetKeyState(j)) ++j;
            r.Push(a);
            r.Push(j < n ? list.GetKeyFrame(j) - 1 : last);
            i = j;
        }
    } else {
        IntVec rev;
        // Backward, a key rules the frames below it, so the walk starts at the highest key. Keys
        // on at 10, off at 20 and on at 50, with first 0, give [21, 50] and then [0, 10].
        for (int i = n - 1; i >= 0; --i) {
            if (!list.GetKeyState(i)) continue;
            const int a = list.GetKeyFrame(i);
            int j = i - 1;
            while (j >= 0 && list.GetKeyState(j)) --j;
            rev.Push(j >= 0 ? list.GetKeyFrame(j) + 1 : first);
            rev.Push(a);
            i = j;
        }
        // The pairs were found from the top down and are turned round here, as Lock steps through
        // them in rising order.
        for (int k = rev.Count() - 2; k >= 0; k -= 2) {
            r.Push(rev[k]);
            r.Push(rev[k + 1]);
        }
    }
    out.Resize(0);
    int count = 0;
    for (int k = 0; k + 1 < r.Count(); k += 2) {
        // Ranges wholly outside the wanted frames are dropped before the clipping below.
        if (r[k] > last) continue;
        if (first != 0 && r[k + 1] < first) continue;
        out.Push(r[k]);
        out.Push(r[k + 1]);
        ++count;
    }
    if (count > 0) {
        // The ranges rise and do not overlap, so only the last end and the first start can stick
        // out.
        out[out.Count() - 1] = std::min(out[out.Count() - 1], last);
        if (first != 0) out[0] = std::max(out[0], first);
    }
    return first;
}

bool TrackerAccess::IsOffsetOnAtFrame(int t, int f) const { return ListOn(t, trackerattr::kOffsetOn, f); }

void TrackerAccess::SetOffsetOnFrom(int t, int f, int on) {
    if (!Locked(t)) ListSetFrom(t, trackerattr::kOffsetOn, f, on);
}

int TrackerAccess::DeleteOffsetOnKeys(int t, int f, int flags) {
    EnaKeyList list(Self(), tables::kTrackers, t, trackerattr::kOffsetOn);
    return list.DeleteKeys(f, flags, IsBackward(t));
}

bool TrackerAccess::HasOffsetOnKeys(int t) const {
    return EnaKeyList(Self(), tables::kTrackers, t, trackerattr::kOffsetOn).count > 0;
}

bool TrackerAccess::IsInterpolatedAtFrame(int t, int f) const { return ListOn(t, trackerattr::kInterpolated, f); }

void TrackerAccess::SetInterpolatedFrom(int t, int f, int on) {
    if (!Locked(t)) ListSetFrom(t, trackerattr::kInterpolated, f, on);
}

int TrackerAccess::GetInterpolatedKeyCount(int t) const {
    return EnaKeyList(Self(), tables::kTrackers, t, trackerattr::kInterpolated).count;
}

// ---- Direction

int TrackerAccess::IsBackward(int t) const { return Self().GetI(tables::kTrackers, t, 9); }

void TrackerAccess::SetBackward(int t, int backward) {
    // This writes just the flag and leaves the on/off lists as they are; SetDirection also
    // converts them and adds keys.
    if (!Locked(t)) Self().SetI(backward, tables::kTrackers, t, 9);
}

void TrackerAccess::SetDirection(int t, int backward) {
    // Comparing truth values, not numbers, keeps the lists from being converted when the direction
    // stays the same.
    if (Locked(t) || (IsBackward(t) != 0) == (backward != 0)) return;
    QuaScene& sc = Self();
    const int n = sc.Count(tables::kTrackers, t, trackerattr::kHistory);
    // F and L become the first and last frames with a position or key, in the order of the new
    // direction. Starting since at 16 lets the first tracked frame get a key at once.
    int F = -1, L = -1, since = 16;
    bool run = false;
    for (int s = 0; s < n; ++s) {
        // The history is walked in the new direction: with 100 frames and backward set, step 0 is
        // frame 99.
        const int f = backward ? n - 1 - s : s;
        const SnHist h = ReadHist(sc, t, f);
        if (h.status & (4 | 8)) {
            if (F < 0) F = f;
            L = f;
        }
        if (h.status & 8) {
            run = true;
            since = 0;
        } else if (h.status & 4) {
            KeyChannel offset(2, &sc, tables::kTrackers, t, 37);
            // A tracked run needs a key where it now begins, unless one was passed fewer than 8
            // frames ago. Frames with an offset key get one in any case.
            if ((!run && since >= 8) || offset.FindKey(f) >= 0) {
                const double p[2] = {h.x, h.y};
                // The stored position is passed as raw, so no offset is taken off it a second
                // time.
                SetKey(t, f, p, 1);
                TrackerHooks().TrackFrame(sc, t, f);
                since = 0;
            }
            run = true;
        } else {
            run = false;
        }
        // Where the offset switches, the run is broken on purpose: the next tracked frame gets a
        // key whatever the distance to the last one.
        if (EnaKeyList(sc, tables::kTrackers, t, trackerattr::kOffsetOn).FindKey(f) >= 0) {
            run = false;
            since = 16;
        } else {
            ++since;
        }
    }
    // Conversion waits until the loop is done, because it needs the final F and L.
    for (int a : {trackerattr::kEnabled, trackerattr::kOffsetOn, trackerattr::kInterpolated}) {
        EnaKeyList list(sc, tables::kTrackers, t, a);
        list.ConvertDirection(backward, F, L);
    }
    // The flag changes last, so the work above, hooks included, still reads the lists in the old
    // direction.
    sc.SetI(backward, tables::kTrackers, t, 9);
}

// ---- Channels

void TrackerAccess::GetOffsetAtFrame(double* xy, int t, int f) const {
    KeyChannel(2, &Self(), tables::kTrackers, t, 37).EvalVec2(f, xy);
}

void TrackerAccess::SetOffsetKey(int t, int f, const double* xy) {
    if (!Locked(t)) KeyChannel(2, &Self(), tables::kTrackers, t, 37).SetKeyVec2(f, xy);
}

void TrackerAccess::GetSizeAtFrame(double* wh, int t, int f) const {
    KeyChannel(2, &Self(), tables::kTrackers, t, 5).EvalVec2(f, wh);
}

void TrackerAccess::SetSizeKey(int t, int f, const double* wh) {
    if (!Locked(t)) KeyChannel(2, &Self(), tables::kTrackers, t, 5).SetKeyVec2(f, wh);
}

void TrackerAccess::GetSizeDefault(double* wh, int t) const {
    GenKey d = {};
    Self().GetListDefault(&d, int(sizeof d), tables::kTrackers, t, 5);
    wh[0] = d.value[0];
    wh[1] = d.value[1];
}

void TrackerAccess::SetSizeDefault(int t, const double* wh) {
    // The stored default is read first, so that its other fields survive when only the two values
    // change.
    GenKey d = {};
    Self().GetListDefault(&d, int(sizeof d), tables::kTrackers, t, 5);
    d.value[0] = wh[0];
    d.value[1] = wh[1];
    Self().SetListDefault(&d, tables::kTrackers, t, 5);
}

void TrackerAccess::GetSearchSizeAtFrame(double* wh, int t, int f) const {
    KeyChannel(2, &Self(), tables::kTrackers, t, 7).EvalVec2(f, wh);
}

void TrackerAccess::SetSearchSize(int t, const double* wh) {
    // The size is set as a key at frame 0; the default is a separate value with its own setter.
    if (!Locked(t)) KeyChannel(2, &Self(), tables::kTrackers, t, 7).SetKeyVec2(0, wh);
}

void TrackerAccess::GetSearchSizeDefault(double* wh, int t) const {
    GenKey d = {};
    Self().GetListDefault(&d, int(sizeof d), tables::kTrackers, t, 7);
    wh[0] = d.value[0];
    wh[1] = d.value[1];
}

void TrackerAccess::SetSearchSizeDefault(int t, const double* wh) {
    GenKey d = {};
    Self().GetListDefault(&d, int(sizeof d), tables::kTrackers, t, 7);
    // As with the box size, just the two values of the default just read are replaced.
    d.value[0] = wh[0];
    d.value[1] = wh[1];
    Self().SetListDefault(&d, tables::kTrackers, t, 7);
}

double TrackerAccess::GetWeightAtFrame(int t, int f) const {
    return KeyChannel(1, &Self(), tables::kTrackers, t, 29).EvalScalar(f);
}

void TrackerAccess::SetWeightKey(int t, int f, double w) {
    KeyChannel(1, &Self(), tables::kTrackers, t, 29).SetKeyScalar(f, w);
}

int TrackerAccess::DeleteWeightKeys(int t, int f, int flags) {
    return KeyChannel(1, &Self(), tables::kTrackers, t, 29).DeleteKeys(f, flags, 1);
}

int TrackerAccess::GetWeightKeyCount(int t) const {
    return KeyChannel(1, &Self(), tables::kTrackers, t, 29).GetKeyCount();
}

void TrackerAccess::GetRgbAtFrame(double* rgb, int t, int f) const {
    // The colours sit in three one-value channels, 76 to 78, and anything below zero is raised to
    // zero.
    for (int c = 0; c < 3; ++c)
        rgb[c] = std::max(0.0, KeyChannel(1, &Self(), tables::kTrackers, t, 76 + c).EvalScalar(f));
}

void TrackerAccess::SetRgbKey(int t, int f, const double* rgb) {
    for (int c = 0; c < 3; ++c) KeyChannel(1, &Self(), tables::kTrackers, t, 76 + c).SetKeyScalar(f, rgb[c]);
}

int TrackerAccess::GetRgbPacked(int t, int f) const {
    double c[3];
    GetRgbAtFrame(c, t, f);
    int v = 0;
    // The first colour goes into the lowest byte. A value of 0.5 gives 127.5, which rounds to the
    // even 128; the mask keeps a value from spilling into its neighbour, so values should not
    // exceed 1.
    for (int k = 0; k < 3; ++k) v |= (int(std::rint(c[k] * 255.0)) & 0xff) << (8 * k);
    return v;
}

void TrackerAccess::SetRgbPacked(int t, int f, int rgb) {
    // The factor is 1/255, so a byte survives the trip: 128 becomes about 0.502 and packs to 128
    // again.
    const double c[3] = {(rgb & 0xff) * 0.00392156862745098, ((rgb >> 8) & 0xff) * 0.00392156862745098,
                         ((rgb >> 16) & 0xff) * 0.00392156862745098};
    SetRgbKey(t, f, c);
}

// ---- Locking

void TrackerAccess::Lock(int t, int on) {
    QuaScene& sc = Self();
    if (on) {
        const int n = sc.Count(tables::kTrackers, t, trackerattr::kHistory);
        if (n > 0) {
            IntVec ranges;
            // A locked tracker no longer consults the enabled list for its status, so that list
            // has to be applied to the history now.
            GetEnabledRanges(t, 0, n - 1, ranges);
            int r = 0;
            for (int f = 0; f < n; ++f) {
                while (r + 1 < ranges.Count() && ranges[r + 1] < f) r += 2;
                // The ranges rise with f, so r only ever moves forward and the whole pass stays
                // linear.
                const bool inside = r + 1 < ranges.Count() && ranges[r] <= f && f <= ranges[r + 1];
                SnHist h = ReadHist(sc, t, f);
                if (inside || !(h.status & 4)) continue;
                h.status &= ~(2 | 4);
                // The record is written directly: only its status changes, so the position needs
                // no offset handling.
                sc.SetValue(DT_SN_HIST, &h, int(sizeof h), tables::kTrackers, t, trackerattr::kHistory, f);
            }
        }
    }
    // The flag follows the history pass, so frames are cleared before the tracker counts as
    // locked.
    sc.SetI(on, tables::kTrackers, t, 14);
    // This part runs for unlocking as well as locking.
    if (HasChainLink(t)) {
        ClearBlipLink(t);
        double d[2];
        GetSearchSizeDefault(d, t);
        // The search size default is filled in only if both values are zero; one nonzero value is
        // enough to keep it.
        if (d[0] == 0.0 && d[1] == 0.0) {
            const double s[2] = {0.015, 0.02};
            SetSearchSizeDefault(t, s);
        }
    }
}

// ---- Baking, keying and the remaining channel operations

void TrackerAccess::KeyAllTracked(int t) {
    QuaScene& sc = Self();
    int shot = -1;
    GetShot(shot, t);
    const int first = shotreads::StartFrame(sc, shot), last = shotreads::EndFrame(sc, shot);
    for (int f = first; f <= last; ++f) {
        double p[2], fom;
        const int status = GetTrackAtFrame(t, f, p, &fom, 0);
        // Disabled frames drop out here too, because their reported status lacks bit 4. Frames
        // already marked as keyed are left alone.
        if (!(status & 4) || (status & 8)) continue;
        // The frame is marked before SetKey runs, so its hook already sees bit 8. Reading and
        // writing both use raw 0, which leaves the stored position as it was.
        SetTrackAtFrame(t, f, status | 8, p, fom, 0);
        SetKey(t, f, p, 0);
    }
}

void TrackerAccess::BakeOffset(int t) {
    if (!HasOffsetOnKeys(t)) return;
    QuaScene& sc = Self();
    int shot = -1;
    GetShot(shot, t);
    const int first = shotreads::StartFrame(sc, shot), last = shotreads::EndFrame(sc, shot);
    IntVec marked;
    for (int f = first; f <= last; ++f) {
        // Only frames that are tracked and have the offset on get a key; the others have nothing
        // to move.
        if (!IsOffsetOnAtFrame(t, f) || !(GetStatusAtFrame(t, f) & 4)) continue;
        double p[2], o[2];
        GetPosAtFrame(p, t, f, 1);
        GetOffsetAtFrame(o, t, f);
        const double q[2] = {p[0] + o[0], p[1] + o[1]};
        // The sum goes in as raw, since SetKey would otherwise subtract the offset again. A stored
        // 0.40 with offset 0.05 becomes a key at 0.45.
        SetKey(t, f, q, 1);
        marked.Push(f);
    }
    // The offset may go only after the loop, because each frame's value is evaluated from these
    // keys.
    DeleteOffsetKeys(t);
    DeleteOffsetOnKeys(t, 0, 8);
    // Tracking again comes last, when the new keys are in place and no offset remains.
    for (int i = 0; i < marked.Count(); ++i) TrackerHooks().TrackFrame(sc, t, marked[i]);
}

int TrackerAccess::FindOffsetKey(int t, int f) const {
    return KeyChannel(2, &Self(), tables::kTrackers, t, 37).FindKey(f);
}
int TrackerAccess::DeleteOffsetKeys(int t) {
    return KeyChannel(2, &Self(), tables::kTrackers, t, 37).DeleteKeys(0, 8, 0);
}
int TrackerAccess::FindOffsetOnKey(int t, int f) const {
    return EnaKeyList(Self(), tables::kTrackers, t, trackerattr::kOffsetOn).FindKey(f);
}

int TrackerAccess::DeleteInterpolatedKeys(int t, int f, int flags) {
    EnaKeyList list(Self(), tables::kTrackers, t, trackerattr::kInterpolated);
    return list.DeleteKeys(f, flags, IsBackward(t));
}

int TrackerAccess::FindInterpolatedKey(int t, int f) const {
    return EnaKeyList(Self(), tables::kTrackers, t, trackerattr::kInterpolated).FindKey(f);
}
int TrackerAccess::DeleteSizeKeys(int t) { return KeyChannel(2, &Self(), tables::kTrackers, t, 5).DeleteKeys(0, 8, 0); }
int TrackerAccess::FindSizeKey(int t, int f) const {
    return KeyChannel(2, &Self(), tables::kTrackers, t, 5).FindKey(f);
}
bool TrackerAccess::HasSizeKeys(int t) const {
    return KeyChannel(2, &Self(), tables::kTrackers, t, 5).GetKeyCount() > 0;
}
int TrackerAccess::DeleteSearchKeys(int t) {
    return KeyChannel(2, &Self(), tables::kTrackers, t, 7).DeleteKeys(0, 8, 0);
}
int TrackerAccess::FindSearchKey(int t, int f) const {
    return KeyChannel(2, &Self(), tables::kTrackers, t, 7).FindKey(f);
}
bool TrackerAccess::HasSearchKeys(int t) const {
    return KeyChannel(2, &Self(), tables::kTrackers, t, 7).GetKeyCount() > 0;
}
int TrackerAccess::FindWeightKey(int t, int f) const {
    return KeyChannel(1, &Self(), tables::kTrackers, t, 29).FindKey(f);
}
// A single key does not count; the answer is true from the second one on.
bool TrackerAccess::HasSeveralAttr29(int t) const { return GetWeightKeyCount(t) > 1; }

void TrackerAccess::ScaleWeight(int t, double factor) {
    QuaScene& sc = Self();
    int shot = -1;
    GetShot(shot, t);
    const int first = shotreads::StartFrame(sc, shot), last = shotreads::EndFrame(sc, shot);
    KeyChannel ch(1, &sc, tables::kTrackers, t, 29);
    // The frames are collected before any weight is written, so the walk over the keys is not
    // disturbed by its own changes. Keys outside the shot keep their weight.
    IntVec frames;
    for (int k = 0; k < ch.GetKeyCount(); ++k) {
        const int f = ch.GetKeyFrame(k);
        if (f >= first && f <= last) frames.Push(f);
    }
    for (int i = 0; i < frames.Count(); ++i) {
        GenKey key;
        // The key is looked up again by frame for each write, so no list position has to stay
        // valid between them.
        sc.GetRaw(&key, int(sizeof key), tables::kTrackers, t, 29, ch.FindKey(frames[i]));
        ch.SetKeyScalar(frames[i], key.value[0] * factor);
    }
}

double TrackerAccess::GetCrossHairAtFrame(int t, int c, int f) const {
    double v[2];
    // Each coordinate has its own two-value channel, 74 for c 0 and 75 for c 1, of which only
    // component c is used; c must be 0 or 1.
    KeyChannel(2, &Self(), tables::kTrackers, t, 74 + c).EvalVec2(f, v);
    return v[c];
}

void TrackerAccess::SetCrossHairKey(int t, int c, int f, double v) {
    KeyChannel ch(2, &Self(), tables::kTrackers, t, 74 + c);
    double pair[2];
    // The current pair is evaluated first, so the component not being set keeps its value in the
    // new key.
    ch.EvalVec2(f, pair);
    pair[c] = v;
    ch.SetKeyVec2(f, pair);
}

int TrackerAccess::DeleteCrossHairKeys(int t, int c, int f, int flags) {
    return KeyChannel(2, &Self(), tables::kTrackers, t, 74 + c).DeleteKeys(f, flags, 0);
}
bool TrackerAccess::HasCrossHairKeyAt(int t, int c, int f) const {
    return KeyChannel(2, &Self(), tables::kTrackers, t, 74 + c).FindKey(f) >= 0;
}
bool TrackerAccess::HasCrossHairKeys(int t, int c) const {
    return KeyChannel(2, &Self(), tables::kTrackers, t, 74 + c).GetKeyCount() > 0;
}

int TrackerAccess::DeleteRgbKeys(int t) {
    for (int c = 0; c < 3; ++c) KeyChannel(1, &Self(), tables::kTrackers, t, 76 + c).DeleteKeys(0, 8, 0);
    // The answer is 1 whether or not there were keys to delete.
    return 1;
}

bool TrackerAccess::HasRgbKeys(int t) const {
    for (int c = 0; c < 3; ++c)
        if (KeyChannel(1, &Self(), tables::kTrackers, t, 76 + c).GetKeyCount() > 0) return true;
    return false;
}

double TrackerAccess::GetBoxAspectAtFrame(int t, int f) const {
    double wh[2];
    GetSizeAtFrame(wh, t, f);
    // The aspect is corrected for the shot's shape and kept above zero, so it can safely go under
    // a root or a division.
    return std::max(1e-6, GetShotAspect(t) * wh[0] / wh[1]);
}

double TrackerAccess::GetSizeScalar(int t, int f) const {
    double wh[2];
    GetSizeAtFrame(wh, t, f);
    // Together with the aspect this describes the box: with shot aspect 1.5, a width of 0.2 and a
    // height of 0.075 give size 0.1 and aspect 4.
    return std::sqrt(std::fabs(wh[0] * wh[1]) / GetShotAspect(t));
}

void TrackerAccess::SetBoxAspect(int t, int f, double a) {
    if (Locked(t)) return;
    const double A = GetShotAspect(t);
    // The size is read before the key is written, so changing the aspect keeps it. Size 0.1,
    // aspect 4 and shot aspect 1.5 give g = 2, width 0.2 and height 0.075.
    const double s = GetSizeScalar(t, f);
    const double g = std::sqrt(std::max(1e-6, a));
    const double wh[2] = {g * s, s / g * A};
    SetSizeKey(t, f, wh);
}

void TrackerAccess::SetSizeScalar(int t, int f, double s) {
    if (Locked(t)) return;
    const double A = GetShotAspect(t);
    double wh[2];
    GetSizeAtFrame(wh, t, f);
    // A box with a zero side has no usable aspect, so it is taken as 1, which also avoids dividing
    // by zero.
    const double a = wh[0] != 0.0 && wh[1] != 0.0 ? A * wh[0] / wh[1] : 1.0;
    const double g = std::sqrt(std::max(1e-6, a));
    // The floor keeps both sides above zero, so the aspect can still be read back from the new
    // key.
    const double s2 = std::max(1e-6, s);
    const double out[2] = {g * s2, s2 / g * A};
    SetSizeKey(t, f, out);
}

void TrackerAccess::SetSizeFromScalarAspect(int t, double s, double a) {
    if (Locked(t)) return;
    const double A = GetShotAspect(t);
    // The aspect must be above zero, as its root is also a divisor and no floor is applied here.
    const double wh[2] = {std::sqrt(a) * s, s / std::sqrt(a) * A};
    SetSizeKey(t, 0, wh);
}

void TrackerAccess::SetSizeDefaultScalarAspect(int t, double s, double a) {
    const double A = GetShotAspect(t);
    // The formula is the same as for a key, with the same need for a positive aspect, but the
    // result becomes the channel's default and existing size keys are not rewritten.
    const double wh[2] = {std::sqrt(a) * s, s / std::sqrt(a) * A};
    SetSizeDefault(t, wh);
}
