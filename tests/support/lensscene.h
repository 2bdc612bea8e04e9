#pragma once
// Scene files written by the core's own writer for the scene-loading tests: one camera (and
// its shot) with a lens of the chosen kind, constant or keyed over the shot's frames.

#include <string>
#include "scene/tables.h"
#include "scenefile/scenefile.h"
#include "settings/prefs.h"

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
bool Keyed(const Spec& spec, int i);

// The value coefficient i of the kind gets at frame f: 0.01 (i + 1), and a keyed coefficient
// grows by 0.005 a frame over the shot's first three frames.
double CoefAt(const Spec& spec, int i, int f);

// Writes the scene; the preferences the writer and the new camera read must exist.
void Write(const std::string& path, const Spec& spec);

// The preferences the writer needs, at their defaults, for a test's life.
struct WriterPrefs {
    WriterPrefs();
    ~WriterPrefs();
};

}  // namespace lensscene
