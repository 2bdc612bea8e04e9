#pragma once
// Derived data hung off a scene node: a chain of records marked with four-character tags.
// The chain owns its records; it is cloned with the node, counted in its memory size and
// never written to the scene file.

#include <cstdint>

class NodeScratch {
public:
    NodeScratch() = default;
    NodeScratch(int32_t tag, int32_t value) : tag(tag), value(value) {}
    virtual ~NodeScratch() = default;
    // A new record with the same tag and value; subclasses copy their own data.
    virtual NodeScratch* Clone() const;
    // Memory size in bytes.
    virtual int64_t Size() const;

    NodeScratch* next = nullptr;
    int32_t tag = 0;
    int32_t value = 0;

protected:
    NodeScratch(const NodeScratch& other) : tag(other.tag), value(other.value) {}
    NodeScratch& operator=(const NodeScratch&) = delete;
};

class ScratchMaster {
public:
    ScratchMaster() = default;
    ~ScratchMaster() { Clear(); }
    ScratchMaster(const ScratchMaster&) = delete;
    ScratchMaster& operator=(const ScratchMaster&) = delete;

    void Add(NodeScratch* record);
    NodeScratch* Find(int32_t tag) const;
    NodeScratch* First() const { return head; }
    // Unlinks and destroys the record when it is in this chain; anything else is left alone.
    void Remove(NodeScratch* record);
    int32_t GetValue(int32_t tag) const;
    void SetValue(int32_t tag, int32_t value);
    void Clear();
    void DeleteAll() { Clear(); }
    // Replaces the destination's chain with clones of this one, in order; an empty chain
    // leaves the destination alone.
    void CloneInto(ScratchMaster& destination) const;
    int64_t TotalSize() const;

    NodeScratch* head = nullptr;
};
