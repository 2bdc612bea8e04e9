#pragma once
// The phase that stands for the scene itself, "Overall Scene": every query is answered by the
// scene's own accessor and every edit goes to the scene with undo. It has no node and no input.

#include <memory>

#include "scene/phase.h"

class PassThruPhase : public Phase {
public:
    explicit PassThruPhase(QuaI* scene) : Phase(scene, -1) {}

    // Stage 5 follows scene record attribute 62, stage 6 the application's fullAutoPending.
    bool QueryOption(int stage) override;

    void InitParams() override;
    void GetKindName(StrBuf& out) override;
    int GetParamTable(const PhaseParamDesc*& rows, int variant) override;
    int GetKind() override;
    void GetName(StrBuf& out) override;
    void GetDescription(StrBuf& out) override;
    int64_t GetNodeId() override;
    int GetNodeIndex() override;
    bool IsRoot() override;
    int InputCount() override;
    std::unique_ptr<Phase> GetInput(int i) override;
    bool Update() override;
    bool IsUpToDate() override;
    bool Execute() override;
    // Every scene operation: the one scene accessor of the same meaning, with undo for edits.
#define PHASE_DECLARE(Ret, Name, Params, Args) Ret Name Params override;
#define PHASE_ASK PHASE_DECLARE
#define PHASE_OWN PHASE_DECLARE
#define PHASE_EDIT PHASE_DECLARE
#define PHASE_SHAPE PHASE_DECLARE
#define PHASE_BUILT(Ret, Name, Params, Args)
#include "scene/phaseoperations.inc"
#undef PHASE_DECLARE
    // Per-frame smoothing through this phase's own queries and changes (phases/channelsmooth.h).
    void SmoothPath(const ObjIndex& obj, int first, int last) override;
    void SmoothFov(const ObjIndex& obj, int first, int last) override;
    void SmoothDistance(const ObjIndex& obj, int first, int last) override;

private:
    QuaI& S() { return *scene; }
};

// A new pass-through phase on the scene.
std::unique_ptr<PassThruPhase> NewPassThruPhase(QuaI* scene);
