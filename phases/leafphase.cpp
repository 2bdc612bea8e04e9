// The leaf phase: the pass-through's answers without its edits.
#include "phases/leafphase.h"

std::unique_ptr<LeafPhase> NewLeafPhase(QuaI* scene) { return std::make_unique<LeafPhase>(scene); }

bool LeafPhase::QueryOption(int stage) { return stage < phasestage::kFirstOff; }

void LeafPhase::GetKindName(StrBuf& out) { out.AssignC("LeafKind"); }

void LeafPhase::GetName(StrBuf& out) { out.AssignC("LeafPhase"); }

void LeafPhase::GetDescription(StrBuf& out) { out.AssignC("Read-only Access to 'Regular' Scene"); }

bool LeafPhase::Update() { return true; }

namespace {

// Args in the operation list brings its own parentheses, so "Unused Args" becomes a call that
// consumes every parameter and avoids unused-parameter warnings.
template <class... T>
void Unused(const T&...) {}

}  // namespace

// Ret() gives zero, false or null for a value type, and is also valid when Ret is void.
#define PHASE_REFUSE(Ret, Name, Params, Args) \
    Ret LeafPhase::Name Params {              \
        Unused Args;                          \
        return Ret();                         \
    }
#define PHASE_ASK(Ret, Name, Params, Args)
#define PHASE_OWN(Ret, Name, Params, Args)
// Edits share the refusing body, while the empty macros leave PassThruPhase's answers inherited.
// The mapping must match the one in the header, or bodies and declarations stop pairing up.
#define PHASE_EDIT PHASE_REFUSE
#define PHASE_SHAPE(Ret, Name, Params, Args)
#define PHASE_BUILT(Ret, Name, Params, Args)
#include "scene/phaseoperations.inc"
#undef PHASE_REFUSE
