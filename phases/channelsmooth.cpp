/*
 * Smooths an object's path, camera distance and field of view over a range of frames. Each filter
 * resolves its range, reads the whole series and the per-frame frequency and strength into
 * vectors, runs ChannelSmooth on them, and only then writes back through the phase and
 * interpolates. Reading everything before the first write matters, because the phase answers later
 * reads from what was written. SmoothPathOn hands over to SmoothDistanceOn when the distance bit
 * is set, even if no path component is selected.
 */
#include "phases/channelsmooth.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "scene/quai.h"

namespace {

constexpr int kPathBits = 63;
constexpr int kFovBit = 64;
constexpr int kDistanceBit = 128;
constexpr int kPositionBits = 7;
constexpr int kKeyStatus = 2;

struct Range {
    int first = 0, n = 0;
};

Range Resolve(Phase& phase, int shot, int first, int last) {
    Range r;
    r.first = first < 0 ? phase.GetShotStartFrame(shot) : first;
    const int end = last < 0 ? phase.GetShotEndFrame(shot) : last;
    // Widened before subtracting so that extreme frame numbers cannot overflow; a range whose end
    // lies before its start becomes empty.
    const long long n = (long long)end - r.first + 1;
    r.n = n > 0 ? int(n) : 0;
    return r;
}

void ReadChannels(Phase& phase, const ObjIndex& obj, const Range& r, std::vector<double>& f, std::vector<double>& s) {
    f.resize(r.n);
    s.resize(r.n);
    for (int i = 0; i < r.n; ++i) {
        f[i] = phase.GetFilterFrequencyAt(obj, r.first + i);
        s[i] = phase.GetFilterStrengthAt(obj, r.first + i);
    }
}

double& Component(HexKey& e, int k) {
    // The order must match the axis bits, as component k is smoothed when bit 1 << k is set: tilt
    // is k = 3, bit 8.
    double* c[6] = {&e.x, &e.y, &e.z, &e.tilt, &e.pan, &e.roll};
    return *c[k];
}

double Length(double x, double y, double z) { return std::sqrt(x * x + y * y + z * z); }

}  // namespace

int SmoothHalfWidth(double rate, double frequency, int i, int n) {
    // Written as a negated comparison so that NaN is turned away as well.
    if (!(frequency > 0.0)) return 0;
    const double want = rate / frequency + 0.4;
    if (!(want > 0.0)) return 0;
    // Bounded first, so that a tiny frequency cannot overflow the conversion.
    const double bound = double(std::max(0, std::min(i, n - 1 - i)));
    // At rate 24 and frequency 10 the wish is 2.8, giving 3 frames on each side; at frame 1 the
    // bound cuts it to 1, and at frame 0 to 0. This keeps the window symmetric and inside the
    // series.
    return int(std::nearbyint(std::min(want, bound)));
}

std::vector<double> ChannelSmooth(const std::vector<double>& v, double rate, const std::vector<double>& frequencies,
                                  const std::vector<double>& strengths) {
    const int n = int(v.size());
    // Results go to a copy, so every window averages raw values and not neighbours already
    // smoothed.
    std::vector<double> out(v);
    std::vector<double> w;
    for (int i = 0; i < n; ++i) {
        const double s = strengths[i];
        if (!(s > 0.0)) continue;
        const int a = SmoothHalfWidth(rate, frequencies[i], i, n);
        if (a == 0) continue;
        w.resize(a + 1);
        // The centre frame has weight 1, so w[0] stays unused.
        double sum = v[i], weights = 0.0;
        for (int k = 1; k <= a; ++k) {
            // Falls from near 1 beside the centre to 0.08 at the edge. With a = 2 the weights are
            // 0.54 and 0.08, so a lone 10 among zeros averages to 10 / 2.24, about 4.46; a
            // strength of 0.5 then gives about 7.23.
            w[k] = 0.54 + 0.46 * std::cos(k * std::numbers::pi / a);
            sum += w[k] * (v[i - k] + v[i + k]);
            weights += w[k];
        }
        const double m = sum / (1.0 + 2.0 * weights);
        out[i] = (1.0 - s) * v[i] + s * m;
    }
    return out;
}

void SmoothPathOn(Phase& phase, const ObjIndex& obj, int first, int last) {
    const int axes = phase.GetFilterAxes(obj);
    if ((axes & kPathBits) == 0) {
        if (axes & kDistanceBit) SmoothDistanceOn(phase, obj, first, last);
        return;
    }
    int shot = -1;
    phase.ObjectShot(shot, obj);
    const double rate = phase.GetFrameRate(shot);
    const Range r = Resolve(phase, shot, first, last);
    if (r.n <= 0) return;
    {
        // Without a path under mode 0 the filter reads mode 1, but the result is written under
        // mode 0 either way.
        const int mode = phase.HasPath(obj, false) ? 0 : 1;
        std::vector<HexKey> entries(r.n);
        std::vector<double> series[6];
        for (auto& c : series) c.resize(r.n);
        HexKey held;
        for (int i = 0; i < r.n; ++i) {
            HexKey& e = entries[i];
            phase.GetPathAt(obj, r.first + i, e, mode);
            // A frame without a value carries the last one read, so its neighbours see no jump.
            if (e.status != 0) held = e;
            for (int k = 0; k < 6; ++k) series[k][i] = Component(held, k);
        }
        std::vector<double> f, s;
        ReadChannels(phase, obj, r, f, s);
        int smoothed = 0;
        for (int k = 0; k < 6; ++k) {
            if ((axes & (1 << k)) == 0) continue;
            series[k] = ChannelSmooth(series[k], rate, f, s);
            smoothed |= 1 << k;
        }
        for (int i = 0; i < r.n; ++i) {
            HexKey e = entries[i];
            if (e.status == 0) continue;
            // Components that were not selected get back the value they were read with.
            for (int k = 0; k < 6; ++k) Component(e, k) = series[k][i];
            e.status = kKeyStatus;
            // Marks the smoothed components and clears the same bits eight places higher: with
            // components 0 to 2 smoothed, flags of 0x700 become 0x007.
            e.flags = (e.flags | smoothed) & ~(smoothed << 8);
            phase.SetPathAt(obj, r.first + i, e, 0);
        }
        phase.InterpolatePath(obj, 0, 1);
    }
    // Comes after the smoothed path is stored and takes the resolved range, so both filters cover
    // the same frames.
    if (axes & kDistanceBit) SmoothDistanceOn(phase, obj, r.first, r.first + r.n - 1);
}

void SmoothDistanceOn(Phase& phase, const ObjIndex& obj, int first, int last) {
    if ((phase.GetFilterAxes(obj) & kDistanceBit) == 0) return;
    ObjIndex cam;
    phase.ObjectCamera(cam, obj);
    if (cam.row < 0) return;
    // For a camera, c is left as a default entry, and the distance is measured from there.
    const bool camera = cam.row == obj.row;
    int shot = -1;
    phase.ObjectShot(shot, obj);
    const double rate = phase.GetFrameRate(shot);
    const Range r = Resolve(phase, shot, first, last);
    if (r.n <= 0) return;
    std::vector<HexKey> entries(r.n), cams(r.n);
    std::vector<double> d(r.n);
    std::vector<char> usable(r.n);
    double held = 0.0;
    for (int i = 0; i < r.n; ++i) {
        HexKey& e = entries[i];
        HexKey& c = cams[i];
        phase.GetPathAt(obj, r.first + i, e, 2);
        if (!camera) phase.GetPathAt(cam, r.first + i, c, 2);
        // Without both entries the frame has no distance: it carries the last one and is not
        // written, so a gap in either path never pulls its neighbours towards the origin.
        usable[i] = e.status != 0 && (camera || c.status != 0);
        if (usable[i]) held = Length(e.x - c.x, e.y - c.y, e.z - c.z);
        d[i] = held;
    }
    std::vector<double> f, s;
    ReadChannels(phase, obj, r, f, s);
    const std::vector<double> sd = ChannelSmooth(d, rate, f, s);
    for (int i = 0; i < r.n; ++i) {
        if (!usable[i]) continue;
        HexKey e = entries[i];
        const HexKey& c = cams[i];
        const double len = Length(e.x - c.x, e.y - c.y, e.z - c.z);
        // Scales the offset from the camera and so keeps its direction: a distance of 10 smoothed
        // to 8 gives 0.8. An object exactly at the camera has no direction, so it stays there and
        // the division by zero is avoided.
        const double factor = len > 0.0 ? sd[i] / len : 0.0;
        e.x = c.x + (e.x - c.x) * factor;
        e.y = c.y + (e.y - c.y) * factor;
        e.z = c.z + (e.z - c.z) * factor;
        e.status = kKeyStatus;
        // All three position bits are marked, since moving along the ray can change each
        // coordinate.
        e.flags = (e.flags | kPositionBits) & ~(kPositionBits << 8);
        phase.SetPathAt(obj, r.first + i, e, 0);
    }
    phase.InterpolatePath(obj, 0, 1);
}

void SmoothFovOn(Phase& phase, const ObjIndex& obj, int first, int last) {
    if ((phase.GetFilterAxes(obj) & kFovBit) == 0) return;
    int shot = -1;
    phase.ObjectShot(shot, obj);
    // The scene's own rate: a phase may answer another one for the solve.
    const double rate = phase.scene->Shots().GetFrameRate(shot);
    const Range r = Resolve(phase, shot, first, last);
    if (r.n <= 0) return;
    std::vector<double> v(r.n);
    for (int i = 0; i < r.n; ++i) phase.GetFovAt(obj, r.first + i, v[i]);
    std::vector<double> f, s;
    ReadChannels(phase, obj, r, f, s);
    const std::vector<double> out = ChannelSmooth(v, rate, f, s);
    // Each frame in the range gets a solved value, including those whose value came from the seed.
    for (int i = 0; i < r.n; ++i) phase.SetSolvedFovAt(obj, r.first + i, out[i], kKeyStatus);
    phase.InterpolateFov(obj);
}
