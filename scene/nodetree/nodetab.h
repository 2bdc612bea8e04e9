#pragma once
// The scene tree: node tables (numbered rows of child nodes), lists of fixed-size typed
// elements with a default element, and typed datums. Type codes name every datum and
// list element.

#include <cstdint>
#include <cstdio>
#include <new>
#include <typeinfo>

#include "scene/nodetree/nodescratch.h"

// Type codes of datums and list elements.
enum DatumType : int32_t {
    DT_NUL = 0,
    DT_NOD = 1,
    DT_LIS = 2,
    DT_INT = 3,
    DT_DBL = 4,
    DT_STR = 5,
    DT_VEC = 6,
    DT_XFM = 7,
    DT_SN_KEY = 8,
    DT_SN_HIST = 9,
    DT_XFKEY = 10,
    DT_FOVKEY = 11,
    DT_FACE = 12,
    DT_PNT = 13,
    DT_LAY = 14,
    DT_BLIP = 15,
    DT_MOTEST = 16,
    DT_ROTO_KEY = 17,
    DT_ENAKEY = 18,
    DT_INDIV = 19,
    DT_LEVKEY = 20,
    DT_ROIKEY = 21,
    DT_CHAR = 22,
    DT_AREALMAP = 23,
    DT_GENKEY = 24,
    DT_KEYSEL = 25,
    DT_INTARR = 26,
    DT_TEXTURE = 27,
    DT_ALPHAS = 28,
    DT_MTLINK = 29,
    DT_STROKEHDR = 30,
    DT_TRILINK = 31,
    DT_RUID = 32,
    DT_FVEC = 33,
    DT_FLT = 34,
    DT_HEXKEY = 35,
};

// "DT_NUL" ... "DT_HEXKEY", or "Unknown DT type".
const char* DatumTypeName(int type);
// Byte size of one value of the type as stored today; -1 for types without a fixed size
// (and for the container codes 0-2 and unknown codes).
int DatumTypeSize(int type);

namespace scene {
class QVSReader;  // scene-file record source
class QVSWriter;  // scene-file record sink
}  // namespace scene

class NodeHdr {
public:
    virtual ~NodeHdr() = default;
    // 1 table, 2 list, else the datum's type code.
    virtual int Kind() const = 0;
    // Scene-file records: true when the record was read or written whole. ReadSwapped reads
    // a stream of the other byte order. Dump lists the node as text, each line after the
    // prefix; false only when a nested dump failed.
    virtual bool Read(scene::QVSReader& reader) = 0;
    virtual bool ReadSwapped(scene::QVSReader& reader) = 0;
    virtual bool Write(scene::QVSWriter& writer) const = 0;
    virtual bool Dump(FILE* file, const char* prefix) const = 0;
    // A new deep copy owned by the caller.
    virtual NodeHdr* Clone() const = 0;
    // Estimated bytes held, for the undo memory limits.
    virtual int64_t MemSize() const = 0;
    virtual ScratchMaster* Scratch() = 0;

protected:
    NodeHdr() = default;
    NodeHdr(const NodeHdr&) = default;
    NodeHdr& operator=(const NodeHdr&) = default;
};

class NodeTab final : public NodeHdr, public ScratchMaster {
public:
    NodeTab() = default;
    ~NodeTab() override;
    NodeTab(const NodeTab&) = delete;
    NodeTab& operator=(const NodeTab&) = delete;

    int Kind() const override { return DT_NOD; }
    bool Read(scene::QVSReader& reader) override;
    bool ReadSwapped(scene::QVSReader& reader) override;
    bool Write(scene::QVSWriter& writer) const override;
    bool Dump(FILE* file, const char* prefix) const override;
    NodeTab* Clone() const override;
    int64_t MemSize() const override;
    ScratchMaster* Scratch() override { return this; }

    // Makes the table at least n rows long; new rows are empty.
    void GrowTo(int n);
    // Opens count empty rows at `at` (0 <= at <= rows).
    void InsertAt(int count, int at);
    // Destroys up to count rows from `at` and closes the gap.
    void DeleteAt(int count, int at);

    int Rows() const { return rows; }
    NodeHdr** RowAddress(int i) { return row + i; }
    // The node of row i, or null for an empty row or an index outside the table.
    NodeHdr* RowAt(int i) const { return (i >= 0 && i < rows) ? row[i] : nullptr; }

    // n new empty tables in one allocation, for a record that starts with many. Each is
    // deleted like any other; the storage goes with the last of them.
    static void NewEmptyTables(int n, NodeTab** out);
    void operator delete(NodeTab* table, std::destroying_delete_t);

    int32_t rows = 0;
    int32_t capacity = 0;
    NodeHdr** row = nullptr;

private:
    struct Batch;
    Batch* batch = nullptr;  // the shared allocation, or none for a table of its own
};

class ListHdr final : public NodeHdr, public ScratchMaster {
public:
    ListHdr() = default;
    // A list of `type` elements of `size` bytes whose default element is a copy of dflt.
    ListHdr(int type, const void* dflt, int size);
    ~ListHdr() override;
    ListHdr(const ListHdr&) = delete;
    ListHdr& operator=(const ListHdr&) = delete;

    int Kind() const override { return DT_LIS; }
    bool Read(scene::QVSReader& reader) override;
    bool ReadSwapped(scene::QVSReader& reader) override;
    bool Write(scene::QVSWriter& writer) const override;
    bool Dump(FILE* file, const char* prefix) const override;
    ListHdr* Clone() const override;
    int64_t MemSize() const override;
    ScratchMaster* Scratch() override { return this; }

    // Makes the list at least n elements long; new elements are copies of the default.
    void GrowTo(int n);
    // Makes the list at least n elements long in storage of exactly n elements when it must
    // grow, leaving the new elements unwritten: for a caller that writes every one of them.
    void GrowToUnfilled(int n);
    // Inserts count default elements at `at` (0 <= at <= count).
    void InsertAt(int count, int at);
    // Removes up to count elements from `at`.
    void DeleteAt(int count, int at);

    int Count() const { return count; }
    int ElemSize() const { return elemSize; }
    int ElemType() const { return elemType; }
    uint8_t* Default() const { return dflt; }
    uint8_t* ElemAddress(int i) const { return data + int64_t(i) * elemSize; }

    uint8_t* dflt = nullptr;
    uint8_t* data = nullptr;
    int32_t elemType = 0;
    int32_t elemSize = 0;
    int32_t count = 0;
    int32_t capacity = 0;
    int32_t step = 32;
};

class Datum final : public NodeHdr {
public:
    explicit Datum(int type) : type(type) {}
    // Allocates size bytes and copies them from bytes when given; without bytes the contents
    // are undefined. A large block freed by a datum is kept for the next datum of its size.
    Datum(int type, const void* bytes, int size);
    ~Datum() override;
    Datum(const Datum&) = delete;
    Datum& operator=(const Datum&) = delete;

    int Kind() const override { return type; }
    bool Read(scene::QVSReader& reader) override;
    bool ReadSwapped(scene::QVSReader& reader) override;
    bool Write(scene::QVSWriter& writer) const override;
    bool Dump(FILE* file, const char* prefix) const override;
    Datum* Clone() const override;
    int64_t MemSize() const override { return 40 + int64_t(size); }
    ScratchMaster* Scratch() override { return nullptr; }

    int Type() const { return type; }
    int Size() const { return size; }
    uint8_t* Data() const { return data; }

    int32_t type = 0;
    int32_t size = 0;
    uint8_t* data = nullptr;
};

// The class of a node, told without a virtual call. The node classes are final, so a node's
// type_info names its class exactly; comparing addresses settles every node made in this
// image, and a type_info copied into another image is matched by name.
enum class NodeClass { kNone, kTable, kList, kDatum };

NodeClass NodeClassByName(const std::type_info& type);

inline NodeClass ClassOf(const NodeHdr* node) {
    if (!node) return NodeClass::kNone;
    const std::type_info& type = typeid(*node);
    if (&type == &typeid(NodeTab)) return NodeClass::kTable;
    if (&type == &typeid(Datum)) return NodeClass::kDatum;
    if (&type == &typeid(ListHdr)) return NodeClass::kList;
    return NodeClassByName(type);
}

// The node as its own class, or null when it is missing or of another class.
inline NodeTab* AsTable(NodeHdr* node) {
    return ClassOf(node) == NodeClass::kTable ? static_cast<NodeTab*>(node) : nullptr;
}
inline ListHdr* AsList(NodeHdr* node) {
    return ClassOf(node) == NodeClass::kList ? static_cast<ListHdr*>(node) : nullptr;
}
inline Datum* AsDatum(NodeHdr* node) {
    return ClassOf(node) == NodeClass::kDatum ? static_cast<Datum*>(node) : nullptr;
}
inline const NodeTab* AsTable(const NodeHdr* node) { return AsTable(const_cast<NodeHdr*>(node)); }
inline const ListHdr* AsList(const NodeHdr* node) { return AsList(const_cast<NodeHdr*>(node)); }
inline const Datum* AsDatum(const NodeHdr* node) { return AsDatum(const_cast<NodeHdr*>(node)); }
