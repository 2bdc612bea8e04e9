#include "solver/autocoord.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

#include <atomic>
#include <thread>

#include <emmintrin.h>

#include "base/parallel/parallelserver.h"
#include "base/portablerand.h"
#include "base/xform34.h"
#include "numerics/dmatrix.h"
#include "numerics/svd.h"
#include "platform/uihost.h"
#include "scene/phase.h"
#include "scene/quai.h"
#include "settings/analytics.h"
#include "settings/log.h"
#include "solver/planerefit.h"

namespace {

constexpr const char* kCaption = "Quarvelin: Automatic coordinate-system assignment";
constexpr unsigned kErrorIcon = 0x10;
constexpr int kAllAxes = 7;
constexpr double kPi = 3.14159265358979323846;

int Fail(const SolveAsk& ask, const char* text) {
    if (ask) ask(text, kCaption, MB_OK | kErrorIcon);
    return 0;
}

Vec3 Pos(const AutoCoordPoint& p) { return {p.x, p.y, p.z}; }

Vec3 UnitOrRaw(const Vec3& v) {
    const double len = v.Length();
    return len > 0.0 ? v * (1.0 / len) : v;
}

bool Usable(Phase& ph, int t) { return ph.GetSolveStatus(t) == 1 && !ph.GetSolvedFar(t); }

Vec3 Solved(Phase& ph, int t) {
    Vec3 p;
    return ph.GetSolvedPos(p, t);
}

// Two points at a time in SSE2 lanes, each lane the scalar expression's own rounding.

// The indices of the points within tol of the plane n.p = d (NaN distances count as near),
// in point order; returns their number. out has room for n.
int GatherNear(const Vec3& nrm, double d, double tol, const double* px, const double* py, const double* pz, int n,
               int* out) {
    const __m128d nx = _mm_set1_pd(nrm.x), ny = _mm_set1_pd(nrm.y), nz = _mm_set1_pd(nrm.z);
    const __m128d dd = _mm_set1_pd(d), tt = _mm_set1_pd(tol), abs = _mm_castsi128_pd(_mm_set1_epi64x(INT64_MAX));
    int rows = 0, q = 0;
    for (; q + 2 <= n; q += 2) {
        const __m128d dot =
            _mm_add_pd(_mm_add_pd(_mm_mul_pd(nx, _mm_loadu_pd(px + q)), _mm_mul_pd(ny, _mm_loadu_pd(py + q))),
                       _mm_mul_pd(nz, _mm_loadu_pd(pz + q)));
        const int keep = _mm_movemask_pd(_mm_cmpngt_pd(_mm_and_pd(_mm_sub_pd(dot, dd), abs), tt));
        out[rows] = q;
        rows += keep & 1;
        out[rows] = q + 1;
        rows += keep >> 1;
    }
    for (; q < n; ++q) {
        out[rows] = q;
        rows += !(std::fabs(nrm.x * px[q] + nrm.y * py[q] + nrm.z * pz[q] - d) > tol);
    }
    return rows;
}

// Over the points: those within tol of the plane (counted, their squared distances summed in
// point order) and those beyond it below.
void CountNear(const Vec3& nrm, double d, double tol, const double* px, const double* py, const double* pz, int n,
               int& near, int& below, double& sum) {
    const __m128d nx = _mm_set1_pd(nrm.x), ny = _mm_set1_pd(nrm.y), nz = _mm_set1_pd(nrm.z);
    const __m128d dd = _mm_set1_pd(d), tt = _mm_set1_pd(tol), zero = _mm_setzero_pd();
    const __m128d abs = _mm_castsi128_pd(_mm_set1_epi64x(INT64_MAX));
    int q = 0;
    for (; q + 2 <= n; q += 2) {
        const __m128d dot =
            _mm_add_pd(_mm_add_pd(_mm_mul_pd(nx, _mm_loadu_pd(px + q)), _mm_mul_pd(ny, _mm_loadu_pd(py + q))),
                       _mm_mul_pd(nz, _mm_loadu_pd(pz + q)));
        const __m128d r = _mm_sub_pd(dot, dd);
        const int in = _mm_movemask_pd(_mm_cmple_pd(_mm_and_pd(r, abs), tt));
        const int neg = _mm_movemask_pd(_mm_cmplt_pd(r, zero));
        near += (in & 1) + (in >> 1);
        const int out = neg & ~in;
        below += (out & 1) + (out >> 1);
        if (in) {
            double lanes[2];
            _mm_storeu_pd(lanes, r);
            if (in & 1) sum += lanes[0] * lanes[0];
            if (in & 2) sum += lanes[1] * lanes[1];
        }
    }
    for (; q < n; ++q) {
        const double r = nrm.x * px[q] + nrm.y * py[q] + nrm.z * pz[q] - d;
        const bool in = std::fabs(r) <= tol;
        near += in;
        below += !in & (r < 0.0);
        if (in) sum += r * r;
    }
}

// How far the points' distances from n.p = d, as computed, keep from tol: a plane that moves
// no point's distance by that much gathers the same points. 0 with a point not finite.
double EdgeClearance(const Vec3& nrm, double d, double tol, const double* px, const double* py, const double* pz,
                     int n) {
    double clear = INFINITY;
    for (int q = 0; q < n; ++q) {
        if (!std::isfinite(px[q]) || !std::isfinite(py[q]) || !std::isfinite(pz[q])) return 0.0;
        clear = std::min(clear, std::fabs(std::fabs(nrm.x * px[q] + nrm.y * py[q] + nrm.z * pz[q] - d) - tol));
    }
    return clear;
}

// A bound on how far any point's computed distance moves from plane (n0, d0) to plane (n1, d1),
// for points no coordinate of which exceeds reach in magnitude, rounding included.
double PlaneShift(const Vec3& n0, double d0, const Vec3& n1, double d1, double tol, double reach) {
    const double dn = std::fabs(n1.x - n0.x) + std::fabs(n1.y - n0.y) + std::fabs(n1.z - n0.z);
    const double size =
        (std::fabs(n1.x) + std::fabs(n1.y) + std::fabs(n1.z) + 3.0) * reach + std::fabs(d0) + std::fabs(d1) + tol;
    return dn * reach + std::fabs(d1 - d0) + 1e-9 * size;
}

// The candidate points in k-d order, in blocks of at most 8 and groups of 16 blocks, each with
// its box: a slab query takes a box wholly beyond the slab (with a margin for rounding) at
// once and tests the points of the others exactly as a scan would, so it finds the same points.
class SlabIndex {
public:
    // Points not all finite, or too far out for the margin, keep the plain scans.
    bool Build(const double* x, const double* y, const double* z, int n, double reach) {
        if (n < 256 || !(reach <= 1e100)) return false;
        for (int q = 0; q < n; ++q)
            if (!std::isfinite(x[q]) || !std::isfinite(y[q]) || !std::isfinite(z[q])) return false;
        n_ = n;
        reach_ = reach;
        std::vector<int> order(static_cast<size_t>(n));
        for (int q = 0; q < n; ++q) order[size_t(q)] = q;
        const double* c[3] = {x, y, z};
        std::vector<int> groups, blocks;
        Split(order, c, 0, n, kGroup, groups);
        groups.push_back(n);
        for (size_t g = 0; g + 1 < groups.size(); ++g) {
            groupFirst_.push_back(int(blocks.size()));
            Split(order, c, groups[g], groups[g + 1], kBlock, blocks);
        }
        blocks.push_back(n);
        groupFirst_.push_back(int(blocks.size()) - 1);
        blockFirst_ = blocks;
        for (int q = 0; q < n; ++q) {
            const int o = order[size_t(q)];
            px_.push_back(x[o]), py_.push_back(y[o]), pz_.push_back(z[o]), id_.push_back(o);
        }
        for (size_t b = 0; b + 1 < blockFirst_.size(); ++b) AddBox(blockBox_, blockFirst_[b], blockFirst_[b + 1]);
        for (size_t g = 0; g + 1 < groupFirst_.size(); ++g)
            AddBox(groupBox_, blockFirst_[size_t(groupFirst_[g])], blockFirst_[size_t(groupFirst_[g + 1])]);
        return true;
    }
    int Words() const { return (n_ + 63) / 64; }
    // The half-width w about the plane n.p = d, widened so that the distances as computed, of
    // the points and of the boxes, differ from the true ones by far less than the widening;
    // false for a plane the margin cannot hold.
    bool Margins(const Vec3& nrm, double d, double w, double& lo, double& hi) const {
        if (!std::isfinite(nrm.x) || !std::isfinite(nrm.y) || !std::isfinite(nrm.z) || !std::isfinite(d) ||
            !std::isfinite(w))
            return false;
        const double size = (std::fabs(nrm.x) + std::fabs(nrm.y) + std::fabs(nrm.z)) * reach_ + std::fabs(d) + w;
        if (!(size < 1e300)) return false;
        lo = -w - 1e-9 * size;
        hi = w + 1e-9 * size;
        return true;
    }
    // Sets the bit of every point with |n.p - d| <= tol in near (Words() words, all clear on
    // entry) and returns the number of points with n.p - d < -tol; false for a plane the
    // margin cannot hold, with near untouched.
    bool Query(const Vec3& nrm, double d, double tol, uint64_t* near, int& below) const {
        double lo, hi;
        if (!Margins(nrm, d, tol, lo, hi)) return false;
        const __m128d nx = _mm_set1_pd(nrm.x), ny = _mm_set1_pd(nrm.y), nz = _mm_set1_pd(nrm.z);
        const __m128d dd = _mm_set1_pd(d), tt = _mm_set1_pd(tol), zero = _mm_setzero_pd();
        const __m128d abs = _mm_castsi128_pd(_mm_set1_epi64x(INT64_MAX));
        int count = 0;
        for (size_t g = 0; g + 1 < groupFirst_.size(); ++g) {
            const int side = Side(groupBox_[g], nrm, d, lo, hi);
            const int b0 = groupFirst_[g], b1 = groupFirst_[g + 1];
            if (side < 0) count += blockFirst_[size_t(b1)] - blockFirst_[size_t(b0)];
            if (side != 0) continue;
            for (int b = b0; b < b1; ++b) {
                const int bs = Side(blockBox_[size_t(b)], nrm, d, lo, hi);
                const int p0 = blockFirst_[size_t(b)], p1 = blockFirst_[size_t(b) + 1];
                if (bs < 0) count += p1 - p0;
                if (bs != 0) continue;
                int q = p0;
                for (; q + 2 <= p1; q += 2) {
                    const __m128d dot = _mm_add_pd(_mm_add_pd(_mm_mul_pd(nx, _mm_loadu_pd(&px_[size_t(q)])),
                                                              _mm_mul_pd(ny, _mm_loadu_pd(&py_[size_t(q)]))),
                                                   _mm_mul_pd(nz, _mm_loadu_pd(&pz_[size_t(q)])));
                    const __m128d r = _mm_sub_pd(dot, dd);
                    const int in = _mm_movemask_pd(_mm_cmple_pd(_mm_and_pd(r, abs), tt));
                    const int out = _mm_movemask_pd(_mm_cmplt_pd(r, zero)) & ~in;
                    count += (out & 1) + (out >> 1);
                    const int o0 = id_[size_t(q)], o1 = id_[size_t(q) + 1];
                    near[o0 >> 6] |= uint64_t(in & 1) << (o0 & 63);
                    near[o1 >> 6] |= uint64_t(in >> 1) << (o1 & 63);
                }
                for (; q < p1; ++q) {
                    const double r = nrm.x * px_[size_t(q)] + nrm.y * py_[size_t(q)] + nrm.z * pz_[size_t(q)] - d;
                    const int o = id_[size_t(q)];
                    const bool in = std::fabs(r) <= tol;
                    near[o >> 6] |= uint64_t(in) << (o & 63);
                    count += !in & (r < 0.0);
                }
            }
        }
        below = count;
        return true;
    }

    // The points with |n.p - d| <= tol (near, with their indices) and those with
    // tol < |n.p - d| <= wide (shell), both in index order, classified by the distance as a
    // scan computes it; with the numbers of points beyond the band below and above. False for
    // a plane the margin cannot hold.
    struct Band {
        std::vector<double> nx, ny, nz, sx, sy, sz;
        std::vector<int> id, at, shellAt;
        int near = 0, shell = 0, below = 0, above = 0;
        void Reserve(int n) {
            for (auto* v : {&nx, &ny, &nz, &sx, &sy, &sz}) v->resize(size_t(n) + 2);
            for (auto* v : {&id, &at, &shellAt}) v->resize(size_t(n) + 2);
        }
    };
    bool Query(const Vec3& nrm, double d, double tol, double wide, Band& out) const {
        double lo, hi;
        if (!Margins(nrm, d, wide, lo, hi)) return false;
        int near = 0, shell = 0, below = 0, above = 0;
        int* nearAt = out.at.data();
        int* shellAt = out.shellAt.data();
        const double* px = px_.data();
        const double* py = py_.data();
        const double* pz = pz_.data();
        const __m128d nx = _mm_set1_pd(nrm.x), ny = _mm_set1_pd(nrm.y), nz = _mm_set1_pd(nrm.z);
        const __m128d dd = _mm_set1_pd(d), tt = _mm_set1_pd(tol), ww = _mm_set1_pd(wide), mw = _mm_set1_pd(-wide);
        const __m128d abs = _mm_castsi128_pd(_mm_set1_epi64x(INT64_MAX));
        // Lanes count the points beyond the band on either side.
        __m128i lowerV = _mm_setzero_si128(), upperV = _mm_setzero_si128();
        for (size_t g = 0; g + 1 < groupFirst_.size(); ++g) {
            const int side = Side(groupBox_[g], nrm, d, lo, hi);
            const int b0 = groupFirst_[g], b1 = groupFirst_[g + 1];
            const int all = blockFirst_[size_t(b1)] - blockFirst_[size_t(b0)];
            if (side != 0) {
                (side < 0 ? below : above) += all;
                continue;
            }
            for (int b = b0; b < b1; ++b) {
                const int bs = Side(blockBox_[size_t(b)], nrm, d, lo, hi);
                const int p0 = blockFirst_[size_t(b)], p1 = blockFirst_[size_t(b) + 1];
                if (bs != 0) {
                    (bs < 0 ? below : above) += p1 - p0;
                    continue;
                }
                int q = p0;
                for (; q + 2 <= p1; q += 2) {
                    const __m128d dot = _mm_add_pd(
                        _mm_add_pd(_mm_mul_pd(nx, _mm_loadu_pd(px + q)), _mm_mul_pd(ny, _mm_loadu_pd(py + q))),
                        _mm_mul_pd(nz, _mm_loadu_pd(pz + q)));
                    const __m128d r = _mm_sub_pd(dot, dd);
                    const __m128d a = _mm_and_pd(r, abs);
                    const int in = _mm_movemask_pd(_mm_cmple_pd(a, tt));
                    const int sh = _mm_movemask_pd(_mm_cmple_pd(a, ww)) & ~in;
                    lowerV = _mm_sub_epi64(lowerV, _mm_castpd_si128(_mm_cmplt_pd(r, mw)));
                    upperV = _mm_sub_epi64(upperV, _mm_castpd_si128(_mm_cmpgt_pd(r, ww)));
                    nearAt[near] = q;
                    near += in & 1;
                    nearAt[near] = q + 1;
                    near += in >> 1;
                    shellAt[shell] = q;
                    shell += sh & 1;
                    shellAt[shell] = q + 1;
                    shell += sh >> 1;
                }
                for (; q < p1; ++q) {
                    const double r = nrm.x * px[q] + nrm.y * py[q] + nrm.z * pz[q] - d;
                    const double a = std::fabs(r);
                    const bool in = a <= tol, band = a <= wide;
                    nearAt[near] = q;
                    near += in;
                    shellAt[shell] = q;
                    shell += band & !in;
                    below += !band & (r < 0.0);
                    above += !band & (r > 0.0);
                }
            }
        }
        alignas(16) int64_t lanes[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(lanes), lowerV);
        _mm_store_si128(reinterpret_cast<__m128i*>(lanes + 2), upperV);
        below += int(lanes[0] + lanes[1]), above += int(lanes[2] + lanes[3]);
        for (int k = 0; k < near; ++k) {
            const int q = nearAt[k];
            out.nx[size_t(k)] = px[q], out.ny[size_t(k)] = py[q], out.nz[size_t(k)] = pz[q];
            out.id[size_t(k)] = id_[size_t(q)];
        }
        for (int k = 0; k < shell; ++k) {
            const int q = shellAt[k];
            out.sx[size_t(k)] = px[q], out.sy[size_t(k)] = py[q], out.sz[size_t(k)] = pz[q];
        }
        out.near = near, out.shell = shell, out.below = below, out.above = above;
        return true;
    }
    // Whether |dn.p - dd| stays below limit at every point, judged by the boxes (a group's,
    // then its blocks').
    bool DriftBelow(const Vec3& dn, double dd, double limit) const {
        const double slack = 1e-12 * ((std::fabs(dn.x) + std::fabs(dn.y) + std::fabs(dn.z)) * reach_ + std::fabs(dd));
        limit = limit * (1.0 - 1e-12) - slack;
        auto most = [&](const Box& b) {
            const double v = dn.x * b.c[0] + dn.y * b.c[1] + dn.z * b.c[2] - dd;
            return std::fabs(v) + std::fabs(dn.x) * b.h[0] + std::fabs(dn.y) * b.h[1] + std::fabs(dn.z) * b.h[2];
        };
        for (size_t g = 0; g + 1 < groupFirst_.size(); ++g) {
            if (most(groupBox_[g]) < limit) continue;
            for (int k = groupFirst_[g]; k < groupFirst_[g + 1]; ++k)
                if (!(most(blockBox_[size_t(k)]) < limit)) return false;
        }
        return true;
    }

private:
    static constexpr int kBlock = 16, kGroup = 256;
    struct Box {
        double c[3], h[3];
    };

    // Splits order[lo, hi) at the median of its widest axis, the lower part a whole number of
    // leaves, until leaves of at most `leaf` points; appends each leaf's first index.
    static void Split(std::vector<int>& order, const double* const* c, int lo, int hi, int leaf,
                      std::vector<int>& firsts) {
        const int count = hi - lo;
        if (count <= leaf) {
            if (count > 0) firsts.push_back(lo);
            return;
        }
        int axis = 0;
        double widest = -1.0;
        for (int a = 0; a < 3; ++a) {
            double mn = INFINITY, mx = -INFINITY;
            for (int q = lo; q < hi; ++q)
                mn = std::min(mn, c[a][order[size_t(q)]]), mx = std::max(mx, c[a][order[size_t(q)]]);
            if (mx - mn > widest) widest = mx - mn, axis = a;
        }
        const int mid = lo + ((count / leaf + 1) / 2) * leaf;
        const double* v = c[axis];
        std::nth_element(order.begin() + lo, order.begin() + mid, order.begin() + hi,
                         [v](int a, int b) { return v[a] < v[b] || (v[a] == v[b] && a < b); });
        Split(order, c, lo, mid, leaf, firsts);
        Split(order, c, mid, hi, leaf, firsts);
    }
    void AddBox(std::vector<Box>& boxes, int p0, int p1) const {
        double mn[3] = {INFINITY, INFINITY, INFINITY}, mx[3] = {-INFINITY, -INFINITY, -INFINITY};
        for (int q = p0; q < p1; ++q) {
            const double p[3] = {px_[size_t(q)], py_[size_t(q)], pz_[size_t(q)]};
            for (int a = 0; a < 3; ++a) mn[a] = std::min(mn[a], p[a]), mx[a] = std::max(mx[a], p[a]);
        }
        Box b;
        for (int a = 0; a < 3; ++a) b.c[a] = 0.5 * (mn[a] + mx[a]), b.h[a] = 0.5 * (mx[a] - mn[a]);
        boxes.push_back(b);
    }
    // -1: the whole box lies below lo, 1: above hi, 0: it may reach into [lo, hi].
    static int Side(const Box& b, const Vec3& nrm, double d, double lo, double hi) {
        const double v = nrm.x * b.c[0] + nrm.y * b.c[1] + nrm.z * b.c[2] - d;
        const double e = std::fabs(nrm.x) * b.h[0] + std::fabs(nrm.y) * b.h[1] + std::fabs(nrm.z) * b.h[2];
        if (v + e < lo) return -1;
        if (v - e > hi) return 1;
        return 0;
    }

    int n_ = 0;
    double reach_ = 0.0;
    std::vector<double> px_, py_, pz_;
    std::vector<int> id_;
    std::vector<int> blockFirst_, groupFirst_;  // each with one past the last
    std::vector<Box> blockBox_, groupBox_;
};

class PlaneTrialTask : public ParallelTask {
public:
    PlaneTrialTask(AutoCoordState& s, int workers) : s_(s), scratch_(size_t(workers)) {
        const size_t n = size_t(std::max(s.candidates, 0));
        x_.resize(n), y_.resize(n), z_.resize(n);
        for (size_t q = 0; q < n; ++q) {
            x_[q] = s.points[q].x, y_[q] = s.points[q].y, z_[q] = s.points[q].z;
            reach_ = std::max({reach_, std::fabs(x_[q]), std::fabs(y_[q]), std::fabs(z_[q])});
        }
        indexed_ = index_.Build(x_.data(), y_.data(), z_.data(), int(n), reach_);
        // The quick refits lean on the index's boxes for the points beyond the band.
        quick_ = indexed_ && !s.exactRefits && std::isfinite(s.tolerance) && s.tolerance > 0.0;
        if (quick_)
            for (Scratch& sc : scratch_) sc.band.Reserve(int(n)), sc.band2.Reserve(int(n));
    }
    // Trials are evaluated only once drawn: the caller may still be drawing them.
    void WaitForDraws(const std::atomic<int>* drawn) { drawn_ = drawn; }
    int Run(int first, int count, int worker) override {
        if (drawn_)
            while (drawn_->load(std::memory_order_acquire) < first + count) std::this_thread::yield();
        Scratch& sc = scratch_[size_t(worker)];
        for (int t = first; t < first + count; ++t) {
            PlaneTrial& tr = s_.trials[size_t(t)];
            uint32_t id = 0;
            double err = -1.0;
            Evaluate(tr, sc, id, err);
            if (quick_) Note(sc, t, tr, id, err);
        }
        return 0;
    }

    // After the run: every trial that might sort first gets its exact refit, so the list's
    // first trial is the one, and holds the plane, that exact refits of every trial give.
    void SettleNearTies() {
        if (!quick_) return;
        double best = -INFINITY, high = INFINITY;
        for (const Scratch& sc : scratch_) {
            if (sc.bestScore > best)
                best = sc.bestScore, high = sc.bestHigh;
            else if (sc.bestScore == best)
                high = std::min(high, sc.bestHigh);
        }
        std::vector<Candidate> near;
        for (Scratch& sc : scratch_) {
            if (sc.bestScore == best)
                for (const Candidate& c : sc.candidates)
                    if (c.low <= high) near.push_back(c);
            std::vector<Candidate>().swap(sc.candidates);
        }
        std::sort(near.begin(), near.end(), [](const Candidate& a, const Candidate& b) {
            return a.id != b.id ? a.id < b.id : a.trial < b.trial;
        });
        quick_ = false;
        Scratch& sc = scratch_[0];
        for (Refit& f : sc.refits) f = Refit{};
        settled_ = 0;
        // Trials of one refit share its rows, so one exact refit serves them all.
        for (size_t g = 0; g < near.size();) {
            size_t e = g + 1;
            while (e < near.size() && near[e].id == near[g].id) ++e;
            if (!near[g].exact) {
                const PlaneTrial& first = s_.trials[size_t(near[g].trial)];
                PlaneTrial exact{};
                exact.i = first.i, exact.j = first.j, exact.k = first.k;
                uint32_t id = 0;
                double err = -1.0;
                Evaluate(exact, sc, id, err);
                ++settled_;
                for (size_t k = g; k < e; ++k) Store(s_.trials[size_t(near[k].trial)], exact);
            }
            g = e;
        }
    }
    int Settled() const { return settled_; }

private:
    // A refit already made by this worker: the plane depends only on the rows that went into
    // the system (and the normalising column), so a trial gathering the same rows in the same
    // order gets the same bits without a second decomposition.
    struct Refit {
        int col = -1;
        std::vector<int> rows;
        // The plane that first gathered these rows and, once they were gathered again, how far
        // its points keep from the slab's edge (negative until then).
        Vec3 n0;
        double d0 = 0.0, clearance = -1.0;
        bool solved = false;
        PlaneTrial result;
        int64_t hits = 0;
        uint32_t id = 0;
        double err = -1.0;  // the bound on the result's RMS; negative: the exact refit's
    };
    static constexpr int kRefits = 8;
    // The quick refits' band, in slab half-widths.
    static constexpr double kBand = 2.0;

    // A trial at a worker's best score whose RMS, within its bound, may be the least.
    struct Candidate {
        int trial;
        uint32_t id;
        bool exact;
        double low;
    };

    // One worker's design matrix, decomposition and refits, kept across its trials.
    struct alignas(64) Scratch {
        DMatrix A;
        double V[16], w[4], work[4];
        std::vector<int> rows;
        std::vector<uint64_t> near;  // the index's answers, one bit a point
        Refit refits[kRefits];
        SlabIndex::Band band, band2;
        uint32_t nextId = 0, endId = 0;
        double bestScore = -INFINITY, bestHigh = INFINITY;
        std::vector<Candidate> candidates;
    };

    static void Store(PlaneTrial& tr, const PlaneTrial& from) {
        tr.inliers = from.inliers;
        std::copy(from.n, from.n + 3, tr.n);
        tr.d = from.d;
        tr.rms = from.rms;
        tr.score = from.score;
    }

    // Refits are told apart by number; a worker takes them in blocks.
    uint32_t NewId(Scratch& sc) {
        if (sc.nextId == sc.endId) {
            sc.nextId = nextId_.fetch_add(4096, std::memory_order_relaxed);
            sc.endId = sc.nextId + 4096;
        }
        return sc.nextId++;
    }

    void Note(Scratch& sc, int t, const PlaneTrial& tr, uint32_t id, double err) {
        if (tr.score > sc.bestScore) {
            sc.bestScore = tr.score, sc.bestHigh = INFINITY;
            sc.candidates.clear();
        }
        if (tr.score != sc.bestScore) return;
        const double e = std::max(err, 0.0);
        sc.bestHigh = std::min(sc.bestHigh, tr.rms + e);
        if (tr.rms - e <= sc.bestHigh) sc.candidates.push_back({t, id, err < 0.0, tr.rms - e});
    }

    // The index's points within tol of the plane, into the worker's bitmap.
    bool Near(Scratch& sc, const Vec3& nrm, double d, int& below) const {
        sc.near.assign(size_t(index_.Words()), 0);
        return index_.Query(nrm, d, s_.tolerance, sc.near.data(), below);
    }
    // The points of a bitmap in point order.
    static int Take(const std::vector<uint64_t>& bits, int* out) {
        int count = 0;
        for (size_t w = 0; w < bits.size(); ++w)
            for (uint64_t b = bits[w]; b; b &= b - 1) out[count++] = int(w * 64) + std::countr_zero(b);
        return count;
    }

    Vec3 At(int q) const { return {x_[size_t(q)], y_[size_t(q)], z_[size_t(q)]}; }

    // Steps 8b-8f for one trial; id names the refit it got, err bounds its RMS's distance from
    // the exact refit's (negative: it is the exact refit's).
    void Evaluate(PlaneTrial& tr, Scratch& sc, uint32_t& id, double& err) {
        const int n = s_.candidates;
        err = -1.0;
        if (n < 3) {
            id = NewId(sc);
            return;
        }
        const Vec3 pi = At(tr.i);
        Vec3 nrm = Vec3::Cross(At(tr.j) - pi, At(tr.k) - pi);
        const double len = nrm.Length();
        if (len == 0.0) {
            id = NewId(sc);
            return;
        }
        nrm = nrm * (1.0 / len);
        const double d = Vec3::Dot(nrm, pi);
        const double tol = s_.tolerance;
        const double ax = std::fabs(nrm.x), ay = std::fabs(nrm.y), az = std::fabs(nrm.z);
        const int col = (ax >= ay && ax >= az) ? 0 : (ay >= az ? 1 : 2);
        // A plane this close to one whose rows came back gathers those rows too, without a scan.
        // The slab is the same seen from either side, so a triple drawn in the other turning
        // order (normal and offset negated, exactly) is as close.
        for (Refit& f : sc.refits)
            if (f.col == col && f.clearance > 0.0 &&
                std::min(PlaneShift(f.n0, f.d0, nrm, d, tol, reach_),
                         PlaneShift(f.n0 * -1.0, -f.d0, nrm, d, tol, reach_)) < f.clearance) {
                ++f.hits;
                if (f.solved) Store(tr, f.result);
                id = f.id, err = f.err;
                return;
            }
        const double* px = x_.data();
        const double* py = y_.data();
        const double* pz = z_.data();
        if (sc.rows.size() < size_t(n)) sc.rows.resize(size_t(n));
        // The quick refit takes the points of a band twice the slab's width: the refitted
        // plane's inliers come from it while the plane keeps within the band's margin.
        const double wide = kBand * tol;
        const bool quick = quick_ && index_.Query(nrm, d, tol, wide, sc.band);
        const int* gathered = sc.rows.data();
        int rows = 0, below = 0;
        if (quick) {
            gathered = sc.band.id.data();
            rows = sc.band.near;
        } else if (indexed_ && Near(sc, nrm, d, below)) {
            rows = Take(sc.near, sc.rows.data());
        } else {
            rows = GatherNear(nrm, d, tol, px, py, pz, n, sc.rows.data());
        }
        if (rows < 3) {
            tr.inliers = rows;
            tr.n[0] = nrm.x, tr.n[1] = nrm.y, tr.n[2] = nrm.z;
            tr.d = d;
            tr.rms = 1e10;
            tr.score = 0.0;
            id = NewId(sc);
            return;
        }
        Refit* slot = &sc.refits[0];
        for (Refit& f : sc.refits) {
            if (f.col == col && f.rows.size() == size_t(rows) && std::equal(gathered, gathered + rows, f.rows.data())) {
                ++f.hits;
                if (f.clearance < 0.0) f.clearance = EdgeClearance(f.n0, f.d0, tol, px, py, pz, n);
                if (f.solved) Store(tr, f.result);
                id = f.id, err = f.err;
                return;
            }
            if (f.hits < slot->hits) slot = &f;
        }
        // Replaces the least used refit; a new one starts level with it so it can stay.
        slot->col = col;
        slot->rows.assign(gathered, gathered + rows);
        slot->n0 = nrm, slot->d0 = d, slot->clearance = -1.0;
        slot->solved = false;
        slot->id = id = NewId(sc);
        slot->err = -1.0;
        ++slot->hits;
        if (quick && QuickTrial(tr, sc, nrm, d, col, err)) {
            slot->solved = true;
            slot->err = err;
            Store(slot->result, tr);
            return;
        }
        if (quick) {
            // The exact refit takes its rows in point order.
            sc.near.assign(size_t(index_.Words()), 0);
            for (int k = 0; k < rows; ++k) sc.near[size_t(gathered[k] >> 6)] |= uint64_t(1) << (gathered[k] & 63);
            Take(sc.near, sc.rows.data());
        }
        if (!ExactRefit(tr, sc, sc.rows.data(), rows, col)) return;
        slot->solved = true;
        Store(slot->result, tr);
    }

    // The refit through the normal equations and its count over the band; false when the
    // bounds cannot show that the exact refit counts the same points.
    bool QuickTrial(PlaneTrial& tr, Scratch& sc, const Vec3& nrm, double d, int col, double& err) {
        const SlabIndex::Band& b = sc.band;
        QuickPlane qp;
        if (!QuickPlaneRefit(b.nx.data(), b.ny.data(), b.nz.data(), b.near, col, reach_, qp)) return false;
        const double tol = s_.tolerance, wide = kBand * tol;
        // The refit may come out turned over; the band is the same from either side.
        const bool flip = Vec3::Dot(qp.normal, nrm) < 0.0;
        const Vec3 n0 = flip ? nrm * -1.0 : nrm;
        const double d0 = flip ? -d : d;
        const Vec3 n2 = qp.normal;
        const double d2 = qp.offset;
        int inl = 0, bel = 0;
        double sum = 0.0, clear = INFINITY;
        auto count = [&](const double* x, const double* y, const double* z, int m) {
            for (int k = 0; k < m; ++k) {
                const double r = n2.x * x[k] + n2.y * y[k] + n2.z * z[k] - d2;
                const double a = std::fabs(r);
                const bool in = a <= tol;
                inl += in;
                bel += !in & (r < 0.0);
                sum += in ? r * r : 0.0;
                clear = std::min(clear, std::fabs(a - tol));
            }
        };
        // Every point beyond the band stays beyond the slab, on its side, under both planes;
        // or else the refitted plane gets a band of its own, as wide as the bound needs.
        const double size = (std::fabs(n2.x) + std::fabs(n2.y) + std::fabs(n2.z)) * reach_ + std::fabs(d2) + wide;
        const SlabIndex::Band* counted = &b;
        int beyond = 0;
        if (index_.DriftBelow(n2 - n0, d2 - d0, wide - tol - qp.bound - 1e-12 * size)) {
            beyond = flip ? b.above : b.below;
        } else {
            if (!index_.Query(n2, d2, tol, tol + 2.0 * qp.bound, sc.band2)) return false;
            counted = &sc.band2;
            beyond = sc.band2.below;
        }
        count(counted->nx.data(), counted->ny.data(), counted->nz.data(), counted->near);
        count(counted->sx.data(), counted->sy.data(), counted->sz.data(), counted->shell);
        // No band point within the bound of the slab's edge: the exact refit counts the same.
        if (!(clear > qp.bound)) return false;
        const int n = s_.candidates;
        const int below = beyond + bel;
        const int side = below <= n / 2 ? below : n - below;
        tr.inliers = inl;
        tr.n[0] = n2.x, tr.n[1] = n2.y, tr.n[2] = n2.z;
        tr.d = d2;
        tr.rms = inl >= 4 ? std::sqrt(sum / (inl - 3)) : 0.0;
        tr.score = inl - std::min(inl * s_.sideWeight, double(side));
        err = 0.0;
        if (inl >= 4) {
            // Each square moves by at most bound (2 tol + bound), and the sums' rounding.
            constexpr double u = 1.1102230246251565e-16;
            const double dsum = inl * qp.bound * (2.0 * tol + qp.bound) + 4.0 * (inl + 2) * u * sum;
            const double q = dsum / (inl - 3);
            err = std::min(std::sqrt(q), tr.rms > 0.0 ? q / tr.rms : INFINITY);
            err = err * (1.0 + 1e-9) + 8.0 * u * tr.rms + 1e-300;
        }
        return true;
    }

    // The least-squares solve through the SVD of the given rows (in point order) and the
    // count under its plane; false, leaving the trial as it is, when the solve fails.
    bool ExactRefit(PlaneTrial& tr, Scratch& sc, const int* gathered, int rows, int col) {
        const int n = s_.candidates;
        const double* px = x_.data();
        const double* py = y_.data();
        const double* pz = z_.data();
        if (sc.A.count < int64_t(n + 1) * 4) sc.A.Reshape(n + 1, 4);
        for (int k = 0; k < rows; ++k) {
            const int q = gathered[k];
            double* r = sc.A.data + 4 * k;
            r[0] = px[q], r[1] = py[q], r[2] = pz[q], r[3] = -1.0;
        }
        double* last = sc.A.data + 4 * rows;
        last[0] = last[1] = last[2] = last[3] = 0.0;
        last[col] = 1.0;
        // The right-hand side is 1 in the normalising row only, so the least-squares solve
        // needs that one row of U: V diag(1/w) U(m-1, :), small values dropped.
        const int m = rows + 1;
        if (SvdDecomposeRow(sc.A.data, sc.V, m, 4, sc.w, sc.work, m - 1) != -1) return false;
        // Values up to 1e-6 of the largest are dropped.
        const double floor = 1e-6 * std::max({sc.w[0], sc.w[1], sc.w[2], sc.w[3]});
        double inv[4], x[4];
        for (int i = 0; i < 4; ++i) {
            const double sum = 0.0 + sc.A.data[4 * (m - 1) + i] * 1.0;
            inv[i] = (sc.w[i] > floor ? 1.0 / sc.w[i] : 0.0) * sum;
        }
        for (int i = 0; i < 4; ++i) {
            double sum = 0.0;
            for (int j = 0; j < 4; ++j) sum += sc.V[4 * i + j] * inv[j];
            x[i] = sum;
        }
        const Vec3 abc{x[0], x[1], x[2]};
        const double l = abc.Length();
        if (!(l > 0.0)) return false;
        const Vec3 n2 = abc * (1.0 / l);
        const double d2 = x[3] / l;
        const double tol = s_.tolerance;
        int inl = 0, below = 0;
        double sum = 0.0;
        int* out = sc.rows.data();
        if (indexed_ && Near(sc, n2, d2, below)) {
            // The squares summed in point order, as the scan sums them.
            inl = Take(sc.near, out);
            for (int k = 0; k < inl; ++k) {
                const int q = out[k];
                const double r = n2.x * px[q] + n2.y * py[q] + n2.z * pz[q] - d2;
                sum += r * r;
            }
        } else {
            CountNear(n2, d2, tol, px, py, pz, n, inl, below, sum);
        }
        const int side = below <= n / 2 ? below : n - below;
        tr.inliers = inl;
        tr.n[0] = n2.x, tr.n[1] = n2.y, tr.n[2] = n2.z;
        tr.d = d2;
        tr.rms = inl >= 4 ? std::sqrt(sum / (inl - 3)) : 0.0;
        tr.score = inl - std::min(inl * s_.sideWeight, double(side));
        return true;
    }

    AutoCoordState& s_;
    std::vector<double> x_, y_, z_;  // the candidate points, column by column
    double reach_ = 0.0;             // their largest coordinate magnitude
    SlabIndex index_;
    bool indexed_ = false;
    bool quick_ = false;
    int settled_ = 0;
    std::atomic<uint32_t> nextId_{0};
    const std::atomic<int>* drawn_ = nullptr;
    std::vector<Scratch> scratch_;
};

// Pairs of points at about the same height along a line of direction theta.
struct RowScorer {
    std::vector<double> h, qu, qv;  // sorted by height
    double band = 0.0, width = 0.0;
    double Score(double theta) const {
        const double c = std::cos(theta), s = std::sin(theta);
        const size_t n = h.size();
        std::vector<double> l(n);
        for (size_t i = 0; i < n; ++i) l[i] = c * qv[i] - s * qu[i];
        double sum = 0.0;
        for (size_t i = 0; i < n; ++i)
            for (size_t j = i + 1; j < n && h[j] - h[i] < band; ++j) {
                const double dl = std::fabs(l[j] - l[i]);
                if (dl >= width) continue;
                sum += 2.0 * std::cos((h[j] - h[i]) * kPi / (2.0 * band)) * std::cos(dl * kPi / (2.0 * width));
            }
        return sum;
    }
};

// The row scores of a list of angles (radians), one per item; each worker scores its own.
class AngleScoreTask : public ParallelTask {
public:
    AngleScoreTask(const RowScorer& rows, const std::vector<double>& angles, std::vector<double>& scores)
        : rows_(rows), angles_(angles), scores_(scores) {}
    int Run(int first, int count, int) override {
        for (int k = first; k < first + count; ++k) scores_[size_t(k)] = rows_.Score(angles_[size_t(k)]);
        return 0;
    }

private:
    const RowScorer& rows_;
    const std::vector<double>& angles_;
    std::vector<double>& scores_;
};

// Runs task over count items on the state's server, or inline without workers.
void RunItems(AutoCoordState& s, ParallelTask& task, int count) {
    if (count <= 0) return;
    const int workers = s.server ? s.server->Workers() : ParallelServer::WorkerCount();
    if (workers <= 0) {
        task.Run(0, count, 0);
        return;
    }
    const int quantum = std::max(1, (count + 4 * workers - 1) / (4 * workers));
    if (s.server)
        s.server->Execute(task, 0, count, quantum);
    else
        ParallelServer::Run(task, 0, count, quantum);
}

// The angle (degrees, from the list) of the first strict maximum of the row score, starting
// from score 0 at angle 0; the scores are taken in parallel and compared in list order.
double BestRowAngle(AutoCoordState& s, const RowScorer& rows, const std::vector<double>& degrees) {
    std::vector<double> radians(degrees.size()), scores(degrees.size());
    for (size_t k = 0; k < degrees.size(); ++k) radians[k] = degrees[k] * kPi / 180.0;
    AngleScoreTask task(rows, radians, scores);
    RunItems(s, task, int(degrees.size()));
    double bestAngle = 0.0, bestScore = 0.0;
    for (size_t k = 0; k < degrees.size(); ++k)
        if (scores[k] > bestScore) bestScore = scores[k], bestAngle = degrees[k];
    return bestAngle;
}

double Density(const std::vector<double>& s, double t, double x) {
    double sum = 0.0;
    for (auto it = std::upper_bound(s.begin(), s.end(), t - x); it != s.end() && *it - t < x; ++it)
        sum += std::cos(kPi / 2.0 * (*it - t) / x);
    return sum;
}

// The densest position along axis, in three ever finer stages.
double DensestPosition(const std::vector<Vec3>& pts, const Vec3& origin, const Vec3& axis, double x) {
    std::vector<double> s;
    s.reserve(pts.size());
    for (const Vec3& p : pts) s.push_back(Vec3::Dot(p - origin, axis));
    std::sort(s.begin(), s.end());
    double best = 0.0, bestScore = 0.0;
    auto consider = [&](double t) {
        const double v = Density(s, t, x);
        if (v > bestScore) bestScore = v, best = t;
    };
    for (double t : s) consider(t);
    double centre = best;
    best = 0.0, bestScore = 0.0;
    for (int k = -20; k <= 20; ++k) consider(centre + k * (x / 20.0));
    centre = best;
    best = 0.0, bestScore = 0.0;
    for (int k = -30; k <= 30; ++k) consider(centre + k * (x / 400.0));
    return best;
}

// Score descending, then RMS ascending, ties in drawing order: a total order, so sorting runs
// apart and merging them gives the one sorted list. The keys sort faster than the trials.
struct TrialKey {
    double score, rms;
    int index;
};

bool KeyBefore(const TrialKey& a, const TrialKey& b) {
    if (a.score != b.score) return a.score > b.score;
    if (a.rms != b.rms) return a.rms < b.rms;
    return a.index < b.index;
}

// Item c sorts run c of the keys, merges runs 2c and 2c + 1 into out, or copies run c of the
// trials in key order.
class TrialSortTask : public ParallelTask {
public:
    enum class Step { Sort, Merge, Gather };
    TrialSortTask(std::vector<TrialKey>& keys, std::vector<TrialKey>& out, const std::vector<PlaneTrial>& trials,
                  std::vector<PlaneTrial>& sorted)
        : keys_(keys), out_(out), trials_(trials), sorted_(sorted) {}
    Step step = Step::Sort;
    size_t run = 0;  // the run length of a sort or of a merge's inputs
    int Run(int first, int count, int) override {
        const size_t n = keys_.size();
        for (int c = first; c < first + count; ++c) {
            const size_t lo = std::min(n, size_t(c) * (step == Step::Merge ? 2 * run : run));
            if (step == Step::Sort) {
                std::sort(keys_.begin() + lo, keys_.begin() + std::min(n, lo + run), KeyBefore);
            } else if (step == Step::Merge) {
                const size_t mid = std::min(n, lo + run), hi = std::min(n, lo + 2 * run);
                std::merge(keys_.begin() + lo, keys_.begin() + mid, keys_.begin() + mid, keys_.begin() + hi,
                           out_.begin() + lo, KeyBefore);
            } else {
                for (size_t t = lo; t < std::min(n, lo + run); ++t) sorted_[t] = trials_[size_t(keys_[t].index)];
            }
        }
        return 0;
    }

private:
    std::vector<TrialKey>& keys_;
    std::vector<TrialKey>& out_;
    const std::vector<PlaneTrial>& trials_;
    std::vector<PlaneTrial>& sorted_;
};

void SortTrials(AutoCoordState& s, std::vector<PlaneTrial>& trials) {
    const size_t n = trials.size();
    std::vector<TrialKey> keys(n), out;
    for (size_t t = 0; t < n; ++t) keys[t] = {trials[t].score, trials[t].rms, int(t)};
    std::vector<PlaneTrial> sorted(n);
    TrialSortTask task(keys, out, trials, sorted);
    const int workers = s.server ? s.server->Workers() : ParallelServer::WorkerCount();
    const auto items = [&](size_t run) { return int((n + run - 1) / run); };
    // Small lists and runs without workers sort in one piece.
    if (workers <= 1 || n < 65536) {
        std::sort(keys.begin(), keys.end(), KeyBefore);
    } else {
        task.run = (n + size_t(workers) - 1) / size_t(workers);
        RunItems(s, task, items(task.run));
        out.resize(n);
        task.step = TrialSortTask::Step::Merge;
        for (; task.run < n; task.run *= 2) {
            RunItems(s, task, items(2 * task.run));
            keys.swap(out);
        }
    }
    task.step = TrialSortTask::Step::Gather;
    task.run = 16384;
    RunItems(s, task, items(task.run));
    trials.swap(sorted);
}

bool Finite(const Xform34& m) {
    for (int i = 0; i < 3; ++i) {
        if (!std::isfinite(m.T[i])) return false;
        for (int j = 0; j < 3; ++j)
            if (!std::isfinite(m.R[i][j])) return false;
    }
    return true;
}

}  // namespace

int PlaneTrialCount(int n) {
    const long long t = (long long)n * (n - 1) * (n - 2);
    if (t <= 60) return int(std::max(0LL, t));
    return int(std::max((long long)n * (n - 2), 60LL));
}

double FoldAxisAngle(double a) {
    if (a > 90.0) a -= 180.0;
    if (a > 45.0)
        a -= 90.0;
    else if (a < -45.0)
        a += 90.0;
    return a;
}

EventProps AutoPlaceEventProps(const AutoCoordState& s) {
    EventProps p;
    p.AddInt("NTracker", s.trackerCount);
    p.AddInt("NUsable", s.totalPoints);
    p.AddInt("NLocks", s.inlierCount);
    return p;
}

int RunAutoCoordSystem(AutoCoordState& s, const ObjIndex& object, const SolveAsk& ask, int onlySelected) {
    Phase& ph = *s.phase;
    s.askedObject = object.row;
    s.onlySelected = onlySelected;
    ObjIndex cam = object;
    if (ph.HasStereoPartner(object)) ph.GetStereoOther(cam, object);
    s.camera = cam.row;
    if (!ph.IsCamera(cam)) return Fail(ask, "Only permitted for cameras");
    const SolveMode mode = ph.GetSolveMode(cam);
    if (mode == SolveMode::Disabled) return Fail(ask, "Not allowed, camera is disabled");
    if (mode == SolveMode::Tripod || mode == SolveMode::RefineTripod)
        return Fail(ask, "Does not make sense for tripod shots");

    const int count = ph.ObjectTrackerCount(cam);
    s.trackerCount = count;
    std::vector<int> trackers(static_cast<size_t>(count));
    for (int k = 0; k < count; ++k) ph.ObjectTracker(trackers[size_t(k)], cam, k);

    // Existing locks give way to the automatic ones; distance constraints stay.
    bool locked = false;
    for (int t : trackers) {
        int target = -1;
        ph.GetLockTarget(target, t);
        if (ph.GetLockAxes(t) != 0 || (target >= 0 && ph.GetLockDistance(t) == 0.0)) locked = true;
    }
    if (locked) {
        if (Loggia* log = GetLoggiaUnchecked()) log->Status("Existing constraints replaced by automatic ones");
        for (int t : trackers) {
            int target = -1;
            ph.GetLockTarget(target, t);
            if (ph.GetLockAxes(t) != 0) {
                ph.SetLockAxes(t, 0);
                if (target >= 0) ph.SetLockTarget(t, -1);
            } else if (target >= 0 && ph.GetLockDistance(t) == 0.0) {
                ph.SetLockTarget(t, -1);
            }
        }
    }

    std::vector<AutoCoordPoint> selected, rest;
    for (int t : trackers) {
        int target = -1;
        ph.GetLockTarget(target, t);
        const double lockDist = ph.GetLockDistance(t);
        if (ph.GetLockAxes(t) == 0 && target >= 0 && lockDist != 0.0) {
            if (Usable(ph, t) && Usable(ph, target)) {
                const double now = (Solved(ph, t) - Solved(ph, target)).Length();
                // Coincident pair: its ratio says nothing about the size.
                if (now > 0.0) {
                    s.distanceLogSum += std::log(lockDist / now);
                    ++s.distancePairs;
                }
            }
            continue;
        }
        if (!Usable(ph, t)) continue;
        const Vec3 p = Solved(ph, t);
        int partner = -1;
        ph.FindStereoPartnerTracker(partner, t);
        const bool sel = ph.IsTrackerSelected(t) || (partner >= 0 && ph.IsTrackerSelected(partner));
        (sel ? selected : rest).push_back({p.x, p.y, p.z, t});
    }
    s.points = selected;
    s.points.insert(s.points.end(), rest.begin(), rest.end());
    s.selectedCount = int(selected.size());
    s.totalPoints = int(s.points.size());
    s.candidates = onlySelected ? s.selectedCount : s.totalPoints;
    if (s.totalPoints < 6) return Fail(ask, "No solved non-far trackers");

    // Tolerance from the spread of the points' directions seen from the camera.
    int shot = -1;
    ph.ObjectShot(shot, cam);
    Xform34 pose;
    ph.GetXformAt(cam, ph.GetShotStartFrame(shot), pose, nullptr);
    s.cameraPos = pose.Translation();
    const size_t total = s.points.size();
    std::vector<double> r(total);
    std::vector<Vec3> e(total), pts(total);
    Vec3 esum;
    for (size_t i = 0; i < total; ++i) {
        pts[i] = Pos(s.points[i]);
        const Vec3 d = pts[i] - s.cameraPos;
        r[i] = d.Length();
        e[i] = r[i] > 0.0 ? d * (1.0 / r[i]) : d;
        esum = esum + e[i];
    }
    std::vector<double> sortedR = r;
    std::sort(sortedR.begin(), sortedR.end());
    const double m = sortedR[total / 2];
    const double elen = esum.Length();
    const Vec3 ebar = elen > 0.0 ? esum * (1.0 / elen) : Vec3{};
    double spread = 0.0;
    for (size_t i = 0; i < total; ++i)
        if (r[i] != 0.0) spread = std::max(spread, (e[i] * m - ebar * m).Length());
    s.tolerance = 0.01 * spread;
    PortableRand& rand = AutoCoordRand();
    s.sideWeight = rand.NextDouble();

    const int n = s.candidates;
    const int trialCount = PlaneTrialCount(n);
    s.trials.assign(size_t(trialCount), PlaneTrial{});
    const int workers = s.server ? s.server->Workers() : ParallelServer::WorkerCount();
    PlaneTrialTask task(s, std::max(workers, 1));
    // With workers the trials are evaluated while later ones are still being drawn.
    std::atomic<int> drawn{0};
    std::thread evaluator;
    if (workers > 0 && trialCount > 0) {
        task.WaitForDraws(&drawn);
        evaluator = std::thread([&] { RunItems(s, task, trialCount); });
    }
    // Drawn in blocks, each triple written in place and kept without a branch; the generator
    // ends just past the last draw used, as if drawn one at a time.
    constexpr int kDraws = 3 * 1024;
    std::vector<double> block(kDraws);
    for (int t = 0; t < trialCount;) {
        const PortableRand before = rand;
        rand.NextDoubles(block.data(), kDraws);
        int used = 0;
        for (; used < kDraws && t < trialCount; used += 3) {
            const int i = int(block[size_t(used)] * n), j = int(block[size_t(used) + 1] * n),
                      k = int(block[size_t(used) + 2] * n);
            PlaneTrial& tr = s.trials[size_t(t)];
            tr.i = i, tr.j = j, tr.k = k;
            t += (i < j) & (j < k);
        }
        if (used < kDraws) {
            rand = before;
            rand.NextDoubles(block.data(), used);
        }
        drawn.store(t, std::memory_order_release);
    }
    if (evaluator.joinable())
        evaluator.join();
    else
        RunItems(s, task, trialCount);
    if (s.trials.empty()) return Fail(ask, "No possible ground/wall planes");
    task.SettleNearTies();
    s.settledTrials = task.Settled();
    SortTrials(s, s.trials);
    s.chosenTrial = 0;
    const PlaneTrial& best = s.trials[0];
    Vec3 nrm{best.n[0], best.n[1], best.n[2]};
    double d = best.d;

    s.inliers.clear();
    Vec3 centroid;
    for (int q = 0; q < n; ++q)
        if (std::fabs(Vec3::Dot(nrm, pts[size_t(q)]) - d) <= s.tolerance) {
            s.inliers.push_back(q);
            centroid = centroid + pts[size_t(q)];
        }
    s.inlierCount = int(s.inliers.size());
    if (s.inlierCount > 0) centroid = centroid * (1.0 / s.inlierCount);
    s.origin = centroid;
    if (Vec3::Dot(s.cameraPos - centroid, nrm) < 0.0) nrm = nrm * -1.0, d = -d;
    s.normal = nrm;
    s.offset = d;

    // The in-plane axis along the dominant rows of points.
    const double nx = std::fabs(nrm.x), ny = std::fabs(nrm.y), nz = std::fabs(nrm.z);
    const Vec3 seed = (nx > ny && nx > nz) ? Vec3{0.0, 1.0, 0.0} : Vec3{1.0, 0.0, 0.0};
    const Vec3 u = UnitOrRaw(seed - nrm * Vec3::Dot(nrm, seed));
    const Vec3 v = UnitOrRaw(Vec3::Cross(nrm, u));
    std::vector<size_t> order(total);
    for (size_t i = 0; i < total; ++i) order[i] = i;
    std::vector<double> height(total), radius(total);
    for (size_t i = 0; i < total; ++i) {
        const Vec3 w = pts[i] - s.origin;
        height[i] = Vec3::Dot(w, nrm);
        radius[i] = std::hypot(Vec3::Dot(w, u), Vec3::Dot(w, v));
    }
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return height[a] < height[b]; });
    RowScorer rows;
    for (size_t i : order) {
        const Vec3 w = pts[i] - s.origin;
        rows.h.push_back(height[i]);
        rows.qu.push_back(Vec3::Dot(w, u));
        rows.qv.push_back(Vec3::Dot(w, v));
    }
    auto rank = [&](double f) { return std::min(total - 1, size_t(f)); };
    rows.band = (rows.h[rank(std::floor(0.9 * total))] - rows.h[rank(std::round(0.1 * total))]) / 16.0;
    std::sort(radius.begin(), radius.end());
    s.radiusStep = 0.05 * radius[rank(std::round(0.8 * total))];
    rows.width = s.radiusStep;
    std::vector<double> degrees(180);
    for (int a = 0; a < 180; ++a) degrees[size_t(a)] = a;
    const double coarse = BestRowAngle(s, rows, degrees);
    degrees.resize(257);
    for (int k = 0; k <= 256; ++k) degrees[size_t(k)] = coarse - 1.0 + k / 128.0;
    s.axisAngle = FoldAxisAngle(BestRowAngle(s, rows, degrees));
    const double th = s.axisAngle * kPi / 180.0;
    const Vec3 u2 = u * std::cos(th) + v * std::sin(th);
    s.axisU = u2;
    const Vec3 v2 = UnitOrRaw(Vec3::Cross(nrm, u2));
    s.origin = s.origin + u2 * DensestPosition(pts, s.origin, u2, s.radiusStep);
    s.origin = s.origin + v2 * DensestPosition(pts, s.origin, v2, s.radiusStep);

    if (s.inlierCount == 0) return 0;
    std::vector<double> inR;
    for (int q : s.inliers) {
        const Vec3 w = pts[size_t(q)] - s.origin;
        inR.push_back((w - nrm * Vec3::Dot(w, nrm)).Length());
    }
    std::sort(inR.begin(), inR.end());
    double scale = 40.0 / inR[size_t(std::floor(0.85 * s.inlierCount))];
    if (s.distancePairs > 0) scale = std::exp(s.distanceLogSum / s.distancePairs);
    s.scale = scale;

    Vec3 X, Y, Z;
    if (nz >= nx && nz >= ny) {
        X = u2, Z = nrm, Y = UnitOrRaw(Vec3::Cross(nrm, u2));
    } else if (nx <= ny && nz <= ny) {
        X = u2, Y = nrm * -1.0, Z = UnitOrRaw(Vec3::Cross(u2, Y));
        if (std::fabs(u2.x) < std::fabs(u2.z)) {
            const Vec3 oldZ = Z;
            Z = u2, X = oldZ * -1.0;
        }
    } else {
        X = nrm, Y = u2, Z = UnitOrRaw(Vec3::Cross(nrm, u2));
    }
    if (Y.y < 0.0) X = X * -1.0, Y = Y * -1.0;
    if (Z.z < 0.0) X = X * -1.0, Z = Z * -1.0;
    Xform34 frame;
    frame.SetRow(0, X).SetRow(1, Y).SetRow(2, Z).SetRow(3, s.origin * scale);
    // Nothing is moved by a frame that cannot be inverted or a size that means nothing.
    const double det = frame.Determinant();
    if (!std::isfinite(scale) || !(scale > 0.0) || !Finite(frame) || !std::isfinite(det) || !(std::fabs(det) > 1e-12))
        return 0;
    ph.TransformObject(cam, -1, scale, frame.Inverse(), 6);

    ph.DeselectAllTrackers();
    for (int q : s.inliers) {
        const int t = s.points[size_t(q)].tracker;
        ph.SetSeedPos(t, Solved(ph, t));
        ph.SetLockAxes(t, kAllAxes);
        if (s.askedObject == s.camera) ph.SetTrackerSelected(t, true);
    }
    if (s.askedObject != s.camera) {
        const int asked = ph.ObjectTrackerCount(object);
        for (int k = 0; k < asked; ++k) {
            int t = -1, target = -1;
            ph.ObjectTracker(t, object, k);
            ph.GetLockTarget(target, t);
            ObjIndex owner;
            if (target >= 0 && ph.TrackerObject(owner, target).row == s.camera && ph.GetLockAxes(target) == kAllAxes)
                ph.SetTrackerSelected(t, true);
        }
    }
    Analytics::Event("AutoPlace", AutoPlaceEventProps(s));
    return 1;
}

bool AutoplaceWithCoordSystem(Phase& phase, const ObjIndex& camera, bool onlySelected, const SolveAsk& ask) {
    AutoCoordState state = AutoCoordSetup(phase);
    return RunAutoCoordSystem(state, camera, ask, onlySelected ? 1 : 0) == 1;
}
