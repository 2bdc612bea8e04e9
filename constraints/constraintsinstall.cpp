// The scene's and the solver's questions about a constraint kind, answered by its description.
#include "constraints/constraintsinstall.h"

#include "constraints/advcnsdescription.h"
#include "constraints/childkinds.h"
#include "constraints/tracekinds.h"
#include "scene/constraintservices.h"
#include "scene/quascene.h"
#include "solver/cnstrace.h"

namespace {

// Routes what the scene and the solver ask about a constraint kind to the code that knows it.
// Questions go to the kind's description, found by name; traces come from a chain of factories
// tried in turn. The two service objects keep no state, so one instance of each serves both the
// accessors and the global install.
class KindQuestions final : public ConstraintServices {
public:
    void InitNode(QuaScene& scene, const char* kind, int i) override {
        if (const AdvCnsDescription* d = AdvCnsDescriptionFor(kind)) d->InitNode(scene, i);
    }
    int ShapeKind(const char* kind) override {
        const AdvCnsDescription* d = AdvCnsDescriptionFor(kind);
        return d ? d->ShapeKind() : -1;
    }
    void TrackerResidualText(const QuaScene& scene, int cns, int tracker, StrBuf& out) override {
        // The caller gives only the constraint's index, so the kind name is read from the scene
        // first; a kind without a description leaves out untouched.
        StrBuf kind;
        scene.AdvCnsGetKind(cns, kind);
        if (const AdvCnsDescription* d = AdvCnsDescriptionFor(kind.CStr()))
            d->TrackerResidualText(scene, cns, tracker, out);
    }
};

class KindTraces final : public CnsTraceServices {
public:
    CnsTrace* NewCnsTrace(const char* kind, Phase& phase, CrankObj& block, int cns) override {
        // The first factory to return a trace wins; when the first six return null, the last one's
        // answer is passed on as it is, null included.
        if (CnsTrace* t = NewKindTrace(kind, phase, block, cns)) return t;
        if (CnsTrace* t = NewRelationKindTrace(kind, phase, block, cns)) return t;
        if (CnsTrace* t = NewFarKindTrace(kind, phase, block, cns)) return t;
        if (CnsTrace* t = NewPosedKindTrace(kind, phase, block, cns)) return t;
        if (CnsTrace* t = NewCylinderKindTrace(kind, phase, block, cns)) return t;
        if (CnsTrace* t = NewMeshKindTrace(kind, phase, block, cns)) return t;
        return NewChildKindTrace(kind, phase, block, cns);
    }
    int Validate(const char* kind, Phase& phase, int cns, StrBuf& out) override {
        const AdvCnsDescription* d = AdvCnsDescriptionFor(kind);
        return d ? d->Validate(phase, cns, out) : 1;
    }
};

KindQuestions questions;
KindTraces traces;

}  // namespace

ConstraintServices& ConstraintKindServices() { return questions; }

CnsTraceServices& ConstraintTraceServices() { return traces; }

void InstallConstraintServices() {
    SetConstraintServices(&questions);
    SetCnsTraceServices(&traces);
}
