/*
 * Turns a monochrome frame into corner blips, or into a picture of the steps that find them.
 * ReadSettings gathers the shot's settings, and constructing a CornerDetector computes gradient
 * magnitude and direction for the whole image. Run then traces chains, fits their ends and pairs
 * ends with other chains; the order matters because the later steps read what the earlier ones
 * left in chains_ and fitted_. Angles travel as 256 steps a turn, so differences wrap under a mask
 * of 255, or of 127 where a line and its reverse count as equal.
 */
#include "tracking/cornerblips.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <vector>

#include "patchkernels/cornergradient.h"
#include "scene/quascene.h"
#include "shot/views/frameviews.h"
#include "tracking/blipgrid.h"

namespace {

constexpr int kCellSize = 64;
constexpr double kBoxLimit = 1e30;
// Neighbour offsets in the turning order of the gradient directions: entry k lies at k * 32 of the
// 256 steps, so octant numbers index both tables and adding 4 gives the opposite neighbour.
constexpr int kDx[8] = {1, 1, 0, -1, -1, -1, 0, 1};
constexpr int kDy[8] = {0, 1, 1, 1, 0, -1, -1, -1};

struct Point {
    double x = 0, y = 0;
};

Point operator-(Point a, Point b) { return {a.x - b.x, a.y - b.y}; }
Point operator+(Point a, Point b) { return {a.x + b.x, a.y + b.y}; }
Point operator*(Point a, double s) { return {a.x * s, a.y * s}; }
double Cross(Point a, Point b) { return a.x * b.y - a.y * b.x; }
double Length(Point a) { return std::sqrt(a.x * a.x + a.y * a.y); }

// Degrees to 256 steps a turn; a non-finite or absurd setting stays within int.
int DegreeSteps(double degrees) {
    const double v = std::nearbyint(degrees * 256 / 360);
    return std::isfinite(v) ? int(std::clamp(v, -1e9, 1e9)) : 0;
}

// Line directions: a quarter turn ahead of the angle, so that a line and its reverse differ by
// half a turn.
int LineDirection(Point d) { return int(std::nearbyint((std::atan2(d.y, d.x) + M_PI / 2) * 128 / M_PI)) & 255; }

// Offset of the parabola's vertex through a, v, c.
double VertexOffset(double a, double v, double c) {
    // With a = 10, v = 20 and c = 16 this gives -3 / -14, about 0.21 of the sample spacing towards
    // c. Equally spaced values have no vertex and give 0.
    const double den = (a - v) + (c - v);
    return den == 0 ? 0 : ((a - v) - (c - v)) / 2 / den;
}

// end is the chain's tip projected onto the fitted line and inner lies one pixel back along it, so
// end - inner is a unit vector pointing out of the chain.
struct ChainEnd {
    Point end, inner;
    int direction = 0;
    double magnitude = 0;
};

struct EdgeChain {
    std::vector<Point> points;
    ChainEnd ends[2];  // start, end
};

// chain holds indices into chains_, the lower first, and direction[i] belongs to chain[i], so the
// two must be ordered together.
struct Candidate {
    int chain[2];
    int direction[2];
    double x, y, strength;
};

// sx and sy are odd filter sizes in pixels, margin is a fraction of the magnitude, and skip and
// fit count chain points. tolerance and leastAngle are full widths in 256 steps, half on either
// side.
struct CornerSettings {
    int sx = 0, sy = 0;
    double threshold = 0, margin = 0;
    int64_t minPoints = 0;
    double gap = 0, extension = 0;
    int64_t skip = 0, fit = 0;
    int tolerance = 0, leastAngle = 0;
};

// Taps of one filter size: derivative and smoothing, each scaled to 32767 over its absolute
// sum.
struct GradientTaps {
    int radius = 0;
    std::vector<int32_t> derivative, smooth;
};

GradientTaps MakeTaps(int n, bool wide) {
    GradientTaps t;
    const double sigma = double((n - 1) / 2 + 1) * 2 / 3;
    t.radius = int(wide ? std::nearbyint(4.1 * sigma) : std::nearbyint(3.8 * sigma + 0.499));
    const int count = 2 * t.radius + 1;
    std::vector<double> d(static_cast<size_t>(count)), s(static_cast<size_t>(count));
    double sumD = 0, sumS = 0;
    for (int j = 0; j < count; ++j) {
        const double g = (j - t.radius) / sigma;
        d[size_t(j)] = g * std::exp(-g * g);
        s[size_t(j)] = std::exp(-g * g);
        sumD += std::abs(d[size_t(j)]);
        sumS += s[size_t(j)];
    }
    for (int j = 0; j < count; ++j) {
        t.derivative.push_back(int32_t(std::nearbyint(d[size_t(j)] * 32767 / sumD)));
        t.smooth.push_back(int32_t(std::nearbyint(s[size_t(j)] * 32767 / sumS)));
    }
    return t;
}

class CornerDetector {
public:
    CornerDetector(const Plane16& image, const CornerSettings& s, bool wide)
        : W_(image.width), H_(image.height), set_(s) {
        hx_ = (s.sx + 1) / 2;
        hy_ = (s.sy + 1) / 2;
        for (int i = 0; i < 256; ++i) {
            cos_[i] = float(std::cos(i * 2 * M_PI / 256));
            sin_[i] = float(std::sin(i * 2 * M_PI / 256));
            // Directions go to the nearest multiple of 32 steps: 0 to 15 give octant 0, 16 to 48
            // octant 1, 49 to 79 octant 2, and the last remainder brings 241 to 255 back to 0.
            const int r = i % 64;
            octant_[i] = (2 * ((i / 64) % 4) + (r <= 15 ? 0 : r <= 48 ? 1 : 2)) % 8;
        }
        GradientImage16(image, wide);
    }

    std::vector<Candidate> Run() {
        TraceChains();
        FitEnds();
        return Corners();
    }

    int Magnitude(int x, int y) const { return mag_[At(x, y)]; }
    int Direction(int x, int y) const { return dir_[At(x, y)]; }
    const std::vector<EdgeChain>& Chains() const { return chains_; }

private:
    size_t At(int x, int y) const { return size_t(y) * size_t(W_) + size_t(x); }
    bool Inside(int x, int y) const { return x >= 0 && y >= 0 && x < W_ && y < H_; }

    void GradientImage16(const Plane16& image, bool wide) {
        const size_t n = size_t(W_) * size_t(H_);
        mag_.assign(n, 0);
        dir_.assign(n, 0);
        visited_.assign(n, 0);
        const GradientTaps h = MakeTaps(set_.sx, wide), v = MakeTaps(set_.sy, wide);
        const int rh = h.radius, rv = v.radius;
        // A filter longer than the image leaves the zeroed arrays untouched. Otherwise a border of
        // rh columns and rv rows keeps magnitude 0, because the taps do not fit there.
        if (2 * rh + 1 > W_ || 2 * rv + 1 > H_) return;
        // Each image row is filtered along x once into a power-of-two ring of rows; the
        // column pass reads the 2 rv + 1 rows around its output row there.
        const CornerGradientKernels& k = CornerGradientKernelsForCpu();
        // For rv = 6 the window is 13 rows and the ring 16. A ring at least as long as the window
        // keeps a row from being overwritten while an output row still needs it.
        const int window = 2 * rv + 1;
        int ringRows = 1;
        while (ringRows < window) ringRows *= 2;
        const size_t w = size_t(W_);
        std::vector<int32_t> ringD(size_t(ringRows) * w, 0), ringS(size_t(ringRows) * w, 0), gx(w), gy(w);
        std::vector<const int32_t*> dRows(static_cast<size_t>(window)), sRows(static_cast<size_t>(window));
        const int columns = W_ - 2 * rh;
        for (int y = 0; y < H_; ++y) {
            const size_t slot = size_t(y & (ringRows - 1)) * w;
            k.rowFilter(image.data + int64_t(y) * image.stride, rh, columns, h.derivative.data(), h.smooth.data(),
                        2 * rh + 1, ringD.data() + slot, ringS.data() + slot);
            const int out = y - rv;
            if (out < rv) continue;
            for (int j = 0; j < window; ++j) {
                const size_t from = size_t((out + j - rv) & (ringRows - 1)) * w;
                dRows[size_t(j)] = ringD.data() + from;
                sRows[size_t(j)] = ringS.data() + from;
            }
            k.columnFilter(dRows.data(), sRows.data(), v.smooth.data(), v.derivative.data(), window, rh, columns,
                           gx.data(), gy.data());
            for (int x = rh; x < W_ - rh; ++x) {
                const int64_t a = gx[size_t(x)], b = gy[size_t(x)];
                const double m = std::sqrt(double(a * a + b * b));
                mag_[At(x, out)] = uint16_t(std::min(m, 65535.0));
                dir_[At(x, out)] = uint8_t(int(std::nearbyint(std::atan2(double(b), double(a)) * 128 / M_PI)) & 255);
            }
        }
    }

    // The ridge test across the edge direction dir; a sample outside the image fails it.
    bool Ridge(int x, int y, int a, int b) const {
        if (!Inside(x - a, y - b) || !Inside(x + a, y + b)) return false;
        // With m = 1000 and a margin of 0.1, both side samples must be below 900. The strict
        // comparison makes a flat top fail even with a margin of 0.
        const double m = mag_[At(x, y)];
        const double side = std::max(mag_[At(x - a, y - b)], mag_[At(x + a, y + b)]);
        return m - side > set_.margin * m;
    }

    int VisitedAround(int x, int y) const {
        int count = 0;
        for (int k = 0; k < 8; ++k)
            if (Inside(x + kDx[k], y + kDy[k]) && visited_[At(x + kDx[k], y + kDy[k])]) ++count;
        return count;
    }

    // The box is read without a bounds test, so callers must stay sx and sy pixels inside the
    // image; that suffices because hx_ and hy_ are no larger. Pixels of equal magnitude do not
    // rule a seed out, but a visited neighbour does, which keeps new chains from starting beside
    // old ones.
    bool Seed(int x, int y) const {
        const uint16_t m = mag_[At(x, y)];
        for (int j = -hy_; j <= hy_; ++j)
            for (int i = -hx_; i <= hx_; ++i)
                if (mag_[At(x + i, y + j)] > m) return false;
        const int d = dir_[At(x, y)];
        const int a = int(std::nearbyint(hx_ * cos_[d])), b = int(std::nearbyint(hy_ * sin_[d]));
        return Ridge(x, y, a, b) && !visited_[At(x, y)] && VisitedAround(x, y) == 0;
    }

    // Extends a chain one pixel at a time by the strongest of the three neighbours around octant,
    // and ends it at the first one that fails a test. octant and dir stay those of the seed, so a
    // chain cannot bend gradually away from its first heading.
    void Follow(std::vector<Point>& points, int x, int y, int octant, int dir) {
        const int a = int(std::nearbyint(hx_ * cos_[dir])), b = int(std::nearbyint(hy_ * sin_[dir]));
        const int sa = int(std::nearbyint(cos_[dir] * 0.6 * hx_)), sb = int(std::nearbyint(sin_[dir] * 0.6 * hy_));
        for (;;) {
            int best = -1, nx = 0, ny = 0;
            for (int k = octant - 1; k <= octant + 1; ++k) {
                const int o = k & 7;
                const int cx = x + kDx[o], cy = y + kDy[o];
                const int m = Inside(cx, cy) ? mag_[At(cx, cy)] : 0;
                if (m > best) best = m, nx = cx, ny = cy;
            }
            if (!Inside(nx, ny)) return;
            const size_t p = At(nx, ny);
            if (visited_[p] || VisitedAround(nx, ny) > 2) return;
            // A tolerance of 16 accepts differences of -8 to 8 from the seed's direction, also
            // across the step from 255 to 0.
            if (((dir_[p] + set_.tolerance / 2 - dir) & 255) > set_.tolerance) return;
            if (mag_[p] < set_.threshold || !Ridge(nx, ny, a, b)) return;
            visited_[p] = 1;
            // These samples need no bounds test of their own: Ridge has just accepted the pixels
            // at a and b, and sa and sb reach no farther.
            const double t = VertexOffset(mag_[At(nx - sa, ny - sb)], mag_[p], mag_[At(nx + sa, ny + sb)]);
            points.push_back(std::abs(t) < 2 ? Point{nx + sa * t, ny + sb * t} : Point{double(nx), double(ny)});
            x = nx, y = ny;
        }
    }

    void TraceChains() {
        for (int y = set_.sy; y < H_ - set_.sy; ++y) {
            for (int x = set_.sx; x < W_ - set_.sx; ++x) {
                if (mag_[At(x, y)] < set_.threshold || !Seed(x, y)) continue;
                visited_[At(x, y)] = 1;
                const int dir = dir_[At(x, y)];
                const int o = octant_[dir];
                EdgeChain chain;
                chain.points.push_back({double(x), double(y)});
                Follow(chain.points, x, y, (o + 2) & 7, dir);
                // The reversal puts the seed last, so the second walk continues from it and the
                // points run from tip to tip.
                std::reverse(chain.points.begin(), chain.points.end());
                Follow(chain.points, x, y, (o + 6) & 7, dir);
                if (int64_t(chain.points.size()) >= set_.minPoints) chains_.push_back(std::move(chain));
            }
        }
    }

    // Fits points first .. last; false when fewer than 2 points or no direction.
    bool FitLine(const EdgeChain& c, int64_t first, int64_t last, Point extreme, ChainEnd& out) const {
        if (first < 0 || last >= int64_t(c.points.size()) || last - first + 1 < 2) return false;
        const double n = double(last - first + 1);
        Point mean;
        for (int64_t i = first; i <= last; ++i) mean = mean + c.points[size_t(i)];
        mean = mean * (1 / n);
        double vxx = 0, vyy = 0, vxy = 0, mag = 0;
        for (int64_t i = first; i <= last; ++i) {
            const Point d = c.points[size_t(i)] - mean;
            vxx += d.x * d.x, vyy += d.y * d.y, vxy += d.x * d.y;
            const Point& q = c.points[size_t(i)];
            mag += mag_[At(int(std::nearbyint(q.x)), int(std::nearbyint(q.y)))];
        }
        vxx /= n, vyy /= n, vxy /= n;
        // The slope is taken along the axis with the larger spread, so steep lines do not divide
        // by a tiny variance. Points (0, 0), (1, 0.5) and (2, 1) give (1, 0.5) before scaling;
        // coinciding points give 0 / 0, which the finite test below turns into a failure.
        Point d = std::abs(vxx) > std::abs(vyy) ? Point{1, vxy / vxx} : Point{vxy / vyy, 1};
        d = d * (1 / Length(d));
        if (!std::isfinite(d.x) || !std::isfinite(d.y)) return false;
        const Point e = extreme - mean;
        double l = e.x * d.x + e.y * d.y;
        // Turning d towards the tip makes both ends of a chain point outwards, which CornerTest
        // needs to search ahead of the end.
        if (l < 0) d = d * -1, l = -l;
        out.end = mean + d * l;
        out.inner = out.end - d;
        out.direction = LineDirection(d);
        out.magnitude = mag / n;
        return true;
    }

    void FitEnds() {
        fitted_.assign(chains_.size(), 0);
        for (size_t i = 0; i < chains_.size(); ++i) {
            EdgeChain& c = chains_[i];
            const int64_t n = int64_t(c.points.size()), s = set_.skip;
            // With skip 2, fit 10 and 50 points, the ranges are 2 to 12 and 37 to 47. The skipped
            // points stay out of the fit, yet the tip itself still sets how far the line reaches.
            const int64_t e = std::min(s + set_.fit, n - 1);
            fitted_[i] = FitLine(c, s, e, c.points.front(), c.ends[0]) &&
                         FitLine(c, n - 1 - e, n - 1 - s, c.points.back(), c.ends[1]);
        }
    }

    // h is the distance in pixels from the tip to the meeting; -1 means none, as accepted values
    // are 0 or more.
    struct TestResult {
        double h = -1;
        int direction = 0;
        double magnitude = 0;
    };

    TestResult CornerTest(const ChainEnd& end, const EdgeChain& c) const {
        const Point u = end.end - end.inner;
        auto side = [&](Point p) { return Cross(u, p - end.end); };
        const double ls = side(c.ends[0].end), le = side(c.ends[1].end);
        Point q1, q2, meet;
        int direction = 0;
        double magnitude = 0;
        bool crossing = false;
        // Opposite signs put the two ends of c on either side of the extended line, so the walk
        // looks for the first point past it. Fitted ends need not coincide with traced points, so
        // the walk can find nothing, and the end nearer to the line is used instead.
        if ((ls < 0 && le > 0) || (ls > 0 && le < 0)) {
            const int64_t count = int64_t(c.points.size());
            for (int64_t k = 1; k < count; ++k) {
                if (side(c.points[size_t(k)]) * ls >= 0) continue;
                q1 = c.points[size_t(k - 1)];
                q2 = c.points[size_t(k)];
                const Point from = c.points[size_t(std::clamp<int64_t>(k - set_.fit, 0, count - 1))];
                const Point to = c.points[size_t(std::clamp<int64_t>(k + set_.fit, 0, count - 1))];
                direction = LineDirection(to - from);
                meet = q2;
                magnitude = std::sqrt(c.ends[0].magnitude * c.ends[1].magnitude);
                crossing = true;
                break;
            }
        }
        if (!crossing) {
            const ChainEnd& near = std::abs(ls) > std::abs(le) ? c.ends[1] : c.ends[0];
            q1 = near.inner;
            q2 = near.end;
            meet = near.end;
            direction = near.direction;
            magnitude = near.magnitude;
        }
        TestResult r;
        // With leastAngle 32, direction differences of 10 and 120 give 26 and 8 and are rejected
        // as too parallel, while 40 gives 56 and passes.
        if (((direction + set_.leastAngle / 2 - end.direction) & 127) <= set_.leastAngle) return r;
        const Point w = q2 - q1;
        const double den = Cross(u, w);
        if (den == 0) return r;
        // Distance along u to the line through q1 and q2: for a tip at (0, 0), u = (1, 0), q1 =
        // (5, -1) and q2 = (5, 1) it is 10 / 2 = 5.
        const double h = Cross(q1 - end.end, w) / den;
        if (!(h >= 0 && h <= set_.gap) || !(Length(end.end + u * h - meet) <= set_.gap)) return r;
        r.h = h;
        r.direction = direction;
        r.magnitude = magnitude;
        return r;
    }

    int CellIndex(double v, int cells) const {
        return int(std::clamp(std::floor(std::clamp(v, -kBoxLimit, kBoxLimit) / kCellSize), 0.0, double(cells - 1)));
    }

    std::vector<Candidate> Corners() {
        const int gw = (W_ + kCellSize - 1) / kCellSize, gh = (H_ + kCellSize - 1) / kCellSize;
        std::vector<std::vector<int>> cells(size_t(gw) * size_t(gh));
        for (size_t i = 0; i < chains_.size(); ++i) {
            if (!fitted_[i]) continue;
            const ChainEnd* e = chains_[i].ends;
            // Pushing the tips outwards lets chains with a gap between them share a cell.
            const Point a = e[0].end + (e[0].end - e[0].inner) * set_.extension;
            const Point b = e[1].end + (e[1].end - e[1].inner) * set_.extension;
            const int x0 = CellIndex(std::min(a.x, b.x), gw), x1 = CellIndex(std::max(a.x, b.x), gw);
            const int y0 = CellIndex(std::min(a.y, b.y), gh), y1 = CellIndex(std::max(a.y, b.y), gh);
            for (int cy = y0; cy <= y1; ++cy)
                for (int cx = x0; cx <= x1; ++cx) cells[size_t(cy) * size_t(gw) + size_t(cx)].push_back(int(i));
        }
        std::vector<Candidate> found;
        // Two chains can share several cells and can find each other from either side, so found
        // may hold the same pair more than once; the merge below averages those positions.
        for (const std::vector<int>& cell : cells) {
            for (size_t i = 0; i < cell.size(); ++i) {
                const EdgeChain& chain = chains_[size_t(cell[i])];
                for (const ChainEnd& end : chain.ends) {
                    TestResult best;
                    int other = -1;
                    for (size_t n = 0; n < cell.size(); ++n) {
                        if (n == i) continue;
                        const TestResult r = CornerTest(end, chains_[size_t(cell[n])]);
                        if (r.h >= 0 && (other < 0 || r.h < best.h)) best = r, other = cell[n];
                    }
                    if (other < 0) continue;
                    const Point p = end.end + (end.end - end.inner) * best.h;
                    if (!(p.x >= set_.sx && p.x < W_ - set_.sx && p.y >= set_.sy && p.y < H_ - set_.sy)) continue;
                    Candidate k;
                    const bool mineFirst = cell[i] < other;
                    k.chain[0] = mineFirst ? cell[i] : other;
                    k.chain[1] = mineFirst ? other : cell[i];
                    k.direction[0] = mineFirst ? end.direction : best.direction;
                    k.direction[1] = mineFirst ? best.direction : end.direction;
                    k.x = p.x, k.y = p.y;
                    k.strength = std::sqrt(best.magnitude * end.magnitude);
                    found.push_back(k);
                }
            }
        }
        // A stable sort keeps the first meeting found at the head of its pair's run, and the
        // merged corner takes its directions and strength from that one. Meetings at (10, 20) and
        // (12, 20) become one at (11, 20).
        std::stable_sort(found.begin(), found.end(), [](const Candidate& a, const Candidate& b) {
            return a.chain[0] != b.chain[0] ? a.chain[0] < b.chain[0] : a.chain[1] < b.chain[1];
        });
        std::vector<Candidate> merged;
        for (size_t i = 0; i < found.size();) {
            size_t j = i;
            double sx = 0, sy = 0;
            for (; j < found.size() && found[j].chain[0] == found[i].chain[0] && found[j].chain[1] == found[i].chain[1];
                 ++j)
                sx += found[j].x, sy += found[j].y;
            Candidate c = found[i];
            c.x = sx / double(j - i);
            c.y = sy / double(j - i);
            merged.push_back(c);
            i = j;
        }
        return merged;
    }

    int W_, H_;
    CornerSettings set_;
    int hx_ = 0, hy_ = 0;
    std::vector<uint16_t> mag_;
    std::vector<uint8_t> dir_, visited_;
    float cos_[256], sin_[256];
    int octant_[256];
    std::vector<EdgeChain> chains_;
    std::vector<uint8_t> fitted_;
};

int64_t ClampCount(int64_t v) { return std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), 1 << 30); }

double FiniteOr0(double v) { return std::isfinite(v) ? v : 0; }

}  // namespace

// Both directions are rounded to the nearest of 32: 200 becomes 25 and 10 becomes 1. As (1 - 25) &
// 31 is 8, 25 goes first; with the arguments the other way round, 24 exceeds 16 and the swap gives
// the same result.
int CornerBlipKind(int direction1, int direction2) {
    auto reduce = [](int v) { return (v / 8 + (v / 4) % 2) % 32; };
    const int c1 = reduce(direction1 & 255), c2 = reduce(direction2 & 255);
    const bool swap = ((c2 - c1) & 31) > 16;
    const int p = swap ? c2 : c1, q = swap ? c1 : c2;
    return kBlipCornerBit | (p << 5) | q;
}

namespace {

// The detector's settings for the frame; false when its filters are as large as the image.
bool ReadSettings(QuaScene& sc, int shot, int W, int H, double aspect, CornerSettings& s) {
    s.sx = sc.GetBlipSetting10(shot) | 1;
    // A width of 7 at aspect 2 gives 3.5, rounded to 4 and made odd as 5; an unusable aspect
    // leaves a height of 1.
    const double sy = std::isfinite(aspect) && aspect > 0 ? std::nearbyint(s.sx / aspect) : 0;
    s.sy = int(std::clamp(sy, 0.0, 1e9)) | 1;
    // Filters as large as the image find nothing; stop before allocating for them.
    if (s.sx <= 0 || std::max(s.sx, s.sy) >= std::min(W, H)) return false;
    s.threshold = FiniteOr0(float(sc.GetBlipSetting11(shot)) * 32767.0);
    s.margin = FiniteOr0(float(sc.GetBlipSetting12(shot)));
    s.minPoints = sc.GetBlipSetting13(shot);
    s.gap = float(sc.GetBlipSetting14(shot));
    s.extension = float(int64_t(sc.GetBlipSetting14(shot)) + sc.GetBlipSetting15(shot));
    s.skip = ClampCount(sc.GetBlipSetting16(shot));
    s.fit = ClampCount(sc.GetBlipSetting17(shot));
    s.tolerance = DegreeSteps(sc.GetBlipSetting18(shot));
    s.leastAngle = DegreeSteps(sc.GetBlipSetting19(shot));
    return true;
}

uint32_t Bgr(int r, int g, int b) { return uint32_t(b) << 16 | uint32_t(g) << 8 | uint32_t(r); }

}  // namespace

uint32_t HueColor(double v, double h) {
    while (h < 0) h += 3;
    while (h >= 3) h -= 3;
    // The squares of the two active primaries add up to 1. At h = 0.5 and v = 1 red and green are
    // both 0.707, so level 180.
    double c[3];
    if (h < 1) {
        c[0] = std::sqrt(1 - h), c[1] = std::sqrt(h), c[2] = 0;
    } else if (h < 2) {
        const double t = h - 1;
        c[0] = 0, c[1] = std::sqrt(1 - t), c[2] = std::sqrt(t);
    } else {
        const double t = h - 2;
        c[0] = std::sqrt(t), c[1] = 0, c[2] = std::sqrt(1 - t);
    }
    auto level = [&](double x) { return int(std::clamp(std::nearbyint(255 * v * x), 0.0, 255.0)); };
    return Bgr(level(c[0]), level(c[1]), level(c[2]));
}

void CornerDiagnosticImage(QuaScene& sc, int shot, int frame, BmpImage& out, int mode) {
    out.Free();
    Plane16* image = GetBWImage(sc, shot, frame, nullptr);
    if (!image) return;
    const int W = image->width, H = image->height;
    out.Init24(W, H, nullptr);
    if (!out.pixels) return FreePlane16(image);
    // Painted black before the settings are read, so refused settings still give a black picture.
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) out.SetPixel24(x, y, 0);
    CornerSettings s;
    if (!ReadSettings(sc, shot, W, H, sc.GetPixelAspect(shot), s)) return FreePlane16(image);
    CornerDetector detector(*image, s, sc.GetEffectiveAttr77(shot) != 0);
    // The detector took what it needs from the image in its constructor, so the image can go
    // before Run.
    FreePlane16(image);
    if (mode != kCornerViewChains) {
        const double full = sc.GetBlipSetting20(shot) * 32767;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                out.SetPixel24(
                    x, y,
                    HueColor(std::min(1.0, detector.Magnitude(x, y) / full), detector.Direction(x, y) * 3.0 / 256));
        return;
    }
    const std::vector<Candidate> corners = detector.Run();
    for (const EdgeChain& c : detector.Chains()) {
        const uint32_t colour = HueColor(0.9, LineDirection(c.points.back() - c.points.front()) * 3.0 / 256);
        for (const Point& p : c.points) {
            const int x = int(std::nearbyint(p.x)), y = int(std::nearbyint(p.y));
            if (x >= 0 && y >= 0 && x < W && y < H) out.SetPixel24(x, y, colour);
        }
    }
    for (const Candidate& c : corners) {
        const int x = int(std::nearbyint(c.x)), y = int(std::nearbyint(c.y));
        if (x >= 0 && y >= 0 && x < W && y < H) out.SetPixel24(x, y, Bgr(0xF0, 0xF0, 0xF0));
    }
}

void FindCornerBlips(QuaScene& sc, int shot, int frame, const Plane16& image) {
    const int W = image.width, H = image.height;
    CornerSettings s;
    if (!ReadSettings(sc, shot, W, H, sc.GetAspect(shot), s)) return;

    CornerDetector detector(image, s, sc.GetEffectiveAttr77(shot) != 0);
    const std::vector<Candidate> corners = detector.Run();
    if (corners.empty()) return;

    // Held from reading the list to writing it back, so that blips added in between by another
    // holder of the lock are not lost. The detection itself runs before the lock is taken.
    std::lock_guard hold(sc.Trackers().trackerLock);
    const int n = sc.GetBlipCount(shot, frame);
    std::vector<BlipRec> list(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) sc.GetBlip(shot, frame, i, list[size_t(i)]);
    for (const Candidate& c : corners) {
        BlipRec b;
        b.kind = int16_t(CornerBlipKind(c.direction[0], c.direction[1]));
        // The 0.5 refers the position to the pixel's centre: for W = 100, x = 49.5 gives 0 and x =
        // 0 gives -0.99.
        b.x = float((c.x + 0.5) * 2 / W - 1);
        b.y = float((c.y + 0.5) * 2 / H - 1);
        b.merit = uint16_t(std::min(65535.0, std::nearbyint(c.strength)));
        b.size = 0;
        b.object = -1;
        list.push_back(b);
    }
    sc.SetBlipList(shot, frame, list.data(), int(list.size()));
}
