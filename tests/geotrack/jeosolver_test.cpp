#include "geotrack/jeosolver.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "base/parallel/parallelserver.h"
#include "geotrack/jeovarmet.h"
#include "geotrack/livehierarchy.h"
#include "geotrack/refpatterns.h"
#include "geotrack/vorlrun.h"
#include "geotrack/vorltrack.h"
#include "scene/quai.h"
#include "scene/rotoaccess.h"
#include "scene/tables.h"
#include "tests/geotrack/geoshot.h"
#include "tests/support/startedcore.h"

namespace {

// The bump's scene without using its mesh: the object tracked from trackers only.
struct SolverTest : geoshot::GeoShotTest {
    void SetUp() override {}
    void Make(int width = 320, int height = 240) {
        SetUpScene(0.0, width, height);
        scene->SuspendUndo();
        scene->RemoveLinkedMesh(obj, mesh);
        meshes->SetParentObject(mesh, -1);
        meshes->SetVisible(mesh, false);
        for (int i = 0; i < 6; ++i) scene->SetChannelLock(obj, i, 0, 0);
        scene->ResumeUndo();
    }
    // A tracker on the object with its seed at p.
    int Tracker(const Vec3& p) {
        int t = -1;
        scene->SuspendUndo();
        scene->Trackers().Create(t, obj);
        scene->SetSeedPos(t, p);
        scene->ResumeUndo();
        return t;
    }
    // The seeds placed by the solved pose at f: within tol of the world size of where the
    // true pose puts them, and within px pixels in the image.
    void ExpectSeeds(int f, const Xform34& truth, double tol, double px) {
        Xform34 solved;
        scene->GetXformAt(obj, f, solved, nullptr);
        for (const Vec3& p : seeds) {
            const Vec3 a = solved.MapPoint(p), b = truth.MapPoint(p);
            EXPECT_LE((a - b).Length(), tol * scene->GetWorldSize(cam));
            double ax, ay, bx, by;
            ASSERT_TRUE(geoshot::Project(reader->camera, a, ax, ay) && geoshot::Project(reader->camera, b, bx, by));
            EXPECT_LE(std::hypot(ax - bx, ay - by), px);
        }
    }
    const Vec3 seeds[5] = {{0.5, 0.4, 0.1}, {-0.6, 0.3, 0.0}, {0.2, -0.7, 0.3}, {-0.4, -0.5, -0.2}, {0.0, 0.1, 0.4}};
};

// Exact 3-D tracks give the seeds' places within 1e-5 of the world size; exact 2-D tracks of
// five seeds locked in all three axes within 0.15 pixels in the image (their depth is weakly
// held, and the minimiser's absolute tolerances end it there).
TEST_F(SolverTest, ExactTrackerDataGiveThePose) {
    for (const bool threeD : {true, false}) {
        SCOPED_TRACE(threeD ? "3-D" : "2-D");
        Make();
        scene->SuspendUndo();
        scene->SetWorldSize(cam, 1.0);  // the scene's scale: the bump is 6 units away
        scene->ResumeUndo();
        KeyAt(0);
        const Xform34 truth = Truth(1);
        scene->SuspendUndo();
        for (const Vec3& p : seeds) {
            const int t = Tracker(p);
            const Vec3 w = truth.MapPoint(p);
            if (threeD) {
                scene->SetSolution(t, p, 2);
                scene->SetMocapPos(t, 1, w, 1);
            } else {
                scene->SetLockAxes(t, 7);
                scene->Trackers().SetEnabledFrom(t, 0, 1);
                double px, py;
                ASSERT_TRUE(geoshot::Project(reader->camera, w, px, py));
                const double xy[2] = {(px - (kW / 2.0 - 0.5)) / (kW / 2.0), (py - (kH / 2.0 - 0.5)) / (kH / 2.0)};
                scene->SetTrackAtFrame(t, 1, 4, xy, 0.0, 0);
            }
        }
        scene->ResumeUndo();
        EXPECT_EQ(TrackVorlObject(*scene, obj, 1, 0), 1);
        ExpectSeeds(1, truth, threeD ? 1e-5 : 1e-2, threeD ? 1e-3 : 0.15);
        TearDown();
    }
}

// A tracker-only joint whose best objective is E = 4e-6 on a shot 1000 pixels wide has a
// figure of merit of 1.0: the channels are held by equal limits, the 3-D target off by
// 0.002 world sizes.
TEST_F(SolverTest, TheTrackerFigureOfMeritIsHalfTheRootObjectiveInPixels) {
    Make(1000, 500);
    KeyAt(0);
    const Xform34 pose = Truth(0);
    double values[7];
    ASSERT_EQ(VorlPanelGetValues(*scene, 1, obj, 0, values), 1);
    scene->SuspendUndo();
    for (int i = 0; i < 6; ++i) scene->SetLowerLimit(obj, i, values[i]), scene->SetUpperLimit(obj, i, values[i]);
    const int t = Tracker(Vec3{0, 0, 0});
    scene->SetSolution(t, Vec3{0, 0, 0}, 2);
    const double ws = scene->GetWorldSize(cam);
    scene->SetMocapPos(t, 1, pose.MapPoint(Vec3{0, 0, 0}) + Vec3{0.002 * ws, 0, 0}, 1);
    scene->SetXformAt(obj, 1, pose, 2, 0x3F, -1);
    scene->ResumeUndo();
    TrackVorlObject(*scene, obj, 1, 0);
    EXPECT_NEAR(scene->GetFrameValue(obj, 1), 1.0f, 1e-5);
}

// A 2-D tracker whose seed lies behind the camera adds the term (0, 0) and gets no key,
// whether it falls in a block of 64 points or is alone; the others are unchanged.
TEST_F(SolverTest, ATrackerBehindTheCameraAddsNoTermAndNoKey) {
    Make();
    KeyAt(0);
    const int behind = Tracker(Vec3{0, 0, 0});
    for (const int count : {1, 65}) {
        SCOPED_TRACE(count);
        std::unique_ptr<VorlTrack> root;
        VorlTrack* node = BuildVorlTrack(*scene, obj, root);
        ASSERT_NE(node, nullptr);
        node->SetupCamera(0, false);
        node->live = Xform34{};
        node->trackers.assign(size_t(count), VorlTrackerEntry{});
        ASSERT_TRUE(node->points.Resize(count));
        node->pointCount = count;
        for (int i = 0; i < count; ++i) {
            // Point 0 is behind the camera; the others in front, on the axis.
            node->points.x()[i] = 0.01 * i, node->points.y()[i] = 0.0, node->points.z()[i] = i == 0 ? 2.0 : -5.0;
            node->trackers[size_t(i)].u = 100.0, node->trackers[size_t(i)].v = 50.0;
        }
        node->trackers[0].tracker = behind;
        node->trackers[0].status = 1;
        node->trackedNowCount = 1;
        node->ProjectPoints();
        EXPECT_EQ(node->projections.x()[0], 0.0);
        EXPECT_EQ(node->projections.y()[0], 0.0);
        JeoTermBlock block(count);
        node->AddTrackerResiduals(block);
        EXPECT_EQ(block.Value(0), 0.0);
        EXPECT_EQ(block.Weight(0), 0.0);
        if (count > 1) {
            const double du = node->projections.x()[1] - 100.0, dv = (node->projections.y()[1] - 50.0) / node->aspect;
            EXPECT_DOUBLE_EQ(block.Value(1), (du * du + dv * dv) * node->invWidthSq);
        }
        node->WriteTrackerKeys(0);
        EXPECT_LT(scene->Trackers().FindKey(behind, 0), 0);
    }
}

// Projection edges: the near depth, the border on both sides, and the quadratic lens's fold.
TEST_F(SolverTest, ProjectionEdges) {
    Make();
    std::unique_ptr<VorlTrack> root;
    VorlTrack* node = BuildVorlTrack(*scene, obj, root);
    node->SetupCamera(0, false);
    node->live = Xform34{};
    node->projection = Xform34::Scaling(1.0, 1.0, -1.0);  // u = x / d, v = y / d, d = -z
    const double d = 2.0, hw = node->halfWidth, cx = node->centreX;
    const double hh = node->halfHeight, cy = node->centreY;
    const double atBorder = (node->border - cx) / hw * d;
    const double pastRight = (node->width - node->border - cx) / hw * d;
    // Columns and rows a hundredth of a pixel inside and outside the upper borders.
    auto column = [&](double off) { return (node->width - 1 - node->border + off - cx) / hw * d; };
    auto row = [&](double off) { return (node->height - 1 - node->border + off - cy) / hh * d; };
    struct Case {
        const char* name;
        Vec3 p;
        double k;
        bool valid;
    } cases[] = {
        {"at the near depth", {0, 0, -node->nearDepth}, 0.0, false},
        {"just beyond it", {0, 0, -node->nearDepth * (1 + 1e-12)}, 0.0, true},
        {"column = border", {atBorder, 0, -d}, 0.0, true},
        {"column = width - border", {pastRight, 0, -d}, 0.0, false},
        {"column just inside width - 1 - border", {column(-0.01), 0, -d}, 0.0, true},
        {"column just past width - 1 - border", {column(0.01), 0, -d}, 0.0, false},
        {"row just inside height - 1 - border", {0, row(-0.01), -d}, 0.0, true},
        {"row just past height - 1 - border", {0, row(0.01), -d}, 0.0, false},
        {"k -0.5, r2 0.7: f 0.65", {std::sqrt(0.7) / node->aspect * d, 0, -d}, -0.5, false},
        {"k +0.5, r2 0.7: f 1.35", {std::sqrt(0.7) / node->aspect * d * 0.5, 0, -d}, 0.5, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        scene->SuspendUndo();
        scene->SetDistortion(cam, c.k);
        scene->ResumeUndo();
        node->SetupCamera(0, false);
        node->projection = Xform34::Scaling(1.0, 1.0, -1.0);
        ASSERT_TRUE(node->points.Resize(1));
        node->pointCount = 1;
        node->points.x()[0] = c.p.x, node->points.y()[0] = c.p.y, node->points.z()[0] = c.p.z;
        node->ProjectPoints();
        EXPECT_EQ(node->ProjectionValid(0), c.valid);
    }
    // The fold's own value: f = 1 + 0.5 x 0.7 scales u.
    const double u = std::sqrt(0.7) / node->aspect;
    node->points.x()[0] = u * d;
    scene->SuspendUndo();
    scene->SetDistortion(cam, 0.5);
    scene->ResumeUndo();
    node->SetupCamera(0, false);
    node->projection = Xform34::Scaling(1.0, 1.0, -1.0);
    node->border = 0;
    node->ProjectPoints();
    EXPECT_NEAR(node->projections.x()[0], u * 1.35 * hw + cx, 1e-9);
}

// Garbage layers cull the projected points under them that carry a pattern.
TEST_F(SolverTest, GarbageSplinesCullThePointsUnderThem) {
    Make();
    const int shot = scene->GetShot(cam);
    RotoShape left;  // the frame's left half, in roto coordinates
    left.kind = RotoShape::kRectangle;
    const double a = scene->GetAspect(shot);
    left.box[0] = -a - 0.5, left.box[1] = -1.5, left.box[2] = 0.0, left.box[3] = 1.5;
    scene->SuspendUndo();
    scene->CreateLayer(shot, left);
    scene->ResumeUndo();
    std::unique_ptr<VorlTrack> root;
    VorlTrack* node = BuildVorlTrack(*scene, obj, root);
    ASSERT_NE(node, nullptr);
    JeoSolver solver(*node, 0, 1, 0);
    solver.CollectGarbageSplines(solver.shot);
    ASSERT_EQ(solver.garbageRasters.size(), 1u);
    const struct {
        double u, v;
        bool pattern, valid;
    } points[] = {
        {100.0, 120.0, true, false},  // under the layer
        {220.0, 120.0, true, true},   // beside it
        {100.0, 60.0, false, true},   // under it, without a pattern
        {158.0, 200.0, true, false},  // just left of the frame's centre
        {161.0, 200.0, true, true},   // just right of it
    };
    const int n = int(std::size(points));
    ASSERT_TRUE(node->projections.Resize(n));
    node->pointCount = n;
    node->patterns = std::make_unique<JeoPatternSet>(size_t(n));
    uint64_t all;
    std::memset(&all, 0xFF, sizeof all);
    for (int i = 0; i < n; ++i) {
        node->projections.x()[i] = points[i].u, node->projections.y()[i] = points[i].v;
        std::memcpy(&node->projections.z()[i], &all, sizeof all);
        if (points[i].pattern) (*node->patterns)[size_t(i)].reset(new ZImage(16, 16, 1));
    }
    node->ApplyGarbageSplines(solver);
    for (int i = 0; i < n; ++i) EXPECT_EQ(node->ProjectionValid(i), points[i].valid) << i;
}

// The window: centre weights cos(pi / 30), corners cos(pi / 2).
TEST(CosineWindow, CentreAndCorners) {
    const ZImage& w = CosineWindow();
    EXPECT_FLOAT_EQ(w.data[7 * w.rowStride + 7], float(std::cos(M_PI / 30)));
    EXPECT_FLOAT_EQ(w.data[8 * w.rowStride + 8], float(std::cos(M_PI / 30)));
    EXPECT_NEAR(w.data[0], 0.0f, 1e-7);
    EXPECT_NEAR(w.data[15 * w.rowStride + 15], 0.0f, 1e-7);
    double sum = 0.0;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) sum += w.data[y * w.rowStride + x];
    EXPECT_DOUBLE_EQ(CosineWindowNorm(), 1.0 / sum);
}

// Reference keys: the previous key when the frame is one; key every 3 makes no key three
// frames on and one four frames on.
TEST_F(SolverTest, ReferenceKeysAndKeyEvery) {
    Make();
    scene->SuspendUndo();
    scene->SetFrameMark(obj, 2, 1);
    scene->SetFrameMark(obj, 5, 1);
    scene->ResumeUndo();
    std::unique_ptr<VorlTrack> root;
    VorlTrack* node = BuildVorlTrack(*scene, obj, root);
    struct Case {
        int frame, direction, expected;
    } cases[] = {{5, 1, 2}, {6, 1, 5}, {2, 1, -1}, {2, -1, 5}, {5, -1, -1}, {3, 0, 5}};
    for (const Case& c : cases) {
        JeoSolver s(*node, c.frame, c.direction, 0);
        EXPECT_EQ(s.ReferenceKeyFrame(obj), c.expected) << c.frame << " " << c.direction;
    }
    // Key every 3 from the key at 5 (the shot ends at frame 9).
    scene->SuspendUndo();
    scene->SetAttr108Tree(obj, 3);
    for (int f = 5; f <= 9; ++f) scene->SetXformAt(obj, f, Truth(0), 2, 0x3F, -1);
    scene->ResumeUndo();
    TrackVorlObject(*scene, obj, 8, 0);  // 3 frames on: no key
    EXPECT_FALSE(scene->IsFrameMarked(obj, 8));
    TrackVorlObject(*scene, obj, 9, 0);  // 4 frames on: a key with the solved channels
    EXPECT_TRUE(scene->IsFrameMarked(obj, 9));
    EXPECT_GE(scene->FindChannelKey(obj, 0, 9), 0);
}

// The live cache keeps its tree while the hierarchy's hash holds and solves again after a
// channel edit; a pose read while it fills reads the stored path; the new scene empties it.
TEST_F(SolverTest, TheLiveCacheKeepsItsTreeWhileTheHashHolds) {
    Make();
    KeyAt(0);
    int top = -1;
    scene->SuspendUndo();
    scene->CreateObject(top, 1);
    scene->SetHierParent(obj, top);
    scene->SetXformAt(top, 3, Truth(2), 2, 0x3F, -1);
    scene->SetI(1, tables::kObjects, top, 272);  // the hierarchy is evaluated live
    const double v[6] = {0.1, -0.2, -6.0, 0.05, 0.1, -0.15};
    for (int i = 0; i < 6; ++i) scene->SetChannelKey(obj, i, 3, v[i]);
    scene->ResumeUndo();
    Xform34 first;
    scene->GetXformAt(obj, 3, first, nullptr);
    VorlTrack* tree = nullptr;
    {
        const std::lock_guard<std::mutex> hold(scene->hierarchyMutex);
        tree = GetLiveHierarchyNode(*scene, top, 3);
        EXPECT_EQ(GetLiveHierarchyNode(*scene, top, 3), tree);
    }
    ASSERT_NE(tree, nullptr);
    // The child's live pose: its channels, after the top's stored pose.
    Xform34 local = Xform34::FromAnglesOrder(Vec3{v[3], v[4], v[5]}, scene->GetAttr271(obj));
    local.T[0] = v[0], local.T[1] = v[1], local.T[2] = v[2];
    const Xform34 expected = local.Compose(Truth(2));
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(first.T[c], expected.T[c], 1e-9);

    scene->SuspendUndo();
    scene->SetChannelKey(obj, 0, 3, 0.4);
    scene->ResumeUndo();
    Xform34 second;
    scene->GetXformAt(obj, 3, second, nullptr);
    EXPECT_NEAR(second.T[0] - first.T[0], 0.3 * Truth(2).R[0][0], 1e-9);
    {
        const std::lock_guard<std::mutex> hold(scene->hierarchyMutex);
        EXPECT_NE(GetLiveHierarchyNode(*scene, top, 3), nullptr);
    }
    EXPECT_NE(scene->hierarchyCache, nullptr);
    int camera = -1;
    scene->NewScene(camera);
    EXPECT_EQ(scene->hierarchyCache, nullptr);
}

// SetKeyFrame keys the unlocked channels at their values from the evaluated hierarchy.
TEST_F(SolverTest, SetKeyFrameKeysTheEvaluatedChannels) {
    Make();
    Xform34 pose = Xform34::FromAnglesOrder(Vec3{0.1, 0.2, 0.3}, scene->GetAttr271(obj));
    pose.T[0] = 1.0, pose.T[1] = 2.0, pose.T[2] = -5.0;
    scene->SuspendUndo();
    scene->SetXformAt(obj, 4, pose, 2, 0x3F, -1);
    scene->SetChannelLock(obj, 1, 4, 1);
    scene->ResumeUndo();
    scene->SetKeyFrame(obj, 4, 1, 0);
    EXPECT_TRUE(scene->IsFrameMarked(obj, 4));
    const double expected[6] = {1.0, 2.0, -5.0, 0.1, 0.2, 0.3};
    for (int i = 0; i < 6; ++i) {
        if (i == 1) {
            EXPECT_LT(scene->FindChannelKey(obj, i, 4), 0);  // locked: not keyed
            continue;
        }
        EXPECT_NEAR(scene->EvalPathChannel(obj, i, 4), expected[i], 1e-12) << i;
    }
    scene->SetKeyFrame(obj, 4, 0, 0);
    EXPECT_FALSE(scene->IsFrameMarked(obj, 4));
    EXPECT_LT(scene->FindChannelKey(obj, 0, 4), 0);
}

// Hostile input: a hierarchy loop from a file, an effort of 0 and NaN pixels under the points
// end in bounded time.
TEST_F(SolverTest, HostileInputEndsInBoundedTime) {
    geoshot::GeoShotTest::SetUpScene(0.0, 96, 72);
    scene->SuspendUndo();
    for (int i = 0; i < 6; ++i) scene->SetChannelLock(obj, i, 0, 0);
    int other = -1;
    scene->CreateObject(other, 1);
    scene->SetSolveMode(other, SolveMode::VorlTrack);
    scene->SetHierParentId(other, scene->Objects().GetUid(obj));
    scene->SetHierParentId(obj, scene->Objects().GetUid(other));
    scene->AddHierChild(obj, other);
    scene->AddHierChild(other, obj);
    scene->SetVorlEffort(0);
    scene->SetVorlTrackBackward(2);
    scene->ResumeUndo();
    reader->nanUnderObject = true;
    KeyAt(kFrames - 1);
    const auto start = std::chrono::steady_clock::now();
    std::unique_ptr<VorlTrack> root;
    EXPECT_NE(BuildVorlTrack(*scene, obj, root), nullptr);
    TrackVorl(*scene, kFrames - 2);
    TrackVorlObject(*scene, obj, kFrames - 2, -99);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
}

}  // namespace

namespace {

// The tracking pass runs only with the scene's direction 2 (backward steps); a child that
// moves with its frozen geometric-tracker parent is reached only through it, and is left.
TEST_F(SolverTest, TheTrackingPassGatesOnTheDirectionAndStartsAtTheRoots) {
    struct Case {
        const char* name;
        int direction;
        bool frozenParent, affectsParent, solved;
    } cases[] = {
        {"direction 0", 0, false, false, false},
        {"direction 1", 1, false, false, false},
        {"direction 2", 2, false, false, true},
        {"frozen parent, moving on its own", 2, true, false, true},
        {"frozen parent, moving with it", 2, true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Make();
        scene->SuspendUndo();
        scene->SetWorldSize(cam, 1.0);
        int parent = -1;
        scene->CreateObject(parent, 1);
        scene->SetSolveMode(parent, SolveMode::VorlTrack);
        scene->SetHierParent(obj, parent);
        scene->SetAffectParentAt(obj, 0, c.affectsParent ? 1 : 0);
        scene->SetVorlTrackBackward(c.direction);
        scene->ResumeUndo();
        KeyAt(kFrames - 1);
        const Xform34 truth = Truth(kFrames - 2);
        scene->SuspendUndo();
        for (const Vec3& p : seeds) {
            const int t = Tracker(p);
            scene->SetSolution(t, p, 2);
            scene->SetMocapPos(t, kFrames - 2, truth.MapPoint(p), 1);
        }
        if (c.frozenParent) scene->SetEditFreeze(parent, 1);
        scene->ResumeUndo();
        Xform34 before;
        const int was = scene->GetXformAt(obj, kFrames - 2, before, nullptr);
        TrackVorl(*scene, kFrames - 2);
        Xform34 after;
        scene->GetXformAt(obj, kFrames - 2, after, nullptr);
        const bool moved = after.NotEqual(before);
        EXPECT_EQ(moved, c.solved) << was;
        TearDown();
    }
}

}  // namespace

namespace {

// The image term and the reference patterns come out the same inline and on four workers of
// the server the core starts.
TEST_F(SolverTest, PatternsAndImageTermsAreTheSameOnWorkers) {
    // On the server the core starts, in a child process of its own.
    InStartedCore(4, [&] {
        Make();
        std::unique_ptr<VorlTrack> root;
        VorlTrack* node = BuildVorlTrack(*scene, obj, root);
        node->SetupCamera(0, false);
        node->live = Truth(0);
        const int n = 300;
        ASSERT_TRUE(node->points.Resize(n));
        node->pointCount = n;
        for (int i = 0; i < n; ++i) {
            const double x = -0.9 + 1.8 * (i % 20) / 19.0, y = -0.9 + 1.8 * (i / 20) / 14.0;
            node->points.x()[i] = x, node->points.y()[i] = y, node->points.z()[i] = geoshot::BumpHeight(x, y);
        }
        node->ProjectPoints();
        std::unique_ptr<ZImage, ZImageDelete> image(new ZImage(kW, kH, 1));
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < image->paddedWidth; ++x)
                image->data[int64_t(y) * image->rowStride + x] = float(geoshot::Texture(x / 37.0, y / 29.0));
        image->sourceWidth = kW, image->sourceHeight = kH;

        node->ExtractPatterns(*image);  // on the workers
        JeoPatternSet parallel = std::move(*node->patterns);
        node->patterns = std::make_unique<JeoPatternSet>(size_t(n));
        JeoRefPatTask inlineTask(*node, *image);
        inlineTask.Run(0, n, 0);
        int sampled = 0;
        for (int i = 0; i < n; ++i) {
            const ZImage *a = parallel[size_t(i)].get(), *b = (*node->patterns)[size_t(i)].get();
            ASSERT_EQ(a == nullptr, b == nullptr) << i;
            if (!a) continue;
            ++sampled;
            for (int k = 0; k < 16 * 16; ++k)
                EXPECT_EQ(a->data[k / 16 * a->rowStride + k % 16], b->data[k / 16 * b->rowStride + k % 16]);
        }
        EXPECT_GT(sampled, 200);

        node->live.T[0] += 0.01;  // the current pose a little off the reference
        node->ProjectPoints();
        JeoTermBlock serial(n), workers(n);
        JeoComputeFOMTask task(1);
        task.Setup(*node, serial, *image);
        task.Run(0, n, 0);
        JeoComputeFOMTask pooled(1);
        pooled.Setup(*node, workers, *image);
        ParallelServer::Run(pooled, 0, n, 16);
        for (int i = 0; i < n; ++i) {
            EXPECT_EQ(serial.Value(i), workers.Value(i)) << i;
            EXPECT_EQ(serial.Weight(i), workers.Weight(i)) << i;
        }
    });
}

}  // namespace

namespace {

// The statistics event: its keys in order and its texts, by the kinds of data of the joints.
TEST_F(SolverTest, TheStatisticsEventListsItsKeysInOrder) {
    struct Case {
        const char* name;
        int threeD, twoD;
        std::vector<std::string> expected;  // after "NObjs", "Objs", "TotalVars", "Deformer"
    } cases[] = {
        {"image based", 0, 0, {"Type=ImageBased", "IsFine=no", "Effort=4", "GarbageSplines=0"}},
        {"3-D only", 2, 0, {"Type=HybridMocap", "Count3DTrk=2", "GarbageSplines=0"}},
        {"2-D only", 0, 3, {"Type=Hybrid2D", "Count2DTrk=3", "GarbageSplines=0"}},
        {"both", 2, 3, {"Type=HybridMocap", "Count2DTrk=3", "Count3DTrk=2", "GarbageSplines=0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Make();
        std::unique_ptr<VorlTrack> root;
        VorlTrack* node = BuildVorlTrack(*scene, obj, root);
        for (int i = 0; i < c.threeD + c.twoD; ++i) {
            VorlTrackerEntry e;
            e.kind = i < c.threeD ? 1 : 0;
            e.status = i < c.threeD ? 2 : 0;
            node->trackers.push_back(e);
        }
        JeoSolver solver(*node, 3, 1, 0);
        solver.effort = 4;
        const EventProps props = solver.StatisticsEvent();
        std::vector<std::string> got;
        for (int i = 0; i < props.Count(); ++i)
            got.push_back(std::string(props.Name(i).CStr()) + "=" + props.Value(i).CStr());
        std::vector<std::string> want = {"NObjs=1", "Objs=#" + std::to_string(obj) + "(6v)", "TotalVars=6",
                                         "Deformer=no"};
        want.insert(want.end(), c.expected.begin(), c.expected.end());
        EXPECT_EQ(got, want);
        TearDown();
    }
}

}  // namespace
