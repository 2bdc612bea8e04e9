#pragma once
// The reprojection derivatives of the bundle adjustment: for every sample of every valid
// tracker of every active object at every valid frame, the residual (observed minus
// predicted) and the analytic derivative rows of the prediction, added as J^T J and J^T r
// into the frame blocks, matS (lower triangle) and vecG. Positions are in units of the
// object's wld_scale; 360-degree lenses take their rows from solver360.h.

#include "lens/lensrec.h"
#include "solver/cranker.h"

// One observation's derivative rows by column group: frame groups at columns of the frame
// block, L groups at absolute columns from colL; each group two rows of w values.
struct ObservationGroup {
    const double* r0;
    const double* r1;
    int w;
    int col;
};
struct ObservationGroups {
    int block = -1;
    ObservationGroup frame[6];
    int nf = 0;
    ObservationGroup L[3];
    int nl = 0;
    void AddFrame(const double* r0, const double* r1, int w, int col) { frame[nf++] = {r0, r1, w, col}; }
    void AddL(const double* r0, const double* r1, int w, int col) { L[nl++] = {r0, r1, w, col}; }
};
// Adds one observation (its groups, tracker rows at pCol and residual r) into the normal
// equations; the matS and vecG parts into `sums` when given.
void AccumulateObservation(NormalSystem& normal, const ObservationGroups& g, const double* jt0, const double* jt1,
                           int pCol, const double* r, PartialsScratch* sums);

// The pass on the task server's workers, frame blocks shared out; zeroes each block first.
void BundlePartials(const SolveProblem& problem, NormalSystem& normal, WorkerScratch& workspace,
                    const RunControl& control);
// The same without workers, into the matrices directly (ZeroBundle ran before).
void BundlePartialsSerial(const SolveProblem& problem, NormalSystem& normal);
// One observation through a perspective lens: `lens` is the record evaluated at the frame
// when the lens has no partial-lens model; `sums` null adds straight into matS and vecG.
void ObservationPartials(const SolveProblem& problem, NormalSystem& normal, CrankObj& o, int f, TrackerEntry& t,
                         const LensRec& lens, PartialsScratch& scratch, PartialsScratch* sums);
// Column k of G (3 x 3, row-major) is the derivative of the object's rotated point p by its
// k-th rotation unknown at f.
void RotationPartials(const CrankObj& o, int f, const double* p, double* G);
// dM/da_k (3 x 3, row-major) of the rotation built from the solve angles a (solveangles order).
void AngleDerivative(double* out, const double* a, ObjKind kind, int k);
// The lens kind, the squeeze and the advanced coefficients at the frame; the classic terms of
// out are left as the caller filled them.
void ParamsAtFrame(const CrankLens& lens, int frame, LensParams& out);
// The lens record of a lens without partial-lens model at a frame: the lens's current values
// with the frame's advanced coefficients.
void PrepareLensAt(LensRec& rec, const CrankLens& lens, int frame);
// The image motion of a tracker's sample at f, from a neighbouring frame with weight: the
// previous first when y < 0, the next first otherwise; (0, 0) when neither has one.
void SampleMotion(const TrackerEntry& t, int f, int nframe, double& dx, double& dy);
