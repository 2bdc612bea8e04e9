// What every phase shares: its own node's parameters, object and stored trackers, the structure
// of the regular scene, and the operations not built yet.
#include "scene/phase.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "scene/keychannel.h"
#include "scene/quai.h"
#include "scene/tables.h"
#include "scene/trackeraccess.h"

// A level of 60 is unit gain and each 20 more multiplies by ten: 80 gives 10 and 40 gives 0.1.
// Exactly 0 is treated as silence, where the formula alone would give 0.001.
double DecibelToGain(double x) { return x == 0.0 ? 0.0 : std::pow(10.0, (x - 60.0) / 20.0); }

// Reads up to five numbers separated by white space: minimum, maximum, step, scale and decimals.
// "0 10 0.5 1 2" fills all of them and sets count to 5; "0 10" sets count to 2 and leaves the rest
// at their defaults. Null text answers the defaults with nothing counted.
ParamRange ParseParamRange(const char* text) {
    ParamRange r;
    if (!text) return r;
    double* fields[4] = {&r.min, &r.max, &r.step, &r.scale};
    const char* p = text;
    while (r.count < 5) {
        char* end = nullptr;
        const double v = std::strtod(p, &end);
        // strtod leaves end at its start when it finds no number, which covers both the end of the
        // text and anything that is not a number.
        if (end == p) break;
        if (r.count < 4)
            *fields[r.count] = v;
        else
            r.decimals = int(v);
        ++r.count;
        p = end;
    }
    return r;
}

namespace {

// What a phase made without a scene reads as the revision.
const std::atomic<uint64_t> kNoScene{1};

}  // namespace

Phase::Phase(QuaI* scene, int nodeIndex)
    : scene(scene),
      nodeIndex(nodeIndex),
      revisionOf(scene ? &static_cast<const Scene*>(scene)->RevisionCounter() : &kNoScene) {}

// Input 0 is "Source"; the others are numbered from their own index, so input 1 is "In1".
void Phase::GetInputName(int i, StrBuf& out) {
    if (i == 0) {
        out.AssignC("Source");
        return;
    }
    char buf[24];
    std::snprintf(buf, sizeof buf, "In%d", i);
    out.AssignC(buf);
}

void Phase::ClearResults() {
    // The kinds' base clears the stored result lists as well.
    if (nodeIndex < 0) return;
    // The flag is written only when it is set, so clearing a phase that is already out of date
    // makes no scene edit.
    if (scene->GetI(tables::kPhases, nodeIndex, phaseattr::kUpToDate) != 0)
        scene->SetI(0, tables::kPhases, nodeIndex, phaseattr::kUpToDate);
}

// ---- The phase's own node

namespace {

// Parameters follow the phase's fixed attributes in the same node, so parameter index i and
// attribute number differ by kParam0.
int Attr(int i) { return phaseattr::kParam0 + i; }

}  // namespace

// ---- The snapshot of the node's parameters

namespace {

// Parameters 0 to kSnapSlots - 1 are kept; any later one is read from the node every time.
constexpr int kSnapSlots = 32;
// The object slot before it is read.
constexpr int kUnread = -2;

// A read-only parameter channel whose spline is built as soon as it is synced, so that reading
// it changes nothing and many threads may read it at once.
class ParamChannel : public KeyChannel {
public:
    ParamChannel(const Scene* s, int row, int attribute)
        : KeyChannel(1, s, nullptr, tables::kPhases, row, attribute, -1) {}

    // Re-reads the stored list; the spline is kept when the keys are byte for byte the ones it
    // was built from, else built again.
    void Sync(const Scene* s, int r) {
        // The spline's point count is saved before Reload and put back if the keys turn out to be
        // the same. A channel that now belongs to another scene or row gets 0 here, which forces a
        // rebuild even if the keys happen to match.
        const int built = scene == s && row == r ? splinePoints : 0;
        scene = s;
        row = r;
        Reload();
        if (built && SameKeys()) {
            splinePoints = built;
            return;
        }
        BuildSpline();
        // These copies are what SameKeys compares at the next Sync. With no keys at all the list's
        // default element is kept instead, so that a change of the default also leads to a
        // rebuild.
        builtKeys.assign(keys, keys + keyCount);
        builtDefault = keyCount == 0 ? ReadElem(-1) : GenKey{};
        // A spline of one point answers that point's value, which is also the only key's.
        constant = splinePoints == 1;
        if (constant) constantValue = values[0][0];
    }

    // As a fresh channel answers: a key on the frame gives its own value, any other frame the
    // spline's.
    double At(int frame) {
        if (constant) return constantValue;
        const int k = FindKey(frame);
        if (k >= 0) return keys[k].value[0];
        return EvalScalar(frame);
    }

    int Attribute() const { return attribute; }

private:
    // The byte comparison covers whole keys, including fields that do not affect the scalar value.
    // A difference there costs an extra rebuild, not a wrong answer.
    bool SameKeys() const {
        if (keyCount != int(builtKeys.size())) return false;
        if (keyCount == 0) {
            const GenKey d = ReadElem(-1);
            return std::memcmp(&d, &builtDefault, sizeof d) == 0;
        }
        return std::memcmp(keys, builtKeys.data(), size_t(keyCount) * sizeof(GenKey)) == 0;
    }

    std::vector<GenKey> builtKeys;
    GenKey builtDefault{};
    bool constant = false;
    double constantValue = 0.0;
};

}  // namespace

// A slot is filled by whichever query reads it first; filling one twice at a revision stores
// the same value, so values need no lock. Emptying for a new revision and building channels
// take the lock.
struct Phase::ParamSnapshot {
    // Held while the snapshot is emptied and while a channel is built or synced. Queries that find
    // their slot filled do not take it.
    std::mutex refill;
    std::atomic<uint64_t> revision{0};  // no scene revision is 0
    // The node the slots were read from. It is checked together with the revision, since a phase
    // whose nodeIndex changes must not answer with another node's values.
    std::atomic<int> row{-1};
    // One bit for each parameter slot, which is why there can be no more than 32 of them. A bit in
    // the three have masks says that slot has been read at this revision; animated has a meaning
    // only where haveKind is set.
    std::atomic<uint32_t> haveInt{0}, haveDouble{0}, haveKind{0}, animated{0};
    // Needs two different empty values: kUnread means not looked up yet, while -1 is a finished
    // lookup that found no object.
    std::atomic<int> object{kUnread};
    std::atomic<int32_t> ints[kSnapSlots];
    std::atomic<double> doubles[kSnapSlots];
    // Borrowed pointers into made, null until the channel has been synced for the current
    // revision.
    std::atomic<ParamChannel*> channels[kSnapSlots];
    // The channels made so far, kept from revision to revision so a spline survives while its
    // keys do.
    std::vector<std::unique_ptr<ParamChannel>> made;
};

Phase::~Phase() { delete snapshot.load(std::memory_order_acquire); }

// Creates the snapshot on first use and empties it when the scene's revision or the phase's row
// has changed. The slots are then refilled one by one by the queries that need them, so a new
// revision costs nothing for parameters nobody reads.
Phase::ParamSnapshot& Phase::Snapshot() {
    ParamSnapshot* s = snapshot.load(std::memory_order_acquire);
    if (!s) {
        auto fresh = std::make_unique<ParamSnapshot>();
        // Of several threads arriving here together, one installs its object and gives up
        // ownership of it. For the others the failed exchange loads the winner's pointer into s,
        // and their own object is deleted with fresh.
        if (snapshot.compare_exchange_strong(s, fresh.get(), std::memory_order_acq_rel)) s = fresh.release();
    }
    const uint64_t revision = Revision();
    // The usual path, without a lock. The acquire load pairs with the release store of the
    // revision below, so a thread that sees the new revision also sees the masks cleared and the
    // row set.
    if (s->revision.load(std::memory_order_acquire) == revision && s->row.load(std::memory_order_relaxed) == nodeIndex)
        return *s;
    std::lock_guard<std::mutex> hold(s->refill);
    // Tested again under the lock, because another thread may have done the emptying while this
    // one waited. Clearing a second time would throw away slots already refilled.
    if (s->revision.load(std::memory_order_relaxed) != revision ||
        s->row.load(std::memory_order_relaxed) != nodeIndex) {
        s->haveInt.store(0, std::memory_order_relaxed);
        s->haveDouble.store(0, std::memory_order_relaxed);
        s->haveKind.store(0, std::memory_order_relaxed);
        s->animated.store(0, std::memory_order_relaxed);
        s->object.store(kUnread, std::memory_order_relaxed);
        // The channels themselves stay in made. Each is synced again on its next use and may keep
        // its spline.
        for (auto& c : s->channels) c.store(nullptr, std::memory_order_relaxed);
        s->row.store(nodeIndex, std::memory_order_relaxed);
        // Stored last: once this value is visible, other threads skip the lock and trust
        // everything cleared above.
        s->revision.store(revision, std::memory_order_release);
    }
    return *s;
}

// The node holds the object's id, not its row. The lookup is done once per revision and its result
// kept, including the result that there is no such object. An id of 0, or one no object carries,
// gives -1.
ObjIndex& Phase::GetTargetObject(ObjIndex& out) {
    out.row = -1;
    if (nodeIndex < 0) return out;
    ParamSnapshot& snap = Snapshot();
    int row = snap.object.load(std::memory_order_acquire);
    if (row == kUnread) {
        row = -1;
        const int64_t id = scene->GetL(tables::kPhases, nodeIndex, phaseattr::kObject);
        if (id != 0) scene->Objects().FindByUid(row, id);
        if (row < 0) row = -1;
        snap.object.store(row, std::memory_order_release);
    }
    out.row = row;
    return out;
}
// Writes the id to the node, with 0 for no object. The cached row is not changed here; it is
// dropped when a later query sees a different revision.
void Phase::SetTargetObject(const ObjIndex& obj) {
    if (nodeIndex < 0) return;
    const int64_t id = obj.row < 0 ? 0 : scene->Objects().GetUid(obj.row);
    scene->SetL(id, tables::kPhases, nodeIndex, phaseattr::kObject);
}

// The node's element count includes the fixed attributes before kParam0: a node with kParam0 + 3
// elements has 3 parameters. A shorter node gives 0 and not a negative count.
int Phase::ParamCount() {
    if (nodeIndex < 0) return 0;
    const int n = scene->Count(tables::kPhases, nodeIndex) - phaseattr::kParam0;
    return n > 0 ? n : 0;
}

// Table rows are matched by their attribute number, so a row's place in the table need not equal
// the parameter index. When nothing matches, out is left untouched and the answer is false.
bool Phase::GetParamDesc(int i, PhaseParamDesc& out, int variant) {
    const PhaseParamDesc* rows = nullptr;
    const int n = GetParamTable(rows, variant);
    for (int k = 0; rows && k < n; ++k)
        if (rows[k].attribute == Attr(i)) {
            out = rows[k];
            return true;
        }
    return false;
}

void Phase::GetParamName(int i, StrBuf& out, int variant) {
    PhaseParamDesc d;
    if (GetParamDesc(i, d, variant)) {
        out.AssignC(d.key ? d.key : "");
        return;
    }
    char buf[24];
    std::snprintf(buf, sizeof buf, "Param%d", i);
    out.AssignC(buf);
}

// Gives -1 when the fourth number of the parameter's range text is negative, and 1 otherwise. Only
// controls 3, 5 and 6 are examined; a parameter without a description or with another control is
// 1.
double Phase::ParamSign(int i, int variant) {
    PhaseParamDesc d;
    if (!GetParamDesc(i, d, variant)) return 1.0;
    if (d.control != 3 && d.control != 5 && d.control != 6) return 1.0;
    return ParseParamRange(d.range).scale < 0.0 ? -1.0 : 1.0;
}

// Type 0 means the place is already empty, and then no edit is made. Later parameters keep their
// indices, as the place is emptied and not removed.
void Phase::DeleteParam(int i) {
    if (nodeIndex < 0 || i < 0 || scene->GetTypeAt(tables::kPhases, nodeIndex, Attr(i)) == 0) return;
    scene->SetNodeAt(nullptr, tables::kPhases, nodeIndex, Attr(i));
}

// Replaces whatever the parameter held with a new key list that has one key, at frame 0. Earlier
// keys are lost; SetParamKey is the call that adds to an existing list.
void Phase::SetParamKeyed(int i, double v) {
    if (nodeIndex < 0 || i < 0) return;
    const GenKey none{};
    scene->NewListHdr(DT_GENKEY, &none, int(sizeof none), tables::kPhases, nodeIndex, Attr(i));
    KeyChannel(1, scene, tables::kPhases, nodeIndex, Attr(i)).SetKeyScalar(0, v);
}

// A parameter is animated when its place in the node holds a list, whatever the number of keys in
// it.
bool Phase::IsParamAnimated(int i) {
    if (nodeIndex < 0 || i < 0) return false;
    if (i >= kSnapSlots) return scene->GetTypeAt(tables::kPhases, nodeIndex, Attr(i)) == DT_LIS;
    ParamSnapshot& snap = Snapshot();
    const uint32_t bit = 1u << i;
    if (snap.haveKind.load(std::memory_order_acquire) & bit)
        return (snap.animated.load(std::memory_order_relaxed) & bit) != 0;
    const bool animated = scene->GetTypeAt(tables::kPhases, nodeIndex, Attr(i)) == DT_LIS;
    // The answer is stored before the bit that announces it. In the other order a second thread
    // could see haveKind set and read a still clear animated bit as not animated.
    if (animated) snap.animated.fetch_or(bit, std::memory_order_relaxed);
    snap.haveKind.fetch_or(bit, std::memory_order_release);
    return animated;
}

// Only the value of each key is multiplied; the key is read and written back whole, so its other
// fields stay as they were. A parameter that is not animated is left alone.
void Phase::ScaleParamKeys(int i, double s) {
    if (!IsParamAnimated(i)) return;
    const int n = scene->Count(tables::kPhases, nodeIndex, Attr(i));
    for (int k = 0; k < n; ++k) {
        GenKey key{};
        scene->GetRaw(&key, int(sizeof key), tables::kPhases, nodeIndex, Attr(i), k);
        key.value[0] *= s;
        scene->SetValue(DT_GENKEY, &key, int(sizeof key), tables::kPhases, nodeIndex, Attr(i), k);
    }
}

int Phase::GetParamInt(int i) {
    if (nodeIndex < 0 || i < 0) return 0;
    if (i >= kSnapSlots) return scene->GetI(tables::kPhases, nodeIndex, Attr(i));
    ParamSnapshot& snap = Snapshot();
    const uint32_t bit = 1u << i;
    // An acquire load of the mask makes the slot readable without a lock: the bit is set with
    // release after the value has been stored. Two threads may both miss and read the node, and
    // they store the same number.
    if (snap.haveInt.load(std::memory_order_acquire) & bit) return snap.ints[i].load(std::memory_order_relaxed);
    const int v = scene->GetI(tables::kPhases, nodeIndex, Attr(i));
    snap.ints[i].store(v, std::memory_order_relaxed);
    snap.haveInt.fetch_or(bit, std::memory_order_release);
    return v;
}

// Has its own slots and mask beside those of GetParamInt, so one parameter can be read both ways
// and each answer is the scene's own conversion.
double Phase::GetParamDouble(int i) {
    if (nodeIndex < 0 || i < 0) return 0.0;
    if (i >= kSnapSlots) return scene->GetD(tables::kPhases, nodeIndex, Attr(i));
    ParamSnapshot& snap = Snapshot();
    const uint32_t bit = 1u << i;
    if (snap.haveDouble.load(std::memory_order_acquire) & bit) return snap.doubles[i].load(std::memory_order_relaxed);
    const double v = scene->GetD(tables::kPhases, nodeIndex, Attr(i));
    snap.doubles[i].store(v, std::memory_order_relaxed);
    snap.haveDouble.fetch_or(bit, std::memory_order_release);
    return v;
}

// For a kept slot the value comes from a channel shared by all threads; for a later slot a
// temporary channel is built on each call. A parameter that is not animated answers its plain
// value whatever the frame.
double Phase::GetParamAtFrame(int i, int frame) {
    if (i >= kSnapSlots || nodeIndex < 0 || i < 0) {
        if (!IsParamAnimated(i)) return GetParamDouble(i);
        return KeyChannel(1, static_cast<const Scene*>(scene), tables::kPhases, nodeIndex, Attr(i)).EvalScalar(frame);
    }
    ParamSnapshot& snap = Snapshot();
    ParamChannel* channel = snap.channels[i].load(std::memory_order_acquire);
    if (!channel) {
        if (!IsParamAnimated(i)) return GetParamDouble(i);
        // The lock makes sure one thread builds the channel. The pointer is read again because
        // another thread may have finished the work while this one waited.
        std::lock_guard<std::mutex> hold(snap.refill);
        channel = snap.channels[i].load(std::memory_order_relaxed);
        if (!channel) {
            const Scene* s = static_cast<const Scene*>(scene);
            // A channel made at an earlier revision is reused for the same attribute, which gives
            // Sync the chance to keep its spline.
            for (auto& c : snap.made)
                if (c->Attribute() == Attr(i)) channel = c.get();
            if (!channel) {
                snap.made.push_back(std::make_unique<ParamChannel>(s, nodeIndex, Attr(i)));
                channel = snap.made.back().get();
            }
            // Syncing has to come before the release store below. Once the pointer is visible
            // other threads read the channel without the lock, so it must not change any more
            // during this revision.
            channel->Sync(s, nodeIndex);
            snap.channels[i].store(channel, std::memory_order_release);
        }
    }
    return channel->At(frame);
}

// True for a key exactly on the frame, not for a frame between keys. A parameter that is not
// animated has no keys.
bool Phase::ParamHasKey(int i, int frame) {
    if (!IsParamAnimated(i)) return false;
    return KeyChannel(1, static_cast<const Scene*>(scene), tables::kPhases, nodeIndex, Attr(i)).FindKey(frame) >= 0;
}

void Phase::GetParamString(int i, StrBuf& out) {
    out.AssignC("");
    if (nodeIndex >= 0 && i >= 0) scene->GetString(out, tables::kPhases, nodeIndex, Attr(i));
}

// The stored id is looked up on each call, unlike the target object's row. An id of 0 or one that
// no object carries gives -1.
ObjIndex& Phase::GetParamObject(ObjIndex& out, int i) {
    out.row = -1;
    if (nodeIndex < 0 || i < 0) return out;
    const int64_t id = scene->GetL(tables::kPhases, nodeIndex, Attr(i));
    if (id != 0) scene->Objects().FindByUid(out.row, id);
    if (out.row < 0) out.row = -1;
    return out;
}

int& Phase::GetParamTracker(int& out, int i) {
    out = -1;
    if (nodeIndex < 0 || i < 0) return out;
    const int64_t id = scene->GetL(tables::kPhases, nodeIndex, Attr(i));
    if (id != 0) scene->Trackers().FindByUid(out, id);
    if (out < 0) out = -1;
    return out;
}

MeshIndex& Phase::GetParamMesh(MeshIndex& out, int i) {
    out.row = -1;
    if (nodeIndex < 0 || i < 0) return out;
    const int64_t id = scene->GetL(tables::kPhases, nodeIndex, Attr(i));
    if (id == 0) return out;
    // Meshes are searched one by one, so the cost grows with their number. The first mesh with the
    // id wins, and out stays at -1 if there is none.
    const int meshes = scene->Count(tables::kMeshes);
    for (int m = 0; m < meshes; ++m)
        if (scene->MeshServices().MeshId(*scene, m) == id) return out = MeshIndex(m);
    return out;
}

void Phase::SetParamInt(int i, int v) {
    if (nodeIndex >= 0 && i >= 0) scene->SetI(v, tables::kPhases, nodeIndex, Attr(i));
}

void Phase::SetParamDouble(int i, double v) {
    if (nodeIndex >= 0 && i >= 0) scene->SetD(v, tables::kPhases, nodeIndex, Attr(i));
}

// Does nothing to a plain value; SetParamKeyed has to turn it into a key list first.
void Phase::SetParamKey(int i, int frame, double v) {
    if (!IsParamAnimated(i)) return;
    KeyChannel(1, scene, tables::kPhases, nodeIndex, Attr(i)).SetKeyScalar(frame, v);
}

void Phase::DeleteParamKeys(int i, int frame, int flags) {
    if (!IsParamAnimated(i)) return;
    KeyChannel(1, scene, tables::kPhases, nodeIndex, Attr(i)).DeleteKeys(frame, flags, 0);
}

void Phase::SetParamString(int i, const char* text) {
    // Null text is stored as an empty string.
    if (nodeIndex >= 0 && i >= 0) scene->SetS(text ? text : "", tables::kPhases, nodeIndex, Attr(i));
}

void Phase::SetParamObject(int i, const ObjIndex& obj) {
    if (nodeIndex < 0 || i < 0) return;
    // Stores the object's id so that the reference does not depend on its row. A negative row
    // stores 0, which GetParamObject reads back as no object.
    scene->SetL(obj.row < 0 ? 0 : scene->Objects().GetUid(obj.row), tables::kPhases, nodeIndex, Attr(i));
}

void Phase::SetParamTracker(int i, int tracker) {
    if (nodeIndex < 0 || i < 0) return;
    scene->SetL(tracker < 0 ? 0 : scene->Trackers().GetUid(tracker), tables::kPhases, nodeIndex, Attr(i));
}

void Phase::SetParamMesh(int i, const MeshIndex& mesh) {
    if (nodeIndex < 0 || i < 0) return;
    scene->SetL(mesh.row < 0 ? 0 : scene->MeshServices().MeshId(*scene, mesh.row), tables::kPhases, nodeIndex, Attr(i));
}

// ---- The stored tracker set

namespace {

// The first place whose id is not below id.
int LowerBound(const Scene& sc, int row, int64_t id) {
    // A binary search that needs the stored ids in ascending order, which TrackerSetPut maintains.
    // With ids 3, 7 and 9, looking for 7 gives 1, for 8 gives 2 and for 10 gives 3, one past the
    // end, so callers must compare with the count before reading.
    int lo = 0, hi = sc.Count(tables::kPhases, row, phaseattr::kStoredTrackers);
    while (lo < hi) {
        const int mid = lo + (hi - lo) / 2;
        if (sc.GetL(tables::kPhases, row, phaseattr::kStoredTrackers, mid) < id)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

}  // namespace

int Phase::TrackerSetCount() {
    return nodeIndex < 0 ? 0 : scene->Count(tables::kPhases, nodeIndex, phaseattr::kStoredTrackers);
}

// Items come in the order of their ids. A stored id whose tracker is gone still takes up a place
// and answers -1, so a loop over the set has to skip such items.
int& Phase::TrackerSetItem(int& out, int k) {
    out = -1;
    if (k < 0 || k >= TrackerSetCount()) return out;
    const int64_t id = scene->GetL(tables::kPhases, nodeIndex, phaseattr::kStoredTrackers, k);
    scene->Trackers().FindByUid(out, id);
    if (out < 0) out = -1;
    return out;
}

// The search gives the place where the id would stand; it is a member only if that place exists
// and holds exactly this id.
bool Phase::TrackerSetContains(int tracker) {
    if (nodeIndex < 0 || tracker < 0 || tracker >= scene->Trackers().GetCount()) return false;
    const int64_t id = scene->Trackers().GetUid(tracker);
    const int at = LowerBound(*scene, nodeIndex, id);
    return at < TrackerSetCount() && scene->GetL(tables::kPhases, nodeIndex, phaseattr::kStoredTrackers, at) == id;
}

void Phase::TrackerSetPut(int tracker, bool on) {
    if (nodeIndex < 0 || tracker < 0 || tracker >= scene->Trackers().GetCount()) return;
    const int64_t id = scene->Trackers().GetUid(tracker);
    // The list is created by the first addition. Removing from a set that was never created has
    // nothing to do and must not create one.
    if (scene->GetTypeAt(tables::kPhases, nodeIndex, phaseattr::kStoredTrackers) != DT_LIS) {
        if (!on) return;
        const int64_t none = 0;
        scene->NewListHdr(DT_RUID, &none, int(sizeof none), tables::kPhases, nodeIndex, phaseattr::kStoredTrackers);
    }
    const int at = LowerBound(*scene, nodeIndex, id);
    const bool there =
        at < TrackerSetCount() && scene->GetL(tables::kPhases, nodeIndex, phaseattr::kStoredTrackers, at) == id;
    // Adding a member again or removing a stranger ends here, which keeps the ids unique and
    // avoids an empty edit.
    if (on == there) return;
    if (on) {
        // A place is opened at the search position and then filled, so the order stays ascending:
        // putting 7 into 3 and 9 inserts at 1 and gives 3, 7, 9.
        scene->InsertAt(1, tables::kPhases, nodeIndex, phaseattr::kStoredTrackers, at);
        scene->SetL(id, tables::kPhases, nodeIndex, phaseattr::kStoredTrackers, at);
    } else {
        scene->DeleteAt(1, tables::kPhases, nodeIndex, phaseattr::kStoredTrackers, at);
    }
}

void Phase::TrackerSetClear() {
    // Deletes the items but not the list itself, so a later addition finds it in place.
    const int n = TrackerSetCount();
    if (n > 0) scene->DeleteAt(n, tables::kPhases, nodeIndex, phaseattr::kStoredTrackers, 0);
}

// ---- Not built yet: smoothing leaves the phase as it is (triangulation is in
// phasetriangulate.cpp).

int Phase::OverriddenChannels() { return 0; }

void Phase::SmoothPath(const ObjIndex&, int, int) {}
void Phase::SmoothFov(const ObjIndex&, int, int) {}
void Phase::SmoothDistance(const ObjIndex&, int, int) {}

// ---- Gap filling of per-frame positions, through this phase's own answers

void Phase::SplineFillTracker(int tracker, double, double) {
    const int n = GetMocapCount(tracker);
    if (n <= 0) return;
    ObjIndex obj;
    int shot = -1;
    ObjectShot(shot, TrackerObject(obj, tracker));
    const int first = std::max(0, GetShotStartFrame(shot));
    // end is one past the last frame and is held to the positions that exist: a shot of frames 0
    // to 99 with 80 positions gives 80. Positions found by the filling are stored with status 1.
    const int end = std::min(GetShotEndFrame(shot) + 1, n);
    FillPerFrameGaps(
        first, end, [&](int f, Vec3& p) { return GetIndivPos(tracker, f, p); },
        [&](int f, const Vec3& p) { SetIndivPos(tracker, f, p, 1); });
}

// ---- Structure of the regular scene

int Phase::ShotCount() { return scene->GetShotCount(); }

// A missing shot or an unknown size answers 1920, so that callers dividing by the width do not
// meet a zero. Width and height fall back separately.
int Phase::ShotImageWidth(int shot) {
    int w = 0, h = 0;
    if (shot >= 0 && shot < ShotCount()) scene->GetImageSize(shot, w, h);
    return w > 0 ? w : 1920;
}

int Phase::ShotImageHeight(int shot) {
    int w = 0, h = 0;
    if (shot >= 0 && shot < ShotCount()) scene->GetImageSize(shot, w, h);
    return h > 0 ? h : 1080;
}

int Phase::ShotFrameCount(int shot) { return scene->GetShotLength(shot); }
double Phase::ShotAspect(int shot) { return scene->GetAspect(shot); }
int Phase::GetShotAttr106(int shot) { return scene->GetAttr106(shot); }
int Phase::ShotTimeSyncMode(int shot) { return scene->GetAttr17(shot); }

ObjIndex& Phase::ShotCamera(ObjIndex& out, int shot) {
    scene->FindShotCamera(out.row, shot);
    return out;
}

int Phase::ObjectCount() { return scene->Objects().GetCount(); }

void Phase::GetObjectName(const ObjIndex& obj, StrBuf& out) {
    out.AssignC("");
    if (obj.row >= 0 && obj.row < ObjectCount()) scene->Objects().GetName(out, obj.row);
}

// The answer is -1 for a row outside the scene. It is returned as well as stored, so the call can
// be nested in another one.
int& Phase::ObjectShot(int& out, const ObjIndex& obj) {
    out = obj.row >= 0 && obj.row < ObjectCount() ? scene->Objects().GetShot(obj.row) : -1;
    return out;
}

ObjIndex& Phase::ObjectParent(ObjIndex& out, const ObjIndex& obj) {
    out.row = obj.row >= 0 && obj.row < ObjectCount() ? scene->GetParent(obj.row) : -1;
    return out;
}

// GetCamera replaces the row in place, so it starts as the object's own. A row outside the scene
// comes back unchanged, not as -1.
ObjIndex& Phase::ObjectCamera(ObjIndex& out, const ObjIndex& obj) {
    out.row = obj.row;
    if (obj.row >= 0 && obj.row < ObjectCount()) scene->GetCamera(out.row);
    return out;
}

bool Phase::IsCamera(const ObjIndex& obj) {
    return obj.row >= 0 && obj.row < ObjectCount() && scene->IsCamera(obj.row);
}

int Phase::TrackerCount() { return scene->Trackers().GetCount(); }

// An invalid object has no trackers, so a loop over this count simply does not run.
int Phase::ObjectTrackerCount(const ObjIndex& obj) {
    return obj.row >= 0 && obj.row < ObjectCount() ? scene->GetObjectTrackerCount(obj.row) : 0;
}

int& Phase::ObjectTracker(int& out, const ObjIndex& obj, int k) {
    out = -1;
    if (obj.row >= 0 && obj.row < ObjectCount()) scene->GetObjectTracker(out, obj.row, k);
    return out;
}

ObjIndex& Phase::TrackerObject(ObjIndex& out, int tracker) {
    out.row = -1;
    if (tracker >= 0 && tracker < TrackerCount()) scene->Trackers().GetObject(out.row, tracker);
    return out;
}

void Phase::GetTrackerName(int tracker, StrBuf& out) {
    out.AssignC("");
    if (tracker >= 0 && tracker < TrackerCount()) scene->Trackers().GetName(out, tracker);
}

int& Phase::FindStereoPartnerTracker(int& out, int tracker) {
    out = -1;
    if (tracker >= 0 && tracker < TrackerCount()) scene->FindStereoPartner(out, tracker);
    return out;
}

// The constraint structure through the constraint records, which read damaged rows as their
// defaults and ids that name no row as -1.
int Phase::AdvCnsCount() { return scene->AdvCns().AdvCnsCount(); }

int Phase::ObjAdvCnsCount(const ObjIndex& obj) { return scene->AdvCns().ObjAdvCnsCount(obj.row); }

int Phase::ObjAdvCns(const ObjIndex& obj, int k) { return scene->AdvCns().ObjAdvCns(obj.row, k); }

void Phase::GetAdvCnsName(int c, StrBuf& out) { scene->AdvCnsGetName(c, out); }

void Phase::GetAdvCnsKind(int c, StrBuf& out) { scene->AdvCnsGetKind(c, out); }

ObjIndex& Phase::AdvCnsObject(ObjIndex& out, int c) {
    out.row = scene->AdvCns().AdvCnsObject(c);
    // Any negative answer becomes -1, the one value used throughout for no object.
    if (out.row < 0) out.row = -1;
    return out;
}

int Phase::AdvCnsTrackerCount(int c) { return scene->AdvCns().AdvCnsTrackerCount(c); }

int& Phase::AdvCnsTracker(int& out, int c, int k) {
    out = scene->AdvCns().AdvCnsTracker(c, k);
    if (out < 0) out = -1;
    return out;
}

int Phase::AdvCnsLinkCount(int c) { return scene->AdvCnsChildCount(c); }

int Phase::AdvCnsLink(int c, int k) { return scene->AdvCnsChild(c, k); }

// The low 12 bits tell which locks are set on at least one frame of the shot, and the next 12
// which of those are not set on all of them. With flags 3 on one frame and 1 on another, any is 3
// and all is 1, so the result is 0x2003: both locks occur and the second one is mixed. An empty
// shot gives 0.
int Phase::PathLockSummary(const ObjIndex& obj) {
    int shot = -1;
    ObjectShot(shot, obj);
    const int first = GetShotStartFrame(shot), last = GetShotEndFrame(shot);
    if (last < first) return 0;
    // all starts with every bit set so that the first frame's flags pass through the and
    // unchanged.
    int any = 0, all = 0xfff;
    for (int f = first; f <= last; ++f) {
        const int bits = GetPathLockFlags(obj, f) & 0xfff;
        any |= bits;
        all &= bits;
    }
    return any | ((any ^ all) << 12);
}
