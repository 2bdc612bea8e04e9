#pragma once
// The constraint kinds' answers that the scene asks for by kind name. The constraints library
// fills them into the application's seams; the defaults know no kind.

#include "base/strbuf.h"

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
};

// The services of the scene's application (AppSeams); for a scene without its own, the test
// hook's, else the defaults.
ConstraintServices& GetConstraintServices(const QuaScene& scene);
// Test hook: the services of scenes without their own (null: the defaults); answers the
// previous ones.
ConstraintServices* SetConstraintServices(ConstraintServices* services);
