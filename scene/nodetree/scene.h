#pragma once
// The scene store: the root of the node tree together with its undo manager, and every
// access to the tree by index path.
//
// A path is up to four ints (five for the operations named with a 5), usually (table, row,
// attribute, element or frame); the first -1 ends it. Reads never trust the tree, since it
// is filled from scene files: an index outside a table or list, an empty row, a node of
// the wrong kind or a value shorter than asked for gives the getter's default (0, none, or
// a destination left as it was). Setters and structure edits record undo units through
// AddUndo; a path that does not lead through tables to the parent changes nothing.
//
// The revision counts changes of the stored data: every recorded edit (setters, inserts,
// deletes, swaps, node replacements, list defaults), every undo, redo, cancel and revert,
// a whole-tree change, Clear and a file read into the root raise it, so a reader that keeps
// answers built from stored values may reuse them while it is unchanged.

#include <atomic>
#include <cstdint>

#include "base/strbuf.h"
#include "base/undo.h"
#include "scene/nodetree/nodescratch.h"
#include "scene/nodetree/nodetab.h"

class Scene : public UndoMgr {
public:
    Scene();
    ~Scene();
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;

    // Drops the undo history and any pending units, then starts a new empty tree.
    void Clear();
    void ResetRoot() { Clear(); }
    // 1 when changes were made since the last save.
    int IsModified() const;
    void ClearModified();

    // Raised by every change of the stored data, never lowered.
    uint64_t Revision() const { return revision.load(std::memory_order_acquire); }
    // For code that changes the tree other than through the members below (a file read
    // straight into the root).
    void RaiseRevision() { revision.fetch_add(1, std::memory_order_acq_rel); }
    // The counter itself, for readers that check it on every query without the scene at hand.
    const std::atomic<uint64_t>& RevisionCounter() const { return revision; }

    // ---- Getters

    // Copies len bytes of the value at the path: a datum's first bytes, or element e of a
    // list (its default element when e is outside the list). Nothing is copied when the
    // path ends at a table, meets a missing row or reaches fewer than len bytes.
    void GetRaw(void* dst, int len, int t, int r = -1, int a = -1, int e = -1) const;
    // The int datum at (t, r, a), or 0.
    int GetIDirect(int t, int r, int a) const;
    int GetI(int t, int r = -1, int a = -1, int e = -1) const;
    float GetF(int t, int r = -1, int a = -1, int e = -1) const;
    double GetD(int t, int r = -1, int a = -1, int e = -1) const;
    int64_t GetL(int t, int r = -1, int a = -1, int e = -1) const;
    // 3 doubles, 3 floats, 2 doubles; dst is left alone when there is no such value.
    void GetVec(double* dst, int t, int r = -1, int a = -1, int e = -1) const;
    void GetFVec(float* dst, int t, int r = -1, int a = -1, int e = -1) const;
    void GetPnt(double* dst, int t, int r = -1, int a = -1, int e = -1) const;
    // The byte, sign-extended.
    int GetC(int t, int r = -1, int a = -1, int e = -1) const;
    // The text at (t, r, a) into buf, always terminated; a missing text gives "".
    // Throws std::length_error when the stored length (its zero included) does not fit.
    void GetS(char* buf, int bufSize, int t, int r = -1, int a = -1) const;
    // The text at the path; empty when there is none.
    void GetString(StrBuf& out, int t, int r = -1, int a = -1, int e = -1) const;
    // Rows of the table or elements of the list at the path; the empty path counts the
    // root's rows; 0 for anything missing and for a datum.
    int Count(int t = -1, int r = -1, int a = -1, int e = -1) const;
    // A datum's size or a list's element size; 0 otherwise.
    int GetLen(int t = -1, int r = -1, int a = -1, int e = -1) const;

    // Several values of one record (row r of table t) with one walk to the record, for
    // callers that read many fields of many records: each read answers as GetRaw(dst, len,
    // t, r, a, e) would, and one with len 0 puts Count(t, r, a, e) into the int at dst.
    struct FieldRead {
        void* dst;
        int len;
        int a;
        int e = -1;
    };
    void GetFields(const FieldRead* reads, int count, int t, int r) const;
    // Fetches into the cache, one tree level per stage (0 the record, 1 its row slots, 2 the
    // fields' nodes, 3 their values), what GetFields with the same arguments will touch. Each
    // stage finds in the cache what the stage before fetched, so a loop over many records
    // issues the stages for records some places ahead of the one it reads. Only a hint.
    void PrefetchFields(int stage, const FieldRead* reads, int count, int t, int r) const;

    // ---- Setters (undoable)

    void SetI(int value, int t, int r = -1, int a = -1, int e = -1);
    void SetF(float value, int t, int r = -1, int a = -1, int e = -1);
    void SetD(double value, int t, int r = -1, int a = -1, int e = -1);
    void SetL(int64_t value, int t, int r = -1, int a = -1, int e = -1);
    void SetS(const char* text, int t, int r = -1, int a = -1, int e = -1);
    void SetVec(const double* v, int t, int r = -1, int a = -1, int e = -1);
    void SetFVec(const float* v, int t, int r = -1, int a = -1, int e = -1);
    void SetPnt(const double* v, int t, int r = -1, int a = -1, int e = -1);
    void SetC(int value, int t, int r = -1, int a = -1, int e = -1);
    // Writes the value at the last index of the path. In a table the row gets a new datum
    // (the table grows as needed); in a list one element-size of bytes is written (the
    // list grows with default elements), the type is not used, and a size below the
    // element size writes nothing.
    void SetValue(int type, const void* bytes, int size, int t, int r = -1, int a = -1, int e = -1);
    void SetValue5(int type, const void* bytes, int size, int t, int r, int a, int e, int f = -1);

    // Hands a finished unit to the undo manager, or destroys it while recording is
    // suspended. A null unit is ignored.
    void AddUndo(IUndo* unit);
    void SuspendUndo() { ++suppress; }
    void ResumeUndo() { --suppress; }

    // ---- Structure edits (undoable)

    // Puts a new empty table, a new empty list, or the given node at the path (one undo
    // unit). The node is taken over; when the path leads to no table row it is destroyed.
    void NewNodeTab(int t, int r = -1, int a = -1, int e = -1);
    void NewListHdr(int elemType, const void* dflt, int elemSize, int t, int r = -1, int a = -1, int e = -1);
    void SetNodeAt(NodeHdr* node, int t, int r = -1, int a = -1, int e = -1);
    // The node the path reaches through tables; the root for the empty path.
    NodeHdr* GetNodeAt(int t = -1, int r = -1, int a = -1, int e = -1) const;

    // Default elements or empty rows opened at the position (0 <= position <= count).
    void InsertAt(int count, int t, int r = -1, int a = -1, int e = -1);
    void InsertAt5(int t, int r, int a, int e, int f = -1);
    // Up to count elements or rows from the position; rows keep their nodes in the undo units.
    void DeleteAt(int count, int t, int r = -1, int a = -1, int e = -1);
    void DeleteAt5(int count, int t, int r, int a, int e, int f = -1);
    // Swaps the element or row at the position with the next one.
    void SwapAt(int t, int r = -1, int a = -1);

    // A list's default element (element-size bytes) and growth step; other nodes are left alone.
    void SetListDefault(const void* bytes, int t, int r = -1, int a = -1);
    void GetListDefault(void* dst, int len, int t, int r = -1, int a = -1) const;
    // Returns the kind of the node reached (0 when none).
    int SetListStep(int step, int t, int r = -1, int a = -1, int e = -1);

    // ---- Queries

    // 0 missing, 1 table, 2 list, a list's element type when an index follows it, or a
    // datum's type. Indices outside a table answer 0; the empty path answers 1.
    int GetTypeAt(int t, int r = -1, int a = -1, int e = -1) const;
    int GetTypeAtChecked(int t = -1, int r = -1, int a = -1, int e = -1, int f = -1) const;
    int GetCountAt(int t = -1, int r = -1, int a = -1, int e = -1) const;
    // The address of element e (the index after the list) for in-place use, or null when
    // e is not an element of the list or the path reaches no list.
    void* GetListElem(int t, int r = -1, int a = -1, int e = -1, int f = -1) const;
    // The data of the datum reached, or null.
    void* GetDatumData(int t, int r = -1, int a = -1, int e = -1) const;

    // ---- Scratch records of the node at a path (the root for the empty path)

    // The scene takes the record over: 1 when attached; 0 when the path reaches no table or
    // list, and the record has been destroyed.
    int AttachScratch(NodeScratch* record, int t = -1, int r = -1, int a = -1);
    NodeScratch* FindScratch(int32_t tag, int t = -1, int r = -1, int a = -1) const;
    NodeScratch* FirstScratch(int t = -1, int r = -1, int a = -1, int e = -1) const;
    // Unlinks and destroys the record when it is in the chain of attribute index of mesh meshRow.
    void RemoveMeshScratch(NodeScratch* record, int meshRow, int index);
    int GetScratchValue(int32_t tag, int t = -1, int r = -1, int a = -1, int e = -1) const;
    void SetScratchValue(int32_t tag, int32_t value, int t = -1, int r = -1, int a = -1, int e = -1);

    // ---- Bulk operations

    // Clones count nodes from src into dst (undoable in dst), raising the last index of
    // both paths after each. A path is a run of up to four ints ended by a negative value.
    static void CopyNodes(Scene& dst, int count, const Scene& src, const int* dstPath, const int* srcPath);
    // Converts every string datum holding a byte of 128 or above from the code page to
    // UTF-8 (undoable), in the table and every table below it (the root when null).
    // Returns the number of strings replaced; code page 65001 changes nothing. With
    // onlyInvalidUtf8, texts that already read as well-formed UTF-8 are left alone.
    int ConvertStrings(int codePage, NodeTab* table = nullptr, bool onlyInvalidUtf8 = false);
    // The whole tree, texts that are not UTF-8 yet.
    int ConvertStringsToUtf8(int codePage) { return ConvertStrings(codePage, nullptr, true); }

    NodeTab* root = nullptr;

protected:
    void TreeRestored() override { RaiseRevision(); }

private:
    std::atomic<uint64_t> revision{1};

    struct Parent {
        NodeTab* table = nullptr;
        ListHdr* list = nullptr;
        int position = -1;
    };
    // Writing walk: every index before the last leads through tables; the last one is the
    // position in the table (or list) it reaches.
    Parent WriteParent(const int* path, int n) const;
    // Structure walk: the parent and position of an insert, delete or swap.
    Parent StructParent(const int* path, int n) const;
    NodeHdr* NodeAt(const int* path, int n) const;
    int TypeAt(const int* path, int n) const;
    void SetValueAt(int type, const void* bytes, int size, const int* path, int n);
    void SetNodeAtPath(NodeHdr* node, const int* path, int n);
    void InsertAtPath(int count, const int* path, int n);
    void DeleteAtPath(int count, const int* path, int n);
};

// A change of one table row. Making it performs the change: the table grows to row + 1
// and the row's former node (possibly none) is kept by the unit in exchange for `node`.
class NTabChgUndo final : public IUndo {
public:
    NTabChgUndo(NodeTab* table, int row, NodeHdr* node);
    ~NTabChgUndo() override;
    void Undo() override;
    void Redo() override;
    void GetName(StrBuf& name) const override;
    int64_t MemSize() const override;

    NodeTab* table;
    int row;
    NodeHdr* kept;
    int rowsBefore;
};

// A change of one list element. Making it performs the change: the list grows to
// index + 1 and one element of bytes is written; the old element is kept.
class ListChgUndo final : public IUndo {
public:
    ListChgUndo(ListHdr* list, int index, const void* bytes);
    ~ListChgUndo() override;
    void Undo() override;
    void Redo() override;
    void GetName(StrBuf& name) const override;
    int64_t MemSize() const override;

    ListHdr* list;
    int index;
    int elemSize;
    int countBefore;
    uint8_t* buffer;  // new bytes, then old bytes
};
