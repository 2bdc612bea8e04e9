#pragma once
// The phase at the end of every input chain: it reads the regular scene as the pass-through does,
// but never solves and refuses every edit except the write-back of constraint shapes.

#include <memory>

#include "phases/passthruphase.h"

class LeafPhase : public PassThruPhase {
public:
    explicit LeafPhase(QuaI* scene) : PassThruPhase(scene) {}

    // Every stage below 100 is on; the scene record is not consulted.
    bool QueryOption(int stage) override;
    void GetKindName(StrBuf& out) override;
    void GetName(StrBuf& out) override;
    void GetDescription(StrBuf& out) override;
    // A leaf never solves: success at once.
    bool Update() override;

    // Every edit but the constraint-shape write-back is refused: it returns at once and
    // changes nothing.
#define PHASE_REFUSE(Ret, Name, Params, Args) Ret Name Params override;
#define PHASE_ASK(Ret, Name, Params, Args)
#define PHASE_OWN(Ret, Name, Params, Args)
#define PHASE_EDIT PHASE_REFUSE
#define PHASE_SHAPE(Ret, Name, Params, Args)
#define PHASE_BUILT(Ret, Name, Params, Args)
#include "scene/phaseoperations.inc"
#undef PHASE_REFUSE
};

// A new leaf phase on the scene.
std::unique_ptr<LeafPhase> NewLeafPhase(QuaI* scene);
