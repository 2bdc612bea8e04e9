/*
 * Keeps undo and redo history for the preset tree and holds the units that reverse single edits.
 * Lock or Continue enters the section, Record gathers units in pendingList, and Accept bundles
 * them into one undoList entry or Unlock rolls them back; each of these two closes one entry. Undo
 * and Redo move entries between undoList and redoList, while dlgStart marks where an open dialog's
 * block begins so DlgCancel can return to it. The units work through raw tree moves and own
 * whatever child or value is currently out of the tree. Value comparison and renamed copying sit
 * at the end.
 */
#include "settings/presetundo.h"

#include <algorithm>
#include <cstring>

#include "settings/presetstore.h"

// ---- Undo holder

WFPUndoBase::~WFPUndoBase() = default;

// The answer is stable for the caller, because a thread's own id is only ever stored by that
// thread.
bool WFPUndoBase::HeldByThisThread() const { return owner_.load() == std::this_thread::get_id(); }

void WFPUndoBase::Enter() {
    section.lock();
    owner_.store(std::this_thread::get_id());
    ++depth_;
}

// Owner is cleared only by the outermost close, and before the unlock; afterwards it could wipe
// the id the next holder has just stored.
void WFPUndoBase::Leave() {
    // An unpaired close must not release a section this thread does not hold.
    if (!HeldByThisThread() || depth_ == 0) return;
    if (--depth_ == 0) owner_.store(std::thread::id());
    section.unlock();
}

void WFPUndoBase::Lock() {
    Enter();
    holding = 1;
}

// Reopens the newest accepted transaction when its name matches, so that further edits join it
// instead of making a second entry. The section is entered whether or not anything is reopened, so
// Accept or Unlock must follow either way.
void WFPUndoBase::Continue(const char* changeName) {
    Enter();
    holding = 1;
    IUndo* newest = undoList.Last();
    // A transaction older than the open dialog block stays out of it.
    if (!newest || continued_ || (dlgStart >= 0 && undoList.Count() <= dlgStart)) return;
    StrBuf newestName;
    newest->GetName(newestName);
    if (std::strcmp(newestName.CStr(), TextOrEmpty(changeName)) != 0) return;
    undoList.TakeLast();
    // Units recorded since the last accept are newer than the reopened transaction.
    pendingList.PushFront(newest);
    continued_ = newest;
    continuedCounted_ = changeCount > 0;
    // Accept will count the merged transaction again: a count of 3 drops to 2 here and returns to
    // 3. Unlock uses continuedCounted_ to put it back on a cancel.
    if (continuedCounted_) --changeCount;
}

// Takes ownership of unit. While suppress is above zero the unit is deleted at once, along with
// anything it holds, such as a child already detached from the tree.
void WFPUndoBase::Record(IUndo* unit) {
    if (!unit) return;
    if (suppress > 0)
        delete unit;
    else
        pendingList.Push(unit);
}

void WFPUndoBase::Accept(const char* changeName) {
    // With nothing pending, no entry is made and the redo list survives.
    if (pendingList.Count() == 0) {
        holding = 0;
        mark = -1;
        continued_ = nullptr;
        Leave();
        return;
    }
    // Undo has gone back past the dialog's start, and the redo list is about to be cleared. The
    // entries that existed when the dialog opened are saved in stashList for DlgCancel. With
    // dlgStart 5 and 3 entries left, the first two redo entries are stashed and dlgStart becomes
    // 3.
    if (dlgStart >= 0 && dlgStart > undoList.Count()) {
        int n = dlgStart - undoList.Count();
        std::vector<IUndo*> moved;
        for (int k = 0; k < n; ++k) {
            IUndo* unit = redoList.TakeFirst();
            if (!unit) break;
            moved.push_back(unit);
        }
        // Pushing to the front in reverse keeps the oldest entry first, also ahead of entries
        // stashed by an earlier Accept.
        for (auto it = moved.rbegin(); it != moved.rend(); ++it) stashList.PushFront(*it);
        dlgStart = undoList.Count();
    }
    undoList.Push(new AcceptUnit(TextOrEmpty(changeName), pendingList));
    pendingList.Clear();
    redoList.Clear();
    ++changeCount;
    ++version;
    holding = 0;
    mark = -1;
    continued_ = nullptr;
    Cull();
    Leave();
}

void WFPUndoBase::Unlock() {
    IUndo* reopened = nullptr;
    // Newest first, since each unit's stored index is only right once the later edits are
    // reversed. The units' raw moves record nothing, so the list being drained does not grow.
    while (IUndo* unit = pendingList.TakeLast()) {
        if (unit == continued_) {
            reopened = unit;  // an accepted change: cancelling this one must not lose it
            continue;
        }
        unit->Undo();
        delete unit;
    }
    if (reopened) {
        undoList.Push(reopened);
        if (continuedCounted_) ++changeCount;
    }
    continued_ = nullptr;
    holding = 0;
    mark = -1;
    Leave();
}

void WFPUndoBase::SetMark() { mark = pendingList.Count(); }

void WFPUndoBase::CancelToMark() {
    if (mark < 0) return;
    int floor = mark;
    // The reopened transaction was accepted earlier and must stay. If it sits at index 0 and mark
    // is 0, floor becomes 1 and only the units after it are undone.
    for (int i = 0; i < pendingList.Count(); ++i)
        if (pendingList.At(i) == continued_) floor = std::max(floor, i + 1);
    while (pendingList.Count() > floor) {
        IUndo* unit = pendingList.TakeLast();
        unit->Undo();
        delete unit;
    }
}

void WFPUndoBase::DlgStart() {
    dlgStart = undoList.Count();
    stashList.Clear();
}

void WFPUndoBase::DlgAccept(const char*) {
    dlgStart = -1;
    stashList.Clear();  // displaced for good once the dialog's changes are kept
}

// Undoes down to dlgStart, then replays the stashed entries to regain the history from before the
// dialog. With an empty stash, entries undone past the start are still in redoList and are redone
// until the count is dlgStart again.
void WFPUndoBase::DlgCancel() {
    if (dlgStart < 0) return;
    while (undoList.Count() > dlgStart) Undo(0);
    if (stashList.Count() > 0) {
        redoList.Clear();
        redoList.TakeAll(stashList);
        while (redoList.Count() > 0) Redo();
    } else {
        while (undoList.Count() < dlgStart && redoList.Count() > 0) Redo();
    }
    dlgStart = -1;
}

// The undone entry goes to the front of redoList, so the front is always the next one to redo.
// Flag 0 counts the undo as one more change; any other flag takes one off changeCount.
void WFPUndoBase::Undo(int flag) {
    IUndo* unit = undoList.TakeLast();
    if (!unit) return;
    unit->Undo();
    redoList.PushFront(unit);
    changeCount += flag == 0 ? 1 : -1;
    ++version;
}

void WFPUndoBase::Redo() {
    IUndo* unit = redoList.TakeFirst();
    if (!unit) return;
    undoList.Push(unit);
    unit->Redo();
    ++changeCount;
    ++version;
}

bool WFPUndoBase::DropOldest() {
    if (undoList.Count() == 0) return false;
    if (dlgStart >= 0) {
        if (dlgStart == 0) return false;  // the oldest belongs to the open dialog block
        // Removing the front entry shifts the rest down by one, so the block's start moves with
        // them.
        --dlgStart;
    }
    undoList.PopFront();
    return true;
}

void WFPUndoBase::Cull() {
    // Deleting while a dialog block is open would shift its start.
    if (dlgStart >= 0) return;
    CullUndoHistory(undoList);
}

void WFPUndoBase::Reset() {
    undoList.Clear();
    redoList.Clear();
    stashList.Clear();
    mark = -1;
    dlgStart = -1;
}

// Depth 0 is the newest entry, the one Undo would take next; out is untouched when depth is out of
// range.
bool WFPUndoBase::UndoName(StrBuf& out, int depth) const {
    if (depth < 0 || depth >= undoList.Count()) return false;
    const IUndo* unit = undoList.At(undoList.Count() - 1 - depth);
    unit->GetName(out);
    AppendSizeSuffix(out, unit->MemSize());
    return true;
}

bool WFPUndoBase::RedoName(StrBuf& out, int index) const {
    if (index < 0 || index >= redoList.Count()) return false;
    const IUndo* unit = redoList.At(index);
    unit->GetName(out);
    AppendSizeSuffix(out, unit->MemSize());
    return true;
}

// ---- Undo units

WFPUndoText::WFPUndoText(WFPreset* p, StrBuf WFPreset::*f) : preset(p), field(f), old(p->*f) {}

// Saves the current text before restoring the old one, so Redo depends on an Undo having run
// first.
void WFPUndoText::Undo() {
    saved.Assign(preset->*field);
    (preset->*field).Assign(old);
}

void WFPUndoText::Redo() { (preset->*field).Assign(saved); }

WFPUndoLocked::WFPUndoLocked(WFPreset* p) : preset(p), old(p->locked) {}

void WFPUndoLocked::Undo() {
    saved = preset->locked;
    preset->locked = old;
}

void WFPUndoLocked::Redo() { preset->locked = saved; }

WFPUndoLink::WFPUndoLink(WFPreset* p) : preset(p), oldUid(p->linkUid), oldPath(p->linkPath), oldType(p->linkType) {}

void WFPUndoLink::Undo() {
    savedUid = preset->linkUid;
    savedPath.Assign(preset->linkPath);
    savedType.Assign(preset->linkType);
    preset->linkUid = oldUid;
    preset->linkPath.Assign(oldPath);
    preset->linkType.Assign(oldType);
}

void WFPUndoLink::Redo() {
    preset->linkUid = savedUid;
    preset->linkPath.Assign(savedPath);
    preset->linkType.Assign(savedType);
}

// Child is held only while the addition is undone; otherwise the tree owns it and this delete does
// nothing.
WFPUndoAddChild::~WFPUndoAddChild() { delete child; }

void WFPUndoAddChild::Undo() {
    if (!child) child = preset->DetachChildAt(index);
}

void WFPUndoAddChild::Redo() {
    preset->AttachChildAt(index, child);
    child = nullptr;
}

// Building the unit performs the removal itself, and the unit owns the child until Undo puts it
// back.
WFPUndoRemoveChild::WFPUndoRemoveChild(WFPreset* p, int i) : preset(p), index(i), child(p->DetachChildAt(i)) {}

WFPUndoRemoveChild::~WFPUndoRemoveChild() { delete child; }

void WFPUndoRemoveChild::Undo() {
    preset->AttachChildAt(index, child);
    child = nullptr;
}

void WFPUndoRemoveChild::Redo() {
    if (!child) child = preset->DetachChildAt(index);
}

WFPUndoReplaceChild::WFPUndoReplaceChild(WFPreset* p, int i) : preset(p), index(i), oldChild(p->DetachChildAt(i)) {}

WFPUndoReplaceChild::~WFPUndoReplaceChild() {
    delete newChild;
    delete oldChild;
}

// The unit holds one of the two children at a time: the old one while the replacement stands, the
// new one once undone. The null check makes a repeated Undo do nothing.
void WFPUndoReplaceChild::Undo() {
    if (!oldChild) return;
    newChild = preset->DetachChildAt(index);
    preset->AttachChildAt(index, oldChild);
    oldChild = nullptr;
}

void WFPUndoReplaceChild::Redo() {
    if (!newChild) return;
    oldChild = preset->DetachChildAt(index);
    preset->AttachChildAt(index, newChild);
    newChild = nullptr;
}

// First finds where the child ended up. From 1 to 4 it sits at 3, and a raw move (3, 1) returns
// it; from 3 to 1 it sits at 1, and a raw move (1, 4) lands it at 3.
void WFPUndoMoveChild::Undo() {
    int at = from < to ? to - 1 : to;
    if (at < 0 || at >= preset->children.count || from < 0 || from >= preset->children.count) return;
    // Back to index from: a raw move lands one before its target when moving down.
    preset->MoveChildRaw(at, at < from ? from + 1 : from);
}

void WFPUndoMoveChild::Redo() {
    if (preset->CanMoveChild(from, to)) preset->MoveChildRaw(from, to);
}

WFPUndoAddValue::~WFPUndoAddValue() { delete value; }

void WFPUndoAddValue::Undo() {
    if (!value) value = preset->TakeValueAt(index);
}

void WFPUndoAddValue::Redo() {
    preset->PutValueAt(index, value);
    value = nullptr;
}

// Like the child removal, construction takes the value out of the preset, and the destructor frees
// it unless Undo has handed it back.
WFPUndoDeleteValue::WFPUndoDeleteValue(WFPreset* p, int i) : preset(p), index(i), value(p->TakeValueAt(i)) {}

WFPUndoDeleteValue::~WFPUndoDeleteValue() { delete value; }

void WFPUndoDeleteValue::Undo() {
    preset->PutValueAt(index, value);
    value = nullptr;
}

void WFPUndoDeleteValue::Redo() {
    if (!value) value = preset->TakeValueAt(index);
}

// Compares type and payload only; names play no part. A null argument is never equal, not even to
// another null.
bool WFPValue::Equals(const WFPValue* a, const WFPValue* b) {
    if (!a || !b || a->Type() != b->Type()) return false;
    switch (a->Type()) {
    case WFPT_NULL: return true;
    case WFPT_DBL:
    case WFPT_RGB: return a->number.d == b->number.d;
    case WFPT_STR:
    case WFPT_JSON: return std::strcmp(a->Text() ? a->Text() : "", b->Text() ? b->Text() : "") == 0;
    case WFPT_I64:
    case WFPT_HWND: return a->number.i == b->number.i;
    case WFPT_PNT:
    case WFPT_VEC:
    case WFPT_RECT:
    case WFPT_OCTET:
    case WFPT_XFORM: {
        const double* x = a->Array();
        const double* y = b->Array();
        for (int j = 0; j < WFPValueCount(a->Type()); ++j)
            if ((x ? x[j] : 0.0) != (y ? y[j] : 0.0)) return false;
        return true;
    }
    default: return false;
    }
}

// The caller owns the result, and a failed copy gives null. The name must be heap memory that
// std::free accepts, because the copied one is released that way.
WFPValue* WFPValue::CopyRenamed(const char* name, const WFPValue* value) {
    WFPValue* copy = WFPValue::Copy(value);
    if (!copy) return nullptr;
    char* newName = DupText(name);
    std::free(copy->name);
    copy->name = newName;
    return copy;
}
