// Demonstration of the core built so far: an application object with one camera whose
// lens coefficients are keyed over a shot, read back frame by frame, changed inside a
// transaction and undone again. It becomes the plug-in render job later.
#include <cstdio>

#include "base/strbuf.h"
#include "lens/lenskind.h"
#include "scene/keychannel.h"
#include "scene/quascene.h"

namespace {

constexpr int kCameras = 3;
constexpr int kFirstCoef = 140;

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

}  // namespace

int main() {
    QuaI app;
    SetCurrentScene(&app);
    const int kind = 2;

    // A camera row whose coefficient attributes are keyed channels.
    app.SuspendUndo();
    app.NewNodeTab(kCameras);
    app.NewNodeTab(kCameras, 0);
    for (int i = 0; i < LensKindCoefCount(kind); ++i) {
        const GenKey dflt = {{LensKindCoefDefault(kind, i), 0, 0}, 0, 0};
        app.NewListHdr(DT_GENKEY, &dflt, sizeof dflt, kCameras, 0, kFirstCoef + i);
    }
    app.ResumeUndo();

    app.Begin();
    KeyChannel k1(&app, 0, kFirstCoef);
    k1.SetKeyScalar(0, -0.020);
    k1.SetKeyScalar(50, -0.035);
    k1.SetKeyScalar(100, -0.030);
    KeyChannel k2(&app, 0, kFirstCoef + 1);
    k2.SetKeyScalar(0, 0.004);
    app.Accept("Key lens coefficients");
    PrintLens(app, kind, "Keyed lens:");

    app.Begin();
    KeyChannel(&app, 0, kFirstCoef).SetKeyScalar(50, -0.050);
    app.Accept("Change k1 at frame 50");
    PrintLens(app, kind, "After the change:");

    StrBuf item;
    app.UndoItemName(item, 0);
    app.UndoStep();
    std::printf("Undid \"%s\"; unsaved changes: %s\n", item.CStr(), app.IsModified() ? "yes" : "no");
    PrintLens(app, kind, "After undo:");

    SetCurrentScene(nullptr);
    return 0;
}
