// The solver dump: numbered files in the user folder, every line in the dump's grammar, and
// the sections of a small context in order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "solver/cranker.h"
#include "tests/solver/solvecontext.h"
#include "tests/support/userfolder.h"

namespace {

using namespace solvetest;

// "name: value" with a number (as printed by %.10g) after the last ": ".
bool ValueLine(const std::string& s) {
    const size_t colon = s.rfind(": ");
    if (colon == std::string::npos || colon == 0) return false;
    const std::string v = s.substr(colon + 2);
    if (v == "nan" || v == "-nan" || v == "inf" || v == "-inf") return true;
    char* end = nullptr;
    std::strtod(v.c_str(), &end);
    return !v.empty() && *end == '\0' && s.find(": ") == colon;
}

bool StartsWith(const std::string& s, const char* p) { return s.rfind(p, 0) == 0; }

// Section lines: no value, a fixed opening.
bool HeaderLine(const std::string& s) {
    for (const char* p : {"Dump Lens for cam ", "Param ", "PartiLens ", "End of lens dump", "Dump Object ",
                          "Dump of HoldTrace ", "Dump of tracker ", "End of tracker ", "Linked to "})
        if (StartsWith(s, p)) return true;
    return false;
}

struct SolverDumpTest : UserFolderTest {};

std::vector<std::string> Lines(const std::filesystem::path& p) {
    std::ifstream in(p);
    std::vector<std::string> out;
    for (std::string s; std::getline(in, s);) out.push_back(s);
    return out;
}

TEST_F(SolverDumpTest, WritesNumberedFilesInItsGrammar) {
    Context k;
    CrankLens& lens = AddLens(*k, 3);
    lens.cam = 0;
    lens.realFrame = {0, 1, 2};
    CrankObj& cam = AddObject(*k, lens);
    cam.name = "Camera01";
    TrackerEntry& a = AddTracker(cam, 0, 2);
    a.name = "Tracker1";
    TrackerEntry& b = AddTracker(cam, 1, 2);
    b.name = "Tracker2";
    b.tracker = 5;
    a.link = &b;
    cam.holds.push_back(std::make_unique<HoldTrace>(&cam, 1, 3));
    const std::filesystem::path first = k->Dump();
    const std::filesystem::path second = k->Dump();
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(first.parent_path(), dir);
    // One counter for the process: each dump takes the next number.
    const std::string n1 = first.filename().string(), n2 = second.filename().string();
    ASSERT_TRUE(StartsWith(n1, "write") && n1.size() > 9 && n1.substr(n1.size() - 4) == ".txt") << n1;
    ASSERT_TRUE(StartsWith(n2, "write")) << n2;
    EXPECT_EQ(std::stoi(n2.substr(5)), std::stoi(n1.substr(5)) + 1);

    const std::vector<std::string> lines = Lines(first);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "Dumping entire cranker");
    EXPECT_EQ(lines[1], "worldScaleList.Count(): 63");
    std::vector<std::string> headers;
    for (size_t i = 1; i < lines.size(); ++i) {
        const std::string& s = lines[i];
        if (HeaderLine(s)) {
            headers.push_back(s);
            continue;
        }
        EXPECT_TRUE(ValueLine(s)) << i << ": " << s;
    }
    const std::vector<std::string> want = {"Dump Lens for cam 0 shot -1:",
                                           "PartiLens Absent",
                                           "End of lens dump",
                                           "Dump Object 0 - Camera01",
                                           "Dump of HoldTrace 0:",
                                           "Dump of tracker 0 - Tracker1",
                                           "Linked to 5 - Tracker2",
                                           "End of tracker 0 - Tracker1",
                                           "Dump of tracker 5 - Tracker2",
                                           "End of tracker 5 - Tracker2"};
    EXPECT_EQ(headers, want);
    const auto has = [&](const std::string& s) { return std::find(lines.begin(), lines.end(), s) != lines.end(); };
    EXPECT_TRUE(has("realFrame[i][2]: 2"));
    EXPECT_TRUE(has("Rc[i](1, 1)[0]: 1"));
    EXPECT_TRUE(has("Pc[i][2][1]: 0"));
    EXPECT_TRUE(has("startPose.m[i][11]: 0"));
    EXPECT_TRUE(has("camValid[i][2]: 1"));
    EXPECT_TRUE(has("f1: 3"));
}

}  // namespace
