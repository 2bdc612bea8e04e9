/*
 * Fixes the binary contract that a host and a separately built plug-in both compile against, from
 * C or C++. The plug-in describes itself in an OfxPlugin, whose setHost receives an OfxHost;
 * through fetchSuite it then obtains tables of function pointers by name and version. The host
 * drives it through mainEntry, naming the action by a string and exchanging arguments and results
 * in two property sets. Strings, numbers and member order are therefore part of the ABI and must
 * not change.
 */
#pragma once
// Core of the OpenFX C API: handles, status codes, the host and plug-in records, generic
// actions and properties. Declared from the published ABI; every layout is checked below.

#include <limits.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int OfxStatus;
typedef double OfxTime;
// The struct stays incomplete, so code can pass the handle on but not look inside; its own tag
// lets the compiler reject a handle of another kind.
typedef struct OfxPropertySetStruct* OfxPropertySetHandle;

typedef struct OfxRangeI {
    int min;
    int max;
} OfxRangeI;
typedef struct OfxRangeD {
    double min;
    double max;
} OfxRangeD;
typedef struct OfxPointI {
    int x;
    int y;
} OfxPointI;
typedef struct OfxPointD {
    double x;
    double y;
} OfxPointD;
// Half-open rectangles, y up.
typedef struct OfxRectI {
    // With x1 = 10 and x2 = 14 a rectangle covers columns 10 to 13, so the width is x2 - x1 = 4
    // and equal edges mean empty.
    int x1;
    int y1;
    int x2;
    int y2;
} OfxRectI;
typedef struct OfxRectD {
    double x1;
    double y1;
    double x2;
    double y2;
} OfxRectD;

// Markers for an unbounded side, to be tested before any arithmetic: INT_MAX - INT_MIN overflows
// an int.
#define kOfxFlagInfiniteMin INT_MIN
#define kOfxFlagInfiniteMax INT_MAX

typedef struct OfxHost {
    OfxPropertySetHandle host;
    // Returns an untyped table, so the caller must cast it to the struct of exactly the name and
    // version requested, and check for null first.
    const void* (*fetchSuite)(OfxPropertySetHandle host, const char* suiteName, int suiteVersion);
} OfxHost;

// A function type, not a pointer, hence the star on mainEntry. What handle refers to depends on
// the action, which is why it is untyped.
typedef OfxStatus(OfxPluginEntryPoint)(const char* action, const void* handle, OfxPropertySetHandle inArgs,
                                       OfxPropertySetHandle outArgs);

typedef struct OfxPlugin {
    const char* pluginApi;
    int apiVersion;
    const char* pluginIdentifier;
    unsigned int pluginVersionMajor;
    unsigned int pluginVersionMinor;
    // Has to run before mainEntry is used, since the plug-in can fetch no suite without the host
    // record.
    void (*setHost)(OfxHost* host);
    OfxPluginEntryPoint* mainEntry;
} OfxPlugin;

#ifdef __cplusplus
}
#endif

// Entry points of a plug-in binary: C linkage and default visibility even when the rest of
// the module is built hidden.
#ifdef __cplusplus
#define OfxExport extern "C" __attribute__((visibility("default")))
#else
#define OfxExport extern __attribute__((visibility("default")))
#endif

// Status codes.
#define kOfxStatOK 0
#define kOfxStatFailed ((int)1)
#define kOfxStatErrFatal ((int)2)
#define kOfxStatErrUnknown ((int)3)
#define kOfxStatErrMissingHostFeature ((int)4)
#define kOfxStatErrUnsupported ((int)5)
#define kOfxStatErrExists ((int)6)
#define kOfxStatErrFormat ((int)7)
#define kOfxStatErrMemory ((int)8)
#define kOfxStatErrBadHandle ((int)9)
#define kOfxStatErrBadIndex ((int)10)
#define kOfxStatErrValue ((int)11)
// Nonzero does not always mean failure: 12 to 14 are answers to an action, so compare with the
// particular code.
#define kOfxStatReplyYes ((int)12)
#define kOfxStatReplyNo ((int)13)
#define kOfxStatReplyDefault ((int)14)
#define kOfxStatUnlicensed ((int)15)

// Generic actions.
#define kOfxActionLoad "OfxActionLoad"
// Compare action names by content, not by address, because host and plug-in each hold their own
// copy of the literal.
#define kOfxActionUnload "OfxActionUnload"
#define kOfxActionDescribe "OfxActionDescribe"
#define kOfxActionCreateInstance "OfxActionCreateInstance"
#define kOfxActionDestroyInstance "OfxActionDestroyInstance"
#define kOfxActionBeginInstanceChanged "OfxActionBeginInstanceChanged"
#define kOfxActionInstanceChanged "OfxActionInstanceChanged"
#define kOfxActionEndInstanceChanged "OfxActionEndInstanceChanged"
#define kOfxActionPurgeCaches "OfxActionPurgeCaches"
#define kOfxActionSyncPrivateData "OfxActionSyncPrivateData"
#define kOfxActionBeginInstanceEdit "OfxActionBeginInstanceEdit"
#define kOfxActionEndInstanceEdit "OfxActionEndInstanceEdit"

// Object types (values of kOfxPropType).
#define kOfxTypeImageEffectHost "OfxTypeImageEffectHost"
#define kOfxTypeImageEffect "OfxTypeImageEffect"
#define kOfxTypeImageEffectInstance "OfxTypeImageEffectInstance"
#define kOfxTypeClip "OfxTypeClip"
#define kOfxTypeImage "OfxTypeImage"
#define kOfxTypeParameter "OfxTypeParameter"
#define kOfxTypeParameterInstance "OfxTypeParameterInstance"

// Change reasons.
#define kOfxChangeUserEdited "OfxChangeUserEdited"
#define kOfxChangePluginEdited "OfxChangePluginEdited"
#define kOfxChangeTime "OfxChangeTime"

// General properties.
#define kOfxPropAPIVersion "OfxPropAPIVersion"
#define kOfxPropTime "OfxPropTime"
#define kOfxPropIsInteractive "OfxPropIsInteractive"
#define kOfxPluginPropFilePath "OfxPluginPropFilePath"
#define kOfxPropInstanceData "OfxPropInstanceData"
#define kOfxPropType "OfxPropType"
#define kOfxPropName "OfxPropName"
#define kOfxPropVersion "OfxPropVersion"
#define kOfxPropVersionLabel "OfxPropVersionLabel"
#define kOfxPropPluginDescription "OfxPropPluginDescription"
#define kOfxPropLabel "OfxPropLabel"
#define kOfxPropShortLabel "OfxPropShortLabel"
#define kOfxPropLongLabel "OfxPropLongLabel"
#define kOfxPropIcon "OfxPropIcon"
#define kOfxPropChangeReason "OfxPropChangeReason"
#define kOfxPropEffectInstance "OfxPropEffectInstance"
#define kOfxPropHostOSHandle "OfxPropHostOSHandle"

// Bit depths.
#define kOfxBitDepthNone "OfxBitDepthNone"
#define kOfxBitDepthByte "OfxBitDepthByte"
#define kOfxBitDepthShort "OfxBitDepthShort"
#define kOfxBitDepthHalf "OfxBitDepthHalf"
#define kOfxBitDepthFloat "OfxBitDepthFloat"

#ifdef __cplusplus
// Checked in C++ builds only. The sizes assume 8-byte pointers, so a 32-bit build stops here.
static_assert(sizeof(OfxRangeI) == 8 && sizeof(OfxRangeD) == 16);
static_assert(sizeof(OfxPointI) == 8 && sizeof(OfxPointD) == 16);
static_assert(sizeof(OfxRectI) == 16 && sizeof(OfxRectD) == 32);
static_assert(sizeof(OfxHost) == 16 && offsetof(OfxHost, fetchSuite) == 8);
// 48 is 8 for pluginApi, 4 for apiVersion plus 4 of padding, 8 for the identifier, 8 for the two
// version numbers and 16 for the last two pointers.
static_assert(sizeof(OfxPlugin) == 48);
static_assert(offsetof(OfxPlugin, apiVersion) == 8 && offsetof(OfxPlugin, pluginIdentifier) == 16);
static_assert(offsetof(OfxPlugin, pluginVersionMajor) == 24 && offsetof(OfxPlugin, pluginVersionMinor) == 28);
static_assert(offsetof(OfxPlugin, setHost) == 32 && offsetof(OfxPlugin, mainEntry) == 40);
#endif
