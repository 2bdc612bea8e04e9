#include "solver/bundlereports.h"

#include <cmath>
#include <string>

#include "platform/clocale.h"

void BundleBeginReport(Cranker& c) {
    int a = 0, r = 0, F = 0, Fr = 0, P = 0, Pr = 0;
    for (auto& o : c.objects) {
        if (!o || o->ignore) continue;
        (o->active ? a : r) += 1;
        F += o->aframe;
        Fr += o->nframe - o->aframe;
        P += o->apoint;
        Pr += o->np() - o->apoint;
    }
    SolverLogPrintf(c, "Beginning optimization: %d/%d objs, %d/%d frms, %d/%d pts active/remaining.", a, r, F, Fr, P,
                    Pr);
    // An empty total counts 0 rather than dividing by zero.
    const double x = (P + Pr > 0 ? 34.0 * P / (P + Pr) : 0.0) + (F + Fr > 0 ? 66.0 * F / (F + Fr) : 0.0);
    c.progressFraction = float(x * 0.01);
    c.progressBar = int(std::lround(x));
}

void BundleProgress(Cranker& c, int iterations, ProgressLine kind, int runaways, int kept) {
    const CrankLens* cam = nullptr;
    for (auto& l : c.lenses)
        if (l->lensActive && (!cam || l->nframe > cam->nframe)) cam = l.get();
    if (!cam) return;
    double err = 0.0;
    for (auto& o : c.objects)
        if (o && o->active) err = std::max(err, o->neterr);
    CLocaleScope cLocale;
    char head[128], tail[128], run[64] = "";
    if (kind == ProgressLine::First)
        std::snprintf(head, sizeof head, "%d Iterations, ", iterations);
    else if (kind == ProgressLine::Update)
        std::snprintf(head, sizeof head, "\r%d Iterations, ", iterations);
    else
        std::snprintf(head, sizeof head, "\rOptimization complete, %d iterations (%d\u2193), ", iterations, kept);
    if (runaways != 0) std::snprintf(run, sizeof run, "%d runaways, ", runaways);
    if (cam->isVR) {
        std::snprintf(tail, sizeof tail, "RMS error %.2lf hpix (360VR)", err);
    } else {
        int f = 0;
        for (int k = cam->nframe - 1; k >= 1; --k)
            if (cam->lensValid[k]) {
                f = k;
                break;
            }
        const double fov = 2.0 * std::atan(1.0 / (cam->sclrat[f] * cam->gscl)) * 180.0 / M_PI;
        std::snprintf(tail, sizeof tail, "RMS error %.2lf hpix (FOV %.1lf deg)", err, fov);
    }
    SolverLogPrintf(c, "%s%s%s", head, run, tail);
}
