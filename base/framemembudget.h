#pragma once
// The process-wide account of the memory that cached frames hold: the limit (from the RAM
// cache preference), the bytes in use summed over every registered frame store, a memory
// pressure that shrinks the effective budget by 50 MiB per unit, and eviction from the least
// recently used stores. One re-entrant lock guards it all; the stores run every operation
// under it. Nothing may allocate while holding it, so that an out-of-memory handler (its own
// lock, then this one) can never deadlock against a store or enter a half-done operation.

#include <cstdint>
#include <mutex>

// What the budget needs of a frame store; the stores themselves live in the shot layer.
class FrameMemStore {
public:
    // Cached frames; the budget lock is held by the caller.
    virtual int Count() = 0;
    // The position last inserted or found; -1 at first.
    virtual int LastAccessed() = 0;
    // Drops one frame, the cached end farther from position, subtracting its bytes.
    virtual void EvictFarthest(int position) = 0;

protected:
    ~FrameMemStore() = default;
};

class FrameMemBudget {
public:
    // Limits below this are raised to it.
    static constexpr int64_t kMinLimit = 134217728;  // 128 MiB
    // The limit before anything sets one.
    static constexpr int64_t kInitialLimit = 1073741824;  // 1 GiB
    static constexpr int64_t kPressureUnit = 52428800;    // 50 MiB
    // AddPressure evicts at most this many frames.
    static constexpr int kMaxPressureEvictions = 12;

    // Back to the start values: no store, limit 1 GiB, no pressure, 0 bytes in use.
    static void Init();
    static void Destroy();
    static void Lock();
    static void Unlock();
    static std::recursive_mutex& Mutex();

    // Register grows the registry before it takes the lock; a store that cannot be recorded
    // (no memory) is simply never evicted from.
    static void Register(FrameMemStore* store);
    static void Unregister(FrameMemStore* store);
    // Lock held: moves the store to the most recently used end.
    static void Touch(FrameMemStore* store);
    // Lock held: evicts one frame from the least recently used store holding more than 3;
    // 1 when it did.
    static int EvictOne();
    // Pressure + 1, then up to 12 evictions; the number evicted.
    static int AddPressure();
    // Pressure - 1/16 (not below 0), reduction recomputed (the effective budget never below
    // 128 MiB), then evictions down to the effective budget.
    static void DecayPressure();
    static int HasPressure();
    // Read-ahead holds off while memory pressure lasts.
    static int IsPaused() { return HasPressure(); }
    // Bytes in use over max(effective budget, 1) above 0.95.
    static int IsNearlyFull();
    // Limit - reduction - bytes in use; may be negative.
    static int64_t FreeBytes();
    // Stores max(bytes, kMinLimit), first evicting down to it.
    static void SetLimit(int64_t bytes);

    static int64_t Limit();
    static int64_t BytesInUse();
    static int64_t PressureReduction();
    static double Pressure();
    // Lock held: the stores' changes of the bytes in use.
    static void AddBytesInUse(int64_t delta);
    static int RegisteredCount();
};
