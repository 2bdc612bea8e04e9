#pragma once
// Base of the bounded scalar minimisations: a subclass names n variables with their bounds
// and an objective over them; Minimize runs a variable-metric (BFGS) method with a
// backtracking line search and difference gradients, on variables scaled so the bounds map
// to -1 and 1 (x = half p + mid). The bounds only scale: nothing keeps the variables inside
// them. A variable whose bounds are equal is held at that value.
// Order of use: construct; Setup (n); write the start into x; Minimize; read x (and f).

#include <cstdint>

class VarMet {
public:
    int32_t iteration = 0;  // within the current pass, from 1
    int32_t pass = 0;       // restarts so far
    double f = 0.0;         // objective at the last line-search trial
    double* x = nullptr;    // n variables in the subclass's units; the start of the block
    int32_t n = 0;
    double* block = nullptr;    // n * (n + 11) doubles, owned
    double* H = nullptr;        // n x n inverse-Hessian estimate in scaled variables, row-major
    double* gPrev = nullptr;    // previous gradient, then its change, then the update vector
    double* g = nullptr;        // gradient with respect to the scaled variables
    double* hdg = nullptr;      // H times the gradient change
    double* pNew = nullptr;     // line-search trial point (scaled)
    double* xi = nullptr;       // search direction, then the step just taken
    double* half = nullptr;     // (upper - lower) / 2
    double* mid = nullptr;      // (upper + lower) / 2
    double* gHalf = nullptr;    // gradient at half the difference step
    double* gDouble = nullptr;  // gradient at twice the difference step
    double* gTemp = nullptr;
    double maxStep = 0.0;  // cap on a direction's largest component, read every pass
    double h = 0.0;        // difference step in scaled units, read by Setup

    VarMet() = default;
    virtual ~VarMet();
    VarMet(const VarMet&) = delete;
    VarMet& operator=(const VarMet&) = delete;

    virtual double LowerBound(int i) = 0;
    virtual double UpperBound(int i) = 0;
    // 0 held fixed, 1 forward difference, 2 central difference.
    virtual int DiffMode(int i);
    // The objective at the variables in x.
    virtual double Evaluate() = 0;
    // The objective at each of count points (n variables each, in x's units, one after the
    // other) into values, x left at the last: a subclass whose objective depends on the point
    // alone (Evaluate writes no x) may score them at once. When it does, the difference
    // gradient hands over its points together; otherwise it evaluates them one by one.
    virtual bool EvaluatesPoints() { return false; }
    virtual void EvaluatePoints(const double* points, int count, double* values);
    virtual int MaxIterations();
    virtual int MaxRestarts();
    // Curvature test of the update.
    virtual double Eps();
    // Convergence on step: 4 Eps.
    virtual double StepTolerance();
    virtual double MaxStep();
    // Sufficient-decrease factor of the line search.
    virtual double DecreaseFactor();
    // Smallest relative line-search step.
    virtual double LineTolerance();
    virtual double GradTolerance();
    virtual double DiffStep();

    // Frees a previous block, allocates and carves n * (n + 11) doubles, reads h and the
    // bounds and clears x; evaluates nothing. n below 1, or a block beyond 32 bits, is
    // refused: the minimisation stays empty and false is returned.
    bool Setup(int count);
    // 1 converged, 0 not (also for an empty minimisation); x holds the variables of the last
    // objective evaluation.
    int Minimize();
    // The iteration on the scaled point p, updated in place.
    int RunBfgs(double* p);
    // x = p half + mid, then the objective.
    double EvalScaled(const double* p);
    // f0 at p, and g.
    double Gradient(const double* p);
    // Fills pNew and f along xi from pOld (objective fOld); may rescale or reverse xi. It
    // never ends at a point above fOld: when its cubic model has no real root it halves the
    // step and goes on backtracking.
    void LineSearch(const double* pOld, double fOld, double* xiDir, double* pOut);
    // The next trial step after the trial at alam failed (the previous one at alam2): the
    // quadratic model after the first trial, the cubic one after later ones, at most alam / 2;
    // alam / 2 when the cubic has no real root. LineSearch then takes at least alam / 10.
    static double BacktrackStep(double alam, double alam2, double f, double f2, double fOld, double slope);
    // Adapts h by comparing gradients at h/2, h and 2h.
    void TuneDiffStep(const double* p);
    // Evaluates the objective around x at steps 2^j (upper - lower) / 2 h, j = -12 .. 12.
    void ProbeObjective();
    int Iteration() const { return iteration; }
    double* HessianAt(int i, int j) { return H + int64_t(i) * n + j; }
};
