#include "ui/roomservices.h"

#include "scene/quai.h"
#include "scenefile/postloadupgrades.h"
#include "ui/rooms.h"

namespace {

// The rooms from the preferences, the current room kept by name (the first room when it is
// gone); the current room's index.
int ReloadKeepingCurrent(QuaI& app) {
    RoomMgr rooms(app);
    const std::string current = rooms.CurrentRoomName();
    rooms.ReloadFromPrefs();
    rooms.SelectRoomByName(current);
    if (app.roomIndex < 0) app.roomIndex = 0;
    return app.roomIndex;
}

class RoomUpgradeServices final : public UpgradeServices {
public:
    UpgradeServices* next = nullptr;

    void ResetTexture(QuaScene& sc, int mesh, int flags) override { next->ResetTexture(sc, mesh, flags); }
    void UpdateMeshObjectWeights(QuaScene& sc, int mesh, int flag) override {
        next->UpdateMeshObjectWeights(sc, mesh, flag);
    }
    int UpgradeAllPhases(QuaScene& sc) override { return next->UpgradeAllPhases(sc); }
    int PlanarReferenceKeyFrame(QuaScene& sc, int tracker, int frame) override {
        return next->PlanarReferenceKeyFrame(sc, tracker, frame);
    }
    bool ShotFileImageSize(QuaScene& sc, int shot, int& width, int& height) override {
        return next->ShotFileImageSize(sc, shot, width, height);
    }
    int ReloadRooms(QuaScene& sc) override {
        auto* app = dynamic_cast<QuaI*>(&sc);
        return app ? ReloadKeepingCurrent(*app) : next->ReloadRooms(sc);
    }
    void ReloadFactoryRooms(QuaScene& sc) override {
        auto* app = dynamic_cast<QuaI*>(&sc);
        if (!app) return next->ReloadFactoryRooms(sc);
        RoomMgr(*app).ReloadFactoryRooms();
        app->roomIndex = 0;
    }
};

class RoomNewSceneNotices final : public NewSceneNotices {
public:
    NewSceneNotices* next = nullptr;

    void ResetPresets(QuaScene& sc) override {
        if (next) next->ResetPresets(sc);
    }
    void LoadDefaults(QuaScene& sc) override {
        if (next) next->LoadDefaults(sc);
    }
    void ApplyPresets(QuaScene& sc) override {
        if (next) next->ApplyPresets(sc);
    }
    void ReloadRooms(QuaScene& sc) override {
        auto* app = dynamic_cast<QuaI*>(&sc);
        if (!app) {
            if (next) next->ReloadRooms(sc);
            return;
        }
        ReloadKeepingCurrent(*app);
        RoomMgr(*app).StoreCurrentRoom();
    }
};

RoomUpgradeServices upgradeServices;
RoomNewSceneNotices newSceneNotices;

}  // namespace

void InstallRoomServices(QuaScene& scene) {
    UpgradeServices& installed = GetUpgradeServices();
    if (&installed != &upgradeServices) upgradeServices.next = &installed;
    SetUpgradeServices(&upgradeServices);
    if (scene.targets.newScene != &newSceneNotices) {
        newSceneNotices.next = scene.targets.newScene;
        scene.targets.newScene = &newSceneNotices;
    }
}
