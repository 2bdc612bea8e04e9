// A render that fails says so once in the core's log. The effect runs here, on an instance the
// test host made; asked to render outside a render action, it is refused its output image.

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "ofxImageEffect.h"
#include "openfx/support/ofxsSuites.h"
#include "plugin/lensdistortion.h"
#include "settings/log.h"
#include "tests/support/userfolder.h"
#include "tools/ofxhost/ofxhost.h"

namespace {

std::vector<std::string> RenderLines(const std::string& logPath) {
    std::vector<std::string> lines;
    std::ifstream in(logPath);
    for (std::string line; std::getline(in, line);)
        if (line.find("Lens Distortion: the render") != std::string::npos) lines.push_back(line);
    return lines;
}

class RenderFailureTest : public UserFolderTest {};

TEST_F(RenderFailureTest, AFailingRenderLeavesOneLineInTheLog) {
    ofxhost::Host host;
    ofxhost::Plugin plugin = host.LoadPlugin(QUARVELIN_PLUGIN_BINARY);
    ASSERT_EQ(plugin.DescribeInContext(kOfxImageEffectContextFilter), kOfxStatOK);
    std::unique_ptr<ofxhost::Instance> instance = plugin.CreateInstance(kOfxImageEffectContextFilter);
    ASSERT_TRUE(instance);
    OFX::detail::setHost(host.RawHost());
    OFX::detail::fetchSuites();
    {
        LensDistortionEffect effect(instance->Handle());
        OFX::RenderArguments args;
        args.time = 7;
        args.renderWindow = {0, 0, 16, 16};
        effect.render(args);
    }
    const std::vector<std::string> lines = RenderLines(GetLoggia().Path());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("[ERROR] Lens Distortion: the render at time 7 failed: no output image"), std::string::npos)
        << lines[0];
}

}  // namespace
