#pragma once
// Arrays of fixed blocks of 16384 entries reached through a growable array of block pointers:
// entries never move once written, growth never copies them, and an entry is found with a
// shift and a mask. Used for span lists and other large lists built and reset every frame.

#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>

template <class T, bool ZeroFill = false>
class BlockArray {
    static_assert(std::is_trivially_copyable_v<T>, "entries are moved as bytes");

public:
    static constexpr int kShift = 14;
    static constexpr int kBlockSize = 1 << kShift;
    static constexpr int kMask = kBlockSize - 1;

    BlockArray() = default;
    ~BlockArray() {
        for (int b = 0; b < blockCount_; ++b) std::free(blocks_[b]);
        std::free(blocks_);
    }
    BlockArray(const BlockArray&) = delete;
    BlockArray& operator=(const BlockArray&) = delete;

    int Count() const { return count_; }
    int BlockCount() const { return blockCount_; }
    int BlockCapacity() const { return blockCapacity_; }

    T& operator[](int i) { return blocks_[i >> kShift][i & kMask]; }
    const T& operator[](int i) const { return blocks_[i >> kShift][i & kMask]; }

    void Append(const T& entry) {
        if ((count_ >> kShift) >= blockCount_) AddBlock();
        (*this)[count_] = entry;
        ++count_;
    }

    // A count that is an exact multiple of the block size already has the next block.
    void Resize(int n) {
        while ((n >> kShift) >= blockCount_) AddBlock();
        count_ = n;
    }

    // Empties the array and keeps its blocks for the next use.
    void Reset() { count_ = 0; }

    // The block-pointer capacity after c: steps of 256 while they are small, then by 3/8.
    static constexpr int NextBlockCapacity(int c) { return 3 * c <= 2055 ? c + 256 : c + (3 * c) / 8; }

private:
    void AddBlock() {
        if (blockCount_ == blockCapacity_) {
            const int next = NextBlockCapacity(blockCapacity_);
            void* grown = std::realloc(blocks_, sizeof(T*) * size_t(next));
            if (!grown) throw std::bad_alloc();
            blocks_ = static_cast<T**>(grown);
            blockCapacity_ = next;
        }
        void* block = ZeroFill ? std::calloc(kBlockSize, sizeof(T)) : std::malloc(sizeof(T) * kBlockSize);
        if (!block) throw std::bad_alloc();
        blocks_[blockCount_++] = static_cast<T*>(block);
    }

    T** blocks_ = nullptr;
    int blockCount_ = 0;
    int blockCapacity_ = 0;
    int count_ = 0;
};

// Span lists filed by row bucket, one list per producer and bucket: the smallest power of two
// not below twice the producers, and at least 16, so rows spread over the resolving workers.
constexpr int RowBucketCount(int producers) {
    int b = 16;
    while (b < 2 * producers) b *= 2;
    return b;
}
