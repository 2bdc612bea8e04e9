/*
 * Compares an effect's property set with one fixed declaration, so that tests of different effects
 * can share the same expectations.
 */
#include "tests/support/effectflags.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "ofxImageEffect.h"

void ExpectStandardEffectFlags(const ofxhost::PropertySet& effect) {
    using Strings = std::vector<std::string>;
    // Whole lists are compared, so a missing, extra or reordered entry fails.
    EXPECT_EQ(effect.Strings(kOfxImageEffectPropSupportedContexts),
              (Strings{kOfxImageEffectContextFilter, kOfxImageEffectContextGeneral}));
    EXPECT_EQ(effect.Strings(kOfxImageEffectPropSupportedPixelDepths),
              (Strings{kOfxBitDepthByte, kOfxBitDepthShort, kOfxBitDepthFloat}));
    const std::pair<const char*, int> flags[] = {
        {kOfxImageEffectPropSupportsTiles, 0},
        {kOfxImageEffectPropSupportsMultiResolution, 1},
        {kOfxImageEffectPropTemporalClipAccess, 0},
        {kOfxImageEffectPluginPropFieldRenderTwiceAlways, 0},
        {kOfxImageEffectPropSupportsMultipleClipPARs, 0},
    };
    // These checks are not fatal, so one run reports each flag that differs, by its property name.
    for (const auto& [name, value] : flags) EXPECT_EQ(effect.GetInt(name), value) << name;
    EXPECT_EQ(effect.GetString(kOfxImageEffectPluginRenderThreadSafety), kOfxImageEffectRenderFullySafe);
}
