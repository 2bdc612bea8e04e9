/*
 * Lets a plug-in report text to the user through the host, either at once or as a message that
 * stays until it is cleared.
 */
#pragma once
// The message suite, versions 1 and 2 (2 appends members to 1).

#include "ofxCore.h"

#define kOfxMessageSuite "OfxMessageSuite"

#define kOfxMessageFatal "OfxMessageFatal"
#define kOfxMessageError "OfxMessageError"
#define kOfxMessageWarning "OfxMessageWarning"
#define kOfxMessageMessage "OfxMessageMessage"
#define kOfxMessageLog "OfxMessageLog"
// The one type that expects an answer, returned as kOfxStatReplyYes or kOfxStatReplyNo.
#define kOfxMessageQuestion "OfxMessageQuestion"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct OfxMessageSuiteV1 {
    // format and what follows obey printf rules, so pass outside text as an argument to %s, not as
    // the format.
    OfxStatus (*message)(void* handle, const char* messageType, const char* messageId, const char* format, ...);
} OfxMessageSuiteV1;

typedef struct OfxMessageSuiteV2 {
    OfxStatus (*message)(void* handle, const char* messageType, const char* messageId, const char* format, ...);
    OfxStatus (*setPersistentMessage)(void* handle, const char* messageType, const char* messageId, const char* format,
                                      ...);
    OfxStatus (*clearPersistentMessage)(void* handle);
} OfxMessageSuiteV2;

#ifdef __cplusplus
}
// message stays first in both versions, at the same offset.
static_assert(sizeof(OfxMessageSuiteV1) == 8 && sizeof(OfxMessageSuiteV2) == 24);
static_assert(offsetof(OfxMessageSuiteV2, clearPersistentMessage) == 16);
#endif
