// The geometry of a render, checked against the lens model itself: a chart of small dots is
// rendered through the built module and each dot's centroid must land where the lens
// record's Distort or Undistort puts the dot's centre; undistorting and redistorting gives
// the chart back; and a proxy render at half size shows the same lens as the full render.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "ofxImageEffect.h"
#include "render_host.h"

namespace {

using namespace rendertest;

constexpr int kW = 384, kH = 256, kSpacing = 32;
constexpr Format kFloatRGBA{kOfxBitDepthFloat, kOfxImageComponentRGBA};

// Dot centres in pixel positions (columns from the left, rows from the top).
std::vector<Vec2> DotCentres() {
    std::vector<Vec2> dots;
    for (int j = 0; j < kH / kSpacing; ++j)
        for (int i = 0; i < kW / kSpacing; ++i)
            dots.push_back({kSpacing / 2.0 + kSpacing * i, kSpacing / 2.0 + kSpacing * j});
    return dots;
}

// Gaussian dots of width sigma on black, alpha 1.
ImagePtr DotChart(double sigma) {
    ImagePtr chart = MakeImage({0, 0, kW, kH}, kFloatRGBA);
    FillWith(*chart, [sigma](int x, int y, int c) {
        if (c == 3) return 1.0;
        const double row = kH - 1 - y;
        const double cx = kSpacing * std::floor(x / double(kSpacing)) + kSpacing / 2.0;
        const double cy = kSpacing * std::floor(row / double(kSpacing)) + kSpacing / 2.0;
        return std::exp(-((x - cx) * (x - cx) + (row - cy) * (row - cy)) / (2 * sigma * sigma));
    });
    return chart;
}

// Intensity-weighted centroid of the red in a square around a pixel position.
Vec2 Centroid(const Image& image, Vec2 around, int radius) {
    const int x0 = int(std::lround(around.x)), r0 = int(std::lround(around.y));
    double sum = 0, sx = 0, sy = 0;
    for (int r = r0 - radius; r <= r0 + radius; ++r)
        for (int x = x0 - radius; x <= x0 + radius; ++x) {
            const double v = image.Get(x, kH - 1 - r, 0);
            sum += v;
            sx += v * x;
            sy += v * r;
        }
    return {sx / sum, sy / sum};
}

struct Lens {
    const char* name;
    int model;
    std::vector<std::pair<const char*, double>> params;  // the effect's parameters
    LensParams record;                                   // the same lens for the lens record
};

LensParams WithCoefficients(int kind, std::vector<std::pair<int, double>> coefs) {
    LensParams p = KindDefaults(kind);
    for (auto [i, v] : coefs) p.coef[i] = v;
    return p;
}

LensParams Classic(double quadratic) {
    LensParams p;
    p.quadratic = quadratic;
    return p;
}

const std::vector<Lens>& Lenses() {
    static const std::vector<Lens> lenses = {
        {"Radial 4th-order", 2, {{"r4C2", 0.1}, {"r4C4", 0.02}}, WithCoefficients(2, {{0, 0.1}, {3, 0.02}})},
        {"Std. Radial 4th-order", 3, {{"r4C2", -0.08}}, WithCoefficients(6, {{0, -0.08}})},
        {"Classic", 0, {{"classicQuadratic", 0.05}}, Classic(0.05)},
        {"Fisheye, Equidistant", 9, {{"fishC2", 0.02}}, WithCoefficients(10, {{0, 0.02}})},
    };
    return lenses;
}

void UseLens(RenderHost& h, const Lens& lens, int workflow, int filter) {
    h.Set("lensModel", {double(lens.model)});
    for (auto [name, value] : lens.params) h.Set(name, {value});
    h.Set("workflow", {double(workflow)});
    h.Set("filter", {double(filter)});
}

ImagePtr Render(RenderHost& h, ImagePtr source, const ofxhost::RenderArgs& args = {}) {
    const OfxRectI b = source->Bounds();
    ImagePtr output = MakeImage(b, kFloatRGBA);
    h.SetImages(source, output);
    EXPECT_EQ(h.Render(args), kOfxStatOK);
    return output;
}

TEST(ChartTest, EveryDotLandsWhereTheLensModelMapsItsCentre) {
    struct Case {
        int lens, workflow, filter;
    };
    // Workflow 0 removes the distortion (the dot moves by Undistort), workflow 1 applies it
    // (by Distort).
    const Case cases[] = {
        {0, 0, 3}, {0, 1, 3}, {1, 0, 3}, {1, 1, 1}, {2, 0, 3}, {2, 1, 4}, {3, 0, 3}, {3, 1, 2},
    };
    const ImagePtr chart = DotChart(1.2);
    for (const Case& c : cases) {
        RenderHost h;
        const Lens& lens = Lenses()[c.lens];
        SCOPED_TRACE(::testing::Message() << lens.name << ", workflow " << c.workflow << ", filter " << c.filter);
        UseLens(h, lens, c.workflow, c.filter);
        const ImagePtr output = Render(h, chart);
        const LensModelMap map(lens.record, kW, kH, c.workflow == 1);
        // Sub-pixel: the weight tables' 1/64-pixel phases and the dots' own distortion leave a
        // few hundredths of a pixel.
        double moved = 0;
        int measured = 0;
        for (const Vec2& dot : DotCentres()) {
            Vec2 p;
            if (!map.OutputOf(dot, p)) continue;
            if (p.x < 8 || p.x > kW - 9 || p.y < 8 || p.y > kH - 9) continue;
            const Vec2 m = Centroid(*output, p, 5);
            const double error = std::hypot(m.x - p.x, m.y - p.y);
            EXPECT_LT(error, 0.1) << "dot (" << dot.x << "," << dot.y << ") expected at (" << p.x << "," << p.y
                                  << "), found at (" << m.x << "," << m.y << ")";
            moved = std::max(moved, std::hypot(p.x - dot.x, p.y - dot.y));
            ++measured;
        }
        EXPECT_GT(measured, 40);
        EXPECT_GT(moved, 3.0);  // the lens moves dots by pixels, so the check has teeth
        EXPECT_EQ(h.Faults(), "");
    }
}

TEST(ChartTest, UndistortingThenRedistortingReturnsTheChart) {
    const ImagePtr chart = DotChart(2.0);
    for (int l : {0, 1, 2}) {
        RenderHost h;
        const Lens& lens = Lenses()[l];
        SCOPED_TRACE(lens.name);
        UseLens(h, lens, 0, 3);
        const ImagePtr undistorted = Render(h, chart);
        UseLens(h, lens, 1, 3);
        const ImagePtr back = Render(h, undistorted);
        double worst = 0, changed = 0;
        for (int y = kH / 8; y < kH * 7 / 8; ++y)
            for (int x = kW / 8; x < kW * 7 / 8; ++x)
                for (int c = 0; c < 4; ++c) {
                    worst = std::max(worst, std::fabs(back->Get(x, y, c) - chart->Get(x, y, c)));
                    changed = std::max(changed, std::fabs(undistorted->Get(x, y, c) - chart->Get(x, y, c)));
                }
        // Two Lanczos-3 resamplings of dots two pixels wide.
        EXPECT_LT(worst, 0.03);
        EXPECT_GT(changed, 0.5);
        EXPECT_EQ(h.Faults(), "");
    }
}

// The lens map works in normalised coordinates, so a render at half size needs the same
// coefficients as the full one; only the sizes scale.
TEST(ChartTest, AProxyRenderMatchesTheFullSizeRenderDownsampled) {
    // A smooth chart, sampled at each resolution's own pixel centres: half-size pixel i
    // lies at full-size position 2i + 0.5.
    auto chartAt = [](int w, int h, double step) {
        ImagePtr image = MakeImage({0, 0, w, h}, kFloatRGBA);
        FillWith(*image, [step](int x, int y, int c) {
            if (c == 3) return 1.0;
            const double fx = step * x + (step - 1) / 2, fy = step * y + (step - 1) / 2;
            return 0.5 + 0.4 * std::sin(2 * M_PI * fx / 40.0 + c) * std::cos(2 * M_PI * fy / 36.0);
        });
        return image;
    };
    struct Case {
        const char* name;
        int model;
        std::vector<std::pair<const char*, double>> params;
    };
    const Case cases[] = {
        {"Radial 4th-order off centre", 2, {{"r4C2", 0.1}, {"r4C4", 0.05}}},
        {"Fisheye, Equisolid", 10, {{"fishC2", 0.05}, {"fishC4", -0.02}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RenderHost h;
        h.Set("lensModel", {double(c.model)});
        for (auto [name, value] : c.params) h.Set(name, {value});
        h.Set("lensCentre", {0.05, -0.04});
        h.Set("filter", {3});
        const ImagePtr full = Render(h, chartAt(kW, kH, 1.0));
        ImagePtr halfSource = chartAt(kW / 2, kH / 2, 2.0);
        ImagePtr half = MakeImage({0, 0, kW / 2, kH / 2}, kFloatRGBA);
        h.SetImages(halfSource, half);
        h.Source().SetRegionOfDefinition({0, 0, double(kW), double(kH)});  // canonical: the full size
        ASSERT_EQ(h.Render({.window = {}, .scale = {0.5, 0.5}}), kOfxStatOK);

        double worst = 0;
        int compared = 0;
        for (int y = 2; y < kH / 2 - 2; ++y)
            for (int x = 2; x < kW / 2 - 2; ++x) {
                bool whole = half->Get(x, y, 3) > 0.9999;
                double down[3] = {};
                for (int dy = 0; dy < 2; ++dy)
                    for (int dx = 0; dx < 2; ++dx) {
                        whole = whole && full->Get(2 * x + dx, 2 * y + dy, 3) > 0.9999;
                        for (int k = 0; k < 3; ++k) down[k] += full->Get(2 * x + dx, 2 * y + dy, k) / 4;
                    }
                if (!whole) continue;
                ++compared;
                for (int k = 0; k < 3; ++k) worst = std::max(worst, std::fabs(down[k] - half->Get(x, y, k)));
            }
        EXPECT_GT(compared, kW * kH / 8);
        EXPECT_LT(worst, 0.03);  // a rescaled lens moves this chart by pixels: differences of 0.1 and more
        EXPECT_EQ(h.Faults(), "");
    }
}

}  // namespace
