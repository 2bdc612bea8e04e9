#pragma once
// The phase: the scene as one point of the solve pipeline presents it. The solver and the tools
// around it read and edit the scene only through a phase. The virtual operations keep one fixed
// order; the structure accessors (shots, objects, trackers and constraints, their names and
// lists) read the regular scene whatever phase they are called on, because no phase changes them.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "base/strbuf.h"
#include "base/vec3.h"
#include "base/xform34.h"
#include "lens/lensparams.h"
#include "scene/objecttypes.h"
#include "scene/solvemode.h"

class QuaI;
struct StereoRigParams;

// A camera or moving object (a row of table 3), -1 for none.
struct ObjIndex {
    int row = -1;
    constexpr ObjIndex() = default;
    constexpr ObjIndex(int r) : row(r) {}
};

// A mesh (a row of table 4), -1 for none.
struct MeshIndex {
    int row = -1;
    constexpr MeshIndex() = default;
    constexpr MeshIndex(int r) : row(r) {}
};

// A pose with the status and flag word of its path entry.
using PoseXform = PoseRec;

// One control of a phase kind's parameter panel; a kind's table holds one per control.
struct PhaseParamDesc {
    int flags = 0;
    int control = 0;     // the control type, 1-17
    int table = -1;      // 14 for a control that stores a value
    int row = -1;        // -2: the phase's own node
    int attribute = -1;  // 256 + i for parameter i, 9 for the object chooser
    int subIndex = -1;
    const char* key = "";  // the parameter's key
    const char* label = "";
    const char* range = "";  // range, choices, radio value or button number
    const char* dflt = "";
    const char* help = "";
    const char* group = "";  // the panel's group title
};

// The numbers of a range text: min, max, step, scale and decimals; absent ones keep their
// defaults.
struct ParamRange {
    double min = 0.0, max = 0.0, step = 0.0, scale = 1.0;
    int decimals = 3;
    int count = 0;  // how many numbers the text gave
};
ParamRange ParseParamRange(const char* text);

// The stage numbers a solve asks QueryOption about.
namespace phasestage {
inline constexpr int kZwt = 1;
inline constexpr int kMocap = 2;
inline constexpr int kLights = 3;
inline constexpr int kFlexes = 4;
inline constexpr int kTextures = 5;
inline constexpr int kAutoplace = 6;
inline constexpr int kFiltering = 7;
inline constexpr int kOptimise = 8;
inline constexpr int kPostAlign = 9;
inline constexpr int kFirstOff = 100;  // this and every higher number is off
}  // namespace phasestage

// The weight of a decibel value: 0 stays 0, otherwise 10^((x - 60) / 20).
double DecibelToGain(double x);

class Phase {
public:
    Phase(QuaI* scene, int nodeIndex);
    Phase(const Phase&) = delete;
    Phase& operator=(const Phase&) = delete;

    // ---- Identity, graph and run control
    virtual ~Phase();
    void Destroy() { delete this; }
    virtual void InitParams() = 0;
    virtual bool UpgradeParams() { return false; }
    virtual void GetKindName(StrBuf& out) = 0;
    virtual void GetCategory(StrBuf& out) { out.AssignC(""); }
    virtual int GetParamTable(const PhaseParamDesc*& rows, int variant) = 0;
    virtual int GetKind() = 0;
    virtual void GetName(StrBuf& out) = 0;
    virtual void GetDescription(StrBuf& out) = 0;
    virtual int64_t GetNodeId() = 0;
    virtual int GetNodeIndex() = 0;
    virtual bool IsRoot() = 0;
    virtual int InputCount() = 0;
    // A new phase for input i; null from phases without inputs.
    virtual std::unique_ptr<Phase> GetInput(int i) = 0;
    // "Source" for input 0, "In<i>" otherwise.
    virtual void GetInputName(int i, StrBuf& out);
    virtual bool Update() = 0;
    virtual bool IsUpToDate() = 0;
    virtual bool Execute() = 0;
    virtual int ReservedZero() { return 0; }
    // Clears the node's up-to-date flag; nothing on a phase without a node.
    virtual void ClearResults();
    virtual bool QueryOption(int stage) { return stage < phasestage::kFirstOff; }
    virtual void ValidateParams() {}
    virtual void OnButton(int) {}
    virtual void OnPanelCommand(int) {}

    // ---- The phase's own node (a row of table 14, edited with undo; parameter i is node
    // attribute 256 + i). On a phase without a node they read nothing and write nothing.
    virtual ObjIndex& GetTargetObject(ObjIndex& out);
    virtual void SetTargetObject(const ObjIndex& obj);
    virtual int ParamCount();
    virtual void GetParamName(int i, StrBuf& out, int variant);
    virtual bool GetParamDesc(int i, PhaseParamDesc& out, int variant);
    virtual double ParamSign(int i, int variant);
    virtual void DeleteParam(int i);
    virtual void SetParamKeyed(int i, double v);
    virtual bool IsParamAnimated(int i);
    virtual void ScaleParamKeys(int i, double s);
    virtual int GetParamInt(int i);
    virtual double GetParamDouble(int i);
    virtual double GetParamAtFrame(int i, int frame);
    virtual bool ParamHasKey(int i, int frame);
    virtual void GetParamString(int i, StrBuf& out);
    virtual ObjIndex& GetParamObject(ObjIndex& out, int i);
    virtual int& GetParamTracker(int& out, int i);
    virtual MeshIndex& GetParamMesh(MeshIndex& out, int i);
    virtual void SetParamInt(int i, int v);
    virtual void SetParamDouble(int i, double v);
    virtual void SetParamKey(int i, int frame, double v);
    // Flags: 8 every key, 4 every key from the frame on, otherwise the key at the frame.
    virtual void DeleteParamKeys(int i, int frame, int flags);
    virtual void SetParamString(int i, const char* text);
    virtual void SetParamObject(int i, const ObjIndex& obj);
    virtual void SetParamTracker(int i, int tracker);
    virtual void SetParamMesh(int i, const MeshIndex& mesh);
    // The stored tracker set: tracker ids in ascending order.
    virtual int TrackerSetCount();
    virtual int& TrackerSetItem(int& out, int k);
    virtual bool TrackerSetContains(int tracker);
    virtual void TrackerSetPut(int tracker, bool on);
    virtual void TrackerSetClear();

    // ---- The scene operations, listed once for the interface and every class implementing it
#define PHASE_PURE(Ret, Name, Params, Args) virtual Ret Name Params = 0;
#define PHASE_ASK PHASE_PURE
#define PHASE_OWN PHASE_PURE
#define PHASE_EDIT PHASE_PURE
#define PHASE_SHAPE PHASE_PURE
#define PHASE_BUILT(Ret, Name, Params, Args) virtual Ret Name Params;
#include "scene/phaseoperations.inc"
#undef PHASE_PURE

    // ---- Structure of the regular scene
    int ShotCount();
    int ShotImageWidth(int shot);   // 1920 when unknown
    int ShotImageHeight(int shot);  // 1080 when unknown
    int ShotFrameCount(int shot);
    double ShotAspect(int shot);
    int GetShotAttr106(int shot);
    int ShotTimeSyncMode(int shot);
    ObjIndex& ShotCamera(ObjIndex& out, int shot);
    int ObjectCount();
    void GetObjectName(const ObjIndex& obj, StrBuf& out);
    int& ObjectShot(int& out, const ObjIndex& obj);
    ObjIndex& ObjectParent(ObjIndex& out, const ObjIndex& obj);
    ObjIndex& ObjectCamera(ObjIndex& out, const ObjIndex& obj);
    bool IsCamera(const ObjIndex& obj);
    int TrackerCount();
    int ObjectTrackerCount(const ObjIndex& obj);
    int& ObjectTracker(int& out, const ObjIndex& obj, int k);
    ObjIndex& TrackerObject(ObjIndex& out, int tracker);
    void GetTrackerName(int tracker, StrBuf& out);
    int& FindStereoPartnerTracker(int& out, int tracker);
    int AdvCnsCount();
    int ObjAdvCnsCount(const ObjIndex& obj);
    int ObjAdvCns(const ObjIndex& obj, int k);
    void GetAdvCnsName(int c, StrBuf& out);
    void GetAdvCnsKind(int c, StrBuf& out);
    ObjIndex& AdvCnsObject(ObjIndex& out, int c);
    int AdvCnsTrackerCount(int c);
    int& AdvCnsTracker(int& out, int c, int k);
    int AdvCnsLinkCount(int c);
    int AdvCnsLink(int c, int k);
    // Through this phase's own answers: the path-lock bits over the shot's working frames, the
    // OR in bits 0-11 and those set on some frames but not all in bits 12-23.
    int PathLockSummary(const ObjIndex& obj);

    QuaI* scene;
    int nodeIndex;

protected:
    // Values a kind derives from its node's parameters, kept in members of its own: Keep runs
    // fill (under the lock here) only when the scene's revision or the node row moved since
    // the last fill, so every query may call it first. fill reads stored data only.
    class KeptValues {
        friend class Phase;
        std::mutex lock;
        std::atomic<uint64_t> revision{0};
        std::atomic<int> row{-1};
    };
    template <class F>
    void Keep(KeptValues& kept, F&& fill) {
        if (kept.revision.load(std::memory_order_acquire) == Revision() &&
            kept.row.load(std::memory_order_relaxed) == nodeIndex) [[likely]]
            return;
        Refill(kept, fill);
    }
    // The scene's revision.
    uint64_t Revision() const { return revisionOf->load(std::memory_order_acquire); }

private:
    template <class F>
    [[gnu::noinline]] void Refill(KeptValues& kept, F& fill) {
        std::lock_guard<std::mutex> hold(kept.lock);
        const uint64_t r = Revision();
        if (kept.revision.load(std::memory_order_relaxed) == r && kept.row.load(std::memory_order_relaxed) == nodeIndex)
            return;
        fill();
        kept.row.store(nodeIndex, std::memory_order_relaxed);
        kept.revision.store(r, std::memory_order_release);
    }

    const std::atomic<uint64_t>* revisionOf;
    struct Run;
    // The node's parameters as read at one revision of the scene and one node row (the
    // first parameters' values, their being animated, their built channels, the object):
    // made on first use, emptied when either changes. Queries may run on many threads at
    // once, never beside an edit; they share what is in it.
    struct ParamSnapshot;
    ParamSnapshot& Snapshot();
    std::atomic<ParamSnapshot*> snapshot{nullptr};
    int Apply(Run& run, int i, int frame, double s, const Xform34& m, int flags);
};
