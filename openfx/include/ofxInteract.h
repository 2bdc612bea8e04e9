/*
 * Lets a plug-in draw and handle pen and keyboard input in the host's windows: the host sends the
 * actions to an interact's entry point with the event's details as properties, and the plug-in
 * uses the suite to request a redraw or reach the interact's own properties.
 */
#pragma once
// The interact suite and its actions and properties.

#include "ofxCore.h"

#define kOfxInteractSuite "OfxInteractSuite"

#define kOfxInteractActionDraw "OfxInteractActionDraw"
#define kOfxInteractActionPenMotion "OfxInteractActionPenMotion"
#define kOfxInteractActionPenDown "OfxInteractActionPenDown"
#define kOfxInteractActionPenUp "OfxInteractActionPenUp"
#define kOfxInteractActionKeyDown "OfxInteractActionKeyDown"
#define kOfxInteractActionKeyUp "OfxInteractActionKeyUp"
#define kOfxInteractActionKeyRepeat "OfxInteractActionKeyRepeat"
#define kOfxInteractActionGainFocus "OfxInteractActionGainFocus"
#define kOfxInteractActionLoseFocus "OfxInteractActionLoseFocus"

// Names a parameter whose change should cause the interact to be redrawn.
#define kOfxInteractPropSlaveToParam "OfxInteractPropSlaveToParam"
// Size of one screen pixel in the interact's coordinates; multiply by it to keep handles a
// constant size on screen at different zooms.
#define kOfxInteractPropPixelScale "OfxInteractPropPixelScale"
#define kOfxInteractPropBackgroundColour "OfxInteractPropBackgroundColour"
#define kOfxInteractPropSuggestedColour "OfxInteractPropSuggestedColour"
#define kOfxInteractPropPenPosition "OfxInteractPropPenPosition"
#define kOfxInteractPropPenViewportPosition "OfxInteractPropPenViewportPosition"
#define kOfxInteractPropPenPressure "OfxInteractPropPenPressure"
#define kOfxInteractPropBitDepth "OfxInteractPropBitDepth"
#define kOfxInteractPropHasAlpha "OfxInteractPropHasAlpha"
// Both key property strings keep the leading k, unlike the other names here.
#define kOfxPropKeySym "kOfxPropKeySym"
#define kOfxPropKeyString "kOfxPropKeyString"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct OfxInteract* OfxInteractHandle;

typedef struct OfxInteractSuiteV1 {
    OfxStatus (*interactSwapBuffers)(OfxInteractHandle interactInstance);
    // Only asks for a redraw; the drawing itself belongs in the draw action.
    OfxStatus (*interactRedraw)(OfxInteractHandle interactInstance);
    OfxStatus (*interactGetPropertySet)(OfxInteractHandle interactInstance, OfxPropertySetHandle* property);
} OfxInteractSuiteV1;

#ifdef __cplusplus
}
static_assert(sizeof(OfxInteractSuiteV1) == 24);
#endif
