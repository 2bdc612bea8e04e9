#pragma once
// The stereo terms of the bundle adjustment: the rig of every active stereo camera pair held to
// its Known, Fixed, Varying and held values, the two eyes' views of one moving object pulled to
// one world pose, and the two lenses of a pair tied to one field of view. Each adds J^T J and
// J^T r (J the derivative of the predicted value, r = target - predicted, pose columns in the
// adjustment's own parameterisation) into the normal equations; the error forms add their
// weighted squared residuals and squared weights instead.

#include "solver/cranker.h"

// Every stereo term of the step; nothing unless some object is the first of a stereo pair. The
// field-of-view terms run on the calling thread, the pair terms over the frame blocks (on the
// workers when there are any).
void AddStereoTerms(const SolveProblem& problem, NormalSystem& normal, const RunControl& control);
// The weighted squared residuals and the squared weights of every stereo term.
void AddStereoError(const SolveProblem& problem, double* sum, double* weightSum);

// The rig terms of one camera pair (object the first eye) at solver frame i. globalDiag and
// globalRhs are indexed by column - colL (tLcol entries).
void AddStereoRigTerms(const SolveProblem& problem, NormalSystem& normal, int object, int i, double* globalDiag,
                       double* globalRhs);
// One weighted residual row: row `row` of Jref (its first refWidth columns) on the pose at
// refSlot, of Jmov on movSlot, and coef on the global column (-1 none).
void AddStereoTerm(NormalSystem& normal, int block, int row, const DMatrix& Jref, int refSlot, int refWidth,
                   const DMatrix& Jmov, int movSlot, int movWidth, double coef, int column, double residual,
                   double weight, double* globalDiag, double* globalRhs);
// Clears in every row of J (6 columns: rotations, then position) the columns of the pose
// components locked at the frame: position bits with position-lock data, rotation bits with
// rotation-lock data, both only with constraints enabled; a locked roll always.
void ZeroLockedColumns(const SolveProblem& problem, const CrankObj& obj, int i, DMatrix& J);
void StereoRigError(const SolveProblem& problem, int object, double* sum, double* weightSum);

// The pair terms of two moving objects seen one in each eye (object the first) at frame i.
void AddStereoObjectTerms(const SolveProblem& problem, NormalSystem& normal, int object, int i);
// Rows (3 of them) that depend on four poses of one block: for every two poses with a slot,
// U(slot n, slot k) += Jn^T Jk, and E(slot n) += Jn^T residual. J[n] is 3 x width[n].
void AddPoseQuadTerms(NormalSystem& normal, int block, const int* slot, const int* width, const DMatrix* J,
                      const double* residual);
void StereoObjectError(const SolveProblem& problem, int object, double* sum, double* weightSum);

void AddIdenticalFovTerms(const SolveProblem& problem, NormalSystem& normal);
void IdenticalFovError(const SolveProblem& problem, double* sum, double* weightSum);

// Applies the rig variables' steps of matY: the Fixed values and the held stretches' values.
void ApplyStereoUpdate(const SolveProblem& problem, NormalSystem& normal);
