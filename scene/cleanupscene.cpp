// The clean-up settings' place in the scene record, beside the scene they are kept in.

#include "scene/quai.h"
#include "scene/tables.h"
#include "settings/cleanupparams.h"

void CleanupParams::StoreInScene(Scene& scene) const {
    scene.SetD(uithres, tables::kSceneRecord, sceneattr::kCleanupFirst + 0);
    scene.SetD(hierr, tables::kSceneRecord, sceneattr::kCleanupFirst + 1);
    scene.SetD(neterr, tables::kSceneRecord, sceneattr::kCleanupFirst + 2);
    scene.SetI(shortFrames, tables::kSceneRecord, sceneattr::kCleanupFirst + 3);
    scene.SetD(farish, tables::kSceneRecord, sceneattr::kCleanupFirst + 4);
    scene.SetI(fixes, tables::kSceneRecord, sceneattr::kCleanupFirst + 5);
    scene.SetI(showing, tables::kSceneRecord, sceneattr::kCleanupFirst + 6);
    scene.SetI(1, tables::kSceneRecord, sceneattr::kCleanupStored);
}

// With no current scene the fields keep the values they had.
void CleanupParams::LoadFromScene() {
    if (const QuaI* scene = GetCurrentScene()) LoadFromScene(*scene);
}

void CleanupParams::LoadFromScene(const Scene& scene) {
    uithres = scene.GetD(tables::kSceneRecord, sceneattr::kCleanupFirst + 0);
    hierr = scene.GetD(tables::kSceneRecord, sceneattr::kCleanupFirst + 1);
    neterr = scene.GetD(tables::kSceneRecord, sceneattr::kCleanupFirst + 2);
    shortFrames = scene.GetI(tables::kSceneRecord, sceneattr::kCleanupFirst + 3);
    farish = scene.GetD(tables::kSceneRecord, sceneattr::kCleanupFirst + 4);
    fixes = scene.GetI(tables::kSceneRecord, sceneattr::kCleanupFirst + 5);
    showing = scene.GetI(tables::kSceneRecord, sceneattr::kCleanupFirst + 6);
}
