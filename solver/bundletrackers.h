#pragma once
// The bundle step's other elimination: where the tracker points outnumber the frame-block
// columns, each point's 3 x 3 block is eliminated onto the frame blocks and the L columns
// instead of the frame blocks onto the points, and the smaller system is factored. The
// solution is the same; the choice is by the estimated cost of each way.

#include <atomic>
#include <cstdint>

class Cranker;

// Estimated multiply-adds of one step's reduction and factorisation, eliminating the frame
// blocks (onto matS) or the tracker points (onto the frame blocks and L columns).
struct EliminationCost {
    double frames = 0.0;
    double trackers = 0.0;
};
EliminationCost EstimateEliminationCost(const Cranker& c);

// True when no term couples two tracker points in matS (outside their own 3 x 3 blocks), so
// the points' part of the system is block diagonal and can be eliminated point by point.
bool TrackersSeparable(const Cranker& c);

// Whether this step eliminates the tracker points: by cost unless c.elimination forces a way,
// never under the SVD latch or when the points are coupled.
bool EliminateTrackers(const Cranker& c);

// Eliminates the points, factors the reduced system of the frame-block and L columns with the
// same Cholesky as matS and fills matY and every blkX. The blocks, matS and vecG are left as
// they are. Returns SolveCholesky's code for the reduced system (0 solved).
int SolveEliminatingTrackers(Cranker& c, const std::atomic<int32_t>* cancel);
