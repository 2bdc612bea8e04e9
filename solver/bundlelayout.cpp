/*
 * Decides where each unknown of the solve lives and allocates the matrices to match. Poses and
 * per-frame lens values go into frame blocks; tracker points take the first colL global columns,
 * and lens, hold, stereo and constraint unknowns the rest up to tBcol. BundleLayout runs the
 * stages in a fixed order, because each one reads counts or columns set by those before it.
 * FreeBundleLayout must come before a second layout, and ZeroBundle clears the sums of an existing
 * one.
 */
#include "solver/bundlelayout.h"

#include <algorithm>
#include <new>

#include "base/parallel/parallelserver.h"
#include "numerics/arraykernels.h"
#include "solver/bundletrackers.h"
#include "solver/cholesky.h"
#include "solver/cnstrace.h"
#include "solver/cutset.h"

namespace {

// Number of doubles in one unit of parallel clearing.
constexpr int64_t kZeroChunk = 512;

// A frame past the object's end counts as invalid, which lets the callers loop over the lens's
// frames even when an object is shorter.
bool ObjValid(const CrankObj& o, int f) { return f < o.nframe && o.camValid[f]; }
bool LensValid(const CrankLens& l, int f) { return f < l.nframe && l.lensValid[f]; }

// The four lists grow together, so one block number indexes them all. The -1 marks mean that no
// tracker column has been seen yet.
int NewBlock(NormalSystem& normal) {
    normal.blkSize.push_back(0);
    normal.blkMembers.emplace_back();
    normal.blkTrk0.push_back(-1);
    normal.blkTrkEnd.push_back(-1);
    return int(normal.blkSize.size()) - 1;
}

// Drops the newest block when it received no columns.
void CloseBlock(NormalSystem& normal) {
    if (normal.blkSize.back() != 0) return;
    normal.blkSize.pop_back();
    normal.blkMembers.pop_back();
    normal.blkTrk0.pop_back();
    normal.blkTrkEnd.pop_back();
}

// Appends the pose's columns to the block, 3 for a tripod and 6 otherwise: a full pose followed by
// a tripod pose get offsets 0 and 6 and make a block of 9. The object must be active and its
// tracker columns final, because the weighted index holds no entries for inactive objects and the
// span below is taken from pCol.
void PlacePose(NormalSystem& normal, int blk, CrankObj& o, int f) {
    const int off = normal.blkSize[blk];
    normal.blkMembers[blk].push_back({o.object, f});
    o.blkOf[f] = blk;
    o.blkOff[f] = off;
    normal.blkSize[blk] += o.tripod ? 3 : 6;
    int& first = normal.blkTrk0[blk];
    int& end = normal.blkTrkEnd[blk];
    const NormalSystem::WeightedTrackers& w = normal.weighted[o.object];
    for (int k = w.start[f]; k < w.start[f + 1]; ++k) {
        const TrackerEntry* t = o.trackers[w.list[k]].get();
        if (t->pCol < 0) continue;
        // Widens the block's half-open column range to take in this tracker. Points at columns 12
        // and 30 give 12 to 33, including the columns between them that this frame may not see.
        first = first < 0 ? t->pCol : std::min(first, t->pCol);
        end = std::max(end, t->pCol + 3);
    }
}

// The frame's per-frame lens columns; the zoom column first when withZoom.
void PlaceLensColumns(NormalSystem& normal, int blk, CrankLens& lens, int f, bool withZoom) {
    if (withZoom) {
        lens.zoomBlk[f] = blk;
        lens.zoomOff[f] = normal.blkSize[blk];
        normal.blkSize[blk] += 1;
    }
    // AssignFrameColumns starts at the current block size and returns the size after its own
    // columns, which follow the zoom column if there is one.
    normal.blkSize[blk] = lens.AssignFrameColumns(f, blk, normal.blkSize[blk]);
}

// Tracker columns for the trackers of the objects, renumbered by the middle of their frame
// range when sorted. Linked mode: a tracker linked to a valid tracker of another object shares
// that tracker's columns.
void AssignTrackerColumns(NormalSystem& normal, const std::vector<CrankObj*>& objs, bool linked, bool sorted) {
    // The renumbering below reuses exactly the columns handed out from here on, so tBcol needs no
    // correction afterwards.
    const int first = normal.tBcol;
    std::vector<TrackerEntry*> numbered, sharing;
    for (CrankObj* o : objs) {
        for (auto& t : o->trackers) {
            t->pCol = -1;
            if (!o->active || !t->valid) continue;
            // Sharing applies only across objects and to a valid target; otherwise the tracker
            // gets columns of its own.
            if (linked && t->link_o >= 0 && t->link_o != o->object && t->link && t->link->valid) {
                sharing.push_back(t.get());
                continue;
            }
            t->pCol = normal.tBcol;
            normal.tBcol += 3;
            numbered.push_back(t.get());
        }
    }
    if (sorted) {
        // Trackers seen at similar times get neighbouring columns, which keeps the frame blocks'
        // spans short. The stable sort leaves ties in list order, so the numbering is repeatable.
        std::stable_sort(numbered.begin(), numbered.end(), [](const TrackerEntry* a, const TrackerEntry* b) {
            return CompareTrackerEntries(*a, *b) < 0;
        });
        for (size_t k = 0; k < numbered.size(); ++k) numbered[k]->pCol = first + 3 * int(k);
    }
    // Done last, since the sort may have moved the columns of the link's target.
    for (TrackerEntry* t : sharing) t->pCol = t->link->pCol;
}

// Puts the poses of both lenses for one frame into a single block, so that both eyes are
// eliminated together. The tracker columns are assigned first, as PlacePose needs them.
void LayOutStereoPair(NormalSystem& normal, CrankLens& r, CrankLens& s) {
    r.isZoom = r.lens_mode == LensMode::Zoom;
    s.isZoom = s.lens_mode == LensMode::Zoom;
    std::vector<CrankObj*> objs = r.subobjects;
    objs.insert(objs.end(), s.subobjects.begin(), s.subobjects.end());
    AssignTrackerColumns(normal, objs, true, true);
    for (int f = 0; f < r.nframe; ++f) {
        const bool rv = LensValid(r, f), sv = LensValid(s, f);
        if (!rv && !sv) continue;
        const int blk = NewBlock(normal);
        if (rv)
            for (CrankObj* o : r.subobjects)
                if (o->active && ObjValid(*o, f)) PlacePose(normal, blk, *o, f);
        if (sv)
            for (CrankObj* o : s.subobjects)
                if (o->active && ObjValid(*o, f)) PlacePose(normal, blk, *o, f);
        // Zoom columns are added only to a block that already holds a pose. A frame without any
        // active pose therefore stays at size 0 and is dropped by CloseBlock.
        if (normal.blkSize[blk] != 0) {
            if (r.isZoom && rv) PlaceLensColumns(normal, blk, r, f, true);
            if (s.isZoom && sv) PlaceLensColumns(normal, blk, s, f, true);
        }
        CloseBlock(normal);
    }
}

void LayOutZoomLens(NormalSystem& normal, CrankLens& lens) {
    lens.isZoom = 1;
    // With a single object the trackers keep their list order; only columns mixed from several
    // objects are sorted.
    AssignTrackerColumns(normal, lens.subobjects, false, lens.subobjects.size() > 1);
    for (int f = 0; f < lens.nframe; ++f) {
        if (!LensValid(lens, f)) continue;
        const int blk = NewBlock(normal);
        for (CrankObj* o : lens.subobjects)
            if (o->active && ObjValid(*o, f)) PlacePose(normal, blk, *o, f);
        if (normal.blkSize[blk] != 0) PlaceLensColumns(normal, blk, lens, f, true);
        CloseBlock(normal);
    }
}

void LayOutFixedLens(NormalSystem& normal, CrankLens& lens) {
    lens.isZoom = 0;
    std::vector<CrankObj*> shared, own;
    // An object posed relative to the camera does not depend on the camera's own pose, so it need
    // not share a block with it.
    for (CrankObj* o : lens.subobjects) (o->is_object == ObjKind::ObjectInCamera ? own : shared).push_back(o);
    AssignTrackerColumns(normal, shared, false, shared.size() > 1);
    for (int f = 0; f < lens.nframe; ++f) {
        if (!LensValid(lens, f)) continue;
        const int blk = NewBlock(normal);
        for (CrankObj* o : shared)
            if (o->active && ObjValid(*o, f)) PlacePose(normal, blk, *o, f);
        if (normal.blkSize[blk] != 0) PlaceLensColumns(normal, blk, lens, f, false);
        CloseBlock(normal);
    }
    // Objects posed relative to the camera keep blocks of their own, one per valid frame.
    for (CrankObj* o : own) {
        // No CloseBlock is needed here: a block is opened only for a valid frame, and its pose
        // always adds columns.
        AssignTrackerColumns(normal, {o}, false, false);
        if (!o->active) continue;
        for (int f = 0; f < o->nframe; ++f) {
            if (!ObjValid(*o, f)) continue;
            const int blk = NewBlock(normal);
            PlacePose(normal, blk, *o, f);
        }
    }
}

void ClearLensColumns(CrankLens& lens) {
    lens.gsCol = lens.shutCol = lens.quadCol = lens.cubeCol = lens.quartCol = -1;
    lens.ctrCol = lens.eccCol = lens.sqslpCol = lens.sqfovCol = -1;
    lens.gdCol = -1;
    lens.gdNum = 0;
}

// Numbers the lens's global unknowns from 0 within a group and then places the group at gdCol.
// With gsCol 0, shutCol 1 and ctrCol 2, the centre takes two and b ends at 4; if tBcol was 300,
// gdCol is 300 and the centre sits at columns 302 and 303. A lens with no such unknowns keeps
// gdCol at -1.
void AssignLensColumns(NormalSystem& normal, CrankLens& lens) {
    ClearLensColumns(lens);
    // An inactive lens also has its keys cleared, so that no column of an earlier layout survives
    // in them.
    if (!lens.lensActive) {
        for (LensParam* p : {lens.extraParam, lens.driverParam})
            if (p)
                for (LensParamKey& k : p->keys) k.pgcol = -1;
        for (LensParam& p : lens.params)
            for (LensParamKey& k : p.keys) k.pgcol = -1;
        return;
    }
    int b = 0;
    if (lens.lens_mode == LensMode::Fixed || lens.lens_mode == LensMode::Guess) lens.gsCol = b++;
    if (lens.extraParam) b = lens.extraParam->AssignColumns(b);
    if (lens.driverParam) b = lens.driverParam->AssignColumns(b);
    if (lens.find_rolling) lens.shutCol = b++;
    if (lens.advLensType == 1) {
        if (lens.find_quadratic) lens.quadCol = b++;
        if (lens.find_cubic) lens.cubeCol = b++;
        if (lens.find_quartic) lens.quartCol = b++;
        if (lens.find_center) {
            lens.ctrCol = b;
            b += 2;
        }
        if (lens.find_eccentricity) lens.eccCol = b++;
        if (lens.find_squashslope) lens.sqslpCol = b++;
        if (lens.find_squashfov) lens.sqfovCol = b++;
    } else {
        for (LensParam& p : lens.params) b = p.AssignColumns(b);
    }
    if (b > 0) {
        lens.gdCol = normal.tBcol;
        lens.gdNum = b;
        normal.tBcol += b;
    }
}

// Gives each active hold three columns and records them for its frames, f0 included and f1 not,
// cut to the object's length. Where holds overlap, the later one in the list wins in holdCol.
void AssignHoldColumns(NormalSystem& normal, CrankObj& o) {
    std::fill(o.holdCol.begin(), o.holdCol.end(), -1);
    for (auto& h : o.holds) {
        if (h->active == 0) {
            h->hCol = -1;
            continue;
        }
        h->hCol = normal.tBcol;
        for (int f = std::max(h->f0, 0); f < h->f1 && f < o.nframe; ++f) o.holdCol[f] = h->hCol;
        normal.tBcol += 3;
    }
}

// These are single global columns, not offsets into a lens group. A fixed parameter gets one when
// its mode is 2, and a run when it holds at least one frame.
void StereoColumns(NormalSystem& normal, CrankLens& lens) {
    std::fill(lens.stereoFixedCol, lens.stereoFixedCol + 6, -1);
    if (lens.stereoLens != 1 || !lens.camObj || !lens.camObj->stereoActive) return;
    for (int k = 0; k < 6; ++k)
        if (lens.stereoParamModes[k] == 2) lens.stereoFixedCol[k] = normal.tBcol++;
    for (std::vector<StereoRun>* runs : {&lens.iodRuns, &lens.vergenceRuns})
        for (StereoRun& r : *runs) r.col = r.count > 0 ? normal.tBcol++ : -1;
}

// Each tracker's samples are read once, in order, instead of every tracker at every frame.
void IndexWeightedTrackers(NormalSystem& normal, const SolveProblem& problem) {
    normal.weighted.assign(problem.objects.size(), {});
    for (auto& op : problem.objects) {
        if (!op || !op->active) continue;
        CrankObj& o = *op;
        NormalSystem::WeightedTrackers& w = normal.weighted[o.object];
        w.trackers = o.np();
        w.start.assign(size_t(o.nframe) + 1, 0);
        for (const auto& t : o.trackers) {
            const int n = std::min(o.nframe, int(t->observations.size()));
            // Counts go one place up so that the running sum turns them into starts. With 2, 0 and
            // 1 weighted trackers in three frames, start goes from 0, 2, 0, 1 to 0, 2, 2, 3.
            for (int f = 0; f < n; ++f)
                if (t->observations[f].weight != 0.0f) ++w.start[f + 1];
        }
        for (int f = 0; f < o.nframe; ++f) w.start[f + 1] += w.start[f];
        w.list.resize(size_t(w.start[o.nframe]));
        // Write positions for the frames. Trackers are visited in order, so each frame's list
        // comes out in ascending tracker index.
        std::vector<int> next(w.start.begin(), w.start.end() - 1);
        for (int ti = 0; ti < o.np(); ++ti) {
            const TrackerEntry& t = *o.trackers[ti];
            const int n = std::min(o.nframe, int(t.observations.size()));
            for (int f = 0; f < n; ++f)
                if (t.observations[f].weight != 0.0f) w.list[size_t(next[f]++)] = ti;
        }
    }
}

}  // namespace

// Returns null when the object was not indexed, or when its number of frames or trackers has
// changed since; callers must be ready for that. A change of weights alone is not noticed.
const NormalSystem::WeightedTrackers* NormalSystem::WeightedAt(const CrankObj& o) const {
    if (o.object < 0 || o.object >= int(weighted.size())) return nullptr;
    const WeightedTrackers& w = weighted[o.object];
    if (w.start.size() != size_t(o.nframe) + 1 || w.trackers != o.np()) return nullptr;
    return &w;
}

namespace {

// Clears matS in chunks. Chunks do not overlap, so workers need no locking, and the last one is
// cut at the stored count.
class ZeroMatTask : public ParallelTask {
public:
    explicit ZeroMatTask(NormalSystem& normal) : normal_(normal) {}
    int Run(int first, int count, int) override {
        const int64_t total = normal_.matS.StoredCount();
        double* const S = normal_.matS.Storage();
        for (int64_t k = first; k < int64_t(first) + count; ++k) {
            const int64_t start = k * kZeroChunk, end = std::min(total, start + kZeroChunk);
            DVecZeroStream(S + start, end - start);
        }
        return 0;
    }

private:
    NormalSystem& normal_;
};

}  // namespace

// Expects empty block lists, as FreeBundleLayout leaves them. Allocation failures pass out of here
// as exceptions, and BundleAdjust turns std::bad_alloc into a failed summary.
void BundleLayout(SolveProblem& problem, NormalSystem& normal, WorkerScratch& workspace, const RunControl& control,
                  const SolveOptions& options, bool latchSVD) {
    // Serial runs have no workers but still need one set of scratch matrices.
    const int slots = control.workers > 0 ? control.workers : 1;
    if (!normal.cholBuffers) normal.cholBuffers = std::make_unique<CholBuffers>(control.server);
    workspace.partials.resize(slots);
    workspace.rmsAcc.resize(slots);
    workspace.redScratch.resize(slots);

    // 1. Objects.
    int frames = 0;
    for (auto& op : problem.objects) {
        if (!op) continue;
        CrankObj& o = *op;
        o.aframe = o.anyCamValid;
        o.apoint = 0;
        if (!o.ignore)
            for (auto& t : o.trackers) o.apoint += t->valid ? 1 : 0;
        // Needs both a valid frame and a valid tracker. An ignored object keeps apoint at 0 and so
        // drops out here.
        o.active = o.aframe != 0 && o.apoint != 0;
        for (auto& h : o.holds) h->Average();
        frames += o.aframe;
    }
    // Must follow the active flags and precede the frame blocks, since PlacePose reads the index.
    IndexWeightedTrackers(normal, problem);
    normal.blkSize.reserve(frames);
    normal.blkTrk0.reserve(frames);
    normal.blkTrkEnd.reserve(frames);

    // 2. Lenses.
    for (auto& lp : problem.lenses) {
        CrankLens& l = *lp;
        l.aframe = l.anyLensValid;
        l.asubobj = l.apoint = 0;
        for (CrankObj* o : l.subobjects) {
            l.asubobj += o->aframe != 0 ? 1 : 0;
            l.apoint += o->apoint;
            o->ResetColumns();
        }
        l.lensActive = l.aframe != 0 && l.asubobj != 0;
        l.ResetColumns();
        l.anyStereoActive = 0;
    }

    // 3. Stereo links.
    for (auto& lp : problem.lenses)
        if (lp->otherLens >= 0 && lp->otherLens < problem.nlens()) lp->UpdateIdentiFOV(*problem.lenses[lp->otherLens]);
    for (auto& op : problem.objects) {
        if (!op || op->stereo != 1 || op->otherEye < 0 || op->otherEye >= problem.nobject() ||
            !problem.objects[op->otherEye])
            continue;
        // A camera's link also measures the rig its Fixed values and runs start from.
        if (op->is_object == ObjKind::Camera && op->lens && op->lens->camObj == op.get())
            op->lens->UpdateStereoActive(*problem.objects[op->otherEye]);
        else
            op->UpdateStereoActive(*problem.objects[op->otherEye]);
        if (op->stereoActive && op->lens) ++op->lens->anyStereoActive;
    }

    // 4-7. Frame blocks and tracker columns.
    normal.tBcol = 0;
    // Each lens is laid out by one of three routines, and the tracker columns are handed out on
    // the way. Trackers of an inactive lens get -1, so none keeps an old column.
    for (auto& lp : problem.lenses) {
        CrankLens& l = *lp;
        if (!l.lensActive) {
            for (CrankObj* o : l.subobjects)
                for (auto& t : o->trackers) t->pCol = -1;
            continue;
        }
        CrankLens* other =
            l.otherLens >= 0 && l.otherLens < problem.nlens() ? problem.lenses[l.otherLens].get() : nullptr;
        // The first lens of an active stereo pair lays out both. Its partner is skipped when its
        // own turn comes, as a second layout would renumber the same trackers.
        if (l.anyStereoActive != 0 && other)
            LayOutStereoPair(normal, l, *other);
        else if (l.stereoLens == 2 && other && other->anyStereoActive != 0)
            continue;
        else if (l.lens_mode == LensMode::Zoom)
            LayOutZoomLens(normal, l);
        else
            LayOutFixedLens(normal, l);
    }
    normal.nblk = int(normal.blkSize.size());

    // 8. L columns.
    normal.colL = normal.tBcol;
    // From here on the columns belong to L. The points are finished, so colL is a multiple of 3
    // and an index below it identifies a point; tLcol can only be taken once the constraint
    // columns have been added.
    for (auto& lp : problem.lenses) AssignLensColumns(normal, *lp);
    for (auto& op : problem.objects)
        if (op) AssignHoldColumns(normal, *op);
    for (auto& lp : problem.lenses) StereoColumns(normal, *lp);
    AllocConstraintColumns(problem, normal);
    normal.tLcol = normal.tBcol - normal.colL;

    // 9. Block matrices.
    DMatArena& arena = *normal.arena;
    for (ArenaMatrices* m :
         {&normal.blkU, &normal.blkUinv, &normal.blkW, &normal.blkY, &normal.blkV, &normal.blkE, &normal.blkX})
        m->Allocate(normal.nblk);
    normal.blkCol0.assign(normal.nblk, -1);
    for (int i = 0; i < normal.nblk; ++i) {
        // blkW and blkY are only as wide as the block's tracker span, while blkV spans all of L. A
        // block of 7 columns whose points run from 30 to 60 gets a 7 by 30 blkW, and blkCol0 = 30
        // turns its local column 0 into global column 30.
        const int h = normal.blkSize[i];
        const int span = normal.blkTrk0[i] < 0 ? 0 : normal.blkTrkEnd[i] - normal.blkTrk0[i];
        normal.blkU[i].InitFromArena(h, h, arena);
        normal.blkUinv[i].InitFromArena(h, h, arena);
        normal.blkW[i].InitFromArena(h, span, arena);
        normal.blkY[i].InitFromArena(h, span, arena);
        normal.blkV[i].InitFromArena(h, normal.tLcol, arena);
        normal.blkE[i].InitFromArena(h, 1, arena);
        normal.blkX[i].InitFromArena(h, 1, arena);
        normal.blkCol0[i] = normal.blkTrk0[i];
    }
    // Each worker sums into its own copies. For the points only the 3 by 3 diagonal blocks are
    // held, in a strip 3 rows high.
    for (PartialsScratch& p : workspace.partials) {
        p.accLL.Reshape(normal.tLcol, normal.tLcol);
        p.accG.Reshape(normal.tBcol, 1);
        p.accTrkDiag.Reshape(3, normal.colL);
        p.accTrkL.Reshape(normal.colL, normal.tLcol);
    }

    // 10. The reduced system (matS follows the blocks, step 12).
    normal.workS.clear();
    normal.workSUsed.clear();
    if (control.workers > 0) {
        for (int w = 0; w < control.workers; ++w) normal.workS.push_back(std::make_unique<DMatrixAligned>());
        normal.workSUsed.assign(control.workers, 0);
    }
    normal.vecG.Reshape(normal.tBcol, 1);
    normal.matY.Reshape(normal.tBcol, 1);

    // 11. Weights by image width.
    problem.max_img_width = 1;
    for (auto& lp : problem.lenses)
        if (lp->lensActive) problem.max_img_width = std::max(problem.max_img_width, lp->img_width);
    for (auto& op : problem.objects)
        if (op && op->lens && op->nframe > 0)
            op->partialMultiplier = double(op->lens->img_width) / (double(op->nframe) * problem.max_img_width);

    // 12. Blocks of matS.
    ChooseReduceBlock(normal, options);
    // The row blocks need the chosen block size, and the banded form of matS needs the row blocks,
    // so this order is fixed.
    CutChoBlocks(normal);
    AllocReducedMatrix(normal, options, latchSVD);
}

namespace {

// The banded or dense form, as the frame blocks' elimination needs it.
void AllocFullReducedMatrix(NormalSystem& normal, const SolveOptions& options) {
    // t counts the row blocks that hold points; the block of L columns, if there is one, is left
    // out.
    const int r = normal.reduce_block, t = normal.choNBlk - (normal.tLcol > 0 ? 1 : 0);
    // A point's three rows must share a row block; one block saves nothing.
    if (options.reduced_storage != 1 && r > 0 && r % 3 == 0 && t >= 2) {
        // first[a] is the leftmost block column that row block a must store, beginning with its
        // own diagonal block.
        std::vector<int> first(t);
        for (int a = 0; a < t; ++a) first[a] = a;
        for (int i = 0; i < normal.nblk; ++i) {
            // Eliminating a frame block couples every pair of points in its span, so all row
            // blocks it touches must reach back to the span's first. With r = 30, s = 45 and n =
            // 60 the span ends at column 104, and blocks 1 to 3 get a first of at most 1.
            const int s = normal.blkCol0[i], n = int(normal.blkW[i].cols);
            if (s < 0 || n == 0) continue;
            for (int a = s / r, last = std::min((s + n - 1) / r, t - 1); a <= last; ++a)
                first[a] = std::min(first[a], s / r);
        }
        // A setting of 2 or more takes the banded form regardless of size; 0 takes it only when it
        // is the smaller, and 1 never gets here.
        if (options.reduced_storage >= 2 || ReducedMatrix::BandedIsSmaller(normal.choStart, normal.colL, first)) {
            normal.matS.MakeBanded(normal.choStart, normal.colL, r, first);
            return;
        }
    }
    normal.matS.MakeDense(normal.tBcol);
    // A null data pointer is turned into an exception, so that both ways of running out of memory
    // reach the caller alike.
    if (normal.tBcol > 0 && !normal.matS.data) throw std::bad_alloc();
}

}  // namespace

void AllocReducedMatrix(NormalSystem& normal, const SolveOptions& options, bool latchSVD) {
    // Steps that eliminate the tracker points read only the points' own blocks and what terms
    // couple; the frame blocks' fill-in, the square of the points, need not be made or zeroed.
    // A small matrix costs little to zero and scan, and stays in the form a turn to the frame
    // blocks needs.
    constexpr int64_t kCompactFrom = int64_t(1) << 20;
    // Held in 64 bits because the square can overflow an int. The limit is met from 1024 columns
    // on, as 1024 * 1024 = 1048576.
    const int64_t n = normal.tBcol;
    const bool compact = options.reduced_storage == 3 || (options.reduced_storage == 0 && n * n >= kCompactFrom);
    // The compact form has no room for the frame blocks' fill-in, so it is used only when the
    // tracker points may be eliminated. Otherwise even setting 3 falls through to the full forms.
    if (compact && MayEliminateTrackers(normal, options, latchSVD)) {
        normal.matS.MakeCompact(normal.colL, normal.tBcol);
        return;
    }
    AllocFullReducedMatrix(normal, options);
}

// Moves a compact matS into the full form without losing its sums, and does nothing if it is
// already full. The values are copied out first, because the allocation replaces the storage they
// are read from.
void ExpandReducedMatrix(NormalSystem& normal, const SolveOptions& options) {
    ReducedMatrix& S = normal.matS;
    if (!S.Compact()) return;
    const int n = normal.tBcol, colL = normal.colL, points = colL / 3;
    struct Value {
        int i, j;
        double v;
    };
    std::vector<Value> values;
    values.reserve(size_t(S.StoredCount()) + 9 * size_t(S.CouplingCount()));
    // Three parts are read: each point's own 3 by 3 block, the point rows across the L columns,
    // and the L rows across all columns.
    for (int p = 0; p < points; ++p)
        for (int a = 0; a < 3; ++a)
            for (int b = 0; b < 3; ++b) values.push_back({3 * p + a, 3 * p + b, S.Get(3 * p + a, 3 * p + b)});
    for (int i = 0; i < colL; ++i)
        for (int j = colL; j < n; ++j) values.push_back({i, j, S.Get(i, j)});
    for (int i = colL; i < n; ++i)
        for (int j = 0; j < n; ++j) values.push_back({i, j, S.Get(i, j)});
    std::vector<std::pair<int, int>> pairs;
    for (int k = 0; k < S.CouplingCount(); ++k) {
        const auto [hi, lo] = S.CouplingPair(k);
        pairs.push_back({hi, lo});
        // Coupling blocks are stored by rows: e = 5 is row 1, column 2 of the pair's block.
        for (int e = 0; e < 9; ++e) values.push_back({3 * hi + e / 3, 3 * lo + e % 3, S.CouplingBlock(k)[e]});
    }
    AllocFullReducedMatrix(normal, options);
    DVecZero(S.Storage(), S.StoredCount());
    // A term may couple points that no frame block's span joins, so the pairs are covered before
    // any value is written.
    for (const auto& [hi, lo] : pairs) S.Cover(3 * hi, 3 * hi + 2, 3 * lo);
    for (const Value& x : values) S.At(x.i, x.j) = x.v;
}

// Cuts the columns into blocks of reduce_block, a shorter rest of the points, and one block for L,
// with tBcol as the closing entry. For a size of 48, colL = 150 and tBcol = 170 the starts are 0,
// 48, 96, 144, 150 and then 170, which makes 5 blocks and 25 flags. A size of 0 leaves the matrix
// uncut.
void CutChoBlocks(NormalSystem& normal) {
    normal.choStart.clear();
    normal.choFlag.clear();
    normal.choNBlk = 0;
    if (normal.reduce_block == 0) return;
    const int r = normal.reduce_block, g = normal.colL / r;
    for (int k = 0; k < g; ++k) normal.choStart.push_back(k * r);
    if (g * r != normal.colL) normal.choStart.push_back(g * r);
    if (normal.tLcol > 0) normal.choStart.push_back(normal.colL);
    normal.choNBlk = int(normal.choStart.size());
    normal.choStart.push_back(normal.tBcol);
    normal.choFlag.assign(size_t(normal.choNBlk) * size_t(normal.choNBlk), 0);
}

// Prepares a new accumulation on an existing layout. With workers, only matS and vecG are cleared
// here; the frame blocks keep their old contents, so a parallel build cannot rely on this call for
// them.
void ZeroBundle(NormalSystem& normal, const RunControl& control) {
    if (control.workers == 0) {
        for (int i = 0; i < normal.nblk; ++i) {
            normal.blkU[i].Zero();
            normal.blkW[i].Zero();
            normal.blkV[i].Zero();
            normal.blkE[i].Zero();
        }
        DVecZeroStream(normal.matS.Storage(), normal.matS.StoredCount());
    } else {
        // Rounded up, so a partly filled chunk is cleared too. One million stored values make 1954
        // chunks; with 8 workers the share is 32 and the last argument becomes 62.
        const int64_t chunks = (normal.matS.StoredCount() + kZeroChunk - 1) / kZeroChunk;
        const int64_t share = 4 * int64_t(control.workers);
        ZeroMatTask task(normal);
        control.RunTask(task, 0, int(chunks), int((chunks + share - 1) / share));
    }
    // The couplings are cleared apart from the stored values, whichever way those were zeroed.
    normal.matS.ClearCouplings();
    normal.vecG.Zero();
}

// Empties the lists that NewBlock appends to; without this the next layout would number its blocks
// after the old ones. matS, vecG and the factorisation buffers are left alone, since BundleLayout
// shapes or reuses them itself.
void FreeBundleLayout(NormalSystem& normal) {
    for (ArenaMatrices* m :
         {&normal.blkU, &normal.blkUinv, &normal.blkW, &normal.blkY, &normal.blkV, &normal.blkE, &normal.blkX})
        m->Release();
    normal.blkCol0.clear();
    normal.choStart.clear();
    normal.choFlag.clear();
    normal.choNBlk = 0;
    normal.blkMembers.clear();
    normal.blkSize.clear();
    normal.blkTrk0.clear();
    normal.blkTrkEnd.clear();
    normal.nblk = 0;
    normal.weighted.clear();
    normal.workS.clear();
    normal.workSUsed.clear();
    // The block matrices take their memory from the arena, so it is reset only after they have
    // been released above.
    if (normal.arena) normal.arena->Reset();
}
