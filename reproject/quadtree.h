#pragma once
// Quad-trees over axis-aligned rectangles whose entries are indices into an outside array:
// the view shifter's face tree and the matte pass's edge-point tree. Leaves hold six
// entries and split on the seventh; an entry straddling a centre line stays on the node
// when it covers at least half of it in that direction, else it goes to both children.

#include <cstdio>
#include <vector>

struct QuadBox {
    double minX = 0.0, minY = 0.0, maxX = 0.0, maxY = 0.0;
};

inline constexpr int kQuadBlockEntries = 6;

struct EntryBlock {
    int entry[kQuadBlockEntries];  // -1 = free
    EntryBlock* next;
};

// Child k covers the quadrant with bit 0 = right half (x >= centre), bit 1 = upper half.
struct QuadNode {
    QuadBox box;
    QuadNode* child[4];
    EntryBlock* head;
    int split;
};

class QuadTree {
public:
    QuadTree();
    virtual ~QuadTree();
    QuadTree(const QuadTree&) = delete;
    QuadTree& operator=(const QuadTree&) = delete;

    // A zero-filled node with the box.
    QuadNode* NewNode(const QuadBox& box);
    void Insert(QuadNode* node, int entry);

    QuadNode* root = nullptr;
    int nodeCount = 0;   // nodes handed out
    int liveBlocks = 0;  // blocks handed out and not returned

    struct Stats {
        int entries = 0;
        int blocks = 0;
        int emptyBlocks = 0;
        double averageDepth = 0.0;
        double averageTests = 0.0;
    };
    Stats Statistics() const;

protected:
    virtual QuadBox EntryBox(int entry) const = 0;
    // Writes the tree depth first, calling entryLine for every entry on a node's level;
    // answers the entries written.
    int DumpNodes(std::FILE* f, const QuadNode* node, int indent,
                  void (*entryLine)(std::FILE*, const QuadTree&, const QuadNode&, int entry, int indent)) const;
    void FreePools();

private:
    EntryBlock* TakeBlock();
    void ReturnBlock(EntryBlock* block);
    void InsertSplit(QuadNode* node, int entry, const QuadBox& b, int depth);
    void PutOnLevel(QuadNode* node, int entry);
    void InsertAt(QuadNode* node, int entry, const QuadBox& b, int depth);
    void InsertChild(QuadNode* node, int k, int entry, const QuadBox& b, int depth);

    std::vector<QuadNode*> nodeSlabs_;
    int nodesLeft_ = 0;
    std::vector<EntryBlock*> blockSlabs_;
    int blocksLeft_ = 0;
    EntryBlock* freeBlocks_ = nullptr;
};

// Edge pixels, each entered as the square of the search radius around it; answers the
// nearest point strictly closer than the radius.
class EdgePointTree : public QuadTree {
public:
    struct Point {
        double x = 0.0, y = 0.0;
    };
    EdgePointTree();

    void Build(const Point* points, int count, double radius);
    // The index of the nearest point closer than the radius, or -1; d2 gets its squared
    // distance (the radius squared when none).
    int Nearest(const Point& q, double& d2) const;
    // A developer dump; nothing happens when the file cannot be made.
    void Dump(const char* path) const;

    double radius = 0.0;
    QuadBox bounds;
    std::vector<Point> points;

protected:
    QuadBox EntryBox(int entry) const override;
};
