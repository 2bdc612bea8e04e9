#pragma once
// The solve context of one solve run and its records for objects, trackers and hold traces,
// with the block system of the bundle adjustment's normal equations (see bundlelayout.h).
//
// A solve of the scene as a phase presents it:
//
//   Cranker c(&phase, &phase.scene->solveStopRequest, server);  // reads the phase's objects
//   c.ask = AskThrough(phase.scene->Host());  // the boxes the run needs answered (phasesolve.h)
//   const SolveSummary s = c.Solve();  // checks, stages, write-back, post-solve steps, report
//   // s.Succeeded(): the run ended with no stop requested; s.termination says how it ended,
//   // s.problems holds the set-up findings and c.report.logLines the solver log.
//
// The constructor takes the settings as SolveOptions (read from the phase, its scene and the
// preferences by ReadSolveOptions unless given) and builds the object, lens and tracker records
// through the phase; the run reads no setting from the scene after that, and Solve checks the
// options first. Another thread stops a run by raising the stop word (2: the user's request).
// Tests and tools that drive one step build the context with no phase and fill the records
// and options themselves.

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/stopwatch.h"
#include "base/strbuf.h"
#include "base/xform34.h"
#include "numerics/dmatrix.h"
#include "scene/solvemode.h"
#include "solver/cnstrace.h"
#include "solver/cranklens.h"
#include "solver/damping.h"
#include "solver/reducedmatrix.h"
#include "solver/runcontrol.h"
#include "solver/solveoptions.h"
#include "solver/solveproblem.h"
#include "solver/solvesummary.h"
#include "solver/stages.h"
#include "solver/stereorig.h"

class Phase;
class QuaI;
class ParallelServer;
class ParallelTask;
struct CholBuffers;
struct CrankObj;

// One tracker sample at a solver frame: normalised position and weight (0 = unused).
struct TrackerSample {
    float x = 0.0f;
    float y = 0.0f;
    float weight = 0.0f;
};

// One tracker of an object in the solve.
struct TrackerEntry {
    TrackerEntry() = default;
    // The tracker read through the phase at the block's solver frames: observations weighted
    // by the tracker's and the object's weights, faded over the object's transit frames
    // around every gap, deskewed for a known rolling shutter; position, locks and pegs (which
    // depend on whether options want constraints). Enters itself in problem's tracker index.
    TrackerEntry(Phase& phase, CrankObj& block, int tracker, int nframe, SolveProblem& problem,
                 const SolveOptions& options);
    // Rolling-shutter correction of the observations with read-out fraction r, each frame
    // from the uncorrected values of its neighbours.
    void Deskew(double r);
    // A gap-filling copy of s observed on its frames 0 to lastFrame only: position, validity
    // and far flag kept; no link, constraints, pegs or column.
    void MakeFiller(const TrackerEntry& s, int lastFrame);
    void Save() { savePos = pos; }
    void Restore() { pos = savePos; }

    CrankObj* block = nullptr;
    int tracker = -1;
    std::string name;
    int disable = 0;
    int golden = 0;
    int isFiller = 0;
    // Position in the object's coordinates; a far tracker's is a direction of length wld_scale.
    DMat31 pos;
    DMat31 savePos;
    DMat31 cons;
    // Per solver frame of the object's lens.
    std::vector<TrackerSample> observations;
    int live_cnt = 0;
    int fFirst = -1;
    int fLast = -1;
    int sampleFrame = -1;
    // Lock link: the linked tracker's object (-1 none) and entry.
    int link_o = -1;
    TrackerEntry* link = nullptr;
    double link_d = 0.0;
    int isXTarget = 0;
    uint8_t valid = 0;
    uint8_t isFar = 0;
    uint8_t consMask = 0;
    uint8_t pegMask = 0;
    int isSeed = 0;
    int polar = 0;
    double err = 0.0;
    double ecnt = 0.0;
    // First of the tracker's three reduced columns, -1 none.
    int pCol = -1;
    double linkTarget[3] = {0.0, 0.0, 0.0};
    int32_t linkCount = 0;
};

// -1, 0 or 1: entries run by fFirst + fLast, then by fFirst.
int CompareTrackerEntries(const TrackerEntry& a, const TrackerEntry& b);

// A stretch of frames [f0, f1) over which the object's position is held at one point.
struct HoldTrace {
    HoldTrace() = default;
    HoldTrace(CrankObj* o, int from, int to) : block(o), f0(from), f1(to) {}
    CrankObj* block = nullptr;
    int active = 0;  // frames averaged
    int f0 = 0;
    int f1 = 0;
    int hCol = -1;
    DMat31 pos;
    DMat31 save_pos;

    // When its object is active: pos = the mean of the object's Pc over the frames where the
    // object and its lens are valid, which all take it, and that frame count; 0 otherwise.
    int Average();
    // Fades the object's non-far trackers out over transit frames after the stretch's start and
    // in before its end (not at the shot's ends), with no weight in between.
    void RampTrackerWeights();
};

// A box that starts empty (minima above maxima).
struct ExtentBox {
    double lo[3] = {3.4028234663852886e38, 3.4028234663852886e38, 3.4028234663852886e38};
    double hi[3] = {-3.4028234663852886e38, -3.4028234663852886e38, -3.4028234663852886e38};
    void Widen(int axis, double v) {
        lo[axis] = v < lo[axis] ? v : lo[axis];
        hi[axis] = v > hi[axis] ? v : hi[axis];
    }
};

// The values of ranks a and b (0-based, ascending) of v[0..n-1], which is reordered.
void SelectTwoRanks(double* v, int n, int a, int b, double& outA, double& outB);

// Object kinds of a block.
enum class ObjKind : int32_t { Camera = 0, ObjectInCamera = 1, ObjectInWorld = 2 };

// One camera or moving object in the solve.
struct CrankObj {
    CrankObj() = default;
    // The object read through the phase on its camera's lens block: settings, trackers (but
    // not zero-weighted ones), path, distance and freeze locks, and hold stretches. An object
    // left with no usable tracker is disabled for the solve, with a line in report's log.
    // The trackers are entered in problem's tracker index.
    CrankObj(Phase& phase, int object, int camno, CrankLens* lens, SolveProblem& problem, const SolveOptions& options,
             SolveReport& report);
    CrankObj(const CrankObj&) = delete;
    CrankObj& operator=(const CrankObj&) = delete;

    int object = -1;
    // The member of a moving object's stereo pair that drives it; otherwise the object.
    int domo = -1;
    std::string name;
    int camno = -1;
    CrankLens* lens = nullptr;
    int nframe = 0;
    // Per solver frame: the pose is solved.
    std::vector<uint8_t> camValid;
    int anyCamValid = 0;
    int tripod = 0;
    SolveMode seed_mode = SolveMode::Automatic;
    SolveMode original_seed_mode = SolveMode::Automatic;
    int ignore = 0;
    int original_ignore = 0;
    int no_far_convert = 0;
    // Frames over which tracker weights ramp around gaps and holds.
    int transit = 0;
    ObjKind is_object = ObjKind::Camera;
    double wld_scale = 1.0;
    double weight = 1.0;
    int isIndependent = 0;
    int stereo = 0;
    int otherEye = -1;
    int stereoActive = 0;
    int IODadjusted = 0;
    int linkmaster_cached = -999;
    Xform34 startPose;
    int did_prerefine = 0;
    int nail_fully = 0;
    int nail_effective = 0;
    int glitch_mode = 0;
    int already_seeded = 0;
    double original_wld_scale = 1.0;
    int total_live_cnt = 0;
    int use_seedf = 0;
    // Frames and tracker entries added in the current cycle of the incremental solve.
    std::vector<int> justAddedFrm;
    std::vector<TrackerEntry*> justAddedPt;
    double weightMultiplier = 1.0;
    double partialMultiplier = 1.0;
    // Per solver frame pose: rotation (3 x 3) and position (3 x 1), and the saved copies.
    std::vector<DMat33> Rc;
    std::vector<DMat31> Pc;
    std::vector<DMat33> saveRc;
    std::vector<DMat31> savePc;
    // Per solver frame or empty.
    std::vector<DMat31> Rca;
    std::vector<DMat31> saveRca;
    std::vector<uint8_t> freeze;
    std::vector<uint8_t> at_hold;
    std::vector<DMat31> pathLock;
    std::vector<DMat31> rotateLock;
    std::vector<uint8_t> pathZap;
    std::vector<uint8_t> pathIsLocked;
    std::vector<double> lockWeight[6];
    int rollIsLocked = 0;
    std::vector<double> valueDistance;
    std::vector<double> weightDistance;
    std::vector<uint8_t> hardDistance;
    int hwire_nail = 0;
    int hwire_frame = -1;
    int hwire_pathf1 = -1;
    int hwire_pathf2 = -1;
    double hwire_d = 0.0;
    // ---- automatic temporary constraints (solver/temporaries.h): tracker list positions, -1 none
    static DMat31 ZeroVector() {
        DMat31 v;
        v.Zero();
        return v;
    }
    int hwire_axis1 = -1;
    int hwire_axis2 = -1;
    DMat31 hwire_perpax1 = ZeroVector();
    DMat31 hwire_perpax2 = ZeroVector();
    int hwire_plane1 = -1;
    int hwire_plane2 = -1;
    DMat31 hwire_plnrm = ZeroVector();
    double hwire_plnd = 0.0;
    int hwire_porig = -1;
    DMat31 hwire_orig = ZeroVector();
    int hwire_psecond = -1;
    DMat31 hwire_second = ZeroVector();
    int hwire_dp1 = -1;
    int hwire_dp2 = -1;
    int hwire_along1 = -1;
    int hwire_along2 = -1;
    DMat31 hwire_along = ZeroVector();
    // ---- end of automatic temporary constraints
    std::vector<std::unique_ptr<TrackerEntry>> trackers;
    std::vector<std::unique_ptr<HoldTrace>> holds;
    // Per solver frame: hold trace covering the frame, or -1; empty without holds.
    std::vector<int> holdIdx;
    double neterr = 0.0;

    // Widens the box by the solved positions, the inner 40 % of the solved near trackers per
    // axis and, with constraints, the constrained coordinates of unlinked trackers.
    void AccumulateExtent(ExtentBox& box, bool withConstraints) const;
    // The largest distance between the two eyes' positions over the frames both solve; 0 for
    // moving objects or without such a frame.
    double MaxEyeSeparation(const CrankObj& other) const;
    // wld_scale = x, far trackers rescaled to that distance.
    void SetWorldScale(double x);
    // Scales a fresh start to the nominal size of wld_scale from its camera path and the spread
    // of its near trackers: 1 when applied or not needed (refine and seed-point starts), 0 when
    // no scale can be found. A stereo eye scales its partner in problem with it.
    int NormalizeStartScale(SolveProblem& problem);
    // The solution scaled by s about the origin (the start's transform is the identity): path,
    // hold traces, near trackers (pegged axes keep their constrained values), far trackers at
    // the world scale, and the constraint shapes.
    void TransformSolution(double s);

    // ---- constraint traces (solver/cnstrace.h): owned, in the object's constraint order
    std::vector<std::unique_ptr<CnsTrace>> traces;
    int traceCount() const { return int(traces.size()); }
    // ---- end of constraint traces

    // ---- layout of the bundle adjustment
    int aframe = 0;
    int apoint = 0;
    int active = 0;
    // Per solver frame: block of the pose and its first column there, -1 none.
    std::vector<int> blkOf;
    std::vector<int> blkOff;
    // Per solver frame: first column of the covering hold trace, -1 none.
    std::vector<int> holdCol;

    int np() const { return int(trackers.size()); }
    int nhold() const { return int(holds.size()); }
    // Sizes the per-frame arrays to n frames (invalid, identity rotations, zero positions).
    void SetFrameCount(int n);
    // blkOf and blkOff -1 at every frame.
    void ResetColumns();
    void SetCamValid(int frame, int flag);
    // Over the entries weighted at the frame: the latest fLast and the earliest fFirst, both
    // starting from the frame.
    void TrackedSpan(int frame, int& last, int& first) const;
    // The entry of a scene tracker, or null / its list position, or -1.
    TrackerEntry* FindTracker(int tracker) const;
    int TrackerPosition(int tracker) const;

    // Lock arrays from the phase (locks of the object that drives the block).
    void SetupPathLocks(Phase& phase);
    void SetupRollLock();
    void SetupDistanceLock(Phase& phase);
    void SetupFreeze(Phase& phase);
    // Presses the locked position axes and angles onto one valid frame, or all (frame < 0).
    void ApplyPathLocks(int frame);
    // With the roll locked, every valid frame's third solve angle becomes 0.
    void ZeroRoll();

    // stereoActive: both blocks are active, this one is the first of its pair and both solve
    // some frame.
    void UpdateStereoActive(const CrankObj& partner);

    // The frame's pose in the scene's convention (row vectors): a camera's Rc and Pc, a
    // world-mode object's transposed Rc and Pc, a relative object's followed by its camera's.
    Xform34& PoseAt(Xform34& out, int k) const;
    // The inverse of PoseAt; refreshes the frame's solve angles when the object keeps them.
    void SetPoseAt(int k, const Xform34& pose);
    // The rig of this first eye and its partner at solver frame i from both current poses,
    // under the rig mode of this object's camera; the caller checks both poses are solved.
    void StereoRigAt(const CrankObj& partner, int i, StereoRigParams& out) const;
    // The rig as StereoRigAt and its derivatives (6 x 6: rig values by rotation, then position
    // unknowns) by the reference eye's and the moving eye's pose unknowns; false, with the
    // derivatives unusable, when one of their divisors is zero or not finite (eyes stacked or
    // coinciding; a tripod pair checks only its rotation divisors).
    bool StereoRigJacobian(const CrankObj& partner, int i, DMatrix& Jref, DMatrix& Jmov, StereoRigParams& rig) const;
    // Moves the solution by p -> s (p R) + T (x's rotation R and translation T): trackers (far
    // ones turned only, pegged unlinked axes kept at their constrained values), constraint
    // traces and solved poses (a tripod's positions only scaled); wld_scale and the lens's
    // extra parameter scale with s when scaleWorld.
    void ApplySimilarity(double s, const Xform34& x, bool scaleWorld);
    // Solving modes that start from the scene's path: Refine, Refine Tripod and From Path; the
    // second also Disabled.
    bool UsesScenePath() const;
    bool UsesScenePathOrOff() const;
};

// Rotation from three solve angles: a camera (kind 0) Rz(-a2) Rx(-a0) Ry(-a1) W with
// W = [1 0 0; 0 0 1; 0 -1 0]; a moving object Rz(a1) Rx(a0) Ry(a2) (column vectors).
void SolveAnglesToDMatrix(DMatrix& out, const double* angles, ObjKind kind);
// The three solve angles of a rotation built as above.
void SolveDMatrixToAngles(double* angles, const DMatrix& rot, ObjKind kind);
// The same under the name the start jitters use.
inline void SolveAnglesFromDMatrix(double* angles, const DMatrix& rot, ObjKind kind) {
    SolveDMatrixToAngles(angles, rot, kind);
}

// One pose in a frame block.
struct BlockMember {
    int object = -1;
    int frame = -1;
};

// Per-worker accumulators of the derivative pass.
struct PartialsScratch {
    DMatrix accLL;
    DMatrix accG;
    DMatrix accTrkDiag;
    DMatrix accTrkL;
    DMatrix lensRows;
    DMatrix pfLensRows;
    int used = 0;
};

// Per-worker sums of the net error: (error, weight) per tracker of the current object.
struct RmsAcc {
    std::vector<double> pairs;
    int used = 0;
};

// Per-worker scratch of the reductions: [0] share of vecG, [1] temporary, [2] share of the L
// rows of matS, [3] temporary, [4..7] pseudo-inverse work.
struct RedScratch {
    DMatrix m[8];
};

// One record per worker (at least one); deques, as the records hold matrices that do not move.
struct WorkerScratch {
    std::deque<PartialsScratch> partials;
    std::deque<RmsAcc> rmsAcc;
    std::deque<RedScratch> redScratch;
    // Work matrices of the frame-pose steps (normal matrix, right-hand side, step, lens-derivative
    // block), kept between the steps of one frame.
    DMatrix poseWork[4];
};

// What a run tells people: its log, progress, counters and stage timing.
struct SolveReport {
    // The solver log: one entry a line.
    std::vector<std::string> logLines;
    // Progress of the run (0 to 1) and the solve dialog's progress-bar position (0 to 100).
    float progressFraction = 0.0f;
    int progressBar = 0;
    int bundle_iterations = 0;
    int totalIterations = 0;
    int totalAccepted = 0;
    // The outcome of the latest bundle adjustment.
    SolveSummary adjustment;
    // ---- stage timing: on from options.want_timing until the timing file cannot be opened
    int want_timing = 0;
    std::vector<const char*> timingNames;
    std::vector<double> timingValues;
    Stopwatch timingLap;
    // From the start of the solve run.
    Stopwatch runClock;
    std::FILE* timingFile = nullptr;
    int prior_timing_cols = -1;
    // The application the log and progress also go to, when there is one (not owned).
    QuaI* app = nullptr;
};

// Arrays of matrix headers over arena storage: the headers forget their data when destroyed.
struct ArenaMatrices {
    std::unique_ptr<DMatrix[]> m;
    int n = 0;

    void Allocate(int count);
    void Release();
    DMatrix& operator[](int i) { return m[i]; }
    const DMatrix& operator[](int i) const { return m[i]; }
    ~ArenaMatrices() { Release(); }
};

// The block system of the bundle adjustment's normal equations (see bundlelayout.h): the
// layout of the unknowns in frame blocks, tracker columns and L columns, the blocks, the
// reduced matrix and right-hand side, and the Cholesky's block structure and buffers.
struct NormalSystem {
    int tBcol = 0;
    int colL = 0;
    int tLcol = 0;
    int nblk = 0;
    // Per object (by index), the trackers weighted at each frame in tracker order: entries
    // [start[f], start[f + 1]) of list. Made by BundleLayout, so the passes over frames visit
    // only a frame's own trackers; empty for inactive objects and without a layout.
    struct WeightedTrackers {
        std::vector<int> start;
        std::vector<int> list;
        int trackers = 0;
    };
    std::vector<WeightedTrackers> weighted;
    // The object's entry when the layout made one for its current trackers, else null.
    const WeightedTrackers* WeightedAt(const CrankObj& o) const;
    std::vector<int> blkSize;
    std::vector<std::vector<BlockMember>> blkMembers;
    std::vector<int> blkTrk0;
    std::vector<int> blkTrkEnd;
    std::vector<int> blkCol0;
    ArenaMatrices blkU, blkUinv, blkW, blkY, blkV, blkE, blkX;
    ReducedMatrix matS;
    DMatrix vecG;
    DMatrix matY;
    std::vector<std::unique_ptr<DMatrixAligned>> workS;
    std::vector<uint8_t> workSUsed;
    // Tracker columns per block of the fast factorisation, 0 blocking off (chosen per layout).
    int reduce_block = 0;
    int choNBlk = 0;
    std::vector<int> choStart;
    std::vector<uint8_t> choFlag;
    std::unique_ptr<DMatArena> arena = std::make_unique<DMatArena>();
    std::unique_ptr<CholBuffers> cholBuffers;
};

class Cranker {
public:
    // stopWord: raised (1) to stop the solve; read with relaxed loads. server: the task server
    // the adjustment runs its parallel stages on; null for the process-wide one. The run reads
    // its settings from options only; the phase (null for none) gives the objects.
    Cranker(Phase* phase, SolveOptions options, std::atomic<int32_t>* stopWord, ParallelServer* server = nullptr);
    // With the options read from the phase (ReadSolveOptions).
    Cranker(Phase* phase, std::atomic<int32_t>* stopWord, ParallelServer* server = nullptr);
    ~Cranker();
    Cranker(const Cranker&) = delete;
    Cranker& operator=(const Cranker&) = delete;

    // Workers of the task server (0: every stage runs on the calling thread).
    int Workers() const { return control.Workers(); }
    void RunTask(ParallelTask& task, int start, int count, int quantum) {
        control.RunTask(task, start, count, quantum);
    }
    bool StopRequested() const { return control.StopRequested(); }
    // Raises 1 unless the user's stop (2) is already there, which the run's report names.
    void RequestStop() { control.RequestStop(); }
    void ClearStop() { control.ClearStop(); }
    // Asks the phase's scene to redraw its solver log.
    void RequestLogRefresh();
    // Logs the notes of the options and checks them: true, or false with the reason in the log
    // and in *error.
    bool CheckOptions(std::string* error);

    // Whether every object's set-up can be solved (constraints for its mode, links, locks,
    // tripod and lens settings, stereo pairs): the findings in the order found, up to the first
    // fatal one (none fatal: it can). Asks the seed-point question through ask; logs nothing
    // and leaves the stop word alone (ReportSetupProblems does both). Stores each block's
    // nail_fully.
    std::vector<SetupProblem> CheckSetup();
    // The checks of one member of a stereo pair, appended to problems; false when one was fatal.
    bool CheckStereoPair(int object, std::vector<SetupProblem>& problems);
    // The one other object all of the object's tracker links go to (cached): -1 none, -2 links
    // to two objects, -3 that object is itself linked on.
    int LinkMaster(int object) { return problem.LinkMaster(object); }
    // 1 when this eye of a stereo pair carries the rig's coordinate system, -1 when the other
    // does, 0 outside a pair.
    int StereoRole(int object) const { return problem.StereoRole(object); }
    // The transform that puts the coordinate freedom the locks leave open onto the object's
    // starting pose (identity for objects that refine or start from their seeds).
    void DefaultFrame(int object, Xform34& out);
    // Poses of one object (object >= 0) or all, at one frame (frame >= 0, valid or not) or
    // every valid frame: moving objects from centre form (pose relative to their camera or
    // the world) to offset form (camera-relative offsets), and back.
    void PosesToOffsetForm(int object, int frame) { problem.PosesToOffsetForm(object, frame); }
    void PosesToCentreForm(int object, int frame) { problem.PosesToCentreForm(object, frame); }
    // Moves, turns and scales the object's start solution (with its stereo partner and the
    // objects linked to it) onto its coordinate constraints; 0 when no candidate met the
    // polarity hints (the solution is then unchanged), else 1.
    int AlignToConstraints(int object);
    // ---- start dispatch (startdispatch.cpp)
    // The object's start by its solving mode, made once: 1 when it has one (or needs none), 0
    // when it failed. Set-up problems only a person can settle also raise the stop word.
    int ChooseStart(int object);
    // ChooseStart, then the lens's average focal and the path or roll locks; 0 when it failed.
    int StartObject(int object);
    // Starts every object that is not ignored (cameras first, those solved from another object's
    // trackers after the others), checks the constrained trackers came alive, then grows and
    // optionally post-aligns the solution; 1, or 0 on failure or stop.
    int CreateInitialSolution();
    // A stereo camera pair, or a pair of moving objects on stereo cameras, scaled to the known
    // inter-ocular distance; 1 when the pair was rescaled.
    int MatchStereoScale(int object);
    int MatchStereoObjectScale(int object);
    // ---- starts from scene values (seedscene.cpp)
    // The phase's path copied into the object's poses (mode 1 seed path, 2 solved else seed)
    // where it has entries; no frame becomes valid.
    void InitPathFromScene(int object, int mode);
    // Refine: the solved trackers, the frames with solved keys (valid) and their lens values.
    void SeedFromSolution(int object);
    // From Path: the seed path's frames (valid) and seed lens values; false when no frame has
    // a seed entry or all seed positions coincide.
    bool SeedFromPath(int object);
    // From Seed Points: the frame most seed trackers see (not held or frozen) becomes the seed
    // frame and is solved from them: -1 solved, 0 no such frame, else the seed trackers
    // activated.
    int SeedFromSeedPoints(int object);
    // With a freeze array: valid trackers seen on fewer than 2 unfrozen frames (far: 1) leave;
    // how many did.
    int DropThinTrackers(int object);
    // Which of scale (1), orientation (2) and origin (4) the object's locks leave free, 0 for
    // none: over every frame and tracker (frameA -1), the valid ones (-2), or solver frames
    // frameA and frameB (frameB < 0: frameA only). detail, when given: 4 some axes locked but
    // not all three, 2 one or two rigid freedoms left. Draws from SolverRand().
    int NailFlags(int object, int frameA, int frameB, int* detail);
    // Every object's and lens's weightMultiplier from its trackers' live frames and weights.
    void ComputeWeightMultipliers();
    // Path bits locked with a non-zero weight on some frame; 0x40 for a soft focal lock.
    int SoftLockBits(int object) const;
    // The 1-2-5 series of candidate world scales, 1e-10 to 5e10.
    void BuildWorldScaleList();
    // Picks the object's world scale from the list by its extent (and its pair's, and its
    // camera's world-mode objects') and applies it; kept scales, world-mode objects, ignored
    // or tripod objects and second eyes are left alone.
    void ChooseWorldScale(int object);
    // The list entry nearest h on the 1-2-5 scale (geometric midpoints between entries).
    double NearestWorldScale(double h) const;
    // Writes the whole context as "name: value" lines to the next "write%d.txt" of the
    // process in the user folder, for diagnosis; the file's path, or empty when none was made.
    std::filesystem::path Dump();
    // Lens and object blocks, tracker links and stereo set-up read through the phase.
    void BuildFromPhase(Phase& ph);
    // Frees the layout and the arena, the Cholesky buffers and the per-worker scratch.
    void ReleaseAdjustment();

    // ---- storing the solution (solver/storesolution.cpp)
    // Writes every object not ignored (cameras first), then the lenses and the tripod stereo
    // rigs, back through the phase; refills far_converts, madezwt and unsolved.
    void StoreSolution();
    // One object's error, world size, path, trackers and constraint shapes; the trackers it
    // converted to far.
    int StoreObject(int i);
    // Paths under the default frame D (and a world-mode object's camera frame Dcam).
    void StoreCameraPath(int i, const Xform34& D);
    void StoreObjectPath(int i, const Xform34& D);
    void StoreWorldObjectPath(int i, const Xform34& D, const Xform34& Dcam);
    // Lens values, field-of-view track and fixed stereo values of one camera.
    void StoreLens(CrankLens& L);
    void StoreStereoRigs();
    // Unsolved solver frames of object i and their shot frame numbers as "a-b, c" runs.
    int UnsolvedFrames(int i, StrBuf& text);

    // ---- solve run (solver/solverun.cpp)
    // One whole solve through the phase: set-up checks, stages, write-back, the post-solve
    // steps the phase enables and the report. Succeeded when it ended with no stop requested
    // and something of every object solved; its set-up findings in problems.
    SolveSummary Solve();

    // ---- refinement stages (solver/stages.cpp)
    // The objects in dependency order: independent groups, cameras solved alone before the
    // objects refined on them, link masters first; false when the link order does not settle.
    bool BuildStages(StageList& list);
    // Each stage's initial solution in turn; false when one fails.
    bool RunStages(StageList& list);
    // One stage's initial solution with every object outside it switched off; every lens and
    // object has its own settings again afterwards.
    bool RunStage(Stage& s);
    void LogStages(const StageList& list);
    // Appends s when some member is not ignored; otherwise s is dropped.
    void AddStage(std::unique_ptr<Stage> s, StageList& list);
    // The first stage holding the object, -1 none.
    int StageOf(int object, const StageList& list) const;
    // Builds and runs the stages; a link loop logs it, raises the stop word and gives 0, with
    // *ordered, when asked, false.
    int SolveInStages(bool* ordered = nullptr);
    // A stage solves through CreateInitialSolution, or through this runner when one is set
    // (tests watch a stage's set-up through it).
    std::function<int(Cranker&)> initialSolutionSeam;

    Phase* phase = nullptr;
    // The stop word and the task server.
    RunControl control;
    Stopwatch adjustClock;

    // The run's settings, made before it and only read by it (tests and tools that drive one
    // step set them by hand).
    SolveOptions options;

    // Lambda, the step fraction and the runs of kept, rejected and refused steps.
    BundleDamping damping{options.damping};
    double maxStep = 0.0;
    double startErr = 0.0;
    double endErr = 0.0;
    int latch_SVD = 0;

    // The objects, lenses and trackers of the solve.
    SolveProblem problem;
    double prealign_fom = 0.0;

    // The block layout and the arrays of the normal equations.
    NormalSystem normal;
    WorkerScratch workspace;

    // The log, progress, iteration counters and stage timing of the run.
    SolveReport report;
    // The message boxes the run must have answered, shown by the caller; empty: each takes
    // the answer a host without a screen gives.
    SolveAsk ask;
};

// The adjustment's settings at their defaults and its counters zeroed.
void BundleDefaults(Cranker& c);

// Appends the text (at most 4095 bytes, numbers in the C locale) to the report's lines, where
// a text that begins with a carriage return replaces the last line, and to the application's
// solver log when the report has an application.
void SolverLogPrintf(SolveReport& r, const char* format, ...) __attribute__((format(printf, 2, 3)));
void SolverLogVPrintf(SolveReport& r, const char* format, va_list args);
// The same on the run's report.
void SolverLogPrintf(Cranker& c, const char* format, ...) __attribute__((format(printf, 2, 3)));
