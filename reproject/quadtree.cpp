/*
 * Builds quad-trees of rectangles by entry index and answers nearest-point lookups over one kind
 * of them. Insertion passes from InsertAt to InsertSplit to InsertChild and back to InsertAt one
 * level down, until the entry rests in a leaf or on a split node's own level; a leaf that splits
 * sends its entries the same way. Nodes and blocks come from slabs that live until FreePools,
 * while blocks emptied by a split are reused through a free list. EdgePointTree must be filled by
 * Build before Nearest can find anything.
 */
#include "reproject/quadtree.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/clocale.h"

namespace {

// Items per allocation; nodes and blocks have separate slabs.
constexpr int kSlab = 1000;
// Coincident zero-size boxes would split until the node size underflows: below this depth
// a node keeps every entry on its own level.
constexpr int kMaxDepth = 32;

// No constructor runs on the items, which works because T is a plain struct of numbers and
// pointers.
template <class T>
T* NewSlab() {
    void* p = std::calloc(kSlab, sizeof(T));
    if (!p) throw std::bad_alloc();
    return static_cast<T*>(p);
}

// The fraction of [lo, hi] that [a, b] covers; NaN for a node of zero size.
double Cover(double a, double b, double lo, double hi) { return (std::fmin(b, hi) - std::fmax(a, lo)) / (hi - lo); }

// "At least half", a fraction that is not a number counting as such.
bool HalfOrMore(double f) { return !(f < 0.5); }

}  // namespace

QuadTree::QuadTree() = default;

QuadTree::~QuadTree() { FreePools(); }

// Frees whole slabs, so node and block pointers taken from the tree are dead afterwards. The free
// list has to be cleared too, or the next TakeBlock would hand out a block from freed memory.
void QuadTree::FreePools() {
    for (QuadNode* s : nodeSlabs_) std::free(s);
    for (EntryBlock* s : blockSlabs_) std::free(s);
    nodeSlabs_.clear();
    blockSlabs_.clear();
    nodesLeft_ = blocksLeft_ = 0;
    freeBlocks_ = nullptr;
    root = nullptr;
    nodeCount = liveBlocks = 0;
}

QuadNode* QuadTree::NewNode(const QuadBox& box) {
    if (nodesLeft_ == 0) {
        nodeSlabs_.push_back(NewSlab<QuadNode>());
        nodesLeft_ = kSlab;
    }
    // A slab is used from its back: the first node is index 999, and at 0 left the next call adds
    // a slab. Older slabs never move, so node pointers stay valid while the tree grows.
    QuadNode* n = nodeSlabs_.back() + --nodesLeft_;
    std::memset(static_cast<void*>(n), 0, sizeof(QuadNode));
    n->box = box;
    ++nodeCount;
    return n;
}

EntryBlock* QuadTree::TakeBlock() {
    EntryBlock* b;
    if (freeBlocks_) {
        b = freeBlocks_;
        freeBlocks_ = b->next;
    } else {
        if (blocksLeft_ == 0) {
            blockSlabs_.push_back(NewSlab<EntryBlock>());
            blocksLeft_ = kSlab;
        }
        b = blockSlabs_.back() + --blocksLeft_;
    }
    // 0 is a valid entry index, so neither zeroed memory nor a reused block's old contents can
    // mark free slots.
    for (int& e : b->entry) e = -1;
    b->next = nullptr;
    ++liveBlocks;
    return b;
}

void QuadTree::ReturnBlock(EntryBlock* block) {
    block->next = freeBlocks_;
    freeBlocks_ = block;
    --liveBlocks;
}

// The depth limit counts from the node passed in. The entry must not be negative, since negative
// values mean a free slot.
void QuadTree::Insert(QuadNode* node, int entry) { InsertAt(node, entry, EntryBox(entry), 0); }

void QuadTree::InsertAt(QuadNode* node, int entry, const QuadBox& b, int depth) {
    if (node->split || depth >= kMaxDepth) {
        if (node->split) return InsertSplit(node, entry, b, depth);
        // At the depth limit the leaf grows its chain instead of splitting.
    } else {
        // A node straight from NewNode, such as the root, has no block yet; children made by
        // InsertChild bring one.
        if (!node->head) node->head = TakeBlock();
        EntryBlock* block = node->head;
        for (int& e : block->entry)
            if (e < 0) {
                e = entry;
                return;
            }
        if (!block->next) {
            node->split = 1;
            // The full block is detached before its entries are placed again; left attached, it
            // would list them a second time on this level.
            node->head = nullptr;
            for (int e : block->entry) InsertSplit(node, e, EntryBox(e), depth);
            // Returned only after the loop, because the inserts take blocks themselves and could
            // reset this one to -1 while it is still being read.
            ReturnBlock(block);
            return InsertSplit(node, entry, b, depth);
        }
    }
    PutOnLevel(node, entry);
}

// New blocks go in front, so only the head can have free slots and the rest of the chain needs no
// search. Thirteen entries on a split node's level make blocks of 1, 6 and 6.
void QuadTree::PutOnLevel(QuadNode* node, int entry) {
    // The head block's first free entry, or a new head.
    EntryBlock* head = node->head;
    if (head)
        for (int& e : head->entry)
            if (e < 0) {
                e = entry;
                return;
            }
    EntryBlock* fresh = TakeBlock();
    fresh->entry[0] = entry;
    fresh->next = head;
    node->head = fresh;
}

// The comparisons with the centre are strict, so a box that touches a centre line counts as
// straddling it. Take a node spanning 0 to 8 in x and a box lying in one half in y: from 3 to 5 it
// covers 0.25 and goes to both sides, from 2 to 6 it covers 0.5 and stays here.
void QuadTree::InsertSplit(QuadNode* node, int entry, const QuadBox& b, int depth) {
    const QuadBox& n = node->box;
    const double cx = 0.5 * (n.minX + n.maxX), cy = 0.5 * (n.minY + n.maxY);
    const double fx = Cover(b.minX, b.maxX, n.minX, n.maxX), fy = Cover(b.minY, b.maxY, n.minY, n.maxY);
    auto level = [&] { PutOnLevel(node, entry); };
    auto column = [&](int lower, int upper) {  // the box lies in one half in x
        if (b.maxY < cy)
            InsertChild(node, lower, entry, b, depth);
        else if (b.minY > cy)
            InsertChild(node, upper, entry, b, depth);
        else if (HalfOrMore(fy))
            level();
        else {
            InsertChild(node, lower, entry, b, depth);
            InsertChild(node, upper, entry, b, depth);
        }
    };
    // A box across both centre lines stays on this level however small it is, so an entry goes to
    // at most two children of a node.
    if (b.maxX < cx)
        column(0, 2);
    else if (b.minX > cx)
        column(1, 3);
    else if (b.maxY < cy) {
        if (HalfOrMore(fx))
            level();
        else {
            InsertChild(node, 0, entry, b, depth);
            InsertChild(node, 1, entry, b, depth);
        }
    } else if (b.minY > cy) {
        if (HalfOrMore(fx))
            level();
        else {
            InsertChild(node, 2, entry, b, depth);
            InsertChild(node, 3, entry, b, depth);
        }
    } else
        level();
}

// The centre is computed exactly as in InsertSplit, so the quadrant agrees with the side chosen
// there. A missing child is created as a leaf already holding the entry; quadrants nothing reaches
// stay null.
void QuadTree::InsertChild(QuadNode* node, int k, int entry, const QuadBox& b, int depth) {
    if (node->child[k]) return InsertAt(node->child[k], entry, b, depth + 1);
    const QuadBox& n = node->box;
    const double cx = 0.5 * (n.minX + n.maxX), cy = 0.5 * (n.minY + n.maxY);
    QuadBox q;
    q.minX = k & 1 ? cx : n.minX;
    q.maxX = k & 1 ? n.maxX : cx;
    q.minY = k & 2 ? cy : n.minY;
    q.maxY = k & 2 ? n.maxY : cy;
    QuadNode* c = NewNode(q);
    c->head = TakeBlock();
    c->head->entry[0] = entry;
    node->child[k] = c;
}

namespace {

// An entry placed in two children is counted in both, so the total can exceed the number inserted.
struct Walk {
    int entries = 0, blocks = 0, emptyBlocks = 0;
    // D(N) = 1 + sum D(child) / 4; T(N) = entries on N's level + sum T(child) / 4.
    void Node(const QuadNode* n, double& depth, double& tests) {
        int here = 0;
        for (const EntryBlock* b = n->head; b; b = b->next) {
            ++blocks;
            int used = 0;
            for (int e : b->entry)
                if (e >= 0) ++used;
            if (used == 0) ++emptyBlocks;
            here += used;
        }
        entries += here;
        double d = 0.0, t = 0.0;
        for (const QuadNode* c : n->child)
            if (c) {
                double cd = 0.0, ct = 0.0;
                Node(c, cd, ct);
                d += cd;
                t += ct;
            }
        // A missing child adds 0 but keeps its quarter of the weight. A root with 4 entries on its
        // level and two leaves holding 6 and 2 gives depth 1 + 2 / 4 = 1.5 and tests 4 + 8 / 4 =
        // 6.
        depth = 1.0 + d / 4.0;
        tests = here + t / 4.0;
    }
};

}  // namespace

QuadTree::Stats QuadTree::Statistics() const {
    Stats s;
    if (!root) return s;
    Walk w;
    w.Node(root, s.averageDepth, s.averageTests);
    s.entries = w.entries;
    s.blocks = w.blocks;
    s.emptyBlocks = w.emptyBlocks;
    return s;
}

int QuadTree::DumpNodes(std::FILE* f, const QuadNode* node, int indent,
                        void (*entryLine)(std::FILE*, const QuadTree&, const QuadNode&, int, int)) const {
    if (!node) return 0;
    const QuadBox& b = node->box;
    std::fprintf(f, "%*sNode %llx Center %g,%g size %g,%g\n", indent, "",
                 static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(node)), 0.5 * (b.minX + b.maxX),
                 0.5 * (b.minY + b.maxY), b.maxX - b.minX, b.maxY - b.minY);
    std::fprintf(f, "%*s    Range X: %g..%g Y: %g..%g  On-level:\n", indent, "", b.minX, b.maxX, b.minY, b.maxY);
    int written = 0;
    for (const EntryBlock* blk = node->head; blk; blk = blk->next)
        for (int e : blk->entry) {
            // Slots fill from the front and are not freed singly, so the first negative one ends
            // this block.
            if (e < 0) break;
            entryLine(f, *this, *node, e, indent);
            ++written;
        }
    for (const QuadNode* c : node->child) written += DumpNodes(f, c, indent + 2, entryLine);
    return written;
}

// Reversed bounds, minimum above maximum, stand for a tree without points.
EdgePointTree::EdgePointTree() { bounds = {1e30, 1e30, -1e30, -1e30}; }

QuadBox EdgePointTree::EntryBox(int entry) const {
    const Point& p = points[size_t(entry)];
    return {p.x - radius, p.y - radius, p.x + radius, p.y + radius};
}

// Replaces any earlier tree. The input must not point into the points member, which is overwritten
// from it.
void EdgePointTree::Build(const Point* pts, int count, double r) {
    FreePools();
    radius = r;
    bounds = {1e30, 1e30, -1e30, -1e30};
    for (int i = 0; i < count; ++i) {
        bounds.minX = std::fmin(bounds.minX, pts[i].x);
        bounds.maxX = std::fmax(bounds.maxX, pts[i].x);
        bounds.minY = std::fmin(bounds.minY, pts[i].y);
        bounds.maxY = std::fmax(bounds.maxY, pts[i].y);
    }
    // With no points the bounds are still reversed and are left so; no query lies in such a root
    // box, and Nearest answers -1.
    if (bounds.minX <= bounds.maxX) {
        bounds.minX -= r;
        bounds.minY -= r;
        bounds.maxX += r;
        bounds.maxY += r;
    }
    root = NewNode(bounds);
    // Has to come before the inserts, because EntryBox reads the stored points.
    points.assign(pts, pts + count);
    for (int i = 0; i < count; ++i) Insert(root, i);
}

// Follows one child per level without backtracking. A point closer than the radius has a square
// containing the query, and that square's entry sits in the quadrant walked into or on a node
// above it.
int EdgePointTree::Nearest(const Point& q, double& d2) const {
    double best = radius * radius;
    d2 = best;
    if (!root) return -1;
    const QuadBox& rb = root->box;
    // The root box is the points' bounds grown by the radius, so nothing outside it can have a
    // match. The negated test also turns away NaN coordinates.
    if (!(q.x >= rb.minX && q.x <= rb.maxX && q.y >= rb.minY && q.y <= rb.maxY)) return -1;
    int result = -1;
    for (const QuadNode* n = root; n;) {
        for (const EntryBlock* b = n->head; b; b = b->next)
            for (int e : b->entry) {
                if (e < 0) break;
                const Point& p = points[size_t(e)];
                const double d = (q.x - p.x) * (q.x - p.x) + (q.y - p.y) * (q.y - p.y);
                // With radius 2, best starts at 4: a point 1.5 away gives 2.25 and is taken, and
                // later ones must beat 2.25. On a tie the point met first stays.
                if (d < best) {
                    best = d;
                    result = e;
                }
            }
        const double cx = 0.5 * (n->box.minX + n->box.maxX), cy = 0.5 * (n->box.minY + n->box.maxY);
        // Uses the same bits as InsertChild. A query on a centre line goes right or up, which
        // loses nothing because squares touching the line were treated as straddling it.
        n = n->child[(q.x >= cx ? 1 : 0) + (q.y >= cy ? 2 : 0)];
    }
    d2 = best;
    return result;
}

void EdgePointTree::Dump(const char* path) const {
    std::FILE* f = path ? std::fopen(path, "w") : nullptr;
    if (!f) return;
    CLocaleScope scope;
    auto line = [](std::FILE* out, const QuadTree& tree, const QuadNode& node, int e, int indent) {
        // The cast holds because DumpNodes passes on the tree it was called on, here an
        // EdgePointTree.
        const Point& p = static_cast<const EdgePointTree&>(tree).points[size_t(e)];
        const QuadBox& b = node.box;
        const bool inside = p.x >= b.minX && p.x <= b.maxX && p.y >= b.minY && p.y <= b.maxY;
        const double cx = 0.5 * (b.minX + b.maxX), cy = 0.5 * (b.minY + b.maxY);
        std::fprintf(out, "%*s    edge %d at %g,%g    %s%s\n", indent, "", e, p.x, p.y,
                     inside ? "" : " NON-OVERLAPPING! (error)", p.x != cx && p.y != cy ? " IN 1 QUADRANT" : "");
    };
    // Counts listed instances, so points entered in two children can make it larger than the
    // number of points.
    const int written = DumpNodes(f, root, 0, line);
    const Stats s = Statistics();
    std::fprintf(f, "Counted %d edge instances of %d\n", written, int(points.size()));
    std::fprintf(f, "Average depth %g\n", s.averageDepth);
    std::fprintf(f, "Average tests %g\n", s.averageTests);
    std::fprintf(f, "Total quads %d\n", nodeCount);
    std::fprintf(f, "Total edgept %d\n", int(points.size()));
    std::fprintf(f, "Total edge blocks %d\n", liveBlocks);
    std::fprintf(f, "Empty edge blocks %d\n", s.emptyBlocks);
    std::fclose(f);
}
