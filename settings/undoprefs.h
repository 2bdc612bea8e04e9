#pragma once
// The undo preferences of the scene's undo manager and the preset undo holder, read from the
// process-wide preference store: undoLimit (24), undoMinimum (347), undoMemory (348) and
// undoOverage (349) in megabytes, undoBranching (386), branchDescHead (389), branchDescTail
// (390) and the question flag "Ask about undo branching" (387). CreateGlobalPrefs installs
// them for the undo framework and DestroyGlobalPrefs puts its built-in defaults back.

#include "base/undo.h"

class StoreUndoPrefs final : public UndoPrefs {
public:
    // A count the store does not hold (no defaults loaded reads 0, which is outside every
    // count's range) reads as its default, so that culling never drops every step.
    int UndoLimit() const override;
    int UndoMinimum() const override;
    int UndoMemory() const override;
    int UndoOverage() const override;
    int UndoBranching() const override;
    int BranchDescHead() const override;
    int BranchDescTail() const override;
    int AskedBranching() const override;
    // The process-wide preferences exist.
    bool StoreExists() const override;
    // The preset store holds a change open.
    bool InChange() const override;
    // undoBranching and the question flag 1, in one preference change named changeName.
    void SetBranching(int undoBranching, const char* changeName) override;
};

// The one instance CreateGlobalPrefs installs.
StoreUndoPrefs& TheStoreUndoPrefs();
