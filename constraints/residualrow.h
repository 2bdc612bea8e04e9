#pragma once
// One residual row of a constraint: begun with a weight, filled by geometric terms that add to
// its value and give derivative blocks per group of three solver columns, then finished into
// the normal equations or, in evaluation mode, into a weighted error sum. A column below 0 is
// a group without parameters (pegged tracker, frozen or column-less constraint): no block.

#include <array>
#include <functional>
#include <utility>
#include <vector>

#include "base/vec3.h"
#include "base/xform34.h"

struct NormalSystem;
class CnsTrace;

class ResidualRow {
public:
    void Begin(NormalSystem& system, double w, double* sumSq, double* sumW);
    // Blocks of one column are summed first; a row with a non-finite value or block adds nothing.
    void FinishScalar();
    void FinishVector();
    void Release();

    // ---- scalar terms
    void AddDotTerm(double s, const Vec3& P, int a, const Vec3& Q, int b);
    void AddPlaneTerm(const Vec3& P, int a, const Vec3& N, int b, const Vec3& D, int c);
    void AddOffsetAlongTerm(const Vec3& P, int a, const Vec3& Q, int b, const Vec3& N, int c);
    void AddAxisDotTerm(double s, CnsTrace& A, CnsTrace& B);
    void AddUnitNormTerm(const Vec3& P, int a);
    void AddDistanceRatioTerm(const Vec3& P1, int a, const Vec3& P2, int b, double k, const Vec3& Q1, int d,
                              const Vec3& Q2, int e);
    void AddUnitDotTerm(const Vec3& P1, int a, const Vec3& P2, int b, const Vec3& Q1, int c, const Vec3& Q2, int d);
    void AddVertexCosineTerm(const Vec3& P, int a, const Vec3& Q, int b, const Vec3& R, int c);

    // ---- vector terms
    void AddCrossTerm(double s, const Vec3& P, int a, const Vec3& Q, int b);
    void AddSumTerm(const Vec3& P, int a, double s, const Vec3& Q, int b);
    void AddLinearTerm(double s, const Vec3& P, int a, double t, const Vec3& Q, int c);
    void AddAxisParallelTerm(double s, CnsTrace& A, double t, CnsTrace& B);
    void AddLineOffsetTerm(const Vec3& P, int a, const Vec3& N, int b, const Vec3& Q, int c);
    void AddLineOffsetNormTerm(const Vec3& P, int a, const Vec3& N, int b, const Vec3& Q, int c);
    void AddStepTerm(const Vec3& P, int a, double s, const Vec3& N, int b, const Vec3& Q, int c);
    void AddUnitParallelTerm(const Vec3& P1, int a, const Vec3& P2, int b, const Vec3& Q1, int c, const Vec3& Q2,
                             int d);
    void AddFarStepTerm(const Vec3& P, int a, double x, const Vec3& A, int b, const Vec3& B, int c, double s, int d);

    // ---- posed vector terms. A pose's rotation steps turn it by R(d) after R (Z-X-Y angles);
    // its blocks are the derivatives at d = 0.
    // The corner C∘S of pose X (translation columns b, rotation c, size d) less T.
    void AddPosedPointTerm(const Vec3& T, int a, const Vec3& C, const Xform34& X, int b, int c, const Vec3& S, int d);
    // s U turned by X, plus X's translation, less T; s has column d.
    void AddScaledPosedPointTerm(const Vec3& T, int a, const Vec3& U, const Xform34& X, int b, int c, double s, int d);
    // The radial offset of P from a circle of radius rho0 about Q, in the frame l = (P - Q) F.
    // F is the frame's rotation taken back to it: X's rotation is the transpose of the posed
    // rotation whose angles have column c. The circle keeps l.z, the cylinder drops it.
    void AddCircleTerm(const Vec3& P, int a, const Vec3& Q, int b, const Xform34& F, int c, double rho0, int d);
    void AddCylinderTerm(const Vec3& P, int a, const Vec3& Q, int b, const Xform34& F, int c, double rho0, int d);
    // Row k of X's rotation dotted with P - Q, a scalar row.
    void AddPosedOffsetTerm(const Vec3& P, int a, const Vec3& Q, int b, const Xform34& X, int c, int k);
    // (0, l.y, l.z) of l = (P - Q) F, F as for the circle.
    void AddAxisLineTerm(const Vec3& P, int a, const Vec3& Q, int b, const Xform34& F, int c);

    using Block = std::array<double, 9>;  // row-major 3 x 3; a scalar row uses the first three

    NormalSystem* system = nullptr;
    double w = 0.0;
    double w2 = 0.0;
    double* sumSq = nullptr;
    double* sumW = nullptr;
    int finished = 0;
    std::vector<int> columns;
    std::vector<Block> blocks;
    double residual[3] = {0.0, 0.0, 0.0};

private:
    bool Evaluating() const { return sumSq != nullptr; }
    // w s v as a scalar block at column c.
    void Scalar(int c, double s, const Vec3& v);
    // w s m (row-major 3 x 3) as a vector block at column c.
    void Vector(int c, double s, const double* m);
    void Merge();
    const double* const* BlockPointers();
    std::vector<const double*> pointers;
    void Radial(const Vec3& P, int a, const Vec3& Q, int b, const Xform34& F, int c, double rho0, int d, bool keepZ);
    bool Finite(int entries) const;
};

// One pass of a trace's rows through its scratch row: each row is begun with its weight, filled
// by its terms (a term of ResidualRow with its arguments, or a callable on the row), finished
// as a scalar or a vector row and released.
class ResidualRows {
public:
    ResidualRows(ResidualRow& row, NormalSystem& system, double* sumSq, double* sumW)
        : row(row), system(system), sumSq(sumSq), sumW(sumW) {}

    template <class Terms, class... Args>
    void ScalarRow(double w, Terms&& terms, Args&&... args) {
        row.Begin(system, w, sumSq, sumW);
        std::invoke(std::forward<Terms>(terms), row, std::forward<Args>(args)...);
        row.FinishScalar();
        row.Release();
    }
    template <class Terms, class... Args>
    void VectorRow(double w, Terms&& terms, Args&&... args) {
        row.Begin(system, w, sumSq, sumW);
        std::invoke(std::forward<Terms>(terms), row, std::forward<Args>(args)...);
        row.FinishVector();
        row.Release();
    }
    // Scalar rows of weight 1 that hold the components of v from firstAxis (0 x, 1 y, 2 z) to z
    // at zero: the parts of a shape vector its kind leaves unused.
    void HoldingRows(const Vec3& v, int column, int firstAxis);

private:
    ResidualRow& row;
    NormalSystem& system;
    double* sumSq;
    double* sumW;
};

// The derivative of unit(v) by v: I / |v| - v vT / |v|^3; zero for v = 0.
void UnitJacobian(double out[9], const Vec3& v);
// p mapped by the eight-parameter homography h0..h7 (h8 = 1):
// ((h0 x + h1 y + h2) / (h6 x + h7 y + 1), (h3 x + h4 y + h5) / (h6 x + h7 y + 1)).
Vec2 MapHomography(const double h[8], const Vec2& p);
