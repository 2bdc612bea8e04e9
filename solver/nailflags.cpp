/*
 * Works out which global freedoms of an object's solve (position, rotation, scale) its locks leave
 * open. NailFlagsWith fills a NailAnalysis through Collect, once for a lone object and twice for a
 * stereo pair, then calls Evaluate. Collect turns tracker and path locks into points and locks,
 * tied together by index. Evaluate places the points, applies the locks and takes the rank of a
 * six-column motion matrix. In the result a set bit means open: bit 0 scale, bit 1 rotation or
 * translation, bit 2 an axis that no near point locks.
 */
#include "solver/nailflags.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "base/portablerand.h"
#include "solver/cranker.h"

namespace {

// kAbsolute and kOtherObject are negative because a partner of 0 or more is a point index.
// kDistance is a value of kind, which otherwise holds a mask with axis bits 1, 2 and 4.
constexpr int kAbsolute = -3;
constexpr int kOtherObject = -1;
constexpr int kDistance = -2;
constexpr int kAtOrigin = 8;
constexpr int kRigKnown = 1;
constexpr int kRigAsIs = 0;
constexpr int kRigFixed = 2;
constexpr int kIODKnownBit = 1;

// With entry set the point stands for a tracker, and Evaluate gives it a random place. With entry
// null it is a locked path position and starts from the coordinates Collect stored.
struct NailPoint {
    double p[3] = {0.0, 0.0, 0.0};
    const TrackerEntry* entry = nullptr;
    int lockedAxes = 0;
    int isFar = 0;
    int chainAxes = 0;
    int chainRecord = -1;
};

struct NailLock {
    int kind = 0;
    int point = -1;
    double p[3] = {0.0, 0.0, 0.0};
    int partner = kAbsolute;
    double distance = 0.0;
};

int Count3(int axes) { return (axes & 1) + ((axes >> 1) & 1) + ((axes >> 2) & 1); }

struct NailAnalysis {
    explicit NailAnalysis(const SolveProblem& p) : problem(p) {}
    const SolveProblem& problem;
    int tripod = 0;
    double wld_scale = 1.0;
    std::vector<NailPoint> points;
    std::vector<NailLock> locks;
    int tilt = 0, pan = 0, roll = 0, distances = 0, stereoScale = 0;

    // Gives a tracker one point however many locks name it. Keep the index and not a reference,
    // since push_back may move the vector's storage.
    int PointOf(const TrackerEntry* e) {
        for (int k = 0; k < int(points.size()); ++k)
            if (points[k].entry == e) return k;
        NailPoint p;
        p.entry = e;
        p.isFar = e->isFar;
        points.push_back(p);
        return int(points.size()) - 1;
    }

    // With frameA -1 any tracker counts, with other negative values only a valid one. With a real
    // frame an invalid tracker also counts if its weight is non-zero at frameA or frameB.
    static bool Present(const TrackerEntry* t, int frameA, int frameB) {
        if (!t) return false;
        if (frameA == -1 || t->valid) return true;
        if (frameA < 0) return false;
        const auto weighted = [t](int f) {
            return f >= 0 && size_t(f) < t->observations.size() && t->observations[f].weight != 0.0f;
        };
        return weighted(frameA) || (frameB != frameA && weighted(frameB));
    }

    // Appends to the shared lists, so a second call for the other eye extends the first. Links to
    // skipObject are not taken as links to an outside object; -1 skips none.
    void Collect(const CrankObj& o, int frameA, int frameB, int skipObject) {
        const bool cons = problem.enable_constraints != 0;
        // An indirectly seeded object uses its axis locks even with constraints off; distance and
        // path locks need constraints on.
        const bool indirect = o.seed_mode == SolveMode::Indirectly;
        for (const auto& tp : o.trackers) {
            const TrackerEntry* t = tp.get();
            if (!Present(t, frameA, frameB)) continue;
            const int m = t->consMask, axes = m & 7;
            const TrackerEntry* target = t->link;
            const bool onSelf = target && target->block == &o;
            if (axes && !target && (cons || indirect)) {
                NailLock l;
                l.kind = m;
                l.point = PointOf(t);
                for (int q = 0; q < 3; ++q) l.p[q] = t->cons.data[q];
                locks.push_back(l);
            }
            if (onSelf && t->link_d > 0.0 && axes != 7 && cons && Present(target, frameA, frameB)) {
                NailLock l;
                l.kind = kDistance;
                l.point = PointOf(t);
                l.partner = PointOf(target);
                l.distance = t->link_d;
                locks.push_back(l);
            }
            if (!(cons || indirect) || !axes) continue;
            if (onSelf && Present(target, frameA, frameB)) {
                NailLock l;
                l.kind = m;
                l.point = PointOf(t);
                l.partner = PointOf(target);
                locks.push_back(l);
            } else if (t->link_o >= 0 && t->link_o != o.object && t->link_o != skipObject && target &&
                       (target->valid || (frameA < 0 && Present(target, frameA, frameB)))) {
                NailLock l;
                // A link to another object locks all three axes whatever the mask held, and brings
                // no coordinates with it.
                l.kind = 7;
                l.point = PointOf(t);
                l.partner = kOtherObject;
                locks.push_back(l);
            }
        }
        const auto frameWanted = [&](int i) {
            if (frameA == -1) return true;
            return (i < o.nframe && o.camValid[i]) || i == frameA || i == frameB;
        };
        if (cons && !o.pathIsLocked.empty()) {
            for (int i = 0; i < o.nframe; ++i) {
                if (!frameWanted(i)) continue;
                const int b = o.pathIsLocked[i];
                if ((b & 7) && !o.pathLock.empty()) {
                    NailPoint p;
                    for (int q = 0; q < 3; ++q) p.p[q] = o.pathLock[i].data[q];
                    p.lockedAxes = b & 7;
                    points.push_back(p);
                }
                // Each wanted frame adds one per locked angle: b = 0x19 locks the path on axis 0
                // and adds one to tilt and one to pan.
                tilt += (b & 0x08) ? 1 : 0;
                pan += (b & 0x10) ? 1 : 0;
                roll += (b & 0x20) ? 1 : 0;
            }
        }
        if (o.rollIsLocked)
            for (int i = 0; i < o.nframe; ++i)
                if (frameWanted(i)) ++roll;
    }

    // Call it once, after the last Collect: it adds to distances and shifts path points in place.
    // Absolute locks come first, then links, then distances, since each step uses places and axes
    // set before it.
    int Evaluate(int* detail, PortableRand& rng) {
        for (NailPoint& p : points) {
            if (!p.entry) continue;
            // Random places make accidental alignments, which would lower the rank, unlikely. A
            // draw of 0.75 with wld_scale 10 gives 5.
            for (double& v : p.p) v = (2.0 * rng.NextDouble() - 1.0) * wld_scale;
            p.lockedAxes = p.chainAxes = 0;
            p.chainRecord = -1;
        }
        for (int k = 0; k < int(locks.size()); ++k) {
            NailLock& l = locks[k];
            NailPoint& p = points[l.point];
            if (l.kind == kDistance) {
                ++distances;
            } else if (l.partner == kAbsolute) {
                const int axes = l.kind & 7;
                p.lockedAxes |= axes;
                for (int q = 0; q < 3; ++q)
                    if (axes & (1 << q)) p.p[q] = (l.kind & kAtOrigin) ? 0.0 : l.p[q];
            } else if (l.partner == kOtherObject) {
                p.lockedAxes |= l.kind & 7;
            } else {
                p.chainRecord = k;
            }
        }
        for (const NailLock& l : locks) {
            if (l.kind == kDistance || l.partner < 0) continue;
            NailPoint& p = points[l.point];
            p.lockedAxes |= l.kind & 7;
            // set holds the axes still tied along the chain, and each hop copies the partner's
            // coordinates on them. A link with mask 3 to a point linked with mask 5 goes on with 3
            // & 5 = 1, so just x follows.
            int set = l.kind & 7, partner = l.partner;
            // Each hop narrows the set, so a chain ends within three hops of a repeat.
            for (int hops = 0; set && hops <= int(points.size()); ++hops) {
                if (partner == l.point) {
                    p.chainAxes = set;
                    break;
                }
                const NailPoint& q = points[partner];
                for (int a = 0; a < 3; ++a)
                    if (set & (1 << a)) p.p[a] = q.p[a];
                if (q.chainRecord < 0) break;
                const NailLock& next = locks[q.chainRecord];
                set &= (next.kind & 7) & ~q.chainAxes;
                partner = next.partner;
            }
        }
        for (const NailLock& l : locks) {
            if (l.kind != kDistance) continue;
            NailPoint& P = points[l.point];
            NailPoint& Q = points[l.partner];
            // Only 3 + 2 locked axes make 5, so one end is complete and the other has a single
            // open axis. With the full end at z = 2 and a distance of 4, the open z becomes 6, and
            // later distance locks see the point as complete.
            if (Count3(P.lockedAxes) + Count3(Q.lockedAxes) != 5) continue;
            NailPoint& free = P.lockedAxes == 7 ? Q : P;
            const NailPoint& full = P.lockedAxes == 7 ? P : Q;
            for (int a = 0; a < 3; ++a)
                if (!(free.lockedAxes & (1 << a))) free.p[a] = full.p[a] + l.distance;
            free.lockedAxes = 7;
        }
        // Moves the origin to the mean of the locked near coordinates, axis by axis, so that
        // rotations are measured about the locks. An axis without such a lock is left alone.
        for (int a = 0; a < 3; ++a) {
            double sum = 0.0;
            int n = 0;
            for (const NailPoint& p : points)
                if (!p.isFar && (p.lockedAxes & (1 << a))) sum += p.p[a], ++n;
            if (n == 0) continue;
            for (NailPoint& p : points) p.p[a] -= sum / n;
        }
        const int rows = 3 * int(points.size()) + (tripod ? 3 : 0);
        int rank = 0;
        if (rows > 0) {
            DMatrix M;
            // Columns 0 to 2 hold the effect of small rotations about x, y and z, columns 3 to 5
            // that of translations. Rows of open axes stay zero, and far points get no translation
            // entry because only rotation moves them.
            M.Reshape(rows, 6);
            for (int k = 0; k < rows * 6; ++k) M.data[k] = 0.0;
            for (int i = 0; i < int(points.size()); ++i) {
                const NailPoint& p = points[i];
                const double x = p.p[0], y = p.p[1], z = p.p[2];
                const double cross[3][3] = {{0, z, -y}, {-z, 0, x}, {y, -x, 0}};
                for (int r = 0; r < 3; ++r) {
                    if (!(p.lockedAxes & (1 << r))) continue;
                    double* row = M.data + (3 * i + r) * 6;
                    for (int k = 0; k < 3; ++k) row[k] = cross[r][k];
                    if (!p.isFar) row[3 + r] = 1.0;
                }
            }
            if (tripod)
                for (int r = 0; r < 3; ++r) M.data[(3 * int(points.size()) + r) * 6 + 3 + r] = 1.0;
            rank = rows < 6 ? rows : M.Rank(-1e-6);
        }
        int free = 6 - rank;
        // Locked angles take away further freedom, at most two per angle and three in total. Tilt
        // on five frames and pan on one give 2 + 1 = 3, so 4 free motions drop to 1.
        const int H = std::min(std::min(tilt, 2) + std::min(pan, 2) + std::min(roll, 2), 3);
        free -= std::min(free, H);

        int flags = 7;
        int unionAxes = 0, fullPoints = 0;
        // The bounds start inverted, so an axis with no locked near point never counts as spread.
        double lo[3] = {1e300, 1e300, 1e300}, hi[3] = {-1e300, -1e300, -1e300};
        for (const NailPoint& p : points) {
            if (p.isFar) continue;
            unionAxes |= p.lockedAxes;
            fullPoints += p.lockedAxes == 7 ? 1 : 0;
            for (int a = 0; a < 3; ++a)
                if (p.lockedAxes & (1 << a)) lo[a] = std::min(lo[a], p.p[a]), hi[a] = std::max(hi[a], p.p[a]);
        }
        if (unionAxes == 7)
            flags = 3;
        else if (unionAxes && detail)
            *detail |= 0x04;
        if (free == 0) flags &= ~0x02;
        if (free > 0 && free < 3 && detail) *detail |= 0x02;
        const bool spread = hi[0] > lo[0] || hi[1] > lo[1] || hi[2] > lo[2];
        // Scale is settled by two fully locked points, by locks at differing coordinates once no
        // motion is free, by a distance, by a tripod or by the stereo rig.
        if (fullPoints >= 2 || (spread && free == 0) || distances > 0 || tripod || stereoScale > 0) flags &= ~0x01;
        return flags;
    }
};

}  // namespace

int Cranker::NailFlags(int object, int frameA, int frameB, int* detail) {
    return NailFlagsWith(problem, SolverRand(), object, frameA, frameB, detail);
}

int NailFlagsWith(const SolveProblem& problem, PortableRand& rng, int object, int frameA, int frameB, int* detail) {
    if (detail) *detail = 0;
    // A bad index or an empty slot gives 7, everything open, with detail already cleared.
    if (object < 0 || object >= problem.nobject() || !problem.objects[object]) return 7;
    if (frameA >= 0 && frameB < 0) frameB = frameA;
    const CrankObj& o = *problem.objects[object];
    NailAnalysis a(problem);
    a.tripod = o.tripod;
    a.wld_scale = o.wld_scale;
    const CrankObj* other = o.stereo != 0 && o.otherEye >= 0 && o.otherEye < problem.nobject()
                                ? problem.objects[o.otherEye].get()
                                : nullptr;
    if (other && problem.StereoRole(object) == 1) {
        // The other eye is read at its own frame of the same shot frame; a frame it does not
        // solve becomes one past its last, where nothing is present.
        const auto there = [&](int f) {
            if (f < 0 || !o.lens || !other->lens) return f;
            const int g = o.lens->FrameIn(*other->lens, f);
            return g >= 0 ? g : other->nframe;
        };
        a.Collect(o, frameA, frameB, other->object);
        a.Collect(*other, frameA < 0 ? frameA : there(frameA), frameA < 0 ? frameB : there(frameB), o.object);
        const CrankLens* L = o.stereo == 1 ? o.lens : other->lens;
        const int mode = L ? L->stereoParamModes[0] : kRigAsIs;
        const int n = o.nframe;
        const auto both = [&](int f) {
            const int g = there(f);
            return f >= 0 && f < n && g < other->nframe && o.camValid[f] && other->camValid[g];
        };
        const auto known = [&](int f) {
            const int k = L == o.lens ? f : there(f);
            return L && k >= 0 && size_t(k) < L->stereoFrameFlags.size() && (L->stereoFrameFlags[k] & kIODKnownBit);
        };
        // In this mode the rig alone settles the scale for frameA -1; otherwise some frame must be
        // solved by both eyes.
        if (mode == kRigKnown) {
            if (frameA == -1) {
                a.stereoScale = 1;
            } else {
                for (int f = 0; f < n && !a.stereoScale; ++f) a.stereoScale = both(f) ? 1 : 0;
            }
        } else if (mode != kRigAsIs && mode != kRigFixed) {
            if (frameA == -1) {
                for (int f = 0; f < n && !a.stereoScale; ++f) a.stereoScale = known(f) ? 1 : 0;
            } else if (frameA == -2) {
                for (int f = 0; f < n; ++f) a.stereoScale += both(f) && known(f) ? 1 : 0;
            } else {
                a.stereoScale += both(frameA) && known(frameA) ? 1 : 0;
                if (frameB != frameA) a.stereoScale += both(frameB) && known(frameB) ? 1 : 0;
            }
        }
    } else {
        a.Collect(o, frameA, frameB, -1);
    }
    return a.Evaluate(detail, rng);
}
