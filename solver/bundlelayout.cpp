#include "solver/bundlelayout.h"

#include <algorithm>
#include <new>

#include "base/parallel/parallelserver.h"
#include "numerics/arraykernels.h"
#include "solver/cholesky.h"
#include "solver/cnstrace.h"
#include "solver/cutset.h"

namespace {

constexpr int64_t kZeroChunk = 512;

bool ObjValid(const CrankObj& o, int f) { return f < o.nframe && o.camValid[f]; }
bool LensValid(const CrankLens& l, int f) { return f < l.nframe && l.lensValid[f]; }

int NewBlock(Cranker& c) {
    c.blkSize.push_back(0);
    c.blkMembers.emplace_back();
    c.blkTrk0.push_back(-1);
    c.blkTrkEnd.push_back(-1);
    return int(c.blkSize.size()) - 1;
}

// Drops the newest block when it received no columns.
void CloseBlock(Cranker& c) {
    if (c.blkSize.back() != 0) return;
    c.blkSize.pop_back();
    c.blkMembers.pop_back();
    c.blkTrk0.pop_back();
    c.blkTrkEnd.pop_back();
}

void PlacePose(Cranker& c, int blk, CrankObj& o, int f) {
    const int off = c.blkSize[blk];
    c.blkMembers[blk].push_back({o.object, f});
    o.blkOf[f] = blk;
    o.blkOff[f] = off;
    c.blkSize[blk] += o.tripod ? 3 : 6;
    int& first = c.blkTrk0[blk];
    int& end = c.blkTrkEnd[blk];
    const Cranker::WeightedTrackers& w = c.weighted[o.object];
    for (int k = w.start[f]; k < w.start[f + 1]; ++k) {
        const TrackerEntry* t = o.trackers[w.list[k]].get();
        if (t->pCol < 0) continue;
        first = first < 0 ? t->pCol : std::min(first, t->pCol);
        end = std::max(end, t->pCol + 3);
    }
}

// The frame's per-frame lens columns; the zoom column first when withZoom.
void PlaceLensColumns(Cranker& c, int blk, CrankLens& lens, int f, bool withZoom) {
    if (withZoom) {
        lens.zoomBlk[f] = blk;
        lens.zoomOff[f] = c.blkSize[blk];
        c.blkSize[blk] += 1;
    }
    c.blkSize[blk] = lens.AssignFrameColumns(f, blk, c.blkSize[blk]);
}

// Tracker columns for the trackers of the objects, renumbered by the middle of their frame
// range when sorted. Linked mode: a tracker linked to a valid tracker of another object shares
// that tracker's columns.
void AssignTrackerColumns(Cranker& c, const std::vector<CrankObj*>& objs, bool linked, bool sorted) {
    const int first = c.tBcol;
    std::vector<TrackerEntry*> numbered, sharing;
    for (CrankObj* o : objs) {
        for (auto& t : o->trackers) {
            t->pCol = -1;
            if (!o->active || !t->valid) continue;
            if (linked && t->link_o >= 0 && t->link_o != o->object && t->link && t->link->valid) {
                sharing.push_back(t.get());
                continue;
            }
            t->pCol = c.tBcol;
            c.tBcol += 3;
            numbered.push_back(t.get());
        }
    }
    if (sorted) {
        std::stable_sort(numbered.begin(), numbered.end(), [](const TrackerEntry* a, const TrackerEntry* b) {
            return CompareTrackerEntries(*a, *b) < 0;
        });
        for (size_t k = 0; k < numbered.size(); ++k) numbered[k]->pCol = first + 3 * int(k);
    }
    for (TrackerEntry* t : sharing) t->pCol = t->link->pCol;
}

void LayOutStereoPair(Cranker& c, CrankLens& r, CrankLens& s) {
    r.isZoom = r.lens_mode == LensMode::Zoom;
    s.isZoom = s.lens_mode == LensMode::Zoom;
    std::vector<CrankObj*> objs = r.subobjects;
    objs.insert(objs.end(), s.subobjects.begin(), s.subobjects.end());
    AssignTrackerColumns(c, objs, true, true);
    for (int f = 0; f < r.nframe; ++f) {
        const bool rv = LensValid(r, f), sv = LensValid(s, f);
        if (!rv && !sv) continue;
        const int blk = NewBlock(c);
        if (rv)
            for (CrankObj* o : r.subobjects)
                if (o->active && ObjValid(*o, f)) PlacePose(c, blk, *o, f);
        if (sv)
            for (CrankObj* o : s.subobjects)
                if (o->active && ObjValid(*o, f)) PlacePose(c, blk, *o, f);
        if (c.blkSize[blk] != 0) {
            if (r.isZoom && rv) PlaceLensColumns(c, blk, r, f, true);
            if (s.isZoom && sv) PlaceLensColumns(c, blk, s, f, true);
        }
        CloseBlock(c);
    }
}

void LayOutZoomLens(Cranker& c, CrankLens& lens) {
    lens.isZoom = 1;
    AssignTrackerColumns(c, lens.subobjects, false, lens.subobjects.size() > 1);
    for (int f = 0; f < lens.nframe; ++f) {
        if (!LensValid(lens, f)) continue;
        const int blk = NewBlock(c);
        for (CrankObj* o : lens.subobjects)
            if (o->active && ObjValid(*o, f)) PlacePose(c, blk, *o, f);
        if (c.blkSize[blk] != 0) PlaceLensColumns(c, blk, lens, f, true);
        CloseBlock(c);
    }
}

void LayOutFixedLens(Cranker& c, CrankLens& lens) {
    lens.isZoom = 0;
    std::vector<CrankObj*> shared, own;
    for (CrankObj* o : lens.subobjects) (o->is_object == ObjKind::ObjectInCamera ? own : shared).push_back(o);
    AssignTrackerColumns(c, shared, false, shared.size() > 1);
    for (int f = 0; f < lens.nframe; ++f) {
        if (!LensValid(lens, f)) continue;
        const int blk = NewBlock(c);
        for (CrankObj* o : shared)
            if (o->active && ObjValid(*o, f)) PlacePose(c, blk, *o, f);
        if (c.blkSize[blk] != 0) PlaceLensColumns(c, blk, lens, f, false);
        CloseBlock(c);
    }
    // Objects posed relative to the camera keep blocks of their own, one per valid frame.
    for (CrankObj* o : own) {
        AssignTrackerColumns(c, {o}, false, false);
        if (!o->active) continue;
        for (int f = 0; f < o->nframe; ++f) {
            if (!ObjValid(*o, f)) continue;
            const int blk = NewBlock(c);
            PlacePose(c, blk, *o, f);
        }
    }
}

void ClearLensColumns(CrankLens& lens) {
    lens.gsCol = lens.shutCol = lens.quadCol = lens.cubeCol = lens.quartCol = -1;
    lens.ctrCol = lens.eccCol = lens.sqslpCol = lens.sqfovCol = -1;
    lens.gdCol = -1;
    lens.gdNum = 0;
}

void AssignLensColumns(Cranker& c, CrankLens& lens) {
    ClearLensColumns(lens);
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
        lens.gdCol = c.tBcol;
        lens.gdNum = b;
        c.tBcol += b;
    }
}

void AssignHoldColumns(Cranker& c, CrankObj& o) {
    std::fill(o.holdCol.begin(), o.holdCol.end(), -1);
    for (auto& h : o.holds) {
        if (h->active == 0) {
            h->hCol = -1;
            continue;
        }
        h->hCol = c.tBcol;
        for (int f = std::max(h->f0, 0); f < h->f1 && f < o.nframe; ++f) o.holdCol[f] = h->hCol;
        c.tBcol += 3;
    }
}

void StereoColumns(Cranker& c, CrankLens& lens) {
    std::fill(lens.sterFixedCol, lens.sterFixedCol + 6, -1);
    if (lens.stereoLens != 1 || !lens.camObj || !lens.camObj->stereoActive) return;
    for (int k = 0; k < 6; ++k)
        if (lens.stereoParamModes[k] == 2) lens.sterFixedCol[k] = c.tBcol++;
    for (std::vector<StereoRun>* runs : {&lens.iodRuns, &lens.vergRuns})
        for (StereoRun& r : *runs) r.col = r.count > 0 ? c.tBcol++ : -1;
}

// Each tracker's samples are read once, in order, instead of every tracker at every frame.
void IndexWeightedTrackers(Cranker& c) {
    c.weighted.assign(c.objects.size(), {});
    for (auto& op : c.objects) {
        if (!op || !op->active) continue;
        CrankObj& o = *op;
        Cranker::WeightedTrackers& w = c.weighted[o.object];
        w.trackers = o.np();
        w.start.assign(size_t(o.nframe) + 1, 0);
        for (const auto& t : o.trackers) {
            const int n = std::min(o.nframe, int(t->observations.size()));
            for (int f = 0; f < n; ++f)
                if (t->observations[f].weight != 0.0f) ++w.start[f + 1];
        }
        for (int f = 0; f < o.nframe; ++f) w.start[f + 1] += w.start[f];
        w.list.resize(size_t(w.start[o.nframe]));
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

const Cranker::WeightedTrackers* Cranker::WeightedAt(const CrankObj& o) const {
    if (o.object < 0 || o.object >= int(weighted.size())) return nullptr;
    const WeightedTrackers& w = weighted[o.object];
    if (w.start.size() != size_t(o.nframe) + 1 || w.trackers != o.np()) return nullptr;
    return &w;
}

namespace {

class ZeroMatTask : public ParallelTask {
public:
    explicit ZeroMatTask(Cranker& c) : c_(c) {}
    int Run(int first, int count, int) override {
        const int64_t total = c_.matS.StoredCount();
        double* const S = c_.matS.Storage();
        for (int64_t k = first; k < int64_t(first) + count; ++k) {
            const int64_t start = k * kZeroChunk, end = std::min(total, start + kZeroChunk);
            DVecZeroStream(S + start, end - start);
        }
        return 0;
    }

private:
    Cranker& c_;
};

}  // namespace

void BundleLayout(Cranker& c) {
    const int slots = c.workers > 0 ? c.workers : 1;
    if (!c.cholBuffers) c.cholBuffers = std::make_unique<CholBuffers>(c.server);
    c.workspace.partials.resize(slots);
    c.workspace.rmsAcc.resize(slots);
    c.workspace.redScratch.resize(slots);

    // 1. Objects.
    int frames = 0;
    for (auto& op : c.objects) {
        if (!op) continue;
        CrankObj& o = *op;
        o.aframe = o.anyCamValid;
        o.apoint = 0;
        if (!o.ignore)
            for (auto& t : o.trackers) o.apoint += t->valid ? 1 : 0;
        o.active = o.aframe != 0 && o.apoint != 0;
        for (auto& h : o.holds) h->Average();
        frames += o.aframe;
    }
    IndexWeightedTrackers(c);
    c.blkSize.reserve(frames);
    c.blkTrk0.reserve(frames);
    c.blkTrkEnd.reserve(frames);

    // 2. Lenses.
    for (auto& lp : c.lenses) {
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
    for (auto& lp : c.lenses)
        if (lp->otherLens >= 0 && lp->otherLens < c.nlens()) lp->UpdateIdentiFOV(*c.lenses[lp->otherLens]);
    for (auto& op : c.objects) {
        if (!op || op->stereo != 1 || op->otherEye < 0 || op->otherEye >= c.nobject() || !c.objects[op->otherEye])
            continue;
        // A camera's link also measures the rig its Fixed values and runs start from.
        if (op->is_object == ObjKind::Camera && op->lens && op->lens->camObj == op.get())
            op->lens->UpdateStereoActive(*c.objects[op->otherEye]);
        else
            op->UpdateStereoActive(*c.objects[op->otherEye]);
        if (op->stereoActive && op->lens) ++op->lens->anyStereoActive;
    }

    // 4-7. Frame blocks and tracker columns.
    c.tBcol = 0;
    for (auto& lp : c.lenses) {
        CrankLens& l = *lp;
        if (!l.lensActive) {
            for (CrankObj* o : l.subobjects)
                for (auto& t : o->trackers) t->pCol = -1;
            continue;
        }
        CrankLens* other = l.otherLens >= 0 && l.otherLens < c.nlens() ? c.lenses[l.otherLens].get() : nullptr;
        if (l.anyStereoActive != 0 && other)
            LayOutStereoPair(c, l, *other);
        else if (l.stereoLens == 2 && other && other->anyStereoActive != 0)
            continue;
        else if (l.lens_mode == LensMode::Zoom)
            LayOutZoomLens(c, l);
        else
            LayOutFixedLens(c, l);
    }
    c.nblk = int(c.blkSize.size());

    // 8. L columns.
    c.colL = c.tBcol;
    for (auto& lp : c.lenses) AssignLensColumns(c, *lp);
    for (auto& op : c.objects)
        if (op) AssignHoldColumns(c, *op);
    for (auto& lp : c.lenses) StereoColumns(c, *lp);
    AllocConstraintColumns(c);
    c.tLcol = c.tBcol - c.colL;

    // 9. Block matrices.
    DMatArena& arena = *c.arena;
    for (ArenaMatrices* m : {&c.blkU, &c.blkUinv, &c.blkW, &c.blkY, &c.blkV, &c.blkE, &c.blkX}) m->Allocate(c.nblk);
    c.blkCol0.assign(c.nblk, -1);
    for (int i = 0; i < c.nblk; ++i) {
        const int h = c.blkSize[i];
        const int span = c.blkTrk0[i] < 0 ? 0 : c.blkTrkEnd[i] - c.blkTrk0[i];
        c.blkU[i].InitFromArena(h, h, arena);
        c.blkUinv[i].InitFromArena(h, h, arena);
        c.blkW[i].InitFromArena(h, span, arena);
        c.blkY[i].InitFromArena(h, span, arena);
        c.blkV[i].InitFromArena(h, c.tLcol, arena);
        c.blkE[i].InitFromArena(h, 1, arena);
        c.blkX[i].InitFromArena(h, 1, arena);
        c.blkCol0[i] = c.blkTrk0[i];
    }
    for (PartialsScratch& p : c.workspace.partials) {
        p.accLL.Reshape(c.tLcol, c.tLcol);
        p.accG.Reshape(c.tBcol, 1);
        p.accTrkDiag.Reshape(3, c.colL);
        p.accTrkL.Reshape(c.colL, c.tLcol);
    }

    // 10. The reduced system (matS follows the blocks, step 12).
    c.workS.clear();
    c.workSUsed.clear();
    if (c.workers > 0) {
        for (int w = 0; w < c.workers; ++w) c.workS.push_back(std::make_unique<DMatrixAligned>());
        c.workSUsed.assign(c.workers, 0);
    }
    c.vecG.Reshape(c.tBcol, 1);
    c.matY.Reshape(c.tBcol, 1);

    // 11. Weights by image width.
    c.max_img_width = 1;
    for (auto& lp : c.lenses)
        if (lp->lensActive) c.max_img_width = std::max(c.max_img_width, lp->img_width);
    for (auto& op : c.objects)
        if (op && op->lens && op->nframe > 0)
            op->partialMultiplier = double(op->lens->img_width) / (double(op->nframe) * c.max_img_width);

    // 12. Blocks of matS.
    ChooseReduceBlock(c);
    CutChoBlocks(c);
    AllocReducedMatrix(c);
}

void AllocReducedMatrix(Cranker& c) {
    const int r = c.reduce_block, t = c.choNBlk - (c.tLcol > 0 ? 1 : 0);
    // A point's three rows must share a row block; one block saves nothing.
    if (c.reduced_storage != 1 && r > 0 && r % 3 == 0 && t >= 2) {
        std::vector<int> first(t);
        for (int a = 0; a < t; ++a) first[a] = a;
        for (int i = 0; i < c.nblk; ++i) {
            const int s = c.blkCol0[i], n = int(c.blkW[i].cols);
            if (s < 0 || n == 0) continue;
            for (int a = s / r, last = std::min((s + n - 1) / r, t - 1); a <= last; ++a)
                first[a] = std::min(first[a], s / r);
        }
        if (c.reduced_storage == 2 || ReducedMatrix::BandedIsSmaller(c.choStart, c.colL, first)) {
            c.matS.MakeBanded(c.choStart, c.colL, r, first);
            return;
        }
    }
    c.matS.MakeDense(c.tBcol);
    if (c.tBcol > 0 && !c.matS.data) throw std::bad_alloc();
}

void CutChoBlocks(Cranker& c) {
    c.choStart.clear();
    c.choFlag.clear();
    c.choNBlk = 0;
    if (c.reduce_block == 0) return;
    const int r = c.reduce_block, g = c.colL / r;
    for (int k = 0; k < g; ++k) c.choStart.push_back(k * r);
    if (g * r != c.colL) c.choStart.push_back(g * r);
    if (c.tLcol > 0) c.choStart.push_back(c.colL);
    c.choNBlk = int(c.choStart.size());
    c.choStart.push_back(c.tBcol);
    c.choFlag.assign(size_t(c.choNBlk) * size_t(c.choNBlk), 0);
}

void ZeroBundle(Cranker& c) {
    if (c.workers == 0) {
        for (int i = 0; i < c.nblk; ++i) {
            c.blkU[i].Zero();
            c.blkW[i].Zero();
            c.blkV[i].Zero();
            c.blkE[i].Zero();
        }
        DVecZeroStream(c.matS.Storage(), c.matS.StoredCount());
    } else {
        const int64_t chunks = (c.matS.StoredCount() + kZeroChunk - 1) / kZeroChunk;
        const int64_t share = 4 * int64_t(c.workers);
        ZeroMatTask task(c);
        c.RunTask(task, 0, int(chunks), int((chunks + share - 1) / share));
    }
    c.vecG.Zero();
}

void FreeBundleLayout(Cranker& c) {
    for (ArenaMatrices* m : {&c.blkU, &c.blkUinv, &c.blkW, &c.blkY, &c.blkV, &c.blkE, &c.blkX}) m->Release();
    c.blkCol0.clear();
    c.choStart.clear();
    c.choFlag.clear();
    c.choNBlk = 0;
    c.blkMembers.clear();
    c.blkSize.clear();
    c.blkTrk0.clear();
    c.blkTrkEnd.clear();
    c.nblk = 0;
    c.weighted.clear();
    c.workS.clear();
    c.workSUsed.clear();
    if (c.arena) c.arena->Reset();
}
