// The points of a joint, their projection into the current image and the tracker terms.

#include <algorithm>
#include <cmath>

#include "geotrack/idrender.h"
#include "geotrack/jeosolver.h"
#include "geotrack/jeovarmet.h"
#include "geotrack/vorltrack.h"
#include "image/imgbuffer.h"
#include "lens/lensrec.h"
#include "scene/quascene.h"
#include "tracking/trackstep.h"

namespace {

constexpr double kValid = -1.0;  // stands for "all bits set": any non-zero flag is valid
constexpr int kBlock = 64;
constexpr int kHasPosition = 4;  // tracker status bit: a tracked position exists

}  // namespace

// Stores the points in joint space, so that ProjectPoints can carry them along with whatever live
// transform holds by then. A failed Resize leaves the joint with no points.
void VorlTrack::LoadPoints(const Vec3* world, int count) {
    count = std::max(count, 0);
    if (!points.Resize(count)) count = 0;
    pointCount = count;
    const Xform34 back = live.Inverse();
    for (int i = 0; i < count; ++i) {
        const Vec3 p = back.MapPoint(world[i]);
        points.x()[i] = p.x, points.y()[i] = p.y, points.z()[i] = p.z;
    }
}

// Fills pixel positions, the validity flag F and the box around accepted points. unprojected marks
// only points without an image position, too near or rejected by the lens; a point cut by the
// border alone gets F = 0 but keeps unprojected at 0.
void VorlTrack::ProjectPoints() {
    if (!projections.Resize(pointCount)) pointCount = 0;
    unprojected.assign(size_t(pointCount), 0);
    // The limits start inverted, so without an accepted point the minimum stays above the maximum.
    minU = minV = 1e30;
    maxU = maxV = -1e30;
    const Xform34 m = live.Compose(cameraInverse).Compose(projection);
    const VorlTrack* root = this;
    while (root->parent) root = root->parent;
    // The top joint's lens wins over this joint's own.
    const LensRec* l = root->lens ? root->lens : lens;
    const bool plain = !l || l->IsIdentity();
    const bool quadratic = !plain && l->IsCentredQuadraticOnly() && l->params.quadratic != 0.0;
    const double k = quadratic ? l->params.quadratic : 0.0;
    const double lo = border, hiU = width - 1 - border, hiV = height - 1 - border;
    double* U = projections.x();
    double* V = projections.y();
    double* F = projections.z();
    const double* X = points.x();
    const double* Y = points.y();
    const double* Z = points.z();
    // Blocks of 64 keep the arrays streaming; both the block and the remainder run the same
    // arithmetic, so a point's outcome does not depend on where it falls.
    for (int start = 0; start < pointCount; start += kBlock) {
        const int end = std::min(start + kBlock, pointCount);
        for (int i = start; i < end; ++i) {
            const double x = X[i] * m.R[0][0] + Y[i] * m.R[1][0] + Z[i] * m.R[2][0] + m.T[0];
            const double y = X[i] * m.R[0][1] + Y[i] * m.R[1][1] + Z[i] * m.R[2][1] + m.T[1];
            const double d = X[i] * m.R[0][2] + Y[i] * m.R[1][2] + Z[i] * m.R[2][2] + m.T[2];
            // Written as a negation so that a NaN depth is rejected as well.
            if (!(d > nearDepth)) {
                U[i] = V[i] = F[i] = 0.0;
                unprojected[size_t(i)] = 1;
                continue;
            }
            double u = x / d, v = y / d;
            bool ok = true;
            if (quadratic) {
                const double au = aspect * u;
                const double f = 1.0 + k * (au * au + v * v);
                u *= f, v *= f;
                // With negative k the distorted radius r * (1 + k * r^2) stops growing at k * r^2
                // = -1/3, where f is 2/3. Farther out, points fold back towards the centre and
                // would land on false positions.
                ok = !(k < 0.0 && f < 2.0 / 3.0);
            } else if (!plain) {
                int valid = 1;
                Vec2 out;
                l->Distort(out, Vec2{u, v}, lensFocal, &valid);
                u = out.x, v = out.y;
                ok = valid != 0;
            }
            U[i] = u * halfWidth + centreX;
            V[i] = v * halfHeight + centreY;
            unprojected[size_t(i)] = ok ? 0 : 1;
            ok = ok && U[i] >= lo && U[i] <= hiU && V[i] >= lo && V[i] <= hiV;
            F[i] = ok ? kValid : 0.0;
            if (ok) {
                minU = std::min(minU, U[i]), maxU = std::max(maxU, U[i]);
                minV = std::min(minV, V[i]), maxV = std::max(maxV, V[i]);
            }
        }
    }
}

// Radius 5 gives a margin of 17, or 21 with rotated patterns. ProjectPoints reads the border, so
// set it before projecting.
void VorlTrack::SetBorder(int radius) { border = radius + (rotatePatterns ? 16 : 12); }

// Needs current projections. Only the flag is cleared; the pixel position and the box from
// ProjectPoints stay as they were.
void VorlTrack::CullOccluded(const JeoIdRender& render) {
    for (int i = 0; i < pointCount; ++i)
        if (ProjectionValid(i) && !render.PartCovers(object, projections.x()[i], projections.y()[i]))
            projections.z()[i] = 0.0;
}

void VorlTrack::ApplyAlphaMask(const JeoSolver& solver) {
    if (solver.alphaMode == 0 || !solver.image || !patterns) return;
    ImgBuffer& image = *solver.image;
    const int w = image.Width(), h = image.Height();
    for (int i = 0; i < pointCount; ++i) {
        if (!ProjectionValid(i) || !(*patterns)[size_t(i)]) continue;
        const double x = std::nearbyint(projections.x()[i]), y = std::nearbyint(projections.y()[i]);
        // A point outside the image keeps alpha 0, so mode 1 drops it and mode 2 keeps it.
        uint8_t alpha = 0;
        if (x >= 0 && x < w && y >= 0 && y < h) image.ReadMaskRow(int(x), int(y), 1, &alpha);
        const bool set = alpha >= 128;
        if ((solver.alphaMode == 1 && !set) || (solver.alphaMode == 2 && set)) projections.z()[i] = 0.0;
    }
}

void VorlTrack::ApplyGarbageSplines(const JeoSolver& solver) {
    if (solver.garbageRasters.empty() || !patterns) return;
    for (int i = 0; i < pointCount; ++i) {
        if (!ProjectionValid(i) || !(*patterns)[size_t(i)]) continue;
        const double u = projections.x()[i], r = std::nearbyint(projections.y()[i]);
        bool hit = false;
        for (const scene::CrossingRows& raster : solver.garbageRasters) {
            if (!(r >= 0 && r < raster.Height())) continue;
            const int row = int(r);
            const double* x = raster.Row(row);
            // Crossings pair up into spans: with 10, 20, 40 and 50, a u of 15 or 45 is a hit and
            // 30 is not. An unpaired last crossing is ignored.
            for (int s = 0; s + 1 < raster.Count(row) && !hit; s += 2) hit = x[s] <= u && u <= x[s + 1];
            if (hit) break;
        }
        if (hit) projections.z()[i] = 0.0;
    }
}

// Drops trackers without data at this frame, so that trackers and points share an index, which the
// residuals and the key writing rely on. Status 0 means an existing track, 1 one tracked here, 2 a
// mocap target.
void VorlTrack::CollectTrackers(int frame) {
    trackedNowCount = 0;
    std::vector<VorlTrackerEntry> kept;
    std::vector<Vec3> seeds;
    for (VorlTrackerEntry e : trackers) {
        Vec3 seed;
        scene.GetSeedPos(seed, e.tracker);
        e.weight = scene.GetWeightAtFrame(e.tracker, frame);
        bool has = false;
        if (e.kind == 0) {
            double xy[2] = {0, 0}, fom = 0;
            int status = scene.GetTrackAtFrame(e.tracker, frame, xy, &fom, 0);
            e.status = 0;
            // Tracks the frame on demand and then reads again, because the second read shows
            // whether a position was found.
            if (!(status & kHasPosition) && !scene.IsLocked(e.tracker) && scene.IsEnabledAtFrame(e.tracker, frame) &&
                !scene.ChainHasLiveVorl(object)) {
                TrackerTrackFrame(scene, e.tracker, frame, nullptr, nullptr, 0);
                status = scene.GetTrackAtFrame(e.tracker, frame, xy, &fom, 0);
                e.status = 1;
            }
            if (status & kHasPosition) {
                e.u = xy[0] * halfWidth + centreX;
                e.v = xy[1] * halfHeight + centreY;
                has = true;
            }
        } else {
            Vec3 p;
            if (scene.GetMocapPos(e.tracker, frame, &p) != 0) {
                e.target[0] = p.x, e.target[1] = p.y, e.target[2] = p.z;
                e.status = 2;
                has = true;
            }
        }
        if (!has) continue;
        kept.push_back(e);
        seeds.push_back(seed);
        if (e.status == 1) ++trackedNowCount;
    }
    trackers = std::move(kept);
    const int n = int(seeds.size());
    if (!points.Resize(n)) return;
    pointCount = n;
    // Seeds go in as joint coordinates, without the mapping from world space that LoadPoints
    // applies.
    for (int i = 0; i < n; ++i)
        points.x()[i] = seeds[size_t(i)].x, points.y()[i] = seeds[size_t(i)].y, points.z()[i] = seeds[size_t(i)].z;
}

// Keys only the trackers that CollectTrackers had to track itself, at their projections in the
// present pose, and tracks them again from there.
void VorlTrack::WriteTrackerKeys(int frame) {
    if (trackedNowCount == 0) return;
    ProjectPoints();
    for (int i = 0; i < int(trackers.size()) && i < pointCount; ++i) {
        const VorlTrackerEntry& e = trackers[size_t(i)];
        // A seed behind the camera or outside the lens has no image position to key.
        if (e.status != 1 || Unprojected(i)) continue;
        // Pixels to the range -1 to 1, with half a pixel added: at width 1920, u = 959.5 gives 960
        // * 2 / 1920 - 1 = 0.
        const double key[2] = {(projections.x()[i] + 0.5) * 2.0 / width - 1.0,
                               (projections.y()[i] + 0.5) * 2.0 / height - 1.0};
        scene.Trackers().SetKey(e.tracker, frame, key, 0);
        TrackerTrackFrame(scene, e.tracker, frame, nullptr, nullptr, 0);
    }
}

void VorlTrack::WriteTrackerSolutions() {
    for (const VorlTrackerEntry& e : trackers)
        if (scene.GetSolveStatus(e.tracker) == 0) {
            Vec3 seed;
            scene.GetSeedPos(seed, e.tracker);
            scene.SetSolution(e.tracker, seed, 1);
        }
}

void VorlTrack::AddResiduals(const JeoSolver& solver, JeoTermBlock& block) {
    if (!trackers.empty())
        AddTrackerResiduals(block);
    else if (active)
        AddImageResiduals(solver, block);
    // A wanted distance of 200 with the camera at 210 gives a prior of 0.05, which Totals squares.
    // The test for 0 keeps the division defined.
    if (!(unlockedMask & (1 << 6)) && distance != 0.0) block.SetPrior((CameraDistance() - distance) / distance);
}

// Values carry the weight as a factor because JeoTermSet::Mean divides the value sum by the weight
// sum. The smallest of the three counts bounds the loop, so terms past it are not written.
void VorlTrack::AddTrackerResiduals(JeoTermBlock& block) {
    const int n = std::min({int(trackers.size()), pointCount, block.Count()});
    for (int i = 0; i < n; ++i) {
        const VorlTrackerEntry& e = trackers[size_t(i)];
        const double w = e.weight;
        if (e.kind == 1) {
            const Vec3 q = live.MapPoint(Vec3{points.x()[i], points.y()[i], points.z()[i]});
            const double dx = q.x - e.target[0], dy = q.y - e.target[1], dz = q.z - e.target[2];
            block.SetTerm(i, (dx * dx + dy * dy + dz * dz) * w / (worldSize * worldSize), w);
        } else if (i < projections.count && Unprojected(i)) {
            // Weight 0 makes the term invalid, so Intersect also drops it from the evaluation this
            // one is paired with.
            block.SetTerm(i, 0.0, 0.0);
        } else {
            const double du = projections.x()[i] - e.u, dv = (projections.y()[i] - e.v) / aspect;
            block.SetTerm(i, (du * du + dv * dv) * w * invWidthSq, w);
        }
    }
}

// Quotient rule on q.x / d and q.y / d, in pixels per unit of joint space and before any lens
// distortion. R[c][0] = 1 and R[c][2] = 0 at d = 4 with halfWidth 960 give du = 240. The point's
// depth must not be 0.
void VorlTrack::ProjectionDerivatives(const Vec3& p, double du[3], double dv[3]) const {
    const Xform34 m = live.Compose(cameraInverse).Compose(projection);
    const Vec3 q = m.MapPoint(p);
    const double d = q.z;
    for (int c = 0; c < 3; ++c) {
        du[c] = (m.R[c][0] * d - q.x * m.R[c][2]) / (d * d) * halfWidth;
        dv[c] = (m.R[c][1] * d - q.y * m.R[c][2]) / (d * d) * halfHeight;
    }
}
