/*
 * Places lights by turning tracker pairs into geometric cues and the cues into linear equations.
 * CueCollector gathers cues for one frame or for a whole shot, SolveLightPosition converts each
 * cue to rows n . x = y, and the stacked rows are solved by least squares for a point, or by a
 * null vector for a directional light. SolveLockedLights runs this for the locked lights and
 * stores the positions found.
 */
#include "solver/lightsolve.h"

#include <cmath>
#include <vector>

#include "base/xform34.h"
#include "lens/lensrec.h"
#include "mesh/meshaccess.h"
#include "numerics/dmatrix.h"
#include "scene/lightaccess.h"
#include "scene/phase.h"
#include "scene/quai.h"
#include "scene/quascene.h"
#include "solver/cranker.h"
#include "solver/solverlog.h"

namespace {

constexpr int kDirectional = 1;
constexpr int kLockedMode = 2;
constexpr int kLightStage = 3;
constexpr int kTracked = 4;

enum CueKind : int { kLine = 1, kDistance = 2, kPlane = 3, kDirection = 4 };

// The fields a, m and b are the trackers behind p0, p1 and p2, with -1 for none. Lines and
// distances run from p2 towards p0, which is the side the light is on.
struct LightCue {
    Vec3 p0, p1, p2;
    double distance = 0.0;
    int a = -1, m = -1, b = -1;
    int kind = kLine;
};

Vec3 Unit(const Vec3& v) { return Vec3::Unit(v); }

class CueCollector {
public:
    CueCollector(QuaScene& scene, int light)
        : sc_(scene), light_(light), directional_(scene.GetLightType(light) == kDirectional) {}

    // The pair's second tracker selects the cue: the same tracker again means a highlight, another
    // one a line, and a negative index a far tracker that gives a direction by itself.
    void AddFrame(int f) {
        const int pairs = sc_.GetTrackerPairCount(light_);
        for (int i = 0; i < pairs; ++i) {
            const int A = sc_.GetPairTrackerA(light_, i), B = sc_.GetPairTrackerB(light_, i);
            const double d = directional_ ? 0.0 : sc_.GetPairDistance(light_, i);
            if (A < 0) continue;
            if (B == A) {
                Highlight(A, f, d);
            } else if (B >= 0) {
                Pair(A, B, f, d);
            } else if (directional_ && sc_.IsFar(A) && sc_.GetSolveStatus(A) != 0) {
                LightCue c;
                sc_.GetSolvedPos(c.p0, A);
                c.a = A;
                c.kind = kDirection;
                cues.push_back(c);
            }
        }
    }

    std::vector<LightCue> cues;

private:
    void Pair(int A, int B, int f, double d) {
        if (sc_.GetSolveStatus(A) == 0 || sc_.GetSolveStatus(B) == 0) return;
        Vec3 pa, pb;
        sc_.GetSolvedWorldPos(A, f, pa);
        sc_.GetSolvedWorldPos(B, f, pb);
        LightCue* merged = nullptr;
        for (LightCue& c : cues)
            if (c.m == -1 && (c.a == A || c.a == B || c.b == A || c.b == B)) {
                merged = &c;
                break;
            }
        if (merged) {
            // The shared tracker's new position becomes the middle point; the pair's other
            // tracker takes the shared one's former slot; the remaining earlier point stays.
            LightCue& c = *merged;
            const bool inA = c.a == A || c.a == B;
            const int shared = inA ? c.a : c.b;
            const int other = shared == A ? B : A;
            c.p1 = shared == A ? pa : pb;
            c.m = shared;
            (inA ? c.p0 : c.p2) = other == A ? pa : pb;
            (inA ? c.a : c.b) = other;
            c.kind = kPlane;
        } else {
            LightCue c;
            c.p0 = pa, c.p2 = pb, c.a = A, c.b = B, c.kind = kLine;
            cues.push_back(c);
        }
        // The distance is a separate cue, so it still counts when the line itself was merged into
        // a plane.
        if (d != 0.0) {
            LightCue c;
            c.p0 = pa, c.p2 = pb, c.distance = d, c.kind = kDistance;
            cues.push_back(c);
        }
    }

    // A line from a highlight on a mesh along the reflected ray of the tracker's camera.
    void Highlight(int t, int f, double d) {
        int obj = -1;
        sc_.Trackers().GetObject(obj, t);
        if (obj < 0) return;
        int camera = obj;
        sc_.GetCamera(camera);
        const int shot = sc_.Objects().GetShot(camera);
        if (shot < 0 || f < sc_.GetStartFrame(shot) || f > sc_.GetEndFrame(shot)) return;
        Xform34 pose;
        double fov = 0.0;
        if (!sc_.GetXformAt(camera, f, pose, nullptr) || !sc_.GetFovAtFrame(camera, f, fov)) return;
        double xy[2];
        double fom = 0.0;
        if (!(sc_.Trackers().GetTrackAtFrame(t, f, xy, &fom, 0) & kTracked)) return;
        const double aspect = sc_.Shots().GetAspect(shot);
        LensParams params;
        sc_.GetLensParams(camera, f, params);
        const LensRec lens(params, aspect);
        const double F = 1.0 / std::tan(fov / 2);
        Vec2 flat;
        lens.Undistort(flat, Vec2{xy[0], xy[1]}, F);
        const Vec3 v = pose.MapDir(Unit(Vec3{flat.x / F, -flat.y / (F * aspect), -1.0}));
        const Vec3 origin{pose.T[0], pose.T[1], pose.T[2]};
        MeshAccess meshes(sc_);
        double best = 1e10;
        int bestMesh = -1, bestFace = -1;
        // Keeps the nearest hit over the meshes, since a surface further along the ray is hidden
        // behind it.
        for (int m = 0; m < meshes.Count(); ++m) {
            int face = -1;
            const double at = meshes.IntersectRay(m, f, -1, origin, v, nullptr, &face);
            if (at >= 0.0 && at < best && face >= 0) best = at, bestMesh = m, bestFace = face;
        }
        if (bestMesh < 0) return;
        const Vec3 H = origin + v * best;
        const Vec3 N = meshes.FaceNormal(bestMesh, bestFace, f);
        // Mirrors the view ray about the surface: v = (0.6, -0.8, 0) with N = (0, 1, 0) gives
        // (0.6, 0.8, 0). N appears twice, so it may face either way.
        const Vec3 r = v - N * (2.0 * Vec3::Dot(N, v));
        LightCue c;
        // Only the direction from p2 to p0 is used later; the length of this step has no effect on
        // the rows.
        c.p0 = H + r * (0.01 * H.Length());
        c.p2 = H;
        c.kind = kLine;
        cues.push_back(c);
        if (d != 0.0) {
            c.distance = d;
            c.kind = kDistance;
            cues.push_back(c);
        }
    }

    QuaScene& sc_;
    int light_;
    bool directional_;
};

struct Row {
    Vec3 n;
    double y;
};

// Expresses a line as two perpendicular planes that contain it. For g = (0, 1, 0) the normals are
// (0, 0, -1) and (-1, 0, 0), which fix z and x and leave y open. A directional light has no
// position, so its right-hand sides are 0.
void LineRows(const Vec3& g, const Vec3& through, bool directional, std::vector<Row>& rows) {
    const Vec3 u1 = Unit(Vec3::Cross(g, Vec3{1.0, 0.0, 0.0}));
    const Vec3 u2 = Unit(Vec3::Cross(g, u1));
    rows.push_back({u1, directional ? 0.0 : Vec3::Dot(u1, through)});
    rows.push_back({u2, directional ? 0.0 : Vec3::Dot(u2, through)});
}

}  // namespace

// Writes out only on success, so callers can keep the old value when it returns false.
bool SolveLightPosition(QuaScene& scene, int light, int frame, Vec3& out) {
    if (light < 0 || light >= scene.GetLightCount()) return false;
    const bool directional = scene.GetLightType(light) == kDirectional;
    int active = -1;
    scene.GetActiveObject(active);
    CueCollector collect(scene, light);
    if (frame >= 0) {
        collect.AddFrame(frame);
    } else {
        const int shot = active >= 0 ? scene.Objects().GetShot(active) : -1;
        if (shot < 0) return false;
        for (int f = scene.GetStartFrame(shot); f <= scene.GetEndFrame(shot); ++f) collect.AddFrame(f);
    }
    std::vector<Row> rows;
    for (const LightCue& c : collect.cues) {
        switch (c.kind) {
        case kLine: LineRows(c.p0 - c.p2, c.p2, directional, rows); break;
        case kDistance: {
            const Vec3 u = Unit(c.p0 - c.p2);
            // Fixes the position along the line: with p2 at the origin, p0 at (0, 1, 0) and
            // distance 5, the row says y = 5.
            rows.push_back({u, Vec3::Dot(u, c.p2) + c.distance});
            break;
        }
        case kPlane: {
            const Vec3 n = Unit(Vec3::Cross(c.p0 - c.p1, c.p2 - c.p1));
            rows.push_back({n, Vec3::Dot(n, c.p1)});
            break;
        }
        case kDirection: LineRows(c.p0, Vec3{}, true, rows); break;
        default: break;
        }
    }
    // A direction needs two equations and a point three, so one line alone places no point but a
    // line with a distance can. The zero rows added next only serve a directional light with two
    // rows.
    if (int(rows.size()) < (directional ? 2 : 3)) return false;
    while (rows.size() < 3) rows.push_back({Vec3{}, 0.0});
    DMatrix M, y, x;
    M.Reshape(int(rows.size()), 3);
    y.Reshape(int(rows.size()), 1);
    x.Reshape(3, 1);
    for (size_t i = 0; i < rows.size(); ++i) {
        M.data[3 * i] = rows[i].n.x, M.data[3 * i + 1] = rows[i].n.y, M.data[3 * i + 2] = rows[i].n.z;
        y.data[i] = rows[i].y;
    }
    if (directional) {
        // The direction is the vector perpendicular to the row normals; y plays no part here.
        if (M.NullVector(x) < 0.0) return false;
        const double size = active >= 0 ? scene.GetWorldSize(active) : 1.0;
        Vec3 dir{x.data[0] * size, x.data[1] * size, x.data[2] * size};
        // A null vector has no preferred sign, so the first line or direction cue decides it. If
        // there are only planes, the sign stays as it came.
        for (const LightCue& c : collect.cues) {
            if (c.kind != kLine && c.kind != kDirection) continue;
            const double s = c.kind == kLine ? Vec3::Dot(dir, Unit(c.p0 - c.p2)) : Vec3::Dot(dir, c.p0);
            if (s < 0.0) dir = -dir;
            break;
        }
        out = dir;
        return true;
    }
    if (M.SolveSVD(x, y, 1e-6) < 0) return false;
    out = Vec3{x.data[0], x.data[1], x.data[2]};
    return true;
}

namespace {

class SceneLightSolver : public LightSolver {
public:
    bool SolveLightPosition(QuaScene& scene, int light, int frame, Vec3& out) override {
        // The :: is needed: without it the name would find this method and call itself forever.
        return ::SolveLightPosition(scene, light, frame, out);
    }
};

}  // namespace

LightSolver& TheLightSolver() {
    // Created on the first call and kept until the program ends; callers must not delete it.
    static SceneLightSolver solver;
    return solver;
}

void SolveLockedLights(Phase* phase, const SolveOptions& options, const RunControl& control, SolveReport& report) {
    if (!phase || !phase->scene || !options.StageEnabled(kLightStage) || control.StopRequested()) return;
    QuaI& scene = *phase->scene;
    int locked = 0;
    // Counting first keeps the status and log silent when no light is locked.
    for (int l = 0; l < scene.GetLightCount(); ++l) locked += scene.GetLockMode(l) == kLockedMode;
    if (locked == 0) return;
    if (report.app) SolverStatus(*report.app, "Solving locked lights.");
    SolverLogPrintf(report, "Updating %d locked lights.", locked);
    for (int l = 0; l < scene.GetLightCount(); ++l) {
        if (scene.GetLockMode(l) != kLockedMode) continue;
        Vec3 p;
        // A light whose solve fails keeps its present position, though the count logged above
        // includes it.
        if (SolveLightPosition(scene, l, -1, p)) scene.SetPosition(l, p);
    }
}
