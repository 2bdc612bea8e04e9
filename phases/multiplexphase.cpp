// The multiplex kind: a routed query goes to the chosen input's chain, kept between queries
// while the graph it was built from is unchanged, so the answers are always those of the
// current inputs and parameters.
#include "phases/multiplexphase.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "phases/basephase.h"
#include "phases/kinddesc.h"
#include "phases/phasenodes.h"
#include "scene/quai.h"
#include "scene/tables.h"

namespace {

// The values double as row positions in kTable and as the indices handed to P() and the parameter
// getters and setters, so a new entry has to keep the enum and the table in the same order.
enum Param { kObject1, kSource1, kObject2, kSource2 };
constexpr const char* kGroup = "Multiplex Phase";
// The numbers are more than menu values: InputFor returns the stored one as the input slot to
// query. Choosing In2 stores 2 and sends the object to input 2, so renumbering the choices would
// reroute existing nodes.
constexpr const char* kSources = "0=Main|1=In1|2=In2";
// Two independent pairs, each an object followed by the input it is sent to. Both sources default
// to 0, so naming an object without choosing an input leaves it on Main.
const PhaseParamDesc kTable[] = {
    {0, 13, 14, -2, P(kObject1), -1, "object1", "Object1", "both", "0",
     "Object 1 that should be directed to a different input", kGroup},
    {0, 12, 14, -2, P(kSource1), -1, "src1", "1's Input", kSources, "0", "Pull the data for object 1 from this input",
     kGroup},
    {0, 13, 14, -2, P(kObject2), -1, "object2", "Object2", "both", "0",
     "Object 2 that should be directed to a different input", kGroup},
    {0, 12, 14, -2, P(kSource2), -1, "src2", "2's Input", kSources, "0", "Pull the data for object 2 from this input",
     kGroup},
};
const KindDesc kMultiplexKind{
    26, "Multiplex", "Edit",
    "Pull each object from the specified one of the inputs. Leave unused objects and inputs alone!", kTable};

// The input chains kept by one multiplex phase object, each with the graph it was built from.
struct KeptInputs {
    // Has to cover every slot offered by kSources. PickInput still answers for a slot beyond this,
    // but builds a new chain for each such query.
    static constexpr int kSlots = 3;
    // phase[i] and graph[i] belong together: the list describes the nodes the chain was built
    // from, and PickInput replaces both in one step. A null phase means the slot has not been
    // asked for yet.
    std::unique_ptr<Phase> phase[kSlots];
    std::vector<int64_t> graph[kSlots];
    // Receives the current graph for comparison, then trades storage with graph[i] when they
    // differ, so repeated queries reuse the allocation.
    std::vector<int64_t> now;
    // Scratch for the walk in InputGraph, with no meaning between calls. They live here because a
    // set belongs to one query at a time, so two walks cannot share them.
    std::vector<int> todo, seen;
};

// Every node reachable from input slot of row, in a fixed order: its row, kind, input count and
// the rows its inputs resolve to. Equal graphs build equal chains.
void InputGraph(QuaI& scene, int row, int slot, KeptInputs& k, std::vector<int64_t>& out) {
    out.clear();
    k.todo.clear();
    k.seen.clear();
    const int first = GetPhaseInputNode(scene, row, slot);
    // Recorded even when negative, so an unconnected slot gives a one-entry list that differs from
    // the empty list of a slot never built.
    out.push_back(first);
    if (first >= 0) k.todo.push_back(first);
    while (!k.todo.empty()) {
        const int r = k.todo.back();
        k.todo.pop_back();
        // A node fed to several others can be on the stack more than once. Recording it only the
        // first time keeps the list short and also ends the walk if the links form a loop.
        if (std::find(k.seen.begin(), k.seen.end(), r) != k.seen.end()) continue;
        k.seen.push_back(r);
        const int count = GetPhaseInputCount(scene, r);
        // The count goes before the input rows, which fixes where each node's record ends, so two
        // different graphs cannot run together into the same list.
        out.insert(out.end(), {r, GetPhaseKind(scene, r), count});
        for (int j = 0; j < count; ++j) {
            const int in = GetPhaseInputNode(scene, r, j);
            out.push_back(in);
            // A negative row is an input with no node behind it. It stays in the list, so
            // connecting it later changes the graph, but there is nothing to follow.
            if (in >= 0) k.todo.push_back(in);
        }
    }
}

// The input phase one query goes to. A kept chain goes back to its owner afterwards; a chain
// made for this query alone is released.
class Chosen {
public:
    Chosen(Phase* phase, std::unique_ptr<Phase> own, std::unique_ptr<KeptInputs> kept, std::atomic<KeptInputs*>* home)
        : phase(phase), own(std::move(own)), kept(std::move(kept)), home(home) {}
    // Two copies would both try to hand back the same set. Deleting the copy also leaves no move,
    // so the Pick methods must return a freshly built Chosen, which C++17 constructs directly in
    // the caller's variable; returning a named local would not compile.
    Chosen(const Chosen&) = delete;
    Chosen& operator=(const Chosen&) = delete;
    // The body runs before the members are destroyed, which leaves time to park the set again.
    ~Chosen() {
        KeptInputs* none = nullptr;
        // Parks the set only if the owner's pointer is still null. If an overlapping query has
        // parked its own set first, the exchange fails and kept deletes this one. Release order
        // makes the chains and lists written here visible to the query that takes the set next.
        // home is null only when kept is, so it is not followed in that case.
        if (kept && home->compare_exchange_strong(none, kept.get(), std::memory_order_release)) kept.release();
    }
    Phase* operator->() const { return phase; }

private:
    // Points into own or into a slot of kept, and owns nothing itself.
    Phase* phase;
    std::unique_ptr<Phase> own;
    std::unique_ptr<KeptInputs> kept;
    std::atomic<KeptInputs*>* home;
};

// Each query override has the same shape: find the object the query concerns, pick that object's
// input, and pass the arguments on unchanged. Shots go by their camera and trackers by the object
// that TrackerObject gives. A query with no override here gets the base class answer and is not
// routed, so a new query in Phase needs one here too.
class MultiplexPhase : public KindOf<BasePhase, kMultiplexKind> {
public:
    using KindOf::KindOf;
    // Only a parked set is found here. A running query has taken the set out and will write it
    // back through a pointer to this object's field, so no Chosen may outlive the object.
    ~MultiplexPhase() override { delete kept.load(std::memory_order_acquire); }
    // A new node sends everything to input 0: both sources are 0, so InputFor gives 0 whether or
    // not an object matches.
    void InitParams() override {
        for (int i = 0; i < 3; ++i) SetInput(*scene, nodeIndex, i, 0);
        SetParamObject(kObject1, ObjIndex());
        SetParamObject(kObject2, ObjIndex());
        SetParamInt(kSource1, 0);
        SetParamInt(kSource2, 0);
    }
    // The names have to agree with the labels in kSources, where slot 2 is In2, because the user
    // matches one against the other.
    void GetInputName(int i, StrBuf& out) override {
        if (i == 0) {
            out.AssignC("Main");
            return;
        }
        out.AssignC("In");
        out.AppendInt(i);
    }

    void GetChannelValues(double* out, const int* frames, int n, int flags, int table, int row,
                          int attribute) override {
        // What row means depends on table, so the table decides how the object is found; rows of
        // any other table go to input 0. One choice serves all n frames, so the graph is checked
        // once per call and not once per frame. Every branch yields a temporary, which lets the
        // result be built in place although Chosen cannot be copied.
        Chosen chosen(table == tables::kShots      ? PickInputForShot(row)
                      : table == tables::kObjects  ? PickInputForObject(ObjIndex(row))
                      : table == tables::kTrackers ? PickInputForTracker(row)
                                                   : PickInput(0));
        chosen->GetChannelValues(out, frames, n, flags, table, row, attribute);
    }

    // A shot has no parameter of its own and follows its camera. With Object1 set to the shot's
    // camera and its source set to 1, the start frame comes from In1, and so do the other shot
    // queries below.
    int GetShotStartFrame(int shot) override {
        Chosen chosen(PickInputForShot(shot));
        return chosen->GetShotStartFrame(shot);
    }
    int GetShotEndFrame(int shot) override {
        Chosen chosen(PickInputForShot(shot));
        return chosen->GetShotEndFrame(shot);
    }
    bool IsFrameSkipped(int shot, int frame) override {
        Chosen chosen(PickInputForShot(shot));
        return chosen->IsFrameSkipped(shot, frame);
    }
    bool GetRollingShutterOn(int shot) override {
        Chosen chosen(PickInputForShot(shot));
        return chosen->GetRollingShutterOn(shot);
    }
    double GetRollingShutter(int shot) override {
        Chosen chosen(PickInputForShot(shot));
        return chosen->GetRollingShutter(shot);
    }
    int GetStereoRole(int shot) override {
        Chosen chosen(PickInputForShot(shot));
        return chosen->GetStereoRole(shot);
    }
    int GetStereoRigMode(int shot) override {
        Chosen chosen(PickInputForShot(shot));
        return chosen->GetStereoRigMode(shot);
    }
    // Only the shot takes part in the choice. The parameter index p is passed through, so all
    // stereo parameters of a shot come from the same input.
    int GetStereoParamMode(int p, int shot) override {
        Chosen chosen(PickInputForShot(shot));
        return chosen->GetStereoParamMode(p, shot);
    }
    double GetStereoParamAtFrame(int p, int shot, int frame) override {
        Chosen chosen(PickInputForShot(shot));
        return chosen->GetStereoParamAtFrame(p, shot, frame);
    }
    int GetStereoFrameFlags(int shot, int frame) override {
        Chosen chosen(PickInputForShot(shot));
        return chosen->GetStereoFrameFlags(shot, frame);
    }
    double GetFrameRate(int shot) override {
        Chosen chosen(PickInputForShot(shot));
        return chosen->GetFrameRate(shot);
    }
    double GetShotAttr16(int shot) override {
        Chosen chosen(PickInputForShot(shot));
        return chosen->GetShotAttr16(shot);
    }
    double GetStereoParamAt(int p, int shot, int frame) override {
        Chosen chosen(PickInputForShot(shot));
        return chosen->GetStereoParamAt(p, shot, frame);
    }
    int FindStereoParamKey(int p, int shot, int frame) override {
        Chosen chosen(PickInputForShot(shot));
        return chosen->FindStereoParamKey(p, shot, frame);
    }
    // Routed by the object asked about, not by its partner. If only one of a pair is named in the
    // parameters, the two can be answered by different inputs. The returned reference is used
    // after the chain has been given up, so it must refer to out and not to anything inside the
    // chain.
    ObjIndex& GetStereoPartner(ObjIndex& out, const ObjIndex& obj) override {
        Chosen chosen(PickInputForObject(obj));
        return chosen->GetStereoPartner(out, obj);
    }
    bool HasStereoPartner(const ObjIndex& obj) override {
        Chosen chosen(PickInputForObject(obj));
        return chosen->HasStereoPartner(obj);
    }
    ObjIndex& GetStereoOther(ObjIndex& out, const ObjIndex& obj) override {
        Chosen chosen(PickInputForObject(obj));
        return chosen->GetStereoOther(out, obj);
    }
    ObjIndex& GetStereoPrimary(ObjIndex& out, const ObjIndex& obj) override {
        Chosen chosen(PickInputForObject(obj));
        return chosen->GetStereoPrimary(out, obj);
    }
    ObjIndex& GetStereoSecondary(ObjIndex& out, const ObjIndex& obj) override {
        Chosen chosen(PickInputForObject(obj));
        return chosen->GetStereoSecondary(out, obj);
    }
    // The whole rig comes from the input of obj, even when the other camera of the pair is
    // directed elsewhere.
    bool GetStereoRig(const ObjIndex& obj, int frame, StereoRigParams& out) override {
        Chosen chosen(PickInputForObject(obj));
        return chosen->GetStereoRig(obj, frame, out);
    }
    int GetLensMode(const ObjIndex& obj) override {
        Chosen chosen(PickInputForObject(obj));
        return chosen->GetLensMode(obj);
    }
    int GetLensFlags(const ObjIndex& obj) override {
        Chosen chosen(PickInputForObject(obj));
        return chosen->GetLensFlags(obj);
    }
    int GetLensKind(const ObjIndex& obj) override {
        Chosen chosen(PickInputForObject(obj));
        return chosen->GetLensKind(obj);
    }
    int GetLensParamFlag(int k, const ObjIndex& obj) override {
        Chosen chosen(PickInputForObject(obj));
        return chosen->GetLensParamFlag(k, obj);
    }
    int GetLensParamKeyCount(int k, const ObjIndex& obj) override {
        Chosen chosen(PickInputForObject(obj));
        return chosen->GetLensParamKeyCount(k, obj);
    }
    int LensParamHasKey(int k, const ObjIndex& obj, int frame) override {
        Chosen chosen(PickInputForObject(obj));
        return chosen->LensParamHasKey(k, obj, frame);
    }
    // A key index makes sense only against the chain that counted the keys. GetLensParamKeyCount
    // routes by the same object, so the two agree as long as the parameters and graph do not
    // change between the calls.
    int GetLensParamKeyFrame(int k, const ObjIndex& obj, int key) override {
        Chosen chosen(PickInputForObject(obj));
        return chosen->GetLensParamKeyFrame(k, obj, key);
    }
    int GetObjectAttr269(const ObjIndex& obj) override {
        Chosen chosen(PickInputForObject(obj));
        return chosen->GetObjectAttr269(obj);
    }
    int GetLensExtraKeyCount(const ObjIndex& obj) override {
        Chosen chosen(PickInputForObject(obj));
        return chosen->GetLensExtraKeyCount(obj);
    }
    int FindLensExtraKey(const ObjIndex& obj, int frame) override {
        Chosen chosen(PickInputForObject(obj));
        return chosen->FindLensExtraKey(obj, frame);
    }
    int GetLensExtraKeyFrame(const ObjIndex& obj, int key) override {
        Chosen chosen(PickInputForObject(obj));
        return chosen->GetLensExtraKeyFrame(obj, key);
    }
    double GetObjectAttr50(const ObjIndex& obj) override {
        Chosen chosen(PickInputForObject(obj));
        return chosen->GetObjectAttr50(obj);
    }
    double GetObjectAttr53AtFrame(const ObjIndex& obj, int frame) override {
        Chosen chosen(PickInputForObject(obj));
        return chosen->GetObjectAttr53AtFrame(obj, frame);
    }
    int GetFilterAxes(const ObjIndex& obj) override {
        Chosen chosen(PickInputForObject(obj));
        return chosen->GetFilterAxes(obj);
    }
    double GetFilterFrequencyAt(const ObjIndex& obj, int frame) override {
        Chosen chosen(PickInputForObject(obj));
        return chosen->GetFilterFrequencyAt(obj, frame);
    }
    double GetFilterStrengthAt(const ObjIndex& obj, int frame) override {
        Chosen chosen(PickInputForObject(obj));
        return chosen->GetFilterStrengthAt(obj, frame);
    }
    SolveMode GetSolveMode(const ObjIndex& obj) override {
        Chosen chosen(PickInputForObject(obj));
        return chosen->GetSolveMode(obj);
    }
    int GetObjectAttr19(const ObjIndex& obj) override {
        Chosen chosen(PickInputForObject(obj));
        return chosen->GetObjectAttr19(obj);
    }
    int GetSlowSure(const ObjIndex& obj) override {
        Chosen chosen(PickInputForObject(obj));
        return chosen->GetSlowSure(obj);
    }
    bool GetStartAuto(const ObjIndex& obj) override {
        Chosen chosen(PickInputForObject(obj));
        return chosen->GetStartAuto(obj);
    }
    bool GetEndAuto(const ObjIndex& obj) override {
        Chosen chosen(PickInputForObject(obj));
        return chosen->GetEndAuto(obj);
    }
    double GetWorldSize(const ObjIndex& obj) override {
        Chosen chosen(PickInputForObject(obj));
        return chosen->GetWorldSize(obj);
    }
    double GetSolveWeight(const ObjIndex& obj) override {
        Chosen chosen(PickInputForObject(obj));
        return chosen->GetSolveWeight(obj);
    }
    int GetFarConversion(const ObjIndex& obj) override {
        Chosen chosen(PickInputForObject(obj));
        return chosen->GetFarConversion(obj);
    }
    int GetTransition(const ObjIndex& obj) override {
        Chosen chosen(PickInputForObject(obj));
        return chosen->GetTransition(obj);
    }
    int GetPathLockSummary(const ObjIndex& obj) override {
        Chosen chosen(PickInputForObject(obj));
        return chosen->GetPathLockSummary(obj);
    }
    int GetPathLockFlags(const ObjIndex& obj, int frame) override {
        Chosen chosen(PickInputForObject(obj));
        return chosen->GetPathLockFlags(obj, frame);
    }
    double GetLockWeightAt(int component, const ObjIndex& obj, int frame) override {
        Chosen chosen(PickInputForObject(obj));
        return chosen->GetLockWeightAt(component, obj, frame);
    }
    // The return code and out are both left to the chosen chain, so they describe the same answer;
    // nothing is written to out here.
    int GetFovAt(const ObjIndex& obj, int frame, double& out) override {
        Chosen chosen(PickInputForObject(obj));
        return chosen->GetFovAt(obj, frame, out);
    }
    int GetSeedFovAt(const ObjIndex& obj, int frame, double& out) override {
        Chosen chosen(PickInputForObject(obj));
        return chosen->GetSeedFovAt(obj, frame, out);
    }
    int GetSeedFovKey(const ObjIndex& obj, int frame) override {
        Chosen chosen(PickInputForObject(obj));
        return chosen->GetSeedFovKey(obj, frame);
    }
    int GetSeedStartFrame(const ObjIndex& obj) override {
        Chosen chosen(PickInputForObject(obj));
        return chosen->GetSeedStartFrame(obj);
    }
    int GetSeedEndFrame(const ObjIndex& obj) override {
        Chosen chosen(PickInputForObject(obj));
        return chosen->GetSeedEndFrame(obj);
    }
    double GetObjectAttr18(const ObjIndex& obj) override {
        Chosen chosen(PickInputForObject(obj));
        return chosen->GetObjectAttr18(obj);
    }
    bool HasPath(const ObjIndex& obj, bool any) override {
        Chosen chosen(PickInputForObject(obj));
        return chosen->HasPath(obj, any);
    }
    bool HasSolvedFov(const ObjIndex& obj) override {
        Chosen chosen(PickInputForObject(obj));
        return chosen->HasSolvedFov(obj);
    }
    int GetPathAt(const ObjIndex& obj, int frame, HexKey& out, int mode) override {
        Chosen chosen(PickInputForObject(obj));
        return chosen->GetPathAt(obj, frame, out, mode);
    }
    int GetSolvedFovAt(const ObjIndex& obj, int frame, double& out) override {
        Chosen chosen(PickInputForObject(obj));
        return chosen->GetSolvedFovAt(obj, frame, out);
    }
    int GetSolvedFovKey(const ObjIndex& obj, int frame) override {
        Chosen chosen(PickInputForObject(obj));
        return chosen->GetSolvedFovKey(obj, frame);
    }
    void GetLensParams(const ObjIndex& obj, int frame, LensParams& out) override {
        Chosen chosen(PickInputForObject(obj));
        return chosen->GetLensParams(obj, frame, out);
    }
    double GetDistortion(const ObjIndex& obj) override {
        Chosen chosen(PickInputForObject(obj));
        return chosen->GetDistortion(obj);
    }
    double GetCubic(const ObjIndex& obj) override {
        Chosen chosen(PickInputForObject(obj));
        return chosen->GetCubic(obj);
    }
    double GetQuartic(const ObjIndex& obj) override {
        Chosen chosen(PickInputForObject(obj));
        return chosen->GetQuartic(obj);
    }
    // As with the stereo references, the pointer is handed back after the chain has been released,
    // so it has to stay valid without it.
    double* GetLensCenter(double* uv, const ObjIndex& obj) override {
        Chosen chosen(PickInputForObject(obj));
        return chosen->GetLensCenter(uv, obj);
    }
    double GetEccentricity(const ObjIndex& obj) override {
        Chosen chosen(PickInputForObject(obj));
        return chosen->GetEccentricity(obj);
    }
    double GetLensRefFov(const ObjIndex& obj) override {
        Chosen chosen(PickInputForObject(obj));
        return chosen->GetLensRefFov(obj);
    }
    double GetVScale(const ObjIndex& obj) override {
        Chosen chosen(PickInputForObject(obj));
        return chosen->GetVScale(obj);
    }
    double GetObjectAttr123(const ObjIndex& obj) override {
        Chosen chosen(PickInputForObject(obj));
        return chosen->GetObjectAttr123(obj);
    }
    double GetLensParamAtFrame(int k, const ObjIndex& obj, int frame) override {
        Chosen chosen(PickInputForObject(obj));
        return chosen->GetLensParamAtFrame(k, obj, frame);
    }
    double GetLensExtraAt(const ObjIndex& obj, int frame) override {
        Chosen chosen(PickInputForObject(obj));
        return chosen->GetLensExtraAt(obj, frame);
    }
    // The tracker queries from here on go by the tracker's object, so all trackers of one object
    // are answered by one input. There is no way to direct a single tracker.
    bool GetTrackerSeed(int tracker) override {
        Chosen chosen(PickInputForTracker(tracker));
        return chosen->GetTrackerSeed(tracker);
    }
    bool HasNoBlipLink(int tracker) override {
        Chosen chosen(PickInputForTracker(tracker));
        return chosen->HasNoBlipLink(tracker);
    }
    double GetLockDistance(int tracker) override {
        Chosen chosen(PickInputForTracker(tracker));
        return chosen->GetLockDistance(tracker);
    }
    bool IsPegged(int tracker) override {
        Chosen chosen(PickInputForTracker(tracker));
        return chosen->IsPegged(tracker);
    }
    // xy and fom are passed on as given, without a check here, so what they may be is up to the
    // chosen chain.
    int GetTrackAt(int tracker, int frame, double* xy, double* fom) override {
        Chosen chosen(PickInputForTracker(tracker));
        return chosen->GetTrackAt(tracker, frame, xy, fom);
    }
    int GetAxisCnsFlags(int tracker) override {
        Chosen chosen(PickInputForTracker(tracker));
        return chosen->GetAxisCnsFlags(tracker);
    }
    int GetSolvedWorldPos(int tracker, int frame, Vec3& out) override {
        Chosen chosen(PickInputForTracker(tracker));
        return chosen->GetSolvedWorldPos(tracker, frame, out);
    }
    int GetLockAxes(int tracker) override {
        Chosen chosen(PickInputForTracker(tracker));
        return chosen->GetLockAxes(tracker);
    }
    Vec3& GetSeedPos(Vec3& out, int tracker) override {
        Chosen chosen(PickInputForTracker(tracker));
        return chosen->GetSeedPos(out, tracker);
    }
    int& GetLockTarget(int& out, int tracker) override {
        Chosen chosen(PickInputForTracker(tracker));
        return chosen->GetLockTarget(out, tracker);
    }
    Vec3& GetSolvedPos(Vec3& out, int tracker) override {
        Chosen chosen(PickInputForTracker(tracker));
        return chosen->GetSolvedPos(out, tracker);
    }
    int GetIndivPos(int tracker, int frame, Vec3& out) override {
        Chosen chosen(PickInputForTracker(tracker));
        return chosen->GetIndivPos(tracker, frame, out);
    }
    int GetMocapCount(int tracker) override {
        Chosen chosen(PickInputForTracker(tracker));
        return chosen->GetMocapCount(tracker);
    }
    double GetSolveError(int tracker) override {
        Chosen chosen(PickInputForTracker(tracker));
        return chosen->GetSolveError(tracker);
    }
    int GetSolveStatus(int tracker) override {
        Chosen chosen(PickInputForTracker(tracker));
        return chosen->GetSolveStatus(tracker);
    }
    bool GetFar(int tracker) override {
        Chosen chosen(PickInputForTracker(tracker));
        return chosen->GetFar(tracker);
    }
    bool GetSolvedFar(int tracker) override {
        Chosen chosen(PickInputForTracker(tracker));
        return chosen->GetSolvedFar(tracker);
    }
    bool IsZwt(int tracker) override {
        Chosen chosen(PickInputForTracker(tracker));
        return chosen->IsZwt(tracker);
    }
    double GetWeightAt(int tracker, int frame) override {
        Chosen chosen(PickInputForTracker(tracker));
        return chosen->GetWeightAt(tracker, frame);
    }
    bool HasSeveralWeights(int tracker) override {
        Chosen chosen(PickInputForTracker(tracker));
        return chosen->HasSeveralWeights(tracker);
    }

private:
    // Object 1 is tested first and wins when both parameters name the same object: with sources 2
    // and 1 the answer is 2. An object named by neither goes to input 0. The stored source is
    // returned without a range check, which PickInput makes.
    int InputFor(const ObjIndex& o) {
        // Both rows index scene tables below, so a missing object or a phase with no node takes
        // Main before anything is read.
        if (o.row < 0 || nodeIndex < 0) return 0;
        const int64_t uid = scene->Objects().GetUid(o.row);
        if (Names(kObject1, o, uid)) return GetParamInt(kSource1);
        if (Names(kObject2, o, uid)) return GetParamInt(kSource2);
        return 0;
    }
    // Whether object parameter i names o, whose id is uid. A stored id other than o's cannot
    // find o, so only a match needs the lookup.
    bool Names(int i, const ObjIndex& o, int64_t uid) {
        const int64_t id = scene->GetL(tables::kPhases, nodeIndex, P(i));
        // An id of 0 counts as no object, even if uid were also 0.
        if (id == 0 || id != uid) return false;
        ObjIndex a;
        // The id match is confirmed by resolving the parameter and comparing rows, so an id that
        // leads to a different row does not count.
        return GetParamObject(a, i).row == o.row;
    }
    // The chain of input i: inputs 0-2 kept while their graph is unchanged, any other made for
    // the query. A query running beside another on this object makes its own.
    Chosen PickInput(int i) {
        // Without a node there is no row to read a graph from, and outside the slots there is
        // nowhere to keep a chain, so both cases build one for this query alone.
        if (i < 0 || i >= KeptInputs::kSlots || nodeIndex < 0) {
            std::unique_ptr<Phase> own(GetInput(i));
            // Taken before own is moved, since the order in which the constructor's arguments are
            // evaluated is not fixed.
            Phase* p = own.get();
            return Chosen(p, std::move(own), nullptr, nullptr);
        }
        // Taking the set and leaving null is one atomic step, so only one query can hold it. If a
        // second query arrives meanwhile, it finds null and builds its own set; whichever finishes
        // first parks its set and the other is deleted. Acquire pairs with the release in the
        // Chosen destructor.
        std::unique_ptr<KeptInputs> k(kept.exchange(nullptr, std::memory_order_acquire));
        if (!k) k = std::make_unique<KeptInputs>();
        // The walk is repeated on every query, which is how an edit to the graph is noticed
        // without any notification. Only slot i is checked; the other slots wait until they are
        // asked for.
        InputGraph(*scene, nodeIndex, i, *k, k->now);
        if (!k->phase[i] || k->now != k->graph[i]) {
            // Frees the old chain before the new one is made. Assignment alone would build the new
            // chain first and hold both for a moment.
            k->phase[i].reset();
            k->phase[i] = GetInput(i);
            // Keeps the list the new chain was built from. The old list is left in now, where the
            // next InputGraph clears it and reuses its storage.
            std::swap(k->graph[i], k->now);
        }
        // Read while k still owns the set. The pointer stays good after the move, because moving
        // the unique_ptr does not move the set it points to.
        Phase* p = k->phase[i].get();
        return Chosen(p, nullptr, std::move(k), &kept);
    }
    Chosen PickInputForObject(const ObjIndex& o) { return PickInput(InputFor(o)); }
    // The local index is needed only while the input is being picked; the Chosen returned keeps no
    // reference to it.
    Chosen PickInputForTracker(int tracker) {
        ObjIndex o;
        return PickInputForObject(TrackerObject(o, tracker));
    }
    // Resolves the camera anew for every query, so a shot given another camera follows that
    // camera's routing at once.
    Chosen PickInputForShot(int shot) {
        ObjIndex c;
        return PickInputForObject(ShotCamera(c, shot));
    }

    // Null means either that nothing has been built yet or that a running query holds the set;
    // PickInput treats both alike. While it is not null, this object owns the set.
    std::atomic<KeptInputs*> kept{nullptr};
};

}  // namespace

// The class sits in the unnamed namespace and cannot be named from other source files, so they
// create it through this function.
Phase* MakeMultiplexPhase(int kind, QuaI* scene, int row) { return MakeKindOf<MultiplexPhase>(kind, scene, row); }
