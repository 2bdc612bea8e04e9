/*
 * Holds a few trackers of a block in place so that a solve cannot drift in origin, orientation or
 * scale. UpdateTemporaries finds out which of these are free and passes the flags to the tripod or
 * the normal builder, which picks trackers and records their present positions, directions and
 * distances in the block's hwire_ fields. AddTemporaryRows later compares the current positions
 * with those fields and adds the differences to the normal equations. The fields are the only link
 * between the two stages, and a record of -1 switches its row off, so a builder clears them before
 * filling in its own set.
 */
#include "solver/temporaries.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "base/portablerand.h"
#include "solver/bundleterms.h"
#include "solver/cnsvalues.h"
#include "solver/cranker.h"
#include "solver/nailflags.h"

namespace {

constexpr int kMaxCandidates = 200;
constexpr int kCountFilterMin = 10;
// The largest float value, used to start the bounding box inside out so that the first candidate
// sets both bounds.
constexpr double kBoxStart = 3.4028234663852886e38;

struct V3 {
    double x = 0.0, y = 0.0, z = 0.0;
    double operator[](int k) const { return k == 0 ? x : (k == 1 ? y : z); }
};

V3 Of(const DMat31& m) { return {m.data[0], m.data[1], m.data[2]}; }
void Put(DMat31& m, const V3& v) {
    m.data[0] = v.x;
    m.data[1] = v.y;
    m.data[2] = v.z;
}
V3 Sub(const V3& a, const V3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
V3 Scale(const V3& a, double s) { return {a.x * s, a.y * s, a.z * s}; }
double Dot(const V3& a, const V3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
V3 Cross(const V3& a, const V3& b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
double Len(const V3& a) { return std::sqrt(Dot(a, a)); }
// Zero for a zero vector, so a degenerate pick adds empty rows rather than NaN.
V3 Unit(const V3& a) {
    const double l = Len(a);
    return l > 0.0 ? Scale(a, 1.0 / l) : V3{};
}

V3 PosOf(const CrankObj& o, int r) { return Of(o.trackers[r]->pos); }

// Counts the frames on which the tracker carries weight, which serves as a measure of how well it
// is observed.
int Weighted(const TrackerEntry& t) {
    int n = 0;
    for (const TrackerSample& s : t.observations) n += s.weight != 0.0f ? 1 : 0;
    return n;
}

// Positions in the block's tracker list, with -1 for a slot not chosen. Both pickers test for a
// slot that is still -1 to report failure.
struct Picked {
    int F = -1, S = -1, T = -1;
};

// Frames past the end of the list read as unset, so a short camValid means not valid and a short
// at_hold means not held.
bool Flag(const std::vector<uint8_t>& v, int f) { return f < int(v.size()) && v[f]; }

// Chooses n trackers with solved, finite positions, aiming for ones that are well spread without
// being outliers. On failure out may be partly filled, so callers must use it only after true.
bool PickNormal(SolveReport& report, CrankObj& o, int n, Picked& out) {
    const char* name = o.name.c_str();
    if (o.np() == 0) {
        SolverLogPrintf(report, "%s: Couldn't make constraints because there aren't any trackers", name);
        return false;
    }
    std::vector<int> cand;
    std::vector<uint8_t> listed(o.np(), 0);
    int first = 0;
    while (first < o.nframe && !Flag(o.camValid, first)) ++first;
    // The limit is checked between frames, not between trackers. With 190 candidates after one
    // frame and 30 new ones on the next, the list ends at 220.
    for (int f = first; f < o.nframe && int(cand.size()) < kMaxCandidates; ++f) {
        if (!Flag(o.camValid, f) || Flag(o.at_hold, f) || Flag(o.freeze, f)) continue;
        for (int r = 0; r < o.np(); ++r) {
            const TrackerEntry& t = *o.trackers[r];
            if (listed[r] || !t.valid || t.isFar || f >= int(t.observations.size()) ||
                !(t.observations[f].weight > 0.0f))
                continue;
            // A tracker enters once, at the first usable frame where it has weight, so the list is
            // ordered by first appearance.
            listed[r] = 1;
            cand.push_back(r);
        }
    }
    if (int(cand.size()) >= kCountFilterMin) {
        std::vector<int> counts;
        for (int r : cand) counts.push_back(Weighted(*o.trackers[r]));
        std::vector<int> sorted = counts;
        std::sort(sorted.begin(), sorted.end());
        // Only the middle half by observation count stays. With 12 candidates the bounds are the
        // 4th and the 10th smallest count. The bounds themselves are included, so ties survive and
        // the list cannot become empty.
        const int m = int(sorted.size()), lo = sorted[m / 4], hi = sorted[3 * m / 4];
        std::vector<int> kept;
        for (int i = 0; i < m; ++i)
            if (counts[i] >= lo && counts[i] <= hi) kept.push_back(cand[i]);
        cand.swap(kept);
    }
    // 4.
    std::vector<RecordPosition> pts;
    double blo[3] = {kBoxStart, kBoxStart, kBoxStart}, bhi[3] = {-kBoxStart, -kBoxStart, -kBoxStart};
    for (int r : cand) {
        RecordPosition q;
        q.record = r;
        for (int k = 0; k < 3; ++k) {
            q.pos[k] = o.trackers[r]->pos.data[k];
            blo[k] = std::min(blo[k], q.pos[k]);
            bhi[k] = std::max(bhi[k], q.pos[k]);
        }
        pts.push_back(q);
    }
    const int count = int(pts.size());
    // A single anchor is the tracker nearest the median position. The median is taken per axis, so
    // it need not coincide with a tracker. Linked trackers help to place it but cannot be chosen.
    if (n == 1) {
        if (count == 0) return false;
        V3 med;
        double* mc[3] = {&med.x, &med.y, &med.z};
        for (int k = 0; k < 3; ++k) {
            std::vector<double> v;
            for (const RecordPosition& q : pts) v.push_back(q.pos[k]);
            std::sort(v.begin(), v.end());
            *mc[k] = v[count / 2];
        }
        double best = 0.0;
        for (const RecordPosition& q : pts) {
            if (o.trackers[q.record]->link) continue;
            const double d = Len(Sub(V3{q.pos[0], q.pos[1], q.pos[2]}, med));
            if (out.F < 0 || d < best) out.F = q.record, best = d;
        }
        return out.F >= 0;
    }
    // With no candidates the box is still inside out: ex is clamped to 0 while ey and ez are
    // hugely negative. None of the axis tests then holds, and control reaches the error branch,
    // just as it does when all points coincide.
    const double ex = std::max(0.0, bhi[0] - blo[0]), ey = bhi[1] - blo[1], ez = bhi[2] - blo[2];
    int axis;
    if (ez > std::max(ex, ey))
        axis = 2;
    else if (ex >= ey && ex > 0.0)
        axis = 0;
    else if (ey > ex)
        axis = 1;
    else {
        if (count > 0) {
            SolverLogPrintf(report, "%s: all the solved trackers are at the same location?", name);
        } else {
            SolverLogPrintf(report, "%s: No trackers with solved 3-D positions; all are unsolved, far, or linked.",
                            name);
            SolverLogPrintf(report, "%s: Are you doing a 3D solve, but all trackers are Far? That won't work.", name);
        }
        return false;
    }
    // Sorting along the widest axis lets the code below trim from the two ends. The stable sort
    // keeps the choice repeatable when coordinates are equal.
    std::stable_sort(pts.begin(), pts.end(),
                     [axis](const RecordPosition& a, const RecordPosition& b) { return a.pos[axis] < b.pos[axis]; });
    // 7.
    const int k = count < 51 ? int(std::floor(0.2 * count)) : int(std::floor(0.4 * count));
    const double m = pts[count / 2].pos[axis];
    int lo = 0, hi = count - 1;
    // Drops k points one at a time from whichever end lies farther from the median; a tie drops
    // the low end. Of 20 points 4 go, of 100 points 40. The two ends that remain are well
    // separated without being the extremes.
    for (int i = 0; i < k && lo <= hi; ++i) {
        if (std::fabs(pts[hi].pos[axis] - m) > std::fabs(pts[lo].pos[axis] - m))
            --hi;
        else
            ++lo;
    }
    // 8.
    if (hi - lo + 1 < 2 || pts[lo].record == pts[hi].record) {
        SolverLogPrintf(report, "%s: there aren't two distinct trackers", name);
        return false;
    }
    out.F = pts[lo].record;
    out.S = pts[hi].record;
    const V3 pF = PosOf(o, out.F), pS = PosOf(o, out.S);
    // After trimming, the two ends can still share a position, which would give neither a
    // direction nor a distance to hold.
    if (pF.x == pS.x && pF.y == pS.y && pF.z == pS.z) {
        SolverLogPrintf(report, "%s: trackers at same location A", name);
        return false;
    }
    if (n < 3) return true;
    // 9.
    std::vector<RecordScore> scores;
    // The third tracker should lie well off the line through the first two. Heron's formula gives
    // the triangle's area, and twice the area over the longest side is its height: sides 3, 4, 5
    // have area 6 and score 2.4. Points on the line score 0, and the clamp stops rounding from
    // putting a negative number under the root.
    const double a = Len(Sub(pS, pF));
    for (int i = lo; i <= hi; ++i) {
        const int r = pts[i].record;
        if (r == out.F || r == out.S || o.trackers[r]->link) continue;
        const V3 p = PosOf(o, r);
        const double b = Len(Sub(p, pF)), d = Len(Sub(p, pS));
        const double h = 0.5 * (a + b + d);
        const double area = std::sqrt(std::max(0.0, h * (h - a) * (h - b) * (h - d)));
        const double longest = std::max({a, b, d});
        scores.push_back({r, longest > 0.0 ? 2.0 * area / longest : 0.0});
    }
    if (scores.empty()) return false;
    std::stable_sort(scores.begin(), scores.end(),
                     [](const RecordScore& x, const RecordScore& y) { return x.score < y.score; });
    // Takes the upper quartile, not the top score, so a stray distant point is less likely to win.
    // Of 8 scores it is the 7th smallest; with four or fewer it is the highest.
    out.T = scores[3 * scores.size() / 4].record;
    return true;
}

// The tripod counterpart of PickNormal. It uses far trackers only, whose positions serve as
// directions from the camera. It fails without a message when there are too few, and the caller
// reports that.
bool PickTripod(SolveReport& report, CrankObj& o, int n, Picked& out) {
    if (o.np() == 0) {
        SolverLogPrintf(report, "%s: Couldn't make constraints because there aren't any trackers", o.name.c_str());
        return false;
    }
    std::vector<RecordCount> cand;
    for (int r = 0; r < o.np(); ++r) {
        const TrackerEntry& t = *o.trackers[r];
        if (!t.valid || !t.isFar) continue;
        const int w = Weighted(t);
        if (w > 0) cand.push_back({r, w});
    }
    const int count = int(cand.size());
    if (count < n) return false;
    std::stable_sort(cand.begin(), cand.end(),
                     [](const RecordCount& x, const RecordCount& y) { return x.count < y.count; });
    // The list is sorted by rising count, so the last entry is the most observed tracker.
    out.F = cand.back().record;
    if (n < 2) return true;
    const V3 uF = Unit(PosOf(o, out.F));
    double best = 1.0;
    // Looks for the direction closest to a right angle with the first, meaning the smallest
    // absolute cosine. From six candidates on, only the best observed third competes: with 9,
    // entries 6 to 8. The cosine must fall below 1, so parallel directions alone leave S at -1 and
    // the pick fails.
    for (int i = count < 6 ? 0 : 2 * count / 3; i < count; ++i) {
        const int r = cand[i].record;
        if (o.trackers[r]->link) continue;
        const double d = std::fabs(Dot(uF, Unit(PosOf(o, r))));
        if (d < best) best = d, out.S = r;
    }
    return out.S >= 0;
}

void BuildNormal(SolveReport& report, CrankObj& o, int flags) {
    // Scale alone or with origin needs a pair to measure, origin alone one point, and whatever
    // involves orientation a full triangle.
    const int need = (flags == 1 || flags == 5) ? 2 : (flags == 4 ? 1 : 3);
    Picked p;
    if (!PickNormal(report, o, need, p)) {
        // Leaving before ClearTemporaries keeps the previous set and its flags as they were.
        SolverLogPrintf(report, "Couldn't create needed temporary constraints");
        return;
    }
    ClearTemporaries(o);
    const V3 pF = PosOf(o, p.F);
    if (flags & gauge::kOrigin) {
        o.hwire_porig = p.F;
        Put(o.hwire_orig, pF);
    }
    const auto distance = [&] {
        o.hwire_dp1 = p.F;
        o.hwire_dp2 = p.S;
        o.hwire_d = Len(Sub(pF, PosOf(o, p.S)));
    };
    // With everything free, seven rows are needed. Pinning F and S gives six, and holding T in the
    // plane of the three points adds the seventh, which stops rotation about the line from F to S.
    if (flags == 7 && o.glitch_mode == 0) {
        const V3 pS = PosOf(o, p.S), pT = PosOf(o, p.T);
        o.hwire_psecond = p.S;
        Put(o.hwire_second, pS);
        o.hwire_plane1 = p.T;
        // A plane2 of -1 selects the one-point form in AddTemporaryRows, which measures against
        // the fixed offset hwire_plnd.
        o.hwire_plane2 = -1;
        const V3 nrm = Unit(Cross(Sub(pS, pF), Sub(pT, pF)));
        Put(o.hwire_plnrm, nrm);
        o.hwire_plnd = Dot(pF, nrm);
    } else if (flags == 7) {
        o.hwire_frame = -2;
        // Withdraws the origin pin set above, so that this mode holds only the distance.
        o.hwire_porig = -1;
        distance();
    } else if (flags == 1 || flags == 5) {
        distance();
    } else if (flags == 2 || flags == 3 || flags == 6) {
        const V3 pS = PosOf(o, p.S), pT = PosOf(o, p.T);
        o.hwire_axis1 = p.F;
        o.hwire_axis2 = p.S;
        const V3 u = Unit(Sub(pS, pF));
        // The helper axis must not be parallel to u, or the cross product vanishes. A u.z of 0.3
        // uses the z axis, a u.z of 0.9 the x axis.
        const V3 h = std::fabs(u.z) < 0.5 ? V3{0.0, 0.0, 1.0} : V3{1.0, 0.0, 0.0};
        const V3 q1 = Unit(Cross(u, h));
        Put(o.hwire_perpax1, q1);
        Put(o.hwire_perpax2, Unit(Cross(u, q1)));
        // Naming two records selects the form that holds only their difference, so the roll is
        // fixed while the block can still move as a whole.
        o.hwire_plane1 = p.F;
        o.hwire_plane2 = p.T;
        Put(o.hwire_plnrm, Unit(Cross(Sub(pS, pF), Sub(pT, pF))));
        // The axis rows leave the spacing of F and S open. Holding it along u closes the scale as
        // well.
        if (flags & gauge::kScale) {
            o.hwire_along1 = p.F;
            o.hwire_along2 = p.S;
            Put(o.hwire_along, u);
            o.hwire_d = Len(Sub(pF, pS));
        }
    }
    // UpdateTemporaries compares these flags with the next request, so they are set only once the
    // set is complete.
    o.hwire_nail = flags;
}

void BuildTripod(SolveReport& report, CrankObj& o, int flags) {
    const int need = (flags & gauge::kOrientation) ? 2 : ((flags & gauge::kOrigin) ? 1 : 0);
    Picked p;
    if (need > 0 && !PickTripod(report, o, need, p)) {
        SolverLogPrintf(report, "Couldn't create needed temporary constraints");
        return;
    }
    ClearTemporaries(o);
    if (flags & gauge::kOrigin) {
        o.hwire_porig = p.F;
        Put(o.hwire_orig, PosOf(o, p.F));
        if (flags & gauge::kOrientation) {
            o.hwire_plane1 = p.S;
            o.hwire_plane2 = -1;
            // The plane contains both directions and the camera centre, hence the offset of 0.
            // With F pinned, S may slide within the plane but not leave it, which removes the roll
            // about F.
            Put(o.hwire_plnrm, Unit(Cross(PosOf(o, p.S), PosOf(o, p.F))));
            o.hwire_plnd = 0.0;
        }
    } else if (flags & gauge::kOrientation) {
        o.hwire_plane1 = p.F;
        o.hwire_plane2 = p.S;
        Put(o.hwire_plnrm, Unit(Cross(PosOf(o, p.S), PosOf(o, p.F))));
    }
    // Nothing is held for scale here, so its bit is dropped: a request of 7 is recorded as 6.
    o.hwire_nail = flags & ~gauge::kScale;
}

struct Rows {
    NormalSystem& normal;
    const CrankObj& o;
    bool Usable(int r) const { return r >= 0 && r < o.np(); }
    int Col(int r) const { return o.trackers[r]->pCol; }
    V3 P(int r) const { return PosOf(o, r); }
    // Blocks on one column are summed first; a record without a column adds no block.
    void Add(int ra, const V3& ja, int rb, const V3& jb, double rhs) const {
        // A residual that is infinite or not a number drops the whole row, since one such value
        // would spread through the sums of the normal equations.
        if (!std::isfinite(rhs)) return;
        int a = Col(ra), b = rb >= 0 ? Col(rb) : -1;
        V3 A = ja, B = jb;
        if (a >= 0 && a == b) {
            A = {ja.x + jb.x, ja.y + jb.y, ja.z + jb.z};
            b = -1;
        }
        // Moves the remaining block into the first slot when only the second record has a column.
        // If neither has one, the row is skipped.
        if (a < 0) std::swap(a, b), std::swap(A, B);
        if (a < 0) return;
        const double Ja[3] = {A.x, A.y, A.z}, Jb[3] = {B.x, B.y, B.z};
        AddTrackerTerm(normal, a, Ja, b, Jb, rhs);
    }
};

}  // namespace

int NeededGaugeFlags(const SolveProblem& problem, int object) {
    return NailFlagsWith(problem, TempConstraintRand(), object, -2, -1, nullptr);
}

void ClearTemporaries(CrankObj& o) {
    o.hwire_nail = 0;
    o.hwire_frame = -1;
    o.hwire_axis1 = o.hwire_axis2 = o.hwire_plane1 = o.hwire_plane2 = -1;
    o.hwire_porig = o.hwire_psecond = o.hwire_dp1 = o.hwire_dp2 = -1;
    o.hwire_along1 = o.hwire_along2 = -1;
    o.hwire_pathf1 = o.hwire_pathf2 = -1;
    for (DMat31* v :
         {&o.hwire_perpax1, &o.hwire_perpax2, &o.hwire_plnrm, &o.hwire_orig, &o.hwire_second, &o.hwire_along})
        v->Zero();
    o.hwire_plnd = 0.0;
    o.hwire_d = 0.0;
}

int UsesTracker(const CrankObj& o, int t) {
    // Unused slots hold -1, so without this test a negative t would match them and look like a
    // tracker in use.
    if (t < 0) return 0;
    for (int r : {o.hwire_axis1, o.hwire_axis2, o.hwire_plane1, o.hwire_plane2, o.hwire_porig, o.hwire_psecond,
                  o.hwire_dp1, o.hwire_dp2, o.hwire_along1, o.hwire_along2})
        if (r == t) return 1;
    return 0;
}

void UpdateTemporaries(const SolveProblem& problem, SolveReport& report, CrankObj& o, bool reuse) {
    if (o.anyCamValid == 0 || o.seed_mode == SolveMode::Disabled || o.seed_mode == SolveMode::IndividualMocap ||
        o.seed_mode == SolveMode::VorlTrack || problem.StereoRole(o.object) == -1)
        return;
    int flags = o.hwire_nail;
    if (!reuse) {
        flags = NeededGaugeFlags(problem, o.object);
        // Unchanged flags keep the present picks and their recorded targets, so the held points do
        // not change from one adjustment to the next.
        if (flags == o.hwire_nail) return;
    }
    if (flags == 0)
        ClearTemporaries(o);
    else if (o.tripod)
        BuildTripod(report, o, flags);
    else
        BuildNormal(report, o, flags);
}

void TrackerDropped(const SolveProblem& problem, SolveReport& report, CrankObj& o, int t) {
    if (!UsesTracker(o, t)) return;
    ClearTemporaries(o);
    // ClearTemporaries has just set hwire_nail to 0, and reuse takes the flags from there, so this
    // call builds nothing. The next call without reuse finds a nonzero need different from 0 and
    // picks new trackers.
    UpdateTemporaries(problem, report, o, true);
}

void AddTemporaryRows(CrankObj& o, NormalSystem& normal, bool add, double s) {
    if (!add) return;
    const Rows R{normal, o};
    // The right-hand sides are target minus current, scaled by s, hence the minus sign where the
    // row uses the measured drift itself.
    const double a = o.weightMultiplier, b = -a * s;
    if (R.Usable(o.hwire_axis1) && R.Usable(o.hwire_axis2)) {
        const V3 d = Sub(R.P(o.hwire_axis2), R.P(o.hwire_axis1));
        // Sideways drift of the second point relative to the first is driven to zero in both
        // perpendicular directions. For d = (10, 0.2, 0), p = (0, 1, 0), a = 1 and s = 0.1 the
        // right-hand side is -0.02. Sliding along the axis costs nothing.
        for (const DMat31* pm : {&o.hwire_perpax1, &o.hwire_perpax2}) {
            const V3 p = Of(*pm);
            R.Add(o.hwire_axis1, Scale(p, -a), o.hwire_axis2, Scale(p, a), b * Dot(d, p));
        }
    }
    const V3 n = Of(o.hwire_plnrm);
    if (o.hwire_plane2 >= 0) {
        if (R.Usable(o.hwire_plane1) && R.Usable(o.hwire_plane2)) {
            const V3 d = Sub(R.P(o.hwire_plane2), R.P(o.hwire_plane1));
            R.Add(o.hwire_plane1, Scale(n, -a), o.hwire_plane2, Scale(n, a), b * Dot(d, n));
        }
    } else if (R.Usable(o.hwire_plane1)) {
        R.Add(o.hwire_plane1, Scale(n, a), -1, V3{}, b * (Dot(R.P(o.hwire_plane1), n) - o.hwire_plnd));
    }
    // Three rows, one per coordinate, pull the tracker back to its recorded position. An unset
    // record of -1 fails Usable and adds none.
    const auto pin = [&](int r, const DMat31& at) {
        if (!R.Usable(r)) return;
        const V3 p = R.P(r);
        for (int k = 0; k < 3; ++k) {
            V3 e;
            (k == 0 ? e.x : (k == 1 ? e.y : e.z)) = a;
            R.Add(r, e, -1, V3{}, a * s * (at.data[k] - p[k]));
        }
    };
    pin(o.hwire_porig, o.hwire_orig);
    pin(o.hwire_psecond, o.hwire_second);
    // A held distance of 0 has no direction to hold it along.
    if (R.Usable(o.hwire_dp1) && R.Usable(o.hwire_dp2) && o.hwire_d > 0.0) {
        const V3 delta = Sub(R.P(o.hwire_dp1), R.P(o.hwire_dp2));
        const double m = 1.0 / o.hwire_d;
        // This residual is relative to the held distance and takes neither weightMultiplier nor s:
        // a target of 10 with a current length of 9.8 gives 0.02.
        R.Add(o.hwire_dp1, Scale(delta, o.wld_scale * m), o.hwire_dp2, Scale(delta, -o.wld_scale * m),
              (o.hwire_d - Len(delta)) * m);
    }
    // Measures the spacing along the recorded direction, not as a length, so the row stays linear
    // in both positions. The axis rows hold the sideways part.
    if (R.Usable(o.hwire_along1) && R.Usable(o.hwire_along2)) {
        const V3 u = Of(o.hwire_along);
        const V3 d = Sub(R.P(o.hwire_along2), R.P(o.hwire_along1));
        R.Add(o.hwire_along1, Scale(u, -a), o.hwire_along2, Scale(u, a), a * s * (o.hwire_d - Dot(d, u)));
    }
}
