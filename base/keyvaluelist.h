#pragma once
// KeyValList: a small dictionary of text keys to text values, kept sorted by key in byte
// order (strcmp), keys unique; image metadata and per-frame side-file records use it. Also a
// few small records: a pair of texts, a rectangle of doubles and a labelled text.

#include <cstdint>

#include "base/dynarray.h"
#include "base/strbuf.h"

struct KeyValPair {
    char* key;    // owned malloc'd copy
    char* value;  // owned malloc'd copy
};

class KeyValList {
public:
    DynArray<KeyValPair*> pairs;

    KeyValList() = default;
    ~KeyValList() { Free(); }
    KeyValList(const KeyValList& other) { Merge(other); }
    KeyValList& operator=(const KeyValList& other);

    // Replaces the value of an existing key, else inserts the pair in key order. Null is the
    // empty text; value may be one of this list's own texts.
    void Set(const char* key, const char* value);
    // Index of the pair with exactly this key; -1 when none.
    int Find(const char* key) const;
    // The value of the key; the empty text (never null) when it is missing.
    const char* Get(const char* key) const;
    // Set of every pair of other, in its order; pairs of this list that other lacks stay.
    void Merge(const KeyValList& other);

    int Count() const { return pairs.count; }
    // Key / value of pair i in key order; the empty text outside the list.
    const char* Key(int i) const { return i >= 0 && i < pairs.count ? pairs.data[i]->key : ""; }
    const char* Value(int i) const { return i >= 0 && i < pairs.count ? pairs.data[i]->value : ""; }

    // Deletes every pair and frees the array; the list is then empty.
    void Free();

    // Capacity: reserve at least n entries; set the capacity to exactly n; resize to n
    // entries. Pairs beyond a smaller n are deleted; a resize never adds pairs, since a pair
    // without a key cannot be placed in the order.
    void Reserve(int n) { pairs.Reserve(n); }
    void SetCapacity(int n);
    void Resize(int n);

private:
    void DropFrom(int n);
};

struct TextPair {
    StrBuf first;
    StrBuf second;

    TextPair() = default;
    TextPair(const TextPair& other) = default;
    TextPair& operator=(const TextPair& other) = default;

    bool operator==(const TextPair& other) const {
        return first.Compare(other.first) == 0 && second.Compare(other.second) == 0;
    }
};

struct RectD {
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // lower and upper corner

    bool IsEmpty() const { return x0 > x1 || y0 > y1; }
    // Both non-empty and sharing at least one point (touching edges count).
    bool Overlaps(const RectD& other) const;
};

struct LabelledText {
    StrBuf label;
    StrBuf text;
    int32_t value = 0;

    LabelledText() = default;
    LabelledText(const StrBuf& label, const StrBuf& text, int value);

    void SetLabel(const StrBuf& newLabel) { label.Assign(newLabel); }
    bool LabelIs(const char* s) const { return label.CompareC(s) == 0; }
};
