/*
 * Orders int triples by their first differing element, and numbers distinct (row, key) pairs. Each
 * row stays sorted by key for binary search, while pairs grows in order of first arrival.
 */
#include "base/dynarray.h"

int CompareIntTriples(const void* a, const void* b) {
    const int32_t* p = static_cast<const int32_t*>(a);
    const int32_t* q = static_cast<const int32_t*>(b);
    for (int k = 0; k < 3; ++k) {
        if (p[k] < q[k]) return -1;
        if (p[k] > q[k]) return 1;
    }
    return 0;
}

PairIndex::PairIndex(int rowCount) : rows(new DynArray<KeyId>[rowCount > 0 ? rowCount : 0]), rowCount_(rowCount) {}

PairIndex::~PairIndex() { delete[] rows; }

static int CompareKey(const PairIndex::KeyId& e, int key) { return e.key < key ? -1 : (e.key > key ? 1 : 0); }

int PairIndex::Add(int row, int key) {
    int at = 0;
    int found = rows[row].BinarySearch(key, CompareKey, &at);
    if (found >= 0) return rows[row][found].id;
    int id = pairs.Count();
    // Inserting at the failed search's position keeps the row sorted: with keys 3 and 8, key 5
    // goes to 1.
    rows[row].Insert(at, KeyId{key, id});
    pairs.Push(RowKey{row, key});
    return id;
}

int PairIndex::Find(int row, int key) const {
    int found = rows[row].BinarySearch(key, CompareKey);
    return found >= 0 ? rows[row][found].id : -1;
}
