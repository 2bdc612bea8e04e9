#pragma once
// The bundle step's other elimination: where the tracker points outnumber the frame-block
// columns, each point's 3 x 3 block is eliminated onto the frame blocks and the L columns
// instead of the frame blocks onto the points, and the smaller system is factored. The
// solution is the same; the choice is by the estimated cost of each way.

#include <atomic>
#include <cstdint>
#include <vector>

struct NormalSystem;
struct RunControl;
struct SolveOptions;

// Estimated multiply-adds of one step's reduction and factorisation, eliminating the frame
// blocks (onto matS) or the tracker points (onto the frame blocks, the columns of the points
// kept because a term couples them, and the L columns).
struct EliminationCost {
    double frames = 0.0;
    double trackers = 0.0;
};
EliminationCost EstimateEliminationCost(const NormalSystem& normal, int keptPoints = 0);

// Per tracker point, 1 when a term couples it in matS to another point (outside its own 3 x 3
// block): such points are not eliminated but solved with the frame blocks.
std::vector<uint8_t> CoupledPoints(const NormalSystem& normal);

// Whether the steps of this layout may eliminate the tracker points: by cost with no point
// kept, unless options.elimination forces a way; never under the SVD latch (latchSVD).
bool MayEliminateTrackers(const NormalSystem& normal, const SolveOptions& options, bool latchSVD);

// Whether this step eliminates the tracker points: by cost unless options.elimination forces a way,
// never under the SVD latch or when every point is coupled. When it does, `coupled` (if given)
// receives CoupledPoints.
bool EliminateTrackers(const NormalSystem& normal, const SolveOptions& options, bool latchSVD,
                       std::vector<uint8_t>* coupled = nullptr);

// Eliminates the uncoupled points, factors the reduced system with the same Cholesky as matS
// and fills matY and every blkX. The blocks, matS and vecG are left as they are. Returns
// SolveCholesky's code for the reduced system (0 solved). The points' updates run on the
// control's task server, with the bits of one pass on one thread.
int SolveEliminatingTrackers(NormalSystem& normal, const std::vector<uint8_t>& coupled, const RunControl& control);
