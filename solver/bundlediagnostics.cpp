/*
 * Writes two kinds of diagnostics for the bundle step. On a bad update, BundleReportNaNs lists the
 * non-finite entries of the solution and then has HuntNaNs search each object for non-finite
 * state. The timing functions share the lists in the report: BundleTimingStart empties them and
 * starts the lap clock, marks and counters append columns, and BundleTimingEnd writes them as one
 * row. They return at once when want_timing is off.
 */
#include "solver/bundlediagnostics.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "platform/clocale.h"
#include "settings/folders.h"
#include "settings/log.h"

namespace {

void Log(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Formats into a fixed buffer, so longer text is cut at 2047 characters. The locale scope ends
// before the log is called, and without a log the text is dropped.
void Log(const char* format, ...) {
    char text[2048];
    {
        CLocaleScope cLocale;
        va_list args;
        va_start(args, format);
        std::vsnprintf(text, sizeof text, format, args);
        va_end(args);
    }
    if (Loggia* log = GetLoggiaUnchecked()) log->LogQuiet(text);
}

bool Finite(double v) { return std::isfinite(v); }

}  // namespace

void BundleReportNaNs(const SolveProblem& problem, const NormalSystem& normal, const BundleDamping& damping,
                      const char* name) {
    Log("NaNs/Infinities detected: %s", name);
    Log("computeLambda %d lmLambda %g", damping.computeLambda, damping.lmLambda);
    const double* y = normal.matY.data;
    // Point columns come in triples, and the whole triple is printed if one value is bad. The
    // index is k / 3, a position in the column order and not in an object's tracker list; match it
    // through the pCol that HuntNaNs prints.
    for (int k = 0; k + 2 < normal.colL; k += 3)
        if (!Finite(y[k]) || !Finite(y[k + 1]) || !Finite(y[k + 2]))
            Log("matY update !FINITE for trk idx %d pCol %d : %g %g %g", k / 3, k, y[k], y[k + 1], y[k + 2]);
    // With colL = 300, column 304 is reported as 4 in L.
    for (int k = normal.colL; k < normal.tBcol; ++k)
        if (!Finite(y[k])) Log("matY update !FINITE for col %d (%d in L): %g", k, k - normal.colL, y[k]);
    for (int i = 0; i < normal.nblk; ++i) {
        const DMatrix& x = normal.blkX[i];
        // Bad rows are gathered into one line per block, so a block that is entirely bad gives one
        // entry and not one for each row.
        std::string line;
        for (int r = 0; r < x.rows; ++r)
            if (!Finite(x.data[r])) line += " " + std::to_string(r);
        if (!line.empty()) Log("blkX update !FINITE for blk %d row (of %d):%s", i, int(x.rows), line.c_str());
    }
    for (auto& o : problem.objects)
        if (o) HuntNaNs(*o);
}

// Relies on apoint as BundleLayout counted it, so "remain" is the number of trackers that were not
// valid then, or all of them for an ignored object.
void HuntNaNs(const CrankObj& o) {
    Log("HuntNaNs %s, %d frames active, %d trackers (%d remain), wld_scl %g", o.name.c_str(), o.anyCamValid, o.apoint,
        o.np() - o.apoint, o.wld_scale);
    const CrankLens* L = o.lens;
    // Poses are examined only together with a lens; without one, just the trackers and holds are
    // checked.
    if (L) {
        const LensParams& p = L->lens;
        if (!Finite(L->gscl) || !Finite(p.quadratic) || !Finite(p.cubic) || !Finite(p.quartic) || !Finite(p.centreU) ||
            !Finite(p.centreV) || !Finite(p.eccentricitySq))
            Log("!FINITE gscl %g d2 %g d3 %g d4 %g uvctr %g %g ecc %g", L->gscl, p.quadratic, p.cubic, p.quartic,
                p.centreU, p.centreV, p.eccentricitySq);
        // The lens and the object may differ in length, so the loop stays within both.
        for (int f = 0; f < L->nframe && f < o.nframe; ++f) {
            if (!o.camValid[f]) continue;
            const double* P = o.Pc[f].data;
            const double* R = o.Rc[f].data;
            if (Finite(P[0]) && Finite(P[1]) && Finite(P[2]) && Finite(R[0]) && Finite(R[2]) && Finite(R[4]) &&
                Finite(R[8]))
                continue;
            // The saved pose is printed beside the current one to show whether the bad value had
            // already reached the saved state.
            const double* S = o.savePc[f].data;
            Log("!FINITE f %d oBlk %d camval %d Pc %g,%g,%g save_Pc %g,%g,%g", f, o.blkOf[f], o.camValid[f], P[0], P[1],
                P[2], S[0], S[1], S[2]);
            for (int r = 0; r < 3; ++r) Log("%10.6f %10.6f %10.6f", R[3 * r], R[3 * r + 1], R[3 * r + 2]);
        }
        for (int k = 0; k < L->nparam && k < int(L->params.size()); ++k)
            for (size_t j = 0; j < L->params[k].keys.size(); ++j) {
                const LensParamKey& key = L->params[k].keys[j];
                if (!Finite(key.val))
                    Log("!FINITE param %d key %d valid %d pgcol %d val %g save %g", k, int(j), key.valid, key.pgcol,
                        key.val, key.save);
            }
    }
    for (int i = 0; i < o.np(); ++i) {
        const TrackerEntry& t = *o.trackers[i];
        const double* p = t.pos.data;
        if (Finite(p[0]) && Finite(p[1]) && Finite(p[2])) continue;
        const double* s = t.savePos.data;
        Log("!FINITE trk %d %s pCol %d pos %g,%g,%g save %g,%g,%g livecnt %d isFar %d valid %d", i, t.name.c_str(),
            t.pCol, p[0], p[1], p[2], s[0], s[1], s[2], t.live_cnt, t.isFar, t.valid);
    }
    // Unlike a tracker, a hold is also reported when only its saved position is bad.
    for (int i = 0; i < o.nhold(); ++i) {
        const HoldTrace& h = *o.holds[i];
        const double *p = h.pos.data, *s = h.save_pos.data;
        if (Finite(p[0]) && Finite(p[1]) && Finite(p[2]) && Finite(s[0]) && Finite(s[1]) && Finite(s[2])) continue;
        Log("!FINITE Hold%d act %d f0 %d f1 %d hCol %d pos %g,%g,%g save_pos %g,%g,%g", i, h.active, h.f0, h.f1, h.hCol,
            p[0], p[1], p[2], s[0], s[1], s[2]);
    }
}

void BundleTimingStart(SolveReport& report, const NormalSystem& normal) {
    if (!report.want_timing) return;
    report.timingNames.clear();
    report.timingValues.clear();
    const char* names[4] = {"NBlk", "colL", "tBcol", "tLcol"};
    const double values[4] = {double(normal.nblk), double(normal.colL), double(normal.tBcol), double(normal.tLcol)};
    // These sizes become the first four columns. The lap clock starts after them, so the first
    // mark does not include this set-up.
    for (int k = 0; k < 4; ++k) BundleTimingCounter(report, names[k], values[k]);
    report.timingLap.Start();
}

void BundleTimingMark(SolveReport& report, const char* name) {
    if (!report.want_timing) return;
    BundleTimingCounter(report, name, report.timingLap.Lap() * 1000.0);
}

void BundleTimingCounter(SolveReport& report, const char* name, double value) {
    if (!report.want_timing) return;
    // Only the pointer is kept, so the name must outlive BundleTimingEnd, as a string literal
    // does.
    report.timingNames.push_back(name);
    report.timingValues.push_back(value);
}

void BundleTimingEnd(SolveReport& report) {
    if (!report.want_timing) return;
    BundleTimingCounter(report, "Update", report.timingLap.Lap() * 1000.0);
    // The file is opened once, replacing an earlier one, and stays open in the report for later
    // steps. If that fails, timing is switched off and later calls do nothing.
    if (!report.timingFile) {
        const std::filesystem::path folder = UserFolderPath();
        if (!folder.empty()) report.timingFile = std::fopen((folder / "timing.txt").c_str(), "w");
        if (!report.timingFile) {
            report.want_timing = 0;
            return;
        }
    }
    const int n = int(report.timingNames.size());
    // A header row is written for the first step and again when the number of columns changes.
    if (n != report.prior_timing_cols) {
        for (int k = 0; k < n; ++k)
            std::fprintf(report.timingFile, "%s%c", report.timingNames[k], k + 1 < n ? '\t' : '\n');
        report.prior_timing_cols = n;
    }
    CLocaleScope cLocale;
    for (int k = 0; k < n; ++k) {
        const double v = report.timingValues[k];
        const char end = k + 1 < n ? '\t' : '\n';
        // Whole numbers such as counters print without decimals, small times with three and others
        // with one: 300 gives "300", 0.0421 gives "0.042" and 12.34 gives "12.3".
        if (v == std::trunc(v))
            std::fprintf(report.timingFile, "%.0f%c", v, end);
        else if (v < 1.0)
            std::fprintf(report.timingFile, "%.3f%c", v, end);
        else
            std::fprintf(report.timingFile, "%.1f%c", v, end);
    }
    // Flushed after each row so that finished steps are on file even if the program ends abruptly.
    std::fflush(report.timingFile);
}
