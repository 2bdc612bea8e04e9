/*
 * Lets a plug-in run work on threads the host manages and guard shared data with the host's
 * mutexes.
 */
#pragma once
// The multi-thread suite: host threads and mutexes.

#include "ofxCore.h"

#define kOfxMultiThreadSuite "OfxMultiThreadSuite"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct OfxMutex* OfxMutexHandle;
// threadIndex runs from 0 to threadMax - 1; with 100 rows and threadMax 4, index 1 can take rows
// 25 to 49.
typedef void(OfxThreadFunctionV1)(unsigned int threadIndex, unsigned int threadMax, void* customArg);

typedef struct OfxMultiThreadSuiteV1 {
    // Returns once the calls to func have finished, so customArg may live on the caller's stack.
    OfxStatus (*multiThread)(OfxThreadFunctionV1 func, unsigned int nThreads, void* customArg);
    OfxStatus (*multiThreadNumCPUs)(unsigned int* nCPUs);
    OfxStatus (*multiThreadIndex)(unsigned int* threadIndex);
    int (*multiThreadIsSpawnedThread)(void);
    OfxStatus (*mutexCreate)(OfxMutexHandle* mutex, int lockCount);
    OfxStatus (*mutexDestroy)(const OfxMutexHandle mutex);
    OfxStatus (*mutexLock)(const OfxMutexHandle mutex);
    OfxStatus (*mutexUnLock)(const OfxMutexHandle mutex);
    // Does not wait: the status must be checked before touching guarded data.
    OfxStatus (*mutexTryLock)(const OfxMutexHandle mutex);
} OfxMultiThreadSuiteV1;

#ifdef __cplusplus
}
static_assert(sizeof(OfxMultiThreadSuiteV1) == 72);
static_assert(offsetof(OfxMultiThreadSuiteV1, mutexCreate) == 32);
static_assert(offsetof(OfxMultiThreadSuiteV1, mutexTryLock) == 64);
#endif
