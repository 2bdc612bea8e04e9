/*
 * Reads and writes values in the node tree by index path, turning each write into an undo unit.
 * Getters run ReadWalk, pick the bytes it reached, and copy them only when the value is long
 * enough. Setters find the table or list that holds the last index and build a unit whose
 * constructor makes the change at once; AddUndo then raises the revision and queues or deletes the
 * unit. Units hold plain pointers to their table or list, so these must outlive them, and changes
 * must be undone in reverse order.
 */
#include "scene/nodetree/scene.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>

#include "base/strbuf.h"
#include "scene/nodetree/readwalk.h"

namespace {

// The bytes of the value a read walk reached: a datum's data, or a list's element (its
// default element outside the list). Null for a table or a missing row.
inline const uint8_t* ValueBytes(const ReadEnd& end, int* size) {
    if (end.list) {
        *size = end.list->elemSize;
        // A path that stops at the list itself has next -1 and so reads the default element too.
        if (end.next >= 0 && end.next < end.list->count) return end.list->ElemAddress(end.next);
        return end.list->dflt;
    }
    if (end.datum) {
        *size = end.datum->size;
        return end.datum->data;
    }
    return nullptr;
}

// Copies len bytes of a value of size bytes at src; nothing for no value or one too short.
inline bool CopyBytes(void* dst, int len, const uint8_t* src, int size) {
    // A longer value gives its first len bytes; on false, dst is left untouched.
    if (!src || len <= 0 || size < len) return false;
    std::memcpy(dst, src, size_t(len));
    return true;
}

inline bool CopyValue(NodeTab* root, void* dst, int len, const int* path, int n) {
    int size = 0;
    const uint8_t* src = ValueBytes(ReadWalk(root, path, n), &size);
    return CopyBytes(dst, len, src, size);
}

template <typename T>
inline T ReadAs(NodeTab* root, int t, int r, int a, int e) {
    // The stored type code is not consulted and nothing is converted: GetF on a DT_DBL takes the
    // first four bytes of the double. A missing or short value reads as zero.
    const int path[4] = {t, r, a, e};
    T value{};
    CopyValue(root, &value, int(sizeof(T)), path, 4);
    return value;
}

// Empty rows of a table count too. A datum gives 0, the same as a missing row.
inline int EndCount(const ReadEnd& end) {
    if (end.table) return end.table->rows;
    if (end.list) return end.list->count;
    return 0;
}

int PathLength(const int* path, int n) {
    int len = 0;
    while (len < n && path[len] != -1) ++len;
    return len;
}

}  // namespace

// ---- Store

Scene::Scene() : UndoMgr(&root), root(new NodeTab) {}

Scene::~Scene() {
    // Units may keep detached nodes but never reach into the live tree; drop them first anyway.
    DiscardPending();
    Reset();
    delete root;
}

// Node pointers taken from the tree earlier dangle after this call.
void Scene::Clear() {
    Reset();
    // A pending unit would point into the tree destroyed below.
    DiscardPending();
    delete root;
    root = new NodeTab;
    branchName.Clear();
    RaiseRevision();
}

int Scene::IsModified() const { return unsavedCount != 0 ? 1 : 0; }

void Scene::ClearModified() { unsavedCount = 0; }

// ---- Getters

void Scene::GetRaw(void* dst, int len, int t, int r, int a, int e) const {
    const int path[4] = {t, r, a, e};
    CopyValue(root, dst, len, path, 4);
}

// Passes through tables only and ends at a datum, so a list at a gives 0 here, where GetI would
// read its default element.
int Scene::GetIDirect(int t, int r, int a) const {
    NodeTab* table = AsTable(root->RowAt(t));
    if (table) table = AsTable(table->RowAt(r));
    Datum* datum = table ? AsDatum(table->RowAt(a)) : nullptr;
    if (!datum || datum->size < 4) return 0;
    int value;
    std::memcpy(&value, datum->data, 4);
    return value;
}

int Scene::GetI(int t, int r, int a, int e) const { return ReadAs<int32_t>(root, t, r, a, e); }
float Scene::GetF(int t, int r, int a, int e) const { return ReadAs<float>(root, t, r, a, e); }
double Scene::GetD(int t, int r, int a, int e) const { return ReadAs<double>(root, t, r, a, e); }
int64_t Scene::GetL(int t, int r, int a, int e) const { return ReadAs<int64_t>(root, t, r, a, e); }
// The byte is sign-extended: a stored 200 comes back as -56.
int Scene::GetC(int t, int r, int a, int e) const { return ReadAs<int8_t>(root, t, r, a, e); }

// These leave dst as it was when the value is missing or too short, so a caller that needs a
// fallback sets it beforehand.
void Scene::GetVec(double* dst, int t, int r, int a, int e) const { GetRaw(dst, 24, t, r, a, e); }
void Scene::GetFVec(float* dst, int t, int r, int a, int e) const { GetRaw(dst, 12, t, r, a, e); }
void Scene::GetPnt(double* dst, int t, int r, int a, int e) const { GetRaw(dst, 16, t, r, a, e); }

void Scene::GetS(char* buf, int bufSize, int t, int r, int a) const {
    // A damaged datum may claim a negative size; the text is then empty and needs one byte.
    int len = std::max(GetLen(t, r, a), 0);
    // The stored length already includes the terminating zero, yet the buffer must be larger
    // still: "abc" is stored as 4 bytes and needs a bufSize of at least 5. It also rejects a
    // bufSize of 0, which keeps the write to buf[0] in bounds.
    if (len >= bufSize)
        throw std::length_error("GetS: invalid length " + std::to_string(len) + " [max " + std::to_string(bufSize) +
                                "]");
    const int path[4] = {t, r, a, -1};
    // The last stored byte is the terminating zero, whatever the file held there.
    if (CopyValue(root, buf, len, path, 4))
        buf[len - 1] = 0;
    else
        buf[0] = 0;
}

void Scene::GetString(StrBuf& out, int t, int r, int a, int e) const {
    const int path[4] = {t, r, a, e};
    int size = 0;
    const uint8_t* src = ValueBytes(ReadWalk(root, path, 4), &size);
    if (!src || size <= 0) {
        out.Clear();
        return;
    }
    // The last stored byte is taken as the terminating zero whatever it holds.
    auto* text = reinterpret_cast<const char*>(src);
    // Four stored bytes "abcd" without a zero give "abc".
    out.AssignN(text, int(strnlen(text, size_t(size - 1))));
}

int Scene::Count(int t, int r, int a, int e) const {
    const int path[4] = {t, r, a, e};
    return EndCount(ReadWalk(root, path, 4));
}

// The walk to the record is the first half of every field's walk: once it has passed two
// tables, each field walks on from the record; otherwise every field takes the whole path.
void Scene::GetFields(const FieldRead* reads, int count, int t, int r) const {
    const int head[2] = {t, r};
    // With t or r at -1 the head walk would stop early at a table higher up, and the field index
    // would then be applied at the wrong level.
    NodeTab* record = t != -1 && r != -1 ? ReadWalk(root, head, 2).table : nullptr;
    for (int k = 0; k < count; ++k) {
        const FieldRead& f = reads[k];
        const int full[4] = {t, r, f.a, f.e};
        const ReadEnd end = record ? ReadWalk(record, full + 2, 2) : ReadWalk(root, full, 4);
        // A len of 0 asks for the row or element count, so dst must point to an int.
        if (f.len == 0) {
            *static_cast<int*>(f.dst) = EndCount(end);
            continue;
        }
        int size = 0;
        const uint8_t* src = ValueBytes(end, &size);
        // The result is dropped on purpose: a missing or short field keeps what dst held.
        CopyBytes(f.dst, f.len, src, size);
    }
}

// Meant to be called with stages 0, 1, 2 and then 3 for the same record. Each stage requests the
// memory that the next one has to read: the record node, its row slots, the field nodes, then the
// value bytes. Only the timing of a later GetFields depends on it.
void Scene::PrefetchFields(int stage, const FieldRead* reads, int count, int t, int r) const {
    const NodeTab* table = AsTable(root->RowAt(t));
    const NodeHdr* node = table ? table->RowAt(r) : nullptr;
    if (!node) return;
    if (stage == 0) {
        __builtin_prefetch(node);
        return;
    }
    // Telling the class reads the node itself, which is why stage 0 has returned before this.
    const NodeTab* record = AsTable(node);
    if (!record) return;
    for (int k = 0; k < count; ++k) {
        const int a = reads[k].a;
        if (a < 0 || a >= record->rows) continue;
        if (stage == 1) {
            __builtin_prefetch(record->row + a);
            continue;
        }
        const NodeHdr* field = record->row[a];
        if (!field) continue;
        if (stage == 2) {
            __builtin_prefetch(field);
        } else if (const Datum* datum = AsDatum(field)) {
            __builtin_prefetch(datum->data);
        } else if (const ListHdr* list = AsList(field); list && reads[k].len > 0) {
            // The same choice as ValueBytes makes. A count-only read never gets here, since the
            // count lies in the list header.
            const int e = reads[k].e;
            __builtin_prefetch(e >= 0 && e < list->count ? list->ElemAddress(e) : list->dflt);
        }
    }
}

// For a list this is the element size whatever the index; for text it includes the terminating
// zero.
int Scene::GetLen(int t, int r, int a, int e) const {
    const int path[4] = {t, r, a, e};
    ReadEnd end = ReadWalk(root, path, 4);
    if (end.list) return end.list->elemSize;
    if (end.datum) return end.datum->size;
    return 0;
}

// ---- Setters

Scene::Parent Scene::WriteParent(const int* path, int n) const {
    // The last index names the slot to write and is not looked up. For {2, 5, 3, -1} the walk
    // passes rows 2 and 5 and returns that table with position 3. The position has no upper bound
    // here, because the units grow the table or list to reach it.
    int last = PathLength(path, n) - 1;
    if (last < 0 || path[last] < 0) return {};
    NodeTab* tab = root;
    for (int i = 0; i < last; ++i) {
        NodeHdr* node = tab->RowAt(path[i]);
        NodeClass cls = ClassOf(node);
        // A list can only be the direct parent, since its elements hold no child nodes.
        if (cls == NodeClass::kTable)
            tab = static_cast<NodeTab*>(node);
        else if (cls == NodeClass::kList && i == last - 1)
            return {nullptr, static_cast<ListHdr*>(node), path[last]};
        else
            return {};
    }
    return {tab, nullptr, path[last]};
}

void Scene::SetValueAt(int type, const void* bytes, int size, const int* path, int n) {
    Parent parent = WriteParent(path, n);
    // A table row is replaced as a whole, even when it held a list or a subtree; the unit keeps
    // the old node. For a list element the type code is ignored and only the size matters.
    if (parent.table) {
        // Codes 0-2 name containers, never a datum.
        if ((type >= DT_NUL && type <= DT_LIS) || size < 0) return;
        AddUndo(new NTabChgUndo(parent.table, parent.position, new Datum(type, bytes, size)));
    } else if (parent.list && parent.list->elemSize > 0 && bytes && size >= parent.list->elemSize) {
        // A whole element is taken from the source, so a shorter value cannot be written.
        AddUndo(new ListChgUndo(parent.list, parent.position, bytes));
    }
}

void Scene::SetValue(int type, const void* bytes, int size, int t, int r, int a, int e) {
    const int path[4] = {t, r, a, e};
    SetValueAt(type, bytes, size, path, 4);
}

// One index deeper than SetValue, for instance to reach an element of a list that is itself at
// index e.
void Scene::SetValue5(int type, const void* bytes, int size, int t, int r, int a, int e, int f) {
    const int path[5] = {t, r, a, e, f};
    SetValueAt(type, bytes, size, path, 5);
}

void Scene::SetI(int value, int t, int r, int a, int e) {
    int32_t v = value;
    SetValue(DT_INT, &v, 4, t, r, a, e);
}
void Scene::SetF(float value, int t, int r, int a, int e) { SetValue(DT_FLT, &value, 4, t, r, a, e); }
void Scene::SetD(double value, int t, int r, int a, int e) { SetValue(DT_DBL, &value, 8, t, r, a, e); }
void Scene::SetL(int64_t value, int t, int r, int a, int e) { SetValue(DT_RUID, &value, 8, t, r, a, e); }
void Scene::SetS(const char* text, int t, int r, int a, int e) {
    if (!text) text = "";
    // The terminating zero is stored as part of the value, which GetS and GetString count on. Null
    // text is stored as a single zero byte.
    SetValue(DT_STR, text, int(std::strlen(text)) + 1, t, r, a, e);
}
void Scene::SetVec(const double* v, int t, int r, int a, int e) { SetValue(DT_VEC, v, 24, t, r, a, e); }
void Scene::SetFVec(const float* v, int t, int r, int a, int e) { SetValue(DT_FVEC, v, 12, t, r, a, e); }
void Scene::SetPnt(const double* v, int t, int r, int a, int e) { SetValue(DT_PNT, v, 16, t, r, a, e); }
void Scene::SetC(int value, int t, int r, int a, int e) {
    // Only the low eight bits are kept.
    int8_t c = int8_t(value);
    SetValue(DT_CHAR, &c, 1, t, r, a, e);
}

void Scene::AddUndo(IUndo* unit) {
    if (!unit) return;
    // Every unit has made its change by now, whether it is kept or not.
    RaiseRevision();
    // The change stays in the tree; deleting the unit frees just the replaced node or bytes.
    if (suppress != 0) {
        delete unit;
        return;
    }
    recording = 1;
    pending.Push(unit);
    recording = 0;
}

// ---- NTabChgUndo

NTabChgUndo::NTabChgUndo(NodeTab* table, int row, NodeHdr* node)
    : table(table), row(row), kept(node), rowsBefore(table->rows) {
    try {
        // Redo can throw only while growing, before the swap, so kept is still the new node in the
        // handler.
        Redo();
    } catch (...) {
        // The node was handed over; without a unit to keep it, it goes.
        delete kept;
        throw;
    }
}

// kept is whichever node is out of the tree: the old one after Redo, the new one after Undo.
NTabChgUndo::~NTabChgUndo() { delete kept; }

// Writing row 5 of a 3-row table makes it 6 rows long with rows 3 and 4 empty; undoing puts null
// back in slot 5 and cuts the table to 3. Rows past rowsBefore are dropped without being deleted,
// so later changes to them must have been undone already.
void NTabChgUndo::Undo() {
    std::swap(table->row[row], kept);
    table->rows = rowsBefore;
}

void NTabChgUndo::Redo() {
    // Needed on every redo, as Undo may have shortened the table below this row.
    table->GrowTo(row + 1);
    std::swap(table->row[row], kept);
}

void NTabChgUndo::GetName(StrBuf& name) const { name.AssignC("NTab Change"); }

// Counts the detached node only, so the estimate can change with each undo or redo.
int64_t NTabChgUndo::MemSize() const { return 40 + (kept ? kept->MemSize() : 0); }

// ---- ListChgUndo

ListChgUndo::ListChgUndo(ListHdr* list, int index, const void* bytes)
    : list(list),
      index(index),
      elemSize(list->elemSize),
      countBefore(list->count),
      buffer(static_cast<uint8_t*>(std::malloc(2 * size_t(list->elemSize)))) {
    if (!buffer) throw std::bad_alloc();
    // The first half of buffer is the new value, the second half the old one. The source is copied
    // before the list grows, because growing may move the storage and bytes could point into it.
    std::memcpy(buffer, bytes, size_t(elemSize));
    try {
        list->GrowTo(index + 1);
    } catch (...) {
        // The destructor does not run when a constructor throws, so the buffer is freed here.
        std::free(buffer);
        throw;
    }
    // Taken after growing, so that the index exists, and before the new value overwrites it.
    std::memcpy(buffer + elemSize, list->ElemAddress(index), size_t(elemSize));
    std::memcpy(list->ElemAddress(index), buffer, size_t(elemSize));
}

ListChgUndo::~ListChgUndo() { std::free(buffer); }

// With 2 elements, a write at index 4 grows the list to 5, and undoing cuts it back to 2. Nothing
// is swapped, so both halves of buffer stay fixed through repeated undo and redo.
void ListChgUndo::Undo() {
    std::memcpy(list->ElemAddress(index), buffer + elemSize, size_t(elemSize));
    list->count = countBefore;
}

void ListChgUndo::Redo() {
    // Growing again refills the elements between the old count and the index with the default, if
    // the list has one.
    list->GrowTo(index + 1);
    std::memcpy(list->ElemAddress(index), buffer, size_t(elemSize));
}

void ListChgUndo::GetName(StrBuf& name) const { name.AssignC("List Change"); }

int64_t ListChgUndo::MemSize() const { return 48 + 2 * int64_t(elemSize); }
