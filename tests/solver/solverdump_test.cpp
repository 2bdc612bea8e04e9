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
    // The last separator is looked up here and compared with the first one at the end, so a
    // numeric line such as "a: b: 1" is refused. A separator at position 0 means an empty name and
    // is refused too.
    const size_t colon = s.rfind(": ");
    if (colon == std::string::npos || colon == 0) return false;
    const std::string v = s.substr(colon + 2);
    if (v == "nan" || v == "-nan" || v == "inf" || v == "-inf") return true;
    char* end = nullptr;
    std::strtod(v.c_str(), &end);
    // strtod stops at the first character it cannot use, so "12x" leaves end on the x and fails.
    // Empty text needs its own test, because there end already points at the terminator.
    return !v.empty() && *end == '\0' && s.find(": ") == colon;
}

// Searching backwards from position 0 can only match at the very start, so this tests a prefix
// without scanning the rest of the line.
bool StartsWith(const std::string& s, const char* p) { return s.rfind(p, 0) == 0; }

// Section lines: no value, a fixed opening.
bool HeaderLine(const std::string& s) {
    // The openings are matched as prefixes because numbers and names follow them. A new kind of
    // section line in the dump has to be added here, or the grammar test will take it for a
    // malformed value line.
    for (const char* p : {"Dump Lens for cam ", "Param ", "PartiLens ", "End of lens dump", "Dump Object ",
                          "Dump of HoldTrace ", "Dump of tracker ", "End of tracker ", "Linked to "})
        if (StartsWith(s, p)) return true;
    return false;
}

// The base fixture supplies dir, the user folder where the dumps are expected.
struct SolverDumpTest : UserFolderTest {};

// The object section of ObjectSectionListsItsFieldsInOrder, as the dump must write it.
const char* const kObjectGolden = R"(Dump Object 0 - Camera01
domo.o: -1
camno: -1
stereo: 0
otherEye: -1
IODadjusted: 0
linkmaster_cached: -999
nframe: 2
tripod: 0
seed_mode: 0
original_seed_mode: 0
ignore: 0
original_ignore: 0
no_far_convert: 0
transit: 0
startPose.m[i][0]: 1
startPose.m[i][1]: 0
startPose.m[i][2]: 0
startPose.m[i][3]: 0
startPose.m[i][4]: 1
startPose.m[i][5]: 0
startPose.m[i][6]: 0
startPose.m[i][7]: 0
startPose.m[i][8]: 1
startPose.m[i][9]: 0
startPose.m[i][10]: 0
startPose.m[i][11]: 0
did_prerefine: 0
nail_fully: 0
nail_effective: 0
glitch_mode: 0
hwire_nail: 1
hwire_frame: 2
hwire_axis1: 3
hwire_axis2: 4
hwire_perpax1[0]: 5
hwire_perpax1[1]: 6
hwire_perpax1[2]: 7
hwire_perpax2[0]: 8
hwire_perpax2[1]: 9
hwire_perpax2[2]: 10
hwire_plane1: 11
hwire_plane2: 12
hwire_plnrm[0]: 13
hwire_plnrm[1]: 14
hwire_plnrm[2]: 15
hwire_plnd: 16
hwire_porig: 17
hwire_orig[0]: 18
hwire_orig[1]: 19
hwire_orig[2]: 20
hwire_psecond: 21
hwire_second[0]: 22
hwire_second[1]: 23
hwire_second[2]: 24
hwire_dp1: 25
hwire_dp2: 26
hwire_pathf1: 27
hwire_pathf2: 28
hwire_along1: 29
hwire_along2: 30
hwire_along[0]: 31
hwire_along[1]: 32
hwire_along[2]: 33
hwire_d: 34
is_object: 0
already_seeded: 0
wld_scale: 1
original_wld_scale: 1
weight: 1
isIndependent: 0
anyCamValid: 2
camValid[i][0]: 1
camValid[i][1]: 1
justAddedFrm.Count(): 0
at_hold[i][0]: 1
freeze[i][0]: 0
at_hold[i][1]: 0
freeze[i][1]: 1
rollIsLocked: 0
pathIsLocked[i][0]: 9
pathZap[i][0]: 1
pathIsLocked[i][1]: 10
pathZap[i][1]: 2
weightMultiplier: 1
partialMultiplier: 1
np: 1
total_live_cnt: 0
justAddedPt.Count(): 0
stereoActive: 0
nhold: 0
Rc[i](0, 0)[0]: 1
Rc[i](0, 1)[0]: 0
Rc[i](0, 2)[0]: 0
Rc[i](1, 0)[0]: 0
Rc[i](1, 1)[0]: 1
Rc[i](1, 2)[0]: 0
Rc[i](2, 0)[0]: 0
Rc[i](2, 1)[0]: 0
Rc[i](2, 2)[0]: 1
Rc[i](0, 0)[1]: 1
Rc[i](0, 1)[1]: 0
Rc[i](0, 2)[1]: 0
Rc[i](1, 0)[1]: 0
Rc[i](1, 1)[1]: 1
Rc[i](1, 2)[1]: 0
Rc[i](2, 0)[1]: 0
Rc[i](2, 1)[1]: 0
Rc[i](2, 2)[1]: 1
Pc[i][0][0]: 0
Pc[i][1][0]: 0
Pc[i][2][0]: 0
Pc[i][0][1]: 0
Pc[i][1][1]: 0
Pc[i][2][1]: 0
neterr: 0
aframe: 0
apoint: 0
active: 0
use_seedf: 0
Dump of tracker 0 - Tracker1
tkhosto.o: 0
disable: 0
golden: 0
isFiller: 0
pos[0]: 0
pos[1]: 0
pos[2]: 0
cons[0]: 0
cons[1]: 0
cons[2]: 0
live_cnt: 2
sampleFrame: -1
fFirst: 0
fLast: 1
link_o: -1
link_d: 0
isXTarget: 0
valid: 1
isFar: 0
consMask: 0
pegMask: 0
isSeed: 0
polar: 0
err: 0
ecnt: 0
pCol: -1
End of tracker 0 - Tracker1
)";

// A file that cannot be opened gives an empty list, not an error, so the callers check for that
// before they index into it.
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
    // The number differs from the tracker's place in the list, which is 1, so the headers below
    // show that the dump prints the stored number.
    b.tracker = 5;
    // The link adds a "Linked to" line inside the first tracker's section, naming the second one.
    a.link = &b;
    cam.holds.push_back(std::make_unique<HoldTrace>(&cam, 1, 3));
    const std::filesystem::path first = k->Dump();
    const std::filesystem::path second = k->Dump();
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(first.parent_path(), dir);
    // One counter for the process: each dump takes the next number.
    const std::string n1 = first.filename().string(), n2 = second.filename().string();
    // The fixed parts, "write" and ".txt", take nine characters, so a longer name has at least one
    // left for the number.
    ASSERT_TRUE(StartsWith(n1, "write") && n1.size() > 9 && n1.substr(n1.size() - 4) == ".txt") << n1;
    ASSERT_TRUE(StartsWith(n2, "write")) << n2;
    // stoi stops at the dot, so only the digits after "write" count. The numbers are compared with
    // each other and not with a fixed value, since earlier dumps in the same process have already
    // moved the counter.
    EXPECT_EQ(std::stoi(n2.substr(5)), std::stoi(n1.substr(5)) + 1);

    const std::vector<std::string> lines = Lines(first);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "Dumping entire cranker");
    EXPECT_EQ(lines[1], "worldScaleList.Count(): 63");
    std::vector<std::string> headers;
    // Starts at 1 because the title line is neither a header nor a value. Each later line must be
    // one or the other.
    for (size_t i = 1; i < lines.size(); ++i) {
        const std::string& s = lines[i];
        if (HeaderLine(s)) {
            headers.push_back(s);
            continue;
        }
        EXPECT_TRUE(ValueLine(s)) << i << ": " << s;
    }
    // The lens comes first, then the object with its hold and its trackers in list order. The link
    // line falls between the start and the end of the tracker that owns it.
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
    // Comparing the whole list catches a header that is missing, repeated or out of place.
    EXPECT_EQ(headers, want);
    const auto has = [&](const std::string& s) { return std::find(lines.begin(), lines.end(), s) != lines.end(); };
    // The [i] is literal text in the dump and the real indices follow it. For Pc the axis comes
    // before the frame, so "Pc[i][2][1]" is the Z position at frame 1.
    EXPECT_TRUE(has("realFrame[i][2]: 2"));
    EXPECT_TRUE(has("Rc[i](1, 1)[0]: 1"));
    EXPECT_TRUE(has("Pc[i][2][1]: 0"));
    EXPECT_TRUE(has("startPose.m[i][11]: 0"));
    EXPECT_TRUE(has("camValid[i][2]: 1"));
    EXPECT_TRUE(has("f1: 3"));
}

// An object's section, whole, from a two-frame camera whose temporary-constraint fields count
// up in the order the section lists them; paired per-frame arrays go frame by frame.
TEST_F(SolverDumpTest, ObjectSectionListsItsFieldsInOrder) {
    Context k;
    CrankLens& lens = AddLens(*k, 2);
    // Fields the test does not set print what the constructors and the builders left there, so the
    // golden text also depends on those, such as live_cnt 2 from AddTracker.
    CrankObj& cam = AddObject(*k, lens);
    cam.name = "Camera01";
    TrackerEntry& t = AddTracker(cam, 0, 1);
    t.name = "Tracker1";
    // The two arrays are opposites, so swapping them, or listing one whole array before the other,
    // would change the text.
    cam.at_hold = {1, 0};
    cam.freeze = {0, 1};
    cam.pathIsLocked = {9, 10};
    cam.pathZap = {1, 2};
    // The counter is a double because some of the fields are; whole numbers print without a
    // decimal point either way.
    double n = 0;
    const auto next = [&n] { return ++n; };
    // Each vector takes three numbers in a row, so hwire_perpax1 gets 5, 6 and 7.
    const auto vec = [&next](DMat31& v) {
        for (int i = 0; i < 3; ++i) v.data[i] = next();
    };
    // The fields receive 1 to 34 in the order in which the section lists them, so a field printed
    // out of place shows up as a break in the count. A field added to the dump among these needs a
    // line here at the same place, and the golden numbers after it move up.
    cam.hwire_nail = int(next());
    cam.hwire_frame = int(next());
    cam.hwire_axis1 = int(next());
    cam.hwire_axis2 = int(next());
    vec(cam.hwire_perpax1);
    vec(cam.hwire_perpax2);
    cam.hwire_plane1 = int(next());
    cam.hwire_plane2 = int(next());
    vec(cam.hwire_plnrm);
    cam.hwire_plnd = next();
    cam.hwire_porig = int(next());
    vec(cam.hwire_orig);
    cam.hwire_psecond = int(next());
    vec(cam.hwire_second);
    cam.hwire_dp1 = int(next());
    cam.hwire_dp2 = int(next());
    cam.hwire_pathf1 = int(next());
    cam.hwire_pathf2 = int(next());
    cam.hwire_along1 = int(next());
    cam.hwire_along2 = int(next());
    vec(cam.hwire_along);
    cam.hwire_d = next();
    // Most of these numbers name nothing in this context: hwire_porig is 17 although there is one
    // tracker. They serve as plain values to print, and no solve is run on them.
    const std::vector<std::string> lines = Lines(k->Dump());
    const auto from = std::find(lines.begin(), lines.end(), "Dump Object 0 - Camera01");
    // Without the header the loop below would build an empty text, so the test stops here with a
    // clearer failure.
    ASSERT_NE(from, lines.end());
    std::string got;
    // Takes everything from the header to the end of the file, which works because this object is
    // the only one and its section comes last. Each line gets its newline back, matching the one
    // that ends the golden text.
    for (auto it = from; it != lines.end(); ++it) got += *it + "\n";
    EXPECT_EQ(got, kObjectGolden);
}

}  // namespace
