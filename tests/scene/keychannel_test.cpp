/*
 * Exercises channels of animation keys stored as lists in the scene tree: evaluation, editing,
 * undo and the lens channels built on them. The fixture makes a key list with a default element,
 * fills it directly, and then binds a channel to its path. The channel reads keys from the tree
 * and builds splines on demand, which it keeps, so a test that changes the tree by another route,
 * such as undo, calls Reload before reading again. Break keys, of type 1, divide a channel into
 * separately splined segments, and an empty channel answers from the default element.
 */
#include "scene/keychannel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <limits>
#include <vector>

#include "base/spline.h"
#include "scene/nodetree/nodetab.h"
#include "scene/nodetree/scene.h"
#include "scene/tables.h"

namespace {

// A short form for writing keys in tests. The second component comes last so that a one-component
// key needs no more than a frame and a value; WriteKeys sets the third component to 0.
struct K {
    int frame;
    double v0;
    int type = 0;
    double v1 = 0.0;
};

// A scene with camera row 0 in table 3 and key lists made on demand.
class KeyChannelTest : public ::testing::Test {
protected:
    // The table and its row must exist before a list can be made under them, because the scene
    // ignores edits that have no proper parent.
    KeyChannelTest() {
        scene.NewNodeTab(tables::kObjects);
        scene.NewNodeTab(tables::kObjects, 0);
    }

    // A key list at (3, 0, attribute) whose default element holds dflt, frame -1 (as the
    // system's channels have it) and type dfltType.
    void MakeList(int attribute, double dflt = 0.0, int dfltType = 0) {
        GenKey d = {{dflt, 0.0, 0.0}, -1, dfltType};
        // The element size is passed as a number and must equal that of GenKey: three doubles and
        // two ints, 24 + 8 = 32 bytes.
        scene.NewListHdr(DT_GENKEY, &d, 32, tables::kObjects, 0, attribute);
    }
    // Writes straight into the list from element 0 on, without sorting, so the keys must be given
    // in rising frame order. A channel bound earlier needs a Reload to see them.
    void WriteKeys(int attribute, std::initializer_list<K> keys) {
        int i = 0;
        for (const K& k : keys) {
            GenKey g = {{k.v0, k.v1, 0.0}, k.frame, k.type};
            scene.SetValue(DT_GENKEY, &g, 32, tables::kObjects, 0, attribute, i++);
        }
    }
    std::vector<int> Frames(KeyChannel& ch) {
        // Reloading first makes the answer show the list as it is in the tree, including edits
        // made through another channel or by undo.
        ch.Reload();
        std::vector<int> out;
        for (int i = 0; i < ch.GetKeyCount(); ++i) out.push_back(ch.GetKeyFrame(i));
        return out;
    }

    Scene scene;
};

// Outside the keys the nearest key's value holds, so frame 0 reads 1 and frame 99 reads 3. Two
// keys form a straight line, which puts frame 15 at 1 + 0.5 * 2 = 2.
TEST_F(KeyChannelTest, HoldsEndValuesAndInterpolatesBetweenKeys) {
    MakeList(140);
    WriteKeys(140, {{10, 1.0}, {20, 3.0}});
    KeyChannel ch(&scene, 0, 140);
    EXPECT_EQ(ch.GetKeyCount(), 2);
    EXPECT_EQ(ch.EvalScalar(10), 1.0);  // on a key, without building
    EXPECT_EQ(ch.EvalScalar(0), 1.0);
    EXPECT_DOUBLE_EQ(ch.EvalScalar(15), 2.0);
    EXPECT_EQ(ch.EvalScalar(99), 3.0);
    EXPECT_EQ(ch.EvalScalar(20), 3.0);
}

// The type 1 key at frame 10 belongs to both sides. Before it two keys make the line y = f; after
// it three keys make a spline that does not feel the key at 0. Both loops include frame 10, where
// the two sides must agree.
TEST_F(KeyChannelTest, BreakKeySplitsLineFromSpline) {
    MakeList(140);
    WriteKeys(140, {{0, 0.0}, {10, 10.0, 1}, {20, 4.0}, {30, 12.0}});
    KeyChannel ch(&scene, 0, 140);

    // Reference: the natural spline through the last three keys alone.
    const double x[3] = {10, 20, 30}, y[3] = {10, 4, 12};
    double y2[3];
    SplineSetup(x, y, 3, y2);
    for (int f = 0; f <= 10; ++f) EXPECT_DOUBLE_EQ(ch.EvalScalar(f), double(f)) << f;
    for (int f = 10; f <= 30; ++f) EXPECT_DOUBLE_EQ(ch.EvalScalar(f), SplineEval(x, y, y2, 3, f)) << f;

    // Without the break the whole channel is one spline, which leaves the line at frame 5.
    ch.SetKeyType(1, 0);
    // The loops above have built the segments with the break in place; reloading drops them, so
    // the next value follows the changed type.
    ch.Reload();
    const double xa[4] = {0, 10, 20, 30}, ya[4] = {0, 10, 4, 12};
    double y2a[4];
    SplineSetup(xa, ya, 4, y2a);
    EXPECT_DOUBLE_EQ(ch.EvalScalar(5), SplineEval(xa, ya, y2a, 4, 5));
    EXPECT_NE(ch.EvalScalar(5), 5.0);
}

TEST_F(KeyChannelTest, SegmentsBetweenBreakKeysAreSplinedApart) {
    // Two spline segments, 0..20 and 20..40, each with an inner key; and a built one-key channel.
    MakeList(140);
    WriteKeys(140, {{0, 0.0}, {10, 6.0}, {20, 2.0, 1}, {30, 9.0}, {40, 1.0}});
    KeyChannel ch(&scene, 0, 140);
    // Building up front sends the frames that carry keys through the splines too, not through the
    // shortcut that reads a key directly.
    ch.Rebuild();
    const double xa[3] = {0, 10, 20}, ya[3] = {0, 6, 2}, xb[3] = {20, 30, 40}, yb[3] = {2, 9, 1};
    double y2a[3], y2b[3];
    SplineSetup(xa, ya, 3, y2a);
    SplineSetup(xb, yb, 3, y2b);
    // The range runs five frames past each end, so the hold outside the keys is compared too.
    // Frame 20 is taken from the second segment; the first would give the same value, 2.
    for (int f = -5; f <= 45; ++f) {
        double expected = f < 20 ? SplineEval(xa, ya, y2a, 3, f) : SplineEval(xb, yb, y2b, 3, f);
        EXPECT_DOUBLE_EQ(ch.EvalScalar(f), expected) << f;
    }

    MakeList(141, 5.0);
    WriteKeys(141, {{7, 4.0}});
    KeyChannel one(&scene, 0, 141);
    one.Rebuild();
    // The one key's 4 must win over the default element's 5 at every frame, before and after the
    // key alike.
    for (int f : {-100, 7, 8, 1000}) EXPECT_EQ(one.EvalScalar(f), 4.0) << f;
}

TEST_F(KeyChannelTest, KeyOnTheFrameIsReadWithoutBuildingTheSpline) {
    // A NaN key spoils the spline of its segment at every inner point, so the value read
    // at frame 10 tells the key shortcut from the spline.
    MakeList(140);
    WriteKeys(140, {{0, 1.0}, {10, 2.0}, {20, std::nan("")}, {30, 4.0}});
    KeyChannel ch(&scene, 0, 140);
    EXPECT_EQ(ch.EvalScalar(10), 2.0);
    EXPECT_TRUE(std::isnan(ch.EvalScalar(15)));  // builds
    // Once the spline is built it also answers on key frames, so frame 10 is now NaN although its
    // key holds 2. Reload brings the shortcut back.
    EXPECT_TRUE(std::isnan(ch.EvalScalar(10)));
    ch.Reload();
    EXPECT_EQ(ch.EvalScalar(10), 2.0);
}

TEST_F(KeyChannelTest, ChannelWithoutKeysHoldsTheDefaultElement) {
    MakeList(140, 7.5, 1);
    KeyChannel ch(&scene, 0, 140);
    EXPECT_EQ(ch.GetKeyCount(), 0);
    for (int f : {-100, 0, 37, 5000}) EXPECT_EQ(ch.EvalScalar(f), 7.5);
    double v = 0.0;
    EXPECT_EQ(ch.GetConstScalar(&v), 1);
    EXPECT_EQ(v, 7.5);
    EXPECT_EQ(ch.GetKeyType(0), 1);  // beyond the count: the default element's fields
    EXPECT_EQ(ch.GetKeyFrame(3), -1);
    // A negative index answers from the default element in the same way as one past the end.
    EXPECT_EQ(ch.GetKeyFrame(-2), -1);

    // The first key makes the channel constant at its own value, no longer at the default 7.5. A
    // second key with another value ends that, and the result pointer may then be null.
    ch.SetKeyScalar(4, 2.0);
    EXPECT_EQ(ch.GetConstScalar(&v), 1);
    EXPECT_EQ(v, 2.0);
    ch.SetKeyScalar(8, 3.0);
    EXPECT_EQ(ch.GetConstScalar(nullptr), 0);
}

TEST_F(KeyChannelTest, NewKeysTakeTheTypeOfTheKeyBefore) {
    MakeList(140, 0.0, 2);
    WriteKeys(140, {{0, 0.0, 1}, {10, 1.0, 0}});
    KeyChannel ch(&scene, 0, 140);
    // The setters answer the index of the key. The new key at 5 lands at index 1 and copies type 1
    // from the key at 0, not type 0 from the key after it.
    EXPECT_EQ(ch.SetKeyScalar(5, 0.5), 1);
    EXPECT_EQ(ch.GetKeyType(1), 1);
    EXPECT_EQ(ch.SetKeyScalar(-5, 0.25), 0);  // before every key: the default element's type
    EXPECT_EQ(ch.GetKeyType(0), 2);
    // The keys inserted at 5 and -5 have pushed the key at 10 from index 1 to index 3.
    EXPECT_EQ(ch.SetKeyScalar(10, 9.0), 3);  // an existing key keeps its type
    EXPECT_EQ(ch.GetKeyType(3), 0);
    EXPECT_EQ(Frames(ch), (std::vector<int>{-5, 0, 5, 10}));
    EXPECT_EQ(ch.EvalScalar(10), 9.0);
}

// The first key takes type 1 from the default element, and the later ones take it from the key
// before them. With a break at every key the segments are straight lines, so frame 5 reads 5; a
// single natural spline through 0, 10, 0 would give 6.875 there.
TEST_F(KeyChannelTest, DefaultTypeOneMakesEveryKeyABreak) {
    MakeList(140, 0.0, 1);
    KeyChannel ch(&scene, 0, 140);
    ch.SetKeyScalar(0, 0.0);
    ch.SetKeyScalar(20, 0.0);
    ch.SetKeyScalar(10, 10.0);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(ch.GetKeyType(i), 1);
    EXPECT_DOUBLE_EQ(ch.EvalScalar(5), 5.0);
    EXPECT_DOUBLE_EQ(ch.EvalScalar(15), 5.0);
}

// Flag 4 deletes from the frame on, 8 deletes everything, and 0 deletes just the key on the frame.
// When no key is left and keep is set, one key is put at frame 0 and the answer is 1; in all other
// cases the answer is 0.
TEST_F(KeyChannelTest, DeleteKeys) {
    struct Case {
        int frame, flags, keep;
        std::vector<int> left;
        int answer;
    } cases[] = {
        {15, 4, 1, {10}, 0},      // from the frame on
        {0, 8, 1, {0}, 1},        // all, one kept at frame 0
        {0, 8, 0, {}, 0},         // all
        {10, 0, 1, {20}, 0},      // exactly on the frame
        {12, 0, 1, {10, 20}, 0},  // nothing on the frame
        {25, 4, 1, {10, 20}, 0},  // nothing after the frame
        {5, 4, 1, {0}, 1},        // emptied, one kept
    };
    // Each case gets an attribute of its own, so no list carries keys over from the case before.
    int attribute = 140;
    for (const Case& c : cases) {
        MakeList(attribute, 6.0, 1);
        WriteKeys(attribute, {{10, 1.0}, {20, 3.0}});
        KeyChannel ch(&scene, 0, attribute);
        EXPECT_EQ(ch.DeleteKeys(c.frame, c.flags, c.keep), c.answer) << c.frame << " " << c.flags;
        EXPECT_EQ(Frames(ch), c.left) << c.frame << " " << c.flags;
        // The kept key is not one of the old ones: it has the default element's value 6 and type
        // 1, not the 1 or 3 that were deleted.
        if (c.answer == 1) {
            EXPECT_EQ(ch.EvalScalar(33), 6.0);
            EXPECT_EQ(ch.GetKeyType(0), 1);
        }
        ++attribute;
    }

    MakeList(200, 6.0);
    KeyChannel empty(&scene, 0, 200);
    // A channel that was empty from the start also gets its one key, though there was nothing to
    // delete.
    EXPECT_EQ(empty.DeleteKeys(50, 0, 1), 1);
    EXPECT_EQ(Frames(empty), (std::vector<int>{0}));
}

// Both ends of the range are included, so 5 to 20 removes the keys at 10 and 20. A reversed range
// removes nothing, and, unlike DeleteKeys with keep set, emptying the channel leaves no key
// behind.
TEST_F(KeyChannelTest, DeleteKeyRange) {
    struct Case {
        int first, last;
        std::vector<int> left;
    } cases[] = {
        {5, 20, {0, 30}},         {10, 10, {0, 20, 30}}, {11, 19, {0, 10, 20, 30}}, {-50, 50, {}},
        {25, 5, {0, 10, 20, 30}}, {30, 99, {0, 10, 20}}, {31, 99, {0, 10, 20, 30}}, {-9, -1, {0, 10, 20, 30}},
    };
    int attribute = 140;
    for (const Case& c : cases) {
        MakeList(attribute);
        WriteKeys(attribute, {{0, 0.0}, {10, 1.0}, {20, 2.0}, {30, 3.0}});
        KeyChannel ch(&scene, 0, attribute);
        ch.DeleteKeyRange(c.first, c.last);
        EXPECT_EQ(Frames(ch), c.left) << c.first << ".." << c.last;
        ++attribute;
    }
}

TEST_F(KeyChannelTest, FindNeighboursAndFindKey) {
    MakeList(140);
    WriteKeys(140, {{10, 1.0}, {20, 3.0}});
    KeyChannel ch(&scene, 0, 140);
    struct Case {
        int frame, prev, next, answer;
    } cases[] = {{15, 10, 20, 1}, {25, 20, -1, 0}, {10, 10, 10, 1}, {5, -1, 10, 1}, {20, 20, 20, 1}};
    for (const Case& c : cases) {
        // Starting from 99, which is no expected result, shows whether both outputs are really
        // written, also when the answer is -1.
        int prev = 99, next = 99;
        EXPECT_EQ(ch.FindNeighbours(c.frame, &prev, &next), c.answer) << c.frame;
        EXPECT_EQ(prev, c.prev) << c.frame;
        EXPECT_EQ(next, c.next) << c.frame;
    }
    int at = -1;
    // A miss still reports where the key would go: 15 belongs between 10 and 20, at index 1.
    EXPECT_EQ(ch.FindKey(15, &at), -1);
    EXPECT_EQ(at, 1);
    EXPECT_EQ(ch.FindKey(20, &at), 1);

    MakeList(141);
    KeyChannel none(&scene, 0, 141);
    int prev = 0, next = 0;
    EXPECT_EQ(none.FindNeighbours(3, &prev, &next), 0);
    EXPECT_EQ(prev, -1);
    EXPECT_EQ(next, -1);
}

TEST_F(KeyChannelTest, IsConstant) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    MakeList(140);
    WriteKeys(140, {{0, 2.0}, {5, 2.0}, {9, 2.0}});
    EXPECT_EQ(KeyChannel(&scene, 0, 140).IsConstant(), 1);

    MakeList(141);
    WriteKeys(141, {{0, 2.0, 0, 1.0}, {5, 2.0, 0, 1.5}});
    // The same list is read twice with different component counts. The first components agree at 2
    // and the second ones differ, so it is constant as a one-component channel but not as a
    // two-component one.
    EXPECT_EQ(KeyChannel(2, &scene, tables::kObjects, 0, 141).IsConstant(), 0);
    EXPECT_EQ(KeyChannel(1, &scene, tables::kObjects, 0, 141).IsConstant(), 1);  // only the first component counts

    // NaN never equals itself, so two NaN keys count as different values.
    MakeList(142);
    WriteKeys(142, {{0, nan}, {5, nan}});
    EXPECT_EQ(KeyChannel(&scene, 0, 142).IsConstant(), 0);

    MakeList(143);
    WriteKeys(143, {{0, 4.0}});
    EXPECT_EQ(KeyChannel(&scene, 0, 143).IsConstant(), 1);
}

TEST_F(KeyChannelTest, SetKeyIsUndoneAndRedoneAsOneTransaction) {
    MakeList(140, 0.5);
    // Accepting here puts the making of the list into a step of its own. The undo below then
    // removes the keys and leaves the list with its default 0.5.
    scene.Accept("List");
    KeyChannel ch(&scene, 0, 140);
    scene.Begin();
    ch.SetKeyScalar(10, 1.0);
    ch.SetKeyScalar(20, 3.0);
    // This overwrites the key at 10 and adds none, so frame 15 lies midway between 2 and 3, at
    // 2.5.
    ch.SetKeyScalar(10, 2.0);
    scene.Accept("Keys");
    EXPECT_DOUBLE_EQ(ch.EvalScalar(15), 2.5);

    scene.UndoStep();
    // Undo changes the tree beneath the channel, which would otherwise go on using its old key
    // count and spline.
    ch.Reload();
    EXPECT_EQ(ch.GetKeyCount(), 0);
    EXPECT_EQ(ch.EvalScalar(15), 0.5);

    scene.RedoStep();
    ch.Reload();
    EXPECT_EQ(Frames(ch), (std::vector<int>{10, 20}));
    EXPECT_EQ(ch.EvalScalar(10), 2.0);
}

TEST_F(KeyChannelTest, ComponentsBeyondTheChannelReadZero) {
    MakeList(140);
    KeyChannel ch(2, &scene, tables::kObjects, 0, 140);
    const double a[2] = {1.0, 10.0}, b[2] = {3.0, 30.0};
    ch.SetKeyVec2(0, a);
    ch.SetKeyVec2(10, b);
    // The filler 9s show that the third component is written as 0 and not just left alone.
    double out[3] = {9, 9, 9};
    ch.EvalVec3(5, out);
    EXPECT_DOUBLE_EQ(out[0], 2.0);
    EXPECT_DOUBLE_EQ(out[1], 20.0);
    EXPECT_EQ(out[2], 0.0);
    double c[3] = {9, 9, 9};
    const double v3[3] = {5.0, 6.0, 7.0};
    ch.SetKeyVec3(0, v3);
    // The keys at 0 and 10 differ, so the channel is not constant, and the output array must then
    // stay as it was.
    EXPECT_EQ(ch.GetConstVec3(c), 0);
    EXPECT_EQ(c[0], 9.0);
}

// The list lies at element 2 of a table inside the camera row, one index further down than the
// other tests' lists. Reading its count through the scene confirms that the keys arrived at that
// path.
TEST_F(KeyChannelTest, KeyChannel4WorksOneLevelDeeper) {
    scene.NewNodeTab(tables::kObjects, 0, 150);
    GenKey d = {{0.0, 0.0, 0.0}, 0, 1};
    scene.NewListHdr(DT_GENKEY, &d, 32, tables::kObjects, 0, 150, 2);
    KeyChannel4 ch(2, &scene, tables::kObjects, 0, 150, 2);
    const double a[2] = {1.0, 2.0}, b[2] = {3.0, 4.0};
    EXPECT_EQ(ch.SetKeyVec2(20, b), 0);
    // Frame 10 goes in before 20, hence index 0 again. Frame 15 is then halfway in both
    // components: (1 + 3) / 2 = 2 and (2 + 4) / 2 = 3.
    EXPECT_EQ(ch.SetKeyVec2(10, a), 0);
    EXPECT_EQ(scene.Count(tables::kObjects, 0, 150, 2), 2);
    double out[2];
    ch.EvalVec2(15, out);
    EXPECT_DOUBLE_EQ(out[0], 2.0);
    EXPECT_DOUBLE_EQ(out[1], 3.0);
    EXPECT_EQ(ch.GetKeyType(1), 1);

    EXPECT_EQ(ch.DeleteKeys(15, 4), 0);
    EXPECT_EQ(ch.GetKeyCount(), 1);
    EXPECT_EQ(ch.DeleteKeys(0, 8), 0);  // no key is kept
    EXPECT_EQ(ch.GetKeyCount(), 0);
    EXPECT_EQ(scene.Count(tables::kObjects, 0, 150, 2), 0);
}

TEST_F(KeyChannelTest, PathsWithoutAKeyListReadAsEmptyChannels) {
    scene.SetD(4.0, tables::kObjects, 0, 10);  // a datum
    const double p[2] = {1.0, 2.0};
    scene.NewListHdr(DT_PNT, p, 16, tables::kObjects, 0, 11);  // a list of 16-byte elements
    scene.SetValue(DT_PNT, p, 16, tables::kObjects, 0, 11, 0);
    // Four ways of having no key list: a datum, a list with another element size, and two
    // attributes that were never made. Setting a key answers -1, and DeleteKeys answers 0 even
    // with keep set, because there is nowhere to put a key.
    for (int attribute : {10, 11, 12, 999}) {
        KeyChannel ch(&scene, 0, attribute);
        EXPECT_EQ(ch.GetKeyCount(), 0) << attribute;
        EXPECT_EQ(ch.EvalScalar(5), 0.0) << attribute;
        EXPECT_EQ(ch.SetKeyScalar(5, 1.0), -1) << attribute;
        EXPECT_EQ(ch.DeleteKeys(0, 8, 1), 0) << attribute;
        EXPECT_EQ(ch.IsConstant(), 1) << attribute;
    }
    // The datum and the foreign list must come through the refused edits unchanged.
    EXPECT_EQ(scene.GetD(tables::kObjects, 0, 10), 4.0);
    EXPECT_EQ(scene.Count(tables::kObjects, 0, 11), 1);

    // A row that is itself a list of 32-byte elements: a path through it reaches no key
    // list, and a path cut short by -1 binds nothing.
    scene.NewNodeTab(4);
    GenKey d = {{0.0, 0.0, 0.0}, -1, 1};
    scene.NewListHdr(DT_LIS, &d, 32, 4, 0);
    for (int i = 0; i < 3; ++i) {
        GenKey k = {{double(i), 0.0, 0.0}, i, 0};
        scene.SetValue(DT_GENKEY, &k, 32, 4, 0, i);
    }
    KeyChannel through(1, &scene, 4, 0, 1);
    KeyChannel4 through4(1, &scene, 4, 0, 1, 0);
    KeyChannel cut(1, &scene, 4, 0, -1);
    // The cast gives the braced list one pointer type; without it the loop's element type cannot
    // be deduced.
    for (KeyChannel* ch : {&through, static_cast<KeyChannel*>(&through4), &cut}) {
        EXPECT_EQ(ch->GetKeyCount(), 0);
        EXPECT_EQ(ch->EvalScalar(2), 0.0);
        EXPECT_EQ(ch->SetKeyScalar(5, 1.0), -1);
        ch->SetKeyType(0, 1);
        // The range covers frames 0 to 2 of all three elements, so a channel wrongly bound to this
        // row would empty it.
        ch->DeleteKeyRange(0, 10);
    }
    EXPECT_EQ(through.DeleteKeys(0, 8, 1), 0);
    EXPECT_EQ(cut.DeleteKeys(0, 8, 1), 0);
    EXPECT_EQ(scene.Count(4), 1);
    EXPECT_EQ(scene.Count(4, 0), 3);
    GenKey last{};
    scene.GetRaw(&last, 32, 4, 0, 2);
    EXPECT_EQ(last.frame, 2);
    EXPECT_EQ(last.type, 0);
    KeyChannel unbound;
    EXPECT_EQ(unbound.EvalScalar(3), 0.0);
}

TEST_F(KeyChannelTest, ChannelsOfAConstSceneReadTheSameAndChangeNothing) {
    MakeList(140, 7.0);
    WriteKeys(140, {{10, 1.0}, {20, 3.0}});
    scene.NewNodeTab(3, 0, 150);
    GenKey d = {{0.0, 0.0, 0.0}, 0, 1};
    scene.NewListHdr(DT_GENKEY, &d, 32, 3, 0, 150, 2);
    const double a[2] = {1.0, 2.0};
    KeyChannel4(2, &scene, 3, 0, 150, 2).SetKeyVec2(10, a);
    // The const view and the writable channel look at the same tree, so their values can be
    // compared frame by frame.
    const Scene& view = scene;
    KeyChannel writable(&scene, 0, 140);
    KeyChannel read(&view, 0, 140);
    KeyChannel4 read4(2, &view, 3, 0, 150, 2);
    EXPECT_EQ(read.GetKeyCount(), 2);
    for (int f : {0, 10, 15, 20, 30}) EXPECT_EQ(read.EvalScalar(f), writable.EvalScalar(f)) << f;
    EXPECT_EQ(read4.GetKeyCount(), 1);

    // The pending count shows whether an edit was recorded at all, which comparing keys alone
    // would miss if a write stored the same value.
    const int unitsBefore = scene.pending.Count();
    const double b[2] = {5.0, 6.0};
    read.SetKeyScalar(15, 9.0);
    read.SetKeyType(0, 1);
    read.DeleteKeyRange(0, 10);
    read.DeleteKeys(0, 8, 1);
    read4.SetKeyVec2(20, b);
    read4.DeleteKeys(0, 8);
    // Frames reloads the writable channel, so the keys are read from the tree and not from an
    // earlier copy.
    EXPECT_EQ(Frames(writable), (std::vector<int>{10, 20}));
    EXPECT_EQ(writable.GetKeyType(0), 0);
    EXPECT_EQ(scene.Count(3, 0, 150, 2), 1);
    EXPECT_EQ(scene.pending.Count(), unitsBefore);
}

TEST_F(KeyChannelTest, AdvLensChannelsKeepTheKeysTheyWereMadeWith) {
    const int kind = 4;  // seven coefficients
    // Coefficient i has its own channel at attribute 140 + i, with the kind's default in the
    // list's default element. Coefficients without keys therefore evaluate to those defaults.
    for (int i = 0; i < LensKindCoefCount(kind); ++i) MakeList(140 + i, LensKindCoefDefault(kind, i));
    KeyChannel coef0(&scene, 0, 140);
    coef0.SetKeyScalar(0, 0.1);
    coef0.SetKeyScalar(10, 0.3);

    AdvLensChannels before;
    EXPECT_EQ(before.Init(&scene, kind, 0), &before);
    EXPECT_EQ(before.count, 7);
    // The key changes between the two Init calls. The first record must go on answering with 0.3
    // at frame 10, and the second must see 0.5.
    coef0.SetKeyScalar(10, 0.5);
    AdvLensChannels after;
    after.Init(&scene, kind, 0);

    for (int f : {0, 5, 10, 40}) {
        LensParams a, b;
        a.quadratic = b.quadratic = 9.0;
        before.FillLens(f, a);
        after.FillLens(f, b);
        // The slopes are (0.3 - 0.1) / 10 = 0.02 and (0.5 - 0.1) / 10 = 0.04, so frame 5 gives 0.2
        // and 0.3. From frame 10 on the last key holds.
        double old = f >= 10 ? 0.3 : 0.1 + 0.02 * f, now = f >= 10 ? 0.5 : 0.1 + 0.04 * f;
        EXPECT_DOUBLE_EQ(a.coef[0], old) << f;
        EXPECT_DOUBLE_EQ(b.coef[0], now) << f;
        EXPECT_EQ(a.kind, kind);
        EXPECT_EQ(a.quadratic, 9.0);
        EXPECT_EQ(a.coef[3], 1.0);  // eccentricity default
        EXPECT_EQ(a.coef[7], 0.0);  // beyond the kind's count: untouched
    }

    AdvLensChannels classic;
    // Kind 1 has no coefficients, so no channels are made, yet FillLens must still replace the 7
    // with the record's kind.
    classic.Init(&scene, 1, 0);
    EXPECT_EQ(classic.count, 0);
    LensParams lens;
    lens.kind = 7;
    classic.FillLens(3, lens);
    EXPECT_EQ(lens.kind, 1);
    AdvLensChannels unmade;  // destroying a record without channels does nothing
}

// Kinds outside the known ones, such as 13 and -1, have no coefficients. The ones list names the
// coefficients whose default is 1; all others default to 0.
TEST(AdvLensChannelsKinds, CoefficientCountsAndDefaults) {
    struct Case {
        int kind, count;
        std::vector<int> ones;
    } cases[] = {
        {0, 0, {}},        {1, 0, {}},  {2, 8, {}},        {3, 23, {20, 21}}, {4, 7, {3, 4}},
        {5, 14, {11, 12}}, {6, 8, {}},  {7, 23, {20, 21}}, {8, 14, {11, 12}}, {9, 8, {4, 5}},
        {12, 8, {4, 5}},   {13, 0, {}}, {-1, 0, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LensKindCoefCount(c.kind), c.count) << c.kind;
        // The loop starts below the first index and ends at 23, which is beyond even the largest
        // count of 23 coefficients, so out-of-range indices are shown to answer 0.
        for (int i = -1; i < 24; ++i) {
            bool one = std::find(c.ones.begin(), c.ones.end(), i) != c.ones.end();
            EXPECT_EQ(LensKindCoefDefault(c.kind, i), one ? 1.0 : 0.0) << c.kind << " " << i;
        }
    }
}

}  // namespace
