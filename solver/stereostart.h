#pragma once
// The start of a stereo pair from one frame (or a short run) seen by both eyes: a grid of rig
// directions, elevations and fields of view, each refined by a bounded minimiser over the rig
// channels (and the eyes' focal ratio), with the linked tracker pairs triangulated between the
// eyes. The rig's scale is an inter-ocular distance of 1 during the start.

#include <vector>

#include "base/parallel/parallelserver.h"
#include "base/vec3.h"
#include "numerics/varmet.h"
#include "solver/cranker.h"
#include "solver/stereorig.h"

// fom; the six rig channels (distance, direction, elevation, vergence, tilt, roll; angles in
// radians); focal factor f; eye ratio q. index orders ties: the lower grid position wins.
struct StereoConfig {
    double fom = 1e30;
    StereoRigParams rig;
    double f = 1.0;
    double q = 1.0;
    int index = -1;
};

// A linked pair at the start frame: positions in the dominant and the other eye, its entries.
struct StereoStartPair {
    Vec2 dom;
    Vec2 oth;
    TrackerEntry* domEntry = nullptr;
    TrackerEntry* othEntry = nullptr;
    bool far = false;
    Vec3 point;
};
// A pair seen by both eyes at one frame of the seed run.
struct StereoFramePair {
    Vec2 dom;
    Vec2 oth;
    bool far = false;
};

struct StereoSeed {
    // The run's stop word and task server, and the log the start writes to.
    const RunControl* control = nullptr;
    SolveReport* report = nullptr;
    int obj = -1;
    CrankObj* o1 = nullptr;
    int other = -1;
    CrankObj* o2 = nullptr;
    const char* name = "";
    double aspect = 1.0;
    double invAspect = 1.0;
    double wld_scale = 1.0;
    bool slowSure = false;
    bool identical = false;
    int dominance = 0;
    int start = 0;
    int end = 0;
    double dirMin = 0.0, dirMax = 0.0, dirStep = 5.0;
    double elevMin = 0.0, elevMax = 0.0, elevStep = 5.0;
    // Bits 1 << channel of the channels known at the start frame.
    int known = 0;
    std::vector<double> fovs;  // radians
    bool ratioFree = true;
    double fixedRatio = 1.0;
    bool candidateEye2 = false;
    std::vector<StereoStartPair> startPairs;
    std::vector<StereoFramePair> framePairs;
    std::vector<StereoConfig> configs;

    // The partner, trackers and aspects; false (logged where the pair needs fixing) otherwise.
    bool Setup(SolveProblem& problem, const SolveOptions& options, const RunControl& runControl,
               SolveReport& solveReport, int object);
    bool SetupLenses();
    bool CollectPairs();
    void BuildConfigs();
    // The best fom (into best), or -1 when stopped.
    double EvaluateConfigs(StereoConfig& best);
    void EvaluateRange(int first, int count, StereoConfig& slot) const;
    void EvaluateConfig(StereoConfig& k) const;
    void RefineConfig(StereoConfig& k) const;
    // The fom of the configuration over the run's pairs (read-only).
    double Evaluate(const StereoConfig& k) const;
    // The same over the start frame's pairs, keeping their points.
    double Apply(const StereoConfig& k);
    void WritePoints();
    void WriteLenses(const StereoConfig& k);
    void WritePoses(const StereoConfig& k);

    // Focal factors of the view at the origin and of the other view.
    bool DominantAtOrigin() const { return dominance == 0 || dominance == 2; }
    double DominantFocal(const StereoConfig& k) const { return candidateEye2 ? k.f * k.q : k.f; }
    double OtherFocal(const StereoConfig& k) const { return candidateEye2 ? k.f : k.f * k.q; }
    double PairError(const StereoConfig& k, const Xform34& rel, const Vec2& dom, const Vec2& oth, bool far,
                     Vec3* point) const;
    // The other eye's solver frame of the dominant eye's frame f; -1 when it does not solve it.
    int OtherFrame(int f) const { return o1->lens->FrameIn(*o2->lens, f); }
};

// The rig channels not in fixedChannels (bits 1 << channel) and, with ratioFree, the eye ratio.
class DualVarMet : public VarMet {
public:
    explicit DualVarMet(const StereoSeed& s) : seed(s) {}
    double LowerBound(int i) override { return lower[i]; }
    double UpperBound(int i) override { return upper[i]; }
    double Evaluate() override;
    void Run(StereoConfig& k, bool ratioFree, int fixedChannels, const double* lo, const double* hi);

    const StereoSeed& seed;
    StereoConfig work;
    std::vector<int> channel;  // -1 the eye ratio
    std::vector<double> lower;
    std::vector<double> upper;
};

class EvalDualConfigTask : public ParallelTask {
public:
    EvalDualConfigTask(const StereoSeed& s, int workers) : seed(s), slots(std::max(workers, 1)) {}
    int Run(int first, int count, int worker) override;

    const StereoSeed& seed;
    std::vector<StereoConfig> slots;
};

// The seed frame of the pair: given (the options' seed start or end), or the frame seeing the
// most linked pairs (written back through the phase).
bool ChooseStereoSeedFrame(SolveProblem& problem, const SolveOptions& options, Phase& phase, int object, int other,
                           int& start, int& end);
bool StereoStart(Cranker& c, int object);
