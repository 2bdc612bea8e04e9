// The scratch entries of the scene written into a window-state entry by name.
#include <cstdio>

#include "scene/nodetree/nodetab.h"
#include "scene/quai.h"

namespace {

struct ScratchWalk {
    WindowStateRef& entry;
    int32_t tag, mask;
    int next;
    int path[4] = {-1, -1, -1, -1};

    void Visit(NodeHdr* node, int depth) {
        if (!node) return;
        NodeTab* table = AsTable(node);
        if (!table && !AsList(node)) return;
        if (ScratchMaster* chain = node->Scratch())
            for (const NodeScratch* s = chain->First(); s; s = s->next) {
                // With mask 0xF0 and tag 0x20 an entry tagged 0x23 is written; a tag with bits
                // outside the mask matches nothing.
                if ((s->tag & mask) != tag) continue;
                char name[32], text[96];
                std::snprintf(name, sizeof name, "scratch%d", next++);
                std::snprintf(text, sizeof text, "%d,%d,%d,%d,%x,%d", path[0], path[1], path[2], path[3],
                              unsigned(s->tag), s->value);
                entry.SetString(name, text);
            }
        // A list's own entries are written above, but its elements are not walked. At depth 4 all
        // path slots are in use, so path[depth] below stays within the array.
        if (!table || depth >= 4) return;
        for (int i = 0; i < table->Rows(); ++i) {
            path[depth] = i;
            Visit(table->RowAt(i), depth + 1);
        }
        // Clears this level's index so that nodes visited later nearer the root show -1 here.
        path[depth] = -1;
    }
};

}  // namespace

int WindowStateRef::SaveScratch(const Scene& scene, int32_t tag, int32_t mask, int first) {
    ScratchWalk walk{*this, tag, mask, first};
    walk.Visit(scene.GetNodeAt(), 0);
    // One past the last number used, or first itself when nothing matched, so another call can
    // continue from it.
    return walk.next;
}
