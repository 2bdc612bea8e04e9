/*
 * Finds the monitors by probing points around those already known, then carries saved window
 * placements from the monitors they were stored with onto the ones present. The list lives in one
 * static vector that RefreshMonitors fills, and the count and index queries fill it on first use.
 * AdjustPlacements forces a rebuild, collects the distinct saved monitors, pairs them with present
 * ones and only then rewrites the entries.
 */
#include "ui/monitorlist.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "settings/presettree.h"
#include "ui/displaydpi.h"
#include "ui/windowstate.h"

namespace {

constexpr int kProbe = 100;
constexpr int kMainWindowMenu = 40002;
constexpr int kCurrentSet = 3;
// What a missing rectangle reads as.
constexpr ScreenRect kInverted{1073741824, 1073741824, -1073741824, -1073741824};

std::vector<ScreenRect>& Monitors() {
    static std::vector<ScreenRect> monitors;
    return monitors;
}

bool HasArea(const ScreenRect& r) { return int64_t(r.right) > r.left && int64_t(r.bottom) > r.top; }

ScreenPoint Centre(const ScreenRect& r) {
    return {int((int64_t(r.left) + r.right) / 2), int((int64_t(r.top) + r.bottom) / 2)};
}

int IndexOf(const std::vector<ScreenRect>& list, const ScreenRect& r) {
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i] == r) return int(i);
    return -1;
}

// A point on no monitor still yields the nearest one, so the duplicate test is what lets the
// search in RefreshMonitors come to an end.
void AddProbe(std::vector<ScreenRect>& list, int64_t x, int64_t y) {
    const auto clampInt = [](int64_t v) { return int(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
    const ScreenRect m = MonitorRect(clampInt(x), clampInt(y));
    if (IndexOf(list, m) < 0) list.push_back(m);
}

// Takes the rectangle by value because AddProbe may grow the list and move the element it came
// from. Along the sides, a 1920 x 1080 monitor at the origin is probed at x 240, 720, 1200, 1680
// and y 180, 540, 900.
void ProbeAround(std::vector<ScreenRect>& list, ScreenRect r) {
    const int64_t l = r.left, t = r.top, ri = r.right, b = r.bottom;
    AddProbe(list, l - kProbe, t - kProbe);
    AddProbe(list, ri + kProbe, t - kProbe);
    AddProbe(list, l - kProbe, b + kProbe);
    AddProbe(list, ri + kProbe, b + kProbe);
    int64_t step = (ri - l) / 4;
    // The floor keeps a narrow rectangle from giving step 0, with which the loop would never
    // advance.
    if (step < 101) step = 100;
    for (int64_t x = l + step / 2; x < ri; x += step) {
        AddProbe(list, x, t - kProbe);
        AddProbe(list, x, b + kProbe);
    }
    step = (b - t) / 3;
    if (step < 101) step = 100;
    for (int64_t y = t + step / 2; y < b; y += step) {
        AddProbe(list, l - kProbe, y);
        AddProbe(list, ri + kProbe, y);
    }
}

int Nearest(double v) { return int(std::clamp(std::nearbyint(v), -2147483648.0, 2147483647.0)); }

// A rectangle of the bound entry, counted only with positive width and height.
bool ValidRect(const WindowStateHandle& h, const char* name, ScreenRect& out) {
    return h.GetRect(name, kInverted, out) && HasArea(out);
}

}  // namespace

void RefreshMonitors(bool force) {
    std::vector<ScreenRect>& list = Monitors();
    if (!list.empty() && !force) return;
    const ScreenRect d = DesktopRect();
    // A point 7/16 of the way across and down; for a 1920 x 1080 desktop at the origin it is (840,
    // 472).
    const int x = int((7 * int64_t(d.right) + 9 * int64_t(d.left)) >> 4);
    const int y = int((9 * int64_t(d.top) + 7 * int64_t(d.bottom)) >> 4);
    list.clear();
    list.push_back(MonitorRect(x, y));
    // The list grows while it is walked, so monitors found by a probe are probed around in turn;
    // an index survives the reallocation where an iterator would not.
    for (size_t i = 0; i < list.size(); ++i) ProbeAround(list, list[i]);
    int64_t best = 1000000000;
    int chosen = -1;
    for (size_t i = 0; i < list.size(); ++i) {
        // Scores twice the point a quarter of the way in; a monitor where that is negative on
        // either axis cannot be chosen. 0..1920 by 0..1080 scores 960 + 540 = 1500, an equal one
        // to its right 4800 + 540 = 5340.
        const int64_t h = 3 * int64_t(list[i].left) + list[i].right, v = 3 * int64_t(list[i].top) + list[i].bottom;
        if (h < 0 || v < 0) continue;
        const int64_t score = (h >> 1) + (v >> 1);
        if (score < best) {
            best = score;
            chosen = int(i);
        }
    }
    if (chosen > 0) {
        const ScreenRect first = list[size_t(chosen)];
        list.erase(list.begin() + chosen);
        list.insert(list.begin(), first);
    }
}

int MonitorCount() {
    RefreshMonitors(false);
    return int(Monitors().size());
}

ScreenRect GetMonitor(int i) {
    RefreshMonitors(false);
    return i >= 0 && i < int(Monitors().size()) ? Monitors()[size_t(i)] : ScreenRect{};
}

bool IsHiDpiRect(const ScreenRect& r) {
    const ScreenPoint c = Centre(r);
    return PointDpi(c.x, c.y) > 167;
}

int64_t MonitorArea(const ScreenRect& r) {
    // Halving both sides makes a 3840 x 2160 high-DPI monitor count the same as a 1920 x 1080 one
    // at normal DPI.
    const int64_t s = IsHiDpiRect(r) ? 2 : 1;
    return ((int64_t(r.right) - r.left) / s) * ((int64_t(r.bottom) - r.top) / s);
}

ScreenRect ClampRectInto(const ScreenRect& r, const ScreenRect& a) {
    const int64_t w = std::min(int64_t(r.right) - r.left, int64_t(a.right) - a.left);
    const int64_t h = std::min(int64_t(r.bottom) - r.top, int64_t(a.bottom) - a.top);
    int64_t left = std::max(r.left, a.left), top = std::max(r.top, a.top);
    // The size was cut to the area's first, so pulling back from the far edge cannot cross the
    // near one: 1800..2200 in 0..1920 becomes 1520..1920.
    if (left + w > a.right) left = a.right - w;
    if (top + h > a.bottom) top = a.bottom - h;
    return {int(left), int(top), int(left + w), int(top + h)};
}

void FitPlacementToMonitor(WindowStateHandle& h) {
    ScreenRect p;
    if (!h.GetRect("placement", {}, p) || p.right == p.left) return;
    if (int64_t(p.right) - p.left < 50 || int64_t(p.bottom) - p.top < 50) {
        h.DeleteRect("placement");
        return;
    }
    const ScreenPoint c = Centre(p);
    h.SetRect("placement", ClampRectInto(p, WorkRect(c.x, c.y)));
}

void AdjustPlacements() {
    WindowStateChangeGroup group("Adjust Placements");
    RefreshMonitors(true);
    const std::vector<ScreenRect>& current = Monitors();
    std::vector<ScreenRect> saved;
    const int count = ViewEntryCount(kCurrentSet);
    for (int i = 0; i < count; ++i) {
        WindowStateHandle h;
        h.BindEntry("Adjust phase 2", ViewEntry(kCurrentSet, i));
        ScreenRect m;
        if (ValidRect(h, "monitor", m) && IndexOf(saved, m) < 0) saved.push_back(m);
    }
    if (WFPreset* main = ViewEntry(kCurrentSet, FindMainEntry(kCurrentSet))) {
        WindowStateHandle h;
        h.BindEntry("Adjust phase 3", main);
        ScreenRect m;
        const int k = ValidRect(h, "monitor", m) ? IndexOf(saved, m) : -1;
        // Index 0 is the fallback for saved monitors left without a partner, so the main entry's
        // monitor goes there. The mapping follows this order, so saved must not be reordered
        // afterwards.
        if (k > 0) {
            saved.erase(saved.begin() + k);
            saved.insert(saved.begin(), m);
        }
    }
    std::vector<ScreenRect> mapping(saved.size());
    std::vector<bool> mapped(saved.size(), false), used(current.size(), false);
    for (size_t k = 0; k < saved.size(); ++k) {
        const int c = IndexOf(current, saved[k]);
        if (c >= 0) {
            mapping[k] = current[size_t(c)];
            mapped[k] = true;
            used[size_t(c)] = true;
        }
    }
    // Pairs the largest unmatched saved monitor with the largest unused present one until either
    // side runs out; on a tie the earlier index wins.
    while (true) {
        int bestSaved = -1, bestCurrent = -1;
        int64_t area = 0;
        for (size_t k = 0; k < saved.size(); ++k) {
            const int64_t a = (int64_t(saved[k].right) - saved[k].left) * (int64_t(saved[k].bottom) - saved[k].top);
            if (!mapped[k] && a > area) {
                area = a;
                bestSaved = int(k);
            }
        }
        area = 0;
        for (size_t c = 0; c < current.size(); ++c) {
            const int64_t a = MonitorArea(current[c]);
            if (!used[c] && a > area) {
                area = a;
                bestCurrent = int(c);
            }
        }
        if (bestSaved < 0 || bestCurrent < 0) break;
        mapping[size_t(bestSaved)] = current[size_t(bestCurrent)];
        mapped[size_t(bestSaved)] = true;
        used[size_t(bestCurrent)] = true;
    }
    // Here the present monitors ran out first, so the first saved one shares the largest of them,
    // used or not.
    if (!saved.empty() && !mapped[0]) {
        int64_t area = -1;
        for (const ScreenRect& c : current)
            if (MonitorArea(c) > area) {
                area = MonitorArea(c);
                mapping[0] = c;
            }
        mapped[0] = true;
    }
    for (size_t k = 1; k < saved.size(); ++k)
        if (!mapped[k]) mapping[k] = mapping[0];

    for (int i = 0; i < count; ++i) {
        WindowStateHandle h;
        h.BindEntry("Adjust phase 8", ViewEntry(kCurrentSet, i));
        ScreenRect m, p;
        const int k = ValidRect(h, "monitor", m) ? IndexOf(saved, m) : -1;
        // Without a known monitor or a placement there is nothing to scale from, so the three
        // rectangles go together.
        if (k < 0 || !h.GetRect("placement", kInverted, p)) {
            h.DeleteRect("placement");
            h.DeleteRect("monitor");
            h.DeleteRect("usable");
            continue;
        }
        ScreenRect u;
        if (!ValidRect(h, "usable", u)) {
            u = m;
            const double mw = double(m.right) - m.left, mh = double(m.bottom) - m.top;
            // With no usable area stored, a placement this large is taken as filling the monitor
            // and will fill the new work area: 1920 x 1040 on 1920 x 1080 qualifies, as 1040
            // exceeds 972.
            if (double(p.right) - p.left > 0.95 * mw && double(p.bottom) - p.top > 0.9 * mh) p = m;
        }
        const ScreenRect n = mapping[size_t(k)];
        const ScreenPoint c = Centre(n);
        const ScreenRect w = WorkRect(c.x, c.y);
        const double uw = double(u.right) - u.left, uh = double(u.bottom) - u.top;
        const double ww = double(w.right) - w.left, wh = double(w.bottom) - w.top;
        // Each edge keeps its fraction of the old area: left 480 in 0..1920 is 0.25 and lands at
        // 640 in 0..2560. The old area has positive width and height here, so neither division is
        // by zero.
        const ScreenRect moved{Nearest(std::max(0.0, (double(p.left) - u.left) / uw) * ww + w.left),
                               Nearest(std::max(0.0, (double(p.top) - u.top) / uh) * wh + w.top),
                               Nearest(std::min(1.0, (double(p.right) - u.left) / uw) * ww + w.left),
                               Nearest(std::min(1.0, (double(p.bottom) - u.top) / uh) * wh + w.top)};
        h.SetRect("placement", moved);
        // Saved along with the placement, so that the next run scales from the new monitor and
        // work area.
        h.SetRect("monitor", n);
        h.SetRect("usable", w);
    }
}
