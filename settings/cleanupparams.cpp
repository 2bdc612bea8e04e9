/*
 * Copies seven settings between the record and consecutive preference ids, each addressed as a
 * base plus an offset. Saving and loading must keep the same offset and the same number type for a
 * field, or a value returns in another field.
 */
#include "settings/cleanupparams.h"

#include "settings/prefs.h"

namespace {

// Preferences 277-283 hold the fields in the order of the record (as do scene-record fields
// 86-92).
constexpr int kFirstPref = 277;

}  // namespace

void CleanupParams::SaveToPrefs(Prefs& prefs) const {
    // Only a change begun here is ended here; one already open stays open for its owner to end.
    const bool own = !Prefs::IsChanging();
    if (own) Prefs::BeginChange();
    prefs.SetDouble(uithres, kFirstPref + 0);
    prefs.SetDouble(hierr, kFirstPref + 1);
    prefs.SetDouble(neterr, kFirstPref + 2);
    prefs.SetInt(shortFrames, kFirstPref + 3);
    prefs.SetDouble(farish, kFirstPref + 4);
    prefs.SetInt(fixes, kFirstPref + 5);
    prefs.SetInt(showing, kFirstPref + 6);
    if (own) prefs.EndChange("Save cleanup settings");
}

void CleanupParams::LoadPrefs() {
    Prefs& prefs = GetPrefs();
    uithres = prefs.GetDouble(kFirstPref + 0);
    hierr = prefs.GetDouble(kFirstPref + 1);
    neterr = prefs.GetDouble(kFirstPref + 2);
    shortFrames = prefs.GetInt(kFirstPref + 3);
    farish = prefs.GetDouble(kFirstPref + 4);
    fixes = prefs.GetInt(kFirstPref + 5);
    showing = prefs.GetInt(kFirstPref + 6);
}
