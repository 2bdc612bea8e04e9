/*
 * Keeps one shot's prepared frames in an array indexed by position, with a parallel array of flag
 * bytes telling which positions are filled. An insert empties the position, grows both arrays
 * outside the budget lock if they are short, then evicts until there is room and records the
 * frame. Removal gives the recorded bytes back to the budget and leaves the bounds to be corrected
 * by the caller. Once constructed, the flag bytes, their count and the block pointer change only
 * with both locks held, so either lock is enough to read them.
 */
#include "shot/sources/framestore.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "image/imgbuffer.h"
#include "shot/sources/frameprepsettings.h"

namespace {

using Guard = std::lock_guard<std::recursive_mutex>;

int64_t ImageBytes(ImgBuffer* image) { return int64_t(image->PixelBytes()) + int64_t(image->MaskBytes()); }

}  // namespace

FrameStore::FlagBlock* FrameStore::NewFlagBlock(int64_t capacity) {
    void* block = std::calloc(1, sizeof(FlagBlock) + size_t(capacity));
    return static_cast<FlagBlock*>(block);
}

FrameStore::FrameStore() {
    flags_ = NewFlagBlock(kInitialFlagsCapacity);
    entries_ = static_cast<Entry*>(std::calloc(kInitialEntriesCapacity, sizeof(Entry)));
    // A constructor that throws gets no destructor call, so whichever array was obtained is freed
    // here; freeing null is harmless.
    if (!flags_ || !entries_) {
        std::free(flags_);
        std::free(entries_);
        throw std::bad_alloc();
    }
    flagsCapacity_ = kInitialFlagsCapacity;
    entriesCapacity_ = kInitialEntriesCapacity;
    // Registered last, when both arrays exist, because the budget may call into the store from
    // then on.
    FrameMemBudget::Register(this);
}

FrameStore::~FrameStore() {
    // Clear returns the held bytes to the budget while the store is still registered, and gives up
    // the settings copies and image references that freeing the raw array would leak.
    Clear();
    FrameMemBudget::Unregister(this);
    for (FlagBlock* b = flags_; b;) {
        FlagBlock* next = b->retired;
        std::free(b);
        b = next;
    }
    std::free(entries_);
}

int FrameStore::Insert(const FramePrepSettings& settings, ImgBuffer* image) {
    const int p = settings.position;
    if (p < 0) return 0;
    // The copy is made before the budget lock is taken.
    std::unique_ptr<FramePrepSettings> copy;
    if (image) {
        copy.reset(new (std::nothrow) FramePrepSettings());
        if (copy) {
            try {
                copy->Copy(settings);
            } catch (const std::bad_alloc&) {
                copy.reset();
            }
        }
    }
    // Growth leads to another pass, because other threads may have filled p, grown the arrays or
    // cleared the store while the lock was free, so every check is made again.
    for (;;) {
        int64_t wantFlags = 0, wantEntries = 0;
        {
            Guard hold(FrameMemBudget::Mutex());
            if (Flagged(p)) {
                Remove(p);
                UpdateBounds();
            }
            if (!image || !copy) return 0;
            // Both counts are raised and reset together, so a position below flagsCount_ already
            // has room in both arrays.
            if (p >= flagsCount_) {
                if (flagsCapacity_ < int64_t(p) + 1) {
                    // Doubled in 64 bits until it covers p: position 20000 takes 8000 through
                    // 16000 to 32000.
                    wantFlags = flagsCapacity_ > 0 ? flagsCapacity_ : 1;
                    while (wantFlags < int64_t(p) + 1) wantFlags *= 2;
                }
                if (entriesCapacity_ < int64_t(p) + 1) wantEntries = int64_t(p) + 1001;
            }
            // Runs under the same lock hold as the capacity check; the entry takes over the copy.
            if (wantFlags == 0 && wantEntries == 0) return InsertLocked(p, copy.release(), image);
        }
        // Grown outside the lock; a position beyond what 32-bit counts can reach is not cached.
        if (wantFlags > INT32_MAX || wantEntries > INT32_MAX) return 0;
        FlagBlock* flags = wantFlags ? NewFlagBlock(wantFlags) : nullptr;
        Entry* entries = wantEntries ? static_cast<Entry*>(std::calloc(size_t(wantEntries), sizeof(Entry))) : nullptr;
        if ((wantFlags && !flags) || (wantEntries && !entries)) {
            std::free(flags);
            std::free(entries);
            return 0;
        }
        Entry* oldEntries = nullptr;
        {
            Guard hold(FrameMemBudget::Mutex());
            // If another thread has already grown the block this far, this one stays non-null and
            // is freed below.
            if (flags && flagsCapacity_ < wantFlags) {
                // Taken inside the budget lock, as in the other writers; the reverse order could
                // deadlock.
                std::lock_guard<std::mutex> f(flagsLock_);
                std::memcpy(flags->bytes, flags_->bytes, size_t(flagsCount_));
                flags->retired = flags_;  // old readers keep a valid block
                flags_ = flags;
                flagsCapacity_ = int(wantFlags);
                flags = nullptr;
            }
            if (entries && entriesCapacity_ < wantEntries) {
                std::memcpy(entries, entries_, sizeof(Entry) * size_t(entriesCount_));
                oldEntries = entries_;
                entries_ = entries;
                entriesCapacity_ = int(wantEntries);
                entries = nullptr;
            }
        }
        std::free(flags);
        std::free(entries);
        // Old entries need no retiring: they are read only under the budget lock, which was held
        // during the swap.
        std::free(oldEntries);
    }
}

// The position must already be empty, otherwise the old entry would be overwritten without giving
// back its image, copy and charge.
int FrameStore::InsertLocked(int p, FramePrepSettings* copy, ImgBuffer* image) {
    if (maxFrames_ > 0)
        while (frameCount_ >= maxFrames_ && frameCount_ > 0) EvictFarthest(p);
    const int64_t size = ImageBytes(image);
    // Eviction comes before the entry is recorded, so the new frame cannot be its own victim. Once
    // EvictOne returns false, the frame is stored even above the limit.
    while (FrameMemBudget::BytesInUse() + size >= FrameMemBudget::Limit() - FrameMemBudget::PressureReduction() &&
           FrameMemBudget::EvictOne()) {
    }
    if (p >= flagsCount_) {
        {
            std::lock_guard<std::mutex> f(flagsLock_);
            std::memset(flags_->bytes + flagsCount_, 0, size_t(p + 1 - flagsCount_));
            flagsCount_ = p + 1;
        }
        if (p >= entriesCount_) {
            std::memset(static_cast<void*>(entries_ + entriesCount_), 0, sizeof(Entry) * size_t(p + 1 - entriesCount_));
            entriesCount_ = p + 1;
        }
    }
    entries_[p] = Entry{copy, image, size};
    bytesHeld_ += size;
    FrameMemBudget::AddBytesInUse(size);
    image->AddRef();
    {
        std::lock_guard<std::mutex> f(flagsLock_);
        flags_->bytes[p] = 1;
    }
    ++frameCount_;
    if (lowest_ < 0 || p < lowest_) lowest_ = p;
    if (p > highest_) highest_ = p;
    lastAccessed_ = p;
    ++changeCounter_;
    FrameMemBudget::Touch(this);
    return 1;
}

ImgBuffer* FrameStore::Lookup(const FramePrepSettings& settings) {
    Guard hold(FrameMemBudget::Mutex());
    const int p = settings.position;
    if (!Flagged(p) || !settings.Equals(*entries_[p].settings)) return nullptr;
    ImgBuffer* image = entries_[p].image;
    // Referenced under the lock, so a later eviction cannot destroy the image the caller holds.
    image->AddRef();
    lastAccessed_ = p;
    FrameMemBudget::Touch(this);
    return image;
}

int FrameStore::Contains(const FramePrepSettings& settings) {
    Guard hold(FrameMemBudget::Mutex());
    const int p = settings.position;
    return Flagged(p) && settings.Equals(*entries_[p].settings) ? 1 : 0;
}

void FrameStore::Remove(int p) {
    Guard hold(FrameMemBudget::Mutex());
    if (!Flagged(p)) return;
    Entry& e = entries_[p];
    delete e.settings;
    if (e.image) {
        bytesHeld_ -= e.charged;
        FrameMemBudget::AddBytesInUse(-e.charged);
        e.image->Release();
    }
    e = Entry{nullptr, nullptr, 0};
    --frameCount_;
    {
        std::lock_guard<std::mutex> f(flagsLock_);
        flags_->bytes[p] = 0;
    }
    ++changeCounter_;
}

// The bounds only move inward, since inserts have already widened them. With frames at 5, 9 and
// 12, removing 5 walks lowest_ up to 9 and leaves highest_ at 12.
void FrameStore::UpdateBounds() {
    Guard hold(FrameMemBudget::Mutex());
    if (frameCount_ <= 0) {
        lowest_ = highest_ = -1;
        return;
    }
    if (lowest_ < 0) lowest_ = 0;
    while (lowest_ < flagsCount_ && !flags_->bytes[lowest_]) ++lowest_;
    if (lowest_ >= flagsCount_) lowest_ = -1;
    if (highest_ >= flagsCount_) highest_ = flagsCount_ - 1;
    while (highest_ >= 0 && !flags_->bytes[highest_]) --highest_;
}

void FrameStore::EvictFarthest(int p) {
    Guard hold(FrameMemBudget::Mutex());
    if (lowest_ < 0 || highest_ < 0) return;
    // With 10 and 20 held and p at 12, the distances are 8 and 2, so 20 goes; a tie drops the
    // lowest.
    Remove(highest_ - p > p - lowest_ ? highest_ : lowest_);
    UpdateBounds();
}

int FrameStore::DropOutside(int first, int last) {
    Guard hold(FrameMemBudget::Mutex());
    int removed = 0;
    // Keeps first to last inclusive: 3 to 5 of eight positions removes 2, 1, 0, 6 and 7. Remove
    // does not use the bounds, so one update at the end is enough.
    for (int p = std::min(flagsCount_, first) - 1; p >= 0; --p)
        if (Flagged(p)) {
            Remove(p);
            ++removed;
        }
    for (int p = std::max(last + 1, 0); p < flagsCount_; ++p)
        if (Flagged(p)) {
            Remove(p);
            ++removed;
        }
    UpdateBounds();
    return removed;
}

int FrameStore::DropIfStale(const FramePrepSettings& settings) {
    Guard hold(FrameMemBudget::Mutex());
    const int p = settings.position;
    if (!Flagged(p) || settings.Equals(*entries_[p].settings)) return 0;
    Remove(p);
    UpdateBounds();
    return 1;
}

void FrameStore::Drop(int p) {
    Guard hold(FrameMemBudget::Mutex());
    if (!Flagged(p)) return;
    Remove(p);
    UpdateBounds();
}

void FrameStore::Clear() {
    Guard hold(FrameMemBudget::Mutex());
    // Goes through Remove so that charges, copies and references are given back and each dropped
    // frame counts as a change. The arrays keep their capacity.
    for (int p = 0; p < flagsCount_; ++p)
        if (flags_->bytes[p]) Remove(p);
    {
        std::lock_guard<std::mutex> f(flagsLock_);
        flagsCount_ = 0;
    }
    entriesCount_ = 0;
    lowest_ = highest_ = -1;
    frameCount_ = 0;
    bytesHeld_ = 0;
}

void FrameStore::CopyFlags(std::vector<uint8_t>& out) {
    // Sized outside the flags lock: a thread holding it never allocates.
    for (;;) {
        // With a vector that is too small, the first pass learns the count, the reserve happens
        // unlocked and the next pass copies. If the count outgrew the reserve meanwhile, it goes
        // round again.
        size_t n;
        {
            std::lock_guard<std::mutex> f(flagsLock_);
            n = size_t(flagsCount_);
            if (out.capacity() >= n) {
                out.resize(n);  // within capacity: no allocation
                std::memcpy(out.data(), flags_->bytes, n);
                return;
            }
        }
        out.reserve(n);
    }
}

// The first call reports a change, since lastReported_ starts at -1 and the counter at 0. The
// state is shared, so one caller's question clears the change for the others.
int FrameStore::ChangedSinceLastAsked() {
    Guard hold(FrameMemBudget::Mutex());
    const int changed = changeCounter_ != lastReported_ ? 1 : 0;
    lastReported_ = changeCounter_;
    return changed;
}

int FrameStore::Count() {
    Guard hold(FrameMemBudget::Mutex());
    return frameCount_;
}

int FrameStore::LastAccessed() {
    Guard hold(FrameMemBudget::Mutex());
    return lastAccessed_;
}

int FrameStore::FirstFrameWidth() {
    Guard hold(FrameMemBudget::Mutex());
    return lowest_ >= 0 && entries_[lowest_].image ? entries_[lowest_].image->Width() : 4;
}

int FrameStore::FirstFrameHeight() {
    Guard hold(FrameMemBudget::Mutex());
    return lowest_ >= 0 && entries_[lowest_].image ? entries_[lowest_].image->Height() : 4;
}

// One lock hold spans both calls, so width and height come from the same image.
void FrameStore::FirstFrameSize(int& width, int& height) {
    Guard hold(FrameMemBudget::Mutex());
    width = FirstFrameWidth();
    height = FirstFrameHeight();
}

int64_t FrameStore::AverageFrameBytes() {
    Guard hold(FrameMemBudget::Mutex());
    return frameCount_ > 0 ? bytesHeld_ / frameCount_ : 1000;
}

int FrameStore::GetMaxFrames() {
    Guard hold(FrameMemBudget::Mutex());
    return maxFrames_;
}

// Takes effect at the next insert, which evicts until fewer than n frames remain before adding its
// own; zero or less means no limit.
void FrameStore::SetMaxFrames(int n) {
    Guard hold(FrameMemBudget::Mutex());
    maxFrames_ = n;
}

int FrameStore::Lowest() {
    Guard hold(FrameMemBudget::Mutex());
    return lowest_;
}

int FrameStore::Highest() {
    Guard hold(FrameMemBudget::Mutex());
    return highest_;
}

int64_t FrameStore::BytesHeld() {
    Guard hold(FrameMemBudget::Mutex());
    return bytesHeld_;
}

int FrameStore::FlagsCapacity() {
    Guard hold(FrameMemBudget::Mutex());
    return flagsCapacity_;
}

int FrameStore::EntriesCapacity() {
    Guard hold(FrameMemBudget::Mutex());
    return entriesCapacity_;
}
