// The whole-tree undo unit and the undo manager's start of a whole-tree change: they copy and
// destroy scene trees, so they live with the tree rather than with the undo framework.

#include <memory>

#include "base/undo.h"
#include "scene/nodetree/nodetab.h"

Mondo::~Mondo() {
    delete before;
    delete after;
}

void Mondo::Undo() {
    delete after;  // only set when a redo never came; keeps a repeated undo from leaking
    after = *rootSlot;
    *rootSlot = before;
    before = nullptr;
}

void Mondo::Redo() {
    delete before;
    before = *rootSlot;
    *rootSlot = after;
    after = nullptr;
}

int64_t Mondo::MemSize() const {
    int64_t total = 32;
    if (before) total += before->MemSize();
    if (after) total += after->MemSize();
    return total;
}

void UndoMgr::MondoBegin() {
    holding = 2;
    // Nothing is kept or swapped until both the unit and the clone exist.
    std::unique_ptr<Mondo> unit(new Mondo(rootSlot_));
    NodeTab* clone = *rootSlot_ ? (*rootSlot_)->Clone() : nullptr;
    unit->before = *rootSlot_;
    *rootSlot_ = clone;
    pending.Push(unit.release());
    ++suppress;
    // Same values, other nodes: whatever points into the old tree is stale.
    TreeRestored();
}
