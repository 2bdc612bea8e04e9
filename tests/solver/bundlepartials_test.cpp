/*
 * Checks the analytic normal equations of the bundle against numerical derivatives. Build lays a
 * problem out, clears the system and fills it; the tests then move one unknown at a time and
 * compare right-hand-side entries with the change in net error, or whole matrices with products of
 * differenced predictions. The system is filled once and only read afterwards, while the moves act
 * on the live poses, points and lens values, so each move has to be taken back before the next
 * check. Other tests compare worker runs with the serial one and look for writes outside an
 * object's own columns.
 */
#include "solver/bundlepartials.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "base/spline.h"
#include "lens/lenskind.h"
#include "solver/bundleadjust.h"
#include "solver/bundlelayout.h"
#include "solver/netrms.h"
#include "solver/partiallens.h"
#include "tests/solver/solvecontext.h"

namespace {

using namespace solvetest;

// The reprojection error sum of the net error pass, E = W rms^2 with W the weight sum,
// weighted as the partials weight each sample (the objects share one partialMultiplier).
double ErrorSum(Cranker& c) {
    // Squaring the rms and multiplying by the weight sum undoes the mean, and the multiplier
    // enters squared because it scales each residual. With rms 0.5, W 8 and multiplier 2 the sum
    // is 0.25 * 8 * 4 = 8.
    const double rms = BundleNetRMS(c, false);
    const double pm = c.problem.objects[0]->partialMultiplier;
    double W = 0.0;
    for (auto& o : c.problem.objects)
        if (o && o->active)
            for (auto& t : o->trackers) W += t->ecnt;
    return rms * rms * W * pm * pm;
}

// Checks a right-hand-side entry of the normal equations against central differences of the
// net error: with J the derivative of the prediction and r = observed - predicted, the entry
// J^T r is -aspect^2 / 2 times the derivative of the error sum.
void ExpectGradient(Cranker& c, double rhs, double aspect, const std::function<void(double)>& move, const char* what) {
    const double h = 1e-6;
    // The moves are relative: +h, -2h and +h end where they began, up to rounding, so later checks
    // still see the state the system was built from.
    move(h);
    const double up = ErrorSum(c);
    move(-2 * h);
    const double down = ErrorSum(c);
    move(h);
    // A squared residual changes by -2 r J, so minus half the slope of the error gives J r. With
    // aspect 1, up - down = 4e-6 and h = 1e-6 the slope is 2 and fd is -1.
    const double fd = -0.5 * aspect * aspect * (up - down) / (2 * h);
    // The tolerance is relative for entries above 1 and absolute below, so an entry near zero does
    // not ask for impossible precision.
    EXPECT_NEAR(rhs, fd, 1e-6 * std::max(1.0, std::fabs(fd))) << what;
}

void Build(Cranker& c) {
    // The order matters: the layout assigns columns and decides which lenses are active, clearing
    // needs the laid-out matrices, and the partials add into them while the partial lenses exist.
    BundleLayout(c);
    ZeroBundle(c.normal, c.control);
    for (auto& l : c.problem.lenses)
        if (l->lensActive) MakePartiaLens(*l);
    BundlePartialsSerial(c.problem, c.normal);
    // This runs over all lenses, including inactive ones for which none was made.
    for (auto& l : c.problem.lenses) FreePartiaLens(*l);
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
    // The samples were projected without noise, so at the true pose every residual, and with it
    // every right-hand side, would be zero. Perturbing afterwards gives the check something to
    // measure.
    Perturb(cam, 0.05, 8);
    Build(*k);
    Cranker& c = *k;
    const double a = lens.aspect;
    TrackerEntry& t = *cam.trackers[1];
    // Tracker and position unknowns are measured in units of wld_scale. With a scale of 2, a step
    // of 1e-6 in the unknown moves the point by 2e-6.
    for (int q = 0; q < 3; ++q)
        ExpectGradient(
            c, c.normal.vecG.data[t.pCol + q], a, [&](double d) { t.pos.data[q] += d * cam.wld_scale; }, "tracker");
    // Pose unknowns are found through their block: rotation at off to off + 2, position at off + 3
    // to off + 5. Tracker and lens unknowns lie in vecG instead.
    const int f = 1, b = cam.blkOf[f], off = cam.blkOff[f];
    for (int q = 0; q < 3; ++q)
        ExpectGradient(
            c, c.normal.blkE[b].data[off + 3 + q], a, [&](double d) { cam.Pc[f].data[q] += d * cam.wld_scale; },
            "camera position");
    // A rotation unknown is a small turn applied in front of the current matrix, not a change to
    // stored angles, so the step multiplies Rc from the left.
    for (int q = 0; q < 3; ++q)
        ExpectGradient(
            c, c.normal.blkE[b].data[off + q], a,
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
    // Lens columns count from gdCol, so both numbers are added to reach the entry in vecG.
    ExpectGradient(
        c, c.normal.vecG.data[lens.gdCol + lens.gsCol], a, [&](double d) { lens.gscl += d; }, "gscl");
    ExpectGradient(
        c, c.normal.vecG.data[lens.gdCol + lens.quadCol], a, [&](double d) { lens.lens.quadratic += d; }, "quadratic");
}

// Rotation unknowns turn the pose in front: Rc = R(d) Rc.
void Turn(DMat33& R, int axis, double d) {
    // Turns about one axis add up, so the steps +h, -2h and +h cancel. The product goes to a
    // separate matrix because R is also one of its factors.
    DMat31 w;
    w.Zero();
    w.data[axis] = d;
    DMat33 r, out;
    r.SetRotationXYZ(w);
    out.SetProduct(r, R);
    R = out;
}

// A lens with a camera on `frames` frames and four trackers, perturbed off its samples.
struct Rig {
    Context k;
    // Both point into the problem held by k and are valid only as long as the rig lives.
    CrankLens* lens;
    CrankObj* cam;
    explicit Rig(LensMode mode = LensMode::Fixed, int frames = 3) {
        lens = &AddLens(*k, frames, mode);
        lens->gscl = 1.4;
        cam = &AddObject(*k, *lens);
        cam->wld_scale = 2.0;
        for (int t = 0; t < 4; ++t) AddTracker(*cam, 0, frames - 1);
        OrbitPoses(*cam, 10.0);
        ScatterPoints(*cam, 2.0, 5);
    }
    void Finish(CrankObj& o) {
        // Project first, then perturb: the other way round the samples would match the perturbed
        // state and leave no residual. An object needs its trackers, points and poses before this
        // call.
        ProjectSamples(*k, o, 0.0, 1);
        Perturb(o, 0.05, 8);
    }
    // Checks the pose rows of o at frame f (3 rotation columns, then 3 position ones unless
    // the object is a tripod) against the error.
    void ExpectPose(CrankObj& o, int f, const std::string& what) {
        Cranker& c = *k;
        const int b = o.blkOf[f], off = o.blkOff[f];
        // A frame without a block has -1 here and would index before the array. The assertion
        // leaves only this helper; the calling test goes on.
        ASSERT_GE(b, 0) << what;
        for (int q = 0; q < 3; ++q)
            ExpectGradient(
                c, c.normal.blkE[b].data[off + q], lens->aspect, [&](double d) { Turn(o.Rc[f], q, d); },
                (what + " rotation").c_str());
        // A tripod's block holds just the 3 rotation columns, so reading at off + 3 would leave
        // its pose.
        if (o.tripod) return;
        for (int q = 0; q < 3; ++q)
            ExpectGradient(
                c, c.normal.blkE[b].data[off + 3 + q], lens->aspect,
                [&](double d) { o.Pc[f].data[q] += d * o.wld_scale; }, (what + " position").c_str());
    }
    void ExpectTracker(CrankObj& o, int i, const std::string& what) {
        TrackerEntry& t = *o.trackers[i];
        for (int q = 0; q < 3; ++q)
            ExpectGradient(
                *k, k->normal.vecG.data[t.pCol + q], lens->aspect, [&](double d) { t.pos.data[q] += d * o.wld_scale; },
                (what + " tracker").c_str());
    }
};

TEST(BundlePartials, EveryRowFamilyMatchesTheNetError) {
    {  // A far tracker and a tripod camera.
        Rig r;
        r.cam->tripod = 1;
        r.Finish(*r.cam);
        TrackerEntry& far = *r.cam->trackers[2];
        // Set after the samples were made with the tracker near, which only changes the residual.
        // It has to come before Build, because the partials depend on it.
        far.isFar = 1;
        Build(*r.k);
        r.ExpectPose(*r.cam, 1, "tripod");
        r.ExpectTracker(*r.cam, 2, "far");
        EXPECT_EQ(r.k->normal.blkSize[0], 3);
    }
    {  // An object in camera space with blocks of its own.
        Rig r;
        CrankObj& obj = AddObject(*r.k, *r.lens, ObjKind::ObjectInCamera);
        for (int t = 0; t < 3; ++t) AddTracker(obj, 0, 2);
        ScatterPoints(obj, 1.0, 9);
        // The view looks along negative z, so -8 puts the object's points in front of the camera.
        for (int f = 0; f < 3; ++f) obj.Pc[f].data[2] = -8.0;
        r.Finish(*r.cam);
        r.Finish(obj);
        Build(*r.k);
        r.ExpectPose(obj, 2, "object in camera");
        r.ExpectTracker(obj, 1, "object in camera");
    }
    {  // An object in world space: its rows and its camera's, in one block.
        Rig r;
        CrankObj& obj = AddObject(*r.k, *r.lens, ObjKind::ObjectInWorld);
        // The camera's rows are scaled by the object's world size: give both the same.
        obj.wld_scale = r.cam->wld_scale;
        for (int t = 0; t < 3; ++t) AddTracker(obj, 0, 2);
        ScatterPoints(obj, 1.0, 9);
        for (int f = 0; f < 3; ++f) obj.Pc[f].data[0] = 0.5;
        // Samples of the object's trackers through both poses: project with the composed pose.
        r.Finish(*r.cam);
        Perturb(obj, 0.05, 4);
        Build(*r.k);
        r.ExpectPose(obj, 1, "object in world");
        r.ExpectPose(*r.cam, 1, "its camera");
        r.ExpectTracker(obj, 0, "object in world");
    }
    {  // A hold: the position columns of frames 1-2 are the hold's.
        Rig r(LensMode::Fixed, 4);
        r.Finish(*r.cam);
        auto hold = std::make_unique<HoldTrace>();
        hold->block = r.cam;
        hold->f0 = 1;
        hold->f1 = 3;
        r.cam->holds.push_back(std::move(hold));
        // Frames 1 and 2 refer to hold 0, in step with its half-open range from 1 to 3.
        r.cam->holdIdx = {-1, 0, 0, -1};
        // Held frames share one position, but perturbing has moved them apart, so they are made
        // equal before the layout.
        r.cam->Pc[2] = r.cam->Pc[1];
        Build(*r.k);
        const int col = r.cam->holds[0]->hCol;
        ASSERT_GE(col, 0);
        for (int q = 0; q < 3; ++q)
            ExpectGradient(
                *r.k, r.k->normal.vecG.data[col + q], r.lens->aspect,
                [&](double d) {
                    // One unknown stands for both held frames, so the step shifts them together;
                    // moving just one would give only part of the derivative.
                    for (int f = 1; f < 3; ++f) r.cam->Pc[f].data[q] += d * r.cam->wld_scale;
                },
                "hold");
        // Rotation stays free in a hold and keeps its place in the frame's block. The camera is
        // the block's first member, so its rotation starts at 0.
        for (int q = 0; q < 3; ++q)
            ExpectGradient(
                *r.k, r.k->normal.blkE[r.cam->blkOf[2]].data[q], r.lens->aspect,
                [&](double d) { Turn(r.cam->Rc[2], q, d); }, "rotation in a hold");
    }
    {  // Zoom and rolling shutter.
        Rig r(LensMode::Zoom, 4);
        r.lens->find_rolling = 1;
        r.lens->rolling = 0.3;
        r.Finish(*r.cam);
        Build(*r.k);
        // The zoom unknown is the frame's own sclrat and lies in the frame's block. The rolling
        // shutter is shared by the shot and is therefore looked up in vecG.
        const int f = 2, b = r.lens->zoomBlk[f];
        ExpectGradient(
            *r.k, r.k->normal.blkE[b].data[r.lens->zoomOff[f]], r.lens->aspect,
            [&](double d) { r.lens->sclrat[f] += d; }, "zoom");
        ExpectGradient(
            *r.k, r.k->normal.vecG.data[r.lens->gdCol + r.lens->shutCol], r.lens->aspect,
            [&](double d) { r.lens->rolling += d; }, "rolling shutter");
        r.ExpectPose(*r.cam, f, "zoom camera");
    }
    {  // A per-frame anamorphic term behind a partial lens.
        Rig r;
        r.lens->lens.quadratic = 0.04;
        r.lens->find_quadratic = 1;
        static LensParam extra;
        // A static object is constructed only once, so it is reset here before its fields are
        // filled.
        extra = LensParam();
        extra.advmode = ParamMode::PerFrame;
        extra.index = -1;
        // Offset 0 in the frame's group of per-frame lens columns, which nPerFrame makes 1 wide.
        // The column is thus found at pfOff in the block.
        extra.frameCol = 0;
        extra.anim.assign(3, LensParamFrame{0.3, 0.3, 1});
        r.lens->extraParam = &extra;
        r.lens->nPerFrame = 1;
        r.Finish(*r.cam);
        Build(*r.k);
        const int f = 1, b = r.lens->pfBlk[f];
        ExpectGradient(
            *r.k, r.k->normal.blkE[b].data[r.lens->pfOff[f]], r.lens->aspect, [&](double d) { extra.anim[f].val += d; },
            "anamorphic");
        r.ExpectTracker(*r.cam, 0, "anamorphic");
        r.lens->extraParam = nullptr;
    }
}

// The image position of a sample predicted through a neutral lens, in normalised units.
void Predict(const CrankObj& o, const TrackerEntry& t, int f, double g[2]) {
    // Holds only for lenses whose projection is a plain scale, without distortion or rolling
    // shutter. Anything that is not a camera is treated as posed in the world, so objects in
    // camera space do not fit here.
    const CrankLens& L = *o.lens;
    const CrankObj& H = *L.camObj;
    // Matrices are stored row by row. The result is written while the input is still being read,
    // so x and y must be different arrays.
    auto mul = [](const DMat33& R, const double* x, double* y) {
        for (int i = 0; i < 3; ++i) y[i] = R.data[3 * i] * x[0] + R.data[3 * i + 1] * x[1] + R.data[3 * i + 2] * x[2];
    };
    double P[3], w[3];
    if (o.is_object == ObjKind::Camera) {
        for (int k = 0; k < 3; ++k) w[k] = t.pos.data[k] - o.Pc[f].data[k];
        mul(o.Rc[f], w, P);
    } else {  // an object posed in world coordinates
        // The object's pose takes the point into the world, then the camera's position is
        // subtracted and the camera's rotation applied. Both poses act on the sample, which is why
        // their unknowns couple.
        mul(o.Rc[f], t.pos.data, w);
        for (int k = 0; k < 3; ++k) w[k] += o.Pc[f].data[k] - H.Pc[f].data[k];
        mul(H.Rc[f], w, P);
    }
    const double K = L.sclrat[f] * L.gscl;
    // Points in front have negative z, and the vertical axis is flipped. With K = 2, aspect 1 and
    // P = (1, 1, -4) this gives g = (0.5, -0.5).
    g[0] = K * P[0] / -P[2];
    g[1] = K * L.aspect * P[1] / P[2];
}

// Checks blkU, blkW, blkV of every block and the whole of matS against J^T J, J the central
// differences of every weighted sample's predicted position by every unknown.
void ExpectNormalMatrices(Cranker& c, const char* what) {
    using Move = std::function<void(double)>;
    struct Obs {
        CrankObj* o;
        TrackerEntry* t;
        int f;
    };
    std::vector<Obs> obs;
    for (auto& o : c.problem.objects)
        for (int f = 0; f < o->nframe; ++f)
            for (auto& t : o->trackers)
                if (t->observations[f].weight != 0.0f) obs.push_back({o.get(), t.get(), f});
    // Rows of one sample, weighted as the partials weight them.
    auto rows = [](const Obs& s, const Move& move) {
        // The weight multiplies the derivatives themselves, so it enters the products squared.
        const double h = 1e-6, w = s.t->observations[s.f].weight * s.o->partialMultiplier;
        double up[2], down[2];
        move(h);
        Predict(*s.o, *s.t, s.f, up);
        move(-2 * h);
        Predict(*s.o, *s.t, s.f, down);
        move(h);
        // Only the horizontal row is multiplied by the aspect here; the vertical one already
        // contains it from Predict.
        return std::array<double, 2>{s.o->lens->aspect * w * (up[0] - down[0]) / (2 * h),
                                     w * (up[1] - down[1]) / (2 * h)};
    };
    auto dot = [](const std::array<double, 2>& a, const std::array<double, 2>& b) { return a[0] * b[0] + a[1] * b[1]; };
    // Mismatches are counted and the first is kept, so that one wrong term gives a single message
    // and not one for each entry.
    int wrong = 0;
    std::string first;
    auto expect = [&](double got, double want, const std::string& where) {
        if (std::fabs(got - want) <= 1e-7 * std::max(1.0, std::fabs(want))) return;
        if (wrong++ == 0) first = where + ": " + std::to_string(got) + " instead of " + std::to_string(want);
    };
    // The reduced columns: tracker positions, then the lens's field of view.
    std::vector<std::pair<int, Move>> reduced;
    // The moves capture o and t by reference to the entries of the problem's lists, so these must
    // not change while the moves are in use. The axis is captured by value because the loop
    // variable is gone by then.
    for (auto& o : c.problem.objects)
        for (auto& t : o->trackers)
            for (int q = 0; q < 3; ++q)
                reduced.push_back({t->pCol + q, [&o, &t, q](double d) { t->pos.data[q] += d * o->wld_scale; }});
    for (auto& l : c.problem.lenses)
        if (l->gsCol >= 0) reduced.push_back({l->gdCol + l->gsCol, [&l](double d) { l->gscl += d; }});
    // Each unknown must be listed once. Seven trackers give 21 columns; a fixed lens adds gscl for
    // 22, a zoom lens adds none.
    ASSERT_EQ(int(reduced.size()), c.normal.tBcol) << what;
    std::vector<std::vector<std::array<double, 2>>> Jr(obs.size());
    for (size_t i = 0; i < obs.size(); ++i)
        for (auto& [col, move] : reduced) Jr[i].push_back(rows(obs[i], move));
    for (int i = 0; i < c.normal.tBcol; ++i)
        for (int j = 0; j < c.normal.tBcol; ++j) {
            double want = 0.0;
            for (size_t k = 0; k < obs.size(); ++k) want += dot(Jr[k][size_t(i)], Jr[k][size_t(j)]);
            // i and j are places in the list, which follows the objects, while a and b are the
            // real columns, which the layout may have sorted differently.
            const int a = reduced[size_t(i)].first, b = reduced[size_t(j)].first;
            expect(c.normal.matS.data[a * c.normal.matS.cols + b], want,
                   "matS " + std::to_string(a) + "," + std::to_string(b));
        }
    for (int b = 0; b < c.normal.nblk; ++b) {
        // The block's unknowns: each member's pose at its frame, and the frame's zoom.
        std::vector<std::pair<int, Move>> cols;
        // Members of a block belong to the same frame, so any of them supplies it. The zoom lookup
        // below relies on at least one member having set it.
        int f = -1;
        for (const BlockMember& m : c.normal.blkMembers[size_t(b)]) {
            CrankObj& o = *c.problem.objects[size_t(m.object)];
            f = m.frame;
            for (int q = 0; q < 3; ++q) {
                cols.push_back({o.blkOff[f] + q, [&o, f, q](double d) { Turn(o.Rc[f], q, d); }});
                cols.push_back({o.blkOff[f] + 3 + q, [&o, f, q](double d) { o.Pc[f].data[q] += d * o.wld_scale; }});
            }
        }
        for (auto& l : c.problem.lenses)
            if (l->isZoom && l->zoomBlk[f] == b)
                cols.push_back({l->zoomOff[f], [&l, f](double d) { l->sclrat[f] += d; }});
        // Catches a block that is wider than its known unknowns before its entries are read: 12
        // for two poses, 13 with zoom.
        ASSERT_EQ(int64_t(cols.size()), c.normal.blkU[b].rows) << what;
        // A pose or zoom at frame f moves only samples of that frame, so the rest would add zeros
        // to these products.
        std::vector<size_t> in;
        for (size_t k = 0; k < obs.size(); ++k)
            if (obs[k].f == f) in.push_back(k);
        std::vector<std::vector<std::array<double, 2>>> Jf(in.size());
        for (size_t k = 0; k < in.size(); ++k)
            for (auto& [col, move] : cols) Jf[k].push_back(rows(obs[in[k]], move));
        for (size_t i = 0; i < cols.size(); ++i) {
            const int ci = cols[i].first;
            for (size_t j = 0; j < cols.size(); ++j) {
                double want = 0.0;
                for (size_t k = 0; k < in.size(); ++k) want += dot(Jf[k][i], Jf[k][j]);
                expect(c.normal.blkU[b].data[ci * c.normal.blkU[b].cols + cols[j].first], want,
                       "blkU " + std::to_string(b));
            }
            for (size_t j = 0; j < reduced.size(); ++j) {
                double want = 0.0;
                for (size_t k = 0; k < in.size(); ++k) want += dot(Jf[k][i], Jr[in[k]][j]);
                const int col = reduced[j].first;
                // Columns from colL on go to blkV, counted from colL, and tracker columns inside
                // the block's range go to blkW, counted from blkCol0. A column outside both has no
                // storage, so its product has to be zero. With colL 21, gscl at column 21 is
                // column 0 of blkV.
                if (col >= c.normal.colL)
                    expect(c.normal.blkV[b].data[ci * c.normal.blkV[b].cols + col - c.normal.colL], want,
                           "blkV " + std::to_string(b));
                else if (col >= c.normal.blkCol0[b] && col < c.normal.blkCol0[b] + c.normal.blkW[b].cols)
                    expect(c.normal.blkW[b].data[ci * c.normal.blkW[b].cols + col - c.normal.blkCol0[b]], want,
                           "blkW " + std::to_string(b));
                else
                    expect(0.0, want, "outside the band of block " + std::to_string(b));
            }
        }
    }
    EXPECT_EQ(wrong, 0) << what << ", first " << first;
}

// A camera and an object posed in world coordinates share each frame's block: the normal
// matrices hold the products of the object's rows with the camera's, and, on a zoom lens,
// both with the frame's zoom.
TEST(BundlePartials, NormalMatricesAreJtJOfThePrediction) {
    for (LensMode mode : {LensMode::Fixed, LensMode::Zoom}) {
        Rig r(mode);
        CrankObj& obj = AddObject(*r.k, *r.lens, ObjKind::ObjectInWorld);
        obj.wld_scale = r.cam->wld_scale;
        for (int t = 0; t < 3; ++t) AddTracker(obj, 0, 2);
        ScatterPoints(obj, 1.0, 9);
        for (int f = 0; f < 3; ++f) obj.Pc[f].data[0] = 0.5;
        r.Finish(*r.cam);
        Perturb(obj, 0.05, 4);
        // Changed after the samples were projected, which does no harm: these products depend on
        // the prediction and the weights, not on the residuals. Different values per frame show up
        // a scale taken from the wrong frame.
        r.lens->sclrat = {1.0, 1.1, 0.95};
        // In the products a weight of 0.5 counts as 0.25 and one of 2 as 4, so a weight applied
        // only once would be noticed.
        r.cam->trackers[1]->observations[1].weight = 0.5f;
        obj.trackers[2]->observations[2].weight = 2.0f;
        Build(*r.k);
        ASSERT_EQ(r.k->normal.nblk, 3);
        ASSERT_EQ(r.k->normal.blkSize[1], mode == LensMode::Zoom ? 13 : 12);
        ExpectNormalMatrices(*r.k, mode == LensMode::Zoom ? "zoom" : "fixed");
    }
}

TEST(BundlePartials, WorkersGiveTheSerialNormalEquations) {
    std::vector<double> reference;
    // The serial run has to come first, because its result becomes the reference for the others.
    for (int workers : {0, 1, 3}) {
        Context k(workers ? &Server(workers) : nullptr);
        CrankLens& lens = AddLens(*k, 12, LensMode::Zoom);
        lens.find_quadratic = 1;
        CrankObj& cam = AddObject(*k, lens);
        for (int t = 0; t < 30; ++t) AddTracker(cam, t % 6, std::min(11, t % 6 + 5));
        OrbitPoses(cam, 10.0);
        ScatterPoints(cam, 2.0, 5);
        ProjectSamples(*k, cam, 0.0, 1);
        Perturb(cam, 0.05, 8);
        BundleLayout(*k);
        ZeroBundle(k->normal, k->control);
        MakePartiaLens(lens);
        if (workers)
            BundlePartials(k->problem, k->normal, k->workspace, k->control);
        else
            BundlePartialsSerial(k->problem, k->normal);
        FreePartiaLens(lens);
        std::vector<double> all;
        const Cranker& c = *k;
        // Only the lower triangle of matS, j <= i, goes into the comparison, followed by the
        // right-hand side and the four matrices of each block, in the same order for each run.
        for (int i = 0; i < c.normal.tBcol; ++i)
            for (int j = 0; j <= i; ++j) all.push_back(c.normal.matS.data[i * c.normal.tBcol + j]);
        all.insert(all.end(), c.normal.vecG.data, c.normal.vecG.data + c.normal.tBcol);
        for (int b = 0; b < c.normal.nblk; ++b) {
            all.insert(all.end(), c.normal.blkU[b].data, c.normal.blkU[b].data + c.normal.blkU[b].count);
            all.insert(all.end(), c.normal.blkW[b].data, c.normal.blkW[b].data + c.normal.blkW[b].count);
            all.insert(all.end(), c.normal.blkV[b].data, c.normal.blkV[b].data + c.normal.blkV[b].count);
            all.insert(all.end(), c.normal.blkE[b].data, c.normal.blkE[b].data + c.normal.blkE[b].count);
        }
        if (reference.empty()) {
            reference = all;
            continue;
        }
        // The element loop uses the size of all to index reference, so a difference in length has
        // to stop the test here.
        ASSERT_EQ(all.size(), reference.size());
        // Not compared bit for bit: adding the same terms in another order changes the last
        // digits.
        for (size_t i = 0; i < all.size(); ++i)
            ASSERT_NEAR(all[i], reference[i], 1e-12 * std::max(1.0, std::fabs(reference[i]))) << workers << " " << i;
    }
}

TEST(BundlePartials, LensRowsStartAtZeroForEachObservation) {
    // A shot-wide anamorphic term that far trackers do not feel: the rows of a far tracker's
    // sample keep nothing of the sample before it.
    Rig r;
    static LensParam extra;
    extra = LensParam();
    extra.advmode = ParamMode::OneValue;
    extra.index = -1;
    extra.keys.assign(1, LensParamKey{0.2, 0.2, 0, 1, -1, 0});
    r.lens->extraParam = &extra;
    r.Finish(*r.cam);
    // Far and near trackers alternate, so a far one comes right after a near one in each frame,
    // where a leftover derivative would show.
    r.cam->trackers[1]->isFar = 1;
    r.cam->trackers[3]->isFar = 1;
    Build(*r.k);
    // -1 means no column; any other value counts from gdCol.
    ASSERT_GE(extra.keys[0].pgcol, 0);
    ExpectGradient(
        *r.k, r.k->normal.vecG.data[r.lens->gdCol + extra.keys[0].pgcol], r.lens->aspect,
        [&](double d) { extra.keys[0].val += d; }, "anamorphic key");
    r.lens->extraParam = nullptr;
}

TEST(BundlePartials, ObjectsWithBlocksOfTheirOwnLeaveThePerFrameLensColumnsOut) {
    Rig r;
    static LensParam extra;
    extra = LensParam();
    extra.advmode = ParamMode::PerFrame;
    extra.index = -1;
    extra.frameCol = 0;
    extra.anim.assign(3, LensParamFrame{0.3, 0.3, 1});
    r.lens->extraParam = &extra;
    r.lens->nPerFrame = 1;
    CrankObj& obj = AddObject(*r.k, *r.lens, ObjKind::ObjectInCamera);
    for (int t = 0; t < 3; ++t) AddTracker(obj, 0, 2);
    ScatterPoints(obj, 1.0, 9);
    for (int f = 0; f < 3; ++f) obj.Pc[f].data[2] = -8.0;
    r.Finish(*r.cam);
    r.Finish(obj);
    // The steps of Build are written out because blkUinv has to be cleared between ZeroBundle and
    // the partials.
    BundleLayout(*r.k);
    ZeroBundle(r.k->normal, r.k->control);
    // The object's blocks hold its 6 pose columns only; what lies behind them stays untouched.
    const int b = obj.blkOf[1];
    // The camera's blocks also carry the per-frame lens column. Writing that column for the object
    // as well would go beyond its 6.
    ASSERT_EQ(r.k->normal.blkSize[b], 6);
    for (int i = 0; i < r.k->normal.nblk; ++i) r.k->normal.blkUinv[i].Zero();
    MakePartiaLens(*r.lens);
    BundlePartialsSerial(r.k->problem, r.k->normal);
    FreePartiaLens(*r.lens);
    for (int i = 0; i < r.k->normal.nblk; ++i)
        for (int64_t e = 0; e < r.k->normal.blkUinv[i].count; ++e) ASSERT_EQ(r.k->normal.blkUinv[i].data[e], 0.0) << i;
    // The last position row was written, so the zeros above do not come from the object having
    // been skipped.
    EXPECT_NE(r.k->normal.blkE[b].data[5], 0.0);
    r.lens->extraParam = nullptr;
}

// A lens driver over three frames, running through two keys (0.3 at frame 0, 0.7 at frame 2).
LensParam TwoKeyDriver() {
    LensParam driver;
    driver.index = -2;
    driver.advmode = ParamMode::Keys;
    driver.nframe = 3;
    driver.keys = {LensParamKey{0.3, 0.3, 0, 1, -1, 0}, LensParamKey{0.7, 0.7, 2, 1, -1, 0}};
    // Each frame names the key before it and the fraction of the way to the next. Frame 1 lies
    // halfway between the keys, 0.3 + 0.5 * (0.7 - 0.3) = 0.5, and frame 2 is exactly on the
    // second key.
    driver.tween = {{0, 0.0}, {0, 0.5}, {1, 0.0}};
    return driver;
}

// p follows the spline through (0, y0), (0.5, y1), (1, y2) of the driver's value.
void DriveBy(LensParam& p, LensParam& driver, double y0, double y1, double y2) {
    p.advmode = ParamMode::Driven;
    p.driven_x = {0.0, 0.5, 1.0};
    p.driven_y = {y0, y1, y2};
    // The array is sized first because SplineSetup writes through a bare pointer into it. The
    // spline has to be set up again whenever driven_y changes.
    p.driven_y2.assign(3, 0.0);
    SplineSetup(p.driven_x.data(), p.driven_y.data(), 3, p.driven_y2.data());
    // The driver is passed by address, so it has to stay in place while p is evaluated.
    p.SetDriver(&driver);
}

TEST(BundlePartials, DrivenCoefficientsSendTheirDerivativesToTheDriver) {
    constexpr int kKind = 2;
    Rig r;
    CrankLens& L = *r.lens;
    L.advLensType = kKind;
    L.nparam = LensKindCoefCount(kKind);
    L.params.assign(L.nparam, LensParam());
    // Each coefficient starts as one key at frame 0 with its default value; only coefficient 0 is
    // then given a driver.
    for (int i = 0; i < L.nparam; ++i) {
        LensParam& p = L.params[i];
        p.index = i;
        p.nframe = 3;
        p.keys = {LensParamKey{LensKindCoefDefault(kKind, i), 0.0, 0, 0, -1, 0}};
    }
    // The driver runs through two keys; coefficient 0 follows a bent curve of it.
    LensParam driver = TwoKeyDriver();
    // At frame 1 the driver is 0.5, a knot of the curve, so the coefficient is exactly 0.06 there.
    // The curve rises and then falls, so the slope differs from frame to frame.
    DriveBy(L.params[0], driver, 0.0, 0.06, 0.02);
    L.driverParam = &driver;
    // Called once the driver is attached and before samples are projected, so the lens already
    // counts as animated when it is first used.
    ASSERT_EQ(L.UpdateAnimatedFlag(), 1);
    r.Finish(*r.cam);
    Build(*r.k);
    ASSERT_EQ(driver.keys[0].pgcol, 1);  // after gscl
    // A key receives the coefficient's derivative times the curve's slope times its share of the
    // frame. The first key has a share of 1 at frame 0, 0.5 at frame 1 and 0 at frame 2; the
    // second key has the reverse.
    for (int e = 0; e < 2; ++e)
        ExpectGradient(
            *r.k, r.k->normal.vecG.data[L.gdCol + driver.keys[e].pgcol], L.aspect,
            [&](double d) { driver.keys[e].val += d; }, "driver key");
    r.ExpectPose(*r.cam, 1, "driven lens");
    // driver is declared after r and destroyed before it, so the lens lets go of it first.
    L.driverParam = nullptr;
}

TEST(BundlePartials, ADrivenAnamorphicTermSendsItsDerivativesToTheDriver) {
    Rig r;
    CrankLens& L = *r.lens;
    LensParam driver = TwoKeyDriver();
    static LensParam extra;
    extra = LensParam();
    extra.index = -1;
    extra.nframe = 3;
    extra.keys = {LensParamKey{0.2, 0.2, 0, 0, -1, 0}};
    // The term follows the curve rather than its own key: at frame 1 the driver is 0.5 and the
    // term is 0.3. Its derivative therefore has to reach the driver's keys.
    DriveBy(extra, driver, 0.1, 0.3, 0.2);
    L.extraParam = &extra;
    L.driverParam = &driver;
    r.Finish(*r.cam);
    Build(*r.k);
    // The driver's keys need columns of their own, because the checks below add pgcol to gdCol.
    ASSERT_GE(driver.keys[1].pgcol, 0);
    for (int e = 0; e < 2; ++e)
        ExpectGradient(
            *r.k, r.k->normal.vecG.data[L.gdCol + driver.keys[e].pgcol], L.aspect,
            [&](double d) { driver.keys[e].val += d; }, "driver key");
    L.extraParam = nullptr;
    L.driverParam = nullptr;
}

}  // namespace
