/*
 * Builds one spline for each layer that passes the filters at the given frame, then tests points
 * against the union of those splines.
 */
#include "reproject/splinematte.h"

#include "scene/quascene.h"
#include "scene/rotooutlines.h"

SplineMatte::SplineMatte(QuaScene& sc, int obj, int f, bool garbage)
    : object(obj), shot(sc.GetShot(obj)), frame(f), aspect(sc.GetAspect(shot)) {
    const int count = sc.GetRotoLayerCount(shot);
    for (int i = 0; i < count; ++i) {
        int layer = -1;
        sc.GetRotoLayerId(layer, shot, i);
        if (layer < 0) continue;
        const int owner = sc.GetLayerObject(layer);
        // A garbage matte takes only layers with a negative owner; otherwise the owner must be
        // exactly obj.
        if (garbage ? owner >= 0 : owner != obj) continue;
        if (!sc.GetLayerAttr4(layer) || sc.IsLayerOff(layer) || !sc.IsLayerEnabledAt(layer, f)) continue;
        layers.push_back(layer);
        owners.push_back(owner);
        splines.push_back(std::make_unique<scene::Spline>(sc, layer, f, 0.001));
    }
}

SplineMatte::~SplineMatte() = default;

bool SplineMatte::Contains(double x, double y) const {
    // One spline containing the point is enough; without splines nothing is contained.
    for (size_t i = splines.size(); i-- > 0;)
        if (splines[i]->Contains(Vec2{aspect * x, y})) return true;
    return false;
}
