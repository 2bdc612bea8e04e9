// Demonstration of the core built so far; becomes the plug-in render job later.
#include <cstdio>

#include "Base/dynarray.h"

int main() {
    IntVec v;
    for (int i = 0; i < 10; ++i) v.Push(i);
    std::printf("Quarvelin core: %d elements, capacity %d\n", v.Count(), v.capacity);
    return 0;
}
