#pragma once
// The automatic start of a camera or moving object: a grid of travel directions (heading,
// elevation) and fields of view for its second seed frame relative to the first, each refined
// by a rotation fit and, when that fits well, a fit of direction and rotation together; the
// lowest figure of merit wins, its points are triangulated and the doubtful ones pruned. The
// grid runs on the task server, each worker on its own copy of the context.

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <vector>

#include "base/parallel/parallelserver.h"
#include "numerics/varmet.h"
#include "solver/cranker.h"
#include "solver/solver360.h"
#include "solver/twoview.h"

// One grid point: fom; heading; elevation; angles about X, Y, Z (applied Z-X-Y); focal factor
// of the reference frame; zoom ratio. index orders ties: the lower grid position wins.
struct AutoConfig {
    double fom = 1e30;
    double heading = 0.0;
    double elevation = 0.0;
    double ax = 0.0, ay = 0.0, az = 0.0;
    double f = 1.0;
    double q = 1.0;
    int index = -1;
};

// A channel's grid in degrees.
struct SeedRange {
    double min = 0.0;
    double max = 0.0;
    double step = 1.0;
    int Count() const { return int(std::floor((max - min) / step + 1e-9)) + 1; }
};

// Direction hints of an object.
enum class DirectionHint : int { Auto = 0, Left, Right, Upwards, Downwards, PushIn, PullBack };

// The heading and elevation grids of a hint (0..6), effort and lens kind.
SeedRange AutoHeadingRange(int hint, bool slowSure, bool vr);
SeedRange AutoElevationRange(bool slowSure, bool vr);
// The field-of-view list (degrees) when no focal is established.
const std::vector<double>& AutoFovList(bool slowSure, bool vr);

struct AutoSeed : TwoFrameSeed {
    SeedRange heading;
    SeedRange elevation;
    std::vector<double> fovs;  // radians
    // Travel in the x-z plane with the elevation toward y (unset: the x-y plane).
    bool layout = true;
    int img_width = 0;
    int img_height = 0;
    bool vr = false;
    double q = 1.0;
    RelativePose360 vrPairs;
    std::vector<AutoConfig> configs;
    // The lists' view rays at one focal pair, in lanes, held through a configuration's fits:
    // view 1's ray (x, y; z is -1), its squared length and unit vector, and view 2's ray.
    struct Rays {
        bool ready = false;
        double f1 = 0.0;
        double f2 = 0.0;
        std::vector<double> ax, ay, aa, aux, auy, auz, bx, by;
    };
    Rays rays;

    // The unit travel direction of a heading and elevation (radians).
    Vec3 Travel(double h, double v) const;
    void BuildConfigs();
    // The best fom (into best), or -1 when stopped.
    double EvaluateConfigs(AutoConfig& best);
    // A worker's share: its local best merged into the shared one under the lock.
    void EvaluateRange(int first, int count, std::mutex& lock, AutoConfig& best);
    // Rotation fit, then with fom <= 0.025 the full fit.
    void EvaluateConfig(AutoConfig& k);
    // Triangulates into lists.points and returns the fom. With the rays prepared at k.f the
    // points are not written and the fom is the same to the bit.
    double Evaluate(const AutoConfig& k, bool allFar);
    // Fills rays for view 1 at f1 and view 2 at f2 from the lists as they stand.
    void PrepareRays(double f1, double f2);
    void ReleaseRays() { rays.ready = false; }
    void CloneFrom(const AutoSeed& s);
    // Solved positions, validity and sample frame of the used entries, then the pruning.
    void ApplyPoints(CrankObj& o, int refFrame, const Vec3& t);
};

// Angles (and ratio) at a fixed travel direction.
class AutoRotMet : public VarMet {
public:
    explicit AutoRotMet(AutoSeed& s) : seed(s) {}
    double LowerBound(int i) override { return i < 3 ? -1.3962634015954636 : 0.5; }
    double UpperBound(int i) override { return i < 3 ? 1.3962634015954636 : 2.0; }
    double Evaluate() override;
    void Run(AutoConfig& k);

    AutoSeed& seed;
    AutoConfig fixed;
};

// Heading and elevation (+-80 degrees about their start), angles and ratio together.
class AutoVarMet : public VarMet {
public:
    explicit AutoVarMet(AutoSeed& s) : seed(s) {}
    double LowerBound(int i) override;
    double UpperBound(int i) override;
    double Evaluate() override;
    void Run(AutoConfig& k);

    AutoSeed& seed;
    AutoConfig fixed;
};

class EvalConfigTask : public ParallelTask {
public:
    EvalConfigTask(AutoSeed& s, AutoConfig& b, int workers) : main(s), best(b), copies(std::max(workers, 1)) {}
    int Run(int first, int count, int worker) override;

    AutoSeed& main;
    AutoConfig& best;
    std::vector<std::unique_ptr<AutoSeed>> copies;
    std::mutex lock;
};

bool AutomaticStart(Cranker& c, int obj);
