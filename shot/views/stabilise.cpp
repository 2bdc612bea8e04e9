/*
 * Smooths a shot's per-frame orientation angles, and finds the zoom and offsets that keep its
 * prepared picture inside the source. PathSmoother::Run reads path 0 into input, fills output
 * component by component and writes path 1, so its steps must run in that order. AutoFrameShot
 * measures frames with Overshoot, which builds the prep warp anew from the scene's settings, so a
 * zoom or offset just stored shows in the next measurement.
 */
#include "shot/views/stabilise.h"

#include <algorithm>
#include <cmath>

#include "lens/lensparams.h"
#include "scene/keychannel.h"
#include "scene/quascene.h"
#include "scene/tables.h"
#include "shot/prep/prepwarp.h"
#include "shot/sources/frameprepsettings.h"
#include "shot/sources/shotframes.h"
#include "shot/views/orientation.h"

namespace {

constexpr double kPi = 3.141592653589793;

// Rounds, then moves an even result up by one, so a window has a centre value: 48 gives 49, 0
// gives 1.
int Odd(double v) { return int(std::nearbyint(v)) | 1; }

// w[0 .. h]: the window's half with its centre weight w[h] = 1.
std::vector<double> Hamming(int length) {
    const int h = length / 2;
    std::vector<double> w(size_t(h) + 1, 1.0);
    // For length 5 the half is 0.08, 0.54, 1. Length 1 skips the loop, and with it the division by
    // zero.
    for (int j = 0; j < h; ++j) w[size_t(j)] = 0.54 - 0.46 * std::cos(j * 2 * kPi / (length - 1));
    return w;
}

std::vector<double> Blackman(int length) {
    const int h = length / 2;
    std::vector<double> w(size_t(h) + 1, 1.0);
    const double d = 2 * kPi / (length - 1);
    // For length 5 the half is 0, 0.34, 1: the outermost values count practically nothing.
    for (int j = 0; j < h; ++j) w[size_t(j)] = 0.42 - 0.5 * std::cos(j * d) + 0.08 * std::cos(2 * j * d);
    return w;
}

// One stored half serves both sides, indexed by the distance from i. Dividing by the weights
// actually used keeps a constant path constant at the ends, where part of the window falls
// outside.
double WindowedAverage(const std::vector<double>& x, const std::vector<double>& w, int i) {
    const int h = int(w.size()) - 1;
    const int m = int(x.size());
    double sum = 0, weight = 0;
    for (int k = std::max(0, i - h); k <= std::min(m - 1, i + h); ++k) {
        const double wk = w[size_t(h - std::abs(k - i))];
        sum += wk * x[size_t(k)];
        weight += wk;
    }
    return weight != 0 ? sum / weight : sum;
}

}  // namespace

int SmoothConstantWindow(int m, double s, double rate, bool* blackman) {
    s = std::max(0.01, s);
    const int b = Odd(rate * 3 / s);
    // The largest odd length not above m: 9 for 9 or 10 values, 1 for a single one.
    const int cap = (m - 1) | 1;
    // The Blackman window is longer and is taken only when four of them fit in the path. At rate
    // 24 and smoothing 1 it has 73 values, so 300 values use it (292 < 300), while 200 fall back
    // to a Hamming window of 49.
    if (4.0 * b < m) {
        if (blackman) *blackman = true;
        return std::min(b, cap);
    }
    if (blackman) *blackman = false;
    return std::min(Odd(rate * 2 / s), cap);
}

std::vector<double> SmoothVariable(const std::vector<double>& x, const std::vector<double>& s, double rate) {
    const int m = int(x.size());
    std::vector<double> y(x.size());
    for (int i = 0; i < m; ++i) {
        // Each value gets a window from its own smoothing, so s must be as long as x; a larger s
        // means a shorter window.
        const int length = std::min(Odd(rate * 2 / std::max(0.01, s[size_t(i)])), (m - 1) | 1);
        y[size_t(i)] = WindowedAverage(x, Hamming(length), i);
    }
    return y;
}

std::vector<double> SmoothConstant(const std::vector<double>& x, double s, double rate) {
    const int m = int(x.size());
    std::vector<double> y(x.size());
    if (m == 0) return y;
    bool blackman = false;
    const int length = SmoothConstantWindow(m, s, rate, &blackman);
    const std::vector<double> w = blackman ? Blackman(length) : Hamming(length);
    for (int i = 0; i < m; ++i) y[size_t(i)] = WindowedAverage(x, w, i);
    return y;
}

// ---- PathSmoother

PathSmoother::PathSmoother(QuaScene& scene, int shot)
    : scene(scene),
      shot(shot),
      flags(scene.GetOutputFlags(shot)),
      start(scene.GetStartFrame(shot)),
      end(scene.GetEndFrame(shot)),
      rate(scene.GetFrameRate(shot)),
      interlaceMode(scene.GetInterlaceMode(shot)) {
    // Each field is smoothed as a series of every second entry, so it runs at half the rate.
    if (interlaceMode == 1 || interlaceMode == 2) rate /= 2;
    if (end < 0) end = -1;
    if (start < 0) start = 0;
    // Indexed by absolute frame number; entries before start stay zero and are not written back.
    // An end of -1 gives empty vectors.
    input.assign(size_t(end + 1), Vec3{});
    output.assign(size_t(end + 1), Vec3{});
    smoothing.assign(size_t(end + 1), 0.0);
    for (int f = start; f <= end; ++f) smoothing[size_t(f)] = scene.GetOutputKey46At(shot, f);
    smoothingKeys = KeyChannel(1, &scene, tables::kShots, shot, 46).GetKeyCount();
}

void PathSmoother::Run() {
    PrepareInput();
    SmoothAll();
    if (end < start) return;
    std::vector<double> flat(3 * size_t(end + 1));
    for (int f = start; f <= end; ++f) {
        flat[3 * size_t(f)] = output[size_t(f)].x;
        flat[3 * size_t(f) + 1] = output[size_t(f)].y;
        flat[3 * size_t(f) + 2] = output[size_t(f)].z;
    }
    scene.SetFrameVecRange(1, shot, flat.data(), start, end);
}

void PathSmoother::PrepareInput() {
    for (int f = start; f <= end; ++f) {
        double v[3];
        scene.GetFrameVec(0, shot, f, v);
        input[size_t(f)] = {v[0], v[1], v[2]};
    }
    if ((flags & 0x21) == 0x21) return;  // lock mode: the orientation itself
    for (int f = start; f <= end; ++f)
        input[size_t(f)] = AnglesFromRotation(RotationFromAngles(input[size_t(f)]).Inverse());
    // Angles taken from separate rotations can jump by a full turn, and averaging across the jump
    // would give a false direction: 179 and -179 degrees average to 0 instead of 180. So this
    // comes before the smoothing.
    UnwrapPanRoll(input, start, end);
}

static double& Component(Vec3& v, int k) { return k == 0 ? v.x : k == 1 ? v.y : v.z; }

void PathSmoother::Hold(int k) {
    const int n = end + 1;
    for (int f = start; f <= end; ++f) {
        double value = 0;
        if (n == 0) {
            value = 0;
        } else if (n > 1 && (interlaceMode == 1 || interlaceMode == 2)) {
            // With start 10, frames 10, 12, 14 hold the value of 10 and frames 11, 13, 15 that of
            // 11. A range of one frame has no second field and uses start.
            const int from = ((f - start) & 1) && start + 1 <= end ? start + 1 : start;
            value = Component(input[size_t(from)], k);
        } else {
            value = Component(input[size_t(start)], k);
        }
        Component(output[size_t(f)], k) = value;
    }
}

void PathSmoother::SmoothAll() {
    for (int k = 0; k < 3; ++k) {
        const bool roll = k == 2;
        // Pan and tilt share one pair of bits, roll has its own. The hold bit counts only together
        // with the on bit; without the on bit the component is copied as it is.
        const int on = roll ? 0x02 : 0x01;
        const int hold = roll ? 0x40 : 0x20;
        if (!(flags & on)) {
            for (int f = start; f <= end; ++f) Component(output[size_t(f)], k) = Component(input[size_t(f)], k);
        } else if (flags & hold) {
            Hold(k);
        } else {
            SmoothComponent(k);
        }
    }
}

void PathSmoother::SmoothComponent(int k) {
    const bool fields = interlaceMode == 1 || interlaceMode == 2;
    const int step = fields ? 2 : 1;
    // Separated fields make two series, from start and from start + 1, which are not mixed.
    for (int first = start; first < start + step && first <= end; ++first) {
        std::vector<double> x, s;
        for (int f = first; f <= end; f += step) {
            x.push_back(Component(input[size_t(f)], k));
            s.push_back(smoothing[size_t(f)]);
        }
        if (x.empty()) continue;
        // With at most one key the smoothing does not vary over the shot, so its first value
        // stands for the series and one window serves all.
        const std::vector<double> y = smoothingKeys > 1 ? SmoothVariable(x, s, rate) : SmoothConstant(x, s[0], rate);
        size_t i = 0;
        for (int f = first; f <= end; f += step) Component(output[size_t(f)], k) = y[i++];
    }
}

void SmoothOrientationPath(QuaScene& shots, int s) {
    if (shots.GetFrameVecCount(0, s) <= 0) return;
    PathSmoother(shots, s).Run();
}

// ---- Framing

namespace {

// How far the prepared frame's border reaches beyond the source, relative to the room
// between centre and edge; NaN when the warp gives nothing usable.
double Overshoot(QuaScene& shots, int s, int f, int width, int height, double* bounds) {
    const FramePrepSettings settings(shots, s, f, FramePrepSettings::kFull);
    PrepWarp warp;
    warp.Setup(settings, FramePrepSettings::FieldOf(f, settings.interlaceMode), width, height, 0);
    double box[4];
    warp.OutputBorderBox(box);
    const double minX = box[0], minY = box[1], maxX = box[2], maxY = box[3];
    const double origin[2] = {0, 0};
    double c[2] = {0, 0};
    if (!warp.MapToSource(origin, c)) c[0] = c[1] = 0;
    if (bounds) {
        bounds[0] = minX;
        bounds[1] = minY;
        bounds[2] = maxX;
        bounds[3] = maxY;
    }
    // A term whose denominator is 0 counts 0.
    auto term = [](double num, double den) { return den != 0 ? num / den : 0.0; };
    // Each term is the border's distance from the mapped centre over the room on that side. With
    // the centre at 0.2 and maxX at 1.1 it is 0.9 / 0.8 = 1.125; above 1 the border sticks out.
    const double terms[] = {term(minX - c[0], -1 - c[0]), term(minY - c[1], -1 - c[1]), term(maxX - c[0], 1 - c[0]),
                            term(maxY - c[1], 1 - c[1])};
    double m = 0;
    for (double t : terms) {
        // std::max would silently drop a NaN, so it has to be caught here.
        if (!std::isfinite(t)) return std::nan("");
        m = std::max(m, t);
    }
    return m;
}

}  // namespace

// Corrects the worst frame and measures the shot again, until no frame still in play exceeds 1.
// Each pass raises the try count of the frame it picks, and 16 takes a frame out of play, so the
// loop ends. The old zoom is reset even when the frame range is empty.
void AutoFrameShot(QuaScene& shots, int s) {
    const int flags = shots.GetOutputFlags(s);
    const double zMax = shots.GetOutputValue47(s);
    const double aspect = shots.GetPictureAspect(s);
    const int width = GetReaderWidth(shots, s), height = GetReaderHeight(shots, s);
    shots.ResetOutputZoom(s);
    shots.SetOutputZoomAt(s, 0, 1.0);
    if (flags & 0x08) shots.ResetOutputOffset(s);
    const int start = shots.GetStartFrame(s), end = shots.GetEndFrame(s);
    if (end < start || start < 0) return;
    std::vector<uint8_t> tries(size_t(end) + 1, 0);
    for (;;) {
        double m = -1;
        int h = -1;
        for (int f = start; f <= end; ++f) {
            if (tries[size_t(f)] >= 16) continue;
            const double o = Overshoot(shots, s, f, width, height, nullptr);
            if (!std::isfinite(o)) {
                tries[size_t(f)] = 16;  // nothing usable: given up
                continue;
            }
            if (o > m) {
                m = o;
                h = f;
            }
        }
        if (h < 0 || m <= 1) return;
        ++tries[size_t(h)];
        // Flag 0x04 keys the zoom at the frame itself; otherwise the one key at frame 0 serves the
        // whole shot.
        const int o = (flags & 0x04) ? h : 0;
        const double t = shots.GetOutputZoomAt(s, o);
        for (int i = 0; i < 10; ++i) {
            // From zoom 1 and overshoot 1.2 this sets 1.2012; if the overshoot falls in proportion
            // it is then 0.999, inside the accepted band. Otherwise the factor is multiplied by
            // what remains and tried again from the same t.
            const double zoom = t * m * 1.001;
            if (!std::isfinite(zoom)) {
                tries[size_t(h)] = 16;
                break;
            }
            shots.SetOutputZoomAt(s, o, zoom);
            const double u = Overshoot(shots, s, h, width, height, nullptr);
            if (!std::isfinite(u)) {
                tries[size_t(h)] = 16;
                break;
            }
            if (u >= 0.995 && u < 1) break;
            m *= u;
        }
        if (shots.GetOutputZoomAt(s, o) > zMax) shots.SetOutputZoomAt(s, o, zMax);
        if (flags & 0x08) {
            for (int i = 0; i < 3; ++i) {
                double b[4];
                if (!std::isfinite(Overshoot(shots, s, h, width, height, b))) break;
                // Sticking out on two opposite sides cannot be cured by shifting.
                if ((b[0] < -1 && b[2] > 1) || (b[1] < -1 && b[3] > 1)) break;
                double d[2];
                shots.GetOutputOffsetAt(s, h, d);
                const double a = shots.GetOutputViewAngleAt(s, h) / 2;
                const double bb = std::atan(std::tan(a) / aspect);
                bool applied = false;
                // The excess is in half picture widths, so times half the view angle it becomes a
                // shift in angle: 0.1 at a half angle of 0.5 moves d[0] by 0.05. Vertically bb
                // takes the place of a.
                if (b[2] > 1) d[0] -= (b[2] - 1) * a, applied = true;
                if (b[0] < -1) d[0] += (-1 - b[0]) * a, applied = true;
                if (b[3] > 1) d[1] -= (b[3] - 1) * bb, applied = true;
                if (b[1] < -1) d[1] += (-1 - b[1]) * bb, applied = true;
                if (!applied || !std::isfinite(d[0]) || !std::isfinite(d[1])) break;
                shots.SetOutputOffsetAt(s, h, d);
            }
        } else {
            // Without offsets there is nothing more to try, so one pass per frame is enough.
            tries[size_t(h)] = 16;
        }
    }
}

void ShotPrepCentre(QuaScene& shots, double* position, int s, int frame, double* ddx, double* ddy) {
    const FramePrepSettings settings(shots, s, frame, FramePrepSettings::kFull);
    PrepWarp warp;
    warp.Setup(settings, FramePrepSettings::FieldOf(frame, settings.interlaceMode), GetReaderWidth(shots, s),
               GetReaderHeight(shots, s), 0);
    warp.CentreAndDerivatives(position, ddx, ddy);
}

void CopyCameraLensToShot(QuaScene& shots, int s) {
    // Stays -1 when the search finds no camera, and the shot's lens is then left alone.
    int camera = -1;
    shots.FindShotCamera(camera, s);
    if (camera < 0) return;
    LensParams params;
    shots.GetLensParams(camera, 0, params);
    shots.SetPrepLensKind(s, shots.GetLensKind(camera));
    if (params.kind == 1)
        shots.SetPrepLensFromCamera(s, camera);
    else
        shots.CopyCameraLensCoefs(s, camera);
}
