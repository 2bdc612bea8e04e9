/*
 * Reads shot values from a const scene without keeping any state. The named reads supply an
 * attribute number and a default to two typed helpers, while the camera search scans the object
 * table with the same raw reads.
 */
#include "scene/shotreads.h"

#include "scene/tables.h"
#include "settings/prefs.h"

namespace shotreads {

namespace {

// v starts as the default, so a read that writes nothing returns it.
double ReadD(const Scene& scene, int shot, int attribute, double dflt) {
    double v = dflt;
    scene.GetRaw(&v, sizeof v, tables::kShots, shot, attribute);
    return v;
}

int ReadI(const Scene& scene, int shot, int attribute, int dflt) {
    int v = dflt;
    scene.GetRaw(&v, sizeof v, tables::kShots, shot, attribute);
    return v;
}

}  // namespace

double Squeeze(const Scene& scene, int shot) { return ReadD(scene, shot, 15, 1.0); }
double Aspect(const Scene& scene, int shot) { return ReadD(scene, shot, 1, 16.0 / 9.0); }
int StartFrame(const Scene& scene, int shot) { return ReadI(scene, shot, 2, 0); }
int EndFrame(const Scene& scene, int shot) { return ReadI(scene, shot, 3, 9); }

int Length(const Scene& scene, int shot) {
    const int count = ReadI(scene, shot, 68, 10);
    const int mode = ReadI(scene, shot, 6, 0);
    // A count of 10 gives 20 in mode 1 or 2, and 10 otherwise.
    const int factor = (mode == 1 || mode == 2) ? 2 : 1;
    // A damaged count must not turn into an endless frame loop.
    if (count <= 0) return 0;
    // Capped before doubling, so the product is at most 2^29 and fits an int.
    if (count > (1 << 28)) return 1 << 28;
    return count * factor;
}

double BackWidth(const Scene& scene, int shot) { return ReadD(scene, shot, 14, 0.0); }

int FindShotCamera(const Scene& scene, int shot) {
    const int n = scene.Count(tables::kObjects);
    for (int i = 0; i < n; ++i) {
        // Starting at -1 keeps a row without a readable attribute 1 from matching, since i is
        // never negative.
        int parent = -1, s = -1;
        scene.GetRaw(&parent, sizeof parent, tables::kObjects, i, 1);
        scene.GetRaw(&s, sizeof s, tables::kObjects, i, 2);
        if (parent == i && s == shot) return i;
    }
    return -1;
}

int PrefInt(int id) {
    Prefs* prefs = GetPrefsUnchecked();
    return prefs ? prefs->GetInt(id) : 0;
}

double PrefDouble(int id) {
    Prefs* prefs = GetPrefsUnchecked();
    return prefs ? prefs->GetDouble(id) : 0.0;
}

}  // namespace shotreads
