#pragma once
// The base of every phase kind. A kind's phase reads through its input phase (the phase of the
// node on input 0, a leaf when there is none) and keeps every edit made through it as a result
// in its own node, where downstream phases find it and the regular scene never sees it. A kind
// consists of its parameter table, its InitParams, the queries it changes and its Execute.
//
// Phase graphs come from files and pastes and may loop: building the input chain, Update,
// IsUpToDate and FeedsRoot carry the nodes already on their path, an input that closes a loop
// is read as a leaf, and Update then fails with a line in the solver log.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

#include "scene/phase.h"

// The nodes on the path of a chain build or a run, innermost first; each link lives on the
// stack of the phase whose inputs are being built or run.
struct PhaseChain {
    int row = -1;
    const PhaseChain* outer = nullptr;
    bool Has(int r) const;
};

class TrackerWriteBatch;

// Builds the phase's input chain below the nodes of `outer` (null: the phase heads the chain):
// the phase of the node on its input, with that phase's own chain, down to a leaf; an input
// that closes a loop reads as a leaf. Nothing for a phase that is not a kind's.
void BuildInputChain(Phase& phase, const PhaseChain* outer = nullptr);

class BasePhase : public Phase {
public:
    // Row -1: a phase made only for its title, category and parameter table; it has no input.
    // The input chain is built afterwards by BuildInputChain (the phase factory does it).
    BasePhase(QuaI* scene, int row);
    ~BasePhase() override;

    void InitParams() override {}
    int GetParamTable(const PhaseParamDesc*& rows, int variant) override;
    void GetName(StrBuf& out) override;
    int64_t GetNodeId() override;
    int GetNodeIndex() override { return nodeIndex; }
    bool IsRoot() override;
    int InputCount() override;
    // Never null: a leaf for an unconnected input, a deleted node or a node of an unknown kind.
    std::unique_ptr<Phase> GetInput(int i) override;
    bool Update() override;
    bool IsUpToDate() override;
    bool Execute() override { return true; }
    // Clears the up-to-date flag and every per-entity result; the stored selection stays.
    void ClearResults() override;

    // ---- The scene operations. Queries a kind passes on go to the input unchanged. Computed
    // over this phase's own answers: the stereo rig, world positions, the overridden channel
    // groups (the rest from the input), the field of view (solved when the object has one,
    // else seed), poses as transforms (a pose written has its angles unwrapped against the
    // nearest earlier frame with a pose), path and field-of-view filling, stereo placement.
    // Stored results (phasestore.cpp) answer the stored value when its type matches, else the
    // input's: the stored path is the solved one (seed paths come from the input), a tracker's
    // weight is the input's times the stored factor, a stored rig value is one key at frame 0.
    // Edits are stored in the node with the entity's id stamped beside them: clearing a path
    // or field of view drops the stored table so the input's shows through again, the first
    // selection change makes a selection of this phase's own, ClearIndivPos hides the input's
    // per-frame positions; OnSolveFinished does nothing. The object's zero-weighted trackers (and
    // a camera's moving objects') are triangulated on workers, their writes made on the
    // calling thread after the join in tracker order, so any worker count gives the same scene.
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

protected:
    // For kinds that read through another input than 0: slot -1 reads through a leaf.
    BasePhase(QuaI* scene, int row, int slot);
    // The input phase; a phase whose chain was not built reads through a leaf made on first use.
    Phase& In() { return input ? *input : LeafInput(); }

private:
    friend void BuildInputChain(Phase& phase, const PhaseChain* outer);
    void BuildInput(const PhaseChain* outer);
    bool Run(const PhaseChain* outer);
    Phase& LeafInput();
    // Whether the node holds a selection of its own (which hides the input's).
    bool OwnSelection();
    // While the zero-weighted trackers are triangulated on workers, a tracker write goes to the
    // batch (true) and is made after the join; otherwise it is made now (false).
    bool KeepTrackerWrite(std::function<void()> write);

    int slot;
    std::unique_ptr<Phase> input;
    bool loopInput = false;  // input 0 closed a loop and was read as a leaf
    std::once_flag leafMade;
    std::unique_ptr<Phase> leaf;
    KeptValues keptSelection;
    bool ownSelection = false;
    std::atomic<TrackerWriteBatch*> zwtBatch{nullptr};
};
