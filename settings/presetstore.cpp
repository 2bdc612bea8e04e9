/*
 * Holds the tree of presets, its process-wide store, and the preferences kept as values inside
 * that tree. A registry sorted by uid finds nodes directly, while names and types find them along
 * the tree; many of these lookups create what they miss. Changes go through the undo base first
 * and are then signalled to the connected handlers. Prefs maps a preference id to a group and
 * label, and finds that label as a value in the group's node of one source, so reads and writes of
 * preferences depend on the store existing. Stored numbers are checked against their definitions
 * when read, with source 0 as the fallback.
 */
#include "settings/presetstore.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <ctime>
#include <optional>
#include <stdexcept>
#include <utility>

#include "settings/folders.h"
#include "settings/log.h"
#include "settings/prefs.h"
#include "settings/preftable.h"
#include "settings/secureprefs.h"
#include "settings/uicolor.h"
#include "settings/undoprefs.h"

namespace {

// Null reads as the empty string, so strcmp and AssignC can be given the result directly.
const char* Safe(const char* text) { return text ? text : ""; }

// Null and "" count as equal here, which lets an unnamed node match either spelling in the
// searches below.
bool Equal(const char* a, const char* b) { return std::strcmp(Safe(a), Safe(b)) == 0; }

// Does nothing when called; only its address matters, as the key under which the store's change
// handlers are filed.
void PresetChangeSignalAnchor() {}

// Head of the list of types, linked through their own next fields. It is null before any
// constructor runs, so type objects with static lifetime can add themselves in whatever order they
// are constructed.
WFPTypeBase* gPresetTypes = nullptr;

// Owned here: CreateEmptyPresetStore sets it and DestroyPresetStore deletes it, so pointers to the
// store or its nodes must not be kept across either call.
WFPresetStore* gPresetStore = nullptr;

const int kPalette[16] = {255,      65280,   16711680, 65535, 16776960, 16711935, 42495,    8388736,
                          13353215, 2763429, 8421376,  32896, 8388608,  128,      13828244, 13688896};

}  // namespace

// ---- Signals

const char* PresetChangeText(int kind) {
    switch (kind) {
    case PCK_ADDED: return "Preset added";
    case PCK_DELETED: return "Preset deleted";
    case PCK_MOVED: return "Preset moved";
    case PCK_LOCKED: return "Preset locked";
    case PCK_UNLOCKED: return "Preset unlocked";
    case PCK_METADATA: return "Preset metadata changed";
    case PCK_SOURCE_ADDED: return "Preset source added";
    case PCK_SOURCE_REMOVED: return "Preset source removed";
    case PCK_SOURCE_RELOADED: return "Preset source reloaded";
    case PCK_VALUES_ADDED: return "Preset values added";
    case PCK_VALUES_DELETED: return "Preset values deleted";
    case PCK_VALUES_CHANGED: return "Preset values changed";
    case PCK_UNDO: return "Undo";
    case PCK_REDO: return "Redo";
    // A kind without a text of its own still gets a usable name, since CommitChange may use this
    // as the name of the undo step.
    default: return "Preset changed";
    }
}

// The key is an address, so it is unique within the process but can differ between runs and must
// not be stored.
uint64_t PresetChangeSignalKey() { return uint64_t(reinterpret_cast<uintptr_t>(&PresetChangeSignalAnchor)); }

// ---- Registered preset types

WFPTypeBase::WFPTypeBase() : next(gPresetTypes) { gPresetTypes = this; }

// Walks the addresses of the links rather than the nodes, so removing the head needs no case of
// its own. A type that is not in the list leaves it unchanged.
WFPTypeBase::~WFPTypeBase() {
    for (WFPTypeBase** p = &gPresetTypes; *p; p = &(*p)->next) {
        if (*p == this) {
            *p = next;
            break;
        }
    }
}

// Constructors put new types at the front, so when two share a name the one constructed last is
// found.
WFPTypeBase* FindPresetType(const char* name) {
    for (WFPTypeBase* t = gPresetTypes; t; t = t->next)
        if (Equal(t->Name(), name)) return t;
    return nullptr;
}

// Hands the node to the type registered under the node's type name; a null node and an
// unregistered type both give null, as does a type that answers null.
void* FindPresetTypeOf(WFPreset* node, void* argument) {
    if (!node) return nullptr;
    WFPTypeBase* t = FindPresetType(node->Type());
    return t ? t->ApplyToNode(node, argument) : nullptr;
}

void* AskPresetType(const char* name, void* argument) {
    WFPTypeBase* t = FindPresetType(name);
    return t ? t->Answer(argument) : nullptr;
}

// ---- Comparison

namespace {

// Records one difference; answers whether the comparison goes on.
bool Differ(bool& same, std::vector<StrBuf>* messages, StrBuf text) {
    same = false;
    // Without a message list nobody needs the remaining differences, so the first one ends the
    // comparison.
    if (!messages) return false;
    messages->push_back(std::move(text));
    return true;
}

// The attribute lets the compiler check the arguments against the format, which a plain variadic
// function would not get.
StrBuf Text(const char* format, ...) __attribute__((format(printf, 1, 2)));
StrBuf Text(const char* format, ...) {
    StrBuf out;
    va_list args;
    va_start(args, format);
    out.FormatAt(0, format, args);
    va_end(args);
    return out;
}

// Expects two values of the same name and type, since only a is asked for either. Numbers print
// with %g's six digits, so 1 and 1.0000001 are reported as different yet both read "1".
StrBuf ValueDifference(const WFPValue* a, const WFPValue* b) {
    if (a->type == WFPT_JSON) return Text("Different (JSON) values for '%s'.", a->name);
    if (a->type == WFPT_STR) {
        StrBuf ta, tb;
        WFPValue::ToText(a, ta);
        WFPValue::ToText(b, tb);
        return Text("Different values for '%s': '%s' vs '%s'.", a->name, ta.CStr(), tb.CStr());
    }
    return Text("Different values for '%s': %g vs %g.", a->name, a->Number(), b->Number());
}

}  // namespace

// Types are always compared; the flags choose the rest: 4 names, 8 values, 1 children, 0x40
// children by content instead of by identity, and 0x10 leaves the sources out. Comparing two
// separate copies in full, wherever they sit, thus takes 1 + 4 + 8 + 0x10 + 0x40 = 0x5D. With
// messages the comparison collects the differences it meets; without, it stops at the first.
bool WFPreset::Compare(const WFPreset* p1, const WFPreset* p2, int flags, std::vector<StrBuf>* messages) {
    if (!p1 || !p2) {
        if (messages)
            messages->push_back(Text("%s", !p1 && !p2 ? "Both presets are null."
                                           : !p1      ? "The first preset is null."
                                                      : "The second preset is null."));
        // Only two missing presets are alike.
        return !p1 && !p2;
    }
    bool same = true;
    if (!Equal(p1->Type(), p2->Type()) &&
        !Differ(same, messages, Text("Preset types '%s' and '%s' differ.", p1->Type(), p2->Type())))
        return false;
    if (!(flags & 0x10)) {
        int s1 = p1->IndexInRoot(), s2 = p2->IndexInRoot();
        if (s1 != s2 && !Differ(same, messages, Text("Preset sources %d and %d differ.", s1, s2))) return false;
    }
    if ((flags & 4) && !Equal(p1->Name(), p2->Name()) &&
        !Differ(same, messages, Text("Preset names '%s' and '%s' differ.", p1->Name(), p2->Name())))
        return false;
    if (flags & 8) {
        const int n1 = p1->values.count, n2 = p2->values.count;
        // Differing counts settle the answer but add no message, because the walk below names the
        // extra values one by one.
        if (n1 != n2) {
            same = false;
            if (!messages) return false;
        }
        // A merge walk that relies on both value lists being in strcmp order. With a, c against a,
        // b, c it pairs the a's, reports b as extra in preset 2, then pairs the c's. Out of order,
        // a name both presets have could be reported as extra on each side.
        int i = 0, j = 0;
        while (i < n1 && j < n2) {
            const WFPValue* a = p1->values.data[i];
            const WFPValue* b = p2->values.data[j];
            int c = std::strcmp(a->name, b->name);
            if (c < 0) {
                if (!Differ(same, messages, Text("Preset 1 has an extra value '%s'.", a->name))) return false;
                ++i;
                continue;
            }
            if (c > 0) {
                if (!Differ(same, messages, Text("Preset 2 has an extra value '%s'.", b->name))) return false;
                ++j;
                continue;
            }
            // A type mismatch is reported by itself; CompareValues and ValueDifference are reached
            // only with values of one type.
            if (a->type != b->type) {
                if (!Differ(same, messages, Text("The values for '%s' have different types.", a->name))) return false;
            } else if (CompareValues(a, b) != 0) {
                if (!Differ(same, messages, ValueDifference(a, b))) return false;
            }
            ++i;
            ++j;
        }
        // The walk ended because one list ran out, so at most one of these two loops has anything
        // left to report.
        for (; i < n1; ++i)
            if (!Differ(same, messages, Text("Preset 1 has an extra value '%s'.", p1->values.data[i]->name)))
                return false;
        for (; j < n2; ++j)
            if (!Differ(same, messages, Text("Preset 2 has an extra value '%s'.", p2->values.data[j]->name)))
                return false;
    }
    if (!(flags & 1)) return same;
    // Children are paired by position, so with unequal counts the pairs would mean little: the
    // comparison ends here even when messages are being collected.
    if (p1->children.count != p2->children.count) {
        Differ(same, messages,
               Text("Presets have a different number of children: %d vs %d.", p1->children.count, p2->children.count));
        return false;
    }
    for (int k = 0; k < p1->children.count; ++k) {
        const WFPreset* c1 = p1->children.data[k];
        const WFPreset* c2 = p2->children.data[k];
        // With 0x40 the pair is compared recursively under the same flags, and its messages join
        // the same list. Otherwise both presets must hold the very same child node, so an equal
        // copy counts as different.
        if (flags & 0x40) {
            if (!Compare(c1, c2, flags, messages)) {
                same = false;
                if (!messages) return false;
            }
        } else if (c1 != c2 && !Differ(same, messages, Text("Child #%d is different between the two.", k + 1))) {
            return false;
        }
    }
    return same;
}

// ---- The store

WFPresetStore::WFPresetStore() {
    // The root is a member of the store, not an allocated node, and its children are the sources:
    // built-in 0, facility 1, user 2, scene 3.
    root.SetRoot();
    root.locked = 0;
    root.SetHolder(this);
}

WFPresetStore::~WFPresetStore() {
    // Raised for the whole teardown. The sources go last to first so the remaining indexes stay
    // valid, and the registry is freed only after the nodes are gone and the root has let go of
    // the store.
    ++suppress;
    for (int i = root.children.count - 1; i >= 0; --i) root.RemoveChild(i);
    root.SetHolder(nullptr);
    registry.Free();
}

// The base accepts the change first, so handlers already see the finished state. They are told
// with inDialog when a dialog's change is still open, that is while dlgStart is not negative.
void WFPresetStore::Accept(const char* changeName) {
    WFPUndoBase::Accept(changeName);
    PresetChange change;
    change.message.AssignC(Safe(changeName));
    change.inDialog = dlgStart >= 0 ? 1 : 0;
    Signal(change);
}

// As Accept, but inDialog is left at its default.
void WFPresetStore::DlgAccept(const char* changeName) {
    WFPUndoBase::DlgAccept(changeName);
    PresetChange change;
    change.message.AssignC(Safe(changeName));
    Signal(change);
}

// The signal follows even when the base had nothing to undo, so a handler should look at the store
// and not assume that something changed.
void WFPresetStore::Undo(int flag) {
    WFPUndoBase::Undo(flag);
    PresetChange change;
    change.kind = PCK_UNDO;
    Signal(change);
}

void WFPresetStore::Redo() {
    WFPUndoBase::Redo();
    PresetChange change;
    change.kind = PCK_REDO;
    Signal(change);
}

// The registry must stay in ascending uid order for this search; Register and Unregister keep it
// so. A negative result means the uid is absent.
int WFPresetStore::RegistryIndex(int64_t uid) const {
    return registry.BinarySearch(
        uid, [](const WFPreset* node, int64_t key) { return node->uid < key ? -1 : (node->uid > key ? 1 : 0); });
}

// May change the node's uid: on a clash the node already registered keeps the number and the
// newcomer gets a fresh stamp. Read the uid after registering, not before.
void WFPresetStore::Register(WFPreset* node) {
    if (!node) return;
    // A stamp can only clash with a uid read from a file; try again until it is free.
    while (RegistryIndex(node->uid) >= 0) node->uid = UniqueTimeStamp();
    // The second search is made for the insertion place, after the uid is final. With 10, 20 and
    // 40 registered, 30 has to go in at index 2.
    int at = 0;
    registry.BinarySearch(
        node->uid, [](const WFPreset* n, int64_t key) { return n->uid < key ? -1 : (n->uid > key ? 1 : 0); }, &at);
    registry.Insert(at, node);
}

// Takes the node out of the index without deleting it. The pointer is compared as well as the uid,
// so a node that was never registered cannot push out another one holding the same uid.
void WFPresetStore::Unregister(WFPreset* node) {
    if (!node) return;
    int i = RegistryIndex(node->uid);
    if (i < 0 || registry.data[i] != node) return;
    --registry.count;
    // The count is already lowered here. Removing index 1 of 5 leaves a count of 4, so 4 - 1 = 3
    // pointers move down, those from indexes 2 to 4.
    std::memmove(registry.data + i, registry.data + i + 1, sizeof(WFPreset*) * size_t(registry.count - i));
}

WFPreset* WFPresetStore::FindByUid(int64_t uid) const {
    int i = RegistryIndex(uid);
    return i >= 0 ? registry.data[i] : nullptr;
}

const char* WFPresetStore::SourceName(int i) const {
    const WFPreset* s = Source(i);
    return s ? s->Name() : "";
}

void WFPresetStore::SetSourceLocked(int i, int flag) {
    if (WFPreset* s = Source(i)) s->SetLocked(flag);
}

// Name and type must both match, and the first such child wins. A null node gives null, so calls
// can be nested without checking each level.
WFPreset* WFPresetStore::FindOrAddNamedImpl(WFPreset* node, const char* name, const char* type, bool force) {
    if (!node) return nullptr;
    for (int i = 0; i < node->children.count; ++i) {
        WFPreset* c = node->children.data[i];
        if (Equal(c->Name(), name) && Equal(c->Type(), type)) {
            // The match is made on the link's own name and type, but the caller gets the node it
            // leads to; a child that resolves to nothing is returned itself.
            if (WFPreset* target = c->ResolveLink()) return target;
            return c;
        }
    }
    // With force the node is created even where CreationAllowed refuses; FindOrAddSceneSetting
    // needs this.
    if (!force && !CreationAllowed()) return nullptr;
    auto* created = new WFPreset();
    created->name.AssignC(Safe(name));
    created->type.AssignC(Safe(type));
    node->AddChild(created);
    return created;
}

WFPreset* WFPresetStore::FindOrAddNamed(WFPreset* node, const char* name, const char* type) {
    return FindOrAddNamedImpl(node, name, type, false);
}

// Searches by type alone and takes the last child of that type. The name is used only for a newly
// created node, so an existing child may come back under a different name; use FindOrAddNamed
// where the name matters.
WFPreset* WFPresetStore::FindOrAddChild(WFPreset* node, const char* name, const char* type, int noCreate) {
    if (!node) return nullptr;
    if (WFPreset* c = node->LastChildOfType(type)) {
        if (WFPreset* target = c->ResolveLink()) return target;
        return c;
    }
    // Null here means that the child is missing and may not be added, so callers have to expect it
    // even with noCreate 0.
    if (noCreate || !CreationAllowed()) return nullptr;
    auto* created = new WFPreset();
    created->name.AssignC(Safe(name));
    created->type.AssignC(Safe(type));
    node->AddChild(created);
    return created;
}

// The "Current" preset of a source, added when missing and allowed. A lookup through here can
// therefore change the tree.
WFPreset* WFPresetStore::CurrentComplete(int i) { return FindOrAddNamed(Source(i), "Current", "CompletePreset"); }

WFPreset* WFPresetStore::PreferencesNode(int i) {
    return FindOrAddChild(CurrentComplete(i), "Preferences", "Preferences", 0);
}

// Finds both levels by name and type, whereas PreferencesNode goes by type alone; the two can
// differ if a source holds several nodes of type "Preferences".
WFPreset* WFPresetStore::FolderPreferences(int i) {
    WFPreset* prefs = FindOrAddNamed(CurrentComplete(i), "Preferences", "Preferences");
    return FindOrAddNamed(prefs, "Folder Preferences", "Folder Preferences");
}

WFPreset* WFPresetStore::CurrentSources() {
    return FindOrAddChild(CurrentComplete(2), "Current Sources", "SourceLibraryList", 0);
}

// Reads the user source, 2. Each level is added only if its parent is unlocked, so a locked user
// library is searched without being changed.
WFPreset* WFPresetStore::MostRecentList(const char* displayName, const char* type) {
    if (!displayName) return nullptr;
    WFPreset* user = Source(2);
    if (!user) return nullptr;
    WFPreset* lists = FindOrAddChild(user, "Most Recently Used", "MostRecentlyUsed", user->IsLocked() ? 1 : 0);
    if (!lists) return nullptr;
    return FindOrAddChild(lists, displayName, type, lists->IsLocked() ? 1 : 0);
}

// noCreate covers only the last level: the list node and the group may still be added. The group
// text serves as both name and type, and so does the item's name.
WFPreset* WFPresetStore::FindOrAddMRU(const char* name, const char* group, int noCreate) {
    WFPreset* lists = FindOrAddChild(Source(2), "Most Recently Used", "MostRecentlyUsed", 0);
    WFPreset* g = FindOrAddChild(lists, group, group, 0);
    return FindOrAddChild(g, name, name, noCreate);
}

WFPreset* WFPresetStore::FindOrAddGroupChild(int i, const char* name, const char* group, int noCreate) {
    WFPreset* g = FindOrAddChild(CurrentComplete(i), group, group, 0);
    return FindOrAddChild(g, name, name, noCreate);
}

// Works on the scene source, 3, and adds missing nodes regardless of CreationAllowed. The type is
// sought among the collected nodes, the last of which is used, and the name matters only when a
// node has to be created.
WFPreset* WFPresetStore::FindOrAddSceneSetting(const char* name, const char* type) {
    WFPreset* current = FindOrAddNamedImpl(Source(3), "Current", "CompletePreset", true);
    if (!current) return nullptr;
    PresetList found;
    current->CollectOfTypeShallow(type, found);
    if (found.count > 0) return found.data[found.count - 1];
    auto* created = new WFPreset();
    created->name.AssignC(Safe(name));
    created->type.AssignC(Safe(type));
    current->AddChild(created);
    return created;
}

int WFPresetStore::CollectScenePresets(PresetList& list) {
    WFPreset* current = CurrentComplete(3);
    return current ? current->CollectPresetsWithValues(list) : 0;
}

WFPreset* WFPresetStore::SceneValuesOfType(const char* type) {
    WFPreset* current = CurrentComplete(3);
    return current ? current->CollectValuesOfType(type) : nullptr;
}

// The highest source wins, so scene beats user, user beats facility and facility beats built-in;
// within one source the highest uid wins. Matches in source 1 with uid 50 and in source 2 with
// uids 10 and 30 give the one with uid 30.
WFPreset* WFPresetStore::FindBestNamed(const char* name, const char* type) const {
    WFPreset* best = nullptr;
    int bestSource = -1;
    for (int i = 0; i < registry.count; ++i) {
        WFPreset* n = registry.data[i];
        int source = n->IndexInRoot();
        // Nodes outside the four sources are passed over, whatever their name.
        if (source < 0 || source >= 4 || !Equal(n->Name(), name) || !Equal(n->Type(), type)) continue;
        if (!best || source > bestSource || (source == bestSource && n->uid > best->uid)) {
            best = n;
            bestSource = source;
        }
    }
    return best;
}

// The first name of the path is that of a source, each further one a child of the node before. One
// missing step makes the whole path null, and a path that splits into no names answers the root
// itself.
WFPreset* WFPresetStore::FindByPath(const char* path) {
    PresetPath split;
    SplitPresetPath(path, split);
    WFPreset* node = &root;
    for (const StrBuf& name : split.names) {
        node = node->Child(node->FindChildByName(name.CStr()));
        if (!node) return nullptr;
    }
    return node;
}

void WFPresetStore::CollectAllOfTypeShallow(const char* type, PresetList& list) {
    // Earlier contents of the caller's list are dropped, not added to.
    list.Clear();
    root.CollectOfTypeShallow(type, list);
}

// As with the getters below, an unknown uid reads like a node without the value.
int WFPresetStore::GetValueType(int64_t uid, const char* name) const {
    const WFPreset* n = FindByUid(uid);
    return n ? n->GetValueType(name) : 0;
}

bool WFPresetStore::GetInt(int64_t uid, const char* name, int& out) const {
    const WFPreset* n = FindByUid(uid);
    return n && n->GetInt(name, out);
}

bool WFPresetStore::GetRaw64(int64_t uid, const char* name, int64_t& out) const {
    const WFPreset* n = FindByUid(uid);
    return n && n->GetRaw64(name, out);
}

bool WFPresetStore::GetText(int64_t uid, const char* name, StrBuf& out) const {
    const WFPreset* n = FindByUid(uid);
    return n && n->GetText(name, out);
}

// Takes ownership of newChild whatever happens, so the caller must not delete it. It is refused
// when child is null, has no parent or is not among its parent's children, and when the parent is
// locked.
void WFPresetStore::ReplaceChildIn(WFPreset* child, WFPreset* newChild) {
    WFPreset* parent = child ? child->parent : nullptr;
    int i = parent ? parent->IndexOfChild(child) : -1;
    if (i < 0 || parent->IsLocked()) {
        delete newChild;  // owned from here; nothing takes it
        return;
    }
    parent->ReplaceChild(i, newChild);
}

// Wraps any number into the 16 entries. The second step is for negative numbers, whose remainder
// is negative in C++: -1 gives (-1 + 16) % 16 = 15, and 17 gives 1.
int WFPresetStore::PaletteColour(int i) { return kPalette[((i % 16) + 16) % 16]; }

// Calls the base's Accept directly, since the store's own Accept would send a second signal
// without the kind and uid given here. With an empty message the undo step is named after the
// kind.
void WFPresetStore::CommitChange(const PresetChange& change) {
    const char* name = change.message.Length() > 0 ? change.message.CStr() : PresetChangeText(change.kind);
    WFPUndoBase::Accept(name);
    PresetChange signalled = change;
    if (dlgStart >= 0) signalled.inDialog = 1;
    Signal(signalled);
}

// Answers whether a handler was connected, not whether it did anything with the change.
bool WFPresetStore::Signal(const PresetChange& change) {
    auto it = handlers.find(PresetChangeSignalKey());
    if (it == handlers.end() || it->second.empty()) return false;
    // A handler may connect others while this runs.
    std::vector<std::shared_ptr<SignalHandler>> list = it->second;
    // The copied list shares ownership, so a handler stays alive even if it is disconnected while
    // running. Each handler gets a fresh copy of the change, and what one writes into it does not
    // reach the next.
    for (const auto& handler : list) {
        PresetChange copy = change;
        handler->call(copy);
    }
    return true;
}

// Two unknown uids compare as alike, because Compare treats two missing presets so.
bool WFPresetStore::CompareByUid(int64_t uid1, int64_t uid2, int flags, std::vector<StrBuf>* messages) const {
    return WFPreset::Compare(FindByUid(uid1), FindByUid(uid2), flags, messages);
}

// ---- The process-wide store

void DestroyPresetStore() {
    // The pointer is cleared only after the delete, so code run by the destructor still gets the
    // store from PresetStore().
    delete gPresetStore;
    gPresetStore = nullptr;
}

// Null until a store is created; GetPresetStore is the form for callers that cannot go on without
// one, and throws instead.
WFPresetStore* PresetStore() { return gPresetStore; }

WFPresetStore& GetPresetStore() {
    if (!gPresetStore) throw std::logic_error("Preset store not initialised");
    return *gPresetStore;
}

const char* GetClipboardText() { return nullptr; }

// The previous store is destroyed first, with its nodes, so there are never two process-wide
// stores at once.
WFPresetStore* CreateEmptyPresetStore() {
    DestroyPresetStore();
    gPresetStore = new WFPresetStore();
    return gPresetStore;
}

// CreatePresetStore is defined with the libraries it loads, so that a program that needs only
// the store does not take in the libraries' update instructions and their pattern matcher.

// ---- Preferences

namespace {

Prefs* gPrefs = nullptr;
// Accepted changes counted at MarkChange; -1 when no mark is set.
int gPrefsMark = -1;

// These groups have an entry in groupSizes. The colour and folder groups are added behind them as
// numbers 34 and 35 and have none, which is how Define and ValueIndex tell them apart.
constexpr int kDefinedGroups = 34;

// The position in this array is the group number. The text is also both name and type of the
// group's node in the tree, so changing one makes values stored under the old text unreachable.
const char* const kGroupNames[kDefinedGroups] = {
    "Appearance",
    "Undo/Redo",
    "User Interface",
    "Mouse/Tablet",
    "Perspective",
    "Image Input",
    "ARRIRAW",
    "Blackmagic RAW",
    "ProRes",
    "RED RAW",
    "Meshes",
    "Tracking",
    "Neural Supervised",
    "Auto-Tracking",
    "Planar Tracking",
    "Vorl Tracking",
    "Tandrel",
    "Solver",
    "Tracker Cleanup",
    "Fine-tune Trackers",
    "File New",
    "File Open",
    "File Save",
    "File Export",
    "Image Output",
    "Vennora",
    "System",
    "Secure",
    "ML",
    "GPU",
    "macOS-Specific",
    "Linux-Specific",
    "Questions Asked",
    "Torvane Presets",
};

const char* const kColorGroup = "User Interface Color Preferences";
const char* const kFolderGroup = "Folder Preferences";

// The label doubles as the name of the stored value, so it identifies the preference in saved
// presets while the id is used only in code.
struct OwnDefinition {
    const char* group;
    const char* label;
    int id;
    const char* help;
};

// Preferences defined here in addition to the rows of PrefDefs(). The order of rows within a group
// matters, as Define hands out positions in that order.
const OwnDefinition kOwnDefinitions[] = {
    {"User Interface", "Many floating windows", 66, nullptr},
    {"User Interface", "Tracker appearance flags", 77, nullptr},
    {"Appearance", "Color set version", 271, nullptr},
    {"macOS-Specific", "Mac-style Hide", 466, "What command-H does on macOS."},
    {"macOS-Specific", "ARM ProRes mode", 501,
     "Which formats are requested when decoding ProRes on ARM (factory assistance only)."},
    {"macOS-Specific", "M1 ProRes mode", 502,
     "Which formats are requested when decoding ProRes on an M1 (factory assistance only)."},
    {"macOS-Specific", "Intel ProRes mode", 500,
     "Which formats are requested when decoding ProRes on Intel (factory assistance only)."},
    {"Linux-Specific", "Title-bar correction", 334,
     "Height of a title bar in pixels, for reopening floating windows in place."},
    {"Linux-Specific", "Menu-bar correction", 335,
     "Height of a menu bar in pixels, for reopening the main window in place."},
    {"Linux-Specific", "X border correction", 336, "Width of a window border in pixels."},
    {"Linux-Specific", "Y border correction", 337, "Height of a window border in pixels."},
    {"System", "Terminal command", 512, "The window manager's terminal command, with its option to run a command."},
    {"Questions Asked", "Ask about reading 1f", 296, nullptr},
    {"Questions Asked", "Ask about undo branching", 387, nullptr},
    {"Questions Asked", "Ask about language", 463, nullptr},
    {"Questions Asked", "Nahimic nag", 477, nullptr},
    {"Questions Asked", "Showed undo message", 293, nullptr},
    {"Questions Asked", "Reminders", 235, nullptr},
    {"Torvane Presets", "Torvane weight", 48, nullptr},
    {"Torvane Presets", "Torvane drag time(sec)", 49, nullptr},
    {"Torvane Presets", "Torvane done time(sec)", 50, nullptr},
    {"Torvane Presets", "Torvane update all flag", 51, nullptr},
};

const OwnDefinition kSecureDefinitions[] = {
    {"Secure", "Accept Remote Connections", 522, "No prevents the use of Python scripts and Vennora."},
    {"Secure", "Can AIs write Tessorn scripts?", 523,
     "Whether AI tools may write Tessorn scripts into the user script folder."},
    {"Secure", "Can AIs start Tessorn scripts?", 524,
     "Whether AI tools may start Tessorn scripts. Built-in scripts such as tools and exporters are always "
     "allowed."},
    {"Secure", "Can AIs write Python scripts?", 525,
     "Whether AI tools may write Python scripts into the user script folder."},
    {"Secure", "Can AIs start Python scripts?", 526,
     "Whether AI tools may start Python scripts. Built-in ones are always allowed."},
    {"Secure", "Can AIs write text?", 527,
     "Whether AI tools may write toolbars and text files into the user script folder."},
    {"Secure", "What can run system( )?", 528, "Who may use the scripting call that runs any command line."},
    {"Secure", "Can AIs use HTTP?", 529, "Whether AI tools may use the HTTP networking functions."},
    {"Secure", "Signature", 530,
     "Changing any Secure setting or this signature will invalidate the security controls, making them function "
     "at the least permissive level. Start the 'Edit/Configure AIs' tool to reset the permissions."},
};

// Indexed by folder kind. Each text is the name of a value in the folder group, so GetFolderPreset
// finds the stored folder by it.
const char* const kFolderNames[kFolderPresetCount] = {
    "Batch In",
    "Batch Out",
    "Image",
    "Scenes",
    "Imports",
    "Exports",
    "Previews",
    "Scripts",
    "Phase Library",
    "Disk Cache",
    "Mesh DeDuplication Area",
    "Upload storage (obsolete)",
    "Prepset Library",
    "Mask ML Masks",
    "Multi-Export Files",
    "Projects",
};

WFPreset* FollowOne(WFPreset* node) {
    if (!node) return nullptr;
    WFPreset* target = node->ResolveLink();
    return target ? target : node;
}

constexpr double kPi = 3.14159265358979323846;

// Whether a stored number fits the definition of id: finite, inside the range of number
// rows, one of the choices of choice rows, -1 to 1 for check boxes.
bool NumberFits(int id, double x) {
    // Infinities and NaN are refused before anything else, even for ids without a definition,
    // which otherwise accept every number.
    if (!std::isfinite(x)) return false;
    const PrefDef* row = FindPrefDef(id);
    if (!row) return true;
    switch (row->kind) {
    case PK_INT:
    case PK_DOUBLE:
    case PK_ANGLE: {
        std::optional<PrefRange> range = ParsePrefRange(row->range);
        // A row without a readable range of at least two numbers sets no limits.
        if (!range || range->count < 2) return true;
        // Ranges are written in display units, values are stored divided by the scale: 0 to 100
        // with scale 100 allows 0 to 1. Angles are stored in radians instead, so -180 to 180
        // becomes -pi to pi and the scale is not used.
        double lo = range->min / range->scale, hi = range->max / range->scale;
        if (row->kind == PK_ANGLE) {
            lo = range->min * kPi / 180.0;
            hi = range->max * kPi / 180.0;
        }
        // Needed when the range is written high to low or the scale is negative; the test below
        // would then refuse every value inside it.
        if (lo > hi) std::swap(lo, hi);
        // Bounds and values are both converted from display units: allow their rounding.
        const double slack = 1e-12 * std::max({1.0, std::fabs(lo), std::fabs(hi)});
        // The slack grows with the bounds: 1e-12 for a range of 0 to 1, 1e-9 for one up to 1000.
        return x >= lo - slack && x <= hi + slack;
    }
    case PK_CHECK: return x >= -1.0 && x <= 1.0;
    case PK_CHOICE: {
        // The choices of id 508 come from a function instead of its row. A number is rounded
        // before it is compared, so 2.0000001 counts as choice 2.
        const char* choices = id == 508 ? LensKindChoices() : row->range;
        const double rounded = std::nearbyint(x);
        for (const PrefChoice& c : ParsePrefChoices(choices))
            if (double(c.value) == rounded) return true;
        return false;
    }
    default: return true;
    }
}

// Rows of these three kinds store text, so a number found there is of the wrong type. An id
// without a row counts as numeric.
bool IsTextKind(int id) {
    const PrefDef* row = FindPrefDef(id);
    return row && (row->kind == PK_TEXT || row->kind == PK_MODEL || row->kind == PK_COMPRESSION);
}

}  // namespace

const char* FolderPresetName(int kind) { return kind >= 0 && kind < kFolderPresetCount ? kFolderNames[kind] : nullptr; }

// Builds the tables from id to group and position. Names and zeroed sizes must come before the
// first Define, which looks up the group and counts in it. Rows of PrefDefs() come first, then the
// two tables here, and that order fixes the positions.
Prefs::Prefs(int source_) : source(source_) {
    for (const char* name : kGroupNames) groupNames.Push(name);
    groupSizes.Resize(kDefinedGroups);
    groupSizes.ZeroFill();
    entries.Reserve(PrefDefCount());
    const PrefDef* rows = PrefDefs();
    for (int r = 0; r < PrefDefCount(); ++r)
        if (rows[r].id >= 0) Define(GroupIndex(rows[r].group), rows[r].id, rows[r].label, rows[r].help);
    for (const OwnDefinition& d : kOwnDefinitions) Define(GroupIndex(d.group), d.id, d.label, d.help);
    for (const auto& [id, name] :
         {std::pair{int(PREF_UICOLORS), kColorGroup}, std::pair{int(PREF_FOLDERS), kFolderGroup}}) {
        // The name is pushed first, so count - 1 is its group number. These entries have a group
        // but no label and position -1: they stand for whole lists, and ValueIndex and Store
        // refuse them as single values.
        groupNames.Push(name);
        while (entries.count <= id) entries.Push(PrefEntry());
        entries[id] = PrefEntry{int16_t(groupNames.count - 1), -1, nullptr, nullptr};
    }
    colorMap.Reserve(UICOLOR_CATALOG_ROWS);
    for (int r = 0; r < UIColorCatalogCount(); ++r) {
        // Turns the catalogue round, from colour index to catalogue row. Indexes that no row uses
        // keep -1, which SetColor tests before it asks for a name.
        const int index = UIColorCatalogRow(r).index;
        if (index < 0) continue;
        while (colorMap.count <= index) colorMap.Push(-1);
        colorMap[index] = r;
    }
    // Remembered so that GetInt, SetInt and Checked can recognise these preferences by their group
    // number.
    secureGroup = GroupIndex("Secure");
    for (const OwnDefinition& d : kSecureDefinitions) Define(secureGroup, d.id, d.label, d.help);
}

Prefs::~Prefs() {
    entries.Free();
    groupNames.Free();
    groupSizes.Free();
    colorMap.Free();
}

void Prefs::Define(int group, int id, const char* label, const char* help) {
    // Every definition names a known group; one that does not stays undefined.
    if (group < 0 || group >= groupSizes.count || id < 0) return;
    while (entries.count <= id) entries.Push(PrefEntry());
    // The position is the number of definitions the group had so far: the third gets position 2
    // and the size becomes 3. Define an id only once, since a second definition replaces the entry
    // but is still counted. Label and help are kept as pointers and must outlive this object.
    entries[id] = PrefEntry{int16_t(group), int16_t(groupSizes[group]), label, help};
    ++groupSizes[group];
}

// An id in a gap of the table gives an empty entry, not null, so callers must still test its label
// or group.
const PrefEntry* Prefs::Entry(int id) const { return id >= 0 && id < entries.count ? &entries[id] : nullptr; }

const char* Prefs::Label(int id) const {
    const PrefEntry* e = Entry(id);
    return e ? e->label : nullptr;
}

const char* Prefs::Help(int id) const {
    const PrefEntry* e = Entry(id);
    return e ? e->help : nullptr;
}

int32_t Prefs::GroupIndex(const char* name) const {
    for (int i = 0; i < groupNames.count; ++i)
        if (Equal(groupNames[i], name)) return i;
    return -1;
}

// With create false the tree is left as it is. With create true missing nodes are added, but only
// beneath unlocked ones; the lock is tested again after a link is followed, since its target may
// have a different one.
WFPreset* Prefs::FindPreferencesNode(int fromSource, bool create) {
    WFPresetStore* store = PresetStore();
    WFPreset* top = store ? store->Source(fromSource) : nullptr;
    if (!top) return nullptr;
    WFPreset* current = nullptr;
    if (int i = top->FindCurrentComplete(); i >= 0)
        current = FollowOne(top->Child(i));
    else if (create && !top->IsLocked())
        current = store->CurrentComplete(fromSource);
    if (!current) return nullptr;
    const int noCreate = create && !current->IsLocked() ? 0 : 1;
    return store->FindOrAddChild(current, "Preferences", "Preferences", noCreate);
}

WFPreset* Prefs::PreferencesNode() { return FindPreferencesNode(source, true); }

// Group nodes are found by type, with the group's name used for both name and type. Without
// create, null simply means that nothing was stored for the group.
WFPreset* Prefs::GroupNodeAt(int fromSource, int group, bool create) {
    if (group < 0 || group >= groupNames.count) return nullptr;
    WFPreset* prefs = FindPreferencesNode(fromSource, create);
    if (!prefs) return nullptr;
    const char* name = groupNames[group];
    const int noCreate = create && !prefs->IsLocked() ? 0 : 1;
    return PresetStore()->FindOrAddChild(prefs, name, name, noCreate);
}

WFPreset* Prefs::GroupNode(int id) {
    const PrefEntry* e = Entry(id);
    return e ? GroupNodeAt(source, e->group, true) : nullptr;
}

// Covers the colour and folder groups too; in a locked source missing groups stay missing.
void Prefs::EnsureGroups() {
    for (int g = 0; g < groupNames.count; ++g) GroupNodeAt(source, g, true);
}

// When the node holds exactly as many values as the group has definitions, the value is tried at
// its defined position first. The name is still compared, since an equal count does not prove an
// equal order; any mismatch falls back to the search by label.
int32_t Prefs::ValueIndex(const WFPreset* groupNode, int id) const {
    const PrefEntry* e = Entry(id);
    if (!groupNode || !e || e->group < 0 || !e->label) return -1;
    if (e->group < groupSizes.count && groupNode->values.count == groupSizes[e->group] && e->position >= 0 &&
        e->position < groupNode->values.count && Equal(groupNode->values[e->position]->name, e->label))
        return e->position;
    return groupNode->FindValue(e->label);
}

// Looks without creating, so reading a preference adds no group nodes.
const WFPValue* Prefs::FindStored(int fromSource, int id) {
    const PrefEntry* e = Entry(id);
    if (!e) return nullptr;
    const WFPreset* g = GroupNodeAt(fromSource, e->group, false);
    return g ? g->Value(ValueIndex(g, id)) : nullptr;
}

// Returns the stored value if its type and number fit, else that of source 0 if it fits, else
// null.
const WFPValue* Prefs::Checked(int id, int wantType) {
    const bool secure = Entry(id) && Entry(id)->group == secureGroup && secureGroup >= 0;
    auto fits = [&](const WFPValue* v) {
        if (!v || v->type != wantType) return false;
        if (wantType != WFPT_DBL || secure) return true;  // out-of-list permissions still seal
        return NumberFits(id, v->number.d);
    };
    const WFPValue* v = FindStored(source, id);
    // A value that is missing altogether is not replaced by the built-in one; the fallback is only
    // for a value that is present and unfit.
    if (!v || fits(v)) return v;
    if (source != 0) {
        const WFPValue* builtIn = FindStored(0, id);
        if (fits(builtIn)) return builtIn;
    }
    return nullptr;
}

int32_t Prefs::GetIntUnchecked(int id) {
    const WFPValue* v = Checked(id, IsTextKind(id) ? WFPT_STR : WFPT_DBL);
    // For a text preference Checked returns text, which has no integer, so the answer is 0.
    if (!v || v->type != WFPT_DBL) return 0;
    const double x = v->number.d;
    // Beyond the integer range the number is no integer preference's.
    if (!(x > -2147483648.5 && x < 2147483647.5)) {
        const WFPValue* builtIn = source != 0 ? FindStored(0, id) : nullptr;
        if (builtIn && builtIn->type == WFPT_DBL && builtIn->number.d > -2147483648.5 &&
            builtIn->number.d < 2147483647.5)
            return builtIn->AsInt();
        return 0;
    }
    return v->AsInt();
}

// For the Secure group the seal is verified at each read, and a failed check makes the answer 0
// whatever is stored. Other groups go straight to the unchecked read.
int32_t Prefs::GetInt(int id) {
    const PrefEntry* e = Entry(id);
    if (e && secureGroup >= 0 && e->group == secureGroup) {
        SecurePrefs seal(*this);
        if (!seal.Verify()) return 0;
    }
    return GetIntUnchecked(id);
}

double Prefs::ReadDouble(int id) {
    const WFPValue* v = Checked(id, WFPT_DBL);
    return v ? v->number.d : 0.0;
}

// Reads the process-wide preferences, whichever object it is asked through, and throws when there
// are none.
double Prefs::GetDouble(int id) { return GetPrefs().ReadDouble(id); }

void Prefs::GetString(StrBuf& out, int id) {
    out.Clear();
    const WFPValue* v = Checked(id, WFPT_STR);
    if (v && v->Text()) out.AssignC(v->Text());
}

// Goes by what is stored, not by the definition: a preference that is defined but has no value in
// this source gives 0.
int32_t Prefs::ValueKind(int id) {
    const WFPValue* v = FindStored(source, id);
    if (!v) return 0;
    return v->type == WFPT_DBL ? 4 : v->type == WFPT_STR ? 5 : 0;
}

// Owns value from the call on: it goes into the group node or is deleted. The group is added if
// need be, and a locked one is left unchanged.
void Prefs::Store(int id, WFPValue* value) {
    const PrefEntry* e = Entry(id);
    WFPreset* g = e && e->label ? GroupNode(id) : nullptr;
    if (!g || g->IsLocked()) {
        delete value;
        return;
    }
    if (e->help && *e->help) value->SetTooltip(e->help);
    // Replacing a value that exists keeps one value per label; adding blindly would leave two of
    // the same name.
    const int i = ValueIndex(g, id);
    if (i >= 0)
        g->ReplaceValue(i, value);
    else
        g->AddValue(value);
}

void Prefs::SetInt(int value, int id) {
    const PrefEntry* e = Entry(id);
    if (e && secureGroup >= 0 && e->group == secureGroup) {
        // Without a log the change is refused just the same, only silently.
        if (Loggia* log = GetLoggiaUnchecked())
            log->Error("Attempt to change Secure preference via scripting blocked.");
        return;
    }
    SetIntUnchecked(value, id);
}

void Prefs::SetIntUnchecked(int value, int id) {
    const char* label = Label(id);
    // Integers are stored as doubles, which hold every 32-bit int exactly, so GetInt and
    // ReadDouble can read the same value. Ids without a label are ignored.
    if (label) Store(id, WFPValue::MakeDouble(label, double(value)));
}

void Prefs::SetDouble(double value, int id) {
    const char* label = Label(id);
    if (label) Store(id, WFPValue::MakeDouble(label, value));
}

void Prefs::SetString(const char* text, int id) {
    const char* label = Label(id);
    if (label) Store(id, WFPValue::FromText(label, Safe(text), WFPT_STR));
}

// ---- Changes

void Prefs::BeginChange() {
    // Opens a change on the store; close it with EndChange, which commits and signals it, or with
    // CancelChange.
    if (WFPresetStore* store = PresetStore()) store->Lock();
}

void Prefs::EndChange(const char* name) {
    WFPresetStore* store = PresetStore();
    if (!store) return;
    PresetChange change;
    change.kind = PCK_VALUES_CHANGED;
    // Looked up without creating, so that closing a change adds no nodes; if there is no such node
    // the uid keeps its default.
    if (WFPreset* prefs = FindPreferencesNode(source, false)) change.uid = prefs->Uid();
    change.message.AssignC(Safe(name));
    store->CommitChange(change);
}

int32_t Prefs::IsChanging() {
    WFPresetStore* store = PresetStore();
    return store ? store->holding : 0;
}

void Prefs::ContinueChange(const char* name) {
    if (WFPresetStore* store = PresetStore()) store->Continue(name);
}

void Prefs::CancelChange() {
    if (WFPresetStore* store = PresetStore()) store->Unlock();
}

void Prefs::MarkChange() {
    WFPresetStore* store = PresetStore();
    // There is one mark for the whole process, so a second call replaces the first. It is a count
    // of undo steps, not a copy of the values.
    gPrefsMark = store ? store->undoList.Count() : -1;
}

// Brings the undo list back to its length at the mark. Marked at 5 and now at 8, it undoes three
// times; now at 3, it redoes up to twice. Each step sends its own signal, and steps that other
// code has made since the mark are undone as well.
void Prefs::RevertToMark() {
    WFPresetStore* store = PresetStore();
    if (!store || gPrefsMark < 0) return;
    while (store->undoList.Count() > gPrefsMark) {
        const int before = store->undoList.Count();
        store->Undo(0);
        // An undo that does not shorten the list would otherwise repeat forever.
        if (store->undoList.Count() == before) break;
    }
    while (store->undoList.Count() < gPrefsMark && store->redoList.Count() > 0) store->Redo();
    // The mark is used up, so a second call does nothing until MarkChange is called again.
    gPrefsMark = -1;
}

void Prefs::DlgAcceptChange(const char* text) {
    if (WFPresetStore* store = PresetStore()) store->DlgAccept(text);
}

// ---- List preferences

int32_t Prefs::ListKind(int id) const {
    if (id == PREF_UICOLORS) return 3;
    if (id == PREF_MRU_FILES || id == PREF_FOLDERS || id == PREF_MRU_EXPORTS || id == PREF_MRU_SCRIPTS) return 5;
    return 0;
}

int32_t Prefs::ListCount(int id) {
    // This is the highest colour index plus one, so indexes without a catalogue row are counted
    // too.
    if (id == PREF_UICOLORS) return colorMap.count;
    if (id == PREF_MRU_SCRIPTS) return MruCount(kMruScriptsType);
    return 0;
}

// Colours are found by their position in the group, not by name, so the order of the group's
// values must be kept. An absent colour gives 0, which cannot be told from a stored 0.
int32_t Prefs::GetColor(int index) {
    const PrefEntry* e = Entry(PREF_UICOLORS);
    const WFPreset* g = e ? GroupNodeAt(source, e->group, false) : nullptr;
    const WFPValue* v = g ? g->Value(index) : nullptr;
    if (!v || v->type == WFPT_MISSING) return 0;
    return v->AsInt();
}

void Prefs::SetColor(int value, int index) {
    WFPreset* g = GroupNode(PREF_UICOLORS);
    if (!g || g->IsLocked() || index < 0 || index >= colorMap.count) return;
    // Fills the group up to the index so that the position exists. With 3 values and index 5 it
    // adds color_index3 to color_index5, and the last is then replaced under its catalogue name;
    // an index without a catalogue row keeps the placeholder.
    while (g->values.count <= index) {
        StrBuf name;
        name.Format("color_index%d", g->values.count);
        g->AddValue(WFPValue::FromColour(name.CStr(), 0, WFPT_RGB));
    }
    if (colorMap[index] >= 0)
        g->ReplaceValue(index, WFPValue::FromColour(UIColorCatalogRow(colorMap[index]).name, value, WFPT_RGB));
}

// Leaves out empty when the id is not the folder list, the kind is out of range or no text is
// stored.
void Prefs::GetFolderPreset(StrBuf& out, int id, int kind) {
    out.Clear();
    const char* name = FolderPresetName(kind);
    const PrefEntry* e = Entry(PREF_FOLDERS);
    if (id != PREF_FOLDERS || !name || !e) return;
    const WFPreset* g = GroupNodeAt(source, e->group, false);
    const WFPValue* v = g ? g->FindValuePtr(name) : nullptr;
    if (v && v->type == WFPT_STR && v->Text()) out.AssignC(v->Text());
}

// Takes the value's name, where GetFolderPreset takes a kind; a name that is not one of
// FolderPresetName's is stored but no kind will find it.
void Prefs::SetFolderPreset(const char* name, const char* text) {
    WFPreset* g = GroupNode(PREF_FOLDERS);
    if (!g || g->IsLocked() || !name) return;
    g->SetValue(WFPValue::FromText(name, Safe(text), WFPT_STR));
}

// Deletes at the same index each time, because the later values move down: count 2 at index 3
// removes what were values 3 and 4. A count reaching past the end stops there.
void Prefs::RemoveFolderEntries(int count, int id, int index) {
    if (id != PREF_FOLDERS) return;
    WFPreset* g = GroupNode(PREF_FOLDERS);
    if (!g || g->IsLocked()) return;
    // The folder presets are the group's values.
    for (int k = 0; k < count && index >= 0 && index < g->values.count; ++k) g->DeleteValue(index);
}

// ---- Preference sources

int32_t Prefs::UpdateFromBuiltIn() {
    // Brings this source's preferences into line with the built-in definitions while keeping the
    // values the two have in common. Answers 0 when either side is missing or the target is
    // locked.
    WFPreset* from = FindPreferencesNode(0, false);
    WFPreset* to = PreferencesNode();
    if (!from || !to || to->IsLocked()) return 0;
    if (from == to) return 1;
    for (int i = 0; i < from->children.count; ++i) {
        const WFPreset* g = from->children[i];
        WFPreset* t = FollowOne(to->LastChildOfType(g->Type()));
        // A group the target does not have is copied whole, with its built-in values.
        if (!t) {
            to->AddChild(WFPreset::Copy(g, 1));
            continue;
        }
        if (t->IsLocked()) continue;
        // Folders only gain missing names; a folder that the built-in group does not know stays.
        if (Equal(g->Type(), kFolderGroup)) {
            for (int k = 0; k < g->values.count; ++k)
                if (t->FindValue(g->values[k]->name) < 0) t->AddValue(WFPValue::Copy(g->values[k]));
        } else if (Equal(g->Type(), kColorGroup)) {
            // Colours go by position, so only the tail is added: with 40 here and 43 built in,
            // values 40 to 42 are copied.
            for (int k = t->values.count; k < g->values.count; ++k) t->AddValue(WFPValue::Copy(g->values[k]));
        } else {
            // In the other groups values unknown to the built-in group are dropped and missing
            // ones added; those in both keep their setting. The loop runs backwards so that a
            // deletion does not shift values still to be checked.
            for (int k = t->values.count - 1; k >= 0; --k)
                if (g->FindValue(t->values[k]->name) < 0) t->DeleteValue(k);
            for (int k = 0; k < g->values.count; ++k)
                if (t->FindValue(g->values[k]->name) < 0) t->AddValue(WFPValue::Copy(g->values[k]));
        }
    }
    return 1;
}

// Replaces the preferences outright with copies from another source; unlike UpdateFromBuiltIn,
// nothing stored here survives.
int32_t Prefs::CopyFromSource(int fromSource) {
    WFPreset* from = FindPreferencesNode(fromSource, false);
    WFPreset* to = PreferencesNode();
    if (!from || !to || to->IsLocked()) return 0;
    // Must come before the removal: with one node on both sides, as when a source is copied to
    // itself, emptying the target would empty what is to be copied.
    if (from == to) return 1;
    to->RemoveAllChildren();
    for (int i = 0; i < from->children.count; ++i) to->AddChild(WFPreset::Copy(from->children[i], 1));
    return 1;
}

// ---- The process-wide preferences

Prefs& GetPrefs() {
    if (!gPrefs) throw std::logic_error("Prefs not initialised");
    return *gPrefs;
}

Prefs* GetPrefsUnchecked() { return gPrefs; }

// Any earlier preferences are destroyed first, so references from GetPrefs do not survive this
// call. The undo settings are switched over once the new object is in place.
Prefs& CreateGlobalPrefs(int source) {
    DestroyGlobalPrefs();
    gPrefs = new Prefs(source);
    SetUndoPrefs(&TheStoreUndoPrefs());
    return *gPrefs;
}

void DestroyGlobalPrefs() {
    // Detached before the delete, and only if still the ones CreateGlobalPrefs installed; undo
    // settings set by someone else stay.
    if (&GetUndoPrefs() == &TheStoreUndoPrefs()) SetUndoPrefs(nullptr);
    delete gPrefs;
    gPrefs = nullptr;
}

// The stored choice is one less than the lens kind, so a stored 0 gives kind 1. Throws when there
// are no preferences.
int DefaultLensKind() { return GetPrefs().GetInt(508) + 1; }

// ---- Recent-item lists (their changes are in recentitems.cpp)

WFPreset* FindMruList(const char* type) {
    // A pure lookup in the user source: it follows links at both levels but adds nothing, so null
    // just means that no such list exists yet.
    WFPresetStore* store = PresetStore();
    WFPreset* user = store ? store->Source(2) : nullptr;
    WFPreset* lists = user ? FollowOne(user->LastChildOfType("MostRecentlyUsed")) : nullptr;
    return lists ? FollowOne(lists->LastChildOfType(type)) : nullptr;
}

int32_t MruCount(const char* type) {
    const WFPreset* list = FindMruList(type);
    return list ? list->values.count : 0;
}

void MruEntry(StrBuf& out, const char* type, int i) {
    out.Clear();
    const WFPreset* list = FindMruList(type);
    // The item is the name of the value, not its content. With no list or no such entry, out stays
    // empty.
    if (const WFPValue* v = list ? list->Value(i) : nullptr) out.AssignC(v->name);
}
