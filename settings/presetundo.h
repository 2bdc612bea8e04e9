#pragma once
// The preset undo holder (WFPUndoBase), which groups the edits of the preset tree into
// transactions, and the undo units the edits of an attached node record.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

#include "base/dynarray.h"
#include "base/strbuf.h"
#include "base/undo.h"
#include "settings/presettree.h"

// ---- Undo holder

class WFPUndoBase {
public:
    WFPUndoBase() = default;
    virtual ~WFPUndoBase();
    WFPUndoBase(const WFPUndoBase&) = delete;
    WFPUndoBase& operator=(const WFPUndoBase&) = delete;

    // Closes the open change into one transaction named name; leaves the section once.
    virtual void Accept(const char* changeName);
    // Ends the dialog block, keeping its transactions.
    virtual void DlgAccept(const char* changeName);
    // flag 0 counts the undo as a change, any other flag takes one off.
    virtual void Undo(int flag);
    virtual void Redo();

    // Enters the section and opens a change.
    void Lock();
    // As Lock, and folds the newest transaction into this change when it has exactly this name;
    // it goes before the units recorded since it was accepted, which are newer.
    void Continue(const char* changeName);
    // Keeps the unit in the open change, or deletes it at once while suppressed.
    void Record(IUndo* unit);
    // Reverts and drops the open change; leaves the section once.
    void Unlock();
    void SetMark();
    void CancelToMark();
    void DlgStart();
    void DlgCancel();
    bool DropOldest();
    void Cull();
    void Reset();
    bool UndoName(StrBuf& out, int depth) const;
    bool RedoName(StrBuf& out, int index) const;
    void SuppressUndo() { ++suppress; }
    void ResumeUndo() { --suppress; }
    int IsUndoSuppressed() const { return suppress; }
    bool InDialog() const { return dlgStart >= 0; }
    // Whether the calling thread is inside the section.
    bool HeldByThisThread() const;

    std::recursive_mutex section;
    UndoList undoList;
    UndoList pendingList;
    UndoList redoList;
    UndoList stashList;
    int32_t changeCount = 0;
    int32_t suppress = 0;
    int32_t holding = 0;
    int32_t mark = -1;
    int32_t dlgStart = -1;
    uint32_t version = 0;

protected:
    void Enter();
    void Leave();

private:
    std::atomic<std::thread::id> owner_{};
    int32_t depth_ = 0;
    // The transaction Continue reopened, and whether it took one off changeCount.
    IUndo* continued_ = nullptr;
    bool continuedCounted_ = false;
};

// ---- Undo units

// Name, type and description: old text kept at creation, current text saved on undo.
class WFPUndoText : public IUndo {
public:
    WFPUndoText(WFPreset* preset, StrBuf WFPreset::*field);
    void Undo() override;
    void Redo() override;
    int64_t MemSize() const override { return 96; }

    WFPreset* preset;
    StrBuf WFPreset::*field;
    StrBuf old;
    StrBuf saved;
};

class WFPUndoName final : public WFPUndoText {
public:
    explicit WFPUndoName(WFPreset* preset) : WFPUndoText(preset, &WFPreset::name) {}
    void GetName(StrBuf& out) const override { out.AssignC("PresetName"); }
};

class WFPUndoType final : public WFPUndoText {
public:
    explicit WFPUndoType(WFPreset* preset) : WFPUndoText(preset, &WFPreset::type) {}
    void GetName(StrBuf& out) const override { out.AssignC("PresetType"); }
};

class WFPUndoDescription final : public WFPUndoText {
public:
    explicit WFPUndoDescription(WFPreset* preset) : WFPUndoText(preset, &WFPreset::description) {}
    void GetName(StrBuf& out) const override { out.AssignC("PresetDescription"); }
};

class WFPUndoLocked final : public IUndo {
public:
    explicit WFPUndoLocked(WFPreset* preset);
    void Undo() override;
    void Redo() override;
    void GetName(StrBuf& out) const override { out.AssignC("PresetLocked"); }
    int64_t MemSize() const override { return 24; }

    WFPreset* preset;
    int32_t old;
    int32_t saved = 0;
};

class WFPUndoLink final : public IUndo {
public:
    explicit WFPUndoLink(WFPreset* preset);
    void Undo() override;
    void Redo() override;
    void GetName(StrBuf& out) const override { out.AssignC("PresetLink"); }
    int64_t MemSize() const override { return 192; }

    WFPreset* preset;
    int64_t oldUid;
    StrBuf oldPath;
    StrBuf oldType;
    int64_t savedUid = 0;
    StrBuf savedPath;
    StrBuf savedType;
};

// Made before the child is inserted at index.
class WFPUndoAddChild final : public IUndo {
public:
    WFPUndoAddChild(WFPreset* preset, int index) : preset(preset), index(index) {}
    ~WFPUndoAddChild() override;
    WFPUndoAddChild(const WFPUndoAddChild&) = delete;
    WFPUndoAddChild& operator=(const WFPUndoAddChild&) = delete;
    void Undo() override;
    void Redo() override;
    void GetName(StrBuf& out) const override { out.AssignC("PresetAddChild"); }
    int64_t MemSize() const override { return 32; }

    WFPreset* preset;
    int32_t index;
    WFPreset* child = nullptr;
};

// Takes the child at index out when made.
class WFPUndoRemoveChild final : public IUndo {
public:
    WFPUndoRemoveChild(WFPreset* preset, int index);
    ~WFPUndoRemoveChild() override;
    WFPUndoRemoveChild(const WFPUndoRemoveChild&) = delete;
    WFPUndoRemoveChild& operator=(const WFPUndoRemoveChild&) = delete;
    void Undo() override;
    void Redo() override;
    void GetName(StrBuf& out) const override { out.AssignC("PresetRemoveChild"); }
    int64_t MemSize() const override { return 32; }

    WFPreset* preset;
    int32_t index;
    WFPreset* child = nullptr;
};

// Takes the old child at index out when made; the caller puts the new one in its slot.
class WFPUndoReplaceChild final : public IUndo {
public:
    WFPUndoReplaceChild(WFPreset* preset, int index);
    ~WFPUndoReplaceChild() override;
    WFPUndoReplaceChild(const WFPUndoReplaceChild&) = delete;
    WFPUndoReplaceChild& operator=(const WFPUndoReplaceChild&) = delete;
    void Undo() override;
    void Redo() override;
    void GetName(StrBuf& out) const override { out.AssignC("PresetReplaceChild"); }
    int64_t MemSize() const override { return 40; }

    WFPreset* preset;
    int32_t index;
    WFPreset* newChild = nullptr;
    WFPreset* oldChild = nullptr;
};

// Made before the move.
class WFPUndoMoveChild final : public IUndo {
public:
    WFPUndoMoveChild(WFPreset* preset, int from, int to) : preset(preset), from(from), to(to) {}
    void Undo() override;
    void Redo() override;
    void GetName(StrBuf& out) const override { out.AssignC("PresetMoveChild"); }
    int64_t MemSize() const override { return 24; }

    WFPreset* preset;
    int32_t from;
    int32_t to;
};

// Made before the value is inserted at index.
class WFPUndoAddValue final : public IUndo {
public:
    WFPUndoAddValue(WFPreset* preset, int index) : preset(preset), index(index) {}
    ~WFPUndoAddValue() override;
    WFPUndoAddValue(const WFPUndoAddValue&) = delete;
    WFPUndoAddValue& operator=(const WFPUndoAddValue&) = delete;
    void Undo() override;
    void Redo() override;
    void GetName(StrBuf& out) const override { out.AssignC("PresetAddValue"); }
    int64_t MemSize() const override { return 32; }

    WFPreset* preset;
    int32_t index;
    WFPValue* value = nullptr;
};

// Takes the value at index out when made.
class WFPUndoDeleteValue final : public IUndo {
public:
    WFPUndoDeleteValue(WFPreset* preset, int index);
    ~WFPUndoDeleteValue() override;
    WFPUndoDeleteValue(const WFPUndoDeleteValue&) = delete;
    WFPUndoDeleteValue& operator=(const WFPUndoDeleteValue&) = delete;
    void Undo() override;
    void Redo() override;
    void GetName(StrBuf& out) const override { out.AssignC("PresetDeleteValue"); }
    int64_t MemSize() const override { return 32; }

    WFPreset* preset;
    int32_t index;
    WFPValue* value = nullptr;
};
