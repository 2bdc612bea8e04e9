/*
 * Locates one tracker's pattern at one frame with a coarse search, then a finer one on the
 * upsampled image. SearchTrackerPattern runs the coarse stage, narrows the request around its
 * result and passes it to RefineSearch, the light-invariant refinement or the neural stub.
 * SpotRefine skips the coarse stage and searches around a given position. Positions are normalised
 * frame coordinates outside and magnified pixels inside, with SearchWindowOf and
 * NormalisedOfMagnified converting between them. A result of 0 leaves the caller's position and
 * fom untouched.
 */
#include "tracking/searchtracker.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "scene/quascene.h"
#include "shot/views/samplepatch.h"
#include "tracking/coarsesearch.h"
#include "tracking/floatpatch.h"
#include "tracking/lightinvariant.h"
#include "tracking/patterncache.h"
#include "tracking/patternsearch.h"

namespace {

bool IsDarkOrBrightSpot(TrackerType type) { return type == TrackerType::BlackSpot || type == TrackerType::WhiteSpot; }

// The spot trackers' searches for a window of pw x ph; other types succeed where they stand.
int SpotSearchByType(const RectRgba16& search, TrackerType type, int pw, int ph, Vec2& offset, double& fom,
                     TrackerPatternCacheRec* rec) {
    const ImgRect window{0, 0, pw, ph};
    switch (type) {
    // Both spot polarities share one search and differ only in the sign passed: 1 for black, -1
    // for white.
    case TrackerType::BlackSpot: return SpotWindowSearch(search, window, offset, fom, 1, rec);
    case TrackerType::WhiteSpot: return SpotWindowSearch(search, window, offset, fom, -1, rec);
    case TrackerType::SymmetricSpot: return SymmetricSpotSearch(search, window, offset, fom);
    default: offset.Set(0, 0); return 1;
    }
}

}  // namespace

int NeuralSearchStub(QuaScene&, const TrackSearchRequest&, Vec2&, double&) { return kNeuralSearchMissing; }

TrackSearchRequest RefinementRequest(const TrackSearchRequest& request, const Vec2& coarse, bool widened) {
    TrackSearchRequest r = request;
    const int n = TrackFilterSize(request.filterSize);
    const double scale = widened ? 2.0 : 1.0;
    r.predicted = coarse;
    // One frame pixel is 2 / width in normalised units. With n = 2 and a width of 1920 the window
    // reaches 1.5 pixels each way, 2 * 3 / (2 * 1920) = 0.0015625, or twice that when widened.
    r.searchSize.Set(scale * 2 * (2 * n - 1) / (double(n) * request.width),
                     scale * 2 * (2 * n - 1) / (double(n) * request.height));
    return r;
}

int RefineSearch(QuaScene& scene, const TrackSearchRequest& request, Vec2& position, double& fom) {
    const int W = request.width, H = request.height, n = TrackFilterSize(request.filterSize);
    // SpotRefine passes the same factors, so both routes derive the same spot window from a given
    // tracker size.
    const double spot = IsDarkOrBrightSpot(request.type) ? 0.6 : 1.0;
    SearchWindow w;
    if (!SearchWindowOf(request, W, H, n, spot, w)) return 0;
    const int pw = w.pw, ph = w.ph, x0 = w.x0, y0 = w.y0, x1 = w.x1, y1 = w.y1, left = w.left, top = w.top;

    TrackerPatternCacheRec* rec = PatternCacheOf(scene, request.tracker);
    // Without a cache record or a valid slot the pattern belongs to this call and is freed below;
    // otherwise the cache keeps it and it must not be freed here.
    const bool ownPattern = !rec || request.slot < 0 || request.slot >= TrackerPatternCacheRec::kSlots;
    RectRgba16* pattern = RefinePatternFor(scene, rec, request.slot, request.shot, request.refFrame,
                                           ImgRect{left, top, left + pw, top + ph}, W, H, request.channel);
    if (!pattern) return 0;
    const ImgRect window{x0, y0, x1, y1};
    // The previous search image is taken out of the geometry cache before it is offered for reuse,
    // so the cache holds no pointer to it while it is being replaced.
    RectRgba16* recycled = request.geom ? request.geom->searchImage : nullptr;
    if (request.geom) request.geom->searchImage = nullptr;
    RectRgba16* search = ExtractChannelRgb16(
        SampleSupvPatch(scene, request.shot, request.frame, window, W, H, recycled), request.channel);
    Vec2 offset;
    double merit = 0.0;
    int result = 0;
    // For a pattern match the reported point keeps its place within the pattern, measured from the
    // pattern's left and top edges.
    double d[2] = {w.rx - left, w.ry - top};
    if (search) {
        if (request.type == TrackerType::PatternMatch)
            result = SadSearchRgb16(*search, *pattern, offset, merit);
        else {
            result = SpotSearchByType(*search, request.type, pw, ph, offset, merit, rec);
            // Spots are reported at the centre of the best window.
            d[0] = (pw - 1) / 2, d[1] = (ph - 1) / 2;
        }
    }
    // The image goes back to the cache even after a failed search; only a call without a cache
    // frees it.
    if (request.geom)
        request.geom->searchImage = search;
    else
        FreeSamplePatch(search);
    if (ownPattern) FreeSamplePatch(pattern);
    if (result == 0) return 0;
    // Window origin, point within the window and found offset add up in magnified pixels. With x0
    // = 100, a spot window of pw = 7 and an offset of 2.25, x is 100 + 3 + 2.25 = 105.25.
    position = NormalisedOfMagnified(x0 + d[0] + offset.x, y0 + d[1] + offset.y, W, H, n);
    fom = merit;
    return result;
}

int SpotRefine(QuaScene& scene, int t, int f, double radius, Vec2& position, double& fom) {
    const TrackerType type = scene.Trackers().GetType(t);
    TrackSearchRequest request;
    request.tracker = t;
    request.type = type;
    request.frame = f;
    request.refFrame = f;
    scene.Trackers().GetShot(request.shot, t);
    if (type == TrackerType::NeuralNet) return NeuralSearchStub(scene, request, position, fom);
    if (type == TrackerType::PatternMatch) return 0;
    if (request.shot < 0 || request.shot >= scene.GetShotCount()) return 0;
    const int n = TrackFilterSize(scene.GetSupvFilterSize(request.shot));
    scene.GetImageSize(request.shot, request.width, request.height);
    const int W = request.width, H = request.height;
    if (W < 1 || H < 1) return 0;
    request.filterSize = n;
    request.channel = TrackImageChannel(scene.Trackers().GetImageChannel(t));
    double wh[2] = {0, 0};
    scene.Trackers().GetSizeAtFrame(wh, t, f);
    request.size.Set(wh[0], wh[1]);
    // A radius of 0 still counts as given. One pixel at W = 2000 becomes 0.001 in normalised
    // units.
    if (radius >= 0) {
        request.searchSize.Set(2 * radius / W, 2 * radius / H);
    } else {
        scene.Trackers().GetSearchSizeAtFrame(wh, t, f);
        request.searchSize.Set(wh[0], wh[1]);
    }
    // The spot window sits around the position itself; it must fit the magnified frame.
    request.predicted = request.refPos = position;
    SearchWindow w;
    if (!SearchWindowOf(request, W, H, n, IsDarkOrBrightSpot(type) ? 0.6 : 1.0, w)) return 0;
    const ImgRect window{w.x0, w.y0, w.x1, w.y1};
    RectRgba16* search =
        ExtractChannelRgb16(SampleSupvPatch(scene, request.shot, f, window, W, H, nullptr), request.channel);
    if (!search) return 0;
    Vec2 offset;
    double merit = 0.0;
    const int result = SpotSearchByType(*search, type, w.pw, w.ph, offset, merit, PatternCacheOf(scene, t));
    FreeSamplePatch(search);
    if (result == 0) return 0;
    position = NormalisedOfMagnified(w.x0 + (w.pw - 1) / 2 + offset.x, w.y0 + (w.ph - 1) / 2 + offset.y, W, H, n);
    fom = merit;
    return result;
}

int SearchTrackerPattern(QuaScene& scene, const TrackSearchRequest& request, Vec2& position, double& fom) {
    Vec2 coarse;
    double coarseFom = 0.0;
    const bool invariant = request.lightingInvariant != 0;
    FloatPatch* invariantSearch = nullptr;
    const int found = invariant ? LICoarseSearch(scene, request, coarse, coarseFom, &invariantSearch)
                                : CoarseSearchRgb(scene, request, coarse, coarseFom);
    // Takes ownership of the patch the invariant coarse search may hand back, so each return below
    // frees it. It must outlive the refine calls, which read it.
    std::unique_ptr<FloatPatch> keep(invariantSearch);
    if (found == 0) return 0;
    // Without upsampling a pattern match has no finer image to search, so the coarse position is
    // final and is reported as 1 whatever non-zero code the coarse stage gave. Spot types still go
    // on to their shape search.
    if (TrackFilterSize(request.filterSize) == 1 && request.type == TrackerType::PatternMatch) {
        position = coarse;
        fom = coarseFom;
        return 1;
    }
    auto refine = [&](bool widened, Vec2& out, double& outFom) {
        const TrackSearchRequest r = RefinementRequest(request, coarse, widened);
        if (request.type == TrackerType::NeuralNet) return NeuralSearchStub(scene, r, out, outFom);
        if (invariant && request.type == TrackerType::PatternMatch)
            return invariantSearch ? LIRefineSearch(scene, r, out, outFom, *invariantSearch) : 0;
        return RefineSearch(scene, r, out, outFom);
    };
    Vec2 refined;
    double refinedFom = 0.0;
    int result = refine(false, refined, refinedFom);
    // On a border hit the true best may lie outside the window, so the search is repeated once,
    // around the same coarse point, at double size. The second code replaces the first, so a
    // failed retry fails the whole search.
    if (result == 2) result = refine(true, refined, refinedFom);
    // A negative or unknown code (the missing neural search's) is not a position.
    if (result != 1 && result != 2) return 0;
    position = refined;
    fom = refinedFom;
    return result;
}
