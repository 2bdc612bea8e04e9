#pragma once
// Undo framework: undo units, owning unit lists, accepted transactions, branch points,
// whole-tree changes and the scene's undo manager (transactions, nested dialog groups,
// undo and redo steps, culling by count and memory, branching, marks).

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "base/dynarray.h"
#include "base/strbuf.h"

class NodeTab;
class UndoMgr;

// One recorded change.
class IUndo {
public:
    virtual ~IUndo() = default;
    // Puts the old state back.
    virtual void Undo() = 0;
    // Puts the new state back.
    virtual void Redo() = 0;
    // Replaces name with the unit's display name.
    virtual void GetName(StrBuf& name) const = 0;
    // Estimated bytes the unit holds.
    virtual int64_t MemSize() const = 0;

protected:
    IUndo() = default;
    IUndo(const IUndo&) = default;
    IUndo& operator=(const IUndo&) = default;
};

// An owning list of units, oldest first.
class UndoList {
public:
    UndoList() = default;
    ~UndoList();
    UndoList(const UndoList&) = delete;
    UndoList& operator=(const UndoList&) = delete;

    void Push(IUndo* unit);
    void PushFront(IUndo* unit);
    // Destroys the oldest unit; nothing on an empty list.
    void PopFront();
    // Takes the last or first unit off without destroying it; null on an empty list.
    IUndo* TakeLast();
    IUndo* TakeFirst();
    // Appends every unit of `from`, which is left empty; names stay as they are.
    void TakeAll(UndoList& from);

    // Undo on every unit, last first; Redo on every unit, first to last.
    void RevertAll();
    void ReapplyAll();
    // Destroys every unit and keeps the array.
    void Clear();
    int64_t MemSize() const;

    // The list's name; else "(no undo items?)", the only unit's name, or "<first> + <n> more".
    void GetName(StrBuf& out) const;
    // The first branchDescHead and last branchDescTail unit names with their size suffixes,
    // one a line, "..." once for the units left out between them.
    void Describe(StrBuf& out) const;
    void Dump(FILE* file, const char* title) const;

    int Count() const { return units.count; }
    int Capacity() const { return units.capacity; }
    IUndo* At(int i) const { return units.data[i]; }
    IUndo* Last() const { return units.count > 0 ? units.data[units.count - 1] : nullptr; }
    IUndo* First() const { return units.count > 0 ? units.data[0] : nullptr; }

    DynArray<IUndo*> units;
    StrBuf name;
};

// Menu and description suffix of a unit of `bytes`: nothing up to 1 MB, " (3.0mb)" up to
// 10 MB, " (20mb)" above.
void AppendSizeSuffix(StrBuf& out, int64_t bytes);

// An accepted transaction: a named group of units undone and redone as one step.
class AcceptUnit final : public IUndo {
public:
    // Copies the message and the list's name, and takes over all units of the list.
    AcceptUnit(const char* message, UndoList& list);

    void Undo() override { units.RevertAll(); }
    void Redo() override { units.ReapplyAll(); }
    void GetName(StrBuf& out) const override { out.AssignC(name.CStr()); }
    int64_t MemSize() const override { return units.MemSize(); }

    StrBuf name;
    UndoList units;
};

// The marker left where a change was made after undo steps; it keeps the undone actions as
// branches.
class BranchPoint final : public IUndo {
public:
    BranchPoint(UndoMgr* mgr, const char* nameOnEntry);
    ~BranchPoint() override;
    BranchPoint(const BranchPoint&) = delete;
    BranchPoint& operator=(const BranchPoint&) = delete;

    void Undo() override;
    void Redo() override;
    // "(n-way branch)" with n = branches + 1.
    void GetName(StrBuf& out) const override;
    int64_t MemSize() const override;
    // Destroys all branches.
    void Flatten();

    UndoMgr* mgr;
    DynArray<UndoList*> branches;
    StrBuf nameOnEntry;
    StrBuf leaving;
};

// A whole-tree change: keeps the tree before and after it and swaps them at the root slot.
// Defined with the scene tree (scene library), whose trees it clones and destroys.
class Mondo final : public IUndo {
public:
    explicit Mondo(NodeTab** rootSlot) : rootSlot(rootSlot) {}
    ~Mondo() override;
    Mondo(const Mondo&) = delete;
    Mondo& operator=(const Mondo&) = delete;

    void Undo() override;
    void Redo() override;
    void GetName(StrBuf& out) const override { out.AssignC("Mondo change"); }
    int64_t MemSize() const override;

    NodeTab** rootSlot;
    NodeTab* before = nullptr;
    NodeTab* after = nullptr;
};

// The preference reads and the one write of the undo manager.
class UndoPrefs {
public:
    virtual ~UndoPrefs() = default;
    virtual int UndoLimit() const = 0;
    virtual int UndoMinimum() const = 0;
    // Megabytes.
    virtual int UndoMemory() const = 0;
    virtual int UndoOverage() const = 0;
    virtual int UndoBranching() const = 0;
    virtual int BranchDescHead() const = 0;
    virtual int BranchDescTail() const = 0;
    // The question flag "Ask about undo branching" (0: not asked yet).
    virtual int AskedBranching() const = 0;
    virtual bool StoreExists() const = 0;
    virtual bool InChange() const = 0;
    // Sets undoBranching and the question flag 1 in one change named changeName.
    virtual void SetBranching(int undoBranching, const char* changeName) = 0;
};

// The settings in memory, with the store's defaults; records the names of its changes.
class DefaultUndoPrefs final : public UndoPrefs {
public:
    int UndoLimit() const override { return undoLimit; }
    int UndoMinimum() const override { return undoMinimum; }
    int UndoMemory() const override { return undoMemory; }
    int UndoOverage() const override { return undoOverage; }
    int UndoBranching() const override { return undoBranching; }
    int BranchDescHead() const override { return branchDescHead; }
    int BranchDescTail() const override { return branchDescTail; }
    int AskedBranching() const override { return askedBranching; }
    bool StoreExists() const override { return storeExists; }
    bool InChange() const override { return inChange; }
    void SetBranching(int value, const char* changeName) override;

    int undoLimit = 200;
    int undoMinimum = 12;
    int undoMemory = 100;
    int undoOverage = 5;
    int undoBranching = 0;
    int branchDescHead = 7;
    int branchDescTail = 4;
    int askedBranching = 0;
    bool storeExists = true;
    bool inChange = false;
    std::vector<std::string> changes;
};

// The process-wide settings; null installs the built-in defaults again.
UndoPrefs& GetUndoPrefs();
void SetUndoPrefs(UndoPrefs* prefs);

// Culls a history of accepted units, oldest first: while it holds more than undoLimit units
// the oldest goes; then, summing sizes from the newest, past undoMemory MB and a further
// undoOverage MB the older units go, oldest first, while more than undoMinimum remain.
void CullUndoHistory(UndoList& history);

// The main-window message that asks the branching question.
constexpr unsigned kMsgAskBranching = 3877;

// The undo state of a scene. Used by the thread that constructed it; only DropOldest may be
// called from elsewhere.
class UndoMgr {
public:
    struct DialogEntry {
        int32_t savedSuppress;
        int32_t savedStart;
    };

    // rootSlot: the scene's root pointer, which Mondo changes keep and swap.
    explicit UndoMgr(NodeTab** rootSlot);
    virtual ~UndoMgr() = default;
    UndoMgr(const UndoMgr&) = delete;
    UndoMgr& operator=(const UndoMgr&) = delete;

    void Begin();
    // Reopens the last transaction when it has exactly this name, else Begin.
    void Continue(const char* message);
    void Accept(const char* message);
    void Cancel();
    void UndoStep();
    void RedoStep();

    void DlgStart();
    void DlgAccept(const char* message);
    void DlgCancel();

    // Defined with the scene tree, which it clones.
    void MondoBegin();
    void MondoAccept(const char* message);
    void MondoCancel();

    // Answers the mark's index.
    int Mark();
    void RevertToMark(int mark);

    // Destroys the undo and redo histories, clears the marks, dialog start -1.
    void Reset();
    // Destroys the pending units without undoing them, holding 0, marks cleared, every
    // dialog group dropped. The suppression counter keeps the raises the groups saved and
    // loses that of an open Mondo change.
    void DiscardPending();
    // The out-of-memory handler's entry: destroys the oldest undo unit (1) when no dialog
    // group is open; from another thread it only leaves a request for the next accept (0).
    int DropOldest();

    // Appends the menu text of undo item i (0 = next to undo) / redo item i; answers whether
    // the item exists.
    bool UndoItemName(StrBuf& out, int i) const;
    bool RedoItemName(StrBuf& out, int i) const;
    // Undo (51400-51449) and redo (51450-51499) menu commands; menuSteps[i] is the number
    // of steps menu item i stands for. Answers whether the id was one of them.
    bool RunUndoCommand(int commandId, const IntVec& menuSteps);

    void Dump(const char* path) const;
    void SetBranchName(const char* text);
    const char* GetBranchName() const { return branchName.CStr(); }

    // Posts the one-time branching question to the main window.
    void AskBranching() const;
    // The question itself (the message's handler).
    void BranchingPrompt() const;

    void BranchCheck();
    void Cull();

    UndoList undoList;
    UndoList pending;
    UndoList redoList;
    StrBuf branchName;
    int unsavedCount = 0;
    int suppress = 0;
    int holding = 0;
    IntVec marks;
    int dialogStart = -1;
    DynArray<DialogEntry> dialogStack;
    int recording = 0;

protected:
    // Told after recorded units were undone or redone, or the tree was swapped for a copy.
    virtual void TreeRestored() {}

private:
    void AcceptPending(const char* message);
    void HonourDropRequest();
    void PopDialog();

    NodeTab** rootSlot_;
    std::thread::id owner_;
    std::atomic<bool> dropRequested_{false};
};
