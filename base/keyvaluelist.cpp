#include "base/keyvaluelist.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

void DeletePair(KeyValPair* p) {
    std::free(p->key);
    std::free(p->value);
    delete p;
}

// Keys are kept in strcmp order (bytes compared as unsigned).
int ComparePairKey(const KeyValPair* p, const char* key) { return std::strcmp(p->key, key); }

}  // namespace

KeyValList& KeyValList::operator=(const KeyValList& other) {
    if (this != &other) {
        Free();
        Merge(other);
    }
    return *this;
}

void KeyValList::Set(const char* key, const char* value) {
    if (!key) key = "";
    int at = 0;
    int i = pairs.BinarySearch(key, ComparePairKey, &at);
    if (i >= 0) {
        // Copy before freeing: value may be this very text.
        char* copy = DupText(value);
        std::free(pairs.data[i]->value);
        pairs.data[i]->value = copy;
        return;
    }
    auto* p = new KeyValPair{DupText(key), DupText(value)};
    pairs.Insert(at, p);
}

int KeyValList::Find(const char* key) const { return pairs.BinarySearch(key ? key : "", ComparePairKey); }

const char* KeyValList::Get(const char* key) const {
    int i = Find(key);
    return i < 0 ? "" : pairs.data[i]->value;
}

void KeyValList::Merge(const KeyValList& other) {
    // Merging a list into itself changes nothing; the count is fixed first either way.
    const int n = other.pairs.count;
    for (int i = 0; i < n; ++i) Set(other.pairs.data[i]->key, other.pairs.data[i]->value);
}

void KeyValList::DropFrom(int n) {
    for (int i = std::max(n, 0); i < pairs.count; ++i) DeletePair(pairs.data[i]);
    if (n < pairs.count) pairs.count = std::max(n, 0);
}

void KeyValList::Free() {
    DropFrom(0);
    pairs.Free();
}

void KeyValList::SetCapacity(int n) {
    if (n < 0) n = 0;
    // Pairs that would no longer fit are deleted rather than lost.
    DropFrom(n);
    if (n == 0)
        pairs.Free();
    else
        pairs.SetCapacity(n);
}

void KeyValList::Resize(int n) {
    if (n < 0) n = 0;
    pairs.Reserve(n);
    DropFrom(n);
}

bool RectD::Overlaps(const RectD& other) const {
    if (IsEmpty() || other.IsEmpty()) return false;
    return std::max(x0, other.x0) <= std::min(x1, other.x1) && std::max(y0, other.y0) <= std::min(y1, other.y1);
}

LabelledText::LabelledText(const StrBuf& labelText, const StrBuf& bodyText, int v)
    : label(labelText), text(bodyText), value(v) {}
