/*
 * Estimates how one object's image moved between two frames. ObjectAlignment::Compute first tries
 * TrackerModel and falls back on blips only when no tracker is usable and the settings enable it.
 * It then builds an AlignmentBlipSet for each frame, links neighbours, and tries the shift between
 * each strong later blip and each earlier blip of the second set. InsertHypothesis keeps the
 * survivors ordered by mean residual, and the first one becomes the translation. Tracker and blip
 * data are copied under the tracker lock, so the computation itself runs without it.
 */
#include "tracking/motionalign.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "image/bmpimage.h"
#include "image/bufferfactory.h"
#include "scene/quascene.h"
#include "settings/config.h"
#include "shot/views/frameviews.h"
#include "tracking/patternsearch.h"

namespace {

constexpr int kMaxNeighbours = 32;

int CountOf(uint32_t section, const char* key) { return std::max(ConfigGetInt(section, FourCCFromText(key)), 0); }

// A setting that is not finite would defeat the comparisons it is used in, so it counts as 0.
double ValueOf(uint32_t section, const char* key) {
    const double v = ConfigGetDouble(section, FourCCFromText(key));
    return std::isfinite(v) ? v : 0;
}

// Brings a difference of angles into -pi to pi: 3.1 - (-3.1) = 6.2 becomes about -0.083, the short
// way round.
double WrapAngle(double a) { return std::remainder(a, 2 * M_PI); }

// The tracked trackers' translation, or rotation about the centroid with two or more.
bool TrackerModel(QuaScene& sc, int object, int earlier, int later, MotionModel& out) {
    std::vector<double> e, l;
    {
        std::lock_guard hold(sc.Trackers().trackerLock);
        for (int i = 0; i < sc.Trackers().GetObjectTrackerCount(object); ++i) {
            int t = -1;
            sc.Trackers().GetObjectTracker(t, object, i);
            if (t < 0 || !sc.Trackers().GetAttr33(t)) continue;
            double a[2], b[2], fom = 0;
            // A tracker counts only when it is valid at both frames, which keeps e and l parallel:
            // entry i of each is the same tracker.
            if (!(sc.Trackers().GetTrackAtFrame(t, earlier, a, &fom, 0) & kHistValid)) continue;
            if (!(sc.Trackers().GetTrackAtFrame(t, later, b, &fom, 0) & kHistValid)) continue;
            e.insert(e.end(), {a[0], a[1]});
            l.insert(l.end(), {b[0], b[1]});
        }
    }
    const size_t n = e.size() / 2;
    if (n == 0) return false;
    double ex = 0, ey = 0, lx = 0, ly = 0;
    for (size_t i = 0; i < n; ++i) ex += e[2 * i], ey += e[2 * i + 1], lx += l[2 * i], ly += l[2 * i + 1];
    ex /= double(n), ey /= double(n), lx /= double(n), ly /= double(n);
    if (n == 1) {
        out.SetTranslation(lx - ex, ly - ey);
        return true;
    }
    double sumSin = 0, sumCos = 0;
    for (size_t i = 0; i < n; ++i) {
        const double ax = e[2 * i] - ex, ay = e[2 * i + 1] - ey, bx = l[2 * i] - lx, by = l[2 * i + 1] - ly;
        // A point lying on its centroid has no direction, so it takes no part in the angle.
        if ((ax == 0 && ay == 0) || (bx == 0 && by == 0)) continue;
        const double d = WrapAngle(std::atan2(by, bx) - std::atan2(ay, ax));
        // Summing sines and cosines averages correctly across the wrap: 3.1 and -3.1 give pi,
        // where a plain mean would give 0.
        sumSin += std::sin(d), sumCos += std::cos(d);
    }
    const double theta = sumSin == 0 && sumCos == 0 ? 0 : std::atan2(sumSin, sumCos);
    out.SetRotation(ex, ey, theta, lx, ly);
    return true;
}

// Ties at the boundary extend a count while the next entry is as strong.
int ExtendTies(const std::vector<AlignmentBlipSet::Entry>& entries, int n) {
    const int count = int(entries.size());
    while (n + 1 < count && entries[size_t(n + 1)].blip.merit == entries[size_t(n)].blip.merit) ++n;
    return n;
}

// The nearest of k = 2 finds when the margin test passes; -1 otherwise.
int Unambiguous(BlipGrid& grid, double radius, double margin, int kind, double x, double y, float* nearest) {
    int idx[2] = {-1, -1};
    float dist[2] = {0, 0};
    // A single find is accepted without the margin test. Of two, distances 1.0 and 1.3 with a
    // margin of 0.5 are too close to tell apart and give -1; nearest is then left unset.
    const int found = grid.Query(radius, kind, 0, x, y, idx, dist, 2);
    if (found < 1) return -1;
    if (found == 2 && double(dist[1]) - double(dist[0]) < margin) return -1;
    *nearest = dist[0];
    return idx[0];
}

}  // namespace

AlignmentParams AlignmentParams::FromConfig(uint32_t section) {
    AlignmentParams p;
    p.minSupport = CountOf(section, "m1st");
    p.firstSet = CountOf(section, "n1st");
    p.secondExtra = CountOf(section, "n2nd");
    p.maxKept = CountOf(section, "mmat");
    p.maxNeighbours = std::min(CountOf(section, "mxad"), kMaxNeighbours);
    p.enabled = ConfigGetInt(section, FourCCFromText("enac"));
    p.neighbourRadius = ValueOf(section, "adjd");
    p.patternTolerance = ValueOf(section, "cdis");
    p.maxShift = ValueOf(section, "mpan");
    p.centreReach = ValueOf(section, "rctr");
    return p;
}

AlignmentBlipSet::AlignmentBlipSet(QuaScene& sc, int shot_, int object_, int frame_, const AlignmentParams& params)
    : shot(shot_), object(object_), frame(frame_) {
    {
        std::lock_guard hold(sc.Trackers().trackerLock);
        const int count = sc.GetBlipCount(shot, frame);
        int16_t firstSize = 0;
        for (int i = 0; i < count; ++i) {
            BlipRec b;
            sc.GetBlip(shot, frame, i, b);
            if (i == 0) firstSize = b.size;
            // Reading stops at the first blip whose size differs from that of the first in the
            // list, so a set holds one size only. The test comes before the object filter and so
            // applies to blips of other objects too.
            if (b.size != firstSize) break;
            if (b.object == object) entries.push_back({i, b, {}});
        }
    }
    // A stable sort keeps blips of equal merit in the frame's order, so the choice of the
    // strongest is repeatable.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry& a, const Entry& b) { return a.blip.merit > b.blip.merit; });
    const int count = int(entries.size());
    n1 = ExtendTies(entries, std::min(count, params.firstSet));
    // The sum is taken in 64 bits because secondExtra may be as large as an int holds; the minimum
    // with count brings it back into range.
    n2 = ExtendTies(entries, int(std::min<int64_t>(count, int64_t(n1) + params.secondExtra)));
    int w = 0, h = 0;
    sc.Shots().GetImageSize(shot, w, h);
    grid = std::make_unique<BlipGrid>(n2, w, h, sc.GetAspect(shot), nullptr);
    // Blips are appended in entry order because the indices that queries return are used directly
    // as indices into entries.
    for (int i = 0; i < n2; ++i)
        grid->Append(entries[size_t(i)].blip.kind, 0, entries[size_t(i)].blip.x, entries[size_t(i)].blip.y);
}

void AlignmentBlipSet::FindNeighbours(double radius, bool anyNeighbour, int maxNeighbours) {
    std::vector<int> idx(size_t(std::max(maxNeighbours, 1)));
    std::vector<float> dist(idx.size());
    for (int i = 0; i < n2; ++i) {
        Entry& e = entries[size_t(i)];
        e.neighbours.clear();
        if (maxNeighbours < 1) continue;
        // The query can return the blip itself, which is dropped below but still uses up a place:
        // with maxNeighbours 4 that leaves at most three others. Kind is passed as -1 here, and
        // kinds are compared later, when patterns are matched.
        const int found = grid->Query(radius, -1, 0, e.blip.x, e.blip.y, idx.data(), dist.data(), maxNeighbours);
        for (int k = 0; k < found; ++k)
            if (idx[size_t(k)] != i && (anyNeighbour || idx[size_t(k)] < n1)) e.neighbours.push_back(idx[size_t(k)]);
    }
}

void InsertHypothesis(std::vector<ShiftHypothesis>& list, const ShiftHypothesis& h, int maxKept) {
    // With residuals 1, 2, 4 and maxKept 3, a new 2 goes after the old 2 and the 4 falls off the
    // end. A maxKept of 0 keeps nothing.
    const auto at = std::upper_bound(list.begin(), list.end(), h.meanResidual,
                                     [](double v, const ShiftHypothesis& x) { return v < x.meanResidual; });
    if (at == list.end() && int(list.size()) >= maxKept) return;
    list.insert(at, h);
    if (int(list.size()) > maxKept) list.resize(size_t(std::max(maxKept, 0)));
}

MotionModel ObjectAlignment::Compute(int shot, int object, int earlierFrame, int laterFrame) {
    QuaScene& sc = scene;
    MotionModel model;
    params = AlignmentParams::FromConfig(uint32_t(sc.GetConfigSection(object)));
    if (TrackerModel(sc, object, earlierFrame, laterFrame, model)) return model;
    if (!params.enabled) return model;

    later.emplace(sc, shot, object, laterFrame, params);
    earlier.emplace(sc, shot, object, earlierFrame, params);
    // The two sides differ on purpose: each neighbour of a later blip must be found again, so only
    // strong ones are asked for, while the earlier side offers its weaker blips as possible
    // partners.
    later->FindNeighbours(params.neighbourRadius, false, params.maxNeighbours);
    earlier->FindNeighbours(params.neighbourRadius, true, params.maxNeighbours);
    int w = 0, h = 0;
    sc.Shots().GetImageSize(shot, w, h);
    // Converts pixels to normalised units: a size of 12 in an image 1920 wide is 0.0125. A width
    // of 0 gives 0, and then no neighbour can match.
    bSize = w > 0 ? double(sc.GetBlipSizeB(shot)) * 2 / w : 0;
    radius = sc.GetBlipMatchB(shot), margin = sc.GetBlipMarginB(shot);

    kept.clear();
    for (int i = 0; i < later->n1; ++i)
        for (int j = 0; j < earlier->n2; ++j) EvaluateShiftHypothesis(i, j);
    // When no hypothesis survives, the model is returned as it was constructed.
    if (!kept.empty()) model.SetTranslation(kept.front().shiftX, kept.front().shiftY);
    return model;
}

void ObjectAlignment::EvaluateShiftHypothesis(int i, int j) {
    const AlignmentBlipSet& A = *later;
    const AlignmentBlipSet& B = *earlier;
    const AlignmentParams& p = params;
    const BlipRec& ai = A.entries[size_t(i)].blip;
    // The cheap tests on position and shift come first, since this runs for every pair of blips.
    if (std::abs(ai.x) > p.centreReach || std::abs(ai.y) > p.centreReach) return;
    const BlipRec& bj = B.entries[size_t(j)].blip;
    const double sx = double(ai.x) - bj.x, sy = double(ai.y) - bj.y;
    if (std::abs(sx) > p.maxShift || std::abs(sy) > p.maxShift) return;
    // Every neighbour of the later blip needs an earlier neighbour of compatible kind at nearly
    // the same relative offset; one miss rejects the shift. A blip without neighbours passes.
    for (int k : A.entries[size_t(i)].neighbours) {
        const BlipRec& ak = A.entries[size_t(k)].blip;
        const double ox = double(ak.x) - ai.x, oy = double(ak.y) - ai.y;
        bool matched = false;
        for (int n : B.entries[size_t(j)].neighbours) {
            const BlipRec& bn = B.entries[size_t(n)].blip;
            if (!BlipKindsCompatible(bn.kind, ak.kind)) continue;
            if (std::hypot(ox - (double(bn.x) - bj.x), oy - (double(bn.y) - bj.y)) < p.patternTolerance * bSize) {
                matched = true;
                break;
            }
        }
        if (!matched) return;
    }
    int support = 0;
    double residual = 0;
    for (int q = 0; q < A.n1; ++q) {
        const BlipRec& ap = A.entries[size_t(q)].blip;
        float d1 = 0, d2 = 0;
        // A strong later blip is moved back by the shift to find its earlier partner, which is
        // then moved forward and must lead to the same blip. With sx 0.05, a blip at x 0.40 is
        // looked up at 0.35. Requiring both directions stops two blips from claiming one partner.
        const int nb = Unambiguous(*B.grid, radius, margin, ap.kind, ap.x - sx, ap.y - sy, &d1);
        if (nb < 0) continue;
        const BlipRec& bq = B.entries[size_t(nb)].blip;
        const int na = Unambiguous(*A.grid, radius, margin, bq.kind, bq.x + sx, bq.y + sy, &d2);
        if (na != q) continue;
        ++support;
        residual += double(d1) + double(d2);
    }
    // The test for 0 is needed besides minSupport, which may itself be 0, because the mean divides
    // by support.
    if (support < p.minSupport || support == 0) return;
    InsertHypothesis(kept, {i, j, sx, sy, support, residual / support}, p.maxKept);
}

int DrawAlignmentBlips(QuaScene& scene, const AlignmentBlipSet& set, const char* path) {
    int w = 0, h = 0;
    scene.Shots().GetImageSize(set.shot, w, h);
    if (w < 1 || h < 1) return 0;
    BmpImage picture;
    picture.Init24(w, h, nullptr);
    if (!picture.pixels) return 0;
    const ImgRect whole{0, 0, w, h};
    RectBgr8* source = GetFrameRGB24(scene, set.shot, set.frame, &whole, nullptr);
    for (int y = 0; y < h; ++y) {
        // Picture rows are stored bottom up, so image row y goes to lastRow - y. The picture's
        // stride is in bytes, the source's in pixels, hence the factor 3 below.
        uint8_t* row = picture.pixels + size_t(picture.lastRow - y) * size_t(picture.stride);
        if (source && source->pixels && source->width == w && source->height > y)
            std::memcpy(row, source->pixels + size_t(y) * size_t(source->stride) * 3, size_t(w) * 3);
        else
            std::memset(row, 0, size_t(w) * 3);
    }
    FreeRectBgr8(source);
    for (size_t i = 0; i < set.entries.size(); ++i) {
        const uint32_t colour = int(i) < set.n1 ? 0xFF0000u : int(i) < set.n2 ? 0xFFFF00u : 0x0000FFu;
        // The inverse of the pixel-centre mapping: at width 720, x = -1 + 1 / 720 is the centre of
        // pixel 0.
        const double px = std::rint((double(set.entries[i].blip.x) + 1) * w / 2 - 0.5);
        const double py = std::rint((double(set.entries[i].blip.y) + 1) * h / 2 - 0.5);
        // Positions off the frame (or not finite) are not drawn.
        if (px >= 0 && px < w && py >= 0 && py < h) picture.SetPixel24(int(px), int(py), colour);
    }
    const int written = picture.Write(path);
    picture.Free();
    return written;
}
