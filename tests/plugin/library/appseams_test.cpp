// Two applications in one process each answer the load's upgrade, the tracking engine, the
// shots, the geometric tracker's and the constraint kinds' questions through their own seams,
// and a third set up as a test fixture would, with the phases' seams only, changes neither of
// them.
#include "scene/appseams.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <typeinfo>

#include "mesh/meshgeom.h"
#include "phases/passthruphase.h"
#include "phases/phasefactory.h"
#include "phases/phasenodes.h"
#include "phases/phaseservices.h"
#include "planar/planarservices.h"
#include "plugin/library/quarvelininstance.h"
#include "scene/constraintservices.h"
#include "scene/objectxform.h"
#include "scene/quai.h"
#include "scene/shotseams.h"
#include "scene/tables.h"
#include "scenefile/postloadupgrades.h"
#include "settings/folders.h"
#include "solver/cnstrace.h"
#include "solver/texturerecompute.h"
#include "tests/support/objectscene.h"
#include "tracking/trackerhooks.h"

namespace {

constexpr int kPh = tables::kPhases;
constexpr int kLegacyCnsText = 128;  // where older files kept a phase node's constraint texts

struct CountingPhases final : PhaseUpgrade {
    int calls = 0;
    int UpgradeAllPhases(QuaI&) override { return ++calls, 0; }
};

struct AppSeamsTest : objectscene::ObjectSceneTest {
    // The application's tables with a camera and one phase node holding a constraint text in
    // the old place; the node.
    static int OldPhaseNode(QuaI& app) {
        objectscene::MakeTables(app);
        int cam = -1;
        app.SuspendUndo();
        app.CreateCamera(cam);
        app.ResumeUndo();
        const int n = NewPhaseNode(app, 5);
        app.SetS("old text", kPh, n, kLegacyCnsText, 1);
        return n;
    }
    static std::string MovedText(QuaI& app, int n) {
        if (app.GetTypeAt(kPh, n, phaseattr::kCnsText) != DT_NOD) return "";
        StrBuf s;
        app.GetString(s, kPh, n, phaseattr::kCnsText, 1);
        return s.CStr();
    }
};

TEST_F(AppSeamsTest, EachApplicationUpgradesAndTracksThroughItsOwnSeams) {
    QuarvelinLib::CoreServices services;
    const std::unique_ptr<QuaI> a = services.CreateApp();
    const std::unique_ptr<QuaI> b = services.CreateApp();
    CountingPhases counting;
    b->seams.phaseUpgrade = &counting;
    QuaI c;
    InstallPhaseServices(c);

    const int na = OldPhaseNode(*a), nb = OldPhaseNode(*b), nc = OldPhaseNode(c);
    const double version = ProgramVersionNumber();
    UpgradeLoadedScene(*a, version);
    EXPECT_EQ(MovedText(*a, na), "old text");
    EXPECT_EQ(counting.calls, 0);
    UpgradeLoadedScene(*b, version);
    EXPECT_EQ(MovedText(*b, nb), "") << "the second application's own phase upgrade answers";
    EXPECT_EQ(counting.calls, 1);
    UpgradeLoadedScene(c, version);
    EXPECT_EQ(MovedText(c, nc), "old text");
    EXPECT_EQ(counting.calls, 1);

    // The core's applications have every contributor; the fixture's only the phases'.
    EXPECT_EQ(typeid(PlanarUpgradeOf(*a)), typeid(PlanarUpgradeServices));
    EXPECT_EQ(typeid(PlanarUpgradeOf(c)), typeid(PlanarUpgrade));
    EXPECT_NE(typeid(MeshUpgradeOf(*a)), typeid(MeshUpgrade));
    EXPECT_EQ(typeid(MeshUpgradeOf(c)), typeid(MeshUpgrade));
    EXPECT_NE(typeid(RoomUpgradeOf(*b)), typeid(RoomUpgrade));
    EXPECT_EQ(typeid(RoomUpgradeOf(c)), typeid(RoomUpgrade));
    EXPECT_NE(typeid(GetTrackingHooks(*a)), typeid(TrackingHooks));
    EXPECT_EQ(typeid(GetTrackingHooks(c)), typeid(TrackingHooks));
}

TEST_F(AppSeamsTest, EachApplicationsSolveStepsReachItsOwnContributors) {
    struct CountingTextures final : TextureExtractor {
        int calls = 0;
        int ExtractTextures(QuaScene&, int, const std::atomic<int32_t>*, std::atomic<double>*) override {
            return ++calls, 0;
        }
    } counting;
    QuarvelinLib::CoreServices services;
    const std::unique_ptr<QuaI> a = services.CreateApp();
    QuaI b, c;
    b.seams.textureExtractor = &counting;
    for (QuaI* app : {a.get(), &b, &c}) {
        objectscene::MakeTables(*app);
        app->SuspendUndo();
        app->InsertAt(1, tables::kShots, 0);
        app->ResumeUndo();
    }
    // The core's extraction sees the stop word after the shot's pass; the neutral answer
    // completes.
    std::atomic<int32_t> stop{1};
    EXPECT_EQ(RecomputeTextures(*a, -1, &stop, nullptr), 0);
    EXPECT_EQ(counting.calls, 0);
    EXPECT_EQ(RecomputeTextures(b, -1, &stop, nullptr), 0);
    EXPECT_EQ(counting.calls, 1);
    EXPECT_EQ(RecomputeTextures(c, -1, &stop, nullptr), 1);
    EXPECT_EQ(counting.calls, 1);
}

// The core fills the seam in each application it makes: the callers' resolver answers with
// that application's own, a second application may hold another, and an application without
// one answers the test hook's, else the neutral defaults.
template <class Seam>
void ExpectOwnSeam(const char* name, Seam* AppSeams::*field, Seam& (*resolve)(QuaI&), void (*hook)(Seam*)) {
    SCOPED_TRACE(name);
    QuaI plain;
    Seam& before = resolve(plain);
    hook(nullptr);
    QuarvelinLib::CoreServices services;
    const std::unique_ptr<QuaI> a = services.CreateApp();
    const std::unique_ptr<QuaI> b = services.CreateApp();
    Seam own;
    b->seams.*field = &own;
    QuaI c;
    EXPECT_EQ(&resolve(*a), a->seams.*field);
    EXPECT_NE(typeid(resolve(*a)), typeid(Seam)) << "the core's contributor answers";
    EXPECT_EQ(&resolve(*b), &own);
    EXPECT_EQ(typeid(resolve(c)), typeid(Seam)) << "making core applications installs nothing for the process";
    Seam test;
    hook(&test);
    EXPECT_EQ(&resolve(c), &test);
    EXPECT_EQ(&resolve(*a), a->seams.*field);
    hook(&before);
}

TEST_F(AppSeamsTest, EachSeamTheCoreFillsIsTheApplicationsOwnAndNoneIsTheProcesss) {
    ExpectOwnSeam<ShotSeams>(
        "shots", &AppSeams::shotSeams, [](QuaI& app) -> ShotSeams& { return GetShotSeams(app); },
        [](ShotSeams* s) { SetShotSeams(s); });
    ExpectOwnSeam<PropagationServices>(
        "propagation", &AppSeams::propagation,
        [](QuaI& app) -> PropagationServices& { return GetPropagationServices(app); },
        [](PropagationServices* s) { SetPropagationServices(s); });
    ExpectOwnSeam<VorlDeformServices>(
        "mesh deformation", &AppSeams::vorlDeform,
        [](QuaI& app) -> VorlDeformServices& { return GetVorlDeformServices(app); },
        [](VorlDeformServices* s) { SetVorlDeformServices(s); });
    ExpectOwnSeam<ConstraintServices>(
        "constraint kinds", &AppSeams::constraintServices,
        [](QuaI& app) -> ConstraintServices& { return GetConstraintServices(app); },
        [](ConstraintServices* s) { SetConstraintServices(s); });
    ExpectOwnSeam<CnsTraceServices>(
        "constraint traces", &AppSeams::cnsTraceServices,
        [](QuaI& app) -> CnsTraceServices& { return GetCnsTraceServices(*NewPassThruPhase(&app)); },
        [](CnsTraceServices* s) { SetCnsTraceServices(s); });
    ExpectOwnSeam<PlanarTrackerHooks>(
        "planar tracker", &AppSeams::planarTrackerHooks,
        [](QuaI& app) -> PlanarTrackerHooks& { return GetPlanarTrackerHooks(app); },
        [](PlanarTrackerHooks* s) { SetPlanarTrackerHooks(s); });
    ExpectOwnSeam<TrackingHooks>(
        "tracking", &AppSeams::trackingHooks, [](QuaI& app) -> TrackingHooks& { return GetTrackingHooks(app); },
        [](TrackingHooks* s) { SetTrackingHooks(s); });
}

// The scene's own accessors go through their application's shot seams.
TEST_F(AppSeamsTest, EachApplicationsShotsReadThroughItsOwnFrameSources) {
    struct Sized final : ShotSeams {
        void ImageSize(QuaScene&, int, int& width, int& height) override { width = 640, height = 480; }
    } sized;
    QuarvelinLib::CoreServices services;
    const std::unique_ptr<QuaI> a = services.CreateApp();
    QuaI b, c;
    b.seams.shotSeams = &sized;
    for (QuaI* app : {a.get(), &b, &c}) {
        objectscene::MakeTables(*app);
        app->SuspendUndo();
        app->InsertAt(1, tables::kShots, 0);
        app->ResumeUndo();
        app->RebuildShotCaches();
    }
    EXPECT_EQ(a->shotCaches.size(), 1u) << "the core's frame sources make the shot's cache";
    EXPECT_EQ(c.shotCaches.size(), 0u);
    int width = 0, height = 0;
    b.GetImageSize(0, width, height);
    EXPECT_EQ(width, 640);
    a->GetImageSize(0, width, height);
    EXPECT_EQ(width, 1920);
}

}  // namespace
