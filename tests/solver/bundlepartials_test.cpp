#include "solver/bundlepartials.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "solver/bundlelayout.h"
#include "solver/netrms.h"
#include "solver/partiallens.h"
#include "tests/solver/solvecontext.h"

namespace {

using namespace solvetest;

// The error sum of the net error pass: E = W rms^2 with W the weight sum.
double ErrorSum(Cranker& c) {
    const double rms = BundleNetRMS(c, true);
    double W = 0.0;
    for (auto& o : c.objects)
        if (o && o->active)
            for (auto& t : o->trackers) W += t->ecnt;
    return rms * rms * W;
}

// Checks a right-hand-side entry of the normal equations against central differences of the
// net error: with J the derivative of the prediction and r = observed - predicted, the entry
// J^T r is -aspect^2 / 2 times the derivative of the error sum.
void ExpectGradient(Cranker& c, double rhs, double aspect, const std::function<void(double)>& move, const char* what) {
    const double h = 1e-6;
    move(h);
    const double up = ErrorSum(c);
    move(-2 * h);
    const double down = ErrorSum(c);
    move(h);
    const double fd = -0.5 * aspect * aspect * (up - down) / (2 * h);
    EXPECT_NEAR(rhs, fd, 1e-6 * std::max(1.0, std::fabs(fd))) << what;
}

void Build(Cranker& c) {
    BundleLayout(c);
    ZeroBundle(c);
    for (auto& l : c.lenses)
        if (l->lensActive) MakePartiaLens(*l);
    BundlePartialsSerial(c);
    for (auto& l : c.lenses) FreePartiaLens(*l);
}

TEST(BundlePartials, CameraRowsAreTheDerivativesOfTheNetError) {
    Context k;
    CrankLens& lens = AddLens(*k, 3);
    lens.lens_mode = LensMode::Fixed;
    lens.gscl = 1.4;
    lens.find_quadratic = 1;
    lens.lens.quadratic = 0.05;
    CrankObj& cam = AddObject(*k, lens);
    cam.wld_scale = 2.0;
    for (int t = 0; t < 4; ++t) AddTracker(cam, 0, 2);
    OrbitPoses(cam, 10.0);
    ScatterPoints(cam, 2.0, 5);
    ProjectSamples(*k, cam, 0.0, 1);
    Perturb(cam, 0.05, 8);
    Build(*k);
    Cranker& c = *k;
    const double a = lens.aspect;
    TrackerEntry& t = *cam.trackers[1];
    for (int q = 0; q < 3; ++q)
        ExpectGradient(
            c, c.vecG.data[t.pCol + q], a, [&](double d) { t.pos.data[q] += d * cam.wld_scale; }, "tracker");
    const int f = 1, b = cam.blkOf[f], off = cam.blkOff[f];
    for (int q = 0; q < 3; ++q)
        ExpectGradient(
            c, c.blkE[b].data[off + 3 + q], a, [&](double d) { cam.Pc[f].data[q] += d * cam.wld_scale; },
            "camera position");
    for (int q = 0; q < 3; ++q)
        ExpectGradient(
            c, c.blkE[b].data[off + q], a,
            [&](double d) {
                DMat31 w;
                w.Zero();
                w.data[q] = d;
                DMat33 r, out;
                r.SetRotationXYZ(w);
                out.SetProduct(r, cam.Rc[f]);
                cam.Rc[f] = out;
            },
            "camera rotation");
    ExpectGradient(
        c, c.vecG.data[lens.gdCol + lens.gsCol], a, [&](double d) { lens.gscl += d; }, "gscl");
    ExpectGradient(
        c, c.vecG.data[lens.gdCol + lens.quadCol], a, [&](double d) { lens.lens.quadratic += d; }, "quadratic");
}

}  // namespace
