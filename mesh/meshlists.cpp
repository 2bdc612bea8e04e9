// Mesh list helpers over the scene's nodes.
#include "mesh/meshlists.h"

#include <cstring>

#include "scene/quascene.h"
#include "scene/tables.h"

namespace meshlists {

// Finds a mesh's attribute list only when node class and element size both match, so that callers
// can cast its elements, and replaces or empties lists through the scene.
const ListHdr* Find(const QuaScene& sc, int m, int a, int elemSize) {
    const NodeHdr* node = sc.GetNodeAt(tables::kMeshes, m, a);
    if (ClassOf(node) != NodeClass::kList) return nullptr;
    const ListHdr* list = static_cast<const ListHdr*>(node);
    return list->ElemSize() == elemSize ? list : nullptr;
}

int Count(const QuaScene& sc, int m, int a, int elemSize) {
    const ListHdr* list = Find(sc, m, a, elemSize);
    return list ? list->Count() : 0;
}

// The list is filled while still detached, so the scene receives it complete. Null data skips the
// copy.
void Replace(QuaScene& sc, int m, int a, int type, const void* dflt, int elemSize, const void* data, int n) {
    auto* list = new ListHdr(type, dflt, elemSize);
    list->GrowTo(n);
    if (n > 0 && data) std::memcpy(list->ElemAddress(0), data, size_t(n) * size_t(elemSize));
    sc.SetNodeAt(list, tables::kMeshes, m, a);
}

void Empty(QuaScene& sc, int m, int a) {
    const int n = sc.Count(tables::kMeshes, m, a);
    if (n > 0) sc.DeleteAt(n, tables::kMeshes, m, a, 0);
}

}  // namespace meshlists
