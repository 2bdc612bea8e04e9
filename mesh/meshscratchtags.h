#pragma once
// The tags of the derived records kept on a mesh's list nodes, first character in the most
// significant byte, and the list each hangs from.

#include <cstdint>

#include "scene/tables.h"

namespace meshscratch {

constexpr int32_t Tag(char a, char b, char c, char d) {
    return int32_t(uint32_t(uint8_t(a)) << 24 | uint32_t(uint8_t(b)) << 16 | uint32_t(uint8_t(c)) << 8 |
                   uint32_t(uint8_t(d)));
}

inline constexpr int32_t kRepeatTag = Tag('M', 'e', 'R', 'p');    // on the vertices
inline constexpr int32_t kOriginalTag = Tag('M', 'e', 'O', 'r');  // on the original position indices
inline constexpr int32_t kUniqueTag = Tag('M', 'e', 'U', 'n');    // on the normals
inline constexpr int32_t kEdgeTag = Tag('M', 'e', 'E', 'j');      // on the faces
// The file and state of the last save's de-duplication, on the mesh row itself.
inline constexpr int32_t kDeDupeTag = Tag('M', 'D', 'D', 'i');

struct TagHome {
    int32_t tag;
    int attribute;
};
inline constexpr TagHome kHomes[4] = {{kRepeatTag, meshattr::kVertices},
                                      {kOriginalTag, meshattr::kOrigVertex},
                                      {kUniqueTag, meshattr::kNormals},
                                      {kEdgeTag, meshattr::kFaces}};

}  // namespace meshscratch
