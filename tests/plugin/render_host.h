#pragma once
// What the render tests share: the built module loaded by the test host with one filter
// instance, images made and compared by pixel, and the lens model's own mapping of an output
// pixel to its source position, computed here from the lens record without the plug-in.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/vec3.h"
#include "lens/lenskind.h"
#include "lens/lensparams.h"
#include "lens/lensrec.h"
#include "ofxImageEffect.h"
#include "tools/ofxhost/ofxhost.h"

namespace rendertest {

using ofxhost::Image;
using ImagePtr = std::shared_ptr<Image>;

struct Format {
    const char* depth;
    const char* components;
};

inline double LimitOf(const char* depth) {
    return std::string(depth) == kOfxBitDepthByte ? 255.0 : std::string(depth) == kOfxBitDepthShort ? 65535.0 : 1.0;
}

inline ImagePtr MakeImage(OfxRectI bounds, const Format& f, Image::Rows rows = Image::Rows::BottomUp) {
    return std::make_shared<Image>(bounds, f.depth, f.components, rows);
}

// Every component of every pixel set from fn(x, y, c), x and y in OpenFX pixel coordinates.
template <class Fn>
void FillWith(Image& image, Fn fn) {
    const OfxRectI b = image.Bounds();
    for (int y = b.y1; y < b.y2; ++y)
        for (int x = b.x1; x < b.x2; ++x)
            for (int c = 0; c < image.ComponentCount(); ++c) image.Set(x, y, c, fn(x, y, c));
}

// A byte pattern no render writes by chance, to see which pixels a render left alone.
inline void FillBytes(Image& image, unsigned char value) {
    const OfxRectI b = image.Bounds();
    for (int y = b.y1; y < b.y2; ++y)
        std::memset(image.PixelAddress(b.x1, y), value, std::size_t(b.x2 - b.x1) * image.BytesPerPixel());
}

inline bool SamePixel(const Image& a, const Image& b, int x, int y) {
    return std::memcmp(a.PixelAddress(x, y), b.PixelAddress(x, y), std::size_t(a.BytesPerPixel())) == 0;
}

inline bool PixelIsBytes(const Image& image, int x, int y, unsigned char value) {
    const auto* p = static_cast<const unsigned char*>(image.PixelAddress(x, y));
    for (int i = 0; i < image.BytesPerPixel(); ++i)
        if (p[i] != value) return false;
    return true;
}

// Pixels of `window` where the two images differ, as "(x,y)" texts (at most a few).
inline std::string Differences(const Image& a, const Image& b, OfxRectI window) {
    std::string out;
    int n = 0;
    for (int y = window.y1; y < window.y2; ++y)
        for (int x = window.x1; x < window.x2; ++x)
            if (!SamePixel(a, b, x, y) && n++ < 5) out += "(" + std::to_string(x) + "," + std::to_string(y) + ") ";
    if (n > 5) out += "and " + std::to_string(n - 5) + " more";
    return out;
}

// The module with one instance in the filter context. Parameters are set without an action:
// every request reads them afresh.
class RenderHost {
public:
    explicit RenderHost(ofxhost::HostOptions options = {}) : host(options) {
        plugin = host.LoadPlugin(QUARVELIN_PLUGIN_BINARY);
        if (plugin.DescribeInContext(kOfxImageEffectContextFilter) != kOfxStatOK)
            throw std::runtime_error("describe in context failed");
        instance = plugin.CreateInstance(kOfxImageEffectContextFilter);
        if (!instance) throw std::runtime_error("no instance");
    }

    void Set(const std::string& name, std::vector<double> value) { instance->GetParam(name).SetValue(value); }
    ofxhost::Clip Source() const { return instance->GetClip(kOfxImageEffectSimpleSourceClipName); }
    ofxhost::Clip Output() const { return instance->GetClip(kOfxImageEffectOutputClipName); }
    void SetImages(ImagePtr source, ImagePtr output) {
        Source().SetImage(std::move(source));
        Output().SetImage(std::move(output));
    }
    OfxStatus Render(const ofxhost::RenderArgs& args = {}) { return instance->Render(args); }
    std::string Faults() const {
        std::string out;
        for (const auto& f : host.Faults()) out += ofxhost::ToString(f) + "\n";
        return out;
    }

    ofxhost::Host host;
    ofxhost::Plugin plugin;
    std::unique_ptr<ofxhost::Instance> instance;
};

// The parameters of a lens kind with every coefficient at the kind's default.
inline LensParams KindDefaults(int kind) {
    LensParams p;
    p.kind = kind;
    for (int i = 0; i < LensKindCoefCount(kind) && i < 23; ++i) p.coef[i] = LensKindCoefDefault(kind, i);
    return p;
}

// The lens model's mapping, for an output of w x h pixels and a source of the same size,
// pixel aspect 1, lens centre 0, zoom 1: the output pixel centre (x, row from the top) in
// normalised coordinates, through Distort (workflows that remove distortion: the source is
// the distorted image) or Undistort (workflows that apply it), back to source pixels.
struct LensModelMap {
    LensModelMap(const LensParams& params, int w, int h, bool apply)
        : lens(params, double(w) / h), width(w), height(h), applies(apply) {}

    Vec2 ToNorm(Vec2 p) const { return {(p.x + 0.5) * 2.0 / width - 1.0, (p.y + 0.5) * 2.0 / height - 1.0}; }
    Vec2 ToPixel(Vec2 n) const { return {(n.x + 1.0) * width / 2.0 - 0.5, (n.y + 1.0) * height / 2.0 - 0.5}; }

    // Output pixel -> source position; false where the lens cannot map it.
    bool SourceOf(Vec2 p, Vec2& s) const { return Map(p, s, applies); }
    // Source position -> output pixel: the other direction of the lens.
    bool OutputOf(Vec2 s, Vec2& p) const { return Map(s, p, !applies); }

    LensRec lens;
    int width, height;
    bool applies;

private:
    bool Map(Vec2 in, Vec2& out, bool undistort) const {
        Vec2 n = ToNorm(in), m;
        int valid = 1;
        if (undistort)
            lens.Undistort(m, n, 1.0, &valid);
        else
            lens.Distort(m, n, 1.0, &valid);
        out = ToPixel(m);
        return valid != 0;
    }
};

}  // namespace rendertest
