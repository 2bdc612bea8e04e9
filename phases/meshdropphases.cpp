// Each tracker's line of sight from its camera, as this phase poses the camera and the mesh's
// parent, is intersected with the mesh's triangles read from the regular scene; the nearest
// hit strictly inside a triangle counts. Results go into this phase's own outputs.
#include "phases/meshdropphases.h"

#include <cmath>
#include <vector>

#include "mesh/meshaccess.h"
#include "mesh/meshraytree.h"
#include "phases/handkind.h"
#include "phases/kinddesc.h"
#include "scene/quai.h"
#include "scene/tables.h"
#include "solver/solverlog.h"

namespace {

constexpr int kTrackValid = 4;
constexpr double kFarthest = 1e10;
// The first parameter of both kinds.
enum MeshParam { kMesh };

namespace drop {
enum Param { kFill = 1 };
constexpr const char* kDropGroup = "DropOnMesh Phase";
const PhaseParamDesc kDropTable[] = {
    {0, 13, 14, -2, P(kMesh), -1, "mesh", "Mesh", "msh", "0", "Project trackers onto this mesh", kDropGroup},
    {0, 7, 14, -2, P(kFill), -1, "fill", "Fill gaps", "", "0", "Spline to fill gaps with missing data", kDropGroup},
};
const KindDesc kDesc{
    29, "Drop onto Mesh", "Tracker",
    "Drop selected trackers onto a mesh in 3D, producing mo-cap-style animated paths for the trackers.", kDropTable};
}  // namespace drop

namespace seed {
enum Param { kFrame = 1, kPeg, kSolved };
constexpr const char* kSeedGroup = "SeedFromMesh Phase";
const PhaseParamDesc kSeedTable[] = {
    {0, 13, 14, -2, P(kMesh), -1, "mesh", "Mesh", "msh", "0", "Project trackers onto this mesh", kSeedGroup},
    {0, 4, 14, -2, P(kFrame), -1, "frame", "Drop-on Frame", "0 2000000000", "0",
     "Frame on which the trackers are projected onto the mesh", kSeedGroup},
    {0, 10, -1, -1, -1, -1, "getf", "Set frame", "0", "", "Store the current frame# as the drop-on frame", kSeedGroup},
    {0, 7, 14, -2, P(kPeg), -1, "peg", "Make pegged", "", "0", "Mark seeded trackers as pegged", kSeedGroup},
    {0, 7, 14, -2, P(kSolved), -1, "solved", "Make solved", "", "0", "Mark seeded trackers as solved also", kSeedGroup},
};
const KindDesc kDesc{
    36, "Seed From Mesh", "Tracker",
    "Create seed coordinates for selected trackers by dropping them onto a mesh in 3D on a single frame ", kSeedTable};
}  // namespace seed

// The mesh as one frame poses it: scaled vertices, the triangles and a tree over them (read
// once per run: they do not change with the frame), and the inverse of its world transform.
struct MeshDropState {
    int faceCount = 0, vertexCount = 0;
    std::vector<Vec3> vertices;
    Vec3 scale{1.0, 1.0, 1.0};
    std::vector<MeshFaceRec> faces;
    MeshRayTree tree;
    bool read = false;
    Xform34 inverse;

    // The next preparation reads the mesh again.
    void Forget() { read = false; }

    // False (nothing prepared) when the mesh's parent has no pose at the frame.
    bool PrepareMeshAtFrame(Phase& phase, QuaI& scene, int mesh, int frame) {
        MeshAccess meshes(scene);
        Xform34 w = meshes.GetXform(mesh);
        if (const int parent = meshes.GetParentObject(mesh); parent >= 0) {
            Xform34 p;
            if (phase.GetXformAt(ObjIndex(parent), frame, p, nullptr) == 0) return false;
            if (meshes.GetPositionOnly(mesh)) {
                for (int k = 0; k < 3; ++k) w.T[k] += p.T[k];
            } else {
                w = w.Compose(p);
            }
        }
        inverse = w.Inverse();
        if (read) return true;
        faceCount = meshes.FaceCount(mesh);
        vertexCount = meshes.VertexCount(mesh);
        scale = meshes.GetScale(mesh);
        vertices.resize(size_t(std::max(vertexCount, 0)));
        for (int i = 0; i < vertexCount; ++i) {
            const Vec3 v = meshes.GetVertex(mesh, i);
            vertices[size_t(i)] = Vec3{v.x * scale.x, v.y * scale.y, v.z * scale.z};
        }
        faces.resize(size_t(std::max(faceCount, 0)));
        for (int i = 0; i < faceCount; ++i) faces[size_t(i)] = meshes.GetFace(mesh, i);
        tree.Build(vertices.data(), int(vertices.size()), faces.data(), int(faces.size()));
        read = true;
        return true;
    }

    // The distance along the ray to the nearest triangle it passes strictly inside, -1 when
    // none; triangles naming a vertex the mesh does not have are skipped (the tree leaves
    // them out).
    double IntersectRay(const Vec3& origin, const Vec3& direction) const {
        const Vec3 o = inverse.MapPoint(origin), d = inverse.MapDir(direction);
        double best = kFarthest;
        bool found = false;
        tree.Cast(o, d, best, [&](int32_t face) {
            const MeshFaceRec& f = faces[size_t(face)];
            const Vec3& a = vertices[size_t(f.v[0])];
            const Vec3& b = vertices[size_t(f.v[1])];
            const Vec3& c = vertices[size_t(f.v[2])];
            Vec3 n = Vec3::Cross(b - a, c - a);
            const double len = n.Length();
            n = len > 0.0 ? n * (1.0 / len) : Vec3{};
            const double den = Vec3::Dot(n, d);
            if (den == 0.0) return;
            const double t = Vec3::Dot(a - o, n) / den;
            if (!(t >= 0.0 && t < best)) return;
            const Vec3 x = o + d * t;
            if (SameSideOfEdgePlane(a, b, n, c, x) && SameSideOfEdgePlane(a, c, n, b, x) &&
                SameSideOfEdgePlane(b, c, n, a, x)) {
                best = t;
                found = true;
            }
        });
        return found ? best : -1.0;
    }
};

// The shared run of both kinds.
class MeshDropPhase : public HandKindPhase {
public:
    using HandKindPhase::HandKindPhase;

protected:
    // The hit of the tracker's line of sight with the prepared mesh at the frame; false when
    // the tracker is not valid there, its camera has no pose or field of view, or it misses.
    bool CastTracker(int t, int frame, Vec3& hit) {
        ObjIndex o, c;
        TrackerObject(o, t);
        ObjectCamera(c, o);
        if (c.row < 0) return false;
        Xform34 pose;
        double fov = 0.0;
        if (GetXformAt(c, frame, pose, nullptr) == 0 || GetFovAt(c, frame, fov) == 0) return false;
        int shot = -1;
        ObjectShot(shot, c);
        const double a = ShotAspect(shot), h = std::tan(fov / 2.0);
        if ((scene->Trackers().GetStatusAtFrame(t, frame) & kTrackValid) == 0) return false;
        double uv[2] = {0.0, 0.0};
        scene->Trackers().GetPosAtFrame(uv, t, frame, 0);
        const Vec3 dir = pose.MapDir(Vec3::Unit(Vec3{uv[0] * h, -uv[1] * h / a, -1.0}));
        const Vec3 origin = pose.Translation();
        const double d = state.IntersectRay(origin, dir);
        if (!(d >= 0.0)) return false;
        hit = origin + dir * d;
        return true;
    }
    // Steps shared by both runs: the mesh, the input's selection, all on one object whose
    // shot gives the frame span. False with the run's log line.
    bool Gather(int& mesh, std::vector<int>& trackers, int& first, int& last) {
        state.Forget();
        MeshIndex m;
        mesh = GetParamMesh(m, kMesh).row;
        if (mesh < 0 || mesh >= MeshAccess(*scene).Count()) return Fail("No mesh to drop trackers onto");
        Phase& in = In();
        const int n = in.SelectedTrackerCount();
        if (n == 0) return Fail("No selected trackers to drop onto the mesh");
        trackers.clear();
        ObjIndex o;
        for (int k = 0; k < n; ++k) {
            int t = -1;
            in.GetSelectedTracker(t, k);
            if (t < 0) continue;
            ObjIndex ot;
            TrackerObject(ot, t);
            if (trackers.empty()) o = ot;
            if (ot.row != o.row) return Fail("Selected trackers to drop must all be on the same object");
            trackers.push_back(t);
            OnGathered(t);
        }
        if (trackers.empty()) return Fail("No selected trackers to drop onto the mesh");
        int shot = -1;
        ObjectShot(shot, o);
        first = GetShotStartFrame(shot);
        last = GetShotEndFrame(shot);
        return true;
    }
    virtual void OnGathered(int) {}
    bool Fail(const char* text) {
        SolverLogAppend(*scene, text);
        return false;
    }
    MeshDropState state;
};

class DropOnMeshPhase : public KindOf<MeshDropPhase, drop::kDesc> {
public:
    using enum drop::Param;
    using KindOf::KindOf;
    void InitParams() override {
        StartInit();
        SetParamMesh(kMesh, MeshIndex(-1));
        SetParamInt(kFill, 1);
    }
    bool UpgradeParams() override {
        if (ParamCount() > kFill) return false;
        SetParamInt(kFill, 1);
        return true;
    }
    bool Execute() override {
        int mesh = -1, first = 0, last = -1;
        std::vector<int> trackers;
        if (!Gather(mesh, trackers, first, last)) return false;
        for (int64_t f = first; f <= last; ++f) {
            if (!state.PrepareMeshAtFrame(*this, *scene, mesh, int(f))) continue;
            for (int t : trackers) {
                Vec3 hit;
                if (CastTracker(t, int(f), hit)) SetIndivPos(t, int(f), hit, 2);
            }
        }
        const bool fill = GetParamInt(kFill) != 0;
        for (int t : trackers) {
            if (fill) SplineFillTracker(t, 0.0, 0.0);
            SetSolution(t, Vec3{}, 2);
        }
        return true;
    }

private:
    void OnGathered(int t) override { ClearIndivPos(t); }
};

class SeedFromMeshPhase : public KindOf<MeshDropPhase, seed::kDesc> {
public:
    using enum seed::Param;
    using KindOf::KindOf;
    void InitParams() override {
        StartInit();
        SetParamMesh(kMesh, MeshIndex(-1));
        SetParamInt(kFrame, scene->currentFrame);
        SetParamInt(kPeg, 0);
        SetParamInt(kSolved, 0);
    }
    void OnButton(int) override { StoreCurrentFrame(kFrame); }
    bool Execute() override {
        int mesh = -1, first = 0, last = -1;
        std::vector<int> trackers;
        if (!Gather(mesh, trackers, first, last)) return false;
        const int f = GetParamInt(kFrame);
        if (f < first || f > last) return Fail("Selected frame is not in the range of the shot");
        if (!state.PrepareMeshAtFrame(*this, *scene, mesh, f)) return true;
        const bool solved = GetParamInt(kSolved) != 0;
        for (int t : trackers) {
            Vec3 hit;
            if (!CastTracker(t, f, hit)) continue;
            SetSeedPos(t, hit);
            SetLockAxes(t, 7);
            if (solved) SetSolution(t, hit, 1);
        }
        return true;
    }
    bool GetTrackerSeed(int t) override { return In().IsTrackerSelected(t) || BasePhase::GetTrackerSeed(t); }
    bool IsPegged(int t) override {
        return (GetParamInt(kPeg) != 0 && In().IsTrackerSelected(t)) || BasePhase::IsPegged(t);
    }
    SolveMode GetSolveMode(const ObjIndex& obj) override {
        Phase& in = In();
        if (obj.row >= 0 && in.SelectedTrackerCount() > 0) {
            int t = -1;
            in.GetSelectedTracker(t, 0);
            ObjIndex o;
            if (t >= 0 && TrackerObject(o, t).row == obj.row) return SolveMode::FromSeedPoints;
        }
        return BasePhase::GetSolveMode(obj);
    }
};

}  // namespace

Phase* MakeMeshDropPhase(int kind, QuaI* scene, int row) {
    return MakeKindOf<DropOnMeshPhase, SeedFromMeshPhase>(kind, scene, row);
}
