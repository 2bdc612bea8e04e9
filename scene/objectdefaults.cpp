/*
 * Applies configured overrides to a new object and its shot. Four-character keys are turned into
 * codes, and each is tested for presence before it is read, so an absent key leaves the current
 * setting alone. The object's own settings come first, as they need no valid shot.
 */
#include "scene/objectdefaults.h"

#include "scene/quascene.h"
#include "scene/tables.h"
#include "settings/config.h"

void ApplyObjectConfigDefaults(QuaScene& scene, int obj) {
    const uint32_t section = uint32_t(scene.GetConfigSection(obj));
    const int shot = scene.Objects().GetShot(obj);
    const auto has = [&](const char* key) { return ConfigHas(section, FourCCFromText(key)) != 0; };
    const auto i = [&](const char* key) { return int(ConfigGetInt(section, FourCCFromText(key))); };
    const auto d = [&](const char* key) { return ConfigGetDouble(section, FourCCFromText(key)); };

    const char* tracking[3] = {"mtkl", "Mtkc", "mcov"};
    for (int e = 0; e < 3; ++e)
        if (has(tracking[e])) scene.SetI(i(tracking[e]), tables::kObjects, obj, 27, e);
    // The remaining setters address a shot row, so an object without a valid shot stops here.
    if (shot < 0 || shot >= scene.GetShotCount()) return;
    if (has("sbsz")) scene.SetBlipSizeS(shot, i("sbsz"));
    if (has("sthr")) scene.SetBlipThresholdS(shot, d("sthr"));
    if (has("sdns")) scene.SetBlipDensityS(shot, d("sdns"));
    if (has("smat")) scene.SetBlipMatchS(shot, d("smat"));
    if (has("smar")) scene.SetBlipMarginS(shot, d("smar"));
    if (has("bbsz")) scene.SetBlipSizeB(shot, i("bbsz"));
    if (has("bthr")) scene.SetBlipThresholdB(shot, d("bthr"));
    if (has("bdns")) scene.SetBlipDensityB(shot, d("bdns"));
    if (has("bmat")) scene.SetBlipMatchB(shot, d("bmat"));
    if (has("bmar")) scene.SetBlipMarginB(shot, d("bmar"));
}
