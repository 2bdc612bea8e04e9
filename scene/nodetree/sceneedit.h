#pragma once
// Undo units of the structure edits of tables and lists (the edits themselves are Scene
// members). Making a unit performs its change; Undo and Redo put either state back.

#include <cstdint>

#include "base/strbuf.h"
#include "base/undo.h"
#include "scene/nodetree/nodetab.h"

// A list's default element: new bytes, then old bytes.
class ListDefaultUndo final : public IUndo {
public:
    ListDefaultUndo(ListHdr* list, const void* bytes);
    ~ListDefaultUndo() override;
    ListDefaultUndo(const ListDefaultUndo&) = delete;
    ListDefaultUndo& operator=(const ListDefaultUndo&) = delete;
    void Undo() override;
    void Redo() override;
    void GetName(StrBuf& name) const override { name.AssignC("List Default Change"); }
    int64_t MemSize() const override { return 40 + 2 * int64_t(size); }

    ListHdr* list;
    int size;
    uint8_t* buffer;
};

// count empty rows opened at position.
class InsNTUndo final : public IUndo {
public:
    InsNTUndo(NodeTab* table, int position, int count);
    void Undo() override;
    void Redo() override;
    void GetName(StrBuf& name) const override { name.AssignC("Insert into Node Tab"); }
    int64_t MemSize() const override { return 32; }

    NodeTab* table;
    int position;
    int count;
    int rowsBefore;
};

// count default elements inserted at position.
class InsListUndo final : public IUndo {
public:
    InsListUndo(ListHdr* list, int position, int count);
    void Undo() override;
    void Redo() override;
    void GetName(StrBuf& name) const override { name.AssignC("Insert into List"); }
    int64_t MemSize() const override { return 32; }

    ListHdr* list;
    int position;
    int count;
    int countBefore;
};

// count rows removed at position; the rows are emptied first by NTabChgUndo units, which
// keep their nodes, so this unit owns nothing.
class DelNTUndo final : public IUndo {
public:
    DelNTUndo(NodeTab* table, int position, int count);
    void Undo() override;
    void Redo() override;
    void GetName(StrBuf& name) const override { name.AssignC("Delete from Node Tab"); }
    int64_t MemSize() const override { return 32; }

    NodeTab* table;
    int position;
    int count;
    int rowsBefore;
};

// count elements removed at position, their bytes kept.
class DelListUndo final : public IUndo {
public:
    DelListUndo(ListHdr* list, int position, int count);
    ~DelListUndo() override;
    DelListUndo(const DelListUndo&) = delete;
    DelListUndo& operator=(const DelListUndo&) = delete;
    void Undo() override;
    void Redo() override;
    void GetName(StrBuf& name) const override { name.AssignC("Delete from List"); }
    int64_t MemSize() const override { return 40 + int64_t(size) * count; }

    ListHdr* list;
    int position;
    int count;
    int countBefore;
    int size;
    uint8_t* buffer;
};

// Rows position and position + 1 exchanged.
class SwapNTUndo final : public IUndo {
public:
    SwapNTUndo(NodeTab* table, int position);
    void Undo() override { Swap(); }
    void Redo() override { Swap(); }
    void GetName(StrBuf& name) const override { name.AssignC("Swap in Node Tab"); }
    int64_t MemSize() const override { return 24; }
    void Swap();

    NodeTab* table;
    int position;
};

// Elements position and position + 1 exchanged.
class SwapListUndo final : public IUndo {
public:
    SwapListUndo(ListHdr* list, int position);
    void Undo() override { Swap(); }
    void Redo() override { Swap(); }
    void GetName(StrBuf& name) const override { name.AssignC("Swap in List"); }
    int64_t MemSize() const override { return 24; }
    void Swap();

    ListHdr* list;
    int position;
};
