/*
 * Declares the C function table that reads and writes values by property name and index. Each call
 * returns an OfxStatus, so a getter delivers its value through the last pointer argument. The
 * setters come first, then the getters, then reset and dimension; within the first two groups the
 * single-value calls precede the N calls.
 */
#pragma once
// The property suite: typed, indexed values on property sets.

#include "ofxCore.h"

#define kOfxPropertySuite "OfxPropertySuite"

#ifdef __cplusplus
extern "C" {
#endif

// The host fills this table, so the order of the members is part of the binary interface: moving
// or inserting one would send calls to the wrong function.
typedef struct OfxPropertySuiteV1 {
    OfxStatus (*propSetPointer)(OfxPropertySetHandle properties, const char* property, int index, void* value);
    OfxStatus (*propSetString)(OfxPropertySetHandle properties, const char* property, int index, const char* value);
    OfxStatus (*propSetDouble)(OfxPropertySetHandle properties, const char* property, int index, double value);
    OfxStatus (*propSetInt)(OfxPropertySetHandle properties, const char* property, int index, int value);
    // The N calls take a count where the single calls take an index, both as int, so the compiler
    // cannot catch a mix-up.
    OfxStatus (*propSetPointerN)(OfxPropertySetHandle properties, const char* property, int count, void* const* value);
    OfxStatus (*propSetStringN)(OfxPropertySetHandle properties, const char* property, int count,
                                const char* const* value);
    OfxStatus (*propSetDoubleN)(OfxPropertySetHandle properties, const char* property, int count, const double* value);
    OfxStatus (*propSetIntN)(OfxPropertySetHandle properties, const char* property, int count, const int* value);
    OfxStatus (*propGetPointer)(OfxPropertySetHandle properties, const char* property, int index, void** value);
    OfxStatus (*propGetString)(OfxPropertySetHandle properties, const char* property, int index, char** value);
    OfxStatus (*propGetDouble)(OfxPropertySetHandle properties, const char* property, int index, double* value);
    OfxStatus (*propGetInt)(OfxPropertySetHandle properties, const char* property, int index, int* value);
    OfxStatus (*propGetPointerN)(OfxPropertySetHandle properties, const char* property, int count, void** value);
    OfxStatus (*propGetStringN)(OfxPropertySetHandle properties, const char* property, int count, char** value);
    OfxStatus (*propGetDoubleN)(OfxPropertySetHandle properties, const char* property, int count, double* value);
    OfxStatus (*propGetIntN)(OfxPropertySetHandle properties, const char* property, int count, int* value);
    OfxStatus (*propReset)(OfxPropertySetHandle properties, const char* property);
    OfxStatus (*propGetDimension)(OfxPropertySetHandle properties, const char* property, int* count);
} OfxPropertySuiteV1;

#ifdef __cplusplus
}
// Eighteen pointers of 8 bytes make 144, which holds on 64-bit targets. Eight setters come before
// propGetPointer, hence its offset 64.
static_assert(sizeof(OfxPropertySuiteV1) == 144);
static_assert(offsetof(OfxPropertySuiteV1, propGetPointer) == 64);
static_assert(offsetof(OfxPropertySuiteV1, propGetDimension) == 136);
#endif
