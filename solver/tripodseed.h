#pragma once
// The start of a tripod camera: the rotation (and zoom ratio) between its two seed frames for
// each field-of-view candidate, from a closed-form two-tracker alignment refined by a bounded
// minimiser, with every tracker seen at both frames placed as a far point; a 360-degree camera
// starts from its best-covered frame. Also the gap fillers of tripod shots.

#include <vector>

#include "lens/lensrec.h"
#include "numerics/varmet.h"
#include "solver/cranker.h"
#include "solver/twoview.h"

// fom; angles about X, Y, Z (applied Z-X-Y); focal factor of view 1; zoom ratio of view 2.
struct TripodConfig {
    double fom = 1e30;
    double ax = 0.0, ay = 0.0, az = 0.0;
    double f = 1.0;
    double q = 1.0;
};

struct TripodSeed : TwoFrameSeed {
    LensRec lens;

    // Far points of the configuration into lists.points; its fom (1e30 with no point).
    double Evaluate(const TripodConfig& k);
    // The rotation carrying the view-2 rays of the leftmost and rightmost points onto their
    // view-1 rays (and with zoom the ratio of their spans); 2e30 with no point.
    double InitialRotation(TripodConfig& k);
    // InitialRotation refined by FarMet.
    double EstimateRotation(TripodConfig& k);
};

// The tripod rotation fit: three angles within +-80 degrees, and with zoom the ratio in 0.5..2.
class FarMet : public VarMet {
public:
    explicit FarMet(TripodSeed& s) : seed(s) {}
    double LowerBound(int i) override { return i < 3 ? -1.3962634015954636 : 0.5; }
    double UpperBound(int i) override { return i < 3 ? 1.3962634015954636 : 2.0; }
    double Evaluate() override;
    void Run(TripodConfig& k, bool zoomFree);

    TripodSeed& seed;
    TripodConfig fixed;
    bool zoom = false;
};

// The field-of-view list (degrees) when no focal is established.
const std::vector<double>& TripodFovList(bool slowSure);
// Every entry far, in the scene too (through the phase, when there is one); the number changed.
int MakeAllTrackersFar(SolveProblem& problem, Phase* phase, int obj);
bool TripodStart(Cranker& c, int obj);
bool TripodStart360(Cranker& c, int obj);
// One filler per run of consecutive frame pairs bridged by exactly one tracker; how many.
int AddGapFillers(SolveProblem& problem, const SolveOptions& options, SolveReport& report, int obj);
