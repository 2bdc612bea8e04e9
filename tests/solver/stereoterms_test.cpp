/*
 * Checks the stereo rows of a bundle adjustment by comparing the normal equations they build with
 * finite differences of the separately computed stereo error. A Rig sets up two posed eyes; a test
 * sets modes and targets, lays out the blocks, shifts targets or poses if needed, zeroes the
 * system, and only then adds the terms. That order matters because the blocks are sized by the
 * layout and the terms accumulate into whatever is already there. The other tests cover empty
 * rows, locked columns, object pairs and worker counts, and the last one runs a whole adjustment
 * that the rig alone can pull back to the truth.
 */
#include "solver/stereoterms.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "solver/bundleadjust.h"
#include "solver/bundlelayout.h"
#include "solver/bundlestep.h"
#include "tests/solver/solvecontext.h"

namespace {

using namespace solvetest;

// The target, weight and flag lists written out in the cases below hold one entry per frame, so
// changing this count means changing them too.
constexpr int kFrames = 3;

// Overwrites R with the rotation built from the three angles; nothing of its former value is kept.
void Turn(DMat33& R, double x, double y, double z) {
    DMat31 d;
    d.data[0] = x;
    d.data[1] = y;
    d.data[2] = z;
    R.SetRotationXYZ(d);
}

// Two cameras on lenses of three frames, the second eye about 6.5 units to the first's right
// and turned a little; each frame differs. Moving objects, when asked for, ride one in each eye.
struct Rig {
    Context k;
    CrankLens* left;
    CrankLens* right;
    CrankObj* a;
    CrankObj* b;
    CrankObj* m = nullptr;
    CrankObj* o = nullptr;

    // The defaults give a plain pair: free-moving cameras, no moving objects and known lenses, so
    // the focals are not among the unknowns.
    struct Options {
        bool tripod = false;
        ObjKind objects = ObjKind::Camera;  // Camera: no moving objects
        bool hostsDisabled = false;
        LensMode leftLens = LensMode::Known;
        LensMode rightLens = LensMode::Known;
        bool angles = false;  // the cameras keep solve angles
    };

    explicit Rig(const Options& opt, ParallelServer* server = nullptr) : k(server) {
        left = &AddLens(*k, kFrames, opt.leftLens);
        right = &AddLens(*k, kFrames, opt.rightLens);
        a = &AddObject(*k, *left, ObjKind::Camera, opt.tripod);
        b = &AddObject(*k, *right, ObjKind::Camera, opt.tripod);
        // The two sides must name each other. Lenses are linked by index, 0 and 1 in the order
        // they were just added, and cameras by their object number.
        left->stereoLens = 1;
        left->otherLens = 1;
        right->stereoLens = 2;
        right->otherLens = 0;
        a->stereo = 1;
        a->otherEye = b->object;
        b->stereo = 2;
        b->otherEye = a->object;
        // Scales and focals differ between the eyes, so a term that took the wrong eye's value
        // would disagree with the difference quotient.
        a->wld_scale = 2.0;
        b->wld_scale = 3.0;
        left->gscl = 1.4;
        right->gscl = 1.5;
        // Poses change from frame to frame, so a mixed-up frame shows as well. The offset between
        // the eyes is (6.5, 0.3, -0.8) at frame 0 and (6.1, 0.3, 0.2) at frame 2, or distances of
        // about 6.56 and 6.11.
        for (int f = 0; f < kFrames; ++f) {
            Turn(a->Rc[f], 0.1 + 0.05 * f, -0.2, 0.05 * f);
            Turn(b->Rc[f], 0.12 + 0.05 * f, -0.25 + 0.02 * f, 0.03);
            const double pa[3] = {0.3 * f, 0.1, -0.2 * f}, pb[3] = {6.5 + 0.1 * f, 0.4, -0.8 + 0.3 * f};
            for (int q = 0; q < 3; ++q) a->Pc[f].data[q] = pa[q], b->Pc[f].data[q] = pb[q];
            left->sclrat[f] = 1.0 + 0.01 * f;
            right->sclrat[f] = 0.97 + 0.02 * f;
        }
        if (opt.angles)
            for (CrankObj* cam : {a, b}) {
                cam->Rca.assign(kFrames, DMat31());
                for (int f = 0; f < kFrames; ++f) {
                    // Going to angles and back makes the matrix exactly what the stored angles
                    // rebuild. Otherwise an update made through the angles would start from a
                    // slightly different pose than the one the error was measured at.
                    SolveDMatrixToAngles(cam->Rca[f].data, cam->Rc[f], cam->is_object);
                    SolveAnglesToDMatrix(cam->Rc[f], cam->Rca[f].data, cam->is_object);
                }
            }
        if (opt.objects != ObjKind::Camera) {
            m = &AddObject(*k, *left, opt.objects);
            o = &AddObject(*k, *right, opt.objects);
            // The stereo role passes from the cameras to the objects riding in them, so the pair
            // being tied is now m and o.
            a->stereo = b->stereo = 0;
            m->stereo = 1;
            m->otherEye = o->object;
            o->stereo = 2;
            o->otherEye = m->object;
            // With scales 4 and 1 the position differences count at a quarter, the factor the
            // world-object test works out by hand.
            m->wld_scale = 4.0;
            o->wld_scale = 1.0;
            for (int f = 0; f < kFrames; ++f) {
                Turn(m->Rc[f], 0.3, 0.1 * f, -0.4);
                Turn(o->Rc[f], 0.32, 0.1 * f + 0.05, -0.38);
                // The offset between the two objects is (0.3, 0.2, -0.4) at each frame, since both
                // move by the same f along Y.
                const double pm[3] = {1.0, 2.0 + f, 3.0}, po[3] = {1.3, 2.2 + f, 2.6};
                for (int q = 0; q < 3; ++q) m->Pc[f].data[q] = pm[q], o->Pc[f].data[q] = po[q];
            }
            for (CrankObj* x : {m, o})
                for (int t = 0; t < 2; ++t) AddTracker(*x, 0, kFrames - 1);
        }
        if (opt.hostsDisabled) {
            // Disabled hosts have no valid pose at any frame and get no trackers, which leaves
            // only the objects' own data to work with.
            a->seed_mode = b->seed_mode = SolveMode::Disabled;
            a->camValid.assign(kFrames, 0);
            b->camValid.assign(kFrames, 0);
            a->anyCamValid = b->anyCamValid = 0;
        } else {
            for (CrankObj* cam : {a, b})
                for (int t = 0; t < 2; ++t) AddTracker(*cam, 0, kFrames - 1);
        }
        // These are starting values; a case that needs another rig mode replaces sterDominance
        // before the layout.
        left->sterDominance = 0;
        left->sterIODnorm = 6.5;
    }

    void Layout() { BundleLayout(*k); }

    // Clears what the terms add into.
    void Zero() {
        Cranker& c = *k;
        // The number of blocks and their sizes come from the layout, so this has to run after it.
        for (int i = 0; i < c.normal.nblk; ++i) {
            c.normal.blkU[i].Zero();
            c.normal.blkE[i].Zero();
            c.normal.blkV[i].Zero();
        }
        c.normal.matS.Zero();
        c.normal.vecG.Zero();
    }

    // Returns the summed squared weighted residuals at the current state; the weight total is
    // dropped because the gradient checks need only the sum.
    double Error() {
        double s = 0.0, w = 0.0;
        AddStereoError(k->problem, &s, &w);
        return s;
    }
};

// A column of the normal equations: a frame block's (block >= 0) or a global one.
struct Column {
    // A negative block marks a global column; otherwise this is the position in the list of frame
    // blocks, which need not equal the frame number.
    int block;
    // Counted from zero inside a frame block, but for a global column it is the column number in
    // matS, so the first one is colL and not 0.
    int index;
};

// Lists the unknowns with the frame blocks first and then the globals from colL up to, but not
// including, tBcol. The tests index their gradients in this same order.
std::vector<Column> Columns(Cranker& c) {
    std::vector<Column> cols;
    for (int b = 0; b < c.normal.nblk; ++b)
        for (int j = 0; j < c.normal.blkSize[b]; ++j) cols.push_back({b, j});
    for (int k = c.normal.colL; k < c.normal.tBcol; ++k) cols.push_back({-1, k});
    return cols;
}

// Moves one unknown by h through the adjustment's own update.
void Move(Cranker& c, const Column& col, double h) {
    // All other steps are cleared so that only the chosen unknown moves. Going through the real
    // update means the sign and the parametrisation are the solver's own, and a term whose
    // derivative follows another convention fails the comparison.
    c.normal.matY.Zero();
    for (int b = 0; b < c.normal.nblk; ++b) c.normal.blkX[b].Zero();
    if (col.block >= 0)
        c.normal.blkX[col.block].data[col.index] = h;
    else
        c.normal.matY.data[col.index] = h;
    // This changes the problem in place; the caller has to save the state before and restore it
    // after.
    BundleApplyUpdate(c.problem, c.normal);
}

// -1/2 the central difference of the error figure by the column: what J^T r must be.
double HalfGradient(Rig& r, const Column& col) {
    Cranker& c = *r.k;
    // At this step the truncation error, of order h squared, is near 1e-12, and rounding in an
    // error figure near 1 adds about 1e-10 after the division. Both are far below the 1e-6 the
    // test allows.
    const double h = 1e-6;
    c.problem.SaveLenses();
    Move(c, col, h);
    const double up = r.Error();
    // The second move must start from the saved state. Without the restore, +h followed by -h
    // would just return to the start and the difference would be one-sided.
    c.problem.RestoreLenses();
    Move(c, col, -h);
    const double down = r.Error();
    c.problem.RestoreLenses();
    // A central difference divides by 2h and the half makes it 4h. For an error (t - x)^2 with t -
    // x = 0.1, up - down is -0.4h, so the result is 0.1, which is the row's derivative 1 times its
    // residual 0.1.
    return -(up - down) / (4.0 * h);
}

// Reads the right-hand side from where the column lives: the frame block's own vector, or the
// global one indexed by full column number.
double Rhs(Cranker& c, const Column& col) {
    return col.block >= 0 ? c.normal.blkE[col.block].data[col.index] : c.normal.vecG.data[col.index];
}

// Reads one entry of the symmetric matrix out of its three stores: the frame blocks, the global
// matrix and the strips that couple a frame block to the globals. The order of x and y does not
// matter.
double Normal(Cranker& c, const Column& x, const Column& y) {
    if (x.block >= 0 && y.block >= 0) {
        // Unknowns of different frame blocks have no storage for a product, so the entry is zero
        // by construction.
        if (x.block != y.block) return 0.0;
        const DMatrix& U = c.normal.blkU[x.block];
        return U.data[x.index * U.cols + y.index];
    }
    if (x.block < 0 && y.block < 0) {
        // Only the lower triangle is read, so the larger index is taken as the row.
        const int hi = std::max(x.index, y.index), lo = std::min(x.index, y.index);
        return c.normal.matS.data[int64_t(hi) * c.normal.matS.cols + lo];
    }
    const Column& p = x.block >= 0 ? x : y;
    const Column& g = x.block >= 0 ? y : x;
    const DMatrix& V = c.normal.blkV[p.block];
    // The coupling strip starts at the first global column: a global index of colL is its column
    // 0.
    return V.data[p.index * V.cols + g.index - c.normal.colL];
}

struct Family {
    const char* name;
    Rig::Options options;
    // Modes, targets and weights are set here so that the layout sees them.
    std::function<void(Rig&)> before;  // before the layout
    std::function<void(Rig&)> after;   // after it: moves targets off the current values
    // Set where a frame, or the whole shot for a lens tie, yields a single row; only then can the
    // matrix be rebuilt from the gradient alone.
    bool oneRowPerFrame;
};

// Switches parameter p of the rig to a mode and hands over its per-frame lists. In the cases below
// mode 1 is a known value per frame, 2 one fixed value, and 3 a value that counts only at flagged
// frames. Empty lists are stored as given.
void SetParam(CrankLens& L, int p, int mode, std::vector<double> target, std::vector<double> weight) {
    L.stereoParamModes[p] = mode;
    L.stereoTarget[p] = std::move(target);
    L.stereoWeight[p] = std::move(weight);
}

std::vector<Family> Families() {
    Rig::Options plain;
    Rig::Options tripod;
    tripod.tripod = true;
    Rig::Options angles;
    angles.angles = true;
    Rig::Options relative;
    relative.objects = ObjKind::ObjectInCamera;
    Rig::Options world;
    world.objects = ObjKind::ObjectInWorld;
    Rig::Options disabled = relative;
    disabled.hostsDisabled = true;
    Rig::Options fixedFov;
    fixedFov.leftLens = fixedFov.rightLens = LensMode::Fixed;
    Rig::Options zoomFov;
    zoomFov.leftLens = zoomFov.rightLens = LensMode::Zoom;
    Rig::Options mixedFov;
    mixedFov.leftLens = LensMode::Fixed;
    mixedFov.rightLens = LensMode::Zoom;
    const auto none = [](Rig&) {};
    const auto fov = [](Rig& r) { r.left->identiWeight = 3.0; };
    return {
        {"known distance", plain,
         [](Rig& r) {
             // The eyes are about 6.56, 6.31 and 6.11 apart, so each frame has a residual well
             // away from zero. Targets that matched would make both sides of the gradient check
             // vanish.
             SetParam(*r.left, 0, 1, {6.0, 6.9, 7.2}, {1.0, 2.0, 0.5});
         },
         none, true},
        {"fixed direction, split vergence", plain,
         [](Rig& r) {
             r.left->sterDominance = 2;
             SetParam(*r.left, 1, 2, {}, {1.0, 1.5, 1.0});
         },
         [](Rig& r) { r.left->stereoFixed[1] += 0.2; }, true},
        {"fixed distance", plain,
         [](Rig& r) {
             SetParam(*r.left, 0, 2, {}, {1.0, 1.0, 2.0});
         },
         [](Rig& r) { r.left->stereoFixed[0] *= 1.1; }, true},
        {"varying elevation", plain,
         [](Rig& r) {
             SetParam(*r.left, 2, 3, {0.1, 0.2, -0.1}, {1.0, 1.0, 1.0});
             // The bit for parameter p is 1 << p, so 4 switches on the elevation, parameter 2.
             // Frame 1 has it clear and yields no row.
             r.left->stereoFrameFlags = {4, 0, 4};
         },
         none, true},
        {"known vergence, second eye the reference", plain,
         [](Rig& r) {
             r.left->sterDominance = 1;
             SetParam(*r.left, 3, 1, {0.0, 0.1, -0.1}, {2.0, 1.0, 1.0});
         },
         none, true},
        {"fixed tilt, split from the second eye", plain,
         [](Rig& r) {
             r.left->sterDominance = 3;
             SetParam(*r.left, 4, 2, {}, {});
         },
         [](Rig& r) { r.left->stereoFixed[4] -= 0.1; }, true},
        {"known roll", plain,
         [](Rig& r) {
             SetParam(*r.left, 5, 1, {0.1, 0.0, 0.2}, {1.0, 1.0, 3.0});
         },
         none, true},
        {"distance and vergence holds", plain,
         [](Rig& r) {
             StereoRun run;
             run.lens = r.left;
             run.first = 0;
             run.end = 3;
             r.left->iodRuns = {run};
             r.left->iodRunOf = {0, 0, 0};
             // The list above already holds its own copy of run, so changing the start here
             // touches only the vergence run. The end is exclusive: the distance run covers frames
             // 0 to 2 and the vergence run 1 and 2.
             run.first = 1;
             r.left->vergenceRuns = {run};
             // Maps a frame to its run in the list; -1 marks frame 0 as belonging to none.
             r.left->vergenceRunOf = {-1, 0, 0};
             r.left->stereoWeight[0] = {1.0, 2.0, 1.0};
         },
         [](Rig& r) {
             r.left->iodRuns[0].sum *= 0.9;
             r.left->vergenceRuns[0].sum += 0.05;
         },
         false},
        {"all six known on solve angles", angles,
         [](Rig& r) {
             for (int p = 0; p < 6; ++p) SetParam(*r.left, p, 1, {0.1 * p, 6.0, 0.2}, {});
         },
         none, false},
        {"tripod pair", tripod,
         [](Rig& r) {
             for (int p = 0; p < 6; ++p) SetParam(*r.left, p, 1, {7.0, 0.1, 0.1}, {});
         },
         none, false},
        {"objects in the cameras", relative, none, none, false},
        {"objects in the world", world, none, none, false},
        {"objects with disabled hosts", disabled, none, none, false},
        {"identical fov, fixed lenses", fixedFov, fov, none, true},
        {"identical fov, zooms", zoomFov, fov, none, true},
        {"identical fov, fixed and zoom", mixedFov, fov, none, true},
    };
}

// Every row family against central differences of the error figure; single-row families also
// have J^T J = g g^T / e per frame block.
TEST(StereoTerms, EveryRowFamilyMatchesTheErrorFigure) {
    for (const Family& fam : Families()) {
        SCOPED_TRACE(fam.name);
        Rig r(fam.options);
        fam.before(r);
        r.Layout();
        // Has to follow the layout, or the layout's own setting of the fixed values and run sums
        // would replace the shift.
        fam.after(r);
        Cranker& c = *r.k;
        r.Zero();
        AddStereoTerms(c.problem, c.normal, c.control);
        const std::vector<Column> cols = Columns(c);
        std::vector<double> g(cols.size());
        double largest = 0.0;
        for (size_t i = 0; i < cols.size(); ++i) {
            // The state is back where it was after each column, so the analytic terms and all the
            // differences refer to the same poses.
            g[i] = HalfGradient(r, cols[i]);
            largest = std::max(largest, std::fabs(g[i]));
            EXPECT_NEAR(Rhs(c, cols[i]), g[i], 1e-6) << cols[i].block << " " << cols[i].index;
        }
        // Guards against a hollow pass: a family that added nothing and had no error would match
        // with zeros on both sides.
        EXPECT_GT(largest, 1e-3);
        // The product check below looks at one frame at a time, so it is left out where a solved
        // lens brings in unknowns that are not tied to a single frame.
        if (!fam.oneRowPerFrame || c.normal.tLcol > 0 || fam.options.leftLens != LensMode::Known) continue;
        // One row per frame: each block's matrix is the outer product of its gradient over the
        // frame's squared weighted residual.
        for (int b = 0; b < c.normal.nblk; ++b) {
            const int f = c.normal.blkMembers[b][0].frame;
            // Leaves the second eye valid at frame f only, so that the error figure is that
            // frame's residual alone, then puts the flags back before the next block.
            const std::vector<uint8_t> valid = r.b->camValid;
            r.b->camValid.assign(kFrames, 0);
            r.b->camValid[f] = 1;
            const double e = r.Error();
            r.b->camValid = valid;
            for (size_t x = 0; x < cols.size(); ++x)
                for (size_t y = 0; y < cols.size(); ++y) {
                    if (cols[x].block != b || cols[y].block != b) continue;
                    // With one row j and residual r, g is j times r and e is r squared, so g[x] *
                    // g[y] / e gives back the product of the derivatives. For derivatives 2 and 3
                    // and r = 0.1: 0.2 * 0.3 / 0.01 = 6. A zero e stands for a frame without a
                    // row, as frame 1 of the varying elevation, whose block must be empty.
                    const double want = e > 0.0 ? g[x] * g[y] / e : 0.0;
                    EXPECT_NEAR(Normal(c, cols[x], cols[y]), want, 1e-6) << b << " " << x << " " << y;
                }
        }
    }
}

TEST(StereoTerms, FixedFovPairIsOneRowOnTheBaseFocalColumns) {
    Rig::Options opt;
    opt.leftLens = opt.rightLens = LensMode::Fixed;
    Rig r(opt);
    r.left->identiWeight = 3.0;
    r.Layout();
    Cranker& c = *r.k;
    r.Zero();
    AddStereoTerms(c.problem, c.normal, c.control);
    // The weighted residual is 0.3 with derivatives 3 and -3, which gives products 9, 9 and -9 and
    // right-hand sides 0.9 and -0.9. The pair is tied once for the shot; a row per frame would
    // triple these figures.
    const int a = r.left->gdCol + r.left->gsCol, b = r.right->gdCol + r.right->gsCol;
    // c = 3, residual (1.5 - 1.4) * 3.
    EXPECT_NEAR(c.normal.matS.data[a * c.normal.matS.cols + a], 9.0, 1e-12);
    EXPECT_NEAR(c.normal.matS.data[b * c.normal.matS.cols + b], 9.0, 1e-12);
    // Either lens may come first in the layout, so the larger column is taken as the row to stay
    // in the lower triangle.
    EXPECT_NEAR(c.normal.matS.data[std::max(a, b) * c.normal.matS.cols + std::min(a, b)], -9.0, 1e-12);
    EXPECT_NEAR(c.normal.vecG.data[a], 0.9, 1e-12);
    EXPECT_NEAR(c.normal.vecG.data[b], -0.9, 1e-12);
    double s = 0.0, w = 0.0;
    AddStereoError(c.problem, &s, &w);
    EXPECT_NEAR(s, 0.09, 1e-12);
    EXPECT_NEAR(w, 9.0, 1e-12);
}

// The normal equations hold nothing at all, or nothing in the named frame's block.
struct EdgeCase {
    const char* name;
    Rig::Options options;
    std::function<void(Rig&)> before;
    std::function<void(Rig&)> after;
    // Otherwise a frame number, not a block index; the test looks up the block that holds this
    // frame.
    int emptyBlock;  // -1: every block and every global entry empty
};

// Compares with exact zero, which is right for a block that was cleared and then never added to. A
// NaN counts as not empty, so a bad pose leaking into the sums is caught.
bool BlockEmpty(Cranker& c, int b) {
    for (const DMatrix* m : {&c.normal.blkU[b], &c.normal.blkE[b], &c.normal.blkV[b]})
        for (int64_t i = 0; i < m->rows * m->cols; ++i)
            if (m->data[i] != 0.0) return false;
    return true;
}

// Scans the full stored matrix and right-hand side, not just the columns the layout put to use.
bool GlobalEmpty(Cranker& c) {
    for (int64_t i = 0; i < c.normal.matS.count; ++i)
        if (c.normal.matS.data[i] != 0.0) return false;
    for (int64_t i = 0; i < c.normal.vecG.rows; ++i)
        if (c.normal.vecG.data[i] != 0.0) return false;
    return true;
}

TEST(StereoTerms, EdgeCasesAddNothing) {
    Rig::Options plain;
    Rig::Options fixedKnown;
    // Only the left focal is an unknown here; the right lens stays known.
    fixedKnown.leftLens = LensMode::Fixed;
    Rig::Options zoomFov;
    zoomFov.leftLens = zoomFov.rightLens = LensMode::Zoom;
    const auto known = [](Rig& r) { SetParam(*r.left, 0, 1, {6.0, 6.0, 6.0}, {}); };
    const auto none = [](Rig&) {};
    const EdgeCase cases[] = {
        {"all as-is", plain, none, none, -1},
        {"varying without its bit", plain,
         [](Rig& r) {
             SetParam(*r.left, 2, 3, {0.1, 0.2, 0.3}, {});
             r.left->stereoFrameFlags = {4, 0, 4};
         },
         none, 1},
        {"partner without a pose", plain,
         [&](Rig& r) {
             known(r);
             // Cleared before the layout, yet the test still expects a block for frame 2, because
             // the first eye is solved there.
             r.b->camValid[2] = 0;
         },
         none, 2},
        {"stacked eyes", plain, known,
         [](Rig& r) {
             // Straight above, along the first eye's own up axis: no direction.
             Turn(r.a->Rc[1], 0.0, 0.0, 0.0);
             // Moved after the layout, so the blocks are those of an ordinary pair. With no
             // horizontal offset the direction has no defined angle or derivative, and the frame
             // must be left out as a whole even though its distance of 1 could be measured.
             for (int q = 0; q < 3; ++q) r.b->Pc[1].data[q] = r.a->Pc[1].data[q] + (q == 1 ? 1.0 : 0.0);
         },
         1},
        {"coinciding eyes", plain, known,
         [](Rig& r) {
             // At distance zero the offset has no direction, and the derivative of its length
             // would divide by zero.
             for (int q = 0; q < 3; ++q) r.b->Pc[0].data[q] = r.a->Pc[0].data[q];
         },
         0},
        {"non-finite pose", plain, known, [](Rig& r) { r.b->Pc[2].data[0] = std::numeric_limits<double>::quiet_NaN(); },
         2},
        {"fixed fov with one base focal not solved", fixedKnown, [](Rig& r) { r.left->identiWeight = 3.0; }, none, -1},
        {"zooms valid on disjoint frames", zoomFov,
         [](Rig& r) {
             r.left->identiWeight = 3.0;
             // The left lens is valid at frames 0 and 1 and the right only at 2, so there is no
             // frame at which the two focals could be compared.
             r.left->lensValid = {1, 1, 0};
             r.right->lensValid = {0, 0, 1};
         },
         none, -1},
    };
    for (const EdgeCase& e : cases) {
        SCOPED_TRACE(e.name);
        Rig r(e.options);
        e.before(r);
        r.Layout();
        e.after(r);
        Cranker& c = *r.k;
        r.Zero();
        AddStereoTerms(c.problem, c.normal, c.control);
        if (e.emptyBlock < 0) {
            for (int b = 0; b < c.normal.nblk; ++b) EXPECT_TRUE(BlockEmpty(c, b)) << b;
            EXPECT_TRUE(GlobalEmpty(c));
            EXPECT_EQ(r.Error(), 0.0);
        } else {
            int b = -1;
            for (int i = 0; i < c.normal.nblk; ++i)
                if (c.normal.blkMembers[i][0].frame == e.emptyBlock) b = i;
            ASSERT_GE(b, 0);
            // Works both ways: the named frame's block must be empty, and the other frames must
            // still have received their rows.
            for (int i = 0; i < c.normal.nblk; ++i) EXPECT_EQ(BlockEmpty(c, i), i == b) << i;
            // A frame that is left out of the terms must be left out of the error as well; a
            // single NaN would otherwise spoil the whole sum.
            EXPECT_TRUE(std::isfinite(r.Error()));
        }
    }
}

TEST(StereoTerms, LockedRollAndTripodLeaveTheirColumnsEmpty) {
    for (bool tripod : {false, true}) {
        Rig::Options opt;
        opt.tripod = tripod;
        Rig r(opt);
        // With all six parameters known and off target, the rows depend on the eye's rotation, so
        // an empty roll column can only come from the lock.
        for (int p = 0; p < 6; ++p) SetParam(*r.left, p, 1, {7.0, 0.1, 0.1}, {});
        r.a->rollIsLocked = 1;
        r.Layout();
        Cranker& c = *r.k;
        ASSERT_EQ(c.problem.enable_constraints, 0);
        r.Zero();
        AddStereoTerms(c.problem, c.normal, c.control);
        for (int b = 0; b < c.normal.nblk; ++b) {
            const DMatrix& U = c.normal.blkU[b];
            // Roll is the third rotation unknown of the first eye, two past the start of that
            // eye's part of the block.
            const int roll = r.a->blkOff[c.normal.blkMembers[b][0].frame] + 2;
            for (int j = 0; j < U.cols; ++j) EXPECT_EQ(U.data[roll * U.cols + j], 0.0);
            EXPECT_EQ(c.normal.blkE[b].data[roll], 0.0);
            // The neighbouring rotation column must be filled, which shows that the rows did
            // arrive and only roll was held back.
            EXPECT_NE(c.normal.blkE[b].data[roll - 1], 0.0);
            // Two eyes with three rotations and three positions make 12 columns; a tripod pair has
            // no position columns and keeps 6.
            EXPECT_EQ(U.cols, tripod ? 6 : 12);
        }
    }
}

TEST(StereoTerms, IdenticalObjectPosesAddProductsButNoResidual) {
    for (ObjKind kind : {ObjKind::ObjectInCamera, ObjKind::ObjectInWorld}) {
        Rig::Options opt;
        opt.objects = kind;
        Rig r(opt);
        r.Layout();
        // The second object's world pose made the first's.
        for (int f = 0; f < kFrames; ++f) {
            Xform34 x;
            // Goes through world poses. An object posed inside its camera ends up with other
            // stored values than its twin, because the two cameras stand in different places.
            r.m->PoseAt(x, f);
            r.o->SetPoseAt(f, x);
        }
        Cranker& c = *r.k;
        // The bound is on a sum of squares, so it allows residuals of about 1e-12 from the trip
        // through the poses.
        EXPECT_NEAR(r.Error(), 0.0, 1e-24);
        r.Zero();
        AddStereoTerms(c.problem, c.normal, c.control);
        for (int b = 0; b < c.normal.nblk; ++b) {
            double e = 0.0, u = 0.0;
            for (int i = 0; i < c.normal.blkE[b].rows; ++i) e = std::max(e, std::fabs(c.normal.blkE[b].data[i]));
            for (int64_t i = 0; i < c.normal.blkU[b].rows * c.normal.blkU[b].cols; ++i)
                u += std::fabs(c.normal.blkU[b].data[i]);
            // The right-hand side carries the residual and vanishes with it, while the products
            // hold only derivatives and stay. A pair that already agrees is therefore still held
            // together in the solve.
            EXPECT_LT(e, 1e-12);
            EXPECT_GT(u, 1.0);
        }
    }
}

// A world-posed object's position is its own: moving its host changes nothing.
TEST(StereoTerms, WorldObjectsUseTheirOwnPosition) {
    Rig::Options opt;
    opt.objects = ObjKind::ObjectInWorld;
    Rig r(opt);
    r.Layout();
    const double before = r.Error();
    // Position rows: G = 1/4, differences (0.3, 0.2, -0.4) per frame.
    double s = 0.0, w = 0.0;
    StereoObjectError(r.k->problem, r.m->object, &s, &w);
    double rot = 0.0;
    for (int f = 0; f < kFrames; ++f)
        for (int i = 0; i < 9; ++i) rot += std::pow(r.o->Rc[f].data[i] - r.m->Rc[f].data[i], 2);
    // The squared differences add up to 0.29 per frame, so the position part is 3 * 0.29 / 16 =
    // 0.054375. The nine matrix differences enter unscaled.
    EXPECT_NEAR(s, kFrames * (0.09 + 0.04 + 0.16) / 16.0 + rot, 1e-12);
    // Three position rows and nine rotation rows per frame, 36 in all; each counts as one,
    // whatever the position scale.
    EXPECT_EQ(w, 12.0 * kFrames);
    for (int f = 0; f < kFrames; ++f) r.a->Pc[f].data[0] += 5.0;
    // Exact equality is meant: the host's position must not enter the computation at all.
    EXPECT_EQ(r.Error(), before);
}

TEST(StereoTerms, WorkersAddWhatTheSerialPassAdds) {
    Rig::Options opt;
    opt.leftLens = LensMode::Fixed;
    opt.rightLens = LensMode::Zoom;
    const auto build = [&](Rig& r) {
        // Odd parameters are known and even ones fixed, so both kinds of row are summed along with
        // the lens tie.
        for (int p = 0; p < 6; ++p) SetParam(*r.left, p, p % 2 ? 1 : 2, {6.0 + 0.1 * p, 0.1, -0.05}, {});
        r.left->identiWeight = 2.0;
        r.Layout();
        // The shift gives the fixed parameters residuals that differ from one to the next, and it
        // must come after the layout has set them.
        for (int p = 0; p < 6; ++p) r.left->stereoFixed[p] += 0.01 * (p + 1);
        r.Zero();
        AddStereoTerms(r.k->problem, r.k->normal, r.k->control);
    };
    Rig serial(opt, &Server(0));
    build(serial);
    for (int workers : {1, 8}) {
        Rig parallel(opt, &Server(workers));
        // Without the requested workers this would compare one serial pass with another.
        ASSERT_EQ(parallel.k->Workers(), workers);
        build(parallel);
        Cranker &s = *serial.k, &p = *parallel.k;
        ASSERT_EQ(s.normal.nblk, p.normal.nblk);
        for (int b = 0; b < s.normal.nblk; ++b)
            for (auto m : {&NormalSystem::blkU, &NormalSystem::blkE, &NormalSystem::blkV}) {
                const DMatrix &x = (s.normal.*m)[b], &y = (p.normal.*m)[b];
                // A small tolerance instead of equality, since floating-point sums taken in
                // another order may differ in their last bits.
                for (int64_t i = 0; i < x.rows * x.cols; ++i) EXPECT_NEAR(x.data[i], y.data[i], 1e-12);
            }
        for (int64_t i = 0; i < s.normal.matS.count; ++i)
            EXPECT_NEAR(s.normal.matS.data[i], p.normal.matS.data[i], 1e-12);
        for (int64_t i = 0; i < s.normal.vecG.rows; ++i)
            EXPECT_NEAR(s.normal.vecG.data[i], p.normal.vecG.data[i], 1e-12);
    }
}

// The second eye has no lock of its own: only the rig's Known values fix where it sits, so the
// adjustment brings it back to the truth only through the stereo terms of its steps.
TEST(StereoTerms, TheRigPlacesAnUnlockedSecondEye) {
    Context k(&Server(0));
    Cranker& c = *k;
    const int frames = 12;
    CrankLens& left = AddLens(c, frames, LensMode::Known);
    CrankLens& right = AddLens(c, frames, LensMode::Known);
    left.gscl = right.gscl = 1.5;
    CrankObj& a = AddObject(c, left);
    CrankObj& b = AddObject(c, right);
    left.stereoLens = 1;
    left.otherLens = 1;
    right.stereoLens = 2;
    right.otherLens = 0;
    a.stereo = 1;
    a.otherEye = b.object;
    b.stereo = 2;
    b.otherEye = a.object;
    for (CrankObj* o : {&a, &b}) {
        o->wld_scale = 10.0;
        for (int t = 0; t < 40; ++t) AddTracker(*o, 0, frames - 1);
        OrbitPoses(*o, 10.0);
        ScatterPoints(*o, 2.0, 7);
    }
    // The second eye half a unit along the first's X axis, toed in a little.
    for (int f = 0; f < frames; ++f) {
        DMat33 turn, r;
        Turn(turn, 0.0, 0.02, 0.0);
        r.SetProduct(turn, b.Rc[f]);
        b.Rc[f] = r;
        // The first three entries of the rotation are its first row, the first eye's X axis in the
        // world, so the step of 0.5 follows the camera as it turns.
        for (int q = 0; q < 3; ++q) b.Pc[f].data[q] += 0.5 * a.Rc[f].data[q];
    }
    // The samples are projected only now, after the second eye has its final pose, so its images
    // agree with the truth.
    ProjectSamples(c, a, 0.0, 3);
    ProjectSamples(c, b, 0.0, 4);
    left.sterDominance = 0;
    for (int p = 0; p < 6; ++p) SetParam(left, p, 1, std::vector<double>(frames), {});
    // The targets are measured from the true poses, before the disturbance below, so they describe
    // exactly the rig that has to come back.
    for (int f = 0; f < frames; ++f) {
        StereoRigParams rig;
        a.StereoRigAt(b, f, rig);
        for (int p = 0; p < 6; ++p) left.stereoTarget[p][f] = rig[p];
    }
    left.sterIODnorm = 0.5;
    const std::vector<DMat31> truth = b.Pc;
    LockPath(a, 0x3f, 0.0);
    a.pathZap.assign(frames, 0);
    a.pathZap[0] = 0x3f;
    a.pathZap[frames - 1] = 0x07;
    c.problem.enable_constraints = 1;
    // The second eye's whole solution moved and scaled: a change its images do not see.
    for (DMat31& p : b.Pc)
        for (int q = 0; q < 3; ++q) p.data[q] = 1.02 * p.data[q] + 0.3;
    // The points get the same change as the camera. The 0.3 cancels in point minus camera, and the
    // factor 1.02 lengthens a ray without turning it, so the projections stay put. Had only one of
    // them moved, the images alone would correct it and the test would say nothing about the
    // stereo terms.
    for (auto& t : b.trackers)
        for (int q = 0; q < 3; ++q) t->pos.data[q] = 1.02 * t->pos.data[q] + 0.3;
    EXPECT_TRUE(BundleAdjust(c).Succeeded());
    for (int f = 0; f < frames; ++f)
        for (int q = 0; q < 3; ++q) EXPECT_NEAR(b.Pc[f].data[q], truth[f].data[q], 1e-4) << f;
    // Measures the rig again from the solved poses, which checks the distance itself and not only
    // the second eye's coordinates.
    StereoRigParams rig;
    a.StereoRigAt(b, 5, rig);
    EXPECT_NEAR(rig.distance, left.stereoTarget[0][5], 1e-5);
}

}  // namespace
