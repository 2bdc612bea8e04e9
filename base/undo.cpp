/*
 * Records a scene's changes as heap-allocated units and moves them between three owning lists. New
 * units wait in `pending`; accepting wraps them in one AcceptUnit at the end of `undoList`, an
 * undo step moves that unit to the front of `redoList`, and a redo step moves it back. A new
 * accept empties the redo list, after BranchCheck has saved its units in a BranchPoint if
 * branching is on. Dialog groups remember where `undoList` stood when they opened, so closing one
 * can fold or revert just the units added since. The lists hold raw pointers, so a unit must leave
 * one list before another owns it.
 */
#include "base/undo.h"

#include <cstring>
#include <memory>

#include "platform/uihost.h"

namespace {

constexpr int64_t kMB = int64_t(1) << 20;

void AppendUnitLine(StrBuf& out, const IUndo* unit) {
    StrBuf name;
    unit->GetName(name);
    out.Append(name);
    AppendSizeSuffix(out, unit->MemSize());
}

// One object serves the whole process, so a setting changed through SetBranching is still in force
// when null is installed again later.
DefaultUndoPrefs& BuiltInPrefs() {
    static DefaultUndoPrefs prefs;
    return prefs;
}

std::atomic<UndoPrefs*> gPrefs{nullptr};

}  // namespace

// ---- UndoList

UndoList::~UndoList() { Clear(); }

// count + max(3 x count / 8, 16) is the list's own rule: + 16 while 3 x count <= 135,
// else + 3 x count / 8.
void UndoList::Push(IUndo* unit) { units.PushMin(unit, 16); }

// Shifts the whole array, as TakeFirst does; the front of `redoList` is the next unit to redo, so
// undo steps pay this cost.
void UndoList::PushFront(IUndo* unit) { units.Insert(0, unit); }

void UndoList::PopFront() {
    if (IUndo* unit = TakeFirst()) delete unit;
}

IUndo* UndoList::TakeLast() {
    if (units.count == 0) return nullptr;
    return units.data[--units.count];
}

// The count drops before the move, so it is already the number of pointers left to shift: 0 when
// the list held a single unit.
IUndo* UndoList::TakeFirst() {
    if (units.count == 0) return nullptr;
    IUndo* unit = units.data[0];
    --units.count;
    std::memmove(units.data, units.data + 1, sizeof(IUndo*) * size_t(units.count));
    return unit;
}

// Appending a list to itself would raise the count the loop tests and never end, hence the early
// return. Setting the count to 0 hands the units over without destroying them.
void UndoList::TakeAll(UndoList& from) {
    if (&from == this) return;
    for (int i = 0; i < from.units.count; ++i) Push(from.units.data[i]);
    from.units.count = 0;
}

// Newest first, because a later unit was recorded on top of the state the earlier ones left.
void UndoList::RevertAll() {
    for (int i = units.count - 1; i >= 0; --i) units.data[i]->Undo();
}

void UndoList::ReapplyAll() {
    for (int i = 0; i < units.count; ++i) units.data[i]->Redo();
}

void UndoList::Clear() {
    // Taken off one by one so that a unit's destructor never sees itself still listed.
    while (IUndo* unit = TakeLast()) delete unit;
}

int64_t UndoList::MemSize() const {
    int64_t total = 0;
    for (int i = 0; i < units.count; ++i) total += units.data[i]->MemSize();
    return total;
}

void UndoList::GetName(StrBuf& out) const {
    if (name.Length() > 0) {
        out.AssignC(name.CStr());
    } else if (units.count == 0) {
        out.AssignC("(no undo items?)");
    } else if (units.count == 1) {
        units.data[0]->GetName(out);
    } else {
        StrBuf first;
        units.data[0]->GetName(first);
        out.Format("%s + %d more", first.CStr(), units.count - 1);
    }
}

void UndoList::Describe(StrBuf& out) const {
    const UndoPrefs& prefs = GetUndoPrefs();
    int head = prefs.BranchDescHead();
    int tail = prefs.BranchDescTail();
    out.AssignC("");
    bool elided = false;
    // With head 7, tail 4 and 20 units, indexes 0 to 6 and 16 to 19 are listed and 7 to 15 become
    // one "..." line. With 11 units or fewer nothing is left out.
    for (int i = 0; i < units.count; ++i) {
        // 64-bit: a damaged preference may be near the int limits.
        if (i < head || int64_t(i) >= int64_t(units.count) - tail) {
            AppendUnitLine(out, units.data[i]);
            out.AppendC("\r\n");
        } else if (!elided) {
            out.AppendC("...\r\n");
            elided = true;
        }
    }
    if (out.Length() > 0) out.SetAt(out.Length() - 1, 0);
}

void UndoList::Dump(FILE* file, const char* title) const {
    // StrBuf formats with '.' decimals whatever the host's locale.
    StrBuf line;
    line.Format("List %s (%d items):\n", title, units.count);
    std::fputs(line.CStr(), file);
    StrBuf unitName;
    for (int i = 0; i < units.count; ++i) {
        units.data[i]->GetName(unitName);
        int64_t bytes = units.data[i]->MemSize();
        // The byte count is cast to int only up to 1 MB, where it must fit. 1048576 prints as
        // bytes, 1572864 as 1.50 MB.
        if (bytes <= kMB)
            line.Format("   %d: %s (%d by)\n", i, unitName.CStr(), int(bytes));
        else
            line.Format("   %d: %s (%.2lf MB)\n", i, unitName.CStr(), double(bytes) / double(kMB));
        std::fputs(line.CStr(), file);
    }
}

void AppendSizeSuffix(StrBuf& out, int64_t bytes) {
    if (bytes <= kMB) return;
    double mb = double(bytes) / double(kMB);
    // Both limits are inclusive: exactly 1 MB adds nothing and exactly 10 MB still shows one
    // decimal, " (10.0mb)".
    if (bytes <= 10 * kMB)
        out.AppendFormat(" (%.1fmb)", mb);
    else
        out.AppendFormat(" (%.0fmb)", mb);
}

// ---- AcceptUnit

AcceptUnit::AcceptUnit(const char* message, UndoList& list) {
    name.AssignC(message ? message : "");
    // Only the units change hands; the source list stays usable, empty and with its name, which is
    // how `pending` serves one transaction after another.
    units.TakeAll(list);
    units.name.AssignC(list.name.CStr());
}

// ---- BranchPoint

BranchPoint::BranchPoint(UndoMgr* mgr, const char* entryName) : mgr(mgr) {
    nameOnEntry.AssignC(entryName ? entryName : "");
}

BranchPoint::~BranchPoint() {
    Flatten();
    branches.Free();
}

// Undoing or redoing a branch point changes no scene data, only the manager's current branch name.
// The manager must therefore outlive the point.
void BranchPoint::Undo() { mgr->SetBranchName(nameOnEntry.CStr()); }

void BranchPoint::Redo() { mgr->SetBranchName(leaving.CStr()); }

void BranchPoint::GetName(StrBuf& out) const { out.Format("(%d-way branch)", branches.count + 1); }

// The stored branches count towards the memory limit, so culling sees what a branch point keeps
// alive.
int64_t BranchPoint::MemSize() const {
    int64_t total = 0;
    for (UndoList* branch : branches) total += branch->MemSize();
    return total;
}

// A branch may contain branch points of its own; deleting the list destroys those and their
// branches too. Clearing the array lets the destructor call this again after an earlier call.
void BranchPoint::Flatten() {
    for (UndoList* branch : branches) delete branch;
    branches.Clear();
}

// ---- preferences

void DefaultUndoPrefs::SetBranching(int value, const char* changeName) {
    undoBranching = value;
    askedBranching = 1;
    changes.emplace_back(changeName ? changeName : "");
}

// The acquire load pairs with the release store in SetUndoPrefs, so a thread that sees a new
// object also sees it fully set up.
UndoPrefs& GetUndoPrefs() {
    UndoPrefs* prefs = gPrefs.load(std::memory_order_acquire);
    return prefs ? *prefs : BuiltInPrefs();
}

// Ownership stays with the caller: the object must live until another pointer or null replaces it.
void SetUndoPrefs(UndoPrefs* prefs) { gPrefs.store(prefs, std::memory_order_release); }

// ---- UndoMgr

UndoMgr::UndoMgr(NodeTab** rootSlot) : rootSlot_(rootSlot), owner_(std::this_thread::get_id()) {}

void UndoMgr::Begin() { holding = 1; }

void UndoMgr::Continue(const char* message) {
    int n = undoList.Count();
    // When the count equals `dialogStart`, the last unit was accepted before the open dialog group
    // and must stay outside it.
    if (message && n > 0 && n != dialogStart) {
        StrBuf last;
        undoList.Last()->GetName(last);
        if (std::strcmp(last.CStr(), message) == 0) {
            // Units recorded since the last accept are newer than the reopened one.
            pending.PushFront(undoList.TakeLast());
            holding = 1;
            // The next accept counts this transaction again. Until then the reopened unit is part
            // of `pending`, so Cancel would undo it as well.
            if (unsavedCount > 0) --unsavedCount;
            return;
        }
    }
    Begin();
}

void UndoMgr::Accept(const char* message) {
    // A transaction that recorded nothing leaves the redo list and `unsavedCount` as they were.
    if (pending.Count() == 0) {
        holding = 0;
        marks.Clear();
    } else {
        AcceptPending(message);
    }
    HonourDropRequest();
}

void UndoMgr::AcceptPending(const char* message) {
    // Must come before the push and the clear: the branch point has to precede the new unit, and
    // the redo units have to be moved out before the redo list is destroyed.
    BranchCheck();
    undoList.Push(new AcceptUnit(message, pending));
    redoList.Clear();
    ++unsavedCount;
    holding = 0;
    // Marks are positions in `pending`, which the new AcceptUnit has just emptied.
    marks.Clear();
    Cull();
}

void UndoMgr::Cancel() {
    pending.RevertAll();
    pending.Clear();
    TreeRestored();
    holding = 0;
    marks.Clear();
}

void UndoMgr::UndoStep() {
    int n = undoList.Count();
    // Inside a dialog group, units accepted before it opened are out of reach: with `dialogStart`
    // 3, undo stops once 3 units remain.
    if (n == 0 || (dialogStart >= 0 && n <= dialogStart)) return;
    IUndo* unit = undoList.TakeLast();
    unit->Undo();
    redoList.PushFront(unit);
    ++unsavedCount;
    TreeRestored();
}

void UndoMgr::RedoStep() {
    IUndo* unit = redoList.TakeFirst();
    if (!unit) return;
    undoList.Push(unit);
    unit->Redo();
    ++unsavedCount;
    TreeRestored();
}

void UndoMgr::DlgStart() {
    BranchCheck();
    // A Reset inside an open group leaves `dialogStart` at -1, which would read as "no group" when
    // the nested one closes. Saving 0 instead keeps the outer group open, covering the history
    // from its first unit.
    int saved = (dialogStack.count > 0 && dialogStart < 0) ? 0 : dialogStart;
    dialogStack.Push({suppress, saved});
    // Read after BranchCheck, which may append a branch point; that point then belongs to the
    // history before the group.
    dialogStart = undoList.Count();
    // The group records from a clean suppression level; PopDialog puts the outer level back.
    suppress = 0;
    redoList.Clear();
}

// The stack must not be empty; both callers check. The entry is read before the count drops.
void UndoMgr::PopDialog() {
    const DialogEntry& top = dialogStack[dialogStack.count - 1];
    suppress = top.savedSuppress;
    dialogStart = top.savedStart;
    --dialogStack.count;
}

void UndoMgr::DlgAccept(const char* message) {
    if (dialogStack.count == 0) return;  // unpaired: there is no group to close
    // After a Reset inside the group every unit left was recorded inside it.
    int start = dialogStart < 0 ? 0 : dialogStart;
    if (undoList.Count() > start) {
        UndoList group;
        for (int i = start; i < undoList.Count(); ++i) {
            // Once folded into a single step, the alternatives inside the group can no longer be
            // reached, so their branches are freed.
            if (auto* point = dynamic_cast<BranchPoint*>(undoList.At(i))) point->Flatten();
            group.units.Push(undoList.At(i));
        }
        // Cuts the moved units off without destroying them, since `group` owns them now and the
        // AcceptUnit takes them from it.
        undoList.units.count = start;
        auto* unit = new AcceptUnit(message, group);
        // If recording was suppressed when the group opened, its changes stay in the scene but its
        // unit is destroyed instead of entering the history.
        if (dialogStack[dialogStack.count - 1].savedSuppress == 0)
            undoList.Push(unit);
        else
            delete unit;
    }
    redoList.Clear();
    PopDialog();
}

void UndoMgr::DlgCancel() {
    if (dialogStack.count == 0) return;
    int start = dialogStart < 0 ? 0 : dialogStart;
    // Each unit is undone and destroyed before the next older one, down to the count at which the
    // group opened.
    while (undoList.Count() > start) {
        IUndo* unit = undoList.TakeLast();
        unit->Undo();
        delete unit;
    }
    TreeRestored();
    // Whatever waits to be redone was undone inside the group and builds on the units just
    // reverted (it may point into nodes they owned).
    redoList.Clear();
    PopDialog();
}

void UndoMgr::MondoAccept(const char* message) {
    // Lowers the suppression held while the whole-tree change was open. Unlike Accept, this
    // records a unit without testing whether `pending` is empty.
    --suppress;
    AcceptPending(message);
    HonourDropRequest();
}

void UndoMgr::MondoCancel() {
    --suppress;
    Cancel();
}

int UndoMgr::Mark() {
    marks.Push(pending.Count());
    return marks.count - 1;
}

void UndoMgr::RevertToMark(int mark) {
    if (marks.count == 0) return;  // no mark to go back to
    // An index that names no mark falls back to the latest one. If the mark was set with 3 units
    // pending and 5 are there now, units 4 and 3 are undone, in that order. The marks themselves
    // stay.
    int target = (mark >= 0 && mark < marks.count) ? marks[mark] : marks[marks.count - 1];
    while (pending.Count() > target) {
        IUndo* unit = pending.TakeLast();
        unit->Undo();
        delete unit;
    }
    TreeRestored();
}

// `dialogStack` and `pending` are left alone, so groups still open can be closed normally
// afterwards.
void UndoMgr::Reset() {
    undoList.Clear();
    redoList.Clear();
    marks.Clear();
    dialogStart = -1;
}

// With `suppress` at 1, two groups that saved 0 and 2, and a Mondo change open, the counter ends
// at 1 + 0 + 2 - 1 = 2.
void UndoMgr::DiscardPending() {
    pending.Clear();
    // Every raise saved by a dropped dialog group is still to be lowered by whoever made it,
    // and the groups will not restore them any more; the dropped Mondo change's raise goes.
    for (const DialogEntry& entry : dialogStack) suppress += entry.savedSuppress;
    if (holding == 2) --suppress;
    holding = 0;
    marks.Clear();
    dialogStack.Clear();
    dialogStart = -1;
}

int UndoMgr::DropOldest() {
    if (std::this_thread::get_id() != owner_) {
        // The lists belong to the owning thread; it drops at its next accept.
        dropRequested_.store(true, std::memory_order_release);
        return 0;
    }
    // The oldest unit may lie below the start of an open group; removing it would shift the
    // positions the group relies on.
    if (dialogStart >= 0 || undoList.Count() == 0) return 0;
    undoList.PopFront();
    return 1;
}

// The flag is a single bit, so several requests before an accept cost one unit. While a group is
// open the request stays set and waits for a later accept.
void UndoMgr::HonourDropRequest() {
    if (dialogStart >= 0 || !dropRequested_.load(std::memory_order_acquire)) return;
    dropRequested_.store(false, std::memory_order_relaxed);
    undoList.PopFront();
}

bool UndoMgr::UndoItemName(StrBuf& out, int i) const {
    int n = undoList.Count();
    // Item i sits at index n - 1 - i. With 5 units and `dialogStart` 3, items 0 and 1 exist and
    // item 2 does not, matching what UndoStep would allow.
    if (i < 0 || i >= n || (dialogStart >= 0 && n - i <= dialogStart)) return false;
    AppendUnitLine(out, undoList.At(n - 1 - i));
    return true;
}

// No index reversal here, since the redo list already has the next unit to redo first.
bool UndoMgr::RedoItemName(StrBuf& out, int i) const {
    if (i < 0 || i >= redoList.Count()) return false;
    AppendUnitLine(out, redoList.At(i));
    return true;
}

bool UndoMgr::RunUndoCommand(int commandId, const IntVec& menuSteps) {
    bool redo = commandId >= 51450 && commandId <= 51499;
    if (!redo && !(commandId >= 51400 && commandId <= 51449)) return false;
    int i = commandId - (redo ? 51450 : 51400);
    int steps = i < menuSteps.count ? menuSteps[i] : i;
    for (int k = 0; k < steps; ++k) {
        if (redo)
            RedoStep();
        else
            UndoStep();
    }
    // If the last undo step took off a branch point, it is redone, so the point ends up last in
    // `undoList`, where BranchCheck looks first.
    if (!redo && dynamic_cast<BranchPoint*>(redoList.First())) RedoStep();
    return true;
}

void UndoMgr::Dump(const char* path) const {
    FILE* file = std::fopen(path, "w");
    if (!file) return;
    undoList.Dump(file, "Undoable");
    pending.Dump(file, "Pending");
    redoList.Dump(file, "Redoable");
    std::fclose(file);
}

void UndoMgr::SetBranchName(const char* text) { branchName.AssignC(text ? text : ""); }

void UndoMgr::AskBranching() const {
    const UndoPrefs& prefs = GetUndoPrefs();
    // Posts only while the question is unanswered. BranchingPrompt tests the conditions again, as
    // they may have changed by the time the message arrives.
    if (prefs.AskedBranching() == 0 && recording == 0 && prefs.StoreExists() && !prefs.InChange())
        GetUIHost().PostMessage(kMsgAskBranching);
}

void UndoMgr::BranchingPrompt() const {
    UndoPrefs& prefs = GetUndoPrefs();
    // Without a store there is nowhere to keep the answer.
    if (prefs.AskedBranching() != 0 || !prefs.StoreExists() || GetUIHost().MouseCaptured() || recording != 0 ||
        prefs.InChange())
        return;
    int answer = GetUIHost().MessageBox(
        "Enable branching undo capability? If on, when you make a change after some UNDOs, a branch is created so "
        "you can try different possibilities. If off, the undone actions are lost and can't be restored.",
        "Quarvelin", MB_YESNO | MB_ICONQUESTION);
    // If a change was opened while the box was up, the answer is dropped; the question flag stays
    // 0, so it can be asked again.
    if (prefs.InChange()) return;
    prefs.SetBranching(answer == IDYES ? 1 : 0, "Undo branching setting");
}

void UndoMgr::BranchCheck() {
    if (redoList.Count() == 0 || GetUndoPrefs().UndoBranching() == 0) return;
    // Allocated first: the out-of-memory handler may drop the oldest unit, which must not be
    // the point already in hand.
    std::unique_ptr<UndoList> branch(new UndoList);
    // Undone units join a branch point already at the current position: the last undo unit, or the
    // first redo unit, which is moved back. Only if there is neither is a new point made.
    auto* point = dynamic_cast<BranchPoint*>(undoList.Last());
    if (!point) {
        point = dynamic_cast<BranchPoint*>(redoList.First());
        if (point)
            undoList.Push(redoList.TakeFirst());
        else
            undoList.Push(point = new BranchPoint(this, branchName.CStr()));
    }
    branch->TakeAll(redoList);
    // The names are copied before being cleared: `leaving` labels the finished branch, and the new
    // line of work starts unnamed.
    branch->name.AssignC(point->leaving.CStr());
    point->branches.Push(branch.release());
    point->leaving.AssignC("");
    branchName.AssignC("");
}

void UndoMgr::Cull() {
    // Dropping old units would invalidate `dialogStart`, so culling waits until no group is open.
    if (dialogStart >= 0) return;
    CullUndoHistory(undoList);
}

void CullUndoHistory(UndoList& history) {
    const UndoPrefs& prefs = GetUndoPrefs();
    while (history.Count() > prefs.UndoLimit() && history.Count() > 0) history.PopFront();

    const int64_t memory = int64_t(prefs.UndoMemory()) * kMB;
    const int64_t overage = int64_t(prefs.UndoOverage()) * kMB;
    int n = history.Count();
    int j = -1;
    int64_t sum = 0;
    // The first scan finds the unit that crosses the memory limit, the second how far beyond it
    // the overage is used up. With 20 units of 10 MB, limit 100 and overage 5, the sum passes 100
    // MB at index 9, so j = 9, and index 8 alone fills the overage, so i = 8.
    for (int k = n - 1; k >= 0; --k) {
        sum += history.At(k)->MemSize();
        if (sum > memory) {
            j = k;
            break;
        }
    }
    if (j < 0) return;
    int i = -1;
    sum = 0;
    for (int k = j - 1; k >= 0; --k) {
        sum += history.At(k)->MemSize();
        if (sum >= overage) {
            i = k;
            break;
        }
    }
    if (i < 0) return;
    const int minimum = prefs.UndoMinimum();
    // In that example 9 units qualify, but a minimum of 12 stops the loop after 8. k only counts
    // removals, because each PopFront shifts the remaining units down.
    for (int k = 0; k <= i && history.Count() > minimum; ++k) history.PopFront();
}
