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

class RoomUpgradeImpl final : public RoomUpgrade {
public:
    int ReloadRooms(QuaI& app) override { return ReloadKeepingCurrent(app); }
    void ReloadFactoryRooms(QuaI& app) override {
        RoomMgr(app).ReloadFactoryRooms();
        app.roomIndex = 0;
    }
};

// A new scene's rooms; its preset steps belong to the settings and keep their neutral answers.
class RoomNewSceneNotices final : public NewSceneNotices {
public:
    void ReloadRooms(QuaScene& sc) override {
        auto* app = dynamic_cast<QuaI*>(&sc);
        if (!app) return;
        ReloadKeepingCurrent(*app);
        RoomMgr(*app).StoreCurrentRoom();
    }
};

RoomUpgradeImpl upgrade;
RoomNewSceneNotices newSceneNotices;

}  // namespace

void InstallRoomServices(QuaScene& scene) {
    scene.targets.newScene = &newSceneNotices;
    if (auto* app = dynamic_cast<QuaI*>(&scene)) app->seams.roomUpgrade = &upgrade;
}
