// The phase kinds' base: the input chain, the run, the queries passed to the input and those
// computed over this phase's own answers.
#include "phases/basephase.h"

#include <algorithm>
#include <functional>
#include <thread>
#include <utility>
#include <vector>

#include "base/parallel/parallelserver.h"
#include "phases/channelsmooth.h"
#include "phases/leafphase.h"
#include "phases/phasefactory.h"
#include "phases/phasenodes.h"
#include "scene/objectaccess.h"
#include "scene/quai.h"
#include "scene/tables.h"
#include "solver/solverlog.h"
#include "solver/stereorig.h"

namespace {

// Runs a graph of phase nodes and answers scene queries on each phase's behalf. BuildInput links a
// phase to the phases feeding it; Run works through the inputs depth first, clears the node's old
// results, executes, and then marks the node up to date. Queries a phase does not change go to its
// input through In, while rigs, world positions and poses are worked out from the phase's own
// virtual queries, so a kind that overrides GetPathAt affects the poses built on it too.
// Zero-weighted trackers may be triangulated on several threads, with their writes held back and
// replayed in order.
const PhaseParamDesc kBaseTable[] = {
    {0, 11, -1, -1, -1, -1, "", "(no parameters)", "", "", "", "Base Phase"},
};

void LogLoop(QuaI& scene, Phase& phase) {
    StrBuf name;
    phase.GetName(name);
    SolverLogPrintf(scene, "*** The phases loop back through %s, must stop.", name.CStr());
}

}  // namespace

bool PhaseChain::Has(int r) const {
    // Walks outwards from the innermost link. A phase without a node puts -1 in its link, so
    // callers test a row for being 0 or more before asking.
    for (const PhaseChain* c = this; c; c = c->outer)
        if (c->row == r) return true;
    return false;
}

BasePhase::BasePhase(QuaI* scene, int row) : BasePhase(scene, row, 0) {}

BasePhase::BasePhase(QuaI* scene, int row, int slot) : Phase(scene, row), slot(slot) {}

BasePhase::~BasePhase() = default;

void BuildInputChain(Phase& phase, const PhaseChain* outer) {
    if (auto* kind = dynamic_cast<BasePhase*>(&phase)) kind->BuildInput(outer);
}

void BasePhase::BuildInput(const PhaseChain* outer) {
    // Leaves input null, so In falls back to the leaf that LeafInput makes.
    if (nodeIndex < 0) return;
    if (slot < 0) {
        input = NewLeafPhase(scene);
        return;
    }
    const PhaseChain here{nodeIndex, outer};
    const int in = GetPhaseInputNode(*scene, nodeIndex, slot);
    // If node 5 reads node 3 and node 3 reads node 5, building 5 makes the phase of 3 with the
    // path {3, 5}. That phase finds 5 on the path, takes a leaf and sets loopInput. Without the
    // test the two would build each other without end.
    if (in >= 0 && here.Has(in)) {
        input = NewLeafPhase(scene);
        loopInput = true;
        return;
    }
    // A null p covers both an unconnected slot and a node whose kind the factory does not make;
    // either way a leaf stands in, so input is set from here on.
    std::unique_ptr<Phase> p = in < 0 ? nullptr : MakeKindPhase(GetPhaseKind(*scene, in), scene, in);
    if (p) BuildInputChain(*p, &here);
    input = p ? std::move(p) : NewLeafPhase(scene);
}

Phase& BasePhase::LeafInput() {
    // Worker threads can reach In at the same time while trackers are triangulated; call_once lets
    // just one of them make the leaf and has the others wait for it.
    std::call_once(leafMade, [this] { leaf = NewLeafPhase(scene); });
    return *leaf;
}

int BasePhase::GetParamTable(const PhaseParamDesc*& rows, int) {
    rows = kBaseTable;
    return 1;
}

void BasePhase::GetName(StrBuf& out) {
    // Emptied first, so a phase without a node yields an empty name, not whatever the caller's
    // buffer held.
    out.AssignC("");
    if (nodeIndex >= 0) GetPhaseName(*scene, nodeIndex, out);
}

int64_t BasePhase::GetNodeId() { return GetPhaseId(*scene, nodeIndex); }

bool BasePhase::IsRoot() { return IsRootPhase(*scene, nodeIndex); }

int BasePhase::InputCount() { return nodeIndex < 0 ? 0 : GetPhaseInputCount(*scene, nodeIndex); }

std::unique_ptr<Phase> BasePhase::GetInput(int i) {
    std::unique_ptr<Phase> p = nodeIndex < 0 ? nullptr : InputPhase(*scene, nodeIndex, i);
    return p ? std::move(p) : NewLeafPhase(scene);
}

bool BasePhase::Update() { return Run(nullptr); }

bool BasePhase::Run(const PhaseChain* outer) {
    // An up-to-date node ends the walk here, before its inputs are visited or its results cleared.
    if (nodeIndex >= 0 && IsUpToDate()) return true;
    if (loopInput) {
        LogLoop(*scene, *this);
        return false;
    }
    // This link lives on the stack and is only pointed to by the runs below, so it must outlast
    // them; it does, since they return inside the loop.
    const PhaseChain here{nodeIndex, outer};
    for (int i = 0; i < InputCount(); ++i) {
        // Every input is checked here, not just the one in slot, because BuildInput looks for
        // loops along that single slot alone.
        const int in = GetPhaseInputNode(*scene, nodeIndex, i);
        if (in >= 0 && here.Has(in)) {
            LogLoop(*scene, *this);
            return false;
        }
        // GetInput makes a phase for this run only; it is not the one held in input. What the run
        // leaves behind for later readers is what it stored in the scene's nodes.
        std::unique_ptr<Phase> p = GetInput(i);
        auto* kind = dynamic_cast<BasePhase*>(p.get());
        // A kind's phase must be entered through Run with the chain. Its Update would start an
        // empty path, and a loop back to a node further up would go unnoticed. The first input
        // that fails stops the run with this node's results still in place.
        if (!(kind ? kind->Run(&here) : p->Update())) return false;
    }
    StrBuf name, line;
    GetName(name);
    line.AssignC("Working on ");
    line.AppendC(name.CStr());
    SolverLogAppend(*scene, line.CStr());
    // Clearing comes after the inputs have succeeded and before Execute, so new results never mix
    // with old ones. It also drops the up-to-date flag, which is set again only once Execute
    // returns true.
    ClearResults();
    if (!Execute()) return false;
    if (nodeIndex >= 0) SetUpToDate(*scene, nodeIndex, true);
    return true;
}

bool BasePhase::IsUpToDate() { return nodeIndex >= 0 && IsPhaseUpToDate(*scene, nodeIndex); }

void BasePhase::ClearResults() {
    if (nodeIndex < 0) return;
    SetUpToDate(*scene, nodeIndex, false);
    // Inclusive attribute ranges; {42, 47} visits six attributes and leaves 48 alone. A result
    // kept under an attribute outside these ranges survives a new run.
    static constexpr int kRanges[][2] = {
        {32, 34}, {42, 47}, {64, 78}, {128, 255}, {96, 107}, {112, 117}, {phaseattr::kCnsText, phaseattr::kCnsText}};
    const int t = tables::kPhases, r = nodeIndex;
    for (const auto& range : kRanges)
        for (int a = range[0]; a <= range[1]; ++a)
            if (scene->GetTypeAt(t, r, a) == DT_NOD && scene->Count(t, r, a) > 0)
                scene->DeleteAt(scene->Count(t, r, a), t, r, a, 0);
}

// ---- Queries passed to the input

#define PHASE_FORWARD(Ret, Name, Params, Args) \
    Ret BasePhase::Name Params { return In().Name Args; }
// Each PHASE_ASK entry of the operations list becomes a one-line method here that hands the call
// to In. The header declares the same entries from the same list, so the two cannot drift apart.
#define PHASE_ASK PHASE_FORWARD
// These groups expand to nothing, so an operation moved into one of OWN, EDIT or SHAPE loses its
// forwarder and needs a body written by hand, since the header still declares it.
#define PHASE_OWN(Ret, Name, Params, Args)
#define PHASE_EDIT(Ret, Name, Params, Args)
#define PHASE_SHAPE(Ret, Name, Params, Args)
#define PHASE_BUILT(Ret, Name, Params, Args)
#include "scene/phaseoperations.inc"
#undef PHASE_FORWARD

void BasePhase::OnSolveFinished(int) {}

// ---- Computed over this phase's own answers

bool BasePhase::GetStereoRig(const ObjIndex& obj, int frame, StereoRigParams& out) {
    // Reset before any early return, so a caller that ignores the result, as PlaceStereoPartner
    // does, still reads default values.
    out = StereoRigParams{};
    if (!HasStereoPartner(obj)) return false;
    ObjIndex p, s;
    GetStereoPrimary(p, obj);
    GetStereoSecondary(s, obj);
    if (p.row < 0 || s.row < 0) return false;
    Xform34 xp, xs;
    // Both eyes need a pose at this frame; the rig is derived from the relation between the two.
    if (GetXformAt(p, frame, xp, nullptr) == 0 || GetXformAt(s, frame, xs, nullptr) == 0) return false;
    int shot = -1;
    ObjectShot(shot, p);
    StereoRigFromEyePoses(GetStereoRigMode(shot), xp, xs, out);
    return true;
}

int BasePhase::GetSolvedWorldPos(int tracker, int frame, Vec3& out) {
    const int status = GetSolveStatus(tracker);
    // Status 0 means there is no position. Status 2 takes the tracker's position for this very
    // frame, which may be missing. Any other status has one point for all frames, placed below.
    if (status == 0) return 0;
    if (status == 2) return GetIndivPos(tracker, frame, out) != 0 ? 1 : 0;
    Vec3 p;
    GetSolvedPos(p, tracker);
    ObjIndex obj;
    TrackerObject(obj, tracker);
    // A far point is an offset from the object's path position and ignores its rotation: an offset
    // of (0, 0, 1) seen from (10, 0, 0) gives (10, 0, 1).
    if (GetSolvedFar(tracker)) {
        HexKey e;
        GetPathAt(obj, frame, e, 2);
        out = Vec3::Add(p, Vec3{e.x, e.y, e.z});
    } else if (IsCamera(obj)) {
        // A camera's own trackers are already in world space.
        out = p;
    } else {
        Xform34 x;
        // A frame without a pose gives the identity here, so the point comes out unmoved and the
        // method still returns 1.
        GetXformAtMode2(x, obj, frame);
        out = x.MapPoint(p);
    }
    return 1;
}

void BasePhase::GetChannelValues(double* out, const int* frames, int n, int flags, int table, int row, int attribute) {
    // Each mask bit claims one group of channels, which is then filled frame by frame from this
    // phase's own queries. Without its bit, a group falls through to the input's bulk answer at
    // the end.
    const int mask = OverriddenChannels();
    if (mask != 0 && n > 0) {
        if (table == tables::kShots && (mask & 1) && attribute >= 90 && attribute <= 95) {
            for (int k = 0; k < n; ++k) out[k] = GetStereoParamAt(attribute - 90, row, frames[k]);
            return;
        }
        if (table == tables::kShots && (mask & 2) && attribute >= 96 && attribute <= 101) {
            // This group and the lock weights are converted from decibels to gain; the other two
            // groups are handed out as they are.
            for (int k = 0; k < n; ++k) out[k] = DecibelToGain(GetStereoParamAtFrame(attribute - 96, row, frames[k]));
            return;
        }
        if (table == tables::kObjects && (mask & 4) && ((attribute >= 42 && attribute <= 48) || attribute == 52)) {
            // Attributes 42 to 48 map to channels 0 to 6, so 45 is channel 3; 52 lies apart from
            // them and is channel 7.
            const int c = attribute == 52 ? 7 : attribute - 42;
            for (int k = 0; k < n; ++k) out[k] = DecibelToGain(GetLockWeightAt(c, ObjIndex(row), frames[k]));
            return;
        }
        if (table == tables::kObjects && (mask & 8) && attribute == 53) {
            for (int k = 0; k < n; ++k) out[k] = GetObjectAttr53AtFrame(ObjIndex(row), frames[k]);
            return;
        }
    }
    In().GetChannelValues(out, frames, n, flags, table, row, attribute);
}

int BasePhase::GetFovAt(const ObjIndex& obj, int frame, double& out) {
    return HasSolvedFov(obj) ? GetSolvedFovAt(obj, frame, out) : GetSeedFovAt(obj, frame, out);
}

int BasePhase::GetPoseXform(const ObjIndex& obj, int frame, PoseXform& out, int mode) {
    HexKey e;
    const int status = GetPathAt(obj, frame, e, mode);
    // Status and flags are filled even when there is no pose, and the transform is then the
    // identity, so callers may copy the whole result before testing the returned status.
    out.status = e.status;
    out.flags = e.flags;
    if (status != 0)
        out.xf = PathEntryToPose(e, IsCamera(obj));
    else
        out.xf.SetIdentity();
    return status;
}

// The three transform getters differ only in the mode they pass down to GetPathAt: 2 here, 1 for
// the seed and 0 for the solved path.
int BasePhase::GetXformAt(const ObjIndex& obj, int frame, Xform34& out, int* flags) {
    PoseXform p;
    const int status = GetPoseXform(obj, frame, p, 2);
    out = p.xf;
    if (flags) *flags = p.flags;
    return status;
}

Xform34& BasePhase::GetXformAtMode2(Xform34& out, const ObjIndex& obj, int frame) {
    // The status is dropped, so a caller cannot tell a missing pose from an identity one.
    GetXformAt(obj, frame, out, nullptr);
    return out;
}

int BasePhase::GetSeedXformAt(const ObjIndex& obj, int frame, Xform34& out, int* flags) {
    PoseXform p;
    const int status = GetPoseXform(obj, frame, p, 1);
    out = p.xf;
    if (flags) *flags = p.flags;
    return status;
}

int BasePhase::GetSolvedXformAt(const ObjIndex& obj, int frame, Xform34& out, int* flags) {
    PoseXform p;
    const int status = GetPoseXform(obj, frame, p, 0);
    out = p.xf;
    if (flags) *flags = p.flags;
    return status;
}

void BasePhase::SetXformAt(const ObjIndex& obj, int frame, const Xform34& x, int status, int flags) {
    PoseXform p;
    p.xf = x;
    p.status = status;
    p.flags = flags;
    SetPoseXform(obj, frame, p, 0);
}

void BasePhase::SetPoseXform(const ObjIndex& obj, int frame, const PoseXform& pose, int mode) {
    HexKey e;
    // With status 0 the transform is not read at all; the entry is written with default components
    // and the given status and flags.
    if (pose.status != 0) {
        XformToPathEntry(pose.xf, IsCamera(obj), e);
        HexKey ref;
        // A transform yields angles only up to whole turns. If the earlier frame has a pan of 179
        // degrees and this one decomposes to -179, it is stored as 181, so interpolation does not
        // swing the long way round. Frames should be written in ascending order, so that each
        // finds the one just written; later frames already stored are not adjusted.
        for (int f = frame - 1; f >= 0; --f) {
            if (GetPathAt(obj, f, ref, mode) == 0) continue;
            constexpr double kToDeg = 57.29577951308232, kToRad = 0.017453292519943295;
            // The helper works in degrees, in the order tilt, pan, roll, while path entries hold
            // radians.
            const Vec3 a = NearestAnglesZXY(Vec3{e.tilt * kToDeg, e.pan * kToDeg, e.roll * kToDeg},
                                            Vec3{ref.tilt * kToDeg, ref.pan * kToDeg, ref.roll * kToDeg});
            e.tilt = a.x * kToRad, e.pan = a.y * kToRad, e.roll = a.z * kToRad;
            break;
        }
    }
    e.status = pose.status;
    e.flags = pose.flags;
    SetPathAt(obj, frame, e, mode);
}

// ---- Zero-weighted trackers

// The writes of one triangulation batch: each thread running an item registers the item it is
// on, and a tracker write made through the phase from that thread is kept in the item's list.
class TrackerWriteBatch {
public:
    // Sized once and never resized, because Begin hands out pointers to its elements.
    explicit TrackerWriteBatch(size_t items) : writes(items) {}
    // The calling thread works on item k until End.
    void Begin(size_t k) {
        std::lock_guard<std::mutex> hold(lock);
        on.emplace_back(std::this_thread::get_id(), &writes[k]);
    }
    void End() {
        std::lock_guard<std::mutex> hold(lock);
        const auto self = std::this_thread::get_id();
        for (size_t i = 0; i < on.size(); ++i)
            if (on[i].first == self) {
                // Filling the gap with the last entry changes the order, which does not matter as
                // entries are found by thread.
                on[i] = on.back();
                on.pop_back();
                return;
            }
    }
    // False for a thread that is on no item: the write is made now.
    bool Keep(std::function<void()>& write) {
        std::lock_guard<std::mutex> hold(lock);
        const auto self = std::this_thread::get_id();
        for (auto& [thread, list] : on)
            if (thread == self) {
                // The write is moved from only when it is kept; on false it is still the caller's.
                list->push_back(std::move(write));
                return true;
            }
        return false;
    }
    // On the calling thread after the join, in item order.
    void Replay() {
        for (auto& list : writes)
            for (auto& write : list) write();
    }

private:
    std::mutex lock;
    std::vector<std::pair<std::thread::id, std::vector<std::function<void()>>*>> on;
    std::vector<std::vector<std::function<void()>>> writes;
};

namespace {

class RunPhaseUpdateZWTTask final : public ParallelTask {
public:
    RunPhaseUpdateZWTTask(BasePhase& phase, const std::vector<int>& trackers, TrackerWriteBatch& batch)
        : phase(phase), trackers(trackers), batch(batch) {}
    int Run(int start, int count, int) override {
        for (int k = start; k < start + count; ++k) {
            // Registered by a guard so that End runs even if the triangulation throws. An entry
            // left behind would catch this thread's writes for its next item, since Keep takes the
            // first match.
            struct OnItem {
                TrackerWriteBatch& batch;
                OnItem(TrackerWriteBatch& b, size_t k) : batch(b) { batch.Begin(k); }
                ~OnItem() { batch.End(); }
            } on(batch, size_t(k));
            phase.TriangulateTracker(trackers[size_t(k)]);
        }
        return 0;
    }

private:
    BasePhase& phase;
    const std::vector<int>& trackers;
    TrackerWriteBatch& batch;
};

}  // namespace

bool BasePhase::KeepTrackerWrite(std::function<void()> write) {
    // Pairs with the release store in UpdateZwtTrackers, so a thread that sees the pointer also
    // sees the finished batch. On false the write has not been made and the caller must make it.
    TrackerWriteBatch* batch = zwtBatch.load(std::memory_order_acquire);
    return batch && batch->Keep(write);
}

void BasePhase::UpdateZwtTrackers(const ObjIndex& obj) {
    std::vector<int> trackers;
    const int n = ObjectTrackerCount(obj);
    trackers.reserve(size_t(std::max(n, 0)));
    for (int k = 0; k < n; ++k) {
        int t = -1;
        ObjectTracker(t, obj, k);
        if (t >= 0 && IsZwt(t)) trackers.push_back(t);
    }
    if (!trackers.empty()) {
        TrackerWriteBatch batch(trackers.size());
        RunPhaseUpdateZWTTask task(*this, trackers, batch);
        {
            // Closes the slot on every way out of the block. It must be empty before Replay, so
            // that replayed writes go to the scene, and before the batch itself is destroyed.
            struct Open {
                std::atomic<TrackerWriteBatch*>& slot;
                Open(std::atomic<TrackerWriteBatch*>& s, TrackerWriteBatch* b) : slot(s) {
                    slot.store(b, std::memory_order_release);
                }
                ~Open() { slot.store(nullptr, std::memory_order_release); }
            } open(zwtBatch, &batch);
            if (ParallelServer::WorkerCount() != 0 && trackers.size() > 1)
                ParallelServer::Run(task, 0, int(trackers.size()), 1);
            else
                task.Run(0, int(trackers.size()), 0);
        }
        batch.Replay();
    }
    if (!IsCamera(obj)) return;
    for (int o = 0; o < ObjectCount(); ++o) {
        ObjIndex cam;
        // Leaving out obj itself matters because a camera can be its own camera and would recurse
        // forever. The recursion goes one level deep for moving objects, which return at the
        // camera test, and starts after the camera's own writes are made.
        if (o != obj.row && ObjectCamera(cam, ObjIndex(o)).row == obj.row) UpdateZwtTrackers(ObjIndex(o));
    }
}

// ---- Stereo placement over this phase's poses

int BasePhase::PlaceStereoPartner(int shot, int first, int last, int direction, int flags, int which) {
    ObjIndex camera;
    ShotCamera(camera, shot);
    if (camera.row < 0 || !HasStereoPartner(camera)) return 0;
    ObjIndex p, s;
    GetStereoPrimary(p, camera);
    GetStereoSecondary(s, camera);
    int h = -1;
    ObjectShot(h, p);
    const int mode = GetStereoRigMode(h);
    ObjIndex base = p, moved = s;
    // Modes 1 and 3 measure from the secondary eye, so the roles and the sign are both swapped. A
    // positive direction therefore moves the secondary eye in every mode: in mode 1, direction 1
    // becomes -1, which moves base, now the secondary.
    if (mode == 1 || mode == 3) {
        base = s, moved = p;
        direction = -direction;
    }
    const bool store = (flags & 2) != 0;
    for (int f = first; f <= last; ++f) {
        StereoRigParams r, v;
        // If either eye lacks a pose, r holds defaults. A missing eye can still be placed from the
        // other one, using the stored values where they are chosen below.
        GetStereoRig(p, f, r);
        for (int j = 0; j < 6; ++j) {
            const int m = GetStereoParamMode(j, h);
            // Picks for each value the stored channel or the one measured from the poses. A value
            // of mode 2 is taken from the channel when which is 0, but stays as measured when
            // which is 1.
            const bool stored = which < 0 || (which == 0 && m != 0) || (which >= 1 && m == 1);
            v[j] = stored ? GetStereoParamAt(j, h, f) : r[j];
        }
        Xform34 rel;
        StereoRigToRelPose(mode, v, rel);
        Xform34 xb, xm, newB, newM;
        bool moveB = false, moveM = false;
        if (direction > 0) {
            if (GetXformAt(base, f, xb, nullptr) == 0) continue;
            newM = rel.Compose(xb), moveM = true;
        } else if (direction < 0) {
            if (GetXformAt(moved, f, xm, nullptr) == 0) continue;
            // Since moved equals rel composed with base, the inverse leads back from moved to
            // base.
            newB = rel.Inverse().Compose(xm), moveB = true;
        } else {
            if (GetXformAt(base, f, xb, nullptr) == 0 || GetXformAt(moved, f, xm, nullptr) == 0) continue;
            StereoRigParams rh, vh;
            // Half the measured rig leads from base to the midpoint, and half the wanted rig is
            // then laid off to each side. For a plain offset measured as 10 and wanted as 6, the
            // midpoint is 5 from base and each eye ends up 3 from it.
            for (int j = 0; j < 6; ++j) rh[j] = r[j] / 2, vh[j] = v[j] / 2;
            Xform34 midRel, half;
            StereoRigToRelPose(mode, rh, midRel);
            StereoRigToRelPose(mode, vh, half);
            const Xform34 mid = midRel.Compose(xb);
            newM = half.Compose(mid), newB = half.Inverse().Compose(mid);
            moveB = moveM = true;
        }
        // Without bit 2 of flags nothing is written, yet the call still returns 1, as it does when
        // every frame was skipped.
        if (!store) continue;
        if (moveM) SetXformAt(moved, f, newM, 2, 0);
        if (moveB) SetXformAt(base, f, newB, 2, 0);
    }
    if (store) {
        // Interpolated once all frames are written, and only for the eyes that moved; direction 0
        // takes both lines.
        if (direction >= 0) InterpolatePath(moved, 0, 1);
        if (direction <= 0) InterpolatePath(base, 0, 1);
    }
    return 1;
}

void BasePhase::SmoothPath(const ObjIndex& obj, int first, int last) { SmoothPathOn(*this, obj, first, last); }
void BasePhase::SmoothFov(const ObjIndex& obj, int first, int last) { SmoothFovOn(*this, obj, first, last); }
void BasePhase::SmoothDistance(const ObjIndex& obj, int first, int last) { SmoothDistanceOn(*this, obj, first, last); }
