#include "Main/scene/CleanupParams.h"

#include "Main/scene/quascene.h"
#include "Main/wfprefs.h"

namespace {

// Preferences 277-283 and scene-record fields 86-92 hold the fields in the same order.
constexpr int kFirstPref = 277;
constexpr int kFirstField = 86;
constexpr int kStoredField = 93;
constexpr int kSceneRecord = 0;

}  // namespace

void CleanupParams::SaveToPrefs(Prefs& prefs) const {
    const bool own = !Prefs::IsChanging();
    if (own) Prefs::BeginChange();
    prefs.SetDouble(uithres, kFirstPref + 0);
    prefs.SetDouble(hierr, kFirstPref + 1);
    prefs.SetDouble(neterr, kFirstPref + 2);
    prefs.SetInt(shortFrames, kFirstPref + 3);
    prefs.SetDouble(farish, kFirstPref + 4);
    prefs.SetInt(fixes, kFirstPref + 5);
    prefs.SetInt(showing, kFirstPref + 6);
    if (own) prefs.EndChange("Save cleanup settings");
}

void CleanupParams::LoadPrefs() {
    Prefs& prefs = GetPrefs();
    uithres = prefs.GetDouble(kFirstPref + 0);
    hierr = prefs.GetDouble(kFirstPref + 1);
    neterr = prefs.GetDouble(kFirstPref + 2);
    shortFrames = prefs.GetInt(kFirstPref + 3);
    farish = prefs.GetDouble(kFirstPref + 4);
    fixes = prefs.GetInt(kFirstPref + 5);
    showing = prefs.GetInt(kFirstPref + 6);
}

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
