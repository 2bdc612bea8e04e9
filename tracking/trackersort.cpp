/*
 * Gathers trackers from a list, the selection or an object, fills one record each with just the
 * values that the chosen mode compares, sorts the records and writes the order back into the list.
 * Colour grouping comes before any mode. Names are compared through a padded form, so that numbers
 * inside them sort by value.
 */
#include "tracking/trackersort.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "base/strbuf.h"
#include "scene/quai.h"

namespace {

constexpr int kDefaultColour = 0x818283;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool Before(const TrackerSortRec& a, const TrackerSortRec& b, int mode) {
    // Trackers with a chosen colour come first, grouped by its value; the mode decides only within
    // a group.
    const bool ca = a.color != kDefaultColour, cb = b.color != kDefaultColour;
    if (ca != cb) return ca;
    if (ca && a.color != b.color) return a.color < b.color;
    switch (mode) {
    case -1:
        if (a.last != b.last) return a.last < b.last;
        return a.first < b.first;
    case 0:
        if (a.first != b.first) return a.first < b.first;
        return a.last < b.last;
    case 1:
        if (a.last - a.first != b.last - b.first) return a.last - a.first < b.last - b.first;
        return a.first < b.first;
    case 3:
        // A NaN error from a file sorts last, so the order stays strict.
        if (std::isnan(a.value) || std::isnan(b.value)) return !std::isnan(a.value) && std::isnan(b.value);
        return a.value > b.value;
    default: return a.sortName < b.sortName;  // byte-wise
    }
}

}  // namespace

std::string TrackerSortName(const char* name) {
    std::string out;
    for (const char* p = name; *p;) {
        if (!IsDigit(*p)) {
            out.push_back(*p++);
            continue;
        }
        // Compared as text, so a run of any length keeps its order without overflowing.
        const char* run = p;
        while (IsDigit(*p)) ++p;
        while (run + 1 < p && *run == '0') ++run;
        const size_t n = size_t(p - run);
        // Padding to six digits puts "Tracker9" before "Tracker12", as "Tracker000009" and
        // "Tracker000012".
        if (n < 6) out.append(6 - n, '0');
        out.append(run, n);
    }
    return out;
}

void SortTrackers(QuaI& app, IntVec& list, int& object, int mode, int source) {
    // Negative arguments stand for the application's settings, and the object found is handed back
    // to the caller. The switch to -1 comes after that, so it also applies to a mode taken from
    // the settings.
    if (mode < 0) mode = app.sortAlphabetically;
    if (source < 0) source = app.onlySelected;
    if (object < 0) app.GetActiveObject(object);
    if (mode == 0 && app.playbackRate < 0.0) mode = -1;

    std::vector<int> trackers;
    if (source == kSortListAsGiven) {
        // Copied out first, because list is both input and output and is emptied below.
        trackers.assign(list.begin(), list.end());
    } else if (source != kSortAllOfObject) {
        const int n = app.GetSelectedCount();
        for (int i = 0; i < n; ++i) {
            int t = -1;
            app.GetSelected(t, i);
            trackers.push_back(t);
        }
    } else {
        const int n = app.GetObjectTrackerCount(object);
        for (int i = 0; i < n; ++i) {
            int t = -1;
            app.GetObjectTracker(t, object, i);
            trackers.push_back(t);
        }
    }

    std::vector<TrackerSortRec> recs(trackers.size());
    int shot = -1, shotFirst = 0, shotLast = 0;
    if (!trackers.empty() && mode >= -1 && mode <= 1) {
        // The first tracker's shot sets the limits for all of them.
        app.Trackers().GetShot(shot, trackers[0]);
        shotFirst = app.GetStartFrame(shot);
        shotLast = app.GetEndFrame(shot);
    }
    for (size_t i = 0; i < trackers.size(); ++i) {
        TrackerSortRec& r = recs[i];
        r.tracker = trackers[i];
        r.mode = mode;
        // Without grouping all records get the same colour, which takes it out of the comparison.
        r.color = app.groupByColour ? app.GetAttr39Or32(r.tracker) : kDefaultColour;
        if (mode >= -1 && mode <= 1) {
            IntVec ranges;
            app.GetEnabledRanges(r.tracker, shotFirst, shotLast, ranges);
            if (ranges.Count() >= 2) {
                // Gaps are ignored: ranges 10-20 and 40-50 count as 10 to 50. A tracker with no
                // enabled range is given the whole shot.
                r.first = ranges[0];
                r.last = ranges[ranges.Count() - 1];
            } else {
                r.first = shotFirst;
                r.last = shotLast;
            }
        } else if (mode == int(TrackerSortMode::Name)) {
            StrBuf name;
            app.Trackers().GetName(name, r.tracker);
            r.sortName = TrackerSortName(name.CStr());
        } else if (mode == int(TrackerSortMode::Error)) {
            r.value = app.GetError(r.tracker);
        }
    }
    std::sort(recs.begin(), recs.end(),
              [mode](const TrackerSortRec& a, const TrackerSortRec& b) { return Before(a, b, mode); });

    list.count = 0;
    list.Reserve(int(recs.size()));
    for (const TrackerSortRec& r : recs) list.Push(r.tracker);
}
