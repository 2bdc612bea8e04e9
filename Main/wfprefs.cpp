/*
 * Manages a tree of presets under one root whose children are the preset sources, together with a
 * uid-sorted registry for direct lookup. The find-or-add methods walk down from a source and
 * create missing nodes where that is allowed. Accept, DlgAccept, Undo and Redo first let the undo
 * base do its part and then signal the connected handlers. Compare reports differences between two
 * presets, and a linked list of registered types supplies behaviour by type name. One process-wide
 * store is created, replaced and destroyed through the functions at the end.
 */
#include "Main/wfprefs.h"

#include <atomic>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "Main/folders.h"

namespace {

const char* Safe(const char* text) { return text ? text : ""; }

// Null and "" count as the same text.
bool Equal(const char* a, const char* b) { return std::strcmp(Safe(a), Safe(b)) == 0; }

// Exists for its address, which serves as the signal's key.
void PresetChangeSignalAnchor() {}

// Head of the list of registered types. A new type goes in front, so a lookup by name meets the
// latest registration first.
WFPTypeBase* gPresetTypes = nullptr;

WFPresetStore* gPresetStore = nullptr;

const int kPalette[16] = {255,      65280,   16711680, 65535,   16776960, 16711935, 42495, 8388736,
                          13353215, 2763429, 8421376,  32896,   8388608,  128,      13828244, 13688896};

}  // namespace

// ---- Signals

const char* PresetChangeText(int kind) {
    // CommitChange uses these texts as the undo name when a change carries no message of its own.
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
    default: return "Preset changed";
    }
}

uint64_t PresetChangeSignalKey() { return uint64_t(reinterpret_cast<uintptr_t>(&PresetChangeSignalAnchor)); }

int64_t Signaller::Connect(uint64_t key, SignalCallback handler) {
    // One counter serves all signallers, so an id is unique across the process and not just within
    // one key.
    static std::atomic<int64_t> nextId{1};
    auto entry = std::make_shared<SignalHandler>();
    entry->id = nextId.fetch_add(1);
    entry->call = std::move(handler);
    handlers[key].push_back(entry);
    return entry->id;
}

int64_t Signaller::SignalOf(const void*) { return -1; }

// ---- Registered preset types

WFPTypeBase::WFPTypeBase() : next(gPresetTypes) { gPresetTypes = this; }

WFPTypeBase::~WFPTypeBase() {
    // p points at the link that leads to each type, so removing the head needs no special case.
    for (WFPTypeBase** p = &gPresetTypes; *p; p = &(*p)->next) {
        if (*p == this) {
            *p = next;
            break;
        }
    }
}

WFPTypeBase* FindPresetType(const char* name) {
    for (WFPTypeBase* t = gPresetTypes; t; t = t->next)
        if (Equal(t->Name(), name)) return t;
    return nullptr;
}

// Runs the registered type's ApplyToNode on the node and returns its result; null for a null node
// or an unregistered type.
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
    // Without a message list the first difference settles the answer, so the comparison can stop.
    if (!messages) return false;
    messages->push_back(std::move(text));
    return true;
}

StrBuf Text(const char* format, ...) __attribute__((format(printf, 1, 2)));
StrBuf Text(const char* format, ...) {
    StrBuf out;
    va_list args;
    va_start(args, format);
    out.FormatAt(0, format, args);
    va_end(args);
    return out;
}

// Expects two values of the same name and type, because a's type picks the format for both. JSON
// values are named but not printed.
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

// The types are compared whatever the flags. Bit 4 adds the names, 8 the values and 1 the
// children; 0x10 leaves out the source check, and 0x40 compares children by content instead of by
// identity. With a message list the comparison goes on past differences to collect them.
bool WFPreset::Compare(const WFPreset* p1, const WFPreset* p2, int flags, std::vector<StrBuf>* messages) {
    if (!p1 || !p2) {
        if (messages)
            messages->push_back(Text("%s", !p1 && !p2 ? "Both presets are null."
                                          : !p1       ? "The first preset is null."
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
        // Adds no message here, because the walk below names each extra value.
        if (n1 != n2) {
            same = false;
            if (!messages) return false;
        }
        int i = 0, j = 0;
        while (i < n1 && j < n2) {
            const WFPValue* a = p1->values.data[i];
            const WFPValue* b = p2->values.data[j];
            // Both lists must be sorted by name in strcmp order. For a, c against b, c the walk
            // reports a as extra in preset 1, then b as extra in preset 2, then compares the two c
            // values.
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
            if (a->type != b->type) {
                if (!Differ(same, messages, Text("The values for '%s' have different types.", a->name))) return false;
            } else if (CompareValues(a, b) != 0) {
                if (!Differ(same, messages, ValueDifference(a, b))) return false;
            }
            ++i;
            ++j;
        }
        // At most one of these two loops has anything left, since the walk ends when either list
        // runs out.
        for (; i < n1; ++i)
            if (!Differ(same, messages, Text("Preset 1 has an extra value '%s'.", p1->values.data[i]->name)))
                return false;
        for (; j < n2; ++j)
            if (!Differ(same, messages, Text("Preset 2 has an extra value '%s'.", p2->values.data[j]->name)))
                return false;
    }
    if (!(flags & 1)) return same;
    // Children are paired by position, so with unequal counts the comparison ends here even when
    // messages are collected.
    if (p1->children.count != p2->children.count) {
        Differ(same, messages,
               Text("Presets have a different number of children: %d vs %d.", p1->children.count, p2->children.count));
        return false;
    }
    for (int k = 0; k < p1->children.count; ++k) {
        const WFPreset* c1 = p1->children.data[k];
        const WFPreset* c2 = p2->children.data[k];
        // Without this bit, child k must be the very same node in both presets; an equal copy
        // counts as different.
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
    root.SetRoot();
    root.locked = 0;
    root.SetHolder(this);
}

WFPresetStore::~WFPresetStore() {
    ++suppress;
    // Going from the last child down keeps the remaining indexes valid.
    for (int i = root.children.count - 1; i >= 0; --i) root.RemoveChild(i);
    root.SetHolder(nullptr);
    registry.Free();
}

void WFPresetStore::Accept(const char* changeName) {
    // The base accepts the change before the signal goes out, so handlers run after the undo step
    // is recorded.
    WFPUndoBase::Accept(changeName);
    PresetChange change;
    change.message.AssignC(Safe(changeName));
    change.inDialog = dlgStart >= 0 ? 1 : 0;
    Signal(change);
}

void WFPresetStore::DlgAccept(const char* changeName) {
    WFPUndoBase::DlgAccept(changeName);
    PresetChange change;
    change.message.AssignC(Safe(changeName));
    Signal(change);
}

void WFPresetStore::Undo(int flag) {
    // Handlers are told after the base has done the undo, so what they read is the state that
    // follows it.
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

int WFPresetStore::RegistryIndex(int64_t uid) const {
    return registry.BinarySearch(uid, [](const WFPreset* node, int64_t key) {
        // Compares instead of subtracting, because the difference of two 64-bit uids may not fit
        // the int result.
        return node->uid < key ? -1 : (node->uid > key ? 1 : 0);
    });
}

// May change the node's uid, so read it after this call. Once registered, the uid must stay fixed,
// because the registry is searched in ascending uid order.
void WFPresetStore::Register(WFPreset* node) {
    if (!node) return;
    // A stamp can only clash with a uid read from a file; try again until it is free.
    while (RegistryIndex(node->uid) >= 0) node->uid = UniqueTimeStamp();
    int at = 0;
    // The search is known to miss here; it is run for at, the place that keeps the order.
    registry.BinarySearch(
        node->uid, [](const WFPreset* n, int64_t key) { return n->uid < key ? -1 : (n->uid > key ? 1 : 0); }, &at);
    registry.Insert(at, node);
}

void WFPresetStore::Unregister(WFPreset* node) {
    if (!node) return;
    int i = RegistryIndex(node->uid);
    // Another node may hold this uid, so the entry is removed only if it is this very node.
    if (i < 0 || registry.data[i] != node) return;
    --registry.count;
    // The count is already lowered, so it gives the entries behind the gap: removing index 1 of 5
    // moves 4 - 1 = 3 pointers.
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

// Returns the first child that matches both name and type, or adds one. With force set, the node
// is created even where CreationAllowed says no.
WFPreset* WFPresetStore::FindOrAddNamedImpl(WFPreset* node, const char* name, const char* type, bool force) {
    if (!node) return nullptr;
    for (int i = 0; i < node->children.count; ++i) {
        WFPreset* c = node->children.data[i];
        if (Equal(c->Name(), name) && Equal(c->Type(), type)) {
            // A link that resolves stands for its target; otherwise the child itself is returned.
            if (WFPreset* target = c->ResolveLink()) return target;
            return c;
        }
    }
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

// Matches on type alone and takes the last such child; name is used only for a node created here.
// Use FindOrAddNamed where the name must match too.
WFPreset* WFPresetStore::FindOrAddChild(WFPreset* node, const char* name, const char* type, int noCreate) {
    if (!node) return nullptr;
    if (WFPreset* c = node->LastChildOfType(type)) {
        if (WFPreset* target = c->ResolveLink()) return target;
        return c;
    }
    if (noCreate || !CreationAllowed()) return nullptr;
    auto* created = new WFPreset();
    created->name.AssignC(Safe(name));
    created->type.AssignC(Safe(type));
    node->AddChild(created);
    return created;
}

// A missing source gives null, which the find-or-add methods accept and pass on, so callers can
// chain them without checking each step.
WFPreset* WFPresetStore::CurrentComplete(int i) { return FindOrAddNamed(Source(i), "Current", "CompletePreset"); }

WFPreset* WFPresetStore::PreferencesNode(int i) {
    return FindOrAddChild(CurrentComplete(i), "Preferences", "Preferences", 0);
}

WFPreset* WFPresetStore::FolderPreferences(int i) {
    // Looked up by name and type, while PreferencesNode goes by type alone; with several nodes of
    // the type the two may return different ones.
    WFPreset* prefs = FindOrAddNamed(CurrentComplete(i), "Preferences", "Preferences");
    return FindOrAddNamed(prefs, "Folder Preferences", "Folder Preferences");
}

WFPreset* WFPresetStore::CurrentSources() {
    return FindOrAddChild(CurrentComplete(2), "Current Sources", "SourceLibraryList", 0);
}

WFPreset* WFPresetStore::MostRecentList(const char* displayName, const char* type) {
    if (!displayName) return nullptr;
    WFPreset* user = Source(2);
    if (!user) return nullptr;
    // In a locked parent an existing node is still found, but a missing one is not created.
    WFPreset* lists = FindOrAddChild(user, "Most Recently Used", "MostRecentlyUsed", user->IsLocked() ? 1 : 0);
    if (!lists) return nullptr;
    return FindOrAddChild(lists, displayName, type, lists->IsLocked() ? 1 : 0);
}

// noCreate governs only the last level: the list and group nodes above it may still be created.
// Group and name each serve as both display name and type.
WFPreset* WFPresetStore::FindOrAddMRU(const char* name, const char* group, int noCreate) {
    WFPreset* lists = FindOrAddChild(Source(2), "Most Recently Used", "MostRecentlyUsed", 0);
    WFPreset* g = FindOrAddChild(lists, group, group, 0);
    return FindOrAddChild(g, name, name, noCreate);
}

WFPreset* WFPresetStore::FindOrAddGroupChild(int i, const char* name, const char* group, int noCreate) {
    WFPreset* g = FindOrAddChild(CurrentComplete(i), group, group, 0);
    return FindOrAddChild(g, name, name, noCreate);
}

// Creates the setting even where CreationAllowed says no. An existing node is found by type, with
// the last one collected winning, so its name may differ from the one asked for.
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
    // CurrentComplete may add the missing "Current" node, so even this query can change the tree.
    WFPreset* current = CurrentComplete(3);
    return current ? current->CollectPresetsWithValues(list) : 0;
}

WFPreset* WFPresetStore::SceneValuesOfType(const char* type) {
    WFPreset* current = CurrentComplete(3);
    return current ? current->CollectValuesOfType(type) : nullptr;
}

// Prefers the highest source index, then the highest uid. A match in source 2 with uid 40 beats
// one in source 1 with uid 90. The whole registry is scanned, because its order says nothing about
// sources.
WFPreset* WFPresetStore::FindBestNamed(const char* name, const char* type) const {
    WFPreset* best = nullptr;
    int bestSource = -1;
    for (int i = 0; i < registry.count; ++i) {
        WFPreset* n = registry.data[i];
        int source = n->IndexInRoot();
        if (source < 0 || source >= 4 || !Equal(n->Name(), name) || !Equal(n->Type(), type)) continue;
        if (!best || source > bestSource || (source == bestSource && n->uid > best->uid)) {
            best = n;
            bestSource = source;
        }
    }
    return best;
}

WFPreset* WFPresetStore::FindByPath(const char* path) {
    PresetPath split;
    SplitPresetPath(path, split);
    // A path that splits into no names gives the root itself.
    WFPreset* node = &root;
    for (const StrBuf& name : split.names) {
        node = node->Child(node->FindChildByName(name.CStr()));
        if (!node) return nullptr;
    }
    return node;
}

void WFPresetStore::CollectAllOfTypeShallow(const char* type, PresetList& list) {
    list.Clear();
    root.CollectOfTypeShallow(type, list);
}

int WFPresetStore::GetValueType(int64_t uid, const char* name) const {
    const WFPreset* n = FindByUid(uid);
    return n ? n->GetValueType(name) : 0;
}

// For an unknown uid this and the two getters below return false and leave out unchanged.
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

// Takes ownership of newChild in every case: it goes into the parent's list or is deleted when the
// child has no parent or the parent is locked. The caller must not use newChild afterwards unless
// it knows the replacement happened.
void WFPresetStore::ReplaceChildIn(WFPreset* child, WFPreset* newChild) {
    WFPreset* parent = child ? child->parent : nullptr;
    int i = parent ? parent->IndexOfChild(child) : -1;
    if (i < 0 || parent->IsLocked()) {
        delete newChild;  // owned from here; nothing takes it
        return;
    }
    parent->ReplaceChild(i, newChild);
}

// Wraps in both directions: 17 gives entry 1, and -1 gives (-1 + 16) % 16 = 15.
int WFPresetStore::PaletteColour(int i) { return kPalette[((i % 16) + 16) % 16]; }

void WFPresetStore::CommitChange(const PresetChange& change) {
    const char* name = change.message.Length() > 0 ? change.message.CStr() : PresetChangeText(change.kind);
    // Calls the base directly, because this class's own Accept would send a second signal.
    WFPUndoBase::Accept(name);
    PresetChange signalled = change;
    // An open dialog raises the flag; a flag the caller already set is kept.
    if (dlgStart >= 0) signalled.inDialog = 1;
    Signal(signalled);
}

bool WFPresetStore::Signal(const PresetChange& change) {
    auto it = handlers.find(PresetChangeSignalKey());
    if (it == handlers.end() || it->second.empty()) return false;
    // A handler may connect others while this runs.
    std::vector<std::shared_ptr<SignalHandler>> list = it->second;
    for (const auto& handler : list) {
        // Each handler gets its own copy, so what one writes into it does not reach the next. The
        // copied list also keeps the handlers alive during the loop.
        PresetChange copy = change;
        handler->call(copy);
    }
    return true;
}

// An unknown uid becomes a null preset, so two unknown uids compare as alike.
bool WFPresetStore::CompareByUid(int64_t uid1, int64_t uid2, int flags, std::vector<StrBuf>* messages) const {
    return WFPreset::Compare(FindByUid(uid1), FindByUid(uid2), flags, messages);
}

// ---- The process-wide store

WFPresetStore* CreatePresetStore() {
    // Replaces any earlier store, so pointers to it or its nodes are invalid after this call.
    DestroyPresetStore();
    // Set before the libraries load, so code that runs during loading can already reach the store
    // through PresetStore.
    gPresetStore = new WFPresetStore();
    gPresetStore->SuppressUndo();
    StrBuf error;
    gPresetStore->LoadLibraries(error);
    gPresetStore->ResumeUndo();
    return gPresetStore;
}

void DestroyPresetStore() {
    // Deleting null does nothing, so this may be called when no store exists.
    delete gPresetStore;
    gPresetStore = nullptr;
}

WFPresetStore* PresetStore() { return gPresetStore; }

// For callers that cannot go on without a store; PresetStore returns null instead of throwing.
WFPresetStore& GetPresetStore() {
    if (!gPresetStore) throw std::logic_error("Preset store not initialised");
    return *gPresetStore;
}

const char* GetClipboardText() { return nullptr; }
