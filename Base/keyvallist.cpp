/*
 * Keeps key and value texts as pairs sorted by the strcmp order of their keys, so lookup and
 * insertion share one kind of binary search. Pairs are created only in Set, which Merge and
 * assignment also go through, so a list owns its own copies of all its text. DropFrom is the
 * common deletion step behind Free, SetCapacity and Resize.
 */
#include "Base/keyvallist.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

char* DupText(const char* s) {
    if (!s) s = "";
    size_t n = std::strlen(s);
    char* r = static_cast<char*>(std::malloc(n + 1));
    if (!r) throw std::bad_alloc();
    std::memcpy(r, s, n + 1);
    return r;
}

// The texts come from malloc and the pair from new, so each needs its matching release.
void DeletePair(KeyValPair* p) {
    std::free(p->key);
    std::free(p->value);
    delete p;
}

}  // namespace

KeyValList& KeyValList::operator=(const KeyValList& other) {
    if (this != &other) {
        // Without the self check above, this would delete the pairs that Merge is about to read.
        Free();
        Merge(other);
    }
    return *this;
}

void KeyValList::Set(const char* key, const char* value) {
    if (!key) key = "";
    // lo and hi stay just outside the open range, so on a miss hi is the insertion place. With
    // keys a, c, e and a new d, mid 1 moves lo to 1, mid 2 moves hi to 2, and d goes in at 2.
    int lo = -1, hi = pairs.count;
    while (hi - lo > 1) {
        int mid = (lo + hi) / 2;
        int c = std::strcmp(pairs.data[mid]->key, key);
        if (c == 0) {
            // Copy before freeing: value may be this very text.
            char* copy = DupText(value);
            std::free(pairs.data[mid]->value);
            pairs.data[mid]->value = copy;
            return;
        }
        if (c > 0)
            hi = mid;
        else
            lo = mid;
    }
    auto* p = new KeyValPair{DupText(key), DupText(value)};
    pairs.Insert(hi, p);
}

int KeyValList::Find(const char* key) const {
    if (!key) key = "";
    int lo = -1, hi = pairs.count;
    while (hi - lo > 1) {
        int mid = (lo + hi) / 2;
        int c = std::strcmp(pairs.data[mid]->key, key);
        if (c == 0) return mid;
        if (c > 0)
            hi = mid;
        else
            lo = mid;
    }
    return -1;
}

// A missing key and a stored empty value both give ""; Find tells them apart.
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
    // Touching edges count as overlap, as x ranges 0..1 and 1..2 do, but an empty rectangle
    // overlaps nothing.
    if (IsEmpty() || other.IsEmpty()) return false;
    return std::max(x0, other.x0) <= std::min(x1, other.x1) && std::max(y0, other.y0) <= std::min(y1, other.y1);
}

LabelledText::LabelledText(const StrBuf& labelText, const StrBuf& bodyText, int v)
    : label(labelText), text(bodyText), value(v) {}
