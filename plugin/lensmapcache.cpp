/*
 * Keeps recently requested lens maps in a list, newest first, so that requests with the same lens
 * state share one map and its position table. Get searches under the lock, builds outside it on a
 * miss, searches again before inserting, and then has Trim evict from the tail. Each cache guards
 * its list and byte count with its own mutex, while the total over all caches is an atomic that
 * every Trim compares with the capacity.
 */
#include "plugin/lensmapcache.h"

#include <atomic>
#include <bit>
#include <utility>

#include "base/framemembudget.h"
#include "plugin/lensmap.h"

namespace QuarvelinLib {

namespace {

// The bytes held by the maps of every cache in the process: instances share one budget.
std::atomic<int64_t> gAllCachesBytes{0};

// Comparing bits lets a NaN match itself, so such a state can still be found; 0.0 and -0.0 count
// as different, in agreement with the hash.
bool SameBits(double a, double b) { return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b); }

bool SameSize(const ImageSize& a, const ImageSize& b) { return a.width == b.width && a.height == b.height; }

struct StateHash {
    uint64_t h = 0x9e3779b97f4a7c15ULL;
    void Add(uint64_t v) {
        h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
        h *= 0xff51afd7ed558ccdULL;
    }
    void Add(double v) { Add(std::bit_cast<uint64_t>(v)); }
    // The casts through uint32_t stop a negative height from sign-extending over the width; 1920 x
    // 1080 packs to 0x0000078000000438.
    void Add(const ImageSize& s) { Add(uint64_t(uint32_t(s.width)) << 32 | uint32_t(s.height)); }
};

uint64_t HashOf(const LensState& s) {
    StateHash h;
    h.Add(uint64_t(int64_t(s.setting.model)));
    h.Add(s.setting.squeeze);
    for (const auto& [id, value] : s.setting.coefficients) {
        h.Add(uint64_t(int64_t(id)));
        h.Add(value);
    }
    h.Add(s.sizes.distortedSize);
    h.Add(s.sizes.paddedSize);
    h.Add(s.sizes.undistortedSize);
    h.Add(s.sizes.pixelAspect);
    h.Add(s.sizes.zoomFactor);
    h.Add(uint64_t(int64_t(s.workflow)));
    h.Add(uint64_t(int64_t(s.filter)));
    return h.h;
}

}  // namespace

// Decides a match after the hashes agree, so a field that changes the map must be compared here;
// hashing it alone would let a collision return the wrong map.
bool SameLensState(const LensState& a, const LensState& b) {
    const LensSetting &p = a.setting, &q = b.setting;
    if (p.model != q.model || !SameBits(p.squeeze, q.squeeze) || p.coefficients.size() != q.coefficients.size())
        return false;
    // Only i is tested against its end because the sizes were found equal above.
    for (auto i = p.coefficients.begin(), j = q.coefficients.begin(); i != p.coefficients.end(); ++i, ++j)
        if (i->first != j->first || !SameBits(i->second, j->second)) return false;
    const LensSizeBlock &s = a.sizes, &t = b.sizes;
    return SameSize(s.distortedSize, t.distortedSize) && SameSize(s.paddedSize, t.paddedSize) &&
           SameSize(s.undistortedSize, t.undistortedSize) && SameBits(s.pixelAspect, t.pixelAspect) &&
           SameBits(s.zoomFactor, t.zoomFactor) && a.workflow == b.workflow && a.filter == b.filter;
}

int64_t LensMapCache::BudgetCapacity() {
    // Half: the host's own frames and the source and output of each render need room too.
    return (FrameMemBudget::Limit() - FrameMemBudget::PressureReduction() - FrameMemBudget::BytesInUse()) / 2;
}

LensMapCache::LensMapCache(CapacityFn capacity) : capacity_(std::move(capacity)) {}

LensMapCache::~LensMapCache() { gAllCachesBytes.fetch_sub(bytes_, std::memory_order_relaxed); }

// The charge is the table's full size even before its first row is filled, so the amount
// subtracted on eviction equals the amount added.
int64_t LensMapCache::ChargeOf(const LensMap& map) { return map.PositionTableBytes(); }

int64_t LensMapCache::AllCachesBytes() { return gAllCachesBytes.load(std::memory_order_relaxed); }

int64_t LensMapCache::Bytes() const {
    std::lock_guard lock(mutex_);
    return bytes_;
}

std::size_t LensMapCache::Count() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

bool LensMapCache::Contains(const LensState& state) const {
    const uint64_t hash = HashOf(state);
    std::lock_guard lock(mutex_);
    for (const Entry& e : entries_)
        if (e.hash == hash && SameLensState(e.state, state)) return true;
    return false;
}

LensMapCache::Entries::iterator LensMapCache::Find(uint64_t hash, const LensState& state) {
    for (auto i = entries_.begin(); i != entries_.end(); ++i)
        if (i->hash == hash && SameLensState(i->state, state)) return i;
    return entries_.end();
}

// Call with mutex_ held. The byte limit spares the front entry, even at a zero or negative
// capacity: with 4 GiB allowed and three 1.5 GiB maps here alone, one goes and 3 GiB stay. Bytes
// held by other caches count too, but only this cache's entries can be evicted.
void LensMapCache::Trim(Entries& dropped) {
    const int64_t capacity = capacity_ ? capacity_() : 0;
    while (entries_.size() > kMaxEntries ||
           (entries_.size() > 1 && gAllCachesBytes.load(std::memory_order_relaxed) > capacity)) {
        const auto last = std::prev(entries_.end());
        bytes_ -= last->charge;
        gAllCachesBytes.fetch_sub(last->charge, std::memory_order_relaxed);
        dropped.splice(dropped.end(), entries_, last);
    }
}

std::shared_ptr<const LensMap> LensMapCache::Get(const LensState& state) {
    const uint64_t hash = HashOf(state);
    {
        Entries dropped;  // released after the lock
        std::lock_guard lock(mutex_);
        const auto found = Find(hash, state);
        if (found != entries_.end()) {
            // Moving the entry to the front first keeps Trim from evicting it as the tail.
            entries_.splice(entries_.begin(), entries_, found);
            Trim(dropped);  // the budget may have shrunk since
            return entries_.front().map;
        }
    }
    // Built and its node allocated outside the lock; the maps dropped are released after it.
    Entries fresh;
    fresh.push_back(Entry{hash, state, std::make_shared<const LensMap>(state), 0});
    fresh.front().charge = ChargeOf(*fresh.front().map);
    Entries dropped;
    std::shared_ptr<const LensMap> map;
    {
        std::lock_guard lock(mutex_);
        const auto found = Find(hash, state);
        if (found != entries_.end()) {
            // Another thread built it meanwhile: one map, so its table is filled once.
            entries_.splice(entries_.begin(), entries_, found);
            map = found->map;
        } else {
            map = fresh.front().map;
            bytes_ += fresh.front().charge;
            gAllCachesBytes.fetch_add(fresh.front().charge, std::memory_order_relaxed);
            // Splicing moves the node without allocating, so the counts just raised cannot be left
            // without their entry; it also empties fresh, which is why the map and charge are read
            // first.
            entries_.splice(entries_.begin(), fresh);
        }
        Trim(dropped);
    }
    return map;
}

}  // namespace QuarvelinLib
