// quarvelin-render --scene on the real bundle: the scene's lens is loaded through the host's
// instance-changed as a user's host would, and the chosen frame is rendered through it.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/lensscene.h"
#include "tests/support/userfolder.h"
#include "tools/render/imageio.h"
#include "tools/render/options.h"
#include "tools/render/renderjob.h"

namespace {

class RenderSceneTest : public UserFolderTest {
protected:
    std::expected<render::RenderReport, render::RenderFailure> Run(const std::vector<std::string>& args) {
        auto options = render::ParseCommandLine(args);
        EXPECT_TRUE(options.has_value()) << options.error();
        return render::RunRenderJob(options.value_or(render::Options{}), QUARVELIN_PLUGIN_BUNDLE);
    }
    std::string PathOf(const std::string& name) const { return (dir / name).string(); }
    lensscene::WriterPrefs prefs;
};

TEST_F(RenderSceneTest, TheLoadedLensBendsTheChartAtTheChosenFrame) {
    lensscene::Spec spec;
    spec.kind = 2;
    spec.animated = true;
    spec.width = 160;
    spec.height = 120;
    spec.aspect = 2.0;  // pixel aspect 120 x 2 / 160
    spec.keyedCentre = true;
    const std::string scene = PathOf("lens.qvs");
    lensscene::Write(scene, spec);

    const std::string plain = PathOf("plain.png"), first = PathOf("first.png"), last = PathOf("last.png");
    ASSERT_TRUE(Run({"--size", "160x120", "-w", "Undistorted 2", "-k", "0", "-o", plain}));
    auto a = Run({"--size", "160x120", "--scene", scene, "--frame", "10", "-o", first});
    ASSERT_TRUE(a) << a.error().text;
    EXPECT_TRUE(a->notes.empty());
    auto b = Run({"--size", "160x120", "--scene", scene, "--shot", "1", "--frame", "12", "-o", last});
    ASSERT_TRUE(b) << b.error().text;
    auto p = render::ReadImage(plain), f = render::ReadImage(first), l = render::ReadImage(last);
    ASSERT_TRUE(p && f && l);
    EXPECT_NE(p->bytes, f->bytes);  // the scene's lens changed the chart
    EXPECT_NE(f->bytes, l->bytes);  // and it is keyed over the frames
    // The grid is still there: the lens maps the chart, not outside it.
    size_t bright = 0;
    for (unsigned char b : f->bytes) bright += b > 200;
    EXPECT_GT(bright, f->bytes.size() / 50);

    // The same frames with every control the load sets typed in with the scene's values: the
    // loaded controls hold exactly what the scene holds at each frame.
    auto exact = [](double v) {
        char text[32];
        std::snprintf(text, sizeof text, "%.17g", v);
        return std::string(text);
    };
    const char* const coefficients[] = {"r4U2", "r4V2", "r4C4", "r4U4", "r4V4"};
    for (const auto& [frame, loaded] : {std::pair{10, f}, std::pair{12, l}}) {
        SCOPED_TRACE(frame);
        std::vector<std::string> args = {"--size",  "160x120",
                                         "-w",      "Undistorted 2",
                                         "--frame", std::to_string(frame),
                                         "-k",      exact(lensscene::CoefAt(spec, 0, frame))};
        auto set = [&](const std::string& name, const std::string& value) {
            args.insert(args.end(), {"--set", name + "=" + value});
        };
        set("lensModel", "2");  // Radial4, from lens kind 2
        set("distortedSize", "160,120");
        set("undistortedSize", "160,120");
        set("pixelAspect", "1.5");
        set("anamorphicSqueeze", "1");
        set("zoomFactor", "1");
        for (int i = 0; i < 5; ++i) set(coefficients[i], exact(lensscene::CoefAt(spec, i + 1, frame)));
        set("lensCentre", exact(lensscene::CoefAt(spec, 6, frame)) + "," + exact(lensscene::CoefAt(spec, 7, frame)));
        const std::string typed = PathOf("typed" + std::to_string(frame) + ".png");
        args.insert(args.end(), {"-o", typed});
        auto t = Run(args);
        ASSERT_TRUE(t) << t.error().text;
        auto image = render::ReadImage(typed);
        ASSERT_TRUE(image);
        EXPECT_TRUE(image->bytes == loaded->bytes) << "the typed-in controls render another picture";
    }

    const std::string missing = PathOf("missing.qvs");
    auto failed = Run({"--size", "160x120", "--scene", missing, "-o", PathOf("x.png")});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().text, "the plug-in could not load the scene: There is no file at\n\n" + missing);
}

}  // namespace
