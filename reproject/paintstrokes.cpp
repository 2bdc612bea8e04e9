/*
 * Paints brush strokes into the alpha channel of a float texture with four values per texel. Each
 * stroke becomes a path in texel space, the 16 by 16 tiles within its reach are indexed and
 * listed, and the listed tiles are then painted, in parallel where workers exist. One task object
 * serves every stroke, so setup, indexing, listing and painting must run in that order: each step
 * reads members the step before it left. Strokes go one after another because each blends onto the
 * alpha left by the last.
 */
#include "reproject/paintstrokes.h"

#include "base/spline.h"
#include "mesh/meshaccess.h"
#include "mesh/meshtypes.h"

#include <algorithm>
#include <climits>
#include <cmath>

MTGPaintTask::MTGPaintTask(float* texture, int width, int height)
    : texture_(texture), width_(std::max(width, 0)), height_(std::max(height, 0)) {
    // Rounds up so a partial tile covers the remainder: width 33 gives 3 columns, the last one
    // texel wide. PaintTile clips it to the texture.
    tileCols_ = (width_ + 15) / 16;
    tileRows_ = (height_ + 15) / 16;
    tileCount_ = tileCols_ * tileRows_;
    tiles_.resize(size_t(tileCount_));
    tileList_.Reserve(100);
}

bool MTGPaintTask::SetupStroke(const MeshAccess& meshes, int mesh, int i) {
    const MeshPaintStroke h = meshes.GetStroke(mesh, i);
    const int64_t points = meshes.GetStrokePointCount(mesh);
    // The sum is taken in 64 bits, so a large first plus count cannot wrap and pass the test.
    if (h.first < 0 || h.count < 0 || int64_t(h.first) + h.count > points) {
        path_.clear();
        return false;
    }
    std::vector<Vec2> uv(size_t(h.count));
    for (int k = 0; k < h.count; ++k) {
        double p[2];
        meshes.GetStrokePoint(mesh, h.first + k, p);
        uv[size_t(k)].Set(p[0], p[1]);
    }
    return SetupStroke(h, uv.data(), h.count);
}

bool MTGPaintTask::SetupStroke(const MeshPaintStroke& h, const Vec2* uv, int count) {
    path_.clear();
    segDir_.clear();
    segLen_.clear();
    amount_ = h.strength;
    hardness_ = h.hardness;
    // Hardness 1 makes this infinite, but StrokeFalloff then returns before using it.
    invSoft_ = 1.0 / (1.0 - double(hardness_));
    // The radius is a fraction of the longer side: 0.25 on a 2048 by 1024 texture is 512 texels.
    radius_ = double(std::max(width_, height_)) * double(h.radius);
    if (!(radius_ > 0) || !std::isfinite(radius_)) return false;
    R_ = int(std::min(std::ceil(radius_), double(INT_MAX / 4)));
    invRadius_ = 1.0 / radius_;
    const double sx = double(width_ - 1), sy = double(height_ - 1);
    auto texel = [&](int k) { return Vec2{uv[k].x * sx, uv[k].y * sy}; };
    const double spacing = 0.2 * radius_;
    // The path's length decides its point count; refuse what would not fit.
    double length = 0;
    for (int k = 1; k < count; ++k) {
        const Vec2 a = texel(k - 1), b = texel(k);
        length += std::hypot(b.x - a.x, b.y - a.y);
    }
    // Written as a negated comparison so that a NaN length is refused too. The added count covers
    // the corners a straight path keeps besides its spaced samples.
    if (!(length / spacing + count <= double(kMaxStrokePathPoints))) return false;
    if (h.kind == int(StrokeKind::Smooth)) {
        for (int k = 0; k < count; ++k) path_.push_back(texel(k));
        ResampleSmooth(spacing);
    } else if (h.kind == int(StrokeKind::Straight)) {
        if (count == 0) return false;
        // c is the distance still to go before the next sample, and it carries over corners. With
        // spacing 2 and a first segment of 5, samples fall at 2 and 4, the corner is added at 5,
        // and c = 1 puts the next sample 1 past it.
        double c = spacing;
        Vec2 cur = texel(0);
        for (int k = 0;; ++k) {
            path_.push_back(cur);
            if (k == count - 1) break;
            const Vec2 next = texel(k + 1);
            double C = std::hypot(next.x - cur.x, next.y - cur.y);
            while (c < C) {
                cur.Set(cur.x + (next.x - cur.x) * c / C, cur.y + (next.y - cur.y) * c / C);
                path_.push_back(cur);
                C = std::hypot(next.x - cur.x, next.y - cur.y);
                c = spacing;
            }
            c -= C;
            cur = next;
        }
    } else {
        return false;
    }
    if (path_.size() == 1) {
        // A lone point becomes a segment of zero length. Its unit direction is arbitrary, since
        // PaintTile clamps the projection to 0 and measures the distance to the point.
        segDir_.push_back(Vec2{1, 0});
        segLen_.push_back(0);
    } else {
        for (size_t k = 0; k + 1 < path_.size(); ++k) {
            const double dx = path_[k + 1].x - path_[k].x, dy = path_[k + 1].y - path_[k].y;
            const double len = std::hypot(dx, dy);
            // Coinciding points give a NaN direction here. The entry is still stored so that
            // segment k keeps starting at path point k; PaintTile skips it.
            segDir_.push_back(Vec2{dx / len, dy / len});
            segLen_.push_back(len);
        }
    }
    return !path_.empty();
}

// Replaces the control points in path_ with samples of two splines, x and y, each over the
// accumulated chord length. The points are copied out first, so path_ can be refilled while
// EvalPath reads the copies.
void MTGPaintTask::ResampleSmooth(double spacing) {
    const int n = int(path_.size());
    if (n < 2) return;
    arc_.assign(size_t(n), 0.0);
    xs_.resize(size_t(n)), ys_.resize(size_t(n)), x2_.resize(size_t(n)), y2_.resize(size_t(n));
    for (int k = 0; k < n; ++k) {
        xs_[size_t(k)] = path_[size_t(k)].x, ys_[size_t(k)] = path_[size_t(k)].y;
        if (k > 0)
            arc_[size_t(k)] = arc_[size_t(k - 1)] +
                              std::hypot(xs_[size_t(k)] - xs_[size_t(k - 1)], ys_[size_t(k)] - ys_[size_t(k - 1)]);
    }
    const double L = arc_[size_t(n - 1)];
    path_.clear();
    // All points coincide: path_ stays empty and SetupStroke reports failure.
    if (!(L > 0)) return;
    SplineSetup(arc_.data(), xs_.data(), n, x2_.data());
    SplineSetup(arc_.data(), ys_.data(), n, y2_.data());
    // Rounding up shortens the step so the last sample lands on L: length 10 at spacing 4 gives 3
    // steps of 3.33.
    const int count = int(std::ceil(L / spacing));
    for (int i = 1; i <= count; ++i) path_.push_back(EvalPath(L / count * i));
}

Vec2 MTGPaintTask::EvalPath(double s) const {
    const int n = int(arc_.size());
    return Vec2{SplineEval(arc_.data(), xs_.data(), x2_.data(), n, s),
                SplineEval(arc_.data(), ys_.data(), y2_.data(), n, s)};
}

// Gives each tile the range from the first to the last path point whose radius box reaches it;
// points between may lie elsewhere. An untouched tile keeps first above last, which ListTiles and
// PaintTile take as empty.
void MTGPaintTask::IndexTiles() {
    for (auto& t : tiles_) t = {INT32_MAX, INT32_MIN, 0};
    const int n = int(path_.size());
    const bool closed = n >= 3 && Vec2::Equal(path_.front(), path_.back());
    int c0 = INT_MAX, c1 = INT_MIN, r0 = INT_MAX, r1 = INT_MIN;
    // Bounds in doubles, clamped before conversion: a far or non-finite point reaches nothing.
    auto toInt = [](double v) { return int(std::clamp(v, -1e9, 1e9)); };
    for (int j = 0; j < n; ++j) {
        const double x = path_[size_t(j)].x, y = path_[size_t(j)].y;
        if (!std::isfinite(x) || !std::isfinite(y)) continue;
        const int left = toInt(std::floor(x - R_)), right = toInt(std::ceil(x + R_));
        const int top = toInt(std::floor(y - R_)), bottom = toInt(std::ceil(y + R_));
        // The right bound may take in one tile too many, which costs time but changes no texel, as
        // the falloff there is 0.
        const int tc0 = std::max(0, left / 16), tc1 = std::min(tileCols_ - 1, (right + 15) / 16);
        const int tr0 = std::max(0, top / 16), tr1 = std::min(tileRows_ - 1, (bottom + 15) / 16);
        for (int r = tr0; r <= tr1; ++r)
            for (int c = tc0; c <= tc1; ++c) {
                TileRec& t = tiles_[size_t(c + r * tileCols_)];
                t.first = std::min(t.first, j);
                t.last = std::max(t.last, j);
            }
        if (closed) c0 = std::min(c0, tc0), c1 = std::max(c1, tc1), r0 = std::min(r0, tr0), r1 = std::max(r1, tr1);
    }
    // The interior can hold tiles no path point reaches, so the whole tile bounding box is marked
    // and InsideStroke decides per texel.
    if (closed)
        for (int r = r0; r <= r1; ++r)
            for (int c = c0; c <= c1; ++c) tiles_[size_t(c + r * tileCols_)].filled = 1;
}

void MTGPaintTask::ListTiles() {
    tileList_.count = 0;
    for (int t = 0; t < tileCount_; ++t)
        if (tiles_[size_t(t)].last >= tiles_[size_t(t)].first || tiles_[size_t(t)].filled) tileList_.Push(t);
}

// Full strength up to the hardness fraction of the radius, then linear down to 0 at the rim.
// Hardness 0.5 at 0.75 of the radius gives 0.25 * 2 = 0.5.
double MTGPaintTask::StrokeFalloff(double d) const {
    const double u = d * invRadius_;
    if (hardness_ >= u) return 1.0;
    if (u < 1) return (1 - u) * invSoft_;
    return 0.0;
}

bool MTGPaintTask::InsideStroke(double x, double y) const {
    return Vec2::Winding(Vec2{x, y}, path_.data(), int(path_.size()) - 1) != 0;
}

void MTGPaintTask::PaintTile(int position) {
    const int t = tileList_[position];
    const TileRec& rec = tiles_[size_t(t)];
    const int tc = t % tileCols_, tr = t / tileCols_;
    const int x0 = 16 * tc, x1 = std::min(width_, 16 * tc + 16);
    const int y0 = 16 * tr, y1 = std::min(height_, 16 * tr + 16);
    const int pathLast = int(path_.size()) - 1;
    // Segment k joins points k and k + 1, so the segment ending at the first point counts too. The
    // path's last point starts no segment, hence the step back in s1 unless the path is a single
    // dot.
    const int s0 = std::max(0, rec.first - 1);
    const int s1 = rec.last == pathLast && path_.size() > 1 ? rec.last - 1 : rec.last;
    for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x) {
            double g = 0;
            if (s0 <= s1) {
                double best = 1e10;
                for (int k = s0; k <= s1; ++k) {
                    const Vec2& d = segDir_[size_t(k)];
                    if (!std::isfinite(d.x) || !std::isfinite(d.y)) continue;  // coinciding points
                    const Vec2& p = path_[size_t(k)];
                    // Clamping the projection to the segment gives the stroke round ends and
                    // joins.
                    const double a = std::clamp(d.x * (x - p.x) + d.y * (y - p.y), 0.0, segLen_[size_t(k)]);
                    const double ex = p.x + a * d.x - x, ey = p.y + a * d.y - y;
                    // Keeping just the nearest distance means a stroke that crosses itself does
                    // not build up strength.
                    best = std::min(best, ex * ex + ey * ey);
                }
                g = StrokeFalloff(std::sqrt(best)) * amount_;
                g = amount_ >= 0 ? std::max(g, 0.0) : std::min(g, 0.0);
            }
            if (rec.filled && InsideStroke(x, y))
                g = amount_ >= 0 ? std::max(double(amount_), g) : std::min(double(amount_), g);
            float& alpha = texture_[(size_t(x) + size_t(y) * size_t(width_)) * 4 + 3];
            // Positive strength moves alpha towards 1, negative scales it towards 0. From alpha
            // 0.4, g = 0.25 gives 0.55 and g = -0.25 gives 0.3.
            alpha = float(amount_ >= 0 ? (1 - g) * alpha + g : (g + 1) * alpha);
        }
    }
}

// The range counts positions in tileList_, not tile numbers. Each tile is listed once, so separate
// ranges never write the same texel.
int MTGPaintTask::Run(int start, int count, int) {
    for (int i = start; i < start + count; ++i) PaintTile(i);
    return 0;
}

void ApplyPaintStrokes(const MeshAccess& meshes, int mesh, float* texture, int width, int height, bool lastOnly,
                       ParallelServer* server) {
    if (!texture || width <= 0 || height <= 0) return;
    MTGPaintTask task(texture, width, height);
    const int n = meshes.StrokeCount(mesh);
    const int workers = server ? server->Workers() : ParallelServer::WorkerCount();
    // With lastOnly and no strokes, i starts at -1 and the check below skips it.
    for (int i = lastOnly ? n - 1 : 0; i < n; ++i) {
        if (i < 0 || !task.SetupStroke(meshes, mesh, i)) continue;
        task.IndexTiles();
        task.ListTiles();
        const int tiles = task.TileList().count;
        if (workers > 0 && tiles > 0) {
            if (server)
                server->Execute(task, 0, tiles, 1);
            else
                ParallelServer::Run(task, 0, tiles, 1);
        } else {
            for (int k = 0; k < tiles; ++k) task.PaintTile(k);
        }
    }
}
