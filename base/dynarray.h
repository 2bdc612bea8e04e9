#pragma once
// The program's growable array: data, count and capacity over malloc/realloc/free.
// Elements are plain bytes: they are copied and moved with memcpy/memmove and never
// constructed or destroyed, so only trivially copyable types may be stored.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <type_traits>
#include <utility>

// MinStep 0 grows by the common rule count + (3 * count + 32) / 8; a positive MinStep
// grows by count + max(3 * count / 8, MinStep) (the big mesh arrays).
template <typename T, int MinStep = 0>
class DynArray {
    static_assert(std::is_trivially_copyable_v<T>, "DynArray holds plain data only");

public:
    T* data = nullptr;
    int32_t count = 0;
    int32_t capacity = 0;

    DynArray() = default;
    ~DynArray() { Free(); }
    DynArray(const DynArray& other) { CopyFrom(other); }
    DynArray& operator=(const DynArray& other) {
        CopyFrom(other);
        return *this;
    }
    DynArray(DynArray&& other) noexcept
        : data(std::exchange(other.data, nullptr)),
          count(std::exchange(other.count, 0)),
          capacity(std::exchange(other.capacity, 0)) {}
    DynArray& operator=(DynArray&& other) noexcept {
        if (this != &other) {
            Free();
            data = std::exchange(other.data, nullptr);
            count = std::exchange(other.count, 0);
            capacity = std::exchange(other.capacity, 0);
        }
        return *this;
    }

    void Init() {
        data = nullptr;
        count = 0;
        capacity = 0;
    }
    void Free() {
        if (data) std::free(data);
        Init();
    }

    int Count() const { return count; }
    T* Data() { return data; }
    const T* Data() const { return data; }
    T* At(int i) { return data + i; }
    const T* At(int i) const { return data + i; }
    T& operator[](int i) { return data[i]; }
    const T& operator[](int i) const { return data[i]; }
    T* begin() { return data; }
    T* end() { return data + count; }
    const T* begin() const { return data; }
    const T* end() const { return data + count; }

    // The capacity a full array grows to, worked out in 64 bits and capped at the largest count.
    static int32_t GrownCapacity(int32_t n, int32_t minStep = MinStep) {
        const int64_t n64 = n;
        const int64_t grown =
            minStep > 0 ? n64 + std::max<int64_t>((3 * n64) >> 3, minStep) : n64 + ((3 * n64 + 32) >> 3);
        return int32_t(std::min<int64_t>(grown, INT32_MAX));
    }

    // The value is copied before the block moves: it may be an element of this array.
    void Push(const T& value) {
        if (count == capacity) return GrowAndInsert(count, value, MinStep);
        data[count++] = value;
    }
    void PushMin(const T& value, int32_t minStep) {
        if (count == capacity) return GrowAndInsert(count, value, minStep);
        data[count++] = value;
    }
    void PushNoGrow(const T& value) { data[count++] = value; }

    void Insert(int i, const T& value) {
        if (count == capacity) return GrowAndInsert(i, value, MinStep);
        const T v = value;
        if (i != count) std::memmove(data + i + 1, data + i, sizeof(T) * size_t(count - i));
        data[i] = v;
        ++count;
    }

    void Reserve(int32_t n) {
        if (capacity < n) SetCapacity(n);
    }
    void Resize(int32_t n) {
        Reserve(n);
        count = n;
    }
    void SetCapacity(int32_t n) {
        data = static_cast<T*>(std::realloc(data, sizeof(T) * size_t(n)));
        capacity = n;
    }

    void CopyFrom(const DynArray& other) {
        if (&other == this) return;
        Reserve(other.count);
        if (other.count > 0) std::memcpy(data, other.data, sizeof(T) * size_t(other.count));
        count = other.count;
    }
    void CopyIn(const T* src, int n) {
        if (n > 0) std::memcpy(data, src, sizeof(T) * size_t(n));
    }
    void ZeroFill() {
        if (count > 0) std::memset(static_cast<void*>(data), 0, sizeof(T) * size_t(count));
    }
    int FillMinusOne() requires std::is_same_v<T, int32_t> {
        for (int i = 0; i < count; ++i) data[i] = -1;
        return count;
    }
    void Clear() { count = 0; }

    void Sort(int (*compare)(const void*, const void*)) {
        if (count > 1) std::qsort(data, size_t(count), sizeof(T), compare);
    }

    // compare(element, key) answers <0, 0 or >0. Returns the index of an equal element, else
    // -1 with the insertion index in *insertAt.
    template <typename Key, typename Compare>
    int BinarySearch(const Key& key, Compare compare, int* insertAt = nullptr) const {
        int lo = -1, hi = count;
        while (hi - lo > 1) {
            int mid = (lo + hi) >> 1;
            int c = compare(data[mid], key);
            if (c < 0)
                lo = mid;
            else if (c > 0)
                hi = mid;
            else
                return mid;
        }
        if (insertAt) *insertAt = hi;
        return -1;
    }

private:
    void GrowAndInsert(int i, const T& value, int32_t minStep) {
        if (count == INT32_MAX) throw std::length_error("DynArray: too many elements");
        const T v = value;
        SetCapacity(GrownCapacity(count, minStep));
        if (i != count) std::memmove(data + i + 1, data + i, sizeof(T) * size_t(count - i));
        data[i] = v;
        ++count;
    }
};

using IntVec = DynArray<int32_t>;
using DblVec = DynArray<double>;
using PtrArray = DynArray<void*>;

// An array of pointers: At answers the pointer stored at i.
template <typename P>
class PtrList : public DynArray<P*> {
public:
    P* At(int i) const { return this->data[i]; }
};

// Comparison of int triples (12-byte elements, or the first three ints of 16-byte ones).
int CompareIntTriples(const void* a, const void* b);

// An int index in which any negative value means none.
struct IndexVal {
    int32_t value = -1;

    bool IsSet() const { return value >= 0; }
    void Reset() { value = -1; }
    int Get() const { return value; }
    void Assign(const IndexVal& other) { value = other.value; }
    bool Equals(const IndexVal& other) const { return value == other.value; }

    // The solver's names for the same handle.
    static bool Differs(const int* p, int v) { return *p != v; }
    static bool IsValid(const int* p) { return *p >= 0; }
    static void Invalidate(int* p) { *p = -1; }
};
using IntHandle = IndexVal;

struct IntPair {
    int32_t first = 0;
    int32_t second = 0;

    IntPair() = default;
    IntPair(int a, int b) : first(a), second(b) {}

    static int Compare(const IntPair& p, const IntPair& q) {
        if (p.first != q.first) return p.first < q.first ? -1 : 1;
        if (p.second != q.second) return p.second < q.second ? -1 : 1;
        return 0;
    }
    // Stores (min, max); answers 1 when the two were swapped.
    int SetOrdered(int a, int b) {
        first = std::min(a, b);
        second = std::max(a, b);
        return a > b ? 1 : 0;
    }
};

// Sparse index of (row, key) pairs; a pair's id is its position in `pairs`.
class PairIndex {
public:
    struct KeyId {
        int32_t key;
        int32_t id;
    };
    struct RowKey {
        int32_t row;
        int32_t key;
    };

    explicit PairIndex(int rowCount);
    ~PairIndex();
    PairIndex(const PairIndex&) = delete;
    PairIndex& operator=(const PairIndex&) = delete;

    int Add(int row, int key);
    int Find(int row, int key) const;

    int RowCount() const { return rowCount_; }
    DynArray<KeyId>* rows = nullptr;
    DynArray<RowKey> pairs;

private:
    int rowCount_ = 0;
};
