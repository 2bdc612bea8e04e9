#pragma once
// The geometric tracker's bounded quasi-Newton minimiser. Every evaluation fills a term set in
// which terms may drop out (a point leaves the image, is hidden or masked), so two objective
// values are compared only over the terms valid in both.

#include <cstdint>
#include <span>
#include <vector>

#include "base/dynarray.h"

// The terms of one joint: (value, weight) pairs, an optional prior term, the validity bits and
// cached totals.
class JeoTermBlock {
public:
    explicit JeoTermBlock(int terms);
    ~JeoTermBlock();
    JeoTermBlock(const JeoTermBlock&) = delete;
    JeoTermBlock& operator=(const JeoTermBlock&) = delete;

    int Count() const { return n_; }
    double Value(int i) const { return terms_[2 * i]; }
    double Weight(int i) const { return terms_[2 * i + 1]; }
    double Prior() const { return prior_; }
    // -1 until counted after a change.
    int ValidCount() const { return valid_; }
    bool IsValid(int i) const { return (bits_[size_t(i >> 6)] >> (i & 63)) & 1u; }

    void SetTerm(int i, double value, double weight);
    // The pair only, for workers filling disjoint terms; the caller invalidates the block.
    void StoreTerm(int i, double value, double weight) {
        terms_[2 * i] = value;
        terms_[2 * i + 1] = weight;
    }
    void SetPrior(double value);
    void Invalidate();
    // A term is valid when its weight is not zero (a NaN weight is valid).
    void Recount();
    void ClearTerm(int i);
    // Clears the terms valid in one block only: flag 1 for those cleared here, 2 there.
    int Intersect(JeoTermBlock& other);
    struct Sums {
        double value;
        double weight;
    };
    // Pairwise sums of the terms (scratch holds 2 doubles a term), with the prior as one more
    // term weighted by a quarter of the weights.
    Sums Totals(double* scratch);
    void CopyFrom(const JeoTermBlock& other);

private:
    int n_;
    double* terms_;
    double prior_ = 0.0;
    int valid_ = -1;
    int words_;
    std::vector<uint64_t> bits_;
    Sums totals_{0.0, 0.0};
    bool cached_ = false;
};

// One evaluation: a block per solved joint, with the cached mean.
class JeoTermSet {
public:
    JeoTermSet() = default;
    ~JeoTermSet() { Free(); }
    JeoTermSet(const JeoTermSet&) = delete;
    JeoTermSet& operator=(const JeoTermSet&) = delete;

    // Appends a block of each joint's point count, in order.
    void Build(std::span<const int> jointPoints);
    void CopyFrom(const JeoTermSet& other);
    void Invalidate();
    int Intersect(JeoTermSet& other);
    // The value sums over the weight sums of the blocks; 0 when the weights sum to 0.
    double Mean(double* scratch);
    JeoTermBlock& Block(int k) { return *blocks_[k]; }
    int Count() const { return blocks_.Count(); }
    void Free();

private:
    PtrList<JeoTermBlock> blocks_;
    double mean_ = 0.0;
    bool cached_ = false;
};

class JeoVarMet {
public:
    JeoVarMet() = default;
    virtual ~JeoVarMet() = default;
    JeoVarMet(const JeoVarMet&) = delete;
    JeoVarMet& operator=(const JeoVarMet&) = delete;

    virtual double LowerBound(int i) = 0;
    virtual double UpperBound(int i) = 0;
    // Fills every term of the set from the real variables x.
    virtual void Apply(JeoTermSet& set) = 0;
    virtual double Evaluate(JeoTermSet& set) = 0;
    virtual int MaxIterations() { return 60; }
    virtual int MaxRestarts() { return 3; }
    virtual double CurvatureTolerance() { return 3e-8; }
    virtual double StepTolerance() { return 4.0 * CurvatureTolerance(); }
    virtual double MaxStep() { return 0.01; }
    virtual double DecreaseFactor() { return 1e-4; }
    virtual double MinStepFactor() { return 1e-7; }
    virtual double GradientTolerance() { return 1e-5; }
    virtual double DiffStep() { return 4e-5; }

    // The bounds fix only the scaling p = (x - mid) / half; x starts at 0. Evaluates nothing.
    void Setup(int n);
    // Minimises from the current x over one term block per joint; 1 converged, 0 not.
    int Minimize(std::span<const int> jointPoints);
    int RunBfgs(double* p);
    void LineSearch(const double* pOld, double* direction, double* pNew);
    void Gradient(const double* p);

    int VariableCount() const { return n_; }
    double objective = 0.0;
    std::vector<double> x;  // the real variables
    int iteration = 0;
    int restarts = 0;
    std::vector<double> g;  // by the scaled variables
    // The line-search start, its copy cut to the trial's terms, the trial, the previous trial,
    // and the two sides of a central difference.
    JeoTermSet P, Q, T, S, Gplus, Gminus;

private:
    void ToReal(const double* p);

    int n_ = 0;
    std::vector<double> h_;  // n x n, row by row
    std::vector<double> previous_;
    std::vector<double> hy_;
    std::vector<double> newPoint_;
    std::vector<double> direction_;
    double maxStep_ = 0.0;
    std::vector<double> half_;
    std::vector<double> mid_;
};
