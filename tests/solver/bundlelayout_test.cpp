/*
 * Builds small bundle problems in memory, lays them out and compares the block and column numbers
 * with values worked out by hand. A test sets up lenses, objects and trackers in a Context, and
 * BundleLayout then turns validity, modes and frame ranges into pose blocks per frame and columns
 * for trackers, lens terms, holds and the stereo rig. Such settings therefore have to be in place
 * before the call. The results land partly in the shared normal system and partly on the lenses,
 * objects and trackers. Further tests cut the reduced matrix into blocks, clear and free it, and
 * check the per-frame tracker index.
 */
#include "solver/bundlelayout.h"

#include <gtest/gtest.h>

#include <vector>

#include "solver/bundleadjust.h"
#include "solver/netrms.h"
#include "tests/solver/solvecontext.h"

namespace {

using namespace solvetest;

TEST(BundleLayout, FixedLensCameraGetsOneBlockPerFrameAndTrackerColumnsInListOrder) {
    Context k;
    CrankLens& lens = AddLens(*k, 3);
    lens.find_quadratic = 1;
    lens.find_center = 1;
    lens.lens_mode = LensMode::Fixed;
    CrankObj& cam = AddObject(*k, lens);
    AddTracker(cam, 1, 2);
    AddTracker(cam, 0, 0);
    // An invalid tracker stays in the list but gets pCol -1 and no columns, so two trackers
    // remain: apoint is 2 and colL is 2 * 3 = 6.
    AddTracker(cam, 0, 2).valid = 0;
    BundleLayout(*k);
    Cranker& c = *k;
    EXPECT_EQ(c.normal.nblk, 3);
    EXPECT_EQ(c.normal.blkSize, (std::vector<int>{6, 6, 6}));
    EXPECT_EQ(cam.blkOf, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(cam.blkOff, (std::vector<int>{0, 0, 0}));
    // One object on the lens: list order, not the frame-range order.
    EXPECT_EQ(cam.trackers[0]->pCol, 0);
    EXPECT_EQ(cam.trackers[1]->pCol, 3);
    EXPECT_EQ(cam.trackers[2]->pCol, -1);
    // Frame 0 is seen only by the second tracker, whose columns start at 3; frames 1 and 2 only by
    // the first, at column 0. blkW therefore holds just the 3 columns its frame touches.
    EXPECT_EQ(c.normal.blkCol0, (std::vector<int>{3, 0, 0}));
    EXPECT_EQ(c.normal.blkW[0].cols, 3);
    EXPECT_EQ(c.normal.blkW[1].cols, 3);
    EXPECT_EQ(c.normal.colL, 6);
    // gscl, the quadratic term and the centre.
    EXPECT_EQ(lens.gdCol, 6);
    // 1 for gscl, 1 for the quadratic term and 2 for the centre. gsCol, quadCol and ctrCol count
    // from gdCol, so the centre sits at columns 8 and 9 of the whole system.
    EXPECT_EQ(lens.gdNum, 4);
    EXPECT_EQ(lens.gsCol, 0);
    EXPECT_EQ(lens.quadCol, 1);
    EXPECT_EQ(lens.ctrCol, 2);
    EXPECT_EQ(lens.cubeCol, -1);
    EXPECT_EQ(c.normal.tLcol, 4);
    EXPECT_EQ(c.normal.tBcol, 10);
    EXPECT_EQ(c.normal.matS.rows, 10);
    EXPECT_EQ(c.normal.blkV[2].cols, 4);
    EXPECT_EQ(cam.apoint, 2);
    EXPECT_EQ(cam.active, 1);
    EXPECT_EQ(lens.lensActive, 1);
}

TEST(BundleLayout, TwoCamerasOnALensSortTrackersByTheMiddleOfTheirFrames) {
    Context k;
    CrankLens& lens = AddLens(*k, 10, LensMode::Known);
    CrankObj& a = AddObject(*k, lens);
    CrankObj& b = AddObject(*k, lens, ObjKind::ObjectInWorld);
    AddTracker(a, 5, 9);  // 14
    AddTracker(a, 0, 4);  // 4
    AddTracker(b, 2, 2);  // 4, later fFirst
    AddTracker(b, 0, 9);  // 9
    BundleLayout(*k);
    // Sorted by first plus last frame, the sums 4, 4, 9 and 14 take columns 0, 3, 6 and 9 across
    // both objects. Of the two sums of 4, the tracker starting at frame 0 comes before the one
    // starting at frame 2.
    EXPECT_EQ(a.trackers[1]->pCol, 0);
    EXPECT_EQ(b.trackers[0]->pCol, 3);
    EXPECT_EQ(b.trackers[1]->pCol, 6);
    EXPECT_EQ(a.trackers[0]->pCol, 9);
    // Both poses share each frame's block, the first object first.
    EXPECT_EQ(k->normal.nblk, 10);
    EXPECT_EQ(k->normal.blkSize[0], 12);
    EXPECT_EQ(b.blkOff[4], 6);
    // A Known lens has no shot-wide unknowns here, and its missing group is marked by gdCol -1.
    EXPECT_EQ(lens.gdNum, 0);
    EXPECT_EQ(lens.gdCol, -1);
}

TEST(BundleLayout, ObjectsInCameraSpaceOnAFixedLensGetBlocksOfTheirOwn) {
    Context k;
    CrankLens& lens = AddLens(*k, 4);
    lens.nPerFrame = 2;
    CrankObj& cam = AddObject(*k, lens);
    CrankObj& obj = AddObject(*k, lens, ObjKind::ObjectInCamera, true);
    // The flags and their count are separate fields, so both are set: two valid frames,
    // anyCamValid 2.
    obj.camValid = {0, 1, 1, 0};
    obj.anyCamValid = 2;
    AddTracker(cam, 0, 3);
    AddTracker(obj, 1, 2);
    BundleLayout(*k);
    // The camera's blocks carry the per-frame lens columns; the object's blocks only its pose.
    EXPECT_EQ(k->normal.nblk, 6);
    // The camera's four frames come first with 6 pose columns plus 2 per-frame lens columns each.
    // The object then adds a block of 3 for each of its two valid frames, numbered 4 and 5.
    EXPECT_EQ(k->normal.blkSize, (std::vector<int>{8, 8, 8, 8, 3, 3}));
    EXPECT_EQ(lens.pfBlk[2], 2);
    EXPECT_EQ(lens.pfOff[2], 6);
    EXPECT_EQ(obj.blkOf, (std::vector<int>{-1, 4, 5, -1}));
    EXPECT_EQ(obj.blkOff[1], 0);
    EXPECT_EQ(obj.trackers[0]->pCol, 3);
}

TEST(BundleLayout, ZoomLensTakesAFocalColumnPerFrameAndSkipsFramesWithoutPoses) {
    Context k;
    CrankLens& lens = AddLens(*k, 3, LensMode::Zoom);
    lens.nPerFrame = 1;
    CrankObj& cam = AddObject(*k, lens);
    cam.camValid[1] = 0;
    cam.anyCamValid = 2;
    AddTracker(cam, 0, 2);
    BundleLayout(*k);
    EXPECT_EQ(lens.isZoom, 1);
    EXPECT_EQ(k->normal.nblk, 2);
    // 6 pose columns, then the focal column at offset 6 and the other per-frame column at offset
    // 7. Frame 1 has no pose and gets no block, so frame 2 moves up to block 1.
    EXPECT_EQ(k->normal.blkSize, (std::vector<int>{8, 8}));
    EXPECT_EQ(lens.zoomBlk, (std::vector<int>{0, -1, 1}));
    EXPECT_EQ(lens.zoomOff, (std::vector<int>{6, -1, 6}));
    EXPECT_EQ(lens.pfOff, (std::vector<int>{7, -1, 7}));
    // The focal column of each frame replaces the shot-wide gscl column.
    EXPECT_EQ(lens.gsCol, -1);
}

TEST(BundleLayout, InactiveLensesAndHoldTracesTakeTheirColumns) {
    Context k;
    CrankLens& dead = AddLens(*k, 2);
    // With no valid frame the lens is inactive. That overrides the request for a quadratic term
    // and also leaves the tracker of its object without columns.
    dead.lensValid.assign(2, 0);
    dead.anyLensValid = 0;
    dead.find_quadratic = 1;
    CrankObj& idle = AddObject(*k, dead);
    AddTracker(idle, 0, 1);
    CrankLens& lens = AddLens(*k, 4);
    lens.find_rolling = 1;
    CrankObj& cam = AddObject(*k, lens);
    AddTracker(cam, 0, 3);
    auto hold = std::make_unique<HoldTrace>();
    hold->block = &cam;
    // The range is half open: the hold covers frames 1 and 2, not 3. Its position becomes the mean
    // of the poses there, (2 + 4) / 2 = 3.
    hold->f0 = 1;
    hold->f1 = 3;
    cam.Pc[1].data[0] = 2.0;
    cam.Pc[2].data[0] = 4.0;
    cam.holds.push_back(std::move(hold));
    cam.holdIdx.assign(4, -1);
    BundleLayout(*k);
    EXPECT_EQ(dead.lensActive, 0);
    EXPECT_EQ(dead.gdCol, -1);
    EXPECT_EQ(dead.quadCol, -1);
    EXPECT_EQ(idle.trackers[0]->pCol, -1);
    EXPECT_EQ(cam.trackers[0]->pCol, 0);
    EXPECT_EQ(lens.gsCol, 0);
    EXPECT_EQ(lens.shutCol, 1);
    EXPECT_EQ(lens.gdCol, 3);
    const HoldTrace& h = *cam.holds[0];
    EXPECT_EQ(h.active, 2);
    EXPECT_DOUBLE_EQ(h.pos.data[0], 3.0);
    // Columns 0-2 belong to the tracker, 3 to gscl, 4 to the shutter and 5-7 to the hold. The hold
    // counts among the L columns, hence tLcol = 1 + 1 + 3 = 5 and tBcol = 3 + 5 = 8.
    EXPECT_EQ(h.hCol, 5);
    EXPECT_EQ(cam.holdCol, (std::vector<int>{-1, 5, 5, -1}));
    EXPECT_EQ(k->normal.tBcol, 8);
    EXPECT_EQ(k->normal.tLcol, 5);
}

TEST(BundleLayout, MatSIsCutIntoTrackerBlocksAndOneLBlock) {
    // 250 tracker columns cut by 48 give five full blocks up to 240, a short one up to 250, and
    // then the 12 L columns as one block up to 262. Without L columns no empty block is added, and
    // a block size of 0 turns blocking off.
    const struct {
        int colL, tLcol, r;
        std::vector<int> starts;
    } cases[] = {
        {250, 12, 48, {0, 48, 96, 144, 192, 240, 250, 262}},
        {96, 0, 48, {0, 48, 96}},
        {96, 0, 0, {}},
    };
    for (const auto& t : cases) {
        Context k;
        k->normal.colL = t.colL;
        k->normal.tLcol = t.tLcol;
        k->normal.tBcol = t.colL + t.tLcol;
        k->normal.reduce_block = t.r;
        CutChoBlocks(k->normal);
        EXPECT_EQ(k->normal.choStart, t.starts);
        EXPECT_EQ(k->normal.choNBlk, t.starts.empty() ? 0 : int(t.starts.size()) - 1);
        // choFlag is a square table with one entry for each pair of blocks.
        EXPECT_EQ(k->normal.choFlag.size(), size_t(k->normal.choNBlk) * k->normal.choNBlk);
    }
}

// A camera on 200 frames and many trackers: blocking chosen from the built-in table.
TEST(BundleLayout, LayoutChoosesBlockingAndZeroBundleClearsWithAndWithoutWorkers) {
    for (int workers : {0, 3}) {
        Context k(workers ? &Server(workers) : nullptr);
        CrankLens& lens = AddLens(*k, 200);
        CrankObj& cam = AddObject(*k, lens);
        for (int t = 0; t < 200; ++t) AddTracker(cam, t / 2, std::min(199, t / 2 + 20));
        BundleLayout(*k);
        EXPECT_EQ(k->normal.reduce_block, 48);
        EXPECT_EQ(k->normal.colL, 600);
        EXPECT_EQ(k->normal.choNBlk, 14);  // 12 full blocks, a remainder of 24 and the L block
        // Trackers seen over 20 frames couple only their neighbours: matS is kept banded.
        EXPECT_TRUE(k->normal.matS.Banded());
        // The order is 200 * 3 tracker columns plus gscl, 601. Banded storage has to take less
        // than half of the full square.
        EXPECT_LT(2 * k->normal.matS.StoredCount(), int64_t(601) * 601);
        // The pointer is taken before ZeroBundle and read after it, so the matrix has to be
        // cleared in place and not allocated anew.
        double* const S = k->normal.matS.Storage();
        for (int64_t i = 0; i < k->normal.matS.StoredCount(); ++i) S[i] = 1.0;
        k->normal.vecG.data[0] = 1.0;
        k->normal.blkU[0].data[0] = 1.0;
        ZeroBundle(k->normal, k->control);
        int64_t nonZero = 0;
        for (int64_t i = 0; i < k->normal.matS.StoredCount(); ++i) nonZero += S[i] != 0.0;
        EXPECT_EQ(nonZero, 0);
        EXPECT_EQ(k->normal.vecG.data[0], 0.0);
        // With workers the derivative pass clears each block as it takes it up.
        EXPECT_EQ(k->normal.blkU[0].data[0], workers ? 1.0 : 0.0);
        // Freeing resets the block counts, while matS still reports its order of 601.
        FreeBundleLayout(k->normal);
        EXPECT_EQ(k->normal.nblk, 0);
        EXPECT_EQ(k->normal.choNBlk, 0);
        EXPECT_EQ(k->normal.matS.Order(), 601);
    }
}

// Two eyes on lenses of 3 frames; the second sits 0.06, 0.07 and 0.08 to the first's right.
struct StereoPair {
    Context k;
    CrankLens* left;
    CrankLens* right;
    CrankObj* a;
    CrankObj* b;
    StereoPair() {
        left = &AddLens(*k, 3, LensMode::Known);
        right = &AddLens(*k, 3, LensMode::Known);
        a = &AddObject(*k, *left);
        b = &AddObject(*k, *right);
        // stereoLens and stereo number the eyes 1 and 2, whereas otherLens and otherEye are
        // positions in the problem's lists, counted from 0. The links have to point both ways.
        left->stereoLens = 1;
        left->otherLens = 1;
        right->stereoLens = 2;
        right->otherLens = 0;
        a->stereo = 1;
        a->otherEye = 1;
        b->stereo = 2;
        b->otherEye = 0;
        for (CrankObj* o : {a, b})
            for (int t = 0; t < 2; ++t) AddTracker(*o, 0, 2);
        for (int f = 0; f < 3; ++f) b->Pc[f].data[0] = 0.06 + 0.01 * f;
        left->sterDominance = 0;
        left->stereoParamModes[0] = 2;  // distance Fixed
        StereoRun run;
        run.lens = left;
        // Half open again: the run holds frames 1 and 2. iodRunOf must agree with it, giving -1
        // for frame 0 and run 0 for the others.
        run.first = 1;
        run.end = 3;
        left->iodRuns = {run};
        left->iodRunOf = {-1, 0, 0};
    }
};

TEST(BundleLayout, StereoPairIsLaidOutTogetherWithItsRigColumns) {
    StereoPair p;
    Cranker& c = *p.k;
    BundleLayout(c);
    EXPECT_EQ(p.a->stereoActive, 1);
    EXPECT_EQ(p.left->anyStereoActive, 1);
    // One block per frame: the first eye's pose, then the second's.
    EXPECT_EQ(c.normal.nblk, 3);
    EXPECT_EQ(c.normal.blkSize, (std::vector<int>{12, 12, 12}));
    EXPECT_EQ(p.a->blkOf, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(p.b->blkOf, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(p.a->blkOff, (std::vector<int>{0, 0, 0}));
    EXPECT_EQ(p.b->blkOff, (std::vector<int>{6, 6, 6}));
    EXPECT_EQ(c.normal.colL, 12);
    // The Fixed distance, then the run: the rig measured from the poses.
    EXPECT_EQ(c.normal.tLcol, 2);
    // Four trackers fill columns 0-11, the Fixed distance takes 12 and the run takes 13.
    EXPECT_EQ(p.left->iodRuns[0].col, 13);
    EXPECT_EQ(p.left->iodRuns[0].count, 2);
    // Despite its name, sum holds the mean over the run's frames, (0.07 + 0.08) / 2 = 0.075. The
    // Fixed distance is the mean over all three frames, (0.06 + 0.07 + 0.08) / 3 = 0.07.
    EXPECT_NEAR(p.left->iodRuns[0].sum, 0.075, 1e-12);
    EXPECT_NEAR(p.left->stereoFixed[0], 0.07, 1e-12);
    EXPECT_NEAR(p.left->sterIODnorm, 0.07, 1e-12);

    // Saved and restored with the lens while the pair is solved together.
    p.left->Save();
    p.left->stereoFixed[0] = 1.0;
    p.left->iodRuns[0].sum = 2.0;
    p.left->Restore();
    EXPECT_NEAR(p.left->stereoFixed[0], 0.07, 1e-12);
    EXPECT_NEAR(p.left->iodRuns[0].sum, 0.075, 1e-12);
}

TEST(BundleLayout, EyesWithoutASharedFrameAreLaidOutApart) {
    StereoPair p;
    // The second eye loses all its poses, so the pair has no frame in common although its links
    // are still set. The rig then gets no columns, and the norm is 1.
    p.b->camValid = {0, 0, 0};
    p.b->anyCamValid = 0;
    Cranker& c = *p.k;
    BundleLayout(c);
    EXPECT_EQ(p.a->stereoActive, 0);
    EXPECT_EQ(p.left->anyStereoActive, 0);
    EXPECT_EQ(c.normal.blkSize, (std::vector<int>{6, 6, 6}));
    EXPECT_EQ(p.b->blkOf, (std::vector<int>{-1, -1, -1}));
    EXPECT_EQ(c.normal.tLcol, 0);
    EXPECT_EQ(p.left->iodRuns[0].col, -1);
    EXPECT_DOUBLE_EQ(p.left->sterIODnorm, 1.0);
}

// The passes over frames visit each frame's weighted trackers from the layout's index: exactly
// those, in tracker order, gaps and an unweighted tracker included; the net error is the one
// over every tracker (the same bits without workers), and a changed tracker list drops the
// index.
TEST(BundleLayout, IndexesEachFramesWeightedTrackersInTrackerOrder) {
    for (int workers : {0, 2}) {
        Context k(workers ? &Server(workers) : nullptr);
        CrankLens& lens = AddLens(*k, 30);
        CrankObj& cam = AddObject(*k, lens);
        cam.wld_scale = 10.0;
        AddTracker(cam, 0, 29);
        AddTracker(cam, 12, 20);
        AddTracker(cam, 5, 10);
        AddTracker(cam, 3, 3);
        AddTracker(cam, 0, 29);
        OrbitPoses(cam, 10.0);
        ScatterPoints(cam, 2.0, 5);
        ProjectSamples(*k, cam, 1e-3, 8);
        // Frame 15 lies inside this tracker's range of 12 to 20, which makes a gap in the middle.
        // The fifth tracker loses every weight and must not be listed, while a weight of 0.5 still
        // counts.
        cam.trackers[1]->observations[15].weight = 0.0f;
        for (auto& s : cam.trackers[4]->observations) s.weight = 0.0f;
        cam.trackers[0]->observations[7].weight = 0.5f;
        BundleLayout(*k);
        const NormalSystem::WeightedTrackers* w = k->normal.WeightedAt(cam);
        ASSERT_NE(w, nullptr);
        for (int f = 0; f < 30; ++f) {
            std::vector<int> want;
            for (int t = 0; t < cam.np(); ++t)
                if (cam.trackers[t]->observations[f].weight != 0.0f) want.push_back(t);
            // The trackers of frame f lie from start[f] up to, not including, start[f + 1], so
            // start needs one entry more than there are frames.
            EXPECT_EQ(std::vector<int>(w->list.begin() + w->start[f], w->list.begin() + w->start[f + 1]), want) << f;
        }
        const double indexed = BundleNetRMS(*k, true);
        // Copied now, because the second error pass writes err again.
        const double err1 = cam.trackers[1]->err;
        // An empty index makes the next pass go over every tracker, which gives the sum to compare
        // with.
        k->normal.weighted.clear();
        const double all = BundleNetRMS(*k, true);
        EXPECT_NE(err1, 0.0);
        // The workers take the frames in no fixed order, so only the serial sums repeat.
        if (workers == 0) {
            EXPECT_EQ(all, indexed);
            EXPECT_EQ(cam.trackers[1]->err, err1);
        } else {
            EXPECT_NEAR(all, indexed, 1e-12 * indexed);
            EXPECT_NEAR(cam.trackers[1]->err, err1, 1e-12 * err1);
        }
        // The index is built again first, so that the null below can only come from the tracker
        // added after it.
        BundleLayout(*k);
        AddTracker(cam, 0, 29);
        EXPECT_EQ(k->normal.WeightedAt(cam), nullptr);
    }
}

}  // namespace
