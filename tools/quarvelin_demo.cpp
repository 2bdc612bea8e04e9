// Demonstration of the core built so far: an application object with one camera whose
// lens coefficients are keyed over a shot, read back frame by frame, changed inside a
// transaction and undone again. Given a file name, it also saves a small scene for the
// plug-in: a 1920 x 1080 shot of frames 1 to 3 whose camera has an animated anamorphic lens.
#include <cstdio>
#include <string>

#include "base/strbuf.h"
#include "lens/lenskind.h"
#include "scene/keychannel.h"
#include "scene/quai.h"
#include "scene/tables.h"
#include "scenefile/scenefile.h"
#include "settings/prefs.h"
#include "settings/presetstore.h"

namespace {

void PrintLens(QuaI& app, int kind, const char* title) {
    AdvLensChannels channels;
    channels.Init(&app, kind, 0);
    std::printf("%s\n", title);
    for (int frame = 0; frame <= 100; frame += 20) {
        LensParams lens;
        channels.FillLens(frame, lens);
        StrBuf line;
        line.Format("  frame %3d  kind %d  k1 %+.5f  k2 %+.5f", frame, lens.kind, lens.coef[0], lens.coef[1]);
        std::printf("%s\n", line.CStr());
    }
}

// The preferences a new camera and the writer read, at their defaults.
void StartPreferences() {
    WFPresetStore* store = CreateEmptyPresetStore();
    store->SuppressUndo();
    for (const char* name : {"Built-in", "Facility", "User", "Scene"}) {
        auto* node = new WFPreset();
        node->name.AssignC(name);
        store->Root()->AddChild(node);
    }
    store->ResumeUndo();
    CreateGlobalPrefs(0);
    Prefs::SetDefaults();
}

int SaveLensScene(const char* path) {
    StartPreferences();
    QuaI scene;
    scene.SuspendUndo();
    for (int t = 0; t < tables::kCount; ++t) scene.NewNodeTab(t);
    int cam = -1;
    scene.CreateCamera(cam);
    const int shot = scene.GetI(tables::kObjects, cam, 2);
    scene.SetI(1, tables::kShots, shot, 2);  // first frame
    scene.SetEndFrame(shot, 3);
    scene.SetLastImageWidth(shot, 1920);
    scene.SetLastImageHeight(shot, 1080);
    const int kind = 5;  // anamorphic, merged 6th order
    scene.SetLensKind(cam, kind);
    for (int frame = 1; frame <= 3; ++frame) {
        scene.SetLensCoefKey(cam, 0, frame, -0.04 - 0.01 * frame);
        scene.SetLensCoefKey(cam, 1, frame, 0.01);
    }
    scene.ResumeUndo();
    auto saved = WriteSceneFile(scene, path);
    DestroyGlobalPrefs();
    DestroyPresetStore();
    if (!saved) {
        std::fprintf(stderr, "quarvelin-demo: cannot save %s: %s\n", path, saved.error().c_str());
        return 1;
    }
    std::printf("Saved %s: a camera with an animated anamorphic lens over frames 1 to 3\n", path);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    QuaI app;
    SetCurrentScene(&app);
    const int kind = 2;

    // A camera row whose coefficient attributes are keyed channels.
    app.SuspendUndo();
    app.NewNodeTab(tables::kObjects);
    app.NewNodeTab(tables::kObjects, 0);
    for (int i = 0; i < LensKindCoefCount(kind); ++i) {
        const GenKey dflt = {{LensKindCoefDefault(kind, i), 0, 0}, 0, 0};
        app.NewListHdr(DT_GENKEY, &dflt, sizeof dflt, tables::kObjects, 0, objectattr::kLensCoef0 + i);
    }
    app.ResumeUndo();

    app.Begin();
    KeyChannel k1(&app, 0, objectattr::kLensCoef0);
    k1.SetKeyScalar(0, -0.020);
    k1.SetKeyScalar(50, -0.035);
    k1.SetKeyScalar(100, -0.030);
    KeyChannel k2(&app, 0, objectattr::kLensCoef0 + 1);
    k2.SetKeyScalar(0, 0.004);
    app.Accept("Key lens coefficients");
    PrintLens(app, kind, "Keyed lens:");

    app.Begin();
    KeyChannel(&app, 0, objectattr::kLensCoef0).SetKeyScalar(50, -0.050);
    app.Accept("Change k1 at frame 50");
    PrintLens(app, kind, "After the change:");

    StrBuf item;
    app.UndoItemName(item, 0);
    app.UndoStep();
    std::printf("Undid \"%s\"; unsaved changes: %s\n", item.CStr(), app.IsModified() ? "yes" : "no");
    PrintLens(app, kind, "After undo:");

    SetCurrentScene(nullptr);
    return argc > 1 ? SaveLensScene(argv[1]) : 0;
}
