// A moving object solved from a camera is known only up to its distance from the camera: each
// kind fits that one scale with a bounded variable-metric minimiser over the stored trackers'
// points as the camera sees them, and applies it to the object through this phase.
#include "phases/scaleobjphases.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "numerics/varmet.h"
#include "phases/handkind.h"
#include "phases/kinddesc.h"
#include "scene/quai.h"
#include "scene/tables.h"
#include "solver/solverlog.h"

namespace {

// Both kinds use this text for their start and stop rows, so the two ends of a period are entered
// within the same limits.
constexpr const char* kFrames = "0 2000000000";
// These limits serve twice: the minimiser gets them as its bounds, and Fit clamps the answer to
// them. One run can therefore change the size by at most a factor of ten either way; a fit that
// ended at 12.4 is applied as 10.0.
constexpr double kMinScale = 0.1, kMaxScale = 10.0;
// Fit writes this after Minimize, and LastScaleFitEvaluations reads it. Being per thread, it shows
// the last fit made on the reading thread, and it keeps its old value when Setup refuses.
thread_local int64_t lastEvaluations = 0;

namespace motion {
// These are the indices under which the phase reads and writes its parameters. They do not follow
// the order of the table rows, which carry them through P.
enum Param { kMotion, kStart, kStop };
constexpr const char* kMotGroup = "Object Motion Analysis Phase";
// A button row has no parameter, hence its -1 entries; its digit text is the id that OnButton
// switches on. "store" carries "0" and reaches case 0, while "getf0" carries "3" and reaches case
// 3, so the digits and the cases must change together while the rows can be reordered.
const PhaseParamDesc kMotTable[] = {
    {0, 12, 14, -2, P(kMotion), -1, "motion", "Motion", "0=Stationary|1=Linear", "0",
     "What the object is doing during this range of frames. IMPORTANT: operation of this phase requires both valid "
     "camera and object solves!",
     kMotGroup},
    {0, 10, -1, -1, -1, -1, "getf0", "Set 'in' frame", "3", "", "Store the current frame# as the starting frame",
     kMotGroup},
    {0, 4, 14, -2, P(kStart), -1, "start", "Start Frame", kFrames, "0",
     "Starting frame in the stationary or linear-motion period", kMotGroup},
    {0, 4, 14, -2, P(kStop), -1, "stop", "End Frame", kFrames, "0",
     "Ending frame in the stationary or linear-motion period", kMotGroup},
    {0, 10, -1, -1, -1, -1, "getf1", "Set 'out' frame", "4", "", "Store the current frame# as the ending frame",
     kMotGroup},
    {0, 10, -1, -1, -1, -1, "store", "Store trackers", "0", "",
     "Store the currently-selected trackers belonging to the moving object to be scaled", kMotGroup},
    {0, 10, -1, -1, -1, -1, "flash", "Flash trackers", "1", "",
     "Flash the stored trackers in the scene so you can identify them", kMotGroup},
    {0, 10, -1, -1, -1, -1, "select", "Select trackers", "2", "",
     "Select the stored trackers in the scene so you can identify them", kMotGroup},
};
// The descriptor is a template argument of the phase class below, which ties kind 27 and this
// table to that class.
const KindDesc kDesc{27, "Moving-Obj Path", "Coordinates", "Moving-object scaling based on stationary or linear motion",
                     kMotTable};
}  // namespace motion

// The position-matching table in its three axis conventions: Y up as stored (0), Z up with Y
// shown negated (1), Z up (any other).
namespace match {
// kStart and kStop exist in both namespaces with different values, 0 and 1 here against 1 and 2
// for the motion kind. Each phase class pulls in its own set, and the shared helpers take the
// index as an argument for the same reason.
enum Param { kStart, kStop, kAxes, kTargetTracker, kX, kY, kZ, kStatus };
constexpr const char* kMatchGroup = "Moving-Object Position Matching Phase";
// The three tables share these rows and differ only in the axis menu, in which stored coordinate
// the Target Y and Target Z rows edit, and in the range text of Target Z. The button digits are
// numbered separately from the motion table: "0" sets the start frame here but stores trackers
// there.
#define MOBJ_MATCH_ROWS(AXES, Y_KEY, Y_PARAM, Z_KEY, Z_PARAM, Z_RANGE)                                               \
    {0,                                                                                                              \
     10,                                                                                                             \
     -1,                                                                                                             \
     -1,                                                                                                             \
     -1,                                                                                                             \
     -1,                                                                                                             \
     "getf0",                                                                                                        \
     "Set 'in' frame",                                                                                               \
     "0",                                                                                                            \
     "",                                                                                                             \
     "Store the current frame# as the starting frame",                                                               \
     kMatchGroup},                                                                                                   \
        {0,                                                                                                          \
         4,                                                                                                          \
         14,                                                                                                         \
         -2,                                                                                                         \
         P(kStart),                                                                                                  \
         -1,                                                                                                         \
         "start",                                                                                                    \
         "Start Frame",                                                                                              \
         kFrames,                                                                                                    \
         "0",                                                                                                        \
         "Starting frame in the period to be aligned",                                                               \
         kMatchGroup},                                                                                               \
        {0,                                                                                                          \
         4,                                                                                                          \
         14,                                                                                                         \
         -2,                                                                                                         \
         P(kStop),                                                                                                   \
         -1,                                                                                                         \
         "stop",                                                                                                     \
         "End Frame",                                                                                                \
         kFrames,                                                                                                    \
         "0",                                                                                                        \
         "Ending frame in the period to be aligned",                                                                 \
         kMatchGroup},                                                                                               \
        {0,                                                                                                          \
         10,                                                                                                         \
         -1,                                                                                                         \
         -1,                                                                                                         \
         -1,                                                                                                         \
         -1,                                                                                                         \
         "getf1",                                                                                                    \
         "Set 'out' frame",                                                                                          \
         "1",                                                                                                        \
         "",                                                                                                         \
         "Store the current frame# as the ending frame",                                                             \
         kMatchGroup},                                                                                               \
        {0, 15, 14, -2, P(kStatus), -1, "", "", "", "", "", kMatchGroup},                                            \
        {0,                                                                                                          \
         10,                                                                                                         \
         -1,                                                                                                         \
         -1,                                                                                                         \
         -1,                                                                                                         \
         -1,                                                                                                         \
         "store",                                                                                                    \
         "Store trackers",                                                                                           \
         "2",                                                                                                        \
         "",                                                                                                         \
         "Store the currently-selected trackers: either on the moving object to be scaled, or on the camera, to be " \
         "matched.",                                                                                                 \
         kMatchGroup},                                                                                               \
        {0,                                                                                                          \
         10,                                                                                                         \
         -1,                                                                                                         \
         -1,                                                                                                         \
         -1,                                                                                                         \
         -1,                                                                                                         \
         "flash",                                                                                                    \
         "Flash trackers",                                                                                           \
         "3",                                                                                                        \
         "",                                                                                                         \
         "Flash the stored trackers in the scene so you can identify them",                                          \
         kMatchGroup},                                                                                               \
        {0,                                                                                                          \
         10,                                                                                                         \
         -1,                                                                                                         \
         -1,                                                                                                         \
         -1,                                                                                                         \
         -1,                                                                                                         \
         "select",                                                                                                   \
         "Select trackers",                                                                                          \
         "4",                                                                                                        \
         "",                                                                                                         \
         "Select the stored trackers back into the scene so you can identify them. Selects the object trackers if "  \
         "the object is active, or the camera match tracker if the camera is active.",                               \
         kMatchGroup},                                                                                               \
        {0,                                                                                                          \
         10,                                                                                                         \
         -1,                                                                                                         \
         -1,                                                                                                         \
         -1,                                                                                                         \
         -1,                                                                                                         \
         "clear",                                                                                                    \
         "Clear target",                                                                                             \
         "5",                                                                                                        \
         "",                                                                                                         \
         "Clear the camera-space reference tracker, so the coordinates will be used instead.",                       \
         kMatchGroup},                                                                                               \
        {0,                                                                                                          \
         12,                                                                                                         \
         14,                                                                                                         \
         -2,                                                                                                         \
         P(kAxes),                                                                                                   \
         -1,                                                                                                         \
         "axes",                                                                                                     \
         "Axes",                                                                                                     \
         AXES,                                                                                                       \
         "0",                                                                                                        \
         "What axes of the moving-object trackers we are trying to match to the target camera tracker or "           \
         "coordinates.",                                                                                             \
         kMatchGroup},                                                                                               \
        {0,                                                                                                          \
         5,                                                                                                          \
         14,                                                                                                         \
         -2,                                                                                                         \
         P(kX),                                                                                                      \
         -1,                                                                                                         \
         "xpos",                                                                                                     \
         "Target X",                                                                                                 \
         "-1.0e10 1.0e10 0.1",                                                                                       \
         "0",                                                                                                        \
         "X coordinate used if no target tracker is present",                                                        \
         kMatchGroup},                                                                                               \
        {0,                                                                                                          \
         5,                                                                                                          \
         14,                                                                                                         \
         -2,                                                                                                         \
         P(Y_PARAM),                                                                                                 \
         -1,                                                                                                         \
         Y_KEY,                                                                                                      \
         "Target Y",                                                                                                 \
         "-1.0e10 1.0e10 0.1",                                                                                       \
         "0",                                                                                                        \
         "Y coordinate used if no target tracker is present",                                                        \
         kMatchGroup},                                                                                               \
        {0,                                                                                                          \
         5,                                                                                                          \
         14,                                                                                                         \
         -2,                                                                                                         \
         P(Z_PARAM),                                                                                                 \
         -1,                                                                                                         \
         Z_KEY,                                                                                                      \
         "Target Z",                                                                                                 \
         Z_RANGE,                                                                                                    \
         "0",                                                                                                        \
         "Z coordinate used if no target tracker is present",                                                        \
         kMatchGroup},
// The menu values are bit sums tested by the match cost: 1 for stored X, 2 for stored Y, 4 for
// stored Z. With Y up the labels agree with storage, so XZ is 1 + 4 = 5.
const PhaseParamDesc kMatchTableYUp[] = {
    MOBJ_MATCH_ROWS("1=X|2=Y|4=Z|7=XYZ|3=XY|5=XZ|6=YZ", "ypos", kY, "zpos", kZ, "-1.0e10 1.0e10 0.1 1.0")};
// With Z up the labels of stored Y and Z change places, but the bits keep their stored meaning.
// The entry XY is 5, which is stored X and Z, and the row labelled Target Y edits kZ. The row
// labelled Target Z edits kY, and its range text ends in -1.0 where the other tables have 1.0.
const PhaseParamDesc kMatchTableZUpNeg[] = {
    MOBJ_MATCH_ROWS("1=X|4=Y|2=Z|7=XYZ|5=XY|3=XZ|6=YZ", "zpos", kZ, "ypos", kY, "-1.0e10 1.0e10 0.1 -1.0")};
// Same exchange of labels as the table above, without the change of sign on the stored Y.
const PhaseParamDesc kMatchTableZUp[] = {
    MOBJ_MATCH_ROWS("1=X|4=Y|2=Z|7=XYZ|5=XY|3=XZ|6=YZ", "zpos", kZ, "ypos", kY, "-1.0e10 1.0e10 0.1 1.0")};
#undef MOBJ_MATCH_ROWS
// Only the Y-up table is named here; the phase's GetParamTable supplies the other two according to
// the variant asked for.
const KindDesc kDesc{28, "Moving-Obj Position", "Coordinates",
                     "Scale a moving object so some of its trackers match a world-coordinate tracker or position in "
                     "one or all axes",
                     kMatchTableYUp};
}  // namespace match

// The one-variable fit both kinds share: the stored trackers' solved points and the frames
// where both the object and its camera have a pose.
class ScaleFit : public VarMet {
public:
    // Holds solved trackers only, so it can be empty although the phase has trackers stored.
    std::vector<Vec3> points;     // object coordinates
    // Parallel to rel: entry j of both belongs to the same frame. The index counts frames that had
    // both poses, not frame numbers, so frames 10, 11 and 14 become entries 0, 1 and 2.
    std::vector<Xform34> camera;  // per valid frame
    // Keeping the object relative to the camera is what reduces the problem to one number.
    // Multiplying a camera-space point by s slides it along its line of sight, so its place in the
    // image stays put. With an unrotated camera at (0, 0, 10), the world point (2, 0, 0) is (2, 0,
    // -10) to the camera; s = 0.5 gives (1, 0, -5), which is (1, 0, 5) in the world.
    std::vector<Xform34> rel;     // the object as the camera sees it, per valid frame
    // Both stay -1 until Build finds them, and the phases test for that before fitting.
    int object = -1, cam = -1;
    // Raised by Build rather than reported there, so that each phase can fail with its own
    // message.
    bool severalObjects = false;
    int64_t evaluations = 0;

    // Gathers the input of the fit and reports nothing itself: an early return leaves object, cam
    // or the vectors in a state that the Execute methods check. It appends without clearing, so a
    // fit object serves one Build; both Execute methods make a fresh one for each run.
    void Build(Phase& phase, int start, int stop) {
        for (int k = 0; k < phase.TrackerSetCount(); ++k) {
            int t = -1;
            // t is preset to -1 and then checked against the tracker count, so a stored entry that
            // no longer names a tracker is passed over instead of being used as an index.
            phase.TrackerSetItem(t, k);
            if (t < 0 || t >= phase.TrackerCount()) continue;
            ObjIndex o;
            phase.TrackerObject(o, t);
            // The first usable tracker decides which object is scaled. This comes before the solve
            // test, so an unsolved tracker on a second object still raises severalObjects.
            if (object < 0) object = o.row;
            if (o.row != object) severalObjects = true;
            Vec3 p;
            // Only trackers with solve status 1 have a position to fit; the others count towards
            // the object check but add no point.
            if (phase.GetSolveStatus(t) == 1) points.push_back(phase.GetSolvedPos(p, t));
        }
        // No usable tracker was stored. points is empty too, which the phases report as no
        // trackers set.
        if (object < 0) return;
        ObjIndex c;
        // For trackers that sit on a camera, object and cam come out equal, and the phases refuse
        // that case.
        cam = phase.ObjectCamera(c, ObjIndex(object)).row;
        if (cam < 0) return;
        // Frames outside the object's shot have no poses: the loop stays inside it.
        int shot = -1;
        phase.ObjectShot(shot, ObjIndex(object));
        // The period asked for is cut to the shot: 0 to 500 on a shot of 10 to 120 gives 10 to
        // 120. If the ends are reversed or lie outside the shot, the loop does not run and
        // ValidFrames is 0. The 64-bit counter can step past the largest int without overflow, and
        // the casts below are in range because last is no greater than stop.
        const int64_t first = std::max<int64_t>(start, phase.GetShotStartFrame(shot));
        const int64_t last = std::min<int64_t>(stop, phase.GetShotEndFrame(shot));
        for (int64_t f = first; f <= last; ++f) {
            Xform34 C, O;
            // A frame needs both poses. Both tests come before either push, which keeps camera and
            // rel the same length.
            if (phase.GetXformAt(ObjIndex(cam), int(f), C, nullptr) == 0) continue;
            if (phase.GetXformAt(ObjIndex(object), int(f), O, nullptr) == 0) continue;
            camera.push_back(C);
            // The object's pose is taken first and the inverse of the camera's after it, from
            // object to world to camera. Mapping the result back through the camera at s = 1 gives
            // the object's present world position.
            rel.push_back(O.Compose(C.Inverse()));
        }
    }
    int ValidFrames() const { return int(camera.size()); }
    // Tracker i at valid frame j with the object scaled by s about the camera.
    Vec3 Point(size_t i, size_t j, double s) const { return camera[j].MapPoint(rel[j].MapPoint(points[i]) * s); }

    // The variable index is ignored in these overrides because Fit sets up a single variable, the
    // scale.
    double LowerBound(int) override { return kMinScale; }
    double UpperBound(int) override { return kMaxScale; }
    int DiffMode(int) override { return 2; }
    // Each evaluation maps every point at every valid frame, so the limits on iterations and
    // restarts bound the cost of a run. Fifty points over 200 frames already mean 10,000 mapped
    // points for one evaluation.
    int MaxIterations() override { return 120; }
    int MaxRestarts() override { return 5; }
    // The step suits a variable near one: from the starting scale of 1.0 it moves to 1.000005.
    double DiffStep() override { return 5e-6; }

    // The scale found, inside the bounds (the minimiser may leave them); NaN when the fit
    // gave none.
    double Fit() {
        // The single variable is the scale. x is filled in only after Setup has succeeded, and a
        // refusal returns NaN, which Apply turns into a logged failure.
        if (!Setup(1)) return std::nan("");
        // A scale of 1 is the object at its present size, so the search starts from the solve as
        // it stands.
        x[0] = 1.0;
        Minimize();
        // Recorded before the result is examined, so the count is available even for a fit whose
        // scale is not finite.
        lastEvaluations = evaluations;
        const double s = x[0];
        // A result that is not finite is returned untouched. Clamping an infinite value would turn
        // it into 10 or 0.1, and Apply could no longer tell that the fit had failed.
        return std::isfinite(s) ? std::clamp(s, kMinScale, kMaxScale) : s;
    }
};

// Looks for the scale at which the stored points stand still, or move in equal steps, in the
// world. A wrong scale lets part of the camera's own motion leak into the object's path, and that
// leak is what the cost measures.
class ObjMotAnlVarMet : public ScaleFit {
public:
    int motion = 0;  // 0 stationary, 1 linear
    // Needs at least one valid frame, since Point is read at index 0 for each tracker; Execute
    // checks the frame count before the fit starts.
    double Evaluate() override {
        ++evaluations;
        const double s = x[0];
        const size_t n = camera.size();
        double sum = 0.0;
        for (size_t i = 0; i < points.size(); ++i) {
            Vec3 mean;
            // The average step from the first valid frame to the last, worked out anew for each
            // trial scale because the path changes with s. Positions 0, 3, 6, 9 on one axis have a
            // mean step of 3 and cost nothing; 0, 4, 6, 9 have the same mean and cost 1 + 1 + 0 =
            // 2. The test on n keeps the divisor from being zero.
            if (motion == 1 && n > 1) mean = (Point(i, n - 1, s) - Point(i, 0, s)) * (1.0 / double(n - 1));
            Vec3 prev = Point(i, 0, s);
            for (size_t j = 1; j < n; ++j) {
                const Vec3 p = Point(i, j, s);
                // Lengths are summed, not squares, so one bad frame weighs less: a step that is
                // off by 10 adds 10 rather than 100.
                sum += (p - prev - mean).Length();
                prev = p;
            }
        }
        // World steps contain a part proportional to s, so the bare sum would favour a small
        // object. Dividing by s takes that advantage away. With a camera that does not move, the
        // steps are exactly proportional to s and the stationary cost is the same at any scale, so
        // such a shot says nothing about the size.
        return sum / s;
    }
};

// Looks for the scale that brings the stored points closest to one fixed world position, in the
// least-squares sense, on the chosen axes. With the camera at the origin, points at x = 4 and x =
// 2 and a target of x = 6, the cost (4s - 6)² + (2s - 6)² is least at s = 36 / 20 = 1.8.
class MObjMatchVarMet : public ScaleFit {
public:
    // Bit mask in stored axes, whatever labels the menu shows: 1 for x, 2 for y, 4 for z.
    int axes = 7;
    Vec3 target;
    // Set by Execute while it reads the target, but reported only after Build, so that a mix of
    // objects is named first.
    bool targetUnsolved = false;
    double Evaluate() override {
        ++evaluations;
        const double s = x[0];
        double sum = 0.0;
        for (size_t i = 0; i < points.size(); ++i)
            for (size_t j = 0; j < camera.size(); ++j) {
                // Every point at every valid frame is compared with the same target, so a short
                // period around the moment of contact gives a different answer from the whole
                // shot.
                const Vec3 d = Point(i, j, s) - target;
                // Axes outside the mask add nothing. For d = (3, 4, 2) and a mask of 5 the point
                // adds 9 + 4 = 13, and the y difference is ignored.
                if (axes & 1) sum += d.x * d.x;
                if (axes & 2) sum += d.y * d.y;
                if (axes & 4) sum += d.z * d.z;
            }
        // There is no division by s as in the motion cost, because the fixed target already
        // settles the absolute size.
        return sum;
    }
};

// Holds what the two kinds have in common apart from the cost: logging, frame buttons, default
// period and applying the result. Parameter indices come in as arguments because the kinds number
// theirs differently.
class ScaleObjKind : public HandKindPhase {
public:
    using HandKindPhase::HandKindPhase;

protected:
    // Returns false so that Execute can log a message and give up in one statement.
    bool Fail(const char* text) {
        SolverLogAppend(*scene, text);
        return false;
    }
    // The change sits between Begin and Accept, which records it as one undo step under the given
    // name.
    void SetFrame(int i, const char* undoName) {
        scene->Begin();
        SetParamInt(i, scene->currentFrame);
        scene->Accept(undoName);
    }
    // The fitted scale applied to the object on every frame; a fit without a finite scale
    // applies nothing.
    bool Apply(ScaleFit& fit) {
        // The phases have made their checks by now, so fit holds a valid object and enough frames.
        const double s = fit.Fit();
        if (!std::isfinite(s)) {
            // The kind's own name opens the message, so the log shows which of the two fits
            // failed.
            StrBuf title, line;
            GetKindName(title);
            line.AssignC(title.CStr());
            line.AppendC(": scale fit failed");
            return Fail(line.CStr());
        }
        // The scale is the whole correction; the identity adds no turn or shift to it. The object
        // is scaled over its whole path, not just over the period used for the fit.
        Xform34 identity;
        TransformObject(ObjIndex(fit.object), -1, s, identity, 6);
        return true;
    }
    // The default period is the active shot. The stored trackers may later belong to an object in
    // another shot, which is why Build limits the period again by the object's own shot.
    void StartFrames(int start, int stop) {
        SetParamInt(start, GetShotStartFrame(scene->activeShot));
        SetParamInt(stop, GetShotEndFrame(scene->activeShot));
    }
};

class ObjMotAnlPhase : public KindOf<ScaleObjKind, motion::kDesc> {
public:
    using enum motion::Param;
    using KindOf::KindOf;
    void InitParams() override {
        StartInit();
        SetParamInt(kMotion, 0);
        StartFrames(kStart, kStop);
    }
    // The ids are the digits in the button rows of the motion table, not the positions of those
    // rows.
    void OnButton(int id) override {
        switch (id) {
        case 0: StoreSceneSelection("Store the selected trackers"); break;
        case 1: FlashStored(); break;
        case 2: ReselectStored("Select the stored trackers"); break;
        case 3: SetFrame(kStart, "Set beg frame from current"); break;
        case 4: SetFrame(kStop, "Set end frame from current"); break;
        default: break;
        }
    }
    // The checks run from the input towards the data derived from it, so the first message names
    // the earliest cause: a camera that was not found also leaves no valid frames, but is reported
    // as a tracker on the wrong object.
    bool Execute() override {
        ObjMotAnlVarMet fit;
        // Any stored value other than 1 counts as stationary, which keeps motion at 0 or 1 for the
        // frame count test below.
        fit.motion = GetParamInt(kMotion) == 1 ? 1 : 0;
        fit.Build(*this, GetParamInt(kStart), GetParamInt(kStop));
        if (fit.severalObjects) return Fail("Multiple moving objects on object motion analysis");
        if (fit.points.empty()) return Fail("No trackers set for object motion analysis");
        if (fit.object == fit.cam || fit.cam < 0)
            return Fail("Trackers need to be on object, not camera, for object motion analysis");
        // Stationary motion needs two frames and linear motion three. With two frames the mean
        // step equals the single step, so the linear cost would be zero at any scale and decide
        // nothing.
        if (fit.ValidFrames() < fit.motion + 2)
            return Fail("Too few valid frames with both object and camera solved for object motion analysis");
        return Apply(fit);
    }
};

class MObjMatchPhase : public KindOf<ScaleObjKind, match::kDesc> {
public:
    using enum match::Param;
    using KindOf::KindOf;
    // Without a target tracker the coordinates apply, so a new phase matches on all three axes to
    // the origin.
    void InitParams() override {
        StartInit();
        StartFrames(kStart, kStop);
        SetParamInt(kAxes, 7);
        // -1 stands for no target tracker, and TargetTracker returns the same value for an index
        // that is out of range.
        SetParamTracker(kTargetTracker, -1);
        for (int i : {kX, kY, kZ}) SetParamDouble(i, 0.0);
        SetParamString(kStatus, "0 trkrs, no target");
    }
    // The variant changes just the labels and the rows shown. The stored parameters keep their
    // meaning, so Execute needs no knowledge of the axis convention.
    int GetParamTable(const PhaseParamDesc*& rows, int variant) override {
        if (variant == 0) return KindOf::GetParamTable(rows, variant);
        if (variant == 1) return TableRows(match::kMatchTableZUpNeg, rows);
        return TableRows(match::kMatchTableZUp, rows);
    }
    // The numbering belongs to the match table: 0 and 1 set frames here, whereas the motion kind
    // uses 3 and 4 for that.
    void OnButton(int id) override {
        switch (id) {
        case 0: SetFrame(kStart, "Set beg frame from current"); break;
        case 1: SetFrame(kStop, "Set end frame from current"); break;
        case 2: Store(); break;
        case 3:
            FlashStored();
            // The target is kept in a parameter, not in the stored tracker set, so it has to be
            // added to the flash list separately.
            if (const int t = TargetTracker(); t >= 0) scene->trackerFlashList.Push(t);
            break;
        case 4: SelectBack(); break;
        case 5:
            // Clearing the target and refreshing the status text share one Begin and Accept pair,
            // so they form a single undo step.
            scene->Begin();
            SetParamTracker(kTargetTracker, -1);
            UpdateStatus();
            scene->Accept("Clear target tracker");
            break;
        default: break;
        }
    }
    bool Execute() override {
        MObjMatchVarMet fit;
        fit.axes = GetParamInt(kAxes);
        // A valid target tracker takes precedence over the coordinates. Its solve status is noted
        // here and checked before fitting, so a position read from an unsolved tracker does not
        // reach the minimiser.
        if (const int t = TargetTracker(); t >= 0) {
            GetSolvedPos(fit.target, t);
            fit.targetUnsolved = GetSolveStatus(t) != 1;
        } else {
            fit.target = Vec3{GetParamDouble(kX), GetParamDouble(kY), GetParamDouble(kZ)};
        }
        fit.Build(*this, GetParamInt(kStart), GetParamInt(kStop));
        if (fit.severalObjects) return Fail("Multiple moving objects on object position matching");
        if (fit.targetUnsolved) return Fail("Target tracker has not been solved");
        if (fit.points.empty()) return Fail("No trackers set for object position matching");
        if (fit.object == fit.cam || fit.cam < 0)
            return Fail("Trackers need to be on object, not camera, for object position matching");
        // One valid frame is enough, unlike the motion kind, because the target gives a position
        // to reach and no step between frames is needed.
        if (fit.ValidFrames() == 0)
            return Fail("No valid frames with both object and camera solved for object position matching");
        return Apply(fit);
    }

private:
    // The stored index is checked against the present tracker count at each use. An index that is
    // out of range reads as no target, and Execute then falls back to the coordinates.
    int TargetTracker() {
        int t = -1;
        GetParamTracker(t, kTargetTracker);
        return t >= 0 && t < TrackerCount() ? t : -1;
    }
    // Writes a parameter, so its callers place it between Begin and Accept together with the
    // change it reports. With three trackers stored and no target the text reads "3 obj trkrs, no
    // target".
    void UpdateStatus() {
        StrBuf name;
        const int t = TargetTracker();
        if (t >= 0) scene->Trackers().GetName(name, t);
        char text[400];
        // snprintf cuts a long tracker name to what fits in the buffer and still ends the text
        // with a null.
        std::snprintf(text, sizeof text, "%d obj trkrs, %s", TrackerSetCount(), t >= 0 ? name.CStr() : "no target");
        SetParamString(kStatus, text);
    }
    // One button with two meanings: with a camera active the selection becomes the target,
    // otherwise it becomes the set of trackers to be matched. The two are filled by separate
    // presses, and neither press disturbs the other's part.
    void Store() {
        const int active = scene->activeObject;
        if (IsCamera(ObjIndex(active))) {
            // Tested before Begin, so a refused press opens no undo step and leaves the earlier
            // target in place.
            if (scene->Trackers().GetSelectedCount() != 1) {
                Warn("There must be exactly one tracker selected on an active camera to be the target tracker");
                return;
            }
            int t = -1;
            scene->Trackers().GetSelected(t, 0);
            scene->Begin();
            SetParamTracker(kTargetTracker, t);
            UpdateStatus();
            scene->Accept("Set a world target tracker");
            return;
        }
        scene->Begin();
        // The selection replaces the stored set rather than adding to it. With nothing selected
        // the set ends up empty, and Execute then reports that no trackers are set.
        TrackerSetClear();
        const int n = scene->Trackers().GetSelectedCount();
        for (int k = 0; k < n; ++k) {
            int t = -1;
            scene->Trackers().GetSelected(t, k);
            if (t >= 0) TrackerSetPut(t, true);
        }
        UpdateStatus();
        scene->Accept("Store the selected moving-object trackers");
    }
    // Flashes the stored trackers and the target together, but selects just those on the active
    // object. With the moving object active that is the stored set; with the target's camera
    // active it is the target.
    void SelectBack() {
        scene->trackerFlashList.Clear();
        scene->Begin();
        // The old selection goes first, so that on the active object exactly the stored trackers
        // end up selected.
        scene->Trackers().DeselectActive();
        // Shared by the stored set and the target, so both follow the same rule: flash regardless
        // of object, select only on the active one.
        const auto add = [&](int t) {
            scene->trackerFlashList.Push(t);
            if (OnActive(t)) scene->Trackers().SetSelected(t, 1);
        };
        // A negative result from Stored marks an entry with no tracker to show, and it is skipped.
        for (int k = 0; k < TrackerSetCount(); ++k)
            if (const int t = Stored(k); t >= 0) add(t);
        if (const int t = TargetTracker(); t >= 0) add(t);
        scene->Accept("Select the stored trackers");
    }
    // Compares the row of the tracker's object with the active object; callers pass an index they
    // have already found to be non-negative.
    bool OnActive(int t) {
        ObjIndex o;
        return TrackerObject(o, t).row == scene->activeObject;
    }
};

}  // namespace

// Zero until a fit has run on the calling thread; a phase that fails its checks before fitting
// leaves the earlier count standing.
int64_t LastScaleFitEvaluations() { return lastEvaluations; }

// The classes listed in the template arguments are the kinds that can be made here, each known by
// the number in its descriptor: 27 for motion and 28 for position. A further scale kind needs its
// own descriptor and a place in this list.
Phase* MakeScaleObjPhase(int kind, QuaI* scene, int row) {
    return MakeKindOf<ObjMotAnlPhase, MObjMatchPhase>(kind, scene, row);
}
