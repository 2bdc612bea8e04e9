#pragma once
// A constraint's part in one solve: the members and parameters copied from the scene, the shape
// the solver refines as extra parameters after every other column, its residual rows, its
// steps and its write-back. Each kind derives its trace from CnsTrace; the constraint kinds
// make them by kind name (NewCnsTrace of the application's trace services).

#include <cstdint>
#include <functional>
#include <vector>

#include "base/strbuf.h"
#include "base/vec3.h"
#include "base/xform34.h"

struct DMatrix;
class Phase;
struct CrankObj;
struct NormalSystem;
struct SolveProblem;
struct TrackerEntry;
using CrankTracker = TrackerEntry;

class CnsTrace {
public:
    virtual ~CnsTrace() = default;
    virtual int MinTrackers() = 0;
    virtual int MinChildren() = 0;
    // Parameters of the shape.
    virtual int ColumnCount() = 0;
    // The shape kind written back while active.
    virtual int ShapeKind() = 0;
    // The initial fit of the shape; nonzero on success.
    virtual int Setup(int reuse) = 0;
    // Residual rows into the normal equations, or with sums their weighted squares and weights.
    virtual void AddResiduals(NormalSystem& normal, double* sumSq, double* weightSum) = 0;
    virtual void ResidualText(StrBuf& out) = 0;
    virtual void BindChildren();
    // Switches the trace on or off by its valid members and active children; 1 when it changed.
    virtual int Activate(int reuse);
    virtual int Refit(int reuse);
    virtual void AllocColumns(NormalSystem& normal);
    virtual void SaveShape();
    virtual void RestoreShape();
    virtual void ApplyStep(const DMatrix& step);
    // Stores the shape, taken into the scene's object coordinates by x, through the phase.
    virtual void WriteBack(Phase& phase, const Xform34& x);
    // Scales the shape by s, then maps it by x.
    virtual void TransformShape(double s, const Xform34& x);
    virtual int IsPosed();
    // A child's direction for parent kinds: the column of its parameters (-1 none), the axis
    // and its 3 x 3 derivative against those parameters; a posed shape gives rotation row a.
    virtual void GetAxis(int& column, Vec3& axis, double derivative[3][3], int a);

    // firstColumn + 3 g, or -1 without columns.
    int GroupColumn(int g) const { return firstColumn < 0 ? -1 : firstColumn + 3 * g; }

    int cnsIndex = -1;
    StrBuf name;
    StrBuf kindName;
    CrankObj* owner = nullptr;
    std::vector<CrankTracker*> trackers;
    std::vector<uint8_t> farCodes;
    std::vector<CnsTrace*> children;
    std::vector<int> childIndices;
    int active = 0;
    int frozen = 0;
    double weight = 0.0;
    double params[4] = {0.0, 0.0, 0.0, 0.0};
    int firstColumn = -1;
    int usableTrackerCount = 0;
    int validTrackerCount = 0;
    int activeChildCount = 0;
    int shapeKind = -1;
    Vec3 shape[4];
    Vec3 savedShape[4];
    int previouslySolved = 0;

protected:
    // Reads the constraint through the phase; kindShape is the kind's ShapeKind (-1 none) and
    // shouldBeFar its far code of member k of n.
    CnsTrace(Phase& phase, CrankObj& block, int cns, int kindShape, const std::function<int(int, int)>& shouldBeFar);
};

// What a solve asks of the constraint kinds, which sit above the solver, by kind name. The
// defaults know no kind.
class CnsTraceServices {
public:
    virtual ~CnsTraceServices() = default;
    // The solver's trace of the constraint; null for a name that is no kind.
    virtual CnsTrace* NewCnsTrace(const char* kind, Phase& phase, CrankObj& block, int cns);
    // Checks constraint cns before a solve; appends one message and answers 0 at the first fault.
    virtual int Validate(const char* kind, Phase& phase, int cns, StrBuf& out);
};

// The services of the phase's application (AppSeams); for an application without its own, the
// test hook's, else the defaults.
CnsTraceServices& GetCnsTraceServices(Phase& phase);
// Test hook: the services of applications without their own (null: the defaults); answers the
// previous ones.
CnsTraceServices* SetCnsTraceServices(CnsTraceServices* services);

// The trace loops of a block and of the solve.
void CreateTraces(CrankObj& block, Phase& phase);
void DeleteTraces(CrankObj& block);
CnsTrace* FindTrace(CrankObj& block, int cns);
CrankTracker* FindTracker(CrankObj& block, int tracker);
int ActivateTraces(CrankObj& block, int reuse);
void AllocTraceColumns(CrankObj& block, NormalSystem& normal);
void AddTraceResiduals(CrankObj& block, NormalSystem& normal, double* sumSq, double* weightSum);
void ApplyTraceSteps(CrankObj& block, const DMatrix& step);
void SaveTraceShapes(CrankObj& block);
void RestoreTraceShapes(CrankObj& block);
void TransformTraces(CrankObj& block, double s, const Xform34& x);
void WriteBackTraces(CrankObj& block, Phase& phase, const Xform34& x);
void WriteTraceTexts(CrankObj& block, Phase& phase);

// Checks every trace of the block by its kind through the phase: 1, or 0 with the failing ones'
// messages appended to out.
int ValidateConstraints(const SolveProblem& problem, Phase& phase, int block, StrBuf& out);
void AllocConstraintColumns(const SolveProblem& problem, NormalSystem& normal);
// Passes until one changes nothing, at most one more than there are traces; the changes.
int ActivateConstraints(const SolveProblem& problem, int flag);
void AddConstraintResiduals(const SolveProblem& problem, NormalSystem& normal, double* sumSq, double* weightSum);
void ApplyConstraintSteps(const SolveProblem& problem, const NormalSystem& normal);
