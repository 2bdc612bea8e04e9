// The core's application objects answer the project tools' stereo-rig questions from the rig
// geometry and their mesh questions through the meshes, not with the neutral answers.
#include "plugin/library/coreprojecthooks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <typeinfo>

#include "mesh/meshaccess.h"
#include "mesh/meshgeom.h"
#include "mesh/qbmfile.h"
#include "plugin/library/quarvelininstance.h"
#include "scene/nodetree/tables.h"
#include "scene/objectxform.h"
#include "scene/quai.h"
#include "scene/tables.h"
#include "scenefile/projectfiles.h"
#include "scenefile/projecthooks.h"
#include "scenefile/scenefile.h"
#include "solver/texturerecompute.h"
#include "tests/support/objectscene.h"
#include "tests/support/tempfolder.h"
#include "tracking/trackerhooks.h"
#include "ui/camview.h"

namespace {

TEST(CoreProjectHooks, TheCoresApplicationObjectsAnswerTheStereoRig) {
    QuarvelinLib::CoreServices services;
    const std::unique_ptr<QuaI> app = services.CreateApp();
    ProjectHooks& hooks = HooksOf(*app);
    EXPECT_EQ(&hooks, &QuarvelinLib::TheCoreProjectHooks());

    // A level rig 0.065 wide: the moving eye sits on the reference eye's X axis, on the side
    // the rig mode gives.
    const double rig[6] = {0.065, 0, 0, 0, 0, 0};
    EXPECT_DOUBLE_EQ(hooks.StereoRigToRelPose(1, rig).T[0], -0.065);
    EXPECT_DOUBLE_EQ(hooks.StereoRigToRelPose(0, rig).T[0], 0.065);
    // A scene without a stereo pair has no rig.
    double params[6] = {1, 1, 1, 1, 1, 1};
    EXPECT_FALSE(hooks.StereoRigFromPoses(*app, 0, 0, params));
    for (double p : params) EXPECT_EQ(p, 0.0);
}

}  // namespace

namespace {

TEST(CoreProjectHooks, TheCoresApplicationObjectsReloadAndDropMeshes) {
    QuarvelinLib::CoreServices services;
    const std::unique_ptr<QuaI> app = services.CreateApp();
    app->SuspendUndo();
    for (int t = 0; t < tables::kCount; ++t) app->NewNodeTab(t);
    MeshAccess meshes(*app);
    const int m = meshes.Create();
    meshes.SetDeDupeFile(m, "/nonexistent/mesh.qbm");
    meshes.SetDeDupeState(m, 1);
    ProjectHooks& hooks = HooksOf(*app);
    hooks.ReloadDeDupedMeshes(*app);
    EXPECT_EQ(meshes.VertexCount(m), 8);  // the placeholder box
    const int64_t stamp = GetMeshGeom(*app, m, 0)->stamp;
    hooks.DropMeshGeom(*app, m);
    EXPECT_NE(GetMeshGeom(*app, m, 0)->stamp, stamp);
    hooks.PurgeVtxCaches(*app);
}

TEST(CoreProjectHooks, TheCoresSolveRunsExtractTexturesShotByShot) {
    QuarvelinLib::CoreServices services;
    const std::unique_ptr<QuaI> app = services.CreateApp();
    app->SuspendUndo();
    for (int t = 0; t < tables::kCount; ++t) app->NewNodeTab(t);
    app->InsertAt(1, tables::kShots, 0);
    ASSERT_EQ(app->GetShotCount(), 1);
    // The extraction sees the stop word after the shot's pass; the neutral answer would not.
    std::atomic<int32_t> stop{1};
    EXPECT_EQ(RecomputeTextures(*app, -1, &stop, nullptr), 0);
    stop.store(0);
    EXPECT_EQ(RecomputeTextures(*app, -1, &stop, nullptr), 1);
}

TEST(CoreProjectHooks, TheCoresSavesDeDuplicateMeshes) {
    QuarvelinLib::CoreServices services;
    const std::unique_ptr<QuaI> app = services.CreateApp();
    app->SuspendUndo();
    for (int t = 0; t < tables::kCount; ++t) app->NewNodeTab(t);
    TempFolder folder("hooks");
    const std::string import = (folder / "rock.obj").string();
    std::ofstream(import) << "v 0 0 0\n";
    MeshAccess meshes(*app);
    const int m = meshes.Create();
    meshes.SetVertex(m, 0, {1, 2, 3});
    meshes.SetImportInfo(m, import.c_str(), "stamp");
    // Imports w/QBM: beside the import file, whatever the size.
    app->SetI(2, tables::kSceneRecord, sceneattr::kMeshDeDupeMode);
    EXPECT_EQ(HooksOf(*app).DeDupeMeshesForSave(*app), 1);
    EXPECT_TRUE(std::filesystem::exists(folder / "rock.qbm"));
}

}  // namespace

namespace {

struct CoreAppTest : objectscene::ObjectSceneTest {};

// A project whose mesh file claims 2^31 - 1 vertices on holes loads at once, the mesh as its
// box, and leaves the scene idle.
TEST_F(CoreAppTest, AProjectWhoseMeshFileClaimsBillionsOfVerticesLoadsWithTheBox) {
    QuarvelinLib::CoreServices services;
    const std::unique_ptr<QuaI> app = services.CreateApp();
    app->SuspendUndo();
    for (int t = 0; t < tables::kCount; ++t) app->NewNodeTab(t);
    TempFolder folder("hooks");
    const std::string qbm = (folder / "rock.qbm").string(), project = (folder / "rock.qvs").string();
    MeshAccess meshes(*app);
    const int m = meshes.Create();
    meshes.SetDeDupeFile(m, qbm.c_str());
    meshes.SetDeDupeState(m, 1);
    ASSERT_TRUE(WriteSceneFile(*app, project.c_str()).has_value());
    QbmHeader h;
    h.counts[0] = INT32_MAX;
    std::ofstream(qbm, std::ios::binary).write(reinterpret_cast<const char*>(&h), 64);
    std::filesystem::resize_file(qbm, uintmax_t(h.FileSize()));
    app->ResumeUndo();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(LoadProject(*app, project.c_str(), 2), 1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    EXPECT_EQ(app->sceneBusy, 0);
    ASSERT_EQ(meshes.Count(), 1);
    EXPECT_EQ(meshes.VertexCount(0), 8);
    EXPECT_EQ(meshes.FaceCount(0), 12);
}

TEST_F(CoreAppTest, TheCoresApplicationObjectsTellTheirViewsAndKnowGeometricTrackerObjects) {
    QuarvelinLib::CoreServices services;
    const std::unique_ptr<QuaI> app = services.CreateApp();
    EXPECT_NE(dynamic_cast<CamViewNotices*>(app->targets.views), nullptr);
    // The tracking engine asks the views whether a shot is shown.
    EXPECT_NE(typeid(GetTrackingHooks(*app)), typeid(TrackingHooks));
    EXPECT_FALSE(GetTrackingHooks(*app).AnyViewShowsShot(*app, 0));
    // The geometric tracker answers the propagation's question from then on.
    const int obj = NewObject();
    EXPECT_FALSE(GetPropagationServices(*app).ObjectIsVorlTrack(scene, obj));
    scene.SetSolveMode(obj, SolveMode::VorlTrack);
    EXPECT_TRUE(GetPropagationServices(*app).ObjectIsVorlTrack(scene, obj));
}

}  // namespace
