/*
 * Decides which pixels of a shot's frame match its key colour, and derives that key from a picked
 * colour or a whole frame. Setup turns the shot's settings into linear weights and limits, IsKey
 * applies them to one pixel, and CoverageTest counts such pixels in a box to judge a feature.
 * SetupArea reads the scene and shot that Setup stored, so Setup must run first. The functions
 * that choose a key write to the scene alone, so a key prepared earlier keeps its old limits.
 */
#include "shot/greenscreen/greenscreenkey.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "image/imgbuffer.h"
#include "scene/quascene.h"
#include "shot/sources/shotframes.h"

namespace {

constexpr double kDegToRad = 0.017453292519943295;
constexpr double kRadToDeg = 57.29577951308232;

// Nearest integer, halves to even; the caller keeps the value within int range.
int64_t Nearest(double v) { return int64_t(std::nearbyint(v)); }

// [lo, hi) of the pixels within radius of the normalised coordinate on an axis of n pixels;
// empty for a non-finite or far-away centre.
void BoxRange(double t, double radius, int n, int& lo, int& hi) {
    // Pixel centres lie half a pixel inside the edges, so -1 maps to -0.5 and 1 to n - 0.5. With n
    // 100, t 0 and radius 10, c is 49.5 and the range runs from 39.5 to 59.5, which rounds to [40,
    // 61).
    const double c = (t + 1) * 0.5 * n - 0.5;
    const double a = c - radius, b = c + radius;
    lo = hi = 0;
    // The tests are negated so that a NaN fails them and leaves the range empty. The clamps below
    // keep a huge radius within integer range before the conversion.
    if (!(a <= b) || !(b > -1.0) || !(a < double(n) + 1.0)) return;
    lo = int(std::max<int64_t>(0, Nearest(std::max(a, -1.0))));
    hi = int(std::min<int64_t>(n, Nearest(std::min(b, double(n) + 1.0)) + 1));
}

}  // namespace

std::unique_ptr<Rgba16Plane> GetFrame16(QuaScene& scene, int shot, int frame) {
    ImgBuffer* image = GetFrameImage(scene, shot, frame);
    if (!image) return nullptr;
    auto plane = std::make_unique<Rgba16Plane>();
    plane->width = image->Width();
    plane->height = image->Height();
    plane->stride = (plane->width + 3) & ~3;
    plane->pixels.assign(size_t(plane->stride) * size_t(std::max(plane->height, 0)) * 4, 0);
    for (int y = 0; y < plane->height; ++y)
        image->ReadRow16Rgba(0, y, plane->width, plane->pixels.data() + size_t(y) * size_t(plane->stride) * 4);
    image->Release();
    return plane;
}

void GreenScreenKey::Setup(QuaScene& sc, int s, double fullScale) {
    scene = &sc;
    shot = s;
    lumaMin = float(sc.GetGreenScreenLuma(s));
    chromaMin = float(sc.GetGreenScreenChroma(s));
    const double theta = sc.GetGreenScreenHue(s) * kDegToRad;
    const double tau = sc.GetGreenScreenHueTolerance(s) * kDegToRad;

    // Y = (R + 2G + B) / 4, U = 4/3 (R - Y), V = 4/3 (B - Y) on samples / S; P is the colour
    // strength along the key hue, Q the deviation across it. Built in single precision.
    const float sc1 = float(1.0 / fullScale);
    const float a = sc1 * 0.25f;
    wR = wB = a;
    wG = sc1 * 0.5f;
    const float c = float(std::cos(theta)), n = float(std::sin(theta));
    // With 1/S taken as 1, d is 1, e is -2/3 and b is -1/3: the weights of U on red, green and
    // blue, and of V on blue, green and red. They add up to 0, so apart from rounding a grey pixel
    // has no P and no Q, whatever its brightness.
    const float b = -a * 1.3333334f, d = (sc1 - a) * 1.3333334f, e = -(sc1 * 0.5f) * 1.3333334f;
    pR = n * b + c * d;
    pG = n * e + c * e;
    pB = n * d + c * b;
    qR = -n * d + c * b;
    qG = -n * e + c * e;
    qB = -n * b + c * d;
    // Q is held against this sine directly, not in proportion to P, so a tolerance of 30 degrees
    // allows a deviation up to 0.5 for strong and weak colours alike.
    sinTolerance = std::sin(float(tau));

    // The nominal colour lies halfway between the limits and 1, with the Y, U, V formulas solved
    // back for R, G and B. For limits of 0 and hue 0, la and w are 0.5, giving 0.875, 0.3125 and
    // 0.5, stored as 223, 80 and 128.
    const double la = (double(lumaMin) + 1) / 2, w = (double(chromaMin) + 1) / 2;
    const double r1 = w * c * 0.75 + la, b1 = w * n * 0.75 + la, g1 = (4 * la - r1 - b1) * 0.5;
    const auto to8 = [](double v) { return int(std::clamp<double>(std::nearbyint(v * 255), 0, 255)); };
    keyR = to8(r1);
    keyG = to8(g1);
    keyB = to8(b1);
}

void GreenScreenKey::SetupArea() {
    pixelAspect = scene->GetPixelAspect(shot);
    radiusX = scene->GetGreenScreenRadius(shot);
    radiusY = radiusX * pixelAspect;
    coverage = scene->GetGreenScreenSetting6(shot) * 0.01;
}

bool GreenScreenKey::IsKey(double r, double g, double b) const {
    const float R = float(r), G = float(g), B = float(b);
    const float y = wR * R + wG * G + wB * B;
    if (double(lumaMin) > double(y)) return false;
    const float p = pR * R + pG * G + pB * B;
    if (double(chromaMin) > double(p)) return false;
    const float q = qR * R + qG * G + qB * B;
    return std::fabs(double(q)) <= double(sinTolerance);
}

bool GreenScreenKey::CoverageTest(double x, double y, const Rgba16Plane& plane) const {
    int x0, x1, y0, y1;
    BoxRange(x, radiusX, plane.width, x0, x1);
    BoxRange(y, radiusY, plane.height, y0, y1);
    if (x0 >= x1 || y0 >= y1) return false;
    int64_t count = 0;
    for (int row = y0; row < y1; ++row) {
        const uint16_t* p = plane.Pixel(x0, row);
        for (int col = x0; col < x1; ++col, p += 4)
            if (IsKey(p[0], p[1], p[2])) ++count;
    }
    // The area is that of the box clipped to the frame, so a feature at the edge is judged by the
    // pixels it has. Of 100 pixels at coverage 0.75, 75 are enough.
    return double(count) >= double(int64_t(x1 - x0) * int64_t(y1 - y0)) * coverage;
}

void FilterFeaturesByKey(QuaScene& scene, int shot, int frame, std::vector<BlipRec>& features, int firstNew,
                         int* histogram) {
    const size_t first = size_t(std::max(firstNew, 0));
    if (first >= features.size()) return;
    GreenScreenKey key;
    key.Setup(scene, shot, 65536.0);
    key.SetupArea();
    // Without a frame there is nothing to key against: the features stay.
    const std::unique_ptr<Rgba16Plane> plane = GetFrame16(scene, shot, frame);
    if (!plane) return;
    size_t kept = first;
    for (size_t i = first; i < features.size(); ++i) {
        const BlipRec& f = features[i];
        if (key.CoverageTest(f.x, f.y, *plane)) {
            // kept never passes i, so the compaction writes only to places already read.
            features[kept++] = f;
        } else if (histogram) {
            --histogram[StrengthBucket(f.merit)];
        }
    }
    features.resize(kept);
}

void SetKeyFromColor(QuaScene& scene, int shot, uint32_t colour) {
    const double r = colour & 0xFF, g = (colour >> 8) & 0xFF, b = (colour >> 16) & 0xFF;
    const double y = (r + 2 * g + b) * 0.000980392156862745;
    const double u = (r * 0.00392156862745098 - y) * 1.3333333333333333;
    const double v = (b * 0.00392156862745098 - y) * 1.3333333333333333;
    const double c = std::sqrt(u * u + v * v);
    // Setup takes the middle between limit and 1 as nominal, so 2y - 1 brings the picked luma
    // back: y 0.7 gives 0.4, whose middle is 0.7. For y below 0.5 that limit would be negative,
    // and half of y is used: 0.4 gives 0.2. Chroma is treated alike.
    double luma = 2 * y - 1, chroma = 2 * c - 1;
    if (luma < 0) luma = y / 2;
    if (chroma < 0) chroma = c / 2;
    double hue = std::atan2(v, u) * kRadToDeg;
    if (hue > 180) hue -= 360;
    scene.SetGreenScreenHue(shot, hue);
    scene.SetGreenScreenLuma(shot, std::min(luma, 1.0));
    scene.SetGreenScreenChroma(shot, std::min(chroma, 1.0));
}

namespace {

constexpr int kCellRows = 32, kCellCols = 48, kCells = kCellRows * kCellCols;

struct KeyCellSum {
    double r = 0, g = 0, b = 0;
    int64_t count = 0;
};

struct CellColour {
    double y, u, v;
};

CellColour ColourOf(double r, double g, double b) {
    const double y = (r + 2 * g + b) * 0x1p-18;
    return {y, (r * 0x1p-16 - y) * (4.0 / 3.0), (b * 0x1p-16 - y) * (4.0 / 3.0)};
}

int WholeHue(const CellColour& c) {
    int h = int(std::nearbyint(std::atan2(c.v, c.u) * kRadToDeg));
    if (h < 0) h += 360;
    return h;
}

}  // namespace

void ProposeKeySettings(QuaScene& scene, int shot, int frame) {
    const std::unique_ptr<Rgba16Plane> plane = GetFrame16(scene, shot, frame);
    if (!plane) return;
    const int w = plane->width, h = plane->height;
    // Rounded up so that the grid covers the frame: 1080 rows give cells of 34, the last one 26
    // high. In a tiny frame the cells past the edge stay empty.
    const int cellH = (h + kCellRows - 1) / kCellRows, cellW = (w + kCellCols - 1) / kCellCols;
    std::vector<KeyCellSum> cells(kCells);
    for (int cr = 0; cr < kCellRows; ++cr)
        for (int cc = 0; cc < kCellCols; ++cc) {
            KeyCellSum& cell = cells[size_t(cr * kCellCols + cc)];
            const int64_t r0 = int64_t(cr) * cellH, c0 = int64_t(cc) * cellW;
            const int64_t r1 = std::min<int64_t>(h, r0 + cellH), c1 = std::min<int64_t>(w, c0 + cellW);
            for (int64_t y = r0; y < r1; ++y) {
                const uint16_t* p = plane->Pixel(int(c0), int(y));
                for (int64_t x = c0; x < c1; ++x, p += 4) {
                    cell.r += p[0];
                    cell.g += p[1];
                    cell.b += p[2];
                    ++cell.count;
                }
            }
            if (cell.count > 0) {
                cell.r /= double(cell.count);
                cell.g /= double(cell.count);
                cell.b /= double(cell.count);
            }
        }

    // Each counted cell votes for nine neighbouring hues with weight 1 - d * d / 20, d being the
    // distance from its own hue, so close hues join into one peak.
    static constexpr double kSpread[9] = {0.19999999999999996, 0.55, 0.8, 0.95, 1, 0.95, 0.8, 0.55,
                                          0.19999999999999996};
    std::array<double, 360> bins{};
    const auto pass = [&](double g) {
        int counted = 0;
        for (const KeyCellSum& cell : cells) {
            if (cell.r >= cell.g && cell.r >= cell.b) continue;
            const CellColour c = ColourOf(cell.r, cell.g, cell.b);
            if (c.u * c.u + c.v * c.v <= g * g) continue;
            const int hue = WholeHue(c);
            for (int k = 0; k < 9; ++k) bins[size_t((hue - 4 + k + 360) % 360)] += kSpread[k];
            ++counted;
        }
        return counted;
    };
    double g = 0.9;
    int counted = pass(g);
    // The threshold sinks until half of the 1536 cells count or it nears 0.05. bins keeps the
    // votes of earlier passes, so a strongly coloured cell votes again in each later one and
    // weighs more than a weak one.
    while (counted < kCells / 2 && g - 0.005 >= 0.05) {
        g -= 0.005;
        counted = pass(g);
    }
    const int peak = int(std::max_element(bins.begin(), bins.end()) - bins.begin());
    const int m = peak > 180 ? peak - 360 : peak;

    double sr = 0, sg = 0, sb = 0;
    int v = 0;
    for (const KeyCellSum& cell : cells) {
        // The difference is taken around the circle: hue 245 against m -120 gives 365, which
        // becomes 5.
        int d = WholeHue(ColourOf(cell.r, cell.g, cell.b)) - m;
        if (d > 180) d -= 360;
        if (d < -180) d += 360;
        if (std::abs(d) > 14) continue;
        sr += cell.r;
        sg += cell.g;
        sb += cell.b;
        ++v;
    }
    const CellColour mean = v > 0 ? ColourOf(sr / v, sg / v, sb / v) : CellColour{0, 0, 0};
    scene.SetGreenScreenHue(shot, m);
    // Half the mean becomes the limit, which leaves room for darker and paler parts of the screen.
    scene.SetGreenScreenLuma(shot, mean.y * 0.5);
    scene.SetGreenScreenChroma(shot, std::sqrt(mean.u * mean.u + mean.v * mean.v) * 0.5);
}
