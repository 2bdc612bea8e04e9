#pragma once
// The prepared frames of one shot's frame cache, indexed by frame position, each with a copy
// of the settings it was prepared with; registered with the frame-memory budget, which may
// evict from it for any shot. Every operation runs under the budget lock (re-entrant) except
// CopyFlags, which takes only the flags lock. Positions below 0, and positions whose arrays
// cannot grow, are never stored. Nothing allocates while the budget lock is held.

#include <cstdint>
#include <mutex>
#include <vector>

#include "base/framemembudget.h"

class FramePrepSettings;
class ImgBuffer;

class FrameStore final : public FrameMemStore {
public:
    static constexpr int kInitialFlagsCapacity = 8000;
    static constexpr int kInitialEntriesCapacity = 1000;

    FrameStore();
    ~FrameStore();
    FrameStore(const FrameStore&) = delete;
    FrameStore& operator=(const FrameStore&) = delete;

    // Stores the image (one reference added) at the settings' position, replacing what was
    // there; a null image only removes. 1 when the image was stored.
    int Insert(const FramePrepSettings& settings, ImgBuffer* image);
    // The image with one reference added when the position holds one prepared with settings
    // equal to the request (request first); else null.
    ImgBuffer* Lookup(const FramePrepSettings& settings);
    int Contains(const FramePrepSettings& settings);
    int DropIfStale(const FramePrepSettings& settings);
    int DropOutside(int first, int last);
    void Drop(int position);
    void Clear();
    void EvictFarthest(int position) override;
    // Position flagged; the bounds are left for UpdateBounds.
    void Remove(int position);
    void UpdateBounds();
    void CopyFlags(std::vector<uint8_t>& out);
    int ChangedSinceLastAsked();

    int Count() override;
    int LastAccessed() override;
    // Of the image at the lowest position; 4 when empty.
    int FirstFrameWidth();
    int FirstFrameHeight();
    void FirstFrameSize(int& width, int& height);
    // Bytes held / frame count; 1000 when empty.
    int64_t AverageFrameBytes();
    int GetMaxFrames();
    void SetMaxFrames(int n);

    int Lowest();
    int Highest();
    int64_t BytesHeld();
    int FlagsCapacity();
    int EntriesCapacity();

private:
    struct Entry {
        FramePrepSettings* settings;
        ImgBuffer* image;
        int64_t charged;  // what the entry added to the budget; Remove subtracts exactly this
    };
    // A flags buffer; replaced ones stay linked until the store ends.
    struct FlagBlock {
        FlagBlock* retired;
        uint8_t bytes[1];
    };
    static FlagBlock* NewFlagBlock(int64_t capacity);
    bool Flagged(int p) const { return p >= 0 && p < flagsCount_ && flags_->bytes[p]; }
    // Budget lock held, capacities enough for p.
    int InsertLocked(int p, FramePrepSettings* copy, ImgBuffer* image);

    Entry* entries_ = nullptr;
    int entriesCount_ = 0;
    int entriesCapacity_ = 0;
    FlagBlock* flags_ = nullptr;
    int flagsCount_ = 0;
    int flagsCapacity_ = 0;
    std::mutex flagsLock_;
    int lowest_ = -1;
    int highest_ = -1;
    int frameCount_ = 0;
    int maxFrames_ = 0;
    int lastAccessed_ = -1;
    int changeCounter_ = 0;
    int lastReported_ = -1;
    int64_t bytesHeld_ = 0;
};
