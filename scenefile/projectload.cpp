// Opening a scene file as the application's project: the question about unsaved changes, the
// read with its recovery offer, the version check, the upgrades of older records, the file
// remapping and the layout stored with the scene.
#include "scenefile/projectfiles.h"

#include <cmath>
#include <string>

#include "platform/perfcounter.h"
#include "platform/uihost.h"
#include "scene/quai.h"
#include "scene/tables.h"
#include "scenefile/projecthooks.h"
#include "scenefile/scenefile.h"
#include "settings/folders.h"
#include "settings/log.h"
#include "settings/prefs.h"
#include "settings/presetstore.h"

namespace {

constexpr int kProgramCode = 2612;

void LogAt(const char* text, int level) {
    if (Loggia* log = GetLoggiaUnchecked()) {
        if (level == Loggia::kError)
            log->Error(text);
        else
            log->Log(text, Loggia::kInfo);
    }
}

int PrefIntOr(int id, int fallback) {
    Prefs* prefs = GetPrefsUnchecked();
    return prefs ? prefs->GetInt(id) : fallback;
}

// A record of fewer than 14 attributes was written before the version was stored.
double SceneVersion(const Scene& scene) {
    if (scene.Count(tables::kSceneRecord) < 14) return 2004.0;
    const double v = scene.GetD(tables::kSceneRecord, 13);
    // Damaged records give no code that cannot be formatted.
    return std::isfinite(v) && std::fabs(v) < 1e6 ? v : 0.0;
}

int VersionCode(double version) { return int(std::lround((version - 2000.0) * 100.0)); }

void DeleteElements(Scene& scene, int attribute) {
    const int n = scene.Count(tables::kSceneRecord, attribute);
    if (n > 0) scene.DeleteAt(n, tables::kSceneRecord, attribute, 0);
}

// The rooms, floating windows and old viewport layouts of the scene, or the layout it names,
// as one change of the preset store.
void RestoreLayout(QuaI& app) {
    ProjectHooks& hooks = HooksOf(app);
    WFPresetStore* store = PresetStore();
    if (store) store->Lock();
    const int k40 = app.Count(tables::kSceneRecord, 40);
    const int k69 = app.Count(tables::kSceneRecord, 69);
    const int k97 = app.Count(tables::kSceneRecord, 97);
    StrBuf text;
    if (k40 != 0 || k69 != 0 || k97 != 0) {
        if (k40 != 0 || k69 != 0) {
            if (k69 > 0) hooks.LoadRoomsFromOldScene(app);
        }
        hooks.RestoreFloatingWindows(app);
        for (int a : {40, 41, 69, 97}) DeleteElements(app, a);
    } else {
        app.GetString(app.layoutName, tables::kSceneRecord, 42);
        if (store && !store->ReloadScenePresets(text)) store->ApplyCompleteToCurrent();
    }
    if (store) store->Accept("Quarvelin File Open");
    if (text.Length() > 0) LogAt(text.CStr(), Loggia::kInfo);
}

// What the load itself changed (the upgrades, the layout, the selection reload) is part of
// opening the file: no undo step takes it in, and the scene counts as unsaved when a counted
// upgrade ran, so that the save prompt backs the request to re-save.
void CloseLoadChanges(QuaI& app, bool upgraded) {
    app.DiscardPending();
    app.Reset();
    if (upgraded && app.unsavedCount == 0) app.unsavedCount = 1;
}

}  // namespace

int LoadProject(QuaI& app, const char* path, int flags) {
    const bool quiet = (flags & 2) != 0 || app.quietMode != 0;
    const bool keepLayout = (flags & 1) != 0;
    ProjectHooks& hooks = HooksOf(app);
    UIHost* host = app.Host();

    if (AskSaveChanges(app) == 0) return 0;
    if (!keepLayout) hooks.CloseAllFloatingWindows(app);

    app.activeShot = 0;
    app.activeObject = 0;
    // The old scene's composed paths must not answer for the new one.
    app.ClearPathCache();
    app.ResetRoot();
    const int r = ReadSceneFile(app, path, hooks.ReadRetryMs());
    if (r != 0) {
        app.fileName.Clear();
        int cam = -1;
        app.NewScene(cam);
        if (quiet) {
            if (app.quietMode) app.quietErrorText.AssignC("Failed to load project file.");
            LogAt("Failed to load project file.", Loggia::kError);
            CloseLoadChanges(app, false);
            return 0;
        }
        if (host) {
            if (r == 1)
                RecoverSceneFile(app, path);
            else
                host->MessageBox("Failed to load project file.", "Quarvelin", 48);
        }
    } else {
        app.fileName.AssignC(path);
    }

    ++app.sceneBusy;
    app.SelectionChanged();
    --app.sceneBusy;

    const double version = SceneVersion(app);
    const int code = VersionCode(version);
    if (version > ProgramVersionNumber()) {
        StrBuf text;
        text.Format("File is from a later version (%d) than your Quarvelin (%d); it may not load correctly.", code,
                    kProgramCode);
        if (quiet) {
            if (app.quietMode) app.quietErrorText.Assign(text);
            LogAt(text.CStr(), Loggia::kError);
            CloseLoadChanges(app, false);
            return 0;
        }
        if (host) host->MessageBox(text.CStr(), "Quarvelin", 48);
    }

    ++app.sceneBusy;
    const int changes = hooks.UpgradeLoadedScene(app, version);
    RemapSceneFiles(app);
    if (version < 2023.01) hooks.UpgradeUVCoordinates(app);
    if (changes > 0) app.ClearKeySelection();
    hooks.ReloadDeDupedMeshes(app);
    if (!keepLayout) {
        RestoreLayout(app);
        hooks.ApplyViewCacheOnLoad(app);
    }
    if (changes > 0) {
        StrBuf text;
        if (code != kProgramCode)
            text.Format("File version updated from %d to current (%d), please re-save.", code, kProgramCode);
        else
            text.AssignC("File updated to current version, please re-save.");
        if (quiet || PrefIntOr(178, 1) == 0) {
            LogAt(text.CStr(), Loggia::kInfo);
        } else if (host) {
            text.AppendC(" (See the Save/Export section of the preferences to disable this popup.)");
            host->MessageBox(text.CStr(), "Quarvelin", 64);
        }
    }
    --app.sceneBusy;
    CloseLoadChanges(app, changes > 0);
    app.loadTimeStamp = PerfCounter();
    return 1;
}
