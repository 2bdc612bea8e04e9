// The phases' notices and upgrade, installed on a scene.
#include "phases/phaseservices.h"

#include "phases/phasenodes.h"
#include "scene/masterservices.h"
#include "scene/quai.h"
#include "scene/tables.h"
#include "scenefile/postloadupgrades.h"
#include "solver/solverlog.h"

namespace {

constexpr int kPh = tables::kPhases;
// Lens channel 0 of the object results shares this list; older files kept constraint texts in it.
constexpr int kLegacyCnsText = 128;

// The notices arrive with a QuaScene while the node operations take a QuaI, so each override casts
// first. For a scene of another type the cast gives null and the notice does nothing.
class PhaseNoticesImpl final : public PhaseNotices {
public:
    void ObjectDeleted(QuaScene& sc, int64_t, int obj) override {
        if (QuaI* app = dynamic_cast<QuaI*>(&sc)) PhaseObjectDeleted(*app, obj);
    }
    void TrackerDeleted(QuaScene& sc, int t) override {
        if (QuaI* app = dynamic_cast<QuaI*>(&sc)) PhaseTrackerDeleted(*app, t);
    }
    void ShotDeleted(QuaScene& sc, int h) override {
        if (QuaI* app = dynamic_cast<QuaI*>(&sc)) PhaseShotDeleted(*app, h);
    }
    void ConstraintDeleted(QuaScene& sc, int c) override {
        if (QuaI* app = dynamic_cast<QuaI*>(&sc)) ForgetAdvCns(*app, c);
    }
};

class PhaseUpgradeImpl final : public PhaseUpgrade {
public:
    int UpgradeAllPhases(QuaI& app) override { return UpgradeLoadedPhases(app); }
};

// Both objects hold no data, so one of each serves any number of scenes; a scene keeps a plain
// pointer to them.
PhaseNoticesImpl notices;
PhaseUpgradeImpl upgrade;

int MoveLegacyCnsTexts(QuaI& sc) {
    int moved = 0;
    for (int n = 0; n < sc.Count(kPh); ++n) {
        if (sc.GetTypeAt(kPh, n, kLegacyCnsText) != DT_NOD) continue;
        for (int e = 0; e < sc.Count(kPh, n, kLegacyCnsText); ++e) {
            // The list also holds lens channels, so the element's type decides: strings move,
            // anything else stays where it is.
            if (sc.GetTypeAt(kPh, n, kLegacyCnsText, e) != DT_STR) continue;
            StrBuf text;
            sc.GetString(text, kPh, n, kLegacyCnsText, e);
            if (sc.GetTypeAt(kPh, n, phaseattr::kCnsText) != DT_NOD) sc.NewNodeTab(kPh, n, phaseattr::kCnsText);
            sc.SetS(text.CStr(), kPh, n, phaseattr::kCnsText, e);
            // Emptying the old element means a second run finds no string there and counts
            // nothing.
            sc.SetNodeAt(nullptr, kPh, n, kLegacyCnsText, e);
            ++moved;
        }
    }
    return moved;
}

}  // namespace

void InstallPhaseServices(QuaScene& scene) {
    scene.targets.phases = &notices;
    if (auto* app = dynamic_cast<QuaI*>(&scene)) app->seams.phaseUpgrade = &upgrade;
}

int UpgradeLoadedPhases(QuaI& scene) {
    // The texts move before the phases upgrade, so a phase's own upgrade already finds them under
    // kCnsText. A loop is logged but adds nothing to the count.
    int changes = MoveLegacyCnsTexts(scene);
    changes += UpgradeAllPhases(scene);
    if (HasPhaseCycle(scene)) SolverLogAppend(scene, "*** The phases loop back on themselves: the loop will not run.");
    return changes;
}
