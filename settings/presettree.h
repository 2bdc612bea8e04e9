#pragma once
// The preset tree: tree nodes (WFPreset) with children, values, links and paths, and the walks
// that follow links without running round a cycle.

#include <cstdint>
#include <vector>

#include "base/dynarray.h"
#include "base/strbuf.h"
#include "settings/presetvalue.h"

class IUndo;
class WFPreset;
class WFPresetStore;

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

    // The by-key forms the room, layout and window-state code call.
    void AppendValue(WFPValue* value) { AddValue(value); }
    bool GetIntValue(const char* text, int& out) const { return GetInt(text, out); }
    // The value's number as a double (integer kinds converted); false, output untouched, when
    // the name is missing.
    bool GetNumberValue(const char* text, double& out) const;
    bool GetStringValue(const char* text, StrBuf& out) const { return GetText(text, out); }
    void SetIntValue(const char* text, int value) { SetInt(text, value); }
    void SetNumberValue(const char* text, double value) { SetDouble(text, value); }
    void SetStringValue(const char* text, const char* value) { SetString(text, value); }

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
    int SourceIndexOf() const { return IndexInRoot(); }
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

    // Raw moves used by the undo units: no recording. MoveChildRaw moves the child at from so
    // that it ends at to - 1 when from < to, at to when from > to, and CanMoveChild says
    // whether such a move exists.
    bool CanMoveChild(int from, int to) const;
    void MoveChildRaw(int from, int to);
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
