#pragma once
// The preset tree: typed named values (WFPValue), tree nodes (WFPreset) with children,
// values, links and paths, the undo holder that groups tree edits into transactions
// (WFPUndoBase), and the undo units the edits of an attached node record.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "base/dynarray.h"
#include "base/strbuf.h"
#include "base/undo.h"

class WFPreset;
class WFPresetStore;

// ---- Values

// Value type codes.
enum WFPValueType : int32_t {
    WFPT_MISSING = 0,
    WFPT_NULL = 1,
    WFPT_DBL = 2,
    WFPT_STR = 3,
    WFPT_RGB = 4,
    WFPT_JSON = 5,
    WFPT_I64 = 6,
    WFPT_PNT = 7,
    WFPT_VEC = 8,
    WFPT_RECT = 9,
    WFPT_OCTET = 10,
    WFPT_XFORM = 11,
    WFPT_HWND = 12,
};

// "missing", "null", "dbl", ... "hwnd"; any other code is "missing".
const char* WFPValueTypeName(int type);
// Exact, case-sensitive inverse of WFPValueTypeName; "missing" and unknown names give 0.
int WFPValueTypeFromName(const char* name);
// Doubles held in `data` by the array types (rgb 3, pnt 2, vec 3, rect 4, octet 8, xform 12), else 0.
int WFPValueCount(int type);
// str and json.
bool IsTextType(int type);

// One named value of a preset. The strings and the payload are malloc'd and owned.
class WFPValue {
public:
    int32_t type = WFPT_MISSING;
    char* name = nullptr;  // never null: "" at least
    // A double for dbl, rgb (the packed colour) and the other number-keeping types; a 64-bit
    // integer for i64 and hwnd.
    union Number {
        double d;
        int64_t i;
    } number{0.0};
    // Array types: WFPValueCount(type) doubles; str and json: a C string; else null.
    void* data = nullptr;
    char* tooltip = nullptr;

    // A value of `type` with no payload (number 0, data null).
    WFPValue(const char* name, int type);
    ~WFPValue();
    WFPValue(const WFPValue&) = delete;
    WFPValue& operator=(const WFPValue&) = delete;

    // Deep copy; null gives null.
    static WFPValue* Copy(const WFPValue* src);
    // Equality of two values of the same type: null always; dbl and rgb by number (NaN never
    // equal); str and json by text bytes; i64 and hwnd by the 64 bits; the array types element by
    // element. Different types, missing and unknown types are never equal.
    static bool Equals(const WFPValue* a, const WFPValue* b);
    // A new value named name with the type, number, payload and tooltip of value.
    static WFPValue* CopyRenamed(const char* name, const WFPValue* value);
    static WFPValue* MakeNull(const char* name);
    static WFPValue* MakeDouble(const char* name, double value);
    // i64 or hwnd holding the integer as stored.
    static WFPValue* MakeInt64(const char* name, int64_t value, int type = WFPT_I64);
    // number = packed as a double; type rgb also gets the low three bytes as red, green, blue.
    static WFPValue* FromColour(const char* name, int packed, int type);
    // Copies WFPValueCount(type) doubles (none when values is null); rgb also packs `number`.
    static WFPValue* FromArray(const char* name, int type, const double* values);
    // Parses the text form of `type`; text may be null (read as "").
    static WFPValue* FromText(const char* name, const char* text, int type);
    // The text form: "%.9g" numbers, "%lld", "0x%llx", "[a, b, ...]" arrays, the text itself.
    static void ToText(const WFPValue* value, StrBuf& out);

    // Replaces the tooltip with a copy (null clears it).
    void SetTooltip(const char* text);

    int Type() const { return type; }
    const char* Name() const { return name; }
    // The number as a double (i64 and hwnd converted from their integer).
    double Number() const;
    // The number rounded to the nearest integer, ties to even, clamped to the result's range.
    int AsInt() const;
    int64_t AsInt64() const;
    // The 8 bytes of `number` as stored.
    int64_t Raw64() const { return number.i; }
    const void* Data() const { return data; }
    // The text of str and json values, else null.
    const char* Text() const;
    // The doubles of array types, else null.
    const double* Array() const;
    // Copies the array into out (room for WFPValueCount(type)); answers the count copied.
    int CopyArray(double* out) const;
    const char* Tooltip() const { return tooltip; }
};

// Order of two values: type code, then array elements, texts as unsigned bytes, integers of
// i64 and hwnd, or numbers. Answers -1, 0 or 1.
int CompareValues(const WFPValue* a, const WFPValue* b);

// ---- Paths

// A parsed preset path.
struct PresetPath {
    std::vector<StrBuf> names;
    int32_t absolute = 0;
};

// Backslash -> two backslashes, slash -> backslash slash. Appends to out.
void EscapePresetName(const char* name, StrBuf& out);
// "/" when absolute, then the escaped names joined by "/". Replaces out.
void JoinPresetPath(const PresetPath& path, StrBuf& out);
// The absolute path from just below the root (or the top of a detached tree) to node.
void PresetPathOf(const WFPreset* node, StrBuf& out);
// Parses text into path (cleared first); answers the number of names.
int SplitPresetPath(const char* text, PresetPath& path);

// ---- Link following

// Most links a walk follows in one chain.
constexpr int kMaxLinkHops = 100;

// The chain of link targets a recursive walk has entered, so that a walk stops at a cycle or
// past kMaxLinkHops instead of running without end.
class LinkTrail {
public:
    // False, with a message appended to error (when given) and logged, when target is
    // already on the trail or the trail holds kMaxLinkHops targets; else pushes it.
    bool Enter(const WFPreset* target, StrBuf* error = nullptr);
    void Leave() { trail.pop_back(); }
    int Depth() const { return int(trail.size()); }

    std::vector<const WFPreset*> trail;
};

// The end of node's link chain: while the node reached has a link that resolves, its target.
// Stops at a cycle or after kMaxLinkHops hops, answering the last node reached, with a
// message appended to error (when given) and logged. Null gives null.
WFPreset* FollowLinks(WFPreset* node, StrBuf* error = nullptr);

using PresetList = PtrList<WFPreset>;

// ---- Tree nodes

class WFPreset {
public:
    WFPresetStore* holder = nullptr;
    WFPreset* parent = nullptr;
    int64_t uid = 0;
    StrBuf name;
    StrBuf type;
    StrBuf description;
    DynArray<WFPValue*> values;
    DynArray<WFPreset*> children;
    int32_t isRoot = 0;
    int32_t locked = 0;
    int64_t linkUid = 0;
    StrBuf linkPath;
    StrBuf linkType;
    WFPreset* linkCopy = nullptr;

    // A new uid from UniqueTimeStamp; the second form keeps a given uid (0: a new one).
    WFPreset();
    explicit WFPreset(int64_t uid);
    // Detaches itself (so nothing is recorded), then frees values, children and the link copy.
    ~WFPreset();
    WFPreset(const WFPreset&) = delete;
    WFPreset& operator=(const WFPreset&) = delete;

    // Attaches (store) or detaches (null) the node and its subtree; a node that already has a
    // holder keeps it when given a store.
    void SetHolder(WFPresetStore* store);

    const char* Name() const { return name.CStr(); }
    const char* Type() const { return type.CStr(); }
    const char* Description() const { return description.CStr(); }
    WFPreset* Parent() const { return parent; }
    int64_t Uid() const { return uid; }
    // Re-enters an attached node in its registry under the new uid.
    void SetUid(int64_t newUid);
    bool HasLink() const { return linkUid != 0; }
    int64_t LinkUid() const { return linkUid; }
    const char* LinkPath() const { return linkPath.CStr(); }
    const char* LinkType() const { return linkType.CStr(); }
    WFPreset* LinkCopy() const { return linkCopy; }
    // Hands the link copy to the caller and clears the field.
    WFPreset* TakeLinkCopy();
    // Replaces (and frees) the link copy.
    void SetLinkCopy(WFPreset* copy);
    void SetRoot() { isRoot = 1; }
    int ChildCount() const { return children.count; }
    WFPreset* Child(int i) const { return i >= 0 && i < children.count ? children.data[i] : nullptr; }
    int ValueCount() const { return values.count; }
    WFPValue* Value(int i) const { return i >= 0 && i < values.count ? values.data[i] : nullptr; }

    // Edits; an attached node records an undo unit for each.
    void SetName(const char* text);
    void SetType(const char* text);
    void SetDescription(const char* text);
    // Answers the previous flag.
    int SetLocked(int flag);
    // The node's own flag for a root; else true when it or an ancestor below the root is locked.
    bool IsLocked() const;

    // Children. AddChild takes ownership; index < 0 (or past the end) appends.
    void AddChild(WFPreset* child, int index = -1);
    // Out-of-range indices do nothing. An attached node keeps the child in the undo unit.
    void RemoveChild(int index);
    void RemoveChildPtr(WFPreset* child);
    void RemoveAllChildren();
    // Takes ownership of newChild; the old child is kept by the undo unit or freed.
    void ReplaceChild(int index, WFPreset* newChild);
    // The child at from ends at to - 1 when from < to, at to when from > to.
    void MoveChild(int from, int to);
    // Appends Copy(child, mode) of each child of src, after removing all children unless keep.
    void CopyChildren(const WFPreset* src, int mode, bool keep);
    int IndexOfChild(const WFPreset* child) const;
    int FindChildByName(const char* text) const;
    int FindLastChildOfType(const char* text) const;
    WFPreset* LastChildOfType(const char* text) const;
    // The first child named "Current" of type "CompletePreset", or -1.
    int FindCurrentComplete() const;

    // Values; the node takes ownership of every value given.
    void AddValue(WFPValue* value);
    void InsertValue(int index, WFPValue* value);
    // Same name: replaced in place; else appended.
    void SetValue(WFPValue* value);
    void ReplaceValue(int index, WFPValue* value);
    // SetValue of a deep copy of each value of src, in order.
    void CopyValues(const WFPreset* src);
    void DeleteValue(int index);
    void DeleteValuePtr(const WFPValue* value);
    void DeleteValueByName(const char* text);
    void DeleteAllValues();
    int FindValue(const char* text) const;
    // The value of that name, or null.
    WFPValue* FindValuePtr(const char* text) const;

    // Getters by name: false, output untouched, when the name is missing (or, for the text,
    // point and rect forms, when the value does not hold that kind of payload).
    int GetValueType(const char* text) const;
    bool GetInt(const char* text, int& out) const;
    bool GetInt(const StrBuf& text, int& out) const { return GetInt(text.CStr(), out); }
    bool GetRaw64(const char* text, int64_t& out) const;
    bool GetRaw64(const StrBuf& text, int64_t& out) const { return GetRaw64(text.CStr(), out); }
    bool GetText(const char* text, StrBuf& out) const;
    bool GetText(const StrBuf& text, StrBuf& out) const { return GetText(text.CStr(), out); }
    bool GetPoint(const char* text, int& x, int& y) const;
    bool GetRect(const char* text, int& left, int& top, int& right, int& bottom) const;

    // Setters by name, through SetValue; a non-null tooltip is stored.
    void SetInt(const char* text, int value);
    void SetDouble(const char* text, double value);
    void SetString(const char* text, const char* value);
    void SetJSON(const char* text, const char* json, const char* tooltip = nullptr);
    void SetI64(const char* text, int64_t value, const char* tooltip = nullptr);
    void SetColour(const char* text, int packed, const char* tooltip = nullptr);
    void SetPoint(const char* text, int x, int y, const char* tooltip = nullptr);
    void SetRect(const char* text, int left, int top, int right, int bottom, const char* tooltip = nullptr);

    // Links.
    void SetLinkTo(const WFPreset* target);
    void SetLink(int64_t uid, const char* path, const char* type);
    // By uid in the holder's registry, else the first exact path match, else the only
    // last-name match; null for a detached node or no link.
    WFPreset* ResolveLink() const;
    // 2 same uid or same type and path, 1 same type and last name, else 0.
    int MatchLink(const WFPreset* candidate) const;
    // A new detached node with the target's name, type and description, linked to it.
    static WFPreset* MakeLinkTo(const WFPreset* target);
    // Unless locked, replaces each child whose link resolves by Copy(target, 2).
    void ResolveChildLinks();

    // A new detached tree: mode 0 the node alone, 1 with copies of the children, 2 as 1 after
    // following the node's links. Null gives null.
    static WFPreset* Copy(const WFPreset* node, int mode);
    // The source number: index of the top-level ancestor within the root; 0 for a root, -1
    // when no root is reached within 100 levels.
    int IndexInRoot() const;
    void CollectOfType(const char* text, PresetList& list);
    void CollectOfTypeShallow(const char* text, PresetList& list);
    // A new detached node with the merged values of every node of that type below (links
    // followed), or null.
    WFPreset* CollectValuesOfType(const char* text);
    // One new detached copy per preset type found in the subtree (children, then the link
    // target, then this node when it has values), later values winning by name. Answers the
    // number of nodes appended to list; the caller owns them.
    int CollectPresetsWithValues(PresetList& list);
    // The node's content moves one level down into a new only child.
    void Demote();
    bool IsInCurrentSettings() const;

    // Comparison of two presets; messages (may be null) receive one text per difference.
    // Flags: 1 children, 4 names, 8 values, 0x10 ignore sources, 0x40 children recursively.
    static bool Compare(const WFPreset* p1, const WFPreset* p2, int flags, std::vector<StrBuf>* messages);

    // Raw moves used by the undo units: no recording. Detach takes the child out, clears its
    // parent and detaches its subtree; Attach inserts it, sets parent and gives it the holder.
    WFPreset* DetachChildAt(int index);
    void AttachChildAt(int index, WFPreset* child);
    WFPValue* TakeValueAt(int index);
    void PutValueAt(int index, WFPValue* value);

private:
    void Record(IUndo* unit);
    WFPreset* CollectValuesOfTypeImpl(const char* text, LinkTrail& trail);
    void CollectPresetsImpl(PresetList& list, int first, LinkTrail& trail);
};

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
    // As Lock, and folds the newest transaction into this change when it has exactly this name.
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
