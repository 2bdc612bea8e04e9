// The layouts are checked where they are declared; here the names whose strings differ from
// what their macros suggest, since a typo there makes a real host ignore the property.
#include <gtest/gtest.h>

#include <string_view>

#include "ofxImageEffect.h"
#include "ofxInteract.h"
#include "ofxMemory.h"
#include "ofxMessage.h"
#include "ofxMultiThread.h"
#include "ofxParam.h"
#include "ofxPixels.h"
#include "ofxProgress.h"
#include "ofxTimeLine.h"

TEST(OfxAbi, IrregularNames) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {kOfxImageEffectPluginApi, "OfxImageEffectPluginAPI"},
        {kOfxImageEffectPropSupportsMultipleClipDepths, "OfxImageEffectPropMultipleClipDepths"},
        {kOfxImageEffectPropProjectPixelAspectRatio, "OfxImageEffectPropPixelAspectRatio"},
        {kOfxImagePreMultiplied, "OfxImageAlphaPremultiplied"},
        {kOfxImageUnPreMultiplied, "OfxImageAlphaUnPremultiplied"},
        {kOfxImageFieldNone, "OfxFieldNone"},
        {kOfxHostNativeOriginBottomLeft, "kOfxImageEffectHostPropNativeOriginBottomLeft"},
        {kOfxParamPropUseHostOverlayHandle, "kOfxParamPropUseHostOverlayHandle"},
        {kOfxParamPropCustomInterpCallbackV1, "OfxParamPropCustomCallbackV1"},
        {kOfxPropKeySym, "kOfxPropKeySym"},
        {kOfxParamPropPersistant, "OfxParamPropPersistant"},
        {kOfxParamPropInteractPreferedSize, "OfxParamPropInteractPreferedSize"},
    };
    for (const auto& [macro, text] : cases) EXPECT_EQ(macro, text);
    EXPECT_EQ(kOfxStatReplyDefault, 14);
    EXPECT_EQ(kOfxStatErrImageFormat, 1000);
}
