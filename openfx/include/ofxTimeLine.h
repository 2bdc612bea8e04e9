/*
 * Declares the function table for reading the current time, moving to another time and asking for
 * the first and last time.
 */
#pragma once
// The timeline suite.

#include "ofxCore.h"

#define kOfxTimeLineSuite "OfxTimeLineSuite"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct OfxTimeLineSuiteV1 {
    OfxStatus (*getTime)(void* instance, double* time);
    OfxStatus (*gotoTime)(void* instance, double time);
    OfxStatus (*getTimeBounds)(void* instance, double* firstTime, double* lastTime);
} OfxTimeLineSuiteV1;

#ifdef __cplusplus
}
// Three 8-byte pointers, so a 64-bit target is assumed.
static_assert(sizeof(OfxTimeLineSuiteV1) == 24);
#endif
