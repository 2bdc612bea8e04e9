// On/off key lists: reading in both directions, edits, direction changes and searches.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "scene/nodetree/nodetab.h"
#include "scene/nodetree/onoffkeys.h"
#include "tests/support/trackerscene.h"

namespace {

using trackerscene::TrackerSceneTest;
// The top bit of a stored key is its state and the bits below are its frame: 10 | On is a key at
// frame 10 with state on, a bare 20 one at frame 20 with state off.
constexpr uint32_t On = 0x80000000u;

// Each test edits the keys of one new tracker, stored as attribute 1 of row t in table 2. Keys()
// builds a new EnaKeyList each time, so it shows what the scene holds and not what an edited list
// object remembers.
struct EnaKeyListTest : TrackerSceneTest {
    void SetUp() override {
        TrackerSceneTest::SetUp();
        t = NewTracker();
    }
    // Flag 8 empties the list first, since a shorter set of keys would otherwise leave old ones
    // behind it. The elements are written raw because SetStateAt drops keys that change nothing.
    void Load(const std::vector<uint32_t>& keys) {
        EnaKeyList(scene, 2, t, 1).DeleteKeys(0, 8, 0);
        for (size_t i = 0; i < keys.size(); ++i) scene.SetValue(DT_ENAKEY, &keys[i], 4, 2, t, 1, int(i));
    }
    std::vector<uint32_t> Keys() {
        EnaKeyList l(scene, 2, t, 1);
        std::vector<uint32_t> v;
        for (int i = 0; i < l.count; ++i) v.push_back(uint32_t(l.GetKeyFrame(i)) | (l.GetKeyState(i) ? On : 0));
        return v;
    }
    int t = -1;
};

// In direction 0 the last key at or before the frame decides, in direction 1 the first key at or
// after it, and with no such key the state is off. So frame 5 is off forward but on backward,
// where key 10 decides.
TEST_F(EnaKeyListTest, StatesReadInBothDirections) {
    Load({10 | On, 20});
    EnaKeyList l(scene, 2, t, 1);
    const struct {
        int frame, dir, state;
    } cases[] = {
        {9, 0, 0}, {10, 0, 1}, {19, 0, 1}, {20, 0, 0}, {25, 0, 0},
        {5, 1, 1}, {10, 1, 1}, {11, 1, 0}, {20, 1, 0}, {21, 1, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(l.GetStateAt(c.frame, c.dir), c.state) << c.frame << " " << c.dir;
    int pos = -7;
    // A miss still sets pos to where the key would go: 15 belongs at 1, between 10 and 20.
    EXPECT_EQ(l.FindKey(15, &pos), -1);
    EXPECT_EQ(pos, 1);
    EXPECT_EQ(l.FindKey(20, &pos), 1);
    // With no key on the searched side, the search before gives -1 and the search after gives the
    // count, here 2.
    EXPECT_EQ(l.FindAtOrBefore(5), -1);
    EXPECT_EQ(l.FindAtOrAfter(25), 2);
    Load({});
    EnaKeyList e(scene, 2, t, 1);
    EXPECT_EQ(e.FindKey(15, &pos), -1);
    EXPECT_EQ(pos, 0);
    EXPECT_EQ(e.GetStateAt(3, 0), 0);
    EXPECT_EQ(e.GetStateAt(3, 1), 0);
    EXPECT_EQ(e.GetKeyFrame(0), -1);
}

// Setting a state keeps a key only if it differs from what its neighbour already gives in that
// direction. At 15, setting on adds nothing forward, where key 10 is on, but needs a key backward,
// where key 20 is off. Later keys are not tidied: setting off at 15 forward leaves the off key at
// 20.
TEST_F(EnaKeyListTest, EditsAsOneTable) {
    enum Op { Set, Del, Conv };
    const struct Case {
        std::vector<uint32_t> before;
        Op op;
        int a, b, c, d;  // Set: frame, state, dir; Del: frame, flags, dir, result; Conv: toBackward, ref, edge
        std::vector<uint32_t> after;
    } cases[] = {
        {{}, Set, 5, 0, 0, 0, {}},
        {{}, Set, 5, 0, 1, 0, {}},
        {{}, Set, 5, 1, 0, 0, {5 | On}},
        {{}, Set, 5, 1, 1, 0, {5 | On}},
        {{10 | On, 20}, Set, 20, 1, 0, 0, {10 | On}},
        {{10 | On}, Set, 10, 0, 0, 0, {}},
        {{10 | On, 20}, Set, 15, 0, 0, 0, {10 | On, 15, 20}},
        {{10 | On, 20}, Set, 15, 1, 0, 0, {10 | On, 20}},
        {{10 | On, 20}, Set, 15, 1, 1, 0, {10 | On, 15 | On, 20}},
        {{10 | On, 20}, Set, 10, 0, 1, 0, {20}},
        {{10 | On, 20}, Del, 30, 4, 0, 1, {10 | On, 20}},
        {{10 | On, 20}, Del, 15, 0, 0, 0, {10 | On, 20}},
        {{10 | On, 20}, Del, 15, 4, 0, 1, {10 | On}},
        {{10 | On, 20}, Del, 15, 4, 1, 1, {20}},
        {{10 | On, 20}, Del, 0, 8, 0, 1, {}},
        {{10 | On, 20}, Del, 20, 0, 0, 1, {10 | On}},
        {{0 | On}, Conv, 1, 7, 0, 0, {7 | On}},
        // Forward {10 on, 20 off} is on over 10..19: backward keys 9 off, 19 on.
        {{10 | On, 20}, Conv, 1, -1, 99, 0, {9, 19 | On}},
        {{9, 19 | On}, Conv, 0, -1, 99, 0, {10 | On, 20}},
        // Backward ending on at the edge frame: that key goes.
        {{5, 30 | On}, Conv, 0, 12, 30, 0, {6 | On}},
    };
    for (const auto& c : cases) {
        Load(c.before);
        EnaKeyList l(scene, 2, t, 1);
        if (c.op == Set) l.SetStateAt(c.a, c.b, c.c);
        // Without flags only a key on the exact frame goes, and a miss returns 0. Flag 4 clears
        // one side: from 15, forward removes 20 and backward removes 10. It returns 1 even from
        // 30, where nothing is left to remove.
        if (c.op == Del) {
            EXPECT_EQ(l.DeleteKeys(c.a, c.b, c.c), c.d);
        }
        if (c.op == Conv) l.ConvertDirection(c.a, c.b, c.c);
        EXPECT_EQ(Keys(), c.after) << "case " << (&c - cases);
        EXPECT_EQ(l.count, int(c.after.size()));
    }
}

TEST_F(EnaKeyListTest, AListOfAConstSceneReadsTheSameAndIsLeftAlone) {
    Load({10 | On, 20});
    const Scene& view = scene;
    EnaKeyList l(view, 2, t, 1);
    EXPECT_EQ(l.count, 2);
    for (int f : {5, 10, 15, 20, 25})
        for (int dir : {0, 1})
            EXPECT_EQ(l.GetStateAt(f, dir), EnaKeyList(scene, 2, t, 1).GetStateAt(f, dir)) << f << " " << dir;
    // On a writable list these calls would add keys, remove them or move them; through a const
    // scene they do nothing and the deletions return 0.
    l.SetStateAt(15, 0, 0);
    l.SetStateAt(30, 1, 0);
    EXPECT_EQ(l.DeleteKeys(10, 0, 0), 0);
    EXPECT_EQ(l.DeleteKeys(0, 8, 0), 0);
    l.ConvertDirection(1, 10, 20);
    EXPECT_EQ(Keys(), (std::vector<uint32_t>{10 | On, 20}));
}

// The keys are on over 3..7 and 12..39. A backward list reading the same has 2 off, 7 on, 11 off
// and 39 on, and converting back must restore the first keys exactly.
TEST_F(EnaKeyListTest, ConvertedListsReadTheSame) {
    Load({3 | On, 8, 12 | On, 40});
    std::vector<int> fwd;
    for (int f = 0; f < 50; ++f) fwd.push_back(EnaKeyList(scene, 2, t, 1).GetStateAt(f, 0));
    EnaKeyList(scene, 2, t, 1).ConvertDirection(1, -1, 99);
    for (int f = 0; f < 50; ++f) EXPECT_EQ(EnaKeyList(scene, 2, t, 1).GetStateAt(f, 1), fwd[size_t(f)]) << f;
    EnaKeyList(scene, 2, t, 1).ConvertDirection(0, -1, 99);
    EXPECT_EQ(Keys(), (std::vector<uint32_t>{3 | On, 8, 12 | On, 40}));
}

// Keys are 4 bytes wide, so a list of 8-byte elements cannot be read as keys even under the right
// type code. It counts as empty, and edits must not write narrow keys into it.
TEST_F(EnaKeyListTest, AListOfAnotherElementSizeReadsEmptyAndIsLeftAlone) {
    const uint64_t d = 0;
    scene.NewListHdr(DT_ENAKEY, &d, 8, 2, t, 1);
    const uint64_t v = 10 | On;
    scene.SetValue(DT_ENAKEY, &v, 8, 2, t, 1, 0);
    EnaKeyList l(scene, 2, t, 1);
    EXPECT_EQ(l.count, 0);
    EXPECT_EQ(l.GetStateAt(20, 0), 0);
    l.SetStateAt(5, 1, 0);
    EXPECT_EQ(l.DeleteKeys(0, 8, 0), 0);
    EXPECT_EQ(scene.Count(2, t, 1), 1);
    EXPECT_EQ(static_cast<const ListHdr*>(scene.GetNodeAt(2, t, 1))->ElemSize(), 8);
}

}  // namespace
