/*
 * Builds a scene in memory from a Spec and saves it, taking the coefficients from Keyed and CoefAt
 * so that a test can check a loaded file against the same two functions. Image settings go to each
 * camera's shot and the lens to the camera itself.
 */
#include "tests/support/lensscene.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "scene/quai.h"
#include "scene/tables.h"
#include "scenefile/scenefile.h"
#include "settings/presetstore.h"
#include "tests/support/objectscene.h"
#include "tests/support/prefsfixture.h"

namespace lensscene {

bool Keyed(const Spec& spec, int i) { return spec.animated && (i == 0 || (spec.keyedCentre && (i == 6 || i == 7))); }

// The frame is capped at first + 2, so a keyed value holds from there on: with first 10,
// coefficient 0 is 0.01, 0.015 and 0.02 at frames 10, 11 and 12, and still 0.02 at 20.
double CoefAt(const Spec& spec, int i, int f) {
    return 0.01 * (i + 1) + (Keyed(spec, i) ? 0.005 * (std::min(f, spec.first + 2) - spec.first) : 0.0);
}

void Write(const std::string& path, const Spec& spec) {
    QuaI scene;
    objectscene::MakeTables(scene);
    scene.SuspendUndo();
    for (int n = 0; n < spec.shots; ++n) {
        int cam = -1;
        scene.CreateCamera(cam);
        const int shot = scene.GetI(tables::kObjects, cam, 2);
        scene.SetI(spec.first, tables::kShots, shot, 2);
        scene.SetEndFrame(shot, spec.last);
        scene.SetLastImageWidth(shot, spec.width);
        scene.SetLastImageHeight(shot, spec.height);
        scene.SetSqueeze(shot, spec.squeeze);
        if (!spec.workflow.empty()) scene.SetS(spec.workflow.c_str(), tables::kShots, shot, shotattr::kLensWorkflow);
        scene.SetPadding(shot, spec.padding);
        if (spec.aspect > 0) scene.SetAspect(shot, spec.aspect);
        if (spec.lensScale > 0) scene.SetPrepScale(shot, spec.lensScale);
        scene.SetLensKind(cam, spec.kind);
        if (spec.kind == 1) {
            scene.SetDistortion(cam, 0.02);
        } else {
            for (int i = 0; i < scene.GetLensCoefCount(cam); ++i) {
                // Keys stop at the shot's last frame, so a one-frame shot gets a single key.
                if (Keyed(spec, i))
                    for (int f = spec.first; f <= std::min(spec.last, spec.first + 2); ++f)
                        scene.SetLensCoefKey(cam, i, f, CoefAt(spec, i, f));
                else
                    scene.SetLensCoefKey(cam, i, spec.first, CoefAt(spec, i, spec.first));
            }
        }
    }
    // Runs once all the cameras exist: three shots give rows 0, 1, 2 the parents 1, 2, 0, and a
    // single shot becomes its own parent.
    if (spec.cyclicParents)
        for (int n = 0; n < spec.shots; ++n) scene.SetI((n + 1) % spec.shots, tables::kObjects, n, 1);
    if (spec.dropLensAttributes) scene.DeleteAt(1000, tables::kObjects, 0, objectattr::kLensMode);
    scene.ResumeUndo();
    auto written = WriteSceneFile(scene, path.c_str());
    // A failed write ends this function alone; the calling test runs on unless it checks for a
    // fatal failure.
    ASSERT_TRUE(written) << written.error();
}

WriterPrefs::WriterPrefs() {
    prefsfixture::CreateStandardPresetStore();
    CreateGlobalPrefs(0);
    Prefs::SetDefaults();
}

WriterPrefs::~WriterPrefs() {
    DestroyGlobalPrefs();
    DestroyPresetStore();
}

}  // namespace lensscene
