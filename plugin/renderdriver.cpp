// The effect's image requests: render, identity, region of definition and regions of
// interest, all starting from the lens state of the request's time.

#include "plugin/renderdriver.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <string>

#include "base/saturatedint.h"
#include "base/strbuf.h"
#include "openfx/support/ofxsImageEffect.h"
#include "plugin/lensdistortion.h"
#include "plugin/lensmap.h"
#include "plugin/rowbands.h"
#include "plugin/warp.h"
#include "settings/log.h"

namespace {

OfxRectI Intersect(const OfxRectI& a, const OfxRectI& b) {
    OfxRectI r{std::max(a.x1, b.x1), std::max(a.y1, b.y1), std::min(a.x2, b.x2), std::min(a.y2, b.y2)};
    if (r.x2 < r.x1) r.x2 = r.x1;
    if (r.y2 < r.y1) r.y2 = r.y1;
    return r;
}

bool IsEmpty(const OfxRectI& r) { return r.x1 >= r.x2 || r.y1 >= r.y2; }

bool SameRect(const OfxRectI& a, const OfxRectI& b) {
    return a.x1 == b.x1 && a.y1 == b.y1 && a.x2 == b.x2 && a.y2 == b.y2;
}

// Halves away from zero; NaN gives 0 and the rest is held inside int32.
int32_t RoundToInt32(double v) { return SaturatedInt32(std::round(v)); }

double PositiveOrOne(double v) { return v > 0.0 ? v : 1.0; }

// The largest source side taken as a size: the limit of the effect's own size controls.
constexpr double kMaxSourceSide = 65536.0;

int32_t ClampTo(int64_t v, int32_t high) { return int32_t(std::clamp<int64_t>(v, 0, high)); }

// The first failure of one render: its bands, on any thread, note why they failed, and the
// first reason goes to the core's log as one error line when the render is over. Without the
// core's log (there is none until a scene was loaded) nothing is written.
class FirstFailure {
public:
    explicit FirstFailure(double time) : time_(time) {}
    FirstFailure(const FirstFailure&) = delete;
    FirstFailure& operator=(const FirstFailure&) = delete;
    ~FirstFailure() {
        try {
            std::lock_guard lock(mutex_);
            if (!failed_) return;
            if (Loggia* log = GetLoggiaUnchecked()) {
                StrBuf line;
                line.Format("Lens Distortion: the render at time %g failed: %s", time_, why_.c_str());
                log->Error(line.CStr());
            }
        } catch (...) {
            // The render is over; nothing may reach the host.
        }
    }

    void Note(const char* why) noexcept {
        try {
            std::lock_guard lock(mutex_);
            if (failed_) return;
            failed_ = true;
            why_ = why;
        } catch (...) {
            // Noted without its reason: a band must not throw into the host's thread.
        }
    }

    bool Failed() const {
        std::lock_guard lock(mutex_);
        return failed_;
    }

private:
    const double time_;
    mutable std::mutex mutex_;
    bool failed_ = false;
    std::string why_;
};

}  // namespace

WindowRows WindowRowsOf(const OfxRectI& window, const ImageView& view) {
    const OfxRectI& b = view.bounds;
    return {int64_t(window.x1) - b.x1, int64_t(window.x2) - b.x1, int64_t(b.y2) - window.y2, int64_t(b.y2) - window.y1};
}

int32_t PixelBytesOf(const OFX::Image& image) {
    return image.getPixelComponentCount() * OFX::bytesPerComponent(image.getPixelDepth());
}

void ClearWindow(OFX::Image& image, const OfxRectI& window) {
    const OfxRectI c = Intersect(window, image.getBounds());
    const int32_t b = PixelBytesOf(image);
    if (IsEmpty(c) || b == 0) return;
    const std::size_t bytes = std::size_t(b) * std::size_t(int64_t(c.x2) - c.x1);
    for (int y = c.y1; y < c.y2; ++y)
        if (void* row = image.getPixelAddress(c.x1, y)) std::memset(row, 0, bytes);
}

void CopyThrough(const OFX::Image* source, OFX::Image& output, const OfxRectI& window) {
    if (!source || source->getPixelDepth() != output.getPixelDepth() ||
        source->getPixelComponentCount() != output.getPixelComponentCount()) {
        ClearWindow(output, window);
        return;
    }
    const int32_t b = PixelBytesOf(output);
    if (b == 0) {
        ClearWindow(output, window);
        return;
    }
    const OfxRectI c = Intersect(Intersect(window, output.getBounds()), source->getBounds());
    if (IsEmpty(c) || !SameRect(c, window)) ClearWindow(output, window);
    if (IsEmpty(c)) return;
    const std::size_t bytes = std::size_t(b) * std::size_t(int64_t(c.x2) - c.x1);
    for (int y = c.y1; y < c.y2; ++y) {
        const void* from = source->getPixelAddress(c.x1, y);
        void* to = output.getPixelAddress(c.x1, y);
        if (from && to) std::memcpy(to, from, bytes);
    }
}

// --- the effect's requests ---

ImageSize LensDistortionEffect::SourceSize(double time) const {
    if (!sourceClip_ || !sourceClip_->isConnected()) return {};
    const OfxRectD r = sourceClip_->getRegionOfDefinition(time);
    const double par = PositiveOrOne(sourceClip_->getPixelAspectRatio());
    const double w = (r.x2 - r.x1) / par, h = r.y2 - r.y1;
    // An infinite region (a generator's) or one larger than the size controls allow is no
    // image size at all: treated as no source size, never as a map of billions of pixels.
    if (!(w <= kMaxSourceSide && h <= kMaxSourceSide)) return {};
    return {RoundToInt32(w), RoundToInt32(h)};
}

LensState LensDistortionEffect::LensStateAt(double time, double renderScale) const {
    const ImageSize size = SourceSize(time);
    return LensState::FromParams(params_, time, size.width, size.height, renderScale);
}

void LensDistortionEffect::render(const OFX::RenderArguments& args) {
    FirstFailure failure(args.time);
    std::unique_ptr<OFX::Image> output;
    try {
        if (outputClip_) output = outputClip_->fetchImage(args.time);
    } catch (const std::exception& e) {
        failure.Note((std::string("no output image: ") + e.what()).c_str());
    } catch (...) {
        failure.Note("no output image");
    }
    if (!output) return;  // no image to draw in
    const OfxRectI window = args.renderWindow;

    // Whatever goes wrong, the window is left cleared and the host hears nothing; the log
    // has the first failure.
    try {
        std::unique_ptr<OFX::Image> source;
        if (sourceClip_ && sourceClip_->isConnected()) source = sourceClip_->fetchImage(args.time);

        const LensState state = LensStateAt(args.time, PositiveOrOne(args.renderScale.x));
        if (source && !state.IsIdentity()) {
            const ImageView outView = MakeImageView(output.get());
            const PixelView src = MakePixelView(MakeImageView(source.get()));
            PixelView dst = MakePixelView(outView);
            if (src.base && dst.base && src.depthCode == dst.depthCode && src.layout == dst.layout) {
                const std::shared_ptr<const QuarvelinLib::LensMap> map = GetLensMap(state);
                const int32_t filter = int32_t(state.filter);  // the warp numbers filters as the table does
                // Rows outside the output have nothing to write.
                const WindowRows rows = WindowRowsOf(window, outView);
                const int32_t left = ClampTo(rows.left, dst.width), right = ClampTo(rows.right, dst.width);
                const int32_t top = ClampTo(rows.top, dst.height), bottom = ClampTo(rows.bottom, dst.height);
                dst.streamed = StreamsOutput(src, dst, int64_t(right - left) * (bottom - top));
                const OutputAnchor anchor = OutputAnchorAt(args.time, args.renderScale, outView.bounds);
                dst.mapOriginX = anchor.x;
                dst.mapOriginY = anchor.y;
                const OfxAdapter::RowBandProcessor::BandFunction band = [&](int32_t first, int32_t count) {
                    try {
                        if (abort()) return;
                        if (!WarpBand(*map, filter, src, dst, WarpRect{left, first, right, first + count}))
                            failure.Note("a band could not be warped");
                    } catch (const std::exception& e) {
                        failure.Note(e.what());
                    } catch (...) {
                        failure.Note("a band failed");
                    }
                };
                if (left < right) OfxAdapter::RowBandProcessor::Run(top, bottom - top, band);
                if (failure.Failed()) ClearWindow(*output, window);
                return;
            }
        }
        CopyThrough(source.get(), *output, window);
    } catch (const std::exception& e) {
        ClearWindow(*output, window);
        failure.Note(e.what());
    } catch (...) {
        ClearWindow(*output, window);
        failure.Note("an unknown exception");
    }
}

bool LensDistortionEffect::isIdentity(const OFX::IsIdentityArguments& args, OFX::Clip*& identityClip,
                                      double& /*identityTime: stays the requested time*/) {
    if (!sourceClip_ || !sourceClip_->isConnected()) return false;
    if (!LensStateAt(args.time, PositiveOrOne(args.renderScale.x)).IsIdentity()) return false;
    identityClip = sourceClip_;
    return true;
}

bool LensDistortionEffect::OwnRegion(double time, OfxRectD& rod) const {
    if (!sourceClip_ || !sourceClip_->isConnected()) return false;
    // Canonical coordinates: the full-size lens state, whatever the render scale.
    const LensState state = LensStateAt(time, 1.0);
    const ImageSize in = state.InputSize(), out = state.OutputSize();
    if (out.width < 1 || out.height < 1 || out == in) return false;
    const OfxRectD r = sourceClip_->getRegionOfDefinition(time);
    const double par = PositiveOrOne(sourceClip_->getPixelAspectRatio());
    rod = {r.x1, r.y1, r.x1 + out.width * par, r.y1 + out.height};
    return true;
}

LensDistortionEffect::OutputAnchor LensDistortionEffect::OutputAnchorAt(double time, const OfxPointD& renderScale,
                                                                        const OfxRectI& bounds) const {
    // Without a source size the map has no region to stand in; the image's own corner stays.
    const ImageSize size = SourceSize(time);
    if (size.width < 1 || size.height < 1) return {};
    OfxRectD region;
    if (!OwnRegion(time, region)) region = sourceClip_->getRegionOfDefinition(time);  // the host's default
    const double par = PositiveOrOne(sourceClip_->getPixelAspectRatio());
    // Rounded, not floored: the corner of a region from pixel bounds may come back an ulp off.
    const int64_t left = RoundToInt32(region.x1 * PositiveOrOne(renderScale.x) / par);
    const int64_t top = RoundToInt32(region.y2 * PositiveOrOne(renderScale.y));
    auto held = [](int64_t v) { return int32_t(std::clamp<int64_t>(v, -(int64_t(1) << 30), int64_t(1) << 30)); };
    return {held(int64_t(bounds.x1) - left), held(top - bounds.y2)};
}

bool LensDistortionEffect::getRegionOfDefinition(const OFX::RegionOfDefinitionArguments& args, OfxRectD& rod) {
    return OwnRegion(args.time, rod);
}

void LensDistortionEffect::getRegionsOfInterest(const OFX::RegionsOfInterestArguments& args,
                                                OFX::RegionOfInterestSetter& rois) {
    // The lens may move any source pixel anywhere.
    if (!sourceClip_ || !sourceClip_->isConnected()) return;
    rois.setRegionOfInterest(*sourceClip_, sourceClip_->getRegionOfDefinition(args.time));
}
