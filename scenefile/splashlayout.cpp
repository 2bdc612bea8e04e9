// The window layout used while the application starts: one "Splash" layout preset, made anew.
#include "scene/quai.h"
#include "scenefile/projectfiles.h"
#include "settings/presetstore.h"
#include "settings/presettree.h"

namespace {

// The viewport layouts of the scene's preset source, made when missing (inside a change).
WFPreset* ViewportLayouts(WFPresetStore& store) {
    return store.FindOrAddNamed(store.CurrentComplete(3), "Viewport Layouts", "Viewport Layouts");
}

}  // namespace

void CreateSplashLayout(QuaI& app) {
    if (WFPresetStore* store = PresetStore()) {
        store->Lock();
        if (WFPreset* layouts = ViewportLayouts(*store)) {
            const int old = layouts->FindChildByName("Splash");
            if (old >= 0) layouts->RemoveChild(old);
            auto* splash = new WFPreset();
            splash->name.AssignC("Splash");
            splash->type.AssignC("ViewLayout");
            layouts->AddChild(splash);
        }
        store->Accept("Create splash layout");
    }
    app.layoutName.AssignC("Splash");
}
