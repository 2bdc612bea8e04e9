#pragma once
// The solver's per-camera lens block and its lens-parameter records: what one camera's lens
// contributes to a solve, with the column layout the bundle adjustment gives it.

#include <cstdint>
#include <memory>
#include <vector>

#include "lens/lensparams.h"

class PartiaLens;
struct DMatrix;
class Phase;
struct CrankObj;
struct SolveReport;
struct CrankLens;

// How a lens parameter takes part in the solve.
enum class ParamMode : int32_t {
    Known = 0,     // fixed at its keys
    OneValue = 1,  // one unknown for the shot
    Keys = 2,      // one unknown per key
    PerFrame = 3,  // one unknown per frame
    Driven = 4,    // follows a driver parameter
    NoTerm = 5,    // not used by the lens
};

struct LensParamKey {
    double val = 0.0;
    double save = 0.0;
    int rfrm = 0;  // shot frame of the key
    int valid = 0;
    int pgcol = -1;  // column relative to the lens's gdCol; -1 none
    int activeFrames = 0;
};

struct LensParamFrame {
    double val = 0.0;
    double save = 0.0;
    int valid = 0;
};

// Key interval of a solver frame: the key before it and the share of the key after it.
struct LensParamTween {
    int pkidx = -1;
    double nfactor = 0.0;
};

// One lens parameter: a coefficient (index >= 0), the anamorphic extra term (-1) or the
// driver of driven terms (-2).
struct LensParam {
    ParamMode advmode = ParamMode::Known;
    int index = 0;
    int nframe = 0;
    int cam = -1;
    int shot = -1;
    std::vector<LensParamKey> keys;
    // Per solver frame, PerFrame mode only.
    std::vector<LensParamFrame> anim;
    // Per solver frame, with two keys or more.
    std::vector<LensParamTween> tween;
    // Per-frame column of the PerFrame mode inside the lens's per-frame group; -1 none.
    int frameCol = -1;
    // PerFrame mode: the last solver frame marked valid, -1 none.
    int lastValid = -1;
    // Driven mode: the driver term; a driver counts the terms it drives.
    LensParam* driver = nullptr;
    int drivenCount = 0;
    // Driven mode: the driving curve, normalised key frames to channel values, with the second
    // derivatives of its natural spline.
    std::vector<double> driven_x;
    std::vector<double> driven_y;
    std::vector<double> driven_y2;

    LensParam() = default;
    // Reads the term's keys (index >= 0 a coefficient, -1 the extra term, -2 the driver, which
    // reads nothing) through the phase at the lens's solver frames. A Driven term keeps its
    // keys as a Known one: its driver has no curve, so it stays at its channel values.
    LensParam(Phase& phase, const CrankLens& lens, int index, ParamMode mode);

    // Numbers the valid keys of a OneValue or Keys parameter from next (others get -1) and
    // returns the next free column; other modes change nothing.
    int AssignColumns(int next);
    // The value at a solver frame: per-frame table, the driving curve at the driver's value,
    // or the keys (interpolated between two); 0 without keys.
    double ValueAt(int frame) const;
    // A driver whose value is solved: it has keys or per-frame values. A term driven by one
    // without stays at its channel values (no columns).
    bool Drives() const { return !keys.empty() || !anim.empty(); }
    // Driven by a driver that drives: the curve's slope at the driver's value at the frame.
    bool DrivenSlope(int frame, double& slope) const;
    // Adds a step to the key (or the frame's value).
    void AddToKey(int key, double delta) { keys[key].val += delta; }
    void AddToFrame(int frame, double delta) { anim[frame].val += delta; }
    // Adds w times one observation's two derivatives by the term (d0 horizontal to row 0, d1
    // vertical to row 1 of T) at the term's key columns at the frame; a tween frame splits them
    // between its two keys, a driven term passes them on to its driver times the curve's slope.
    void AddDerivatives(int frame, double w, double d0, double d1, DMatrix& T) const;
    // The same at the term's per-frame column (PerFrame terms only).
    void AddFrameDerivatives(int frame, double w, double d0, double d1, DMatrix& T) const;
    // The lens became valid at the solver frame: a per-frame value carries the last valid
    // frame's value on; keys become solvable as established frames gather near them.
    void MarkFrameValid(int frame);
    // Multiplies every value and saved value.
    void Scale(double factor);
    void SetDriver(LensParam* d);
    void Save();
    void Restore();
};

// A stretch of solver frames [first, end) over which one stereo rig value is held at a
// solved value: the frames accumulated into it, its column (-1 none) and its value.
struct StereoRun {
    CrankLens* lens = nullptr;
    int count = 0;
    int first = 0;
    int end = 0;
    int col = -1;
    double sum = 0.0;
    double saveSum = 0.0;
};

// Lens solve modes (the camera's lens mode).
enum class LensMode : int32_t { Known = 0, Fixed = 1, Zoom = 2, Guess = 3 };

struct CrankLens {
    CrankLens() = default;
    // The camera's lens block read through the phase: its solver frames, lens model and
    // solved terms, focal ratios and field-of-view locks; a bad decimation is logged to report.
    CrankLens(Phase& phase, SolveReport& report, int camera);
    CrankLens(const CrankLens&) = delete;
    CrankLens& operator=(const CrankLens&) = delete;

    int cam = -1;
    CrankObj* camObj = nullptr;
    int shot = -1;
    // Solver frames of the lens (its objects share them).
    int nframe = 0;
    std::vector<int> realFrame;
    int decimate = 1;
    LensMode lens_mode = LensMode::Known;
    LensMode original_lens_mode = LensMode::Known;
    // Focal factor a Guess lens starts from.
    double guess = 1.0;
    int isSurvey = 0;
    // 360-degree shot: no perspective lens model.
    int isVR = 0;
    // 0 none, 1 primary eye, 2 secondary eye; the other eye's lens, -1 none.
    int stereoLens = 0;
    int otherLens = -1;
    // The objects posed through this lens, in scene order (not owned).
    std::vector<CrankObj*> subobjects;
    // Base focal factor 1 / tan(fov / 2).
    double gscl = 1.0;
    // Per solver frame: focal ratio to gscl.
    std::vector<double> sclrat;
    LensParams lens;
    double rolling = 0.0;
    // Image aspect (width / height).
    double aspect = 1.0;
    int img_width = 0;
    int img_height = 0;
    // Per solver frame: the lens is established.
    std::vector<uint8_t> lensValid;
    int anyLensValid = 0;
    // Per solver frame or empty: focal locks (0 not locked) and their weights.
    std::vector<double> lensLock;
    std::vector<double> lensWeight;
    double weightMultiplier = 1.0;
    // Lens model kind, 1 the classic model; its coefficient records.
    int advLensType = 1;
    int nparam = 0;
    std::vector<LensParam> params;
    // The anamorphic extra term and the driver of driven terms, or null (owned by the
    // constructor's blocks below when read from a phase).
    LensParam* extraParam = nullptr;
    LensParam* driverParam = nullptr;
    std::unique_ptr<LensParam> extraStore;
    std::unique_ptr<LensParam> driverStore;
    // Parameters solved per frame, and their coefficient indices (-1 the extra term) in
    // column order; terms driven by the driver.
    int nPerFrame = 0;
    std::vector<int> perFrameTerms;
    int nDriven = 0;
    int hasAnimatedDistortion = 0;
    // Which classic terms are solved.
    int find_quadratic = 0;
    int find_cubic = 0;
    int find_quartic = 0;
    int find_center = 0;
    int find_eccentricity = 0;
    int find_squashslope = 0;
    int find_squashfov = 0;
    int find_rolling = 0;
    // Stereo rig solve modes of the six rig values (2 = solved).
    int stereoParamModes[6] = {0, 0, 0, 0, 0, 0};
    int sterConstraint = 0;
    int sterDominance = -1;
    int identiFOVActive = 0;
    double identiWeight = 0.0;
    double sterIODnorm = 1.0;
    // The first members of the stereo pairs on this camera and their partners (object indices).
    std::vector<int> stereoMembers;
    std::vector<int> stereoPartners;
    // Per solver frame or empty: the rig's lock bits, and their OR.
    std::vector<uint16_t> stereoFrameFlags;
    int sterAxisLockNet = 0;
    // Per rig value, per solver frame or empty: target values and lock weights.
    std::vector<double> stereoTarget[6];
    std::vector<double> stereoWeight[6];
    // Means of the rig values over the frames both eyes are solved, for the Fixed ones.
    double stereoFixed[6] = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
    double saveStereoFixed[6] = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
    // Optimiser column of each Fixed rig value, -1 none.
    int stereoFixedCol[6] = {-1, -1, -1, -1, -1, -1};
    // Stretches of frames whose stereo flag has bit 64 (distance held) or 128 (vergence held),
    // and the run of each solver frame (-1 outside; empty without runs).
    std::vector<StereoRun> iodRuns;
    std::vector<StereoRun> vergenceRuns;
    std::vector<int> iodRunOf;
    std::vector<int> vergenceRunOf;

    // ---- layout of the bundle adjustment
    int aframe = 0;
    int asubobj = 0;
    int apoint = 0;
    int lensActive = 0;
    // Number of its objects whose stereo link is active.
    int anyStereoActive = 0;
    // Optimiser columns of the lens unknowns; the term columns count from gdCol, -1 when
    // the term is not solved. ctrCol is U, ctrCol + 1 is V.
    int gdCol = -1;
    int gdNum = 0;
    int gsCol = -1;
    int shutCol = -1;
    int quadCol = -1;
    int cubeCol = -1;
    int quartCol = -1;
    int ctrCol = -1;
    int eccCol = -1;
    int sqslpCol = -1;
    int sqfovCol = -1;
    // Zoom lens: a focal ratio unknown per solver frame, at zoomOff of block zoomBlk (-1 none).
    int isZoom = 0;
    std::vector<int> zoomBlk;
    std::vector<int> zoomOff;
    // The nPerFrame per-frame columns of a frame: block and first column, -1 none.
    std::vector<int> pfBlk;
    std::vector<int> pfOff;
    // Owned; made by MakePartiaLens and released by FreePartiaLens.
    PartiaLens* partiLens = nullptr;

    // Saved values of Save.
    double saveGscl = 1.0;
    std::vector<double> saveSclrat;
    LensParams saveLens;
    double saveRolling = 0.0;

    // Sizes the per-frame arrays to nframe (lens valid 0, focal ratio 1).
    void SetFrameCount(int n);
    // The solver frame of a shot frame; -1 when it is not one.
    int FrameIndex(int shotFrame) const;
    // The solver frame of `other` that shows the shot frame of solver frame f here; -1 when
    // `other` does not solve it. Eyes of a pair may decimate or skip differently.
    int FrameIn(const CrankLens& other, int f) const;
    // Sets the frame's lens valid or not; a newly valid frame is marked in every parameter.
    void SetLensValid(int frame, int flag);
    // hasAnimatedDistortion = some coefficient (or the driver) has two keys or per-frame values.
    int UpdateAnimatedFlag();
    // zoomBlk, zoomOff, pfBlk and pfOff -1 at every frame.
    void ResetColumns();
    // Records the frame's per-frame parameter columns at `first` of block `block` and returns
    // the column after them; first itself when nothing is solved per frame.
    int AssignFrameColumns(int frame, int block, int first);
    void Save();
    void Restore();
    // One common focal again: gscl from the mean full field-of-view angle of the valid frames,
    // whose focal ratios become 1; nothing without a valid frame.
    void AverageFocal();

    // The first camera of a stereo pair: its pair members, the identical field-of-view weight,
    // the rig parameter modes and, when the rig is constrained, its per-frame flags, runs,
    // targets and weights, read through the phase.
    void StereoSetup(Phase& phase);
    // identiFOVActive: this first eye ties its field of view to the other's, and both lenses
    // are established (on some frame of each zooming lens).
    void UpdateIdentiFOV(const CrankLens& other);
    // The camera block's stereoActive, from the other eye's camera block; when active, the
    // Fixed rig values and the runs' values become their means over the frames both solve.
    void UpdateStereoActive(CrankObj& other);

    // Derivatives of one observation's two residuals by coefficient (row 0 horizontal at
    // D[i], row 1 vertical at D[dStride + i]) spread onto the lens's key columns of T (2 rows,
    // gdCol-relative); T is cleared first. Driven coefficients reach their driver's columns.
    void AddParamDerivatives(int frame, const double* D, int dStride, DMatrix& T) const;
    // The same onto the per-frame columns of the frame.
    void AddFrameParamDerivatives(int frame, const double* D, int dStride, DMatrix& T) const;
};
