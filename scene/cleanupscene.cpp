// The clean-up settings' place in the scene record, beside the scene they are kept in.

#include "scene/quai.h"
#include "settings/cleanupparams.h"

namespace {

// Scene-record fields 86-92 hold the fields in the order of the record.
constexpr int kFirstField = 86;
constexpr int kStoredField = 93;
constexpr int kSceneRecord = 0;

}  // namespace

void CleanupParams::StoreInScene(Scene& scene) const {
    scene.SetD(uithres, kSceneRecord, kFirstField + 0);
    scene.SetD(hierr, kSceneRecord, kFirstField + 1);
    scene.SetD(neterr, kSceneRecord, kFirstField + 2);
    scene.SetI(shortFrames, kSceneRecord, kFirstField + 3);
    scene.SetD(farish, kSceneRecord, kFirstField + 4);
    scene.SetI(fixes, kSceneRecord, kFirstField + 5);
    scene.SetI(showing, kSceneRecord, kFirstField + 6);
    scene.SetI(1, kSceneRecord, kStoredField);
}

void CleanupParams::LoadFromScene() {
    const QuaI* scene = GetCurrentScene();
    if (!scene) return;
    uithres = scene->GetD(kSceneRecord, kFirstField + 0);
    hierr = scene->GetD(kSceneRecord, kFirstField + 1);
    neterr = scene->GetD(kSceneRecord, kFirstField + 2);
    shortFrames = scene->GetI(kSceneRecord, kFirstField + 3);
    farish = scene->GetD(kSceneRecord, kFirstField + 4);
    fixes = scene->GetI(kSceneRecord, kFirstField + 5);
    showing = scene->GetI(kSceneRecord, kFirstField + 6);
}
