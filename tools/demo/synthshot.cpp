/*
 * Builds a small world of spotted rectangles seen by a moving camera through a distorting lens,
 * and renders it as grey frames. The constructor does the lens work once, turning each pixel into
 * a ray in camera space; Render then only rotates these rays by the frame's Pose and lets Sample
 * find what they hit. ProjectDistorted goes the opposite way, from a world point to the image, and
 * must keep the same pose, lens and axis signs or it would disagree with the pictures.
 * SynthShotReader shares a finished shot and delivers its frames as 16-bit image buffers.
 */
#include "tools/demo/synthshot.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "image/bufferfactory.h"
#include "image/imgbuffer.h"

namespace demo {

namespace {

Point3 Add(Point3 a, Point3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Point3 Sub(Point3 a, Point3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Point3 Scale(Point3 a, double s) { return {a.x * s, a.y * s, a.z * s}; }
double Dot(Point3 a, Point3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Point3 Cross(Point3 a, Point3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
Point3 Unit(Point3 a) { return Scale(a, 1 / std::sqrt(Dot(a, a))); }

// A repeatable number in [0, 1) for a grid cell of a plane.
double Hash(int i, int j, uint32_t seed, uint32_t salt) {
    // Depends only on the cell, the seed and the salt, so a spot keeps its place and brightness
    // from frame to frame, which makes it trackable. Negative cell numbers are fine, as unsigned
    // arithmetic wraps.
    uint32_t h = uint32_t(i) * 0x8da6b343u ^ uint32_t(j) * 0xd8163841u ^ seed * 0xcb1ab31fu ^ salt * 0x165667b1u;
    h ^= h >> 15;
    h *= 0x2c1b3c6du;
    h ^= h >> 12;
    h *= 0x297a2d39u;
    h ^= h >> 15;
    // Keeps the top 24 bits, so the largest result is 16777215 / 16777216, just under 1.
    return double(h >> 8) / double(1u << 24);
}

LensParams TrueParams(const ShotSpec& spec) {
    LensParams p;
    p.kind = 1;
    p.quadratic = spec.quadratic;
    return p;
}

// Image pixels between neighbouring spots; the spots' own width follows.
constexpr double kSpotPitchPixels = 12;
// As a share of the pitch: 0.11 of 12 pixels makes a spot's sigma about 1.3 pixels.
constexpr double kSpotSigmaOfPitch = 0.11;

}  // namespace

// Image coordinates run from -1 to 1 across the frame, so the focal factor is 1 over the tangent
// of half the field of view; dividing by 360 and not 180 does the halving. 60 degrees gives about
// 1.732.
SynthShot::SynthShot(const ShotSpec& spec)
    : spec_(spec),
      focal_(1 / std::tan(spec.fovDegrees * std::numbers::pi / 360)),
      lens_(TrueParams(spec), double(spec.width) / spec.height) {
    // Pitch in world units for a plane at distance d, so that spots come out evenly spaced.
    const double perDepth = kSpotPitchPixels / (focal_ * spec.width / 2);
    const Point3 x{1, 0, 0}, y{0, 1, 0};
    const double turn = 0.8;  // the slanted plane's angle about the vertical
    const Point3 slanted{std::cos(turn), 0, std::sin(turn)};
    struct Layout {
        Point3 centre, u, v;
        double halfU, halfV, depth;
    };
    const Layout layout[] = {
        {{0, 0, -32}, x, y, 30, 18, 32},         // the back wall
        {{-3.2, 0.6, -10}, x, y, 2.4, 2.2, 10},  // near left
        {{4.2, -1.2, -16}, x, y, 3.2, 3.0, 16},  // middle right
        {{0.9, -1.7, -6.5}, x, y, 1.3, 0.6, 6.5},
        {{1.0, 3.0, -12}, x, y, 3.2, 1.1, 12},
        {{-5.5, -2.6, -21}, slanted, y, 3.5, 2.0, 21},
    };
    uint32_t seed = 11;
    for (const Layout& l : layout) {
        TexturedPlane p;
        p.centre = l.centre;
        p.u = l.u;
        p.v = l.v;
        p.halfU = l.halfU;
        p.halfV = l.halfV;
        // Spacing grows with depth, so near and far planes show spots equally far apart. At 960
        // pixels and 60 degrees, perDepth is 12 / 831, about 0.0144, which makes 0.144 units at
        // depth 10 and 0.46 at depth 32.
        p.spacing = perDepth * l.depth;
        // A different seed for each plane gives it its own spot pattern, and its remainder by 4
        // sets the base grey in Sample.
        p.seed = seed++;
        planes_.push_back(p);
    }
    rays_.resize(size_t(spec.width) * size_t(spec.height));
    const double aspect = Aspect();
    for (int py = 0; py < spec.height; ++py)
        for (int px = 0; px < spec.width; ++px) {
            // The half moves the sample to the pixel's centre: the first of 960 pixels lies at
            // -0.99896, not at -1.
            const Vec2 seen{(px + 0.5) * 2 / spec.width - 1, (py + 0.5) * 2 / spec.height - 1};
            Vec2 ideal, back;
            lens_.Undistort(ideal, seen, focal_);
            // Past the fold of the radial curve no direction reaches the pixel: the lens shows
            // nothing there (z = 0 marks it).
            int valid = 0;
            lens_.Distort(back, ideal, focal_, &valid);
            const bool reached = valid && std::hypot(back.x - seen.x, back.y - seen.y) < 1e-6;
            // Image y grows downwards and camera y upwards, hence the minus sign. The aspect ratio
            // is divided out because y also runs from -1 to 1 over the frame's height. The camera
            // looks along -z.
            rays_[size_t(py) * size_t(spec.width) + size_t(px)] =
                reached ? Point3{ideal.x / focal_, -ideal.y / (focal_ * aspect), -1} : Point3{};
        }
}

// t runs from 0 on the first frame to 1 on the last, so the path is the same for any shot length;
// a shot of one frame uses 0 and avoids dividing by zero. The rotation is stored row by row and
// takes camera directions to world directions.
void SynthShot::Pose(int frame, Point3& position, double rotation[9]) const {
    // A slide across the planes with a slight rise, always looking at one point among them.
    const double t = spec_.frames > 1 ? double(frame) / (spec_.frames - 1) : 0;
    position = {-1.2 + 2.4 * t, 0.3 * std::sin(std::numbers::pi * t), 0.5 * t};
    const Point3 target{0.4 * t, 0, -14};
    // Points from the target back to the camera, since the view is along -z. The cross product
    // with the vertical would vanish only for a camera looking straight up or down, which this
    // path never comes near.
    const Point3 z = Unit(Sub(position, target));
    const Point3 xAxis = Unit(Cross({0, 1, 0}, z));
    const Point3 yAxis = Cross(z, xAxis);
    const Point3 columns[3] = {xAxis, yAxis, z};
    for (int c = 0; c < 3; ++c) {
        rotation[0 + c] = columns[c].x;
        rotation[3 + c] = columns[c].y;
        rotation[6 + c] = columns[c].z;
    }
}

bool SynthShot::ProjectDistorted(int frame, const Point3& p, double xy[2]) const {
    Point3 position;
    double r[9];
    Pose(frame, position, r);
    const Point3 d = Sub(p, position);
    // Rotation transposed: world to camera.
    const Point3 c{r[0] * d.x + r[3] * d.y + r[6] * d.z, r[1] * d.x + r[4] * d.y + r[7] * d.z,
                   r[2] * d.x + r[5] * d.y + r[8] * d.z};
    // Refuses points level with or behind the camera before the division by z; xy is left
    // untouched then.
    if (c.z >= -1e-9) return false;
    const Vec2 ideal{focal_ * c.x / -c.z, focal_ * Aspect() * c.y / c.z};
    Vec2 seen;
    int valid = 0;
    lens_.Distort(seen, ideal, focal_, &valid);
    // Written even when the lens reports the position as invalid, so callers must look at the
    // result before using xy.
    xy[0] = seen.x;
    xy[1] = seen.y;
    return valid != 0;
}

// The corners go round the rectangle, so joining each to the next, and the last to the first,
// gives its four sides and no diagonal. Parts hidden behind nearer planes are included.
std::vector<std::pair<Point3, Point3>> SynthShot::Edges() const {
    std::vector<std::pair<Point3, Point3>> edges;
    for (const TexturedPlane& p : planes_) {
        const Point3 u = Scale(p.u, p.halfU), v = Scale(p.v, p.halfV);
        const Point3 corners[4] = {Sub(Sub(p.centre, u), v), Sub(Add(p.centre, u), v), Add(Add(p.centre, u), v),
                                   Add(Sub(p.centre, u), v)};
        for (int i = 0; i < 4; ++i) edges.emplace_back(corners[i], corners[(i + 1) % 4]);
    }
    return edges;
}

double SynthShot::Sample(const Point3& origin, const Point3& dir) const {
    // A ray that hits no plane keeps the 0.2 as its background grey.
    double nearest = 1e300, value = 0.2;
    for (const TexturedPlane& p : planes_) {
        const Point3 n = Cross(p.u, p.v);
        const double along = Dot(dir, n);
        // A ray parallel to the plane never meets it, and the division below would blow up.
        if (std::fabs(along) < 1e-12) continue;
        const double t = Dot(Sub(p.centre, origin), n) / along;
        // Skips hits behind the camera and hits beyond the nearest one so far, so the order of the
        // planes doesn't matter.
        if (t <= 0 || t >= nearest) continue;
        const Point3 hit = Sub(Add(origin, Scale(dir, t)), p.centre);
        const double a = Dot(hit, p.u), b = Dot(hit, p.v);
        if (std::fabs(a) > p.halfU || std::fabs(b) > p.halfV) continue;
        nearest = t;
        // Spots on a grid, one per cell, jittered inside it.
        const double sigma = kSpotSigmaOfPitch * p.spacing, reach2 = 25 * sigma * sigma;
        // floor and not a cast, because a and b are negative on half the plane: -0.3 belongs to
        // cell -1, and a cast would put it in cell 0. One neighbour on each side is enough: a spot
        // two cells away is at least 1.2 spacings off, while spots reach only five sigmas, or 0.55
        // of a spacing.
        const int ci = int(std::floor(a / p.spacing)), cj = int(std::floor(b / p.spacing));
        double v = 0.42 + 0.04 * (p.seed % 4);
        for (int j = cj - 1; j <= cj + 1; ++j)
            for (int i = ci - 1; i <= ci + 1; ++i) {
                const double sx = (i + 0.2 + 0.6 * Hash(i, j, p.seed, 1)) * p.spacing;
                const double sy = (j + 0.2 + 0.6 * Hash(i, j, p.seed, 2)) * p.spacing;
                const double d2 = (a - sx) * (a - sx) + (b - sy) * (b - sy);
                if (d2 > reach2) continue;
                // Half the spots are brighter than the plane and half darker, by 0.18 to 0.32.
                const double amplitude = (0.18 + 0.14 * Hash(i, j, p.seed, 3)) * (Hash(i, j, p.seed, 4) < 0.5 ? 1 : -1);
                v += amplitude * std::exp(-d2 / (2 * sigma * sigma));
            }
        value = v;
    }
    return value;
}

void SynthShot::Render(int frame, std::vector<float>& grey) const {
    Point3 position;
    double r[9];
    Pose(frame, position, r);
    grey.resize(rays_.size());
    for (size_t i = 0; i < rays_.size(); ++i) {
        const Point3& c = rays_[i];
        // No ray reaches this pixel through the lens, so it is black.
        if (c.z == 0) {
            grey[i] = 0;
            continue;
        }
        const Point3 dir{r[0] * c.x + r[1] * c.y + r[2] * c.z, r[3] * c.x + r[4] * c.y + r[5] * c.z,
                         r[6] * c.x + r[7] * c.y + r[8] * c.z};
        // Overlapping spots can add up to more than the range allows; the clamp keeps the reader's
        // conversion to 16 bits from overflowing.
        grey[i] = float(std::clamp(Sample(position, dir), 0.0, 1.0));
    }
}

SynthShotReader::SynthShotReader(const char* file, std::shared_ptr<const SynthShot> shot) : shot_(std::move(shot)) {
    SetPath(file);
}

// A frame outside the shot gives null. Otherwise the frame is rendered anew into a new buffer on
// each call, and the read settings are ignored.
ImgBuffer* SynthShotReader::ReadFrame(int frame, const FrameReadSettings*) {
    const ShotSpec& spec = shot_->Spec();
    if (frame < 0 || frame >= spec.frames) return nullptr;
    std::vector<float> grey;
    shot_->Render(frame, grey);
    ImgBuffer* image = NewGeneric48(spec.width, spec.height, nullptr);
    // Four values per pixel; the fourth is never written below and stays 0.
    std::vector<uint16_t> row(size_t(spec.width) * 4, 0);
    for (int y = 0; y < spec.height; ++y) {
        for (int x = 0; x < spec.width; ++x) {
            const uint16_t q = uint16_t(std::lround(grey[size_t(y) * size_t(spec.width) + size_t(x)] * 65535));
            row[size_t(4 * x)] = row[size_t(4 * x + 1)] = row[size_t(4 * x + 2)] = q;
        }
        image->WriteRow16Rgba(0, y, spec.width, row.data());
    }
    return image;
}

}  // namespace demo
