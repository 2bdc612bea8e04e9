#include "geotrack/idrender.h"

#include <gtest/gtest.h>

#include <cmath>

#include "constraints/shapemeshes.h"
#include "geotrack/vorlservices.h"
#include "mesh/meshaccess.h"
#include "mesh/meshservices.h"
#include "mesh/qbmfile.h"
#include "scene/quai.h"
#include "scene/rotoaccess.h"
#include "scene/tables.h"
#include "tests/support/tempfolder.h"
#include "tests/support/trackerscene.h"

namespace {

MeshFaceRec Tri(int a, int b, int c) {
    MeshFaceRec f;
    f.flags = 7;
    f.v[0] = a, f.v[1] = b, f.v[2] = c;
    return f;
}

// A camera at the origin looking down -Z (field of view pi / 4 on a 1920 x 1080 shot) and
// square planes facing it.
struct IdRenderTest : trackerscene::TrackerSceneTest {
    void SetUp() override {
        TrackerSceneTest::SetUp();
        InstallMeshServices(scene);
        InstallGeoTrackServices();  // joints are known as geometric-tracker objects
        scene.SuspendUndo();
        scene.SetXformAt(cam, 0, Xform34{}, 1, 0, -1);
        scene.SetSolvedFovAt(cam, 0, M_PI / 4, 1);
        scene.ResumeUndo();
    }
    int NewMesh(const char* name, const std::vector<Vec3>& vertices, const std::vector<MeshFaceRec>& faces) {
        scene.SuspendUndo();
        const int m = meshes.Create();
        meshes.SetName(m, name);
        for (size_t i = 0; i < vertices.size(); ++i) meshes.SetVertex(m, int(i), vertices[i]);
        for (size_t i = 0; i < faces.size(); ++i) meshes.SetFace(m, int(i), faces[i]);
        meshes.UpdateBounds(m);
        scene.ResumeUndo();
        return m;
    }
    // A square of half size h at depth z, wound to face the camera (or away with back).
    int Square(double h, double z, bool back = false) {
        const std::vector<Vec3> v = {{-h, -h, z}, {h, -h, z}, {h, h, z}, {-h, h, z}};
        const std::vector<MeshFaceRec> f = back ? std::vector<MeshFaceRec>{Tri(0, 2, 1), Tri(0, 3, 2)}
                                                : std::vector<MeshFaceRec>{Tri(0, 1, 2), Tri(0, 2, 3)};
        return NewMesh("square", v, f);
    }
    // The pixel column and row of a camera-space point in a render of the given size.
    static double Column(double x, double z, int width) {
        const double c = 1.0 / std::tan(M_PI / 8);
        return x * c / -z * width / 2.0 + width / 2.0 - 0.5;
    }
    MeshAccess meshes{scene};
};

TEST_F(IdRenderTest, TheRenderIsTheShotDividedWithABorderFromTheMargin) {
    const JeoIdRender four(scene, 4, cam, 0);
    EXPECT_EQ(four.Width(), 480);
    EXPECT_EQ(four.Height(), 270);
    EXPECT_EQ(four.Border(), 10);               // rint(1080 x 0.075 x 0.5 / 4)
    const JeoIdRender eight(scene, 0, cam, 0);  // a divisor below 1 counts as 1
    EXPECT_EQ(eight.Width(), 1920);
}

TEST_F(IdRenderTest, AFacingSquareCoversItsProjectionWithTheMeshPartAndDepth) {
    const int m = Square(1.0, -10.0);
    scene.SuspendUndo();
    meshes.SetTwoSided(m, false);
    scene.ResumeUndo();
    const JeoIdRender r(scene, 8, cam, 0);
    const int part = scene.Objects().GetCount() + m;
    const int w = r.Width(), h = r.Height();
    const JeoFragment& centre = r.Fragments().Pixel(w / 2, h / 2);
    EXPECT_EQ(centre.part, part);
    EXPECT_NEAR(centre.depth, 10.0f, 1e-4);
    // The square's right edge falls between two columns: one inside, one outside.
    const double edge = Column(1.0, -10.0, w);
    EXPECT_EQ(r.Fragments().Pixel(int(std::floor(edge)), h / 2).part, part);
    EXPECT_EQ(r.Fragments().Pixel(int(std::floor(edge)) + 1, h / 2).part, -1);

    // Surface points lie on the plane, away from the silhouette.
    DynArray<Vec3, 128> points;
    r.CollectSurfacePoints(part, points);
    ASSERT_GT(points.Count(), 100);
    for (const Vec3& p : points) {
        EXPECT_NEAR(p.z, -10.0, 1e-3);
        EXPECT_LT(std::fabs(p.x), 1.0);
        EXPECT_LT(std::fabs(p.y), 1.0);
    }
    EXPECT_EQ(r.PartCovers(part, 959.5, 539.5), 1);
    EXPECT_EQ(r.PartCovers(part, 1.0, 539.5), 0);     // the render's first column
    EXPECT_EQ(r.PartCovers(part, 1500.0, 539.5), 0);  // beside the square
}

TEST_F(IdRenderTest, BackFacesAreDrawnOnlyWhenTwoSidedOrFlipped) {
    const int m = Square(1.0, -10.0, true);
    scene.SuspendUndo();
    meshes.SetTwoSided(m, false);
    scene.ResumeUndo();
    const int part = scene.Objects().GetCount() + m;
    {
        const JeoIdRender r(scene, 8, cam, 0);
        EXPECT_EQ(r.Fragments().Pixel(r.Width() / 2, r.Height() / 2).part, -1);
    }
    scene.SuspendUndo();
    scene.SetI(1, tables::kMeshes, m, meshattr::kFlipNormals);
    scene.ResumeUndo();
    {
        const JeoIdRender r(scene, 8, cam, 0);
        EXPECT_EQ(r.Fragments().Pixel(r.Width() / 2, r.Height() / 2).part, part);
    }
    scene.SuspendUndo();
    meshes.ClearFlipNormals(m);
    meshes.SetTwoSided(m, true);
    scene.ResumeUndo();
    {
        const JeoIdRender r(scene, 8, cam, 0);
        EXPECT_EQ(r.Fragments().Pixel(r.Width() / 2, r.Height() / 2).part, part);
    }
}

// A closed box shows its near side however it was made: outward normals (B - A) x (C - A)
// facing the camera are drawn, flipped normals show the inside.
TEST_F(IdRenderTest, AOneSidedBoxShowsTheSideItsOutwardNormalsFace) {
    const TempFolder folder("idrender");
    const std::string file = (folder / "box.qbm").string();
    scene.SuspendUndo();
    const int built = meshes.Create();
    ASSERT_EQ(BuildPrimitiveMesh(meshes, built, primitive::kBox), 1);
    ASSERT_TRUE(QbmFile::Write(scene, built, file.c_str()));
    int read = -1;
    ASSERT_TRUE(QbmFile::Read(scene, file.c_str(), read));
    ASSERT_FALSE(meshes.GetTwoSided(read));  // read meshes start one-sided
    meshes.SetVisible(built, false);
    scene.ResumeUndo();

    // The unit box spans z 0 .. 1; placed at z -5 its top is 4 from the camera, its bottom 5.
    struct Case {
        bool twoSided, flipped;
        float depth;
    };
    const Case cases[] = {{false, false, 4.0f}, {true, false, 4.0f}, {false, true, 5.0f}, {true, true, 4.0f}};
    for (const int m : {built, read}) {
        scene.SuspendUndo();
        meshes.SetVisible(built, m == built);
        meshes.SetVisible(read, m == read);
        meshes.SetScale(m, {1, 1, 1});
        Xform34 at;
        at.T[2] = -5.0;
        meshes.SetXform(m, at);
        scene.ResumeUndo();
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "mesh " << m << " two-sided " << c.twoSided << " flipped " << c.flipped);
            scene.SuspendUndo();
            meshes.SetTwoSided(m, c.twoSided);
            scene.SetI(c.flipped ? 1 : 0, tables::kMeshes, m, meshattr::kFlipNormals);
            scene.ResumeUndo();
            const JeoIdRender r(scene, 8, cam, 0);
            const JeoFragment& centre = r.Fragments().Pixel(r.Width() / 2, r.Height() / 2);
            EXPECT_EQ(centre.part, scene.Objects().GetCount() + m);
            EXPECT_NEAR(centre.depth, c.depth, 1e-4);
        }
    }
}

// Only the edge cells of the render are refused: the first and second columns and rows of a
// square filling the frame differ.
TEST_F(IdRenderTest, PartCoversRefusesOnlyTheRendersEdgeCells) {
    const int m = Square(5.0, -10.0);
    const JeoIdRender r(scene, 8, cam, 0);
    const int part = scene.Objects().GetCount() + m;
    ASSERT_EQ(r.Width(), 240);
    ASSERT_EQ(r.Height(), 135);
    // Image pixels at the centres of render cells: (c + 0.5) x 8 - 0.5.
    auto at = [](int cell) { return (cell + 0.5) * 8 - 0.5; };
    const struct {
        int column, row, covers;
    } cases[] = {{0, 60, 0},  {1, 60, 1},  {239, 60, 0},  {238, 60, 1},
                 {120, 0, 0}, {120, 1, 1}, {120, 134, 0}, {120, 133, 1}};
    for (const auto& c : cases)
        EXPECT_EQ(r.PartCovers(part, at(c.column), at(c.row)), c.covers) << c.column << " " << c.row;
}

// A joint without a mesh of its own takes the subset vertices of its parent's mesh whose
// weights pass 254.5 / 255; the others stay with the parent.
TEST_F(IdRenderTest, SubsetVerticesJoinAJointAboveTheWeightThreshold) {
    scene.SuspendUndo();
    const int parent = NewObject(), joint = NewObject();
    scene.SetXformAt(parent, 0, Xform34{}, 1, 0, -1);
    scene.SetSolveMode(joint, SolveMode::VorlTrack);
    scene.SetHierParent(joint, parent);
    scene.ResumeUndo();
    // Two squares side by side, wound to face the camera.
    std::vector<Vec3> v;
    for (const double x0 : {-2.0, 0.5})
        for (const Vec3& p : std::vector<Vec3>{{x0, -1, -10}, {x0 + 1.5, -1, -10}, {x0 + 1.5, 1, -10}, {x0, 1, -10}})
            v.push_back(p);
    const int m = NewMesh("pair", v, {Tri(0, 1, 2), Tri(0, 2, 3), Tri(4, 5, 6), Tri(4, 6, 7)});
    const std::vector<uint8_t> all(8, 1);
    std::vector<float> weights(8, 254.6f / 255.0f);
    for (int i = 4; i < 8; ++i) weights[size_t(i)] = 254.4f / 255.0f;
    scene.SuspendUndo();
    meshes.SetParentObject(m, parent);
    scene.SetVertexSubset(parent, m, all.data(), nullptr);
    scene.SetVertexSubset(joint, m, all.data(), weights.data());
    scene.ResumeUndo();
    const JeoIdRender r(scene, 8, cam, 0);
    const int h = r.Height() / 2;
    EXPECT_EQ(r.Fragments().Pixel(int(std::floor(Column(-1.25, -10, r.Width()))), h).part, joint);
    EXPECT_EQ(r.Fragments().Pixel(int(std::floor(Column(1.25, -10, r.Width()))), h).part, parent);
}

TEST_F(IdRenderTest, TheNearerSurfaceHidesTheFartherAndVerticesBehindTheCameraAreNotDrawn) {
    const int far = Square(3.0, -20.0);
    const int near = Square(1.0, -10.0);
    // Reaching behind the camera: its faces are never drawn.
    const int behind = NewMesh("behind", {{-5, -5, 1}, {5, -5, -5}, {0, 5, -5}}, {Tri(0, 1, 2)});
    scene.SuspendUndo();
    meshes.SetTwoSided(behind, true);
    scene.ResumeUndo();
    const JeoIdRender r(scene, 8, cam, 0);
    const int objects = scene.Objects().GetCount();
    const int w = r.Width(), h = r.Height();
    EXPECT_EQ(r.Fragments().Pixel(w / 2, h / 2).part, objects + near);
    const int between = int(std::floor((Column(1.0, -10.0, w) + Column(3.0, -20.0, w)) / 2));
    EXPECT_EQ(r.Fragments().Pixel(between, h / 2).part, objects + far);
    EXPECT_NEAR(r.Fragments().Pixel(between, h / 2).depth, 20.0f, 1e-3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) ASSERT_NE(r.Fragments().Pixel(x, y).part, objects + behind);
}

TEST_F(IdRenderTest, GarbageLayersOfNoObjectClearTheirAreaAndOthersNothing) {
    const int m = Square(5.0, -10.0);  // fills the frame
    const int shot = scene.GetShot(cam);
    const double a = scene.GetAspect(shot);
    RotoShape left;
    left.kind = RotoShape::kRectangle;
    left.box[0] = -a - 0.5, left.box[1] = -1.5, left.box[2] = 0.0, left.box[3] = 1.5;
    scene.SuspendUndo();
    const int layer = scene.CreateLayer(shot, left);
    scene.ResumeUndo();
    const int part = scene.Objects().GetCount() + m;
    auto render = [&] { return std::make_unique<JeoIdRender>(scene, 8, cam, 0); };
    {
        const auto r = render();
        const int w = r->Width(), h = r->Height();
        EXPECT_EQ(r->Fragments().Pixel(w / 4, h / 2).part, -1);
        EXPECT_GE(r->Fragments().Pixel(w / 4, h / 2).face, 0);  // face and depth stay
        EXPECT_EQ(r->Fragments().Pixel(3 * w / 4, h / 2).part, part);
    }
    scene.SuspendUndo();
    scene.SetLayerOff(layer, 1);
    scene.ResumeUndo();
    EXPECT_EQ(render()->Fragments().Pixel(60, 67).part, part);
    scene.SuspendUndo();
    scene.SetLayerOff(layer, 0);
    scene.SetLayerObject(layer, cam);
    scene.ResumeUndo();
    EXPECT_EQ(render()->Fragments().Pixel(60, 67).part, part);

    // An alpha mode without an alpha plane in the frame clears nothing.
    scene.SuspendUndo();
    scene.Shots().SetAttr116(shot, 1);
    scene.ResumeUndo();
    EXPECT_EQ(render()->Fragments().Pixel(60, 67).part, part);
}

}  // namespace
