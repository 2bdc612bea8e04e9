// The phase kinds' base: the input chain, the run, the queries passed to the input and those
// computed over this phase's own answers.
#include "phases/basephase.h"

#include <algorithm>
#include <functional>
#include <vector>

#include "base/parallel/parallelserver.h"
#include "phases/channelsmooth.h"
#include "phases/leafphase.h"
#include "phases/phasenodes.h"
#include "scene/objectaccess.h"
#include "scene/quai.h"
#include "scene/tables.h"
#include "solver/solverlog.h"
#include "solver/stereorig.h"

namespace {

// The rows whose phases are being built, and those being updated, on this thread.
thread_local std::vector<int> buildPath;
thread_local std::vector<int> updatePath;
thread_local int ownNodesOnly = 0;

struct PathEntry {
    std::vector<int>& path;
    PathEntry(std::vector<int>& p, int row) : path(p) { path.push_back(row); }
    ~PathEntry() { path.pop_back(); }
    PathEntry(const PathEntry&) = delete;
    PathEntry& operator=(const PathEntry&) = delete;
};

bool OnPath(const std::vector<int>& path, int row) { return std::find(path.begin(), path.end(), row) != path.end(); }

const PhaseParamDesc kBaseTable[] = {
    {0, 11, -1, -1, -1, -1, "", "(no parameters)", "", "", "", "Base Phase"},
};

void LogLoop(QuaI& scene, Phase& phase) {
    StrBuf name;
    phase.GetName(name);
    SolverLogPrintf(scene, "*** The phases loop back through %s, must stop.", name.CStr());
}

}  // namespace

BasePhase::BasePhase(QuaI* scene, int row) : BasePhase(scene, row, 0) {}

OwnNodesOnly::OwnNodesOnly() { ++ownNodesOnly; }
OwnNodesOnly::~OwnNodesOnly() { --ownNodesOnly; }

BasePhase::BasePhase(QuaI* scene, int row, int slot) : Phase(scene, row) {
    if (row < 0) return;
    if (slot < 0 || ownNodesOnly > 0) {
        input.reset(NewLeafPhase(scene));
        return;
    }
    PathEntry here(buildPath, row);
    const int in = GetPhaseInputNode(*scene, row, slot);
    if (in >= 0 && OnPath(buildPath, in)) {
        input.reset(NewLeafPhase(scene));
        loopInput = true;
        return;
    }
    input.reset(BasePhase::MakeInput(slot));
}

BasePhase::~BasePhase() = default;

Phase& BasePhase::LeafInput() {
    if (!input) input.reset(NewLeafPhase(scene));
    return *input;
}

int BasePhase::GetParamDescs(const PhaseParamDesc*& rows, int) {
    rows = kBaseTable;
    return 1;
}

void BasePhase::GetName(StrBuf& out) {
    out.AssignC("");
    if (nodeIndex >= 0) GetPhaseName(*scene, nodeIndex, out);
}

int64_t BasePhase::GetNodeId() { return GetPhaseId(*scene, nodeIndex); }

bool BasePhase::IsRoot() { return IsRootPhase(*scene, nodeIndex); }

int BasePhase::GetInputCount() { return nodeIndex < 0 ? 0 : GetPhaseInputCount(*scene, nodeIndex); }

Phase* BasePhase::MakeInput(int i) {
    Phase* p = nodeIndex < 0 ? nullptr : MakeInputPhase(*scene, nodeIndex, i);
    return p ? p : NewLeafPhase(scene);
}

bool BasePhase::Update() {
    if (nodeIndex >= 0 && IsUpToDate()) return true;
    if (loopInput) {
        LogLoop(*scene, *this);
        return false;
    }
    {
        PathEntry here(updatePath, nodeIndex);
        for (int i = 0; i < GetInputCount(); ++i) {
            const int in = GetPhaseInputNode(*scene, nodeIndex, i);
            if (in >= 0 && OnPath(updatePath, in)) {
                LogLoop(*scene, *this);
                return false;
            }
            std::unique_ptr<Phase> p(MakeInput(i));
            if (!p->Update()) return false;
        }
    }
    StrBuf name, line;
    GetName(name);
    line.AssignC("Working on ");
    line.AppendC(name.CStr());
    SolverLogAppend(*scene, line.CStr());
    ClearResults();
    if (!Execute()) return false;
    if (nodeIndex >= 0) SetPhaseUpToDate(*scene, nodeIndex, true);
    return true;
}

bool BasePhase::IsUpToDate() { return nodeIndex >= 0 && IsPhaseUpToDate(*scene, nodeIndex); }

void BasePhase::ClearResults() {
    if (nodeIndex < 0) return;
    SetPhaseUpToDate(*scene, nodeIndex, false);
    static constexpr int kRanges[][2] = {
        {32, 34}, {42, 47}, {64, 78}, {128, 255}, {96, 107}, {112, 117}, {phaseattr::kCnsText, phaseattr::kCnsText}};
    const int t = tables::kPhases, r = nodeIndex;
    for (const auto& range : kRanges)
        for (int a = range[0]; a <= range[1]; ++a)
            if (scene->GetTypeAt(t, r, a) == DT_NOD && scene->Count(t, r, a) > 0)
                scene->DeleteAt(scene->Count(t, r, a), t, r, a, 0);
}

// ---- Queries passed to the input

bool BasePhase::GetApplyConstraints() { return In().GetApplyConstraints(); }
bool BasePhase::GetAdvCnsEnabled() { return In().GetAdvCnsEnabled(); }
double BasePhase::GetAdvCnsMasterWeight() { return In().GetAdvCnsMasterWeight(); }
int BasePhase::GetShotStartFrame(int shot) { return In().GetShotStartFrame(shot); }
int BasePhase::GetShotEndFrame(int shot) { return In().GetShotEndFrame(shot); }
bool BasePhase::IsFrameSkipped(int shot, int frame) { return In().IsFrameSkipped(shot, frame); }
bool BasePhase::IsRollingShutterEnabled(int shot) { return In().IsRollingShutterEnabled(shot); }
double BasePhase::GetRollingShutter(int shot) { return In().GetRollingShutter(shot); }
int BasePhase::GetStereoRole(int shot) { return In().GetStereoRole(shot); }
int BasePhase::GetStereoRigMode(int shot) { return In().GetStereoRigMode(shot); }
ObjIndex& BasePhase::GetStereoPartner(ObjIndex& out, const ObjIndex& obj) { return In().GetStereoPartner(out, obj); }
bool BasePhase::HasStereoPartner(const ObjIndex& obj) { return In().HasStereoPartner(obj); }
ObjIndex& BasePhase::GetStereoDominant(ObjIndex& out, const ObjIndex& obj) { return In().GetStereoDominant(out, obj); }
ObjIndex& BasePhase::GetStereoPrimary(ObjIndex& out, const ObjIndex& obj) { return In().GetStereoPrimary(out, obj); }
ObjIndex& BasePhase::GetStereoSecondary(ObjIndex& out, const ObjIndex& obj) {
    return In().GetStereoSecondary(out, obj);
}
int BasePhase::GetStereoParamMode(int p, int shot) { return In().GetStereoParamMode(p, shot); }
double BasePhase::GetStereoLockWeight(int p, int shot, int frame) { return In().GetStereoLockWeight(p, shot, frame); }
int BasePhase::GetStereoFrameFlags(int shot, int frame) { return In().GetStereoFrameFlags(shot, frame); }
int BasePhase::GetLensMode(const ObjIndex& obj) { return In().GetLensMode(obj); }
int BasePhase::GetLensFlags(const ObjIndex& obj) { return In().GetLensFlags(obj); }
int BasePhase::GetLensKind(const ObjIndex& obj) { return In().GetLensKind(obj); }
int BasePhase::GetLensParamFlag(int k, const ObjIndex& obj) { return In().GetLensParamFlag(k, obj); }
int BasePhase::GetLensParamKeyCount(int k, const ObjIndex& obj) { return In().GetLensParamKeyCount(k, obj); }
int BasePhase::FindLensParamKey(int k, const ObjIndex& obj, int frame) { return In().FindLensParamKey(k, obj, frame); }
int BasePhase::GetLensParamKeyFrame(int k, const ObjIndex& obj, int key) {
    return In().GetLensParamKeyFrame(k, obj, key);
}
int BasePhase::GetLensExtraMode(const ObjIndex& obj) { return In().GetLensExtraMode(obj); }
int BasePhase::GetLensExtraKeyCount(const ObjIndex& obj) { return In().GetLensExtraKeyCount(obj); }
int BasePhase::FindLensExtraKey(const ObjIndex& obj, int frame) { return In().FindLensExtraKey(obj, frame); }
int BasePhase::GetLensExtraKeyFrame(const ObjIndex& obj, int key) { return In().GetLensExtraKeyFrame(obj, key); }
double BasePhase::GetIdentiFovWeight(const ObjIndex& obj) { return In().GetIdentiFovWeight(obj); }
double BasePhase::GetObjectChannel53At(const ObjIndex& obj, int frame) { return In().GetObjectChannel53At(obj, frame); }
int BasePhase::GetFilterAxes(const ObjIndex& obj) { return In().GetFilterAxes(obj); }
double BasePhase::GetFilterFrequencyAt(const ObjIndex& obj, int frame) { return In().GetFilterFrequencyAt(obj, frame); }
double BasePhase::GetFilterStrengthAt(const ObjIndex& obj, int frame) { return In().GetFilterStrengthAt(obj, frame); }
SolveMode BasePhase::GetSolveMode(const ObjIndex& obj) { return In().GetSolveMode(obj); }
int BasePhase::GetDirectionHint(const ObjIndex& obj) { return In().GetDirectionHint(obj); }
int BasePhase::GetSlowSure(const ObjIndex& obj) { return In().GetSlowSure(obj); }
bool BasePhase::GetStartAuto(const ObjIndex& obj) { return In().GetStartAuto(obj); }
bool BasePhase::GetEndAuto(const ObjIndex& obj) { return In().GetEndAuto(obj); }
double BasePhase::GetWorldSize(const ObjIndex& obj) { return In().GetWorldSize(obj); }
double BasePhase::GetSolveWeight(const ObjIndex& obj) { return In().GetSolveWeight(obj); }
int BasePhase::GetFarConversion(const ObjIndex& obj) { return In().GetFarConversion(obj); }
int BasePhase::GetTransition(const ObjIndex& obj) { return In().GetTransition(obj); }
int BasePhase::GetPathLockSummary(const ObjIndex& obj) { return In().GetPathLockSummary(obj); }
int BasePhase::GetPathLockFlags(const ObjIndex& obj, int frame) { return In().GetPathLockFlags(obj, frame); }
double BasePhase::GetLockWeightAt(int component, const ObjIndex& obj, int frame) {
    return In().GetLockWeightAt(component, obj, frame);
}
int BasePhase::GetSeedFovAt(const ObjIndex& obj, int frame, double& out) { return In().GetSeedFovAt(obj, frame, out); }
int BasePhase::GetSeedFovFlags(const ObjIndex& obj, int frame) { return In().GetSeedFovFlags(obj, frame); }
bool BasePhase::IsSeedTracker(int tracker) { return In().IsSeedTracker(tracker); }
bool BasePhase::HasNoBlipLink(int tracker) { return In().HasNoBlipLink(tracker); }
double BasePhase::GetLockDistance(int tracker) { return In().GetLockDistance(tracker); }
bool BasePhase::IsPegged(int tracker) { return In().IsPegged(tracker); }
int BasePhase::GetTrackAt(int tracker, int frame, double* xy, double* fom) {
    return In().GetTrackAt(tracker, frame, xy, fom);
}
int BasePhase::GetAxisCnsFlags(int tracker) { return In().GetAxisCnsFlags(tracker); }
bool BasePhase::IsAdvCnsEnabled(int c) { return In().IsAdvCnsEnabled(c); }
double BasePhase::GetAdvCnsWeight(int c) { return In().GetAdvCnsWeight(c); }
int BasePhase::GetAdvCnsAttr16(int c) { return In().GetAdvCnsAttr16(c); }
double BasePhase::GetAdvCnsValue(int c, int k) { return In().GetAdvCnsValue(c, k); }
int BasePhase::GetAdvCnsAttr15(int c) { return In().GetAdvCnsAttr15(c); }

// ---- Computed over this phase's own answers

bool BasePhase::GetStereoRig(const ObjIndex& obj, int frame, StereoRigParams& out) {
    out = StereoRigParams{};
    if (!HasStereoPartner(obj)) return false;
    ObjIndex p, s;
    GetStereoPrimary(p, obj);
    GetStereoSecondary(s, obj);
    if (p.row < 0 || s.row < 0) return false;
    Xform34 xp, xs;
    if (GetXformAt(p, frame, xp, nullptr) == 0 || GetXformAt(s, frame, xs, nullptr) == 0) return false;
    int shot = -1;
    ObjectShot(shot, p);
    StereoRigFromEyePoses(GetStereoRigMode(shot), xp, xs, out);
    return true;
}

int BasePhase::GetSolvedWorldPos(int tracker, int frame, Vec3& out) {
    const int status = GetSolveStatus(tracker);
    if (status == 0) return 0;
    if (status == 2) return GetMocapPos(tracker, frame, out) != 0 ? 1 : 0;
    Vec3 p;
    GetSolvedPos(p, tracker);
    ObjIndex obj;
    TrackerObject(obj, tracker);
    if (GetSolvedFar(tracker)) {
        HexKey e;
        GetPathAt(obj, frame, e, 2);
        out = Vec3::Add(p, Vec3{e.x, e.y, e.z});
    } else if (IsCamera(obj)) {
        out = p;
    } else {
        Xform34 x;
        GetXformAtMode2(x, obj, frame);
        out = x.MapPoint(p);
    }
    return 1;
}

void BasePhase::EvalChannelFrames(double* out, const int* frames, int n, int flags, int table, int row, int attribute) {
    const int mask = GetChannelOverrides();
    if (mask != 0 && n > 0) {
        if (table == tables::kShots && (mask & 1) && attribute >= 90 && attribute <= 95) {
            for (int k = 0; k < n; ++k) out[k] = GetStereoParamAt(attribute - 90, row, frames[k]);
            return;
        }
        if (table == tables::kShots && (mask & 2) && attribute >= 96 && attribute <= 101) {
            for (int k = 0; k < n; ++k) out[k] = DecibelToWeight(GetStereoLockWeight(attribute - 96, row, frames[k]));
            return;
        }
        if (table == tables::kObjects && (mask & 4) && ((attribute >= 42 && attribute <= 48) || attribute == 52)) {
            const int c = attribute == 52 ? 7 : attribute - 42;
            for (int k = 0; k < n; ++k) out[k] = DecibelToWeight(GetLockWeightAt(c, ObjIndex(row), frames[k]));
            return;
        }
        if (table == tables::kObjects && (mask & 8) && attribute == 53) {
            for (int k = 0; k < n; ++k) out[k] = GetObjectChannel53At(ObjIndex(row), frames[k]);
            return;
        }
    }
    In().EvalChannelFrames(out, frames, n, flags, table, row, attribute);
}

int BasePhase::GetFovAt(const ObjIndex& obj, int frame, double& out) {
    return HasSolvedFov(obj) ? GetSolvedFovAt(obj, frame, out) : GetSeedFovAt(obj, frame, out);
}

int BasePhase::GetPoseAt(const ObjIndex& obj, int frame, PoseXform& out, int mode) {
    HexKey e;
    const int status = GetPathAt(obj, frame, e, mode);
    out.status = e.status;
    out.flags = e.flags;
    if (status != 0)
        out.xf = PathEntryToXform(e, IsCamera(obj));
    else
        out.xf.SetIdentity();
    return status;
}

int BasePhase::GetXformAt(const ObjIndex& obj, int frame, Xform34& out, int* flags) {
    PoseXform p;
    const int status = GetPoseAt(obj, frame, p, 2);
    out = p.xf;
    if (flags) *flags = p.flags;
    return status;
}

Xform34& BasePhase::GetXformAtMode2(Xform34& out, const ObjIndex& obj, int frame) {
    GetXformAt(obj, frame, out, nullptr);
    return out;
}

int BasePhase::GetSeedXformAt(const ObjIndex& obj, int frame, Xform34& out, int* flags) {
    PoseXform p;
    const int status = GetPoseAt(obj, frame, p, 1);
    out = p.xf;
    if (flags) *flags = p.flags;
    return status;
}

int BasePhase::GetSolvedXformAt(const ObjIndex& obj, int frame, Xform34& out, int* flags) {
    PoseXform p;
    const int status = GetPoseAt(obj, frame, p, 0);
    out = p.xf;
    if (flags) *flags = p.flags;
    return status;
}

void BasePhase::SetXformAt(const ObjIndex& obj, int frame, const Xform34& x, int status, int flags) {
    PoseXform p;
    p.xf = x;
    p.status = status;
    p.flags = flags;
    SetPoseAt(obj, frame, p, 0);
}

void BasePhase::SetPoseAt(const ObjIndex& obj, int frame, const PoseXform& pose, int mode) {
    HexKey e;
    if (pose.status != 0) {
        XformToPathEntry(pose.xf, IsCamera(obj), e);
        HexKey ref;
        for (int f = frame - 1; f >= 0; --f) {
            if (GetPathAt(obj, f, ref, mode) == 0) continue;
            constexpr double kToDeg = 57.29577951308232, kToRad = 0.017453292519943295;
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

namespace {

// Tracker writes made through `phase` on this thread land in `sink` instead of the scene.
struct Deferral {
    const BasePhase* phase = nullptr;
    std::vector<std::function<void()>>* sink = nullptr;
};
thread_local Deferral deferral;

struct ScopedDeferral {
    Deferral saved;
    ScopedDeferral(const BasePhase* p, std::vector<std::function<void()>>* sink) : saved(deferral) {
        deferral = {p, sink};
    }
    ~ScopedDeferral() { deferral = saved; }
    ScopedDeferral(const ScopedDeferral&) = delete;
    ScopedDeferral& operator=(const ScopedDeferral&) = delete;
};

class ZwtTask final : public ParallelTask {
public:
    ZwtTask(BasePhase& phase, const std::vector<int>& trackers, std::vector<std::vector<std::function<void()>>>& writes)
        : phase(phase), trackers(trackers), writes(writes) {}
    int Run(int start, int count, int) override {
        for (int k = start; k < start + count; ++k) {
            ScopedDeferral d(&phase, &writes[size_t(k)]);
            phase.TriangulateTracker(trackers[size_t(k)]);
        }
        return 0;
    }

private:
    BasePhase& phase;
    const std::vector<int>& trackers;
    std::vector<std::vector<std::function<void()>>>& writes;
};

}  // namespace

bool DeferTrackerWrite(const BasePhase* phase, std::function<void()> write) {
    if (deferral.phase != phase || !deferral.sink) return false;
    deferral.sink->push_back(std::move(write));
    return true;
}

void BasePhase::TriangulateObjectTrackers(const ObjIndex& obj) {
    std::vector<int> trackers;
    const int n = ObjectTrackerCount(obj);
    trackers.reserve(size_t(std::max(n, 0)));
    for (int k = 0; k < n; ++k) {
        int t = -1;
        ObjectTracker(t, obj, k);
        if (t >= 0 && IsZwt(t)) trackers.push_back(t);
    }
    if (!trackers.empty()) {
        std::vector<std::vector<std::function<void()>>> writes(trackers.size());
        ZwtTask task(*this, trackers, writes);
        if (ParallelServer::WorkerCount() != 0 && trackers.size() > 1)
            ParallelServer::Run(task, 0, int(trackers.size()), 1);
        else
            task.Run(0, int(trackers.size()), 0);
        for (auto& list : writes)
            for (auto& write : list) write();
    }
    if (!IsCamera(obj)) return;
    for (int o = 0; o < ObjectCount(); ++o) {
        ObjIndex cam;
        if (o != obj.row && ObjectCamera(cam, ObjIndex(o)).row == obj.row) TriangulateObjectTrackers(ObjIndex(o));
    }
}

// ---- Stereo placement over this phase's poses

int BasePhase::PlaceStereoPartner(int shot, int first, int last, int direction, int flags, int which) {
    ObjIndex camera;
    FindShotCamera(camera, shot);
    if (camera.row < 0 || !HasStereoPartner(camera)) return 0;
    ObjIndex p, s;
    GetStereoPrimary(p, camera);
    GetStereoSecondary(s, camera);
    int h = -1;
    ObjectShot(h, p);
    const int mode = GetStereoRigMode(h);
    ObjIndex base = p, moved = s;
    if (mode == 1 || mode == 3) {
        base = s, moved = p;
        direction = -direction;
    }
    const bool store = (flags & 2) != 0;
    for (int f = first; f <= last; ++f) {
        StereoRigParams r, v;
        GetStereoRig(p, f, r);
        for (int j = 0; j < 6; ++j) {
            const int m = GetStereoParamMode(j, h);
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
            newB = rel.Inverse().Compose(xm), moveB = true;
        } else {
            if (GetXformAt(base, f, xb, nullptr) == 0 || GetXformAt(moved, f, xm, nullptr) == 0) continue;
            StereoRigParams rh, vh;
            for (int j = 0; j < 6; ++j) rh[j] = r[j] / 2, vh[j] = v[j] / 2;
            Xform34 midRel, half;
            StereoRigToRelPose(mode, rh, midRel);
            StereoRigToRelPose(mode, vh, half);
            const Xform34 mid = midRel.Compose(xb);
            newM = half.Compose(mid), newB = half.Inverse().Compose(mid);
            moveB = moveM = true;
        }
        if (!store) continue;
        if (moveM) SetXformAt(moved, f, newM, 2, 0);
        if (moveB) SetXformAt(base, f, newB, 2, 0);
    }
    if (store) {
        if (direction >= 0) InterpolatePath(moved, 0, 1);
        if (direction <= 0) InterpolatePath(base, 0, 1);
    }
    return 1;
}

void BasePhase::FilterPath(const ObjIndex& obj, int first, int last) { SmoothPathOn(*this, obj, first, last); }
void BasePhase::FilterFov(const ObjIndex& obj, int first, int last) { SmoothFovOn(*this, obj, first, last); }
void BasePhase::FilterDistance(const ObjIndex& obj, int first, int last) { SmoothDistanceOn(*this, obj, first, last); }
