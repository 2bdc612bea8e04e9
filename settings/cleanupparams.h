#pragma once
// The seven settings of the tracker clean-up tool, carried as one record between the
// preferences (ids 277-283), the scene record (fields 86-92, with 93 marking a scene that
// holds them) and the tool.

#include <cstdint>

class Prefs;
class Scene;

struct CleanupParams {
    double uithres = 2.0;     // bad-frame threshold in hpix, or the desired percentage
    double hierr = 0.3;       // allowed fraction of bad frames of a high-error tracker
    double neterr = 2.0;      // threshold on a tracker's total error, in hpix
    int32_t shortFrames = 6;  // valid frames a tracker needs
    double farish = 5.0;      // perspective shift in hpix a tracker needs to not be far
    int32_t fixes = -326;     // the fixes the tool makes (the tool's bits)
    int32_t showing = 0;      // the items the tool shows (the tool's bits)

    // Stores the fields into prefs; outside an open change, as one change "Save cleanup
    // settings", inside one as part of it.
    void SaveToPrefs(Prefs& prefs) const;
    // From the process-wide preferences; missing values read 0.
    void LoadPrefs();
    // The two scene-record forms are defined with the scene (scene library).
    // Writes scene-record fields 86-92 (undoable), then field 93 = 1.
    void StoreInScene(Scene& scene) const;
    // From fields 86-92 of the current scene; unchanged when there is no current scene.
    void LoadFromScene();
    // From fields 86-92 of the given scene.
    void LoadFromScene(const Scene& scene);
};
