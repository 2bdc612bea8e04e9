/*
 * Chooses a world scale that suits the size of the scene and applies it to the objects that share
 * it. ChooseWorldScale lets AccumulateExtent widen one box over the object, its other eye and its
 * world-mode objects, takes the diagonal, and raises it if the eyes are far apart.
 * NearestWorldScale snaps that to the configured list, and SetWorldScale stores the result and
 * moves far points to the new distance. The rank selection at the top trims outlying trackers
 * without a full sort.
 */
#include <algorithm>
#include <cmath>
#include <vector>

#include "solver/cranker.h"

namespace {

// Partitions v[lo..hi] around the median of its first, middle and last values and recurses
// only into parts that hold a wanted rank.
void SelectRanks(double* v, int lo, int hi, const int* ranks, int nr) {
    while (lo < hi) {
        const int mid = lo + (hi - lo) / 2;
        double a = v[lo], b = v[mid], c = v[hi];
        // Median of three: 5, 1, 3 gives max(1, min(5, 3)) = 3. The pivot is a value from the
        // range, so the first scans stop inside it.
        const double pivot = std::max(std::min(a, b), std::min(std::max(a, b), c));
        int i = lo, j = hi;
        while (i <= j) {
            while (v[i] < pivot) ++i;
            while (v[j] > pivot) --j;
            // Equal values are swapped too, so both indices move and each part is smaller than the
            // range.
            if (i <= j) std::swap(v[i++], v[j--]);
        }
        // [lo, j] <= pivot <= [i, hi]; between them every value equals the pivot.
        bool left = false, right = false;
        for (int r = 0; r < nr; ++r) {
            left = left || (ranks[r] >= lo && ranks[r] <= j);
            right = right || (ranks[r] >= i && ranks[r] <= hi);
        }
        if (left && right) SelectRanks(v, lo, j, ranks, nr);
        if (right) {
            lo = i;
        } else if (left) {
            hi = j;
        } else {
            // Any wanted rank left lies between j and i and already holds its final value.
            return;
        }
    }
}

}  // namespace

// Reorders v. Ranks are clamped into the array, and with n of 0 or less the outputs are not
// written.
void SelectTwoRanks(double* v, int n, int a, int b, double& outA, double& outB) {
    if (n <= 0) return;
    const int ranks[2] = {std::clamp(a, 0, n - 1), std::clamp(b, 0, n - 1)};
    SelectRanks(v, 0, n - 1, ranks, 2);
    outA = v[ranks[0]];
    outB = v[ranks[1]];
}

void CrankObj::AccumulateExtent(ExtentBox& box, bool withConstraints) const {
    for (int f = 0; f < nframe; ++f)
        if (camValid[f])
            for (int q = 0; q < 3; ++q) box.Widen(q, Pc[f].data[q]);
    std::vector<double> axis[3];
    for (const auto& t : trackers)
        if (t->valid && !t->isFar)
            for (int q = 0; q < 3; ++q) axis[q].push_back(t->pos.data[q]);
    const int n = int(axis[0].size());
    if (n > 2) {
        // Each axis spans only its middle values, so a few stray points can't inflate the scene:
        // 11 trackers give ranks 3 and 7 of 0..10.
        const int a = int(std::nearbyint(0.3 * (n - 1))), b = int(std::nearbyint(0.7 * (n - 1)));
        for (int q = 0; q < 3; ++q) {
            double va = 0.0, vb = 0.0;
            SelectTwoRanks(axis[q].data(), n, a, b, va, vb);
            box.Widen(q, va);
            box.Widen(q, vb);
        }
    } else {
        for (int q = 0; q < 3; ++q)
            for (double v : axis[q]) box.Widen(q, v);
    }
    if (!withConstraints) return;
    for (const auto& t : trackers) {
        if (t->link || t->consMask == 0) continue;
        // A constraint widens just the axes whose bit is set in consMask.
        for (int q = 0; q < 3; ++q)
            if (t->consMask & (1 << q)) box.Widen(q, t->cons.data[q]);
    }
}

// Pairs that can't be measured give 0, which ChooseWorldScale takes as no lower limit.
double CrankObj::MaxEyeSeparation(const CrankObj& other) const {
    if (is_object != ObjKind::Camera || other.is_object != ObjKind::Camera) return 0.0;
    if (!lens || !other.lens) return 0.0;
    double most = 0.0;
    for (int f = 0; f < nframe; ++f) {
        // Each eye at its own frame of the same shot frame.
        const int g = lens->FrameIn(*other.lens, f);
        if (g < 0 || !camValid[f] || !other.camValid[g]) continue;
        double d2 = 0.0;
        for (int q = 0; q < 3; ++q) d2 += (Pc[f].data[q] - other.Pc[g].data[q]) * (Pc[f].data[q] - other.Pc[g].data[q]);
        most = std::max(most, std::sqrt(d2));
    }
    return most;
}

// Far points act as directions held at length wld_scale: (0, 0, -50) becomes (0, 0, -100) for x =
// 100. A zero vector has no direction and stays as it is.
void CrankObj::SetWorldScale(double x) {
    wld_scale = x;
    const auto rescale = [x](DMat31& v) {
        const double len = std::sqrt(v.data[0] * v.data[0] + v.data[1] * v.data[1] + v.data[2] * v.data[2]);
        if (len == 0.0) return;
        for (int q = 0; q < 3; ++q) v.data[q] *= x / len;
    };
    for (auto& t : trackers) {
        if (!t->isFar) continue;
        if (t->valid) rescale(t->pos);
        rescale(t->cons);
    }
}

double Cranker::NearestWorldScale(double h) const {
    const std::vector<double>& q = problem.worldScaleList;
    if (q.empty()) return h;
    // The binary search needs worldScaleList in ascending order. Values beyond either end take the
    // end entry.
    const auto it = std::lower_bound(q.begin(), q.end(), h);
    if (it == q.end()) return q.back();
    if (*it == h || it == q.begin()) return *it;
    // The switch point is the geometric mean, so nearness is judged by ratio: between 10 and 100
    // it is about 31.6, so 30 gives 10 and 40 gives 100.
    const double below = *(it - 1), above = *it;
    return h >= std::sqrt(below * above) ? above : below;
}

void Cranker::ChooseWorldScale(int object) {
    if (options.keepWorldSize || object < 0 || object >= problem.nobject() || !problem.objects[object]) return;
    CrankObj& o = *problem.objects[object];
    if (o.is_object == ObjKind::ObjectInWorld || o.ignore || o.tripod || o.stereo == 2) return;
    ExtentBox box;
    const bool cons = problem.enable_constraints != 0;
    o.AccumulateExtent(box, cons);
    CrankObj* other = o.stereo == 1 && o.otherEye >= 0 && o.otherEye < problem.nobject()
                          ? problem.objects[o.otherEye].get()
                          : nullptr;
    double s = 0.0;
    if (other) {
        other->AccumulateExtent(box, cons);
        s = o.MaxEyeSeparation(*other);
    }
    // A camera's world-mode objects share its scale.
    std::vector<CrankObj*> worldObjects;
    if (o.is_object == ObjKind::Camera && o.lens)
        for (CrankObj* w : o.lens->subobjects)
            if (w != &o && w->is_object == ObjKind::ObjectInWorld) worldObjects.push_back(w);
    // Ignored objects don't widen the box but still receive the new scale below.
    for (CrankObj* w : worldObjects)
        if (!w->ignore) w->AccumulateExtent(box, cons);
    double h2 = 0.0;
    for (int q = 0; q < 3; ++q) {
        // An axis with hi below lo has no extent to measure, so the scale stays unchanged.
        if (box.hi[q] < box.lo[q]) return;
        h2 += (box.hi[q] - box.lo[q]) * (box.hi[q] - box.lo[q]);
    }
    double h = std::sqrt(h2);
    // Eyes 6 units apart need at least 72, so a diagonal of 50 is raised to 72 before snapping.
    if (s != 0.0) h = std::max(h, 12.0 * s);
    if (h == 0.0) return;
    const double x = NearestWorldScale(h);
    if (x == o.wld_scale) return;
    o.SetWorldScale(x);
    if (other) other->SetWorldScale(x);
    for (CrankObj* w : worldObjects) w->SetWorldScale(x);
}
