#include "geotrack/vorlrun.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "base/parallel/parallelserver.h"
#include "constraints/shapemeshes.h"
#include "geotrack/jeosolver.h"
#include "geotrack/livehierarchy.h"
#include "geotrack/vorltrack.h"
#include "mesh/meshgeom.h"
#include "mesh/qbmfile.h"
#include "scene/quai.h"
#include "scene/tables.h"
#include "tests/geotrack/geoshot.h"

namespace {

using geoshot::GeoShotTest;

struct TrackBump : GeoShotTest {
    void SetUp() override {}
    void Make(double k) {
        SetUpScene(k);
        scene->SuspendUndo();
        for (int i = 0; i < 6; ++i) scene->SetChannelLock(obj, i, 0, 0);
        scene->SetAttr108Tree(obj, 0);  // no further reference keys: every frame is matched to the one key
        scene->ResumeUndo();
    }
};

// Known rigid motion, keyed once at one end: every vertex in the image
// reprojects within a quarter pixel at every frame, tracking forward one object at a time and
// backward through the tracking step's pass, through no lens and quadratic lenses.
TEST_F(TrackBump, TracksKnownRigidMotionForwardAndBackward) {
    struct Case {
        double k;
        bool backward;
    } cases[] = {{0.0, false}, {0.0, true}, {0.05, false}, {-0.05, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "k " << c.k << (c.backward ? " backward" : " forward"));
        Make(c.k);
        KeyAt(c.backward ? kFrames - 1 : 0);
        {
            std::unique_ptr<VorlTrack> root;
            VorlTrack* node = BuildVorlTrack(*scene, obj, root);
            ASSERT_NE(node, nullptr);
            node->ReadChannels(3, false);
            EXPECT_EQ(node->unlockedMask & 0x3F, 0x3F);
        }
        if (c.backward) {
            scene->SuspendUndo();
            scene->SetVorlTrackBackward(2);
            scene->ResumeUndo();
        }
        for (int step = 1; step < kFrames; ++step) {
            const int f = c.backward ? kFrames - 1 - step : step;
            if (c.backward)
                TrackVorl(*scene, f);
            else
                EXPECT_EQ(TrackVorlObject(*scene, obj, f, 0), 1) << f;
            EXPECT_LE(ReprojectionRms(f), 0.25) << "frame " << f;
            EXPECT_GT(scene->GetFrameValue(obj, f), 0.0f);
        }
        EXPECT_EQ(scene->GetFrameMarkCount(obj), 1);
        TearDown();
    }
}

// The primitive box scaled by this: x, y in [-0.8, 0.8], z in [0, 1.6].
constexpr double kBoxScale = 1.6;

// Where a ray in the object's frame first meets the box, the bump's texture of a mix of the
// hit's coordinates, so that every face shows detail.
bool BoxSurface(const Vec3& o, const Vec3& d, double& value) {
    const double lo[3] = {-0.5 * kBoxScale, -0.5 * kBoxScale, 0.0},
                 hi[3] = {0.5 * kBoxScale, 0.5 * kBoxScale, kBoxScale};
    const double oc[3] = {o.x, o.y, o.z}, dc[3] = {d.x, d.y, d.z};
    double near = 0.0, far = 1e30;
    for (int k = 0; k < 3; ++k) {
        if (dc[k] == 0.0) {
            if (oc[k] < lo[k] || oc[k] > hi[k]) return false;
            continue;
        }
        double a = (lo[k] - oc[k]) / dc[k], b = (hi[k] - oc[k]) / dc[k];
        if (a > b) std::swap(a, b);
        near = std::max(near, a), far = std::min(far, b);
    }
    if (near > far || near <= 0.0) return false;
    const Vec3 q{o.x + near * d.x, o.y + near * d.y, o.z + near * d.z};
    value = geoshot::Texture(q.x + 0.6 * q.z, q.y - 0.7 * q.z);
    return true;
}

// A closed box as the primitive builder builds it (outward normals (B - A) x (C - A)), tracked
// from one key: one-sided it is drawn on the side the camera sees, so it tracks as it does
// two-sided, and so does the same box read back from a binary mesh file (one-sided).
TEST_F(TrackBump, ABoxIsTrackedOnTheSideTheCameraSees) {
    const struct {
        const char* name;
        bool twoSided, fromFile;
    } cases[] = {{"one-sided", false, false}, {"two-sided", true, false}, {"one-sided, read from a file", false, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        surface = BoxSurface;
        Make(0.0);
        scene->SuspendUndo();
        scene->RemoveLinkedMesh(obj, mesh);
        meshes->SetParentObject(mesh, -1);
        meshes->SetVisible(mesh, false);
        int box = meshes->Create();
        ASSERT_EQ(BuildPrimitiveMesh(*meshes, box, primitive::kBox), 1);
        for (int v = 0; v < meshes->VertexCount(box); ++v)
            meshes->SetVertex(box, v, Vec3::Scale(meshes->GetVertex(box, v), kBoxScale));
        meshes->UpdateBounds(box);
        if (c.fromFile) {
            const std::string file = (dir / "box.qbm").string();
            ASSERT_TRUE(QbmFile::Write(*scene, box, file.c_str()));
            meshes->SetVisible(box, false);
            box = -1;
            ASSERT_TRUE(QbmFile::Read(*scene, file.c_str(), box));
        }
        meshes->SetTwoSided(box, c.twoSided);
        meshes->SetParentObject(box, obj);
        scene->AddLinkedMesh(obj, box);
        grid.clear();
        for (int v = 0; v < meshes->VertexCount(box); ++v) grid.push_back(meshes->GetVertex(box, v));
        const std::vector<uint8_t> all(grid.size(), 1);
        scene->SetVertexSubset(obj, box, all.data(), nullptr);
        scene->ResumeUndo();
        KeyAt(0);
        // Four frames, about 5 degrees of turn.
        for (int f = 1; f <= 4; ++f) {
            EXPECT_EQ(TrackVorlObject(*scene, obj, f, 0), 1) << f;
            EXPECT_LE(ReprojectionRms(f), 0.25) << "frame " << f;
        }
        TearDown();
    }
}

// The image figure of merit is 100 times the final objective, a third of it when all three
// channels are tracked.
TEST_F(TrackBump, TheImageFigureOfMeritIsAHundredTimesTheObjectivePerChannel) {
    for (const int channelMode : {0, 1}) {
        SCOPED_TRACE(channelMode);
        Make(0.0);
        KeyAt(0);
        scene->SuspendUndo();
        scene->SetI(channelMode, tables::kShots, scene->GetShot(cam), 115);
        scene->ResumeUndo();
        std::unique_ptr<VorlTrack> root;
        VorlTrack* node = BuildVorlTrack(*scene, obj, root);
        ASSERT_NE(node, nullptr);
        JeoSolver solver(*node, 1, 1, 0);
        ASSERT_EQ(solver.SolveFrame(false, -1), 1);
        ASSERT_GT(solver.objective, 0.0);
        const double e = solver.objective;
        EXPECT_FLOAT_EQ(scene->GetFrameValue(obj, 1), float(channelMode == 0 ? 100.0 * e / 3.0 : 100.0 * e));
        TearDown();
    }
}

// A server of the caller's own, the process-wide one never started (a child process): frame 1
// solved from the key at frame 0 on three workers of that server, blurred then sharp, gives
// the serial solve's pose and figure bit for bit, and its workers ran the jobs.
TEST_F(TrackBump, AFrameIsSolvedOnTheServerGiven) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto child = [this] {
        struct Solved {
            Xform34 pose;
            float fom = 0.0f;
            int ok = 0;
        };
        auto solve = [this](ParallelServer* server) {
            Make(0.05);
            KeyAt(0);
            scene->SuspendUndo();
            scene->SetAttr111(obj, 1);
            scene->SetCareFilter(obj, 1.5);
            scene->ResumeUndo();
            Solved out;
            out.ok = TrackVorlObject(*scene, obj, 1, 0, server);
            scene->GetXformAt(obj, 1, out.pose, nullptr);
            out.fom = scene->GetFrameValue(obj, 1);
            TearDown();
            return out;
        };
        const Solved serial = solve(nullptr);
        auto* own = new ParallelServer(3);  // never stopped, so never freed
        const int64_t before = own->WorkPermitsReleased();
        const Solved spread = solve(own);
        bool same = serial.ok == 1 && spread.ok == 1 && serial.fom > 0.0f && serial.fom == spread.fom;
        for (int r = 0; r < 3; ++r) {
            same = same && serial.pose.T[r] == spread.pose.T[r];
            for (int c = 0; c < 3; ++c) same = same && serial.pose.R[r][c] == spread.pose.R[r][c];
        }
        std::_Exit(ParallelServer::WorkerCount() == 0 && own->WorkPermitsReleased() > before && same ? 0 : 1);
    };
    EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
}

}  // namespace

namespace {

// The bump bends along a hinge: a child joint without a mesh holds the grid's columns right of
// x = 0.45 fully and the two before them at half weight, and turns about its pivot (0.3, 0, 0)
// by 0.025 radians a frame about the object's y axis while the whole bump moves rigidly.
struct TrackHinge : GeoShotTest {
    static constexpr double kTurn = 0.025;
    void SetUp() override {}
    static Xform34 Pivot() {
        Xform34 x;
        x.T[0] = 0.3;
        return x;
    }
    static Xform34 Tweak(int f) { return Xform34::FromAxisAngle(kTurn * f, Vec3{0, 1, 0}); }
    static Xform34 JointWorld(int f) { return Tweak(f).Compose(Pivot()).Compose(Truth(f)); }
    void Make() {
        SetUpScene(0.0);
        scene->SuspendUndo();
        scene->CreateObject(joint, 1);
        scene->SetSolveMode(joint, SolveMode::VorlTrack);
        scene->SetHierParent(joint, obj);
        scene->SetRestXform(joint, Pivot());
        std::vector<uint8_t> in(grid.size());
        weights.clear();
        for (size_t v = 0; v < grid.size(); ++v) {
            weights.push_back(grid[v].x > 0.45 ? 1.0f : grid[v].x > 0.33 ? 0.5f : 0.0f);
            in[v] = weights.back() != 0.0f;
        }
        scene->SetVertexSubset(joint, mesh, in.data(), weights.data());
        const double lower[6] = {-0.5, -0.5, -0.5, -0.8, -0.8, -0.8}, upper[6] = {0.5, 0.5, 0.5, 0.8, 0.8, 0.8};
        for (int i = 0; i < 6; ++i) {
            scene->SetLowerLimit(joint, i, lower[i]), scene->SetUpperLimit(joint, i, upper[i]);
            scene->SetChannelLock(obj, i, 0, 0);
            scene->SetChannelLock(joint, i, 0, i < 3 ? 1 : 0);  // a joint turns; its place is held
        }
        scene->SetAttr108Tree(obj, 0);
        scene->ResumeUndo();
        reader->bent = [this](int f) {
            std::vector<Vec3> world = Bent(Tweak(f));
            for (Vec3& p : world) p = Truth(f).MapPoint(p);
            return world;
        };
        KeyAt(0);
        scene->SuspendUndo();
        scene->SetXformAt(joint, 0, JointWorld(0), 2, 0x3F, -1);
        scene->SetChannelsFromWorld(joint, 0, JointWorld(0), 1);
        scene->SetFrameMark(joint, 0, 1);
        scene->ResumeUndo();
    }
    // The grid in the object's frame, its subset moved by the weighted turn about the pivot.
    std::vector<Vec3> Bent(const Xform34& tweak) const {
        const Xform34 move = Pivot().Inverse().Compose(tweak).Compose(Pivot());
        std::vector<Vec3> out = grid;
        for (size_t v = 0; v < grid.size(); ++v)
            out[v] = grid[v] + (move.MapPoint(grid[v]) - grid[v]) * double(weights[v]);
        return out;
    }
    // RMS pixel distance between the true bent grid at f and the grid as the mesh geometry bends
    // it by the solved poses, over the vertices in the image whose weight passes the filter.
    double Rms(int f, const std::function<bool(float)>& use) {
        MeshGeom* geom = GetMeshGeom(*scene, mesh, f);
        if (!geom) return 1e9;
        geom->Prepare(0);
        const Xform34 place = meshes->GetWorldXform(mesh, f);
        const std::vector<Vec3> truth = Bent(Tweak(f));
        double sum = 0.0;
        int count = 0;
        for (size_t v = 0; v < grid.size(); ++v) {
            double ax, ay, bx, by;
            if (!use(weights[v]) || !geoshot::Project(reader->camera, Truth(f).MapPoint(truth[v]), ax, ay) || ax < 0 ||
                ay < 0 || ax > kW - 1 || ay > kH - 1)
                continue;
            if (!geoshot::Project(reader->camera, place.MapPoint(geom->GetPosition(int(v))), bx, by)) return 1e9;
            sum += (ax - bx) * (ax - bx) + (ay - by) * (ay - by);
            ++count;
        }
        return count ? std::sqrt(sum / count) : 1e9;
    }
    int joint = -1;
    std::vector<float> weights;
};

// Tracked forward from one key, the joint solved after the body or together with it: the body,
// the joint's own vertices and the whole bent grid reproject within 0.3 pixels RMS at every
// frame, and the joint's turn is found within 0.01 radians (a tenth of four frames' turn).
TEST_F(TrackHinge, RecoversTheBodyAndTheTurnOfItsJoint) {
    for (const bool together : {false, true}) {
        SCOPED_TRACE(together ? "solved with the body" : "solved after the body");
        Make();
        scene->SuspendUndo();
        scene->SetAffectParentAt(joint, 0, together ? 1 : 0);
        scene->ResumeUndo();
        for (int f = 1; f < kFrames; ++f) {
            SCOPED_TRACE(testing::Message() << "frame " << f);
            EXPECT_EQ(TrackVorlObject(*scene, obj, f, 0), 1);
            EXPECT_EQ(scene->GetAffectParentAt(joint, f), together ? 1 : 0);
            EXPECT_LE(Rms(f, [](float w) { return w == 0.0f; }), 0.3);
            EXPECT_LE(Rms(f, [](float w) { return w == 1.0f; }), 0.3);
            EXPECT_LE(Rms(f, [](float) { return true; }), 0.3);
            Xform34 root, world;
            scene->GetXformAt(obj, f, root, nullptr);
            scene->GetXformAt(joint, f, world, nullptr);
            const Xform34 off = world.Compose(root.Inverse()).Compose(Pivot().Inverse()).Compose(Tweak(f).Inverse());
            const double cosine = (off.R[0][0] + off.R[1][1] + off.R[2][2] - 1.0) / 2.0;
            EXPECT_LE(std::acos(std::clamp(cosine, -1.0, 1.0)), 0.01);
        }
        TearDown();
    }
}

}  // namespace
