#pragma once
// The effect's lens maps for the lens states it rendered last, so that rendering a frame
// again (scrubbing back over an animated lens) finds its map, table filled. Keyed by the
// whole lens state compared exactly; least recently used maps go first once the maps of every
// effect together outgrow their share of the frame-memory budget. Safe for any number of
// threads at once.

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>

#include "plugin/lensstate.h"

namespace QuarvelinLib {

class LensMap;

// Every field of both states equal, the filter too, numbers compared by their bits (so 0 and
// -0 differ and a NaN equals the same NaN).
bool SameLensState(const LensState& a, const LensState& b);

class LensMapCache {
public:
    // The bytes the maps of every cache may hold together. By default half of what the
    // frame-memory budget has free: its limit less the pressure reduction and the frames' bytes.
    using CapacityFn = std::function<int64_t()>;
    static int64_t BudgetCapacity();

    // At most this many maps, whatever their charge: maps too large to keep a table cost
    // little memory, but each is one more state to compare on every request.
    static constexpr std::size_t kMaxEntries = 512;

    explicit LensMapCache(CapacityFn capacity = BudgetCapacity);
    LensMapCache(const LensMapCache&) = delete;
    LensMapCache& operator=(const LensMapCache&) = delete;
    ~LensMapCache();

    // The map of the state: the cached one, else one built without holding the lock, which
    // becomes the most recently used. The map just asked for is kept whatever the capacity.
    std::shared_ptr<const LensMap> Get(const LensState& state);

    // What one map is charged: its position table when filled.
    static int64_t ChargeOf(const LensMap& map);
    // The bytes charged to every cache of the process.
    static int64_t AllCachesBytes();
    int64_t Bytes() const;
    std::size_t Count() const;
    bool Contains(const LensState& state) const;

private:
    struct Entry {
        uint64_t hash = 0;
        LensState state;
        std::shared_ptr<const LensMap> map;
        int64_t charge = 0;
    };
    using Entries = std::list<Entry>;  // most recently used first
    Entries::iterator Find(uint64_t hash, const LensState& state);
    // Under the lock: moves the entries beyond the capacity, oldest first, into `dropped`.
    void Trim(Entries& dropped);

    const CapacityFn capacity_;
    mutable std::mutex mutex_;
    Entries entries_;
    int64_t bytes_ = 0;
};

}  // namespace QuarvelinLib
