// The render requests of the built module, driven by the test host: what a render writes in
// every format and filter, when it copies or clears instead, how its rows go to the host's
// threads, and the identity and region answers.

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "ofxImageEffect.h"
#include "render_host.h"

namespace {

using namespace rendertest;

// The tests pick formats by index, so the order matters: depths come in pairs with RGBA at the
// even index and RGB at the odd one. kFormats[3] is 16-bit RGB and kFormats[4] is float RGBA.
constexpr Format kFormats[] = {
    {kOfxBitDepthByte, kOfxImageComponentRGBA},  {kOfxBitDepthByte, kOfxImageComponentRGB},
    {kOfxBitDepthShort, kOfxImageComponentRGBA}, {kOfxBitDepthShort, kOfxImageComponentRGB},
    {kOfxBitDepthFloat, kOfxImageComponentRGBA}, {kOfxBitDepthFloat, kOfxImageComponentRGB},
};
// Indexed by the value given to the "filter" parameter, as is kFilterReach below; the names
// themselves only label failure messages.
constexpr const char* kFilterNames[] = {"Nearest", "Bilinear", "Lanczos-2", "Lanczos-3", "Mitchell-Netravali"};
// How far outside the source area (which ends half a pixel past the edge pixels' centres) a
// filter still reaches a source pixel.
constexpr double kFilterReach[] = {0.0, 0.5, 1.5, 2.5, 1.5};

// The abort test cuts the height into bands of four rows, so kH has to stay a multiple of 4 (48
// rows make 12 bands).
constexpr int kW = 64, kH = 48;
constexpr OfxRectI kBounds{0, 0, kW, kH};
constexpr double kC2 = 0.25;  // Radial 4th-order: pushes the output's corners outside the source

// Radial 4th-order (model 2) with only C2, as the lens record sees it.
LensParams Radial4(double c2) {
    // For this lens the record's number and the "lensModel" value that UseRadial4 sets are both 2,
    // so the map built from the record can predict what the module renders.
    LensParams p = KindDefaults(2);
    p.coef[0] = c2;
    return p;
}

// Sets all four parameters on each call, so a filter or workflow left out goes back to Lanczos-2
// and workflow 0 rather than keeping an earlier value. Zoom, centre and sizes are left alone;
// tests set those themselves.
void UseRadial4(RenderHost& h, double c2, int filter = 2, int workflow = 0) {
    h.Set("lensModel", {2});
    h.Set("r4C2", {c2});
    h.Set("filter", {double(filter)});
    h.Set("workflow", {double(workflow)});
}

// A constant pixel of each depth; float colours outside 0..1 pass the float store untouched.
std::vector<double> ConstantPixel(const Format& f) {
    // Copied into a string so that the == below compares the text of the depth names and not their
    // addresses.
    const std::string d = f.depth;
    std::vector<double> v = d == kOfxBitDepthByte    ? std::vector<double>{153, 17, 250, 200}
                            : d == kOfxBitDepthShort ? std::vector<double>{40000, 123, 65535, 50000}
                                                     : std::vector<double>{0.6, -0.25, 2.5, 0.75};
    // Cuts the alpha off for RGB, so the vector has one value for each component of the format.
    v.resize(std::size_t(std::string(f.components) == kOfxImageComponentRGBA ? 4 : 3));
    return v;
}

// A repeatable pattern from 0 up to 96/97 of the limit. Pixel (10, 5), component 1 gives 70 + 65 +
// 5 = 140, which is 43 modulo 97, so 43/97 of the limit. Coordinates must not be negative, since
// fmod would then return negative values.
double Pattern(int x, int y, int c, double limit) {
    return std::fmod(x * 7.0 + y * 13.0 + c * 5.0, 97.0) / 97.0 * limit;
}

// Pixels whose source position lies in the source area, and pixels whose source lies beyond
// the filter's reach, under the lens record's own mapping.
struct PixelClasses {
    // Both lists hold (x, y) with y counted upward, ready for Image access. A pixel close to a
    // boundary, or one outside the source but within the filter's reach, is in neither list,
    // because its exact value is not predicted here.
    std::vector<std::pair<int, int>> inside, beyond;
};

// Maps each output pixel through the lens and measures how far its source position lies outside
// the source area. The map counts rows from the top, while the lists count them from the bottom.
PixelClasses Classify(const LensModelMap& map, double reach) {
    PixelClasses out;
    for (int row = 0; row < kH; ++row)
        for (int x = 0; x < kW; ++x) {
            Vec2 s;
            const bool ok = map.SourceOf({double(x), double(row)}, s);
            // Pixel centres sit on whole numbers, so the source spans -0.5 to 63.5 across. Each
            // term is negative inside and positive outside: a source x of 65 gives dx = 1.5, which
            // is beyond for Nearest (reach 0) but in neither list for Lanczos-2 (reach 1.5).
            const double dx = std::max(-0.5 - s.x, s.x - (kW - 0.5)), dy = std::max(-0.5 - s.y, s.y - (kH - 0.5));
            const double d = std::max(dx, dy);
            const int y = kH - 1 - row;  // OpenFX rows count upward
            // The margin of 0.05 pixel on both tests keeps rounding differences between this map
            // and the module from deciding a pixel's class. A failed mapping never counts as
            // inside, whatever s holds.
            if (ok && d < -0.05)
                out.inside.emplace_back(x, y);
            else if (!ok || d > reach + 0.05)
                out.beyond.emplace_back(x, y);
        }
    return out;
}

// Renders twice for each format and filter. With C2 at 0 the output must equal a patterned source
// exactly; with kC2 a constant source must stay constant wherever the lens lands inside it and
// turn to zero bytes beyond the filter's reach.
TEST(RenderTest, EveryFormatAndFilterCopiesAnIdentityAndKeepsAConstantImageConstantToItsEdges) {
    RenderHost h;
    const LensModelMap map(Radial4(kC2), kW, kH, false);
    PixelClasses classes[5];
    for (int f = 0; f < 5; ++f) {
        // The classes depend on the lens and the filter's reach but not on the pixel format, so
        // they are worked out once for each filter.
        classes[f] = Classify(map, kFilterReach[f]);
        // Without these floors a lens that left a list empty would let the pixel loops below pass
        // without checking anything.
        ASSERT_GT(classes[f].inside.size(), std::size_t(kW * kH / 2));
        ASSERT_GT(classes[f].beyond.size(), 20u);
    }
    for (std::size_t fi = 0; fi < std::size(kFormats); ++fi) {
        const Format& format = kFormats[fi];
        // Alternates the row order with the format, so both memory layouts are rendered without
        // doubling the number of runs.
        const Image::Rows rows = fi % 2 ? Image::Rows::TopDown : Image::Rows::BottomUp;
        const double limit = LimitOf(format.depth);
        const std::vector<double> constant = ConstantPixel(format);
        for (int filter = 0; filter < 5; ++filter) {
            SCOPED_TRACE(::testing::Message()
                         << format.depth << " " << format.components << " " << kFilterNames[filter]);
            ImagePtr source = MakeImage(kBounds, format, rows), output = MakeImage(kBounds, format, rows);
            h.SetImages(source, output);

            FillWith(*source, [&](int x, int y, int c) { return Pattern(x, y, c, limit); });
            // Fills the output with a byte that is neither the cleared value nor the expected
            // picture, so a pixel the render skips shows up as a difference.
            FillBytes(*output, 0x5A);
            UseRadial4(h, 0.0, filter);
            ASSERT_EQ(h.Render(), kOfxStatOK);
            EXPECT_EQ(Differences(*source, *output, kBounds), "");

            source->Fill(constant);
            FillBytes(*output, 0x5A);
            UseRadial4(h, kC2, filter);
            ASSERT_EQ(h.Render(), kOfxStatOK);
            for (int c = 0; c < output->ComponentCount(); ++c) {
                // A limit of 1.0 marks the float format, which may be off by one part in a
                // million, scaled up for values above 1: 2.5 allows 2.5e-6. The integer formats
                // must match exactly.
                const double tolerance = limit == 1.0 ? 1e-6 * std::max(1.0, std::fabs(constant[c])) : 0.0;
                // Inside pixels come as near as 0.05 pixel to the source's edge, where a wide
                // filter also covers positions with no source pixel. The constant survives there
                // only if the missing samples do not pull the result towards zero.
                for (auto [x, y] : classes[filter].inside)
                    ASSERT_NEAR(output->Get(x, y, c), constant[c], tolerance) << "(" << x << "," << y << ") c" << c;
            }
            for (auto [x, y] : classes[filter].beyond)
                ASSERT_TRUE(PixelIsBytes(*output, x, y, 0)) << "(" << x << "," << y << ")";
        }
    }
    EXPECT_EQ(h.Faults(), "");
}

// Unmapped pixels are found by asking the map directly, because the beyond list would also take in
// pixels that do map, only very far away. The inside list then shows that the rest of the picture
// was really drawn.
TEST(RenderTest, PixelsTheLensCannotMapAreTransparentBlack) {
    // An equidistant fisheye drawn from a rectilinear source: the output's corners lie beyond
    // a half-sphere and have no source at all.
    LensParams fisheye = KindDefaults(10);
    fisheye.coef[4] = 2.0;  // Scale
    // The last argument is true to go with workflow 1 below, as false goes with workflow 0 in the
    // test above.
    const LensModelMap map(fisheye, kW, kH, true);
    PixelClasses classes = Classify(map, 100.0);
    std::vector<std::pair<int, int>> unmapped;
    for (int row = 0; row < kH; ++row)
        for (int x = 0; x < kW; ++x) {
            Vec2 s;
            if (!map.SourceOf({double(x), double(row)}, s)) unmapped.emplace_back(x, kH - 1 - row);
        }
    ASSERT_GT(unmapped.size(), 20u);
    ASSERT_GT(classes.inside.size(), 20u);

    RenderHost h;
    // The parameter takes 9 where the lens record above uses 10, so the two numberings cannot be
    // swapped for this lens.
    h.Set("lensModel", {9});
    h.Set("fishScale", {2.0});
    h.Set("workflow", {1});
    // One format of each depth, with 16-bit standing for RGB and the other two for RGBA.
    for (const Format& format : {kFormats[0], kFormats[3], kFormats[4]}) {
        SCOPED_TRACE(::testing::Message() << format.depth << " " << format.components);
        ImagePtr source = MakeImage(kBounds, format), output = MakeImage(kBounds, format);
        h.SetImages(source, output);
        source->Fill(ConstantPixel(format));
        FillBytes(*output, 0x5A);
        ASSERT_EQ(h.Render(), kOfxStatOK);
        for (auto [x, y] : unmapped) ASSERT_TRUE(PixelIsBytes(*output, x, y, 0)) << "(" << x << "," << y << ")";
        // This can tell drawn from cleared because ConstantPixel has no zero in its components.
        for (auto [x, y] : classes.inside) ASSERT_FALSE(PixelIsBytes(*output, x, y, 0)) << "(" << x << "," << y << ")";
    }
    EXPECT_EQ(h.Faults(), "");
}

// The integer stores are the float result clamped to 0 and the limit and rounded half up;
// the float store keeps undershoot and overshoot of the colours and limits alpha to 1.
TEST(RenderTest, TheStoreRoundsAndClampsTheFilteredValuesOfEachDepth) {
    // Renders the same picture in an integer format and in float with equal numbers in the source,
    // then predicts each integer pixel from the float one. The float render thus serves as the
    // unrounded result of the filter.
    RenderHost h;
    // The float source also gets values up to 255 or 65535 instead of 1, so its output compares
    // with the integer output without any scaling.
    auto render = [&](const Format& f, double high) {
        ImagePtr source = MakeImage(kBounds, f), output = MakeImage(kBounds, f);
        // Hard edges make the Lanczos filters ring below 0 and above the top value; the alpha
        // holds the same edges as the red, in the same units.
        FillWith(*source, [&](int x, int y, int c) {
            // Green is a checkerboard of 3 by 5 pixel cells, blue a flat half value (127 for 255),
            // and red and alpha are vertical stripes four pixels wide.
            if (c == 1) return ((x / 3 + y / 5) % 2) * high;
            if (c == 2) return std::floor(high * 0.5);
            return ((x / 4) % 2) * high;
        });
        h.SetImages(source, output);
        // A non-fatal check, because the fatal ASSERT form returns void and cannot be used in a
        // lambda that returns an image.
        EXPECT_EQ(h.Render(), kOfxStatOK);
        return output;
    };
    // Works in single precision: with a limit of 255, -3.2 gives 0, 100.5 gives 101 and 260 gives
    // 255. Negative values are gone before the cast, so its truncation acts as a floor.
    auto store = [](double v, double limit) {
        const float f = float(v);
        return f < 0.0f ? 0.0 : f > float(limit) ? limit : double(int32_t(f + 0.5f));
    };
    struct Case {
        Format integer;
        double high;
    };
    const Case cases[] = {{kFormats[0], 255.0}, {kFormats[2], 65535.0}};
    for (int filter = 0; filter < 5; ++filter) {
        // Any C2 other than zero keeps the render from being taken for an identity, which would
        // copy the source and filter nothing.
        UseRadial4(h, 0.03, filter);
        for (const Case& c : cases) {
            SCOPED_TRACE(::testing::Message() << c.integer.depth << " " << kFilterNames[filter]);
            ImagePtr integer = render(c.integer, c.high);
            ImagePtr real = render({kOfxBitDepthFloat, kOfxImageComponentRGBA}, c.high);
            double lowest = 0.0, highest = 0.0;
            for (int y = 0; y < kH; ++y)
                for (int x = 0; x < kW; ++x) {
                    for (int k = 0; k < 3; ++k) {
                        const double v = real->Get(x, y, k);
                        lowest = std::min(lowest, v);
                        highest = std::max(highest, v);
                        ASSERT_EQ(integer->Get(x, y, k), store(v, c.high)) << "(" << x << "," << y << ") c" << k;
                    }
                    // Same edges as the red: the integer alpha is the red's store; the float
                    // alpha is the red limited to 1.
                    ASSERT_EQ(integer->Get(x, y, 3), store(real->Get(x, y, 0), c.high));
                    // Only the top is limited: where the red undershoots below 0, the float alpha
                    // carries the same negative value.
                    ASSERT_EQ(real->Get(x, y, 3), std::min(real->Get(x, y, 0), 1.0));
                }
            // Shows that the clamping above was really put to work: for the 8-bit values the float
            // result must fall below -2.55 and rise above 257.55. This is asked only of the two
            // Lanczos filters.
            if (filter >= 2 && filter <= 3) {
                EXPECT_LT(lowest, -0.01 * c.high);
                EXPECT_GT(highest, 1.01 * c.high);
            }
        }
    }
    EXPECT_EQ(h.Faults(), "");
}

// The render reports success in these cases and fills the window with zero bytes instead of
// converting the format or failing.
TEST(RenderTest, MismatchedFormatsAndAMissingSourceClearTheWindow) {
    enum class Source { Image, NoImage, Disconnected };
    struct Case {
        const char* name;
        Source source;
        Format in, out;
    };
    const Case cases[] = {
        {"8-bit into 16-bit", Source::Image, kFormats[0], kFormats[2]},
        {"float RGB into float RGBA", Source::Image, kFormats[5], kFormats[4]},
        {"16-bit RGBA into 16-bit RGB", Source::Image, kFormats[2], kFormats[3]},
        {"connected without an image", Source::NoImage, kFormats[0], kFormats[0]},
        {"not connected", Source::Disconnected, kFormats[4], kFormats[4]},
    };
    for (const Case& c : cases)
        for (double c2 : {0.0, kC2}) {
            SCOPED_TRACE(::testing::Message() << c.name << ", C2 " << c2);
            RenderHost h;
            UseRadial4(h, c2);
            ImagePtr source = MakeImage(kBounds, c.in), output = MakeImage(kBounds, c.out);
            // The added 1 keeps each source value above zero, so a pixel that was copied by
            // mistake cannot pass for a cleared one.
            FillWith(*source, [&](int x, int y, int k) { return Pattern(x, y, k, LimitOf(c.in.depth)) + 1; });
            FillBytes(*output, 0x5A);
            h.SetImages(source, output);
            // Comes after SetImages, which attaches a source, so that the source is then taken
            // away again.
            if (c.source == Source::NoImage) h.Source().SetImage(nullptr);
            if (c.source == Source::Disconnected) h.Source().SetConnected(false);
            ASSERT_EQ(h.Render(), kOfxStatOK);
            for (int y = 0; y < kH; ++y)
                for (int x = 0; x < kW; ++x) ASSERT_TRUE(PixelIsBytes(*output, x, y, 0)) << "(" << x << "," << y << ")";
            EXPECT_EQ(h.Faults(), "");
        }
}

// The lens distorts here, so an output equal to the source shows that the render fell back to a
// copy and did not warp.
TEST(RenderTest, FormatsTheWarpDoesNotTakeAreCopiedThroughUnwarped) {
    struct Case {
        Format format;
        double low, high;
    };
    const Case cases[] = {{{kOfxBitDepthHalf, kOfxImageComponentRGBA}, 0.0, 0.75},
                          {{kOfxBitDepthByte, kOfxImageComponentAlpha}, 1.0, 255.0}};
    for (const auto& [f, low, high] : cases) {
        SCOPED_TRACE(::testing::Message() << f.depth << " " << f.components);
        RenderHost h;
        UseRadial4(h, kC2);
        ImagePtr source = MakeImage(kBounds, f), output = MakeImage(kBounds, f);
        // Spreads the pattern over low to high: the 8-bit alpha runs from 1 to about 252, so it
        // has no zero that could be mistaken for a cleared pixel.
        FillWith(*source, [&](int x, int y, int c) { return low + Pattern(x, y, c, high - low); });
        FillBytes(*output, 0x5A);
        h.SetImages(source, output);
        ASSERT_EQ(h.Render(), kOfxStatOK);
        EXPECT_EQ(Differences(*source, *output, kBounds), "");
        EXPECT_EQ(h.Faults(), "");
    }
}

// Renders the whole image first as the reference, then only the window into a marked output.
// Inside the window the two must agree, and outside it the 0x5A bytes must survive, for the warp,
// the copy and the clear.
TEST(RenderTest, OnlyTheRenderWindowIsWritten) {
    enum class Path { Warp, Copy, Clear };
    const OfxRectI window{5, 7, 40, 30};
    const Format f = kFormats[4];
    for (Path path : {Path::Warp, Path::Copy, Path::Clear})
        for (Image::Rows rows : {Image::Rows::BottomUp, Image::Rows::TopDown}) {
            SCOPED_TRACE(::testing::Message() << "path " << int(path) << ", rows " << int(rows));
            RenderHost h;
            // C2 alone chooses between the warp and the copy; the clear path starts as a copy and
            // is made by disconnecting the source later.
            UseRadial4(h, path == Path::Warp ? kC2 : 0.0, 3);
            ImagePtr source = MakeImage(kBounds, f, rows), output = MakeImage(kBounds, f, rows);
            ImagePtr whole = MakeImage(kBounds, f, rows);
            FillWith(*source, [&](int x, int y, int c) { return Pattern(x, y, c, 1.0); });
            h.SetImages(source, whole);
            ASSERT_EQ(h.Render(), kOfxStatOK);
            // The first render ran with the source connected, so its picture is replaced by zero
            // bytes, the result expected once the source is gone.
            if (path == Path::Clear) {
                FillBytes(*whole, 0);
                h.Source().SetConnected(false);
            }
            FillBytes(*output, 0x5A);
            h.Output().SetImage(output);
            ASSERT_EQ(h.Render({.window = window}), kOfxStatOK);
            for (int y = 0; y < kH; ++y)
                for (int x = 0; x < kW; ++x) {
                    // Windows are half open: x2 and y2 lie just outside, so this one covers 35 by
                    // 23 pixels.
                    const bool in = x >= window.x1 && x < window.x2 && y >= window.y1 && y < window.y2;
                    if (in)
                        ASSERT_TRUE(SamePixel(*output, *whole, x, y)) << "(" << x << "," << y << ")";
                    else
                        ASSERT_TRUE(PixelIsBytes(*output, x, y, 0x5A)) << "(" << x << "," << y << ")";
                }
            EXPECT_EQ(h.Faults(), "");
        }
}

// Output positions count from the output's region of definition, so a host that hands an
// image larger than the region, one off its corner, or one tile at a time gets the pixels of
// the whole image at the same places.
TEST(RenderTest, AnOutputPixelIsTheSameWhateverBoundsTheHostHands) {
    const Format f = kFormats[4];
    struct Case {
        const char* name;
        std::vector<double> undistorted;  // 80 x 60: a region larger than the source
        OfxRectI region;
        std::vector<OfxRectI> images;  // each rendered with its bounds as the window
    };
    const OfxRectI large{0, 0, 80, 60};
    const Case cases[] = {
        {"bounds equal to the window", {0, 0}, kBounds, {{10, 5, 40, 30}, {0, 40, 64, 48}}},
        {"bounds larger than the region", {0, 0}, kBounds, {{-8, -6, 72, 56}}},
        {"bounds starting left of or below the region", {0, 0}, kBounds, {{-1, 0, 8, 4}, {3, -2, 20, 9}}},
        {"tiles", {0, 0}, kBounds, {{0, 0, 32, 24}, {32, 0, 64, 24}, {0, 24, 32, 48}, {32, 24, 64, 48}}},
        {"a larger region in tiles",
         {80, 60},
         large,
         {{0, 0, 40, 30}, {40, 0, 80, 30}, {0, 30, 40, 60}, {40, 30, 80, 60}}},
        {"a larger region in a larger image", {80, 60}, large, {{-4, -3, 84, 66}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RenderHost h;
        UseRadial4(h, kC2, 3);
        h.Set("undistortedSize", c.undistorted);
        ImagePtr source = MakeImage(kBounds, f);
        FillWith(*source, [&](int x, int y, int k) { return Pattern(x, y, k, 1.0); });
        // The reference covers exactly the region of definition; each part is then compared with
        // it at the same coordinates.
        ImagePtr whole = MakeImage(c.region, f);
        h.SetImages(source, whole);
        ASSERT_EQ(h.Render(), kOfxStatOK);
        for (const OfxRectI& b : c.images) {
            SCOPED_TRACE(::testing::Message() << b.x1 << "," << b.y1 << "," << b.x2 << "," << b.y2);
            ImagePtr part = MakeImage(b, f, Image::Rows::TopDown);
            h.Output().SetImage(part);
            ASSERT_EQ(h.Render({.window = b}), kOfxStatOK);
            // Only pixels within the region have a reference, so the part is cut to it: bounds of
            // {-8, -6, 72, 56} leave {0, 0, 64, 48}. What lies in the margin is not checked.
            const OfxRectI in{std::max(b.x1, c.region.x1), std::max(b.y1, c.region.y1), std::min(b.x2, c.region.x2),
                              std::min(b.y2, c.region.y2)};
            EXPECT_EQ(Differences(*part, *whole, in), "");
        }
        EXPECT_EQ(h.Faults(), "");
    }
}

// The source sits off the origin inside a larger output, which tells a copy by coordinates from
// one that lines up the corners of the two images.
TEST(RenderTest, ACopyTakesWhatTheSourceCoversAndClearsTheRestOfTheWindow) {
    const Format f = kFormats[1];
    const OfxRectI sourceBounds{10, 5, 74, 53}, outputBounds{0, 0, 80, 60};
    struct Case {
        OfxRectI window;
    };
    // In turn: the whole output, a window wholly inside the source, one reaching past the output
    // on all sides, and one above the source's top at 53, where there is nothing to copy.
    const Case cases[] = {{outputBounds}, {{20, 10, 50, 40}}, {{-10, -10, 90, 70}}, {{0, 54, 80, 60}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << c.window.x1 << "," << c.window.y1 << "," << c.window.x2 << "," << c.window.y2);
        RenderHost h;  // the default lens does not distort: an identity on the source's size
        ImagePtr source = MakeImage(sourceBounds, f), output = MakeImage(outputBounds, f, Image::Rows::TopDown);
        // Values start at 1, so a copied pixel differs from a cleared one.
        FillWith(*source, [&](int x, int y, int k) { return Pattern(x, y, k, 254.0) + 1; });
        FillBytes(*output, 0x5A);
        h.SetImages(source, output);
        ASSERT_EQ(h.Render({.window = c.window}), kOfxStatOK);
        for (int y = outputBounds.y1; y < outputBounds.y2; ++y)
            for (int x = outputBounds.x1; x < outputBounds.x2; ++x) {
                const bool inWindow = x >= c.window.x1 && x < c.window.x2 && y >= c.window.y1 && y < c.window.y2;
                const bool inSource =
                    x >= sourceBounds.x1 && x < sourceBounds.x2 && y >= sourceBounds.y1 && y < sourceBounds.y2;
                if (inWindow && inSource)
                    ASSERT_TRUE(SamePixel(*output, *source, x, y)) << "(" << x << "," << y << ")";
                else
                    ASSERT_TRUE(PixelIsBytes(*output, x, y, inWindow ? 0 : 0x5A)) << "(" << x << "," << y << ")";
            }
        EXPECT_EQ(h.Faults(), "");
    }
}

// --- threads and abort ---

class RenderThreadsTest : public ::testing::Test {
protected:
    // Renders the reference on one processor and checks that no multi-thread call was made, so the
    // tests compare threaded output with plain inline output. The lens and source stay set for the
    // tests; only the output image is swapped for a marked one.
    void SetUp() override {
        UseRadial4(h, kC2, 3);
        source = MakeImage(kBounds, f);
        FillWith(*source, [&](int x, int y, int c) { return Pattern(x, y, c, 1.0); });
        reference = MakeImage(kBounds, f);
        h.host.SetCpuCount(1);
        h.SetImages(source, reference);
        ASSERT_EQ(h.Render(), kOfxStatOK);
        ASSERT_TRUE(h.host.MultiThreadCalls().empty());
        output = MakeImage(kBounds, f);
        FillBytes(*output, 0x5A);
        h.Output().SetImage(output);
    }

    const Format f = kFormats[4];
    RenderHost h;
    ImagePtr source, reference, output;
};

// The threads asked for are the smaller of the processors and the chunks of four rows, rounded up.
// Five rows make two chunks, so eight processors still give 2; 48 rows make twelve, so three
// processors give 3. A single chunk, or a render already on a host thread, makes no call.
TEST_F(RenderThreadsTest, RowsGoToTheHostsThreadsOrStayInlineAndGiveTheSamePixels) {
    struct Case {
        const char* name;
        unsigned cpus;
        OfxRectI window;
        bool spawned, refuse;
        unsigned threadsAsked;  // 0: no multi-thread call
        OfxStatus status;
    };
    const Case cases[] = {
        {"five rows on eight processors: two chunks", 8, {0, 10, kW, 15}, false, false, 2, kOfxStatOK},
        {"four rows: one chunk, inline", 8, {0, 10, kW, 14}, false, false, 0, kOfxStatOK},
        {"the whole image on three", 3, kBounds, false, false, 3, kOfxStatOK},
        {"one row", 8, {0, 20, kW, 21}, false, false, 0, kOfxStatOK},
        {"from a host thread", 8, kBounds, true, false, 0, kOfxStatOK},
        {"the host refuses", 8, kBounds, false, true, 8, kOfxStatFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        h.host.SetCpuCount(c.cpus);
        h.host.SetRefuseMultiThread(c.refuse);
        // Drops the calls of the case before, so the count below belongs to this render alone.
        h.host.ClearMultiThreadCalls();
        FillBytes(*output, 0x5A);
        ASSERT_EQ(h.Render({.window = c.window, .onSpawnedThread = c.spawned}), kOfxStatOK);
        EXPECT_EQ(Differences(*output, *reference, c.window), "");
        const auto calls = h.host.MultiThreadCalls();
        if (c.threadsAsked == 0) {
            EXPECT_TRUE(calls.empty());
        } else {
            ASSERT_EQ(calls.size(), 1u);
            EXPECT_EQ(calls[0].requested, c.threadsAsked);
            EXPECT_EQ(calls[0].status, c.status);
        }
    }
    EXPECT_EQ(h.Faults(), "");
}

// The host is asked about an abort once for each chunk, before it writes. Chunks that get a yes
// leave their rows alone, and a chunk already under way finishes.
TEST_F(RenderThreadsTest, ChunksStartedAfterAnAbortWriteNothingAndTheRenderStillSucceeds) {
    h.host.SetCpuCount(4);  // twelve chunks of four rows
    constexpr int kChunks = kH / 4;
    // The number of polls answered with no before the host reports an abort, and therefore the
    // number of chunks that should be written.
    for (long after : {0L, 2L}) {
        SCOPED_TRACE(after);
        FillBytes(*output, 0x5A);
        h.host.SetAbortAfterPolls(after);
        ASSERT_EQ(h.Render(), kOfxStatOK);
        // All twelve chunks still ask after the abort. The count must also start over for each
        // pass, or the second would see 24.
        EXPECT_EQ(h.host.AbortPolls(), kChunks);
        long written = 0;
        for (int chunk = 0; chunk < kChunks; ++chunk) {
            const OfxRectI rows{0, chunk * 4, kW, chunk * 4 + 4};
            bool same = true, untouched = true;
            for (int y = rows.y1; y < rows.y2; ++y)
                for (int x = 0; x < kW; ++x) {
                    same = same && SamePixel(*output, *reference, x, y);
                    untouched = untouched && PixelIsBytes(*output, x, y, 0x5A);
                }
            // Exactly one of the two must hold. A chunk with only some of its rows written matches
            // neither the reference nor the marker bytes, so both flags are false and the check
            // fails.
            EXPECT_TRUE(same != untouched) << "chunk " << chunk << " is partly written";
            written += same ? 1 : 0;
        }
        // Which chunks get through depends on how the threads are scheduled, so only their number
        // is checked.
        EXPECT_EQ(written, after);
    }
    EXPECT_EQ(h.Faults(), "");
}

// Rows shared out in chunks over many threads give the bytes of one band on one thread, for
// every format and filter, on a frame large enough for many chunks of uneven cost (the
// corners fall outside the source).
TEST(RenderWorkSharingTest, ChunksOnManyThreadsGiveTheBytesOfOneBand) {
    constexpr int w = 160, h = 300;
    constexpr OfxRectI bounds{0, 0, w, h};
    // The second window starts and ends on rows that are not multiples of four and is 277 rows
    // high, so its last chunk is a short one.
    const OfxRectI windows[] = {bounds, {7, 13, 151, 290}};
    // Two instances, so that each render fills its own fresh map: one band on one thread, and
    // chunks on eight.
    RenderHost one;
    // Made from the same plugin and host as the first instance, so the processor count set on
    // one.host governs both and must be changed between their renders.
    std::unique_ptr<ofxhost::Instance> other = one.plugin.CreateInstance(kOfxImageEffectContextFilter);
    ASSERT_TRUE(other);
    const auto use = [&](ofxhost::Instance& i, double c2, int filter) {
        i.GetParam("lensModel").SetValue({2});
        i.GetParam("r4C2").SetValue({c2});
        i.GetParam("filter").SetValue({double(filter)});
    };
    double c2 = kC2;
    for (const Format& f : kFormats) {
        const double limit = LimitOf(f.depth);
        ImagePtr source = MakeImage(bounds, f);
        FillWith(*source, [&](int x, int y, int c) { return Pattern(x, y, c, limit); });
        for (int filter = 0; filter < 5; ++filter)
            for (const OfxRectI& window : windows) {
                SCOPED_TRACE(::testing::Message() << f.depth << " " << f.components << " " << kFilterNames[filter]
                                                  << " window " << window.x1 << "," << window.y1);
                // Without a new C2 the second window would reuse the map that the first had
                // already filled, and the threads would no longer be building one together.
                c2 += 0.001;  // a new lens for every case: both maps are built afresh
                ImagePtr alone = MakeImage(bounds, f), shared = MakeImage(bounds, f);
                FillBytes(*alone, 0x5A);
                FillBytes(*shared, 0x5A);
                use(*one.instance, c2, filter);
                use(*other, c2, filter);
                one.host.SetCpuCount(1);
                one.SetImages(source, alone);
                ASSERT_EQ(one.Render({.window = window}), kOfxStatOK);
                one.host.SetCpuCount(8);
                one.host.ClearMultiThreadCalls();
                other->GetClip(kOfxImageEffectSimpleSourceClipName).SetImage(source);
                other->GetClip(kOfxImageEffectOutputClipName).SetImage(shared);
                ASSERT_EQ(other->Render({.window = window}), kOfxStatOK);
                // Shows that the work was really shared out; two renders that both ran inline
                // would agree and prove nothing.
                ASSERT_EQ(one.host.MultiThreadCalls().size(), 1u);
                // Compares the whole image and not just the window, so a chunk writing outside it
                // is caught against the untouched bytes of the other output.
                ASSERT_EQ(Differences(*alone, *shared, bounds), "");
            }
    }
    // Destroyed before the faults are read, so that the check also covers its destruction.
    other.reset();
    EXPECT_EQ(one.Faults(), "");
}

// --- identity and regions ---

// A small source image standing for a clip of the given region and pixel aspect.
void AttachSource(RenderHost& h, OfxRectD rod, double par = 1.0) {
    // The tests using this ask for identity and regions and never render, so tiny images do; the
    // region and aspect set afterwards describe the clip.
    h.SetImages(MakeImage({0, 0, 8, 8}, kFormats[0]), MakeImage({0, 0, 8, 8}, kFormats[0]));
    h.Source().SetPixelAspectRatio(par);
    h.Source().SetRegionOfDefinition(rod);
}

// A request counts as an identity when sizes, zoom, centre and coefficients all leave each pixel
// in place. A size of {0, 0} means not set. The test is exact, not a tolerance: a C2 of 1e-12
// moves nothing visible but is still no identity.
TEST(RenderRequestTest, IsIdentityOnlyWhereTheMapIsTheIdentity) {
    struct Case {
        const char* name;
        int workflow;
        std::vector<double> undistorted, padded;
        double zoom, c2, centreX;
        double scale;
        bool identity;
    };
    const Case cases[] = {
        {"no distortion, sizes from the source", 0, {0, 0}, {0, 0}, 1.0, 0.0, 0.0, 1.0, true},
        {"the same at render scale 0.5", 0, {0, 0}, {0, 0}, 1.0, 0.0, 0.0, 0.5, true},
        {"zoom 0 acts as 1", 0, {0, 0}, {0, 0}, 0.0, 0.0, 0.0, 1.0, true},
        {"\"Undistorted 1\" at zoom 1", 2, {0, 0}, {0, 0}, 1.0, 0.0, 0.0, 1.0, true},
        {"\"Undistorted 1\" padded to its own size", 2, {0, 0}, {1920, 1080}, 1.0, 0.0, 0.0, 1.0, true},
        {"\"Redistorted 2\" without distortion", 1, {0, 0}, {0, 0}, 1.0, 0.0, 0.0, 1.0, true},
        {"zoom 1.2 in \"Undistorted 2\"", 0, {0, 0}, {0, 0}, 1.2, 0.0, 0.0, 1.0, false},
        {"zoom 1.2 in \"Undistorted 1\"", 2, {0, 0}, {0, 0}, 1.2, 0.0, 0.0, 1.0, false},
        {"\"Undistorted 1\" padded to another size", 2, {0, 0}, {2000, 1100}, 1.0, 0.0, 0.0, 1.0, false},
        {"C2 of 1e-12", 0, {0, 0}, {0, 0}, 1.0, 1e-12, 0.0, 1.0, false},
        {"a lens centre alone", 0, {0, 0}, {0, 0}, 1.0, 0.0, 0.1, 1.0, false},
        {"another undistorted size", 0, {2000, 1100}, {0, 0}, 1.0, 0.0, 0.0, 1.0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RenderHost h;
        AttachSource(h, {0, 0, 1920, 1080});
        UseRadial4(h, c.c2, 2, c.workflow);
        h.Set("undistortedSize", c.undistorted);
        h.Set("paddedSize", c.padded);
        h.Set("zoomFactor", {c.zoom});
        h.Set("lensCentre", {c.centreX, 0.0});
        const ofxhost::IdentityResult r =
            h.instance->IsIdentity({.time = 3.0, .window = {}, .scale = {c.scale, c.scale}});
        EXPECT_EQ(r.status, c.identity ? kOfxStatOK : kOfxStatReplyDefault);
        if (c.identity) {
            EXPECT_EQ(r.clip, kOfxImageEffectSimpleSourceClipName);
            // The answer must carry the time that was asked about, which is why the request uses 3
            // and not 0.
            EXPECT_EQ(r.time, 3.0);
        }
        EXPECT_EQ(h.Faults(), "");
    }
    // This lens is at its defaults and would be an identity, so the missing connection is the only
    // reason for the default reply.
    RenderHost h;
    AttachSource(h, {0, 0, 1920, 1080});
    h.Source().SetConnected(false);
    EXPECT_EQ(h.instance->IsIdentity({}).status, kOfxStatReplyDefault);
}

// Zoom and a padded size that the map applies give the same image whether or not the lens
// distorts invisibly: neither is taken for an identity and copied.
TEST(RenderRequestTest, AnInvisibleDistortionDoesNotChangeTheRender) {
    struct Case {
        const char* name;
        int workflow;
        double zoom;
        std::vector<double> padded;
    };
    const Case cases[] = {{"zoom 1.2", 0, 1.2, {0, 0}}, {"\"Undistorted 1\" padded", 2, 1.0, {80, 56}}};
    const Format f = kFormats[0];
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RenderHost h;
        // Zoom and padding are set once, before the loop; UseRadial4 does not touch them, so both
        // renders below share them and differ only in C2.
        h.Set("zoomFactor", {c.zoom});
        h.Set("paddedSize", c.padded);
        ImagePtr source = MakeImage(kBounds, f);
        FillWith(*source, [&](int x, int y, int k) { return Pattern(x, y, k, 255.0); });
        std::vector<ImagePtr> outputs;
        for (double c2 : {0.0, 1e-12}) {
            UseRadial4(h, c2, 1, c.workflow);
            outputs.push_back(MakeImage(kBounds, f));
            h.SetImages(source, outputs.back());
            EXPECT_EQ(h.instance->IsIdentity({}).status, kOfxStatReplyDefault);
            ASSERT_EQ(h.Render(), kOfxStatOK);
        }
        EXPECT_EQ(Differences(*outputs[0], *outputs[1], kBounds), "");
        // Guards the comparison above, which would also hold if both renders had simply copied the
        // source.
        EXPECT_NE(Differences(*outputs[0], *source, kBounds), "");
        EXPECT_EQ(h.Faults(), "");
    }
}

// The region starts at the source's lower-left corner and takes its size from the output: a corner
// of (100, 50) with 2000 x 1100 ends at (2100, 1150). The width is multiplied by the pixel aspect,
// so 1000 pixels at aspect 2 span 2000. Render scale changes nothing, and a size equal to the
// source's leaves the answer to the host.
TEST(RenderRequestTest, TheRegionOfDefinitionIsTheOutputSizeFromTheSourcesCorner) {
    struct Case {
        const char* name;
        int workflow;
        std::vector<double> distorted, undistorted;
        OfxRectD sourceRod;
        double par, scale;
        bool answered;
        OfxRectD rod;
    };
    const OfxRectD hd{0, 0, 1920, 1080};
    const Case cases[] = {
        {"a larger undistorted size", 0, {0, 0}, {2000, 1100}, hd, 1.0, 1.0, true, {0, 0, 2000, 1100}},
        {"asked at render scale 0.5", 0, {0, 0}, {2000, 1100}, hd, 1.0, 0.5, true, {0, 0, 2000, 1100}},
        {"a source region off the origin",
         0,
         {0, 0},
         {2000, 1100},
         {100, 50, 2020, 1130},
         1.0,
         1.0,
         true,
         {100, 50, 2100, 1150}},
        {"pixel aspect 2", 0, {0, 0}, {1000, 1100}, hd, 2.0, 1.0, true, {0, 0, 2000, 1100}},
        {"\"Redistorted 2\" to a larger distorted size",
         1,
         {2200, 1200},
         {0, 0},
         hd,
         1.0,
         1.0,
         true,
         {0, 0, 2200, 1200}},
        {"the undistorted size equal to the source's", 0, {0, 0}, {1920, 1080}, hd, 1.0, 1.0, false, {}},
        {"no sizes set", 0, {0, 0}, {0, 0}, hd, 1.0, 1.0, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RenderHost h;
        AttachSource(h, c.sourceRod, c.par);
        h.Set("workflow", {double(c.workflow)});
        h.Set("distortedSize", c.distorted);
        h.Set("undistortedSize", c.undistorted);
        const ofxhost::RegionResult r = h.instance->GetRegionOfDefinition(0.0, {c.scale, c.scale});
        EXPECT_EQ(r.status, c.answered ? kOfxStatOK : kOfxStatReplyDefault);
        if (c.answered) {
            EXPECT_EQ(r.rect.x1, c.rod.x1);
            EXPECT_EQ(r.rect.y1, c.rod.y1);
            EXPECT_EQ(r.rect.x2, c.rod.x2);
            EXPECT_EQ(r.rect.y2, c.rod.y2);
        }
        EXPECT_EQ(h.Faults(), "");
    }
    // The size set here is answered when a source is connected, as the first case shows, so the
    // default reply comes from the disconnection.
    RenderHost h;
    AttachSource(h, hd);
    h.Set("undistortedSize", {2000, 1100});
    h.Source().SetConnected(false);
    EXPECT_EQ(h.instance->GetRegionOfDefinition(0.0).status, kOfxStatReplyDefault);
}

// Asks for a single pixel and expects the full source region back, since a lens may draw an output
// pixel from a distant part of the source.
TEST(RenderRequestTest, TheRegionOfInterestIsTheWholeSourceForAnyWindow) {
    RenderHost h;
    const OfxRectD rod{100, 50, 2020, 1130};
    AttachSource(h, rod);
    UseRadial4(h, kC2);
    const ofxhost::RoiResult r = h.instance->GetRegionsOfInterest(0.0, {500, 500, 501, 501});
    EXPECT_EQ(r.status, kOfxStatOK);
    ASSERT_EQ(r.regions.size(), 1u);
    EXPECT_EQ(r.regions[0].first, kOfxImageEffectSimpleSourceClipName);
    EXPECT_EQ(r.regions[0].second.x1, rod.x1);
    EXPECT_EQ(r.regions[0].second.y1, rod.y1);
    EXPECT_EQ(r.regions[0].second.x2, rod.x2);
    EXPECT_EQ(r.regions[0].second.y2, rod.y2);
    EXPECT_EQ(h.Faults(), "");
}

// A source whose region is infinite (a generator's) or larger than any image has no size, as a
// missing one: the same render as a source region of no size, and the host's default region.
// A 65536-wide output seen through a small window renders too (the size products of the map
// would overflow 64 bits for the infinite region, which the sanitizer build reports).
TEST(RenderRequestTest, AnInfiniteOrAbsurdSourceRegionHasNoSize) {
    const Format& f = kFormats[0];
    const OfxRectI window{0, 0, 40, 40};
    struct Result {
        ImagePtr output;
        OfxStatus region;
        std::string faults;
    };
    // Uses a new host for each call, so no map or setting carries over from the region tried
    // before. The size argument names the parameter that receives value.
    auto renderWith = [&](OfxRectD rod, int workflow, const char* size, std::vector<double> value) {
        RenderHost h;
        ImagePtr source = MakeImage(window, f), output = MakeImage(window, f);
        FillWith(*source, [](int x, int y, int c) { return double((x * 7 + y * 13 + c * 29) % 256); });
        h.SetImages(source, output);
        h.Source().SetRegionOfDefinition(rod);
        UseRadial4(h, kC2, 2, workflow);
        h.Set(size, value);
        ofxhost::RenderArgs args;
        args.window = window;
        EXPECT_EQ(h.Render(args), kOfxStatOK);
        // Braced initialisers run from left to right, so the faults are read last and include any
        // raised by the region request.
        return Result{output, h.instance->GetRegionOfDefinition(0.0).status, h.Faults()};
    };
    // The baseline is a source region of zero size; the regions below must give the same pixels as
    // this one.
    const Result none = renderWith({0, 0, 0, 0}, 0, "undistortedSize", {0, 0});
    const double inf = double(INT_MAX), minusInf = double(INT_MIN);
    // Covers the infinite rectangle, huge sizes in both directions or in one, a huge negative
    // corner, and 65537, one more than the widest size that still counts.
    const OfxRectD cases[] = {
        {minusInf, minusInf, inf, inf},  // the infinite rectangle
        {0, 0, 1e12, 1e12},
        {0, 0, 40, 1e9},
        {-1e300, 0, 40, 40},
        {0, 0, 65537, 40},
    };
    for (const OfxRectD& rod : cases) {
        SCOPED_TRACE(std::to_string(rod.x1) + " " + std::to_string(rod.x2) + " " + std::to_string(rod.y2));
        const Result r = renderWith(rod, 0, "undistortedSize", {0, 0});
        EXPECT_EQ(Differences(*r.output, *none.output, window), "");
        EXPECT_EQ(r.region, kOfxStatReplyDefault);
        EXPECT_EQ(r.faults, "");
    }
    // Workflow 0 takes its output size from the undistorted size and workflow 1 from the distorted
    // one, so each is given the 65536 width through its own parameter. Here the region must be
    // answered, unlike in the cases above.
    for (int workflow : {0, 1}) {
        const Result wide =
            renderWith({0, 0, 40, 40}, workflow, workflow == 0 ? "undistortedSize" : "distortedSize", {65536, 500});
        EXPECT_EQ(wide.region, kOfxStatOK);
        EXPECT_EQ(wide.faults, "");
    }
}

}  // namespace
