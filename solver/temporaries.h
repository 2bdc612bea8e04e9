#pragma once
// Temporary constraints a block adds for the duration of a solve when its own locks leave the
// origin, orientation or scale of the solution free: a pinned tracker, an axis between two
// trackers with a roll plane through a third, a held distance. Records are tracker list
// positions of the block; the fields are the block's hwire_ members.

struct NormalSystem;
struct SolveProblem;
struct SolveReport;
struct CrankObj;

// Gauge flags: which freedoms a temporary constraint must fix.
namespace gauge {
constexpr int kScale = 1;
constexpr int kOrientation = 2;
constexpr int kOrigin = 4;
}  // namespace gauge

// The freedoms the block's locks leave open over its valid frames; the probe points come from
// the temporaries' own generator, so the solver's sequence does not depend on how many
// adjustments ran.
int NeededGaugeFlags(const SolveProblem& problem, int object);
// No temporaries: flags 0, records and hwire_frame -1, vectors and distances 0.
void ClearTemporaries(CrankObj& o);
// 1 when record t takes part in a temporary constraint.
int UsesTracker(const CrankObj& o, int t);
// Rebuilds the temporaries when the needed flags changed (reuse: for the current flags).
void UpdateTemporaries(const SolveProblem& problem, SolveReport& report, CrankObj& o, bool reuse);
// Clears the temporaries when they use record t; the next adjustment rebuilds them.
void TrackerDropped(const SolveProblem& problem, SolveReport& report, CrankObj& o, int t);
// The temporaries' rows into the normal equations when add is set; s = 1 / wld_scale.
void AddTemporaryRows(CrankObj& o, NormalSystem& normal, bool add, double s);
