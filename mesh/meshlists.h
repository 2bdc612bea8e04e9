#pragma once
// Reading and replacing the lists of a mesh row in place: the list node at an attribute when
// its elements have the expected size, and a detached list put in place as one undo unit.

#include <cstdint>

#include "scene/nodetree/nodetab.h"

class QuaScene;

namespace meshlists {

// The list at (mesh m, attribute a) when it holds elements of elemSize bytes, else null.
const ListHdr* Find(const QuaScene& sc, int m, int a, int elemSize);
// Its element count, 0 without such a list.
int Count(const QuaScene& sc, int m, int a, int elemSize);
// Element i as T, or null outside the list.
template <class T>
const T* At(const QuaScene& sc, int m, int a, int i) {
    const ListHdr* list = Find(sc, m, a, int(sizeof(T)));
    return list && i >= 0 && i < list->Count() ? reinterpret_cast<const T*>(list->ElemAddress(i)) : nullptr;
}
// A detached list of n elements copied from data, put in place of attribute a (one undo unit).
void Replace(QuaScene& sc, int m, int a, int type, const void* dflt, int elemSize, const void* data, int n);
// Deletes every element (one undo unit) when there are any.
void Empty(QuaScene& sc, int m, int a);

// a + b with two's-complement wrap: stored records from files may sit at the ends of the range.
inline int32_t Wrap(int32_t a, int64_t b) { return int32_t(uint32_t(a) + uint32_t(uint64_t(b))); }

}  // namespace meshlists
