#pragma once
// The constraint kinds' answers that the scene and the solver ask for by kind name. The
// constraints library installs them at start-up; the defaults know no kind.

#include "base/strbuf.h"

class CnsTrace;
class CrankObj;
class Phase;
class QuaScene;

class ConstraintServices {
public:
    virtual ~ConstraintServices() = default;
    // Writes the kind's defaults into constraint i; nothing for a name that is no kind.
    virtual void InitNode(QuaScene& scene, const char* kind, int i);
    // The shape kind a constraint of the kind produces; -1 for a name that is no kind.
    virtual int ShapeKind(const char* kind);
    // Appends the kind's residual text of a member tracker.
    virtual void TrackerResidualText(const QuaScene& scene, int cns, int tracker, StrBuf& out);
    // The solver's trace of the constraint; null for a name that is no kind.
    virtual CnsTrace* NewCnsTrace(const char* kind, Phase& phase, CrankObj& block, int cns);
    // Checks constraint cns before a solve; appends one message and answers 0 at the first fault.
    virtual int Validate(const char* kind, Phase& phase, int cns, StrBuf& out);
};

ConstraintServices& GetConstraintServices();
// Installs the services for the process (null: the defaults); answers the previous ones.
ConstraintServices* SetConstraintServices(ConstraintServices* services);
