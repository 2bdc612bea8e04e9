/*
 * Declares the function tables through which a plug-in reports the progress of a long task: start,
 * then updates, then end.
 */
#pragma once
// The progress suite, versions 1 and 2.

#include "ofxCore.h"

#define kOfxProgressSuite "OfxProgressSuite"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct OfxProgressSuiteV1 {
    OfxStatus (*progressStart)(void* effectInstance, const char* label);
    OfxStatus (*progressUpdate)(void* effectInstance, double progress);
    OfxStatus (*progressEnd)(void* effectInstance);
} OfxProgressSuiteV1;

// Differs from version 1 in the extra messageid of progressStart. Both tables have the same size,
// so call through the type that matches the version fetched.
typedef struct OfxProgressSuiteV2 {
    OfxStatus (*progressStart)(void* effectInstance, const char* message, const char* messageid);
    OfxStatus (*progressUpdate)(void* effectInstance, double progress);
    OfxStatus (*progressEnd)(void* effectInstance);
} OfxProgressSuiteV2;

#ifdef __cplusplus
}
static_assert(sizeof(OfxProgressSuiteV1) == 24 && sizeof(OfxProgressSuiteV2) == 24);
#endif
