/*
 * Tags the blips of a run of frames with the object they belong to. For each frame it builds the
 * masks of the layers in force there, tests each blip against them, falls back on the image's mask
 * value if the shot uses alpha levels, and writes the whole list back in one call. It takes no
 * lock itself, so a caller sharing the scene with other threads must hold trackerLock, as
 * BlipShotRun::Process does.
 */
#include "tracking/blipassign.h"

#include <memory>
#include <vector>

#include "image/imgbuffer.h"
#include "scene/blipaccess.h"
#include "scene/quascene.h"
#include "scene/rotooutlines.h"
#include "scene/tables.h"
#include "shot/sources/shotframes.h"
#include "shot/views/rotomask.h"

namespace {

struct ActiveLayer {
    std::unique_ptr<scene::IRotoLayer> mask;
    int object = -1;
};

}  // namespace

void AssignBlipsToObjects(QuaScene& sc, int shot, int first, int last) {
    if (shot < 0 || shot >= sc.GetShotCount()) return;
    const double aspect = sc.GetAspect(shot);
    std::vector<int> objects;
    for (int o = 0; o < sc.Count(tables::kObjects); ++o)
        if (sc.Objects().GetShot(o) == shot) objects.push_back(o);
    std::vector<int> layers;
    for (int i = 0; i < sc.GetRotoLayerCount(shot); ++i) {
        // Reset on each turn, so an id that is not filled in fails the range check below.
        int layer = -1;
        sc.GetRotoLayerId(layer, shot, i);
        if (layer >= 0 && layer < sc.GetLayerCount()) layers.push_back(layer);
    }
    const bool alphaLevels = sc.UsesAlphaLevels(shot);

    for (int f = first; f <= last; ++f) {
        if (sc.IsFrameSkipped(shot, f) || !sc.HasBlipFrame(shot, f)) continue;
        ImgBuffer* image = alphaLevels ? GetFrameImage(sc, shot, f) : nullptr;
        std::vector<ActiveLayer> active;
        for (int layer : layers)
            if (!sc.IsLayerOff(layer) && sc.IsLayerEnabledAt(layer, f))
                active.push_back({CreateRotoLayer(sc, layer, f), sc.GetLayerObject(layer)});

        const int n = sc.GetBlipCount(shot, f);
        std::vector<BlipRec> blips(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i) {
            sc.GetBlip(shot, f, i, blips[size_t(i)]);
            BlipRec& b = blips[size_t(i)];
            int object = -1;
            bool covered = false;
            // Walks from the last layer to the first, so the later one wins where two overlap. A
            // covering layer without an object still ends the search: covered keeps the alpha
            // fallback from overruling it.
            for (auto it = active.rbegin(); it != active.rend(); ++it) {
                if (!it->mask->Contains({b.x * aspect, b.y})) continue;
                object = it->object;
                covered = true;
                break;
            }
            if (!covered && alphaLevels) {
                double u = 1.0;
                // Blip coordinates of -1 to 1 become pixel indices: at width 100, x = -0.51 gives
                // 24. Without an image u stays 1.0.
                if (image)
                    u = image->MaskAt((b.x + 1) * 0.5 * image->Width() - 0.5, (b.y + 1) * 0.5 * image->Height() - 0.5);
                for (int o : objects)
                    if (sc.IsAtSlotPosition(o, u)) object = o;
            }
            b.object = int16_t(object < 0 ? -1 : object);
        }
        sc.SetBlipList(shot, f, blips.data(), n);
        if (image) image->Release();
    }
}
