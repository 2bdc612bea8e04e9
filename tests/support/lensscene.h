#pragma once
// Scene files written by the core's own writer for the scene-loading tests: one camera (and
// its shot) with a lens of the chosen kind, constant or keyed over the shot's frames.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "scene/quai.h"
#include "settings/prefs.h"
#include "settings/presetstore.h"
#include "tests/support/objectscene.h"
#include "tests/support/prefsfixture.h"

namespace lensscene {

struct Spec {
    int kind = 2;
    bool animated = false;
    int first = 10, last = 12;
    int width = 1920, height = 1080;
    std::string workflow;  // the shot's lens-workflow text
    double padding[4] = {0, 0, 0, 0};
    double squeeze = 1.0;
    int shots = 1;                    // cameras (each with its shot)
    bool cyclicParents = false;       // every camera its neighbour's parent, in a ring
    bool dropLensAttributes = false;  // the first camera row ends before its lens attributes
    double aspect = 0;                // the shot's image aspect; 0 leaves the new shot's own
    double lensScale = 0;             // the shot's lens scale; 0 leaves the new shot's own
    bool keyedCentre = false;         // with animated, the centre (coefficients 6 and 7 of kinds 2 and 3) keyed too
};

// Whether coefficient i of the kind is keyed over the shot's first three frames.
inline bool Keyed(const Spec& spec, int i) {
    return spec.animated && (i == 0 || (spec.keyedCentre && (i == 6 || i == 7)));
}

// The value coefficient i of the kind gets at frame f: 0.01 (i + 1), and a keyed coefficient
// grows by 0.005 a frame over the shot's first three frames.
inline double CoefAt(const Spec& spec, int i, int f) {
    return 0.01 * (i + 1) + (Keyed(spec, i) ? 0.005 * (std::min(f, spec.first + 2) - spec.first) : 0.0);
}

// Writes the scene; the preferences the writer and the new camera read must exist.
inline void Write(const std::string& path, const Spec& spec) {
    QuaI scene;
    objectscene::MakeTables(scene);
    scene.SuspendUndo();
    for (int n = 0; n < spec.shots; ++n) {
        int cam = -1;
        scene.CreateCamera(cam);
        const int shot = scene.GetI(3, cam, 2);
        scene.SetI(spec.first, 1, shot, 2);
        scene.SetEndFrame(shot, spec.last);
        scene.SetLastImageWidth(shot, spec.width);
        scene.SetLastImageHeight(shot, spec.height);
        scene.SetSqueeze(shot, spec.squeeze);
        if (!spec.workflow.empty()) scene.SetS(spec.workflow.c_str(), 1, shot, 121);
        scene.SetPadding(shot, spec.padding);
        if (spec.aspect > 0) scene.SetAspect(shot, spec.aspect);
        if (spec.lensScale > 0) scene.SetPrepScale(shot, spec.lensScale);
        scene.SetLensKind(cam, spec.kind);
        if (spec.kind == 1) {
            scene.SetDistortion(cam, 0.02);
        } else {
            for (int i = 0; i < scene.GetLensCoefCount(cam); ++i) {
                if (Keyed(spec, i))
                    for (int f = spec.first; f <= std::min(spec.last, spec.first + 2); ++f)
                        scene.SetLensCoefKey(cam, i, f, CoefAt(spec, i, f));
                else
                    scene.SetLensCoefKey(cam, i, spec.first, CoefAt(spec, i, spec.first));
            }
        }
    }
    if (spec.cyclicParents)
        for (int n = 0; n < spec.shots; ++n) scene.SetI((n + 1) % spec.shots, 3, n, 1);
    if (spec.dropLensAttributes) scene.DeleteAt(1000, 3, 0, 11);
    scene.ResumeUndo();
    auto written = scene.WriteSceneFile(path.c_str());
    ASSERT_TRUE(written) << written.error();
}

// The preferences the writer needs, at their defaults, for a test's life.
struct WriterPrefs {
    WriterPrefs() {
        prefsfixture::CreateStandardPresetStore();
        CreateGlobalPrefs(0);
        Prefs::SetDefaults();
    }
    ~WriterPrefs() {
        DestroyGlobalPrefs();
        DestroyPresetStore();
    }
};

}  // namespace lensscene
