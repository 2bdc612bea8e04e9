#pragma once
// The walk over an object and its hierarchy descendants, depth first, children in list
// order. Child lists come from files and may loop: each row is visited once at most.

#include "base/dynarray.h"
#include "scene/quascene.h"

// visit(row) returns whether the row's children are to be visited.
template <class Visit>
void WalkObjectTree(const ObjectAccess& access, int obj, Visit visit) {
    const int rows = access.GetCount();
    if (obj < 0 || obj >= rows) return;
    DynArray<uint8_t> seen;
    seen.Resize(rows);
    seen.ZeroFill();
    IntVec stack;
    stack.Push(obj);
    while (stack.Count() > 0) {
        const int o = stack[stack.Count() - 1];
        stack.Resize(stack.Count() - 1);
        if (seen[o]) continue;
        seen[o] = 1;
        if (!visit(o)) continue;
        for (int i = access.GetHierChildCount(o) - 1; i >= 0; --i) {
            const int c = access.GetHierChild(o, i);
            if (c >= 0 && c < rows && !seen[c]) stack.Push(c);
        }
    }
}
