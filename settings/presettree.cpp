/*
 * Implements the nodes of the preset tree: their children, values and links, plus the path text
 * that names a node. While a node has a holder, its edits through the public setters go to the
 * store as undo units and its uid is registered there; a node without a holder is edited directly
 * and records nothing. Raw operations such as AttachChildAt, TakeValueAt and MoveChildRaw skip the
 * recording. Links resolve through the store's registry, so a detached node resolves none. The
 * copying and collecting methods build detached nodes, which join the undo history when they are
 * added to a held parent.
 */
#include "settings/presettree.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "settings/folders.h"
#include "settings/log.h"
#include "settings/presetstore.h"
#include "settings/presetundo.h"

namespace {

// Closes the gap without deleting the element, so the caller must fetch the pointer first if it
// still needs it. The index is not checked.
template <typename T>
void RemoveAt(DynArray<T>& array, int i) {
    // Lowering the count first makes count - i the number of elements behind the gap: with 5
    // elements and i = 1, count becomes 4 and 3 elements move down.
    --array.count;
    std::memmove(array.data + i, array.data + i + 1, sizeof(T) * size_t(array.count - i));
}

// Appends to the error text on a new line, so several stopped links can pile up in one buffer; the
// log gets the message even when error is null.
void ReportLinkStop(const char* text, StrBuf* error) {
    if (error) {
        if (error->Length() > 0) error->AppendChar('\n');
        error->AppendC(text);
    }
    if (Loggia* log = GetLoggiaUnchecked()) log->Log(text, Loggia::kError);
}

}  // namespace

// ---- Paths

void EscapePresetName(const char* name, StrBuf& out) {
    // Appends to out without clearing it. A name a/b becomes a\/b, so its slash is not taken for a
    // separator when the path is split again.
    for (const char* p = TextOrEmpty(name); *p; ++p) {
        if (*p == '\\' || *p == '/') out.AppendChar('\\');
        out.AppendChar(*p);
    }
}

void JoinPresetPath(const PresetPath& path, StrBuf& out) {
    // Built in a separate buffer so that out is replaced in one step at the end, even if it held
    // text before.
    StrBuf text;
    if (path.absolute) text.AppendChar('/');
    for (size_t i = 0; i < path.names.size(); ++i) {
        if (i) text.AppendChar('/');
        EscapePresetName(path.names[i].CStr(), text);
    }
    out.MoveAssign(text);
}

// Walks up to the root, whose own name is left out, so the first name is that of the source. The
// root itself gives "/". A detached node gives a path from its topmost ancestor, still with the
// leading slash.
void PresetPathOf(const WFPreset* node, StrBuf& out) {
    PresetPath path;
    path.absolute = 1;
    for (const WFPreset* n = node; n && !n->isRoot; n = n->parent) path.names.push_back(n->name);
    std::reverse(path.names.begin(), path.names.end());
    JoinPresetPath(path, out);
}

// Reverses JoinPresetPath for non-empty names and answers their number. Empty names are dropped:
// "/a//b/" gives a and b. The text /x\/y/z gives the two names x/y and z, with absolute set.
int SplitPresetPath(const char* text, PresetPath& path) {
    path.names.clear();
    path.absolute = 0;
    const char* p = TextOrEmpty(text);
    if (*p == '/') {
        path.absolute = 1;
        ++p;
    }
    StrBuf current;
    while (*p) {
        char c = *p;
        if (c == '/') {
            if (current.Length() > 0) path.names.push_back(current);
            current.Clear();
            ++p;
        } else if (c == '\\') {
            // A backslash escapes just a slash or another backslash. Before other characters, or
            // at the end of the text, it stands for itself, so \n stays as two characters.
            char next = p[1];
            if (next == '\\' || next == '/') {
                current.AppendChar(next);
                p += 2;
            } else if (next == 0) {
                current.AppendChar('\\');
                ++p;
            } else {
                current.AppendChar('\\');
                current.AppendChar(next);
                p += 2;
            }
        } else {
            current.AppendChar(c);
            ++p;
        }
    }
    if (current.Length() > 0) path.names.push_back(current);
    return int(path.names.size());
}

// ---- Link following

bool LinkTrail::Enter(const WFPreset* target, StrBuf* error) {
    const char* what = nullptr;
    if (std::find(trail.begin(), trail.end(), target) != trail.end())
        what = "Preset link loop at '%s'; the link is not followed.";
    else if (Depth() > kMaxLinkHops)
        what = "Preset links more than 100 deep at '%s'; the link is not followed.";
    if (!what) {
        trail.push_back(target);
        return true;
    }
    StrBuf path, text;
    PresetPathOf(target, path);
    text.Format(what, path.CStr());
    ReportLinkStop(text.CStr(), error);
    return false;
}

// Answers the last node reached, which is the node itself when it has no resolvable link. A loop
// ends the walk without failing: with A linking to B and B back to A, starting from A answers B.
WFPreset* FollowLinks(WFPreset* node, StrBuf* error) {
    if (!node) return nullptr;
    LinkTrail trail;
    // The start node belongs in the trail too, otherwise a link back to it would be followed once
    // more before the loop is noticed.
    trail.trail.push_back(node);
    while (WFPreset* target = node->ResolveLink()) {
        if (!trail.Enter(target, error)) break;
        node = target;
    }
    return node;
}

// ---- Nodes

WFPreset::WFPreset() : uid(UniqueTimeStamp()) {}

// A uid of 0 asks for a fresh one, since 0 means "no link" in linkUid.
WFPreset::WFPreset(int64_t givenUid) : uid(givenUid ? givenUid : UniqueTimeStamp()) {}

WFPreset::~WFPreset() {
    // Comes first, while the children are still attached, so the whole subtree leaves the registry
    // before anything is freed.
    if (holder) SetHolder(nullptr);
    if (parent) {
        // Deleted while still held: leave no dangling slot behind.
        int i = parent->IndexOfChild(this);
        if (i >= 0) RemoveAt(parent->children, i);
    }
    for (int i = values.count - 1; i >= 0; --i) delete values.data[i];
    values.Free();
    for (int i = 0; i < children.count; ++i) {
        // Clearing the parent keeps the child's destructor from removing itself from the array
        // this loop is walking.
        children.data[i]->parent = nullptr;
        delete children.data[i];
    }
    children.Free();
    delete linkCopy;
}

// Applies to the whole subtree; null unregisters. A node that already has a holder keeps it and is
// not registered twice, so moving to another store needs a SetHolder(nullptr) in between.
void WFPreset::SetHolder(WFPresetStore* store) {
    if (!store) {
        if (holder) {
            holder->Unregister(this);
            holder = nullptr;
        }
    } else if (!holder) {
        holder = store;
        store->Register(this);
    }
    for (int i = 0; i < children.count; ++i) children.data[i]->SetHolder(store);
}

// The registry is keyed by uid, so the node leaves under the old value and returns under the new
// one. No undo unit is recorded.
void WFPreset::SetUid(int64_t newUid) {
    if (holder) holder->Unregister(this);
    uid = newUid;
    if (holder) holder->Register(this);
}

// Ownership passes to the caller; afterwards the destructor has nothing left to delete here.
WFPreset* WFPreset::TakeLinkCopy() {
    WFPreset* copy = linkCopy;
    linkCopy = nullptr;
    return copy;
}

void WFPreset::SetLinkCopy(WFPreset* copy) {
    // Without this test, setting the same copy again would delete it and keep a dangling pointer.
    if (copy == linkCopy) return;
    delete linkCopy;
    linkCopy = copy;
}

// Takes ownership of the unit in both cases.
void WFPreset::Record(IUndo* unit) {
    if (holder)
        holder->Record(unit);
    else
        delete unit;
}

void WFPreset::SetName(const char* text) {
    // The unit is built before the assignment, while the old name is still in place; the setters
    // below keep the same order.
    if (holder) Record(new WFPUndoName(this));
    name.AssignC(TextOrEmpty(text));
}

void WFPreset::SetType(const char* text) {
    if (holder) Record(new WFPUndoType(this));
    type.AssignC(TextOrEmpty(text));
}

void WFPreset::SetDescription(const char* text) {
    if (holder) Record(new WFPUndoDescription(this));
    description.AssignC(TextOrEmpty(text));
}

int WFPreset::SetLocked(int flag) {
    int previous = locked;
    if (holder) Record(new WFPUndoLocked(this));
    locked = flag;
    return previous;
}

// A lock on an ancestor covers its descendants, up to and including the source. The root's own
// lock counts for the root alone, so it does not lock the sources.
bool WFPreset::IsLocked() const {
    if (isRoot) return locked != 0;
    for (const WFPreset* n = this;;) {
        if (n->locked) return true;
        n = n->parent;
        if (!n || n->isRoot) return false;
    }
}

// ---- Children

WFPreset* WFPreset::DetachChildAt(int index) {
    if (index < 0 || index >= children.count) return nullptr;
    WFPreset* child = children.data[index];
    RemoveAt(children, index);
    child->parent = nullptr;
    child->SetHolder(nullptr);
    return child;
}

// Raw insertion without undo; an index out of range appends. The child must already be detached,
// because its slot under an earlier parent is not cleared here.
void WFPreset::AttachChildAt(int index, WFPreset* child) {
    if (!child) return;
    if (index < 0 || index > children.count) index = children.count;
    children.Insert(index, child);
    child->parent = this;
    child->SetHolder(holder);
}

void WFPreset::AddChild(WFPreset* child, int index) {
    if (!child) return;
    // Fixed before recording so that the unit stores the real position: -1 with 3 children becomes
    // 3.
    if (index < 0 || index > children.count) index = children.count;
    if (holder) Record(new WFPUndoAddChild(this, index));
    AttachChildAt(index, child);
}

// On a held node the removal is left to the undo unit, and the child is not deleted here. Without
// a holder it is deleted at once.
void WFPreset::RemoveChild(int index) {
    if (index < 0 || index >= children.count) return;
    if (holder)
        Record(new WFPUndoRemoveChild(this, index));
    else
        delete DetachChildAt(index);
}

void WFPreset::RemoveChildPtr(WFPreset* child) {
    int i = IndexOfChild(child);
    if (i >= 0) RemoveChild(i);
}

void WFPreset::RemoveAllChildren() {
    // Goes from the back so that the indexes still to come stay valid.
    for (int i = children.count - 1; i >= 0; --i) RemoveChild(i);
}

void WFPreset::ReplaceChild(int index, WFPreset* newChild) {
    if (!newChild) return;
    if (index < 0 || index >= children.count) {
        delete newChild;  // owned from here; there is no slot to put it in
        return;
    }
    if (holder) {
        // The order build, attach, record matters: AttachChildAt inserts and does not overwrite,
        // and the unit is built with the index of the old child.
        auto* unit = new WFPUndoReplaceChild(this, index);
        AttachChildAt(index, newChild);
        Record(unit);
    } else {
        delete DetachChildAt(index);
        AttachChildAt(index, newChild);
    }
}

void WFPreset::MoveChild(int from, int to) {
    if (from == to || !CanMoveChild(from, to)) return;
    if (holder) Record(new WFPUndoMoveChild(this, from, to));
    MoveChildRaw(from, to);
}

// The target is a gap between children as they stand before the move, so moving forward may name
// the gap behind the last child (to equal to the count).
bool WFPreset::CanMoveChild(int from, int to) const {
    int n = children.count;
    if (from < 0 || from >= n || to < 0) return false;
    return from < to ? to <= n : to < n;
}

// Parent and holder stay as they are, so the registry is not touched. The caller must have checked
// the indexes with CanMoveChild.
void WFPreset::MoveChildRaw(int from, int to) {
    WFPreset* child = children.data[from];
    RemoveAt(children, from);
    // Taking the child out shifts the later gaps down by one. With A B C D, from 0 to 2 inserts at
    // 1 and gives B A C D; from 3 to 1 inserts at 1 and gives A D B C.
    children.Insert(from < to ? to - 1 : to, child);
}

// A null src with keep unset still empties this node. Mode is passed to Copy for each child, so 2
// replaces linking children by copies of their targets.
void WFPreset::CopyChildren(const WFPreset* src, int mode, bool keep) {
    if (!keep) RemoveAllChildren();
    if (!src) return;
    // The count is fixed up front because AddChild would lengthen the list being read and the loop
    // would not end.
    int n = src->children.count;  // src may be this node
    for (int i = 0; i < n; ++i) AddChild(Copy(src->children.data[i], mode));
}

int WFPreset::IndexOfChild(const WFPreset* child) const {
    for (int i = 0; i < children.count; ++i)
        if (children.data[i] == child) return i;
    return -1;
}

int WFPreset::FindChildByName(const char* text) const {
    text = TextOrEmpty(text);
    for (int i = 0; i < children.count; ++i)
        if (std::strcmp(children.data[i]->Name(), text) == 0) return i;
    return -1;
}

int WFPreset::FindLastChildOfType(const char* text) const {
    text = TextOrEmpty(text);
    for (int i = children.count - 1; i >= 0; --i)
        if (std::strcmp(children.data[i]->Type(), text) == 0) return i;
    return -1;
}

WFPreset* WFPreset::LastChildOfType(const char* text) const { return Child(FindLastChildOfType(text)); }

int WFPreset::FindCurrentComplete() const {
    for (int i = 0; i < children.count; ++i) {
        const WFPreset* c = children.data[i];
        if (std::strcmp(c->Name(), "Current") == 0 && std::strcmp(c->Type(), "CompletePreset") == 0) return i;
    }
    return -1;
}

// ---- Values of a node

WFPValue* WFPreset::TakeValueAt(int index) {
    if (index < 0 || index >= values.count) return nullptr;
    WFPValue* v = values.data[index];
    RemoveAt(values, index);
    return v;
}

void WFPreset::PutValueAt(int index, WFPValue* value) {
    if (!value) return;
    if (index < 0 || index > values.count) index = values.count;
    values.Insert(index, value);
}

void WFPreset::AddValue(WFPValue* value) { InsertValue(values.count, value); }

void WFPreset::InsertValue(int index, WFPValue* value) {
    if (!value) return;
    if (index < 0 || index > values.count) index = values.count;
    if (holder) Record(new WFPUndoAddValue(this, index));
    values.Insert(index, value);
}

// Takes ownership and keeps one value per name. A replacement goes into the old slot, so the order
// of the values stays the same. The value must not already belong to this node, as the old one is
// deleted first.
void WFPreset::SetValue(WFPValue* value) {
    if (!value) return;
    int i = FindValue(value->name);
    if (i >= 0) {
        DeleteValue(i);
        InsertValue(i, value);
    } else {
        AddValue(value);
    }
}

// Owns the value even when the index is out of range. The new value's name is not compared with
// the others, so the caller must avoid duplicates.
void WFPreset::ReplaceValue(int index, WFPValue* value) {
    if (!value) return;
    if (index < 0 || index >= values.count) {
        delete value;
        return;
    }
    DeleteValue(index);
    InsertValue(index, value);
}

// Merges deep copies: values of src win over those of the same name here, and values with other
// names stay.
void WFPreset::CopyValues(const WFPreset* src) {
    if (!src) return;
    for (int i = 0; i < src->values.count; ++i) SetValue(WFPValue::Copy(src->values.data[i]));
}

void WFPreset::DeleteValue(int index) {
    if (index < 0 || index >= values.count) return;
    if (holder)
        Record(new WFPUndoDeleteValue(this, index));
    else
        delete TakeValueAt(index);
}

void WFPreset::DeleteValuePtr(const WFPValue* value) {
    for (int i = 0; i < values.count; ++i)
        if (values.data[i] == value) return DeleteValue(i);
}

// An unknown name gives index -1, which DeleteValue ignores.
void WFPreset::DeleteValueByName(const char* text) { DeleteValue(FindValue(text)); }

void WFPreset::DeleteAllValues() {
    for (int i = values.count - 1; i >= 0; --i) DeleteValue(i);
}

int WFPreset::FindValue(const char* text) const {
    text = TextOrEmpty(text);
    for (int i = 0; i < values.count; ++i)
        if (std::strcmp(values.data[i]->name, text) == 0) return i;
    return -1;
}

// The getters below rely on a null answer for a missing name, and leave their out arguments
// untouched when they fail.
WFPValue* WFPreset::FindValuePtr(const char* text) const { return Value(FindValue(text)); }

int WFPreset::GetValueType(const char* text) const {
    const WFPValue* v = FindValuePtr(text);
    return v ? v->type : 0;
}

bool WFPreset::GetInt(const char* text, int& out) const {
    const WFPValue* v = FindValuePtr(text);
    if (!v) return false;
    out = v->AsInt();
    return true;
}

bool WFPreset::GetNumberValue(const char* text, double& out) const {
    const WFPValue* v = FindValuePtr(text);
    if (!v) return false;
    out = v->Number();
    return true;
}

bool WFPreset::GetRaw64(const char* text, int64_t& out) const {
    const WFPValue* v = FindValuePtr(text);
    if (!v) return false;
    out = v->Raw64();
    return true;
}

bool WFPreset::GetText(const char* text, StrBuf& out) const {
    const WFPValue* v = FindValuePtr(text);
    // A value that exists but has no text also counts as a failure.
    if (!v || !v->Text()) return false;
    out.AssignC(v->Text());
    return true;
}

bool WFPreset::GetPoint(const char* text, int& x, int& y) const {
    const WFPValue* v = FindValuePtr(text);
    // The number of elements decides, not the exact type, so a value with four numbers also
    // answers as a point, with its first two.
    if (!v || WFPValueCount(v->type) < 2 || !v->Array()) return false;
    x = RoundTo<int>(v->Array()[0]);
    y = RoundTo<int>(v->Array()[1]);
    return true;
}

bool WFPreset::GetRect(const char* text, int& left, int& top, int& right, int& bottom) const {
    const WFPValue* v = FindValuePtr(text);
    if (!v || WFPValueCount(v->type) < 4 || !v->Array()) return false;
    const double* a = v->Array();
    left = RoundTo<int>(a[0]);
    top = RoundTo<int>(a[1]);
    right = RoundTo<int>(a[2]);
    bottom = RoundTo<int>(a[3]);
    return true;
}

// Stored as a double, which holds every 32-bit integer exactly; GetValueType therefore reports the
// double type.
void WFPreset::SetInt(const char* text, int value) { SetValue(WFPValue::MakeDouble(text, double(value))); }

void WFPreset::SetDouble(const char* text, double value) { SetValue(WFPValue::MakeDouble(text, value)); }

void WFPreset::SetString(const char* text, const char* value) { SetValue(WFPValue::FromText(text, value, WFPT_STR)); }

namespace {
WFPValue* WithTooltip(WFPValue* v, const char* tooltip) {
    if (tooltip) v->SetTooltip(tooltip);
    return v;
}
}  // namespace

void WFPreset::SetJSON(const char* text, const char* json, const char* tooltip) {
    SetValue(WithTooltip(WFPValue::FromText(text, json, WFPT_JSON), tooltip));
}

// Kept as a 64-bit integer because a double loses exactness above 2 to the power of 53.
void WFPreset::SetI64(const char* text, int64_t value, const char* tooltip) {
    SetValue(WithTooltip(WFPValue::MakeInt64(text, value, WFPT_I64), tooltip));
}

void WFPreset::SetColour(const char* text, int packed, const char* tooltip) {
    SetValue(WithTooltip(WFPValue::FromColour(text, packed, WFPT_RGB), tooltip));
}

void WFPreset::SetPoint(const char* text, int x, int y, const char* tooltip) {
    const double a[2] = {double(x), double(y)};
    SetValue(WithTooltip(WFPValue::FromArray(text, WFPT_PNT, a), tooltip));
}

void WFPreset::SetRect(const char* text, int left, int top, int right, int bottom, const char* tooltip) {
    const double a[4] = {double(left), double(top), double(right), double(bottom)};
    SetValue(WithTooltip(WFPValue::FromArray(text, WFPT_RECT, a), tooltip));
}

// ---- Links

void WFPreset::SetLinkTo(const WFPreset* target) {
    if (holder) Record(new WFPUndoLink(this));
    if (target) {
        linkUid = target->uid;
        PresetPathOf(target, linkPath);
        linkType.AssignC(target->Type());
    } else {
        linkUid = 0;
        linkPath.Clear();
        linkType.Clear();
    }
}

void WFPreset::SetLink(int64_t targetUid, const char* path, const char* targetType) {
    if (holder) Record(new WFPUndoLink(this));
    linkUid = targetUid;
    linkPath.AssignC(TextOrEmpty(path));
    linkType.AssignC(TextOrEmpty(targetType));
}

// Tries the uid first, then scores the registered nodes with MatchLink. A score of 2 wins at once.
// A match by name alone counts only if it is unique: with two nodes scoring 1, the answer is null
// rather than a guess. A linkUid of 0 means no link, whatever the path says.
WFPreset* WFPreset::ResolveLink() const {
    if (!holder || linkUid == 0) return nullptr;
    if (WFPreset* hit = holder->FindByUid(linkUid)) return hit;
    WFPreset* single = nullptr;
    int ones = 0;
    for (int i = 0; i < holder->registry.count; ++i) {
        WFPreset* candidate = holder->registry.data[i];
        int score = MatchLink(candidate);
        if (score == 2) return candidate;
        if (score == 1) {
            ++ones;
            single = candidate;
        }
    }
    return ones == 1 ? single : nullptr;
}

// Scores 2 for the same uid, or for the same type and full path; 1 for the same type and last
// name; else 0. For linkPath "/User/Pens/Blue", a node "/Scene/Inks/Blue" of the linked type
// scores 1, and a node of another type scores 0 even at the same path.
int WFPreset::MatchLink(const WFPreset* candidate) const {
    if (!candidate) return 0;
    if (candidate->uid == linkUid) return 2;
    if (std::strcmp(candidate->Type(), linkType.CStr()) != 0) return 0;
    StrBuf path;
    PresetPathOf(candidate, path);
    if (std::strcmp(path.CStr(), linkPath.CStr()) == 0) return 2;
    PresetPath split;
    SplitPresetPath(linkPath.CStr(), split);
    const char* last = split.names.empty() ? "" : split.names.back().CStr();
    return std::strcmp(last, candidate->Name()) == 0 ? 1 : 0;
}

// The new node takes no values or children from the target. It has no holder yet, so setting the
// link records nothing; the caller owns it.
WFPreset* WFPreset::MakeLinkTo(const WFPreset* target) {
    if (!target) return nullptr;
    auto* node = new WFPreset();
    node->name.Assign(target->name);
    node->type.Assign(target->type);
    node->description.Assign(target->description);
    node->SetLinkTo(target);
    return node;
}

// Replaces direct children only. Each copy takes the same index, so the loop is not disturbed, and
// mode 2 follows a chain of links to its end.
void WFPreset::ResolveChildLinks() {
    if (IsLocked()) return;
    for (int i = 0; i < children.count; ++i)
        if (WFPreset* target = children.data[i]->ResolveLink()) ReplaceChild(i, Copy(target, 2));
}

// ---- Copies and searches

WFPreset* WFPreset::Copy(const WFPreset* node, int mode) {
    if (!node) return nullptr;
    const WFPreset* src = mode == 2 ? FollowLinks(const_cast<WFPreset*>(node)) : node;
    auto* copy = new WFPreset();
    copy->name.Assign(src->name);
    copy->type.Assign(src->type);
    copy->description.Assign(src->description);
    copy->linkUid = src->linkUid;
    copy->linkPath.Assign(src->linkPath);
    copy->linkType.Assign(src->linkType);
    copy->values.Reserve(src->values.count);
    for (int i = 0; i < src->values.count; ++i) copy->values.Push(WFPValue::Copy(src->values.data[i]));
    if (mode != 0) {
        copy->children.Reserve(src->children.count);
        // Children are copied with mode 1 even when the top was copied with 2, so links further
        // down remain links.
        for (int i = 0; i < src->children.count; ++i) copy->AttachChildAt(-1, Copy(src->children.data[i], 1));
    }
    return copy;
}

// Answers the index of the source this node lies in, or -1 for a detached node or one nested
// beyond 100 levels. The root answers 0, the same as the first source.
int WFPreset::IndexInRoot() const {
    if (isRoot) return 0;
    const WFPreset* n = this;
    for (int level = 0; level < 100; ++level) {
        const WFPreset* up = n->parent;
        if (!up) return -1;
        if (up->isRoot) return up->IndexOfChild(n);
        n = up;
    }
    return -1;
}

// Lists live nodes, not copies, with a parent ahead of its descendants; this node can be among
// them.
void WFPreset::CollectOfType(const char* text, PresetList& list) {
    if (std::strcmp(Type(), TextOrEmpty(text)) == 0) list.Push(this);
    for (int i = 0; i < children.count; ++i) children.data[i]->CollectOfType(text, list);
}

void WFPreset::CollectOfTypeShallow(const char* text, PresetList& list) {
    if (std::strcmp(Type(), TextOrEmpty(text)) == 0) {
        list.Push(this);
        // Nodes below a match are not searched, so a nested node of the same type is left out.
        return;
    }
    for (int i = 0; i < children.count; ++i) children.data[i]->CollectOfTypeShallow(text, list);
}

// Answers a detached node that the caller must delete, or null when no node of the type is
// reached.
WFPreset* WFPreset::CollectValuesOfType(const char* text) {
    LinkTrail trail;
    trail.trail.push_back(this);
    return CollectValuesOfTypeImpl(text, trail);
}

WFPreset* WFPreset::CollectValuesOfTypeImpl(const char* text, LinkTrail& trail) {
    WFPreset* collected = nullptr;
    // Takes ownership of each answer: the first becomes the result, later ones are merged over it
    // and deleted.
    auto merge = [&collected](WFPreset* answer) {
        if (!answer) return;
        if (!collected) {
            collected = answer;
        } else {
            collected->CopyValues(answer);
            delete answer;
        }
    };
    // The order sets the priority, since later merges overwrite: children first, then the link
    // target, then this node. If a child has a value of 1, the target 2 and this node 3 under one
    // name, the result holds 3.
    for (int i = 0; i < children.count; ++i) merge(children.data[i]->CollectValuesOfTypeImpl(text, trail));
    if (WFPreset* target = ResolveLink()) {
        if (trail.Enter(target)) {
            merge(target->CollectValuesOfTypeImpl(text, trail));
            // Leaving again keeps just the current branch in the trail, so two siblings may link
            // to the same target without it counting as a loop.
            trail.Leave();
        }
    }
    if (std::strcmp(Type(), TextOrEmpty(text)) == 0) {
        if (!collected) return Copy(this, 0);
        collected->CopyValues(this);
    }
    return collected;
}

// Appends one merged copy per type, owned by the caller, and answers how many were added.
int WFPreset::CollectPresetsWithValues(PresetList& list) {
    int first = list.count;
    LinkTrail trail;
    trail.trail.push_back(this);
    CollectPresetsImpl(list, first, trail);
    return list.count - first;
}

void WFPreset::CollectPresetsImpl(PresetList& list, int first, LinkTrail& trail) {
    for (int i = 0; i < children.count; ++i) children.data[i]->CollectPresetsImpl(list, first, trail);
    if (WFPreset* target = ResolveLink()) {
        if (trail.Enter(target)) {
            target->CollectPresetsImpl(list, first, trail);
            trail.Leave();
        }
    }
    if (values.count == 0) return;
    // Starts at first, so entries the caller already had in the list are never merged into.
    for (int j = first; j < list.count; ++j) {
        if (std::strcmp(list.data[j]->Type(), Type()) == 0) {
            list.data[j]->CopyValues(this);
            return;
        }
    }
    list.Push(Copy(this, 0));
}

// Pushes the node's content one level down into a new child with the same name, type, description
// and link. The inner node is filled before this one is emptied. It has no holder until AddChild,
// so filling it records nothing, while the emptying and the adding can be undone on a held node.
void WFPreset::Demote() {
    WFPreset* inner = Copy(this, 0);
    for (int i = 0; i < children.count; ++i) inner->AttachChildAt(-1, Copy(children.data[i], 1));
    DeleteAllValues();
    RemoveAllChildren();
    AddChild(inner);
}

// True for the root, for sources 0 to 3, for their "Current" complete preset and its direct
// children. Deeper nodes count only below a direct child of type "Preferences".
bool WFPreset::IsInCurrentSettings() const {
    int source = IndexInRoot();
    if (source < 0 || source > 3) return false;
    if (isRoot || (parent && parent->isRoot)) return true;
    std::vector<const WFPreset*> chain;  // this node first, the source last
    for (const WFPreset* n = this; n && !n->isRoot; n = n->parent) chain.push_back(n);
    size_t depth = chain.size();
    // The chain has at least two nodes here, because the root and the sources have already
    // returned.
    const WFPreset* second = chain[depth - 2];
    if (std::strcmp(second->Name(), "Current") != 0 || std::strcmp(second->Type(), "CompletePreset") != 0) return false;
    if (depth <= 3) return true;
    // For /User/Current/Prefs/Folders the depth is 4: index 2 is Current, and index 1 is Prefs,
    // whose type decides.
    return std::strcmp(chain[depth - 3]->Type(), "Preferences") == 0;
}
