// The path and field-of-view edit kinds: tables in each axis convention, starting values, the
// frame-range clamp, blended flattening and straightening with their failures, the path locks
// Flatten Path reports, the lens mode Flatten FOV reports, the ZWT run and the autoplace seam.
#include "phases/editphases.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "phases/framerange.h"
#include "phases/phasefactory.h"
#include "tests/phases/handkindscene.h"

namespace {

using handkind::kFrames;
using handkind::P;
using handkind::Row;

// Fixture for the edit kinds. Parameters and results belong to the node, not to the Phase object:
// the tests set values through one phase, run Update on another and read back through a third,
// each destroyed by its unique_ptr. A value kept only in a Phase member would be lost between
// these steps.
struct EditPhaseTest : handkind::HandKindTest {
    // Writes the camera's solved path positions over frames first..first + n - 1.
    void SetPositions(int obj, int first, const std::vector<Vec3>& pos) {
        // Each entry is read before it is written, so the angles, status and flags stay as they
        // were and just x, y and z change. With first 5 and three positions, frames 5, 6 and 7 are
        // written.
        for (size_t k = 0; k < pos.size(); ++k) {
            HexKey e;
            scene.Objects().GetPathAt(obj, first + int(k), e, 0);
            e.x = pos[k].x, e.y = pos[k].y, e.z = pos[k].z;
            scene.SetPathAt(obj, first + int(k), e, 0);
        }
    }
    // Reads through the phase p, so it gives the edited path for an edit node and the unedited one
    // for a node of kind 5. The return of GetPathAt is dropped; tests that care whether a frame is
    // keyed call it themselves.
    Vec3 PathPos(Phase& p, int obj, int f) {
        HexKey e;
        p.GetPathAt(ObjIndex(obj), f, e, 0);
        return {e.x, e.y, e.z};
    }
    // Kinds 19, 20 and 45 share this layout: parameters 0 and 1 are the inclusive frame range, 2
    // and 3 the blend lengths. Nothing is validated here, so a range outside the shot reaches
    // Update as given. Parameter 4 keeps its starting value of 1 in kinds 19 and 20, so they run
    // in automatic mode until a test clears it.
    int Edit(int kind, int obj, int start, int stop, int blendIn, int blendOut) {
        const int n = Node(kind);
        auto p = Make(n);
        p->SetTargetObject(ObjIndex(obj));
        p->SetParamInt(0, start), p->SetParamInt(1, stop), p->SetParamInt(2, blendIn), p->SetParamInt(3, blendOut);
        return n;
    }
};

// These help texts are shared by the golden tables of the three range kinds, so a changed wording
// in one kind's table fails here until all three agree.
const char* const kInHelp = "Store the current frame# as the starting frame";
const char* const kOutHelp = "Store the current frame# as the ending frame";
const char* const kStart = "Starting frame of the region to be set or added";
const char* const kStop = "Ending frame of the region to be set or added";
const char* const kBlendIn = "Number of blending transition frames at the 'in' point. Set to zero for no blend.";
const char* const kBlendOut = "Number of blending transition frames at the 'out' point. Set to zero for no blend.";

// The labels Manual Y and Manual Z stay in place while the key and parameter behind them depend on
// the axis convention. In variant 0 Manual Y is ypos in parameter 6; in the other variants tested
// it is zpos in parameter 7, and Manual Z takes ypos. The last number of the Z row's range varies
// too, so it is passed in whole.
std::vector<Row> FlattenPathRows(const char* yKey, int yParam, const char* zKey, int zParam, const char* zRange) {
    return {
        {13, 9, "object", "Object", "both", "0", "Change the path of this object"},
        {10, -1, "getf0", "Set 'in' frame", "0", "", kInHelp},
        {4, P(0), "start", "Start Frame", kFrames, "0", kStart},
        {4, P(1), "stop", "End Frame", kFrames, "0", kStop},
        {10, -1, "getf1", "Set 'out' frame", "1", "", kOutHelp},
        {12, P(8), "mode", "Solver Locks?", "-1=Unchanged|0=Add|1=Entire", "0",
         "Add a, or set up a, solver lock in the XYZ positions for this range of frames."},
        {2, P(2), "blendIn", "Blend at In", "0 100", "0", kBlendIn},
        {2, P(3), "blendOut", "Blend at Out", "0 100", "0", kBlendOut},
        {7, P(4), "auto", "Automatic", "", "1",
         "Flatten to the average path of the range of frames, otherwise, flatten the path to the value given next."},
        {5, P(5), "xpos", "Manual X", "-1.0e10 1.0e10 0.1", "0", "X coordinate used if 'auto' is turned OFF"},
        {5, P(yParam), yKey, "Manual Y", "-1.0e10 1.0e10 0.1", "0", "Y coordinate used if 'auto' is turned OFF"},
        {5, P(zParam), zKey, "Manual Z", zRange, "0", "Z coordinate used if 'auto' is turned OFF"},
    };
}

// The phases are made with row -1, so the tables must come from the kind and the variant alone,
// with no node to read from.
TEST_F(EditPhaseTest, DescriptorTablesAreExact) {
    const std::vector<Row> autoplace = {
        {13, 9, "camera", "Camera", "cam", "0", "Autoplace this camera and attached objects"},
        {7, P(0), "onlysel", "Only selected", "", "0", "Autoplace using only the selected trackers as a guide"},
    };
    const std::vector<Row> fov = {
        {13, 9, "camera", "Camera", "cam", "0", "Change the FOV of this object"},
        {10, -1, "getf0", "Set 'in' frame", "0", "", kInHelp},
        {4, P(0), "start", "Start Frame", kFrames, "0", kStart},
        {4, P(1), "stop", "End Frame", kFrames, "0", kStop},
        {10, -1, "getf1", "Set 'out' frame", "1", "", kOutHelp},
        {2, P(2), "blendIn", "Blend at In", "0 100", "0", kBlendIn},
        {2, P(3), "blendOut", "Blend at Out", "0 100", "0", kBlendOut},
        {7, P(4), "auto", "Automatic", "", "1",
         "Flatten to the average FOV of the range of frames, otherwise, flatten the FOV to the value given next."},
        {6, P(5), "fov", "Manual FOV", "0 200 0.05", "45", "Field of view used if 'auto' is turned OFF"},
    };
    const std::vector<Row> zwt = {
        {7, P(0), "allobj", "All objects", "", "0",
         "Run ZWTs on ALL objects, or just the selected one? If it is a camera, ZWTs will be recalculated for all "
         "attached moving objects."},
        {13, 9, "object", "Object", "both", "0", "Run ZWT on this camera and attached objects"},
    };
    const std::vector<Row> linear = {
        {13, 9, "object", "Object", "both", "0", "Change the path of this object"},
        {10, -1, "getf0", "Set 'in' frame", "0", "", kInHelp},
        {4, P(0), "start", "Start Frame", kFrames, "0", kStart},
        {4, P(1), "stop", "End Frame", kFrames, "0", kStop},
        {10, -1, "getf1", "Set 'out' frame", "1", "", kOutHelp},
        {2, P(2), "blendIn", "Blend at In", "0 100", "0", kBlendIn},
        {2, P(3), "blendOut", "Blend at Out", "0 100", "0", kBlendOut},
    };
    struct Case {
        int kind, variant;
        const char* group;
        std::vector<Row> rows;
    };
    // Kind 20 is asked for variant 0 both before and after the swapped variants, so a table left
    // altered by an earlier call would show. Variant -4 must give the same rows as variant 2.
    const std::vector<Case> cases = {
        {11, 0, "Autoplace Phase", autoplace},
        {19, 1, "Flatten FOV Phase", fov},
        {23, 2, "RunZWT Phase", zwt},
        {45, 1, "Linear Path Phase", linear},
        {20, 0, "Flatten Path Phase", FlattenPathRows("ypos", 6, "zpos", 7, "-1.0e10 1.0e10 0.1 1.0")},
        {20, 1, "Flatten Path Phase", FlattenPathRows("zpos", 7, "ypos", 6, "-1.0e10 1.0e10 0.1 -1.0")},
        {20, 2, "Flatten Path Phase", FlattenPathRows("zpos", 7, "ypos", 6, "-1.0e10 1.0e10 0.1 1.0")},
        {20, -4, "Flatten Path Phase", FlattenPathRows("zpos", 7, "ypos", 6, "-1.0e10 1.0e10 0.1 1.0")},
        {20, 0, "Flatten Path Phase", FlattenPathRows("ypos", 6, "zpos", 7, "-1.0e10 1.0e10 0.1 1.0")},
    };
    for (const Case& c : cases) {
        std::unique_ptr<Phase> p(PhaseFactory(c.kind, &scene, -1));
        handkind::ExpectTable(*p, c.variant, c.group, c.rows);
    }
}

TEST_F(EditPhaseTest, TitlesAndStartingValues) {
    struct Case {
        int kind;
        const char *title, *category, *description;
        bool onCamera;
        std::vector<int> ints;  // parameters from 0
    };
    const Case cases[] = {
        {11, "Autoplace", "Solver", "Run the autoplace algorithm to pick a coordinate system", true, {0}},
        {19, "Flatten FOV", "Edit", "Flatten a portion of the FOV channel of a camera", true, {0, 29, 3, 3, 1}},
        {20, "Flatten Path", "Edit", "Flatten a portion of the path of an object", false, {0, 29, 3, 3, 1}},
        {23, "Run ZWTs", "Solver", "Update ZWT locations", false, {0}},
        {45, "Linearize Path", "Edit", "Linearize a portion of the path of an object", false, {0, 29, 3, 3}},
    };
    // The active object is the moving object, which separates the two ways a new node picks its
    // target: kinds 11 and 19 must go to the camera, the others take the object itself.
    scene.activeObject = truth.object;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        const int row = Node(c.kind);
        auto p = Make(row);
        StrBuf s;
        EXPECT_EQ(Title(*p), c.title);
        p->GetCategory(s);
        EXPECT_STREQ(s.CStr(), c.category);
        p->GetDescription(s);
        EXPECT_STREQ(s.CStr(), c.description);
        ObjIndex o;
        EXPECT_EQ(p->GetTargetObject(o).row, c.onCamera ? truth.camera : truth.object);
        for (size_t i = 0; i < c.ints.size(); ++i) EXPECT_EQ(p->GetParamInt(int(i)), c.ints[i]) << i;
        EXPECT_EQ(GetPhaseInputCount(scene, row), 1);
        // A node just made already has its parameters in the current form, so there must be
        // nothing to upgrade.
        EXPECT_FALSE(p->UpgradeParams());
    }
    auto fov = Make(Node(19));
    // This is pi/4: the parameter holds radians, while the table gives the same default as 45
    // degrees.
    EXPECT_EQ(fov->GetParamDouble(5), 0.7853981633974483);
    auto path = Make(Node(20));
    EXPECT_EQ(path->ParamCount(), 9);
    for (int i : {5, 6, 7}) EXPECT_EQ(path->GetParamDouble(i), 0.0);
    // A new node starts at -1, Unchanged, although the table's default column for this row says 0.
    // Adding a Flatten Path node therefore leaves the locks alone until the mode is set.
    EXPECT_EQ(path->GetParamInt(8), -1);
}

TEST(FrameRangeClamp, KeepsTheRangeInsideTheShot) {
    struct Case {
        int start, stop, n, wantStart, wantStop;
    };
    // The results are those of clamping stop to 0..n-1 first and then start to 0..stop. So 50..20
    // becomes 20..20, with the start pulled down rather than the ends swapped, and
    // INT_MAX..INT_MIN over 30 frames becomes 0..0. A shot of no frames, or a negative count, has
    // no valid range and leaves both values alone.
    const Case cases[] = {
        {-5, -3, 100, 0, 0},          {50, 20, 100, 20, 20}, {10, 150, 100, 10, 99},
        {150, 200, 100, 99, 99},      {-5, 40, 100, 0, 40},  {3, 3, 1, 0, 0},
        {-5, -3, 0, -5, -3},          {7, 2, -1, 7, 2},      {INT_MIN, INT_MAX, 30, 0, 29},
        {INT_MAX, INT_MIN, 30, 0, 0},
    };
    for (const Case& c : cases) {
        int start = c.start, stop = c.stop;
        ClampFrameRange(start, stop, c.n);
        EXPECT_EQ(start, c.wantStart) << c.start << " " << c.stop << " " << c.n;
        EXPECT_EQ(stop, c.wantStop) << c.start << " " << c.stop << " " << c.n;
    }
    // The sweep takes in reversed ranges and ranges wholly before or after the shot. For any n of
    // at least 1 the result must be a non-empty range of valid frames, down to n = 1, where 0..0
    // is the one answer.
    for (int n : {1, 2, 7})
        for (int s = -9; s <= 9; ++s)
            for (int e = -9; e <= 9; ++e) {
                int start = s, stop = e;
                ClampFrameRange(start, stop, n);
                EXPECT_TRUE(0 <= start && start <= stop && stop <= n - 1) << s << " " << e << " " << n;
            }
}

TEST_F(EditPhaseTest, ValidateParamsClampsToTheTargetsShot) {
    for (int kind : {19, 20, 45}) {
        const int n = Node(kind);
        auto p = Make(n);
        // Both ends lie before the shot and land on frame 0. Then a stop of 150 comes down to 29,
        // the last of the shot's 30 frames.
        p->SetParamInt(0, -5), p->SetParamInt(1, -3);
        p->ValidateParams();
        EXPECT_EQ(p->GetParamInt(0), 0);
        EXPECT_EQ(p->GetParamInt(1), 0);
        p->SetParamInt(1, 150);
        p->ValidateParams();
        EXPECT_EQ(p->GetParamInt(1), 29);
        // The frame count comes from the target's shot. Without a target there is no limit to
        // clamp to, so -5 has to survive.
        p->SetTargetObject(ObjIndex(-1));
        p->SetParamInt(0, -5);
        p->ValidateParams();
        EXPECT_EQ(p->GetParamInt(0), -5) << "nothing without a target";
    }
}

TEST_F(EditPhaseTest, FlattenFovBlendsIntoTheInput) {
    // The seed field of view is 1.0 on every frame; flatten frames 10-19 to 0.5.
    struct Case {
        int start, stop, blendIn, blendOut;
        std::vector<double> weights;  // from frame start
    };
    // The weight rises as (k + 1) / (blendIn + 1) from the first frame and falls the same way
    // towards the last, so a blend of 3 gives 1/4, 2/4, 3/4 and then 1. The edge frames thus
    // already move a little. On the single frame 12 both blends give 1/4 and the result is 1/4,
    // not their product 1/16. A blend of INT_MAX divides by 2147483648, which must not be formed
    // in int.
    const Case cases[] = {
        {10, 19, 3, 3, {0.25, 0.5, 0.75, 1, 1, 1, 1, 0.75, 0.5, 0.25}},
        {10, 13, 0, 0, {1, 1, 1, 1}},
        {12, 12, 3, 3, {0.25}},
        {10, 12, INT_MAX, 0, {1.0 / 2147483648.0, 2.0 / 2147483648.0, 3.0 / 2147483648.0}},
    };
    for (const Case& c : cases) {
        const int n = Edit(19, truth.camera, c.start, c.stop, c.blendIn, c.blendOut);
        // Turning parameter 4 off selects the manual value in parameter 5, here 0.5. At weight
        // 0.25 the input's 1.0 becomes 0.875.
        Make(n)->SetParamInt(4, 0);
        Make(n)->SetParamDouble(5, 0.5);
        ASSERT_TRUE(Make(n)->Update());
        auto p = Make(n);
        for (size_t k = 0; k < c.weights.size(); ++k) {
            double v = 0.0;
            // A return of 2 marks a keyed frame. Frames outside the range return 1 below, because
            // their values are filled in rather than keyed.
            ASSERT_EQ(p->GetSolvedFovAt(ObjIndex(truth.camera), c.start + int(k), v), 2);
            EXPECT_EQ(v, 1.0 + (0.5 - 1.0) * c.weights[k]) << k;
        }
        // Outside the range the phase's track is filled from its keys: the first key held.
        double v = 0.0;
        EXPECT_EQ(p->GetSolvedFovAt(ObjIndex(truth.camera), c.start - 1, v), 1) << "outside the range";
        EXPECT_EQ(v, 1.0 + (0.5 - 1.0) * c.weights[0]);
    }
    // Automatic: the average of the range, left in the manual parameter.
    const int a = Edit(19, truth.camera, 0, 29, 0, 0);
    ASSERT_TRUE(Make(a)->Update());
    EXPECT_EQ(Make(a)->GetParamDouble(5), 1.0);
    // No frame in range: automatic fails with its line, manual succeeds and keys nothing.
    const int none = Edit(19, truth.camera, 40, 50, 0, 0);
    // The log is emptied first so that the line found belongs to this Update. The range 40..50
    // lies past the 30 frames and has to count as empty: clamped to frame 29 it would find a field
    // of view and succeed.
    log.clear();
    EXPECT_FALSE(Make(none)->Update());
    EXPECT_EQ(log.back(), "Flatten FOV with no valid FOVs");
    Make(none)->SetParamInt(4, 0);
    EXPECT_TRUE(Make(none)->Update());
}

// Update is not run here, so the mode must follow from the kind and its target alone. The partner
// reports the same mode as the camera, the moving object keeps the scene's own, and an index of -1
// answers as a node of kind 5 does.
TEST_F(EditPhaseTest, FlattenFovReportsZoomForTheCameraAndItsPartner) {
    const int n = Edit(19, truth.camera, 0, 29, 0, 0);
    auto p = Make(n);
    const int objectMode = scene.GetLensMode(truth.object);
    EXPECT_EQ(p->GetLensMode(ObjIndex(truth.camera)), 2);
    EXPECT_EQ(p->GetLensMode(ObjIndex(truth.partner)), 2);
    EXPECT_EQ(p->GetLensMode(ObjIndex(truth.object)), objectMode);
    EXPECT_EQ(p->GetLensMode(ObjIndex(-1)), Make(Node(5))->GetLensMode(ObjIndex(-1)));
}

TEST_F(EditPhaseTest, FlattenPathBlendsKeysAndLocks) {
    const int n = Edit(20, truth.object, 10, 19, 3, 3);
    auto p = Make(n);
    p->SetParamInt(4, 0);
    p->SetParamDouble(5, 1.0), p->SetParamDouble(6, 2.0), p->SetParamDouble(7, 3.0);
    ASSERT_TRUE(p->Update());
    p = Make(n);
    const Vec3 target{1.0, 2.0, 3.0};
    const double w[] = {0.25, 0.5, 0.75, 1, 1, 1, 1, 0.75, 0.5, 0.25};
    for (int k = 0; k < 10; ++k) {
        HexKey in, out;
        // The input is read from the scene after Update has run, so the comparison also relies on
        // the phase having left the scene's path untouched.
        scene.Objects().GetPathAt(truth.object, 10 + k, in, 0);
        ASSERT_EQ(p->GetPathAt(ObjIndex(truth.object), 10 + k, out, 0), 2);
        EXPECT_EQ(out.x, in.x + (target.x - in.x) * w[k]);
        EXPECT_EQ(out.z, in.z + (target.z - in.z) * w[k]);
        EXPECT_EQ(out.pan, in.pan) << "the angles stay";
        // The low three bits mark x, y and z as linear keys and 0x700 holds their not-keyed bits,
        // so a flattened frame gains the first and loses the second. The remaining bits, those of
        // the angles among them, pass through.
        EXPECT_EQ(out.flags, (in.flags & ~0x700) | 7);
    }
    // Automatic with an empty range fails; without, it only interpolates.
    const int none = Edit(20, truth.object, 35, 40, 0, 0);
    log.clear();
    EXPECT_FALSE(Make(none)->Update());
    EXPECT_EQ(log.back(), "Flatten Path with no valid positions");
    Make(none)->SetParamInt(4, 0);
    EXPECT_TRUE(Make(none)->Update());
    // Automatic: the average position of the range goes into the manual parameters.
    const int avg = Edit(20, truth.object, 4, 4, 0, 0);
    ASSERT_TRUE(Make(avg)->Update());
    EXPECT_EQ(Make(avg)->GetParamDouble(5), PathPos(*Make(Node(5)), truth.object, 4).x);
}

TEST_F(EditPhaseTest, FlattenPathLockModes) {
    const int n = Edit(20, truth.object, 10, 19, 3, 3);
    const ObjIndex o(truth.object), cam(truth.camera);
    // A lock bit outside the range 10..19 and outside the position bits gives the input something
    // to lose. Modes -1, 0 and 1 must carry it through, and it makes the summary below differ from
    // that of an unlocked path.
    scene.SetPathLock(truth.object, 25, 8, 8);
    auto leaf = Make(Node(5));
    ASSERT_EQ(leaf->GetPathLockFlags(o, 25) & 8, 8);
    ASSERT_EQ(leaf->GetPathLockFlags(o, 12) & 8, 0);
    struct Case {
        int mode;
        int (*flags)(int f, int in);
    };
    // Mode -1 passes the input on, 0 adds the three position locks (7) inside the inclusive range,
    // and 1 adds them on the whole shot. A mode outside these, such as 5 or -9, reports no locks
    // at all, dropping even the input's bit 8.
    const Case cases[] = {
        {-1, [](int, int in) { return in; }},    {0, [](int f, int in) { return f >= 10 && f <= 19 ? in | 7 : in; }},
        {1, [](int, int in) { return in | 7; }}, {5, [](int, int) { return 0; }},
        {-9, [](int, int) { return 0; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        auto p = Make(n);
        p->SetParamInt(8, c.mode);
        // The accumulators start at the neutral values for AND and OR over twelve flag bits.
        int all = 0xfff, any = 0;
        for (int f = 0; f < 30; ++f) {
            const int want = c.flags(f, leaf->GetPathLockFlags(o, f));
            EXPECT_EQ(p->GetPathLockFlags(o, f), want) << f;
            all &= want, any |= want;
        }
        // The low twelve bits tell which locks are set on at least one frame, the next twelve
        // which of those are not set on all frames. In mode -1, bit 8 is set at frame 25 but not
        // at 12, so it adds 8 and 8 << 12, that is 0x8008.
        EXPECT_EQ(p->GetPathLockSummary(o), any | ((any ^ all) << 12));
        EXPECT_EQ(p->GetPathLockFlags(cam, 12), leaf->GetPathLockFlags(cam, 12)) << "other objects read the input";
        EXPECT_EQ(p->GetPathLockSummary(cam), leaf->GetPathLockSummary(cam));
    }
}

// Each position is projected onto the best line through the range, so frames keep their place
// along it instead of being spaced evenly: the first square keeps x at 0, 1, 0, 1.
TEST_F(EditPhaseTest, LinearizeStraightensAndPicksItsStartAxis) {
    const double q = 1.0 / 3.0;
    struct Case {
        std::vector<Vec3> in, want;
        const char* what;
    };
    // In the two squares each line through the centre in the plane fits equally well, so the
    // starting axis decides: on equal extents X wins over Y, and Y over Z. The path along Z has no
    // extent in X or Y. Coincident points give no direction at all and must come back unchanged.
    // For the bend, the mean y is 1/3 and the x-y products cancel, so the line is y = 1/3.
    const std::vector<Case> cases = {
        {{{0, 0, 0}, {1, 2, 3}, {2, 4, 6}, {3, 6, 9}}, {{0, 0, 0}, {1, 2, 3}, {2, 4, 6}, {3, 6, 9}}, "collinear"},
        {{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}},
         {{0, 0.5, 0}, {1, 0.5, 0}, {0, 0.5, 0}, {1, 0.5, 0}},
         "X extent equals Y: X"},
        {{{0, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 1, 1}},
         {{0, 0, 0.5}, {0, 1, 0.5}, {0, 0, 0.5}, {0, 1, 0.5}},
         "Y extent equals Z: Y"},
        {{{2, 2, 2}, {2, 2, 2}, {2, 2, 2}}, {{2, 2, 2}, {2, 2, 2}, {2, 2, 2}}, "coincident: kept, no NaN"},
        {{{0, 0, 0}, {0, 0, 1}, {0, 0, 2}}, {{0, 0, 0}, {0, 0, 1}, {0, 0, 2}}, "along Z"},
        {{{0, 0, 0}, {1, 1, 0}, {2, 0, 0}}, {{0, q, 0}, {1, q, 0}, {2, q, 0}}, "best line of a bend"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        scene.Accept("before");
        SetPositions(truth.object, 5, c.in);
        scene.Accept("positions");
        // The range ends on the last position written. One frame more would bring a position of
        // the scene's own path into the fit.
        const int n = Edit(45, truth.object, 5, 5 + int(c.in.size()) - 1, 0, 0);
        ASSERT_TRUE(Make(n)->Update());
        auto p = Make(n);
        for (size_t k = 0; k < c.in.size(); ++k) {
            const Vec3 got = PathPos(*p, truth.object, 5 + int(k));
            EXPECT_NEAR(got.x, c.want[k].x, 1e-12) << k;
            EXPECT_NEAR(got.y, c.want[k].y, 1e-12) << k;
            EXPECT_NEAR(got.z, c.want[k].z, 1e-12) << k;
            HexKey e;
            EXPECT_EQ(p->GetPathAt(ObjIndex(truth.object), 5 + int(k), e, 0), 2) << "keyed";
            EXPECT_EQ(e.flags & 0x707, 7);
        }
        scene.UndoStep();
    }
    // Blends take the same weights as the flatten kinds.
    SetPositions(truth.object, 0, {{0, 0, 0}, {1, 1, 0}, {2, 0, 0}});
    // A blend of 1 gives frame 0 the weight 1/2, moving y from 0 halfway to 1/3. Frame 1 has full
    // weight and drops from 1 to 1/3.
    const int n = Edit(45, truth.object, 0, 2, 1, 0);
    ASSERT_TRUE(Make(n)->Update());
    EXPECT_NEAR(PathPos(*Make(n), truth.object, 0).y, 0.5 * q, 1e-12);
    EXPECT_NEAR(PathPos(*Make(n), truth.object, 1).y, q, 1e-12);
}

TEST_F(EditPhaseTest, FailuresAndHostileRanges) {
    struct Case {
        int kind, obj, start, stop, blendIn, blendOut;
        bool ok;
        const char* line;
    };
    // The limits of int reach Update unclamped. INT_MAX..INT_MAX holds no frame of the shot and
    // fails, while INT_MIN..INT_MAX covers the whole shot and has to succeed, even with negative
    // or huge blend lengths. A missing target fails with the same line as an empty range.
    const Case cases[] = {
        {45, truth.object, 40, 50, 0, 0, false, "Linearize Path with no valid positions"},
        {45, -1, 0, 29, 0, 0, false, "Linearize Path with no valid positions"},
        {20, truth.object, INT_MAX, INT_MAX, 0, 0, false, "Flatten Path with no valid positions"},
        {19, truth.camera, INT_MAX, INT_MAX, 0, 0, false, "Flatten FOV with no valid FOVs"},
        {20, truth.object, INT_MIN, INT_MAX, INT_MAX, INT_MAX, true, nullptr},
        {45, truth.object, INT_MIN, INT_MAX, INT_MIN, INT_MAX, true, nullptr},
        {19, truth.camera, INT_MIN, INT_MAX, INT_MAX, INT_MIN, true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        const int n = Edit(c.kind, c.obj, c.start, c.stop, c.blendIn, c.blendOut);
        log.clear();
        EXPECT_EQ(Make(n)->Update(), c.ok);
        if (c.line) {
            EXPECT_EQ(log.back(), c.line);
        }
        auto p = Make(n);
        // The first and last frames are read after failed runs as well: a phase whose Update
        // failed must still give finite positions and fields of view.
        for (int f : {0, 29}) {
            const Vec3 pos = PathPos(*p, truth.object, f);
            EXPECT_TRUE(std::isfinite(pos.x) && std::isfinite(pos.y) && std::isfinite(pos.z));
            double v = 0.0;
            p->GetFovAt(ObjIndex(truth.camera), f, v);
            EXPECT_TRUE(std::isfinite(v));
        }
    }
}

// The button number is the parameter written: 0 stores the current frame as the start, 1 as the
// end. A press is an undo step of its own with a name, so undoing after the second press puts the
// start back to its starting 0.
TEST_F(EditPhaseTest, RangeButtonsStoreTheCurrentFrame) {
    for (int kind : {19, 20, 45}) {
        const int n = Node(kind);
        scene.Accept("node");
        scene.currentFrame = 13;
        Make(n)->OnButton(1);
        EXPECT_EQ(Make(n)->GetParamInt(1), 13);
        EXPECT_NE(LastUndoName().find("Set frame from current"), std::string::npos) << LastUndoName();
        scene.currentFrame = 4;
        Make(n)->OnButton(0);
        EXPECT_EQ(Make(n)->GetParamInt(0), 4);
        scene.UndoStep();
        EXPECT_EQ(Make(n)->GetParamInt(0), 0);
    }
}

TEST_F(EditPhaseTest, RunZwtsTriangulatesInTheResultsOnly) {
    const int t = cams[0], o = objs[0];
    scene.Trackers().SetZwt(t, 1);
    scene.Trackers().SetZwt(o, 1);
    struct Case {
        int all, target;
        bool cam, obj;
    };
    // A camera target covers its own trackers and those of its moving object, while an object
    // target leaves the camera's alone. With all set, the target is ignored, so -1 works. With
    // neither, nothing is triangulated, yet Update still succeeds.
    const Case cases[] = {
        {0, truth.camera, true, true}, {0, truth.object, false, true}, {1, -1, true, true}, {0, -1, false, false}};
    for (const Case& c : cases) {
        // A new node for each case keeps one case's solved trackers from showing up in the next,
        // where a status of 0 is expected.
        const int n = Node(23);
        Make(n)->SetParamInt(0, c.all);
        Make(n)->SetTargetObject(ObjIndex(c.target));
        ASSERT_TRUE(Make(n)->Update());
        auto p = Make(n);
        EXPECT_EQ(p->GetSolveStatus(t), c.cam ? 1 : 0) << c.all << c.target;
        EXPECT_EQ(p->GetSolveStatus(o), c.obj ? 1 : 0) << c.all << c.target;
        if (c.cam) {
            Vec3 pos;
            p->GetSolvedPos(pos, t);
            EXPECT_NEAR((pos - truth.tracks[0].point).Length(), 0.0, 1e-6);
        }
    }
    EXPECT_EQ(scene.Trackers().GetSolveStatus(t), 0) << "the scene is untouched";
}

// The runner installed below captures nothing, so it hands its arguments to the test through these
// variables.
bool autoplaceCalled = false;
ObjIndex autoplaceCamera;
bool autoplaceOnlySelected = false;

TEST_F(EditPhaseTest, AutoplaceRunsThroughItsSeam) {
    const int n = Node(11);
    // This has to come before a runner is installed: without one, the phase must report failure
    // instead of calling through nothing.
    EXPECT_FALSE(Make(n)->Update()) << "no placement installed";
    SetAutoplaceRunner([](Phase&, const ObjIndex& cam, bool only) {
        autoplaceCalled = true, autoplaceCamera = cam, autoplaceOnlySelected = only;
        return true;
    });
    Make(n)->SetParamInt(0, 1);
    EXPECT_TRUE(Make(n)->Update());
    // The runner is set apart from any scene or phase, so it is taken out again; left in place, a
    // later Update of an autoplace node would still call it.
    SetAutoplaceRunner(nullptr);
    EXPECT_TRUE(autoplaceCalled);
    // The test never sets a target, so the camera passed on is the one the new node chose for
    // itself. The flag comes from parameter 0, set above.
    EXPECT_EQ(autoplaceCamera.row, truth.camera);
    EXPECT_TRUE(autoplaceOnlySelected);
}

}  // namespace
