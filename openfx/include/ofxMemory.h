#pragma once
// The memory suite: small general allocations through the host.

#include "ofxCore.h"

#define kOfxMemorySuite "OfxMemorySuite"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct OfxMemorySuiteV1 {
    OfxStatus (*memoryAlloc)(void* handle, size_t nBytes, void** allocatedData);
    OfxStatus (*memoryFree)(void* allocatedData);
} OfxMemorySuiteV1;

#ifdef __cplusplus
}
static_assert(sizeof(OfxMemorySuiteV1) == 16);
#endif
