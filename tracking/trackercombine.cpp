/*
 * Ranks the selected trackers by a score, checks that their kinds and locks agree, then builds a
 * new tracker whose settings come from the top-ranked one and whose track is averaged frame by
 * frame. The checks and the Pelta question run before the first scene change, so an early return
 * has nothing to undo. Both ways of merging first gather one FrameRec per frame of the active shot
 * and write them afterwards, the enable list before the keys and positions. The pairwise merge has
 * no ranking and no checks, and writes into an existing tracker.
 */
#include "tracking/trackercombine.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "base/strbuf.h"
#include "platform/uihost.h"
#include "scene/keychannel.h"
#include "scene/quascene.h"
#include "scene/tables.h"
#include "tracking/searchtracker.h"

namespace {

constexpr int kDefaultColour = 0x818283;
// Bits of the per-frame status word. Either bit of kLeftOut keeps a valid frame out of the
// weighted mean, though it still counts in the plain mean used as a fallback.
constexpr int kValid = 4, kKey = 8, kEnabled = 2, kLeftOut = 16 | 32;

struct ScoreItem {
    int tracker;
    double score;
};

// The merged state of one frame. Vectors of these are indexed by frame - first, so whoever reads
// one needs the same first as whoever filled it.
struct FrameRec {
    int flags = 0;
    double x = 0.0, y = 0.0, fom = 0.0;
};

// Both ends belong to the range: a shot from 10 to 12 has 3 frames.
void ActiveRange(QuaScene& sc, int& first, int& last) {
    int shot = -1;
    sc.GetActiveShot(shot);
    first = sc.GetStartFrame(shot);
    last = sc.GetEndFrame(shot);
}

// The locked axes' values: the lock coordinates, or 0 under the lock mode.
void LockValues(QuaScene& sc, int t, int& axes, double v[3]) {
    // Bit 8 of the lock word is the mode, bits 1, 2 and 4 are the x, y and z axes. With 13 = 8 + 4
    // + 1, x and z read as 0, y keeps its seed coordinate and axes becomes 5.
    const int l = sc.GetLockAxes(t);
    Vec3 p;
    sc.GetSeedPos(p, t);
    v[0] = p.x, v[1] = p.y, v[2] = p.z;
    if (l & 8)
        for (int k = 0; k < 3; ++k)
            if (l & (1 << k)) v[k] = 0.0;
    // Bit 8 is dropped because its effect is already in the values.
    axes = l & 7;
}

// The lock checks of the merge, in score order, made before anything changes.
int CheckLocks(QuaScene& sc, const std::vector<ScoreItem>& items) {
    // These collect what the trackers so far have locked, so each tracker is compared with all
    // before it, but only on axes that both sides lock. The comparison is exact, without a
    // tolerance.
    int axes = 0;
    double values[3] = {0.0, 0.0, 0.0};
    for (size_t i = 0; i < items.size(); ++i) {
        const int t = items[i].tracker;
        int l = 0;
        double v[3];
        LockValues(sc, t, l, v);
        for (int k = 0; k < 3; ++k)
            if ((l & axes & (1 << k)) && v[k] != values[k]) return int(CombineResult::LockCoordinates);
        for (int k = 0; k < 3; ++k)
            if (l & (1 << k)) values[k] = v[k];
        axes |= l;
        if (i == 0) continue;
        // Distances and targets are compared between neighbours, and only when the earlier one has
        // any: distances 0, 5, 5 pass, 5, 0 fails. In a list that passes, a target set anywhere is
        // therefore also on the last item, which the caller relies on.
        const int prev = items[i - 1].tracker;
        const double d = sc.GetLockDistance(prev);
        if (d != 0.0 && d != sc.GetLockDistance(t)) return int(CombineResult::LockDistances);
        const int target = sc.GetLockTarget(prev);
        if (target != -1 && target != sc.GetLockTarget(t)) return int(CombineResult::LockTargets);
    }
    return 0;
}

// Rebuilds c's enable list from bit 2 of the flags, in c's direction.
void EnableFromFlags(QuaScene& sc, int c, const std::vector<FrameRec>& recs, int first, int last) {
    const auto on = [&](int f) { return (recs[size_t(f - first)].flags & kEnabled) != 0; };
    if (!sc.IsBackward(c)) {
        // Each run of enabled frames becomes one switch-on at its start and one switch-off just
        // after it. For a range 10 to 20 with 10-12 and 15-20 enabled, the entries are 10 on, 13
        // off, 15 on.
        for (int f = first; f <= last;) {
            if (!on(f)) {
                ++f;
                continue;
            }
            sc.SetEnabledFrom(c, f, 1);
            while (f <= last && on(f)) ++f;
            // f has stopped on the first disabled frame. A run that reaches the end of the range
            // needs no closing entry.
            if (f <= last) sc.SetEnabledFrom(c, f, 0);
        }
    } else {
        // A backward tracker passes its frames from last to first, so its runs start at their
        // highest frame. The same example gives 20 on, 14 off, 12 on.
        for (int f = last; f >= first;) {
            if (!on(f)) {
                --f;
                continue;
            }
            sc.SetEnabledFrom(c, f, 1);
            while (f >= first && on(f)) --f;
            if (f >= first) sc.SetEnabledFrom(c, f, 0);
        }
    }
}

void WriteTrack(QuaScene& sc, int c, const std::vector<FrameRec>& recs, int first) {
    for (size_t i = 0; i < recs.size(); ++i) {
        const int f = first + int(i);
        const double p[2] = {recs[i].x, recs[i].y};
        if (recs[i].flags & kKey) sc.SetKey(c, f, p, 0);
        // Written for every frame, also those without a position, so that the stored state matches
        // the merged record throughout.
        sc.SetTrackAtFrame(c, f, recs[i].flags, p, recs[i].fom, 0);
    }
}

// c's channel at the attribute takes every key of the trackers where it has none yet; the
// best tracker's keys replace its own.
void MergeChannel(QuaScene& sc, int c, int best, const std::vector<ScoreItem>& items, int attribute) {
    // The items come in score order, so where two trackers have a key at the same frame the better
    // one wins. If the best has keys at 10 and 30 and the second at 10 and 20, c takes 10 and 30
    // from the best and only 20 from the second.
    for (const ScoreItem& item : items) {
        KeyChannel from(2, &sc, tables::kTrackers, item.tracker, attribute);
        for (int k = 0; k < from.GetKeyCount(); ++k) {
            const int f = from.GetKeyFrame(k);
            KeyChannel to(2, &sc, tables::kTrackers, c, attribute);
            if (item.tracker != best && to.FindKey(f) >= 0) continue;
            double v[2];
            from.EvalVec2(f, v);
            const int i = to.SetKeyVec2(f, v);
            // The key's index in c can differ from k, since c also holds keys of other trackers;
            // hence the index returned by the set.
            to.SetKeyType(i, from.GetKeyType(k));
        }
    }
}

void CopyNamedValues(QuaScene& sc, int from, int to) {
    const int n = sc.Count(tables::kTrackers, from, trackerattr::kNamedValues);
    // Names sit at even indices and each value right after its name. With an odd count the last
    // name is copied without a value, and a value that is neither a double nor a string is left
    // out while its name is still copied.
    for (int i = 0; i + 1 <= n; i += 2) {
        StrBuf s;
        sc.GetString(s, tables::kTrackers, from, trackerattr::kNamedValues, i);
        sc.SetS(s.CStr(), tables::kTrackers, to, trackerattr::kNamedValues, i);
        if (i + 1 >= n) break;
        const int type = sc.GetTypeAt(tables::kTrackers, from, trackerattr::kNamedValues, i + 1);
        if (type == DT_DBL) {
            sc.SetD(sc.GetD(tables::kTrackers, from, trackerattr::kNamedValues, i + 1), tables::kTrackers, to,
                    trackerattr::kNamedValues, i + 1);
        } else if (type == DT_STR) {
            StrBuf v;
            sc.GetString(v, tables::kTrackers, from, trackerattr::kNamedValues, i + 1);
            sc.SetS(v.CStr(), tables::kTrackers, to, trackerattr::kNamedValues, i + 1);
        }
    }
}

std::string PeltaQuestion(TrackerType type) {
    return std::string("Convert Pelta trackers to ") + TrackerTypeName(int(type)) +
           " and combine?\n\nThe combined tracker will be locked to prevent the Pelta tracks from being replaced. "
           "The Pelta parts of the track can also be baked (set as position keys) to allow safe editing of the "
           "other parts\n\n Press [Yes] to continue with baking\n Press [No] to continue without baking";
}

}  // namespace

int CombineSelectedTrackers(QuaScene& sc) {
    const int n = sc.GetSelectedCount();
    if (n < 2) return int(CombineResult::TooFew);
    int first = 0, last = 0;
    ActiveRange(sc, first, last);

    std::vector<ScoreItem> items;
    bool anyPelta = false;
    int prevClass = -1;
    for (int i = 0; i < n; ++i) {
        int t = -1;
        sc.GetSelected(t, i);
        // The lack of a chain link outweighs all other bonuses together, 31600 at most, as long as
        // the frame count below stays moderate. An unlinked, exported tracker with 150 valid
        // frames scores 100000 + 200 + 150 = 100350.
        double score = sc.HasChainLink(t) ? 0.0 : 100000.0;
        if (sc.GetPegged(t)) score += 10000.0;
        if (sc.GetLockAxes(t)) score += 10000.0;
        if (sc.GetLockTarget(t) != -1) score += 10000.0;
        if (sc.GetZwt(t)) score -= 1000.0;
        if (sc.GetSolveStatus(t) != 0) score += 1000.0;
        if (sc.Trackers().GetExport(t)) score += 200.0;
        if (sc.GetSeed(t)) score += 200.0;
        if (sc.GetAttr39Or32(t) != kDefaultColour) score += 200.0;
        // One point per valid frame: coverage decides between otherwise equal trackers, and more
        // than 200 extra frames outweigh one of the small bonuses.
        for (int f = first; f <= last; ++f)
            if (sc.GetStatusAtFrame(t, f) & kValid) score += 1.0;
        // Far takes precedence over solve status 2. Comparing with the previous tracker is enough,
        // because the first difference ends the function.
        const int cls = sc.GetFar(t) ? 1 : sc.GetSolveStatus(t) == 2 ? 2 : 0;
        if (i > 0 && cls != prevClass) return int(CombineResult::MixedKinds);
        prevClass = cls;
        if (sc.GetType(t) == TrackerType::PeltaPlanar) anyPelta = true;
        items.push_back({t, score});
    }
    // Stable, so trackers with equal scores stay in selection order and the choice of the best is
    // repeatable.
    std::stable_sort(items.begin(), items.end(),
                     [](const ScoreItem& a, const ScoreItem& b) { return a.score > b.score; });
    const int best = items[0].tracker;
    TrackerType type = sc.GetType(best);

    if (const int bad = CheckLocks(sc, items)) return bad;

    if (anyPelta) {
        int source = -1;
        // The result takes the type of the highest-ranked tracker that is not planar, or pattern
        // matching when all of them are planar.
        for (const ScoreItem& item : items)
            if (!IsPlanarType(sc.GetType(item.tracker))) {
                source = item.tracker;
                break;
            }
        type = source >= 0 ? sc.GetType(source) : TrackerType::PatternMatch;
        const int answer = GetUIHost().MessageBox(PeltaQuestion(type).c_str(), "Quarvelin: Convert Pelta trackers",
                                                  MB_YESNOCANCEL | MB_ICONQUESTION);
        if (answer == IDCANCEL) return int(CombineResult::Cancelled);
        // The first change to the scene, so it has to stay after the cancel check. It happens for
        // Yes and No alike.
        if (source >= 0) sc.TrackerHooks().KeyPlanarCorners(sc, source);
        if (answer == IDYES)
            for (const ScoreItem& item : items)
                if (sc.GetType(item.tracker) == TrackerType::PeltaPlanar) {
                    // Unlocked first so that the bake can write keys. Baking has to come before
                    // the frame loop below, which reads the tracks it changes.
                    sc.Lock(item.tracker, 0);
                    sc.BakeTrack(item.tracker);
                }
    }

    int obj = -1;
    sc.GetActiveObject(obj);
    int c = -1;
    sc.Create(c, obj);
    StrBuf name;
    sc.Trackers().GetName(name, best);
    sc.Trackers().SetName(c, name.CStr());
    // Has to be set before EnableFromFlags, which lays out the enable list in c's direction.
    sc.SetBackward(c, sc.IsBackward(best));
    sc.SetType(c, type);
    double wh[2];
    sc.GetSizeDefault(wh, best);
    sc.SetSizeDefault(c, wh);
    sc.GetSearchSizeDefault(wh, best);
    sc.SetSearchSizeDefault(c, wh);
    sc.Trackers().SetAttr10(c, sc.Trackers().GetAttr10(best));
    sc.Trackers().SetAttr11(c, sc.Trackers().GetAttr11(best));
    sc.SetBlendDistance(c, sc.GetBlendDistance(best));
    sc.SetKeyEvery(c, sc.GetKeyEvery(best));
    sc.Trackers().SetAttr32(c, sc.Trackers().GetAttr32(best));
    sc.Trackers().SetAttr39(c, sc.Trackers().GetAttr39(best));
    if (!sc.HasChainLink(best)) sc.ClearBlipLink(c);
    if (sc.GetFar(best)) sc.SetFar(c, 1);
    CopyNamedValues(sc, best, c);

    int exportFlag = 0, seed = 0, pegged = 0, axisCns = 0, lockAxes = 0, zwtCount = 0, nearCount = 0, farCount = 0;
    double lockValues[3] = {0.0, 0.0, 0.0};
    Vec3 nearSum, farSum;
    for (const ScoreItem& item : items) {
        const int t = item.tracker;
        exportFlag |= sc.Trackers().GetExport(t) ? 1 : 0;
        seed |= sc.GetSeed(t) ? 1 : 0;
        pegged |= sc.GetPegged(t);
        axisCns |= sc.GetAxisCnsFlags(t);
        int l = 0;
        double v[3];
        LockValues(sc, t, l, v);
        // The order of the trackers does not matter here, as CheckLocks has made sure that they
        // agree on every axis they share.
        for (int k = 0; k < 3; ++k)
            if (l & (1 << k)) lockValues[k] = v[k];
        lockAxes |= l;
        if (sc.GetSolveStatus(t) == 1) {
            Vec3 p;
            sc.GetSolvedPos(p, t);
            // Near points and far directions are summed apart, since the first are averaged as
            // positions and the second only give a direction.
            Vec3& sum = sc.GetSolvedFar(t) ? farSum : nearSum;
            sum = Vec3::Add(sum, p);
            ++(sc.GetSolvedFar(t) ? farCount : nearCount);
        }
        if (sc.GetZwt(t)) ++zwtCount;
    }
    sc.Trackers().SetExport(c, exportFlag);
    sc.SetSeed(c, seed);
    sc.SetPegged(c, pegged);
    // The union of all locked axes. Coordinates of axes that nobody locks are stored as 0.
    if (lockAxes) {
        sc.SetLockAxes(c, lockAxes);
        sc.SetSeedPos(c, Vec3{lockValues[0], lockValues[1], lockValues[2]});
    }
    // CheckLocks lets a target pass only if all later items repeat it, so the last item has it
    // whenever any item does.
    const int lastItem = items.back().tracker;
    if (sc.GetLockTarget(lastItem) != -1) {
        sc.SetLockTarget(c, sc.GetLockTarget(lastItem));
        sc.SetLockDistance(c, sc.GetLockDistance(lastItem));
    }
    // Near points win unless the new tracker is far: (1,0,0) and (3,0,0) give (2,0,0). Far
    // directions are used for a far tracker, or when there are no near points.
    if (nearCount && !sc.GetFar(c)) {
        sc.SetSolution(c, Vec3::Scale(nearSum, 1.0 / nearCount), 1);
        sc.SetSolvedFar(c, 0);
    } else if (farCount) {
        // The sum is scaled to unit length. Opposite directions can cancel to length 0, and then
        // the sum is kept to avoid dividing by it.
        const double len = std::sqrt(Vec3::Dot(farSum, farSum));
        sc.SetSolution(c, len != 0.0 ? Vec3::Scale(farSum, 1.0 / len) : farSum, 1);
        sc.SetSolvedFar(c, 1);
    }
    // One normally weighted tracker is enough to keep the result from being zero-weighted.
    if (zwtCount == int(items.size())) sc.SetZwt(c, 1);
    // Each of the low flags conflicts with the one four bits higher. If the union holds both of a
    // pair, all flags are dropped: 0x01 and 0x10 join to 0x11, which gives 0, while 0x12 is kept.
    sc.SetAxisCnsFlags(c, (axisCns & (axisCns >> 4)) ? 0 : axisCns);

    MergeChannel(sc, c, best, items, trackerattr::kSize);
    MergeChannel(sc, c, best, items, trackerattr::kSearchSize);

    // Clamped because a negative length would turn into a huge unsigned size.
    std::vector<FrameRec> recs(size_t(std::max(0, last - first + 1)));
    for (int f = first; f <= last; ++f) {
        FrameRec& r = recs[size_t(f - first)];
        double weightSum = 0.0;
        int weightKeys = 0;
        double goodW = 0.0, gx = 0.0, gy = 0.0, gfom = 0.0, vx = 0.0, vy = 0.0, vfom = 0.0;
        int goodFlags = 0, validFlags = 0, validCount = 0, lowFlags = 0;
        for (const ScoreItem& item : items) {
            const int t = item.tracker;
            const double w = std::max(0.0, sc.GetWeightAtFrame(t, f));
            // The new weight key is the mean over the trackers that have a key at this frame,
            // whether or not their position is valid.
            if (sc.FindWeightKey(t, f) >= 0) weightSum += w, ++weightKeys;
            double p[2], fom = 0.0;
            const int status = sc.GetTrackAtFrame(t, f, p, &fom, 0);
            // The two low bits are gathered from every tracker, so a frame without any position
            // still keeps its enabled state.
            lowFlags |= status & 3;
            if (!(status & kValid)) continue;
            validFlags |= status;
            ++validCount;
            vx += p[0], vy += p[1], vfom += fom;
            if (status & kLeftOut) continue;
            goodFlags |= status;
            goodW += w;
            gx += w * p[0], gy += w * p[1], gfom += w * fom;
        }
        if (weightKeys) sc.SetWeightKey(c, f, weightSum / weightKeys);
        // Weights 1 and 3 at x 0.2 and 0.4 give (0.2 + 1.2) / 4 = 0.35. If no usable tracker has
        // weight, the plain mean of all valid positions steps in, left-out ones included. The
        // flags are joined, so a key in one contributing tracker makes a key at the averaged
        // position.
        if (goodW != 0.0)
            r = FrameRec{goodFlags, gx / goodW, gy / goodW, gfom / goodW};
        else if (validCount)
            r = FrameRec{validFlags, vx / validCount, vy / validCount, vfom / validCount};
        else
            r = FrameRec{lowFlags, 0.0, 0.0, 0.0};
    }
    EnableFromFlags(sc, c, recs, first, last);
    WriteTrack(sc, c, recs, first);

    sc.Lock(c, 1);
    // Deleting shifts the indices, so c is no longer used after this; the new tracker was created
    // last and is therefore found at the end of the list.
    sc.DeleteTrackers(nullptr);
    sc.SetSelected(sc.Trackers().GetCount() - 1, 1);
    sc.RebuildSelection();
    return int(CombineResult::Combined);
}

void MergeTrackerInto(QuaScene& sc, int a, int b) {
    int first = 0, last = 0;
    ActiveRange(sc, first, last);
    sc.Lock(b, 0);
    if (sc.Trackers().GetExport(a)) sc.Trackers().SetExport(b, 1);
    if (!sc.HasChainLink(a)) sc.ClearBlipLink(b);
    if (sc.Trackers().GetAttr33(a)) sc.Trackers().SetAttr33(b, sc.Trackers().GetAttr33(a));
    // Colours pass from a only when a has a chosen one and b still has the default, so a colour
    // set on b is kept.
    if (sc.Trackers().GetAttr32(a) != kDefaultColour && sc.Trackers().GetAttr32(b) == kDefaultColour)
        sc.Trackers().SetAttr32(b, sc.Trackers().GetAttr32(a));
    if (sc.Trackers().GetAttr39(a) != kDefaultColour && sc.Trackers().GetAttr39(b) == kDefaultColour)
        sc.Trackers().SetAttr39(b, sc.Trackers().GetAttr39(a));
    // The lock settings move as one set, since axes, coordinates, target and distance only make
    // sense together. If b has locked axes of its own, nothing of a's set is taken.
    if (sc.GetLockAxes(a) && !sc.GetLockAxes(b)) {
        sc.SetLockAxes(b, sc.GetLockAxes(a));
        Vec3 p;
        sc.GetSeedPos(p, a);
        sc.SetSeedPos(b, p);
        sc.SetPegged(b, sc.GetPegged(a));
        sc.SetSeed(b, sc.GetSeed(a));
        sc.SetLockTarget(b, sc.GetLockTarget(a));
        sc.SetLockDistance(b, sc.GetLockDistance(a));
    }
    if (sc.GetAxisCnsFlags(a) && !sc.GetAxisCnsFlags(b)) sc.SetAxisCnsFlags(b, sc.GetAxisCnsFlags(a));
    // A far direction and a near position cannot be averaged, so with differing states b keeps its
    // solution. If only one tracker is solved, its position is used alone.
    if (sc.GetSolvedFar(a) == sc.GetSolvedFar(b)) {
        Vec3 sum;
        int count = 0;
        for (int t : {a, b})
            if (sc.GetSolveStatus(t) == 1) {
                Vec3 p;
                sc.GetSolvedPos(p, t);
                sum = Vec3::Add(sum, p);
                ++count;
            }
        if (count) sc.SetSolution(b, Vec3::Scale(sum, 1.0 / count), 1);
    }

    // b's weights are copied before the first key is written, because a new key can change the
    // weights read at neighbouring frames.
    std::vector<double> before(size_t(std::max(0, last - first + 1)));
    for (int f = first; f <= last; ++f) before[size_t(f - first)] = sc.GetWeightAtFrame(b, f);
    // The lower weight wins at each frame where either has a key: 0.8 in b and 0.5 in a give 0.5,
    // and a negative weight in a counts as 0.
    for (int f = first; f <= last; ++f)
        if (sc.FindWeightKey(a, f) >= 0 || sc.FindWeightKey(b, f) >= 0)
            sc.SetWeightKey(b, f, std::min(before[size_t(f - first)], std::max(0.0, sc.GetWeightAtFrame(a, f))));
    sc.SetZwt(b, sc.GetZwt(a) && sc.GetZwt(b) ? 1 : 0);

    std::vector<FrameRec> recs(before.size());
    for (int f = first; f <= last; ++f) {
        FrameRec& r = recs[size_t(f - first)];
        double pa[2], pb[2], fa = 0.0, fb = 0.0;
        const int sa = sc.GetTrackAtFrame(a, f, pa, &fa, 0), sb = sc.GetTrackAtFrame(b, f, pb, &fb, 0);
        const bool va = (sa & kValid) != 0, vb = (sb & kValid) != 0;
        // A plain mean: unlike in the combine, neither weights nor the left-out bits play a part.
        if (va && vb)
            r = FrameRec{sa | sb, (pa[0] + pb[0]) * 0.5, (pa[1] + pb[1]) * 0.5, (fa + fb) * 0.5};
        else if (va)
            r = FrameRec{sa, pa[0], pa[1], fa};
        else if (vb)
            r = FrameRec{sb, pb[0], pb[1], fb};
        else
            r = FrameRec{(sa & 3) | (sb & 3), 0.0, 0.0, 0.0};
    }
    EnableFromFlags(sc, b, recs, first, last);
    WriteTrack(sc, b, recs, first);
    // Offset keys made for b's former track do not apply to the averaged one.
    sc.ClearOffsetKeys(b);
    sc.Lock(b, 1);
}
