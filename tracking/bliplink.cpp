/*
 * Pairs the blips of a frame with those of an earlier frame, or of the other shot at the same
 * frame, and stores the pairs as index links. LinkBlips splits a request into ranges,
 * LinkBlipRange turns a range in time into one undo step, LinkRange spreads the frames over
 * workers, and LinkFrameBlips handles one frame: it copies the lists under trackerLock, searches
 * with the lock released and writes under it again. The flag blipLinksInPlace, set by
 * LinkBlipRange, decides how the links in time are written; blipRunCancel stops a run between
 * frames.
 */
#include "tracking/bliplink.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <utility>

#include "base/parallel/parallelserver.h"
#include "base/strbuf.h"
#include "base/undo.h"
#include "scene/blipaccess.h"
#include "scene/motionmodel.h"
#include "scene/quascene.h"
#include "scene/tables.h"
#include "tracking/framematch.h"
#include "tracking/motionalign.h"

namespace {

// With 7 displacements all count; with 8, two go from each end and four remain.
constexpr int kTrimFrom = 8;

// The nearest of k = 2 when the margin test passes, else -1.
int Nearest(BlipGrid& grid, double radius, double margin, int kind, int object, double x, double y) {
    // Two results are asked for so that the runner-up can be compared. With a margin of 0.002,
    // distances 0.004 and 0.005 are ambiguous and give -1; a single hit passes without the test.
    int idx[2] = {-1, -1};
    float dist[2] = {0, 0};
    const int found = grid.Query(radius, kind, object, x, y, idx, dist, 2);
    if (found < 1) return -1;
    if (found == 2 && double(dist[1]) - double(dist[0]) < margin) return -1;
    return idx[0];
}

std::vector<BlipRec> ReadBlips(QuaScene& sc, int shot, int frame) {
    std::vector<BlipRec> out(size_t(std::max(sc.GetBlipCount(shot, frame), 0)));
    for (size_t i = 0; i < out.size(); ++i) sc.GetBlip(shot, frame, int(i), out[i]);
    return out;
}

// Linking a frame in time writes to its own list and to that of the unskipped frame before it, so
// neighbouring frames must not run at once. Taking every second list position per pass keeps the
// written lists apart: positions 2 and 4 touch lists 1, 2 and 3, 4. The frames vector is held by
// reference and must outlive the task.
class LinkageTask : public ParallelTask {
public:
    LinkageTask(QuaScene& sc, int from, int to, const std::vector<int>& frames, int workers)
        : sc_(sc), from_(from), to_(to), frames_(frames), caches_(size_t(workers)) {}
    // Items are list positions pass, pass + 2, ...
    int Run(int start, int count, int worker) override {
        for (int i = start; i < start + count; ++i) {
            // Item 3 is list position 6 in pass 0 and position 7 in pass 1.
            const int frame = frames_[size_t(2 * i + pass)];
            sc_.blipRunFrame.store(frame);
            if (sc_.blipRunCancel.load()) break;
            // Each worker has a cache of its own, so the buffers need no lock.
            LinkFrameBlips(sc_, from_, frame, to_, &caches_[size_t(worker)]);
        }
        return 0;
    }
    int pass = 0;

private:
    QuaScene& sc_;
    int from_, to_;
    const std::vector<int>& frames_;
    std::vector<LinkageCache> caches_;
};

// Sorts the kept middle [drop, m - drop) of v: the values and order a whole sort leaves there.
void SortMiddle(std::vector<double>& v, size_t drop) {
    const bool finite = std::all_of(v.begin(), v.end(), [](double d) { return std::isfinite(d); });
    // With nothing to drop the whole vector is the middle.
    if (drop == 0 || !finite) {
        std::sort(v.begin(), v.end());
        return;
    }
    // Two partitions put the smallest and largest drop values outside the middle, in no order, and
    // only the middle is sorted. For 12 values and drop 3 that is positions 3 to 8.
    std::nth_element(v.begin(), v.begin() + ptrdiff_t(drop), v.end());
    std::nth_element(v.begin() + ptrdiff_t(drop), v.end() - ptrdiff_t(drop), v.end());
    std::sort(v.begin() + ptrdiff_t(drop), v.end() - ptrdiff_t(drop));
}

// The blip at (shot, frame, i) for writing in place, or null.
BlipRec* BlipInPlace(QuaScene& sc, int shot, int frame, int i) {
    // Writing through a BlipRec pointer is only valid when the stored record has exactly that
    // size; otherwise callers get null and leave the record alone.
    if (sc.GetLen(tables::kBlips, shot, frame) != int(sizeof(BlipRec))) return nullptr;
    return static_cast<BlipRec*>(sc.GetListElem(tables::kBlips, shot, frame, i));
}

// Back and forward links of every blip of frames first .. first + size - 1.
using FrameLinks = std::vector<std::vector<std::pair<int32_t, int32_t>>>;

// The outer index counts from first, so entry k belongs to frame first + k; WriteLinks relies on
// the same layout.
FrameLinks ReadLinks(QuaScene& sc, int shot, int first, int last) {
    FrameLinks out;
    for (int f = first; f <= last; ++f) {
        std::vector<std::pair<int32_t, int32_t>>& links = out.emplace_back();
        const int n = sc.GetBlipCount(shot, f);
        for (int i = 0; i < n; ++i)
            if (const BlipRec* b = BlipInPlace(sc, shot, f, i)) links.emplace_back(b->prev, b->next);
    }
    return out;
}

void WriteLinks(QuaScene& sc, int shot, int first, const FrameLinks& links) {
    for (size_t k = 0; k < links.size(); ++k)
        for (size_t i = 0; i < links[k].size(); ++i)
            if (BlipRec* b = BlipInPlace(sc, shot, first + int(k), int(i))) {
                b->prev = links[k][i].first;
                b->next = links[k][i].second;
            }
}

// A whole linking pass in time: the links of its frames before and after.
class LinkPassUndo final : public IUndo {
public:
    LinkPassUndo(QuaScene& sc, int shot, int first, FrameLinks before, FrameLinks after)
        : sc_(sc), shot_(shot), first_(first), before_(std::move(before)), after_(std::move(after)) {}
    // Only prev and next are written back, so the other fields of the blips keep their present
    // values.
    void Undo() override { WriteLinks(sc_, shot_, first_, before_); }
    void Redo() override { WriteLinks(sc_, shot_, first_, after_); }
    void GetName(StrBuf& name) const override { name.AssignC("Link Blips"); }
    int64_t MemSize() const override {
        int64_t bytes = 64;
        // Counts 8 bytes for each pair of links and 24 for each frame's vector: 100 frames of 500
        // blips come to 402400 bytes a side, 804864 in all.
        for (const FrameLinks* l : {&before_, &after_})
            for (const auto& frame : *l) bytes += 24 + int64_t(frame.size()) * 8;
        return bytes;
    }

private:
    QuaScene& sc_;
    int shot_, first_;
    FrameLinks before_, after_;
};

int LinkRange(QuaScene& sc, int A, int B, int first, int last, ParallelServer* server);

}  // namespace

// The vectors are taken by value because sorting reorders them; dy must be as long as dx. Ten
// displacements drop 2 at each end and average the 6 between. As the axes are sorted separately,
// the x and y kept may come from different blips.
void TrimmedMeanMotion(std::vector<double> dx, std::vector<double> dy, double out[2]) {
    out[0] = out[1] = 0;
    const size_t m = dx.size();
    const size_t drop = m >= size_t(kTrimFrom) ? m / 4 : 0;
    // Holds only for empty input, since a quarter from each end leaves at least half.
    if (m <= 2 * drop) return;
    SortMiddle(dx, drop);
    SortMiddle(dy, drop);
    double sx = 0, sy = 0;
    for (size_t i = drop; i < m - drop; ++i) sx += dx[i], sy += dy[i];
    out[0] = sx / double(m - 2 * drop);
    out[1] = sy / double(m - 2 * drop);
}

// Goes through the record setter and takes trackerLock itself. Links in neighbouring frames that
// point at this one are not changed.
void ClearFrameLinks(QuaScene& sc, int shot, int frame) {
    std::lock_guard hold(sc.Trackers().trackerLock);
    const int n = sc.GetBlipCount(shot, frame);
    for (int i = 0; i < n; ++i) {
        BlipRec b;
        sc.GetBlip(shot, frame, i, b);
        b.prev = b.next = -1;
        sc.SetBlip(shot, frame, i, b);
    }
}

int LinkFrameBlips(QuaScene& sc, int R, int b, int T, LinkageCache* cache) {
    if (b < sc.GetStartFrame(R) || b > sc.GetEndFrame(R)) return 0;
    const bool inTime = R == T;
    // Across a stereo pair both lists belong to the same frame, so e equals b. In time, a frame
    // without an unskipped predecessor returns 0 and keeps its links as they were.
    const int e = inTime ? sc.FindUnskippedFrame(R, b, -1) : b;
    if (e < 0) return 0;
    std::vector<BlipRec> later, earlier;
    {
        // The lock covers just the copying, so that workers can search in parallel. The links
        // found are indices into these copies; the order of the blips must not change before they
        // are written.
        std::lock_guard hold(sc.Trackers().trackerLock);
        later = ReadBlips(sc, T, b);
        earlier = ReadBlips(sc, R, e);
    }
    const int n = int(later.size()), f = int(earlier.size());
    // Without a cache the buffers live for this call only.
    LinkageCache local;
    LinkageCache& c = cache ? *cache : local;
    c.forward.assign(size_t(f), -1);
    c.back.assign(size_t(n), -1);
    c.positions.assign(size_t(2 * f), 0);

    int w = 0, h = 0;
    sc.Shots().GetImageSize(R, w, h);
    const double aspect = sc.GetAspect(R);
    // The earlier grid holds predicted positions, the later one measured positions; both searches
    // thus compare points at frame b.
    BlipGrid eg(f, w, h, aspect, &c.earlierGrid), lg(n, w, h, aspect, &c.laterGrid);

    const int mode = sc.GetMotionEstimateMode(R);
    FrameMatch match;
    bool useMatch = false;
    std::vector<MotionModel> models;
    if (mode == int(MotionEstimateMode::Pyramid) || mode == int(MotionEstimateMode::Grid)) {
        std::lock_guard hold(sc.Trackers().trackerLock);
        const int ok = inTime ? sc.GetFrameMatch(R, b, &match) : sc.GetStereoFrameMatch(R, b, &match);
        // A match made against some other frame would predict wrongly. Without a usable match or
        // model, a blip is expected where it was.
        useMatch = ok && match.referenceFrame == e;
    } else if (mode == int(MotionEstimateMode::Trackers) && inTime) {
        models.resize(size_t(sc.Count(tables::kObjects)));
        for (int o = 0; o < int(models.size()); ++o) {
            if (sc.Objects().GetShot(o) != R) continue;
            models[size_t(o)] = ObjectAlignment(sc).Compute(R, o, e, b);
            std::lock_guard hold(sc.Trackers().trackerLock);
            sc.SetFrameMotionModel(o, b, models[size_t(o)].ToEstimate());
        }
    }
    for (int i = 0; i < f; ++i) {
        const BlipRec& r = earlier[size_t(i)];
        double px = r.x, py = r.y;
        if (useMatch)
            match.Apply(r.x, r.y, px, py);
        else if (r.object >= 0 && size_t(r.object) < models.size())
            models[size_t(r.object)].Apply(r.x, r.y, px, py);
        c.positions[size_t(2 * i)] = px, c.positions[size_t(2 * i + 1)] = py;
        // Appending every blip in list order makes the grid index equal to the blip index, which
        // the links depend on.
        eg.Append(r.kind, r.object, float(px), float(py));
    }
    for (BlipRec& r : later) {
        int object = r.object;
        // The grid compares objects exactly, so a blip of the second shot is filed under its
        // primary object when there is one.
        if (!inTime && object >= 0) {
            int primary = -1;
            if (sc.GetStereoPrimary(primary, object) >= 0) object = primary;
        }
        lg.Append(r.kind, object, r.x, r.y);
    }
    const double radius = sc.GetBlipMatchS(R), margin = sc.GetBlipMarginS(R);
    std::vector<double> dx, dy;
    dx.reserve(size_t(f)), dy.reserve(size_t(f));
    for (int i = 0; i < f; ++i) {
        const BlipGridElement& ei = eg.Element(i);
        const int j = Nearest(lg, radius, margin, ei.Kind(), ei.Object(), c.positions[size_t(2 * i)],
                              c.positions[size_t(2 * i + 1)]);
        if (j < 0) continue;
        const BlipGridElement& ej = lg.Element(j);
        // The link counts only if the search back from j returns i. Since j has a single answer,
        // no later blip is linked twice. An earlier blip predicted outside the grid cannot be
        // found from j and stays unlinked.
        if (Nearest(eg, radius, margin, ej.Kind(), ej.Object(), ej.x, ej.y) != i) continue;
        c.forward[size_t(i)] = j, c.back[size_t(j)] = i;
        // Measured from the original position, not the predicted one, so the stored motion is the
        // full displacement.
        dx.push_back(double(later[size_t(j)].x) - earlier[size_t(i)].x);
        dy.push_back(double(later[size_t(j)].y) - earlier[size_t(i)].y);
    }
    // Read before dx is moved away.
    const int links = int(dx.size());
    double motion[2];
    TrimmedMeanMotion(std::move(dx), std::move(dy), motion);
    {
        std::lock_guard hold(sc.Trackers().trackerLock);
        if (inTime) {
            // In place, only next in the earlier list and prev in the later one are written; the
            // setters replace both whole lists with the copies. Either way unmatched blips get -1,
            // which clears old links.
            if (sc.blipLinksInPlace.load()) {
                for (int i = 0; i < f; ++i)
                    if (BlipRec* r = BlipInPlace(sc, R, e, i)) r->next = c.forward[size_t(i)];
                for (int j = 0; j < n; ++j)
                    if (BlipRec* r = BlipInPlace(sc, T, b, j)) r->prev = c.back[size_t(j)];
            } else {
                for (int i = 0; i < f; ++i) earlier[size_t(i)].next = c.forward[size_t(i)];
                for (int j = 0; j < n; ++j) later[size_t(j)].prev = c.back[size_t(j)];
                sc.SetBlipList(R, e, earlier.data(), f);
                sc.SetBlipList(T, b, later.data(), n);
            }
            sc.SetFrameMotion(R, b, motion);
        } else {
            sc.SetStereoLinks(R, b, c.forward.data(), f);
            sc.SetStereoLinks(T, b, c.back.data(), n);
        }
    }
    // Must follow the last use of the grids, which are empty from here on.
    eg.HandOver(c.earlierGrid);
    lg.HandOver(c.laterGrid);
    return links;
}

int LinkBlipRange(QuaScene& sc, int A, int B, int first, int last, ParallelServer* server) {
    if (A != B || first > last || sc.blipLinksInPlace.load()) return LinkRange(sc, A, B, first, last, server);
    // In time the links go straight into the lists, and the pass is undone as one unit:
    // the frames it may write are the one before first and first .. last.
    const int before = sc.FindUnskippedFrame(A, first, -1);
    // Linking frame first also writes next in the frame before it. With first = 10 and frame 9
    // skipped, the record starts at frame 8.
    const int lo = before >= 0 ? before : first;
    const bool recording = sc.suppress == 0;
    FrameLinks old;
    if (recording) {
        // Released before LinkRange, which takes the lock itself for each step.
        std::lock_guard hold(sc.Trackers().trackerLock);
        old = ReadLinks(sc, A, lo, last);
    }
    sc.blipLinksInPlace.store(true);
    const int result = LinkRange(sc, A, B, first, last, server);
    sc.blipLinksInPlace.store(false);
    std::lock_guard hold(sc.Trackers().trackerLock);
    // A cancelled pass is recorded too, so the links made up to then can be undone together.
    if (recording)
        sc.AddUndo(new LinkPassUndo(sc, A, lo, std::move(old), ReadLinks(sc, A, lo, last)));
    else
        sc.RaiseRevision();  // the writes in place bypassed the setters
    return result;
}

namespace {

int LinkRange(QuaScene& sc, int A, int B, int first, int last, ParallelServer* server) {
    if (A == B) {
        std::lock_guard hold(sc.Trackers().trackerLock);
        sc.ResetFrameMotion(A, first, last);
        sc.ResetFrameMotionModels(A, first, last);
    } else if (last >= 0) {
        std::lock_guard hold(sc.Trackers().trackerLock);
        const int32_t none = -1;
        sc.SetStereoLinks(A, last, &none, 0);
        sc.SetStereoLinks(B, last, &none, 0);
    }
    sc.blipRunFrameOffset.store(sc.GetFrameNumberOffset(A));
    const int workers = server ? server->Workers() : ParallelServer::WorkerCount();
    // A single frame, or no workers, takes the serial loop below.
    if (workers > 0 && first < last) {
        std::vector<int> frames;
        for (int fr = first; fr <= last; ++fr)
            if (!sc.IsFrameSkipped(A, fr) && !sc.IsFrameSkipped(B, fr)) frames.push_back(fr);
        const int n = int(frames.size());
        LinkageTask task(sc, A, B, frames, workers);
        for (int pass = 0; pass < 2; ++pass) {
            task.pass = pass;
            // Five frames give 3 items in the first pass (positions 0, 2, 4) and 2 in the second
            // (1, 3). The second pass may start only when the first has ended.
            const int items = pass == 0 ? (n + 1) / 2 : n / 2;
            if (items < 1) continue;
            if (server)
                server->Execute(task, 0, items, 1);
            else
                ParallelServer::Run(task, 0, items, 1);
        }
        // The result is 1 even after a cancel; only blipRunCancel tells.
        return 1;
    }
    for (int fr = first; fr <= last; ++fr) {
        sc.blipRunFrame.store(fr);
        LinkFrameBlips(sc, A, fr, B, nullptr);
        // Tested after linking, so the frame in progress is completed.
        if (sc.blipRunCancel.load()) return 0;
    }
    return 1;
}

}  // namespace

int LinkBlips(QuaScene& sc, int shot, int first, int last, ParallelServer* server) {
    if (shot < 0 || shot >= sc.GetShotCount()) return 1;
    // Cleared once for the whole request: a cancel during one range stays set and also cuts short
    // the ranges after it.
    sc.blipRunCancel.store(false);
    if (sc.IsMatchedStereoPair(shot)) {
        const int F = sc.GetStereoFirstShot(shot), S = sc.GetStereoSecondShot(shot);
        LinkBlipRange(sc, F, F, first, last, server);
        LinkBlipRange(sc, S, S, first, last, server);
        LinkBlipRange(sc, F, S, first, last, server);
    } else {
        LinkBlipRange(sc, shot, shot, first, last, server);
    }
    return 1;
}
