/*
 * Keeps a singly linked chain of heap records that the master owns; lookup, removal, totals and
 * cloning all walk it from the head.
 */
#include "scene/nodetree/nodescratch.h"

NodeScratch* NodeScratch::Clone() const { return new NodeScratch(tag, value); }

// On a 64-bit build: 8 for the virtual table pointer, 8 for next, 4 each for tag and value.
int64_t NodeScratch::Size() const { return 24; }

// Prepends without checking for duplicates, so the newest record hides older ones of its tag from
// Find.
void ScratchMaster::Add(NodeScratch* record) {
    if (!record) return;
    record->next = head;
    head = record;
}

NodeScratch* ScratchMaster::Find(int32_t tag) const {
    for (NodeScratch* r = head; r; r = r->next)
        if (r->tag == tag) return r;
    return nullptr;
}

void ScratchMaster::Remove(NodeScratch* record) {
    if (!record) return;
    // Walking the links rather than the records lets the head be unlinked like any other.
    for (NodeScratch** link = &head; *link; link = &(*link)->next) {
        if (*link == record) {
            *link = record->next;
            delete record;
            return;
        }
    }
}

// A missing tag and a stored 0 look the same.
int32_t ScratchMaster::GetValue(int32_t tag) const {
    NodeScratch* r = Find(tag);
    return r ? r->value : 0;
}

void ScratchMaster::SetValue(int32_t tag, int32_t value) {
    if (NodeScratch* r = Find(tag))
        r->value = value;
    else
        Add(new NodeScratch(tag, value));
}

void ScratchMaster::Clear() {
    while (head) {
        NodeScratch* next = head->next;
        delete head;
        head = next;
    }
}

void ScratchMaster::CloneInto(ScratchMaster& destination) const {
    if (!head || &destination == this) return;
    // The destination's chain is replaced; records it held would otherwise be lost.
    destination.Clear();
    // Appending at the tail keeps the order; Add would reverse it.
    NodeScratch** tail = &destination.head;
    for (NodeScratch* r = head; r; r = r->next) {
        NodeScratch* copy = r->Clone();
        copy->next = nullptr;
        *tail = copy;
        tail = &copy->next;
    }
}

int64_t ScratchMaster::TotalSize() const {
    int64_t total = 0;
    for (NodeScratch* r = head; r; r = r->next) total += r->Size();
    return total;
}
