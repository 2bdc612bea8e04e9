#pragma once
// The two-view model the tripod, automatic and stereo starts share: view 1 is the world frame
// (identity, at the origin, looking down -z); view 2 sits at t turned by R (row vectors: a
// world point enters view 2 as (P - t) R, a view-2 direction reaches the world as d R^T).
// Image x runs -1..1 across the width; y is divided by the aspect wherever distances form.

#include <string>
#include <vector>

#include "base/vec3.h"
#include "base/xform34.h"
#include "solver/cranker.h"

class LensRec;

// Per tracker usable in both views, in the object's tracker order.
struct TwoViewLists {
    std::vector<Vec2> a;  // undistorted in view 1
    std::vector<Vec2> b;  // undistorted in view 2
    std::vector<uint8_t> far;
    std::vector<int> entry;  // position in the object's tracker list
    std::vector<Vec3> points;
    int n() const { return int(a.size()); }
    void Clear();
    void Add(const Vec2& pa, const Vec2& pb, bool isFar, int index);
};

// The focal state of a start at its reference and other frame.
struct StartFovs {
    std::vector<double> fovs;  // candidates, radians
    double refFocal = 1.0;
    double otherFocal = 1.0;
    double q = 1.0;
    bool zoomFree = false;
};
// One candidate from an established focal (Known, locked at ref, or with anyLens any
// established frame), one from a Guess lens, else the given list (degrees).
StartFovs ChooseStartFovs(const CrankLens& lens, int ref, int oth, bool anyLens, const std::vector<double>& listDeg);

// The lens's parameters at the frame with the classic terms the solve estimates zeroed.
void PrepareStartLens(const CrankLens& lens, int frame, LensRec& rec);
// The entries weighted at both frames, undistorted at f1 (view 1) and f2 (view 2).
void FillTwoViewLists(const CrankObj& o, const LensRec& rec, int ref, int oth, double f1, double f2, TwoViewLists& out);

// The ray (x / f, -y / (f aspect), -1) of an image point.
Vec3 ViewRay(const Vec2& p, double f, double aspect);
// (unit(u1) + unit(w2)) k / 2, w2 the view-2 ray in the world.
Vec3 FarStartPoint(const Vec3& u1, const Vec3& w2, double k);
// The midpoint of the closest approach of s u1 and t + r w2; 100 (unit(u1) + unit(w2)) when
// it is not in front of view 1 or the rays are parallel.
Vec3 NearStartPoint(const Vec3& u1, const Vec3& t, const Vec3& w2);
// Squared image error of camera point P against the observation (x, y); a point at zero
// depth scores the observation itself.
double StartImageError(const Vec3& P, double f, double aspect, const Vec2& obs);

// How many of n points the pruning may remove: min(round-half-even(n / 2), max(n - 12, 0)).
int StartPruneLimit(int n);
// Unsolves the doubtful points of a fresh start: near, unconstrained, unlinked entries whose
// direction is nearly square to t (when given), or farther than min(80, 4 w); at most the
// limit of them, highest score first. The number removed.
int PruneStartPoints(CrankObj& o, const TwoViewLists& lists, const Vec3* t, double w);

// What the tripod and automatic starts hold alike: the object and its two seed frames (the
// reference first), the lens's aspect and its inverse, the object's world scale, whether the
// zoom ratio is free, and the working lists; the run's stop word and task server.
struct TwoFrameSeed {
    const RunControl* control = nullptr;
    int obj = -1;
    int ref = -1;
    int oth = -1;
    double aspect = 1.0;
    double invAspect = 1.0;
    double wld_scale = 1.0;
    bool zoom = false;
    TwoViewLists lists;
};
// The opening of a start: with no trackers it logs the advice and is false; else it logs
// "<name>: Beginning <kind> estimation".
bool BeginStartEstimation(const SolveProblem& problem, SolveReport& report, int obj, const char* kind);
// The seed set-up of the tripod and automatic starts: the seed frames chosen and logged
// ("<name>: <noFrames>" when none fit, then false), the end frame the reference when only it
// has a locked focal, locked focals written as the frames' ratios, the seed filled, the
// field-of-view candidates chosen (ChooseStartFovs with anyLens and fovList) and the lens
// prepared at the reference frame. The working lists are left to the caller.
bool SetUpTwoFrameSeed(SolveProblem& problem, const RunControl& control, const SolveOptions& options, Phase& phase,
                       SolveReport& report, int obj, const char* noFrames, bool anyLens,
                       const std::vector<double>& fovList, TwoFrameSeed& seed, StartFovs& fovs, LensRec& rec);
// Each listed entry takes its point as its solved position, sampled at frame.
void PlaceStartPoints(CrankObj& o, const TwoViewLists& lists, int frame);

// The winner's focal at ref (not for Known lenses, nor a Zoom lens locked there), then
// EstablishStartFrame.
void WriteStartFrame(SolveProblem& problem, int obj, int ref, double focal);
// The frame's lens established, identity pose, solved, and the axes turned to the scene's
// convention.
void EstablishStartFrame(SolveProblem& problem, int obj, int frame);
// The display number of the object's solver frame.
std::string StartFrameText(const SolveProblem& problem, const SolveOptions& options, int obj, int frame);
