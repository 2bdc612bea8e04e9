/*
 * Builds small trees whose shape can be worked out by hand, then walks the nodes and their block
 * chains to see where each entry ended up. Boxes go in through an index-only insert, and the tree
 * asks back for the box of an index, so a box has to be stored before its entry is inserted. One
 * entry may sit in several nodes, which is why the walkers search whole subtrees. The edge point
 * tree is checked against a brute force search, at the limits of its search radius, and through
 * the text of its dump.
 */
#include "reproject/quadtree.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "tests/support/commalocale.h"

namespace {

// Entries with explicit boxes, as the face tree has.
class BoxTree : public QuadTree {
public:
    // The root has to exist before the first Add, which hands it to Insert.
    explicit BoxTree(const QuadBox& rootBox) { root = NewNode(rootBox); }
    int Add(const QuadBox& b) {
        boxes.push_back(b);
        // Insert receives only the index and gets the box through EntryBox, so the push_back above
        // has to come first.
        Insert(root, int(boxes.size()) - 1);
        return int(boxes.size()) - 1;
    }
    std::vector<QuadBox> boxes;

protected:
    QuadBox EntryBox(int e) const override { return boxes[size_t(e)]; }
};

// Searches the node's own blocks, then the children. A null node gives false, so child pointers
// can be passed unchecked.
bool InSubtree(const QuadNode* n, int e) {
    if (!n) return false;
    for (const EntryBlock* b = n->head; b; b = b->next)
        for (int x : b->entry)
            if (x == e) return true;
    for (const QuadNode* c : n->child)
        if (InSubtree(c, e)) return true;
    return false;
}

// Entries on this node only, in block chain order. Unused slots hold a value below 0 and are
// skipped; a null node gives an empty list.
std::vector<int> LevelEntries(const QuadNode* n) {
    std::vector<int> out;
    for (const EntryBlock* b = n ? n->head : nullptr; b; b = b->next)
        for (int e : b->entry)
            if (e >= 0) out.push_back(e);
    return out;
}

TEST(QuadTree, SeventhEntrySplitsAndReusesTheLeafsBlock) {
    BoxTree t({0, 0, 100, 100});
    // Six boxes between x = 10 and 16, all left of and below the centre (50, 50), so the later
    // split moves every one of them to child 0.
    for (int i = 0; i < 6; ++i) t.Add({10.0 + i, 10, 11.0 + i, 11});
    EXPECT_EQ(t.root->split, 0);
    EXPECT_EQ(t.liveBlocks, 1);
    const EntryBlock* leafBlock = t.root->head;
    t.Add({80, 80, 81, 81});  // quadrant 3
    EXPECT_EQ(t.root->split, 1);
    EXPECT_EQ(t.root->head, nullptr);
    ASSERT_NE(t.root->child[0], nullptr);
    EXPECT_EQ(LevelEntries(t.root->child[0]), (std::vector<int>{0, 1, 2, 3, 4, 5}));
    ASSERT_NE(t.root->child[3], nullptr);
    EXPECT_EQ(t.root->child[3]->head, leafBlock);  // the returned block is taken first
    EXPECT_EQ(LevelEntries(t.root->child[3]), std::vector<int>{6});
    // Child 0 holds its six entries in one block and child 3 reuses the root's, which makes two.
    // Children are created on demand: the root and two of four make three nodes.
    EXPECT_EQ(t.liveBlocks, 2);
    EXPECT_EQ(t.nodeCount, 3);
    const QuadBox& q3 = t.root->child[3]->box;
    EXPECT_EQ(q3.minX, 50);
    EXPECT_EQ(q3.maxX, 100);
    EXPECT_EQ(q3.minY, 50);
    EXPECT_EQ(q3.maxY, 100);
}

TEST(QuadTree, StraddlersStayOrAreCopiedByTheirCover) {
    // Seven equal boxes inside quadrant 3 force the root to split and leave its own level empty,
    // so the next box is placed by a split root.
    auto splitTree = [] {
        auto t = std::make_unique<BoxTree>(QuadBox{0, 0, 100, 100});
        for (int i = 0; i < 7; ++i) t->Add({80, 80, 81, 81});
        return t;
    };
    const struct {
        QuadBox b;
        bool onLevel;
        // Children that must hold the entry: bit 0 of the number is the right half, bit 1 the
        // upper half.
        std::vector<int> children;
    } cases[] = {
        {{10, 20, 20, 80}, true, {}},       // left half, 60 % of the height across the centre
        {{10, 30, 20, 70}, false, {0, 2}},  // 40 %: both children
        {{10, 25, 20, 75}, true, {}},       // exactly half counts as at least half
        {{25, 60, 75, 70}, true, {}},       // the same across the width
        {{70, 30, 80, 70}, false, {1, 3}},  // the same in the right half
        {{10, 10, 50, 20}, false, {0, 1}},  // max x on the centre line straddles; 40 % wide
        {{20, 10, 80, 20}, true, {}},       // 60 % wide below the centre
        {{20, 60, 45, 70}, false, {2}},     // one quadrant
        {{40, 40, 60, 60}, true, {}},       // both centre lines
    };
    for (const auto& k : cases) {
        auto t = splitTree();
        const int before = t->Statistics().entries;
        const int e = t->Add(k.b);
        const std::vector<int> level = LevelEntries(t->root);
        EXPECT_EQ(!level.empty() && level[0] == e, k.onLevel) << k.b.minX << "," << k.b.minY;
        std::vector<int> got;
        for (int c = 0; c < 4; ++c)
            if (InSubtree(t->root->child[c], e)) got.push_back(c);
        EXPECT_EQ(got, k.children) << k.b.minX << "," << k.b.minY;
        // A lower bound, because a copy may be divided again further down and then counts more
        // than once.
        EXPECT_GE(t->Statistics().entries - before, std::max<int>(1, int(k.children.size())));
    }
}

TEST(QuadTree, CoincidentZeroSizeBoxesEndAtTheDepthLimit) {
    BoxTree t({0, 0, 1, 1});
    // The corner (0, 0) falls in child 0 at every split, so splitting can't separate these boxes
    // and only the depth limit ends it.
    for (int i = 0; i < 20; ++i) t.Add({0, 0, 0, 0});
    // One lower-left child a level down to depth 32, whose leaf keeps them all.
    EXPECT_EQ(t.nodeCount, 33);
    const QuadNode* n = t.root;
    int depth = 0;
    for (; n->child[0]; n = n->child[0]) ++depth;
    EXPECT_EQ(depth, 32);
    // Each level halves the width of 1, so after 32 levels it is 2^-32.
    EXPECT_EQ(n->box.maxX, std::ldexp(1.0, -32));
    EXPECT_EQ(LevelEntries(n).size(), 20u);
    EXPECT_EQ(t.Statistics().entries, 20);
}

TEST(QuadTree, StatisticsByHand) {
    BoxTree t({0, 0, 100, 100});
    for (int i = 0; i < 6; ++i) t.Add({10, 10, 11, 11});
    t.Add({40, 40, 60, 60});  // on the root's level
    // Root: one entry on its level, child 0 with six: D = 1 + 1/4, T = 1 + 6/4.
    const QuadTree::Stats s = t.Statistics();
    EXPECT_EQ(s.entries, 7);
    // A child weighs a quarter of its parent, and the three quadrants without a node add nothing.
    EXPECT_DOUBLE_EQ(s.averageDepth, 1.25);
    EXPECT_DOUBLE_EQ(s.averageTests, 2.5);
    EXPECT_EQ(s.blocks, 2);
    EXPECT_EQ(s.emptyBlocks, 0);
}

TEST(EdgePointTree, EmptyAndRadiusEdges) {
    EdgePointTree none;
    double d2 = 0;
    EXPECT_EQ(none.Nearest({0, 0}, d2), -1);
    none.Build(nullptr, 0, 2.0);
    EXPECT_EQ(none.Nearest({0, 0}, d2), -1);

    EdgePointTree one;
    const EdgePointTree::Point p{10, 10};
    one.Build(&p, 1, 2.0);
    EXPECT_EQ(one.Nearest({12, 10}, d2), -1);  // exactly at the radius
    // A failed search leaves d2 at the squared radius, 2 * 2 = 4, because a point must be strictly
    // nearer than that to count.
    EXPECT_EQ(d2, 4.0);
    EXPECT_EQ(one.Nearest({11.999, 10}, d2), 0);
    EXPECT_NEAR(d2, 1.999 * 1.999, 1e-12);
    EXPECT_EQ(one.Nearest({12.0, 12.0}, d2), -1);  // on the border, inside the root, too far
    // The root box is the points' bounds grown by the radius, so here it ends at x = 12.
    EXPECT_EQ(one.Nearest({12.5, 10}, d2), -1);    // outside the root box
}

TEST(EdgePointTree, NearestMatchesBruteForce) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> u(0.0, 500.0);
    std::vector<EdgePointTree::Point> pts(3000);
    for (auto& p : pts) p = {u(rng), u(rng)};
    const double r = 4.0;
    EdgePointTree t;
    t.Build(pts.data(), int(pts.size()), r);
    EXPECT_GT(t.nodeCount, 100);
    int found = 0;
    for (int q = 0; q < 5000; ++q) {
        const EdgePointTree::Point x{u(rng), u(rng)};
        int want = -1;
        // Starts at the squared radius with a strict compare, as the tree does, so index and
        // distance can be compared exactly even when nothing is found.
        double best = r * r;
        for (size_t i = 0; i < pts.size(); ++i) {
            const double d = (x.x - pts[i].x) * (x.x - pts[i].x) + (x.y - pts[i].y) * (x.y - pts[i].y);
            if (d < best) {
                best = d;
                want = int(i);
            }
        }
        double d2 = 0;
        ASSERT_EQ(t.Nearest(x, d2), want) << q;
        EXPECT_EQ(d2, best);
        found += want >= 0;
    }
    // Keeps the test from passing on misses alone: a circle of radius 4 holds about 3000 * 50 /
    // 250000 = 0.6 points on average, so nearly half the queries should hit.
    EXPECT_GT(found, 1000);
}

TEST(EdgePointTree, DumpLinesLocaleFree) {
    CommaLocale comma;
    const EdgePointTree::Point pts[] = {{1.5, 2}, {3, 4}};
    EdgePointTree t;
    t.Build(pts, 2, 0.5);
    const std::string path = testing::TempDir() + "edgetree_dump.txt";
    t.Dump(path.c_str());
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    std::string text = ss.str();
    const size_t id = text.find("Node ") + 5;
    // The text after "Node " is not fixed by the test, so it is replaced before the comparison.
    text.replace(id, text.find(' ', id) - id, "ID");
    EXPECT_EQ(text,
              "Node ID Center 2.25,3 size 2.5,3\n"
              "    Range X: 1..3.5 Y: 1.5..4.5  On-level:\n"
              "    edge 0 at 1.5,2     IN 1 QUADRANT\n"
              "    edge 1 at 3,4     IN 1 QUADRANT\n"
              "Counted 2 edge instances of 2\n"
              "Average depth 1\n"
              "Average tests 2\n"
              "Total quads 1\n"
              "Total edgept 2\n"
              "Total edge blocks 1\n"
              "Empty edge blocks 0\n");
    std::remove(path.c_str());
    t.Dump("/nonexistent-folder/dump.txt");  // nothing happens
}

}  // namespace
