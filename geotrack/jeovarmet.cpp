/*
 * Minimises an objective by BFGS over variables scaled by their bounds, on top of a store of
 * weighted terms that can be cut to those two evaluations share. Minimize builds the term sets and
 * scales x to p; RunBfgs then alternates LineSearch and Gradient while it updates an inverse
 * Hessian estimate. Both pass trial points to Apply through x, which ToReal writes, and read the
 * result with Evaluate. Sums are cached per block and per set, so a changed term must drop both
 * caches. Setup has to run first, since it sizes the vectors and fixes the scaling.
 */
#include "geotrack/jeovarmet.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

// ---- Term blocks

JeoTermBlock::JeoTermBlock(int terms) : n_(std::max(terms, 0)), terms_(nullptr), words_((n_ + 63) / 64) {
    if (n_ > 0) {
        // aligned_alloc wants a size that is a multiple of the alignment, so the bytes round up: 5
        // terms need 80 and get 128.
        const size_t bytes = (size_t(n_) * 2 * sizeof(double) + 63) & ~size_t(63);
        terms_ = static_cast<double*>(std::aligned_alloc(64, bytes));
        if (!terms_) throw std::bad_alloc();
        std::memset(terms_, 0, bytes);
    }
    bits_.assign(size_t(words_), 0);
}

JeoTermBlock::~JeoTermBlock() { std::free(terms_); }

// Leaves the bits stale until Intersect recounts. Only this block's totals are dropped; a mean
// cached in the owning JeoTermSet stays until that set is invalidated.
void JeoTermBlock::SetTerm(int i, double value, double weight) {
    terms_[2 * i] = value;
    terms_[2 * i + 1] = weight;
    valid_ = -1;
    cached_ = false;
}

void JeoTermBlock::SetPrior(double value) {
    prior_ = value;
    cached_ = false;
}

void JeoTermBlock::Invalidate() {
    valid_ = -1;
    cached_ = false;
}

void JeoTermBlock::Recount() {
    std::fill(bits_.begin(), bits_.end(), 0);
    int valid = 0;
    for (int i = 0; i < n_; ++i)
        if (terms_[2 * i + 1] != 0.0) {
            bits_[size_t(i >> 6)] |= uint64_t(1) << (i & 63);
            ++valid;
        }
    valid_ = valid;
}

// Needs a counted block and a term whose bit is set, since the count drops by one without a test.
void JeoTermBlock::ClearTerm(int i) {
    terms_[2 * i] = 0.0;
    terms_[2 * i + 1] = 0.0;
    bits_[size_t(i >> 6)] &= ~(uint64_t(1) << (i & 63));
    --valid_;
    cached_ = false;
}

int JeoTermBlock::Intersect(JeoTermBlock& other) {
    if (valid_ < 0) Recount();
    if (other.valid_ < 0) other.Recount();
    if (valid_ == other.valid_ && bits_ == other.bits_) return 0;
    int flags = 0;
    const int words = std::min(words_, other.words_);
    for (int w = 0; w < words; ++w) {
        const uint64_t here = bits_[size_t(w)];
        const uint64_t there = other.bits_[size_t(w)];
        if (here == there) continue;
        for (int b = 0; b < 64; ++b) {
            const uint64_t bit = uint64_t(1) << b;
            if ((here & bit) && !(there & bit)) {
                ClearTerm(w * 64 + b);
                flags |= 1;
            } else if ((there & bit) && !(here & bit)) {
                other.ClearTerm(w * 64 + b);
                flags |= 2;
            }
        }
    }
    return flags;
}

JeoTermBlock::Sums JeoTermBlock::Totals(double* scratch) {
    if (cached_) return totals_;
    if (n_ == 0) {
        totals_ = {prior_ * prior_, 1.0};
        cached_ = true;
        return totals_;
    }
    // Pairwise in place, so long blocks keep their precision.
    std::memcpy(scratch, terms_, size_t(n_) * 2 * sizeof(double));
    // The tail past the largest power of two is folded in first, so that later passes halve
    // evenly. For 6 terms, 4 and 5 go into 0 and 1, then 2 and 3, then 1 into 0.
    int b = int(std::bit_floor(unsigned(n_)));
    for (int i = b; i < n_; ++i) {
        scratch[2 * (i - b)] += scratch[2 * i];
        scratch[2 * (i - b) + 1] += scratch[2 * i + 1];
    }
    while (b > 1) {
        b /= 2;
        for (int i = 0; i < b; ++i) {
            scratch[2 * i] += scratch[2 * (i + b)];
            scratch[2 * i + 1] += scratch[2 * (i + b) + 1];
        }
    }
    Sums s{scratch[0], scratch[1]};
    if (prior_ != 0.0) {
        // Weights summing to 8 give f = 2, so a prior of 0.5 adds 0.25 * 4 = 1 to the value and 4
        // to the weight.
        const double f = s.weight != 0.0 ? s.weight / 4.0 : 1.0;
        s.value += prior_ * prior_ * f * f;
        s.weight += f * f;
    }
    totals_ = s;
    cached_ = true;
    return totals_;
}

// Both blocks must have the same term count: n_ is not copied, yet it sizes the memcpy.
void JeoTermBlock::CopyFrom(const JeoTermBlock& other) {
    if (n_ > 0) std::memcpy(terms_, other.terms_, size_t(n_) * 2 * sizeof(double));
    prior_ = other.prior_;
    valid_ = other.valid_;
    bits_ = other.bits_;
    totals_ = other.totals_;
    cached_ = other.cached_;
}

// ---- Term sets

void JeoTermSet::Build(std::span<const int> jointPoints) {
    for (int points : jointPoints) blocks_.Push(new JeoTermBlock(points));
    cached_ = false;
}

void JeoTermSet::CopyFrom(const JeoTermSet& other) {
    for (int k = 0; k < blocks_.Count(); ++k) blocks_[k]->CopyFrom(*other.blocks_[k]);
    mean_ = other.mean_;
    cached_ = other.cached_;
}

void JeoTermSet::Invalidate() {
    for (int k = 0; k < blocks_.Count(); ++k) blocks_[k]->Invalidate();
    cached_ = false;
}

// Pairs blocks by index, so both sets must be built from the same joint list. A side that lost no
// term keeps its cached mean.
int JeoTermSet::Intersect(JeoTermSet& other) {
    int flags = 0;
    for (int k = 0; k < blocks_.Count(); ++k) flags |= blocks_[k]->Intersect(*other.blocks_[k]);
    if (flags & 1) cached_ = false;
    if (flags & 2) other.cached_ = false;
    return flags;
}

// Each block reuses scratch, so it needs two doubles a term for the largest block. A cached mean
// is returned even if a block has changed since, so invalidate the set after writing terms.
double JeoTermSet::Mean(double* scratch) {
    if (cached_) return mean_;
    double value = 0.0, weight = 0.0;
    for (int k = 0; k < blocks_.Count(); ++k) {
        const JeoTermBlock::Sums s = blocks_[k]->Totals(scratch);
        value += s.value;
        weight += s.weight;
    }
    mean_ = weight != 0.0 ? value / weight : 0.0;
    cached_ = true;
    return mean_;
}

void JeoTermSet::Free() {
    for (int k = 0; k < blocks_.Count(); ++k) delete blocks_[k];
    blocks_.Clear();
    cached_ = false;
}

// ---- The minimiser

void JeoVarMet::Setup(int n) {
    n_ = std::max(n, 0);
    const size_t count = size_t(n_);
    x.assign(count, 0.0);
    g.assign(count, 0.0);
    previous_.assign(count, 0.0);
    hy_.assign(count, 0.0);
    newPoint_.assign(count, 0.0);
    direction_.assign(count, 0.0);
    half_.assign(count, 0.0);
    mid_.assign(count, 0.0);
    h_.assign(count * count, 0.0);
    maxStep_ = MaxStep();
    for (int i = 0; i < n_; ++i) {
        const double lower = LowerBound(i), upper = UpperBound(i);
        // Bounds of 10 and 30 give half 10 and mid 20, so p = -1 and 1 are the bounds. Equal
        // bounds give half 0, which freezes the variable.
        half_[size_t(i)] = (upper - lower) / 2.0;
        mid_[size_t(i)] = (upper + lower) / 2.0;
    }
}

void JeoVarMet::ToReal(const double* p) {
    for (int i = 0; i < n_; ++i) x[size_t(i)] = p[i] * half_[size_t(i)] + mid_[size_t(i)];
}

int JeoVarMet::Minimize(std::span<const int> jointPoints) {
    for (JeoTermSet* set : {&P, &Q, &T, &S, &Gplus, &Gminus}) {
        set->Free();
        set->Build(jointPoints);
    }
    std::vector<double> p(static_cast<size_t>(n_));
    // A variable whose bounds coincide stays at its mid-point.
    for (int i = 0; i < n_; ++i)
        p[size_t(i)] = half_[size_t(i)] != 0.0 ? (x[size_t(i)] - mid_[size_t(i)]) / half_[size_t(i)] : 0.0;
    const int status = RunBfgs(p.data());
    ToReal(p.data());
    // The last line search may have cut terms from T or gone back to its start, so T is filled
    // afresh at the solution.
    Apply(T);
    objective = Evaluate(T);
    return status;
}

// Central differences by the scaled variables: a step of h in p is h * half in x, hence the
// division by 2h alone. With half 50 and h 4e-5, x moves 0.002 each way.
void JeoVarMet::Gradient(const double* p) {
    ToReal(p);
    const double h = DiffStep();
    for (int i = 0; i < n_; ++i) {
        const double kept = x[size_t(i)];
        x[size_t(i)] = kept + h * half_[size_t(i)];
        Apply(Gplus);
        x[size_t(i)] = kept - h * half_[size_t(i)];
        Apply(Gminus);
        // A term valid on one side only would appear as a jump in the difference, so both sides
        // lose it before either is evaluated.
        Gminus.Intersect(Gplus);
        g[size_t(i)] = (Evaluate(Gplus) - Evaluate(Gminus)) / (2.0 * h);
        x[size_t(i)] = kept;
    }
}

// Updates p in place. Returns 1 on a small gradient or when small steps use up the restarts,
// otherwise 0. Both kinds of restart share one counter: the defaults allow at most 4 rounds of 60
// line searches.
int JeoVarMet::RunBfgs(double* p) {
    restarts = 0;
    if (MaxRestarts() < 0) return 0;
    const size_t n = size_t(n_);
    double* d = direction_.data();
    bool fullRound = true;
    for (;;) {
        if (fullRound) {
            ToReal(p);
            Gradient(p);
        }
        fullRound = false;
        std::fill(h_.begin(), h_.end(), 0.0);
        for (size_t i = 0; i < n; ++i) {
            h_[i * n + i] = 1.0;
            d[i] = -g[i];
        }
        maxStep_ = MaxStep();
        iteration = 1;
        for (;;) {
            if (iteration > MaxIterations()) {
                if (++restarts > MaxRestarts()) return 0;
                fullRound = true;
                break;
            }
            LineSearch(p, d, newPoint_.data());
            double step = 0.0;
            for (size_t i = 0; i < n; ++i) {
                d[i] = newPoint_[i] - p[i];
                p[i] = newPoint_[i];
                step = std::max(step, std::fabs(d[i]) / std::max(std::fabs(p[i]), 1.0));
            }
            if (step < StepTolerance()) {
                // A new round from the present gradient.
                if (++restarts > MaxRestarts()) return 1;
                break;
            }
            previous_ = g;
            Gradient(p);
            double test = 0.0;
            const double scale = std::max(objective, 1.0);
            for (size_t i = 0; i < n; ++i)
                test = std::max(test, std::fabs(g[i]) * std::max(std::fabs(p[i]), 1.0) / scale);
            if (test < GradientTolerance()) return 1;
            double* y = previous_.data();
            for (size_t i = 0; i < n; ++i) y[i] = g[i] - y[i];
            double fac = 0.0, fae = 0.0, sy = 0.0, sd = 0.0;
            for (size_t i = 0; i < n; ++i) {
                double s = 0.0;
                for (size_t j = 0; j < n; ++j) s += h_[i * n + j] * y[j];
                hy_[i] = s;
            }
            for (size_t i = 0; i < n; ++i) {
                fac += y[i] * d[i];
                fae += y[i] * hy_[i];
                sy += y[i] * y[i];
                sd += d[i] * d[i];
            }
            // When the gradient change is zero or almost perpendicular to the step, dividing by
            // fac would blow up, so h_ stays as it is.
            if (fac * fac > CurvatureTolerance() * sy * sd) {
                double* u = previous_.data();  // y is no longer needed
                for (size_t i = 0; i < n; ++i) u[i] = d[i] / fac - hy_[i] / fae;
                for (size_t i = 0; i < n; ++i)
                    for (size_t j = 0; j < n; ++j)
                        h_[i * n + j] += d[i] * d[j] / fac - hy_[i] * hy_[j] / fae + fae * u[i] * u[j];
            }
            for (size_t i = 0; i < n; ++i) {
                double s = 0.0;
                for (size_t j = 0; j < n; ++j) s += h_[i * n + j] * g[j];
                d[i] = -s;
            }
            ++iteration;
        }
    }
}

// Backtracks along d until the objective falls enough, leaving the point in pNew and its value in
// objective. It may scale or reverse d, so the caller takes the real step from pNew - pOld.
void JeoVarMet::LineSearch(const double* pOld, double* d, double* pNew) {
    const size_t n = size_t(n_);
    double largest = 0.0;
    for (size_t i = 0; i < n; ++i) largest = std::max(largest, std::fabs(d[i]));
    if (largest > maxStep_)
        for (size_t i = 0; i < n; ++i) d[i] *= maxStep_ / largest;
    double slope = 0.0;
    for (size_t i = 0; i < n; ++i) slope += g[i] * d[i];
    // The decrease test and the interpolation below both rely on a slope that is not positive.
    if (slope > 0.0) {
        for (size_t i = 0; i < n; ++i) d[i] = -d[i];
        slope = -slope;
    }
    double test = 0.0;
    for (size_t i = 0; i < n; ++i) test = std::max(test, std::fabs(d[i]) / std::max(std::fabs(pOld[i]), 1.0));
    // Below this lambda the largest relative move is under MinStepFactor. A zero d makes the limit
    // infinite, so the first trial already goes back to the start.
    const double minLambda = MinStepFactor() / test;

    ToReal(pOld);
    Apply(P);
    const double fOld = Evaluate(P);
    auto backToStart = [&] {
        std::copy(pOld, pOld + n, pNew);
        objective = fOld;
    };
    double lambda = 1.0, lambda2 = 0.0, l = fOld;
    for (;;) {
        for (size_t i = 0; i < n; ++i) pNew[i] = pOld[i] + lambda * d[i];
        ToReal(pNew);
        Apply(T);
        // Q is copied again for each trial, so P keeps its terms and one trial's cuts do not carry
        // into the next.
        Q.CopyFrom(P);
        T.Intersect(Q);
        double f = Evaluate(T);
        objective = f;
        // A trial that cannot be compared ends the search where it began.
        if (!std::isfinite(f) || lambda < minLambda) return backToStart();
        if (f <= l + DecreaseFactor() * lambda * slope) return;
        double next;
        if (lambda == 1.0) {
            // Minimum of the parabola through the start value, its slope and this trial: l = 1,
            // slope = -0.2, f = 1.1 give 0.2 / 0.6, about 0.33.
            next = -slope / (2.0 * (f - l - slope));
        } else {
            S.Intersect(T);
            l = Evaluate(Q);
            f = Evaluate(T);
            objective = f;
            const double f2 = Evaluate(S);
            // What the last two trials leave beyond the straight line is modelled as a * lambda^3
            // + b * lambda^2; the two equations give a and b.
            const double r1 = f - l - lambda * slope;
            const double r2 = f2 - l - lambda2 * slope;
            const double a = (r1 / (lambda * lambda) - r2 / (lambda2 * lambda2)) / (lambda - lambda2);
            const double b =
                (lambda * r2 / (lambda2 * lambda2) - lambda2 * r1 / (lambda * lambda)) / (lambda - lambda2);
            if (a == 0.0) {
                next = -slope / (2.0 * b);
            } else {
                const double disc = b * b - 3.0 * a * slope;
                if (disc < 0.0) return;
                next = (std::sqrt(disc) - b) / (3.0 * a);
            }
            next = std::min(next, 0.5 * lambda);
        }
        S.CopyFrom(T);
        lambda2 = lambda;
        // Lambda shrinks to a tenth at the least. A NaN next passes through std::min and std::max,
        // which return their first argument when the comparison fails, and the test below catches
        // it.
        lambda = std::max(next, 0.1 * lambda);
        if (!std::isfinite(lambda)) return backToStart();
    }
}
