#pragma once
// The read walk of an index path down the node tree, shared by the getters and the type and
// element look-ups. Inline because every getter runs it.

#include "scene/nodetree/nodetab.h"

// Where a read walk ends: at a table, a list (with the index after it) or a datum; all
// null when a row on the way is missing.
struct ReadEnd {
    NodeTab* table = nullptr;
    ListHdr* list = nullptr;
    Datum* datum = nullptr;
    int next = -1;  // the index after a list
};

// Follows path[0 .. n - 1] from tab through tables, up to the first -1.
inline ReadEnd ReadWalk(NodeTab* tab, const int* path, int n) {
    ReadEnd end;
    for (int i = 0; i < n; ++i) {
        int idx = path[i];
        if (idx == -1) break;
        NodeHdr* node = tab->RowAt(idx);
        switch (ClassOf(node)) {
        case NodeClass::kTable: tab = static_cast<NodeTab*>(node); continue;
        case NodeClass::kList:
            end.list = static_cast<ListHdr*>(node);
            end.next = i + 1 < n ? path[i + 1] : -1;
            return end;
        case NodeClass::kDatum: end.datum = static_cast<Datum*>(node); return end;
        case NodeClass::kNone: return end;
        }
    }
    end.table = tab;
    return end;
}
