// quarvelin-render --scene on the real bundle: the scene's lens is loaded through the host's
// instance-changed as a user's host would, and the chosen frame is rendered through it.

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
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

// A load that fails, in the host's checks or inside the core (a data folder below a file, so
// the user folder cannot be made), is said once: the failure's line carries the plug-in's
// message and the notes do not repeat it. The core starts once a process, so each case is a
// program run.
TEST_F(RenderSceneTest, AFailedLoadIsSaidOnceWithItsText) {
    const std::string scene = PathOf("lens.qvs"), missing = PathOf("missing.qvs"), home = PathOf("home");
    lensscene::Write(scene, lensscene::Spec{});
    std::ofstream(home) << "a file, not a folder";
    const std::string noUserFolder =
        "env -u QUARVELIN_USER_FOLDER -u XDG_CONFIG_HOME -u XDG_STATE_HOME -u XDG_CACHE_HOME XDG_DATA_HOME='" + home +
        "/data' ";
    struct Case {
        std::string env, scene, says;
    };
    const Case cases[] = {
        {"", missing, "the plug-in could not load the scene: There is no file at\n\n" + missing + "\n"},
        {noUserFolder, scene, "Not a directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.says);
        const std::string errFile = PathOf("stderr.txt");
        const std::string command = c.env + "'" + std::string(QUARVELIN_RENDER_PROGRAM) + "' --bundle '" +
                                    QUARVELIN_PLUGIN_BUNDLE + "' --size 64x48 --scene '" + c.scene + "' -o '" +
                                    PathOf("x.png") + "' > /dev/null 2> '" + errFile + "'";
        const int status = std::system(command.c_str());
        std::ifstream in(errFile);
        const std::string err{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << err;
        auto count = [&err](const std::string& piece) {
            int n = 0;
            for (size_t at = err.find(piece); at != std::string::npos; at = err.find(piece, at + 1)) ++n;
            return n;
        };
        EXPECT_EQ(count("quarvelin-render: "), 1) << err;
        EXPECT_EQ(count("could not load the scene: "), 1) << err;
        EXPECT_EQ(count(c.says), 1) << err;
    }
}

}  // namespace
