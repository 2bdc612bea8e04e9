/*
 * Carries out structural edits on the scene tree, path lookups, scratch record access, node
 * copying and text conversion. An undoable edit resolves its int path to a table or list and a
 * position, checks the position, then builds a unit whose constructor performs the change, so
 * AddUndo receives work already done. The units hold plain pointers to their table or list and
 * expect it in the state their last step left, so they have to be undone in reverse order and
 * redone in the original one. Lookups go through NodeAt or ReadWalk and record nothing.
 */
#include "scene/nodetree/sceneedit.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/dynarray.h"
#include "platform/codepage.h"
#include "scene/nodetree/readwalk.h"
#include "scene/nodetree/scene.h"
#include "scene/nodetree/tables.h"

namespace {

uint8_t* AllocBytes(int64_t n) {
    // Asks for at least one byte, because malloc(0) may return null and that would be taken for a
    // failure.
    auto* p = static_cast<uint8_t*>(std::malloc(size_t(std::max<int64_t>(n, 1))));
    if (!p) throw std::bad_alloc();
    return p;
}

// Strict well-formedness: no overlong forms, surrogates or values above 0x10FFFF; bounded by
// the view, since a text from a file need not end in a zero.
bool IsWellFormedUtf8(std::string_view text) {
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    for (size_t i = 0; i < n;) {
        const unsigned a = s[i];
        size_t len = 1;
        unsigned lo = 0x80, hi = 0xBF;  // range of the second byte
        if (a < 0x80) {
            ++i;
            continue;
        } else if (a >= 0xC2 && a <= 0xDF) {
            len = 2;
        } else if (a >= 0xE0 && a <= 0xEF) {
            len = 3;
            // The narrowed second byte shuts out values that a shorter or forbidden form would
            // give: E0 9F BF would be 0x7FF, which fits in two bytes, and ED A0 80 would be the
            // surrogate 0xD800. Likewise F0 needs at least 90 (0x10000) and F4 at most 8F
            // (0x10FFFF).
            if (a == 0xE0) lo = 0xA0;
            if (a == 0xED) hi = 0x9F;
        } else if (a >= 0xF0 && a <= 0xF4) {
            len = 4;
            if (a == 0xF0) lo = 0x90;
            if (a == 0xF4) hi = 0x8F;
        } else {
            return false;
        }
        // The length test comes first, so a sequence cut off by the end of the view is refused
        // before its missing bytes are read.
        if (n - i < len || s[i + 1] < lo || s[i + 1] > hi) return false;
        for (size_t k = 2; k < len; ++k)
            if (s[i + k] < 0x80 || s[i + k] > 0xBF) return false;
        i += len;
    }
    return true;
}

// The scratch chain of a node; none for a missing node or a datum.
ScratchMaster* ChainOf(NodeHdr* node) { return node ? node->Scratch() : nullptr; }

}  // namespace

// ---- Units

ListDefaultUndo::ListDefaultUndo(ListHdr* list, const void* bytes)
    : list(list), size(list->elemSize), buffer(AllocBytes(2 * int64_t(list->elemSize))) {
    // New bytes go in the first half and the present default in the second; with 4-byte elements
    // that is 0-3 and 4-7. Both copies must be made before Redo overwrites the default.
    std::memcpy(buffer, bytes, size_t(size));
    std::memcpy(buffer + size, list->dflt, size_t(size));
    Redo();
}

ListDefaultUndo::~ListDefaultUndo() { std::free(buffer); }

void ListDefaultUndo::Undo() { std::memcpy(list->dflt, buffer + size, size_t(size)); }

void ListDefaultUndo::Redo() { std::memcpy(list->dflt, buffer, size_t(size)); }

// The row count is taken in the initializer list, before Redo inserts, so Undo can put back the
// exact former count.
InsNTUndo::InsNTUndo(NodeTab* table, int position, int count)
    : table(table), position(position), count(count), rowsBefore(table->rows) {
    Redo();
}

void InsNTUndo::Undo() {
    table->DeleteAt(count, position);
    table->rows = rowsBefore;
}

void InsNTUndo::Redo() { table->InsertAt(count, position); }

InsListUndo::InsListUndo(ListHdr* list, int position, int count)
    : list(list), position(position), count(count), countBefore(list->count) {
    Redo();
}

void InsListUndo::Undo() {
    list->DeleteAt(count, position);
    list->count = countBefore;
}

void InsListUndo::Redo() { list->InsertAt(count, position); }

// Keeps no nodes, only the position and the counts. The rows must have been emptied beforehand,
// and Undo brings them back empty.
DelNTUndo::DelNTUndo(NodeTab* table, int position, int count)
    : table(table), position(position), count(count), rowsBefore(table->rows) {
    Redo();
}

void DelNTUndo::Undo() {
    table->InsertAt(count, position);
    table->rows = rowsBefore;
}

void DelNTUndo::Redo() { table->DeleteAt(count, position); }

DelListUndo::DelListUndo(ListHdr* list, int position, int count)
    : list(list),
      position(position),
      count(count),
      countBefore(list->count),
      size(list->elemSize),
      buffer(AllocBytes(int64_t(list->elemSize) * count)) {
    Redo();
}

DelListUndo::~DelListUndo() { std::free(buffer); }

void DelListUndo::Undo() {
    list->InsertAt(count, position);
    list->count = countBefore;
    // The address is asked for after the insertion, when the list has room for the elements again;
    // the saved bytes then replace whatever the insertion put there.
    std::memcpy(list->ElemAddress(position), buffer, size_t(size) * size_t(count));
}

void DelListUndo::Redo() {
    // Saving has to precede the deletion. It happens on every redo, so the buffer holds the
    // elements as they were just before they were removed.
    std::memcpy(buffer, list->ElemAddress(position), size_t(size) * size_t(count));
    list->DeleteAt(count, position);
}

SwapNTUndo::SwapNTUndo(NodeTab* table, int position) : table(table), position(position) { Swap(); }

// A swap is its own inverse, so the same step serves to make and to unmake the change. Row
// position + 1 must exist, which SwapAt checks before making the unit.
void SwapNTUndo::Swap() { std::swap(table->row[position], table->row[position + 1]); }

SwapListUndo::SwapListUndo(ListHdr* list, int position) : list(list), position(position) { Swap(); }

void SwapListUndo::Swap() {
    uint8_t* a = list->ElemAddress(position);
    uint8_t* b = list->ElemAddress(position + 1);
    for (int i = 0; i < list->elemSize; ++i) std::swap(a[i], b[i]);
}

// ---- Walks

Scene::Parent Scene::StructParent(const int* path, int n) const {
    // Descends from the root until the path ends or a list is met. For (5, 2), row 5 holding a
    // table gives that table with position 2, and row 5 holding a list gives the list with
    // position 2; indices after a list position are ignored.
    NodeTab* tab = root;
    for (int i = 0; i < n; ++i) {
        int idx = path[i];
        if (idx < 0) return {};
        // The last index is a row of the current table even if that row holds a list, so inserting
        // at (5) opens a root row and leaves the list in row 5 alone. Testing i + 1 == n first
        // keeps the read of path[i + 1] inside the array.
        if (i + 1 == n || path[i + 1] == -1) return {tab, nullptr, idx};
        NodeHdr* node = tab->RowAt(idx);
        if (ListHdr* list = AsList(node)) {
            if (path[i + 1] < 0) return {};
            return {nullptr, list, path[i + 1]};
        }
        tab = AsTable(node);
        if (!tab) return {};
    }
    return {};
}

NodeHdr* Scene::NodeAt(const int* path, int n) const {
    NodeHdr* node = root;
    for (int i = 0; i < n && path[i] != -1; ++i) {
        // Only tables can be passed through, so a path with an index after a list or a datum gives
        // null. An empty path never enters the loop and gives the root.
        NodeTab* tab = i == 0 ? root : AsTable(node);
        if (!tab) return nullptr;
        node = tab->RowAt(path[i]);
        if (!node) return nullptr;
    }
    return node;
}

int Scene::TypeAt(const int* path, int n) const {
    const ReadEnd end = ReadWalk(root, path, n);
    // An index after a list selects the element type without being compared with the count, so the
    // answer is the same for an element beyond the end.
    if (end.list) return end.next != -1 ? end.list->elemType : DT_LIS;
    if (end.datum) return end.datum->type;
    return end.table ? DT_NOD : 0;
}

// ---- Creating and replacing nodes

void Scene::SetNodeAtPath(NodeHdr* node, const int* path, int n) {
    Parent parent = WriteParent(path, n);
    // Tests the table alone, so a path that ends inside a list also destroys the node.
    if (!parent.table) {
        // Taken over either way; with nowhere to put it, it goes.
        delete node;
        return;
    }
    // The unit puts the node into the row as it is constructed. With recording suspended AddUndo
    // destroys the unit, yet the change stays in the tree.
    AddUndo(new NTabChgUndo(parent.table, parent.position, node));
}

void Scene::NewNodeTab(int t, int r, int a, int e) {
    const int path[4] = {t, r, a, e};
    SetNodeAtPath(new NodeTab, path, 4);
}

void Scene::NewListHdr(int elemType, const void* dflt, int elemSize, int t, int r, int a, int e) {
    const int path[4] = {t, r, a, e};
    SetNodeAtPath(new ListHdr(elemType, dflt, elemSize), path, 4);
}

void Scene::SetNodeAt(NodeHdr* node, int t, int r, int a, int e) {
    const int path[4] = {t, r, a, e};
    SetNodeAtPath(node, path, 4);
}

NodeHdr* Scene::GetNodeAt(int t, int r, int a, int e) const {
    const int path[4] = {t, r, a, e};
    return NodeAt(path, 4);
}

// ---- Inserting, deleting, swapping

void Scene::InsertAtPath(int count, const int* path, int n) {
    // Undoing an insertion deletes what it opened, so one that cannot be made is not recorded.
    Parent parent = StructParent(path, n);
    if (parent.list) {
        ListHdr* list = parent.list;
        // A position equal to the count appends. The limit is written as a subtraction because the
        // sum could overflow: with 2147483640 elements at most 7 more are accepted.
        if (parent.position <= list->count && list->elemSize > 0 && count <= INT_MAX - list->count)
            AddUndo(new InsListUndo(list, parent.position, count));
    } else if (parent.table) {
        NodeTab* tab = parent.table;
        if (parent.position <= tab->rows && count <= INT_MAX - tab->rows)
            AddUndo(new InsNTUndo(tab, parent.position, count));
    }
}

void Scene::InsertAt(int count, int t, int r, int a, int e) {
    const int path[4] = {t, r, a, e};
    InsertAtPath(count, path, 4);
}

void Scene::InsertAt5(int t, int r, int a, int e, int f) {
    const int path[5] = {t, r, a, e, f};
    InsertAtPath(1, path, 5);
}

void Scene::DeleteAtPath(int count, const int* path, int n) {
    Parent parent = StructParent(path, n);
    if (parent.list) {
        // Cuts the count to what follows the position: 5 elements, position 3 and count 4 leave 2.
        // A position past the end gives zero or less, which the next test rejects.
        count = std::min(count, parent.list->count - parent.position);
        if (count >= 1 && parent.list->elemSize > 0) AddUndo(new DelListUndo(parent.list, parent.position, count));
    } else if (parent.table && parent.position <= parent.table->rows) {
        NodeTab* tab = parent.table;
        count = std::min(count, tab->rows - parent.position);
        // The rows are emptied one by one first, so that their nodes live on in the units
        // while the deletion may still be undone.
        for (int i = parent.position; i < parent.position + count; ++i) AddUndo(new NTabChgUndo(tab, i, nullptr));
        // Deleting rows 2 and 3 records a change of row 2, a change of row 3 and then this unit.
        // Undone in reverse, the two rows are opened empty first and then get their nodes back;
        // any other order would put nodes into the wrong rows.
        AddUndo(new DelNTUndo(tab, parent.position, std::max(count, 0)));
    }
}

void Scene::DeleteAt(int count, int t, int r, int a, int e) {
    const int path[4] = {t, r, a, e};
    DeleteAtPath(count, path, 4);
}

void Scene::DeleteAt5(int count, int t, int r, int a, int e, int f) {
    const int path[5] = {t, r, a, e, f};
    DeleteAtPath(count, path, 5);
}

void Scene::SwapAt(int t, int r, int a) {
    const int path[3] = {t, r, a};
    Parent parent = StructParent(path, 3);
    if (parent.list) {
        // The last element has no successor to swap with, so the position must be below count - 1.
        if (parent.position < parent.list->count - 1 && parent.list->elemSize > 0)
            AddUndo(new SwapListUndo(parent.list, parent.position));
    } else if (parent.table) {
        if (parent.position < parent.table->rows - 1) AddUndo(new SwapNTUndo(parent.table, parent.position));
    }
}

// ---- List default and step

void Scene::SetListDefault(const void* bytes, int t, int r, int a) {
    const int path[3] = {t, r, a};
    ListHdr* list = AsList(NodeAt(path, 3));
    // The unit copies a full element from bytes, so the caller must supply elemSize bytes.
    // Elements already in the list keep their values.
    if (list && bytes && list->dflt && list->elemSize > 0) AddUndo(new ListDefaultUndo(list, bytes));
}

void Scene::GetListDefault(void* dst, int len, int t, int r, int a) const {
    const int path[3] = {t, r, a};
    ListHdr* list = AsList(NodeAt(path, 3));
    // A len below the element size copies the leading bytes; a larger one copies nothing and
    // leaves dst as it was.
    if (list && list->dflt && len > 0 && len <= list->elemSize) std::memcpy(dst, list->dflt, size_t(len));
}

int Scene::SetListStep(int step, int t, int r, int a, int e) {
    const int path[4] = {t, r, a, e};
    NodeHdr* node = NodeAt(path, 4);
    if (!node) return 0;
    // The step is written directly, without an undo unit, so undo does not bring the former step
    // back and the revision is not raised.
    if (ListHdr* list = AsList(node)) list->step = step;
    return node->Kind();
}

// ---- Queries

int Scene::GetTypeAt(int t, int r, int a, int e) const {
    const int path[4] = {t, r, a, e};
    return TypeAt(path, 4);
}

int Scene::GetTypeAtChecked(int t, int r, int a, int e, int f) const {
    const int path[5] = {t, r, a, e, f};
    return TypeAt(path, 5);
}

int Scene::GetCountAt(int t, int r, int a, int e) const { return Count(t, r, a, e); }

void* Scene::GetListElem(int t, int r, int a, int e, int f) const {
    const int path[5] = {t, r, a, e, f};
    const ReadEnd end = ReadWalk(root, path, 5);
    // The address points into the list's own storage, so it must not be kept across edits of that
    // list. Writes through it bypass AddUndo: they cannot be undone, and the caller has to call
    // RaiseRevision for readers to notice them.
    return end.list && end.next >= 0 && end.next < end.list->count ? end.list->ElemAddress(end.next) : nullptr;
}

void* Scene::GetDatumData(int t, int r, int a, int e) const {
    const int path[4] = {t, r, a, e};
    const ReadEnd end = ReadWalk(root, path, 4);
    return end.datum ? end.datum->data : nullptr;
}

// ---- Scratch records

int Scene::AttachScratch(NodeScratch* record, int t, int r, int a) {
    const int path[3] = {t, r, a};
    ScratchMaster* chain = ChainOf(NodeAt(path, 3));
    if (!chain) {
        // The record is gone after a 0 result, so the caller must neither use nor free it.
        delete record;
        return 0;
    }
    chain->Add(record);
    return 1;
}

NodeScratch* Scene::FindScratch(int32_t tag, int t, int r, int a) const {
    const int path[3] = {t, r, a};
    ScratchMaster* chain = ChainOf(NodeAt(path, 3));
    return chain ? chain->Find(tag) : nullptr;
}

NodeScratch* Scene::FirstScratch(int t, int r, int a, int e) const {
    const int path[4] = {t, r, a, e};
    ScratchMaster* chain = ChainOf(NodeAt(path, 4));
    return chain ? chain->First() : nullptr;
}

void Scene::RemoveMeshScratch(NodeScratch* record, int meshRow, int index) {
    const int path[3] = {tables::kMeshes, meshRow, index};
    // When the path reaches no chain, the record is neither unlinked nor destroyed.
    if (ScratchMaster* chain = ChainOf(NodeAt(path, 3))) chain->Remove(record);
}

int Scene::GetScratchValue(int32_t tag, int t, int r, int a, int e) const {
    const int path[4] = {t, r, a, e};
    ScratchMaster* chain = ChainOf(NodeAt(path, 4));
    return chain ? chain->GetValue(tag) : 0;
}

void Scene::SetScratchValue(int32_t tag, int32_t value, int t, int r, int a, int e) {
    const int path[4] = {t, r, a, e};
    if (ScratchMaster* chain = ChainOf(NodeAt(path, 4))) chain->SetValue(tag, value);
}

// ---- Bulk operations

void Scene::CopyNodes(Scene& dst, int count, const Scene& src, const int* dstPath, const int* srcPath) {
    // Working copies, filled with -1 so that shorter paths stay terminated and the caller's arrays
    // are not changed while the last index moves on.
    int dp[4] = {-1, -1, -1, -1}, sp[4] = {-1, -1, -1, -1};
    int dn = 0, sn = 0;
    while (dn < 4 && dstPath[dn] >= 0) dp[dn] = dstPath[dn], ++dn;
    while (sn < 4 && srcPath[sn] >= 0) sp[sn] = srcPath[sn], ++sn;
    // An empty destination names no row to write. An empty source is allowed: it clones the
    // source's root every time, as there is no index to raise.
    if (dn == 0) return;
    for (int k = 0; k < count; ++k) {
        NodeHdr* node = src.NodeAt(sp, 4);
        // From (3, 2) to (5, 0) with count 2, node (3, 2) goes to (5, 0) and (3, 3) to (5, 1),
        // each as a unit of its own. A missing source node empties the destination row. Within one
        // scene, later clones see what earlier rounds stored.
        dst.SetNodeAtPath(node ? node->Clone() : nullptr, dp, 4);
        ++dp[dn - 1];
        if (sn > 0) ++sp[sn - 1];
    }
}

int Scene::ConvertStrings(int codePage, NodeTab* table, bool onlyInvalidUtf8) {
    if (codePage == kCodePageUtf8) return 0;
    struct Frame {
        NodeTab* table;
        int row;
    };
    // An explicit stack replaces recursion, so the depth of a tree read from a file cannot exhaust
    // the call stack.
    DynArray<Frame> stack;
    stack.Push({table ? table : root, 0});
    int replaced = 0;
    while (stack.count > 0) {
        Frame& top = stack[stack.count - 1];
        if (top.row >= top.table->rows) {
            --stack.count;
            continue;
        }
        NodeTab* tab = top.table;
        // The row is advanced before going down, so that the frame resumes at the next row once
        // the table below is finished. Table and row are copied out because Push may invalidate
        // top.
        int row = top.row++;
        NodeHdr* node = tab->row[row];
        if (NodeTab* below = AsTable(node)) {
            stack.Push({below, 0});  // may move `top`
            continue;
        }
        Datum* datum = AsDatum(node);
        if (!datum || datum->type != DT_STR || datum->size <= 0 || !datum->data) continue;
        auto* bytes = reinterpret_cast<const char*>(datum->data);
        // Bounded by the stored size, since the datum may lack a final zero; bytes after the first
        // zero are not converted.
        std::string_view text(bytes, strnlen(bytes, size_t(datum->size)));
        // Texts made of bytes below 128 are skipped before any conversion is tried.
        if (std::none_of(text.begin(), text.end(), [](char c) { return uint8_t(c) >= 128; })) continue;
        if (onlyInvalidUtf8 && IsWellFormedUtf8(text)) continue;
        std::optional<std::string> converted = CodePageToUtf8(codePage, text);
        // A failed conversion or an unchanged result leaves the datum alone and is not counted.
        if (!converted || *converted == text) continue;
        // The size includes the final zero, so a converted text of 6 bytes is stored as 7. The old
        // datum leaves the tree here, so text, which points into it, must not be used afterwards.
        AddUndo(new NTabChgUndo(tab, row, new Datum(DT_STR, converted->c_str(), int(converted->size()) + 1)));
        ++replaced;
    }
    return replaced;
}
