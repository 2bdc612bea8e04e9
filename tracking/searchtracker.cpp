#include "tracking/searchtracker.h"

#include <algorithm>
#include <cmath>

#include "scene/quascene.h"
#include "shot/views/samplepatch.h"
#include "tracking/coarsesearch.h"
#include "tracking/patterncache.h"
#include "tracking/patternsearch.h"

namespace {

constexpr double kPixelLimit = 1e7;

bool IsDarkOrBrightSpot(int type) { return type == int(TrackerType::BlackSpot) || type == int(TrackerType::WhiteSpot); }

}  // namespace

int NeuralSearchStub(QuaScene&, const TrackSearchRequest&, Vec2&, double&) { return kNeuralSearchMissing; }

TrackSearchRequest RefinementRequest(const TrackSearchRequest& request, const Vec2& coarse, bool widened) {
    TrackSearchRequest r = request;
    const int n = std::max(1, request.filterSize);
    const double scale = widened ? 2.0 : 1.0;
    r.predicted = coarse;
    r.searchSize.Set(scale * 2 * (2 * n - 1) / (double(n) * request.width),
                     scale * 2 * (2 * n - 1) / (double(n) * request.height));
    return r;
}

int RefineSearch(QuaScene& scene, const TrackSearchRequest& request, Vec2& position, double& fom) {
    const int W = request.width, H = request.height, n = std::max(1, request.filterSize);
    if (W < 1 || H < 1 || W > int(kPixelLimit / n) || H > int(kPixelLimit / n)) return 0;
    const int Wu = n * (W - 1) + 1, Hu = n * (H - 1) + 1;
    const double spot = IsDarkOrBrightSpot(request.type) ? 0.6 : 1.0;
    SearchWindow w;
    if (!SearchWindowOf(request, Wu, Hu, spot, w)) return 0;
    const int pw = w.pw, ph = w.ph, x0 = w.x0, y0 = w.y0, x1 = w.x1, y1 = w.y1, left = w.left, top = w.top;
    const double rx = w.rx, ry = w.ry;

    TrackerPatternCacheRec* rec = PatternCacheOf(scene, request.tracker);
    const bool ownPattern = !rec || request.slot < 0 || request.slot >= TrackerPatternCacheRec::kSlots;
    RectRgba16* pattern = RefinePatternFor(scene, rec, request.slot, request.shot, request.refFrame,
                                           ImgRect{left, top, left + pw, top + ph}, W, H, request.channel);
    if (!pattern) return 0;
    const ImgRect window{x0, y0, x1, y1};
    RectRgba16* recycled = request.geom ? request.geom->searchImage : nullptr;
    if (request.geom) request.geom->searchImage = nullptr;
    RectRgba16* search = ExtractChannelRgb16(
        SampleSupvPatch(scene, request.shot, request.frame, window, W, H, recycled), request.channel);
    Vec2 offset;
    double merit = 0.0;
    int result = 0;
    double d[2] = {rx - left, ry - top};
    const ImgRect spotWindow{0, 0, pw, ph};
    if (search) {
        switch (request.type) {
        case int(TrackerType::PatternMatch): result = SadSearchRgb16(*search, *pattern, offset, merit); break;
        case int(TrackerType::BlackSpot): result = SpotWindowSearch(*search, spotWindow, offset, merit, 1, rec); break;
        case int(TrackerType::WhiteSpot): result = SpotWindowSearch(*search, spotWindow, offset, merit, -1, rec); break;
        case int(TrackerType::SymmetricSpot): result = SymmetricSpotSearch(*search, spotWindow, offset, merit); break;
        default: result = 1; break;
        }
        // Spots are reported at the centre of the best window.
        if (request.type != int(TrackerType::PatternMatch)) d[0] = (pw - 1) / 2, d[1] = (ph - 1) / 2;
    }
    if (request.geom)
        request.geom->searchImage = search;
    else
        FreeSamplePatch(search);
    if (ownPattern) FreeSamplePatch(pattern);
    if (result == 0) return 0;
    position.Set((x0 + d[0] + offset.x + 0.5) * 2 / Wu - 1, (y0 + d[1] + offset.y + 0.5) * 2 / Hu - 1);
    fom = merit;
    return result;
}

int SearchTrackerPattern(QuaScene& scene, const TrackSearchRequest& request, Vec2& position, double& fom) {
    Vec2 coarse;
    double coarseFom = 0.0;
    // The lighting-invariant stages plug in here when they land; until then the plain search.
    if (CoarseSearchRgb(scene, request, coarse, coarseFom) == 0) return 0;
    if (request.filterSize == 1 && request.type == int(TrackerType::PatternMatch)) {
        position = coarse;
        fom = coarseFom;
        return 1;
    }
    auto refine = [&](bool widened, Vec2& out, double& outFom) {
        const TrackSearchRequest r = RefinementRequest(request, coarse, widened);
        if (request.type == int(TrackerType::NeuralNet)) return NeuralSearchStub(scene, r, out, outFom);
        return RefineSearch(scene, r, out, outFom);
    };
    Vec2 refined;
    double refinedFom = 0.0;
    int result = refine(false, refined, refinedFom);
    if (result == 2) result = refine(true, refined, refinedFom);
    // A negative or unknown code (the missing neural search's) is not a position.
    if (result != 1 && result != 2) return 0;
    position = refined;
    fom = refinedFom;
    return result;
}
