// quarvelin-render as a user runs it: the exit status its help promises, a bundle named by a
// bare relative name in the current folder, and a bundle whose plug-in is not ours.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "settings/folders.h"
#include "tests/support/tempfolder.h"
#include "tools/render/options.h"

namespace {

// Both paths are pasted between single quotes into shell commands, so a path that itself holds a
// single quote would end the quoting early.
const std::string kProgram = QUARVELIN_RENDER_PROGRAM;
const std::string kBundle = QUARVELIN_PLUGIN_BUNDLE;

class RenderProgramTest : public ::testing::Test {
protected:
    std::string PathOf(const std::string& name) const { return (dir / name).string(); }

    // Runs the program in `folder` with `args` (shell words); its exit status, stderr in `err`.
    int Run(const std::string& folder, const std::string& args, std::string* err = nullptr) {
        // Taken from `dir`, not from `folder`, so runs inside the bundle's own folder leave no
        // file there. The shell's `>` empties it before each run, so `err` holds the last run's
        // text alone.
        const std::string errFile = PathOf("stderr.txt");
        // `args` goes in unquoted so that the shell splits it into words; callers quote their own
        // paths. If the cd fails, the program is not started and the shell's status comes back.
        const std::string command =
            "cd '" + folder + "' && '" + kProgram + "' " + args + " > /dev/null 2> '" + errFile + "'";
        const int status = std::system(command.c_str());
        if (err) {
            std::ifstream in(errFile);
            *err = {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        }
        // std::system gives a wait status, not an exit code. A shell ended by a signal yields -1,
        // which no test expects.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // `temp` must stay declared before `dir`: members are initialised in declaration order, and
    // `dir` reads the folder's path from it.
    TempFolder temp{"quarvelin-render"};
    std::filesystem::path dir = temp.Path();
};

TEST_F(RenderProgramTest, ExitStatusIsTheOneTheHelpPromises) {
    ASSERT_NE(
        render::UsageText().find("0 when the image was written, 1 when anything failed, 2 for a bad command line"),
        std::string::npos);
    // A complete, valid command line that succeeds by itself. The space at its end lets the
    // failing cases append one bad option each, so that option alone explains their status.
    const std::string bundle = " --bundle '" + kBundle + "' -o '" + PathOf("out.png") + "' --size 64x48 ";
    struct Case {
        std::string args;
        int status;
        const char* says;  // a part of what it writes to stderr
    };
    // Status 2 goes with options or values that cannot be accepted, status 1 with a well-formed
    // line whose bundle or input image does not exist. An empty `says` matches whatever stderr
    // holds, because find("") returns 0.
    const Case cases[] = {
        {bundle, 0, ""},
        {"--help", 0, ""},
        {"--version --bundle '" + kBundle + "'", 0, ""},
        {"--version=1", 2, "option '--version' takes no value"},
        {bundle + "--bogus", 2, "unknown option '--bogus'"},
        {bundle + "--depth 12", 2, "--depth takes 8, 16 or float"},
        {bundle + "--set nosuch=1", 2, "unknown parameter 'nosuch'"},
        {bundle + "-k abc", 2, "bad value 'abc' for parameter 'r4C2'"},
        {bundle + "-w nowhere", 2, "bad value 'nowhere' for parameter 'workflow'"},
        {bundle + "--set distortedSize=-5,2", 2, "is outside 0 to 65536"},
        {"-o '" + PathOf("out.png") + "' --bundle '" + PathOf("nothing.ofx.bundle") + "'", 1, "no plug-in bundle at"},
        {"--bundle '" + kBundle + "' -o '" + PathOf("out.png") + "' -i '" + PathOf("missing.png") + "'", 1,
         "No such file or directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        std::string err;
        EXPECT_EQ(Run(dir.string(), c.args, &err), c.status) << err;
        EXPECT_NE(err.find(c.says), std::string::npos) << err;
        if (c.status == 2 && c.args != "--help") {
            EXPECT_NE(err.find("Try 'quarvelin-render --help'."), std::string::npos) << err;
        }
    }
}

TEST_F(RenderProgramTest, BareBundleNamesAreTakenFromTheCurrentFolder) {
    namespace fs = std::filesystem;
    const fs::path bundle(kBundle);
    struct Case {
        fs::path folder;
        std::string name;
    };
    // The module inside the bundle and the bundle folder are each named without a slash, where a
    // path's parent is empty; the last case adds "./" for comparison.
    const Case cases[] = {
        {bundle / "Contents" / "Linux-x86-64", "QuarvelinLensDistortion.ofx"},
        {bundle.parent_path(), "QuarvelinLensDistortion.ofx.bundle"},
        {bundle.parent_path(), "./QuarvelinLensDistortion.ofx.bundle"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = PathOf("out.png");
        std::string err;
        EXPECT_EQ(Run(c.folder.string(), "--bundle " + c.name + " --size 64x48 -o '" + out + "'", &err), 0) << err;
        EXPECT_TRUE(fs::exists(out));
        // Without this, the image of one case would satisfy the exists check of the next.
        fs::remove(out);
    }
}

// --version prints the version the plug-in gives itself, which is the core's own.
TEST_F(RenderProgramTest, VersionIsThePluginsOwn) {
    const std::string out = PathOf("version.txt");
    // Run() sends stdout to /dev/null, and stdout is what this test reads, so the command is built
    // here.
    const std::string command = "'" + kProgram + "' --version --bundle '" + kBundle + "' > '" + out + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::ifstream in(out);
    const std::string printed{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_EQ(printed, std::string("quarvelin-render ") + kFullVersion + "\n");
}

TEST_F(RenderProgramTest, ABundleThatIsNotOursIsRefused) {
    const std::string other = QUARVELIN_TEST_MODULES "/hosttest_copier.ofx";
    std::string err;
    // The module exists and loads far enough to name what it holds, so the refusal is a failure
    // (1), not a bad command line (2).
    EXPECT_EQ(Run(dir.string(), "--bundle '" + other + "' --size 64x48 -o '" + PathOf("out.png") + "'", &err), 1);
    EXPECT_NE(err.find("quarvelin-render: '" + other +
                       "' is not the plug-in org.quarvelin.quarvelin.LensDistortion (it holds test.ofxhost.Copier)"),
              std::string::npos)
        << err;
    EXPECT_FALSE(std::filesystem::exists(PathOf("out.png")));
}

}  // namespace
