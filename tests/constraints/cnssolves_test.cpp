// Synthetic shots solved with constraints over trackers placed on known shapes: with exact
// tracks the shapes come out as placed and the members sit on them; with half a pixel of
// noise the shapes stay close to the truth and pull their members far closer onto them than
// a solve without the constraints leaves them.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "constraints/advcnsdescription.h"
#include "constraints/kindnames.h"
#include "mesh/meshaccess.h"
#include "scene/advcnsaccess.h"
#include "scenefile/projectfiles.h"
#include "tests/constraints/cnssolvefixture.h"
#include "tests/constraints/hostilerows.h"
#include "tests/support/tempfolder.h"

namespace {

using cnssolve::CnsSolveTest;
using cnssolve::Outcome;

Vec3 Along(const Vec3& p, const Vec3& d, double t) { return Vec3::Add(p, Vec3::Scale(d, t)); }
Vec3 Cross(const Vec3& a, const Vec3& b) { return Vec3::Cross(a, b); }

// An orthonormal frame turned away from the axes.
struct Frame {
    Vec3 x, y, z;
};
Frame Turned(double a, double b) {
    const Vec3 z = Vec3::Unit(Vec3{std::sin(a) * std::cos(b), std::cos(a), std::sin(a) * std::sin(b)});
    const Vec3 x = Vec3::Unit(Cross(Vec3{0.3, 0.1, 1.0}, z));
    return {x, Cross(z, x), z};
}
Vec3 In(const Frame& f, const Vec3& o, double u, double v, double w) {
    return Vec3::Add(o, Vec3::Add(Vec3::Scale(f.x, u), Vec3::Add(Vec3::Scale(f.y, v), Vec3::Scale(f.z, w))));
}

std::vector<int> Range(int from, int count) {
    std::vector<int> r;
    for (int k = 0; k < count; ++k) r.push_back(from + k);
    return r;
}

struct Case {
    const char* name;
    synthscene::Motion motion;
    std::vector<Vec3> placed;
    std::function<void(CnsSolveTest&)> constrain;
};

std::vector<Case> Cases() {
    std::vector<Case> cases;
    const Frame f = Turned(0.5, 0.8);
    {
        std::vector<Vec3> p;
        for (int i = 0; i < 6; ++i) p.push_back(Along({-2.0, 0.3, 0.5}, {0.8, 0.1, -0.2}, i));
        cases.push_back(
            {"line", synthscene::Motion::Orbit, p, [](CnsSolveTest& t) { t.Cns(cnskind::kStraighten, Range(0, 6)); }});
    }
    {
        std::vector<Vec3> p;
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 2; ++j) p.push_back(In(f, {-0.5, -0.3, 0.2}, 1.1 * i - 1.1, 1.4 * j - 0.7, 0.0));
        cases.push_back({"plane", synthscene::Motion::Orbit, p,
                         [](CnsSolveTest& t) { t.Cns(cnskind::kFlattenPlane, Range(0, 6)); }});
    }
    {
        std::vector<Vec3> p;
        for (int i = 0; i < 5; ++i) p.push_back(Along({-2.0, -0.5, 1.0}, {0.9, 0.2, -0.4}, i));
        cases.push_back({"evenly spaced row", synthscene::Motion::Orbit, p,
                         [](CnsSolveTest& t) { t.Cns(cnskind::kEvenlySpaced, Range(0, 5)); }});
    }
    {
        // A plane, a line along it and a line across it.
        std::vector<Vec3> p;
        const Vec3 o{0.0, -0.8, 0.0};
        for (const auto& uv : {Vec3{-1.5, -1.0, 0}, {1.2, -1.3, 0}, {1.4, 1.1, 0}, {-1.1, 1.5, 0}, {0.2, 0.1, 0}})
            p.push_back(In(f, o, uv.x, uv.y, 0.0));
        for (int i = 0; i < 4; ++i) p.push_back(In(f, {-1.0, 0.6, 1.0}, 0.9 * i - 1.3, 0.3 * i, 0.5));
        for (int i = 0; i < 4; ++i) p.push_back(In(f, {1.2, 0.0, -1.2}, 0.0, 0.0, 0.7 * i - 0.4));
        cases.push_back(
            {"lines parallel and perpendicular to a plane", synthscene::Motion::Orbit, p, [](CnsSolveTest& t) {
                 const int plane = t.Cns(cnskind::kFlattenPlane, Range(0, 5));
                 const int along = t.Cns(cnskind::kStraighten, Range(5, 4));
                 const int across = t.Cns(cnskind::kStraighten, Range(9, 4));
                 t.Cns(cnskind::kParallel, {}, {plane, along});
                 t.Cns(cnskind::kPerpendicular, {}, {plane, across});
             }});
    }
    {
        std::vector<Vec3> p;
        const Vec3 X{0.5, 0.2, -0.3}, u{0.8, 0.1, 0.6}, v{-0.3, 0.9, 0.4};
        for (double s : {-1.8, -0.9, 0.8, 1.7}) p.push_back(Along(X, Vec3::Unit(u), s));
        for (double s : {-1.5, -0.6, 0.7, 1.4}) p.push_back(Along(X, Vec3::Unit(v), s));
        cases.push_back({"two lines through a point", synthscene::Motion::Orbit, p, [](CnsSolveTest& t) {
                             const int a = t.Cns(cnskind::kStraighten, Range(0, 4));
                             const int b = t.Cns(cnskind::kStraighten, Range(4, 4));
                             t.Cns(cnskind::kIntersectsAtPoint, {}, {a, b});
                         }});
    }
    {
        std::vector<Vec3> p;
        for (const auto& uv : {Vec3{-1.2, -0.7, 0}, {1.2, -0.7, 0}, {1.2, 0.7, 0}, {-1.2, 0.7, 0}})
            p.push_back(In(f, {0.2, -0.1, 0.3}, uv.x, uv.y, 0.0));
        cases.push_back({"rectangle", synthscene::Motion::Orbit, p,
                         [](CnsSolveTest& t) { t.Cns(cnskind::kRectangular, Range(0, 4)); }});
    }
    {
        // Corners bottom then top, in the same order around; 2 and 7 hidden.
        std::vector<Vec3> corners;
        for (double w : {0.0, 1.5})
            for (const auto& uv : {Vec3{0, 0, 0}, {2.0, 0, 0}, {2.0, 1.2, 0}, {0, 1.2, 0}})
                corners.push_back(In(f, {-1.0, -0.8, -0.6}, uv.x, uv.y, w));
        std::vector<Vec3> p;
        for (int k : {0, 1, 3, 4, 5, 6}) p.push_back(corners[size_t(k)]);
        Case box{"box with two placeholders", synthscene::Motion::Orbit, p, [corners](CnsSolveTest& t) {
                     const int two = t.Placeholder(corners[2]), seven = t.Placeholder(corners[7]);
                     t.Cns(cnskind::kBox, {0, 1, two, 2, 3, 4, 5, seven});
                 }};
        cases.push_back(box);
    }
    {
        std::vector<Vec3> p;
        for (int i = 0; i < 6; ++i) {
            const double a = 0.3 + 1.0 * i;
            p.push_back(In(f, {0.3, 0.0, -0.2}, 1.5 * std::cos(a), 1.5 * std::sin(a), 0.0));
        }
        cases.push_back(
            {"circle", synthscene::Motion::Orbit, p, [](CnsSolveTest& t) { t.Cns(cnskind::kCircle, Range(0, 6)); }});
    }
    {
        std::vector<Vec3> p;
        for (int i = 0; i < 8; ++i) {
            const double a = 0.2 + 0.75 * i, h = -1.0 + 0.3 * i;
            p.push_back(In(f, {0.0, -0.2, 0.1}, 1.2 * std::cos(a), 1.2 * std::sin(a), h));
        }
        cases.push_back({"cylinder", synthscene::Motion::Orbit, p,
                         [](CnsSolveTest& t) { t.Cns(cnskind::kCylinder, Range(0, 8)); }});
    }
    {
        // A mesh scaled by 1.3, turned and moved; each member linked to one vertex.
        const Vec3 verts[5] = {{0, 0, 0}, {1, 0, 0}, {0, 1.5, 0}, {0, 0, 1.2}, {1, 1, 1}};
        std::vector<Vec3> p;
        for (const Vec3& v : verts) p.push_back(In(f, {-0.5, -0.3, 0.2}, 1.3 * v.x, 1.3 * v.y, 1.3 * v.z));
        cases.push_back({"linked mesh", synthscene::Motion::Orbit, p, [verts](CnsSolveTest& t) {
                             MeshAccess meshes(t.scene);
                             t.scene.SuspendUndo();
                             const int m = meshes.Create();
                             for (int i = 0; i < 5; ++i) {
                                 meshes.SetVertex(m, i, verts[i]);
                                 meshes.SetLink(m, i, MeshTrackerLink{t.truth.shot, i, t.Tracker(i)});
                             }
                             t.scene.ResumeUndo();
                             const int c = t.Cns(cnskind::kMeshLinked, Range(0, 5));
                             t.scene.AdvCnsSetMeshId(c, meshes.GetId(m));
                         }});
    }
    {
        const Vec3 B{0.2, 0.1, 0.3};
        const std::vector<Vec3> p = {Along(B, f.x, 1.5), B, Along(B, f.y, 1.2)};
        cases.push_back({"3-4 right angle", synthscene::Motion::Orbit, p, [](CnsSolveTest& t) {
                             const int c = t.Cns(cnskind::kSimple34, Range(0, 3));
                             t.scene.AdvCnsSetOptionFlags(c, 1);  // perpendicular
                         }});
    }
    {
        const Vec3 A{-1.5, 0.2, 0.4}, C{0.5, -0.4, -0.6};
        const std::vector<Vec3> p = {A, Along(A, f.x, 2.0), C, Along(C, f.z, 1.0)};
        cases.push_back({"distance ratio of 2", synthscene::Motion::Orbit, p, [](CnsSolveTest& t) {
                             const int c = t.Cns(cnskind::kDistanceRatio, Range(0, 4));
                             t.scene.AdvCnsSetParam(c, 0, 2.0);
                         }});
    }
    {
        // Far directions on one great circle, seen from the tripod.
        std::vector<Vec3> p;
        const Vec3 e1{0, 0, -1}, e2 = Vec3::Unit(Vec3{1.0, 0.3, 0.0});
        for (double a : {-0.3, -0.15, 0.0, 0.15, 0.3})
            p.push_back(Vec3::Add(Vec3::Scale(e1, std::cos(a)), Vec3::Scale(e2, std::sin(a))));
        cases.push_back({"tripod, far trackers on a line", synthscene::Motion::Tripod, p,
                         [](CnsSolveTest& t) { t.Cns(cnskind::kFarStraighten, Range(0, 5)); }});
    }
    {
        // The directions of evenly spaced points on a line far ahead of the tripod.
        std::vector<Vec3> p;
        const Vec3 eye{0.0, 0.5, 10.0};
        for (int i = 0; i < 5; ++i) p.push_back(Vec3::Sub(Vec3{-3.0 + 1.5 * i, 1.0 + 0.2 * i, -10.0 - 1.0 * i}, eye));
        cases.push_back({"tripod, far trackers evenly spaced", synthscene::Motion::Tripod, p,
                         [](CnsSolveTest& t) { t.Cns(cnskind::kFarEvenlySpaced, Range(0, 5)); }});
    }
    return cases;
}

struct CnsSolves : CnsSolveTest {
    Outcome Run(const Case& k, double sigma, bool constrained) {
        TearDown();
        SetUp();
        synthscene::Spec spec;
        spec.frames = 30;
        spec.trackers = 24;
        spec.sigma = sigma;
        spec.motion = k.motion;
        spec.seed = 5;
        if (k.motion == synthscene::Motion::Tripod) {
            spec.farFraction = 1.0;
            spec.placedFar = true;
        }
        Build(spec, k.placed);
        k.constrain(*this);
        return Solve(constrained);
    }
};

// The solver's samples are single precision: an exact track is rounded to about 3e-8 of the
// image half-width, which leaves the solved points a few 1e-9 world sizes from the truth; the
// bound below sits just above that floor.
constexpr double kExact = 1e-8;

TEST_F(CnsSolves, ExactTracksGiveTheShapesAsPlaced) {
    for (const Case& k : Cases()) {
        SCOPED_TRACE(k.name);
        const Outcome on = Run(k, 0.0, true);
        ASSERT_TRUE(on.solved) << on.log;
        EXPECT_LE(on.shapeError, kExact);
        EXPECT_LE(on.offsets, kExact);
        EXPECT_LE(on.memberError, kExact);
        EXPECT_LE(on.placeholderError, kExact);
        // Every row got its solved text back.
        for (int c = 0; c < scene.AdvCnsCount(); ++c) {
            StrBuf text;
            scene.AdvCnsGetErrorText(c, text);
            EXPECT_STRNE(text.CStr(), "") << c;
        }
        // The solved shapes went back with their kinds, the posed ones shown as meshes.
        for (const auto& t : Block().traces) {
            ASSERT_TRUE(t->active) << t->cnsIndex;
            EXPECT_EQ(scene.AdvCnsShapeKind(t->cnsIndex), t->ShapeKind()) << t->cnsIndex;
            const std::string kind = t->kindName.CStr();
            if (kind == cnskind::kRectangular || kind == cnskind::kBox || kind == cnskind::kCircle ||
                kind == cnskind::kCylinder) {
                EXPECT_NE(scene.AdvCnsGetGenerateMesh(t->cnsIndex), 0);
                EXPECT_GE(scene.AdvCnsMesh(t->cnsIndex), 0);
            }
        }
    }
}

TEST_F(CnsSolves, NoisyTracksKeepTheShapesAndPullTheMembersOntoThem) {
    for (const Case& k : Cases()) {
        SCOPED_TRACE(k.name);
        const Outcome off = Run(k, 0.5, false);
        ASSERT_TRUE(off.solved) << off.log;
        const Outcome on = Run(k, 0.5, true);
        ASSERT_TRUE(on.solved) << on.log;
        EXPECT_LE(on.shapeError, 0.005);
        EXPECT_LE(5.0 * on.offsets, off.offsets);
        EXPECT_LE(on.placeholderError, 0.01);
    }
}

// A block built through the phase makes its traces only when the scene applies constraints
// with a positive factor, and only for enabled rows of non-negative weight.
TEST_F(CnsSolves, BlocksMakeTracesFromEnabledRowsWhenConstraintsAreOn) {
    const struct {
        int enabled;
        double factor;
        int traces;
    } cases[] = {{1, 1.0, 2}, {0, 1.0, 0}, {1, 0.0, 0}, {1, -1.0, 0}};
    for (const auto& tc : cases) {
        SCOPED_TRACE(testing::Message() << tc.enabled << " " << tc.factor);
        TearDown();
        SetUp();
        synthscene::Spec spec;
        spec.frames = 10;
        spec.trackers = 4;
        Build(spec, {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}});
        Cns(cnskind::kStraighten, Range(0, 3));
        Cns(cnskind::kEvenlySpaced, Range(0, 3));
        const int off = Cns(cnskind::kStraighten, Range(0, 3));
        scene.AdvCnsSetEnabled(off, 0);
        const int negative = Cns(cnskind::kStraighten, Range(0, 3));
        scene.AdvCnsSetWeight(negative, -1.0);
        scene.SceneRecord().SetAttr115(tc.enabled);
        scene.SceneRecord().SetAttr116(tc.factor);
        PassThruPhase ph(&scene);
        Cranker run(&ph, &scene.solveStopRequest, &Serial());
        EXPECT_EQ(run.problem.objects[size_t(cam)]->traceCount(), tc.traces);
    }
}

bool Finite(const Vec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// Every row describes itself, and its stored shape stays finite.
void ExpectRowsSound(QuaI& scene) {
    for (int c = 0; c < scene.AdvCnsCount(); c += c < 40 ? 1 : 997) {
        StrBuf kind, text;
        scene.AdvCnsGetKind(c, kind);
        const AdvCnsDescription* d = AdvCnsDescriptionFor(kind.CStr());
        if (d) d->Describe(scene, c, text);
        for (int k = 0; k < 4; ++k) {
            Vec3 v;
            EXPECT_TRUE(Finite(scene.AdvCnsGetVec(c, k, v))) << c;
        }
        scene.AdvCnsGetErrorText(c, text);
        const std::string t = text.CStr();
        EXPECT_EQ(t.find("nan"), std::string::npos) << c << " " << t;
        EXPECT_EQ(t.find("inf"), std::string::npos) << c << " " << t;
    }
}

// Damaged rows in a real shot, saved and opened again: the run refuses them at validation;
// solved anyway, the sound line among them still comes out, and the object's rows clean up.
TEST_F(CnsSolves, HostileStoredRowsValidateSolveWriteBackAndClean) {
    synthscene::Spec spec;
    spec.frames = 20;
    spec.trackers = 16;
    std::vector<Vec3> p;
    for (int i = 0; i < 4; ++i) p.push_back(Along({-1.5, 0.2, 0.3}, {0.9, 0.1, -0.3}, i));
    Build(spec, p);
    const int line = Cns(cnskind::kStraighten, Range(0, 4));
    hostilerows::Make(scene, cam, {Tracker(0), Tracker(1), Tracker(2)});
    // Through a file and back, as a user would open it.
    TempFolder dir("cnssolves");
    const std::string path = (dir / "hostile.qvs").string();
    scene.fileName.AssignC(path.c_str());
    ASSERT_EQ(SaveProject(scene, 0), 1);
    ASSERT_EQ(LoadProject(scene, path.c_str(), 2), 1);
    ASSERT_EQ(scene.AdvCnsCount(), 10009);
    EXPECT_EQ(scene.AdvCnsHasCycle(-1), 1);
    ExpectRowsSound(scene);

    const Outcome refused = Solve(true);
    EXPECT_FALSE(refused.solved);
    EXPECT_NE(refused.log.find(": Should be 2 or more child constraints. "), std::string::npos) << refused.log;

    const Outcome run = Solve(true, false);
    ASSERT_TRUE(run.solved) << run.log;
    // The members sit on the line (and on the rows sharing them). The opened file reads as an
    // old one, whose image coordinates are rescaled by a pixel on loading: the shot is no longer
    // the truth's, so only the fit onto the line is checked.
    EXPECT_LE(run.offsets, 1e-8) << run.log;
    StrBuf text;
    scene.AdvCnsGetErrorText(line, text);
    EXPECT_STRNE(text.CStr(), "");
    ExpectRowsSound(scene);
    scene.AdvCnsResetShapes();
    scene.AdvCnsDeleteForObject(scene.Objects().GetUid(cam));
    EXPECT_EQ(scene.AdvCnsCount(), 0);
    EXPECT_EQ(scene.ObjAdvCnsCount(cam), 0);
}

// The posed and relation kinds given what a damaged file or a careless user leaves: links to
// nothing, coincident cylinder members, degenerate ratios, a nine-member box.
TEST_F(CnsSolves, HostilePosedRowsSolveCleanly) {
    synthscene::Spec spec;
    spec.frames = 20;
    spec.trackers = 16;
    std::vector<Vec3> p;
    for (int i = 0; i < 9; ++i) p.push_back(Vec3{-1.6 + 0.4 * i, 0.3 * std::sin(i), 0.2 * i - 0.8});
    for (int i = 0; i < 6; ++i) p.push_back(Vec3{0.4, -0.3, 0.2});  // six at one point
    Build(spec, p);
    MeshAccess meshes(scene);
    scene.SuspendUndo();
    const int m = meshes.Create();
    for (int i = 0; i < 4; ++i) meshes.SetVertex(m, i, p[size_t(i)]);
    int k = 0;
    for (int v : {0, 1, 2}) meshes.SetLink(m, k++, MeshTrackerLink{truth.shot, v, Tracker(v)});
    for (int bad : {-1, 4, INT_MAX}) meshes.SetLink(m, k++, MeshTrackerLink{truth.shot, bad, Tracker(3)});
    meshes.SetLink(m, k++, MeshTrackerLink{truth.shot, 3, 99999});
    scene.ResumeUndo();
    const int mesh = Cns(cnskind::kMeshLinked, Range(0, 4));
    scene.AdvCnsSetMeshId(mesh, meshes.GetId(m));
    Cns(cnskind::kCylinder, Range(9, 6));
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (const auto& [members, k] :
         {std::pair<std::vector<int>, double>{{0, 1, 2, 2}, 2.0}, {{0, 1, 2, 3}, 0.0}, {{0, 1, 2, 3}, nan}}) {
        const int c = Cns(cnskind::kDistanceRatio, members);
        scene.AdvCnsSetParam(c, 0, k);
    }
    Cns(cnskind::kBox, Range(0, 9));

    const Outcome refused = Solve(true);
    EXPECT_FALSE(refused.solved);
    const Outcome run = Solve(true, false);
    ASSERT_TRUE(run.solved) << run.log;
    EXPECT_TRUE(std::isfinite(run.offsets));
    ExpectRowsSound(scene);
}

// The linked mesh deleted between two solves: the second solves without it.
TEST_F(CnsSolves, TheLinkedMeshDeletedBetweenSolves) {
    for (const Case& k : Cases()) {
        if (std::string(k.name) != "linked mesh") continue;
        ASSERT_TRUE(Run(k, 0.0, true).solved);
        const int c = 0;
        MeshAccess meshes(scene);
        const int m = scene.AdvCnsMesh(c);
        ASSERT_GE(m, 0);
        scene.SuspendUndo();
        meshes.Delete(m);
        scene.ResumeUndo();
        EXPECT_LT(scene.AdvCnsMesh(c), 0);
        const Outcome again = Solve(true, false);
        ASSERT_TRUE(again.solved) << again.log;
        EXPECT_LE(again.memberError, 1e-6);
        ExpectRowsSound(scene);
    }
}

}  // namespace
