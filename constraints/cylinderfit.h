#pragma once
// The global search for a cylinder through positions: 100 axis directions over a hemisphere,
// ten seeds each, every seed refined by a bounded variable-metric minimisation over the axis
// point, two tilts of the seed's axis and the radius; the lowest score wins. The searches run
// on the task server's workers; the result does not depend on how many there are unless two
// searches score exactly alike.

#include <mutex>
#include <vector>

#include "base/vec3.h"
#include "numerics/varmet.h"

class CnsTrace;
class ParallelServer;

inline constexpr int kCylinderDirections = 100;
inline constexpr int kCylinderSeedsPerDirection = 10;
inline constexpr double kNoCylinderScore = 1e30;

// Point on the axis, direction (or, as a result, the frame's Z-X-Y angles), radius, two zeros.
struct CylinderSeed {
    double v[9] = {};
};

struct CylinderFitContext {
    std::vector<Vec3> positions;  // the usable members in list order; the first is the reference
    std::vector<CylinderSeed> seeds;
    double lower[6] = {};
    double upper[6] = {};
    double bestScore = kNoCylinderScore;
    int bestIndex = -1;
    CylinderSeed best;
    std::mutex lock;

    // Bounds from the positions' box; false when the box has no extent.
    bool SetBounds();
    void MakeSeeds(ParallelServer* server);
    void SeedDirection(int k);
    // Keeps the lowest score; the first of equal ones.
    void Offer(int i, double score, const CylinderSeed& result);
};

class CylSearcher : public VarMet {
public:
    CylSearcher(const CylinderFitContext& context);
    double LowerBound(int i) override { return context_.lower[i]; }
    double UpperBound(int i) override { return context_.upper[i]; }
    int DiffMode(int) override { return 2; }
    double DiffStep() override { return 2.5e-7; }
    double Evaluate() override { return Score(nullptr); }
    // The refined score of the seed, written back into it; -1 when the minimisation fails.
    double Search(CylinderSeed& seed);
    // Squared radial distances of the positions plus the squared axial offset of the first
    // from the axis point, at the variables in x; with a record, the cylinder there.
    double Score(CylinderSeed* result);
    // The seed's axis, for Score without a search.
    void SetAxis(const Vec3& d0);

private:
    // The seed's axis turned by the tilts in x[3], x[4].
    Vec3 Axis();
    const CylinderFitContext& context_;
    std::vector<Vec3> positions_;
    Vec3 d0_;
    int e_ = 0;
    double tilts_[2] = {};
    bool haveAxis_ = false;
    Vec3 axis_;
};

// n directions over the whole sphere on the golden-angle spiral from (0, 0, 1) to (0, 0, -1);
// n = 1 gives (0, 0, 1) alone. The seeds above use their own hemisphere form.
void SphereSpiralDirections(int n, std::vector<Vec3>& out);

// The trace's initial cylinder from its usable members: shape 0 the axis point, 1 the frame's
// angles, 2 (radius, 0, 0). 0, the shape untouched, when there is nothing to search, no seed
// or no score below kNoCylinderScore. server null: the process-wide task server.
int CylinderFit(CnsTrace& trace, ParallelServer* server = nullptr);
// The same over positions; the best record in out.
int CylinderFitPositions(const std::vector<Vec3>& positions, CylinderSeed& out, ParallelServer* server = nullptr);
